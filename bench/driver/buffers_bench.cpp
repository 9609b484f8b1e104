// Locking image buffers for the boards' DMA: a process locks 50 buffers of
// 16 MB (function 3) and unlocks them again (function 4), each a request
// through the I/O manager to the driver on the kernel layer, against one
// plain walk over the same pages (a read of every page, the least a process
// pays for touching its buffers at all). Both are printed in microseconds
// per MB, with their ratio.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driverrig.h"
#include "ratioreporter.h"

namespace {

constexpr ULONG kBuffers = 50;  // the driver's default number of buffer slots
constexpr ULONG kBufferBytes = 16u << 20;
constexpr double kTotalMb = kBuffers * (kBufferBytes >> 20);

// The driver loaded with a board plugged in, and a process with the
// device open, its buffers and a lock and an unlock record per buffer.
class System {
 public:
  // The registry folder is empty: the driver's default of 50 slots.
  System() : rig_("pcivyra-bench", vyraboard::BoardFor(0x2874, 4), false), process_(&rig_.Process()) {
    records_ = process_->Allocate(2 * kBuffers * kRecordBytes);
    for (ULONG i = 0; i < kBuffers; ++i) {
      buffers_[i] = process_->Allocate(kBufferBytes);
      if (!buffers_[i] || !records_) std::abort();
      const ULONG lock[6] = {kVyraNoBoard, 0, buffers_[i], i + 1, 0, kBufferBytes};
      const ULONG unlock[4] = {kVyraNoBoard, 0, buffers_[i], i + 1};
      process_->Write(LockRecord(i), lock, sizeof lock);
      process_->Write(UnlockRecord(i), unlock, sizeof unlock);
    }
    // The pages are the process's from here on: both contenders find them
    // present rather than paying for their first touch.
    for (ULONG i = 0; i < kBuffers; ++i)
      for (ULONG at = 0; at < kBufferBytes; at += PAGE_SIZE)
        reinterpret_cast<volatile unsigned char *>(static_cast<uintptr_t>(buffers_[i]))[at] = 1;
  }

  // Every buffer locked, then every buffer unlocked; false when one of the
  // requests did not give 0.
  bool LockAndUnlockAll() {
    for (ULONG i = 0; i < kBuffers; ++i)
      if (!Call(kVyraLockBuffer, LockRecord(i), 24)) return false;
    for (ULONG i = 0; i < kBuffers; ++i)
      if (!Call(kVyraUnlockBuffer, UnlockRecord(i), 16)) return false;
    return true;
  }

  // One read of every page of every buffer (the buffers are memory of this
  // program, handed to the simulated process).
  unsigned WalkAll() const {
    unsigned sum = 0;
    for (ULONG i = 0; i < kBuffers; ++i) {
      const auto *bytes = reinterpret_cast<const volatile unsigned char *>(static_cast<uintptr_t>(buffers_[i]));
      for (ULONG at = 0; at < kBufferBytes; at += PAGE_SIZE) sum += bytes[at];
    }
    return sum;
  }

 private:
  static constexpr ULONG kRecordBytes = 32;

  ULONG LockRecord(ULONG i) const { return records_ + i * kRecordBytes; }
  ULONG UnlockRecord(ULONG i) const { return records_ + (kBuffers + i) * kRecordBytes; }

  bool Call(ULONG function, ULONG record, ULONG length) { return rig_.CallAt(function, record, length, 1) == 0; }

  benchdriver::DriverRig rig_;
  kxkernel::Process *process_;
  ULONG records_ = 0;
  ULONG buffers_[kBuffers] = {};
};

System *TheSystem = nullptr;

void BM_LockAndUnlock(benchmark::State &state) {
  for (auto _ : state)
    if (!TheSystem->LockAndUnlockAll()) {
      state.SkipWithError("a lock or unlock failed");
      break;
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffers * kBufferBytes);
}
BENCHMARK(BM_LockAndUnlock)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_PlainWalk(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheSystem->WalkAll());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffers * kBufferBytes);
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv) {
  System system;
  TheSystem = &system;
  // The fastest of the repetitions, on the processor time of the thread that
  // sends the requests (the driver serves them in that thread).
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    // Times are in milliseconds per run over all 800 MB.
    for (const char *name : {"BM_LockAndUnlock", "BM_PlainWalk"})
      if (const double *ms = r.Time(name)) std::printf("%s: %.1f us per MB\n", name, *ms * 1000.0 / kTotalMb);
    r.PrintRatio("lock and unlock / plain walk", "BM_LockAndUnlock", "BM_PlainWalk");
  });
}
