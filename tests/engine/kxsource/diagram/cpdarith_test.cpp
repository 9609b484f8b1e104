// The Compound Arithmetic node: a new node, its mode and inversion edits,
// the check of its intermediate type list, the byte-order round trip of
// that list and a copy without it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxcpdarith.h"
#include "kxdiagobjs.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxstandard.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "panelbuild.h"

namespace {

using namespace kx::bd;

// The hook installed by Env is a captureless lambda, so what it records has to live at namespace
// scope. SetUp empties it, and a test can then count modifications from zero.
std::vector<uInt32> gDocMods;

// Runs once before the tests. Memory comes first, then the class table and TMInit, and last the
// registrations of methods that the object messages in these tests go through.
class Env : public testing::Environment {
  void SetUp() override {
    InitMemoryZones();
    InitObjClassTable();
    ASSERT_EQ(TMInit(), 0);
    RegisterStandardizeMethods();
    RegisterDiagInitMethods();
    RegisterDiagAdoptMethods();
    RegisterCpdArithMethods();
    ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { gDocMods.push_back(code); };
  }
};
// The initializer runs before main, which puts the environment in place before the tests start.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

class CpdArith : public testing::Test {
 protected:
  // h is borrowed from vi and is valid only while vi lives. Clearing the codes last also drops
  // anything that building the VI may have recorded.
  void SetUp() override {
    vi = std::make_unique<paneltest::VI>();
    h = vi->bd;
    gDocMods.clear();
  }
  // Returns the node's offset in the heap, or 0 when the init message refuses. The record is
  // zeroed first, so a field that init leaves alone reads as 0 and not as leftover bytes.
  int32 NewNode(int32 rows) {
    const int32 n = NewOHeapObj(h, int32(sizeof(CpdArithRec)), kClassCompoundArithmeticNode);
    std::memset(*h + n, 0, sizeof(CpdArithRec));
    return ObjSendInit(h, n, DiagPointArg(Point{40, 40}), rows) ? n : 0;
  }
  // Gives a pointer into the heap block, computed from the offset at each call. Fetch it again
  // after an allocation and keep the offset instead.
  CpdArithRec *R(int32 n) { return kx::ObjRec<CpdArithRec>(h, n); }
  int32 Flags(int32 o) { return kx::OHeapWord(h, o); }
  // An intermediate list object of a count and entries, as big as asked.
  int32 List(int32 count, std::vector<int32> entries, int32 size = 0) {
    // Size 0 means an exact fit: 4 bytes of count and 4 for each entry, so two entries take 12.
    // The count is written as given and not checked against the entries, which lets a test build a
    // list that contradicts its block.
    if (!size) size = 4 + 4 * int32(entries.size());
    const int32 l = NewOHeapObj(h, size, kClassGenericObject);
    std::memset(*h + l, 0, size_t(size));
    kx::OHeapWord(h, l) = count;
    for (size_t i = 0; i < entries.size(); ++i) kx::OHeapWord(h, l + 4 + 4 * int32(i)) = entries[i];
    return l;
  }

  std::unique_ptr<paneltest::VI> vi;
  OHeap h = nullptr;
};

TEST_F(CpdArith, ANewNodeAddsUninvertedInputs) {
  struct Case {
    int32 rows, inputs;
  };
  // Zero or fewer rows fall back to two inputs, while 1 and 5 are taken as they are.
  for (const Case c : {Case{0, 2}, Case{-3, 2}, Case{1, 1}, Case{5, 5}}) {
    const int32 n = NewNode(c.rows);
    ASSERT_NE(n, 0) << c.rows;
    EXPECT_EQ(ObjListCount(h, R(n)->dcoList), c.inputs);
    ASSERT_NE(R(n)->dcoAgg, 0);
    EXPECT_EQ(Flags(R(n)->dcoAgg) & kDCOFlagIndicator, kDCOFlagIndicator) << "the output drives";
    EXPECT_EQ(R(n)->flags & kCpdArithModeBits, 0);
    EXPECT_EQ(CpdArithOpCode(h, n), 0);
    EXPECT_EQ(R(n)->intermediateList, 0);
    for (int32 i = 0; i < c.inputs; ++i) {
      const int32 d = ObjListEntry(h, R(n)->dcoList, i);
      EXPECT_EQ(OHeapObjClass(h, d), kClassCpdArithDCO);
      // The mask covers both inversion bits and the indicator flag, so an input passes with all of
      // them clear. The output is checked above for the opposite indicator state.
      EXPECT_EQ(Flags(d) & (int32(kCpdArithInvertBits) | kDCOFlagIndicator), 0) << i;
    }
    EXPECT_EQ(Flags(R(n)->dcoAgg) & kCpdArithInvertBits, 0);
  }
}

TEST_F(CpdArith, ModesAndTheirOperatorCodes) {
  const int32 n = NewNode(2);
  struct Case {
    int32 item;
    MgErr err;
    int32 code;
    size_t docMods;  // modifications recorded so far
  };
  // The rows share one node and build on each other, so their order matters. The new node has code
  // 0; item 2 changes it and records one modification, and repeating item 2 records none. Items 0
  // and 5 lie outside 1 to 4: they return an error and leave both the code and the count of 4 as
  // they were.
  const Case cases[] = {
      {2, mgNoErr, 2, 1}, {2, mgNoErr, 2, 1},  // the current mode again records nothing
      {3, mgNoErr, 7, 2}, {4, mgNoErr, 8, 3}, {1, mgNoErr, 0, 4},
      {0, mgArgErr, 0, 4}, {5, mgArgErr, 0, 4},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CpdArithSetMode(h, n, c.item), c.err) << c.item;
    EXPECT_EQ(CpdArithOpCode(h, n), c.code) << c.item;
    EXPECT_EQ(gDocMods.size(), c.docMods) << c.item;
  }
  for (uInt32 code : gDocMods) EXPECT_EQ(code, 0x80000004u);
}

TEST_F(CpdArith, InversionFlipsBothBitsTogether) {
  const int32 n = NewNode(2);
  const int32 in = ObjListEntry(h, R(n)->dcoList, 1);
  kx::OHeapWord(h, in) |= 0x4;  // an unrelated bit stays
  ASSERT_EQ(CpdArithToggleInvert(h, in), mgNoErr);
  // Comparing with the whole mask proves that both inversion bits are set. A test for nonzero
  // would also pass with just one of them.
  EXPECT_EQ(Flags(in) & (kCpdArithInvertBits | 0x4), kCpdArithInvertBits | 0x4);
  ASSERT_EQ(CpdArithToggleInvert(h, in), mgNoErr);
  EXPECT_EQ(Flags(in) & (kCpdArithInvertBits | 0x4), 0x4);
  // One record for each of the two toggles, the one that sets the bits and the one that clears
  // them.
  EXPECT_EQ(gDocMods.size(), 2u);
}

TEST_F(CpdArith, SanityChecksTheIntermediateList) {
  struct Case {
    const char *name;
    int32 count;
    std::vector<int32> entries;
    int32 size;  // 0: as the entries need
    bool dropOutput;
    int32 bits;
  };
  // A count of -2 is this table's own mark for making no list at all. In the row with count 3 the
  // block has two entries, so it is 12 bytes long where three entries would need 16.
  const Case cases[] = {
      {"no list yet", -2, {}, 0, false, 0},
      {"two empty slots", 2, {0, 0}, 0, false, 0},
      {"negative count", -1, {}, 4, false, 1},
      {"count beyond the block", 3, {0, 0}, 0, false, 1},
      {"no output", -2, {}, 0, true, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32 n = NewNode(3);
    // Since C++17 the right side of an assignment is evaluated before the left, so List has
    // finished allocating before R(n) computes its pointer.
    if (c.count != -2) R(n)->intermediateList = List(c.count, c.entries, c.size);
    if (c.dropOutput) R(n)->dcoAgg = 0;
    // Keeps bit 1, expected for a bad list, and bit 4, expected for a missing output. Other bits
    // that the check may report do not affect this test.
    EXPECT_EQ(ObjSendSanity(h, n) & 5, c.bits);
  }
}

TEST_F(CpdArith, TheStoredFormRoundTripsWithItsList) {
  const int32 n = NewNode(3);
  const int32 list = List(2, {0x11223344, 0x55667788});
  R(n)->intermediateList = list;
  // Both snapshots are copies outside the heap, so converting in place cannot change them. The
  // list's 12 bytes are its count and two entries.
  const std::vector<uInt8> node(*h + n, *h + n + sizeof(CpdArithRec)), body(*h + list, *h + list + 12);
  ASSERT_EQ(ObjSendStandardize(h, n, 1), mgNoErr);
  const uInt8 *stored = *h + list;
  // In the stored form the most significant byte comes first: count 2 reads 0, 0, 0, 2. Eight
  // bytes cover the count and the first entry; the comparison after the way back covers the rest.
  EXPECT_EQ(std::vector<uInt8>(stored, stored + 8), (std::vector<uInt8>{0, 0, 0, 2, 0x11, 0x22, 0x33, 0x44}));
  ASSERT_EQ(ObjSendStandardize(h, n, 0), mgNoErr);
  EXPECT_EQ(std::vector<uInt8>(*h + n, *h + n + sizeof(CpdArithRec)), node);
  EXPECT_EQ(std::vector<uInt8>(*h + list, *h + list + 12), body);

  // A stored count beyond the block is refused and leaves the node as read.
  ASSERT_EQ(ObjSendStandardize(h, n, 1), mgNoErr);
  (*h + list)[3] = 9;
  // Taken after the damage and before the read. Byte 3 is the low byte of the stored count, so the
  // list now claims 9 entries, which need 40 bytes, in a block of 12.
  const std::vector<uInt8> bad(*h + n, *h + n + sizeof(CpdArithRec));
  EXPECT_EQ(ObjSendStandardize(h, n, 0), mCorruptErr);
  EXPECT_EQ(std::vector<uInt8>(*h + n, *h + n + sizeof(CpdArithRec)), bad);
}

TEST_F(CpdArith, ACopyHasNoListAndDisposeReleasesIt) {
  const int32 n = NewNode(3);
  const int32 list = List(2, {0, 0});
  R(n)->intermediateList = list;
  ASSERT_EQ(ObjSendCopy(h, n, h), 0);
  // The copy pass leaves the copy's offset in the source's scratch word. The second send further
  // down must find it there and make no other copy, which is why the word has to stay the same.
  const int32 copy = kx::ObjScratch(h, n);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(OHeapObjClass(h, copy), kClassCompoundArithmeticNode);
  EXPECT_EQ(R(copy)->intermediateList, 0);
  EXPECT_EQ(R(n)->intermediateList, list);
  EXPECT_EQ(ObjListCount(h, R(copy)->dcoList), 3);
  EXPECT_NE(R(copy)->dcoList, R(n)->dcoList) << "rows of its own";
  // Copied once per pass.
  EXPECT_EQ(ObjSendCopy(h, n, h), 0);
  EXPECT_EQ(kx::ObjScratch(h, n), copy);

  ASSERT_EQ(ObjSendDispose(h, n), 0);
  // An error here means that the offset no longer names a live object, so disposing the node took
  // its list along.
  EXPECT_NE(CheckOHeapObjID(h, list), mgNoErr) << "the list is freed";
}

}  // namespace
