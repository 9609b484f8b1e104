// Spreadsheet strings: arrays of one, two and three dimensions to text and
// back, views with their own strides, short rows and pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxarrays.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "tdbuild.h"

namespace {

// Turns arrays into delimited table text with ArrayToTable and reads such text back with
// TableToArray. Array builds an array handle from a type notation, and its View flattens that
// handle into the address, size and stride words that ArrayToTable walks; ToTable and FromTable
// wrap the two calls for the tests. The memory zones have to be set up before any handle is made,
// so an environment does it ahead of the first test. The last test checks real fields bit for bit
// against SciStrToNum followed by ConvertNum.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// Registered during static initialization, before the tests are run; the test framework takes
// ownership of the object, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

using tdtest::Bytes;
using tdtest::TD;

const uInt8 *U8(const std::string &s) { return reinterpret_cast<const uInt8 *>(s.data()); }
// A null handle, or one whose block is null, reads as empty; the explicit count keeps zero bytes
// inside the text.
std::string Text(LStrHandle h) {
  return h && *h ? std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt) : "";
}

// An array handle of int32 or float64 elements with its descriptor.
template <class T>
struct Array {
  // Elem returns a pointer into these bytes, so they must live as long as the array is used.
  Bytes td;
  UHandle h = nullptr;
  Array(const char *notation, std::vector<int32> sizes, std::vector<T> values) : td(TD(notation)) {
    // The handle starts null, so the resize creates it; the length of sizes is the number of
    // dimensions.
    EXPECT_EQ(ArrayResizeTo(Elem(), int32(sizes.size()), &h, sizes.data()), 0);
    // The copy does not compare counts: values must hold no more elements than the product of
    // sizes.
    if (!values.empty()) std::memcpy(Data(), values.data(), values.size() * sizeof(T));
  }
  // Leaves the handle null, for FromTable to create.
  explicit Array(const char *notation) : td(TD(notation)) {}
  // Frees the array block only, which is enough because int32 and real elements own no handles.
  ~Array() {
    if (h) DSDisposeHandle(h);
  }
  ConstTDPtr Elem() const { return TDArrayElem(td.data()); }
  int32 N() const { return TDCount(td.data()); }
  // Elements follow one int32 size per dimension, moved up to the element's alignment: for
  // "[3]f64" the sizes take 12 bytes and AlignDatum rounds that up as the element needs. Take the
  // pointer anew after a call that may resize the handle.
  uInt8 *Data() const { return *h + AlignDatum(Elem(), 4 * N()); }
  std::vector<int32> Dims() const {
    return h ? std::vector<int32>(ArrDims(h), ArrDims(h) + N()) : std::vector<int32>();
  }
  std::vector<T> Values() const {
    // Needs an existing array, unlike Dims, which accepts a null handle.
    int32 count = NArrayElts(N(), ArrDims(h));
    std::vector<T> v(static_cast<size_t>(count));
    if (!v.empty()) std::memcpy(static_cast<void *>(v.data()), Data(), v.size() * sizeof(T));
    return v;
  }
  // The view of the whole array, row-major strides.
  std::vector<int32> View() const {
    std::vector<int32> v(1 + 2 * size_t(N()));
    uInt8 *first = Data();
    // The view keeps the address in a single int32, so this relies on pointers of four bytes.
    std::memcpy(&v[0], &first, 4);
    int32 stride = int32(sizeof(T));
    // Going from the last dimension to the first lets the stride grow by each size passed. For
    // int32 elements sized {2, 3} the columns get stride 4 and the rows 12, so the words after the
    // address are 2, 12, 3, 4.
    for (int32 k = N() - 1; k >= 0; --k) {
      v[1 + 2 * k] = ArrDims(h)[k];
      v[2 + 2 * k] = stride;
      stride *= ArrDims(h)[k];
    }
    return v;
  }
};

// The output starts as "old", so a result that was appended instead of replacing the text would
// fail. ArrayToTable takes the handle itself and not its address, which is why it must exist
// before the call.
std::string ToTable(const std::vector<int32> &view, const Bytes &td, const std::string &format = "",
                    const std::string &delimiter = "") {
  LStrHandle out = nullptr;
  SetLStrBytes(&out, U8("old"), 3);
  EXPECT_EQ(ArrayToTable(view.data(), td.data(), int32(format.size()), U8(format), out, int32(delimiter.size()),
                         U8(delimiter)),
            0);
  std::string s = Text(out);
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
  return s;
}

// Returns the error code for the caller to check. The handle may be null or hold an earlier array,
// which the read then replaces.
MgErr FromTable(const std::string &text, const Bytes &td, UHandle *h, const std::string &format = "",
                const std::string &delimiter = "") {
  return TableToArray(int32(text.size()), U8(text), int32(format.size()), U8(format), td.data(), h,
                      int32(delimiter.size()), U8(delimiter));
}

TEST(Spreadsheet, ThreeDimensionsRoundTrip) {
  Array<double> a("[3]f64", {2, 2, 2}, {0, 1, 2, 3, 4, 5, 6, 7.5});
  const std::string text = ToTable(a.View(), a.td, "%.1f");
  EXPECT_EQ(text,
            "[0, 0, 0]\r\n0.0\t1.0\r\n2.0\t3.0\r\n\r\n"
            "[1, 0, 0]\r\n4.0\t5.0\r\n6.0\t7.5\r\n\r\n");
  Array<double> b("[3]f64");
  ASSERT_EQ(FromTable(text, b.td, &b.h), 0);
  EXPECT_EQ(b.Dims(), (std::vector<int32>{2, 2, 2}));
  EXPECT_EQ(b.Values(), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7.5}));
  // The default format of numbers is "%g", and the text reads back the same.
  ASSERT_EQ(FromTable(ToTable(a.View(), a.td), b.td, &b.h), 0);
  EXPECT_EQ(b.Values(), a.Values());
}

TEST(Spreadsheet, OneAndTwoDimensionsAndViews) {
  Array<int32> v("[1]i32", {3}, {1, -2, 3});
  EXPECT_EQ(ToTable(v.View(), v.td, "%d"), "1\t-2\t3\r\n");
  EXPECT_EQ(ToTable(v.View(), v.td, "%d", ", "), "1, -2, 3\r\n");

  Array<int32> m("[2]i32", {2, 3}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ToTable(m.View(), m.td, "%d"), "1\t2\t3\r\n4\t5\t6\r\n");
  // A view that walks the columns: the transposed table.
  std::vector<int32> t = m.View();
  // Words 1 to 4 are the row count, row stride, column count and column stride. Swapping the pairs
  // turns 2, 12, 3, 4 into 3, 4, 2, 12: three rows of two, with the elements left where they are.
  std::swap(t[1], t[3]);
  std::swap(t[2], t[4]);
  EXPECT_EQ(ToTable(t, m.td, "%d"), "1\t4\r\n2\t5\r\n3\t6\r\n");
  // Sizes whose product is too large are refused.
  std::vector<int32> huge = m.View();
  // The product is 2 to the 32nd, which no int32 holds and which wraps to 0 in 32 bits. The
  // address still points at six elements, so the refusal has to come before any are read.
  huge[1] = huge[3] = 0x10000;
  LStrHandle out = nullptr;
  SetLStrBytes(&out, nullptr, 0);
  EXPECT_EQ(ArrayToTable(huge.data(), m.td.data(), 0, nullptr, out, 0, nullptr), mFullErr);
  DSDisposeHandle(reinterpret_cast<UHandle>(out));

  // One dimension takes the first line only, unless the delimiter is itself the line feed. With
  // two, the longest row sets the width, and short rows, blank lines and empty fields are filled
  // with zeros: the third case has rows of 3, 1, 0 and 3 fields and becomes 4 by 3. With three,
  // the largest page sets the rows, so a one-row page beside a three-row page gains two rows of
  // zeros. Repeated "[0,0,0]" headings still make separate pages.
  struct Case {
    const char *notation, *text, *delimiter;
    std::vector<int32> dims, values;
  } cases[] = {
      {"[1]i32", "7\t8\r\n9\r\n", "", {2}, {7, 8}},
      {"[1]i32", "7\n8\n9", "\n", {3}, {7, 8, 9}},
      {"[2]i32", "1\t2\t3\r\n4\r\n\r\n5\t\t6", "", {4, 3}, {1, 2, 3, 4, 0, 0, 0, 0, 0, 5, 0, 6}},
      {"[2]i32", "1;;2\r3", ";;", {2, 2}, {1, 2, 3, 0}},
      {"[2]i32", "", "", {0, 0}, {}},
      {"[3]i32",
       "[0, 0, 0]\r\n1\t2\r\n\r\n[1, 0, 0]\r\n3\t4\r\n5\t6\r\n7\r\n\r\n",
       "",
       {2, 3, 2},
       {1, 2, 0, 0, 0, 0, 3, 4, 5, 6, 7, 0}},
      {"[3]i32", "[0,0,0]\n1\n\n[0,0,0]\n2\n\n[0,0,0]\n3\n", "", {3, 1, 1}, {1, 2, 3}},
      {"[4]i32",
       "[0, 0, 0, 0]\n1\n\n[0, 1, 0, 0]\n2\n\n[1, 0, 0, 0]\n3\n\n[1, 1, 0, "
       "0]\n4\n\n",
       "",
       {2, 2, 1, 1},
       {1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    Array<int32> a(c.notation);
    ASSERT_EQ(FromTable(c.text, a.td, &a.h, "%d", c.delimiter), 0) << c.text;
    EXPECT_EQ(a.Dims(), c.dims) << c.text;
    EXPECT_EQ(a.Values(), c.values) << c.text;
  }
}

TEST(Spreadsheet, StringsReplaceEarlierElements) {
  Bytes td = TD("[2]s");
  // The same handle serves both reads. Both tables are 2 by 3, so the second read meets strings
  // already in place: "long old text" must become "4", and "x" and "y" must become empty.
  UHandle h = nullptr;
  ASSERT_EQ(FromTable("a b\tc\r\nlong old text\tx\ty\r\n", td, &h), 0);
  ASSERT_EQ(FromTable("1\t2\t3\r\n4\r\n", td, &h), 0);
  EXPECT_EQ(ArrDims(h)[0], 2);
  EXPECT_EQ(ArrDims(h)[1], 3);
  // The 8 is the two int32 sizes that precede the string handles.
  LStrHandle *s = reinterpret_cast<LStrHandle *>(*h + AlignDatum(TDArrayElem(td.data()), 8));
  const char *expected[] = {"1", "2", "3", "4", "", ""};
  for (int32 i = 0; i < 6; ++i) EXPECT_EQ(Text(s[i]), expected[i]) << i;
  // And back: strings use "%s" by default.
  std::vector<int32> view(5);
  std::memcpy(&view[0], &s, 4);
  // Two rows 12 bytes apart, each of three handles of 4 bytes.
  view[1] = 2, view[2] = 12, view[3] = 3, view[4] = 4;
  EXPECT_EQ(ToTable(view, td), "1\t2\t3\r\n4\t\t\r\n");
  // Disposing of the array block does not free the strings, so they go first, while the block that
  // lists them still exists.
  for (int32 i = 0; i < 6; ++i)
    if (s[i]) DSDisposeHandle(reinterpret_cast<UHandle>(s[i]));
  DSDisposeHandle(h);
}

// Real fields read through the one shared field scanner give exactly what
// the number scanner gives for each field alone (white space skipped; no
// number is zero), for every text form, width or not, into every real type.
TEST(Spreadsheet, RealFieldsReadAsTheNumberScannerReadsThem) {
  std::vector<std::string> fields = {
      "0", "-0", "+0.000", "1", "-1", "0.1", "2.5", "-298.750000", "00012.5000", ".5", "5.", "-.25",
      "123456789012345678", "12345678901234567890123", "0.00000000000000000000000000001234", "9007199254740993",
      "1e5", "-2.5E-3", "1e400", "inf", "-inf", "nan", "+ 5", "- 7.5", "abc", "", "  ", " 42", "4 2", "1.2.3",
      "0.1000000000000000055511151231257827", "3.0000000000000000000000001", "1.7976931348623157e308",
      "4.9e-324", "123456.78901234567", "99999999999999999999", "0.000001", "1234567.8901",
  };
  // And many plain decimals of every length and scale.
  uint32_t x = 2463534242u;
  for (int32 i = 0; i < 4000; ++i) {
    // A xorshift step from a fixed nonzero seed: the same fields come up in every run, and the
    // state can never become zero and stick there.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    std::string f = (x & 1) ? "-" : "";
    // There are 1 to 24 digits, and the point goes before digit number "at". When "at" equals the
    // digit count the loop never reaches it and the field has no point.
    const int32 digits = 1 + int32((x >> 1) % 24), at = int32((x >> 6) % uint32_t(digits + 1));
    uint32_t y = x;
    for (int32 d = 0; d < digits; ++d) {
      if (d == at && (x & 0x800)) f += '.';
      y = y * 1103515245u + 12345u;
      f += char('0' + (y >> 16) % 10);
    }
    fields.push_back(f);
  }
  std::string text;
  // All fields form one row, so none of them may contain a tab or a line break.
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? "\t" : "") + fields[i];
  const struct { const char *notation; NumType num; int32 size; } types[] = {
      {"[1]f64", kNumF64, 8}, {"[1]f32", kNumF32, 4}, {"[1]x", kNumExt, 10}};
  for (const auto &t : types) {
    // The width of 60 is larger than the longest field, so it cuts none of them.
    for (const char *format : {"%f", "%g", "%e", "%60f"}) {
      Bytes td = TD(t.notation);
      UHandle h = nullptr;
      ASSERT_EQ(TableToArray(int32(text.size()), U8(text), int32(std::strlen(format)), U8(format), td.data(), &h,
                             0, nullptr),
                0);
      ASSERT_EQ(ArrDims(h)[0], int32(fields.size()));
      const uInt8 *got = *h + AlignDatum(TDArrayElem(td.data()), 4);
      // The stride comes from the descriptor, because an element may take more room than the bytes
      // that carry its value; only t.size bytes are compared.
      const int32 stride = int32(DataSize(TDArrayElem(td.data())));
      for (size_t i = 0; i < fields.size(); ++i) {
        const std::string &f = fields[i];
        size_t pos = 0;
        while (pos < f.size() && (f[pos] == ' ' || f[pos] == '\t')) ++pos;
        // Stays all zero when the scanner finds no number, which is the value expected for fields
        // such as "abc" or an empty one.
        alignas(16) uInt8 want[16] = {};
        long double e = 0;
        const uInt8 *cur = U8(f) + pos;
        if (pos < f.size() && SciStrToNum(&cur, int32(f.size() - pos), kNumExt, &e, '.'))
          ConvertNum(kNumExt, &e, t.num, want);
        // Comparing bytes tells -0 from 0 and lets a NaN equal itself, which a comparison of
        // values would not.
        EXPECT_EQ(std::memcmp(got + i * size_t(stride), want, size_t(t.size)), 0)
            << t.notation << " " << format << " '" << f << "'";
      }
      DSDisposeHandle(h);
    }
  }
}

}  // namespace
