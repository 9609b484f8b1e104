#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "extmath.h"
#include "mgmath.h"
#include "x87call.h"

namespace {

using kx::ExtComplex;

constexpr floatExt kInf = std::numeric_limits<floatExt>::infinity();
const floatExt kNaN = std::numeric_limits<floatExt>::quiet_NaN();

TEST(PowersOfTen, TableIsExactWhereExtendedCanBe) {
  InitPowersOfTen();
  const floatExt *t = kx::PowersOfTen();
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 10);  // 2^(log2 10) must land exactly on 10
  EXPECT_EQ(t[2], 100);
  EXPECT_EQ(t[5], 1e16L);
  // Beyond 10^27 squaring rounds; the error stays far below one digit in 17.
  for (int i = 6; i < kx::kPowersOfTenCount; ++i) {
    const floatExt want = std::strtold(("1e" + std::to_string(1 << (i - 1))).c_str(), nullptr);
    EXPECT_LE(std::fabs(t[i] / want - 1), 1e-17L) << i;
  }
  EXPECT_EQ(kx::TenToThe(5), 100000);
  EXPECT_EQ(kx::TenToThe(-3), 1 / 1000.0L);
  EXPECT_EQ(kx::TenToThe(9000), kInf);
}

struct StoreCase {
  NumType type;
  floatExt value;
  uint64 want;  // the stored bits, zero-extended
  int32 answer;
};

uint64 StoredBits(NumType type, const uint8 *buf) {
  uint64 v = 0;
  std::memcpy(&v, buf, static_cast<size_t>(NumSize(type)));
  return v;
}

TEST(StoreExtendedAsNum, RoundsAndSaturates) {
  const StoreCase cases[] = {
      {kNumI32, 2.5L, 2, 1},
      {kNumI32, 3.5L, 4, 1},
      {kNumI32, -2.5L, uint32(-2), 1},
      {kNumI32, 1e10L, 0x7FFFFFFF, 1},
      {kNumI32, kNaN, 0x80000000, 1},
      {kNumI8, 300.7L, 127, 1},
      {kNumI16, kNaN, 0x8000, 1},
      {kNumU32, -5, 0, 1},
      {kNumU32, 4294967295.4L, 0xFFFFFFFF, 1},
      {kNumU8, 300.7L, 255, 0},
      {kNumU8, 254.5L, 254, 1},
      {kNumU16, -1.5L, 0, 0},
      {kNumU16, kNaN, 0, 0},
      {kNumI64, 1e20L, 0x8000000000000000ull, 0},
      {kNumI64, -9223372036854775808.0L, 0x8000000000000000ull, 1},
      {kNumI64, kNaN, 0x8000000000000000ull, 0},
      {kNumU64, 15000000000000000000.0L, 15000000000000000000ull, 1},
      {kNumU64, -1, 0xFFFFFFFFFFFFFFFFull, 0},
      {kNumU64, 2e19L, 0x8000000000000000ull, 0},
  };
  for (const StoreCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " value " << static_cast<double>(c.value));
    uint8 buf[16] = {};
    EXPECT_EQ(kx::StoreExtendedAsNum(c.type, buf, {c.value, 0}), c.answer);
    EXPECT_EQ(StoredBits(c.type, buf), c.want);
    // The register entry pops the value and answers the same.
    uint8 viaEntry[16] = {};
    int32 eax = -1;
    X87Call(StoreExtendedAsNum, {c.value}, 0, &eax, c.type, int32(reinterpret_cast<intptr_t>(viaEntry)));
    EXPECT_EQ(eax, c.answer);
    EXPECT_EQ(StoredBits(c.type, viaEntry), c.want);
  }
}

TEST(StoreExtendedAsNum, FloatsAndComplexTargets) {
  float64 d = 0;
  kx::StoreExtendedAsNum(kNumF64, &d, {1.0L / 3, 0});
  EXPECT_EQ(d, 1.0 / 3);
  float32 f = 0;
  kx::StoreExtendedAsNum(kNumF32, &f, {-kInf, 0});
  EXPECT_EQ(f, -std::numeric_limits<float32>::infinity());
  // Complex extended: ten bytes per part, both popped by the entry.
  uint8 cx[20] = {};
  X87Call(StoreExtendedAsNum, {1.5L, -2.25L}, 0, nullptr, kNumCExt,
          int32(reinterpret_cast<intptr_t>(cx)));
  const ExtComplex back = kx::LoadNumAsExtended(kNumCExt, cx);
  EXPECT_EQ(back.re, 1.5L);
  EXPECT_EQ(back.im, -2.25L);
}

TEST(LoadNumAsExtended, LoadsEveryTypeExactly) {
  const uint64 u64 = 0xFFFFFFFFFFFFFFFFull;
  EXPECT_EQ(kx::LoadNumAsExtended(kNumU64, &u64).re, 18446744073709551615.0L);
  const int64 i64 = INT64_MIN + 1;
  EXPECT_EQ(kx::LoadNumAsExtended(kNumI64, &i64).re, -9223372036854775807.0L);
  const int8 i8 = -7;
  EXPECT_EQ(kx::LoadNumAsExtended(kNumI8, &i8).re, -7);
  const uint16 u16 = 65535;
  EXPECT_EQ(kx::LoadNumAsExtended(kNumU16, &u16).re, 65535);
  // Through the register entry: a complex float64 pushes two values.
  const float64 c[2] = {0.1, -4};
  const auto v = X87Call(LoadNumAsExtended, {}, 2, nullptr, kNumCF64,
                         int32(reinterpret_cast<intptr_t>(c)));
  EXPECT_EQ(v[0], floatExt(0.1));
  EXPECT_EQ(v[1], -4);
  const auto u = X87Call(LoadNumAsExtended, {}, 1, nullptr, kNumU64,
                         int32(reinterpret_cast<intptr_t>(&u64)));
  EXPECT_EQ(u[0], 18446744073709551615.0L);
}

// The digit record as its digits (most significant first), sign, exponent
// and count.
std::string Describe(const DecimalRecord &r) {
  std::string digits;
  for (int i = r.count; i >= 0; --i) digits += char('0' + ((r.digits[i / 2] >> (i % 2 * 4)) & 15));
  return (r.sign ? "-" : "") + digits + "e" + std::to_string(r.exponent) + "/" +
         std::to_string(r.count);
}

TEST(ExtendedToDecimal, DigitsExponentAndCount) {
  const struct {
    floatExt x;
    int32 count;
    const char *want;
  } cases[] = {
      {1234.5L, 7, "1234500e-3/6"},
      {1234.5L, 1, "1e3/0"},
      {-0.000123456L, 3, "-123e-6/2"},
      {9.999L, 2, "10e0/1"},       // the rounding carries into one more digit
      {0.005, -2, "1e-2/0"},       // the float64 0.005 lies above the tie
      {2.5L, 0, "2e0/0"},
      {3.5L, 0, "4e0/0"},
      {0.04L, 0, "0e0/0"},         // below the last decimal: the value rounds to 0
      {0.6L, 0, "1e0/0"},
      {1e-10L, -2, "000e-2/2"},    // far below: zero with the decimals asked for
      {123.456L, -2, "12346e-2/4"},
      {1e300L, -3, "100000000000000000e283/17"},  // at most 18 digits
      {0, 5, "00000e-4/4"},
      {0, -3, "0000e-3/3"},
      {1e15L, 17, "10000000000000000e-1/16"},
      {1e-4940L, 3, "100e-4942/2"},  // a denormal
  };
  for (const auto &c : cases) {
    DecimalRecord r;
    kx::ExtendedToDecimal(c.x, c.count, &r);
    EXPECT_EQ(Describe(r), c.want) << static_cast<double>(c.x) << " count " << c.count;
  }
  DecimalRecord r;
  kx::ExtendedToDecimal(kNaN, 5, &r);
  EXPECT_EQ(r.exponent, kDecExpNaN);
  kx::ExtendedToDecimal(-kInf, 5, &r);
  EXPECT_EQ(r.exponent, kDecExpInf);
  EXPECT_EQ(r.sign, 0x80);
  // Encodings the unit refuses as operands (an unnormal: exponent set,
  // integer bit clear; a pseudo-infinity) read as NaN at every count.
  const uint8 refused[][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F},
      {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F},
  };
  for (const auto &bytes : refused) {
    floatExt x = 0;
    std::memcpy(&x, bytes, 10);
    for (const int32 count : {17, 1, 0, -5}) {
      kx::ExtendedToDecimal(x, count, &r);
      EXPECT_EQ(r.exponent, kDecExpNaN) << count;
    }
  }
}

TEST(DecimalToExtended, ValuesAndSpecials) {
  DecimalRecord r{};
  r.digits[0] = 0x45;  // 12345
  r.digits[1] = 0x23;
  r.digits[2] = 0x01;
  r.digits[7] = 0x99;  // beyond the count: ignored
  r.count = 4;
  r.exponent = -2;
  EXPECT_EQ(kx::DecimalToExtended(&r), 123.45L);
  r.sign = 0x80;
  r.exponent = 3;
  EXPECT_EQ(kx::DecimalToExtended(&r), -12345000);
  // A tiny result that only a scaling in steps reaches, and zero with an
  // exponent whose power overflows.
  DecimalRecord one{};
  one.digits[0] = 1;
  one.exponent = -4940;
  EXPECT_TRUE(std::fabs(kx::DecimalToExtended(&one) / 1e-4940L - 1) < 1e-9L);
  DecimalRecord zero{};
  zero.exponent = 5000;
  EXPECT_EQ(kx::DecimalToExtended(&zero), 0);
  one.exponent = 6000;
  EXPECT_EQ(kx::DecimalToExtended(&one), kInf);

  DecimalRecord nan{};
  nan.exponent = kDecExpNaN;
  const floatExt n = kx::DecimalToExtended(&nan);
  const uint8 canonical[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(&n, canonical, 10), 0);
  DecimalRecord inf{};
  inf.exponent = kDecExpInf;
  inf.sign = 0x80;
  EXPECT_EQ(kx::DecimalToExtended(&inf), -kInf);
}

TEST(DecimalRecord, SeventeenDigitsRoundTripEveryDouble) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    uint64 bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (!std::isfinite(d)) continue;
    DecimalRecord r;
    kx::ExtendedToDecimal(d, 17, &r);
    EXPECT_EQ(static_cast<double>(kx::DecimalToExtended(&r)), d) << Describe(r);
  }
}

// The decade of a value is found from its binary exponent, the logarithm
// deciding only next to a power of ten. At, just below and just above every
// power of ten a double or an extended value reaches, the record's leading
// digit is never 0 (the decade is not one too high) and its value is the
// value's within two units of its last digit (not one too low).
TEST(DecimalRecord, DecadesAtEveryPowerOfTen) {
  auto check = [](floatExt x, int32 count, int n) {
    DecimalRecord r;
    kx::ExtendedToDecimal(x, count, &r);
    EXPECT_NE(kx::DecimalDigit(&r, count - 1), 0) << n;
    const floatExt unit = kx::TenToThe(r.exponent);
    EXPECT_LE(std::fabs(kx::DecimalToExtended(&r) - x), 2 * unit) << n;
  };
  for (int n = -307; n <= 308; ++n) {
    const double p = std::strtod(("1e" + std::to_string(n)).c_str(), nullptr);
    for (double d : {std::nextafter(p, 0.0), p, std::nextafter(p, HUGE_VAL)}) check(d, 17, n);
  }
  for (int n = -4900; n <= 4900; n += 7) {
    const floatExt p = kx::TenToThe(n);
    for (floatExt x : {std::nextafterl(p, 0.0L), p, std::nextafterl(p, kInf)}) check(x, 18, n);
  }
}

TEST(DecimalRecord, RegisterEntriesPopAndPush) {
  DecimalRecord r;
  int32 eax = -1;
  X87Call(ExtendedToDecimal, {-2.5L}, 0, &eax, 3,
                            int32(reinterpret_cast<intptr_t>(&r)));
  EXPECT_EQ(Describe(r), "-250e-2/2");
  const auto v = X87Call(DecimalToExtended, {}, 1, &eax, int32(reinterpret_cast<intptr_t>(&r)));
  EXPECT_EQ(eax, 1);
  EXPECT_EQ(v.at(0), -2.5L);
}

}  // namespace

namespace {

// The unit's own packed-decimal store and load, which the conversions used
// before: the integer paths that replaced them must give the same digits and
// values.
void UnitPackedStore(long double integral, uint8 *out) {
  asm("fbstp %0" : "=m"(*reinterpret_cast<uint8(*)[10]>(out)) : "t"(integral) : "st");
}
long double UnitPackedLoad(const uint8 *in) {
  long double r;
  asm("fbld %1" : "=t"(r) : "m"(*reinterpret_cast<const uint8(*)[10]>(in)));
  return r;
}

}  // namespace

TEST(DecimalRecord, DigitsAndValuesAreThoseOfThePackedInstructions) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // An integer of 1 to 18 digits: its digit record is its packed form.
    const int digits = 1 + int(rng() % 18);
    uint64 v = rng() % 1000000000000000000ull;
    for (int k = digits; k < 18; ++k) v /= 10;
    if (v == 0) v = 7;
    int used = 0;
    for (uint64 w = v; w; w /= 10) ++used;
    const long double x = static_cast<long double>(static_cast<int64>(v)) * (rng() & 1 ? -1 : 1);
    uint8 unit[10] = {};
    UnitPackedStore(x < 0 ? -x : x, unit);
    DecimalRecord out{};
    kx::ExtendedToDecimal(x, used, &out);
    ASSERT_EQ(out.count, used - 1) << v;
    ASSERT_EQ(out.exponent, 0) << v;
    EXPECT_EQ(std::memcmp(out.digits, unit, 9), 0) << v;
    // And back: the record's value is the unit's packed load of its digits.
    out.exponent = 0;
    out.sign = 0;
    const long double back = kx::DecimalToExtended(&out);
    EXPECT_EQ(back, UnitPackedLoad(unit)) << v;
    // The digits alone give the same value.
    uint8 ds[18];
    uint64 w = v;
    for (int k = used - 1; k >= 0; --k, w /= 10) ds[k] = uint8(w % 10);
    EXPECT_EQ(kx::DigitsToExtended(ds, used, 0, false), back) << v;
  }
}
