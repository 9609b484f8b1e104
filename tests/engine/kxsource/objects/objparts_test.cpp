// Finding and enumerating the parts of panel objects.
#include <gtest/gtest.h>

#include "failurelog.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgmemory.h"
#include "panelbuild.h"

using paneltest::VI;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

class ObjParts : public testing::Test {
 protected:
  void SetUp() override {
    heap_ = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
    ctl_ = VI::New(heap_, "Numeric");
  }
  void TearDown() override { DisposeOHeap(heap_); }
  // A part of the control: a Label with the given fields; its offset.
  int32 Part(int32 id, int32 order = 0, int32 master = 0, bool hidden = false) {
    int32 p = VI::New(heap_, "Label");
    VI::AddPart(heap_, ctl_, p, id, order, master);
    if (hidden) kx::PartHdr(heap_, p)->flags |= kObjFlagHidden;
    return p;
  }
  OHeap heap_ = nullptr;
  int32 ctl_ = 0;
};

TEST_F(ObjParts, FindPartByIdOrderAndMainPart) {
  int32 p[] = {
      Part(10, 0),         // 0: digital display, a main part
      Part(16, 0, 10),     // 1: label attached to part 10
      Part(23, 0),         // 2
      Part(23, 2),         // 3
      Part(23, 2),         // 4
      Part(9, 0),          // 5: frame, the last main part
      Part(66, 0),         // 6: excluded from the main-part search
      Part(17, 1, 9),      // 7: attached, never the main part
  };
  struct Row {
    int32 id, order, expected;  // expected: index into p, -1 for none
  } rows[] = {
      {0, 0, 5},           {0, 7, 5},  // the order is not looked at for the main part
      {23, 0x7fffffff, 3},             // highest order, the first among equals
      {23, 2, 3},          {23, 0, 2}, {23, 1, -1}, {16, 0, 1}, {17, 1, 7}, {17, 0, -1},
      {44, 0x7fffffff, -1}, {66, 0, 6},
  };
  for (const Row &r : rows)
    EXPECT_EQ(ObjFindPart(heap_, ctl_, r.id, r.order), r.expected < 0 ? 0 : p[r.expected])
        << r.id << "/" << r.order;
}

TEST_F(ObjParts, ObjectsWithoutPartsFindNothing) {
  int32 label = VI::New(heap_, "Label");  // a decoration keeps no parts list
  kx::OHeapWord(heap_, label + 24) = 0x7777;
  EXPECT_EQ(ObjFindPart(heap_, label, 0, 0), 0);
  EXPECT_EQ(ObjFindPart(heap_, ctl_, 0, 0), 0);  // a control with no list yet
  EXPECT_EQ(ObjPartsAllHidden(heap_, ctl_, 10), 1);
  EXPECT_EQ(ObjHasPartKind(heap_, ctl_, 10), 0);
  EXPECT_EQ(ObjFindPart(heap_, 0, 0, 0), 0);
  EXPECT_EQ(ObjFindPart(heap_, 0x7ffffff0, 0, 0), 0);
}

TEST_F(ObjParts, DamagedListEntriesAreSkipped) {
  int32 good = Part(10);
  int32 list = kx::ObjRec<GrouperObjectRec>(heap_, ctl_)->partsList;
  ASSERT_EQ(ObjListInsert(heap_, &list, 0x7ffffff0, 0), 0);  // beyond the heap
  ASSERT_EQ(ObjListInsert(heap_, &list, 6, 0), 0);           // inside the header, misaligned
  ASSERT_EQ(ObjListInsert(heap_, &list, 0, 0), 0);
  kx::ObjRec<GrouperObjectRec>(heap_, ctl_)->partsList = list;
  EXPECT_EQ(ObjFindPart(heap_, ctl_, 10, 0), good);
  EXPECT_EQ(ObjFindPart(heap_, ctl_, 0, 0), good);
  EXPECT_EQ(ObjPartsAllHidden(heap_, ctl_, 10), 0);
  ObjClearPartMarks(heap_, ctl_);
  // A parts-list field that names no list.
  kx::ObjRec<GrouperObjectRec>(heap_, ctl_)->partsList = 0x7ffffff0;
  EXPECT_EQ(ObjFindPart(heap_, ctl_, 10, 0), 0);
}

TEST_F(ObjParts, ClearingMarksNeverWritesIntoABlockHeader) {
  // An entry 4 bytes before object b: its "scratch word" would be b's size
  // word, and the word before it (a's last body word) looks like a size.
  int32 a = NewOHeapObj(heap_, 16, 6), b = NewOHeapObj(heap_, 16, 6);
  ASSERT_EQ(b, a + 28);
  kx::OHeapWord(heap_, a + 12) = 0x40;
  Part(10);
  int32 list = kx::ObjRec<GrouperObjectRec>(heap_, ctl_)->partsList;
  ASSERT_EQ(ObjListInsert(heap_, &list, b - 4, 0), 0);
  kx::ObjRec<GrouperObjectRec>(heap_, ctl_)->partsList = list;
  kx::ClearRaisedFailures();
  ObjClearPartMarks(heap_, ctl_);
  EXPECT_EQ(GetOHeapObjSize(heap_, b), 16);
  CheckHeapBlocks(heap_);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(ObjParts, ListOffsetIntoAnotherObjectIsRefused) {
  Part(10);
  // A list offset inside a larger object, whose "size word" claims a huge
  // block and whose count runs far past the heap's end.
  int32 big = NewOHeapObj(heap_, 64, 6);
  int32 fake = big + 16;
  kx::OHeapWord(heap_, fake - 12) = 0x7FFFFFF0;
  kx::OHeapWord(heap_, fake) = 100000;
  kx::ObjRec<GrouperObjectRec>(heap_, ctl_)->partsList = fake;
  EXPECT_FALSE(ObjListIsValid(heap_, fake));
  EXPECT_EQ(ObjFindPart(heap_, ctl_, 0, 0), 0);
  EXPECT_EQ(ObjPartsAllHidden(heap_, ctl_, 10), 1);
}

TEST_F(ObjParts, AllHiddenAndPartKind) {
  Part(23, 0, 0, true);
  Part(23, 1, 0, true);
  Part(31, 0, 0, true);
  Part(31, 1, 0, false);
  Part(16, 0, 88);
  struct Row {
    int32 id, allHidden;
  } hidden[] = {{23, 1}, {31, 0}, {16, 0}, {99, 1}};
  for (const Row &r : hidden) EXPECT_EQ(ObjPartsAllHidden(heap_, ctl_, r.id), r.allHidden) << r.id;
  struct Kind {
    int32 value, has;
  } kinds[] = {{88, 1}, {0, 0}, {23, 0}, {89, 0}};
  for (const Kind &k : kinds) EXPECT_EQ(ObjHasPartKind(heap_, ctl_, k.value), k.has) << k.value;
}

TEST_F(ObjParts, ClearPartMarksClearsObjectAndParts) {
  int32 a = Part(10), b = Part(9);
  int32 other = VI::New(heap_, "Label");
  for (int32 o : {ctl_, a, b, other}) kx::ObjScratch(heap_, o) = 0x55;
  ObjClearPartMarks(heap_, ctl_);
  EXPECT_EQ(kx::ObjScratch(heap_, ctl_), 0);
  EXPECT_EQ(kx::ObjScratch(heap_, a), 0);
  EXPECT_EQ(kx::ObjScratch(heap_, b), 0);
  EXPECT_EQ(kx::ObjScratch(heap_, other), 0x55);
}

TEST_F(ObjParts, LinkedHeapOfTheRoot) {
  ASSERT_EQ(TMInit(), 0);
  VI vi;
  EXPECT_EQ(kx::HeapLinkedHeap(vi.bd), vi.fp);
  EXPECT_EQ(kx::HeapLinkedHeap(vi.fp), vi.bd);
  OHeap bare = NewOHeap(2000, kOHeapKindSCRH, 0, 0);
  EXPECT_EQ(kx::HeapLinkedHeap(bare), nullptr);
  DisposeOHeap(bare);
}

}  // namespace
