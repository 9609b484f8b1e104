// Values of controls carried across changes of their type in the started
// engine: a control placed on a VI's panel, its data space allocated by the
// compiler, its type changed as the editor changes it (the old controller
// and control kept as undo copies, the new ones marked), and the data
// manager run through the classes' DataOp methods that the engine's wiring
// registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "ia32asm.h"
#include "kxcode.h"
#include "kxcompiler.h"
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
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "shellneighbours.h"
#include "tdbuild.h"

namespace {

// The code a stand-in generator hands over: its slot-filling procedure
// points the procedures the driver runs at one that does nothing.
UHandle QuietCodeSegment() {
  kxtest::Ia32Asm a;
  auto init = a.NewLabel(), plain = a.NewLabel();
  a.Bind(init);
  for (int32 slot : {3, 4, 5, 9, 12}) {
    a.LeaEaxLabel(plain);
    a.MovDsFromReg(20 + 4 * slot, kxtest::Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  const std::vector<uint8_t> bytes = a.Finish(init);
  UHandle cs = nullptr;
  EXPECT_EQ(NewCodeSegment(bytes.data(), int32(bytes.size()), &cs), 0);
  return cs;
}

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
    Placed p;
    p.vi = NewVICore(reinterpret_cast<ConstPStr>("\x07" "Data.vi"), kVITypeNormal);
    p.heap = Panel(p.vi);
    tdtest::Bytes td = tdtest::TD(notation);
    const TypeID type = TMAddTypeDesc(p.heap, td.data());
    p.ctl = CreateCtrlForType(p.heap, Top(p.heap), p.heap, type, 0, kStyleModern);
    p.dco = p.ctl ? kx::PartHdr(p.heap, p.ctl)->owner : 0;
    // The editor gives the controller the control's type.
    if (p.dco) kx::ObjRec<DataControllerRec>(p.heap, p.dco)->typeDesc = type;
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
  // The editor's change of type: undo copies of controller and control,
  // the new type on both, their entries to be placed anew, both marked.
  static void ChangeType(Placed &p, const char *notation) {
    CopyOf(p.heap, p.dco);
    CopyOf(p.heap, p.ctl);
    tdtest::Bytes td = tdtest::TD(notation);
    const TypeID type = TMAddTypeDesc(p.heap, td.data());
    auto *c = kx::ObjRec<FrontPanelDataControllerRec>(p.heap, p.dco);
    c->dco.typeDesc = type;
    c->dsOffset = c->tdOffset = 0;
    kx::ObjRec<DataDisplayObjectRec>(p.heap, p.ctl)->typeDesc = type;
    if (ObjIsA(p.heap, p.ctl, kClassNumeric)) {
      kx::ObjRec<NumericRec>(p.heap, p.ctl)->dsOffset = 0;
      kx::ObjRec<NumericRec>(p.heap, p.ctl)->tdOffset = 0;
    }
    kx::PartHdr(p.heap, p.dco)->flags |= kObjFlagDataMoved;
    kx::PartHdr(p.heap, p.ctl)->flags |= kObjFlagDataMoved;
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

}  // namespace
