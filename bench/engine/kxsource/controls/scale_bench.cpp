// Panning a drawn scale: 100 steps over an 11-label linear scale and a
// 30-label logarithmic one, each step setting the range, laying the scale
// out and drawing it into a headless window, against making and measuring
// the same labels alone (number to text and the text's width). Prints the
// ratio and the time of a step; the goals are within 3 times the labels
// alone and under 2 ms a step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "kxclasses.h"
#include "kxobjparts.h"
#include "kxctrlneighbours.h"
#include "kxdataspace.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "headlesswindows.h"
#include "kxscale.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgoccur.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "panelheap.h"
#include "ratioreporter.h"
#include "windrec.h"
#include "winneighbours.h"

namespace {

using panelheap::Panel;
constexpr int32 kSteps = 100;
constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));

Wind gWindow = nullptr;

// A vertical scale of 0..100 by 10 (11 labels) or 1..1e29 by 10 (30
// labels) on 720 pixels, its label, marks and minor marks.
struct Drawn {
  std::unique_ptr<Panel> p;
  std::vector<uInt8> block = std::vector<uInt8>(kAt + sizeof(ScaleData) + 8);
  int32 scale = 0;
  bool log;
  explicit Drawn(bool logarithmic) : log(logarithmic) {
    p = std::make_unique<Panel>(Rect{0, 0, 760, 200}, 0xFFFFFF);
    p->SetWindow(gWindow);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p->heap, 0);
    const int32 group = p->Make(kClassGrouperObject, Rect{0, 0, 760, 200});
    p->Place(group);
    scale = p->Make(kClassScale, Rect{}, 0xF000000 | kScaleFlagLooseFit);
    auto *rec = kx::ObjRec<ScaleRec>(p->heap, scale);
    rec->dsOffset = kAt, rec->format = log ? 1 : 64, rec->activeMarker = -1;
    p->Part(scale, p->Label(Rect{0, 4, 14, 60}, "", kClassLabel, kLabelFlagAutoSize), kPartTickLabel);
    p->Part(scale, p->Cosm(kClassCosmetic, Rect{0, 61, 1, 67}, 0, 0), kPartMajorTick);
    p->Part(scale, p->Cosm(kClassCosmetic, Rect{0, 61, 1, 64}, 0, 0x808080), kPartMinorTick);
    p->Part(group, scale, kPartScale);
    ScaleData &d = Data();
    d = ScaleData{};
    d.dMultiplier = 1, d.rMin = 740, d.rMax = 20, d.funIdx = log ? 1 : 0;
    d.dMin = log ? 1 : 0, d.dMax = log ? 1e29 : 100, d.dStart = d.dMin, d.dIncr = 10, d.dMinInc = log ? 1 : 5;
  }
  ~Drawn() {
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    p->SetWindow(nullptr);
  }
  ScaleData &Data() { return *reinterpret_cast<ScaleData *>(block.data() + kAt); }
  // The range of pan step i.
  void Range(int32 i, double *lo, double *hi) const {
    if (log) *lo = std::pow(10.0, i % 10), *hi = std::pow(10.0, 29 + i % 10);
    else *lo = i % 50, *hi = 100 + i % 50;
  }
  void Step(int32 i, bool draw = true) {
    double lo, hi;
    Range(i, &lo, &hi);
    ScaleSetRange(p->heap, scale, lo, hi, 1, 0, nullptr);
    ScaleRecalcBounds(p->heap, scale);
    if (draw) ObjSendDraw(p->heap, scale, nullptr, 0, kDrawNormal);
  }
  // The same labels made and measured alone, in the label's font.
  int32 Labels(int32 i) const {
    const int32 label = ObjFindPart(p->heap, scale, kPartTickLabel, 0);
    const FontID font = TGetFont(reinterpret_cast<TRec>(static_cast<intptr_t>(kx::OHeapWord(p->heap, label + kLabelText))));
    double lo, hi;
    Range(i, &lo, &hi);
    int32 width = 0;
    const int32 n = log ? 30 : 11;
    for (int32 k = 0; k < n; ++k) {
      double v = log ? lo * std::pow(10.0, k) : lo + k * 10;
      char text[64];
      const int32 len = NumToText(&v, kNumF64, log ? 1 : 64, text, sizeof text);
      Point size{};
      TTextSize(reinterpret_cast<const uInt8 *>(text), len, font, &size);
      width += size.h;
    }
    return width;
  }
};

void Pan(benchmark::State &state, bool log, bool draw = true) {
  Drawn d(log);
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  for (auto _ : state)
    for (int32 i = 0; i < kSteps; ++i) d.Step(i, draw);
  WRestore(saved);
  state.SetItemsProcessed(state.iterations() * kSteps);
}
void LabelsAlone(benchmark::State &state, bool log) {
  Drawn d(log);
  for (auto _ : state)
    for (int32 i = 0; i < kSteps; ++i) benchmark::DoNotOptimize(d.Labels(i));
  state.SetItemsProcessed(state.iterations() * kSteps);
}
void BM_PanLinear(benchmark::State &s) { Pan(s, false); }
void BM_PanLog(benchmark::State &s) { Pan(s, true); }
void BM_LabelsLinear(benchmark::State &s) { LabelsAlone(s, false); }
// Where a step's time goes: the range and the layout without the drawing.
void BM_LayoutLinear(benchmark::State &s) { Pan(s, false, false); }
void BM_LayoutLog(benchmark::State &s) { Pan(s, true, false); }
void BM_LabelsLog(benchmark::State &s) { LabelsAlone(s, true); }
BENCHMARK(BM_PanLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutLog)->Unit(benchmark::kMillisecond);

bool StartWindows() {
  if (!kx::bench::StartHeadlessWindows()) return false;
  const Rect bounds{40, 40, 800, 240};
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x05" "scale"), WNullEventProc, &bounds, 0, true, 0);
  return gWindow != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  if (!StartWindows()) {
    std::fprintf(stderr, "the window layer did not start\n");
    return 1;
  }
  RegisterPanelMethods();
  RegisterScaleMethods();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (goal: at most 3; a step under 2 ms is the time above / 100):\n");
    r.PrintRow(60, "linear, 11 labels: pan step / labels alone", "BM_PanLinear", "BM_LabelsLinear");
    r.PrintRow(60, "log, 30 labels: pan step / labels alone", "BM_PanLog", "BM_LabelsLog");
  });
}
