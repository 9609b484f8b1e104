// The multimedia timer's resolution calls, as the device manager's clock
// uses them: the timer's limits and a period asked for and given back. The
// host's sleeps and waits are as fine as the clock allows already, so the
// period changes nothing here; it is recorded, so that a caller can be
// checked to give back what it asked for, and a switch makes the calls fail
// as a system without the service would.
#pragma once

#include <cstdint>

namespace kxplat {

struct TIMECAPS {
  std::uint32_t wPeriodMin;
  std::uint32_t wPeriodMax;
};

constexpr std::uint32_t TIMERR_NOERROR = 0;
constexpr std::uint32_t TIMERR_NOCANDO = 97;

// The limits: 1 ms to 1,000,000 ms. TIMERR_NOCANDO for a null or short
// record, or while failing.
std::uint32_t timeGetDevCaps(TIMECAPS *caps, std::uint32_t size);
// Asks for a period, or gives one back; each begin needs its end.
// TIMERR_NOCANDO for a period outside the limits, an end without its begin,
// or while failing.
std::uint32_t timeBeginPeriod(std::uint32_t period);
std::uint32_t timeEndPeriod(std::uint32_t period);

// For tests: the finest period asked for and not given back (0: none), and
// the switch that makes every call fail.
std::uint32_t TimerPeriodInForce();
void SetTimerFailing(bool failing);

}  // namespace kxplat
