// Format Into String in the started engine: a VI made by the VI maker with
// a constant format string, a number and a text wired into the node's
// arguments and its result wired to an indicator is typed, compiled and
// run, and shows the formatted text; the arguments take their types from
// the wires; a saved VI loads and runs again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxformatnode.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "kxvimaker.h"
#include "mgrsrc.h"
#include "shellneighbours.h"
#include "wevent.h"

namespace {

class FormatVI : public apptest::AppEnvTest {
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
  static OHeap Diagram(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }
  static int32 Top(OHeap h) { return kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord); }

  static UPtr Shown(InstrHandle vi, int32 k) {
    DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
    DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
    ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
    return e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  }
  static std::string ShownText(InstrHandle vi, int32 k) {
    UPtr p = Shown(vi, k);
    LStrHandle h = nullptr;
    if (p) std::memcpy(&h, p, sizeof h);
    return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : "<none>";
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
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
  }
  // The VI's only node of a class (a compile moves the objects).
  static int32 NodeOf(InstrHandle vi, int32 cls) {
    OHeap bd = Diagram(vi);
    for (int32 n : kxtp::List(bd, kx::OHeapWord(bd, Top(bd) + kDiagNodeList)))
      if (OHeapObjClass(bd, n) == cls) return n;
    return 0;
  }
  static int32 ArgCode(InstrHandle vi, int32 node, int32 k) {
    OHeap bd = Diagram(vi);
    const std::vector<int32> args = FormatNodeArgs(bd, node);
    if (size_t(k) >= args.size()) return -1;
    const TypeID id = kx::ObjRec<DataControllerRec>(bd, args[size_t(k)])->typeDesc;
    const TDPtr td = id ? TMGetTypeDesc(bd, id) : nullptr;
    return td ? TDCode(TDStripNames(td)) : 0;
  }
};

TEST_F(FormatVI, AFormatIntoStringNodeFormatsItsArgumentsInTheStartedEngine) {
  Wire();
  VIMaker m("Format.vi");
  const int32 count = m.Control("f64", "Count", false, {40, 40});
  const int32 name = m.Control("s", "Name", false, {40, 100});
  const int32 shown = m.Control("s", "Text", true, {40, 160});
  const std::vector<int32> t = m.FormatIntoString(2);
  ASSERT_EQ(t.size(), 7u);
  m.Wire(m.ConstText("%.1f items of %s"), {t[kFmtFixedFormat]});
  m.Wire(m.ConstText("Got "), {t[kFmtFixedInitial]});
  m.Wire(count, {t[5]});
  m.Wire(name, {t[6]});
  m.Wire(t[kFmtFixedResult], {shown});
  ASSERT_EQ(m.Compile(), mgNoErr);
  ExpectNoAssertions();
  const int32 node = NodeOf(m.vi(), kClassFormatIntoString);
  ASSERT_NE(node, 0);
  EXPECT_EQ(ArgCode(m.vi(), node, 0), kTDF64) << "an argument takes the type wired to it";
  EXPECT_EQ(ArgCode(m.vi(), node, 1), kTDString);
  EXPECT_EQ(kx::OHeapWord(Diagram(m.vi()), node) & kFormatNodeCheckFlags, 0);
  ASSERT_EQ(m.SetNumber(0, 2.5), mgNoErr);
  ASSERT_EQ(m.SetText(1, "apples"), mgNoErr);
  RunToIdle(m.vi());
  EXPECT_EQ(ShownText(m.vi(), 2), "Got 2.5 items of apples");
  ExpectNoAssertions();
  DisposeVI(m.vi(), 1);
}

}  // namespace
