// The format-into-string and scan-from-string engines: formatting, the
// length bound, the check, scanning, and the routines built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "panelbuild.h"
#include "rtroutines.h"
#include "tdbuild.h"

namespace {

// gtest runs global environments' SetUp once, in the order they were registered, before the first
// test. The memory zones therefore have to be registered ahead of anything whose set-up allocates
// handles.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// Dynamic initialization within one source file follows declaration order, so this registration
// comes before the panel environment's. gtest takes ownership of both objects, so nothing here
// deletes them.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new paneltest::Env);

using tdtest::Bytes;
using tdtest::TD;

// The result points into the string's own storage, so the string must outlive the use. A temporary
// lasts only to the end of the full expression.
const uInt8 *U8(const std::string &s) { return reinterpret_cast<const uInt8 *>(s.data()); }
// A null handle and an empty string both read as "". The length comes from cnt, not from a
// terminator, so embedded zero bytes survive the copy.
std::string Text(LStrHandle h) {
  return h && *h ? std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt) : "";
}

// Owns one string handle for the length of a scope. Copying is deleted because two owners would
// dispose the same handle; calls borrow h and must leave it valid for the destructor.
struct Str {
  LStrHandle h = nullptr;
  explicit Str(const std::string &s = "") { EXPECT_EQ(SetLStrBytes(&h, U8(s), int32(s.size())), 0); }
  ~Str() { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
};

// A float64 (code 0x1A) or complex float64 (0x1D) descriptor with a unit.
Bytes UnitTD(int32 code, std::vector<std::pair<int16, int16>> pairs) {
  // The layout is total size at byte 0, code at byte 2, pair count at byte 4, then four bytes for
  // each (unit, exponent) pair from byte 6. Two pairs such as {2,-1},{3,1} make 6 + 4 * 2 = 14
  // bytes.
  Bytes b(6 + 4 * pairs.size());
  b[2] = uInt8(code);
  kx::TDPut16(b.data() + 4, int32(pairs.size()));
  for (size_t i = 0; i < pairs.size(); ++i) {
    kx::TDPut16(b.data() + 6 + 4 * i, pairs[i].first);
    kx::TDPut16(b.data() + 8 + 4 * i, pairs[i].second);
  }
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// One value of any kind, owned: its descriptor and its bytes (strings and
// paths as a handle variable).
struct Val {
  // Arg() hands out a pointer into this descriptor, and the destructor reads the code at td[2] to
  // decide whether bytes hold a handle or a path to dispose.
  Bytes td;
  // Sized and aligned for the widest value stored here, a complex float64 of 16 bytes. Zero
  // filled, so a default-built Val reads as a null handle.
  alignas(16) uInt8 bytes[32] = {};
  LStrHandle str = nullptr;
  Path path = nullptr;
  template <class T>
  static Val Num(const char *notation, T v) {
    // Nothing ties T to the notation, so the caller must pass a value of the exact width the
    // descriptor names: int8(-1) for "i8", not a plain -1.
    Val x;
    x.td = TD(notation);
    std::memcpy(x.bytes, &v, sizeof v);
    return x;
  }
  static Val Unit(int32 code, std::vector<std::pair<int16, int16>> pairs, double re, double im = 0) {
    Val x;
    x.td = UnitTD(code, pairs);
    std::memcpy(x.bytes, &re, 8);
    // The imaginary part is written for a real code too. It lands in bytes 8 to 15, which a
    // float64 value does not use.
    std::memcpy(x.bytes + 8, &im, 8);
    return x;
  }
  static Val String(const std::string &s, const char *notation = "s") {
    Val x;
    x.td = TD(notation);
    SetLStrBytes(&x.str, U8(s), int32(s.size()));
    // For strings the data is the handle variable, not the characters, so bytes receives a copy of
    // the handle itself.
    std::memcpy(x.bytes, &x.str, sizeof x.str);
    return x;
  }
  static Val PathOf(const std::string &s) {
    Val x;
    x.td = TD("p");
    FTextToPath(U8(s), int32(s.size()), &x.path);
    std::memcpy(x.bytes, &x.path, sizeof x.path);
    return x;
  }
  Val() = default;
  // Starts from the default member values and then reuses the move assignment, so ownership is
  // handed over in one place.
  Val(Val &&o) noexcept { *this = std::move(o); }
  Val &operator=(Val &&o) noexcept {
    // Moving td is what transfers ownership. The source's bytes still contain the handle, and its
    // destructor leaves that alone only because its emptied td no longer shows a string or path
    // code.
    td = std::move(o.td);
    std::memcpy(bytes, o.bytes, sizeof bytes);
    str = o.str;
    path = o.path;
    o.str = nullptr;
    o.path = nullptr;
    return *this;
  }
  ~Val() {
    // The handle is read back from bytes rather than from str, because a scan writes its output
    // through the pointer given by Arg() and may have put a different handle there.
    LStrHandle h;
    std::memcpy(&h, bytes, sizeof h);
    if (td.size() > 2 && td[2] == 0x30 && h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
    Path p;
    std::memcpy(&p, bytes, sizeof p);
    if (td.size() > 2 && td[2] == 0x32 && p) FDisposePath(p);
  }
  // Both pointers are borrowed from this object. Moving or destroying the Val, for instance when a
  // vector of them grows, leaves an earlier FormatArg dangling.
  FormatArg Arg() { return {td.data(), bytes}; }
};

// Formats values through the node; the text, or "error N" for a result N.
std::string Printf(const std::string &format, std::vector<Val> &values, int32 *errIndex = nullptr) {
  // The 4 bytes make room for the field ahead of args. One slot more than needed is allocated, and
  // the vector's zero fill means errIndex starts at 0.
  std::vector<uInt8> block(4 + sizeof(FormatArg) * (values.size() + 1));
  auto *list = reinterpret_cast<FormatArgList *>(block.data());
  for (size_t i = 0; i < values.size(); ++i) list->args[i] = values[i].Arg();
  // The output starts as "junk" so that a failing call has to empty it actively; an untouched
  // string would fail the check in the error branch.
  Str fmt(format), out("junk");
  const MgErr err = DoPrintfNode(nullptr, fmt.h, nullptr, out.h, int32(values.size()), list);
  // Copied before the error branch, so the caller gets the index for successes and failures alike.
  if (errIndex) *errIndex = list->errIndex;
  if (err) {
    EXPECT_EQ(Text(out.h), "") << format;
    return "error " + std::to_string(err);
  }
  return Text(out.h);
}

// Val can be moved but not copied, so the vector is filled with push_back; an initializer list
// would need copies.
std::string Format1(const std::string &format, Val v) {
  std::vector<Val> values;
  values.push_back(std::move(v));
  return Printf(format, values);
}

// Integers print at their own width in hex (int8 -1 is "FF"), and zero padding goes after the sign
// ("-0042"). Strings pad with spaces even when 0 is given. An enumeration value past the end shows
// the last name, so 9 of three names gives "two".
TEST(Formatting, OneValueTable) {
  struct Case {
    const char *format;
    Val value;
    const char *text;
  };
  // In "a\\tb%%%d\\41%" the escape \t becomes a tab, %% one percent sign, %d the value 1, \41 the
  // character with hex code 41, "A", and the lone % at the end stays as it is. "%^.2e" keeps the
  // exponent a multiple of three: 12345.6 is 12.35E+3.
  Case cases[] = {
      {"%05d", Val::Num("i32", int32(-42)), "-0042"},
      {"%+5d", Val::Num("i32", int32(7)), "   +7"},
      {"%+d", Val::Num("i32", int32(7)), "+7"},
      {"%+05d", Val::Num("i32", int32(7)), "+0007"},
      {"%-6d|", Val::Num("i32", int32(42)), "42    |"},
      {"%-+6d|", Val::Num("i32", int32(42)), "+42   |"},
      {"%5.2f", Val::Num("f64", 3.14159), " 3.14"},
      {"%x", Val::Num("i8", int8(-1)), "FF"},
      {"%x", Val::Num("i16", int16(-2)), "FFFE"},
      {"%d", Val::Num("i8", int8(-42)), "-42"},
      {"%b", Val::Num("i32", int32(5)), "101"},
      {"%o", Val::Num("u32", uInt32(8)), "10"},
      {"%d", Val::Num("i64", int64(-9000000000LL)), "-9000000000"},
      {"%s", Val::Num("b", uInt8(1)), "TRUE"},
      {"%d", Val::Num("b", uInt8(1)), "1"},
      {"%6s|", Val::Num("b", uInt8(0)), " FALSE|"},
      {"%s", Val::Num("e16(\"zero\",\"one\",\"two\")", uInt16(9)), "two"},
      {"%s", Val::Num("e8(\"zero\",\"one\")", uInt8(1)), "one"},
      {"%d", Val::Num("e8(\"zero\",\"one\")", uInt8(1)), "1"},
      {"%.3s", Val::String("abcdef"), "abc"},
      {"%.0s", Val::String("abcdef"), "abcdef"},
      {"%.9s", Val::String("abcdef"), "abcdef"},
      {"%05s", Val::String("ab"), "   ab"},
      {"%+5s", Val::String("ab"), "  +ab"},
      {"[%-4s]", Val::String("ab"), "[ab  ]"},
      {"%[a-z]", Val::String("xyz"), "xyz"},
      {"%s", Val::String("ab", "bs7"), "ab"},
      {"%g", Val::Num("f64", 12345.678), "12345.678000"},
      {"%,;%.2f", Val::Num("f64", 2.5), "2,50"},
      {"%.;%.1f%;", Val::Num("f64", 2.5), "2.5"},
      {"%\\,;%.1f", Val::Num("f64", 2.5), "2,5"},
      {"a\\tb%%%d\\41%", Val::Num("i32", int32(1)), "a\tb%1A%"},
      {"%.2e", Val::Num("f64", 1234.5), "1.23E+3"},
      {"%^.2e", Val::Num("f64", 12345.6), "12.35E+3"},
      {"%10.1lf|", Val::Num("f32", 2.25f), "       2.2|"},
      // Units: the braces convert and name the unit; without them the
      // value's own unit follows; an unknown one is marked.
      {"%.1{km/h}f", Val::Unit(0x1A, {{2, -1}, {3, 1}}, 10), "36.0 km/h"},
      {"%.1f", Val::Unit(0x1A, {{2, -1}, {3, 1}}, 10), "10.0 s^-1 m"},
      {"%.1{kg}f", Val::Unit(0x1A, {{2, -1}, {3, 1}}, 10), "10.0 ?kg"},
      {"%.2{degF}f", Val::Unit(0x1A, {{6, 1}}, 273.15), "32.00 degF"},
      {"%d", Val::Unit(0x1A, {{6, 1}}, 3), "3"},
  };
  // Each value is moved into the call, which is why the table is not const; a row can be used only
  // once. For the unit rows, 10 m/s times 3.6 gives 36.0 km/h, and 273.15 K gives 32.00 degF.
  for (Case &c : cases) EXPECT_EQ(Format1(c.format, std::move(c.value)), c.text) << c.format;
}

TEST(Formatting, PathsAndInitialText) {
  std::vector<Val> v;
  v.push_back(Val::PathOf("C:\\dir\\file"));
  EXPECT_EQ(Printf("%s", v), "C:\\dir\\file");
  // The path has 11 characters, so a width of 14 adds three spaces, on the left by default and on
  // the right with "-".
  EXPECT_EQ(Printf("%14s|", v), "   C:\\dir\\file|");
  EXPECT_EQ(Printf("%-14s|", v), "C:\\dir\\file   |");
  // The plus sign prints nothing for a path, whereas "%+5s" on a string puts a "+" before the
  // text. The precision cuts the path's text to two characters.
  EXPECT_EQ(Printf("%+.2s", v), "C:");

  // The initial text comes first, and out may be the initial string itself.
  std::vector<uInt8> block(4 + sizeof(FormatArg));
  auto *list = reinterpret_cast<FormatArgList *>(block.data());
  // The list only borrows from n, so n has to stay in scope until the node has run.
  Val n = Val::Num("i32", int32(5));
  list->args[0] = n.Arg();
  Str fmt("=%d"), both("x");
  // The same handle is read as the initial text and written as the output, so the node must not
  // clear the output before it has taken "x" from it.
  ASSERT_EQ(DoPrintfNode(nullptr, fmt.h, both.h, both.h, 1, list), 0);
  EXPECT_EQ(Text(both.h), "x=5");
}

// "%g" chooses exponential notation below a decimal exponent of -4 and above
// the precision; the exponent is the integer part of log2|x| x log10(2),
// less one when not positive.
TEST(Formatting, GeneralNotationPinned) {
  struct Case {
    double x;
    const char *text;
  } cases[] = {
      {0.0001, "0.000100"}, {0.00001, "1.000000E-5"}, {1, "1.000000"},
      {9.99, "9.990000"},   {1e6, "1000000.000000"},  {1e7, "1.000000E+7"},
      {1e8, "1.000000E+8"}, {0, "0.000000"},          {-0.00002, "-2.000000E-5"},
  };
  // The default precision is 6, so 1e6 with exponent 6 stays fixed and 1e7 with 7 switches to
  // exponential. Zero stays fixed.
  for (const Case &c : cases) EXPECT_EQ(Format1("%g", Val::Num("f64", c.x)), c.text) << c.x;
  // A smaller precision lowers the switching point as well: 1234 has exponent 3, which is above 2,
  // so it prints as 1.23E+3.
  EXPECT_EQ(Format1("%.2g", Val::Num("f64", 1234.0)), "1.23E+3");
}

// The node returns the check's error as a negative number. The index counts conversions from 1:
// "%d %d" with one value fails at 2, the first conversion without a value. Surplus values belong
// to no conversion, so their index is 0.
TEST(Formatting, CheckErrors) {
  struct Case {
    const char *format;
    int32 values;  // int32 values given
    int32 result, errIndex;
  } cases[] = {
      {"%d %d", 1, -84, 2}, {"%d", 2, -83, 0},    {"%k", 1, -82, 1},    {"%hd", 1, -82, 1},
      {"%d%s", 2, -81, 2},  {"%{m}f", 1, -81, 1}, {"100%%", 1, -83, 0}, {"%d%", 1, 0, 0},
  };
  for (const Case &c : cases) {
    std::vector<Val> v;
    // The values are 0, 1 and so on, which is why the one good row, "%d%", prints "0%": the value,
    // then the unpaired percent sign as text.
    for (int32 i = 0; i < c.values; ++i) v.push_back(Val::Num("i32", i));
    int32 index = -1;
    const std::string got = Printf(c.format, v, &index);
    if (c.result)
      EXPECT_EQ(got, "error " + std::to_string(c.result)) << c.format;
    else
      EXPECT_EQ(got, "0%") << c.format;
    EXPECT_EQ(index, c.errIndex) << c.format;
  }
}

// The editor's check walks the whole format: free outputs take a type from
// their conversion, fixed ones that do not fit are marked, and the last
// error is the result.
TEST(Formatting, EditTimeCheckTypesFreeOutputs) {
  paneltest::VI v;
  const TypeID real = v.Type("u32"), text = v.Type("s"), word = v.Type("i8"), number = v.Type("i16");
  std::vector<uInt8> block(4 + 4 * sizeof(FormatTypeArg));
  auto *list = reinterpret_cast<FormatTypeArgList *>(block.data());
  // The second member is the state: 1 goes in for a free output and 2 for a fixed one. Afterwards
  // 2 means the type is settled and 3 marks a fixed type that does not fit.
  list->args[0] = {real, 1};
  list->args[1] = {text, 2};
  list->args[2] = {word, 1};
  list->args[3] = {number, 2};
  Str fmt("%f %d %[a-z] %x");
  // The result is the positive code here, while the nodes return the same code negated. The
  // mismatch at the second conversion does not stop the walk, so the third output still gets its
  // type.
  EXPECT_EQ(CheckFormatSpecs(v.fp, fmt.h, 4, list, kFmtCheckEditTime), kFmtTypeMismatch);
  EXPECT_EQ(list->errIndex, 2);
  EXPECT_EQ(list->args[0].state, 2);
  EXPECT_EQ(list->args[1].state, 3);
  EXPECT_EQ(list->args[2].state, 2);
  EXPECT_EQ(list->args[3].state, 2);
  // The free u32 has become a float64 through %f and the free i8 a string through %[a-z]. The
  // fixed i16 suits %x and keeps its type.
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.fp, real)), kTDF64);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.fp, word)), kTDString);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.fp, number)), kTDI16);
  Str unknown("%f %d %k %x");
  // The list goes in as the first call left it. The result and index come from %k, the third
  // conversion, and the %x after it adds no error that would replace them.
  EXPECT_EQ(CheckFormatSpecs(v.fp, unknown.h, 4, list, kFmtCheckEditTime), kFmtUnknownConv);
  EXPECT_EQ(list->errIndex, 3);
}

TEST(Formatting, DefaultFormatFromTypes) {
  std::vector<Val> v;
  v.push_back(Val::Num("i16", int16(3)));
  v.push_back(Val::Num("f64", 0.5));
  v.push_back(Val::String("x"));
  v.push_back(Val::Num("b", uInt8(1)));
  // An empty format makes the node choose a conversion from each value's type and put one space
  // between them.
  EXPECT_EQ(Printf("", v), "3 0.500000 x TRUE");

  // A type with no default conversion (here a cluster; from a file, any
  // code): both nodes fail with a type mismatch, the out string emptied,
  // and nothing is reported as a consistency failure.
  Bytes cluster = TD("{i32}");
  // The data pointer is null, so the type must be refused from its descriptor alone, before the
  // value is read.
  FormatArg arg{cluster.data(), nullptr};
  char buf[256];
  // Drops what earlier tests may have recorded, so the emptiness check at the end covers just the
  // calls made here.
  kx::ClearRaisedFailures();
  EXPECT_EQ(DefaultFormat(&arg, 1, buf), -1);
  std::vector<uInt8> block(4 + sizeof(FormatArg) * 2);
  auto *list = reinterpret_cast<FormatArgList *>(block.data());
  list->args[0] = arg;
  // The input "5" would scan well as a number, so the failure can only come from the output's
  // type.
  Str none(""), out("junk"), in("5"), rest("junk");
  EXPECT_EQ(DoPrintfNode(nullptr, none.h, nullptr, out.h, 1, list), -kFmtTypeMismatch);
  EXPECT_EQ(Text(out.h), "");
  int32 past = 0;
  EXPECT_EQ(DoScanfNode(nullptr, none.h, in.h, rest.h, 0, &past, 1, nullptr, list), -kFmtTypeMismatch);
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

// The bound is computed before the string is sized; whatever the format and
// values, it is never below what is written.
TEST(Formatting, BoundNeverBelowWritten) {
  // The seed is fixed so that a failing format turns up again on the next run.
  std::mt19937 rng(39);
  // Fragments rather than whole conversions: joined at random they give valid specifications as
  // well as broken ones, such as a flag after the precision or a percent sign with nothing behind
  // it.
  const char *pieces[] = {"%", "-", "+", "0", "^", "1", "7", "25", ".",     "3", "0",   "{km/h}", "{m}", "l", "h", "d",
                          "u", "x", "o", "b", "e", "f", "g", "s",  "[a-z]", "k", "\\t", "%%",     "%,;", " ", "a"};
  auto value = [&](int32 kind) -> Val {
    // Chosen for the extremes of length and notation: huge and tiny magnitudes, numbers close to
    // where rounding adds a digit, and NaN and infinity, which print no ordinary digits.
    const double reals[] = {0, -1, 1e-300, 9.999999e-5, 1e300, -123456.789, NAN, INFINITY, 0.5, 99999.99};
    const double x = reals[rng() % 10];
    switch (kind) {
      case 0:
        return Val::Num("i32", int32(rng()));
      case 1:
        return Val::Num("i8", int8(rng()));
      case 2:
        return Val::Num("u64", uint64(rng()) << 33 | rng());
      case 3:
        // A 32-bit draw shifted by 31 stays below 2^63, so neither the shift nor the negation
        // overflows.
        return Val::Num("i64", -(int64(rng()) << 31));
      case 4:
        return Val::Num("f64", x);
      case 5:
        return Val::Num("f32", float(x));
      case 6: {
        long double e = x;
        // Beyond the range of a double, so the bound is also tried on magnitudes that only the
        // extended type can hold.
        if (rng() % 3 == 0) e = 1e4000L;
        Val v;
        v.td = TD("x");
        // The extended value occupies 10 bytes; the rest of the long double is padding and is not
        // copied.
        std::memcpy(v.bytes, &e, 10);
        return v;
      }
      case 7:
        return Val::Num("c64", std::pair<double, double>(x, reals[rng() % 10]));
      case 8:
        return Val::Unit(0x1A, {{2, -1}, {3, 1}}, x);
      case 9:
        return Val::Unit(0x1D, {{3, 1}}, x, -x);
      case 10:
        return Val::Num("b", uInt8(rng() & 1));
      case 11:
        return Val::Num("e8(\"zero\",\"one\")", uInt8(rng()));
      case 12:
        return Val::String(std::string(rng() % 40, 'q'));
      default:
        return Val::PathOf("C:\\a\\bb");
    }
  };
  for (int32 round = 0; round < 3000; ++round) {
    std::string format;
    const int32 n = 1 + int32(rng() % 8);
    for (int32 i = 0; i < n; ++i) format += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    Val v = value(int32(rng() % 14));
    // The bound is computed from the same descriptor, value and format as the write below, and the
    // format does not go through the node's check first, so malformed ones reach both routines.
    const int64 bound = FormatMaxLen(v.td.data(), v.bytes, nullptr, U8(format), int32(format.size()), 0);
    // One spare byte keeps the buffer non-empty when the bound is 0, so data() is a usable
    // pointer.
    std::vector<uInt8> out(size_t(bound) + 1);
    const uInt8 *end = FormatIntoBuf(v.td.data(), v.bytes, nullptr, U8(format), int32(format.size()), out.data(), 0);
    ASSERT_NE(end, nullptr);
    // The end pointer minus the start is the number of bytes written. This compares after the
    // write, so a bound that is too low shows up only once the bytes are out.
    ASSERT_LE(end - out.data(), bound) << format;
  }
}

// Widths are capped and the bound summed in 64 bits: a format that asks for
// more than 1 GB is refused with 2 and an empty string.
TEST(Formatting, HugeWidthsAreRefused) {
  std::vector<Val> v;
  v.push_back(Val::Num("i32", int32(1)));
  v.push_back(Val::Num("i32", int32(1)));
  v.push_back(Val::Num("i32", int32(1)));
  // Each width is capped at 2^30, so three add up to 3 * 2^30 = 3221225472. That no longer fits in
  // a signed 32-bit integer, and a sum kept in one would wrap and pass the limit test.
  EXPECT_EQ(Printf("%999999999999d%999999999d%999999999d", v), "error 2");
  int32 one = 1;
  Bytes i32 = TD("i32");
  // This width is 2^32 + 1. Digits accumulated in 32 bits would wrap to a width of 1, but the
  // bound has to come out at the cap, 0x40000000.
  const std::string f = "%4294967297d";
  EXPECT_EQ(FormatMaxLen(i32.data(), &one, nullptr, U8(f), int32(f.size()), 0), 0x40000000);
}

TEST(FormatConcat, PrefixAndDefaults) {
  // Starts null and is then reused, so the first call has to create the string and the later ones
  // replace its contents.
  LStrHandle out = nullptr;
  Val s = Val::String("abc");
  // A format length of 0 selects the default conversion for the value's type, which is %s-like for
  // a string and six decimals for a float64.
  ASSERT_EQ(FormatConcat(2, U8("p:"), s.td.data(), s.bytes, 0, nullptr, &out), 0);
  EXPECT_EQ(Text(out), "p:abc");
  Val x = Val::Num("f64", 0.25);
  ASSERT_EQ(FormatConcat(1, U8("="), x.td.data(), x.bytes, 0, nullptr, &out), 0);
  EXPECT_EQ(Text(out), "=0.250000");
  // Without the node's check: unknown characters format as fixed, braces on
  // a value without a unit are dropped.
  ASSERT_EQ(FormatConcat(0, nullptr, x.td.data(), x.bytes, 2, U8("%k"), &out), 0);
  EXPECT_EQ(Text(out), "0.250000");
  ASSERT_EQ(FormatConcat(0, nullptr, x.td.data(), x.bytes, 7, U8("%.1{m}f"), &out), 0);
  EXPECT_EQ(Text(out), "0.2");
  // There is one value, so the first conversion uses it up and the remaining "%.2f" is copied as
  // plain text. 0.25 is an exact tie at one decimal and prints as 0.2.
  ASSERT_EQ(FormatConcat(0, nullptr, x.td.data(), x.bytes, 8, U8("%.1f%.2f"), &out), 0);
  EXPECT_EQ(Text(out), "0.2%.2f");
  // The value may be the output string itself.
  Val same;
  same.td = TD("s");
  // Puts the output's own handle into the value, so the routine reads the old text while it builds
  // the new one in the same string.
  std::memcpy(same.bytes, &out, sizeof out);
  ASSERT_EQ(FormatConcat(1, U8(">"), same.td.data(), same.bytes, 0, nullptr, &out), 0);
  EXPECT_EQ(Text(out), ">0.2%.2f");
  // The handle belongs to out, which is disposed next. Without clearing the copy, the destructor
  // of same would see a string code and dispose it a second time.
  std::memset(same.bytes, 0, sizeof same.bytes);
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
}

// ---- Scanning ----

// Outputs of a scan: each a descriptor and storage.
struct Outs {
  std::vector<Val> v;
  std::vector<uInt8> block;
  FormatArgList *list = nullptr;
  void Add(Val x) { v.push_back(std::move(x)); }
  FormatArgList *List() {
    // The list is rebuilt for each scan, because Add can make the vector grow and move its values,
    // which would leave old pointers dangling. It also sets errIndex back to 0.
    block.assign(4 + sizeof(FormatArg) * (v.size() + 1), 0);
    list = reinterpret_cast<FormatArgList *>(block.data());
    for (size_t i = 0; i < v.size(); ++i) list->args[i] = v[i].Arg();
    return list;
  }
  template <class T>
  T As(size_t i) {
    // Copies the raw bytes out, so T must match what was stored. A handle or path obtained this
    // way still belongs to the Val and must not be disposed by the caller.
    T x;
    std::memcpy(static_cast<void *>(&x), v[i].bytes, sizeof x);
    return x;
  }
  std::string S(size_t i) { return Text(As<LStrHandle>(i)); }
};

struct ScanResult {
  MgErr err;
  int32 errIndex, past;
  std::string rest;
};

ScanResult Scanf(const std::string &format, const std::string &input, Outs &o, int32 offset = 0,
                 const void *const *defaults = nullptr) {
  Str fmt(format), in(input), rest("junk");
  FormatArgList *list = o.List();
  ScanResult r{};
  // -7 is not an offset that the tests expect, so a scan that fails to set it is noticed.
  r.past = -7;
  r.err = DoScanfNode(nullptr, fmt.h, in.h, rest.h, offset, &r.past, int32(o.v.size()), defaults, list);
  r.errIndex = list->errIndex;
  r.rest = Text(rest.h);
  return r;
}

TEST(Scanning, NodeTable) {
  {
    Outs o;
    o.Add(Val::Num("i32", int32(0)));
    o.Add(Val::String(""));
    ScanResult r = Scanf("%d %s", "12 abc", o);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(o.As<int32>(0), 12);
    EXPECT_EQ(o.S(1), "abc");
    EXPECT_EQ(r.rest, "");
    EXPECT_EQ(r.past, 6);
    // The outputs carry over from the scan before. %d takes 12, then the comma meets a space; the
    // index stays at 1, the last conversion done, and the remaining text starts at that space.
    r = Scanf("%d,%s", "12 abc", o);
    EXPECT_EQ(r.err, -85);
    EXPECT_EQ(r.errIndex, 1);
    EXPECT_EQ(o.As<int32>(0), 12);
    EXPECT_EQ(o.S(1), "");  // the failing output without a default is emptied
    EXPECT_EQ(r.rest, " abc");
  }
  // Real text scanned into an integer is rounded, not cut: 2.9 gives 3 and 3.5 gives 4. In "%d%d"
  // on "12" the first conversion takes both digits, so the second one fails with index 2.
  struct Case {
    const char *format, *input;
    MgErr err;
    int32 errIndex;
    int32 first;
    const char *rest;
  } ints[] = {
      {"%d%d", "12", -85, 2, 12, ""}, {"%d ", "12", 0, 0, 12, ""},       {"%d", "  -7xyz", 0, 0, -7, "xyz"},
      {"%x", "ff", 0, 0, 255, ""},    {"%3d", "12345", 0, 0, 123, "45"}, {"%b", "101", 0, 0, 5, ""},
      {"%d", "x1", -85, 1, 0, "x1"},  {"x%d", "y1", -85, 1, 0, "y1"},    {"%d", "", -85, 1, 0, ""},
      {"%+d", "3.5", -85, 2, 4, ""},  {"%f", "2.9", 0, 0, 3, ""},        {"%e", "1e2", 0, 0, 100, ""},
  };
  for (const Case &c : ints) {
    Outs o;
    // Starting at -1 makes a reset visible: the failing rows expect 0, which an untouched output
    // would not show.
    o.Add(Val::Num("i32", int32(-1)));
    if (std::string(c.format) == "%d%d") o.Add(Val::Num("i32", int32(-1)));
    const ScanResult r = Scanf(c.format, c.input, o);
    EXPECT_EQ(r.err, c.err) << c.format << " " << c.input;
    EXPECT_EQ(r.errIndex, c.errIndex) << c.format << " " << c.input;
    // For empty input the output's value is not compared, so the 0 in that row's first column
    // asserts nothing.
    if (std::string(c.input) != "") {
      EXPECT_EQ(o.As<int32>(0), c.first) << c.format << " " << c.input;
    }
    EXPECT_EQ(r.rest, c.rest) << c.format << " " << c.input;
  }
  // A failed scan hands back the text of a string, path, boolean word or
  // set match it had taken: the remaining text starts where that field
  // started (after a number or an enumeration name, where it ended).
  enum class First { kString, kPath, kBool, kEnum };
  struct FieldCase {
    First first;
    const char *format, *input, *rest;
  } fields[] = {
      {First::kString, "%[a-z],%d", "ab;5", "ab;5"},
      {First::kString, "%s,%d", "ab 5", "ab 5"},
      {First::kString, "%d %s,%d", "7 ab 5", "ab 5"},
      {First::kString, "%s %d", "ab x", "x"},  // the failing number records its own start
      {First::kPath, "%s,%d", "C:\\f 5", "C:\\f 5"},
      {First::kBool, "%s,%d", "on 5", "on 5"},
      {First::kBool, "%[a-z],%d", "yes;5", "yes;5"},
      {First::kEnum, "%s,%d", "one;5", ";5"},
  };
  for (const FieldCase &c : fields) {
    Outs o;
    // A format that begins with "%d " needs a number output ahead of the field under test, since
    // outputs pair with conversions by position.
    if (std::string(c.format).rfind("%d ", 0) == 0) o.Add(Val::Num("i32", int32(0)));
    switch (c.first) {
      case First::kString: o.Add(Val::String("")); break;
      case First::kPath: o.Add(Val::PathOf("")); break;
      case First::kBool: o.Add(Val::Num("b", uInt8(0))); break;
      case First::kEnum: o.Add(Val::Num("e16(\"on\",\"one\")", uInt16(0))); break;
    }
    o.Add(Val::Num("i32", int32(0)));
    const ScanResult r = Scanf(c.format, c.input, o);
    EXPECT_EQ(r.err, -85) << c.format << " " << c.input;
    EXPECT_EQ(r.rest, c.rest) << c.format << " " << c.input;
    // The offset and the remaining text must agree: for "7 ab 5" with "ab 5" left, 6 - 4 = 2
    // characters count as consumed.
    EXPECT_EQ(r.past, int32(std::strlen(c.input) - std::strlen(c.rest))) << c.format << " " << c.input;
  }
}

TEST(Scanning, BooleansEnumsSetsComplexAndPaths) {
  {
    Outs o;
    o.Add(Val::Num("b", uInt8(0)));
    // Boolean words are matched without regard to case, after leading spaces, and a single letter
    // such as "T" is enough.
    EXPECT_EQ(Scanf("%s", "  on", o).err, 0);
    EXPECT_EQ(o.As<uInt8>(0), 1);
    EXPECT_EQ(Scanf("%s", "No", o).err, 0);
    EXPECT_EQ(o.As<uInt8>(0), 0);
    EXPECT_EQ(Scanf("%s", "T", o).err, 0);
    EXPECT_EQ(o.As<uInt8>(0), 1);
    const ScanResult r = Scanf("%s", "maybe", o);
    EXPECT_EQ(r.err, -85);
    EXPECT_EQ(r.errIndex, 1);
    // A number counts as true when it is not zero, and it is stored as 1, not as the 2 that was
    // read.
    EXPECT_EQ(Scanf("%d", "2", o).err, 0);
    EXPECT_EQ(o.As<uInt8>(0), 1);
  }
  {
    Outs o;
    o.Add(Val::String(""));
    o.Add(Val::Num("i32", int32(0)));
    EXPECT_EQ(Scanf("%[a-z]%d", "abc123", o).err, 0);
    EXPECT_EQ(o.S(0), "abc");
    EXPECT_EQ(o.As<int32>(1), 123);
    // The set takes everything that is not a digit, the minus sign included, so the number that
    // follows is 7 and not -7.
    EXPECT_EQ(Scanf("%[^0-9]%d", "a b-7", o).err, 0);
    EXPECT_EQ(o.S(0), "a b-");
    EXPECT_EQ(o.As<int32>(1), 7);
    // A "]" directly after the opening bracket is a member of the set and does not close it, so
    // this set holds "]" and "x".
    EXPECT_EQ(Scanf("%[]x]%d", "]x]9", o).err, 0);
    EXPECT_EQ(o.S(0), "]x]");
  }
  {
    Outs o;
    o.Add(Val::Num("e16(\"on\",\"one\",\"o\")", uInt16(0)));
    // The longest matching name wins: "ones" begins with "on", "one" and "o", and "one" is taken
    // with "s" left over.
    ScanResult r = Scanf("%s", "ones", o);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(o.As<uInt16>(0), 1);
    EXPECT_EQ(r.rest, "s");
    // A number beyond the last name is limited to the last index, so 7 becomes 2 for three names.
    EXPECT_EQ(Scanf("%d", "7", o).err, 0);
    EXPECT_EQ(o.As<uInt16>(0), 2);
    // The set matches all of "onx", which is not a name, so the scan fails even though the text
    // begins with the name "on".
    EXPECT_EQ(Scanf("%[a-z]", "onx", o).err, -85);
  }
  {
    Outs o;
    o.Add(Val::Num("c64", std::pair<double, double>(0, 0)));
    // Spaces around the sign between the two parts are accepted. An imaginary part alone, as in
    // "-3i", leaves the real part at 0.
    EXPECT_EQ(Scanf("%f", "1.5 - 2i", o).err, 0);
    EXPECT_EQ((o.As<std::pair<double, double>>(0)), (std::pair<double, double>(1.5, -2)));
    EXPECT_EQ(Scanf("%f", "-3i", o).err, 0);
    EXPECT_EQ((o.As<std::pair<double, double>>(0)), (std::pair<double, double>(0, -3)));
  }
  {
    Outs o;
    o.Add(Val::PathOf(""));
    EXPECT_EQ(Scanf("%s", "C:\\dir\\f rest", o).err, 0);
    // Borrowed from the output, whose destructor disposes it. Only the text handle t made from it
    // is released here.
    Path p = o.As<Path>(0);
    LStrHandle t = nullptr;
    ASSERT_EQ(FPathToDSString(p, &t), 0);
    EXPECT_EQ(Text(t), "C:\\dir\\f");
    DSDisposeHandle(reinterpret_cast<UHandle>(t));
  }
}

TEST(Scanning, RefusedFormatsOffsetsAndDefaults) {
  Outs o;
  o.Add(Val::Unit(0x1A, {{3, 1}}, 0));
  EXPECT_EQ(Scanf("%{m}f", "1", o).err, -82);
  Outs s37;
  s37.Add(Val::String("", "bs7"));
  // The same "bs7" type is accepted by %s when formatting, but as a scan output it is a type
  // mismatch.
  EXPECT_EQ(Scanf("%s", "ab", s37).err, -81);
  Outs h;
  h.Add(Val::Num("i16", int16(0)));
  EXPECT_EQ(Scanf("%hd", "1", h).err, -82);

  // The offset: below 0 or past the end, or no outputs, give -1.
  Outs n;
  n.Add(Val::Num("i32", int32(0)));
  EXPECT_EQ(Scanf("%d", "12 34", n, 6).err, -1);
  EXPECT_EQ(Scanf("%d", "12 34", n, -1).err, -1);
  // Scanning starts at the space after "12", which %d skips. The returned offset counts from the
  // start of the whole input, so it is 5 and not 3.
  ScanResult r = Scanf("%d", "12 34", n, 2);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(n.As<int32>(0), 34);
  EXPECT_EQ(r.past, 5);

  // A default list: outputs with a default keep their value on failure,
  // those without are reset.
  Outs d;
  d.Add(Val::Num("i32", int32(0)));
  d.Add(Val::Num("i32", int32(55)));
  d.Add(Val::Num("i32", int32(66)));
  int32 def = 9;
  // Entries pair with the outputs by position, and a null entry means no default. The node does
  // not copy the default in: the second output stays at 55 and does not become 9, so the caller
  // must have stored it beforehand.
  const void *defaults[3] = {nullptr, &def, nullptr};
  r = Scanf("%d %d %d", "1 x", d, 0, defaults);
  EXPECT_EQ(r.err, -85);
  EXPECT_EQ(r.errIndex, 2);
  EXPECT_EQ(d.As<int32>(0), 1);
  EXPECT_EQ(d.As<int32>(1), 55);
  EXPECT_EQ(d.As<int32>(2), 0);
}

TEST(FormatStrip, OneValue) {
  LStrHandle rest = nullptr;
  Bytes s = TD("s"), i32 = TD("i32"), f64 = TD("f64");
  LStrHandle got = nullptr;
  // With %s as the whole format, the string takes all of the input, spaces included, whereas the
  // scan node's %s stops at a space.
  ASSERT_EQ(FormatStrip(6, U8(" a b c"), s.data(), nullptr, &got, 2, U8("%s"), &rest), 0);
  EXPECT_EQ(Text(got), " a b c");
  EXPECT_EQ(Text(rest), "");
  int32 v = 5, def = 42;
  // Unlike the scan node, this routine copies the default into the output itself, so 5 becomes 42.
  // A failed match still returns 0 and hands the whole input back.
  ASSERT_EQ(FormatStrip(2, U8("x1"), i32.data(), &def, &v, 2, U8("%d"), &rest), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(Text(rest), "x1");
  // The text after the conversion is not matched or consumed, so the comma stays at the front of
  // the remaining text.
  ASSERT_EQ(FormatStrip(5, U8("7,8,9"), i32.data(), &def, &v, 3, U8("%d,"), &rest), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(Text(rest), ",8,9");
  double x = 0;
  // Without a format the conversion follows from the type. The exponent is part of the number, so
  // 2.5e1 gives 25 and scanning stops at "z".
  ASSERT_EQ(FormatStrip(6, U8("2.5e1z"), f64.data(), nullptr, &x, 0, nullptr, &rest), 0);
  EXPECT_EQ(x, 25);
  EXPECT_EQ(Text(rest), "z");
  ASSERT_EQ(FormatStrip(3, U8("abc"), f64.data(), nullptr, &x, 0, nullptr, &rest), 0);
  // With no default given, a failed match resets the output to 0 and does not leave the 25 from
  // the previous call.
  EXPECT_EQ(x, 0);
  EXPECT_EQ(Text(rest), "abc");
  DSDisposeHandle(reinterpret_cast<UHandle>(rest));
  DSDisposeHandle(reinterpret_cast<UHandle>(got));
}

TEST(FormatRoutines, InTheRoutineTable) {
  // The routines are looked up by number, so each index must keep pointing at the same function; a
  // row inserted ahead of these would shift them and fail here.
  const struct {
    int32 index;
    void *address;
  } rows[] = {{792, reinterpret_cast<void *>(&ArrayToTable)},  {793, reinterpret_cast<void *>(&TableToArray)},
              {795, reinterpret_cast<void *>(&FormatConcat)},  {796, reinterpret_cast<void *>(&FormatStrip)},
              {1513, reinterpret_cast<void *>(&DoPrintfNode)}, {1514, reinterpret_cast<void *>(&DoScanfNode)}};
  for (const auto &r : rows) {
    const RTRoutine *row = RTLibRoutineAt(r.index);
    // Asserts rather than expects, because the next check dereferences the row.
    ASSERT_NE(row, nullptr) << r.index;
    EXPECT_EQ(row->address, r.address);
  }
}

}  // namespace
