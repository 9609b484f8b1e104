// Matrix lists. Each filled cell (r, c) has a pair (c, cell) in row r's
// list and a pair (r, cell) in column c's list, both sorted by their first
// word; cells are appended to the cells list and never removed from it, a
// discarded cell staying as a hole with own index -1.
#include "kxmatxlist.h"

#include <cstring>
#include <initializer_list>

#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"

namespace {

// A filled cell is named by two pairs, one in its row's list and one in its column's, and both
// hold the same cell index. Any change to one list has to be matched in the other, because
// MatxRemove refuses to act when they disagree.
struct Pair {
  int32 key;   // the column (in a row's list) or the row (in a column's list)
  int32 cell;  // index into the cells list
};

constexpr int32 kPairListCapacity = 16;
constexpr int32 kEntryGrowth = 32;

// Keys are line numbers and never negative, so the subtraction can't overflow.
int32 ComparePairs(const void *a, const void *b) {
  return static_cast<const Pair *>(a)->key - static_cast<const Pair *>(b)->key;
}

// A cell record is a 4-byte own index followed by the caller's data, so data pointers handed out
// lie 4 bytes past the record's start.
int32 CellSize(MatxList m) { return m->dataSize + 4; }

// The rows and columns lists hold 4-byte list handles. A null entry is a line that has had no cell
// yet.
GList Entry(GList lines, int32 i) {
  GList out = nullptr;
  GListGet(lines, &out, 4, i);
  return out;
}
void SetEntry(GList lines, int32 i, GList value) {
  if (void *p = GListElemPtr(lines, 4, i)) std::memcpy(p, &value, 4);
}

bool InRange(GList lines, int32 i) { return lines && i >= 0 && i < GListCount(lines, 4); }

// Index of the pair with this key, or -1 - insertion index.
int32 FindPair(GList pairs, int32 key) {
  // A line without a list answers -1, which reads as "absent, insert at 0", so callers need no
  // null check of their own.
  if (!pairs) return -1;
  Pair k{key, 0};
  return GListBinSearch(pairs, &k, ComparePairs, sizeof(Pair));
}

Pair PairAt(GList pairs, int32 i) {
  Pair p{0, 0};
  GListGet(pairs, &p, sizeof(Pair), i);
  return p;
}

uInt8 *CellAt(MatxList m, int32 cell) { return static_cast<uInt8 *>(GListElemPtr(m->cells, CellSize(m), cell)); }

// Discards a cell: own index -1 and its data released through the
// procedure. The first error is kept in `err`.
void Discard(MatxList m, int32 cell, MgErr &err) {
  uInt8 *c = CellAt(m, cell);
  if (!c) return;
  int32 own;
  std::memcpy(&own, c, 4);
  // A hole is passed over, so the procedure releases a cell's data once, however often the cell is
  // discarded.
  if (own == -1) return;
  own = -1;
  std::memcpy(c, &own, 4);
  if (m->cellProc) {
    // Mode 0 tells the procedure to release the data; MatxDuplicate passes 1 for data just copied.
    MgErr e = m->cellProc(c + 4, 0);
    if (!err) err = e;
  }
}

MgErr NewLines(GList *lines, int32 count) {
  *lines = GListNew(count, 4);
  if (!*lines) return mFullErr;
  return GListSetCount(*lines, count, 4);
}

void DisposePairLists(GList lines) {
  int32 n = lines ? GListCount(lines, 4) : 0;
  for (int32 i = 0; i < n; ++i)
    if (GList p = Entry(lines, i)) GListDispose(p);
}

// Inserts `count` empty entries at `at` of `lines` (appending when `at` is
// outside) and shifts every pair of the other direction that names a line
// at or after `at`.
MgErr InsertLines(GList lines, GList other, int32 count, int32 at) {
  if (count < 0 || !lines) return mgArgErr;
  int32 n = GListCount(lines, 4);
  GList none = nullptr;
  // An append needs no renumbering, since no pair can name a line at or past the old end.
  if (at < 0 || at >= n) return GListSetCount(lines, n + count, 4);
  for (int32 i = 0; i < count; ++i) {
    MgErr err = GListInsert(lines, &none, 4, kEntryGrowth, at);
    if (err) return err;
  }
  int32 on = GListCount(other, 4);
  for (int32 i = 0; i < on; ++i) {
    GList pairs = Entry(other, i);
    int32 pn = pairs ? GListCount(pairs, sizeof(Pair)) : 0;
    for (int32 j = 0; j < pn; ++j) {
      Pair *p = static_cast<Pair *>(GListElemPtr(pairs, sizeof(Pair), j));
      // Adding the same count to every key from `at` on keeps the list sorted: inserting 2 lines
      // at 4 turns keys 1, 4, 6 into 1, 6, 8. The cell indexes stay as they are.
      if (p->key >= at) p->key += count;
    }
  }
  return mgNoErr;
}

// Deletes line `line`: its pair list goes; in the other direction, pairs
// naming it are removed with their cells discarded and later lines move
// down by one.
MgErr DeleteLine(MatxList m, GList lines, GList other, int32 line) {
  if (!InRange(lines, line)) return mgArgErr;
  MgErr err = mgNoErr;
  // Only the pairs go here. The line's cells are discarded in the loop below, when their pairs
  // turn up in the other direction's lists.
  if (GList p = Entry(lines, line)) GListDispose(p);
  GListDelete(lines, nullptr, 4, line);
  int32 on = GListCount(other, 4);
  for (int32 i = 0; i < on; ++i) {
    GList pairs = Entry(other, i);
    if (!pairs) continue;
    for (int32 j = GListCount(pairs, sizeof(Pair)) - 1; j >= 0; --j) {
      Pair *p = static_cast<Pair *>(GListElemPtr(pairs, sizeof(Pair), j));
      if (p->key == line) {
        // The cell index is read before the deletion because `p` points into the list being
        // changed.
        int32 cell = p->cell;
        GListDelete(pairs, nullptr, sizeof(Pair), j);
        Discard(m, cell, err);
      } else if (p->key > line) {
        --p->key;
      }
    }
  }
  return err;
}

}  // namespace

extern "C" MatxList MatxNew(int32 rows, int32 columns, int32 dataSize, int32 cellCapacity, MatxCellProc cellProc) {
  // The cap on dataSize also keeps dataSize + 4 from overflowing.
  if (rows < 0 || columns < 0 || dataSize < 0 || cellCapacity < 0 || dataSize > 0x1000000) return nullptr;
  // The record must start zeroed: if a later allocation fails, MatxDispose tells from the null
  // fields which lists were never made.
  MatxList m = reinterpret_cast<MatxList>(AZNewPClr(sizeof(MatxRec)));
  if (!m) return nullptr;
  m->dataSize = dataSize;
  m->cellProc = cellProc;
  m->cells = GListNew(cellCapacity, dataSize + 4);
  if (!m->cells || NewLines(&m->rows, rows) || NewLines(&m->columns, columns)) {
    MatxDispose(m);
    return nullptr;
  }
  return m;
}

extern "C" MgErr MatxDispose(MatxList m) {
  if (!m) return mgArgErr;
  MgErr err = mgNoErr;
  DisposePairLists(m->rows);
  DisposePairLists(m->columns);
  if (m->rows) GListDispose(m->rows);
  if (m->columns) GListDispose(m->columns);
  if (m->cells) {
    int32 n = GListCount(m->cells, CellSize(m));
    // Cells are discarded while their list still exists, since the procedure works on data inside
    // it. An error from it doesn't stop the disposal; the first one is returned at the end.
    for (int32 i = 0; i < n; ++i) Discard(m, i, err);
    GListDispose(m->cells);
  }
  AZDisposePtr(reinterpret_cast<UPtr>(m));
  return err;
}

// Empties the matrix but keeps its size and its pair lists. Holes go too, so the next cell added
// gets index 0 again.
extern "C" MgErr MatxClear(MatxList m) {
  if (!m) return mgArgErr;
  MgErr err = mgNoErr;
  for (GList lines : {m->rows, m->columns}) {
    int32 n = GListCount(lines, 4);
    for (int32 i = 0; i < n; ++i)
      if (GList p = Entry(lines, i)) GListSetCount(p, 0, sizeof(Pair));
  }
  int32 n = GListCount(m->cells, CellSize(m));
  for (int32 i = 0; i < n; ++i) Discard(m, i, err);
  GListSetCount(m->cells, 0, CellSize(m));
  return err;
}

// Copies by walking the rows, so holes are left behind and cells are renumbered: 5 records with 2
// holes become 3 records in the copy.
extern "C" MatxList MatxDuplicate(MatxList m) {
  if (!m) return nullptr;
  MatxList d = MatxNew(MatxRows(m), MatxColumns(m), m->dataSize, GListCount(m->cells, CellSize(m)), m->cellProc);
  if (!d) return nullptr;
  int32 rows = MatxRows(m);
  for (int32 r = 0; r < rows; ++r) {
    int32 col = 0;
    for (int32 k = 0; void *data = MatxRowCell(m, r, &col, k); ++k) {
      MgErr err = MatxSet(d, r, col, data);
      void *copy = err ? nullptr : MatxGetPtr(d, r, col);
      // Until this call succeeds the copy is only a byte copy of the source's data, so anything
      // the data refers to still belongs to the source.
      if (!err && m->cellProc) err = m->cellProc(copy, 1);
      if (err) {
        // The failed copy's data owns nothing yet: mark it without the
        // procedure, then let the rest go.
        if (copy) {
          int32 minus = -1;
          // The own index sits just before the data. With -1 there, MatxDispose skips this cell
          // and doesn't release what the source still holds.
          std::memcpy(static_cast<uInt8 *>(copy) - 4, &minus, 4);
        }
        MatxDispose(d);
        return nullptr;
      }
    }
  }
  return d;
}

extern "C" int32 MatxRows(MatxList m) { return m && m->rows ? GListCount(m->rows, 4) : 0; }
extern "C" int32 MatxColumns(MatxList m) { return m && m->columns ? GListCount(m->columns, 4) : 0; }

// The result points into the cells list itself, so don't keep it across a call that adds cells.
// Null means an empty cell or a position out of range.
extern "C" void *MatxGetPtr(MatxList m, int32 row, int32 column) {
  if (!m || !InRange(m->rows, row) || !InRange(m->columns, column)) return nullptr;
  GList pairs = Entry(m->rows, row);
  int32 i = FindPair(pairs, column);
  if (i < 0) return nullptr;
  uInt8 *c = CellAt(m, PairAt(pairs, i).cell);
  return c ? c + 4 : nullptr;
}

extern "C" Bool32 MatxGet(MatxList m, int32 row, int32 column, void *dataOut) {
  void *p = MatxGetPtr(m, row, column);
  if (!p) return 0;
  MoveBlock(p, dataOut, m->dataSize);
  return 1;
}

extern "C" MgErr MatxSet(MatxList m, int32 row, int32 column, const void *data) {
  if (!m || !InRange(m->rows, row) || !InRange(m->columns, column)) return mgArgErr;
  if (void *p = MatxGetPtr(m, row, column)) {
    // Overwriting doesn't call the cell procedure, so whatever the old data refers to is left to
    // the caller.
    MoveBlock(data, p, m->dataSize);
    return mgNoErr;
  }
  GList rowPairs = Entry(m->rows, row), colPairs = Entry(m->columns, column);
  if (!rowPairs) {
    if (!(rowPairs = GListNew(kPairListCapacity, sizeof(Pair)))) return mFullErr;
    SetEntry(m->rows, row, rowPairs);
  }
  if (!colPairs) {
    if (!(colPairs = GListNew(kPairListCapacity, sizeof(Pair)))) return mFullErr;
    SetEntry(m->columns, column, colPairs);
  }
  // The cell record: own index, then the data; large records are built in
  // a temporary block.
  int32 cell = GListCount(m->cells, CellSize(m));
  uInt8 small[128];
  // Data of up to 124 bytes fits the local buffer together with the index word.
  uInt8 *rec = CellSize(m) > 128 ? AZNewPtr(CellSize(m)) : small;
  if (!rec) return mFullErr;
  std::memcpy(rec, &cell, 4);
  MoveBlock(data, rec + 4, m->dataSize);
  // Inserting at the current count appends, which makes the record's position equal to the own
  // index stored in it.
  MgErr err = GListInsert(m->cells, rec, CellSize(m), 16, cell);
  if (rec != small) AZDisposePtr(rec);
  if (err) return err;
  int32 ri = FindPair(rowPairs, column), ci = FindPair(colPairs, row);
  if (ri >= 0 || ci >= 0) {
    DBAssert(__FILE__, __LINE__, "matrix pair present without its cell");
    return mgArgErr;
  }
  Pair rp{column, cell}, cp{row, cell};
  // -1 - ri turns the failed search back into the sorted position: with keys 2, 5, 9, column 6
  // gives ri = -3 and goes in at 2.
  err = GListInsert(rowPairs, &rp, sizeof(Pair), 16, -1 - ri);
  if (!err) {
    err = GListInsert(colPairs, &cp, sizeof(Pair), 16, -1 - ci);
    // Takes the row's pair out again, so that the cell isn't named from one direction only.
    if (err) GListDelete(rowPairs, nullptr, sizeof(Pair), -1 - ri);
  }
  if (err) {
    // The appended cell stays a hole; its data was never taken over.
    int32 minus = -1;
    std::memcpy(CellAt(m, cell), &minus, 4);
  }
  return err;
}

extern "C" void MatxRemove(MatxList m, int32 row, int32 column) {
  if (!m || !InRange(m->rows, row) || !InRange(m->columns, column)) return;
  GList rowPairs = Entry(m->rows, row), colPairs = Entry(m->columns, column);
  int32 ri = FindPair(rowPairs, column), ci = FindPair(colPairs, row);
  if (ri < 0 && ci < 0) return;
  // Both lists are checked before either is changed, so a mismatch leaves the matrix as it was.
  if (ri < 0 || ci < 0 || PairAt(rowPairs, ri).cell != PairAt(colPairs, ci).cell) {
    DBAssert(__FILE__, __LINE__, "matrix row and column disagree about a cell");
    return;
  }
  int32 cell = PairAt(rowPairs, ri).cell;
  GListDelete(rowPairs, nullptr, sizeof(Pair), ri);
  GListDelete(colPairs, nullptr, sizeof(Pair), ci);
  MgErr err = mgNoErr;
  // The procedure's error is dropped here, as this function returns nothing.
  Discard(m, cell, err);
}

extern "C" int32 MatxRowCount(MatxList m, int32 row) {
  GList p = m && InRange(m->rows, row) ? Entry(m->rows, row) : nullptr;
  return p ? GListCount(p, sizeof(Pair)) : 0;
}

extern "C" int32 MatxColumnCount(MatxList m, int32 column) {
  GList p = m && InRange(m->columns, column) ? Entry(m->columns, column) : nullptr;
  return p ? GListCount(p, sizeof(Pair)) : 0;
}

// `k` counts filled cells in key order and is not a line number: in a row filled at columns 2 and
// 7, k = 1 gives column 7. Past the last one the result is null and the key output is left
// untouched, which ends a caller's loop.
static void *LineCell(MatxList m, GList lines, int32 line, int32 *keyOut, int32 k) {
  GList p = m && InRange(lines, line) ? Entry(lines, line) : nullptr;
  if (!p || k < 0 || k >= GListCount(p, sizeof(Pair))) return nullptr;
  Pair pair = PairAt(p, k);
  if (keyOut) *keyOut = pair.key;
  uInt8 *c = CellAt(m, pair.cell);
  return c ? c + 4 : nullptr;
}

extern "C" void *MatxRowCell(MatxList m, int32 row, int32 *columnOut, int32 k) {
  return LineCell(m, m ? m->rows : nullptr, row, columnOut, k);
}
extern "C" void *MatxColumnCell(MatxList m, int32 column, int32 *rowOut, int32 k) {
  return LineCell(m, m ? m->columns : nullptr, column, rowOut, k);
}

extern "C" Bool32 MatxGetRowCell(MatxList m, int32 row, int32 *columnOut, int32 k, void *dataOut) {
  void *p = MatxRowCell(m, row, columnOut, k);
  if (p) MoveBlock(p, dataOut, m->dataSize);
  return p != nullptr;
}
extern "C" Bool32 MatxGetColumnCell(MatxList m, int32 column, int32 *rowOut, int32 k, void *dataOut) {
  void *p = MatxColumnCell(m, column, rowOut, k);
  if (p) MoveBlock(p, dataOut, m->dataSize);
  return p != nullptr;
}

extern "C" MgErr MatxInsertRows(MatxList m, int32 count, int32 at) {
  // The columns list goes in as the other direction because the row numbers to shift are the keys
  // of the columns' pairs.
  return m ? InsertLines(m->rows, m->columns, count, at) : mgArgErr;
}
extern "C" MgErr MatxInsertColumns(MatxList m, int32 count, int32 at) {
  return m ? InsertLines(m->columns, m->rows, count, at) : mgArgErr;
}
extern "C" MgErr MatxDeleteRow(MatxList m, int32 row) { return m ? DeleteLine(m, m->rows, m->columns, row) : mgArgErr; }
extern "C" MgErr MatxDeleteColumn(MatxList m, int32 column) {
  return m ? DeleteLine(m, m->columns, m->rows, column) : mgArgErr;
}

// Grows by appending and shrinks from the end, so the remaining lines keep their numbers: 5 rows
// cut to 3 lose row 4, then row 3. The first error stops the work, leaving the size reached so
// far.
extern "C" MgErr MatxSetSize(MatxList m, int32 rows, int32 columns) {
  if (!m || rows < 0 || columns < 0) return mgArgErr;
  MgErr err = mgNoErr;
  if (rows > MatxRows(m)) err = MatxInsertRows(m, rows - MatxRows(m), -1);
  while (!err && MatxRows(m) > rows) err = MatxDeleteRow(m, MatxRows(m) - 1);
  if (!err && columns > MatxColumns(m)) err = MatxInsertColumns(m, columns - MatxColumns(m), -1);
  while (!err && MatxColumns(m) > columns) err = MatxDeleteColumn(m, MatxColumns(m) - 1);
  return err;
}
