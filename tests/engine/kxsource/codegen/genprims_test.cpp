// Primitive nodes generated and run: the dispatch by group (a group without
// a generator fails the compile, the entries without code by design make
// none), the binary operators over scalars, arrays and clusters against
// C++, quotient and remainder with one or both results, whole-aggregate
// comparisons through one subroutine per pair of types, the Compound
// Arithmetic node with inverted inputs, and the Cast Unit node.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "genprimtest.h"
#include "kxgenbinop.h"
#include "kxgenprims.h"
#include "kxobjmsg.h"
#include "kxtypeprop.h"
#include "kxunits.h"
#include "primdefs.h"
#include "mgpath.h"
#include "partfakes.h"
#include "rtroutines.h"

namespace {

using primtest::GetNum;
using primtest::Image;
using primtest::LD;
using primtest::PutNum;

// Returns void because ASSERT_EQ may only be used in a function that returns nothing. The table
// check comes last, after both sets of routines have been installed, and a nonzero result from
// PrimInitTable fails the setup.
void Install() {
  InstallPrimitiveCode();
  InstallRTLibRoutines();
  ASSERT_EQ(PrimInitTable(), 0);
}
// The variable is there so that registration happens during static initialization, before the
// tests run. GoogleTest takes ownership of the environment, so nothing here may delete it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

// Turns a notation such as "i32" into the numeric type code that PutNum and GetNum take. Tests
// with fixed types pass the code directly: 3 goes with i32, 2 with i16, 10 with f64 and 11 with x.
int32 CodeOf(const char *notation) { return TDCode(kx::TDFromNotation(notation).data()); }

// Adds nothing to its base: Prim, Gen, Made, Constant, at_ and dcos_ are all inherited. Prim
// leaves the data offset of each slot in at_, indexed by slot number, and the next Prim call
// replaces them.
class Prims : public primtest::PrimNodes {};

// ---- Dispatch ----

TEST_F(Prims, GroupsWithoutGeneratorsFailTheCompileAndNullEntriesMakeNoCode) {
  // Group 4's dialogs have no generator yet: the compile fails.
  const int32 io = Prim("1BDL", {}, {});
  // Emit runs the callback and hands back the bytes it produced together with the error bits, so a
  // test can check a failed compile or an empty result without running code.
  cgtest::Emitted e = cgtest::Emit([&] { Gen(io); });
  EXPECT_TRUE(e.errors & kGenErrReported);
  // The failure is expected, so it is removed from the raised list. Other tests here turn each
  // entry they find in that list into a test error.
  kx::ClearRaisedFailures();
  // Group 3: 'TOLE' waits for its generator (fails); 'U8$ ' makes no code by
  // design.
  const int32 size = Prim("TOLE", {"V", "x"}, {0, 1});
  e = cgtest::Emit([&] { Gen(size); });
  EXPECT_TRUE(e.errors & kGenErrReported);
  kx::ClearRaisedFailures();
  const int32 bytes = Prim("U8$ ", {"s", "[1]u8"}, {0, 1});
  e = cgtest::Emit([&] { EXPECT_EQ(Gen(bytes), 0); });
  EXPECT_EQ(e.errors, 0u);
  EXPECT_TRUE(e.bytes.empty());
  // An index outside the table is a consistency failure and finds nothing.
  e = cgtest::Emit([&] { EXPECT_EQ(PrimGenLookup(PrimRowCount(), 0, nullptr), nullptr); });
  // Rows count from zero, so PrimRowCount() is the first index past the end. The lookup has to do
  // both things: return null and set the reported bit.
  EXPECT_TRUE(e.errors & kGenErrReported);
  kx::ClearRaisedFailures();
  // LOAD, SAVE and REINIT never reach a procedure dispatcher; 'WTOC' has
  // none in its other modes either until its generator lands (nothing made).
  const int32 wait = Prim("WTOC", {}, {});
  for (int32 mode : {2, 3, 5}) {
    e = cgtest::Emit([&] { EXPECT_EQ(GenPrimProc(v_.bd, wait, mode), 0); });
    EXPECT_TRUE(e.bytes.empty()) << mode;
  }
}

// The return value of Gen tells two empty results apart. With no output wired it returns 0 and
// emits nothing; with a known output and second argument 0 it returns 1 and emits nothing, leaving
// the node to constant folding. The same node with second argument 1 returns 0 and does emit code.
TEST_F(Prims, UnwiredOutputsMakeNothingAndKnownOutputsWaitForConstantFolding) {
  // The last list names the wired slots. Slot 0 is the result and is left out here, while both
  // operands are wired, which shows that it is the output that decides whether code is made.
  const int32 add = Prim("ADD ", {"i32", "i32", "i32"}, {1, 2});
  cgtest::Emitted e = cgtest::Emit([&] { EXPECT_EQ(Gen(add), 0); });
  EXPECT_TRUE(e.bytes.empty()) << "no output wired: not even the inputs are read";
  const int32 sub = Prim("SUB ", {"i32", "i32", "i32"}, {0, 1, 2});
  Constant(0);
  e = cgtest::Emit([&] { EXPECT_EQ(Gen(sub, 0), 1); });
  EXPECT_TRUE(e.bytes.empty());
  e = cgtest::Emit([&] { EXPECT_EQ(Gen(sub, 1), 0); });
  EXPECT_FALSE(e.bytes.empty()) << "the constant-folding procedure generates it";
}

// ---- Scalars ----

struct Row {
  // Must be exactly four characters, padded with blanks, because the loop below copies five bytes:
  // the code and its terminator.
  const char *prim;
  // Here x is the operand in slot 2 and y the one in slot 1, whatever the terminals are called.
  // For LOGX the row puts 8 in x and 2 in y, although log_x(y) in the next test names them the
  // other way round.
  const char *x, *y, *r;  // types
  LD xv, yv, want;
};

TEST_F(Prims, ScalarOperatorsAgreeWithCxx) {
  const LD pi4 = std::atan(1.0L);
  // Rows sit at the edges of each type. 100 + 100 in i8 is 200, which wraps to -56. SCAL keeps the
  // sign, so -1 scaled by -20 stays -1, while LSLR brings in zeros, so i16 -1 shifted by -4 gives
  // 0x0FFF. ROLR returns the bits that fall out: u8 0x81 by 1 gives 0x03. LT of i8 -1 and u8 255
  // is true because the values are compared, although both have the bits 0xFF.
  const std::vector<Row> rows = {
      {"ADD ", "i8", "i8", "i8", 100, 100, -56},
      {"SUB ", "i32", "i32", "i32", 5, 7, -2},
      {"MUL ", "u16", "u16", "u16", 300, 300, 90000 % 65536},
      {"DIV ", "f64", "f64", "f64", 1, 4, 0.25},
      {"DIV ", "x", "x", "x", 1, 3, 1.0L / 3},
      {"ADD ", "i64", "i64", "i64", 1099511627776.0L, 1, 1099511627777.0L},
      {"AND ", "i64", "i64", "i64", 0x30000000FLL, 0x10000000FLL, 0x10000000FLL},
      // Scale by a power of two: x is the count, y the value.
      {"SCAL", "i16", "i16", "i16", 20, 1, 0},
      {"SCAL", "i16", "i16", "i16", -20, -1, -1},
      {"SCAL", "i16", "i16", "i16", -20, 1, 0},
      {"SCAL", "i32", "u32", "u32", -1, 2147483648.0L, 1073741824.0L},
      {"SCAL", "i32", "f64", "f64", 3, 1.5, 12},
      // Logical shift: a count of the width shifts everything out.
      {"LSLR", "i32", "u32", "u32", 32, 1, 0},
      {"LSLR", "i32", "u32", "u32", -32, 4294967295.0L, 0},
      {"LSLR", "i32", "u32", "u32", 4, 1, 16},
      {"LSLR", "i32", "i16", "i16", -4, -1, 0x0FFF},
      // 64-bit values shift on a register pair.
      {"LSLR", "i32", "u64", "u64", 36, 3, 206158430208.0L},
      {"LSLR", "i32", "u64", "u64", -63, 9223372036854775808.0L, 1},
      {"LSLR", "i32", "u64", "u64", 64, 1, 0},
      {"LSLR", "i32", "i64", "i64", -64, -1, 0},
      {"SCAL", "i16", "i64", "i64", -70, -5, -1},
      {"SCAL", "i16", "i64", "i64", -1, -4294967296.0L, -2147483648.0L},
      {"SCAL", "u8", "u64", "u64", 200, 1, 0},
      {"ROLR", "i32", "u64", "u64", 4, 0xF000000000000001ULL, 0x1F},
      {"ROLR", "i32", "u64", "u64", -4, 0x1F, 0xF000000000000001ULL},
      {"ROLR", "i32", "i64", "i64", 64, 5, 5},
      {"ROLR", "i32", "u8", "u8", 1, 0x81, 0x03},
      {"ROLR", "i32", "u8", "u8", -1, 0x81, 0xC0},
      {"AND ", "i32", "i32", "i32", 12, 10, 8},
      {"XOR ", "u8", "u8", "u8", 0xF0, 0xFF, 0x0F},
      {"NAND", "b", "b", "b", 1, 1, 0},
      {"IMPL", "b", "b", "b", 1, 0, 0},
      {"IMPL", "b", "b", "b", 0, 0, 1},
      {"NXOR", "b", "b", "b", 1, 1, 1},
      {"LT  ", "u8", "u8", "b", 200, 100, 0},
      {"LT  ", "i8", "u8", "b", -1, 255, 1},
      {"GE  ", "f64", "f64", "b", NAN, 1, 0},
      {"NE  ", "f64", "f64", "b", NAN, NAN, 1},
      {"GT  ", "u32", "u32", "b", 4294967295.0L, 1, 1},
      {"EQ  ", "b", "b", "b", 1, 1, 1},
      {"JOIN", "u8", "u8", "u16", 0x12, 0x34, 0x1234},
      {"JOIN", "u16", "u16", "u32", 0x1234, 0x5678, 0x12345678},
      {"POWX", "f64", "f64", "f64", 2, 10, 1024},
      {"LOGX", "f64", "f64", "f64", 8, 2, 3},
      {"ATN2", "x", "x", "x", 1, 1, pi4},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.prim << " " << r.x << " " << r.y << " -> " << r.r);
    // Prim takes a reference to an array of five characters, which a pointer from the table cannot
    // bind to. The code is therefore copied into a local array, and the cast passes that whole
    // array.
    char code[5];
    std::memcpy(code, r.prim, 5);
    const int32 node = Prim(reinterpret_cast<const char(&)[5]>(*code), {r.r, r.y, r.x}, {0, 1, 2});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << std::hex << p->errors();
    Image m;
    // Offsets follow the slot order given to Prim: 0 the result, 1 the y operand, 2 the x operand.
    // Swapping the two would still pass for ADD but not for SUB, DIV or the shifts.
    PutNum(m, at_[2], CodeOf(r.x), r.xv);
    PutNum(m, at_[1], CodeOf(r.y), r.yv);
    p->Run(m.ptr());
    const LD got = GetNum(m, at_[0], CodeOf(r.r));
    // The tolerance is relative to the expected value, so a row that wants 0 has a tolerance of 0
    // and must match exactly. Both sides are narrowed to double first, which lets the
    // extended-precision rows share the check.
    EXPECT_NEAR(double(got), double(r.want), 1e-15 * std::fabs(double(r.want)));
  }
}

// The terminal names of the two-input rows say what the generated code
// computes: values put in by terminal name give the result the output's
// name promises.
TEST_F(Prims, TerminalNamesMatchTheOperands) {
  struct In {
    const char *name;
    LD v;
  };
  // Operands are given by terminal name and not by slot, so the test fails if a name in the table
  // is attached to the wrong operand.
  struct Case {
    const char *prim, *type, *outType;
    std::vector<In> in;
    const char *out;
    LD want;
  };
  const LD pi = std::acos(-1.0L);
  const std::vector<Case> cases = {
      {"SUB ", "x", "x", {{"x", 5}, {"y", 3}}, "result", 2},
      {"DIV ", "x", "x", {{"x", 1}, {"y", 4}}, "result", 0.25},
      {"SCAL", "x", "x", {{"x", 1.5}, {"n", 3}}, "x * 2^n", 12},
      {"LOGX", "x", "x", {{"x", 2}, {"y", 8}}, "log_x(y)", 3},
      {"POWX", "x", "x", {{"x", 2}, {"y", 10}}, "x^y", 1024},
      {"ATN2", "x", "x", {{"y", 1}, {"x", -1}}, "atan2(y, x)", 3 * pi / 4},
      {"LT  ", "x", "b", {{"x", 1}, {"y", 2}}, "result?", 1},
      {"GE  ", "x", "b", {{"x", 1}, {"y", 2}}, "result?", 0},
      {"IMPL", "b", "b", {{"x", 1}, {"y", 0}}, "result", 0},
      {"LSLR", "i32", "i32", {{"x", 1}, {"y", 4}}, "shifted", 16},
      {"JOIN", "u8", "u16", {{"hi", 0x12}, {"lo", 0x34}}, "joined", 0x1234},
      {"QREM", "x", "x", {{"x", 7}, {"y", 2}}, "floor(x / y)", 3},
      {"QREM", "x", "x", {{"x", 7}, {"y", 2}}, "x - y * floor(x / y)", 1},
      {"MXMN", "x", "x", {{"x", 7}, {"y", 2}}, "min(x, y)", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prim);
    const kxprim::RowDef *row = nullptr;
    // Only as many characters as the row's own code has are compared, so a table code without
    // trailing blanks still matches "LT  ". Rows outside groups 2 and 3 are skipped, and if
    // several rows match, the last one is taken.
    for (const kxprim::RowDef &r : kxprim::kPrimRows)
      if (std::strncmp(r.code, c.prim, std::strlen(r.code)) == 0 && (r.group == 2 || r.group == 3)) row = &r;
    ASSERT_NE(row, nullptr);
    // Returns a value, so it cannot use ASSERT. An unknown name records a failure and falls back
    // to slot 0, which keeps the index valid while the test carries on.
    auto slotOf = [&](const char *name) {
      for (int32 s = 0; s < row->terms.count; ++s)
        if (std::strcmp(row->terms.slots[s].name, name) == 0) return s;
      ADD_FAILURE() << "no terminal named " << name;
      return 0;
    };
    std::vector<std::string> types;
    std::vector<int32> wired;
    // Types are built in slot order from the output flag, and every slot is wired. QREM and MXMN
    // therefore generate both of their results, though each case checks only the one it names.
    for (int32 s = 0; s < row->terms.count; ++s) {
      types.push_back(row->terms.slots[s].flags & kxprim::kSlotOutput ? c.outType : c.type);
      wired.push_back(s);
    }
    char code[5];
    std::memcpy(code, c.prim, 5);
    const int32 node = Prim(reinterpret_cast<const char(&)[5]>(*code), types, wired);
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << std::hex << p->errors();
    Image m;
    for (const In &i : c.in) PutNum(m, at_[size_t(slotOf(i.name))], CodeOf(types[size_t(slotOf(i.name))].c_str()), i.v);
    p->Run(m.ptr());
    const int32 out = slotOf(c.out);
    // The tolerance is absolute here. For results such as 12 or 1024 neighbouring doubles lie
    // further apart than 1e-15, so those must be exact; only 3 * pi / 4 has room for a rounding
    // step or two.
    EXPECT_NEAR(double(GetNum(m, at_[size_t(out)], CodeOf(types[size_t(out)].c_str()))), double(c.want), 1e-15);
  }
}

TEST_F(Prims, ComplexArctangentIsThatOfTheQuotient) {
  const int32 node = Prim("ATN2", {"c64", "c64", "c64"}, {0, 1, 2});
  auto p = Made(node);
  ASSERT_TRUE(p->ok()) << std::hex << p->errors();
  // xs goes to slot 2 and ys to slot 1, so the quotient is slot 2 over slot 1. The last pair, i
  // over 4, gives 0.25i, whose arctangent is purely imaginary, so a result that lost the imaginary
  // half would show.
  const std::complex<double> xs[] = {{1, 2}, {-3, 0.5}, {0, 1}};
  const std::complex<double> ys[] = {{2, 1}, {1, 1}, {4, 0}};
  for (size_t i = 0; i < 3; ++i) {
    Image m;
    m.Put<std::complex<double>>(at_[2], xs[i]);
    m.Put<std::complex<double>>(at_[1], ys[i]);
    p->Run(m.ptr());
    const std::complex<double> want = std::atan(xs[i] / ys[i]), got = m.Get<std::complex<double>>(at_[0]);
    EXPECT_NEAR(got.real(), want.real(), 1e-14) << i;
    EXPECT_NEAR(got.imag(), want.imag(), 1e-14) << i;
  }
}

TEST_F(Prims, ConvertUnitCopiesItsInputUnlessInPlace) {
  for (const char *type : {"i32", "f64"}) {
    const int32 node = Prim("UNIT", {type, type}, {0, 1});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << type;
    Image m;
    PutNum(m, at_[1], CodeOf(type), -5);
    p->Run(m.ptr());
    EXPECT_EQ(GetNum(m, at_[0], CodeOf(type)), -5) << type;
    // dcos_ is indexed by slot like at_, so entry 0 is the result. The change is made only after
    // the copying form has run, because the same node is then generated again and must emit
    // nothing.
    kx::ObjRec<ParameterRec>(v_.bd, dcos_[0])->ip = 2;  // the result shares the input's storage
    EXPECT_TRUE(cgtest::Emit([&] { EXPECT_EQ(Gen(node), 0); }).bytes.empty()) << type;
  }
}

TEST_F(Prims, QuotientAndRemainderFloorTheirQuotientAndNeverFault) {
  struct Case {
    LD x, y, q, r;
  };
  // Members are x, y, quotient, remainder. -7 / 2 is -3.5, which floors to -4, and the remainder
  // is -7 - 2 * -4 = 1, so a nonzero remainder has the sign of the divisor. A zero divisor gives
  // quotient 0 and remainder x. INT_MIN by -1 does not fit in the type: the quotient stays INT_MIN
  // and the remainder is 0.
  const std::vector<Case> ints = {{-7, 2, -4, 1},         {-7, -2, 3, -1}, {7, 0, 0, 7}, {7, -2, -4, -1},
                                  {INT_MIN, -1, INT_MIN, 0}, {INT_MIN, 1, INT_MIN, 0}, {6, 3, 2, 0}};
  // Slots: quotient, remainder, y, x.
  const int32 both = Prim("QREM", {"i32", "i32", "i32", "i32"}, {0, 1, 2, 3});
  // Copied because later Prim calls in this test overwrite at_, while each node's own offsets are
  // still needed to fill and read its image.
  const std::vector<int32> at = at_;
  auto p = Made(both);
  ASSERT_TRUE(p->ok());
  for (const Case &c : ints) {
    Image m;
    PutNum(m, at[3], 3, c.x);
    PutNum(m, at[2], 3, c.y);
    p->Run(m.ptr());
    EXPECT_EQ(GetNum(m, at[0], 3), c.q) << double(c.x) << " qr " << double(c.y);
    EXPECT_EQ(GetNum(m, at[1], 3), c.r) << double(c.x) << " qr " << double(c.y);
  }
  // Only the remainder wired: the single-result form, the quotient's datum
  // untouched; nothing wired: no code.
  const int32 rem = Prim("QREM", {"i16", "i16", "i16", "i16"}, {1, 2, 3});
  const std::vector<int32> rat = at_;
  auto r = Made(rem);
  ASSERT_TRUE(r->ok());
  Image m;
  PutNum(m, rat[3], 2, -7);
  PutNum(m, rat[2], 2, 2);
  // 99 is a marker in the unwired quotient's storage. The true quotient of -7 by 2 would be -4, so
  // any store to that slot would be noticed.
  PutNum(m, rat[0], 2, 99);
  r->Run(m.ptr());
  EXPECT_EQ(GetNum(m, rat[1], 2), 1);
  EXPECT_EQ(GetNum(m, rat[0], 2), 99);
  const int32 none = Prim("QREM", {"i32", "i32", "i32", "i32"}, {2, 3});
  EXPECT_TRUE(cgtest::Emit([&] { Gen(none); }).bytes.empty());
  // 64-bit integers: exact at every magnitude, zero and -1 divisors guarded.
  struct Wide {
    // Plain int64_t instead of LD, so operands and results are written and compared as integers
    // without passing through a floating-point type.
    int64_t x, y, q, r;
  };
  // Values are chosen so that going through a double would show. 2^62 + 1 needs 63 bits and would
  // round to 2^62; divided by 3 it must give 1537228672809129301 with remainder 2. INT64_MAX by -2
  // is -4611686018427387903.5, which floors to -4611686018427387904 and leaves -1.
  const std::vector<Wide> wides = {{-7, 2, -4, 1},
                                   {(int64_t(1) << 62) + 1, 3, 1537228672809129301LL, 2},
                                   {INT64_MAX, -2, -4611686018427387904LL, -1},
                                   {INT64_MIN, -1, INT64_MIN, 0},
                                   {5, 0, 0, 5},
                                   {-9000000000000000001LL, 1000000000000000000LL, -10, 999999999999999999LL}};
  const int32 wide = Prim("QREM", {"i64", "i64", "i64", "i64"}, {0, 1, 2, 3});
  const std::vector<int32> wat = at_;
  auto w = Made(wide);
  ASSERT_TRUE(w->ok());
  for (const Wide &c : wides) {
    Image wm;
    wm.Put<int64_t>(wat[3], c.x);
    wm.Put<int64_t>(wat[2], c.y);
    w->Run(wm.ptr());
    EXPECT_EQ(wm.Get<int64_t>(wat[0]), c.q) << c.x << " qr " << c.y;
    EXPECT_EQ(wm.Get<int64_t>(wat[1]), c.r) << c.x << " qr " << c.y;
  }
  // Floating point: x - y floor(x / y).
  const int32 fl = Prim("QREM", {"f64", "f64", "f64", "f64"}, {0, 1, 2, 3});
  const std::vector<int32> fat = at_;
  auto f = Made(fl);
  ASSERT_TRUE(f->ok());
  Image fm;
  // -7.5 / 2 is -3.75, which floors to -4, and -7.5 + 8 leaves 0.5. All of these are exact in
  // binary, so equality can be tested.
  PutNum(fm, fat[3], 10, -7.5);
  PutNum(fm, fat[2], 10, 2);
  f->Run(fm.ptr());
  EXPECT_EQ(GetNum(fm, fat[0], 10), -4);
  EXPECT_EQ(GetNum(fm, fat[1], 10), 0.5);
}

TEST_F(Prims, MaxAndMinGiveBothOrOneResult) {
  // Slots: max(x, y), min(x, y), x, y.
  const int32 both = Prim("MXMN", {"i32", "i32", "i32", "i32"}, {0, 1, 2, 3});
  const std::vector<int32> at = at_;
  auto p = Made(both);
  ASSERT_TRUE(p->ok());
  Image m;
  PutNum(m, at[2], 3, -5);
  PutNum(m, at[3], 3, 9);
  p->Run(m.ptr());
  EXPECT_EQ(GetNum(m, at[0], 3), 9);
  EXPECT_EQ(GetNum(m, at[1], 3), -5);
  // Slot 0, the maximum, is not in the wired list, so this is the single-result form. The smaller
  // value is in y here and in x above, so always returning the same operand would not pass both.
  const int32 minOnly = Prim("MXMN", {"f64", "f64", "f64", "f64"}, {1, 2, 3});
  const std::vector<int32> fat = at_;
  auto q = Made(minOnly);
  ASSERT_TRUE(q->ok());
  Image fm;
  PutNum(fm, fat[2], 10, 2.5);
  PutNum(fm, fat[3], 10, -1);
  q->Run(fm.ptr());
  EXPECT_EQ(GetNum(fm, fat[1], 10), -1);
}

// ---- Arrays, clusters and aggregates ----

TEST_F(Prims, ArraysAndClustersAreWalkedElementByElement) {
  // Arrays of different lengths: the common count.
  const int32 add = Prim("ADD ", {"[1]i32", "[1]i32", "[1]i32"}, {0, 1, 2});
  const std::vector<int32> a = at_;
  // An array times a scalar.
  const int32 mul = Prim("MUL ", {"[1]f64", "f64", "[1]f64"}, {0, 1, 2});
  const std::vector<int32> b = at_;
  // Clusters element by element, and an element-wise comparison.
  const int32 sub = Prim("SUB ", {"{i32,f64}", "{i32,f64}", "{i32,f64}"}, {0, 1, 2});
  const std::vector<int32> c = at_;
  const int32 lt = Prim("LT  ", {"[1]b", "[1]i32", "[1]i32"}, {0, 1, 2});
  const std::vector<int32> d = at_;
  // Built by hand and not through Made because four nodes go into one procedure. The end label is
  // defined once, after the last node.
  cgtest::Proc p([&] {
    for (int32 n : {add, mul, sub, lt}) Gen(n);
    GenDefineLabel(kLabelDiagramEnd);
  });
  // Prints the source position and text of each failure raised during generation, so that a failed
  // ok() below comes with its cause.
  for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  ASSERT_LT(c_.alloc.dsSize, 30000);
  // Slot 2 is the left operand and slot 1 the right. The sum stops after three elements because
  // the shorter array has three, and the 40 is not used. The scalar 4 is applied to each element:
  // 1.5 and -2 become 6 and -8.
  Image m;
  m.Put<UHandle>(a[2], primtest::NewArray<int32_t>({1, 2, 3}));
  m.Put<UHandle>(a[1], primtest::NewArray<int32_t>({10, 20, 30, 40}));
  m.Put<UHandle>(b[2], primtest::NewArray<double>({1.5, -2}));
  m.Put<double>(b[1], 4);
  // The f64 follows the i32 directly, at offset 4: these clusters have no padding between
  // elements.
  m.Put<int32_t>(c[2], 10), m.Put<double>(c[2] + 4, 1.0);
  m.Put<int32_t>(c[1], 3), m.Put<double>(c[1] + 4, 0.25);
  m.Put<UHandle>(d[2], primtest::NewArray<int32_t>({1, 5, 3}));
  m.Put<UHandle>(d[1], primtest::NewArray<int32_t>({2, 5, 1}));
  p.Run(m.ptr());
  EXPECT_EQ(primtest::ArrayOf<int32_t>(m.Get<UHandle>(a[0])), (std::vector<int32_t>{11, 22, 33}));
  EXPECT_EQ(primtest::ArrayOf<double>(m.Get<UHandle>(b[0])), (std::vector<double>{6, -8}));
  EXPECT_EQ(m.Get<int32_t>(c[0]), 7);
  EXPECT_EQ(m.Get<double>(c[0] + 4), 0.75);
  EXPECT_EQ(primtest::ArrayOf<uint8_t>(m.Get<UHandle>(d[0])), (std::vector<uint8_t>{1, 0, 0}));
  // The test owns the input arrays and the arrays the run produced, and disposes each non-null
  // handle once. This relies on no result sharing its handle with an input. b[1] is a plain double
  // and c holds clusters of numbers, so neither may be listed here.
  for (int32 h : {a[0], a[1], a[2], b[0], b[2], d[0], d[1], d[2]})
    if (UHandle u = m.Get<UHandle>(h)) DSDisposeHandle(u);
}

TEST_F(Prims, WholeAggregateComparisonsShareOneSubroutinePerPairOfTypes) {
  // Bit in the node's heap word that asks for one boolean for the whole operands. Without it, LT
  // in the previous test gives a boolean per element. It has to be set after Prim has made the
  // node and before Gen reads it.
  constexpr int32 kCompareAggregates = 0x80000;
  const int32 le = Prim("LE  ", {"b", "{i32,f64,s}", "{i32,f64,s}"}, {0, 1, 2});
  const std::vector<int32> a = at_;
  kx::OHeapWord(v_.bd, le) |= kCompareAggregates;
  const int32 lt = Prim("LT  ", {"b", "{i32,f64,s}", "{i32,f64,s}"}, {0, 1, 2});
  const std::vector<int32> b = at_;
  kx::OHeapWord(v_.bd, lt) |= kCompareAggregates;
  const int32 lt2 = Prim("LT  ", {"b", "{i32,f64,s}", "{i32,f64,s}"}, {0, 1, 2});
  const std::vector<int32> b2 = at_;
  kx::OHeapWord(v_.bd, lt2) |= kCompareAggregates;
  const int32 ne = Prim("NE  ", {"b", "[1]i32", "[1]i32"}, {0, 1, 2});
  const std::vector<int32> d = at_;
  kx::OHeapWord(v_.bd, ne) |= kCompareAggregates;
  size_t routines = 0;
  int32 uses = 0;
  cgtest::Proc p([&] {
    for (int32 n : {le, lt, lt2, ne}) Gen(n);
    // Read inside the callback, while the generator's state still belongs to this procedure. Uses
    // are summed over the routines: 1 for LE, 2 for the LT that two nodes share and 1 for NE,
    // which makes 4.
    routines = GenState().compareRoutines.size();
    for (const auto &r : GenState().compareRoutines) uses += r.uses;
    GenDefineLabel(kLabelDiagramEnd);
  });
  for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  EXPECT_EQ(routines, 3u) << "LE, LT (shared by two nodes) and NE of arrays";
  EXPECT_EQ(uses, 4);
  // Writes one {i32,f64,s} value. The offsets are packed: the i32 at 0, the f64 at 4 and the
  // string handle at 12.
  auto cluster = [&](Image &m, int32 at, int32 i, double f, const char *s) {
    m.Put<int32_t>(at, i);
    m.Put<double>(at + 4, f);
    m.Put<LStrHandle>(at + 12, primtest::NewStr(s));
  };
  Image m;
  MapInto(m);
  // Equal clusters: <= holds (all elements equal), < does not.
  cluster(m, a[2], 1, 2.5, "ab"), cluster(m, a[1], 1, 2.5, "ab");
  cluster(m, b[2], 1, 2.5, "ab"), cluster(m, b[1], 1, 2.5, "ac");
  // The later elements point the other way, 0 < 9 and "" < "zz", so a comparison that did not stop
  // at the first difference could wrongly answer true.
  cluster(m, b2[2], 2, 0, ""), cluster(m, b2[1], 1, 9, "zz");
  // The two common elements are equal, so only the length can make these arrays differ. An
  // element-wise NE limited to the common count would find no difference.
  m.Put<UHandle>(d[2], primtest::NewArray<int32_t>({1, 2}));
  m.Put<UHandle>(d[1], primtest::NewArray<int32_t>({1, 2, 0}));
  p.Run(m.ptr());
  EXPECT_EQ(m.Get<uint8_t>(a[0]), 1);
  EXPECT_EQ(m.Get<uint8_t>(b[0]), 1) << "the strings decide: ab < ac";
  EXPECT_EQ(m.Get<uint8_t>(b2[0]), 0) << "the first element decides: 2 > 1";
  EXPECT_EQ(m.Get<uint8_t>(d[0]), 1) << "a shorter array differs";
}

TEST_F(Prims, PathsCompareInTheirLexicalOrder) {
  struct Case {
    const char *prim, *x, *y;  // null: no path handle
    uint8_t want;
  };
  // EQ ignores letter case, and a path that continues another one is the greater. A null handle
  // equals another null but differs from a real path, and C:\a is not <= null.
  const std::vector<Case> cases = {
      {"LT  ", "C:\\a", "C:\\b", 1}, {"LT  ", "C:\\b", "C:\\a", 0}, {"EQ  ", "C:\\A\\x", "C:\\a\\X", 1},
      {"GT  ", "C:\\a\\b", "C:\\a", 1}, {"NE  ", nullptr, "C:\\a", 1}, {"EQ  ", nullptr, nullptr, 1},
      {"LE  ", "C:\\a", nullptr, 0},
  };
  for (const Case &c : cases) {
    char code[5];
    std::memcpy(code, c.prim, 5);
    const int32 node = Prim(reinterpret_cast<const char(&)[5]>(*code), {"b", "p", "p"}, {0, 1, 2});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << std::hex << p->errors();
    // Has a return value, so the conversion is checked with EXPECT and not ASSERT. A null text
    // skips the conversion and yields a null handle.
    auto path = [](const char *t) {
      Path h = nullptr;
      if (t) {
        EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(t), int32(std::strlen(t)), &h), mgNoErr);
      }
      return h;
    };
    Image m;
    // Kept in locals because the test still owns both paths after the run and disposes them
    // itself, leaving out the null ones.
    Path x = path(c.x), y = path(c.y);
    m.Put<Path>(at_[2], x);
    m.Put<Path>(at_[1], y);
    p->Run(m.ptr());
    EXPECT_EQ(m.Get<uint8_t>(at_[0]), c.want) << c.prim << " " << (c.x ? c.x : "null") << " " << (c.y ? c.y : "null");
    if (x) FDisposePath(x);
    if (y) FDisposePath(y);
  }
}

// ---- Compound Arithmetic ----

class Compound : public primtest::PrimNodes {
 protected:
  // A Compound Arithmetic node of the mode over inputs of a type, the
  // inverted ones marked; its output inverted when asked.
  int32 Node(int32 mode, const char *type, const std::vector<bool> &inverted, bool outInverted, bool wired) {
    const int32 node = d_.Node(kClassCompoundArithmeticNode);
    // Assigns the whole word, so the mode replaces whatever was there. Mode 0 is addition, as the
    // cases below show.
    kx::OHeapWord(v_.bd, node) = mode;
    diagbuild::Word(v_.bd, node, kGrowRowList) = diagbuild::NewList(v_.bd);
    // One test builds many nodes with the same fixture, so offsets of the previous node must go
    // before new ones are added.
    in_.clear();
    // Each input gets its own wired source and is appended in order, so in_[i] is the storage of
    // input i and lines up with the values of a case.
    for (bool inv : inverted) {
      const int32 dco = d_.DCO(kClassBlockDiagDataController, v_.Type(type), inv ? kCpdArithInvert : 0);
      d_.Wire(d_.Source(v_.Type(type)), {d_.Term(node, dco)});
      diagbuild::Append(v_.bd, node, kGrowRowList, dco);
      in_.push_back(Place(v_.bd, dco, 16)->dsOffset);
    }
    // The 1 marks the output and is absent from the inputs' flags. The invert flag is the one the
    // inputs use, but here it applies to the finished result.
    const int32 out = d_.DCO(kClassBlockDiagDataController, v_.Type(type), 1 | (outInverted ? kCpdArithInvert : 0));
    const int32 t = d_.Term(node, out);
    if (wired) d_.Wire(t, {d_.Sink()});
    diagbuild::Word(v_.bd, node, kGrowOutput) = out;
    out_ = Place(v_.bd, out, 16)->dsOffset;
    return node;
  }
  std::vector<int32> in_;
  int32 out_ = 0;
};

TEST_F(Compound, InvertedInputsAndOutputsCombine) {
  struct Case {
    int32 mode;
    const char *type;
    std::vector<bool> inverted;
    bool outInverted;
    std::vector<LD> values;
    LD want;
  };
  // Inverting depends on the mode. Adding negates: 10 - 3 + 5 = 12, and -12 with the output
  // inverted. Multiplying takes the reciprocal: 2 * 1/4 = 0.5, and 1 / (2 * 4 * 8) = 1/64. The
  // logical modes complement: not(not 1 or not 1) = 1, and on u8 0xFF and not 0x0F = 0xF0, so each
  // bit is flipped.
  const std::vector<Case> cases = {
      {0, "i32", {false, true, false}, false, {10, 3, 5}, 12},
      {0, "i32", {false, true, false}, true, {10, 3, 5}, -12},
      {kCpdArithMultiply, "f64", {false, true}, false, {2, 4}, 0.5},
      {kCpdArithMultiply, "f64", {false, false, false}, true, {2, 4, 8}, 1.0 / 64},
      {kCpdArithAnd, "b", {false, true}, false, {1, 0}, 1},
      {kCpdArithOr, "b", {true, true}, true, {1, 1}, 1},
      {kCpdArithAnd, "u8", {false, true}, false, {0xFF, 0x0F}, 0xF0},
  };
  for (const Case &c : cases) {
    // Generated even with its output unwired.
    const int32 node = Node(c.mode, c.type, c.inverted, c.outInverted, false);
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << c.type;
    Image m;
    for (size_t i = 0; i < c.values.size(); ++i) PutNum(m, in_[i], CodeOf(c.type), c.values[i]);
    p->Run(m.ptr());
    // Exact equality is possible because the fractional results, 0.5 and 1/64, are powers of two.
    EXPECT_EQ(GetNum(m, out_, CodeOf(c.type)), c.want) << c.type << " mode " << std::hex << c.mode;
  }
  // Complex add with an inverted input.
  const int32 cx = Node(0, "c64", {false, true}, false, true);
  auto p = Made(cx);
  ASSERT_TRUE(p->ok());
  Image m;
  m.Put<std::complex<double>>(in_[0], {1, 2});
  m.Put<std::complex<double>>(in_[1], {0.5, -4});
  p->Run(m.ptr());
  // (1 + 2i) - (0.5 - 4i) = 0.5 + 6i: inversion must negate both halves.
  EXPECT_EQ(m.Get<std::complex<double>>(out_), (std::complex<double>{0.5, 6}));
}

// ---- Cast Unit ----

class CastUnit : public primtest::PrimNodes {
 protected:
  // The unit reaches the generator as text: a label object is given the string and linked to the
  // node. Each call replaces in_, out_ and outDCO_, so they describe the latest node only and must
  // be used before another is built.
  int32 Node(const char *unit, const char *type, bool inverse, bool wired) {
    const int32 node = d_.Node(kClassCastUnit);
    const int32 label = paneltest::VI::New(v_.bd, "Label");
    texts_.Give(v_.bd, label, unit);
    diagbuild::Word(v_.bd, node, kCastUnitLabel) = label;
    // Set with |= so that the other bits of the node's word are kept.
    if (inverse) kx::OHeapWord(v_.bd, node) |= kCastUnitInverse;
    const int32 in = d_.DCO(kClassBlockDiagDataController, v_.Type(type));
    const int32 out = d_.DCO(kClassBlockDiagDataController, v_.Type(type), 1);
    d_.Wire(d_.Source(v_.Type(type)), {d_.Term(node, in)});
    const int32 t = d_.Term(node, out);
    if (wired) d_.Wire(t, {d_.Sink()});
    in_ = Place(v_.bd, in, 32)->dsOffset;
    out_ = Place(v_.bd, out, 32)->dsOffset;
    outDCO_ = out;
    return node;
  }
  partfake::Texts texts_;
  int32 in_ = 0, out_ = 0, outDCO_ = 0;
};

TEST_F(CastUnit, FactorAndOffsetConvertBothWays) {
  struct Case {
    const char *unit;
    bool inverse;
    LD x, want;
  };
  // Fahrenheit to kelvin: (x + 459.67) * 5 / 9, and back.
  const std::vector<Case> cases = {{"degF", false, 212, 373.15L}, {"degF", true, 373.15L, 212}, {"m", false, 2.5, 2.5}};
  for (const Case &c : cases) {
    const int32 node = Node(c.unit, "x", c.inverse, true);
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << c.unit;
    Image m;
    PutNum(m, in_, 11, c.x);
    p->Run(m.ptr());
    EXPECT_NEAR(double(GetNum(m, out_, 11)), double(c.want), 1e-12) << c.unit << (c.inverse ? " inverse" : "");
  }
  // Complex: the factor scales both halves, the offset moves the real one.
  const int32 cx = Node("degF", "c64", false, true);
  auto p = Made(cx);
  ASSERT_TRUE(p->ok());
  Image m;
  // Real half: (32 + 459.67) * 5 / 9 = 273.15. Imaginary half: 9 * 5 / 9 = 5; adding the offset
  // there too would give about 260.37.
  m.Put<std::complex<double>>(in_, {32, 9});
  p->Run(m.ptr());
  const std::complex<double> got = m.Get<std::complex<double>>(out_);
  EXPECT_NEAR(got.real(), 273.15, 1e-9);
  EXPECT_NEAR(got.imag(), 5, 1e-12);
  // Unwired: nothing; known in pass 0: left to constant folding.
  const int32 unwired = Node("degF", "f64", false, false);
  EXPECT_TRUE(cgtest::Emit([&] { EXPECT_EQ(Gen(unwired), 0); }).bytes.empty());
  const int32 known = Node("degF", "f64", false, true);
  // outDCO_ belongs to the node built just above. Marking it constant makes Gen with second
  // argument 0 return 1 without code, the same answer the SUB node gives for a known output.
  kx::ObjRec<DataControllerRec>(v_.bd, outDCO_)->dsw |= kDSWConstant;
  EXPECT_TRUE(cgtest::Emit([&] { EXPECT_EQ(Gen(known, 0), 1); }).bytes.empty());
}

}  // namespace
