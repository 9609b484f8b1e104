#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clock.h"
#include "pool.h"
#include "sync.h"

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

TEST(Sync, MutexIsRecursiveForItsOwner) {
  Mutex m;
  m.Lock();
  EXPECT_TRUE(m.TryLock());
  m.Unlock();
  std::atomic<bool> other{true};
  std::thread([&] { other = m.TryLock(); }).join();
  EXPECT_FALSE(other);
  m.Unlock();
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
