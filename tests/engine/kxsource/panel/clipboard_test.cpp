// The engine's clipboard: the paste points as scripts (cascade, a paste
// after a click), what may be pasted where, the content it keeps, and the
// data blocks of Cut Data, Copy Data and Paste Data as tables, with the
// round trip of a copied block pasted back.
#include <cstring>
#include <vector>

#include "kxclipboard.h"
#include "kxselect.h"
#include "panelfixture.h"
#include "panelheap.h"

namespace {

using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class Clipboard : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    ClipEmpty();
    ClipForgetPoints();
  }
  void TearDown() override {
    ClipEmpty();
    ClipForgetPoints();
    PanelFixture::TearDown();
  }
};

bool Eq(Point a, Point b) { return a.v == b.v && a.h == b.h; }

TEST_F(Clipboard, PastesCascadeAndFollowAClick) {
  panelheap::Panel a, b;
  const Rect visible{0, 0, 200, 300};
  // Three pastes without a click: from the centre, 8 pixels apart.
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{100, 150}));
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{108, 158}));
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{116, 166}));
  // Another heap starts at its own centre; back in the first, the cascade
  // starts again.
  EXPECT_TRUE(Eq(ClipNextPastePoint(b.heap, Rect{0, 0, 100, 100}), Point{50, 50}));
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{100, 150}));
  // A paste right after a click lands at the click point, then cascades.
  ClipNoteClick(a.heap, Point{30, 40});
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{30, 40}));
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{38, 48}));
  // A click outside the visible area does not count.
  ClipNoteClick(a.heap, Point{250, 40});
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{108, 158}));
  // Nor a click in another heap.
  ClipNoteClick(b.heap, Point{10, 10});
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, visible), Point{116, 166}));
  // A cascade that leaves the visible area starts again from the centre.
  const Rect small{0, 0, 20, 20};
  ClipForgetPoints();
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, small), Point{10, 10}));
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, small), Point{18, 18}));
  EXPECT_TRUE(Eq(ClipNextPastePoint(a.heap, small), Point{10, 10}));
}

TEST_F(Clipboard, WhatMayBePasted) {
  panelheap::Panel p;
  const struct {
    int32 kind;
    bool edit, textEdited, allowed;
  } rows[] = {
      {kClipNothing, true, false, false},     {kClipPanelObjs, true, false, true},
      {kClipDiagramObjs, true, false, true},  {kClipText, true, false, true},
      {kClipDecorations, true, false, true},  {kClipPanelData, true, false, true},
      {kClipDiagramData, true, false, true},  {3, true, false, false},
      {kClipPanelObjs, false, false, false},  {kClipText, false, false, false},
      {kClipText, false, true, true},         {kClipPanelData, false, true, false},
  };
  for (const auto &row : rows) {
    p.SetEditMode(row.edit);
    W(p.heap, OHeapRoot(p.heap), 4 * kRootTextObjWord) = row.textEdited ? p.fp : 0;
    ClipSetKind(row.kind);
    EXPECT_EQ(ClipCanPaste(p.heap) != 0, row.allowed) << row.kind << " " << row.edit << " " << row.textEdited;
  }
  W(p.heap, OHeapRoot(p.heap), 4 * kRootTextObjWord) = 0;
}

TEST_F(Clipboard, ImportFromAnEmptySystemClipboardChangesNothing) {
  ClipSetKind(kClipPanelObjs);
  EXPECT_EQ(ImportClipImage(1), -2);
  EXPECT_EQ(ClipKind(), kClipPanelObjs);
  // Other choices come back as they are; a file without a dialog is none.
  EXPECT_EQ(ImportClipImage(7), 7);
  EXPECT_EQ(ImportClipImage(0), 1);
  EXPECT_EQ(ClipKind(), kClipPanelObjs);
}

TEST_F(Clipboard, APictureIsKeptWithItsBounds) {
  EXPECT_EQ(SetClipImage(0, nullptr), nullptr);  // no clipboard VI in this suite
  ImageID image = 0;
  ASSERT_EQ(INewProcImage(FPImageTable()[0].proc, FPImageTable()[0].param, &image), 0);
  const Rect r{0, 0, 12, 34};
  EXPECT_EQ(SetClipImage(image, &r), nullptr);
  Rect back{};
  EXPECT_EQ(ClipImage(&back), image);
  EXPECT_TRUE(panelfix::Same(back, r));
  EXPECT_EQ(ClipKind(), kClipDecorations);
  ClipEmpty();
  EXPECT_EQ(ClipImage(nullptr), 0);
  EXPECT_EQ(ClipKind(), kClipNothing);
}

TEST_F(Clipboard, TextWithoutAClipboardVIIsDisposed) {
  ClipSetKind(kClipPanelObjs);
  auto text = reinterpret_cast<LStrHandle>(DSNewHandle(7));
  (*text)->cnt = 3;
  std::memcpy((*text)->str, "abc", 3);
  ClipSetText(text);
  EXPECT_EQ(ClipText(), nullptr);
  EXPECT_EQ(ClipKind(), kClipPanelObjs);
}

// ---- Data blocks ----

// A rows x columns block of int32 whose element (r, c) is 100 r + c.
DataBlock Grid(int32 rows, int32 cols, int32 base = 0) {
  DataBlock b{{rows, cols}, 4, {}};
  for (int32 r = 0; r < rows; ++r)
    for (int32 c = 0; c < cols; ++c) {
      const int32 v = base + 100 * r + c;
      const auto *p = reinterpret_cast<const uInt8 *>(&v);
      b.bytes.insert(b.bytes.end(), p, p + 4);
    }
  return b;
}
std::vector<int32> Values(const DataBlock &b) {
  std::vector<int32> v(b.bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), b.bytes.data(), b.bytes.size());
  return v;
}

TEST_F(Clipboard, CutDataOfBlocks) {
  const struct {
    const char *what;
    BlockSel sel;
    std::vector<int32> dims;
    std::vector<int32> values;
    std::vector<int32> end;  // a dimension left alone keeps its end
  } rows[] = {
      {"whole rows", {{1, 0}, {2, 3}}, {2, 3}, {0, 1, 2, 200, 201, 202}, {1, 3}},
      {"whole columns", {{0, 1}, {3, 3}}, {3, 1}, {0, 100, 200}, {3, 1}},
      {"neither", {{1, 1}, {2, 2}}, {2, 2}, {0, 2, 200, 202}, {1, 1}},
      {"both", {{0, 0}, {3, 3}}, {0, 0}, {}, {0, 0}},
      {"empty", {{1, 1}, {1, 1}}, {3, 3}, {0, 1, 2, 100, 101, 102, 200, 201, 202}, {1, 1}},
      {"pinned", {{2, -4}, {9, 9}}, {2, 3}, {0, 1, 2, 100, 101, 102}, {2, 3}},
  };
  for (const auto &row : rows) {
    DataBlock b = Grid(3, 3);
    BlockSel sel = row.sel;
    ASSERT_TRUE(BlockDelete(&b, &sel)) << row.what;
    EXPECT_EQ(b.dims, row.dims) << row.what;
    EXPECT_EQ(Values(b), row.values) << row.what;
    EXPECT_TRUE(BlockValid(b));
    EXPECT_EQ(sel.end, row.end) << row.what;
  }
}

TEST_F(Clipboard, PasteDataGrowsAndShrinks) {
  // A 2 x 3 block into a 1 x 1 selection grows by one row and two columns.
  DataBlock b = Grid(3, 3);
  BlockSel sel{{1, 1}, {2, 2}};
  ASSERT_TRUE(BlockPaste(&b, &sel, Grid(2, 3, 5000)));
  EXPECT_EQ(b.dims, (std::vector<int32>{4, 5}));
  EXPECT_EQ(sel.end, (std::vector<int32>{3, 4}));
  // The new row and columns open at the selection's start, across the
  // whole data; the block then covers them and the selected element.
  EXPECT_EQ(Values(b), (std::vector<int32>{0, 0, 0, 1, 2,  //
                                           0, 5000, 5001, 5002, 0,  //
                                           100, 5100, 5101, 5102, 102,  //
                                           200, 0, 0, 201, 202}));
  // Pasted into a larger selection it shrinks.
  DataBlock c = Grid(3, 3);
  BlockSel all{{0, 0}, {3, 3}};
  ASSERT_TRUE(BlockPaste(&c, &all, Grid(1, 2, 7000)));
  EXPECT_EQ(c.dims, (std::vector<int32>{1, 2}));
  EXPECT_EQ(Values(c), (std::vector<int32>{7000, 7001}));
  // Blocks of another element size or dimension count are refused.
  DataBlock d = Grid(2, 2);
  BlockSel s{{0, 0}, {1, 1}};
  DataBlock bytes{{2, 2}, 1, std::vector<uInt8>(4, 9)};
  EXPECT_FALSE(BlockPaste(&d, &s, bytes));
  EXPECT_FALSE(BlockPaste(&d, &s, DataBlock{{4}, 4, std::vector<uInt8>(16, 0)}));
  EXPECT_EQ(Values(d), Values(Grid(2, 2)));
}

TEST_F(Clipboard, ACopiedBlockPastesBackUnchanged) {
  const BlockSel sels[] = {{{0, 0}, {4, 5}}, {{1, 2}, {3, 4}}, {{0, 4}, {4, 5}}, {{3, 0}, {4, 5}}, {{2, 2}, {3, 3}}};
  for (const BlockSel &s : sels) {
    const DataBlock original = Grid(4, 5);
    DataBlock copy = original;
    BlockSel cropSel = s;
    ASSERT_TRUE(BlockCrop(&copy, &cropSel));
    EXPECT_EQ(copy.dims, (std::vector<int32>{s.end[0] - s.start[0], s.end[1] - s.start[1]}));
    EXPECT_EQ(cropSel.end, copy.dims);
    DataBlock target = original;
    BlockSel pasteSel = s;
    ASSERT_TRUE(BlockPaste(&target, &pasteSel, copy));
    EXPECT_EQ(target.dims, original.dims);
    EXPECT_EQ(target.bytes, original.bytes);
    EXPECT_EQ(pasteSel.end, s.end);
  }
  // An empty block crops nothing.
  DataBlock b = Grid(2, 2);
  BlockSel none{{1, 1}, {1, 2}};
  ASSERT_TRUE(BlockCrop(&b, &none));
  EXPECT_EQ(b.dims, (std::vector<int32>{2, 2}));
}

TEST_F(Clipboard, BadBlocksAreRefused) {
  const DataBlock bad[] = {
      {{}, 4, {}},                                   // no dimension
      {{2, 2}, 4, std::vector<uInt8>(15, 0)},        // short bytes
      {{-1, 2}, 4, {}},                              // negative size
      {{2, 2}, 0, {}},                               // no element size
      {{0x10000, 0x10000}, 4, {}},                   // beyond the limit
  };
  for (const DataBlock &b : bad) {
    DataBlock copy = b;
    BlockSel sel{std::vector<int32>(b.dims.size(), 0), std::vector<int32>(b.dims.size(), 1)};
    EXPECT_FALSE(BlockValid(b));
    EXPECT_FALSE(BlockDelete(&copy, &sel));
    EXPECT_FALSE(BlockCrop(&copy, &sel));
    EXPECT_FALSE(BlockPaste(&copy, &sel, Grid(1, 1)));
  }
  DataBlock g = Grid(2, 2);
  BlockSel wrong{{0}, {1}};
  EXPECT_FALSE(BlockDelete(&g, &wrong));
}

}  // namespace
