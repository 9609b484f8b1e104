// The float operation sequences run in the test process against the long
// double library: unary and binary operations over signed zeros,
// infinities, NaN, denormals and large values, compares and branches
// (NaN takes only not-equal), and the complex functions. Results agree
// within 1e-15 relative (the emulator computes FSIN, FCOS and FPTAN in
// double precision: the trigonometric rows leave out tiny and huge
// arguments); exact operations agree exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "codegentest.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxufp.h"

namespace {

using cgtest::DataImage;
using cgtest::Proc;
using LD = long double;
using CX = std::complex<long double>;

// The namespace-scope initializer registers the environment before main runs, so its set-up comes
// ahead of the first test. Google Test takes ownership of the object, so it must not be deleted
// here.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

// Type codes handed to the load, store and compare routines. In the data image F64 is an 8-byte
// double, FX a 10-byte extended value and C64 two doubles side by side; CXT is used for complex
// values held on the float stack.
constexpr int32 F64 = 10, FX = 11, C64 = 13, CXT = 14;
// Byte offsets of the operands and results in the data image. The gaps leave room for the largest
// item stored, a 16-byte C64; kScratch also takes up to seven extended values 12 bytes apart, so
// it reaches 680 + 6 * 12 + 10 = 762.
constexpr int32 kA = 528, kB = 560, kR = 600, kR2 = 640, kScratch = 680;

const LD kInf = std::numeric_limits<LD>::infinity();
const LD kNaN = std::numeric_limits<LD>::quiet_NaN();
const LD kExtDenormal = std::numeric_limits<LD>::denorm_min();

// Ten bytes are the whole x87 extended value; the rest of a long double is padding, so copying
// sizeof(LD) would write past the slot that FX code reads and writes.
void Put(DataImage &ds, int32 at, LD v) { std::memcpy(&ds.At(at), &v, 10); }
LD Get(DataImage &ds, int32 at) {
  LD v = 0;
  std::memcpy(&v, &ds.At(at), 10);
  return v;
}

// Equal within `rel`, both NaN, or the same infinity; exact when rel is 0.
::testing::AssertionResult Near(LD got, LD want, LD rel) {
  // One NaN against a number falls through to the failure at the end. Infinities are compared with
  // == because their difference would be NaN.
  if (std::isnan(want) || std::isnan(got)) {
    if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
  } else if (std::isinf(want) || std::isinf(got) || rel == 0) {
    // The sign bit is compared too, so at rel 0 a result of -0 does not pass for +0.
    if (got == want && std::signbit(got) == std::signbit(want)) return ::testing::AssertionSuccess();
  } else if (std::fabs(got - want) <= rel * std::fabs(want) || std::fabs(got - want) < 1e-4900L) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << double(got) << " want " << double(want) << " (difference "
                                       << double(got - want) << ")";
}

// 1e-310 is a denormal as a double but a normal extended value, and 1e4000 overflows a double, so
// a sequence that passed its operand through double precision would show up in the exact rows.
const std::vector<LD> kValues = {0.0L, -0.0L, 0.5L, -0.5L, 1.0L, -1.0L, 2.5L, -2.5L, 10.0L, 0.3L, 100.0L, -100.0L,
                                 1e-310L, kExtDenormal, 1e300L, 1e4000L, kInf, -kInf, kNaN};

// One row: the operation code, the reference it must match, whether TrigSkips filters its
// arguments, and the relative tolerance. A rel of 0 asks for an identical value including the sign
// of zero.
struct Unary {
  int32 op;
  std::function<LD(LD)> ref;
  bool trig = false;
  LD rel = 1e-15L;
};

// Zero is returned as it is, where logb would give minus infinity. For either infinity logb gives
// plus infinity, so the sign stays with Mantissa.
LD Exponent(LD x) { return (x == 0 || std::isnan(x)) ? x : std::logb(x); }
LD Mantissa(LD x) {
  // Infinity must leave early: its logb is infinite and cannot be converted to int. For an
  // ordinary value such as 10, logb is 3 and the result is 10 / 8 = 1.25; the sign of x is kept.
  if (x == 0 || std::isnan(x) || std::isinf(x)) return x;
  return std::scalbn(x, -int(std::logb(x)));
}

// Rows that omit the last two fields get the Unary defaults: no argument filter and 1e-15. Op 1
// follows the current rounding mode, so under round-to-even both 0.5 and -0.5 become zeros of
// their own sign and 2.5 becomes 2. Op 130 gives +0 for both zeros, which the exact comparison
// enforces.
std::vector<Unary> UnaryTable() {
  return {
      {0, [](LD x) { return x; }, false, 0},
      {1, [](LD x) { return std::nearbyint(x); }, false, 0},
      {2, [](LD x) { return std::sinh(x); }},
      {25, [](LD x) { return std::cosh(x); }},
      {9, [](LD x) { return std::tanh(x); }},
      {137, [](LD x) { return std::asinh(x); }},
      {138, [](LD x) { return std::acosh(x); }},
      {13, [](LD x) { return std::atanh(x); }},
      {6, [](LD x) { return std::log1p(x); }},
      {3, [](LD x) { return std::trunc(x); }, false, 0},
      {128, [](LD x) { return std::floor(x); }, false, 0},
      {129, [](LD x) { return std::ceil(x); }, false, 0},
      {4, [](LD x) { return std::sqrt(x); }, false, 0},
      {8, [](LD x) { return std::expm1(x); }},
      {16, [](LD x) { return std::exp(x); }},
      {17, [](LD x) { return std::exp2(x); }},
      {18, [](LD x) { return std::pow(10.0L, x); }},
      {10, [](LD x) { return std::atan(x); }},
      {12, [](LD x) { return std::asin(x); }},
      {28, [](LD x) { return std::acos(x); }},
      {14, [](LD x) { return std::sin(x); }, true},
      {29, [](LD x) { return std::cos(x); }, true},
      {15, [](LD x) { return std::tan(x); }, true},
      {134, [](LD x) { return 1 / std::sin(x); }, true},
      {135, [](LD x) { return 1 / std::cos(x); }, true},
      {136, [](LD x) { return 1 / std::tan(x); }, true},
      {139, [](LD x) { return x == 0 ? 1.0L : std::sin(x) / x; }, true},
      {20, [](LD x) { return std::log(x); }},
      {21, [](LD x) { return std::log10(x); }},
      {22, [](LD x) { return std::log2(x); }},
      {24, [](LD x) { return std::fabs(x); }, false, 0},
      {26, [](LD x) { return -x; }, false, 0},
      {30, Exponent, false, 0},
      {31, Mantissa, false, 0},
      {130, [](LD x) { return std::isnan(x) ? x : x == 0 ? 0.0L : x > 0 ? 1.0L : -1.0L; }, false, 0},
      {131, [](LD x) { return 1 / x; }, false, 0},
      {132, [](LD x) { return x + 1; }, false, 0},
      {133, [](LD x) { return x - 1; }, false, 0},
      // Halving (the complex square root's half angle) scales by 2^-1.
      {154, [](LD x) { return x / 2; }, false, 0},
  };
}

// Zero is let through by the x != 0 guard, and NaN fails all three tests and so is run as well. Of
// the finite entries in kValues, those from 0.3 to 100 in magnitude stay, while 1e-310, the
// denormal, 1e300 and 1e4000 are dropped.
bool TrigSkips(LD x) { return std::isinf(x) || (x != 0 && std::fabs(x) < 1e-300L) || std::fabs(x) > 1e5L; }

TEST(RunFloat, UnaryOperationsAgreeWithTheLongDoubleLibrary) {
  for (const Unary &u : UnaryTable()) {
    // n = 0 on the top; n = 1 with another value above it.
    for (int32 n : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "op " << u.op << " n " << n);
      // The code is generated once per operation and depth, then run for every argument. With n =
      // 1 the constant pushed last is on top, so it has to be stored and popped first; the result
      // underneath then goes to kR.
      Proc p([&] {
        UfpBegin();
        UfpLoadOp(0, FX, kOpDS, kA, FX);
        if (n) UfpConst(FX, 6);
        UfpUnop(u.op, n);
        if (n) UfpStore(FX, kOpDS, kR2, 1);
        UfpStore(FX, kOpDS, kR, 1);
        UfpEnd();
      });
      ASSERT_TRUE(p.ok());
      for (LD x : kValues) {
        if (u.trig && TrigSkips(x)) continue;
        DataImage ds;
        Put(ds, kA, x);
        p.Run(ds.ptr());
        EXPECT_TRUE(Near(Get(ds, kR), u.ref(x), u.rel)) << "x = " << double(x);
        if (n) {
          // Constant 6 is pi. The comparison is exact, so an operation that disturbs the entry
          // above its operand, even by one bit, fails here.
          EXPECT_EQ(Get(ds, kR2), 3.141592653589793238462643383279502884L) << "the value above is kept";
        }
      }
    }
  }
}

TEST(RunFloat, TheIssuesEdgeCasesHoldExactly) {
  struct Case {
    int32 op;
    LD x, want;
  };
  // Most of these inputs also occur in kValues, but there ops 8, 16, 17 and 139 have a tolerance.
  // Here rel is 0, so expm1 of minus infinity must be exactly -1, and the zero results must be +0.
  const std::vector<Case> cases = {{8, -kInf, -1}, {8, 0, 0},      {8, kInf, kInf},  {17, -kInf, 0},
                                   {17, kInf, kInf}, {16, -kInf, 0}, {130, -0.0L, 0}, {139, 0, 1}};
  for (const Case &c : cases) {
    Proc p([&] {
      UfpBegin();
      UfpLoadOp(0, FX, kOpDS, kA, FX);
      UfpUnop(c.op, 0);
      UfpStore(FX, kOpDS, kR, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    DataImage ds;
    Put(ds, kA, c.x);
    p.Run(ds.ptr());
    EXPECT_TRUE(Near(Get(ds, kR), c.want, 0)) << "op " << c.op << " x " << double(c.x);
  }
  // e^x - 1 and 2^x of NaN stay NaN.
  for (int32 op : {8, 17}) {
    // NaN gets its own loop because the sequences for infinite arguments must not catch it. The
    // operation is given to the load itself, which covers that entry point as well as UfpUnop.
    Proc p([&] {
      UfpBegin();
      UfpLoadOp(op, FX, kOpDS, kA, FX);  // the unary op applied by the load
      UfpStore(FX, kOpDS, kR, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    DataImage ds;
    Put(ds, kA, kNaN);
    p.Run(ds.ptr());
    EXPECT_TRUE(std::isnan(Get(ds, kR))) << op;
  }
}

TEST(RunFloat, TwinResultsSitTopAndBelow) {
  // One operand becomes two entries, hence the two popping stores. Op 48 leaves the sine on top
  // and the cosine below; op 147 leaves the mantissa on top and the exponent below. For 100 that
  // is 1.5625 and 6, since 1.5625 * 64 = 100.
  for (int32 op : {48, 147}) {
    Proc p([&] {
      UfpBegin();
      UfpLoadOp(0, FX, kOpDS, kA, FX);
      UfpUnop(op, 0);
      UfpStore(FX, kOpDS, kR, 1);
      UfpStore(FX, kOpDS, kR2, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    for (LD x : {0.5L, -2.5L, 100.0L, 0.0L}) {
      DataImage ds;
      Put(ds, kA, x);
      p.Run(ds.ptr());
      if (op == 48) {
        EXPECT_TRUE(Near(Get(ds, kR), std::sin(x), 1e-15L)) << double(x);
        EXPECT_TRUE(Near(Get(ds, kR2), std::cos(x), 1e-15L)) << double(x);
      } else {
        EXPECT_TRUE(Near(Get(ds, kR), Mantissa(x), 0)) << double(x);
        EXPECT_TRUE(Near(Get(ds, kR2), Exponent(x), 0)) << double(x);
      }
    }
  }
}

// ---- Binary operations ----

struct Binary {
  int32 op;
  std::function<LD(LD, LD)> ref;
  std::function<bool(LD, LD)> domain;
  LD rel = 0;
};

bool Any(LD, LD) { return true; }
bool Finite(LD a, LD b) { return std::isfinite(a) && std::isfinite(b); }

// Ops 33 and 37 return D when S is zero, where the library functions would give NaN. They differ
// in rounding the quotient: for D = -2.5 and S = 3, op 33 truncates and keeps -2.5, while op 37
// rounds to -1 and gives 0.5. Op 38 truncates its scale, so 7.25 with -2.5 is 7.25 / 4 = 1.8125;
// its domain keeps the conversion to int in range.
std::vector<Binary> BinaryTable() {
  // Ops 145 and 146 treat NaN differently, and the order of their comparisons matters. The
  // maximum, 145, returns D when either operand is NaN; the minimum, 146, returns S, because b >=
  // a is then false. On a tie both return D, which decides the sign when the operands are +0 and
  // -0.
  return {
      {34, [](LD a, LD b) { return a + b; }, Any},
      {35, [](LD a, LD b) { return a * b; }, Any},
      {40, [](LD a, LD b) { return a - b; }, Any},
      {140, [](LD a, LD b) { return b - a; }, Any},
      {32, [](LD a, LD b) { return a / b; }, Any},
      {141, [](LD a, LD b) { return b / a; }, Any},
      {33, [](LD a, LD b) { return b == 0 ? a : std::fmod(a, b); }, Any},
      {37, [](LD a, LD b) { return b == 0 ? a : std::remainder(a, b); }, Any},
      {38, [](LD a, LD b) { return std::scalbn(a, int(std::trunc(b))); },
       [](LD a, LD b) { return !std::isnan(b) && std::fabs(b) < 1e4L && !std::isinf(a); }},
      {142, [](LD a, LD b) { return std::atan2(a, b); }, Any, 1e-15L},
      {143, [](LD a, LD b) { return std::log(a) / std::log(b); },
       [](LD a, LD b) { return Finite(a, b) && a > 0 && b > 0 && b != 1; }, 1e-15L},
      {144, [](LD a, LD b) { return std::pow(a, b); },
       [](LD a, LD b) { return Finite(a, b) && a > 0 && std::fabs(b) < 100; }, 1e-15L},
      {145, [](LD a, LD b) { return (b <= a || std::isnan(a) || std::isnan(b)) ? a : b; }, Any},
      {146, [](LD a, LD b) { return b >= a ? a : b; }, Any},
  };
}

TEST(RunFloat, BinaryOperationsInEveryFormAgreeWithCxx) {
  const std::vector<LD> values = {0.0L, -0.0L, 1.0L, -2.5L, 3.0L, 7.25L, 1e300L, 1e-310L, kInf, -kInf, kNaN};
  for (const Binary &b : BinaryTable()) {
    // D = a below, S = b on top: popping into entry 1, into entry 1
    // without a pop, and into the top from entry 1 (D and S swapped).
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(testing::Message() << "op " << b.op << " form " << form);
      // The forms leave different stacks. Form 0 leaves the result alone, form 1 leaves S above
      // the result, and form 2 leaves the result above the old entry 1. The extra store to
      // kScratch pops the leftover, so each form has emptied the stack before UfpEnd.
      Proc p([&] {
        UfpBegin();
        UfpLoadOp(0, FX, kOpDS, kA, FX);
        UfpLoadOp(0, FX, kOpDS, kB, FX);
        if (form == 0) {
          UfpBinop(b.op, 0, 1, 1);
        } else if (form == 1) {
          UfpBinop(b.op, 0, 1, 0);
          UfpStore(FX, kOpDS, kScratch, 1);
        } else {
          UfpBinop(b.op, 1, 0, 0);
          UfpStore(FX, kOpDS, kR, 1);
          UfpStore(FX, kOpDS, kScratch, 1);
        }
        if (form != 2) UfpStore(FX, kOpDS, kR, 1);
        UfpEnd();
      });
      ASSERT_TRUE(p.ok());
      for (LD x : values)
        for (LD y : values) {
          // In form 2 the top entry y is the destination, so the roles swap. With op 40, x = 7.25
          // and y = 3, forms 0 and 1 must give 4.25 and form 2 must give -4.25.
          const LD d = form == 2 ? y : x, s = form == 2 ? x : y;
          if (!b.domain(d, s)) continue;
          DataImage ds;
          Put(ds, kA, x);
          Put(ds, kB, y);
          p.Run(ds.ptr());
          EXPECT_TRUE(Near(Get(ds, kR), b.ref(d, s), b.rel)) << "D " << double(d) << " S " << double(s);
        }
    }
  }
  // The load that combines: the previous top is D, the loaded value S.
  Proc p([] {
    UfpBegin();
    UfpLoadOp(0, F64, kOpDS, kA, FX);
    UfpLoadOp(40, F64, kOpDS, kB, FX);
    UfpStore(F64, kOpDS, kR, 1);
    UfpEnd();
  });
  ASSERT_TRUE(p.ok());
  DataImage ds;
  const double a = 10, bb = 4;
  std::memcpy(&ds.At(kA), &a, 8);
  std::memcpy(&ds.At(kB), &bb, 8);
  p.Run(ds.ptr());
  double r = 0;
  std::memcpy(&r, &ds.At(kR), 8);
  EXPECT_EQ(r, 6.0);
}

// ---- Compares ----

bool Holds(LD a, int32 cc, LD b) {
  switch (cc) {
    case 130: return a == b;
    case 131: return !(a == b);
    case 132: return a < b;
    case 133: return a <= b;
    case 134: return a > b;
    case 135: return a >= b;
    default: return std::isnan(a) || std::isnan(b);  // 128, 136: unordered
  }
}

TEST(RunFloat, ComparesAndBranchesTakeOnlyNotEqualForNaN) {
  const std::vector<LD> values = {-kInf, -1.0L, -0.0L, 0.0L, 1e-310L, 2.0L, kInf, kNaN};
  const std::vector<int32> conds = {128, 130, 131, 132, 133, 134, 135, 136};
  // Turns a branch into a value: falling through puts 0 in EAX and jumps over the other move,
  // while a taken branch puts 1 there. Both roads meet at the end label, so code emitted
  // afterwards runs either way.
  auto taken = [](const std::function<void(int32)> &branch) {
    const int32 yes = GenNewLabel(), end = GenNewLabel();
    branch(yes);
    EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
    GenJump(2, kOpLabel, end);
    GenDefineLabel(yes);
    EncMov(3, kOpImm, 1, OpReg(kEAX), 0);
    GenDefineLabel(end);
  };
  for (int32 cc : conds) {
    SCOPED_TRACE(cc);
    // EAX := (a cc b), a pushed first.
    Proc set([cc] {
      UfpBegin();
      UfpLoadOp(0, FX, kOpDS, kA, FX);
      UfpLoadOp(0, FX, kOpDS, kB, FX);
      UfpCompare(FX, cc, 0);
      UfpEnd();
    });
    // Branch on (top cc entry 1), both popped; and the same kept (mode 0).
    Proc branch2([&] {
      UfpBegin();
      UfpLoadOp(0, FX, kOpDS, kA, FX);
      UfpLoadOp(0, FX, kOpDS, kB, FX);
      taken([&](int32 l) { UfpCompareBranch(0, cc, 1, 2, l, 2); });
      UfpEnd();
    });
    // Nothing is popped by the branch, so both operands must still be there on either road. The
    // two stores afterwards take b from the top and then a, and would catch a pop or an exchange
    // left undone.
    Proc branch0([&] {
      UfpBegin();
      UfpLoadOp(0, FX, kOpDS, kA, FX);
      UfpLoadOp(0, FX, kOpDS, kB, FX);
      taken([&](int32 l) { UfpCompareBranch(1, cc, 0, 1, l, 0); });  // entry 1 (a) cc top (b)
      UfpStore(FX, kOpDS, kR, 1);
      UfpStore(FX, kOpDS, kR2, 1);
      UfpEnd();
    });
    // Branch on (a cc 0) with a popped.
    Proc test([&] {
      UfpBegin();
      UfpLoadOp(0, FX, kOpDS, kA, FX);
      taken([&](int32 l) { UfpTestBranch(0, cc, 2, l, 1); });
      UfpEnd();
    });
    ASSERT_TRUE(set.ok() && branch2.ok() && branch0.ok() && test.ok());
    for (LD a : values)
      for (LD b : values) {
        DataImage ds;
        Put(ds, kA, a);
        Put(ds, kB, b);
        EXPECT_EQ(set.Run(ds.ptr()), Holds(a, cc, b) ? 1 : 0) << double(a) << " vs " << double(b);
        EXPECT_EQ(branch2.Run(ds.ptr()), Holds(b, cc, a) ? 1 : 0) << double(b) << " vs " << double(a);
        EXPECT_EQ(branch0.Run(ds.ptr()), Holds(a, cc, b) ? 1 : 0) << double(a) << " vs " << double(b);
        EXPECT_TRUE(Near(Get(ds, kR), b, 0)) << "the entries are kept in their places";
        EXPECT_TRUE(Near(Get(ds, kR2), a, 0));
      }
    for (LD a : values) {
      DataImage ds;
      Put(ds, kA, a);
      // Both zeros compare equal to 0 here, so -0.0 must not be taken as less than zero.
      EXPECT_EQ(test.Run(ds.ptr()), Holds(a, cc, 0) ? 1 : 0) << double(a);
    }
  }
}

// ---- Complex values ----

void PutC(DataImage &ds, int32 at, CX z) {
  const double re = double(z.real()), im = double(z.imag());
  std::memcpy(&ds.At(at), &re, 8);
  std::memcpy(&ds.At(at + 8), &im, 8);
}
CX GetC(DataImage &ds, int32 at) {
  double re = 0, im = 0;
  std::memcpy(&re, &ds.At(at), 8);
  std::memcpy(&im, &ds.At(at + 8), 8);
  return {re, im};
}
::testing::AssertionResult NearC(CX got, CX want) {
  // The error is measured against the size of the whole number, so a part that should be zero may
  // be off by a rounding error of the other part. The added 1e-300 keeps the bound above zero when
  // the expected value is 0. A NaN in the result fails the comparison.
  const LD scale = std::abs(want) + 1e-300L;
  if (std::abs(got - want) <= 1e-14L * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << double(got.real()) << ", " << double(got.imag()) << ") want ("
                                       << double(want.real()) << ", " << double(want.imag()) << ")";
}

// No entry is zero, so division, the reciprocal and sin(z) / z need no special case. 0.5 + 0i lies
// on the branch cut of acosh, where the sign of the zero imaginary part chooses the side.
const std::vector<CX> kZs = {{0.3L, 0.4L}, {-1.2L, 0.7L}, {2.0L, -0.5L}, {0.5L, 0.0L}};

// A complex function of z at kA, stored at kR, against C++ for every z.
void CheckOneArgument(const std::function<void()> &body, const std::function<CX(CX)> &ref) {
  // The body has to store its result at kR and pop it, since only the load is emitted here.
  // ASSERT_TRUE returns from this helper alone, so the calling test carries on with its next
  // function.
  Proc p([&] {
    UfpBegin();
    UfpLoadOp(0, C64, kOpDS, kA, C64);
    body();
    UfpEnd();
  });
  ASSERT_TRUE(p.ok());
  for (CX z : kZs) {
    DataImage ds;
    PutC(ds, kA, z);
    p.Run(ds.ptr());
    EXPECT_TRUE(NearC(GetC(ds, kR), ref(z))) << double(z.real()) << " " << double(z.imag());
  }
}

TEST(RunComplex, ArithmeticPolarFormsAndFunctionsAgreeWithStdComplex) {
  struct Two {
    const char *name;
    std::function<void()> op;
    std::function<CX(CX, CX)> ref;
  };
  // w is loaded first and lies below z, so the division is the lower value by the top one.
  const std::vector<Two> twos = {
      {"divide", UfpComplexDivide, [](CX w, CX z) { return w / z; }},
      {"multiply", UfpComplexMultiply, [](CX w, CX z) { return w * z; }},
  };
  for (const Two &t : twos) {
    SCOPED_TRACE(t.name);
    Proc p([&] {
      UfpBegin();
      UfpLoadOp(0, C64, kOpDS, kA, C64);
      UfpLoadOp(0, C64, kOpDS, kB, C64);
      t.op();
      UfpStore(C64, kOpDS, kR, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    for (CX w : kZs)
      for (CX z : kZs) {
        DataImage ds;
        PutC(ds, kA, w);
        PutC(ds, kB, z);
        p.Run(ds.ptr());
        EXPECT_TRUE(NearC(GetC(ds, kR), t.ref(w, z)));
      }
  }
  struct One {
    const char *name;
    std::function<void()> op;
    std::function<CX(CX)> ref;
  };
  // Polar values use the same pair, with the magnitude in the real part and the angle in the
  // imaginary part. The magnitude row leaves a single real, so it pushes a zero and exchanges the
  // two: the real part must be on top for the complex store.
  const std::vector<One> ones = {
      {"to polar", UfpComplexToPolar, [](CX z) { return CX(std::abs(z), std::arg(z)); }},
      {"from polar", UfpPolarToComplex, [](CX z) { return std::polar(z.real(), z.imag()); }},
      {"reciprocal", UfpComplexRecip, [](CX z) { return 1.0L / z; }},
      {"magnitude", [] { UfpComplexAbs(), UfpConst(F64, 0), UfpExchange(1); }, [](CX z) { return CX(std::abs(z), 0); }},
  };
  for (const One &o : ones) {
    SCOPED_TRACE(o.name);
    CheckOneArgument([&] { o.op(), UfpStore(C64, kOpDS, kR, 1); }, o.ref);
  }
  // The codes mean the same functions as in UnaryTable. These calls take the destination
  // themselves, so no UfpStore follows them.
  const std::vector<std::pair<int32, std::function<CX(CX)>>> funcs = {
      {2, [](CX z) { return std::sinh(z); }},      {9, [](CX z) { return std::tanh(z); }},
      {10, [](CX z) { return std::atan(z); }},     {12, [](CX z) { return std::asin(z); }},
      {13, [](CX z) { return std::atanh(z); }},    {14, [](CX z) { return std::sin(z); }},
      {15, [](CX z) { return std::tan(z); }},      {25, [](CX z) { return std::cosh(z); }},
      {28, [](CX z) { return std::acos(z); }},     {29, [](CX z) { return std::cos(z); }},
      {134, [](CX z) { return 1.0L / std::sin(z); }}, {135, [](CX z) { return 1.0L / std::cos(z); }},
      {136, [](CX z) { return 1.0L / std::tan(z); }}, {137, [](CX z) { return std::asinh(z); }},
      {138, [](CX z) { return std::acosh(z); }},   {139, [](CX z) { return std::sin(z) / z; }},
  };
  for (const auto &[op, ref] : funcs) {
    SCOPED_TRACE(op);
    // The init-capture is needed because before C++20 a lambda cannot capture a structured binding
    // directly.
    CheckOneArgument([op = op] { UfpComplexUnop(op, C64, kOpDS, kR); }, ref);
  }
  Proc sc([] {
    UfpBegin();
    UfpLoadOp(0, C64, kOpDS, kA, C64);
    UfpComplexSinCos(C64, kOpDS, kR, kOpDS, kR2);
    UfpEnd();
  });
  ASSERT_TRUE(sc.ok());
  for (CX z : kZs) {
    DataImage ds;
    PutC(ds, kA, z);
    sc.Run(ds.ptr());
    EXPECT_TRUE(NearC(GetC(ds, kR), std::sin(z)));
    EXPECT_TRUE(NearC(GetC(ds, kR2), std::cos(z)));
  }
  // Complex equality compares both parts; a real loaded as complex has 0i.
  for (int32 cc : {130, 131}) {
    Proc p([cc] {
      UfpBegin();
      UfpLoadOp(0, C64, kOpDS, kA, CXT);
      UfpLoadOp(0, F64, kOpDS, kB, CXT);
      UfpCompare(CXT, cc, 0);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    for (CX z : kZs) {
      DataImage ds;
      PutC(ds, kA, z);
      const double b = 0.5;
      std::memcpy(&ds.At(kB), &b, 8);
      // 0.5 equals just the last entry of kZs. For it code 130 must give 1 and 131 must give 0;
      // for the other three entries the answers are reversed.
      EXPECT_EQ(p.Run(ds.ptr()), ((z == CX(0.5L, 0)) == (cc == 130)) ? 1 : 0);
    }
  }
}

// Real factors (both imaginary parts zero) and values on an axis take the
// short roads of multiply and magnitude; every case also runs with seven
// values below it, so the operands and the roads' scratch spill and the
// values below must come back untouched.
TEST(RunComplex, MultiplyAndMagnitudeShortRoadsKeepInfinitiesAndTinyValues) {
  const LD pi = 3.141592653589793238462643383279502884L;
  struct Mul {
    CX w, z, want;
  };
  // The third row needs -0 to count as a zero factor and still come out as -0. In the last row the
  // general formula gives 2 * 3 - NaN * 0 and 2 * 0 + NaN * 3, so both parts are NaN.
  const std::vector<Mul> muls = {
      {{kInf, 0}, {2, 0}, {kInf, 0}},        // the general road gives NaN i
      {{2, 0}, {3, 0}, {6, 0}},
      {{2, -0.0L}, {3, -0.0L}, {6, -0.0L}},
      {{kNaN, 0}, {1, 0}, {kNaN, 0}},
      {{1, 2}, {3, 4}, {-5, 10}},            // general
      {{2, 0}, {3, 1}, {6, 2}},              // one zero only: general
      {{2, kNaN}, {3, 0}, {kNaN, kNaN}},     // NaN is not zero
  };
  // The x87 stack has eight registers. Seven constants and two complex operands make eleven
  // entries, so some must go to memory and come back.
  for (int32 below : {0, 7}) {
    Proc p([below] {
      UfpBegin();
      for (int32 k = 0; k < below; ++k) UfpConst(FX, 6);
      UfpLoadOp(0, C64, kOpDS, kA, CXT);
      UfpLoadOp(0, C64, kOpDS, kB, CXT);
      UfpComplexMultiply();
      UfpStore(C64, kOpDS, kR, 1);
      for (int32 k = 0; k < below; ++k) UfpStore(FX, kOpDS, kScratch + 12 * k, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    for (const Mul &m : muls) {
      DataImage ds;
      PutC(ds, kA, m.w);
      PutC(ds, kB, m.z);
      p.Run(ds.ptr());
      const CX got = GetC(ds, kR);
      const std::string what = testing::PrintToString(double(m.w.real())) + "," +
                               testing::PrintToString(double(m.w.imag())) + " x " +
                               testing::PrintToString(double(m.z.real())) + "," +
                               testing::PrintToString(double(m.z.imag())) + " below " + std::to_string(below);
      // The parts are compared one by one with Near, because NearC cannot accept an expected NaN
      // or infinity.
      EXPECT_TRUE(Near(got.real(), m.want.real(), 0)) << what;
      EXPECT_TRUE(Near(got.imag(), m.want.imag(), 0)) << what;
      for (int32 k = 0; k < below; ++k) EXPECT_EQ(Get(ds, kScratch + 12 * k), pi) << what;
    }
  }
  struct Abs {
    LD a, b, want;
  };
  const std::vector<Abs> abss = {
      {0, -3, 3},         {-4, 0, 4},          {3, 4, 5},
      {1e-3000L, 0, 1e-3000L},                 // its square is below the smallest extended value
      {0, -1e3000L, 1e3000L},                  // its square overflows
      {-0.0L, -0.0L, 0},  {kInf, 0, kInf},     {0, -kInf, kInf},
      {0, kNaN, kNaN},    {kNaN, 1, kNaN},     {kNaN, 0, kNaN},
  };
  for (int32 below : {0, 7}) {
    Proc p([below] {
      UfpBegin();
      for (int32 k = 0; k < below; ++k) UfpConst(FX, 6);
      // b is loaded first so that a ends on top, the layout a complex load leaves with its real
      // part on top. Two FX loads are used because the doubles of PutC cannot hold 1e-3000 or
      // 1e3000.
      UfpLoadOp(0, FX, kOpDS, kB, FX);
      UfpLoadOp(0, FX, kOpDS, kA, FX);  // a on top
      UfpComplexAbs();
      UfpStore(FX, kOpDS, kR, 1);
      for (int32 k = 0; k < below; ++k) UfpStore(FX, kOpDS, kScratch + 12 * k, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    for (const Abs &c : abss) {
      DataImage ds;
      Put(ds, kA, c.a);
      Put(ds, kB, c.b);
      p.Run(ds.ptr());
      // With a zero part the answer is the other part's absolute value and must be exact, down to
      // +0 for two negative zeros. With both parts nonzero a square root is involved, and 1e-18
      // allows about nine units of extended precision.
      EXPECT_TRUE(Near(Get(ds, kR), c.want, c.a != 0 && c.b != 0 ? 1e-18L : 0))
          << double(c.a) << " " << double(c.b) << " below " << below;
      for (int32 k = 0; k < below; ++k) EXPECT_EQ(Get(ds, kScratch + 12 * k), pi);
    }
  }
}

}  // namespace
