// GPIB address strings, command strings and MakeAddress, as tables of
// texts and what they parse to. No driver is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxgpib.h"
#include "mgmemory.h"

namespace {

// Runs three address and command parsing routines over tables of inputs, comparing each output
// with the row's expected value. The environment sets up the memory zones before any test runs,
// because each row of the two string tables builds a handle through Str. Addresses pass between
// the routines as one int16, with -1 for none, so the string tables and the MakeAddress table must
// agree on the packing.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// Registered during static initialisation, since an environment has to be added before
// RUN_ALL_TESTS; gtest then owns the object and deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// A long string handle holding exactly the text's bytes (no terminator).
struct Str {
  LStrHandle h = nullptr;
  explicit Str(const std::string &s) {
    // The 4 is the int32 count ahead of the characters, so "5" gets a 5-byte handle and nothing
    // follows the last character.
    h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
    (*h)->cnt = int32(s.size());
    std::memcpy((*h)->str, s.data(), s.size());
  }
  ~Str() { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }
  // A copy would dispose of the same handle a second time.
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
};

TEST(GPIBAddressString, Table) {
  // A packed address holds the primary in the low byte and 0x60 plus the secondary in the high
  // byte: 5+3 gives 0x6305. An error doesn't always clear the rest: "1:2:3" reports 30 but keeps
  // board 1 and address 2.
  struct Case {
    const char *text;
    int32 board;
    int16 address;
    int32 error;
  } cases[] = {
      {"5", 0, 5, 0},
      {"1:5+3", 1, 0x6305, 0},
      {"2:", 2, -1, 0},
      {"32", 0, -1, 30},
      {"1:5+31", 1, -1, 30},  // a bad secondary removes the whole address
      {"31", 0, -1, 0},       // 31: no address
      {"0:", 0, -1, 0},
      {"999:30+30", 999, 0x7E1E, 0},
      {"1000:5", 0, -1, 30},
      {"5 ", 0, 5, 30},       // a blank: the primary kept, an error
      {"5x", 0, 5, 30},
      {"40x", 0, -1, 30},
      {"1:5+3+", 1, 0x6305, 30},
      {"1:5+40x", 1, -1, 30},
      {":5", 0, -1, 30},
      {"+5", 0, -1, 30},
      {"1:2:3", 1, 2, 30},
      {"a", 0, -1, 30},
      {"", 0, -1, 0},
      // Digits no longer wrap at 16 bits.
      {"65541", 0, -1, 30},
      {"65536:5", 0, -1, 30},
      {"1:65541", 1, -1, 30},
      {"1:5+65539", 1, -1, 30},
      {"000000000000000000005", 0, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Str s(c.text);
    // No row expects -7, so an output the parser fails to set shows up as a mismatch.
    int32 board = -7, error = -7;
    int16 address = -7;
    ParseAddressString(s.h, &board, &address, &error);
    EXPECT_EQ(board, c.board);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(error, c.error);
  }
  // A null handle gives the same results as the empty string.
  int32 board = -7, error = -7;
  int16 address = -7;
  ParseAddressString(nullptr, &board, &address, &error);
  EXPECT_EQ(board, 0);
  EXPECT_EQ(address, -1);
  EXPECT_EQ(error, 0);
}

TEST(GPIBMakeAddress, Table) {
  struct Case {
    // The inputs are 32 bits wide so that 65541 (65536 + 5) arrives whole and is refused. Unlike
    // the string parser, a bad secondary here keeps the primary: 5 with 40 gives address 5 and
    // error 38.
    uInt32 primary, secondary;
    int16 address;
    MgErr err;
  } cases[] = {
      {5, 31, 5, 0},       {5, 40, 5, 38},        {5, 3, 0x6305, 0}, {0, 0, 0x6000, 0},
      {30, 30, 0x7E1E, 0}, {31, 31, -1, 0},       {31, 5, -1, 38},   {40, 31, -1, 38},
      {65541, 31, -1, 38},  // no longer read as 5
      {5, 65539, 5, 38},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.primary << ", " << c.secondary);
    int16 address = -7;
    EXPECT_EQ(MakeAddress(c.primary, c.secondary, &address), c.err);
    EXPECT_EQ(address, c.address);
  }
}

TEST(GPIBCommandString, Table) {
  // Command 16 stands for a name that wasn't recognised, with error 38, or for a bad board prefix,
  // with error 39. A known command with a missing or bad argument keeps its own number beside
  // error 38.
  struct Case {
    std::string text;
    int32 board, command;
    int16 address;
    int32 value;
    std::string bytes;  // the command bytes (cmd)
    int32 error;
  } cases[] = {
      {"cac 1", 0, 0, -1, 1, "", 0},
      {"cac", 0, 0, -1, 0, "", 38},
      {"cac 2", 0, 0, -1, 0, "", 38},
      {"  sre\t0 whatever", 0, 15, -1, 0, "", 0},
      {"llo xyz", 0, 5, -1, 0, "", 0},
      {"2:loc", 2, 6, -1, 0, "", 0},
      {"2:loc   ", 2, 6, -1, 0, "", 0},
      {"loc 5+3", 0, 6, 0x6305, 0, "", 0},
      {"pct", 0, 8, -1, 0, "", 38},
      {"pct 7", 0, 8, 7, 0, "", 0},
      {"pct 31", 0, 8, -1, 0, "", 38},
      {"pct 7+31", 0, 8, -1, 0, "", 38},  // a secondary above 30
      {"pct 7+", 0, 8, 7, 0, "", 0},
      {"off", 0, 7, -1, 0, "", 0},
      {"off 9", 0, 7, 9, 0, "", 0},
      {"cmd ", 0, 1, -1, 0, "", 0},
      {"cmd ?\x3F", 0, 1, -1, 0, "??", 0},
      {"cmd", 0, 1, -1, 0, "", 38},
      {"cmdx", 0, 1, -1, 0, "", 38},
      {"rsv A", 0, 13, -1, 'A', "", 0},
      {"rsv ", 0, 13, -1, 0, "", 38},
      {"ppc A 4", 0, 9, 4, 'A', "", 0},
      {"ppc A", 0, 9, -1, 'A', "", 38},
      {"rpp", 0, 11, -1, 0, "", 0},
      {"sic", 0, 14, -1, 0, "", 0},
      {"ppu", 0, 10, -1, 0, "", 0},
      {"CAC 1", 0, 16, -1, 0, "", 38},  // case-sensitive
      {"xyz", 0, 16, -1, 0, "", 38},
      {"ca", 0, 16, -1, 0, "", 38},
      {"", 0, 16, -1, 0, "", 38},
      {"3 sic", 0, 16, -1, 0, "", 39},
      {"1000:sic", 0, 16, -1, 0, "", 39},
      {"65539:sic", 0, 16, -1, 0, "", 39},
      {"999:sic", 999, 14, -1, 0, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Str s(c.text);
    int32 board = -7, command = -7, value = -7, count = -7, error = -7;
    int16 address = -7;
    // Starts as a non-null dummy, never dereferenced, so the null check below proves that the
    // parser cleared it.
    const uInt8 *bytes = reinterpret_cast<const uInt8 *>(1);
    ParseMiscString(s.h, &board, &command, &address, &value, &bytes, &count, &error);
    EXPECT_EQ(board, c.board);
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(count, int32(c.bytes.size()));
    // "cmd " succeeds with no bytes, so its pointer must still be non-null and sit at the end of
    // the string, while "cmd" alone fails and must give null.
    if (c.command == 1 && c.error == 0) {
      ASSERT_NE(bytes, nullptr);
      // The bytes lie inside the string, up to its end.
      EXPECT_EQ(bytes + count, (*s.h)->str + (*s.h)->cnt);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), size_t(count)), c.bytes);
    } else {
      EXPECT_EQ(bytes, nullptr);
    }
  }
}

}  // namespace
