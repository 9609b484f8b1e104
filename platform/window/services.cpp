// System menus, the clipboard-viewer chain, message boxes and beeps,
// cursors and icons.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unistd.h>

#include <sys/stat.h>

#include "hostpath.h"
#include "msgbox.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// Each call here is a short operation on one shared state object, S(): it takes the lock, looks up
// a handle, reads or changes the state, and reports an unknown handle through its own failure
// value. Code that may run at length or call back, such as a viewer's message handler or a message
// box answer, runs after the lock is released. Boxes, beeps and help requests are recorded there,
// and accessors hand them out by value. System cursors and icons need no state, since their
// handles are computed from their numbers.
std::vector<MenuItem> StandardSystemMenu() {
  return {{SC_RESTORE, MF_GRAYED}, {SC_MOVE, 0}, {SC_SIZE, 0}, {SC_MINIMIZE, 0},
          {SC_MAXIMIZE, 0},        {0, MF_SEPARATOR}, {SC_CLOSE, 0}};
}

// The item an argument names: by command (separators never match) or by
// position.
MenuItem *FindItem(Menu &m, UINT item, UINT flags, std::size_t *index = nullptr) {
  // By position, separators count and can be returned. The pointer leads into m.items, so it holds
  // only under the lock and until the list changes.
  if (flags & MF_BYPOSITION) {
    if (item >= m.items.size()) return nullptr;
    if (index) *index = item;
    return &m.items[item];
  }
  for (std::size_t i = 0; i < m.items.size(); ++i)
    if (!(m.items[i].state & MF_SEPARATOR) && m.items[i].id == item) {
      if (index) *index = i;
      return &m.items[i];
    }
  return nullptr;
}

}  // namespace
}  // namespace win

using namespace win;

// The menu is made on the first call without revert, and its handle is kept in the window for
// later calls. Reverting refills the items in place, so a handle already given out stays valid.
HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return 0;
  Menu *m = S().menus.Get(w->sysMenu);
  if (revert) {
    if (m) m->items = StandardSystemMenu();
    return 0;
  }
  if (!m) {
    auto fresh = std::make_unique<Menu>();
    fresh->owner = hwnd;
    fresh->items = StandardSystemMenu();
    w->sysMenu = S().menus.Add(std::move(fresh));
  }
  return w->sysMenu;
}

LONG EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  kxplat::PlainLock g(S().lock);
  Menu *m = S().menus.Get(menu);
  MenuItem *i = m ? FindItem(*m, item, flags) : nullptr;
  if (!i) return -1;
  const LONG previous = static_cast<LONG>(i->state & (MF_GRAYED | MF_DISABLED));
  // Only the two enable bits change; the rest of the state stays, and the position flag in flags
  // is masked out. An item in state MF_GRAYED given MF_BYPOSITION | MF_DISABLED returns MF_GRAYED
  // and ends as MF_DISABLED.
  i->state = (i->state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
  kxplat::PlainLock g(S().lock);
  Menu *m = S().menus.Get(menu);
  std::size_t index = 0;
  if (!m || !FindItem(*m, item, flags, &index)) return FALSE;
  // Later items move up one place: deleting position 5 of the standard menu, the separator, brings
  // SC_CLOSE from 6 to 5.
  m->items.erase(m->items.begin() + std::ptrdiff_t(index));
  return TRUE;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  kxplat::PlainLock g(S().lock);
  Menu *m = S().menus.Get(menu);
  MenuItem *i = m ? FindItem(*m, item, flags) : nullptr;
  return i ? i->state : 0xFFFFFFFFu;
}

int GetMenuItemCount(HMENU menu) {
  kxplat::PlainLock g(S().lock);
  Menu *m = S().menus.Get(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  kxplat::PlainLock g(S().lock);
  Menu *m = S().menus.Get(menu);
  if (!m || position < 0 || std::size_t(position) >= m->items.size()) return 0xFFFFFFFFu;
  const MenuItem &i = m->items[std::size_t(position)];
  // A separator gives the same value as a bad position; GetMenuState by position can tell them
  // apart.
  return (i.state & MF_SEPARATOR) ? 0xFFFFFFFFu : i.id;
}

HWND SetClipboardViewer(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  if (!WindowLocked(hwnd)) return 0;
  auto &chain = S().clipboardViewers;
  // The newest viewer goes to the front and is told the previous head. Zero means either an empty
  // chain or an unknown window.
  const HWND next = chain.empty() ? 0 : chain.front();
  chain.insert(chain.begin(), hwnd);
  return next;
}

BOOL ChangeClipboardChain(HWND remove, HWND next) {
  HWND head = 0;
  {
    kxplat::PlainLock g(S().lock);
    auto &chain = S().clipboardViewers;
    auto it = std::find(chain.begin(), chain.end(), remove);
    if (it == chain.end()) return FALSE;
    chain.erase(it);
    head = chain.empty() ? 0 : chain.front();
  }
  // Sent with the lock released, because the receiving window may call functions that take it.
  // With chain C, B, A, removing B tells C; removing C tells B, the new head.
  if (head) SendMessageA(head, WM_CHANGECBCHAIN, remove, static_cast<LPARAM>(next));
  return TRUE;
}

int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type) {
  MessageBoxRecord record{owner, text ? text : "", caption ? caption : "Error", type};
  MessageBoxAnswer answer;
  {
    kxplat::PlainLock g(S().lock);
    S().boxes.push_back(record);
    // Copied under the lock but called outside it, so the answer function may itself use the
    // message box accessors. The box is already recorded by then.
    answer = S().boxAnswer;
  }
  kxplat::EchoMessageBox(record.caption, record.text);
  // Unless a test says otherwise, the answer is the box's default button
  // (what Enter gives), by the same table as the acquisition side's boxes.
  return answer ? answer(record) : kxplat::DefaultMessageBoxAnswer(type);
}

BOOL MessageBeep(UINT) {
  kxplat::PlainLock g(S().lock);
  ++S().beeps;
  return TRUE;
}

BOOL WinHelpA(HWND owner, const char *file, UINT command, std::uintptr_t data) {
  HelpRequest request{owner, file ? file : "", command, "", data, false};
  if (command == HELP_KEY && data) request.keyword = reinterpret_cast<const char *>(data);
  // Kept apart from accepted because HELP_QUIT succeeds without opening anything.
  bool shows = false;
  if (!request.file.empty()) {
    switch (command) {
      case HELP_QUIT:
        request.accepted = true;
        break;
      case HELP_CONTEXT:
      case HELP_INDEX:
      case 0x000B:  // HELP_FINDER, the contents with the finder's tab (shell.h)
      case HELP_KEY: {
        std::string host;
        struct stat st;
        // The name must map to a readable regular file, so a directory is refused. The disk is
        // checked before the lock is taken.
        shows = kxplat::HostPathOf(request.file, &host) && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(host.c_str(), R_OK) == 0;
        request.accepted = shows;
        break;
      }
      default:
        break;
    }
  }
  kxplat::PlainLock g(S().lock);
  auto &open = S().openHelpFiles;
  const auto it = std::find(open.begin(), open.end(), request.file);
  // Erasing invalidates the iterator, but shows is false for HELP_QUIT, so the next line never
  // looks at it.
  if (command == HELP_QUIT && it != open.end()) open.erase(it);
  if (shows && it == open.end()) open.push_back(request.file);
  // Refused requests are recorded too, with accepted false.
  S().helpRequests.push_back(request);
  return request.accepted ? TRUE : FALSE;
}

std::vector<HelpRequest> HelpRequests() {
  kxplat::PlainLock g(S().lock);
  return S().helpRequests;
}

std::vector<std::string> OpenHelpFiles() {
  kxplat::PlainLock g(S().lock);
  return S().openHelpFiles;
}

void SetMessageBoxAnswer(MessageBoxAnswer answer) {
  kxplat::PlainLock g(S().lock);
  S().boxAnswer = std::move(answer);
}

std::vector<MessageBoxRecord> MessageBoxes() {
  kxplat::PlainLock g(S().lock);
  return S().boxes;
}

void ClearMessageBoxes() {
  kxplat::PlainLock g(S().lock);
  S().boxes.clear();
}

int BeepCount() {
  kxplat::PlainLock g(S().lock);
  return S().beeps;
}

// Cursors and icons are ids: a system cursor is its number, an icon of the
// program its resource number, both with a kind tag so that they never pass
// for each other.
HCURSOR LoadCursorA(HINSTANCE, const char *name) {
  // The pointer carries a number, not text, and is never dereferenced.
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  if (id < IDC_ARROW || id > IDC_NO) return 0;
  return static_cast<HCURSOR>(static_cast<std::uint32_t>(HandleKind::Cursor) << 28 | id);
}

HCURSOR CreateCursor(HINSTANCE, int hotX, int hotY, int width, int height, const void *andPlane,
                     const void *xorPlane) {
  if (width < 1 || width > 64 || height < 1 || height > 64 || !andPlane || !xorPlane) return 0;
  auto c = std::make_unique<MadeCursor>();
  c->hotX = hotX, c->hotY = hotY, c->width = width, c->height = height;
  // Rows are padded to 16 bits: width 17 takes 4 bytes a row, so at height 20 each plane must
  // supply 80 bytes.
  const std::size_t bytes = std::size_t((width + 15) / 16 * 2) * std::size_t(height);
  c->andPlane.assign(static_cast<const std::uint8_t *>(andPlane), static_cast<const std::uint8_t *>(andPlane) + bytes);
  c->xorPlane.assign(static_cast<const std::uint8_t *>(xorPlane), static_cast<const std::uint8_t *>(xorPlane) + bytes);
  kxplat::PlainLock g(S().lock);
  return S().cursors.Add(std::move(c));
}

BOOL DestroyCursor(HCURSOR cursor) {
  kxplat::PlainLock g(S().lock);
  if (!S().cursors.Get(cursor)) return FALSE;
  // Cleared first so that GetCursor cannot return a handle that has been removed.
  if (S().currentCursor == cursor) S().currentCursor = 0;
  return S().cursors.Remove(cursor) ? TRUE : FALSE;
}

bool MadeCursorPlanes(HCURSOR cursor, int *hotX, int *hotY, std::vector<std::uint8_t> *andPlane,
                 std::vector<std::uint8_t> *xorPlane) {
  kxplat::PlainLock g(S().lock);
  const MadeCursor *c = S().cursors.Get(cursor);
  // On failure the outputs are left untouched.
  if (!c) return false;
  *hotX = c->hotX, *hotY = c->hotY;
  *andPlane = c->andPlane, *xorPlane = c->xorPlane;
  return true;
}

HCURSOR SetCursor(HCURSOR cursor) {
  kxplat::PlainLock g(S().lock);
  const HCURSOR old = S().currentCursor;
  S().currentCursor = cursor;
  return old;
}

HCURSOR GetCursor() {
  kxplat::PlainLock g(S().lock);
  return S().currentCursor;
}

HICON LoadIconA(HINSTANCE instance, const char *name) {
  return LoadImageIcon(instance, static_cast<int>(reinterpret_cast<std::uintptr_t>(name)), 32, 32);
}

HICON LoadImageIcon(HINSTANCE, int resourceId, int cx, int cy) {
  // The size must be positive but does not enter the handle, so one resource asked for at 16 and
  // at 32 pixels gives the same icon.
  if (resourceId <= 0 || resourceId > 0xFFFF || cx <= 0 || cy <= 0) return 0;
  return static_cast<HICON>(static_cast<std::uint32_t>(HandleKind::Icon) << 28 | std::uint32_t(resourceId));
}

namespace {
std::atomic<DWORD> gVersion{5};  // NT family, 5.0
}

DWORD GetVersion() { return gVersion; }

void SetReportedVersion(bool nt, int major, int minor) {
  // Major version in the low byte, minor in the next, top bit set outside the NT family: (false,
  // 4, 10) gives 0x80000A04.
  gVersion = (nt ? 0u : 0x80000000u) | (DWORD(minor & 0xFF) << 8) | DWORD(major & 0xFF);
}

}  // namespace kxplat
