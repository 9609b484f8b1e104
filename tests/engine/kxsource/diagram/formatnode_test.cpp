// The format strings of Format Into String and Scan From String as the
// nodes read them: the conversions found (escapes, "%%" and decimal-point
// codes skipped; an open brace block or scan set ending the walk at the
// string's end), the count, and the check of the conversions against the
// arguments' types (free arguments typed, fixed ones refused, too few and
// too many conversions), with the node flags and messages of the answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxdatatype.h"
#include "kxformatnode.h"

namespace {

std::vector<FormatConversion> Convs(const std::string &s) {
  return FormatConversions(reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()));
}
std::string Letters(const std::string &s) {
  std::string out;
  for (const FormatConversion &c : Convs(s)) out += c.letter ? char(c.letter) : '?';
  return out;
}

TEST(FormatStrings, TheConversionsOfAFormatStringAsATable) {
  const struct {
    const char *text;
    const char *letters;
  } rows[] = {
      {"", ""},
      {"plain text", ""},
      {"%d", "d"},
      {"%d %s", "ds"},
      {"100%% sure %f", "f"},
      {"\\%d is escaped, %x is not", "x"},
      {"%;%d", "d"},               // the engine's decimal point
      {"%.;%f and %,;%g", "fg"},  // a named decimal point
      {"%-08.3lf", "f"},
      {"%+^5X", "x"},
      {"%{V}f %.2{mA}e", "fe"},
      {"%[A-Za-z] %[^]x] %s", "[[s"},
      {"%[\\]] %d", "[d"},
      {"%q", "q"},
      {"%", "?"},            // a '%' at the end
      {"%5", "?"},           // the string ends in the width
      {"%{V", "?"},          // an open unit block ends the walk
      {"%[abc %d", "["},     // an open scan set runs to the end
      {"%99999999999999999999d", "d"},  // a long width neither overflows nor stops
      {"\\", ""},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(Letters(r.text), r.letters) << r.text;
    EXPECT_EQ(CountFormatSpecifiers(reinterpret_cast<const uInt8 *>(r.text), int32(std::string(r.text).size())),
              int32(std::string(r.letters).size()))
        << r.text;
  }
  EXPECT_EQ(CountFormatSpecifiers(nullptr, 5), 0);
  EXPECT_EQ(CountFormatSpecifiers(LStrHandle(nullptr)), 0);
}

TEST(FormatStrings, AConversionsSpanCoversItsFlagsWidthAndLetter) {
  const std::vector<FormatConversion> c = Convs("ab%-5.2fcd%[xy]e");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].start, 2);
  EXPECT_EQ(c[0].end, 8);
  EXPECT_EQ(c[1].start, 10);
  EXPECT_EQ(c[1].end, 15);
}

struct CheckRow {
  const char *format;
  bool scan;
  std::vector<FormatCheckArg> args;  // code, free
  int32 answer;
  int32 errArg;
  std::vector<int32> newCodes;  // per argument, 0 untouched
  std::vector<int32> states;
};

TEST(FormatStrings, TheCheckOfConversionsAgainstArgumentsAsATable) {
  const int32 kF64 = kTDF64, kI32 = kTDI32, kStr = kTDString;
  const CheckRow rows[] = {
      // Free arguments take the types of their conversions.
      {"%d %s", false, {{0, true}, {0, true}}, 0, 0, {kI32, kStr}, {2, 2}},
      {"%f%e%g", false, {{0, true}, {kStr, true}, {0, true}}, 0, 0, {kF64, kF64, kF64}, {2, 2, 2}},
      {"%x %o %b %u", false, {{0, true}, {0, true}, {0, true}, {0, true}}, 0, 0, {kI32, kI32, kI32, kI32}, {2, 2, 2, 2}},
      {"%[a-z]", true, {{0, true}}, 0, 0, {kStr}, {2}},
      // Fitting types are left alone.
      {"%d %s", false, {{kF64, false}, {kTDPath, false}}, 0, 0, {0, 0}, {1, 1}},
      {"%s %d", false, {{kTDBool, false}, {kTDBool, false}}, 0, 0, {0, 0}, {1, 1}},
      {"%s", false, {{kTDEnum16, false}}, 0, 0, {0}, {1}},
      {"%{V}f", false, {{0x1A, false}}, 0, 0, {0}, {1}},
      // A fixed type that does not fit: 81, the argument marked.
      {"%d %s", false, {{kStr, false}, {kStr, true}}, 81, 1, {0, 0}, {3, 1}},
      {"%s", false, {{kF64, false}}, 81, 1, {0}, {3}},
      {"%s", false, {{kTDByteStr37, false}}, 0, 0, {0}, {1}},
      {"%s", true, {{kTDByteStr37, false}}, 81, 1, {0}, {3}},
      {"%{V}f", false, {{kF64, false}}, 81, 1, {0}, {1}},
      // Unknown letters, then too few and too many conversions.
      {"%q %d", false, {{0, true}, {0, true}}, 82, 1, {0, kI32}, {1, 2}},
      {"%d", false, {{0, true}, {0, true}}, 83, 2, {kI32, 0}, {2, 1}},
      {"%d %d %d", false, {{0, true}, {0, true}}, 84, 3, {kI32, kI32}, {2, 2}},
      {"", false, {{0, true}}, 83, 1, {0}, {1}},
      // The walk goes on after a mismatch: the last answer counts.
      {"%s %q", false, {{kF64, false}, {0, true}}, 82, 2, {0, 0}, {3, 1}},
  };
  for (const CheckRow &r : rows) {
    std::vector<FormatCheckArg> args = r.args;
    int32 errArg = -1;
    const std::string f = r.format;
    EXPECT_EQ(FormatCheckArgs(reinterpret_cast<const uInt8 *>(f.data()), int32(f.size()), &args, r.scan, &errArg),
              r.answer)
        << f;
    EXPECT_EQ(errArg, r.errArg) << f;
    for (size_t k = 0; k < args.size(); ++k) {
      EXPECT_EQ(args[k].newCode, r.newCodes[k]) << f << " argument " << k;
      EXPECT_EQ(args[k].state, r.states[k]) << f << " argument " << k;
    }
  }
}

TEST(FormatStrings, AnswersMapToNodeFlagsAndMessages) {
  const struct {
    int32 answer, flag, message;
  } rows[] = {{0, 0, 0},
              {81, kFormatNodeMismatch, 20051},
              {82, kFormatNodeUnknownConv, 20052},
              {84, kFormatNodeTooMany, 20053},
              {83, kFormatNodeTooFew, 20054}};
  for (const auto &r : rows) {
    EXPECT_EQ(FormatAnswerFlag(r.answer), r.flag) << r.answer;
    EXPECT_EQ(FormatNodeErrorMessage(r.flag | kFormatNodeBroken), r.message) << r.answer;
  }
}

}  // namespace
