#include "clock.h"
#include "sync.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace kxplat {
namespace {

std::atomic<bool> gFake{false};
std::atomic<std::int64_t> gFakeMono{0};
std::atomic<std::int64_t> gFakeWall{0};
// Changes at every switch between the real clock and a fake one, so that a
// wait can tell that its end was taken on the other clock.
std::atomic<std::uint32_t> gEpoch{0};

std::chrono::steady_clock::time_point RealStart() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

std::int64_t RealMonotonicUs() {
  using namespace std::chrono;
  const auto start = RealStart();
  return duration_cast<microseconds>(steady_clock::now() - start).count();
}

// The timed waits in progress under a fake clock: each is woken when the
// clock moves. The list's lock is taken before a waiter's own lock, never
// the other way round: a waiter gives its lock back before it joins or
// leaves the list.
struct Waiter {
  std::condition_variable *cv;
  std::mutex *mutex;
};
struct WaiterList {
  PlainMutex lock;
  std::vector<Waiter> waiters KX_GUARDED_BY(lock);
};
WaiterList &Waiters() {
  static auto *list = new WaiterList;  // lives until the process ends
  return *list;
}

void Watch(std::condition_variable *cv, std::mutex *m) {
  WaiterList &w = Waiters();
  PlainLock g(w.lock);
  w.waiters.push_back({cv, m});
}

void Unwatch(std::condition_variable *cv, std::mutex *m) {
  WaiterList &w = Waiters();
  PlainLock g(w.lock);
  for (auto it = w.waiters.begin(); it != w.waiters.end(); ++it) {
    if (it->cv == cv && it->mutex == m) {
      w.waiters.erase(it);
      return;
    }
  }
}

// Taking each waiter's lock once orders the clock's move before the waiter's
// next look: a waiter that has looked already is inside its wait by then, and
// the notification reaches it.
void WakeWaiters() {
  WaiterList &w = Waiters();
  PlainLock g(w.lock);
  for (const Waiter &x : w.waiters) {
    { std::lock_guard<std::mutex> l(*x.mutex); }
    x.cv->notify_all();
  }
}

std::int64_t CpuTime100ns(clockid_t which) {
  timespec ts{};
  if (clock_gettime(which, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

}  // namespace

std::int64_t MonotonicUs() { return gFake ? gFakeMono.load() : RealMonotonicUs(); }

std::uint32_t TickCountMs() { return static_cast<std::uint32_t>(MonotonicUs() / 1000); }

std::int64_t WallClockUs() {
  if (gFake) return gFakeWall.load();
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t CurrentThreadCpuTime100ns() { return CpuTime100ns(CLOCK_THREAD_CPUTIME_ID); }

std::int64_t ProcessCpuTime100ns() { return CpuTime100ns(CLOCK_PROCESS_CPUTIME_ID); }

void SetFakeClock(std::int64_t us, std::int64_t wallUs) {
  gFakeMono = us;
  gFakeWall = wallUs;
  if (!gFake.exchange(true)) ++gEpoch;
  WakeWaiters();
}

void AdvanceFakeClock(std::int64_t us) {
  gFakeMono += us;
  gFakeWall += us;
  if (gFake) WakeWaiters();
}

void ClearFakeClock() {
  if (gFake.exchange(false)) ++gEpoch;
  WakeWaiters();
}

bool FakeClockSet() { return gFake; }

void SleepUs(std::int64_t us) {
  if (us <= 0) return;
  if (gFake) {
    AdvanceFakeClock(us);
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void SleepMs(std::int32_t ms) { SleepUs(std::int64_t(ms) * 1000); }

WaitDeadline DeadlineAfterMs(std::int32_t timeoutMs) {
  return timeoutMs < 0 ? WaitDeadline{} : DeadlineAfterUs(std::int64_t(timeoutMs) * 1000);
}

WaitDeadline DeadlineAfterUs(std::int64_t timeoutUs) {
  WaitDeadline d;
  if (timeoutUs < 0) return d;
  d.forever = false;
  d.epoch = gEpoch.load();
  d.us = MonotonicUs() + timeoutUs;
  return d;
}

WaitDeadline DeadlineAtUs(std::int64_t us) {
  WaitDeadline d;
  d.forever = false;
  d.epoch = gEpoch.load();
  d.us = us;
  return d;
}

namespace {
struct IdleHook {
  PlainMutex lock;
  std::function<bool(std::int64_t)> hook KX_GUARDED_BY(lock);
  std::thread::id owner KX_GUARDED_BY(lock);
};
IdleHook &Idle() {
  static auto *h = new IdleHook;  // lives until the process ends
  return *h;
}
// The idle hook when the calling thread set it; empty otherwise.
std::function<bool(std::int64_t)> MyIdleHook() {
  IdleHook &h = Idle();
  PlainLock g(h.lock);
  if (!h.hook || h.owner != std::this_thread::get_id()) return {};
  return h.hook;
}
}  // namespace

void SetFakeClockIdleHook(std::function<bool(std::int64_t endUs)> hook) {
  IdleHook &h = Idle();
  PlainLock g(h.lock);
  h.hook = std::move(hook);
  h.owner = std::this_thread::get_id();
}

bool WaitOnClock(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, const WaitDeadline &deadline,
                 const std::function<bool()> &done) {
  const std::function<bool(std::int64_t)> idle = gFake ? MyIdleHook() : std::function<bool(std::int64_t)>{};
  if (deadline.forever && !idle) {
    cv.wait(lock, [&] { return done(); });
    return true;
  }
  if (!deadline.forever && deadline.epoch != gEpoch.load()) return done();
  if (!gFake) {
    const auto end = RealStart() + std::chrono::microseconds(deadline.us);
    return cv.wait_until(lock, end, [&] { return done(); });
  }
  if (done()) return true;
  std::mutex *m = lock.mutex();
  lock.unlock();
  Watch(&cv, m);
  lock.lock();
  bool got = false;
  for (;;) {
    if ((got = done())) break;
    if (!deadline.forever && (gEpoch.load() != deadline.epoch || gFakeMono.load() >= deadline.us)) break;
    if (idle) {
      lock.unlock();
      const bool moved = idle(deadline.forever ? -1 : deadline.us);
      lock.lock();
      if (moved) continue;
    }
    cv.wait(lock);
  }
  lock.unlock();
  Unwatch(&cv, m);
  lock.lock();
  return got;
}

}  // namespace kxplat
