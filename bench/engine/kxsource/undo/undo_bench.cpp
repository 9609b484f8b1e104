// Backing up 1,000, 5,000 and 10,000 panel objects in one transaction, then
// dropping that entry (its copies freed), against copying the same objects
// inside the heap with CopyOHeapObj and freeing the copies, without any
// record. Goal: within 3 times at each size, and no growth faster than the
// count (the ratio stays level from 1,000 to 10,000).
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

void BM_UndoBackup(benchmark::State &s) {
  TestVI t(static_cast<int32>(s.range(0)));
  for (auto _ : s) {
    UndoOpenTransaction(t.vi, 5);
    for (int32 o : t.objs) UndoBackupObj(t.fp, o);
    UndoCloseTransaction(t.vi);
    UndoDropEntry(UndoGetBkupHeap(t.vi), 0);
    UndoDisposeTableIfEmpty(t.vi);
  }
}

void BM_CopyObjects(benchmark::State &s) {
  TestVI t(static_cast<int32>(s.range(0)));
  std::vector<int32> copies(t.objs.size());
  for (auto _ : s) {
    for (size_t i = 0; i < t.objs.size(); ++i) copies[i] = CopyOHeapObj(t.fp, t.objs[i], t.fp);
    for (int32 c : copies) DisposeOHeapObj(t.fp, c);
    benchmark::DoNotOptimize(copies.data());
  }
}

BENCHMARK(BM_UndoBackup)->Arg(1000)->Arg(5000)->Arg(10000);
BENCHMARK(BM_CopyObjects)->Arg(1000)->Arg(5000)->Arg(10000);

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  InstallManagerHooks();
  if (InitMemoryZones() != 0) return 1;
  InstallClassMethods();
  RegisterUndoClassMethods();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kCpu);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    for (const char *n : {"1000", "5000", "10000"}) {
      char label[96], a[64], b[64];
      std::snprintf(label, sizeof label, "back up %s objects, drop the entry / copy them (goal 3)", n);
      std::snprintf(a, sizeof a, "BM_UndoBackup/%s", n);
      std::snprintf(b, sizeof b, "BM_CopyObjects/%s", n);
      r.PrintRow(64, label, a, b);
    }
  });
}
