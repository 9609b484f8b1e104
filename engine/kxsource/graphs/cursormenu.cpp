// The menus of a cursor's row in the cursor display: the lock menu (81,
// "mLockedStyle") and the cursor menu (80, with the hair styles 79, the
// point styles 47 and the colour picker 65).
#include "kxcursormenu.h"

#include <cstring>
#include <string>

#include "kxcursordraw.h"
#include "kxcursorpal.h"
#include "kxcursors.h"
#include "kxgraphact.h"
#include "kxgraphneighbours.h"
#include "kxgraphsup.h"
#include "kxobjparts.h"
#include "kxplotdata.h"
#include "kxpopup.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "listmenu.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// Runs the two popup menus of a cursor row and applies the choice to the cursor's record. Both
// functions set the menu up from the record's flags, track it, and on a choice back up the graph
// before changing anything. The record pointer is looked up again after the backup. The lock menu
// hands its choice on to CursorPaletteLockItem, while the style menu erases the cursor, edits the
// record and draws it again.
constexpr uInt32 kVIStateEdit = 0x80000;
constexpr int32 kItemAllowDrag = 246;

GraphCursorRec *Cursor(OHeap heap, int32 graph, int32 index) {
  int32 n = 0;
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  return c && index >= 0 && index < n ? c + index : nullptr;
}

bool EditModeOf(OHeap heap) { return (kx::panel::VIState(heap) & kVIStateEdit) != 0; }

void InsertLiteral(Menu m, const std::string &text, int32 after) {
  uInt8 p[256];
  // The text goes in as a length byte followed by the characters, so a name longer than 253 bytes
  // is cut.
  p[0] = static_cast<uInt8>(std::min<size_t>(text.size(), 253));
  std::memcpy(p + 1, text.data(), p[0]);
  MInsertItem(m, p, nullptr, 0, nullptr, 0, after, 0);
}


int32 PlotCount(OHeap heap, int32 graph) {
  UHandle *list = GraphPlotList(heap, graph);
  return list ? PlotListCount(*list) : 0;
}

}  // namespace

// The two mark styles, three values each, form one item number from 1 to 9. A vertical style of 1
// with a horizontal style of 2 gives 1 + 3 * 2 + 1 = 8.
int32 CursorMarksItem(uInt32 flags) {
  return static_cast<int32>((flags & kCursorVMask) + 3 * ((flags & kCursorHMask) >> 2)) + 1;
}

// The inverse of CursorMarksItem: item 8 gives k = 7, so 7 % 3 = 1 goes in the low bits and 7 / 3
// = 2 is shifted up by two, giving 9.
uInt32 CursorMarksOfItem(int32 item) {
  const int32 k = item - 1;
  return static_cast<uInt32>((k % 3) | ((k / 3) << 2));
}

MgErr CursorLockMenu(OHeap heap, int32 graph, int32 index, Point where) {
  GraphCursorRec *c = Cursor(heap, graph, index);
  if (!c) return mgNoErr;
  c->locked = (c->flags & kCursorSnap) ? 1 : 0;
  Menu m = nullptr;
  if (MGetListMenu(MainResChain(), kCursorLockMenu, kCursorLockMenu, &m) != mgNoErr || !m) {
    DBPrintf("Couldn't load mLockedStyle");
    return mgNoErr;
  }
  const bool edit = EditModeOf(heap);
  const bool dragAllowed = !(c->flags & kCursorNoDrag);
  const int32 plots = PlotCount(heap, graph);
  if (plots > 0) {
    MInsertSeparator(m, nullptr, MCountItems(m), 0);
    for (int32 i = 0; i < plots; ++i) InsertLiteral(m, PlotNameText(heap, graph, i), MCountItems(m));
  }
  // The plot lock is tested first because choosing mode 3 sets both the snap and the lock flag.
  const int32 mode = (c->flags & kCursorLockPlot) ? 3 : (c->flags & kCursorSnap) ? 2 : 1;
  // In edit mode two entries are put in front, the dragging item and a separator, so the other
  // items move down by two. Plot 0 is then item 7 instead of 5.
  const int32 shift = edit ? 2 : 0;
  if (edit) {
    uInt8 text[256] = {};
    if (GetPopupStr(kItemAllowDrag, text) != mgNoErr || !text[0]) std::memcpy(text, "\x0D" "Allow Dragging", 14);
    MInsertItem(m, text, nullptr, dragAllowed, nullptr, 0, 0, 0);
    MInsertSeparator(m, nullptr, 1, 0);
  }
  MCheckItem(m, mode + shift, 1);
  if (plots > 0) MCheckItem(m, static_cast<int32>(c->plot) + 5 + shift, 1);
  int32 menuID = 0, item = 0;
  // In run mode the menu of a cursor that may not be dragged is shown
  // disabled as a whole: nothing can be chosen.
  if (edit || dragAllowed) GraphTrackMenu(m, where, &menuID, &item);
  MDisposeMenu(m);
  // Item 0 means nothing was chosen, which also covers the menu that was not tracked at all.
  if (!item) return mgNoErr;
  if (edit && item == 1) {
    if (GraphBackUp(heap, graph, kBackupCursor, index)) return 16;
    c = Cursor(heap, graph, index);
    c->flags ^= kCursorNoDrag;
    EraseCursor(heap, graph, *c, 1);
    return mgNoErr;
  }
  // Taking the shift off gives the run mode numbering. The separators come out as 0 and 4, which
  // CursorPaletteLockItem ignores.
  return CursorPaletteLockItem(heap, graph, index, item - shift);
}

MgErr CursorStyleMenu(OHeap heap, int32 graph, int32 index, Point where) {
  GraphCursorRec *c = Cursor(heap, graph, index);
  if (!c) return mgNoErr;
  c->style = 0;
  Menu menu = PopupMenuOf(kCursorStyleMenu), hair = PopupMenuOf(kCursorHairMenu),
       glyphs = PopupMenuOf(kMenuPointStyle);
  if (!menu) return mgNoErr;
  const int32 hairItem = CursorMarksItem(c->flags), glyphItem = static_cast<int32>(c->glyph) + 1;
  if (hair) MCheckItem(hair, hairItem, 1);
  if (glyphs) MCheckItem(glyphs, glyphItem, 1);
  MCheckItem(menu, 4, (c->flags & kCursorShowName) != 0);
  if (EditModeOf(heap) || !(c->flags & kCursorNoDrag)) MEnableItem(menu, 5);
  else MDisableItem(menu, 5);
  const uInt32 shown[2] = {c->color, c->color};
  if (auto *f = GraphHooks().prepareColorMenu) f(heap, graph, shown, 0x900);
  int32 menuID = 0, item = 0;
  GraphTrackMenu(menu, where, &menuID, &item);
  uInt32 picked[2] = {shown[0], shown[1]};
  bool pickedColour = false;
  // The finisher runs even when no item was chosen, so it stands before the early returns.
  if (auto *f = GraphHooks().colorMenuFinish) pickedColour = f(picked) != 0;
  // These menus are not disposed here, so the checks set for this cursor are taken off again
  // before any return. Items 4 and 5 need no such reset, as they are set either way at the next
  // opening.
  if (hair) MCheckItem(hair, hairItem, 0);
  if (glyphs) MCheckItem(glyphs, glyphItem, 0);
  if (!item) return mgNoErr;
  if (menuID == kMenuColour && !pickedColour) return mgNoErr;
  if (GraphBackUp(heap, graph, kBackupCursor, index)) return 16;
  c = Cursor(heap, graph, index);
  EraseCursor(heap, graph, *c, 0);
  switch (menuID) {
    case kMenuPointStyle:
      c->glyph = static_cast<uInt32>(item - 1);
      break;
    case kMenuColour:
      c->color = picked[0];
      break;
    case kCursorHairMenu:
      // Only the two mark fields are replaced; the snap, drag and name flags stay.
      c->flags = (c->flags & ~(kCursorVMask | kCursorHMask)) | CursorMarksOfItem(item);
      break;
    case kCursorStyleMenu:
      if (item == 4) {
        c->flags ^= kCursorShowName;
      } else if (item == 5) {
        // To the middle of the scales' ranges, in user units.
        const int32 xs = ObjFindPart(heap, graph, kPartXScale, 0), ys = ObjFindPart(heap, graph, kPartYScale, 0);
        const ScaleData *x = xs ? ScaleDataOf(heap, xs) : nullptr, *y = ys ? ScaleDataOf(heap, ys) : nullptr;
        // With offset 10, multiplier 2 and a range of 0 to 100 this gives 10 + 2 * 100 / 2 = 110.
        // A missing scale leaves its coordinate as it was.
        if (x) c->x = x->dOffset + x->dMultiplier * (x->dMin + x->dMax) / 2;
        if (y) c->y = y->dOffset + y->dMultiplier * (y->dMin + y->dMax) / 2;
        if (MgErr err = CursorUpdateLoc(heap, graph, c, index)) return err;
      }
      break;
    default:
      break;
  }
  c = Cursor(heap, graph, index);
  if (c) EraseCursor(heap, graph, *c, 1);
  return mgNoErr;
}
