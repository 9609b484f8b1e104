/*
 * Answers time queries and busy-waits from the real clocks or from a fake one. With a fake clock
 * set, queries and stalls move it forward themselves, so nothing really waits. The step per query
 * is shared atomically.
 */
#include <atomic>
#include <cstdint>
#include <thread>

#include "clock.h"
#include "ktime.h"

namespace {

std::atomic<LONG> gStepUs{10};

// Seconds from 1601-01-01 to 1970-01-01.
constexpr LONGLONG kEpochDifferenceSeconds = 11644473600LL;

}  // namespace

void KeQuerySystemTime(PLARGE_INTEGER time) {
  if (kxplat::FakeClockSet()) kxplat::AdvanceFakeClock(gStepUs.load());
  // Microseconds, moved to the 1601 epoch, then times 10 for 100 ns units.
  time->QuadPart = (kxplat::WallClockUs() + kEpochDifferenceSeconds * 1000000) * 10;
}

void KeStallExecutionProcessor(ULONG microseconds) {
  if (kxplat::FakeClockSet()) {
    kxplat::AdvanceFakeClock(microseconds);
    return;
  }
  const std::int64_t end = kxplat::MonotonicUs() + microseconds;
  while (kxplat::MonotonicUs() < end) std::this_thread::yield();
}

namespace kxkernel {

void SetTimeReadingStepUs(LONG microseconds) { gStepUs = microseconds > 0 ? microseconds : 1; }

}  // namespace kxkernel
