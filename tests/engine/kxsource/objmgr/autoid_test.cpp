// Automation class ids: their bytes, accessors, byte-order conversion,
// comparison and description.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kxautoid.h"
#include "mgerrors.h"

namespace {

using Bytes = std::vector<uInt8>;

// The first three groups are stored low byte first, so 78 56 34 12 prints as 12345678 and BC 9A as
// 9ABC, while the last eight bytes print in stored order.
const AutoGuid kLib = {{0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8}};
const AutoGuid kCls = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 9, 10, 11, 12, 13, 14, 15, 16}};

// An automation refnum descriptor around an id: int16 size, type word 0x70.
Bytes Descriptor(const Bytes &id) {
  Bytes td = {0, 0, kTDRefnum, 0};
  td.insert(td.end(), id.begin(), id.end());
  // Ids of 60 and 40 bytes make 64 and 44 with the four leading bytes, so neither needs the pad.
  // The size is written afterwards, because it counts itself and any pad.
  if (td.size() & 1) td.push_back(0);
  kx::TDPut16(td.data(), int32(td.size()));
  return td;
}

TEST(AutoId, BytesOfBothForms) {
  const Bytes withClass = OleAutoMakeIdBytes(&kCls, kLib, 3, 2, 10);
  // Twelve head bytes, a 16-byte class id, its int32, a 16-byte library id and three int32s make
  // 60. The length byte counts what follows it, 60 - 3 = 57, and the word count at offset 4 covers
  // the rest, (60 - 4) / 2 = 28.
  ASSERT_EQ(withClass.size(), 60u);
  const Bytes head = {7, 0, 57, 0x10, 28, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(Bytes(withClass.begin(), withClass.begin() + 12), head);
  EXPECT_EQ(std::memcmp(withClass.data() + 12, kCls.bytes, 16), 0);
  EXPECT_EQ(kx::TDGet32(withClass.data() + 28), 1);
  EXPECT_EQ(std::memcmp(withClass.data() + 32, kLib.bytes, 16), 0);
  EXPECT_EQ(kx::TDGet32(withClass.data() + 48), 3);
  EXPECT_EQ(kx::TDGet32(withClass.data() + 52), 2);
  EXPECT_EQ(kx::TDGet32(withClass.data() + 56), 10);
  const Bytes library = OleAutoMakeIdBytes(nullptr, kLib, 3, 2, 10);
  // Dropping the class id and its int32 takes off 20 bytes, which gives length 37 and (40 - 4) / 2
  // = 18 words.
  ASSERT_EQ(library.size(), 40u);
  EXPECT_EQ(library[2], 37);
  EXPECT_EQ(kx::TDGet32(library.data() + 4), 18);

  AutoGuid g;
  int32 index = 0, major = 0, minor = 0;
  ASSERT_EQ(OleAutoIdClass(withClass.data(), &g), 0);
  EXPECT_EQ(std::memcmp(g.bytes, kCls.bytes, 16), 0);
  EXPECT_EQ(OleAutoIdClass(library.data(), &g), kAutoErrNoPart);
  // The library id cannot sit at offset 32 in both forms, since 32 + 16 runs past 40 bytes, so the
  // accessor has to locate it by form.
  for (const Bytes *id : {&withClass, &library}) {
    ASSERT_EQ(OleAutoIdLibrary(id->data(), &g, &index, &major, &minor), 0);
    EXPECT_EQ(std::memcmp(g.bytes, kLib.bytes, 16), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 10);
  }
  EXPECT_TRUE(OleAutoIsCreatable(withClass.data()));
  EXPECT_FALSE(OleAutoIsCreatable(library.data()));
  const Bytes dynamic = OleAutoDynamicId();
  EXPECT_EQ(OleAutoIdLibrary(dynamic.data(), &g, &index, &major, &minor), kAutoErrNoPart);
  // A word count between 2 and 21 leaves no second position.
  Bytes shortWords = withClass;
  // The buffer still holds all 60 bytes; only the count changes, so the refusal must come from the
  // count.
  kx::TDPut32(shortWords.data() + 4, 18);
  EXPECT_EQ(OleAutoIdLibrary(shortWords.data(), &g, &index, &major, &minor), kAutoErrNoPart);
}

TEST(AutoId, SwapRoundTripsAndIsBigEndian) {
  for (const Bytes &id : {OleAutoMakeIdBytes(&kCls, kLib, 3, 2, 10), OleAutoMakeIdBytes(nullptr, kLib, 3, 2, 10),
                          OleAutoDynamicId()}) {
    const Bytes native = Descriptor(id);
    Bytes td = native;
    ASSERT_EQ(OleAutoSwapId(td.data(), int32(td.size()), true, false), 0);
    EXPECT_EQ(td[0], 0);  // the size word is big-endian now
    EXPECT_EQ(td[1], native[0]);
    EXPECT_EQ(td[5], 7);  // kind
    if (id.size() > 4) {
      EXPECT_EQ(Bytes(td.begin() + 8, td.begin() + 12), (Bytes{0, 0, 0, uInt8(id[2] == 57 ? 28 : 18)}));
      // The index reduces to native.size() - 1. With no pad in these two forms, that is the low
      // byte of the big-endian minor version.
      EXPECT_EQ(td[td.size() - (td.size() - native.size()) - 1], 10);  // minor's last byte
    }
    ASSERT_EQ(OleAutoSwapId(td.data(), int32(td.size()), true, true), 0);
    EXPECT_EQ(td, native);
  }
}

TEST(AutoId, SwapRefusesLengthsThatDoNotFit) {
  const Bytes good = Descriptor(OleAutoMakeIdBytes(&kCls, kLib, 3, 2, 10));
  struct Case {
    // The available size covers the whole descriptor: four bytes before the id, three up to and
    // including the length byte, then the length itself. So 57 needs 64 and 37 needs 44, and 63
    // and 43 are each one short.
    uInt8 length;
    int32 available;
  } cases[] = {{0, 64}, {2, 64}, {36, 64}, {56, 64}, {58, 64}, {255, 64}, {57, 63}, {57, 40}, {37, 43}};
  for (const Case &c : cases) {
    Bytes td = good;
    td[6] = c.length;
    const Bytes before = td;
    EXPECT_EQ(OleAutoSwapId(td.data(), c.available, true, true), mgArgErr) << int(c.length);
    EXPECT_EQ(td, before) << "refused unswapped";
  }
  // Six bytes end just before the length byte at offset 6, so the size must be checked before that
  // byte is read.
  Bytes tiny = {0, 0, 0, 0, 0, 7};
  EXPECT_EQ(OleAutoSwapId(tiny.data(), 6, true, true), mgArgErr);
}

TEST(AutoId, CompareAndDescribe) {
  const Bytes a = OleAutoMakeIdBytes(&kCls, kLib, 3, 2, 10);
  const Bytes sameLibOtherClass = OleAutoMakeIdBytes(&kLib, kLib, 3, 2, 10);
  const Bytes noClass = OleAutoMakeIdBytes(nullptr, kLib, 3, 2, 10);
  const Bytes otherIndex = OleAutoMakeIdBytes(&kCls, kLib, 4, 2, 10);
  const Bytes otherMinor = OleAutoMakeIdBytes(&kCls, kLib, 3, 2, 11);
  const Bytes dyn = OleAutoDynamicId(), dyn2 = OleAutoDynamicId();
  // The class id plays no part in the result. A 1 between two library ids only means they differ:
  // index 3 against 4 gives 1, not -1. Between a library id and a dynamic one the result is the
  // signed difference of the bytes 0x10 and 0x0F.
  struct Case {
    const Bytes &x, &y;
    int32 expected;
  } cases[] = {
      {a, sameLibOtherClass, 0}, {a, noClass, 0}, {a, otherIndex, 1}, {a, otherMinor, 1},
      {dyn, dyn2, 0},            {a, dyn, 0x10 - 0x0F}, {dyn, a, 0x0F - 0x10},
  };
  for (const Case &c : cases) EXPECT_EQ(OleAutoCompareIds(c.x.data(), c.y.data()), c.expected);
  EXPECT_EQ(OleAutoDescribeId(a.data()),
            "OMId Size 57 TypeLibCLSID {12345678-9ABC-DEF0-0102-030405060708} Ver 2.10  DISPID 3  \n"
            "ClassCLSID {44332211-6655-8877-090A-0B0C0D0E0F10}");
  // Spacing differs by form: the class form has two spaces before DISPID and two before the line
  // break, this one a single space and no trailing blanks.
  EXPECT_EQ(OleAutoDescribeId(noClass.data()),
            "OMId Size 37 TypeLibCLSID {12345678-9ABC-DEF0-0102-030405060708} Ver 2.10 DISPID 3");
  EXPECT_EQ(OleAutoDescribeId(dyn.data()), "Dynamic Type");
}

}  // namespace
