/*
 * Checks two byte-exact formats: the MD5 digest of a counted string held in a handle, and the
 * 16-byte flat form of an extended number. The digest tests build the input as a 4-byte count
 * followed by its characters, let LStrMD5Digest size the output handle, and free both handles
 * themselves. The number tests build values from raw bits, flatten them, compare the bytes and
 * read them back. Comparisons there go by bits, since == cannot tell the two zeros apart and fails
 * for NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "mgerrors.h"
#include "mgmd5.h"
#include "mgmemory.h"

namespace {

class MD5 : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, ahead of the first AZNewHandle.
  static void SetUpTestSuite() { InitMemoryZones(); }

  // The digest of `text` as lower-case hexadecimal.
  static std::string DigestHex(const std::string &text) {
    // Four bytes for the count plus the characters, with no terminator; the length is carried by
    // cnt alone.
    LStrHandle in = reinterpret_cast<LStrHandle>(AZNewHandle(int32(4 + text.size())));
    (**in).cnt = int32(text.size());
    if (!text.empty()) std::memcpy((**in).str, text.data(), text.size());
    // Begins with no bytes at all, so the call has to grow it to 20: a count of 4 bytes and a
    // digest of 16.
    UHandle out = AZNewHandle(0);
    EXPECT_EQ(LStrMD5Digest(in, out), mgNoErr);
    EXPECT_EQ(AZGetHandleSize(out), 20);
    // The handle is dereferenced only after the call, since resizing may move its block.
    const LStr *d = reinterpret_cast<const LStr *>(*out);
    EXPECT_EQ(d->cnt, 16);
    std::string hex;
    for (int i = 0; i < 16; ++i) {
      // Two hexadecimal digits and the terminator that snprintf writes.
      char b[3];
      std::snprintf(b, sizeof b, "%02x", d->str[i]);
      hex += b;
    }
    AZDisposeHandle(reinterpret_cast<UHandle>(in));
    AZDisposeHandle(out);
    return hex;
  }
};

TEST_F(MD5, MatchesTheReferenceSuite) {
  // MD5 appends one byte and an 8-byte length and fills up to a multiple of 64. So 55 characters
  // make exactly 55 + 9 = 64, and 56 make 65 and spill into a second block.
  const struct {
    std::string text;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // 55, 56 and 64 bytes: the padding needs one block, two blocks, and
      // a block of its own.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
  };
  for (const auto &c : cases) EXPECT_EQ(DigestHex(c.text), c.digest) << c.text.size() << " bytes";
}

TEST_F(MD5, NullInputIsEmptyAndBadArgumentsAreRefused) {
  // Three bytes are too few for the result, so the call must resize a handle that already has
  // contents.
  UHandle out = AZNewHandle(3);
  EXPECT_EQ(LStrMD5Digest(nullptr, out), mgNoErr);
  EXPECT_EQ(std::memcmp(reinterpret_cast<LStr *>(*out)->str,
                        "\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e", 16),
            0);
  EXPECT_EQ(LStrMD5Digest(nullptr, nullptr), mgArgErr);
  // The handle has room for the count only. The negative count must be refused before it is used
  // as a length.
  LStrHandle bad = reinterpret_cast<LStrHandle>(AZNewHandle(4));
  (**bad).cnt = -1;
  EXPECT_EQ(LStrMD5Digest(bad, out), mgArgErr);
  AZDisposeHandle(reinterpret_cast<UHandle>(bad));
  AZDisposeHandle(out);
}

// Input and output share one handle, so the three characters must be consumed before the block is
// resized to 20 bytes and overwritten. The bytes checked are the first and last of the digest that
// the table lists for "abc".
TEST_F(MD5, DigestOfAHandleIntoItself) {
  LStrHandle h = reinterpret_cast<LStrHandle>(AZNewHandle(7));
  (**h).cnt = 3;
  std::memcpy((**h).str, "abc", 3);
  ASSERT_EQ(LStrMD5Digest(h, reinterpret_cast<UHandle>(h)), mgNoErr);
  EXPECT_EQ((**h).cnt, 16);
  EXPECT_EQ((**h).str[0], 0x90);
  EXPECT_EQ((**h).str[15], 0x72);
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
}

// Builds the x87 format in memory: eight bytes of significand, its top bit being the explicit
// integer bit, then two bytes of sign and exponent. This reaches NaN payloads and denormals that
// no literal spells. The padding is cleared first.
floatExt FromBits(uint16 signExp, uint64 significand) {
  floatExt x;
  std::memset(&x, 0, sizeof x);
  std::memcpy(&x, &significand, 8);
  std::memcpy(reinterpret_cast<uint8 *>(&x) + 8, &signExp, 2);
  return x;
}

// Only the first ten bytes belong to the value; what follows in a floatExt is padding and may
// differ.
bool SameBits(floatExt a, floatExt b) { return std::memcmp(&a, &b, 10) == 0; }

TEST(FlattenExtended, LayoutOfOneAndZero) {
  uint8 out[16];
  // The filler shows that all 16 bytes are written, including the zeros after the value.
  std::memset(out, 0xAA, sizeof out);
  const floatExt one = 1;
  FlattenExtended(&one, out);
  // 1 has the exponent field 0x3FFF, stored high byte first. Its integer bit is implied and not
  // written, so the fraction is all zero. For -1.5 the significand 0xC0... loses its top bit and
  // moves up by one, leaving 0x80.
  const uint8 wantOne[16] = {0x3F, 0xFF};
  EXPECT_EQ(std::memcmp(out, wantOne, 16), 0);
  const floatExt zero = 0;
  FlattenExtended(&zero, out);
  const uint8 zeros[16] = {};
  EXPECT_EQ(std::memcmp(out, zeros, 16), 0);
  // -1.5: the fraction's first bit follows the exponent, as in binary128.
  const floatExt m = -1.5L;
  FlattenExtended(&m, out);
  const uint8 wantM[16] = {0xBF, 0xFF, 0x80};
  EXPECT_EQ(std::memcmp(out, wantM, 16), 0);
}

// Every class of value, of either sign, comes back with the same bits.
TEST(FlattenExtended, RoundTripsEveryClassExactly) {
  using L = std::numeric_limits<floatExt>;
  const floatExt values[] = {
      1, 3.14159265358979323846264338327950288L, 1e-4000L, 1e4000L, 0.1L,
      L::infinity(),
      L::max(),                                 // largest normal
      L::min(),                                 // smallest normal
      FromBits(0x7FFF, 0xFFFFFFFFFFFFFFFFull),  // the engine's NaN
      FromBits(0x7FFF, 0xC000000000000000ull),  // the unit's default NaN
      FromBits(0x7FFF, 0xA000000000000001ull),  // a signalling NaN with a payload
      FromBits(0x0000, 0x0000000000000001ull),  // smallest denormal
      FromBits(0x0000, 0x7FFFFFFFFFFFFFFFull),  // largest denormal
      FromBits(0x0000, 0x0000000012345678ull),
      0.0L,
  };
  for (const floatExt magnitude : values) {
    for (const bool negative : {false, true}) {
      floatExt v = magnitude;
      // Byte 9 holds the sign and the upper exponent bits. Flipping the bit in memory leaves a
      // NaN's payload untouched.
      if (negative) reinterpret_cast<uint8 *>(&v)[9] ^= 0x80;  // the sign bit alone
      uint8 flat[16];
      FlattenExtended(&v, flat);
      floatExt back;
      UnflattenExtended(flat, &back);
      uint8 bits[10];
      std::memcpy(bits, &v, 10);
      EXPECT_TRUE(SameBits(back, v)) << (negative ? "-" : "+") << std::hex << std::uppercase
                                     << int(bits[9] & 0x7F) << int(bits[8]) << " "
                                     << static_cast<double>(magnitude);
    }
  }
}

TEST(FlattenExtended, ZerosAndDenormalsOfEitherSignAreWrittenUnshifted) {
  const floatExt d = FromBits(0x8000, 0x0123456789ABCDEFull);  // a negative denormal
  uint8 flat[16];
  FlattenExtended(&d, flat);
  // With an exponent field of 0 there is no implied integer bit, so dropping and shifting would
  // lose a digit; the 64 bits go out as they are, high byte first.
  const uint8 want[16] = {0x80, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(flat, want, 16), 0);
  const floatExt negativeZero = -0.0L;
  FlattenExtended(&negativeZero, flat);
  const uint8 wantZero[16] = {0x80};
  EXPECT_EQ(std::memcmp(flat, wantZero, 16), 0);
  // The smallest normal of either sign loses its integer bit.
  const floatExt smallest = -std::numeric_limits<floatExt>::min();
  FlattenExtended(&smallest, flat);
  // Exponent field 1 is already a normal number: its significand 0x8000000000000000 is the integer
  // bit alone, and nothing of it remains in the flat form.
  const uint8 wantSmallest[16] = {0x80, 0x01};
  EXPECT_EQ(std::memcmp(flat, wantSmallest, 16), 0);
}

TEST(FlattenExtended, PositiveDenormalIsWrittenUnshiftedAndTrailingBytesAreIgnored) {
  const floatExt d = FromBits(0, 0x0123456789ABCDEFull);
  uint8 flat[16];
  FlattenExtended(&d, flat);
  const uint8 want[10] = {0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(flat, want, 10), 0);
  // The first ten bytes spell 1, and the six after them are not zero. They must not change the
  // value read.
  const uint8 withJunk[16] = {0x3F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  floatExt x;
  UnflattenExtended(withJunk, &x);
  EXPECT_EQ(x, 1);
}

TEST(FlattenExtended, NegativeZeroReadsBackAsNegativeZero) {
  const uint8 flat[16] = {0x80, 0x00};
  // Starts at 5 so that a read that stores nothing is noticed. The comparison with 0 holds for
  // either zero, which is why signbit follows.
  floatExt x = 5;
  UnflattenExtended(flat, &x);
  EXPECT_EQ(x, 0);
  EXPECT_TRUE(std::signbit(x));
}

}  // namespace
