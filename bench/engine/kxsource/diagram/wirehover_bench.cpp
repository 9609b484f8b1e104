// The wiring tool's hover: FindSignalNear over 4,000 wires of 20 segments
// each (a staircase per wire), one event at a time, against a plain loop
// that computes the same distance over the same segments kept as widened
// rectangles in a std::vector. Prints the ratio (goal at most 2) and the
// time of one event (goal under 1 ms, so 100 events a second take under a
// tenth of the time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxsignal.h"
#include "kxwiretable.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kWires = 4000, kSegments = 20;

struct Scene {
  OHeap heap = nullptr;
  int32 list = 0;
  std::vector<Rect> rects;  // widened segments, wire by wire
  std::vector<Point> probes;
};

// Wire w: a staircase from (v0, h0) of 20 segments of 6 pixels, 10 down
// and 10 across; wires lie 3 pixels apart on a grid.
Scene &TheScene() {
  static Scene s = [] {
    Scene sc;
    InitMemoryZones();
    InitObjClassTable();
    sc.heap = NewOHeap(4000000, kOHeapKindBDHP, 132, kClassHdrExtension);
    OHeap heap = sc.heap;
    sc.list = NewOHeapObj(heap, 4 + 4 * kWires, kClassList);
    kx::OHeapWord(heap, sc.list) = 0;
    for (int32 w = 0; w < kWires; ++w) {
      const int32 s = NewOHeapObj(heap, kSignalSize, kClassSignal);
      std::memset(*heap + s, 0, kSignalSize);
      const int32 n = kSegments + 1;
      const int32 t = NewOHeapObj(heap, (n + 1) * kWTSlot, kClassWireTable);
      std::memset(*heap + t, 0, size_t(n + 1) * kWTSlot);
      WTHeader(heap, t)->count = n + 1;
      WTHeader(heap, t)->owner = s;
      Point p{int16(3 * (w / 64) * 2), int16(3 * (w % 64) * 2)};
      for (int32 i = 1; i <= n; ++i) {
        WireJoint *j = WTJoint(heap, t, i);
        j->hv = p;
        if (i < n) {
          const bool down = i % 2;
          j->uldr[down ? kDirDown : kDirRight] = int16(i + 1);
          WTJoint(heap, t, i + 1)->uldr[down ? kDirUp : kDirLeft] = int16(i);
          const Point q{int16(p.v + (down ? 6 : 0)), int16(p.h + (down ? 0 : 6))};
          // The same widening as the hit test: width 1, ends out by 0 and 1.
          sc.rects.push_back(Rect{std::min(p.v, q.v), std::min(p.h, q.h), int16(std::max(p.v, q.v) + 1),
                                  int16(std::max(p.h, q.h) + 1)});
          p = q;
        }
      }
      kx::OHeapWord(heap, s + kSignalWireTable) = t;
      int32 l = sc.list;
      ObjListInsert(heap, &l, s, 0x7fffffff);
      sc.list = l;
    }
    std::srand(7);
    for (int i = 0; i < 1000; ++i) sc.probes.push_back(Point{int16(std::rand() % 400), int16(std::rand() % 450)});
    return sc;
  }();
  return s;
}

int32 Dist(Point p, const Rect &r) {
  return WireManhattanDist(p, Point{r.top, r.left}, Point{int16(r.bottom - 1), int16(r.right - 1)});
}

void BM_Hover_FindSignalNear(benchmark::State &state) {
  Scene &s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindSignalNear(s.heap, s.list, s.probes[i]));
    i = (i + 1) % s.probes.size();
  }
}

void BM_Hover_PlainLoop(benchmark::State &state) {
  Scene &s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    const Point p = s.probes[i];
    int32 best = 0x7fff, found = -1;
    for (size_t k = 0; k < s.rects.size(); ++k) {
      const int32 d = Dist(p, s.rects[k]);
      if (d < best) {
        best = d;
        found = int32(k / kSegments);
        if (!d) break;
      }
    }
    benchmark::DoNotOptimize(best < 2 ? found : -1);
    i = (i + 1) % s.probes.size();
  }
}

BENCHMARK(BM_Hover_FindSignalNear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hover_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("FindSignalNear/plain loop, 4000 wires of 20 segments", "BM_Hover_FindSignalNear",
                 "BM_Hover_PlainLoop");
    std::printf("goal: ratio at most 2\n");
    if (const double *us = r.Time("BM_Hover_FindSignalNear"))
      std::printf("one hover event: %.3f ms; goal: under 1 ms (100 events a second)\n", *us / 1000.0);
  });
}
