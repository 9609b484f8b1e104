// The wiring tool in the started engine, driven by input scripts: legs and
// their order, bends, finishing, cancelling, ending on a wire, tunnels made
// where the wire crosses a loop's or a sequence's border, and the gesture
// undone and redone exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../undo/undofixture.h"
#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxmain.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxsignal.h"
#include "kxundo.h"
#include "kxvimaker.h"
#include "kxwiretable.h"
#include "kxwiringtool.h"
#include "shellneighbours.h"
#include "wevent.h"
#include "winapi.h"
#include "windrec.h"
#include "winput.h"
#include "winserver.h"
#include "wport.h"

namespace {

using namespace kx::bd;

// Takes v before h, the order of Point's fields, and narrows both to int16.
constexpr Point P(int v, int h) { return Point{int16(v), int16(h)}; }

// With orderSet false the larger component decides: (10,4) goes vertical first, (4,10) horizontal
// first. With orderSet true vf decides, even against the larger component. A move of at most 2
// pixels in both directions packs to 0, while 3 pixels in one direction already make a leg.
TEST(WiringLegs, TwoPixelsDrawNoLegAndTheLargerComponentLeads) {
  struct Row {
    Point to;
    bool orderSet, vf;
    int32 packed;  // 0: no leg
  } rows[] = {
      {P(2, 2), false, false, 0},
      {P(-2, 2), false, false, 0},
      {P(3, 0), false, false, WirePathPack(P(3, 0), true)},
      {P(0, -3), false, false, WirePathPack(P(0, -3), false)},
      {P(10, 4), false, false, WirePathPack(P(10, 4), true)},
      {P(4, 10), false, false, WirePathPack(P(4, 10), false)},
      {P(4, 10), true, true, WirePathPack(P(4, 10), true)},  // space chose vertical first
      {P(10, 4), true, false, WirePathPack(P(10, 4), false)},
  };
  for (const Row &r : rows)
    EXPECT_EQ(WireLegOffset(P(0, 0), r.to, r.vf, r.orderSet), r.packed) << r.to.v << "," << r.to.h;
}

// Each test builds nodes straight into the diagram heap, queues a whole input script and lets
// WireFromTerminal consume it. The results are then read back from the heap's signals, wire tables
// and tunnel lists.
class WiringTool : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    // Set only once AppInit has succeeded. Google Test calls TearDown even after a fatal failure
    // in SetUp, so the clean-up there must know how far the start came.
    started_ = true;
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    // Process-wide setting: TearDown puts 100 back so that later tests are not affected.
    WireToolSetTrackTimeout(0);
    // The counter gives every test's VI a name of its own within the process.
    static int n = 0;
    const std::string name = "Wiring" + std::to_string(++n) + ".vi";
    maker_ = std::make_unique<VIMaker>(name.c_str());
    bd = maker_->Diagram();
    top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
    Rect bounds{50, 50, 550, 650};
    window = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x04wire"), nullptr, &bounds, 0, true, 0);
    ASSERT_NE(window, nullptr);
    // Drains the events of the window's creation, so that a script's input is the first thing the
    // tool sees. Failures raised up to here are then dropped and only those of the gesture count.
    Pump();
    kx::ClearRaisedFailures();
  }
  // The window and the VI belong to the running engine, so both go before AppCleanup shuts it
  // down.
  void TearDown() override {
    if (window) WDestroy(window);
    maker_.reset();
    WireToolSetTrackTimeout(100);
    if (started_) {
      WSetEventProc(gAppWind, nullptr);
      AppCleanup();
    }
    AppEnvTest::TearDown();
  }
  static void Pump() {
    // The limit of 200 turns keeps a queue that never empties from hanging the test.
    for (int i = 0; i < 200 && (WEventsPending() || kxplat::PendingInputCount()); ++i) WMainLoop(0, nullptr);
  }
  static void ExpectNoAssertions() {
    // Only assertions fail the test; raised failures of other kinds are passed over.
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  }

  // A node of the diagram with terminals at the points.
  std::vector<int32> Node(int32 diagram, std::vector<Point> hots) {
    const int32 node = NewOHeapObj(bd, int32(sizeof(StandardNodeRec)), kClassStandardNode);
    std::memset(*bd + node, 0, sizeof(StandardNodeRec));
    kx::ObjRec<StandardNodeRec>(bd, node)->owner = diagram;
    int32 terms = List();
    std::vector<int32> out;
    for (Point p : hots) {
      const int32 dco = NewOHeapObj(bd, int32(sizeof(BDDataControllerRec)), kClassBlockDiagDataController);
      std::memset(*bd + dco, 0, sizeof(BDDataControllerRec));
      kx::ObjRec<BDDataControllerRec>(bd, dco)->termHotPoint = p;
      const int32 t = NewOHeapObj(bd, int32(sizeof(TerminalRec)), kClassTerminal);
      std::memset(*bd + t, 0, sizeof(TerminalRec));
      kx::ObjRec<TerminalRec>(bd, t)->owner = node;
      kx::ObjRec<TerminalRec>(bd, t)->dco = dco;
      // A position of 0x7fffffff lies beyond any real index and so asks for the end of the list.
      EXPECT_EQ(ObjListInsert(bd, &terms, t, 0x7fffffff), 0);
      out.push_back(t);
    }
    kx::ObjRec<StandardNodeRec>(bd, node)->termList = terms;
    int32 nodes = kx::ObjRec<DiagramRec>(bd, diagram)->nodeList;
    EXPECT_EQ(ObjListInsert(bd, &nodes, node, 0x7fffffff), 0);
    // The insertion works on a local copy of the list's offset, so the diagram must be given the
    // result back.
    kx::ObjRec<DiagramRec>(bd, diagram)->nodeList = nodes;
    return out;
  }
  int32 List() {
    // A list object is at first a single word, its entry count; 0 makes it a valid empty list.
    const int32 l = NewOHeapObj(bd, 4, kClassList);
    kx::OHeapWord(bd, l) = 0;
    return l;
  }
  // A For Loop of the maker, laid out.
  VIMaker::Loop Loop(Rect b) {
    VIMaker::Loop l = maker_->ForLoop();
    kx::bd::StructureNodeRec *s = kx::ObjRec<kx::bd::StructureNodeRec>(bd, l.node);
    s->bounds = b;
    // The content lies 6 pixels inside the bounds, which leaves a border band 6 wide. For bounds
    // {20,100,120,220} the content is {26,106,114,214}, and the left band runs from 100 to 106.
    s->contRect = Rect{int16(b.top + 6), int16(b.left + 6), int16(b.bottom - 6), int16(b.right - 6)};
    return l;
  }
  // A Sequence of one frame, laid out: its node and frame.
  std::pair<int32, int32> Sequence(Rect b) {
    const int32 seq = NewOHeapObj(bd, int32(sizeof(SequenceRec)), kClassSequence);
    std::memset(*bd + seq, 0, sizeof(SequenceRec));
    SequenceRec *s = kx::ObjRec<SequenceRec>(bd, seq);
    s->owner = top;
    s->bounds = b;
    s->contRect = Rect{int16(b.top + 6), int16(b.left + 6), int16(b.bottom - 6), int16(b.right - 6)};
    s->termList = List();
    const int32 frame = NewOHeapObj(bd, int32(sizeof(DiagramRec)), kClassDiagram);
    std::memset(*bd + frame, 0, sizeof(DiagramRec));
    kx::ObjRec<DiagramRec>(bd, frame)->owner = seq;
    kx::ObjRec<DiagramRec>(bd, frame)->signalList = List();
    // The frame's node list starts with its self reference node, which has an empty terminal list
    // of its own.
    const int32 self = NewOHeapObj(bd, int32(sizeof(StandardNodeRec)), kClassSelfRefNode);
    std::memset(*bd + self, 0, sizeof(StandardNodeRec));
    kx::ObjRec<StandardNodeRec>(bd, self)->owner = frame;
    kx::ObjRec<StandardNodeRec>(bd, self)->termList = List();
    int32 nodes = List();
    EXPECT_EQ(ObjListInsert(bd, &nodes, self, 0), 0);
    kx::ObjRec<DiagramRec>(bd, frame)->nodeList = nodes;
    int32 frames = List();
    EXPECT_EQ(ObjListInsert(bd, &frames, frame, 0), 0);
    kx::ObjRec<SequenceRec>(bd, seq)->diagramList = frames;
    int32 topNodes = kx::ObjRec<DiagramRec>(bd, top)->nodeList;
    EXPECT_EQ(ObjListInsert(bd, &topNodes, seq, 0x7fffffff), 0);
    // The sequence is entered in the top diagram last, when its frame and lists are complete.
    kx::ObjRec<DiagramRec>(bd, top)->nodeList = topNodes;
    return {seq, frame};
  }

  // Script steps in diagram (window-local) coordinates.
  kxplat::POINT Screen(Point p) const {
    WLocalToGlobal(window, &p);
    return kxplat::POINT{p.h, p.v};
  }
  kxplat::InputEvent Move(Point p) const {
    const kxplat::POINT s = Screen(p);
    return kxplat::MoveAt(0, s.x, s.y);
  }
  std::vector<kxplat::InputEvent> Click(Point p) const {
    const kxplat::POINT s = Screen(p);
    return {kxplat::MoveAt(0, s.x, s.y), kxplat::ButtonAt(0, 1, true, s.x, s.y), kxplat::ButtonAt(0, 1, false, s.x, s.y)};
  }
  // The whole script is queued before the tool starts, as the call returns only with the gesture's
  // result. Every script therefore ends in a step that finishes or cancels the wire.
  int32 Run(int32 from, const std::vector<std::vector<kxplat::InputEvent>> &steps) {
    std::vector<kxplat::InputEvent> script;
    for (const auto &s : steps) script.insert(script.end(), s.begin(), s.end());
    kxplat::QueueInput(script);
    return WireFromTerminal(bd, from, window);
  }
  int32 Signals(int32 diagram) const { return ObjListCount(bd, kx::ObjRec<DiagramRec>(bd, diagram)->signalList); }
  int32 SigOf(int32 t) const { return kx::ObjRec<TerminalRec>(bd, t)->ownerSig; }
  int32 TableOf(int32 s) const { return kx::ObjRec<kx::bd::SignalRec>(bd, s)->wireTable; }
  // An unwired terminal has signal 0, which must be ruled out before its wire table is looked up.
  bool OnWire(int32 t, Point p) const { return SigOf(t) && WTPointOnWire(bd, TableOf(SigOf(t)), p); }

  std::unique_ptr<VIMaker> maker_;
  OHeap bd = nullptr;
  int32 top = 0;
  Wind window = nullptr;
  bool started_ = false;
};

// Across a loop: a bend, then a click on the loop's border makes an 8-pixel
// tunnel on the nearest side, and the wire ends on a node inside. The
// gesture is one transaction that undoes and redoes exactly.
TEST_F(WiringTool, AWireIntoALoopMakesATunnelAndUndoesExactly) {
  const int32 src = Node(top, {P(50, 20)})[0];
  const VIMaker::Loop loop = Loop(Rect{20, 100, 120, 220});
  const int32 sink = Node(loop.body.diagram, {P(70, 160)})[0];
  InstrHandle vi = maker_->vi();
  // The count taken beforehand is also the index at which the new tunnel is expected after the
  // gesture.
  const int32 tunnels = ObjListCount(bd, kx::ObjRec<LoopRec>(bd, loop.node)->tunnelList);
  const auto before = undotest::SnapshotHeap(bd);
  ASSERT_EQ(UndoOpenTransaction(vi, 8), 0);
  // The hook is a plain function pointer, so its lambda can capture nothing and records into a
  // static.
  static std::vector<uInt32> docMods;
  docMods.clear();
  auto *savedDocMod = ObjEditHooks().viDocMod;
  ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { docMods.push_back(code); };
  // The move to (51,22) stays within 2 pixels of the source and draws no leg. The click at (50,60)
  // sets a bend, the one at (70,104) falls in the loop's left band of 100 to 106, and the one at
  // (70,160) hits the sink.
  EXPECT_EQ(Run(src, {{Move(P(51, 22))}, Click(P(50, 60)), Click(P(70, 104)), Click(P(70, 160))}), kWireDone);
  EXPECT_EQ(UndoCloseTransaction(vi), 0);
  ObjEditHooks().viDocMod = savedDocMod;
  EXPECT_NE(std::find(docMods.begin(), docMods.end(), 0x48000000u), docMods.end()) << "VIDocMod 0x48000000";

  // One new tunnel on the left side: 8 pixels high around the click, in
  // the border band.
  const int32 list = kx::ObjRec<LoopRec>(bd, loop.node)->tunnelList;
  ASSERT_EQ(ObjListCount(bd, list), tunnels + 1);
  const int32 tunnel = ObjListEntry(bd, list, tunnels);
  EXPECT_EQ(OHeapObjClass(bd, tunnel), kClassLoopTunnel);
  const Rect r = kx::ObjRec<BDDataControllerRec>(bd, tunnel)->termBounds;
  // Centred on the click's v of 70: 70 - 4 = 66 and 70 + 4 = 74. Left and right are the edges of
  // the border band.
  EXPECT_EQ(r.top, 66);
  EXPECT_EQ(r.bottom, 74);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right, 106);
  const int32 inner = kx::ObjRec<LoopTunnelRec>(bd, tunnel)->innerLpTunDCO;
  ASSERT_NE(inner, 0) << "a For Loop's tunnel has its Inner Loop Tunnel";
  EXPECT_EQ(OHeapObjClass(bd, inner), kClassInnerLoopTunnel);
  // Two wires: outside from the source to the tunnel, inside from the
  // tunnel to the sink, with the joints of the bends.
  ASSERT_NE(SigOf(src), 0);
  ASSERT_NE(SigOf(sink), 0);
  EXPECT_NE(SigOf(src), SigOf(sink));
  EXPECT_EQ(kx::ObjRec<kx::bd::SignalRec>(bd, SigOf(src))->owner, top);
  EXPECT_EQ(kx::ObjRec<kx::bd::SignalRec>(bd, SigOf(sink))->owner, loop.body.diagram);
  // The first leg runs along v = 50 from h = 20 to 60. From there the tunnel is 20 down but over
  // 40 across, so the wire keeps on along v = 50 and drops near h = 103, the middle of the band.
  // Inside, it runs level at v = 70.
  EXPECT_TRUE(OnWire(src, P(50, 40)));
  EXPECT_TRUE(OnWire(src, P(50, 80))) << "from the bend at (50,60) the longer part first";
  EXPECT_TRUE(OnWire(src, P(60, 103)));
  EXPECT_TRUE(OnWire(sink, P(70, 130)));
  const auto after = undotest::SnapshotHeap(bd);

  // Direction 0 undoes and 1 redoes. Comparing snapshots of the whole heap also catches leftovers
  // that a check of single fields would miss.
  ASSERT_EQ(UndoStep(vi, 0), 0);
  EXPECT_EQ(undotest::SnapshotHeap(bd), before);
  ASSERT_EQ(UndoStep(vi, 1), 0);
  EXPECT_EQ(undotest::SnapshotHeap(bd), after);
  ExpectNoAssertions();
}

TEST_F(WiringTool, ClicksBendFinishCancelMergeAndSwapTheLegs) {
  struct Case {
    const char *name;
    int32 result;
    int32 newSignals;
  };
  // Ctrl-click cancels: nothing is made.
  {
    const int32 a = Node(top, {P(200, 20)})[0];
    const int32 n = Signals(top);
    const kxplat::POINT s = Screen(P(200, 80));
    // The first click has already fixed a leg, so the cancel must discard a wire under way. Ctrl
    // goes down before the button press and comes up after its release.
    EXPECT_EQ(Run(a, {Click(P(200, 60)),
                      {kxplat::KeyDownAt(0, kxplat::VK_CONTROL), kxplat::ButtonAt(0, 1, true, s.x, s.y),
                       kxplat::ButtonAt(0, 1, false, s.x, s.y), kxplat::KeyUpAt(0, kxplat::VK_CONTROL)}}),
              kWireCancelled);
    EXPECT_EQ(Signals(top), n);
    EXPECT_EQ(SigOf(a), 0);
  }
  // A click within 2 pixels of the last one finishes: a loose end.
  {
    const int32 a = Node(top, {P(240, 20)})[0];
    const int32 n = Signals(top);
    // The second click is 1 pixel away in each direction, too near for a new leg, so the wire ends
    // at (240,60) with only its source attached.
    EXPECT_EQ(Run(a, {Click(P(240, 60)), Click(P(241, 61))}), kWireDone);
    EXPECT_EQ(Signals(top), n + 1);
    EXPECT_TRUE(OnWire(a, P(240, 50)));
  }
  // Ending on a wire merges: the terminal joins the wire's signal.
  {
    const auto ab = Node(top, {P(300, 20), P(300, 120)});
    const int32 c = Node(top, {P(340, 60)})[0];
    EXPECT_EQ(Run(ab[0], {Click(P(300, 120))}), kWireDone);
    const int32 wire = SigOf(ab[0]);
    ASSERT_NE(wire, 0);
    EXPECT_EQ(SigOf(ab[1]), wire);
    // Counted after the first wire is made, so an unchanged count shows that the second gesture
    // added no signal.
    const int32 n = Signals(top);
    // The wire lies at v = 300; a click 1 pixel below it still counts as a hit.
    EXPECT_EQ(Run(c, {Click(P(301, 60))}), kWireDone);
    EXPECT_EQ(SigOf(c), wire);
    EXPECT_EQ(Signals(top), n);
    EXPECT_TRUE(OnWire(c, P(320, 60)));
  }
  // Space swaps the leg order: horizontal first becomes vertical first.
  {
    const auto ab = Node(top, {P(400, 20), P(440, 120)});
    // The offset is 40 down and 100 across, so the leg would go horizontal first through (400,70).
    // The move comes before Space so that there is a leg to swap; afterwards the wire passes
    // (420,20) instead.
    EXPECT_EQ(Run(ab[0], {{Move(P(440, 120))}, {kxplat::KeyDownAt(0, kxplat::VK_SPACE), kxplat::KeyUpAt(0, kxplat::VK_SPACE)},
                          Click(P(440, 120))}),
              kWireDone);
    EXPECT_EQ(SigOf(ab[1]), SigOf(ab[0]));
    EXPECT_TRUE(OnWire(ab[0], P(420, 20))) << "down first";
    EXPECT_FALSE(OnWire(ab[0], P(400, 70)));
  }
  ExpectNoAssertions();
}

// A terminal whose node takes no wires beeps and the gesture goes on;
// Escape then finishes the wire where it is.
TEST_F(WiringTool, ARefusingTerminalBeepsAndTheGestureGoesOn) {
  const int32 a = Node(top, {P(100, 20)})[0];
  const int32 b = Node(top, {P(100, 120)})[0];
  // Flag 0x1000 on the owning node is what makes its terminal refuse the wire.
  kx::ObjRec<StandardNodeRec>(bd, kx::ObjRec<TerminalRec>(bd, b)->owner)->flags |= 0x1000;
  // The beep counter runs on through the process, so only the difference is checked.
  const int beeps = kxplat::BeepCount();
  // Unlike a Ctrl-click, Escape keeps the leg already fixed up to (100,60), and the result is
  // kWireDone.
  EXPECT_EQ(Run(a, {Click(P(100, 60)), Click(P(100, 120)),
                    {kxplat::KeyDownAt(0, kxplat::VK_ESCAPE), kxplat::KeyUpAt(0, kxplat::VK_ESCAPE)}}),
            kWireDone);
  EXPECT_EQ(kxplat::BeepCount(), beeps + 1);
  EXPECT_EQ(SigOf(b), 0);
  EXPECT_TRUE(OnWire(a, P(100, 40)));
  ExpectNoAssertions();
}

TEST_F(WiringTool, LeavingASequenceMakesASequenceTunnel) {
  const auto [seq, frame] = Sequence(Rect{20, 300, 120, 420});
  const int32 inside = Node(frame, {P(70, 350)})[0];
  const int32 outside = Node(top, {P(70, 500)})[0];
  // The click at h = 418 falls in the right border band, which runs from 420 - 6 = 414 to 420.
  // That gives the tunnel its left edge of 414.
  EXPECT_EQ(Run(inside, {Click(P(70, 418)), Click(P(70, 500))}), kWireDone);
  const int32 list = kx::ObjRec<SequenceRec>(bd, seq)->tunnelList;
  // The sequence record was zeroed and has had no tunnel before, so the expected count is exactly
  // 1.
  ASSERT_EQ(ObjListCount(bd, list), 1);
  const int32 tunnel = ObjListEntry(bd, list, 0);
  EXPECT_EQ(OHeapObjClass(bd, tunnel), kClassSequenceTunnel);
  const Rect r = kx::ObjRec<BDDataControllerRec>(bd, tunnel)->termBounds;
  EXPECT_EQ(r.left, 414) << "the right side";
  EXPECT_EQ(r.bottom - r.top, 8);
  EXPECT_EQ(kx::ObjRec<kx::bd::SignalRec>(bd, SigOf(inside))->owner, frame);
  EXPECT_EQ(kx::ObjRec<kx::bd::SignalRec>(bd, SigOf(outside))->owner, top);
  // The tunnel ends up with two terminals, matching the two wires that meet there: one owned by
  // the frame, one by the top diagram.
  EXPECT_EQ(ObjListCount(bd, kx::ObjRec<DataControllerRec>(bd, tunnel)->termList), 2);
  ExpectNoAssertions();
}

}  // namespace
