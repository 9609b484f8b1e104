// Dense plots: 10^5, 10^6 and 10^7 float64 points of a waveform on a plot
// 1,000 pixels wide, and an XY plot of 10^6 points:
//  - the engine's path: the X ramp, PlotMapData (reduced to each pixel
//    column's extremes) and one polyline of what is left, drawn into a
//    headless window;
//  - (a) what a plain plot would do: every point mapped and drawn as one
//    polyline;
//  - (b) the mapping alone against a plain min/max-per-column loop.
// Prints the ratios with their goals (10 times faster than (a) at 10^6,
// within 2 of (b)), the time per point at each size (linear) and the zone
// allocations during the engine's calls (none per point).
//
// Charts: a strip chart 1,000 pixels wide taking 1 point an update (as at
// 1 kHz) and 1,000-point blocks (as at 10 Hz), histories of 1,024 and
// 100,000 points shown whole, against a full repaint of the same chart
// per update. Goal: an update at most 1/20 of a full repaint at 100,000,
// and a single point's update well under 1 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "headlesswindows.h"
#include "kxcharts.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxfpdata.h"
#include "kxgraphdraw.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxscale.h"
#include "kxdataspace.h"
#include "kxplotdata.h"
#include "kxrunctl.h"
#include "kxscalemap.h"
#include "mgdraw.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgobjheap.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "windrec.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
constexpr int32 kX = kAt, kY = kAt + 96, kList = kAt + 192;
constexpr int16 kWidth = 1000, kHeight = 200;

Wind gWindow = nullptr;

struct Plot {
  OHeap fp = nullptr;
  std::vector<uInt8> block = std::vector<uInt8>(kList + 16);
  Plot() {
    fp = NewOHeap(1000, kOHeapKindFPHP, 132, 126);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
    PlotListResize(&List(), 1);
  }
  UHandle &List() { return *reinterpret_cast<UHandle *>(block.data() + kList); }
  PlotData *Rec() { return PlotListEntry(List(), 0); }
  ScaleData &Map(int32 at) { return *reinterpret_cast<ScaleData *>(block.data() + at); }
  void Set(int32 at, double lo, double hi, int16 r0, int16 r1) {
    ScaleData &d = Map(at);
    d = ScaleData{};
    d.dMin = lo, d.dMax = hi, d.dMultiplier = 1, d.rMin = r0, d.rMax = r1;
  }
};
Plot *gPlot = nullptr;

std::vector<double> Wave(int32 n) {
  std::vector<double> y(static_cast<size_t>(n));
  uInt32 seed = 1;
  for (int32 i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    y[i] = std::sin(i * 20.0 / n) + ((seed >> 8) % 1000) / 4000.0;
  }
  return y;
}

int64_t Allocations() {
  MemStatRec ds{}, az{};
  DSMemStats(&ds);
  AZMemStats(&az);
  return int64_t(ds.nPointers) + ds.nUnlockedHdls + ds.nLockedHdls + az.nPointers + az.nUnlockedHdls +
         az.nLockedHdls;
}

void DrawPlot(const PlotData &p) {
  std::vector<Point> pts(static_cast<size_t>(p.cnt));
  const auto *x = reinterpret_cast<const int16 *>(*p.x + 4), *y = reinterpret_cast<const int16 *>(*p.y + 4);
  for (int32 i = 0; i < p.cnt; ++i) pts[i] = Point{y[i], x[i]};
  if (p.cnt >= 2) DPolyLine(pts.data(), p.cnt - 1);  // n segments join n + 1 points
}

// The engine's path for a waveform of n points: ramp, map and reduce
// (and draw when asked).
void Engine(benchmark::State &state, bool draw) {
  const int32 n = static_cast<int32>(state.range(0));
  const std::vector<double> y = Wave(n);
  gPlot->Set(kX, 0, n - 1, 0, kWidth - 1);
  gPlot->Set(kY, -1, 1.5, kHeight, 0);
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = Allocations();
    int32 stride = 0, type = 0;
    UPtr ramp = GraphMakeXRamp(0, 1, n, 1, &stride, &type);
    PlotMapData(gPlot->fp, kX, kY, gPlot->Rec(), ramp, y.data(), stride, 8, n, type, kNumF64);
    PlotDisposeTemp(&ramp);
    allocations += Allocations() - before;
    if (draw) DrawPlot(*gPlot->Rec());
    benchmark::DoNotOptimize(gPlot->Rec()->cnt);
  }
  WRestore(saved);
  state.counters["points"] = gPlot->Rec()->cnt;
  state.counters["allocations"] = double(allocations) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * n);
}

// (a) Every point mapped and drawn as one polyline.
void EveryPoint(benchmark::State &state) {
  const int32 n = static_cast<int32>(state.range(0));
  const std::vector<double> y = Wave(n);
  std::vector<double> x(static_cast<size_t>(n));
  for (int32 i = 0; i < n; ++i) x[i] = i;
  gPlot->Set(kX, 0, n - 1, 0, kWidth - 1);
  gPlot->Set(kY, -1, 1.5, kHeight, 0);
  std::vector<Point> pts(static_cast<size_t>(n));
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  for (auto _ : state) {
    ScaleValuesToPixels(gPlot->fp, kX, kNumF64, x.data(), 8, n, &pts[0].h, sizeof(Point));
    ScaleValuesToPixels(gPlot->fp, kY, kNumF64, y.data(), 8, n, &pts[0].v, sizeof(Point));
    DPolyLine(pts.data(), n - 1);
  }
  WRestore(saved);
  state.SetItemsProcessed(state.iterations() * n);
}

// (b) A plain min/max per pixel column: the column of each point from the
// same slope, then each column's extremes mapped.
void MinMaxLoop(benchmark::State &state) {
  const int32 n = static_cast<int32>(state.range(0));
  const std::vector<double> y = Wave(n);
  std::vector<double> lo(kWidth), hi(kWidth);
  std::vector<int16> out(2 * kWidth);
  const double k = (kWidth - 1.0) / (n - 1), ky = -kHeight / 2.5;
  for (auto _ : state) {
    std::fill(lo.begin(), lo.end(), HUGE_VAL);
    std::fill(hi.begin(), hi.end(), -HUGE_VAL);
    for (int32 i = 0; i < n; ++i) {
      const int32 c = static_cast<int32>(i * k + 0.5);
      const double v = y[i];
      if (v < lo[c]) lo[c] = v;
      if (v > hi[c]) hi[c] = v;
    }
    for (int32 c = 0; c < kWidth; ++c) {
      out[2 * c] = static_cast<int16>(kHeight + (lo[c] + 1) * ky);
      out[2 * c + 1] = static_cast<int16>(kHeight + (hi[c] + 1) * ky);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// An XY plot of n points on a random walk: every point mapped, runs merged.
void XYEngine(benchmark::State &state, bool engine) {
  const int32 n = static_cast<int32>(state.range(0));
  std::vector<double> x(static_cast<size_t>(n)), y = Wave(n);
  double at = 0;
  for (int32 i = 0; i < n; ++i) x[i] = at += y[i] + 0.25;
  gPlot->Set(kX, 0, at, 0, kWidth - 1);
  gPlot->Set(kY, -1, 1.5, kHeight, 0);
  std::vector<Point> pts(static_cast<size_t>(n));
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  for (auto _ : state) {
    if (engine) {
      PlotMapXYData(gPlot->fp, kX, kY, gPlot->Rec(), x.data(), y.data(), 8, 8, n, kNumF64, kNumF64);
      DrawPlot(*gPlot->Rec());
    } else {
      ScaleValuesToPixels(gPlot->fp, kX, kNumF64, x.data(), 8, n, &pts[0].h, sizeof(Point));
      ScaleValuesToPixels(gPlot->fp, kY, kNumF64, y.data(), 8, n, &pts[0].v, sizeof(Point));
      DPolyLine(pts.data(), n - 1);
    }
  }
  WRestore(saved);
  if (engine) state.counters["points"] = gPlot->Rec()->cnt;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Draw_Engine(benchmark::State &s) { Engine(s, true); }
void BM_Draw_EveryPoint(benchmark::State &s) { EveryPoint(s); }
void BM_Map_Engine(benchmark::State &s) { Engine(s, false); }
void BM_Map_MinMaxLoop(benchmark::State &s) { MinMaxLoop(s); }
void BM_XY_Engine(benchmark::State &s) { XYEngine(s, true); }
void BM_XY_EveryPoint(benchmark::State &s) { XYEngine(s, false); }
BENCHMARK(BM_Draw_Engine)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw_EveryPoint)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Engine)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_MinMaxLoop)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XY_Engine)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XY_EveryPoint)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A strip chart over the window's width: X scale, Y scale and plot area
// as parts, its history of `length` float64 points.
struct Chart {
  static constexpr int32 kHist = kList + 16;
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  std::vector<uInt8> block = std::vector<uInt8>(kHist + 16);
  int32 graph = 0;
  const uInt8 td[4] = {4, 0, kTDF64, 0};
  explicit Chart(int32 length) {
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
    graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
    {
      GraphRec &g = *kx::ObjRec<GraphRec>(fp, graph);
      g.graphType = kChartStrip, g.dsOffset = kList, g.histDSOffset = kHist;
      g.xGridColor = g.yGridColor = kDColorTransparent;
    }
    int32 list = NewOHeapObj(fp, 8, kClassList);
    kx::OHeapWord(fp, list) = 0;
    auto add = [&](int32 part, int32 id) {
      ObjPartHeader *h = kx::PartHdr(fp, part);
      h->owner = graph, h->partID = static_cast<int16>(id), h->partOrder = 0;
      ObjListInsert(fp, &list, part, ObjListCount(fp, list));
    };
    for (int32 at : {kX, kY}) {
      const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
      kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
      kx::ObjRec<ScaleRec>(fp, s)->activeMarker = -1;
      add(s, at == kX ? kPartXScale : kPartYScale);
    }
    const int32 area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
    kx::PartHdr(fp, area)->bounds = Rect{0, 0, kHeight, kWidth + 1};
    kx::OHeapWord(fp, area + kCosmFgColor) = 0x000000;
    add(area, 28);
    kx::ObjRec<GraphRec>(fp, graph)->ddo.grouper.partsList = list;
    Set(kX, 0, length - 1, 1, kWidth - 1);
    Set(kY, -1, 1.5, kHeight - 2, 1);
    Hist() = StripChartHistory{0, 0, 0, DSNewHClr(AlignDatum(td, 4) + 8 * length)};
    std::memcpy(*Hist().buffer, &length, 4);
  }
  StripChartHistory &Hist() { return *reinterpret_cast<StripChartHistory *>(block.data() + kHist); }
  void Set(int32 at, double lo, double hi, int16 r0, int16 r1) {
    ScaleData &d = *reinterpret_cast<ScaleData *>(block.data() + at);
    d = ScaleData{};
    d.dMin = lo, d.dMax = hi, d.dMultiplier = 1, d.rMin = r0, d.rMax = r1;
  }
  void Add(const double *v, int32 n) { ChartHistoryAppend(8, AlignDatum(td, 4), v, n, &Hist()); }
  int32 Draw(bool fromDraw) { return DrawGraphPlots(fp, graph, td, nullptr, fromDraw ? 1 : 0); }
};

// Updates of `block` points (0: a full repaint per update) on a history of
// `length` points, the chart filled first.
void ChartUpdates(benchmark::State &state, int32 block) {
  const int32 length = static_cast<int32>(state.range(0));
  const std::vector<double> y = Wave(length + 1000);
  Chart c(length);
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  c.Add(y.data(), length);
  c.Draw(true);
  int32 at = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    const int32 n = block ? block : 1;
    if (at + n > static_cast<int32>(y.size())) at = 0;
    c.Add(y.data() + at, n);
    at += n;
    const int64_t before = Allocations();
    c.Draw(block == 0);
    allocations += Allocations() - before;
  }
  WRestore(saved);
  state.counters["allocations"] = double(allocations) / double(state.iterations());
}
void BM_Chart_Point(benchmark::State &s) { ChartUpdates(s, 1); }
void BM_Chart_Block(benchmark::State &s) { ChartUpdates(s, 1000); }
void BM_Chart_Full(benchmark::State &s) { ChartUpdates(s, 0); }
BENCHMARK(BM_Chart_Point)->Arg(1024)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Chart_Block)->Arg(1024)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Chart_Full)->Arg(1024)->Arg(100000)->Unit(benchmark::kMicrosecond);

bool StartWindows() {
  if (!kx::bench::StartHeadlessWindows()) return false;
  const Rect bounds{40, 40, 40 + kHeight + 20, 40 + kWidth + 20};
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x04" "plot"), WNullEventProc, &bounds, 0, true, 0);
  return gWindow != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  InstallClassMethods();
  if (!StartWindows()) {
    std::fprintf(stderr, "the window layer did not start\n");
    return 1;
  }
  Plot plot;
  gPlot = &plot;
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(60, "10^6 points drawn: engine / every point (goal 0.1)", "BM_Draw_Engine/1000000",
               "BM_Draw_EveryPoint/1000000");
    for (const char *n : {"100000", "1000000", "10000000"})
      r.PrintRow(60, std::string(n) + " points mapped: engine / min-max loop (goal 2)",
                 std::string("BM_Map_Engine/") + n, std::string("BM_Map_MinMaxLoop/") + n);
    r.PrintRow(60, "XY 10^6 points drawn: engine / every point", "BM_XY_Engine/1000000",
               "BM_XY_EveryPoint/1000000");
    std::printf("Time per point of the engine's mapping (linear when the three agree):\n");
    for (const char *n : {"100000", "1000000", "10000000"})
      if (const double *t = r.Time(std::string("BM_Map_Engine/") + n))
        std::printf("  %-10s %.2f ns\n", n, *t * 1e6 / std::atof(n));
    std::printf("Allocations per call: the \"allocations\" counters (goal: the same at every size).\n");
    for (const char *n : {"1024", "100000"}) {
      r.PrintRow(60, std::string("chart, 1 point, history ") + n + ": update / full repaint (goal 0.05 at 100000)",
                 std::string("BM_Chart_Point/") + n, std::string("BM_Chart_Full/") + n);
      r.PrintRow(60, std::string("chart, 1,000 points, history ") + n + ": update / full repaint (goal 0.05 at 100000)",
                 std::string("BM_Chart_Block/") + n, std::string("BM_Chart_Full/") + n);
    }
  });
}
