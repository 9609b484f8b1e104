// Values reaching a headless window through DisplayCtrlValue: 1,000 numeric
// indicators of a running VI updated at once (one frame of a 100 Hz
// update) and a 20 x 20 view of a 10,000-element array, against formatting
// the same numbers and drawing their texts directly into the same boxes;
// and 1,000 unchanged values against a memcmp pass over them. Goals: the
// 1,000 indicators under 16.7 ms and within 2 times the direct drawing;
// the array view within 2 times; unchanged values within 1.2 times the
// memcmp pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "failurelog.h"
#include "headlesswindows.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxdatatype.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgoccur.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "panelheap.h"
#include "ratioreporter.h"

namespace {

using panelheap::Panel;
// 1,000 boxes in 25 columns make 40 rows: 800 high and 1,500 wide, exactly the panel and window
// size used below. Changing a constant means changing those rectangles too.
constexpr int32 kCount = 1000, kCols = 25, kCellH = 20, kCellW = 60;
Wind gWindow = nullptr;

// The id comes from adding the type to this panel's heap, so each panel asks for its own.
TypeID F64(Panel &p) {
  std::vector<uInt8> td = kx::TDFromNotation("f64");
  return TMAddTypeDesc(p.heap, td.data());
}

// Row-major cell i with a two pixel gap to its neighbours: i = 26 is row 1, column 1, giving top
// 20, left 60, bottom 38, right 118.
Rect Box(int32 i) {
  const int16 v = static_cast<int16>((i / kCols) * kCellH), h = static_cast<int16>((i % kCols) * kCellW);
  return Rect{v, h, static_cast<int16>(v + kCellH - 2), static_cast<int16>(h + kCellW - 2)};
}

// 1,000 numeric indicators with their digital displays, on a shown panel.
struct Indicators {
  std::unique_ptr<Panel> p = std::make_unique<Panel>(Rect{0, 0, 800, 1500}, 0xFFFFFF, 400 * kCount + 8000);
  std::vector<int32> dcos, texts;
  Indicators() {
    TMNewVI(p->VI());
    const TypeID f64 = F64(*p);
    for (int32 i = 0; i < kCount; ++i) {
      int32 dco = 0;
      // Control returns the numeric and hands back its controller through dco. The type goes on
      // the numeric, while DisplayCtrlValue is later called with the controller, hence the
      // separate list.
      const int32 n = p->Control(kClassNumeric, Box(i), &dco);
      kx::ObjRec<DataDisplayObjectRec>(p->heap, n)->typeDesc = f64;
      texts.push_back(p->Part(n, p->Label(Box(i), "0"), kPartDigital));
      dcos.push_back(dco);
    }
    // Attached only once all the controls exist, so building them is not done on a shown panel.
    p->SetWindow(gWindow);
  }
  // The window is shared by the benchmarks, so the panel detaches first. The body runs before the
  // members are destroyed, so the heap still exists when the VI is disposed.
  ~Indicators() {
    p->SetWindow(nullptr);
    TMDisposeVI(p->VI());
  }
};

void BM_Indicators_Display(benchmark::State &s) {
  Indicators d;
  float64 base = 0;
  for (auto _ : s) {
    base += 1;
    for (int32 i = 0; i < kCount; ++i) {
      // Base grows by 1 each frame, so no indicator gets the same value twice running: indicator 4
      // shows 2, then 3, then 4. The null argument means no old value is supplied to compare with.
      const float64 v = base + i * 0.25;
      DisplayCtrlValue(d.p->heap, d.dcos[i], nullptr, &v);
    }
  }
  s.SetItemsProcessed(s.iterations() * kCount);
}

// The same numbers formatted and drawn straight into the same boxes.
void BM_Indicators_Direct(benchmark::State &s) {
  Indicators d;
  Wind saved = nullptr;
  // Drawing below goes to gWindow until WRestore puts back the window stored in saved.
  WSetup(gWindow, &saved);
  float64 base = 0;
  for (auto _ : s) {
    base += 1;
    for (int32 i = 0; i < kCount; ++i) {
      const float64 v = base + i * 0.25;
      char text[64];
      // The returned length is passed on to TBox, so the text does not depend on a terminator.
      const int32 len = NumToText(&v, kNumF64, 0, text, sizeof text);
      const Rect r = Box(i);
      TBox(&r, 0, reinterpret_cast<const uInt8 *>(text), len, 0, kDColorBlack, kDColorWhite, kDColorBlack,
           kDColorWhite);
    }
  }
  WRestore(saved);
  s.SetItemsProcessed(s.iterations() * kCount);
}

// Old and new value are the same address, so they are equal by construction and the loop times how
// quickly an unchanged value is dismissed.
void BM_Unchanged_Display(benchmark::State &s) {
  Indicators d;
  std::vector<float64> values(kCount, 1.5);
  for (auto _ : s)
    for (int32 i = 0; i < kCount; ++i) DisplayCtrlValue(d.p->heap, d.dcos[i], &values[i], &values[i]);
  s.SetItemsProcessed(s.iterations() * kCount);
}

void BM_Unchanged_Memcmp(benchmark::State &s) {
  std::vector<float64> a(kCount, 1.5), b(kCount, 1.5);
  for (auto _ : s) {
    int32 same = 0;
    for (int32 i = 0; i < kCount; ++i) {
      // Makes the compiler assume memory may have changed, so it cannot fold the 1,000 comparisons
      // of constant data into one result.
      benchmark::DoNotOptimize(a.data());
      same += std::memcmp(&a[i], &b[i], sizeof(float64)) == 0;
    }
    benchmark::DoNotOptimize(same);
  }
  s.SetItemsProcessed(s.iterations() * kCount);
}

// A 20 x 20 view of a 10,000-element array: the element moved from cell to
// cell, each showing its value.
UHandle gArray = nullptr;
// Finds the element for the cell held in the array's oRC. The block starts with an int32 count,
// and the 8-byte elements begin at offset 8. Rows are 100 elements long, so cell (2, 3) is element
// 203 at offset 8 + 1,624 = 1,632. An index at or past the count gives null.
UPtr CellOf(OHeap heap, int32 array, UHandle data, int32) {
  const Point orc = kx::ObjRec<ArrayRec>(heap, array)->oRC;
  const int32 index = orc.v * 100 + orc.h;
  int32 n = 0;
  std::memcpy(&n, *data, 4);
  return index < n ? *data + 8 + 8 * index : nullptr;
}

// The array's 10,000 values of one update.
void NewArrayValues(float64 base) {
  // All 10,000 elements are rewritten although only 400 are shown. Both array benchmarks do this
  // inside their timed loops, so the cost weighs equally on each side of the ratio.
  for (int32 i = 0; i < 10000; ++i) {
    const float64 v = base + i;
    std::memcpy(*gArray + 8 + 8 * i, &v, 8);
  }
}

void BM_ArrayView_Display(benchmark::State &s) {
  Panel p(Rect{0, 0, 800, 1500}, 0xFFFFFF, 20000);
  TMNewVI(p.VI());
  int32 dco = 0;
  const int32 a = p.Control(kClassArray, Rect{0, 0, 20 * kCellH, 20 * kCellW}, &dco);
  p.RectPart(a, kPartContent, Rect{0, 0, 20 * kCellH, 20 * kCellW}, 0xFFFFFF);
  // The point is the last cell counted from zero, so 19, 19 gives 20 rows and 20 columns.
  const int32 elem = p.Array(a, kClassNumeric, Rect{0, 0, kCellH, kCellW}, Point{19, 19});
  kx::ObjRec<DataDisplayObjectRec>(p.heap, elem)->typeDesc = F64(p);
  p.Part(elem, p.Label(Rect{0, 0, kCellH, kCellW}, ""), kPartDigital);
  // The hook is global and must be in place before the first display; it is cleared again below so
  // that it does not outlive this panel.
  ObjDataHooks().arrayEltPtr = CellOf;
  p.SetWindow(gWindow);
  float64 base = 0;
  for (auto _ : s) {
    NewArrayValues(base += 1);
    // The value of an array is its handle, so the address of the handle is passed, not the address
    // of the elements.
    DisplayCtrlValue(p.heap, dco, nullptr, &gArray);
  }
  p.SetWindow(nullptr);
  ObjDataHooks().arrayEltPtr = nullptr;
  TMDisposeVI(p.VI());
  s.SetItemsProcessed(s.iterations() * 400);
}

void BM_ArrayView_Direct(benchmark::State &s) {
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  float64 base = 0;
  for (auto _ : s) {
    NewArrayValues(base += 1);
    for (int32 i = 0; i < 400; ++i) {
      float64 v = 0;
      // Same layout and stride as CellOf: i = 45 is row 2, column 5, element 205 at offset 1,648.
      // The largest index is 1,919, well inside the array, so no count check is needed.
      std::memcpy(&v, *gArray + 8 + 8 * ((i / 20) * 100 + i % 20), 8);
      char text[64];
      const int32 len = NumToText(&v, kNumF64, 0, text, sizeof text);
      // Cells are the full 20 by 60 pixels with no gap, like the element rectangle in
      // BM_ArrayView_Display, so Box does not fit here.
      const Rect r{static_cast<int16>((i / 20) * kCellH), static_cast<int16>((i % 20) * kCellW),
                   static_cast<int16>((i / 20 + 1) * kCellH), static_cast<int16>((i % 20 + 1) * kCellW)};
      TBox(&r, 0, reinterpret_cast<const uInt8 *>(text), len, 0, kDColorBlack, kDColorWhite, kDColorBlack,
           kDColorWhite);
    }
  }
  WRestore(saved);
  s.SetItemsProcessed(s.iterations() * 400);
}

// The function names double as lookup keys: main passes them as strings to PrintRow and Time, so a
// rename must be made in both places.
BENCHMARK(BM_Indicators_Display)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Indicators_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unchanged_Display)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unchanged_Memcmp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrayView_Display)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayView_Direct)->Unit(benchmark::kMillisecond);

bool StartWindows() {
  if (!kx::bench::StartHeadlessWindows()) return false;
  // 800 high and 1,500 wide, so the whole indicator grid lies within the window.
  const Rect bounds{40, 40, 840, 1540};
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x05" "panel"), WNullEventProc, &bounds, 0, true, 0);
  return gWindow != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  // The checks short-circuit, so a later manager is not started once an earlier one has failed.
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) return 1;
  if (!StartWindows()) {
    std::fprintf(stderr, "the window layer did not start\n");
    return 1;
  }
  InstallClassMethods();
  RegisterPanelMethods();
  // 80,008 bytes: the 8-byte header and 10,000 float64 elements. The count is written once here,
  // before any benchmark runs; NewArrayValues touches only the elements.
  gArray = AZNewHClr(8 + 8 * 10000);
  const int32 n = 10000;
  std::memcpy(*gArray, &n, 4);
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  // The result is kept rather than returned at once, so the array handle can be disposed after the
  // last benchmark has used it.
  const int r = kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &rep) {
    std::printf("\nRatios:\n");
    rep.PrintRow(60, "1,000 indicators / direct drawing (goal 2)", "BM_Indicators_Display", "BM_Indicators_Direct");
    rep.PrintRow(60, "1,000 unchanged values / memcmp (goal 1.2)", "BM_Unchanged_Display", "BM_Unchanged_Memcmp");
    rep.PrintRow(60, "20 x 20 array view / direct drawing (goal 2)", "BM_ArrayView_Display", "BM_ArrayView_Direct");
    if (const double *t = rep.Time("BM_Indicators_Display"))
      std::printf("1,000 indicators: %.2f ms a frame (goal under 16.7)\n", *t);
  });
  AZDisposeHandle(gArray);
  return r;
}
