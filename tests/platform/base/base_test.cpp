#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "clock.h"
#include "pool.h"
#include "sync.h"
#include "thread.h"

using namespace kxplat;

TEST(Pool, CountsAllocatedBytesAndKeepsOldBlockOnFailedRealloc) {
  Pool *pool = PoolStart();
  std::int64_t before = PoolAllocatedBytes(pool);
  void *a = PoolAlloc(pool, 100);
  ASSERT_NE(a, nullptr);
  EXPECT_GE(PoolAllocatedBytes(pool) - before, 100);
  static_cast<char *>(a)[99] = 7;

  PoolFailAfter(pool, 0);
  EXPECT_EQ(PoolRealloc(pool, a, 200), nullptr);
  EXPECT_EQ(PoolAlloc(pool, 1), nullptr);
  PoolFailAfter(pool, -1);
  EXPECT_EQ(static_cast<char *>(a)[99], 7);

  void *b = PoolRealloc(pool, a, 4000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<char *>(b)[99], 7);
  PoolFree(pool, b);
  EXPECT_EQ(PoolAllocatedBytes(pool), before);

  // Only the pool's own blocks count, and all of a freed block comes back,
  // whatever else the process allocates and frees meanwhile.
  void *c = PoolAlloc(pool, 48);
  void *elsewhere = std::malloc(1000);
  std::free(std::malloc(300));
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_GE(PoolAllocatedBytes(pool) - before, 48);
  EXPECT_LT(PoolAllocatedBytes(pool) - before, 1000);
  PoolFree(pool, c);
  EXPECT_EQ(PoolAllocatedBytes(pool), before);
  std::free(elsewhere);

  PoolSetThreshold(pool, 65535);
  PoolInfo info{};
  ASSERT_TRUE(PoolGetInfo(pool, &info));
  EXPECT_EQ(info.blockSizeThreshold, 65535);
}

TEST(Pool, FailAfterAllowsExactlyN) {
  Pool *pool = PoolDefault();
  PoolFailAfter(pool, 2);
  void *a = PoolAlloc(pool, 8), *b = PoolAlloc(pool, 8), *c = PoolAlloc(pool, 8);
  PoolFailAfter(pool, -1);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  PoolFree(pool, a);
  PoolFree(pool, b);
}

// Taken twice by one thread and given back twice. The lock analysis cannot
// follow a lock taken through TryLock's answer, so this is not analysed.
static void TakeTwiceGiveBackTwice(Mutex &m) KX_NO_THREAD_SAFETY_ANALYSIS {
  m.Lock();
  EXPECT_TRUE(m.TryLock());
  m.Unlock();
  std::atomic<bool> other{true};
  std::thread([&] { other = m.TryLock(); }).join();
  EXPECT_FALSE(other);
  m.Unlock();
}

TEST(Sync, MutexIsRecursiveForItsOwner) {
  Mutex m;
  TakeTwiceGiveBackTwice(m);
}

// Whether another thread could take the lock now (it gives it back at once).
bool FreeForOthers(PlainMutex &m) {
  bool took = false;
  std::thread([&] {
    if (m.TryLock()) {
      took = true;
      m.Unlock();
    }
  }).join();
  return took;
}

TEST(Sync, PlainLockHoldsItsMutexExceptBetweenUnlockAndLock) {
  PlainMutex m;
  {
    PlainLock g(m);
    EXPECT_FALSE(FreeForOthers(m));
    g.Unlock();
    EXPECT_TRUE(FreeForOthers(m));
    g.Lock();
    EXPECT_FALSE(FreeForOthers(m));
  }
  EXPECT_TRUE(FreeForOthers(m));
  {
    PlainLock g(m, std::defer_lock);
    EXPECT_TRUE(FreeForOthers(m));
    EXPECT_TRUE(g.TryLock());
    EXPECT_FALSE(FreeForOthers(m));
  }
  // A deferred lock finds the mutex held elsewhere and does not wait.
  m.Lock();
  bool took = true;
  std::thread([&] {
    PlainLock g(m, std::defer_lock);
    took = g.TryLock();
  }).join();
  EXPECT_FALSE(took);
  m.Unlock();
  EXPECT_TRUE(FreeForOthers(m));
}

TEST(Sync, AutoResetEventReleasesOneWaitAndClears) {
  Event e(false, false);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));

  Event manual(true, false);
  std::thread t([&] { manual.Set(); });
  EXPECT_TRUE(manual.Wait(-1));
  EXPECT_TRUE(manual.Wait(0));
  t.join();
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
}

// A waiter that takes the signal may destroy the event at once, while the
// setter is still waking others. Each round the setter sets the event just
// as the waiter comes to it; the address sanitizer reports a Set that
// touches the event after that.
TEST(Sync, AWaiterMayDestroyTheEventThatReleasedIt) {
  enum class Wait { AutoReset, ManualReset, WithMessages };
  for (Wait how : {Wait::AutoReset, Wait::ManualReset, Wait::WithMessages}) {
    SCOPED_TRACE(static_cast<int>(how));
    constexpr int kRounds = 500;
    std::vector<Event *> events(kRounds);
    for (Event *&e : events) e = new Event(how == Wait::ManualReset, false);
    std::atomic<int> reached{-1};
    std::thread setter([&] {
      for (int i = 0; i < kRounds; ++i) {
        while (reached.load() < i) std::this_thread::yield();
        events[size_t(i)]->Set();
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      Event *e = events[size_t(i)];
      reached.store(i);
      if (how == Wait::WithMessages) EXPECT_EQ(WaitForEventOrMessage(e, -1), WaitResult::Signalled);
      else EXPECT_TRUE(e->Wait(-1));
      delete e;
    }
    setter.join();
  }
}

TEST(Clock, FakeClockIsTheOneSource) {
  SetFakeClock(5'000'000, 1'000'000'000'000);
  EXPECT_EQ(TickCountMs(), 5000u);
  AdvanceFakeClock(1500);
  EXPECT_EQ(MonotonicUs(), 5'001'500);
  EXPECT_EQ(WallClockUs(), 1'000'000'001'500);
  ClearFakeClock();
  EXPECT_FALSE(FakeClockSet());
  std::int64_t a = MonotonicUs(), b = MonotonicUs();
  EXPECT_LE(a, b);
}

// ---- Sleeps and timed waits under a fake clock ----
//
// The lengths are far beyond any test's patience: on the real clock these
// waits would never end, so a test that passes shows that the fake clock
// alone ended them.

namespace {

constexpr std::int32_t kDay = 24 * 3600 * 1000;

class FakeClockWaits : public testing::Test {
 protected:
  void SetUp() override { SetFakeClock(1'000'000, 5'000'000); }
  void TearDown() override { ClearFakeClock(); }
};

// Runs `wait` on a thread of its own; the result is there once it ended.
struct WaitingThread {
  std::atomic<int> result{-1};
  std::thread thread;
  template <class F>
  explicit WaitingThread(F wait) : thread([this, wait] { result = wait() ? 1 : 0; }) {}
  ~WaitingThread() {
    if (thread.joinable()) thread.join();
  }
  int Join() {
    thread.join();
    return result;
  }
};

}  // namespace

TEST_F(FakeClockWaits, ASleepReturnsAtOnceHavingMovedTheClock) {
  SleepMs(kDay);
  EXPECT_EQ(MonotonicUs(), 1'000'000 + std::int64_t(kDay) * 1000);
  EXPECT_EQ(WallClockUs(), 5'000'000 + std::int64_t(kDay) * 1000);
  SleepUs(7);
  EXPECT_EQ(WallClockUs(), 5'000'007 + std::int64_t(kDay) * 1000);
  SleepMs(0);
  SleepMs(-5);
  EXPECT_EQ(WallClockUs(), 5'000'007 + std::int64_t(kDay) * 1000);
}

TEST_F(FakeClockWaits, ATimedWaitEndsWhenTheClockReachesItsEndAndNotBefore) {
  Event e;
  WaitingThread w([&] { return e.Wait(kDay); });
  e.WaitUntilWaiterIdle([] { return true; });
  AdvanceFakeClock(std::int64_t(kDay) * 1000 - 1);
  e.WaitUntilWaiterIdle([] { return true; });  // woken, it looked and waits on
  EXPECT_EQ(w.result.load(), -1);
  AdvanceFakeClock(1);
  EXPECT_EQ(w.Join(), 0);  // timed out
  EXPECT_FALSE(e.IsSet());
}

TEST_F(FakeClockWaits, ASignalEndsTheWaitWithoutMovingTheClock) {
  Event e;
  WaitingThread w([&] { return e.Wait(kDay); });
  e.WaitUntilWaiterIdle([] { return true; });
  e.Set();
  EXPECT_EQ(w.Join(), 1);
  EXPECT_FALSE(e.IsSet());  // auto-reset: taken by the waiter
  EXPECT_EQ(MonotonicUs(), 1'000'000);
}

TEST_F(FakeClockWaits, ASleepOnAnotherThreadEndsTheWait) {
  Event e;
  WaitingThread w([&] { return e.Wait(1000); });
  e.WaitUntilWaiterIdle([] { return true; });
  std::thread([] { SleepMs(1000); }).join();
  EXPECT_EQ(w.Join(), 0);
  EXPECT_EQ(MonotonicUs(), 2'000'000);
}

TEST_F(FakeClockWaits, AWaitBegunOnTheFakeClockEndsWhenTheRealClockReturns) {
  Event e;
  WaitingThread w([&] { return e.Wait(kDay); });
  e.WaitUntilWaiterIdle([] { return true; });
  ClearFakeClock();
  EXPECT_EQ(w.Join(), 0);
}

TEST_F(FakeClockWaits, ZeroAndForeverKeepTheirMeaning) {
  Event e;
  EXPECT_FALSE(e.Wait(0));
  EXPECT_EQ(MonotonicUs(), 1'000'000);  // nothing to wait for, no time passed
  WaitingThread w([&] { return e.Wait(-1); });
  e.WaitUntilWaiterIdle([] { return true; });
  AdvanceFakeClock(std::int64_t(kDay) * 1000 * 10);
  e.WaitUntilWaiterIdle([] { return true; });
  EXPECT_EQ(w.result.load(), -1);
  e.Set();
  EXPECT_EQ(w.Join(), 1);
}

TEST_F(FakeClockWaits, AnyConditionVariableWaitsOnTheClock) {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::atomic<bool> waiting{false};
  WaitingThread w([&] {
    std::unique_lock<std::mutex> g(m);
    const WaitDeadline end = DeadlineAfterMs(500);
    waiting = true;
    return WaitOnClock(cv, g, end, [&] { return ready; });
  });
  while (!waiting) std::this_thread::yield();
  AdvanceFakeClock(500'000);
  EXPECT_EQ(w.Join(), 0);
  {
    std::unique_lock<std::mutex> g(m);
    ready = true;
    EXPECT_TRUE(WaitOnClock(cv, g, DeadlineAfterMs(500), [&] { return ready; }));
  }
  EXPECT_EQ(MonotonicUs(), 1'500'000);
}

TEST_F(FakeClockWaits, AWaitWithAPlainLockGivesTheLockBackWhileItWaits) {
  PlainMutex m;
  std::condition_variable cv;
  bool ready = false;
  std::atomic<bool> waiting{false};
  WaitingThread w([&] {
    PlainLock g(m);
    waiting = true;
    return WaitOnClock(cv, g, DeadlineAfterMs(-1), [&] { return ready; });
  });
  while (!waiting) std::this_thread::yield();
  {
    PlainLock g(m);  // free once the waiter waits
    ready = true;
  }
  cv.notify_all();
  EXPECT_EQ(w.Join(), 1);
  EXPECT_TRUE(FreeForOthers(m));
}
