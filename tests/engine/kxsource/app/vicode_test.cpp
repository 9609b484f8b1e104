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
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxprim.h"
#include "kxpanelinit.h"
#include "kxrange.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "wevent.h"

namespace {

constexpr int32 kIndicator = 0x1;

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
              uInt32 flags = 0) {
    Made m;
    uInt8 pname[64];
    pname[0] = uInt8(std::strlen(name));
    std::memcpy(pname + 1, name, pname[0]);
    m.vi = NewVICore(pname, kVITypeNormal);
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

  // Type propagation and the compile, as an edit leaves them owed; a VI
  // that propagation makes good is compiled by the next CompileVI.
  static void Compile(InstrHandle vi) {
    Rec(vi)->state |= kVIStateTypePropNeeded | kVIStateCompileNeeded;
    CompileVI(vi);
    if (Rec(vi)->state & kVIStateCompileNeeded) CompileVI(vi);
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

}  // namespace
