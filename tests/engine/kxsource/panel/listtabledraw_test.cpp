// A listbox with symbols, indents, a separator, a disabled and a selected
// item, and a table with headers, colours and a selection, drawn into a
// shown window with the fake font and kept as PNGs; new data redraws only
// the table's cells that changed.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxctrlneighbours.h"
#include "kxdataspace.h"
#include "kxlistbox.h"
#include "kxrunctl.h"
#include "kxtable.h"
#include "mgmemory.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "png.h"
#include "testenv.h"

namespace {

// Initialising these constants registers the environments before RUN_ALL_TESTS runs, as googletest
// requires; googletest then owns both objects and deletes them.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

using panelheap::Panel;

// The layout is an int32 length and then the bytes, with no terminator: "Folder" gives a 10-byte
// handle, and an empty string a 4-byte one holding 0.
UHandle Str(const std::string &s) {
  UHandle h = DSNewHandle(4 + int32(s.size()));
  *reinterpret_cast<int32 *>(*h) = int32(s.size());
  std::memcpy(*h + 4, s.data(), s.size());
  return h;
}

// A 2-D value of strings.
UHandle Value(int32 rows, int32 cols, const std::vector<std::string> &cells) {
  // Two int32 dimensions come first, then one 4-byte handle per cell, row by row, so 6 by 5 takes
  // 8 + 4 * 30 = 128 bytes. Cells past the end of the list stay null, which FreeValue allows for.
  UHandle h = DSNewHClr(8 + 4 * rows * cols);
  reinterpret_cast<int32 *>(*h)[0] = rows;
  reinterpret_cast<int32 *>(*h)[1] = cols;
  for (size_t i = 0; i < cells.size() && int32(i) < rows * cols; ++i)
    reinterpret_cast<UHandle *>(*h + 8)[i] = Str(cells[i]);
  return h;
}
void FreeValue(UHandle h) {
  // The count is read while the outer block still exists, and the strings go first because their
  // handles are stored inside it.
  const int32 n = reinterpret_cast<int32 *>(*h)[0] * reinterpret_cast<int32 *>(*h)[1];
  for (int32 i = 0; i < n; ++i)
    if (UHandle s = reinterpret_cast<UHandle *>(*h + 8)[i]) DSDisposeHandle(s);
  DSDisposeHandle(h);
}

class ListTableDraw : public panelfix::PanelFixture {
 protected:
  static constexpr int32 kAt = 1024;
  void SetUp() override {
    PanelFixture::SetUp();
    RegisterListboxMethods();
    RegisterTableMethods();
    p = std::make_unique<Panel>(Rect{0, 0, 150, 200}, 0xFFFFFF);
    p->SetWindow(window);
    block.assign(4096, 0);
    // The data space sits at the start of the block and the tests set their record offsets to kAt,
    // so At() and the drawing code reach the same bytes.
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p->heap, 0);
  }
  void TearDown() override {
    // The heap is detached before p is destroyed, so the data space is not left attached to a heap
    // that has gone.
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    p->SetWindow(nullptr);
    p.reset();
    PanelFixture::TearDown();
  }
  UPtr At() { return reinterpret_cast<UPtr>(block.data()) + kAt; }
  void Save(const std::string &name) {
    // The folder object lives until the write is over. KX_KEEP_IMAGES, when set and not empty,
    // sends the file to that folder instead.
    kxtest::TempFolder folder("listtablepng");
    const char *keep = std::getenv("KX_KEEP_IMAGES");
    const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/" + name;
    EXPECT_TRUE(kxplat::WritePngFile(Pixels(), file)) << file;
  }
  std::unique_ptr<Panel> p;
  std::vector<uInt8> block;
};

TEST_F(ListTableDraw, AListboxWithSymbolsAndIndents) {
  const Rect content{10, 10, 130, 190};
  const int32 lb = p->Control(kClassListbox, content);
  p->RectPart(lb, kListboxContentID, content, 0xFFFFFF);
  ListboxObjRec *r = ListboxRecOf(p->heap, lb);
  r->dsOffset = kAt;
  r->tdOffset = 1;
  r->rowHeight = 16;
  r->numRows = 7;
  r->listFlags = kListSymbols;
  auto *d = reinterpret_cast<LBD *>(At());
  d->doubleClick = -1;
  ASSERT_EQ(ListboxResizeItems(p->heap, lb, 7), 0);
  struct Item {
    const char *name;
    uInt32 flags;
    int32 glyph;
  } items[] = {{"Folder", 0, 3}, {"Report", 0x01000000, 7}, {"Notes", 0x02000000, 7}, {"", 0, -1},
               {"Archive", kItemDisabled, 5}, {"Inbox", 0, 1}, {"Drafts", 0x01000000, 2}};
  for (int32 i = 0; i < 7; ++i) {
    LBDItem *it = ListboxItemAt(d, i);
    it->name = Str(items[i].name);
    it->flags = items[i].flags;
    it->glyph = items[i].glyph;
    ListboxFixItemFlags(it);
  }
  const int32 value = 5;
  EXPECT_EQ(ListboxSetSelection(p->heap, lb, &value, 0), 1);
  ListboxDrawContents(p->heap, lb, d, 0, 6, 4);
  const kxplat::Image img = Pixels();
  // The selected row is inverted: black behind its text.
  const int32 selTop = content.top + 16 * 5;
  // The row starts at 10 + 16 * 5 = 90 and is sampled at y = 91. Of the 164 columns from 10 to 173
  // more than 100 must be black, which leaves room for the symbol and the text.
  int dark = 0;
  for (int32 x = content.left; x < content.right - 16; ++x) dark += (img.At(x, selTop + 1) & 0xFFFFFF) == 0;
  EXPECT_GT(dark, 100);
  // The separator is a line across the middle of its row.
  EXPECT_NE(img.At(100, content.top + 16 * 3 + 8) & 0xFFFFFF, 0xFFFFFFu);
  Save("listbox_symbols_indents.png");
  // The name handles are held inside the items block, so they are freed before it. The LBD itself
  // lies in the fixture's block and needs no freeing.
  for (int32 i = 0; i < 7; ++i) DSDisposeHandle(ListboxItemAt(d, i)->name);
  DSDisposeHandle(d->items);
  // Without an LBD nothing is drawn.
  ListboxDrawContents(p->heap, lb, nullptr, 0, 6, 4);
}

TEST_F(ListTableDraw, ATableWithHeadersColoursAndASelection) {
  const Rect area{5, 5, 145, 195};
  const int32 t = p->Control(kClassTable, area, nullptr, kTableColHeaders | kTableRowHeaders | kTableSelShown);
  const int32 cells = p->RectPart(t, kTableCellArea, area, 0xB3B3B3);
  kx::OHeapWord(p->heap, cells + kCosmFgColor) = 0x000000;
  TableRec *r = TableRecOf(p->heap, t);
  r->privOffset = kAt;
  r->privTDOffset = 1;
  auto *priv = reinterpret_cast<TablePrivData *>(At());
  priv->selColor = 0x0000FF;
  priv->selRow0 = 1, priv->selCol0 = 1, priv->selRow1 = 3, priv->selCol1 = 3;
  TableCellAttr a{};
  // An index of -2 stands for the whole row or column: first all of row 0 is coloured, then all of
  // column 2. Cell (0, 2) lies in both and shows which setting wins.
  a.row = 0, a.col = -2, a.bgColor = 0xFFFF80;
  TableSetCellAttrs(p->heap, t, &a, kCellBack, 0);
  a.row = -2, a.col = 2, a.bgColor = 0x80FF80;
  TableSetCellAttrs(p->heap, t, &a, kCellBack, 0);
  a.row = 2, a.col = 0, a.textColor = 0xFF0000;
  TableSetCellAttrs(p->heap, t, &a, kCellText, 0);
  UHandle v = Value(6, 5, {"a1", "b1", "c1", "d1", "e1", "a2", "b2", "c2", "d2", "e2", "a3", "b3", "c3", "d3", "e3"});
  r = TableRecOf(p->heap, t);
  // Row -1 addresses the column headers, so each TableCellPtr call gives the slot of header c. The
  // strings stored there are reached again through priv->colHeaders at the end, where they are
  // freed.
  r->curRow = -1;
  for (int32 c = 0; c < 4; ++c) {
    r->curCol = c;
    UHandle *h = TableCellPtr(p->heap, t, &v, 1);
    ASSERT_NE(h, nullptr);
    *h = Str(std::string("C") + char('0' + c));
  }
  const int32 drawn = TableDrawCells(p->heap, t, nullptr, v, 1);
  EXPECT_GT(drawn, 15);
  EXPECT_GT(priv->visRows, 3);
  EXPECT_GT(priv->visCols, 3);
  const kxplat::Image img = Pixels();
  Rect c{};
  ASSERT_EQ(TableGetCellRect(p->heap, t, 0, 1, &c) & 1, 0);
  EXPECT_EQ(img.At(c.right - 2, c.bottom - 2) & 0xFFFFFF, 0xFFFF80u) << "row 0's colour";
  ASSERT_EQ(TableGetCellRect(p->heap, t, 0, 2, &c) & 1, 0);
  EXPECT_EQ(img.At(c.right - 2, c.bottom - 2) & 0xFFFFFF, 0x80FF80u) << "the column set later wins";
  Save("table_headers_colours_selection.png");
  // New data with one changed cell redraws that cell alone.
  UHandle w = Value(6, 5, {"a1", "b1", "c1", "d1", "e1", "a2", "XX", "c2", "d2", "e2", "a3", "b3", "c3", "d3", "e3"});
  // The two values differ at index 6, which is row 1, column 1: "b2" against "XX". Each string has
  // its own handle in both, so an answer of 1 shows that contents are compared and not handles.
  EXPECT_EQ(TableDrawCells(p->heap, t, v, w, 2), 1);
  EXPECT_EQ(TableDrawCells(p->heap, t, w, w, 2), 0);
  FreeValue(v);
  FreeValue(w);
  for (UHandle h : {priv->colHeaders}) {
    for (int32 i = 0; i < *reinterpret_cast<int32 *>(*h); ++i) DSDisposeHandle(reinterpret_cast<UHandle *>(*h + 4)[i]);
    DSDisposeHandle(h);
  }
  DSDisposeHandle(priv->attrList);
}

}  // namespace
