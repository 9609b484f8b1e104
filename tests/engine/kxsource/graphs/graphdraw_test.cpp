// A waveform graph drawn into a shown window: its plot area erased in its
// colour, its plots painted last to first (plot 0 on top) within the plot
// area, the window saved as a PNG; a hidden graph paints nothing, a
// transparent plot area is invalidated on a data update, data the graph
// does not take paints no plots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "databuild.h"
#include "draw/drawfixture.h"
#include "kxcharts.h"
#include "kxctrlneighbours.h"
#include "kxgraphdraw.h"
#include "kxintensity.h"
#include "kxneighbours.h"
#include "mgerrors.h"
#include "kxscale.h"
#include "kxtypemgr.h"
#include "mgimage.h"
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
  // A chart clears its history, not the value handed over.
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

// ---- Charts ----

namespace {

// A chart of float64 points in the window: plot area `bounds` in dark
// blue with a grey X grid, X 0..73 at 2 pixels a point from the area's
// inner left edge, Y 0..10 over the inner height; its history record at
// kHist (`length` points).
struct Chart : plottest::Graph {
  static constexpr int32 kHist = kColor + 16;
  const std::vector<uInt8> td = Num(kTDF64);
  int32 area = 0;
  int32 header = 0;
  Rect work{};
  Chart(int16 type, Rect bounds, int32 length) : Graph(type) {
    AddScale(kPartXScale, kX);
    AddScale(kPartYScale, kY);
    area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
    kx::PartHdr(fp, area)->bounds = bounds;
    kx::OHeapWord(fp, area + kCosmFgColor) = 0x000040;
    AddPart(area, 28);
    work = Rect{static_cast<int16>(bounds.top + 1), static_cast<int16>(bounds.left + 1),
                static_cast<int16>(bounds.bottom - 1), static_cast<int16>(bounds.right - 1)};
    // The range's ends lie on the area's edges, outside the working
    // rectangle, so that no grid line stands at an end inside it.
    SetX(0, 73, static_cast<int16>(work.left - 1), static_cast<int16>(work.left + 145));
    SetY(0, 10, static_cast<int16>(work.bottom - 2), static_cast<int16>(work.top + 2));
    Map(kX).dStart = 0, Map(kX).dIncr = 10;
    kx::PartHdr(fp, ObjFindPart(fp, graph, kPartXScale, 0))->flags |= kScaleFlagHorizontal;
    Rec().xGridColor = 0x808080;
    Rec().yGridColor = kDColorTransparent;
    Rec().histDSOffset = kHist;
    header = AlignDatum(td.data(), 4);
    Hist() = StripChartHistory{0, 0, 0, DSNewHClr(header + 8 * length)};
    std::memcpy(*Hist().buffer, &length, 4);
    Plot(0).color = 0xFFFF00;
  }
  ~Chart() {
    if (Hist().buffer) DSDisposeHandle(Hist().buffer);
  }
  StripChartHistory &Hist() { return *reinterpret_cast<StripChartHistory *>(block.data() + kHist); }
  void Add(const std::vector<double> &v) {
    ASSERT_EQ(ChartHistoryAppend(8, header, v.data(), static_cast<int32>(v.size()), &Hist()), 0);
  }
  int32 Draw(bool fromDraw) { return DrawGraphPlots(fp, graph, td.data(), nullptr, fromDraw ? 1 : 0); }
  float64 Lo() { return Map(kX).dMin; }
  float64 Hi() { return Map(kX).dMax; }
};

double Wave(int64_t k) { return 5 + 4 * std::sin(0.37 * static_cast<double>(k)) + ((k % 7) == 3 ? 0.8 : 0); }
std::vector<double> Points(int64_t from, int32 n) {
  std::vector<double> v;
  for (int32 i = 0; i < n; ++i) v.push_back(Wave(from + i));
  return v;
}

// Where two charts' working rectangles differ, as text ("" when alike).
std::string Differences(const kxplat::Image &img, const Rect &a, const Rect &b) {
  std::string out;
  for (int y = 0; y < a.bottom - a.top; ++y)
    for (int x = 0; x < a.right - a.left; ++x) {
      const uInt32 p = img.At(a.left + x, a.top + y) & 0xFFFFFF, q = img.At(b.left + x, b.top + y) & 0xFFFFFF;
      if (p != q && out.size() < 200) out += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  return out;
}

}  // namespace

// A strip chart fed single points and blocks: after every update its
// picture equals a full repaint of the same history (the second chart).
TEST_F(GraphDrawing, StripChartUpdatesEqualAFullRepaint) {
  Chart live(kChartStrip, Rect{4, 10, 70, 170}, 200);
  Chart full(kChartStrip, Rect{76, 10, 142, 170}, 200);
  ASSERT_EQ(live.Draw(true), 0);
  int64_t k = 0;
  const int32 sizes[] = {1, 1, 1, 1, 3, 1, 30, 1, 1, 50, 7, 1000, 1, 1, 20};
  for (int32 round = 0; round < 160; ++round) {
    const int32 n = round < 100 ? 1 : sizes[round % 15];
    live.Add(Points(k, n));
    full.Add(Points(k, n));
    k += n;
    ASSERT_EQ(live.Draw(false) & kGraphDrawMemFull, 0);
    EXPECT_EQ(live.Hist().held, 0);
    full.Map(plottest::Graph::kX) = live.Map(plottest::Graph::kX);
    ASSERT_EQ(full.Draw(true) & kGraphDrawMemFull, 0);
    const std::string diff = Differences(Pixels(), live.work, full.work);
    ASSERT_EQ(diff, "") << "after " << k << " points";
  }
  // The range follows the newest point, which lies at the far end.
  EXPECT_EQ(live.Hi(), static_cast<double>(k - 1));
  EXPECT_EQ(live.Hi() - live.Lo(), 73);
}

TEST_F(GraphDrawing, ChartXAutoscaleShowsTheHistory) {
  Chart c(kChartStrip, Rect{4, 10, 70, 170}, 10);
  c.Flags() |= kGraphFlagXAuto;
  c.Add(Points(0, 3));
  c.Draw(false);
  EXPECT_EQ(c.Lo(), 0);
  EXPECT_EQ(c.Hi(), 2);
  c.Add(Points(3, 22));
  c.Draw(false);
  EXPECT_EQ(c.Lo(), 15);
  EXPECT_EQ(c.Hi(), 24);
  // Without autoscale a full repaint narrows a range wider than the
  // history to its length, keeping the low end.
  c.Flags() &= ~kGraphFlagXAuto;
  c.SetX(20, 120, c.work.left, static_cast<int16>(c.work.left + 100));
  c.Draw(true);
  EXPECT_EQ(c.Lo(), 20);
  EXPECT_EQ(c.Hi(), 29);
}

TEST_F(GraphDrawing, ScopeRestartsAtTheLeftSweepDrawsARedLine) {
  Chart scope(kChartScope, Rect{4, 10, 70, 170}, 200);
  Chart sweep(kChartSweep, Rect{76, 10, 142, 170}, 200);
  // 70 points wide: a move by whole widths keeps the grid where it was.
  for (Chart *c : {&scope, &sweep}) c->SetX(0, 70, static_cast<int16>(c->work.left - 1), static_cast<int16>(c->work.left + 139));
  for (Chart *c : {&scope, &sweep}) c->Map(plottest::Graph::kX).dIncr = 10;
  scope.Draw(true), sweep.Draw(true);
  int64_t k = 0;
  auto feed = [&](int32 n) {
    scope.Add(Points(k, n)), sweep.Add(Points(k, n));
    k += n;
    scope.Draw(false), sweep.Draw(false);
  };
  for (int32 i = 0; i < 60; ++i) feed(1);
  const kxplat::Image before = Pixels();
  auto column = [](const kxplat::Image &img, const Rect &w, int x, uInt32 colour) {
    int n = 0;
    for (int y = w.top; y < w.bottom; ++y) n += (img.At(x, y) & 0xFFFFFF) == colour;
    return n;
  };
  auto plotted = [](const kxplat::Image &img, const Rect &w, int x) {
    int n = 0;
    for (int y = w.top; y < w.bottom; ++y) {
      const uInt32 p = img.At(x, y) & 0xFFFFFF;
      n += p != 0x000040 && p != 0x808080 && p != 0xFF0000;
    }
    return n;
  };
  // 60 points on a range 70 wide: nothing moved yet. The sweep's line lies
  // right of point 59.
  EXPECT_EQ(scope.Lo(), 0);
  const int lineX = sweep.work.left - 1 + 2 * 59 + 1;
  EXPECT_EQ(column(before, sweep.work, lineX, 0xFF0000), sweep.work.bottom - sweep.work.top);
  for (int32 i = 0; i < 20; ++i) feed(1);
  // Point 79 passed the end: both moved on by one whole width.
  EXPECT_EQ(scope.Lo(), 70);
  EXPECT_EQ(scope.Hi(), 140);
  EXPECT_EQ(sweep.Lo(), 70);
  const kxplat::Image after = Pixels();
  // The scope starts again at the left: points 70 to 79, the rest cleared.
  EXPECT_GT(plotted(after, scope.work, scope.work.left + 3), 0);
  EXPECT_EQ(plotted(after, scope.work, scope.work.left + 100), 0);
  // The sweep keeps the old points right of its line, and one line.
  const int newLine = sweep.work.left - 1 + 2 * 9 + 1;
  EXPECT_EQ(column(after, sweep.work, newLine, 0xFF0000), sweep.work.bottom - sweep.work.top);
  EXPECT_GT(plotted(after, sweep.work, sweep.work.left + 100), 0);
  for (int x = sweep.work.left; x < sweep.work.right; ++x) {
    if (x != newLine) {
      EXPECT_EQ(column(after, sweep.work, x, 0xFF0000), 0) << x;
    }
  }
  // A full repaint from Draw gives the same picture.
  const std::string png = kxtest::TempRoot() + "/charts-mid-run.png";
  EXPECT_TRUE(kxplat::WritePngFile(after, png));
  std::remove(png.c_str());
  scope.Draw(true), sweep.Draw(true);
  const kxplat::Image again = Pixels();
  const Rect all{0, 0, 150, 200};
  EXPECT_EQ(Differences(again, all, all).size(), 0u);
  EXPECT_EQ(Differences(after, sweep.work, sweep.work), "");
  for (int y = sweep.work.top; y < sweep.work.bottom; ++y)
    for (int x = sweep.work.left; x < sweep.work.right; ++x)
      ASSERT_EQ(after.At(x, y) & 0xFFFFFF, again.At(x, y) & 0xFFFFFF) << x << "," << y;
}

TEST_F(GraphDrawing, ClearingAndResizingAChartsHistory) {
  Chart c(kChartStrip, Rect{4, 10, 70, 170}, 200);
  c.Add(Points(0, 150));
  c.Draw(false);
  EXPECT_EQ(c.Hi(), 149);
  ASSERT_EQ(ClearChartHistory(c.fp, c.graph), 0);
  EXPECT_EQ(c.Hist().total, 0);
  EXPECT_EQ(c.Hist().held, 0);
  EXPECT_EQ(c.Plot(0).cnt, 0);
  EXPECT_EQ(c.Lo(), 0);
  EXPECT_EQ(c.Hi(), 73);
  EXPECT_EQ(ClearChartHistory(c.fp, 0), mgArgErr);
  // Clearing a chart's data clears its history.
  c.Add(Points(0, 5));
  EXPECT_EQ(ClearGraphData(c.fp, c.graph, c.td.data(), nullptr), 0);
  EXPECT_EQ(c.Hist().total, 0);
  // Without the chart's type there is no element to size the history by.
  EXPECT_EQ(ChartHistoryElemTD(c.fp, c.graph), nullptr);
  EXPECT_EQ(ChartSetHistoryLength(c.fp, c.graph, 20), mgArgErr);
  // Lengths below 1 and buffers reaching 2^30 bytes are refused, the
  // history as it was.
  for (int32 bad : {0, -1, -2147483647 - 1, 1 << 27, 2147483647}) {
    EXPECT_EQ(ChartSetHistoryLengthOf(c.fp, c.graph, bad, c.td.data()), mgArgErr) << bad;
    EXPECT_EQ(ChartHistoryLength(&c.Hist()), 200);
  }
  // A length narrower than the range: the range shows its last points.
  c.Add(Points(0, 30));
  ASSERT_EQ(ChartSetHistoryLengthOf(c.fp, c.graph, 20, c.td.data()), 0);
  EXPECT_EQ(ChartHistoryLength(&c.Hist()), 20);
  EXPECT_EQ(DSGetHandleSize(c.Hist().buffer), c.header + 8 * 20);
  EXPECT_EQ(c.Hist().total, 0);
  EXPECT_EQ(c.Lo(), 0);
  EXPECT_EQ(c.Hi(), 20);
}

// History records the chart does not fit are shown as nothing: a length
// word past the buffer, a negative one, a buffer without one.
TEST_F(GraphDrawing, ChartHistoriesThatDoNotFitShowNothing) {
  Chart c(kChartSweep, Rect{4, 10, 70, 170}, 50);
  c.Add(Points(0, 40));
  const struct {
    int32 length, total, held, next;
  } cases[] = {{1000, 40, 40, 40}, {-5, 40, 40, 0}, {50, -7, 3, 0}, {50, 2147483647, 2147483647, -9},
               {50, 40, -100, 60}};
  for (const auto &t : cases) {
    std::memcpy(*c.Hist().buffer, &t.length, 4);
    c.Hist().total = t.total, c.Hist().held = t.held, c.Hist().next = t.next;
    EXPECT_EQ(c.Draw(false) & kGraphDrawMemFull, 0);
    EXPECT_EQ(c.Draw(true) & kGraphDrawMemFull, 0);
  }
  UHandle buf = c.Hist().buffer;
  c.Hist().buffer = nullptr;
  EXPECT_EQ(c.Draw(true), 0);
  c.Hist().buffer = buf;
}

// Intensity charts in their three modes: columns appended one at a time,
// the X range moved as the mode asks, the newest column shown at its
// place, the previous sweep right of the red line.
TEST_F(GraphDrawing, IntensityChartsInTheirThreeModes) {
  IInitImageMgr(350);
  for (int16 type : {kChartIntensityStrip, kChartIntensityScope, kChartIntensitySweep}) {
    Chart c(type, Rect{10, 10, 70, 170}, 1);
    c.Rec().histDSOffset = plottest::Graph::kColor + 16;  // as the fixture put it
    const int32 zs = c.AddScale(kPartZScaleOfGraph, plottest::Graph::kZ);
    (void)zs;
    c.SetX(0, 20, 10, 170);
    c.SetY(0, 4, 69, 11);
    ScaleData &z = c.Map(plottest::Graph::kZ);
    z = ScaleData{};
    z.dMin = 0, z.dMax = 8, z.dMultiplier = 1;
    z.List = AZNewHClr(4);
    // The intensity record lies at colorDSO, the history past it.
    c.Rec().colorDSO = plottest::Graph::kColor;
    auto &rec = *reinterpret_cast<IntensityRec *>(c.block.data() + plottest::Graph::kColor);
    ASSERT_EQ(IntensityBuildColorTable(c.fp, c.graph), 0);
    rec.bitmap = DSNewHandle(8);
    StripChartHistory &h = c.Hist();
    const int32 len = 30, rows = 4;
    ASSERT_EQ(DSSetHandleSize(h.buffer, 8 + 8 * len * rows), 0);
    std::memcpy(*h.buffer, &len, 4), std::memcpy(*h.buffer + 4, &rows, 4);
    const auto matrix = datatest::Arr({-1, -1}, Num(kTDF64));
    for (int32 k = 0; k < 25; ++k) {
      for (int32 r = 0; r < rows; ++r) reinterpret_cast<double *>(*h.buffer + 8)[(k % len) * rows + r] = k % 9;
      h.total = k + 1, h.held = std::min(h.held + 1, len), h.next = (k + 1) % len;
      ASSERT_EQ(DrawGraphPlots(c.fp, c.graph, matrix.data(), nullptr, 0) & kGraphDrawMemFull, 0);
    }
    EXPECT_EQ(h.held, 0);
    const kxplat::Image img = Pixels();
    auto at = [&](int x) { return img.At(x, 40) & 0xFFFFFF; };
    const DColor *table = reinterpret_cast<const DColor *>(*rec.colorTable + 4);
    const uInt32 newest = table[IntensityIndex(24 % 9, 0, 8)] & 0xFFFFFF;
    if (type == kChartIntensityStrip) {
      // The newest column at the far end.
      EXPECT_EQ(c.Lo(), 5);
      EXPECT_EQ(c.Hi(), 25);
      EXPECT_EQ(at(165), newest);
    } else {
      // One whole width on: columns 20 to 24 from the left.
      EXPECT_EQ(c.Lo(), 20);
      EXPECT_EQ(c.Hi(), 40);
      EXPECT_EQ(at(10 + 8 * 4 + 4), newest);
      if (type == kChartIntensityScope) {
        EXPECT_EQ(at(120), 0x000040u);  // cleared beyond the newest column
      } else {
        EXPECT_EQ(img.At(10 + 8 * 5, 40) & 0xFFFFFF, 0xFF0000u);  // the line
        EXPECT_EQ(at(120), table[IntensityIndex(13 % 9, 0, 8)] & 0xFFFFFF);  // column 13, the last sweep
      }
    }
    DSDisposeHandle(rec.bitmap);
    DSDisposeHandle(rec.colorTable);
    AZDisposeHandle(z.List);
  }
  ICloseImageMgr();
}
