// OLE variant conversion: engine data into VARIANTs and back, for every
// pair the conversion knows, with the leak counts of BSTRs, safe arrays and
// task blocks back where they were after each case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "databuild.h"
#include "kxarrays.h"
#include "kxolevar.h"
#include "mgmemory.h"
#include "rtneighbours.h"
#include "rtroutines.h"

using namespace datatest;
using namespace kxplat;

namespace {

// Checks that engine data, described by byte descriptors, turns into OLE variants and back with
// the expected variant type, values and error codes. Most tests build a descriptor and a Datum,
// convert into a VARIANT, inspect it, convert back and compare, then clear the variant by hand.
// The fixture counts live allocations around each test, so a conversion that forgets to release
// what it replaces fails even when its values are right. Some calls take a table handle with an
// offset, which Table supplies, and others take the descriptor pointer directly. The automation
// test also installs process-wide hooks and shares one counted object, so it must put both back
// before it ends.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// Registered during static initialization, so the zones are ready before the first test runs.
// Googletest takes ownership of the environment and deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// The first two bytes hold the descriptor's own length, low byte first, here 6. Byte 2 is the type
// code, which the failure messages below print as td[2].
Bytes VariantTD() { return {6, 0, static_cast<uInt8>(kTDExtKind), 0, 1, 0}; }

// A descriptor as compiled code passes it: a table handle and an offset.
struct Table {
  Bytes td;
  uInt8 *p;
  // p points into this object's own td, so td must not be resized and the Table must outlive every
  // use of the handle from h().
  explicit Table(const Bytes &t) : td(t), p(td.data()) {}
  // The address of p serves as the handle: one dereference gives the descriptor table, to which
  // the offset argument is then applied.
  UHandle h() { return &p; }
};

class OleVar : public testing::Test {
 protected:
  // The counts are compared with their values at the start of the test rather than with zero, so
  // allocations that were already alive do not matter.
  void SetUp() override {
    bstrs_ = LiveBstrCount();
    arrays_ = LiveSafeArrayCount();
    blocks_ = TaskMemLiveBlocks();
  }
  // Runs after the test body has returned and its locals are destroyed. A variant has no
  // destructor, so each test has to clear its own.
  void TearDown() override {
    EXPECT_EQ(LiveBstrCount(), bstrs_) << "BSTRs leaked";
    EXPECT_EQ(LiveSafeArrayCount(), arrays_) << "safe arrays leaked";
    EXPECT_EQ(TaskMemLiveBlocks(), blocks_) << "task blocks leaked";
  }
  int bstrs_ = 0, arrays_ = 0, blocks_ = 0;
};

// An engine array of int32 with the given sizes, filled 0, 1, 2, ...
void FillI32(Datum &d, std::vector<int32> sizes) {
  const Bytes elem = Num(kTDI32);
  UHandle h = nullptr;
  // A failed ASSERT here returns from this helper alone; the calling test carries on.
  ASSERT_EQ(ArrayResizeTo(elem.data(), int32(sizes.size()), &h, sizes.data()), 0);
  const int32 n = NArrayElts(int32(sizes.size()), sizes.data());
  // The elements follow one 4-byte size word per dimension. For sizes {2, 3} they start at byte 8,
  // and n is 6.
  auto *e = reinterpret_cast<int32 *>(*h + 4 * sizes.size());
  for (int32 i = 0; i < n; ++i) e[i] = i;
  // The datum may already hold an array, as a second fill would find. It is disposed before the
  // new handle takes its place, or it would leak.
  UHandle old = d.get<UHandle>(0);
  if (old) DSDisposeHandle(old);
  d.set(0, h);
}

TEST_F(OleVar, VarTypesOfEngineTypes) {
  // Unsigned 16 and 32 bit integers share the signed type of their width, and extended, complex
  // and unit floats all give VT_R8. VT_ERROR is the answer for a type with no variant form, and an
  // array takes that answer from its element type. Clusters, and arrays of them, become arrays of
  // variants.
  struct Case {
    Bytes td;
    VARTYPE vt;
  } cases[] = {
      {Num(kTDVoid), VT_EMPTY},          {Num(kTDI8), VT_I1},
      {Num(kTDI16), VT_I2},              {Num(kTDU16), VT_I2},
      {Num(kTDI32), VT_I4},              {Num(kTDU32), VT_I4},
      {Num(kTDU8), VT_UI1},              {Num(kTDF32), VT_R4},
      {Num(kTDF64), VT_R8},              {Num(kTDExt), VT_R8},
      {Num(kTDCF64), VT_R8},             {Num(kTDF64Unit), VT_R8},
      {Num(kTDI64), VT_ERROR},           {Num(kTDU64), VT_ERROR},
      {Enum(kTDEnum8, {"a"}), VT_UI1},   {Enum(kTDEnum16, {"a"}), VT_I2},
      {Enum(kTDEnum32, {"a"}), VT_I4},   {Num(kTDBool), VT_BOOL},
      {Str(), VT_BSTR},                  {PathTD(), VT_BSTR},
      {Arr({-1, -1}, Num(kTDF64)), VT_ARRAY | VT_R8},
      {Arr({-1}, Num(kTDI64)), VT_ERROR},
      {Arr({-1}, Clu({Num(kTDI32)})), VT_ARRAY | VT_VARIANT},
      {Clu({Num(kTDI32), Str()}), VT_ARRAY | VT_VARIANT},
      {Refnum(kRefAutomation), VT_DISPATCH}, {Refnum(kRefVisa), VT_ERROR},
      {VariantTD(), VT_VARIANT},         {Hdl(), VT_ERROR},
  };
  for (const Case &c : cases) EXPECT_EQ(KXTypeToVarType(c.td.data()), c.vt) << "code " << int(c.td[2]);
}

// Scalars through the routine pair 1604 and 1605: the natural variant type
// and the value that comes back.
TEST_F(OleVar, ScalarsRoundTrip) {
  // The values are little-endian bytes. Several have the top bit set, such as 0x8234 for int16, so
  // a wrong widening or sign change would show. Both float rows hold 1.5.
  struct Case {
    Bytes td;
    std::vector<uInt8> value;  // the datum's bytes
    VARTYPE vt;
  } cases[] = {
      {Num(kTDI8), {0x85}, VT_I1},
      {Num(kTDU8), {0xF0}, VT_UI1},
      {Num(kTDI16), {0x34, 0x82}, VT_I2},
      {Num(kTDU16), {0xFF, 0xFF}, VT_I2},  // keeps the bit pattern
      {Num(kTDI32), {1, 2, 3, 0x84}, VT_I4},
      {Num(kTDU32), {0xFF, 0xFF, 0xFF, 0xFF}, VT_I4},
      {Num(kTDF32), {0, 0, 0xC0, 0x3F}, VT_R4},
      {Num(kTDF64), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, VT_R8},
      {Enum(kTDEnum16, {"a", "b", "c"}), {2, 0}, VT_I2},
      {Num(kTDBool), {1}, VT_BOOL},
      {Num(kTDBool), {0}, VT_BOOL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.td[2]));
    Table t(c.td);
    Datum in(c.td), out(c.td);
    std::memcpy(in.p(), c.value.data(), c.value.size());
    VARIANT v;
    VariantInit(&v);
    // The null selector arguments ask for the natural variant type;
    // VariantDataCopiesAndTypeSelection passes real ones.
    ASSERT_EQ(ConvertToOLEVariant(in.p(), t.h(), 0, nullptr, nullptr, 0, &v), S_OK);
    EXPECT_EQ(v.vt, c.vt);
    ASSERT_EQ(ConvertToKXData(&v, out.p(), t.h(), 0), S_OK);
    // Comparing bytes rather than numbers lets uint16 0xFFFF pass through VT_I2 as -1 and still
    // count as unchanged.
    EXPECT_EQ(std::memcmp(out.p(), c.value.data(), c.value.size()), 0);
    VariantClear(&v);
  }
}

TEST_F(OleVar, BooleansAndExtendedValues) {
  // A scalar Boolean byte is true by its bit 0; an array element only when
  // it is exactly 1.
  const Bytes b = Num(kTDBool);
  // 3 is binary 11, so bit 0 is set and the scalar reads as true, although as an array element it
  // would be false.
  uInt8 three = 3;
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(KXDataToVariant(&three, b.data(), &v), S_OK);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  const Bytes arr = Arr({-1}, Num(kTDBool));
  Datum a(arr);
  UHandle h = nullptr;
  const int32 n = 3;
  // One dimension takes one 4-byte size word, so the three Boolean bytes lie at offsets 4, 5 and
  // 6.
  ASSERT_EQ(ArrayResizeTo(b.data(), 1, &h, &n), 0);
  (*h)[4] = 1, (*h)[5] = 2, (*h)[6] = 0;
  a.set(0, h);
  ASSERT_EQ(KXDataToVariant(a.p(), arr.data(), &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_BOOL);
  const auto *e = static_cast<const VARIANT_BOOL *>(v.parray->pvData);
  EXPECT_EQ(e[0], VARIANT_TRUE);
  EXPECT_EQ(e[1], VARIANT_FALSE);
  EXPECT_EQ(e[2], VARIANT_FALSE);
  VariantClear(&v);
  // Extended precision goes as float64 and comes back.
  const Bytes x = Num(kTDExt);
  // 2.75 is exact in float64, so the detour through VT_R8 loses nothing and the values can be
  // compared for equality.
  long double in = 2.75L, out = 0;
  ASSERT_EQ(KXDataToVariant(&in, x.data(), &v), S_OK);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 2.75);
  ASSERT_EQ(ConvertToKXDataTD(&v, &out, x.data()), S_OK);
  EXPECT_EQ(out, 2.75L);
}

TEST_F(OleVar, NoVariantFormIsATypeMismatch) {
  for (const Bytes &td : {Num(kTDI64), Num(kTDU64), Refnum(kRefVisa), Arr({-1}, Num(kTDI64))}) {
    Datum d(td);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(KXDataToVariant(d.p(), td.data(), &v), DISP_E_TYPEMISMATCH) << "code " << int(td[2]);
    // A refused conversion leaves the variant empty, so there is nothing to clear afterwards.
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
}

TEST_F(OleVar, TwoByThreeArrayKeepsItsOrder) {
  const Bytes td = Arr({-1, -1}, Num(kTDI32));
  Table t(td);
  Datum in(td), out(td);
  FillI32(in, {2, 3});
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(ConvertToOLEVariant(in.p(), t.h(), 0, nullptr, nullptr, 0, &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(SafeArrayGetDim(v.parray), 2u);
  // The sizes appear in reverse: the engine's last dimension, 3, is bound 0 and its first, 2, is
  // bound 1. The engine varies its last index fastest and a safe array its first, so reversing the
  // dimensions lets the elements keep their order in memory.
  EXPECT_EQ(v.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(v.parray->rgsabound[0].lLbound, 0);
  EXPECT_EQ(v.parray->rgsabound[1].cElements, 2u);
  // Element (i, j) of the engine is index {j, i} of the safe array.
  const std::int32_t index[2] = {2, 1};
  std::int32_t got = -1;
  // Index {2, 1} is engine element (1, 2). With rows of 3 it lies at 1 * 3 + 2 = 5, and the fill
  // makes each value equal to its position.
  ASSERT_EQ(SafeArrayGetElement(v.parray, index, &got), S_OK);
  EXPECT_EQ(got, 5);
  ASSERT_EQ(ConvertToKXData(&v, out.p(), t.h(), 0), S_OK);
  UHandle h = out.get<UHandle>(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ArrDims(h)[0], 2);
  EXPECT_EQ(ArrDims(h)[1], 3);
  const auto *e = reinterpret_cast<const int32 *>(*h + 8);
  for (int32 i = 0; i < 6; ++i) EXPECT_EQ(e[i], i);
  VariantClear(&v);
}

TEST_F(OleVar, ArraysChangeElementTypeOnTheWay) {
  // int32 elements asked for as float64, then back into an int16 array.
  const Bytes td = Arr({-1}, Num(kTDI32)), i16 = Arr({-1}, Num(kTDI16));
  Datum in(td), out(i16);
  FillI32(in, {4});
  VARIANT v;
  VariantInit(&v);
  // The requested type names the array and its element type together, so each int32 is converted
  // on its way into the safe array.
  ASSERT_EQ(ConvertToVariantOfType(in.p(), td.data(), VT_ARRAY | VT_R8, &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_R8);
  EXPECT_EQ(static_cast<const double *>(v.parray->pvData)[3], 3.0);
  // The variant now holds float64 elements and the destination wants int16, so this direction
  // converts each element again.
  ASSERT_EQ(ConvertToKXDataTD(&v, out.p(), i16.data()), S_OK);
  EXPECT_EQ(reinterpret_cast<const int16 *>(*out.get<UHandle>(0) + 4)[3], 3);
  // Texts into numbers fail as a whole.
  VARIANT s;
  VariantInit(&s);
  const Bytes strs = Arr({-1}, Str());
  Datum words(strs);
  UHandle h = nullptr;
  const int32 two = 2;
  ASSERT_EQ(ArrayResizeTo(Str().data(), 1, &h, &two), 0);
  // "12" would convert to a number on its own, but "x" cannot, and that one element is enough to
  // fail the whole array.
  LStrHandle a = NewStr("12"), b = NewStr("x");
  // The 4-byte handles are copied into the array, which owns the strings from here on; a and b
  // must not be disposed separately.
  std::memcpy(*h + 4, &a, 4);
  std::memcpy(*h + 8, &b, 4);
  words.set(0, h);
  ASSERT_EQ(KXDataToVariant(words.p(), strs.data(), &s), S_OK);
  EXPECT_EQ(ConvertSafeArray(&v, &s, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ConvertToKXDataTD(&s, out.p(), i16.data()), DISP_E_TYPEMISMATCH);
  // out held four int16 elements from the earlier success, so a count of 0 shows that the failure
  // removed them. A null handle counts as empty too.
  EXPECT_EQ(out.get<UHandle>(0) ? ArrDims(out.get<UHandle>(0))[0] : 0, 0) << "a failure empties the array";
  VariantClear(&s);
  VariantClear(&v);
}

TEST_F(OleVar, DimensionMismatchEmptiesTheDestination) {
  const Bytes one = Arr({-1}, Num(kTDI32)), two = Arr({-1, -1}, Num(kTDI32));
  Datum in(two), out(one);
  FillI32(in, {2, 2});
  // The destination starts with five elements, so finding it empty later proves that the refused
  // conversion cleared it.
  FillI32(out, {5});
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(KXDataToVariant(in.p(), two.data(), &v), S_OK);
  EXPECT_EQ(ConvertToKXDataTD(&v, out.p(), one.data()), DISP_E_TYPEMISMATCH);
  const UHandle h = out.get<UHandle>(0);
  EXPECT_TRUE(!h || ArrDims(h)[0] == 0);
  VariantClear(&v);
}

TEST_F(OleVar, OutsideBoundsAreRefusedBeforeSizing) {
  // A server's array whose bounds claim more than the engine can hold.
  struct Case {
    // Several of these wrap in 32-bit arithmetic. 0x40000000 elements of 8 bytes make 2^33 bytes,
    // and 0x10000 * 0x10000 is 2^32 elements; both become 0 when cut to 32 bits. The check must
    // therefore notice the overflow and not just compare the final product.
    std::vector<SAFEARRAYBOUND> claimed;
  } cases[] = {
      {{{0x7FFFFFFF, 0}}},
      {{{0x40000000, 0}}},
      {{{0x10000, 0}, {0x10000, 0}}},
      {{{2000, 0}, {2000, 0}, {2000, 0}}},
      {{{0x20000000, 0}, {0x20000000, 0}}},
  };
  for (const Case &c : cases) {
    const uInt32 dims = uInt32(c.claimed.size());
    std::vector<SAFEARRAYBOUND> small(dims, SAFEARRAYBOUND{0, 0});
    SAFEARRAY *a = SafeArrayCreate(VT_R8, dims, small.data());
    ASSERT_NE(a, nullptr);
    // The array was created with no elements and just its header is changed, so any attempt to
    // read the claimed elements would run past the real storage.
    for (uInt32 d = 0; d < dims; ++d) a->rgsabound[d] = c.claimed[d];
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_R8;
    v.parray = a;
    std::vector<int32> words(dims, -1);
    Bytes td = Arr({}, Num(kTDF64));
    // The descriptor is built by hand: a header with the dimension count, one 4-byte -1 per
    // dimension, then the element descriptor. The total length goes into the first two bytes last,
    // once it is known.
    td = Bytes{0, 0, kTDArray, 0, uInt8(dims), 0};
    for (uInt32 d = 0; d < dims; ++d) td.insert(td.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    const Bytes f64 = Num(kTDF64);
    td.insert(td.end(), f64.begin(), f64.end());
    kx::TDPut16(td.data(), int32(td.size()));
    Datum out(td);
    EXPECT_EQ(ConvertToKXDataTD(&v, out.p(), td.data()), E_OUTOFMEMORY) << "dims " << dims;
    const UHandle h = out.get<UHandle>(0);
    if (h) {
      // A handle may exist, but it may hold no more than its size words, for example 12 bytes for
      // three dimensions, and each of them must be 0.
      EXPECT_LE(DSGetHandleSize(h), int32(4 * dims)) << "nothing was sized";
      for (uInt32 d = 0; d < dims; ++d) EXPECT_EQ(ArrDims(h)[d], 0);
    }
    // The real bounds go back before the clear, so that destroying the array works from the size
    // that was allocated.
    for (uInt32 d = 0; d < dims; ++d) a->rgsabound[d] = {0, 0};
    VariantClear(&v);
  }
}

TEST_F(OleVar, EmptyLeavesTheDestinationAlone) {
  const Bytes i32 = Num(kTDI32), s = Str();
  int32 n = 77;
  VARIANT v;
  VariantInit(&v);
  // An empty variant counts as success without a write, so a caller cannot tell from S_OK that the
  // destination was set.
  EXPECT_EQ(ConvertToKXDataTD(&v, &n, i32.data()), S_OK);
  EXPECT_EQ(n, 77);
  Datum text(s);
  LStrHandle old = text.get<LStrHandle>(0);
  // The datum's initial string is disposed before the new handle is stored; otherwise nothing
  // would refer to it any more.
  if (old) DSDisposeHandle(reinterpret_cast<UHandle>(old));
  text.set(0, NewStr("kept"));
  EXPECT_EQ(ConvertToKXDataTD(&v, text.p(), s.data()), S_OK);
  EXPECT_EQ(StrOf(text.get<LStrHandle>(0)), "kept");
  // A failed change empties a text destination.
  v.vt = VT_ERROR;
  EXPECT_EQ(ConvertToKXDataTD(&v, text.p(), s.data()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(StrOf(text.get<LStrHandle>(0)), "");
}

TEST_F(OleVar, EveryByteRoundTripsThroughABstr) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[size_t(i)] = char(i);
  const Bytes s = Str();
  Table t(s);
  Datum in(s), out(s);
  LStrHandle old = in.get<LStrHandle>(0);
  if (old) DSDisposeHandle(reinterpret_cast<UHandle>(old));
  in.set(0, NewStr(all));
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(ConvertToOLEVariant(in.p(), t.h(), 0, nullptr, nullptr, 0, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  // The text begins with a zero byte, so a length of 256 shows that the conversion goes by count
  // and does not stop at a terminator.
  EXPECT_EQ(SysStringLen(v.bstrVal), 256u);
  // Byte 0x80 becomes the euro sign, as in Windows-1252, and not U+0080. Bytes which that code
  // page leaves undefined, such as 0x81, must still survive the round trip.
  EXPECT_EQ(v.bstrVal[0x80], u'\u20AC');
  ASSERT_EQ(ConvertToKXData(&v, out.p(), t.h(), 0), S_OK);
  EXPECT_EQ(StrOf(out.get<LStrHandle>(0)), all);
  VariantClear(&v);
}

TEST_F(OleVar, TextKindsBothWays) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"abcdef");
  char c[16];
  uInt8 p[256];
  // Zeroed so that the two bytes written by the kTextBytes case can be read as a C string whether
  // or not a terminator is added.
  uInt8 raw[8] = {};
  // The second argument is the number of characters to take, with 0 for the whole BSTR, and the
  // last one limits the output, with 0 for no limit. The next calls give "abc" from a limit of 3
  // and "ab" from a count of 2.
  ASSERT_EQ(BSTRToKXText(v.bstrVal, 0, kTextCStr, c, 0), 0);
  EXPECT_STREQ(c, "abcdef");
  ASSERT_EQ(BSTRToKXText(v.bstrVal, 0, kTextPStr, p, 3), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p + 1), p[0]), "abc");
  ASSERT_EQ(BSTRToKXText(v.bstrVal, 2, kTextBytes, raw, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw)), "ab");
  // The second text carries its length, 3, in its first byte. Each returned BSTR belongs to the
  // caller, who frees it.
  for (const auto &[kind, text] : std::vector<std::pair<int32, const void *>>{{kTextCStr, "xyz"}, {kTextPStr, "\3xyz"}}) {
    BSTR s = KXTextToBSTR(kind, text);
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"xyz");
    SysFreeString(s);
  }
  uInt8 shown[256];
  VariantToDisplayText(&v, shown);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(shown + 1), shown[0]), "abcdef");
  VariantClear(&v);
  v.vt = VT_ERROR;
  VariantToDisplayText(&v, shown);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(shown + 1), shown[0]), "Value cannot be displayed");
}

TEST_F(OleVar, ClustersAreVariantArrays) {
  const Bytes td = Clu({Num(kTDI16), Str(), Num(kTDF64), Num(kTDBool)});
  Table t(td);
  Datum in(td), out(td);
  // Cluster fields are packed without padding: the int16 at 0, the 4-byte string handle at 2, the
  // double at 6 and the Boolean at 14.
  in.set<int16>(0, -9);
  LStrHandle old = in.get<LStrHandle>(2);
  if (old) DSDisposeHandle(reinterpret_cast<UHandle>(old));
  in.set(2, NewStr("mid"));
  in.set<double>(6, 0.5);
  in.set<uInt8>(14, 1);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(ConvertToOLEVariant(in.p(), t.h(), 0, nullptr, nullptr, 0, &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(v.parray->rgsabound[0].cElements, 4u);
  EXPECT_EQ(static_cast<const VARIANT *>(v.parray->pvData)[1].vt, VT_BSTR);
  ASSERT_EQ(ConvertToKXData(&v, out.p(), t.h(), 0), S_OK);
  EXPECT_EQ(out.get<int16>(0), -9);
  EXPECT_EQ(StrOf(out.get<LStrHandle>(2)), "mid");
  EXPECT_EQ(out.get<double>(6), 0.5);
  EXPECT_EQ(out.get<uInt8>(14), 1);
  // The wrong element count is refused and empties the handles.
  const Bytes three = Clu({Num(kTDI16), Str(), Num(kTDF64)});
  Datum short3(three);
  LStrHandle s3 = short3.get<LStrHandle>(2);
  if (s3) DSDisposeHandle(reinterpret_cast<UHandle>(s3));
  short3.set(2, NewStr("gone"));
  // The variant still holds four elements while this cluster has three fields. The string was set
  // to "gone" so that its clearing can be seen.
  EXPECT_EQ(ConvertToKXDataTD(&v, short3.p(), three.data()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(StrOf(short3.get<LStrHandle>(2)), "");
  VariantClear(&v);
}

TEST_F(OleVar, VariantDataCopiesAndTypeSelection) {
  const Bytes vtd = VariantTD(), i32 = Num(kTDI32), i16 = Num(kTDI16);
  Table tv(vtd), ti(i32), ts(i16);
  VARIANT held;
  VariantInit(&held);
  held.vt = VT_BSTR;
  held.bstrVal = SysAllocString(u"41");
  // A variant datum is copied as it is.
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(ConvertToOLEVariant(&held, tv.h(), 0, nullptr, nullptr, 0, &v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  // Different pointers mean the text was duplicated, so both variants can be cleared without
  // freeing the same BSTR twice.
  EXPECT_NE(v.bstrVal, held.bstrVal);
  // A number selects the type: int32 7 asked for as VT_R4 (4).
  int32 seven = 7;
  int16 four = VT_R4;
  // v still holds the BSTR copy from the step above. The conversion has to release it before
  // storing the float, or TearDown reports a leaked BSTR.
  ASSERT_EQ(ConvertToOLEVariant(&seven, ti.h(), 0, &four, ts.h(), 0, &v), S_OK);
  EXPECT_EQ(v.vt, VT_R4);
  EXPECT_EQ(v.fltVal, 7.0f);
  // A variant selects its own type.
  VARIANT sel;
  VariantInit(&sel);
  sel.vt = VT_I2;
  // The selector's vt alone matters here, since sel was given no value. The text "41" is parsed
  // into the int16 41.
  ASSERT_EQ(ConvertToOLEVariant(&held, tv.h(), 0, &sel, tv.h(), 0, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 41);
  // Into a variant destination: a copy.
  VARIANT dest;
  VariantInit(&dest);
  ASSERT_EQ(ConvertToKXData(&held, &dest, tv.h(), 0), S_OK);
  EXPECT_EQ(dest.vt, VT_BSTR);
  // A null source is reported as 1. The next call replaces the BSTR in dest, which must be freed
  // on the way.
  EXPECT_EQ(CopyOleVariant(0, nullptr, &dest), 1);
  EXPECT_EQ(CopyOleVariant(0, &v, &dest), 0);
  EXPECT_EQ(dest.vt, VT_I2);
  VariantClear(&dest);
  VariantClear(&v);
  VariantClear(&held);
}

TEST_F(OleVar, ByReferenceVariantsAndTheirStorage) {
  const Bytes i32 = Num(kTDI32), s = Str(), arr = Arr({-1}, Num(kTDI32));
  Table ti(i32), tstr(s), tarr(arr);
  int32 n = 300;
  struct Case {
    VARTYPE vt;
    HRESULT hr;
  } cases[] = {
      {VT_BYREF | VT_I4, S_OK},       {VT_BYREF | VT_R8, S_OK},      {VT_BYREF | VT_I2, S_OK},
      {VT_BYREF | VT_UI1, DISP_E_OVERFLOW}, {VT_BYREF | VT_BSTR, S_OK}, {VT_BYREF | VT_VARIANT, S_OK},
      {VT_BYREF | VT_CY, E_INVALIDARG}, {VT_BYREF | VT_DATE, E_INVALIDARG}, {VT_BYREF | VT_DECIMAL, E_INVALIDARG},
      {VT_BYREF | VT_NULL, E_INVALIDARG}, {VT_BYREF | VT_UI2, E_INVALIDARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << std::hex << c.vt);
    VARIANT *v = nullptr;
    // The result is just 0 or 1, and a variant is handed out even on failure, so the caller clears
    // and disposes it in both cases.
    EXPECT_EQ(NewArgVariant(&n, ti.h(), 0, c.vt, &v), c.hr == S_OK ? 0 : 1);
    ASSERT_NE(v, nullptr);
    if (c.hr == S_OK) {
      EXPECT_EQ(v->vt, c.vt);
      ASSERT_NE(v->byref, nullptr);
      VARIANT back;
      VariantInit(&back);
      // Reading back through the reference as VT_I4 checks the stored value whatever its type; for
      // the BSTR case the text has to parse to 300 again.
      ASSERT_EQ(VariantChangeType(&back, v, 0, VT_I4), S_OK);
      EXPECT_EQ(back.lVal, 300);
    } else {
      // NewArgVariant does not pass on the reason for a failure, so the same request goes to
      // MakeByRefVariant directly to see its HRESULT.
      VARIANT direct;
      VariantInit(&direct);
      VARIANT src;
      VariantInit(&src);
      src.vt = VT_I4;
      src.lVal = n;
      EXPECT_EQ(MakeByRefVariant(&direct, &src, c.vt), c.hr);
    }
    // Clearing releases what byref points to and resets the type, but not the VARIANT block
    // itself, which is disposed separately below.
    ClearArgVariant(v);
    EXPECT_EQ(v->vt, VT_EMPTY);
    DSDisposePtr(reinterpret_cast<UPtr>(v));
  }
  // An array by reference, with its element type changed.
  Datum a(arr);
  FillI32(a, {3});
  VARIANT *v = nullptr;
  ASSERT_EQ(NewArgVariant(a.p(), tarr.h(), 0, VT_BYREF | VT_ARRAY | VT_R8, &v), 0);
  // byref points to a slot that holds the SAFEARRAY pointer, so one more dereference is needed
  // than with parray.
  SAFEARRAY *held = *static_cast<SAFEARRAY **>(v->byref);
  EXPECT_EQ(static_cast<const double *>(held->pvData)[2], 2.0);
  ClearArgVariant(v);
  DSDisposePtr(reinterpret_cast<UPtr>(v));
  // VT_BYREF alone is the empty variant.
  VARIANT e;
  VariantInit(&e);
  EXPECT_EQ(ConvertToVariantOfType(&n, i32.data(), VT_BYREF, &e), S_OK);
  EXPECT_EQ(e.vt, VT_EMPTY);
  // A null datum pointer gives 1, which is not a negative HRESULT, so a caller has to compare with
  // S_OK to notice it.
  EXPECT_EQ(ConvertToVariantOfType(nullptr, i32.data(), VT_I4, &e), 1);
}

TEST_F(OleVar, EmptyOptionalArgumentsAreMissing) {
  VARIANT empty;
  VariantInit(&empty);
  ProcessEmptyOptVariantParam(&empty);
  EXPECT_EQ(empty.vt, VT_ERROR);
  // VT_ERROR with this code is how Automation marks an optional argument that was left out.
  EXPECT_EQ(empty.scode, DISP_E_PARAMNOTFOUND);
  // A by-reference variant made for an argument, holding nothing.
  VARIANT src;
  VariantInit(&src);
  VARIANT ref;
  VariantInit(&ref);
  ASSERT_EQ(MakeByRefVariant(&ref, &src, VT_BYREF | VT_VARIANT), S_OK);
  // The call overwrites vt, so it must release the storage behind byref itself; a later
  // VariantClear would no longer find it.
  ProcessEmptyOptVariantParam(&ref);
  EXPECT_EQ(ref.vt, VT_ERROR);
  EXPECT_EQ(ref.scode, DISP_E_PARAMNOTFOUND);
  VARIANT full;
  VariantInit(&full);
  full.vt = VT_I4;
  full.lVal = 3;
  ProcessEmptyOptVariantParam(&full);
  EXPECT_EQ(full.vt, VT_I4);
  // A null pointer must be accepted and ignored; returning at all is the check.
  ProcessEmptyOptVariantParam(nullptr);
}

TEST_F(OleVar, ErrorClustersName) {
  struct Case {
    HRESULT hr;
    const char *before;
    const char *text;
  } cases[] = {
      {DISP_E_EXCEPTION, "Server says no", "Server says no"},
      {static_cast<HRESULT>(0x8FFF0001u), "", "Unknown System Error"},
      {DISP_E_TYPEMISMATCH, "", "The types do not match."},
      {3002, "", "Automation error"},
  };
  // With DISP_E_EXCEPTION the text already in source is kept, since it came with the exception.
  // The other codes start from an empty source and receive a message looked up for the code, or a
  // general one when the code is unknown.
  for (const Case &c : cases) {
    ErrorIOClust e{};
    e.source = NewStr(c.before);
    ASSERT_EQ(SetOLEVariantErrorIOClust(&e, 1, c.hr, 0, nullptr), 0);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.code, c.hr);
    EXPECT_EQ(StrOf(e.source), c.text);
    // The call may have replaced the handle, so the one now in e.source is disposed and not the
    // one created above.
    DSDisposeHandle(reinterpret_cast<UHandle>(e.source));
  }
}

// A dispatch object whose references are counted.
struct Counted : IDispatch {
  // Starts at 1 for the test's own reference. Release just counts and never deletes, because
  // gObject is a static object.
  ULONG refs = 1;
  HRESULT KX_STDCALL QueryInterface(const IID &, void **out) override { return *out = nullptr, E_NOINTERFACE; }
  ULONG KX_STDCALL AddRef() override { return ++refs; }
  ULONG KX_STDCALL Release() override { return --refs; }
  HRESULT KX_STDCALL GetTypeInfoCount(std::uint32_t *n) override { return *n = 0, S_OK; }
};

Counted gObject;
IDispatch *RefnumObject(uInt32 refnum) { return refnum == 5 ? &gObject : nullptr; }
int32 StoreObject(IDispatch *d, uInt32 *refnum) {
  if (d != &gObject) return 1;
  // This reference belongs to the refnum being handed out and is separate from the one the variant
  // holds.
  d->AddRef();
  *refnum = 5;
  return 0;
}

TEST_F(OleVar, AutomationRefnumsCarryTheirInterface) {
  RTLibHooks().oleAutoIsValidRefnum = &RefnumObject;
  RTLibHooks().oleAutoStoreDispatch = &StoreObject;
  const Bytes td = Refnum(kRefAutomation);
  uInt32 refnum = 5, back = 0;
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(KXDataToVariant(&refnum, td.data(), &v), S_OK);
  EXPECT_EQ(v.vt, VT_DISPATCH);
  EXPECT_EQ(v.pdispVal, &gObject);
  // One reference is the test's own and one was added for the variant.
  EXPECT_EQ(gObject.refs, 2u);
  ASSERT_EQ(ConvertToKXDataTD(&v, &back, td.data()), S_OK);
  EXPECT_EQ(back, 5u);
  EXPECT_EQ(gObject.refs, 3u);  // the refnum holds its own
  VariantClear(&v);
  EXPECT_EQ(gObject.refs, 2u);
  uInt32 unknown = 9;
  // An unknown refnum is not an error: it becomes VT_DISPATCH with a null pointer, and on the way
  // back that writes refnum 0 over the earlier 5.
  ASSERT_EQ(KXDataToVariant(&unknown, td.data(), &v), S_OK);
  EXPECT_EQ(v.pdispVal, nullptr);
  ASSERT_EQ(ConvertToKXDataTD(&v, &back, td.data()), S_OK);
  EXPECT_EQ(back, 0u);
  // The hooks and the count outlive this test, so they are reset for whatever runs next in the
  // process.
  RTLibHooks().oleAutoIsValidRefnum = nullptr;
  RTLibHooks().oleAutoStoreDispatch = nullptr;
  gObject.refs = 1;
}

TEST_F(OleVar, ClearingADataSpaceKeepsDispatchValues) {
  const Bytes td = Clu({VariantTD(), Arr({-1}, VariantTD()), VariantTD()});
  Datum d(td);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"a");
  // Copying the 16 raw bytes moves the BSTR into the data, so text must not be cleared as well.
  // The layout is a variant at 0, the array handle at 16 and a second variant at 20.
  std::memcpy(d.p(), &text, 16);
  UHandle h = nullptr;
  const int32 two = 2;
  ASSERT_EQ(ArrayResizeTo(VariantTD().data(), 1, &h, &two), 0);
  VARIANT t2 = text;
  // t2 began as a bitwise copy of text, so it needs a BSTR of its own; otherwise the same string
  // would be freed twice.
  t2.bstrVal = SysAllocString(u"b");
  std::memcpy(*h + 4, &t2, 16);
  d.set(16, h);
  VARIANT disp;
  VariantInit(&disp);
  disp.vt = VT_DISPATCH;
  disp.pdispVal = &gObject;
  // The pointer goes in without AddRef, so no reference is owed for it.
  std::memcpy(d.p() + 20, &disp, 16);
  EXPECT_EQ(ClearVariantsInData(td.data(), d.p()), 0);
  EXPECT_EQ(d.get<VARTYPE>(0), VT_EMPTY);
  EXPECT_EQ(reinterpret_cast<VARIANT *>(*h + 4)->vt, VT_EMPTY);
  EXPECT_EQ(d.get<VARTYPE>(20), VT_DISPATCH);
  // Wipes the dispatch value that the clearing left in place, so that no later cleanup of the
  // datum can release a reference that was never taken.
  std::memset(d.p() + 20, 0, 16);
}

TEST_F(OleVar, RoutinesAreInTheTable) {
  // Checks that each index has an entry, not which function the entry points to.
  for (int32 index : {kConvertToOLEVariantIndex, kConvertToKXDataIndex, kSetOLEVariantErrorIOClustIndex,
                      kCopyOleVariantIndex, kSetUpOLEVariantCleanUpIndex, kNewArgVariantIndex, kClearArgVariantIndex,
                      kProcessEmptyOptVariantParamIndex})
    EXPECT_NE(RTLibRoutineAt(index), nullptr) << index;
}

}  // namespace
