// A VI with a panel heap and a diagram heap linked to each other, and
// helpers that build panel and diagram objects in them with their fields set.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "tdbuild.h"

namespace paneltest {

// Memory zones and the type manager, started once per test program.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(TMInit(), 0);
  }
};

inline int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }

inline std::vector<uInt8> P(const char *s) {
  std::vector<uInt8> v(1 + std::strlen(s));
  v[0] = static_cast<uInt8>(std::strlen(s));
  std::memcpy(v.data() + 1, s, v[0]);
  return v;
}

inline int32 &Word(OHeap h, int32 obj, int32 at) { return kx::OHeapWord(h, obj + at); }

struct VI {
  InstrHandle vi = nullptr;
  OHeap fp = nullptr, bd = nullptr;
  VI() {
    vi = AZNewHClr(kInstrRecSize);
    fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
    bd = NewOHeap(4000, kOHeapKindBDHP, 132, 126);
    for (OHeap h : {fp, bd}) Word(h, OHeapRoot(h), 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
    Word(fp, OHeapRoot(fp), 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(bd);
    Word(bd, OHeapRoot(bd), 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(fp);
    *reinterpret_cast<int32 *>(*vi + kInstrFPHeap) = reinterpret_cast<int32>(fp);
    *reinterpret_cast<int32 *>(*vi + kInstrBDHeap) = reinterpret_cast<int32>(bd);
    EXPECT_EQ(TMNewVI(vi), 0);
  }
  ~VI() {
    TMDisposeVI(vi);
    DisposeOHeap(fp);
    DisposeOHeap(bd);
    AZDisposeHandle(vi);
  }
  VI(const VI &) = delete;
  VI &operator=(const VI &) = delete;

  // A new object of the named class (the first class of that name).
  static int32 New(OHeap h, const char *cls) {
    auto name = P(cls);
    int32 obj = ObjNew(h, name.data(), 0);
    EXPECT_NE(obj, 0) << cls;
    return obj;
  }
  // A new object of a class index.
  static int32 NewOf(OHeap h, int32 cls) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    return NewOHeapObj(h, rec->instanceSize, cls);
  }
  // Gives `part` the owner, id, order and attachment and appends it to the
  // owner's parts list (made when missing).
  static void AddPart(OHeap h, int32 owner, int32 part, int32 id, int32 order = 0, int32 master = 0) {
    ObjPartHeader *p = kx::PartHdr(h, part);
    p->owner = owner;
    p->partID = static_cast<int16>(id);
    p->partOrder = static_cast<int16>(order);
    p->masterPart = static_cast<int16>(master);
    int32 list = kx::ObjRec<GrouperObjectRec>(h, owner)->partsList;
    if (!list) {
      list = NewOHeapObj(h, 8, 7);
      Word(h, list, 0) = 0;
    }
    ASSERT_EQ(ObjListInsert(h, &list, part, ObjListCount(h, list)), 0);
    kx::ObjRec<GrouperObjectRec>(h, owner)->partsList = list;
  }
  // A type ID of the VI for a descriptor in the notation of the standard table.
  TypeID Type(const char *notation) {
    tdtest::Bytes b = tdtest::TD(notation);
    return TMAddTypeDesc(fp, b.data());
  }
  // A control of the class under a front-panel data controller.
  int32 Control(const char *cls, TypeID type, int32 *dco = nullptr) {
    int32 c = New(fp, "FrontPanelDataController");
    int32 d = New(fp, cls);
    kx::ObjRec<FrontPanelDataControllerRec>(fp, c)->ddo = d;
    kx::ObjRec<DataControllerRec>(fp, c)->typeDesc = type;
    kx::ObjRec<DataDisplayObjectRec>(fp, d)->typeDesc = type;
    kx::PartHdr(fp, d)->owner = c;
    if (dco) *dco = c;
    return d;
  }
};

}  // namespace paneltest
