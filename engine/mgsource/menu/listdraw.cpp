// A shown list menu: drawing its rows, the item under a point, the
// highlight, key navigation, track points, scrolling, and placing the menu
// on the screen.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "drawport.h"
#include "listdraw.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgrect.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "points.h"
#include "sbar.h"
#include "windrec.h"
#include "winput.h"
#include "wport.h"
#include "wservices.h"

namespace {

// The time the highlighted row became highlighted and the time of the last
// automatic scroll step (one menu is tracked at a time).
struct ListTrack {
  // MListHighlight stamps this when the highlighted item changes. A pointer resting in one item
  // leaves it alone, so TrackPoint can measure how long the item has been lit before it opens a
  // submenu.
  uInt32 hiliteTime = 0;
  // TrackPoint lets an automatic step through when more than 50 ms have passed since this time.
  // MouseDown sets it too, so a click on a scroll area is not followed at once by a tracking step.
  uInt32 lastScroll = 0;
};
ListTrack gTrack;

// The height of one row: the item height plus 2. RowHeight in listmenu.cpp computes the same value
// for the menu's Rect and for item rectangles, so the two must change together.
int32 H(Menu m) { return (**m).itemHeight + 2; }

// An entry of 0 in the menu's own colours means the system colour. The indexes are 0 text, 1
// background, 2 highlight and 3 highlighted text.
DColor Colour(Menu m, int i, DColor system) { return (**m).colors[i] ? (**m).colors[i] : system; }
DColor TextColour(Menu m) { return Colour(m, 0, MSys().menuText); }
DColor BackColour(Menu m) { return Colour(m, 1, MSys().menuFace); }
DColor HiliteColour(Menu m) { return Colour(m, 2, MSys().highlight); }
DColor HiliteTextColour(Menu m) { return Colour(m, 3, MSys().highlightText); }

// Pull-down menus that are cut short scroll with a bar; pop-ups use arrow rows instead. CalcSize
// makes the same test when it widens the menu for the bar.
bool HasScrollBar(Menu m) { return (**m).pullDown && (**m).rows > 0 && (**m).rows < (**m).count; }
bool IsPopUp(Menu m) { return !(**m).pullDown; }
// A row count of 0 or less means the menu is not limited, and then the items are shown from item 1
// on.
int32 Rows(Menu m) { return (**m).rows > 0 ? (**m).rows : (**m).count; }
// The item number in row 0. MPlaceMenu can make it 0 or negative for a pop-up, so code that turns
// rows into items has to check the lower bound as well.
int32 First(Menu m) { return (**m).rows > 0 ? (**m).firstVisible : 1; }
// Compares the last visible item with the count: First 3 and Rows 5 show items 3 to 7, so with 9
// items more follow.
bool MoreBelow(Menu m) { return First(m) + Rows(m) - 1 < (**m).count; }

void Paint(const Rect &r, DColor c) {
  DSelectNormPen(c, c);
  DPaintRect(&r);
}

void Line(int32 h1, int32 v1, int32 h2, int32 v2, DColor c) {
  DSelectNormPen(c, c);
  DMoveTo(h1, v1);
  DLineTo(h2, v2);
}

// Rows count from 0 and lie inside a 2 pixel frame, less the scroll bar's width on the right. With
// a menu top of 0 and rows 16 high, row 2 spans 34 to 50.
Rect RowRect(Menu m, int32 row) {
  const Rect r = (**m).rect;
  const int32 right = r.right - 2 - (HasScrollBar(m) ? MSys().vBarWidth : 0);
  const int32 top = r.top + 2 + row * H(m);
  return Rect{static_cast<int16>(top), static_cast<int16>(r.left + 2), static_cast<int16>(top + H(m)),
              static_cast<int16>(right)};
}

void Triangle(const Point *p, DColor c) {
  const Point closed[4] = {p[0], p[1], p[2], p[0]};
  DSelectNormPen(c, c);
  DPaintPoly(closed, 3, 0);
}

void DrawText(const Rect &r, int32 mode, const uInt8 *text, int32 len, FontID font, DColor ink, bool etched) {
  // Etched text is drawn twice: a light copy one pixel down and right, then the shadow colour over
  // it. The caller's ink is not used in that case.
  if (etched) {
    Rect shifted = r;
    DOffsetRect(&shifted, 1, 1);
    TBox(&shifted, mode, text, len, font, MSys().btnHighlight, kDColorTransparent, kDColorBlack, kDColorTransparent);
    ink = MSys().btnShadow;
  }
  TBox(&r, mode, text, len, font, ink, kDColorTransparent, kDColorBlack, kDColorTransparent);
}

// One visible row; `hilite` asks for the highlight colours.
void DrawRow(Menu m, int32 row, bool hilite) {
  const Rect rr = RowRect(m, row);
  // Maps the row to an item number, which can fall outside 1 to count; such a row is painted as
  // plain background.
  const int32 i = First(m) + row;
  const bool chooseable = i >= 1 && i <= (**m).count && MListChoosable(m, i);
  const bool lit = hilite && chooseable;
  const bool bw = DIsBW() != 0;
  const DColor back = bw ? (lit ? kDColorBlack : kDColorWhite) : (lit ? HiliteColour(m) : BackColour(m));
  const DColor ink = bw ? (lit ? kDColorWhite : kDColorBlack) : (lit ? HiliteTextColour(m) : TextColour(m));
  // The background is painted first, so a single row can be redrawn in place without clearing the
  // menu.
  Paint(rr, back);
  // Scroll arrows of a scrolled pop-up menu.
  if (IsPopUp(m) && (**m).rows > 0 && (**m).rows < (**m).count) {
    // The arrow takes the place of the item in the first or last row. MListItemAt reports these
    // rows as scroll areas, and MScrollToItem does not count an item behind an arrow as visible.
    const bool up = row == 0 && First(m) >= 2;
    const bool down = row == Rows(m) - 1 && MoreBelow(m);
    if (up || down) {
      // Both arrows lie between 4 and 10 pixels below the row's top: the up arrow has its base at
      // 10 and its tip at 4, the down arrow the reverse.
      const int16 base = static_cast<int16>(rr.top + (up ? 10 : 4));
      const int16 apex = static_cast<int16>(up ? base - 6 : base + 6);
      const Point tri[3] = {{base, static_cast<int16>(rr.left + 13)},
                            {base, static_cast<int16>(rr.left + 25)},
                            {apex, static_cast<int16>(rr.left + 19)}};
      Triangle(tri, TextColour(m));
      return;
    }
  }
  if (i < 1 || i > (**m).count) return;
  const LItem *it = MListItem(m, i);
  const FontID font = (**m).font;
  // MListChoosable also fails while the menu's shortcuts are off, so the whole menu dims then.
  // With disabledItemsChosen set, the highlighted row is still drawn undimmed.
  const bool dim = !MListChoosable(m, i) && !(hilite && (**m).disabledItemsChosen);
  const bool etched = dim && !bw;
  if (MListItemIsSeparator(it)) {
    // A shadow line with a light line under it makes a groove in the middle of the row. For a row
    // from 34 to 50 the lines are at 41 and 42.
    const int32 v = (rr.top + rr.bottom) / 2 - 1;
    Line(rr.left + 1, v, rr.right - 1, v, bw ? kDColorBlack : MSys().btnShadow);
    Line(rr.left + 1, v + 1, rr.right - 1, v + 1, bw ? kDColorWhite : MSys().btnHighlight);
    return;
  }
  const Rect check = MSys().checkRect;
  const int32 checkWidth = RectWidth(&check);
  if (it->checked) {
    // The item's own mark image wins over the system check mark; when both are 0, an asterisk is
    // drawn as text in the check column.
    const ImageID mark = it->markImage ? it->markImage : MSys().checkMark;
    Rect mr = check;
    // Centres the mark in the row's height: a 12 pixel mark in a 16 pixel row moves down by 2.
    DOffsetRect(&mr, rr.left, rr.top + (H(m) - RectHeight(&check)) / 2);
    if (mark) {
      IDraw(mark, nullptr, &mr, ink, back, kDColorBlack, kDColorWhite);
    } else {
      DrawText(Rect{rr.top, rr.left, rr.bottom, static_cast<int16>(rr.left + checkWidth)}, 0,
               reinterpret_cast<const uInt8 *>("*"), 1, font, ink, etched);
    }
  }
  // The column width was stored by CalcSize, so the size has to be calculated after a change of
  // shortcut or submenu and before drawing. The text rectangle ends where the column starts.
  const int32 column = it->shortcutWidth;
  const Rect textRect{rr.top, static_cast<int16>(rr.left + checkWidth), rr.bottom,
                      static_cast<int16>(rr.right - column)};
  const uInt8 *text = MListItemText(it);
  DrawText(textRect, 0, text + 1, text[0], font, ink, etched);
  // The item lies inside the menu's relocatable handle, so it is looked up again after the text
  // call in case the block has moved.
  it = MListItem(m, i);
  if (it->mnemonic) {
    int16 ascent = 0, descent = 0, leading = 0;
    TGetFontMetrics(font, &ascent, &descent, &leading);
    // The underline goes one pixel below the baseline. Its start and length were measured by
    // SetMnemonic when the text was set, so they belong to the font the menu had then.
    const int32 v = rr.top + ascent + 1;
    const int32 h = textRect.left + 1 + it->mnemonicOffset;
    Line(h, v, h + it->underline + 1, v, etched ? MSys().btnShadow : ink);
    if (etched) Line(h + 1, v + 1, h + it->underline + 2, v + 1, MSys().btnHighlight);
  }
  // A submenu arrow takes precedence over a shortcut text, the same order in which ShortcutColumn
  // measures them.
  if (it->submenu) {
    const int16 tip = static_cast<int16>(rr.right - 13);
    const int16 mid = static_cast<int16>((rr.top + rr.bottom) / 2);
    const Point tri[3] = {{static_cast<int16>(mid - 4), static_cast<int16>(tip - 4)},
                          {static_cast<int16>(mid + 4), static_cast<int16>(tip - 4)},
                          {mid, tip}};
    Triangle(tri, etched ? MSys().btnShadow : ink);
  } else if (it->vkCode) {
    uInt8 sc[256];
    MShortcutText(it->character, it->vkCode, it->modifiers, sc);
    // The 10 pixels that ShortcutColumn adds become a margin of 5 on either side of the shortcut
    // text.
    const Rect scRect{rr.top, static_cast<int16>(rr.right - column + 5), rr.bottom, static_cast<int16>(rr.right - 5)};
    DrawText(scRect, 0, sc + 1, sc[0], font, ink, etched);
  }
  // On a black and white screen there is no etched text, so a dimmed row is greyed after it has
  // been drawn in full.
  if (dim && bw) DGrayOutRect(&rr, kDColorWhite);
}

Rect ScrollBarRect(Menu m) {
  // MScrollListMenu builds the same rectangle for its hit test. If one changes without the other,
  // clicks no longer match the bar that is drawn.
  const Rect r = (**m).rect;
  return Rect{static_cast<int16>(r.top + 2), static_cast<int16>(r.right - 2 - MSys().vBarWidth),
              static_cast<int16>(r.bottom - 2), static_cast<int16>(r.right - 2)};
}

// Draws when the menu is shown, inside a setup of its window.
template <typename F>
void InWindow(Menu m, F draw) {
  Wind w = (**m).window;
  // A menu without a window is left undrawn. Callers change the record before they come here, so
  // the new state is kept and shows at the next drawing.
  if (!w) return;
  Wind saved = nullptr;
  WSetup(w, &saved);
  draw();
  WRestore(saved);
}

void OpenSubmenuOf(Menu m, int32 item) {
  LItem *it = MListItem(m, item);
  Menu sub = it->submenu;
  // Nothing happens when this submenu is already open, so repeated tracking calls do not reopen
  // it. The item number must be valid, because the pointer from MListItem is used unchecked.
  if (!sub || (**m).submenu == sub) return;
  Point pts[2];
  MGetItemRect(m, item, pts);
  Rect r{pts[0].v, pts[0].h, pts[1].v, pts[1].h};
  Point tl{r.top, r.left}, br{r.bottom, r.right};
  // The item's corners are local to the menu's window and are turned into screen coordinates for
  // placing the submenu. Without a window they are passed on as they are.
  if ((**m).window) {
    WLocalToGlobal((**m).window, &tl);
    WLocalToGlobal((**m).window, &br);
  }
  // submenuItem is recorded before the submenu opens; MListHighlight compares it with the new item
  // to decide whether the submenu has to close.
  r = Rect{tl.v, tl.h, br.v, br.h};
  (**m).submenuItem = static_cast<int16>(item);
  MOpenSubmenu(m, &r, sub, false);
}

// Scroll one step from a scroll area (-6 down, -7 up).
void ScrollStep(Menu m, int32 area, Point pt) {
  const Rect r = (**m).rect;
  int32 rows = 1;
  // The farther the pointer is outside the menu, the more rows one step moves. With 16 pixel rows,
  // 30 pixels above the top gives 60 / 16 + 1 = 4 rows; inside the menu it stays 1.
  if (pt.v < r.top) rows = (r.top - pt.v) * 2 / H(m) + 1;
  if (pt.v >= r.bottom) rows = (pt.v - r.bottom) * 2 / H(m) + 1;
  const int32 first = First(m);
  // The target is an item beyond the visible range, and MScrollToItem moves the list just far
  // enough to show it. The clamp needs at least one item, which holds because scroll areas are
  // reported for menus with hidden items.
  int32 target = area == kAreaScrollDown ? first + Rows(m) - 1 + rows : first - rows;
  target = std::clamp(target, 1, (**m).count);
  MScrollToItem(m, target);
}

}  // namespace

bool MListChoosable(Menu m, int32 item) {
  if (item < 1 || item > (**m).count) return false;
  const LItem *it = MListItem(m, item);
  if (MListItemIsSeparator(it)) return false;
  // Turning shortcuts off makes every item of the menu unchoosable, even the enabled ones.
  if (!(**m).shortcutSearch) return false;
  return it->enabled || (**m).disabledItemsChosen;
}

void MDrawListItems(Menu m, int32 a, int32 b, int32 changedOnly, int32 withFrame) {
  (void)changedOnly;
  const Rect r = (**m).rect;
  // Two zeros ask for the whole menu. Otherwise `a` is drawn without highlight and `b` with it
  // when it is the current item, which is how MListHighlight moves the highlight.
  if (a == 0 && b == 0) {
    Paint(r, DIsBW() ? kDColorWhite : BackColour(m));
    if (withFrame || !HasScrollBar(m)) DDrawBevel(&r, 64);
    for (int32 row = 0; row < Rows(m); ++row) DrawRow(m, row, First(m) + row == (**m).current);
  } else {
    for (int32 i : {a, b}) {
      const int32 row = i - First(m);
      // Items scrolled out of view are skipped. The test on `i` is separate because 0 means no
      // item, yet it can map to a visible blank row when First is 0 or less.
      if (i >= 1 && row >= 0 && row < Rows(m)) DrawRow(m, row, i == b && i == (**m).current);
    }
  }
  if (withFrame && HasScrollBar(m)) {
    const Rect bar = ScrollBarRect(m);
    // The bar counts from zero, so item 1 in the first row is position 0, with the visible rows as
    // the page and the item count as the total.
    DrawSBar(&bar, First(m) - 1, Rows(m), (**m).count, nullptr, nullptr, 1);
  }
}

int32 MListItemAt(Menu m, Point pt) {
  const Rect r = (**m).rect;
  if (DPtInRect(pt, &r)) {
    // The 2 pixel frame is taken off first: with a top of 0 and 16 pixel rows, v 35 gives 33 / 16
    // = row 2. The upper frame counts as row 0, the lower one falls past the last row and gives 0.
    const int32 row = std::max(0, (pt.v - r.top - 2) / H(m));
    if (row >= Rows(m)) return 0;
    if (IsPopUp(m) && (**m).rows > 0 && (**m).rows < (**m).count) {
      if (row == Rows(m) - 1 && MoreBelow(m)) return kAreaScrollDown;
      if (row == 0 && First(m) >= 2) return kAreaScrollUp;
    }
    const int32 i = First(m) + row;
    return i >= 1 && i <= (**m).count ? i : 0;
  }
  // A pull-down with a bar has no arrow rows. It scrolls while the pointer is above or below the
  // menu and items remain in that direction.
  if (HasScrollBar(m)) {
    if (pt.v < r.top && First(m) > 1) return kAreaScrollUp;
    if (pt.v >= r.bottom && MoreBelow(m)) return kAreaScrollDown;
  }
  return 0;
}

void MScrollToItem(Menu m, int32 k) {
  if ((**m).rows <= 0 || k < 1 || k > (**m).count) return;
  const int32 first = First(m), rows = Rows(m);
  // A pop-up's arrow rows do not count as showing an item.
  const int32 top = first + (IsPopUp(m) && first >= 2 ? 1 : 0);
  const int32 bottom = first + rows - 1 - (IsPopUp(m) && MoreBelow(m) ? 1 : 0);
  // A pop-up leaves one extra row so that the arrow does not cover the item. With first 5, 8 rows
  // and 20 items, item 13 lies past bottom 11, so the new first is 13 - 8 + 1 + 1 = 7 and item 13
  // lands in the row before the last.
  int32 newFirst = first;
  if (k < top) newFirst = k - (IsPopUp(m) && k >= 2 ? 1 : 0);
  else if (k > bottom) newFirst = k - rows + 1 + (IsPopUp(m) && k < (**m).count ? 1 : 0);
  // Keeps the page full: with 20 items and 8 rows the first item can be at most 13.
  newFirst = std::clamp(newFirst, 1, std::max(1, (**m).count - rows + 1));
  if (newFirst == first) return;
  (**m).firstVisible = newFirst;
  InWindow(m, [&] {
    // Positive when the list goes back towards its start, which moves the pixels down. If the move
    // is as large as the page, no old row remains to be reused, and a menu with a bar is redrawn
    // in full.
    const int32 moved = first - newFirst;
    const Rect r = (**m).rect;
    if (std::abs(moved) < rows && !HasScrollBar(m)) {
      // Move the rows' pixels and draw only the rows uncovered and the arrow rows.
      Rect area = RowRect(m, 0);
      area.bottom = static_cast<int16>(r.top + 2 + rows * H(m));
      DScrollRect(&area, 0, moved * H(m), false, BackColour(m), kDColorWhite);
      for (int32 row = 0; row < rows; ++row) {
        // With 8 rows, a move of 2 uncovers rows 0 and 1, and a move of -2 uncovers rows 6 and 7.
        const bool uncovered = moved > 0 ? row < moved : row >= rows + moved;
        if (uncovered || row == 0 || row == rows - 1 || row == 1 || row == rows - 2)
          DrawRow(m, row, First(m) + row == (**m).current);
      }
    } else {
      for (int32 row = 0; row < rows; ++row) DrawRow(m, row, First(m) + row == (**m).current);
      if (HasScrollBar(m)) {
        const Rect bar = ScrollBarRect(m);
        DrawSBar(&bar, First(m) - 1, Rows(m), (**m).count, nullptr, nullptr, 1);
      }
    }
  });
}

void MListHighlight(Menu m, int32 item) {
  const int32 old = (**m).current;
  // Returning here keeps hiliteTime as it was, which the submenu delay in TrackPoint depends on.
  // It also means `old` and `item` are not both 0 below, which MDrawListItems would take as a full
  // redraw.
  if (item == old) return;
  (**m).current = item;
  (**m).currentChoosable = MListChoosable(m, item);
  gTrack.hiliteTime = MilliSecs();
  // The submenu of another item closes.
  if ((**m).submenu && (**m).submenuItem != item) MCloseMenuWindows((**m).submenu, m);
  // Scrolling comes before the two rows are drawn, because their positions depend on firstVisible.
  // The current item is already set, so rows redrawn by the scroll get the right colours.
  if (item > 0) MScrollToItem(m, item);
  InWindow(m, [&] { MDrawListItems(m, old, item, 1, 0); });
  if (item > 0) {
    WEvent e{};
    e.kind = kMsgItemHighlighted;
    e.window = MOwnerWindow(m);
    e.data[0] = (**m).menuId;
    e.data[1] = item;
    // The owner hears about a newly highlighted item; removing the highlight sends nothing.
    if (e.window) WSendEvent(&e);
  }
}

namespace {

int32 KeyNav(WEvent *e, Menu m) {
  // The key code comes in data[5], the character in data[4] and the current item in data[1]. The
  // answer goes back in data[1] as an item or a kNav code, and data[0] receives the menu id when
  // an item is chosen.
  const int32 code = e->data[5] & 0xFFFF, ch = e->data[4];
  const int32 count = (**m).count;
  int32 cur = e->data[1];
  auto movable = [&](int32 i) {
    const LItem *it = MListItem(m, i);
    return !MListItemIsSeparator(it) && (it->enabled || (**m).disabledItemsChosen);
  };
  // Walks with wrap-around for at most one turn. Starting at 0 going down reaches item 1 first,
  // and starting at count + 1 going up reaches the last item.
  auto step = [&](int32 from, int32 dir) {
    int32 i = from;
    for (int32 n = 0; n < count; ++n) {
      i += dir;
      if (i > count) i = 1;
      if (i < 1) i = count;
      if (movable(i)) return i;
    }
    return from;  // one full turn found nothing
  };
  // Takes the target if the highlight may rest there, otherwise searches on in `dir`. The page
  // keys search back towards the old item, so a separator at the target shortens the jump.
  auto towards = [&](int32 target, int32 dir) {
    target = std::clamp(target, 1, count);
    if (movable(target)) return target;
    return step(target, dir);
  };
  // Clamping to 1..count is undefined for a count of 0, so an empty menu leaves the event
  // unchanged.
  if (count == 0) return 0;
  int32 next = cur;
  switch (code) {
    case vkUp: next = step(cur < 1 ? count + 1 : cur, -1); break;
    case vkDown: next = step(cur < 1 ? 0 : cur, 1); break;
    case vkHome: next = towards(1, 1); break;
    case vkEnd: next = towards(count, -1); break;
    // A page is one row less than the visible rows, which keeps one row of context: with 8 rows,
    // item 10 goes to item 3.
    case vkPageUp: next = towards(cur - std::max(1, Rows(m) - 1), 1); break;
    case vkPageDown: next = towards(cur + std::max(1, Rows(m) - 1), -1); break;
    case vkLeft: e->data[1] = kNavCloseLevel; return 0;
    case vkEnter:
    case vkRight: {
      if (cur < 1 || cur > count) return 0;
      const LItem *it = MListItem(m, cur);
      if (it->enabled && it->submenu && MCountItems(it->submenu) > 0 && !(**m).browse) {
        OpenSubmenuOf(m, cur);
        e->data[1] = kNavOpenedSub;
        return 0;
      }
      if (code == vkRight && (**m).barPullDown) {
        e->data[1] = kNavToRoot;  // the next title of the bar
        return 0;
      }
      if ((it->enabled || (**m).disabledItemsChosen) && !(**m).browse && !MListItemIsSeparator(it)) {
        e->data[0] = (**m).menuId;
        e->data[1] = cur;
      }
      return 0;
    }
    case vkAscii:
      if (ch == 27) {
        e->data[1] = kNavCloseAll;
        return 0;
      } else {
        WEvent f{};
        f.kind = kMsgFindMnemonic;
        // SetMnemonic stores upper case letters, so the typed character is converted before the
        // comparison.
        f.data[4] = ToUpper(ch & 0xFF);
        // The search also succeeds for a disabled item but then returns item 0, so both values are
        // tested and such a key ends in the beep.
        if (ListMenuProc(&f, m) && f.data[1]) {
          MListHighlight(m, f.data[1]);
          e->data[0] = f.data[0];
          e->data[1] = f.data[1];
          return 0;
        }
        WBeep();
        return 0;
      }
    default: return 0;
  }
  if (next != cur) MListHighlight(m, next);
  e->data[1] = next;
  return 0;
}

int32 TrackPoint(WEvent *e, Menu m) {
  const Point pt = kx::Int32ToPoint(e->data[0]);
  const int32 under = MListItemAt(m, pt);
  const uInt32 now = MilliSecs();
  if (under == kAreaScrollDown || under == kAreaScrollUp) {
    // The unsigned difference stays right when the millisecond counter wraps. The scroll area is
    // reported even when it is too early for a step, and the highlight is not touched.
    if (now - gTrack.lastScroll > 50) {
      gTrack.lastScroll = now;
      ScrollStep(m, under, pt);
    }
    e->data[2] = under;
    return 0;
  }
  // With the pointer in the parent's item, the highlight stays.
  const int32 item = e->data[3] ? (**m).current : under;
  MListHighlight(m, item);
  e->data[2] = item;
  e->data[4] = 0;
  e->data[5] = 0;
  if (item < 1) return 0;
  const LItem *it = MListItem(m, item);
  const bool subChoosable = it->submenu && it->enabled && MCountItems(it->submenu) > 0;
  e->data[4] = it->submenu ? 1 : 0;
  e->data[5] = MListChoosable(m, item) && !(**m).browse;
  // While the highlight stays on an item, later calls open its submenu once 401 ms have passed
  // since it was lit. A submenu that is already open is left as it is.
  if (subChoosable && !(**m).browse && (**m).submenu != it->submenu && now - gTrack.hiliteTime >= 401) {
    OpenSubmenuOf(m, item);
    e->data[2] = kNavOpenedSub;
  }
  return 0;
}

int32 Wheel(WEvent *e, Menu m) {
  float notches = 0;
  // The wheel movement travels as the bits of a float in an integer field, so it is copied and not
  // converted.
  std::memcpy(&notches, &e->data[3], 4);
  // A positive movement scrolls towards the start: 2.0 gives -2 rows and -3.0 gives 3.
  const int32 rows = -static_cast<int32>(std::ceil(notches));
  if (rows == 0 || (**m).rows <= 0) return 0;
  if (HasScrollBar(m)) {
    const int32 first = std::clamp(First(m) + rows, 1, std::max(1, (**m).count - Rows(m) + 1));
    if (first == First(m)) return 0;
    (**m).firstVisible = first;
    InWindow(m, [&] { MDrawListItems(m, 0, 0, 0, 1); });
  } else {
    // Without a bar the wheel names an item beyond the edge and MScrollToItem brings it into view,
    // which takes the arrow rows into account.
    const int32 target = rows > 0 ? First(m) + Rows(m) - 1 + rows : First(m) + rows;
    MScrollToItem(m, std::clamp(target, 1, (**m).count));
  }
  return 0;
}

int32 MouseDown(WEvent *e, Menu m) {
  if ((**m).browse) return 0;
  const Point pt = kx::Int32ToPoint(e->data[0]);
  const int32 under = MListItemAt(m, pt);
  if (under == kAreaScrollDown || under == kAreaScrollUp) {
    gTrack.lastScroll = MilliSecs();
    ScrollStep(m, under, pt);
    return under;
  }
  if (under < 1) return 0;
  const LItem *it = MListItem(m, under);
  // Separators are inserted disabled, so this test normally turns them away too.
  if (!it->enabled) return 0;
  const MenuNeighbours &hooks = MenuNeighbourHooks();
  if (it->submenu && MCountItems(it->submenu) > 0) {
    DBPrintf("Launch\n");
    // Highlighting comes first because it closes a submenu left open by another item; the submenu
    // of this item is opened after that.
    MListHighlight(m, under);
    OpenSubmenuOf(m, under);
    int32 menuId = 0, item = 0;
    Rect anchor{};
    MTrackMenu(m, &anchor, 0, &menuId, &item, 1, 0, 0);
    // Zeros from the tracking mean that nothing was chosen. A choice made in a submenu is passed
    // on without a window, one made in this menu with its own.
    if (menuId > 0 && item > 0 && hooks.palItemAction) {
      const bool own = menuId == (**m).menuId;
      hooks.palItemAction(own ? (**m).window : nullptr, menuId, item, 0, 0, pt, 0, own);
    }
    return kNavOpenedSub;
  }
  if (hooks.palItemAction) hooks.palItemAction((**m).window, (**m).menuId, under, 0, 0, pt, 0, 1);
  return under;
}

}  // namespace

int32 ListMenuEvent(WEvent *e, Menu m) {
  switch (e->kind) {
    case weWindDraw: {
      InWindow(m, [&] { MDrawListItems(m, 0, 0, 0, 1); });
      return 0;
    }
    case weCloseRequest:
      // The record forgets the window before it is hidden and destroyed, so drawing through
      // InWindow finds none from here on. ListMenuProc leaves this field cleared for a close
      // request.
      if (Wind w = (**m).window) {
        (**m).window = nullptr;
        WHide(w);
        WDestroy(w);
      }
      return 0;
    case weMouseDown:
      return MouseDown(e, m);
    case kMsgTrackPoint:
      return TrackPoint(e, m);
    case kMsgKeyNav:
      return KeyNav(e, m);
    case weWheel:
      return Wheel(e, m);
  }
  return 0;
}

// --- Placement ------------------------------------------------------------------------------------

void MPlaceMenu(Menu m, const Rect *anchor, int32 flags, const Rect *work, int32 k, Rect *screen) {
  if (DEmptyRect(&(**m).rect)) MCalcMenuSize(m);
  const int32 h = H(m), count = (**m).count;
  const int32 width = RectWidth(&(**m).rect);
  // The whole menu's height: the Rect may hold the rows of the last placement.
  int32 height = count * h + 4;
  const bool pull = (**m).pullDown != 0;
  int32 rows = count, first = 1;
  int32 left = anchor->left;
  int32 top = pull ? anchor->bottom - 1 : anchor->top;
  // Kept inside the work area horizontally.
  if (left + width > work->right) left = work->right - width;
  // The left edge is checked last, so a menu wider than the work area starts at its left side.
  if (left < work->left) left = work->left;
  int32 w = width;
  if (pull) {
    // A pull-down goes below the anchor if it fits, then above, and otherwise into the larger of
    // the two spaces, cut to that height. It overlaps the anchor's edge by one pixel.
    const int32 below = work->bottom - (anchor->bottom - 1), above = anchor->top - 1 - work->top;
    if (height <= below) {
      top = anchor->bottom - 1;
    } else if (height <= above) {
      top = anchor->top - 1 - height;
    } else if (below >= above) {
      top = anchor->bottom - 1;
      height = below;
    } else {
      height = above;
      top = anchor->top - 1 - height;
    }
    rows = std::max(1, std::min(count, (height - 4) / h));
    if (rows < count) {
      first = k >= 1 ? k : 1;
      // Moves the first item back until the page is full: with 20 items, 6 rows and k 18, items 15
      // to 20 are shown.
      if (count - first + 1 < rows) first = std::max(1, count - rows + 1);
      // The scroll bar joins the menu's width.
      (**m).rows = rows;
      // The row count is stored before this call because CalcSize adds the bar's width when rows
      // is below the count. The left edge is then corrected for the wider menu.
      MCalcMenuSize(m);
      w = RectWidth(&(**m).rect);
      if (left + w > work->right) left = std::max<int32>(work->left, work->right - w);
    }
    if (work->right - work->left < w) {
      left = 0;
      w = work->right - 1;
    }
  } else if (k >= 1) {
    // A pop-up with an item k tries to put that item over the anchor. Near the top of the work
    // area it hangs below the anchor with k in its second row; near the bottom it sits above with
    // k in the row before the last.
    const int32 roomAbove = anchor->top - work->top, roomBelow = work->bottom - anchor->bottom;
    if (roomAbove < h + 4 && k > 1) {
      top = anchor->bottom;
      rows = std::max(1, std::min(count, (work->bottom - top - 4) / h));
      first = k - 1;
    } else if (roomBelow < h + 4 && k < count) {
      rows = std::max(1, std::min(count, (anchor->top - work->top - 4) / h));
      first = std::max(1, k - rows + 2);
      top = anchor->top - rows * h - 4;
    } else {
      const int32 workHeight = work->bottom - work->top;
      if (workHeight < height + 4) {
        rows = (workHeight - 4) / h - 1;
        height = rows * h + 4;
      }
      top = anchor->top - (k - 1) * h;
      if (top < work->top) {
        // Hides whole rows at the top so that item k stays in place. With a work top of 0, top -40
        // and 16 pixel rows, first becomes 55 / 16 + 1 = 4 and top becomes 8.
        first = (work->top - top + h - 1) / h + 1;
        top += (first - 1) * h;
      } else if (top + height > work->bottom) {
        const int32 d = top + height - work->bottom;
        // Moves the menu up by whole rows and lowers first by the same number, so item k stays
        // over the anchor. With d 20 and 16 pixel rows, first goes to -1 and top up by 32; rows
        // before item 1 are drawn blank.
        first = -(d / h);
        top -= (d / h + 1) * h;
      }
      if (rows < count && work->bottom - (top + rows * h + 4) > h) ++rows;
    }
  } else if (top + height > work->bottom) {
    // With one of the low two flag bits and an anchor larger than one pixel, the menu keeps its
    // top; otherwise it slides up until it fits or meets the work area's top.
    const bool keep = RectWidth(anchor) > 1 && RectHeight(anchor) > 1 && (flags & 3);
    if (!keep) top = std::max<int32>(work->top, work->bottom - height);
    const int32 room = work->bottom - top;
    if (room < height) {
      const int32 fit = (room - 4) / h;
      // More than 5 rows below are good enough. With 5 or fewer the space above the anchor is
      // measured, and the menu moves there if it holds more rows.
      rows = std::max(1, fit > 5 ? fit : (anchor->top - work->top - 4) / h);
      if (fit <= 5 && rows > fit) top = anchor->top - rows * h - 4;
    }
  }
  // An empty menu still gets one row, so the Rect has a height. The menu's own Rect starts at 0, 0
  // while `screen` holds the place on the screen.
  rows = std::max(1, std::min(rows, std::max(count, 1)));
  (**m).rows = rows;
  (**m).firstVisible = first;
  (**m).rect = Rect{0, 0, static_cast<int16>(rows * h + 4), static_cast<int16>(w)};
  *screen = Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(top + rows * h + 4),
                          static_cast<int16>(left + w)};
}
