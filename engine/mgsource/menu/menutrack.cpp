// Menu windows, submenus, pop-up menus and the tracking loop that follows
// the mouse and the keyboard through a menu and its submenus.
#include <algorithm>
#include <vector>

#include "listdraw.h"
#include "menu.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgrect.h"
#include "mgstring.h"
#include "points.h"
#include "windrec.h"
#include "winput.h"
#include "wport.h"

namespace {

struct TrackState {
  Menu latest = nullptr;   // the submenu opened last
  Wind tracked = nullptr;  // the tracked menu window
};
TrackState gTrack;

Rect ScreenRectOf(Menu m) {
  Rect r = (**m).rect;
  if (Wind w = (**m).window) {
    Point tl{r.top, r.left}, br{r.bottom, r.right};
    WLocalToGlobal(w, &tl);
    WLocalToGlobal(w, &br);
    r = Rect{tl.v, tl.h, br.v, br.h};
  }
  return r;
}

std::vector<Menu> Chain(Menu root) {
  std::vector<Menu> c;
  for (Menu m = root; m && c.size() < 64; m = (**m).submenu) c.push_back(m);
  return c;
}

// The innermost menu of the chain under a screen point, and whether the
// point lies in its parent item rather than in the menu.
Menu MenuAt(const std::vector<Menu> &chain, Point screen, bool *inParent) {
  *inParent = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Menu m = *it;
    if (!(**m).window) continue;
    const Rect r = ScreenRectOf(m);
    if (DPtInRect(screen, &r)) return m;
    if (it + 1 != chain.rend() && DPtInRect(screen, &(**m).parentItem)) {
      *inParent = true;
      return m;
    }
  }
  return nullptr;
}

int32 Depth(const std::vector<Menu> &chain, Menu m) {
  for (size_t i = 0; i < chain.size(); ++i)
    if (chain[i] == m) return static_cast<int32>(i);
  return -1;
}

Menu ParentOf(const std::vector<Menu> &chain, Menu m) {
  const int32 d = Depth(chain, m);
  return d > 0 ? chain[d - 1] : nullptr;
}

void PinInside(Rect *r, const Rect &work) {
  Rect area = work;
  DInsetRect(&area, 4, 4);
  const int32 w = RectWidth(r), h = RectHeight(r);
  if (r->right > area.right) DOffsetRect(r, area.right - r->right, 0);
  if (r->bottom > area.bottom) DOffsetRect(r, 0, area.bottom - r->bottom);
  if (r->left < area.left) DOffsetRect(r, area.left - r->left, 0);
  if (r->top < area.top) DOffsetRect(r, 0, area.top - r->top);
  (void)w;
  (void)h;
}

Rect WorkAreaAt(const Rect &r) {
  Point c{static_cast<int16>((r.top + r.bottom) / 2), static_cast<int16>((r.left + r.right) / 2)};
  Rect work;
  WGetWorkAreaRect(c, &work);
  return work;
}

int32 Dist2(Point a, Point b) {
  const int32 dh = a.h - b.h, dv = a.v - b.v;
  return dh * dh + dv * dv;
}

}  // namespace

Wind MOwnerWindow(Menu m) {
  if (m && *m && (**m).owner) return (**m).owner;
  return gAppWind;
}

Menu MLatestOpened() { return gTrack.latest; }

Wind MOpenMenuWindow(Menu m, const Rect *screen) {
  Rect r = *screen;
  DOffsetRect(&r, 1, 1);
  static const uInt8 kEmpty[] = {0};
  Wind w = WCreate(kWModal | kWFloating, kEmpty, MenuEventProc((**m).proc), &r, 0, true,
                   static_cast<int32>(reinterpret_cast<intptr_t>(m)));
  if (!w) return nullptr;
  (**m).window = w;
  (**m).current = 0;
  (**m).currentChoosable = 0;
  gTrack.tracked = w;
  return w;
}

void MCloseMenuWindows(Menu m, Menu parent) {
  if (!m || !*m) return;
  if ((**m).submenu) MCloseMenuWindows((**m).submenu, m);
  if (Wind w = (**m).window) {
    (**m).window = nullptr;
    WHide(w);
    WDestroy(w);
  }
  (**m).submenu = nullptr;
  (**m).submenuItem = 0;
  (**m).current = 0;
  if (parent) {
    (**parent).submenu = nullptr;
    (**parent).submenuItem = 0;
  }
  gTrack.tracked = parent ? (**parent).window : nullptr;
  if (gTrack.latest == m) gTrack.latest = parent;
  (**m).parentItem = Rect{};
}

void MOpenSubmenu(Menu m, const Rect *item, Menu sub, Bool32 below) {
  if ((**m).submenu) {
    const int16 keep = (**m).submenuItem;
    MCloseMenuWindows((**m).submenu, m);
    (**m).submenuItem = keep;
  }
  (**m).submenu = sub;
  (**sub).current = 0;
  if (DEmptyRect(&(**sub).rect)) MCalcMenuSize(sub);
  const Rect work = WorkAreaAt(*item);
  Rect screen;
  const bool list = MIsListMenu(sub) != 0;
  if (below) {
    if (list) {
      (**sub).pullDown = 1;
      MPlaceMenu(sub, item, 8, &work, 0, &screen);
    } else {
      const int32 w = RectWidth(&(**sub).rect), h = RectHeight(&(**sub).rect);
      screen = Rect{item->bottom, item->left, static_cast<int16>(item->bottom + h), static_cast<int16>(item->left + w)};
      if (screen.bottom > work.bottom && item->top - h >= work.top)
        DOffsetRect(&screen, 0, item->top - h - screen.top);
    }
  } else {
    WEvent e{};
    e.kind = kMsgSubmenuOffset;
    MSendMessage(m, &e);
    const int32 dv = static_cast<int16>(static_cast<uInt32>(e.data[5]) >> 16);
    const int32 w = RectWidth(&(**sub).rect);
    int32 left = item->right - 5;
    bool toLeft = (**m).opensLeft != 0 || left + w > work.right;
    if (toLeft && item->left + 5 - w < work.left) toLeft = false;
    if (toLeft) left = item->left + 5 - w;
    const int32 top = item->top - 2 + dv;
    if (list) {
      const Rect at{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(top),
                    static_cast<int16>(left)};
      (**sub).pullDown = 0;
      MPlaceMenu(sub, &at, 8, &work, 0, &screen);
      DOffsetRect(&screen, left - screen.left, 0);
    } else {
      const int32 h = RectHeight(&(**sub).rect);
      screen = Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(top + h),
                    static_cast<int16>(left + w)};
    }
    (**m).opensLeft = toLeft;
    (**sub).opensLeft = toLeft;
  }
  PinInside(&screen, work);
  if (Wind w = MOpenMenuWindow(sub, &screen)) WUpdate(w);
  (**sub).parentItem = *item;
  gTrack.latest = sub;
}

int32 MPopUpMenuAt(Menu m, Point pt, int32 *menuId, int32 *item, int32 placement, int32 firstItem, int32 barFlag) {
  const Rect r{pt.v, pt.h, pt.v, pt.h};
  return MPopUpMenu(m, &r, menuId, item, placement, firstItem, barFlag);
}

int32 MPopUpMenu(Menu m, const Rect *r, int32 *menuId, int32 *item, int32 placement, int32 firstItem,
                 int32 barFlag) {
  int32 id = 0, it = 0;
  if (!m || !*m || !r) {
    DBAssert(__FILE__, __LINE__, "MPopUpMenu: null menu");
    return 0;
  }
  (void)placement;
  firstItem = std::clamp(firstItem, 0, (**m).count);
  Point tl{r->top, r->left}, br{r->bottom, r->right};
  if (Wind w = WPortWindow()) {
    WLocalToGlobal(w, &tl);
    WLocalToGlobal(w, &br);
  }
  const Rect screen{tl.v, tl.h, br.v, br.h};
  const int32 old = WForceCursor(-1);
  MTrackMenu(m, &screen, 0, &id, &it, 0, firstItem, barFlag);
  WForceCursor(old);
  if (menuId) *menuId = id && it ? id : 0;
  if (item) *item = id && it ? it : 0;
  return id && it ? 1 : 0;
}

namespace {

// How long the pointer rests over a shallower menu before tracking goes
// back to it, how long a bar press must be held before leaving its item
// chooses it, and how often (and how far, squared) the pointer must move
// on towards a side submenu to keep its corridor.
constexpr uInt32 kSwitchBackMs = 401;
constexpr uInt32 kBarPressHoldMs = 251;
constexpr uInt32 kCorridorCheckMs = 100;
constexpr int32 kCorridorMinMove2 = 25;

// The pointer's way into a side submenu: while it stays inside, the items
// it crosses on the way are not tracked.
struct Corridor {
  bool on = false;
  Menu sub = nullptr;
  Rect area{};
  Point last{};
  uInt32 checked = 0;
};

// One tracking of a menu and its submenus, from event to event. The mode
// says what root is: 0 a pop-up that the tracking opens and closes, 1 and
// 2 an open menu whose submenus are tracked (pointing back into it ends
// the tracking), 3 a menu bar's pull-down with the bar as the anchor.
struct Tracking {
  Tracking(Menu root, const Rect *anchor, int32 mode, int32 barFlag)
      : root(root), anchor(anchor), mode(mode), barFlag(barFlag), sys(MSys()) {}

  Menu root;
  const Rect *anchor;
  int32 mode;
  int32 barFlag;
  const MenuSystem &sys;
  Menu tracked = nullptr;
  Corridor corridor;
  Menu switchTo = nullptr;  // the shallower menu the pointer rests over
  uInt32 switchStart = 0;
  // A press on an item (barFlag): leaving the item held long enough chooses it.
  int32 pressItem = 0;
  Menu pressMenu = nullptr;
  uInt32 pressTime = 0;
  Rect pressRect{};
  bool done = false;
  bool cancelled = false;
  // The last mouse event, and whether it lay outside every menu.
  WEvent lastMouse{};
  bool lastOutside = false;
  Menu barScroll = nullptr;  // the pull-down whose scroll bar has the mouse
  // A sticky release on an item with a submenu hands tracking to the keys:
  // the pointer resting where it was released moves nothing.
  bool byKeys = false;
  Point keysFrom{};
  int32 chosenId = 0, chosenItem = 0, code = -1;

  bool PopUp() const { return mode == 0; }
  bool InOpenMenu() const { return mode == 1 || mode == 2; }
  bool FromBar() const { return mode == 3; }
  void Finish(int32 id, int32 it) {
    chosenId = id;
    chosenItem = it;
    done = true;
  }
};

// Opens a pop-up menu below the anchor (a list menu placed by the list,
// with its first item at the anchor).
void OpenPopUp(Menu root, const Rect *anchor, int32 firstItem) {
  const Rect work = WorkAreaAt(*anchor);
  Rect screen;
  if (MIsListMenu(root)) {
    MPlaceMenu(root, anchor, 5, &work, firstItem, &screen);
  } else {
    if (DEmptyRect(&(**root).rect)) MCalcMenuSize(root);
    screen = (**root).rect;
    DOffsetRect(&screen, anchor->left - screen.left, anchor->bottom - screen.top);
    PinInside(&screen, work);
  }
  if (Wind w = MOpenMenuWindow(root, &screen)) WUpdate(w);
  gTrack.latest = root;
  if (firstItem > 0 && MIsListMenu(root)) MListHighlight(root, firstItem);
}

// The corridor from the pointer to the submenu just opened beside it.
void OpenCorridor(Corridor *c, Menu sub, Point screen) {
  const Rect sr = ScreenRectOf(sub);
  c->on = true;
  c->sub = sub;
  c->last = screen;
  c->checked = MilliSecs();
  const int16 top = std::min<int16>(sr.top, screen.v), bottom = std::max<int16>(sr.bottom, screen.v + 1);
  c->area = (**sub).opensLeft ? Rect{top, static_cast<int16>(sr.right - 1), bottom, static_cast<int16>(screen.h + 1)}
                              : Rect{top, screen.h, bottom, static_cast<int16>(sr.left + 1)};
}

// Tells a menu where the pointer is; a submenu it opens gets a corridor.
void SendTrackPoint(Tracking &t, Menu m, Point screen, bool inParent) {
  WEvent e{};
  e.kind = kMsgTrackPoint;
  e.window = (**m).window;
  Point local = screen;
  if ((**m).window) WGlobalToLocal((**m).window, &local);
  e.data[0] = kx::PointToInt32(local);
  e.data[1] = kx::PointToInt32(screen);
  e.data[2] = (**m).current;
  e.data[3] = inParent ? 1 : 0;
  MSendMessage(m, &e);
  if (e.data[2] == kNavOpenedSub && (**m).submenu) OpenCorridor(&t.corridor, (**m).submenu, screen);
}

// Moves the keys' highlight to a menu's first item.
void HighlightFirstItem(Menu m) {
  WEvent first{};
  first.kind = kMsgKeyNav;
  first.window = (**m).window;
  first.data[0] = (**m).menuId;
  first.data[1] = 0;
  first.data[5] = vkDown;
  MSendMessage(m, &first);
}

// A press in the scroll strip of a scrolling pull-down belongs to its scroll bar.
void NoteScrollBarPress(Tracking &t, const WEvent &e, Menu under, Point screen) {
  if (e.kind == weMouseDown && under && !t.barScroll && (**under).pullDown && (**under).rows > 0 &&
      (**under).rows < (**under).count && MIsListMenu(under)) {
    Rect strip;
    MGetScrollStrip(under, &strip);
    Point local = screen;
    WGlobalToLocal((**under).window, &local);
    if (DPtInRect(local, &strip)) t.barScroll = under;
  }
}

// Hands a mouse event to the scroll bar that has the mouse, until it lets go.
void ForwardToScrollBar(Tracking &t, const WEvent &e, Point screen) {
  WEvent local = e;
  Point p = screen;
  WGlobalToLocal((**t.barScroll).window, &p);
  local.data[0] = kx::PointToInt32(p);
  if (!MScrollListMenu(t.barScroll, &local) || e.kind == weMouseUp) t.barScroll = nullptr;
}

// Whether the pointer is still on its way into a side submenu, so that the
// items it crosses are left alone. The corridor closes once the pointer
// reaches the submenu, leaves the corridor or stops moving on.
bool InCorridor(Tracking &t, const std::vector<Menu> &chain, Menu under, Point screen, uInt32 now) {
  Corridor &c = t.corridor;
  if (!c.on) return false;
  if (under == c.sub || Depth(chain, c.sub) < 0) {
    c.on = false;
    return false;
  }
  if (now - c.checked >= kCorridorCheckMs) {
    if (Dist2(screen, c.last) < kCorridorMinMove2) c.on = false;
    c.last = screen;
    c.checked = now;
  }
  if (c.on && DPtInRect(screen, &c.area)) return true;
  c.on = false;
  return false;
}

// Tracking follows the pointer into the menu under it: at once into a
// deeper one, into a shallower one only after the pointer rests there.
void FollowPointer(Tracking &t, const std::vector<Menu> &chain, Menu under, Point screen, bool inParent,
                   uInt32 now) {
  Menu target = t.tracked;
  if (under && Depth(chain, under) >= Depth(chain, t.tracked)) {
    target = under;
    if (t.switchTo) {
      t.switchTo = nullptr;
    }
  } else if (under) {
    if (t.switchTo != under) {
      t.switchTo = under;
      t.switchStart = now;
    }
    if (now - t.switchStart >= kSwitchBackMs) {
      target = under;
      t.switchTo = nullptr;
    } else {
      target = nullptr;
    }
  }
  if (target) {
    t.tracked = target;
    SendTrackPoint(t, t.tracked, screen, inParent);
  }
}

// Remembers a press on the tracked menu's highlighted item and where the
// item lies on the screen.
void NoteItemPress(Tracking &t, uInt32 now) {
  t.pressItem = (**t.tracked).current;
  t.pressMenu = t.tracked;
  t.pressTime = now;
  Point pts[2];
  MGetItemRect(t.tracked, t.pressItem, pts);
  Point tl = pts[0], br = pts[1];
  WLocalToGlobal((**t.tracked).window, &tl);
  WLocalToGlobal((**t.tracked).window, &br);
  t.pressRect = Rect{tl.v, tl.h, br.v, br.h};
}

// Sticky: the submenu of the highlighted item opens (as Right would open
// it) and the keys go on in it, from its highlighted item or else its
// first. False when it did not open.
bool OpenStickySubmenu(Tracking &t, Menu m, int32 item, Point screen) {
  WEvent open{};
  open.kind = kMsgKeyNav;
  open.window = (**m).window;
  open.data[1] = item;
  open.data[5] = vkRight;
  MSendMessage(m, &open);
  if (open.data[1] != kNavOpenedSub || !(**m).submenu) return false;
  t.tracked = (**m).submenu;
  t.corridor.on = false;
  t.switchTo = nullptr;
  if ((**t.tracked).current < 1) HighlightFirstItem(t.tracked);
  t.byKeys = true;
  t.keysFrom = screen;
  return true;
}

// A release: chooses the highlighted item, opens its submenu (sticky
// menus) or ends the tracking.
void ReleaseMouse(Tracking &t, Menu under, Point screen) {
  Menu m = t.tracked;
  const int32 hl = (**m).current;
  MenuItemInfo info{};
  if (hl > 0) MGetItemInfo(m, hl, &info);
  const MenuNeighbours &hooks = MenuNeighbourHooks();
  if (hl > 0 && info.submenu && MCountItems(info.submenu) > 0) {
    if (!(t.sys.stickyMenus && under == m) || !OpenStickySubmenu(t, m, hl, screen)) t.done = true;
  } else if (hl > 0 && ((**m).currentChoosable || (hooks.chooseEveryItem && hooks.chooseEveryItem()))) {
    t.Finish((**m).menuId, hl);
  } else if (!(t.sys.stickyMenus && under)) {
    t.done = true;
  }
}

void TrackMouse(Tracking &t, const WEvent &e, const std::vector<Menu> &chain, uInt32 now) {
  const Point screen = kx::Int32ToPoint(e.data[1]);
  if (t.byKeys) {
    if (e.kind == weMouseIdle || (e.kind == weMouseMove && screen.h == t.keysFrom.h && screen.v == t.keysFrom.v))
      return;
    t.byKeys = false;
  }
  bool inParent = false;
  Menu under = MenuAt(chain, screen, &inParent);
  t.lastMouse = e;
  t.lastOutside = under == nullptr;
  if (e.kind == wePopupClick) {
    if (!under) t.done = t.cancelled = true;
    return;
  }
  NoteScrollBarPress(t, e, under, screen);
  if (t.barScroll) {
    ForwardToScrollBar(t, e, screen);
    return;
  }
  if (t.FromBar() && !under && DPtInRect(screen, t.anchor)) {
    // Back in the menu bar: the bar decides.
    t.chosenId = -1;
    t.done = true;
    return;
  }
  if (t.InOpenMenu() && under == t.root) {
    t.chosenId = -1;
    t.done = true;
    return;
  }
  if (e.kind == weMouseDown && !under) {
    // A press outside every menu counts as a release with nothing to choose.
    (**t.tracked).currentChoosable = 0;
    t.done = true;
    return;
  }
  if (!InCorridor(t, chain, under, screen, now)) FollowPointer(t, chain, under, screen, inParent, now);
  if (t.barFlag && e.kind == weMouseDown && (**t.tracked).current > 0) NoteItemPress(t, now);
  if (t.pressItem && !DPtInRect(screen, &t.pressRect) && now - t.pressTime >= kBarPressHoldMs) {
    t.Finish((**t.pressMenu).menuId, t.pressItem);
    return;
  }
  if (e.kind == weMouseUp) ReleaseMouse(t, under, screen);
}

// What the tracked menu's navigation answered for a key: a submenu opened,
// or closing a level, every level or back to the root.
void FollowKeyAnswer(Tracking &t, const std::vector<Menu> &chain, Menu m, int32 answer) {
  if (answer == kNavOpenedSub && (**m).submenu) {
    t.tracked = (**m).submenu;
    HighlightFirstItem(t.tracked);
  } else if (answer == kNavCloseAll) {
    t.code = t.PopUp() ? -1 : kNavCloseAll;
    t.done = true;
  } else if (answer == kNavCloseLevel) {
    Menu parent = ParentOf(chain, m);
    if (!parent || (t.InOpenMenu() && parent == t.root)) {
      if (!t.PopUp()) t.code = kNavCloseLevel;
      t.done = true;
    } else {
      MCloseMenuWindows(m, parent);
      t.tracked = parent;
    }
  } else if (answer == kNavToRoot) {
    if (m == t.root || !t.PopUp()) {
      if (!t.PopUp()) t.code = kNavToRoot;
      t.done = true;
    } else {
      MCloseMenuWindows((**t.root).submenu, t.root);
      t.tracked = t.root;
    }
  }
}

void TrackKey(Tracking &t, const WEvent &e, const std::vector<Menu> &chain) {
  Menu m = t.tracked;
  WEvent key = e;
  key.window = (**m).window;
  MSendMessage(m, &key);
  const int32 keyCode = e.data[4] & 0xFFFF;
  if (keyCode == vkPopupMenuBar) {
    t.done = t.cancelled = true;
    return;
  }
  WEvent nav{};
  nav.kind = kMsgKeyNav;
  nav.window = (**m).window;
  nav.data[1] = (**m).current;
  nav.data[3] = e.data[2];
  nav.data[4] = e.data[3];
  nav.data[5] = keyCode;
  MSendMessage(m, &nav);
  if (nav.data[0]) {
    t.Finish(nav.data[0], nav.data[1]);
    return;
  }
  FollowKeyAnswer(t, chain, m, nav.data[1]);
}

void ForwardWheel(const Tracking &t, const WEvent &e) {
  WEvent w = e;
  w.window = (**t.tracked).window;
  MSendMessage(t.tracked, &w);
}

// Closes what the tracking opened: a pop-up whole, else root's submenus
// (and a bar's pull-down is told that its tracking ended).
void CloseTrackedMenus(const Tracking &t) {
  Menu root = t.root;
  if (t.FromBar()) {
    if ((**root).submenu) MCloseMenuWindows((**root).submenu, root);
    WEvent end{};
    end.kind = kMsgBarTrackEnd;
    MSendMessage(root, &end);
    (**root).current = 0;
  } else if (t.InOpenMenu()) {
    if ((**root).submenu) MCloseMenuWindows((**root).submenu, root);
  } else {
    MCloseMenuWindows(root, nullptr);
  }
}

// Click-through: the final press or release outside the menus goes on to
// the document window under the pointer (not across a modal window), a
// release becoming a press unless the menu was cancelled.
void ClickThrough(const Tracking &t) {
  if (!(t.lastOutside && t.lastMouse.kind && t.sys.clickThrough && WIsAtRootLevel())) return;
  Point local = kx::Int32ToPoint(t.lastMouse.data[1]);
  Wind w = WFindWindowAt(nullptr, &local);
  constexpr int32 kDocument = kWDocFrame | kWCloseable | kWMinimisable;
  Wind modal = nullptr;
  const bool blocked = WModalActive(&modal) && modal && modal != w;
  if (w && (WGetStyle(w) & kDocument) == kDocument && !blocked) {
    WEvent post = t.lastMouse;
    post.window = w;
    post.data[0] = kx::PointToInt32(local);
    if (post.kind == weMouseUp && !t.cancelled) post.kind = weMouseDown;
    if (post.kind == weMouseDown || post.kind == weMouseUp || post.kind == wePopupClick) {
      WSelect(w, true);
      WBringToFront(w);
      WPostEvent(&post, 0, 0);
    }
  }
}

}  // namespace

int32 MTrackMenu(Menu root, const Rect *anchor, int32 reserved, int32 *menuId, int32 *item, int32 mode,
                 int32 firstItem, int32 barFlag) {
  (void)reserved;
  if (menuId) *menuId = 0;
  if (item) *item = 0;
  if (!root || !*root) {
    DBAssert(__FILE__, __LINE__, "MTrackMenu: null menu");
    return -1;
  }
  if (mode == 0) OpenPopUp(root, anchor, firstItem);
  Wind capture = (**root).window;
  if (!capture) return -1;
  Tracking t(root, anchor, mode, barFlag);
  Wind saved = nullptr;
  WSetup(capture, &saved);
  WStartTrack();
  t.tracked = Chain(root).back();
  while (!t.done) {
    WEvent e;
    WGetTrackEvent(&e, 100);
    const uInt32 now = MilliSecs();
    const std::vector<Menu> chain = Chain(root);
    if (Depth(chain, t.tracked) < 0) t.tracked = chain.back();
    switch (e.kind) {
      case weTrackEnded:
        t.done = true;
        t.cancelled = true;
        break;
      case weMouseMove:
      case weMouseIdle:
      case weMouseDown:
      case weMouseUp:
      case wePopupClick:
        TrackMouse(t, e, chain, now);
        break;
      case weKey:
        TrackKey(t, e, chain);
        break;
      case weWheel:
        ForwardWheel(t, e);
        break;
      default:
        break;
    }
  }
  WEndTrack();
  WRestore(saved);
  CloseTrackedMenus(t);
  gTrack.latest = nullptr;
  ClickThrough(t);
  if (auto deferred = MenuNeighbourHooks().deferredPaletteAction) deferred();
  // The keyboard goes back to the active document window.
  if (!t.FromBar())
    if (Wind doc = WActiveDocWind()) WSetFocus(doc);
  if (menuId) *menuId = t.chosenId;
  if (item) *item = t.chosenId > 0 ? t.chosenItem : 0;
  return t.code;
}
