/*
 * Checks the block move, clear and test-and-set primitives against expected results built with
 * plain loops. Each move or clear is judged on the whole buffer, so a byte written outside the
 * requested range fails just as a wrong byte inside it does. Refused arguments are judged by the
 * raised-failure log as well as by the untouched data. The flag tests cover one thread first, then
 * several threads competing for the same words.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "atomicflag.h"
#include "failurelog.h"
#include "mglowlevel.h"

using kx::RaisedFailure;

namespace {

// A buffer of 64 distinct bytes.
std::vector<uint8> Ramp() {
  std::vector<uint8> v(64);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

}  // namespace

TEST(MoveBlock, CopiesOverlappingBlocksInBothDirections) {
  struct {
    int from, to, count;
  } cases[] = {
      {0, 3, 10},   // destination 3 bytes higher, overlapping: copied from the end
      {3, 0, 10},   // destination lower, overlapping
      {5, 6, 17},   // odd count, odd shift
      {6, 4, 31},
      {0, 32, 32},  // disjoint
      {1, 2, 1},
      {0, 0, 20},   // onto itself
      {2, 9, 0},    // nothing
  };
  for (auto &c : cases) {
    std::vector<uint8> buf = Ramp(), want = Ramp();
    // Offset k of the ramp holds k + 1, so the byte from + i is worth from + i + 1. For {0, 3,
    // 10}, want[3..12] becomes 1..10 and want[0..2] stays 1, 2, 3.
    for (int i = 0; i < c.count; ++i) want[c.to + i] = (uint8)(c.from + i + 1);
    MoveBlock(buf.data() + c.from, buf.data() + c.to, c.count);
    EXPECT_EQ(buf, want) << c.from << " -> " << c.to << " x" << c.count;
  }
}

TEST(MoveBlock, EveryCountAndAlignment) {
  // Every mix of odd byte, 16-bit unit and words, at every start offset.
  for (int count = 0; count <= 19; ++count)
    for (int from = 0; from < 4; ++from)
      for (int to = 0; to < 4; ++to) {
        std::vector<uint8> src = Ramp(), dst(64, 0xEE), want(64, 0xEE);
        for (int i = 0; i < count; ++i) want[32 + to + i] = src[from + i];
        MoveBlock(src.data() + from, dst.data() + 32 + to, count);
        ASSERT_EQ(dst, want) << count << " " << from << " " << to;
      }
}

TEST(ClearMem, ClearsExactlyTheCount) {
  for (int count : {0, 1, 2, 3, 7, 8, 13}) {
    for (int at = 0; at < 4; ++at) {
      std::vector<uint8> buf(32, 0xAB);
      ClearMem(buf.data() + at, count);
      for (int i = 0; i < 32; ++i)
        ASSERT_EQ(buf[i], (i >= at && i < at + count) ? 0 : 0xAB) << count << " at " << at;
    }
  }
}

TEST(MoveBlock, NegativeCountsAndNullAddresses) {
  std::vector<uint8> buf = Ramp();
  MoveBlock(buf.data(), buf.data() + 8, -5);
  ClearMem(buf.data(), -1);
  EXPECT_EQ(buf, Ramp());
  MoveBlock(nullptr, buf.data(), 0);
  ClearMem(nullptr, 0);
  EXPECT_TRUE(kx::RaisedFailures().empty());
  // A null address matters only with a positive count: these three calls each raise one assertion,
  // while the zero counts above raised none.
  MoveBlock(nullptr, buf.data(), 4);
  MoveBlock(buf.data(), nullptr, 4);
  ClearMem(nullptr, 4);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 3);
  EXPECT_EQ(buf, Ramp());
}

TEST(TestAndSet, SetsBitZeroOnce) {
  int32 word = 0;
  EXPECT_EQ(TestAndSet(&word), 0);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(TestAndSet(&word), 1);
  EXPECT_EQ(word, 1);
  kx::ClearTestAndSet(&word);
  EXPECT_EQ(TestAndSetBit0(&word), 0);
  EXPECT_EQ(TestAndSetBit0(&word), 1);

  int32 other = 0x7FFFFFF0;  // the other bits stay
  EXPECT_EQ(TestAndSet(&other), 0);
  EXPECT_EQ(other, 0x7FFFFFF1);

  // Null answers 1, the same as a flag already taken, so a caller never believes it has won.
  EXPECT_EQ(TestAndSet(nullptr), 1);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
}

TEST(TestAndSet, OneWinnerAmongThreads) {
  // Each round, every thread tries once; exactly one may win the flag.
  constexpr int kThreads = 4, kRounds = 200;
  // Each round has its own word, which is never cleared, so a late thread still finds it set.
  std::vector<int32> words(kRounds, 0);
  std::atomic<int> winners[kRounds] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r)
        if (TestAndSet(&words[r]) == 0) winners[r].fetch_add(1);
    });
  for (auto &th : threads) th.join();
  for (int r = 0; r < kRounds; ++r) EXPECT_EQ(winners[r].load(), 1) << r;
}
