// The array run-time routines: transpose, reverse, rotate, reshape,
// initialise, handle counting, lending data to external code, type casts and
// data comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "databuild.h"
#include "failurelog.h"
#include "kxarrays.h"
#include "kxdata.h"
#include "kxrtarrays.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pool.h"
#include "rtneighbours.h"

using namespace datatest;

namespace {

// Runs the array run-time routines on handles built by hand and compares sizes, contents, handle
// identity and error codes. An array handle is a block of int32 dimension sizes with the elements
// straight after them; MakeArray and Values write and read that layout, and StrArray does so for
// elements that are string handles themselves. The environment starts the memory zones before the
// tests run, as the helpers allocate from them. The pool's failure countdown is shared state, so a
// test that sets it puts it back to -1 and calls ClearMemFull before going on.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// A one- or more-dimensional array of T in a handle.
template <class T>
UHandle MakeArray(std::vector<int32> dims, std::vector<T> values) {
  // The number of values is not checked against the product of dims, so the caller must keep them
  // in step. Sizes {0, 0} with no values give a block of 8 bytes.
  const int32 n = int32(dims.size());
  UHandle h = DSNewHClr(4 * n + int32(sizeof(T) * values.size()));
  std::memcpy(*h, dims.data(), 4 * n);
  // An empty vector may answer a null data pointer, which memcpy must not be given even for a
  // length of zero.
  if (!values.empty()) std::memcpy(*h + 4 * n, values.data(), sizeof(T) * values.size());
  return h;
}
template <class T>
std::vector<T> Values(UHandle h, int32 n) {
  // The count is the product of the n sizes in the handle: sizes {2, 3} give 6 elements, read from
  // byte 8 on.
  const int32 count = NArrayElts(n, ArrDims(h));
  std::vector<T> v(count);
  if (count) std::memcpy(v.data(), *h + 4 * n, sizeof(T) * count);
  return v;
}
// Goes through memcpy, so the offset needs no alignment.
int32 Ld32(const void *p, int32 off) {
  int32 v;
  std::memcpy(&v, static_cast<const uInt8 *>(p) + off, 4);
  return v;
}
void St32(void *p, int32 off, int32 v) { std::memcpy(static_cast<uInt8 *>(p) + off, &v, 4); }
std::vector<int32> DimsOf(UHandle h, int32 n) { return std::vector<int32>(ArrDims(h), ArrDims(h) + n); }

// A one-dimensional array of strings, its strings freed with it.
struct StrArray {
  Bytes td = Arr({-1}, Str());
  UHandle h = nullptr;
  explicit StrArray(const std::vector<std::string> &items) {
    EXPECT_EQ(SetArraySzByTD(Str().data(), 1, &h, int32(items.size())), mgNoErr);
    // The element count is stored by hand, since Items reads it to know how far to go.
    ArrDims(h)[0] = int32(items.size());
    for (size_t i = 0; i < items.size(); ++i) At(int32(i)) = NewStr(items[i]);
  }
  ~StrArray() { DeflateData(td.data(), &h, &h + 1); }
  // The reference points into the handle's block, so it must not be kept across a call that may
  // move or resize the array.
  LStrHandle &At(int32 i) { return reinterpret_cast<LStrHandle *>(*h + 4)[i]; }
  std::vector<std::string> Items() {
    std::vector<std::string> v;
    for (int32 i = 0; i < ArrDims(h)[0]; ++i) v.push_back(At(i) ? StrOf(At(i)) : "<null>");
    return v;
  }
};

// ---- Transpose ----

TEST(Transpose, TwoByThreeInTheSameHandle) {
  UHandle a = MakeArray<int32>({2, 3}, {1, 2, 3, 4, 5, 6});
  UHandle scratch = nullptr;
  UHandle before = a;
  // The last two arguments are the element size and the offset of the data, 8 bytes for two sizes.
  // The rows 1 2 3 and 4 5 6 read by columns give 1 4 2 5 3 6.
  ASSERT_EQ(TransposeArray(a, &scratch, 4, 8), mgNoErr);
  EXPECT_EQ(a, before);
  EXPECT_EQ(DimsOf(a, 2), (std::vector<int32>{3, 2}));
  EXPECT_EQ(Values<int32>(a, 2), (std::vector<int32>{1, 4, 2, 5, 3, 6}));
  // A small scratch is kept for the next call of the same count.
  ASSERT_NE(scratch, nullptr);
  UHandle kept = scratch;
  // Transposing again brings back the first order, and the scratch must still be the same handle.
  // The caller owns it and disposes of it at the end.
  ASSERT_EQ(TransposeArray(a, &scratch, 4, 8), mgNoErr);
  EXPECT_EQ(scratch, kept);
  EXPECT_EQ(Values<int32>(a, 2), (std::vector<int32>{1, 2, 3, 4, 5, 6}));
  DSDisposeHandle(scratch);
  DSDisposeHandle(a);
}

TEST(Transpose, SingleRowOrColumnOnlySwapsSizes) {
  UHandle a = MakeArray<int32>({1, 5}, {1, 2, 3, 4, 5});
  UHandle scratch = nullptr;
  // With one row the elements lie in the same order before and after, so no scratch is made and it
  // stays null.
  ASSERT_EQ(TransposeArray(a, &scratch, 4, 8), mgNoErr);
  EXPECT_EQ(DimsOf(a, 2), (std::vector<int32>{5, 1}));
  EXPECT_EQ(Values<int32>(a, 2), (std::vector<int32>{1, 2, 3, 4, 5}));
  EXPECT_EQ(scratch, nullptr);
  DSDisposeHandle(a);
}

TEST(Transpose, EveryElementSizeAgainstThePlainLoop) {
  for (int32 esize : {1, 2, 3, 4, 6, 8, 10, 12, 16}) {
    for (auto [rows, cols] : {std::pair{5, 7}, std::pair{40, 33}, std::pair{64, 70}, std::pair{33, 33},
                              std::pair{64, 64}}) {
      std::vector<uInt8> bytes(rows * cols * esize);
      // The i / 251 term keeps the pattern from repeating every 256 bytes, so a block moved to the
      // wrong place by such a distance still shows.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uInt8(i * 7 + i / 251);
      const int32 header = 8;
      UHandle a = DSNewHandle(header + int32(bytes.size()));
      St32(*a, 0, rows);
      St32(*a, 4, cols);
      std::memcpy(*a + header, bytes.data(), bytes.size());
      std::vector<uInt8> want(bytes.size());
      // Element (i, j) moves from index i * cols + j to j * rows + i. With 5 rows and 7 columns,
      // (1, 2) goes from index 9 to index 11.
      for (int32 i = 0; i < rows; ++i)
        for (int32 j = 0; j < cols; ++j)
          std::memcpy(&want[(j * rows + i) * esize], &bytes[(i * cols + j) * esize], esize);
      UHandle scratch = nullptr;
      ASSERT_EQ(TransposeArray(a, &scratch, esize, header), mgNoErr);
      EXPECT_EQ(std::vector<uInt8>(*a + header, *a + header + bytes.size()), want) << esize << " " << rows;
      EXPECT_EQ(DimsOf(a, 2), (std::vector<int32>{cols, rows}));
      // A square array is transposed in place; scratches above 16 KB are
      // shrunk to their cleared sizes.
      if (rows == cols) {
        EXPECT_EQ(scratch, nullptr);
      } else if (bytes.size() > 0x4000) {
        // The limit is 16384 bytes of data: 40 by 33 elements of 12 bytes make 15840 and keep the
        // full scratch, while 16-byte ones make 21120 and leave just the two sizes.
        EXPECT_EQ(DSGetHandleSize(scratch), 8) << esize;
        EXPECT_EQ(DimsOf(scratch, 2), (std::vector<int32>{0, 0}));
      } else {
        EXPECT_EQ(DSGetHandleSize(scratch), header + int32(bytes.size()));
      }
      DSDisposeHandle(scratch);
      DSDisposeHandle(a);
    }
  }
}

TEST(Transpose, ScratchFailureLeavesTheArray) {
  UHandle a = MakeArray<int16>({2, 3}, {1, 2, 3, 4, 5, 6});
  UHandle scratch = nullptr;
  // A count of 0 makes the next allocation fail. The scratch must therefore be obtained before the
  // sizes or elements are touched, or the array would be left half changed.
  kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
  EXPECT_EQ(TransposeArray(a, &scratch, 2, 8), mFullErr);
  kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
  ClearMemFull();
  EXPECT_EQ(scratch, nullptr);
  EXPECT_EQ(DimsOf(a, 2), (std::vector<int32>{2, 3}));
  EXPECT_EQ(Values<int16>(a, 2), (std::vector<int16>{1, 2, 3, 4, 5, 6}));
  DSDisposeHandle(a);
}

// ---- Reverse and rotate ----

// n elements of `esize` bytes, element i filled with bytes i * 16 + k.
std::vector<uInt8> Pattern(int32 n, int32 esize) {
  // The upper four bits of a byte tell its element and the lower four its place in the element.
  // This holds for up to 16 elements of up to 16 bytes; beyond that the values would repeat.
  std::vector<uInt8> v(n * esize);
  for (int32 i = 0; i < n; ++i)
    for (int32 k = 0; k < esize; ++k) v[i * esize + k] = uInt8(i * 16 + k);
  return v;
}
std::vector<int32> Order(const std::vector<uInt8> &v, int32 esize) {
  std::vector<int32> order;
  // Reads the first byte of each element and divides by 16, which undoes Pattern: a first byte of
  // 32 is element 2.
  for (size_t i = 0; i < v.size(); i += esize) order.push_back(v[i] / 16);
  return order;
}

TEST(Reverse, EveryElementSize) {
  for (int32 esize : {1, 2, 3, 4, 6, 8, 12})
    for (int32 n : {0, 1, 2, 5, 6}) {
      std::vector<uInt8> v = Pattern(n, esize);
      // For n of 0 the data pointer may be null, so nothing may be read through it. Odd counts
      // leave the middle element where it is.
      ReverseArray(n, v.data(), esize);
      std::vector<uInt8> want = Pattern(n, esize);
      for (int32 i = 0; i < n; ++i) std::memcpy(&want[i * esize], Pattern(n, esize).data() + (n - 1 - i) * esize, esize);
      EXPECT_EQ(v, want) << esize << " " << n;
    }
}

TEST(Rotate, ShiftsOfThePart) {
  struct Row {
    int32 shift;
    std::vector<int32> want;
  };
  // A positive shift moves elements towards the end, so 1 brings the last one to the front. Shifts
  // count modulo the length: with five elements 4 equals -1, 5 changes nothing and -6 equals -1.
  // The smallest int32 has no positive counterpart, so it cannot simply be negated first.
  const Row rows[] = {
      {1, {5, 1, 2, 3, 4}},  {-1, {2, 3, 4, 5, 1}}, {4, {2, 3, 4, 5, 1}},    {5, {1, 2, 3, 4, 5}},
      {0, {1, 2, 3, 4, 5}},  {-6, {2, 3, 4, 5, 1}}, {2, {4, 5, 1, 2, 3}},    {-3, {4, 5, 1, 2, 3}},
      {INT32_MIN, {4, 5, 1, 2, 3}},  // -2147483648 mod 5 = -3, the same as +2
  };
  for (const Row &r : rows) {
    std::vector<int32> v = {1, 2, 3, 4, 5};
    RotateArray(r.shift, 5, v.data(), 4);
    EXPECT_EQ(v, r.want) << r.shift;
  }
}

TEST(Rotate, InPlaceWhenNoBufferCanBeHad) {
  for (int32 esize : {1, 3, 4, 8})
    for (int32 shift : {1, 3, -2, 6}) {
      const int32 n = 7;
      std::vector<uInt8> a = Pattern(n, esize), b = a;
      // The first copy is rotated with memory to be had and serves as the expected result for the
      // second, which gets no buffer.
      RotateArray(shift, n, a.data(), esize);
      kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
      RotateArray(shift, n, b.data(), esize);
      kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
      ClearMemFull();
      EXPECT_EQ(a, b) << esize << " " << shift;
      // Guards against both copies being left alone: none of the shifts is a multiple of 7, so the
      // order must have changed.
      EXPECT_NE(Order(b, esize), Order(Pattern(n, esize), esize));
    }
}

// Rotations of parts longer than a block swap's buffer, against moving each
// element to its place one by one: shifts that leave a short or a long
// remainder, and elements larger than the buffer.
TEST(Rotate, LongPartsLandWhereEachElementBelongs) {
  struct Row {
    int32 esize, n;
  };
  // The parts are 50000, 60033, 80000 and 140000 bytes long, the last made of seven elements of
  // 20000 bytes each.
  const Row rows[] = {{1, 50000}, {3, 20011}, {8, 10000}, {20000, 7}};
  for (const Row &r : rows) {
    const int32 n = r.n, esize = r.esize;
    std::vector<uInt8> orig(size_t(n) * esize);
    for (size_t b = 0; b < orig.size(); ++b) orig[b] = uInt8((b * 7 + b / 251) % 253);
    for (int32 shift : {1, -1, 2, n / 3, -(n / 3), n / 2, n - 1, n / 2 + 1, 8193, -8195, 3 * n + 5}) {
      std::vector<uInt8> v = orig, want(orig.size());
      // The remainder keeps the sign of the shift, hence the added n: for n of 7 a shift of -1
      // gives -1, then 6, so element 0 lands at index 6.
      const int32 to = ((shift % n) + n) % n;
      for (int32 i = 0; i < n; ++i)
        std::memcpy(&want[size_t((i + to) % n) * esize], &orig[size_t(i) * esize], size_t(esize));
      RotateArray(shift, n, v.data(), esize);
      EXPECT_TRUE(v == want) << "esize " << esize << " n " << n << " shift " << shift;
    }
  }
}

TEST(Rotate, ElementSizeZeroIsAConsistencyFailure) {
  int32 v[3] = {1, 2, 3};
  RotateArray(1, 3, v, 0);
  // The routine reports the size and returns with the data untouched, and does not divide or step
  // by zero.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(v[0], 1);
}

// ---- Reshape ----

TEST(Reshape, FlatElementsOfThePart) {
  Bytes i32 = Num(kTDI32);
  ConstTDPtr base = i32.data();
  struct Row {
    std::vector<int32> sizes;
    std::vector<int32> want;
  };
  // From six elements, 2 by 2 takes the first four, 2 by 4 takes all six and fills the last two
  // with zeros, and 0 by 3 takes none. The nines in the destination would show up if old contents
  // were kept.
  const Row rows[] = {{{2, 2}, {1, 2, 3, 4}}, {{2, 4}, {1, 2, 3, 4, 5, 6, 0, 0}}, {{0, 3}, {}}};
  for (const Row &r : rows) {
    UHandle src = MakeArray<int32>({6}, {1, 2, 3, 4, 5, 6});
    UHandle dst = MakeArray<int32>({1, 3}, {9, 9, 9});
    ASSERT_EQ(ReshapeArray(&base, 0, &src, &dst, 1, 2, r.sizes.data()), mgNoErr);
    EXPECT_EQ(DimsOf(dst, 2), r.sizes);
    EXPECT_EQ(Values<int32>(dst, 2), r.want);
    // The handle is fitted to the new shape: two sizes take 8 bytes, so the shape 0 by 3 leaves
    // just those.
    EXPECT_EQ(DSGetHandleSize(dst), 8 + 4 * int32(r.want.size()));
    DSDisposeHandle(src);
    DSDisposeHandle(dst);
  }
  // In its own handle.
  UHandle a = MakeArray<int32>({6}, {1, 2, 3, 4, 5, 6});
  const int32 four = 4, eight = 8;
  ASSERT_EQ(ReshapeArray(&base, 0, &a, &a, 1, 1, &four), mgNoErr);
  EXPECT_EQ(Values<int32>(a, 1), (std::vector<int32>{1, 2, 3, 4}));
  // Growing again after the cut must give zeros, not the 5 and 6 that stood there before.
  ASSERT_EQ(ReshapeArray(&base, 0, &a, &a, 1, 1, &eight), mgNoErr);
  EXPECT_EQ(Values<int32>(a, 1), (std::vector<int32>{1, 2, 3, 4, 0, 0, 0, 0}));
  DSDisposeHandle(a);
}

TEST(Reshape, StringElementsGetEmptyStrings) {
  Bytes str = Str();
  ConstTDPtr base = str.data();
  StrArray src({"a", "b", "c"}), dst({"old1", "old2"});
  const int32 five = 5;
  ASSERT_EQ(ReshapeArray(&base, 0, &src.h, &dst.h, 1, 1, &five), mgNoErr);
  EXPECT_EQ(dst.Items(), (std::vector<std::string>{"a", "b", "c", "", ""}));
  // A filled-up element is a real, empty string handle; Items would show a null one as "<null>".
  EXPECT_NE(dst.At(4), nullptr);
  EXPECT_NE(dst.At(0), src.At(0));  // deep copies
  const int32 one = 1;
  ASSERT_EQ(ReshapeArray(&base, 0, &src.h, &dst.h, 1, 1, &one), mgNoErr);
  EXPECT_EQ(dst.Items(), (std::vector<std::string>{"a"}));
  // In its own handle the cut strings are freed and new ones are empty.
  ASSERT_EQ(ReshapeArray(&base, 0, &src.h, &src.h, 1, 1, &one), mgNoErr);
  EXPECT_EQ(src.Items(), (std::vector<std::string>{"a"}));
  ASSERT_EQ(ReshapeArray(&base, 0, &src.h, &src.h, 1, 1, &five), mgNoErr);
  // The cut "b" and "c" must not come back when the array grows again.
  EXPECT_EQ(src.Items(), (std::vector<std::string>{"a", "", "", "", ""}));
}

TEST(Reshape, BadArgumentsAreRefused) {
  Bytes i16 = Num(kTDI16);
  ConstTDPtr base = i16.data();
  UHandle a = MakeArray<int16>({2}, {1, 2}), none = nullptr;
  const int32 sizes[2] = {1, 2}, huge[2] = {1 << 16, 1 << 16};
  // The destination has to be an existing handle; a null one is refused.
  EXPECT_EQ(ReshapeArray(&base, 0, &a, &none, 1, 1, sizes), mgArgErr);
  // Source and destination are one handle here, so the number of dimensions must stay the same: 1
  // against 2 is refused.
  EXPECT_EQ(ReshapeArray(&base, 0, &a, &a, 1, 2, sizes), mgArgErr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 2);
  UHandle d = MakeArray<int16>({0, 0}, {});
  // 65536 * 65536 is 2 to the 32nd, which a 32-bit product would turn into 0 and so pass off as an
  // empty array.
  EXPECT_EQ(ReshapeArray(&base, 0, &a, &d, 1, 2, huge), mFullErr);
  // A handle shorter than its dimension block is refused.
  UHandle shortH = MakeArray<int16>({0}, {});
  // The handle holds one size, 4 bytes, where two dimensions need 8.
  EXPECT_EQ(ReshapeArray(&base, 0, &a, &shortH, 1, 2, sizes), mgArgErr);
  DSDisposeHandle(shortH);
  // The source must have come through all the refused calls unchanged.
  EXPECT_EQ(Values<int16>(a, 1), (std::vector<int16>{1, 2}));
  DSDisposeHandle(a);
  DSDisposeHandle(d);
}

// ---- InitArray ----

TEST(InitArray, SizesOfThePart) {
  Bytes i16 = Num(kTDI16);
  ConstTDPtr base = i16.data();
  const int16 v = 7;
  UHandle h = nullptr;
  // A negative size counts as 0 and is stored as 0, so the product is 0 and the handle holds
  // nothing but its two sizes.
  const int32 s1[2] = {3, -2};
  ASSERT_EQ(InitArray(&base, 0, &v, &h, 2, s1), mgNoErr);
  EXPECT_EQ(DimsOf(h, 2), (std::vector<int32>{3, 0}));
  EXPECT_EQ(DSGetHandleSize(h), 8);
  const int32 s2[2] = {1000000, 1000000};
  // A million by a million elements do not fit; the refusal must come before the sizes are stored,
  // so the handle still reads {3, 0}.
  EXPECT_EQ(InitArray(&base, 0, &v, &h, 2, s2), mFullErr);
  EXPECT_EQ(DimsOf(h, 2), (std::vector<int32>{3, 0}));
  DSDisposeHandle(h);
}

TEST(InitArray, EveryElementHoldsTheValue) {
  for (int32 count : {1, 2, 3, 7, 8, 9, 1000, 1025}) {
    // The cluster is packed without padding: 1 + 2 + 1 = 4 bytes, the length of v.
    Bytes clu = Clu({Num(kTDI8), Num(kTDI16), Num(kTDI8)});
    ConstTDPtr base = clu.data();
    const uInt8 v[4] = {1, 2, 3, 4};
    UHandle h = nullptr;
    ASSERT_EQ(InitArray(&base, 0, v, &h, 1, &count), mgNoErr);
    EXPECT_EQ(ArrDims(h)[0], count);
    const int32 esize = DataSize(clu.data());
    for (int32 i = 0; i < count; ++i) ASSERT_EQ(std::memcmp(*h + 4 + i * esize, v, esize), 0) << count << " " << i;
    DSDisposeHandle(h);
  }
  Bytes str = Str();
  ConstTDPtr base = str.data();
  LStrHandle value = NewStr("xy");
  StrArray a({"old", "ones", "here", "too"});
  const int32 three = 3;
  // The array starts with four strings of its own and ends with three copies of the value.
  ASSERT_EQ(InitArray(&base, 0, &value, &a.h, 1, &three), mgNoErr);
  EXPECT_EQ(a.Items(), (std::vector<std::string>{"xy", "xy", "xy"}));
  // Each element is a copy, so the value can be disposed of separately from the array.
  EXPECT_NE(a.At(0), value);
  DSDisposeHandle(reinterpret_cast<UHandle>(value));
}

// ---- Handle counts, lending ----

TEST(CountHandles, ByTypeAndByData) {
  Bytes strs = Arr({-1}, Str());
  StrArray three({"a", "b", "c"});
  struct Row {
    Bytes td;
    const void *datum;
    int32 count, result;
  };
  // A datum is the address of the slot holding the handle, so a null handle and a missing datum
  // are different cases.
  const UHandle threeH = three.h, noneH = nullptr;
  // The selector is the first 16-bit word, low byte first. There are two alternatives, so 9 is out
  // of range.
  const uInt8 sel1[12] = {1, 0}, selBad[12] = {9, 0};
  Bytes uni = Uni({Clu({Num(kTDI16), Num(kTDI32)}), Clu({Num(kTDI16), Str(), Str()})});
  // Result 1 means the type alone cannot settle the count. With data the array of three strings
  // gives 1 + 3 = 4, with none just the array's own 1. Selector 1 picks the alternative with two
  // strings, and a bad selector counts nothing.
  const Row rows[] = {
      {Str(), nullptr, 1, 0},
      {PathTD(), nullptr, 1, 0},
      {Num(kTDF64), nullptr, 0, 0},
      {Arr({-1}, Num(kTDF64)), nullptr, 1, 0},
      {strs, nullptr, 1, 1},
      {strs, &threeH, 4, 1},
      {strs, &noneH, 1, 1},
      {Clu({Num(kTDI32), Str(), PathTD()}), nullptr, 2, 0},
      {Clu({Num(kTDI32), strs}), nullptr, 1, 1},
      {uni, nullptr, 0, 1},
      {uni, sel1, 2, 1},
      {uni, selBad, 0, 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    ConstTDPtr base = rows[i].td.data();
    // Starts at an impossible value, so a count of 0 proves that the routine wrote it.
    int32 count = -7;
    EXPECT_EQ(CountDSHandles_Old(&base, 0, rows[i].datum, &count), rows[i].result) << i;
    EXPECT_EQ(count, rows[i].count) << i;
  }
}

// A handle list of room for `handles` handles after the counter.
UHandle NewList(int32 handles) { return DSNewHClr(4 * (1 + handles)); }
int32 ListWord(UHandle list, int32 i) { return Ld32(*list, 4 * i); }

TEST(LockFlat, ClusterOfANumberAndAnEmptyString) {
  Bytes clu = Clu({Num(kTDI32), Str()});
  ConstTDPtr base = clu.data();
  Datum d(clu);
  d.set<int32>(0, 42);
  const LStrHandle empty = d.get<LStrHandle>(4);
  ASSERT_NE(empty, nullptr);
  uInt8 flat[8];
  std::memset(flat, 0xEE, sizeof flat);
  UHandle list = NewList(1);
  // The number is copied into flat, while the string's slot in the datum is overwritten with a
  // pointer to its characters, null for an empty string. The handle itself goes into the list,
  // which is then the place to get it back from.
  LockFlat(d.p(), flat, &base, 0, reinterpret_cast<int32 **>(list));
  EXPECT_EQ(Ld32(flat, 0), 42);
  EXPECT_EQ(Ld32(flat, 4), 0);
  EXPECT_EQ(d.get<UPtr>(4), nullptr);
  EXPECT_EQ(ListWord(list, 0), 1);
  EXPECT_EQ(ListWord(list, 1), int32(reinterpret_cast<intptr_t>(empty)));
  // External code changes the number; unlocking brings it and the handle back.
  St32(flat, 0, 43);
  // The counter is set back to 0 by the caller, so that unlocking takes the handles from the first
  // one on, in the order they were stored.
  St32(*list, 0, 0);
  UnlockUnflat(d.p(), flat, &base, 0, reinterpret_cast<int32 **>(list));
  EXPECT_EQ(d.get<int32>(0), 43);
  EXPECT_EQ(d.get<LStrHandle>(4), empty);
  DSDisposeHandle(list);
}

TEST(LockFlat, StringsAndArraysAreLentAndTakenBack) {
  Bytes strs = Arr({-1}, Str());
  Bytes clu = Clu({Str(), Arr({-1}, Num(kTDI32)), strs});
  ConstTDPtr base = clu.data();
  Datum d(clu);
  // The datum comes with handles of its own, which are freed before others take their slots, or
  // they would leak.
  DSDisposeHandle(d.get<UHandle>(0));
  d.set(0, NewStr("abc"));
  DSDisposeHandle(d.get<UHandle>(4));
  d.set(4, MakeArray<int32>({2}, {5, 6}));
  StrArray inner({"x", ""});
  DeflateData(strs.data(), d.p() + 8, d.p() + 12);
  d.set(8, inner.h);
  const UHandle str = d.get<UHandle>(0), arr = d.get<UHandle>(4), sa = inner.h;
  const LStrHandle x = inner.At(0), e = inner.At(1);
  int32 handles = 0;
  ASSERT_EQ(CountDSHandles_Old(&base, 0, d.p(), &handles), 1);
  // The string, the number array, the string array and its two strings make five.
  ASSERT_EQ(handles, 5);
  UHandle list = NewList(handles);
  uInt8 flat[12] = {};
  LockFlat(d.p(), flat, &base, 0, reinterpret_cast<int32 **>(list));
  EXPECT_EQ(ListWord(list, 0), 5);
  // The lent pointer skips the 4 bytes in front of the contents: a string's length or a
  // one-dimensional array's size.
  EXPECT_EQ(d.get<UPtr>(0), *str + 4);
  EXPECT_EQ(Ld32(flat, 0), int32(reinterpret_cast<intptr_t>(*str + 4)));
  EXPECT_EQ(d.get<UPtr>(4), *arr + 4);
  EXPECT_EQ(d.get<UPtr>(8), *sa + 4);
  // Inside the array, the strings are lent too: "x" by pointer, "" as null.
  EXPECT_EQ(Ld32(*sa + 4, 0), int32(reinterpret_cast<intptr_t>((*x)->str)));
  EXPECT_EQ(Ld32(*sa + 4, 4), 0);
  St32(*list, 0, 0);
  UnlockUnflat(d.p(), flat, &base, 0, reinterpret_cast<int32 **>(list));
  EXPECT_EQ(d.get<UHandle>(0), str);
  EXPECT_EQ(d.get<UHandle>(4), arr);
  EXPECT_EQ(d.get<UHandle>(8), sa);
  EXPECT_EQ(inner.At(0), x);
  EXPECT_EQ(inner.At(1), e);
  EXPECT_EQ(StrOf(d.get<LStrHandle>(0)), "abc");
  d.set(8, UHandle(nullptr));  // the StrArray frees it
  DSDisposeHandle(list);
}

TEST(LockFlat, AFullListIsNeverWrittenPast) {
  Bytes clu = Clu({Str(), Str(), Str()});
  ConstTDPtr base = clu.data();
  Datum d(clu);
  const UHandle h0 = d.get<UHandle>(0), h2 = d.get<UHandle>(8);
  UHandle list = NewList(2);  // room for two of the three
  uInt8 flat[12];
  std::memset(flat, 0xEE, sizeof flat);
  // The third string finds no room: one assertion is raised, the counter stays at 2, the flat word
  // becomes null and the handle stays in the datum.
  LockFlat(d.p(), flat, &base, 0, reinterpret_cast<int32 **>(list));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(ListWord(list, 0), 2);
  EXPECT_EQ(DSGetHandleSize(list), 12);
  EXPECT_EQ(d.get<UHandle>(8), h2);  // kept in place
  EXPECT_EQ(Ld32(flat, 8), 0);
  St32(*list, 0, 0);
  // With two handles listed for three strings, the third slot must be left as it is, as it still
  // holds its own handle.
  UnlockUnflat(d.p(), flat, &base, 0, reinterpret_cast<int32 **>(list));
  EXPECT_EQ(d.get<UHandle>(0), h0);
  EXPECT_EQ(d.get<UHandle>(8), h2);
  DSDisposeHandle(list);
}

TEST(LockFlat, PathsAreAConsistencyFailure) {
  Bytes p = PathTD();
  ConstTDPtr base = p.data();
  Datum d(p);
  const UHandle before = d.get<UHandle>(0);
  UHandle list = NewList(1);
  // A null flat pointer is passed, so the refusal has to come before anything is written there.
  LockFlat(d.p(), nullptr, &base, 0, reinterpret_cast<int32 **>(list));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(d.get<UHandle>(0), before);
  EXPECT_EQ(ListWord(list, 0), 0);
  DSDisposeHandle(list);
}

// ---- Type cast ----

struct Cast {
  Bytes from, to;
  // A value of 1 selects the older boolean layout.
  int32 flags = 0;
  // Strings and arrays are passed as the handle itself, scalars and clusters by the address of
  // their bytes: Run(abc, &i) reads a string into an integer.
  MgErr Run(const void *src, void *dst) {
    ConstTDPtr a = from.data(), b = to.data();
    return TypeCast(&a, 0, &b, 0, src, dst, flags);
  }
};

TEST(TypeCast, ScalarsAndStringsOfThePart) {
  // int32 to string: its bytes, most significant first.
  {
    const int32 v = 0x01020304;
    LStrHandle s = NewStr("");
    ASSERT_EQ((Cast{Num(kTDI32), Str()}.Run(&v, s)), mgNoErr);
    EXPECT_EQ(StrOf(s), std::string("\1\2\3\4", 4));
    DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
  // String to int32 and to an array of int16.
  LStrHandle abc = NewStr("abc");
  int32 i = -1;
  // Three bytes are one short of an int32; the missing last byte counts as 0.
  ASSERT_EQ((Cast{Str(), Num(kTDI32)}.Run(abc, &i)), mgNoErr);
  EXPECT_EQ(uInt32(i), 0x61626300u);
  UHandle arr = MakeArray<int16>({0}, {});
  // An array takes whole elements only: three bytes make one int16 and the "c" is dropped.
  ASSERT_EQ((Cast{Str(), Arr({-1}, Num(kTDI16))}.Run(abc, arr)), mgNoErr);
  EXPECT_EQ(Values<int16>(arr, 1), (std::vector<int16>{0x6162}));
  DSDisposeHandle(arr);
  DSDisposeHandle(reinterpret_cast<UHandle>(abc));
  // Enumerations clamp: 0x05000000 to an 8-bit one of five items gives its
  // first byte, 5, clamped to 4; 300 gives its first byte 0.
  Bytes e8 = Enum(kTDEnum8, {"a", "b", "c", "d", "e"});
  for (auto [v, want] : {std::pair{0x05000000, 4}, std::pair{300, 0}, std::pair{0x02000000, 2}}) {
    uInt8 out = 0xEE;
    ASSERT_EQ((Cast{Num(kTDI32), e8}.Run(&v, &out)), mgNoErr);
    EXPECT_EQ(out, want) << v;
  }
}

TEST(TypeCast, BytesOfEachKind) {
  struct Row {
    Bytes td;
    Bytes datum;  // native
    Bytes bytes;  // standard order
  };
  // The native bytes have the least significant first, the cast ones the most significant first.
  // In the cluster each field is turned around by itself: 11 stays in front and 33 22 becomes 22
  // 33.
  const Row rows[] = {
      {Num(kTDI16), {0x34, 0x12}, Hex("12 34")},
      {Num(kTDU32), {4, 3, 2, 1}, Hex("01 02 03 04")},
      {Num(kTDF64), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, Hex("3F F0 00 00 00 00 00 00")},
      {Num(kTDF32), {0, 0, 0x80, 0x3F}, Hex("3F 80 00 00")},
      {Num(kTDI64), {8, 7, 6, 5, 4, 3, 2, 1}, Hex("01 02 03 04 05 06 07 08")},
      {Num(kTDBool), {1}, Hex("01")},
      {Refnum(0), {0x78, 0x56, 0x34, 0x12}, Hex("12 34 56 78")},
      {Clu({Num(kTDI8), Num(kTDU16)}), {0x11, 0x33, 0x22}, Hex("11 22 33")},
  };
  for (size_t k = 0; k < std::size(rows); ++k) {
    const Row &r = rows[k];
    LStrHandle s = NewStr("");
    ASSERT_EQ((Cast{r.td, Str()}.Run(r.datum.data(), s)), mgNoErr) << k;
    EXPECT_EQ(Bytes((*s)->str, (*s)->str + (*s)->cnt), r.bytes) << k;
    // Filled with 0xEE, so that a byte the cast fails to write differs from the expected datum.
    Bytes back(r.datum.size() + 4, 0xEE);
    ASSERT_EQ((Cast{Str(), r.td}.Run(s, back.data())), mgNoErr) << k;
    EXPECT_EQ(Bytes(back.begin(), back.begin() + r.datum.size()), r.datum) << k;
    DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
}

TEST(TypeCast, OlderBooleanLayout) {
  // A scalar boolean is the 16-bit word 0x8000 or 0.
  const uInt8 t = 1;
  LStrHandle s = NewStr("");
  ASSERT_EQ((Cast{Num(kTDBool), Str(), 1}.Run(&t, s)), mgNoErr);
  EXPECT_EQ(StrOf(s), std::string("\x80\0", 2));
  uInt8 back = 0;
  ASSERT_EQ((Cast{Str(), Num(kTDBool), 1}.Run(s, &back)), mgNoErr);
  EXPECT_EQ(back, 1);
  // TypeCastConvert takes the layout from bit 22.
  Bytes bt = Num(kTDBool), strTD = Str();
  ConstTDPtr st = bt.data();
  ConstTDPtr dt = strTD.data();
  ASSERT_EQ(TypeCastConvert(&st, 0, &dt, 0, &t, s, 0x400000), mgNoErr);
  EXPECT_EQ(StrOf(s), std::string("\x80\0", 2));
  // Bit 0 is not the layout flag here, so the boolean comes out as a single byte.
  ASSERT_EQ(TypeCastConvert(&st, 0, &dt, 0, &t, s, 1), mgNoErr);
  EXPECT_EQ(StrOf(s), "\x01");
  // An array packs sixteen to a word, the first in the top bit.
  std::vector<uInt8> bools(17, 0);
  bools[0] = bools[2] = bools[15] = bools[16] = 1;
  UHandle a = MakeArray<uInt8>({17}, bools);
  Bytes boolArr = Arr({-1}, Num(kTDBool));
  // Items 0, 2 and 15 set 0x8000, 0x2000 and 0x0001, which make A0 01; item 16 is the top bit of
  // the second word, 80 00.
  ASSERT_EQ((Cast{boolArr, Str(), 1}.Run(a, s)), mgNoErr);
  EXPECT_EQ(Bytes((*s)->str, (*s)->str + (*s)->cnt), Hex("A0 01 80 00"));
  // And back: each byte holds eight booleans.
  UHandle b = MakeArray<uInt8>({0}, {});
  ASSERT_EQ((Cast{Str(), boolArr, 1}.Run(s, b)), mgNoErr);
  // The bytes do not carry the count of 17, so four bytes come back as 32 booleans, the added ones
  // false.
  std::vector<uInt8> want(32, 0);
  want[0] = want[2] = want[15] = want[16] = 1;
  EXPECT_EQ(Values<uInt8>(b, 1), want);
  // An odd byte count is read as the next even one.
  (*s)->cnt = 3;
  ASSERT_EQ((Cast{Str(), boolArr, 1}.Run(s, b)), mgNoErr);
  EXPECT_EQ(ArrDims(b)[0], 32);
  DSDisposeHandle(a);
  DSDisposeHandle(b);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

TEST(TypeCast, SourcesHoldingStringsAreSizedByTheirData) {
  // A cluster holding a long string: the intermediate takes the string's
  // own length, not the minimum the type alone gives.
  Bytes clu = Clu({Num(kTDI16), Str()});
  Datum d(clu);
  d.set<int16>(0, 5);
  DSDisposeHandle(d.get<UHandle>(2));
  const std::string text(300, 'q');
  d.set(2, NewStr(text));
  LStrHandle s = NewStr("");
  ASSERT_EQ((Cast{clu, Str()}.Run(d.p(), s)), mgNoErr);
  // Two bytes for the number, four for the string's length and 300 for its text; the length is
  // written as 00 00 01 2C.
  EXPECT_EQ((*s)->cnt, 2 + 4 + 300);
  EXPECT_EQ(Bytes((*s)->str, (*s)->str + 6), Hex("00 05 00 00 01 2C"));
  // Into an int32 array (the intermediate is made and disposed there).
  StrArray words({"ab", "cde"});
  UHandle ints = MakeArray<int32>({0}, {});
  ASSERT_EQ((Cast{Arr({-1}, Str()), Arr({-1}, Num(kTDI32))}.Run(words.h, ints)), mgNoErr);
  // That makes 13 bytes, so three whole integers, with one byte left over.
  EXPECT_EQ(ArrDims(ints)[0], 3);  // 4 + 2 + 4 + 3 bytes
  // And a string back into the cluster.
  Datum back(clu);
  // The cast into the cluster reads the length written before the text, so both fields come back
  // as they were.
  ASSERT_EQ((Cast{Str(), clu}.Run(s, back.p())), mgNoErr);
  EXPECT_EQ(back.get<int16>(0), 5);
  EXPECT_EQ(StrOf(back.get<LStrHandle>(2)), text);
  DSDisposeHandle(ints);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

TEST(TypeCast, ArraysOfOtherKinds) {
  // Each string is a 4-byte length, most significant byte first, and then its text: 4 + 1 + 4 + 2
  // = 11 bytes.
  LStrHandle s = NewStr(std::string("\0\0\0\1A\0\0\0\2BC", 11));
  StrArray out({"stale", "values", "here"});
  ASSERT_EQ((Cast{Str(), out.td}.Run(s, out.h)), mgNoErr);
  EXPECT_EQ(out.Items(), (std::vector<std::string>{"A", "BC"}));
  // The bytes run out inside the second element: result 1, that element
  // left empty.
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  // The second length claims 7 bytes where 2 are left.
  s = NewStr(std::string("\0\0\0\1A\0\0\0\7BC", 11));
  EXPECT_EQ((Cast{Str(), out.td}.Run(s, out.h)), 1);
  EXPECT_EQ(out.Items(), (std::vector<std::string>{"A", ""}));
  // float64 elements: whole elements only.
  UHandle f = MakeArray<double>({0}, {});
  // Two float64 values and one spare byte, 17 in all; the spare one is dropped without an error.
  LStrHandle b = NewStr(std::string("\x3F\xF0\0\0\0\0\0\0\x40\0\0\0\0\0\0\0\x40", 17));
  ASSERT_EQ((Cast{Str(), Arr({-1}, Num(kTDF64))}.Run(b, f)), mgNoErr);
  EXPECT_EQ(Values<double>(f, 1), (std::vector<double>{1.0, 2.0}));
  double xy[2] = {9, 9};
  ASSERT_EQ((Cast{Str(), Clu({Num(kTDF64), Num(kTDF64)})}.Run(b, xy)), mgNoErr);
  EXPECT_EQ(xy[0], 1.0);
  EXPECT_EQ(xy[1], 2.0);
  // Too few bytes for a scalar read from its flattened form: it is left
  // empty and 1 is answered.
  (*b)->cnt = 5;
  Bytes flat = Clu({Num(kTDF64), Str()});
  Datum c(flat);
  c.set<double>(0, 9);
  EXPECT_EQ((Cast{Str(), flat}.Run(b, c.p())), 1);
  EXPECT_EQ(c.get<double>(0), 0.0);
  EXPECT_EQ((*c.get<LStrHandle>(8))->cnt, 0);
  DSDisposeHandle(f);
  DSDisposeHandle(reinterpret_cast<UHandle>(b));
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

TEST(TypeCast, RefusedWithoutADestinationHandle) {
  const int32 v = 1;
  // The routine has to put the bytes into an existing string handle, so null is refused with one
  // assertion.
  EXPECT_EQ((Cast{Num(kTDI32), Str()}.Run(&v, nullptr)), mgArgErr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

// ---- Compare ----

TEST(CompareData, NullArrayIsBelowAnEmptyOne) {
  Bytes strs = Arr({-1}, Str());
  UHandle none = nullptr;
  StrArray empty({});
  // The addresses of the handle slots are passed, so a null array can be told from one with no
  // elements.
  EXPECT_LT(CompareData(strs.data(), &none, &empty.h), 0);
  EXPECT_GT(CompareData(strs.data(), &empty.h, &none), 0);
  EXPECT_EQ(CompareData(strs.data(), &none, &none), 0);
  StrArray a({"x", "y"}), b({"x", "y"}), c({"x", "z"}), d({"x"});
  EXPECT_EQ(CompareData(strs.data(), &a.h, &b.h), 0);
  EXPECT_NE(CompareData(strs.data(), &a.h, &c.h), 0);
  EXPECT_NE(CompareData(strs.data(), &a.h, &d.h), 0);
}

TEST(CompareData, KindsOfData) {
  struct Row {
    Bytes td;
    Bytes a, b;
    bool equal;
  };
  // Booleans compare by their byte, so 1 and 2 differ although both are nonzero. Void has no data
  // and is equal even where the pointers may be null.
  const Row rows[] = {
      {Num(kTDI32), {1, 0, 0, 0}, {1, 0, 0, 0}, true},
      {Num(kTDI32), {1, 0, 0, 0}, {1, 0, 0, 1}, false},
      {Num(kTDF64), Bytes(8, 0), Bytes(8, 0), true},
      {Num(kTDBool), {1}, {2}, false},
      {Num(kTDBool16), {0, 0x80}, {0, 0x80}, true},
      {Clu({Num(kTDU8), Num(kTDI16)}), {1, 2, 3}, {1, 2, 4}, false},
      {Num(kTDVoid), {}, {}, true},
      {Refnum(0), {1, 2, 3, 4}, {1, 2, 3, 4}, true},
  };
  for (size_t k = 0; k < std::size(rows); ++k) {
    const Row &r = rows[k];
    EXPECT_EQ(CompareData(r.td.data(), r.a.data(), r.b.data()) == 0, r.equal) << k;
  }
  // Strings compare by size first, then by contents.
  LStrHandle x = NewStr("abc"), y = NewStr("abd"), z = NewStr("ab"), none = nullptr;
  Bytes str = Str();
  EXPECT_NE(CompareData(str.data(), &x, &y), 0);
  EXPECT_EQ(CompareData(str.data(), &x, &x), 0);
  // The sizes compared include the 4-byte count: "abc" takes 7 and "ab" 6, which gives 1, and a
  // null string counts as 0, which gives -6.
  EXPECT_EQ(CompareData(str.data(), &x, &z), 1);
  EXPECT_EQ(CompareData(str.data(), &none, &z), -6);
  for (LStrHandle h : {x, y, z}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

TEST(CompareData, UnionSelectorsOutOfRangeAreReported) {
  // Static, so that the lambda can reach it without a capture; it is set on a line of its own
  // because a static is initialised just once.
  static MgErr shown;
  shown = 0;
  RTLibHooks().errDialog = [](MgErr code, ConstPStr) { shown = code; };
  Bytes uni = Uni({Clu({}), Clu({Num(kTDI16), Num(kTDI32)})});
  // Selector 7 is out of range for two alternatives. Alternative 0 is an empty cluster, so the
  // differing last two bytes do not count.
  const uInt8 a[6] = {7, 0, 1, 2, 3, 4}, b[6] = {0, 0, 1, 2, 5, 6};
  EXPECT_EQ(CompareData(uni.data(), a, b), 0);  // both taken as alternative 0
  EXPECT_EQ(shown, 1009);
  const uInt8 c[6] = {1, 0, 1, 2, 3, 4}, e[6] = {1, 0, 1, 2, 3, 5};
  shown = 0;
  EXPECT_NE(CompareData(uni.data(), c, e), 0);
  EXPECT_EQ(CompareData(uni.data(), b, c), -1);  // the selector difference
  EXPECT_EQ(shown, 0);
  // The hook is taken away again so that later tests do not call it.
  RTLibHooks().errDialog = nullptr;
}

TEST(CompareData, VariantsAndUnknownCodes) {
  kx::SetDebugging(true);
  const Bytes variant = {4, 0, kTDExtKind, 0};
  const uInt8 a[16] = {1}, b[16] = {2};
  // The two data differ, yet variants are answered as equal; with debugging on, a message in the
  // failure log is the one sign of it.
  EXPECT_EQ(CompareData(variant.data(), a, b), 0);
  bool printed = false;
  for (const auto &f : kx::RaisedFailures()) printed |= f.text.find("Variant compared???") != std::string::npos;
  EXPECT_TRUE(printed);
  kx::SetDebugging(false);
  const Bytes fn = {6, 0, kTDFunction, 0, 0, 0};
  // The result is left unchecked; what counts is that the kind raises one assertion.
  CompareData(fn.data(), a, b);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

}  // namespace
