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

int32 MTrackMenu(Menu root, const Rect *anchor, int32 reserved, int32 *menuId, int32 *item, int32 mode,
                 int32 firstItem, int32 barFlag) {
  (void)reserved;
  int32 chosenId = 0, chosenItem = 0, code = -1;
  if (menuId) *menuId = 0;
  if (item) *item = 0;
  if (!root || !*root) {
    DBAssert(__FILE__, __LINE__, "MTrackMenu: null menu");
    return code;
  }
  if (mode == 0) {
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
  Wind capture = (**root).window;
  if (!capture) return code;
  const MenuSystem &sys = MSys();
  Wind saved = nullptr;
  WSetup(capture, &saved);
  WStartTrack();

  Menu tracked = Chain(root).back();
  // The pointer's way into a side submenu.
  struct Corridor {
    bool on = false;
    Menu sub = nullptr;
    Rect area{};
    Point last{};
    uInt32 checked = 0;
  } corridor;
  Menu switchTo = nullptr;
  uInt32 switchStart = 0;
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

  auto sendPoint = [&](Menu m, Point screen, bool inParent) {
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
    if (e.data[2] == kNavOpenedSub && (**m).submenu) {
      Menu sub = (**m).submenu;
      const Rect sr = ScreenRectOf(sub);
      corridor.on = true;
      corridor.sub = sub;
      corridor.last = screen;
      corridor.checked = MilliSecs();
      const int16 top = std::min<int16>(sr.top, screen.v), bottom = std::max<int16>(sr.bottom, screen.v + 1);
      corridor.area = (**sub).opensLeft ? Rect{top, static_cast<int16>(sr.right - 1), bottom,
                                               static_cast<int16>(screen.h + 1)}
                                        : Rect{top, screen.h, bottom, static_cast<int16>(sr.left + 1)};
    }
  };
  auto finish = [&](int32 id, int32 it) {
    chosenId = id;
    chosenItem = it;
    done = true;
  };

  while (!done) {
    WEvent e;
    WGetTrackEvent(&e, 100);
    const uInt32 now = MilliSecs();
    std::vector<Menu> chain = Chain(root);
    if (Depth(chain, tracked) < 0) tracked = chain.back();
    switch (e.kind) {
      case weTrackEnded:
        done = true;
        cancelled = true;
        break;
      case weMouseMove:
      case weMouseIdle:
      case weMouseDown:
      case weMouseUp:
      case wePopupClick: {
        const Point screen = kx::Int32ToPoint(e.data[1]);
        if (byKeys) {
          if (e.kind == weMouseIdle || (e.kind == weMouseMove && screen.h == keysFrom.h && screen.v == keysFrom.v))
            break;
          byKeys = false;
        }
        bool inParent = false;
        Menu under = MenuAt(chain, screen, &inParent);
        lastMouse = e;
        lastOutside = under == nullptr;
        if (e.kind == wePopupClick) {
          if (!under) done = cancelled = true;
          break;
        }
        // A press in the scroll strip of a scrolling pull-down belongs to its scroll bar.
        if (e.kind == weMouseDown && under && !barScroll && (**under).pullDown && (**under).rows > 0 &&
            (**under).rows < (**under).count && MIsListMenu(under)) {
          Rect strip;
          MGetScrollStrip(under, &strip);
          Point local = screen;
          WGlobalToLocal((**under).window, &local);
          if (DPtInRect(local, &strip)) barScroll = under;
        }
        if (barScroll) {
          WEvent local = e;
          Point p = screen;
          WGlobalToLocal((**barScroll).window, &p);
          local.data[0] = kx::PointToInt32(p);
          if (!MScrollListMenu(barScroll, &local) || e.kind == weMouseUp) barScroll = nullptr;
          break;
        }
        if (mode == 3 && !under && DPtInRect(screen, anchor)) {
          // Back in the menu bar: the bar decides.
          chosenId = -1;
          done = true;
          break;
        }
        if ((mode == 1 || mode == 2) && under == root) {
          chosenId = -1;
          done = true;
          break;
        }
        if (e.kind == weMouseDown && !under) {
          // A press outside every menu counts as a release with nothing to choose.
          (**tracked).currentChoosable = 0;
          done = true;
          break;
        }
        bool evaluate = true;
        if (corridor.on) {
          if (under == corridor.sub || Depth(chain, corridor.sub) < 0) {
            corridor.on = false;
          } else {
            if (now - corridor.checked >= 100) {
              if (Dist2(screen, corridor.last) < 25) corridor.on = false;
              corridor.last = screen;
              corridor.checked = now;
            }
            if (corridor.on && DPtInRect(screen, &corridor.area)) evaluate = false;
            else corridor.on = false;
          }
        }
        if (evaluate) {
          Menu target = tracked;
          if (under && Depth(chain, under) >= Depth(chain, tracked)) {
            target = under;
            if (switchTo) {
              switchTo = nullptr;
            }
          } else if (under) {
            if (switchTo != under) {
              switchTo = under;
              switchStart = now;
            }
            if (now - switchStart >= 401) {
              target = under;
              switchTo = nullptr;
            } else {
              target = nullptr;
            }
          }
          if (target) {
            tracked = target;
            sendPoint(tracked, screen, inParent);
          }
        }
        if (barFlag && e.kind == weMouseDown && (**tracked).current > 0) {
          pressItem = (**tracked).current;
          pressMenu = tracked;
          pressTime = now;
          Point pts[2];
          MGetItemRect(tracked, pressItem, pts);
          Point tl = pts[0], br = pts[1];
          WLocalToGlobal((**tracked).window, &tl);
          WLocalToGlobal((**tracked).window, &br);
          pressRect = Rect{tl.v, tl.h, br.v, br.h};
        }
        if (pressItem && !DPtInRect(screen, &pressRect) && now - pressTime >= 251) {
          finish((**pressMenu).menuId, pressItem);
          break;
        }
        if (e.kind == weMouseUp) {
          chain = Chain(root);
          Menu t = tracked;
          const int32 hl = (**t).current;
          MenuItemInfo info{};
          if (hl > 0) MGetItemInfo(t, hl, &info);
          const MenuNeighbours &hooks = MenuNeighbourHooks();
          if (hl > 0 && info.submenu && MCountItems(info.submenu) > 0) {
            if (!(sys.stickyMenus && under == t)) {
              done = true;
              break;
            }
            // Sticky: the submenu opens (as Right would open it) and the keys
            // go on in it, from its highlighted item or else its first.
            WEvent open{};
            open.kind = kMsgKeyNav;
            open.window = (**t).window;
            open.data[1] = hl;
            open.data[5] = vkRight;
            MSendMessage(t, &open);
            if (open.data[1] != kNavOpenedSub || !(**t).submenu) {
              done = true;
              break;
            }
            tracked = (**t).submenu;
            corridor.on = false;
            switchTo = nullptr;
            if ((**tracked).current < 1) {
              WEvent first{};
              first.kind = kMsgKeyNav;
              first.window = (**tracked).window;
              first.data[0] = (**tracked).menuId;
              first.data[1] = 0;
              first.data[5] = vkDown;
              MSendMessage(tracked, &first);
            }
            byKeys = true;
            keysFrom = screen;
          } else if (hl > 0 && ((**t).currentChoosable || (hooks.chooseEveryItem && hooks.chooseEveryItem()))) {
            finish((**t).menuId, hl);
          } else if (!(sys.stickyMenus && under)) {
            done = true;
          }
        }
        break;
      }
      case weKey: {
        Menu t = tracked;
        WEvent key = e;
        key.window = (**t).window;
        MSendMessage(t, &key);
        const int32 keyCode = e.data[4] & 0xFFFF;
        if (keyCode == vkPopupMenuBar) {
          done = cancelled = true;
          break;
        }
        WEvent nav{};
        nav.kind = kMsgKeyNav;
        nav.window = (**t).window;
        nav.data[1] = (**t).current;
        nav.data[3] = e.data[2];
        nav.data[4] = e.data[3];
        nav.data[5] = keyCode;
        MSendMessage(t, &nav);
        if (nav.data[0]) {
          finish(nav.data[0], nav.data[1]);
          break;
        }
        const int32 answer = nav.data[1];
        if (answer == kNavOpenedSub && (**t).submenu) {
          tracked = (**t).submenu;
          WEvent first{};
          first.kind = kMsgKeyNav;
          first.window = (**tracked).window;
          first.data[0] = (**tracked).menuId;
          first.data[1] = 0;
          first.data[5] = vkDown;
          MSendMessage(tracked, &first);
        } else if (answer == kNavCloseAll) {
          code = mode == 0 ? -1 : kNavCloseAll;
          done = true;
        } else if (answer == kNavCloseLevel) {
          Menu parent = ParentOf(chain, t);
          if (!parent || ((mode == 1 || mode == 2) && parent == root)) {
            if (mode != 0) code = kNavCloseLevel;
            done = true;
          } else {
            MCloseMenuWindows(t, parent);
            tracked = parent;
          }
        } else if (answer == kNavToRoot) {
          if (t == root || mode != 0) {
            if (mode != 0) code = kNavToRoot;
            done = true;
          } else {
            MCloseMenuWindows((**root).submenu, root);
            tracked = root;
          }
        }
        break;
      }
      case weWheel: {
        WEvent w = e;
        w.window = (**tracked).window;
        MSendMessage(tracked, &w);
        break;
      }
      default:
        break;
    }
  }
  WEndTrack();
  WRestore(saved);
  if (mode == 3) {
    if ((**root).submenu) MCloseMenuWindows((**root).submenu, root);
    WEvent end{};
    end.kind = kMsgBarTrackEnd;
    MSendMessage(root, &end);
    (**root).current = 0;
  } else if (mode == 1 || mode == 2) {
    if ((**root).submenu) MCloseMenuWindows((**root).submenu, root);
  } else {
    MCloseMenuWindows(root, nullptr);
  }
  gTrack.latest = nullptr;
  // Click-through: the final press or release outside the menus goes on to
  // the document window under the pointer (not across a modal window), a
  // release becoming a press unless the menu was cancelled.
  if (lastOutside && lastMouse.kind && sys.clickThrough && WIsAtRootLevel()) {
    Point local = kx::Int32ToPoint(lastMouse.data[1]);
    Wind w = WFindWindowAt(nullptr, &local);
    constexpr int32 kDocument = kWDocFrame | kWCloseable | kWMinimisable;
    Wind modal = nullptr;
    const bool blocked = WModalActive(&modal) && modal && modal != w;
    if (w && (WGetStyle(w) & kDocument) == kDocument && !blocked) {
      WEvent post = lastMouse;
      post.window = w;
      post.data[0] = kx::PointToInt32(local);
      if (post.kind == weMouseUp && !cancelled) post.kind = weMouseDown;
      if (post.kind == weMouseDown || post.kind == weMouseUp || post.kind == wePopupClick) {
        WSelect(w, true);
        WBringToFront(w);
        WPostEvent(&post, 0, 0);
      }
    }
  }
  if (auto deferred = MenuNeighbourHooks().deferredPaletteAction) deferred();
  // The keyboard goes back to the active document window.
  if (mode != 3)
    if (Wind doc = WActiveDocWind()) WSetFocus(doc);
  if (menuId) *menuId = chosenId;
  if (item) *item = chosenId > 0 ? chosenItem : 0;
  return code;
}
