// The cursor display and mover: rows, selection, the z column and the
// messages of both.
#include "kxcursorpal.h"

#include <algorithm>
#include <cstring>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxctrlneighbours.h"
#include "kxcursordraw.h"
#include "kxcursormenu.h"
#include "kxcursorpoint.h"
#include "kxfpdata.h"
#include "kxgraphneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "kxplotdata.h"
#include "kxsize.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "winput.h"

namespace {

// Connects the rows of the cursor display, an array of clusters, with the graph's cursor records.
// One element object stands for all visible rows: it is moved from cell to cell, and the array's
// oRC tells which cell, and so which cursor, it shows at the moment. Row walks, value display and
// message handling all depend on that position. CursorPaletteDoit receives the hits on display and
// mover and passes them on to the menus, the snapping code or the cursor movement. Record pointers
// are looked up again after calls that may change the graph's data.
constexpr int32 kContentPart = 28;
constexpr int32 kCellGrowFlag = 1 << 18;
constexpr int32 kContentInvalFlag = 1 << 2;
constexpr int32 kNameTextPart = 11;

// The order of the tests matters: the class is read only once the number is positive and the body
// is known to hold a part header. IsArray and IsCluster add the check for their larger records.
bool IsClass(OHeap heap, int32 obj, int32 cls) {
  return obj > 0 && kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(ObjPartHeader))) &&
         OHeapObjClass(heap, obj) == cls;
}
bool IsArray(OHeap heap, int32 obj) {
  return IsClass(heap, obj, kClassArray) && kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(ArrayRec)));
}
bool IsCluster(OHeap heap, int32 obj) {
  return IsClass(heap, obj, kClassCluster) && kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(ClusterRec)));
}
bool Hidden(OHeap heap, int32 obj) { return (kx::PartHdr(heap, obj)->flags & kObjFlagHidden) != 0; }
Rect &Bounds(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj)->bounds; }

bool Intensity(OHeap heap, int32 graph) {
  const int32 t = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  return t == kGraphIntensity || t == kGraphIntensityTransposed;
}

// Gives null for an index outside the list. The result points into the cursor list, so callers ask
// again after a backup or a location update instead of keeping it.
GraphCursorRec *CursorPtr(OHeap heap, int32 graph, int32 i) {
  int32 n = 0;
  GraphCursorRec *list = GraphCursorsOf(heap, graph, &n);
  return list && i >= 0 && i < n ? list + i : nullptr;
}

// A vertical display shows one column.
bool Vertical(const ArrayRec &a) { return a.nRC.h == 0; }

// The flag on the display adds 2 pixels each way: an element 20 high and 60 wide then makes a cell
// of 22 by 62.
Point CellSize(OHeap heap, int32 display, int32 elem) {
  const Rect &b = Bounds(heap, elem);
  const int32 grow = (kx::PartHdr(heap, display)->flags & kCellGrowFlag) ? 2 : 0;
  return Point{static_cast<int16>(b.bottom - b.top + grow), static_cast<int16>(b.right - b.left + grow)};
}

// Moves the element to a cell of the visible grid.
void MoveToCell(OHeap heap, int32 display, Point cell) {
  auto *a = kx::ObjRec<ArrayRec>(heap, display);
  const int32 elem = a->elementDdo;
  const Point size = CellSize(heap, display, elem);
  // The offset is relative to the cell the element stands in now: with cells 22 high, going from
  // row 1 to row 3 moves it down by 44. This holds only while oRC matches the element's real
  // position, so oRC is set together with each move.
  const Point off{static_cast<int16>((cell.v - a->oRC.v) * size.v), static_cast<int16>((cell.h - a->oRC.h) * size.h)};
  if (off.v || off.h) OffsetObjNoBkup(heap, elem, off);
  a = kx::ObjRec<ArrayRec>(heap, display);
  a->oRC = cell;
}

// The cursor index a cell shows.
int32 CellIndex(OHeap heap, int32 display) {
  const auto *a = kx::ObjRec<ArrayRec>(heap, display);
  // The cell counts from the first visible cursor: with 4 scrolled to the top, cell 2 shows cursor
  // 6.
  return CursorDisplayFirst(heap, display) + (Vertical(*a) ? a->oRC.v : a->oRC.h);
}

void Inval(OHeap heap, int32 obj) {
  if (obj) InvalObjAndOutline(heap, obj);
}

// The index of obj in a cluster's element list, -1 none.
int32 ElementPlace(OHeap heap, int32 cluster, int32 obj) {
  // The position in the element list is the same number as the kRow constants that
  // CursorRowControl takes, so the result can be switched on directly.
  if (!IsCluster(heap, cluster)) return -1;
  const int32 list = kx::ObjRec<ClusterRec>(heap, cluster)->ddoList;
  for (int32 i = 0, n = list ? ObjListCount(heap, list) : 0; i < n; ++i)
    if (ObjListEntry(heap, list, i) == obj) return i;
  return -1;
}

// Places a snapped cursor on its point (or the nearest one) and shows it.
MgErr PlaceSnapped(OHeap heap, int32 graph, int32 index, bool wasSnapped) {
  // A cursor that was already snapped keeps its point index and only has its values read again,
  // perhaps from another plot. One that was free first looks for the point nearest to its pixel
  // position.
  ConstTDPtr td = nullptr;
  const void *data = GraphCursorValue(heap, graph, &td);
  GraphCursorRec *c = CursorPtr(heap, graph, index);
  if (!c || !td) return mgNoErr;
  int32 plot = static_cast<int32>(c->plot), point = static_cast<int32>(c->index);
  if (!wasSnapped) {
    // A cursor locked to its plot searches that plot alone; -1 opens the search to the others.
    const int32 only = (c->flags & kCursorLockPlot) ? plot : -1;
    int32 p = -1, i = -1;
    CursorFindNearestPoint(heap, graph, td, data, Point{c->locV, c->locH}, only, &p, &i, 0);
    // Without a nearby point the cursor stays where it is.
    if (p < 0 || i < 0) return mgNoErr;
    plot = p, point = i;
  }
  float64 x = 0, y = 0, z = 0;
  if (CursorPointValue(heap, graph, td, data, plot, point, &x, &y, &z) != kCursorPointFound) return mgNoErr;
  c = CursorPtr(heap, graph, index);
  // The old pixel position is kept because CursorUpdateLoc changes it, and the marks are moved by
  // the difference.
  const int16 oldV = c->locV, oldH = c->locH;
  c->plot = static_cast<uInt32>(plot), c->index = static_cast<uInt32>(point);
  c->x = x, c->y = y, c->z = z;
  if (CursorUpdateLoc(heap, graph, c, -1)) return kCursorReplyMemFull;
  c = CursorPtr(heap, graph, index);
  MoveCursorMarks(heap, graph, index, c->locH - oldH, c->locV - oldV, 1);
  return mgNoErr;
}

}  // namespace

// ---- Finding the parts ----

int32 CursorDisplayOf(OHeap heap, int32 graph) {
  if (!IsClass(heap, graph, kClassGraphChart)) return 0;
  const int32 d = ObjFindPart(heap, graph, kCursorDisplayPart, 0);
  return IsArray(heap, d) ? d : 0;
}

int32 CursorMoverOf(OHeap heap, int32 graph) {
  if (!IsClass(heap, graph, kClassGraphChart)) return 0;
  const int32 m = ObjFindPart(heap, graph, kCursorMoverPart, 0);
  return IsCluster(heap, m) ? m : 0;
}

int32 CursorDisplayRow(OHeap heap, int32 display) {
  if (!IsArray(heap, display)) return 0;
  const int32 e = kx::ObjRec<ArrayRec>(heap, display)->elementDdo;
  return IsCluster(heap, e) ? e : 0;
}

// A place outside the element list gives 0, as does a row that is no cluster, so callers can chain
// the lookups and test only the last result.
int32 CursorRowControl(OHeap heap, int32 row, int32 place) {
  if (!IsCluster(heap, row)) return 0;
  const int32 list = kx::ObjRec<ClusterRec>(heap, row)->ddoList;
  if (!list || place < 0 || place >= ObjListCount(heap, list)) return 0;
  return ObjListEntry(heap, list, place);
}

int32 CursorDisplayFirst(OHeap heap, int32 display) {
  if (!IsArray(heap, display)) return 0;
  const int32 dso = kx::ObjRec<ArrayRec>(heap, display)->dsOffset;
  // The array's private data starts with a handle to its indexes; the second 4-byte value in it is
  // the first visible cursor. A missing or short handle counts as unscrolled, index 0.
  const UPtr priv = dso ? DSOfstToPtr(heap, dso) : nullptr;
  if (!priv) return 0;
  UHandle indexes = nullptr;
  std::memcpy(&indexes, priv, sizeof indexes);
  if (!indexes || !*indexes || DSGetHandleSize(indexes) < 8) return 0;
  int32 first = 0;
  std::memcpy(&first, *indexes + 4, 4);
  return first;
}

// ---- Rows ----

Bool32 CursorPaletteSelectRow(OHeap heap, int32 display, int32 cursor, int32 *previous) {
  if (!CursorDisplayRow(heap, display)) return 0;
  const ArrayRec a = *kx::ObjRec<ArrayRec>(heap, display);
  const int32 rel = cursor - CursorDisplayFirst(heap, display);
  const bool vertical = Vertical(a);
  // nRC holds the last visible cell, not a count: with first cursor 3 and nRC.v of 1, only cursors
  // 3 and 4 can be selected.
  if (rel < 0 || rel > (vertical ? a.nRC.v : a.nRC.h)) return 0;
  // The previous position is handed out as a cursor index, not a cell, so it can be passed back to
  // this function to restore the element. It is left untouched when the row is out of view.
  if (previous) *previous = CellIndex(heap, display);
  MoveToCell(heap, display, vertical ? Point{static_cast<int16>(rel), 0} : Point{0, static_cast<int16>(rel)});
  return 1;
}

void ForEachCursorPaletteRow(OHeap heap, int32 display, int32 graph, CursorRowProc proc, Bool32 all, void *user) {
  const int32 elem = CursorDisplayRow(heap, display);
  if (!elem || !proc) return;
  // The standard array look has no content part of its own: then the
  // display itself says whether its rows show.
  const int32 content = ObjFindPart(heap, display, kContentPart, 0);
  if ((content && Hidden(heap, content)) || Hidden(heap, elem)) return;
  // The all argument overrides only the hidden state of the display itself; a hidden content part
  // or element still ends the walk.
  if (!all && Hidden(heap, display)) return;
  const ArrayRec a = *kx::ObjRec<ArrayRec>(heap, display);
  const int32 rows = a.nRC.v + 1, cols = a.nRC.h + 1;
  // The walk begins at the current cell and wraps round, so it ends where it began. With two rows
  // and the element in row 1 it visits 1, then 0, and the last MoveToCell puts it back in row 1.
  Point cell = a.oRC;
  for (int32 k = 0; k < rows * cols; ++k) {
    MoveToCell(heap, display, cell);
    const int32 index = CellIndex(heap, display);
    int32 n = 0;
    // The list is fetched for each cell because the callback may change the graph. Rows beyond the
    // last cursor are still visited, with a null record.
    GraphCursorRec *list = GraphCursorsOf(heap, graph, &n);
    proc(heap, elem, list && index >= 0 && index < n ? list + index : nullptr, index, user);
    if (++cell.h > a.nRC.h) {
      cell.h = 0;
      if (++cell.v > a.nRC.v) cell.v = 0;
    }
  }
  MoveToCell(heap, display, cell);
}

int32 CursorRowShowValues(OHeap heap, int32 row, const GraphCursorRec *cursor, int32 mask) {
  if (!cursor || !IsCluster(heap, row)) return 0;
  // Rows of inactive cursors are left alone unless the mask asks for them.
  if (!(mask & kRowShowAlways) && !cursor->active) return 0;
  // When the caller names no way of showing, the flag on the content part decides between
  // invalidating the controls and drawing their values at once.
  if (!(mask & (kRowInval | kRowDisplay))) {
    const int32 display = kx::PartHdr(heap, row)->owner;
    const int32 content = display ? ObjFindPart(heap, display, kContentPart, 0) : 0;
    mask |= content && (kx::PartHdr(heap, content)->flags & kContentInvalFlag) ? kRowInval : kRowDisplay;
  }
  struct Field {
    int32 bit, place;
    const void *value;
  } fields[] = {{kRowShowX, kRowX, &cursor->x},
                {kRowShowY, kRowY, &cursor->y},
                {kRowShowZ, kRowZ, &cursor->z},
                {kRowShowActive, kRowActive, &cursor->active}};
  int32 touched = 0;
  for (const Field &f : fields) {
    if (!(mask & f.bit)) continue;
    const int32 ctl = CursorRowControl(heap, row, f.place);
    if (!ctl) continue;
    if (mask & kRowInval) {
      Inval(heap, ctl);
    } else {
      // The force flag is shared state, so its old value is put back after each control.
      PanelDisplayFlags &d = DisplayFlags();
      const bool was = d.forceDisplay;
      d.forceDisplay = true;
      DisplayCtrlValue(heap, ctl, f.value, f.value);
      DisplayFlags().forceDisplay = was;
    }
    touched |= f.bit;
  }
  // Only fields whose control was found are reported, so the result can be smaller than the mask.
  return touched;
}

void CursorPaletteUpdateRows(OHeap heap, int32 graph, int32 mask) {
  const int32 display = CursorDisplayOf(heap, graph);
  if (!display || Hidden(heap, display)) return;
  // The mask is passed by address, which works because the walk finishes before this function
  // returns.
  ForEachCursorPaletteRow(
      heap, display, graph,
      [](OHeap h, int32 row, GraphCursorRec *c, int32, void *m) { CursorRowShowValues(h, row, c, *static_cast<int32 *>(m)); },
      0, &mask);
}

void CursorPaletteInvalColors(OHeap heap, int32 graph) {
  const int32 display = CursorDisplayOf(heap, graph);
  if (!display || Hidden(heap, display)) return;
  ForEachCursorPaletteRow(
      heap, display, graph,
      [](OHeap h, int32 row, GraphCursorRec *, int32, void *) {
        const int32 style = CursorRowControl(h, row, kRowStyle);
        const int32 face = style ? ObjFindPart(h, style, 21, 0) : 0;
        Inval(h, face ? face : style);
      },
      0, nullptr);
}

void CursorRowDrawSymbol(OHeap heap, int32 row, const GraphCursorRec *cursor, int32 graph) {
  (void)graph;
  const int32 style = row ? CursorRowControl(heap, row, kRowStyle) : 0;
  const int32 face = style ? ObjFindPart(heap, style, 21, 0) : 0;
  if (!face || Hidden(heap, face) || Hidden(heap, style)) return;
  DColor background = 0xFFFFFF;
  if (IsClass(heap, face, kClassCosmetic) && kx::ObjBodyFits(heap, face, kCosmFgColor + 4))
    background = kx::OHeapWord(heap, face + kCosmFgColor);
  // A row without a cursor is drawn from a zeroed record in the transparent colour.
  GraphCursorRec none{};
  none.color = kCursorTransparent;
  DrawCursorMiniature(cursor ? *cursor : none, Bounds(heap, face), background);
}

void CursorPaletteDrawSymbols(OHeap heap, int32 graph) {
  const int32 display = CursorDisplayOf(heap, graph);
  if (!display || Hidden(heap, display)) return;
  struct Walk {
    int32 graph, display;
  } walk{graph, display};
  ForEachCursorPaletteRow(
      heap, display, graph,
      [](OHeap h, int32, GraphCursorRec *c, int32 index, void *u) {
        const auto *w = static_cast<Walk *>(u);
        // Despite the name nothing is drawn here directly: cursors still marked new are
        // initialised and the rest are skipped.
        if (!c || !(c->flags & kCursorNew)) return;
        // During the walk oRC is the cell being visited, so it gives the position in view, while
        // index is the place in the cursor list. InitNewCursor takes both.
        const ArrayRec &a = *kx::ObjRec<ArrayRec>(h, w->display);
        const int32 row = Vertical(a) ? a.oRC.v : a.oRC.h;
        InitNewCursor(h, w->graph, row, index);
        const int32 area = ObjFindPart(h, w->graph, kContentPart, 0);
        if (area) Inval(h, area);
      },
      0, &walk);
}

// ---- The z column ----

void CursorPaletteShowZ(OHeap heap, int32 graph) {
  const int32 row = CursorDisplayRow(heap, CursorDisplayOf(heap, graph));
  const int32 z = CursorRowControl(heap, row, kRowZ), y = CursorRowControl(heap, row, kRowY);
  if (!z || !y) return;
  const bool show = Intensity(heap, graph);
  // Hidden equal to show means the column is in the wrong state. Otherwise there is nothing to do,
  // and repeated calls cannot shift the other columns twice.
  if (Hidden(heap, z) != show) return;
  const int32 list = kx::ObjRec<ClusterRec>(heap, row)->ddoList;
  const int32 n = ObjListCount(heap, list);
  const int32 width = Bounds(heap, z).right - Bounds(heap, z).left;
  auto visibleOthers = [&](auto fn) {
    for (int32 i = 0; i < n; ++i) {
      const int32 c = ObjListEntry(heap, list, i);
      if (c != z && !Hidden(heap, c)) fn(c);
    }
  };
  if (show) {
    // With y ending at 100 and z 50 wide, z goes to 102 and the visible controls that start at 102
    // or later move right by 52. Hiding z takes the same 52 back.
    const int32 at = Bounds(heap, y).right + 2;
    OffsetObjNoBkup(heap, z, Point{0, static_cast<int16>(at - Bounds(heap, z).left)});
    visibleOthers([&](int32 c) {
      if (Bounds(heap, c).left >= at) OffsetObjNoBkup(heap, c, Point{0, static_cast<int16>(width + 2)});
    });
    kx::PartHdr(heap, z)->flags &= ~kObjFlagHidden;
  } else {
    // A copy, since the bounds are compared while other controls are being moved.
    const Rect zb = Bounds(heap, z);
    bool overlapped = false;
    visibleOthers([&](int32 c) {
      const Rect &b = Bounds(heap, c);
      if (b.left < zb.right && b.right > zb.left) overlapped = true;
    });
    // If a visible control shares z's horizontal span, there is no free gap to close, so the
    // columns stay in place.
    if (!overlapped)
      visibleOthers([&](int32 c) {
        if (Bounds(heap, c).left >= zb.right) OffsetObjNoBkup(heap, c, Point{0, static_cast<int16>(-(width + 2))});
      });
    kx::PartHdr(heap, z)->flags |= kObjFlagHidden;
  }
  Inval(heap, CursorDisplayOf(heap, graph));
}

void CursorPaletteSetZDir(OHeap heap, int32 graph, Bool32 indicator) {
  const int32 z = CursorRowControl(heap, CursorDisplayRow(heap, CursorDisplayOf(heap, graph)), kRowZ);
  if (!z) return;
  if (indicator)
    kx::PartHdr(heap, z)->flags |= 1;
  else
    kx::PartHdr(heap, z)->flags &= ~1;
}

// Climbs the owners from the text part through string, cluster and array, checking the class at
// each step, and takes the array's owner as the graph. The output is zeroed first, so it is 0
// after any failed step.
Bool32 IsCursorNameText(OHeap heap, int32 obj, int32 *graph) {
  if (graph) *graph = 0;
  if (obj <= 0 || !kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(ObjPartHeader)))) return 0;
  if (kx::PartHdr(heap, obj)->partID != kNameTextPart) return 0;
  const int32 str = kx::PartHdr(heap, obj)->owner;
  if (!IsClass(heap, str, kClassString)) return 0;
  const int32 cluster = kx::PartHdr(heap, str)->owner;
  if (!IsCluster(heap, cluster)) return 0;
  const int32 array = kx::PartHdr(heap, cluster)->owner;
  if (!IsArray(heap, array) || kx::PartHdr(heap, array)->partID != kCursorDisplayPart) return 0;
  if (graph) *graph = kx::PartHdr(heap, array)->owner;
  return 1;
}

// ---- Messages ----

namespace {

// Where the row's menus pop up: the mouse being tracked.
Point TrackedPoint() {
  Point where{};
  int32 modifiers = 0;
  // Without the hook the point stays at 0, 0.
  if (auto *f = CtrlHooks().trackedMouse) f(&where, &modifiers);
  return where;
}

}  // namespace

MgErr CursorPaletteLockItem(OHeap heap, int32 graph, int32 index, int32 item) {
  GraphCursorRec *c = CursorPtr(heap, graph, index);
  if (!c) return mgNoErr;
  // Taken before the flags change, because PlaceSnapped must know whether the stored point index
  // is already in use.
  const bool wasSnapped = (c->flags & kCursorSnap) != 0;
  uInt32 flags = c->flags, plot = c->plot;
  switch (item) {
    case 1: flags &= ~(kCursorSnap | kCursorLockPlot); break;
    case 2: flags = (flags | kCursorSnap) & ~kCursorLockPlot; break;
    case 3: flags |= kCursorSnap | kCursorLockPlot; break;
    default:
      // Item 4 is the separator and falls out here. From 5 on the items are plots: item 6 selects
      // plot 1, and a cursor snapped to point 12 then goes to point 12 of that plot. The mode
      // flags are unchanged by this.
      if (item < 5) return mgNoErr;
      plot = static_cast<uInt32>(item - 5);
      break;
  }
  // Choosing the current setting again makes no backup.
  if (flags == c->flags && plot == c->plot) return mgNoErr;
  if (GraphBackUp(heap, graph, kBackupCursor, index)) return kCursorReplyMemFull;
  c = CursorPtr(heap, graph, index);
  c->flags = flags, c->plot = plot;
  c->locked = (flags & kCursorSnap) ? 1 : 0;
  // A cursor that is not snapped keeps its position; only its flags and plot are stored.
  if (flags & kCursorSnap) {
    if (const MgErr e = PlaceSnapped(heap, graph, index, wasSnapped)) return e;
    const int32 row = CursorDisplayRow(heap, CursorDisplayOf(heap, graph));
    if (row) CursorRowShowValues(heap, row, CursorPtr(heap, graph, index), 0x17);
  }
  return mgNoErr;
}

int32 CursorPaletteDoit(OHeap heap, int32 graph, const int32 *path, int32 depth, int32 message,
                        const CursorPaletteHit &hit, int32 reply) {
  // The path runs from the graph through the display and the row to the control. The reply is
  // passed through unchanged unless an operation fails, in which case the memory reply replaces
  // it.
  if (!path || depth < 2 || path[0] != graph) return reply;
  const int32 display = CursorDisplayOf(heap, graph);
  if (hit.partId == kCursorMoverPart) {
    const int32 mover = CursorMoverOf(heap, graph);
    if (!(reply & kCursorReplyActed) || !mover) return reply;
    const int32 button = ElementPlace(heap, mover, path[depth - 1]);
    GraphPrivData *priv = GraphPrivOf(heap, graph);
    // The button's place also indexes the mover flags, so it must lie from 0 to 3, and its flag
    // must be set for a step to be made.
    if (button < 0 || button > 3 || !priv || !priv->mover[button]) return reply;
    const int16 s = (message == kCursorMsgTrack && (hit.modifiers & kModShift)) ? 2 : 1;
    // Points are vertical first, so the order is left, right, up, down. Shift while tracking
    // doubles the step from 1 to 2.
    const Point steps[] = {{0, static_cast<int16>(-s)}, {0, s}, {static_cast<int16>(-s), 0}, {s, 0}};
    return MoveActiveCursors(heap, graph, steps[button]) ? kCursorReplyMemFull : reply;
  }
  if (hit.partId != kCursorDisplayPart || !display || path[1] != display) return reply;
  if (depth == 2) {
    if ((reply & kCursorReplyActed) && (message == 24 || message == 26 || (message == 4 && !(reply & 0x400))))
      Inval(heap, graph);
    return reply;
  }
  const int32 row = CursorDisplayRow(heap, display);
  // Only a path that goes through the row to one of its controls gets a place; a hit elsewhere in
  // the display just has the style faces redrawn.
  const int32 place = depth >= 4 && path[2] == row ? ElementPlace(heap, row, path[3]) : -1;
  if (place < 0) {
    CursorPaletteInvalColors(heap, graph);
    return reply;
  }
  // The name control is the exception: an edit of its text is handled even when the reply does not
  // say that the control acted.
  if (!(reply & kCursorReplyActed) && !(place == kRowName && (reply & kCursorReplyNameEdit))) return reply;
  // Depends on the element still standing in the row that was hit, since the cell is read from the
  // array.
  const int32 index = CellIndex(heap, display);
  GraphCursorRec *c = CursorPtr(heap, graph, index);
  if (!c) {
    DBAssert("graphcrs", __LINE__, "a cursor row without its cursor");
    return reply;
  }
  switch (place) {
    case kRowLock:
      if (Intensity(heap, graph)) {
        // On an intensity graph no menu opens; the button switches between free and snapped.
        if (CursorPaletteLockItem(heap, graph, index, (c->flags & kCursorSnap) ? 1 : 2)) return kCursorReplyMemFull;
      } else if (CursorLockMenu(heap, graph, index, TrackedPoint())) {
        return kCursorReplyMemFull;
      }
      break;
    case kRowX:
    case kRowY:
    case kRowZ: {
      const int16 oldV = c->locV, oldH = c->locH;
      if (CursorUpdateLoc(heap, graph, c, -1)) return kCursorReplyMemFull;
      c = CursorPtr(heap, graph, index);
      // A snapped cursor cannot stay at an arbitrary entered value. Its pixel position is worked
      // out first, the cursor is set again from that position, and the location is updated once
      // more. The marks then move by the whole difference from the old position.
      if (c->flags & kCursorSnap) {
        if (CursorSetFromPixel(heap, graph, c, nullptr, nullptr, -1, nullptr)) return kCursorReplyMemFull;
        c = CursorPtr(heap, graph, index);
        if (CursorUpdateLoc(heap, graph, c, -1)) return kCursorReplyMemFull;
        c = CursorPtr(heap, graph, index);
      }
      MoveCursorMarks(heap, graph, index, c->locH - oldH, c->locV - oldV, 1);
      const int32 mask = place == kRowX ? 21 : place == kRowY ? 22 : 4;
      CursorRowShowValues(heap, row, CursorPtr(heap, graph, index), mask);
      break;
    }
    case kRowName: {
      // The label is taken away, every label measured again and drawn.
      GraphCursorRec old{};
      // Measuring overwrites the stored label size, so the old label is erased first, from a copy
      // that still holds the old size.
      std::memcpy(&old, c, sizeof old);
      if (old.flags & kCursorShowName) EraseCursor(heap, graph, old, 0);
      if (MeasureCursorLabels(heap, graph, nullptr)) return kCursorReplyMemFull;
      c = CursorPtr(heap, graph, index);
      if (c && (c->flags & kCursorShowName)) EraseCursor(heap, graph, *c, 1);
      break;
    }
    case kRowStyle:
      if (CursorStyleMenu(heap, graph, index, TrackedPoint())) return kCursorReplyMemFull;
      break;
    default:
      break;
  }
  return reply;
}
