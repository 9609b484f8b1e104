// Memory blocks and the clipboard.
#include <cstring>

#include "server.h"
#include "thread.h"

namespace kxplat {
namespace win {
namespace {

// Hands out zeroed memory blocks by handle and keeps the clipboard, a map from format to handle.
// Between OpenClipboard and CloseClipboard the clipboard belongs to one thread; emptying it and
// setting or getting data fail for others. Handles placed in it are released when they are
// replaced or the clipboard is emptied, and closing after a change sends WM_DRAWCLIPBOARD to the
// first viewer.
constexpr DWORD kLargestBlock = 64u << 20;

// The top four bits of a handle give its kind: 0x30000005 has kind 3.
HandleKind KindOfHandle(HANDLE h) { return static_cast<HandleKind>(h >> 28); }

// The clipboard holds memory blocks and, for the picture formats, the
// drawing objects themselves: bitmaps, palettes and enhanced metafiles.
bool HeldLocked(HANDLE h) {
  switch (KindOfHandle(h)) {
    case HandleKind::Global: return S().blocks.Get(h) != nullptr;
    case HandleKind::Bitmap: return S().bitmaps.Get(h) != nullptr;
    case HandleKind::Palette: return S().palettes.Get(h) != nullptr;
    case HandleKind::Metafile: return S().metafiles.Get(h) != nullptr;
    default: return false;
  }
}

void ReleaseLocked(HANDLE h) {
  switch (KindOfHandle(h)) {
    case HandleKind::Global: S().blocks.Remove(h); break;
    case HandleKind::Bitmap: S().bitmaps.Remove(h); break;
    case HandleKind::Palette: S().palettes.Remove(h); break;
    case HandleKind::Metafile: S().metafiles.Remove(h); break;
    default: break;
  }
}

void FreeFormatsLocked(Clipboard &c) {
  for (auto &[format, data] : c.formats) ReleaseLocked(data);
  c.formats.clear();
}

}  // namespace
}  // namespace win

using namespace win;

HGLOBAL GlobalAlloc(UINT, DWORD bytes) {
  if (bytes > kLargestBlock) return 0;
  auto b = std::make_unique<MemoryBlock>();
  b->bytes.assign(bytes, 0);
  kxplat::PlainLock g(S().lock);
  return S().blocks.Add(std::move(b));
}

void *GlobalLock(HGLOBAL block) {
  kxplat::PlainLock g(S().lock);
  MemoryBlock *b = S().blocks.Get(block);
  if (!b) return nullptr;
  ++b->locks;
  // A block of no bytes still locks to an address.
  if (b->bytes.empty()) b->bytes.reserve(1);
  return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
  kxplat::PlainLock g(S().lock);
  MemoryBlock *b = S().blocks.Get(block);
  if (!b || b->locks == 0) return FALSE;
  // TRUE while locks remain: after two locks the first unlock gives TRUE and the second FALSE.
  return --b->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  kxplat::PlainLock g(S().lock);
  // 0 means freed; an unknown handle comes back unchanged.
  return S().blocks.Remove(block) ? 0 : block;
}

DWORD GlobalSize(HGLOBAL block) {
  kxplat::PlainLock g(S().lock);
  MemoryBlock *b = S().blocks.Get(block);
  return b ? static_cast<DWORD>(b->bytes.size()) : 0;
}

BOOL OpenClipboard(HWND owner) {
  kxplat::PlainLock g(S().lock);
  Clipboard &c = S().clipboard;
  // Set by FailClipboardOpens: each forced failure uses up one, ahead of the other checks.
  if (c.failOpens > 0) {
    --c.failOpens;
    return FALSE;
  }
  if (owner && !WindowLocked(owner)) return FALSE;
  // Holds for the opening thread too: a second open without a close fails.
  if (c.open) return FALSE;
  c.open = true;
  c.openThread = CurrentThreadId();
  c.opener = owner;
  c.changed = false;
  return TRUE;
}

BOOL CloseClipboard() {
  HWND head = 0;
  {
    kxplat::PlainLock g(S().lock);
    Clipboard &c = S().clipboard;
    if (!c.open || c.openThread != CurrentThreadId()) return FALSE;
    c.open = false;
    if (c.changed && !S().clipboardViewers.empty()) head = S().clipboardViewers.front();
    c.changed = false;
  }
  // Sent with the lock released and the clipboard closed, so the viewer can open it while handling
  // the message.
  if (head) SendMessageA(head, WM_DRAWCLIPBOARD, 0, 0);
  return TRUE;
}

BOOL EmptyClipboard() {
  kxplat::PlainLock g(S().lock);
  Clipboard &c = S().clipboard;
  if (!c.open || c.openThread != CurrentThreadId()) return FALSE;
  FreeFormatsLocked(c);
  // Opening alone does not change the owner; emptying does, and leaves 0 if the clipboard was
  // opened without a window.
  c.owner = c.opener;
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  kxplat::PlainLock g(S().lock);
  Clipboard &c = S().clipboard;
  if (!c.open || c.openThread != CurrentThreadId() || !HeldLocked(data)) return 0;
  // The three picture formats need their own kind of object; other formats need a memory block, so
  // a bitmap under a text format is refused.
  const HandleKind want = format == CF_BITMAP ? HandleKind::Bitmap
                          : format == CF_PALETTE ? HandleKind::Palette
                          : format == CF_ENHMETAFILE ? HandleKind::Metafile
                                                     : HandleKind::Global;
  if (KindOfHandle(data) != want) return 0;
  auto it = c.formats.find(format);
  // Setting the same handle again must not release it, since it stays in use.
  if (it != c.formats.end() && it->second != data) ReleaseLocked(it->second);
  c.formats[format] = data;
  c.changed = true;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  kxplat::PlainLock g(S().lock);
  Clipboard &c = S().clipboard;
  if (!c.open || c.openThread != CurrentThreadId()) return 0;
  auto it = c.formats.find(format);
  // The clipboard keeps the handle; the caller gets no copy.
  return it == c.formats.end() ? 0 : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  kxplat::PlainLock g(S().lock);
  return S().clipboard.formats.count(format) ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
  kxplat::PlainLock g(S().lock);
  return S().clipboard.owner;
}

void FailClipboardOpens(int count) {
  kxplat::PlainLock g(S().lock);
  S().clipboard.failOpens = count;
}

}  // namespace kxplat
