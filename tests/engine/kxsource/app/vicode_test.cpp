// VIs compiled and run in the started engine: panels made by the panel's own
// editing, diagrams of panel terminals and wires, compiled by CompileVI with
// the generator the compiler's wiring installs, run on the engine's
// execution system; a subroutine VI called by generated code; the panel's
// range check running the generated check; a node without a generator
// refused at compile time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "codegen/codegentest.h"
#include "diagbuild.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxarrays.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxfpexec.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxkernel.h"
#include "kxbookkeep.h"
#include "kxallocate.h"
#include "kxallocsup.h"
#include "kxbreakpts.h"
#include "kxcode.h"
#include "kxbackend.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxprim.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxrange.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "wevent.h"

namespace {

constexpr int32 kIndicator = 0x1;
constexpr int32 kIUseParamIdx = 36;

// The panel opening a LOAD part asks for: the VI it was given.
void *gOpenedVI = nullptr;
__attribute__((force_align_arg_pointer)) void FakeOpenSubWindow(void *vi) { gOpenedVI = vi; }

// The callee's RESET as the parts call it: its data space and the element.
DataSpace *gResetDS = nullptr;
void *gResetElement = nullptr;
__attribute__((force_align_arg_pointer)) int32 FakeReset(DataSpace *ds, void *element) {
  gResetDS = ds;
  gResetElement = element;
  return 0;
}

class VICode : public apptest::AppEnvTest {
 protected:
  // The program's wiring, one execution thread (every VI on the
  // user-interface thread), the application's event handler.
  void Wire() {
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    AppCleanup();
    AppEnvTest::TearDown();
  }

  // A VI whose panel holds controls of the types given and whose diagram
  // wires control i to indicator j for each pair.
  struct Made {
    InstrHandle vi = nullptr;
    std::vector<int32> controllers;  // in panel order
    int32 self = 0;
    std::vector<int32> terminals;    // each controller's terminal on the self node
  };
  static OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
  static OHeap Diagram(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }

  struct Ctl {
    const char *type;
    bool indicator;
    int16 conNum;
  };
  Made MakeVI(const char *name, const std::vector<Ctl> &ctls, const std::vector<std::pair<int, int>> &wires,
              uInt32 flags = 0, int32 viType = kVITypeNormal) {
    Made m;
    uInt8 pname[64];
    pname[0] = uInt8(std::strlen(name));
    std::memcpy(pname + 1, name, pname[0]);
    m.vi = NewVICore(pname, viType);
    EXPECT_NE(m.vi, nullptr);
    if (!m.vi) return m;
    Rec(m.vi)->flags |= flags;
    OHeap fp = Panel(m.vi);
    const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
    for (const Ctl &c : ctls) {
      tdtest::Bytes td = tdtest::TD(c.type);
      const TypeID type = TMAddTypeDesc(fp, td.data());
      const int32 ctl = CreateCtrlForType(fp, panel, fp, type, 0, kStyleModern);
      EXPECT_NE(ctl, 0) << c.type;
      const int32 dco = kx::PartHdr(fp, ctl)->owner;
      auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
      // The panel's editing leaves the controller's type to the compiler.
      r->dco.typeDesc = type;
      r->conNum = c.conNum;
      if (c.indicator) {
        r->dco.flags |= kIndicator;
        kx::PartHdr(fp, ctl)->flags |= kIndicator;
      }
      m.controllers.push_back(dco);
    }
    OHeap bd = Diagram(m.vi);
    diagbuild::Diagram d(bd);
    m.self = d.self;
    for (int32 dco : m.controllers) {
      const int32 t = diagbuild::Make(bd, kClassFPTerminal);
      auto *tr = kx::ObjRec<TerminalRec>(bd, t);
      tr->owner = d.self;
      tr->dco = dco;
      diagbuild::Append(bd, d.self, kNodeTermList, t);
      m.terminals.push_back(t);
    }
    for (auto [from, to] : wires) d.Wire(m.terminals[size_t(from)], {m.terminals[size_t(to)]});
    return m;
  }

  // Type propagation and the compile, as an edit leaves them owed: one
  // CompileVI does both, also for a VI that propagation makes good.
  static void Compile(InstrHandle vi) {
    Rec(vi)->state |= kVIStateTypePropNeeded | kVIStateCompileNeeded;
    CompileVI(vi);
  }

  // The panel's controllers in panel order, read again: a compile compacts
  // the heaps and moves the objects.
  static std::vector<int32> Controllers(InstrHandle vi) {
    std::vector<int32> out;
    OHeap fp = Panel(vi);
    const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
    const int32 list = kx::OHeapWord(fp, panel + kClusterDdoList);
    for (int32 i = 0, n = ObjListCount(fp, list); i < n; ++i) out.push_back(ObjListEntry(fp, list, i));
    return out;
  }


  // A SubVI node calling `callee` in the top diagram of `caller`: one
  // terminal per connector slot given, its controller an IUseDCO of the
  // slot's type and direction. Its terminals in slot order.
  static std::vector<int32> AddSubVINode(InstrHandle caller, InstrHandle callee, const std::vector<Ctl> &slots,
                                         uInt32 nodeFlags = 0) {
    OHeap bd = Diagram(caller);
    const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
    const int32 node = diagbuild::Make(bd, kClassSubVI);
    kx::OHeapWord(bd, node) = int32(nodeFlags);
    kx::OHeapWord(bd, node + kNodeOwner) = top;
    diagbuild::Append(bd, top, kDiagNodeList, node);
    ObjSetLinkedVI(bd, node, reinterpret_cast<UHandle>(callee));
    std::vector<int32> terms;
    for (const Ctl &c : slots) {
      tdtest::Bytes td = tdtest::TD(c.type);
      const TypeID type = TMAddTypeDesc(bd, td.data());
      const int32 dco = diagbuild::Make(bd, kClassIUseDCO);
      auto *r = kx::ObjRec<DataControllerRec>(bd, dco);
      r->typeDesc = type;
      r->flags = c.indicator ? kIndicator : 0;
      r->owner = node;
      kx::OHeapWord(bd, dco + kIUseParamIdx) = c.conNum;
      const int32 t = diagbuild::Make(bd, kClassTerminal);
      auto *tr = kx::ObjRec<TerminalRec>(bd, t);
      tr->owner = node;
      tr->dco = dco;
      diagbuild::Append(bd, node, kNodeTermList, t);
      diagbuild::Append(bd, dco, offsetof(DataControllerRec, termList), t);
      terms.push_back(t);
    }
    return terms;
  }
  // A Global Variable node in the top diagram of `vi` naming control k of
  // `owner`'s panel: a local variable when owner is vi, else a global
  // variable linked to owner. Its terminal.
  static int32 AddVariable(InstrHandle vi, InstrHandle owner, int32 k, bool reads) {
    OHeap bd = Diagram(vi), ofp = Panel(owner);
    const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
    const int32 node = diagbuild::Make(bd, kClassGlobalVariable);
    kx::OHeapWord(bd, node + kNodeOwner) = top;
    diagbuild::Append(bd, top, kDiagNodeList, node);
    const int32 var = diagbuild::Make(bd, kClassGRefDCO);
    auto *r = kx::ObjRec<DataControllerRec>(bd, var);
    const std::vector<int32> ctls = Controllers(owner);
    const TypeID type = kx::ObjRec<FrontPanelDataControllerRec>(ofp, ctls[size_t(k)])->dco.typeDesc;
    r->typeDesc = TMAddTypeFrom(bd, ofp, type);
    r->flags = reads ? kIndicator : 0;
    r->owner = node;
    kx::OHeapWord(bd, var + kIUseParamIdx) = k;
    if (owner != vi) {
      // A global: the global VI's connector type (any type will do here)
      // and its link.
      kx::OHeapWord(bd, node + 40) = r->typeDesc;
      ObjSetLinkedVI(bd, node, reinterpret_cast<UHandle>(owner));
    }
    const int32 t = diagbuild::Make(bd, kClassTerminal);
    kx::ObjRec<TerminalRec>(bd, t)->owner = node;
    kx::ObjRec<TerminalRec>(bd, t)->dco = var;
    diagbuild::Append(bd, node, kNodeTermList, t);
    diagbuild::Append(bd, var, offsetof(DataControllerRec, termList), t);
    return t;
  }
  // A wire of the top diagram from a source terminal to a sink.
  static void Wire(InstrHandle vi, int32 source, int32 sink) {
    OHeap bd = Diagram(vi);
    const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
    const int32 w = diagbuild::Make(bd, kClassSignal);
    diagbuild::Word(bd, w, kNodeOwner) = top;
    for (int32 t : {source, sink}) {
      diagbuild::Append(bd, w, kSigTermList, t);
      kx::ObjRec<TerminalRec>(bd, t)->ownerSig = w;
    }
    diagbuild::Append(bd, top, kDiagSignalList, w);
  }
  static void ExpectCompiled(InstrHandle vi) {
    EXPECT_EQ(Rec(vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug), 0u) << reinterpret_cast<const char *>(Rec(vi)->name + 1);
    EXPECT_EQ(Rec(vi)->state & kVIStateCompileNeeded, 0u) << "one CompileVI compiles a VI that propagation makes good";
  }
  // A VI that must compile: no failed check, its code made.
  static void CompileWhole(InstrHandle vi) {
    Compile(vi);
    ExpectNoAssertions();
    ExpectCompiled(vi);
    ASSERT_NE(Rec(vi)->cs, nullptr);
  }
  // The array handle indicator k shows (null when it shows none).
  static UHandle ShownArray(InstrHandle vi, int32 k) {
    UHandle out = nullptr;
    if (UPtr p = Shown(vi, k)) std::memcpy(&out, p, 4);
    return out;
  }
  static void SetNumber(InstrHandle vi, int32 k, double v) {
    ASSERT_EQ(FPWriteControlValue(Panel(vi), Controllers(vi)[size_t(k)], &v), 0);
  }
  static void SetText(InstrHandle vi, int32 k, const std::string &v) {
    LStrHandle text = nullptr;
    ASSERT_EQ(NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(v.size())), 0);
    std::memcpy((*text)->str, v.data(), v.size());
    (*text)->cnt = int32(v.size());
    ASSERT_EQ(FPWriteControlValue(Panel(vi), Controllers(vi)[size_t(k)], &text), 0);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
  }
  static double ShownNumber(InstrHandle vi, int32 k) {
    double v = 0;
    if (UPtr p = Shown(vi, k)) std::memcpy(&v, p, 8);
    return v;
  }
  static std::string ShownText(InstrHandle vi, int32 k) {
    LStrHandle h = nullptr;
    if (UPtr p = Shown(vi, k)) std::memcpy(&h, p, 4);
    return Text(h);
  }

  static DataSpace *DS(InstrHandle vi) { return Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr; }

  // The shown copy of controller k.
  static UPtr Shown(InstrHandle vi, int32 k) {
    DataSpace *ds = DS(vi);
    DCOEntry *e = DCOEntryAt(ds, k);
    ConstTDPtr td = DCOValueType(ds, k);
    return e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  }

  static void RunToIdle(InstrHandle vi) {
    ASSERT_EQ(DoRunCommand(vi, 0), 0);
    for (int32 turns = 0; turns < 100 && VIExecState(vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
  }

  static std::string Text(LStrHandle h) { return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), (*h)->cnt) : ""; }

  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
  }
};

TEST_F(VICode, ANumberAndATextWiredToIndicatorsRunInTheStartedEngine) {
  Wire();
  EXPECT_EQ(CompilerHooks().genVICode, &GenVICode) << "the compiler's wiring installs the generator";
  Made m = MakeVI("Wired.vi", {{"f64", false, -1}, {"s", false, -1}, {"f64", true, -1}, {"s", true, -1}},
                  {{0, 2}, {1, 3}});
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  ExpectNoAssertions();
  ASSERT_EQ(Rec(m.vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug), 0u);
  ASSERT_NE(Rec(m.vi)->cs, nullptr);
  DataSpace *ds = DS(m.vi);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->nDCOs, 4);
  EXPECT_EQ(std::memcmp(reinterpret_cast<UPtr>(ds) + 264, "QELM", 4), 0);
  OHeap fp = Panel(m.vi);
  const std::vector<int32> ctls = Controllers(m.vi);
  ASSERT_EQ(ctls.size(), 4u);
  const double number = 2.5;
  ASSERT_EQ(FPWriteControlValue(fp, ctls[0], &number), 0);
  LStrHandle text = nullptr;
  ASSERT_EQ(NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), 5), 0);
  std::memcpy((*text)->str, "hello", 5);
  (*text)->cnt = 5;
  ASSERT_EQ(FPWriteControlValue(fp, ctls[1], &text), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  RunToIdle(m.vi);
  double shown = 0;
  std::memcpy(&shown, Shown(m.vi, 2), 8);
  EXPECT_EQ(shown, 2.5);
  LStrHandle out = nullptr;
  std::memcpy(&out, Shown(m.vi, 3), 4);
  EXPECT_EQ(Text(out), "hello");
  // A second run with new values.
  const double again = -7.25;
  ASSERT_EQ(FPWriteControlValue(fp, ctls[0], &again), 0);
  RunToIdle(m.vi);
  std::memcpy(&shown, Shown(m.vi, 2), 8);
  EXPECT_EQ(shown, -7.25);
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// A subroutine VI called by generated code: the caller's element names its
// parameter table (entry n at 136 + 8n: the datum's address and its wired
// word), the call jumps through the callee's run slot, and the callee's
// hand-back resumes the caller after the call.
TEST_F(VICode, ASubroutineVITakesItsInputFromTheCallerAndHandsItsOutputBack) {
  Wire();
  Made m = MakeVI("Sub.vi", {{"f64", false, 0}, {"f64", true, 1}}, {{0, 1}}, kVIFlagSubroutine);
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  ExpectNoAssertions();
  ASSERT_EQ(Rec(m.vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug), 0u);
  DataSpace *callee = DS(m.vi);
  ASSERT_NE(callee, nullptr);
  cgtest::DataImage caller;
  constexpr int32 kGo = 312, kTable = 600, kIn = 900, kOut = 908, kDone = 916;
  std::memcpy(&caller.At(kGo + 48), "QELM", 4);
  UPtr base = reinterpret_cast<UPtr>(caller.ptr());
  const double in = 4.5;
  std::memcpy(base + kIn, &in, 8);
  caller.At(kTable + 136) = int32(reinterpret_cast<intptr_t>(base + kIn));
  caller.At(kTable + 140) = 1;
  caller.At(kTable + 144) = int32(reinterpret_cast<intptr_t>(base + kOut));
  caller.At(kTable + 148) = 1;
  cgtest::Proc proc([&] {
    const int32 resume = GenNewLabel();
    EncMov(3, OpReg(kEBP), 0, kOpDS, kGo + 4);
    EncLea(kOpDS, kTable, OpReg(kEAX));
    EncMov(3, OpReg(kEAX), 0, kOpDS, kGo + 28);
    GenSetResumePC(resume, kGo);
    EncMov(3, OpMem(kESP), 36, OpReg(kEBP), 0);
    EncJmpOp(kOpDS, 20 + 4 * viCodeRunCode);
    GenDefineLabel(resume);
    EncMov(3, kOpImm, 77, kOpDS, kDone);
    EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
  });
  ASSERT_TRUE(proc.ok());
  EXPECT_EQ(proc.Run(caller.ptr(), 0, reinterpret_cast<intptr_t>(callee)), 0);
  EXPECT_EQ(caller.At(kDone), 77) << "the callee handed back";
  double out = 0;
  std::memcpy(&out, base + kOut, 8);
  EXPECT_EQ(out, 4.5);
  // An input the caller leaves unwired takes the control's default (0).
  caller.At(kTable + 140) = 0;
  caller.At(kDone) = 0;
  EXPECT_EQ(proc.Run(caller.ptr(), 0, reinterpret_cast<intptr_t>(callee)), 0);
  EXPECT_EQ(caller.At(kDone), 77);
  std::memcpy(&out, base + kOut, 8);
  EXPECT_EQ(out, 0.0);
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// The panel's range check of a control runs the code generated for it:
// its number is the controller's case of the range-check procedure.
TEST_F(VICode, ThePanelsRangeCheckRunsTheGeneratedCheck) {
  Wire();
  Made m = MakeVI("Range.vi", {{"f64", false, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  OHeap fp = Panel(m.vi);
  const int32 control = kx::ObjRec<FrontPanelDataControllerRec>(fp, m.controllers[0])->ddo;
  kx::ObjRec<DataDisplayObjectRec>(fp, control)->dsw = int16(kRangeOn | kRangeCoerce | kRangeNoMin | kRangeNoInc);
  Compile(m.vi);
  ASSERT_EQ(Rec(m.vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug), 0u);
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(fp, Controllers(m.vi)[0])->ddo;
  EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(fp, ctl)->rangeProcIdx, 1);
  const int32 record = kx::OHeapWord(fp, ctl + kNumDsOffset);
  ASSERT_GE(record, kDataSpaceHeaderSize);
  const double range[3] = {0, 10, 1};
  std::memcpy(reinterpret_cast<UPtr>(DS(m.vi)) + record, range, sizeof range);
  struct Row {
    double value;
    int32 answer;
    double after;
  };
  for (Row r : {Row{12, 8, 10}, Row{5, 0, 5}, Row{10, 0, 10}}) {
    double v = r.value;
    EXPECT_EQ(ChkRange(fp, ctl, &v, 0), r.answer) << r.value;
    EXPECT_EQ(v, r.after) << r.value;
  }
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// A node whose class has no generator would run without its code: the VI
// is refused at compile time with the compiler's error.
TEST_F(VICode, ANodeWithoutAGeneratorIsRefusedAtCompileTime) {
  Wire();
  Made m = MakeVI("Add.vi", {{"f64", false, -1}, {"f64", false, -1}, {"f64", true, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  OHeap bd = Diagram(m.vi);
  const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
  const int32 add = PrimNewNode(bd, PrimResIDFromCode(kx::FourCC("ADD ")), {100, 100});
  ASSERT_NE(add, 0);
  kx::OHeapWord(bd, add + kNodeOwner) = top;
  diagbuild::Append(bd, top, kDiagNodeList, add);
  std::vector<int32> ins, outs;
  const int32 terms = kx::OHeapWord(bd, add + kNodeTermList);
  for (int32 i = 0, n = ObjListCount(bd, terms); i < n; ++i) {
    const int32 t = ObjListEntry(bd, terms, i);
    const int32 dco = kx::ObjRec<TerminalRec>(bd, t)->dco;
    (kx::ObjRec<DataControllerRec>(bd, dco)->flags & kIndicator ? outs : ins).push_back(t);
  }
  ASSERT_EQ(ins.size(), 2u);
  ASSERT_EQ(outs.size(), 1u);
  auto wire = [&](int32 source, int32 sink) {
    const int32 w = diagbuild::Make(bd, kClassSignal);
    diagbuild::Word(bd, w, kNodeOwner) = top;
    for (int32 t : {source, sink}) {
      diagbuild::Append(bd, w, kSigTermList, t);
      kx::ObjRec<TerminalRec>(bd, t)->ownerSig = w;
    }
    diagbuild::Append(bd, top, kDiagSignalList, w);
  };
  wire(m.terminals[0], ins[0]);
  wire(m.terminals[1], ins[1]);
  wire(outs[0], m.terminals[2]);
  const int32 cls = OHeapObjClass(bd, add);
  const bool had = !ObjSlotIsErrorMethod(cls, kMsgGenCode);
  ObjMethodAny saved = gObjClassTable.recs[cls]->methods[kMsgGenCode];
  if (had) ObjSetErrorMethod(cls, kMsgGenCode);
  Compile(m.vi);
  if (had) ObjSetMethodAny(cls, kMsgGenCode, saved);
  EXPECT_EQ(Rec(m.vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug), kVIFlagCompileBad | kVIFlagCompilerBug);
  bool reported = false;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    reported = reported || f.text.find("no code generator") != std::string::npos;
  EXPECT_TRUE(reported);
  DisposeVI(m.vi, 1);
}


// A caller compiled by the front end calls a sub-VI through its SubVI
// node: the parameter block names the caller's data, the callee copies the
// inputs in and the outputs back, and hands back into the caller's clump.
// A normal callee and a subroutine one, numbers and texts.
TEST_F(VICode, ACallerRunsItsSubVIThroughTheSubVINode) {
  Wire();
  for (uInt32 subFlags : {0u, uInt32(kVIFlagSubroutine)}) {
    SCOPED_TRACE(subFlags ? "subroutine callee" : "normal callee");
    const std::vector<Ctl> pane = {{"f64", false, 0}, {"s", false, 1}, {"f64", true, 2}, {"s", true, 3}};
    Made sub = MakeVI(subFlags ? "SubR.vi" : "SubN.vi", pane, {{0, 2}, {1, 3}}, subFlags);
    ASSERT_NE(sub.vi, nullptr);
    Compile(sub.vi);
    ExpectCompiled(sub.vi);
    Made caller = MakeVI(subFlags ? "CallerR.vi" : "CallerN.vi",
                         {{"f64", false, -1}, {"s", false, -1}, {"f64", true, -1}, {"s", true, -1}}, {});
    ASSERT_NE(caller.vi, nullptr);
    const std::vector<int32> t = AddSubVINode(caller.vi, sub.vi, pane);
    Wire(caller.vi, caller.terminals[0], t[0]);
    Wire(caller.vi, caller.terminals[1], t[1]);
    Wire(caller.vi, t[2], caller.terminals[2]);
    Wire(caller.vi, t[3], caller.terminals[3]);
    Compile(caller.vi);
    ExpectNoAssertions();
    ExpectCompiled(caller.vi);
    // INIT left the node's block tagged, its wired words set and joined to
    // the VI's own table.
    DataSpace *ds = DS(caller.vi);
    ASSERT_NE(ds, nullptr);
    OHeap bd = Diagram(caller.vi);
    const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
    const int32 nodes = kx::OHeapWord(bd, top + kDiagNodeList);
    int32 block = 0, node = 0;
    for (int32 i = 0, n = ObjListCount(bd, nodes); i < n; ++i)
      if (OHeapObjClass(bd, ObjListEntry(bd, nodes, i)) == kClassSubVI) node = ObjListEntry(bd, nodes, i);
    ASSERT_NE(node, 0);
    block = kx::OHeapWord(bd, node + 44);
    ASSERT_GE(block, kDataSpaceHeaderSize);
    UPtr base = reinterpret_cast<UPtr>(ds);
    // The debugger finds the callee's data space through the node's slot.
    ASSERT_NE(DebugHooks().nodeCloneSlot, nullptr);
    const int32 slot = DebugHooks().nodeCloneSlot(bd, node);
    ASSERT_GE(slot, kDataSpaceHeaderSize);
    EXPECT_EQ(*reinterpret_cast<UHandle *>(base + slot), Rec(sub.vi)->ds);
    EXPECT_EQ(DebugHooks().nodeCloneSlot(bd, top), 0) << "not a sub-VI call";
    EXPECT_EQ(std::memcmp(base + block + 128, "PTAB", 4), 0);
    for (int32 slot = 0; slot < 4; ++slot) EXPECT_EQ(*reinterpret_cast<int32 *>(base + block + 140 + 8 * slot), 1);
    UPtr own = *reinterpret_cast<UPtr *>(base + 168);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*reinterpret_cast<UPtr *>(own + 116), base + block);
    SetNumber(caller.vi, 0, 6.25);
    SetText(caller.vi, 1, "through");
    RunToIdle(caller.vi);
    EXPECT_EQ(ShownNumber(caller.vi, 2), 6.25);
    EXPECT_EQ(ShownText(caller.vi, 3), "through");
    // Again with other values: the block's entries hold.
    SetNumber(caller.vi, 0, -1.5);
    SetText(caller.vi, 1, "");
    RunToIdle(caller.vi);
    EXPECT_EQ(ShownNumber(caller.vi, 2), -1.5);
    EXPECT_EQ(ShownText(caller.vi, 3), "");
    EXPECT_EQ(VIExecState(sub.vi), uInt32(viIdle));
    ExpectNoAssertions();
    DisposeVI(caller.vi, 1);
    DisposeVI(sub.vi, 1);
  }
}

// A caller, a sub-VI and a sub-sub-VI: the middle VI's SubVI node passes
// its own inputs on (reached through its controls' slots) and its callee's
// outputs back to its caller; also with reentrant callees, each call site
// running a clone of the callee's data space.
TEST_F(VICode, ACallChainOfThreeVIsPassesValuesDownAndBack) {
  Wire();
  for (uInt32 reentrant : {0u, uInt32(kVIFlagParallel)}) {
    SCOPED_TRACE(reentrant ? "reentrant" : "not reentrant");
    const std::vector<Ctl> pane = {{"f64", false, 0}, {"f64", true, 1}};
    Made leaf = MakeVI(reentrant ? "LeafP.vi" : "Leaf.vi", pane, {{0, 1}}, reentrant);
    ASSERT_NE(leaf.vi, nullptr);
    Compile(leaf.vi);
    ExpectCompiled(leaf.vi);
    Made mid = MakeVI(reentrant ? "MidP.vi" : "Mid.vi", pane, {}, reentrant);
    ASSERT_NE(mid.vi, nullptr);
    const std::vector<int32> tm = AddSubVINode(mid.vi, leaf.vi, pane);
    Wire(mid.vi, mid.terminals[0], tm[0]);
    Wire(mid.vi, tm[1], mid.terminals[1]);
    Compile(mid.vi);
    ExpectCompiled(mid.vi);
    Made top = MakeVI(reentrant ? "TopP.vi" : "Top.vi", {{"f64", false, -1}, {"f64", true, -1}}, {});
    ASSERT_NE(top.vi, nullptr);
    const std::vector<int32> tt = AddSubVINode(top.vi, mid.vi, pane);
    Wire(top.vi, top.terminals[0], tt[0]);
    Wire(top.vi, tt[1], top.terminals[1]);
    Compile(top.vi);
    ExpectNoAssertions();
    ExpectCompiled(top.vi);
    for (double v : {3.0, 1e300, -0.0}) {
      SetNumber(top.vi, 0, v);
      RunToIdle(top.vi);
      EXPECT_EQ(ShownNumber(top.vi, 1), v);
    }
    ExpectNoAssertions();
    DisposeVI(top.vi, 1);
    DisposeVI(mid.vi, 1);
    DisposeVI(leaf.vi, 1);
  }
}

// What the sub-VI family, variables, external code and the VI-server and
// named-bundle nodes add to the procedures, each part run on a data image:
// the parameter block's header and its request bits, the callee's RESET
// with the node's element, the global's record joined to the data space's
// list, the module entries of a Code Interface Node, the node subroutines
// at + 3, + 4 and + 1, and a block never laid out.
TEST_F(VICode, TheNodePartsOfTheProceduresAsATable) {
  Wire();
  Made m = MakeVI("Parts.vi", {}, {});
  ASSERT_NE(m.vi, nullptr);
  OHeap bd = Diagram(m.vi);
  const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
  auto node = [&](int32 cls, uInt32 flags) {
    const int32 n = diagbuild::Make(bd, cls);
    kx::OHeapWord(bd, n) = int32(flags);
    kx::OHeapWord(bd, n + kNodeOwner) = top;
    diagbuild::Append(bd, top, kDiagNodeList, n);
    return n;
  };
  constexpr int32 kBlock = 600, kRecord = 760, kSlot = 560, kCINWord = 564, kMark = 1600;
  cgtest::DataImage callee;
  void *calleeMaster = callee.ptr();
  callee.At(16) = 0x1234;  // its VI word
  callee.At(20 + 4 * kProcReset) = int32(reinterpret_cast<intptr_t>(&FakeReset));
  auto run = [&](OHeap heap, int32 obj, int32 kind, cgtest::DataImage &d) {
    cgtest::Proc proc([&] {
      const int32 over = GenNewLabel();
      CodeGenHooks().genDefault(GenState(), heap, obj, kind);
      GenJump(2, kOpLabel, over);
      // The node's own subroutines mark the image.
      for (int32 k : {1, 3, 4}) {
        GenDefineLabel(obj + k);
        EncMov(3, kOpImm, k, kOpDS, kMark);
        GenReturn();
      }
      GenDefineLabel(over);
    });
    const uint32_t errors = proc.errors();
    if (proc.ok()) proc.Run(d.ptr());
    return errors;
  };
  // A SubVI node asking for every request bit.
  const int32 sub = node(kClassSubVI, 0x800000 | 0x400000 | 0x100000 | 0x8000);
  kx::OHeapWord(bd, sub + 44) = kBlock;
  kx::OHeapWord(bd, sub + 36) = kSlot;
  {
    cgtest::DataImage d;
    ASSERT_EQ(run(bd, sub, kDefaultInit, d), 0u);
    EXPECT_EQ(uInt32(d.At(kBlock + 120)), 0xFFFFu | 0x80000000u | 0x400000u | 0x10000000u | 0x4000000u);
    EXPECT_EQ(d.At(kBlock + 124), NodeDebugIndex(bd, sub));
    EXPECT_EQ(std::memcmp(&d.At(kBlock + 128), "PTAB", 4), 0);
    ASSERT_EQ(run(bd, sub, kDefaultReInit, d), 0u);
    EXPECT_EQ(uInt32(d.At(kBlock + 120)) & 0x8000000u, 0x8000000u);
    // RESET: nothing without a callee; with one, its RESET with the element.
    gResetDS = nullptr;
    ASSERT_EQ(run(bd, sub, kDefaultReset, d), 0u);
    EXPECT_EQ(gResetDS, nullptr);
    d.At(kSlot) = int32(reinterpret_cast<intptr_t>(&calleeMaster));
    ASSERT_EQ(run(bd, sub, kDefaultReset, d), 0u);
    EXPECT_EQ(gResetDS, callee.ptr());
    EXPECT_EQ(gResetElement, reinterpret_cast<uint8_t *>(d.ptr()) + 216);
    // LOAD opens the callee's panel only for a node asking for it (0x200000).
    void *saved = KXRTRoutine(782);
    KXRTSetRoutine(782, reinterpret_cast<void *>(&FakeOpenSubWindow));
    for (bool asks : {false, true}) {
      gOpenedVI = nullptr;
      kx::OHeapWord(bd, sub) = int32(asks ? 0x200000 : 0);
      ASSERT_EQ(run(bd, sub, kDefaultLoad, d), 0u);
      EXPECT_EQ(gOpenedVI, asks ? reinterpret_cast<void *>(0x1234) : nullptr);
    }
    KXRTSetRoutine(782, saved);
  }
  // A global variable linked to its global VI: its record.
  const int32 global = node(kClassGlobalVariable, 0);
  kx::OHeapWord(bd, global + 44) = kRecord;
  kx::OHeapWord(bd, global + 36) = kSlot;
  kx::OHeapWord(bd, global + 40) = 1;
  ObjSetLinkedVI(bd, global, reinterpret_cast<UHandle>(m.vi));
  const int32 var = diagbuild::Make(bd, kClassGRefDCO);
  kx::OHeapWord(bd, var + kIUseParamIdx) = 2;
  const int32 vt = diagbuild::Make(bd, kClassTerminal);
  kx::ObjRec<TerminalRec>(bd, vt)->dco = var;
  diagbuild::Append(bd, global, kNodeTermList, vt);
  {
    cgtest::DataImage d;
    d.At(148) = 0x55;
    d.At(kSlot) = int32(reinterpret_cast<intptr_t>(&calleeMaster));
    ASSERT_EQ(run(bd, global, kDefaultInit, d), 0u);
    EXPECT_EQ(d.At(kRecord + 64), 0x55);
    EXPECT_EQ(d.At(148), int32(reinterpret_cast<intptr_t>(&d.At(kRecord))));
    EXPECT_EQ(d.At(kRecord + 56), 0x1234);
    EXPECT_EQ(d.At(kRecord + 60), 2);
    EXPECT_EQ(std::memcmp(&d.At(kRecord + 68), "GPRF", 4), 0);
    cgtest::DataImage other;
    ASSERT_EQ(run(bd, global, kDefaultDispose, other), 0u);
    EXPECT_EQ(other.At(kRecord + 68), 0) << "only INIT builds the record";
  }
  // A Code Interface Node: entries 0, 4 and 8 of its module.
  const int32 cin = node(kClassCodeInterfaceNode, 0);
  kx::OHeapWord(bd, cin + 44) = kCINWord;
  CodeGenHooks().genCallKXSB = [](CodeGenState &, OHeap, int32, int32 selector) {
    EncMov(3, kOpImm, selector + 100, kOpDS, 1700);
  };
  struct CINRow {
    int32 kind, entry;
  };
  for (CINRow r : {CINRow{kDefaultInit, 100}, CINRow{kDefaultDispose, 104}, CINRow{kDefaultReset, 108},
                   CINRow{kDefaultLoad, 0}, CINRow{kDefaultReInit, 0}}) {
    cgtest::DataImage d;
    d.At(kCINWord) = 99;
    ASSERT_EQ(run(bd, cin, r.kind, d), 0u) << r.kind;
    EXPECT_EQ(d.At(1700), r.entry) << r.kind;
    EXPECT_EQ(d.At(kCINWord), r.kind == kDefaultInit ? 0 : 99) << r.kind;
  }
  CodeGenHooks().genCallKXSB = nullptr;
  // The node subroutines: a named bundler bound to a control, a Property
  // node on a VI-server refnum; the same nodes otherwise make nothing.
  const int32 bound = node(kClassUnbundleByName, 0x20000), unbound = node(kClassUnbundleByName, 0);
  auto propertyOn = [&](int16 kind) {
    const int32 n = node(kClassPropertyNode, 0);
    // A VI-server refnum carries a sub-kind word (1) and a zero word.
    uInt8 td[10] = {};
    kx::TDPut16(td, kind == kRefVIServer ? 10 : 6);
    kx::TDPut16(td + 2, kTDRefnum);
    kx::TDPut16(td + 4, kind);
    kx::TDPut16(td + 6, 1);
    const int32 ref = diagbuild::Make(bd, kClassBlockDiagDataController);
    kx::ObjRec<DataControllerRec>(bd, ref)->typeDesc = TMAddTypeDesc(bd, td);
    EXPECT_NE(kx::ObjRec<DataControllerRec>(bd, ref)->typeDesc, 0);
    const int32 t = diagbuild::Make(bd, kClassTerminal);
    kx::ObjRec<TerminalRec>(bd, t)->dco = ref;
    diagbuild::Append(bd, n, kNodeTermList, t);
    return n;
  };
  const int32 server = propertyOn(kRefVIServer), stream = propertyOn(kRefByteStream);
  struct SubRow {
    int32 obj, kind, mark;
  };
  for (SubRow r : {SubRow{bound, kDefaultInit, 3}, SubRow{bound, kDefaultDispose, 4}, SubRow{bound, kDefaultReset, 1},
                   SubRow{bound, kDefaultSave, 0}, SubRow{unbound, kDefaultInit, 0}, SubRow{server, kDefaultInit, 3},
                   SubRow{server, kDefaultReset, 1}, SubRow{stream, kDefaultInit, 0}}) {
    cgtest::DataImage d;
    ASSERT_EQ(run(bd, r.obj, r.kind, d), 0u);
    EXPECT_EQ(d.At(kMark), r.mark) << r.obj << " kind " << r.kind;
  }
  // A Select that re-initialises its cases forgets the case it ran last in
  // INIT and REINIT (its selector record's word); other kinds leave it.
  const int32 select = node(kClassSelect, 0x200000);
  const int32 selector = diagbuild::Make(bd, kClassBlockDiagDataController);
  kx::OHeapWord(bd, select + kSelectSelector) = selector;
  {
    CompileContext c;
    c.vi = m.vi;
    ASSERT_EQ(InitBookkeeping(c, m.vi), 0);
    BookkeepRec *r = MakeBookkeepRec(c, bd, selector);
    ASSERT_NE(r, nullptr);
    r->auxOffset = kRecord;
    auto runWith = [&](int32 kind, cgtest::DataImage &d) {
      cgtest::Proc proc([&] {
        GenState().ctx = &c;
        CodeGenHooks().genDefault(GenState(), bd, select, kind);
        GenState().ctx = nullptr;
      });
      if (proc.ok()) proc.Run(d.ptr());
      return proc.errors();
    };
    for (int32 kind : {kDefaultInit, kDefaultReInit, kDefaultDispose, kDefaultReset}) {
      cgtest::DataImage d;
      d.At(kRecord) = 3;
      ASSERT_EQ(runWith(kind, d), 0u) << kind;
      EXPECT_EQ(d.At(kRecord), kind == kDefaultInit || kind == kDefaultReInit ? -1 : 3) << kind;
    }
    kx::OHeapWord(bd, selector - 8) = 0;
    DisposeBookkeeping(c);
  }
  // A block never laid out: error bit 2, nothing made.
  const int32 bare = node(kClassSubVI, 0);
  cgtest::DataImage d;
  EXPECT_EQ(run(bd, bare, kDefaultInit, d) & kGenErrExtTemps, uint32_t(kGenErrExtTemps));
  DisposeVI(m.vi, 1);
}


// The VI's own parameter table: entry n is the shown copy of the control on
// connector slot n; an indicator the compile linked to a control (in place
// with it) takes that control's copy; an empty slot is 0.
TEST_F(VICode, TheOwnParameterTableFollowsTheConnectorPanesLinks) {
  Wire();
  Made m = MakeVI("Pane.vi", {{"f64", false, 0}, {"f64", true, 1}, {"f64", false, 3}}, {{0, 1}});
  ASSERT_NE(m.vi, nullptr);
  OHeap fp = Panel(m.vi);
  const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  const int32 pane = NewOHeapObj(fp, 16 + 16 * 4, kClassConnectorPane);
  ASSERT_NE(pane, 0);
  std::memset(*fp + pane, 0, 16 + 16 * 4);
  (*fp)[pane + 15] = 4;
  for (int32 k : {0, 1, 2}) {
    const int32 slot = kx::ObjRec<FrontPanelDataControllerRec>(fp, m.controllers[size_t(k)])->conNum;
    kx::OHeapWord(fp, pane + 16 + 16 * slot) = m.controllers[size_t(k)];
  }
  kx::OHeapWord(fp, panel + kFPConPane) = pane;
  Compile(m.vi);
  ExpectNoAssertions();
  ExpectCompiled(m.vi);
  UPtr table = *reinterpret_cast<UPtr *>(reinterpret_cast<UPtr>(DS(m.vi)) + 168);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::memcmp(table + 128, "PTAB", 4), 0);
  auto entry = [&](int32 n) { return *reinterpret_cast<UPtr *>(table + 136 + 8 * n); };
  EXPECT_EQ(entry(0), Shown(m.vi, 0));
  EXPECT_EQ(entry(1), Shown(m.vi, 0)) << "the indicator shares the control's storage";
  EXPECT_EQ(entry(2), nullptr);
  EXPECT_EQ(entry(3), Shown(m.vi, 2));
  DisposeVI(m.vi, 1);
}


// The range checks of a Boolean, of an array's elements and of a cluster's
// elements run as the panel's range check calls them: each element's
// answer ORed, coerced values written back.
TEST_F(VICode, BooleanArrayAndClusterControlsCheckTheirElements) {
  Wire();
  Made m = MakeVI("Ranges.vi", {{"b", false, -1}, {"b", false, -1}, {"[1]i32", false, -1}, {"{i32,b}", false, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  OHeap fp = Panel(m.vi);
  auto ddo = [&](int32 k) { return kx::ObjRec<FrontPanelDataControllerRec>(fp, Controllers(m.vi)[size_t(k)])->ddo; };
  auto dsw = [&](int32 obj) -> int16 & { return kx::ObjRec<DataDisplayObjectRec>(fp, obj)->dsw; };
  auto elements = [&](int32 cluster) {
    std::vector<int32> out;
    const int32 list = kx::OHeapWord(fp, cluster + kClusterDdoList);
    for (int32 i = 0, n = ObjListCount(fp, list); i < n; ++i) out.push_back(ObjListEntry(fp, list, i));
    return out;
  };
  // Booleans expected set (0x40): one coerced, one reported.
  dsw(ddo(0)) = int16(kRangeOn | kRangeCoerce | 0x40);
  dsw(ddo(1)) = int16(kRangeOn | 0x40);
  // The array's element: maximum 10, coerced; the cluster's number the
  // same, its Boolean expected clear and reported.
  dsw(kx::OHeapWord(fp, ddo(2) + kArrayDdo)) = int16(kRangeOn | kRangeCoerce | kRangeNoMin | kRangeNoInc);
  dsw(elements(ddo(3))[0]) = int16(kRangeOn | kRangeCoerce | kRangeNoMin | kRangeNoInc);
  dsw(elements(ddo(3))[1]) = int16(kRangeOn);
  Compile(m.vi);
  ExpectNoAssertions();
  ExpectCompiled(m.vi);
  UPtr base = reinterpret_cast<UPtr>(DS(m.vi));
  auto setMax = [&](int32 numeric, int32 max) {
    const int32 record = kx::OHeapWord(fp, numeric + kNumDsOffset);
    ASSERT_GE(record, kDataSpaceHeaderSize);
    const int32 range[3] = {0, max, 1};
    std::memcpy(base + record, range, sizeof range);
  };
  setMax(kx::OHeapWord(fp, ddo(2) + kArrayDdo), 10);
  setMax(elements(ddo(3))[0], 10);
  for (int32 k = 0; k < 4; ++k) EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(fp, ddo(k))->rangeProcIdx, k + 1);
  uInt8 flag = 0;
  EXPECT_EQ(ChkRange(fp, ddo(0), &flag, 0), 0);
  EXPECT_EQ(flag, 1) << "coerced to its expected state";
  EXPECT_EQ(ChkRange(fp, ddo(0), &flag, 0), 0);
  flag = 0;
  EXPECT_EQ(ChkRange(fp, ddo(1), &flag, 0), 4);
  EXPECT_EQ(flag, 0);
  UHandle array = nullptr;
  ASSERT_EQ(NumericArrayResize(kTDI32, 1, &array, 3), 0);
  const int32 values[4] = {3, 5, 12, 10};
  std::memcpy(*array, values, sizeof values);
  EXPECT_EQ(ChkRange(fp, ddo(2), &array, 0), 8);
  int32 after[4];
  std::memcpy(after, *array, sizeof after);
  EXPECT_EQ(after[2], 10);
  EXPECT_EQ(after[1], 5);
  EXPECT_EQ(ChkRange(fp, ddo(2), &array, 0), 0) << "in range once coerced";
  reinterpret_cast<int32 *>(*array)[0] = 0;
  EXPECT_EQ(ChkRange(fp, ddo(2), &array, 0), 0) << "an empty array";
  DSDisposeHandle(array);
  struct {
    int32 number;
    uInt8 flag;
  } cluster{12, 1};
  EXPECT_EQ(ChkRange(fp, ddo(3), &cluster, 0), 8 | 4);
  EXPECT_EQ(cluster.number, 10);
  EXPECT_EQ(cluster.flag, 1);
  cluster.flag = 0;
  EXPECT_EQ(ChkRange(fp, ddo(3), &cluster, 0), 0);
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}


// Local variables: a node writing an indicator of its own VI from a
// control, one writing a text indicator, one reading a control into a
// further indicator; the values go through the VI's DCO table and the
// transfer routines.
TEST_F(VICode, LocalVariablesReadAndWriteTheirVIsControls) {
  Wire();
  Made m = MakeVI("Locals.vi",
                  {{"f64", false, -1}, {"f64", true, -1}, {"s", false, -1}, {"s", true, -1}, {"f64", true, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  auto local = [&](int32 k, bool reads) { return AddVariable(m.vi, m.vi, k, reads); };
  Wire(m.vi, m.terminals[0], local(1, false));
  Wire(m.vi, m.terminals[2], local(3, false));
  Wire(m.vi, local(0, true), m.terminals[4]);
  Compile(m.vi);
  ExpectNoAssertions();
  ExpectCompiled(m.vi);
  for (double v : {2.5, -8.0}) {
    SetNumber(m.vi, 0, v);
    SetText(m.vi, 2, v > 0 ? "local" : "");
    RunToIdle(m.vi);
    EXPECT_EQ(ShownNumber(m.vi, 1), v);
    EXPECT_EQ(ShownText(m.vi, 3), v > 0 ? "local" : "");
    EXPECT_EQ(ShownNumber(m.vi, 4), v);
  }
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}


// A global variable written by one VI and read by another: both reach the
// global VI's data space through their 'VIDS' slots, and INIT joined each
// node's record to its VI's list.
TEST_F(VICode, AGlobalWrittenByOneVIIsReadByAnother) {
  Wire();
  Made global = MakeVI("Globals.vi", {{"f64", false, -1}, {"s", false, -1}}, {}, 0, kVITypeInDiagram);
  ASSERT_NE(global.vi, nullptr);
  Compile(global.vi);
  ExpectCompiled(global.vi);
  ASSERT_NE(DS(global.vi), nullptr);
  EXPECT_EQ(DS(global.vi)->nDCOs, 2);
  Made writer = MakeVI("Writer.vi", {{"f64", false, -1}, {"s", false, -1}}, {});
  ASSERT_NE(writer.vi, nullptr);
  Wire(writer.vi, writer.terminals[0], AddVariable(writer.vi, global.vi, 0, false));
  Wire(writer.vi, writer.terminals[1], AddVariable(writer.vi, global.vi, 1, false));
  Made reader = MakeVI("Reader.vi", {{"f64", true, -1}, {"s", true, -1}}, {});
  ASSERT_NE(reader.vi, nullptr);
  Wire(reader.vi, AddVariable(reader.vi, global.vi, 0, true), reader.terminals[0]);
  Wire(reader.vi, AddVariable(reader.vi, global.vi, 1, true), reader.terminals[1]);
  Compile(writer.vi);
  Compile(reader.vi);
  ExpectNoAssertions();
  ExpectCompiled(writer.vi);
  ExpectCompiled(reader.vi);
  const int32 head = *reinterpret_cast<int32 *>(reinterpret_cast<UPtr>(DS(reader.vi)) + 148);
  ASSERT_NE(head, 0) << "the reader's records are listed";
  EXPECT_EQ(std::memcmp(reinterpret_cast<UPtr>(intptr_t(head)) + 68, "GPRF", 4), 0);
  SetNumber(writer.vi, 0, 42.5);
  SetText(writer.vi, 1, "shared");
  RunToIdle(writer.vi);
  EXPECT_EQ(ShownNumber(global.vi, 0), 42.5);
  EXPECT_EQ(ShownText(global.vi, 1), "shared");
  RunToIdle(reader.vi);
  EXPECT_EQ(ShownNumber(reader.vi, 0), 42.5);
  EXPECT_EQ(ShownText(reader.vi, 1), "shared");
  ExpectNoAssertions();
  DisposeVI(reader.vi, 1);
  DisposeVI(writer.vi, 1);
  DisposeVI(global.vi, 1);
}


// A subroutine callee found busy: the caller's call hands its element
// straight back with the busy bit set in its block, the caller's clump
// gives its thread up once and calls again when it is resumed.
TEST_F(VICode, ABusySubroutineMakesItsCallerYieldOnceAndCallAgain) {
  Wire();
  const std::vector<Ctl> pane = {{"f64", false, 0}, {"f64", true, 1}};
  Made sub = MakeVI("Busy.vi", pane, {{0, 1}}, kVIFlagSubroutine);
  ASSERT_NE(sub.vi, nullptr);
  Compile(sub.vi);
  ExpectCompiled(sub.vi);
  Made caller = MakeVI("Waits.vi", {{"f64", false, -1}, {"f64", true, -1}}, {});
  ASSERT_NE(caller.vi, nullptr);
  const std::vector<int32> t = AddSubVINode(caller.vi, sub.vi, pane);
  Wire(caller.vi, caller.terminals[0], t[0]);
  Wire(caller.vi, t[1], caller.terminals[1]);
  Compile(caller.vi);
  ExpectCompiled(caller.vi);
  SetNumber(caller.vi, 0, 9.5);
  int32 *busy = DS(sub.vi)->entry.busyWord;
  ASSERT_NE(busy, nullptr);
  *busy = 1;
  ASSERT_EQ(DoRunCommand(caller.vi, 0), 0);
  for (int32 turn = 0; turn < 5; ++turn) WBackgroundSlice(0);
  EXPECT_NE(VIExecState(caller.vi), uInt32(viIdle)) << "the caller waits while its callee is busy";
  EXPECT_EQ(ShownNumber(caller.vi, 1), 0.0);
  *busy = 0;
  for (int32 turns = 0; turns < 100 && VIExecState(caller.vi) != uInt32(viIdle); ++turns) {
    WBackgroundSlice(0);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  EXPECT_EQ(VIExecState(caller.vi), uInt32(viIdle));
  EXPECT_EQ(ShownNumber(caller.vi, 1), 9.5);
  ExpectNoAssertions();
  DisposeVI(caller.vi, 1);
  DisposeVI(sub.vi, 1);
}


// A caller aborted while its call waits for a normal callee held by
// another caller: the callee's RESET (the SubVI node's part of the
// caller's RESET) takes the waiting element out of the callee's queue, so
// the callee never hands back into the aborted run; freed, it serves the
// next run.
TEST_F(VICode, AnAbortedCallerLeavesTheQueueOfTheCalleeItWaitsFor) {
  Wire();
  const std::vector<Ctl> pane = {{"f64", false, 0}, {"f64", true, 1}};
  Made sub = MakeVI("Held.vi", pane, {{0, 1}});
  ASSERT_NE(sub.vi, nullptr);
  Compile(sub.vi);
  ExpectCompiled(sub.vi);
  Made caller = MakeVI("Aborted.vi", {{"f64", false, -1}, {"f64", true, -1}}, {});
  ASSERT_NE(caller.vi, nullptr);
  const std::vector<int32> t = AddSubVINode(caller.vi, sub.vi, pane);
  Wire(caller.vi, caller.terminals[0], t[0]);
  Wire(caller.vi, t[1], caller.terminals[1]);
  Compile(caller.vi);
  ExpectCompiled(caller.vi);
  SetNumber(caller.vi, 0, 6.0);
  QElement holder{};
  holder.verifier = kQElementTag;
  VIEntryRec &entry = DS(sub.vi)->entry;
  entry.curElem = &holder;
  ASSERT_EQ(DoRunCommand(caller.vi, 0), 0);
  for (int32 turn = 0; turn < 5; ++turn) WBackgroundSlice(0);
  EXPECT_NE(VIExecState(caller.vi), uInt32(viIdle));
  ASSERT_NE(entry.waitQ, nullptr);
  EXPECT_NE(entry.waitQ->head, nullptr) << "the call waits in the callee's queue";
  ASSERT_EQ(AbortVI(caller.vi), 0);
  for (int32 turns = 0; turns < 100 && VIExecState(caller.vi) != uInt32(viIdle); ++turns) {
    WBackgroundSlice(0);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  EXPECT_EQ(VIExecState(caller.vi), uInt32(viIdle));
  EXPECT_EQ(entry.waitQ->head, nullptr) << "the aborted call left the callee's queue";
  entry.curElem = nullptr;
  RunToIdle(caller.vi);
  EXPECT_EQ(ShownNumber(caller.vi, 1), 6.0);
  ExpectNoAssertions();
  DisposeVI(caller.vi, 1);
  DisposeVI(sub.vi, 1);
}


// A SubVI node whose terminals do not fit its callee's connector pane (a
// link a VI file may hold) is refused at compile time: the callee copies
// by its own types and would read or write past the caller's data.
TEST_F(VICode, ASubVILinkThatDoesNotFitItsCalleeIsRefused) {
  Wire();
  const std::vector<Ctl> pane = {{"f64", false, 0}, {"f64", true, 1}};
  Made sub = MakeVI("Fits.vi", pane, {{0, 1}});
  ASSERT_NE(sub.vi, nullptr);
  Compile(sub.vi);
  ExpectCompiled(sub.vi);
  struct Row {
    const char *what;
    std::vector<Ctl> terms;
  };
  const Row rows[] = {
      {"a text where the callee takes a number", {{"s", false, 0}, {"f64", true, 1}}},
      {"an input on the callee's indicator", {{"f64", false, 1}, {"f64", true, 0}}},
      {"a slot the callee has no control on", {{"f64", false, 0}, {"f64", true, 2}}},
      {"two terminals on one slot", {{"f64", false, 0}, {"f64", true, 0}}},
  };
  int32 n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "Misfit" + std::to_string(n++) + ".vi";
    Made caller = MakeVI(name.c_str(), {}, {});
    ASSERT_NE(caller.vi, nullptr);
    AddSubVINode(caller.vi, sub.vi, r.terms);
    Compile(caller.vi);
    EXPECT_EQ(Rec(caller.vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug | kVIFlagBadSubVILink),
              kVIFlagCompileBad | kVIFlagCompilerBug | kVIFlagBadSubVILink);
    DisposeVI(caller.vi, 1);
  }
  kx::ClearRaisedFailures();
  DisposeVI(sub.vi, 1);
}


// A cluster control made for a type of many elements: each element's type
// is registered as it is made, which may move the type store under the
// cluster's own descriptor; the control still gets every element.
TEST_F(VICode, AClusterControlOfManyElementsIsMadeWhole) {
  Wire();
  std::string notation = "{";
  for (int32 i = 0; i < 120; ++i) notation += (i ? "," : "") + std::string(i % 3 == 0 ? "i32" : i % 3 == 1 ? "f64" : "s");
  notation += "}";
  Made m = MakeVI("Wide.vi", {{notation.c_str(), false, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  OHeap fp = Panel(m.vi);
  const int32 cluster = kx::ObjRec<FrontPanelDataControllerRec>(fp, m.controllers[0])->ddo;
  EXPECT_EQ(ObjListCount(fp, kx::OHeapWord(fp, cluster + kClusterDdoList)), 120);
  DisposeVI(m.vi, 1);
}

}  // namespace

namespace {

// A For Loop in the top diagram of a VI as the editor leaves it: its body
// diagram, its count and iteration controllers, and auto-indexing tunnels
// (each with its inner partner) added with Tunnel.
struct LoopBuild {
  OHeap bd;
  int32 loop = 0;
  diagbuild::Diagram body;
  LoopBuild(OHeap h, int32 cls) : bd(h), loop(Add(h, cls)), body(h, loop) {
    const TypeID i32 = Type("i32");
    const int32 index = Controller(kClassLoopCount, i32, 0);
    body.Term(body.self, index);
    diagbuild::Word(bd, loop, kLoopIndexDCO) = index;
    const int32 end = Controller(cls == kClassForLoop ? kClassLoopMax : kClassLoopTest, cls == kClassForLoop ? i32 : Type("b"),
                                 cls == kClassForLoop ? 0 : kDCOOutput);
    body.Term(body.self, end);
    if (cls == kClassForLoop) endOuter = body.Term(loop, end);
    diagbuild::Word(bd, loop, kLoopEndDCO) = end;
  }
  int32 endOuter = 0;  // a For Loop's count terminal
  static int32 Add(OHeap h, int32 cls) {
    const int32 top = kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord);
    const int32 n = diagbuild::Make(h, cls);
    diagbuild::Word(h, n, kNodeOwner) = top;
    diagbuild::Append(h, top, kDiagNodeList, n);
    return n;
  }
  TypeID Type(const char *t) {
    tdtest::Bytes td = tdtest::TD(t);
    return TMAddTypeDesc(bd, td.data());
  }
  int32 Controller(int32 cls, TypeID type, int32 flags) {
    const int32 d = diagbuild::Make(bd, cls);
    auto *r = kx::ObjRec<DataControllerRec>(bd, d);
    r->typeDesc = type;
    r->flags = flags;
    r->owner = loop;
    return d;
  }
  // An auto-indexing tunnel, its type left to propagation (an output's
  // inner side is its partner from the start): its inner and outer
  // terminals.
  std::pair<int32, int32> Tunnel(bool output) {
    const int32 flags = output ? 0x600000 | kDCOOutput : 0x200000;
    const int32 d = Controller(kClassLoopTunnel, Type("v"), flags);
    const int32 partner = Controller(kClassInnerLoopTunnel, Type("v"), flags & kDCOOutput);
    diagbuild::Word(bd, d, kLoopTunnelPartner) = partner;
    diagbuild::Word(bd, partner, kInnerTunnelPartner) = d;
    diagbuild::Append(bd, loop, kStructTunnelList, d);
    const int32 in = body.Term(body.self, d, kTermFlagShowsPartner);
    const int32 out = body.Term(loop, d);
    for (int32 t : {in, out}) diagbuild::Append(bd, partner, offsetof(DataControllerRec, termList), t);
    return {in, out};
  }
};

// Bundle and Unbundle through the front end: an int32, a text and a
// float64 from the panel bundled into one cluster and unbundled into three
// indicators; two runs with other values.
TEST_F(VICode, ABundleAndItsUnbundleRoundTripThreeValuesInTheStartedEngine) {
  Wire();
  Made m = MakeVI("Bundled.vi",
                  {{"i32", false, -1}, {"s", false, -1}, {"f64", false, -1}, {"i32", true, -1}, {"s", true, -1},
                   {"f64", true, -1}},
                  {});
  ASSERT_NE(m.vi, nullptr);
  OHeap bd = Diagram(m.vi);
  // The nodes join the VI's top diagram as the editor leaves them.
  struct {
    OHeap bd;
    int32 top;
    int32 Node(int32 cls) {
      const int32 n = diagbuild::Make(bd, cls);
      diagbuild::Word(bd, n, kNodeOwner) = top;
      diagbuild::Append(bd, top, kDiagNodeList, n);
      return n;
    }
    int32 DCO(int32 cls, TypeID type, int32 flags = 0) {
      const int32 dco = diagbuild::Make(bd, cls);
      kx::ObjRec<DataControllerRec>(bd, dco)->typeDesc = type;
      kx::ObjRec<DataControllerRec>(bd, dco)->flags = flags;
      return dco;
    }
    int32 Term(int32 node, int32 dco) {
      const int32 t = diagbuild::Make(bd, kClassTerminal);
      kx::ObjRec<TerminalRec>(bd, t)->owner = node;
      kx::ObjRec<TerminalRec>(bd, t)->dco = dco;
      kx::ObjRec<DataControllerRec>(bd, dco)->owner = node;
      diagbuild::Append(bd, node, kNodeTermList, t);
      diagbuild::Append(bd, dco, offsetof(DataControllerRec, termList), t);
      return t;
    }
  } d{bd, kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord)};
  const TypeID cluster = TMAddTypeDesc(bd, tdtest::TD("{i32,s,f64}").data());
  const char *types[3] = {"i32", "s", "f64"};
  const int32 bundle = d.Node(kClassBundle);
  const int32 unbundle = d.Node(kClassUnbundle);
  diagbuild::Word(bd, bundle, kGrowRowList) = diagbuild::NewList(bd);
  diagbuild::Word(bd, unbundle, kGrowRowList) = diagbuild::NewList(bd);
  for (int32 i = 0; i < 3; ++i) {
    const TypeID t = TMAddTypeDesc(bd, tdtest::TD(types[i]).data());
    const int32 in = d.DCO(kClassMuxDCO, t);
    diagbuild::Append(bd, bundle, kGrowRowList, in);
    Wire(m.vi, m.terminals[size_t(i)], d.Term(bundle, in));
    const int32 out = d.DCO(kClassDemuxDCO, t, kDCOOutput);
    diagbuild::Append(bd, unbundle, kGrowRowList, out);
    Wire(m.vi, d.Term(unbundle, out), m.terminals[size_t(i + 3)]);
  }
  const int32 made = d.DCO(kClassMuxDCO, cluster, kDCOOutput);
  const int32 madeOut = d.Term(bundle, made);
  d.Term(bundle, made);  // the cluster input, not wired
  diagbuild::Word(bd, bundle, kGrowOutput) = made;
  const int32 taken = d.DCO(kClassDemuxDCO, cluster);
  diagbuild::Word(bd, unbundle, kGrowOutput) = taken;
  Wire(m.vi, madeOut, d.Term(unbundle, taken));
  ASSERT_NO_FATAL_FAILURE(CompileWhole(m.vi));
  const struct {
    int32 number;
    const char *text;
    double real;
  } runs[] = {{-42, "bundled", 6.25}, {7, "", -0.5}};
  for (const auto &r : runs) {
    SCOPED_TRACE(r.text);
    ASSERT_EQ(FPWriteControlValue(Panel(m.vi), Controllers(m.vi)[0], &r.number), 0);
    SetText(m.vi, 1, r.text);
    SetNumber(m.vi, 2, r.real);
    RunToIdle(m.vi);
    int32 number = 0;
    if (UPtr p = Shown(m.vi, 3)) std::memcpy(&number, p, 4);
    EXPECT_EQ(number, r.number);
    EXPECT_EQ(ShownText(m.vi, 4), r.text);
    EXPECT_EQ(ShownNumber(m.vi, 5), r.real);
  }
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// One diagram constant wired to two indicators through the front end: both
// show its value after a run, and again after the constant is changed.
TEST_F(VICode, OneConstantFeedsTwoIndicatorsInTheStartedEngine) {
  Wire();
  VIMaker m("Two Indicators.vi");
  const int32 first = m.Control("f64", "First", true, {40, 40});
  const int32 second = m.Control("f64", "Second", true, {40, 100});
  m.Wire(m.ConstNumber(2.5), {first, second});
  ASSERT_EQ(m.Compile(), mgNoErr);
  ExpectCompiled(m.vi());
  RunToIdle(m.vi());
  EXPECT_EQ(ShownNumber(m.vi(), 0), 2.5);
  EXPECT_EQ(ShownNumber(m.vi(), 1), 2.5);
  ASSERT_EQ(m.SetConstant(0, -4.0), mgNoErr);
  ASSERT_EQ(m.Compile(), mgNoErr);
  RunToIdle(m.vi());
  EXPECT_EQ(ShownNumber(m.vi(), 0), -4.0);
  EXPECT_EQ(ShownNumber(m.vi(), 1), -4.0);
  ExpectNoAssertions();
  DisposeVI(m.vi(), 1);
}

// A VI compiled with debugging support: INIT names its node table (one
// entry per node and one more) and its wire table, whose entry of each wire
// holds where the wire's value lies; the debugger finds a wire's entry by
// the same order. Without debugging support the four words stay 0.
TEST_F(VICode, DebuggingSupportGivesTheDataSpaceItsNodeAndWireTables) {
  Wire();
  for (bool debugging : {true, false}) {
    SCOPED_TRACE(debugging);
    Made m = MakeVI(debugging ? "Debugged.vi" : "Plain.vi", {{"f64", false, -1}, {"f64", true, -1}}, {{0, 1}});
    ASSERT_NE(m.vi, nullptr);
    // A new VI has debugging support; the other case takes it away.
    if (debugging)
      Rec(m.vi)->state |= kVIStateDebugging;
    else
      Rec(m.vi)->state &= ~kVIStateDebugging;
    ASSERT_NO_FATAL_FAILURE(CompileWhole(m.vi));
    DataSpace *ds = DS(m.vi);
    ASSERT_NE(ds, nullptr);
    OHeap bd = Diagram(m.vi);
    const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
    const int32 wire = ObjListEntry(bd, kx::OHeapWord(bd, top + kDiagSignalList), 0);
    if (!debugging) {
      EXPECT_EQ(ds->debugTable, nullptr);
      EXPECT_EQ(ds->wireValueTable, nullptr);
      EXPECT_EQ(ds->debugTableSize, 0);
      EXPECT_EQ(ds->wireValueCount, 0);
      DisposeVI(m.vi, 1);
      continue;
    }
    EXPECT_NE(ds->debugTable, nullptr);
    EXPECT_EQ(ds->debugTableSize, 2) << "the self node and one more";
    ASSERT_NE(ds->wireValueTable, nullptr);
    ASSERT_EQ(ds->wireValueCount, 2);
    ASSERT_NE(DebugHooks().wireValueIndex, nullptr);
    EXPECT_EQ(DebugHooks().wireValueIndex(bd, wire), 1);
    uInt32 where = 0;
    std::memcpy(&where, static_cast<uInt8 *>(ds->wireValueTable) + 12, 4);
    // The control's value as the diagram reads it: its slot, a pointer at
    // its execution copy.
    ASSERT_EQ(where & 0xC0000000, 0x40000000u);
    SetNumber(m.vi, 0, 3.5);
    RunToIdle(m.vi);
    double seen = 0;
    std::memcpy(&seen, *reinterpret_cast<UPtr *>(reinterpret_cast<UPtr>(ds) + (where & 0x3FFFFFFF)), 8);
    EXPECT_EQ(seen, 3.5);
    EXPECT_EQ(ShownNumber(m.vi, 1), 3.5);
    ExpectNoAssertions();
    DisposeVI(m.vi, 1);
  }
}

// With the debugger numbering the nodes (its slots filled as a debugger
// would), a VI with debugging support gets the diagram's debugging parts:
// the node table primed and marked around each node and the hooks asking
// it; the VI still computes, and every node's mark is cleared after it.
TEST_F(VICode, TheDiagramsDebuggingPartsRunWhenTheDebuggerNumbersTheNodes) {
  Wire();
  BreakpointNeighbours &h = DebugHooks();
  const BreakpointNeighbours saved = h;
  h.topDiagram = [](OHeap bd) { return kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord); };
  h.diagramNodes = [](OHeap bd, int32 diagram) { return kx::OHeapWord(bd, diagram + kDiagNodeList); };
  h.diagramBase = [](OHeap bd, int32 diagram) {
    return diagram == kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord) ? 1 : -1;
  };
  h.nodeDiagram = [](OHeap bd, int32 node) { return kx::OHeapWord(bd, node + kNodeOwner); };
  VIMaker m("Debugged Sum.vi");
  const int32 a = m.Control("f64", "a", false, {40, 40});
  const int32 b = m.Control("f64", "b", false, {40, 100});
  const int32 sum = m.Control("f64", "sum", true, {200, 40});
  const int32 product = m.Control("f64", "product", true, {200, 100});
  const int32 add = m.Prim("ADD "), mul = m.Prim("MUL ");
  m.Wire(a, {m.Term(add, 1), m.Term(mul, 1)});
  m.Wire(b, {m.Term(add, 2), m.Term(mul, 2)});
  m.Wire(m.Term(add, 0), {sum});
  m.Wire(m.Term(mul, 0), {product});
  Rec(m.vi())->state |= kVIStateDebugging;
  const MgErr made = m.Compile();
  h = saved;
  ASSERT_EQ(made, mgNoErr);
  ExpectCompiled(m.vi());
  DataSpace *ds = DS(m.vi());
  ASSERT_NE(ds, nullptr);
  ASSERT_NE(ds->debugTable, nullptr);
  ASSERT_GE(ds->debugTableSize, 4) << "the self node and two primitives, and one more";
  SetNumber(m.vi(), 0, 3);
  SetNumber(m.vi(), 1, 4);
  // Before the run every entry is marked as if a node ran; the run clears
  // each node's mark after it.
  for (int32 i = 1; i < 4; ++i) static_cast<uInt8 *>(ds->debugTable)[4 * i] = 2;
  RunToIdle(m.vi());
  EXPECT_EQ(ShownNumber(m.vi(), 2), 7);
  EXPECT_EQ(ShownNumber(m.vi(), 3), 12);
  for (int32 i = 1; i < 4; ++i) EXPECT_EQ(static_cast<uInt8 *>(ds->debugTable)[4 * i], 0) << i;
  ExpectNoAssertions();
  DisposeVI(m.vi(), 1);
}

}  // namespace

// A For Loop indexing the rows of a two-dimensional array in and out, run
// in the started engine: the count comes from the input's rows, each row
// is copied into the body and collected, the rows are joined again; a
// second run over fewer rows of another length gives their shape.
TEST_F(VICode, AForLoopIndexesRowsInAndOutInTheStartedEngine) {
  Wire();
  Made m = MakeVI("Rows.vi", {{"[2]i32", false, -1}, {"[2]i32", true, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  LoopBuild l(Diagram(m.vi), kClassForLoop);
  const auto [inInner, inOuter] = l.Tunnel(false);
  const auto [outInner, outOuter] = l.Tunnel(true);
  l.body.Wire(inInner, {outInner});
  Wire(m.vi, m.terminals[0], inOuter);
  Wire(m.vi, outOuter, m.terminals[1]);
  ASSERT_NO_FATAL_FAILURE(CompileWhole(m.vi));
  const struct {
    std::vector<int32> dims, values;
  } runs[] = {{{3, 2}, {1, 2, 3, 4, 5, 6}}, {{1, 4}, {7, 8, 9, 10}}, {{0, 0}, {}}};
  for (const auto &r : runs) {
    UHandle a = nullptr;
    ASSERT_EQ(NumericArrayResize(kTDI32, 2, &a, int32(r.values.size())), 0);
    std::memcpy(*a, r.dims.data(), 8);
    if (!r.values.empty()) std::memcpy(*a + 8, r.values.data(), 4 * r.values.size());
    ASSERT_EQ(FPWriteControlValue(Panel(m.vi), Controllers(m.vi)[0], &a), 0);
    DSDisposeHandle(a);
    RunToIdle(m.vi);
    UHandle out = ShownArray(m.vi, 1);
    ASSERT_NE(out, nullptr);
    const int32 *w = reinterpret_cast<const int32 *>(*out);
    EXPECT_EQ(std::vector<int32>(w, w + 2), r.dims);
    EXPECT_EQ(std::vector<int32>(w + 2, w + 2 + r.values.size()), r.values);
  }
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// With the started engine's own debugger slots (none set by the test), a
// VI compiled with debugging support has its diagrams numbered by the code
// generator: the top diagram's nodes from 1, a loop body's after them,
// every node's number inside the debug table, and each node found again
// from its number; a run clears every node's mark and still computes.
TEST_F(VICode, ACompiledVIsNodeNumbersAreFilledInTheStartedEngine) {
  Wire();
  Made m = MakeVI("Numbered.vi", {{"[2]i32", false, -1}, {"[2]i32", true, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  OHeap bd = Diagram(m.vi);
  LoopBuild l(bd, kClassForLoop);
  const auto [inInner, inOuter] = l.Tunnel(false);
  const auto [outInner, outOuter] = l.Tunnel(true);
  l.body.Wire(inInner, {outInner});
  Wire(m.vi, m.terminals[0], inOuter);
  Wire(m.vi, outOuter, m.terminals[1]);
  Rec(m.vi)->state |= kVIStateDebugging;
  // Stale bases, as a stored file may hold them, are numbered afresh.
  diagbuild::Word(bd, kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord), kDiagNodeBase) = 900;
  diagbuild::Word(bd, l.body.obj, kDiagNodeBase) = -7;
  ASSERT_NO_FATAL_FAILURE(CompileWhole(m.vi));
  DataSpace *ds = DS(m.vi);
  ASSERT_NE(ds, nullptr);
  ASSERT_NE(ds->debugTable, nullptr);
  // The compile may move the heap's objects: found again from the root.
  const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
  int32 loop = 0;
  for (int32 i = 0, list = kx::OHeapWord(bd, top + kDiagNodeList); i < ObjListCount(bd, list); ++i)
    if (OHeapObjClass(bd, ObjListEntry(bd, list, i)) == kClassForLoop) loop = ObjListEntry(bd, list, i);
  ASSERT_NE(loop, 0);
  const int32 body = ObjListEntry(bd, kx::OHeapWord(bd, loop + kStructDiagramList), 0);
  ASSERT_EQ(OHeapObjClass(bd, body), kClassDiagram);
  const int32 topNodes = ObjListCount(bd, kx::OHeapWord(bd, top + kDiagNodeList));
  const int32 bodyNodes = ObjListCount(bd, kx::OHeapWord(bd, body + kDiagNodeList));
  EXPECT_EQ(DebugHooks().diagramBase(bd, top), 1);
  EXPECT_EQ(DebugHooks().diagramBase(bd, body), 1 + topNodes);
  EXPECT_EQ(DebugHooks().diagramBase(bd, loop), -1) << "a node is no diagram";
  EXPECT_GT(ds->debugTableSize, topNodes + bodyNodes);
  for (int32 d : {top, body}) {
    const int32 list = kx::OHeapWord(bd, d + kDiagNodeList);
    for (int32 i = 0; i < ObjListCount(bd, list); ++i) {
      const int32 node = ObjListEntry(bd, list, i);
      const int32 index = NodeDebugIndex(bd, node);
      EXPECT_EQ(index, DebugHooks().diagramBase(bd, d) + i);
      EXPECT_NE(NodeDebugEntry(ds, index), nullptr) << "node " << i << " of diagram " << d;
    }
  }
  for (int32 i = 1; i < ds->debugTableSize; ++i) static_cast<uInt8 *>(ds->debugTable)[4 * i] = 2;
  UHandle a = nullptr;
  ASSERT_EQ(NumericArrayResize(kTDI32, 2, &a, 2), 0);
  const int32 words[4] = {1, 2, 5, 6};
  std::memcpy(*a, words, sizeof words);
  ASSERT_EQ(FPWriteControlValue(Panel(m.vi), Controllers(m.vi)[0], &a), 0);
  DSDisposeHandle(a);
  RunToIdle(m.vi);
  UHandle out = ShownArray(m.vi, 1);
  ASSERT_NE(out, nullptr);
  const int32 *w = reinterpret_cast<const int32 *>(*out);
  EXPECT_EQ(std::vector<int32>(w, w + 4), std::vector<int32>({1, 2, 5, 6}));
  for (int32 d : {top, body})
    for (int32 i = 0; i < ObjListCount(bd, kx::OHeapWord(bd, d + kDiagNodeList)); ++i)
      EXPECT_EQ(static_cast<uInt8 *>(ds->debugTable)[4 * (DebugHooks().diagramBase(bd, d) + i)], 0) << d << " " << i;
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// The count of a For Loop in the started engine: the wired count, no more
// than the indexed input's elements, none for a count below 0; the
// elements indexed out are the iterations run.
TEST_F(VICode, AForLoopCountsItsTerminalAndItsInputInTheStartedEngine) {
  Wire();
  Made m = MakeVI("Count.vi", {{"i32", false, -1}, {"[1]f64", false, -1}, {"[1]f64", true, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  LoopBuild l(Diagram(m.vi), kClassForLoop);
  const auto [inInner, inOuter] = l.Tunnel(false);
  const auto [outInner, outOuter] = l.Tunnel(true);
  l.body.Wire(inInner, {outInner});
  Wire(m.vi, m.terminals[0], l.endOuter);
  Wire(m.vi, m.terminals[1], inOuter);
  Wire(m.vi, outOuter, m.terminals[2]);
  ASSERT_NO_FATAL_FAILURE(CompileWhole(m.vi));
  const std::vector<double> input = {1.5, 2.5, 3.5};
  const tdtest::Bytes f64 = tdtest::TD("f64");
  const int32 first = AlignDatum(f64.data(), 4);
  UHandle a = nullptr;
  ASSERT_EQ(NumericArrayResize(kTDF64, 1, &a, 3), 0);
  *reinterpret_cast<int32 *>(*a) = 3;
  std::memcpy(*a + first, input.data(), 24);
  ASSERT_EQ(FPWriteControlValue(Panel(m.vi), Controllers(m.vi)[1], &a), 0);
  DSDisposeHandle(a);
  const struct {
    int32 n, runs;
  } rows[] = {{10, 3}, {2, 2}, {0, 0}, {-5, 0}, {3, 3}};
  for (const auto &r : rows) {
    int32 n = r.n;
    ASSERT_EQ(FPWriteControlValue(Panel(m.vi), Controllers(m.vi)[0], &n), 0);
    RunToIdle(m.vi);
    UHandle out = ShownArray(m.vi, 2);
    ASSERT_NE(out, nullptr) << r.n;
    ASSERT_EQ(*reinterpret_cast<int32 *>(*out), r.runs) << r.n;
    std::vector<double> got(size_t(r.runs));
    if (r.runs) std::memcpy(got.data(), *out + first, 8 * size_t(r.runs));
    EXPECT_EQ(got, std::vector<double>(input.begin(), input.begin() + r.runs)) << r.n;
  }
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// A While Loop in the started engine: its test wired from the Booleans
// it indexes (a read past their end gives False), its iteration number
// indexed out, so that the output counts the runs; 1,200 runs take the
// output through every step of its growth and the cut at the end.
TEST_F(VICode, AWhileLoopRunsUntilItsTestAndCollectsItsIterationsInTheStartedEngine) {
  Wire();
  Made m = MakeVI("While.vi", {{"[1]b", false, -1}, {"[1]i32", true, -1}}, {});
  ASSERT_NE(m.vi, nullptr);
  LoopBuild l(Diagram(m.vi), kClassWhileLoop);
  const auto [inInner, inOuter] = l.Tunnel(false);
  const auto [outInner, outOuter] = l.Tunnel(true);
  // The self node's first terminals: the iteration number's, the test's.
  l.body.Wire(inInner, {l.body.TermAt(l.body.self, 1)});
  l.body.Wire(l.body.TermAt(l.body.self, 0), {outInner});
  Wire(m.vi, m.terminals[0], inOuter);
  Wire(m.vi, outOuter, m.terminals[1]);
  ASSERT_NO_FATAL_FAILURE(CompileWhole(m.vi));
  for (int32 trues : {3, 0, 1200}) {
    UHandle a = nullptr;
    // Booleans are bytes; only the first input ends in a False of its own.
    const int32 n = trues == 3 ? trues + 1 : trues;
    ASSERT_EQ(NumericArrayResize(kTDU8, 1, &a, n), 0);
    *reinterpret_cast<int32 *>(*a) = n;
    for (int32 i = 0; i < n; ++i) (*a)[4 + i] = i < trues ? 1 : 0;
    ASSERT_EQ(FPWriteControlValue(Panel(m.vi), Controllers(m.vi)[0], &a), 0);
    DSDisposeHandle(a);
    RunToIdle(m.vi);
    UHandle out = ShownArray(m.vi, 1);
    ASSERT_NE(out, nullptr) << trues;
    const int32 *w = reinterpret_cast<const int32 *>(*out);
    ASSERT_EQ(w[0], trues + 1) << "the runs: each True and the False that ends them (or the read past the end)";
    for (int32 i = 0; i <= trues; ++i) ASSERT_EQ(w[1 + i], i) << trues;
    EXPECT_EQ(DSGetHandleSize(out), 4 + 4 * (trues + 1)) << "cut to the runs";
  }
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}
