// The display format word: decoding, encoding back, the time word's
// fields and preferences, the precision helpers, and the fill kind of a
// slider's fill part.
#include <gtest/gtest.h>

#include "failurelog.h"
#include "kxctrlrecs.h"
#include "kxformatcode.h"
#include "kxsettings.h"
#include "mgnumbers.h"

namespace {

int Faults() { return kx::CountRaised(kx::RaisedFailure::Assertion); }

// The preferences of a new time word, set for one test and put back.
class TimePrefs : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) saved_[i] = Settings().key[113 + i];
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) Settings().key[113 + i] = saved_[i];
  }
  void Set(bool a, bool b, bool c) {
    Settings().key[113] = a, Settings().key[114] = b, Settings().key[115] = c;
  }
  int32 saved_[3] = {};
};

TEST(FormatCode, DecodesEachRangeAndNothingElse) {
  const struct {
    int32 code;
    int32 ok, kind, number;
  } cases[] = {
      {-3, 1, 0, 3},    {0, 1, 0, 0},     {-64, 1, 0, 64},  {-65, 0, 0, 0},   {1, 1, 1, 0},    {63, 1, 1, 62},
      {64, 0, 0, 0},    {65, 0, 0, 0},    {66, 1, 5, 0},    {67, 1, 4, 0},    {68, 1, 3, 0},   {69, 0, 0, 0},
      {99, 0, 0, 0},    {100, 1, 2, 0},   {162, 1, 2, 62},  {163, 0, 0, 0},   {170, 0, 0, 0},  {199, 0, 0, 0},
      {200, 1, 6, 0},   {299, 1, 6, 99},  {300, 0, 0, 0},   {511, 0, 0, 0},   {512, 1, 7, 0},  {1535, 1, 7, 3},
      {1536, 1, 7, 0},  {1537, 0, 0, 0},  {-32768, 0, 0, 0}, {32767, 0, 0, 0},
  };
  for (const auto &c : cases) {
    int32 kind = -9, number = -9;
    EXPECT_EQ(FormatCodeDecode(c.code, &kind, &number), c.ok) << c.code;
    EXPECT_EQ(kind, c.ok ? c.kind : -9) << c.code;
    EXPECT_EQ(number, c.ok ? c.number : -9) << c.code;
  }
}

TEST_F(TimePrefs, EncodesWithinEachKindsLimitsAndRefusesTheRest) {
  Set(true, true, true);
  const struct {
    int16 before;
    int32 kind, number;
    int32 ok;
    int16 after;
  } cases[] = {
      {5, 0, 64, 1, -64},   {5, 0, 65, 0, 5},     {5, 1, 62, 1, 63},    {5, 1, 63, 0, 5},
      {5, 2, 62, 1, 162},   {5, 2, 63, 0, 5},     {5, 2, 70, 0, 5},     {5, 2, 99, 0, 5},
      {5, 3, 40, 1, 68},    {5, 4, 0, 1, 67},     {5, 5, 7, 1, 66},     {5, 6, 99, 1, 299},
      {5, 6, 100, 0, 5},    {5, 0, -1, 0, 5},     {5, 3, -1, 0, 5},     {5, 8, 0, 0, 5},
      {5, -1, 0, 0, 5},     {5, 7, -1, 0, 5},
      // A new time word: 1532 with the preferences' bits, digits up to 3.
      {-2, 7, 5, 1, 1535},  {64, 7, 0, 1, 1532},
  };
  for (const auto &c : cases) {
    int16 code = c.before;
    EXPECT_EQ(FormatCodeEncode(&code, c.kind, c.number), c.ok) << c.kind << " " << c.number;
    EXPECT_EQ(code, c.after) << c.kind << " " << c.number;
  }
  EXPECT_EQ(FormatCodeEncode(nullptr, 1, 1), 0);
}

TEST_F(TimePrefs, ANewTimeWordLeavesOutTheBitOfEachPreferenceThatIsOff) {
  const struct {
    bool a, b, c;
    int16 code;
  } cases[] = {{true, true, true, 1532},    {false, true, true, 1524}, {true, false, true, 1468},
               {true, true, false, 1276},   {false, false, false, 1532 - 8 - 64 - 256}};
  for (const auto &c : cases) {
    Set(c.a, c.b, c.c);
    int16 code = 0;
    ASSERT_EQ(FormatCodeEncode(&code, 7, 0), 1);
    EXPECT_EQ(code, c.code);
  }
}

TEST(FormatCode, ATimeWordEncodedAgainKeepsItsFieldsAndTiesSecondsToTheTimeOfDay) {
  const struct {
    int32 fields, digits;
    int32 want;  // the fields afterwards
  } cases[] = {
      {0, 0, 0},            // the plain word stays plain (the base bit is no field)
      {0x200, 0, 0x200},    // the highest field is kept
      {0x36C, 1, 0x37C},    // digits bring the seconds in
      {0x14, 0, 0x14},      // seconds with the time of day
      {0x10, 0, 0},         // seconds without the time of day go
      {0xA0, 2, 0xB0},      // both date bits kept, seconds for the digits
      {0x80, 0, 0},         // the second date bit only with the first
  };
  for (const auto &c : cases) {
    int16 code = static_cast<int16>(512 + c.fields + 3);
    ASSERT_EQ(FormatCodeEncode(&code, 7, c.digits), 1);
    EXPECT_EQ(code, 512 + c.want + c.digits) << std::hex << c.fields;
  }
}

TEST(FormatCode, EveryInt16DecodedEncodesBackToItselfOrItsNormalTimeWord) {
  int32 decoded = 0, normalised = 0;
  for (int32 v = -32768; v <= 32767; ++v) {
    int32 kind = 0, number = 0;
    if (!FormatCodeDecode(v, &kind, &number)) continue;
    ++decoded;
    int16 code = static_cast<int16>(v);
    ASSERT_EQ(FormatCodeEncode(&code, kind, number), 1) << v;
    int32 kind2 = 0, number2 = 0;
    ASSERT_EQ(FormatCodeDecode(code, &kind2, &number2), 1) << v;
    EXPECT_EQ(kind2, kind) << v;
    EXPECT_EQ(number2, number) << v;
    if (code == v) continue;
    // Only a time word whose fields break the seconds or date rule (or the
    // range's end, 1536) changes, to the form that then stays.
    ASSERT_EQ(kind, 7) << v;
    const int32 f = v - 512;
    EXPECT_TRUE(v == 1536 || ((f & 0x10) && !(f & 0x4) && number == 0) || (!(f & 0x10) && number > 0) ||
                ((f & 0x80) && !(f & 0x20)))
        << v;
    EXPECT_EQ((code - 512) & 0x36C, f & 0x36C & 0x3FC) << v;
    const int16 once = code;
    ASSERT_EQ(FormatCodeEncode(&code, kind, number), 1);
    EXPECT_EQ(code, once) << v;
    ++normalised;
  }
  EXPECT_EQ(decoded, 65 + 63 + 3 + 63 + 100 + 1025);
  EXPECT_GT(normalised, 0);
}

TEST(FormatCode, PrecisionIsTheNumberAndANewPrecisionKeepsTheKind) {
  const struct {
    int32 format, precision, withThree;
  } cases[] = {
      {-5, 5, -3},   {0, 0, -3},   {7, 6, 4},     {100, 0, 103},  {162, 62, 103}, {64, 0, 64},
      {65, 0, 65},   {66, 0, 66},  {68, 0, 68},   {205, 5, 203},  {512 + 0x14 + 2, 2, 512 + 0x14 + 3},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FormatPrecision(c.format), c.precision) << c.format;
    EXPECT_EQ(FormatSetPrecision(3, c.format), c.withThree) << c.format;
  }
  // A time word takes at most 3 digits.
  EXPECT_EQ(FormatSetPrecision(9, 512), 515);
  EXPECT_EQ(Faults(), 0);
  // Codes of no kind, and a precision the kind cannot hold, are reported
  // and give 0.
  EXPECT_EQ(FormatPrecision(300), 0);
  EXPECT_EQ(FormatSetPrecision(2, 170), 0);
  EXPECT_EQ(FormatSetPrecision(70, 101), 0);
  EXPECT_EQ(Faults(), 3);
}

TEST(FormatCode, IntegerWordsOnlyForIntegerTypes) {
  const struct {
    int32 format, type, ok;
  } cases[] = {{64, kNumI32, 1}, {65, kNumU8, 1}, {66, kNumI16 | 0x10, 1}, {68, kNumU64, 1}, {64, kNumF64, 0},
               {67, kNumExt, 0}, {64, kNumCF32, 0}, {64, 0, 0}, {64, 31, 0}, {-2, kNumF64, 1}, {-2, kNumI32, 1},
               {512, 0, 1}};
  for (const auto &c : cases) EXPECT_EQ(FormatFitsType(c.format, c.type), c.ok) << c.format << " " << c.type;
}

TEST(ControlRecords, TheFillKindOfASlidersFill) {
  const struct {
    int32 flags, kind;
  } cases[] = {{0, 1}, {0x400000, 2}, {0x800000, 3}, {0xC00000, 4}, {0x8, 5}, {0x8 | 0xC00000, 5}, {0x1000, 1}};
  for (const auto &c : cases) EXPECT_EQ(SlideFillKind(c.flags), c.kind) << std::hex << c.flags;
}

}  // namespace
