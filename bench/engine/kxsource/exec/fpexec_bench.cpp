// Indicator writes from diagram code against what a program would
// otherwise use, measured in one run with the engine multi-threaded and the
// panel shown:
//  - a float64 indicator written 10^6 times with a new value each time,
//    the user-interface side draining the update queue every 1000 writes,
//    against a memcpy under a std::mutex per write;
//  - the same value written 10^6 times, against a memcmp under a
//    std::mutex per write (nothing is copied or queued then).
// The -2/12 events posted are counted. Prints each ratio (engine time /
// standard time); the goals are at most 3 and 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "kxclassmethods.h"
#include "execneighbours.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "kxfpexec.h"
#include "kxrunctl.h"
#include "kxobjlist.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgobjheap.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

constexpr int kWrites = 1000000;
constexpr int32 kTable = kDataSpaceHeaderSize, kRec = kTable + 36;

int64_t gEvents = 0;
int64_t gShown = 0;
int32 gList = 0;

// A data space with one flat float64 indicator attached to a shown panel.
struct Indicator {
  UHandle dsh = nullptr, tmap = nullptr, vi = nullptr, fp = nullptr;
  UPtr first = nullptr;
  Indicator() {
    std::vector<uInt8> map = kx::TDFromNotation("{i32,i32,i32,f64,f64,f64,f64,f64}");
    tmap = DSNewHandle(int32(map.size()));
    std::memcpy(*tmap, map.data(), map.size());
    vi = AZNewHClr(sizeof(InstrRec));
    // The panel: one controller in its list; showing a value is counted.
    fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
    const int32 dco = NewOHeapObj(fp, 36, 18);
    kx::OHeapWord(fp, dco + 24) = kRec;
    gList = NewOHeapObj(fp, 8, 7);
    kx::OHeapWord(fp, gList) = 0;
    ObjListInsert(fp, &gList, dco, 0);
    FPExecHooks().controllerList = [](OHeap) { return gList; };
    FPExecHooks().displayCtrlValue = [](OHeap, int32, const void *, const void *) -> MgErr {
      ++gShown;
      return mgNoErr;
    };
    FPExecHooks().invalControl = [](OHeap, int32) {};
    dsh = DSNewHClr(kRec + 12 + 8 + 5 * 8 + 16);
    DataSpace *ds = DSOf(dsh);
    ds->verifier = kDataSpaceTag;
    ds->vi = vi;
    ds->dsHandle = dsh;
    ds->dsTMap = tmap;
    ds->nDCOs = 1;
    ds->fpdcoTableOfst = kTable;
    *reinterpret_cast<DCOEntry *>(*dsh + kTable) = DCOEntry{0, kRec, 0, 8, 1, kRec, {}};
    reinterpret_cast<InstrRec *>(*vi)->ds = dsh;
    reinterpret_cast<InstrRec *>(*vi)->viType = kVITypeNormal;
    InitDisposeDCOOpDataFlags(rec(), 1);
    ds->updateTable = NewUpdateQueue(16);
    ExecAttachFPHeap(ds, fp, 1);
    ds->panelShown = 1;
    first = DCOBuffer(ds, kRec, DCOValueType(ds, 0), 8, 1);
  }
  ~Indicator() {
    ExecDispatchUserEvents();
    ExecAttachFPHeap(DSOf(dsh), nullptr, 0);
    InitDisposeDCOOpDataFlags(rec(), 0);
    DisposeUpdateQueue(static_cast<UpdateQueue *>(DSOf(dsh)->updateTable));
    DSDisposeHandle(dsh);
    DSDisposeHandle(tmap);
    AZDisposeHandle(vi);
    DisposeOHeap(fp);
  }
  DCOTransferRec *rec() { return reinterpret_cast<DCOTransferRec *>(*dsh + kRec); }
  void Write(const float64 &v) { WriteDCOTransferData(DSOf(dsh), 0, rec(), first, &v, 8, 1, 0); }
};

void Drain() { gEvents += ExecDispatchUserEvents(); }

void BM_Changing_Engine(benchmark::State &state) {
  Indicator ind;
  gEvents = gShown = 0;
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      ind.Write(float64(i));
      if (i % 1000 == 999) Drain();
    }
  }
  Drain();
  state.counters["events"] = benchmark::Counter(double(gEvents) / double(state.iterations()));
  state.counters["shown"] = benchmark::Counter(double(gShown) / double(state.iterations()));
}
BENCHMARK(BM_Changing_Engine)->Unit(benchmark::kMillisecond);

void BM_Changing_MutexMemcpy(benchmark::State &state) {
  std::mutex m;
  alignas(8) uInt8 buffer[8];
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      const float64 v = float64(i);
      std::lock_guard<std::mutex> lock(m);
      std::memcpy(buffer, &v, 8);
      benchmark::DoNotOptimize(buffer);
    }
  }
}
BENCHMARK(BM_Changing_MutexMemcpy)->Unit(benchmark::kMillisecond);

void BM_Unchanged_Engine(benchmark::State &state) {
  Indicator ind;
  ind.Write(7.0);
  Drain();
  gEvents = 0;
  const float64 v = 7.0;
  for (auto _ : state)
    for (int i = 0; i < kWrites; ++i) ind.Write(v);
  Drain();
  state.counters["events"] = benchmark::Counter(double(gEvents));
}
BENCHMARK(BM_Unchanged_Engine)->Unit(benchmark::kMillisecond);

void BM_Unchanged_MutexMemcmp(benchmark::State &state) {
  std::mutex m;
  alignas(8) float64 shown = 7.0;
  const float64 v = 7.0;
  int32 same = 0;
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      std::lock_guard<std::mutex> lock(m);
      same += std::memcmp(&shown, &v, 8) == 0;
      benchmark::DoNotOptimize(same);
    }
  }
}
BENCHMARK(BM_Unchanged_MutexMemcmp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) return 1;
  if (InitExec() != 0 || !ExecMultiThreaded()) return 1;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (engine time / standard time):\n");
    r.PrintRow(60, "changing values vs memcpy under std::mutex (goal 3)", "BM_Changing_Engine",
               "BM_Changing_MutexMemcpy");
    r.PrintRow(60, "unchanged values vs memcmp under std::mutex (goal 2)", "BM_Unchanged_Engine",
               "BM_Unchanged_MutexMemcmp");
  });
  FinishExec();
  return result;
}
