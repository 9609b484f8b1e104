// The menu bar: a list menu whose items are the bar's menus, drawn as a row
// of titles; choosing from it with the mouse and the keyboard, and the
// shortcut keys of its menus.
#include <algorithm>
#include <cstring>

#include "listdraw.h"
#include "mgrect.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "points.h"
#include "winput.h"
#include "wport.h"
#include "wservices.h"

namespace {

// Titles past the fiftieth are neither drawn nor found by TitleAt, and the arrow keys wrap at this
// limit too.
constexpr int32 kMaxTitles = 50;
// Stands in for a null bar in MDrawMenuBar and MHandleMenuKey; MMenuSelect has no such fallback
// and returns 0.
Menu gCurrentBar = nullptr;

// A stored colour of 0 means "not set", so the system colour is used and 0 itself cannot be a
// menu's own colour.
DColor C(Menu m, int i, DColor system) { return (**m).colors[i] ? (**m).colors[i] : system; }

// The padding is the width of a "W", but at least 6: text of 30 with a "W" of 11 gives 41, with a
// "W" of 4 it gives 36. MDrawMenuBar places the mnemonic line by half of this padding, so the two
// must change together.
int32 CellWidth(Menu bar, int32 i) {
  const LItem *it = MListItem(bar, i);
  const uInt8 *t = MListItemText(it);
  const FontID font = (**bar).font;
  const int32 w = TTextWidth(t + 1, t[0], font);
  return w + std::max<int32>(TTextWidth(reinterpret_cast<const uInt8 *>("W"), 1, font), 6);
}

void Paint(const Rect &r, DColor c) {
  DSelectNormPen(c, c);
  DPaintRect(&r);
}

void Line(int32 h1, int32 v1, int32 h2, int32 v2, DColor c) {
  DSelectNormPen(c, c);
  DMoveTo(h1, v1);
  DLineTo(h2, v2);
}

}  // namespace

// Keeps the handle itself, not a copy, so pass nullptr before the bar is disposed of.
void MSetCurrentMenuBar(Menu bar) { gCurrentBar = bar; }

// Nothing is cached: the widths of the titles before i are added up at each call. With r->left 0
// and widths 41 and 50, title 3 starts at 91. An index outside 1..count gives a rectangle of no
// width, which holds no point.
Rect MBarTitleRect(Menu bar, const Rect *r, int32 i) {
  int32 left = r->left;
  for (int32 k = 1; k < i && k <= std::min((**bar).count, kMaxTitles); ++k) left += CellWidth(bar, k);
  const int32 w = i >= 1 && i <= (**bar).count ? CellWidth(bar, i) : 0;
  return Rect{r->top, static_cast<int16>(left), static_cast<int16>(r->bottom - 1), static_cast<int16>(left + w)};
}

void MDrawMenuBar(Menu bar, const Rect *r) {
  if (!bar) bar = gCurrentBar;
  if (!bar || !r) return;
  WClipSave save;
  WLimitClip(r, &save);
  Rect b = *r;
  // The last row is kept for the edge lines. For r from 0 to 20, b.bottom is 19: the highlight
  // line is drawn at 19 and the shadow line at 18, while the cells below end at 16 and so do not
  // paint over them.
  b.bottom = static_cast<int16>(b.bottom - 1);
  (**bar).rect = b;
  const MenuSystem &s = MSys();
  Paint(b, C(bar, 1, s.menuFace));
  Line(b.left, b.bottom, b.right, b.bottom, s.btnHighlight);
  Line(b.left, b.bottom - 1, b.right, b.bottom - 1, s.btnShadow);
  const FontID font = (**bar).font;
  const int32 n = std::min((**bar).count, kMaxTitles);
  for (int32 i = 1; i <= n; ++i) {
    Rect cell = MBarTitleRect(bar, &b, i);
    cell.bottom = static_cast<int16>(cell.bottom - 2);
    const LItem *it = MListItem(bar, i);
    const bool lit = (**bar).current == i;
    const bool dim = !it->enabled;
    if (lit) Paint(cell, C(bar, 2, s.highlight));
    const DColor ink = lit ? C(bar, 3, s.highlightText) : C(bar, 0, s.menuText);
    Rect text = cell;
    text.top = static_cast<int16>(cell.top + 4);
    const uInt8 *t = MListItemText(it);
    uInt8 title[256];
    // The title is copied because it lies inside the menu's relocatable record, which the drawing
    // calls might move. For the same reason the item is fetched again before its mnemonic is read.
    // 256 bytes hold the length byte and the longest title.
    std::memcpy(title, t, t[0] + 1);
    if (dim) {
      // A disabled title looks engraved: a light copy one pixel down and right, then the shadow
      // text over it. The light copy has to come first.
      Rect shifted = text;
      DOffsetRect(&shifted, 1, 1);
      TBox(&shifted, kTEJustCentre, title + 1, title[0], font, s.btnHighlight, kDColorTransparent, kDColorBlack,
           kDColorTransparent);
    }
    TBox(&text, kTEJustCentre, title + 1, title[0], font, dim ? s.btnShadow : ink, kDColorTransparent,
         kDColorBlack, kDColorTransparent);
    it = MListItem(bar, i);
    if (it->mnemonic) {
      int16 ascent = 0, descent = 0, leading = 0;
      TGetFontMetrics(font, &ascent, &descent, &leading);
      // Half the padding of CellWidth, with the same floor (half of 6 is 3), is where the centred
      // text begins; mnemonicOffset counts from there.
      const int32 half = std::max<int32>(TTextWidth(reinterpret_cast<const uInt8 *>("W"), 1, font) / 2, 3);
      const int32 h = cell.left + half + it->mnemonicOffset;
      const int32 v = text.top + ascent + 1;
      Line(h, v, h + it->underline + 1, v, dim ? s.btnShadow : ink);
    }
  }
  WRestoreClip(&save);
}

namespace {

// The title under a screen point of the bar (window of the current port), or 0.
int32 TitleAt(Menu bar, const Rect *r, Point local) {
  const int32 n = std::min((**bar).count, kMaxTitles);
  for (int32 i = 1; i <= n; ++i) {
    // The cells depend on r->left, so r must have the same left edge as the rectangle the bar was
    // drawn with.
    const Rect cell = MBarTitleRect(bar, r, i);
    if (DPtInRect(local, &cell)) return i;
  }
  return 0;
}

// Stores the lit title first, as MDrawMenuBar reads it from the record. Titles count from 1, so 0
// lights none.
void Highlight(Menu bar, const Rect *r, int32 i) {
  (**bar).current = i;
  MDrawMenuBar(bar, r);
}

// The answers of TrackTitleButton besides another title's index.
constexpr int32 kButtonLeft = 0, kButtonReleasedInside = -1;

// A title whose menu is empty is a plain button: lit while the pointer is
// over its cell, until the button is released (inside: chosen) or Escape is
// typed; the pointer over another title hands tracking to that title.
int32 TrackTitleButton(Menu bar, const Rect *r, Wind w, int32 title) {
  const Rect cell = MBarTitleRect(bar, r, title);
  // The caller has already highlighted this title, so tracking starts in the lit state.
  bool lit = true;
  int32 answer = kButtonLeft;
  WStartTrack();
  for (;;) {
    WEvent e;
    WGetTrackEvent(&e, 100);
    // Both ways out leave the answer at kButtonLeft, so nothing is chosen.
    if (e.kind == weTrackEnded || e.kind == weKey) break;
    if (e.kind != weMouseMove && e.kind != weMouseIdle && e.kind != weMouseUp && e.kind != weMouseDown) continue;
    // The event carries a screen point, while r and the cells are in the window's coordinates.
    Point p = kx::Int32ToPoint(e.data[1]);
    if (w) WGlobalToLocal(w, &p);
    const bool inside = DPtInRect(p, &cell);
    // Tested before the search for another title, so releasing over a neighbour ends tracking
    // instead of moving to it.
    if (e.kind == weMouseUp) {
      answer = inside ? kButtonReleasedInside : kButtonLeft;
      break;
    }
    const int32 other = TitleAt(bar, r, p);
    if (other > 0 && other != title) {
      answer = other;
      break;
    }
    // The bar is redrawn when the pointer crosses the cell's edge, not at each event.
    if (inside != lit) {
      lit = inside;
      Highlight(bar, r, lit ? title : 0);
    }
  }
  WEndTrack();
  return answer;
}

}  // namespace

// Each turn of the loop handles one title and either moves to another or ends. A choice from a
// submenu reports that menu's id and item; a plain button reports the bar's own id and the title's
// index. The outputs are cleared first, so they are 0 whenever the result is 0.
int32 MMenuSelect(Menu bar, const Rect *r, Point pt, int32 *menuId, int32 *item, int32 *command) {
  if (menuId) *menuId = 0;
  if (item) *item = 0;
  if (command) *command = 0;
  if (!bar || !r) return 0;
  Wind w = WPortWindow();
  if (w) {
    WEvent init{};
    init.kind = weMenuInit;
    init.window = w;
    // Sent before the titles are searched, so changes the window makes to its menus now are taken
    // into account. A nonzero answer refuses the selection.
    if (WSendEvent(&init) != 0) {
      WBeep();
      return 0;
    }
  }
  int32 title = TitleAt(bar, r, pt);
  int32 chosenId = 0, chosenItem = 0;
  while (title > 0) {
    Highlight(bar, r, title);
    LItem *it = MListItem(bar, title);
    // The submenu and the enabled state are read out now, since the item pointer may not outlast
    // the tracking below.
    Menu sub = it->submenu;
    const bool enabled = it->enabled;
    if (!sub || MCountItems(sub) == 0) {
      const int32 answer = TrackTitleButton(bar, r, w, title);
      if (answer > 0) {
        title = answer;
        continue;
      }
      if (answer == kButtonReleasedInside && enabled) {
        chosenId = (**bar).menuId;
        chosenItem = title;
      }
      break;
    }
    Rect cell = MBarTitleRect(bar, r, title);
    Point tl{cell.top, cell.left}, br{cell.bottom, cell.right};
    if (w) {
      WLocalToGlobal(w, &tl);
      WLocalToGlobal(w, &br);
    }
    const Rect screenCell{tl.v, tl.h, br.v, br.h};
    Point btl{r->top, r->left}, bbr{r->bottom, r->right};
    if (w) {
      WLocalToGlobal(w, &btl);
      WLocalToGlobal(w, &bbr);
    }
    const Rect screenBar{btl.v, btl.h, bbr.v, bbr.h};
    (**sub).barPullDown = 1;
    // Items of a disabled title's menu are shown but cannot be chosen.
    (**sub).browse = enabled ? 0 : 1;
    MOpenSubmenu(bar, &screenCell, sub, true);
    int32 id = 0, chosen = 0;
    const int32 code = MTrackMenu(sub, &screenBar, 0, &id, &chosen, 3, 0, 0);
    // The windows are closed on each turn, before the loop can open the next title's menu.
    MCloseMenuWindows(sub, bar);
    (**sub).browse = 0;
    if (code == kNavCloseLevel || code == kNavToRoot) {
      const int32 n = std::min((**bar).count, kMaxTitles);
      // Moves one title left or right and wraps: with four titles, left from 1 goes to 4 and right
      // from 4 goes to 1.
      title = code == kNavCloseLevel ? (title == 1 ? n : title - 1) : (title == n ? 1 : title + 1);
      continue;
    }
    if (id == -1) {
      // The pointer came back to the bar: the title under it, if another.
      Point last;
      WGetLastMousePt(&last);
      if (w) WGlobalToLocal(w, &last);
      const int32 next = TitleAt(bar, r, last);
      if (next > 0 && next != title) {
        title = next;
        continue;
      }
      // Still over the same title, so its menu is opened again; over no title, the selection ends
      // with nothing chosen.
      if (next == title) continue;
      break;
    }
    chosenId = id;
    chosenItem = chosen;
    break;
  }
  Highlight(bar, r, 0);
  // A menu needs a positive id for its choices to be reported.
  if (chosenId > 0 && chosenItem > 0) {
    if (menuId) *menuId = chosenId;
    if (item) *item = chosenItem;
    if (command) {
      // The item's command, found in the submenu tree by menu id.
      struct Find {
        // Searches depth first and takes the first menu with the id, so ids should be unique
        // within a bar. The bar itself is tested first, which is how a plain button finds its
        // command. The depth limit ends the search if submenus form a loop.
        static Menu ById(Menu m, int32 id, int depth) {
          if (!m || depth > 16) return nullptr;
          if ((**m).menuId == id) return m;
          if (!MIsListMenu(m)) return nullptr;
          for (int32 i = 1; i <= (**m).count; ++i)
            if (Menu f = ById(MListItem(m, i)->submenu, id, depth + 1)) return f;
          return nullptr;
        }
      };
      Menu owner = Find::ById(bar, chosenId, 0);
      if (owner && MIsListMenu(owner) && chosenItem <= (**owner).count)
        *command = MListItem(owner, chosenItem)->command;
    }
    return 1;
  }
  return 0;
}

// On a choice the key event is rewritten in place as weMenuSelect with id, item and command, and 1
// is returned. On 0 the event is left as it came.
int32 MHandleMenuKey(WEvent *key, Menu bar, const Rect *r) {
  if (!key || key->kind != weKey) return 0;
  if (!bar) bar = gCurrentBar;
  if (!bar) return 0;
  const int32 mods = key->data[2], ch = key->data[3], code = key->data[4] & 0xFFFF;
  if (r && code == vkPopupMenuBar) {
    // The bar from the keyboard: the title of the typed mnemonic, or the first.
    int32 title = 1;
    WEvent f{};
    f.kind = kMsgFindMnemonic;
    f.data[4] = ToUpper(ch & 0xFF);
    if (ch && ListMenuProc(&f, bar) && f.data[1]) title = f.data[1];
    Rect cell = MBarTitleRect(bar, r, title);
    // MMenuSelect finds its title from a point, so one just inside the cell is passed: a cell at
    // top 0, left 41 gives (1, 42).
    Point at{static_cast<int16>(cell.top + 1), static_cast<int16>(cell.left + 1)};
    int32 id = 0, item = 0, command = 0;
    if (MMenuSelect(bar, r, at, &id, &item, &command)) {
      key->kind = weMenuSelect;
      key->data[0] = id;
      key->data[1] = item;
      key->data[2] = command;
      return 1;
    }
    return 0;
  }
  // Shortcuts: a key with the command or another modifier, not an arrow, and
  // Escape only with the menu key.
  const bool modified = (mods & (kModControl | kModShift)) != 0;
  // Relies on the arrow codes being consecutive, from vkUp to vkRight.
  const bool arrow = code >= vkUp && code <= vkRight;
  const bool escape = code == vkAscii && ch == 27;
  if (!modified || arrow || (escape && !(mods & kMenuKeyMenu))) return 0;
  int32 id = 0, item = 0, command = 0;
  // A match in a menu whose id is 0 counts as no match.
  if (!MFindShortcut(bar, mods, ch, code, 1, &id, &item, &command) || !id) return 0;
  key->kind = weMenuSelect;
  key->data[0] = id;
  key->data[1] = item;
  key->data[2] = command;
  return 1;
}
