// Object lists, scratch objects, generic lists and pointer lists.
#include <gtest/gtest.h>

#include <vector>

#include "failurelog.h"
#include "kxgnrclist.h"
#include "kxobjlist.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pool.h"

using kx::RaisedFailure;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

class ObjList : public testing::Test {
 protected:
  void SetUp() override { heap_ = NewOHeap(1000, kOHeapKindBDHP, 0, 0); }
  void TearDown() override { DisposeOHeap(heap_); }
  // A list (class 7, body 8) holding the given values.
  int32 Make(std::vector<int32> values) {
    int32 list = NewOHeapObj(heap_, 8, 7);
    // The index lies past any count and is pinned to the end, so the values keep their order. The
    // list goes in by address because growing may move it and change its offset.
    for (int32 v : values) EXPECT_EQ(ObjListInsert(heap_, &list, v, 0x7FFFFFFF), 0);
    return list;
  }
  std::vector<int32> Values(int32 list) {
    std::vector<int32> out;
    for (int32 i = 0; i < ObjListCount(heap_, list); ++i) out.push_back(ObjListEntry(heap_, list, i));
    return out;
  }
  // Slots beyond the count, which must hold 0.
  std::vector<int32> Spare(int32 list) {
    std::vector<int32> out;
    // The body is one count word followed by the entries: 16 bytes give (16 - 4) / 4 = 3 slots.
    int32 room = (GetOHeapObjSize(heap_, list) - 4) / 4;
    for (int32 i = ObjListCount(heap_, list); i < room; ++i) out.push_back(kx::OHeapWord(heap_, list + 4 + 4 * i));
    return out;
  }
  OHeap heap_;
};

TEST_F(ObjList, InsertPinsTheIndex) {
  // Index 7 in a list of two appends and -3 inserts at the front; an index equal to the count, as
  // in the last row, is a plain append.
  struct Row {
    std::vector<int32> start;
    int32 value, index;
    std::vector<int32> expect;
  } rows[] = {{{}, 5, 0, {5}},           {{1, 2}, 5, 7, {1, 2, 5}},    {{1, 2}, 5, -3, {5, 1, 2}},
              {{1, 2, 3}, 5, 1, {1, 5, 2, 3}}, {{1, 2, 3}, 5, 3, {1, 2, 3, 5}}};
  for (const Row &r : rows) {
    int32 list = Make(r.start);
    EXPECT_EQ(ObjListInsert(heap_, &list, r.value, r.index), 0);
    EXPECT_EQ(Values(list), r.expect);
  }
}

TEST_F(ObjList, FullBodyGrowsBy16AndMayMove) {
  int32 list = Make({1});  // body 8: exactly full
  NewOHeapObj(heap_, 4, 6);  // a neighbour, so growth must move the list
  int32 before = list;
  EXPECT_EQ(GetOHeapObjSize(heap_, list), 8);
  EXPECT_EQ(ObjListInsert(heap_, &list, 2, 9), 0);
  EXPECT_NE(list, before);
  // The body goes from 8 to 16 bytes, room for three entries. With two in use one slot is spare,
  // and it must be 0.
  EXPECT_EQ(GetOHeapObjSize(heap_, list), 16);
  EXPECT_EQ(Values(list), (std::vector<int32>{1, 2}));
  EXPECT_EQ(Spare(list), std::vector<int32>{0});
  // Failure leaves the list as it was.
  for (int i = 3; i <= 7; ++i) ObjListInsert(heap_, &list, i, 9);
  // Seven entries and the count take 7 * 4 + 4 = 32 bytes, so the next insertion has to grow the
  // body.
  ASSERT_EQ(GetOHeapObjSize(heap_, list), 32) << "full again";
  int32 kept = list;
  NewOHeapObj(heap_, 4, 6);
  // From here the pool refuses to give the heap more memory, until the call with -1 lifts the
  // limit.
  kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
  // Fill the heap so that growth needs memory.
  while (NewOHeapObj(heap_, 64, 6)) {
  }
  // Objects without a body use up the remainders that were too small for 64 bytes, leaving no room
  // for the list to grow into.
  while (NewOHeapObj(heap_, 0, 6)) {
  }
  EXPECT_EQ(ObjListInsert(heap_, &list, 9, 9), mFullErr);
  kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
  ClearMemFull();
  // A failed insertion must neither change the caller's offset nor touch the entries.
  EXPECT_EQ(list, kept);
  EXPECT_EQ(Values(list), (std::vector<int32>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(ObjList, DeleteFindRemoveReplaceMove) {
  struct Row {
    std::vector<int32> start;
    int32 index, removed;
    std::vector<int32> expect;
  } deletes[] = {{{}, 0, 0, {}}, {{1, 2, 3}, 9, 3, {1, 2}}, {{1, 2, 3}, -1, 1, {2, 3}}, {{1, 2, 3}, 1, 2, {1, 3}}};
  // Deletion pins its index too: 9 takes the last entry and -1 the first. It returns the value
  // removed, or 0 when the list is empty, and the slot it vacates is cleared.
  for (const Row &r : deletes) {
    int32 list = Make(r.start);
    EXPECT_EQ(ObjListDeleteAt(heap_, list, r.index), r.removed);
    EXPECT_EQ(Values(list), r.expect);
    for (int32 s : Spare(list)) EXPECT_EQ(s, 0);
  }
  int32 list = Make({4, 7, 4, 9});
  EXPECT_EQ(ObjListFind(heap_, list, 4), 2) << "the later of two equal entries";
  EXPECT_EQ(ObjListFind(heap_, list, 8), -1);
  // Removal takes the entry the search finds, the one at index 2, so the first 4 stays in front.
  EXPECT_TRUE(ObjListRemove(heap_, list, 4));
  EXPECT_EQ(Values(list), (std::vector<int32>{4, 7, 9}));
  EXPECT_FALSE(ObjListRemove(heap_, list, 8));
  // Returns the index of the replaced entry, here 1, or -1 when the value is absent.
  EXPECT_EQ(ObjListReplace(heap_, list, 7, 70), 1);
  EXPECT_EQ(ObjListReplace(heap_, list, 8, 70), -1);
  EXPECT_TRUE(ObjListMoveToFront(heap_, list, 9));
  EXPECT_EQ(Values(list), (std::vector<int32>{9, 4, 70}));
  // The value is already in front, so nothing moves and the result is false, without an assertion.
  EXPECT_FALSE(ObjListMoveToFront(heap_, list, 9));
  EXPECT_EQ(Asserts(), 0);
  // Moving an absent value and removing the value 0 each raise an assertion, whereas removing the
  // absent 8 above just returned false.
  ObjListMoveToFront(heap_, list, 123);
  ObjListRemove(heap_, list, 0);
  EXPECT_EQ(Asserts(), 2);
}

TEST_F(ObjList, ShrinksOnlyWith16SpareBytes) {
  // Nine entries need 4 + 9 * 4 = 40 bytes; the body has grown to 48, room for eleven.
  int32 list = Make({1, 2, 3, 4, 5, 6, 7, 8, 9});  // body 48
  EXPECT_EQ(GetOHeapObjSize(heap_, list), 48);
  ObjListDeleteAt(heap_, list, 0);
  ObjListDeleteAt(heap_, list, 0);
  EXPECT_EQ(GetOHeapObjSize(heap_, list), 48) << "old count 8: 48 is not above 8 * 4 + 16";
  ObjListDeleteAt(heap_, list, 0);  // old count 7: 48 > 44, shrinks by 16
  EXPECT_EQ(GetOHeapObjSize(heap_, list), 32);
  EXPECT_EQ(Values(list), (std::vector<int32>{4, 5, 6, 7, 8, 9}));
  for (int32 s : Spare(list)) EXPECT_EQ(s, 0);
}

TEST_F(ObjList, CompactDropsZeros) {
  // Four entries need 20 bytes, so the body is 32 before the call. Compacting keeps the order of
  // the remaining entries and also shrinks the body, to 16.
  int32 list = Make({5, 0, 7, 0});
  ObjListCompact(heap_, list);
  EXPECT_EQ(Values(list), (std::vector<int32>{5, 7}));
  EXPECT_EQ(GetOHeapObjSize(heap_, list), 16);
  for (int32 s : Spare(list)) EXPECT_EQ(s, 0);
}

TEST_F(ObjList, ValidityAndScratchObjects) {
  int32 list = Make({1});
  EXPECT_TRUE(ObjListIsValid(heap_, list));
  EXPECT_FALSE(ObjListIsValid(heap_, 0));
  EXPECT_FALSE(ObjListIsValid(nullptr, list));
  // Five entries would need 24 bytes in a body of 8. The validity test answers false quietly; it
  // is the search on the damaged list that raises the single assertion counted below.
  kx::OHeapWord(heap_, list) = 5;  // count beyond the body
  EXPECT_FALSE(ObjListIsValid(heap_, list));
  EXPECT_EQ(ObjListFind(heap_, list, 1), -1);
  EXPECT_EQ(Asserts(), 1);
  kx::OHeapWord(heap_, list) = -1;
  EXPECT_FALSE(ObjListIsValid(heap_, list));

  ASSERT_EQ(InitScratchHeap(), 0);
  EXPECT_EQ(OHeapKind(ScratchHeap()), kOHeapKindSCRH);
  EXPECT_EQ(OHeapRoot(ScratchHeap()), 0);
  // Scratch objects are of class 6, not the list class 7, yet the list calls work on them: 8 bytes
  // hold the count and one entry.
  int32 obj = ScratchNewObj(8);
  EXPECT_EQ(OHeapObjClass(ScratchHeap(), obj), 6);
  EXPECT_EQ(ScratchListInsert(&obj, 42, 0), 0);
  EXPECT_EQ(ObjListEntry(ScratchHeap(), obj, 0), 42);
  ScratchDisposeObj(obj);
  // Once disposed of, the old offset must be reported as bad rather than still pass as an object.
  EXPECT_EQ(CheckOHeapObjID(ScratchHeap(), obj), objOffsetBadErr);
  ExitScratchHeap();
  EXPECT_EQ(ScratchHeap(), nullptr);
}

// ---- Generic lists ----

std::vector<int32> Elems(GList l) {
  std::vector<int32> out;
  for (int32 i = 0; i < GListCount(l, 4); ++i) out.push_back(*static_cast<int32 *>(GListElemPtr(l, 4, i)));
  return out;
}

TEST(GenericList, InsertDeleteAndPinning) {
  GList l = GListNew(2, 4);
  ASSERT_NE(l, nullptr);
  // A header of 12 bytes and two elements of 4 make 20.
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(l)), 20);
  // The rows work on one list in turn, so each expected result includes the insertions before it.
  struct Row {
    int32 value, index;
    std::vector<int32> expect;
  } inserts[] = {{1, 0, {1}}, {2, 9, {1, 2}}, {3, -5, {3, 1, 2}}, {4, 1, {3, 4, 1, 2}}};
  for (const Row &r : inserts) {
    // The argument 2 is the number of elements to grow by: the third insertion finds the list full
    // and raises its capacity from 2 to 4.
    EXPECT_EQ(GListInsert(l, &r.value, 4, 2, r.index), 0);
    EXPECT_EQ(Elems(l), r.expect);
  }
  EXPECT_EQ((*l)->capacity, 4);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(l)), 32) << "12 + 16 rounded up to 8";
  int32 five = 5;
  // The capacity decides, not the handle's size: its 32 bytes are 4 more than the four elements
  // use, but with a growth of 0 the list counts as full.
  EXPECT_EQ(GListInsert(l, &five, 4, 0, 0), mFullErr) << "full without growth";
  int32 out = -1;
  // Deletion pins index 99 to the last element and copies that element out before it clears the
  // slot.
  EXPECT_TRUE(GListDelete(l, &out, 4, 99));
  EXPECT_EQ(out, 2);
  EXPECT_EQ(*reinterpret_cast<int32 *>((*l)->elements + 12), 0) << "vacated slot cleared";
  EXPECT_TRUE(GListGet(l, &out, 4, 0));
  EXPECT_EQ(out, 3);
  // Reading does not pin its index: 3 equals the count, so the call fails and zero-fills the
  // caller's element.
  EXPECT_FALSE(GListGet(l, &out, 4, 3));
  EXPECT_EQ(out, 0);
  EXPECT_EQ(GListElemPtr(l, 4, -1), nullptr);
  // The element pointer may be null when the value is not wanted; the loop ends when the empty
  // list returns false.
  while (GListDelete(l, nullptr, 4, 0)) {
  }
  out = 7;
  EXPECT_FALSE(GListDelete(l, &out, 4, 0));
  EXPECT_EQ(out, 0) << "an empty list zero-fills the caller's element";
  GListDispose(l);
}

TEST(GenericList, FindSetCountTrimCopySort) {
  GList l = GListNew(5, 4);
  for (int32 v : {7, 3, 7, 1, 9}) GListInsert(l, &v, 4, 1, 99);
  int32 seven = 7, eight = 8;
  EXPECT_EQ(GListFind(&l, &seven, 4), 2);
  EXPECT_EQ(GListFind(&l, &eight, 4), -1);
  EXPECT_TRUE(GListRemoveElem(&l, &seven, 4));
  EXPECT_EQ(Elems(l), (std::vector<int32>{7, 3, 1, 9}));
  EXPECT_EQ(GListSetCount(l, 5, 4), 0);
  EXPECT_EQ(GListSetCount(l, 2, 4), 0);
  // Raising the count again must give zeros, not the 1 and 9 that were cut off by the call before.
  EXPECT_EQ(GListSetCount(l, 5, 4), 0);
  EXPECT_EQ(Elems(l), (std::vector<int32>{7, 3, 0, 0, 0}));
  EXPECT_EQ(GListSetCount(l, 8, 4), 0);
  EXPECT_EQ((*l)->capacity, 8);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(l)), 12 + 32);
  GListSetCount(l, 3, 4);
  // Trimming cuts the capacity to the count: 12 + 3 * 4 = 24 bytes.
  GListTrim(l, 4);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(l)), 24);
  EXPECT_EQ((*l)->capacity, 3);
  GList copy = nullptr;
  EXPECT_EQ(GListCopy(l, &copy, 4), 0);
  EXPECT_EQ(Elems(copy), Elems(l));
  // Returns the sign by subtraction, which cannot overflow for the small values used here.
  auto cmp = [](const void *a, const void *b) -> int32 { return *static_cast<const int32 *>(a) - *static_cast<const int32 *>(b); };
  GListSort(&copy, cmp, 4);
  EXPECT_EQ(Elems(copy), (std::vector<int32>{0, 3, 7}));
  int32 key = 3, missing = 5;
  EXPECT_EQ(GListBinSearch(copy, &key, cmp, 4), 1);
  // A missing key gives minus the insertion index minus 1: 5 belongs at index 2 of {0, 3, 7},
  // hence -3. The result stays negative even for index 0, so it cannot be taken for a match.
  EXPECT_EQ(GListBinSearch(copy, &missing, cmp, 4), -3);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
  EXPECT_EQ(GListCount(copy, 8), 0);
  EXPECT_EQ(GListCount(nullptr, 4), 0);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2) << "wrong element size and null list";
  GListDispose(copy);
  GListDispose(l);
}

TEST(PointerList, InsertAndDelete) {
  // Lays out a pointer list by hand, with capacity and count followed by the entries. The storage
  // is fixed, so a full list refuses the insertion with 1 instead of growing.
  struct {
    int32 capacity, count;
    void *entries[3];
  } rec{3, 0, {}};
  PtrList pl = reinterpret_cast<PtrList>(&rec);
  int a, b, c, d;
  // The indexes are pinned: 5 puts `a` first in the empty list, -1 puts `b` before it, and 1
  // places `c` between them, giving b, c, a.
  EXPECT_EQ(PtrListInsert(pl, &a, 5), 0);
  EXPECT_EQ(PtrListInsert(pl, &b, -1), 0);
  EXPECT_EQ(PtrListInsert(pl, &c, 1), 0);
  EXPECT_EQ(PtrListInsert(pl, &d, 0), 1) << "full";
  EXPECT_EQ(rec.entries[0], &b);
  EXPECT_EQ(rec.entries[1], &c);
  EXPECT_EQ(rec.entries[2], &a);
  // Index 9 takes the last entry and -4 the first. The vacated slot becomes null, and deleting
  // from the empty list returns null.
  EXPECT_EQ(PtrListDeleteAt(pl, 9), &a);
  EXPECT_EQ(rec.entries[2], nullptr);
  EXPECT_EQ(PtrListDeleteAt(pl, -4), &b);
  EXPECT_EQ(PtrListDeleteAt(pl, 0), &c);
  EXPECT_EQ(PtrListDeleteAt(pl, 0), nullptr);
}

}  // namespace
