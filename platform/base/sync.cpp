#include "sync.h"

#include <algorithm>
#include <thread>

#include "clock.h"

namespace kxplat {

void Waker::Poke() {
  {
    std::lock_guard<std::mutex> g(m);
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

// Only the state changes under the lock. The waiters are woken after it is
// given back, so one that wakes finds it free; the counts taken under the
// lock keep the event (and the watcher list) as they are until then.
void Event::Set() {
  std::unique_lock<std::mutex> g(m_);
  set_ = true;
  inUse_.fetch_add(1, std::memory_order_relaxed);
  const bool poke = !watchers_.empty();
  if (poke) poking_.fetch_add(1, std::memory_order_relaxed);
  g.unlock();
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
  waiterCv_.notify_all();
  if (poke) {
    for (Waker *w : watchers_) w->Poke();
    poking_.fetch_sub(1, std::memory_order_release);
  }
  inUse_.fetch_sub(1, std::memory_order_release);
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool Event::IsSet() {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

bool Event::Wait(std::int32_t timeoutMs) { return WaitUntil(DeadlineAfterMs(timeoutMs)); }

bool Event::WaitUntil(const WaitDeadline &deadline) {
  std::unique_lock<std::mutex> g(m_);
  ++blocked_;
  waiterCv_.notify_all();
  const bool got = WaitOnClock(cv_, g, deadline, [this] {
    if (!set_) return false;
    if (!manual_) set_ = false;
    return true;
  });
  --blocked_;
  waiterCv_.notify_all();
  return got;
}

void Event::WaitUntilWaiterIdle(const std::function<bool()> &quiet) {
  std::unique_lock<std::mutex> g(m_);
  waiterCv_.wait(g, [&] { return blocked_ > 0 && !set_ && quiet(); });
}

bool Event::TryTake() {
  std::lock_guard<std::mutex> g(m_);
  if (!set_) return false;
  if (!manual_) set_ = false;
  return true;
}

// A Set walks the watcher list without the lock, and no Set can begin one
// while the lock is held: the list changes once the walks in progress end.
void Event::WaitUntilNotPoking() {
  while (poking_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void Event::Watch(Waker *w) {
  std::lock_guard<std::mutex> g(m_);
  WaitUntilNotPoking();
  watchers_.push_back(w);
}

void Event::Unwatch(Waker *w) {
  std::lock_guard<std::mutex> g(m_);
  WaitUntilNotPoking();
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
}

}  // namespace kxplat
