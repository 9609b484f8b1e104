/*
 * Checks the conversion of numbers between the engine's numeric types and between numbers and
 * text. A Val carries a type code and the raw bytes of a value, so one table can mix integer,
 * floating and complex rows. Most tests walk such a table, call one function per row and compare
 * the bytes or the floating parts; filler bytes past the destination reveal a write beyond its
 * size. Functions ending in Engine take the decimal separator as an argument, while NumToText,
 * TextToNum and ScanNum use the shared one that the last test changes and then puts back.
 * Consistency failures are counted by kx::CountRaised, and the tests expect that count to start at
 * zero each time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "extmath.h"
#include "failurelog.h"
#include "mgmath.h"
#include "mgnumbers.h"

using kx::RaisedFailure;

namespace {

// A value of any numeric type, as the bytes the engine stores.
struct Val {
  NumType type;
  uint8 bytes[24];  // room for a canary after the largest type
};

template <typename T>
Val Make(NumType type, T v) {
  // The braces zero the whole buffer before sizeof(T) bytes are copied in. T must have the size
  // that `type` stands for, as nothing here checks it.
  Val r{type, {}};
  std::memcpy(r.bytes, &v, sizeof v);
  return r;
}
Val I8(int8 v) { return Make(kNumI8, v); }
Val I16(int16 v) { return Make(kNumI16, v); }
Val I32(int32 v) { return Make(kNumI32, v); }
Val I64(int64 v) { return Make(kNumI64, v); }
Val U8(uint8 v) { return Make(kNumU8, v); }
Val U16(uint16 v) { return Make(kNumU16, v); }
Val U32(uint32 v) { return Make(kNumU32, v); }
Val U64(uint64 v) { return Make(kNumU64, v); }
Val F32(float32 v) { return Make(kNumF32, v); }
Val F64(float64 v) { return Make(kNumF64, v); }
Val Ext(floatExt v) {
  Val r{kNumExt, {}};
  // The engine stores an extended number in 10 bytes; sizeof(floatExt) is larger because of
  // padding, so Make cannot be used.
  std::memcpy(r.bytes, &v, 10);
  return r;
}
Val CF32(float32 re, float32 im) {
  Val r{kNumCF32, {}};
  std::memcpy(r.bytes, &re, 4);
  std::memcpy(r.bytes + 4, &im, 4);
  return r;
}
Val CF64(float64 re, float64 im) {
  Val r{kNumCF64, {}};
  std::memcpy(r.bytes, &re, 8);
  std::memcpy(r.bytes + 8, &im, 8);
  return r;
}
Val CExt(floatExt re, floatExt im) {
  Val r{kNumCExt, {}};
  std::memcpy(r.bytes, &re, 10);
  // The parts are packed at offsets 0 and 10, 20 bytes in all, unlike two neighbouring floatExt
  // objects.
  std::memcpy(r.bytes + 10, &im, 10);
  return r;
}

constexpr float64 kNaN = std::numeric_limits<float64>::quiet_NaN();
constexpr float64 kInf = std::numeric_limits<float64>::infinity();

// Walks from the last byte to the first, so a little-endian value reads like a written number: the
// int32 300 gives 0000012C.
std::string Hex(const uint8 *p, int32 n) {
  std::string s;
  char b[4];
  for (int32 i = n - 1; i >= 0; --i) std::snprintf(b, sizeof b, "%02X", p[i]), s += b;
  return s;
}

// Reads a component of a floating value for NaN-aware comparison.
floatExt Component(const Val &v, int part) {
  // Bytes per part: a complex type is split in two, so the 16 bytes of kNumCF64 give 8 and the 20
  // of kNumCExt give 10, while a real type keeps its full size. `part` must be 0 for a real type.
  const int32 half = NumSize(v.type) / (NumClass(v.type) == kNumClassComplex ? 2 : 1);
  const uint8 *p = v.bytes + part * half;
  switch (half) {
    case 4: { float32 f; std::memcpy(&f, p, 4); return f; }
    case 8: { float64 f; std::memcpy(&f, p, 8); return f; }
    // Ten bytes are copied, so the object is zeroed first to leave no undefined padding.
    default: { floatExt f = 0; std::memcpy(&f, p, 10); return f; }
  }
}

const uint8 *U(const char *s) { return reinterpret_cast<const uint8 *>(s); }
int32 Len(const char *s) { return static_cast<int32>(std::strlen(s)); }

TEST(NumTypes, SizesAndClassesLookAtTheLowFourBits) {
  // Indexed by type code: 1 to 4 are signed integers, 5 to 8 unsigned, 9 to 11 real and 12 to 14
  // complex. Codes 0 and 15 are no numbers and have size 0 and class 64.
  const int32 sizes[16] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 10, 8, 16, 20, 0};
  const int32 classes[16] = {64, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 64};
  for (int32 t = 0; t < 16; ++t) {
    EXPECT_EQ(NumSize(t), sizes[t]) << t;
    EXPECT_EQ(NumClass(t), classes[t]) << t;
  }
  // Enumerations 0x15..0x17 and unit codes 0x19..0x1E inherit their base.
  EXPECT_EQ(NumSize(0x15), 1);
  EXPECT_EQ(NumClass(0x17), kNumClassUnsigned);
  EXPECT_EQ(NumSize(0x1B), 10);
  EXPECT_EQ(NumClass(0x1D), kNumClassComplex);
}

TEST(NumTypes, ClassifyAndConstants) {
  // The position in this array is the expected class: 0 finite, 1 negative infinity, 2 positive
  // infinity, 3 NaN.
  const float64 d[] = {1.5, -kInf, kInf, kNaN};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ClassifyFloatNumber(&d[i], kNumF64), i);
    const float32 f = static_cast<float32>(d[i]);
    EXPECT_EQ(ClassifyFloatNumber(&f, kNumF32), i);
    const Val e = Ext(d[i]);
    EXPECT_EQ(ClassifyFloatNumber(e.bytes, kNumExt), i);
  }
  const Val c = CF64(kNaN, 0);
  EXPECT_EQ(ClassifyFloatNumber(c.bytes, kNumCF64), 0);  // not a type it classifies

  uint8 out[10];
  ASSERT_EQ(GetConstant(out, 0, kNumF64), 0);
  // A NaN never equals itself, so the constant is checked by its bits. In a float64 all bits are
  // set; in extended the sign bit stays clear.
  EXPECT_EQ(Hex(out, 8), "FFFFFFFFFFFFFFFF");
  ASSERT_EQ(GetConstant(out, 0, kNumExt), 0);
  EXPECT_EQ(Hex(out, 10), "7FFFFFFFFFFFFFFFFFFF");
  // Constants 1 to 5 in order: the two infinities, pi, pi/2 and 2 pi. The float64 forms below must
  // be these values rounded once.
  const floatExt want[] = {INFINITY, -INFINITY, 3.14159265358979323846264338327950288L,
                           1.57079632679489661923132169163975144L,
                           6.28318530717958647692528676655900577L};
  for (int i = 1; i <= 5; ++i) {
    floatExt x = 0;
    ASSERT_EQ(GetConstant(&x, i, kNumExt), 0);
    EXPECT_EQ(x, want[i - 1]) << i;
    float64 y = 0;
    ASSERT_EQ(GetConstant(&y, i, kNumF64), 0);
    EXPECT_EQ(y, static_cast<float64>(want[i - 1])) << i;
  }
  // An unknown constant and an unsupported type both return 1 and must leave the output as it was.
  float64 untouched = 7;
  EXPECT_EQ(GetConstant(&untouched, 6, kNumF64), 1);
  EXPECT_EQ(GetConstant(&untouched, 3, kNumF32), 1);
  EXPECT_EQ(untouched, 7);
}

// The type inside `to` is the destination of the conversion, and its bytes are the expected
// result.
struct ConvertCase {
  Val from;
  Val to;  // expected value in the destination type
};

TEST(ConvertNum, EveryTypeToEveryOther) {
  // Some rows traced: 300 is 0x12C, and its low byte 0x2C is 44. -1.5 rounds to -2 as int32 and is
  // then clamped to 0 for uint16. 1e10 first saturates at 2147483647 and then at 65535. 2^64 does
  // not fit a uint64 and gives 0x8000000000000000, the value the x87 store uses for an invalid
  // integer. -(2^53 + 1) lies midway between two float64 values and goes to the even one, -2^53.
  const ConvertCase cases[] = {
      // Integer to integer wraps.
      {I32(300), I8(44)},
      {I8(-1), U16(0xFFFF)},
      {I16(-2), U64(0xFFFFFFFFFFFFFFFEull)},
      {U32(0xFFFFFFFFu), I64(0xFFFFFFFFll)},
      {I64(0x123456789ll), I32(0x23456789)},
      {U64(0x8000000000000001ull), U8(1)},
      {U8(200), I8(-56)},
      // Floating to integer rounds to nearest, ties to even, and saturates.
      {F64(2.5), I32(2)},
      {F64(3.5), I32(4)},
      {F64(-2.5), I16(-2)},
      {F64(1000), I8(127)},
      {F64(-1000), I8(-128)},
      {F64(kNaN), I16(-32768)},
      {F64(kNaN), I32(-2147483647 - 1)},
      {F64(1e12), I32(2147483647)},
      {F64(-1), U32(0)},
      {F64(5e9), U32(4294967295u)},
      {F64(kNaN), U32(0)},
      // uint8 and uint16 go through int32, then clamp.
      {F64(300.7), U8(255)},
      {F64(-1.5), U16(0)},
      {F64(kNaN), U8(0)},
      {F64(1e10), U16(65535)},
      {F32(65535.4f), U16(65535)},
      // The 64-bit integer store.
      {F64(1e19), I64(static_cast<int64>(0x8000000000000000ull))},
      {F64(kNaN), I64(static_cast<int64>(0x8000000000000000ull))},
      {F64(1e19), U64(10000000000000000000ull)},
      {F64(-1), U64(0xFFFFFFFFFFFFFFFFull)},
      {F64(18446744073709551616.0), U64(0x8000000000000000ull)},
      {Ext(-9223372036854775808.0L), I64(static_cast<int64>(0x8000000000000000ull))},
      {Ext(1234567890123456789.4L), I64(1234567890123456789ll)},
      // Integer to floating is exact in extended, rounded to nearest below.
      {U64(0xFFFFFFFFFFFFFFFFull), Ext(18446744073709551615.0L)},
      {I64(-9007199254740993ll), F64(-9007199254740992.0)},
      {I8(-7), F32(-7.0f)},
      {U32(4294967295u), F64(4294967295.0)},
      // Between floating types; infinities keep their sign.
      {F64(1e39), F32(std::numeric_limits<float32>::infinity())},
      {F64(-kInf), Ext(-INFINITY)},
      {F64(0.1), F32(0.1f)},
      {Ext(1.0L / 3), F64(1.0 / 3)},
      // Real to complex adds a zero imaginary part; complex to real keeps the
      // real part.
      {F64(1.25), CF32(1.25f, 0)},
      {I8(-3), CExt(-3, 0)},
      {CF64(2.5, -7), F64(2.5)},
      {CF64(2.5, -7), I32(2)},
      {CF32(-1, 3), U8(0)},
      {CExt(1.0L / 3, -0.5L), CF64(1.0 / 3, -0.5)},
      {CF64(kNaN, 1e300), CF32(std::numeric_limits<float32>::quiet_NaN(),
                                std::numeric_limits<float32>::infinity())},
      // Each type once more on the side it is rarest on.
      {U16(65535), I16(-1)},
      {U16(40000), CF64(40000, 0)},
      {F32(-3.5f), I64(-4)},
      {Ext(70000.5L), U16(65535)},
      {CF32(0.5f, -0.25f), CExt(0.5L, -0.25L)},
      {CExt(-0.5L, 9), I8(0)},
      {U8(255), Ext(255)},
      {I16(-300), U64(0xFFFFFFFFFFFFFED4ull)},
  };
  for (const auto &c : cases) {
    Val out{c.to.type, {}};
    // The filler proves two things: the result was really written, and the byte just after it was
    // not. The largest type takes 20 of the 24 bytes.
    std::memset(out.bytes, 0xA5, sizeof out.bytes);
    ConvertNum(c.from.type, c.from.bytes, c.to.type, out.bytes);
    const int32 n = NumSize(c.to.type);
    const std::string where = "from type " + std::to_string(c.from.type) + " " +
                              Hex(c.from.bytes, NumSize(c.from.type)) + " to type " +
                              std::to_string(c.to.type);
    // Floating results are compared part by part as values, because a NaN may carry other bits
    // than the expected one. Integers must match bit for bit.
    if (NumClass(c.to.type) >= kNumClassFloat) {
      const int parts = NumClass(c.to.type) == kNumClassComplex ? 2 : 1;
      for (int part = 0; part < parts; ++part) {
        const floatExt want = Component(c.to, part), got = Component(out, part);
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(got)) << where;
        else
          EXPECT_EQ(got, want) << where << " part " << part;
      }
    } else {
      EXPECT_EQ(Hex(out.bytes, n), Hex(c.to.bytes, n)) << where;
    }
    // Nothing beyond the destination's size is written.
    EXPECT_EQ(out.bytes[n], 0xA5) << where;
  }
  // No row may trip a consistency check. The counts expected in this file add up within a test and
  // begin again at zero in the next.
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

TEST(ConvertNum, TypeCodeAbove15IsAConsistencyFailure) {
  int32 in = 5, out = 0;
  // NumSize and NumClass accept 0x19 by looking at its low four bits, but ConvertNum does not. A
  // bad source type and a bad destination type each raise one failure, and the output stays 0.
  ConvertNum(0x19, &in, kNumI32, &out);
  ConvertNum(kNumI32, &in, 16, &out);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
  EXPECT_EQ(out, 0);
}

TEST(ConvertNum, NumToLongReadsIntegersDirectly) {
  // The low 32 bits of 0x1FFFFFFFE are 0xFFFFFFFE. They are taken as they are, not saturated, so
  // the signed reader gives -2.
  const Val big = I64(0x1FFFFFFFEll);
  EXPECT_EQ(NumToLong(kNumI64, big.bytes), -2);
  EXPECT_EQ(NumToULong(kNumU64, big.bytes), 0xFFFFFFFEu);
  const Val u8 = U8(250);
  EXPECT_EQ(NumToLong(kNumU8, u8.bytes), 250);
  // Floating input is rounded, unlike the cut made for integers: -3.6 becomes -4 as int32.
  const Val neg = F64(-3.6);
  EXPECT_EQ(NumToLong(kNumF64, neg.bytes), -4);
  EXPECT_EQ(NumToULong(kNumF64, neg.bytes), 0u);  // saturated as uint32
  const Val huge = F64(1e10);
  EXPECT_EQ(NumToULong(kNumF64, huge.bytes), 4294967295u);
  // A null value pointer reads as 0.
  EXPECT_EQ(NumToLong(kNumF64, nullptr), 0);
}

TEST(IntegerTexts, BuiltInTheirFixedBuffers) {
  struct {
    int32 (*fn)(uInt32, CStr);
    uInt32 value;
    const char *text;
    // The size each function may fill, terminator included: 9 for eight hexadecimal digits, 33 for
    // 32 binary ones. The first byte after it must keep its filler.
    int32 bufferSize;
  } cases[] = {
      {NumToUDecStr, 4294967295u, "4294967295", 13},
      {NumToUDecStr, 0, "0", 13},
      {NumToHexStr, 0xFFFFFFFFu, "FFFFFFFF", 9},
      {NumToHexStr, 0xAB, "AB", 9},
      {NumToOctStr, 0xFFFFFFFFu, "37777777777", 13},
      {NumToOctStr, 8, "10", 13},
      {NumToBinStr, 0xFFFFFFFFu, "11111111111111111111111111111111", 33},
      {NumToBinStr, 5, "101", 33},
  };
  for (const auto &c : cases) {
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    const std::string want = c.text;
    EXPECT_EQ(c.fn(c.value, buf), static_cast<int32>(want.size()));
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(buf[c.bufferSize], '#') << want;  // stays inside its buffer
  }
  // The buffer of this function is 13 bytes, and the canary sits right behind it. The lowest int32
  // is the hard value, as its magnitude does not fit a positive int32.
  char buf[14];
  buf[13] = '#';
  EXPECT_EQ(NumToDecStr(-2147483647 - 1, buf), 11);
  EXPECT_STREQ(buf, "-2147483648");
  EXPECT_EQ(buf[13], '#');
  EXPECT_EQ(NumToDecStr(-7, buf), 2);
  EXPECT_STREQ(buf, "-7");
}

TEST(IntegerTexts, SixtyFourBitFormsUseAllTheBits) {
  // The table keeps pointers into these strings, so they must live as long as it does.
  const std::string ones(64, '1'), top = "1" + std::string(63, '0');
  struct {
    int32 (*fn)(uint64, CStr);
    uint64 value;
    const char *text;
    // One more than the longest text: 20 decimal digits, 16 hexadecimal, 22 octal and 64 binary.
    // The first octal digit can only be 0 or 1, because 64 bits are 21 groups of three and one bit
    // over.
    int32 bufferSize;
  } cases[] = {
      {NumToUDecStr64, 0xFFFFFFFFFFFFFFFFull, "18446744073709551615", 21},
      {NumToUDecStr64, 0x100000000ull, "4294967296", 21},
      {NumToUDecStr64, 0, "0", 21},
      {NumToHexStr64, 0xFFFFFFFFFFFFFFFFull, "FFFFFFFFFFFFFFFF", 17},
      {NumToHexStr64, 0x1000000FFull, "1000000FF", 17},
      {NumToOctStr64, 0xFFFFFFFFFFFFFFFFull, "1777777777777777777777", 23},
      {NumToBinStr64, 0xFFFFFFFFFFFFFFFFull, ones.c_str(), 65},
      {NumToBinStr64, 0x8000000000000000ull, top.c_str(), 65},
  };
  for (const auto &c : cases) {
    char buf[72];
    std::memset(buf, '#', sizeof buf);
    const std::string want = c.text;
    EXPECT_EQ(c.fn(c.value, buf), static_cast<int32>(want.size()));
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(buf[c.bufferSize], '#') << want;  // stays inside its buffer
  }
  const struct {
    int64 value;
    const char *text;
  } signedCases[] = {
      {std::numeric_limits<int64>::min(), "-9223372036854775808"},
      {std::numeric_limits<int64>::max(), "9223372036854775807"},
      {-4294967296ll, "-4294967296"},
      {-1, "-1"},
      {0, "0"},
  };
  for (const auto &c : signedCases) {
    char buf[24];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(NumToDecStr64(c.value, buf), Len(c.text));
    EXPECT_STREQ(buf, c.text);
    // The longest signed text has 20 characters, a sign and 19 digits, so with its terminator it
    // ends at index 20.
    EXPECT_EQ(buf[21], '#');
  }
}

struct TextCase {
  Val value;
  // As the table shows, 64 to 68 select signed decimal, unsigned decimal, hexadecimal, octal and
  // binary; zero and below give fixed notation with that many decimals; small positive codes give
  // that many significant digits with an exponent; 100 and up give engineering notation with code
  // - 100 decimals. For complex values, codes around -100 mean polar form: -102 is two fixed
  // decimals and -98 is two digits with an exponent.
  int32 code;
  const char *text;
  int32 size = 256;
  uint8 sep = '.';
};

std::string Render(const Val &v, int32 code, int32 size = 256, uint8 sep = '.') {
  // Eight bytes more than the engine is told about, so that a write at index `size` lands in owned
  // memory and shows up as a lost filler.
  std::string buf(static_cast<size_t>(size) + 8, '#');
  const int32 n = NumToTextEngine(v.bytes, v.type, code, buf.data(), size, sep);
  EXPECT_EQ(buf[static_cast<size_t>(size)], '#') << "wrote past the buffer";
  // The return value is the length without the terminator.
  EXPECT_EQ(n, static_cast<int32>(std::strlen(buf.c_str())));
  // Returned through c_str so that the string ends at the terminator and the leftover filler is
  // dropped.
  return buf.c_str();
}

TEST(NumToText, Table) {
  // Some rows traced: 300.7 in hexadecimal is first rounded to 301, which is 12D. -9.99 with two
  // digits rounds up to -10, so the carry moves into the exponent and gives -1.0E+1. 99.97 in
  // engineering form becomes 100.0E+0, because the exponent stays a multiple of three. With a
  // buffer of 26, the 123.5 row is held to 26 - 8 = 18 digits. "1E+0 +2E+0" has 10 characters,
  // which with the terminator fills all 11 bytes and leaves no space for the suffix.
  const TextCase cases[] = {
      // Integer codes.
      {I8(-1), 66, "FF"},
      {I8(-1), 64, "-1"},
      {U32(4294967295u), 64, "4294967295"},
      {I32(-1), 65, "4294967295"},
      {I16(-1), 67, "177777"},
      {U8(5), 68, "101"},
      {I64(0x1000000FFll), 66, "1000000FF"},  // all 64 bits
      {F64(300.7), 66, "12D"},
      {F64(kNaN), 64, "-2147483648"},
      {CF64(-2.5, 9), 64, "-2"},
      // Fixed notation.
      {F64(0.005), -2, "0.01"},  // the float64 lies just above the tie
      {F64(2.5), 0, "2"},
      {F64(3.5), 0, "4"},
      {F64(0.5), 0, "0"},
      {F64(0.6), 0, "1"},
      {F64(123.456), -2, "123.46"},
      {F64(-0.25), -3, "-0.250"},
      {F64(0.0004), -2, "0.00"},
      {F64(0), -3, "0.000"},
      {F64(-0.0), 0, "0"},
      {F64(1e20), 0, "100000000000000000000"},
      {F64(1.0 / 3), -20, "0.33333333333333331500"},  // 18 digits, then zeros
      {F64(3.14159), -2, "3,14", 256, ','},
      // Exponent notation.
      {F64(1234.5), 7, "1.234500E+3"},
      {F64(1234.5), 1, "1E+3"},
      {F64(5e-7), 1, "5E-7"},
      {F64(-9.99), 2, "-1.0E+1"},
      {F64(0), 3, "0.00E+0"},
      {F64(1.0 / 3), 20, "3.3333333333333331000E-1"},  // 17 digits, then zeros
      {F64(1e300), -3, "1.000E+300"},  // the fixed text would not fit
      {F64(1e308), -1, "1.0E+308", 1024},
      {F64(123.5), -20, "1.23500000000000000E+2", 26},  // at most size - 8 digits
      {Ext(1e4000L), 5, "1.0000E+4000"},
      // Engineering notation.
      {F64(12345.678), 103, "12.346E+3"},
      {F64(1234.5), 103, "1.234E+3"},  // the tie rounds to even
      {F64(0.00012345), 102, "123.45E-6"},
      {F64(-12345), 100, "-12E+3"},
      {F64(1e6), 100, "1E+6"},
      {F64(99.97), 101, "100.0E+0"},
      {F64(9.96), 101, "10.0E+0"},
      {F64(0), 102, "0.00E+0"},
      // Special values.
      {F64(kNaN), 0, "NaN"},
      {F64(kNaN), 5, "NaN"},
      {F64(kNaN), 103, "NaN"},
      {F64(-kInf), -2, "-Inf"},
      {F64(kInf), 4, "Inf"},
      {F32(-std::numeric_limits<float32>::infinity()), 102, "-Inf"},
      // Complex values.
      {CF64(1.5, 2.5), -1, "1.5 +2.5 i"},
      {CF64(1.5, -2.5), -1, "1.5 -2.5 i"},
      {CF64(1, kNaN), 0, "1 +NaN i"},
      {CF64(1, -0.0), 0, "1 +0 i"},
      {CF32(2, 0), -100, "2 arg 0"},
      {CF64(0, 2), -101, "2.0 arg 1.6"},
      {CF64(-1, 0), -102, "1.00 arg 3.14"},
      {CF64(-1, 0), -98, "1.0E+0 arg 3.1E+0"},
      {CF64(1.5, 2.5), 201, "1.5 +2.5 i"},  // time codes fall back to fixed
      {CF64(1.5, 2.5), 513, "1.5 +2.5 i"},
      {CF64(1234.5, 0.5), 101, "1.2E+3 +500.0E-3 i"},
      {CF64(1, 2), 1, "1E+0 +2E+0", 11},  // no room for " i"
      {CF64(1e20, 1), 0, "1E+20 +1 i", 20},  // the real part gets half the buffer
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Render(c.value, c.code, c.size, c.sep), c.text)
        << "type " << c.value.type << " code " << c.code;
  }
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

TEST(NumToText, SixtyFourBitIntegersShowAllTheBits) {
  constexpr int64 kMin = std::numeric_limits<int64>::min(), kMax = std::numeric_limits<int64>::max();
  constexpr uint64 kUMax = std::numeric_limits<uint64>::max();
  const std::string ones(64, '1'), top = "1" + std::string(63, '0');
  // The 64-bit types are written from their own bits, so the int64 -1 is sixteen F digits and its
  // minimum in octal is 1 followed by 21 zeros. A float64 still passes through int32, which is why
  // 1e19 shows as 2147483647.
  const TextCase cases[] = {
      {I64(kMin), 64, "-9223372036854775808"},
      {I64(kMax), 64, "9223372036854775807"},
      {I64(kMin), 65, "9223372036854775808"},
      {I64(-1), 65, "18446744073709551615"},
      {I64(-1), 66, "FFFFFFFFFFFFFFFF"},
      {I64(kMin), 67, "1000000000000000000000"},
      {I64(kMin), 68, top.c_str()},
      {I64(-4294967296ll), 64, "-4294967296"},
      {U64(kUMax), 64, "18446744073709551615"},
      {U64(kUMax), 65, "18446744073709551615"},
      {U64(kUMax), 66, "FFFFFFFFFFFFFFFF"},
      {U64(kUMax), 67, "1777777777777777777777"},
      {U64(kUMax), 68, ones.c_str()},
      {U64(0x8000000000000000ull), 64, "9223372036854775808"},
      {U64(0), 68, "0"},
      // Other types keep their 32-bit texts.
      {I32(-1), 66, "FFFFFFFF"},
      {F64(1e19), 64, "2147483647"},
      {F64(1e19), 66, "7FFFFFFF"},  // int32, saturated
  };
  for (const auto &c : cases)
    EXPECT_EQ(Render(c.value, c.code, c.size, c.sep), c.text) << "type " << c.value.type << " code " << c.code;
  // Sixty-four binary digits fit a buffer of 65 bytes, not of 64.
  EXPECT_EQ(Render(U64(kUMax), 68, 65), ones);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
  // One byte too few: the text is cut to 63 digits plus the terminator, and a single consistency
  // failure is raised.
  EXPECT_EQ(Render(U64(kUMax), 68, 64), std::string(63, '1'));
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  char buf[4];
  EXPECT_EQ(NumToTextEngine(nullptr, kNumI64, 64, buf, sizeof buf, '.'), 1);
  EXPECT_STREQ(buf, "0");
}

// For a real value -100 is a number of decimals and is limited to 63. The same code on a complex
// value asks for polar form, as the table above shows.
TEST(NumToText, FixedCodesBelowMinus63CountAsMinus63) {
  EXPECT_EQ(Render(F64(2), -100), "2." + std::string(63, '0'));
  EXPECT_EQ(Render(F64(2), -63), "2." + std::string(63, '0'));
}

TEST(NumToText, NullValueAndBadBuffer) {
  char buf[16];
  // A null value still yields a text, and the decimals asked for are ignored: "0" for a real type
  // and "0 + 0i" for a complex one.
  EXPECT_EQ(NumToTextEngine(nullptr, kNumF64, -2, buf, sizeof buf, '.'), 1);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(NumToTextEngine(nullptr, kNumCF64, -2, buf, sizeof buf, '.'), 6);
  EXPECT_STREQ(buf, "0 + 0i");
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);

  // A text that reaches the buffer size is a consistency failure; what is
  // written stays inside the buffer.
  std::memset(buf, '#', sizeof buf);
  const Val v = I32(123456);
  // "123456" does not fit, so the first three digits and a terminator fill the four bytes, and the
  // return value is the length of the cut text.
  EXPECT_EQ(NumToTextEngine(v.bytes, kNumI32, 64, buf, 4, '.'), 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  // A buffer of size 0 has no room even for a terminator. The call returns 0 and raises the second
  // failure of this test.
  EXPECT_EQ(NumToTextEngine(v.bytes, kNumI32, 64, buf, 0, '.'), 0);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
}

// Every finite double shown with 17 significant digits reads back to the
// same bits; a zero shows unsigned, so negative zero reads back as zero.
TEST(NumToText, SeventeenDigitsRoundTripEveryDouble) {
  // The fixed values cover the edges of float64: the smallest denormal, the smallest normal and
  // its neighbour below, the largest finite value, and numbers such as 1e23 that are known to be
  // hard to round.
  std::vector<float64> values = {0.1, 1.0 / 3, 123456.789, 1e-300, 4.9406564584124654e-324,
                                 2.2250738585072014e-308, 2.2250738585072009e-308,
                                 1.7976931348623157e308, -2.5e-7, 9007199254740993.0,
                                 6.02214076e23, 0.0, 5e-324, 1e23, 8.98846567431158e307};
  // Random bit patterns: every exponent is as likely as any other.
  std::mt19937_64 rng(17);
  while (values.size() < 20000) {
    const uint64 bits = rng();
    // An exponent field of all ones is an infinity or a NaN, which has no digits to read back.
    if (((bits >> 52) & 0x7FF) == 0x7FF) continue;
    float64 d;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
  }
  // Values near the ones people type, where ties of the last digit are common.
  std::uniform_real_distribution<float64> human(-1e6, 1e6);
  for (int i = 0; i < 2000; ++i) values.push_back(human(rng));
  int32 failures = 0;
  for (float64 v : values) {
    const Val x = F64(v);
    // Code 17 asks for 17 significant digits, which is enough to tell any two float64 values
    // apart.
    const std::string text = Render(x, 17);
    float64 back = 0;
    const bool ok = TextToNumEngine(U(text.c_str()), Len(text.c_str()), kNumF64, &back, 17, 0,
                                    nullptr, '.');
    // Bits are compared rather than values, so that even a difference invisible to == counts as a
    // failure.
    if (!ok || std::memcmp(&back, &v, sizeof v) != 0) {
      // Only the first ten mismatches are printed; the total is checked after the loop.
      if (++failures <= 10) ADD_FAILURE() << text << " read back differs from " << Hex(x.bytes, 8);
    }
  }
  EXPECT_EQ(failures, 0);
  // Kept apart from the values above because its text carries no sign, so its bits could not come
  // back.
  const Val negativeZero = F64(-0.0);
  EXPECT_EQ(Render(negativeZero, 17), "0.0000000000000000E+0");
}

// Fixed texts as the digit record makes them: the value's record for the
// wanted decimals, its digits from the first one down to the last decimal.
std::string FixedFromRecord(floatExt x, int32 decimals, uint8 sep) {
  DecimalRecord rec;
  // The negative place asks for rounding at that power of ten: two decimals stop at 10^-2.
  kx::ExtendedToDecimal(x, -decimals, &rec);
  // The power of ten of the first digit. When it is negative the value shows no whole part, so a
  // single 0 is written and the first loop does not run.
  const int32 lead = rec.exponent + rec.count;
  std::string s;
  if (rec.sign & 0x80) s += '-';
  if (lead < 0) s += '0';
  // p counts powers of ten downward; subtracting the record's exponent turns it into the position
  // that DecimalDigit expects.
  for (int32 p = lead; p >= 0; --p) s += char('0' + kx::DecimalDigit(&rec, p - rec.exponent));
  if (decimals > 0) s += char(sep);
  for (int32 p = -1; p >= -decimals; --p) s += char('0' + kx::DecimalDigit(&rec, p - rec.exponent));
  return s;
}

// Short fixed texts are written without the record; they stay exactly what
// the record gives, ties and carries included, for every real type.
TEST(NumToText, ShortFixedTextsAreThoseOfTheDigitRecord) {
  // The list mixes exact ties, such as 0.125 at two decimals and 2.5 at none, with carries that
  // lengthen the number, such as 999.9996 at three decimals, and with magnitudes around 1e16.
  std::vector<floatExt> values = {0.5,    1.5,   2.5,     0.125, 0.375, 9.995,    9.9995, 99.5,      999.9996,
                                  1e16,   9e16,  8.9e16,  2,     1.999, 0.02,     0.015,  0.0149999, 123456.789,
                                  1e-5,   3e-5,  -0.125,  -2.5,  -9.5,  1.0L / 3, 2.0L / 3, 1e15 + 0.5, 4503599627370495.5};
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<float64> mantissa(1, 10);
  std::uniform_int_distribution<int32> exponent(-10, 17);
  for (int i = 0; i < 4000; ++i) {
    const float64 v = mantissa(rng) * std::pow(10.0, exponent(rng));
    values.push_back(i & 1 ? -v : v);
    // Values with few binary digits: ties at the last decimal.
    values.push_back(std::ldexp(float64(rng() % 100000), -int32(rng() % 12)));
  }
  int32 failures = 0;
  for (floatExt x : values)
    for (int32 decimals : {0, 1, 2, 3, 6, 9, 12, 20}) {
      // The same number in three precisions. float64 and float32 round it first, so the three may
      // rightly give different texts.
      const Val vals[] = {F64(float64(x)), F32(float32(x)), Ext(x)};
      for (const Val &v : vals) {
        // The expected text starts from the value actually stored, widened without loss, and not
        // from x. Otherwise 1/3 as a float32 would be compared with digits it no longer has.
        const floatExt exact = kx::LoadNumAsExtended(v.type, v.bytes).re;
        const std::string want = FixedFromRecord(exact, decimals, ',');
        char text[256];
        NumToTextEngine(v.bytes, v.type, -decimals, text, sizeof text, ',');
        // ++failures stands behind the comparison, so it counts mismatches only, and it caps the
        // printed ones at ten.
        if (want != text && ++failures <= 10)
          ADD_FAILURE() << "type " << v.type << " decimals " << decimals << ": " << text << " instead of " << want;
      }
    }
  EXPECT_EQ(failures, 0);
}

// `ok` and `want` are independent: a text with something left over reports false but still stores
// what was read, so "12x" gives false and 12.
struct ParseCase {
  const char *text;
  NumType type;
  int32 code;
  bool ok;
  Val want;
  uint8 sep = '.';
};

TEST(TextToNum, Table) {
  const float32 f32Inf = std::numeric_limits<float32>::infinity();
  // Small unsigned types clamp a negative text to 0, while uint32 keeps the bits, so -5 is
  // 0xFFFFFFFB there. "1012" in base 2 stops at the 2, giving 101 = 5 and false. FFFFFFFF into a
  // float64 is read as a signed 32-bit pattern, hence -1, whereas code 65 keeps 4294967295
  // positive. A floating text that fails gives NaN, even "1.5" when the separator is a comma. In a
  // complex text the parts fail separately: "1 2" lacks its i, so 1 is kept and the imaginary part
  // is NaN.
  const ParseCase cases[] = {
      // Integer targets.
      {" 12 ", kNumI32, 64, true, I32(12)},
      {"12x", kNumI32, 64, false, I32(12)},
      {"", kNumI32, 64, false, I32(0)},
      {"   ", kNumI16, 64, false, I16(0)},
      {"300", kNumI8, 64, true, I8(127)},
      {"-300", kNumI8, 0, true, I8(-128)},
      {"-5", kNumU8, 64, true, U8(0)},
      {"4294967295", kNumU32, 64, true, U32(4294967295u)},
      {"-5", kNumU32, 64, true, U32(0xFFFFFFFBu)},
      {"FF", kNumI8, 66, true, I8(-1)},
      {"ff", kNumU16, 66, true, U16(255)},
      {"-5", kNumI64, 64, true, I64(-5)},
      {"-5", kNumI64, 66, true, I64(-5)},
      {"777", kNumI32, 67, true, I32(511)},
      {"1012", kNumI32, 68, false, I32(5)},
      {"70000", kNumU16, 65, true, U16(65535)},
      {"2.5", kNumI32, 0, false, I32(2)},
      // Float targets with the integer codes.
      {"FFFFFFFF", kNumF64, 66, true, F64(-1)},
      {"4294967295", kNumF64, 65, true, F64(4294967295.0)},
      {"12", kNumF32, 64, true, F32(12)},
      // Floating texts.
      {"3.25", kNumF64, 0, true, F64(3.25)},
      {" -1.5e3 ", kNumF64, 2, true, F64(-1500)},
      {"1e 5", kNumF64, 0, true, F64(1e5)},
      {"- 2", kNumF64, 0, true, F64(-2)},
      {"0.1", kNumF64, 0, true, F64(0.1)},
      {".5", kNumF32, 0, true, F32(0.5f)},
      {"5.", kNumF64, 0, true, F64(5)},
      {"1,5", kNumF64, 0, true, F64(1.5), ','},
      {"1.5", kNumF64, 0, false, F64(kNaN), ','},
      {"1e400", kNumF64, 0, true, F64(kInf)},
      {"1e400", kNumF32, 0, true, F32(f32Inf)},
      {"1e-400", kNumF64, 0, true, F64(0)},
      {"-0e99999", kNumF64, 0, true, F64(-0.0)},
      {"123456789012345678901", kNumF64, 0, true, F64(123456789012345670000.0)},
      {"0.000123456789012345678", kNumExt, 0, true, Ext(0.00012345678901234567L)},
      {"inf", kNumF64, 0, true, F64(kInf)},
      {"-INF ", kNumF64, 0, true, F64(-kInf)},
      {"NaN", kNumF64, 0, true, F64(kNaN)},
      {"-nan", kNumF64, 0, false, F64(kNaN)},
      {"infinity", kNumF64, 0, false, F64(kNaN)},
      {".", kNumF64, 0, false, F64(kNaN)},
      {"1e", kNumF64, 0, false, F64(kNaN)},
      {"1 e5", kNumF64, 0, false, F64(kNaN)},
      {"1.2.3", kNumF64, 0, false, F64(kNaN)},
      {"", kNumF64, 0, false, F64(kNaN)},
      {"7.5", kNumU8, 0, false, U8(7)},
      // Complex texts.
      {"2 arg 0", kNumCF64, 0, true, CF64(2, 0)},
      {"1.5 +2.5 i", kNumCF64, 0, true, CF64(1.5, 2.5)},
      {"1.5 -2.5 i ", kNumCF64, 0, true, CF64(1.5, -2.5)},
      {"1+-2i", kNumCF32, 0, true, CF32(1, -2)},
      {"1 2i", kNumCF64, 0, true, CF64(1, 2)},
      {"3i", kNumCExt, 0, true, CExt(0, 3)},
      {"4", kNumCF64, 64, true, CF64(4, 0)},
      {"2 inf i", kNumCF64, 0, true, CF64(2, kInf)},
      {"1 AnG 2", kNumCF64, 0, false, CF64(1, kNaN)},
      {"x", kNumCF64, 0, false, CF64(kNaN, kNaN)},
      {"1 +x", kNumCF64, 0, false, CF64(1, kNaN)},
      {"1 2", kNumCF64, 0, false, CF64(1, kNaN)},
      {"2 arg", kNumCF64, 0, false, CF64(2, kNaN)},
      {"1 +2i z", kNumCF64, 0, false, CF64(1, 2)},
  };
  for (const auto &c : cases) {
    Val out{c.type, {}};
    std::memset(out.bytes, 0xA5, sizeof out.bytes);
    const bool ok = TextToNumEngine(U(c.text), Len(c.text), c.type, out.bytes, c.code, 0, nullptr,
                                    c.sep);
    const std::string where = std::string("«") + c.text + "» into type " + std::to_string(c.type);
    EXPECT_EQ(ok, c.ok) << where;
    const int32 n = NumSize(c.type);
    if (NumClass(c.type) >= kNumClassFloat) {
      const int parts = NumClass(c.type) == kNumClassComplex ? 2 : 1;
      for (int part = 0; part < parts; ++part) {
        const floatExt want = Component(c.want, part), got = Component(out, part);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << where << " part " << part;
        } else {
          EXPECT_EQ(got, want) << where << " part " << part;
          // Zeros of either sign compare equal, so this is the check that makes "-0e99999" yield
          // -0.
          EXPECT_EQ(std::signbit(got), std::signbit(want)) << where;
        }
      }
    } else {
      EXPECT_EQ(Hex(out.bytes, n), Hex(c.want.bytes, n)) << where;
    }
    EXPECT_EQ(out.bytes[n], 0xA5) << where;
  }
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

// Checks one row bit for bit. This suits integer targets; a NaN or a rounded float would need the
// comparison by parts used in the table test.
void ExpectParse(const ParseCase &c) {
  Val out{c.type, {}};
  std::memset(out.bytes, 0xA5, sizeof out.bytes);
  const bool ok = TextToNumEngine(U(c.text), Len(c.text), c.type, out.bytes, c.code, 0, nullptr,
                                  c.sep);
  const std::string where = std::string("«") + c.text + "» into type " + std::to_string(c.type) +
                            " code " + std::to_string(c.code);
  EXPECT_EQ(ok, c.ok) << where;
  const int32 n = NumSize(c.type);
  EXPECT_EQ(Hex(out.bytes, n), Hex(c.want.bytes, n)) << where;
  EXPECT_EQ(out.bytes[n], 0xA5) << where;
}

TEST(TextToNum, SixtyFourBitTargetsSaturateAtTheirOwnBounds) {
  constexpr int64 kMin = std::numeric_limits<int64>::min(), kMax = std::numeric_limits<int64>::max();
  constexpr uint64 kUMax = std::numeric_limits<uint64>::max();
  // 64 binary digits are the most that fit, and `past` has one more. Both must outlive the table,
  // which stores only pointers to them.
  const std::string ones = std::string(64, '1'), past = "1" + std::string(64, '0');
  // A sign selects the signed reading even for an unsigned target, so "+9223372036854775808" stops
  // at the int64 maximum, while the same type takes 18446744073709551615 without a sign. In the
  // bases 16, 8 and 2, too many digits give a pattern with all bits set, which is -1 in an int64.
  // After a minus sign the result is the negated int64 maximum instead.
  const ParseCase cases[] = {
      // Signed decimal.
      {"9223372036854775807", kNumI64, 64, true, I64(kMax)},
      {"9223372036854775808", kNumI64, 64, true, I64(kMax)},
      {"-9223372036854775808", kNumI64, 64, true, I64(kMin)},
      {"-9223372036854775809", kNumI64, 64, true, I64(kMin)},
      {"-99999999999999999999999", kNumI64, 0, true, I64(kMin)},
      {"-4294967296", kNumI64, 64, true, I64(-4294967296ll)},
      {"-1", kNumU64, 64, true, U64(kUMax)},
      {"+9223372036854775808", kNumU64, 64, true, U64(static_cast<uint64>(kMax))},
      // Code 64 reads an unsigned type without a sign as unsigned decimal.
      {"18446744073709551615", kNumU64, 64, true, U64(kUMax)},
      {"18446744073709551616", kNumU64, 64, true, U64(kUMax)},
      // Unsigned decimal keeps the bits in a signed target.
      {"18446744073709551615", kNumI64, 65, true, I64(-1)},
      {"18446744073709551616", kNumU64, 65, true, U64(kUMax)},
      {"9223372036854775808", kNumI64, 65, true, I64(kMin)},
      // Hexadecimal, octal and base 2 read the bit pattern.
      {"FFFFFFFFFFFFFFFF", kNumI64, 66, true, I64(-1)},
      {"10000000000000000", kNumU64, 66, true, U64(kUMax)},
      {"-10000000000000000", kNumI64, 66, true, I64(-kMax)},
      {"-8000000000000000", kNumI64, 66, true, I64(kMin)},
      {"1777777777777777777777", kNumU64, 67, true, U64(kUMax)},
      {"2000000000000000000000", kNumU64, 67, true, U64(kUMax)},
      {ones.c_str(), kNumU64, 68, true, U64(kUMax)},
      {past.c_str(), kNumI64, 68, true, I64(-1)},
      {"123456789ABCDEF0 x", kNumU64, 66, false, U64(0x123456789ABCDEF0ull)},
      // 32-bit and smaller targets keep their 32-bit rules.
      {"4294967296", kNumU32, 64, true, U32(4294967295u)},
      {"99999999999", kNumI32, 64, true, I32(2147483647)},
      {"1FFFFFFFF", kNumU32, 66, true, U32(4294967295u)},
      {"FFFF", kNumI16, 66, true, I16(-1)},
  };
  for (const auto &c : cases) ExpectParse(c);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

TEST(TextToNum, SixtyFourBitIntegersRoundTripAtEveryIntegerCode) {
  std::vector<uint64> values = {0, 1, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, 0x100000000ull,
                                0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
  std::mt19937_64 rng(64);
  // Shifting by a random count from 0 to 63 spreads the values over all bit lengths; unshifted,
  // nearly all of them would need close to 64 bits.
  for (int i = 0; i < 200; ++i) values.push_back(rng() >> (rng() % 64));
  for (const NumType type : {kNumI64, kNumU64}) {
    // Relies on the integer codes being consecutive, from signed decimal to binary.
    for (int32 code = kNumFmtDecimal; code <= kNumFmtBinary; ++code) {
      for (const uint64 bits : values) {
        // The same eight bytes serve both types; under kNumI64 the upper half of the range is
        // shown as negative.
        const Val v = Make(type, bits);
        const std::string text = Render(v, code);
        // The complement differs from `bits` in each position, so a call that stores nothing
        // cannot pass.
        uint64 back = ~bits;
        EXPECT_TRUE(TextToNumEngine(U(text.c_str()), Len(text.c_str()), type, &back, code, 0,
                                    nullptr, '.'))
            << text;
        EXPECT_EQ(back, bits) << "type " << type << " code " << code << " " << text;
      }
    }
  }
}

TEST(TextToNum, PolarTextAndFailures) {
  float64 z[2];
  // The word between magnitude and angle is accepted in capitals. The angle is -pi/2, so the
  // result is 0 - 2i, and the real part is only close to 0 because the written angle is rounded.
  ASSERT_TRUE(TextToNumEngine(U("2 ARG -1.5707963267948966"), 25, kNumCF64, z, 0, 0, nullptr, '.'));
  EXPECT_NEAR(z[0], 0, 1e-15);
  EXPECT_DOUBLE_EQ(z[1], -2);
  // A text read into type 0 is a consistency failure.
  int32 v = 0;
  // Type 0 has no size to store into, so the call returns false and raises one failure.
  EXPECT_FALSE(TextToNumEngine(U("1"), 1, kNumNone, &v, 0, 0, nullptr, '.'));
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
}

TEST(ScanNum, FindsTheEndOfTheNumber) {
  const struct {
    const char *text;
    int32 end;  // offset returned; 0 is the text's start
  } cases[] = {
      {"  -12.5e+3xyz", 10}, {"abc", 0},   {"+nan", 0},    {"nan!", 3},     {"- inf", 5},
      {"1e", 1},             {"1e+", 1},   {"1.2.3", 3},   {".", 0},        {"   ", 0},
      {"12 e5", 2},          {"1E - 7", 6}, {".5x", 2},    {"-", 0},        {"Infinity", 3},
      {"007", 3},            {"1e12345", 7},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ScanNumEngine(U(c.text), Len(c.text), '.') - U(c.text), c.end) << c.text;
  // Never past the given length.
  EXPECT_EQ(ScanNumEngine(U("12345"), 3, '.') - U("12345"), 3);
  // With a comma as separator the whole text is one number; with a point it ends before the comma.
  const uint8 *t = U("1,5");
  EXPECT_EQ(ScanNumEngine(t, 3, ',') - t, 3);
  EXPECT_EQ(ScanNumEngine(t, 3, '.') - t, 1);
  // With a length of 0 the start is returned without a character being looked at.
  EXPECT_EQ(ScanNumEngine(t, 0, '.'), t);
}

TEST(IntegerReaders, Table) {
  using Reader = int32 (*)(const uint8 **, int32, NumType);
  // The value comes back as int32 for each type, so the uint32 4294967295 reads as -1. Hexadecimal
  // digits are first taken as a pattern of the target's width and negated afterwards: FF is -1 as
  // int8, so -FF is 1, while 1FF does not fit and gives 127. The advance includes leading spaces
  // and the sign, but is 0 when no digit follows, as in "- 5".
  const struct {
    Reader fn;
    const char *text;
    NumType type;
    int32 value;
    int32 advance;
    int32 length = -1;  // -1: the whole text
  } cases[] = {
      {DecStrToNum, "300", kNumI8, 127, 3},
      {DecStrToNum, "  -42z", kNumI32, -42, 5},
      {DecStrToNum, "+7", kNumI16, 7, 2},
      {DecStrToNum, "99999999999", kNumI32, 2147483647, 11},
      {DecStrToNum, "-99999999999", kNumI32, -2147483647 - 1, 12},
      {DecStrToNum, "-2147483648", kNumI32, -2147483647 - 1, 11},
      {DecStrToNum, "-70000", kNumI16, -32768, 6},
      {DecStrToNum, "-5", kNumU16, 0, 2},
      {DecStrToNum, "70000", kNumU16, 65535, 5},
      {DecStrToNum, "-5", kNumU32, -5, 2},
      {DecStrToNum, "12345", kNumI32, 123, 3, 3},
      {DecStrToNum, "- 5", kNumI32, 0, 0},
      {DecStrToNum, "x", kNumI32, 0, 0},
      {UDecStrToNum, "-5", kNumU32, 0, 0},
      {UDecStrToNum, "200", kNumI8, 127, 3},
      {UDecStrToNum, "4294967295", kNumU32, -1, 10},
      {UDecStrToNum, "99999999999", kNumI32, -1, 11},
      {UDecStrToNum, "300", kNumU8, 255, 3},
      {HexStrToNum, "FF", kNumI8, -1, 2},
      {HexStrToNum, "1FF", kNumI8, 127, 3},
      {HexStrToNum, "-FF", kNumI8, 1, 3},
      {HexStrToNum, "12345", kNumI16, 32767, 5},
      {HexStrToNum, "8000", kNumI16, -32768, 4},
      {HexStrToNum, "1FF", kNumU8, 255, 3},
      {HexStrToNum, "ffffffff", kNumI32, -1, 8},
      {HexStrToNum, "123456789", kNumU32, -1, 9},
      {HexStrToNum, "-123456789", kNumI32, -2147483647, 10},
      {HexStrToNum, "-1", kNumI32, -1, 2},
      {HexStrToNum, "g", kNumI32, 0, 0},
      {OctStrToNum, "777", kNumI32, 511, 3},
      {OctStrToNum, "8", kNumI32, 0, 0},
      {BinStrToNum, "1012", kNumI32, 5, 3},
      {BinStrToNum, " -11", kNumI8, -3, 4},
  };
  for (const auto &c : cases) {
    const uint8 *start = U(c.text);
    // The reader moves this pointer, so the start is kept to measure the advance.
    const uint8 *cursor = start;
    const int32 length = c.length >= 0 ? c.length : Len(c.text);
    // Digits too many for the type are still consumed: 99999999999 saturates, yet the cursor moves
    // by all 11.
    EXPECT_EQ(c.fn(&cursor, length, c.type), c.value) << c.text;
    EXPECT_EQ(cursor - start, c.advance) << c.text;
  }
}

TEST(IntegerReaders, SixtyFourBitTable) {
  using Reader = int64 (*)(const uint8 **, int32, NumType);
  constexpr int64 kMin = std::numeric_limits<int64>::min(), kMax = std::numeric_limits<int64>::max();
  // The result is int64, so the uint64 maximum reads as -1. For narrower types the 32-bit answer
  // is widened by class: FFFFFFFF is -1 for int32, whereas 4294967295 stays positive for uint32.
  const struct {
    Reader fn;
    const char *text;
    NumType type;
    int64 value;
    int32 advance;
  } cases[] = {
      {DecStrToNum64, "9223372036854775807", kNumI64, kMax, 19},
      {DecStrToNum64, "9223372036854775808", kNumI64, kMax, 19},
      {DecStrToNum64, "-9223372036854775808", kNumI64, kMin, 20},
      {DecStrToNum64, " -9223372036854775809;", kNumI64, kMin, 21},
      {DecStrToNum64, "-5", kNumU64, -5, 2},
      {DecStrToNum64, "x", kNumI64, 0, 0},
      {UDecStrToNum64, "18446744073709551615", kNumU64, -1, 20},
      {UDecStrToNum64, "18446744073709551616", kNumI64, -1, 20},
      {UDecStrToNum64, "-1", kNumU64, 0, 0},
      {HexStrToNum64, "7fffffffffffffff", kNumI64, kMax, 16},
      {HexStrToNum64, "10000000000000000", kNumU64, -1, 17},
      {HexStrToNum64, "-10000000000000000", kNumI64, -kMax, 18},
      {OctStrToNum64, "1777777777777777777777", kNumU64, -1, 22},
      {OctStrToNum64, "2000000000000000000000", kNumI64, -1, 22},
      {BinStrToNum64, "-101", kNumI64, -5, 4},
      // Other types: the 32-bit reading, extended by the type's class.
      {DecStrToNum64, "99999999999", kNumI32, 2147483647, 11},
      {DecStrToNum64, "300", kNumI8, 127, 3},
      {UDecStrToNum64, "4294967295", kNumU32, 4294967295ll, 10},
      {HexStrToNum64, "FFFFFFFF", kNumI32, -1, 8},
      {HexStrToNum64, "FF", kNumU8, 255, 2},
  };
  for (const auto &c : cases) {
    const uint8 *start = U(c.text);
    const uint8 *cursor = start;
    EXPECT_EQ(c.fn(&cursor, Len(c.text), c.type), c.value) << c.text;
    EXPECT_EQ(cursor - start, c.advance) << c.text;
  }
  // The 32-bit readers keep their 32-bit answer for 64-bit types.
  const uint8 *cursor = U("99999999999");
  // Although the type is 64 bits wide, the 32-bit reader stops at the int32 maximum, since its
  // return type can hold no more.
  EXPECT_EQ(DecStrToNum(&cursor, 11, kNumI64), 2147483647);
}

TEST(FloatReaders, AdvanceAndStoreByTheConversionRules) {
  const uint8 *text = U("3.5xyz");
  const uint8 *cursor = text;
  // A starting value of 9 distinguishes a stored 0 from no store at all.
  float64 d = 9;
  // The reader stops at the x with success; unlike TextToNumEngine, it leaves the rest of the text
  // to the caller.
  EXPECT_TRUE(SciStrToNum(&cursor, 6, kNumF64, &d, '.'));
  EXPECT_EQ(d, 3.5);
  EXPECT_EQ(cursor - text, 3);
  // No number: 0 is stored and the cursor stays.
  EXPECT_FALSE(SciStrToNum(&cursor, 3, kNumF64, &d, '.'));
  // A failed read overwrites the earlier 3.5 with 0 instead of NaN.
  EXPECT_EQ(d, 0);
  EXPECT_EQ(cursor - text, 3);
  // Integers saturate.
  const uint8 *big = U(" 40000.4 ");
  cursor = big;
  int16 s = 0;
  EXPECT_TRUE(SciStrToNum(&cursor, 9, kNumI16, &s, '.'));
  EXPECT_EQ(s, 32767);
  // One leading space and the seven characters of 40000.4 are consumed; the trailing space is not.
  EXPECT_EQ(cursor - big, 8);
  // The run-time form: "." unless asked for the engine's separator.
  const uint8 *comma = U("2,75");
  cursor = comma;
  EXPECT_TRUE(RTSciStrToNum(&cursor, 4, 0, kNumF64, &d));
  // The third argument is 0, so the separator is a point and the comma ends the number after its
  // first digit.
  EXPECT_EQ(d, 2);
  EXPECT_EQ(cursor - comma, 1);
}

// Works on process-wide settings, so the steps depend on each other. Each change is followed by
// ChooseDecimalSeparator before the separator is read again.
TEST(DecimalSeparator, ChosenFromTheLocaleSetting) {
  EXPECT_EQ(GetDecimalSeparator(), '.');
  EXPECT_TRUE(GetUseLocaleDecimalPt());
  SetSystemDecimalText(",");
  ChooseDecimalSeparator();
  EXPECT_EQ(GetDecimalSeparator(), ',');
  const Val v = F64(2.5);
  char buf[16];
  // This form takes no separator argument and uses the chosen one, as do TextToNum and ScanNum
  // below. Writing "2,5" and reading it back shows that both directions agree.
  NumToText(v.bytes, kNumF64, -1, buf, sizeof buf);
  EXPECT_STREQ(buf, "2,5");
  float64 back = 0;
  EXPECT_TRUE(TextToNum(U("2,5"), 3, kNumF64, &back, 0, 0, nullptr));
  EXPECT_EQ(back, 2.5);
  EXPECT_EQ(ScanNum(U("2,5"), 3) - U("2,5"), 3);

  // The system text is still a comma here, so the point that follows comes from the flag alone.
  SetUseLocaleDecimalPt(false);
  ChooseDecimalSeparator();
  EXPECT_EQ(GetDecimalSeparator(), '.');
  // Puts the flag back to its value at the start, so that tests running later in the same process
  // find the point as separator again.
  SetUseLocaleDecimalPt(true);
  SetSystemDecimalText("");
  ChooseDecimalSeparator();
  EXPECT_EQ(GetDecimalSeparator(), '.');
}

}  // namespace
