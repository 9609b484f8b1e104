#include "sync.h"

#include <algorithm>

#include "clock.h"

namespace kxplat {

void Waker::Poke() {
  {
    std::lock_guard<std::mutex> g(m);
    poked = true;
  }
  cv.notify_all();
}

// The waiters are woken before the lock is given back: a waiter that takes
// the signal may destroy the event at once, so Set must not touch it after
// unlocking.
void Event::Set() {
  std::lock_guard<std::mutex> g(m_);
  set_ = true;
  for (Waker *w : watchers_) w->Poke();
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
  waiterCv_.notify_all();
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

void Event::Watch(Waker *w) {
  std::lock_guard<std::mutex> g(m_);
  watchers_.push_back(w);
}

void Event::Unwatch(Waker *w) {
  std::lock_guard<std::mutex> g(m_);
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
}

}  // namespace kxplat
