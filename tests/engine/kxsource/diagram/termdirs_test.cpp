// Terminal directions on small diagrams built record by record: wire
// resolution, tunnels told both ways, the cycle search with its node and
// wire bits, the input counts, a sequence local's writer, and a chain long
// enough that a recursive search would exhaust the stack.
#include <gtest/gtest.h>

#include <vector>

#include "diagbuild.h"
#include "failurelog.h"
#include "kxdiagrecs.h"
#include "kxparts.h"
#include "kxtermdirs.h"
#include "mgmemory.h"
#include "panelbuild.h"
#include "tdbuild.h"

namespace {

using namespace kx::bd;
using diagbuild::Diagram;
using diagbuild::Make;

// A fatal failure in a global environment's set-up keeps gtest from running the tests, so a failed
// TMInit stops the run here instead of surfacing as odd results in the cases below.
class Env : public testing::Environment {
  void SetUp() override {
    InitMemoryZones();
    InitObjClassTable();
    ASSERT_EQ(TMInit(), 0);
    RegisterTypeIDMethods();
    RegisterTermDirMethods();
  }
};
// Registration happens during static initialisation, before the tests are run. gtest takes
// ownership of the Env and deletes it, so nothing here may free it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Gives a test its own heap with one root diagram. Objects are named by int32 ids within that
// heap, and the small readers below turn an id into a record field.
class TermDirs : public testing::Test {
 protected:
  void SetUp() override {
    h = NewOHeap(4000, kOHeapKindBDHP, 132, kClassHdrExtension);
    top = new Diagram(h);
  }
  // The Diagram helper was built on the heap, so it goes before the heap does.
  void TearDown() override {
    delete top;
    DisposeOHeap(h);
  }
  // A node with one terminal per direction given (true: an output).
  int32 NodeOf(Diagram &d, std::initializer_list<bool> outputs, int32 cls = kClassStandardNode) {
    const int32 n = d.Node(cls);
    // Terminals are added in the order of the flags, so a flag's position is the index to pass to
    // T. {false, true, true} gives an input at 0 and outputs at 1 and 2.
    for (bool out : outputs) d.Term(n, d.DCO(kClassBlockDiagDataController, 0, out ? kDCOFlagIndicator : 0));
    return n;
  }
  int32 T(Diagram &d, int32 node, int i) { return d.TermAt(node, i); }
  // The record is looked up by id on each call, so a test holds no record pointer while it adds
  // further objects.
  int16 State(int32 w) { return kx::ObjRec<SignalRec>(h, w)->state; }
  // Resolving a wire moves its first source to entry 0 of the terminal list, which is how the
  // tests learn which terminal was chosen.
  int32 Head(int32 w) { return ObjListEntry(h, kx::ObjRec<SignalRec>(h, w)->termList, 0); }
  // Reads the object's first word. Nodes, terminals and tunnels are all asked for their flag bits
  // this way.
  int32 Flags(int32 o) { return kx::OHeapWord(h, o); }
  int16 Fire(int32 n) { return kx::ObjRec<StandardNodeRec>(h, n)->fireCount; }

  OHeap h = nullptr;
  Diagram *top = nullptr;
};

// ---- Wires ----

TEST_F(TermDirs, WiresResolveToTheirFirstSource) {
  struct Case {
    const char *name;
    std::vector<bool> outputs;  // the wire's terminals in list order
    int16 before;               // state before the pass
    int16 state;                // after
    int head;                   // the terminal moved to the head
  };
  // The low values expected after the pass are 1 for one source, 3 for more than one and 2 for
  // none. Bit 8 is carried over, so 8 becomes 9 with one source, while the bits of 0x7FC4 are
  // dropped and leave a plain 1.
  const Case cases[] = {
      {"source first", {true, false, false}, 0, 1, 0},
      {"source last", {false, false, true}, 0, 1, 2},
      {"two sources", {false, true, true}, 0, 3, 1},
      {"only sinks", {false, false}, 0, 2, 0},
      {"kept bit survives", {true, false}, 8, 9, 0},
      {"cycle and broken bits cleared", {true, false}, 0x7FC4, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32> terms;
    for (bool out : c.outputs) terms.push_back(T(*top, NodeOf(*top, {out}), 0));
    // The wire starts with the first terminal alone, and the rest are appended by hand so that the
    // list order is exactly the order of the case. The append fills the wire's list; the
    // terminal's own reference back, ownerSig, is set beside it.
    const int32 w = top->Wire(terms[0], {});
    for (size_t i = 1; i < terms.size(); ++i) {
      diagbuild::Append(h, w, offsetof(SignalRec, termList), terms[i]);
      kx::ObjRec<TerminalRec>(h, terms[i])->ownerSig = w;
    }
    // The old state is written after the wire is built and before the reset, so what is read at
    // the end shows which bits the two steps keep.
    kx::ObjRec<SignalRec>(h, w)->state = c.before;
    ObjSendFixDirections(h, w, kFixDirReset);
    ObjSendFixDirections(h, w, kFixDirResolve);
    EXPECT_EQ(State(w), c.state);
    // The head is an index into the original order: for "source last" terminal 2 has to have moved
    // to the front.
    EXPECT_EQ(Head(w), terms[size_t(c.head)]);
  }
}

TEST_F(TermDirs, TheFirstOfTwoSourcesIsToldItIsASink) {
  // The first source is a tunnel that already drives outwards: told that
  // its outer side is driven, it falls into conflict.
  const int32 loop = top->Node(kClassForLoop);
  Diagram inner(h, loop);
  const int32 tunnel = Make(h, kClassLoopTunnel);
  diagbuild::Append(h, loop, offsetof(StructureNodeRec, tunnelList), tunnel);
  // Both terminals share the tunnel as their controller. The inverted flag turns the direction
  // round for the one inside, so a tunnel that is a sink outside is a source inside.
  inner.Term(inner.self, tunnel, kTermFlagInverted);
  const int32 outer = top->Term(loop, tunnel);
  // With the out flag set before the pass, the outer terminal counts as a source. Together with
  // the other node's output the wire has two, hence state 3 below.
  kx::OHeapWord(h, tunnel) = kTunnelFlagOut;
  const int32 other = T(*top, NodeOf(*top, {true}), 0);
  const int32 w = top->Wire(outer, {other});
  ObjSendFixDirections(h, w, kFixDirReset);
  ObjSendFixDirections(h, w, kFixDirResolve);
  EXPECT_EQ(State(w), 3);
  EXPECT_EQ(Head(w), outer);
  EXPECT_EQ(Flags(tunnel) & kTunnelFlagConflict, kTunnelFlagConflict);
  EXPECT_EQ(ObjSendGetTermDir(h, tunnel, kDirAsk), kDirConflict);
}

TEST_F(TermDirs, AWireOfADamagedFileNamingOtherObjectsIsResolvedWithoutThem) {
  // A list and a node where terminals belong: neither is asked a terminal's
  // question, which neither understands.
  const int32 src = T(*top, NodeOf(*top, {true}), 0);
  const int32 sink = T(*top, NodeOf(*top, {false}), 0);
  const int32 w = top->Wire(src, {sink});
  diagbuild::Append(h, w, offsetof(SignalRec, termList), diagbuild::NewList(h));
  diagbuild::Append(h, w, offsetof(SignalRec, termList), top->self);
  // Failures raised while the odd entries were put in are forgotten here, so the count at the end
  // covers the direction pass alone.
  kx::ClearRaisedFailures();
  DiagramDirectionPass(h, top->obj);
  EXPECT_EQ(State(w), 1);
  EXPECT_EQ(Head(w), src);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

// ---- Terminals and tunnels ----

TEST_F(TermDirs, TerminalsReportTheirControllersDirection) {
  struct Case {
    bool output, inverted, wired;
    int32 dir;
  };
  // Inversion is applied before the wire is considered. An unwired source answers conflict and an
  // unwired sink answers none, so an inverted sink without a wire also answers conflict, as the
  // last row shows.
  const Case cases[] = {
      {true, false, true, kDirSource},  {false, false, true, kDirSink},  {true, true, true, kDirSink},
      {false, true, true, kDirSource},  {true, false, false, kDirConflict}, {false, false, false, kDirNone},
      {false, true, false, kDirConflict},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.output << c.inverted << c.wired);
    const int32 n = NodeOf(*top, {c.output});
    const int32 t = T(*top, n, 0);
    if (c.inverted) kx::OHeapWord(h, t) |= kTermFlagInverted;
    if (c.wired) top->Wire(t, {T(*top, NodeOf(*top, {false}), 0)});
    EXPECT_EQ(TermDirection(h, t), c.dir);
  }
}

// Adds a loop with one frame and one tunnel through its border. The outer wire runs from a node's
// output to the tunnel's outer terminal, the inner wire from the tunnel's inner terminal to a
// node's input, so data can pass from the top diagram into the frame.
class Tunnels : public TermDirs {
 protected:
  void SetUp() override {
    // The base set-up has to come first: it makes the heap and the top diagram that the loop is
    // placed in.
    TermDirs::SetUp();
    loop = top->Node(kClassForLoop);
    frame = new Diagram(h, loop);
    tunnel = Make(h, kClassLoopTunnel);
    diagbuild::Append(h, loop, offsetof(StructureNodeRec, tunnelList), tunnel);
    innerTerm = frame->Term(frame->self, tunnel, kTermFlagInverted);
    outerTerm = top->Term(loop, tunnel);
    innerWire = frame->Wire(innerTerm, {T(*frame, NodeOf(*frame, {false}), 0)});
    outerNode = NodeOf(*top, {true});
    outerWire = top->Wire(T(*top, outerNode, 0), {outerTerm});
  }
  void TearDown() override {
    delete frame;
    TermDirs::TearDown();
  }
  int32 loop = 0, tunnel = 0, innerTerm = 0, outerTerm = 0, innerWire = 0, outerWire = 0, outerNode = 0;
  Diagram *frame = nullptr;
};

TEST_F(Tunnels, RequestsMoveTheTunnelThroughItsStates) {
  // Outside, the tunnel's wire has no other source: told that its outer
  // side drives, the tunnel becomes that wire's source.
  kx::OHeapWord(h, top->DCOAt(outerNode, 0)) &= ~kDCOFlagIndicator;
  struct Case {
    std::vector<int32> requests;
    int32 answer;
    int16 innerState;  // the inner wire's state after a reset and the requests
  };
  // The requests of a row are sent one after another and the last answer counts. Being driven
  // makes the tunnel a sink outside and a source inside, so the inner wire gets state 1; driving
  // and then being driven contradict each other and give conflict with state 3.
  const Case cases[] = {
      {{}, kDirNone, 2},
      {{kDirOuterDriven}, kDirSink, 1},
      {{kDirOuterDrives}, kDirSource, 2},
      {{kDirOuterDrives, kDirOuterDriven}, kDirConflict, 3},
      {{kDirOuterDriven, kDirOuterDriven}, kDirSink, 1},
      {{kDirMarkConflict}, kDirConflict, 2},
      {{kDirOuterDrives, kDirReset}, kDirNone, 2},
  };
  for (const Case &c : cases) {
    // Both wires and the tunnel are put back before a row, since they are shared by the whole
    // table. No resolve is sent to the wires, so an inner state of 1 or 3 comes from the requests
    // made to the tunnel.
    ObjSendFixDirections(h, innerWire, kFixDirReset);
    ObjSendFixDirections(h, outerWire, kFixDirReset);
    ObjSendGetTermDir(h, tunnel, kDirReset);
    // This answer stands for the row without requests; otherwise the loop overwrites it.
    int32 answer = ObjSendGetTermDir(h, tunnel, kDirAsk);
    for (int32 r : c.requests) answer = ObjSendGetTermDir(h, tunnel, r);
    EXPECT_EQ(answer, c.answer) << c.requests.size();
    EXPECT_EQ(State(innerWire), c.innerState) << c.requests.size();
  }
}

TEST_F(Tunnels, TheDiagramPassCarriesDataInwards) {
  DiagramDirectionPass(h, top->obj);
  EXPECT_EQ(State(outerWire), 1);
  EXPECT_EQ(State(innerWire), 1);
  EXPECT_EQ(Head(innerWire), innerTerm);
  EXPECT_EQ(TermDirection(h, outerTerm), kDirSink);
  EXPECT_EQ(TermDirection(h, innerTerm), kDirSource);
  EXPECT_EQ(Flags(tunnel) & (kTunnelFlagOut | kTunnelFlagUndetermined | kTunnelFlagConflict), 0);
  // The loop waits for the wire into its tunnel.
  EXPECT_EQ(Fire(loop), 1);
}

// ---- Cycles and input counts ----

TEST_F(TermDirs, CyclesMarkTheirNodesAndWires) {
  // a -> b -> a, and c wired to itself; d fed by a outside the cycle.
  const int32 a = NodeOf(*top, {false, true, true});
  const int32 b = NodeOf(*top, {false, true});
  const int32 c = NodeOf(*top, {false, true});
  const int32 d = NodeOf(*top, {false});
  // Terminal indices follow the flags given to NodeOf: a has its input at 0 and outputs at 1 and
  // 2, b and c have an input at 0 and an output at 1.
  const int32 ab = top->Wire(T(*top, a, 1), {T(*top, b, 0)});
  const int32 ba = top->Wire(T(*top, b, 1), {T(*top, a, 0)});
  const int32 cc = top->Wire(T(*top, c, 1), {T(*top, c, 0)});
  const int32 ad = top->Wire(T(*top, a, 2), {T(*top, d, 0)});
  DiagramDirectionPass(h, top->obj);

  struct NodeCase {
    int32 node, cycle, fire;
  };
  // An input fed by a cycle wire is not counted, so a, b and c have 0. Node c is wired to itself:
  // its wire gets the cycle bit but the node does not. The diagram's self node shows 1 although
  // nothing is wired to it.
  for (const NodeCase &n : {NodeCase{a, kNodeFlagCycle, 0}, NodeCase{b, kNodeFlagCycle, 0}, NodeCase{c, 0, 0},
                            NodeCase{d, 0, 1}, NodeCase{top->self, 0, 1}}) {
    EXPECT_EQ(Flags(n.node) & kNodeFlagCycle, n.cycle) << n.node;
    EXPECT_EQ(Fire(n.node), n.fire) << n.node;
  }
  for (int32 w : {ab, ba, cc}) EXPECT_EQ(State(w), 1 | kWireCycle) << w;
  EXPECT_EQ(State(ad), 1);
  // Same component, same number.
  EXPECT_EQ(kx::ObjRec<StandardNodeRec>(h, a)->shortCount, kx::ObjRec<StandardNodeRec>(h, b)->shortCount);
  EXPECT_NE(kx::ObjRec<StandardNodeRec>(h, a)->shortCount, kx::ObjRec<StandardNodeRec>(h, d)->shortCount);

  // Broken apart, the cycle bits go again.
  kx::ObjRec<TerminalRec>(h, T(*top, a, 0))->ownerSig = 0;
  // The wire gets a new list holding just b's output. Together with the cleared ownerSig above,
  // both sides of the link from b back to a are gone.
  diagbuild::Word(h, ba, offsetof(SignalRec, termList)) = diagbuild::NewList(h);
  diagbuild::Append(h, ba, offsetof(SignalRec, termList), T(*top, b, 1));
  DiagramDirectionPass(h, top->obj);
  EXPECT_EQ(Flags(a) & kNodeFlagCycle, 0);
  EXPECT_EQ(Flags(b) & kNodeFlagCycle, 0);
  EXPECT_EQ(State(ab), 1);
  // The wire from a to b is no longer on a cycle, so b's input counts again.
  EXPECT_EQ(Fire(b), 1);
}

TEST_F(TermDirs, FireCountCountsWiredInputs) {
  const int32 n = NodeOf(*top, {false, false, false});
  for (int i = 0; i < 2; ++i) top->Wire(T(*top, NodeOf(*top, {true}), 0), {T(*top, n, i)});
  // The self node of the same shape.
  for (int i = 0; i < 3; ++i) top->Term(top->self, top->DCO(kClassBlockDiagDataController, 0));
  for (int i = 0; i < 2; ++i) top->Wire(T(*top, NodeOf(*top, {true}), 0), {T(*top, top->self, i)});
  DiagramDirectionPass(h, top->obj);
  EXPECT_EQ(Fire(n), 2);
  // Two wired inputs plus the one that the self node has without wires make 3; the ordinary node
  // of the same shape has 2.
  EXPECT_EQ(Fire(top->self), 3);
}

TEST_F(TermDirs, ALongChainIsSearchedWithoutDeepRecursion) {
  // A recursive search would nest once per node of the chain.
  constexpr int kLength = 20000;
  // Input 0 stays unwired, input 1 is kept free for closing the chain later, and the chain leaves
  // from output 2. The other nodes have their output at index 1, hence the choice of index in the
  // loop.
  const int32 first = NodeOf(*top, {false, false, true});
  int32 prev = first;
  for (int i = 0; i < kLength; ++i) {
    const int32 n = NodeOf(*top, {false, true});
    top->Wire(T(*top, prev, prev == first ? 2 : 1), {T(*top, n, 0)});
    prev = n;
  }
  DiagramDirectionPass(h, top->obj);
  EXPECT_EQ(Fire(prev), 1);
  EXPECT_EQ(Fire(first), 0);
  EXPECT_EQ(Flags(prev) & kNodeFlagCycle, 0);

  // Closed, the chain is one cycle: every node on it, no input counted.
  const int32 back = top->Wire(T(*top, prev, 1), {T(*top, first, 1)});
  DiagramDirectionPass(h, top->obj);
  for (int32 n : {first, prev}) {
    EXPECT_EQ(Flags(n) & kNodeFlagCycle, kNodeFlagCycle);
    EXPECT_EQ(Fire(n), 0);
  }
  EXPECT_EQ(State(back), 1 | kWireCycle);
}

// ---- Sequence locals ----

TEST_F(TermDirs, ASequenceLocalIsWrittenByItsFirstWiredFrame) {
  const int32 seq = top->Node(kClassSequence);
  std::vector<Diagram *> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(new Diagram(h, seq));
  const int32 local = Make(h, kClassSequenceLocal);
  diagbuild::Append(h, seq, offsetof(SequenceRec, seqLocDCOList), local);
  std::vector<int32> terms;
  for (Diagram *f : frames) terms.push_back(f->Term(f->self, local, kTermFlagInverted));

  struct Case {
    int wiredFrame;  // -1 none
    int16 writer;
    std::vector<bool> inverted;
  };
  // The first frame with a wired terminal becomes the writer. Frames up to and including it keep
  // the inverted flag and later ones lose it: writer 2 of four gives true, true, true, false. The
  // row without a wire comes last and needs flags cleared by the row before to be set again.
  for (const Case &c : {Case{2, 2, {true, true, true, false}}, Case{0, 0, {true, false, false, false}},
                        Case{-1, -1, {true, true, true, true}}}) {
    // Unhooks the terminals from the wire of the previous row, which would otherwise still name a
    // writer.
    for (int32 t : terms) kx::ObjRec<TerminalRec>(h, t)->ownerSig = 0;
    if (c.wiredFrame >= 0) {
      Diagram &f = *frames[size_t(c.wiredFrame)];
      f.Wire(T(f, NodeOf(f, {true}), 0), {terms[size_t(c.wiredFrame)]});
    }
    ObjSendFixDirections(h, top->obj, kFixDirReset);
    EXPECT_EQ(kx::ObjRec<SequenceLocalRec>(h, local)->writer, c.writer);
    for (size_t i = 0; i < terms.size(); ++i)
      EXPECT_EQ((Flags(terms[i]) & kTermFlagInverted) != 0, c.inverted[i]) << c.wiredFrame << " frame " << i;
  }
  for (Diagram *f : frames) delete f;
}

// ---- Wire codes ----

TEST(TermWireStyle, ATerminalGivesTheCodeOfItsType) {
  paneltest::VI v;
  Diagram d(v.bd);
  const int32 node = d.Node(kClassStandardNode);
  struct Case {
    const char *type;  // null: no type
    int32 code;
  };
  const Case cases[] = {
      {"{i32,i32,i32,i32}", 0x351}, {"{i32,s}", 0x350}, {"[2]i32", 0x303}, {"s", 0x230}, {"i32", 0x103},
      {nullptr, 0x100},
  };
  for (const Case &c : cases) {
    const TypeID id = c.type ? TMAddTypeDesc(v.bd, tdtest::TD(c.type).data()) : 0;
    // A new terminal and controller are made for each row, so no type carries over from the row
    // before. Type id 0 stands for no type.
    const int32 t = d.Term(node, d.DCO(kClassBlockDiagDataController, id));
    EXPECT_EQ(GetTermWireStyle(v.bd, t), c.code) << (c.type ? c.type : "none");
  }
}

}  // namespace
