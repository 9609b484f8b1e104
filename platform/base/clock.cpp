#include "clock.h"

#include <atomic>
#include <chrono>

namespace kxplat {
namespace {

std::atomic<bool> gFake{false};
std::atomic<std::int64_t> gFakeMono{0};
std::atomic<std::int64_t> gFakeWall{0};

std::int64_t RealMonotonicUs() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return duration_cast<microseconds>(steady_clock::now() - start).count();
}

}  // namespace

std::int64_t MonotonicUs() { return gFake ? gFakeMono.load() : RealMonotonicUs(); }

std::uint32_t TickCountMs() { return static_cast<std::uint32_t>(MonotonicUs() / 1000); }

std::int64_t WallClockUs() {
  if (gFake) return gFakeWall.load();
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void SetFakeClock(std::int64_t us, std::int64_t wallUs) {
  gFakeMono = us;
  gFakeWall = wallUs;
  gFake = true;
}

void AdvanceFakeClock(std::int64_t us) {
  gFakeMono += us;
  gFakeWall += us;
}

void ClearFakeClock() { gFake = false; }

bool FakeClockSet() { return gFake; }

}  // namespace kxplat
