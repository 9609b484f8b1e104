/*
 * Counts begun timer periods in one process-wide map behind a mutex. A begin raises its period's
 * count and an end lowers it, so the map holds just the periods still in force. The failing switch
 * refuses calls but leaves the counts alone.
 */
#include "mmtimer.h"

#include <map>
#include <mutex>

namespace kxplat {
namespace {

constexpr std::uint32_t kMinPeriod = 1;
constexpr std::uint32_t kMaxPeriod = 1000000;

struct TimerState {
  std::mutex lock;
  std::map<std::uint32_t, int> periods;  // period -> begins not yet ended
  bool failing = false;
};
TimerState &Timer() {
  // Never deleted, so a call made while static objects are being destroyed still finds it.
  static TimerState &state = *new TimerState;
  return state;
}

}  // namespace

std::uint32_t timeGetDevCaps(TIMECAPS *caps, std::uint32_t size) {
  TimerState &t = Timer();
  std::lock_guard<std::mutex> lk(t.lock);
  if (t.failing || !caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kMinPeriod;
  caps->wPeriodMax = kMaxPeriod;
  return TIMERR_NOERROR;
}

std::uint32_t timeBeginPeriod(std::uint32_t period) {
  TimerState &t = Timer();
  std::lock_guard<std::mutex> lk(t.lock);
  if (t.failing || period < kMinPeriod || period > kMaxPeriod) return TIMERR_NOCANDO;
  ++t.periods[period];
  return TIMERR_NOERROR;
}

std::uint32_t timeEndPeriod(std::uint32_t period) {
  TimerState &t = Timer();
  std::lock_guard<std::mutex> lk(t.lock);
  auto it = t.periods.find(period);
  if (t.failing || it == t.periods.end()) return TIMERR_NOCANDO;
  // Two begins of 5 need two ends; only the second erases the entry.
  if (--it->second == 0) t.periods.erase(it);
  return TIMERR_NOERROR;
}

std::uint32_t TimerPeriodInForce() {
  TimerState &t = Timer();
  std::lock_guard<std::mutex> lk(t.lock);
  // The map is sorted by period: with 10 and 5 begun, this gives 5.
  return t.periods.empty() ? 0 : t.periods.begin()->first;
}

void SetTimerFailing(bool failing) {
  TimerState &t = Timer();
  std::lock_guard<std::mutex> lk(t.lock);
  t.failing = failing;
}

}  // namespace kxplat
