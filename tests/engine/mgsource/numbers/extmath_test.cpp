/*
 * Checks extended-precision real and complex functions that take operands and leave results on the
 * x87 register stack. X87Call passes a list of operands and returns the results as a vector, while
 * kxTestX87Call also lays caller values beneath the operands and reports how the stack stands
 * afterwards. Expected values come from literals or from the std::complex<long double> functions,
 * and Near decides whether a real result is close enough. The exception flags and the control word
 * are shared state, so the fixture resets them around each of its tests, and the FPEnv tests at
 * the end call FPUInit themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <complex>
#include <limits>

#include "extmath.h"
#include "fpenv.h"
#include "mgmath.h"
#include "x87call.h"

namespace {

using kx::ExtComplex;
using CLD = std::complex<long double>;

constexpr floatExt kInf = std::numeric_limits<floatExt>::infinity();
constexpr floatExt kPi = 3.14159265358979323846264338327950288L;

// Relative closeness; `tol` relative to the larger magnitude, or absolute
// near zero.
::testing::AssertionResult Near(floatExt got, floatExt want, floatExt tol) {
  // Equality is tried first because inf - inf is NaN and would fail the closeness test below. A
  // NaN `want` accepts a NaN of whatever bits; against a number it falls through, and each
  // comparison with NaN is false, so the result is a failure.
  if (std::isnan(want) ? std::isnan(got) : got == want) return ::testing::AssertionSuccess();
  // The scale comes from `want`, with a floor of 1e-300 so that a `want` of zero does not make the
  // division in the message 0/0. With `want` 0 and a tolerance of 1e-18, errors up to 1e-318 pass.
  const floatExt scale = std::max<floatExt>(std::fabs(want), 1e-300L);
  if (std::fabs(got - want) <= tol * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << static_cast<double>(got) << " ("
                                       << (got - want) / scale << " off), want "
                                       << static_cast<double>(want);
}

// The low six bits of the x87 status word are the exception flags. They are sticky, so a test that
// looks for a second exception has to clear them first.
uInt16 ExceptionFlags() { return CheckFPStat() & 0x3F; }

// Resets the unit on both sides of a test, because one test below changes the rounding mode and
// several raise flags that would otherwise reach the next test.
class ExtMath : public ::testing::Test {
 protected:
  void SetUp() override { FPUInit(); }
  void TearDown() override { FPUInit(); }
};

// One operand and one result for an entry. A `tol` of 0 asks for the exact value, and a NaN `want`
// accepts a NaN result whatever the tolerance.
struct RealCase {
  const char *what;
  X87Entry *entry;
  floatExt x;
  floatExt want;
  floatExt tol;
};

TEST_F(ExtMath, RealFunctionsThroughTheRegisterEntries) {
  const floatExt nan = std::numeric_limits<floatExt>::quiet_NaN();
  // The rows aim at places where the textbook formula fails. At 1e-10 the next term of sinh,
  // x^3/6, is about 1.7e-21 of x and rounds away, so x itself must come back. e^12000 exceeds the
  // extended range, so tanh at -20000 cannot be a plain quotient of sinh and cosh. The square of
  // 1e4000 overflows, yet asinh is only 4000 ln 10 + ln 2, about 9211.03. For lognp1 at 1e-17,
  // forming 1 + x would keep only about seven bits of x.
  const RealCase cases[] = {
      {"sinh tiny keeps every bit", Sinh, 1e-10L, 1e-10L, 1e-19L},
      {"sinh 1", Sinh, 1, 1.17520119364380145688238185059560082L, 1e-18L},
      {"sinh -20", Sinh, -20, -242582597.704895137953976604051491365L, 1e-18L},
      {"sinh -inf", Sinh, -kInf, -kInf, 0},
      {"sinh beyond overflow is inf, not NaN", Sinh, 12000, kInf, 0},
      {"cosh 0", Cosh, 0, 1, 0},
      {"cosh -3", Cosh, -3, 10.0676619957777658419539360351158898L, 1e-18L},
      {"cosh -inf", Cosh, -kInf, kInf, 0},
      {"tanh 1000", Tanh, 1000, 1, 0},
      {"tanh -0.5", Tanh, -0.5L, -0.462117157260009758502318483643672548L, 1e-18L},
      {"tanh tiny", Tanh, 1e-12L, 1e-12L, 1e-18L},
      {"tanh far beyond overflow", Tanh, -20000, -1, 0},
      {"tanh inf", Tanh, kInf, 1, 0},
      {"asinh 2", Asinh, 2, 1.44363547517881034249327674027310527L, 1e-18L},
      {"asinh -1e-15", Asinh, -1e-15L, -1e-15L, 1e-18L},
      {"asinh huge", Asinh, 1e4000L, 9211.03351915674268138138305085891501L, 1e-17L},
      {"asinh 0", Asinh, 0, 0, 0},
      {"acosh 1", Acosh, 1, 0, 0},
      {"acosh 10", Acosh, 10, 2.99322284612638089791266771377418325L, 1e-18L},
      {"acosh below 1", Acosh, 0.5L, nan, 0},
      {"acosh huge", Acosh, 1e3000L, 6908.44842616269699736339159617455080L, 1e-17L},
      {"atanh 0.5", Atanh, 0.5L, 0.549306144334054845697622618461262852L, 1e-18L},
      {"atanh -1e-12", Atanh, -1e-12L, -1e-12L, 1e-18L},
      {"atanh 1", Atanh, 1, kInf, 0},
      {"atanh -1", Atanh, -1, -kInf, 0},
      {"atanh 2", Atanh, 2, nan, 0},
      {"lognp1 tiny", Lognp1, 1e-17L, 0.999999999999999995e-17L, 1e-18L},
      {"lognp1 e-1", Lognp1, 1.71828182845904523536028747135266250L, 1, 1e-18L},
      {"lognp1 -0.25", Lognp1, -0.25L, -0.287682072451780927439219005993827431L, 1e-18L},
      {"lognp1 -1", Lognp1, -1, -kInf, 0},
      {"f2x 10", F2X, 10, 1024, 0},
      {"f2x -inf", F2X, -kInf, 0, 0},
      {"f2x inf", F2X, kInf, kInf, 0},
      {"f2x 0.5", F2X, 0.5L, 1.41421356237309504880168872420969808L, 1e-18L},
      {"f2x -3.25", F2X, -3.25L, 0.105112051906714317878890684529151862L, 1e-18L},
  };
  for (const RealCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument is the number of results to take from the stack; the size is asserted
    // before out[0] is read.
    const auto out = X87Call(c.entry, {c.x}, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(Near(out[0], c.want, c.tol));
  }
}

TEST_F(ExtMath, OddFunctionsKeepTheSignOfZero) {
  for (X87Entry *e : {Sinh, Tanh, Asinh, Atanh}) {
    // -0.0 == 0.0 is true, so a comparison by value would miss a lost sign; only signbit tells the
    // two apart.
    EXPECT_TRUE(std::signbit(X87Call(e, {-0.0L}, 1)[0]));
    EXPECT_FALSE(std::signbit(X87Call(e, {0.0L}, 1)[0]));
  }
}

// x is the base and y the exponent, in the order in which PowerX takes its operands.
struct PowCase {
  floatExt x, y, want;
};

TEST_F(ExtMath, PowerX) {
  const floatExt nan = std::numeric_limits<floatExt>::quiet_NaN();
  // A negative base needs an integral exponent: -8 to the power 3 is -512, but to the power 1/3 it
  // is NaN. 0^0 is 1, whereas NaN^0 stays NaN, unlike the C library's pow. The sign follows the
  // parity of the exponent even when it does not fit an integer register: 3000000001 is odd, so
  // -0.5 underflows to -0. From 2^64 up, a 64-bit significand can hold only even integers, so -1
  // to the 1e30 is 1.
  const PowCase cases[] = {
      {-8, 3, -512},
      {-8, 1.0L / 3, nan},
      {0, -1, kInf},
      {0, 0, 1},
      {0, 2.5L, 0},
      {2, 0.5L, 1.41421356237309504880168872420969808L},
      {-2, 10, 1024},
      {-2, -3, -0.125L},
      {10, -2, 0.01L},
      {nan, 0, nan},
      // Integral exponents beyond 32 bits still allow a negative base.
      {-2, 3e9L, kInf},
      {-0.5L, 3000000001.0L, -0.0L},
      {-1, 1e30L, 1},
  };
  for (const PowCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<double>(c.x) << " ^ " << static_cast<double>(c.y));
    const floatExt got = X87Call(PowerX, {c.x, c.y}, 1).at(0);
    EXPECT_TRUE(Near(got, c.want, 1e-18L));
    // Near treats both zeros as equal, so the sign of a zero result is compared separately.
    if (c.want == 0) {
      EXPECT_EQ(std::signbit(got), std::signbit(c.want));
    }
  }
}

TEST_F(ExtMath, EntriesReportExceptionsThroughTheStatusWord) {
  X87Call(PowerX, {0, -1}, 1);
  EXPECT_TRUE(ExceptionFlags() & 0x04);  // divide by zero
  // Clears the divide-by-zero flag and whatever else the first call raised, so that the next check
  // sees only what Atanh reports.
  FPUInit();
  X87Call(Atanh, {2}, 1);
  EXPECT_TRUE(ExceptionFlags() & 0x01);  // invalid
  FPUInit();
  X87Call(Cosh, {0}, 1);
  // The mask 0x05 joins invalid and divide by zero. Other flags, such as inexact, are left out of
  // the check.
  EXPECT_EQ(ExceptionFlags() & 0x05, 0);
}

TEST_F(ExtMath, EntriesWorkBeneathADeepCallerStackAndKeepItsState) {
  // Six caller values beneath: the complex functions need more free
  // registers than remain, which only the saved state makes possible.
  const floatExt below[6] = {11, 12, 13, 14, 15, 16};
  floatExt belowOut[6] = {};
  const floatExt in[2] = {0.5L, -0.25L};
  floatExt out[2] = {};
  // Starting at -1 makes the test fail if the call does not fill these in, since the expected
  // values are 0 and 8.
  int32 delta = -1, depth = -1;
  kx::FPSetControl(0x0F7F);  // round toward zero, which the entry must not use
  // Six values beneath and two operands fill all eight registers, so the entry starts with none
  // free. belowOut receives the six values as they stand after the call.
  kxTestX87Call(ComplexAsin, 0, 0, in, 2, out, 2, below, 6, belowOut, &delta, &depth);
  EXPECT_EQ(kx::FPGetControl(), 0x0F7F);
  // The default rounding must be back before the reference is computed and compared, or std::asin
  // and Near would themselves round toward zero.
  kx::FPSetControl(kx::kFPDefaultControl);
  EXPECT_EQ(delta, 0);
  // Six caller values plus the two parts of the result.
  EXPECT_EQ(depth, 8);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(belowOut[i], below[i]);
  const CLD want = std::asin(CLD(0.5L, -0.25L));
  EXPECT_TRUE(Near(out[0], want.real(), 1e-15L));
  EXPECT_TRUE(Near(out[1], want.imag(), 1e-15L));
}

// An argument outside the domain must still exchange one operand for one result. If that path
// pushed nothing, or pushed a second value, the depth would be 1 or 3 instead of 2 and the
// caller's 42 would be out of place.
TEST_F(ExtMath, AtanhBeyondOneLeavesOneValue) {
  const floatExt below[1] = {42};
  floatExt belowOut[1] = {};
  const floatExt in[1] = {2};
  floatExt out[1] = {};
  int32 delta = -1, depth = -1;
  kxTestX87Call(Atanh, 0, 0, in, 1, out, 1, below, 1, belowOut, &delta, &depth);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(depth, 2);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(belowOut[0], 42);
}

// `nin` operands go in and `nout` results come out on the register stack; `arg0` and `arg1` are
// the integer arguments, such as a type code and an address, of the entries that take them.
struct DepthCase {
  const char *what;
  X87Entry *entry;
  int32 nin, nout;
  int32 arg0 = 0, arg1 = 0;
};

// The entries take addresses as int32 arguments, so the value names the object again only where a
// pointer has 32 bits.
int32 Address(const void *p) { return static_cast<int32>(reinterpret_cast<intptr_t>(p)); }

// Every entry pops exactly its operands and pushes exactly its results,
// whatever lies beneath: the count of registers in use after the call is
// the caller's values plus the results, and the caller's values are intact.
TEST_F(ExtMath, EveryEntryLeavesTheRegisterStackAsItFoundIt) {
  // Memory for the load, store and decimal rows. It has to outlive the loop because the table
  // holds only its addresses. The ExtendedToDecimal row stands before DecimalToExtended, so the
  // record has been through a conversion by the time it is read back.
  floatExt ext = 0;
  float64 cplx[2] = {1.5, -2};
  DecimalRecord record{};
  const DepthCase cases[] = {
      {"Sinh", Sinh, 1, 1},
      {"Cosh", Cosh, 1, 1},
      {"Tanh", Tanh, 1, 1},
      {"Asinh", Asinh, 1, 1},
      {"Acosh", Acosh, 1, 1},
      {"Atanh", Atanh, 1, 1},
      {"Lognp1", Lognp1, 1, 1},
      {"F2X", F2X, 1, 1},
      {"PowerX", PowerX, 2, 1},
      {"ComplexRToP", ComplexRToP, 2, 2},
      {"ComplexPToR", ComplexPToR, 2, 2},
      {"ComplexDivide", ComplexDivide, 4, 2},
      {"ComplexRecip", ComplexRecip, 2, 2},
      {"ComplexSin", ComplexSin, 2, 2},
      {"ComplexCos", ComplexCos, 2, 2},
      {"ComplexTan", ComplexTan, 2, 2},
      {"ComplexCot", ComplexCot, 2, 2},
      {"ComplexSinh", ComplexSinh, 2, 2},
      {"ComplexCosh", ComplexCosh, 2, 2},
      {"ComplexTanh", ComplexTanh, 2, 2},
      {"ComplexSincos", ComplexSincos, 2, 4},
      {"ComplexSinc", ComplexSinc, 2, 2},
      {"ComplexGetman", ComplexGetman, 2, 4},
      {"ComplexAsin", ComplexAsin, 2, 2},
      {"ComplexAcos", ComplexAcos, 2, 2},
      {"ComplexAsinh", ComplexAsinh, 2, 2},
      {"ComplexAcosh", ComplexAcosh, 2, 2},
      {"ComplexAtan", ComplexAtan, 2, 2},
      {"ComplexAtanh", ComplexAtanh, 2, 2},
      {"LoadNumAsExtended real", LoadNumAsExtended, 0, 1, kNumExt, Address(&ext)},
      {"LoadNumAsExtended complex", LoadNumAsExtended, 0, 2, kNumCF64, Address(cplx)},
      {"StoreExtendedAsNum real", StoreExtendedAsNum, 1, 0, kNumExt, Address(&ext)},
      {"StoreExtendedAsNum complex", StoreExtendedAsNum, 2, 0, kNumCF64, Address(cplx)},
      {"ExtendedToDecimal", ExtendedToDecimal, 1, 0, 5, Address(&record)},
      {"DecimalToExtended", DecimalToExtended, 0, 1, Address(&record)},
  };
  // The first `nin` of these are passed. 0.75 lies outside the domain of Acosh, so that row
  // exercises its NaN path, which must balance the stack as well.
  const floatExt in[4] = {0.75L, 0.5L, -1.25L, 2};
  // Two depths beneath: an empty stack, and one that leaves the entry only
  // as many free registers as its operands and results need.
  for (const DepthCase &c : cases) {
    // The larger of operands and results decides the room needed. ComplexDivide takes 4 and gives
    // 2, ComplexSincos takes 2 and gives 4, so both allow 4 values beneath; Sinh allows 7.
    const int32 maxBelow = 8 - std::max(c.nin, c.nout);
    for (const int32 nbelow : {0, 1, maxBelow}) {
      SCOPED_TRACE(::testing::Message() << c.what << " beneath " << nbelow);
      const floatExt below[8] = {101, 102, 103, 104, 105, 106, 107, 108};
      floatExt belowOut[8] = {}, out[4] = {};
      int32 delta = -1, depth = -1;
      kxTestX87Call(c.entry, c.arg0, c.arg1, in, c.nin, out, c.nout, below, nbelow, belowOut,
                    &delta, &depth);
      // The operands are gone and only the results lie on the caller's values: ComplexSincos over
      // 4 values ends at 4 + 4 = 8, a full stack.
      EXPECT_EQ(depth, nbelow + c.nout);
      EXPECT_EQ(delta, 0);
      for (int32 i = 0; i < nbelow; ++i) EXPECT_EQ(belowOut[i], below[i]) << i;
      EXPECT_EQ(ExceptionFlags() & 0x40, 0);  // no stack fault
      // Starts the next depth afresh, so that flags raised by one entry are not charged to the one
      // after it.
      FPUInit();
    }
  }
}

TEST_F(ExtMath, PolarConversions) {
  auto rtop = [](floatExt x, floatExt y) { return X87Call(ComplexRToP, {x, y}, 2); };
  // The operands are x and y, the results magnitude and angle. The origin has no angle of its own
  // and is defined to give 0.
  EXPECT_EQ(rtop(0, 0), (std::vector<floatExt>{0, 0}));
  auto p = rtop(0, -2);
  EXPECT_EQ(p[0], 2);
  EXPECT_TRUE(Near(p[1], -kPi / 2, 1e-19L));
  p = rtop(3, 4);
  EXPECT_EQ(p[0], 5);
  EXPECT_TRUE(Near(p[1], 0.927295218001612232428512462922428804L, 1e-18L));
  // The negative real axis with a zero of positive sign belongs to +pi, not -pi.
  p = rtop(-1, 0);
  EXPECT_TRUE(Near(p[1], kPi, 1e-19L));
  p = rtop(1e3000L, 1e3000L);  // the squares would overflow
  EXPECT_TRUE(Near(p[0], 1.41421356237309504880168872420969808e3000L, 1e-18L));
  p = rtop(std::numeric_limits<floatExt>::quiet_NaN(), 1);
  // A NaN in one coordinate makes both magnitude and angle NaN.
  EXPECT_TRUE(std::isnan(p[0]) && std::isnan(p[1]));

  // The operands are magnitude and angle: 2 at 30 degrees is sqrt(3) + 1i.
  auto r = X87Call(ComplexPToR, {2, kPi / 6}, 2);
  EXPECT_TRUE(Near(r[0], std::sqrt(3.0L), 1e-15L));
  EXPECT_TRUE(Near(r[1], 1, 1e-15L));
  // An infinite magnitude along the real axis: the zero component stays 0.
  r = X87Call(ComplexPToR, {kInf, 0}, 2);
  EXPECT_EQ(r[0], kInf);
  // Multiplying plainly would give inf * sin 0, which is NaN.
  EXPECT_EQ(r[1], 0);
}

TEST_F(ExtMath, ComplexArithmeticAndLayout) {
  // w / z: z = 1 + 2i on top, w = 3 - 4i beneath.
  auto q = X87Call(ComplexDivide, {1, 2, 3, -4}, 2);
  // (3 - 4i)(1 - 2i) / 5 = (-5 - 10i) / 5 = -1 - 2i. Swapping the operands would give -0.2 + 0.4i,
  // so the row also fixes their order.
  EXPECT_TRUE(Near(q[0], -1, 1e-18L));
  EXPECT_TRUE(Near(q[1], -2, 1e-18L));
  q = X87Call(ComplexRecip, {0, 2}, 2);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], -0.5L);
  // sin z / z is 0/0 at the origin, so the limit 1 has to be supplied as a special case.
  EXPECT_EQ(X87Call(ComplexSinc, {0, 0}, 2), (std::vector<floatExt>{1, 0}));

  // cos z on top, sin z beneath.
  const auto sc = X87Call(ComplexSincos, {0.75L, -1.5L}, 4);
  const CLD z(0.75L, -1.5L), c = std::cos(z), s = std::sin(z);
  EXPECT_TRUE(Near(sc[0], c.real(), 1e-15L));
  EXPECT_TRUE(Near(sc[1], c.imag(), 1e-15L));
  EXPECT_TRUE(Near(sc[2], s.real(), 1e-15L));
  EXPECT_TRUE(Near(sc[3], s.imag(), 1e-15L));

  // Exponents on top, significands beneath; zero gives 0 and 0.
  EXPECT_EQ(X87Call(ComplexGetman, {12, -0.375L}, 4), (std::vector<floatExt>{3, -2, 1.5L, -1.5L}));
  // In the row above, 12 = 1.5 * 2^3 and -0.375 = -1.5 * 2^-2, giving exponents 3 and -2. Here the
  // real part 0 has no exponent and gives 0 for both, while the imaginary part 1 is 1 * 2^0.
  EXPECT_EQ(X87Call(ComplexGetman, {0, 1}, 4), (std::vector<floatExt>{0, 0, 0, 1}));
}

// Pairs an entry with a reference of the same meaning. The references are lambdas without
// captures, which convert to the plain function pointer and settle which overload of the std
// function is meant.
struct ComplexCase {
  const char *what;
  X87Entry *entry;
  CLD (*reference)(const CLD &);
};

TEST_F(ExtMath, ComplexFunctionsMatchTheirPrincipalValues) {
  const ComplexCase cases[] = {
      {"sin", ComplexSin, [](const CLD &z) { return std::sin(z); }},
      {"cos", ComplexCos, [](const CLD &z) { return std::cos(z); }},
      {"tan", ComplexTan, [](const CLD &z) { return std::tan(z); }},
      {"cot", ComplexCot, [](const CLD &z) { return 1.0L / std::tan(z); }},
      {"sinh", ComplexSinh, [](const CLD &z) { return std::sinh(z); }},
      {"cosh", ComplexCosh, [](const CLD &z) { return std::cosh(z); }},
      {"tanh", ComplexTanh, [](const CLD &z) { return std::tanh(z); }},
      {"sinc", ComplexSinc, [](const CLD &z) { return std::sin(z) / z; }},
      {"asin", ComplexAsin, [](const CLD &z) { return std::asin(z); }},
      {"acos", ComplexAcos, [](const CLD &z) { return std::acos(z); }},
      {"asinh", ComplexAsinh, [](const CLD &z) { return std::asinh(z); }},
      {"atan", ComplexAtan, [](const CLD &z) { return std::atan(z); }},
      {"atanh", ComplexAtanh, [](const CLD &z) { return std::atanh(z); }},
  };
  // None of the points is 0, because the references for cot and sinc divide by tan z and by z. The
  // point 2 + 0i lies on the branch cuts of asin, acos and atanh, where the entry has to choose
  // the same side as the library does for a positive zero.
  const CLD points[] = {{0.5L, 0.25L}, {-1.25L, 2}, {3, -0.5L}, {-0.1L, -0.7L}, {2, 0}};
  for (const ComplexCase &c : cases) {
    for (const CLD &z : points) {
      SCOPED_TRACE(::testing::Message() << c.what << " of " << static_cast<double>(z.real())
                                        << " + " << static_cast<double>(z.imag()) << "i");
      const auto got = X87Call(c.entry, {z.real(), z.imag()}, 2);
      const CLD want = c.reference(z);
      // The error is measured on the complex number as a whole, so a part that is tiny beside the
      // other may be off by more than 1e-15 of itself.
      const floatExt scale = std::abs(want);
      EXPECT_LE(std::abs(CLD(got[0], got[1]) - want), 1e-15L * scale);
    }
  }
}

// The principal acosh has a real part that is not negative. Above the real axis it equals i acos z
// and below it -i acos z, so the pair 3 + 0.5i and 3 - 0.5i needs opposite signs.
TEST_F(ExtMath, ComplexAcoshGivesThePrincipalValueInBothHalfPlanes) {
  // i acos z alone would give the negated value below the real axis.
  for (const CLD z : {CLD(0.5L, 0.25L), CLD(-2, 1), CLD(3, 0.5L), CLD(3, -0.5L), CLD(-0.5L, -2)}) {
    const auto got = X87Call(ComplexAcosh, {z.real(), z.imag()}, 2);
    const CLD want = std::acosh(z);
    EXPECT_LE(std::abs(CLD(got[0], got[1]) - want), 1e-15L * std::abs(want));
  }
}

// tan(x + iy) tends to i as y grows. A formula using cosh 2y = cosh 12000 overflows and ends in
// inf/inf. The true real part is near 1e-5211, below the smallest denormal, so exactly 0 is right.
TEST_F(ExtMath, TangentsFarFromTheAxisAreNotNaN) {
  auto t = X87Call(ComplexTan, {0.5L, 6000}, 2);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 1);
  t = X87Call(ComplexTanh, {-6000, 0.5L}, 2);
  EXPECT_EQ(t[0], -1);
  EXPECT_EQ(t[1], 0);
}

TEST_F(ExtMath, CppFormsAgreeWithTheEntries) {
  // Compared exactly, not by Near: the C++ form and the register entry must deliver the same
  // value.
  EXPECT_EQ(kx::Sinh(0.75L), X87Call(Sinh, {0.75L}, 1)[0]);
  EXPECT_TRUE(Near(kx::PowerX(3, 4), 81, 1e-18L));
  const ExtComplex a = kx::ComplexAtanh({0.25L, 0.5L});
  const auto e = X87Call(ComplexAtanh, {0.25L, 0.5L}, 2);
  EXPECT_EQ(a.re, e[0]);
  EXPECT_EQ(a.im, e[1]);
}

TEST(FPEnv, InitAndStatusWord) {
  // This control word selects rounding toward zero and 24-bit precision, so FPUInit has both
  // fields to put back.
  kx::FPSetControl(0x0C7F);
  FPUInit();
  EXPECT_EQ(kx::FPGetControl(), kx::kFPDefaultControl);
  EXPECT_EQ(ExceptionFlags(), 0);
  // volatile keeps the division at run time; folded by the compiler, it would raise no flag.
  volatile floatExt zero = 0;
  volatile floatExt r = 1 / zero;
  (void)r;
  EXPECT_EQ(CheckFPStat() & 0x04, 0x04);
  kx::FPClearExceptions();
  EXPECT_EQ(ExceptionFlags(), 0);
}

TEST(FPEnv, DefaultPrecisionKeepsSixtyFourBits) {
  FPUInit();
  // 2^-63 is the last bit of a 64-bit significand whose value is 1, so the sum differs from 1 only
  // at full precision.
  volatile floatExt one = 1, tiny = 0x1p-63L;
  EXPECT_NE(one + tiny, one);  // lost under 53-bit precision control
}

}  // namespace
