// The OLE Automation stand-in against the rules its callers rely on: type
// changes, BSTRs and the ANSI code page, safe arrays, GUID texts, HRESULT
// texts, and the live counts that find leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "oleaut.h"

using namespace kxplat;

namespace {

// Builds a numeric VARIANT from a double. A type without a case, such as VT_EMPTY or VT_ERROR,
// gets only its tag.
VARIANT Num(VARTYPE vt, double x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<std::int8_t>(x); break;
    case VT_UI1: v.bVal = static_cast<std::uint8_t>(x); break;
    case VT_I2: v.iVal = static_cast<std::int16_t>(x); break;
    case VT_I4: v.lVal = static_cast<std::int32_t>(x); break;
    case VT_R4: v.fltVal = static_cast<float>(x); break;
    case VT_R8: v.dblVal = x; break;
    // The value is stored as given, so a true Boolean has to be passed as -1, not 1.
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(x); break;
    default: break;
  }
  return v;
}

// The string is allocated first with n characters of room and then filled in place, which fits
// because the ANSI code page used here gives one character for each byte. The caller owns the
// result and must clear it.
VARIANT Text(const char *s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  const int n = int(std::strlen(s));
  v.bstrVal = SysAllocStringLen(nullptr, std::uint32_t(n));
  MultiByteToWideChar(CP_ACP, 0, s, n, v.bstrVal, n);
  return v;
}

// Takes the length from the BSTR and not from a terminator, so embedded zeros survive. It does not
// free s.
std::string Narrow(BSTR s) {
  std::string out(SysStringLen(s), '\0');
  WideCharToMultiByte(CP_ACP, 0, s, int(out.size()), out.data(), int(out.size()), nullptr, nullptr);
  return out;
}

// Records the live BSTR and safe array counts before a test and compares them afterwards, so a
// test that leaks or frees twice fails even if its own checks pass. The suites below are aliases
// of this fixture.
class Counts : public ::testing::Test {
 protected:
  void SetUp() override { bstrs_ = LiveBstrCount(), arrays_ = LiveSafeArrayCount(); }
  void TearDown() override {
    EXPECT_EQ(LiveBstrCount(), bstrs_);
    EXPECT_EQ(LiveSafeArrayCount(), arrays_);
  }
  int bstrs_ = 0, arrays_ = 0;
};

using ChangeType = Counts;
TEST_F(ChangeType, NumbersBooleansAndTexts) {
  // Each row is one conversion. When hr is S_OK, a non-null text selects the text comparison and a
  // null one the numeric comparison; for failures neither column is read.
  struct Case {
    VARIANT src;
    VARTYPE to;
    HRESULT hr;
    double number;      // expected numeric value (numbers, Booleans)
    const char *text;   // expected text (VT_BSTR)
  } cases[] = {
      {Num(VT_I4, 70000), VT_I2, DISP_E_OVERFLOW, 0, nullptr},
      {Num(VT_I4, -5), VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
      {Num(VT_R8, 2.5), VT_I4, S_OK, 2, nullptr},      // half to even
      {Num(VT_R8, 3.5), VT_I4, S_OK, 4, nullptr},
      {Num(VT_R8, -1e300), VT_R4, DISP_E_OVERFLOW, 0, nullptr},
      {Num(VT_I2, 7), VT_BOOL, S_OK, -1, nullptr},
      {Num(VT_BOOL, -1), VT_I4, S_OK, -1, nullptr},
      {Num(VT_I4, 0), VT_BOOL, S_OK, 0, nullptr},
      {Num(VT_EMPTY, 0), VT_R8, S_OK, 0, nullptr},
      {Num(VT_EMPTY, 0), VT_BSTR, S_OK, 0, ""},
      {Num(VT_I4, -42), VT_BSTR, S_OK, 0, "-42"},
      {Num(VT_R8, 1.5), VT_BSTR, S_OK, 0, "1.5"},
      {Num(VT_BOOL, -1), VT_BSTR, S_OK, 0, "True"},
      {Text(" 12.25 "), VT_R8, S_OK, 12.25, nullptr},
      {Text("-3"), VT_I1, S_OK, -3, nullptr},
      {Text("false"), VT_BOOL, S_OK, 0, nullptr},
      {Text("12x"), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {Text(""), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {Text("1e999"), VT_R8, DISP_E_OVERFLOW, 0, nullptr},
      {Num(VT_ERROR, 0), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {Num(VT_I4, 1), VT_DISPATCH, DISP_E_TYPEMISMATCH, 0, nullptr},
      {Num(VT_I4, 1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
  };
  // The reference is not const because the loop clears each source, which frees the strings made
  // by Text.
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.src.vt << " to " << c.to);
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &c.src, 0, c.to), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.to);
      if (c.text) {
        EXPECT_EQ(Narrow(out.bstrVal), c.text);
      } else {
        // Numeric results are converted once more to VT_R8, so one column of doubles serves all
        // target types. For example, 7 becomes the Boolean -1 and is compared as -1.0.
        VARIANT r8;
        VariantInit(&r8);
        ASSERT_EQ(VariantChangeType(&r8, &out, 0, VT_R8), S_OK);
        EXPECT_EQ(r8.dblVal, c.number);
      }
    } else {
      // A failed change leaves the destination as it was, here still empty.
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
    VariantClear(&out);
    VariantClear(&c.src);
  }
}

TEST_F(ChangeType, InPlaceAndThroughAReference) {
  VARIANT v = Text("250");
  // Source and destination are the same variant, so the old string must be read before it is
  // replaced and then freed; the fixture's count shows if it was not.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_UI1), S_OK);
  EXPECT_EQ(v.vt, VT_UI1);
  EXPECT_EQ(v.bVal, 250);
  double x = 6.75;
  VARIANT ref;
  VariantInit(&ref);
  // A by-reference variant only points at x and owns nothing, so it needs no clearing.
  ref.vt = VT_BYREF | VT_R8;
  ref.byref = &x;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I2), S_OK);
  // 6.75 is read through the pointer and rounded to 7, not cut to 6.
  EXPECT_EQ(out.iVal, 7);
  ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_EMPTY), S_OK);
  EXPECT_EQ(out.vt, VT_EMPTY);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
}

using Texts = Counts;
// Every byte value must map to a character that maps back to it, including values with no
// printable character.
TEST_F(Texts, CodePageRoundTripsEveryByte) {
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  OLECHAR wide[256];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 256, wide, 256), 256);
  EXPECT_EQ(wide[0x80], u'\u20AC');  // the euro sign
  EXPECT_EQ(wide[0xE9], u'\u00E9');
  char back[256];
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 256, back, 256, nullptr, nullptr), 256);
  EXPECT_EQ(std::memcmp(bytes, back, 256), 0);
  // The first character has no place in the code page: it becomes a question mark and sets the
  // used flag, while the letter after it passes unchanged.
  const OLECHAR outside[] = {u'\u4E2D', u'a'};
  int used = 0;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, outside, 2, back, 2, nullptr, &used), 2);
  EXPECT_EQ(std::string(back, 2), "?a");
  EXPECT_EQ(used, 1);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 10, wide, 9), 0);  // too small
  // A length of -1 counts up to and including the terminator, and a destination size of 0 asks
  // only for the room needed: 3 + 1 = 4.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "abc", 3, wide, 3), 0);
}

TEST_F(Texts, BstrKeepsItsLengthAndZeros) {
  const OLECHAR chars[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(chars, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], 0);
  // The length sits in the four bytes before the first character and counts bytes without the
  // terminator: 3 characters of 2 bytes make 6.
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char *>(s) - 4, 4);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(LiveBstrCount(), bstrs_ + 1);
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST_F(Texts, GuidTextsBothWays) {
  const GUID g = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  OLECHAR text[39];
  // The text has 38 characters and the terminator makes 39, so a buffer of 38 is refused with 0.
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  GUID back{};
  ASSERT_EQ(CLSIDFromString(u"{12345678-9abc-def0-0123-456789abcdef}", &back), S_OK);
  EXPECT_TRUE(back == g);
  // In turn: no braces, a digit that is not hexadecimal, text after the closing brace, and too few
  // digits.
  for (const char16_t *bad : {u"12345678-9abc-def0-0123-456789abcdef", u"{12345678-9abc-def0-0123-456789abcdeg}",
                              u"{12345678-9abc-def0-0123-456789abcdef}x", u"{1234"})
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
}

TEST_F(Texts, HResultMessagesOrNone) {
  char buf[80];
  EXPECT_GT(FormatHResultMessage(DISP_E_TYPEMISMATCH, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "The types do not match.");
  EXPECT_EQ(FormatHResultMessage(static_cast<HRESULT>(0x8FFF1234u), buf, sizeof buf), 0u);
  // A short buffer gets a cut text, not an error: 4 bytes hold three characters and the
  // terminator, and the count returned leaves the terminator out.
  EXPECT_EQ(FormatHResultMessage(E_INVALIDARG, buf, 4), 3u);
  EXPECT_STREQ(buf, "One");
}

using SafeArrays = Counts;
TEST_F(SafeArrays, BoundsElementsAndDeepCopies) {
  // Each bound is an element count and a lower bound, so the first index runs from 0 to 2 and the
  // second from 1 to 2.
  const SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 1}};
  SAFEARRAY *a = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 2u);
  std::int32_t lo = -1, hi = -1;
  // Dimensions are numbered from 1, so 2 names the second bound and 3 is out of range.
  ASSERT_EQ(SafeArrayGetLBound(a, 2, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a, 2, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(SafeArrayGetLBound(a, 3, &lo), DISP_E_BADINDEX);
  for (std::int32_t j = 1; j <= 2; ++j)
    for (std::int32_t i = 0; i < 3; ++i) {
      const std::int32_t index[2] = {i, j};
      // The value spells out its index: i = 2 and j = 2 give 22, so a swapped or shifted index
      // shows.
      const std::int32_t value = 10 * j + i;
      ASSERT_EQ(SafeArrayPutElement(a, index, &value), S_OK);
    }
  const std::int32_t outside[2] = {3, 1};
  std::int32_t got = 0;
  EXPECT_EQ(SafeArrayGetElement(a, outside, &got), DISP_E_BADINDEX);
  // Dimension 1 runs fastest in storage.
  const auto *data = static_cast<const std::int32_t *>(a->pvData);
  // The offset is i + 3 * (j - 1): data[1] is i = 1, j = 1, and data[3] is i = 0, j = 2.
  EXPECT_EQ(data[1], 11);
  EXPECT_EQ(data[3], 20);
  SAFEARRAY *c = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &c), S_OK);
  const std::int32_t at[2] = {2, 2};
  ASSERT_EQ(SafeArrayGetElement(c, at, &got), S_OK);
  EXPECT_EQ(got, 22);
  void *p = nullptr;
  // Access locks the array, and it cannot be destroyed until the matching SafeArrayUnaccessData.
  ASSERT_EQ(SafeArrayAccessData(a, &p), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(c), S_OK);
}

TEST_F(SafeArrays, OwnedElementsAreCopiedAndFreed) {
  const SAFEARRAYBOUND b = {2, 0};
  SAFEARRAY *strings = SafeArrayCreate(VT_BSTR, 1, &b);
  SAFEARRAY *variants = SafeArrayCreate(VT_VARIANT, 1, &b);
  ASSERT_TRUE(strings && variants);
  VARIANT t = Text("abc");
  const std::int32_t zero = 0;
  // A BSTR element is passed as the string pointer itself, while a VARIANT element is passed by
  // its address.
  ASSERT_EQ(SafeArrayPutElement(strings, &zero, t.bstrVal), S_OK);
  ASSERT_EQ(SafeArrayPutElement(variants, &zero, &t), S_OK);
  // Clearing the source first proves that both arrays hold copies of their own.
  VariantClear(&t);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(strings, &zero, &got), S_OK);
  EXPECT_EQ(Narrow(got), "abc");
  SysFreeString(got);
  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_VARIANT;
  // The holder now owns the array, so clearing it below destroys variants; only strings needs a
  // destroy call of its own.
  holder.parray = variants;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
  EXPECT_NE(copy.parray, variants);
  VARIANT elem;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &zero, &elem), S_OK);
  EXPECT_EQ(Narrow(elem.bstrVal), "abc");
  VariantClear(&elem);
  VariantClear(&copy);
  VariantClear(&holder);
  SafeArrayDestroy(strings);
}

TEST_F(SafeArrays, RefusesWhatItCannotHold) {
  // 0x10000 * 0x10000 is 2^32 elements, a product that wraps to 0 in 32 bits, so the size must be
  // checked before allocating.
  const SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);
  const SAFEARRAYBOUND one = {1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_I8, 1, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
  // A zeroed descriptor that SafeArrayCreate did not make has no dimensions and is refused, not
  // freed.
  SAFEARRAY fake{};
  EXPECT_EQ(SafeArrayGetDim(&fake), 0u);
  EXPECT_EQ(SafeArrayDestroy(&fake), E_INVALIDARG);
}

// An interface value is referenced by copies and released by clears.
struct Counted : IDispatch {
  // Starts at 1 for the test's own reference. Release only counts down and deletes nothing, since
  // the object lives on the stack.
  ULONG refs = 1;
  HRESULT KX_STDCALL QueryInterface(const IID &, void **out) override { return *out = nullptr, E_NOINTERFACE; }
  ULONG KX_STDCALL AddRef() override { return ++refs; }
  ULONG KX_STDCALL Release() override { return --refs; }
  HRESULT KX_STDCALL GetTypeInfoCount(std::uint32_t *n) override { return *n = 0, S_OK; }
};

TEST_F(SafeArrays, InterfacesAreReferencedAndReleased) {
  Counted obj;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = &obj;
  VARIANT c;
  VariantInit(&c);
  ASSERT_EQ(VariantCopy(&c, &v), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  // The failed change in place must keep the reference c holds; the clear that follows brings the
  // count from 2 back to 1.
  EXPECT_EQ(VariantChangeType(&c, &c, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&c);
  EXPECT_EQ(obj.refs, 1u);
  const SAFEARRAYBOUND b = {1, 0};
  SAFEARRAY *a = SafeArrayCreate(VT_DISPATCH, 1, &b);
  const std::int32_t zero = 0;
  // Like a BSTR, an interface element is passed as the pointer itself. The array takes its own
  // reference and gives it back when destroyed.
  ASSERT_EQ(SafeArrayPutElement(a, &zero, &obj), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  SafeArrayDestroy(a);
  EXPECT_EQ(obj.refs, 1u);
}

}  // namespace
