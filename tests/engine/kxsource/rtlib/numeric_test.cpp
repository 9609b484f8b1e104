// The numeric run-time routines. NaN rules, rounding and comparisons are
// checked exactly; transcendental results within a tolerance (an emulated
// x87 unit may differ in the last bits).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "databuild.h"
#include "extmath.h"
#include "kxarrays.h"
#include "kxrtarrays.h"
#include "kxrtnum.h"
#include "fpenv.h"
#include "mgmath.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "rtroutines.h"

namespace {

using LD = long double;
using CD = std::complex<double>;

// gtest runs this SetUp once, before the first test. Later tests allocate handles (DSNewHandle,
// NewStr), so the memory zones must be set up by then.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// Registration happens during static initialisation, ahead of the test run. gtest takes ownership
// of the environment and deletes it, so kEnv must not be deleted here.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

const double kInf = std::numeric_limits<double>::infinity();
const double kQNaN = std::numeric_limits<double>::quiet_NaN();
// The L suffix matters: without it the literal would be rounded to float64 first, and the X
// members would be checked against too coarse a value.
const LD kPi = 3.14159265358979323846264338327950288L;
// The extended members' transcendental results: an emulated x87 unit may
// compute the sine and cosine instructions in float64 only.
const LD kXTol = 1e-15L;

// Comparing bit patterns separates cases that == cannot: -0.0 == 0.0 is true although their bits
// differ, and a NaN never equals itself. Going through memcpy avoids breaking the aliasing rules.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A routine's address as the program holds it at run time. An alias and
// its routine share one address, but the compiler takes two declared
// functions for two and may fold the comparison of their addresses to
// "different".
template <typename F>
void *Address(F *f) {
  void *p = reinterpret_cast<void *>(f);
  // The asm holds no instruction, but "+r" tells the compiler that p may have been changed there.
  // It can then no longer work out the value beforehand, and comparisons of the result happen at
  // run time.
  asm("" : "+r"(p));
  return p;
}

// A stored extended value: 10 bytes.
struct X10 {
  // A byte array has no padding and no alignment needs, so X10[2] is exactly 20 contiguous bytes.
  // The complex X tests rely on that layout; a long double in memory takes more than ten bytes.
  uInt8 b[10];
};
// On x86 the value of a long double sits in its first ten bytes and the rest is padding, so
// copying ten bytes loses nothing.
X10 ToX(LD v) {
  X10 x;
  std::memcpy(x.b, &v, 10);
  return x;
}
LD FromX(const X10 &x) {
  LD v = 0;
  std::memcpy(&v, x.b, 10);
  return v;
}
// Joins the two top bytes in little-endian order: bit 15 is the sign, the lower 15 bits are the
// biased exponent. 1.0 gives 0x3FFF and -2.0 gives 0xC000.
uInt16 XWord(const X10 &x) { return uInt16(x.b[8] | (x.b[9] << 8)); }

// Within a relative tolerance (absolute below 1); NaN matches NaN and
// infinities match exactly.
bool Near(LD got, LD want, LD tol) {
  // NaN has to be handled first, since every ordered comparison below would be false for it.
  if (std::isnan(want)) return std::isnan(got);
  // An infinite want cannot go through the subtraction, because inf - inf is NaN. A tolerance of 0
  // asks for ==, which still takes -0 and +0 as equal.
  if (std::isinf(want) || tol == 0) return got == want;
  // For want 1024 and tol 1e-14 the allowed error is about 1e-11; for want 0.25 it stays 1e-14. A
  // NaN result with a finite want fails, as the comparison is then false.
  return std::fabs(got - want) <= tol * std::max<LD>(1, std::fabs(want));
}

// ---- Real one-input families, all three members ----

struct Real1 {
  // The name only labels failure messages. The X member takes void pointers because its operands
  // are stored ten-byte values, passed here as X10.
  const char *name;
  void (*s)(const float32 *, float32 *);
  void (*d)(const float64 *, float64 *);
  void (*x)(const void *, void *);
};
// Pastes the member letters onto the stem: FAMILY1(RTfAbs) becomes {"RTfAbs", RTfAbsS, RTfAbsD,
// RTfAbsX}, so a row cannot mix members of different families.
#define FAMILY1(stem) Real1{#stem, stem##S, stem##D, stem##X}

// The want and the input are kept in extended precision so that one row can serve all three
// members; tol 0 demands an exact result.
struct Real1Case {
  Real1 f;
  LD in, want, tol;
};

TEST(RealFunctions, EveryMemberOfEachFamily) {
  const LD t = 1e-14L;
  // The RTfRound rows pin ties to the even neighbour: 2.5 gives 2, 3.5 gives 4, 0.5 gives 0 and
  // -2.5 gives -2. An infinity and a NaN pass through unchanged in kind.
  const Real1Case rows[] = {
      {FAMILY1(RTfAbs), -2.5, 2.5, 0},
      {FAMILY1(RTfNeg), 3, -3, 0},
      {FAMILY1(RTfSqrt), 2, std::sqrt(2.0L), t},
      {FAMILY1(RTfLogn), std::exp(2.0L), 2, t},
      {FAMILY1(RTfLog10), 1000, 3, t},
      {FAMILY1(RTfLog2), 8, 3, t},
      {FAMILY1(RTfLognp1), 1e-10L, std::log1p(1e-10L), t},
      {FAMILY1(RTfExp), 1, std::exp(1.0L), t},
      {FAMILY1(RTfExp), -kInf, 0, 0},
      {FAMILY1(RTfExpm1), 1, std::exp(1.0L) - 1, t},
      {FAMILY1(RTfPow10), 2, 100, t},
      {FAMILY1(RTfPow2), 10, 1024, t},
      {FAMILY1(RTfRecip), 4, 0.25, 0},
      {FAMILY1(RTfCeil), 1.25, 2, 0},
      {FAMILY1(RTfCeil), -1.25, -1, 0},
      {FAMILY1(RTfFloor), -1.25, -2, 0},
      {FAMILY1(RTfInc), 1.5, 2.5, 0},
      {FAMILY1(RTfDec), 1.5, 0.5, 0},
      {FAMILY1(RTfSin), 1, std::sin(1.0L), t},
      {FAMILY1(RTfCos), 1, std::cos(1.0L), t},
      {FAMILY1(RTfTan), 1, std::tan(1.0L), t},
      {FAMILY1(RTfSec), 1, 1 / std::cos(1.0L), t},
      {FAMILY1(RTfCsc), 1, 1 / std::sin(1.0L), t},
      {FAMILY1(RTfCot), 1, 1 / std::tan(1.0L), t},
      {FAMILY1(RTfAsin), 0.5, kPi / 6, t},
      {FAMILY1(RTfAcos), 0.5, kPi / 3, t},
      {FAMILY1(RTfAtan), 1, kPi / 4, t},
      {FAMILY1(RTfSinh), 1, std::sinh(1.0L), t},
      {FAMILY1(RTfCosh), 1, std::cosh(1.0L), t},
      {FAMILY1(RTfTanh), 1, std::tanh(1.0L), t},
      {FAMILY1(RTfAsinh), 1, std::asinh(1.0L), t},
      {FAMILY1(RTfAsinh), -1, -std::asinh(1.0L), t},
      {FAMILY1(RTfAcosh), 2, std::acosh(2.0L), t},
      {FAMILY1(RTfAtanh), 0.5, std::atanh(0.5L), t},
      {FAMILY1(RTfSinc), kPi / 2, 2 / kPi, t},
      {FAMILY1(RTfSinc), 0, 1, 0},
      {FAMILY1(RTfSign), -7, -1, 0},
      {FAMILY1(RTfSign), 0.1, 1, 0},
      {FAMILY1(RTfRound), 2.5, 2, 0},
      {FAMILY1(RTfRound), 3.5, 4, 0},
      {FAMILY1(RTfRound), -2.5, -2, 0},
      {FAMILY1(RTfRound), 2.4999, 2, 0},
      {FAMILY1(RTfRound), 0.5, 0, 0},
      {FAMILY1(RTfRound), -3.5, -4, 0},
      {FAMILY1(RTfRound), kInf, kInf, 0},
      {FAMILY1(RTfRound), kQNaN, kQNaN, 0},
  };
  for (const Real1Case &r : rows) {
    // The input is rounded to float64 here, so for rows such as exp(2) the routine sees a slightly
    // different argument than the one behind want. The row's tolerance covers that.
    const double din = double(r.in);
    // No row expects -12345, so a routine that fails to write its output is caught.
    double dout = -12345;
    r.f.d(&din, &dout);
    EXPECT_TRUE(Near(dout, r.want, r.tol)) << r.f.name << "D(" << double(r.in) << ") = " << dout;
    const float sin = float(r.in);
    float sout = -12345;
    r.f.s(&sin, &sout);
    // S reads and writes float32: its result is the function of the float32
    // input, rounded to float32.
    const double sinD = sin;
    // The reference comes from the D member at the widened float32 input, not from want: 0.1f is
    // not 0.1, and that input error would otherwise count against the S member.
    double ref;
    r.f.d(&sinD, &ref);
    // 1e-6 is about eight float32 epsilons. Rows with tolerance 0 stay exact for S as well.
    EXPECT_TRUE(Near(sout, float(ref), r.tol ? 1e-6L : 0)) << r.f.name << "S(" << sin << ") = " << sout;
    // The X member gets the extended input unrounded, so a value like kPi / 2 keeps its full
    // mantissa.
    const X10 xin = ToX(r.in);
    X10 xout = ToX(-12345);
    r.f.x(&xin, &xout);
    EXPECT_TRUE(Near(FromX(xout), r.want, r.tol ? r.tol : 0)) << r.f.name << "X = " << double(FromX(xout));
  }
}

TEST(RealFunctions, RoundingDoesNotDependOnTheUnitsRoundingMode) {
  // The control word is shared by all later floating-point code on this thread, so it is saved
  // here and put back after the loop. The checks inside are EXPECT, which do not return early, so
  // the restore is reached.
  const uInt16 saved = kx::FPGetControl();
  // These are the four settings of the x87 rounding field, bits 10 and 11: nearest, down, up and
  // toward zero.
  for (uInt16 mode : {0x0000, 0x0400, 0x0800, 0x0C00}) {
    // Only the rounding field is replaced; the precision and exception-mask bits keep their saved
    // values.
    kx::FPSetControl(uInt16((saved & ~0x0C00) | mode));
    struct Row {
      double x, want;
    };
    // The comparison below is by bits, so -0.3 and -0.0 must both give +0, not -0. The value
    // 2.4999 catches a result that follows the round-up mode.
    for (Row r : {Row{2.5, 2}, Row{3.5, 4}, Row{-2.5, -2}, Row{2.4999, 2}, Row{-0.3, 0}, Row{-0.0, 0}, Row{7.7, 8}}) {
      double out;
      RTfRoundD(&r.x, &out);
      EXPECT_EQ(Bits(out), Bits(r.want)) << r.x << " mode " << mode;
    }
  }
  kx::FPSetControl(saved);
}

TEST(RealFunctions, NaNRulesOfTheLogarithmSignAndSinc) {
  double out;
  const double zero = 0, negZero = -0.0, nan = kQNaN, minusOne = -1;
  RTfLognD(&zero, &out);
  EXPECT_EQ(out, -kInf);
  RTfLognD(&nan, &out);
  // A NaN input is treated like zero here: the logarithm is minus infinity, not NaN.
  EXPECT_EQ(out, -kInf);
  RTfLognD(&minusOne, &out);
  // A negative argument must give the NaN with all bits set, in float64 and in float32. Log10
  // below is only required to give some NaN.
  EXPECT_EQ(Bits(out), ~uint64_t(0));
  float fout, fm1 = -1;
  RTfLognS(&fm1, &fout);
  EXPECT_EQ(Bits(fout), ~uint32_t(0));
  RTfLog10D(&zero, &out);
  EXPECT_EQ(out, -kInf);
  RTfLog10D(&minusOne, &out);
  EXPECT_TRUE(std::isnan(out));
  RTfSignD(&nan, &out);
  EXPECT_TRUE(std::isnan(out));
  RTfSignD(&negZero, &out);
  // The sign of -0 is +0; == would accept -0 too, so the bits are compared.
  EXPECT_EQ(Bits(out), 0u);
  RTfSincD(&zero, &out);
  EXPECT_EQ(out, 1);
  RTfSincD(&nan, &out);
  // As with the logarithm, a NaN takes the path of zero, and sinc(0) is 1.
  EXPECT_EQ(out, 1);
  RTfSqrtD(&minusOne, &out);
  EXPECT_TRUE(std::isnan(out));
}

TEST(RealFunctions, MantissaAndExponent) {
  struct Row {
    double x, mant, expo;
  };
  // The mantissa carries the sign and has a magnitude from 1 up to but not including 2: 12 is 1.5
  // * 2^3 and -0.375 is -1.5 * 2^-2. Zero gives 0 and 0, and infinity gives infinity for both
  // parts.
  const Row rows[] = {{12, 1.5, 3}, {-0.375, -1.5, -2}, {kInf, kInf, kInf}, {0, 0, 0}, {1, 1, 0}};
  for (const Row &r : rows) {
    double m = -9, e = -9;
    RTfGetMantExpD(&r.x, &m, &e);
    EXPECT_TRUE(Near(m, r.mant, 1e-15L)) << r.x << " " << m;
    EXPECT_TRUE(Near(e, r.expo, 0)) << r.x << " " << e;
    // The extended member splits exactly.
    const X10 x = ToX(r.x);
    X10 xm, xe;
    RTfGetMantExpX(&x, &xm, &xe);
    EXPECT_EQ(FromX(xm), LD(r.mant)) << r.x;
    EXPECT_EQ(FromX(xe), LD(r.expo)) << r.x;
  }
  // A NaN is zero for S and D: it is its own mantissa and exponent.
  double m, e;
  RTfGetMantExpD(&kQNaN, &m, &e);
  EXPECT_TRUE(std::isnan(m) && std::isnan(e));
  // Both outputs may be null; the check is that the call returns.
  RTfGetMantExpD(&kQNaN, nullptr, nullptr);
}

TEST(RealFunctions, ArgumentsBeyondTheReductionRange) {
  // fsin leaves such arguments as they are; they are reduced first.
  for (double x : {1e22, -3e19, 1e300}) {
    // fsin and its relatives reduce only arguments below 2^63 in magnitude, about 9.2e18; each of
    // these values lies beyond that.
    double s, c, t;
    RTfSinD(&x, &s);
    RTfCosD(&x, &c);
    RTfTanD(&x, &t);
    // An argument handed back unreduced would be far outside -1 to 1. The bound is all that is
    // tested, not the accuracy of the reduction.
    EXPECT_LE(std::fabs(s), 1) << x;
    EXPECT_LE(std::fabs(c), 1) << x;
    // The tangent has no bound to test, so it is only required to differ from the argument.
    EXPECT_NE(t, x);
  }
  double s;
  RTfSinD(&kInf, &s);
  EXPECT_TRUE(std::isnan(s));
}

TEST(RealFunctions, SineAndCosineOutputsAreOptional) {
  const double x = 0.5;
  double s = 0, c = 0;
  // A null pointer means that this output is not wanted; the other one must still be computed.
  RTfSinCosD(&x, &s, nullptr);
  EXPECT_TRUE(Near(s, std::sin(0.5L), 1e-15L));
  RTfSinCosD(&x, nullptr, &c);
  EXPECT_TRUE(Near(c, std::cos(0.5L), 1e-15L));
  const X10 xx = ToX(0.5);
  RTfSinCosX(&xx, nullptr, nullptr);
  X10 xs, xc;
  RTfSinCosX(&xx, &xs, &xc);
  EXPECT_TRUE(Near(FromX(xs), std::sin(0.5L), kXTol));
  EXPECT_TRUE(Near(FromX(xc), std::cos(0.5L), kXTol));
}

TEST(RealFunctions, ExtendedSignsAndRoundingThroughFloat64) {
  // Abs and Neg of X work on the sign bit alone, a NaN's too.
  X10 nan = ToX(-std::numeric_limits<LD>::quiet_NaN()), out;
  RTfAbsX(&nan, &out);
  // The exponent and the mantissa stay as they were and only bit 15 is cleared, so the NaN's
  // payload survives.
  EXPECT_EQ(XWord(out), XWord(nan) & 0x7FFF);
  EXPECT_EQ(std::memcmp(out.b, nan.b, 8), 0);
  // Input and output are the same buffer here, so the routine must work in place. The NaN began
  // with its sign set, Abs cleared it and Neg sets it again, which brings back all ten bytes.
  RTfNegX(&out, &out);
  EXPECT_EQ(std::memcmp(out.b, nan.b, 10), 0);
  // Round of X goes through float64: 2^53 + 1 is not kept.
  const X10 big = ToX(9007199254740993.0L);
  // 2^53 + 1 lies halfway between two float64 values and the tie goes to the even one, 2^53.
  RTfRoundX(&big, &out);
  EXPECT_EQ(FromX(out), 9007199254740992.0L);
}

// ---- Comparisons ----

TEST(Comparisons, X87RuleForSAndD) {
  struct Row {
    double a, b;
    // The columns follow the order of the got and want arrays below, so the #k in a failure
    // message is an index into this list.
    int eq, ne, ge, le, gt, lt;
  };
  const Row rows[] = {
      {kQNaN, 1, 1, 0, 0, 1, 0, 1}, {kQNaN, kQNaN, 1, 0, 0, 1, 0, 1}, {1, kQNaN, 1, 0, 0, 1, 0, 1},
      {1, 2, 0, 1, 0, 1, 0, 1},     {2, 1, 0, 1, 1, 0, 1, 0},         {1, 1, 1, 0, 1, 1, 0, 0},
      {0, -0.0, 1, 0, 1, 1, 0, 0},
  };
  for (const Row &r : rows) {
    // An x87 comparison with a NaN sets the flags for "equal" and "below" together. That is why
    // EQ, LE and LT are true for a NaN on either side, while NE, GE and GT are false, unlike the
    // C++ operators.
    const int got[6] = {RTfEQD(&r.a, &r.b), RTfNED(&r.a, &r.b), RTfGED(&r.a, &r.b),
                        RTfLED(&r.a, &r.b), RTfGTD(&r.a, &r.b), RTfLTD(&r.a, &r.b)};
    const int want[6] = {r.eq, r.ne, r.ge, r.le, r.gt, r.lt};
    // The row values convert to float32 without loss, so the S members must give the same answers
    // as the D members.
    const float fa = float(r.a), fb = float(r.b);
    const int gotS[6] = {RTfEQS(&fa, &fb), RTfNES(&fa, &fb), RTfGES(&fa, &fb),
                         RTfLES(&fa, &fb), RTfGTS(&fa, &fb), RTfLTS(&fa, &fb)};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(got[k], want[k]) << r.a << " " << r.b << " #" << k;
      EXPECT_EQ(gotS[k], want[k]) << r.a << " " << r.b << " #" << k;
    }
    // The ordered X comparisons follow the same rule.
    const X10 xa = ToX(r.a), xb = ToX(r.b);
    EXPECT_EQ(RTfGEX(&xa, &xb), r.ge);
    EXPECT_EQ(RTfLEX(&xa, &xb), r.le);
    EXPECT_EQ(RTfGTX(&xa, &xb), r.gt);
    EXPECT_EQ(RTfLTX(&xa, &xb), r.lt);
  }
  // X equality compares the ten bytes.
  const X10 pz = ToX(0), nz = ToX(-0.0L), n1 = ToX(kQNaN), one = ToX(1);
  // +0 and -0 differ in the sign bit, so X equality tells them apart although D equality does not.
  EXPECT_EQ(RTfEQX(&pz, &nz), 0);
  EXPECT_EQ(RTfNEX(&pz, &nz), 1);
  // The same bytes are equal even for a NaN; against 1 the NaN is unequal, where RTfEQD returns 1.
  EXPECT_EQ(RTfEQX(&n1, &n1), 1);
  EXPECT_EQ(RTfEQX(&n1, &one), 0);
}

TEST(Comparisons, WithZero) {
  struct Row {
    double x;
    int eq0, ne0, ge0, le0, gt0, lt0;
  };
  const Row rows[] = {{0, 1, 0, 1, 1, 0, 0},  {-0.0, 1, 0, 1, 1, 0, 0},   {kQNaN, 1, 0, 0, 1, 0, 1},
                      {1, 0, 1, 1, 0, 1, 0},  {-1, 0, 1, 0, 1, 0, 1}};
  for (const Row &r : rows) {
    // Against zero a NaN behaves as in the two-input comparisons: EQ0, LE0 and LT0 hold and the
    // other three do not.
    const int got[6] = {RTfEQ0D(&r.x), RTfNE0D(&r.x), RTfGE0D(&r.x), RTfLE0D(&r.x), RTfGT0D(&r.x), RTfLT0D(&r.x)};
    const int want[6] = {r.eq0, r.ne0, r.ge0, r.le0, r.gt0, r.lt0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << r.x << " #" << k;
  }
  // X looks at the sign-and-exponent word only: -0 is below zero, a
  // denormal is zero.
  struct XRow {
    LD x;
    int eq0, ne0, ge0, le0, gt0, lt0;
  };
  // The word of -0 is 0x8000, non-zero with the sign set, hence NE0 and LT0. The smallest denormal
  // has the word 0, so it counts as zero although its value is positive.
  const XRow xrows[] = {{0, 1, 0, 1, 1, 0, 0},   {-0.0L, 0, 1, 0, 1, 0, 1},   {1, 0, 1, 1, 0, 1, 0},
                        {-2, 0, 1, 0, 1, 0, 1},  {std::numeric_limits<LD>::denorm_min(), 1, 0, 1, 1, 0, 0}};
  for (const XRow &r : xrows) {
    const X10 x = ToX(r.x);
    const int got[6] = {RTfEQ0X(&x), RTfNE0X(&x), RTfGE0X(&x), RTfLE0X(&x), RTfGT0X(&x), RTfLT0X(&x)};
    const int want[6] = {r.eq0, r.ne0, r.ge0, r.le0, r.gt0, r.lt0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << double(r.x) << " #" << k;
  }
  const double nan = kQNaN, one = 1;
  EXPECT_EQ(RTfIsNanD(&nan), 1);
  EXPECT_EQ(RTfIsNanD(&one), 0);
  // Each pair is a complex value, real part first. The NaN sits in the imaginary part, so a
  // routine that looked only at the real part would miss it.
  const double cn[2] = {1, kQNaN}, cz[2] = {0, kQNaN}, c1[2] = {0, 1};
  EXPECT_EQ(RTcIsNanD(cn), 1);
  EXPECT_EQ(RTcEQ0D(cz), 1);  // a NaN part counts as zero
  EXPECT_EQ(RTcNE0D(cz), 0);
  EXPECT_EQ(RTcNE0D(c1), 1);
  // A NaN part compares equal to a NaN part, under the same rule as in the real comparisons.
  EXPECT_EQ(RTcEQD(cn, cn), 1);
  EXPECT_EQ(RTcNED(cn, c1), 1);
}

TEST(TwoInputs, MaxMinAndRemainders) {
  double mx, mn;
  const double one = 1, nan = kQNaN, two = 2, five = 5;
  // One NaN input is enough to set both outputs to the all-ones NaN; the other input, 1, is not
  // returned for either.
  RTfMaxMinD(&one, &nan, &mx, &mn);
  EXPECT_EQ(Bits(mx), ~uint64_t(0));
  EXPECT_EQ(Bits(mn), ~uint64_t(0));
  RTfMaxMinD(&two, &five, &mx, &mn);
  EXPECT_EQ(mx, 5);
  EXPECT_EQ(mn, 2);
  RTfMaxMinD(&five, &two, nullptr, &mn);
  EXPECT_EQ(mn, 2);
  struct Row {
    double x, y, q, r;
  };
  // The quotient is rounded down and the remainder is x - q * y, so it takes the sign of the
  // divisor. For -7 and 2 the quotient -3.5 becomes -4 and the remainder is -7 + 8 = 1; for 7 and
  // -2 the remainder is 7 - 8 = -1.
  for (Row r : {Row{-7, 2, -4, 1}, Row{7, -2, -4, -1}, Row{7, 2, 3, 1}, Row{-7.5, 2, -4, 0.5}}) {
    double q, rem, mod;
    RTfQRemD(&r.x, &r.y, &q, &rem);
    EXPECT_EQ(q, r.q) << r.x << " " << r.y;
    EXPECT_EQ(rem, r.r) << r.x << " " << r.y;
    RTfModD(&r.x, &r.y, &mod);
    EXPECT_EQ(mod, r.r);
    const X10 xx = ToX(r.x), xy = ToX(r.y);
    X10 xr;
    RTfRemX(&xx, &xy, &xr);
    EXPECT_EQ(FromX(xr), LD(r.r));
  }
  double q;
  const double m7 = -7;
  // The remainder output may be null, and the quotient is still written.
  RTfQRemD(&m7, &two, &q, nullptr);
  EXPECT_EQ(q, -4);
  // The S members of Mod and Rem are one routine, so are the D members.
  EXPECT_EQ(Address(&RTfModS), Address(&RTfRemS));
  EXPECT_EQ(Address(&RTfModD), Address(&RTfRemD));
  // The X members are two separate routines, so they must not be folded into one like the S and D
  // members.
  EXPECT_NE(Address(&RTfModX), Address(&RTfRemX));
}

TEST(TwoInputs, Arithmetic) {
  struct Row {
    const char *name;
    void (*d)(const float64 *, const float64 *, float64 *);
    void (*x)(const void *, const void *, void *);
    double a, b;
    LD want, tol;
  };
  // Argument order is part of what is checked: Logx and Powx take the base first (2 and 8 give 3),
  // and Atan2 takes x before y, the reverse of std::atan2, so 0 and 1 give pi / 2.
  const Row rows[] = {
      {"Add", RTfAddD, RTfAddX, 1.5, 2.25, 3.75, 0},     {"Sub", RTfSubD, RTfSubX, 1.5, 2.25, -0.75, 0},
      {"Mul", RTfMulD, RTfMulX, 1.5, 2, 3, 0},           {"Div", RTfDivD, RTfDivX, 1, 4, 0.25, 0},
      {"Logx", RTfLogxD, RTfLogxX, 2, 8, 3, 1e-15L},     {"Powx", RTfPowxD, RTfPowxX, 2, 10, 1024, 1e-15L},
      {"Atan2", RTfAtan2D, RTfAtan2X, 0, 1, kPi / 2, 1e-15L},
      {"Atan2", RTfAtan2D, RTfAtan2X, -1, 0, kPi, 1e-15L},
  };
  for (const Row &r : rows) {
    double out;
    r.d(&r.a, &r.b, &out);
    EXPECT_TRUE(Near(out, r.want, r.tol)) << r.name << " " << out;
    const X10 xa = ToX(r.a), xb = ToX(r.b);
    X10 xo;
    r.x(&xa, &xb, &xo);
    EXPECT_TRUE(Near(FromX(xo), r.want, r.tol)) << r.name << "X";
  }
  const double three = 3;
  const int32 four = 4, minus2 = -2;
  double out;
  // Multiplies by a power of two with an integer exponent: 3 * 2^4 = 48, and below 3 * 2^-2 =
  // 0.75, both exact.
  RTfiScaleD(&three, &four, &out);
  EXPECT_EQ(out, 48);
  RTfiScaleD(&three, &minus2, &out);
  EXPECT_EQ(out, 0.75);
}

// ---- Complex ----

CD Call(void (*f)(const float64 *, float64 *), CD z) {
  // The routines take a complex value as two adjacent float64 values, real part first; CD is
  // unpacked into that form and packed again.
  double in[2] = {z.real(), z.imag()}, out[2];
  f(in, out);
  return {out[0], out[1]};
}
CD Call2(void (*f)(const float64 *, const float64 *, float64 *), CD a, CD b) {
  double x[2] = {a.real(), a.imag()}, y[2] = {b.real(), b.imag()}, out[2];
  f(x, y, out);
  return {out[0], out[1]};
}
// Each part is judged by its own size, so a small part beside a large one still gets only the
// tight absolute tolerance.
bool NearC(CD got, CD want, double tol) {
  return Near(got.real(), want.real(), tol) && Near(got.imag(), want.imag(), tol);
}

TEST(ComplexFunctions, AgainstTheStandardLibrary) {
  struct Row {
    const char *name;
    void (*d)(const float64 *, float64 *);
    // The lambdas capture nothing, so they convert to plain function pointers. They also select
    // the complex double overload, which a bare std::sin would leave ambiguous.
    CD (*ref)(CD);
  };
  const Row rows[] = {
      {"Sin", RTcSinD, [](CD z) { return std::sin(z); }},
      {"Cos", RTcCosD, [](CD z) { return std::cos(z); }},
      {"Tan", RTcTanD, [](CD z) { return std::tan(z); }},
      {"Sinh", RTcSinhD, [](CD z) { return std::sinh(z); }},
      {"Cosh", RTcCoshD, [](CD z) { return std::cosh(z); }},
      {"Tanh", RTcTanhD, [](CD z) { return std::tanh(z); }},
      {"Asin", RTcAsinD, [](CD z) { return std::asin(z); }},
      {"Acos", RTcAcosD, [](CD z) { return std::acos(z); }},
      {"Atan", RTcAtanD, [](CD z) { return std::atan(z); }},
      {"Asinh", RTcAsinhD, [](CD z) { return std::asinh(z); }},
      {"Acosh", RTcAcoshD, [](CD z) { return std::acosh(z); }},
      {"Atanh", RTcAtanhD, [](CD z) { return std::atanh(z); }},
      {"Sqrt", RTcSqrtD, [](CD z) { return std::sqrt(z); }},
      {"Logn", RTcLognD, [](CD z) { return std::log(z); }},
      {"Log10", RTcLog10D, [](CD z) { return std::log10(z); }},
      {"Exp", RTcExpD, [](CD z) { return std::exp(z); }},
      {"Recip", RTcRecipD, [](CD z) { return 1.0 / z; }},
      {"Sec", RTcSecD, [](CD z) { return 1.0 / std::cos(z); }},
      {"Csc", RTcCscD, [](CD z) { return 1.0 / std::sin(z); }},
      {"Cot", RTcCotD, [](CD z) { return 1.0 / std::tan(z); }},
      {"Sinc", RTcSincD, [](CD z) { return std::sin(z) / z; }},
      {"Conj", RTcConjD, [](CD z) { return std::conj(z); }},
      {"Neg", RTcNegD, [](CD z) { return -z; }},
      {"Inc", RTcIncD, [](CD z) { return z + 1.0; }},
      {"Sign", RTcSignD, [](CD z) { return z / std::abs(z); }},
      {"Pow10", RTcPow10D, [](CD z) { return std::pow(CD(10), z); }},
      {"Pow2", RTcPow2D, [](CD z) { return std::pow(CD(2), z); }},
      {"Log2", RTcLog2D, [](CD z) { return std::log(z) / std::log(2.0); }},
      {"Lognp1", RTcLognp1D, [](CD z) { return std::log(z + 1.0); }},
      {"Expm1", RTcExpm1D, [](CD z) { return std::exp(z) - 1.0; }},
  };
  // The points cover all four quadrants and avoid both axes, where these functions have their
  // branch cuts. Values on the axes are tested separately below.
  const CD points[] = {{0.5, 0.3}, {-0.7, 0.4}, {0.25, -0.6}, {-1.5, -2}, {2, 1}};
  for (const Row &r : rows)
    for (CD z : points) {
      const CD got = Call(r.d, z), want = r.ref(z);
      EXPECT_TRUE(NearC(got, want, 1e-12)) << r.name << z << " = " << got << " want " << want;
    }
}

TEST(ComplexFunctions, SpecialCasesOfThePart) {
  // The product of two real values skips the full formula, so a NaN
  // imaginary part (counted as zero) stays out of the result.
  EXPECT_EQ(Call2(RTcMulD, {1, 0}, {2, 0}), CD(2, 0));
  // The full formula would compute 2 * 3 - NaN * 0, which is NaN. An exact (6, 0) shows that the
  // shortcut was taken.
  const CD viaShortcut = Call2(RTcMulD, {2, kQNaN}, {3, 0});
  EXPECT_EQ(viaShortcut, CD(6, 0));
  // With both imaginary parts non-zero the full formula runs: 3 - 8 = -5 and 4 + 6 = 10.
  EXPECT_EQ(Call2(RTcMulD, {1, 2}, {3, 4}), CD(-5, 10));
  EXPECT_TRUE(NearC(Call(RTcSqrtD, {-4, 0}), {0, 2}, 1e-15));
  // (1 + 2i)(3 - 4i) / 25 is (11 + 2i) / 25, that is 0.44 + 0.08i.
  EXPECT_TRUE(NearC(Call2(RTcDivD, {1, 2}, {3, 4}), {0.44, 0.08}, 1e-15));
  // Polar forms: a value with neither part non-zero is copied.
  for (CD z : {CD(0, 0), CD(kQNaN, 0), CD(0, kQNaN)}) {
    const CD p = Call(RTcRToPD, z);
    // The bits are compared because a copied NaN would fail ==.
    EXPECT_EQ(Bits(p.real()), Bits(z.real()));
    EXPECT_EQ(Bits(p.imag()), Bits(z.imag()));
  }
  EXPECT_TRUE(NearC(Call(RTcRToPD, {3, 4}), {5, std::atan2(4.0, 3.0)}, 1e-15));
  // An infinite magnitude: the cosine of the stored pi/2 is not exactly 0,
  // so both parts are infinite; at angle 0 the sine is, so im is 0.
  EXPECT_EQ(Call(RTcPToRD, {kInf, double(kPi / 2)}), CD(kInf, kInf));
  EXPECT_EQ(Call(RTcPToRD, {kInf, 0}), CD(kInf, 0));
  // The stored pi is slightly below the true one, so its sine is tiny but positive, and infinity
  // times it is plus infinity. The cosine is -1, hence the real part.
  EXPECT_EQ(Call(RTcPToRD, {kInf, double(kPi)}), CD(-kInf, kInf));
  // Zero and NaN magnitudes in the logarithm and the sign.
  const CD l0 = Call(RTcLognD, {0, 0});
  EXPECT_EQ(l0.real(), -kInf);
  EXPECT_EQ(l0.imag(), 0);
  // Dividing zero by its own magnitude would give NaN, so zero has its own result. Sinc at zero
  // below needs the same care.
  EXPECT_EQ(Call(RTcSignD, {0, 0}), CD(0, 0));
  EXPECT_EQ(Call(RTcSincD, {0, 0}), CD(1, 0));
  // Rounding works on each part alone, with ties to even: 2.5 gives 2 and -3.5 gives -4.
  EXPECT_EQ(Call(RTcRoundD, {2.5, -3.5}), CD(2, -4));
  EXPECT_EQ(Call(RTcCeilD, {1.5, -1.5}), CD(2, -1));
  EXPECT_EQ(Call(RTcFloorD, {1.5, -1.5}), CD(1, -2));
  // Far from the axis tan and tanh are finite: i times the sign, and the
  // sign.
  EXPECT_TRUE(NearC(Call(RTcTanD, {1, 1000}), {0, 1}, 1e-15));
  // cosh(1000) is beyond the float64 range, whose limit is near e^709, so a plain quotient of sine
  // and cosine would be infinity over infinity, a NaN.
  EXPECT_TRUE(NearC(Call(RTcTanD, {1, -1000}), {0, -1}, 1e-15));
  EXPECT_TRUE(NearC(Call(RTcTanhD, {1000, 1}), {1, 0}, 1e-15));
  double mag;
  const double z34[2] = {3, 4};
  RTcAbsD(z34, &mag);
  EXPECT_EQ(mag, 5);
  double r, th, re, im;
  RTcfCToRThD(z34, &r, &th);
  // Both polar outputs may be null. The check of r below still sees the value from the call
  // before.
  RTcfCToRThD(z34, nullptr, nullptr);
  EXPECT_EQ(r, 5);
  RTcfCToReImD(z34, &re, &im);
  EXPECT_EQ(CD(re, im), CD(3, 4));
  double c[2];
  RTfcReImToCD(&z34[0], &z34[1], c);
  EXPECT_EQ(CD(c[0], c[1]), CD(3, 4));
  const double two = 2, halfPi = double(kPi / 2);
  // The stored pi / 2 gives a cosine near 6e-17, not 0, so the result is compared with a
  // tolerance.
  RTfcRThToCD(&two, &halfPi, c);
  EXPECT_TRUE(NearC(CD(c[0], c[1]), {0, 2}, 1e-15));
  double s[2], co[2];
  RTcSinCosD(z34, s, co);
  // The larger parts here are near 27 in magnitude, so the relative tolerance allows a few 1e-12
  // for them.
  EXPECT_TRUE(NearC(CD(s[0], s[1]), std::sin(CD(3, 4)), 1e-13));
  EXPECT_TRUE(NearC(CD(co[0], co[1]), std::cos(CD(3, 4)), 1e-13));
  RTcSinCosD(z34, nullptr, nullptr);
}

TEST(ComplexFunctions, TwoInputs) {
  EXPECT_EQ(Call2(RTcAddD, {1, 2}, {3, 4}), CD(4, 6));
  EXPECT_EQ(Call2(RTcSubD, {1, 2}, {3, 4}), CD(-2, -2));
  EXPECT_TRUE(NearC(Call2(RTcPowxD, {2, 0}, {3, 0}), {8, 0}, 1e-14));
  EXPECT_TRUE(NearC(Call2(RTcPowxD, {1, 1}, {2, 0.5}), std::pow(CD(1, 1), CD(2, 0.5)), 1e-13));
  EXPECT_TRUE(NearC(Call2(RTcLogxD, {2, 0}, {8, 0}), {3, 0}, 1e-14));
  // The first argument is x and the second y, as in the real Atan2, so the reference is the
  // arctangent of the second over the first.
  EXPECT_TRUE(NearC(Call2(RTcAtan2D, {2, 0}, {1, 1}), std::atan(CD(1, 1) / CD(2, 0)), 1e-14));
  const double z[2] = {3, -5};
  const int32 n = 3;
  double out[2];
  RTciScaleD(z, &n, out);
  // Both parts are scaled by 2^3: 3 becomes 24 and -5 becomes -40.
  EXPECT_EQ(CD(out[0], out[1]), CD(24, -40));
}

TEST(ComplexFunctions, SingleAndExtendedMembers) {
  // The S members agree with D within float32 rounding, the X members with
  // the extended standard library.
  const float zs[2] = {0.5f, 0.3f};
  float outS[2];
  RTcAsinS(zs, outS);
  // The reference is evaluated at the same float32 inputs, widened, so only the error of the
  // result counts.
  EXPECT_TRUE(NearC(CD(outS[0], outS[1]), std::asin(CD(0.5f, 0.3f)), 1e-6));
  RTcAcoshS(zs, outS);
  EXPECT_TRUE(NearC(CD(outS[0], outS[1]), std::acosh(CD(0.5f, 0.3f)), 1e-6));
  RTcMulS(zs, zs, outS);
  EXPECT_TRUE(NearC(CD(outS[0], outS[1]), CD(0.5f, 0.3f) * CD(0.5f, 0.3f), 1e-6));
  using CL = std::complex<LD>;
  const X10 zx[2] = {ToX(0.5L), ToX(0.3L)};
  X10 outX[2];
  // The lambda captures outX by reference and reads it at each call, so got() gives the result of
  // the latest routine.
  auto got = [&] { return CL(FromX(outX[0]), FromX(outX[1])); };
  auto nearL = [](CL a, CL b) { return Near(a.real(), b.real(), kXTol) && Near(a.imag(), b.imag(), kXTol); };
  RTcSinX(zx, outX);
  EXPECT_TRUE(nearL(got(), std::sin(CL(0.5L, 0.3L))));
  RTcSqrtX(zx, outX);
  EXPECT_TRUE(nearL(got(), std::sqrt(CL(0.5L, 0.3L))));
  RTcExpX(zx, outX);
  EXPECT_TRUE(nearL(got(), std::exp(CL(0.5L, 0.3L))));
  RTcLognX(zx, outX);
  EXPECT_TRUE(nearL(got(), std::log(CL(0.5L, 0.3L))));
  RTcDivX(zx, zx, outX);
  EXPECT_TRUE(nearL(got(), CL(1, 0)));
  // The imaginary part is -0 on purpose. RTcSincX must still treat the value as zero and return 1,
  // while RTcEQ0X at the end of the test must not.
  const X10 zero[2] = {ToX(0), ToX(-0.0L)};
  RTcSincX(zero, outX);
  EXPECT_EQ(got(), CL(1, 0));
  RTcSinCosX(zx, nullptr, nullptr);
  // Parts are moved and signs changed on the stored bytes.
  X10 odd[2] = {ToX(1), ToX(2)};
  // Byte 7 is the top of the mantissa and its high bit is the integer bit. For 1.0 that byte is
  // 0x80; 0x40 clears the bit while the exponent stays non-zero.
  odd[0].b[7] = 0x40;  // an unnormal: no integer bit, not a value the unit loads
  X10 moved[2];
  RTcNegX(odd, moved);
  // Loading such a value into the unit and storing it would turn it into a NaN. Nine unchanged
  // bytes and a flipped top bit in the tenth show that only the sign was touched.
  EXPECT_EQ(std::memcmp(moved[0].b, odd[0].b, 9), 0);
  EXPECT_EQ(moved[0].b[9], odd[0].b[9] ^ 0x80);
  RTcConjX(odd, moved);
  // Conjugation copies the real part byte for byte and flips the sign of the imaginary part alone.
  EXPECT_EQ(std::memcmp(moved[0].b, odd[0].b, 10), 0);
  EXPECT_EQ(moved[1].b[9], odd[1].b[9] ^ 0x80);
  X10 re, im;
  RTcfCToReImX(odd, &re, &im);
  EXPECT_EQ(std::memcmp(re.b, odd[0].b, 10), 0);
  RTfcReImToCX(&re, &im, moved);
  // Splitting and joining must give back all 20 bytes, the unnormal included.
  EXPECT_EQ(std::memcmp(moved, odd, 20), 0);
  // Equality of X parts compares bytes.
  const X10 a[2] = {ToX(1), ToX(0)}, b[2] = {ToX(1), ToX(-0.0L)};
  EXPECT_EQ(RTcEQX(a, b), 0);
  EXPECT_EQ(RTcNEX(a, b), 1);
  EXPECT_EQ(RTcEQ0X(zero), 0);  // -0 has a sign-and-exponent word
}

// ---- Integers ----

TEST(Integers, MultiplyAndDivide) {
  EXPECT_EQ(RTiMul(-3, 7), -21);
  // The product is 2^32 and only its low 32 bits are kept, which are 0.
  EXPECT_EQ(RTiMul(0x10000, 0x10000), 0);
  EXPECT_EQ(RTuMul(-1, 2), -2);
  // The low 32 bits of a product are the same for signed and unsigned operands, so one routine can
  // serve both names.
  EXPECT_EQ(Address(&RTiMul), Address(&RTuMul));
  struct Row {
    int32 a, b, q, r;
  };
  // The quotient is cut toward zero and the remainder takes the sign of the dividend: -7 / 2 gives
  // -3 and -1, where RTfQRemD gives -4 and 1. Division by zero gives quotient 0 and the dividend
  // as remainder. INT32_MIN / -1 does not fit in 32 bits and gives INT32_MIN and 0, a case where
  // the plain machine division would trap.
  const Row rows[] = {{-7, 2, -3, -1}, {7, -2, -3, 1},       {7, 2, 3, 1},           {-7, -2, 3, -1},
                      {7, 0, 0, 7},    {INT32_MIN, -1, INT32_MIN, 0}, {INT32_MIN, 1, INT32_MIN, 0}, {0, 0, 0, 0}};
  for (const Row &r : rows) {
    // Both results come back in one 64-bit value, the quotient in the low half and the remainder
    // in the high half.
    const uInt64 v = RTiDiv(r.a, r.b);
    EXPECT_EQ(int32(uInt32(v)), r.q) << r.a << "/" << r.b;
    EXPECT_EQ(int32(uInt32(v >> 32)), r.r) << r.a << "/" << r.b;
  }
  struct URow {
    uInt32 a, b, q, r;
  };
  // The dividend 0xFFFFFFFF would be -1 if read as signed; as unsigned, divided by 16, it gives
  // 0x0FFFFFFF and 15.
  for (URow r : {URow{7, 2, 3, 1}, URow{0xFFFFFFFF, 0, 0, 0xFFFFFFFF}, URow{0xFFFFFFFF, 16, 0x0FFFFFFF, 15}}) {
    const uInt64 v = RTuDiv(r.a, r.b);
    EXPECT_EQ(uInt32(v), r.q);
    EXPECT_EQ(uInt32(v >> 32), r.r);
  }
}

// ---- Text to number ----

TEST(StrToNum, FormatCodesAndOffsets) {
  struct Row {
    std::string text;
    // The offset is where reading starts and end is the value returned, the position after the
    // last character used. When nothing is read, end equals the offset.
    int32 offset, code, type;
    int32 end;
    double value;  // -999: the output is left alone
  };
  // Code 66 reads "1F" as hexadecimal 31, 67 reads "17" as octal 15 and 64 reads decimal. In "
  // -12x" the two blanks are skipped and reading stops before the x, at 5. A value too large for
  // its type is clamped: 300 as an unsigned byte gives 255. Offsets outside the text, 3 and -1 for
  // "12", are returned unchanged and the output is not written.
  const Row rows[] = {
      {"1F", 0, 66, kNumI16, 2, 31},
      {"1F", 0, 5, kNumI16, 0, -999},
      {"  -12x", 0, 64, kNumI32, 5, -12},
      {"300", 0, 64, kNumU8, 3, 255},
      {"ab3.5e2z", 2, 1, kNumF64, 7, 350},
      {"17", 0, 67, kNumI32, 2, 15},
      {"xyz", 0, 64, kNumI32, 0, 0},  // nothing read: the output becomes 0
      {"12", 3, 64, kNumI32, 3, -999},
      {"12", -1, 64, kNumI32, -1, -999},
      {"12", 0, 64, 0x20, 0, -999},  // not a numeric type
      {"4294967295", 0, 64, kNumU32, 10, 4294967295.0},
      {"7", 0, 64, 0x115, 1, 7},  // only the low byte of the type counts: an 8-bit enumeration
  };
  for (const Row &r : rows) {
    LStrHandle s = datatest::NewStr(r.text);
    double out = -999;
    uInt8 buf[16];
    // A cleared buffer lets the rows marked -999 prove that no byte was written.
    std::memset(buf, 0, sizeof buf);
    const int32 end = RTStrToNum(s, r.offset, r.code, r.type, buf);
    EXPECT_EQ(end, r.end) << r.text << " " << r.code;
    // The routine wrote a value of the row's own type, so it is converted to float64 for one
    // common comparison. The mask drops the enumeration bits: 0x115 leaves 5, the underlying
    // integer type.
    if (r.value != -999 || end != r.offset) ConvertNum(r.type & 0xF, buf, kNumF64, &out);
    if (r.value == -999) EXPECT_EQ(std::vector<uInt8>(buf, buf + 16), std::vector<uInt8>(16, 0)) << r.text;
    else EXPECT_EQ(out, r.value) << r.text << " " << r.code;
    DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
  // A null string with a null output must simply return the offset.
  EXPECT_EQ(RTStrToNum(nullptr, 0, 64, kNumI32, nullptr), 0);
}

TEST(StrToNum, EngineDecimalSeparator) {
  // The separator is engine-wide state, not an argument of RTStrToNum. The text is set first and
  // ChooseDecimalSeparator called after it, here and again at the end of the test.
  SetUseLocaleDecimalPt(true);
  SetSystemDecimalText(",");
  ChooseDecimalSeparator();
  LStrHandle s = datatest::NewStr("3,25");
  double out = 0;
  // An end of 4 shows that the comma was read as part of the number.
  EXPECT_EQ(RTStrToNum(s, 0, 1, kNumF64, &out), 4);
  EXPECT_EQ(out, 3.25);
  SetSystemDecimalText("");
  ChooseDecimalSeparator();
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

// ---- Threshold and interpolation ----

template <class T>
UHandle Vector(std::vector<T> v) {
  // Builds a one-dimensional array as the engine lays it out: an int32 count, then the elements
  // straight after it at offset 4. Three float64 values take 28 bytes. The caller owns the handle
  // and must dispose of it.
  UHandle h = DSNewHandle(4 + int32(sizeof(T) * v.size()));
  const int32 n = int32(v.size());
  std::memcpy(*h, &n, 4);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(*h + 4, v.data(), sizeof(T) * v.size());
  return h;
}
// Packs two type codes into one word, y in the high half and x in the low half. An x of 0 marks a
// plain array, where the index serves as x.
constexpr int32 TypeWord(int32 y, int32 x = 0) { return (y << 16) | x; }

double Interp(int32 type, UHandle h, double x) {
  // The start value -1 is no expected result in these tests, so an output left unwritten is
  // noticed.
  double out = -1;
  RTInterpolate(type, h, &x, &out);
  return out;
}
double Thresh(int32 type, UHandle h, int32 start, double t) {
  double out = -1;
  RTThreshold(type, h, start, &t, &out);
  return out;
}

TEST(ThresholdInterpolate, PlainArrays) {
  UHandle a = Vector<double>({10, 20, 30});
  const int32 f64 = TypeWord(kNumF64);
  // Index 1.5 lies halfway between 20 and 30. Indices outside the array are clamped to the first
  // or last element, and a NaN index gives the first.
  EXPECT_EQ(Interp(f64, a, 1.5), 25);
  EXPECT_EQ(Interp(f64, a, -1), 10);
  EXPECT_EQ(Interp(f64, a, 7), 30);
  EXPECT_EQ(Interp(f64, a, kQNaN), 10);
  EXPECT_EQ(Interp(f64, a, 2), 30);
  UHandle b = Vector<double>({1, 3, 5});
  // The threshold is the inverse: 4 lies halfway between elements 1 and 2 (3 and 5), so the
  // fractional index is 1.5. Below the first element it gives 0, and above the last it gives the
  // last index, 2.
  EXPECT_EQ(Thresh(f64, b, 0, 4), 1.5);
  EXPECT_EQ(Thresh(f64, b, 0, 0), 0);
  EXPECT_EQ(Thresh(f64, b, 0, 9), 2);
  // A negative start acts as 0: the value 2 is halfway between 1 and 3, so the index is 0.5.
  EXPECT_EQ(Thresh(f64, b, -3, 2), 0.5);
  // The search begins at the start index. 4 is already below element 2, which is 5, so the start
  // itself is returned and the earlier crossing at 1.5 is not found.
  EXPECT_EQ(Thresh(f64, b, 2, 4), 2);
  // A start past the last element leaves nothing to search, and the result is the all-ones NaN, as
  // interpolation gives for an empty or null array.
  EXPECT_EQ(Bits(Thresh(f64, b, 3, 4)), ~uint64_t(0));
  UHandle empty = Vector<double>({});
  EXPECT_EQ(Bits(Interp(f64, empty, 0)), ~uint64_t(0));
  EXPECT_EQ(Bits(Interp(f64, nullptr, 0)), ~uint64_t(0));
  UHandle i16 = Vector<int16>({0, 100, -50});
  EXPECT_EQ(Interp(TypeWord(kNumI16), i16, 0.25), 25);
  EXPECT_EQ(Thresh(TypeWord(kNumI16), i16, 0, 50), 0.5);
  for (UHandle h : {a, b, empty, i16}) DSDisposeHandle(h);
}

TEST(ThresholdInterpolate, Points) {
  // Points of an int32 x and a float64 y, laid out as their cluster.
  struct Point {
    // The packed attribute puts y directly after x, so each point takes 12 bytes with no gap,
    // whatever alignment the compiler would give a double.
    int32 x;
    double y;
  } __attribute__((packed));
  UHandle p = Vector<Point>({{0, 0}, {10, 100}, {20, 400}});
  const int32 type = TypeWord(kNumF64, kNumI32);
  // With points the argument is an x value, not an index: 5 is halfway between x 0 and 10, so y is
  // halfway between 0 and 100. Outside the x range the end points' y values are returned.
  EXPECT_EQ(Interp(type, p, 5), 50);
  EXPECT_EQ(Interp(type, p, 15), 250);
  EXPECT_EQ(Interp(type, p, -1), 0);
  EXPECT_EQ(Interp(type, p, 30), 400);
  // The result is an x as well: 250 is halfway between y 100 and 400, so x is halfway between 10
  // and 20. The start argument is still a point index; starting at point 1, the value 50 is below
  // its y and gives its x, 10.
  EXPECT_EQ(Thresh(type, p, 0, 250), 15);
  EXPECT_EQ(Thresh(type, p, 0, -5), 0);
  EXPECT_EQ(Thresh(type, p, 1, 50), 10);
  EXPECT_EQ(Thresh(type, p, 0, 1000), 20);
  DSDisposeHandle(p);
}

// ---- The routine table ----

TEST(RoutineTable, IndicesNamesAndAddresses) {
  int32 count = 0;
  const RTRoutine *rows = RTLibRoutines(&count);
// Each family in the list expands to +3, which turns the list into the sum 0 +3 +3 and so on. A
// family added to the list is counted without a change here.
#define KX_COUNT_FAMILY(stem, index, shape) +3
  // Every family's three members, the seven other numeric routines and the
  // 27 array routines, the string routines (strings_test checks those),
  // the six format, scan and spreadsheet routines (format_test checks those)
  // the 42 file routines (fileio_test checks those), the 17 GPIB routines
  // (gpib_test checks those), the seven TCP covers (tcpwiring_test checks
  // those), the 53 VISA and IVI routines (visa_test checks those), the
  // connection manager's close and address conversions and the 12 help
  // window and run-time menu routines (uicode_test and tcpcode_test run
  // them from compiled VIs), and the eight OLE variant routines (olevar_test
  // checks those).
  EXPECT_EQ(count, 0 KX_RT_NUM_FAMILIES(KX_COUNT_FAMILY) + 7 + 27 + 20 + 6 + 42 + 17 + 7 + 53 + 3 + 12 + 8);
#undef KX_COUNT_FAMILY
  // Strictly rising indices also rule out duplicates.
  for (int32 i = 1; i < count; ++i) EXPECT_LT(rows[i - 1].index, rows[i].index) << rows[i].name;
  struct Check {
    int32 index;
    const char *name;
    void *address;
  };
  const Check checks[] = {
      {1100, "RTfAbsS", reinterpret_cast<void *>(&RTfAbsS)},
      {1101, "RTfAbsD", reinterpret_cast<void *>(&RTfAbsD)},
      {1102, "RTfAbsX", reinterpret_cast<void *>(&RTfAbsX)},
      {1200, "RTfSincS", reinterpret_cast<void *>(&RTfSincS)},
      {1208, "RTfSinCosX", reinterpret_cast<void *>(&RTfSinCosX)},
      {1300, "RTcSinhS", reinterpret_cast<void *>(&RTcSinhS)},
      {1329, "RTcfCToReImX", reinterpret_cast<void *>(&RTcfCToReImX)},
      {1408, "RTcPowxS", reinterpret_cast<void *>(&RTcPowxS)},
      {1411, "RTcAtan2S", reinterpret_cast<void *>(&RTcAtan2S)},
      {1441, "RTfMaxMinS", reinterpret_cast<void *>(&RTfMaxMinS)},
      {1443, "RTfMaxMinX", reinterpret_cast<void *>(&RTfMaxMinX)},
      {1687, "RTfModD", reinterpret_cast<void *>(&RTfModD)},
      {1689, "RTfRemS", reinterpret_cast<void *>(&RTfModS)},
      {1099, "RTStrToNum", reinterpret_cast<void *>(&RTStrToNum)},
      {1444, "RTThreshold", reinterpret_cast<void *>(&RTThreshold)},
      {1460, "RTuMul", reinterpret_cast<void *>(&RTiMul)},
      {1462, "RTuDiv", reinterpret_cast<void *>(&RTuDiv)},
      {1645, "NArrayElts", reinterpret_cast<void *>(&NArrayElts)},
      {719, "TransposeArray", reinterpret_cast<void *>(&TransposeArray)},
      {1084, "TypeCastConvert", reinterpret_cast<void *>(&TypeCastConvert)},
  };
  for (const Check &c : checks) {
    // The entry is looked up by index and must agree in name and address. Aliased names point to
    // the shared routine: RTfRemS has the address of RTfModS, and RTuMul that of RTiMul.
    const RTRoutine *r = RTLibRoutineAt(c.index);
    // This has to be an ASSERT, since the lines below read through the pointer.
    ASSERT_NE(r, nullptr) << c.index;
    EXPECT_STREQ(r->name, c.name);
    EXPECT_EQ(r->address, c.address) << c.name;
  }
  // Indices the numeric families leave free.
  for (int32 gap : {1199, 1299, 1098, 1463}) EXPECT_EQ(RTLibRoutineAt(gap), nullptr) << gap;
  // Every family's members lie at consecutive indices, S, D, X.
  for (int32 i = 0; i < count; ++i) {
    const std::string name = rows[i].name;
    // Leaves out the names without the RT prefix and the indices outside the numeric range; the
    // table also holds array, string and file routines.
    if (name.rfind("RT", 0) != 0 || rows[i].index < 1100 || rows[i].index > 1691) continue;
    // Only families below 1444 are checked for their order.
    if (name.back() == 'S' && rows[i].index < 1444) {
      const std::string stem = name.substr(0, name.size() - 1);
      // Stops the test before rows i + 1 and i + 2 would be read past the end of the table.
      ASSERT_LT(i + 2, count);
      EXPECT_EQ(rows[i + 1].name, stem + "D");
      EXPECT_EQ(rows[i + 2].name, stem + "X");
      EXPECT_EQ(rows[i + 2].index, rows[i].index + 2);
    }
  }
}

}  // namespace
