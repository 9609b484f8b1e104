// Signals in the started engine: wires made, split, merged and cleaned up
// in a VI's diagram; hit testing; the hot wire's blink under the test
// clock; the terminals' tip names from the main resource file; the error
// beep's explanation; wire appearance codes of types; and files dropped by
// script onto a window that places them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appenv.h"
#include "dragdrop.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxbreakpts.h"
#include "kxcallbacks.h"
#include "kxclasses.h"
#include "kxdatalog.h"
#include "kxdatatype.h"
#include "kxdiagrecs.h"
#include "kxdragdata.h"
#include "kxfixlinks.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxmain.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjquery.h"
#include "kxselect.h"
#include "kxsignal.h"
#include "kxtdinternal.h"
#include "kxvimaker.h"
#include "kxwiretable.h"
#include "kxwirestyle.h"
#include "mainchain.h"
#include "mgfile.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "toolbar.h"
#include "wevent.h"
#include "winapi.h"
#include "windrec.h"
#include "winserver.h"
#include "wtimer.h"

namespace {

using namespace kx::bd;

constexpr Point P(int v, int h) { return Point{int16(v), int16(h)}; }

// ---- Wire appearance codes ----

TEST(WireStyle, TypesGiveTheirColourClassAndWidth) {
  struct Row {
    const char *type;
    int32 style;
  } rows[] = {
      {"{f64,i32}", 0x351}, {"[2]i32", 0x303}, {"s", 0x230},   {"b", 0x121},    {"{f64,s}", 0x350},
      {"f64", 0x10A},       {"[1]s", 0x330},   {"[1][1]f64", 0x30A}, {"p", 0x232}, {"u16", 0x106},
  };
  for (const Row &r : rows) {
    const tdtest::Bytes td = tdtest::TD(r.type);
    ASSERT_FALSE(td.empty()) << r.type;
    EXPECT_EQ(GetTDWireStyle(td.data()), r.style) << r.type;
  }
  // A named wrapper gives the code of what it wraps; a descriptor cut short
  // gives the plain code instead of reading past its end.
  EXPECT_EQ(GetTDWireStyle(tdtest::Named(tdtest::TD("[2]i32"), "pair", 7).data()), 0x303);
  tdtest::Bytes cut = tdtest::TD("[2]i32");
  kx::TDPut16(cut.data(), 8);
  EXPECT_EQ(GetTDWireStyle(cut.data()), 0x100);
  EXPECT_EQ(WireStyleWidth(0x303), 3);
  EXPECT_EQ(WireStyleWidth(0xFF), 1);
}

TEST(WireGeometry, DistancesAndNearness) {
  struct Row {
    Point p, a, b;
    int32 dist;
  } rows[] = {
      {P(5, 5), P(0, 0), P(10, 10), 0},   {P(0, 15), P(0, 0), P(0, 10), 5},
      {P(-3, -4), P(0, 0), P(10, 10), 7}, {P(20, 5), P(10, 0), P(0, 10), 10},
  };
  for (const Row &r : rows) EXPECT_EQ(WireManhattanDist(r.p, r.a, r.b), r.dist) << r.p.v << "," << r.p.h;
  EXPECT_TRUE(WireNear(P(0, 0), P(2, -2)));
  EXPECT_FALSE(WireNear(P(0, 0), P(3, 0)));
}

// ---- The started engine ----

struct DropSeen {
  std::vector<std::pair<std::string, Point>> placed;
  int32 result = -1;
};
DropSeen gDrop;
OHeap gDropHeap = nullptr;

class SignalWiring : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    started_ = true;
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    maker_.reset();
    ClearHotWire();
    WireResetGlobals();
    if (kxplat::TestClockRunning()) kxplat::StopTestClock();
    ObjQueryHooks().oneButtonAlert = nullptr;
    DropHooks() = DropNeighbours{};
    if (started_) {
      WSetEventProc(gAppWind, nullptr);
      AppCleanup();
    }
    AppEnvTest::TearDown();
  }
  static void Pump() {
    for (int i = 0; i < 200 && (WEventsPending() || kxplat::PendingInputCount()); ++i) WMainLoop(0, nullptr);
  }
  static void Advance(int32 ms) {
    kxplat::AdvanceTestClock(ms);
    WCheckTimers();
    Pump();
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  }

  // A VI with one Add node whose terminals are placed by the tests.
  void MakeVI() {
    // A name of its own: VIs stay in memory by name.
    static int n = 0;
    const std::string name = "Signals" + std::to_string(++n) + ".vi";
    maker_ = std::make_unique<VIMaker>(name.c_str());
    node_ = maker_->Prim("ADD ");
    ASSERT_TRUE(maker_->ok());
    bd = maker_->Diagram();
    top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
    ASSERT_NE(top, 0);
  }
  // A terminal of the node whose controller's hot point is p.
  int32 Term(Point p) {
    const int32 dco = NewOHeapObj(bd, int32(sizeof(BDDataControllerRec)), kClassBlockDiagDataController);
    std::memset(*bd + dco, 0, sizeof(BDDataControllerRec));
    kx::ObjRec<BDDataControllerRec>(bd, dco)->termHotPoint = p;
    const int32 t = NewOHeapObj(bd, int32(sizeof(TerminalRec)), kClassTerminal);
    std::memset(*bd + t, 0, sizeof(TerminalRec));
    kx::ObjRec<TerminalRec>(bd, t)->owner = node_;
    kx::ObjRec<TerminalRec>(bd, t)->dco = dco;
    return t;
  }
  // A new signal in the top diagram joining the terminals, with paths.
  struct Path2 {
    Point from;
    Point by;
    bool vertical = false;
  };
  int32 Wire(const std::vector<int32> &terms, const std::vector<Path2> &paths) {
    const int32 s = NewSignalInDiagram(bd, top);
    EXPECT_NE(s, 0);
    if (!s) return 0;
    for (int32 t : terms) {
      int32 l = kx::ObjRec<kx::bd::SignalRec>(bd, s)->termList;
      EXPECT_EQ(ObjListInsert(bd, &l, t, 0x7fffffff), 0);
      kx::ObjRec<kx::bd::SignalRec>(bd, s)->termList = l;
      kx::ObjRec<TerminalRec>(bd, t)->ownerSig = s;
    }
    for (const Path2 &p : paths) EXPECT_EQ(SignalAddWirePath(bd, s, p.from, WirePathPack(p.by, p.vertical)), s);
    // The joints at terminals are terminal ends.
    for (int32 t : terms) {
      int32 table = kx::ObjRec<kx::bd::SignalRec>(bd, s)->wireTable;
      const int32 j = WTTermJoint(bd, table, t);
      if (j) WTJoint(bd, table, j)->flags |= kJInTerm;
    }
    return s;
  }
  int32 Signals() const { return ObjListCount(bd, kx::ObjRec<DiagramRec>(bd, top)->signalList); }
  int32 SignalAt(int32 i) const { return ObjListEntry(bd, kx::ObjRec<DiagramRec>(bd, top)->signalList, i); }
  int32 SigOf(int32 term) const { return kx::ObjRec<TerminalRec>(bd, term)->ownerSig; }
  int32 TableOf(int32 s) const { return kx::ObjRec<kx::bd::SignalRec>(bd, s)->wireTable; }

  // The files dropped by script onto a window whose drop procedure places
  // them through DoDrop in the panel.
  void DropFiles(const std::vector<std::string> &hosts) {
    std::vector<std::string> files;
    for (const std::string &h : hosts) {
      std::string text;
      EXPECT_EQ(kxplat::HostToEngineText(h, &text), kxplat::HostPathStatus::ok);
      files.push_back(text);
    }
    gDropHeap = maker_->Panel();
    Rect bounds{100, 100, 300, 400};
    Wind w = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x04""drop"), DropProc, &bounds, 0, true, 0);
    ASSERT_NE(w, nullptr);
    WAcceptDrops(w, DropProc);
    Pump();
    Point local = P(40, 50);
    WLocalToGlobal(w, &local);
    kxplat::QueueInput(kxplat::DropAt(0, local.h, local.v, files));
    Pump();
    WRefuseDrops(w);
    WDestroy(w);
  }
  static int32 DropProc(WEvent *e, int32);

  std::unique_ptr<VIMaker> maker_;
  OHeap bd = nullptr;
  int32 top = 0, node_ = 0;
  bool started_ = false;
};

TEST_F(SignalWiring, StartUpInstallsTheSignalMethodsAndTheirSeams) {
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassSignal, kMsgGetBounds));
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassSignal, kMsgFlash));
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassTerminal, kMsgCompTerms)) << "HotWire";
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassLoopTunnel, kMsgReplace)) << "WireReplace";
  EXPECT_EQ(ObjQueryHooks().stretchTermWires, &TermStretchWires);
  EXPECT_NE(ObjNeighbourHooks().holders[kHolderWireHot], nullptr);
  EXPECT_EQ(ObjQueryHooks().dragHasOwnedObjs, &DragHasOwnedObjs);
  EXPECT_NE(DebugHooks().wireWidth, nullptr);
  uInt8 text[256] = {};
  for (int32 list : {11131, 11132, 11133, 11134, 11135, 11136, 11137, 11138, 11139, 11140, 11141, 11142, 11143,
                     11144, 11145, 11146, 11147, 11150}) {
    EXPECT_EQ(GetMainResString(list, 1, text), 0) << list;
    EXPECT_GT(text[0], 0) << list;
  }
}

TEST_F(SignalWiring, NewSignalsJoinTheirDiagramAndCarryTheirPaths) {
  MakeVI();
  const int32 a = Term(P(10, 10)), b = Term(P(30, 60));
  const int32 before = Signals();
  const int32 s = Wire({a, b}, {{P(10, 10), P(20, 50)}});
  ASSERT_NE(s, 0);
  EXPECT_EQ(Signals(), before + 1);
  EXPECT_EQ(kx::ObjRec<kx::bd::SignalRec>(bd, s)->owner, top);
  EXPECT_TRUE(kx::ObjRec<kx::bd::SignalRec>(bd, s)->flags & kSigFlagGeometryChanged);
  EXPECT_TRUE(kx::ObjRec<DiagramRec>(bd, top)->flags & kDiagFlagWiringChanged);
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(s), P(10, 40)));
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(s), P(20, 60)));
  // Bounds outset by half the width; hit testing and the nearest wire.
  Rect r{};
  ObjSendGetBounds(bd, s, &r, 0);
  EXPECT_EQ(r.top, 9);
  EXPECT_EQ(r.right, 61);
  struct Row {
    Point at;
    int32 dist;
  } rows[] = {{P(10, 30), 0}, {P(12, 30), 1}, {P(14, 30), 3}, {P(30, 61), 0}, {P(40, 60), 9}};
  for (const Row &row : rows) EXPECT_EQ(SignalHitTest(bd, s, row.at), row.dist) << row.at.v << "," << row.at.h;
  const int32 list = kx::ObjRec<DiagramRec>(bd, top)->signalList;
  EXPECT_EQ(FindSignalNear(bd, list, P(12, 30)), s);
  EXPECT_EQ(FindSignalNear(bd, list, P(13, 30)), 0) << "distance 2 is not near";
  kx::ObjRec<kx::bd::SignalRec>(bd, s)->signalKind = 0x230;
  EXPECT_EQ(DebugHooks().wireWidth(bd, s), 2) << "the debugger's width of a string wire";
  // A copy keeps flags (less 0x1000), kind and description.
  kx::ObjRec<kx::bd::SignalRec>(bd, s)->flags |= kSigFlagNotCopied;
  kx::ObjRec<kx::bd::SignalRec>(bd, s)->signalKind = 0x303;
  const int32 c = SignalCopyInHeap(bd, s, bd, top);
  ASSERT_NE(c, 0);
  EXPECT_EQ(kx::ObjRec<kx::bd::SignalRec>(bd, c)->signalKind, 0x303);
  EXPECT_FALSE(kx::ObjRec<kx::bd::SignalRec>(bd, c)->flags & kSigFlagNotCopied);
  EXPECT_EQ(WTCount(bd, TableOf(c)), 1) << "an empty table";
  ExpectNoAssertions();
}

TEST_F(SignalWiring, SplitMergeAndCleanUpFollowTheGeometry) {
  MakeVI();
  struct Case {
    const char *name;
    int32 mode;
    int16 state;
    int32 deleted;  // SignalCleanUp's answer
    int32 signals;  // signals added to the diagram
  };
  const Case cases[] = {
      {"two pieces with terminals become two signals", 0, 0, 0, 2},
      {"a broken wire goes in mode 1", 1, 0x40, 1, 0},
      {"a broken wire stays otherwise", 0, 0x40, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32 a = Term(P(10, 10)), b = Term(P(10, 60)), x = Term(P(50, 10)), y = Term(P(50, 60));
    const int32 before = Signals();
    const int32 s = Wire({a, b, x, y}, {{P(10, 10), P(0, 50)}, {P(50, 10), P(0, 50)}});
    kx::ObjRec<kx::bd::SignalRec>(bd, s)->state = c.state;
    EXPECT_EQ(SignalCleanUp(bd, s, c.mode), c.deleted);
    EXPECT_EQ(Signals(), before + c.signals);
    if (c.signals == 2) {
      EXPECT_EQ(SigOf(a), SigOf(b));
      EXPECT_EQ(SigOf(x), SigOf(y));
      EXPECT_NE(SigOf(a), SigOf(x));
      EXPECT_EQ(SigOf(x), s) << "the piece of joint 1 leaves; the last piece stays";
      EXPECT_EQ(ObjListCount(bd, kx::ObjRec<kx::bd::SignalRec>(bd, SigOf(x))->termList), 2);
    } else {
      EXPECT_EQ(SigOf(a), 0);
      EXPECT_EQ(SigOf(y), 0);
    }
  }
  // A short stub with one terminal goes; the rest stays.
  {
    const int32 a = Term(P(100, 10)), b = Term(P(100, 60)), stub = Term(P(140, 10));
    const int32 before = Signals();
    const int32 s = Wire({a, b, stub}, {{P(100, 10), P(0, 50)}, {P(140, 10), P(0, 4)}});
    // The piece of joint 1 leaves as a new signal; the stub left last
    // takes the old one with it.
    EXPECT_TRUE(SignalSplitByGeometry(bd, s));
    EXPECT_EQ(Signals(), before + 1);
    EXPECT_EQ(SigOf(stub), 0);
    EXPECT_EQ(SigOf(a), SigOf(b));
    ASSERT_NE(SigOf(a), 0);
    EXPECT_FALSE(WTPointOnWire(bd, TableOf(SigOf(a)), P(140, 12)));
  }
  // A wire that is only a stub at one terminal goes as a whole.
  {
    const int32 a = Term(P(200, 10));
    const int32 before = Signals();
    const int32 s = Wire({a}, {{P(200, 10), P(0, 5)}});
    EXPECT_EQ(SignalCleanUp(bd, s, 0), 1);
    EXPECT_EQ(Signals(), before);
    EXPECT_EQ(SigOf(a), 0);
  }
  // Merging: the terminals and geometry of one go to the other.
  {
    const int32 a = Term(P(300, 10)), b = Term(P(300, 60)), c = Term(P(340, 60));
    const int32 keep = Wire({a, b}, {{P(300, 10), P(0, 50)}});
    const int32 gone = Wire({c}, {{P(340, 60), P(-40, -20), true}});
    const int32 before = Signals();
    SignalMerge(bd, keep, gone);
    EXPECT_EQ(Signals(), before - 1);
    EXPECT_EQ(SigOf(c), keep);
    EXPECT_EQ(ObjListCount(bd, kx::ObjRec<kx::bd::SignalRec>(bd, keep)->termList), 3);
    EXPECT_TRUE(WTPointOnWire(bd, TableOf(keep), P(320, 60)));
  }
  ExpectNoAssertions();
}

TEST_F(SignalWiring, ModeTwoFlipsAKinkAndAStubTakesItsUnwiredTunnel) {
  MakeVI();
  // A staircase with a short step: the kink at (18,50) is flipped.
  const int32 a = Term(P(10, 10)), b = Term(P(30, 100));
  const int32 s = Wire({a, b}, {{P(10, 10), P(8, 40)},
                                {P(18, 50), P(12, 8)},
                                {P(30, 58), P(0, 42)}});
  ASSERT_NE(s, 0);
  ASSERT_NE(WTFindJointAtPoint(bd, TableOf(s), P(18, 50)), 0);
  EXPECT_EQ(SignalCleanUp(bd, s, 2), 0);
  EXPECT_EQ(SigOf(a), s);
  EXPECT_EQ(WTFindJointAtPoint(bd, TableOf(s), P(18, 50)), 0) << "the kink is gone";
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(s), P(10, 54)));
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(s), P(30, 80)));

  // A loop's tunnel whose outer terminal ends a stub: the stub and the
  // unwired tunnel go together.
  VIMaker::Loop loop = maker_->ForLoop();
  const auto tunnel = maker_->Tunnel(loop, true);
  const int32 dco = kx::ObjRec<TerminalRec>(bd, tunnel.second)->dco;
  const int32 tunnels = kx::ObjRec<LoopRec>(bd, loop.node)->tunnelList;
  const int32 count = ObjListCount(bd, tunnels);
  ASSERT_GE(count, 1);
  kx::ObjRec<BDDataControllerRec>(bd, dco)->termHotPoint = P(400, 10);
  const int32 c = Term(P(400, 60)), d = Term(P(400, 100));
  const int32 w = Wire({c, d, tunnel.second}, {{P(400, 60), P(0, 40)}, {P(400, 10), P(0, 5)}});
  EXPECT_TRUE(SignalSplitByGeometry(bd, w)) << "the stub was the last piece";
  EXPECT_EQ(SigOf(c), SigOf(d));
  EXPECT_NE(SigOf(c), 0);
  EXPECT_EQ(ObjListCount(bd, kx::ObjRec<LoopRec>(bd, loop.node)->tunnelList), count - 1) << "the tunnel went";
  EXPECT_EQ(ObjListFind(bd, kx::ObjRec<LoopRec>(bd, loop.node)->tunnelList, dco), -1);
  ExpectNoAssertions();
}

TEST_F(SignalWiring, MovedTerminalsStretchTheirWires) {
  MakeVI();
  const int32 a = Term(P(10, 10)), b = Term(P(10, 60));
  const int32 s = Wire({a, b}, {{P(10, 10), P(0, 50)}});
  // The object layer's terminal move reaches the wire through its seam.
  ObjQueryHooks().stretchTermWires(bd, b, P(20, 0));
  kx::ObjRec<BDDataControllerRec>(bd, kx::ObjRec<TerminalRec>(bd, b)->dco)->termHotPoint = P(30, 60);
  EXPECT_NE(WTFindJointAtPoint(bd, TableOf(s), P(30, 60)), 0);
  EXPECT_TRUE(kx::ObjRec<kx::bd::SignalRec>(bd, s)->flags & kSigFlagGeometryChanged);
  SignalCleanUpGeometry(bd, s);
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(s), P(10, 10)));
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(s), P(30, 60)));
  ExpectNoAssertions();
}

// The hot wire blinks through the callback registry: every 250 ms, that is
// every third 100 ms tick.
int32 gFlashes = 0;
ObjMethodAny gFlash = nullptr;
int32 CountFlash(OHeap h, int32 o) {
  ++gFlashes;
  return reinterpret_cast<int32 (*)(OHeap, int32)>(gFlash)(h, o);
}

TEST_F(SignalWiring, TheHotWireBlinksEveryThirdTickAndGoesOff) {
  MakeVI();
  kxplat::StartTestClock(5000);
  gFlash = ObjClassRecByIndex(kClassSignal)->methods[kMsgFlash];
  ObjSetMethodAny(kClassSignal, kMsgFlash, reinterpret_cast<ObjMethodAny>(CountFlash));
  const int32 a = Term(P(10, 10)), b = Term(P(10, 60));
  const int32 s = Wire({a, b}, {{P(10, 10), P(0, 50)}});
  ASSERT_GT(SignalHitTest(bd, s, P(10, 30)), -1);
  const int32 seg = kx::ObjRec<kx::bd::SignalRec>(bd, s)->wireID;
  ObjSendHotWire(bd, s, 1);
  EXPECT_EQ(HotWireIs(bd, s), seg);
  EXPECT_TRUE(kx::ObjRec<kx::bd::SignalRec>(bd, s)->flags & kSigFlagHot);
  EXPECT_EQ(CBCount(), 1);
  gFlashes = 0;
  std::vector<int32> seen;
  for (int i = 0; i < 9; ++i) {
    Advance(100);
    seen.push_back(gFlashes);
  }
  EXPECT_EQ(seen, (std::vector<int32>{0, 0, 1, 1, 1, 2, 2, 2, 3}));
  HotWireDropIf(bd, a);
  EXPECT_EQ(HotWireIs(bd, s), seg) << "another object leaves it on";
  HotWireDropIf(bd, 0);
  EXPECT_EQ(HotWireIs(bd, s), 0);
  EXPECT_FALSE(kx::ObjRec<kx::bd::SignalRec>(bd, s)->flags & kSigFlagHot);
  EXPECT_EQ(CBCount(), 0);
  ObjSetMethodAny(kClassSignal, kMsgFlash, gFlash);
  ExpectNoAssertions();
}

TEST_F(SignalWiring, TerminalsNameThemselvesInTheTipStrip) {
  MakeVI();
  struct Row {
    int32 cls;
    int32 dcoFlags;
    int32 nodeFlags;
    bool first;
    int32 list, item;  // 0: no name
  } rows[] = {
      {kClassMuxDCO, 0, 0, true, 11132, 1},          {kClassMuxDCO, 1, 0, true, 11132, 2},
      {kClassMuxDCO, 1, 0, false, 11132, 3},         {kClassNamedMuxDCO, 0, 0x20000, false, 11131, 5},
      {kClassArrayIndexerDCO, 0, 0x20000, false, 11144, 3}, {kClassArrayIndexerDCO, 0, 0, false, 11144, 6},
      {kClassSubsetDCO, 0, 0x20000, false, 11145, 3}, {kClassCABuildDCO, 0, 0x10000, false, 11138, 2},
      {kClassCastUnit, 0, 0, true, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.cls);
    const int32 node = NewOHeapObj(bd, int32(sizeof(StandardNodeRec)), kClassStandardNode);
    std::memset(*bd + node, 0, sizeof(StandardNodeRec));
    kx::ObjRec<StandardNodeRec>(bd, node)->flags = r.nodeFlags;
    const int32 dco = NewOHeapObj(bd, int32(sizeof(BDDataControllerRec)), r.cls);
    std::memset(*bd + dco, 0, sizeof(BDDataControllerRec));
    kx::ObjRec<DataControllerRec>(bd, dco)->flags = r.dcoFlags;
    const int32 other = Term(P(0, 0)), t = Term(P(0, 0));
    kx::ObjRec<TerminalRec>(bd, t)->dco = dco;
    kx::ObjRec<TerminalRec>(bd, t)->owner = node;
    int32 list = NewOHeapObj(bd, 4, kClassList);
    kx::OHeapWord(bd, list) = 0;
    ASSERT_EQ(ObjListInsert(bd, &list, r.first ? t : other, 0), 0);
    ASSERT_EQ(ObjListInsert(bd, &list, r.first ? other : t, 1), 0);
    kx::ObjRec<StandardNodeRec>(bd, node)->termList = list;
    uInt8 text[256] = {}, want[256] = {};
    const Bool32 named = TermTipText(bd, node, t, text);
    if (!r.list) {
      EXPECT_FALSE(named);
      continue;
    }
    ASSERT_EQ(GetMainResString(r.list, r.item, want), 0);
    EXPECT_TRUE(named);
    EXPECT_EQ(apptest::PText(text), apptest::PText(want));
  }
  // A terminal of a structure has no tip.
  VIMaker::Loop loop = maker_->ForLoop();
  uInt8 text[256] = {};
  EXPECT_FALSE(TermTipText(bd, loop.node, loop.count, text));
  ExpectNoAssertions();
}

std::vector<std::string> gAlerts;

TEST_F(SignalWiring, TheFourthRefusalWithinTenSecondsExplainsItself) {
  MakeVI();
  kxplat::StartTestClock(5000);
  gAlerts.clear();
  ObjQueryHooks().oneButtonAlert = [](int32 kind, ConstPStr text, ConstPStr, Point) {
    EXPECT_EQ(kind, 53);
    gAlerts.push_back(apptest::PText(text));
  };
  char want[256];
  uInt8 pwant[256];
  ASSERT_EQ(GetMainResString(0, 0, pwant), GetMainResString(0, 0, pwant));
  const int32 t = Term(P(0, 0)), u = Term(P(5, 5));
  struct Step {
    int32 obj;
    int32 advanceMs;
    size_t alerts;  // after the attempt
  } steps[] = {
      {t, 0, 0},     {t, 1000, 0}, {t, 1000, 0}, {t, 1000, 1},  // the fourth within the window
      {t, 1000, 2},                                           // and every one after it
      {t, 10000, 2},                                          // ten seconds on: the count restarts
      {t, 3000, 2},  {t, 3000, 2}, {t, 3000, 3},              // 9 s after the restart: still inside
      {u, 0, 3},                                              // another object starts anew
  };
  const int beeps = kxplat::BeepCount();
  int n = 0;
  for (const Step &s : steps) {
    if (s.advanceMs) kxplat::AdvanceTestClock(s.advanceMs);
    WireErrorBeep(bd, s.obj);
    EXPECT_EQ(gAlerts.size(), s.alerts) << "attempt " << n;
    ++n;
  }
  EXPECT_EQ(kxplat::BeepCount() - beeps, n);
  (void)want;
  ASSERT_FALSE(gAlerts.empty());
  EXPECT_NE(gAlerts[0].find("cannot be wired"), std::string::npos);
}

// The object layer asks whether the dragged objects lie inside a
// container (an array following its element): up the owner chain.
TEST_F(SignalWiring, DraggedObjectsKnowTheirContainers) {
  MakeVI();
  auto part = [&](int32 owner) {
    const int32 o = NewOHeapObj(bd, int32(sizeof(ObjPartHeader)), kClassCosmetic);
    std::memset(*bd + o, 0, sizeof(ObjPartHeader));
    kx::PartHdr(bd, o)->owner = owner;
    return o;
  };
  const int32 box = part(0), inner = part(box), deep = part(inner), other = part(0);
  struct Row {
    int32 dragged;
    OHeap heap;
    Bool32 owned;
  } rows[] = {{deep, bd, true}, {inner, bd, true}, {box, bd, true}, {other, bd, false}, {deep, nullptr, false}};
  for (const Row &r : rows) {
    int32 list = NewOHeapObj(bd, 4, kClassList);
    kx::OHeapWord(bd, list) = 0;
    ASSERT_EQ(ObjListInsert(bd, &list, r.dragged, 0), 0);
    DragData d{};
    InitObjDragData(bd, list, 0, &d);
    d.sourceHeap = r.heap ? r.heap : maker_->Panel();
    UHandle h = AZNewHandle(int32(sizeof d));
    std::memcpy(*h, &d, sizeof d);
    EXPECT_EQ(ObjQueryHooks().dragHasOwnedObjs(bd, box, h), r.owned) << r.dragged;
    AZDisposeHandle(h);
  }
  ExpectNoAssertions();
}

// Offset moves the whole wire; SelectInRect selects the signal when a
// segment lies in the rectangle; a terminal is joined to a wire end by an
// approach that keeps the leg's orientation.
TEST_F(SignalWiring, SignalsMoveSelectAndJoinTerminals) {
  MakeVI();
  const int32 a = Term(P(10, 10)), b = Term(P(10, 60));
  const int32 s = Wire({a, b}, {{P(10, 10), P(0, 50)}});
  Point by = P(5, 7);
  EXPECT_EQ(ObjSendOffset(bd, s, &by), 0);
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(s), P(15, 40)));
  EXPECT_FALSE(WTPointOnWire(bd, TableOf(s), P(10, 40)));
  struct Row {
    Rect r;
    Bool32 selected;
  } rows[] = {{Rect{0, 0, 30, 80}, true},        // the segment toggles on
              {Rect{100, 100, 120, 120}, true},  // nothing there: unchanged
              {Rect{0, 0, 30, 80}, false}};      // toggled off again
  for (const Row &row : rows) {
    EXPECT_EQ(ObjSendSelectInRect(bd, s, &row.r, -1, 0), 0);
    EXPECT_EQ(WTSelectionState(bd, TableOf(s)) != 0, row.selected != 0);
    EXPECT_EQ(HeapIsObjSelected(bd, s) != 0, row.selected != 0);
  }
  // c's hot point lies off the end of the leg: the approach is added.
  const int32 c = Term(P(40, 100));
  const int32 w = Wire({c}, {});
  EXPECT_EQ(SignalConnectTermToPoint(bd, c, P(20, 80), WirePathPack(P(0, 10), false)), w);
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(w), P(20, 85)));
  EXPECT_TRUE(WTPointOnWire(bd, TableOf(w), P(40, 100)));
  ExpectNoAssertions();
}

// The hot wire's offset follows a compaction of its heap; keeping only
// another object switches it off; a terminal made hot shows its tip.
TEST_F(SignalWiring, TheHotObjectFollowsCompactionAndShowsItsTip) {
  MakeVI();
  const int32 gap = NewOHeapObj(bd, 256, kClassList);
  const int32 a = Term(P(10, 10)), b = Term(P(10, 60));
  const int32 s = Wire({a, b}, {{P(10, 10), P(0, 50)}});
  EXPECT_EQ(SignalHitTest(bd, s, P(10, 30)), 0);
  ObjSendHotWire(bd, s, 1);
  ASSERT_NE(HotWireIs(bd, s), 0);
  DisposeOHeapObj(bd, gap);
  CompactOHeap(bd, HeapCompactFixup);
  const int32 moved = ObjListEntry(bd, kx::ObjRec<DiagramRec>(bd, top)->signalList,
                                   ObjListCount(bd, kx::ObjRec<DiagramRec>(bd, top)->signalList) - 1);
  ASSERT_NE(moved, s) << "the signal moved";
  EXPECT_NE(HotWireIs(bd, moved), 0);
  const int32 movedA = ObjListEntry(bd, kx::ObjRec<kx::bd::SignalRec>(bd, moved)->termList, 0);
  HotWireKeepOnly(bd, moved);
  EXPECT_NE(HotWireIs(bd, moved), 0);
  HotWireKeepOnly(bd, movedA);
  EXPECT_EQ(HotWireIs(bd, moved), 0);

  // A Bundle's output terminal: its name shows in a tip.
  const int32 dco = NewOHeapObj(bd, int32(sizeof(BDDataControllerRec)), kClassMuxDCO);
  std::memset(*bd + dco, 0, sizeof(BDDataControllerRec));
  const int32 t = Term(P(80, 80));
  kx::ObjRec<TerminalRec>(bd, t)->dco = dco;
  WHideTip();
  ObjSendHotWire(bd, t, 1);
  EXPECT_EQ(HotWireIs(bd, t), 1);
  EXPECT_NE(WHideTip(), 0) << "a tip was shown";
  ClearHotWire();
  EXPECT_EQ(HotWireIs(bd, t), 0);
  ExpectNoAssertions();
}

// Which dragged objects may move where: a connector pane never within its
// own heap; cosmetics onto a panel unless the caller forbids it; labels
// anywhere.
TEST_F(SignalWiring, DraggedObjectsMoveByTheirKind) {
  MakeVI();
  OHeap fp = maker_->Panel();
  struct Row {
    int32 cls;
    bool toPanel;  // else within the diagram
    int32 caller;
    Bool32 can;
  } rows[] = {
      {kClassConnectorPane, false, 0, false}, {kClassLabel, false, 0, true},  {kClassCosmetic, false, 0, true},
      {kClassLabel, true, 0, true},           {kClassCosmetic, true, 0, true}, {kClassCosmetic, true, 1, false},
  };
  for (const Row &r : rows) {
    const int32 o = NewOHeapObj(bd, 64, r.cls);
    std::memset(*bd + o, 0, 64);
    int32 list = NewOHeapObj(bd, 4, kClassList);
    kx::OHeapWord(bd, list) = 0;
    ASSERT_EQ(ObjListInsert(bd, &list, o, 0), 0);
    DragData d{};
    InitObjDragData(bd, list, r.caller, &d);
    EXPECT_EQ(DropFilterCanMove(d, 0, r.toPanel ? fp : bd), r.can) << r.cls << (r.toPanel ? " to the panel" : "");
    EXPECT_FALSE(DropFilterCanMove(d, 1, bd)) << "no second item";
  }
  ExpectNoAssertions();
}

// ---- Drops ----

int32 SignalWiring::DropProc(WEvent *e, int32) {
  if (e->kind != weDrop) return 0;
  DropInfo info = reinterpret_cast<DropInfo>(static_cast<intptr_t>(e->data[2]));
  DragData d{};
  EXPECT_EQ(InitDropDragData(info, e->data[3], &d), 0);
  Point at = P(20, 30);
  gDrop.result = DoDrop(gDropHeap, d, &at);
  return 0;
}

TEST_F(SignalWiring, DroppedFilesCascadeAndUnknownOnesAreReported) {
  MakeVI();
  gDrop = DropSeen{};
  gDropHeap = maker_->Panel();
  DropHooks().placeDataObj = [](OHeap, int32 typeID, ConstPStr name, Point where) -> int32 {
    gDrop.placed.push_back({"data " + apptest::PText(name), where});
    return typeID ? 1 : 0;
  };
  DropHooks().placeFile = [](OHeap, int32 kind, Path, ConstPStr name, Point where) -> MgErr {
    gDrop.placed.push_back({(kind == kx::FourCC("NODE") ? "vi " : "ctl ") + apptest::PText(name), where});
    return mgNoErr;
  };
  DropHooks().pasteText = [](OHeap, LStrHandle text, Point where) -> MgErr {
    gDrop.placed.push_back({"text " + std::string(reinterpret_cast<const char *>((*text)->str), (*text)->cnt), where});
    return mgNoErr;
  };
  const std::string dir = std::filesystem::path(getenv("TMPDIR")).string();
  // A VI saved by the maker, a datalog file, a text file and a file of no
  // kind this engine knows.
  VIMaker sub("Dropped.vi");
  ASSERT_TRUE(sub.ok());
  ASSERT_EQ(sub.Compile(), 0);
  ASSERT_EQ(sub.SaveAs(dir + "/Dropped.vi"), 0);
  {
    Path p = apptest::EnginePath(dir + "/log.dtlg");
    const tdtest::Bytes td = tdtest::TD("f64");
    UHandle h = DSNewHandle(int32(td.size()));
    std::memcpy(*h, td.data(), td.size());
    LVRefNum ref = 0;
    ASSERT_EQ(CreateDatalogFile(p, 0666, h, 0, &ref, 0), 0);
    FPCloseRefnum(ref);
    DSDisposeHandle(h);
    FDisposePath(p);
  }
  std::ofstream(dir + "/note.txt") << "hello";
  std::ofstream(dir + "/junk.bin") << "\x01\x02\x03";
  const int32 bogus = DropBogusCount();
  DropFiles({dir + "/Dropped.vi", dir + "/log.dtlg", dir + "/junk.bin", dir + "/note.txt"});
  EXPECT_EQ(gDrop.result, kDropItemFailed);
  EXPECT_EQ(DropBogusCount(), bogus + 1);
  ASSERT_EQ(gDrop.placed.size(), 3u);
  EXPECT_EQ(gDrop.placed[0].first, "vi Dropped.vi");
  EXPECT_EQ(gDrop.placed[1].first, "data log.dtlg");
  EXPECT_EQ(gDrop.placed[2].first, "text hello");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(gDrop.placed[i].second.v, 20 + 10 * int(i)) << i;
    EXPECT_EQ(gDrop.placed[i].second.h, 30 + 10 * int(i)) << i;
  }
  ExpectNoAssertions();
}

// A file whose head says datalog but whose record type the datalog reader
// refuses is refused (bit 0x10), never placed with a type made up from
// its bytes.
TEST_F(SignalWiring, ADataFileTheReaderRefusesIsNotPlaced) {
  MakeVI();
  gDrop = DropSeen{};
  DropHooks().placeDataObj = [](OHeap, int32, ConstPStr, Point where) -> int32 {
    gDrop.placed.push_back({"data", where});
    return 1;
  };
  const std::string dir = std::filesystem::path(getenv("TMPDIR")).string();
  const std::string good = dir + "/good.dtlg", bad = dir + "/bad.dtlg";
  {
    Path p = apptest::EnginePath(good);
    const tdtest::Bytes td = tdtest::TD("{f64,s}");
    UHandle h = DSNewHandle(int32(td.size()));
    std::memcpy(*h, td.data(), td.size());
    LVRefNum ref = 0;
    ASSERT_EQ(CreateDatalogFile(p, 0666, h, 0, &ref, 0), 0);
    FPCloseRefnum(ref);
    DSDisposeHandle(h);
    FDisposePath(p);
  }
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The longest cut whose head still reads as a datalog while its type
  // does not.
  bool found = false;
  for (size_t n = bytes.size() - 1; n > 0 && !found; --n) {
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << bytes.substr(0, n);
    Path p = apptest::EnginePath(bad);
    int32 id = 0;
    found = DatalogGetTypeID(nullptr, p, nullptr) && !DatalogGetTypeID(reinterpret_cast<UHandle>(maker_->vi()), p, &id);
    FDisposePath(p);
  }
  ASSERT_TRUE(found);
  DropFiles({bad});
  EXPECT_EQ(gDrop.result, kDropItemFailed);
  EXPECT_TRUE(gDrop.placed.empty());

  DragData d{};
  InitObjDragData(nullptr, 0, 0, &d);
  EXPECT_EQ(GetDragDataCount(d), 0);
  EXPECT_TRUE(DragDataHasObjs(d));
  Point at = P(0, 0);
  EXPECT_EQ(DoDrop(bd, d, &at), 0) << "nothing to drop";
  ExpectNoAssertions();
}

}  // namespace
