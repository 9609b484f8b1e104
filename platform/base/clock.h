// The one clock of the platform. Everything that reads the time of day or a
// tick count comes here, so that tests can run time-dependent behaviour
// deterministically by fixing the clock.
#pragma once

#include <cstdint>

namespace kxplat {

// Milliseconds since an arbitrary start, wrapping like a 32-bit tick count.
std::uint32_t TickCountMs();
// Microseconds since the same start.
std::int64_t MonotonicUs();
// Seconds and microseconds since 1970-01-01 UTC.
std::int64_t WallClockUs();

// Test hook: while set, the monotonic clock reads `us` and the wall clock
// reads `wallUs`; AdvanceFakeClock moves both. ClearFakeClock returns to the
// real clocks.
void SetFakeClock(std::int64_t us, std::int64_t wallUs);
void AdvanceFakeClock(std::int64_t us);
void ClearFakeClock();
bool FakeClockSet();

}  // namespace kxplat
