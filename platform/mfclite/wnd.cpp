// Windows: the handle map, the message route through each object, the
// modal loop, dialogs from templates and data exchange.
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "afxwin.h"

namespace kxmfc {

namespace {

// Permanent objects of every thread (a window's object is reached from any
// thread that holds its handle); temporary ones per thread.
std::mutex mapLock;
// The map is allocated once and not deleted, so it still exists while static objects are torn down
// at exit. Callers hold mapLock around each use.
std::map<HWND, CWnd *> &Permanent() {
  static auto *m = new std::map<HWND, CWnd *>;
  return *m;
}
thread_local std::map<HWND, std::unique_ptr<CWnd>> tTemporary;
// The object whose window this thread is creating now: the first message
// of the new window attaches it.
thread_local CWnd *tCreating = nullptr;

// GetWindowLongA returns a signed 32-bit value. Going through uint32 first keeps a procedure at
// 0x80001000 from being sign-extended into a different 64-bit address. Together with ProcValue
// this round trip needs procedure addresses that fit in 32 bits.
WNDPROC ProcOf(HWND hwnd) {
  return reinterpret_cast<WNDPROC>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(GetWindowLongA(hwnd, GWL_WNDPROC))));
}

LONG ProcValue(WNDPROC proc) { return static_cast<LONG>(reinterpret_cast<std::uintptr_t>(proc)); }

// Gives a new window to the object waiting in tCreating. A handle that already has an object is
// passed over, because messages for older windows can arrive while another one is being created,
// and they must not use up the pending object.
void AttachCreating(HWND hwnd, bool subclass) {
  if (!tCreating || CWnd::FromHandlePermanent(hwnd)) return;
  CWnd *w = tCreating;
  // Cleared before attaching, so that windows created while this one handles its messages are not
  // taken for it.
  tCreating = nullptr;
  if (subclass) w->SubclassWindow(hwnd);
  else w->Attach(hwnd);
}

constexpr char kAfxWndClass[] = "AfxWnd";

bool EnsureAfxClass() { return RegisterClassOnce(kAfxWndClass, AfxWndProc, 0, 0, COLOR_BTNFACE); }

}  // namespace

// --- Handle map ------------------------------------------------------------------------

CWnd::~CWnd() {
  // A destruction that runs to its end passes WM_NCDESTROY through AfxWndProc, which detaches the
  // object and clears m_hWnd. The second test below therefore finds a handle only when that did
  // not happen. Derived parts are already gone here, so virtual handlers resolve to CWnd's own.
  if (m_hWnd && ::kxplat::IsWindow(m_hWnd)) {
    // A window outliving its object would reach a dead object.
    DestroyWindow();
  }
  // A window already on its way down (its parent's destruction deleting
  // this object) cannot be destroyed again: its own procedure is given
  // back, so that the control still hears its last messages and frees
  // what it keeps.
  if (m_hWnd) UnsubclassWindow();
}

CWnd *CWnd::FromHandlePermanent(HWND hwnd) {
  std::lock_guard<std::mutex> g(mapLock);
  auto it = Permanent().find(hwnd);
  return it == Permanent().end() ? nullptr : it->second;
}

// Returns the permanent object when there is one, otherwise this thread's temporary wrapper,
// reused for the same handle. A null handle gives null.
CWnd *CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd *w = FromHandlePermanent(hwnd)) return w;
  auto &slot = tTemporary[hwnd];
  if (!slot) slot = std::make_unique<CWnd>();
  // Set directly and not through Attach: a wrapper must stay out of the permanent map, or
  // AfxWndProc would start routing the window's messages to it.
  slot->m_hWnd = hwnd;
  return slot.get();
}

// Keeps the pairing one to one: it fails for a null handle, for an object that already has a
// window and for a handle that already has an object.
BOOL CWnd::Attach(HWND hwnd) {
  if (!hwnd || m_hWnd) return FALSE;
  std::lock_guard<std::mutex> g(mapLock);
  if (Permanent().count(hwnd)) return FALSE;
  Permanent()[hwnd] = this;
  m_hWnd = hwnd;
  return TRUE;
}

HWND CWnd::Detach() {
  const HWND h = m_hWnd;
  if (h) {
    std::lock_guard<std::mutex> g(mapLock);
    auto it = Permanent().find(h);
    // A temporary wrapper has no entry of its own, so the entry is erased only if it points to
    // this object. Otherwise detaching a wrapper could cut off the permanent object.
    if (it != Permanent().end() && it->second == this) Permanent().erase(it);
  }
  m_hWnd = 0;
  return h;
}

// The object is attached and m_pfnSuper stored before the procedure is swapped, so the first
// message to reach AfxWndProc finds both. A window that already runs AfxWndProc keeps m_pfnSuper
// unset, and its default is then DefWindowProcA.
BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!::kxplat::IsWindow(hwnd) || !Attach(hwnd)) return FALSE;
  const WNDPROC before = ProcOf(hwnd);
  if (before != &AfxWndProc) {
    m_pfnSuper = before;
    SetWindowLongA(hwnd, GWL_WNDPROC, ProcValue(&AfxWndProc));
  }
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd *parent) {
  if (!parent) return FALSE;
  return SubclassWindow(::kxplat::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

// The old procedure goes back while m_hWnd is still known, since Detach clears it. The window
// itself lives on, and its handle is returned.
HWND CWnd::UnsubclassWindow() {
  if (m_pfnSuper && ::kxplat::IsWindow(m_hWnd)) SetWindowLongA(m_hWnd, GWL_WNDPROC, ProcValue(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

// There are two ways to attach. A window whose class uses AfxWndProc is attached by its first
// message, so the object sees the creation messages. A control with its own procedure is
// subclassed after CreateWindowExA returns, so its object misses them.
BOOL CWnd::CreateEx(DWORD exStyle, const char *className, const char *name, DWORD style, const RECT &r, CWnd *parent,
                    UINT id) {
  if (m_hWnd) return FALSE;
  RegisterControlClasses();
  if (!className || !*className) {
    if (!EnsureAfxClass()) return FALSE;
    className = kAfxWndClass;
  }
  tCreating = this;
  // Win32 takes a child window's id in the menu argument. The rectangle is given as edges and
  // turned into width and height here.
  const HWND hwnd = CreateWindowExA(exStyle, className, name ? name : "", style, r.left, r.top, r.right - r.left,
                                    r.bottom - r.top, parent ? parent->m_hWnd : 0, static_cast<HMENU>(id), 0, nullptr);
  // Also covers controls and failed creation, where no message has consumed the pointer. Left set,
  // it would attach this object to the next window of the thread.
  tCreating = nullptr;
  if (!hwnd) return FALSE;
  // A window of another procedure (a control) is taken over once it exists.
  if (!m_hWnd) SubclassWindow(hwnd);
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::kxplat::DestroyWindow(m_hWnd);
}

// --- Plain calls ---------------------------------------------------------------------------

CWnd *CWnd::GetDlgItem(int id) const { return FromHandle(::kxplat::GetDlgItem(m_hWnd, id)); }
CWnd *CWnd::GetParent() const { return FromHandle(::kxplat::GetParent(m_hWnd)); }
int CWnd::GetDlgCtrlID() const { return GetWindowLongA(m_hWnd, GWL_ID); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE)); }
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
  // Bits are removed first and added second, so a bit named in both ends up set. With style 5,
  // remove 4 and add 2, the result is 3.
  const DWORD before = GetStyle(), after = (before & ~remove) | add;
  // FALSE here means that nothing changed, not that the call failed.
  if (before == after) return FALSE;
  SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(after));
  return TRUE;
}
void CWnd::SetWindowText(const char *text) { SetWindowTextA(m_hWnd, text ? text : ""); }
int CWnd::GetWindowText(char *out, int size) const { return GetWindowTextA(m_hWnd, out, size); }
void CWnd::GetWindowText(CString &out) const {
  const int n = GetWindowTextLengthA(m_hWnd);
  // One byte more than the reported length, for the terminator. A length of zero or less still
  // leaves room for an empty string.
  std::string s(std::size_t(n > 0 ? n : 0) + 1, '\0');
  GetWindowTextA(m_hWnd, s.data(), n + 1);
  // The reported length may be larger than the text really copied, so the string is cut at the
  // terminator.
  s.resize(std::strlen(s.c_str()));
  out = CString(s);
}
BOOL CWnd::EnableWindow(BOOL enable) { return ::kxplat::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::kxplat::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::kxplat::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::kxplat::IsWindowVisible(m_hWnd); }
BOOL CWnd::SetWindowPos(const CWnd *after, int x, int y, int cx, int cy, UINT flags) {
  // A null object becomes handle 0, which Win32 reads as HWND_TOP.
  return ::kxplat::SetWindowPos(m_hWnd, after ? after->m_hWnd : 0, x, y, cx, cy, flags);
}
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::kxplat::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::GetWindowRect(RECT *out) const { ::kxplat::GetWindowRect(m_hWnd, out); }
void CWnd::GetClientRect(RECT *out) const { ::kxplat::GetClientRect(m_hWnd, out); }
void CWnd::CenterWindow(CWnd *alternateOwner) {
  ::kxplat::CenterWindow(m_hWnd, alternateOwner ? alternateOwner->m_hWnd : 0);
}
void CWnd::Invalidate(BOOL erase) { InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::UpdateWindow() { ::kxplat::UpdateWindow(m_hWnd); }
CWnd *CWnd::SetFocus() { return FromHandle(::kxplat::SetFocus(m_hWnd)); }
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return SendMessageA(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return PostMessageA(m_hWnd, message, wParam, lParam);
}
int CWnd::MessageBox(const char *text, const char *caption, UINT type) {
  const CWinApp *app = AfxGetApp();
  // Without a caption the application's name is used, and without an application an empty title.
  return AfxShowMessageBox(m_hWnd, text, caption ? caption : app ? app->m_pszAppName : "", type);
}

void CWnd::ShowScrollBar(UINT bar, BOOL show) { ::kxplat::ShowScrollBar(m_hWnd, static_cast<int>(bar), show); }
void CWnd::SetScrollRange(int bar, int minPos, int maxPos, BOOL redraw) {
  ::kxplat::SetScrollRange(m_hWnd, bar, minPos, maxPos, redraw);
}
void CWnd::GetScrollRange(int bar, int *minPos, int *maxPos) const {
  ::kxplat::GetScrollRange(m_hWnd, bar, minPos, maxPos);
}
int CWnd::SetScrollPos(int bar, int pos, BOOL redraw) { return ::kxplat::SetScrollPos(m_hWnd, bar, pos, redraw); }
int CWnd::GetScrollPos(int bar) const { return ::kxplat::GetScrollPos(m_hWnd, bar); }
BOOL CWnd::SetScrollInfo(int bar, SCROLLINFO *info, BOOL redraw) {
  if (!info) return FALSE;
  // The size is filled in here, so callers need to set only the mask and the values.
  info->cbSize = sizeof(SCROLLINFO);
  ::kxplat::SetScrollInfo(m_hWnd, bar, info, redraw);
  return TRUE;
}
BOOL CWnd::GetScrollInfo(int bar, SCROLLINFO *info, UINT mask) const {
  if (!info) return FALSE;
  info->cbSize = sizeof(SCROLLINFO);
  info->fMask = mask;
  return ::kxplat::GetScrollInfo(m_hWnd, bar, info);
}

// --- The map and the route ---------------------------------------------------------------

void CCmdTarget::MapCommand(UINT code, UINT id, std::function<void()> handler) {
  // Mapping the same code and id again replaces the handler in place instead of adding a second
  // entry. The wrapper drops the id argument, which only range handlers need.
  for (CommandEntry &e : commands_)
    if (!e.update && e.code == code && e.first == id && e.last == id) {
      e.command = [h = std::move(handler)](UINT) { h(); };
      return;
    }
  commands_.push_back(CommandEntry{code, id, id, false, [h = std::move(handler)](UINT) { h(); }, {}});
}

void CCmdTarget::MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler) {
  // Ranges are appended without a search for duplicates. Where two ranges overlap, OnCmdMsg picks
  // the later one.
  commands_.push_back(CommandEntry{0, first, last, false, std::move(handler), {}});
}

void CCmdTarget::MapUpdateCommandUI(UINT id, std::function<void(CCmdUI *)> handler) {
  for (CommandEntry &e : commands_)
    if (e.update && e.first == id && e.last == id) {
      e.updater = std::move(handler);
      return;
    }
  commands_.push_back(CommandEntry{0, id, id, true, {}, std::move(handler)});
}

void CCmdTarget::MapUpdateCommandUIRange(UINT first, UINT last, std::function<void(CCmdUI *)> handler) {
  commands_.push_back(CommandEntry{0, first, last, true, {}, std::move(handler)});
}

// TRUE means that the command was handled here, FALSE that the caller may try elsewhere. With
// probe set, it reports only whether a handler exists and runs nothing.
BOOL CCmdTarget::OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe) {
  const bool update = code == CN_UPDATE_COMMAND_UI;
  // Single ids before ranges, later entries before earlier ones.
  const CommandEntry *found = nullptr;
  for (const CommandEntry &e : commands_) {
    if (e.update != update || id < e.first || id > e.last) continue;
    // Code 1 is what Win32 sends for an accelerator key. It also matches entries with code 0, so
    // one mapping serves both the menu item and its shortcut.
    if (!update && !(static_cast<int>(e.code) == code || (code == 1 && e.code == 0))) continue;
    // Take range 100-110, single 105, then range 100-120. Id 105 first finds the range, moves to
    // the single entry and keeps it, because a range does not displace a single id. Id 107 ends at
    // the second range, the later of the two.
    if (!found || e.first == e.last || found->first != found->last) found = &e;
  }
  if (!found) return FALSE;
  if (probe) return TRUE;
  if (update) {
    if (!ui) return FALSE;
    // Cleared before the call, so the request counts as handled unless the updater sets it again
    // to pass the request on.
    ui->m_bContinueRouting = FALSE;
    const auto updater = found->updater;  // the handler may change the map
    updater(ui);
    return ui->m_bContinueRouting ? FALSE : TRUE;
  }
  // Copied for the same reason as the updater above: a handler that maps commands can move or
  // replace the entry it is running from.
  const auto command = found->command;
  command(id);
  return TRUE;
}

// --- Update requests -----------------------------------------------------------------------

void CCmdUI::Enable(BOOL on) {
  // Recorded even without a menu: DoUpdate reads it to learn that an updater has already decided
  // the state.
  m_bEnableChanged = TRUE;
  if (m_pMenu) m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
}

void CCmdUI::SetCheck(int check) {
  if (m_pMenu) m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetText(const char *text) {
  if (!m_pMenu) return;
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE;
  // The item is read first because MIIM_TYPE writes the type flags together with the text.
  // Skipping this would reset flags such as those of a radio item.
  if (!GetMenuItemInfoA(*m_pMenu, m_nIndex, TRUE, &info)) return;
  // dwTypeData wants a writable pointer, so the text is copied into a local string that lasts
  // until the call below returns.
  std::string copy = text ? text : "";
  info.dwTypeData = copy.data();
  SetMenuItemInfoA(*m_pMenu, m_nIndex, TRUE, &info);
}

// Asks the target for an updater first. If none takes the request and none has called Enable, the
// item follows its command: enabled when a probe finds a handler for code 0, greyed when it does
// not. That second step is skipped unless disableIfNoHandler is set.
BOOL CCmdUI::DoUpdate(CCmdTarget *target, BOOL disableIfNoHandler) {
  if (!target || m_nID == 0 || m_nID >= 0xF000) return FALSE;  // system commands keep their state
  m_bEnableChanged = FALSE;
  if (target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this)) return TRUE;
  if (disableIfNoHandler && !m_bEnableChanged) Enable(target->OnCmdMsg(m_nID, 0, nullptr, true));
  return FALSE;
}

void CWnd::MapNotify(UINT code, UINT id, std::function<void(NMHDR *, LRESULT *)> handler) {
  for (MapEntry &e : map_)
    if (e.message == WM_NOTIFY && e.code == code && e.id == id) {
      e.notify = std::move(handler);
      return;
    }
  map_.push_back(MapEntry{WM_NOTIFY, code, id, std::move(handler), {}});
}

void CWnd::MapNotifyReflect(UINT code, std::function<void(NMHDR *, LRESULT *)> handler) {
  // The added bit keeps a control's reflected entries apart from the WM_NOTIFY entries it holds
  // for its own children. No id is stored, because the entry belongs to the control that sends the
  // notification.
  constexpr UINT kReflected = 0x2000 | WM_NOTIFY;
  for (MapEntry &e : map_)
    if (e.message == kReflected && e.code == code) {
      e.notify = std::move(handler);
      return;
    }
  map_.push_back(MapEntry{kReflected, code, 0, std::move(handler), {}});
}

// Repeats the message being handled with its original parameters, which AfxWndProc keeps in
// current_. It is meaningful only while a message is being handled.
LRESULT CWnd::Default() { return DefWindowProc(current_.message, current_.wParam, current_.lParam); }

void CWnd::MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler) {
  // Entries without a handler are notification entries and are skipped. Mapping WM_NOTIFY itself
  // therefore adds a separate entry, and WindowProc tries it before OnNotify.
  for (MapEntry &e : map_)
    if (e.message == message && e.handler) {
      e.handler = std::move(handler);
      return;
    }
  map_.push_back(MapEntry{message, 0, 0, {}, std::move(handler)});
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  AttachCreating(hwnd, false);
  CWnd *w = CWnd::FromHandlePermanent(hwnd);
  if (!w) return DefWindowProcA(hwnd, message, wParam, lParam);
  // Saved because a handler may send this same window another message. Without restoring it,
  // Default() in the outer handler would repeat the inner message.
  const MSG before = w->current_;
  w->current_ = MSG{hwnd, message, wParam, lParam, 0, {0, 0}};
  const LRESULT r = w->WindowProc(message, wParam, lParam);
  // A handler may have destroyed the window, and its object with it (a
  // window that deletes itself when it ends): then nothing is put back.
  if (CWnd::FromHandlePermanent(hwnd) != w) return r;
  w->current_ = before;
  // The last message a window gets. The object is detached first and PostNcDestroy is called last,
  // since an override may delete the object. Nothing below that call may touch w.
  if (message == WM_NCDESTROY) {
    w->m_pfnSuper = nullptr;
    w->Detach();
    CWinThread *thread = AfxGetThread();
    // The end of the thread's main window ends its message loop as well.
    if (thread && thread->m_pMainWnd == w) {
      thread->m_pMainWnd = nullptr;
      PostQuitMessage(0);
    }
    w->PostNcDestroy();
  }
  return r;
}

BOOL AfxDlgProc(HWND hwnd, UINT, WPARAM, LPARAM) {
  // The dialog's first message: from here on its messages come through its
  // object, and the dialog class's own handling is the default.
  AttachCreating(hwnd, true);
  // FALSE leaves this message to the dialog class's own handling.
  return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Mapped handlers come before the virtual functions and replace them: with WM_CLOSE mapped,
  // OnClose is not called unless the handler does so itself.
  for (const MapEntry &e : map_)
    if (e.handler && e.message == message) return e.handler(wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      if (OnCommand(wParam, lParam)) return 0;
      break;
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (OnNotify(wParam, lParam, &result)) return result;
      break;
    }
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_HSCROLL:
    case WM_VSCROLL: {
      // lParam is 0 when the window's own scroll bar sent the message, and bar is then null.
      // Overrides must allow for that.
      CWnd *bar = FromHandle(static_cast<HWND>(lParam));
      const UINT code = static_cast<UINT>(LoWord(wParam)), pos = static_cast<UINT>(HiWord(wParam));
      if (message == WM_HSCROLL) OnHScroll(code, pos, bar);
      else OnVScroll(code, pos, bar);
      return 0;
    }
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    default:
      break;
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A subclassed control still needs its original procedure, which draws it and keeps its state.
  // CallWindowProcA is the way Win32 requires for calling a replaced procedure.
  if (m_pfnSuper) return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return DefWindowProcA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  return OnCmdMsg(static_cast<UINT>(LoWord(wParam)), HiWord(wParam), nullptr);
}

// This window's own entries, matched by code and sender id, go first. Only if none fits is the
// sender's object asked for a reflected entry. It is looked up among permanent objects, since a
// temporary wrapper carries no mappings.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT *result) {
  auto *header = reinterpret_cast<NMHDR *>(static_cast<std::intptr_t>(lParam));
  if (!header) return FALSE;
  for (const MapEntry &e : map_)
    if (e.message == WM_NOTIFY && e.code == header->code && e.id == header->idFrom && e.notify) {
      const auto notify = e.notify;
      notify(header, result);
      return TRUE;
    }
  // Reflected to the control that sent it.
  if (CWnd *child = FromHandlePermanent(header->hwndFrom); child && child != this)
    for (const MapEntry &e : child->map_)
      if (e.message == (0x2000 | WM_NOTIFY) && e.code == header->code && e.notify) {
        const auto notify = e.notify;
        notify(header, result);
        return TRUE;
      }
  return FALSE;
}

void CWnd::OnHScroll(UINT, UINT, CWnd *) {}
void CWnd::OnVScroll(UINT, UINT, CWnd *) {}
void CWnd::OnClose() { DefWindowProc(WM_CLOSE, 0, 0); }
void CWnd::OnDestroy() { DefWindowProc(WM_DESTROY, 0, 0); }

BOOL CWnd::PreTranslateMessage(MSG *) { return FALSE; }

// --- The modal loop ------------------------------------------------------------------------------

BOOL CWnd::ContinueModal() { return continueModal_; }

// Only sets the result and the flag. The loop stops once the message being dispatched has
// returned, so code after this call still runs with the window in place.
void CWnd::EndModalLoop(int result) {
  m_nModalResult = result;
  continueModal_ = false;
  // Wakes the loop when it waits for a message.
  if (m_hWnd) PostMessageA(m_hWnd, WM_NULL, 0, 0);
}

int CWnd::RunModalLoop(DWORD) {
  continueModal_ = true;
  inModalLoop_ = true;
  MSG msg{};
  // The loop also ends when the window is destroyed without EndModalLoop. The result is then
  // whatever the caller stored beforehand, which is -1 for the dialogs below.
  while (ContinueModal() && m_hWnd) {
    // No window filter: messages for the thread's other windows are dispatched too, so they keep
    // painting while the dialog is open.
    const BOOL got = GetMessageA(&msg, 0, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      break;
    }
    if (got < 0) break;
    // The nearest objects of the target and its parents may take the message.
    bool taken = false;
    // Climbs from the message's target towards the top and stops after the modal window, so
    // objects above it do not see keys meant for the dialog.
    for (HWND h = msg.hwnd; h && !taken; h = ::kxplat::GetParent(h)) {
      if (CWnd *w = FromHandlePermanent(h)) taken = w->PreTranslateMessage(&msg);
      if (h == m_hWnd) break;
    }
    if (!taken) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  inModalLoop_ = false;
  continueModal_ = false;
  return m_nModalResult;
}

// --- Dialogs ------------------------------------------------------------------------------

INT_PTR CDialog::RunModalFromResource(const DialogResource &d, HWND owner, const std::function<void()> &shown) {
  // Remembers whether this call is the one that disables the owner. An owner already disabled, for
  // example by an outer dialog, stays disabled afterwards.
  const bool disabled = owner && ::kxplat::IsWindowEnabled(owner);
  if (disabled) ::kxplat::EnableWindow(owner, FALSE);
  m_nModalResult = -1;
  // WS_VISIBLE is dropped so that the dialog appears only after it has been initialised and
  // centred.
  if (!CreateFromResource(d, owner, 0, WS_VISIBLE)) {
    if (disabled) ::kxplat::EnableWindow(owner, TRUE);
    return -1;
  }
  CenterWindow();
  ShowWindow(SW_SHOWNORMAL);
  UpdateWindow();
  if (shown) shown();
  const int result = RunModalLoop();
  // The owner is enabled before the dialog is destroyed. In the other order Windows finds it
  // disabled when it chooses the next active window and may activate another program's.
  if (disabled) ::kxplat::EnableWindow(owner, TRUE);
  if (m_hWnd) DestroyWindow();
  return result;
}

BOOL CDialog::CreateFromResource(const DialogResource &d, HWND owner, DWORD forceStyle, DWORD dropStyle) {
  if (m_hWnd || d.cx <= 0 || d.cy <= 0) return FALSE;
  RegisterControlClasses();
  std::vector<DialogItemTemplate> items;
  items.reserve(d.items.size());
  // The template items hold pointers into the strings of d, which must stay unchanged until the
  // creation call returns. The same goes for the caption and font name below.
  for (const DialogItemResource &i : d.items)
    items.push_back(DialogItemTemplate{i.className.c_str(), i.text.c_str(), 0, i.style, i.x, i.y, i.cx, i.cy, i.id});
  DialogTemplate t{};
  // Styles are dropped before others are forced, so a style named in both is set. DS_SETFONT goes
  // with the font name and size that are filled in for each template.
  t.style = ((d.style | DS_SETFONT) & ~dropStyle) | forceStyle;
  t.x = d.x;
  t.y = d.y;
  t.cx = d.cx;
  t.cy = d.cy;
  t.caption = d.caption.c_str();
  t.fontName = d.fontName.c_str();
  t.pointSize = d.pointSize;
  t.items = items.data();
  t.itemCount = static_cast<int>(items.size());
  // AfxDlgProc takes the object from here on the dialog's first message, while creation is still
  // running.
  tCreating = this;
  const HWND hwnd = CreateDialogIndirectParamA(AfxGetResourceHandle(), &t, owner, AfxDlgProc, 0);
  tCreating = nullptr;
  return hwnd != 0;
}

BOOL CDialog::Create(UINT templateId, CWnd *parent) {
  m_nIDTemplate = templateId;
  // A null parent keeps the one stored earlier. The dialog is modeless: the call returns as soon
  // as the window exists.
  if (parent) m_pParentWnd = parent;
  const auto d = AfxFindDialogResource(templateId);
  if (!d) return FALSE;
  return CreateFromResource(*d, m_pParentWnd ? m_pParentWnd->m_hWnd : 0, 0, 0);
}

BOOL CDialog::CreateIndirect(const DialogResource &dialog, CWnd *parent) {
  if (parent) m_pParentWnd = parent;
  return CreateFromResource(dialog, m_pParentWnd ? m_pParentWnd->m_hWnd : 0, 0, 0);
}

INT_PTR CDialog::DoModal() {
  const auto d = AfxFindDialogResource(m_nIDTemplate);
  if (!d) return -1;
  // Without a parent of its own the dialog is owned by the main window, which is then disabled
  // while it runs. With neither, it has no owner.
  CWnd *parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  const HWND owner = parent ? parent->m_hWnd : 0;
  const bool disabled = owner && ::kxplat::IsWindowEnabled(owner);
  if (disabled) ::kxplat::EnableWindow(owner, FALSE);
  m_nModalResult = -1;
  if (!CreateFromResource(*d, owner, 0, WS_VISIBLE)) {
    if (disabled) ::kxplat::EnableWindow(owner, TRUE);
    return -1;
  }
  ShowWindow(SW_SHOWNORMAL);
  const int result = RunModalLoop();
  if (disabled) ::kxplat::EnableWindow(owner, TRUE);
  if (m_hWnd) DestroyWindow();
  return result;
}

// Hides the dialog but does not destroy it. For a modal one DoModal does that after its loop ends;
// a modeless one keeps its window until someone calls DestroyWindow.
void CDialog::EndDialog(int result) {
  if (InModalLoop()) {
    EndModalLoop(result);
    ShowWindow(SW_HIDE);
  } else {
    m_nModalResult = result;
    ShowWindow(SW_HIDE);
  }
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  // By the Win32 convention TRUE lets the dialog set the initial focus itself.
  return TRUE;
}

void CDialog::OnOK() {
  // The controls are read while they still exist. A FALSE from UpdateData leaves the dialog open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Closing the window counts as Cancel, so a modal loop ends with IDCANCEL. The default handling
// would destroy the window and leave the result at -1.
void CDialog::OnClose() { OnCancel(); }

// One DoDataExchange serves both directions: TRUE reads the controls into the members, FALSE
// writes the members to the controls.
BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Mapped commands come first, so mapping IDOK replaces OnOK. Only unmapped clicks reach the two
  // standard buttons below.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HiWord(wParam) != static_cast<int>(BN_CLICKED)) return FALSE;
  if (LoWord(wParam) == IDOK) {
    OnOK();
    return TRUE;
  }
  if (LoWord(wParam) == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

BOOL CDialog::PreTranslateMessage(MSG *msg) {
  if (msg->message != WM_KEYDOWN || !m_hWnd) return FALSE;
  if (msg->hwnd != m_hWnd && !IsChild(m_hWnd, msg->hwnd)) return FALSE;
  switch (msg->wParam) {
    case VK_RETURN: {
      // Enter presses the default button when there is one, else OK.
      HWND target = ::kxplat::GetDlgItem(m_hWnd, IDOK);
      for (HWND c = GetWindow(m_hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[16];
        GetClassNameA(c, cls, sizeof cls);
        // The button type is a number in the low bits, not a flag, so it is masked out and
        // compared as a whole. Only direct children are searched, and the last default button
        // found wins.
        if (std::strcmp(cls, kButtonClass) == 0 && (GetWindowLongA(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          target = c;
      }
      // The key is swallowed when the button is disabled, so Enter cannot trigger what the user
      // cannot click.
      if (target && !::kxplat::IsWindowEnabled(target)) return TRUE;
      SendMessageA(m_hWnd, WM_COMMAND, MakeWParam(target ? GetWindowLongA(target, GWL_ID) : IDOK, BN_CLICKED),
                   static_cast<LPARAM>(target));
      return TRUE;
    }
    case VK_ESCAPE:
      SendMessageA(m_hWnd, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
      return TRUE;
    case VK_TAB: {
      // The next enabled, visible window with a tab stop, in child order
      // (nested dialogs such as pages included), backwards with Shift.
      std::vector<HWND> stops;
      // Held in a std::function so that the lambda can call itself. A hidden or disabled window is
      // skipped with everything inside it, which leaves out the controls of pages not on show.
      std::function<void(HWND)> walk = [&](HWND parent) {
        for (HWND c : ChildrenInOrder(parent)) {
          if (!::kxplat::IsWindowVisible(c) || !::kxplat::IsWindowEnabled(c)) continue;
          if (GetWindowLongA(c, GWL_STYLE) & WS_TABSTOP) stops.push_back(c);
          walk(c);
        }
      };
      walk(m_hWnd);
      if (stops.empty()) return TRUE;
      const bool back = GetKeyState(VK_SHIFT) < 0;
      const HWND focus = GetFocus();
      // An index equal to the count means that the focus is on none of the stops. Tab then goes to
      // the first one.
      std::size_t at = stops.size();
      for (std::size_t i = 0; i < stops.size(); ++i)
        if (stops[i] == focus) at = i;
      // Wraps at both ends. With 3 stops, Shift+Tab from 0 gives (0 + 3 - 1) % 3 = 2, and Tab from
      // 2 gives 0. Adding the size first keeps the unsigned index from going below zero.
      const std::size_t next = at == stops.size() ? 0 : back ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
      ::kxplat::SetFocus(stops[next]);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// --- Data exchange ---------------------------------------------------------------------------

void DDX_Control(CDataExchange *dx, int id, CWnd &control) {
  // Data exchange runs many times in a dialog's life, so a control that is already attached is
  // left alone. The direction of the exchange does not matter here.
  if (control.m_hWnd) return;
  control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange *dx, int id, CString &value) {
  const HWND item = ::kxplat::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (dx->m_bSaveAndValidate) CWnd::FromHandle(item)->GetWindowText(value);
  else SetWindowTextA(item, value);
}

void DDX_Text(CDataExchange *dx, int id, int &value) {
  const HWND item = ::kxplat::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (dx->m_bSaveAndValidate) {
    char text[32] = {};
    GetWindowTextA(item, text, sizeof text);
    // atoi reads leading digits and gives 0 when there are none: "12abc" becomes 12, and an empty
    // field becomes 0.
    value = std::atoi(text);
  } else {
    SetWindowTextA(item, std::to_string(value).c_str());
  }
}

void DDX_CBIndex(CDataExchange *dx, int id, int &index) {
  const HWND item = ::kxplat::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  // An index of -1 stands for no selection in both directions: it is what CB_GETCURSEL returns
  // then, and CB_SETCURSEL clears the selection with it.
  if (dx->m_bSaveAndValidate) index = SendMessageA(item, CB_GETCURSEL, 0, 0);
  else SendMessageA(item, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_Check(CDataExchange *dx, int id, int &state) {
  const HWND item = ::kxplat::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (dx->m_bSaveAndValidate) state = SendMessageA(item, BM_GETCHECK, 0, 0);
  else SendMessageA(item, BM_SETCHECK, static_cast<WPARAM>(state), 0);
}

// --- Control helpers -----------------------------------------------------------------------------

void CComboBox::GetLBText(int i, CString &out) const {
  // The length is asked first, to size the buffer. A negative answer means there is no such item,
  // and the caller gets an empty string.
  const int n = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(i));
  if (n < 0) {
    out.Empty();
    return;
  }
  std::string s(std::size_t(n) + 1, '\0');
  SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(i), Ptr(s.data()));
  s.resize(std::size_t(n));
  out = CString(s);
}

void CListBox::GetText(int i, CString &out) const {
  const int n = SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(i));
  if (n < 0) {
    out.Empty();
    return;
  }
  std::string s(std::size_t(n) + 1, '\0');
  SendMessage(LB_GETTEXT, static_cast<WPARAM>(i), Ptr(s.data()));
  // Drops the extra byte that only held the terminator.
  s.resize(std::size_t(n));
  out = CString(s);
}

int CTabCtrl::InsertItem(int i, const char *text) {
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  // pszText is a writable pointer, so the text is copied. Both the copy and the item outlive the
  // message, because SendMessage returns only after it has been handled.
  std::string copy = text ? text : "";
  item.pszText = copy.data();
  return SendMessage(TCM_INSERTITEMA, static_cast<WPARAM>(i), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(&item)));
}

// --- Drawing objects ------------------------------------------------------------------------------

std::atomic<int> CBitmap::live_{0};

BOOL CGdiObject::Attach(HGDIOBJ object) {
  // Refuses a second handle, which would otherwise overwrite the first and leak it. A null handle
  // also fails, so callers can pass a creation result straight in.
  if (m_hObject || !object) return FALSE;
  m_hObject = object;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  const HGDIOBJ h = m_hObject;
  m_hObject = 0;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  const BOOL ok = ::kxplat::DeleteObject(m_hObject);
  // Cleared even when the deletion fails, so the object can be used again. The return value still
  // tells the outcome.
  m_hObject = 0;
  return ok;
}

BOOL CBitmap::LoadBitmap(UINT id) {
  std::vector<std::uint8_t> dib;
  if (m_hObject || !AfxFindBitmapResource(id, &dib) || dib.size() < sizeof(BITMAPINFOHEADER)) return FALSE;
  BITMAPINFOHEADER header;
  // Copied out because the bytes need not be aligned for the header structure.
  std::memcpy(&header, dib.data(), sizeof header);
  if (header.biSize < sizeof header || header.biSize > dib.size() || header.biWidth <= 0 || header.biHeight == 0)
    return FALSE;
  // A count of zero means the full table for the depth: 256 colours at 8 bits, 2 at 1 bit and none
  // above 8 bits.
  const std::size_t colours = header.biClrUsed ? header.biClrUsed : header.biBitCount <= 8 ? (1u << header.biBitCount) : 0;
  // The pixels follow the header and the colour table. An 8-bit image with a 40-byte header and a
  // full table starts them at 40 + 256 * 4 = 1064.
  const std::size_t bitsAt = header.biSize + colours * sizeof(RGBQUAD);
  // Each row is padded to a multiple of 4 bytes. Ten pixels of 24 bits are 240 bits, (240 + 31) /
  // 32 = 8 words, so 32 bytes.
  const std::size_t stride = ((std::size_t(header.biWidth) * header.biBitCount + 31) / 32) * 4;
  // A negative height marks an image stored from the top row down. The number of rows is its
  // absolute value.
  const std::size_t rows = std::size_t(header.biHeight < 0 ? -header.biHeight : header.biHeight);
  if (bitsAt + stride * rows > dib.size()) return FALSE;
  // The screen's device context makes the bitmap match the display format, whatever depth the
  // resource has.
  const HDC screen = GetDC(0);
  const HBITMAP bitmap = CreateDIBitmap(screen, &header, CBM_INIT, dib.data() + bitsAt,
                                        reinterpret_cast<const BITMAPINFO *>(dib.data()), DIB_RGB_COLORS);
  ReleaseDC(0, screen);
  return Attach(bitmap);
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits) {
  // Tested before creating, because Attach would refuse the new bitmap and its handle would be
  // lost.
  if (m_hObject) return FALSE;
  return Attach(::kxplat::CreateBitmap(width, height, planes, bitsPerPixel, bits));
}

}  // namespace kxmfc
