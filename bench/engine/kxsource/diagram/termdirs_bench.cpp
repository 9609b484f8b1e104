// The cycle search and the input counts of a diagram: SetNodeDirs and
// CountTermDirs over 10,000 nodes in 1,000 cycles of ten, against a
// textbook strongly-connected-components pass and an input count over a
// std::vector adjacency of the same graph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "diagbuild.h"
#include "kxdiagrecs.h"
#include "kxparts.h"
#include "kxtermdirs.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

using namespace kx::bd;
constexpr int kNodes = 10000, kRing = 10;

struct Scene {
  OHeap h = nullptr;
  int32 diagram = 0;
  std::vector<int32> wires;
  std::vector<std::vector<int32>> adj;  // the same graph for the peer
  std::vector<int32> inputs;            // wired inputs per node

  Scene() {
    InitMemoryZones();
    InitObjClassTable();
    RegisterTypeIDMethods();
    RegisterTermDirMethods();
    h = NewOHeap(1 << 20, kOHeapKindBDHP, 132, kClassHdrExtension);
    diagbuild::Diagram d(h);
    diagram = d.obj;
    std::vector<int32> nodes;
    for (int i = 0; i < kNodes; ++i) {
      const int32 n = d.Node(kClassStandardNode);
      d.Term(n, d.DCO(kClassBlockDiagDataController, 0, 0));
      d.Term(n, d.DCO(kClassBlockDiagDataController, 0, 0));
      d.Term(n, d.DCO(kClassBlockDiagDataController, 0, kDCOFlagIndicator));
      nodes.push_back(n);
    }
    adj.assign(kNodes, {});
    inputs.assign(kNodes, 0);
    // Each ring of ten is a chain whose last node feeds the ring's first
    // (its second input) and the next ring's first (its first input).
    for (int i = 0; i < kNodes; ++i) {
      std::vector<int> sinks;
      if (i % kRing != kRing - 1) {
        sinks = {i + 1};
      } else {
        sinks = {i - (kRing - 1)};
        if (i + 1 < kNodes) sinks.push_back(i + 1);
      }
      std::vector<int32> terms;
      for (int s : sinks) {
        const int input = s == i - (kRing - 1) && i % kRing == kRing - 1 ? 1 : 0;
        terms.push_back(d.TermAt(nodes[size_t(s)], input));
        adj[size_t(i)].push_back(s);
        ++inputs[size_t(s)];
      }
      const int32 w = d.Wire(d.TermAt(nodes[size_t(i)], 2), {});
      for (int32 t : terms) {
        diagbuild::Append(h, w, offsetof(SignalRec, termList), t);
        kx::ObjRec<TerminalRec>(h, t)->ownerSig = w;
      }
      wires.push_back(w);
    }
    ObjSendFixDirections(h, diagram, kFixDirReset);
    ObjSendFixDirections(h, diagram, kFixDirResolve);
  }
};

Scene &TheScene() {
  static Scene s;
  return s;
}

void BM_SetNodeDirs_CountTermDirs(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state) {
    // The cycle bits of the last run taken off, as FixDirections would.
    for (int32 w : s.wires) kx::ObjRec<SignalRec>(s.h, w)->state &= ~kWireCycle;
    ObjSendSetNodeDirs(s.h, s.diagram);
    ObjSendCountTermDirs(s.h, s.diagram);
  }
  int cycles = 0;
  for (int32 w : s.wires) cycles += (kx::ObjRec<SignalRec>(s.h, w)->state & kWireCycle) ? 1 : 0;
  state.counters["cycle wires"] = cycles;
}

// Tarjan's search with an explicit stack over the adjacency, then the
// inputs not fed from inside a component counted.
void BM_TextbookSCC(benchmark::State &state) {
  Scene &s = TheScene();
  const int n = kNodes;
  std::vector<int> index(kNodes), low(kNodes), comp(kNodes), stack, fire(kNodes);
  std::vector<char> on(kNodes);
  std::vector<std::pair<int, size_t>> work;
  for (auto _ : state) {
    std::fill(index.begin(), index.end(), -1);
    std::fill(on.begin(), on.end(), 0);
    int counter = 0, comps = 0;
    for (int r = 0; r < n; ++r) {
      if (index[size_t(r)] >= 0) continue;
      index[size_t(r)] = low[size_t(r)] = counter++;
      stack.push_back(r);
      on[size_t(r)] = 1;
      work.push_back({r, 0});
      while (!work.empty()) {
        auto &[v, k] = work.back();
        if (k < s.adj[size_t(v)].size()) {
          const int w = s.adj[size_t(v)][k++];
          if (index[size_t(w)] < 0) {
            index[size_t(w)] = low[size_t(w)] = counter++;
            stack.push_back(w);
            on[size_t(w)] = 1;
            work.push_back({w, 0});
          } else if (on[size_t(w)]) {
            low[size_t(v)] = std::min(low[size_t(v)], index[size_t(w)]);
          }
          continue;
        }
        const int done = v;
        work.pop_back();
        if (!work.empty()) low[size_t(work.back().first)] = std::min(low[size_t(work.back().first)], low[size_t(done)]);
        if (low[size_t(done)] == index[size_t(done)]) {
          int x;
          do {
            x = stack.back();
            stack.pop_back();
            on[size_t(x)] = 0;
            comp[size_t(x)] = comps;
          } while (x != done);
          ++comps;
        }
      }
    }
    std::fill(fire.begin(), fire.end(), 0);
    for (int v = 0; v < n; ++v)
      for (int w : s.adj[size_t(v)])
        if (comp[size_t(v)] != comp[size_t(w)]) ++fire[size_t(w)];
    benchmark::DoNotOptimize(fire.data());
  }
}

BENCHMARK(BM_SetNodeDirs_CountTermDirs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextbookSCC)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("SetNodeDirs+CountTermDirs/textbook SCC, 10000 nodes in 1000 cycles", "BM_SetNodeDirs_CountTermDirs",
                 "BM_TextbookSCC");
    std::printf("goal: ratio at most 3\n");
  });
}
