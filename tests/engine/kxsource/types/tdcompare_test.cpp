// Comparison, merge, canonical form, string growth, byte order and the
// small mappings of type descriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "failurelog.h"
#include "kxdatatype.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "tdbuild.h"

using kx::RaisedFailure;
using tdtest::Bytes;
using tdtest::TD;

namespace {

// The handle tests further down allocate from the memory zones, so these have to be set up before
// the first test runs.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// The initialiser registers the environment before the tests start. GoogleTest takes ownership of
// the object, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

// A string descriptor with the given bound word at offset 4: top bit set for a fixed length, all
// ones for variable, otherwise an upper bound.
Bytes Str(uInt32 bound) {
  Bytes s = TD("s");
  kx::TDPut32(s.data() + 4, static_cast<int32>(bound));
  return s;
}

TEST(TDCompare, PartExamples) {
  const struct {
    Bytes a, b;
    // The expected value is a set of bits naming the kind of difference, and 0 means equal under
    // the given mode. Not every difference is reported: {s,i32} against {p,f64} gives just 0x0100
    // for the strings, without the 0x0010 that i32 against f64 gives alone.
    int32 mode, expected;
  } kCases[] = {
      {TD("i32"), TD("u32"), 0, 0x0001},
      {TD("i32"), TD("f64"), 0, 0x0010},
      {TD("s"), TD("p"), 0, 0x0100},
      {Str(0x80000008u), Str(0x80000010u), 0, 0x0400},
      {Str(0x80000008u), Str(0xFFFFFFFFu), 0, 0x0008},
      {TD("{s,i32}"), TD("{p,f64}"), 0, 0x0100},
      {TD("{i32}\"x\""), TD("{i32}\"y\""), kTDCmpNestedNames, 0},
      {TD("{i32\"a\"}\"x\""), TD("{i32\"b\"}\"x\""), kTDCmpNestedNames, 0x8000},
      {TD("i16"), TD("i32"), 0, 0x0010},
      {TD("e16(\"a\",\"b\")"), TD("e16(\"a\",\"c\")"), 0, 0x0080},
      {TD("e16(\"a\")"), TD("e16(\"a\",\"b\")"), 0, 0x0010},
      {TD("xu(1^1)"), TD("x"), 0, 0x0800},
      {TD("[1]i32"), TD("[2]i32"), 0, 0x0200},
      {TD("{i8}"), TD("{i8,i8}"), 0, 0x1000},
      {TD("r0"), TD("r2"), 0, 0x0001},
      {TD("r2"), TD("r5"), 0, 0x4000},
      {TD("r0"), TD("r1(v)"), 0, 0x4000},
      {TD("u32"), TD("r3"), kTDCmpRefnumAsU32, 0},
      {TD("b"), TD("u8"), kTDCmpBoolAsU8, 0},
      {TD("s"), TD("bs7"), 0, 0x0002},
      {TD("V"), TD("V"), 0, 0},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(TDCompareEx(c.a.data(), c.b.data(), c.mode), c.expected)
        << "case " << (&c - kCases);
  EXPECT_EQ(TDCompareNamed(TD("i32\"a\"").data(), TD("i32\"b\"").data()), 0x8100);
  // The two wrappers differ only in their id, and that is enough for a difference. A wrapper also
  // differs from the bare type inside it.
  auto n1 = tdtest::Named(TD("i32"), "def", 1), n2 = tdtest::Named(TD("i32"), "def", 2);
  EXPECT_EQ(TDCompare(n1.data(), n2.data()), 0x0001);
  EXPECT_EQ(TDCompare(n1.data(), TD("i32").data()), 0x0001);
  EXPECT_EQ(Asserts(), 0);
}

struct MergeCase {
  Bytes a, b;
  // The bits depend on the order of the operands even where the merged type does not. Both orders
  // of i16 and u16 give u16, but 0x0010 appears only when i16 comes first and so has to change.
  int32 bits;
  Bytes out;  // empty: the merge fails
};

TEST(TDMerge, PartExamples) {
  const MergeCase kCases[] = {
      {TD("i16"), TD("u16"), 0x0010, TD("u16")},
      {TD("u16"), TD("i16"), 0x0000, TD("u16")},
      {TD("i32"), TD("f64"), 0x0010, TD("f64")},
      {TD("f64"), TD("i32"), 0x0000, TD("f64")},
      {TD("c32"), TD("f64"), 0x0010, TD("c64")},
      {TD("x"), TD("f32"), 0x0000, TD("x")},
      {Str(0x80000008u), Str(0x80000010u), 0x0000, Str(16)},
      {TD("r0"), TD("r2"), 0x0010, TD("r2")},
      {TD("r2"), TD("r5"), 0x4000, {}},
      {TD("{i8,s}"), TD("{i16,s}"), 0x0010, TD("{i16,s}")},
      {TD("{i8}"), TD("{i8,i8}"), 0x1100, {}},
      {TD("[1]i32"), TD("[2]i32"), 0x0200, {}},
      {TD("e16(\"a\",\"b\")"), TD("e8(\"a\")"), 0x0010, TD("e16(\"a\",\"b\")")},
      {TD("i32\"n\""), TD("i32\"n\""), 0, TD("i32\"n\"")},
      {TD("i32\"n\""), TD("i32\"m\""), 0, TD("i32")},
  };
  for (const auto &c : kCases) {
    // TDMerge is not told how large the buffer is, so it gets room for the largest descriptor.
    std::vector<uInt8> out(kx::kTDMaxSize);
    // Starting from -1 shows that a failed merge writes the size 0 itself.
    int32 size = -1;
    EXPECT_EQ(TDMerge(c.a.data(), c.b.data(), out.data(), &size), c.bits) << "case " << (&c - kCases);
    EXPECT_EQ(size, static_cast<int32>(c.out.size())) << "case " << (&c - kCases);
    if (size > 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.out) << "case " << (&c - kCases);
    }
  }
  // To variable: two bounded sizes give a variable string.
  SetTDMergeToVariable(1);
  std::vector<uInt8> out(64);
  int32 size = 0;
  TDMerge(Str(8).data(), Str(16).data(), out.data(), &size);
  // The switch stays on across calls, so it is put back before other merges run; they expect fixed
  // lengths 8 and 16 to merge to a bound of 16.
  SetTDMergeToVariable(0);
  // All ones in the bound word is the variable length; without the switch this would be the larger
  // bound.
  EXPECT_EQ(kx::TDGet32(out.data() + 4), -1);
  EXPECT_EQ(Asserts(), 0);
}

TEST(TDMerge, IdenticalTypeDefinitionsMergeToThemselves) {
  auto def = tdtest::Named(TD("{i32\"x\",s\"y\"}"), "Point Def", 42);
  std::vector<uInt8> out(kx::kTDMaxSize);
  int32 size = 0;
  EXPECT_EQ(TDMerge(def.data(), def.data(), out.data(), &size), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + size), def);
  // Different definitions: the merge of the inner types, without a wrapper.
  auto other = tdtest::Named(TD("{i32\"x\",s\"y\"}"), "Other", 42);
  // Both definitions have the id 42 and the same inner type, so the name alone tells them apart.
  // The answer is still 0, so the bits do not show that the wrapper was dropped.
  EXPECT_EQ(TDMerge(def.data(), other.data(), out.data(), &size), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + size), TD("{i32\"x\",s\"y\"}"));
  EXPECT_EQ(Asserts(), 0);
}

TEST(TDMerge, EveryStandardDescriptorMergesWithItself) {
  std::vector<uInt8> out(kx::kTDMaxSize);
  for (int32 i = 0; i < kTDTableCount; ++i) {
    // Function descriptors are left out, so this test says nothing about merging them.
    if (TDCode(TDTable[i]) == kTDFunction) continue;
    int32 size = 0;
    EXPECT_EQ(TDMerge(TDTable[i], TDTable[i], out.data(), &size), 0) << i;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), Bytes(TDTable[i], TDTable[i] + TDSize(TDTable[i]))) << i;
    EXPECT_EQ(TDCompareWithNames(TDTable[i], out.data()), 0) << i;
  }
}

TEST(TDNumMerge, FamiliesAndSteps) {
  // The result can be a code that neither side has: 0x0C with 0x0A gives 0x0D, and 0x1A with 0x0C
  // gives 0x1D.
  const struct {
    int32 p, q, r;
  } kCases[] = {{0x01, 0x05, 0x05}, {0x05, 0x01, 0x05}, {0x03, 0x02, 0x03}, {0x09, 0x0D, 0x0D},
                {0x0C, 0x0A, 0x0D}, {0x1A, 0x0C, 0x1D}, {0x0C, 0x19, 0x1C}, {0x1E, 0x09, 0x1E},
                {0x16, 0x03, 0x03}, {0x0B, 0x0E, 0x0E}};
  for (const auto &c : kCases) EXPECT_EQ(TDNumMerge(c.p, c.q), c.r) << c.p << "," << c.q;
}

TEST(TDCanonical, PadByteAfterEvenName) {
  auto t = TD("{i32\"ab\"}\"cd\"");
  auto twin = t;
  // The cluster head takes 6 bytes, the element head 4, and the length byte with "ab" 3, so the
  // pad byte is at offset 13. It is there only to make the size even.
  twin[6 + 4 + 3] = 0x20;             // pad after the element's name "ab"
  twin[twin.size() - 1] = 0x20;       // pad after the cluster's name "cd"
  EXPECT_TRUE(TDCanonicalize(twin.data()));
  EXPECT_EQ(twin, t);
  // The answer tells whether anything was changed, so a second run over the same bytes gives
  // false.
  EXPECT_FALSE(TDCanonicalize(twin.data()));
}

TEST(TDStrings, GrowAndShrinkOlderStringDescriptors) {
  // {string "s", [1]path} written without bound words.
  Bytes older = {22, 0, 0x50, 0, 2, 0, 6, 0, 0x30, 0x40, 1, 's', 10, 0, 0x40, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes full = older;
  full.insert(full.end(), {4, 0, 0x32, 0});
  kx::TDPut16(full.data(), static_cast<int32>(full.size()));
  // The sizes are nested, so the 4 bytes of the path count twice: the whole grows from 22 to 26
  // and the array at offset 12 from 10 to 14.
  kx::TDPut16(full.data() + 12, 14);
  EXPECT_EQ(TDCountStringTDs(full.data()), 2);
  Bytes grown = full;
  // Each of the two descriptors, the path included, gains a bound word of 4 bytes: 26 + 8 = 34.
  // Growth in place needs that room beforehand, and the second argument below marks its end.
  grown.resize(full.size() + 8);
  EXPECT_EQ(TDMutateStringsInPlace(grown.data(), grown.data() + grown.size()), static_cast<int32>(grown.size()));
  EXPECT_EQ(grown, TD("{s\"s\",[1]p}"));
  // Through a type-array handle and back.
  UHandle h = DSNewHandle(4 + static_cast<int32>(full.size()));
  // The handle starts with a 32-bit length in units of two bytes, here 26 / 2 = 13, and the
  // descriptor follows at offset 4.
  kx::TDPut32(*h, static_cast<int32>(full.size() / 2));
  std::memcpy(*h + 4, full.data(), full.size());
  // Mode 0 adds the bound words and mode 1 removes them. The handle is dereferenced anew after
  // each call because resizing may move its block.
  EXPECT_EQ(TDHandleMutateStrings(h, 0), 0);
  EXPECT_EQ(Bytes(*h + 4, *h + 4 + grown.size()), grown);
  EXPECT_EQ(TDHandleMutateStrings(h, 1), 0);
  EXPECT_EQ(Bytes(*h + 4, *h + 4 + full.size()), full);
  DSDisposeHandle(h);
}

TEST(TDStrings, GrowthThatWouldNotFitIsRefused) {
  // A cluster of string descriptors whose grown size passes 32767.
  Bytes b = {0, 0, 0x50, 0, 0, 0};
  // 8190 elements of 4 bytes and the head of 6 make 32766, which just fits a signed 16-bit size.
  // With the bound words it would be 65526.
  int32 n = 8190;
  for (int32 i = 0; i < n; ++i) b.insert(b.end(), {4, 0, 0x30, 0});
  kx::TDPut16(b.data() + 4, n);
  kx::TDPut16(b.data(), static_cast<int32>(b.size()));
  UHandle h = AZNewHandle(static_cast<int32>(b.size()));
  std::memcpy(*h, b.data(), b.size());
  EXPECT_NE(MutateStringTDsInTM(h), 0);
  // A refusal must leave the handle as it was, both its block size and the size field in the
  // descriptor.
  EXPECT_EQ(AZGetHandleSize(h), static_cast<int32>(b.size()));
  EXPECT_EQ(kx::TDGet16(*h), static_cast<int32>(b.size()));
  AZDisposeHandle(h);
}

TEST(TDStandardize, RoundTripOfEveryStandardDescriptor) {
  for (int32 i = 0; i < kTDTableCount; ++i) {
    Bytes b(TDTable[i], TDTable[i] + TDSize(TDTable[i]));
    TDStandardize(b.data(), 1);
    // Mode 1 puts the high byte first, so the size is put together by hand here; the table's copy
    // is still in native order.
    EXPECT_EQ(b[0] * 256 + b[1], TDSize(TDTable[i])) << i;
    TDStandardize(b.data(), 0);
    EXPECT_EQ(b, Bytes(TDTable[i], TDTable[i] + TDSize(TDTable[i]))) << i;
  }
  auto c = TD("{i32,i32}");
  TDStandardize(c.data(), 1);
  // The swap works on 16-bit words, so code and flags change places as well: 0x50, 0 becomes 0,
  // 0x50.
  EXPECT_EQ(c, (Bytes{0, 14, 0, 0x50, 0, 2, 0, 4, 0, 3, 0, 4, 0, 3}));
}

TEST(TDMisc, MapNumCodeColourIndexMinSize) {
  // The precision only lowers codes: with 1, 0x0B becomes 0x0A, but 0x09 is not raised to it. The
  // setting lasts until the next call, so each group sets its own.
  SetTDFloatPrecision(1);
  EXPECT_EQ(TDMapNumCode(0x0B), 0x0A);
  EXPECT_EQ(TDMapNumCode(0x1E), 0x1D);
  EXPECT_EQ(TDMapNumCode(0x09), 0x09);
  EXPECT_EQ(TDMapNumCode(0x03), 0x03);
  SetTDFloatPrecision(0);
  EXPECT_EQ(TDMapNumCode(0x0E), 0x0C);
  SetTDFloatPrecision(2);
  EXPECT_EQ(TDMapNumCode(0x0B), 0x0B);
  // The array code 0x40 gives -1, which cannot serve as an index.
  const int32 kColor[][2] = {{0x01, 1}, {0x1E, 0x1E}, {0x21, 15}, {0x30, 16}, {0x70, 23}, {0x00, 27}, {0x40, -1}};
  for (auto [code, index] : kColor) EXPECT_EQ(TypeCodeColorIndex(code), index) << code;
  EXPECT_EQ(TDMinSize(0x21), 4);
  EXPECT_EQ(TDMinSize(0x3F), 8);
  // With a null destination only the size is returned. Names, enum items and units are dropped: 6
  // for the cluster head and 4 for each of the two plain numbers make 14.
  EXPECT_EQ(TDPlainCopy(TD("{e16(\"a\")\"n\",xu(1^2)}\"c\"").data(), nullptr), 14);
}

}  // namespace
