// Device contexts of the class layer: CDC and its paint, client and memory
// forms, and the palette object.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "afxext.h"
#include "textout.h"

namespace kxmfc {

namespace {

// Temporary objects leave their handle alone when the thread ends.
struct DetachingDc {
  // Detach has to come first: the destructor of CDC deletes whatever handle is still held, and
  // this one is only borrowed.
  void operator()(CDC *dc) const {
    dc->Detach();
    delete dc;
  }
};
// One wrapper per handle and thread. Entries are not erased, so asking again for the same handle
// gives the same pointer.
thread_local std::map<HDC, std::unique_ptr<CDC, DetachingDc>> tTemporaryDcs;

struct ReleasingObject {
  void operator()(CGdiObject *o) const {
    o->Detach();
    delete o;
  }
};
thread_local std::map<HGDIOBJ, std::unique_ptr<CGdiObject, ReleasingObject>> tTemporaryObjects;

// Looks up or makes the wrapper for a handle; a null handle gives nullptr and adds no entry.
CGdiObject *TemporaryObject(HGDIOBJ h) {
  if (!h) return nullptr;
  auto &slot = tTemporaryObjects[h];
  if (!slot) {
    slot.reset(new CGdiObject);
    slot->m_hObject = h;
  }
  return slot.get();
}

}  // namespace

CDC::~CDC() {
  // A memory context made here is deleted with its object.
  if (m_hDC) DeleteDC();
}

CDC *CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  auto &slot = tTemporaryDcs[dc];
  if (!slot) {
    slot.reset(new CDC);
    slot->m_hDC = dc;
  }
  return slot.get();
}

// Refuses a null handle, and refuses to replace one already held, which would otherwise be lost
// without being deleted.
BOOL CDC::Attach(HDC dc) {
  if (m_hDC || !dc) return FALSE;
  m_hDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  const HDC h = m_hDC;
  m_hDC = 0;
  return h;
}

BOOL CDC::CreateCompatibleDC(CDC *other) {
  // Checked before the call, since Attach would refuse the new context and nobody would then
  // delete it.
  if (m_hDC) return FALSE;
  return Attach(::kxplat::CreateCompatibleDC(other ? other->m_hDC : 0));
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  const BOOL ok = ::kxplat::DeleteDC(m_hDC);
  // Cleared even when the deletion fails, so the destructor does not try the same handle again.
  m_hDC = 0;
  return ok;
}

// The result wraps the previously selected object, for selecting it back later. It is a plain
// CGdiObject whatever kind of object the handle stands for.
CGdiObject *CDC::SelectObject(CGdiObject *object) {
  if (!object) return nullptr;
  return TemporaryObject(::kxplat::SelectObject(m_hDC, object->m_hObject));
}

CPalette *CDC::SelectPalette(CPalette *palette, BOOL forceBackground) {
  const HPALETTE old = ::kxplat::SelectPalette(m_hDC, palette ? static_cast<HPALETTE>(*palette) : 0, forceBackground);
  if (!old) return nullptr;
  // The previous palette as a temporary object of the palette class.
  static thread_local std::map<HPALETTE, std::unique_ptr<CPalette, ReleasingObject>> previous;
  auto &slot = previous[old];
  if (!slot) {
    slot.reset(new CPalette);
    slot->m_hObject = old;
  }
  return slot.get();
}

void CDC::FillSolidRect(const RECT &r, COLORREF colour) {
  const HBRUSH b = CreateSolidBrush(colour);
  FillRect(m_hDC, &r, b);
  ::kxplat::DeleteObject(b);
}

BOOL CDC::TextOut(int x, int y, const char *text) {
  const std::string s = text ? text : "";
  return TextOutA(m_hDC, x, y, s.c_str(), static_cast<int>(s.size()));
}

namespace {

// The colours of every 16-bit value for one set of masks, kept per thread
// for the masks last used (the video windows draw one format per frame).
const std::vector<std::uint32_t> &Table16(const DWORD masks[3]) {
  thread_local DWORD cached[3] = {0, 0, 0};
  thread_local std::vector<std::uint32_t> table;
  // The empty test matters on first use: the cached masks start as zeros and would match three
  // zero masks before any table exists. The reference returned holds until this thread asks for
  // other masks.
  if (!table.empty() && std::memcmp(cached, masks, sizeof cached) == 0) return table;
  const BitFieldChannel r(masks[0]), g(masks[1]), b(masks[2]);
  table.resize(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) table[v] = r.Unpack(v) << 16 | g.Unpack(v) << 8 | b.Unpack(v);
  std::memcpy(cached, masks, sizeof cached);
  return table;
}

}  // namespace

int StretchDib(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void *bits,
               const BITMAPINFO *info, UINT usage, DWORD rop) {
  if (!info || info->bmiHeader.biCompression != BI_BITFIELDS)
    return ::kxplat::StretchDIBits(dc, x, y, width, height, sx, sy, sw, sh, bits, info, usage, rop);
  const BITMAPINFOHEADER &h = info->bmiHeader;
  const int bpp = h.biBitCount;
  // Only the plain header is accepted, because the masks are read right behind it. Bounding the
  // height on both sides also keeps the negation below from overflowing.
  if (!bits || h.biSize != sizeof(BITMAPINFOHEADER) || (bpp != 16 && bpp != 32) || h.biWidth <= 0 ||
      h.biWidth > 16384 || h.biHeight == 0 || h.biHeight < -16384 || h.biHeight > 16384)
    return 0;
  DWORD masks[3];
  std::memcpy(masks, reinterpret_cast<const std::uint8_t *>(info) + h.biSize, sizeof masks);
  const int w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Source rows are padded to whole 32-bit units: 3 pixels of 16 bits are 48 bits, (48 + 31) / 32
  // = 2 units, so 8 bytes.
  const std::size_t inStride = ((std::size_t(w) * std::size_t(bpp) + 31) / 32) * 4;
  // The same rows in the same order, as 32-bit colour.
  thread_local std::vector<std::uint32_t> converted;
  converted.resize(std::size_t(w) * std::size_t(rows));
  const auto *in = static_cast<const std::uint8_t *>(bits);
  if (bpp == 16) {
    const std::vector<std::uint32_t> &table = Table16(masks);
    for (int row = 0; row < rows; ++row) {
      const std::uint8_t *src = in + std::size_t(row) * inStride;
      std::uint32_t *dst = converted.data() + std::size_t(row) * std::size_t(w);
      for (int i = 0; i < w; ++i) {
        std::uint16_t v;
        // Copied bytewise because the caller's buffer need not be aligned. A 16-bit value always
        // lies within the 65536 table entries.
        std::memcpy(&v, src + 2 * i, 2);
        dst[i] = table[v];
      }
    }
  } else {
    const BitFieldChannel r(masks[0]), g(masks[1]), b(masks[2]);
    for (int row = 0; row < rows; ++row) {
      const std::uint8_t *src = in + std::size_t(row) * inStride;
      std::uint32_t *dst = converted.data() + std::size_t(row) * std::size_t(w);
      for (int i = 0; i < w; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * i, 4);
        dst[i] = r.Unpack(v) << 16 | g.Unpack(v) << 8 | b.Unpack(v);
      }
    }
  }
  BITMAPINFO plain{};
  // Copying the header keeps the sign of the height, so row direction and source coordinates mean
  // the same as before.
  plain.bmiHeader = h;
  plain.bmiHeader.biBitCount = 32;
  plain.bmiHeader.biCompression = BI_RGB;
  plain.bmiHeader.biSizeImage = 0;
  plain.bmiHeader.biClrUsed = 0;
  return ::kxplat::StretchDIBits(dc, x, y, width, height, sx, sy, sw, sh, converted.data(), &plain, DIB_RGB_COLORS, rop);
}

int CDC::StretchDIBits(int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void *bits,
                       const BITMAPINFO *info, UINT usage, DWORD rop) {
  return StretchDib(m_hDC, x, y, width, height, sx, sy, sw, sh, bits, info, usage, rop);
}

CPaintDC::CPaintDC(CWnd *wnd) : hwnd_(wnd ? wnd->m_hWnd : 0) { Attach(BeginPaint(hwnd_, &m_ps)); }

CPaintDC::~CPaintDC() {
  // Uses the window saved by the constructor, so it pairs with BeginPaint. Detach then leaves the
  // base destructor nothing to delete.
  EndPaint(hwnd_, &m_ps);
  Detach();
}

CClientDC::CClientDC(CWnd *wnd) : hwnd_(wnd ? wnd->m_hWnd : 0) { Attach(GetDC(hwnd_)); }

CClientDC::~CClientDC() {
  // A context from GetDC is released, not deleted, hence the Detach before the base destructor
  // runs.
  if (m_hDC) ReleaseDC(hwnd_, m_hDC);
  Detach();
}

}  // namespace kxmfc
