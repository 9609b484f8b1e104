// A VI of kind 2 with real panel and diagram heaps and a data space, for
// the undo tests, and small objects of a test class that own a handle.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "failurelog.h"
#include "kxclassmethods.h"
#include "kxclose.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxsavetree.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "mgmemory.h"

namespace undotest {

inline int32 &W(OHeap h, int32 obj, int word) { return kx::OHeapWord(h, obj + 4 * word); }
inline int32 &Root(OHeap h, int word) { return W(h, OHeapRoot(h), word); }

// The test class: an object of class 6 whose word 0 is an AZ handle it
// owns. Backing it up leaves the handle with the copy and gives the live
// object a handle of its own to change (BackUp); the history gives the
// copy's handle back when it lets the copy go (Commit).
constexpr int32 kOwner = kClassGenericObject;
inline int32 gBackUps = 0, gCommits = 0;
inline int32 OwnerBackUp(OHeap h, int32 copy, ObjArg live) {
  ++gBackUps;
  if (!W(h, copy, 0)) return 0;
  UHandle mine = AZNewHClr(8);
  if (!mine) return 2;
  W(h, live.Int(), 0) = reinterpret_cast<int32>(mine);
  return 0;
}
inline int32 OwnerCommit(OHeap h, int32 copy) {
  ++gCommits;
  if (UHandle mine = reinterpret_cast<UHandle>(W(h, copy, 0))) AZDisposeHandle(mine);
  W(h, copy, 0) = 0;
  return 0;
}

inline int32 LiveHandles() {
  MemStatRec m{};
  AZMemStats(&m);
  return m.nUnlockedHdls + m.nLockedHdls;
}

// The bytes of every object of a heap that the history does not own (its
// block's class word included), the root without its undo words.
inline std::map<int32, std::vector<uInt8>> *gSnap = nullptr;
inline std::map<int32, std::vector<uInt8>> SnapshotHeap(OHeap h) {
  std::map<int32, std::vector<uInt8>> out;
  gSnap = &out;
  IterOHeapObjs(h, [](OHeap heap, int32 obj) -> int32 {
    if (UndoIsBkupObj(heap, obj)) return 0;
    const int32 size = GetOHeapObjSize(heap, obj);
    std::vector<uInt8> bytes(*heap + obj - 4, *heap + obj + size);
    if (obj == OHeapRoot(heap))
      for (int w : {kRootBkupListWord, kRootBkupListListWord, kRootBkupStateWord})
        std::memset(bytes.data() + 4 + 4 * w, 0, 4);
    (*gSnap)[obj] = std::move(bytes);
    return 0;
  });
  return out;
}

class UndoVI : public testing::Test {
 protected:
  void SetUp() override {
    InstallUndoWiring();
    UndoSetDepth(8);
    UndoSetChecks(0);
    ObjSetMethod<kMsgBackUp>(kOwner, OwnerBackUp);
    ObjSetMethod<kMsgCommit>(kOwner, OwnerCommit);
    gBackUps = gCommits = 0;
    vi_ = AZNewHClr(sizeof(InstrRec));
    ds_ = DSNewHClr(kDataSpaceHeaderSize);
    ASSERT_TRUE(vi_ && ds_);
    Rec()->viType = kVITypeNormal;
    Rec()->state = kVIStateEditMode;
    Rec()->name[0] = 4;
    std::memcpy(Rec()->name + 1, "T.vi", 4);
    DSOf(ds_)->vi = vi_;
    Rec()->ds = ds_;
    fp_ = NewOHeap(4096, kOHeapKindFPHP, 132, kClassHdrExtension);
    bd_ = NewOHeap(4096, kOHeapKindBDHP, 132, kClassHdrExtension);
    Rec()->fpHeap = fp_;
    Rec()->bdHeap = bd_;
    for (OHeap h : {fp_, bd_}) {
      Root(h, 1) = reinterpret_cast<int32>(vi_);
      const int32 sel = NewOHeapObj(h, 16, kClassList);
      Root(h, 2) = sel;
    }
    Root(fp_, 11) = reinterpret_cast<int32>(bd_);
    Root(bd_, 11) = reinterpret_cast<int32>(fp_);
    panel_ = NewOHeapObj(fp_, 76, kClassFrontPanel);
    Root(fp_, 0) = panel_;
    W(fp_, panel_, 14) = reinterpret_cast<int32>(ds_);
    diagram_ = NewOHeapObj(bd_, 64, kClassDiagram);
    Root(bd_, 0) = diagram_;
  }
  void TearDown() override {
    UndoPurgeVI(vi_);
    DisposeOHeap(fp_);
    DisposeOHeap(bd_);
    DSDisposeHandle(ds_);
    AZDisposeHandle(vi_);
    ObjSetErrorMethod(kOwner, kMsgBackUp);
    ObjSetErrorMethod(kOwner, kMsgCommit);
    ObjNeighbourHooks() = ObjNeighbours{};
    ObjEditHooks() = ObjEditNeighbours{};
    ObjDataHooks() = ObjDataNeighbours{};
    CloseNeighbourHooks() = CloseNeighbours{};
    LoadNeighbourHooks() = LoadNeighbours{};
    SaveTreeHooks() = SaveTreeNeighbours{};
    TypeMgrHooks() = TypeMgrNeighbours{};
    UndoHooks() = UndoNeighbours{};
    UndoSetDepth(8);
    InstallClassMethods();
  }
  InstrRec *Rec() { return reinterpret_cast<InstrRec *>(*vi_); }
  OHeap Bkup() { return UndoGetBkupHeap(vi_); }
  // An object of the test class that owns a handle, made outside any
  // transaction.
  int32 Owner(OHeap h, int32 size = 16) {
    const int32 o = NewOHeapObj(h, size, kOwner);
    W(h, o, 0) = reinterpret_cast<int32>(AZNewHClr(8));
    return o;
  }
  void FreeOwner(OHeap h, int32 o) {
    if (UHandle mine = reinterpret_cast<UHandle>(W(h, o, 0))) AZDisposeHandle(mine);
    DisposeOHeapObj(h, o);
  }
  // A transaction that changes a word of an object.
  void Change(OHeap h, int32 obj, int word, int32 value, int32 action = kUndoGeneric) {
    ASSERT_EQ(UndoOpenTransaction(vi_, action), 0);
    ASSERT_EQ(UndoBackupObj(h, obj), 0);
    W(h, obj, word) = value;
  }
  // (redo entries, undoable entries).
  std::pair<int32, int32> Counts() { return {UndoCountEntries(Bkup(), 2), UndoCountEntries(Bkup(), 1)}; }

  std::map<int32, std::vector<uInt8>> Snapshot(OHeap h) { return SnapshotHeap(h); }
  std::vector<uInt8> VIBytes() { return std::vector<uInt8>(*vi_, *vi_ + sizeof(InstrRec)); }

  UHandle vi_ = nullptr, ds_ = nullptr;
  OHeap fp_ = nullptr, bd_ = nullptr;
  int32 panel_ = 0, diagram_ = 0;
};

}  // namespace undotest
