// Locks and signals of the platform: a recursive mutex and an event that
// threads wait on with a time-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "clock.h"
#include "threadsafety.h"

namespace kxplat {

// Recursive for its owner, like the system's mutex objects.
class KX_CAPABILITY("mutex") Mutex {
 public:
  void Lock() KX_ACQUIRE() { m_.lock(); }
  bool TryLock() KX_TRY_ACQUIRE(true) { return m_.try_lock(); }
  void Unlock() KX_RELEASE() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// Holds a Mutex for its lifetime; a null mutex is no lock at all (for
// callers whose lock does not exist yet, before their manager starts).
class KX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex *m) KX_ACQUIRE(m) : m_(m) {
    if (m_) m_->Lock();
  }
  ~MutexLock() KX_RELEASE() {
    if (m_) m_->Unlock();
  }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  Mutex *m_;
};

// A lock its owner never takes twice: the kind most shared state needs, and
// the kind a condition variable waits with. It is std::mutex as the
// thread-safety analysis sees it.
class KX_CAPABILITY("mutex") PlainMutex {
 public:
  void Lock() KX_ACQUIRE() { m_.lock(); }
  bool TryLock() KX_TRY_ACQUIRE(true) { return m_.try_lock(); }
  void Unlock() KX_RELEASE() { m_.unlock(); }
  // For a function reached only with the lock held by a caller the analysis
  // cannot follow (through a callback): tells it the lock is held.
  void AssertHeld() const KX_ASSERT_CAPABILITY(this) {}

 private:
  friend class PlainLock;
  std::mutex m_;
};

// Holds a PlainMutex from its construction to its end, except between an
// Unlock and the next Lock. A condition variable waits with it as with a
// std::unique_lock: the wait gives the lock back and has it again when it
// returns, which the analysis need not see.
class KX_SCOPED_CAPABILITY PlainLock {
 public:
  explicit PlainLock(PlainMutex &m) KX_ACQUIRE(m) : l_(m.m_) {}
  // Holds nothing yet: TryLock or Lock takes the lock.
  PlainLock(PlainMutex &m, std::defer_lock_t t) KX_EXCLUDES(m) : l_(m.m_, t) {}
  ~PlainLock() KX_RELEASE() {}
  PlainLock(const PlainLock &) = delete;
  PlainLock &operator=(const PlainLock &) = delete;

  void Lock() KX_ACQUIRE() { l_.lock(); }
  bool TryLock() KX_TRY_ACQUIRE(true) { return l_.try_lock(); }
  void Unlock() KX_RELEASE() { l_.unlock(); }
  // The lock as condition variables take it.
  operator std::unique_lock<std::mutex> &() { return l_; }

 private:
  std::unique_lock<std::mutex> l_;
};

// Wakes a thread that waits for more than one thing (an event and its
// message queue): whoever has news pokes it. Poke takes only the waker's
// own lock, so it may be called while holding another.
struct Waker {
  PlainMutex m;
  std::condition_variable cv;
  bool poked KX_GUARDED_BY(m) = false;
  void Poke();
};

// A signal: manual-reset stays set until reset; auto-reset releases one
// waiter and clears itself.
//
// The signal is an atomic word: Set, and a wait that finds the event set,
// take no lock. The lock and the condition variable serve only threads that
// block (waiters, watchers, WaitUntilWaiterIdle), and Set takes the lock
// only when one of them is there, to wake it once the lock is given back (so
// that the woken thread finds the lock free). A waiter that takes the signal
// may destroy the event straight away, while the setter is still waking the
// others: the destructor waits until every Set and every Pin has finished
// with the event.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false)
      : manual_(manualReset), set_(initiallySet ? 1 : 0) {}
  ~Event();
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  void Set();
  void Reset();
  // Waits up to `timeoutMs` milliseconds of the platform clock (negative:
  // forever); true when the event was set.
  bool Wait(std::int32_t timeoutMs);
  // Waits until the deadline; true when the event was set.
  bool WaitUntil(const WaitDeadline &deadline);
  bool IsSet();
  // Takes the signal when the event is set, without waiting.
  bool TryTake();

  // While watched, every Set also pokes the waker. Unwatch returns only
  // after any Set in progress has finished with the waker.
  void Watch(Waker *w);
  void Unwatch(Waker *w);

  // For tests that must know that a waiting thread has taken in everything
  // that happened: waits until a thread is blocked in Wait, the event is not
  // set and `quiet()` (called under the event's lock) holds. A thread woken
  // to look again counts as blocked only once it waits again.
  void WaitUntilWaiterIdle(const std::function<bool()> &quiet);

  // Keeps the event from being destroyed while it lives. For a signaller
  // that first makes its news visible where a waiter looks without waiting
  // (a flag tested before the wait), then calls Set: pinned before the news
  // is out, the event outlives a waiter that sees it and destroys the event.
  class Pin {
   public:
    explicit Pin(Event *e) : e_(e) { e_->inUse_.fetch_add(1, std::memory_order_relaxed); }
    ~Pin() { e_->inUse_.fetch_sub(1, std::memory_order_release); }
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

   private:
    Event *e_;
  };

 private:
  // Sees the signal (manual-reset) or takes it (auto-reset).
  bool TakeSignal();
  // Wakes whoever blocks or watches; Set's part that needs the lock.
  void WakeBlocked();
  // Waits, holding the lock, until no Set is still poking watchers.
  void WaitUntilNotPoking() KX_REQUIRES(m_);
  // Pokes every watcher; Set's part that runs after the lock is given back.
  void PokeWatchers();

  PlainMutex m_;
  std::condition_variable cv_;
  std::condition_variable waiterCv_;  // a waiter came or went, or a Set
  const bool manual_;
  std::atomic<int> set_;
  // Changed under the lock, read by Set without it: threads inside Wait,
  // watchers, and threads in WaitUntilWaiterIdle. Each is changed before
  // its thread looks at the signal, and Set reads them after setting it, so
  // either the thread sees the signal or Set sees the thread.
  std::atomic<int> blocked_{0};
  std::atomic<int> watched_{0};
  std::atomic<int> idleWaits_{0};
  // Changed under the lock only while no Set pokes them (PokeWatchers).
  std::vector<Waker *> watchers_ KX_GUARDED_BY(m_);
  // Sets (and Pins) not yet done with the event, and the Sets among them
  // that walk `watchers_` without the lock.
  std::atomic<int> inUse_{0};
  std::atomic<int> poking_{0};
};

}  // namespace kxplat
