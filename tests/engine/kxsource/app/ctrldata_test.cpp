// Values of controls carried across changes of their type in the started
// engine: a control placed on a VI's panel, its data space allocated by the
// compiler, its type changed as the editor changes it (the old controller
// and control kept as undo copies, the new ones marked), and the data
// manager run through the classes' DataOp methods that the engine's wiring
// registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "appenv.h"
#include "embed.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "ia32asm.h"
#include "kxcode.h"
#include "kxcompiler.h"
#include "kxctrlneighbours.h"
#include "kxdataptr.h"
#include "kxdatamgr.h"
#include "kxenginewiring.h"
#include "kxfpdata.h"
#include "kxincdec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxkeynav.h"
#include "kxrange.h"
#include "kxrangedlg.h"
#include "kxscalemap.h"
#include "kxtextpart.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "quietcode.h"
#include "wport.h"
#include "shellneighbours.h"
#include "tdbuild.h"

namespace {

using kxtest::QuietCodeSegment;

void NoFaults() {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  kx::ClearRaisedFailures();
}

// The undo copies of the objects being changed: live object to copy.
std::vector<std::pair<int32, int32>> gCopies;

class CtrlData : public apptest::AppEnvTest {
 protected:
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    kx::ClearRaisedFailures();
    gCopies.clear();
    ObjDataHooks().undoGetBackup = [](OHeap, int32 obj) {
      for (auto &c : gCopies)
        if (c.first == obj || c.second == obj) return c.second;
      return 0;
    };
    ObjDataHooks().undoGetLiveObj = [](OHeap, int32 obj) {
      for (auto &c : gCopies)
        if (c.second == obj) return c.first;
      return obj;
    };
  }
  void TearDown() override {
    ObjDataHooks().undoGetBackup = nullptr;
    ObjDataHooks().undoGetLiveObj = nullptr;
    AppEnvTest::TearDown();
  }
  static OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
  static int32 Top(OHeap heap) { return kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord); }
  static UPtr Value(OHeap heap, int32 obj, int32 mode) {
    return reinterpret_cast<UPtr>(static_cast<uintptr_t>(
        static_cast<uInt32>(ObjSendGetDataPtr(heap, obj, 0, mode, static_cast<UPtr *>(nullptr)))));
  }
  // A copy of an object's body in the same heap, as the undo layer keeps it.
  static int32 CopyOf(OHeap heap, int32 obj) {
    const int32 size = GetOHeapObjSize(heap, obj);
    const int32 copy = NewOHeapObj(heap, size, OHeapObjClass(heap, obj));
    std::memcpy(*heap + copy, *heap + obj, size_t(size));
    gCopies.emplace_back(obj, copy);
    return copy;
  }
  // A VI with one control of the type on its panel, compiled so that it
  // has its data space.
  struct Placed {
    InstrHandle vi = nullptr;
    OHeap heap = nullptr;
    int32 ctl = 0, dco = 0;
  };
  Placed Place(const char *notation) {
    return PlaceMade([&](OHeap heap) {
      tdtest::Bytes td = tdtest::TD(notation);
      const TypeID type = TMAddTypeDesc(heap, td.data());
      const int32 ctl = StdCtrlForType(heap, heap, type, heap, 0, kStyleModern);
      // An array of more dimensions takes them as the editor gives them
      // (the standard control of an array has one).
      if (ctl) kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = type;
      return ctl;
    });
  }
  // A VI with the control `make` gives on its panel (adopted by the panel,
  // which gives it its controller), compiled.
  Placed PlaceMade(const std::function<int32(OHeap)> &make) {
    Placed p;
    // Each VI its own name.
    static int serial = 0;
    uInt8 name[16];
    name[0] = uInt8(std::snprintf(reinterpret_cast<char *>(name + 1), sizeof name - 1, "Data%d.vi", ++serial));
    p.vi = NewVICore(name, kVITypeNormal);
    if (!p.vi) {
      ADD_FAILURE() << "no VI";
      return p;
    }
    p.heap = Panel(p.vi);
    p.ctl = make(p.heap);
    if (!p.ctl || ObjSendAdopt(p.heap, Top(p.heap), p.ctl, 0x7fffffff) != 1) {
      ADD_FAILURE() << "the control is not placed";
      return p;
    }
    p.dco = kx::PartHdr(p.heap, p.ctl)->owner;
    // The editor gives the controller the control's type.
    kx::ObjRec<DataControllerRec>(p.heap, p.dco)->typeDesc = kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc;
    CompilerHooks().genVICode = [](CompileContext &, InstrHandle vi) {
      if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
      Rec(vi)->cs = QuietCodeSegment();
      return 0;
    };
    Rec(p.vi)->state |= kVIStateCompileNeeded | kVIStateTypePropNeeded;
    CompileVI(p.vi);
    CompilerHooks().genVICode = nullptr;
    // The compile may have compacted the heap: the objects are found again.
    const int32 list = kx::OHeapWord(p.heap, Top(p.heap) + kClusterDdoList);
    p.dco = ObjListIsValid(p.heap, list) && ObjListCount(p.heap, list) ? ObjListEntry(p.heap, list, 0) : 0;
    p.ctl = p.dco ? kx::ObjRec<FrontPanelDataControllerRec>(p.heap, p.dco)->ddo : 0;
    // The compile gives the placed control's controller its entry.
    if (p.dco) {
      EXPECT_NE(kx::ObjRec<FrontPanelDataControllerRec>(p.heap, p.dco)->dsOffset, 0);
    }
    NoFaults();
    return p;
  }
  // The data pairs of an object forgotten, so that it is given new data.
  static void ForgetData(OHeap heap, int32 obj) {
    const int32 cls = OHeapObjClass(heap, obj);
    const auto clear = [&](int32 ds, int32 td) { kx::OHeapWord(heap, obj + ds) = kx::OHeapWord(heap, obj + td) = 0; };
    if (ObjIsA(heap, obj, kClassNumeric)) clear(kNumDsOffset, kNumTdOffset);
    if (cls == kClassArray) clear(kArrayDsOffset, kArrayTdOffset);
    if (cls == kClassScale) clear(offsetof(ScaleRec, dsOffset), offsetof(ScaleRec, tdOffset));
    if (cls == kClassTable) clear(offsetof(TableRec, privOffset), offsetof(TableRec, privTDOffset));
    if (cls == kClassGraphChart) {
      clear(offsetof(GraphRec, dsOffset), offsetof(GraphRec, tdOffset));
      clear(offsetof(GraphRec, histDSOffset), offsetof(GraphRec, histTDOffset));
      clear(offsetof(GraphRec, colorDSO), offsetof(GraphRec, colorTDO));
    }
    kx::PartHdr(heap, obj)->flags |= kObjFlagDataMoved;
  }
  // A part of a control changed with it: backed up, given the type (0
  // keeps its own), its data forgotten.
  static void ChangePart(Placed &p, int32 part, const char *notation) {
    CopyOf(p.heap, part);
    if (notation) {
      tdtest::Bytes td = tdtest::TD(notation);
      kx::ObjRec<DataDisplayObjectRec>(p.heap, part)->typeDesc = TMAddTypeDesc(p.heap, td.data());
    }
    ForgetData(p.heap, part);
  }
// The editor's change of type: undo copies of controller and control,
  // the new type on both, their entries to be placed anew, both marked.
  static void ChangeType(Placed &p, const char *notation) {
    tdtest::Bytes td = tdtest::TD(notation);
    ChangeTypeTo(p, TMAddTypeDesc(p.heap, td.data()));
  }
  static void ChangeTypeTo(Placed &p, TypeID type) {
    CopyOf(p.heap, p.dco);
    CopyOf(p.heap, p.ctl);
    auto *c = kx::ObjRec<FrontPanelDataControllerRec>(p.heap, p.dco);
    c->dco.typeDesc = type;
    c->dsOffset = c->tdOffset = 0;
    kx::PartHdr(p.heap, p.dco)->flags |= kObjFlagDataMoved;
    kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc = type;
    ForgetData(p.heap, p.ctl);
  }
};

template <class T>
T Read(const UPtr p) {
  T v{};
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Write(UPtr p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// An int32 numeric becomes a double: its value, default, minimum, maximum
// and increment are converted, and stepping then honours the new range.
TEST_F(CtrlData, AnInt32NumericBecomesADoubleKeepingValueRangeAndIncrement) {
  Wire();
  Placed p = Place("i32");
  ASSERT_NE(p.ctl, 0);
  ASSERT_NE(Rec(p.vi)->ds, nullptr) << "the compiled VI has its data space";
  UPtr value = Value(p.heap, p.dco, kDataPtrValue), dflt = Value(p.heap, p.dco, kDataPtrDefault);
  ASSERT_NE(value, nullptr);
  Write<int32>(value, 96);
  Write<int32>(dflt, 7);
  NumericRec *num = kx::ObjRec<NumericRec>(p.heap, p.ctl);
  ASSERT_NE(num->tdOffset, 0) << "the numeric has its range record";
  UPtr range = DSOfstToPtr(p.heap, num->dsOffset);
  Write<int32>(range, -3);
  Write<int32>(range + 4, 100);
  Write<int32>(range + 8, 2);
  num->ddo.dsw = 0;

  ChangeType(p, "f64");
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  EXPECT_EQ(kx::PartHdr(p.heap, p.ctl)->flags & kObjFlagDataMoved, 0);
  EXPECT_EQ(kx::PartHdr(p.heap, p.dco)->flags & kObjFlagDataMoved, 0);
  value = Value(p.heap, p.dco, kDataPtrValue);
  dflt = Value(p.heap, p.dco, kDataPtrDefault);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Read<float64>(value), 96.0);
  EXPECT_EQ(Read<float64>(dflt), 7.0);
  num = kx::ObjRec<NumericRec>(p.heap, p.ctl);
  ASSERT_NE(num->tdOffset, 0);
  range = DSOfstToPtr(p.heap, num->dsOffset);
  EXPECT_EQ(Read<float64>(range), -3.0);
  EXPECT_EQ(Read<float64>(range + 8), 100.0);
  EXPECT_EQ(Read<float64>(range + 16), 2.0);
  NoFaults();
  gCopies.clear();
  // The Up arrow steps by the converted increment and stops at 100.
  std::vector<float64> seen;
  for (int i = 0; i < 3; ++i) {
    IncDecRec r{};
    r.action = kIncDecUp;
    ASSERT_NE(IncDecSetup(p.heap, p.ctl, &r, 0), nullptr);
    IncDecControl(p.heap, p.ctl, &r, value, kNumF64);
    seen.push_back(Read<float64>(Value(p.heap, p.dco, kDataPtrValue)));
  }
  EXPECT_EQ(seen, (std::vector<float64>{98, 100, 100}));
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// A string control keeps its text (a deep copy) when its entry is placed
// anew; a control with no source and no undo information takes the
// default.
TEST_F(CtrlData, AStringIsCopiedDeepAndAControlWithoutSourceDefaults) {
  Wire();
  Placed p = Place("s");
  ASSERT_NE(p.ctl, 0);
  UPtr value = Value(p.heap, p.dco, kDataPtrValue);
  ASSERT_NE(value, nullptr);
  LStrHandle text = reinterpret_cast<LStrHandle>(DSNewHClr(4 + 5));
  (*text)->cnt = 5;
  std::memcpy((*text)->str, "hello", 5);
  LStrHandle old = Read<LStrHandle>(value);
  if (old) DSDisposeHandle(reinterpret_cast<UHandle>(old));
  Write<LStrHandle>(value, text);
  ChangeType(p, "s");
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  LStrHandle now = Read<LStrHandle>(Value(p.heap, p.dco, kDataPtrValue));
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, text) << "a copy of its own";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*now)->str), size_t((*now)->cnt)), "hello");
  // Without undo copies nothing can be carried: the new entry is empty.
  gCopies.clear();
  ObjDataHooks().undoGetBackup = nullptr;
  ChangeType(p, "s");
  gCopies.clear();
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  LStrHandle empty = Read<LStrHandle>(Value(p.heap, p.dco, kDataPtrValue));
  EXPECT_TRUE(!empty || (*empty)->cnt == 0);
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// A deferred change while the VI runs is ignored.
TEST_F(CtrlData, ADeferredChangeDuringARunIsIgnored) {
  Wire();
  Placed p = Place("i32");
  Rec(p.vi)->execState = (Rec(p.vi)->execState & ~kVIStateMask) | viRunning;
  EXPECT_EQ(DataMgrDeferChange(p.heap, p.ctl, p.heap, p.ctl, 0), 0);
  EXPECT_EQ(DataMgrDeferredOwner(), nullptr);
  Rec(p.vi)->execState = (Rec(p.vi)->execState & ~kVIStateMask) | viIdle;
  DisposeVI(p.vi, 1);
  AppCleanup();
}


// A numeric's representation changed from its pop-up menu or its Data
// Range dialog: its value, default and range data are placed anew in the
// new type's size and carry their values; a complex type drops the checks.
TEST_F(CtrlData, TheRepresentationChangesWithItsData) {
  Wire();
  Placed p = Place("i32");
  ASSERT_NE(p.ctl, 0);
  Write<int32>(Value(p.heap, p.dco, kDataPtrValue), 96);
  Write<int32>(Value(p.heap, p.dco, kDataPtrDefault), 7);
  NumericRec *num = kx::ObjRec<NumericRec>(p.heap, p.ctl);
  ASSERT_NE(num->tdOffset, 0);
  UPtr range = DSOfstToPtr(p.heap, num->dsOffset);
  Write<int32>(range, -3);
  Write<int32>(range + 4, 100);
  Write<int32>(range + 8, 2);
  num->ddo.dsw = 0;
  auto code = [&] { return int32(TDCode(TMGetTypeDesc(p.heap, kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc))); };
  struct Row {
    int32 to, reply;
  } rows[] = {{10, 4}, {10, 0}, {5, 4}};
  for (const Row &r : rows) EXPECT_EQ(SetNumericRepresentation(p.heap, p.ctl, RangeRepIndex(r.to)), r.reply) << r.to;
  EXPECT_EQ(code(), 5);
  EXPECT_EQ(kx::ObjRec<DataControllerRec>(p.heap, p.dco)->typeDesc, kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc);
  EXPECT_EQ(Read<uInt8>(Value(p.heap, p.dco, kDataPtrValue)), 96);
  EXPECT_EQ(Read<uInt8>(Value(p.heap, p.dco, kDataPtrDefault)), 7);
  num = kx::ObjRec<NumericRec>(p.heap, p.ctl);
  range = DSOfstToPtr(p.heap, num->dsOffset);
  EXPECT_EQ(Read<uInt8>(range + 1), 100);
  EXPECT_EQ(Read<uInt8>(range + 2), 2);
  NoFaults();

  // Through the dialog: double to I16 rounds a minimum of 1.5 up to 2 and a
  // maximum of 99.5 down to 99.
  ASSERT_EQ(SetNumericRepresentation(p.heap, p.ctl, RangeRepIndex(10)), 4);
  num = kx::ObjRec<NumericRec>(p.heap, p.ctl);
  range = DSOfstToPtr(p.heap, num->dsOffset);
  Write<float64>(range, 1.5);
  Write<float64>(range + 8, 99.5);
  Write<float64>(range + 16, 0);
  num->ddo.dsw = kDswNoInc;
  DlgScriptPush(kRangeDialogId, {{3, RangeRepIndex(2) - 4}, {1, 0}});
  EXPECT_NE(DataRangeCommand(p.heap, p.ctl) & 0x4, 0);
  EXPECT_EQ(code(), 2);
  num = kx::ObjRec<NumericRec>(p.heap, p.ctl);
  range = DSOfstToPtr(p.heap, num->dsOffset);
  EXPECT_EQ(Read<int16>(range), 2);
  EXPECT_EQ(Read<int16>(range + 2), 99);
  EXPECT_EQ(num->ddo.dsw & kDswSettings, kDswNoInc);

  // A complex representation drops the checks.
  num->ddo.dsw = static_cast<int16>(kDswNoInc | kDswActive);
  EXPECT_EQ(SetNumericRepresentation(p.heap, p.ctl, RangeRepIndex(13)) & ~0x80, 36);
  EXPECT_EQ(kx::ObjRec<NumericRec>(p.heap, p.ctl)->ddo.dsw & 0xFFFF, kDswNoChecks);
  EXPECT_EQ(ObjFindPart(p.heap, p.ctl, kPartRangeIndicator, 0x7fffffff), 0);
  // Adapt to source is a flag of its own.
  EXPECT_EQ(SetNumericRepresentation(p.heap, p.ctl, 1), 4);
  EXPECT_EQ(SetNumericRepresentation(p.heap, p.ctl, 1), 0);
  NoFaults();
  DlgScriptClear();
  DisposeVI(p.vi, 1);
  AppCleanup();
}

}  // namespace

namespace {

// ---- Arrays ----

// An int32 array handle of the sizes and values.
UHandle IntArray(std::vector<int32> dims, std::vector<int32> values) {
  UHandle h = DSNewHClr(int32(4 * dims.size() + 4 * values.size()));
  std::memcpy(*h, dims.data(), 4 * dims.size());
  if (!values.empty()) std::memcpy(*h + 4 * dims.size(), values.data(), 4 * values.size());
  return h;
}
// The sizes then the values of an array handle of elements of type T.
template <class T>
std::vector<float64> Contents(UHandle h, int32 dims) {
  std::vector<float64> out;
  if (!h) return out;
  const auto *sizes = reinterpret_cast<const int32 *>(*h);
  int32 n = 1;
  for (int32 d = 0; d < dims; ++d) out.push_back(sizes[d]), n *= sizes[d];
  const int32 header = AlignDatum(tdtest::TD(sizeof(T) == 8 ? "f64" : "i32").data(), 4 * dims);
  for (int32 i = 0; i < n && header + int32(sizeof(T)) * (i + 1) <= DSGetHandleSize(h); ++i)
    out.push_back(Read<T>(*h + header + sizeof(T) * size_t(i)));
  return out;
}
// Replaces the array handle held at a value.
void PutArray(UPtr at, UHandle h) {
  if (UHandle old = Read<UHandle>(at)) DSDisposeHandle(old);
  Write<UHandle>(at, h);
}
UPtr IndexRecord(OHeap heap, int32 array) {
  const auto *a = kx::ObjRec<ArrayRec>(heap, array);
  return a->tdOffset ? DSOfstToPtr(heap, a->dsOffset) : nullptr;
}
// The three handles of an array's index record: {count, values}.
void SetIndexes(UPtr rec, const std::vector<std::vector<int32>> &three) {
  for (size_t i = 0; i < 3; ++i) {
    std::vector<int32> words{int32(three[i].size())};
    words.insert(words.end(), three[i].begin(), three[i].end());
    UHandle h = DSNewHClr(int32(4 * words.size()));
    std::memcpy(*h, words.data(), 4 * words.size());
    PutArray(rec + 4 * i, h);
  }
}
std::vector<std::vector<int32>> Indexes(UPtr rec) {
  std::vector<std::vector<int32>> out;
  for (size_t i = 0; i < 3; ++i) {
    UHandle h = Read<UHandle>(rec + 4 * i);
    std::vector<int32> words(h ? size_t(DSGetHandleSize(h) / 4) : 0);
    if (h) std::memcpy(words.data(), *h, 4 * words.size());
    out.push_back(words);
  }
  return out;
}
using Idx = std::vector<std::vector<int32>>;

// A 2-D array becomes 1-D: its values are reshaped (the first row stays)
// and every index of its index record keeps its innermost value.
TEST_F(CtrlData, A2DArrayBecomes1DKeepingTheInnermostIndexes) {
  Wire();
  Placed p = Place("[2]i32");
  ASSERT_EQ(OHeapObjClass(p.heap, p.ctl), kClassArray);
  ASSERT_EQ(TDCount(TMGetTypeDesc(p.heap, kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc)), 2);
  PutArray(Value(p.heap, p.dco, kDataPtrValue), IntArray({2, 3}, {1, 2, 3, 4, 5, 6}));
  PutArray(Value(p.heap, p.dco, kDataPtrDefault), IntArray({1, 1}, {9}));
  ASSERT_NE(IndexRecord(p.heap, p.ctl), nullptr);
  SetIndexes(IndexRecord(p.heap, p.ctl), {{1, 2}, {0, 1}, {1, 2}});

  ChangeType(p, "[1]i32");
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  NoFaults();
  EXPECT_EQ(Contents<int32>(Read<UHandle>(Value(p.heap, p.dco, kDataPtrValue)), 1), (std::vector<float64>{3, 1, 2, 3}));
  EXPECT_EQ(Contents<int32>(Read<UHandle>(Value(p.heap, p.dco, kDataPtrDefault)), 1), (std::vector<float64>{1, 9}));
  ASSERT_NE(IndexRecord(p.heap, p.ctl), nullptr);
  EXPECT_EQ(Indexes(IndexRecord(p.heap, p.ctl)), (Idx{{1, 2}, {1, 1}, {1, 2}}));
  // And back to 2-D: a leading size of 1, the old values behind it.
  gCopies.clear();
  ChangeType(p, "[2]i32");
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  NoFaults();
  EXPECT_EQ(Contents<int32>(Read<UHandle>(Value(p.heap, p.dco, kDataPtrValue)), 2),
            (std::vector<float64>{1, 3, 1, 2, 3}));
  EXPECT_EQ(Indexes(IndexRecord(p.heap, p.ctl)), (Idx{{2, 0, 2}, {2, 0, 1}, {2, 0, 2}}));
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// An int32 array becomes a float64 array: every element converted through
// its element control's program, the index record and the element
// control's own value (at the record's end) kept.
TEST_F(CtrlData, AnInt32ArrayBecomesFloat64ElementByElement) {
  Wire();
  Placed p = Place("[1]i32");
  const int32 elem = kx::ObjRec<ArrayRec>(p.heap, p.ctl)->elementDdo;
  ASSERT_NE(elem, 0);
  PutArray(Value(p.heap, p.dco, kDataPtrValue), IntArray({4}, {10, -20, 30, 40}));
  SetIndexes(IndexRecord(p.heap, p.ctl), {{3}, {1}, {2}});
  Write<int32>(IndexRecord(p.heap, p.ctl) + 12, 7);

  ChangeType(p, "[1]f64");
  ChangePart(p, kx::ObjRec<ArrayRec>(p.heap, p.ctl)->elementDdo, "f64");
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  NoFaults();
  EXPECT_EQ(Contents<float64>(Read<UHandle>(Value(p.heap, p.dco, kDataPtrValue)), 1),
            (std::vector<float64>{4, 10, -20, 30, 40}));
  EXPECT_EQ(Indexes(IndexRecord(p.heap, p.ctl)), (Idx{{1, 3}, {1, 1}, {1, 2}}));
  const UPtr fill = IndexRecord(p.heap, p.ctl) + AlignDatum(tdtest::TD("f64").data(), 12);
  EXPECT_EQ(Read<float64>(fill), 7.0);
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// An array pasted into another VI: of two deferred entries the later one
// names the source; its value is copied whole and its index record kept.
TEST_F(CtrlData, AnArrayPastedIntoAnotherVIKeepsItsIndexRecord) {
  Wire();
  Placed source = Place("[1]i32"), decoy = Place("[1]i32"), pasted = Place("[1]i32");
  PutArray(Value(source.heap, source.dco, kDataPtrValue), IntArray({3}, {5, 6, 7}));
  SetIndexes(IndexRecord(source.heap, source.ctl), {{2}, {0}, {1}});
  PutArray(Value(decoy.heap, decoy.dco, kDataPtrValue), IntArray({1}, {99}));
  // The pasted objects are new: no data yet.
  auto *c = kx::ObjRec<FrontPanelDataControllerRec>(pasted.heap, pasted.dco);
  c->dsOffset = c->tdOffset = 0;
  kx::PartHdr(pasted.heap, pasted.dco)->flags |= kObjFlagDataMoved;
  ForgetData(pasted.heap, pasted.ctl);
  ASSERT_EQ(DataMgrDeferChange(pasted.heap, pasted.ctl, decoy.heap, decoy.ctl, kDeferFromOtherHeap), 0);
  ASSERT_EQ(DataMgrDeferChange(pasted.heap, pasted.ctl, source.heap, source.ctl, kDeferFromOtherHeap), 0);
  ASSERT_EQ(DataMgrRunOnVI(pasted.vi), 0);
  EXPECT_EQ(DataMgrDeferredOwner(), nullptr) << "the run ends the list";
  NoFaults();
  UHandle now = Read<UHandle>(Value(pasted.heap, pasted.dco, kDataPtrValue));
  EXPECT_EQ(Contents<int32>(now, 1), (std::vector<float64>{3, 5, 6, 7}));
  EXPECT_NE(now, Read<UHandle>(Value(source.heap, source.dco, kDataPtrValue))) << "a copy of its own";
  EXPECT_EQ(Indexes(IndexRecord(pasted.heap, pasted.ctl)), (Idx{{1, 2}, {1, 0}, {1, 1}}));
  for (InstrHandle vi : {source.vi, decoy.vi, pasted.vi}) DisposeVI(vi, 1);
  AppCleanup();
}

// ---- Charts ----

// A chart's history record: xValue, newcnt, insert, then `length` points
// of the element type (its fixed length in the type).
TypeID HistoryType(OHeap heap, const char *element, int32 length) {
  tdtest::Bytes td = tdtest::TD((std::string("{i32,i32,i32,[1]") + element + "}").c_str());
  // The cluster's header and three 4-byte scalars, then the array's
  // header: its one dimension size, fixed.
  kx::TDPut32(td.data() + 6 + 12 + 6, int32(0x80000000u | uInt32(length)));
  return TMAddTypeDesc(heap, td.data());
}
UPtr HistoryRecord(OHeap heap, int32 chart) {
  const auto *g = kx::ObjRec<GraphRec>(heap, chart);
  return g->histTDOffset ? DSOfstToPtr(heap, g->histDSOffset) : nullptr;
}

// A strip chart keeps its history (counts, insert point and every point)
// across a change that leaves its history type alone; when the history's
// type changed it says so and starts empty.
TEST_F(CtrlData, AChartKeepsItsHistoryUnlessTheHistoryTypeChanged) {
  Wire();
  TypeID history = 0;
  Placed p = PlaceMade([&](OHeap heap) {
    const int32 chart = NewObjOfClassName(heap, reinterpret_cast<ConstPStr>("\x0bGraph/Chart"), 3800);
    if (!chart) return 0;
    auto *g = kx::ObjRec<GraphRec>(heap, chart);
    g->graphType = 103;
    history = HistoryType(heap, "f64", 4);
    g->histTD = history;
    g->ddo.typeDesc = TMAddTypeDesc(heap, tdtest::TD("f64").data());
    return chart;
  });
  ASSERT_EQ(OHeapObjClass(p.heap, p.ctl), kClassGraphChart);
  UPtr rec = HistoryRecord(p.heap, p.ctl);
  ASSERT_NE(rec, nullptr) << "the compile gives the chart its history";
  Write<int32>(rec, 10);
  Write<int32>(rec + 4, 3);
  Write<int32>(rec + 8, 2);
  const int32 header = AlignDatum(tdtest::TD("f64").data(), 4);
  UHandle points = DSNewHClr(header + 4 * 8);
  Write<int32>(*points, 4);
  for (int32 i = 0; i < 4; ++i) Write<float64>(*points + header + 8 * i, 1.5 * i);
  PutArray(rec + 12, points);

  ChangeTypeTo(p, kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc);
  kx::SetDebugging(true);
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  NoFaults();
  rec = HistoryRecord(p.heap, p.ctl);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ((std::vector<int32>{Read<int32>(rec), Read<int32>(rec + 4), Read<int32>(rec + 8)}),
            (std::vector<int32>{10, 3, 2}));
  EXPECT_NE(Read<UHandle>(rec + 12), points) << "the points are copied";
  EXPECT_EQ(Contents<float64>(Read<UHandle>(rec + 12), 1), (std::vector<float64>{4, 0, 1.5, 3, 4.5}));
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    EXPECT_EQ(f.text.find("history buf td changed"), std::string::npos);

  // A history of another length: no copy.
  gCopies.clear();
  kx::ObjRec<GraphRec>(p.heap, p.ctl)->histTD = HistoryType(p.heap, "f64", 8);
  ChangeTypeTo(p, kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc);
  // The backup keeps the old history type.
  kx::ObjRec<GraphRec>(p.heap, gCopies.back().second)->histTD = history;
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  kx::SetDebugging(false);
  bool said = false;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    said = said || f.text.find("StdGraphORealloc: history buf td changed, no copy") != std::string::npos;
  EXPECT_TRUE(said);
  NoFaults();
  rec = HistoryRecord(p.heap, p.ctl);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ((std::vector<int32>{Read<int32>(rec), Read<int32>(rec + 4), Read<int32>(rec + 8)}),
            (std::vector<int32>{0, 0, 0}));
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// ---- Slides ----

// A new object of a class, cleared, as a part of an owner.
int32 NewPart(OHeap heap, int32 owner, int32 cls, int16 id, int16 order) {
  const int32 obj = NewOHeapObj(heap, ObjClassRecByIndex(cls)->instanceSize, cls);
  std::memset(*heap + obj, 0, size_t(GetOHeapObjSize(heap, obj)));
  if (!owner) return obj;
  ObjPartHeader *h = kx::PartHdr(heap, obj);
  h->owner = owner, h->partID = id, h->partOrder = order;
  int32 list = kx::ObjRec<GrouperObjectRec>(heap, owner)->partsList;
  if (!list) {
    list = NewOHeapObj(heap, 8, kClassList);
    kx::OHeapWord(heap, list) = 0;
  }
  ObjListInsert(heap, &list, obj, ObjListCount(heap, list));
  kx::ObjRec<GrouperObjectRec>(heap, owner)->partsList = list;
  return obj;
}
// A horizontal slide of the type with its scale (0 to 100 over 200
// pixels once placed), a thumb and a digital display per slider.
int32 MakeSlide(OHeap heap, const char *notation, int32 sliders) {
  const int32 slide = NewPart(heap, 0, kClassSlide, 0, 0);
  kx::PartHdr(heap, slide)->flags |= kDDOFlagGrowH;
  kx::PartHdr(heap, slide)->bounds = Rect{10, 10, 40, 210};
  kx::ObjRec<DataDisplayObjectRec>(heap, slide)->typeDesc = TMAddTypeDesc(heap, tdtest::TD(notation).data());
  const int32 scale = NewPart(heap, slide, kClassScale, kPartScale, 0);
  kx::PartHdr(heap, scale)->bounds = Rect{10, 10, 40, 210};
  kx::ObjRec<ScaleRec>(heap, scale)->format = 64;
  kx::ObjRec<ScaleRec>(heap, scale)->activeMarker = -1;
  for (int16 i = 0; i < sliders; ++i) {
    NewPart(heap, slide, kClassCosmetic, kPartThumb, i);
    NewPart(heap, slide, kClassCosmetic, kPartDigitalOf, i);
  }
  return slide;
}
ScaleData *SlideScale(OHeap heap, int32 slide) {
  const int32 scale = ObjFindPart(heap, slide, kPartScale, 0);
  const auto *r = scale ? kx::ObjRec<ScaleRec>(heap, scale) : nullptr;
  return r && r->tdOffset ? reinterpret_cast<ScaleData *>(DSOfstToPtr(heap, r->dsOffset)) : nullptr;
}

// A slider added at a point takes the scale's value there; the others keep
// theirs. A slider removed takes its value with it.
TEST_F(CtrlData, ASliderAddedTakesTheValueAtTheClickAndOneRemovedGoes) {
  Wire();
  // The scale layout (the graphs' own) puts the pixel ends at the scale's
  // left and right.
  CtrlHooks().scaleLayout = [](OHeap heap, int32 scale) {
    const auto *r = kx::ObjRec<ScaleRec>(heap, scale);
    auto *d = reinterpret_cast<ScaleData *>(DSOfstToPtr(heap, r->dsOffset));
    d->rMin = r->hdr.bounds.left, d->rMax = r->hdr.bounds.right;
    return MgErr{mgNoErr};
  };
  Placed p = PlaceMade([](OHeap heap) { return MakeSlide(heap, "f64", 1); });
  ASSERT_EQ(OHeapObjClass(p.heap, p.ctl), kClassSlide);
  ScaleData *d = SlideScale(p.heap, p.ctl);
  ASSERT_NE(d, nullptr) << "the compile gives the scale its mapping record";
  d->dMin = 0, d->dMax = 100, d->dMultiplier = 1, d->rMin = 10, d->rMax = 210;
  Write<float64>(Value(p.heap, p.dco, kDataPtrValue), 42);

  ChangeType(p, "{f64,f64}");
  ChangePart(p, ObjFindPart(p.heap, p.ctl, kPartScale, 0), nullptr);
  const int32 thumb = NewPart(p.heap, p.ctl, kClassCosmetic, kPartThumb, 1);
  NewPart(p.heap, p.ctl, kClassCosmetic, kPartDigitalOf, 1);
  // The editor records where the slider was added.
  ASSERT_EQ(DataMgrDeferChange(p.heap, thumb, nullptr, DataPackPoint(Point{25, 60}), 0), 0);
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  DataMgrEndDeferredList(p.vi);
  NoFaults();
  UPtr v = Value(p.heap, p.dco, kDataPtrValue);
  EXPECT_EQ(Read<float64>(v), 42);
  ASSERT_NE(SlideScale(p.heap, p.ctl), nullptr);
  const ScaleData &now = *SlideScale(p.heap, p.ctl);
  EXPECT_NE(&now, d) << "the scale has a record of its own";
  EXPECT_EQ(now.dMax, 100) << "the scale's range carried";
  EXPECT_EQ(now.rMax, 210) << "and its mapping laid out again";
  EXPECT_NEAR(Read<float64>(v + 8), 25, 1e-9) << "the value at pixel 60 of 10..210";

  // Three sliders lose the middle one.
  gCopies.clear();
  Write<float64>(v + 8, 7);
  ChangeType(p, "{f64,f64,f64}");
  NewPart(p.heap, p.ctl, kClassCosmetic, kPartThumb, 2);
  NewPart(p.heap, p.ctl, kClassCosmetic, kPartDigitalOf, 2);
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  v = Value(p.heap, p.dco, kDataPtrValue);
  EXPECT_EQ((std::vector<float64>{Read<float64>(v), Read<float64>(v + 8)}), (std::vector<float64>{42, 7}));
  Write<float64>(v + 16, 9);
  gCopies.clear();
  // The undo copy keeps the old parts; the slide loses slider 1.
  const int32 copy = CopyOf(p.heap, p.ctl);
  const int32 old = kx::ObjRec<GrouperObjectRec>(p.heap, p.ctl)->partsList;
  int32 kept = NewOHeapObj(p.heap, 8, kClassList);
  kx::OHeapWord(p.heap, kept) = 0;
  for (int32 i = 0; i < ObjListCount(p.heap, old); ++i) {
    const int32 part = ObjListEntry(p.heap, old, i);
    if (kx::PartHdr(p.heap, part)->partID == kPartDigitalOf && kx::PartHdr(p.heap, part)->partOrder == 1) continue;
    ObjListInsert(p.heap, &kept, part, ObjListCount(p.heap, kept));
  }
  kx::ObjRec<GrouperObjectRec>(p.heap, p.ctl)->partsList = kept;
  gCopies.clear();
  CopyOf(p.heap, p.dco);
  gCopies.emplace_back(p.ctl, copy);
  tdtest::Bytes two = tdtest::TD("{f64,f64}");
  const TypeID type = TMAddTypeDesc(p.heap, two.data());
  auto *c = kx::ObjRec<FrontPanelDataControllerRec>(p.heap, p.dco);
  c->dco.typeDesc = type;
  c->dsOffset = c->tdOffset = 0;
  kx::PartHdr(p.heap, p.dco)->flags |= kObjFlagDataMoved;
  kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc = type;
  ForgetData(p.heap, p.ctl);
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  NoFaults();
  v = Value(p.heap, p.dco, kDataPtrValue);
  EXPECT_EQ((std::vector<float64>{Read<float64>(v), Read<float64>(v + 8)}), (std::vector<float64>{42, 9}));
  CtrlHooks().scaleLayout = nullptr;
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// ---- Diagram constants ----

// A numeric constant on the VI's diagram, its value placed.
int32 NumericConstant(OHeap bd, const char *notation, int32 *numeric) {
  const TypeID type = TMAddTypeDesc(bd, tdtest::TD(notation).data());
  *numeric = StdCtrlForType(bd, bd, type, bd, 0, kStyleDiagram);
  if (!*numeric) return 0;
  const int32 constant = NewOHeapObj(bd, ObjClassRecByIndex(kClassBDConstant)->instanceSize, kClassBDConstant);
  std::memset(*bd + constant, 0, size_t(GetOHeapObjSize(bd, constant)));
  auto *c = kx::ObjRec<BDConstantRec>(bd, constant);
  c->dco.typeDesc = type;
  c->ddo = *numeric;
  kx::PartHdr(bd, *numeric)->owner = constant;
  return DataMgrHooks().dsReallocObject(bd, constant) == mgNoErr ? constant : 0;
}
void Retype(OHeap bd, int32 constant, int32 numeric, const char *notation) {
  const TypeID type = TMAddTypeDesc(bd, tdtest::TD(notation).data());
  auto *c = kx::ObjRec<BDConstantRec>(bd, constant);
  c->dco.typeDesc = type;
  c->dsOffset = c->tdOffset = 0;
  kx::ObjRec<DataDisplayObjectRec>(bd, numeric)->typeDesc = type;
  kx::PartHdr(bd, constant)->flags |= kObjFlagDataMoved;
  kx::PartHdr(bd, numeric)->flags |= kObjFlagDataMoved;
}

// A numeric constant placed anew with nothing to carry its value from
// reads it again from its display in the new representation; an
// enumeration does not.
TEST_F(CtrlData, ANumericConstantReadsItsTextAgain) {
  Wire();
  Placed p = Place("i32");
  OHeap bd = reinterpret_cast<OHeap>(Rec(p.vi)->bdHeap);
  ASSERT_NE(bd, nullptr);
  // The editor draws in the diagram's window (here not shown).
  Wind window = CreateHeapWindow(bd, 0), saved = nullptr;
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(WSetup(window, &saved), 0);
  int32 numeric = 0;
  const int32 constant = NumericConstant(bd, "i32", &numeric);
  ASSERT_NE(constant, 0);
  UPtr v = Value(bd, constant, kDataPtrValue);
  ASSERT_NE(v, nullptr);
  Write<int32>(v, 1234);
  ObjUpdateNumText(bd, numeric, v, v);

  Retype(bd, constant, numeric, "f64");
  ASSERT_EQ(DataMgrRunOnObj(bd, constant), 0);
  NoFaults();
  EXPECT_EQ(Read<float64>(Value(bd, constant, kDataPtrValue)), 1234.0);

  int32 ring = 0;
  const int32 e = NumericConstant(bd, "e16(\"a\",\"b\",\"c\")", &ring);
  ASSERT_NE(e, 0);
  Write<uInt16>(Value(bd, e, kDataPtrValue), 2);
  ObjUpdateNumText(bd, ring, Value(bd, e, kDataPtrValue), Value(bd, e, kDataPtrValue));
  Retype(bd, e, ring, "e32(\"a\",\"b\",\"c\")");
  ASSERT_EQ(DataMgrRunOnObj(bd, e), 0);
  NoFaults();
  EXPECT_EQ(Read<uInt32>(Value(bd, e, kDataPtrValue)), 0u) << "an enumeration is not read from its text";
  WRestore(saved);
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// ---- Containers and the end of a deferred list ----

// A Container changed in the editor takes the automation refnum of the
// OLE object it holds as its value.
TEST_F(CtrlData, AContainerTakesItsObjectsAutomationRefnum) {
  Wire();
  auto *keep = ShellNeighbourHooks().automationRef;
  ShellNeighbourHooks().automationRef = [](int32 token) { return token == 77 ? 0x5151 : 0; };
  auto emb = reinterpret_cast<EmbObject>(AZNewHClr(sizeof(EmbObjectRec)));
  ASSERT_NE(emb, nullptr);
  (**emb).kind = 1;
  (**emb).token = 77;
  constexpr int32 kEmbedding = sizeof(DataDisplayObjectRec);
  Placed p = PlaceMade([&](OHeap heap) {
    const int32 c = NewPart(heap, 0, kClassContainer, 0, 0);
    kx::PartHdr(heap, c)->bounds = Rect{10, 10, 60, 110};
    kx::ObjRec<DataDisplayObjectRec>(heap, c)->typeDesc = TMAddTypeDesc(heap, tdtest::TD("r6<Instr>").data());
    kx::OHeapWord(heap, c + kEmbedding) = static_cast<int32>(reinterpret_cast<uintptr_t>(emb));
    return c;
  });
  ASSERT_EQ(OHeapObjClass(p.heap, p.ctl), kClassContainer);
  ChangeTypeTo(p, kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc);
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  NoFaults();
  EXPECT_EQ(Read<int32>(Value(p.heap, p.dco, kDataPtrValue)), 0x5151);
  // A record of another kind gives no refnum.
  gCopies.clear();
  (**emb).kind = 2;
  ChangeTypeTo(p, kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc);
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  EXPECT_EQ(Read<int32>(Value(p.heap, p.dco, kDataPtrValue)), 0);
  for (auto &c : gCopies) kx::OHeapWord(p.heap, c.second + kEmbedding) = 0;
  kx::OHeapWord(p.heap, p.ctl + kEmbedding) = 0;
  AZDisposeHandle(reinterpret_cast<UHandle>(emb));
  ShellNeighbourHooks().automationRef = keep;
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// When a VI's list of deferred changes ends, the holder VI that palette
// objects came from is emptied and another source heap's window closed.
TEST_F(CtrlData, AnEndedListEmptiesTheHolderVIAndClosesSourceWindows) {
  Wire();
  CreateHolderVIs();
  ASSERT_NE(HolderVI(1), nullptr);
  OHeap held = Panel(HolderVI(1));
  const TypeID type = TMAddTypeDesc(held, tdtest::TD("i32").data());
  ASSERT_NE(CreateCtrlForType(held, Top(held), held, type, 0, kStyleModern), 0);
  Placed p = Place("i32"), other = Place("i32");
  ASSERT_NE(CreateHeapWindow(other.heap, 0), nullptr);
  ASSERT_EQ(DataMgrDeferChange(p.heap, p.ctl, held, 0, kDeferFromOtherHeap), 0);
  ASSERT_EQ(DataMgrDeferChange(p.heap, p.ctl, other.heap, other.ctl, kDeferFromOtherHeap), 0);
  ASSERT_EQ(DataMgrDeferChange(p.heap, p.dco, held, 0, kDeferFromOtherHeap), 0);
  EXPECT_EQ(DataMgrMarkSourceHeap(held), 0);
  EXPECT_EQ(DataMgrMarkSourceHeap(other.heap), 0);
  EXPECT_EQ(DataMgrMarkSourceHeap(p.heap), 1);
  DataMgrEndDeferredList(p.vi);
  EXPECT_EQ(DataMgrDeferredOwner(), nullptr);
  ASSERT_NE(HolderVI(1), nullptr);
  const OHeap now = Panel(HolderVI(1));
  const int32 list = kx::OHeapWord(now, Top(now) + kClusterDdoList);
  EXPECT_TRUE(!list || ObjListCount(now, list) == 0) << "the holder VI is empty";
  EXPECT_EQ(HeapWindow(other.heap), nullptr);
  NoFaults();
  DisposeVI(p.vi, 1);
  DisposeVI(other.vi, 1);
  DisposeHolderVIs();
  AppCleanup();
}

// ---- Clusters ----

// A cluster of many elements is built whole (its type read while the
// elements add theirs to the type manager) and keeps every element's value
// when its numerics change their representation.
TEST_F(CtrlData, AWideClusterIsBuiltWholeAndKeepsItsElements) {
  Wire();
  std::string from = "{", to = "{";
  for (int i = 0; i < 40; ++i) {
    from += std::string(i ? "," : "") + (i % 4 == 3 ? "s" : "i32");
    to += std::string(i ? "," : "") + (i % 4 == 3 ? "s" : "f64");
  }
  Placed p = Place((from + "}").c_str());
  ASSERT_EQ(OHeapObjClass(p.heap, p.ctl), kClassCluster);
  // Clusters of types new to the type manager, until its store has grown
  // while one was built.
  static const char *const kReps[] = {"i8", "i16", "i32", "u8", "u16", "u32", "f32", "f64"};
  for (int32 k = 0; k < 40; ++k) {
    std::string t = "{";
    for (int32 i = 0; i < 6; ++i) t += std::string(i ? "," : "") + kReps[(k >> (i % 3 * 3)) % 8];
    t += ",[1]{" + std::string(kReps[k % 8]) + ",s," + kReps[(k / 8) % 8] + "," + kReps[(k / 64) % 8] + "}}";
    const TypeID id = TMAddTypeDesc(p.heap, tdtest::TD(t.c_str()).data());
    const int32 made = StdCtrlForType(p.heap, p.heap, id, p.heap, 0, kStyleModern);
    ASSERT_NE(made, 0) << t;
    ASSERT_EQ(ObjListCount(p.heap, kx::ObjRec<ClusterRec>(p.heap, made)->ddoList), 7) << t;
  }
  const int32 elems = kx::ObjRec<ClusterRec>(p.heap, p.ctl)->ddoList;
  ASSERT_EQ(ObjListCount(p.heap, elems), 40);
  tdtest::Bytes old = tdtest::TD((from + "}").c_str());
  UPtr v = Value(p.heap, p.dco, kDataPtrValue);
  for (int32 i = 0; i < 40; i += 4) {
    ConstTDPtr cursor = old.data();
    Write<int32>(v + TDClusterElemDelta(&cursor, i), 100 + i);
  }
  ChangeType(p, (to + "}").c_str());
  for (int32 i = 0; i < 40; ++i) ChangePart(p, ObjListEntry(p.heap, elems, i), i % 4 == 3 ? nullptr : "f64");
  ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
  NoFaults();
  tdtest::Bytes now = tdtest::TD((to + "}").c_str());
  v = Value(p.heap, p.dco, kDataPtrValue);
  for (int32 i = 0; i < 40; i += 4) {
    ConstTDPtr cursor = now.data();
    EXPECT_EQ(Read<float64>(v + TDClusterElemDelta(&cursor, i)), 100.0 + i);
  }
  DisposeVI(p.vi, 1);
  AppCleanup();
}

// ---- Type definitions, tables and refnums ----

// A Type Definition hands its values to the control it holds, which
// converts them; a table keeps its private record; a refnum keeps its
// value.
TEST_F(CtrlData, TypeDefinitionsTablesAndRefnumsCarryTheirData) {
  Wire();
  // A Type Definition around an int32 numeric becomes float64.
  int32 inner = 0;
  Placed t = PlaceMade([&](OHeap heap) {
    const TypeID type = TMAddTypeDesc(heap, tdtest::TD("i32").data());
    inner = StdCtrlForType(heap, heap, type, heap, 0, kStyleModern);
    if (!inner) return 0;
    const int32 def = NewPart(heap, 0, kClassTypeDefinition, 0, 0);
    kx::PartHdr(heap, def)->bounds = kx::PartHdr(heap, inner)->bounds;
    kx::ObjRec<DataDisplayObjectRec>(heap, def)->typeDesc = type;
    int32 list = NewOHeapObj(heap, 8, kClassList);
    kx::OHeapWord(heap, list) = 0;
    ObjListInsert(heap, &list, inner, 0);
    kx::ObjRec<GrouperObjectRec>(heap, def)->partsList = list;
    kx::PartHdr(heap, inner)->owner = def;
    kx::PartHdr(heap, inner)->partID = 8010;
    return def;
  });
  ASSERT_EQ(OHeapObjClass(t.heap, t.ctl), kClassTypeDefinition);
  inner = ObjFindPart(t.heap, t.ctl, 8010, 0x7fffffff);
  ASSERT_NE(inner, 0);
  Write<int32>(Value(t.heap, t.dco, kDataPtrValue), -42);
  Write<int32>(Value(t.heap, t.dco, kDataPtrDefault), 5);
  ChangeType(t, "f64");
  ChangePart(t, inner, "f64");
  ASSERT_EQ(DataMgrRunOnObj(t.heap, t.ctl), 0);
  NoFaults();
  EXPECT_EQ(Read<float64>(Value(t.heap, t.dco, kDataPtrValue)), -42.0);
  EXPECT_EQ(Read<float64>(Value(t.heap, t.dco, kDataPtrDefault)), 5.0);
  EXPECT_EQ(kx::PartHdr(t.heap, t.ctl)->flags & kTypeDefFlagBuilt, 0);

  // A table: its fixed fields and its cells' fill value.
  gCopies.clear();
  Placed tab = PlaceMade([](OHeap heap) {
    const int32 table = NewPart(heap, 0, kClassTable, 0, 0);
    kx::PartHdr(heap, table)->bounds = Rect{10, 10, 90, 200};
    kx::ObjRec<DataDisplayObjectRec>(heap, table)->typeDesc = TMAddTypeDesc(heap, tdtest::TD("[2]s").data());
    return table;
  });
  ASSERT_EQ(OHeapObjClass(tab.heap, tab.ctl), kClassTable);
  auto privOf = [&] {
    const auto *r = kx::ObjRec<TableRec>(tab.heap, tab.ctl);
    return r->privTDOffset ? DSOfstToPtr(tab.heap, r->privOffset) : nullptr;
  };
  ASSERT_NE(privOf(), nullptr);
  Write<int32>(privOf(), 3);
  Write<int32>(privOf() + 28, 12);
  const UPtr cells = privOf() + AlignDatum(tdtest::TD("[2]s").data(), 60);
  PutArray(cells, IntArray({1, 1}, {0}));
  ChangeTypeTo(tab, kx::ObjRec<DataDisplayObjectRec>(tab.heap, tab.ctl)->typeDesc);
  ASSERT_EQ(DataMgrRunOnObj(tab.heap, tab.ctl), 0);
  NoFaults();
  ASSERT_NE(privOf(), nullptr);
  EXPECT_EQ(Read<int32>(privOf()), 3);
  EXPECT_EQ(Read<int32>(privOf() + 28), 12);
  UHandle kept = Read<UHandle>(privOf() + AlignDatum(tdtest::TD("[2]s").data(), 60));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ((std::vector<int32>{Read<int32>(*kept), Read<int32>(*kept + 4)}), (std::vector<int32>{1, 1}));

  // A refnum control.
  gCopies.clear();
  Placed r = Place("r6<Instr>");
  ASSERT_EQ(OHeapObjClass(r.heap, r.ctl), kClassRefNum);
  Write<int32>(Value(r.heap, r.dco, kDataPtrValue), 0x1234);
  ChangeTypeTo(r, kx::ObjRec<DataDisplayObjectRec>(r.heap, r.ctl)->typeDesc);
  ASSERT_EQ(DataMgrRunOnObj(r.heap, r.ctl), 0);
  NoFaults();
  EXPECT_EQ(Read<int32>(Value(r.heap, r.dco, kDataPtrValue)), 0x1234);
  for (InstrHandle vi : {t.vi, tab.vi, r.vi}) DisposeVI(vi, 1);
  AppCleanup();
}

// ---- SetType ----

// A control retyped through its SetType in the started engine: a numeric,
// a cluster's element and an array's element; the type climbs to the
// controller and the data pairs are forgotten and marked for the data
// manager, which carries the numeric's value into the new type.
TEST_F(CtrlData, SetTypeRetypesAControlAndTheValueFollows) {
  Wire();
  for (int32 cls : {kClassNumeric, kClassCluster, kClassArray, kClassFPDataController, kClassBDConstant})
    EXPECT_FALSE(ObjSlotIsErrorMethod(cls, kMsgSetType)) << cls;
  const auto f64 = [](OHeap heap) { return TMAddTypeDesc(heap, tdtest::TD("f64").data()); };
  const auto typeOf = [](OHeap heap, int32 obj, bool dco) {
    const TypeID id = dco ? kx::ObjRec<DataControllerRec>(heap, obj)->typeDesc
                          : kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
    ConstTDPtr td = TMGetTypeDesc(heap, id);
    return td ? tdtest::Bytes(td, td + TDSize(td)) : tdtest::Bytes{};
  };
  {
    Placed p = Place("i32");
    ASSERT_NE(p.ctl, 0);
    Write<int32>(Value(p.heap, p.dco, kDataPtrValue), 96);
    CopyOf(p.heap, p.dco);
    CopyOf(p.heap, p.ctl);
    ASSERT_EQ(ObjSendSetType(p.heap, p.ctl, 0, f64(p.heap), 0), 0);
    EXPECT_EQ(kx::ObjRec<DataControllerRec>(p.heap, p.dco)->typeDesc, f64(p.heap));
    EXPECT_EQ(kx::ObjRec<NumericRec>(p.heap, p.ctl)->format, -2);
    ASSERT_EQ(DataMgrRunOnObj(p.heap, p.ctl), 0);
    NoFaults();
    EXPECT_EQ(Read<float64>(Value(p.heap, p.dco, kDataPtrValue)), 96.0);
    DisposeVI(p.vi, 1);
  }
  {
    Placed p = Place("{i32,f64}");
    ASSERT_EQ(OHeapObjClass(p.heap, p.ctl), kClassCluster);
    const int32 first = ObjListEntry(p.heap, kx::ObjRec<ClusterRec>(p.heap, p.ctl)->ddoList, 0);
    for (int32 o : {p.dco, p.ctl, first}) CopyOf(p.heap, o);
    ASSERT_EQ(ObjSendSetType(p.heap, first, 0, f64(p.heap), 0), 0);
    const tdtest::Bytes want = tdtest::TD("{f64,f64}");
    tdtest::Bytes now = typeOf(p.heap, p.dco, true);
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(TDCompare(now.data(), want.data()) & 0x1718, 0);
    EXPECT_EQ(typeOf(p.heap, p.ctl, false), now);
    for (int32 o : {p.dco, p.ctl, first}) EXPECT_NE(kx::PartHdr(p.heap, o)->flags & kObjFlagDataMoved, 0) << o;
    EXPECT_EQ(kx::ObjRec<FrontPanelDataControllerRec>(p.heap, p.dco)->dsOffset, 0);
    NoFaults();
    DisposeVI(p.vi, 1);
  }
  {
    Placed p = Place("[1]i32");
    const int32 elem = kx::ObjRec<ArrayRec>(p.heap, p.ctl)->elementDdo;
    ASSERT_NE(elem, 0);
    for (int32 o : {p.dco, p.ctl, elem}) CopyOf(p.heap, o);
    ASSERT_EQ(ObjSendSetType(p.heap, elem, 0, f64(p.heap), 0), 0);
    const tdtest::Bytes now = typeOf(p.heap, p.dco, true), want = tdtest::TD("[1]f64");
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(TDCompare(now.data(), want.data()) & 0x1718, 0);
    for (int32 o : {p.dco, p.ctl, elem}) EXPECT_NE(kx::PartHdr(p.heap, o)->flags & kObjFlagDataMoved, 0) << o;
    EXPECT_EQ(kx::ObjRec<ArrayRec>(p.heap, p.ctl)->dsOffset, 0);
    NoFaults();
    DisposeVI(p.vi, 1);
  }
  AppCleanup();
}

}  // namespace
