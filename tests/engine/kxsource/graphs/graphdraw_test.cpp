// A waveform graph drawn into a shown window: its plot area erased in its
// colour, its plots painted last to first (plot 0 on top) within the plot
// area, the window saved as a PNG; a hidden graph paints nothing, a
// transparent plot area is invalidated on a data update, data the graph
// does not take paints no plots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "databuild.h"
#include "draw/drawfixture.h"
#include "kxctrlneighbours.h"
#include "kxgraphdraw.h"
#include "kxneighbours.h"
#include "mgerrors.h"
#include "kxscale.h"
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

using datatest::Arr;
using datatest::Num;

class GraphDrawing : public drawfix::DrawTest {};

// A waveform graph: plot area (20, 30)-(120, 180) in black, X 0..99 over
// pixels 31..130, Y 0..10 over 119..21.
struct Waveform : plottest::Graph {
  int32 area;
  Waveform() : Graph(kGraphWaveform) {
    AddScale(kPartXScale, kX);
    AddScale(kPartYScale, kY);
    area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
    kx::PartHdr(fp, area)->bounds = Rect{20, 30, 120, 180};
    kx::OHeapWord(fp, area + kCosmFgColor) = 0x000000;
    AddPart(area, 28);
    SetX(0, 99, 31, 130);
    SetY(0, 10, 119, 21);
  }
};

UHandle Matrix(int32 rows, int32 cols, double v) {
  UHandle h = DSNewHandle(8 + 8 * rows * cols);
  std::memcpy(*h, &rows, 4);
  std::memcpy(*h + 4, &cols, 4);
  for (int32 i = 0; i < rows * cols; ++i) reinterpret_cast<double *>(*h + 8)[i] = v;
  return h;
}

TEST_F(GraphDrawing, PlotsOverTheirPlotAreaLastToFirst) {
  Waveform g;
  g.Plot(1).color = 0x00FF00;
  g.Plot(0).color = 0xFF0000;
  UHandle m = Matrix(2, 100, 5);
  const auto td = Arr({-1, -1}, Num(kTDF64));
  ASSERT_EQ(DrawGraphPlots(g.fp, g.graph, td.data(), &m, 1), 0);
  const kxplat::Image img = Pixels();
  auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  EXPECT_EQ(at(81, 70), 0xFF0000u);   // both plots lie here: plot 0 on top
  EXPECT_EQ(at(81, 40), 0x000000u);   // the plot area, erased
  EXPECT_EQ(at(150, 70), 0x000000u);  // right of the data, inside the area
  EXPECT_EQ(at(10, 10), 0xFFFFFFu);   // outside the graph
  // The window as a PNG, read back.
  const std::string png = kxtest::TempRoot() + "/waveform.png";
  ASSERT_TRUE(kxplat::WritePngFile(img, png));
  std::vector<std::uint8_t> bytes;
  FILE *f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  std::remove(png.c_str());
  kxplat::Image back;
  ASSERT_TRUE(kxplat::DecodeStoredPng(bytes, &back));
  EXPECT_EQ(back.At(81, 70) & 0xFFFFFF, 0xFF0000u);
  DSDisposeHandle(m);
}

TEST_F(GraphDrawing, HiddenTransparentAndUnacceptedData) {
  Waveform g;
  UHandle m = Matrix(1, 100, 5);
  const auto td = Arr({-1, -1}, Num(kTDF64));
  const Rect white{0, 0, 150, 200};
  // Hidden: nothing.
  g.Flags() |= kObjFlagHidden;
  EXPECT_EQ(DrawGraphPlots(g.fp, g.graph, td.data(), &m, 1), 0);
  EXPECT_EQ(Pixels().At(81, 40) & 0xFFFFFF, 0xFFFFFFu);
  g.Flags() &= ~kObjFlagHidden;
  // A transparent plot area on a data update: invalidated, not painted.
  kx::OHeapWord(g.fp, g.area + kCosmFgColor) = static_cast<int32>(kDColorTransparent);
  EXPECT_EQ(DrawGraphPlots(g.fp, g.graph, td.data(), &m, 0), kGraphDrawUpdate);
  EXPECT_TRUE(g.Flags() & kGraphFlagInvalidated);
  EXPECT_EQ(Pixels().At(81, 70) & 0xFFFFFF, 0xFFFFFFu);
  // Data a waveform graph does not take: the area erased, no plots.
  kx::OHeapWord(g.fp, g.area + kCosmFgColor) = 0x0000FF;
  const auto bools = Arr({-1}, Num(kTDBool));
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&white);
  EXPECT_EQ(DrawGraphPlots(g.fp, g.graph, bools.data(), &m, 1), 0);
  EXPECT_EQ(Pixels().At(81, 70) & 0xFFFFFF, 0x0000FFu);
  // A chart's datum is its history record, whose first word counts points:
  // it is never read as a plot list.
  UHandle list = g.List();
  g.List() = reinterpret_cast<UHandle>(static_cast<intptr_t>(12345));
  g.Rec().graphType = kChartStrip;
  EXPECT_EQ(DrawGraphPlots(g.fp, g.graph, td.data(), &m, 1), 0);
  g.List() = list;
  g.Rec().graphType = kGraphWaveform;
  DSDisposeHandle(m);
}

TEST_F(GraphDrawing, GridsAtTheInteriorTicksOfEachScale) {
  Waveform g;
  g.Rec().xGridColor = 0x808080;
  g.Rec().yGridColor = 0x00FFFF;
  // X ticks every 25 (pixels 56, 81, 106), Y every 5 (pixel 70).
  g.Map(plottest::Graph::kX).dStart = 0, g.Map(plottest::Graph::kX).dIncr = 25;
  g.Map(plottest::Graph::kY).dStart = 0, g.Map(plottest::Graph::kY).dIncr = 5;
  kx::PartHdr(g.fp, ObjFindPart(g.fp, g.graph, kPartXScale, 0))->flags |= kScaleFlagHorizontal;
  UHandle m = Matrix(1, 100, 2);
  const auto td = Arr({-1, -1}, Num(kTDF64));
  ASSERT_EQ(DrawGraphPlots(g.fp, g.graph, td.data(), &m, 1), 0);
  const kxplat::Image img = Pixels();
  auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  EXPECT_EQ(at(56, 30), 0x808080u);
  EXPECT_EQ(at(106, 100), 0x808080u);
  EXPECT_EQ(at(40, 70), 0x00FFFFu);
  EXPECT_EQ(at(57, 30), 0x000000u);  // between the lines
  EXPECT_EQ(at(40, 50), 0x000000u);
  // A grid of the plot area's own colour, or none, draws nothing.
  g.Rec().xGridColor = kDColorTransparent;
  g.Rec().yGridColor = 0x000000;
  ASSERT_EQ(DrawGraphPlots(g.fp, g.graph, td.data(), &m, 1), 0);
  EXPECT_EQ(Pixels().At(56, 30) & 0xFFFFFF, 0x000000u);
  DSDisposeHandle(m);
}

int gBackups = 0;
MgErr gBackupResult = mgNoErr;

int32 Count(UHandle h) {
  int32 n = -1;
  std::memcpy(&n, *h, 4);
  return n;
}

TEST_F(GraphDrawing, ClearingAGraphsData) {
  Waveform g;
  ObjDataHooks().undoBackupData = [](OHeap, int32) { return ++gBackups, gBackupResult; };
  gBackups = 0;
  // A waveform: the array emptied after a backup.
  UHandle v = Matrix(1, 5, 1);
  std::memcpy(*v, "\x05\0\0\0", 4);
  const auto wave = Arr({-1}, Num(kTDF64));
  ASSERT_EQ(ClearGraphData(g.fp, g.graph, wave.data(), &v), 0);
  EXPECT_EQ(Count(v), 0);
  EXPECT_EQ(gBackups, 1);
  // (x0, dx, array): the array only, no backup; x0 and dx kept.
  const auto x0dx = datatest::Clu({Num(kTDF64), Num(kTDF64), Arr({-1}, Num(kTDF64))});
  uInt8 datum[20];
  const double x0 = 3, dx = 2;
  UHandle inner = Matrix(1, 4, 1);
  std::memcpy(*inner, "\x04\0\0\0", 4);
  std::memcpy(datum, &x0, 8), std::memcpy(datum + 8, &dx, 8), std::memcpy(datum + 16, &inner, 4);
  ASSERT_EQ(ClearGraphData(g.fp, g.graph, x0dx.data(), datum), 0);
  EXPECT_EQ(Count(inner), 0);
  EXPECT_EQ(gBackups, 1);
  double kept = 0;
  std::memcpy(&kept, datum, 8);
  EXPECT_EQ(kept, 3);
  // Waveforms in clusters: the outer array emptied, the inner arrays freed.
  const auto plots = Arr({-1}, datatest::Clu({Arr({-1}, Num(kTDF64))}));
  UHandle outer = DSNewHandle(4 + 8);
  const int32 two = 2;
  std::memcpy(*outer, &two, 4);
  for (int32 i = 0; i < 2; ++i) {
    UHandle one = Matrix(1, 3, 1);
    std::memcpy(*one, "\x03\0\0\0", 4);
    std::memcpy(*outer + 4 + 4 * i, &one, 4);
  }
  ASSERT_EQ(ClearGraphData(g.fp, g.graph, plots.data(), &outer), 0);
  EXPECT_EQ(Count(outer), 0);
  // A failed backup leaves the data as it is.
  UHandle w = Matrix(1, 2, 1);
  std::memcpy(*w, "\x02\0\0\0", 4);
  gBackupResult = mFullErr;
  EXPECT_EQ(ClearGraphData(g.fp, g.graph, wave.data(), &w), mFullErr);
  EXPECT_EQ(Count(w), 2);
  gBackupResult = mgNoErr;
  // XY arrays: both emptied.
  g.Rec().graphType = kGraphXY;
  const auto xy = datatest::Clu({Arr({-1}, Num(kTDF64)), Arr({-1}, Num(kTDF64))});
  UHandle xs = Matrix(1, 2, 1), ys = Matrix(1, 2, 1);
  std::memcpy(*xs, "\x02\0\0\0", 4), std::memcpy(*ys, "\x02\0\0\0", 4);
  uInt8 pair[8];
  std::memcpy(pair, &xs, 4), std::memcpy(pair + 4, &ys, 4);
  ASSERT_EQ(ClearGraphData(g.fp, g.graph, xy.data(), pair), 0);
  EXPECT_EQ(Count(xs), 0);
  EXPECT_EQ(Count(ys), 0);
  // A chart is not cleared here.
  g.Rec().graphType = kChartStrip;
  EXPECT_EQ(ClearGraphData(g.fp, g.graph, wave.data(), &w), 0);
  EXPECT_EQ(Count(w), 2);
  ObjDataHooks().undoBackupData = nullptr;
  for (UHandle h : {v, inner, outer, w, xs, ys}) DSDisposeHandle(h);
}

TEST_F(GraphDrawing, AScaleTheUserChangedKeepsItsRange) {
  Waveform g;
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 5; };
  g.Flags() |= kGraphFlagXAuto | kGraphFlagYAuto;
  UHandle m = Matrix(1, 100, 5);
  const auto td = Arr({-1, -1}, Num(kTDF64));
  // The user set X to 0..49: painting again keeps it and the Y autoscale
  // of a waveform graph still runs.
  g.SetX(0, 49, 31, 130);
  g.SetY(0, 1, 119, 21);
  GraphScaleChanged(g.fp, g.graph, kPartXScale, td.data(), &m, 0, 1, 0);
  EXPECT_EQ(g.Map(plottest::Graph::kX).dMax, 49);
  EXPECT_EQ(g.Map(plottest::Graph::kY).dMax, 5.5);  // equal ends pulled apart
  EXPECT_EQ(g.Flags() & (kGraphFlagXAuto | kGraphFlagYAuto), kGraphFlagXAuto | kGraphFlagYAuto);
  EXPECT_EQ(g.Flags() & kGraphFlagInteracting, 0u);
  EXPECT_TRUE(g.Flags() & kGraphFlagRedraw);
  // A Y scale change holds every autoscale off for the paint.
  g.SetY(0, 20, 119, 21);
  GraphScaleChanged(g.fp, g.graph, kPartYScale, td.data(), &m, 0, 0, 0);
  EXPECT_EQ(g.Map(plottest::Graph::kY).dMax, 20);
  EXPECT_TRUE(g.Flags() & kGraphFlagInteracting);
  CtrlHooks() = CtrlNeighbours{};
  DSDisposeHandle(m);
}

}  // namespace
