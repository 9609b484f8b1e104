// Object backups and the undo-aware edits: pair lists, the decision to
// record, creation, disposal, resizing and list edits, the checks.
#include <algorithm>
#include <random>
#include <vector>

#include "kxinstr.h"
#include "undofixture.h"

using namespace undotest;

namespace {

using Backups = UndoVI;

int32 Pairs(OHeap h) {
  const int32 list = Root(h, kRootBkupListWord);
  return list ? W(h, list, 0) / 2 : 0;
}

TEST_F(Backups, AnObjectIsCopiedOncePerTransaction) {
  const int32 a = Owner(fp_);
  W(fp_, a, 1) = 10;
  ASSERT_EQ(UndoOpenTransaction(vi_, 5), 0);
  ASSERT_EQ(UndoBackupObj(fp_, a), 0);
  W(fp_, a, 1) = 11;
  ASSERT_EQ(UndoBackupObj(fp_, a), 0);
  W(fp_, a, 1) = 12;
  EXPECT_EQ(Pairs(fp_), 2) << "the root's pair and the object's";
  EXPECT_EQ(gBackUps, 1);
  const int32 copy = UndoGetBackup(fp_, a);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(W(fp_, copy, 1), 10) << "the copy holds the contents from before the first change";
  EXPECT_EQ(UndoGetBackup(fp_, copy), copy);
  EXPECT_EQ(UndoGetLiveObj(fp_, copy), a);
  EXPECT_EQ(UndoLiveOfBackup(fp_, copy), a);
  EXPECT_TRUE(UndoIsBkupObj(fp_, copy));
  EXPECT_FALSE(UndoIsBkupObj(fp_, a));
  EXPECT_EQ(UndoPairListIndexOf(fp_, copy), 0);
  EXPECT_EQ(UndoFindInPairList(fp_, 0, a), copy);
  int32 n = 0;
  EXPECT_EQ(UndoDescribeObj(fp_, copy, &n), 1);
  EXPECT_EQ(n, 1);
  int32 flags = 0;
  ASSERT_TRUE(UndoGetOpenFlags(Bkup(), &flags));
  EXPECT_TRUE(flags & kTrEdit);
  FreeOwner(fp_, a);
}

TEST_F(Backups, DisposingCreatingAndChangingInOneTransaction) {
  const int32 changed = Owner(fp_), kept = Owner(fp_);
  W(fp_, changed, 1) = 1;
  ASSERT_EQ(UndoOpenTransaction(vi_, 6), 0);
  // Changed, then disposed: its old contents come back into it and it
  // stays as the deletion backup; the earlier copy goes.
  ASSERT_EQ(UndoBackupObj(fp_, changed), 0);
  const int32 copy = UndoGetBackup(fp_, changed);
  W(fp_, changed, 1) = 2;
  ASSERT_EQ(UndoDisposeObj(fp_, changed), 0);
  EXPECT_EQ(W(fp_, changed, 1), 1);
  EXPECT_NE(CheckOHeapObjID(fp_, copy), 0) << "the earlier copy is freed";
  EXPECT_EQ(CheckOHeapObjID(fp_, changed), 0) << "the object stays allocated";
  EXPECT_EQ(UndoGetBackup(fp_, changed), changed);
  // Created, then disposed: nothing is left.
  const int32 made = UndoNewObj(fp_, 8, kClassGenericObject);
  ASSERT_NE(made, 0);
  const int32 pairs = Pairs(fp_);
  ASSERT_EQ(UndoDisposeObj(fp_, made), 0);
  EXPECT_EQ(Pairs(fp_), pairs - 1);
  EXPECT_NE(CheckOHeapObjID(fp_, made), 0);
  // Disposed untouched: kept as the backup.
  ASSERT_EQ(UndoDisposeObj(fp_, kept), 0);
  EXPECT_EQ(CheckOHeapObjID(fp_, kept), 0);
  EXPECT_EQ(UndoCheckHeapLists(fp_), 0);
  // Undo brings both back, live.
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(W(fp_, changed, 1), 1);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  FreeOwner(fp_, changed);
  FreeOwner(fp_, kept);
}

TEST_F(Backups, WhatIsNotRecorded) {
  const int32 a = Owner(fp_);
  const int32 label = NewOHeapObj(fp_, 48, kClassLabel);
  ASSERT_EQ(UndoOpenTransaction(vi_, 5), 0);
  struct Row {
    const char *what;
    int32 obj, flags;
    uInt32 execState, flags2;
    int32 want;
  } rows[] = {
      {"selection list", Root(fp_, kRootSelListWord), 0, 0, 0, 1},
      {"an object", a, 0, 0, 0, 0},
      {"running", a, 0, 2, 0, 1},
      {"running, forced", a, 1, 2, 0, 0},
      {"running label", label, 0, 2, 0, 2},
      {"suppressed", a, 0, 0, kVI2SuppressBackup, 1},
  };
  for (const Row &r : rows) {
    Rec()->execState = r.execState;
    Rec()->flags2 = r.flags2;
    EXPECT_EQ(UndoShouldRecord(nullptr, fp_, r.obj, r.flags), r.want) << r.what;
  }
  Rec()->execState = 0;
  Rec()->flags2 = 0;
  // Suppressed with changes of identity allowed and no current list: the
  // history stays.
  Rec()->flags2 = kVI2SuppressBackup | kVI2ObjIDChgOK;
  const int32 made = UndoNewObj(bd_, 8, kClassGenericObject);
  EXPECT_NE(Bkup(), nullptr);
  // Without that permission a creation purges.
  Rec()->flags2 = kVI2SuppressBackup;
  const int32 made2 = UndoNewObj(bd_, 8, kClassGenericObject);
  EXPECT_EQ(Bkup(), nullptr);
  Rec()->flags2 = 0;
  EXPECT_EQ(SetVISuppressBackup(vi_), 1);
  EXPECT_EQ(SetVISuppressBackup(vi_), 0);
  EXPECT_EQ(ClearVISuppressBackup(vi_), 1);
  EXPECT_EQ(ClearVISuppressBackup(vi_), 0);
  DisposeOHeapObj(bd_, made);
  DisposeOHeapObj(bd_, made2);
  DisposeOHeapObj(fp_, label);
  FreeOwner(fp_, a);
}

// A list edit gives the field a working copy; the object holding the field
// is backed up too, so that undo brings the old list back through it.
// Lookups in a list long enough to be indexed stay exact while pairs
// change in place: objects backed up and then disposed (the object becomes
// the backup, its copy goes), and lists that move while edited.
TEST_F(Backups, IndexedLookupsFollowPairsChangedInPlace) {
  std::vector<int32> objs, copies;
  for (int32 i = 0; i < 40; ++i) {
    objs.push_back(Owner(fp_, 24));
    W(fp_, objs.back(), 1) = 100 + i;
  }
  const int32 list = NewOHeapObj(fp_, 4, kClassList);
  W(fp_, objs[1], 3) = list;
  const auto before = Snapshot(fp_);
  ASSERT_EQ(UndoOpenTransaction(vi_, 8), 0);
  for (int32 o : objs) {
    ASSERT_EQ(UndoBackupObj(fp_, o), 0);
    copies.push_back(UndoGetBackup(fp_, o));
    W(fp_, o, 1) = -1;
  }
  ASSERT_GE(Pairs(fp_), 32);
  for (size_t i = 0; i < objs.size(); i += 2) {
    ASSERT_EQ(UndoDisposeObj(fp_, objs[i]), 0);
    EXPECT_EQ(UndoGetBackup(fp_, objs[i]), objs[i]) << i << ": the object is its own backup now";
    EXPECT_EQ(UndoGetLiveObj(fp_, objs[i]), 0) << i;
    EXPECT_EQ(UndoGetLiveObj(fp_, copies[i]), 0) << i << ": the freed copy is no pair's";
  }
  for (size_t i = 1; i < objs.size(); i += 2) {
    EXPECT_EQ(UndoGetBackup(fp_, objs[i]), copies[i]) << i;
    EXPECT_EQ(UndoGetLiveObj(fp_, copies[i]), objs[i]) << i;
  }
  // A list that grows until it moves: the pair of its working copy follows.
  for (int32 k = 0; k < 40; ++k) ASSERT_EQ(UndoListInsert(fp_, &W(fp_, objs[1], 3), k, k), 0);
  EXPECT_NE(UndoGetBackup(fp_, W(fp_, objs[1], 3)), 0) << "the moved list is still the live side of its pair";
  EXPECT_EQ(UndoCheckHeapLists(fp_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(Snapshot(fp_), before);
  EXPECT_EQ(W(fp_, objs[1], 3), list);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  for (int32 o : objs) FreeOwner(fp_, o);
}

TEST_F(Backups, ListEditsBackUpTheHolderOfTheField) {
  const int32 holder = Owner(fp_, 24);
  int32 list = NewOHeapObj(fp_, 4, kClassList);
  W(fp_, holder, 3) = list;
  const auto before = Snapshot(fp_);
  ASSERT_EQ(UndoOpenTransaction(vi_, 8), 0);
  ASSERT_EQ(UndoListInsert(fp_, &W(fp_, holder, 3), 77, 0), 0);
  EXPECT_NE(W(fp_, holder, 3), list) << "a working copy";
  EXPECT_NE(UndoGetBackup(fp_, holder), 0) << "the holder is backed up";
  EXPECT_EQ(ObjListEntry(fp_, W(fp_, holder, 3), 0), 77);
  EXPECT_EQ(UndoListReplace(fp_, &W(fp_, holder, 3), 77, 78), 0);
  EXPECT_EQ(UndoListMoveToFront(fp_, &W(fp_, holder, 3), 78), 0);
  EXPECT_EQ(UndoListRemove(fp_, &W(fp_, holder, 3), 78), 1);
  EXPECT_EQ(UndoListDeleteAt(fp_, &W(fp_, holder, 3), 0), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(Snapshot(fp_), before);
  EXPECT_EQ(W(fp_, holder, 3), list);
  FreeOwner(fp_, holder);
}

TEST_F(Backups, ResizingFollowsTheObject) {
  int32 a = Owner(fp_, 8);
  const int32 blocker = NewOHeapObj(fp_, 8, kClassGenericObject);
  ASSERT_EQ(UndoOpenTransaction(vi_, 5), 0);
  const int32 old = a;
  ASSERT_EQ(UndoResizeObj(fp_, &a, 400), 0);
  EXPECT_EQ(GetOHeapObjSize(fp_, a), 400);
  EXPECT_EQ(UndoGetLiveObj(fp_, a), a);
  if (a != old) {
    EXPECT_EQ(UndoGetLiveObj(fp_, old), 0);
  }
  EXPECT_EQ(UndoCheckHeapLists(fp_), 0);
  DisposeOHeapObj(fp_, blocker);
  UndoPurgeVI(vi_);
  FreeOwner(fp_, a);
}

// Random backups, creations, disposals, resizes and list edits in one
// transaction: every copy holds its object's bytes from when the
// transaction opened, created objects pair with 0, disposed ones stay
// allocated; dropping every entry gives every handle back.
TEST_F(Backups, RandomEditsKeepTheirBackupsExact) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    // Owners hold a handle and are changed; plain objects are also
    // disposed (a disposal puts the contents from before the transaction
    // back, which an owner's Dispose method would first have to release).
    std::vector<int32> objs;
    for (int i = 0; i < 12; ++i) {
      const int32 o = i < 6 ? Owner(fp_, 8 + 4 * (i % 5)) : NewOHeapObj(fp_, 8 + 4 * (i % 5), kOwner);
      W(fp_, o, 1) = round * 100 + i;
      objs.push_back(o);
    }
    const int32 holder = Owner(fp_, 16);
    W(fp_, holder, 2) = NewOHeapObj(fp_, 4, kClassList);
    const int32 handles = LiveHandles();
    std::map<int32, std::vector<uInt8>> original;
    for (int32 o : objs) original[o] = std::vector<uInt8>(*fp_ + o, *fp_ + o + GetOHeapObjSize(fp_, o));
    ASSERT_EQ(UndoOpenTransaction(vi_, 5), 0);
    std::vector<int32> disposed, created;
    auto gone = [&](int32 o) { return std::find(disposed.begin(), disposed.end(), o) != disposed.end(); };
    for (int step = 0; step < 40; ++step) {
      const size_t at = rng() % objs.size();
      const int32 pick = objs[at];
      switch (rng() % 5) {
        case 0:
          if (gone(pick)) break;
          ASSERT_EQ(UndoBackupObj(fp_, pick), 0);
          W(fp_, pick, 1) = int32(rng());
          break;
        case 1:
          if (const int32 m = UndoNewObj(fp_, 12, kClassGenericObject)) created.push_back(m);
          break;
        case 2:
          if (gone(pick) || at < 6) break;
          ASSERT_EQ(UndoDisposeObj(fp_, pick), 0);
          disposed.push_back(pick);
          break;
        case 3:
          ASSERT_EQ(UndoListInsert(fp_, &W(fp_, holder, 2), int32(rng() % 100), 0), 0);
          break;
        default:
          if (!created.empty()) {
            ASSERT_EQ(UndoDisposeObj(fp_, created.back()), 0);
            created.pop_back();
          }
      }
    }
    for (int32 o : objs) {
      const int32 b = UndoGetBackup(fp_, o);
      const int32 holdsBytes = gone(o) ? o : b;
      if (gone(o)) {
        EXPECT_EQ(CheckOHeapObjID(fp_, o), 0) << "disposed objects stay allocated";
        EXPECT_EQ(b, o);
      }
      if (!holdsBytes) continue;
      EXPECT_EQ(std::vector<uInt8>(*fp_ + holdsBytes, *fp_ + holdsBytes + GetOHeapObjSize(fp_, holdsBytes)),
                original[o])
          << "the bytes from the open";
    }
    for (int32 m : created) EXPECT_EQ(UndoLookupBackup(fp_, m), 0) << "created objects pair with 0";
    EXPECT_EQ(UndoCheckHeapLists(fp_), 0);
    UndoCloseTransaction(vi_);
    EXPECT_EQ(UndoCheckVI(vi_), 0);
    UndoStep(vi_, 0);  // the disposed ones are live again
    UndoPurgeVI(vi_);
    EXPECT_EQ(LiveHandles(), handles) << round;
    for (int32 o : objs) FreeOwner(fp_, o);
    DisposeOHeapObj(fp_, W(fp_, holder, 2));
    FreeOwner(fp_, holder);
    EXPECT_EQ(Root(fp_, kRootBkupListListWord), 0);
  }
}

TEST_F(Backups, LoadedHeapsLoseTheirUndoWordsWithoutFollowingThem) {
  Root(fp_, kRootBkupListWord) = 0x7777;
  Root(fp_, kRootBkupListListWord) = -8;
  Root(fp_, kRootBkupStateWord) = 3;
  UndoClearHeapFields(fp_);
  EXPECT_EQ(Root(fp_, kRootBkupListWord), 0);
  EXPECT_EQ(Root(fp_, kRootBkupListListWord), 0);
  EXPECT_EQ(Root(fp_, kRootBkupStateWord), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(Backups, AHeapLoadedAgainGetsOneListPerEditEntry) {
  const int32 a = Owner(bd_);
  Change(bd_, a, 1, 1);
  Change(bd_, a, 1, 2);
  UndoCloseTransaction(vi_);
  // The diagram is read again: its lists are new and empty.
  UndoDisposeHeapPairList(bd_, 1);
  UndoDisposeHeapPairList(bd_, 0);
  ASSERT_EQ(Root(bd_, kRootBkupListListWord), 0);
  ASSERT_EQ(UndoHeapStartLists(bd_), 0);
  EXPECT_EQ(ObjListCount(bd_, Root(bd_, kRootBkupListListWord)), 2);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  FreeOwner(bd_, a);
}

TEST_F(Backups, ChecksNameEachDamage) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 1);
  ASSERT_EQ(UndoCheckVI(vi_), 0);
  ASSERT_EQ(UndoCheckHeapLists(fp_), 0);
  const int32 list = Root(fp_, kRootBkupListWord);
  const int32 copy = UndoGetBackup(fp_, a);
  struct Row {
    const char *what;
    void (*damage)(OHeap fp, int32 list, int32 copy, OHeap bh);
    bool viLevel;
    int32 bit;
  } rows[] = {
      {"backup not an object", [](OHeap fp, int32 l, int32, OHeap) { W(fp, l, 4) = 0x10; }, false, kInsaneId},
      {"backup named twice", [](OHeap fp, int32 l, int32 c, OHeap) { W(fp, l, 2) = c; }, false, kInsaneIndex},
      {"live not an object", [](OHeap fp, int32 l, int32, OHeap) { W(fp, l, 3) = 0x10; }, false, kInsaneNotObj},
      {"class differs", [](OHeap fp, int32, int32 c, OHeap) { SetOHeapObjClass(fp, c, kClassLabel); }, false,
       kInsaneDupe},
      {"list count", [](OHeap, int32, int32, OHeap bh) { UndoEntryAt(bh, 0)->flags &= ~kTrEdit; }, true,
       kInsaneSize},
      {"orphan", [](OHeap, int32, int32, OHeap bh) { NewOHeapObj(bh, 8, kClassDataBackup); }, true, kInsaneOrphan},
  };
  for (const Row &r : rows) {
    OHeap bh = Bkup();
    std::vector<uInt8> fpSave(*fp_, *fp_ + AZGetHandleSize(fp_));
    std::vector<uInt8> bhSave(*bh, *bh + AZGetHandleSize(bh));
    r.damage(fp_, list, copy, bh);
    const int32 bits = r.viLevel ? UndoCheckVI(vi_) : UndoCheckHeapLists(fp_);
    EXPECT_TRUE(bits & r.bit) << r.what << " 0x" << std::hex << bits;
    // Back as it was.
    if (AZGetHandleSize(bh) == int32(bhSave.size())) std::memcpy(*bh, bhSave.data(), bhSave.size());
    std::memcpy(*fp_, fpSave.data(), fpSave.size());
    EXPECT_EQ(UndoCheckVI(vi_), 0) << r.what;
  }
  FreeOwner(fp_, a);
}

}  // namespace
