// The Table's hit testing, action and pop-up items: the zones above and
// left of the cells, cells and grid lines with their cursors, the scroll
// bars, selection by clicks and drags, in-place editing through the edit
// label with key navigation, and the table's own pop-up items.
#include "kxtableact.h"

#include <algorithm>
#include <climits>
#include <string>

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxctrlneighbours.h"
#include "kxctrlop.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxpopup.h"
#include "kxtable.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "winput.h"

using kx::panel::EditMode;
using kx::panel::HasHdr;
using kx::panel::RootWord;

namespace {

// The actions TableODoitMethod tells apart; other actions mostly get the base class's reply.
constexpr int32 kActionGiveColour = 6, kActionOperate = 14, kActionKey = 15;
constexpr int32 kPhaseDown = 1, kPhaseUp = 2, kPhaseMoved = 3;
// What a press does, combined in CellTrack::bits: edit the cell, select, and scroll when dragged
// outside. CellAreaHit sets them and TrackCells obeys them.
constexpr int32 kTrackEdit = 0x20, kTrackSelect = 0x40, kTrackScroll = 0x80;
// Set on the edit label by EditKey once a key has really altered its text.
constexpr int32 kLabelChanged = 0x20000000;
constexpr int32 kItemDragScrolls = 247, kItemIndex = 163, kItemVBar = 164, kItemHBar = 165, kItemRowHeaders = 166,
                kItemColHeaders = 167, kItemEmpty = 170, kItemShowSel = 159;
// While the VI state has this bit, the item that empties the table is disabled, and it is refused
// if chosen.
constexpr int32 kVIStateNoData = 0x800;
// The undo action of a key entry.
constexpr int32 kUndoKeyEntry = 11;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// The bottom and right edges lie outside: for a rectangle from 10 to 20, 19 is in and 20 is not.
// The clamps in TrackCells subtract 1 for this reason.
bool PtIn(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }
int32 &Flags(OHeap heap, int32 t) { return H(heap, t)->flags; }

// The press under way in the cells (one at a time, as the panel tracks).
struct CellTrack {
  // 0 means no press is under way, and TrackCells ignores calls for a table other than this one.
  int32 table = 0;
  int32 bits = 0;
  // A single -1 means a press between rows or columns, where the other direction keeps its
  // selection. Both at -1 mean the anchor is still to be set from the first press.
  int32 anchorRow = -1, anchorCol = -1;
  int32 bar = 0;  // a press on a scroll bar: its part id
};
// Filled by the hit test, used by the action calls that follow and cleared on release. The two
// methods share the press through this variable alone.
CellTrack gTrack;

// Without a cell area part the rectangle is empty, so no point lies in it.
Rect CellArea(OHeap heap, int32 t) {
  const int32 part = ObjFindPart(heap, t, kTableCellArea, 0);
  return part ? H(heap, part)->bounds : Rect{};
}

void ValueDims(OHeap heap, int32 t, int32 *rows, int32 *cols) {
  *rows = *cols = 0;
  // The value starts with two int32 counts, rows then columns, followed by the cell handles. A
  // missing or too short value reads as 0 by 0, and negative counts read as 0.
  UHandle *v = TableValue(heap, t);
  if (!v || !*v || !**v || DSGetHandleSize(*v) < 8) return;
  *rows = std::max(0, reinterpret_cast<const int32 *>(**v)[0]);
  *cols = std::max(0, reinterpret_cast<const int32 *>(**v)[1]);
}

bool HasData(OHeap heap, int32 t) {
  int32 rows = 0, cols = 0;
  ValueDims(heap, t, &rows, &cols);
  return rows > 0 && cols > 0;
}

bool HoldsFocus(OHeap heap, int32 t) { return RootWord(heap, kRootFocusWord) == t; }
// The root word holds the text record's address as an int32, so the editor's address is cut to the
// same width before comparing.
bool EditorIsFocusText(OHeap heap, int32 t) {
  TRec te = TableEditText(heap, t);
  return te && RootWord(heap, kRootFocusTextWord) == static_cast<int32>(reinterpret_cast<uintptr_t>(te));
}

// The order is first row, first column, end row, end column. The ends are exclusive: selecting the
// whole table passes the counts themselves.
void Select(OHeap heap, int32 t, int32 r0, int32 c0, int32 r1, int32 c1) {
  const int32 sel[4] = {r0, c0, r1, c1};
  TableSetSelection(heap, t, sel);
}

// The selection spanning the anchor and the cell (a -1 anchor keeps the
// selection's own rows or columns).
void SelectSpan(OHeap heap, int32 t, int32 row, int32 col) {
  // Works out the selection afresh from the anchor on each call, so a drag that turns back shrinks
  // it again.
  TablePrivData *p = TablePriv(heap, t);
  if (!p) return;
  // The stored corners may be in either order; sorting them keeps a direction without an anchor
  // well formed.
  int32 r0 = std::min(p->selRow0, p->selRow1), r1 = std::max(p->selRow0, p->selRow1);
  int32 c0 = std::min(p->selCol0, p->selCol1), c1 = std::max(p->selCol0, p->selCol1);
  // Turns the last cell into an exclusive end without overflowing at the largest int32.
  auto past = [](int32 v) { return v < INT32_MAX ? v + 1 : v; };
  // With the anchor at row 5 and the point at row 2, the rows run from 2 to the exclusive end 6,
  // so the anchor's own row stays included.
  if (gTrack.anchorRow >= 0) r0 = std::min(gTrack.anchorRow, row), r1 = past(std::max(gTrack.anchorRow, row));
  if (gTrack.anchorCol >= 0) c0 = std::min(gTrack.anchorCol, col), c1 = past(std::max(gTrack.anchorCol, col));
  if (gTrack.anchorRow >= 0 && gTrack.anchorCol >= 0 && row == gTrack.anchorRow && col == gTrack.anchorCol)
    r1 = r0, c1 = c0;
  Select(heap, t, r0, c0, r1, c1);
}

// The zones of the frame above and left of the cells while operating.
int32 FrameZone(OHeap heap, int32 t, const HitTestMsg *m, HitReply *r) {
  // These zones exist only while the selection is shown and the table has cells to select.
  const int32 f = Flags(heap, t);
  if (!(f & kTableSelShown) || !HasData(heap, t)) return 0;
  TablePrivData *p = TablePriv(heap, t);
  const Rect a = CellArea(heap, t);
  // Bit 1 stands for above the cells and bit 2 for left of them, so 3 is the corner. Points level
  // with or beyond the far edges belong to no zone.
  int32 zone = (m->where.v < a.top ? 1 : 0) | (m->where.h < a.left ? 2 : 0);
  if (!zone || !p || m->where.v >= a.bottom || m->where.h >= a.right) return 0;
  // The point is pulled just inside the cells so that the cell lookup yields the column below it
  // or the row beside it.
  Point in{static_cast<int16>(std::max<int32>(m->where.v, a.top + 1)),
           static_cast<int16>(std::max<int32>(m->where.h, a.left + 1))};
  Rect rc{};
  int32 row = 0, col = 0;
  TableHitCell(heap, t, in, &rc, &row, &col, 0);
  // A zone counts only next to a shown column or row. The sum is taken in 64 bits because the
  // first position plus the visible count could overflow an int32.
  if (zone & 1 && (col < p->leftCol || col >= int64(p->leftCol) + p->visCols)) zone &= ~1;
  if (zone & 2 && (row < p->topRow || row >= int64(p->topRow) + p->visRows)) zone &= ~2;
  if (((zone & 1) && col < p->leftCol && col != 0) || ((zone & 2) && row < p->topRow && row != 0)) zone = 3;
  if (!zone) return 0;
  int32 rows = 0, cols = 0;
  ValueDims(heap, t, &rows, &cols);
  // Hovering changes only the cursor, to 48, 49 or 50 by zone, and must return before the
  // selection is touched.
  if (m->kind == kHitOperate + 1) {
    r->cursor = 47 + zone;
    return kHRHover;
  }
  // Zone 1 spans all rows at the column with equal column ends, zone 2 all columns at the row with
  // equal row ends, and the corner takes the whole table.
  if (zone == 1) Select(heap, t, 0, col, rows, col);
  else if (zone == 2) Select(heap, t, row, 0, row, cols);
  else Select(heap, t, 0, 0, rows, cols);
  return zone == 3 ? kHRHit : kHROperate;
}

int32 CellAreaHit(OHeap heap, int32 t, const HitTestMsg *m, HitReply *r, int32 answer) {
  const int32 kind = m->kind;
  // A hover kind is its press kind plus 1, so both share one lookup mode: 1 for operating, 2 for
  // labeling, 0 for the rest.
  const int32 mode = (kind == kHitOperate || kind == kHitOperate + 1) ? 1
                     : (kind == kHitLabeling || kind == kHitLabeling + 1) ? 2 : 0;
  Rect rc{};
  int32 row = 0, col = 0;
  const int32 zone = TableHitCell(heap, t, m->where, &rc, &row, &col, mode);
  const bool corner = zone == 0 && row == -1 && col == -1;
  const bool byInval = HasHdr(heap, ObjFindPart(heap, t, kTableCellArea, 0)) &&
                       (H(heap, ObjFindPart(heap, t, kTableCellArea, 0))->flags & 0x4);
  if (IsHover(kind)) {
    // The track rectangle is narrowed to the hit cell unless the cell area part has flag 0x4, in
    // which case the one already in the reply stands.
    if (!byInval) r->track = rc;
    switch (kind) {
      case kHitPosition + 1:
        if (zone == 1 || zone == 3) r->cursor = 46;
        else if (zone == 2 || zone == 4) r->cursor = 47;
        break;
      case kHitLabeling + 1: r->cursor = corner ? 2 : kCursorText; break;
      case kHitOperate + 1:
        // Zone 3 is tested first, then zone 4, then the corner, whose cursor depends on whether
        // the selection is shown; anything left gets 11.
        r->cursor = zone == 3 ? 49 : zone == 4 ? 48 : corner ? ((Flags(heap, t) & kTableSelShown) ? 50 : 0) : 11;
        break;
      default: break;
    }
    return answer ? answer : kHRHover;
  }
  if (kind != kHitOperate && kind != kHitLabeling) return answer;
  // A table the operating tool may not operate now (an indicator in run
  // mode) is hit whole: its cells are not edited.
  if (kind == kHitOperate && answer != kHROperate) return answer;
  int32 rows = 0, cols = 0;
  ValueDims(heap, t, &rows, &cols);
  if (corner) {
    // With the labeling tool the corner is merely hit; only operating selects the whole table.
    if (kind != kHitOperate) return kHRHit;
    Select(heap, t, 0, 0, rows, cols);
    return kHRHit;
  }
  if (zone == 4 || zone == 3) {
    if (kind != kHitOperate) return kHRHit;
    // An insertion position across the table; a drag extends it.
    gTrack = CellTrack{t, kTrackSelect, zone == 4 ? -1 : row, zone == 4 ? col : -1, 0};
    if (zone == 4) Select(heap, t, 0, col, rows, col);
    else Select(heap, t, row, 0, row, cols);
    return kHROperate;
  }
  if (zone != 0) return answer;
  int32 bits = kTrackEdit;
  // Selecting and drag scrolling need the operating tool and a real cell. A press with row or
  // column -1, or with the labeling tool, only edits.
  if (kind == kHitOperate && row >= 0 && col >= 0) {
    bits |= kTrackSelect;
    if (Flags(heap, t) & kTableDragScrolls) bits |= kTrackScroll;
  }
  // The anchors wait for the first action call, because the Shift key decides there where they go.
  gTrack = CellTrack{t, bits, -1, -1, 0};
  // The reported point is kept inside the cell: with the cell from 10 to 20, a press at 25 is
  // reported at 19. The inner max keeps the lower limit from exceeding the upper one, which clamp
  // requires, when the cell's rectangle is empty.
  r->where = Point{static_cast<int16>(std::clamp<int32>(m->where.v, rc.top, std::max<int32>(rc.top, rc.bottom - 1))),
                   static_cast<int16>(std::clamp<int32>(m->where.h, rc.left, std::max<int32>(rc.left, rc.right - 1)))};
  return kHROperate;
}

}  // namespace

int32 TableOHitTestMethod(OHeap heap, int32 t, ObjArg msgArg, ObjArg stepArg, ObjArg replyArg) {
  const auto *m = msgArg.Ptr<const HitTestMsg>();
  auto *r = replyArg.Ptr<HitReply>();
  // The base class finds the part first; everything below only refines its answer by that part.
  const int32 answer = ClassHitTest(kClassDataDisplayObject, heap, t, msgArg, stepArg, replyArg);
  if (!answer || !m || !r || !TableRecOf(heap, t)) return answer;
  // Outside edit mode a greyed or disabled table is hit as a whole, so no cell press or selection
  // starts.
  if ((Flags(heap, t) & (kPFlagGreyed | kPFlagDisabled)) && !EditMode(heap)) return kHRHit;
  if (r->partID == kPartFrame || r->partID == 0) {
    if (answer == kHRResize) {
      // The smallest size allowed when resizing is raised by 30 each way for a table.
      r->minExtent.v = static_cast<int16>(r->minExtent.v + 30);
      r->minExtent.h = static_cast<int16>(r->minExtent.h + 30);
      return answer;
    }
    // Only operating looks for the zones outside the cells; without a zone the base's answer
    // stands.
    if (m->kind == kHitOperate || m->kind == kHitOperate + 1)
      if (const int32 z = FrameZone(heap, t, m, r)) return z;
    return answer;
  }
  if (r->partID == kTableCellArea) return CellAreaHit(heap, t, m, r, answer);
  return answer;
}

namespace {

// The index display of the order (0 the column's, 1 the row's) when it
// shows; 0 otherwise.
int32 IndexDisplay(OHeap heap, int32 t, int32 order) {
  const int32 part = ObjFindPart(heap, t, kTableIndexDisplay, order);
  return part && !(H(heap, part)->flags & kPFlagHidden) ? part : 0;
}

// The focus goes to an index display: it gets the key message of code 38
// with its whole text selected, along its own road.
int32 GoToIndexDisplay(OHeap heap, int32 t, int32 part) {
  // A cell edit under way is closed before the focus moves, the text being deactivated first and
  // the edit ended after.
  if (EditorIsFocusText(heap, t)) {
    if (TRec te = TableEditText(heap, t)) TDeactivate(te, 0);
    TableEndCellEdit(heap, t, 0);
  }
  kx::HeapSetKbdFocus(heap, part, 0, nullptr);
  // A made-up key event: only kind and key code are filled in and the remaining fields stay zero.
  WEvent e{};
  e.kind = weKey;
  e.data[kEvWordKey] = 38;
  HitReply r{};
  r.event = &e;
  r.selStart = 0;
  r.selEnd = 0x7FFFFFFF;
  // The road leads from the table through its parts to the display and ends in an empty step. The
  // message starts at the second step, as it is sent to the display itself.
  ObjPathStep path[3] = {{t, kx::FourCC("DDO "), kParts, 0}, {part, kx::panel::KindOf(heap, part), kSelf, 0}, {}};
  const int32 reply = ObjSendDoit(heap, part, 15, &path[1], &r);
  ObjSendInval(heap, t, kInvalWhole);
  // Bit 0x800 is what makes TableODoitMethod pass a display's key on to the table. Removing it
  // keeps the same key from navigating twice.
  return reply & ~0x800;
}

}  // namespace

int32 TableKeyNavigate(OHeap heap, int32 t, int32 code, int32 from) {
  TableRec *rec = TableRecOf(heap, t);
  TablePrivData *p = TablePriv(heap, t);
  if (!rec || !p) return 0;
  // Code 40 takes part in moving between displays and cells only when no text has the focus.
  const bool noFocusText = RootWord(heap, kRootFocusTextWord) == 0;
  int32 lastRow = 0, lastCol = 0;
  TableLastVisible(heap, t, &lastRow, &lastCol);
  // The focus between the index displays and the cells.
  const bool handOff = code == 38 || code == 39 || code == 42 || code == 43 || (code == 40 && noFocusText);
  // Code 38 goes round from the column display to the cells, the row display and back; code 39
  // goes the other way. None of this happens unless the column display shows, and a hidden row
  // display is passed over.
  if (handOff && IndexDisplay(heap, t, 0)) {
    const int32 colDisplay = IndexDisplay(heap, t, 0), rowDisplay = IndexDisplay(heap, t, 1);
    if (from && from == colDisplay) {
      if (code == 39 && rowDisplay) return GoToIndexDisplay(heap, t, rowDisplay);
      // Entering the cells: code 38 lands on the first shown cell.
      rec->editRow = p->topRow;
      // For code 38 the column is set one before the first shown one, so that the navigation step
      // below lands on it: with leftCol 4 it is 3, with leftCol 0 it is -1.
      rec->editCol = code == 38 ? (p->leftCol > 0 ? p->leftCol - 1 : -1) : p->leftCol;
      // The remaining codes enter the cells as code 42, starting at the first shown cell.
      if (code != 38) code = 42;
    } else if (from && from == rowDisplay) {
      if (code != 39) return GoToIndexDisplay(heap, t, colDisplay);
      // Code 39 lands on the last shown cell.
      rec->editRow = lastRow;
      // One column past the last shown, so that the step for code 39 comes back onto it; the test
      // avoids overflow.
      rec->editCol = lastCol < INT32_MAX ? lastCol + 1 : lastCol;
    } else if (!from) {
      if (code == 40 && rowDisplay) return GoToIndexDisplay(heap, t, rowDisplay);
      // Only the first and last shown cells lead out to a display; elsewhere the key moves within
      // the cells.
      if (code == 39 && rec->editRow == p->topRow && rec->editCol == p->leftCol)
        return GoToIndexDisplay(heap, t, colDisplay);
      if (code == 38 && rec->editRow == lastRow && rec->editCol == lastCol && rowDisplay)
        return GoToIndexDisplay(heap, t, rowDisplay);
    }
  } else if (from) {
    // A key through a part that is not the focus object is not ours.
    if (RootWord(heap, kRootFocusWord) != from) DBAssert(__FILE__, __LINE__, "a key through a part without the focus");
  }
  int32 result = 0;
  if (EditorIsFocusText(heap, t)) {
    if (TRec te = TableEditText(heap, t)) TDeactivate(te, 0);
    result |= TableEndCellEdit(heap, t, 0);
  }
  // The records are fetched again so that nothing below depends on pointers taken before the edit
  // was ended.
  rec = TableRecOf(heap, t);
  p = TablePriv(heap, t);
  // TableNavigate works on this copy of the state. Only row and column are taken back from it;
  // scrolling is left to TableScrollToEditCell.
  TableNav nav{};
  nav.row = rec->editRow;
  nav.col = rec->editCol;
  nav.topRow = p->topRow;
  nav.leftCol = p->leftCol;
  nav.lastRow = lastRow;
  nav.lastCol = lastCol;
  nav.rowHeaders = (Flags(heap, t) & kTableRowHeaders) != 0;
  nav.colHeaders = (Flags(heap, t) & kTableColHeaders) != 0;
  nav.sel[0] = p->selRow0, nav.sel[1] = p->selCol0, nav.sel[2] = p->selRow1, nav.sel[3] = p->selCol1;
  if (!TableNavigate(&nav, code)) return result;
  rec->editRow = nav.row;
  rec->editCol = nav.col;
  // The whole table is redrawn only when bringing the cell into view moved the shown cells.
  if (TableScrollToEditCell(heap, t, 0)) ObjSendInval(heap, t, kInvalWhole);
  if (code == 38 || code == 39 || code == 42 || code == 43) {
    Flags(heap, t) |= kTableFocusOutline;
    if (from) InvalObjAndOutline(heap, t);
    result |= 1;
  }
  // Comes last because it opens the editor at the cell just stored, after any scrolling.
  TableActivateCellEdit(heap, t, nullptr, nullptr);
  return result & ~0x800;
}

namespace {

int32 TrackCells(OHeap heap, int32 t, HitReply *p, int32 phase) {
  // Without a press begun by the hit test on this same table there is nothing to track.
  if (gTrack.table != t) return 0;
  TablePrivData *priv = TablePriv(heap, t);
  if (!priv) return 0;
  int32 result = 0;
  Point pt = p->where;
  const Rect a = CellArea(heap, t);
  // Each moved call outside the area scrolls by at most one row and one column, so holding the
  // pointer outside scrolls step by step.
  if ((gTrack.bits & kTrackScroll) && phase == kPhaseMoved && !PtIn(pt, a)) {
    // Beyond the cells: one line toward the point, and the point pulled back.
    // Positions from a file may be anything: they stay in range.
    if (pt.v >= a.bottom && priv->topRow < kTableMaxCells) ++priv->topRow;
    else if (pt.v < a.top && priv->topRow > 0) --priv->topRow;
    if (pt.h >= a.right && priv->leftCol < kTableMaxCells) ++priv->leftCol;
    else if (pt.h < a.left && priv->leftCol > 0) --priv->leftCol;
    // The point is brought back to the nearest place inside, so the lookup below finds an edge
    // cell and the selection grows with the scrolling.
    pt.v = static_cast<int16>(std::clamp<int32>(pt.v, a.top, a.bottom - 1));
    pt.h = static_cast<int16>(std::clamp<int32>(pt.h, a.left, a.right - 1));
    HeapCommitKbdFocus(heap);
    ObjSendInval(heap, t, kInvalWhole);
    // The same bit TableODoitMethod sets when an index display gives a new first row or column.
    result |= 0x10000;
  }
  Rect rc{};
  int32 row = 0, col = 0;
  TableHitCell(heap, t, pt, &rc, &row, &col, 2);
  TableRec *rec = TableRecOf(heap, t);
  if (phase == kPhaseDown) {
    // A press opens the editor if it falls on another cell or the editor lacks the text focus.
    // Otherwise the edit goes on and the press is for its text.
    if ((gTrack.bits & kTrackEdit) && (row != rec->editRow || col != rec->editCol || !EditorIsFocusText(heap, t))) {
      // The old cell's edit has to end before the row and column are changed, since they name the
      // cell being edited.
      if (EditorIsFocusText(heap, t)) result |= TableEndCellEdit(heap, t, 0) & ~0x1;
      rec = TableRecOf(heap, t);
      rec->editRow = row;
      rec->editCol = col;
      TableActivateCellEdit(heap, t, nullptr, nullptr);
    } else if ((gTrack.bits & kTrackEdit) && EditorIsFocusText(heap, t)) {
      // A click in the cell being edited goes to its text: the caret (or,
      // extended, the selection) moves to the point.
      if (TRec te = TableEditText(heap, t))
        TTrackStep(te, p->where, ((p->modifiers & kHitModShift) ? 0x02 : 0) | (p->modifiers & kHitModDouble));
    }
    if (gTrack.bits & kTrackSelect) {
      if (gTrack.anchorRow < 0 && gTrack.anchorCol < 0) {
        // Shift extends from the low corner of the present selection: with rows from 4 and a press
        // at row 9, the rows become 4 to 10, end exclusive. Without Shift the pressed cell is the
        // anchor, which SelectSpan turns into an empty selection there.
        if (p->modifiers & kHitModShift) {
          gTrack.anchorRow = std::min(priv->selRow0, priv->selRow1);
          gTrack.anchorCol = std::min(priv->selCol0, priv->selCol1);
        } else {
          gTrack.anchorRow = row, gTrack.anchorCol = col;
        }
      }
      SelectSpan(heap, t, row, col);
    }
  } else if (gTrack.bits & kTrackSelect) {
    // A drag can report -1 for row or column; it is raised to 0 so that the selection starts no
    // earlier than the first cell.
    SelectSpan(heap, t, std::max(row, 0), std::max(col, 0));
  }
  // Clearing the press makes later calls return at the top until a new hit test starts one.
  if (phase == kPhaseUp) gTrack = CellTrack{};
  return result;
}

int32 TrackBar(OHeap heap, int32 t, int32 id, HitReply *p, int32 phase) {
  if (HoldsFocus(heap, t)) HeapCommitKbdFocus(heap);
  if (phase == kPhaseDown) {
    // The press starts the interval and acts at once; moves then do nothing until the repeat delay
    // has passed, which limits the speed of repeated scrolling.
    IntervalElapsed(MilliSecs(), 0);
  } else if (phase == kPhaseMoved && !IntervalElapsed(0, kDragRepeatDelay)) {
    return 0;
  }
  return TableTrackScrollBar(heap, t, id, phase == kPhaseDown ? 1 : phase == kPhaseUp ? 2 : 3, p->where);
}

// A key while the table edits a cell.
int32 EditKey(OHeap heap, int32 t, WEvent *e) {
  const int32 code = e->data[kEvWordKey] & 0xFFFF, ch = e->data[kEvWordChar];
  const int32 mods = e->data[kEvWordModifiers];
  const bool nav = code == 38 || code == 39 || code == 42 || code == 43;
  // These keys leave the cell: the four navigation codes, codes 4 to 7 with modifier bit 2, and
  // code 27 when it carries a newline, which navigates as code 10. Other keys go on to the text.
  if (nav || (code >= 4 && code <= 7 && (mods & 2)) || (code == 27 && ch == '\n')) {
    const int32 navCode = code == 27 ? 10 : code;
    // The cell's edit ends in its transaction; the next cell's edit is a
    // transaction of its own.
    int32 r = 0;
    if (TRec te = TableEditText(heap, t)) TDeactivate(te, 0);
    r |= TableEndCellEdit(heap, t, 0);
    // The hook may be absent. It runs between ending one cell and opening the next, which is what
    // separates their undo steps.
    if (auto *restart = CtrlHooks().restartUndo) restart(heap, kUndoKeyEntry);
    return (r | TableKeyNavigate(heap, t, navCode, 0)) & ~0x800;
  }
  if (code == 2 || code == 34) {
    // The edit ends: the editor lets go of the text focus, the table keeps
    // the keyboard focus.
    const int32 r = TableEndCellEdit(heap, t, 0) & ~0x40;
    if (TRec te = TableEditText(heap, t)) TDeactivate(te, 0);
    // Naming the table with no text record lets it receive the next navigation key without an open
    // editor.
    kx::HeapSetKbdFocus(heap, t, 0, nullptr);
    return r;
  }
  TRec te = TableEditText(heap, t);
  if (!te) return 0;
  LStrHandle before = TGetText(te);
  const int32 n0 = before && *before ? (*before)->cnt : 0;
  // The text is copied because the comparison after the key needs the old bytes, and the editor
  // may have changed them in place.
  const std::string was = n0 > 0 ? std::string(reinterpret_cast<const char *>((*before)->str), size_t(n0)) : "";
  TKey(te, code, ch, mods, 0);
  LStrHandle after = TGetText(te);
  const int32 n1 = after && *after ? (*after)->cnt : 0;
  // Length alone is not enough: typing b over a selected a leaves the count at 1 and shows only in
  // the bytes.
  if (n1 != n0 || (n1 > 0 && was.compare(0, std::string::npos, reinterpret_cast<const char *>((*after)->str),
                                         size_t(n1)) != 0)) {
    H(heap, TableRecOf(heap, t)->editLabel)->flags |= kLabelChanged;
    ObjSendInval(heap, TableRecOf(heap, t)->editLabel, kInvalWhole);
  }
  return 0;
}

}  // namespace

int32 TableODoitMethod(OHeap heap, int32 t, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!HasHdr(heap, t) || !TableRecOf(heap, t)) return 0;
  const int32 action = actionArg.Int();
  auto *s = stepArg.Ptr<ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  const bool navKey = action == kActionKey && p && p->event &&
                      [&] {
                        const int32 c = p->event->data[kEvWordKey] & 0xFFFF;
                        return c == 38 || c == 39 || c == 42 || c == 43;
                      }();
  // The base keeps the focus mark of a focused table for navigation keys.
  const int32 outline = Flags(heap, t) & kTableFocusOutline;
  const int32 areaPart = ObjFindPart(heap, t, kTableCellArea, 0);
  // The colour is read before the base class runs, since the base may change it and the old value
  // is needed for the comparison further down.
  const uInt32 areaBefore = areaPart ? static_cast<uInt32>(kx::panel::Word(heap, areaPart, kCosmBgColor)) : 0;
  int32 r = ClassDoit(kClassDataDisplayObject, heap, t, actionArg, stepArg, param);
  // The mark is put back only if the table still holds the focus after the base has run.
  if (navKey && HoldsFocus(heap, t)) Flags(heap, t) |= outline;
  // Reply 16, which this code also gives when an undo backup fails, ends the action at once. So
  // does a missing parameter, which everything below reads.
  if (r == 16 || !p) return r;
  if (action == kActionOperate) {
    const int32 phase = p->phase;
    if (p->partID == kTableHScroll || p->partID == kTableVScroll) {
      const int32 answer = TrackBar(heap, t, p->partID, p, phase);
      // Releasing a scroll bar swaps bit 0x1 of the base's reply for 0x10000.
      if (phase == kPhaseUp) r = (r & ~0x1) | 0x10000;
      return r | answer;
    }
    // The base's bit 0x1 is dropped here; what the press did is reported by TrackCells.
    if (p->partID == kTableCellArea) return (r & ~0x1) | TrackCells(heap, t, p, phase);
    return r;
  }
  // A key or entry on an index display, along the road to it.
  if (s && s->obj == t && s->link != kSelf && p->partID == kTableIndexDisplay) {
    // The step after the table's own on the road is the display that got the key.
    const int32 part = s[1].obj;
    if (r & 8) {
      // A new first row or column: the table shows it.
      r = (r & ~8) | 0x10000;
      ObjSendInval(heap, t, kInvalWhole);
    }
    if (r & 0x100000) {
      HeapCommitKbdFocus(heap);
      Flags(heap, t) |= kTableFocusOutline;
      InvalObjAndOutline(heap, t);
    }
    // Bit 0x800 marks a key the display did not use. It goes to the table's navigation with the
    // display as its origin, which decides between the cells and the other display.
    if ((r & 0x800) && action == kActionKey && p->event && HasHdr(heap, part))
      return (r & ~0x800) | TableKeyNavigate(heap, t, p->event->data[kEvWordKey] & 0xFFFF, part);
    return r;
  }
  if (action == kActionGiveColour && p->partID == kTableCellArea && (r & 0x100) && areaPart) {
    // The cells' background follows the area's when it was the same.
    const uInt32 now = static_cast<uInt32>(kx::panel::Word(heap, areaPart, kCosmBgColor));
    TableCellAttr all{};
    all.row = all.col = -2;
    TableGetCellAttrs(heap, t, &all);
    // Cells with a background of their own are left alone: the new colour is applied only when
    // theirs equalled the area's old one and the area's has really changed.
    if (all.bgColor == areaBefore && now != areaBefore) {
      all.bgColor = now;
      TableSetCellAttrs(heap, t, &all, kCellBack, 0);
    }
    if (const int32 part44 = ObjFindPart(heap, t, kTableColourPart, 0)) {
      // The backup must come before the colours are written, or undo would restore the new ones.
      // If it fails, the part keeps its colours.
      if (kx::UndoBackupObj(heap, part44) != mgNoErr) return r | 16;
      kx::OHeapWord(heap, part44 + kCosmFgColor) = static_cast<int32>(now);
      kx::OHeapWord(heap, part44 + kCosmBgColor) = static_cast<int32>(now);
      ObjSendInval(heap, part44, kInvalWhole);
    }
    return r | 0x20100;
  }
  if (action == kActionKey && p->event && (p->event->kind == weKey || p->event->kind == weKeyRepeat)) {
    // Only a key addressed to the table itself is handled here, not one on its way to a part.
    if (!s || s->obj != t) return r;
    const int32 code = p->event->data[kEvWordKey] & 0xFFFF;
    if (HoldsFocus(heap, t) && EditorIsFocusText(heap, t)) {
      // If the table may no longer be operated, the open edit is closed and the key is given back
      // unused with 0x800.
      if (!CanOperateObj(heap, t)) {
        TableEndCellEdit(heap, t, 0);
        return 0x800;
      }
      return (r & ~0x1) | EditKey(heap, t, p->event);
    }
    // With no cell being edited, these codes start navigation from the stored edit cell, with 0 as
    // the origin.
    if (code == 38 || code == 39 || code == 42 || code == 43 || code == 40) {
      if (!CanOperateObj(heap, t)) return r;
      return (r & ~0x800) | TableKeyNavigate(heap, t, code, 0);
    }
  }
  return r;
}

int32 TableOPopupMethod(OHeap heap, int32 t, ObjArg request) {
  auto *r = request.Ptr<PopupRequest>();
  if (!r || !TableRecOf(heap, t)) return 0;
  // The standard items come first, and a nonzero reply from them settles the request.
  if (const int32 reply = StdDDOOPopup(heap, t, request)) return reply;
  // Each handler counts itself here. While building, the number is stored with the items; on a
  // choice, only the handler whose count arrives at 0 owns the item.
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  const int32 f = Flags(heap, t);
  auto shown = [&](int32 id) {
    const int32 part = ObjFindPart(heap, t, id, 0);
    return part && !(H(heap, part)->flags & kPFlagHidden);
  };
  if (PopupIsBuild(r->phase)) {
    // The drag item goes to the pop-up menu if there is one, otherwise to the data menu.
    Menu pop = r->popMenu ? r->popMenu : r->dataMenu;
    MCheckItem(pop, MenuAddItem(h, pop, kItemDragScrolls, -1), (f & kTableDragScrolls) != 0);
    if (r->phase == kPopupBuildEdit && r->showMenu) {
      const struct {
        int32 item;
        bool on;
      } show[] = {{kItemIndex, shown(kTableIndexDisplay)}, {kItemVBar, shown(kTableVScroll)},
                  {kItemHBar, shown(kTableHScroll)}, {kItemRowHeaders, (f & kTableRowHeaders) != 0},
                  {kItemColHeaders, (f & kTableColHeaders) != 0}};
      for (const auto &s : show) MCheckItem(r->showMenu, MenuAddItem(h, r->showMenu, s.item, -1), s.on);
    }
    if (Menu data = r->dataMenu) {
      const int32 at = MenuAddItem(h, data, kItemEmpty, -1);
      if (kx::panel::VIState(heap) & kVIStateNoData) MDisableItem(data, at);
      MCheckItem(data, MenuAddItem(h, data, kItemShowSel, -1), (f & kTableSelShown) != 0);
    }
    return 0;
  }
  if (h != 0) return 0;
  const int32 item = r->item;
  // Marks the VI as modified and hands the answer through, so that callers can return it directly.
  auto modified = [&](int32 answer) {
    kx::VIDocMod(kx::HeapVI(heap), 0x80000100u);
    return answer;
  };
  // The backup precedes the change, and if it fails the flag stays as it was. The table is
  // invalidated on both sides of the flip, so that the areas it covers before and after are both
  // redrawn.
  auto toggle = [&](int32 bit) {
    if (kx::UndoBackupObj(heap, t) != mgNoErr) return 16;
    ObjSendInval(heap, t, kInvalWhole);
    Flags(heap, t) ^= bit;
    ObjSendInval(heap, t, kInvalWhole);
    return modified(0x10000);
  };
  switch (item) {
    case kItemDragScrolls: return toggle(kTableDragScrolls);
    case kItemShowSel: return toggle(kTableSelShown);
    case kItemRowHeaders: return toggle(kTableRowHeaders);
    case kItemColHeaders: return toggle(kTableColHeaders);
    case kItemIndex: case kItemVBar: case kItemHBar: {
      const int32 id = item == kItemIndex ? kTableIndexDisplay : item == kItemVBar ? kTableVScroll : kTableHScroll;
      DDOAttrCallRec rec{};
      // The wanted state is the opposite of the present one. The record only points at this local,
      // so it is valid just for the call below.
      uInt8 on = shown(id) ? 0 : 1;
      rec.datum = &on;
      const int32 index = item == kItemIndex ? 2 : item == kItemVBar ? 3 : 4;
      const int32 answer = TableAttrOp(heap, t, index, &rec);
      // For the index display only bit 0x10000 of the operation's answer is kept and 128 is added;
      // the scroll bars return their answer whole.
      return modified(item == kItemIndex ? 128 | (answer & 0x10000) : answer);
    }
    case kItemEmpty: {
      if (kx::panel::VIState(heap) & kVIStateNoData) return 0;
      UHandle *v = TableValue(heap, t);
      if (!v) return 0;
      // The optional backup has to run before any cell is disposed of; a nonzero result from it
      // stops here with the value untouched.
      if (auto *f2 = CtrlHooks().backUpCtlData; f2 && f2(heap, t)) return 16;
      if (*v && **v && DSGetHandleSize(*v) >= 8) {
        const int32 rows = std::max(0, reinterpret_cast<int32 *>(**v)[0]);
        const int32 cols = std::max(0, reinterpret_cast<int32 *>(**v)[1]);
        // Limits the loop to handles that are really present. Counts of 3 by 4 ask for 12, but a
        // value of 40 bytes holds only (40 - 8) / 4 = 8. The product is taken in 64 bits to avoid
        // overflow.
        const int64 n = std::min<int64>(int64(rows) * cols, (DSGetHandleSize(*v) - 8) / 4);
        for (int64 i = 0; i < n; ++i)
          if (UHandle c = reinterpret_cast<UHandle *>(**v + 8)[i]) DSDisposeHandle(c);
        // The counts are cleared before the value is cut to its 8-byte head, so they do not speak
        // of cells that are gone.
        reinterpret_cast<int32 *>(**v)[0] = reinterpret_cast<int32 *>(**v)[1] = 0;
        DSSetHandleSize(*v, 8);
      }
      // With no cells left, the view goes back to the first row and column.
      if (TablePrivData *pd = TablePriv(heap, t)) pd->topRow = pd->leftCol = 0;
      ObjSendInval(heap, t, kInvalWhole);
      return 8;
    }
    default:
      return 0;
  }
}

// Installs the three handlers for the table class; each adapter matches its method's number of
// arguments, three or one.
void RegisterTableActions() {
  ObjSetMethod<kMsgHitTest>(kClassTable, kx::panel::G3<TableOHitTestMethod>);
  ObjSetMethod<kMsgDoit>(kClassTable, kx::panel::G3<TableODoitMethod>);
  ObjSetMethod<kMsgPopup>(kClassTable, kx::panel::G1<TableOPopupMethod>);
}
