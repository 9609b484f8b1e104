// Array handles and their sizing. The memory manager's entries are wrapped
// at link time (see the CMake file), so that the tests can count the calls
// a resize makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "databuild.h"
#include "failurelog.h"
#include "kxarrays.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pool.h"

using namespace datatest;

namespace {

// Bumped by the wrappers below. A test sets the counters it compares to 0 just before the measured
// calls, because its own set-up passes through the same wrappers.
int gNewCalls = 0, gResizeCalls = 0, gDisposeCalls = 0, gSizeCalls = 0;
int MemCalls() { return gNewCalls + gResizeCalls + gDisposeCalls + gSizeCalls; }

}  // namespace

extern "C" {
// The linker's wrap option sends undefined references to DSNewHandle to __wrap_DSNewHandle, and
// __real_DSNewHandle reaches the wrapped function itself. The names must match exactly, hence the
// C linkage for both sets.
UHandle __real_DSNewHandle(int32 size);
UHandle __real_DSNewHClr(int32 size);
MgErr __real_DSSetHandleSize(UHandle h, int32 size);
MgErr __real_DSSetHSzClr(UHandle h, int32 size);
MgErr __real_DSDisposeHandle(UHandle h);
int32 __real_DSGetHandleSize(UHandle h);
// The count goes up before the real call, so a request that fails is counted as well;
// BoundOnElementBytes depends on that.
UHandle __wrap_DSNewHandle(int32 size) { return ++gNewCalls, __real_DSNewHandle(size); }
UHandle __wrap_DSNewHClr(int32 size) { return ++gNewCalls, __real_DSNewHClr(size); }
MgErr __wrap_DSSetHandleSize(UHandle h, int32 size) { return ++gResizeCalls, __real_DSSetHandleSize(h, size); }
MgErr __wrap_DSSetHSzClr(UHandle h, int32 size) { return ++gResizeCalls, __real_DSSetHSzClr(h, size); }
MgErr __wrap_DSDisposeHandle(UHandle h) { return ++gDisposeCalls, __real_DSDisposeHandle(h); }
int32 __wrap_DSGetHandleSize(UHandle h) { return ++gSizeCalls, __real_DSGetHandleSize(h); }
}

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// Registered during static initialisation, so the zones are set up before the first test runs.
// googletest owns and deletes the environment.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// An array handle made by the test, disposed at the end with its strings
// when it holds them.
struct Array {
  UHandle h = nullptr;
  Bytes elem;
  // The number of dimensions, not of elements; the block starts with n sizes of 4 bytes.
  int32 n;
  Array(Bytes e, int32 dims) : elem(std::move(e)), n(dims) {}
  // Finds the elements through the sizes stored in the block. A test that resizes with
  // SetArraySzByTD therefore writes ArrDims itself, or strings would be missed or slots beyond the
  // block visited. The elements go first, since they lie in the block that DSDisposeHandle then
  // releases.
  ~Array() {
    if (!h) return;
    const int32 count = NArrayElts(n, ArrDims(h));
    const int32 esize = DataSize(elem.data()), header = AlignDatum(elem.data(), 4 * n);
    for (int32 i = 0; i < count; ++i) DeflateData(elem.data(), *h + header + i * esize, *h + header + (i + 1) * esize);
    DSDisposeHandle(h);
  }
  // Valid just for string elements. The reference points into the block, so it must not be kept
  // across a resize, which may move the block.
  LStrHandle &Str(int32 i) { return reinterpret_cast<LStrHandle *>(*h + AlignDatum(elem.data(), 4 * n))[i]; }
};

// A dimension-size source: a handle (a pointer to a pointer) whose first
// words are the sizes.
struct Sizes {
  UHandle h;
  // Goes through the counted DSNewHandle, so a Sizes has to be built before a test zeroes the
  // counters.
  explicit Sizes(std::vector<int32> v) : h(DSNewHandle(int32(4 * v.size()))) { std::memcpy(*h, v.data(), 4 * v.size()); }
  ~Sizes() { DSDisposeHandle(h); }
  int32 **src() { return reinterpret_cast<int32 **>(h); }
};

TEST(ArrayCounts, ElementCountsAndTheirLimits) {
  struct Row {
    std::vector<int32> sizes;
    int32 elts;
  };
  // The rows fit a limit of 30 on the significant bits of the product so far plus those of the
  // next size. 32767 twice is 15 + 15 bits and passes; 0x1FFFFFFF is 1 + 29 and passes; 0x20000000
  // is 1 + 30 and gives -1, although it would fit an int32. After a 0 the product has 0 bits, but
  // 0x7FFFFFFF alone brings 31.
  const Row rows[] = {
      {{}, 1},
      {{3, -1}, -1},
      {{65536, 65536}, -1},
      {{0, 0x7FFFFFFF}, -1},  // a factor 0 does not end the bit test
      {{32767, 32767}, 32767 * 32767},
      {{0x1FFFFFFF}, 0x1FFFFFFF},  // the product so far (1) has one bit
      {{0x20000000}, -1},
      {{2, 3, 4}, 24},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(NArrayElts(int32(r.sizes.size()), r.sizes.data()), r.elts) << testing::PrintToString(r.sizes);
    // The same sizes inside a view, every 8 bytes.
    std::vector<int32> view;
    // A view stores size and stride in turn; the filler 12345 takes the stride's place and must
    // not enter the product.
    for (int32 s : r.sizes) view.insert(view.end(), {s, 12345});
    EXPECT_EQ(NSubArrayElts(int32(r.sizes.size()), view.data()), r.elts);
  }
  EXPECT_EQ(NArrayElts(-3, nullptr), 1);
}

TEST(ArrayCounts, PackedBooleanWords) {
  // A marker outside the counts that rows pass on purpose, which include 0 and -1.
  constexpr int32 kEverySize = -99;
  struct Row {
    std::vector<int32> sizes;
    int32 words;
    int32 n = kEverySize;  // the dimension count passed, else every size
  };
  // The last size is rounded up to 16-bit words and the other sizes multiply that: {2, 17} gives 2
  // * ((17 + 15) / 16) = 4. The limit applies to the words, so 2^16 by 2^16 passes with 2^16 *
  // 2^12 = 2^28, while 2^20 by 2^16 would need 2^32 and gives -1.
  const Row rows[] = {
      {{17}, 2}, {{16}, 1}, {{0}, 0}, {{2, 17}, 4}, {{-1}, -1}, {{3, -2}, -1},
      {{0x7FFFFFF1}, -1},  // last + 15 would overflow
      {{0x1FFFFFF0}, 0x1FFFFFF}, {{1 << 15, 1 << 16}, 1 << 27}, {{1 << 16, 1 << 16}, 1 << 28},
      {{1 << 20, 1 << 16}, -1},
      // With no dimensions the first size is still read, as the last one.
      {{17}, 2, 0}, {{40, 3}, 3, 0}, {{-5}, -1, 0}, {{33}, 3, -1},
  };
  for (const Row &r : rows) {
    const int32 n = r.n == kEverySize ? int32(r.sizes.size()) : r.n;
    EXPECT_EQ(NBoolArrayWords(n, r.sizes.data()), r.words) << n << " " << testing::PrintToString(r.sizes);
  }
  EXPECT_EQ(NBoolArrayWords(0, nullptr), 0);
}

TEST(ArrayCounts, SignificantBits) {
  // The bits are those of the magnitude: -256 needs 9, as 256 does, and INT32_MIN needs 32 because
  // its magnitude is 2^31.
  const std::pair<int32, int32> rows[] = {{0, 0}, {1, 1}, {-1, 1}, {255, 8}, {-256, 9}, {INT32_MAX, 31}, {INT32_MIN, 32}};
  for (auto [v, bits] : rows) EXPECT_EQ(NumSignificantBits(v), bits) << v;
}

TEST(ArrayViews, MakeSubArrayStridesInnermostFirst) {
  Bytes i32 = Num(kTDI32);
  Array a(i32, 3);
  int32 dims[3] = {2, 3, 5};
  ASSERT_EQ(ArrayResizeTo(i32.data(), 3, &a.h, dims), mgNoErr);
  int32 desc[1 + 6];
  // Offset 12 skips the three sizes, so the view starts at the first element. Strides build up
  // from the last dimension: 4 bytes, 5 * 4 = 20, 3 * 20 = 60. The descriptor holds the data
  // address, then a size and a stride per dimension.
  MakeSubArray(a.h, desc, 3, 12, 4);
  void *first;
  std::memcpy(&first, desc, 4);
  EXPECT_EQ(first, *a.h + 12);
  const int32 want[6] = {2, 60, 3, 20, 5, 4};
  EXPECT_EQ(std::vector<int32>(desc + 1, desc + 7), std::vector<int32>(want, want + 6));
  EXPECT_EQ(NSubArrayElts(3, desc + 1), 30);
  // A null handle clears the whole descriptor, so no old address or size stays behind.
  MakeSubArray(nullptr, desc, 3, 12, 4);
  EXPECT_EQ(std::vector<int32>(desc, desc + 7), std::vector<int32>(7, 0));
}

TEST(ArraySizing, BoundOnElementBytes) {
  // Whether a count passes the bound shows in whether the allocator is
  // asked at all; the allocator is made to fail, so nothing large is made.
  Bytes f64 = Num(kTDF64);
  kxplat::Pool *pool = kxplat::PoolDefault();
  struct Row {
    int32 count;
    int allocatorCalls;
  };
  // With 8-byte elements 134217727 makes 1073741816 bytes, just under 2^30, and reaches the
  // allocator. One more makes 2^30 exactly and is refused beforehand. Both end in mFullErr, so the
  // call count is what tells them apart.
  for (Row r : {Row{134217727, 1}, Row{134217728, 0}, Row{-2, 0}}) {
    UHandle h = nullptr;
    // A limit of 0 makes the next allocation fail; -1 below switches the forced failure off again.
    kxplat::PoolFailAfter(pool, 0);
    gNewCalls = 0;
    EXPECT_EQ(SetArraySzByTD(f64.data(), 1, &h, r.count), mFullErr) << r.count;
    kxplat::PoolFailAfter(pool, -1);
    ClearMemFull();
    EXPECT_EQ(gNewCalls, r.allocatorCalls) << r.count;
    EXPECT_EQ(h, nullptr);
  }
  // The flat forms: FlatHandleResize takes -1 as 0, FlatVectorResize refuses it.
  UHandle flat = nullptr;
  EXPECT_EQ(FlatHandleResize(8, 4, &flat, -1), mgNoErr);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(DSGetHandleSize(flat), 4);
  int32 minusOne = -1, *minusOneP = &minusOne;
  EXPECT_EQ(FlatVectorResize(8, 4, &flat, &minusOneP), mFullErr);
  EXPECT_EQ(FlatHandleResize(8, 4, &flat, -2), mFullErr);
  EXPECT_EQ(FlatHandleResize(8, 4, &flat, 134217728), mFullErr);
  EXPECT_EQ(DSGetHandleSize(flat), 4);
  DSDisposeHandle(flat);
}

TEST(ArraySizing, EqualCountMakesNoMemoryCall) {
  Bytes f64 = Num(kTDF64);
  Array a(f64, 2);
  int32 dims[2] = {2, 3};
  ASSERT_EQ(ArrayResizeTo(f64.data(), 2, &a.h, dims), mgNoErr);
  Sizes other({3, 2});
  gNewCalls = gResizeCalls = gDisposeCalls = gSizeCalls = 0;
  // The count 6 equals 2 * 3 from the stored sizes. Asking for the handle's size would be counted
  // too, so the old count has to come from the block itself.
  EXPECT_EQ(SetArraySzByTD(f64.data(), 2, &a.h, 6), mgNoErr);
  // Other sizes of the same count are written without a resize.
  EXPECT_EQ(ArrayResize(f64.data(), 2, &a.h, other.src()), mgNoErr);
  EXPECT_EQ(MemCalls(), 0);
  EXPECT_EQ(ArrDims(a.h)[0], 3);
  EXPECT_EQ(ArrDims(a.h)[1], 2);

  UHandle v = nullptr;
  int32 four = 4, *fourP = &four;
  ASSERT_EQ(FlatVectorResize(2, 4, &v, &fourP), mgNoErr);
  UHandle fa = nullptr;
  ASSERT_EQ(FlatArrayResize(1, 8, 2, &fa, other.src()), mgNoErr);
  Sizes swapped({2, 3});
  gNewCalls = gResizeCalls = gDisposeCalls = gSizeCalls = 0;
  EXPECT_EQ(FlatVectorResize(2, 4, &v, &fourP), mgNoErr);
  EXPECT_EQ(FlatArrayResize(1, 8, 2, &fa, swapped.src()), mgNoErr);
  EXPECT_EQ(MemCalls(), 0);
  EXPECT_EQ(ArrDims(fa)[0], 2);
  EXPECT_EQ(ArrDims(fa)[1], 3);
  DSDisposeHandle(v);
  DSDisposeHandle(fa);
}

// A handle grown step by step, by at most half its size, is given room
// beneath it (half as much again as its new size): the steps after it grow
// in place, with their new elements cleared. A growth by more than half
// asks for no room, and a cut gives the room back. The flat and the typed
// resizes alike.
TEST(ArraySizing, AHandleGrownStepByStepGetsRoomBeneathIt) {
  Bytes i32 = Num(kTDI32);
  const struct Resizer {
    const char *name;
    MgErr (*resize)(const Bytes &elem, UHandle *hp, int32 count);
  } resizers[] = {
      {"flat", [](const Bytes &, UHandle *hp, int32 n) { return FlatHandleResize(4, 4, hp, n); }},
      {"typed", [](const Bytes &e, UHandle *hp, int32 n) { return SetArraySzByTD(e.data(), 1, hp, n); }},
  };
  kxplat::Pool *pool = kxplat::PoolDefault();
  for (const Resizer &r : resizers) {
    SCOPED_TRACE(r.name);
    UHandle h = nullptr;
    ASSERT_EQ(r.resize(i32, &h, 1000), mgNoErr);
    *reinterpret_cast<int32 *>(*h) = 1000;
    const int64_t before = kxplat::PoolAllocatedBytes(pool);
    ASSERT_EQ(r.resize(i32, &h, 2000), mgNoErr);
    *reinterpret_cast<int32 *>(*h) = 2000;
    // Doubling adds 1000 elements, 4000 bytes. Room for half as much again would mean 3000
    // elements, 8000 bytes more; the bound of 6000 lies between the two.
    EXPECT_LT(kxplat::PoolAllocatedBytes(pool) - before, 4 * 1500) << "doubling asks for no room";
    ASSERT_EQ(r.resize(i32, &h, 3000), mgNoErr);  // by half: room for 4,500
    *reinterpret_cast<int32 *>(*h) = 3000;
    reinterpret_cast<int32 *>(*h + 4)[2999] = 7;
    const UPtr data = *h;
    // These steps stay below the 4500 elements there is room for, so the block must keep its
    // address. A step past 4500 could move it.
    for (int32 n = 3100; n <= 4400; n += 100) {
      ASSERT_EQ(r.resize(i32, &h, n), mgNoErr);
      *reinterpret_cast<int32 *>(*h) = n;
      ASSERT_EQ(*h, data) << n;
      EXPECT_EQ(reinterpret_cast<int32 *>(*h + 4)[n - 1], 0) << n;
    }
    EXPECT_EQ(reinterpret_cast<int32 *>(*h + 4)[2999], 7);
    // The handle reports the bytes in use, 17604, and not the room beneath it.
    EXPECT_EQ(DSGetHandleSize(h), 4 + 4 * 4400);
    const int64_t grown = kxplat::PoolAllocatedBytes(pool);
    ASSERT_EQ(r.resize(i32, &h, 10), mgNoErr);
    EXPECT_LT(kxplat::PoolAllocatedBytes(pool), grown - 4 * 4000) << "the cut gives the room back";
    DSDisposeHandle(h);
  }
}

TEST(ArraySizing, StringsAreFreedWhenCutAndEmptyWhenAdded) {
  Bytes str = Str();
  Array a(str, 1);
  ASSERT_EQ(SetArraySzByTD(str.data(), 1, &a.h, 5), mgNoErr);
  // The resize leaves the count to the caller. The next call takes it as the old count, from which
  // it knows which strings to free.
  ArrDims(a.h)[0] = 5;
  for (int32 i = 0; i < 5; ++i) a.Str(i) = NewStr("s" + std::to_string(i));
  gDisposeCalls = 0;
  ASSERT_EQ(SetArraySzByTD(str.data(), 1, &a.h, 2), mgNoErr);
  ArrDims(a.h)[0] = 2;
  // Cutting 5 to 2 disposes of s2, s3 and s4, one call each; the array's own handle is kept.
  EXPECT_EQ(gDisposeCalls, 3);
  EXPECT_EQ(DSGetHandleSize(a.h), 4 + 2 * 4);
  EXPECT_EQ(StrOf(a.Str(1)), "s1");
  ASSERT_EQ(SetArraySzByTD(str.data(), 1, &a.h, 5), mgNoErr);
  ArrDims(a.h)[0] = 5;
  for (int32 i = 2; i < 5; ++i) EXPECT_EQ(a.Str(i), nullptr) << i;
  EXPECT_EQ(StrOf(a.Str(0)), "s0");
}

TEST(ArraySizing, NullHandleSizedToZeroHoldsClearedSizes) {
  Bytes f64 = Num(kTDF64);
  for (int16 align : {1, 8}) {
    SetDataAlignment(align);
    UHandle h = nullptr;
    ASSERT_EQ(SetArraySzByTD(f64.data(), 3, &h, 0), mgNoErr);
    ASSERT_NE(h, nullptr);
    const int32 header = AlignDatum(f64.data(), 12);
    EXPECT_EQ(DSGetHandleSize(h), header);
    // The whole header is compared, so padding between the 12 bytes of sizes and the first element
    // has to be zero as well.
    EXPECT_EQ(std::vector<uInt8>(*h, *h + header), std::vector<uInt8>(header, 0));
    DSDisposeHandle(h);
    // A null size source sizes every dimension 0.
    h = nullptr;
    ASSERT_EQ(ArrayResize(f64.data(), 2, &h, nullptr), mgNoErr);
    EXPECT_EQ(ArrDims(h)[0], 0);
    EXPECT_EQ(ArrDims(h)[1], 0);
    DSDisposeHandle(h);
  }
  // The alignment outlasts this test, and others work out block sizes from it.
  SetDataAlignment(1);
}

TEST(ArraySizing, OverflowingSizesLeaveTheArray) {
  Bytes i16 = Num(kTDI16);
  Array a(i16, 2);
  Sizes small({2, 2}), huge({65536, 65536}), negative({2, -3});
  ASSERT_EQ(ArrayResize(i16.data(), 2, &a.h, small.src()), mgNoErr);
  UHandle before = a.h;
  // 65536 * 65536 is 2^32 and a negative size has no count. Both are refused before the sizes or
  // the block are touched, as the checks below show.
  EXPECT_EQ(ArrayResize(i16.data(), 2, &a.h, huge.src()), mFullErr);
  EXPECT_EQ(ArrayResize(i16.data(), 2, &a.h, negative.src()), mFullErr);
  EXPECT_EQ(a.h, before);
  EXPECT_EQ(ArrDims(a.h)[0], 2);
  EXPECT_EQ(DSGetHandleSize(a.h), 8 + 8);
}

TEST(ArraySizing, TwoSourceFormsTakeTheSmaller) {
  Bytes i32 = Num(kTDI32);
  Sizes three({3}), five({5}), otherThree({3});
  struct Row {
    int32 **a, **b;
  };
  // The smaller size wins from either side, and a null source counts as size 0.
  const Row rows[] = {{three.src(), five.src()}, {five.src(), three.src()}, {nullptr, five.src()}, {five.src(), nullptr}};
  const int32 want[] = {3, 3, 0, 0};
  for (int i = 0; i < 4; ++i) {
    Array v(i32, 1);
    ASSERT_EQ(VectorResize2(i32.data(), &v.h, rows[i].a, rows[i].b), mgNoErr);
    EXPECT_EQ(ArrDims(v.h)[0], want[i]) << i;
    EXPECT_EQ(DSGetHandleSize(v.h), 4 + 4 * want[i]);
    UHandle f = nullptr;
    ASSERT_EQ(FlatVectorResize2(4, 4, &f, rows[i].a, rows[i].b), mgNoErr);
    EXPECT_EQ(ArrDims(f)[0], want[i]);
    DSDisposeHandle(f);
  }
  // On a tie the second source is the one used (the same count either way).
  Array t(i32, 1);
  ASSERT_EQ(VectorResize2(i32.data(), &t.h, three.src(), otherThree.src()), mgNoErr);
  EXPECT_EQ(ArrDims(t.h)[0], 3);
  // Arrays take the smaller size per dimension.
  Sizes a({2, 7}), b({4, 3});
  Array m(i32, 2);
  // The result, 2 by 3, matches neither source: 2 comes from the first and 3 from the second.
  ASSERT_EQ(ArrayResize2(i32.data(), 2, &m.h, a.src(), b.src()), mgNoErr);
  EXPECT_EQ(ArrDims(m.h)[0], 2);
  EXPECT_EQ(ArrDims(m.h)[1], 3);
  UHandle f = nullptr;
  ASSERT_EQ(FlatArrayResize2(2, 8, 2, &f, a.src(), b.src()), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(f), 8 + 2 * 6);
  DSDisposeHandle(f);
}

TEST(ArraySizing, BlockAndOffsetForms) {
  Bytes block = Clu({Num(kTDU8), Num(kTDF64)});
  ConstTDPtr base = block.data();
  // The cluster's own 6 bytes come first, then 4 for the uInt8 descriptor. The calls below get the
  // block and this offset in place of a descriptor pointer.
  const int32 f64At = 6 + 4;  // the second element's descriptor
  Sizes four({4});
  UHandle h = nullptr;
  ASSERT_EQ(VectorResize_Old(&base, f64At, &h, four.src()), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(h), AlignDatum(Num(kTDF64).data(), 4) + 32);
  ASSERT_EQ(ArrayResize_Old(&base, f64At, 1, &h, nullptr), mgNoErr);
  EXPECT_EQ(ArrDims(h)[0], 0);
  ASSERT_EQ(SetArraySize(&base, f64At, 1, &h, 2), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(h), AlignDatum(Num(kTDF64).data(), 4) + 16);
  Sizes one({1}), two({2});
  ASSERT_EQ(VectorResize2_Old(&base, f64At, &h, two.src(), one.src()), mgNoErr);
  EXPECT_EQ(ArrDims(h)[0], 1);
  Sizes d1({3, 1}), d2({1, 3});
  UHandle m = nullptr;
  ASSERT_EQ(ArrayResize2_Old(&base, f64At, 2, &m, d1.src(), d2.src()), mgNoErr);
  EXPECT_EQ(ArrDims(m)[0], 1);
  EXPECT_EQ(ArrDims(m)[1], 1);
  DSDisposeHandle(h);
  DSDisposeHandle(m);
}

TEST(ArraySizing, NumericTypeCodes) {
  UHandle h = nullptr;
  ASSERT_EQ(NumericArrayResize(0x10A, 1, &h, 3), mgNoErr);  // only the low byte counts: float64
  EXPECT_EQ(DSGetHandleSize(h), AlignDatum(Num(kTDF64).data(), 4) + 24);
  ASSERT_EQ(NumericArrayResize(kTDU8, 1, &h, 3), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(h), 4 + 3);
  // 0x100 is refused like 0, since its low byte is 0. The handle must still hold the 7 bytes of
  // the last good call.
  for (int32 code : {0, 31, 0x100}) {
    kx::ClearRaisedFailures();
    EXPECT_EQ(NumericArrayResize(code, 1, &h, 5), mgArgErr) << code;
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1) << code;
  }
  EXPECT_EQ(DSGetHandleSize(h), 4 + 3);
  DSDisposeHandle(h);
}

TEST(ArraySizing, ArrayElementsAreAConsistencyFailure) {
  Bytes arr = Arr({-1}, Num(kTDF64));
  UHandle h = nullptr;
  EXPECT_EQ(SetArraySzByTD(arr.data(), 1, &h, 1), mgArgErr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(h, nullptr);
}

TEST(ArraySizing, NewElementsInflated) {
  Bytes block = Str();
  ConstTDPtr base = block.data();
  Array a(block, 1);
  ASSERT_EQ(SetArraySzAndInflateNewElt(&base, 0, 1, &a.h, 1), mgNoErr);
  ArrDims(a.h)[0] = 1;
  a.Str(0) = NewStr("kept");
  LStrHandle kept = a.Str(0);
  // Filling starts at the old count of 1, so element 0 keeps its very handle and elements 1 and 2
  // get empty strings.
  ASSERT_EQ(SetArraySzAndInflateNewElt(&base, 0, 1, &a.h, 3), mgNoErr);
  ArrDims(a.h)[0] = 3;
  EXPECT_EQ(a.Str(0), kept);
  for (int32 i = 1; i < 3; ++i) {
    ASSERT_NE(a.Str(i), nullptr);
    EXPECT_EQ((*a.Str(i))->cnt, 0);
  }
  // The first element that cannot be filled stops the fill with 2; those
  // before it are filled, the rest stay zero.
  kxplat::PoolFailAfter(kxplat::PoolDefault(), 2);  // the resize and one string
  EXPECT_EQ(SetArraySzAndInflateNewElt(&base, 0, 1, &a.h, 6), mFullErr);
  kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
  ClearMemFull();
  // The count is set even after the failure, because the block already has six slots and the
  // destructor has to reach the string in slot 3.
  ArrDims(a.h)[0] = 6;
  EXPECT_NE(a.Str(3), nullptr);
  EXPECT_EQ(a.Str(4), nullptr);
  EXPECT_EQ(a.Str(5), nullptr);
}

TEST(LongStrings, Resize) {
  LStrHandle s = nullptr;
  ASSERT_EQ(LStrResize(&s, 3), mgNoErr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ((*s)->cnt, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*s)->str), 3), std::string(3, '\0'));
  std::memcpy((*s)->str, "abc", 3);
  LStrHandle same = s;
  ASSERT_EQ(LStrResize(&s, 5), mgNoErr);
  EXPECT_EQ(StrOf(s), std::string("abc\0\0", 5));
  ASSERT_EQ(LStrResize(&s, 0), mgNoErr);
  // Length 0 keeps the handle and sets cnt to 0; it does not free the string.
  EXPECT_EQ(s, same);
  EXPECT_EQ((*s)->cnt, 0);
  EXPECT_EQ(LStrResize(&s, -1), mFullErr);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

}  // namespace
