// A VI with a Formula Box in the started engine: panel controls wired into
// the box and its outputs wired to indicators, compiled by CompileVI, run,
// saved, loaded into a fresh VI and run again from the stored code; an
// output computed in the storage of the input of the same name; a box fed
// only by constants, computed by the constant-folding procedure into the
// indicator; a broken formula refused at compile time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "diagbuild.h"
#include "failurelog.h"
#include "formulabuild.h"
#include "kxappinit.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxfpexec.h"
#include "kxformula.h"
#include "kxformularec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "bigendian.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgrsrc.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "wevent.h"

namespace {

using formulatest::Var;

constexpr int32 kIndicator = 0x1;

class FormulaVI : public apptest::AppEnvTest {
 protected:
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
  static OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
  static OHeap Diagram(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }
  static int32 Top(OHeap h) { return kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord); }

  // A VI: numeric controls (f64 unless given) for the inputs, indicators
  // for the outputs, and a Formula Box between them. Constant inputs come
  // from diagram constants holding their value instead of controls.
  struct Made {
    InstrHandle vi = nullptr;
    formulatest::Box box;
  };
  Made MakeVI(const char *name, const std::string &formula, const std::vector<Var> &vars,
              const std::vector<const char *> &controlTypes = {}, bool constants = false) {
    Made m;
    uInt8 pname[64];
    pname[0] = uInt8(std::strlen(name));
    std::memcpy(pname + 1, name, pname[0]);
    m.vi = NewVICore(pname, kVITypeNormal);
    EXPECT_NE(m.vi, nullptr);
    if (!m.vi) return m;
    OHeap fp = Panel(m.vi), bd = Diagram(m.vi);
    diagbuild::Diagram d(bd);
    m.box = formulatest::Make(bd, d, formula, vars);
    size_t k = 0;
    for (size_t i = 0; i < vars.size(); ++i) {
      const bool out = vars[i].output;
      if (vars[i].unwired) continue;
      if (!out && constants) {
        // A diagram constant (its value 0) feeds the input.
        tdtest::Bytes td = tdtest::TD("f64");
        d.Wire(d.Constant(TMAddTypeDesc(bd, td.data())), {m.box.terms[i]});
        continue;
      }
      const char *t = !out && k < controlTypes.size() ? controlTypes[k++] : "f64";
      tdtest::Bytes td = tdtest::TD(t);
      const TypeID type = TMAddTypeDesc(fp, td.data());
      const int32 ctl = CreateCtrlForType(fp, Top(fp), fp, type, 0, kStyleModern);
      EXPECT_NE(ctl, 0);
      const int32 dco = kx::PartHdr(fp, ctl)->owner;
      auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
      r->dco.typeDesc = type;
      r->conNum = -1;
      if (out) {
        r->dco.flags |= kIndicator;
        kx::PartHdr(fp, ctl)->flags |= kIndicator;
      }
      const int32 term = diagbuild::Make(bd, kClassFPTerminal);
      auto *tr = kx::ObjRec<TerminalRec>(bd, term);
      tr->owner = d.self;
      tr->dco = dco;
      diagbuild::Append(bd, d.self, kNodeTermList, term);
      if (out) d.Wire(m.box.terms[i], {term});
      else d.Wire(term, {m.box.terms[i]});
    }
    return m;
  }
  static void Compile(InstrHandle vi) {
    Rec(vi)->state |= kVIStateTypePropNeeded | kVIStateCompileNeeded;
    CompileVI(vi);
  }
  static std::vector<int32> Controllers(InstrHandle vi) {
    std::vector<int32> out;
    OHeap fp = Panel(vi);
    const int32 list = kx::OHeapWord(fp, Top(fp) + kClusterDdoList);
    for (int32 i = 0, n = ObjListCount(fp, list); i < n; ++i) out.push_back(ObjListEntry(fp, list, i));
    return out;
  }
  static void SetNumber(InstrHandle vi, int32 k, double v) {
    ASSERT_EQ(FPWriteControlValue(Panel(vi), Controllers(vi)[size_t(k)], &v), 0);
  }
  static double Shown(InstrHandle vi, int32 k) {
    DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
    DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
    ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
    UPtr p = e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
    double v = -12345;
    if (p) std::memcpy(&v, p, 8);
    return v;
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
  static void ExpectCompiled(InstrHandle vi) {
    EXPECT_EQ(Rec(vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug | kVIBrokenMask), 0u);
    EXPECT_NE(Rec(vi)->cs, nullptr);
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
  }
  // The VI saved with its diagram and disposed, then loaded with its panel
  // and diagram; the state bit that asks for type propagation is cleared
  // before the diagram loads, so that it tells what the diagram asked for.
  InstrHandle SavedAndLoaded(InstrHandle vi, const std::string &leaf) {
    Path path = apptest::EnginePath(dir_ + "/tmp/" + leaf);
    EXPECT_EQ(SaveInstrument(vi, kSaveDiagram, path), 0);
    DisposeVI(vi, 1);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(path, openReadOnly, &rf, nullptr, nullptr), 0);
    InstrHandle loaded = nullptr;
    // The load closes the file and the VI takes the path.
    EXPECT_EQ(LoadInstrument(path, 0, nullptr, rf, &loaded, 0), 2);
    if (!loaded) return nullptr;
    EXPECT_EQ(LoadVIHeapOnDemand(loaded, kx::FourCC("FPHP"), 1234), 0);
    Rec(loaded)->state &= ~kVIStateTypePropNeeded;
    EXPECT_EQ(LoadVIHeapOnDemand(loaded, kx::FourCC("BDHP"), 1234), 0);
    return loaded;
  }
  // The VI's Formula Box (a compile moves the objects of its heaps).
  static int32 BoxOf(InstrHandle vi) {
    OHeap bd = Diagram(vi);
    for (int32 n : kxtp::List(bd, kx::OHeapWord(bd, Top(bd) + kDiagNodeList)))
      if (OHeapObjClass(bd, n) == kClassFormulaBox) return n;
    return 0;
  }
};

TEST_F(FormulaVI, AFormulaVIRunsSavesLoadsAndRunsAgain) {
  Wire();
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassFormulaBox, kMsgGenCode));
  Made m = MakeVI("Formula.vi", "y = a * a + 2.5; z = a < 0 ? -1 : 1;", {{"a"}, {"y", true}, {"z", true}});
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  ExpectNoAssertions();
  ExpectCompiled(m.vi);
  SetNumber(m.vi, 0, 3);
  RunToIdle(m.vi);
  EXPECT_EQ(Shown(m.vi, 1), 11.5);
  EXPECT_EQ(Shown(m.vi, 2), 1);
  SetNumber(m.vi, 0, -2);
  RunToIdle(m.vi);
  EXPECT_EQ(Shown(m.vi, 1), 6.5);
  EXPECT_EQ(Shown(m.vi, 2), -1);

  // The formula and the names come back as texts with the diagram; its
  // outputs are of the formula's type, so nothing asks for a compile.
  const InstrHandle loaded = SavedAndLoaded(m.vi, "Formula.vi");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Rec(loaded)->state & kVIStateTypePropNeeded, 0u);
  OHeap bd = Diagram(loaded);
  const int32 box = BoxOf(loaded);
  ASSERT_NE(box, 0);
  const std::vector<uInt8> text = FormulaText(bd, box);
  EXPECT_EQ(std::string(text.begin(), text.end()), "y = a * a + 2.5; z = a < 0 ? -1 : 1;");
  std::vector<std::string> names;
  for (int32 v : FormulaVariables(bd, box)) {
    const std::vector<uInt8> n = FormulaVariableName(bd, v);
    names.emplace_back(n.begin(), n.end());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "y", "z"}));
  // Compiled from what was loaded, it computes the same.
  Compile(loaded);
  ExpectCompiled(loaded);
  SetNumber(loaded, 0, 4);
  RunToIdle(loaded);
  EXPECT_EQ(Shown(loaded, 1), 18.5);
  EXPECT_EQ(Shown(loaded, 2), 1);
  ExpectNoAssertions();
  DisposeVI(loaded, 1);
}

// An output stored with another type than the formula's float type (a VI
// from an engine whose formulas computed in another type) asks for the VI
// to be compiled again when its diagram is loaded.
TEST_F(FormulaVI, ALoadedOutputOfAnotherTypeAsksForACompile) {
  Wire();
  Made m = MakeVI("Typed.vi", "y = a;", {{"a"}, {"y", true}});
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  ExpectCompiled(m.vi);
  OHeap bd = Diagram(m.vi);
  const std::vector<int32> vars = FormulaVariables(bd, BoxOf(m.vi));
  ASSERT_EQ(vars.size(), 2u);
  tdtest::Bytes i32 = tdtest::TD("i32");
  kx::ObjRec<DataControllerRec>(bd, vars[1])->typeDesc = TMAddTypeDesc(bd, i32.data());
  const InstrHandle loaded = SavedAndLoaded(m.vi, "Typed.vi");
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(Rec(loaded)->state & kVIStateTypePropNeeded, 0u);
  // Compiled, the output is of the float type again and computes.
  Compile(loaded);
  ExpectCompiled(loaded);
  SetNumber(loaded, 0, 2.5);
  RunToIdle(loaded);
  EXPECT_EQ(Shown(loaded, 1), 2.5);
  DisposeVI(loaded, 1);
}

// x = x + 1 with an int32 control: the input is converted into a float64
// buffer of its own and the output is computed in it.
TEST_F(FormulaVI, AnOutputIsComputedInTheStorageOfItsNamesake) {
  Wire();
  Made m = MakeVI("InPlace.vi", "x = x * 2 + 1; y = x;", {{"x"}, {"x", true}, {"y", true}}, {"i32"});
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  ExpectNoAssertions();
  ExpectCompiled(m.vi);
  const int32 v = 20;
  ASSERT_EQ(FPWriteControlValue(Panel(m.vi), Controllers(m.vi)[0], &v), 0);
  RunToIdle(m.vi);
  EXPECT_EQ(Shown(m.vi, 1), 41);
  EXPECT_EQ(Shown(m.vi, 2), 41);
  RunToIdle(m.vi);
  EXPECT_EQ(Shown(m.vi, 1), 41) << "the control's own value is not changed by the node";
  DisposeVI(m.vi, 1);
}

// Inputs known at compile time: the box is computed by the VI's constant
// procedure, and its outputs reach the indicators they feed.
TEST_F(FormulaVI, AFormulaOfConstantsIsFoldedIntoItsIndicators) {
  Wire();
  Made m = MakeVI("Folded.vi", "y = a + 1.5; z = a * 2 - 3;", {{"a"}, {"y", true}, {"z", true}}, {}, true);
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  ExpectNoAssertions();
  ExpectCompiled(m.vi);
  const std::vector<int32> vars = FormulaVariables(Diagram(m.vi), BoxOf(m.vi));
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_NE(kx::ObjRec<DataControllerRec>(Diagram(m.vi), vars[1])->dsw & kFVarConstant, 0) << "the box was folded";
  RunToIdle(m.vi);
  EXPECT_EQ(Shown(m.vi, 0), 1.5);
  EXPECT_EQ(Shown(m.vi, 1), -3);
  RunToIdle(m.vi);
  EXPECT_EQ(Shown(m.vi, 0), 1.5);
  ExpectNoAssertions();
  DisposeVI(m.vi, 1);
}

// An output that feeds nothing still has its storage: the formula stores
// into it and the other outputs show their values.
TEST_F(FormulaVI, AnUnwiredOutputIsComputedAndKept) {
  Wire();
  Made m = MakeVI("Unwired.vi", "t = a * 3; y = t + 1;", {{"a"}, {"t", true, 0, true}, {"y", true}});
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  ExpectNoAssertions();
  ExpectCompiled(m.vi);
  SetNumber(m.vi, 0, 2);
  RunToIdle(m.vi);
  EXPECT_EQ(Shown(m.vi, 1), 7);
  DisposeVI(m.vi, 1);
}

TEST_F(FormulaVI, ABrokenFormulaIsRefusedAtCompileTime) {
  Wire();
  Made m = MakeVI("Broken.vi", "y = a +;", {{"a"}, {"y", true}});
  ASSERT_NE(m.vi, nullptr);
  Compile(m.vi);
  EXPECT_NE(Rec(m.vi)->flags & kVIBrokenMask, 0u);
  ASSERT_NE(BoxOf(m.vi), 0);
  EXPECT_EQ(kx::ObjRec<FormulaBoxRec>(Diagram(m.vi), BoxOf(m.vi))->gErrCode, 30002);
  DisposeVI(m.vi, 1);
}

}  // namespace
