#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "databuild.h"
#include "datawalk.h"
#include "failurelog.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"

using namespace datatest;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

int32 *Dims(UHandle h) { return reinterpret_cast<int32 *>(*h); }
template <class T>
T *Elems(UHandle h, int32 header) {
  return reinterpret_cast<T *>(*h + header);
}

TEST(ArrayHelpers, CountsAndOverflow) {
  struct Row {
    std::vector<int32> sizes;
    int32 elts, words;
  };
  const Row rows[] = {
      {{2, 3}, 6, 2},
      {{}, 1, 0},
      {{0, 5}, 0, 0},
      {{3, 17}, 51, 6},
      {{-1}, -1, -1},
      {{1 << 14, 1 << 14}, 1 << 28, 1 << 24},
      {{1 << 14, 1 << 15}, -1, 1 << 25},  // 15 + 16 significant bits
      {{1 << 30}, -1, 1 << 26},
  };
  for (const Row &r : rows) {
    const int32 n = static_cast<int32>(r.sizes.size());
    EXPECT_EQ(NArrayElts(n, r.sizes.data()), r.elts) << r.sizes.size();
    EXPECT_EQ(NBoolArrayWords(n, r.sizes.data()), r.words);
  }
  EXPECT_EQ(NumSignificantBits(0), 0);
  EXPECT_EQ(NumSignificantBits(-1), 1);
  EXPECT_EQ(NumSignificantBits(0x40000000), 31);
  EXPECT_EQ(NumSignificantBits(INT32_MIN), 32);
  struct {
    void *p;
    int32 s0, st0, s1, st1;
  } view{nullptr, 4, 8, 5, 1};
  EXPECT_EQ(NSubArrayElts(2, &view.s0), 20);
}

TEST(ArrayHelpers, SizingByDescriptor) {
  Bytes f64 = Num(kTDF64), str = Str();
  UHandle h = nullptr;
  EXPECT_EQ(SetArraySzByTD(f64.data(), 1, &h, 0x40000000 / 8), mFullErr);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(SetArraySzByTD(f64.data(), 1, &h, -2), mFullErr);
  ASSERT_EQ(SetArraySzByTD(f64.data(), 1, &h, -1), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(h), AlignDatum(f64.data(), 4));
  DSDisposeHandle(h);
  // Shrinking an array of strings frees the strings that fall off.
  h = nullptr;
  const int32 three = 3, one = 1;
  ASSERT_EQ(ArrayResizeTo(str.data(), 1, &h, &three), mgNoErr);
  for (int32 i = 0; i < 3; ++i) Elems<LStrHandle>(h, 4)[i] = NewStr("s" + std::to_string(i));
  ASSERT_EQ(ArrayResizeTo(str.data(), 1, &h, &one), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(h), 8);
  EXPECT_EQ(Dims(h)[0], 1);
  EXPECT_EQ(StrOf(Elems<LStrHandle>(h, 4)[0]), "s0");
  // An overflowing product is refused, not sized as empty.
  const int32 big[2] = {1 << 16, 1 << 16};
  EXPECT_EQ(ArrayResizeTo(f64.data(), 2, &h, big), mFullErr);
  EXPECT_EQ(SetArraySzByTD(Arr({-1}, f64).data(), 1, &h, 1), mgArgErr);
  DSDisposeHandle(reinterpret_cast<UHandle>(Elems<LStrHandle>(h, 4)[0]));
  DSDisposeHandle(h);
}

// A cluster {int16, array} lays its array's handle at offset 2: every
// sizing routine reads and writes the handle at that unaligned place.
TEST(ArrayHelpers, HandlesInPackedClustersAtAnyOffset) {
  Bytes str = Str();
  alignas(8) uInt8 block[16] = {};
  auto *at = reinterpret_cast<UHandle *>(block + 2);
  const int32 two = 2, three = 3;
  int32 *count = const_cast<int32 *>(&three);
  struct Step {
    const char *what;
    MgErr (*size)(UHandle *hp, int32 **n);
    int32 bytes;  // the handle's size afterwards
  };
  const Step steps[] = {
      {"by descriptor", [](UHandle *hp, int32 **) { return SetArraySzByTD(Num(kTDF64).data(), 1, hp, 5); }, 44},
      {"vector", [](UHandle *hp, int32 **n) { return VectorResize(Num(kTDF64).data(), hp, n); }, 28},
      {"sizes", [](UHandle *hp, int32 **n) { return ArrayResize(Num(kTDF64).data(), 1, hp, n); }, 28},
      {"flat vector", [](UHandle *hp, int32 **n) { return FlatVectorResize(2, 4, hp, n); }, 10},
      {"flat array", [](UHandle *hp, int32 **n) { return FlatArrayResize(2, 4, 1, hp, n); }, 10},
      {"flat handle", [](UHandle *hp, int32 **) { return FlatHandleResize(1, 4, hp, 9); }, 13},
      {"inflated", [](UHandle *hp, int32 **) { return NumericArrayResize(kTDI16, 1, hp, 4); }, 12},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.size(at, &count), mgNoErr);
    UHandle h = kxdata::LdH(block + 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DSGetHandleSize(h), s.bytes);
    DSDisposeHandle(h);
    kxdata::StPtr(block + 2, nullptr);
  }
  // Growing an array of strings in place, then cutting it back.
  ASSERT_EQ(ArrayResizeTo(str.data(), 1, at, &three), mgNoErr);
  UHandle h = kxdata::LdH(block + 2);
  kxdata::StPtr(*h + 4, NewStr("x"));
  ASSERT_EQ(ArrayResizeTo(str.data(), 1, at, &two), mgNoErr);
  h = kxdata::LdH(block + 2);
  EXPECT_EQ(Dims(h)[0], 2);
  DSDisposeHandle(static_cast<UHandle>(kxdata::LdPtr(*h + 4)));
  DSDisposeHandle(h);
}

TEST(DataOps, DefaultData) {
  // A fixed 2 x 3 array of strings: six string handles and its sizes.
  Datum a(Arr({Fixed(2), Fixed(3)}, Str()));
  UHandle h = a.as<UHandle>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Dims(h)[0], 2);
  EXPECT_EQ(Dims(h)[1], 3);
  for (int32 i = 0; i < 6; ++i) {
    LStrHandle s = Elems<LStrHandle>(h, 8)[i];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((*s)->cnt, 0);
  }
  // Bounded and fixed strings hold their capacity; a fixed one says so.
  Datum b(Str(4)), f(Str(Fixed(3)));
  EXPECT_EQ(DSGetHandleSize(b.as<UHandle>()), 8);
  EXPECT_EQ(StrOf(f.as<LStrHandle>()), std::string(3, '\0'));
  // A bounded array is allocated at its bound with zero dimension words.
  Datum c(Arr({5}, Num(kTDI32)));
  EXPECT_EQ(Dims(c.as<UHandle>())[0], 0);
  EXPECT_EQ(DSGetHandleSize(c.as<UHandle>()), 4 + 20);
  // Paths, handles, clusters and unions.
  Datum k(Clu({PathTD(), Hdl(), Uni({Clu({Num(kTDU16), Str()}), Num(kTDU16)})}));
  Path p = k.get<Path>(0);
  EXPECT_TRUE(FIsEmptyPath(p));
  EXPECT_EQ(AZGetHandleSize(k.get<UHandle>(4)), 0);
  EXPECT_NE(k.get<LStrHandle>(8 + AlignDatum(Str().data(), 2)), nullptr);
  // A product that overflows answers 2.
  Bytes huge = Arr({Fixed(1 << 16), Fixed(1 << 16)}, Num(kTDU8));
  std::vector<uInt8> mem(4);
  EXPECT_EQ(InflateDefData(huge.data(), mem.data()), mFullErr);
}

// A bound or fixed size too large for any handle is refused, not sized.
TEST(DataOps, AStringSizeBeyondAnyHandleIsRefused) {
  LStrHandle ten = NewStr("0123456789"), none = nullptr;
  EXPECT_EQ(CopyBndFixString(ten, &none, 0x7FFFFFFF), mFullErr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(CopyBndFixString(nullptr, &none, int32(0xFFFFFFFEu)), mFullErr);
  DSDisposeHandle(reinterpret_cast<UHandle>(ten));
}

TEST(DataOps, StringCopies) {
  LStrHandle d = nullptr;
  ASSERT_EQ(CopyString(nullptr, &d), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(d)), 4);
  EXPECT_EQ((*d)->cnt, 0);
  LStrHandle ten = NewStr("0123456789");
  ASSERT_EQ(CopyString(ten, &d), mgNoErr);
  EXPECT_EQ(StrOf(d), "0123456789");

  Datum bounded(Str(4)), fixed(Str(Fixed(16)));
  LStrHandle b = bounded.as<LStrHandle>(), f = fixed.as<LStrHandle>();
  ASSERT_EQ(CopyBndFixString(ten, &b, 4), mgNoErr);
  EXPECT_EQ(StrOf(b), "0123");
  ASSERT_EQ(CopyBndFixString(ten, &f, Fixed(16)), mgNoErr);
  EXPECT_EQ(StrOf(f), std::string("0123456789\0\0\0\0\0\0", 16));
  // A destination of the wrong capacity answers 1.
  EXPECT_EQ(CopyBndFixString(ten, &d, 4), mgArgErr);

  SubString sub{reinterpret_cast<const uInt8 *>("xyz"), 3, 1};
  ASSERT_EQ(CopySString(&sub, &d), mgNoErr);
  EXPECT_EQ(StrOf(d), "xyz");
  sub.kind = 2;
  EXPECT_EQ(CopySString(&sub, &d), mgArgErr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);

  // DeflateSubData keeps a bounded string's handle and capacity.
  bounded.as<LStrHandle>() = b;
  EXPECT_EQ(DeflateSubData(bounded.td.data(), bounded.p(), bounded.p() + 4), 0);
  EXPECT_EQ(bounded.as<LStrHandle>(), b);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(b)), 8);
  EXPECT_EQ((*b)->cnt, 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(ten));
  DSDisposeHandle(reinterpret_cast<UHandle>(d));
}

TEST(DataOps, PathAndHandleCopies) {
  Path src = nullptr, dst = nullptr;
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>("C:\\a\\b"), 6, &src), mgNoErr);
  ASSERT_EQ(CopyPath(src, &dst), mgNoErr);
  EXPECT_EQ(FPathCmp(src, dst), 0);
  ASSERT_EQ(CopyPath(nullptr, &dst), mgNoErr);
  EXPECT_FALSE(FIsAPath(dst));
  FDisposePath(src);
  FDisposePath(dst);
  UHandle a = AZNewHandle(3), b = nullptr;
  std::memcpy(*a, "abc", 3);
  ASSERT_EQ(CopyHandle(a, &b), mgNoErr);
  EXPECT_EQ(AZGetHandleSize(b), 3);
  EXPECT_EQ(std::memcmp(*b, "abc", 3), 0);
  AZDisposeHandle(a);
  AZDisposeHandle(b);
}

TEST(DataOps, CopiesIntoSlotsAtAnyByte) {
  using kxdata::LdPtr;
  using kxdata::StPtr;
  // Generated code passes the address of a slot inside packed data, such
  // as the error cluster's text after its Boolean and its code.
  alignas(8) uint8_t bytes[32] = {};
  uint8_t *slot = bytes + 5;
  LStrHandle ten = NewStr("0123456789");
  auto *s = reinterpret_cast<LStrHandle *>(slot);
  ASSERT_EQ(CopyString(ten, s), mgNoErr);
  ASSERT_EQ(CopyString(ten, s), mgNoErr);  // into the handle it made
  LStrHandle got = static_cast<LStrHandle>(LdPtr(slot));
  EXPECT_EQ(StrOf(got), "0123456789");
  SubString sub{reinterpret_cast<const uInt8 *>("xyz"), 3, 1};
  ASSERT_EQ(CopySString(&sub, s), mgNoErr);
  EXPECT_EQ(StrOf(static_cast<LStrHandle>(LdPtr(slot))), "xyz");
  DSDisposeHandle(static_cast<UHandle>(LdPtr(slot)));
  Datum bounded(Str(4));
  StPtr(slot, bounded.as<LStrHandle>());
  ASSERT_EQ(CopyBndFixString(ten, s, 4), mgNoErr);
  EXPECT_EQ(StrOf(static_cast<LStrHandle>(LdPtr(slot))), "0123");

  Path src = nullptr;
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>("C:\\a"), 4, &src), mgNoErr);
  uint8_t *pslot = bytes + 13;
  StPtr(pslot, nullptr);
  ASSERT_EQ(CopyPath(src, reinterpret_cast<Path *>(pslot)), mgNoErr);
  ASSERT_EQ(CopyPath(src, reinterpret_cast<Path *>(pslot)), mgNoErr);
  EXPECT_EQ(FPathCmp(src, static_cast<Path>(LdPtr(pslot))), 0);
  FDisposePath(static_cast<Path>(LdPtr(pslot)));
  FDisposePath(src);

  UHandle a = AZNewHandle(3);
  std::memcpy(*a, "abc", 3);
  uint8_t *hslot = bytes + 21;
  StPtr(hslot, nullptr);
  ASSERT_EQ(CopyHandle(a, reinterpret_cast<UHandle *>(hslot)), mgNoErr);
  ASSERT_EQ(CopyHandle(a, reinterpret_cast<UHandle *>(hslot)), mgNoErr);
  EXPECT_EQ(std::memcmp(*static_cast<UHandle>(LdPtr(hslot)), "abc", 3), 0);
  AZDisposeHandle(static_cast<UHandle>(LdPtr(hslot)));
  AZDisposeHandle(a);
  StPtr(hslot, nullptr);
  ASSERT_EQ(CopyFlatArray(8, nullptr, reinterpret_cast<UHandle *>(hslot)), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(static_cast<UHandle>(LdPtr(hslot))), 8);
  DSDisposeHandle(static_cast<UHandle>(LdPtr(hslot)));
  DSDisposeHandle(reinterpret_cast<UHandle>(ten));
}

TEST(DataOps, ResetDeflateShrink) {
  Bytes td = Clu({Str(), Arr({-1}, Str()), Num(kTDF64), Hdl()});
  const int32 arrOff = AlignDatum(Arr({-1}, Str()).data(), 4);
  Datum d(td);
  DSDisposeHandle(d.get<UHandle>(0));
  d.set(0, NewStr("hello"));
  UHandle arr = d.get<UHandle>(arrOff);
  const int32 two = 2;
  ASSERT_EQ(ArrayResizeTo(Str().data(), 1, &arr, &two), mgNoErr);
  Elems<LStrHandle>(arr, 4)[0] = NewStr("x");
  d.set(arrOff, arr);
  // Shrinking empties the variable string and the array.
  EXPECT_GT(ShrinkDataHandles(td.data(), d.p(), d.p() + DataSize(td.data())), 0);
  EXPECT_EQ(StrOf(d.get<LStrHandle>(0)), "");
  EXPECT_EQ(DSGetHandleSize(d.get<UHandle>(arrOff)), 4);
  // A descriptor with the no-shrink flag is left alone.
  Bytes keep = Str();
  keep[3] |= kTDFlagNoShrink1;
  LStrHandle s = NewStr("stay");
  EXPECT_EQ(ShrinkDataHandles(keep.data(), &s, &s + 1), 0);
  EXPECT_EQ(StrOf(s), "stay");
  // Reset returns everything to default, keeping handles.
  d.set(0, NewStr("again"));
  ResetToDefault(td.data(), d.p());
  EXPECT_EQ(StrOf(d.get<LStrHandle>(0)), "");
  // Parts at or beyond the end address are not touched.
  // The string's size is read before the call that disposes of it.
  const int32 firstSize = DSGetHandleSize(d.get<UHandle>(0));
  EXPECT_EQ(DeflateData(td.data(), d.p(), d.p() + 4), firstSize);
  EXPECT_EQ(d.get<LStrHandle>(0), nullptr);
  EXPECT_NE(d.get<UHandle>(arrOff), nullptr);
  DeflateData(&keep[0], &s, &s + 1);
  EXPECT_EQ(s, nullptr);
}

TEST(DataOps, UnionCopyAndReset) {
  Bytes td = Uni({Clu({Num(kTDU16), Num(kTDU32)}), Clu({Num(kTDU16), Str()})});
  Datum s(td), d(td);
  s.as<int16>() = 7;  // out of range
  d.set<uInt32>(2, 0x11223344);
  EXPECT_EQ(CopyData(td.data(), s.p(), d.p()), mgNoErr);
  EXPECT_EQ(d.get<uInt32>(2), 0x11223344u);
  // Alternative 1 replaces alternative 0 in the destination.
  s.as<int16>() = 1;
  s.set(2, NewStr("u"));
  ASSERT_EQ(CopyData(td.data(), s.p(), d.p()), mgNoErr);
  EXPECT_EQ(StrOf(d.get<LStrHandle>(2)), "u");
  // Resetting frees it and goes back to the first alternative.
  ASSERT_EQ(ResetToDefault(td.data(), d.p()), mgNoErr);
  EXPECT_EQ(d.as<int16>(), 0);
  EXPECT_EQ(d.get<uInt32>(2), 0u);
  d.as<int16>() = 9;
  EXPECT_EQ(ResetToDefault(td.data(), d.p()), mgArgErr);
  d.as<int16>() = 0;
}

// A union holding handles whose alternatives do not begin with the 16-bit
// selector cannot say which alternative its datum holds (its first bytes may
// be part of a handle): it has no usable data, so no operation frees, copies
// or writes handles through it.
TEST(DataOps, UnionWithoutSelectorHasNoData) {
  Bytes td = Uni({Str(), Clu({Num(kTDI32), Str()})});
  Datum d(td);
  EXPECT_EQ(d.get<uInt32>(0), 0u);  // no default string made
  EXPECT_EQ(d.get<uInt32>(4), 0u);
  // A handle placed there by hand is neither freed nor followed.
  LStrHandle h = NewStr("keep");
  d.set(0, h);
  d.set(4, h);
  Datum s(td);
  EXPECT_EQ(CopyData(td.data(), s.p(), d.p()), mgNoErr);
  EXPECT_EQ(DeflateData(td.data(), d.p(), d.p() + DataSize(td.data())), 0);
  EXPECT_EQ(StrOf(h), "keep");
  uInt8 out[16] = {};
  EXPECT_EQ(FlattenData(out, td.data(), d.p()), out);
  // Reading such a union fails.
  UHandle flat = AZNewHandle(8);
  std::memset(*flat, 0, 8);
  Datum r(td);
  EXPECT_GT(UnFlattenData(flat, 0, td.data(), r.p(), 8, 0), 8);
  AZDisposeHandle(flat);
  d.set<uInt32>(0, 0);
  d.set<uInt32>(4, 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
  // Without handles the selector is trusted as before.
  Bytes flatTD = Uni({Num(kTDU8), Num(kTDF64)});
  EXPECT_EQ(kxdata::UnionHasSelector(flatTD.data()), true);
  EXPECT_EQ(kxdata::UnionHasSelector(Uni({Clu({Num(kTDU16), Str()}), Clu({Num(kTDEnum16), PathTD()})}).data()), true);
}

TEST(DataOps, SizedArrayCopyNeedsItsFullCount) {
  Bytes td = Arr({Fixed(2), Fixed(2)}, Str());
  Datum s(td), d(td);
  Elems<LStrHandle>(s.as<UHandle>(), 8)[3] = (DSDisposeHandle(reinterpret_cast<UHandle>(Elems<LStrHandle>(s.as<UHandle>(), 8)[3])), NewStr("z"));
  ASSERT_EQ(CopyData(td.data(), s.p(), d.p()), mgNoErr);
  EXPECT_EQ(StrOf(Elems<LStrHandle>(d.as<UHandle>(), 8)[3]), "z");
  // A destination that does not hold its full count answers 2.
  DSSetHandleSize(d.as<UHandle>(), 8 + 4 * 3);
  EXPECT_EQ(CopyData(td.data(), s.p(), d.p()), mFullErr);
  DSSetHSzClr(d.as<UHandle>(), 8 + 4 * 4);
}

TEST(DataOps, OlderFormBooleans) {
  // 8-bit booleans pack into 16-bit words, each row from bit 15.
  Bytes td = Arr({-1, -1}, Num(kTDBool));
  Datum s(td);
  const int32 dims[2] = {2, 18};
  ASSERT_EQ(ArrayResizeTo(Num(kTDBool).data(), 2, &s.as<UHandle>(), dims), mgNoErr);
  uInt8 *e = *s.as<UHandle>() + 8;
  e[0] = e[17] = e[18] = 1;
  UHandle packed = nullptr;
  ASSERT_EQ(CopyDataOpt(td.data(), s.p(), &packed, kDataOldForm), mgNoErr);
  ASSERT_EQ(DSGetHandleSize(packed), 8 + 2 * 4);
  const uInt16 *w = reinterpret_cast<uInt16 *>(*packed + 8);
  EXPECT_EQ(w[0], 0x8000);
  EXPECT_EQ(w[1], 0x4000);
  EXPECT_EQ(w[2], 0x8000);
  EXPECT_EQ(w[3], 0);
  // And back.
  Bytes td16 = Arr({-1, -1}, Num(kTDBool16));
  UHandle bytes = nullptr;
  ASSERT_EQ(CopyDataOpt(td16.data(), &packed, &bytes, kDataOldForm), mgNoErr);
  ASSERT_EQ(DSGetHandleSize(bytes), 8 + 36);
  EXPECT_EQ(std::memcmp(*bytes, *s.as<UHandle>(), 44), 0);
  // A cluster's booleans become 16-bit words in the destination layout.
  Bytes ctd = Clu({Num(kTDBool), Num(kTDU8)});
  const uInt8 cs[2] = {1, 9};
  uInt8 cd[3] = {};
  ASSERT_EQ(CopyDataOpt(ctd.data(), cs, cd, kDataOldForm), mgNoErr);
  EXPECT_EQ(cd[0], 0x00);
  EXPECT_EQ(cd[1], 0x80);
  EXPECT_EQ(cd[2], 9);
  DSDisposeHandle(packed);
  DSDisposeHandle(bytes);
}

TEST(DataOps, ArrayResizeDims) {
  Bytes i32 = Num(kTDI32);
  Bytes td = Arr({-1}, i32);
  UHandle h = nullptr;
  const int32 ten = 10;
  ASSERT_EQ(ArrayResizeTo(i32.data(), 1, &h, &ten), mgNoErr);
  for (int32 i = 0; i < 10; ++i) Elems<int32>(h, 4)[i] = i;
  // Deleting 5 rows at 8 deletes only the 2 that are there.
  int32 pos = 8, cnt = -5;
  ASSERT_EQ(ArrayResizeDims(td.data(), h, &pos, &cnt, nullptr), mgNoErr);
  EXPECT_EQ(Dims(h)[0], 8);
  EXPECT_EQ(DSGetHandleSize(h), 4 + 32);
  // Inserting 2 at 1 with a fill.
  pos = 1, cnt = 2;
  const int32 fill = 77;
  ASSERT_EQ(ArrayResizeDims(td.data(), h, &pos, &cnt, &fill), mgNoErr);
  const int32 expect[] = {0, 77, 77, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(Dims(h)[0], 10);
  EXPECT_EQ(std::memcmp(Elems<int32>(h, 4), expect, sizeof expect), 0);
  DSDisposeHandle(h);

  // Strings without a fill get empty string handles; 2-D insert in the
  // inner dimension moves every row.
  Bytes std2 = Arr({-1, -1}, Str());
  h = nullptr;
  const int32 dims[2] = {2, 2};
  ASSERT_EQ(ArrayResizeTo(Str().data(), 2, &h, dims), mgNoErr);
  for (int32 i = 0; i < 4; ++i) Elems<LStrHandle>(h, 8)[i] = NewStr(std::string(1, char('a' + i)));
  const int32 pos2[2] = {1, 1}, cnt2[2] = {1, 1};
  ASSERT_EQ(ArrayResizeDims(std2.data(), h, pos2, cnt2, nullptr), mgNoErr);
  ASSERT_EQ(Dims(h)[0], 3);
  ASSERT_EQ(Dims(h)[1], 3);
  const char *grid[] = {"a", "", "b", "", "", "", "c", "", "d"};
  for (int32 i = 0; i < 9; ++i) {
    LStrHandle s = Elems<LStrHandle>(h, 8)[i];
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(StrOf(s), grid[i]) << i;
  }
  // Deleting the middle row and column frees their strings.
  const int32 del[2] = {-1, -1};
  ASSERT_EQ(ArrayResizeDims(std2.data(), h, pos2, del, nullptr), mgNoErr);
  const char *back[] = {"a", "b", "c", "d"};
  for (int32 i = 0; i < 4; ++i) EXPECT_EQ(StrOf(Elems<LStrHandle>(h, 8)[i]), back[i]);
  UHandle holder = h;
  DeflateData(std2.data(), &holder, &holder + 1);
}

TEST(DataOps, ArrayResizeDimsKeepsItsStatePerCall) {
  // Two threads reshaping their own arrays at once must not disturb each
  // other.
  Bytes i32 = Num(kTDI32), td = Arr({-1, -1}, i32);
  auto work = [&](int32 seed, bool *ok) {
    UHandle h = nullptr;
    const int32 dims[2] = {4, 4};
    ArrayResizeTo(i32.data(), 2, &h, dims);
    for (int32 i = 0; i < 16; ++i) Elems<int32>(h, 8)[i] = seed + i;
    *ok = true;
    for (int round = 0; round < 200; ++round) {
      const int32 pos[2] = {2, 2}, ins[2] = {3, 1}, del[2] = {-3, -1};
      ArrayResizeDims(td.data(), h, pos, ins, &seed);
      ArrayResizeDims(td.data(), h, pos, del, nullptr);
      for (int32 i = 0; i < 16; ++i) *ok = *ok && Elems<int32>(h, 8)[i] == seed + i;
    }
    DSDisposeHandle(h);
  };
  bool ok1 = false, ok2 = false;
  std::thread a(work, 100, &ok1), b(work, 5000, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(DataOps, AdjustArrayDimsAndCopyBlock) {
  Bytes i16 = Num(kTDI16);
  UHandle h = nullptr;
  const int32 five = 5;
  ASSERT_EQ(ArrayResizeTo(i16.data(), 1, &h, &five), mgNoErr);
  for (int16 i = 0; i < 5; ++i) Elems<int16>(h, 4)[i] = int16(i + 1);
  ASSERT_EQ(AdjustArrayDims(i16.data(), h, 1, 2), mgNoErr);
  EXPECT_EQ(Dims(h)[0], 1);
  EXPECT_EQ(Dims(h)[1], 5);
  EXPECT_EQ(Elems<int16>(h, 8)[4], 5);
  ASSERT_EQ(AdjustArrayDims(i16.data(), h, 2, 1), mgNoErr);
  EXPECT_EQ(Dims(h)[0], 5);
  EXPECT_EQ(DSGetHandleSize(h), 4 + 10);
  EXPECT_EQ(Elems<int16>(h, 4)[0], 1);
  DSDisposeHandle(h);

  // The 2 x 2 block at (1, 1) of a 3 x 4 array.
  Bytes td = Arr({-1, -1}, i16);
  UHandle src = nullptr, dst = nullptr;
  const int32 sd[2] = {3, 4}, dd[2] = {2, 2}, start[2] = {1, 1};
  ArrayResizeTo(i16.data(), 2, &src, sd);
  ArrayResizeTo(i16.data(), 2, &dst, dd);
  for (int16 i = 0; i < 12; ++i) Elems<int16>(src, 8)[i] = i;
  ASSERT_EQ(ArrayCopyBlock(td.data(), src, start, dst), mgNoErr);
  const int16 expect[] = {5, 6, 9, 10};
  EXPECT_EQ(std::memcmp(Elems<int16>(dst, 8), expect, 8), 0);
  const int32 outside[2] = {2, 3};
  EXPECT_EQ(ArrayCopyBlock(td.data(), src, outside, dst), mgArgErr);
  DSDisposeHandle(src);
  DSDisposeHandle(dst);
}

TEST(DataOps, ConvertEnumsByName) {
  struct Row {
    Bytes from, to;
    uInt16 value;
    uInt8 expect;
  };
  const Row rows[] = {
      {Enum(kTDEnum16, {"a", "b", "c"}), Enum(kTDEnum8, {"c", "a"}), 2, 0},
      {Enum(kTDEnum16, {"a", "b", "c"}), Enum(kTDEnum8, {"c", "a"}), 0, 1},
      {Enum(kTDEnum16, {"a", "b", "c"}), Enum(kTDEnum8, {"x", "y"}), 2, 0},
      {Enum(kTDEnum16, {"a", "b", "c"}), Enum(kTDEnum8, {"x", "y"}), 1, 1},
      {Enum(kTDEnum16, {"a", "b", "c"}), Enum(kTDEnum8, {"x", "y"}), 7, 0},
      {Num(kTDU16), Enum(kTDEnum8, {"x", "y", "z"}), 2, 2},
      {Num(kTDU16), Enum(kTDEnum8, {"x", "y", "z"}), 3, 0},
  };
  for (const Row &r : rows) {
    uInt8 out = 0xEE;
    ASSERT_EQ(CopyConvertData(r.from.data(), r.to.data(), &r.value, &out), mgNoErr);
    EXPECT_EQ(out, r.expect) << r.value;
  }
  const int32 i = -3;
  double f = 0;
  CopyConvertData(Num(kTDI32).data(), Num(kTDF64).data(), &i, &f);
  EXPECT_EQ(f, -3.0);
}

TEST(DataOps, ConvertStringsClustersArrays) {
  // String to sub-string, capped by the bound.
  LStrHandle s = NewStr("abcdef");
  SubString sub{};
  CopyConvertData(Str().data(), Str(3, kTDSubString).data(), &s, &sub);
  EXPECT_EQ(sub.len, 3);
  EXPECT_EQ(sub.ptr, (*s)->str);
  Datum fixed(Str(Fixed(4)));
  LStrHandle fh = fixed.as<LStrHandle>();
  SubString two{reinterpret_cast<const uInt8 *>("xy"), 2, 1};
  ASSERT_EQ(CopyConvertData(Str(-1, kTDSubString).data(), fixed.td.data(), &two, &fh), mgNoErr);
  EXPECT_EQ(StrOf(fh), std::string("xy\0\0", 4));
  // A cluster {i16, string} to {f64, string}.
  Bytes from = Clu({Num(kTDI16), Str()}), to = Clu({Num(kTDF64), Str()});
  Datum a(from), b(to);
  a.as<int16>() = 12;
  DSDisposeHandle(a.get<UHandle>(2));
  a.set(2, NewStr("q"));
  ASSERT_EQ(CopyConvertData(from.data(), to.data(), a.p(), b.p()), mgNoErr);
  EXPECT_EQ(b.get<double>(0), 12.0);
  EXPECT_EQ(StrOf(b.get<LStrHandle>(8)), "q");
  // An int16 array into a bounded f32 array: the common region converted,
  // the rest reset.
  Datum src(Arr({-1}, Num(kTDI16))), dst(Arr({2}, Num(kTDF32)));
  const int32 three = 3;
  ArrayResizeTo(Num(kTDI16).data(), 1, &src.as<UHandle>(), &three);
  for (int16 i = 0; i < 3; ++i) Elems<int16>(src.as<UHandle>(), 4)[i] = int16(10 * (i + 1));
  ASSERT_EQ(CopyConvertData(src.td.data(), dst.td.data(), src.p(), dst.p()), mgNoErr);
  EXPECT_EQ(Dims(dst.as<UHandle>())[0], 2);
  EXPECT_EQ(Elems<float>(dst.as<UHandle>(), 4)[1], 20.0f);
  // An array to a view of it.
  std::vector<uInt8> view(4 + 8);
  ASSERT_EQ(CopyConvertData(src.td.data(), Arr({-1}, Num(kTDI16), kTDArrayView).data(), src.p(), view.data()),
            mgNoErr);
  int32 size, stride;
  std::memcpy(&size, view.data() + 4, 4);
  std::memcpy(&stride, view.data() + 8, 4);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(stride, 2);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

}  // namespace
