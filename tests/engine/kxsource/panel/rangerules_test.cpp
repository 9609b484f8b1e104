// The data range's pure rules as tables: the representation table, natural
// ranges (64-bit integers included), the Data Range dialog's value rules,
// the settings after OK, the pop-up's check items and the words a container
// derives from its elements.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kxrange.h"

namespace {

// The floating-point types have no finite natural limits, so an infinite end stands for no limit.
constexpr float64 kInf = std::numeric_limits<float64>::infinity();

TEST(RangeRules, RepresentationTableBothWays) {
  // Each row pairs a menu index with a type code. Indexes 4 to 15 cover the codes 1 to 14 except 4
  // and 8, the two 64-bit integers, and within each group of three the codes run backwards.
  const int32 table[][2] = {{4, 11}, {5, 10}, {6, 9},  {7, 3},   {8, 2},   {9, 1},
                            {10, 7}, {11, 6}, {12, 5}, {13, 14}, {14, 13}, {15, 12}};
  for (const auto &row : table) {
    EXPECT_EQ(RangeRepCode(row[0]), row[1]) << row[0];
    EXPECT_EQ(RangeRepIndex(row[1]), row[0]) << row[1];
  }
  // Indexes on either side of 4 to 15 give 0, which is no type code in the table.
  for (int32 none : {0, 1, 2, 3, 16, -1}) EXPECT_EQ(RangeRepCode(none), 0) << none;
  EXPECT_EQ(RangeRepIndex(4), 0);           // a 64-bit integer is not in the menu
  // 10 | 0x10 is 26: the 0x10 bit is dropped before the lookup.
  EXPECT_EQ(RangeRepIndex(10 | 0x10), 5);   // a unit double counts as double
  EXPECT_EQ(RangeRingFormat(0), 3);
  EXPECT_EQ(RangeRingFormat(5), 64);
  EXPECT_EQ(RangeRingFormat(6), 65);
}

TEST(RangeRules, NaturalRanges) {
  // The upper ends of the 64-bit types are doubles, which cannot hold 2^63 - 1 or 2^64 - 1; both
  // literals round up to the power of two, one more than the largest integer.
  struct Row {
    int32 code;
    bool known;
    float64 lo, hi;
  } rows[] = {
      {1, true, -128, 127},
      {2, true, -32768, 32767},
      {3, true, -2147483648.0, 2147483647.0},
      {4, true, -9223372036854775808.0, 9223372036854775807.0},
      {5, true, 0, 255},
      {6, true, 0, 65535},
      {7, true, 0, 4294967295.0},
      {8, true, 0, 18446744073709551615.0},
      {9, true, -kInf, kInf},
      {11, true, -kInf, kInf},
      {21, true, 0, 255},      // enumeration of 8 bits
      {26, true, -kInf, kInf},  // unit double
      {12, false, 0, 127},      // complex: no range
      {0x50, false, 0, 127},
  };
  for (const Row &r : rows) {
    // Starting from 1 shows that both outputs are written even for a code without a range, which
    // answers false but still gives 0 and 127.
    float64 lo = 1, hi = 1;
    EXPECT_EQ(RangeNaturalRange(r.code, &lo, &hi), r.known) << r.code;
    EXPECT_EQ(lo, r.lo) << r.code;
    EXPECT_EQ(hi, r.hi) << r.code;
  }
}

TEST(RangeRules, NearEqualAndStatusChange) {
  // These four lines bracket the tolerance: near 1 a gap of 1e-15 passes and 1e-12 does not;
  // against 0 a gap of 5e-14 passes and 1e-13 does not.
  EXPECT_TRUE(RangeNearEqual(1.0 + 1e-15, 1.0));
  EXPECT_FALSE(RangeNearEqual(1.0 + 1e-12, 1.0));
  EXPECT_TRUE(RangeNearEqual(5e-14, 0));
  EXPECT_FALSE(RangeNearEqual(1e-13, 0));
  // The difference of two equal infinities is NaN, and every comparison with it fails.
  EXPECT_FALSE(RangeNearEqual(-kInf, -kInf));  // no number is near an infinity
  // Old word, new word, answer: 1 for going out of range, 0 for coming back and 2 for no change.
  // Bit 4 alone decides, so 8 to 4 is going out, and 0x1E4 to 4 is no change because both have the
  // bit.
  const int32 rows[][3] = {{0, 4, 1}, {8, 4, 1}, {4, 0, 0}, {4, 8, 0}, {4, 4, 2}, {0, 0, 2}, {0x1E4, 0x4, 2}};
  for (const auto &r : rows) EXPECT_EQ(RangeStatusChange(r[0], r[1]), r[2]) << r[0] << " " << r[1];
}

TEST(RangeRules, RepresentationChangeInDialog) {
  // The values are minimum, maximum, increment, default and type code. In the first row 1.5 to
  // 99.5 becomes 2 to 99, the increment 0.25 becomes 1 and the default 3.5 becomes 4. In the last
  // the increment 50 is cut to the span of 10 and the default 20 to the maximum.
  struct Row {
    const char *what;
    RangeDlgValues in;
    int32 to;
    float64 min, max, inc, dflt;
  } rows[] = {
      {"double to I16 rounds in", {1.5, 99.5, 0.25, 3.5, 10}, 2, 2, 99, 1, 4},
      {"natural ends follow", {-kInf, kInf, 0, 0, 10}, 5, 0, 255, 0, 0},
      {"old natural ends follow", {-128, 127, 1, 0, 1}, 2, -32768, 32767, 1, 0},
      {"outside the new range", {-500, 70000, 1, 0, 3}, 5, 0, 255, 1, 0},
      {"minimum becomes the maximum", {300, 400, 0, 300, 3}, 5, 255, 255, 0, 255},
      {"integer to float keeps", {2, 99, 1, 5, 2}, 10, 2, 99, 1, 5},
      {"increment clamped", {0, 10, 50, 20, 10}, 9, 0, 10, 10, 10},
  };
  for (const Row &r : rows) {
    // The call changes the values in place, so it works on a copy.
    RangeDlgValues v = r.in;
    RangeDlgRepChanged(&v, r.to);
    EXPECT_EQ(v.code, r.to) << r.what;
    EXPECT_EQ(v.minimum, r.min) << r.what;
    EXPECT_EQ(v.maximum, r.max) << r.what;
    EXPECT_EQ(v.increment, r.inc) << r.what;
    EXPECT_EQ(v.dflt, r.dflt) << r.what;
  }
}

TEST(RangeRules, EditsResetAndInitialValues) {
  // Item 5 is the minimum, 6 the maximum, 7 the increment and 8 the default. An edited limit is
  // rounded into the range and pulls the default along: a maximum of 40.8 becomes 40, and the
  // default of 50 follows to 40.
  struct Row {
    const char *what;
    RangeDlgValues in;
    int32 item;
    float64 value, min, max, inc, dflt;
  } rows[] = {
      {"integer minimum rounds up", {0, 100, 1, 50, 2}, 5, 10.2, 11, 100, 1, 50},
      {"integer maximum rounds down", {0, 100, 1, 50, 2}, 6, 40.8, 0, 40, 1, 40},
      {"minimum clamped to the type", {0, 100, 1, 50, 1}, 5, -1000, -128, 100, 1, 50},
      {"increment within the span", {0, 10, 1, 5, 10}, 7, 25, 0, 10, 10, 5},
      {"negative increment", {0, 10, 1, 5, 10}, 7, -3, 0, 10, 0, 5},
      {"default within the range", {0, 10, 1, 5, 10}, 8, 11, 0, 10, 1, 10},
      {"integer default rounds up", {0, 10, 1, 5, 3}, 8, 2.1, 0, 10, 1, 3},
  };
  for (const Row &r : rows) {
    RangeDlgValues v = r.in;
    RangeDlgEdited(&v, r.item, r.value);
    EXPECT_EQ(v.minimum, r.min) << r.what;
    EXPECT_EQ(v.maximum, r.max) << r.what;
    EXPECT_EQ(v.increment, r.inc) << r.what;
    EXPECT_EQ(v.dflt, r.dflt) << r.what;
  }
  RangeDlgValues v{3, 4, 1, 4, 6};
  // Reset keeps the type, here code 6, and goes back to its natural range with no increment and a
  // default of 0.
  RangeDlgReset(&v);
  EXPECT_EQ(v.minimum, 0);
  EXPECT_EQ(v.maximum, 65535);
  EXPECT_EQ(v.increment, 0);
  EXPECT_EQ(v.dflt, 0);
  // A limit whose check is off is shown as the type's natural end, whatever is stored: the minimum
  // 3 shows as -32768 and the increment 1 as 0, while the checked maximum stays 4.
  const RangeDlgValues shown = RangeDlgInitial({3, 4, 1, 4, 2}, kDswNoMin | kDswNoInc);
  EXPECT_EQ(shown.minimum, -32768);
  EXPECT_EQ(shown.maximum, 4);
  EXPECT_EQ(shown.increment, 0);
}

TEST(RangeRules, SettingsAfterOk) {
  // A limit at the type's natural end means that its check is off, apart from an unsigned minimum
  // of 0. In the first row the maximum 255 and the increment 0 drop their checks and the minimum
  // keeps its own. An action with no check left is dropped too.
  struct Row {
    const char *what;
    RangeDlgValues v;
    int32 action, settings;
  } rows[] = {
      {"unsigned minimum 0 keeps its check", {0, 255, 0, 0, 5}, 2, kDswNoMax | kDswNoInc | kDswActive},
      {"signed natural minimum drops it", {-128, 100, 1, 0, 1}, 1, kDswNoMin | kDswActionBits},
      {"coerce with all checks off stays ignore", {-kInf, kInf, 0, 0, 10}, 1, kDswNoChecks},
      {"tiny increment is none", {0, 10, 1e-14, 0, 10}, 2, kDswNoInc | kDswActive},
      {"ignore", {0, 10, 1, 0, 10}, 0, 0},
  };
  for (const Row &r : rows) EXPECT_EQ(RangeDlgSettings(r.v, r.action), r.settings) << r.what;
  // Entries 0, 1 and 2 are ignore, coerce and suspend, and must survive the way to the word's bits
  // and back.
  for (int32 e = 0; e < 3; ++e) EXPECT_EQ(RangeActionEntry(RangeActionBits(e)), e);
}

TEST(RangeRules, MenuChecksCombineAndZeroIncrement) {
  // Word, menu item, new word; 121 is the maximum and 122 the minimum. Turning a check on turns
  // the other one off, as in the fourth row, where the minimum replaces the maximum and coerce is
  // kept. Turning one off leaves the other alone, and the action goes when neither is left.
  const int32 menu[][3] = {
      {kDswNoChecks, 121, kDswNoMin | kDswNoInc | kDswActive},   // maximum check on, minimum off
      {kDswNoInc | kDswActive, 121, kDswNoMax | kDswNoInc | kDswActive},
      {kDswNoMax | kDswNoInc | kDswActive, 122, kDswNoMax | kDswNoMin | kDswNoInc},  // both off: no action
      {kDswNoMin | kDswNoInc | kDswActionBits, 122, kDswNoMax | kDswNoInc | kDswActionBits},
      {kDswNoChecks, 7, kDswNoChecks},
  };
  for (const auto &r : menu) EXPECT_EQ(RangeMenuCheckWord(r[0], r[1]), r[2]) << r[0] << " " << r[1];

  const int32 none[] = {kDswNoChecks, kDswNoChecks};
  // From the container's own word just the status bit 4 survives; its action goes because no
  // element has one.
  EXPECT_EQ(RangeCombineWords(kDswActionBits | 4, none, 2), kDswNoChecks | 4);
  const int32 mixed[] = {kDswNoMin | kDswNoInc | kDswActionBits, kDswNoMax | kDswNoInc | kDswActive, kDswNoChecks};
  // The increment check is off in all three words and stays off; the minimum and the maximum are
  // each checked by one element, so both are on. Suspend wins over coerce.
  EXPECT_EQ(RangeCombineWords(0, mixed, 3), kDswNoInc | kDswActive);
  const int32 coerce[] = {kDswNoMin | kDswActionBits, kDswNoChecks | 4};
  // The status bit 4 of an element is not passed up to the container.
  EXPECT_EQ(RangeCombineWords(0, coerce, 2), kDswNoMin | kDswActionBits);

  EXPECT_EQ(RangeFixZeroIncrementWord(kDswNoMin | kDswActive, 0), kDswNoMin | kDswNoInc | kDswActive);
  // The increment was the last check, so the action and the status bit go with it and the plain
  // no-checks word is left.
  EXPECT_EQ(RangeFixZeroIncrementWord(kDswNoMin | kDswNoMax | kDswActionBits | 4, 0), kDswNoChecks);
  EXPECT_EQ(RangeFixZeroIncrementWord(kDswNoMin | kDswActive, 0.5), kDswNoMin | kDswActive);
  EXPECT_EQ(RangeFixZeroIncrementWord(kDswNoChecks, 0), kDswNoChecks);
}

}  // namespace
