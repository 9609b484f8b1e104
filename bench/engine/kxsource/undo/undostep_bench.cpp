// Undo and redo of one transaction that moved 10,000 panel objects (each
// object backed up and one word changed), against exchanging the same
// object bytes with SwapBlock alone. Goal: within 3 times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "failurelog.h"
#include "kxclassmethods.h"
#include "kxclasses.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxobjmsg.h"
#include "kxundo.h"
#include "managers.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "ratioreporter.h"
#include "undovi.h"

namespace {

using undobench::TestVI;

void BM_UndoRedoMove(benchmark::State &s) {
  TestVI t(static_cast<int32>(s.range(0)));
  UndoOpenTransaction(t.vi, 8);
  for (int32 o : t.objs) {
    // The backup comes before the change, so that the entry holds the object's old bytes for the
    // undo to bring back.
    UndoBackupObj(t.fp, o);
    kx::OHeapWord(t.fp, o + 4) += 8;
  }
  UndoCloseTransaction(t.vi);
  for (auto _ : s) {
    // One undo and one redo leave the objects moved again, so each iteration starts from the same
    // state.
    UndoStep(t.vi, 0);
    UndoStep(t.vi, 1);
  }
}

void BM_SwapBlocks(benchmark::State &s) {
  TestVI t(static_cast<int32>(s.range(0)));
  std::vector<int32> copies;
  // The copies live in the panel heap itself and go when TestVI disposes of it. They are kept as
  // offsets and added to *t.fp at each use.
  for (int32 o : t.objs) copies.push_back(CopyOHeapObj(t.fp, o, t.fp));
  for (auto _ : s) {
    // Two passes match the undo and the redo: the second swap puts the original bytes back. Each
    // swap begins 4 bytes before the object's offset, hence the 4 added to its size: a size of 24
    // swaps 28 bytes.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < t.objs.size(); ++i)
        SwapBlock(*t.fp + t.objs[i] - 4, *t.fp + copies[i] - 4, GetOHeapObjSize(t.fp, t.objs[i]) + 4);
    benchmark::DoNotOptimize(*t.fp);
  }
}

// The argument is added to the name, giving "BM_UndoRedoMove/10000", which the ratio row in main
// must repeat exactly.
BENCHMARK(BM_UndoRedoMove)->Arg(10000);
BENCHMARK(BM_SwapBlocks)->Arg(10000);

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  InstallManagerHooks();
  // The zones must be ready before any benchmark runs, since TestVI allocates its handles and
  // heaps as it is constructed.
  if (InitMemoryZones() != 0) return 1;
  InstallClassMethods();
  RegisterUndoClassMethods();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kCpu);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(64, "undo and redo of 10,000 moved objects / SwapBlock alone (goal 3)", "BM_UndoRedoMove/10000",
               "BM_SwapBlocks/10000");
  });
}
