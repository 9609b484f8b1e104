// One blink timer tick of 200 blinking numeric controls on a shown panel of
// a running VI (each control's digital display repainted in the blink
// colours or back), against painting the same 200 rectangles directly.
// Goal: a tick under 5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "failurelog.h"
#include "headlesswindows.h"
#include "kxblink.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxsettings.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgdraw.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "panelheap.h"
#include "ratioreporter.h"
#include "wtimer.h"

namespace {

using panelheap::Panel;
// 200 boxes in 10 columns make 20 rows, so the grid is 480 high and 640 wide and fits the 600 by
// 700 panel.
constexpr int32 kCount = 200, kCols = 10, kCellH = 24, kCellW = 64;
Wind gWindow = nullptr;
alignas(8) uInt8 gData[64];

// Row-major cell i, two pixels short of the pitch so neighbours never touch: i = 23 is row 2,
// column 3, giving top 48, left 192, bottom 70, right 254.
Rect Box(int32 i) {
  const int16 v = static_cast<int16>((i / kCols) * kCellH), h = static_cast<int16>((i % kCols) * kCellW);
  return Rect{v, h, static_cast<int16>(v + kCellH - 2), static_cast<int16>(h + kCellW - 2)};
}

// Only the tick is inside the timed loop; building the panel, switching the blinking on and
// tearing down stay outside it.
void BM_BlinkTick(benchmark::State &s) {
  Panel p(Rect{0, 0, 600, 700}, 0xC0C0C0, 200 * kCount + 8000);
  TMNewVI(p.VI());
  p.Rec()->viType = kVITypeNormal;
  p.Rec()->execState = viRunning;
  std::vector<uInt8> td = kx::TDFromNotation("i32");
  // The type is added to the panel's heap once, and its id is shared by the 200 numerics and their
  // controllers.
  const TypeID id = TMAddTypeDesc(p.heap, td.data());
  std::vector<int32> controls;
  for (int32 i = 0; i < kCount; ++i) {
    int32 dco = 0;
    const int32 n = p.Control(kClassNumeric, Box(i), &dco);
    kx::ObjRec<DataDisplayObjectRec>(p.heap, n)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
    // The inset leaves 18 by 58 pixels of the 22 by 62 box. BM_DirectPaint insets by the same
    // amount; change both together or the ratio compares different areas.
    Rect inner = Box(i);
    DInsetRect(&inner, 2, 2);
    p.RectPart(n, kPartDigital, inner, 0xFFFFFF);
    controls.push_back(n);
  }
  p.SetWindow(gWindow);
  InsertVIInList(p.VI());
  BlinkInit();
  for (int32 n : controls) BlinkSetOn(p.heap, n, 1);
  // SkipWithError does not return: the timed loop then runs no iterations, but the teardown below
  // still happens.
  if (BlinkStateNow().count != kCount) s.SkipWithError("the controls did not start blinking");
  // The tick is called directly with the timer's id, so the loop never waits for the configured
  // blink interval.
  for (auto _ : s) BlinkTimerTick(kBlinkTimerId);
  for (int32 n : controls) BlinkSetOn(p.heap, n, 0);
  // One more untimed tick runs after the controls are switched off and before the timer is killed.
  BlinkTimerTick(kBlinkTimerId);
  WKillTimer(kAppWind, kBlinkTimerId);
  // The VI leaves the list and the panel lets go of the shared window before the VI's types are
  // disposed; the panel itself dies last, at scope exit.
  RemoveVIFromList(p.VI());
  p.SetWindow(nullptr);
  TMDisposeVI(p.VI());
  s.SetItemsProcessed(s.iterations() * kCount);
}

// The same rectangles painted straight into the window, alternating colours.
void BM_DirectPaint(benchmark::State &s) {
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  bool on = false;
  for (auto _ : s) {
    on = !on;
    // The colour flips on each pass, so no pass repaints what is already there.
    DSelectNormPen(on ? 0xFF0000 : 0xFFFFFF, on ? 0xFF0000 : 0xFFFFFF);
    for (int32 i = 0; i < kCount; ++i) {
      Rect inner = Box(i);
      DInsetRect(&inner, 2, 2);
      DPaintRect(&inner);
    }
  }
  WRestore(saved);
  s.SetItemsProcessed(s.iterations() * kCount);
}

BENCHMARK(BM_BlinkTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPaint)->Unit(benchmark::kMillisecond);

bool StartWindows() {
  if (!kx::bench::StartHeadlessWindows()) return false;
  // The timer list is created only if none exists yet; a nonzero result from WInitTimerList counts
  // as failure.
  if (!WTimerListHandle() && WInitTimerList()) return false;
  // 600 high and 700 wide, the same size as the panel in BM_BlinkTick.
  const Rect bounds{40, 40, 640, 740};
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x05" "panel"), WNullEventProc, &bounds, 0, true, 0);
  return gWindow != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) return 1;
  if (!StartWindows()) {
    std::fprintf(stderr, "the window layer did not start\n");
    return 1;
  }
  InstallClassMethods();
  InstallPanelWiring();
  // The hooks ignore their arguments: whichever heap or controller asks, the answer is the one
  // static buffer and the number 16.
  ObjDataHooks().currentDataSpace = [](OHeap) -> UPtr { return gData; };
  ObjDataHooks().dcoTransfer = [](OHeap, int32, const uInt8 *) { return int32{16}; };
  // Stored before the benchmarks run, because BlinkInit is called inside BM_BlinkTick.
  Settings().key[kCfgBlinkInterval] = 1000;
  Settings().key[kCfgBlinkForeColor] = 0xFFFF00;
  Settings().key[kCfgBlinkBackColor] = 0xFF0000;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &rep) {
    std::printf("\nRatios:\n");
    rep.PrintRow(60, "tick of 200 blinking controls / direct painting", "BM_BlinkTick", "BM_DirectPaint");
    if (const double *t = rep.Time("BM_BlinkTick")) std::printf("one tick of 200 controls: %.2f ms (goal under 5)\n", *t);
  });
}
