/*
 * Checks an in-place sort for elements of arbitrary size and a binary search that also reports
 * where a missing key belongs. Results are compared with the standard library or with small
 * tables, and a counting comparator bounds the work done on ordered and flat input. That counter
 * is shared by the tests, so each one that reads it sets it to zero first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "failurelog.h"
#include "mgsort.h"
#include "sortunit.h"

using kx::RaisedFailure;

namespace {

// Copies the values out because elements arrive as untyped addresses. It compares instead of
// subtracting, since a difference of two int32 values can overflow.
int32 CmpInt(const void *a, const void *b) {
  int32 x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y;
}

int gCompares = 0;
// The sort takes a plain function without context, so the count has to live in a global.
int32 CountingCmpInt(const void *a, const void *b) {
  ++gCompares;
  return CmpInt(a, b);
}

// Elements of any size: a key byte, then bytes that depend on the key and
// their position, so an element moved only in part is caught.
uint8 PayloadByte(uint8 key, int i) { return (uint8)(key * 31 + i * 7 + 1); }

// Both operands are 0 to 255, so the subtraction can't overflow. Only the key byte decides the
// order.
int32 CmpKeyByte(const void *a, const void *b) {
  return (int32)*static_cast<const uint8 *>(a) - (int32)*static_cast<const uint8 *>(b);
}

}  // namespace

TEST(QSort, ExchangeUnitFollowsTheElementSize) {
  struct {
    int32 size, unit;
  } cases[] = {{1, 1}, {3, 1}, {5, 1}, {2, 2}, {6, 2}, {10, 2}, {4, 4}, {8, 4}, {12, 4}, {20, 4}};
  // The unit is the largest of 4, 2 and 1 that divides the size: 12 gives 4, 6 gives 2 and 5 gives
  // 1.
  for (auto &c : cases) EXPECT_EQ(kx::QSortExchangeUnit(c.size), c.unit) << c.size;
}

TEST(QSort, SortsWholeElementsOfEverySize) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  for (int32 size : {1, 2, 3, 4, 5, 6, 7, 8, 12, 13}) {
    for (int32 count : {0, 1, 2, 3, 4, 5, 17, 300}) {
      // One byte past an aligned start, so word exchanges meet odd addresses.
      std::vector<uint8> buf(1 + (size_t)count * size);
      uint8 *base = buf.data() + 1;
      std::vector<uint8> keys(count);
      for (int32 i = 0; i < count; ++i) {
        uint8 k = (uint8)(rng() % 50);  // with repeats
        keys[i] = k;
        base[i * size] = k;
        for (int j = 1; j < size; ++j) base[i * size + j] = PayloadByte(k, j);
      }
      QSort(base, count, size, CmpKeyByte);
      // Sorting the keys alone is enough to predict the whole buffer. Elements with equal keys
      // have equal payloads, so it doesn't matter that their order among themselves may change.
      std::sort(keys.begin(), keys.end());
      for (int32 i = 0; i < count; ++i) {
        ASSERT_EQ(base[i * size], keys[i]) << "size " << size << " count " << count << " at " << i;
        for (int j = 1; j < size; ++j)
          ASSERT_EQ(base[i * size + j], PayloadByte(keys[i], j)) << "size " << size << " at " << i;
      }
    }
  }
}

TEST(QSort, EveryPermutationAndEveryPatternOfRepeats) {
  // All orders of 1..7 exercise every path through the partition.
  std::vector<int32> perm(7);
  // Stepping through every permutation has to start from ascending order; from any other start
  // next_permutation would end early.
  std::iota(perm.begin(), perm.end(), 1);
  do {
    // Sorts a copy, because sorting perm itself would reset the enumeration.
    std::vector<int32> v = perm;
    QSort(v.data(), (int32)v.size(), 4, CmpInt);
    ASSERT_TRUE(std::is_sorted(v.begin(), v.end()));
  } while (std::next_permutation(perm.begin(), perm.end()));

  // All sequences of length 8 over three values: runs of equal keys.
  for (int code = 0; code < 6561; ++code) {
    std::vector<int32> v(8);
    // The base-3 digits of code become the elements, lowest digit first: 5 gives 2, 1, 0, 0 and so
    // on. Eight digits make 3^8 = 6561 sequences.
    for (int i = 0, c = code; i < 8; ++i, c /= 3) v[i] = c % 3;
    std::vector<int32> want = v;
    std::sort(want.begin(), want.end());
    QSort(v.data(), 8, 4, CmpInt);
    ASSERT_EQ(v, want) << code;
  }
}

TEST(QSort, OrderedAndFlatInputStaysNLogN) {
  const int32 n = 10000;
  struct {
    const char *name;
    // Lambdas without captures convert to this pointer type. They can still use n because it is a
    // constant with a constant initializer.
    int32 (*value)(int32 i);
  } shapes[] = {
      {"sorted", [](int32 i) { return i; }},
      {"reverse", [](int32 i) { return n - i; }},
      {"equal", [](int32) { return 5; }},
      {"organ pipe", [](int32 i) { return i < n / 2 ? i : n - i; }},
  };
  for (auto &s : shapes) {
    std::vector<int32> v(n);
    for (int32 i = 0; i < n; ++i) v[i] = s.value(i);
    gCompares = 0;
    QSort(v.data(), n, 4, CountingCmpInt);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << s.name;
    // n log2 n is about 133,000; a quadratic sort would need 50,000,000.
    EXPECT_LT(gCompares, 600000) << s.name;
  }
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);  // the range stack never filled
}

TEST(QSort, WithArgPassesTheArgumentToEveryComparison) {
  struct Ctx {
    int sign;
    int calls;
  } ctx{-1, 0};
  auto cmp = [](const void *a, const void *b, void *arg) -> int32 {
    auto *c = static_cast<Ctx *>(arg);
    ++c->calls;
    // CmpInt returns only -1, 0 or 1, so multiplying by the sign is harmless, and -1 turns the
    // order into descending.
    return c->sign * CmpInt(a, b);
  };
  std::vector<int32> v = {3, 9, -2, 7, 7, 0, 15, 4};
  QSortWithArg(v.data(), (int32)v.size(), 4, cmp, &ctx);
  EXPECT_EQ(v, (std::vector<int32>{15, 9, 7, 7, 4, 3, 0, -2}));
  EXPECT_GT(ctx.calls, 0);
}

TEST(QSort, NothingToSortAndBadArguments) {
  gCompares = 0;
  int32 one = 4;
  QSort(&one, 1, 4, CountingCmpInt);
  QSort(nullptr, 0, 4, CountingCmpInt);
  QSort(&one, -3, 4, CountingCmpInt);
  // Fewer than two elements, a negative count included, return before any comparison and are not
  // treated as errors, even with a null base.
  EXPECT_EQ(gCompares, 0);
  EXPECT_TRUE(kx::RaisedFailures().empty());

  QSort(nullptr, 2, 4, CmpInt);
  int32 two[2] = {2, 1};
  QSort(two, 2, 4, nullptr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
  // The rejected call must leave the array in its original order.
  EXPECT_EQ(two[0], 2);
}

TEST(BinSearch, IndexOrInsertionPoint) {
  const int32 a[] = {1, 3, 7};
  struct {
    int32 key, result;
  } cases[] = {{5, -3}, {0, -1}, {9, -4}, {3, 1}, {1, 0}, {7, 2}, {2, -2}, {8, -4}};
  // A missing key gives -(insertion index) - 1. Key 5 belongs at index 2, before 7, so the result
  // is -3. The extra 1 keeps a miss at index 0 apart from a hit there.
  for (auto &c : cases) EXPECT_EQ(BinSearch(a, 3, 4, &c.key, CmpInt), c.result) << c.key;

  int32 key = 5;
  EXPECT_EQ(BinSearch(a, 0, 4, &key, CmpInt), -1);
  EXPECT_EQ(BinSearch(nullptr, 0, 4, &key, CmpInt), -1);
  EXPECT_EQ(BinSearch(a, 1, 4, &key, CmpInt), -2);
}

TEST(BinSearch, InsertionPointAgreesWithLowerBoundOnLargeArrays) {
  std::vector<int32> v(1001);
  for (int32 i = 0; i < (int32)v.size(); ++i) v[i] = 2 * i;  // even numbers
  // The keys run past both ends and through each odd gap, so every possible insertion point from 0
  // to 1001 is tried. Key 5, for example, has lower bound 3 and must give -4.
  for (int32 key = -3; key <= 2004; ++key) {
    int32 r = BinSearch(v.data(), (int32)v.size(), 4, &key, CmpInt);
    auto lb = std::lower_bound(v.begin(), v.end(), key) - v.begin();
    if (key % 2 == 0 && key >= 0 && key <= 2000)
      ASSERT_EQ(r, lb) << key;
    else
      ASSERT_EQ(r, -(int32)lb - 1) << key;
  }
}
