// The analog camera sheet's aspect-ratio slider dragged by its thumb: each
// step rescales every horizontal value, writes the window into the camera
// record and refills the Basic and Advanced pages, with nothing deferred to
// the end of the drag. Measured against the 16.7 ms of a 60 Hz frame; the
// goal is at most half a frame per step.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campages.h"
#include "imgr.h"
#include "msgbox.h"
#include "ratioreporter.h"
#include "winserver.h"

namespace {

using namespace vyrapanels;

constexpr double kFrameNs = 1e9 / 60;
constexpr int kReference = 779;  // a line of 780 clocks: the slider has 127 positions

struct Setup {
  Setup() {
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    if (!AttachVyraPanels()) std::abort();
    initVyraPanelsDll();
    if (imgrNewCamera(&camera, 1, 3) != 0 || !camera) std::abort();
    auto *c = static_cast<PCI_VYRA_ANALOG_CAMERA *>(camera->Data);
    c->HCOUNTStart = c->HCOUNTStartRef = kReference;
    std::memset(&analog, 0, sizeof analog);
    std::memset(&record, 0, sizeof record);
    record.Type = 1;
    record.AnalogData = &analog;
    record.CameraHandle[0] = camera;
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    if (!sheet.Create(nullptr, kPopupSheetStyle, 0)) std::abort();
    frame = kxplat::CreateWindowExA(0, kxmfc::kStaticClass, "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
    sheet.SetFrameHandle(frame);
    sheet.InitSheet(&record, 0);
    sheet.SetActivePage(1);
    slider = kxplat::GetDlgItem(sheet.m_pAdvanced->m_hWnd, IDC_CA_SLIDER);
    lowest = kxplat::SendMessageA(slider, kxmfc::TBM_GETRANGEMIN, 0, 0);
    highest = kxplat::SendMessageA(slider, kxmfc::TBM_GETRANGEMAX, 0, 0);
  }

  IMGR_OBJECT *camera = nullptr;
  PCI_VYRA_ANALOG_DATA analog;
  PCI_VYRA_INTERFACE record;
  CCamPropSheet sheet{"Camera", nullptr, 0, 1, 1};
  HWND frame = 0, slider = 0;
  int lowest = 0, highest = 0;
};

Setup &TheSheet() {
  static Setup *setup = new Setup;
  return *setup;
}

// One whole drag from the lowest to the highest position, one thumb-track
// step per position, as the slider sends them.
void BM_AspectDrag(benchmark::State &state) {
  Setup &s = TheSheet();
  const HWND page = s.sheet.m_pAdvanced->m_hWnd;
  for (auto _ : state) {
    for (int p = s.lowest; p <= s.highest; ++p) {
      kxplat::SendMessageA(s.slider, kxmfc::TBM_SETPOS, kxplat::TRUE, p);
      kxplat::SendMessageA(page, kxmfc::WM_HSCROLL, kxmfc::MakeWParam(kxmfc::TB_THUMBTRACK, p),
                           static_cast<kxmfc::LPARAM>(s.slider));
    }
  }
  state.counters["steps"] = s.highest - s.lowest + 1;
}
BENCHMARK(BM_AspectDrag)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    const Setup &s = TheSheet();
    const int steps = s.highest - s.lowest + 1;
    if (const double *drag = r.Time("BM_AspectDrag/real_time")) {
      const double stepNs = *drag * 1e6 / steps;  // the drag's time is in milliseconds
      std::printf("slider: %d steps, %.3f ms a step\n", steps, stepNs / 1e6);
      std::printf("ratio step / 60 Hz frame: %.4f (goal: at most 0.5)\n", stepNs / kFrameNs);
    }
  });
}
