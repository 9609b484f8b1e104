// The diagram heap check, in one run: Sanity over a heap of 50,000 objects
// (10,000 primitive nodes, each with its controller, its terminal and their
// two terminal lists, in one diagram) against IterOHeapObjs visiting every
// object of the same heap. Prints the ratio; goal at most 10.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxdiagsanity.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "ratioreporter.h"

namespace {

using namespace kx::bd;

// Five objects a node give the 50,000; the diagram, the SelfRefNode and the diagram's two lists
// come on top.
constexpr int32 kNodes = 10000;

struct Engine {
  Engine() {
    InitMemoryZones();
    InitObjClassTable();
    RegisterDiagSanityMethods();
  }
};
// The static makes the set-up run once, whichever benchmark calls first.
void TheEngine() { static Engine e; }

int32 &W(OHeap h, int32 o, int32 word) { return kx::OHeapWord(h, o + 4 * word); }
// A list is a count in word 0 and its elements in words 1 to n, so one element takes 8 bytes. The
// caller fills the elements.
int32 NewList(OHeap h, int32 n) {
  const int32 l = NewOHeapObj(h, 4 + 4 * n, kClassList);
  W(h, l, 0) = n;
  return l;
}

// A diagram of `nodes` Function nodes, each with one output parameter, and
// the SelfRefNode first; every invariant holds.
OHeap BuildHeap(int32 nodes) {
  OHeap h = NewOHeap(64 * 1024, kOHeapKindBDHP, 132, kClassHdrExtension);
  const int32 top = NewOHeapObj(h, sizeof(DiagramRec), kClassDiagram);
  W(h, OHeapRoot(h), kRootTopWord) = top;
  const int32 self = NewOHeapObj(h, sizeof(StandardNodeRec), kClassSelfRefNode);
  kx::ObjRec<StandardNodeRec>(h, self)->owner = top;
  // The node list has one place more than the z-order list, for the SelfRefNode, which is only in
  // the former.
  const int32 nodeList = NewList(h, nodes + 1), zList = NewList(h, nodes);
  W(h, nodeList, 1) = self;
  const int32 paramSize = ObjClassRecByIndex(kClassParameter)->instanceSize;
  for (int32 i = 0; i < nodes; ++i) {
    // Rows of 100 nodes, 40 apart: node 250 is at v 80, x 2000. The largest value, 3960, fits an
    // int16, and the 32-wide nodes never overlap.
    const int16 v = int16((i / 100) * 40), x = int16((i % 100) * 40);
    const int32 n = NewOHeapObj(h, sizeof(FunctionNodeRec), kClassFunction);
    const int32 p = NewOHeapObj(h, paramSize, kClassParameter);
    const int32 t = NewOHeapObj(h, sizeof(TerminalRec), kClassTerminal);
    const int32 nt = NewList(h, 1), pt = NewList(h, 1);
    W(h, nt, 1) = t;
    W(h, pt, 1) = t;
    // Record pointers are taken only after the node's five allocations, since growing the heap may
    // move it.
    StandardNodeRec *nr = kx::ObjRec<StandardNodeRec>(h, n);
    nr->owner = top;
    nr->termList = nt;
    nr->bounds = Rect{v, x, int16(v + 32), int16(x + 32)};
    BDDataControllerRec *pr = kx::ObjRec<BDDataControllerRec>(h, p);
    pr->dco.owner = n;
    pr->dco.termList = pt;
    // The terminal touches the node's right edge, with its hot point in the middle.
    pr->termBounds = Rect{int16(v + 10), int16(x + 22), int16(v + 20), int16(x + 32)};
    pr->termHotPoint = Point{int16(v + 15), int16(x + 27)};
    TerminalRec *tr = kx::ObjRec<TerminalRec>(h, t);
    // These back links must agree with the two lists above, which both hold this terminal.
    tr->owner = n;
    tr->dco = p;
    // Word 0 is the count and word 1 the SelfRefNode, so node 0 goes into word 2 and node 9999
    // into word 10,001, the last.
    W(h, nodeList, i + 2) = n;
    W(h, zList, i + 1) = n;
  }
  DiagramRec *d = kx::ObjRec<DiagramRec>(h, top);
  d->nodeList = nodeList;
  d->zPlaneList = zList;
  return h;
}

int32 gVisited = 0;
int32 Count(OHeap, int32) {
  ++gVisited;
  return 0;
}

void BM_Sanity(benchmark::State &state) {
  TheEngine();
  OHeap h = BuildHeap(kNodes);
  for (auto _ : state) {
    if (DiagSanityCheckHeap(h) != 0) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("the built heap is not sane");
      break;
    }
  }
  DisposeOHeap(h);
}

void BM_IterOHeapObjs(benchmark::State &state) {
  TheEngine();
  OHeap h = BuildHeap(kNodes);
  for (auto _ : state) {
    // Reset for each walk, so the counter reports the objects of one pass.
    gVisited = 0;
    IterOHeapObjs(h, Count);
    benchmark::DoNotOptimize(gVisited);
  }
  state.counters["objects"] = gVisited;
  DisposeOHeap(h);
}

BENCHMARK(BM_Sanity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IterOHeapObjs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("Sanity/IterOHeapObjs, a 50,000-object diagram heap", "BM_Sanity", "BM_IterOHeapObjs");
    // The goal is only printed; a higher ratio does not change the exit code here.
    std::printf("goal: ratio at most 10\n");
  });
}
