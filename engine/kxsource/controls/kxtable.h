// The Table: a grid of strings with headers, a selection, per-cell
// attributes kept in a short sorted list, in-place editing, key navigation
// and its attribute group.
#pragma once

#include <cstddef>

#include "kxctrlop.h"
#include "kxobjslots.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "mgtypes.h"

// The private block in the VI's data space; the fill value of a cell
// follows it.
struct TablePrivData {
  int32 topRow, leftCol;
  int32 visRows, visCols;  // of the last full draw
  int32 selRow0, selCol0, selRow1, selCol1;
  uInt32 selColor;
  UHandle rowHeaders, colHeaders;  // arrays of strings
  int32 activeRow, activeCol;      // the cell the attributes address
  UHandle attrList;                // {int32 count, TableCellAttr}
  UHandle emptyString;
};
static_assert(sizeof(TablePrivData) == 60 && offsetof(TablePrivData, selColor) == 32 &&
                  offsetof(TablePrivData, activeRow) == 44 && offsetof(TablePrivData, attrList) == 52,
              "the table's private block is a file format");

struct TableCellAttr {
  int32 row, col;  // -2 every row or column, -1 a header
  int32 font;      // an index into the font list (stored); a FontID when merged
  int32 mode;
  uInt32 textColor, bgColor;
  int32 width, height;
  int32 blink;
  int32 mask;
};
static_assert(sizeof(TableCellAttr) == 40, "a cell attribute entry is 10 words");

enum : int32 {
  kCellFont = 1, kCellMode = 2, kCellText = 4, kCellBack = 8, kCellWidth = 0x10, kCellHeight = 0x20, kCellBlink = 0x40,
  kCellAllBits = 0x7F,
};
// Table object flags.
enum : int32 {
  kTableFocusOutline = 0x40,
  kTableValueGrew = 0x10000,
  kTableSelShown = 0x20000,
  kTableColHeaders = 0x40000,
  kTableRowHeaders = 0x80000,
  kTableDragScrolls = 0x200000,
};
// Parts.
enum : int32 {
  kTableCellArea = 28, kTableHScroll = 38, kTableVScroll = 39, kTableIndexDisplay = 8001, kTableColourPart = 44,
};
// Undo backup kinds.
enum : int32 {
  kBackupTableAttrs = -1010, kBackupTableRowHeaders = -1012, kBackupTableFonts = -1013,
  kBackupTableColHeaders = -1021,
};
// The largest number of cells a value may hold (30-bit element counts).
constexpr int32 kTableMaxCells = 0x3FFFFFFF;

TableRec *TableRecOf(OHeap heap, int32 t);
TablePrivData *TablePriv(OHeap heap, int32 t);

// The entries of the list (bounded by the handle's size).
int32 TableAttrCount(UHandle list);
// The attributes of (row, col) merged over the list; fields no entry sets
// keep what the caller put there.
void TableMergeCellAttrs(UHandle list, TableCellAttr *cell);
// The merged attributes with the font as a FontID.
void TableGetCellAttrs(OHeap heap, int32 t, TableCellAttr *cell);
// Sets the masked fields for the cell, row, column or all cells named;
// the change flags (0x10000, 0x100; 16 when memory ran out).
int32 TableSetCellAttrs(OHeap heap, int32 t, const TableCellAttr *cell, int32 mask, int32 styleFlags);
int32 TableColWidth(OHeap heap, int32 t, int32 col);
int32 TableRowHeight(OHeap heap, int32 t, int32 row);
// The rectangle of a cell: 1 not visible, else 0 plus 2 cut at the bottom,
// 4 cut at the right.
int32 TableGetCellRect(OHeap heap, int32 t, int32 row, int32 col, Rect *r);
// The cell or grid line under a point: 0 inside a cell, 1 on a column's
// line, 3 on the header column's double line, 2 on a row's line, 4 on the
// header row's double line; the row and column reached and the cell's (or
// the line's whole) rectangle. Mode 0 makes every line a zone, mode 1 only
// the header lines while the selection shows, mode 2 none.
int32 TableHitCell(OHeap heap, int32 t, Point pt, Rect *r, int32 *row, int32 *col, int32 mode);
// The last row and column that show whole (a cut last line counts only
// when it is also the first).
void TableLastVisible(OHeap heap, int32 t, int32 *lastRow, int32 *lastCol);
// Scrolls so that the edit cell shows whole (toTopLeft: makes it the first
// shown cell); 0 when it already showed, else 1.
int32 TableScrollToEditCell(OHeap heap, int32 t, Bool32 toTopLeft);
// The string handle of the current cell (curRow, curCol) in the value
// handle (or a header); with grow, the value or header array is enlarged
// to hold it. Null when there is none or it cannot be had.
UHandle *TableCellPtr(OHeap heap, int32 t, UHandle *data, Bool32 grow);
// Stores text into the edit cell: 0x10000 a header, 8 a data cell, 0
// unchanged, 16 when no cell could be had.
int32 TableCommitCellText(OHeap heap, int32 t, UHandle *data, const char *text, int32 n);
// The new first row (column) after a scroll-bar answer.
int32 TableScrollAnswer(int32 first, int32 visible, int32 answer);
// The end of a scroll bar's range: one row (column) past the last one,
// or past the view when it shows beyond the data.
int32 TableScrollRange(int32 first, int32 visible, int32 count);
// The selection; 0x10000 when it changed.
int32 TableSetSelection(OHeap heap, int32 t, const int32 sel[4]);
// Draws the cells on the current port: mode 1 full, 4 full after new data,
// 2 the cells only (the changed ones when old data is given). The number
// of cells whose text was drawn.
int32 TableDrawCells(OHeap heap, int32 t, UHandle oldData, UHandle newData, int32 mode);
// Moves the edit cell for a navigation key (arrows 4-7, 10 the line feed,
// 38 next, 39 previous, 40 the first visible cell, 42 and 43 none); the
// value's size bounds nothing here. False for a key it does not know.
struct TableNav {
  int32 row, col;
  int32 topRow, leftCol, lastRow, lastCol;
  bool rowHeaders, colHeaders;
  int32 sel[4];  // ordered block, or all equal
};
bool TableNavigate(TableNav *nav, int32 code);
// The table's attribute group (index relative to it).
int32 TableAttrOp(OHeap heap, int32 t, int32 index, DDOAttrCallRec *rec);

// ---- In-place editing and the text tool (tableedit.cpp) ----

// The edit label's text record; null when there is none.
TRec TableEditText(OHeap heap, int32 t);
// The address of the table's value (its owner's data); null when none.
UHandle *TableValue(OHeap heap, int32 t);
// Puts the edit label on the cell (or the given rectangle) with the cell's
// text, colours, justification and font; the cell becomes the edit cell.
int32 TableBeginCellEdit(OHeap heap, int32 t, int32 row, int32 col, const Rect *rect, Bool32 setPort);
// Begins editing the edit cell, selects the range (start, end) or all,
// activates the editor and gives the table the keyboard focus.
int32 TableActivateCellEdit(OHeap heap, int32 t, const Rect *rect, const int32 *selection);
// Ends the edit: unless forced or the label's text changed, the cell is
// only redrawn; else the text is committed (0x10000 a header, 8 a data
// cell, 16 when no cell could be had).
int32 TableEndCellEdit(OHeap heap, int32 t, Bool32 force);
// The text tool's settings: flags 1 font, 2 justification (mode bits
// 0x30), 4 text colour.
struct TableTextSettings {
  int32 flags;
  int32 justify;
  uInt32 colour;
  int32 font;
  int32 styleFlags;
};
// Applies them to the selected block holding the edit cell, the edit cell
// or all cells; the change flags (0x20000 when all cells changed, 16 on a
// failure).
int32 TableSetTextAttrs(OHeap heap, int32 t, const TableTextSettings *settings);
// Drops the fonts no entry refers to and renumbers the entries.
void TableDropUnusedFonts(OHeap heap, int32 t);
// The given font applied to a base font as the text tool's style flags say
// (TModifyFont with the given font's name, size, style and weight); the
// given font itself without flags.
int32 TableModifiedFont(int32 base, int32 given, int32 styleFlags);

// The scroll bar part 38 or 39 drawn with the rows or columns of the value
// (the owner's value when null) (tablescroll.cpp), and one event of
// a press on it (window event kinds 1 down, 2 up, 3 and 4 held): 0x10000
// when the view moved or the press ended.
void TableDrawScrollBar(OHeap heap, int32 t, int32 id, UHandle value = nullptr);
int32 TableTrackScrollBar(OHeap heap, int32 t, int32 id, int32 kind, Point where);

void RegisterTableMethods();
