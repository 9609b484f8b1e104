/*
 * Exercises the sparse matrix list by setting, reading and removing cells, renumbering rows and
 * columns, duplicating, and storing a cell of 200 bytes. Cells reads a matrix once by rows and
 * once by columns and expects both views to agree, so a contents check also checks that the two
 * are consistent. CellProc appends to the global gProcCalls, so a test clears that vector just
 * before the step it watches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "failurelog.h"
#include "kxmatxlist.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// Registering from a static initializer puts the environment in place before the tests run;
// googletest takes ownership of the object and deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

std::vector<std::pair<int32, int32>> gProcCalls;  // (data, flag)
// Reads the cell as an int32, so it only suits matrices with cells of at least 4 bytes. The tests
// see flag 0 when a cell is released and 1 when it is duplicated.
MgErr CellProc(void *data, int32 flag) {
  gProcCalls.emplace_back(*static_cast<int32 *>(data), flag);
  return 0;
}

// Every cell as (row, column) -> data, read through the rows and checked
// against the columns.
std::map<std::pair<int32, int32>, int32> Cells(MatxList m) {
  std::map<std::pair<int32, int32>, int32> byRow, byCol;
  for (int32 r = 0; r < MatxRows(m); ++r) {
    int32 c, v;
    for (int32 k = 0; MatxGetRowCell(m, r, &c, k, &v); ++k) byRow[{r, c}] = v;
    // A column reported twice in one row would collapse into one map entry, and the row count
    // would then exceed the number found here.
    EXPECT_EQ(MatxRowCount(m, r), static_cast<int32>(std::count_if(byRow.begin(), byRow.end(),
                                                                   [r](auto &e) { return e.first.first == r; })));
  }
  for (int32 c = 0; c < MatxColumns(m); ++c) {
    int32 r, v;
    for (int32 k = 0; MatxGetColumnCell(m, c, &r, k, &v); ++k) byCol[{r, c}] = v;
  }
  EXPECT_EQ(byRow, byCol);
  return byRow;
}
using CellMap = std::map<std::pair<int32, int32>, int32>;

TEST(Matrix, SetGetRemove) {
  MatxList m = MatxNew(4, 6, 4, 2, CellProc);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MatxRows(m), 4);
  EXPECT_EQ(MatxColumns(m), 6);
  int32 v = 10;
  EXPECT_EQ(MatxSet(m, 2, 3, &v), 0);
  v = 20;
  EXPECT_EQ(MatxSet(m, 2, 3, &v), 0);
  v = 30;
  EXPECT_EQ(MatxSet(m, 2, 1, &v), 0);
  EXPECT_EQ(Cells(m), (CellMap{{{2, 1}, 30}, {{2, 3}, 20}}));
  // The element size is 8 for a cell size of 4: a leading int32 comes before the cell's own data.
  EXPECT_EQ(GListCount(m->cells, 8), 2) << "setting (2, 3) twice leaves one cell";
  int32 out = 0;
  EXPECT_TRUE(MatxGet(m, 2, 3, &out));
  EXPECT_EQ(out, 20);
  EXPECT_FALSE(MatxGet(m, 1, 3, &out));
  EXPECT_EQ(MatxGetPtr(m, 0, 0), nullptr);
  gProcCalls.clear();
  MatxRemove(m, 1, 1);  // not there: nothing
  EXPECT_TRUE(gProcCalls.empty());
  MatxRemove(m, 2, 3);
  // The released value is 20, not 10, so the second set replaced the data in place.
  EXPECT_EQ(gProcCalls, (std::vector<std::pair<int32, int32>>{{20, 0}}));
  EXPECT_EQ(Cells(m), (CellMap{{{2, 1}, 30}}));
  int32 own = -2;
  GListGet(m->cells, nullptr, 8, 0);
  // Element 0 belonged to (2, 3), the first cell set. Its leading int32 reads -1 once the cell is
  // gone.
  own = *static_cast<int32 *>(GListElemPtr(m->cells, 8, 0));
  EXPECT_EQ(own, -1) << "the removed cell stays as a hole";
  // Out-of-range rows and columns are refused.
  EXPECT_EQ(MatxSet(m, 4, 0, &v), mgArgErr);
  EXPECT_EQ(MatxSet(m, 0, -1, &v), mgArgErr);
  EXPECT_EQ(MatxGetPtr(m, 9, 9), nullptr);
  gProcCalls.clear();
  EXPECT_EQ(MatxClear(m), 0);
  EXPECT_EQ(gProcCalls, (std::vector<std::pair<int32, int32>>{{30, 0}})) << "the hole is not released again";
  EXPECT_TRUE(Cells(m).empty());
  gProcCalls.clear();
  EXPECT_EQ(MatxDispose(m), 0);
  EXPECT_TRUE(gProcCalls.empty());
}

// Each row starts from a fresh 3 x 6 matrix holding (0, 5)=1, (1, 2)=2 and (2, 0)=3. Deleting row
// 1 drops the 2 and moves the 3 up to (1, 0); shrinking to 2 x 3 keeps only (1, 2), since column 5
// and row 2 fall outside.
TEST(Matrix, InsertAndDeleteLinesRenumber) {
  struct Row {
    const char *what;
    void (*op)(MatxList);
    CellMap expect;
  } rows[] = {
      {"delete row 1", [](MatxList m) { MatxDeleteRow(m, 1); }, {{{0, 5}, 1}, {{1, 0}, 3}}},
      {"insert 2 rows at 0", [](MatxList m) { MatxInsertRows(m, 2, 0); }, {{{2, 5}, 1}, {{3, 2}, 2}, {{4, 0}, 3}}},
      {"insert rows past the end", [](MatxList m) { MatxInsertRows(m, 2, 99); }, {{{0, 5}, 1}, {{1, 2}, 2}, {{2, 0}, 3}}},
      {"delete column 2", [](MatxList m) { MatxDeleteColumn(m, 2); }, {{{0, 4}, 1}, {{2, 0}, 3}}},
      {"insert a column at 1", [](MatxList m) { MatxInsertColumns(m, 1, 1); }, {{{0, 6}, 1}, {{1, 3}, 2}, {{2, 0}, 3}}},
      {"shrink to 2 x 3", [](MatxList m) { MatxSetSize(m, 2, 3); }, {{{1, 2}, 2}}},
  };
  for (const Row &r : rows) {
    MatxList m = MatxNew(3, 6, 4, 4, CellProc);
    int32 a = 1, b = 2, c = 3;
    MatxSet(m, 0, 5, &a);
    MatxSet(m, 1, 2, &b);
    MatxSet(m, 2, 0, &c);
    r.op(m);
    EXPECT_EQ(Cells(m), r.expect) << r.what;
    MatxDispose(m);
  }
}

TEST(Matrix, DuplicateCopiesCellsThroughTheProcedure) {
  MatxList m = MatxNew(3, 3, 4, 0, CellProc);
  int32 a = 1, b = 2;
  MatxSet(m, 2, 0, &a);
  MatxSet(m, 0, 1, &b);
  gProcCalls.clear();
  MatxList d = MatxDuplicate(m);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Cells(d), Cells(m));
  // The 1 was set first but lies in row 2, so the 2 in row 0 reaches the procedure before it.
  EXPECT_EQ(gProcCalls, (std::vector<std::pair<int32, int32>>{{2, 1}, {1, 1}})) << "in row order";
  MatxDispose(d);
  MatxDispose(m);
  EXPECT_EQ(MatxNew(-1, 2, 4, 0, nullptr), nullptr);
  EXPECT_EQ(MatxRows(nullptr), 0);
}

TEST(Matrix, LargeCellsUseATemporaryBlock) {
  struct Big {
    int32 v[50];
  };
  MatxList m = MatxNew(2, 2, sizeof(Big), 1, nullptr);
  Big big{};
  // Marks the last of the 50 ints, so a copy cut short on the way in or out would lose the 77.
  big.v[49] = 77;
  EXPECT_EQ(MatxSet(m, 1, 1, &big), 0);
  Big out{};
  EXPECT_TRUE(MatxGet(m, 1, 1, &out));
  EXPECT_EQ(out.v[49], 77);
  MatxDispose(m);
}

}  // namespace
