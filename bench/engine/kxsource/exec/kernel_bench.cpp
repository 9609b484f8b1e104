// SubVI calls through the execution kernel against what a program would
// otherwise use to serialise one call at a time, measured in one run:
//  - VIEntrance and VIExit of a trivial non-reentrant subVI, uncontended,
//    against a std::mutex lock and unlock per call;
//  - SubrVIEntrance and SubrVIExit of a subroutine VI against an atomic
//    test-and-set and clear per call.
// Each loop makes 10^6 calls. Prints each ratio (engine time / standard
// time); the goal is at most 3.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "kxclassmethods.h"
#include "execneighbours.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "kxkernel.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

constexpr int64_t kCalls = 1000000;

struct Space {
  std::vector<int32> block;
  explicit Space(bool subroutine) {
    block.assign(kDataSpaceHeaderSize / 4 + 64, 0);
    DataSpace *d = ds();
    InitVIEntryRec(&d->entry, 0, subroutine);
    d->verifier = kDataSpaceTag;
    d->priority = 1;
    d->dsPrefEClass = -1;
    d->dsExecSystemIndex = ExecSlotIndex(1, -1);
    d->goElement.verifier = kQElementTag;
    d->goElement.dsPtr = d;
    d->goElement.priority = 1;
    d->goElement.parmPtr = DSData(d);
  }
  ~Space() { DisposeVIEntryRec(&ds()->entry); }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
};

// The calling thread as the kernel sees it: a context of the standard
// normal slot (not the slot's own thread, which stays idle).
ExecContext CallerContext() {
  ExecContext c{};
  c.verifier = kExecContextTag;
  c.slot = ExecSlotIndex(1, kEClassNormal);
  c.prEQ = ExecSlotPrEQ(c.slot);
  c.eClass = kEClassNormal;
  c.thPriority = 1;
  return c;
}

void BM_Call_VIEntranceExit(benchmark::State &state) {
  Space sub(false), caller(false);
  ExecContext c = CallerContext();
  QElement *qe = &caller.ds()->goElement;
  qe->ec = &c;
  int64_t ok = 0;
  for (auto _ : state) {
    ok += VIEntrance(qe, &sub.ds()->entry);
    ok += VIExit(&sub.ds()->entry) == qe;
  }
  if (ok != 2 * state.iterations()) state.SkipWithError("a call did not go straight through");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Call_VIEntranceExit)->Iterations(kCalls);

void BM_Call_StdMutex(benchmark::State &state) {
  std::mutex m;
  int64_t calls = 0;
  for (auto _ : state) {
    m.lock();
    benchmark::DoNotOptimize(++calls);
    m.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Call_StdMutex)->Iterations(kCalls);

void BM_Call_SubrVIEntranceExit(benchmark::State &state) {
  Space sub(true), caller(false);
  ExecContext c = CallerContext();
  QElement *qe = &caller.ds()->goElement;
  qe->ec = &c;
  int64_t ok = 0;
  for (auto _ : state) {
    ok += SubrVIEntrance(qe, &sub.ds()->entry);
    ok += SubrVIExit(&sub.ds()->entry) == qe;
  }
  if (ok != 2 * state.iterations()) state.SkipWithError("a call was skipped");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Call_SubrVIEntranceExit)->Iterations(kCalls);

void BM_Call_AtomicTestAndSet(benchmark::State &state) {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  int64_t calls = 0;
  for (auto _ : state) {
    if (!busy.test_and_set(std::memory_order_acq_rel)) {
      benchmark::DoNotOptimize(++calls);
      busy.clear(std::memory_order_release);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Call_AtomicTestAndSet)->Iterations(kCalls);

// One engine thread, in the standard normal slot, so that entry records
// get their locks.
Bool32 ReadKey(const char *key, int32 *value) {
  char name[128];
  ExecCfgKeyName(141, name, sizeof name);
  if (std::strcmp(key, name) == 0) {
    *value = -1;
    return 1;
  }
  for (int32 slot = 1; slot < kNumExecSlots; ++slot) {
    ExecCfgKeyName(141 + slot, name, sizeof name);
    if (std::strcmp(key, name) == 0) {
      *value = slot == 2 ? 1 : 0;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  ExecNeighboursOf().readIntKey = ReadKey;
  if (InitExec() != 0 || !ExecMultiThreaded()) return 1;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (engine time / standard time):\n");
    r.PrintRow(60, "VIEntrance+VIExit vs std::mutex lock+unlock (goal 3)", "BM_Call_VIEntranceExit/iterations:1000000",
               "BM_Call_StdMutex/iterations:1000000");
    r.PrintRow(60, "SubrVIEntrance+SubrVIExit vs atomic test-and-set (goal 3)",
               "BM_Call_SubrVIEntranceExit/iterations:1000000", "BM_Call_AtomicTestAndSet/iterations:1000000");
  });
  FinishExec();
  return result;
}
