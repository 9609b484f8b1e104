// Calls of library functions in the started engine: a VI made by program
// holds a call-library-function node configured for a function of a
// library of our own; the link loads the library, the compile makes the
// call, and the run shows the function's answer. A serialised call (the
// user-interface thread) takes its function's unit; a reentrant one does
// not. A function the library lacks leaves the node broken at its link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxextfunc.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxobjslots.h"
#include "kxrunctl.h"
#include "kxvimaker.h"
#include "shellneighbours.h"
#include "wevent.h"

namespace {

EFNParam I32() {
  EFNParam p;
  p.kind = 0;
  p.repr = 2;
  return p;
}

class ExtCallRun : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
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
  static DataSpace *DS(InstrHandle vi) { return Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr; }
  static int32 ShownI32(InstrHandle vi, int32 k) {
    DataSpace *ds = DS(vi);
    DCOEntry *e = DCOEntryAt(ds, k);
    ConstTDPtr td = DCOValueType(ds, k);
    UPtr p = e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
    int32 v = 0;
    if (p) std::memcpy(&v, p, 4);
    return v;
  }
  static void SetI32(VIMaker &m, int32 k, int32 v) { ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(k), &v), 0); }
  static void RunToIdle(InstrHandle vi) {
    ASSERT_EQ(DoRunCommand(vi, 0), 0);
    for (int32 turns = 0; turns < 200 && VIExecState(vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WMainLoop(0, nullptr);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
  }

  // a (control 0) and b (control 1) into the function, its answer into
  // sum (indicator 2).
  struct AddVI {
    VIMaker m;
    int32 node = 0;
    AddVI(const char *name, int32 threadInfo) : m(name) {
      const int32 a = m.Control("i32", "a", false, {40, 40});
      const int32 b = m.Control("i32", "b", false, {40, 100});
      const int32 sum = m.Control("i32", "sum", true, {300, 40});
      node = m.LibraryCall(KX_EXTFUNC_LIB, "ef_add", {I32(), I32(), I32()}, 1, threadInfo);
      m.Wire(a, {m.Term(node, 2)});
      m.Wire(b, {m.Term(node, 4)});
      m.Wire(m.Term(node, 1), {sum});
    }
  };
};

TEST_F(ExtCallRun, ALibraryFunctionsAnswerReachesTheIndicator) {
  for (int32 threadInfo : {0, 1}) {
    SCOPED_TRACE(threadInfo);
    AddVI v(threadInfo ? "Reentrant Add.vi" : "Serial Add.vi", threadInfo);
    ASSERT_TRUE(v.m.ok());
    EXPECT_NE(kx::OHeapWord(v.m.Diagram(), v.node + kEFNFuncPtr), 0) << "the link found the function";
    const MgErr compiled = v.m.Compile();
    ExpectNoAssertions();
    ASSERT_EQ(compiled, 0) << std::hex << Rec(v.m.vi())->flags << " node flags " << kx::OHeapWord(v.m.Diagram(), v.node);
    // The maker sets each number in its control's own representation,
    // value and default alike, leaving its neighbours as they were.
    ASSERT_EQ(v.m.SetNumber(0, 1200), 0);
    ASSERT_EQ(v.m.SetNumber(1, -34), 0);
    int32 defaults[3] = {};
    for (int32 k = 0; k < 3; ++k) std::memcpy(&defaults[k], v.m.DefaultBuffer(k), 4);
    EXPECT_EQ(defaults[0], 1200);
    EXPECT_EQ(defaults[1], -34);
    EXPECT_EQ(defaults[2], 0);
    RunToIdle(v.m.vi());
    ExpectNoAssertions();
    EXPECT_EQ(ShownI32(v.m.vi(), 2), 1166);
    SetI32(v.m, 1, 66);
    RunToIdle(v.m.vi());
    EXPECT_EQ(ShownI32(v.m.vi(), 2), 1266);
    ExpectNoAssertions();
  }
}

TEST_F(ExtCallRun, AFunctionTheLibraryLacksIsMarkedNotFound) {
  VIMaker m("Missing.vi");
  const int32 node = m.LibraryCall(KX_EXTFUNC_LIB, "no_such_function", {I32(), I32()}, 1, 1);
  EXPECT_FALSE(m.ok());
  EXPECT_NE(uInt32(kx::OHeapWord(m.Diagram(), node)) & kEFNNotFound, 0u);
  kx::ClearRaisedFailures();
}

}  // namespace
