// The provider's live grab as a user sees it: the acquisition controller on
// a simulated 2852 whose camera delivers 30 frames a second, the grab
// worker on its own thread, and a view on this thread that draws each frame
// the worker hands it with the camera view's drawing service (1:1 into a
// 640 x 480 client area) and then lets the worker go on, as the camera view
// does. Two images: 8-bit grey (an RS-170 camera) and 32-bit colour (hue
// lock with output function 15). Over the same seconds, the frames drawn
// against the frames the board acquired; the goal is that they are equal
// (ratio 1.00): every frame the camera delivers is shown.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "acquisition.h"
#include "clock.h"
#include "debugger.h"
#include "imgr.h"
#include "machine.h"
#include "vissvc.h"
#include "vyraboard.h"
#include "vyradll.h"
#include "winapi.h"

namespace {

using namespace kxplat;

constexpr std::uint32_t kWidth = 640, kHeight = 480;
constexpr std::uint32_t kSerial = 0x2852B2;
constexpr int kFramesPerSecond = 30;
constexpr UINT kDrawMessage = WM_USER + 40;
constexpr auto kWarmUp = std::chrono::milliseconds(1000), kMeasured = std::chrono::milliseconds(4000);

void Quiet(std::string_view, void *) {}

// The interface and camera files of the board in a DATA folder of its own.
std::string MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "grabdisplay-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  std::filesystem::create_directories(pattern + "/DATA");
  setenv("KX_REGISTRY_ROOT", pattern.c_str(), 1);
  setenv("KX_IPC_DIR", (pattern + "/ipc").c_str(), 1);
  std::string drive = "C:" + pattern;
  for (char &c : drive)
    if (c == '/') c = '\\';
  setenv("QVVYRAPATH", drive.c_str(), 1);
  IMGR_OBJECT *camera = nullptr;
  if (imgrNewCamera(&camera, 1, VyraCameraRS170)) std::abort();
  auto *c = static_cast<PCI_VYRA_ANALOG_CAMERA *>(camera->Data);
  c->ACQWinWidth = kWidth;
  c->ACQWinHeight = kHeight;
  c->Mode = 1;  // frames: a nominal rate of 30
  if (imgrSaveCamera(camera, "cam.icd")) std::abort();
  imgrDispose(camera);
  IMGR_OBJECT *h = nullptr;
  if (imgrNewInterface(&h, 1)) std::abort();
  auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
  std::strcpy(r->InterfaceName, "img0");
  std::strcpy(r->Camera0, "cam.icd");
  r->AnalogData->SerialNumber = kSerial;
  r->SerialNumber = kSerial;
  if (imgrSaveInterface(h, "img0.iid")) std::abort();
  imgrDispose(h);
  return pattern;
}

// The camera view as far as the worker sees it: frames are drawn on this
// thread when their message comes, and the worker is let go after each.
class DrawingView : public vyraacquire::AcquisitionOwner {
 public:
  HWND ViewWindow() override { return window; }
  void ShowFrame(std::uint32_t width, std::uint32_t height) override {
    PostMessageA(window, kDrawMessage, width, height);
  }
  HWND HistogramWindow() override { return 0; }
  kxplat::HANDLE HistogramMutex() override { return 0; }
  void RunStateChanged(int) override {}

  void Draw() {
    vyraacquire::GrabThreadBlock &grab = controller->GrabBlock();
    if (const void *frame = grab.currentFrame.load()) {
      const HDC dc = GetDC(window);
      Gen_PlotZoomedImage(window, frame, 1, grab.width, grab.height, 0, 0, DisplayKindOfBits(grab.bitsPerPixel), dc);
      ReleaseDC(window, dc);
      drawn.fetch_add(1);
    }
    SetEvent(grab.paintEvent);
  }

  HWND window = 0;
  vyraacquire::CVYRAAcquisition *controller = nullptr;
  std::atomic<std::uint64_t> drawn{0};
};

DrawingView *gView = nullptr;

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDrawMessage && gView) {
    gView->Draw();
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Serves this thread's messages until `until`.
void Serve(std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

struct Machine {
  std::string folder;
  std::unique_ptr<kxmachine::SimulatedMachine> machine;
  std::atomic<bool> feeding{false};
  std::thread feeder;
};
Machine *gMachine = nullptr;

// The camera: a frame every 1/30 s on the board.
void Feed() {
  const auto period = std::chrono::microseconds(1000000 / kFramesPerSecond);
  auto next = std::chrono::steady_clock::now();
  while (gMachine->feeding) {
    gMachine->machine->Board(0).RunFrames(1);
    next += period;
    std::this_thread::sleep_until(next);
  }
}

struct Result {
  double displayed = 0, acquired = 0;
};
Result gResults[2];

void BM_GrabDisplay(benchmark::State &state) {
  const bool colour = state.range(0) == 32;
  IMGR_OBJECT *record = nullptr;
  if (imgrOpenInterfaceName(&record, "img0")) {
    state.SkipWithError("the interface file does not open");
    return;
  }
  auto &r = *static_cast<PCI_VYRA_INTERFACE *>(record->Data);
  r.AnalogData->HueLockMode = colour ? 1 : 0;
  static_cast<PCI_VYRA_ANALOG_CAMERA *>(r.CameraHandle[0]->Data)->KRMOutputFunction = colour ? 15 : 0;
  DrawingView view;
  gView = &view;
  view.window = CreateWindowExA(0, "GrabDisplayView", "", WS_POPUP, 0, 0, kWidth, kHeight, 0, 0, 0, nullptr);
  auto controller = std::make_unique<vyraacquire::CVYRAAcquisition>(&view);
  view.controller = controller.get();
  for (auto _ : state) {
    if (controller->StartGrab(r, nullptr, 0) != 0 || controller->BitsPerPixel() != std::uint32_t(state.range(0))) {
      state.SkipWithError("the grab did not start with that depth");
      break;
    }
    Serve(std::chrono::steady_clock::now() + kWarmUp);
    std::uint32_t acquired0 = 0, acquired1 = 0;
    imgGetAttribute(controller->Session(), vyraacquire::kAttrFramesAcquired, &acquired0);
    const std::uint64_t drawn0 = view.drawn.load();
    const auto begun = std::chrono::steady_clock::now();
    Serve(begun + kMeasured);
    imgGetAttribute(controller->Session(), vyraacquire::kAttrFramesAcquired, &acquired1);
    const std::uint64_t drawn1 = view.drawn.load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    controller->StopGrab(0);
    Result &out = gResults[colour ? 1 : 0];
    out.displayed = double(drawn1 - drawn0) / seconds;
    out.acquired = double(acquired1 - acquired0) / seconds;
    state.counters["displayed_fps"] = out.displayed;
    state.counters["acquired_fps"] = out.acquired;
  }
  controller.reset();
  DestroyWindow(view.window);
  gView = nullptr;
  imgrDispose(record);
}

BENCHMARK(BM_GrabDisplay)->Arg(8)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  SetDebugOutputSink(Quiet, nullptr);
  Machine machine;
  gMachine = &machine;
  machine.folder = MakeFolder();
  kxmachine::MachineSetup setup;
  setup.driver = setup.library = true;
  setup.boards.push_back({0x2852, 2, kSerial, false});
  machine.machine = std::make_unique<kxmachine::SimulatedMachine>(setup);
  if (!machine.machine->Problem().empty()) {
    std::fprintf(stderr, "grabdisplay_bench: %s\n", machine.machine->Problem().c_str());
    return 1;
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = ViewProc;
  wc.lpszClassName = "GrabDisplayView";
  RegisterClassA(&wc);
  machine.feeding = true;
  machine.feeder = std::thread(Feed);
  benchmark::RunSpecifiedBenchmarks();
  machine.feeding = false;
  machine.feeder.join();
  std::printf("\nFrames shown / frames acquired, 640 x 480 at 30 frames a second (goal 1.00):\n");
  const char *what[2] = {"8-bit grey", "32-bit colour"};
  for (int i = 0; i < 2; ++i)
    if (gResults[i].acquired > 0)
      std::printf("  %-14s %5.1f shown, %5.1f acquired a second: %.2f\n", what[i], gResults[i].displayed,
                  gResults[i].acquired, gResults[i].displayed / gResults[i].acquired);
  machine.machine.reset();
  ImgrProcessDetach();
  std::error_code ec;
  std::filesystem::remove_all(machine.folder, ec);
  benchmark::Shutdown();
  return 0;
}
