// The allocation pass, in one run:
//  - the relocation of a panel of 200 and 2,000 float64 controls (each
//    with its data block and its range triple) into a fresh data space,
//    against the same moves keyed by a std::unordered_map;
//  - AllocateVI of a 5,000-node chain, against laying out the same
//    entries with DSAllocTD alone.
// Making the tables, the fresh data space of the relocation and putting
// the values back between runs are not timed.
// Prints the ratios; the goals are at most 2 for the relocation at 2,000
// controls and at most 3 for AllocateVI.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "benchvi.h"
#include "diagbuild.h"
#include "kxallocate.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxctrlrecs.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxpanelalloc.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

void TheEngine() {
  StartTypingEngine();
  static const bool installed = [] {
    InstallAllocator();
    return true;
  }();
  (void)installed;
}

// A panel of n float64 numerics, laid out once: the VI keeps that data
// space, the one every run relocates from.
void Panel(BenchVI &v, int32 n) {
  Rec(v.vi)->viType = kVITypeHolder;
  const int32 panel = diagbuild::Make(v.fp, kClassFrontPanel);
  kx::OHeapWord(v.fp, OHeapRoot(v.fp) + 4 * kRootTopWord) = panel;
  const TypeID f64 = TMAddTypeDesc(v.fp, std::vector<uInt8>{4, 0, kTDF64, 0}.data());
  for (int32 i = 0; i < n; ++i) {
    const int32 dco = diagbuild::Make(v.fp, kClassFPDataController);
    const int32 ddo = diagbuild::Make(v.fp, kClassNumeric);
    kx::ObjRec<FrontPanelDataControllerRec>(v.fp, dco)->ddo = ddo;
    kx::ObjRec<DataControllerRec>(v.fp, dco)->typeDesc = f64;
    kx::ObjRec<DataDisplayObjectRec>(v.fp, ddo)->typeDesc = f64;
    kx::PartHdr(v.fp, ddo)->owner = dco;
    diagbuild::Append(v.fp, panel, kClusterDdoList, ddo);
  }
  CompileContext c;
  c.vi = v.vi;
  InitBookkeeping(c, v.vi);
  {
    ActiveCompileScope scope(c);
    if (AllocateVI(c, v.vi) != 0) c.errors |= kCompErrAllocFailed;
    DSAllocCommit(c, v.vi);
  }
  DisposeBookkeeping(c);
}

// Closes a relocation's fresh data space: the VI keeps its old one.
void Drop(CompileContext &c, InstrHandle vi) {
  Rec(vi)->ds = c.alloc.oldDS;
  Rec(vi)->dsTM = c.alloc.oldTM;
  if (c.alloc.dsHandle) {
    DeflateData(*c.alloc.tmHandle, *c.alloc.dsHandle, *c.alloc.dsHandle + c.alloc.dsSize);
    DSDisposeHandle(c.alloc.dsHandle);
  }
  if (c.alloc.tmHandle) DSDisposeHandle(c.alloc.tmHandle);
  c.alloc = DSAllocator{};
}

void BM_Relocate(benchmark::State &state) {
  TheEngine();
  BenchVI v(false);
  Panel(v, int32(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    CompileContext c;
    c.vi = v.vi;
    ActiveCompileScope scope(c);
    DSAllocFresh(c, v.vi);
    state.ResumeTiming();
    RelocationBegin(c);
    RelocationSweep(c, 0);
    RelocationSweep(c, 1);
    state.PauseTiming();
    if (c.errors) state.SkipWithError("the relocation failed");
    RelocationEnd(c, true);  // the values and pairs go back for the next run
    Drop(c, v.vi);
    state.ResumeTiming();
  }
  DisposeDataSpace(Rec(v.vi)->ds, 1);
  DSDisposeHandle(Rec(v.vi)->dsTM);
}

// The same moves: every pair found by its old type-map offset in a hash
// map, each datum copied over and swapped.
void BM_RelocateMap(benchmark::State &state) {
  TheEngine();
  BenchVI v(false);
  Panel(v, int32(state.range(0)));
  const int32 panel = kx::OHeapWord(v.fp, OHeapRoot(v.fp) + 4 * kRootTopWord);
  const int32 list = kx::OHeapWord(v.fp, panel + kClusterDdoList);
  std::vector<int32> ddos;
  for (int32 i = 0; i < ObjListCount(v.fp, list); ++i) ddos.push_back(ObjListEntry(v.fp, list, i));
  struct Move {
    int32 oldTm, oldDs, newTm, newDs;
  };
  for (auto _ : state) {
    state.PauseTiming();
    CompileContext c;
    c.vi = v.vi;
    ActiveCompileScope scope(c);
    DSAllocFresh(c, v.vi);
    std::vector<std::pair<int32, int32>> at;  // (object, field) of each pair
    for (int32 ddo : ddos) {
      at.push_back({kx::PartHdr(v.fp, ddo)->owner, offsetof(FrontPanelDataControllerRec, dsOffset)});
      at.push_back({ddo, kNumDsOffset});
    }
    std::unordered_map<int32, Move> moves;
    state.ResumeTiming();
    for (auto [obj, f] : at) {
      const int32 ds = kx::OHeapWord(v.fp, obj + f), tm = kx::OHeapWord(v.fp, obj + f + 4);
      moves.emplace(tm, Move{tm, ds, 0, 0});
    }
    for (auto [obj, f] : at) {
      Move &m = moves.find(kx::OHeapWord(v.fp, obj + f + 4))->second;
      if (!m.newDs) {
        ConstTDPtr old = *c.alloc.oldTM + m.oldTm;
        const std::vector<uInt8> td(old, old + TDSize(old));
        m.newDs = DSAllocTD(c, td.data(), &m.newTm, td[3] & kTMEntryFlag);
        const int32 size = DataSize(td.data());
        uInt8 *from = *c.alloc.oldDS + m.oldDs, *to = *c.alloc.dsHandle + m.newDs;
        for (int32 k = 0; k < size; ++k) std::swap(from[k], to[k]);
      }
      kx::OHeapWord(v.fp, obj + f) = m.newDs;
      kx::OHeapWord(v.fp, obj + f + 4) = m.newTm;
    }
    state.PauseTiming();
    for (auto [obj, f] : at) {
      for (auto &[tm, m] : moves) {
        if (kx::OHeapWord(v.fp, obj + f) != m.newDs) continue;
        kx::OHeapWord(v.fp, obj + f) = m.oldDs;
        kx::OHeapWord(v.fp, obj + f + 4) = m.oldTm;
        break;
      }
    }
    for (auto &[tm, m] : moves) {
      const int32 size = DataSize(*c.alloc.oldTM + m.oldTm);
      uInt8 *from = *c.alloc.oldDS + m.oldDs, *to = *c.alloc.dsHandle + m.newDs;
      for (int32 k = 0; k < size; ++k) std::swap(from[k], to[k]);
    }
    Drop(c, v.vi);
    state.ResumeTiming();
  }
  DisposeDataSpace(Rec(v.vi)->ds, 1);
  DSDisposeHandle(Rec(v.vi)->dsTM);
}

// A chain of n plain nodes, every controller with its own record.
struct Chain {
  BenchVI v{false};
  CompileContext c;
  std::vector<int32> dcos;
  explicit Chain(int32 n) {
    Rec(v.vi)->viType = kVITypeHolder;
    diagbuild::Diagram d(v.bd);
    int32 prev = d.Source(v.i32);
    dcos.push_back(kx::ObjRec<TerminalRec>(v.bd, prev)->dco);
    for (int32 i = 0; i < n; ++i) {
      const int32 node = d.Node(kClassStandardNode);
      const int32 in = d.DCO(kClassBlockDiagDataController, v.i32);
      const int32 out = d.DCO(kClassBlockDiagDataController, v.i32, kDCOOutput);
      d.Wire(prev, {d.Term(node, in)});
      prev = d.Term(node, out);
      dcos.push_back(in);
      dcos.push_back(out);
    }
    c.vi = v.vi;
    InitBookkeeping(c, v.vi);
    for (int32 dco : dcos) MakeBookkeepRec(c, v.bd, dco);
  }
  ~Chain() {
    DisposeBookkeeping(c);
    if (UHandle ds = Rec(v.vi)->ds) {
      DisposeDataSpace(ds, 1);
      DSDisposeHandle(Rec(v.vi)->dsTM);
    }
  }
  void Reset() {
    for (int32 dco : dcos) {
      BookkeepRec *r = DCOBookkeepRec(c, v.bd, dco);
      r->dsOffset = r->tdOffset = -1;
    }
  }
};

void BM_AllocateVI(benchmark::State &state) {
  TheEngine();
  Chain ch(int32(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ch.Reset();
    ActiveCompileScope scope(ch.c);
    state.ResumeTiming();
    benchmark::DoNotOptimize(AllocateVI(ch.c, ch.v.vi));
    state.PauseTiming();
    if (ch.c.errors) state.SkipWithError("the allocation failed");
    Drop(ch.c, ch.v.vi);
    state.ResumeTiming();
  }
}

void BM_DSAllocTD(benchmark::State &state) {
  TheEngine();
  Chain ch(int32(state.range(0)));
  std::vector<ConstTDPtr> types;
  for (int32 dco : ch.dcos)
    types.push_back(TMGetTypeDesc(ch.v.bd, kx::ObjRec<DataControllerRec>(ch.v.bd, dco)->typeDesc));
  for (auto _ : state) {
    state.PauseTiming();
    ActiveCompileScope scope(ch.c);
    state.ResumeTiming();
    DSAllocFresh(ch.c, ch.v.vi);
    for (ConstTDPtr t : types) {
      int32 tm = 0;
      benchmark::DoNotOptimize(DSAllocTD(ch.c, t, &tm, 0));
    }
    state.PauseTiming();
    Drop(ch.c, ch.v.vi);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Relocate)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelocateMap)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllocateVI)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DSAllocTD)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: relocation at 2,000 controls at most 2, AllocateVI at most 3\n");
    for (const char *n : {"200", "2000"})
      r.PrintRatio(std::string("relocation/map ") + n, std::string("BM_Relocate/") + n,
                   std::string("BM_RelocateMap/") + n);
    r.PrintRatio("AllocateVI/DSAllocTD 5000", "BM_AllocateVI/5000", "BM_DSAllocTD/5000");
  });
}
