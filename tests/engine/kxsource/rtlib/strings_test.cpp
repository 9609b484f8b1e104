// String run-time routines: subsets and splits, and the conversions between
// long strings and C or length-byte strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxrtstring.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "rtroutines.h"

namespace {

// Checks substring and split routines on long strings, and the conversions between long strings
// and C or length-byte strings, held either in a plain buffer or in an AZ handle. The subset and
// split tests run tables of offsets and lengths, including ones out of range, and repeat calls
// with the input as its own output. Buffers are filled with a marker first so that extra bytes
// written would show. The last test looks the routines up by index in the run-time table. An
// environment initializes the memory zones that the handles come from.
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
  // Copying is ruled out because both copies would dispose of one handle.
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
};

TEST(SubString, Table) {
  // A negative offset counts as 0 without shortening the length: -4 with length 2 gives "ab". A
  // length past the end is cut, so offset 4 with length 9 gives "ef", and a negative length or an
  // offset at or past the end gives nothing.
  struct Case {
    std::string in;
    int32 offset, length;
    std::string out;
  } cases[] = {
      {"abcdef", 1, 3, "bcd"}, {"abcdef", -4, 2, "ab"},  {"abcdef", 4, 9, "ef"}, {"abcdef", 6, 1, ""},
      {"abcdef", 9, 1, ""},    {"abcdef", 2, -1, ""},    {"", 0, 5, ""},        {"abc", 0, 0x7FFFFFFF, "abc"},
  };
  for (const Case &c : cases) {
    Str in(c.in), out("previous");
    EXPECT_EQ(SubString(in.h, c.offset, c.length, out.h), 0);
    EXPECT_EQ(Text(out.h), c.out) << c.in << " " << c.offset << " " << c.length;
    // In place.
    EXPECT_EQ(SubString(in.h, c.offset, c.length, in.h), 0);
    EXPECT_EQ(Text(in.h), c.out);
  }
  Str out("x");
  EXPECT_EQ(SubString(nullptr, 0, 3, out.h), 0);
  EXPECT_EQ(Text(out.h), "");
}

TEST(SplitString, Table) {
  // The matched byte begins the second part, and match counts from the start of the string, not
  // from the offset. A negative offset counts as 0. An empty or null search splits at the offset
  // itself, unless that is the end of the string, where match is -1 and everything goes to the
  // first part.
  struct Case {
    std::string in;
    int32 offset;
    const char *search;  // null: no search handle
    std::string before, after;
    int32 match;
  } cases[] = {
      {"xxabyab", 0, "ab", "xx", "abyab", 2},  // only the first byte is looked for
      {"xxabyab", 3, "ab", "xxaby", "ab", 5},
      {"abc", 7, "b", "abc", "", -1},
      {"abc", 3, "b", "abc", "", -1},
      {"abc", 0, "q", "abc", "", -1},
      {"abc", -2, "c", "ab", "c", 2},
      {"abcd", 1, "", "a", "bcd", 1},
      {"abcd", 1, nullptr, "a", "bcd", 1},
      {"abcd", 4, nullptr, "abcd", "", -1},
      {"", 0, "a", "", "", -1},
  };
  for (const Case &c : cases) {
    Str in(c.in), before("old"), after("old");
    Str search(c.search ? c.search : "");
    int32 match = 99;
    EXPECT_EQ(SplitString(in.h, c.offset, c.search ? search.h : nullptr, before.h, after.h, &match), 0);
    EXPECT_EQ(Text(before.h), c.before) << c.in << " " << c.offset;
    EXPECT_EQ(Text(after.h), c.after) << c.in << " " << c.offset;
    EXPECT_EQ(match, c.match) << c.in << " " << c.offset;
  }
  // Outputs may be skipped, or be the input itself.
  Str in("key=value"), search("="), after("");
  // The first part goes into the input's own handle, yet "=value" must still come from the old
  // contents.
  EXPECT_EQ(SplitString(in.h, 0, search.h, in.h, after.h, nullptr), 0);
  EXPECT_EQ(Text(in.h), "key");
  EXPECT_EQ(Text(after.h), "=value");
}

TEST(XStr, LongStringToCAndLengthByteStrings) {
  Str s("hello");
  // Into the caller's buffer: length + 1 bytes written, nothing more.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(LStrToXStr(s.h, buf, kXStrPointer), 0);
  // The explicit length of 7 takes in the zero byte and the first byte after it, which must still
  // be the marker.
  EXPECT_EQ(std::string(buf, 7), std::string("hello\0#", 7));
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(LStrToXStr(s.h, buf, kXStrPointer | kXStrLengthByte), 0);
  EXPECT_EQ(std::string(buf, 7), std::string("\x05hello#", 7));
  // The sized form cuts to its buffer.
  std::memset(buf, '#', sizeof buf);
  // The size includes the ending zero, so 4 leaves room for three characters; a size of 0 has no
  // room even for the zero and is an error.
  EXPECT_EQ(LStrToXStrN(s.h, buf, 4, kXStrPointer), 0);
  EXPECT_EQ(std::string(buf, 5), std::string("hel\0#", 5));
  EXPECT_EQ(LStrToXStrN(s.h, buf, 0, kXStrPointer), mgArgErr);
  // Into an AZ handle, created and then resized to length + 1.
  UHandle h = nullptr;
  // Without kXStrPointer the argument is the address of a handle, which is created when null.
  EXPECT_EQ(LStrToXStr(s.h, &h, 0), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(AZGetHandleSize(h), 6);
  EXPECT_STREQ(reinterpret_cast<const char *>(*h), "hello");
  Str big(std::string(300, 'z'));
  EXPECT_EQ(LStrToXStr(big.h, &h, kXStrLengthByte), 0);
  // A length byte counts to 255 at most, so of 300 characters 255 are kept, plus the length byte.
  EXPECT_EQ(AZGetHandleSize(h), 256);
  EXPECT_EQ((*h)[0], 255);
  AZDisposeHandle(h);
  // A null string is the empty one.
  EXPECT_EQ(LStrToXStr(nullptr, buf, kXStrPointer), 0);
  EXPECT_EQ(buf[0], 0);
}

TEST(XStr, CAndLengthByteStringsToLongString) {
  // One output serves all the conversions, so each must replace the text before it.
  LStrHandle out = nullptr;
  EXPECT_EQ(XStrToLStr("abc", &out, kXStrPointer), 0);
  EXPECT_EQ(Text(out), "abc");
  EXPECT_EQ(XStrToLStr("\x02xyz", &out, kXStrPointer | kXStrLengthByte), 0);
  EXPECT_EQ(Text(out), "xy");
  UHandle az = AZNewHandle(4);
  // Length byte and three characters fill the four bytes; there is no ending zero to rely on.
  std::memcpy(*az, "\x03pqr", 4);
  EXPECT_EQ(XStrToLStr(az, &out, kXStrLengthByte), 0);
  EXPECT_EQ(Text(out), "pqr");
  // The zero after "ab" ends the text, although the fourth byte still holds the "r" from before.
  std::memcpy(*az, "ab\0", 3);
  EXPECT_EQ(XStrToLStr(az, &out, 0), 0);
  EXPECT_EQ(Text(out), "ab");
  AZDisposeHandle(az);
  EXPECT_EQ(XStrToLStr(nullptr, &out, 0), 0);
  EXPECT_EQ(Text(out), "");
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
}

TEST(StringRoutines, TableRows) {
  // Name and address are both compared, so a row that has moved to another index is noticed.
  struct Row {
    int32 index;
    const char *name;
    void *address;
  } rows[] = {{722, "SplitString", reinterpret_cast<void *>(&SplitString)},
              {802, "SubString", reinterpret_cast<void *>(&SubString)},
              {1453, "LStrToXStr", reinterpret_cast<void *>(&LStrToXStr)},
              {1454, "XStrToLStr", reinterpret_cast<void *>(&XStrToLStr)}};
  for (const Row &r : rows) {
    const RTRoutine *got = RTLibRoutineAt(r.index);
    ASSERT_NE(got, nullptr) << r.name;
    EXPECT_STREQ(got->name, r.name);
    EXPECT_EQ(got->address, r.address);
  }
}

}  // namespace
