// The Table: cell attributes in a short sorted list, the grid's geometry,
// cell access in the value and the headers, drawing of the cells that
// changed, the selection, key navigation and the attribute group.
#include "kxtable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ctrlattr.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxfpdata.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgdraw.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "wport.h"

namespace {

constexpr int32 kFlagHidden = 0x8, kFlagGreyed = 0x80, kPartFlagInval = 0x4;
// This is one above the largest 24-bit colour 0xFFFFFF, so it cannot clash with a real one.
// ActiveColour accepts it for a background but refuses it for text.
constexpr uInt32 kTransparent = 0x1000000;
// The two leading values, row and column, are placeholders: code that copies this record puts the
// wanted position in afterwards.
constexpr TableCellAttr kDefaults{0, 0, 0, 0, 0x000000, 0xB3B3B3, 30, 16, 0, 0x3F};
// Upper bound in pixels for a row height, a column width and the extent that FitCount lays out. It
// stays well below 32767, the largest coordinate an int16 rectangle field can hold.
constexpr int32 kLimit = 16000;

// Callers do not count on this stopping the program: each goes on to return a fallback or keep the
// old position.
void Fault(int32 line, const char *what) { DBAssert("table", line, what); }
int32 Clamp(int32 v, int32 lo, int32 hi) { return v < lo ? lo : v > hi ? hi : v; }
// Positions read from a private block or a property node may be anything:
// sums of them are taken wide and brought back into an int32.
int32 Sat(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32(v); }
ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
int32 &Flags(OHeap heap, int32 t) { return H(heap, t)->flags; }

// Gives the back-up hook a chance to save the old state and has to run before the change. With no
// hook installed it succeeds; on a nonzero result callers give up with nothing changed.
MgErr BackUp(OHeap heap, int32 t, int32 kind, int32 index) {
  auto *f = CtrlHooks().backUpData;
  return f ? f(heap, t, kind, index) : mgNoErr;
}

// Entries follow the int32 count at the start of the block. The address goes stale when the handle
// is resized, so it is worked out again after such calls.
TableCellAttr *Entries(UHandle list) { return reinterpret_cast<TableCellAttr *>(*list + 4); }

// An entry's -2 matches every row or column, headers included: (-2, 3) applies to (5, 3) and to
// (-1, 3). A query may hold -2 too, and then only whole-line or all-cells entries match: (-2, 3)
// is met by (-2, -2) and (-2, 3), not by (5, 3).
bool Applies(const TableCellAttr &e, int32 row, int32 col) {
  return (e.row == -2 || e.row == row) && (e.col == -2 || e.col == col);
}

// The list's order: all cells, rows ascending, columns ascending, cells by
// descending column; entries that set nothing last.
int32 Rank(const TableCellAttr &e) {
  // Sorting entries with an empty mask to the end lets StoreCellAttrs cut them off as one tail.
  if (!(e.mask & kCellAllBits)) return 4;
  if (e.row == -2 && e.col == -2) return 0;
  if (e.col == -2) return 1;
  if (e.row == -2) return 2;
  return 3;
}
// The order decides which setting wins, because TableMergeCellAttrs applies entries from first to
// last and a later one overwrites. A cell therefore beats its column, the column beats the row,
// and the row beats the all-cells entry.
bool Before(const TableCellAttr &a, const TableCellAttr &b) {
  const int32 ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    case 1: return a.row < b.row;
    case 2: return a.col < b.col;
    // Columns descend while rows ascend, so (1, 5) comes before (0, 2), and (0, 2) before (1, 2).
    case 3: return a.col != b.col ? a.col > b.col : a.row < b.row;
    default: return false;
  }
}

// Copies the masked fields that differ; the change flags.
int32 CopyAttrs(const TableCellAttr &src, TableCellAttr *dst, int32 mask) {
  int32 changes = 0;
  auto field = [&](int32 bit, auto TableCellAttr::*f, int32 flag) {
    if (!(mask & bit)) return;
    if (dst->*f != src.*f) changes |= flag;
    dst->*f = src.*f;
  };
  field(kCellFont, &TableCellAttr::font, 0x10000);
  field(kCellMode, &TableCellAttr::mode, 0x10000);
  // Colours report 0x100 and the other fields 0x10000, so a caller can tell a change of colour
  // from the rest.
  field(kCellText, &TableCellAttr::textColor, 0x100);
  field(kCellBack, &TableCellAttr::bgColor, 0x100);
  field(kCellWidth, &TableCellAttr::width, 0x10000);
  field(kCellHeight, &TableCellAttr::height, 0x10000);
  field(kCellBlink, &TableCellAttr::blink, 0x10000);
  // The mask records a field even when its value did not differ, since setting an equal value
  // still makes it an explicit setting of this entry.
  dst->mask |= mask & kCellAllBits;
  return changes;
}

// Fonts are compared as stored, which means as indices into the font list, so both records must
// hold indices rather than FontIDs. A bit without a field counts as equal.
bool FieldEqual(const TableCellAttr &a, const TableCellAttr &b, int32 bit) {
  switch (bit) {
    case kCellFont: return a.font == b.font;
    case kCellMode: return a.mode == b.mode;
    case kCellText: return a.textColor == b.textColor;
    case kCellBack: return a.bgColor == b.bgColor;
    case kCellWidth: return a.width == b.width;
    case kCellHeight: return a.height == b.height;
    case kCellBlink: return a.blink == b.blink;
    default: return true;
  }
}

// The record keeps the handle as an int32, so it has to be cast back here and cast again when
// FontIndex stores a new one.
UHandle FontList(OHeap heap, int32 t) {
  TableRec *r = TableRecOf(heap, t);
  return r ? reinterpret_cast<UHandle>(r->fontList) : nullptr;
}
// The stored count is trusted only as far as the block reaches: a 12-byte handle yields at most
// (12 - 4) / 4 = 2 fonts, whatever its count says.
int32 FontCount(UHandle h) {
  if (!h || !*h || DSGetHandleSize(h) < 4) return 0;
  return Clamp(*reinterpret_cast<const int32 *>(*h), 0, (DSGetHandleSize(h) - 4) / 4);
}

// The index of a FontID in the font list, appended when missing; -1 when
// it could not be added.
int32 FontIndex(OHeap heap, int32 t, int32 font) {
  // Cell entries hold the index returned here in place of the FontID, and TableGetCellAttrs turns
  // it back. The list only grows, so indices already stored in entries stay valid.
  TableRec *r = TableRecOf(heap, t);
  UHandle h = FontList(heap, t);
  int32 n = FontCount(h);
  for (int32 i = 0; i < n; ++i)
    if (reinterpret_cast<const int32 *>(*h + 4)[i] == font) return i;
  if (BackUp(heap, t, kBackupTableFonts, -1)) return -1;
  // Cells without a font of their own show index 0: a new list starts
  // with the default font there, so that the first font set elsewhere
  // does not become every cell's.
  const int32 seed = n == 0 && font != 0 ? 1 : 0;
  if (!h) {
    h = DSNewHClr(4 + 4 * (1 + seed));
    if (!h) return -1;
    // The record is looked up again after the allocation and before the new handle is written into
    // it.
    r = TableRecOf(heap, t);
    r->fontList = reinterpret_cast<int32>(h);
  } else if (DSSetHandleSize(h, 4 + 4 * (n + 1 + seed)) != mgNoErr) {
    return -1;
  }
  // Setting font 7 on an empty list gives count 2 with the entries 0 and 7, and returns 1. Setting
  // font 0 there needs no seed and gives the single entry 0 at index 0.
  if (seed) reinterpret_cast<int32 *>(*h + 4)[n++] = 0;
  *reinterpret_cast<int32 *>(*h) = n + 1;
  reinterpret_cast<int32 *>(*h + 4)[n] = font;
  return n;
}

// ---- The value: {int32 rows, int32 cols, string handles row by row} ----

bool Dims(UHandle data, int32 *rows, int32 *cols) {
  *rows = *cols = 0;
  // On failure both counts stay 0, so a caller that ignores the result sees a value without cells.
  if (!data || !*data || DSGetHandleSize(data) < 8) return false;
  // The product is taken in 64 bits further down so that huge counts cannot wrap past the size
  // check. A 28-byte handle has room for (28 - 8) / 4 = 5 cells: 2 by 2 passes, 2 by 3 fails.
  const int32 r = reinterpret_cast<const int32 *>(*data)[0], c = reinterpret_cast<const int32 *>(*data)[1];
  if (r < 0 || c < 0) return false;
  // A value whose handle cannot hold its cells is taken as empty.
  if (r && c && int64_t(r) * c > (DSGetHandleSize(data) - 8) / 4) return false;
  *rows = r;
  *cols = c;
  // A value with no cells keeps its counts: 0 rows by 5 columns is accepted and reported as such.
  return true;
}
// Cell (row, col) lies at row * cols + col. Check the position against the counts from Dims first,
// as nothing is checked here.
UHandle *Cells(UHandle data) { return reinterpret_cast<UHandle *>(*data + 8); }

// Copies the string, with its length held to what the block contains. A null handle and an empty
// string both come out as empty text.
std::string Text(UHandle s) {
  if (!s || !*s || DSGetHandleSize(s) < 4) return {};
  const int32 n = Clamp(*reinterpret_cast<const int32 *>(*s), 0, DSGetHandleSize(s) - 4);
  return std::string(reinterpret_cast<const char *>(*s + 4), size_t(n));
}
// A null, a too short and an empty string all count as length 0 and so as equal. The comparison of
// bytes is skipped at length 0, which keeps a null handle from being read.
bool SameText(UHandle a, UHandle b) {
  if (a == b) return true;
  const int32 na = (a && *a && DSGetHandleSize(a) >= 4) ? Clamp(*reinterpret_cast<int32 *>(*a), 0, DSGetHandleSize(a) - 4) : 0;
  const int32 nb = (b && *b && DSGetHandleSize(b) >= 4) ? Clamp(*reinterpret_cast<int32 *>(*b), 0, DSGetHandleSize(b) - 4) : 0;
  return na == nb && (na == 0 || std::memcmp(*a + 4, *b + 4, size_t(na)) == 0);
}
// Creates the string when *s is null and resizes it otherwise. The text must not lie inside the
// string being written, since resizing may move it.
bool SetText(UHandle *s, const char *text, int32 n) {
  if (!*s) *s = DSNewHandle(4 + n);
  else if (DSSetHandleSize(*s, 4 + n) != mgNoErr) return false;
  if (!*s) return false;
  *reinterpret_cast<int32 *>(**s) = n;
  // Nothing is copied for a length of 0, so text may be null then.
  if (n) std::memcpy(**s + 4, text, size_t(n));
  return true;
}

int32 HeaderCount(UHandle h) {
  if (!h || !*h || DSGetHandleSize(h) < 4) return 0;
  return Clamp(*reinterpret_cast<const int32 *>(*h), 0, (DSGetHandleSize(h) - 4) / 4);
}

}  // namespace

// Returns null for 0, for an object that is not live or is too small, and for other classes. The
// pointer leads into the heap, so look it up again rather than keep it over calls that may move
// the heap's contents.
TableRec *TableRecOf(OHeap heap, int32 t) {
  if (!t || !kx::ObjLive(heap, t, int32(sizeof(TableRec))) || !ObjIsA(heap, t, kClassTable)) return nullptr;
  return kx::ObjRec<TableRec>(heap, t);
}

// Both offsets must be set even though only privOffset is followed; a table that lacks either is
// handled as having no private data.
TablePrivData *TablePriv(OHeap heap, int32 t) {
  TableRec *r = TableRecOf(heap, t);
  if (!r || !r->privOffset || !r->privTDOffset) return nullptr;
  return reinterpret_cast<TablePrivData *>(DSOfstToPtr(heap, r->privOffset));
}

// The count is limited by the whole entries that fit in the handle, so loops over the list cannot
// run past the block.
int32 TableAttrCount(UHandle list) {
  if (!list || !*list || DSGetHandleSize(list) < 4) return 0;
  return Clamp(*reinterpret_cast<const int32 *>(*list), 0,
               (DSGetHandleSize(list) - 4) / int32(sizeof(TableCellAttr)));
}

// An empty list overwrites the record with the defaults, mask included. Otherwise entries are only
// laid over what the caller put in, so the caller must start from the defaults. The font comes out
// as an index.
void TableMergeCellAttrs(UHandle list, TableCellAttr *cell) {
  const int32 n = TableAttrCount(list);
  if (n == 0) {
    const int32 row = cell->row, col = cell->col;
    *cell = kDefaults;
    cell->row = row;
    cell->col = col;
    return;
  }
  // If row entry (2, -2) sets a red background and column entry (-2, 3) a blue one, cell (2, 3)
  // becomes blue, because the column entry comes later in the list.
  const TableCellAttr *e = Entries(list);
  for (int32 i = 0; i < n; ++i)
    if (Applies(e[i], cell->row, cell->col)) CopyAttrs(e[i], cell, e[i].mask);
}

void TableGetCellAttrs(OHeap heap, int32 t, TableCellAttr *cell) {
  TablePrivData *p = TablePriv(heap, t);
  const int32 row = cell->row, col = cell->col;
  *cell = kDefaults;
  cell->row = row;
  cell->col = col;
  // Starting from an empty mask makes the merged mask show just the fields that some entry sets
  // for this cell.
  cell->mask = 0;
  if (p) TableMergeCellAttrs(p->attrList, cell);
  if (TableAttrCount(p ? p->attrList : nullptr) == 0) cell->mask = kDefaults.mask;
  UHandle fonts = FontList(heap, t);
  // The merged value is an index into the font list. An index outside the list, or a missing list,
  // gives the default font 0.
  const int32 index = cell->font;
  cell->font = index >= 0 && index < FontCount(fonts) ? reinterpret_cast<const int32 *>(*fonts + 4)[index] : 0;
}

namespace {

// One entry stored (TableStoreCellAttrs): the change flags.
int32 StoreCellAttrs(OHeap heap, int32 t, TableCellAttr rec, int32 mask) {
  // Works in stages: map the font, take the fields away from the narrower entries this one covers,
  // write the entry, drop fields that match what would be inherited, then sort and trim. A result
  // of 16 means that a back-up or an allocation failed.
  TablePrivData *p = TablePriv(heap, t);
  if (!p) return 0;
  mask &= kCellAllBits;
  if (BackUp(heap, t, kBackupTableAttrs, -1)) return 16;
  if (mask & kCellFont) {
    const int32 index = FontIndex(heap, t, rec.font);
    // A font the list could not take is never stored unmapped.
    if (index < 0) return 16;
    rec.font = index;
    // FontIndex may have run the back-up hook and allocated memory, so the private data is looked
    // up afresh.
    p = TablePriv(heap, t);
  }
  int32 n = TableAttrCount(p->attrList);
  const bool all = rec.row == -2 && rec.col == -2;
  // The font bit is left out, so covered entries keep their own font here. When a line is set,
  // TableSetCellAttrs then stores the font on the cells concerned.
  const int32 covered = mask & ~kCellFont;
  int32 target = -1;
  for (int32 i = 0; i < n; ++i) {
    TableCellAttr &e = Entries(p->attrList)[i];
    if (e.row == rec.row && e.col == rec.col) {
      target = i;
      continue;
    }
    // The all-cells entry covers all others, and a row or column covers the single cells in it.
    // Setting the background of (-2, 3) clears that bit in (0, 3) and (5, 3), but a crossing row
    // entry such as (2, -2) is left alone.
    const bool covers = all || (rec.row == -2 && e.col == rec.col && e.row != -2) ||
                        (rec.col == -2 && e.row == rec.row && e.col != -2);
    if (covers) e.mask &= ~covered;
  }
  int32 result = 0;
  if (target < 0) {
    // A missing entry is made, the all-cells one too.
    const int32 bytes = 4 + (n + 1) * int32(sizeof(TableCellAttr));
    if (!p->attrList) p->attrList = DSNewHClr(bytes);
    else if (DSSetHSzClr(p->attrList, bytes) != mgNoErr) return 16;
    if (!p->attrList) return 16;
    // The new entry goes at the end for now, out of order; its position is put right by the sort
    // below.
    target = n++;
    *reinterpret_cast<int32 *>(*p->attrList) = n;
    TableCellAttr fresh{};
    fresh.row = rec.row;
    fresh.col = rec.col;
    Entries(p->attrList)[target] = fresh;
  }
  TableCellAttr &dst = Entries(p->attrList)[target];
  result |= CopyAttrs(rec, &dst, mask);
  if (!all) {
    // What the cell would inherit without this entry.
    const int32 own = dst.mask;
    // With its mask empty the entry has no effect on the merge, which then yields what the
    // all-cells, row and column entries give this position.
    dst.mask = 0;
    TableCellAttr inherited = kDefaults;
    inherited.row = rec.row;
    inherited.col = rec.col;
    TableMergeCellAttrs(p->attrList, &inherited);
    if (TableAttrCount(p->attrList) > 0) {
      // An empty list would give the defaults; a list whose entries set
      // nothing for this cell leaves them as the defaults too.
    }
    TableCellAttr &back = Entries(p->attrList)[target];
    back.mask = own;
    // Only the fields just stored are tested. If the all-cells background is white and nothing
    // else applies, storing white on (2, 3) clears the bit again, and the entry disappears below
    // unless it sets another field.
    for (int32 bit = 1; bit <= kCellBlink; bit <<= 1)
      if ((mask & bit) && FieldEqual(inherited, back, bit)) back.mask &= ~bit;
  }
  TableCellAttr *e = Entries(p->attrList);
  // Merging depends on this order, so it must be restored after an append or a cleared mask.
  std::stable_sort(e, e + n, Before);
  // Entries whose mask became empty, whether covered by the new setting or equal to what they
  // inherit, now form the tail and are dropped.
  int32 keep = n;
  while (keep > 0 && !(e[keep - 1].mask & kCellAllBits)) --keep;
  if (keep < n) {
    *reinterpret_cast<int32 *>(*p->attrList) = keep;
    // The lower count is written before the handle shrinks, so the count never promises more
    // entries than the block holds.
    DSSetHandleSize(p->attrList, 4 + keep * int32(sizeof(TableCellAttr)));
    result |= 0x10000;
  }
  return result;
}

}  // namespace

namespace {

// The record with its font modified from the current font of (row, col)
// by the style flags.
TableCellAttr WithFont(OHeap heap, int32 t, TableCellAttr rec, int32 row, int32 col, int32 mask, int32 styleFlags) {
  // Without style flags the font in the record is used as given. With them, the font shown at
  // (row, col) is the base, so cells with different fonts each keep their own and take on the
  // style.
  if (!(mask & kCellFont) || !styleFlags) return rec;
  TableCellAttr cur{};
  cur.row = row;
  cur.col = col;
  TableGetCellAttrs(heap, t, &cur);
  rec.font = TableModifiedFont(cur.font, rec.font, styleFlags);
  return rec;
}

}  // namespace

int32 TableSetCellAttrs(OHeap heap, int32 t, const TableCellAttr *cell, int32 mask, int32 styleFlags) {
  TablePrivData *p = TablePriv(heap, t);
  if (!p || !cell) return 0;
  // True when exactly one of the two is -2, which means a whole row or column. A single cell and
  // the all-cells entry need just one store.
  const bool line = (cell->row == -2) != (cell->col == -2);
  if (!line) return StoreCellAttrs(heap, t, WithFont(heap, t, *cell, cell->row, cell->col, mask, styleFlags), mask);
  int32 result = 0;
  // Sizes go to the line's own entry alone: TableColWidth and TableRowHeight ask with -2 for the
  // other axis, so an entry of a single cell has no say in them.
  if (const int32 sizes = mask & (kCellWidth | kCellHeight)) result |= StoreCellAttrs(heap, t, *cell, sizes);
  const int32 rest = mask & ~(kCellWidth | kCellHeight);
  if (!rest) return result;
  // TableSetLineAttrs: the line's entry, then the same setting on every
  // cell where an older setting of a crossing line or cell would show.
  result |= StoreCellAttrs(heap, t, WithFont(heap, t, *cell, cell->row, cell->col, rest, styleFlags), rest);
  if (result & 16) return result;
  // The crossing positions are gathered before any of them is stored, because StoreCellAttrs sorts
  // and resizes the list being walked.
  p = TablePriv(heap, t);
  std::vector<int32> crossing;
  const int32 n = TableAttrCount(p->attrList);
  for (int32 i = 0; i < n; ++i) {
    const TableCellAttr &e = Entries(p->attrList)[i];
    // Entries that set none of the wanted fields cannot hide the new setting.
    if (!(e.mask & rest)) continue;
    int32 other = 0;
    // Suppose row 2 gets a background while column entry (-2, 3) has one. Columns win over rows,
    // so (2, 3) would still show the column's colour, and column 3 is noted to give that cell an
    // entry of its own.
    if (cell->col == -2) {  // a row: columns of column entries and of cells in the row
      if (e.row == -2 && e.col != -2) other = e.col;
      else if (e.row == cell->row && e.col != -2) other = e.col;
      else continue;
    } else {
      if (e.col == -2 && e.row != -2) other = e.row;
      else if (e.col == cell->col && e.row != -2) other = e.row;
      else continue;
    }
    // Keeps each position once, as a column entry and a cell entry can name the same column.
    if (std::find(crossing.begin(), crossing.end(), other) == crossing.end()) crossing.push_back(other);
  }
  for (int32 k : crossing) {
    TableCellAttr c = *cell;
    if (cell->col == -2) c.col = k;
    else c.row = k;
    result |= StoreCellAttrs(heap, t, WithFont(heap, t, c, c.row, c.col, rest, styleFlags), rest);
  }
  return result;
}

// Asking with row -2 lets only the all-cells entry and this column's entry answer. Column -1 gives
// the width of the row headers.
int32 TableColWidth(OHeap heap, int32 t, int32 col) {
  TableCellAttr a{};
  a.row = -2;
  a.col = col;
  TableGetCellAttrs(heap, t, &a);
  // A list from a file may hold any size: the grid never lays out a line
  // narrower than the attribute allows.
  return Clamp(a.width, 2, kLimit);
}

// The counterpart for rows, with the same limits: row -1 gives the height of the column headers,
// and entries of single cells are ignored.
int32 TableRowHeight(OHeap heap, int32 t, int32 row) {
  TableCellAttr a{};
  a.row = row;
  a.col = -2;
  TableGetCellAttrs(heap, t, &a);
  return Clamp(a.height, 2, kLimit);
}

namespace {

// A table without this part gives an empty rectangle, in which Layout places no data lines.
Rect CellArea(OHeap heap, int32 t) {
  const int32 part = ObjFindPart(heap, t, kTableCellArea, 0);
  return part ? H(heap, part)->bounds : Rect{};
}

// The start and end of each shown line along one axis: the header (when
// shown) then the data lines from `first` while they start inside.
struct Lines {
  std::vector<int32> index, start, end;
};
// Drawing, hit testing and TableGetCellRect all take their positions from here, so they agree. The
// spacing is repeated in FitCount and TableScrollToEditCell, which must change along with it.
Lines Layout(OHeap heap, int32 t, bool rows, int32 first, bool header) {
  Lines l;
  const Rect a = CellArea(heap, t);
  const int32 origin = rows ? a.top : a.left, limit = rows ? a.bottom : a.right;
  int32 pos = origin + 1;
  auto size = [&](int32 i) { return rows ? TableRowHeight(heap, t, i) : TableColWidth(heap, t, i); };
  if (header) {
    const int32 s = size(-1);
    // Index -1 stands for the header and is always the first element when present.
    l.index.push_back(-1);
    l.start.push_back(pos);
    l.end.push_back(pos + s - 2);
    pos = pos + s - 2 + 5;
  }
  // With the area starting at 0, a header and all sizes 30, the header runs from 1 to 29, the
  // first data line from 34 to 62 and the next from 65 to 93. The last line may end beyond the
  // limit. Sizes are at least 2, so each step advances and the loop ends.
  for (int32 i = first < 0 ? 0 : first; pos < limit && i < kTableMaxCells; ++i) {
    const int32 s = size(i);
    l.index.push_back(i);
    l.start.push_back(pos);
    l.end.push_back(pos + s - 2);
    pos = pos + s - 2 + 3;
  }
  return l;
}

}  // namespace

// Returns 0 for a cell shown in full and 1 for one that is not shown, with *out left empty.
// Otherwise it adds 2 when the bottom is cut and 4 when the right side is cut, so 6 means both.
int32 TableGetCellRect(OHeap heap, int32 t, int32 row, int32 col, Rect *out) {
  TablePrivData *p = TablePriv(heap, t);
  TableRec *r = TableRecOf(heap, t);
  *out = Rect{};
  if (!p || !r) return 1;
  const int32 f = Flags(heap, t);
  if (row == -1 && !(f & kTableColHeaders)) return 1;
  if (col == -1 && !(f & kTableRowHeaders)) return 1;
  // The visible counts date from the last full drawing by TableDrawCells. The sum is taken in 64
  // bits because topRow may lie close to the int32 maximum.
  if (row >= 0 && (row < p->topRow || row >= int64_t(p->topRow) + p->visRows)) return 1;
  if (col >= 0 && (col < p->leftCol || col >= int64_t(p->leftCol) + p->visCols)) return 1;
  if (row < -1 || col < -1) return 1;
  const Lines rows = Layout(heap, t, true, p->topRow, (f & kTableColHeaders) != 0);
  const Lines cols = Layout(heap, t, false, p->leftCol, (f & kTableRowHeaders) != 0);
  auto find = [](const Lines &l, int32 i) {
    for (size_t k = 0; k < l.index.size(); ++k)
      if (l.index[k] == i) return int32(k);
    return -1;
  };
  const int32 kr = find(rows, row), kc = find(cols, col);
  // A line may be inside the visible counts and still be missing here, for example when sizes have
  // grown since those counts were made.
  if (kr < 0 || kc < 0) return 1;
  const Rect a = CellArea(heap, t);
  Rect c{int16(rows.start[size_t(kr)]), int16(cols.start[size_t(kc)]), int16(rows.end[size_t(kr)]),
         int16(cols.end[size_t(kc)])};
  int32 result = 0;
  if (c.bottom > a.bottom) {
    c.bottom = a.bottom;
    result += 2;
  }
  if (c.right > a.right) {
    c.right = a.right;
    result += 4;
  }
  *out = c;
  return result;
}

// Returns 0 for a cell, 1 for the line after a column, 2 for the line after a row, 3 for the
// double line after the row headers and 4 for the one after the column headers. *out gets the
// rectangle of that line or cell.
int32 TableHitCell(OHeap heap, int32 t, Point pt, Rect *out, int32 *row, int32 *col, int32 mode) {
  TablePrivData *p = TablePriv(heap, t);
  *out = Rect{};
  *row = *col = 0;
  if (!p) return 0;
  const int32 f = Flags(heap, t);
  const Rect a = CellArea(heap, t);
  const Lines rows = Layout(heap, t, true, p->topRow, (f & kTableColHeaders) != 0);
  const Lines cols = Layout(heap, t, false, p->leftCol, (f & kTableRowHeaders) != 0);
  // The line after a column or row: 1 pixel, 3 for the double line after
  // a header.
  const bool headerLines = mode == 0 || (mode == 1 && (f & kTableSelShown));
  // Picks the last line that starts at or before the coordinate. A point before the first start
  // counts to the first line, one beyond the end to the last, and the gap after a grid line to the
  // line before it.
  auto place = [&](const Lines &l, int32 at, int32 *k, bool *onLine) {
    *k = 0;
    *onLine = false;
    for (size_t i = 0; i < l.start.size(); ++i)
      if (l.start[i] <= at) *k = int32(i);
    if (l.start.empty()) return;
    const int32 end = l.end[size_t(*k)], header = l.index[size_t(*k)] == -1;
    // For a line ending at 29 the grid line is pixel 30; for a header ending there it is pixels 30
    // to 32.
    const bool on = header ? at >= end + 1 && at <= end + 3 : at == end + 1;
    *onLine = on && (header ? headerLines : mode == 0);
  };
  int32 kr = 0, kc = 0;
  bool rowLine = false, colLine = false;
  place(rows, pt.v, &kr, &rowLine);
  place(cols, pt.h, &kc, &colLine);
  if (rows.index.empty() || cols.index.empty()) return 0;
  *row = rows.index[size_t(kr)];
  *col = cols.index[size_t(kc)];
  // The end of the header plus 4 is the first pixel after its double line, so the rectangle of a
  // column line starts below the column headers.
  const int32 rowsFrom = (f & kTableColHeaders) && rows.end.size() ? rows.end[0] + 4 : a.top;
  const int32 colsFrom = (f & kTableRowHeaders) && cols.end.size() ? cols.end[0] + 4 : a.left;
  // Where a column line and a row line cross, the column line is tested first and wins.
  if (colLine) {
    const int32 x = cols.end[size_t(kc)] + 1, w = *col == -1 ? 3 : 1;
    *out = Rect{int16(rowsFrom), int16(x), a.bottom, int16(x + w)};
    return *col == -1 ? 3 : 1;
  }
  if (rowLine) {
    const int32 y = rows.end[size_t(kr)] + 1, h = *row == -1 ? 3 : 1;
    *out = Rect{int16(y), int16(colsFrom), int16(y + h), a.right};
    return *row == -1 ? 4 : 2;
  }
  *out = Rect{int16(rows.start[size_t(kr)]), int16(cols.start[size_t(kc)]), int16(rows.end[size_t(kr)]),
              int16(cols.end[size_t(kc)])};
  return 0;
}

void TableLastVisible(OHeap heap, int32 t, int32 *lastRow, int32 *lastCol) {
  TablePrivData *p = TablePriv(heap, t);
  *lastRow = *lastCol = 0;
  if (!p) return;
  // With topRow 3 and visRows 5 the last row is 7, or 6 when row 7 is cut at the bottom.
  const int32 r = Sat(int64_t(p->topRow) + p->visRows - 1), c = Sat(int64_t(p->leftCol) + p->visCols - 1);
  Rect cell{};
  // Each probe uses the first visible line of the other axis, so the bit tested below speaks only
  // for the axis in question.
  const int32 cutRow = TableGetCellRect(heap, t, r, p->leftCol, &cell);
  const int32 cutCol = TableGetCellRect(heap, t, p->topRow, c, &cell);
  // A last line cut by the area's edge is not counted, unless it is the
  // first as well.
  *lastRow = (cutRow & 2) && r > p->topRow ? r - 1 : r;
  *lastCol = (cutCol & 4) && c > p->leftCol ? c - 1 : c;
}

// Returns 0 when the edit cell already is the top left one or is shown in full, and 1 once a
// scroll position has been worked out, even if that equals the old one.
int32 TableScrollToEditCell(OHeap heap, int32 t, Bool32 toTopLeft) {
  TablePrivData *p = TablePriv(heap, t);
  TableRec *tr = TableRecOf(heap, t);
  if (!p || !tr) return 0;
  const int32 row = tr->editRow, col = tr->editCol;
  const int32 f = Flags(heap, t);
  if (row == p->topRow && col == p->leftCol) return 0;
  Rect cell{};
  if (TableGetCellRect(heap, t, row, col, &cell) == 0) return 0;
  if (toTopLeft) {
    // An edit position of -1 is in a header, which does not scroll, so that axis keeps its
    // position.
    if (row >= 0) p->topRow = row;
    if (col >= 0) p->leftCol = col;
    return 1;
  }
  const Rect a = CellArea(heap, t);
  // The first line such that the lines from it to the edit line fit the
  // area (less the header and its double line when shown).
  auto firstFitting = [&](bool rows, int32 last) {
    // n lines of sizes s take 1 + sum(s + 1) - 3 pixels.
    int32 room = (rows ? a.bottom - a.top : a.right - a.left) + 2;
    if (f & (rows ? kTableColHeaders : kTableRowHeaders))
      room -= (rows ? TableRowHeight(heap, t, -1) : TableColWidth(heap, t, -1)) + 3;
    int32 first = last;
    int32 used = (rows ? TableRowHeight(heap, t, last) : TableColWidth(heap, t, last)) + 1;
    // Take an area 100 high, no header and rows of 16. The room is 102 and each row uses 17, so
    // six rows fit, and edit row 9 makes row 4 the first. The edit line is counted before the
    // loop, so it stays first even if it is larger than the room.
    while (first > 0) {
      const int32 s = (rows ? TableRowHeight(heap, t, first - 1) : TableColWidth(heap, t, first - 1)) + 1;
      if (used + s > room) break;
      used += s;
      --first;
    }
    return first;
  };
  Rect probe{};
  // A line before the view becomes the first one. A line past the view or cut at its edge is
  // brought in at the far end, and a line shown in full leaves the axis alone.
  if (row >= 0) {
    if (row < p->topRow) p->topRow = row;
    else if (row >= int64_t(p->topRow) + p->visRows || (TableGetCellRect(heap, t, row, p->leftCol, &probe) & 2))
      p->topRow = firstFitting(true, row);
  }
  if (col >= 0) {
    if (col < p->leftCol) p->leftCol = col;
    else if (col >= int64_t(p->leftCol) + p->visCols || (TableGetCellRect(heap, t, p->topRow, col, &probe) & 4))
      p->leftCol = firstFitting(false, col);
  }
  return 1;
}

// Gives the address of the string handle of the cell at curRow and curCol, which the caller must
// set first. The address points into the value or a header list and goes stale when that block is
// resized or replaced.
UHandle *TableCellPtr(OHeap heap, int32 t, UHandle *data, Bool32 grow) {
  TableRec *r = TableRecOf(heap, t);
  TablePrivData *p = TablePriv(heap, t);
  if (!r || !p) return nullptr;
  const int32 row = r->curRow, col = r->curCol;
  if (row < -1 || col < -1) {
    Fault(__LINE__, "curRow or curCol below -1");
    return nullptr;
  }
  // The corner where both headers meet has no string.
  if (row == -1 && col == -1) return nullptr;
  if (row == -1 || col == -1) {
    UHandle &h = row == -1 ? p->colHeaders : p->rowHeaders;
    // The top header is indexed by column and the side header by row. The index is not negative
    // here, since the corner has been ruled out.
    const int32 i = row == -1 ? col : row;
    const int32 n = HeaderCount(h);
    if (i < n) return reinterpret_cast<UHandle *>(*h + 4) + i;
    if (!grow || i >= kTableMaxCells) return nullptr;
    if (BackUp(heap, t, row == -1 ? kBackupTableColHeaders : kBackupTableRowHeaders, i)) return nullptr;
    const int32 bytes = 4 + 4 * (i + 1);
    if (!h) h = DSNewHClr(bytes);
    else if (DSSetHSzClr(h, bytes) != mgNoErr) return nullptr;
    if (!h) return nullptr;
    // The block may have been larger than its count, with old bytes after the last string. Growing
    // from 2 strings to reach index 4 clears slots 2 to 4 and makes the count 5.
    std::memset(*h + 4 + 4 * n, 0, size_t(i + 1 - n) * 4);
    *reinterpret_cast<int32 *>(*h) = i + 1;
    return reinterpret_cast<UHandle *>(*h + 4) + i;
  }
  if (!data) {
    Fault(__LINE__, "a missing value where one is needed");
    return nullptr;
  }
  int32 rows = 0, cols = 0;
  // A null value counts as 0 by 0 and can grow, whereas one that Dims rejects is left untouched
  // and gives no cell.
  if (*data && !Dims(*data, &rows, &cols)) return nullptr;
  if (row < rows && col < cols) return Cells(*data) + (row * cols + col);
  if (!grow) return nullptr;
  // Each dimension grows just enough to reach the cell and never shrinks: a 2 by 3 value asked for
  // cell (4, 1) becomes 5 by 3.
  const int64_t wantRows = int64_t(row) + 1 > rows ? int64_t(row) + 1 : rows;
  const int64_t wantCols = int64_t(col) + 1 > cols ? int64_t(col) + 1 : cols;
  // The grown value must stay under the element limit and the byte count;
  // edit positions come from property nodes and may be anything.
  if (wantRows * wantCols > kTableMaxCells || 8 + wantRows * wantCols * 4 > 0x7FFFFFFF) return nullptr;
  const int32 nr = int32(wantRows), nc = int32(wantCols);
  if (auto *f = CtrlHooks().backUpCtlData; f && f(heap, t)) return nullptr;
  UHandle grown = DSNewHClr(8 + nr * nc * 4);
  if (!grown) return nullptr;
  reinterpret_cast<int32 *>(*grown)[0] = nr;
  reinterpret_cast<int32 *>(*grown)[1] = nc;
  if (*data) {
    // Rows are copied one at a time because the distance between them changes from cols to nc.
    // Cells that are new stay null.
    for (int32 i = 0; i < rows; ++i)
      std::memcpy(Cells(grown) + i * nc, Cells(*data) + i * cols, size_t(cols) * 4);
    // Only the outer block is released: the string handles now belong to the grown value and must
    // not be disposed.
    DSDisposeHandle(*data);
  }
  *data = grown;
  // Tells TableCommitCellText that the value has been backed up and has changed size.
  Flags(heap, t) |= kTableValueGrew;
  return Cells(*data) + (row * nc + col);
}

// Returns 0 when the text is unchanged, 8 when a cell of the value changed, 0x10000 when a header
// changed and 16 on failure. It makes the edit cell the current one, which TableCellPtr reads.
int32 TableCommitCellText(OHeap heap, int32 t, UHandle *data, const char *text, int32 n) {
  TableRec *r = TableRecOf(heap, t);
  if (!r || n < 0) return 16;
  r->curRow = r->editRow;
  r->curCol = r->editCol;
  // An empty text never makes a cell.
  UHandle *cell = TableCellPtr(heap, t, data, n > 0);
  if (!cell) return 16;
  // Leaving here keeps an edit without effect from being backed up or reported as a change.
  if (Text(*cell) == std::string(text, size_t(n))) return 0;
  const bool header = r->curRow == -1 || r->curCol == -1;
  if (header) {
    if (BackUp(heap, t, r->curRow == -1 ? kBackupTableColHeaders : kBackupTableRowHeaders,
               r->curRow == -1 ? r->curCol : r->curRow))
      return 16;
  } else if (!(Flags(heap, t) & kTableValueGrew)) {
    // A grown value was backed up before it grew.
    if (auto *f = CtrlHooks().backUpCtlData; f && f(heap, t)) return 16;
    // The address points into the value's block, so it is asked for again once the hook has run.
    cell = TableCellPtr(heap, t, data, 0);
    if (!cell) return 16;
  }
  if (!SetText(cell, text, n)) return 16;
  r = TableRecOf(heap, t);
  // The flag is cleared so that the next commit makes its own back-up, and the whole table is
  // redrawn because the value has a new size.
  if (Flags(heap, t) & kTableValueGrew) {
    Flags(heap, t) &= ~kTableValueGrew;
    ctrlattr::Inval(heap, t);
  }
  return header ? 0x10000 : 8;
}

int32 TableScrollAnswer(int32 first, int32 visible, int32 answer) {
  int64_t next = first;
  if (answer & int32(0x80000000u)) {
    next = answer & 0x3FFFFFFF;
  } else {
    switch (answer) {
      case 0: case 1: break;
      case 2: case 4: next = int64_t(first) - 1; break;
      case 3: case 5: next = int64_t(first) + 1; break;
      // Paging back shows the row before the view at its bottom.
      case 6: case 8: next = int64_t(first) - (visible > 1 ? int64_t(visible) - 1 : 1); break;
      // With first 10 and 5 visible this gives 14, so the last line of the old view becomes the
      // first. A view of one line steps by 1, as a step of 0 would never move.
      case 7: case 9: next = int64_t(first) + (visible > 1 ? int64_t(visible) - 1 : 1); break;
      default: Fault(__LINE__, "a scroll-bar answer above 9"); break;
    }
  }
  // Nothing limits the position to the number of lines in the value; only negative and too large
  // results are brought back.
  return next < 0 ? 0 : Sat(next);
}

int32 TableScrollRange(int32 first, int32 visible, int32 count) {
  const int64_t a = int64_t(count) + 1, b = int64_t(first) + visible;
  const int64_t end = a > b ? a : b;
  return end > 0x7FFFFFFF ? 0x7FFFFFFF : int32(end);
}

// Takes start row, start column, end row and end column, with the ends exclusive. Negative values
// become 0, but the ends may precede the starts, which SelKind allows for. Returns 0x10000 if the
// selection changed and 0 otherwise.
int32 TableSetSelection(OHeap heap, int32 t, const int32 sel[4]) {
  TablePrivData *p = TablePriv(heap, t);
  if (!p) return 0;
  int32 s[4];
  for (int32 i = 0; i < 4; ++i) s[i] = sel[i] < 0 ? 0 : sel[i];
  if (s[0] == p->selRow0 && s[1] == p->selCol0 && s[2] == p->selRow1 && s[3] == p->selCol1) return 0;
  // A selection that is not shown changes nothing on screen, so no redrawing is asked for.
  if (Flags(heap, t) & kTableSelShown) ctrlattr::Inval(heap, ObjFindPart(heap, t, kTableCellArea, 0));
  p->selRow0 = s[0];
  p->selCol0 = s[1];
  p->selRow1 = s[2];
  p->selCol1 = s[3];
  return 0x10000;
}

namespace {

// The selection kind of a cell: 1 the point, 2 above it, 3 left of it,
// 4 inside the block, 0 none.
int32 SelKind(const TablePrivData &p, int32 row, int32 col) {
  // Ordering the corners makes a reversed block work like any other. Rows 1 to 3 and columns 2 to
  // 4 cover the cells (1, 2) to (2, 3), since the ends are exclusive.
  const int32 r0 = std::min(p.selRow0, p.selRow1), r1 = std::max(p.selRow0, p.selRow1);
  const int32 c0 = std::min(p.selCol0, p.selCol1), c1 = std::max(p.selCol0, p.selCol1);
  // An empty extent is still drawn: no rows and no columns mark a point, and one empty axis marks
  // a line along the cells of the other.
  if (r0 == r1 && c0 == c1) return row == r0 && col == c0 ? 1 : 0;
  if (r0 == r1) return row == r0 && col >= c0 && col < c1 ? 2 : 0;
  if (c0 == c1) return col == c0 && row >= r0 && row < r1 ? 3 : 0;
  return row >= r0 && row < r1 && col >= c0 && col < c1 ? 4 : 0;
}

void Paint(const Rect &r, DColor c) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  DSelectNormPen(c, c);
  DPaintRect(&r);
}

}  // namespace

// Modes 1 and 4 draw everything, with grid lines and selection. Other modes draw only cells whose
// text differs from oldData, or all cells when there is no usable old value.
int32 TableDrawCells(OHeap heap, int32 t, UHandle oldData, UHandle newData, int32 mode) {
  TablePrivData *p = TablePriv(heap, t);
  TableRec *r = TableRecOf(heap, t);
  const int32 area = ObjFindPart(heap, t, kTableCellArea, 0);
  if (!p || !r || !area) return 0;
  const Rect a = H(heap, area)->bounds;
  const int32 f = Flags(heap, t);
  const bool full = mode == 1 || mode == 4;
  const Lines rows = Layout(heap, t, true, p->topRow, (f & kTableColHeaders) != 0);
  const Lines cols = Layout(heap, t, false, p->leftCol, (f & kTableRowHeaders) != 0);
  DColor grid = 0x000000, back = 0xB3B3B3;
  // The length is checked first so that both colour words lie inside the part's record. A
  // transparent background falls back to the default and a transparent grid to the background,
  // which makes its lines blend in.
  if (kx::ObjLive(heap, area, kCosmBgColor + 4)) {
    const DColor g = DColor(kx::OHeapWord(heap, area + kCosmFgColor)), b = DColor(kx::OHeapWord(heap, area + kCosmBgColor));
    back = b == kTransparent ? 0xB3B3B3 : b;
    grid = g == kTransparent ? back : g;
  }
  if (full) {
    // Headers have index -1 and are not counted. TableGetCellRect, TableLastVisible and the
    // scrolling code rely on the counts set here, so a new scroll position needs a full drawing to
    // bring them up to date.
    int32 vr = 0, vc = 0;
    for (int32 i : rows.index) vr += i >= 0 ? 1 : 0;
    for (int32 i : cols.index) vc += i >= 0 ? 1 : 0;
    p->visRows = vr;
    p->visCols = vc;
    DSelectNormPen(grid, 0);
    for (size_t k = 0; k < rows.end.size(); ++k) {
      DMoveTo(a.left, rows.end[k] + 1);
      DLineTo(a.right - 1, rows.end[k] + 1);
    }
    for (size_t k = 0; k < cols.end.size(); ++k) {
      DMoveTo(cols.end[k] + 1, a.top);
      DLineTo(cols.end[k] + 1, a.bottom - 1);
    }
  }
  const UHandle attrs = p->attrList, fonts = FontList(heap, t);
  const int32 attrCount = TableAttrCount(attrs), fontCount = FontCount(fonts);
  int32 oldRows = 0, oldCols = 0, newRows = 0, newCols = 0;
  const bool hasOld = oldData && Dims(oldData, &oldRows, &oldCols);
  Dims(newData, &newRows, &newCols);
  // Counts the cells whose text was drawn; a cell that only had its background painted is not
  // included.
  int32 drawn = 0;
  for (size_t kr = 0; kr < rows.index.size(); ++kr) {
    for (size_t kc = 0; kc < cols.index.size(); ++kc) {
      const int32 row = rows.index[kr], col = cols.index[kc];
      if (row == -1 && col == -1) continue;
      // The current cell follows the loop and stays at the last one visited, so code that calls
      // TableCellPtr later must set it first.
      r->curRow = row;
      r->curCol = col;
      UHandle now = nullptr, was = nullptr;
      if (row == -1 || col == -1) {
        UHandle h = row == -1 ? p->colHeaders : p->rowHeaders;
        const int32 i = row == -1 ? col : row;
        // Headers have no old version to compare with. Using the same string for both makes them
        // count as unchanged, so they are left out when only changes are drawn.
        if (i < HeaderCount(h)) now = was = reinterpret_cast<UHandle *>(*h + 4)[i];
      } else {
        if (row < newRows && col < newCols) now = Cells(newData)[row * newCols + col];
        if (hasOld && row < oldRows && col < oldCols) was = Cells(oldData)[row * oldCols + col];
      }
      const bool changed = !hasOld || !SameText(now, was) || full;
      if (!changed) continue;
      // TableGetCellAttrs with the lists found once for all cells.
      TableCellAttr at = kDefaults;
      at.row = row;
      at.col = col;
      at.mask = 0;
      TableMergeCellAttrs(attrs, &at);
      if (!attrCount) at.mask = kDefaults.mask;
      at.font = at.font >= 0 && at.font < fontCount ? reinterpret_cast<const int32 *>(*fonts + 4)[at.font] : 0;
      // A line may extend beyond the area, so the rectangle is cut at the area's bottom and right
      // edges.
      Rect c{int16(rows.start[kr]), int16(cols.start[kc]), int16(std::min<int32>(rows.end[kr], a.bottom)),
             int16(std::min<int32>(cols.end[kc], a.right))};
      const DColor cellBack = at.bgColor == kTransparent ? back : at.bgColor;
      Paint(c, cellBack);
      // Marks lie one pixel outside the cell and are drawn in full drawings only, on data cells
      // and not on headers.
      if (full && (f & kTableSelShown) && row >= 0 && col >= 0) {
        const int32 kind = SelKind(*p, row, col);
        if (kind) {
          Rect m{int16(c.top - 1), int16(c.left - 1), int16(c.bottom + 1), int16(c.right + 1)};
          DSelectNormPen(p->selColor, 0);
          if (kind == 4) DFrameRect(&m);
          else if (kind == 2) { DMoveTo(m.left, m.top); DLineTo(m.right - 1, m.top); }
          else if (kind == 3) { DMoveTo(m.left, m.top); DLineTo(m.left, m.bottom - 1); }
          else { DMoveTo(m.left, m.top); DLineTo(m.left + 2, m.top); DMoveTo(m.left, m.top); DLineTo(m.left, m.top + 2); }
        }
      }
      // The text in place (bounded by its handle), without a copy.
      const int32 len = (now && *now && DSGetHandleSize(now) >= 4)
                            ? Clamp(*reinterpret_cast<const int32 *>(*now), 0, DSGetHandleSize(now) - 4)
                            : 0;
      if (len) {
        TBox(&c, (at.mode & 0x30) | 0x408, *now + 4, len, at.font, at.textColor, cellBack, 0, 0xFFFFFF);
        ++drawn;
      }
    }
  }
  return drawn;
}

// Changes only the position in *n and needs no heap. Positions are moved in 64 bits and brought
// back at the end, so a step past the int32 maximum stays at the maximum.
bool TableNavigate(TableNav *n, int32 code) {
  int64_t row = n->row, col = n->col;
  const int64_t top = n->topRow, left = n->leftCol, lastRow = n->lastRow, lastCol = n->lastCol;
  bool known = true;
  switch (code) {
    case 40: row = top; col = left; break;
    case 4:
      if (row > 0) --row;
      else if (row == 0 && n->colHeaders && col != -1) row = -1;
      break;
    // Leaving the header goes to the first visible row, which need not be row 0.
    case 5: row = row == -1 ? top : row + 1; break;
    case 6:
      if (col > 0) --col;
      else if (col == 0 && n->rowHeaders && row != -1) col = -1;
      break;
    case 7: col = col == -1 ? left : col + 1; break;
    case 10: {
      const int64_t r0 = std::min(n->sel[0], n->sel[2]), r1 = std::max(n->sel[0], n->sel[2]);
      const int64_t c0 = std::min(n->sel[1], n->sel[3]), c1 = std::max(n->sel[1], n->sel[3]);
      // A block of a single cell does not count, as cycling inside it would never leave the cell.
      const bool several = r1 > r0 && c1 > c0 && (r1 - r0 > 1 || c1 - c0 > 1);
      const bool inBlock = several && row >= r0 && row < r1 && col >= c0 && col < c1;
      if (row == -1) {
        ++col;
      } else if (inBlock) {
        // Runs down a column, then to the top of the next, and from the last cell back to the
        // first. A block of rows 1 and 2 and columns 4 and 5 is visited as (1, 4), (2, 4), (1, 5),
        // (2, 5), (1, 4).
        if (++row >= r1) {
          row = r0;
          if (++col >= c1) col = c0;
        }
      } else {
        ++row;
      }
      break;
    }
    case 38:
      // Moves along the row and wraps within the visible cells: in a view of rows 0 to 3 and
      // columns 0 to 2, cell (0, 2) leads to (1, 0) and (3, 2) to (0, 0).
      if (++col > lastCol) {
        col = left;
        if (++row > lastRow) row = top;
      }
      break;
    case 39:
      // The same path backwards, so the first visible cell leads to the last.
      if (--col < left) {
        col = lastCol;
        if (--row < top) row = lastRow;
      }
      break;
    // These codes are known but leave the position as it is.
    case 42: case 43: break;
    default:
      Fault(__LINE__, "a key that navigation does not know");
      known = false;
      break;
  }
  n->row = Sat(row);
  n->col = Sat(col);
  return known;
}

// ---- Attributes ----

namespace {

int32 *Words(DDOAttrCallRec *r) { return static_cast<int32 *>(r->datum); }
UHandle &HandleDatum(DDOAttrCallRec *r) { return *static_cast<UHandle *>(r->datum); }

// The end of a write that changes how the table shows.
int32 Reply(OHeap heap, int32 t, DDOAttrCallRec *rec) {
  // A hidden table reports the change without asking for a redraw.
  if (rec->hidden) return kAttrChanged;
  ctrlattr::Inval(heap, t);
  return kAttrChanged | kAttrRedraw;
}

// A part that does not exist counts as not shown.
bool PartShown(OHeap heap, int32 t, int32 id) {
  const int32 part = ObjFindPart(heap, t, id, 0);
  return part && !(H(heap, part)->flags & kFlagHidden);
}

int32 ShowScrollBar(OHeap heap, int32 t, int32 id, bool show) {
  const int32 bar = ObjFindPart(heap, t, id, 0), area = ObjFindPart(heap, t, kTableCellArea, 0);
  if (!bar || PartShown(heap, t, id) == show) return 0;
  // The table is invalidated before and after the change, so the old and the new layout are both
  // covered.
  ctrlattr::Inval(heap, t);
  // Flipping the bit is enough, since the check above has established that the state differs from
  // the wanted one.
  H(heap, bar)->flags ^= kFlagHidden;
  if (area) {
    Rect &c = H(heap, area)->bounds;
    const Rect &b = H(heap, bar)->bounds;
    // The cell area gives up or takes over the bar's space. With a horizontal bar from 100 to 116,
    // showing it ends the area at 100 and hiding it extends the area to 116.
    if (id == kTableHScroll) c.bottom = show ? b.top : b.bottom;
    else c.right = show ? b.left : b.right;
  }
  ctrlattr::Inval(heap, t);
  return kAttrChanged | kAttrRedraw;
}

// Fills the caller's array with copies, so the caller owns the strings and the table's own are
// never shared. The strings that the array held before are disposed first.
int32 GetStrings(DDOAttrCallRec *rec, UHandle from) {
  UHandle &h = HandleDatum(rec);
  for (int32 k = 0, c = HeaderCount(h); k < c; ++k)
    if (UHandle e = reinterpret_cast<UHandle *>(*h + 4)[k]) DSDisposeHandle(e);
  const int32 n = HeaderCount(from);
  if (!h) h = DSNewHClr(4 + 4 * n);
  else if (DSSetHSzClr(h, 4 + 4 * n) != mgNoErr) return kAttrMemFull;
  if (!h) return kAttrMemFull;
  *reinterpret_cast<int32 *>(*h) = n;
  for (int32 i = 0; i < n; ++i) {
    UHandle s = nullptr;
    const std::string text = Text(reinterpret_cast<UHandle *>(*from + 4)[i]);
    if (!SetText(&s, text.data(), int32(text.size()))) return kAttrMemFull;
    reinterpret_cast<UHandle *>(*h + 4)[i] = s;
  }
  return 0;
}

// Replaces a header list with copies of the incoming strings, which remain the caller's. Equal
// lists return early, before a back-up is made or a redraw is asked for.
int32 PutStrings(OHeap heap, int32 t, UHandle *to, int32 kind, DDOAttrCallRec *rec) {
  UHandle in = HandleDatum(rec);
  const int32 n = HeaderCount(in), old = HeaderCount(*to);
  bool same = n == old;
  for (int32 i = 0; same && i < n; ++i)
    same = SameText(reinterpret_cast<UHandle *>(*in + 4)[i], reinterpret_cast<UHandle *>(**to + 4)[i]);
  if (same) return 0;
  if (BackUp(heap, t, kind, -1)) return kAttrMemFull;
  for (int32 i = 0; i < old; ++i)
    if (UHandle e = reinterpret_cast<UHandle *>(**to + 4)[i]) DSDisposeHandle(e);
  if (!*to) *to = DSNewHClr(4 + 4 * n);
  else if (DSSetHSzClr(*to, 4 + 4 * n) != mgNoErr) return kAttrMemFull;
  if (!*to) return kAttrMemFull;
  *reinterpret_cast<int32 *>(**to) = n;
  for (int32 i = 0; i < n; ++i) {
    UHandle s = nullptr;
    const std::string text = Text(reinterpret_cast<UHandle *>(*in + 4)[i]);
    if (!SetText(&s, text.data(), int32(text.size()))) return kAttrMemFull;
    reinterpret_cast<UHandle *>(**to + 4)[i] = s;
  }
  return Reply(heap, t, rec);
}

// Resizes the cell area so that `count` columns (rows) from 0 fit.
int32 FitCount(OHeap heap, int32 t, bool rows, int32 count) {
  const int32 area = ObjFindPart(heap, t, kTableCellArea, 0);
  if (!area) return 0;
  const int32 f = Flags(heap, t);
  // Follows the spacing of Layout: one pixel at the start, size + 3 for a header and size + 1 for
  // each line. Three columns of 30 without a header need 1 + 3 * 31 = 94.
  int32 extent = 1;
  if (f & (rows ? kTableColHeaders : kTableRowHeaders))
    extent += (rows ? TableRowHeight(heap, t, -1) : TableColWidth(heap, t, -1)) + 3;
  for (int32 i = 0; i < count; ++i) {
    const int32 s = (rows ? TableRowHeight(heap, t, i) : TableColWidth(heap, t, i)) + 1;
    // Stops before the extent passes the limit, so a large count gives as many lines as fit.
    if (extent + s > kLimit) break;
    extent += s;
  }
  Rect &c = H(heap, area)->bounds;
  // The table's own edge and the scroll bar beyond the area move by the same amount, which keeps
  // the distances between them.
  const int32 delta = (rows ? c.top : c.left) + extent - (rows ? c.bottom : c.right);
  if (!delta) return 0;
  ctrlattr::Inval(heap, t);
  (rows ? c.bottom : c.right) = int16((rows ? c.bottom : c.right) + delta);
  Rect &b = H(heap, t)->bounds;
  (rows ? b.bottom : b.right) = int16((rows ? b.bottom : b.right) + delta);
  const int32 other = ObjFindPart(heap, t, rows ? kTableHScroll : kTableVScroll, 0);
  if (other) {
    Rect &o = H(heap, other)->bounds;
    if (rows) { o.top = int16(o.top + delta); o.bottom = int16(o.bottom + delta); }
    else { o.left = int16(o.left + delta); o.right = int16(o.right + delta); }
  }
  ctrlattr::Inval(heap, t);
  return 0x30080;
}

// A pair attribute: r 0 the cluster, 1 its first, 2 its second member.
void GetPair(int32 *w, int32 r, int32 a, int32 b) {
  if (r == 0) {
    w[0] = a;
    w[1] = b;
  } else {
    w[0] = r == 1 ? a : b;
  }
}
// Writing one member leaves the other at what the caller put in beforehand, so callers load both
// current values first.
void SetPair(const int32 *w, int32 r, int32 *a, int32 *b) {
  if (r == 0) {
    *a = w[0];
    *b = w[1];
  } else {
    (r == 1 ? *a : *b) = w[0];
  }
}

int32 ActiveColour(OHeap heap, int32 t, TablePrivData *p, DDOAttrCallRec *rec, bool back) {
  TableCellAttr a{};
  a.row = p->activeRow;
  a.col = p->activeCol;
  if (rec->readFlag) {
    TableGetCellAttrs(heap, t, &a);
    *Words(rec) = int32(back ? a.bgColor : a.textColor);
    return 0;
  }
  // Taken as unsigned, a negative number becomes larger than every valid colour and is refused. A
  // refused colour returns 0, the same as no change.
  const uInt32 v = uInt32(*Words(rec));
  if (back ? v > kTransparent : v >= kTransparent) return 0;
  (back ? a.bgColor : a.textColor) = v;
  const int32 changes = TableSetCellAttrs(heap, t, &a, back ? kCellBack : kCellText, 0);
  if (changes & kAttrMemFull) return kAttrMemFull;
  if (!changes) return 0;
  ctrlattr::Inval(heap, ObjFindPart(heap, t, kTableCellArea, 0));
  return kAttrChanged;
}

}  // namespace

int32 TableAttrOp(OHeap heap, int32 t, int32 index, DDOAttrCallRec *rec) {
  TableRec *r = TableRecOf(heap, t);
  TablePrivData *p = TablePriv(heap, t);
  // The datum is dereferenced without further checks below, so a missing one has to be stopped
  // here.
  if (!r || !p || !rec || !rec->datum) return 0;
  const bool read = rec->readFlag != 0;
  int32 *w = Words(rec);
  uInt8 *b = static_cast<uInt8 *>(rec->datum);
  const int32 f = Flags(heap, t);
  // The hook is optional. Cases that move the view or the edit cell, or switch headers or scroll
  // bars, call this after finding a real difference and before changing anything.
  auto commit = [&] {
    if (auto *c = CtrlHooks().heapCommitKbdFocus) c(heap);
  };
  switch (index) {
    case 0:
    case 1: {
      const bool rows = index == 1;
      if (read) {
        *w = (rows ? p->visRows : p->visCols) + ((f & (rows ? kTableColHeaders : kTableRowHeaders)) ? 1 : 0);
        return 0;
      }
      return FitCount(heap, t, rows, Clamp(*w, 1, kLimit));
    }
    case 2:
      if (read) return *b = PartShown(heap, t, kTableIndexDisplay) ? 1 : 0, 0;
      return ctrlattr::AttrSetPartVisible(heap, t, kTableIndexDisplay, *b != 0);
    case 3:
    case 4: {
      const int32 id = index == 3 ? kTableVScroll : kTableHScroll;
      if (read) return *b = PartShown(heap, t, id) ? 1 : 0, 0;
      commit();
      return ShowScrollBar(heap, t, id, *b != 0);
    }
    case 5:
    case 6: {
      const int32 bit = index == 5 ? kTableRowHeaders : kTableColHeaders;
      if (read) return *b = (f & bit) ? 1 : 0, 0;
      if ((*b != 0) == ((f & bit) != 0)) return 0;
      commit();
      Flags(heap, t) ^= bit;
      return Reply(heap, t, rec);
    }
    case 7:
      if (read) return *w = int32(p->selColor), 0;
      if (uInt32(*w) > 0xFFFFFF || uInt32(*w) == p->selColor) return 0;
      p->selColor = uInt32(*w);
      return Reply(heap, t, rec);
    // Pair attributes take three indices in a row: 8 is the row and column together, 9 the row
    // alone and 10 the column alone.
    case 8: case 9: case 10: {
      if (read) return GetPair(w, index - 8, r->editRow, r->editCol), 0;
      int32 row = r->editRow, col = r->editCol;
      SetPair(w, index - 8, &row, &col);
      row = row < ((f & kTableColHeaders) ? -1 : 0) ? ((f & kTableColHeaders) ? -1 : 0) : row;
      // Column -1 is allowed only when the row is not -1 as well, so the corner cannot become the
      // edit cell: with both headers shown, (-1, -1) turns into (-1, 0).
      const int32 colMin = (f & kTableRowHeaders) && row != -1 ? -1 : 0;
      col = col < colMin ? colMin : col;
      if (row == r->editRow && col == r->editCol) return 0;
      commit();
      r->editRow = row;
      r->editCol = col;
      return 0;
    }
    case 11: case 12: case 13: {
      if (read) return GetPair(w, index - 11, p->topRow, p->leftCol), 0;
      int32 row = p->topRow, col = p->leftCol;
      SetPair(w, index - 11, &row, &col);
      row = row < 0 ? 0 : row;
      col = col < 0 ? 0 : col;
      if (row == p->topRow && col == p->leftCol) return 0;
      commit();
      p->topRow = row;
      p->leftCol = col;
      return Reply(heap, t, rec);
    }
    case 14: case 15: case 16: {
      if (read) return GetPair(w, index - 14, p->selRow0, p->selCol0), 0;
      int32 row = p->selRow0, col = p->selCol0;
      SetPair(w, index - 14, &row, &col);
      row = row < 0 ? 0 : row;
      col = col < 0 ? 0 : col;
      // Moving the start keeps the size: rows 2 to 5 with the start set to 10 become 10 to 13. The
      // sums are taken in 64 bits because the stored positions may be anything.
      const int32 s[4] = {row, col, Sat(row + (int64_t(p->selRow1) - p->selRow0)),
                          Sat(col + (int64_t(p->selCol1) - p->selCol0))};
      return TableSetSelection(heap, t, s);
    }
    case 17: case 18: case 19: {
      int32 rows = Sat(int64_t(p->selRow1) - p->selRow0), cols = Sat(int64_t(p->selCol1) - p->selCol0);
      if (read) return GetPair(w, index - 17, rows, cols), 0;
      SetPair(w, index - 17, &rows, &cols);
      rows = rows < 0 ? 0 : rows;
      cols = cols < 0 ? 0 : cols;
      // The end is the start plus the size: start row 4 and 3 rows give the exclusive end 7. A
      // size of 0 is valid and leaves a point or a line.
      const int32 s[4] = {p->selRow0, p->selCol0, Sat(int64_t(p->selRow0) + rows), Sat(int64_t(p->selCol0) + cols)};
      return TableSetSelection(heap, t, s);
    }
    case 20:
    case 21: {
      UHandle *h = index == 20 ? &p->rowHeaders : &p->colHeaders;
      if (read) return GetStrings(rec, *h);
      return PutStrings(heap, t, h, index == 20 ? kBackupTableRowHeaders : kBackupTableColHeaders, rec);
    }
    case 22: case 23: case 24: {
      if (read) return GetPair(w, index - 22, p->activeRow, p->activeCol), 0;
      int32 row = p->activeRow, col = p->activeCol;
      SetPair(w, index - 22, &row, &col);
      // The lowest value -2 selects a whole row or column, and -1 a header. Nothing is redrawn,
      // because this only chooses what the colour and size attributes act on.
      p->activeRow = row < -2 ? -2 : row;
      p->activeCol = col < -2 ? -2 : col;
      return 0;
    }
    case 25:
    case 26:
      return ActiveColour(heap, t, p, rec, index == 26);
    case 27: case 28: case 29: {
      // The width belongs to the whole column and the height to the whole row, so with cell (2, 3)
      // active a new width changes all of column 3.
      const int32 width = TableColWidth(heap, t, p->activeCol), height = TableRowHeight(heap, t, p->activeRow);
      if (read) return GetPair(w, index - 27, width, height), 0;
      int32 nw = width, nh = height;
      SetPair(w, index - 27, &nw, &nh);
      nw = Clamp(nw, 2, kLimit);
      nh = Clamp(nh, 2, kLimit);
      int32 result = 0;
      // Each size is stored only if it changed, so writing the width alone does not touch the
      // entry for the row's height.
      if (nw != width) {
        TableCellAttr a{};
        a.row = -2;
        a.col = p->activeCol;
        a.width = nw;
        result |= TableSetCellAttrs(heap, t, &a, kCellWidth, 0);
      }
      if (nh != height) {
        TableCellAttr a{};
        a.row = p->activeRow;
        a.col = -2;
        a.height = nh;
        result |= TableSetCellAttrs(heap, t, &a, kCellHeight, 0);
      }
      if (result & kAttrMemFull) return kAttrMemFull;
      if (nw == width && nh == height) return 0;
      return Reply(heap, t, rec) | 0x20080;
    }
    default:
      Fault(__LINE__, "an attribute index outside the table's group");
      return 0;
  }
}

// ---- Methods ----

namespace {

int32 TableDisplayVal(OHeap heap, int32 t, ObjArg oldValue, ObjArg newValue) {
  TableRec *r = TableRecOf(heap, t);
  if (!r || (r->ddo.grouper.hdr.flags & kFlagHidden)) return 0;
  const int32 area = ObjFindPart(heap, t, kTableCellArea, 0);
  // When the table is greyed or its cell area is already marked for redrawing, drawing only the
  // changed cells is not enough, so the whole table is invalidated.
  if ((r->ddo.grouper.hdr.flags & kFlagGreyed) || !area || (H(heap, area)->flags & kPartFlagInval)) {
    ctrlattr::Inval(heap, t);
    return 0x20000;
  }
  auto *oldH = oldValue.Ptr<UHandle>();
  auto *newH = newValue.Ptr<UHandle>();
  UHandle now = newH ? *newH : nullptr, was = oldH ? *oldH : nullptr;
  // Without an old value all cells are drawn in mode 4, which also renews the visible counts. With
  // one, mode 2 draws the differences only.
  TableDrawCells(heap, t, was, now, oldH ? 2 : 4);
  // A shown scroll bar is redrawn when its count changed (always without
  // old data); without old data the index displays show the view again.
  int32 newRows = 0, newCols = 0, oldRows = 0, oldCols = 0;
  Dims(now, &newRows, &newCols);
  const bool hadOld = oldH && Dims(was, &oldRows, &oldCols);
  for (const int32 id : {kTableHScroll, kTableVScroll}) {
    const int32 bar = ObjFindPart(heap, t, id, 0);
    if (!bar || (H(heap, bar)->flags & kFlagHidden)) continue;
    const bool rows = id == kTableVScroll;
    if (!hadOld || (rows ? newRows != oldRows : newCols != oldCols)) TableDrawScrollBar(heap, t, id, now);
  }
  if (!oldH)
    for (const int32 order : {0, 1}) ctrlattr::Inval(heap, ObjFindPart(heap, t, kTableIndexDisplay, order));
  return 0;
}

// GetDataPtr (part, mode, out): the table itself gives the current cell's
// string in its value, never growing it (a cell beyond the data is none);
// an index display gives leftCol (order 0) or topRow (order 1).
int32 TableGetDataPtr(OHeap heap, int32 t, ObjArg partArg, ObjArg, ObjArg) {
  TablePrivData *p = TablePriv(heap, t);
  if (!p) return 0;
  const int32 part = partArg.Int();
  if (!part || part == t) {
    const int32 owner = H(heap, t)->owner;
    // An owner whose class does not handle this message has no value to give, so there is no
    // string either.
    if (!owner || ObjSlotIsErrorMethod(OHeapObjClass(heap, owner), kMsgGetDataPtr)) return 0;
    // The address comes back in an int32. Going through the unsigned type first keeps a set top
    // bit from being spread into the upper half of a wider pointer.
    auto *value = reinterpret_cast<UHandle *>(
        static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, owner, t, 0, nullptr))));
    if (!value) return 0;
    UHandle *cell = TableCellPtr(heap, t, value, 0);
    return static_cast<int32>(reinterpret_cast<intptr_t>(cell));
  }
  if (!kx::ObjLive(heap, part, int32(sizeof(ObjPartHeader))) || H(heap, part)->owner != t) {
    Fault(__LINE__, "a part that is not the table's");
    return 0;
  }
  if (H(heap, part)->partID != kTableIndexDisplay) return 0;
  // The address leads straight to the table's own field, so reading through it gives the current
  // scroll position.
  int32 *at = H(heap, part)->partOrder == 0 ? &p->leftCol : &p->topRow;
  return static_cast<int32>(reinterpret_cast<intptr_t>(at));
}

int32 TableDraw(OHeap heap, int32 t, ObjArg a1, ObjArg a2, ObjArg mode) {
  TableRec *r = TableRecOf(heap, t);
  if (!r || (r->ddo.grouper.hdr.flags & kFlagHidden) || !WNeedsDraw(&r->ddo.grouper.hdr.bounds)) return 0;
  const int32 parts = r->ddo.grouper.partsList;
  // Parts are drawn from last to first, so where parts overlap the first one in the list ends up
  // on top.
  for (int32 k = (parts ? ObjListCount(heap, parts) : 0) - 1; k >= 0; --k) {
    const int32 part = ObjListEntry(heap, parts, k);
    if (!part || (H(heap, part)->flags & kFlagHidden)) continue;
    ObjSendDraw(heap, part, a1, a2, mode);
    // The part draws itself first, and the table then adds the cells or the bar's contents over
    // it.
    const int32 id = H(heap, part)->partID;
    if (id == kTableCellArea) {
      UHandle *value = TableValue(heap, t);
      // With no old value and mode 1 each visible cell is painted, together with the grid and the
      // selection.
      TableDrawCells(heap, t, nullptr, value ? *value : nullptr, 1);
    } else if (id == kTableHScroll || id == kTableVScroll) {
      TableDrawScrollBar(heap, t, id);
    }
  }
  return 0;
}

}  // namespace

void RegisterTableMethods() {
  // The handlers are local to this source file, so this registration is the only way messages
  // reach them.
  ObjSetMethod<kMsgDisplayVal>(kClassTable, TableDisplayVal);
  ObjSetMethod<kMsgDraw>(kClassTable, TableDraw);
  ObjSetMethod<kMsgGetDataPtr>(kClassTable, TableGetDataPtr);
}
