// Type descriptors: layout queries, the standard descriptors, the sanity
// check and the alignment self-check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxdatatype.h"
#include "tdbuild.h"

using kx::RaisedFailure;
using tdtest::TD;

namespace {

// Count of the assertions in the failure log. Tests that provoke none expect 0, and those that do
// compare it with an earlier or an exact count, so a wrong answer and an unwanted complaint are
// caught separately.
int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

// The alignment is a setting shared by all layout queries, so a test that changes it holds one of
// these. The member initialiser saves the old value on construction and the destructor restores
// it, also when an ASSERT leaves the test early.
struct AlignGuard {
  int16 saved = GetDataAlignment();
  ~AlignGuard() { SetDataAlignment(saved); }
};

// Walks the whole table. The slot at kTDTableCount holds a null that ends the array, while
// TDTableEntry answers null for the same index by its own range check.
TEST(TDTable, EveryStandardDescriptorIsSaneAndEven) {
  for (int32 i = 0; i < kTDTableCount; ++i) {
    // This has to be an ASSERT, since the next lines read through the pointer.
    ASSERT_NE(TDTable[i], nullptr) << i;
    EXPECT_EQ(CheckTDSane(TDTable[i]), 0) << "TDTable[" << i << "]";
    EXPECT_EQ(TDSize(TDTable[i]) % 2, 0) << i;
  }
  EXPECT_EQ(TDTable[kTDTableCount], nullptr);
  EXPECT_EQ(TDTableEntry(kTDTableCount), nullptr);
}

TEST(TDTable, ByteExactEntries) {
  using B = std::vector<uInt8>;
  // Each entry starts with its size as a 16-bit number, low byte first and counting itself, then
  // the code byte and the flags byte. Entry 59 shows the nesting: a head of 6 bytes and two
  // elements of 6 make 18, and each element has flag 0x40 with an empty name, which is a zero
  // length and a pad byte.
  const struct {
    int32 index;
    B bytes;
  } kCases[] = {
      {0, {4, 0, 0x00, 0}},
      {11, {4, 0, 0x0B, 0}},
      {15, {8, 0, 0x30, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {17, {6, 0, 0x31, 0, 0, 0}},
      {18, {6, 0, 0x50, 0, 0, 0}},
      {19, {14, 0, 0x40, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0}},
      {29, {16, 0, 0x52, 0, 1, 0, 10, 0, 0x50, 0, 1, 0, 4, 0, 0x06, 0}},
      {35, {6, 0, 0x70, 0, 2, 0}},
      {40, {8, 0, 0xF0, 0, 0, 0, 0, 0}},
      {62, {10, 0, 0x70, 0, 1, 0, 4, 0, 0, 0}},
      {74, {10, 0, 0x1B, 0, 1, 0, 7, 0, 0xFF, 0xFF}},
      {86, {8, 0, 0x15, 0, 1, 0, 0, 0}},
      {90, {12, 0, 0x70, 0, 6, 0, 5, 'I', 'n', 's', 't', 'r'}},
      {91, {10, 0, 0x70, 0, 8, 0, 1, 0, 0, 0}},
      {100, {6, 0, 0x84, 0, 1, 0}},
      {101, {8, 0, 0x70, 0, 7, 0, 1, 0x0F}},
      {114, {12, 0, 0x70, 0, 8, 0, 2, 0, 4, 0, 0, 0}},
      {59, {18, 0, 0x50, 0, 2, 0, 6, 0, 0x07, 0x40, 0, 0, 6, 0, 0x06, 0x40, 0, 0}},
  };
  for (const auto &c : kCases) {
    ConstTDPtr td = TDTable[c.index];
    // The length comes from the descriptor itself, so a wrong size field shows up as a vector of
    // the wrong length.
    std::vector<uInt8> got(td, td + TDSize(td));
    EXPECT_EQ(got, c.bytes) << "TDTable[" << c.index << "]";
  }
  // 80: {bool "status", i32 "code", string "source"} "error IO"
  B err80 = {0x2A, 0, 0x50, 0x40, 3, 0,
             12, 0, 0x21, 0x40, 6, 's', 't', 'a', 't', 'u', 's', 0,
             10, 0, 0x03, 0x40, 4, 'c', 'o', 'd', 'e', 0,
             16, 0, 0x30, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 6, 's', 'o', 'u', 'r', 'c', 'e', 0,
             8, 'e', 'r', 'r', 'o', 'r', ' ', 'I', 'O', 0};
  // The size is taken from the finished bytes: 6 for the cluster head, 12 + 10 + 16 for the
  // elements and 10 for the padded name make 54. That fits the low byte, so the high byte stays
  // zero.
  err80[0] = static_cast<uInt8>(err80.size());
  EXPECT_EQ(std::vector<uInt8>(TDTable[80], TDTable[80] + TDSize(TDTable[80])), err80);
  // 130: the inner array's name is "typedesc" and a zero byte.
  ConstTDPtr con = TDTable[130];
  ConstTDPtr arr = TDElem(con, 2);
  ConstTDPtr elem = TDElem(TDArrayElem(arr), 1);
  ConstPStr name = TDName(elem);
  ASSERT_NE(name, nullptr);
  // Names carry a length byte in front, so the zero byte is an ordinary character here: 8 letters
  // and the zero make 9. The comparison below is by length because a C string comparison would
  // stop before that zero.
  EXPECT_EQ(name[0], 9);
  EXPECT_EQ(std::memcmp(name + 1, "typedesc\0", 9), 0);
  // 77: every descriptor inside has flags 0xC0; the outer one none.
  EXPECT_EQ(TDFlags(TDTable[77]), 0);
  EXPECT_EQ(TDFlags(TDElem(TDTable[77], 0)), 0xC0);
  EXPECT_EQ(TDFlags(TDElem(TDElem(TDTable[77], 0), 1)), 0xC0);
  // 54: names as in 48, but not inside arrays.
  EXPECT_EQ(TDFlags(TDElem(TDElem(TDTable[54], 3), 1)), 0x40);
  ConstTDPtr arr56 = TDElem(TDTable[56], 3);
  EXPECT_EQ(TDFlags(arr56), 0x40);
  EXPECT_EQ(TDFlags(TDArrayElem(arr56)), 0);
  EXPECT_EQ(TDCount(TDTable[41]), 11);
  EXPECT_EQ(TDCount(TDTable[58]), TDCount(TDTable[57]) - 2);
  EXPECT_EQ(Asserts(), 0);
}

// Damaged notations end the reading at the text's end and report an
// assertion; each text sits in a block of exactly its size, so a step past
// its zero shows under the address checker.
TEST(TDTable, DamagedNotationStopsAtTheEnd) {
  const char *const kCases[] = {
      "q",          "{i32",           "\"open",     "xu(1^2",       "xu(",       "[",
      "e8(\"a",     "r8.2(",          "r1(i32*0)",  "i32*-3",       "[-5]v",     "[99999999999]v",
      "U{",         "r6<unclosed",
  };
  std::vector<std::string> texts(std::begin(kCases), std::end(kCases));
  // Nesting without an end: 600 clusters are opened and none is closed.
  texts.push_back(std::string(600, '{'));
  for (const std::string &t : texts) {
    const char *text = t.c_str();
    size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> exact(new char[n]);
    std::memcpy(exact.get(), text, n);
    // The log is not cleared between the cases, so each one is measured against the count just
    // before it. One text may raise several assertions.
    int before = Asserts();
    std::vector<uInt8> td = TD(exact.get());
    EXPECT_GT(Asserts(), before) << text;
    // Even a damaged text has to yield the four head bytes of size, code and flags, so callers can
    // read those.
    ASSERT_GE(td.size(), 4u) << text;
  }
  // The assertions above were provoked on purpose; left in the log they would count against tests
  // that expect none.
  kx::ClearRaisedFailures();
}

// The alignment starts at 4 so that the 1 found afterwards shows that TDAlignCheck itself sets it,
// and does not put back what it found.
TEST(TDAlign, SelfCheckPassesAndLeavesAlignmentOne) {
  AlignGuard g;
  SetDataAlignment(4);
  TDAlignCheck();
  EXPECT_EQ(GetDataAlignment(), 1);
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Alert), 0);
  EXPECT_EQ(CheckTDSane(AlignCheckTD()), 0);
  EXPECT_EQ(TDCount(AlignCheckTD()), 54);
}

// With alignment 1 the cluster is packed: 1 + 2 + 4 = 7. With 4 the i16 moves from offset 1 to 2
// and the i32 starts at 4, which gives 8.
TEST(TDLayout, SizeAndAlignment) {
  AlignGuard g;
  auto c = TD("{i8,i16,i32}");
  SetDataAlignment(1);
  EXPECT_EQ(DataSize(c.data()), 7);
  SetDataAlignment(4);
  EXPECT_EQ(DataSize(c.data()), 8);
  EXPECT_EQ(AlignDatum(TDElem(c.data(), 1), 1), 2);
  EXPECT_EQ(AlignDatum(TDElem(c.data(), 2), 3), 4);
  SetDataAlignment(8);
  const struct {
    const char *td;
    // The alignFrom1 column is the offset at which a datum may start when offset 1 is the first
    // one free, so it reads as the alignment itself. A size can include padding at the end: {x,i8}
    // takes 10 + 1 = 11 bytes, rounded up to 12 for the alignment of 2.
    int32 size, alignFrom1, shape;
  } kCases[] = {
      {"x", 10, 2, 0},       {"i64", 8, 4, 0},     {"f64", 8, 8, 0},      {"c64", 16, 8, 0},
      {"cx", 20, 2, 0},      {"s", 4, 4, 2},       {"[2]i32", 4, 4, 1},   {"{}", 0, 1, 0},
      {"U{}", 0, 1, 0},      {"{i8,s}", 8, 4, 1},  {"U{i8,f64}", 8, 8, 0}, {"F33", 33, 1, 0},
      {"V", 16, 8, 1},       {"r3", 4, 4, 0},      {"b", 1, 1, 0},        {"e16(\"a\")", 2, 2, 0},
      {"xu(1^1)", 10, 2, 0}, {"{x,i8}", 12, 2, 0},
  };
  for (const auto &k : kCases) {
    auto t = TD(k.td);
    EXPECT_EQ(DataSize(t.data()), k.size) << k.td;
    EXPECT_EQ(AlignDatum(t.data(), 1), k.alignFrom1) << k.td;
    EXPECT_EQ(DataShape(t.data()), k.shape) << k.td;
  }
  EXPECT_EQ(Asserts(), 0);
}

// The two answers are independent. A void element leaves {i32,v} of fixed size but without data,
// although the i32 alone has data, while a string has data and no fixed size.
TEST(TDLayout, FixedSizeAndData) {
  const struct {
    const char *td;
    Bool32 fixed, hasData;
  } kCases[] = {
      {"{}", 1, 0}, {"s", 0, 1}, {"i32", 1, 1}, {"[1]i32", 0, 1}, {"{i32,s}", 0, 1}, {"r1(v)", 1, 0},
      {"r12", 1, 0}, {"r2", 1, 1}, {"{i32,v}", 1, 0}, {"V", 1, 1},
  };
  for (const auto &k : kCases) {
    auto t = TD(k.td);
    EXPECT_EQ(DataIsFixedSize(t.data()), k.fixed) << k.td;
    EXPECT_EQ(TDHasData(t.data()), k.hasData) << k.td;
  }
  // Bound words: fixed 16, bounded 16, variable.
  for (auto [bound, fixed] : {std::pair<uInt32, Bool32>{0x80000010u, 1}, {16u, 0}, {0xFFFFFFFFu, 0}}) {
    auto s = TD("s");
    // The bound word follows the four head bytes. Its top bit marks a fixed length with the length
    // in the other bits, so 0x80000010 is exactly 16; all ones means variable although the top bit
    // is set too.
    kx::TDPut32(s.data() + 4, static_cast<int32>(bound));
    EXPECT_EQ(DataIsFixedSize(s.data()), fixed) << bound;
  }
  EXPECT_TRUE(TDHasDataUnitsKnown(TD("{}").data()));
  EXPECT_EQ(Asserts(), 0);
}

TEST(TDLayout, ArrayCounts) {
  const struct {
    std::vector<uInt32> dims;
    uInt32 fixedElts;
    // The kind is 1 when both dimensions are fixed, 2 when both are bounded and 3 when both are
    // variable. Fixed with bounded gives 0, and variable with bounded gives -1.
    int32 kind;
  } kCases[] = {
      {{0x80000003u, 0x80000004u}, 0x8000000Cu, 1},
      {{3u, 0x80000004u}, 12u, 0},
      {{0xFFFFFFFFu, 5u}, 0xFFFFFFFFu, -1},
      {{0x4000u, 0x10000u}, 0x80000000u, 2},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, 0xFFFFFFFFu, 3},
  };
  for (const auto &k : kCases) {
    auto a = TD(k.dims.size() == 2 ? "[2]i8" : "[1]i8");
    // The dimensions start at offset 6, after the head and the 16-bit dimension count, and take
    // four bytes each.
    for (size_t i = 0; i < k.dims.size(); ++i) kx::TDPut32(a.data() + 6 + 4 * i, static_cast<int32>(k.dims[i]));
    EXPECT_EQ(static_cast<uInt32>(TDArrayFixedElts(a.data())), k.fixedElts);
    EXPECT_EQ(TDArrayDimKind(a.data()), k.kind);
  }
  auto mixed = TD("[2]i8");
  kx::TDPut32(mixed.data() + 6, static_cast<int32>(0x80000003u));
  kx::TDPut32(mixed.data() + 10, 7);
  // One fixed dimension beside a bounded one is loosened in place: 0x80000003 loses its top bit
  // and becomes a bound of 3. With no fixed dimensions left the fixed count is 0; once 3 and 5 are
  // both fixed it is 15.
  EXPECT_EQ(TDArrayLoosenDims(mixed.data()), 2);
  EXPECT_EQ(kx::TDGet32(mixed.data() + 6), 3);
  EXPECT_EQ(TDFixedArrayCount(mixed.data()), 0);
  kx::TDPut32(mixed.data() + 6, static_cast<int32>(0x80000003u));
  kx::TDPut32(mixed.data() + 10, static_cast<int32>(0x80000005u));
  EXPECT_EQ(TDFixedArrayCount(mixed.data()), 15);
}

TEST(TDLayout, NamesAndWalking) {
  // A named wrapper: the name after the inner type, not the definition name.
  auto nt = tdtest::Named(TD("i32\"inner\""), "defn", 7);
  tdtest::AddName(nt, "outer");
  ConstPStr n = TDName(nt.data());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(n + 1), n[0]), "outer");
  EXPECT_EQ(TDCode(TDStripNames(nt.data())), kTDI32);
  auto c = TD("{i8,s,i16}");
  // An index equal to the element count is allowed and gives the address just past the last
  // element. One further gives null and raises the single assertion expected below.
  EXPECT_EQ(TDElem(c.data(), 3), c.data() + TDSize(c.data()));
  EXPECT_EQ(TDElem(c.data(), 4), nullptr);
  EXPECT_EQ(Asserts(), 1);
  EXPECT_EQ(TDName(TD("i32").data()), nullptr);
  auto e = TD("e16(\"ab\",\"c\")\"mode\"");
  ASSERT_NE(TDName(e.data()), nullptr);
  // The item strings "ab" and "c" lie before the name, so TDName has to step over them. Byte 0 is
  // the length, which puts the first letter at 1.
  EXPECT_EQ(TDName(e.data())[1], 'm');
}

TEST(TDLayout, DepthFirstQueries) {
  const struct {
    const char *td;
    // The firstCluster column is the element count plus one, so that 0 can mean that no cluster
    // was found: {i64} gives 2, and U{x} gives 0.
    int32 firstDims, firstCluster;
    // These searches do not all enter the same types. In r1({b,x}) the 8-bit boolean inside the
    // refnum is found, but the x counts neither as a float nor as extended.
    Bool32 hasFloat, hasBool8, hasExt;
    int32 simple;
  } kCases[] = {
      {"{i32,[2]{b,f32}}", 2, 3, 1, 1, 0, 0},
      {"[1]{x}", 1, 2, 1, 0, 1, 16},
      {"U{x}", 0, 0, 1, 0, 0, 256},
      {"r1({b,x})", 0, 3, 0, 1, 0, 256},
      {"{i64}", 0, 2, 0, 0, 0, 256},
      {"{s,i8,{u16}}", 0, 4, 0, 0, 0, 0},
  };
  for (const auto &k : kCases) {
    auto t = TD(k.td);
    EXPECT_EQ(TDFirstArrayDims(t.data()), k.firstDims) << k.td;
    EXPECT_EQ(TDFirstClusterElts(t.data()), k.firstCluster) << k.td;
    EXPECT_EQ(TDHasFloat(t.data()), k.hasFloat) << k.td;
    EXPECT_EQ(TDHasBool8(t.data()), k.hasBool8) << k.td;
    EXPECT_EQ(TDHasExtended(t.data()), k.hasExt) << k.td;
    EXPECT_EQ(TDCheckSimpleKinds(t.data()), k.simple) << k.td;
  }
  EXPECT_TRUE(TDClusterNamesUnique(TD("{i8\"a\",i8\"b\"}").data()));
  EXPECT_FALSE(TDClusterNamesUnique(TD("{i8\"a\",i8\"a\"}").data()));
  // A missing name fails the test just as a repeated one does; only the empty cluster passes
  // without names.
  EXPECT_FALSE(TDClusterNamesUnique(TD("{i8\"a\",i8}").data()));
  EXPECT_TRUE(TDClusterNamesUnique(TD("{}").data()));
  auto bools = TD("{b,[1]b,r1(b)}");
  // The booleans sit directly in the cluster, in an array and in a refnum. TDHasBool8 looks into
  // all three, so the check below passes only if each was rewritten.
  EXPECT_TRUE(TDSetBoolCode(bools.data(), kTDBool16));
  EXPECT_FALSE(TDHasBool8(bools.data()));
}

TEST(TDSane, RefusesDamagedDescriptors) {
  auto good = TD("{i32,[1]s\"x\"}");
  EXPECT_EQ(CheckTDSaneSized(good.data(), static_cast<int32>(good.size())), 0);
  // Element size beyond its parent.
  auto bad = good;
  // Offset 6 is the size field of the first element, right after the cluster head. An element of
  // 40 bytes cannot fit in a parent of 30.
  kx::TDPut16(bad.data() + 6, 40);
  // The tolerated bits are masked out, since they alone would not mean a refusal.
  EXPECT_NE(CheckTDSaneSized(bad.data(), static_cast<int32>(bad.size())) & ~kTDSaneTolerated, 0);
  // Size beyond the bytes available.
  EXPECT_EQ(CheckTDSaneSized(good.data(), static_cast<int32>(good.size()) - 2), 1);
  // Unknown code, bad variant sub-code, a cluster count too large.
  auto unknown = TD("i32");
  unknown[2] = 0x13;
  EXPECT_EQ(CheckTDSane(unknown.data()), 2);
  auto variant = TD("V");
  variant[4] = 2;
  EXPECT_EQ(CheckTDSane(variant.data()), 0x20000);
  auto count = TD("{i8}");
  // Nine elements are claimed where the bytes hold one, so the walk runs out of bytes and gives
  // the same answer as a size that is too large.
  count[4] = 9;
  EXPECT_EQ(CheckTDSane(count.data()), 1);
  // Tolerated: a bounded string, spare bytes.
  auto bounded = TD("s");
  kx::TDPut32(bounded.data() + 4, 16);
  EXPECT_EQ(CheckTDSane(bounded.data()), 0x80);
  // Too deep.
  std::string deep;
  // The 300 levels take only about 1800 bytes, so it is the depth and not the size that is
  // refused.
  for (int i = 0; i < 300; ++i) deep += "{";
  deep += "i8";
  for (int i = 0; i < 300; ++i) deep += "}";
  EXPECT_EQ(CheckTDSane(TD(deep.c_str()).data()), 2);
  // Damage is reported through the return value alone, without an assertion.
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace
