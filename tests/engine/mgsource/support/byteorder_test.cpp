/*
 * Checks in-place byte reversal, typed big-endian loads and stores, four-character codes and a
 * bounds-checked reader against byte patterns written out by hand. The reversals swap
 * unconditionally, so the tests that read their results as numbers hold on a little-endian host.
 * Each test builds its own buffers. Only the null-address test looks at the failure log, where it
 * expects an exact count.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "bigendian.h"
#include "failurelog.h"
#include "mgbyteorder.h"

using kx::BigEndianReader;
using kx::LoadBE;
using kx::RaisedFailure;
using kx::StoreBE;

namespace {
using Bytes = std::array<uint8, 10>;
}

TEST(ByteOrder, ReversalsInPlaceAtAnyAlignment) {
  struct {
    const char *name;
    void (*fn)(void *);
    int width;
    std::array<uint8, 8> want;
  } cases[] = {
      {"SwapBW", SwapBW, 2, {2, 1}},
      {"RevBL", RevBL, 4, {4, 3, 2, 1}},
      {"RevBQ", RevBQ, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"SwapWL", SwapWL, 4, {3, 4, 1, 2}},
  };
  for (auto &c : cases) {
    for (int offset = 0; offset < 2; ++offset) {  // fields in files are often unaligned
      Bytes buf{};
      // The widest case at offset 1 ends at index 8, so index 9 is still a guard byte. The data
      // bytes are 1 to 8 and can't be mistaken for the 0xEE fill.
      buf.fill(0xEE);
      for (int i = 0; i < c.width; ++i) buf[offset + i] = (uint8)(i + 1);
      c.fn(buf.data() + offset);
      for (int i = 0; i < c.width; ++i) EXPECT_EQ(buf[offset + i], c.want[i]) << c.name << " byte " << i;
      // Nothing outside the field is touched.
      for (int i = 0; i < (int)buf.size(); ++i) {
        if (i < offset || i >= offset + c.width) {
          EXPECT_EQ(buf[i], 0xEE) << c.name << " byte " << i;
        }
      }
      // Twice is the identity.
      c.fn(buf.data() + offset);
      for (int i = 0; i < c.width; ++i) EXPECT_EQ(buf[offset + i], i + 1) << c.name;
    }
  }
}

TEST(ByteOrder, ReversalsConvertBigEndianFieldsToValues) {
  int16 s = 0;
  std::memcpy(&s, "\xFF\xFE", 2);
  // Memory FF FE becomes FE FF, which a little-endian host reads as 0xFFFE, or -2.
  SwapBW(&s);
  EXPECT_EQ(s, -2);
  int32 l = 0;
  std::memcpy(&l, "\x80\x00\x00\x01", 4);
  RevBL(&l);
  EXPECT_EQ(l, std::numeric_limits<int32>::min() + 1);
  double d = 0;
  std::memcpy(&d, "\x40\x09\x21\xFB\x54\x44\x2D\x18", 8);  // pi
  RevBQ(&d);
  EXPECT_EQ(d, 3.141592653589793);
}

TEST(ByteOrder, NullAddressIsAConsistencyFailure) {
  // Each call must raise one assertion and return without writing through the null pointer, which
  // gives the four counted below.
  SwapBW(nullptr);
  RevBL(nullptr);
  RevBQ(nullptr);
  SwapWL(nullptr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 4);
}

TEST(ByteOrder, LoadAndStoreWholeValues) {
  const uint8 be[] = {0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01};
  EXPECT_EQ(LoadBE<uint8>(be), 0xFF);
  EXPECT_EQ(LoadBE<int8>(be), -1);
  EXPECT_EQ(LoadBE<uint16>(be + 1), 0x1234);
  EXPECT_EQ(LoadBE<int16>(be), (int16)0xFF12);
  EXPECT_EQ(LoadBE<uint32>(be + 1), 0x12345678u);  // unaligned
  EXPECT_EQ(LoadBE<int32>(be), (int32)0xFF123456);
  EXPECT_EQ(LoadBE<uint64>(be + 1), 0x123456789ABCDEF0ull);
  EXPECT_EQ(LoadBE<int64>(be), (int64)0xFF123456789ABCDEull);

  uint8 out[10] = {};
  StoreBE<uint32>(out + 1, 0x01020304u);
  StoreBE<int16>(out + 5, -2);
  // The stores cover bytes 1 to 4 and 5 to 6. The zeros around them show that each store writes
  // exactly the width of its type.
  EXPECT_EQ(std::memcmp(out, "\x00\x01\x02\x03\x04\xFF\xFE\x00\x00\x00", 10), 0);

  // Floating point round-trips through its big-endian bytes.
  for (double v : {0.0, -0.0, 1.5, -1e300, std::numeric_limits<double>::infinity()}) {
    StoreBE(out, v);
    EXPECT_EQ(out[0] & 0x80, std::signbit(v) ? 0x80 : 0);
    double back = LoadBE<double>(out);
    // Compared as bytes because 0.0 == -0.0 would hide a lost sign.
    EXPECT_EQ(std::memcmp(&back, &v, 8), 0) << v;
  }
  StoreBE(out, 1.0f);
  EXPECT_EQ(std::memcmp(out, "\x3F\x80\x00\x00", 4), 0);

  enum class Kind : uint16 { a = 0x0102 };
  // An enum is stored in the width of its underlying type, here two bytes with 01 first.
  StoreBE(out, Kind::a);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(LoadBE<Kind>(out), Kind::a);
}

TEST(ByteOrder, FourCharacterCodesAreTheirCharactersReadBigEndian) {
  static_assert(kx::FourCC("KXIN") == 0x4B58494E, "usable in constant expressions");
  const struct {
    // Five chars leave room for the terminating NUL of a four-character literal.
    char code[5];
    int32 want;
  } cases[] = {
      {"KXIN", 0x4B58494E},
      {"STR#", 0x53545223},
      {"VI* ", 0x56492A20},
      {"????", 0x3F3F3F3F},
      {"\xFF\x80\x01z", static_cast<int32>(0xFF80017Au)},  // bytes past 0x7F are not sign-extended
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kx::FourCC(c.code), c.want) << c.code;
    // A code read from memory at run time is the same value.
    EXPECT_EQ(LoadBE<int32>(c.code), c.want) << c.code;
  }
}

TEST(ByteOrder, ReaderStopsAtTheEndAndStaysFailed) {
  const uint8 data[] = {0x00, 0x02, 'a', 'b', 0x00, 0x00, 0x01, 0x00, 0x7F};
  BigEndianReader r(data, sizeof data);
  uint16 len = 0;
  char text[2];
  uint32 word = 0;
  EXPECT_TRUE(r.Read(len));
  EXPECT_EQ(len, 2);
  EXPECT_TRUE(r.ReadBytes(text, len));
  EXPECT_EQ(std::memcmp(text, "ab", 2), 0);
  EXPECT_TRUE(r.Read(word));
  // Bytes 4 to 7 are 00 00 01 00. With the two-byte length and the two characters before them, the
  // offset comes to 8.
  EXPECT_EQ(word, 0x100u);
  EXPECT_EQ(r.Offset(), 8u);
  EXPECT_EQ(r.Remaining(), 1u);
  EXPECT_EQ(*r.Here(), 0x7F);

  uint16 past = 0xAAAA;
  EXPECT_FALSE(r.Read(past));  // one byte left, two wanted
  // A failed read leaves both its target and the offset as they were.
  EXPECT_EQ(past, 0xAAAA);
  EXPECT_FALSE(r.Ok());
  uint8 last = 0;
  EXPECT_FALSE(r.Read(last));  // sticky, although the byte is there
  EXPECT_FALSE(r.Seek(0));
  EXPECT_EQ(r.Offset(), 8u);

  BigEndianReader s(data, sizeof data);
  // Skipping to exactly the end is allowed, and the reader can still seek back from there.
  EXPECT_TRUE(s.Skip(9));
  EXPECT_TRUE(s.Seek(2));
  EXPECT_TRUE(s.Read(len));
  EXPECT_EQ(len, 0x6162);
  // The offset is 4 here. Adding the largest size_t would wrap to 3 and look valid, so the check
  // has to compare with the bytes remaining.
  EXPECT_FALSE(s.Skip(static_cast<size_t>(-1)));  // no wrap-around past the end
  EXPECT_FALSE(s.Ok());
  BigEndianReader t(data, sizeof data);
  EXPECT_FALSE(t.Seek(10));
  // A null buffer counts as size 0 whatever length is passed.
  BigEndianReader none(nullptr, 100);
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_FALSE(none.Read(last));
  BigEndianReader empty(data, 0);
  // Reading zero bytes at the end succeeds; only asking for more than remains fails.
  EXPECT_TRUE(empty.ReadBytes(text, 0));
  EXPECT_FALSE(empty.Skip(1));
}
