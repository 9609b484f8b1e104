// The diagram records' services in the started engine: start-up makes the
// callback registry, the application window's timer 0 ticks it, heap
// compaction and heap disposal reach it, the debugger walks the diagrams
// through the records, and the wire table's alerts are in the main
// resource file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxbreakpts.h"
#include "kxcallbacks.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxdatatype.h"
#include "kxdiagrecs.h"
#include "kxdiagwalk.h"
#include "kxenginewiring.h"
#include "kxfixlinks.h"
#include "kxinstr.h"
#include "kxsave.h"
#include "kxmain.h"
#include "kxheapinval.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxtypemgr.h"
#include "kxvimaker.h"
#include "mainchain.h"
#include "mgrsrc.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "wevent.h"
#include "winapi.h"
#include "wport.h"
#include "wtimer.h"

namespace {

using namespace kx::bd;

int32 gFlashes = 0;
int32 CountFlash(OHeap, int32) { return ++gFlashes; }

class DiagramWiring : public apptest::AppEnvTest {
 protected:
  void StartEngine() {
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    started_ = true;
    // What WMain does before its loop: the application window's events go
    // to the application's handler.
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
  }
  void TearDown() override {
    if (kxplat::TestClockRunning()) kxplat::StopTestClock();
    if (started_) {
      WSetEventProc(gAppWind, nullptr);
      AppCleanup();
    }
    AppEnvTest::TearDown();
  }
  static void Pump() {
    for (int i = 0; i < 200 && WEventsPending(); ++i) WMainLoop(0, nullptr);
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
  bool started_ = false;
};

TEST_F(DiagramWiring, StartUpInstallsTheRegistryTheNoticesAndTheDebuggersWalk) {
  StartEngine();
  EXPECT_EQ(ObjNeighbourHooks().holders[kHolderCallbacks], &CBFixOffsets);
  EXPECT_EQ(CloseNeighbourHooks().removeHeapCallbacks, &CBForgetHeap);
  EXPECT_EQ(DebugHooks().topDiagram, &DiagTopDiagram);
  EXPECT_EQ(DebugHooks().diagramNodes, &DiagNodeList);
  EXPECT_EQ(DebugHooks().nodeDiagram, &DiagOfNode);
  EXPECT_EQ(DebugHooks().structDiagrams, &DiagStructDiagrams);
  EXPECT_EQ(DebugHooks().invalRect, &HeapInvalRect);
  EXPECT_EQ(CBSanityCheck(), 0) << "start-up made the registry";
  EXPECT_EQ(CBCount(), 0);

  // The wire table's alerts, items 1 to 7.
  for (int32 n = 1; n <= 7; ++n) {
    uInt8 text[256] = {};
    EXPECT_EQ(GetMainResString(16005, n, text), 0) << n;
    EXPECT_GT(text[0], 10) << n;
  }

  VIMaker m("Walk.vi");
  VIMaker::Loop loop = m.ForLoop();
  const auto tunnel = m.Tunnel(loop, false);
  const int32 add = m.Prim("ADD ", loop.body);
  m.Wire(loop.iteration, {m.Term(add, 1), m.Term(add, 2)}, loop.body);
  m.Wire(m.Term(add, 0), {tunnel.first}, loop.body);
  ASSERT_TRUE(m.ok());
  OHeap bd = m.Diagram();
  const int32 top = DebugHooks().topDiagram(bd);
  ASSERT_NE(top, 0);
  const int32 nodes = DebugHooks().diagramNodes(bd, top);
  ASSERT_GE(ObjListCount(bd, nodes), 2);
  EXPECT_EQ(OHeapObjClass(bd, ObjListEntry(bd, nodes, 0)), kClassSelfRefNode);
  EXPECT_EQ(DebugHooks().nodeDiagram(bd, loop.node), top);
  const int32 bodies = DebugHooks().structDiagrams(bd, loop.node);
  ASSERT_EQ(ObjListCount(bd, bodies), 1);
  EXPECT_EQ(ObjListEntry(bd, bodies, 0), loop.body.diagram);
  EXPECT_EQ(DebugHooks().nodeDiagram(bd, add), loop.body.diagram);
  // The diagram the engine's own maker builds keeps the records' rules,
  // but for the terminal pictures, which only the editor lays out.
  std::vector<DiagBreach> breaches;
  EXPECT_EQ(DiagCheckHeap(bd, &breaches) & ~kInsaneGraphics, 0);
  for (const DiagBreach &b : breaches)
    if (b.flags != kInsaneGraphics) ADD_FAILURE() << b.what << " at " << b.obj;
  ExpectNoAssertions();
}

// A registered object is flashed by the application window's timer 0 in
// whole ticks of 100 ms; the timer stops with the last entry; compaction
// through the heaps' own fix-up moves the entry along; disposing of the
// VI's diagram drops it.
TEST_F(DiagramWiring, TheTimerTicksTheRegistryAndHeapsReportCompactionAndDisposal) {
  StartEngine();
  kxplat::StartTestClock(5000);
  const ObjMethodAny saved = ObjClassRecByIndex(kClassCosmetic)->methods[61];
  ObjSetMethod<61>(kClassCosmetic, CountFlash);
  {
    VIMaker m("Flash.vi");
    ASSERT_TRUE(m.ok());
    OHeap bd = m.Diagram();
    const int32 gap = NewOHeapObj(bd, 64, kClassCosmetic);
    const int32 obj = NewOHeapObj(bd, 36, kClassCosmetic);
    gFlashes = 0;
    ASSERT_EQ(CBRegister(bd, obj, 250), 0);
    EXPECT_EQ(reinterpret_cast<OHeapHdr *>(*bd)->flags & kCBHeapMask, kCBHeapMask);
    Advance(100);
    Advance(100);
    EXPECT_EQ(gFlashes, 0) << "three ticks for 250 ms";
    Advance(100);
    EXPECT_EQ(gFlashes, 1);
    Advance(99);
    EXPECT_EQ(gFlashes, 1);
    // A late firing is one tick: the timer is one-shot and re-armed from
    // the tick.
    Advance(201);
    Advance(100);
    EXPECT_EQ(gFlashes, 1);
    Advance(100);
    EXPECT_EQ(gFlashes, 2);

    DisposeOHeapObj(bd, gap);
    CompactOHeap(bd, HeapCompactFixup);
    ASSERT_EQ(CBCount(), 1);
    const int32 moved = CBEntryAt(0)->object;
    EXPECT_NE(moved, obj);
    EXPECT_EQ(OHeapObjClass(bd, moved), kClassCosmetic);
    EXPECT_EQ(CBSanityCheck(), 0);

    ASSERT_EQ(CBUnregister(bd, moved), 0);
    EXPECT_EQ(reinterpret_cast<OHeapHdr *>(*bd)->flags & kCBHeapMask, 0);
    Advance(300);
    EXPECT_EQ(WKillTimer(kAppWind, kCBTimerId), 0) << "no entry: the tick did not re-arm";
    ASSERT_EQ(CBRegister(bd, NewOHeapObj(bd, 36, kClassCosmetic), 500), 0);
    EXPECT_EQ(CBCount(), 1);
    DisposeVI(m.vi(), 1);
  }
  EXPECT_EQ(CBCount(), 0) << "the diagram's disposal dropped its entries";
  Advance(100);
  ObjSetMethodAny(kClassCosmetic, 61, saved);
  ExpectNoAssertions();
}

// The refnum type rule: a refnum of kind 8 gives its descriptor to the
// destination entry; any other source answers 256.
TEST_F(DiagramWiring, PassRefnumKind8TypeTakesOnlyRefnumsOfKind8) {
  StartEngine();
  VIMaker m("Types.vi");
  ASSERT_TRUE(m.ok());
  OHeap bd = m.Diagram();
  auto add = [&](const char *notation) {
    tdtest::Bytes td = tdtest::TD(notation);
    return TMAddTypeDesc(bd, td.data());
  };
  const TypeID kind8 = add("r8.1"), kind3 = add("r3"), number = add("i32");
  const TypeID dest = add("i32");
  ASSERT_NE(kind8, 0);
  ASSERT_NE(dest, 0);
  EXPECT_EQ(PassRefnumKind8Type(bd, dest, bd, kind3), 256);
  EXPECT_EQ(PassRefnumKind8Type(bd, dest, bd, number), 256);
  EXPECT_EQ(TDCode(TMGetTypeDesc(bd, dest)), 3);
  EXPECT_EQ(PassRefnumKind8Type(bd, dest, bd, kind8), 0);
  EXPECT_EQ(TMGetTypeDesc(bd, dest), TMGetTypeDesc(bd, kind8));
  EXPECT_EQ(PassRefnumKind8Type(bd, 0, bd, kind8), 0) << "no destination: nothing to change";
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}


// Invalidation by heap coordinates on a diagram's window: only the part
// inside what the window shows is invalidated, a frame invalidates its
// strips, and the debugger's slot reaches it.
TEST_F(DiagramWiring, HeapInvalidationIsClippedToWhatTheWindowShows) {
  StartEngine();
  VIMaker m("Shown.vi");
  ASSERT_TRUE(m.ok());
  OHeap bd = m.Diagram();
  Wind w = CreateHeapWindow(bd, 1);
  ASSERT_NE(w, nullptr);
  kxplat::HWND hwnd = WGetSystemWindow(w);
  Rect port{};
  ASSERT_TRUE(HeapVisibleRect(bd, &port));
  ASSERT_GT(port.bottom - port.top, 40);
  ASSERT_GT(port.right - port.left, 60);
  auto pending = [&] {
    kxplat::RECT r{};
    const bool any = kxplat::GetUpdateRect(hwnd, &r, 0);
    kxplat::ValidateRect(hwnd, nullptr);
    return any ? Rect{int16(r.top + port.top), int16(r.left + port.left), int16(r.bottom + port.top),
                      int16(r.right + port.left)}
               : Rect{};
  };
  pending();
  const Rect across{int16(port.top - 10), int16(port.left + 5), int16(port.top + 20), int16(port.left + 30)};
  HeapInvalRect(bd, &across);
  Rect got = pending();
  EXPECT_EQ(got.top, port.top) << "clipped to the visible rectangle";
  EXPECT_EQ(got.left, port.left + 5);
  EXPECT_EQ(got.bottom, port.top + 20);
  EXPECT_EQ(got.right, port.left + 30);
  const Rect outside{int16(port.bottom + 5), port.left, int16(port.bottom + 30), port.right};
  HeapInvalRect(bd, &outside);
  got = pending();
  EXPECT_TRUE(got.bottom == got.top) << "nothing outside";
  const Rect frame{int16(port.top + 10), int16(port.left + 10), int16(port.top + 30), int16(port.left + 50)};
  HeapInvalFrame(bd, &frame, 2);
  got = pending();
  EXPECT_EQ(got.top, frame.top);
  EXPECT_EQ(got.left, frame.left);
  EXPECT_EQ(got.bottom, frame.bottom);
  EXPECT_EQ(got.right, frame.right);
  DebugHooks().invalRect(bd, nullptr);
  got = pending();
  EXPECT_EQ(got.bottom - got.top, port.bottom - port.top) << "the whole visible rectangle";
  CloseHeapWindow(bd);
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

// A list object of the heap with the entries.
int32 NewList(OHeap bd, const std::vector<int32> &entries) {
  const int32 l = NewOHeapObj(bd, 4 + 4 * int32(entries.size()), kClassList);
  kx::OHeapWord(bd, l) = int32(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) kx::OHeapWord(bd, l + 4 + 4 * int32(i)) = entries[i];
  return l;
}
void AppendTo(OHeap bd, int32 &list, int32 value) {
  std::vector<int32> v;
  for (int32 i = 0; list && i < ObjListCount(bd, list); ++i) v.push_back(ObjListEntry(bd, list, i));
  v.push_back(value);
  list = NewList(bd, v);
}
// A two-case Select in the top diagram, made from the records: a case
// selector and a tunnel, each with a terminal in both cases and one on
// the border.
void AddSelect(OHeap bd) {
  const int32 top = DiagTopDiagram(bd);
  const int32 sel = NewOHeapObj(bd, sizeof(kx::bd::SelectRec), kClassSelect);
  std::memset(*bd + sel, 0, sizeof(kx::bd::SelectRec));
  auto *s = kx::ObjRec<kx::bd::SelectRec>(bd, sel);
  s->owner = top;
  s->flags = kStructFlagFrames;
  s->bounds = Rect{150, 20, 250, 200};
  s->contRect = Rect{156, 26, 244, 194};
  int32 selves[2] = {}, cases[2] = {};
  for (int i = 0; i < 2; ++i) {
    cases[i] = NewOHeapObj(bd, sizeof(DiagramRec), kClassDiagram);
    std::memset(*bd + cases[i], 0, sizeof(DiagramRec));
    selves[i] = NewOHeapObj(bd, sizeof(StandardNodeRec), kClassSelfRefNode);
    std::memset(*bd + selves[i], 0, sizeof(StandardNodeRec));
    kx::ObjRec<StandardNodeRec>(bd, selves[i])->owner = cases[i];
    const int32 nodes = NewList(bd, {selves[i]});
    kx::ObjRec<DiagramRec>(bd, cases[i])->owner = sel;
    kx::ObjRec<DiagramRec>(bd, cases[i])->nodeList = nodes;
    kx::ObjRec<DiagramRec>(bd, cases[i])->signalList = NewList(bd, {});
  }
  const int32 diagrams = NewList(bd, {cases[0], cases[1]});
  kx::ObjRec<kx::bd::SelectRec>(bd, sel)->diagramList = diagrams;
  auto controller = [&](int32 cls, Rect picture) {
    const int32 c = NewOHeapObj(bd, sizeof(BDDataControllerRec), cls);
    std::memset(*bd + c, 0, sizeof(BDDataControllerRec));
    auto *r = kx::ObjRec<BDDataControllerRec>(bd, c);
    r->dco.owner = sel;
    r->termBounds = picture;
    r->termHotPoint = Point{int16(picture.top + 2), int16(picture.left + 2)};
    r->termBMPs = TermImageGlyph(ObjClassRecByIndex(cls)->defaultTypeWord);
    for (int i = 0; i < 3; ++i) {
      const int32 owner = i < 2 ? selves[i] : sel;
      const int32 t = NewOHeapObj(bd, sizeof(TerminalRec), kClassTerminal);
      std::memset(*bd + t, 0, sizeof(TerminalRec));
      kx::ObjRec<TerminalRec>(bd, t)->owner = owner;
      kx::ObjRec<TerminalRec>(bd, t)->dco = c;
      kx::ObjRec<TerminalRec>(bd, t)->flags = (i == 2 ? kTermFlagBorder : 0) | kTermFlagMultiFrame;
      AppendTo(bd, kx::ObjRec<DataControllerRec>(bd, c)->termList, t);
      AppendTo(bd, kx::ObjRec<StandardNodeRec>(bd, owner)->termList, t);
    }
    return c;
  };
  const int32 selector = controller(kClassCaseSelector, Rect{190, 20, 202, 32});
  kx::ObjRec<kx::bd::SelectRec>(bd, sel)->caseSelDCO = selector;
  const int32 tunnel = controller(kClassSelectTunnel, Rect{200, 190, 210, 200});
  kx::ObjRec<kx::bd::SelectRec>(bd, sel)->tunnelList = NewList(bd, {tunnel});
  AppendTo(bd, kx::ObjRec<DiagramRec>(bd, top)->nodeList, sel);
}

// The diagram's stored image in a VI file: its 'BDHP' resource.
std::vector<uInt8> StoredDiagram(const std::string &host) {
  Path path = apptest::EnginePath(host);
  ResFileRefNum rf = 0;
  EXPECT_EQ(ROpenFile(path, openReadOnly, &rf, nullptr, nullptr), 0) << host;
  FDisposePath(path);
  UHandle h = nullptr;
  EXPECT_EQ(RGetInd(rf, apptest::Code("BDHP"), 1, &h), 0) << host;
  std::vector<uInt8> b;
  if (h) b.assign(*h, *h + AZGetHandleSize(h));
  RCloseFile(rf);
  return b;
}

// A diagram with a loop and its tunnels, a two-case Select and wires,
// saved, opened again and saved again: the two stored diagrams are the
// same bytes, and the opened one keeps the records' rules.
TEST_F(DiagramWiring, ADiagramWithALoopASelectAndWiresSavesAndReloadsByteIdentical) {
  StartEngine();
  const std::string first = dir_ + "/Round.vi", second = dir_ + "/Again.vi";
  {
    VIMaker m("Round.vi");
    const int32 xs = m.Control("[1]i32", "xs", false, {40, 40});
    const int32 ys = m.Control("[1]i32", "ys", true, {40, 200});
    VIMaker::Loop loop = m.ForLoop();
    m.Wire(m.ConstI32(3), {loop.count});
    const auto [inInner, inOuter] = m.Tunnel(loop, false);
    const auto [outInner, outOuter] = m.Tunnel(loop, true);
    const int32 add = m.Prim("ADD ", loop.body);
    m.Wire(xs, {inOuter});
    m.Wire(loop.iteration, {m.Term(add, 1)}, loop.body);
    m.Wire(inInner, {m.Term(add, 2)}, loop.body);
    m.Wire(m.Term(add, 0), {outInner}, loop.body);
    m.Wire(outOuter, {ys});
    ASSERT_TRUE(m.ok());
    AddSelect(m.Diagram());
    EXPECT_EQ(DiagCheckHeap(m.Diagram()) & ~kInsaneGraphics, 0);
    ASSERT_EQ(m.SaveAs(first), 0);
    DisposeVI(m.vi(), 1);
  }
  const std::vector<uInt8> stored = StoredDiagram(first);
  ASSERT_GT(stored.size(), size_t(kOHeapHdrSize));
  Path path = apptest::EnginePath(first);
  ASSERT_EQ(OpenVIDocument(path, 0), 0);
  FDisposePath(path);
  uInt8 name[256] = {8, 'R', 'o', 'u', 'n', 'd', '.', 'v', 'i'};
  const InstrHandle vi = FindVIInList(name);
  ASSERT_NE(vi, nullptr);
  OHeap bd = GetBDHeap(vi);
  ASSERT_NE(bd, nullptr);
  std::vector<DiagBreach> breaches;
  EXPECT_EQ(DiagCheckHeap(bd, &breaches) & ~kInsaneGraphics, 0);
  for (const DiagBreach &b : breaches)
    if (b.flags != kInsaneGraphics) ADD_FAILURE() << b.what << " at " << b.obj;
  Path again = apptest::EnginePath(second);
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveQuiet | kSaveNoAutoHistory, again), 0);
  FDisposePath(again);
  EXPECT_EQ(StoredDiagram(second), stored);
  DisposeVI(vi, 1);
  ExpectNoAssertions();
}

}  // namespace
