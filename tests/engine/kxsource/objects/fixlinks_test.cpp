/*
 * Builds small object heaps by hand, frees filler objects to open gaps, compacts with
 * HeapCompactFixup and checks that stored offsets follow the objects they name. The fixture links
 * a panel and a diagram heap through their roots, because compacting one must also correct offsets
 * kept in the other. Offsets taken before a compaction are stale after it, so the tests find moved
 * objects again by class or through links already checked. Holders outside the heaps are stood in
 * for by functions that log their calls in globals. Links must be set before the gaps are freed
 * and the heap compacted.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kxclassmethods.h"
#include "failurelog.h"
#include "kxfixlinks.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "mgmemory.h"

using kx::RaisedFailure;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// `obj` is the offset of an object's body and `word` counts 4-byte words from there. The reference
// points into the heap's own bytes, so use it at once: compaction moves them.
int32 &W(OHeap h, int32 obj, int word) { return kx::OHeapWord(h, obj + 4 * word); }
int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

// The first live object of a class, found by walking the heap's bytes.
int32 FindClass(OHeap h, int32 cls) {
  const OHeapHdr *hd = reinterpret_cast<const OHeapHdr *>(*h);
  for (int32 off = hd->firstBlock; off <= hd->end;) {
    int32 sw = kx::OHeapWord(h, off);
    // A block starts with its size word, whose low two bits are flags; bit 0 set means free. The
    // class is 8 bytes in and the body 12 bytes in, which is the offset the object calls work
    // with.
    if (!(sw & 1) && kx::OHeapWord(h, off + 8) == cls) return off + 12;
    // The flags are masked off to get the distance to the next block; left in, they would misalign
    // the walk.
    off += sw & ~3;
  }
  return 0;
}

// The holder hooks are plain functions without a context argument, so what they record and forward
// lives in globals that a test sets first.
std::vector<int> gHolderOrder;
int32 gErrListOffset = 0;
OHeap gErrListHeap = nullptr;
template <int I>
void Holder(OHeap h) {
  // Every instance logs its own index, but just the error list's forwards an offset, and then only
  // for the heap that offset belongs to. Without the heap test, compacting the diagram would
  // forward a panel offset.
  gHolderOrder.push_back(I);
  if (I == kHolderErrList && h == gErrListHeap) kx::ForwardOffset(h, gErrListOffset);
}
template <int... I>
void InstallHolders(std::integer_sequence<int, I...>) {
  ((ObjNeighbourHooks().holders[I] = Holder<I>), ...);
}

// A VI's panel and diagram heaps, linked through their roots.
class FixLinks : public testing::Test {
 protected:
  void SetUp() override {
    panel_ = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
    diagram_ = NewOHeap(2000, kOHeapKindBDHP, 132, 126);
    // Word 11 of each root holds the other heap's handle, stored as an int32, so this builds only
    // where pointers are 32 bits wide.
    W(panel_, OHeapRoot(panel_), 11) = reinterpret_cast<int32>(diagram_);
    W(diagram_, OHeapRoot(diagram_), 11) = reinterpret_cast<int32>(panel_);
  }
  void TearDown() override {
    DisposeOHeap(panel_);
    DisposeOHeap(diagram_);
    // Clears every hook, including the slots filled at start-up, so InstallClassMethods has to
    // come after it. Otherwise the logging holders would still run in later tests.
    ObjNeighbourHooks() = ObjNeighbours{};
    InstallClassMethods();  // the start-up's own slots again
  }
  OHeap panel_, diagram_;
};

TEST_F(FixLinks, CompactingThePanelRewritesEveryStoredLink) {
  // The first gap lies below the other new objects, so freeing it moves them all; the later gaps
  // make the distances differ, so one common shift could not pass.
  int32 gap1 = NewOHeapObj(panel_, 40, 6);
  int32 fp = NewOHeapObj(panel_, 76, 76);
  int32 gap2 = NewOHeapObj(panel_, 24, 6);
  int32 numeric = NewOHeapObj(panel_, 52, 80);
  int32 gap3 = NewOHeapObj(panel_, 8, 6);
  int32 label = NewOHeapObj(panel_, 40, 10);
  int32 parts = NewOHeapObj(panel_, 16, 7);
  int32 elements = NewOHeapObj(panel_, 16, 7);
  // The links run both ways: from the root to `fp`, from `fp` to its two lists in words 6 and 11,
  // and back to the owner in word 1. A list's word 0 is its count, followed by the entries.
  W(panel_, OHeapRoot(panel_), 0) = fp;
  W(panel_, fp, 6) = parts;
  W(panel_, fp, 11) = elements;
  W(panel_, numeric, 1) = fp;
  W(panel_, label, 1) = numeric;
  W(panel_, parts, 0) = 2, W(panel_, parts, 1) = numeric, W(panel_, parts, 2) = label;
  W(panel_, elements, 0) = 1, W(panel_, elements, 1) = numeric;
  // The diagram refers into the panel.
  int32 term = NewOHeapObj(diagram_, 36, 22);
  int32 unbundle = NewOHeapObj(diagram_, 56, 99);
  int32 cross = NewOHeapObj(diagram_, 12, 124);
  W(diagram_, term, 3) = numeric;
  W(diagram_, unbundle, 11) = numeric;
  W(diagram_, cross, 0) = 2, W(diagram_, cross, 1) = fp, W(diagram_, cross, 2) = numeric;
  // An outside holder keeps the numeric's offset.
  gErrListHeap = panel_;
  gErrListOffset = numeric;
  InstallHolders(std::make_integer_sequence<int, kObjOffsetHolderCount>());
  gHolderOrder.clear();
  // The gaps are freed after the last object is made, since a new object could otherwise be placed
  // in one of them.
  DisposeOHeapObj(panel_, gap1);
  DisposeOHeapObj(panel_, gap2);
  DisposeOHeapObj(panel_, gap3);

  CompactOHeap(panel_, HeapCompactFixup);

  int32 fp2 = FindClass(panel_, 76), num2 = FindClass(panel_, 80), label2 = FindClass(panel_, 10);
  ASSERT_NE(num2, numeric) << "objects moved";
  EXPECT_EQ(W(panel_, OHeapRoot(panel_), 0), fp2);
  // Both lists are of class 7, so FindClass could not tell them apart; they are reached through
  // the forwarded words of `fp2` instead.
  int32 parts2 = W(panel_, fp2, 6), elements2 = W(panel_, fp2, 11);
  EXPECT_EQ(OHeapObjClass(panel_, parts2), 7);
  EXPECT_EQ(W(panel_, parts2, 1), num2);
  EXPECT_EQ(W(panel_, parts2, 2), label2);
  EXPECT_EQ(W(panel_, elements2, 1), num2);
  EXPECT_EQ(W(panel_, num2, 1), fp2);
  EXPECT_EQ(W(panel_, label2, 1), num2);
  EXPECT_EQ(W(panel_, fp2, 12), 0) << "a field holding 0 stays 0";
  EXPECT_EQ(W(diagram_, term, 3), num2);
  EXPECT_EQ(W(diagram_, unbundle, 11), num2);
  EXPECT_EQ(W(diagram_, cross, 1), fp2);
  EXPECT_EQ(W(diagram_, cross, 2), num2);
  EXPECT_EQ(gErrListOffset, num2);
  // Compares the whole sequence, so a holder that is called twice, left out or out of turn fails
  // the test.
  EXPECT_EQ(gHolderOrder, (std::vector<int>{kHolderLinker, kHolderTracking, kHolderCallbacks, kHolderErrList,
                                            kHolderHelp, kHolderWireHot, kHolderWireTrack, kHolderHier,
                                            kHolderFind, kHolderCompare}));
  EXPECT_EQ(CompactingHeap(), nullptr);
  EXPECT_EQ(Asserts(), 0);

  // Compacting the diagram leaves the CrossList's panel offsets alone.
  int32 dgap = NewOHeapObj(diagram_, 8, 6);
  NewOHeapObj(diagram_, 8, 6);
  DisposeOHeapObj(diagram_, dgap);
  // `term` lies below `cross`, so freeing it makes the list itself move. Its entries are panel
  // offsets and must survive as they are, although the diagram's own offsets change.
  DisposeOHeapObj(diagram_, term);
  CompactOHeap(diagram_, HeapCompactFixup);
  int32 cross2 = FindClass(diagram_, 124);
  EXPECT_EQ(W(diagram_, cross2, 1), fp2);
  EXPECT_EQ(W(diagram_, cross2, 2), num2);
  EXPECT_EQ(Asserts(), 0);
}

int32 gProbed = 0;
TEST_F(FixLinks, ProbedSignalNeedsItsProbeRecord) {
  int32 gap = NewOHeapObj(diagram_, 20, 6);
  int32 diagram = NewOHeapObj(diagram_, 32, 27);
  int32 signal = NewOHeapObj(diagram_, 40, 23);
  // Bit 0x1000 in word 0 makes the fix-up treat the signal as probed. Without a probe hook
  // installed, that raises the one assertion expected below.
  W(diagram_, signal, 0) = 0x1000;
  W(diagram_, signal, 1) = diagram;
  DisposeOHeapObj(diagram_, gap);
  NewOHeapObj(diagram_, 8, 6);
  int32 gap2 = NewOHeapObj(diagram_, 8, 6);
  NewOHeapObj(diagram_, 8, 6);
  DisposeOHeapObj(diagram_, gap2);
  CompactOHeap(diagram_, HeapCompactFixup);
  EXPECT_EQ(Asserts(), 1) << "a missing probe is asserted, not skipped";
  int32 sig2 = FindClass(diagram_, 23);
  // The assertion does not end the fix-up: the signal's link to its diagram is still forwarded.
  EXPECT_EQ(W(diagram_, sig2, 1), FindClass(diagram_, 27));

  // The new gaps lie above the signal, so the second compaction leaves it in place and the hook
  // must receive the offset already in `sig2`.
  ObjNeighbourHooks().probeFixSignal = [](OHeap, int32 s) { gProbed = s; };
  int32 gap3 = NewOHeapObj(diagram_, 8, 6);
  NewOHeapObj(diagram_, 8, 6);
  int32 gap4 = NewOHeapObj(diagram_, 8, 6);
  NewOHeapObj(diagram_, 8, 6);
  DisposeOHeapObj(diagram_, gap3);
  DisposeOHeapObj(diagram_, gap4);
  gProbed = 0;
  // The assertion of the first compaction would still be counted at the end of the test.
  kx::ClearRaisedFailures();
  CompactOHeap(diagram_, HeapCompactFixup);
  EXPECT_EQ(gProbed, sig2);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(FixLinks, FamilyTable) {
  // Each row: a class, the body words that hold offsets after the fix-up
  // and one that must stay as it is.
  struct Row {
    int32 cls, size;
    std::vector<int> forwarded;
    int untouched;
    // Goes into word 0 before compaction. Class 34 has two rows because of it: word 9 is left
    // alone with 0 and forwarded with 0x200000.
    int32 flags;
  } rows[] = {
      {80, 52, {1, 6}, 2, 0},           {82, 60, {1, 6, 10}, 11, 0},        {83, 48, {1, 6, 10, 11}, 2, 0},
      {76, 76, {1, 6, 10, 11, 12, 13, 17}, 14, 0}, {92, 76, {1, 6, 16}, 15, 0}, {105, 60, {1, 6, 12}, 11, 0},
      {94, 100, {1, 6, 18}, 17, 0},     {143, 52, {1, 6}, 2, 0},            {20, 36, {1, 2}, 3, 0},
      {18, 36, {1, 2, 5}, 3, 0},        {39, 40, {1, 2, 9}, 3, 0},          {34, 40, {1, 2}, 9, 0},
      {34, 40, {1, 2, 9}, 3, 0x200000}, {28, 36, {1, 2, 3}, 4, 0},          {102, 40, {1, 2, 3, 9}, 4, 0},
      {31, 44, {1, 2, 3, 9, 10}, 4, 0}, {70, 52, {1, 2, 3, 9, 10, 11, 12}, 4, 0}, {68, 48, {1, 2, 3, 9, 10, 11}, 4, 0},
      {30, 60, {1, 2, 3, 11, 13}, 12, 0}, {44, 76, {1, 2, 3, 11, 13, 15, 16}, 14, 0},
      {41, 64, {1, 2, 3, 11, 13, 15}, 14, 0}, {32, 72, {1, 2, 3, 11, 13, 15, 16, 17}, 14, 0},
      {27, 32, {1, 2, 3, 4}, 5, 0},     {23, 40, {1, 2, 3, 4}, 5, 0},       {21, 20, {1, 2, 3}, 4, 0},
      {22, 36, {1, 2, 8}, 3, 0},        {104, 36, {1, 6, 7}, 2, 0},         {166, 44, {1, 10}, 2, 0},
      {130, 12, {1, 2}, 0, 0},          {10, 40, {1}, 2, 0},                {108, 48, {1, 2, 3, 9, 10, 11}, 4, 0},
      {174, 56, {1, 2, 3, 12}, 4, 0},   {175, 56, {1, 6}, 2, 0},            {1, 40, {}, 1, 0},
  };
  OHeap h = NewOHeap(4000, kOHeapKindDTHP, 132, 126);
  for (const Row &r : rows) {
    EmptyOHeap(h);
    int32 gap = NewOHeapObj(h, 16, 6);
    int32 target = NewOHeapObj(h, 8, 8);
    int32 obj = NewOHeapObj(h, r.size, r.cls);
    DisposeOHeapObj(h, gap);
    NewOHeapObj(h, 4, 6);  // leaves a free block above the floor besides the trailing one
    int32 gap2 = NewOHeapObj(h, 4, 6);
    NewOHeapObj(h, 4, 6);
    DisposeOHeapObj(h, gap2);
    // Every word after the first gets the same old offset, so a forwarded word and a skipped one
    // can be told apart afterwards.
    for (int w = 1; w * 4 < r.size; ++w) W(h, obj, w) = target;
    W(h, obj, 0) = r.flags;
    if (r.cls == 130) W(h, obj, 0) = target;  // word 0 is not forwarded
    CompactOHeap(h, HeapCompactFixup);
    int32 obj2 = FindClass(h, r.cls);

    ASSERT_NE(obj2, 0);
    int32 target2 = FindClass(h, 8);
    // The target must really have moved; otherwise the forwarded and the untouched words would
    // hold the same number and the checks below would prove nothing.
    ASSERT_LT(target2, target);
    for (int w : r.forwarded) EXPECT_EQ(W(h, obj2, w), target2) << "class " << r.cls << " word " << w;
    // 0 means that the row names no untouched word, as for class 130.
    if (r.untouched) {
      EXPECT_EQ(W(h, obj2, r.untouched), target) << "class " << r.cls << " word " << r.untouched;
    }
  }
  DisposeOHeap(h);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(FixLinks, RootForwardsItsWordsAndThePathSteps) {
  OHeap h = NewOHeap(1000, kOHeapKindDTHP, 132, 126);
  int32 gap = NewOHeapObj(h, 16, 6);
  int32 target = NewOHeapObj(h, 8, 8);
  int32 gap2 = NewOHeapObj(h, 8, 6);
  NewOHeapObj(h, 8, 6);
  int32 root = OHeapRoot(h);
  // Words 3 and 27 are set as controls: they must still hold the old offset after the compaction.
  for (int w : {0, 2, 4, 7, 24, 25, 26, 29, 30, 31, 32, 3, 27}) W(h, root, w) = target;
  // Object-path steps: 16-byte records up to the first whose word 1 is 0.
  UHandle steps = AZNewHClr(64);
  int32 *rec = reinterpret_cast<int32 *>(*steps);
  // `rec` counts int32 values, so a record begins at every fourth index. The third has 0 in word 1
  // and ends the walk, which leaves its own word 0 as it was.
  rec[0] = target, rec[1] = 1;
  rec[4] = target, rec[5] = 1;
  rec[8] = target, rec[9] = 0;
  W(h, root, 8) = reinterpret_cast<int32>(steps);
  DisposeOHeapObj(h, gap);
  DisposeOHeapObj(h, gap2);
  CompactOHeap(h, HeapCompactFixup);
  int32 root2 = OHeapRoot(h), target2 = FindClass(h, 8);
  EXPECT_EQ(root2, root) << "the root lies below the gap";
  ASSERT_LT(target2, target);
  for (int w : {0, 2, 4, 7, 24, 25, 26, 29, 30, 31, 32}) EXPECT_EQ(W(h, root2, w), target2) << w;
  EXPECT_EQ(W(h, root2, 3), target);
  EXPECT_EQ(W(h, root2, 27), target);
  // Taken from the handle again, because the block it refers to may have moved since the first
  // pointer was read.
  rec = reinterpret_cast<int32 *>(*steps);
  EXPECT_EQ(rec[0], target2);
  EXPECT_EQ(rec[4], target2);
  EXPECT_EQ(rec[8], target) << "past the record whose word 1 is 0";
  AZDisposeHandle(steps);
  DisposeOHeap(h);
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace
