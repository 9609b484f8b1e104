// The configuration utility's live grab: a 640 x 480 8-bit camera on a
// simulated 2852 whose video runs at 30 frames a second, the video window's
// worker thread drawing each frame into the window, for a few seconds of
// real time. The frames displayed against the frames the board acquired in
// the same time (goal: equal, a ratio of 1).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "clock.h"
#include "imgr.h"
#include "machine.h"
#include "mainframe.h"
#include "msgbox.h"
#include "ratioreporter.h"
#include "settings.h"
#include "vidwin.h"
#include "vyraboard.h"

namespace {

// Measures a rate rather than a duration: how many frames reach the window while the simulated
// board produces them. Installation prepares a folder with camera and interface files and points
// the environment at it; the benchmark then starts the machine, opens the interface file and runs
// the grab. Two frame counters are read before and after a fixed sleep, and their rates are left
// in globals. From these main prints the ratio, without using the reporter's times.
constexpr std::uint32_t kSerial = 0x2852B2;
// About 120 frames at 30 a second, so one frame falling on either side of the window shifts the
// ratio by less than 1%.
constexpr auto kGrabTime = std::chrono::seconds(4);

// Set by the benchmark and read by main's callback. They stay 0 if the grab never ran, and then no
// ratio is printed.
double gDisplayed = 0, gAcquired = 0;

// A temporary installation with a 640 x 480 camera and the board's
// interface file.
class Installation {
 public:
  Installation() {
    std::string pattern = (std::filesystem::temp_directory_path() / "grabdisplay-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    for (const char *folder : {"DATA", "reg", "ipc", "WINDOWS"})
      std::filesystem::create_directories(root_ + "/" + folder);
    // The folders and variables come before the first imgr call, so that the files and settings
    // made below belong to this installation.
    setenv("KX_REGISTRY_ROOT", (root_ + "/reg").c_str(), 1);
    setenv("KX_IPC_DIR", (root_ + "/ipc").c_str(), 1);
    setenv("QVVYRAPATH", ("C:" + root_).c_str(), 1);
    setenv("KX_WINDOWS_DIR", ("C:" + root_ + "/WINDOWS").c_str(), 1);
    kxplat::SetMessageBoxEcho(false);
    IMGR_OBJECT *h = nullptr;
    if (imgrNewCamera(&h, 1, 0) != 0) std::abort();
    auto *camera = static_cast<PCI_VYRA_ANALOG_CAMERA *>(h->Data);
    camera->ACQWinWidth = 640;
    camera->ACQWinHeight = 480;
    camera->Mode = 1;  // frames, 30 a second
    camera->InterlaceSelect = 0;
    if (imgrSaveCamera(h, "cam.icd") != 0) std::abort();
    // Disposed of before h is reused for the interface, which would otherwise overwrite the only
    // pointer to the camera.
    imgrDispose(h);
    if (imgrNewInterface(&h, 1) != 0) std::abort();
    auto *record = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
    std::snprintf(record->InterfaceName, sizeof record->InterfaceName, "img0");
    // All four inputs name the camera file saved above. Inside the loop c is a bare pointer, so
    // the size is taken from the Camera0 array, which relies on the four arrays being equally
    // long.
    for (char *c : {record->Camera0, record->Camera1, record->Camera2, record->Camera3})
      std::snprintf(c, sizeof record->Camera0, "cam.icd");
    // The same serial number is given to the simulated board in the benchmark, which ties this
    // interface file to it.
    record->SerialNumber = record->AnalogData->SerialNumber = kSerial;
    record->AnalogData->FrameTimeOut = 4000;
    if (imgrSaveInterface(h, "img0.iid") != 0) std::abort();
    imgrDispose(h);
  }
  ~Installation() {
    // The library is detached while its folder still exists.
    ImgrProcessDetach();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
};

void BM_LiveGrab640x480(benchmark::State &state) {
  // Declared first and so destroyed last: the folder outlives the machine, the feeder and the
  // frame window.
  Installation installation;
  kxmachine::MachineSetup setup;
  setup.driver = setup.library = true;
  setup.boards = {{0x2852, 2, kSerial}};
  kxmachine::SimulatedMachine machine(setup);
  if (!machine.Problem().empty()) {
    state.SkipWithError(machine.Problem().c_str());
    return;
  }
  vyraconfig::Settings() = vyraconfig::UtilitySettings{};
  auto frame = std::make_unique<vyraconfig::CMainFrame>();
  vyraconfig::FillBoardTable(&frame->MutableBoards());
  frame->OpenInterfaceFile("img0.iid", 1);
  PCI_VYRA_INTERFACE *record = frame->GetInterfaceRecord();
  auto *video = new vyraconfig::CVidWin(frame.get());
  if (!record || !video->Create(kxplat::RECT{0, 0, 200, 200}, frame.get())) {
    state.SkipWithError("no interface or window");
    return;
  }
  frame->SetVideoWindow(video);
  kxmachine::VideoFeeder feeder(machine);
  for (auto _ : state) {
    if (video->StartGrab(*record, nullptr) != 0) {
      state.SkipWithError("the grab did not start");
      break;
    }
    // The first frames are let by: the count starts with the video running.
    while (video->Grab()->framesShown.load() < 2 && video->RunState() == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Starting values, so that the frames let by during the wait are not counted.
    const std::uint32_t shownBefore = video->Grab()->framesShown.load();
    const std::uint64_t madeBefore = machine.Board(0).VideoFrames();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kGrabTime);
    // Unsigned subtraction gives the right difference even if the 32-bit counter wraps in between.
    const std::uint32_t shown = video->Grab()->framesShown.load() - shownBefore;
    const std::uint64_t made = machine.Board(0).VideoFrames() - madeBefore;
    // The measured time is used because a sleep can last longer than asked. Both counts are
    // divided by it, so 120 frames in 4.1 seconds show as 29.3 fps while the ratio is unaffected.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Called after the counters and the clock are read, so the time taken to stop does not lower
    // the rates.
    video->StopGrab(0);
    gDisplayed = shown / seconds;
    gAcquired = static_cast<double>(made) / seconds;
    state.counters["displayed_fps"] = gDisplayed;
    state.counters["acquired_fps"] = gAcquired;
  }
  video->DestroyWindow();
  // The frame window is the video window's parent, so it goes after it.
  frame.reset();
}

// A single pass is enough, as each one sleeps for the whole grab time; the library would otherwise
// choose the number itself.
BENCHMARK(BM_LiveGrab640x480)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &) {
    if (gAcquired > 0)
      std::printf("ratio displayed / acquired frames of a 640 x 480 8-bit grab at 30 fps (goal 1): %.2f "
                  "(%.1f / %.1f fps)\n",
                  gDisplayed / gAcquired, gDisplayed, gAcquired);
  });
}
