// An intensity graph painted into a shown window: the image of a 3 x 3
// array lands at its rectangle in the colours of its cells' indices, the
// rest of the plot area is erased in plot area 0's colour, the window's
// picture is saved as a PNG, and the bitmap's pixels are freed after the
// paint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "draw/drawfixture.h"
#include "kxintensity.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "kxobjparts.h"
#include "kxplotdata.h"
#include "kxtypemgr.h"
#include "mgnumbers.h"
#include "mgoccur.h"
#include "plotfixture.h"
#include "png.h"
#include "testenv.h"

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(TMInit(), 0);
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

using plottest::Graph;

// A shown white window and the image manager started.
class IntensityPainting : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    IInitImageMgr(350);
  }
  void TearDown() override {
    ICloseImageMgr();
    DrawTest::TearDown();
  }
};

TEST_F(IntensityPainting, TheImageAtItsRectangleAndThePlotAreaAroundIt) {
  Graph g(kGraphIntensity);
  g.AddScale(18, Graph::kX);
  g.AddScale(19, Graph::kY);
  const int32 zs = g.AddScale(kPartZScaleOfGraph, Graph::kZ);
  (void)zs;
  // Plot area 0 at (20, 30)-(80, 150), yellow; the cells fill its left half.
  const int32 area = NewOHeapObj(g.fp, kCosmBgColor + 4, kClassCosmetic);
  kx::PartHdr(g.fp, area)->bounds = Rect{20, 30, 80, 150};
  kx::OHeapWord(g.fp, area + kCosmFgColor) = 0xFFFF00;
  g.AddPart(area, 28);
  g.SetX(0, 6, 31, 149);
  g.SetY(0, 3, 79, 21);
  ScaleData &z = g.Map(Graph::kZ);
  z = ScaleData{};
  z.dMin = 0, z.dMax = 8, z.dMultiplier = 1, z.loColor = 0x000000, z.hiColor = 0xFFFFFF;
  const int32 n = 2;
  z.List = AZNewHClr(4 + 24);
  std::memcpy(*z.List, &n, 4);
  const double v0 = 0, v1 = 8;
  const uInt32 c0 = 0x0000FF, c1 = 0xFF0000;
  std::memcpy(*z.List + 4, &v0, 8), std::memcpy(*z.List + 12, &c0, 4);
  std::memcpy(*z.List + 16, &v1, 8), std::memcpy(*z.List + 24, &c1, 4);
  g.Rec().colorDSO = Graph::kColor;
  ASSERT_EQ(IntensityBuildColorTable(g.fp, g.graph), 0);
  auto &rec = *reinterpret_cast<IntensityRec *>(g.block.data() + Graph::kColor);
  rec.bitmap = DSNewHandle(8);
  UHandle array = DSNewHandle(8 + 72);
  const int32 three = 3;
  std::memcpy(*array, &three, 4), std::memcpy(*array + 4, &three, 4);
  for (int32 i = 0; i < 9; ++i) reinterpret_cast<double *>(*array + 8)[i] = i;
  const Rect plots{20, 30, 80, 150};
  ASSERT_EQ(IntensityGraphImage(g.fp, g.graph, array, kNumF64, plots), kIntensityDrawn);
  const Rect im = rec.image;
  ASSERT_GT(im.right, im.left);
  ASSERT_EQ(IntensityPaint(g.fp, g.graph, nullptr, 1), 0);

  const kxplat::Image img = Pixels();
  const DColor *table = reinterpret_cast<const DColor *>(*rec.colorTable + 4);
  auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  // The centre of each cell's block: cell (i, j) of X and Y shows value
  // 3i + j; the top row is the highest Y cell.
  const int32 cw = (im.right - im.left) / 3, ch = (im.bottom - im.top) / 3;
  for (int32 i = 0; i < 3; ++i)
    for (int32 j = 0; j < 3; ++j) {
      const int x = im.left + cw * i + cw / 2, y = im.top + ch * (2 - j) + ch / 2;
      EXPECT_EQ(at(x, y), table[IntensityIndex(3 * i + j, 0, 8)] & 0xFFFFFF) << i << "," << j;
    }
  // Right of the image inside the plot area: erased in the area's colour;
  // outside the plot area: untouched.
  EXPECT_EQ(at(im.right + 5, 50), 0xFFFF00u);
  EXPECT_EQ(at(10, 10), 0xFFFFFFu);
  EXPECT_EQ(at(149, 50), 0xFFFFFFu);  // the plot area's own edge is not painted
  // The window's picture as a PNG, in the test's own folder.
  const std::string png = kxtest::TempRoot() + "/intensity.png";
  ASSERT_TRUE(kxplat::WritePngFile(img, png));
  kxplat::Image back;
  FILE *f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  std::remove(png.c_str());
  ASSERT_TRUE(kxplat::DecodeStoredPng(bytes, &back));
  EXPECT_EQ(back.At(im.left + 1, im.top + 1) & 0xFFFFFF, at(im.left + 1, im.top + 1));
  // The pixels are given back after painting.
  EXPECT_EQ(DSGetHandleSize(rec.bitmap), 8);
  // Drawn as the graph draws its plots: the same image again; with no
  // cells only the plot area is erased.
  const Rect white{0, 0, 150, 200};
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&white);
  ASSERT_EQ(IntensityDrawGraph(g.fp, g.graph, array, kNumF64), 0);
  EXPECT_EQ(Pixels().At(im.left + 1, im.top + 1) & 0xFFFFFF, at(im.left + 1, im.top + 1));
  std::memset(*array, 0, 8);
  ASSERT_EQ(IntensityDrawGraph(g.fp, g.graph, array, kNumF64), 0);
  EXPECT_EQ(Pixels().At(im.left + 1, im.top + 1) & 0xFFFFFF, 0xFFFF00u);
  EXPECT_EQ(Pixels().At(10, 10) & 0xFFFFFF, 0xFFFFFFu);
  DSDisposeHandle(array);
  DSDisposeHandle(rec.bitmap);
  DSDisposeHandle(rec.colorTable);
  AZDisposeHandle(z.List);
}

}  // namespace
