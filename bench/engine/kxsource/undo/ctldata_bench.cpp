// Undo and redo of a transaction that changed the default values of 1,000
// array controls of 10,000 doubles each, against CopyData of the same data
// twice (each copy freed again). Goal: within 2 times. The controls are
// builder-made data controllers whose GetDataPtr answers data areas of the
// benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "failurelog.h"
#include "kxclassmethods.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "managers.h"
#include "mgmemory.h"
#include "ratioreporter.h"
#include "undovi.h"

namespace {

constexpr int32 kControls = 1000, kElements = 10000;
// A 1-D array of float64, as the type manager holds it.
const uInt8 kArrayTD[] = {14, 0, 0x40, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0x0A, 0};

// The default value of control i: an array handle, kept here.
std::vector<UHandle> gDefaults;
int32 DefaultPtr(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  const int32 i = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dsOffset;
  return reinterpret_cast<int32>(&gDefaults[size_t(i)]);
}

UHandle NewArray() {
  UHandle h = DSNewHClr(8 + 8 * kElements);
  if (h) *reinterpret_cast<int32 *>(*h) = kElements;
  return h;
}

struct Controls {
  undobench::TestVI t{0};
  std::vector<int32> ctls;
  Controls() {
    TMNewVI(t.vi);
    const TypeID id = TMAddTypeDesc(t.fp, const_cast<uInt8 *>(kArrayTD));
    gDefaults.assign(kControls, nullptr);
    for (int32 i = 0; i < kControls; ++i) {
      const int32 dco =
          NewOHeapObj(t.fp, ObjClassRecByIndex(kClassFPDataController)->instanceSize, kClassFPDataController);
      const int32 ctl = NewOHeapObj(t.fp, ObjClassRecByIndex(kClassArray)->instanceSize, kClassArray);
      kx::ObjRec<FrontPanelDataControllerRec>(t.fp, dco)->ddo = ctl;
      kx::ObjRec<FrontPanelDataControllerRec>(t.fp, dco)->dsOffset = i;
      kx::ObjRec<DataControllerRec>(t.fp, dco)->typeDesc = id;
      kx::ObjRec<DataDisplayObjectRec>(t.fp, ctl)->typeDesc = id;
      kx::PartHdr(t.fp, ctl)->owner = dco;
      gDefaults[size_t(i)] = NewArray();
      ctls.push_back(ctl);
    }
    reinterpret_cast<InstrRec *>(*t.vi)->state |= 0x80000;
  }
  ~Controls() {
    UndoPurgeVI(t.vi);
    for (UHandle &h : gDefaults) DeflateData(kArrayTD, &h, &h + 1);
    TMDisposeVI(t.vi);
  }
};

void BM_UndoRedoDefaults(benchmark::State &s) {
  Controls c;
  UndoOpenTransaction(c.t.vi, 11);
  for (size_t i = 0; i < c.ctls.size(); ++i) {
    UndoBackupCtlData(c.t.fp, c.ctls[i], 1);
    reinterpret_cast<double *>(*gDefaults[i] + 8)[0] = 1.0;
  }
  UndoCloseTransaction(c.t.vi);
  for (auto _ : s) {
    UndoStep(c.t.vi, 0);
    UndoStep(c.t.vi, 1);
  }
}

void BM_CopyDataTwice(benchmark::State &s) {
  Controls c;
  for (auto _ : s) {
    for (UHandle h : gDefaults) {
      UHandle a = nullptr, b = nullptr;
      CopyData(kArrayTD, &h, &a);
      CopyData(kArrayTD, &h, &b);
      benchmark::DoNotOptimize(a);
      DeflateData(kArrayTD, &a, &a + 1);
      DeflateData(kArrayTD, &b, &b + 1);
    }
  }
}

BENCHMARK(BM_UndoRedoDefaults);
BENCHMARK(BM_CopyDataTwice);

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  InstallManagerHooks();
  if (InitMemoryZones() != 0 || TMInit() != 0) return 1;
  InstallClassMethods();
  InstallUndoWiring();
  UndoSetDepth(8);
  ObjSetMethod<kMsgGetDataPtr>(kClassFPDataController, DefaultPtr);
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kCpu);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(64, "undo and redo of 1,000 default values / CopyData twice (goal 2)", "BM_UndoRedoDefaults",
               "BM_CopyDataTwice");
  });
}
