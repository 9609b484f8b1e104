// The debugger: SingleNodeExec's stops, highlighting ticks, stepping,
// breakpoint toggles and the value-box texts, on a small diagram of
// stand-in nodes and wires.
#include "kxbreakpts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "exectest.h"
#include "failurelog.h"
#include "kxfpdata.h"
#include "kxrunctl.h"
#include "mgerrors.h"
#include "wevent.h"
#include "winserver.h"
#include "panelbuild.h"

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(TMInit(), 0);
    ASSERT_EQ(WEventQueueCreate(1), 0);
  }
};
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

using exectest::EngineRun;
using paneltest::VI;

// The stand-in diagram: a top diagram of nodes A, B, L (a While Loop) and
// C, from debug index 2; L's inner diagram holds D and E from index 6. A
// drives wire w1 (a float64 at data offset 600) and B drives w2 (a string).
struct Diagram {
  OHeap bd;
  int32 top, inner, innerList;
  int32 A, B, L, C, D, E, w1, w2;
  std::map<int32, int32> nodes, base, owner, in, kind;
  std::map<int32, std::vector<int32>> out;
};
Diagram *gD;

struct Log {
  std::vector<std::string> shown;  // value boxes drawn
  int32 timerStarts = 0, timerKills = 0, selected = 0, startPaused = 0;
};
Log *gLog;

// The user events queued so far, taken out of the queue.
std::vector<WEvent> TakeUserEvents() {
  static std::vector<WEvent> *taken;
  std::vector<WEvent> events;
  taken = &events;
  WFilterEvents(0, [](int32, WEvent *e, int32) -> int32 {
    if (e->kind != weUserEventNeg) return 0;
    taken->push_back(*e);
    return 1;
  }, 0);
  return events;
}

int32 List(OHeap h, std::vector<int32> items) {
  int32 list = NewOHeapObj(h, 8, 7);
  kx::OHeapWord(h, list) = 0;
  for (int32 i : items) EXPECT_EQ(ObjListInsert(h, &list, i, ObjListCount(h, list)), 0);
  return list;
}

void InstallDiagramHooks() {
  BreakpointNeighbours &h = DebugHooks();
  h = BreakpointNeighbours{};
  h.topDiagram = [](OHeap) { return gD->top; };
  h.diagramNodes = [](OHeap, int32 d) { return gD->nodes.count(d) ? gD->nodes[d] : 0; };
  h.diagramBase = [](OHeap, int32 d) { return gD->base.count(d) ? gD->base[d] : -1; };
  h.diagramOwner = [](OHeap, int32 d) { return gD->owner.count(d) ? gD->owner[d] : 0; };
  h.nodeDiagram = [](OHeap, int32 n) { return gD->in.count(n) ? gD->in[n] : 0; };
  h.structDiagrams = [](OHeap, int32 n) { return n == gD->L ? gD->innerList : 0; };
  h.nodeKind = [](OHeap, int32 n) { return gD->kind.count(n) ? gD->kind[n] : int32(kNodePlain); };
  h.nodeOutputWires = [](OHeap, int32 n, int32 *w, int32 max) {
    int32 k = 0;
    for (int32 x : gD->out[n])
      if (k < max) w[k++] = x;
    return k;
  };
  h.wireSourceNode = [](OHeap, int32 w) { return w == gD->w1 ? gD->A : w == gD->w2 ? gD->B : 0; };
  h.wireValueIndex = [](OHeap, int32 w) { return w == gD->w1 ? 0 : 1; };
  static tdtest::Bytes f64 = tdtest::TD("f64"), str = tdtest::TD("s");
  h.wireType = [](OHeap, int32 w) -> ConstTDPtr { return w == gD->w1 ? f64.data() : str.data(); };
  h.wireWidth = [](OHeap, int32) { return 1; };
  h.wirePointAtDistance = [](OHeap, int32, int32 d, int32, int32) { return d <= 60 ? 1 : 0; };
  h.drawValueBox = [](OHeap, Point, const char *text, uInt32) { gLog->shown.push_back(text); };
  h.diagramWindowOpen = [](UHandle) -> Bool32 { return 1; };
  h.sleepMs = [](int32) {};
  h.startTimer = [](int32 ms, int32 id) {
    EXPECT_EQ(ms, 300);
    EXPECT_EQ(id, 4);
    gLog->timerStarts++;
  };
  h.killTimer = [](int32) { gLog->timerKills++; };
  h.selectObject = [](UHandle, int32 obj) { gLog->selected = obj; };
  h.setCallStartPaused = [](OHeap, int32) { gLog->startPaused++; };
}

// A VI with its diagram, a data space with a debug table of 8 entries and a
// single-step queue, and two wire values.
struct Debuggee {
  VI v;
  Diagram d;
  Log log;
  std::vector<int32> block;
  uInt8 table[4 * 8] = {};
  uInt8 wireTable[24] = {};
  LStrHandle text = nullptr;
  std::vector<QElement> elements;
  Debuggee() : block(size_t(kDataSpaceHeaderSize / 4 + 64), 0), elements(3) {
    gD = &d;
    gLog = &log;
    d.bd = v.bd;
    auto node = [&] { return VI::New(v.bd, "Cosmetic"); };
    d.A = node(), d.B = node(), d.L = node(), d.C = node(), d.D = node(), d.E = node();
    d.w1 = node(), d.w2 = node();
    d.top = node(), d.inner = node();
    d.nodes[d.top] = List(v.bd, {d.A, d.B, d.L, d.C});
    d.nodes[d.inner] = List(v.bd, {d.D, d.E});
    d.innerList = List(v.bd, {d.inner});
    d.base[d.top] = 2;
    d.base[d.inner] = 6;
    d.owner[d.inner] = d.L;
    for (int32 n : {d.A, d.B, d.L, d.C}) d.in[n] = d.top;
    for (int32 n : {d.D, d.E}) d.in[n] = d.inner;
    d.kind[d.L] = kNodeWhileLoop;
    d.out[d.A] = {d.w1};
    d.out[d.B] = {d.w2};
    InstallDiagramHooks();

    DataSpace *s = ds();
    s->verifier = kDataSpaceTag;
    s->vi = v.vi;
    s->debugTable = table;
    s->debugTableSize = 8;
    EXPECT_EQ(NewExeQueue(5, &s->ssQ), 0);
    s->goElement.verifier = kQElementTag;
    s->goElement.dsPtr = s;
    ExecAttachFPHeap(s, v.fp, 1);
    // Wire values: w1 in place (VIMode), w2 through a pointer (VIPtrIndMode).
    s->wireValueTable = wireTable;
    s->wireValueCount = 2;
    uInt32 e0 = 600, e1 = 0x40000000u | 608;
    std::memcpy(wireTable, &e0, 4);
    std::memcpy(wireTable + 12, &e1, 4);
    const float64 x = 1234.5;
    std::memcpy(at(600), &x, 8);
    text = reinterpret_cast<LStrHandle>(DSNewHClr(4 + 12));
    (*text)->cnt = 12;
    std::memcpy((*text)->str, "hello world!", 12);
    *reinterpret_cast<LStrHandle **>(at(608)) = &text;
    auto *r = reinterpret_cast<InstrRec *>(*v.vi);
    r->execState = viActive;
    r->bdHeap = v.bd;
    for (QElement &q : elements) {
      q.verifier = kQElementTag;
      q.dsPtr = s;
      q.pc = reinterpret_cast<CodeAddr>(1);
    }
  }
  ~Debuggee() {
    // Elements released to the run queue are taken back out.
    if (PrEQ *q = ExecPrEQAt(0))
      for (QElement &e : elements) ExeQRemove(q->runQ, &e);
    while (ExeQRemoveHead(ds()->ssQ)) {
    }
    ExecRemoveHiliteVI(v.vi);
    ExecDispatchUserEvents();
    ExecAttachFPHeap(ds(), nullptr, 0);
    DisposeExeQueue(ds()->ssQ);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
    DebugHooks() = BreakpointNeighbours{};
  }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
  UPtr at(int32 offset) { return reinterpret_cast<UPtr>(ds()) + offset; }
  InstrRec *rec() { return reinterpret_cast<InstrRec *>(*v.vi); }
  uInt8 &flags(int32 index) { return table[4 * index + 3]; }
  int32 Exec(QElement &q, int32 mode, int32 index, int32 last = 0) {
    q.currentNode = index;
    q.lastNode = last;
    return SingleNodeExec(&q, mode, nullptr, 0, index, index + 1);
  }
  bool InRunQueue(QElement &q) {
    for (QElement *e = ExeQHead(ExecPrEQAt(0)->runQ); e; e = e->next)
      if (e == &q) return true;
    return false;
  }
  bool Parked(QElement &q) {
    for (QElement *e = ExeQHead(ds()->ssQ); e; e = e->next)
      if (e == &q) return true;
    return false;
  }
};

class Debugger : public testing::Test {
 protected:
  void SetUp() override {
    ExecNeighboursOf() = ExecNeighbours{};
    exectest::Keys().clear();
    kx::ClearRaisedFailures();
  }
  void TearDown() override { ExecNeighboursOf() = ExecNeighbours{}; }
};

TEST_F(Debugger, HighlightingParksEveryNodeAndEachTickShowsOrReleasesOne) {
  EngineRun run(0);
  Debuggee g;
  g.rec()->state |= kVIStateHighlight;
  SetNodeDebugFlags(g.ds(), -1, kDbgHilite, 1);
  QElement &q = g.elements[0];
  // Node A: the element parks and asks for the highlight list.
  EXPECT_EQ(g.Exec(q, 1, 2), 1);
  EXPECT_TRUE(g.Parked(q));
  EXPECT_EQ(g.ds()->hiliteList, &q);
  EXPECT_EQ(ExecDispatchUserEvents(), 1);
  EXPECT_TRUE(ExecHiliteListHas(g.v.vi));
  EXPECT_EQ(g.log.timerStarts, 1);
  // Tick 1 takes the finished node off the hilite list (none before A);
  // tick 2 releases the element.
  ExecHiliteTick();
  EXPECT_EQ(g.ds()->hiliteList, nullptr);
  EXPECT_TRUE(g.Parked(q));
  ExecHiliteTick();
  EXPECT_FALSE(g.Parked(q));
  EXPECT_TRUE(g.InRunQueue(q));
  EXPECT_EQ(g.table[4 * 2], kHiliteExecuted);
  ExeQRemove(ExecPrEQAt(0)->runQ, &q);
  // Node B after A: tick 3 shows A's value on its wire, tick 4 releases.
  EXPECT_EQ(g.Exec(q, 1, 3, 2), 1);
  ExecDispatchUserEvents();
  ExecHiliteTick();
  EXPECT_EQ(g.log.shown, (std::vector<std::string>{"1234.50"}));
  EXPECT_TRUE(g.Parked(q));
  ExecHiliteTick();
  EXPECT_TRUE(g.InRunQueue(q));
  ExeQRemove(ExecPrEQAt(0)->runQ, &q);
  // Node L after B: B's string value, cut to ten characters.
  EXPECT_EQ(g.Exec(q, 1, 4, 3), 1);
  ExecDispatchUserEvents();
  ExecHiliteTick();
  EXPECT_EQ(g.log.shown.back(), "hello worl*");
  // With nothing parked the VI leaves the list and the timer stops.
  ExecHiliteTick();
  ExeQRemove(ExecPrEQAt(0)->runQ, &q);
  ExecHiliteTick();
  EXPECT_FALSE(ExecHiliteListHas(g.v.vi));
  EXPECT_EQ(g.log.timerKills, 0);  // the tick drops it; the timer is simply not restarted
  const int32 starts = g.log.timerStarts;
  ExecHiliteTick();
  EXPECT_EQ(g.log.timerStarts, starts);
}

TEST_F(Debugger, TemporaryBreakOfStepOverClearsAtItsFirstHit) {
  EngineRun run(0);
  Debuggee g;
  QElement &q = g.elements[0];
  // Paused in step mode before the While Loop (index 4).
  g.rec()->state |= kVIStateSingleStep | kVIStatePaused;
  SetNodeDebugFlags(g.ds(), -1, kDbgStepMode, 1);
  q.currentNode = 4;
  ExeQInsert(g.ds()->ssQ, &q);
  ASSERT_TRUE(IsPausedAtNode(g.v.vi));
  StepOver(g.v.vi);
  EXPECT_FALSE(IsPausedAtNode(g.v.vi));
  EXPECT_EQ(g.rec()->state & (kVIStateSingleStep | kVIStatePaused), 0u);
  EXPECT_EQ(g.flags(4), kDbgTmpBreak);
  EXPECT_TRUE(g.InRunQueue(q));
  ExeQRemove(ExecPrEQAt(0)->runQ, &q);
  // The loop's first pass stops there and reports it; the second does not.
  EXPECT_EQ(g.Exec(q, 1, 4), 1);
  EXPECT_EQ(g.flags(4), 0);
  ExeQRemoveHead(g.ds()->ssQ);
  for (const WEvent &e : TakeUserEvents())
    EXPECT_TRUE(e.data[0] == kExecUEHilite || (e.data[0] == kExecUEBreakpoint && e.data[2] == kDbgTmpBreak));
  EXPECT_EQ(g.Exec(q, 1, 4), 0);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
}

TEST_F(Debugger, StepIntoByNodeKind) {
  EngineRun run(0);
  Debuggee g;
  QElement &q = g.elements[0];
  g.rec()->state |= kVIStateSingleStep | kVIStatePaused;
  struct Case {
    int32 kind;
    int32 beeps, startPaused;
    bool released;
  } cases[] = {
      {kNodePlain, 1, 0, false},
      {kNodeSubVI, 0, 1, true},
      {kNodeCallByRef, 0, 1, true},
      {kNodeSequence, 0, 0, true},
      {kNodeFormulaBox, 0, 0, true},
  };
  for (const Case &c : cases) {
    g.log = Log{};
    g.d.kind[g.d.B] = c.kind;
    q.currentNode = 3;
    ExeQInsert(g.ds()->ssQ, &q);
    const int beepsBefore = kxplat::BeepCount();
    StepInto(g.v.vi);
    EXPECT_EQ(kxplat::BeepCount() - beepsBefore, c.beeps) << c.kind;
    EXPECT_EQ(g.log.startPaused, c.startPaused) << c.kind;
    EXPECT_EQ(g.InRunQueue(q), c.released) << c.kind;
    EXPECT_EQ(g.Parked(q), !c.released) << c.kind;
    ExeQRemove(ExecPrEQAt(0)->runQ, &q);
    ExeQRemove(g.ds()->ssQ, &q);
  }
}

TEST_F(Debugger, StopsByModeAndFlags) {
  EngineRun run(0);
  Debuggee g;
  QElement &q = g.elements[1];
  struct Case {
    int32 mode;
    uInt8 flags;
    int32 result;
    uInt8 after;       // the node's flags afterwards
    uInt8 nextAfter;   // the next node's flags afterwards
    int32 events;
  } cases[] = {
      {1, 0, 0, 0, 0, 0},
      {1, kDbgNodeBreak, 1, kDbgNodeBreak, 0, 2},
      {1, kDbgWireBreak, 1, kDbgWireBreak, 0, 2},
      {1, kDbgStepInto, 0, kDbgStepInto, 0, 0},
      // Mode 0 stops at a step-into mark once: its mask is read first.
      {0, kDbgStepInto, 1, 0, 0, 2},
      {0, kDbgTmpBreak, 0, kDbgTmpBreak, 0, 0},
      // Mode 2 moves a temporary or wire break to the next node as a step-into mark.
      {2, kDbgTmpBreak, 0, 0, kDbgStepInto, 0},
      {2, kDbgWireBreak | kDbgHilite, 1, kDbgWireBreak | kDbgHilite, kDbgStepInto, 1},
  };
  for (const Case &c : cases) {
    std::memset(g.table, 0, sizeof g.table);
    g.flags(3) = c.flags;
    g.ds()->hiliteList = nullptr;
    EXPECT_EQ(g.Exec(q, c.mode, 3), c.result) << c.mode << " " << int(c.flags);
    EXPECT_EQ(g.flags(3), c.after) << c.mode << " " << int(c.flags);
    EXPECT_EQ(g.flags(4), c.nextAfter) << c.mode << " " << int(c.flags);
    EXPECT_EQ(TakeUserEvents().size(), size_t(c.events));
    ExeQRemove(g.ds()->ssQ, &q);
  }
  g.ds()->hiliteList = nullptr;
}

TEST_F(Debugger, AllNodesLeaveTheCallByteAlone) {
  EngineRun run(0);
  Debuggee g;
  g.flags(1) = kCallByteHilite;
  SetNodeDebugFlags(g.ds(), -1, kDbgStepMode, 1);
  for (int32 i = 2; i < 8; ++i) EXPECT_EQ(g.flags(i), kDbgStepMode) << i;
  SetNodeDebugFlags(g.ds(), -1, kDbgStepMode, 0);
  EXPECT_EQ(g.flags(1), kCallByteHilite);
  // One index outside 1..size-1 does nothing.
  SetNodeDebugFlags(g.ds(), 8, kDbgTmpBreak, 1);
  SetNodeDebugFlags(g.ds(), 0, kDbgTmpBreak, 1);
  for (uInt8 b : g.table) EXPECT_NE(b, kDbgTmpBreak);
}

TEST_F(Debugger, BreakpointTogglesAndTheirDebugBits) {
  EngineRun run(0);
  Debuggee g;
  OHeap bd = g.v.bd;
  EXPECT_EQ(NodeDebugIndex(bd, g.d.E), 7);
  EXPECT_EQ(NodeFromDebugIndex(bd, 7), g.d.E);
  EXPECT_EQ(NodeFromDebugIndex(bd, 4), g.d.L);
  EXPECT_EQ(ToggleNodeBreakpoint(bd, g.d.B, 1), 1);
  EXPECT_EQ(ToggleNodeBreakpoint(bd, g.d.B, 1), 0);
  EXPECT_EQ(g.flags(2), kDbgNodeBreak);  // the index before B
  // The first node's breakpoint sits on its diagram's last index.
  EXPECT_EQ(ToggleNodeBreakpoint(bd, g.d.D, 1), 1);
  EXPECT_EQ(g.flags(7), kDbgNodeBreak);
  EXPECT_EQ(ToggleStructureBreakpoint(bd, g.d.inner, 1), 1);
  EXPECT_EQ(g.flags(3), kDbgNodeBreak);
  EXPECT_EQ(ToggleWireBreakpoint(bd, g.d.w1, 1), 1);
  EXPECT_EQ(g.flags(2), kDbgNodeBreak | kDbgWireBreak);
  EXPECT_EQ(ToggleNodeBreakpoint(bd, g.d.B, 0), 1);
  EXPECT_EQ(g.flags(2), kDbgWireBreak);
  // The table rebuilt from the objects' flags gives the same bits.
  std::memset(g.table, 0, sizeof g.table);
  UPtr block = reinterpret_cast<UPtr>(g.ds());
  g.rec()->ds = &block;  // a handle whose block is the data space
  ApplyBreakpointFlags(g.v.vi);
  EXPECT_EQ(g.flags(2), kDbgWireBreak);
  EXPECT_EQ(g.flags(7), kDbgNodeBreak);
  EXPECT_EQ(g.flags(3), kDbgNodeBreak);
  g.rec()->ds = nullptr;
}

TEST(ValueBox, TextsByType) {
  struct Case {
    const char *type;
    std::vector<uInt8> value;
    std::string want;
  };
  auto f64 = [](double d) {
    std::vector<uInt8> v(8);
    std::memcpy(v.data(), &d, 8);
    return v;
  };
  auto i32 = [](int32 x) {
    std::vector<uInt8> v(4);
    std::memcpy(v.data(), &x, 4);
    return v;
  };
  std::vector<Case> cases = {
      {"b", {1}, "T"},
      {"b", {0}, "F"},
      {"f64", f64(0.0), "0.00e+00"},
      {"f64", f64(3.14159), "3.14"},
      {"f64", f64(250000.0), "2.50e+05"},
      {"f64", f64(-0.005), "-5.00e-03"},
      {"f64", f64(-0.01), "-0.01"},
      {"i32", i32(-42), "-42"},
      {"u32", i32(-1), "4294967295"},
      {"i16", {0xFE, 0xFF}, "-2"},
  };
  for (const Case &c : cases) {
    tdtest::Bytes td = tdtest::TD(c.type);
    EXPECT_EQ(ExecValueBoxText(td.data(), c.value.data()), c.want) << c.type;
  }
  // Strings: ten characters, then a star.
  auto str = [](const char *s) {
    LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHClr(4 + int32(std::strlen(s))));
    (*h)->cnt = int32(std::strlen(s));
    std::memcpy((*h)->str, s, std::strlen(s));
    return h;
  };
  tdtest::Bytes s = tdtest::TD("s");
  for (auto [text, want] : {std::pair{"0123456789", "0123456789"}, {"0123456789AB", "0123456789*"}, {"", ""}}) {
    LStrHandle h = str(text);
    EXPECT_EQ(ExecValueBoxText(s.data(), &h), want);
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  // Arrays: sizes up to three dimensions, then dimensions and elements.
  struct ArrayCase {
    const char *type;
    std::vector<int32> sizes;
    std::string want;
  } arrays[] = {{"[1]f64", {7}, "#7"}, {"[2]f64", {3, 4}, "#3x4"}, {"[4]u8", {2, 3, 4, 5}, "4D:120"}};
  for (const ArrayCase &a : arrays) {
    tdtest::Bytes td = tdtest::TD(a.type);
    UHandle h = DSNewHClr(4 * int32(a.sizes.size()));
    for (size_t i = 0; i < a.sizes.size(); ++i) reinterpret_cast<int32 *>(*h)[i] = a.sizes[i];
    EXPECT_EQ(ExecValueBoxText(td.data(), &h), a.want) << a.type;
    DSDisposeHandle(h);
  }
  // An empty array handle is a vector of 0.
  UHandle none = nullptr;
  tdtest::Bytes vec = tdtest::TD("[1]i32");
  EXPECT_EQ(ExecValueBoxText(vec.data(), &none), "#0");
  // An automation variant that cannot be converted.
  tdtest::Bytes variant = {6, 0, kTDExtKind, 0, 1, 0};
  uInt8 v[16] = {};
  EXPECT_EQ(ExecValueBoxText(variant.data(), v), "Value cannot be displayed");
  // A cluster shows nothing.
  tdtest::Bytes cl = tdtest::TD("{i32,i32}");
  EXPECT_EQ(ExecValueBoxText(cl.data(), v), "");
}

TEST_F(Debugger, ButtonStatesAndTopLevelDataSpace) {
  EngineRun run(0);
  Debuggee g;
  UHandle vi = g.v.vi;
  struct Case {
    uInt32 execState, state;
    int32 abort, stepOver;
  } cases[] = {
      {viIdle, 0, 2, 0},
      {viActive, 0, 0, 0},
      {viIdle, kVIStateStepButtons, 2, 0},
      {viActive, kVIStateStepButtons, 0, 2},  // running, not paused: no step
  };
  for (const Case &c : cases) {
    g.rec()->execState = c.execState;
    g.rec()->state = c.state;
    EXPECT_EQ(ExecButtonState(vi, 3), c.abort) << c.execState << " " << c.state;
    EXPECT_EQ(ExecButtonState(vi, 7), c.stepOver) << c.execState << " " << c.state;
  }
  // A subVI's top level: the caller whose go element holds it.
  Debuggee caller;
  gD = &g.d;
  gLog = &g.log;
  reinterpret_cast<InstrRec *>(*caller.v.vi)->execState = viActive;
  g.rec()->execState = viActiveReserved;
  g.ds()->runningFlag = 1;
  g.ds()->entry.curElem = &caller.ds()->goElement;
  EXPECT_EQ(ExecTopLevelDS(g.ds(), 1), caller.ds());
  g.ds()->runningFlag = 0;
  g.ds()->entry.curElem = nullptr;
}

// A reentrant subVI's panel opened from a node shows the clone that node
// calls.
TEST_F(Debugger, SubVIPanelFollowsTheNodesClone) {
  EngineRun run(0);
  VI caller, sub;
  std::vector<int32> callerBlock(kDataSpaceHeaderSize / 4 + 200, 0), own(kDataSpaceHeaderSize / 4, 0),
      clone(kDataSpaceHeaderSize / 4, 0);
  auto dsOf = [](std::vector<int32> &b) { return reinterpret_cast<DataSpace *>(b.data()); };
  UPtr ownBlock = reinterpret_cast<UPtr>(dsOf(own)), cloneBlock = reinterpret_cast<UPtr>(dsOf(clone));
  for (auto *b : {&callerBlock, &own, &clone}) dsOf(*b)->verifier = kDataSpaceTag;
  dsOf(own)->vi = dsOf(clone)->vi = sub.vi;
  dsOf(own)->dsHandle = &ownBlock;
  dsOf(clone)->dsHandle = &cloneBlock;
  auto rec = [](UHandle vi) { return reinterpret_cast<InstrRec *>(*vi); };
  rec(sub.vi)->ds = &ownBlock;
  rec(sub.vi)->fpHeap = sub.fp;
  rec(sub.vi)->execState = viIdle;
  rec(caller.vi)->execState = viIdle;
  ExecAttachFPHeap(dsOf(callerBlock), caller.fp, 1);
  ExecAttachFPHeap(dsOf(own), sub.fp, 1);
  *reinterpret_cast<UHandle *>(reinterpret_cast<UPtr>(dsOf(callerBlock)) + 600) = &cloneBlock;
  DebugHooks().nodeCloneSlot = [](OHeap, int32) { return int32(600); };
  int32 node = VI::New(caller.bd, "Cosmetic");
  // In run mode nothing changes.
  rec(sub.vi)->state |= kVIStateRunMode;
  ExecSyncSubPanelDS(caller.bd, node, sub.vi);
  EXPECT_EQ(ExecPanelDS(sub.fp), dsOf(own));
  rec(sub.vi)->state &= ~kVIStateRunMode;
  ExecSyncSubPanelDS(caller.bd, node, sub.vi);
  EXPECT_EQ(ExecPanelDS(sub.fp), dsOf(clone));
  EXPECT_EQ(dsOf(clone)->recordingDSFlag, 1);
  // A node without a slot shows the subVI's own data space.
  DebugHooks().nodeCloneSlot = nullptr;
  ExecSyncSubPanelDS(caller.bd, node, sub.vi);
  EXPECT_EQ(ExecPanelDS(sub.fp), dsOf(own));
  for (auto *b : {&callerBlock, &own, &clone}) ExecAttachFPHeap(dsOf(*b), nullptr, 0);
  rec(sub.vi)->ds = nullptr;
  DebugHooks() = BreakpointNeighbours{};
}

// The glyph a subVI node shows for its calls: its own call holds the subVI,
// or waits in the subVI's entry queue, while the calling VI is watched.
TEST_F(Debugger, SubVINodeGlyphOfItsCalls) {
  Debuggee dbg;
  VI sub;
  std::vector<int32> own(kDataSpaceHeaderSize / 4, 0), other(kDataSpaceHeaderSize / 4, 0);
  DataSpace *subDS = reinterpret_cast<DataSpace *>(own.data());
  UPtr ownBlock = reinterpret_cast<UPtr>(subDS);
  subDS->verifier = kDataSpaceTag;
  subDS->vi = sub.vi;
  auto *subRec = reinterpret_cast<InstrRec *>(*sub.vi);
  subRec->ds = &ownBlock;
  subRec->fpHeap = sub.fp;
  subRec->execState = viActive;
  ASSERT_EQ(NewExeQueue(5, &subDS->entry.waitQ), 0);
  QElement &holder = dbg.elements[0], &waiter = dbg.elements[1];
  holder.currentNode = 2;  // node A
  waiter.currentNode = 3;  // node B
  ExeQInsert(subDS->entry.waitQ, &waiter);
  struct Row {
    const char *what;
    uInt32 callerState;
    DataSpace *holderDS;
    int32 glyphA, glyphB;
  } const rows[] = {
      {"paused caller: A holds the subVI, B waits", kVIStatePaused, dbg.ds(), kGlyphHoldsSubVI, kGlyphCallerWaits},
      {"highlighting caller: the same", kVIStateHighlight, dbg.ds(), kGlyphHoldsSubVI, kGlyphCallerWaits},
      {"a caller that is not watched shows neither", 0, dbg.ds(), 0, 0},
      {"the holder runs for another data space", kVIStatePaused,
       reinterpret_cast<DataSpace *>(other.data()), 0, kGlyphCallerWaits},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    dbg.rec()->state = r.callerState;
    holder.dsPtr = r.holderDS;
    subDS->entry.curElem = &holder;
    EXPECT_EQ(SubVINodeGlyphOf(dbg.v.bd, dbg.d.A, sub.vi), r.glyphA);
    EXPECT_EQ(SubVINodeGlyphOf(dbg.v.bd, dbg.d.B, sub.vi), r.glyphB);
  }
  // The subVI's own states come next: suspended when called, and paused
  // with its panel in a window.
  dbg.rec()->state = 0;
  subRec->flags |= kVIFlagSuspendWhenCalled;
  EXPECT_EQ(SubVINodeGlyphOf(dbg.v.bd, dbg.d.C, sub.vi), kGlyphSuspendWhenCalled);
  subRec->state |= kVIStatePaused;
  kx::OHeapWord(sub.fp, OHeapRoot(sub.fp) + 4 * kRootWindowWord) = 0x77;
  EXPECT_EQ(SubVINodeGlyphOf(dbg.v.bd, dbg.d.C, sub.vi), kGlyphPausedWindow);
  kx::OHeapWord(sub.fp, OHeapRoot(sub.fp) + 4 * kRootWindowWord) = 0;
  EXPECT_EQ(SubVINodeGlyphOf(dbg.v.bd, dbg.d.C, sub.vi), kGlyphSuspendWhenCalled);
  EXPECT_EQ(SubVINodeGlyphOf(dbg.v.bd, dbg.d.C, nullptr), 0);
  while (ExeQRemoveHead(subDS->entry.waitQ)) {
  }
  DisposeExeQueue(subDS->entry.waitQ);
  subRec->ds = nullptr;
  subRec->fpHeap = nullptr;
}

}  // namespace
