/*
 * Checks the numeric helpers, the backslash escapes, the in-place text conversions and the random
 * generator against fixed expectations. The escape tests share ScanAll, which decodes a whole text
 * one character at a time, so that the expander's output can be fed back through the scanner. The
 * random tests share Draw and the generator's global state, so each sequence starts with
 * InitRandomGen and its values depend on how many draws came before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "failurelog.h"
#include "mgmemory.h"
#include "mgnumhelp.h"

namespace {

TEST(NumHelp, Pin) {
  EXPECT_EQ(Pin(5, 10, 0), 10);
  EXPECT_EQ(Pin(-3, 0, 8), 0);
  EXPECT_EQ(Pin(9, 0, 8), 8);
  EXPECT_EQ(Pin(4, 0, 8), 4);
  EXPECT_EQ(Pin(4, 3, 3), 3);
}

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values out of range stop at the
// nearest limit, and NaN gives INT32_MIN or 0. 4294967295.4 still fits the unsigned result but not
// the signed one.
TEST(NumHelp, RoundingToIntegers) {
  const struct {
    float64 x;
    int32 nearest;
    uInt32 unsigned32;
  } cases[] = {
      {2.5, 2, 2},
      {3.5, 4, 4},
      {-2.5, -2, 0},
      {-3.5, -4, 0},
      {2.4999, 2, 2},
      {0.49999999999999994, 0, 0},  // x + 0.5 would round up in double
      {-0.5, 0, 0},
      {-1.5, -2, 0},
      {1e10, INT32_MAX, UINT32_MAX},
      {-1e10, INT32_MIN, 0},
      {4294967295.4, INT32_MAX, 4294967295u},
      {std::numeric_limits<float64>::quiet_NaN(), INT32_MIN, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RndToNearest(c.x), c.nearest) << c.x;
    EXPECT_EQ(RoundToUInt32(c.x), c.unsigned32) << c.x;
  }
}

// Ties go away from zero: 5 by 10 gives 10 and -5 gives -10. The multiple nearest to INT32_MAX by
// 10 would be 2147483650, which does not fit, so the value comes back unchanged.
TEST(NumHelp, RndToInc) {
  const struct {
    int32 value, inc, want;
  } cases[] = {
      {7, 5, 5},   {8, 5, 10},  {-8, 5, -10}, {5, 10, 10}, {-5, 10, -10}, {-7, 5, -5},
      {0, 5, 0},   {13, 0, 13},  // no increment: unchanged
      {INT32_MAX, 10, INT32_MAX}, {INT32_MIN, 10, INT32_MIN},
  };
  for (const auto &c : cases) EXPECT_EQ(RndToInc(c.value, c.inc), c.want) << c.value << " by " << c.inc;
}

TEST(NumHelp, HexChar) {
  EXPECT_EQ(HexChar(0), '0');
  EXPECT_EQ(HexChar(10), 'A');
  // The low four bits alone pick the digit: 0x1F leaves 0xF, and -1 has every bit set.
  EXPECT_EQ(HexChar(0x1F), 'F');
  EXPECT_EQ(HexChar(-1), 'F');
}

// Every character of `text`, decoded, and where each one ended.
std::vector<int32> ScanAll(const std::string &text, std::vector<size_t> *ends = nullptr) {
  const uInt8 *p = reinterpret_cast<const uInt8 *>(text.data());
  const uInt8 *const begin = p, *const end = p + text.size();
  std::vector<int32> out;
  // The loop ends because each scan before the end moves p forward by at least one byte.
  while (p < end) {
    out.push_back(ScanForBackslash(&p, end));
    if (ends) ends->push_back(size_t(p - begin));
  }
  return out;
}

// An escape takes one or two upper-case hexadecimal digits: "\4z" stops at z and gives 4, while
// "\FFF" takes two and leaves the last F as plain text. Case matters, since "\b" is 8 but "\B" is
// 11.
TEST(Escapes, Scan) {
  const struct {
    std::string text;
    std::vector<int32> want;
  } cases[] = {
      {"\\41", {'A'}},
      {"\\4z", {4, 'z'}},
      {"\\q", {'q'}},
      {"\\a", {'a'}},  // lower-case letters are not hexadecimal digits
      {"\\b\\f\\n\\r\\s\\t", {8, 12, 10, 13, 32, 9}},
      {"\\B\\F", {11, 15}},
      {"\\\\", {'\\'}},
      {"a\\", {'a', '\\'}},  // a backslash that ends the text
      {"\\C8\\0", {200, 0}},
      {"\\FFF", {255, 'F'}},
  };
  for (const auto &c : cases) EXPECT_EQ(ScanAll(c.text), c.want) << c.text;
  std::vector<size_t> ends;
  ScanAll("\\4z", &ends);
  EXPECT_EQ(ends, (std::vector<size_t>{2, 3}));

  // At the end of the text nothing is read.
  const uInt8 one[1] = {'x'};
  const uInt8 *p = one + 1;
  EXPECT_EQ(ScanForBackslash(&p, one + 1), 0);
  EXPECT_EQ(p, one + 1);
}

TEST(Escapes, Expand) {
  const struct {
    uInt8 c;
    const char *want;
  } cases[] = {{200, "\\C8"}, {65, "A"}, {92, "\\\\"}, {10, "\\n"}, {32, "\\s"},
               {0, "\\00"},   {127, "\\7F"}, {9, "\\t"}, {126, "~"}, {33, "!"}};
  for (const auto &c : cases) {
    uInt8 buf[4] = {};
    uInt8 *cur = buf;
    const int32 n = ExpandToBackslash(&cur, c.c);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size_t(n)), c.want);
    EXPECT_EQ(cur, buf + n);
    // With a null cursor, at either level, nothing is stored and the length alone comes back, so a
    // caller can measure first.
    EXPECT_EQ(ExpandToBackslash(nullptr, c.c), n);
    uInt8 *null = nullptr;
    EXPECT_EQ(ExpandToBackslash(&null, c.c), n);
    EXPECT_EQ(null, nullptr);
  }
}

// All 256 expansions stand in one text, so an escape that swallowed part of its neighbour would
// change the count or the values.
TEST(Escapes, EveryByteSurvivesExpandThenScan) {
  std::string text;
  for (int c = 0; c < 256; ++c) {
    uInt8 buf[3];
    uInt8 *cur = buf;
    text.append(reinterpret_cast<char *>(buf), size_t(ExpandToBackslash(&cur, uInt8(c))));
  }
  const auto back = ScanAll(text);
  ASSERT_EQ(back.size(), 256u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(back[size_t(c)], c);
}

TEST(TextInPlace, CaseConversion) {
  InitMemoryZones();
  // Longer than the 32767-byte pieces of the system's buffer functions.
  const int32 n = 70000;
  LStrHandle h = reinterpret_cast<LStrHandle>(AZNewHandle(4 + n));
  (**h).cnt = n;
  // 70000 is a multiple of 5, so the last five bytes are a whole copy of the pattern and can be
  // checked like the first five.
  for (int32 i = 0; i < n; ++i) (**h).str[i] = uInt8("aZ\xE9\xC9-"[i % 5]);
  RTToUpper(h);
  EXPECT_EQ(std::memcmp((**h).str, "AZ\xC9\xC9-", 5), 0);
  EXPECT_EQ((**h).str[n - 1], '-');
  EXPECT_EQ((**h).str[n - 5], 'A');
  RTToLower(h);
  // Both accented bytes are now \xE9: the earlier upper-casing merged them, and lower-casing
  // cannot bring the difference back.
  EXPECT_EQ(std::memcmp((**h).str + n - 5, "az\xE9\xE9-", 5), 0);
  RTToUpper(nullptr);
  AZDisposeHandle(reinterpret_cast<UHandle>(h));

  uInt8 buf[] = "mIxEd 1";
  UpperCaseBuf(buf, 3);
  EXPECT_STREQ(reinterpret_cast<char *>(buf), "MIXEd 1");
  LowerCaseBuf(buf, 7);
  EXPECT_STREQ(reinterpret_cast<char *>(buf), "mixed 1");
}

TEST(TextInPlace, NewlinesToSpaces) {
  // The literal is split after \x07 because the letter a would otherwise be read as another digit
  // of the escape.
  uInt8 p[] = "\x07" "a\nb\tc\rd";
  NewlinesToSpacesPStr(p);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p + 1), 7), "a b c\rd");
  char c[] = "x\n\ty\r";
  NewlinesToSpacesCStr(c);
  EXPECT_STREQ(c, "x  y\r");
}

std::vector<float64> Draw(int n) {
  std::vector<float64> v(size_t(n), 0);
  for (auto &x : v) RandomGen(&x);
  return v;
}

TEST(Random, SeededSequencesRepeatAndStayBelowOne) {
  ASSERT_EQ(InitRandomGen(4711), 0);
  const auto a = Draw(5000);
  ASSERT_EQ(InitRandomGen(4711), 0);
  EXPECT_EQ(Draw(5000), a);
  for (float64 x : a) {
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 1);
  }
  // A zero millisecond count seeds with 1234, as does the count 1234.
  ASSERT_EQ(InitRandomGen(0x4000), 0);
  // 0x4000 has none of its low 14 bits set, which is what makes it count as zero.
  const auto z = Draw(3);
  ASSERT_EQ(InitRandomGen(1234), 0);
  EXPECT_EQ(Draw(3), z);
  // The first value from s1 = 1: s2 = 8191, s3 = 8191 * 8191 & 0x3FFF.
  ASSERT_EQ(InitRandomGen(1), 0);
  // 8191 squared is 67092481, whose low 14 bits are 1, so s3 is 1. The second term is then 14730 /
  // 30307 and the third 170 / 30323.
  const long s2 = 8191, s3 = (8191L * 8191) & 0x3FFF;
  const long double r = 171 / 30269.0L + 172 * s2 % 30307 / 30307.0L + 170 * s3 % 30323 / 30323.0L;
  EXPECT_EQ(Draw(1)[0], float64(r - std::floor(r)));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  ExitRandomGen();
}

TEST(Random, ThreadsNeverShareAStep) {
  ASSERT_EQ(InitRandomGen(99), 0);
  auto expected = Draw(4000);
  ASSERT_EQ(InitRandomGen(99), 0);
  std::vector<float64> got[2];
  std::thread t1([&] { got[0] = Draw(2000); });
  std::thread t2([&] { got[1] = Draw(2000); });
  t1.join();
  t2.join();
  std::vector<float64> all = got[0];
  all.insert(all.end(), got[1].begin(), got[1].end());
  // The threads may interleave in any order, so both sides are sorted. A step handed out twice or
  // lost would leave the two lists different.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  ExitRandomGen();
}

}  // namespace
