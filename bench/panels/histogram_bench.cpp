// The histogram window on its own user-interface thread, handed 2048 x 2048
// frames at 8, 16 and 32 bits with WM_USER+11 from another thread: the time
// from the send to the plotted graph (goal: under 33 ms, a frame time), and
// the counting alone against a plain loop that counts every second pixel of
// the same buffer (goal: within 1.5x).
#include <cstdio>
#include <cstring>
#include <vector>

#include "ratioreporter.h"
#include "vyradialogs.h"
#include "vyrapanels.h"
#include "winserver.h"

using namespace vyrapanels;

namespace {

// A frame is 2048 * 2048 = 4,194,304 pixels, which makes 4, 8 and 16 MiB of data at 8, 16 and 32
// bits.
constexpr std::uint32_t kSide = 2048;

// `record.pixels` points into this object's own `bytes`, so the vector must not be resized after
// construction, and a copied Frame would still point at the source's buffer.
struct Frame {
  std::vector<std::uint8_t> bytes;
  HistogramImage record{};
  explicit Frame(std::uint32_t bits) {
    const std::uint32_t bpp = bits / 8;
    bytes.resize(std::size_t(kSide) * kSide * bpp);
    // The fixed seed gives the same bytes on each run. The top byte of the generator's state is
    // taken because the low bits of a power-of-two congruential generator repeat after short
    // periods.
    std::uint32_t seed = 12345;
    for (auto &b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    record.size = static_cast<std::uint32_t>(bytes.size());
    record.bytesPerPixel = bpp;
    record.bitsPerPixel = bits;
    record.pixels = bytes.data();
  }
};

const Frame &FrameOf(int bits) {
  // All three frames are built on the first call, which the benchmarks make before their timed
  // loops. A depth other than 8 or 16 gets the 32-bit frame.
  static const Frame f8(8), f16(16), f32(32);
  return bits == 8 ? f8 : bits == 16 ? f16 : f32;
}

// The histogram window on a thread of its own, as a frame's acquisition
// thread finds it.
struct HistogramThread {
  kxplat::HANDLE ready = kxplat::CreateEventA(nullptr, kxplat::TRUE, kxplat::FALSE, nullptr);
  kxplat::HWND window = 0;
  kxmfc::CWinThread *thread = nullptr;

  static kxmfc::UINT Run(kxmfc::LPVOID p) {
    auto *self = static_cast<HistogramThread *>(p);
    // The dialog has to be made on this thread, since a window's messages go to the thread that
    // created it and the loop below serves them.
    auto *holder = new CVyraDialogs(kUtilityHistogram);  // the window deletes it
    if (!holder->m_pDialog) return 1;
    kxmfc::CDialog *dialog = holder->m_pDialog;
    // The handle is stored before the event is set, so `Start` can read `window` as soon as its
    // wait returns.
    self->window = dialog->m_hWnd;
    kxplat::SetEvent(self->ready);
    kxplat::MSG m;
    while (kxplat::GetMessageA(&m, 0, 0, 0) > 0) {
      kxplat::TranslateMessage(&m);
      kxplat::DispatchMessageA(&m);
      // Destroying a window does not by itself end a message loop. Without this test the next
      // GetMessageA could block for good and `Stop` would wait with it.
      if (!kxplat::IsWindow(self->window)) break;
    }
    return 0;
  }
  void Start() {
    // Starting suspended leaves time to clear `m_bAutoDelete` before the thread runs. Otherwise
    // the object could delete itself at thread exit, while `Stop` still needs its handle and
    // deletes it.
    thread = kxmfc::AfxBeginThread(Run, this, 0, 0, kxplat::CREATE_SUSPENDED);
    thread->m_bAutoDelete = kxplat::FALSE;
    thread->ResumeThread();
    kxplat::WaitForSingleObject(ready, kxplat::INFINITE);
  }
  void Stop() {
    kxplat::PostMessageA(window, kxplat::WM_CLOSE, 0, 0);
    kxplat::WaitForSingleObject(thread->m_hThread, kxplat::INFINITE);
    delete thread;
    kxplat::CloseObjectHandle(ready);
  }
};

void BM_SendFrame(benchmark::State &state) {
  const Frame &f = FrameOf(static_cast<int>(state.range(0)));
  HistogramThread t;
  t.Start();
  for (auto _ : state) {
    // The call returns only after the window's thread has answered, so one iteration spans the
    // whole handling, and the record's address stays valid throughout.
    const kxplat::LRESULT r = kxplat::SendMessageA(t.window, WM_HISTOGRAM, kHistogramImage,
                                                   static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(&f.record)));
    if (r != 0) state.SkipWithError("the histogram refused the frame");
  }
  t.Stop();
}

void BM_CountHistogram(benchmark::State &state) {
  const Frame &f = FrameOf(static_cast<int>(state.range(0)));
  HistogramBins bins;
  for (auto _ : state) {
    CountHistogram(f.record, bins);
    benchmark::DoNotOptimize(bins);
  }
}

// Every second pixel into 256 bins by its top byte, nothing left out.
void BM_PlainLoop(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  const Frame &f = FrameOf(bits);
  std::uint32_t bins[256];
  const std::size_t n = f.bytes.size() / std::size_t(bits / 8);
  for (auto _ : state) {
    std::memset(bins, 0, sizeof bins);
    const std::uint8_t *p = f.bytes.data();
    if (bits == 8) {
      for (std::size_t i = 0; i < n; i += 2) ++bins[p[i]];
    } else if (bits == 16) {
      for (std::size_t i = 0; i < n; i += 2) {
        std::uint16_t v;
        // `i` counts pixels, so the offset is scaled by the pixel size: i = 2 reads bytes 4 and 5.
        // A value of 0xABCD then lands in bin 0xAB.
        std::memcpy(&v, p + 2 * i, 2);
        ++bins[v >> 8];
      }
    } else {
      for (std::size_t i = 0; i < n; i += 2) {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        ++bins[v >> 24];
      }
    }
    benchmark::DoNotOptimize(bins);
  }
}

// Wall time is needed because the work happens on another thread. UseRealTime also adds the
// "/real_time" that main puts in its look-up names.
BENCHMARK(BM_SendFrame)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountHistogram)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  AttachVyraPanels();
  initVyraPanelsDll();
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    for (const char *bits : {"8", "16", "32"}) {
      const std::string suffix = std::string("/") + bits + "/real_time";
      r.PrintRatio((std::string("counting / plain loop, ") + bits + " bits (goal 1.5)").c_str(),
                   ("BM_CountHistogram" + suffix).c_str(), ("BM_PlainLoop" + suffix).c_str());
      if (const double *t = r.Time("BM_SendFrame" + suffix))
        std::printf("send to plotted graph, %s bits: %.2f ms (goal under 33 ms)\n", bits, *t);
    }
  });
  DetachVyraPanels();
  return status;
}
