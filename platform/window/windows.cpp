// Windows: creation and destruction, visibility, minimised and maximised
// states, position, size and z-order, long values and titles.
#include <algorithm>
#include <cstring>

#include "server.h"
#include "thread.h"

namespace kxplat {
namespace win {
namespace {

int Width(const RECT &r) { return r.right - r.left; }
int Height(const RECT &r) { return r.bottom - r.top; }

// The z-order list a window belongs to: the screen's or its parent's children.
std::vector<HWND> *SiblingsLocked(const Window &w) {
  // The returned pointer aims into shared window state, so it is good only while the caller holds
  // the lock. It is null when the parent window no longer exists.
  if (IsTopLevel(w)) return &S().topLevels;
  Window *p = WindowLocked(w.parent);
  return p ? &p->children : nullptr;
}

// A handle that is not in the list leaves it unchanged, so PlaceLocked can call this for a window
// that was just created.
void Unlink(std::vector<HWND> &list, HWND hwnd) { list.erase(std::remove(list.begin(), list.end(), hwnd), list.end()); }

bool InTopmostBand(HWND hwnd) {
  // A handle without a window counts as outside the band, which ends the band search in
  // PlaceLocked at that entry.
  Window *w = WindowLocked(hwnd);
  return w && (w->exStyle & WS_EX_TOPMOST);
}

// Puts a window into its z-order list. Top-level windows keep the topmost
// band in front; a window put on top also brings the windows it owns above
// itself.
void PlaceLocked(Window &w, HWND after) {
  std::vector<HWND> *list = SiblingsLocked(w);
  if (!list) return;
  // The window leaves the list before any position is worked out. Otherwise it could be found as
  // its own neighbour, or listed twice.
  Unlink(*list, w.hwnd);
  if (!IsTopLevel(w)) {
    if (after == HWND_BOTTOM) list->push_back(w.hwnd);
    else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) list->insert(list->begin(), w.hwnd);
    else {
      // Children have no topmost band. With children A, B, C, placing C after A first leaves A, B
      // and then gives A, C, B. An unknown neighbour puts the window in front.
      auto it = std::find(list->begin(), list->end(), after);
      list->insert(it == list->end() ? list->begin() : it + 1, w.hwnd);
    }
    return;
  }
  // The style bit is settled before the bands are measured, because it decides which band the
  // window enters. HWND_TOP and a plain neighbour handle leave the bit as it was.
  if (after == HWND_TOPMOST) w.exStyle |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST || after == HWND_BOTTOM) w.exStyle &= ~WS_EX_TOPMOST;
  const bool topmost = (w.exStyle & WS_EX_TOPMOST) != 0;
  auto bandStart = list->begin();
  // The topmost windows form an unbroken run at the front, so the first one without the bit marks
  // the border. With T1, T2, A, B in the list, the topmost band is T1, T2 and the normal band is
  // A, B.
  auto bandEnd = std::find_if(list->begin(), list->end(), [](HWND h) { return !InTopmostBand(h); });
  if (!topmost) bandStart = bandEnd, bandEnd = list->end();
  auto at = bandStart;
  if (after == HWND_BOTTOM) {
    at = bandEnd;
  } else if (after != HWND_TOP && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
    // The neighbour is looked up within the window's own band. Asking to put a normal window after
    // T1 in the list T1, T2, A therefore places it just before A, at the start of the normal band,
    // and the bands stay unmixed.
    auto it = std::find(bandStart, bandEnd, after);
    at = it == bandEnd ? bandStart : it + 1;
  }
  list->insert(at, w.hwnd);
  if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    // Owned windows ride above their owner.
    std::vector<HWND> owned;
    // The owned windows are copied out first, because the placing below rearranges the very list
    // being walked.
    for (HWND h : *list)
      if (Window *o = WindowLocked(h); o && o->owner == w.hwnd) owned.push_back(h);
    // Going backwards keeps their relative order: for X above Y, Y is put on top first and then X
    // above it. The recursive call brings along windows that the owned ones own, and HWND_TOP
    // keeps each within its own band.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it)
      if (Window *o = WindowLocked(*it)) PlaceLocked(*o, HWND_TOP);
  }
}

MINMAXINFO DefaultMinMaxLocked(const Window &w) {
  MINMAXINFO mmi{};
  const RECT work = WorkAreaLocked(0);
  const RECT virt = VirtualScreenLocked();
  // The maximised window is larger than the work area by its insets and shifted out by the same
  // amount, so the client area fills the work area. With a work area of 800 by 600 at 0,0 and
  // insets of 4 on all sides, this gives 808 by 608 at -4,-4.
  mmi.ptMaxSize = POINT{Width(work) + w.insets.left + w.insets.right, Height(work) + w.insets.top + w.insets.bottom};
  mmi.ptMaxPosition = POINT{work.left - w.insets.left, work.top - w.insets.top};
  mmi.ptMinTrackSize = POINT{112, 27};
  mmi.ptMaxTrackSize = POINT{Width(virt) + 2 * w.insets.left + 12, Height(virt) + w.insets.top + w.insets.bottom + 12};
  return mmi;
}

// Whether the platform limits the window's size by its size-limit answer.
bool TrackLimited(DWORD style) { return (style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD)); }

MINMAXINFO QueryMinMax(HWND hwnd) {
  MINMAXINFO mmi{};
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return mmi;
    // The defaults are filled in under the lock, then the window procedure may overwrite them with
    // the lock released, so that it can call functions that take the lock. A missing window yields
    // all zeros, so callers look the window up again before using the answer.
    mmi = DefaultMinMaxLocked(*w);
  }
  CallProc(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  return mmi;
}

void RecomputeInsets(HWND hwnd) {
  NCCALCSIZE_PARAMS p{};
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return;
    p.rgrc[0] = p.rgrc[1] = p.rgrc[2] = w->rect;
    w->barRoom = {};  // the default calculation makes room for the scroll bars again
  }
  // The procedure overwrites rgrc[0] with the client rectangle, so the window rectangle has to be
  // kept aside for the comparison below.
  const RECT before = p.rgrc[0];
  CallProc(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
  kxplat::PlainLock g(S().lock);
  // The pointer from the first block cannot be reused, since the procedure may have destroyed the
  // window while the lock was free.
  Window *w = WindowLocked(hwnd);
  if (!w) return;
  RECT c = p.rgrc[0];
  // Insets are the distance from each window edge to the client edge. A window at 100,100,300,200
  // with a client area of 104,123,296,196 gets 4, 23, 4, 4. A client edge outside the window
  // counts as 0.
  w->insets = RECT{std::max<LONG>(0, c.left - before.left), std::max<LONG>(0, c.top - before.top),
                   std::max<LONG>(0, before.right - c.right), std::max<LONG>(0, before.bottom - c.bottom)};
  // The surface takes the size that follows from the new insets before the frame is painted on it.
  ResizeSurfaceLocked(*w);
  PaintFrameLocked(*w);
  ScreenChangedLocked();
}

void CollectTree(HWND hwnd, std::vector<HWND> *parentsFirst) {
  Window *w = WindowLocked(hwnd);
  if (!w) return;
  // A parent is listed before its children, so DestroyWindow can walk the list forwards for
  // parents first and backwards for children first.
  parentsFirst->push_back(hwnd);
  for (HWND c : w->children) CollectTree(c, parentsFirst);
}

}  // namespace

void MinimizeLocked(Window &w);

}  // namespace win

using namespace win;

HWND CreateWindowExA(DWORD exStyle, const char *className, const char *title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param) {
  HWND hwnd = 0;
  CREATESTRUCTA cs{};
  bool visible = false;
  int showCommand = SW_SHOW;
  {
    // The window is built and entered in the shared lists in one locked step. The messages to its
    // procedure follow with the lock released, so after each of them the window may be gone and is
    // looked up again by handle.
    kxplat::PlainLock g(S().lock);
    WindowClass *cls = FindClass(className);
    if (!cls) return 0;
    Window *p = parent ? WindowLocked(parent) : nullptr;
    if (parent && !p) return 0;
    // A child cannot exist without a parent. These checks come before anything is allocated or
    // counted, so failing here needs no undoing.
    if ((style & WS_CHILD) && !p) return 0;
    auto w = std::make_unique<Window>();
    w->cls = cls;
    // Overlapped windows always have a caption and clip their siblings.
    if (!(style & (WS_POPUP | WS_CHILD))) style |= WS_CAPTION | WS_CLIPSIBLINGS;
    if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
      exStyle |= WS_EX_WINDOWEDGE;
    visible = (style & WS_VISIBLE) != 0;
    if (style & WS_MINIMIZE) showCommand = SW_SHOWMINIMIZED;
    else if (style & WS_MAXIMIZE) showCommand = SW_SHOWMAXIMIZED;
    // The visible, minimised and maximised bits are held back here and applied through ShowWindow
    // at the very end, so the creation messages run while the window is still hidden and in its
    // normal state.
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w->exStyle = exStyle;
    if (style & WS_CHILD) {
      w->parent = parent;
      // For a child the menu argument carries its numeric id, not a menu.
      w->id = static_cast<LONG>(menu);
    } else {
      // The owner is raised to the top-level window above the given parent, so a popup created
      // with a button as parent is owned by the window containing that button.
      w->owner = parent ? RootOfLocked(parent) : 0;
    }
    w->title = title ? title : "";
    w->thread = CurrentThreadId();
    // The procedure is copied from the class, so replacing it later through SetWindowLongA affects
    // this one window and not others of the class.
    w->proc = cls->proc;
    w->extra.assign(std::size_t(cls->windowExtra), 0);
    w->insets = FrameInsets(w->style, w->exStyle);
    if (x == CW_USEDEFAULT) {
      const RECT work = WorkAreaLocked(0);
      // Default positions step down and right by 24 pixels and start over after eight. With three
      // top-level windows present the offset is 24 + 24 * 3 = 96; with eight it is 24 again. The
      // given y is ignored in this case.
      const int n = static_cast<int>(S().topLevels.size() % 8);
      x = work.left + 24 + 24 * n;
      y = work.top + 24 + 24 * n;
      // A default width also replaces the height. It means two thirds of the work area when the
      // position is default too, and 320 by 240 otherwise.
      if (width == CW_USEDEFAULT) width = Width(work) * 2 / 3, height = Height(work) * 2 / 3;
    }
    if (width == CW_USEDEFAULT) width = 320, height = 240;
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->restoreRect = w->rect;
    // Ownership moves into the window table on the next line, so a plain pointer is kept for the
    // rest of this locked block.
    Window *raw = w.get();
    hwnd = S().windows.Add(std::move(w));
    if (!hwnd) return 0;
    // PlaceLocked inserts the handle stored in the window, so it must be set before the call
    // below.
    raw->hwnd = hwnd;
    // Counted only once the table has accepted the window. DestroyWindow takes the count back.
    ++cls->windows;
    if (IsTopLevel(*raw)) {
      PlaceLocked(*raw, (exStyle & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP);
      ResizeSurfaceLocked(*raw);
    } else {
      // The front of the list is the top of the z-order, so a new child starts above its siblings.
      p->children.insert(p->children.begin(), hwnd);
    }
    MyQueueLocked();
    // The fields run in reverse of the argument order: height, width, y, x. Position and size hold
    // the resolved defaults, and the style still has the visible, minimised and maximised bits
    // that were kept out of the window.
    cs = CREATESTRUCTA{param, instance, menu, parent, height, width, y, x, LONG(style), title, className, exStyle};
  }

  // The size the window may have.
  DWORD baseStyle = 0;
  {
    kxplat::PlainLock g(S().lock);
    baseStyle = WindowLocked(hwnd) ? WindowLocked(hwnd)->style : 0;
  }
  if (TrackLimited(baseStyle)) {
    const MINMAXINFO mmi = QueryMinMax(hwnd);
    kxplat::PlainLock g(S().lock);
    if (Window *w = WindowLocked(hwnd)) {
      // The procedure may answer with a maximum below the minimum, which std::clamp does not
      // allow, so the upper bound is raised to the minimum. With a minimum of 112 and a maximum of
      // 50, a width of 80 becomes 112.
      const int cx = std::clamp<int>(Width(w->rect), mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
      const int cy = std::clamp<int>(Height(w->rect), mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
      w->rect.right = w->rect.left + cx;
      w->rect.bottom = w->rect.top + cy;
      w->restoreRect = w->rect;
      ResizeSurfaceLocked(*w);
    }
  }
  // An answer of 0 here, or of -1 to WM_CREATE below, cancels the creation. DestroyWindow then
  // undoes the list entries and the class count.
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return 0;
  }
  // The client area is settled before WM_CREATE, so a handler that asks for the client size gets
  // the calculated one.
  RecomputeInsets(hwnd);
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  int cw = 0, ch = 0;
  POINT origin{};
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return 0;  // destroyed by its own creation messages
    cw = ClientWidth(*w), ch = ClientHeight(*w);
    // WM_MOVE reports the corner of the client area, not of the frame. For a child it is relative
    // to the parent's client area.
    origin = POINT{w->rect.left + w->insets.left, w->rect.top + w->insets.top};
  }
  CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MakeLParam(cw, ch));
  CallProc(hwnd, WM_MOVE, 0, MakeLParam(origin.x, origin.y));
  // WM_SIZE and WM_MOVE may have destroyed the window as well, so it is checked both before
  // showing and before returning the handle.
  if (visible && IsWindow(hwnd)) ShowWindow(hwnd, showCommand);
  return IsWindow(hwnd) ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> tree, owned;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    // Only the thread that created the window may destroy it. The destroying flag turns away a
    // second call made from one of the handlers below.
    if (!w || w->thread != CurrentThreadId() || w->destroying) return FALSE;
    w->destroying = true;
    // The owned windows are noted now and destroyed later, since destroying them changes the
    // top-level list.
    for (HWND h : S().topLevels)
      if (Window *o = WindowLocked(h); o && o->owner == hwnd) owned.push_back(h);
  }
  // Hidden first, so that activation moves on while the window still exists.
  {
    bool shown;
    {
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      shown = w && (w->style & WS_VISIBLE);
    }
    // The window is hidden through SetWindowPos directly, so no WM_SHOWWINDOW is sent as
    // ShowWindow would do.
    if (shown)
      SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  HandOnActivation(hwnd);
  for (HWND o : owned) DestroyWindow(o);
  DropFocusAndCaptureInside(hwnd);
  {
    kxplat::PlainLock g(S().lock);
    // The tree is gathered after the owned windows are gone, because their handlers could have
    // added or removed children. Marking the whole tree keeps a handler from starting a separate
    // destruction of a child.
    CollectTree(hwnd, &tree);
    for (HWND h : tree)
      if (Window *c = WindowLocked(h)) c->destroying = true;
  }
  // WM_DESTROY goes to parents before children and WM_NCDESTROY to children before parents. All
  // windows of the tree stay in the table during both rounds, so handlers can still use the
  // handles.
  for (HWND h : tree) CallProc(h, WM_DESTROY, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) CallProc(*it, WM_NCDESTROY, 0, 0);

  kxplat::PlainLock g(S().lock);
  Server &s = S();
  // Children are removed first, because SiblingsLocked needs the parent's record to find the list
  // to unlink them from.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    const HWND h = *it;
    Window *w = WindowLocked(h);
    if (!w) continue;
    if (std::vector<HWND> *list = SiblingsLocked(*w)) Unlink(*list, h);
    if (w->sysMenu) s.menus.Remove(w->sysMenu);
    std::vector<HDC> dcs;
    // The handles are collected first so that the table is not changed while ForEach walks it.
    s.dcs.ForEach([&](std::uint32_t dc, const DeviceContext &d) {
      if (d.hwnd == h) dcs.push_back(dc);
    });
    for (HDC dc : dcs) s.dcs.Remove(dc);
    // Sends still waiting for the window are answered 0.
    for (auto &[id, q] : S().queues) {
      // Each dropped send is marked done before its sender is woken, and the sender is read before
      // the entry is erased. Without this the sending thread would go on waiting for a window that
      // can no longer answer.
      for (auto sit = q->sends.begin(); sit != q->sends.end();) {
        if ((*sit)->hwnd == h) {
          (*sit)->done = true;
          if (ThreadQueue *sender = QueueOfLocked((*sit)->sender)) sender->waker.Poke();
          sit = q->sends.erase(sit);
        } else {
          ++sit;
        }
      }
    }
    // The shared state must not go on naming a removed window. The last click is dropped too, so
    // it cannot count towards a double click.
    if (s.active == h) s.active = 0;
    if (s.focus == h) s.focus = 0;
    if (s.capture == h) s.capture = 0;
    if (s.lastClick.hwnd == h) s.lastClick.valid = false;
    if (w->cls) --w->cls->windows;
    // The surface is moved out of the record before Remove, after which the window pointer is no
    // longer valid.
    KeepSurfaceLocked(std::move(w->surface));
    s.windows.Remove(h);
  }
  ScreenChangedLocked();
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  return WindowLocked(hwnd) != nullptr;
}

BOOL IsWindowVisible(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  return w && VisibleLocked(*w);
}

BOOL IsWindowEnabled(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Nothing changes and no WM_ENABLE is sent when the window is already in the requested state.
    // Enabling an enabled window compares false with false and returns FALSE, the same value a
    // missing window gives.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  if (!enable) {
    // A disabled window keeps neither the focus nor the mouse.
    HWND focus = GetFocus(), capture = GetCapture();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(0);
    if (capture && (capture == hwnd || IsChild(hwnd, capture))) ReleaseCapture();
  }
  CallProc(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsIconic(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  return w && w->minimized;
}

BOOL IsZoomed(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  return w && w->maximized;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  // The climb ends at the top-level window, so neither the window itself nor an owner counts as a
  // parent here.
  while (w && !IsTopLevel(*w)) {
    if (w->parent == parent) return TRUE;
    w = WindowLocked(w->parent);
  }
  return FALSE;
}

HWND GetParent(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return 0;
  // For a top-level window this answers with the owner, whereas GetAncestor with GA_PARENT answers
  // 0.
  return IsTopLevel(*w) ? w->owner : w->parent;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return 0;
  switch (flags) {
    case GA_PARENT: return IsTopLevel(*w) ? 0 : w->parent;
    case GA_ROOT: return RootOfLocked(hwnd);
    case GA_ROOTOWNER: {
      HWND h = RootOfLocked(hwnd);
      // The loop climbs from owner to owner until it meets a top-level window that has none.
      while (Window *r = WindowLocked(h)) {
        if (!r->owner) break;
        h = r->owner;
      }
      return h;
    }
  }
  return 0;
}

HWND GetWindow(HWND hwnd, UINT command) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return 0;
  if (command == GW_OWNER) return IsTopLevel(*w) ? w->owner : 0;
  if (command == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  std::vector<HWND> *list = SiblingsLocked(*w);
  if (!list || list->empty()) return 0;
  auto it = std::find(list->begin(), list->end(), hwnd);
  switch (command) {
    case GW_HWNDFIRST: return list->front();
    case GW_HWNDLAST: return list->back();
    // Next means further down the z-order and previous means further up. At either end of the list
    // the answer is 0.
    case GW_HWNDNEXT: return (it == list->end() || it + 1 == list->end()) ? 0 : *(it + 1);
    case GW_HWNDPREV: return (it == list->end() || it == list->begin()) ? 0 : *(it - 1);
  }
  return 0;
}

HWND GetTopWindow(HWND parent) {
  kxplat::PlainLock g(S().lock);
  if (!parent) return S().topLevels.empty() ? 0 : S().topLevels.front();
  Window *w = WindowLocked(parent);
  return (w && !w->children.empty()) ? w->children.front() : 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return 0;
  // The process id is a fixed 1 for any existing window; the thread id is the real one recorded at
  // creation.
  if (processId) *processId = 1;
  return static_cast<DWORD>(w->thread);
}

namespace win {

// Minimised windows leave the screen; their button stays on the task bar.
void MinimizeLocked(Window &w) {
  // A maximised window already has its normal rectangle saved. Saving again would replace it with
  // the maximised one.
  if (!w.maximized) w.restoreRect = w.rect;
  w.minimized = true;
  w.rect = RECT{-32000, -32000, -32000 + 160, -32000 + 24};
}

}  // namespace win

BOOL ShowWindow(HWND hwnd, int command) {
  bool wasVisible, minimized, maximized, topLevel;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    minimized = w->minimized;
    maximized = w->maximized;
    topLevel = IsTopLevel(*w);
  }
  // Activation is for top-level windows only, and the listed commands show, minimise or hide
  // without it. Children always get SWP_NOACTIVATE.
  const bool activate = topLevel && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                        command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE && command != SW_HIDE;
  UINT noActivate = activate ? 0 : SWP_NOACTIVATE;
  switch (command) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
      SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (!wasVisible) CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
      if (!minimized && topLevel) {
        RECT r;
        {
          kxplat::PlainLock g(S().lock);
          Window *w = WindowLocked(hwnd);
          if (!w) return wasVisible;
          const RECT before = w->rect;
          // MinimizeLocked sets the state and the parked rectangle. The old rectangle is put back
          // at once, because SetWindowPos compares against it and would otherwise see neither a
          // move nor a resize. The handlers it calls already find the window minimised.
          MinimizeLocked(*w);
          r = w->rect;
          w->rect = before;  // SetWindowPos applies the move
        }
        SetWindowPos(hwnd, 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_SHOWWINDOW | SWP_NOZORDER | noActivate);
      } else {
        // A child, or a window that is already minimised, is merely made visible where it is.
        SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | noActivate);
      }
      if (command == SW_MINIMIZE && topLevel) HandOnActivation(hwnd);
      return wasVisible;
    }
    case SW_SHOWMAXIMIZED: {
      if (!wasVisible) CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
      // A procedure that answers 0 to WM_QUERYOPEN keeps the window minimised.
      if (minimized && !CallProc(hwnd, WM_QUERYOPEN, 0, 0)) return wasVisible;
      const MINMAXINFO mmi = QueryMinMax(hwnd);
      {
        kxplat::PlainLock g(S().lock);
        Window *w = WindowLocked(hwnd);
        if (!w) return wasVisible;
        // The rectangle is saved only from the normal state. A minimised window holds the parked
        // position at -32000, and its normal rectangle was saved by MinimizeLocked.
        if (!w->minimized && !w->maximized) w->restoreRect = w->rect;
        w->minimized = false;
        w->maximized = true;
      }
      // SWP_FRAMECHANGED makes SetWindowPos recompute the insets even if the size happens to stay
      // the same.
      SetWindowPos(hwnd, HWND_TOP, mmi.ptMaxPosition.x, mmi.ptMaxPosition.y, mmi.ptMaxSize.x, mmi.ptMaxSize.y,
                   SWP_SHOWWINDOW | SWP_FRAMECHANGED);
      return wasVisible;
    }
    default:
      break;
  }
  // Show, and restore where the command asks.
  if (!wasVisible) CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
  // Plain SW_SHOW is not in this list, so it shows a minimised or maximised window without
  // changing that state.
  const bool restore = (command == SW_SHOWNORMAL || command == SW_RESTORE || command == SW_SHOWNOACTIVATE) &&
                       (minimized || maximized);
  if (restore) {
    if (minimized && !CallProc(hwnd, WM_QUERYOPEN, 0, 0)) return wasVisible;
    RECT r;
    {
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      if (!w) return wasVisible;
      w->minimized = w->maximized = false;
      r = w->restoreRect;
    }
    SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_SHOWWINDOW | SWP_FRAMECHANGED | noActivate);
  } else {
    // Showing without activation also leaves the z-order alone. That covers children, for which
    // activate is always false.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | noActivate | (activate ? 0 : SWP_NOZORDER));
  }
  return wasVisible;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  RECT oldRect{}, oldScreen{};
  bool wasVisible = false, topLevel = false;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return FALSE;
    oldRect = w->rect;
    oldScreen = WindowRectScreenLocked(*w);
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = IsTopLevel(*w);
    // The real position and size are filled in even when the caller asked to keep them, so the
    // handler of WM_WINDOWPOSCHANGING sees usable values.
    if (flags & SWP_NOMOVE) wp.x = oldRect.left, wp.y = oldRect.top;
    if (flags & SWP_NOSIZE) wp.cx = oldRect.right - oldRect.left, wp.cy = oldRect.bottom - oldRect.top;
  }
  CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // The handler may change the flags, the position, the size and the neighbour. From here on its
  // version counts, not the caller's arguments.
  flags = wp.flags;
  bool moved = false, sized = false, shown = false, hidden = false;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return FALSE;
    // The current rectangle is read again, since the handler may itself have moved the window. The
    // comparison below still uses the rectangle from before the message.
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Moving shifts all four edges, then sizing sets the right and bottom ones. From
      // 10,10,110,60 with x 30, y 10 and size 200 by 50, the steps give 30,10,130,60 and then
      // 30,10,230,60, so both moved and sized are true.
      const int dx = wp.x - r.left, dy = wp.y - r.top;
      r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
    }
    if (!(flags & SWP_NOSIZE)) {
      r.right = r.left + std::max(0, wp.cx);
      r.bottom = r.top + std::max(0, wp.cy);
    }
    moved = r.left != oldRect.left || r.top != oldRect.top;
    sized = (r.right - r.left) != (oldRect.right - oldRect.left) || (r.bottom - r.top) != (oldRect.bottom - oldRect.top);
    w->rect = r;
    // Shown and hidden record a real change of visibility. Showing a visible window sets neither,
    // so it causes no activation below.
    if ((flags & SWP_SHOWWINDOW) && !wasVisible) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) && wasVisible) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    if (!(flags & SWP_NOZORDER)) PlaceLocked(*w, wp.hwndInsertAfter);
    // With SWP_FRAMECHANGED the surface is left to RecomputeInsets, which sizes it once the new
    // insets are known.
    if (sized && !(flags & SWP_FRAMECHANGED)) ResizeSurfaceLocked(*w);
    if (!topLevel && (moved || sized || hidden) && w->parent) {
      // A child leaves its old place in the shared surface to its parent.
      if (Window *p = WindowLocked(w->parent)) {
        // A child's rectangle is stored relative to its parent's client area, so the old one can
        // be invalidated in the parent without conversion.
        RECT old = oldRect;
        InvalidateLocked(*p, &old, true);
      }
    }
    // The first showing paints the frame and invalidates the contents even when the caller passed
    // SWP_NOREDRAW.
    if (shown && !w->shownOnce) {
      w->shownOnce = true;
      PaintFrameLocked(*w);
      InvalidateLocked(*w, nullptr, true);
    }
    if ((sized || shown) && !(flags & SWP_NOREDRAW)) InvalidateLocked(*w, nullptr, true);
    ScreenChangedLocked();
  }
  // This and the calls below send messages or take the lock, so they must stay outside the locked
  // block.
  if (sized || (flags & SWP_FRAMECHANGED)) RecomputeInsets(hwnd);
  if (shown && topLevel && !(flags & SWP_NOACTIVATE)) ActivateWindow(hwnd, WA_ACTIVE, false);
  // The closing message is left out when nothing happened. The added flags tell the receiver what
  // stayed the same: a MoveWindow call that changes only the size arrives with SWP_NOMOVE set.
  if (moved || sized || shown || hidden || !(flags & SWP_NOZORDER) || (flags & SWP_FRAMECHANGED)) {
    WINDOWPOS done = wp;
    done.flags = flags;
    if (!moved) done.flags |= SWP_NOMOVE;
    if (!sized) done.flags |= SWP_NOSIZE;
    CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
  }
  if (hidden) {
    HandOnActivation(hwnd);
    // Focus inside a hidden window goes too.
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(0);
  }
  (void)oldScreen;
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// This raises the window without activating it, because SetWindowPos activates only a window that
// it has just made visible.
BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL GetWindowRect(HWND hwnd, RECT *out) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w || !out) return FALSE;
  *out = WindowRectScreenLocked(*w);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT *out) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  // The client rectangle is in the window's own coordinates, so its corner is 0,0; ClientToScreen
  // gives its place on the screen.
  if (!w || !out) return FALSE;
  *out = RECT{0, 0, ClientWidth(*w), ClientHeight(*w)};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT *p) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w || !p) return FALSE;
  const POINT o = ClientOriginLocked(*w);
  p->x += o.x, p->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT *p) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w || !p) return FALSE;
  const POINT o = ClientOriginLocked(*w);
  p->x -= o.x, p->y -= o.y;
  return TRUE;
}

BOOL AdjustWindowRectEx(RECT *rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect || menu) return FALSE;
  // CreateWindowExA adds the caption by the same rule, so the result fits the window it would
  // create. A menu is refused above.
  if (!(style & (WS_POPUP | WS_CHILD))) style |= WS_CAPTION;
  const RECT in = FrameInsets(style, exStyle);
  // The client rectangle grows outwards by the insets. With insets of 4, 23, 4, 4, a rectangle of
  // 0,0,320,240 becomes -4,-23,324,244.
  rect->left -= in.left, rect->top -= in.top, rect->right += in.right, rect->bottom += in.bottom;
  return TRUE;
}

namespace win {

HWND DeepestChildAtLocked(HWND hwnd, POINT screen) {
  Window *w = WindowLocked(hwnd);
  while (w) {
    // Child rectangles are relative to the client origin of their parent, so the origin is worked
    // out anew at each level of the descent.
    const POINT o = ClientOriginLocked(*w);
    HWND next = 0;
    for (HWND c : w->children) {
      Window *cw = WindowLocked(c);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      const RECT r{cw->rect.left + o.x, cw->rect.top + o.y, cw->rect.right + o.x, cw->rect.bottom + o.y};
      // Children are tried from the top of the z-order down and the first hit wins. Right and
      // bottom edges lie outside: with the origin at 100,50, a child at 10,10,60,30 covers x 110
      // to 159 and y 60 to 79.
      if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) {
        next = c;
        break;
      }
    }
    if (!next) return w->hwnd;
    w = WindowLocked(next);
  }
  return hwnd;
}

HWND WindowFromPointLocked(POINT p) {
  for (HWND h : S().topLevels) {
    Window *w = WindowLocked(h);
    if (!w || !(w->style & WS_VISIBLE) || w->minimized) continue;
    const RECT &r = w->rect;
    // The test uses the whole window rectangle, so a point on the frame finds the window too.
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return DeepestChildAtLocked(h, p);
  }
  return 0;
}

}  // namespace win

HWND WindowFromPoint(POINT p) {
  kxplat::PlainLock g(S().lock);
  return WindowFromPointLocked(p);
}

HWND ChildWindowFromPoint(HWND parent, POINT clientPoint) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(parent);
  if (!w) return 0;
  // A point outside the client area gives 0, while a point inside that hits no child gives the
  // parent. The search goes one level deep and, unlike WindowFromPoint, also finds hidden
  // children.
  if (clientPoint.x < 0 || clientPoint.y < 0 || clientPoint.x >= ClientWidth(*w) || clientPoint.y >= ClientHeight(*w))
    return 0;
  for (HWND c : w->children) {
    Window *cw = WindowLocked(c);
    if (!cw) continue;
    const RECT &r = cw->rect;
    if (clientPoint.x >= r.left && clientPoint.x < r.right && clientPoint.y >= r.top && clientPoint.y < r.bottom)
      return c;
  }
  return parent;
}

LONG GetWindowLongA(HWND hwnd, int index) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_WNDPROC: return static_cast<LONG>(reinterpret_cast<std::uintptr_t>(w->proc));
    case GWL_HWNDPARENT: return static_cast<LONG>(IsTopLevel(*w) ? w->owner : w->parent);
    case GWL_ID: return w->id;
    // The minimised and maximised states live in their own fields, so their style bits are added
    // when the style is read.
    case GWL_STYLE: return static_cast<LONG>(w->style | (w->minimized ? WS_MINIMIZE : 0) | (w->maximized ? WS_MAXIMIZE : 0));
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_USERDATA: return w->userData;
  }
  // Other indexes are byte offsets into the extra bytes, and all four bytes must fit. With 8 extra
  // bytes, index 4 is accepted and 5 is refused. Unknown negative indexes end here as well.
  if (index < 0 || std::size_t(index) + 4 > w->extra.size()) return 0;
  LONG v;
  // The offset need not be aligned for a LONG, which is why the bytes are copied.
  std::memcpy(&v, w->extra.data() + index, 4);
  return v;
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return 0;
  LONG old = 0;
  switch (index) {
    case GWL_WNDPROC:
      old = static_cast<LONG>(reinterpret_cast<std::uintptr_t>(w->proc));
      // The value goes through an unsigned 32-bit type so that it is not sign-extended: 0x80001000
      // is negative as a LONG and would otherwise gain set upper bits on a 64-bit platform. A
      // value of 0 leaves the procedure in place.
      if (value) w->proc = reinterpret_cast<WNDPROC>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(value)));
      return old;
    case GWL_ID: old = w->id, w->id = value; return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      // Visibility, the minimised and maximised states and the kind of window
      // change only through their own calls.
      w->style = (static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_CHILD)) |
                 (w->style & (WS_VISIBLE | WS_CHILD));
      return old;
    case GWL_EXSTYLE: old = static_cast<LONG>(w->exStyle), w->exStyle = static_cast<DWORD>(value); return old;
    case GWL_USERDATA: old = w->userData, w->userData = value; return old;
    case GWL_HWNDPARENT:
      if (!IsTopLevel(*w)) return 0;
      old = static_cast<LONG>(w->owner);
      // As at creation, the owner is raised to its top-level window. A value of 0 removes the
      // owner.
      w->owner = value ? RootOfLocked(static_cast<HWND>(value)) : 0;
      return old;
  }
  if (index < 0 || std::size_t(index) + 4 > w->extra.size()) return 0;
  std::memcpy(&old, w->extra.data() + index, 4);
  std::memcpy(w->extra.data() + index, &value, 4);
  return old;
}

LONG GetClassLongA(HWND hwnd, int index) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w || !w->cls) return 0;
  switch (index) {
    case GCL_STYLE: return static_cast<LONG>(w->cls->style);
    case GCL_WNDPROC: return static_cast<LONG>(reinterpret_cast<std::uintptr_t>(w->cls->proc));
    case GCL_HBRBACKGROUND: return static_cast<LONG>(w->cls->background);
    case GCL_HICON: return static_cast<LONG>(w->cls->icon);
    case GCL_HICONSM: return static_cast<LONG>(w->cls->smallIcon);
  }
  return 0;
}

BOOL SetWindowTextA(HWND hwnd, const char *text) {
  if (!IsWindow(hwnd)) return FALSE;
  // The text travels as a message, so the window's procedure decides what its title is. A null
  // text is sent as an empty string.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, char *out, int size) {
  if (!out || size <= 0) return 0;
  // The buffer is made a valid empty string first, so the caller can read it even when the window
  // does not exist.
  out[0] = 0;
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthA(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

int GetClassNameA(HWND hwnd, char *out, int size) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w || !w->cls || !out || size <= 0) return 0;
  // One byte is kept for the terminator. A buffer of 5 bytes and the name "Button" give "Butt" and
  // a return value of 4.
  const int n = std::min<int>(size - 1, static_cast<int>(w->cls->name.size()));
  std::memcpy(out, w->cls->name.data(), std::size_t(n));
  out[n] = 0;
  return n;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The procedure is called directly on the current thread without the lock, so it may use the
  // other window functions.
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

}  // namespace kxplat
