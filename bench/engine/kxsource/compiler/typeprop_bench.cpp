// Type propagation after one edit, against a Kahn traversal over
// std::vector adjacency doing one TDCompare per wire, in one run:
//  - chains of 1,000, 5,000 and 20,000 nodes fed by one constant;
//  - one wire read by 1,000 nodes;
//  - 200 structures, each nested in the one before.
// The edit changes the constant's type, so every node is typed again.
// Prints the ratios (PropagateAllVIs time / traversal time); the goal is at
// most 5 and growth that stays linear (the chain's ratios alike). VIs whose
// type map is 0xFFFF bytes or more are propagated on every edit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchvi.h"
#include "diagbuild.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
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

void TheEngine() { StartTypingEngine(); }

// A plain node with one input and one output.
void PlainNode(diagbuild::Diagram &d, TypeID t, int32 *in, int32 *out) {
  const int32 n = d.Node(kClassStandardNode);
  *in = d.Term(n, d.DCO(kClassBlockDiagDataController, t));
  *out = d.Term(n, d.DCO(kClassBlockDiagDataController, t, kDCOOutput));
}

// The shapes; each answers the constant's controller and fills the edges
// of the traversal (node pairs) with the count of its nodes.
int32 Chain(BenchVI &v, int32 n, std::vector<std::pair<int32, int32>> *edges) {
  diagbuild::Diagram d(v.bd);
  const int32 c = d.Constant(v.i32);
  int32 prev = c;
  for (int32 i = 0; i < n; ++i) {
    int32 in, out;
    PlainNode(d, v.i32, &in, &out);
    d.Wire(prev, {in});
    prev = out;
    edges->push_back({i, i + 1});
  }
  return kx::ObjRec<TerminalRec>(v.bd, c)->dco;
}

int32 FanOut(BenchVI &v, int32 n, std::vector<std::pair<int32, int32>> *edges) {
  diagbuild::Diagram d(v.bd);
  const int32 c = d.Constant(v.i32);
  const int32 w = d.Wire(c, {});
  for (int32 i = 0; i < n; ++i) {
    int32 in, out;
    PlainNode(d, v.i32, &in, &out);
    diagbuild::Append(v.bd, w, kSigTermList, in);
    kx::ObjRec<TerminalRec>(v.bd, in)->ownerSig = w;
    edges->push_back({0, i + 1});
  }
  return kx::ObjRec<TerminalRec>(v.bd, c)->dco;
}

int32 Nested(BenchVI &v, int32 n, std::vector<std::pair<int32, int32>> *edges) {
  diagbuild::Diagram top(v.bd);
  const int32 c = top.Constant(v.i32);
  diagbuild::Diagram *outer = &top;
  std::vector<std::unique_ptr<diagbuild::Diagram>> frames;
  int32 source = c;
  for (int32 i = 0; i < n; ++i) {
    const int32 seq = outer->Node(kClassSequence);
    frames.push_back(std::make_unique<diagbuild::Diagram>(v.bd, seq));
    diagbuild::Diagram *inner = frames.back().get();
    const int32 tunnel = outer->DCO(kClassSequenceTunnel, v.i32);
    diagbuild::Append(v.bd, seq, kStructTunnelList, tunnel);
    const int32 innerTerm = inner->Term(inner->self, tunnel);
    outer->Wire(source, {outer->Term(seq, tunnel)});
    source = innerTerm;
    outer = inner;
    edges->push_back({i, i + 1});
  }
  int32 in, out;
  PlainNode(*outer, v.i32, &in, &out);
  outer->Wire(source, {in});
  return kx::ObjRec<TerminalRec>(v.bd, c)->dco;
}

using Shape = int32 (*)(BenchVI &, int32, std::vector<std::pair<int32, int32>> *);
Shape ShapeOf(int64_t kind) { return kind == 0 ? Chain : kind == 1 ? FanOut : Nested; }

void BM_PropagateAllVIs(benchmark::State &state) {
  TheEngine();
  BenchVI v;
  std::vector<std::pair<int32, int32>> edges;
  const int32 constant = ShapeOf(state.range(0))(v, int32(state.range(1)), &edges);
  PropagateAllVIs();
  bool flip = false;
  for (auto _ : state) {
    kx::ObjRec<DataControllerRec>(v.bd, constant)->typeDesc = (flip = !flip) ? v.f64 : v.i32;
    Rec(v.vi)->state |= kVIStateTypePropNeeded;
    PropagateAllVIs();
  }
  if (UHandle tm = Rec(v.vi)->dsTM; tm && DSGetHandleSize(tm) >= 0xFFFF)
    std::printf("a type map of 0xFFFF bytes or more: propagated on every edit\n");
}

void BM_Kahn(benchmark::State &state) {
  std::vector<std::pair<int32, int32>> edges;
  {
    TheEngine();
    BenchVI v;
    ShapeOf(state.range(0))(v, int32(state.range(1)), &edges);
  }
  int32 nodes = 0;
  for (auto [a, b] : edges) nodes = std::max(nodes, std::max(a, b) + 1);
  const Bytes a = {4, 0, kTDI32, 0}, b = {4, 0, kTDF64, 0};
  for (auto _ : state) {
    std::vector<std::vector<int32>> out(static_cast<size_t>(nodes));
    std::vector<int32> in(static_cast<size_t>(nodes), 0), ready;
    for (auto [x, y] : edges) out[size_t(x)].push_back(y), ++in[size_t(y)];
    for (int32 i = 0; i < nodes; ++i)
      if (!in[size_t(i)]) ready.push_back(i);
    int32 sum = 0;
    for (size_t at = 0; at < ready.size(); ++at)
      for (int32 y : out[size_t(ready[at])]) {
        sum += TDCompare(a.data(), b.data());
        if (--in[size_t(y)] == 0) ready.push_back(y);
      }
    benchmark::DoNotOptimize(sum);
  }
}

void Shapes(benchmark::internal::Benchmark *b) {
  for (int64_t n : {1000, 5000, 20000}) b->Args({0, n});
  b->Args({1, 1000});
  b->Args({2, 200});
}
BENCHMARK(BM_PropagateAllVIs)->Apply(Shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kahn)->Apply(Shapes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: every ratio at most 5, the chain's alike\n");
    for (const char *s : {"0/1000", "0/5000", "0/20000", "1/1000", "2/200"})
      r.PrintRatio(std::string("propagate/Kahn ") + s, std::string("BM_PropagateAllVIs/") + s,
                   std::string("BM_Kahn/") + s);
  });
}
