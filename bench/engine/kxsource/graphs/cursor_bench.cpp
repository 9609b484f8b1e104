// A snapped cursor dragged over dense data, as the mouse does at 60 moves a
// second: each step of the engine's drag (GraphCursorTrack: the nearest
// point found, the values read, loc moved and only the marks repainted
// from the plot image) over an XY plot and an x0/dx waveform of 10^6
// points each, against a plain linear nearest-point scan of the same
// arrays (every point mapped inline and its squared distance compared).
// Goals: the drag step within 1.5 times the plain scan, and under 2 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "headlesswindows.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcursordraw.h"
#include "kxdataspace.h"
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
#include "mgimage.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

// A million points over 1000 pixel columns puts about 1000 points in each column, so many of them
// tie at the same pixel.
constexpr int32 kN = 1000000;
constexpr int16 kLeft = 10, kTop = 10, kWidth = 1000, kHeight = 400;
// Rounded up to a multiple of 8, so the doubles in the records behind the data space header keep
// their alignment within the block.
constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
// Offsets in Graph::block: each ScaleData must fit in its 96 bytes, and the graph's private data
// in the 64 bytes the block adds after kPriv.
constexpr int32 kX = kAt, kY = kAt + 96, kPriv = kAt + 192;

Wind gWindow = nullptr;
// Shared by both graphs, so Show must be called before a graph is tracked; otherwise the owner
// answers with the other graph's data.
void *gDatum = nullptr;

// Method of the owner object that hands out the current datum. The address travels in an int32, as
// the handles stored in heap words do, so the code relies on 32-bit pointers.
int32 OwnerDataPtr(OHeap, int32, ObjArg, ObjArg, ObjArg) { return static_cast<int32>(reinterpret_cast<intptr_t>(gDatum)); }

const uInt8 kXYTD[] = {24, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 14, 0, kTDCluster, 0, 2, 0,
                       4, 0, kTDF64, 0, 4, 0, kTDF64, 0};
const uInt8 kWaveTD[] = {28, 0, kTDCluster, 0, 3, 0, 4, 0, kTDF64, 0, 4, 0, kTDF64, 0,
                         14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDF64, 0};

// A graph over the data with one snapped cursor, its value answered by
// its owner.
struct Graph {
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  // Starts zeroed, so fields not set below read as 0.
  std::vector<uInt8> block = std::vector<uInt8>(kPriv + 64);
  int32 graph = 0;
  ImageID image = 0;
  std::vector<double> xs, ys;  // the points as the plain scan reads them
  bool xy;
  explicit Graph(bool isXY) : xy(isXY) {
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
    Rec(vi)->fpHeap = reinterpret_cast<UHandle>(fp);
    TMNewVI(vi);
    // The data space is the start of block, and the scales and private data are found by offset in
    // it, so block must not be resized from here on.
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
    graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
    kx::ObjRec<GraphRec>(fp, graph)->graphType = static_cast<int16>(xy ? kGraphXY : kGraphWaveform);
    kx::ObjRec<GraphRec>(fp, graph)->dsOffset = kPriv;
    int32 list = NewOHeapObj(fp, 8, kClassList);
    kx::OHeapWord(fp, list) = 0;
    for (int32 at : {kX, kY}) {
      ScaleData &d = *reinterpret_cast<ScaleData *>(block.data() + at);
      d = ScaleData{};
      d.dMultiplier = 1;
      // Data 0 to 999,999 maps to pixels 10 to 1009. The y range below runs from pixel 409 up to
      // 10, since rows grow downwards while values grow upwards.
      if (at == kX) d.dMin = 0, d.dMax = kN - 1, d.rMin = kLeft, d.rMax = kLeft + kWidth - 1;
      else d.dMin = -1.5, d.dMax = 1.5, d.rMin = kTop + kHeight - 1, d.rMax = kTop;
      const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
      kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
      ObjPartHeader *h = kx::PartHdr(fp, s);
      h->owner = graph, h->partID = static_cast<int16>(at == kX ? kPartXScale : kPartYScale);
      ObjListInsert(fp, &list, s, ObjListCount(fp, list));
    }
    const int32 area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
    // Right and bottom lie one past the last pixel: 1010 and 410, where the scales end at 1009 and
    // 409.
    kx::PartHdr(fp, area)->bounds = Rect{kTop, kLeft, kTop + kHeight, kLeft + kWidth};
    kx::PartHdr(fp, area)->owner = graph, kx::PartHdr(fp, area)->partID = 28;
    ObjListInsert(fp, &list, area, ObjListCount(fp, list));
    // Stored only after the last insertion, because ObjListInsert takes the list's address and may
    // change it.
    kx::ObjRec<GraphRec>(fp, graph)->ddo.grouper.partsList = list;
    // The graph's owner is of the class whose kMsgGetDataPtr method main replaces, which is how a
    // request for the graph's value reaches OwnerDataPtr.
    const int32 owner = NewOHeapObj(fp, 64, kClassTypeDefinition);
    kx::PartHdr(fp, graph)->owner = owner;
    const uInt8 *td = xy ? kXYTD : kWaveTD;
    // Copied because the tables are const and TMAddTypeDesc is given a writable pointer. The
    // descriptor must agree with the layout of the value built below.
    std::vector<uInt8> copy(td, td + TDSize(td));
    kx::ObjRec<DataDisplayObjectRec>(fp, graph)->typeDesc = TMAddTypeDesc(fp, copy.data());
    xs.resize(kN), ys.resize(kN);
    // x equals the index, so both graphs show the same curve: a little over six sine periods,
    // within -1 to 1 and so inside the y scale.
    for (int32 i = 0; i < kN; ++i) xs[i] = i, ys[i] = std::sin(i * 40.0 / kN);
    if (xy) {
      // A 4-byte count, then 16 bytes a point: x at 4 + 16i, y at 12 + 16i. memcpy is used because
      // the count shifts the doubles off 8-byte offsets.
      value = DSNewHandle(4 + 16 * kN);
      const int32 n = kN;
      std::memcpy(*value, &n, 4);
      for (int32 i = 0; i < kN; ++i) std::memcpy(*value + 4 + 16 * i, &xs[i], 8), std::memcpy(*value + 12 + 16 * i, &ys[i], 8);
    } else {
      wave = DSNewHandle(4 + 8 * kN);
      const int32 n = kN;
      std::memcpy(*wave, &n, 4);
      std::memcpy(*wave + 4, ys.data(), 8 * static_cast<size_t>(kN));
      // The cluster's 20 bytes are x0 at 0, dx at 8 and the 4-byte array handle at 16. With x0 = 0
      // and dx = 1, point i has x = i, as in the XY data.
      datum.resize(20);
      const double x0 = 0, dx = 1;
      std::memcpy(datum.data(), &x0, 8), std::memcpy(datum.data() + 8, &dx, 8), std::memcpy(datum.data() + 16, &wave, 4);
    }
    UHandle cursors = DSNewHClr(4 + static_cast<int32>(sizeof(GraphCursorRec)));
    const int32 one = 1;
    std::memcpy(*cursors, &one, 4);
    GraphCursorRec c{};
    c.flags = kCursorSnap | 2 | 8, c.glyph = 8, c.color = 0xFF0000, c.locV = kTop + 200, c.locH = kLeft + 500;
    std::memcpy(*cursors + 4, &c, sizeof c);
    // The graph finds its cursors through its dsOffset, which was set to kPriv above.
    reinterpret_cast<GraphPrivData *>(block.data() + kPriv)->cursors = cursors;
    const Rect r{kTop, kLeft, kTop + kHeight, kLeft + kWidth};
    // Needs gWindow, so a Graph can only be built after main has created the window.
    ICreatePixmap(gWindow, &r, 32, &image);
    kx::ObjRec<GraphRec>(fp, graph)->pMap = static_cast<int32>(image);
  }
  // Though declared after the constructor, these are initialised before its body runs, so the
  // handles it stores are not reset.
  UHandle value = nullptr, wave = nullptr;
  std::vector<uInt8> datum;
  // The value the owner answers with: the XY array's handle slot, or the
  // waveform cluster's datum.
  void Show() { gDatum = xy ? static_cast<void *>(&value) : static_cast<void *>(datum.data()); }
};
Graph *gXY = nullptr, *gWave = nullptr;

// A mouse path over the plot area at 60 moves a second: one sweep a second.
Point MouseAt(int64_t step) {
  // k runs from 0 to 59, so h goes from 20 to 964 in steps of 16 and then starts again, staying
  // inside the plot; v stays at 210.
  const int32 k = static_cast<int32>(step % 60);
  return Point{static_cast<int16>(kTop + 200), static_cast<int16>(kLeft + 10 + k * 16)};
}

// Phase 1 starts the drag, phase 3 moves it and phase 2 ends it. Only the moves are timed, and the
// window is current throughout so that the repainting has a target.
void Drag(benchmark::State &state, Graph *g) {
  g->Show();
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  CursorTrackRec t{1, MouseAt(0), kCursorHitCursor, 0};
  GraphCursorTrack(g->fp, g->graph, kCursorTrackMessage, t, 0);
  int64_t step = 1;
  for (auto _ : state) {
    t.phase = 3, t.mouse = MouseAt(step++);
    benchmark::DoNotOptimize(GraphCursorTrack(g->fp, g->graph, kCursorTrackMessage, t, 1));
  }
  t.phase = 2;
  GraphCursorTrack(g->fp, g->graph, kCursorTrackMessage, t, 1);
  WRestore(saved);
}

// The plain scan: every point mapped inline, the nearest by squared distance.
void Scan(benchmark::State &state, Graph *g) {
  // Must match the scales set in Graph: sx is 999 / 999,999 and sy is -399 / 3 = -133. For y = 0
  // the row is 409 - 1.5 * 133 = 209.5, rounded to 210.
  const double sx = (kWidth - 1) / double(kN - 1), sy = -(kHeight - 1) / 3.0;
  int64_t step = 1;
  for (auto _ : state) {
    const Point m = MouseAt(step++);
    int64_t best = INT64_MAX;
    int32 at = -1;
    for (int32 i = 0; i < kN; ++i) {
      const int32 h = static_cast<int32>(std::lround(kLeft + g->xs[i] * sx));
      const int32 v = static_cast<int32>(std::lround(kTop + kHeight - 1 + (g->ys[i] + 1.5) * sy));
      const int64_t d = int64_t(h - m.h) * (h - m.h) + int64_t(v - m.v) * (v - m.v);
      // The strict comparison keeps the lowest index among points at equal distance.
      if (d < best) best = d, at = i;
    }
    // Keeps the compiler from dropping the search, whose result is not otherwise used.
    benchmark::DoNotOptimize(at);
  }
}

void BM_Drag_XY(benchmark::State &s) { Drag(s, gXY); }
void BM_Scan_XY(benchmark::State &s) { Scan(s, gXY); }
void BM_Drag_Waveform(benchmark::State &s) { Drag(s, gWave); }
void BM_Scan_Waveform(benchmark::State &s) { Scan(s, gWave); }
// The closing report prints these times as milliseconds without converting them, so the unit has
// to stay.
BENCHMARK(BM_Drag_XY)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_XY)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drag_Waveform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Waveform)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) return 1;
  InstallClassMethods();
  if (!kx::bench::StartHeadlessWindows()) return 1;
  const Rect bounds{40, 40, 40 + kHeight + 40, 40 + kWidth + 40};
  // A Pascal string, with its length 6 in the first byte. The literal is split because the c of
  // cursor would otherwise be read as another hex digit.
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x06" "cursor"), WNullEventProc, &bounds, 0, true, 0);
  if (!gWindow) return 1;
  // Set after InstallClassMethods, so that this method is the one in place, and before the first
  // tracking call.
  ObjSetMethod<kMsgGetDataPtr>(kClassTypeDefinition, OwnerDataPtr);
  // Both live on main's stack until the benchmarks have run, as the global pointers require.
  Graph xy(true), wave(false);
  gXY = &xy, gWave = &wave;
  // One drag step each, checked: the cursor lands on the point under the mouse.
  for (Graph *g : {gXY, gWave}) {
    g->Show();
    CursorTrackRec t{1, MouseAt(0), kCursorHitCursor, 0};
    GraphCursorTrack(g->fp, g->graph, kCursorTrackMessage, t, 0);
    // Step 7 puts the mouse at h 132, v 210. The curve is about 130 rows lower there, so by the
    // plain scan's measure the nearest point is near the crossing at i of about 157,080, around
    // column 167.
    t.phase = 3, t.mouse = MouseAt(7);
    GraphCursorTrack(g->fp, g->graph, kCursorTrackMessage, t, 1);
    GraphCursorRec c;
    int32 n = 0;
    std::memcpy(&c, GraphCursorsOf(g->fp, g->graph, &n), sizeof c);
    std::printf("%s: cursor at index %u (x %.0f), pixel h %d\n", g->xy ? "XY" : "x0/dx", c.index, c.x, c.locH);
    // Ends this drag, so that the benchmarks can start their own with phase 1.
    t.phase = 2;
    GraphCursorTrack(g->fp, g->graph, kCursorTrackMessage, t, 1);
  }
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(60, "XY 10^6: drag step / plain scan (goal 1.5)", "BM_Drag_XY", "BM_Scan_XY");
    r.PrintRow(60, "x0/dx 10^6: drag step / plain scan (goal 1.5)", "BM_Drag_Waveform", "BM_Scan_Waveform");
    // The names must equal those of the registered functions. A benchmark without a time, such as
    // one filtered out, gets no line.
    for (const char *n : {"BM_Drag_XY", "BM_Drag_Waveform"})
      if (const double *t = r.Time(n)) std::printf("  %-18s %.3f ms a step (goal under 2 ms)\n", n, *t);
  });
}
