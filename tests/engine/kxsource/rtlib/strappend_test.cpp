// The append and strip families and the number-to-string routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxrtstring.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

// Checks the routines that append a chosen string or line to a text, those that strip a matching
// prefix from it, and those that write numbers as text. Each test runs a table of cases and
// compares the resulting long string with the expected one. Str and StrArray own the handles
// passed in, while outputs created by a routine from a null handle are disposed of by the test
// itself. The memory zones are initialized by an environment before the first handle is made.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

const uInt8 *Bytes(const std::string &s) { return reinterpret_cast<const uInt8 *>(s.data()); }
std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt) : ""; }

struct Str {
  LStrHandle h = nullptr;
  explicit Str(const std::string &s = "") { EXPECT_EQ(SetLStrBytes(&h, Bytes(s), int32(s.size())), 0); }
  ~Str() { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }
  // A copy would dispose of the same handle a second time.
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
};

// A string array handle and the one-dimensional view of it.
struct StrArray {
  UHandle h;
  // Keeps the string handles apart from the array block, so that the destructor can free them
  // without reading the block.
  std::vector<LStrHandle> items;
  explicit StrArray(const std::vector<std::string> &strings) {
    for (const std::string &s : strings) {
      LStrHandle x = nullptr;
      SetLStrBytes(&x, Bytes(s), int32(s.size()));
      items.push_back(x);
    }
    // The block is an int32 count followed by one handle of 4 bytes per string.
    h = DSNewHandle(int32(4 + 4 * items.size()));
    const int32 n = int32(items.size());
    std::memcpy(*h, &n, 4);
    if (n) std::memcpy(*h + 4, items.data(), 4 * items.size());
  }
  // One dimension: the address of the first handle squeezed into an int32, the count, and a stride
  // of 4 bytes. Valid while the array block stays where it is.
  std::vector<int32> View() const {
    LStrHandle *first = reinterpret_cast<LStrHandle *>(*h + 4);
    int32 p;
    std::memcpy(&p, &first, 4);
    return {p, int32(items.size()), 4};
  }
  ~StrArray() {
    for (LStrHandle x : items) DSDisposeHandle(reinterpret_cast<UHandle>(x));
    DSDisposeHandle(h);
  }
};

TEST(AppendFamily, IndexAndSelectConcat) {
  StrArray a({"zero", "one"});
  struct Case {
    // An index past the end or below zero appends nothing and is no error, so only the input "x:"
    // comes out.
    int32 index;
    std::string out;
  } cases[] = {{0, "x:zero"}, {1, "x:one"}, {2, "x:"}, {-1, "x:"}};
  for (const Case &c : cases) {
    // The earlier text "old" must be replaced, not extended.
    Str in("x:"), out("old");
    EXPECT_EQ(IndexConcat(in.h, c.index, a.h, out.h), 0);
    EXPECT_EQ(Text(out.h), c.out) << c.index;
    // Appending in place.
    EXPECT_EQ(IndexConcat(in.h, c.index, a.h, in.h), 0);
    EXPECT_EQ(Text(in.h), c.out);
  }
  Str t("yes"), f("no"), out("");
  // A null input counts as empty, and a nonzero selector takes the first string.
  EXPECT_EQ(SelectConcat(nullptr, 5, t.h, f.h, out.h), 0);
  EXPECT_EQ(Text(out.h), "yes");
  // Input and output are one handle here, so "yes" grows to "yesno".
  EXPECT_EQ(SelectConcat(out.h, 0, t.h, f.h, out.h), 0);
  EXPECT_EQ(Text(out.h), "yesno");
  // A null chosen string adds nothing.
  EXPECT_EQ(SelectConcat(out.h, 0, t.h, nullptr, out.h), 0);
  EXPECT_EQ(Text(out.h), "yesno");
}

TEST(AppendFamily, IndexLineConcat) {
  // Six bytes holding three lines: a carriage return with a line feed is one break, and so is a
  // carriage return alone.
  const std::string text("a\r\nb\rc", 6);
  struct Case {
    std::string text;
    int32 line;
    std::string out;
  } cases[] = {{text, 0, "p:a"},   {text, 1, "p:b"},    {text, 2, "p:c"},   {text, 3, "p:"},
               {text, -1, "p:"},   {"x\n", 1, "p:"},    {"x\n", 2, "p:"},   {"\n\nz", 2, "p:z"},
               {"", 0, "p:"},      {"one", 0, "p:one"}, {"\r\r", 1, "p:"}};
  for (const Case &c : cases) {
    LStrHandle out = nullptr;
    EXPECT_EQ(IndexLineConcat(2, Bytes("p:"), c.line, int32(c.text.size()), Bytes(c.text), &out), 0);
    EXPECT_EQ(Text(out), c.out) << c.line;
    DSDisposeHandle(reinterpret_cast<UHandle>(out));
  }
}

TEST(StripFamily, IndexStrip) {
  StrArray a({"ab", "abc", "x"}), withEmpty({"", "a"});
  // The first string that fits wins, not the longest: "abcd" gives index 0 and rest "cd" although
  // "abc" fits too. An empty string fits any text and strips nothing, while no fit gives -1 and
  // the whole text.
  struct Case {
    const StrArray *array;
    std::string text;
    int32 index;
    std::string rest;
  } cases[] = {{&a, "abcd", 0, "cd"},           {&a, "xy", 2, "y"}, {&a, "a", -1, "a"},
               {&a, "", -1, ""},                {&withEmpty, "ab", 0, "ab"}};
  for (const Case &c : cases) {
    const std::vector<int32> view = c.array->View();
    // 99 is no result of any case, so an index left unwritten shows.
    int32 index = 99;
    LStrHandle rest = nullptr;
    EXPECT_EQ(IndexStrip(int32(c.text.size()), Bytes(c.text), view.data(), &index, &rest), 0);
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(Text(rest), c.rest) << c.text;
    DSDisposeHandle(reinterpret_cast<UHandle>(rest));
  }
  int32 index = 0;
  // The rest may be declined with a null pointer; the index is still written.
  EXPECT_EQ(IndexStrip(2, Bytes("ab"), a.View().data(), &index, nullptr), 0);
  EXPECT_EQ(index, 0);
}

TEST(StripFamily, SelectStrip) {
  // An output of 0 stands both for the false string and for no match; only the rest tells them
  // apart, as "!" after "FALSE!" but all of "maybe".
  struct Case {
    std::string text;
    uInt8 out;
    std::string rest;
  } cases[] = {{"TRUE!", 1, "!"}, {"FALSE!", 0, "!"}, {"maybe", 0, "maybe"}, {"TRU", 0, "TRU"}};
  for (const Case &c : cases) {
    uInt8 out = 7;
    LStrHandle rest = nullptr;
    EXPECT_EQ(SelectStrip(int32(c.text.size()), Bytes(c.text), 4, Bytes("TRUE"), 5, Bytes("FALSE"), &out, &rest), 0);
    EXPECT_EQ(out, c.out) << c.text;
    EXPECT_EQ(Text(rest), c.rest) << c.text;
    DSDisposeHandle(reinterpret_cast<UHandle>(rest));
  }
}

TEST(NumberTexts, Integers) {
  // The width is a minimum that never cuts: 1234 in width 1 keeps its four digits. Hexadecimal and
  // octal pad with zeros, decimal with spaces. The type limits the bits taken, so -1 gives FF with
  // type 1, FFFF with 2 and FFFFFFFF with 3; the decimal cases do not use it.
  struct Case {
    int which;  // 0 hex, 1 oct, 2 dec, 3 unsigned dec
    int16 width;
    int32 value;
    int16 type;
    std::string out;
  } cases[] = {
      {0, 4, -1, 1, "00FF"},     {0, 0, -1, 2, "FFFF"},       {0, 0, -1, 3, "FFFFFFFF"}, {0, 2, 0x1234, 3, "1234"},
      {0, 3, 0, 3, "000"},       {1, 4, 8, 3, "0010"},        {1, 0, -1, 1, "377"},      {2, 5, -42, 0, "  -42"},
      {2, 1, 1234, 0, "1234"},   {3, 11, -1, 0, " 4294967295"},
  };
  for (const Case &c : cases) {
    LStrHandle out = nullptr;
    switch (c.which) {
      case 0: EXPECT_EQ(RTMakeHexStr(c.width, c.value, &out, c.type), 0); break;
      case 1: EXPECT_EQ(RTMakeOctStr(c.width, c.value, &out, c.type), 0); break;
      case 2: EXPECT_EQ(RTMakeDecStr(c.width, c.value, &out), 0); break;
      // As an unsigned value -1 is 4294967295, ten digits, so width 11 adds one space.
      default: EXPECT_EQ(RTMakeUDecStr(c.width, uInt32(c.value), &out), 0); break;
    }
    EXPECT_EQ(Text(out), c.out) << c.which << " " << c.value;
    DSDisposeHandle(reinterpret_cast<UHandle>(out));
  }
}

TEST(NumberTexts, Reals) {
  // Passed with the address of a double, so that the routine reads the value in that format.
  constexpr int16 kFloat64 = 10;
  // Precision counts the digits after the point, and -1 leaves out the point as well. The
  // engineering form keeps the exponent a multiple of three: 12345 becomes 12.3E+3, where the
  // exponential form of 1234.5 has one digit before the point.
  struct Case {
    int which;  // 0 exponential, 1 fixed, 2 engineering
    int16 width, precision;
    double value;
    std::string out;
  } cases[] = {
      {1, 0, -1, 12.25, "12"},      {1, 0, 2, 12.25, "12.25"},     {1, 8, 1, -3.14159, "    -3.1"},
      {0, 0, 2, 1234.5, "1.23E+3"}, {2, 0, 1, 12345.0, "12.3E+3"},
  };
  for (const Case &c : cases) {
    LStrHandle out = nullptr;
    switch (c.which) {
      case 0: EXPECT_EQ(RTMakeExpStr(c.width, c.precision, 0, &out, kFloat64, &c.value), 0); break;
      case 1: EXPECT_EQ(RTMakeFraStr(c.width, c.precision, 0, &out, kFloat64, &c.value), 0); break;
      default: EXPECT_EQ(RTMakeEngStr(c.width, c.precision, 0, &out, kFloat64, &c.value), 0); break;
    }
    EXPECT_EQ(Text(out), c.out) << c.which << " " << c.value;
    DSDisposeHandle(reinterpret_cast<UHandle>(out));
  }
}

}  // namespace
