#include "sync.h"

#include <algorithm>
#include <thread>

#include "clock.h"

namespace kxplat {

void Waker::Poke() {
  {
    kxplat::PlainLock g(m);
    poked = true;
  }
  cv.notify_all();
}

Event::~Event() {
  // A Set that released the thread destroying the event may still be
  // waking others; it touches nothing of the event after its count is
  // given back.
  while (inUse_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

bool Event::TakeSignal() {
  if (manual_) return set_.load() != 0;
  int one = 1;
  return set_.compare_exchange_strong(one, 0);
}

void Event::Set() {
  inUse_.fetch_add(1, std::memory_order_relaxed);
  set_.store(1);
  if (blocked_.load() != 0 || watched_.load() != 0 || idleWaits_.load() != 0) WakeBlocked();
  inUse_.fetch_sub(1, std::memory_order_release);
}

// Taking the lock once orders the signal before a blocking thread's next
// look: a thread that has looked already is inside its wait by then, and
// the notification reaches it. The notifications come after the lock is
// given back, and the watcher list stays as it is until the pokes end.
void Event::WakeBlocked() {
  kxplat::PlainLock g(m_);
  const bool poke = !watchers_.empty();
  if (poke) poking_.fetch_add(1, std::memory_order_relaxed);
  const bool idle = idleWaits_.load(std::memory_order_relaxed) != 0;
  g.Unlock();
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
  if (idle) waiterCv_.notify_all();
  if (poke) {
    PokeWatchers();
    poking_.fetch_sub(1, std::memory_order_release);
  }
}

// Without the lock: the list stays as it is while `poking_` counts this
// walk (Watch and Unwatch wait for it under the lock), which the analysis
// cannot see.
void Event::PokeWatchers() KX_NO_THREAD_SAFETY_ANALYSIS {
  for (Waker *w : watchers_) w->Poke();
}

void Event::Reset() { set_.store(0); }

bool Event::IsSet() { return set_.load() != 0; }

bool Event::Wait(std::int32_t timeoutMs) { return WaitUntil(DeadlineAfterMs(timeoutMs)); }

bool Event::WaitUntil(const WaitDeadline &deadline) {
  if (TakeSignal()) return true;
  kxplat::PlainLock g(m_);
  blocked_.fetch_add(1);
  if (idleWaits_.load(std::memory_order_relaxed) != 0) waiterCv_.notify_all();
  const bool got = WaitOnClock(cv_, g, deadline, [this] { return TakeSignal(); });
  blocked_.fetch_sub(1);
  if (idleWaits_.load(std::memory_order_relaxed) != 0) waiterCv_.notify_all();
  return got;
}

void Event::WaitUntilWaiterIdle(const std::function<bool()> &quiet) {
  kxplat::PlainLock g(m_);
  idleWaits_.fetch_add(1);
  waiterCv_.wait(g, [&] { return blocked_.load() > 0 && set_.load() == 0 && quiet(); });
  idleWaits_.fetch_sub(1);
}

bool Event::TryTake() { return TakeSignal(); }

// A Set walks the watcher list without the lock, and no Set can begin one
// while the lock is held: the list changes once the walks in progress end.
void Event::WaitUntilNotPoking() {
  while (poking_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void Event::Watch(Waker *w) {
  kxplat::PlainLock g(m_);
  WaitUntilNotPoking();
  watchers_.push_back(w);
  watched_.fetch_add(1);
}

void Event::Unwatch(Waker *w) {
  kxplat::PlainLock g(m_);
  WaitUntilNotPoking();
  const auto before = watchers_.size();
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
  watched_.fetch_sub(static_cast<int>(before - watchers_.size()));
}

}  // namespace kxplat
