/*
 * Tests the engine's printf family: the conversions themselves, then the entry points that write
 * to C buffers, counted strings, handles, text records and files. Table rows hold an expected text
 * and a call, which is run once into a buffer and once with null to measure, because the handle
 * versions rely on both passes agreeing. Failed checks and debug lines are read back from a list
 * of raised failures, so tests can also show that an odd input passes silently. The decimal
 * separator and the path-too-long text are global state, which the fixture resets around each
 * test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bigendian.h"
#include "extmath.h"
#include "failurelog.h"
#include "file_standin.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgprintf.h"
#include "mgtextedit.h"
#include "printfcore.h"
#include "testenv.h"

using kx::RaisedFailure;

namespace {

class PrintfTest : public testing::Test {
 protected:
  // Handles and paths in these tests need the memory zones, which are set up once for the whole
  // suite.
  static void SetUpTestSuite() { ASSERT_EQ(InitMemoryZones(), mgNoErr); }
  void SetUp() override {
    kx::SetDebugging(true);
    // With the locale's decimal point off, the expected texts can use "." whatever the host's
    // settings are. The separator is chosen again because the setting alone does not redo that
    // choice.
    SetUseLocaleDecimalPt(0);
    ChooseDecimalSeparator();
  }
  // Undoes what single tests change, such as the "," separator and the replaced path-too-long
  // text, even when an ASSERT ended the test early.
  void TearDown() override {
    kx::SetDebugging(false);
    SetUseLocaleDecimalPt(1);
    SetSystemDecimalText("");
    ChooseDecimalSeparator();
    SetPathTooLongText(nullptr);
  }
};

// Counts the assertions recorded so far; loops that expect one per call must clear the list first.
int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

std::vector<std::string> DebugLines() {
  std::vector<std::string> lines;
  for (const RaisedFailure &r : kx::RaisedFailures())
    if (r.kind == RaisedFailure::DebugLine) lines.push_back(r.text);
  return lines;
}

// One formatting case: the expected bytes and the call that makes them into
// a buffer (null to measure).
struct Case {
  std::string expected;
  const char *call;
  std::function<int32(CStr)> run;
};

// The size comes from sizeof, so an expected text may contain zero bytes. The arguments stand
// inside the lambda: Addr(...) runs anew on each call, and &r takes the address of the copy held
// by the lambda.
#define ROW(expected, ...) \
  Case { std::string(expected, sizeof(expected) - 1), #__VA_ARGS__, [=](CStr b) { return SPrintf(b, __VA_ARGS__); } }

// Runs a case into a guarded buffer and checks text, count, terminator and
// that measuring gives the same count.
void Check(const Case &c) {
  SCOPED_TRACE(c.call);
  // The 64 spare bytes filled with '#' show any write behind the terminator.
  std::vector<char> buf(c.expected.size() + 64, '#');
  const int32 n = c.run(buf.data());
  EXPECT_EQ(n, static_cast<int32>(c.expected.size()));
  // A negative count is taken as 0 so that a failing case is reported instead of indexing before
  // the buffer.
  EXPECT_EQ(std::string(buf.data(), n > 0 ? n : 0), c.expected);
  EXPECT_EQ(buf[n > 0 ? n : 0], 0);
  EXPECT_EQ(buf[(n > 0 ? n : 0) + 1], '#');
  EXPECT_EQ(c.run(nullptr), n);
}

// Byte-exact copies of values of a numeric type, for brace conversions.
template <typename T>
const void *Addr(T v) {
  // Nothing is removed from this list, so a returned address stays good for the life of the
  // thread. When the outer vector grows, the inner vectors are moved and their bytes stay where
  // they are.
  static thread_local std::vector<std::vector<uint8>> keep;
  keep.emplace_back(sizeof(T));
  std::memcpy(keep.back().data(), &v, sizeof(T));
  return keep.back().data();
}

// A complex extended value: two 10-byte extended numbers.
const void *ExtComplex(long double re, long double im) {
  // A long double takes more than 10 bytes in memory; only the 10 that carry the value are copied,
  // so the second number starts at offset 10 without padding.
  std::array<uint8, 20> bytes;
  std::memcpy(bytes.data(), &re, 10);
  std::memcpy(bytes.data() + 10, &im, 10);
  return Addr(bytes);
}

uint32 FourCC(const char *s) {
  // The four bytes keep their order in memory, so the integer's value depends on the host's byte
  // order. The text must have at least four bytes.
  uint32 v;
  std::memcpy(&v, s, 4);
  return v;
}

// Packs h into the upper and v into the lower 16 bits. Going through uint16 stops sign extension:
// (10, -2) becomes 0x000AFFFE, while a plain -2 would set the upper half too.
int32 PointArg(int16 h, int16 v) { return static_cast<int32>((static_cast<uint32>(static_cast<uint16>(h)) << 16) | static_cast<uint16>(v)); }

uint8 kPStr[] = "\x05hello";
// Laid out like a long string, a 32-bit count followed directly by its bytes, with no terminator;
// the conversion has to stop at the count.
struct {
  int32 cnt = 4;
  uint8 str[4] = {'l', 'o', 'n', 'g'};
} gLStr;

TEST_F(PrintfTest, ConversionsProduceTheirTexts) {
  const Rect r{1, 2, 3, 4};
  const Rect neg{-10, 20, -30, 40};
  // Precision acts twice on strings: "%8.3s" cuts "abcdef" to 3, fills to 8 with five spaces in
  // front, then cuts the field to 3, which leaves only spaces. For "%c" the width picks the number
  // of bytes: 4 gives "TEXT", 2 gives "ab", and 3 gives just one.
  const Case cases[] = {
      // Literal text, escapes and percent signs.
      ROW("plain", "plain"),
      ROW("100%", "100%"),
      ROW("a%b", "a%%b"),
      ROW("x\r\ny", "x\\ny"),
      ROW("x\ny", "x\ny"),
      ROW("A", "\\41"),
      ROW("\x04z", "\\4z"),
      ROW("a\tb c\\", "a\\tb\\sc\\"),
      ROW("\r\n", "\\0A"),
      // Integers and their fields.
      ROW("-0042", "%05d", -42),
      ROW("42   |", "%-5d|", 42),
      ROW("  -42", "%5d", -42),
      ROW("-42  |", "%-05d|", -42),
      ROW("00042", "%05d", 42),
      ROW("7", "%.3d", 7),
      ROW("4294967295 -1", "%u %ld", -1, -1),
      ROW("FF 17 101 0", "%x %o %b %x", 255, 15, 5, 0),
      ROW("-2147483648", "%d", std::numeric_limits<int32>::min()),
      // Brace types: the argument is the value's address.
      ROW("-5", "%{iW}d", Addr<int16>(-5)),
      ROW("FF", "%{uB}x", Addr<uint8>(255)),
      ROW("255", "%{uB}d", Addr<uint8>(255)),
      ROW("-128", "%{iB}d", Addr<int8>(-128)),
      ROW("4294967295", "%{uL}d", Addr<uint32>(0xFFFFFFFFu)),
      ROW("  -9", "%4{iL}d", Addr<int32>(-9)),
      ROW("-9223372036854775808", "%{iQ}d", Addr<int64>(std::numeric_limits<int64>::min())),
      ROW("18446744073709551615", "%{uQ}d", Addr<uint64>(~0ull)),
      ROW("18446744073709551615", "%{iQ}u", Addr<int64>(-1)),
      ROW("FFFFFFFFFFFFFFFF", "%{iQ}x", Addr<int64>(-1)),
      ROW("10000000000", "%{uQ}x", Addr<uint64>(1ull << 40)),
      ROW("5000000000", "%{iQ}d", Addr<int64>(5000000000ll)),
      ROW("1000000000000000000000000000000000000000", "%{uQ}b", Addr<uint64>(1ull << 39)),
      ROW("3", "%{fD}d", Addr<double>(3.25)),
      ROW("-7", "%{*}d", kNumI16, Addr<int16>(-7)),
      ROW("1.50", "%.2{*}f", kNumF32, Addr<float>(1.5f)),
      ROW("-5", "%{zz}d", -5),  // unknown brace letters leave the type unset
      // Floating point.
      ROW("3.14", "%.2f", 3.14159),
      ROW("3.141590", "%f", 3.14159),
      ROW("1.000000E+20", "%f", 1e20),
      ROW("1.234500E+3", "%e", 1234.5),
      ROW("1E+3", "%.0e", 1234.5),
      ROW("1.234500E+3", "%G", 1234.5),
      ROW(" 1.2345E+3", "%10e", 1234.5),
      ROW("-0003.14", "%08.2f", -3.14159),
      ROW("3.1   |", "%-6.1f|", 3.14159),
      ROW("1.000000E-20", "%f", 1e-20),
      ROW("NaN Inf -Inf", "%f %f %f", std::nan(""), HUGE_VAL, -HUGE_VAL),
      ROW("2.50 7", "%.2f %d", 2.5, 7),
      ROW("0.5", "%.1{fS}f", Addr<float>(0.5f)),
      ROW("12.000", "%.3{iL}f", Addr<int32>(12)),
      ROW("-1.5", "%.1{fX}f", Addr<long double>(-1.5L)),
      ROW("1.0 +2.0 i", "%.1{cD}f", Addr(std::array<double, 2>{1.0, 2.0})),
      ROW("1.000000E+0 -2.000000E+0 i", "%{cS}e", Addr(std::array<float, 2>{1.0f, -2.0f})),
      // Character codes.
      ROW("A", "%c", 'A'),
      ROW("TEXT", "%4c", FourCC("TEXT")),
      ROW("ab", "%2c", FourCC("abcd")),
      ROW("T", "%3c", FourCC("TEXT")),
      ROW("TE", "%4.2c", FourCC("TEXT")),
      // Strings.
      ROW("   ", "%8.3s", "abcdef"),
      ROW("abc", "%-8.3s", "abcdef"),
      ROW("abc", "%.3s", "abcdef"),
      ROW("", "%.0s", "abcdef"),
      ROW("  abcdef", "%8s", "abcdef"),
      ROW("00abcdef", "%08s", "abcdef"),
      ROW("hello|", "%p|", kPStr),
      ROW("  hel", "%7.5p", kPStr),
      ROW("long long", "%P %lp", &gLStr, &gLStr),
      ROW("long", "%{iL}p", &gLStr),
      ROW("[]", "[%s%p%P%H]", nullptr, nullptr, nullptr, nullptr),
      // Points and rectangles, never filled.
      ROW("(10,-2)", "%q", PointArg(10, -2)),
      ROW("hv(-1,32767)", "%20Q", PointArg(-1, 32767)),
      ROW("(1, 2, 3, 4)", "%r", &r),
      ROW("tlbr(1, 2, 3, 4)", "%R", &r),
      ROW("tlbr(-10, 20, -30, 40)", "%-30.2R", &neg),
      // Positional parameters.
      ROW("b a", "%2$s %1$s", "a", "b"),
      ROW("bb-a-7", "%2$s%2$s-%1$s-%3$d", "a", "b", 7),
      ROW("2.5 7 2.5", "%2$.1f %1$d %2$.1f", 7, 2.5),
      ROW("x=0005|", "x=%1$04d|", 5),
      ROW("(1,2) done", "%1$q %2$s", PointArg(1, 2), "done"),
  };
  for (const Case &c : cases) Check(c);
  // Fixed notation keeps at most 63 decimals.
  char buf[128];
  // The count is 2 characters for "2." and 63 zeros, not the 82 that the precision asks for.
  EXPECT_EQ(SPrintf(buf, "%.80f", 2.0), 65);
  EXPECT_EQ(std::string(buf), "2." + std::string(63, '0'));
  // Null strings, unknown brace letters and a lone "%" at the end are all accepted without a
  // failed check.
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(PrintfTest, DecimalSeparatorSpecifier) {
  // The system separator is made "," so that a specifier's effect can be told from the default.
  SetUseLocaleDecimalPt(1);
  SetSystemDecimalText(",");
  ChooseDecimalSeparator();
  // A separator specifier takes no argument and holds for the conversions after it until the next
  // one; "%;" goes back to the system's choice. It may stand before positional parameters, and
  // "\27" is a hex escape for the apostrophe.
  const Case cases[] = {
      ROW("3,14", "%.2f", 3.14159),
      ROW("3.14", "%.;%.2f", 3.14159),
      ROW("3,14", "%,;%.2f", 3.14159),
      ROW("3.14 3,14", "%.;%.2f %;%.2f", 3.14159, 3.14159),
      ROW("3'14", "%\\27;%.2f", 3.14159),
      ROW("1.5 1.5", "%.;%1$.1f %1$.1f", 1.5),
      ROW("42", "%.;%d", 42),
  };
  for (const Case &c : cases) Check(c);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(PrintfTest, ScanForDecPtSpecRecognisesOnlySeparators) {
  struct Row {
    const char *text;
    Bool32 matches;
    uInt8 sep;
    // Characters consumed, counted from just after the "%" and including the ";". The escaped row
    // "\2C;" uses 4; without a match the pointer must not move, so the count is 0.
    int32 used;
  } rows[] = {
      {";x", 1, 0, 1},   {".;", 1, '.', 2}, {",;d", 1, ',', 2}, {"\\2C;", 1, ',', 4},
      {"a;", 0, 0, 0},   {"[;", 0, 0, 0},   {"%;", 0, 0, 0},    {".2f", 0, 0, 0},
      {"", 0, 0, 0},     {"\\s;", 0, 0, 0}, {".", 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    const uInt8 *start = reinterpret_cast<const uInt8 *>(r.text);
    const uInt8 *p = start;
    // Starts as a value that no row expects, so a separator of 0 must really have been written.
    uInt8 sep = 0xEE;
    EXPECT_EQ(ScanForDecPtSpec(&p, start + std::strlen(r.text), &sep), r.matches);
    EXPECT_EQ(p - start, r.used);
    // Without a match the separator is left unchecked; callers should not count on its value.
    if (r.matches) {
      EXPECT_EQ(sep, r.sep);
    }
  }
}

TEST_F(PrintfTest, FormatErrorsEndFormattingAfterAFailedCheck) {
  struct Row {
    const char *call;
    std::function<int32(CStr)> run;
    // The text written before the error is kept and counted. In a positional call that is literal
    // text only: "<%1$d %1$s>" leaves "< " without the 1, whereas the plain start of "%d %1$d"
    // leaves "1 ".
    std::string produced;
    const char *debugLine;  // or null
  } rows[] = {
      {"mixed positional then plain", [](CStr b) { return SPrintf(b, "%1$d %d", 1, 2); }, " ",
       "Can't mix ANSI and %n$ specifiers"},
      {"mixed plain then positional", [](CStr b) { return SPrintf(b, "%d %1$d", 1, 2); }, "1 ",
       "Can't mix ANSI and %n$ specifiers"},
      {"unknown letter", [](CStr b) { return SPrintf(b, "ab%kcd"); }, "ab", nullptr},
      {"upper-case X", [](CStr b) { return SPrintf(b, "%d%X", 1, 2); }, "1", nullptr},
      {"ends in width", [](CStr b) { return SPrintf(b, "ab%5"); }, "ab", nullptr},
      {"ends in braces", [](CStr b) { return SPrintf(b, "ab%{i"); }, "ab", nullptr},
      {"long with braces", [](CStr b) { return SPrintf(b, "ab%{iL}ld", 1); }, "ab", nullptr},
      {"parameter 11", [](CStr b) { return SPrintf(b, "ab%11$d", 1); }, "ab", nullptr},
      {"parameter 0", [](CStr b) { return SPrintf(b, "ab%0$d", 1); }, "ab", nullptr},
      {"minus before the parameter", [](CStr b) { return SPrintf(b, "ab%-1$d", 1); }, "ab", nullptr},
      {"redefined kind", [](CStr b) { return SPrintf(b, "<%1$d %1$s>", 1); }, "< ",
       "Parameter 1 type info [-2] redefined (was [-1])"},
      {"long and plain integer", [](CStr b) { return SPrintf(b, "%1$d%1$ld", 1); }, "",
       "Parameter 1 type info [3] redefined (was [-1])"},
      {"star in a positional call", [](CStr b) { return SPrintf(b, "%1${*}d", 3, 0); }, "", nullptr},
      {"star without a number type", [](CStr b) { return SPrintf(b, "x%{*}d", 0, 0); }, "x", nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.call);
    // Measuring must meet the same error, raise the same single assertion and give the same count
    // as writing.
    for (bool measure : {false, true}) {
      // Cleared for each pass, since the checks below expect exactly one assertion from one call.
      kx::ClearRaisedFailures();
      char buf[64];
      const int32 n = r.run(measure ? nullptr : buf);
      EXPECT_EQ(n, static_cast<int32>(r.produced.size()));
      if (!measure) {
        EXPECT_EQ(std::string(buf, n), r.produced);
      }
      EXPECT_EQ(Asserts(), 1);
      // The formatter's own debug line, once; other lines belong to the
      // failure report.
      const std::vector<std::string> lines = DebugLines();
      // Only lines worded like the formatter's own are counted, so a row without a debug line can
      // still show that none was printed.
      int ownLines = 0;
      for (const std::string &l : lines)
        ownLines += l.find("mix") != std::string::npos || l.find("Parameter") == 0 || l.find("Not all") == 0;
      EXPECT_EQ(ownLines, r.debugLine ? 1 : 0);
      if (r.debugLine) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), r.debugLine), lines.end());
      }
    }
  }
}

TEST_F(PrintfTest, GapInParametersReturnsZero) {
  char buf[32] = "unchanged";
  // Parameter 1 is never named, so its type and size are unknown and parameter 2 cannot be
  // located. The call gives an empty text and a debug line, but no assertion.
  EXPECT_EQ(SPrintf(buf, "%2$d", 5, 6), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"Not all parameters between 1 and 1 specified"});
  kx::ClearRaisedFailures();
  // Parameters 3 and 4 are missing. The upper number in the line is one below the highest
  // parameter used: 4 for "%5$d", and 1 for "%2$d" above.
  EXPECT_EQ(SPrintf(buf, "%1$d %2$d %5$d", 1, 2, 3, 4, 5), 0);
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"Not all parameters between 1 and 4 specified"});
}

TEST_F(PrintfTest, FullOutputEndsSilentlyAndNeverWritesBeyond) {
  // Formats with a limit of size into a 40-byte buffer of '#' and returns the count with the first
  // 12 bytes. The limit counts text only: "hello" with 5 is followed by '#', so no terminator is
  // added when the output is full.
  auto into = [](int32 size, const char *fmt, ...) {
    std::string buf(40, '#');
    va_list args;
    va_start(args, fmt);
    const int32 n = SPrintfv(buf.data(), size, fmt, static_cast<int32>(std::strlen(fmt)), args);
    va_end(args);
    return std::to_string(n) + ":" + buf.substr(0, 12);
  };
  EXPECT_EQ(into(5, "hello world"), "5:hello#######");
  EXPECT_EQ(into(3, "%d", 123456), "3:123#########");
  EXPECT_EQ(into(4, "%8s", "ab"), "4:    ########");
  EXPECT_EQ(into(2, "a\\nb"), "2:a\r##########");
  // Order of output, not of arguments, decides what is cut: "ab" comes first, and one byte is left
  // for "xyz".
  EXPECT_EQ(into(3, "%2$s%1$s", "xyz", "ab"), "3:abx#########");
  // A positional call still learns every parameter when literal text fills
  // the output before the last specifier.
  EXPECT_EQ(into(1, "%2$sx%1$s", "", ""), "1:x###########");
  EXPECT_EQ(into(4, "%3$d<-->%1$s%2$d", "a", 2, 3), "4:3<--########");
  EXPECT_EQ(into(0, "%d", 1), "0:############");
  // A negative size acts like 0: nothing is written and the count is 0.
  EXPECT_EQ(into(-4, "%d", 1), "0:############");
  // A bad specifier beyond the full point is never reached.
  EXPECT_EQ(into(2, "ab%k"), "2:ab##########");
  EXPECT_EQ(Asserts(), 0);

  uint8 pstr[300];
  std::memset(pstr, '#', sizeof pstr);
  const std::string text(300, 'x');
  const std::string positional = "%2$s" + text + "%1$s";
  // A length byte can count at most 255, so "b" and 254 of the 300 x's fit. The "%1$s" behind them
  // must still be read, or "b" could not be found as the second argument.
  EXPECT_EQ(PPrintf(pstr, positional.c_str(), "a", "b"), 255);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(pstr + 1), 255), "b" + std::string(254, 'x'));
  // Measuring and formatting agree, so the exact-size entry points take it.
  UHandle h = HPrintf(nullptr, "%2$sx%1$s", "", "");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(reinterpret_cast<char *>(*h), "x");
  AZDisposeHandle(h);
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(PPrintf(pstr, "%s", text.c_str()), 255);
  EXPECT_EQ(pstr[0], 255);
  EXPECT_EQ(pstr[255], 'x');
  // Byte 256 is untouched: the output ends with the length byte and 255 characters, with no
  // terminator.
  EXPECT_EQ(pstr[256], '#');
  // Measuring has the same limit of 255 as writing, though the full text has 300 characters.
  EXPECT_EQ(PPrintf(nullptr, "%s", text.c_str()), 255);
}

TEST_F(PrintfTest, PathConversion) {
  Path p = nullptr;
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uint8 *>("C:\\dir\\file.vi"), 14, &p), mgNoErr);
  // Width 40 and precision 3 have no effect on a path; its text is printed whole.
  Check(ROW("[C:\\dir\\file.vi]", "[%-40.3z]", p));
  // A text of 253 bytes or more prints the path-too-long text.
  const auto pathOfLength = [](int32 len) {
    // Adds folder names of at most 200 characters until the length is reached: for 252, "C:" plus
    // 201 makes 203, and a last part of 49 completes it.
    std::string text = "C:";
    while (static_cast<int32>(text.size()) < len) text += "\\" + std::string(std::min<size_t>(200, len - text.size() - 1), 'n');
    Path q = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), len, &q), mgNoErr);
    return q;
  };
  // The two lengths lie on either side of the limit: 252 is printed as it is, 253 is replaced.
  Path ok = pathOfLength(252), tooLong = pathOfLength(253);
  char buf[300];
  EXPECT_EQ(SPrintf(buf, "%z", ok), 252);
  Check(ROW("<path too long>", "%z", tooLong));
  // The replacement is a counted string of three bytes; TearDown sets the default text again.
  SetPathTooLongText(reinterpret_cast<ConstPStr>("\x03..."));
  Check(ROW("...", "%z", tooLong));
  Check(ROW("[]", "[%z]", static_cast<Path>(nullptr)));
  FDisposePath(p);
  FDisposePath(ok);
  FDisposePath(tooLong);
}

TEST_F(PrintfTest, FFmtOKDecidesFixedNotation) {
  const double inf = HUGE_VAL, nan = std::nan("");
  struct Row {
    const char *what;
    NumType type;
    const void *value;
    // The number's size is judged by its truncated log10, with one more for a minus sign: 1e18
    // fits 18 but -1e18 does not, and 12345 fits 4 because 4.09 becomes 4. Zero needs 1. The
    // complex limits agree with both parts plus 4: 1 + 1 + 4 = 6 for zeros, 1 + 3 + 4 = 8 for
    // -1-100i.
    int32 maxLength;
    Bool32 fits;
  } rows[] = {
      {"null", kNumF64, nullptr, -5, 1},
      {"zero in 1", kNumF64, Addr(0.0), 1, 1},
      {"zero in 0", kNumF64, Addr(0.0), 0, 0},
      {"-0.5 in 1", kNumF64, Addr(-0.5), 1, 1},  // |log10| 0.3 truncates to 0
      {"1e18 in 18", kNumF64, Addr(1e18), 18, 1},
      {"1e19 in 18", kNumF64, Addr(1e19), 18, 0},
      {"-1e18 in 18", kNumF64, Addr(-1e18), 18, 0},
      {"1e-18 in 18", kNumF64, Addr(1e-18), 18, 1},
      {"1e-20 in 18", kNumF64, Addr(1e-20), 18, 0},
      {"inf double in 3", kNumF64, Addr(inf), 3, 1},
      {"inf double in 2", kNumF64, Addr(inf), 2, 0},
      {"inf extended", kNumExt, Addr<long double>(inf), 30, 0},
      {"nan in 3", kNumF32, Addr<float>(nan), 3, 1},
      {"nan in 2", kNumF64, Addr(nan), 2, 0},
      {"integer 12345", kNumI32, Addr<int32>(12345), 4, 1},
      {"complex 0+0i", kNumCF64, Addr<std::array<double, 2>>({0.0, 0.0}), 6, 1},
      {"complex 0+0i tight", kNumCF64, Addr<std::array<double, 2>>({0.0, 0.0}), 5, 0},
      {"complex -1-100i", kNumCF64, Addr<std::array<double, 2>>({-1.0, -100.0}), 8, 1},
      {"complex -1-100i tight", kNumCF64, Addr<std::array<double, 2>>({-1.0, -100.0}), 7, 0},
      {"complex infinite imaginary", kNumCF32, Addr<std::array<float, 2>>({1.0f, static_cast<float>(inf)}), 3, 1},
      {"complex extended infinite", kNumCExt, ExtComplex(1.0L, inf), 30, 0},
  };
  for (const Row &r : rows) {
    // Extended infinities are refused even with 30, while a double infinity needs only 3. A null
    // value fits with any limit shown, even -5.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(FFmtOK(r.type, r.value, r.maxLength), r.fits);
  }
}

TEST_F(PrintfTest, PStrFormatsAndCBuffers) {
  char buf[64];
  const uint8 pformat[] = "\x05<%d|%p>";  // the length cuts the format after a "%"
  // The format is cut to "<%d|%", so the last "%" is printed as text and kPStr is not used.
  EXPECT_EQ(SPrintfp(buf, pformat, 12, kPStr), 5);
  EXPECT_STREQ(buf, "<12|%");
  const uint8 pformat2[] = "\x07<%d|%p>";
  EXPECT_EQ(SPrintfp(buf, pformat2, 12, kPStr), 10);
  EXPECT_STREQ(buf, "<12|hello>");
  uint8 out[256];
  EXPECT_EQ(PPrintfp(out, pformat2, -3, kPStr), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]), "<-3|hello>");
  // A null format acts as an empty one: the count is 0 and the buffer still gets its terminator.
  EXPECT_EQ(SPrintf(buf, nullptr), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(PrintfTest, LongStringEntryPoints) {
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(100));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LStrPrintf(h, "n=%d %s", 42, "words"), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*h)->str), (*h)->cnt), "n=42 words");
  // The handle shrinks from 100 bytes to the exact size: 4 for the count and 10 for the text,
  // without a terminator.
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(h)), 14);
  EXPECT_EQ(LStrPrintf(h, ""), mgNoErr);
  EXPECT_EQ((*h)->cnt, 0);
  EXPECT_EQ(LStrPrintf(nullptr, "x"), mgArgErr);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));

  // Four cleared bytes are a count of 0, which is a valid empty string to append to. This handle
  // is from the AZ calls and the one above from the DS calls, so size and dispose calls must
  // match.
  LStrHandle a = reinterpret_cast<LStrHandle>(AZNewHClr(4));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(LStrAppendPrintf(a, "abc"), mgNoErr);
  // The string is appended to itself: "%H" must give the old "abc", although the handle is resized
  // for the new text. The size becomes 4 + 9 = 13.
  EXPECT_EQ(LStrAppendPrintf(a, "-%d-%H", 7, a), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*a)->str), (*a)->cnt), "abc-7-abc");
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(a)), 13);
  EXPECT_EQ(LStrAppendPrintf(nullptr, "x"), mgArgErr);
  AZDisposeHandle(reinterpret_cast<UHandle>(a));
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(PrintfTest, HPrintfMakesOrResizesAZHandles) {
  UHandle h = HPrintf(nullptr, "%s=%d", "v", 3);
  ASSERT_NE(h, nullptr);
  // The handle also holds the terminator: 3 characters and 1 byte. The longer text below has 17
  // characters, hence 18.
  EXPECT_EQ(AZGetHandleSize(h), 4);
  EXPECT_STREQ(reinterpret_cast<char *>(*h), "v=3");
  // The given handle is resized and returned, so the caller's copy of it stays usable.
  EXPECT_EQ(HPrintf(h, "longer text %d", 12345), h);
  EXPECT_EQ(AZGetHandleSize(h), 18);
  EXPECT_STREQ(reinterpret_cast<char *>(*h), "longer text 12345");
  EXPECT_EQ(Asserts(), 0);

  // A second pass that produces less than the first is a failed check: here
  // the output overwrites the count of the long string that is printed.
  AZSetHandleSize(h, 6);
  LStrHandle self = reinterpret_cast<LStrHandle>(h);
  (*self)->cnt = 2;
  (*self)->str[0] = 'a';
  (*self)->str[1] = 'b';
  // Measuring counts 1 byte for "%c" and 2 for the string, 3 in all. In the second pass the zero
  // from "%c" lands on the low byte of the count, 2 becomes 0, and "%H" adds nothing.
  EXPECT_EQ(HPrintf(h, "%c%H", 0, self), h);
  EXPECT_EQ(Asserts(), 1);
  AZDisposeHandle(h);
}

TEST_F(PrintfTest, TPrintfInsertsAtTheSelection) {
  TRec te = reinterpret_cast<TRec>(DSNewHClr(sizeof(TRecord)));
  ASSERT_NE(te, nullptr);
  LStrHandle text = reinterpret_cast<LStrHandle>(AZNewHClr(4 + 6));
  (*text)->cnt = 6;
  std::memcpy((*text)->str, "abcdef", 6);
  (*te)->text = text;
  (*te)->selStart = 2;
  (*te)->selEnd = 4;
  // The five bytes "[9\r\n]" replace the selected "cd", since "\n" in the format becomes two
  // bytes. The text grows to 6 - 2 + 5 = 9, and the selection closes behind the insertion at 2 + 5
  // = 7.
  EXPECT_EQ(TPrintf(te, "[%d\\n]", 9), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*text)->str), (*text)->cnt), "ab[9\r\n]ef");
  EXPECT_EQ((*te)->selStart, 7);
  EXPECT_EQ((*te)->selEnd, 7);
  EXPECT_EQ(Asserts(), 0);
  AZDisposeHandle(reinterpret_cast<UHandle>(text));
  DSDisposeHandle(reinterpret_cast<UHandle>(te));
}

TEST_F(PrintfTest, FilePrinting) {
  std::string name_text = kxtest::TempRoot() + "/kx_printf_XXXXXX";
  // mkstemp writes the final name over the X's, so it needs the string's own writable bytes.
  char *name = name_text.data();
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  FileDesc f = kx::AdoptHostFile(fd);
  EXPECT_EQ(FPrintf(f, "line %d\\n", 1), 8);
  EXPECT_EQ(FPrintfErr(f, "%s", "two"), mgNoErr);
  EXPECT_EQ(FPrintf(f, ""), 0);
  char back[32] = {};
  // pread reads from offset 0 without moving the file position; 8 + 3 = 11 bytes are expected.
  ASSERT_EQ(pread(fd, back, sizeof back - 1, 0), 11);
  EXPECT_STREQ(back, "line 1\r\ntwo");
  EXPECT_EQ(FPrintf(nullptr, "x"), -1);
  EXPECT_EQ(FPrintfErr(nullptr, "x"), mgArgErr);
  // The file object is released first; the descriptor still belongs to the test, which closes it
  // itself.
  kx::ReleaseHostFile(f);
  close(fd);
  unlink(name);
}

TEST_F(PrintfTest, SlotArgumentsReadZeroBeyondTheirEnd) {
  // A double takes two 32-bit slots, low word first, so three slots hold only two arguments. The
  // remaining conversions read zeros: "%d" prints 0, while "%s", "%z" and "%r" see null and print
  // nothing.
  const uInt32 slots[] = {5, 0, 0x3FF80000};  // 5, then the double 1.5
  char buf[64];
  const char fmt[] = "%d %.1f %d %s|%z|%r";
  const int32 n = kx::SPrintSlots(buf, sizeof buf, reinterpret_cast<const uInt8 *>(fmt),
                                  static_cast<int32>(sizeof fmt - 1), slots, 3);
  EXPECT_EQ(std::string(buf, n), "5 1.5 0 ||");
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace
