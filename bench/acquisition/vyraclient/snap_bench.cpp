// A snap through the whole road (the driver interface library's client,
// the requests through the I/O manager, the driver's set-up, start and
// completion, the board's DMA into locked memory, the copy into the
// caller's buffer) against a memcpy of the same bytes, for a 640 x 480
// 8-bit image and for a 1 MB frame (1024 x 1024). The board's simulated
// bus (the video thread streaming the frame through the DMA channel, with
// the interrupts it raises) is timed apart: the road's own overhead is the
// processor time of the calling thread, the snap's elapsed time adds the
// bus and the wait for the next frame. The library's own measure of each
// snap gives the fixed part apart: the request (locking the buffer, the
// set-up and the start), the wait for the frame (of which the bus's frame
// is the board's) and the completion (unlocking, the copy).
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "imgr.h"
#include "kernel.h"
#include "ratioreporter.h"
#include "vyraboard.h"
#include "vyraclient.h"
#include "vyradriver.h"

namespace {

constexpr std::uint32_t kWidth = 640, kHeight = 480, kBytes = kWidth * kHeight;
constexpr std::uint32_t kLargeSide = 1024, kLargeBytes = kLargeSide * kLargeSide;
constexpr std::uint32_t kSerial = 0x2852B2;

void Quiet(std::string_view, void *) {}

// The driver with a 2852 plugged in and its video source running, a
// process whose library has a session open on it.
class System {
 public:
  System() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyraclient-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/DATA");
    setenv("KX_REGISTRY_ROOT", root_.c_str(), 1);
    setenv("KX_IPC_DIR", (root_ + "/ipc").c_str(), 1);
    std::string drive = "C:" + root_;
    for (char &c : drive)
      if (c == '/') c = '\\';
    setenv("QVVYRAPATH", drive.c_str(), 1);
    kxplat::SetDebugOutputSink(Quiet, nullptr);
    MakeFiles();
    if (kxkernel::LoadDriver(kVyraDriverName, DriverEntry, &driver_) != STATUS_SUCCESS) std::abort();
    board_ = std::make_unique<vyraboard::VyraBoard>(vyraboard::BoardFor(0x2852, 2, kSerial));
    node_ = kxkernel::PlugDevice(driver_, board_.get());
    process_ = std::make_unique<kxkernel::Process>("bench");
    client_ = std::make_unique<vyradll::DriverClient>(*process_);
    if (!vyradll::Attach(client_.get())) std::abort();
    if (imgInterfaceOpen("img0", &interface_) || imgSessionOpen(interface_, &session_)) std::abort();
    feeding_ = true;
    feeder_ = std::thread([this] { Feed(); });
  }
  ~System() {
    feeding_ = false;
    feeder_.join();
    imgClose(interface_, 1);
    vyradll::Detach();
    client_.reset();
    process_.reset();
    node_.reset();
    kxkernel::UnloadDriver(driver_);
    board_.reset();
    ImgrProcessDetach();
    kxplat::SetDebugOutputSink(nullptr, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::uint32_t Session() const { return session_; }
  const vyradll::DriverClient &Client() const { return *client_; }
  // The bus's time and frames so far.
  std::uint64_t BusUs() const { return busUs_; }
  std::uint64_t BusFrames() const { return busFrames_; }
  // When the last frame the board acquired began and ended on the bus.
  std::int64_t FrameBegan() const { return frameBegan_; }
  std::int64_t FrameEnded() const { return frameEnded_; }

 private:
  void MakeFiles() {
    IMGR_OBJECT *camera = nullptr;
    if (imgrNewCamera(&camera, 1, VyraCameraRS170)) std::abort();
    auto *c = static_cast<PCI_VYRA_ANALOG_CAMERA *>(camera->Data);
    c->ACQWinXoff = 0;
    c->ACQWinYoff = 0;
    c->ACQWinWidth = kWidth;
    c->ACQWinHeight = kHeight;
    c->Mode = 0;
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
  }
  // Frames one after another; the time of those the board acquired is the
  // bus's.
  void Feed() {
    while (feeding_) {
      const std::uint64_t placed = board_->BytesPlaced();
      const std::int64_t start = kxplat::MonotonicUs();
      board_->RunFrames(1);
      if (board_->BytesPlaced() != placed) {
        const std::int64_t end = kxplat::MonotonicUs();
        busUs_ += static_cast<std::uint64_t>(end - start);
        busFrames_ += 1;
        frameBegan_ = start;
        frameEnded_ = end;
      }
      std::this_thread::yield();
    }
  }

  std::string root_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::unique_ptr<vyraboard::VyraBoard> board_;
  std::unique_ptr<kxkernel::DeviceNode> node_;
  std::unique_ptr<kxkernel::Process> process_;
  std::unique_ptr<vyradll::DriverClient> client_;
  std::uint32_t interface_ = 0, session_ = 0;
  std::atomic<bool> feeding_{false};
  std::atomic<std::uint64_t> busUs_{0}, busFrames_{0};
  std::atomic<std::int64_t> frameBegan_{0}, frameEnded_{0};
  std::thread feeder_;
};

System *gSystem = nullptr;

// What the last run of a snap benchmark measured.
struct SnapRun {
  std::int64_t callerCpu100ns = 0;
  std::int64_t snaps = 0;
  vyradll::DriverClient::SnapTimes times;  // of that run alone
  double busUsPerFrame = 0;
  // Summed over the snaps whose frame the bench saw on the bus: from the
  // call to the frame's start, and from the frame's end to the return.
  std::int64_t toFrameUs = 0, afterFrameUs = 0, seen = 0;
};
SnapRun gSmall, gLarge;

void Snaps(benchmark::State &state, std::uint32_t width, std::uint32_t height, SnapRun *run) {
  const std::uint32_t bytes = width * height;
  if (imgSetAttribute(gSystem->Session(), vyradll::DriverClient::kAttrWidth, width) ||
      imgSetAttribute(gSystem->Session(), vyradll::DriverClient::kAttrHeight, height)) {
    state.SkipWithError("the window cannot be set");
    return;
  }
  std::vector<std::uint8_t> image(bytes);
  const vyradll::DriverClient::SnapTimes before = gSystem->Client().SnapTotals();
  const std::uint64_t busUs = gSystem->BusUs(), busFrames = gSystem->BusFrames();
  const std::int64_t cpu = kxplat::CurrentThreadCpuTime100ns();
  run->toFrameUs = run->afterFrameUs = run->seen = 0;
  for (auto _ : state) {
    void *into = image.data();
    const std::int64_t called = kxplat::MonotonicUs();
    if (imgSnap(gSystem->Session(), &into) != 0) {
      state.SkipWithError("the snap failed");
      break;
    }
    const std::int64_t returned = kxplat::MonotonicUs();
    const std::int64_t began = gSystem->FrameBegan(), ended = gSystem->FrameEnded();
    if (began >= called && ended <= returned && began <= ended) {
      run->toFrameUs += began - called;
      run->afterFrameUs += returned - ended;
      run->seen += 1;
    }
    benchmark::DoNotOptimize(image.data());
  }
  run->callerCpu100ns = kxplat::CurrentThreadCpuTime100ns() - cpu;
  run->snaps = static_cast<std::int64_t>(state.iterations());
  const vyradll::DriverClient::SnapTimes after = gSystem->Client().SnapTotals();
  run->times.snaps = after.snaps - before.snaps;
  run->times.requestUs = after.requestUs - before.requestUs;
  run->times.waitUs = after.waitUs - before.waitUs;
  run->times.completionUs = after.completionUs - before.completionUs;
  const std::uint64_t frames = gSystem->BusFrames() - busFrames;
  run->busUsPerFrame = frames ? static_cast<double>(gSystem->BusUs() - busUs) / static_cast<double>(frames) : 0.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

void BM_SnapThroughTheRoad(benchmark::State &state) { Snaps(state, kWidth, kHeight, &gSmall); }
BENCHMARK(BM_SnapThroughTheRoad)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Copies(benchmark::State &state, std::uint32_t bytes) {
  std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

void BM_Memcpy(benchmark::State &state) { Copies(state, kBytes); }
BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SnapOneMegabyte(benchmark::State &state) { Snaps(state, kLargeSide, kLargeSide, &gLarge); }
BENCHMARK(BM_SnapOneMegabyte)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MemcpyOneMegabyte(benchmark::State &state) { Copies(state, kLargeBytes); }
BENCHMARK(BM_MemcpyOneMegabyte)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The lines of one frame size: the ratios, the caller's processor time and
// the fixed part in microseconds a snap.
void PrintFrame(const kx::bench::RatioReporter &r, const char *frame, const std::string &snapName,
                const std::string &copyName, const SnapRun &run) {
  const double *snap = r.Time(snapName + "/real_time");
  const double *copy = r.Time(copyName + "/real_time");
  r.PrintRatio(std::string("snap / memcpy, ") + frame + " (goal 3)", snapName + "/real_time", copyName + "/real_time");
  if (!snap || !copy || *copy <= 0 || run.snaps <= 0) return;
  const double caller = static_cast<double>(run.callerCpu100ns) / 10.0 / static_cast<double>(run.snaps);
  std::printf("%s: snap %.1f us elapsed, %.1f us of the caller's processor time; simulated bus %.1f us a frame\n",
              frame, *snap, caller, run.busUsPerFrame);
  std::printf("ratio road's own overhead (caller's processor time) / memcpy, %s: %.2f\n", frame, caller / *copy);
  if (run.times.snaps == 0) return;
  const double n = static_cast<double>(run.times.snaps);
  const double wait = static_cast<double>(run.times.waitUs) / n;
  std::printf(
      "%s: fixed part a snap: request %.1f us (lock, set-up, start), wait %.1f us (the bus's frame %.1f of it), "
      "completion %.1f us (unlock, copy %.1f of it)\n",
      frame, static_cast<double>(run.times.requestUs) / n, wait, run.busUsPerFrame,
      static_cast<double>(run.times.completionUs) / n, *copy);
  // The wait, split where the bench saw the frame on the bus: until the
  // simulated video began a frame, the frame, and until the library saw
  // the acquisition done.
  if (run.seen == 0) return;
  const double seen = static_cast<double>(run.seen);
  std::printf("%s: the wait: %.1f us until the simulated video began the frame, %.1f us after it ended until the "
              "library saw it done\n",
              frame, static_cast<double>(run.toFrameUs) / seen - static_cast<double>(run.times.requestUs) / n,
              static_cast<double>(run.afterFrameUs) / seen - static_cast<double>(run.times.completionUs) / n);
}

}  // namespace

int main(int argc, char **argv) {
  System system;
  gSystem = &system;
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    PrintFrame(r, "640 x 480", "BM_SnapThroughTheRoad", "BM_Memcpy", gSmall);
    PrintFrame(r, "1 MB", "BM_SnapOneMegabyte", "BM_MemcpyOneMegabyte", gLarge);
  });
  gSystem = nullptr;
  return status;
}
