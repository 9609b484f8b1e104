// The one clock of the platform. Everything that reads the time of day or a
// tick count, sleeps, or waits with a time limit comes here, so that tests
// can run time-dependent behaviour deterministically by fixing the clock.
//
// Sleeping and waiting. On the real clock these take real time. Under a fake
// clock time passes only when the clock is moved:
//   * a sleep moves the clock on by its length and returns at once;
//   * a timed wait ends when what it waits for happens, or when the clock
//     reaches the wait's end, moved there by the test (AdvanceFakeClock) or
//     by a sleep on any thread. Every move of a fake clock wakes the waiters
//     so that they look again; a wait is never cut short by real time.
// Switching clocks is for a test's set-up and tear-down: a wait begun on the
// real clock runs to its real end; one begun under a fake clock ends (as
// timed out) when the real clock comes back, its end being a point on the
// other clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kxplat {

// Milliseconds since an arbitrary start, wrapping like a 32-bit tick count.
std::uint32_t TickCountMs();
// Microseconds since the same start.
std::int64_t MonotonicUs();
// Seconds and microseconds since 1970-01-01 UTC.
std::int64_t WallClockUs();

// Processor time (kernel plus user) of the calling thread and of the whole
// process, in 100-ns units. These measure work, not time: a fake clock does
// not change them.
std::int64_t CurrentThreadCpuTime100ns();
std::int64_t ProcessCpuTime100ns();

// Test hook: while set, the monotonic clock reads `us` and the wall clock
// reads `wallUs`; AdvanceFakeClock moves both. ClearFakeClock returns to the
// real clocks. Each of them wakes the timed waits (see above).
void SetFakeClock(std::int64_t us, std::int64_t wallUs);
void AdvanceFakeClock(std::int64_t us);
void ClearFakeClock();
bool FakeClockSet();

// ---- Sleeping and waiting ----------------------------------------------------

// Sleeps `us` microseconds or `ms` milliseconds; nothing for 0 or less.
void SleepUs(std::int64_t us);
void SleepMs(std::int32_t ms);

// The end of a timed wait, on the clock that was in use when it was taken.
struct WaitDeadline {
  bool forever = true;
  std::int64_t us = 0;       // on the MonotonicUs scale
  std::uint32_t epoch = 0;   // which clock: changes at each real/fake switch
};
// The end of a wait of `timeoutMs` from now; a negative time-out never ends.
WaitDeadline DeadlineAfterMs(std::int32_t timeoutMs);
// The same in microseconds, for callers whose time-outs are finer than 1 ms.
WaitDeadline DeadlineAfterUs(std::int64_t timeoutUs);
// A wait that ends when the clock now in use reaches `us` (MonotonicUs
// scale): for callers that read the clock once and must not have the end
// move with a second reading.
WaitDeadline DeadlineAtUs(std::int64_t us);

// Waits on `cv`, whose mutex `lock` holds on entry and on return, until
// `done()` holds or the deadline comes (see above). `done` is called with the
// lock held and may take what it waited for (an auto-reset signal); the
// result is its last answer. The lock may be given back and taken again
// around the wait, as a condition variable's own wait does.
bool WaitOnClock(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, const WaitDeadline &deadline,
                 const std::function<bool()> &done);

// Test hook for a thread that plays a script on a fake clock by itself:
// while set, a wait of the thread that set it which would block under a fake
// clock first calls `hook` with the wait's end (MonotonicUs scale, -1 when
// it has none) and looks again when the hook answers true (it moved the
// clock, to that end or to something due before it). Answering false, the
// wait blocks as usual. An empty hook removes it.
void SetFakeClockIdleHook(std::function<bool(std::int64_t endUs)> hook);

}  // namespace kxplat
