// A property node's loop on a numeric through the exported attribute call,
// against the panel's own routines doing the same work, in one run:
//  - 100,000 reads of the numeric's place (attribute 4) through
//    DoDDOAttrCall, against asking the numeric for its bounds directly
//    (GetBounds, as the panel's transfer and layout read them);
//  - 10,000 writes, alternately a text colour of the digital display and
//    the place, through DoDDOAttrCall, against showing 10,000 new values
//    of the same numeric with DisplayCtrlValue.
// Prints each ratio (attribute call time / direct time); the goals are 3
// for reads and 2 for writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxctrlop.h"
#include "kxdatatype.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "panelheap.h"
#include "ratioreporter.h"

namespace {

using panelheap::Panel;
constexpr int32 kReads = 100000, kWrites = 10000;

struct Numeric {
  std::unique_ptr<Panel> p = std::make_unique<Panel>(Rect{0, 0, 400, 600}, 0xFFFFFF, 20000);
  int32 ctl = 0, dco = 0;
  Numeric() {
    TMNewVI(p->VI());
    std::vector<uInt8> td = kx::TDFromNotation("f64");
    const TypeID f64 = TMAddTypeDesc(p->heap, td.data());
    ctl = p->Control(kClassNumeric, Rect{20, 20, 40, 100}, &dco);
    kx::PartHdr(p->heap, dco)->owner = p->fp;
    kx::ObjRec<DataDisplayObjectRec>(p->heap, ctl)->typeDesc = f64;
    p->Part(ctl, p->Label(Rect{20, 22, 40, 98}, "0"), kPartDigital);
  }
  ~Numeric() { TMDisposeVI(p->VI()); }
};

void BM_Reads_AttrCall(benchmark::State &s) {
  Numeric n;
  int32 place[2] = {};
  for (auto _ : s)
    for (int32 i = 0; i < kReads; ++i) {
      DoDDOAttrCall(n.p->heap, n.ctl, nullptr, 0, 1, i == kReads - 1, 4, place);
      benchmark::DoNotOptimize(place);
    }
  if (place[0] != 20 || place[1] != 20) s.SkipWithError("the place read wrong");
  s.SetItemsProcessed(s.iterations() * kReads);
}

void BM_Reads_Direct(benchmark::State &s) {
  Numeric n;
  Rect r{};
  for (auto _ : s)
    for (int32 i = 0; i < kReads; ++i) {
      ObjSendGetBounds(n.p->heap, n.ctl, &r, 0);
      benchmark::DoNotOptimize(r);
    }
  s.SetItemsProcessed(s.iterations() * kReads);
}

void BM_Writes_AttrCall(benchmark::State &s) {
  Numeric n;
  const int32 place[2] = {25, 20};
  if (DoDDOAttrCall(n.p->heap, n.ctl, nullptr, 0, 0, 1, 4, const_cast<int32 *>(place)) != 0x30080)
    s.SkipWithError("the place was not written");
  for (auto _ : s)
    for (int32 i = 0; i < kWrites; ++i) {
      if (i & 1) {
        const int32 place[2] = {20 + (i & 63), 20};
        DoDDOAttrCall(n.p->heap, n.ctl, nullptr, 0, 0, i == kWrites - 1, 4, const_cast<int32 *>(place));
      } else {
        uInt32 colour = uInt32(i) & 0xFFFFFF;
        DoDDOAttrCall(n.p->heap, n.ctl, nullptr, 0, 0, i == kWrites - 1, 12 + 5, &colour);
      }
    }
  s.SetItemsProcessed(s.iterations() * kWrites);
}

void BM_Writes_DisplayValue(benchmark::State &s) {
  Numeric n;
  float64 v = 0;
  for (auto _ : s)
    for (int32 i = 0; i < kWrites; ++i) {
      v += 1;
      DisplayCtrlValue(n.p->heap, n.dco, nullptr, &v);
    }
  s.SetItemsProcessed(s.iterations() * kWrites);
}

}  // namespace

BENCHMARK(BM_Reads_AttrCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reads_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Writes_AttrCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Writes_DisplayValue)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) return 1;
  InstallClassMethods();
  RegisterPanelMethods();
  RegisterCtrlOpMethods();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &rep) {
    std::printf("\nRatios:\n");
    rep.PrintRow(60, "100,000 attribute reads / GetBounds (goal 3)", "BM_Reads_AttrCall", "BM_Reads_Direct");
    rep.PrintRow(60, "10,000 colour and place writes / DisplayCtrlValue (goal 2)", "BM_Writes_AttrCall",
                 "BM_Writes_DisplayValue");
  });
}
