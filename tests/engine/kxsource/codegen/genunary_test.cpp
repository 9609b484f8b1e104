// Unary primitives and the format and scan nodes generated and run: the
// operation bytes by class against C++ (long double for the x87
// functions), texts read only within their length word, the number texts
// against the run-time routines, two-result operations with one or both
// results, and the argument tables and error clusters of Format Into
// String and Scan From String.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "genprimtest.h"
#include "kxcode.h"
#include "kxerrclust.h"
#include "kxgenformat.h"
#include "kxgenprims.h"
#include "kxgenunary.h"
#include "kxobjmsg.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "kxtypeprop.h"
#include "mgpath.h"
#include "rtroutines.h"

namespace {

using primtest::GetNum;
using primtest::Image;
using primtest::LD;
using primtest::NewStr;
using primtest::PutNum;
using primtest::StrOf;

// Handed to the compile environment as its set-up step. The result is void because ASSERT_EQ
// leaves the function with a plain return. The table check comes last, so a broken primitive table
// shows up here and not as a puzzling failure in a later test.
void Install() {
  InstallPrimitiveCode();
  InstallRTLibRoutines();
  ASSERT_EQ(PrimInitTable(), 0);
}
// The initializer runs before main, which is how the set-up gets registered in time for the tests.
// Google Test takes ownership of the environment, so nothing deletes it; the constant exists only
// to give the call a place to run.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

// The descriptor bytes live in a temporary that lasts until the end of the full expression, so the
// code must be read from them in this same statement. Keeping the pointer for later would leave it
// dangling.
int32 CodeOf(const char *notation) { return TDCode(kx::TDFromNotation(notation).data()); }
// Gives a row's plain pointer the type of a five-character array. The cast checks nothing, so each
// name has to be exactly four characters plus the terminator; that is why short names are padded,
// as in "LN  ". A shorter literal would be read past its end.
const char (&Code4(const char *s))[5] { return *reinterpret_cast<const char(*)[5]>(s); }

class Unary : public primtest::PrimNodes {};

// ---- Numbers ----

struct Row {
  const char *prim, *in, *out;
  LD x, want;
  // A tolerance relative to the wanted value; 0 asks for exact equality in long double. For SIN of
  // 0.5 the allowance is 1e-15 times about 0.479.
  LD rel = 0;
};

TEST_F(Unary, NumericOperationsAgreeWithCxx) {
  // Several rows pin an edge. ABS of -2147483648 stays as it is, since +2147483648 has no int32.
  // INC of the int8 127 wraps to -128, and an enumeration of three items wraps from 2 to 0 and
  // back. SWAB exchanges the bytes within each 16-bit word, SWAP the words within each 32 bits,
  // and a 64-bit SWAP is expected to change nothing. Conversion rounds 2.5 to the even 2 and
  // saturates 300 to 255 for uint8.
  const std::vector<Row> rows = {
      {"ABS ", "i32", "i32", -2147483648.0L, -2147483648.0L},
      {"ABS ", "i8", "i8", -5, 5},
      {"NEG ", "i16", "i16", 7, -7},
      {"NOT ", "i32", "i32", 0, -1},
      {"SIGN", "i32", "i32", -9, -1},
      {"SIGN", "u8", "u8", 0, 0},
      {"SIGN", "f64", "f64", -2.5, -1},
      {"INC ", "i8", "i8", 127, -128},
      {"INC ", "e16(\"a\",\"b\",\"c\")", "e16(\"a\",\"b\",\"c\")", 2, 0},
      {"DEC ", "e16(\"a\",\"b\",\"c\")", "e16(\"a\",\"b\",\"c\")", 0, 2},
      {"DEC ", "e16(\"a\",\"b\",\"c\")", "e16(\"a\",\"b\",\"c\")", 2, 1},
      {"INC ", "i64", "i64", 4294967295.0L, 4294967296.0L},
      {"NEG ", "i64", "i64", 4294967296.0L, -4294967296.0L},
      {"SWAB", "u16", "u16", 0x1234, 0x3412},
      {"SWAB", "u32", "u32", 0x11223344, 0x22114433},
      {"SWAP", "u32", "u32", 0x11223344, 0x33441122},
      {"SWAB", "u64", "u64", 0x1122334455667788ULL, 0x2211443366558877ULL},
      {"SWAP", "i64", "i64", 0x0102030405060708LL, 0x0102030405060708LL},
      {"I32 ", "f64", "i32", 2.5, 2},
      {"U8  ", "f64", "u8", 300, 255},
      {"F64 ", "i32", "f64", -3, -3},
      {"FLOR", "f64", "f64", -2.5, -3},
      {"RND ", "f64", "f64", 2.5, 2},
      {"SQRT", "x", "x", 2, std::sqrt(2.0L), 1e-18L},
      {"SIN ", "x", "x", 0.5, std::sin(0.5L), 1e-15L},
      {"LN  ", "x", "x", 10, std::log(10.0L), 1e-18L},
      {"EXP ", "f64", "f64", 1, std::exp(1.0L), 1e-15L},
      {"1/X ", "f64", "f64", 4, 0.25},
      {"BT01", "b", "i16", 1, 1},
      {"UPPR", "u8", "u8", 'q', 'Q'},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.prim << " " << r.in << " -> " << r.out);
    // Slot 0 is the result and slot 1 the operand, both in the type list and in the list of wired
    // slots. The offsets in at_ follow the same order and belong to the node made last, so they
    // are used before the next Prim call.
    const int32 node = Prim(Code4(r.prim), {r.out, r.in}, {0, 1});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << std::hex << p->errors();
    Image m;
    PutNum(m, at_[1], CodeOf(r.in), r.x);
    p->Run(m.ptr());
    const LD got = GetNum(m, at_[0], CodeOf(r.out));
    // EXPECT_NEAR works in double, so both long doubles are narrowed first. With a relative
    // tolerance of 1e-18, far below the spacing of doubles, the two narrowed values must in effect
    // be identical.
    if (r.rel == 0)
      EXPECT_EQ(got, r.want);
    else
      EXPECT_NEAR(double(got), double(r.want), double(r.rel * std::fabs(r.want)));
  }
}

TEST_F(Unary, ComplexFunctionsAgreeWithStdComplex) {
  using CX = std::complex<double>;
  struct CRow {
    const char *prim;
    CX x, want;
  };
  // Worked values: SIGN divides by the magnitude, so 3+4i over 5 gives 0.6+0.8i, and 0 must stay 0
  // although its magnitude is 0. INC adds to the real part only, and 1/X of 2i is -0.5i.
  const std::vector<CRow> rows = {
      {"SQRT", {-4, 0}, {0, 2}},  // the half angle of the polar form
      {"SQRT", {3, 4}, std::sqrt(CX{3, 4})},
      {"LN  ", {1, 1}, std::log(CX{1, 1})},
      {"EXP ", {0, 1}, std::exp(CX{0, 1})},
      {"LOG ", {10, 10}, std::log10(CX{10, 10})},
      {"CONJ", {1, 2}, {1, -2}},
      {"NEG ", {1, -2}, {-1, 2}},
      {"INC ", {1, 2}, {2, 2}},
      {"1/X ", {0, 2}, {0, -0.5}},
      {"SIGN", {3, 4}, {0.6, 0.8}},
      {"SIGN", {0, 0}, {0, 0}},
  };
  for (const CRow &r : rows) {
    const int32 node = Prim(Code4(r.prim), {"c64", "c64"}, {0, 1});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << r.prim;
    Image m;
    m.Put<CX>(at_[1], r.x);
    p->Run(m.ptr());
    const CX got = m.Get<CX>(at_[0]);
    // Each part gets an absolute tolerance because polar arithmetic seldom lands on an exact 0:
    // twice the cosine of pi/2 is about 1e-16, not 0, in the root of -4.
    EXPECT_NEAR(got.real(), r.want.real(), 1e-14) << r.prim;
    EXPECT_NEAR(got.imag(), r.want.imag(), 1e-14) << r.prim;
  }
}

TEST_F(Unary, TwoResultOperationsFillTheWiredOnes) {
  // Complex To Polar with only the phase wired: the phase alone.
  const int32 phase = Prim("CPLR", {"f64", "f64", "c64"}, {1, 2});
  // Prim refills at_ for each node, so the offsets are copied out before the next node is made;
  // all three sets are needed once the common procedure runs.
  const std::vector<int32> a = at_;
  // Sine & Cosine with both wired, Complex To Re/Im with both.
  const int32 sc = Prim("SNCS", {"x", "x", "x"}, {0, 1, 2});
  const std::vector<int32> b = at_;
  const int32 reim = Prim("CRCT", {"f64", "f64", "c64"}, {0, 1, 2});
  const std::vector<int32> c = at_;
  // The three nodes are generated into one procedure and run once. The diagram's end label
  // therefore gets its place a single time, after the last node.
  cgtest::Proc p([&] {
    for (int32 n : {phase, sc, reim}) Gen(n);
    GenDefineLabel(kLabelDiagramEnd);
  });
  ASSERT_TRUE(p.ok());
  Image m;
  m.Put<std::complex<double>>(a[2], {0, 2});
  // A marker in the unwired magnitude slot. Its survival shows that the generated code leaves an
  // unwired result alone; the input 2i has the magnitude 2, so a stray store would be seen.
  m.Put<double>(a[0], 99);
  PutNum(m, b[2], 11, 0.5L);
  m.Put<std::complex<double>>(c[2], {1.5, -3});
  p.Run(m.ptr());
  EXPECT_NEAR(m.Get<double>(a[1]), M_PI / 2, 1e-15);
  EXPECT_EQ(m.Get<double>(a[0]), 99) << "the magnitude is not made";
  EXPECT_NEAR(double(GetNum(m, b[0], 11)), std::sin(0.5), 1e-15);
  EXPECT_NEAR(double(GetNum(m, b[1], 11)), std::cos(0.5), 1e-15);
  EXPECT_EQ(m.Get<double>(c[0]), 1.5);
  EXPECT_EQ(m.Get<double>(c[1]), -3);
}

TEST_F(Unary, ComparisonsWithZeroAndCharacterClasses) {
  struct B {
    const char *prim, *in;
    LD x;
    int want;
  };
  // The uint32 row tells an unsigned comparison from a signed one: 4294967295 read as int32 would
  // be -1 and GT0 would fail. NaN is unequal to 0, so NE0 gives 1 and EQ0 gives 0. DIGT on a uint8
  // takes the number as a character code.
  const std::vector<B> nums = {{"EQ0 ", "f64", 0, 1}, {"LT0 ", "i32", -1, 1}, {"GE0 ", "u8", 0, 1},
                               {"GT0 ", "u32", 4294967295.0L, 1}, {"NE0 ", "f64", NAN, 1}, {"EQ0 ", "f64", NAN, 0},
                               {"NAN ", "f64", NAN, 1}, {"NAN ", "f64", 1, 0}, {"DIGT", "u8", '7', 1}};
  for (const B &r : nums) {
    const int32 node = Prim(Code4(r.prim), {"b", r.in}, {0, 1});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << r.prim;
    Image m;
    PutNum(m, at_[1], CodeOf(r.in), r.x);
    p->Run(m.ptr());
    EXPECT_EQ(m.Get<uint8_t>(at_[0]), r.want) << r.prim << " " << double(r.x);
  }
  // Complex: the real part decides unless it is 0.
  const int32 ne = Prim("NE0 ", {"b", "c64"}, {0, 1});
  const int32 eq = Prim("EQ0 ", {"b", "c64"}, {0, 1});
  auto p = Made(ne), q = Made(eq);
  ASSERT_TRUE(p->ok() && q->ok());
  (void)q;
  struct T {
    const char *prim;
    const char *text;  // null: a null handle
    int want;
  };
  // Only the first character decides, so "7x" counts as a digit. Character 14 lies just past the
  // blanks 9 to 13, 8 is no octal digit, and a space is not printable here while the tilde is. An
  // empty text and a null handle must agree: in no class, but NULL is true for both.
  const std::vector<T> texts = {{"SPAC", "\t", 1}, {"SPAC", " ", 1},  {"SPAC", "\x0e", 0}, {"DIGT", "7x", 1},
                                {"HEX ", "f", 1},  {"OCT ", "8", 0},  {"PRNT", " ", 0},    {"PRNT", "~", 1},
                                {"DIGT", "", 0},   {"DIGT", nullptr, 0}, {"NULL", "", 1},  {"NULL", nullptr, 1},
                                {"NULL", "a", 0}};
  for (const T &t : texts) {
    const int32 node = Prim(Code4(t.prim), {"b", "s"}, {0, 1});
    auto r = Made(node);
    ASSERT_TRUE(r->ok()) << t.prim;
    Image m;
    LStrHandle h = t.text ? NewStr(t.text) : nullptr;
    m.Put<LStrHandle>(at_[1], h);
    r->Run(m.ptr());
    EXPECT_EQ(m.Get<uint8_t>(at_[0]), t.want) << t.prim << " '" << (t.text ? t.text : "null") << "'";
    // The predicates only look at the text, so the handle still belongs to the test and is freed
    // here; the null rows have nothing to free.
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
}

// ---- Texts ----

TEST_F(Unary, TextsAreReadWithinTheirLengthOnly) {
  struct S {
    const char *prim;
    const char *text;
    std::string want;
  };
  const std::vector<S> rows = {{"$REV", "abc", "cba"},  {"$REV", "ab", "ba"},   {"$REV", "", ""},
                               {"$ROT", "abcd", "bcda"}, {"$ROT", "a", "a"},     {"$ROT", "", ""},
                               {"UPPR", "aBc1", "ABC1"}, {"LOWR", "AbC", "abc"}, {"$REV", nullptr, "<null>"},
                               {"$ROT", nullptr, "<null>"}};
  for (const S &r : rows) {
    // In place, as the typing makes these.
    const int32 node = Prim(Code4(r.prim), {"s", "s"}, {0, 1});
    const int32 in = at_[1];
    // Points the result's bookkeeping record at the input's offset, so both share one slot and the
    // operation works in place. This has to happen before Made, because the generated code takes
    // its displacements from these records.
    MakeBookkeepRec(c_, v_.bd, dcos_[0])->dsOffset = in;
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << r.prim;
    Image m;
    // A guard byte past the length word's count must stay unread and
    // unmoved.
    LStrHandle h = nullptr;
    if (r.text) {
      // The text is allocated one byte longer than its count says: "abc" becomes "abc#" with a
      // count of 3. Code that trusts the handle's size instead of the length word would bring the
      // guard into the result.
      h = NewStr(std::string(r.text) + "#");
      (*h)->cnt -= 1;
    }
    m.Put<LStrHandle>(in, h);
    p->Run(m.ptr());
    // The result is read from the input's slot, as the two are one. A null handle must come
    // through as null, which StrOf shows as "<null>", and must not turn into an empty string.
    EXPECT_EQ(StrOf(m.Get<UHandle>(in)), r.want) << r.prim;
    if (h) {
      EXPECT_EQ((*h)->str[(*h)->cnt], '#');
      DSDisposeHandle(reinterpret_cast<UHandle>(h));
    }
  }
  const int32 len = Prim("$LEN", {"i32", "s"}, {0, 1});
  auto p = Made(len);
  ASSERT_TRUE(p->ok());
  // The cast is needed for type deduction: a bare nullptr has a type of its own and would not form
  // one list with the character pointers.
  for (const char *t : {"abc", "", static_cast<const char *>(nullptr)}) {
    Image m;
    LStrHandle h = t ? NewStr(t) : nullptr;
    m.Put<LStrHandle>(at_[1], h);
    p->Run(m.ptr());
    EXPECT_EQ(m.Get<int32_t>(at_[0]), t ? int32_t(std::strlen(t)) : 0);
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
}

TEST_F(Unary, NumberTextsMatchTheRunTimeRoutines) {
  struct N {
    const char *prim, *number;
    LD x;
    std::string want;
  };
  const std::vector<N> rows = {{"#%D ", "i32", -42, "-42"}, {"#%X ", "i32", 255, "FF"}, {"#%O ", "u8", 8, "10"},
                               {"#%F ", "f64", 3.25, "3.250000"}, {"#%E ", "f64", 1500, "1.500000E+3"}};
  for (const N &r : rows) {
    // The fractional formats take two int32 inputs before the number, which puts it in slot 3; the
    // integer formats take one int16 input, which puts it in slot 2. Just the result and the
    // number are wired, so the node supplies its own defaults for the others.
    const bool frac = r.prim[1] == '%' && (r.prim[2] == 'F' || r.prim[2] == 'E' || r.prim[2] == 'G');
    const int32 node = frac ? Prim(Code4(r.prim), {"s", "i32", "i32", r.number}, {0, 3})
                            : Prim(Code4(r.prim), {"s", "i16", r.number}, {0, 2});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << r.prim;
    Image m;
    m.Put<LStrHandle>(at_[0], NewStr(""));
    PutNum(m, at_[frac ? 3 : 2], CodeOf(r.number), r.x);
    p->Run(m.ptr());
    // The routine's own text for the same value, width and precision.
    LStrHandle want = nullptr;
    // The literal arguments must match the defaults the node uses for its unwired inputs, or the
    // texts would differ. The precision of 6, for example, turns 3.25 into 3.250000.
    if (!frac) {
      if (r.prim[2] == 'D') RTMakeDecStr(0, int32(r.x), &want);
      if (r.prim[2] == 'X') RTMakeHexStr(0, int32(r.x), &want, 3);
      if (r.prim[2] == 'O') RTMakeOctStr(0, int32(r.x), &want, 1);
    } else {
      const double v = double(r.x);
      if (r.prim[2] == 'F') RTMakeFraStr(1, 6, 0, &want, 10, &v);
      if (r.prim[2] == 'E') RTMakeExpStr(1, 6, 0, &want, 10, &v);
    }
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), StrOf(reinterpret_cast<UHandle>(want))) << r.prim;
    DSDisposeHandle(m.Get<UHandle>(at_[0]));
    if (want) DSDisposeHandle(reinterpret_cast<UHandle>(want));
  }
}

TEST_F(Unary, TextToNumberReadsFromItsOffsetOrGivesTheDefault) {
  struct R {
    const char *prim;
    const char *text;
    int32 offset;
    LD dflt, want;
    int32 past;
  };
  // Worked rows: "  12 abc" from 0 skips two blanks, reads 12 and stops at 4; "x-7" from 1 reads
  // -7 and stops at 3. When nothing can be read, the default comes back and the offset is returned
  // unchanged, even when it is negative or past the end: -3 stays -3 and 9 stays 9. A null text
  // behaves like an empty one.
  const std::vector<R> rows = {
      {"%D# ", "  12 abc", 0, -1, 12, 4}, {"%D# ", "x-7", 1, -1, -7, 3}, {"%D# ", "12", 2, -1, -1, 2},
      {"%D# ", "12", -3, -1, -1, -3},     {"%D# ", "12", 9, -1, -1, 9},  {"%X# ", "fF", 0, 0, 255, 2},
      {"%O# ", "17", 0, 0, 15, 2},        {"%D# ", nullptr, 0, 5, 5, 0}, {"EFG#", "2.5e1", 0, 0, 25, 5},
  };
  for (const R &r : rows) {
    const bool sci = r.prim[0] == 'E';
    // The scientific form is the one whose name starts with E; it yields a double, the others an
    // int32. The default input has the same type as the number output, so one notation serves both
    // slots.
    const char *num = sci ? "f64" : "i32";
    // Slots: offset past, number, text, offset, default.
    const int32 node = Prim(Code4(r.prim), {"i32", num, "s", "i32", num}, {0, 1, 2, 3, 4});
    auto p = Made(node);
    ASSERT_TRUE(p->ok()) << r.prim;
    Image m;
    LStrHandle h = r.text ? NewStr(r.text) : nullptr;
    m.Put<LStrHandle>(at_[2], h);
    m.Put<int32_t>(at_[3], r.offset);
    PutNum(m, at_[4], CodeOf(num), r.dflt);
    p->Run(m.ptr());
    EXPECT_EQ(GetNum(m, at_[1], CodeOf(num)), r.want) << r.prim << " '" << (r.text ? r.text : "null") << "' at " << r.offset;
    EXPECT_EQ(m.Get<int32_t>(at_[0]), r.past) << r.prim << " at " << r.offset;
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
}

TEST_F(Unary, TextToNumberOverAnArrayOfTexts) {
  // Slots: offsets past, numbers, texts, offset, default.
  const int32 node = Prim(Code4("%D# "), {"[1]i32", "[1]i32", "[1]s", "i32", "i32"}, {0, 1, 2, 3, 4});
  auto p = Made(node);
  ASSERT_TRUE(p->ok());
  LStrHandle a = NewStr(" 12"), b = NewStr("x"), c = NewStr("-3z");
  // The third element is a null handle inside the array, so the null case is met by the element
  // loop and not only for a single text.
  UHandle texts = primtest::NewArray<LStrHandle>({a, b, nullptr, c});
  Image m;
  MapInto(m);
  m.Put(at_[2], texts);
  m.Put<int32_t>(at_[3], 0);
  m.Put<int32_t>(at_[4], 99);
  p->Run(m.ptr());
  // One offset and one default serve all elements. " 12" gives 12 and stops at 3, "x" and the null
  // text give 99 at 0, and "-3z" gives -3 and stops at 2.
  EXPECT_EQ(primtest::ArrayOf<int32_t>(m.Get<UHandle>(at_[1])), (std::vector<int32_t>{12, 99, 99, -3}));
  EXPECT_EQ(primtest::ArrayOf<int32_t>(m.Get<UHandle>(at_[0])), (std::vector<int32_t>{3, 0, 0, 2}));
  // Freeing an array handle does not free the strings its elements refer to, so the three texts
  // are released one by one beside the array and the two result arrays.
  for (UHandle h : {m.Get<UHandle>(at_[0]), m.Get<UHandle>(at_[1]), texts, reinterpret_cast<UHandle>(a),
                    reinterpret_cast<UHandle>(b), reinterpret_cast<UHandle>(c)})
    DSDisposeHandle(h);
}

struct RefnumCall {
  // Kind and sub-kind start at -1, which no case here expects, so a call that never happened
  // cannot pass for one with the right arguments.
  int32 refnum = 0, kind = -1, sub = -1;
};
RefnumCall gRefnumCall;
extern "C" Bool32 FakeIsARefnum(int32 refnum, int32 kind, int32 sub) {
  gRefnumCall = {refnum, kind, sub};
  return refnum == 42;
}
extern "C" MgErr FakeRefnumToPath(int32 refnum, Path *path) {
  if (refnum != 42) return 1;
  return FTextToPath(reinterpret_cast<const uInt8 *>("C:\\data"), 7, path);
}

TEST_F(Unary, RefnumsAreTestedAndTurnedIntoPathsByTheRunTime) {
  // The routine table is shared by the whole process, so the two entries are saved here and put
  // back at the end. The fakes go in before any node is made, because the code is bound to the
  // table's routine at that time.
  void *const isA = KXRTRoutine(886), *toPath = KXRTRoutine(831);
  KXRTSetRoutine(886, reinterpret_cast<void *>(&FakeIsARefnum));
  KXRTSetRoutine(831, reinterpret_cast<void *>(&FakeRefnumToPath));
  // Not a refnum?: the refnum, its kind and, for kind 8, its sub-kind.
  const int32 nan = Prim(Code4("NAN "), {"b", "r3"}, {0, 1});
  auto p = Made(nan);
  ASSERT_TRUE(p->ok());
  for (int32 ref : {42, 7}) {
    Image m;
    m.Put<int32_t>(at_[1], ref);
    p->Run(m.ptr());
    // The routine answers whether the number is a refnum and the node reports the opposite: 42 is
    // accepted by the fake and gives 0, while 7 is rejected and gives 1.
    EXPECT_EQ(m.Get<uint8_t>(at_[0]), ref == 42 ? 0 : 1) << ref;
    EXPECT_EQ(gRefnumCall.refnum, ref);
    EXPECT_EQ(gRefnumCall.kind, 3);
    EXPECT_EQ(gRefnumCall.sub, 0);
  }
  const int32 vi = Prim(Code4("NAN "), {"b", "r8.1"}, {0, 1});
  auto q = Made(vi);
  ASSERT_TRUE(q->ok());
  Image v;
  v.Put<int32_t>(at_[1], 5);
  q->Run(v.ptr());
  EXPECT_EQ(gRefnumCall.kind, 8);
  EXPECT_EQ(gRefnumCall.sub, 1);
  // Refnum To Path.
  const int32 rtop = Prim(Code4("RTOP"), {"p", "r3"}, {0, 1});
  auto r = Made(rtop);
  ASSERT_TRUE(r->ok());
  Image m;
  m.Put<int32_t>(at_[1], 42);
  r->Run(m.ptr());
  Path want = nullptr;
  // The expected path is built from the same seven characters by the same conversion. The two
  // handles differ, so they are compared by content and freed separately.
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>("C:\\data"), 7, &want), 0);
  EXPECT_EQ(FPathCmp(m.Get<Path>(at_[0]), want), 0);
  FDisposePath(m.Get<Path>(at_[0]));
  FDisposePath(want);
  KXRTSetRoutine(886, isA);
  KXRTSetRoutine(831, toPath);
}

// ---- Format Into String and Scan From String ----

struct Report {
  int32 calls = 0, status = 0, code = 0, source = 0, arg = 0;
};
Report gReport;
// Takes the place of the routine that fills the error cluster. It records its arguments and leaves
// the cluster alone, so whatever the tests later find in a cluster was put there by themselves or
// by the generated code.
extern "C" MgErr ReportError(ErrorIOClust *, Bool32 status, int32 code, int32 source, int32 arg, DataSpace *) {
  gReport.calls++;
  gReport.status = status, gReport.code = code, gReport.source = source, gReport.arg = arg;
  return 0;
}
// Acts as a formatter that stops at argument 2: the position goes back through the argument list,
// the error through the result. The negative -7 must reach the report as 7.
extern "C" MgErr FailingPrintf(const void *, LStrHandle, LStrHandle, LStrHandle, int32, FormatArgList *list) {
  list->errIndex = 2;
  return -7;
}

class Formats : public primtest::PrimNodes {
 protected:
  void SetUp() override {
    PrimNodes::SetUp();
    gReport = {};
    KXRTSetRoutine(1515, reinterpret_cast<void *>(&ReportError));
  }
  // The real routines go back by name, so the table is right again whether or not a test replaced
  // the formatter. The stubs are removed before the base class takes down its own state.
  void TearDown() override {
    KXRTSetRoutine(1515, reinterpret_cast<void *>(&SetErrorIOClustWithArg));
    KXRTSetRoutine(1513, reinterpret_cast<void *>(&DoPrintfNode));
    PrimNodes::TearDown();
  }
  // A controller with a datum and type-map entry of its own and terminals
  // on the node (flags per terminal), the first wired when asked.
  int32 Controller(int32 cls, int32 node, const char *type, std::vector<int32> termFlags, bool wired,
                   int32 *at) {
    const TypeID t = v_.Type(type);
    const int32 dco = d_.DCO(cls, t, (termFlags.size() == 1 && termFlags[0] == kScanArgOutputTerm) ? 1 : 0);
    // A terminal flag of 0 marks an input, wired from a new source; another flag marks an output,
    // wired to a new sink. An unwired controller still gets its terminals and its slot.
    for (int32 f : termFlags) {
      const int32 term = d_.Term(node, dco, f);
      if (wired && f == 0) d_.Wire(d_.Source(t), {term});
      if (wired && f != 0) d_.Wire(term, {d_.Sink(t)});
    }
    BookkeepRec *r = MakeBookkeepRec(c_, v_.bd, dco);
    int32 tm = -1;
    // Reserves the datum in the data space and its type-map entry, and notes both in the
    // bookkeeping record, where the generator will look them up. The offset is also handed to the
    // caller, so that the test can fill or read the slot.
    r->dsOffset = DSAllocTD(c_, TMGetTypeDesc(v_.bd, t), &tm, 0);
    r->tdOffset = tm;
    *at = r->dsOffset;
    return dco;
  }
  // Fixed terminals of the node's class, then the arguments.
  int32 Node(bool scan, const std::vector<const char *> &args, bool errInWired) {
    const int32 node = d_.Node(scan ? kClassScanFromString : kClassFormatIntoString);
    diagbuild::Word(v_.bd, node, kFormatNodeArgs) = diagbuild::NewList(v_.bd);
    // The two lists follow the terminal numbering of their node class. The tests index fixed_ with
    // the kFmtTerm and kScanTerm constants, so an entry out of order would put data of the wrong
    // type in a slot.
    static const char *kFmt[5] = {"s", "s", "s", "{b,i32,s}", "{b,i32,s}"};
    static const char *kScan[7] = {"s", "s", "s", "u32", "u32", "{b,i32,s}", "{b,i32,s}"};
    fixed_.assign(scan ? 7 : 5, 0);
    for (int32 k = 0; k < int32(fixed_.size()); ++k) {
      const bool errIn = k == (scan ? kScanTermErrIn : kFmtTermErrIn);
      Controller(scan ? kClassScanfArg : kClassPrintfArg, node, scan ? kScan[k] : kFmt[k], {0},
                 errIn ? errInWired : true, &fixed_[size_t(k)]);
    }
    // The error cluster passes through in place, as the analysis leaves it.
    const int32 errIn = scan ? kScanTermErrIn : kFmtTermErrIn, errOut = scan ? kScanTermErrOut : kFmtTermErrOut;
    // The error-out controller is reached through the node's terminal list and given error-in's
    // offset. After this both constants lead to the same bytes in fixed_.
    const int32 outDCO = kx::ObjRec<TerminalRec>(v_.bd, diagbuild::Entry(v_.bd, node, kNodeTermList, errOut))->dco;
    MakeBookkeepRec(c_, v_.bd, outDCO)->dsOffset = fixed_[size_t(errIn)];
    fixed_[size_t(errOut)] = fixed_[size_t(errIn)];
    args_.clear();
    for (const char *a : args) {
      int32 at = 0;
      const int32 dco = scan ? Controller(kClassScanfArg, node, a, {0, kScanArgOutputTerm}, false, &at)
                             : Controller(kClassPrintfArg, node, a, {0}, true, &at);
      if (scan) {
        // The output wired to an indicator, the default left unwired.
        const std::vector<int32> terms = {diagbuild::Entry(v_.bd, dco, offsetof(DataControllerRec, termList), 1)};
        d_.Wire(terms[0], {d_.Sink(v_.Type(a))});
      }
      diagbuild::Append(v_.bd, node, kFormatNodeArgs, dco);
      args_.push_back(at);
    }
    return node;
  }
  // Data-space offsets of the node built last; each Node call overwrites them. A test that needs
  // an earlier node's slots has to copy these first.
  std::vector<int32> fixed_, args_;
};

TEST_F(Formats, FormatIntoStringFillsItsTableAndReportsAFailedArgument) {
  const int32 node = Node(false, {"i32", "f64", "s"}, false);
  auto p = Made(node);
  ASSERT_TRUE(p->ok()) << std::hex << p->errors();
  Image m;
  MapInto(m);
  // The initial string comes first, then 3, a blank, 2.5 padded by %5.2f to five characters as "
  // 2.50", a blank and x. That is why the expected text has two blanks after the 3.
  m.Put<LStrHandle>(fixed_[kFmtTermFormat], NewStr("%d %5.2f %s"));
  m.Put<LStrHandle>(fixed_[kFmtTermInitial], NewStr(">"));
  m.Put<LStrHandle>(fixed_[kFmtTermResult], NewStr(""));
  m.Put<int32_t>(args_[0], 3);
  m.Put<double>(args_[1], 2.5);
  m.Put<LStrHandle>(args_[2], NewStr("x"));
  p->Run(m.ptr());
  EXPECT_EQ(StrOf(m.Get<UHandle>(fixed_[kFmtTermResult])), ">3  2.50 x");
  EXPECT_EQ(gReport.calls, 0);
  // A formatter failing on argument 2 with -7: code 7, source 2081, arg 2
  // (the code is patched against the routine in the table when made).
  const std::vector<int32> fixed = fixed_, args = args_;
  KXRTSetRoutine(1513, reinterpret_cast<void *>(&FailingPrintf));
  const int32 failing = Node(false, {"i32", "f64", "s"}, false);
  auto f = Made(failing);
  ASSERT_TRUE(f->ok());
  f->Run(m.ptr());
  EXPECT_EQ(gReport.calls, 1);
  EXPECT_EQ(gReport.status, 1);
  EXPECT_EQ(gReport.code, 7);
  EXPECT_EQ(gReport.source, kFormatErrorSource);
  EXPECT_EQ(gReport.arg, 2);
  // Freed through the saved offsets, because building the failing node replaced fixed_ and args_.
  // The error clusters own nothing here, as the stub never wrote to them.
  for (int32 at : {fixed[0], fixed[1], fixed[2], args[2]})
    if (UHandle h = m.Get<UHandle>(at)) DSDisposeHandle(h);
}

TEST_F(Formats, ScanFromStringFillsItsOutputsAndAnIncomingErrorStays) {
  const int32 node = Node(true, {"i32", "s"}, false);
  auto p = Made(node);
  ASSERT_TRUE(p->ok()) << std::hex << p->errors();
  Image m;
  MapInto(m);
  m.Put<LStrHandle>(fixed_[kScanTermFormat], NewStr("%d %s"));
  m.Put<LStrHandle>(fixed_[kScanTermInput], NewStr("12 abc"));
  m.Put<LStrHandle>(fixed_[kScanTermRemaining], NewStr(""));
  m.Put<LStrHandle>(args_[1], NewStr(""));
  p->Run(m.ptr());
  EXPECT_EQ(m.Get<int32_t>(args_[0]), 12);
  EXPECT_EQ(StrOf(m.Get<UHandle>(args_[1])), "abc");
  // The scan used all of "12 abc", so the offset past it is the text's length, 6.
  EXPECT_EQ(m.Get<uint32_t>(fixed_[kScanTermPast]), 6u);
  EXPECT_EQ(gReport.calls, 0);
  // No arguments: the scanner answers -1, which reaches the cluster as 1.
  const int32 bare = Node(true, {}, false);
  auto q = Made(bare);
  ASSERT_TRUE(q->ok());
  Image n;
  MapInto(n);
  n.Put<LStrHandle>(fixed_[kScanTermInput], NewStr("1"));
  q->Run(n.ptr());
  EXPECT_EQ(gReport.calls, 1);
  EXPECT_EQ(gReport.code, 1);
  EXPECT_EQ(gReport.source, kScanErrorSource);
  EXPECT_EQ(gReport.arg, 0);
  // An incoming error: nothing scanned, the cluster as it came.
  gReport = {};
  const int32 withError = Node(true, {"i32"}, true);
  auto r = Made(withError);
  ASSERT_TRUE(r->ok());
  Image e;
  MapInto(e);
  e.Put<LStrHandle>(fixed_[kScanTermInput], NewStr("42"));
  e.Put<uint8_t>(fixed_[kScanTermErrIn], 1);
  // The cluster is packed: a status byte, then the int32 code at once at offset 1. The code is
  // therefore unaligned and is stored by Put at that exact offset.
  e.Put<int32_t>(fixed_[kScanTermErrIn] + 1, 56);
  // A value the scan could not have produced from "42". Finding 0 afterwards shows that the output
  // was reset on the error path, neither scanned nor left as it was.
  e.Put<int32_t>(args_[0], 77);
  r->Run(e.ptr());
  EXPECT_EQ(gReport.calls, 0);
  EXPECT_EQ(e.Get<int32_t>(args_[0]), 0) << "reset to its default";
  EXPECT_EQ(e.Get<uint8_t>(fixed_[kScanTermErrOut]), 1);
  EXPECT_EQ(e.Get<int32_t>(fixed_[kScanTermErrOut] + 1), 56);
}

}  // namespace
