// Scheduling and clumping of one diagram, against a Kahn scheduler whose
// ready set is a std::priority_queue keyed by the same copy score, in one
// run:
//  - chains of 1,000, 5,000 and 20,000 nodes;
//  - one wire read by 1,000 nodes, one of which writes into its input.
// Each ClumpVI run gets fresh bookkeeping tables; making them is not timed
// (the trigger-list table alone is nodes x (8 + 4 x nodes) bytes).
// Prints the ratios (ClumpVI time / Kahn time); the goal is at most 5 and
// growth no worse than n log n (the chain's ratios alike).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

#include "benchvi.h"
#include "diagbuild.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxclump.h"
#include "kxcompiler.h"
#include "kxinstr.h"
#include "kxobjlist.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

using Bytes = std::vector<uInt8>;

void TheEngine() {
  StartTypingEngine();
  static const bool clumper = [] {
    InstallClumper();
    return true;
  }();
  (void)clumper;
}

void SetFireCounts(OHeap bd, int32 diagram) {
  const std::vector<int32> nodes = kxtp::List(bd, kx::OHeapWord(bd, diagram + kDiagNodeList));
  for (size_t i = 0; i < nodes.size(); ++i) {
    int16 sinks = i == 0 ? 1 : 0;
    for (int32 t : kxtp::List(bd, kx::OHeapWord(bd, nodes[i] + kNodeTermList)))
      if (TypePropTermDir(bd, t) == 2) sinks++;
    std::memcpy(*bd + nodes[i] + kNodeFireCount, &sinks, 2);
  }
}

// Edges (node pairs) and each node's copy score for the Kahn scheduler.
struct Graph {
  std::vector<std::pair<int32, int32>> edges;
  std::vector<int32> score;
};

void Chain(BenchVI &v, int32 n, Graph *g) {
  diagbuild::Diagram d(v.bd);
  int32 prev = d.Source(v.i32);
  g->score.assign(size_t(n) + 1, 0);
  for (int32 i = 0; i < n; ++i) {
    const int32 node = d.Node(kClassStandardNode);
    const int32 in = d.Term(node, d.DCO(kClassBlockDiagDataController, v.i32));
    const int32 out = d.Term(node, d.DCO(kClassBlockDiagDataController, v.i32, kDCOOutput));
    d.Wire(prev, {in});
    prev = out;
    g->edges.push_back({i, i + 1});
  }
  SetFireCounts(v.bd, d.obj);
}

void FanOut(BenchVI &v, int32 n, Graph *g) {
  diagbuild::Diagram d(v.bd);
  const TypeID arr = v.Type({14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDI32, 0});
  const int32 w = d.Wire(d.Source(arr), {});
  g->score.assign(size_t(n) + 1, 0);
  for (int32 i = 0; i < n; ++i) {
    const bool writer = i == n / 2;
    const int32 node = d.Node(writer ? kClassFunction : kClassStandardNode);
    const int32 in = d.Term(node, d.DCO(writer ? kClassParameter : kClassBlockDiagDataController, arr,
                                        writer ? kDCOLends : 0));
    diagbuild::Append(v.bd, w, kSigTermList, in);
    kx::ObjRec<TerminalRec>(v.bd, in)->ownerSig = w;
    g->edges.push_back({0, i + 1});
    if (writer) g->score[size_t(i) + 1] = 1;
  }
  SetFireCounts(v.bd, d.obj);
}

using Shape = void (*)(BenchVI &, int32, Graph *);
Shape ShapeOf(int64_t kind) { return kind == 0 ? Chain : FanOut; }

void BM_ClumpVI(benchmark::State &state) {
  TheEngine();
  BenchVI v(false);
  Graph g;
  ShapeOf(state.range(0))(v, int32(state.range(1)), &g);
  for (auto _ : state) {
    // The tables are the compile driver's: only the pass is timed.
    state.PauseTiming();
    CompileContext c;
    c.vi = v.vi;
    if (InitBookkeeping(c, v.vi) != 0) {
      state.SkipWithError("the bookkeeping tables could not be made");
      break;
    }
    BeginOHeapMarks(v.fp, 2);
    BeginOHeapMarks(v.bd, 2);
    state.ResumeTiming();
    {
      ActiveCompileScope scope(c);
      benchmark::DoNotOptimize(ClumpVI(c, v.vi));
    }
    state.PauseTiming();
    EndOHeapMarks(v.fp);
    EndOHeapMarks(v.bd);
    if (c.errors) state.SkipWithError("the clump failed");
    DisposeBookkeeping(c);
    state.ResumeTiming();
  }
}

void BM_Kahn(benchmark::State &state) {
  Graph g;
  {
    TheEngine();
    BenchVI v(false);
    ShapeOf(state.range(0))(v, int32(state.range(1)), &g);
  }
  const int32 nodes = int32(g.score.size());
  for (auto _ : state) {
    std::vector<std::vector<int32>> out(static_cast<size_t>(nodes));
    std::vector<int32> in(static_cast<size_t>(nodes), 0), order;
    for (auto [x, y] : g.edges) out[size_t(x)].push_back(y), ++in[size_t(y)];
    using Entry = std::tuple<int32, int32>;  // score, node: lowest first
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ready;
    for (int32 i = 0; i < nodes; ++i)
      if (!in[size_t(i)]) ready.push({g.score[size_t(i)], i});
    while (!ready.empty()) {
      const int32 n = std::get<1>(ready.top());
      ready.pop();
      order.push_back(n);
      for (int32 y : out[size_t(n)])
        if (--in[size_t(y)] == 0) ready.push({g.score[size_t(y)], y});
    }
    benchmark::DoNotOptimize(order.data());
  }
}

void Shapes(benchmark::internal::Benchmark *b) {
  for (int64_t n : {1000, 5000, 20000}) b->Args({0, n});
  b->Args({1, 1000});
}
BENCHMARK(BM_ClumpVI)->Apply(Shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kahn)->Apply(Shapes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: every ratio at most 5, growth no worse than n log n\n");
    for (const char *s : {"0/1000", "0/5000", "0/20000", "1/1000"})
      r.PrintRatio(std::string("clump/Kahn ") + s, std::string("BM_ClumpVI/") + s, std::string("BM_Kahn/") + s);
  });
}
