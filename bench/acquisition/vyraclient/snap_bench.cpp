// A snap of a 640 x 480 8-bit image through the whole road (the driver
// interface library's client, the requests through the I/O manager, the
// driver's set-up, start and completion, the board's DMA into locked
// memory, the copy into the caller's buffer) against a memcpy of the same
// bytes. The board's simulated bus (the video thread streaming the frame
// through the DMA channel, with the interrupts it raises) is timed apart:
// the road's own overhead is the processor time of the calling thread, the
// snap's elapsed time adds the bus and the wait for the next frame. Both
// ratios to the memcpy are printed.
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
  // The bus's time for one acquired frame, averaged over the run.
  double BusUsPerFrame() const {
    const std::uint64_t n = busFrames_;
    return n ? static_cast<double>(busUs_) / static_cast<double>(n) : 0.0;
  }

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
        busUs_ += static_cast<std::uint64_t>(kxplat::MonotonicUs() - start);
        busFrames_ += 1;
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
  std::thread feeder_;
};

System *gSystem = nullptr;
std::int64_t gCallerCpu100ns = 0;
std::int64_t gSnaps = 0;

void BM_SnapThroughTheRoad(benchmark::State &state) {
  std::vector<std::uint8_t> image(kBytes);
  const std::int64_t cpu = kxplat::CurrentThreadCpuTime100ns();
  for (auto _ : state) {
    void *into = image.data();
    if (imgSnap(gSystem->Session(), &into) != 0) {
      state.SkipWithError("the snap failed");
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  gCallerCpu100ns = kxplat::CurrentThreadCpuTime100ns() - cpu;
  gSnaps = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_SnapThroughTheRoad)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State &state) {
  std::vector<std::uint8_t> from(kBytes, 0x5A), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  System system;
  gSystem = &system;
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [&system](const kx::bench::RatioReporter &r) {
    const double *snap = r.Time("BM_SnapThroughTheRoad/real_time");
    const double *copy = r.Time("BM_Memcpy/real_time");
    const double bus = system.BusUsPerFrame();
    r.PrintRatio("snap / memcpy", "BM_SnapThroughTheRoad/real_time", "BM_Memcpy/real_time");
    if (snap && copy && *copy > 0 && gSnaps > 0) {
      const double caller = static_cast<double>(gCallerCpu100ns) / 10.0 / static_cast<double>(gSnaps);
      std::printf("snap %.1f us elapsed, %.1f us of the caller's processor time; simulated bus %.1f us a frame\n",
                  *snap, caller, bus);
      std::printf("ratio road's own overhead (caller's processor time) / memcpy: %.2f\n", caller / *copy);
    }
  });
  gSystem = nullptr;
  return status;
}
