// The wire table's flow tree and its stretches, in one run:
//  - WTResetFlow on a wire of 5,000 joints with 200 branches, against a
//    shortest-path search with std::priority_queue over the same joints and
//    costs (ties in index order) that writes the same order numbers and
//    flow bits into a plain vector;
//  - 1,000 stretches of a joint, each followed by the rebuild of the table,
//    on a wire of 200 joints with 20 branches.
// Prints the flow ratio (goal at most 3) and the time of one stretch with
// its rebuild (goal under 16 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <queue>
#include <vector>

#include "kxclasses.h"
#include "kxwiretable.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "ratioreporter.h"

namespace {

struct Engine {
  Engine() { InitMemoryZones(); }
};
void TheEngine() { static Engine e; }

// A comb: a spine of `spine` joints along row 0, `every` pixels apart, and
// from each spine joint a staircase branch of `steps` joints down and to
// the right, its last joint a terminal; the spine's first joint is the
// source.
int32 Comb(OHeap heap, int32 spine, int32 steps, int32 every) {
  const int32 n = spine * (1 + steps);
  int32 t = NewOHeapObj(heap, (n + 1) * kWTSlot, kClassWireTable);
  WTHeader(heap, t)->count = n + 1;
  auto j = [&](int32 i) -> WireJoint & { return *WTJoint(heap, t, i); };
  for (int32 s = 0; s < spine; ++s) {
    const int32 at = 1 + s * (1 + steps);
    j(at) = WireJoint{};
    j(at).hv = Point{0, int16(10 + s * every)};
    if (s > 0) {
      j(at).uldr[kDirLeft] = int16(at - 1 - steps);
      j(at - 1 - steps).uldr[kDirRight] = int16(at);
    }
    for (int32 k = 1; k <= steps; ++k) {
      const int32 i = at + k, prev = i - 1;
      j(i) = WireJoint{};
      const Point p = j(prev).hv;
      const bool down = k % 2 == 1;
      j(i).hv = down ? Point{int16(p.v + 10), p.h} : Point{p.v, int16(p.h + 5)};
      j(i).uldr[down ? kDirUp : kDirLeft] = int16(prev);
      j(prev).uldr[down ? kDirDown : kDirRight] = int16(i);
    }
    j(at + steps).flags |= kJInTerm;
  }
  j(1).flags |= kJInTerm;
  return t;
}

struct Graph {
  std::vector<WireJoint> joints;
  std::vector<uInt8> term;
};

Graph Copy(OHeap heap, int32 t) {
  Graph g;
  const int32 n = WTCount(heap, t);
  g.joints.assign(WTJoint(heap, t, 0), WTJoint(heap, t, 0) + n);
  for (int32 i = 0; i < n; ++i) g.term.push_back(g.joints[size_t(i)].flags & kJInTerm);
  return g;
}

// The same search with the standard library's queue.
void StdFlow(Graph &g, int32 root) {
  const int32 n = int32(g.joints.size());
  std::vector<int32> cost(size_t(n), 0);
  std::vector<int32> order(size_t(n), 0), pred(size_t(n), 0), dir(size_t(n), 0);
  using Entry = std::pair<int32, int32>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
  cost[size_t(root)] = -0x8000;
  open.push({-0x8000, root});
  int32 next = 0;
  while (!open.empty()) {
    const auto [c, i] = open.top();
    open.pop();
    if (order[size_t(i)] || cost[size_t(i)] != c) continue;
    order[size_t(i)] = ++next > 4095 ? 4095 : next;
    const WireJoint &a = g.joints[size_t(i)];
    for (int k = 0; k < 4; ++k) {
      const int32 nb = a.uldr[k];
      if (!nb || nb == pred[size_t(i)] || order[size_t(nb)]) continue;
      const WireJoint &b = g.joints[size_t(nb)];
      int32 x = c + 16 * (std::abs(a.hv.v - b.hv.v) + std::abs(a.hv.h - b.hv.h)) + (k != dir[size_t(i)]);
      if (x >= 0) x = -1;
      if (!cost[size_t(nb)] || x < cost[size_t(nb)]) {
        cost[size_t(nb)] = x;
        pred[size_t(nb)] = i;
        dir[size_t(nb)] = k;
        open.push({x, nb});
      }
    }
  }
  for (int32 i = 0; i < n; ++i) g.joints[size_t(i)].id = uInt16(order[size_t(i)]);
  for (int32 t = 1; t < n; ++t) {
    if (!g.term[size_t(t)]) continue;
    for (int32 cur = t; pred[size_t(cur)];) {
      const int32 p = pred[size_t(cur)];
      const uInt16 bit = uInt16(kWTFlowUp << dir[size_t(cur)]);
      if (g.joints[size_t(p)].id & bit) break;
      g.joints[size_t(p)].id |= bit;
      cur = p;
    }
  }
}

void BM_Flow_WTResetFlow(benchmark::State &state) {
  TheEngine();
  OHeap heap = NewOHeap(200000, kOHeapKindBDHP, 132, 126);
  const int32 t = Comb(heap, 200, 24, 80);
  for (auto _ : state) WTResetFlow(heap, t, 1);
  DisposeOHeap(heap);
}

void BM_Flow_PriorityQueue(benchmark::State &state) {
  TheEngine();
  OHeap heap = NewOHeap(200000, kOHeapKindBDHP, 132, 126);
  const int32 t = Comb(heap, 200, 24, 80);
  Graph g = Copy(heap, t);
  for (auto _ : state) {
    StdFlow(g, 1);
    benchmark::DoNotOptimize(g.joints.data());
  }
  DisposeOHeap(heap);
}

// 1,000 stretches, each of a joint of a branch by a few pixels and back,
// with the rebuild that follows every stretch.
void BM_StretchRebuild(benchmark::State &state) {
  TheEngine();
  OHeap heap = NewOHeap(200000, kOHeapKindBDHP, 132, 126);
  int32 t = Comb(heap, 20, 9, 80);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const int32 n = WTCount(heap, t);
      int32 j = 1 + (i * 37) % (n - 1);
      if (WTJoint(heap, t, j)->flags & kJInTerm) j = j > 1 ? j - 1 : 2;
      const int16 d = int16((i & 1) ? -4 : 4);
      t = WTStretchJoint(heap, t, j, Point{d, d});
      t = WTRebuild(heap, t);
      if (!t) {
        state.SkipWithError("a stretch failed");
        return;
      }
    }
  }
  DisposeOHeap(heap);
}

BENCHMARK(BM_Flow_WTResetFlow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flow_PriorityQueue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StretchRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("WTResetFlow/priority_queue 5000 joints, 200 branches", "BM_Flow_WTResetFlow",
                 "BM_Flow_PriorityQueue");
    std::printf("goal: ratio at most 3\n");
    if (const double *ms = r.Time("BM_StretchRebuild"))
      std::printf("one stretch with rebuild (200 joints): %.3f ms; goal: under 16 ms\n", *ms / 1000.0);
  });
}
