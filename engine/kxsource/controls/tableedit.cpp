// In-place editing of a table's cells through its edit label, and the
// text tool's settings applied to the cells (fonts modified, unused fonts
// dropped).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ctrlattr.h"
#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtable.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"

namespace {

// Flag bit on the edit label: TableBeginCellEdit clears it once the text is loaded, and
// TableEndCellEdit reads it to tell whether there is anything to commit.
constexpr int32 kLabelChanged = 0x20000000;
// The root word naming the object whose text is edited.
constexpr int32 kRootTextObjWord = 7;
// The most cells the text tool sets one by one.
constexpr int64_t kTextToolCells = 16384;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

// Copies the bytes that follow the 4-byte count. The count is clamped to what the handle really
// holds: a count of 100 in a 14-byte handle yields 10 bytes, and a negative one yields an empty
// string.
std::string Text(UHandle s) {
  if (!s || !*s || DSGetHandleSize(s) < 4) return {};
  int32 n = *reinterpret_cast<const int32 *>(*s);
  const int32 room = DSGetHandleSize(s) - 4;
  n = n < 0 ? 0 : n > room ? room : n;
  return std::string(reinterpret_cast<const char *>(*s + 4), size_t(n));
}

// The hook is optional; with none installed the backup counts as done. Callers give up with 16 on
// any other result.
MgErr BackUp(OHeap heap, int32 t, int32 kind, int32 index) {
  auto *f = CtrlHooks().backUpData;
  return f ? f(heap, t, kind, index) : mgNoErr;
}

// The record keeps the handle as a 32-bit word; going through uInt32 stops a high bit from being
// sign-extended into a wider pointer.
UHandle FontListOf(OHeap heap, int32 t) {
  TableRec *r = TableRecOf(heap, t);
  return r ? reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(r->fontList))) : nullptr;
}
// Trusts the stored count only as far as whole 4-byte entries fit after it: a 14-byte handle has
// room for 2.
int32 FontCount(UHandle h) {
  if (!h || !*h || DSGetHandleSize(h) < 4) return 0;
  const int32 n = *reinterpret_cast<const int32 *>(*h);
  const int32 room = (DSGetHandleSize(h) - 4) / 4;
  return n < 0 ? 0 : n > room ? room : n;
}
// Points into the handle's block, so the pointer is good only until the block is moved or resized.
int32 *Fonts(UHandle h) { return reinterpret_cast<int32 *>(*h + 4); }
TableCellAttr *Entries(UHandle list) { return reinterpret_cast<TableCellAttr *>(*list + 4); }

// The given font's name, size, style and weight applied to `base` as the
// style flags say; with no flags the given font itself.
FontID Modified(FontID base, FontID given, int32 styleFlags) {
  if (!styleFlags) return given;
  uInt8 name[256] = {};
  int16 size = 0, style = 0, weight = 0;
  TGetFontInfo(given, name, &size, &style, &weight);
  const FontID f = TModifyFont(base, name, size, style, weight, styleFlags);
  // A negative result means no font was made, and the cell keeps the one it had.
  return f < 0 ? base : f;
}

}  // namespace

// Null unless the label object is live as far as its text word and that word is a valid handle in
// one of the two memory zones, so callers need only test the result.
TRec TableEditText(OHeap heap, int32 t) {
  TableRec *r = TableRecOf(heap, t);
  if (!r || !r->editLabel || !kx::ObjLive(heap, r->editLabel, kLabelText + 4)) return nullptr;
  const int32 word = kx::OHeapWord(heap, r->editLabel + kLabelText);
  const UHandle h = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(word)));
  if (!word || (!DSIsValidHandle(h) && !AZIsValidHandle(h))) return nullptr;
  return reinterpret_cast<TRec>(h);
}

// The data belongs to the owner, which is asked for its address by message; an owner whose class
// has only the error method for that message is not asked. The result points at the value's
// handle, not at the cells.
UHandle *TableValue(OHeap heap, int32 t) {
  if (!TableRecOf(heap, t)) return nullptr;
  const int32 owner = H(heap, t)->owner;
  if (!owner || ObjSlotIsErrorMethod(OHeapObjClass(heap, owner), kMsgGetDataPtr)) return nullptr;
  return reinterpret_cast<UHandle *>(
      static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, owner, t, 0, nullptr))));
}

int32 TableBeginCellEdit(OHeap heap, int32 t, int32 row, int32 col, const Rect *rect, Bool32 setPort) {
  (void)setPort;
  TableRec *r = TableRecOf(heap, t);
  // -1 names the header row or column, so it is accepted here; anything lower is not a cell.
  if (!r || row < -1 || col < -1) return 0;
  // Set before the editor is looked up, so the edit cell moves even if the table has no edit
  // label.
  r->curRow = r->editRow = row;
  r->curCol = r->editCol = col;
  TRec te = TableEditText(heap, t);
  if (!te) return 0;
  std::string text;
  if (!(row == -1 && col == -1)) {
    UHandle *cell = TableCellPtr(heap, t, TableValue(heap, t), 0);
    if (cell) text = Text(*cell);
  }
  Rect c{};
  if (rect) c = *rect;
  else TableGetCellRect(heap, t, row, col, &c);
  // One pixel more on each side: top 10, left 20, bottom 30, right 80 becomes 9, 19, 31, 81.
  c = Rect{int16(c.top - 1), int16(c.left - 1), int16(c.bottom + 1), int16(c.right + 1)};
  r = TableRecOf(heap, t);
  H(heap, r->editLabel)->bounds = c;
  TSetRect(te, &c);
  TSetTextBytes(te, reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()));
  TSelectText(te, 0, int32(text.size()));
  TableCellAttr a{};
  a.row = row;
  a.col = col;
  TableGetCellAttrs(heap, t, &a);
  const TEColor fg = a.textColor, bg = a.bgColor;
  TSetColors(te, &fg, &bg, 0);
  // The justification comes from the cell; the rest of the editor's mode
  // stays.
  TSetMode(te, ((a.mode | (TGetMode(te) & ~0xFF)) & 0x4030) | 0x402, 0);
  TSetFont(te, a.font, 0x01 | 0x04 | 0x08 | 0x80, 0);
  // Cleared after the text is loaded, so the edit starts out unchanged and ending it without force
  // commits nothing.
  H(heap, r->editLabel)->flags &= ~kLabelChanged;
  ctrlattr::Inval(heap, r->editLabel);
  return 0;
}

// Takes the cell from editRow and editCol, so these must be set beforehand. `selection` holds a
// start and an end; null selects the whole text.
int32 TableActivateCellEdit(OHeap heap, int32 t, const Rect *rect, const int32 *selection) {
  TableRec *r = TableRecOf(heap, t);
  if (!r) return 0;
  TableBeginCellEdit(heap, t, r->editRow, r->editCol, rect, 1);
  TRec te = TableEditText(heap, t);
  if (!te) return 0;
  if (selection) TSelectText(te, selection[0], selection[1]);
  else TSelectText(te, 0, 0x7FFFFFFF);
  TActivate(te, 0);
  kx::HeapSetKbdFocus(heap, t, 0, reinterpret_cast<UHandle>(te));
  // The heap's text is edited in the table: a transaction that closes now
  // ends the edit first.
  kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTextObjWord) = t;
  return 0;
}

// Returns 0 when there is no editor or nothing to commit, 16 when a body cell has no value to go
// into, else the commit's own result. `force` commits even unchanged text.
int32 TableEndCellEdit(OHeap heap, int32 t, Bool32 force) {
  TableRec *r = TableRecOf(heap, t);
  TRec te = TableEditText(heap, t);
  if (!r || !te) return 0;
  // The commit is passed no row or column, so the current cell is put back on the edited one
  // first.
  r->curRow = r->editRow;
  r->curCol = r->editCol;
  // Cleared only while it names this table, so that another object's text edit is left alone.
  if (kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTextObjWord) == t)
    kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTextObjWord) = 0;
  int32 &labelFlags = H(heap, r->editLabel)->flags;
  if (!force && !(labelFlags & kLabelChanged)) {
    ctrlattr::Inval(heap, r->editLabel);
    return 0;
  }
  labelFlags &= ~kLabelChanged;
  LStrHandle h = TGetText(te);
  const int32 n = h && *h && (*h)->cnt > 0 ? (*h)->cnt : 0;
  // Copied out of the editor's handle, so the calls that follow need not keep that handle in
  // place.
  const std::string text = n ? std::string(reinterpret_cast<const char *>((*h)->str), size_t(n)) : std::string();
  UHandle *value = TableValue(heap, t);
  // Header text is not part of the table's value, so a header cell may be committed with a null
  // value.
  const bool header = r->editRow == -1 || r->editCol == -1;
  if (!header && !value) return 16;
  return TableCommitCellText(heap, t, value, text.data(), int32(text.size()));
}

int32 TableSetTextAttrs(OHeap heap, int32 t, const TableTextSettings *s) {
  TableRec *r = TableRecOf(heap, t);
  TablePrivData *p = TablePriv(heap, t);
  if (!r || !p || !s) return 0;
  const int32 mask = ((s->flags & 1) ? kCellFont : 0) | ((s->flags & 2) ? kCellMode : 0) |
                     ((s->flags & 4) ? kCellText : 0);
  if (!mask) return 0;
  // The target: the selected block when it holds the edit cell, else the
  // edit cell; a block over every row (column) of the value names them all.
  int32 rows = 0, cols = 0;
  // The value's handle begins with its two dimensions, rows then columns; without a value both
  // stay 0.
  if (UHandle *v = TableValue(heap, t); v && *v && **v && DSGetHandleSize(*v) >= 8) {
    rows = reinterpret_cast<const int32 *>(**v)[0];
    cols = reinterpret_cast<const int32 *>(**v)[1];
  }
  // The corners may come in either order, and the end is exclusive: 5 and 2 give rows 2, 3 and 4.
  int32 r0 = std::min(p->selRow0, p->selRow1), r1 = std::max(p->selRow0, p->selRow1);
  int32 c0 = std::min(p->selCol0, p->selCol1), c1 = std::max(p->selCol0, p->selCol1);
  bool inBlock = r1 > r0 && c1 > c0 && r->editRow >= r0 && r->editRow < r1 && r->editCol >= c0 &&
                 r->editCol < c1;
  const bool allRows = inBlock && r0 <= 0 && r1 >= rows, allCols = inBlock && c0 <= 0 && c1 >= cols;
  // A selection from a file or a property node may be anything: a block
  // of more cells than a panel shows is taken cell by cell only where its
  // rows or columns are not all named; else the edit cell alone.
  const int64_t lines = (allRows ? 1 : int64_t(r1) - r0) * (allCols ? 1 : int64_t(c1) - c0);
  if (inBlock && lines > kTextToolCells) inBlock = false;
  if (!inBlock) {
    // INT32_MAX is refused because the exclusive end, one past the cell, would overflow.
    if (r->editRow < -1 || r->editCol < -1 || r->editRow == INT32_MAX || r->editCol == INT32_MAX) return 0;
    r0 = r->editRow, r1 = r->editRow + 1;
    c0 = r->editCol, c1 = r->editCol + 1;
  }
  if (BackUp(heap, t, kBackupTableFonts, -1)) return 16;
  const bool wholeRows = inBlock && allRows, wholeCols = inBlock && allCols;
  const bool focused = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootFocusWord) == t;
  int32 result = 0;
  // Whole-table path, also taken whenever the table lacks the keyboard focus, whatever is
  // selected. Row and column -2 stand for all.
  if (!focused || (wholeRows && wholeCols)) {
    TableCellAttr all{};
    all.row = all.col = -2;
    all.mode = s->justify & 0x30;
    all.textColor = s->colour;
    // Fonts are left out of the mask because the shared list is rewritten in place below: entries
    // keep their indices, and each font keeps the traits that the style flags don't name.
    int32 m = mask & ~kCellFont;
    if (mask & kCellFont) {
      if (BackUp(heap, t, kBackupTableAttrs, -1)) return 16;
      UHandle fonts = FontListOf(heap, t);
      const int32 n = FontCount(fonts);
      for (int32 i = 0; i < n; ++i) Fonts(fonts)[i] = Modified(Fonts(fonts)[i], s->font, s->styleFlags);
      if (!n) {
        // No font yet: the cells' font becomes the modified default.
        all.font = Modified(0, s->font, s->styleFlags);
        m |= kCellFont;
      }
      // A font equal to what its cell inherits is no longer its own.
      p = TablePriv(heap, t);
      for (int32 i = 0, c = TableAttrCount(p->attrList); i < c; ++i) {
        TableCellAttr &e = Entries(p->attrList)[i];
        if (!(e.mask & kCellFont) || (e.row == -2 && e.col == -2)) continue;
        const int32 own = e.mask;
        // The entry's font bit is hidden while merging, so the merge yields what the cell would
        // get from the other entries; the bit is then restored before the comparison.
        e.mask &= ~kCellFont;
        TableCellAttr inherited{};
        inherited.row = e.row;
        inherited.col = e.col;
        TableMergeCellAttrs(p->attrList, &inherited);
        Entries(p->attrList)[i].mask = own;
        if (inherited.font == Entries(p->attrList)[i].font) Entries(p->attrList)[i].mask &= ~kCellFont;
      }
    }
    if (m) {
      const int32 stored = TableSetCellAttrs(heap, t, &all, m, 0);
      if (stored & 16) return 16;
    }
    ctrlattr::Inval(heap, t);
    result |= 0x20000 | 0x10000;
  } else {
    // -2 up to -1 makes the loop run once with the wildcard. All rows with columns 1 and 2 thus
    // takes two calls, (-2, 1) and (-2, 2).
    if (wholeRows) r0 = -2, r1 = -1;
    if (wholeCols) c0 = -2, c1 = -1;
    for (int32 row = r0; row < r1; ++row) {
      for (int32 col = c0; col < c1; ++col) {
        TableCellAttr a{};
        a.row = row;
        a.col = col;
        a.font = s->font;
        a.mode = s->justify & 0x30;
        a.textColor = s->colour;
        const int32 c = TableSetCellAttrs(heap, t, &a, mask, s->styleFlags);
        if (c & 16) return 16;
        // Bits from every cell are gathered, so the caller learns of anything that one of them
        // needs.
        result |= c;
      }
    }
    ctrlattr::Inval(heap, ObjFindPart(heap, t, kTableCellArea, 0));
  }
  TableDropUnusedFonts(heap, t);
  return result;
}

// Works in two passes, marking the list indices that entries use and then closing the gaps and
// renumbering the entries. With 4 fonts of which 0 and 2 are used, `renumber` is 0, 1, 1, 2, so
// font 2 becomes font 1.
void TableDropUnusedFonts(OHeap heap, int32 t) {
  TablePrivData *p = TablePriv(heap, t);
  UHandle fonts = FontListOf(heap, t);
  const int32 n = FontCount(fonts);
  if (!p || !n) return;
  std::vector<int32> used(size_t(n), 0);
  const int32 c = TableAttrCount(p->attrList);
  bool allHaveFont = false;
  for (int32 i = 0; i < c; ++i) {
    const TableCellAttr &e = Entries(p->attrList)[i];
    if ((e.mask & kCellFont) && e.font >= 0 && e.font < n) used[size_t(e.font)] = 1;
    allHaveFont = allHaveFont || (e.row == -2 && e.col == -2 && (e.mask & kCellFont));
  }
  // Cells that no entry gives a font show the first one.
  if (!allHaveFont) used[0] = 1;
  std::vector<int32> renumber(size_t(n), 0);
  int32 kept = 0;
  for (int32 i = 0; i < n; ++i) {
    renumber[size_t(i)] = kept;
    // `kept` never runs ahead of `i`, so compacting in place overwrites no font still to be read.
    if (used[size_t(i)]) Fonts(fonts)[kept++] = Fonts(fonts)[i];
  }
  // Nothing was dropped, so every index already stands.
  if (kept == n) return;
  for (int32 i = 0; i < c; ++i) {
    TableCellAttr &e = Entries(p->attrList)[i];
    if ((e.mask & kCellFont) && e.font >= 0 && e.font < n) e.font = renumber[size_t(e.font)];
  }
  *reinterpret_cast<int32 *>(*fonts) = kept;
  // Shrunk last, after the survivors have moved to the front; 2 fonts leave 12 bytes.
  DSSetHandleSize(fonts, 4 + 4 * kept);
}

int32 TableModifiedFont(int32 base, int32 given, int32 styleFlags) { return Modified(base, given, styleFlags); }
