// Panning and zooming a graph as the palette's tools do: a pan of 100
// steps (3 pixels each) and 20 zoom-in clicks at the centre on a waveform
// of 10^5 points with two Y scales, each step through the scale change
// (GraphPanScales, GraphZoomAtPoint: the ranges set, the scales laid out
// and the plots painted into a headless window), against DrawGraphPlots
// alone over the same ranges. Goals: within 1.3 times the painting alone,
// and under 16.7 ms a step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "headlesswindows.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcursors.h"
#include "kxdataspace.h"
#include "kxgraphdraw.h"
#include "kxgraphsup.h"
#include "kxgraphzoom.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgdraw.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

// Times the pan and zoom steps of a graph against painting the same graph over the same ranges.
// main starts the managers and a window, builds one Graph with its own heap and data space, and
// plays each sequence of steps once to record the ranges it leaves in gPan and gZoom. The
// interaction benchmarks replay the steps from reset ranges, while the painting benchmarks write
// the recorded ranges straight into the data space and draw. They share gGraph and gWindow, so
// main has to set both and fill the recordings before the benchmarks run.
constexpr int32 kN = 100000;
constexpr int16 kLeft = 10, kTop = 10, kWidth = 600, kHeight = 300;
// The size of DataSpace rounded up to a multiple of 8: 20 bytes would give 24, and 24 stays 24.
// The scales and the graph's private data follow at 8-byte offsets.
constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
constexpr int32 kX = kAt, kY = kAt + 96, kY2 = kAt + 192, kPriv = kAt + 288;
constexpr int32 kPanSteps = 100, kZoomClicks = 20;

Wind gWindow = nullptr;
void *gDatum = nullptr;
// Answers with the address of the handle variable, not of the data it leads to. The address passes
// through an int32, so it has to fit in 32 bits.
int32 OwnerDataPtr(OHeap, int32, ObjArg, ObjArg, ObjArg) { return static_cast<int32>(reinterpret_cast<intptr_t>(gDatum)); }

// A 2-D array: two plots of kN points, plot 1 on the second Y scale.
const uInt8 kTD[] = {18, 0, kTDArray, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDF64, 0};

// gDatum and gGraph hold addresses into this object, so it must not be copied or moved, and it has
// to outlive the last benchmark.
struct Graph {
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  std::vector<uInt8> block = std::vector<uInt8>(kPriv + 64);
  int32 graph = 0;
  UHandle value = nullptr;
  Graph() {
    // The heap's root names the VI and the VI names the heap; both links are in place before
    // TMNewVI gets the VI. The root index counts 4-byte words, hence the factor of 4.
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
    Rec(vi)->fpHeap = reinterpret_cast<UHandle>(fp);
    TMNewVI(vi);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
    graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
    kx::ObjRec<GraphRec>(fp, graph)->graphType = kGraphWaveform;
    kx::ObjRec<GraphRec>(fp, graph)->dsOffset = kPriv;
    kx::ObjRec<GraphRec>(fp, graph)->xGridColor = kx::ObjRec<GraphRec>(fp, graph)->yGridColor = 0x1000000;
    int32 list = NewOHeapObj(fp, 8, kClassList);
    kx::OHeapWord(fp, list) = 0;
    // The two Y scales have the same part ID and differ only in their order, 0 and 1; plot 1 picks
    // the second by that number below.
    const struct {
      int32 at, id, order;
    } scales[] = {{kX, kPartXScale, 0}, {kY, kPartYScale, 0}, {kY2, kPartYScale, 1}};
    for (const auto &sc : scales) {
      ScaleData &d = *reinterpret_cast<ScaleData *>(block.data() + sc.at);
      d = ScaleData{};
      d.dMultiplier = 1;
      // X value 0 falls on column 10 and 99,999 on column 609. Y runs the other way, -1.5 on row
      // 309 and 1.5 on row 10, because rows are counted downwards.
      if (sc.at == kX) d.dMin = 0, d.dMax = kN - 1, d.rMin = kLeft, d.rMax = kLeft + kWidth - 1;
      else d.dMin = -1.5, d.dMax = 1.5, d.rMin = kTop + kHeight - 1, d.rMax = kTop;
      const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
      kx::ObjRec<ScaleRec>(fp, s)->dsOffset = sc.at;
      kx::ObjRec<ScaleRec>(fp, s)->activeMarker = -1;
      ObjPartHeader *h = kx::PartHdr(fp, s);
      h->owner = graph, h->partID = static_cast<int16>(sc.id), h->partOrder = static_cast<int16>(sc.order);
      ObjListInsert(fp, &list, s, ObjListCount(fp, list));
    }
    const int32 area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
    kx::PartHdr(fp, area)->bounds = Rect{kTop, kLeft, kTop + kHeight, kLeft + kWidth};
    kx::PartHdr(fp, area)->owner = graph, kx::PartHdr(fp, area)->partID = kPartPlotArea;
    ObjListInsert(fp, &list, area, ObjListCount(fp, list));
    // ObjListInsert takes the list by address and may change it, so the graph gets the list only
    // after the last insert.
    kx::ObjRec<GraphRec>(fp, graph)->ddo.grouper.partsList = list;
    // The graph's owner is of the class whose kMsgGetDataPtr method main replaces with
    // OwnerDataPtr; this is how the graph can reach the value.
    const int32 owner = NewOHeapObj(fp, 64, kClassTypeDefinition);
    kx::PartHdr(fp, graph)->owner = owner;
    td.assign(kTD, kTD + TDSize(kTD));
    // TMAddTypeDesc takes a writable pointer, so it gets a copy; td stays as it is for the paint
    // calls that use TD().
    std::vector<uInt8> copy = td;
    kx::ObjRec<DataDisplayObjectRec>(fp, graph)->typeDesc = TMAddTypeDesc(fp, copy.data());
    // Two int32 dimensions, then 2 x 100,000 doubles: 8 + 1,600,000 bytes. Plot 0 starts at v[0]
    // and plot 1 at v[kN].
    value = DSNewHandle(8 + 16 * kN);
    const int32 dims[2] = {2, kN};
    std::memcpy(*value, dims, 8);
    auto *v = reinterpret_cast<double *>(*value + 8);
    for (int32 i = 0; i < kN; ++i) v[i] = std::sin(i * 40.0 / kN), v[kN + i] = std::cos(i * 25.0 / kN);
    // Set before the first draw below, so that OwnerDataPtr already has an answer by then.
    gDatum = &value;
    // Plot 1 on the second Y scale.
    Wind saved = nullptr;
    WSetup(gWindow, &saved);
    DrawGraphPlots(fp, graph, TD(), &value, 1);
    WRestore(saved);
    // The entry is looked up after a draw has gone through both plots. If there is still no entry
    // 1, the plot's scale is left as it was.
    if (PlotData *p = PlotListEntry(*GraphPlotList(fp, graph), 1)) p->yScale = 1;
  }
  std::vector<uInt8> td;
  ConstTDPtr TD() const { return td.data(); }
  ScaleData &Map(int32 at) { return *reinterpret_cast<ScaleData *>(block.data() + at); }
  // Puts back the data ranges only; the pixel ranges and multipliers stay as the constructor set
  // them.
  void Reset() {
    Map(kX).dMin = 0, Map(kX).dMax = kN - 1;
    for (int32 at : {kY, kY2}) Map(at).dMin = -1.5, Map(at).dMax = 1.5;
  }
};
Graph *gGraph = nullptr;

// The ranges every step of the interaction leaves, recorded once.
struct Ranges {
  double x0, x1, y0, y1, z0, z1;
};
std::vector<Ranges> gPan, gZoom;

// The values fill Ranges by position, so their order here must follow the order of its fields.
Ranges Now(Graph *g) {
  return {g->Map(kX).dMin, g->Map(kX).dMax, g->Map(kY).dMin, g->Map(kY).dMax, g->Map(kY2).dMin, g->Map(kY2).dMax};
}

void Interaction(benchmark::State &state, bool zoom) {
  Graph *g = gGraph;
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  // The row comes first in a Point: row 160, column 310.
  const Point centre{static_cast<int16>(kTop + kHeight / 2), static_cast<int16>(kLeft + kWidth / 2)};
  int64_t steps = 0;
  for (auto _ : state) {
    g->Reset();
    kx::ObjRec<GraphRec>(g->fp, g->graph)->graphCursor = 6;
    const int32 n = zoom ? kZoomClicks : kPanSteps;
    // The pan goes 25 steps by 3 and 25 by -3, twice over, and its other offset alternates between
    // -1 and 1. Both add up to zero over 100 steps, so the graph doesn't drift away from its data.
    for (int32 i = 0; i < n; ++i) {
      if (zoom) GraphZoomAtPoint(g->fp, g->graph, centre, 0, -1, nullptr);
      else GraphPanScales(g->fp, g->graph, (i / 25) % 2 ? -3 : 3, i % 2 ? 1 : -1, -1);
    }
    steps += n;
  }
  state.SetItemsProcessed(steps);
  WRestore(saved);
}

// One iteration paints once for each recorded range, 100 for the pan and 20 for the zoom, as many
// as the interaction has steps. The two times can therefore be divided directly.
void PaintOnly(benchmark::State &state, const std::vector<Ranges> &ranges) {
  Graph *g = gGraph;
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  int64_t steps = 0;
  for (auto _ : state) {
    for (const Ranges &r : ranges) {
      g->Map(kX).dMin = r.x0, g->Map(kX).dMax = r.x1;
      g->Map(kY).dMin = r.y0, g->Map(kY).dMax = r.y1;
      g->Map(kY2).dMin = r.z0, g->Map(kY2).dMax = r.z1;
      benchmark::DoNotOptimize(DrawGraphPlots(g->fp, g->graph, g->TD(), &g->value, 0));
    }
    steps += static_cast<int64_t>(ranges.size());
  }
  state.SetItemsProcessed(steps);
  WRestore(saved);
}

void BM_Pan100(benchmark::State &s) { Interaction(s, false); }
void BM_Pan100_PaintOnly(benchmark::State &s) { PaintOnly(s, gPan); }
void BM_Zoom20(benchmark::State &s) { Interaction(s, true); }
void BM_Zoom20_PaintOnly(benchmark::State &s) { PaintOnly(s, gZoom); }
BENCHMARK(BM_Pan100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pan100_PaintOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoom20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoom20_PaintOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The calls run from left to right and stop at the first failure, with the memory zones first.
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) {
    std::fprintf(stderr, "zoom_bench: the managers did not start\n");
    return 1;
  }
  InstallClassMethods();
  if (!kx::bench::StartHeadlessWindows()) {
    std::fprintf(stderr, "zoom_bench: the headless windows did not start\n");
    return 1;
  }
  // 340 rows by 640 columns, which leaves room around the plot area that ends at row 310 and
  // column 610.
  const Rect bounds{40, 40, 40 + kHeight + 40, 40 + kWidth + 40};
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x04" "zoom"), WNullEventProc, &bounds, 0, true, 0);
  if (!gWindow) {
    std::fprintf(stderr, "zoom_bench: no window\n");
    return 1;
  }
  // Comes after InstallClassMethods, and before the Graph below, whose constructor already draws.
  ObjSetMethod<kMsgGetDataPtr>(kClassTypeDefinition, OwnerDataPtr);
  Graph g;
  gGraph = &g;
  // The ranges of each step, recorded for the painting alone.
  {
    Wind saved = nullptr;
    WSetup(gWindow, &saved);
    const Point centre{static_cast<int16>(kTop + kHeight / 2), static_cast<int16>(kLeft + kWidth / 2)};
    g.Reset();
    // These offsets must stay the same as those in Interaction, or the painting benchmark would
    // draw other ranges than the pan does.
    for (int32 i = 0; i < kPanSteps; ++i) {
      GraphPanScales(g.fp, g.graph, (i / 25) % 2 ? -3 : 3, i % 2 ? 1 : -1, -1);
      // Taken after the step, so the first entry is the range the first step leaves, not the reset
      // one.
      gPan.push_back(Now(&g));
    }
    g.Reset();
    kx::ObjRec<GraphRec>(g.fp, g.graph)->graphCursor = 6;
    for (int32 i = 0; i < kZoomClicks; ++i) {
      GraphZoomAtPoint(g.fp, g.graph, centre, 0, -1, nullptr);
      gZoom.push_back(Now(&g));
    }
    WRestore(saved);
    ConstTDPtr vtd = nullptr;
    // A missing value or type is only printed; the benchmarks still run.
    const void *v = GraphCursorValue(g.fp, g.graph, &vtd);
    std::printf("the graph's value %s, its type %s\n", v ? "answered" : "missing", vtd ? "known" : "missing");
    std::printf("pan: X %.1f..%.1f after %d steps; zoom: X %.1f..%.1f after %d clicks\n", gPan.back().x0,
                gPan.back().x1, kPanSteps, gZoom.back().x0, gZoom.back().x1, kZoomClicks);
  }
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(60, "pan 100 steps / painting alone (goal 1.3)", "BM_Pan100", "BM_Pan100_PaintOnly");
    r.PrintRow(60, "zoom 20 clicks / painting alone (goal 1.3)", "BM_Zoom20", "BM_Zoom20_PaintOnly");
    // The reported time is for one iteration, which is all 100 steps, so it is divided to give one
    // step. It is in milliseconds, the unit the benchmark was registered with.
    if (const double *t = r.Time("BM_Pan100")) std::printf("  pan: %.3f ms a step (goal under 16.7 ms)\n", *t / kPanSteps);
    if (const double *t = r.Time("BM_Zoom20"))
      std::printf("  zoom: %.3f ms a step (goal under 16.7 ms)\n", *t / kZoomClicks);
  });
}
