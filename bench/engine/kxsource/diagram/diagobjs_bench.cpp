// Making and taking apart diagram objects under undo, in one run: n mixed
// nodes (half Build Arrays of two rows, half For Loops with a tunnel) made
// through their Init and Adopt methods and disposed through Dispose, each
// step in an undo transaction, against making and freeing the same
// objects (the same classes and sizes, counted from one build) with ObjNew
// and ObjDispose, without undo. Goal: within 4 times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxdataspace.h"
#include "kxdiagobjs.h"
#include "kxdiagrecs.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "managers.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

using namespace kx::bd;

// A VI with a registered type list, a diagram heap and its top diagram.
struct BenchVI {
  // The record and the data space point at each other, through r->ds and the data space's own vi
  // field.
  UHandle vi = nullptr, ds = nullptr;
  OHeap fp = nullptr, bd = nullptr;
  int32 top = 0;
  BenchVI() {
    vi = AZNewHClr(sizeof(InstrRec));
    ds = DSNewHClr(kDataSpaceHeaderSize);
    auto *r = reinterpret_cast<InstrRec *>(*vi);
    r->viType = kVITypeNormal;
    r->state = kVIStateEditMode;
    r->name[0] = 4;
    std::memcpy(r->name + 1, "B.vi", 4);
    r->ds = ds;
    DSOf(ds)->vi = vi;
    fp = NewOHeap(4096, kOHeapKindFPHP, 132, kClassHdrExtension);
    bd = NewOHeap(1 << 20, kOHeapKindBDHP, 132, kClassHdrExtension);
    r->fpHeap = fp;
    r->bdHeap = bd;
    // Word 1 of each heap's root leads back to the VI. The handle is kept in an int32, so this
    // code needs 32-bit pointers.
    for (OHeap h : {fp, bd}) kx::OHeapWord(h, OHeapRoot(h) + 4) = reinterpret_cast<int32>(vi);
    const int32 panel = NewOHeapObj(fp, 76, kClassFrontPanel);
    kx::OHeapWord(fp, OHeapRoot(fp)) = panel;
    kx::OHeapWord(fp, panel + 56) = reinterpret_cast<int32>(ds);
    TMNewVI(vi);
    top = NewOHeapObj(bd, sizeof(DiagramRec), kClassDiagram);
    // Cleared first, so that DiagramOInit starts from zeros and not from whatever the heap block
    // held.
    std::memset(*bd + top, 0, sizeof(DiagramRec));
    kx::OHeapWord(bd, OHeapRoot(bd)) = top;
    DiagramOInit(bd, top);
  }
  // Undo and the type list are released while the VI and its heaps still exist, since both calls
  // take the VI handle; that handle goes last.
  ~BenchVI() {
    UndoPurgeVI(vi);
    TMDisposeVI(vi);
    DisposeOHeap(fp);
    DisposeOHeap(bd);
    DSDisposeHandle(ds);
    AZDisposeHandle(vi);
  }
};

// Allocates through undo, so the object belongs to the open transaction. Gives 0 if the allocation
// fails, otherwise what Init returns, which Build uses as the object's offset.
int32 Make(OHeap bd, int32 cls, ObjArg a = {}, ObjArg b = {}, ObjArg c = {}) {
  const int32 obj = UndoNewObj(bd, ObjClassRecByIndex(cls)->instanceSize, cls);
  if (!obj) return 0;
  // The heap is dereferenced again after the allocation, which may have moved its block; offsets
  // stay valid where pointers would not.
  std::memset(*bd + obj, 0, size_t(GetOHeapObjSize(bd, obj)));
  return ObjSendInit(bd, obj, a, b, c);
}

// n nodes made and adopted by the top diagram: their offsets.
std::vector<int32> Build(BenchVI &v, int32 n) {
  std::vector<int32> nodes;
  const Rect tr{140, 118, 150, 128};
  for (int32 i = 0; i < n; ++i) {
    // A 50 by 50 grid in steps of 4: node 49 is at (296, 100), node 50 at (100, 104), and node
    // 2500 is back at (100, 100), so 10,000 nodes lie four deep.
    const Point at{int16(100 + (i % 50) * 4), int16(100 + (i / 50) % 50 * 4)};
    int32 node = 0;
    if (i % 2 == 0) {
      node = Make(v.bd, kClassBuildArray, DiagPointArg(at), 2);
    } else {
      node = Make(v.bd, kClassForLoop, DiagPointArg(at));
      // Every loop's tunnel has the same rectangle, wherever its loop lies; (145, 123) is the
      // middle of that rectangle.
      const int32 tun = Make(v.bd, kClassLoopTunnel, &tr, DiagPointArg(Point{145, 123}));
      for (int32 k = 0; k < 2; ++k) {
        // Terminals get no Init message, so clearing them is their whole preparation. Adoption
        // then runs from the inside out: terminals into tunnel, tunnel into loop, node into the
        // diagram.
        const int32 t = UndoNewObj(v.bd, sizeof(TerminalRec), kClassTerminal);
        std::memset(*v.bd + t, 0, sizeof(TerminalRec));
        ObjSendAdopt(v.bd, tun, t, kAppendAt);
      }
      ObjSendAdopt(v.bd, node, tun, kAppendAt);
    }
    ObjSendAdopt(v.bd, v.top, node, kAppendAt);
    nodes.push_back(node);
  }
  return nodes;
}

void BM_InitAdoptDispose(benchmark::State &s) {
  const int32 n = int32(s.range(0));
  // The VI is built once, outside the timed loop; only its nodes come and go.
  BenchVI v;
  for (auto _ : s) {
    UndoOpenTransaction(v.vi, 8);
    const std::vector<int32> nodes = Build(v, n);
    UndoCloseTransaction(v.vi);
    UndoOpenTransaction(v.vi, 8);
    for (int32 node : nodes) {
      // The message goes first, because the class's method needs the node's record to still be
      // there; the node itself is then given up through undo.
      ObjSendDispose(v.bd, node);
      UndoDisposeObj(v.bd, node);
    }
    UndoCloseTransaction(v.vi);
    // Drops the undo records of both transactions, so that they don't pile up from one round to
    // the next. Its cost is part of the measured time.
    UndoPurgeVI(v.vi);
  }
}

// The classes and sizes one build makes.
std::vector<std::pair<int32, int32>> gMade;
// The heap walk's callbacks capture nothing, so they reach the set through this pointer. It refers
// to a local of ObjectsOfABuild and is good only during that call.
std::set<int32> *gBefore = nullptr;
std::vector<std::pair<int32, int32>> ObjectsOfABuild(int32 n) {
  BenchVI v;
  std::set<int32> before;
  gBefore = &before;
  // Notes what the heap holds before the build, so that the top diagram and the like are not
  // counted as made.
  IterOHeapObjs(v.bd, [](OHeap, int32 obj) -> int32 {
    gBefore->insert(obj);
    return 0;
  });
  UndoOpenTransaction(v.vi, 8);
  Build(v, n);
  UndoCloseTransaction(v.vi);
  gMade.clear();
  IterOHeapObjs(v.bd, [](OHeap h, int32 obj) -> int32 {
    // Undo's backup copies are left out: the plain loop should make only the objects of the
    // diagram itself.
    if (!gBefore->count(obj) && !UndoIsBkupObj(h, obj)) gMade.push_back({OHeapObjClass(h, obj), GetOHeapObjSize(h, obj)});
    return 0;
  });
  return gMade;
}

void BM_ObjNewDispose(benchmark::State &s) {
  const std::vector<std::pair<int32, int32>> objs = ObjectsOfABuild(int32(s.range(0)));
  BenchVI v;
  std::vector<int32> made(objs.size());
  for (auto _ : s) {
    for (size_t i = 0; i < objs.size(); ++i) {
      made[i] = ObjNew(v.bd, ObjClassRecByIndex(objs[i].first)->name, 0);
      // ObjNew knows only the class, so an object that ended up larger in the build is grown to
      // its recorded size. The resize takes the offset's address because it can change.
      if (made[i] && GetOHeapObjSize(v.bd, made[i]) < objs[i].second) ResizeOHeapObj(v.bd, &made[i], objs[i].second);
    }
    for (int32 o : made)
      if (o) ObjDispose(v.bd, o);
    benchmark::DoNotOptimize(made.data());
  }
}

// The arguments become part of the benchmark names, such as BM_InitAdoptDispose/1000, which the
// rows printed in main must match.
BENCHMARK(BM_InitAdoptDispose)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjNewDispose)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  InstallManagerHooks();
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) return 1;
  // Has to come before any benchmark runs, as Make and the dispose loop work by sending messages
  // to the classes.
  InstallClassMethods();
  RegisterUndoClassMethods();
  InstallUndoWiring();
  using kx::bench::RatioReporter;
  // Ratios are taken from CPU time, not elapsed time.
  RatioReporter reporter(RatioReporter::Clock::kCpu);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(64, "1,000 nodes made and disposed under undo / ObjNew+ObjDispose (goal 4)",
               "BM_InitAdoptDispose/1000", "BM_ObjNewDispose/1000");
    r.PrintRow(64, "10,000 nodes made and disposed under undo / ObjNew+ObjDispose (goal 4)",
               "BM_InitAdoptDispose/10000", "BM_ObjNewDispose/10000");
  });
}
