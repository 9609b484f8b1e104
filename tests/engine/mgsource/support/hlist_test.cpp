/*
 * Exercises a list of object pointers kept in a resizable memory handle: a 4-byte count followed
 * by 4-byte slots. Beyond the entries, the tests check the exact handle size after growing and
 * shrinking, and that vacated slots are zeroed. The memory zones are set up once for the whole
 * run, then the fixture creates and disposes one list per test. Slot arithmetic uses 4 bytes per
 * entry while access goes through void pointers, so the two agree only where pointers are 32 bits
 * wide.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "failurelog.h"
#include "hlist.h"
#include "memzone.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgsort.h"
#include "pool.h"

using kx::RaisedFailure;

namespace {

// Runs once before the first test, because the fixture's SetUp already allocates handles and needs
// the zones to exist.
class MemoryEnvironment : public testing::Environment {
  void SetUp() override { ASSERT_EQ(InitMemoryZones(), mgNoErr); }
};
// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto *gMemoryEnv = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// Makes a fake object pointer from a small integer. Such entries may be stored and compared but
// never dereferenced.
void *E(uintptr_t v) { return reinterpret_cast<void *>(v); }

class HObjListTest : public testing::Test {
 protected:
  void SetUp() override {
    // Four cleared bytes are a count of 0 and no slots, so the first insert has to grow the
    // handle.
    list_ = reinterpret_cast<HObjList>(AZNewHClr(4));
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override { AZDisposeHandle(reinterpret_cast<UHandle>(list_)); }

  int32 Size() const { return AZGetHandleSize(reinterpret_cast<UHandle>(list_)); }
  // The entries, followed by every slot past the count that the handle holds.
  std::vector<uintptr_t> Entries() const {
    std::vector<uintptr_t> v;
    for (int32 i = 0; i < (*list_)->count; ++i) v.push_back(reinterpret_cast<uintptr_t>(Slot(i)));
    return v;
  }
  // Capacity comes from the handle size, not the count: 48 bytes hold (48 - 4) / 4 = 11 slots.
  std::vector<uintptr_t> SpareSlots() const {
    std::vector<uintptr_t> v;
    for (int32 i = (*list_)->count; i < (Size() - 4) / 4; ++i)
      v.push_back(reinterpret_cast<uintptr_t>(Slot(i)));
    return v;
  }
  // Goes through the handle on each call because resizing may move the block; a pointer kept
  // across an insert or delete could dangle.
  void *Slot(int32 i) const { return reinterpret_cast<void **>(reinterpret_cast<uint8 *>(*list_) + 4)[i]; }
  // The huge index is pinned to the end, so entries are appended in order. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void Fill(std::initializer_list<uintptr_t> entries) {
    for (uintptr_t e : entries) ASSERT_EQ(HObjListInsert(list_, 0x7FFFFFFF, E(e)), mgNoErr);
  }

  HObjList list_ = nullptr;
};

using V = std::vector<uintptr_t>;

}  // namespace

TEST_F(HObjListTest, InsertPinsTheIndexAndGrowsBy16) {
  struct {
    int32 index;
    uintptr_t entry;
    V want;
    int32 size;
  } steps[] = {
      {0, 10, {10}, 16},                        // 4 bytes: no room, (4 + 16) & ~15
      {100, 20, {10, 20}, 16},                  // past the end: appended
      {-5, 30, {30, 10, 20}, 16},               // before the start: first
      {1, 40, {30, 40, 10, 20}, 32},            // 16 bytes hold three entries
      {0x7FFFFFFF, 50, {30, 40, 10, 20, 50}, 32},
      {4, 60, {30, 40, 10, 20, 60, 50}, 32},
      {6, 70, {30, 40, 10, 20, 60, 50, 70}, 32},
      {7, 80, {30, 40, 10, 20, 60, 50, 70, 80}, 48},
  };
  // The steps build on one list, so their order matters. The last one needs 4 + 8 * 4 = 36 bytes,
  // which no longer fit in 32.
  for (auto &s : steps) {
    ASSERT_EQ(HObjListInsert(list_, s.index, E(s.entry)), mgNoErr);
    EXPECT_EQ(Entries(), s.want) << "inserting " << s.entry;
    EXPECT_EQ(Size(), s.size) << "inserting " << s.entry;
    EXPECT_EQ(kx::HObjListCount(list_), (int32)s.want.size());
  }
}

TEST_F(HObjListTest, DeletePinsTheIndexClearsTheSlotAndShrinks) {
  Fill({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});  // 48 bytes
  ASSERT_EQ(Size(), 48);
  struct {
    int32 index;
    uintptr_t gone;
    V want;
    int32 size;
  } steps[] = {
      {-5, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 48},
      {0x7FFFFFFF, 11, {2, 3, 4, 5, 6, 7, 8, 9, 10}, 48},
      {4, 6, {2, 3, 4, 5, 7, 8, 9, 10}, 48},
      {0, 2, {3, 4, 5, 7, 8, 9, 10}, 48},  // old count 8: 8 * 4 + 16 = 48, not below
      {0, 3, {4, 5, 7, 8, 9, 10}, 32},     // old count 7: 44 < 48, a multiple: 16 less
      {3, 8, {4, 5, 7, 9, 10}, 32},
      {0, 4, {5, 7, 9, 10}, 32},
      {1, 7, {5, 9, 10}, 32},
      {1, 9, {5, 10}, 16},
      {9, 10, {5}, 16},
      {0, 5, {}, 16},
  };
  // The handle shrinks only when the old count * 4 + 16 is below its size. With old count 4 that
  // is 32, not below 32, so it stays; with old count 3 it is 28, so it drops to 16. The two
  // entries left then still have one free slot, and an insert right after a delete needs no
  // resize.
  for (auto &s : steps) {
    EXPECT_EQ(HObjListDelete(list_, s.index), E(s.gone)) << s.index;
    EXPECT_EQ(Entries(), s.want) << "deleting " << s.gone;
    EXPECT_EQ(Size(), s.size) << "deleting " << s.gone;
    for (uintptr_t spare : SpareSlots()) EXPECT_EQ(spare, 0u) << "deleting " << s.gone;
  }
  EXPECT_EQ(HObjListDelete(list_, 0), nullptr);  // empty
}

TEST_F(HObjListTest, ShrinkRoundsAnOddSizeDown) {
  // 37 bytes already have room for eight entries, so filling in two doesn't resize the handle and
  // the odd size survives until the delete.
  ASSERT_EQ(AZSetHSzClr(reinterpret_cast<UHandle>(list_), 37), mgNoErr);
  Fill({1, 2});
  ASSERT_EQ(Size(), 37);
  // Old count 2: 8 + 16 = 24 < 37, so the size goes down to 32.
  EXPECT_EQ(HObjListDelete(list_, 0), E(1));
  // One delete takes off one step at most: the remaining entry would fit in 16 bytes, yet the size
  // stops at 32.
  EXPECT_EQ(Size(), 32);
  EXPECT_EQ(Entries(), V{2});
}

TEST_F(HObjListTest, SearchFindsTheLastEqualEntry) {
  Fill({7, 8, 7, 9});
  EXPECT_EQ(HObjListSearch(list_, E(7)), 2);
  EXPECT_EQ(HObjListSearch(list_, E(9)), 3);
  EXPECT_EQ(HObjListSearch(list_, E(5)), -1);
  EXPECT_EQ(HObjListSearch(list_, nullptr), -1);

  // Deletes the entry that the search finds, index 2, so the first 7 stays in place.
  EXPECT_EQ(HObjListSearchDelete(list_, E(7)), 1);
  EXPECT_EQ(Entries(), (V{7, 8, 9}));
  EXPECT_EQ(HObjListSearchDelete(list_, E(5)), 0);
  EXPECT_EQ(Entries(), (V{7, 8, 9}));
}

TEST_F(HObjListTest, BringToFront) {
  Fill({1, 2, 3, 4});
  // The result is 1 only when the entry was moved. Being first already and being absent both give
  // 0.
  EXPECT_EQ(HObjListBringToFront(list_, E(3)), 1);
  EXPECT_EQ(Entries(), (V{3, 1, 2, 4}));
  EXPECT_EQ(HObjListBringToFront(list_, E(3)), 0);  // first already
  EXPECT_EQ(Entries(), (V{3, 1, 2, 4}));
  EXPECT_TRUE(kx::RaisedFailures().empty());

  kx::SetDebugging(true);
  EXPECT_EQ(HObjListBringToFront(list_, E(9)), 0);
  // Switched off before the ASSERT below, which could leave the test early with debugging still
  // on.
  kx::SetDebugging(false);
  auto raised = kx::RaisedFailures();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].kind, RaisedFailure::DebugLine);
  EXPECT_EQ(raised[0].text, "HObjListBringToFront: object not found!!!");
  EXPECT_EQ(Entries(), (V{3, 1, 2, 4}));
}

TEST_F(HObjListTest, CompactKeepsOrderZeroesTheRestAndTrims) {
  // Eleven entries fill the 48 bytes exactly, so there are no spare slots until compaction makes
  // some.
  Fill({0, 1, 0, 2, 3, 0, 0, 4, 0, 5, 0});
  ASSERT_EQ(Size(), 48);
  HCompactObjList(list_);
  EXPECT_EQ(Entries(), (V{1, 2, 3, 4, 5}));
  EXPECT_EQ(Size(), 32);  // (5 * 4 + 19) & ~15 = 32
  for (uintptr_t spare : SpareSlots()) EXPECT_EQ(spare, 0u);

  // Five entries plus two nulls need 4 + 7 * 4 = 32 bytes, so nothing grows. Compaction then
  // computes 32 again and has nothing to trim.
  Fill({0, 0});
  HCompactObjList(list_);
  EXPECT_EQ(Entries(), (V{1, 2, 3, 4, 5}));
  EXPECT_EQ(Size(), 32);  // not smaller than it is: left

  // Nulls the slots directly and leaves the count at 5, so compaction has to remove every entry:
  // (0 * 4 + 19) & ~15 = 16.
  for (int i = 0; i < 5; ++i) *reinterpret_cast<void **>(reinterpret_cast<uint8 *>(*list_) + 4 + 4 * i) = nullptr;
  HCompactObjList(list_);
  EXPECT_EQ(Entries(), V{});
  EXPECT_EQ(Size(), 16);
}

TEST_F(HObjListTest, FailedGrowthLeavesTheListAsItWas) {
  Fill({1, 2, 3});
  ASSERT_EQ(Size(), 16);
  kxplat::Pool *pool = MemZoneRecord(kAZZone)->pool;
  // Three entries fill the 16 bytes, so the next insert must allocate, and 0 makes that allocation
  // fail at once.
  kxplat::PoolFailAfter(pool, 0);
  MgErr err = HObjListInsert(list_, 1, E(4));
  // Failure injection ends before the checks, since the repeated insert further down must be able
  // to allocate.
  kxplat::PoolFailAfter(pool, -1);
  ClearMemFull();
  EXPECT_EQ(err, mFullErr);
  EXPECT_EQ(Entries(), (V{1, 2, 3}));
  EXPECT_EQ(Size(), 16);
  EXPECT_EQ(HObjListInsert(list_, 1, E(4)), mgNoErr);
  EXPECT_EQ(Entries(), (V{1, 4, 2, 3}));
}

TEST_F(HObjListTest, AnEmptyHandleIsAnEmptyList) {
  // This handle has no bytes at all, not even a count. It must be taken for an empty list rather
  // than a damaged one, so no failure may be raised.
  UHandle h = AZNewHandle(0);
  auto list = reinterpret_cast<HObjList>(h);
  EXPECT_EQ(kx::HObjListCount(list), 0);
  EXPECT_EQ(HObjListDelete(list, 0), nullptr);
  EXPECT_EQ(HObjListSearch(list, E(1)), -1);
  HCompactObjList(list);
  EXPECT_EQ(HObjListInsert(list, 0, E(1)), mgNoErr);
  EXPECT_EQ(AZGetHandleSize(h), 16);
  EXPECT_EQ((*list)->count, 1);
  EXPECT_EQ(HObjListSearch(list, E(1)), 0);
  EXPECT_TRUE(kx::RaisedFailures().empty());
  AZDisposeHandle(h);
}

TEST_F(HObjListTest, NullOrDamagedListsAreConsistencyFailures) {
  EXPECT_EQ(HObjListInsert(nullptr, 0, E(1)), mgArgErr);
  EXPECT_EQ(HObjListDelete(nullptr, 0), nullptr);
  EXPECT_EQ(HObjListSearch(nullptr, E(1)), -1);
  HCompactObjList(nullptr);
  // The combined operations also raise just one assertion for a null list, not one for each inner
  // step, which makes six for the six calls.
  EXPECT_EQ(HObjListSearchDelete(nullptr, E(1)), 0);
  EXPECT_EQ(HObjListBringToFront(nullptr, E(1)), 0);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 6);

  // Starts the count afresh, so the six failures above don't add to the five expected below.
  kx::ClearRaisedFailures();
  Fill({1, 2});
  (*list_)->count = 1000;  // more entries than the 16-byte handle holds
  EXPECT_EQ(kx::HObjListCount(list_), 0);
  EXPECT_EQ(HObjListInsert(list_, 0, E(3)), mCorruptErr);
  EXPECT_EQ(HObjListDelete(list_, 0), nullptr);
  EXPECT_EQ(HObjListSearch(list_, E(1)), -1);
  HCompactObjList(list_);
  (*list_)->count = -1;
  EXPECT_EQ(HObjListSearch(list_, E(1)), -1);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 5);
  // No operation may resize a handle whose count can't be believed.
  EXPECT_EQ(Size(), 16);
  (*list_)->count = 2;
}
