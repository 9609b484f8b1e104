// Picture palette menus: the grid kept in the menu record, its operations,
// the layout, the drawing and the palette procedure.
#include "palmenu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "drawport.h"
#include "listmenu.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "points.h"
#include "sbar.h"
#include "windrec.h"
#include "winput.h"
#include "wport.h"

namespace {

// The procedure's globals: the item whose name is shown, the time the
// pointer came to rest on the current item, the palette being drawn (its
// images stay), the pin, and the pop-up palette flag.
struct PalGlobals {
  // The item number last painted by the mouse move case, 0 for a blank line. At -1 nothing counts
  // as shown, so the next move repaints the line; PalMenuProc returns it to -1 on messages other
  // than a mouse move.
  int32 shownName = -1;
  uInt32 restStart = 0;
  int32 restItem = 0;
  // Set only while Draw runs. MReleasePictImages refuses this menu, so images loaded for the
  // drawing are not released halfway through it.
  Menu drawing = nullptr;
  bool pinPressed = false;
  Menu pinMenu = nullptr;
  Point pinOffset{};
  bool popupPalette = false;
};
PalGlobals gPal;

// An item is this fixed head, a Pascal title padded to 4 bytes, then the caller's data padded to 4
// bytes. The head's size field counts only what follows the head.
constexpr int32 kHead = static_cast<int32>(sizeof(PictMenuItem));

// The length byte plus the characters, rounded up to a multiple of 4: 3 characters take 4 bytes, 4
// characters take 8, and an empty title still takes 4.
int32 TitleBytes(int32 len) { return (len + 4) & ~3; }
int32 DataBytes(int32 size) { return (size + 3) & ~3; }

// A reference into the menu's relocatable record: use it at once and take it again after anything
// that may resize the record. The stored value can be below 1, which is why readers clamp it
// before dividing.
int16 &Columns(Menu m) { return *reinterpret_cast<int16 *>(MenuData(m)); }
int16 &NamesFlag(Menu m) { return *reinterpret_cast<int16 *>(MenuData(m) + 2); }
// An offset rather than a pointer, so it still holds after the record moves. The 4 bytes skipped
// are the column count and the names flag.
int32 ItemsStart(Menu m) { return MenuDataOffset(m) + 4; }

// An item as bytes, the unit of every grid operation.
using ItemBytes = std::vector<uInt8>;

// Builds a self-contained item that shares no memory with the caller. A null title becomes an
// empty one. The item starts enabled and without a submenu, so code that rebuilds an existing item
// must carry those two fields over itself.
ItemBytes Build(ConstPStr title, ImageID image, const DColor *colours, const Rect *r, int32 flags, const void *data,
                int32 size, int32 command) {
  const int32 len = title ? title[0] : 0;
  // Zero filled, so the padding is zero and so is the data area when a size is given without data.
  ItemBytes b(kHead + TitleBytes(len) + DataBytes(std::max(0, size)), 0);
  PictMenuItem h{};
  h.image = image;
  h.command = command;
  // Includes the padding: a 5-character title and 6 data bytes give 8 + 8 = 16. The value is kept
  // in 16 bits, so title and data together must stay below 32768 bytes.
  h.size = static_cast<int16>(b.size() - kHead);
  h.enabled = 1;
  h.flags = static_cast<uInt8>(flags);
  if (colours) {
    std::memcpy(h.colors, colours, sizeof h.colors);
  } else {
    // The first two are markers, not colours: DrawCell replaces them with the menu's own text and
    // face colours when it draws, so a later change of the menu's colours still reaches the item.
    h.colors[0] = h.colors[1] = kDColorMenuDefault;
    h.colors[2] = kDColorBlack;
    h.colors[3] = kDColorWhite;
  }
  // Without a rectangle the field stays all zero, which DrawCell takes as empty and draws the
  // image over the whole cell area.
  if (r) h.rect = *r;
  std::memcpy(b.data(), &h, kHead);
  b[kHead] = static_cast<uInt8>(len);
  if (len) std::memcpy(b.data() + kHead + 1, title + 1, len);
  if (size > 0 && data) std::memcpy(b.data() + kHead + TitleBytes(len), data, size);
  return b;
}

// A placeholder that keeps the grid aligned. It has no image and no title, so Empty recognises it,
// the pointer and the arrow keys pass over it, and MCompactPictMenu may drop it. The data it
// carries does not make it count as filled.
ItemBytes Filler(const void *data, int32 size) {
  static const uInt8 kNone[] = {0};
  return Build(kNone, 0, nullptr, nullptr, 0, data, size, 0);
}

const PictMenuItem *Head(const ItemBytes &b) { return reinterpret_cast<const PictMenuItem *>(b.data()); }
// Only image and title decide. An image of -1, which marks one still to be loaded, counts as
// filled, so releasing a palette's images does not turn its items into fillers.
bool Empty(const ItemBytes &b) { return Head(b)->image == 0 && b[kHead] == 0; }

// Copies the items out by stepping over their variable sizes. The copies do not point into the
// record, so they can be rearranged freely and survive the resizing in Commit, which writes them
// back.
std::vector<ItemBytes> Items(Menu m) {
  std::vector<ItemBytes> out;
  const uInt8 *base = reinterpret_cast<const uInt8 *>(*m);
  int32 off = ItemsStart(m);
  for (int32 i = 0; i < (**m).count; ++i) {
    const auto *h = reinterpret_cast<const PictMenuItem *>(base + off);
    const int32 len = kHead + h->size;
    out.emplace_back(base + off, base + off + len);
    off += len;
  }
  return out;
}

// Writes the items back with a column count: 2 with the menu unchanged
// when the record cannot grow.
MgErr Commit(Menu m, const std::vector<ItemBytes> &items, int32 columns) {
  int32 total = ItemsStart(m);
  for (const ItemBytes &b : items) total += static_cast<int32>(b.size());
  UHandle h = reinterpret_cast<UHandle>(m);
  // Growing comes before any write, so a failure leaves the old items, count and columns as they
  // were.
  if (total > AZGetHandleSize(h) && AZSetHandleSize(h, total)) return mFullErr;
  // Taken after the resize, because a handle's block may have moved.
  uInt8 *base = reinterpret_cast<uInt8 *>(*m);
  int32 off = ItemsStart(m);
  for (const ItemBytes &b : items) {
    std::memcpy(base + off, b.data(), b.size());
    off += static_cast<int32>(b.size());
  }
  // Shrinking waits until the items are in place. Its result can be ignored: the walk is bounded
  // by count, so spare bytes after the last item are not read.
  if (total < AZGetHandleSize(h)) AZSetHandleSize(h, total);
  (**m).count = static_cast<int32>(items.size());
  Columns(m) = static_cast<int16>(std::max(1, columns));
  MResetMenuSize(m);
  return mgNoErr;
}

int32 CellSize(Menu m) { return std::max<int32>(32, (**m).cellSize); }

// The measured height of one capital letter stands for the height of a text line.
int32 FontHeight(FontID font) {
  Point s{};
  TTextSize(reinterpret_cast<const uInt8 *>("W"), 1, font, &s);
  return s.v;
}

// The layout of a palette in menu coordinates.
struct Layout {
  int32 c = 32, n = 0, columns = 1, rows = 1;
  int32 strip = 0;  // the title strip's height, 0 when none
  Rect grid{}, names{}, title{}, pin{};
};

// The title strip of a sub-palette popped up from a palette cell (marked in
// the procedure word when it is popped up) while it is not shown in a
// document window.
bool HasTitleStrip(Menu m) {
  // Sizing, layout and drawing all go through this test, so they agree on the strip only while the
  // procedure word, the flag and the window stay the same between them. A menu without a window
  // yet can have a strip, which matters because it is sized before its window opens.
  Wind w = (**m).window;
  return (**m).procWord == 1 && gPal.popupPalette && !MIsListMenu(m) && !(w && (WGetStyle(w) & kWDocFrame));
}

// The minimum of 12 leaves room for the pin, which is 12 high: a text height of 16 gives a strip
// of 18, and no names gives 14.
int32 StripHeight(Menu m, int32 n) { return HasTitleStrip(m) ? std::max<int32>(n, 12) + 2 : 0; }

// Derives all parts from the menu's rectangle, column count and names flag, and keeps nothing
// between calls. The rectangle must have been calculated before, so callers that may come first
// run CalcSize when it is empty.
Layout LayoutOf(Menu m) {
  Layout L;
  L.c = CellSize(m);
  L.n = NamesFlag(m) ? FontHeight((**m).font) : 0;
  L.columns = std::max<int32>(1, Columns(m));
  // Rounds up: 7 items in 3 columns give 6 / 3 + 1 = 3 rows. An empty palette still has room for
  // one row.
  L.rows = (**m).count > 0 ? ((**m).count - 1) / L.columns + 1 : 1;
  const Rect r = (**m).rect;
  int32 top = r.top;
  if (HasTitleStrip(m)) {
    L.strip = StripHeight(m, L.n);
    L.title = Rect{static_cast<int16>(r.top + 4), static_cast<int16>(r.left + 32), static_cast<int16>(r.top + 4 + L.n),
                   static_cast<int16>(r.right - 8)};
    L.pin = Rect{static_cast<int16>(r.top + 4), static_cast<int16>(r.left + 4), static_cast<int16>(r.top + 16),
                 static_cast<int16>(r.left + 31)};
    // The names line and the grid move down by the strip, so hit testing and drawing need no case
    // of their own for it.
    top += L.strip;
  }
  L.names = Rect{static_cast<int16>(top + 4), static_cast<int16>(r.left + 4), static_cast<int16>(top + 4 + L.n),
                 static_cast<int16>(r.right - 8)};
  L.grid = Rect{static_cast<int16>(top + L.n + 6), static_cast<int16>(r.left + 4),
                static_cast<int16>(r.bottom - 8), static_cast<int16>(r.right - 8)};
  return L;
}

// Works out the rectangle from the items and also refreshes the names flag, which LayoutOf reads.
// Both must come from the same pass, or the grid would start at a different height than the one
// the size allowed for.
void CalcSize(Menu m) {
  bool names = false;
  int32 widest = 0;
  const FontID font = (**m).font;
  for (int32 i = 1; i <= (**m).count; ++i) {
    const PictMenuItem *it = MPictItem(m, i);
    const uInt8 *t = reinterpret_cast<const uInt8 *>(it + 1);
    if (t[0]) {
      names = true;
      widest = std::max(widest, TTextWidth(t + 1, t[0], font));
    }
  }
  // Replaces the flag given to MNewPalMenu: from the first sizing on, the names line exists
  // exactly when some item has a title.
  NamesFlag(m) = names;
  const int32 c = CellSize(m);
  const int32 n = names ? FontHeight(font) : 0;
  const int32 columns = std::max<int32>(1, Columns(m));
  const int32 rows = (**m).count > 0 ? ((**m).count - 1) / columns + 1 : 1;
  const uInt8 *title = (**m).title;
  // The widest of the grid, the longest item name, the menu title and the menu's minimum width.
  // Four columns of 32-pixel cells need 4 * 35 + 12 = 152.
  const int32 width = std::max({columns * (c + 3) + 12, widest + 12, TTextWidth(title + 1, title[0], font) + 39,
                                (**m).minWidth + 12});
  // Two rows of 32-pixel cells without names or strip give 35 * 2 + 0 + 13 = 83. The second
  // operand is a lower bound for small grids.
  const int32 height = std::max((c + 3) * rows + n + 13, n + 25) + StripHeight(m, n);
  (**m).rect = Rect{0, 0, static_cast<int16>(height), static_cast<int16>(width)};
}

// Items are numbered from 1, row by row. Cells are c + 4 wide but only c + 3 apart, so neighbours
// share a border line. With 4 columns and c = 32, item 6 is in row 1, column 1 (from 0), 35 pixels
// right of and below the grid's corner.
Rect CellRect(const Layout &L, int32 item) {
  const int32 row = (item - 1) / L.columns, col = (item - 1) % L.columns;
  const int32 left = L.grid.left + col * (L.c + 3), top = L.grid.top + row * (L.c + 3);
  return Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(top + L.c + 4),
              static_cast<int16>(left + L.c + 4)};
}

int32 ItemAt(Menu m, const Layout &L, Point pt) {
  // Tested before dividing, since integer division rounds towards zero and a point slightly left
  // of or above the grid would otherwise land in the first column or row.
  if (pt.h < L.grid.left || pt.v < L.grid.top) return 0;
  const int32 col = (pt.h - L.grid.left) / (L.c + 3), row = (pt.v - L.grid.top) / (L.c + 3);
  // Without this a point right of the last column would be taken for an item of the next row.
  if (col >= L.columns) return 0;
  const int32 item = row * L.columns + col + 1;
  if (item > (**m).count) return 0;
  const PictMenuItem *it = MPictItem(m, item);
  const uInt8 *t = reinterpret_cast<const uInt8 *>(it + 1);
  // Fillers are not items to the pointer: they give 0, like the space outside the grid.
  if (it->image == 0 && t[0] == 0) return 0;
  return item;
}

// A stored 0 means that the menu has no colour of its own. The slots are 0 text, 1 face, 2
// highlight and 3 highlighted text.
DColor MenuColour(Menu m, int i, DColor system) { return (**m).colors[i] ? (**m).colors[i] : system; }

void Paint(const Rect &r, DColor c) {
  DSelectNormPen(c, c);
  DPaintRect(&r);
}

void Frame(const Rect &r, DColor c) {
  DSelectNormPen(c, c);
  DFrameRect(&r);
}

// Runs a drawing step with the menu's window as the port and then restores the previous one.
// Without a window the step is skipped, so callers can update their state first and need not ask
// whether the menu is open.
template <typename F>
void InWindow(Menu m, F draw) {
  Wind w = (**m).window;
  if (!w) return;
  Wind saved = nullptr;
  WSetup(w, &saved);
  draw();
  WRestore(saved);
}

// Draws one whole cell from its background up, so drawing it again with hilite false also removes
// an earlier highlight. Because borders are shared, a highlighted cell has to be drawn after its
// neighbours.
void DrawCell(Menu m, const Layout &L, int32 item, bool hilite) {
  const PictMenuItem *it = MPictItem(m, item);
  const Rect cell = CellRect(L, item);
  const DColor back = MenuColour(m, 1, MSys().menuFace);
  const DColor text = MenuColour(m, 0, MSys().menuText);
  DColor fore = it->colors[0] == kDColorMenuDefault ? text : it->colors[0];
  DColor bg = it->colors[1] == kDColorMenuDefault ? back : it->colors[1];
  const bool raised = it->submenu || (it->flags & kPictButton);
  Paint(cell, raised ? 0xB3B3B3 : back);
  Rect area = cell;
  // Leaves a margin of two pixels for the border, the check frame and the highlight frame.
  DInsetRect(&area, 2, 2);
  ImageID image = it->image;
  // -1 marks an image that has to be loaded. The hook's answer is stored in the item, so the next
  // drawing does not ask again; without a hook, 0 is stored and the cell is drawn without an
  // image.
  if (image == -1) {
    const MenuNeighbours &hooks = MenuNeighbourHooks();
    image = hooks.palLoadImages ? hooks.palLoadImages(m, 1, item) : 0;
    // Looked up again because a pointer into the record does not outlast a move of it during the
    // hook call.
    it = MPictItem(m, item);
    const_cast<PictMenuItem *>(it)->image = image;
  }
  if (image > 0) {
    if (!DEmptyRect(&it->rect)) {
      Rect fit;
      ScaleRectToFit(&it->rect, &area, &fit);
      // On a raised cell the image is transparent, so the grey button face painted above shows
      // through.
      IDraw(image, nullptr, &fit, fore, raised ? kDColorTransparent : bg, it->colors[2], it->colors[3]);
    } else {
      IDraw(image, nullptr, &area, fore, raised ? kDColorTransparent : bg, it->colors[2], it->colors[3]);
    }
  }
  it = MPictItem(m, item);
  const DColor hi = MenuColour(m, 2, MSys().highlight);
  if (it->flags & kPictChecked) {
    // Two nested one-pixel frames, one just outside the image area and one on its edge, together
    // make a border two pixels thick.
    Rect outer = area;
    DInsetRect(&outer, -1, -1);
    Frame(outer, hi);
    Frame(area, hi);
  }
  if (raised) {
    DColor light = 0, dark = 0;
    // Light lines on the left and top and dark ones on the right and bottom, one pixel inside the
    // black frame, make the cell look raised.
    DGetHilites(0xB3B3B3, &light, &dark);
    Frame(cell, kDColorBlack);
    DSelectNormPen(light, light);
    DMoveTo(cell.left + 1, cell.bottom - 2);
    DLineTo(cell.left + 1, cell.top + 1);
    DLineTo(cell.right - 2, cell.top + 1);
    DSelectNormPen(dark, dark);
    DMoveTo(cell.right - 2, cell.top + 1);
    DLineTo(cell.right - 2, cell.bottom - 2);
    DLineTo(cell.left + 1, cell.bottom - 2);
  }
  if (it->submenu) {
    const int16 v = static_cast<int16>((cell.top + cell.bottom) / 2), h = static_cast<int16>(cell.right - 4);
    // A small triangle pointing right, 4 pixels from the cell's right edge and centred vertically.
    // The last point repeats the first.
    const Point tri[4] = {{static_cast<int16>(v - 3), static_cast<int16>(h - 3)},
                          {static_cast<int16>(v + 3), static_cast<int16>(h - 3)},
                          {v, h},
                          {static_cast<int16>(v - 3), static_cast<int16>(h - 3)}};
    DSelectNormPen(kDColorBlack, kDColorBlack);
    DPaintPoly(tri, 3, 0);
  }
  // Items with neither an image nor flags are left plain, so fillers do not show up as grey
  // squares.
  if (!it->enabled && (image > 0 || it->flags)) DGrayOutRect(&cell, back);
  // A disabled item shows a highlight only when the menu lets disabled items be chosen, the same
  // condition TrackTo uses for its notification.
  if (hilite && (it->enabled || (**m).disabledItemsChosen)) {
    DDrawBevel(&cell, 2);
    Rect in = cell;
    DInsetRect(&in, 1, 1);
    Frame(in, hi);
  }
}

void DrawName(Menu m, const Layout &L, int32 item, bool hilite) {
  if (!NamesFlag(m)) return;
  const DColor back = MenuColour(m, 1, MSys().menuFace);
  // The line is cleared before the item is looked at, so item 0 simply blanks it.
  Paint(L.names, back);
  if (item < 1) return;
  const PictMenuItem *it = MPictItem(m, item);
  const uInt8 *t = reinterpret_cast<const uInt8 *>(it + 1);
  // Room for the length byte and up to 255 characters. The text is drawn from this copy, not from
  // the movable record.
  uInt8 title[256];
  std::memcpy(title, t, t[0] + 1);
  const DColor ink = hilite ? MenuColour(m, 3, MSys().highlightText) : MenuColour(m, 0, MSys().menuText);
  const DColor bg = hilite ? MenuColour(m, 2, MSys().highlight) : back;
  TBox(&L.names, 0, title + 1, title[0], (**m).font, ink, bg, kDColorBlack, kDColorWhite);
}

// The pin's family images 6003 (released) and 6004 (pressed).
ImageID PinImage(bool pressed) {
  MenuSystem &s = MSys();
  const int k = pressed ? 1 : 0;
  if (!s.pinAsked[k]) {
    // Marked before the answer is known, so an image that cannot be had is asked for once and not
    // at each drawing.
    s.pinAsked[k] = true;
    if (const auto get = MenuNeighbourHooks().mainImage) s.pinImages[k] = get(kIconGroupImage, pressed ? 6004 : 6003);
  }
  return s.pinImages[k];
}

void DrawPin(Menu m, const Layout &L, bool pressed) {
  Rect r = L.pin;
  Paint(r, MenuColour(m, 1, MSys().menuFace));
  // The pressed pin is drawn 15 wide instead of the 27 of the released one; the full area has
  // already been cleared above.
  if (pressed) r.right = static_cast<int16>(r.left + 15);
  if (ImageID img = PinImage(pressed)) {
    // The image is drawn 32 by 32 and cut down to the pin's rectangle by the clip, which must be
    // restored before anything else is drawn.
    const Rect at{r.top, r.left, static_cast<int16>(r.top + 32), static_cast<int16>(r.left + 32)};
    WClipSave save;
    WLimitClip(&r, &save);
    IDraw(img, nullptr, &at, MenuColour(m, 0, MSys().menuText), 0xB3B3B3, kDColorBlack, kDColorWhite);
    WRestoreClip(&save);
  } else {
    Frame(r, MenuColour(m, 0, MSys().menuText));
  }
}

void Draw(Menu m) {
  gPal.drawing = m;
  if (DEmptyRect(&(**m).rect)) CalcSize(m);
  const Layout L = LayoutOf(m);
  const Rect all = (**m).rect;
  const DColor back = MenuColour(m, 1, MSys().menuFace);
  Paint(all, back);
  DDrawBevel(&all, 64);
  if (L.strip) {
    const uInt8 *t = (**m).title;
    uInt8 title[256];
    std::memcpy(title, t, t[0] + 1);
    TBox(&L.title, 0, title + 1, title[0], (**m).font, MenuColour(m, 0, MSys().menuText), back, kDColorBlack,
         kDColorWhite);
    DSelectNormPen(0x808080, kDColorBlack);
    DMoveTo(all.left + 2, all.top + L.strip);
    DLineTo(all.right - 2, all.top + L.strip);
  }
  const MenuNeighbours &hooks = MenuNeighbourHooks();
  bool missing = false;
  for (int32 i = 1; i <= (**m).count; ++i) missing |= MPictItem(m, i)->image == -1;
  // The hook is called with 0 once before the cells when some image is missing. DrawCell then
  // calls it with 1 for an item whose image is still -1, and it gets 2 after the last cell, even
  // if nothing was missing.
  if (missing && hooks.palLoadImages) hooks.palLoadImages(m, 0, 1);
  for (int32 i = 1; i <= (**m).count; ++i) DrawCell(m, L, i, false);
  if (L.strip) DrawPin(m, L, false);
  if (hooks.palLoadImages) hooks.palLoadImages(m, 2, 0);
  // The current item is drawn a second time, after all others, because a neighbour drawn later
  // would overwrite the border it shares.
  if ((**m).current > 0) {
    DrawCell(m, L, (**m).current, true);
    DrawName(m, L, (**m).current, true);
  }
  gPal.drawing = nullptr;
}

// Moves the highlight to `item` (0 none); `force` redraws even when unchanged.
void TrackTo(Menu m, int32 item, bool force) {
  const int32 old = (**m).current;
  // Staying on the same item leaves the rest time alone. If it restarted here, a pointer resting
  // on a cell would not reach the delay that opens its sub-palette.
  if (item == old && !force) return;
  // While a sub-palette is open its owner stays the current item.
  if ((**m).submenu && (**m).submenuItem && item != (**m).submenuItem) {
    MCloseMenuWindows((**m).submenu, m);
  }
  (**m).current = item;
  (**m).currentChoosable = item > 0 && (MPictItem(m, item)->enabled || (**m).disabledItemsChosen) && !(**m).browse;
  // Restarts the wait that TrackPoint measures before it opens a sub-palette.
  gPal.restStart = MilliSecs();
  gPal.restItem = item;
  InWindow(m, [&] {
    const Layout L = LayoutOf(m);
    // The old item is restored first, so the new highlight ends up on top of a shared border. The
    // upper bound matters because items may have been removed since the old one was highlighted.
    if (old > 0 && old <= (**m).count) DrawCell(m, L, old, false);
    if (item > 0) {
      DrawCell(m, L, item, true);
      DrawName(m, L, item, true);
    }
  });
  // The owner hears about the highlight even in a browsing menu, where currentChoosable above is
  // false.
  if (item > 0 && (MPictItem(m, item)->enabled || (**m).disabledItemsChosen)) {
    WEvent e{};
    e.kind = kMsgItemHighlighted;
    e.window = MOwnerWindow(m);
    e.data[0] = (**m).menuId;
    e.data[1] = item;
    if (e.window) WSendEvent(&e);
  }
}

// Opens the item's sub-palette beside its cell. Nothing happens when the item has none or when it
// is already open, so it can be called repeatedly while the pointer rests.
void PopSub(Menu m, int32 item) {
  const PictMenuItem *it = MPictItem(m, item);
  Menu sub = it->submenu;
  if (!sub || (**m).submenu == sub) return;
  const Layout L = LayoutOf(m);
  Rect cell = CellRect(L, item);
  Point tl{cell.top, cell.left}, br{cell.bottom, cell.right};
  if ((**m).window) {
    WLocalToGlobal((**m).window, &tl);
    WLocalToGlobal((**m).window, &br);
  }
  const Rect screen{tl.v, tl.h, br.v, br.h};
  // This flag and the procedure word must be set before MOpenSubmenu sizes the sub-palette, since
  // CalcSize adds the title strip only when both are.
  gPal.popupPalette = true;
  (**sub).procWord = 1;
  MResetMenuSize(sub);
  (**m).submenuItem = static_cast<int16>(item);
  // Opens at the side, not below. MOpenSubmenu keeps submenuItem while it closes a previously open
  // submenu, which is why the item could be noted beforehand.
  MOpenSubmenu(m, &screen, sub, false);
}

// Passes a chosen item to the hook with its place in this grid, counted from 1: item 6 of 4
// columns is row 2, column 2. A choice made in another menu gets row and column 0, and the last
// argument tells the two cases apart.
void Report(Menu m, Wind w, int32 menuId, int32 item, Point pt, int32 right) {
  const MenuNeighbours &hooks = MenuNeighbourHooks();
  if (!hooks.palItemAction) return;
  int32 row = 0, col = 0;
  if (menuId == (**m).menuId && item > 0) {
    const int32 columns = std::max<int32>(1, Columns(m));
    row = (item - 1) / columns + 1;
    col = (item - 1) % columns + 1;
  }
  hooks.palItemAction(w, menuId, item, row, col, pt, right, menuId == (**m).menuId);
}

// On entry data[1] is the current item, data[4] the character and data[5] the key. A menu id left
// in data[0] makes TrackKey finish with the item in data[1]; otherwise data[1] holds the new item
// or a navigation answer.
int32 KeyNav(WEvent *e, Menu m) {
  // Escape, ASCII 27, closes all levels.
  if ((e->data[5] & 0xFFFF) == vkAscii && e->data[4] == 27) {
    e->data[1] = kNavCloseAll;
    return 0;
  }
  const int32 dir = e->data[5] & 0xFFFF;
  const int32 columns = std::max<int32>(1, Columns(m));
  const int32 count = (**m).count;
  // Leaves the message untouched and keeps the steps below from working on a grid without items.
  if (count == 0) return 0;
  const int32 rows = (count - 1) / columns + 1;
  int32 cur = e->data[1];
  if (dir == vkEnter || dir == 2) {
    if (cur < 1 || cur > count) return 0;
    const PictMenuItem *it = MPictItem(m, cur);
    if (it->enabled && it->submenu && !(**m).browse) {
      PopSub(m, cur);
      // Tells TrackKey to continue in the submenu, where it highlights the first item.
      e->data[1] = kNavOpenedSub;
    } else if ((it->enabled || (**m).disabledItemsChosen) && !(**m).browse) {
      // data[1] still holds the current item, so the two fields together make the choice.
      e->data[0] = (**m).menuId;
    }
    return 0;
  }
  if (dir < vkUp || dir > vkRight) return 0;
  // With no current item the direction is down from above the first row.
  int32 row = cur > 0 ? (cur - 1) / columns : -1, col = cur > 0 ? (cur - 1) % columns : 0;
  int32 dr = 0, dc = 0;
  if (dir == vkUp) dr = -1;
  if (dir == vkDown) dr = 1;
  if (dir == vkLeft) dc = -1;
  if (dir == vkRight) dc = 1;
  // Any arrow then means down. Starting from row -1, column 0, the first step lands on item 1,
  // which is what HighlightFirstItem relies on.
  if (cur < 1) dr = 1, dc = 0;
  int32 found = 0;
  // Walks along one row or column with wrap-around until it meets a filled cell. With 7 items in 3
  // columns, Down from item 5 tries item 8, which does not exist, and then wraps to item 2. The
  // step limit ends the search when the line holds nothing but fillers.
  for (int32 n = 0; n < rows * columns && !found; ++n) {
    // Adding the size first keeps the remainder from going negative when stepping up or left from
    // 0.
    row = (row + dr + rows) % rows;
    col = (col + dc + columns) % columns;
    const int32 item = row * columns + col + 1;
    if (item > count) continue;
    const PictMenuItem *it = MPictItem(m, item);
    const uInt8 *t = reinterpret_cast<const uInt8 *>(it + 1);
    // Disabled items are stopped at too; only fillers are passed over.
    if (it->image != 0 || t[0] != 0) found = item;
  }
  if (found) TrackTo(m, found, false);
  e->data[1] = found;
  return 0;
}

// Follows the pointer for the tracking loop. It answers in data[2] with the item or kNavOpenedSub,
// in data[4] with whether a submenu can open, and in data[5] with whether the item is enabled.
int32 TrackPoint(WEvent *e, Menu m) {
  const Point pt = kx::Int32ToPoint(e->data[0]);
  const Layout L = LayoutOf(m);
  const int32 item = ItemAt(m, L, pt);
  const bool force = e->data[3] != 0;
  if (item != gPal.restItem || force) {
    gPal.restItem = item;
    gPal.restStart = MilliSecs();
  }
  TrackTo(m, item, force);
  e->data[2] = item;
  e->data[4] = 0;
  e->data[5] = item > 0 ? MPictItem(m, item)->enabled : 0;
  if (item > 0) {
    const PictMenuItem *it = MPictItem(m, item);
    if (it->enabled && it->submenu && !(**m).browse) {
      e->data[4] = 1;
      // A sub-palette opens only after more than 400 ms on its cell, so sweeping across the grid
      // does not open each one passed. The first test keeps an open one from being reported as
      // newly opened.
      if ((**m).submenu != it->submenu && MilliSecs() - gPal.restStart > 400) {
        PopSub(m, item);
        e->data[2] = kNavOpenedSub;
      }
    }
  }
  return 0;
}

int32 MouseDown(WEvent *e, Menu m) {
  const Point pt = kx::Int32ToPoint(e->data[0]);
  const Layout L = LayoutOf(m);
  // The pin is tested before the grid, and a press on it ends here without touching the highlight.
  // PalMenuProc draws it released again on the mouse up.
  if (L.strip && DPtInRect(pt, &L.pin)) {
    gPal.pinPressed = true;
    gPal.pinMenu = m;
    gPal.pinOffset = Point{static_cast<int16>(pt.v - L.pin.top), static_cast<int16>(pt.h - L.pin.left)};
    InWindow(m, [&] { DrawPin(m, L, true); });
    return 0;
  }
  const int32 item = ItemAt(m, L, pt);
  if (item < 1) return 0;
  TrackTo(m, item, false);
  // Looked up only after TrackTo, which draws and notifies the owner and so may let the record
  // move.
  const PictMenuItem *it = MPictItem(m, item);
  e->data[5] = it->enabled;
  if (it->flags & kPictButton) {
    // Tracked until the button is released; released on the same item, reported.
    WStartTrack();
    WEvent t;
    for (;;) {
      WGetTrackEvent(&t, 100);
      // The end of the tracking also leaves the loop, but only a real release can lead to a report
      // below.
      if (t.kind == weMouseUp || t.kind == weTrackEnded) break;
    }
    WEndTrack();
    Point up = kx::Int32ToPoint(t.data[0]);
    if (t.kind == weMouseUp && ItemAt(m, L, up) == item) Report(m, (**m).window, (**m).menuId, item, pt, 0);
    return 0;
  }
  if (!it->submenu) {
    if (it->enabled && !(**m).browse) Report(m, (**m).window, (**m).menuId, item, pt, 0);
    return 0;
  }
  if (!it->enabled || (**m).browse) return 0;
  // With this bit set the item itself is reported and its submenu stays closed.
  if (e->data[2] & 0x04) {
    Report(m, (**m).window, (**m).menuId, item, pt, 0);
    return 0;
  }
  e->data[4] = 1;
  PopSub(m, item);
  int32 id = 0, chosen = 0;
  Rect anchor{};
  // Mode 1 tracks the submenus of an already open menu and closes them at the end. The empty
  // anchor is not looked at in this mode. Pointing back into this palette ends the tracking with
  // id -1, which the test below filters out.
  MTrackMenu(m, &anchor, 0, &id, &chosen, 1, 0, 0);
  // The palette's window goes along only when the choice belongs to the palette itself.
  if (id > 0 && chosen > 0) Report(m, id == (**m).menuId ? (**m).window : nullptr, id, chosen, pt, 0);
  return 0;
}

}  // namespace

// Finds an item, counted from 1, by adding up the sizes of those before it, so the cost grows with
// its position. Returns null outside the range. The pointer leads into the menu's record and must
// be fetched again after any call that can move or resize it.
PictMenuItem *MPictItem(Menu m, int32 item) {
  if (!m || !*m || item < 1 || item > (**m).count) return nullptr;
  uInt8 *base = reinterpret_cast<uInt8 *>(*m);
  int32 off = ItemsStart(m);
  for (int32 i = 1; i < item; ++i) off += kHead + reinterpret_cast<PictMenuItem *>(base + off)->size;
  return reinterpret_cast<PictMenuItem *>(base + off);
}

// In menu coordinates, so a title strip is already allowed for. The menu must exist, and the item
// is not checked against the count.
Rect MPictCellRect(Menu m, int32 item) {
  if (DEmptyRect(&(**m).rect)) CalcSize(m);
  return CellRect(LayoutOf(m), item);
}

int32 MIsPalMenu(Menu m) {
  if (!m || !*m) {
    DBAssert(__FILE__, __LINE__, "null menu");
    return 0;
  }
  return (**m).proc == PalMenuProc;
}

// The low 16 bits of columnsAndNames are the columns and the high 16 bits the names flag:
// 0x00010004 means 4 columns with names.
MgErr MNewPalMenu(Menu *out, ConstPStr title, int32 menuId, int32 columnsAndNames) {
  if (MgErr err = MNewMenu(out, title, menuId, PalMenuProc, 0)) return err;
  Menu m = *out;
  UHandle h = reinterpret_cast<UHandle>(m);
  // Makes room for the two grid fields. This must happen while the menu is empty, because items
  // are expected right behind them.
  if (AZSetHandleSize(h, AZGetHandleSize(h) + 4)) {
    // A menu without the grid fields would be unusable to the palette procedure, so it is disposed
    // of and the caller gets null.
    MDisposeMenu(m);
    *out = nullptr;
    return mFullErr;
  }
  Columns(m) = static_cast<int16>(columnsAndNames & 0xFFFF);
  NamesFlag(m) = static_cast<int16>(static_cast<uInt32>(columnsAndNames) >> 16);
  return mgNoErr;
}

MgErr MAppendPictItem(Menu m, ConstPStr title, ImageID image, const DColor *colours, const Rect *r, int32 flags,
                      const void *data, int32 size, int32 command) {
  if (!m || !*m) {
    DBAssert(__FILE__, __LINE__, "null menu");
    return mgArgErr;
  }
  std::vector<ItemBytes> items = Items(m);
  items.push_back(Build(title, image, colours, r, flags, data, size, command));
  return Commit(m, items, Columns(m));
}

// Puts an item at a row and column counted from 1, adding fillers where the grid has to grow. What
// stands there already is not overwritten: it shifts right into the first empty cell of its row,
// or the row gets longer. The whole change is made on copies and reaches the menu only through
// Commit.
MgErr MSetPictItemAt(Menu m, ConstPStr title, ImageID image, const DColor *colours, const Rect *r, int32 flags,
                     const void *data, int32 size, int32 command, int32 row, int32 column, const void *filler,
                     int32 fillerSize) {
  if (!m || !*m || row < 1 || column < 1) {
    DBAssert(__FILE__, __LINE__, "MSetPictItemAt: bad row or column");
    return mgArgErr;
  }
  std::vector<ItemBytes> items = Items(m);
  const int32 count = static_cast<int32>(items.size());
  // The width actually in use: a single row of 3 items in a 4-column palette counts as 3 wide.
  int32 k = std::max<int32>(1, std::min<int32>(Columns(m), std::max(count, 1)));
  const int32 rows = count > 0 ? (count - 1) / k + 1 : 1;
  ItemBytes item = Build(title, image, colours, r, flags, data, size, command);
  if (column > k && rows > 1) {
    // Widen: fillers at the end of every row but the last.
    std::vector<ItemBytes> wide;
    // With 7 items in 3 columns and column 5 asked for, two fillers follow items 3 and 6. That
    // makes 11 items in 5 columns, and each old row still starts a row.
    for (int32 i = 0; i < count; ++i) {
      wide.push_back(items[i]);
      const bool rowEnd = (i + 1) % k == 0 && i + 1 < count && (i / k) < rows - 1;
      if (rowEnd)
        for (int32 f = 0; f < column - k; ++f) wide.push_back(Filler(filler, fillerSize));
    }
    items = std::move(wide);
    k = column;
  }
  // A column beyond a one-row palette's width widens it too, so the item
  // lands in the column asked for.
  if (column > k) k = column;
  const int32 n = static_cast<int32>(items.size());
  // The target's position counted from 1, in the possibly widened grid.
  const int32 g = column + k * (row - 1);
  if (g > n) {
    while (static_cast<int32>(items.size()) < g - 1) items.push_back(Filler(filler, fillerSize));
    items.push_back(item);
  } else {
    // Only the target's own row is searched, so other rows keep their places.
    const int32 rowEnd = std::min(n, row * k);
    int32 emptyAt = 0;
    for (int32 i = g; i <= rowEnd; ++i)
      if (Empty(items[i - 1])) {
        emptyAt = i;
        break;
      }
    const int32 lastRow = (n - 1) / k + 1;
    if (emptyAt) {
      // The empty cell lies at or after the target, so removing it first does not move the target.
      // A, B, empty, D with X put in column 1 becomes X, A, B, D.
      items.erase(items.begin() + (emptyAt - 1));
      items.insert(items.begin() + (g - 1), item);
    } else if (row == lastRow && n % k != 0) {
      // A last row that is not full can take one more item without disturbing anything after it.
      items.insert(items.begin() + (g - 1), item);
    } else {
      // A new column: each full row gets one more item.
      std::vector<ItemBytes> wide;
      // For A B C / D E F with X put at row 1, column 2, the result is A X B C / D E F filler in 4
      // columns. A short last row needs no filler, since nothing follows it.
      const int32 fullRows = n / k;
      for (int32 rr = 0; rr < lastRow; ++rr) {
        const int32 start = rr * k, end = std::min(n, start + k);
        for (int32 i = start; i < end; ++i) {
          if (rr + 1 == row && i == g - 1) wide.push_back(item);
          wide.push_back(items[i]);
        }
        if (rr < fullRows && rr + 1 != row) wide.push_back(Filler(filler, fillerSize));
      }
      items = std::move(wide);
      ++k;
    }
  }
  const int32 total = static_cast<int32>(items.size());
  const int32 finalRows = (total - 1) / k + 1;
  // A one-row palette is stored with at least 4 columns, so items appended later continue the row
  // instead of starting a new one.
  return Commit(m, items, finalRows == 1 ? std::max(k, 4) : k);
}

MgErr MInsertPictRow(Menu m, const void *filler, int32 fillerSize, int32 row) {
  std::vector<ItemBytes> items = Items(m);
  const int32 count = static_cast<int32>(items.size());
  const int32 k = std::max<int32>(1, std::min<int32>(Columns(m), std::max(count, 1)));
  const int32 rows = count > 0 ? (count - 1) / k + 1 : 0;
  // One past the last row is allowed and appends. A row outside the range is only logged and still
  // returns mgNoErr, with the menu unchanged.
  if (row < 1 || row > rows + 1) {
    DBPrintf("Invalid row\n");
    return mgNoErr;
  }
  // When appending after a short last row the fillers first complete it: with 5 items in 3 columns
  // and row 3, they go in after item 5 and make 8 items.
  const int32 at = std::min(count, (row - 1) * k);
  items.insert(items.begin() + at, static_cast<size_t>(k), Filler(filler, fillerSize));
  return Commit(m, items, k);
}

MgErr MDeletePictItemAt(Menu m, int32 row, int32 column, const void *filler, int32 fillerSize) {
  std::vector<ItemBytes> items = Items(m);
  const int32 count = static_cast<int32>(items.size());
  const int32 k = std::max<int32>(1, Columns(m));
  const int32 index = (row - 1) * k + column;
  if (row < 1 || column < 1 || column > k || index > count) {
    DBAssert(__FILE__, __LINE__, "MDeletePictItemAt: no such cell");
    return mgArgErr;
  }
  const int32 lastRow = (count - 1) / k + 1;
  items.erase(items.begin() + (index - 1));
  // A filler at the end of the row keeps the later rows in place. Deleting B from A B C / D E
  // gives A C filler / D E. In the last row the items simply close up.
  if (row != lastRow) items.insert(items.begin() + (row * k - 1), Filler(filler, fillerSize));
  if (MgErr err = Commit(m, items, k)) return err;
  return MCompactPictMenu(m);
}

// Drops trailing fillers and then, one at a time, last columns that hold only fillers. Empty
// columns or cells further in stay, because removing them would move filled ones.
MgErr MCompactPictMenu(Menu m) {
  std::vector<ItemBytes> items = Items(m);
  int32 k = std::max<int32>(1, Columns(m));
  while (!items.empty() && Empty(items.back())) items.pop_back();
  int32 n = static_cast<int32>(items.size());
  // No wider than the number of items left, but at least 1 even for an empty palette.
  k = std::max(1, std::min(k, std::max(n, 1)));
  for (;;) {
    n = static_cast<int32>(items.size());
    const int32 rows = n > 0 ? (n - 1) / k + 1 : 0;
    if (rows <= 1 || k <= 1) break;
    bool emptyColumn = true;
    for (int32 r = 0; r < rows && emptyColumn; ++r) {
      const int32 i = r * k + (k - 1);
      // A place past the end of a short last row counts as empty. A B filler / C D thus loses its
      // third column and becomes A B / C D.
      if (i < n && !Empty(items[i])) emptyColumn = false;
    }
    if (!emptyColumn) break;
    std::vector<ItemBytes> narrow;
    for (int32 i = 0; i < n; ++i)
      if (i % k != k - 1) narrow.push_back(items[i]);
    items = std::move(narrow);
    // Each pass either stops or makes the grid one column narrower, so the loop ends. Removing a
    // column can expose new trailing fillers, which are dropped before the next check.
    --k;
    while (!items.empty() && Empty(items.back())) items.pop_back();
  }
  return Commit(m, items, k);
}

// Replaces an item's image, and its title and data where the record gives them; a null title or
// data keeps the old one. The item is rebuilt, since its size may change.
void MSetPictItem(Menu m, const PictItemRec *rec) {
  if (!m || !*m || !rec || rec->item < 1 || rec->item > (**m).count) {
    DBAssert(__FILE__, __LINE__, "MSetPictItem: bad item");
    return;
  }
  std::vector<ItemBytes> items = Items(m);
  ItemBytes &b = items[rec->item - 1];
  // Copied, because the buffer it comes from is replaced further down.
  const PictMenuItem h = *Head(b);
  const uInt8 *oldTitle = b.data() + kHead;
  uInt8 title[256];
  std::memcpy(title, rec->title ? rec->title : oldTitle, (rec->title ? rec->title[0] : oldTitle[0]) + 1);
  const int32 oldDataOff = kHead + TitleBytes(oldTitle[0]);
  std::vector<uInt8> data(b.begin() + oldDataOff, b.end());
  if (rec->data) data.assign(static_cast<const uInt8 *>(rec->data), static_cast<const uInt8 *>(rec->data) + rec->dataSize);
  ItemBytes nb = Build(title, rec->image, h.colors, &h.rect, h.flags, data.data(), static_cast<int32>(data.size()),
                       h.command);
  PictMenuItem *nh = reinterpret_cast<PictMenuItem *>(nb.data());
  // Build gives a fresh item no submenu and enables it, so both are carried over from the old
  // head.
  nh->submenu = h.submenu;
  nh->enabled = h.enabled;
  b = std::move(nb);
  // Setting image 0 on an untitled item turns it into a filler, which the compaction may then
  // remove together with an empty column.
  if (Commit(m, items, Columns(m)) == mgNoErr) MCompactPictMenu(m);
}

void MSetPictItemSubmenu(Menu m, int32 item, Menu submenu) {
  PictMenuItem *it = MPictItem(m, item);
  if (!it) {
    DBAssert(__FILE__, __LINE__, "MSetPictItemSubmenu: bad item");
    return;
  }
  // Written in place, since the item's size does not change and no Commit is needed.
  it->submenu = submenu;
}

void MGetPictMenuGrid(Menu m, int32 *rows, int32 *columns, int32 *count) {
  const int32 k = std::max<int32>(1, Columns(m)), n = (**m).count;
  if (count) *count = n;
  if (columns) *columns = k;
  if (rows) *rows = (n - 1) / k + 1;
}

// Gives row and column counted from 1, or 0 for both above or left of the grid. They are not
// limited to existing cells, so callers must check them: with 32-pixel cells, 40 pixels into the
// grid is column 40 / 35 + 1 = 2.
void MPictCellsToPoint(Menu m, Point pt, int32 *rows, int32 *columns) {
  if (DEmptyRect(&(**m).rect)) CalcSize(m);
  const Layout L = LayoutOf(m);
  int32 r = 0, c = 0;
  if (pt.v >= L.grid.top && pt.h >= L.grid.left) {
    r = (pt.v - L.grid.top) / (L.c + 3) + 1;
    c = (pt.h - L.grid.left) / (L.c + 3) + 1;
  }
  if (rows) *rows = r;
  if (columns) *columns = c;
}

int32 MReleasePictImages(Menu m) {
  if (!m || !*m || m == gPal.drawing) return 0;
  int32 released = 0;
  for (int32 i = 1; i <= (**m).count; ++i) {
    PictMenuItem *it = MPictItem(m, i);
    // 0 means no image and -1 one already released; neither has anything to give back.
    if (it->image == 0 || it->image == -1) continue;
    if (IRelease(it->image) == mgNoErr) {
      it = MPictItem(m, i);
      // Set only after a successful release; the next Draw sees -1 and asks the hook for the image
      // again.
      it->image = -1;
      released += 128;
    }
  }
  return released;
}

int32 MMaxPictMenuItems(Point pt, int32 columns, int32 cellSize) {
  cellSize = std::max<int32>(32, cellSize);
  Rect screen;
  WGetScreenRect(pt, &screen);
  // Subtracts the same names line and margin as CalcSize. On a screen 1080 high with a text height
  // of 16 and 32-pixel cells, (1080 - 16 - 13) / 35 gives 30 rows. A title strip is not counted.
  const int32 rows = (RectHeight(&screen) - FontHeight(gSystemFont) - 13) / (cellSize + 3);
  return columns * rows;
}

Wind MOpenPalWindow(Menu m, Point topLeft, int32 parameter) {
  (void)parameter;
  if (!m || !*m || !MIsPalMenu(m)) return nullptr;
  if (DEmptyRect(&(**m).rect)) CalcSize(m);
  Rect r = (**m).rect;
  DOffsetRect(&r, topLeft.h - r.left, topLeft.v - r.top);
  (**m).procWord = 0;
  // The window's reference value carries the menu, and MGetPalMenuOfWindow and MResizePalWindows
  // read it back from there. If no window is created, the menu's window field becomes null as
  // well.
  Wind w = WCreate(kWDocFrame | kWCloseable | kWResizable, (**m).title, MenuEventProc(PalMenuProc), &r, 0, true,
                   static_cast<int32>(reinterpret_cast<intptr_t>(m)));
  (**m).window = w;
  (**m).rect = Rect{0, 0, static_cast<int16>(RectHeight(&r)), static_cast<int16>(RectWidth(&r))};
  return w;
}

void MResizePalWindows(Menu m) {
  for (Wind w = WGetFirstWindow(0); w; w = WGetNextWindow(w)) {
    const WEventProc proc = WGetEventProc(w);
    if (WGetRefCon(w) != static_cast<int32>(reinterpret_cast<intptr_t>(m))) continue;
    // The reference value alone proves nothing, because other kinds of windows may use it for
    // their own numbers.
    if (proc != MenuEventProc(PalMenuProc) && proc != MenuEventProc(ListMenuProc)) continue;
    if (DEmptyRect(&(**m).rect)) MCalcMenuSize(m);
    WInvalRect(w, nullptr);
    Rect now;
    WGetGlobalRect(w, &now);
    Rect want = (**m).rect;
    // The top left corner stays where it is; only the size follows the menu.
    DOffsetRect(&want, now.left - want.left, now.top - want.top);
    if (!DEqualRect(&want, &now)) {
      DBPrintf("Sizing\n");
      WSize(w, &want);
    }
  }
}

Menu MGetPalMenuOfWindow(Wind w) {
  // The procedure is checked first, since only in a palette's window is the reference value known
  // to be a menu.
  if (!w || WGetEventProc(w) != MenuEventProc(PalMenuProc)) return nullptr;
  return reinterpret_cast<Menu>(static_cast<intptr_t>(WGetRefCon(w)));
}

int32 PalMenuProc(WEvent *e, Menu m) {
  if (!m || !*m) return 0;
  // The handlers below draw in the window the event came from, so it takes the menu's place for
  // the length of the call and the old one is put back at the end.
  const Wind savedWindow = (**m).window;
  if (e->kind > 0 && e->window) (**m).window = e->window;
  if (e->kind != weMouseMove) gPal.shownName = -1;
  auto item = [&](int32 i) { return MPictItem(m, i); };
  switch (e->kind) {
    case weMouseDown:
      MouseDown(e, m);
      break;
    case weMouseUp:
      if ((**m).current > 0) InWindow(m, [&] { DrawCell(m, LayoutOf(m), (**m).current, true); });
      if (gPal.pinPressed && gPal.pinMenu == m) {
        gPal.pinPressed = false;
        InWindow(m, [&] {
          const Layout L = LayoutOf(m);
          if (L.strip) DrawPin(m, L, false);
        });
      }
      break;
    case weMouseMove:
      if (NamesFlag(m)) {
        const Layout L = LayoutOf(m);
        const int32 i = ItemAt(m, L, kx::Int32ToPoint(e->data[0]));
        const PictMenuItem *it = i > 0 ? item(i) : nullptr;
        const bool named = it && it->image != 0 && reinterpret_cast<const uInt8 *>(it + 1)[0] != 0;
        const int32 show = named ? i : 0;
        // Repaints only on a change of item, so moving within a cell neither flickers nor notifies
        // the owner again.
        if (show != gPal.shownName) {
          gPal.shownName = show;
          InWindow(m, [&] { DrawName(m, L, show, false); });
          if (show > 0 && item(show)->enabled) {
            WEvent h{};
            h.kind = kMsgItemHighlighted;
            h.window = MOwnerWindow(m);
            h.data[0] = (**m).menuId;
            h.data[1] = show;
            if (h.window) WSendEvent(&h);
          }
        }
      }
      break;
    case weKey: {
      const MenuNeighbours &hooks = MenuNeighbourHooks();
      Wind target = WActiveDocWind();
      if (!target) {
        Wind front = WFirstNonFloating();
        if (front && !(WGetStyle(front) & kWFloating)) target = front;
      }
      WEvent command{};
      // The hook may turn the key into a command event, which goes to the document window found
      // above. Without such a window the hook is not asked.
      if (target && hooks.palKeyFilter && hooks.palKeyFilter(e, &command)) {
        command.window = target;
        WSendEvent(&command);
      }
      break;
    }
    case weWindDraw:
      InWindow(m, [&] { Draw(m); });
      break;
    case weCloseRequest:
      if (Wind w = (**m).window) {
        (**m).window = nullptr;
        // The window field is already null here, so a call of this procedure made while the window
        // goes away saves and restores null, not a window about to vanish.
        WHide(w);
        WDestroy(w);
      }
      break;
    case wePopupClick: {
      int32 row = 0, col = 0;
      const Point pt = kx::Int32ToPoint(e->data[0]);
      MPictCellsToPoint(m, pt, &row, &col);
      const MenuNeighbours &hooks = MenuNeighbourHooks();
      const int32 columns = std::max<int32>(1, Columns(m));
      // The column must be checked against the width, since a point right of the grid would
      // otherwise count as an item of the next row. A number beyond the count is passed on as 0.
      // The click is handled as a press only if the hook answers true.
      const int32 i = row > 0 && col > 0 && col <= columns ? (row - 1) * columns + col : 0;
      if (hooks.palItemAction &&
          hooks.palItemAction((**m).window, (**m).menuId, i <= (**m).count ? i : 0, row, col, pt, 1, 1))
        MouseDown(e, m);
      break;
    }
    case kMsgKeyNav:
      KeyNav(e, m);
      break;
    case kMsgTrackPoint:
      TrackPoint(e, m);
      break;
    case kMsgDeleteAll:
      // Cutting the record at the start of the items keeps the column count and the names flag.
      AZSetHandleSize(reinterpret_cast<UHandle>(m), ItemsStart(m));
      (**m).count = 0;
      MResetMenuSize(m);
      break;
    case kMsgCalcSize:
      CalcSize(m);
      break;
    case kMsgDisable:
    case kMsgEnable:
      if (PictMenuItem *it = item(e->data[1])) it->enabled = e->kind == kMsgEnable;
      break;
    case kMsgCheck:
      // Replaces all the item's flags, not just the check mark, so the sender must include the
      // button bit to keep it.
      if (PictMenuItem *it = item(e->data[1])) it->flags = static_cast<uInt8>(e->data[3] & 0xFF);
      break;
    case kMsgDeleteItem:
      if (item(e->data[1])) {
        std::vector<ItemBytes> items = Items(m);
        // The later items close up without a filler and may change rows, unlike with
        // MDeletePictItemAt.
        items.erase(items.begin() + (e->data[1] - 1));
        Commit(m, items, Columns(m));
      }
      break;
    case kMsgGetItem:
      if (const PictMenuItem *it = item(e->data[0])) {
        const uInt8 *title = reinterpret_cast<const uInt8 *>(it + 1);
        if (e->data[1]) PStrCpy(reinterpret_cast<PStr>(static_cast<intptr_t>(e->data[1])), title);
        const int32 dataSize = it->size - TitleBytes(title[0]);
        if (e->data[3]) {
          // data[2] comes in as the room available and goes out as the bytes copied. The item's
          // data includes its padding, so 6 bytes given at creation are offered as 8.
          const int32 n = std::clamp(e->data[2], 0, dataSize);
          std::memcpy(reinterpret_cast<void *>(static_cast<intptr_t>(e->data[3])), title + TitleBytes(title[0]), n);
          e->data[2] = n;
        } else {
          // Without a destination for the data the caller gets the size of title and data
          // together.
          e->data[2] = it->size;
        }
        e->data[4] = it->image;
        if (e->data[5]) {
          auto *info = reinterpret_cast<MenuItemInfo *>(static_cast<intptr_t>(e->data[5]));
          info->enabled = it->enabled;
          info->checked = it->flags;
          info->submenu = it->submenu;
          info->command = it->command;
        }
      }
      break;
    case kMsgSubmenuOffset:
      e->data[6] = 0;
      // The upper half is a vertical offset and the lower half is kept. MOpenSubmenu adds the 20
      // to the cell's top minus 2, so a sub-palette starts 18 pixels below the top of its cell.
      e->data[5] = (e->data[5] & 0xFFFF) | (20 << 16);
      break;
    case kMsgSetCmd:
      if (PictMenuItem *it = item(e->data[1])) it->command = e->data[2];
      break;
    case kMsgItemRect:
      if (item(e->data[0])) {
        if (DEmptyRect(&(**m).rect)) CalcSize(m);
        const Layout L = LayoutOf(m);
        // The cell, below the title strip when there is one.
        const Rect cell = CellRect(L, e->data[0]);
        e->data[1] = kx::PointToInt32(Point{cell.top, cell.left});
        e->data[2] = kx::PointToInt32(Point{cell.bottom, cell.right});
      }
      break;
    default:
      break;
  }
  // After a close request the saved window has been destroyed, so the field must stay null.
  if (e->kind > 0 && e->kind != weCloseRequest) (**m).window = savedWindow;
  return 0;
}
