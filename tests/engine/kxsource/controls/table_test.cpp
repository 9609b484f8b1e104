// The Table on a panel heap with its private block in an attached data
// space: the cell attribute list, cell geometry, cell access and commits
// with their limits, scroll-bar answers, key navigation and the attribute
// group.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxdataspace.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxtable.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "panelbuild.h"
#include "panelheap.h"

namespace {

// Drives a table control on a panel heap through its exported functions and checks their answers,
// the private block and the attribute list. The fixture attaches a zeroed buffer as the heap's
// data space and points the table's record at a block inside it. Helpers then set the current or
// edit cell in that record before calling in, so position travels through shared state, not
// arguments. A hook records backups or refuses a chosen kind. Scroll and tab arithmetic works on
// plain numbers and is tested without the fixture.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);
// googletest sets up global environments in the order they were registered, and these objects are
// initialised top to bottom, so this SetUp runs after the one of paneltest::Env.
struct Methods : testing::Environment {
  void SetUp() override {
    RegisterPanelMethods();
    RegisterTableMethods();
    kx::SetContinueAfterFailure(true);
  }
};
const auto *const kMethods = testing::AddGlobalTestEnvironment(new Methods);

// The hook that fills this captures nothing, so what it records has to live outside the fixture
// object.
std::vector<std::pair<int32, int32>> gBackups;
// A backup of this kind is answered with mFullErr. The resting value 0 would refuse a kind of 0 as
// well.
int32 gFailKind = 0;

// Byte offset of the private block in the data space. Priv() and the record's privOffset must both
// use it, or the tests would look at other memory than the table does.
constexpr int32 kAt = 1024;
// 100 pixels high and 180 wide, in the order top, left, bottom, right. The expected cell positions
// below are all worked out from it.
constexpr Rect kArea{10, 10, 110, 190};

class Table : public testing::Test {
 protected:
  panelheap::Panel p;
  // Doubles give the buffer 8-byte alignment, and the vector zeroes its 4096 bytes, so the handles
  // in the private block start out null.
  std::vector<double> block = std::vector<double>(4096 / 8);
  DataSpace *ds = reinterpret_cast<DataSpace *>(block.data());
  int32 t = 0;
  // The table's data as the owner would hold it: two int32 dimensions, then one string handle per
  // cell, row by row. It stays null until a commit grows it.
  UHandle value = nullptr;
  void SetUp() override {
    // The globals outlive each fixture, so a failure kind or record left by one test would
    // otherwise reach the next.
    gBackups.clear();
    gFailKind = 0;
    CtrlHooks().backUpData = [](OHeap, int32, int32 kind, int32 index) -> MgErr {
      // Refusing comes before recording, so gBackups holds only the backups that were accepted.
      if (kind == gFailKind) return mFullErr;
      gBackups.push_back({kind, index});
      return mgNoErr;
    };
    ExecAttachFPHeap(ds, p.heap, 0);
    t = p.Control(kClassTable, Rect{0, 0, 130, 200});
    p.RectPart(t, kTableCellArea, kArea, 0xB3B3B3);
    TableRec *r = TableRecOf(p.heap, t);
    r->privOffset = kAt;
    r->privTDOffset = 1;
    // Six rows of pitch 17 just fit the area, the last ending at 11 + 5 x 17 + 14 = 110. The sixth
    // column would end at 11 + 5 x 31 + 28 = 194 and is cut at 190.
    Priv()->visRows = 6;
    Priv()->visCols = 6;
  }
  void TearDown() override {
    // The header arrays own a string handle per element. The attribute list holds flat records,
    // whose bytes must not be taken for handles.
    for (UHandle *h : {&Priv()->attrList, &Priv()->rowHeaders, &Priv()->colHeaders}) Free(*h, h != &Priv()->attrList);
    Free(value, true, 8);
    if (UHandle fonts = reinterpret_cast<UHandle>(TableRecOf(p.heap, t)->fontList)) DSDisposeHandle(fonts);
    // Members are destroyed in reverse order, so block goes before the panel. The attachment is
    // undone while both still exist.
    ExecAttachFPHeap(ds, nullptr, 0);
    CtrlHooks().backUpData = nullptr;
  }
  // Expects a handle with a 4-byte count, or with 8 bytes holding two dimensions whose product is
  // the element count. Null handles and null elements are skipped.
  static void Free(UHandle h, bool strings, int32 head = 4) {
    if (!h) return;
    if (strings) {
      const int32 n = head == 8 ? reinterpret_cast<int32 *>(*h)[0] * reinterpret_cast<int32 *>(*h)[1]
                                : *reinterpret_cast<int32 *>(*h);
      for (int32 i = 0; i < n; ++i)
        if (UHandle s = reinterpret_cast<UHandle *>(*h + head)[i]) DSDisposeHandle(s);
    }
    DSDisposeHandle(h);
  }
  TablePrivData *Priv() { return reinterpret_cast<TablePrivData *>(reinterpret_cast<UPtr>(ds) + kAt); }
  int32 Entries() { return TableAttrCount(Priv()->attrList); }
  // Row and column go in with the struct and the effective attributes come back in it, inherited
  // ones included.
  TableCellAttr Cell(int32 row, int32 col) {
    TableCellAttr a{};
    a.row = row;
    a.col = col;
    TableGetCellAttrs(p.heap, t, &a);
    return a;
  }
  // The mask names the background alone, so the zeroes in the other fields are not stored. A row
  // or column of -2 stands for all of them.
  int32 SetBack(int32 row, int32 col, uInt32 colour) {
    TableCellAttr a{};
    a.row = row;
    a.col = col;
    a.bgColor = colour;
    return TableSetCellAttrs(p.heap, t, &a, kCellBack, 0);
  }
  int32 Attr(int32 index, void *datum, bool read) {
    DDOAttrCallRec rec{};
    rec.readFlag = read;
    rec.lastItem = 1;
    rec.index = index;
    rec.datum = datum;
    return TableAttrOp(p.heap, t, index, &rec);
  }
  std::string CellText(int32 row, int32 col) {
    TableRecOf(p.heap, t)->curRow = row;
    TableRecOf(p.heap, t)->curCol = col;
    UHandle *c = TableCellPtr(p.heap, t, &value, 0);
    if (!c || !*c) return "<none>";
    return std::string(reinterpret_cast<char *>(**c + 4), size_t(*reinterpret_cast<int32 *>(**c)));
  }
  // Leaves editRow and editCol set in the record after the call, so a later commit made directly
  // would go to the same cell.
  int32 Commit(int32 row, int32 col, const std::string &text) {
    TableRecOf(p.heap, t)->editRow = row;
    TableRecOf(p.heap, t)->editCol = col;
    return TableCommitCellText(p.heap, t, &value, text.data(), int32(text.size()));
  }
};

// With no entries the background is the colour SetUp gave the cell area. Column 7 and row 7 lie
// outside the six shown and still have sizes.
TEST_F(Table, AnEmptyListGivesTheDefaults) {
  const TableCellAttr a = Cell(3, 4);
  EXPECT_EQ(a.font, 0);
  EXPECT_EQ(a.mode, 0);
  EXPECT_EQ(a.textColor, 0x000000u);
  EXPECT_EQ(a.bgColor, 0xB3B3B3u);
  EXPECT_EQ(a.width, 30);
  EXPECT_EQ(a.height, 16);
  EXPECT_EQ(a.mask, 0x3F);
  EXPECT_EQ(TableColWidth(p.heap, t, 7), 30);
  EXPECT_EQ(TableRowHeight(p.heap, t, 7), 16);
}

// Cell (1, 2) lies on both lines and turns red, green, then blue with each write. Cells (1, 3) and
// (0, 2) lie on one line each and show that the other line's colour does not spread.
TEST_F(Table, TheNewestLineWinsAtTheCrossing) {
  EXPECT_NE(SetBack(-2, 2, 0xFF0000), 0);
  EXPECT_EQ(Cell(1, 2).bgColor, 0xFF0000u);
  SetBack(1, -2, 0x00FF00);
  EXPECT_EQ(Cell(1, 2).bgColor, 0x00FF00u) << "the row after the column";
  EXPECT_EQ(Cell(1, 3).bgColor, 0x00FF00u);
  EXPECT_EQ(Cell(0, 2).bgColor, 0xFF0000u);
  SetBack(-2, 2, 0x0000FF);
  EXPECT_EQ(Cell(1, 2).bgColor, 0x0000FFu) << "the column again after it";
  EXPECT_EQ(Cell(1, 3).bgColor, 0x00FF00u);
  // The list stays sorted: rows, then columns, then cells.
  const TableCellAttr *e = reinterpret_cast<TableCellAttr *>(*Priv()->attrList + 4);
  for (int32 i = 1; i < Entries(); ++i) {
    // The entry for all cells ranks before everything else. Neighbours of equal rank are allowed,
    // so only the order of the kinds is checked.
    const auto rank = [](const TableCellAttr &a) { return a.row == -2 && a.col == -2 ? 0 : a.col == -2 ? 1 : a.row == -2 ? 2 : 3; };
    EXPECT_LE(rank(e[i - 1]), rank(e[i]));
  }
}

TEST_F(Table, AValueEqualToTheInheritedOneLeavesNoEntry) {
  SetBack(2, 2, 0xB3B3B3);
  EXPECT_EQ(Entries(), 0);
  SetBack(-2, 1, 0x123456);
  const int32 before = Entries();
  // Cell (4, 1) already inherits this colour from column 1, so storing it would add an entry
  // without effect.
  SetBack(4, 1, 0x123456);
  EXPECT_EQ(Entries(), before);
  // A cell entry set back to what it inherits goes away.
  SetBack(4, 3, 0x777777);
  EXPECT_EQ(Entries(), before + 1);
  // The cell's colour does change here, from 0x777777 back to the area's, so the answer reports it
  // although the entry count falls.
  EXPECT_NE(SetBack(4, 3, 0xB3B3B3) & 0x10000, 0);
  EXPECT_EQ(Entries(), before);
}

TEST_F(Table, AllCellsIntoAnEmptyListMakesItsEntry) {
  EXPECT_EQ(Entries(), 0);
  SetBack(-2, -2, 0x445566);
  ASSERT_EQ(Entries(), 1);
  // Copied out of the handle, because the insertion further down may resize the list and move its
  // entries.
  const TableCellAttr e = reinterpret_cast<TableCellAttr *>(*Priv()->attrList + 4)[0];
  EXPECT_EQ(e.row, -2);
  EXPECT_EQ(e.col, -2);
  EXPECT_EQ(Cell(9, 9).bgColor, 0x445566u);
  // Later entries sort after it.
  SetBack(3, -2, 0x010101);
  EXPECT_EQ(reinterpret_cast<TableCellAttr *>(*Priv()->attrList + 4)[0].row, -2);
}

TEST_F(Table, AFontTheListCannotTakeIsNotStored) {
  // The font list starts with the default font.
  UHandle fonts = DSNewHClr(8);
  *reinterpret_cast<int32 *>(*fonts) = 1;
  // The record now owns the handle. TearDown disposes of whatever fontList holds, so the test must
  // not free it.
  TableRecOf(p.heap, t)->fontList = reinterpret_cast<int32>(fonts);
  // The refused backup stops the font list from taking font 77. The cell entry must then not be
  // made either, or it would name a font the list lacks.
  gFailKind = kBackupTableFonts;
  TableCellAttr a{};
  a.row = 1;
  a.col = 1;
  a.font = 77;
  EXPECT_EQ(TableSetCellAttrs(p.heap, t, &a, kCellFont, 0), 16);
  EXPECT_EQ(Entries(), 0);
  gFailKind = 0;
  EXPECT_NE(TableSetCellAttrs(p.heap, t, &a, kCellFont, 0), 16);
  EXPECT_EQ(Cell(1, 1).font, 77);
  EXPECT_EQ(Cell(1, 2).font, 0);
}

// Without headers a cell starts at 11 + 17 x row and 11 + 31 x column, so row 1 has its top at 28
// and column 1 its left at 42. A header row pushes row 0 from 28 to 30, since a wider line follows
// it.
TEST_F(Table, CellRectanglesFollowTheGrid) {
  struct Row {
    int32 flags, row, col, result;
    Rect r;
  } rows[] = {
      {0, 0, 0, 0, {11, 11, 25, 39}},
      {0, 1, 0, 0, {28, 11, 42, 39}},
      {0, 0, 1, 0, {11, 42, 25, 70}},
      {0, -1, 0, 1, {}},                            // no header row shown
      {kTableColHeaders, -1, 0, 0, {11, 11, 25, 39}},
      {kTableColHeaders, 0, 0, 0, {30, 11, 44, 39}}, // 5 after the header
      {0, 5, 0, 2, {96, 11, 110, 39}},               // 96 + 14 = 110: not cut
      {0, 0, 5, 4, {11, 166, 25, 190}},              // cut at the right
      {0, 6, 0, 1, {}},
  };
  for (const Row &r : rows) {
    kx::PartHdr(p.heap, t)->flags = r.flags;
    // Cleared for every row, so a cell that is not shown must leave the rectangle all zero.
    Rect out{};
    const int32 got = TableGetCellRect(p.heap, t, r.row, r.col, &out);
    EXPECT_EQ(got & ~2, r.result & ~2) << r.row << "," << r.col;
    EXPECT_EQ(out.top, r.r.top) << r.row << "," << r.col;
    EXPECT_EQ(out.left, r.r.left) << r.row << "," << r.col;
    EXPECT_EQ(out.right, r.r.right) << r.row << "," << r.col;
  }
}

TEST_F(Table, CommitsGrowTheValueAndAnEmptyTextBeyondItAnswers16) {
  EXPECT_EQ(CellText(2, 3), "<none>") << "a cell beyond the data is empty";
  EXPECT_EQ(value, nullptr) << "looking does not grow";
  EXPECT_EQ(Commit(2, 3, "x"), 8);
  ASSERT_NE(value, nullptr);
  // Growth goes just far enough to hold the cell: row 2 and column 3 need 3 x 4 elements.
  EXPECT_EQ(reinterpret_cast<int32 *>(*value)[0], 3);
  EXPECT_EQ(reinterpret_cast<int32 *>(*value)[1], 4);
  EXPECT_EQ(CellText(2, 3), "x");
  EXPECT_EQ(CellText(0, 0), "<none>");
  // Row 5 lies beyond the three rows, and an empty text there would change nothing visible, so the
  // value keeps its size.
  EXPECT_EQ(Commit(5, 1, ""), 16);
  EXPECT_EQ(reinterpret_cast<int32 *>(*value)[0], 3);
  EXPECT_EQ(Commit(2, 3, "x"), 0) << "the same text";
  // A header edit backs up the header array and answers 0x10000.
  gBackups.clear();
  EXPECT_EQ(Commit(-1, 2, "Head"), 0x10000);
  EXPECT_EQ(gBackups.front().first, kBackupTableColHeaders);
  EXPECT_EQ(CellText(-1, 2), "Head");
  // The corner belongs to neither the row headers nor the column headers, so there is no array to
  // take its text.
  EXPECT_EQ(Commit(-1, -1, "corner"), 16);
}

// Edit positions from property nodes can be anything: a cell whose value
// would pass the 30-bit element limit is refused, not grown.
TEST_F(Table, AnEditCellBeyondTheElementLimitAnswers16) {
  // 40001 x 40001 is 1600080001, which fits an int32 but passes 2^30. The next two pass it with a
  // small second dimension, and for row 0x7FFFFFFF even adding one to get the row count would
  // overflow.
  struct Row {
    int32 row, col;
  } rows[] = {{40000, 40000}, {0x3FFFFFFF, 1}, {1, 0x7FFFFFFE}, {0x7FFFFFFF, 0}};
  for (const Row &r : rows) {
    EXPECT_EQ(Commit(r.row, r.col, "big"), 16) << r.row << " x " << r.col;
    EXPECT_EQ(value, nullptr);
  }
  int32 cell[2] = {40000, 40000};
  Attr(8, cell, false);
  int32 back[2] = {};
  Attr(8, back, true);
  EXPECT_EQ(back[0], 40000);
  // Called directly, because Commit would overwrite the edit cell that attribute 8 has just
  // stored.
  EXPECT_EQ(TableCommitCellText(p.heap, t, &value, "z", 1), 16);
  EXPECT_EQ(paneltest::Asserts(), 0) << "no consistency failure for outside data";
}

// Even answers from 2 to 8 except 6 and 8 step back by one, while 6 and 8 page back; 3 and 5 step
// forward and 7 and 9 page. A page is visible - 1 rows, so 10 becomes 5 or 15, and 3 - 5 stops at
// 0. With the top bit set the remaining bits are the new first row.
TEST(TableScroll, AnswersMoveTheFirstRow) {
  struct Row {
    int32 first, visible, answer, next;
  } rows[] = {
      {10, 6, 0, 10}, {10, 6, 1, 10}, {10, 6, 2, 9}, {10, 6, 4, 9}, {10, 6, 3, 11}, {10, 6, 5, 11},
      {10, 6, 6, 5},  // paging back by visible - 1 shows the row before the view
      {10, 6, 8, 5},  {10, 6, 7, 15}, {10, 6, 9, 15}, {3, 6, 6, 0}, {0, 6, 2, 0},
      {10, 6, int32(0x80000000u | 42), 42},
  };
  for (const Row &r : rows) EXPECT_EQ(TableScrollAnswer(r.first, r.visible, r.answer), r.next) << r.answer;
}

// The end is the larger of count + 1 and first + visible: 101 for a view at the start, but 98 + 6
// = 104 for one scrolled past the end. The last row would overflow and stops at the largest int32.
TEST(TableScroll, TheRangeReachesOnePastTheLastRow) {
  struct Row {
    int32 first, visible, count, end;
  } rows[] = {{0, 6, 100, 101}, {98, 6, 100, 104}, {0, 6, 0, 6}, {0, 0, 0, 1}, {0x7FFFFFF0, 100, 5, 0x7FFFFFFF}};
  for (const Row &r : rows) EXPECT_EQ(TableScrollRange(r.first, r.visible, r.count), r.end) << r.first;
}

// Tabs move within rows 2 to 4 and columns 1 to 3, both ends included. The selection block
// excludes its end, so {2, 1, 4, 3} covers rows 2 and 3 and columns 1 and 2. A line feed outside
// the block, as at (7, 7), simply goes down, and in the header row it goes right. Header cells are
// reached only when their headers are on, and never the corner.
TEST(TableNavigation, TabsWrapAndLineFeedsStayInTheBlock) {
  TableNav base{};
  base.topRow = 2;
  base.leftCol = 1;
  base.lastRow = 4;
  base.lastCol = 3;
  struct Row {
    int32 row, col, code;
    bool colHeaders, rowHeaders;
    int32 sel[4];
    int32 toRow, toCol;
  } rows[] = {
      {2, 2, 38, false, false, {0, 0, 0, 0}, 2, 3},
      {2, 3, 38, false, false, {0, 0, 0, 0}, 3, 1},  // past the last column: next row
      {4, 3, 38, false, false, {0, 0, 0, 0}, 2, 1},  // past the last row: back to topRow
      {2, 1, 39, false, false, {0, 0, 0, 0}, 4, 3},
      {3, 1, 39, false, false, {0, 0, 0, 0}, 2, 3},
      {0, 0, 4, true, false, {0, 0, 0, 0}, -1, 0},
      {0, 0, 4, false, false, {0, 0, 0, 0}, 0, 0},
      {-1, 0, 5, true, false, {0, 0, 0, 0}, 2, 0},
      {0, 0, 6, false, true, {0, 0, 0, 0}, 0, -1},
      {-1, 0, 6, true, true, {0, 0, 0, 0}, -1, 0},
      {5, 5, 40, false, false, {0, 0, 0, 0}, 2, 1},
      {3, 1, 10, false, false, {2, 1, 4, 3}, 2, 2},  // past the block's last row: its first, next column
      {3, 2, 10, false, false, {2, 1, 4, 3}, 2, 1},  // and after its last column back to the first
      {2, 1, 10, false, false, {2, 1, 4, 3}, 3, 1},
      {7, 7, 10, false, false, {2, 1, 4, 3}, 8, 7},
      {-1, 4, 10, true, false, {0, 0, 0, 0}, -1, 5},
      {3, 3, 42, false, false, {0, 0, 0, 0}, 3, 3},
  };
  for (const Row &r : rows) {
    // TableNavigate moves the position in place, so each row starts from a fresh copy.
    TableNav n = base;
    n.row = r.row;
    n.col = r.col;
    n.colHeaders = r.colHeaders;
    n.rowHeaders = r.rowHeaders;
    std::memcpy(n.sel, r.sel, sizeof n.sel);
    EXPECT_TRUE(TableNavigate(&n, r.code));
    EXPECT_EQ(n.row, r.toRow) << r.row << "," << r.col << " key " << r.code;
    EXPECT_EQ(n.col, r.toCol) << r.row << "," << r.col << " key " << r.code;
  }
}

TEST_F(Table, CountsAndSizesAreClamped) {
  struct Row {
    int32 index, write, read;
  } rows[] = {{27 + 1, 1, 2}, {27 + 1, 20000, 16000}, {27 + 1, 40, 40}, {27 + 2, 0, 2}, {27 + 2, 99999, 16000}};
  // The order matters: the last width written, 40, is the one the column checks below rely on.
  for (const Row &r : rows) {
    int32 w = r.write, back = 0;
    Attr(r.index, &w, false);
    EXPECT_EQ(Attr(r.index, &back, true), 0);
    EXPECT_EQ(back, r.read) << r.index << " <- " << r.write;
  }
  // Visible columns: 0 becomes 1, 20000 stops where the width would pass
  // 16000 pixels.
  int32 cols = 0;
  Attr(0, &cols, false);
  // A reference to the live bounds, so the checks after the second write see the new width.
  const Rect &a = kx::PartHdr(p.heap, ObjFindPart(p.heap, t, kTableCellArea, 0))->bounds;
  EXPECT_EQ(a.right - a.left, 1 + 41) << "one column of 40 plus its pitch";
  cols = 20000;
  EXPECT_EQ(Attr(0, &cols, false), 0x30080);
  EXPECT_LE(a.right - a.left, 16000);
  // At a pitch of 41 the widest fit is 390 columns, 1 + 390 x 41 = 15991. One more would give
  // 16032.
  EXPECT_GT(a.right - a.left, 16000 - 31);
}

// 0x1000000 is kept as the transparent value by attribute 26 but read back as black from 25.
// 0x1000001 becomes plain transparent, so stray low bits do not survive.
TEST_F(Table, ActiveCellColoursAcceptTransparentOnlyAsBackground) {
  int32 active[2] = {1, 1};
  Attr(22, active, false);
  struct Row {
    int32 index;
    uInt32 write, read;
  } rows[] = {{25, 0x1000000, 0x000000}, {25, 0x112233, 0x112233}, {26, 0x1000000, 0x1000000},
              {26, 0x1000001, 0x1000000}, {26, 0x445566, 0x445566}};
  for (const Row &r : rows) {
    uInt32 w = r.write, back = 0;
    Attr(r.index, &w, false);
    Attr(r.index, &back, true);
    EXPECT_EQ(back, r.read) << r.index << " <- " << std::hex << r.write;
  }
  int32 far[2] = {-9, 3};
  Attr(22, far, false);
  // -2 is the lowest position kept, so -9 is raised to it.
  EXPECT_EQ(Priv()->activeRow, -2);
}

// The end row and column are exclusive: start 2 and size 4 give end 6, and the negative size
// becomes 0, so the end column equals the start. Moving to -5 clamps the start to 0 and carries
// the four rows along.
TEST_F(Table, SelectionAttributesMoveAndSize) {
  const int32 start[2] = {2, 3}, size[2] = {4, -1};
  Attr(14, const_cast<int32 *>(start), false);
  Attr(17, const_cast<int32 *>(size), false);
  EXPECT_EQ(Priv()->selRow0, 2);
  EXPECT_EQ(Priv()->selCol0, 3);
  EXPECT_EQ(Priv()->selRow1, 6);
  EXPECT_EQ(Priv()->selCol1, 3);
  const int32 neg[2] = {-5, 1};
  EXPECT_EQ(Attr(14, const_cast<int32 *>(neg), false), 0x10000);
  EXPECT_EQ(Priv()->selRow0, 0);
  EXPECT_EQ(Priv()->selRow1, 4) << "the size is kept";
}

// Positions in a damaged private block stay int32s through every sum.
TEST_F(Table, FarPositionsDoNotOverflow) {
  // The distance between these two rows is about twice the int32 range above zero, so even the
  // size must be limited before it is added to the new start.
  Priv()->selRow0 = INT32_MIN + 5;
  Priv()->selRow1 = INT32_MAX - 5;
  Priv()->selCol0 = 0;
  Priv()->selCol1 = 1;
  const int32 start[2] = {7, 0};
  EXPECT_EQ(Attr(14, const_cast<int32 *>(start), false), 0x10000);
  EXPECT_EQ(Priv()->selRow1, INT32_MAX);
  int32 size[2] = {};
  Attr(17, size, true);
  EXPECT_EQ(size[0], INT32_MAX - 7);
  TableNav n{};
  n.row = INT32_MAX;
  n.col = INT32_MAX;
  n.lastRow = n.lastCol = INT32_MAX;
  // Stepping right from the last column wraps to the next row, and that row is past the last one
  // too, so it returns to topRow, which is 0 here.
  EXPECT_TRUE(TableNavigate(&n, 38));
  EXPECT_EQ(n.row, 0);
  EXPECT_EQ(TableScrollAnswer(INT32_MAX, INT32_MAX, 7), INT32_MAX);
  // topRow + visRows would overflow. Row 5 is above the view and must still be answered as not
  // shown.
  Priv()->topRow = INT32_MAX;
  Priv()->visRows = 100;
  Rect r{};
  EXPECT_EQ(TableGetCellRect(p.heap, t, 5, 0, &r), 1);
}

TEST_F(Table, IndexDisplaysShowTheFirstColumnAndRow) {
  const int32 cols = p.RectPart(t, kTableIndexDisplay, Rect{0, 0, 10, 10}, 0xFFFFFF);
  const int32 rows = p.RectPart(t, kTableIndexDisplay, Rect{10, 0, 20, 10}, 0xFFFFFF, kPFlagOpaque | kPFlagNoMove, 1);
  // The answer is the address of the field inside the private block, so the display follows
  // scrolling without a copy. The part made with a final 1 gets topRow instead.
  EXPECT_EQ(ObjSendGetDataPtr(p.heap, t, cols, 0, nullptr), int32(reinterpret_cast<intptr_t>(&Priv()->leftCol)));
  EXPECT_EQ(ObjSendGetDataPtr(p.heap, t, rows, 0, nullptr), int32(reinterpret_cast<intptr_t>(&Priv()->topRow)));
  // The table itself without a value from its owner: none, nothing grows.
  TableRecOf(p.heap, t)->curRow = 40000;
  TableRecOf(p.heap, t)->curCol = 40000;
  EXPECT_EQ(ObjSendGetDataPtr(p.heap, t, 0, 0, nullptr), 0);
}

// Sizes in a damaged attribute list are brought into the attribute's
// range before the grid is laid out (a zero height would never end it).
TEST_F(Table, DamagedSizesAreLaidOutWithinTheirRange) {
  // Built by hand as a count and one 40-byte entry, because setting sizes through the attributes
  // would clamp them before they reached the list.
  Priv()->attrList = DSNewHClr(4 + 40);
  *reinterpret_cast<int32 *>(*Priv()->attrList) = 1;
  TableCellAttr &e = reinterpret_cast<TableCellAttr *>(*Priv()->attrList + 4)[0];
  e.row = -2, e.col = -2, e.width = -5, e.height = 0, e.mask = kCellWidth | kCellHeight;
  EXPECT_EQ(TableColWidth(p.heap, t, 3), 2);
  EXPECT_EQ(TableRowHeight(p.heap, t, 3), 2);
  // Changed in place through the reference, which holds as long as the list is not resized.
  e.width = 99999;
  EXPECT_EQ(TableColWidth(p.heap, t, 3), 16000);
  Rect r{};
  EXPECT_EQ(TableGetCellRect(p.heap, t, 1, 0, &r) & 1, 0);
}

// Zone 0 is a cell, 1 the line right of a column, 2 the line under a row, and 3 and 4 the double
// lines after the row and column headers. Mode 1 drops zone 3 as well unless the selection is
// shown. A hit on a line still names the cell before it.
TEST_F(Table, HitZonesOfCellsAndLines) {
  // Columns start at 11, 42, 73 (30 wide, lines at 40, 71); with row
  // headers the header column spans 11..39, its double line 40..42 and
  // column 0 starts at 44.
  struct Row {
    int32 flags, mode;
    Point pt;
    int32 zone, row, col;
  } rows[] = {
      {0, 0, {15, 20}, 0, 0, 0},
      {0, 0, {15, 40}, 1, 0, 0},
      {0, 1, {15, 40}, 0, 0, 0},   // mode 1: data lines are no zones
      {0, 0, {26, 20}, 2, 0, 0},   // the line under row 0
      {0, 0, {30, 50}, 0, 1, 1},
      {kTableRowHeaders, 0, {15, 41}, 3, 0, -1},
      {kTableRowHeaders, 1, {15, 41}, 0, 0, -1},
      {kTableRowHeaders | kTableSelShown, 1, {15, 41}, 3, 0, -1},
      {kTableRowHeaders, 2, {15, 41}, 0, 0, -1},
      {kTableColHeaders, 0, {27, 20}, 4, -1, 0},
      {kTableColHeaders, 0, {31, 20}, 0, 0, 0},
  };
  for (const Row &r : rows) {
    kx::PartHdr(p.heap, t)->flags = r.flags;
    Rect out{};
    // 9 is no expected answer, so an output that was not written shows up.
    int32 row = 9, col = 9;
    EXPECT_EQ(TableHitCell(p.heap, t, r.pt, &out, &row, &col, r.mode), r.zone) << r.pt.v << "," << r.pt.h;
    EXPECT_EQ(row, r.row) << r.pt.v << "," << r.pt.h;
    EXPECT_EQ(col, r.col) << r.pt.v << "," << r.pt.h;
  }
}

TEST_F(Table, TheEditCellScrollsIntoView) {
  // The area is 100 x 180: rows of 17 and columns of 31 pixels; row 5 is
  // whole (96..110), column 5 is cut (166..190).
  int32 lastRow = 0, lastCol = 0;
  TableLastVisible(p.heap, t, &lastRow, &lastCol);
  EXPECT_EQ(lastRow, 5);
  // Only whole cells count, so the cut column 5 is left out.
  EXPECT_EQ(lastCol, 4);
  struct Row {
    int32 top, left, editRow, editCol;
    bool toTopLeft;
    int32 result, newTop, newLeft;
  } rows[] = {
      {0, 0, 2, 2, false, 0, 0, 0},     // whole already
      {0, 0, 0, 0, false, 0, 0, 0},     // the first cell
      {0, 0, 9, 1, false, 1, 4, 0},     // below: rows 4..9 fit the 100 pixels
      {10, 0, 3, 1, false, 1, 3, 0},    // above: becomes the top row
      {0, 0, 1, 5, false, 1, 0, 1},     // cut at the right: columns 1..5 fit 180
      {0, 0, 7, 8, true, 1, 7, 8},
  };
  for (const Row &r : rows) {
    // Both scroll positions are set for each row, so no case depends on where the one before it
    // ended.
    Priv()->topRow = r.top;
    Priv()->leftCol = r.left;
    TableRecOf(p.heap, t)->editRow = r.editRow;
    TableRecOf(p.heap, t)->editCol = r.editCol;
    // Scrolling moves no further than needed unless toTopLeft is set. For row 9 the top becomes 4,
    // as six rows fit. For column 5 the left becomes 1, where it ends at 11 + 4 x 31 + 28 = 163.
    EXPECT_EQ(TableScrollToEditCell(p.heap, t, r.toTopLeft), r.result) << r.editRow << "," << r.editCol;
    EXPECT_EQ(Priv()->topRow, r.newTop) << r.editRow << "," << r.editCol;
    EXPECT_EQ(Priv()->leftCol, r.newLeft) << r.editRow << "," << r.editCol;
  }
}

}  // namespace
