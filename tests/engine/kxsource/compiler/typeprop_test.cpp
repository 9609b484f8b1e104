// Type propagation on hand-built diagrams: the walk's order, wire cycles,
// the extra walks and the driver's retry, the VI states that hold it back,
// check-only mode, a type manager out of memory, damaged diagrams; and the
// unary primitives as a table of input types and what they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compilerenv.h"
#include "diagbuild.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxconpane.h"
#include "kxclassmethods.h"
#include "kxcompiler.h"
#include "kxctrlrecs.h"
#include "kxinstr.h"
#include "kxobjlist.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjslots.h"
#include "kxprim.h"
#include "kxtypeprop.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "panelbuild.h"
#include "partfakes.h"
#include "tdbuild.h"
#include "vibuilder.h"

// The type manager's registration, made to run out of memory on request.
static int gFailRegister = 0;
// The linker's wrap option sends calls to the named symbol to the __wrap_ function and gives the
// original under __real_. Both names carry the mangled signature (Z12TMRegisterTD, then the
// encoded parameters), so changing the parameter types of TMRegisterTD changes the symbol, and
// these two names and the link option must change with it.
extern "C" MgErr __real__Z12TMRegisterTDPPhS_Pi(InstrHandle vi, TDPtr td, TypeID *id);
// Stands in front of the type manager's registration for the whole test program. While the switch
// is zero it passes the call on unchanged, so tests that never raise it see the real behaviour.
extern "C" MgErr __wrap__Z12TMRegisterTDPPhS_Pi(InstrHandle vi, TDPtr td, TypeID *id) {
  // The failure comes before the real function is reached, so nothing is added to the VI's type
  // list and *id keeps what the caller put there.
  if (gFailRegister) return mFullErr;
  return __real__Z12TMRegisterTDPPhS_Pi(vi, td, id);
}

namespace {

using diagbuild::Diagram;
using tdtest::Bytes;

// Registered during static initialisation, before the tests are run; googletest takes ownership of
// the environment, so nothing here deletes it. The constant exists to make the call happen and is
// not read.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new CompilerEnv(InstallTypeProp));

// Pads a primitive's short code with blanks to four characters and reads it with the first
// character in the high byte: "ABS" becomes "ABS " and then 0x41425320. The text may have at most
// four characters. Without the padding a three-letter code would not match its table entry.
int32 Code(const char *text) {
  char c[5] = "    ";
  std::memcpy(c, text, std::strlen(text));
  return kx::LoadBE<int32>(c);
}

// The order in which nodes were typed, filled by the nodeTyped hook. The hook's lambda captures
// nothing, so it reaches the list through this function rather than through the fixture. The list
// runs on over several propagations of one test until it is cleared.
std::vector<int32> &Typed() {
  static std::vector<int32> t;
  return t;
}

// Fixture around one VI with a panel heap (v_.fp) and a diagram heap (v_.bd). A test builds a
// diagram, calls Propagate and then reads the results back from the heap through the small
// accessors below. The accessors look things up on every call, so they stay right after FreshVI
// has put another VI into v_.
class TypeProp : public testing::Test {
 protected:
  // The records and hooks are process-wide, so they are emptied before the test installs its own.
  // The VI starts as a normal, idle one; a broken result then shows as a change of execState to
  // viBad.
  void SetUp() override {
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
    Typed().clear();
    // Assigning a value-initialised set drops every hook at once, so this must come before
    // nodeTyped is installed in the next step, or that hook would be lost too.
    TypePropHooks() = TypePropNeighbours{};
    TypePropHooks().nodeTyped = [](OHeap, int32 node) { Typed().push_back(node); };
    Rec(v_.vi)->viType = kVITypeNormal;
    Rec(v_.vi)->execState = viIdle;
  }
  // Runs even when an ASSERT left the test early. The hooks must go because some refer to statics
  // of one test, and a registration switch left on would make the next test's types fail to
  // register.
  void TearDown() override {
    TypePropHooks() = TypePropNeighbours{};
    CompilerHooks() = CompilerNeighbours{};
    kx::SetDebugging(false);
    gFailRegister = 0;
  }
  TypeID T(const char *notation) { return v_.Type(notation); }
  // Reads a controller's descriptor by way of its type id. Without a heap argument the diagram
  // heap is meant; controllers of panel controls live in the other heap, so their callers pass
  // v_.fp.
  Bytes TypeOf(int32 dco, OHeap h = nullptr) { return kxtp::TypeOfDCO(h ? h : v_.bd, dco); }
  // Equal means that TDCompare finds no difference and byte 2, the type code, is the same; the
  // second test catches codes that the comparison may treat as alike. A controller without a
  // readable type gives an empty descriptor and so false, before either byte is touched.
  bool Is(int32 dco, const char *notation) {
    const Bytes t = TypeOf(dco), want = tdtest::TD(notation);
    return !t.empty() && TDCompare(t.data(), want.data()) == 0 && t[2] == want[2];
  }
  int32 Flags(int32 obj) { return kx::OHeapWord(v_.bd, obj); }
  int32 State(int32 wire) { return kxtp::WireState(v_.bd, wire); }
  int16 Dsw(int32 dco) { return kx::ObjRec<DataControllerRec>(v_.bd, dco)->dsw; }
  // Propagation requested and run.
  void Propagate() {
    // The request bit is what makes PropagateVITypes work: without it the call returns with
    // nothing done, as the test with the missing diagram checks. Setting it each time lets a test
    // propagate the same VI repeatedly.
    Rec(v_.vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(v_.vi);
  }
  // Looks for the text anywhere inside a recorded debug line, so a caller need not give the whole
  // line. Assertions with the same text do not count.
  bool SaidLine(const std::string &text) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts from the last ClearRaisedFailures, which SetUp calls. In a test that loops over a table
  // the count runs on over all cases, so one check after the loop covers each of them.
  int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }
  // A plain node with one input and one output controller.
  int32 Plain(Diagram &d, TypeID in, TypeID out, int32 *inTerm, int32 *outTerm) {
    // The types given are only the starting types: propagation may replace the input's, while the
    // output of this plain class is expected to keep its own. The caller gets terminals, not
    // controllers, because wires join terminals; the controller is found again through
    // TerminalRec::dco.
    const int32 n = d.Node(kClassStandardNode);
    *inTerm = d.Term(n, d.DCO(kClassBlockDiagDataController, in));
    *outTerm = d.Term(n, d.DCO(kClassBlockDiagDataController, out, kDCOOutput));
    return n;
  }
  // PrimNewNode makes the node with its terminals, and d.Add then puts it in the diagram's node
  // list so that the walk meets it. Tests address its terminals by slot: for ADD the output is
  // slot 0, y is slot 1 and x is slot 2.
  int32 Prim(Diagram &d, const char *code) {
    const int32 node = PrimNewNode(v_.bd, PrimResIDFromCode(Code(code)), {100, 100});
    EXPECT_NE(node, 0) << code;
    return d.Add(node);
  }
  // The fixture's VI replaced by a fresh one for the scope: each case of a
  // table on a VI of its own.
  class FreshVI {
   public:
    // After the swap v_ is the new VI and fresh_ holds the fixture's own. SetUp prepared only the
    // original VI, so the type and idle state are set again here. Declare it before the Diagram
    // and before any T() call of the case: type ids and offsets belong to the VI they were made
    // in.
    explicit FreshVI(TypeProp *t) : t_(t) {
      Swap();
      Rec(t_->v_.vi)->viType = kVITypeNormal;
      Rec(t_->v_.vi)->execState = viIdle;
    }
    // The swap back comes first; only then is the member fresh_ destroyed, which by now holds the
    // case's VI. The fixture's VI is thus in place again for the next case and is destroyed with
    // the fixture.
    ~FreshVI() { Swap(); }

   private:
    // The three handles move together. A VI paired with the panel or diagram heap of another would
    // resolve type ids against the wrong type list.
    void Swap() { std::swap(t_->v_.vi, fresh_.vi), std::swap(t_->v_.fp, fresh_.fp), std::swap(t_->v_.bd, fresh_.bd); }
    TypeProp *t_;
    paneltest::VI fresh_;
  };
  paneltest::VI v_;
};

// ---- The walk ----

TEST_F(TypeProp, NodesAreTypedInDataFlowOrderFirstInFirstOut) {
  // The queue starts as [self, free], the nodes with no input to wait for. Typing self passes on
  // the constant's wire and readies a and c in the order of the wire's sinks, giving [free, a, c].
  // Typing a then readies b, which goes behind c. The result is self, free, a, c, b; a stack
  // instead of a queue would give another order.
  Diagram d(v_.bd);
  const TypeID i32 = T("i32");
  int32 aIn, aOut, bIn, bOut, cIn, cOut;
  const int32 a = Plain(d, i32, i32, &aIn, &aOut);
  const int32 b = Plain(d, i32, i32, &bIn, &bOut);
  const int32 c = Plain(d, i32, i32, &cIn, &cOut);
  // Made last on purpose: it is still typed second, so the order comes from readiness and not from
  // the position in the node list.
  const int32 free = d.Node(kClassStandardNode);  // no inputs: ready at once
  d.Wire(d.Constant(i32), {aIn, cIn});
  d.Wire(aOut, {bIn});
  d.Wire(bOut, {d.Sink(i32)});
  Propagate();
  EXPECT_EQ(Typed(), (std::vector<int32>{d.self, free, a, c, b}));
  EXPECT_EQ(Rec(v_.vi)->flags & kVIBrokenMask, 0u);
  EXPECT_EQ(Rec(v_.vi)->state & kVIStateWantsTypeProp, 0u);
  EXPECT_EQ(Asserts(), 0);
}

// Both nodes start on the same type id. If propagation changed the list entry instead of giving
// the controller another id, the float64 wired to the first node would also turn up at the second,
// unwired one.
TEST_F(TypeProp, AControllerTakesItsSourcesTypeWithoutRetypingOthersOfTheSameEntry) {
  Diagram d(v_.bd);
  const TypeID i32 = T("i32"), f64 = T("f64");
  int32 aIn, aOut, bIn, bOut;
  Plain(d, i32, i32, &aIn, &aOut);
  Plain(d, i32, i32, &bIn, &bOut);
  const int32 src = d.Constant(f64);
  const int32 wire = d.Wire(src, {aIn});
  Propagate();
  const int32 aDCO = kx::ObjRec<TerminalRec>(v_.bd, aIn)->dco, bDCO = kx::ObjRec<TerminalRec>(v_.bd, bIn)->dco;
  EXPECT_TRUE(Is(aDCO, "f64"));
  EXPECT_TRUE(Is(bDCO, "i32"));  // it shared the int32 entry: untouched
  // The source is a constant, and the mark travels with the type over the wire to the input that
  // receives it.
  EXPECT_EQ(Dsw(aDCO) & kDSWConstant, kDSWConstant);
  EXPECT_EQ(State(wire) & kSigTypeBits, 0);
}

// Nodes a and b feed each other, so each keeps one untyped input and neither ever becomes ready.
// That is how the cycle is found: whatever is left over after the walk lies on a cycle or behind
// one.
TEST_F(TypeProp, AWireCycleLeavesItsNodesUntypedAndBreaksTheVI) {
  Diagram d(v_.bd);
  const TypeID i32 = T("i32");
  const int32 a = d.Node(kClassStandardNode), b = d.Node(kClassStandardNode);
  const int32 aIn = d.Term(a, d.DCO(kClassBlockDiagDataController, i32));
  const int32 aOut = d.Term(a, d.DCO(kClassBlockDiagDataController, i32, kDCOOutput));
  const int32 bIn = d.Term(b, d.DCO(kClassBlockDiagDataController, i32));
  const int32 bOut = d.Term(b, d.DCO(kClassBlockDiagDataController, i32, kDCOOutput));
  // Neither wire alone makes a cycle; the second one closes it, and both must be marked.
  const int32 ab = d.Wire(aOut, {bIn}), ba = d.Wire(bOut, {aIn});
  int32 cIn, cOut;
  const int32 c = Plain(d, i32, i32, &cIn, &cOut);
  d.Wire(d.Constant(i32), {cIn});
  Propagate();
  // Node c hangs on a constant outside the cycle. It is typed and stays unmarked, so damage in one
  // part of a diagram does not keep the rest from being typed.
  EXPECT_EQ(Typed(), (std::vector<int32>{d.self, c}));
  EXPECT_EQ(State(ab) & kSigCycle, kSigCycle);
  EXPECT_EQ(State(ba) & kSigCycle, kSigCycle);
  EXPECT_EQ(Flags(a) & kNodeOnCycle, kNodeOnCycle);
  EXPECT_EQ(Flags(c) & kNodeOnCycle, 0);
  EXPECT_EQ(Rec(v_.vi)->flags & (kVIFlagBadNode | kVIFlagBadSignal), uInt32(kVIFlagBadNode | kVIFlagBadSignal));
  EXPECT_EQ(Rec(v_.vi)->execState & kVIStateMask, uInt32(viBad));
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(TypeProp, ADiagramOfOnlyItsSelfNodeTypesOnlyThatNode) {
  Diagram d(v_.bd);
  Propagate();
  EXPECT_EQ(Typed(), std::vector<int32>{d.self});
  EXPECT_EQ(Rec(v_.vi)->flags & kVIBrokenMask, 0u);
}

// The walks of one pass: while a walk asks for another, at most the extra
// walks granted, then one final walk with deferral off.
int gWalks = 0, gFinalWalks = 0, gAskAgain = 0;
// A class rule that counts the walks reaching its node. With gAskAgain 1 it asks for another walk
// every time, with 0 it behaves normally, and with -1 it returns 2, which the driver takes as a
// failed walk. A walk with typePropMayDefer off is counted as a final one. In the normal case it
// must pass its outputs on itself, as the rule replaces the class's own handling.
int32 AskingRule(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  ++gWalks;
  if (!typePropMayDefer) ++gFinalWalks;
  if (gAskAgain) typePropAgain = 1;
  if (gAskAgain < 0) return 2;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// With ask 1 and two extra walks granted there are four: the first, two extra and one final walk
// with deferral off. Five granted give seven. With none granted the request is ignored and no
// final walk follows, and without a request the grant of three is not used.
TEST_F(TypeProp, ExtraWalksAreBoundedAndEndWithOneFinalWalk) {
  Diagram d(v_.bd);
  d.Node(kClassFormulaBox);  // stands for a node whose class asks again
  struct Case {
    int ask, extra, walks, finals;
  } const cases[] = {{0, 3, 1, 0}, {1, 0, 1, 0}, {1, 2, 4, 1}, {1, 5, 7, 1}};
  // The method table is shared by the whole program, so the rule must be taken out again after the
  // loop. The loop uses EXPECT only; an ASSERT would return past that removal and leave the rule
  // to later tests.
  ObjSetMethod<kMsgPropType>(kClassFormulaBox, AskingRule);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.ask) + "/" + std::to_string(c.extra));
    gWalks = gFinalWalks = 0;
    gAskAgain = c.ask;
    // Static because the hook's lambda captures nothing and must still read the number of the
    // current case.
    static int extra;
    extra = c.extra;
    // The real direction pass runs first and the number of extra walks is written after it, so the
    // case's value is the one the walks see whatever the pass left there.
    TypePropHooks().directionPass = [](OHeap heap, int32 root) {
      TypePropDirections(heap, root);
      typePropExtraPasses = extra;
    };
    Propagate();
    EXPECT_EQ(gWalks, c.walks);
    EXPECT_EQ(gFinalWalks, c.finals);
  }
  ObjSetMethodAny(kClassFormulaBox, kMsgPropType, nullptr);
}

// The rule fails each time it is called. Two calls therefore mean one walk and one retry, with a
// different debug line after each. The request stays set so that a later propagation tries again,
// and the node counts as bad meanwhile.
TEST_F(TypeProp, AFailedWalkIsRetriedOnceThenGivenUpWithTheRequestKept) {
  Diagram d(v_.bd);
  // As in the test before, the rule is process-wide. It is removed straight after the propagation
  // and before the checks.
  ObjSetMethod<kMsgPropType>(kClassFormulaBox, AskingRule);
  d.Node(kClassFormulaBox);
  gWalks = 0;
  gAskAgain = -1;
  Propagate();
  ObjSetMethodAny(kClassFormulaBox, kMsgPropType, nullptr);
  EXPECT_EQ(gWalks, 2);
  EXPECT_TRUE(SaidLine("###### typeprop caused typeprop, try again"));
  EXPECT_TRUE(SaidLine("###### typeprop caused typeprop again, give up"));
  EXPECT_EQ(Rec(v_.vi)->state & kVIStateTypePropNeeded, kVIStateTypePropNeeded);
  EXPECT_EQ(Rec(v_.vi)->flags & kVIFlagBadNode, kVIFlagBadNode);
}

// Retyping the input from int32 to float64 needs the type manager, and it is refused there. This
// is a lack of memory and not an inconsistency, so no assertion may be raised, and the request is
// kept because a second try can succeed.
TEST_F(TypeProp, TheTypeManagerOutOfMemoryBreaksTheNodeAndKeepsTheRequest) {
  Diagram d(v_.bd);
  int32 in, out;
  Plain(d, T("i32"), T("i32"), &in, &out);
  d.Wire(d.Constant(T("f64")), {in});
  // Raised only after the types and the diagram have been made, as building them uses the type
  // manager too. It is lowered again straight after the propagation.
  gFailRegister = 1;
  Propagate();
  gFailRegister = 0;
  EXPECT_EQ(Rec(v_.vi)->flags & kVIFlagBadNode, kVIFlagBadNode);
  EXPECT_EQ(Rec(v_.vi)->state & kVIStateTypePropNeeded, kVIStateTypePropNeeded);
  EXPECT_EQ(Asserts(), 0);
  // Memory again: the next propagation mends it.
  Propagate();
  EXPECT_EQ(Rec(v_.vi)->flags & kVIBrokenMask, 0u);
  // The second run clears the broken flags and also takes execState back from bad to idle, so a VI
  // broken by a passing failure recovers without other help.
  EXPECT_EQ(Rec(v_.vi)->execState & kVIStateMask, uInt32(viIdle));
}

TEST_F(TypeProp, RetrievalModeWaitsAndAVIWithoutDiagramIsBrokenOnce) {
  Diagram d(v_.bd);
  static int bad;
  bad = 0;
  CompilerHooks().setVIBadAndCallers = [](InstrHandle, Bool32 b) { bad += b ? 1 : 0; };
  // While this state bit is set, propagation types no node and leaves the request standing, so the
  // work is done later rather than lost.
  Rec(v_.vi)->state |= 0x800;
  Propagate();
  EXPECT_TRUE(Typed().empty());
  EXPECT_EQ(Rec(v_.vi)->state & kVIStateTypePropNeeded, kVIStateTypePropNeeded);
  Rec(v_.vi)->state &= ~0x800u;
  // Without a diagram there is nothing to walk. The VI and its callers are reported bad once and
  // the request is dropped; a further call finds no request and does not report again.
  Rec(v_.vi)->flags |= kVIFlagNoDiagram;
  Propagate();
  EXPECT_TRUE(Typed().empty());
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(Rec(v_.vi)->state & kVIStateWantsTypeProp, 0u);
  PropagateVITypes(v_.vi);  // nothing asked: nothing done
  EXPECT_EQ(bad, 1);
}

// The first, ordinary propagation brings the types into step. Only then does a second run in
// check-only mode have nothing to correct, which is what makes the byte-for-byte comparison
// meaningful.
TEST_F(TypeProp, CheckOnlyModeComparesAndLeavesTheHeapAsItWas) {
  Diagram d(v_.bd);
  int32 in, out;
  Plain(d, T("i32"), T("i32"), &in, &out);
  const int32 src = d.Constant(T("f64"));
  d.Wire(src, {in});
  Propagate();
  const int32 dco = kx::ObjRec<TerminalRec>(v_.bd, in)->dco;
  ASSERT_TRUE(Is(dco, "f64"));
  // The mode is a bit in one of the words of the heap's root object, so it belongs to this diagram
  // heap and not to the program.
  kx::OHeapWord(v_.bd, OHeapRoot(v_.bd) + 4 * kRootStateWord) |= kRootCheckOnly;
  // A copy of the whole heap, taken through the handle. It has to be a copy, as propagation works
  // on the same memory; comparing all bytes also catches writes to fields no accessor here looks
  // at.
  const std::vector<uInt8> before(*v_.bd, *v_.bd + AZGetHandleSize(v_.bd));
  Propagate();
  const std::vector<uInt8> after(*v_.bd, *v_.bd + AZGetHandleSize(v_.bd));
  EXPECT_EQ(before, after);
  // A source of another type is compared, not copied.
  kx::ObjRec<DataControllerRec>(v_.bd, kx::ObjRec<TerminalRec>(v_.bd, src)->dco)->typeDesc = T("s");
  Propagate();
  EXPECT_TRUE(Is(dco, "f64"));
  EXPECT_EQ(Flags(dco) & kDCOTypeError, kDCOTypeError);
}

// Calls the step that passes on a node's outputs directly, without the driver, which would count
// the inputs anew. With the count forced to 0, telling the node of one more typed input would take
// it to -1. The function must report that and still return 0.
TEST_F(TypeProp, UntypedInputsBelowZeroIsAnAssertion) {
  Diagram d(v_.bd);
  int32 in, out;
  const int32 n = Plain(d, T("i32"), T("i32"), &in, &out);
  const int32 src = d.Constant(T("i32"));
  const int32 wire = d.Wire(src, {in});
  // These two words are set by hand to a state the walk should not produce: the wire carries the
  // propagated bit while the node behind it has no input left to wait for.
  kxtp::SetH(v_.bd, wire, kSigState, kSigPropagated);
  kxtp::SetH(v_.bd, n, kNodeUntypedInputs, 0);
  TypePropQueue q;
  EXPECT_EQ(PropagateNodeOutputs(v_.bd, d.self, &q), 0);
  EXPECT_EQ(Asserts(), 1);
}

// Diagrams from damaged files break the VI; nothing asserts.
TEST_F(TypeProp, ADamagedDiagramBreaksTheVIWithoutAnAssertion) {
  // Each case starts from the same sound diagram, one constant wired to one node, and then breaks
  // a single link. The flag says which side is blamed, the node or the wire. Offsets in a diagram
  // can come from a file, so the walk must report such damage and not treat it as an inconsistency
  // of its own.
  struct Case {
    const char *what;
    void (*damage)(OHeap h, Diagram &d, int32 node, int32 in, int32 wire);
    uInt32 flag;
  } const cases[] = {
      {"node listed twice", [](OHeap h, Diagram &d, int32 node, int32, int32) { d.Add(node); }, kVIFlagBadNode},
      {"terminal without controller",
       [](OHeap h, Diagram &, int32, int32 in, int32) { kx::ObjRec<TerminalRec>(h, in)->dco = 0; }, kVIFlagBadNode},
      {"sink of another wire",
       [](OHeap h, Diagram &, int32, int32 in, int32) { kx::ObjRec<TerminalRec>(h, in)->ownerSig = 0; },
       kVIFlagBadSignal},
      {"wire without terminals",
       [](OHeap h, Diagram &, int32, int32, int32 wire) { diagbuild::Word(h, wire, kSigTermList) = 0; },
       kVIFlagBadSignal},
      {"structure holding its own diagram",
       [](OHeap h, Diagram &d, int32, int32, int32) {
         // The new sequence lies in the diagram and lists that same diagram as its content. A walk
         // that descended without checking would come back to where it started for ever.
         const int32 s = d.Node(kClassSequence);
         diagbuild::Append(h, s, kStructDiagramList, d.obj);
       },
       kVIFlagBadNode},
      {"node list entry not a node",
       [](OHeap h, Diagram &d, int32, int32, int32 wire) { diagbuild::Append(h, d.obj, kDiagNodeList, wire); },
       kVIFlagBadNode},
      // Its node would be told of an input it never counted.
      {"sink terminal its node does not list",
       [](OHeap h, Diagram &, int32 node, int32, int32) { diagbuild::Word(h, node, kNodeTermList) = 0; },
       kVIFlagBadSignal},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A VI local to the case, so damage done in one case cannot reach the next. It gets the same
    // normal, idle start as the fixture's VI.
    paneltest::VI v;
    Rec(v.vi)->viType = kVITypeNormal;
    Rec(v.vi)->execState = viIdle;
    Diagram d(v.bd);
    const int32 n = v.bd ? d.Node(kClassStandardNode) : 0;
    const int32 in = d.Term(n, d.DCO(kClassBlockDiagDataController, v.Type("i32")));
    const int32 wire = d.Wire(d.Constant(v.Type("i32")), {in});
    // Damage comes after the wiring, as the builder needs both ends intact, and before the
    // request, so the walk never sees the sound diagram.
    c.damage(v.bd, d, n, in, wire);
    Rec(v.vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(v.vi);
    EXPECT_EQ(Rec(v.vi)->flags & c.flag, c.flag);
    EXPECT_EQ(Rec(v.vi)->execState & kVIStateMask, uInt32(viBad));
  }
  EXPECT_EQ(Asserts(), 0);
}

// ---- Unary primitives ----

TEST(UnaryRules, TheTableKeepsItsOrderAndCodes) {
  // Other tests name primitives by their row number (4, 34, 61 and so on), so the first, last and
  // one middle row are pinned. A row inserted in between would shift the numbers and silently
  // change what those tests examine.
  EXPECT_EQ(kUnaryPrims[0].code, kx::FourCC("RND "));
  EXPECT_EQ(kUnaryPrims[35].code, kx::FourCC("I8  "));
  EXPECT_EQ(kUnaryPrims[91].code, kx::FourCC("TG2S"));
  for (int32 n = 0; n < 92; ++n) EXPECT_NE(PrimResIDFromCode(kUnaryPrims[n].code), 0) << n;
  // An enumeration shares its class bit with other codes rather than having the value of its code,
  // and types outside the classes, such as a cluster, give 0 and so match no mask.
  EXPECT_EQ(TypeClassBit(kTDEnum16), 0x2);
  EXPECT_EQ(TypeClassBit(kTDCF64Unit), 0x20);
  EXPECT_EQ(TypeClassBit(kTDByteStr37), 0x400);
  EXPECT_EQ(TypeClassBit(kTDCluster), 0);
}

TEST(UnaryRules, InputAndOutputTypesByRule) {
  // Two stages are tabled. The input rule turns `in` into `converted`; the output rule gives
  // `out`. Bits are not read alike in both columns: 0x100 as inFlags goes with a refused input, as
  // for NOT of a complex, while as outFlags it goes with a result of another kind, as for a
  // string's length giving int32.
  struct Case {
    int32 n;
    const char *in, *converted;
    int32 inFlags;
    const char *out;
    int32 outFlags;
  } const cases[] = {
      {4, "i8", "i8", 0, "i8", 0},                  // ABS
      {4, "c64", "c64", 0, "f64", 0x10},            // ABS of complex: its magnitude
      {5, "u16", "u16", 0, "u16", 0},               // NEG of unsigned keeps its type
      {5, "e16(\"a\")", "u16", 0, "u16", 0},        // an enumeration becomes its integer
      {6, "i32", "i32", 0, "x", 0x10},              // SQRT of an integer
      {37, "[1]f64", "[1]f64", 0, "[1]i32", 0x10},  // I32 element by element
      {41, "i32", "i32", 0, "u32", 0x1},            // U32 of int32: signedness only
      {34, "f64", "f64", 0, "u32", 0x10},           // NOT of a float
      {34, "b", "b", 0, "b", 0},
      {34, "c64", "u32", 0x100, "u32", 0},          // NOT refuses complex
      {49, "f64", "f64", 0, "f64", 0},              // CONJ of a real is itself
      {54, "{i32,f64}", "{i32,f64}", 0, "{b,b}", 0x100},
      {9, "s", "x", 0x100, "x", 0},                 // SIGN of a string
      {61, "bs7", "s", 0x2, "b", 0x100},
      {70, "bs7", "s", 0x2, "s", 0},
      {83, "s", "s", 0, "i32", 0x100},              // $LEN
      {87, "p", "p", 0, "s", 0x100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + c.in);
    const Bytes in = tdtest::TD(c.in);
    Bytes conv, out;
    // The converted type is written even when the input is refused, so the output still has
    // something to go on: SIGN of a string goes on as an extended float.
    EXPECT_EQ(UnaryInputType(&conv, in.data(), c.n), c.inFlags);
    const Bytes want = tdtest::TD(c.converted);
    EXPECT_EQ(TDCompare(conv.data(), want.data()), 0);
    EXPECT_EQ(conv[2], want[2]);
    // Works from the converted type and not from the one wired. For NEG of an enumeration the
    // first stage gives u16, and the output is then u16 as well.
    EXPECT_EQ(UnaryOutputType(&out, conv.data(), c.n, 1), c.outFlags);
    const Bytes wantOut = tdtest::TD(c.out);
    EXPECT_EQ(TDCompare(out.data(), wantOut.data()), 0);
    EXPECT_EQ(out[2], wantOut[2]);
  }
}

TEST(UnaryRules, UnitsFollowTheirRules) {
  // f64 with units: (unit, exponent) pairs.
  auto withUnits = [](int32 code, std::vector<std::pair<int, int>> terms) {
    // Lays out a numeric descriptor with units: two bytes of size, the code in byte 2, the number
    // of terms from byte 4, then four bytes per term with unit and exponent, low byte first. An
    // exponent of -2 is stored as FE FF. The size can be filled in only when all terms are there;
    // one term gives 6 + 4 = 10 bytes.
    Bytes b = {0, 0, uInt8(code), 0, uInt8(terms.size()), 0};
    for (auto [u, e] : terms) b.insert(b.end(), {uInt8(u), uInt8(u >> 8), uInt8(e), uInt8(e >> 8)});
    kx::TDPut16(b.data(), int32(b.size()));
    return b;
  };
  Bytes conv, out;
  // SIN of metres: the units must be radians.
  EXPECT_EQ(UnaryInputType(&conv, withUnits(kTDF64Unit, {{1, 1}}).data(), 10), 0x800);
  // Unit 0 with exponent 1 is accepted here where unit 1 above was refused, so the check is on the
  // unit itself and not on there being any unit.
  EXPECT_EQ(UnaryInputType(&conv, withUnits(kTDF64Unit, {{0, 1}}).data(), 10), 0);
  // The accepted radians are dropped from the result, which is a plain float64. The 0x800 bit
  // comes back even so: at the output it goes with a change of units and not with an error.
  EXPECT_EQ(UnaryOutputType(&out, conv.data(), 10, 1), 0x800);
  EXPECT_EQ(TDCode(out.data()), kTDF64);
  // RND drops units, refused.
  EXPECT_EQ(UnaryInputType(&conv, withUnits(kTDF64Unit, {{1, 2}}).data(), 0), 0x800);
  // SQRT halves, 1/X negates.
  EXPECT_EQ(UnaryOutputType(&out, withUnits(kTDF64Unit, {{1, 2}}).data(), 6, 1), 0x800);
  // Compared byte by byte, size word included, since a comparison of types alone might not tell
  // one exponent from another. Metres squared become metres: exponent 2 is halved to 1.
  EXPECT_EQ(out, withUnits(kTDF64Unit, {{1, 1}}));
  EXPECT_EQ(UnaryOutputType(&out, withUnits(kTDF64Unit, {{1, 2}}).data(), 7, 1), 0x800);
  // Only the exponent changes, from 2 to -2; the unit's number and the count of terms stay.
  EXPECT_EQ(out, withUnits(kTDF64Unit, {{1, -2}}));
}

// A unary node wired from a source: output type, in-place choice, marks and
// the wire's state.
TEST_F(TypeProp, UnaryNodesTypeTheirOutputsInPlaceAndMarked) {
  // `ip` is the slot of the input whose buffer the output takes over, plus one, so 2 means slot 1
  // and 0 means a buffer of its own. dsw 0x400 goes with wire bit 0x10, both showing a conversion
  // at the input. A signedness change (int32 to U32) still reuses the buffer; float64 to int32
  // elements do not.
  struct Case {
    const char *code, *in;
    bool constant;
    const char *out;
    int ip, dsw, wireBits, broken;
  } const cases[] = {
      {"ABS", "i8", false, "i8", 2, 0, 0, 0},
      {"I32", "[1]f64", false, "[1]i32", 0, 0, 0, 0},
      {"SQRT", "i32", false, "x", 0, 0x400, 0x10, 0},
      {"U32", "i32", false, "u32", 2, 0, 0, 0},
      {"NOT", "f64", false, "u32", 0, 0x400, 0x10, 0},
      {"ABS", "s", false, "x", 2, 0, 0x100, 4},
      {"ABS", "i8", true, "i8", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.in);
    paneltest::VI v;
    Rec(v.vi)->viType = kVITypeNormal;
    Rec(v.vi)->execState = viIdle;
    Diagram d(v.bd);
    const int32 node = d.Add(PrimNewNode(v.bd, PrimResIDFromCode(Code(c.code)), {100, 100}));
    // The second argument says whether the source is constant. The last row differs from the first
    // in this alone and loses the reuse: the constant's own data would be overwritten by the
    // result.
    const int32 wire = d.Wire(d.Constant(v.Type(c.in), c.constant), {d.TermAt(node, 1)});
    Rec(v.vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(v.vi);
    const int32 out = d.DCOAt(node, 0), in = d.DCOAt(node, 1);
    const Bytes got = kxtp::TypeOfDCO(v.bd, out), want = tdtest::TD(c.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(TDCompare(got.data(), want.data()), 0);
    EXPECT_EQ(kx::ObjRec<ParameterRec>(v.bd, out)->ip, c.ip);
    // The two ends must agree: the input carries the lending flag exactly when the output names it
    // as its buffer. One without the other would have the data owned twice or by nobody.
    EXPECT_EQ((kx::ObjRec<ParameterRec>(v.bd, in)->dco.flags & kDCOLends) != 0, c.ip != 0);
    EXPECT_EQ(kx::ObjRec<DataControllerRec>(v.bd, in)->dsw & 0xC00, c.dsw);
    EXPECT_EQ(kxtp::WireState(v.bd, wire) & 0x7FD0, c.wireBits);
    // A result is constant when its only input is, whatever the primitive does to the type.
    EXPECT_EQ(kx::ObjRec<DataControllerRec>(v.bd, out)->dsw & kDSWConstant, c.constant ? kDSWConstant : 0);
    EXPECT_EQ(kx::OHeapWord(v.bd, node) & kNodeBroken, c.broken);
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(TypeProp, TextToNumberFollowsItsDefaultAndNumberToTextItsFormat) {
  // The output follows the type wired to the default, so "%D#" with a u8 default gives u8 and
  // without one gives int32. A complex default is refused: the output falls back to int32 and the
  // node is broken.
  struct Case {
    const char *code, *def, *out;
    bool broken;
  } const cases[] = {{"%D#", nullptr, "i32", false}, {"%X#", nullptr, "u32", false}, {"EFG#", nullptr, "x", false},
                     {"%D#", "u8", "u8", false},     {"%D#", "c64", "i32", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + (c.def ? c.def : "-"));
    paneltest::VI v;
    Rec(v.vi)->viType = kVITypeNormal;
    Rec(v.vi)->execState = viIdle;
    Diagram d(v.bd);
    const int32 node = d.Add(PrimNewNode(v.bd, PrimResIDFromCode(Code(c.code)), {100, 100}));
    // Slot 2 is the string, slot 4 the default and slot 1 the number produced. The default stays
    // unwired in the first three cases to show what each code gives by itself.
    d.Wire(d.Constant(v.Type("s")), {d.TermAt(node, 2)});
    if (c.def) d.Wire(d.Constant(v.Type(c.def)), {d.TermAt(node, 4)});
    Rec(v.vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(v.vi);
    const Bytes got = kxtp::TypeOfDCO(v.bd, d.DCOAt(node, 1)), want = tdtest::TD(c.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(TDCode(got.data()), TDCode(want.data()));
    EXPECT_EQ((kx::OHeapWord(v.bd, node) & kNodeBroken) != 0, c.broken);
  }
  // Number to text: exponential format is never constant, decimal is when
  // its width is.
  for (const char *code : {"#%D", "#%E"}) {
    paneltest::VI v;
    Rec(v.vi)->viType = kVITypeNormal;
    Rec(v.vi)->execState = viIdle;
    Diagram d(v.bd);
    const int32 node = d.Add(PrimNewNode(v.bd, PrimResIDFromCode(Code(code)), {100, 100}));
    const bool exp = std::string(code) == "#%E";
    // The two primitives have different layouts: the number enters at slot 3 for the exponential
    // form and at slot 2 for the decimal one, with slot 1 an integer in both.
    d.Wire(d.Constant(v.Type(exp ? "f64" : "i32")), {d.TermAt(node, exp ? 3 : 2)});
    d.Wire(d.Constant(v.Type(exp ? "i32" : "i16")), {d.TermAt(node, 1)});
    Rec(v.vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(v.vi);
    EXPECT_EQ(kx::ObjRec<DataControllerRec>(v.bd, d.DCOAt(node, 0))->dsw & kDSWConstant, exp ? 0 : kDSWConstant)
        << code;
  }
}

}  // namespace

// ---- Structures and cluster nodes ----

namespace {

// Adds to the fixture the building of structures: a controller that is seen from outside and from
// each diagram inside, with the links between its halves. The tests of structures and of cluster,
// array and call nodes rest on it.
class Rules : public TypeProp {
 protected:
  // A controller of a structure with its outer terminal on the structure
  // and one inner terminal in each diagram given; with `inner` a loop
  // tunnel's inner side (its partner), whose terminal comes first.
  int32 Tunnel(Diagram &top, std::vector<Diagram *> inside, int32 structure, int32 cls, TypeID t, int32 flags,
               int32 *outer, int32 *innerTerm = nullptr, int32 *partner = nullptr, int32 listAt = kStructTunnelList) {
    const int32 d = top.DCO(cls, t, flags);
    // With listAt 0 the controller is in no tunnel list. That is for a loop's count or a case
    // selector, which the caller then stores in a word of the structure's own.
    if (listAt) diagbuild::Append(v_.bd, structure, listAt, d);
    if (partner) {
      *partner = top.DCO(kClassInnerLoopTunnel, t, flags & kDCOOutput);
      // The halves point at each other, and both directions are needed: for an input tunnel the
      // type goes from outside in, for an output tunnel from the body out. The partner takes over
      // only the direction flag, not the indexing ones.
      diagbuild::Word(v_.bd, d, kLoopTunnelPartner) = *partner;
      diagbuild::Word(v_.bd, *partner, kInnerTunnelPartner) = d;
    }
    // Inner terminals are made before the outer one, so the controller's terminal list holds the
    // diagrams in order and the outer terminal last. The case structure test relies on this when
    // it takes entry 1 as the terminal in the second case.
    int32 first = 0;
    for (Diagram *in : inside) {
      // The terminal belongs to the inner diagram's self node, as wires inside start or end there.
      // It hangs on the outer controller even for a loop tunnel; the flag says that it shows the
      // partner's type instead.
      const int32 t2 = in->Term(in->self, d, partner ? kTermFlagShowsPartner : 0);
      if (!first) first = t2;
    }
    if (innerTerm) *innerTerm = first;
    *outer = top.Term(structure, d);
    return d;
  }
  int32 NodeFlags(int32 node) { return kx::OHeapWord(v_.bd, node); }
  // The panel's Front Panel object, made when the panel has none.
  int32 FrontPanel() {
    int32 &top = kx::OHeapWord(v_.fp, OHeapRoot(v_.fp) + 4 * kRootTopWord);
    if (!top) top = paneltest::VI::New(v_.fp, "Front Panel");
    return top;
  }
};

TEST_F(Rules, AForLoopWithoutCountOrIndexedArrayIsMarked) {
  // Case 0 wires neither the count nor the array, case 1 the count and case 2 the array. Either
  // one is enough to tell how often the loop runs, so the mark 0x80000 is left only in case 0.
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    FreshVI fresh(this);
    Diagram top(v_.bd);
    const int32 loop = top.Node(kClassForLoop);
    Diagram body(v_.bd, loop);
    int32 countOuter, tunnelOuter, tunnelInner, partner;
    const int32 count = Tunnel(top, {&body}, loop, kClassLoopMax, T("i32"), 0, &countOuter, nullptr, nullptr, 0);
    // The count is found through this word and not through the tunnel list, which is why Tunnel
    // was called with 0 for the list.
    diagbuild::Word(v_.bd, loop, kLoopEndDCO) = count;
    // Flag 0x200000 makes the tunnel index its array. The array of float64 wired outside then
    // appears inside with one dimension fewer, as float64, and the plain node in the body takes
    // that in place of its int32.
    Tunnel(top, {&body}, loop, kClassLoopTunnel, T("v"), 0x200000, &tunnelOuter, &tunnelInner, &partner);
    int32 in, out;
    Plain(body, T("i32"), T("i32"), &in, &out);
    body.Wire(tunnelInner, {in});
    if (c == 1) top.Wire(top.Constant(T("i32")), {countOuter});
    if (c == 2) top.Wire(top.Constant(T("[1]f64")), {tunnelOuter});
    Propagate();
    EXPECT_EQ(NodeFlags(loop) & 0x80000, c == 0 ? 0x80000 : 0);
    if (c == 2) {
      EXPECT_TRUE(Is(partner, "f64"));  // the inside sees the element
      EXPECT_TRUE(Is(kx::ObjRec<TerminalRec>(v_.bd, in)->dco, "f64"));
    }
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Rules, AnIndexingOutputTunnelGivesAnArrayOfTheElement) {
  Diagram top(v_.bd);
  const int32 loop = top.Node(kClassForLoop);
  Diagram body(v_.bd, loop);
  int32 outer, inner, partner;
  // The type travels outwards: the int32 constant in the body types the inner half first, and the
  // outer half then adds a dimension and gives an array of int32. Both start as void, so neither
  // result can be left over from the building.
  const int32 tunnel =
      Tunnel(top, {&body}, loop, kClassLoopTunnel, T("v"), 0x600000 | kDCOOutput, &outer, &inner, &partner);
  body.Wire(body.Constant(T("i32")), {inner});
  top.Wire(outer, {top.Sink()});
  Propagate();
  EXPECT_TRUE(Is(partner, "i32"));
  EXPECT_TRUE(Is(tunnel, "[1]i32"));
}

TEST_F(Rules, ShiftRegistersTakeTheirTypeFromOutsideOrFromTheBody) {
  // In case 0 one of the two left elements gets a float64 from outside; in case 1 nothing is wired
  // outside and only the body's float64 is known. All three controllers end as float64 in both
  // cases, so a type found anywhere reaches the whole register.
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    FreshVI fresh(this);
    Diagram top(v_.bd);
    const int32 loop = top.Node(kClassWhileLoop);
    Diagram body(v_.bd, loop);
    int32 srOuter, srInner, l1Outer, l1Inner, l2Outer;
    const int32 sr =
        Tunnel(top, {&body}, loop, kClassShiftRegister44, T("v"), kDCOOutput, &srOuter, &srInner, nullptr, kLoopSRList);
    const int32 l1 = Tunnel(top, {&body}, loop, kClassShiftRegister, T("v"), 0, &l1Outer, &l1Inner, nullptr, 0);
    const int32 l2 = Tunnel(top, {&body}, loop, kClassShiftRegister, T("v"), 0, &l2Outer, nullptr, nullptr, 0);
    // The right side lists its left elements, and each left element holds the right side in the
    // word at the same offset. The same constant thus means a list in one class and a single
    // object in the other.
    for (int32 l : {l1, l2}) {
      diagbuild::Append(v_.bd, sr, kSRLinks, l);
      diagbuild::Word(v_.bd, l, kSRLinks) = sr;
    }
    body.Wire(body.Constant(T("f64")), {srInner});
    if (c == 0) top.Wire(top.Constant(T("f64")), {l1Outer});
    Propagate();
    if (c == 0) {
      // Element l2 is still without a value from outside, and this is marked both on the loop and
      // on the register. It is not an error: the types are complete.
      EXPECT_EQ(NodeFlags(loop) & 0x20000, 0x20000);  // one of two left elements initialised
      EXPECT_EQ(kx::OHeapWord(v_.bd, sr) & 0x20000, 0x20000);
    } else {
      EXPECT_EQ(NodeFlags(loop) & 0x40000, 0x40000);  // typed from the body
      // Two bits are expected together, 0x200000 and 0x40000. The loop itself is checked for the
      // second only.
      EXPECT_EQ(kx::OHeapWord(v_.bd, sr) & 0x240000, 0x240000);
    }
    EXPECT_TRUE(Is(sr, "f64"));
    EXPECT_TRUE(Is(l1, "f64"));
    EXPECT_TRUE(Is(l2, "f64"));
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Rules, ACaseStructureChecksItsSelectorAndItsOutputTunnels) {
  // selType is the type the selector ends with. A float64 is converted and leaves int32; a complex
  // is refused and leaves int32 with an error on the selector. The last row leaves one case's
  // output unwired, which breaks the structure but not the selector.
  struct Case {
    const char *selector;
    bool bothCases;
    const char *selType;
    bool selError, broken;
  } const cases[] = {{"i32", true, "i32", false, false},
                     {"s", true, "s", false, false},
                     {"f64", true, "i32", false, false},
                     {"c64", true, "i32", true, false},
                     {"i32", false, "i32", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.selector) + (c.bothCases ? "" : " one case"));
    FreshVI fresh(this);
    Diagram top(v_.bd);
    const int32 select = top.Node(kClassSelect);
    Diagram case0(v_.bd, select), case1(v_.bd, select);
    int32 selOuter, outer, inner0;
    // The selector has an inner terminal in each case but, like a loop's count, is kept out of the
    // tunnel list and stored in its own word of the structure.
    const int32 sel = Tunnel(top, {&case0, &case1}, select, kClassCaseSelector, T("i32"), 0, &selOuter, nullptr, nullptr, 0);
    diagbuild::Word(v_.bd, select, kSelectSelector) = sel;
    const int32 tunnel = Tunnel(top, {&case0, &case1}, select, kClassSelectTunnel, T("v"), kDCOOutput, &outer, &inner0);
    // The helper returns just the first inner terminal. The second is read from the controller's
    // terminal list, where entry 0 is the first case and entry 1 the second.
    const int32 inner1 = diagbuild::Entry(v_.bd, tunnel, offsetof(DataControllerRec, termList), 1);
    top.Wire(top.Constant(T(c.selector)), {selOuter});
    case0.Wire(case0.Constant(T("i32")), {inner0});
    if (c.bothCases) case1.Wire(case1.Constant(T("i32")), {inner1});
    top.Wire(outer, {top.Sink()});
    Propagate();
    EXPECT_TRUE(Is(sel, c.selType));
    EXPECT_EQ((kx::OHeapWord(v_.bd, sel) & kDCOTypeError) != 0, c.selError);
    // The tunnel gets its type even when only one case is wired, so the diagram outside is typed
    // as usual while the structure is broken.
    EXPECT_TRUE(Is(tunnel, "i32"));
    EXPECT_EQ((NodeFlags(select) & kNodeBroken) != 0, c.broken);
    // The mask covers 0x40000 as well, so the unwired case must set 0x100000 alone and the
    // complete structure neither of them.
    EXPECT_EQ(kx::OHeapWord(v_.bd, tunnel) & 0x140000, c.bothCases ? 0 : 0x100000);
    // A float selector is converted where it enters.
    EXPECT_EQ((Dsw(sel) & kDSWCoerce) != 0, std::string(c.selector) == "f64");
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Rules, TheCaseValuesAreCheckedByTheEditorsRules) {
  // Static, since the hooks' lambdas capture nothing. A hook returning 0 lets the walk go on; 2
  // stops it, the same value with which a class rule reports failure.
  static int checked = 0, synced = 0;
  checked = synced = 0;
  TypePropHooks().checkCaseValues = [](OHeap, int32) { return ++checked, 0; };
  TypePropHooks().syncCaseSelector = [](OHeap, int32) { return ++synced, 0; };
  Diagram top(v_.bd);
  const int32 select = top.Node(kClassSelect);
  Diagram case0(v_.bd, select);
  int32 selOuter;
  const int32 sel = Tunnel(top, {&case0}, select, kClassCaseSelector, T("i32"), 0, &selOuter, nullptr, nullptr, 0);
  diagbuild::Word(v_.bd, select, kSelectSelector) = sel;
  top.Wire(top.Constant(T("s")), {selOuter});
  Propagate();
  EXPECT_EQ(checked, 1);
  // The selector was built as int32 and retyped by the wire, and that change is what calls the
  // second hook, once.
  EXPECT_EQ(synced, 1);  // retyped to a string selector
  // The values no longer fitting the selector: the walk stops, the VI broken.
  TypePropHooks().checkCaseValues = [](OHeap, int32) { return int32(2); };
  Propagate();
  EXPECT_NE(Rec(v_.vi)->flags & kVIBrokenMask, 0u);
}

// The cluster's type is put together from the rows: int32 and float64 give a cluster of both. With
// a cluster wired in, its three elements set the shape and two rows are too few, so the node is
// broken.
TEST_F(Rules, BundleBuildsItsClusterAndBreaksOnTooFewInputs) {
  for (bool withCluster : {false, true}) {
    SCOPED_TRACE(withCluster);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 bundle = d.Node(kClassBundle);
    const int32 a = d.DCO(kClassMuxDCO, T("v")), b = d.DCO(kClassMuxDCO, T("v"));
    const int32 cl = d.DCO(kClassMuxDCO, T("v"), kDCOOutput);
    diagbuild::Append(v_.bd, bundle, kGrowRowList, a);
    diagbuild::Append(v_.bd, bundle, kGrowRowList, b);
    diagbuild::Word(v_.bd, bundle, kGrowOutput) = cl;
    // Two terminals on one controller: the first is the source of the output wire, the second
    // receives a cluster. They share a type, which is why a wired cluster decides what the output
    // is.
    const int32 out = d.Term(bundle, cl), clIn = d.Term(bundle, cl);
    d.Wire(d.Constant(T("i32")), {d.Term(bundle, a)});
    d.Wire(d.Constant(T("f64")), {d.Term(bundle, b)});
    if (withCluster) d.Wire(d.Constant(T("{i32,f64,s}")), {clIn});
    const int32 sink = d.Sink();
    d.Wire(out, {sink});
    Propagate();
    EXPECT_EQ((NodeFlags(bundle) & kNodeBroken) != 0, withCluster);
    if (!withCluster) {
      EXPECT_TRUE(Is(kx::ObjRec<TerminalRec>(v_.bd, sink)->dco, "{i32,f64}"));
    }
  }
}

// Three rows against a cluster of two elements. The third row has nothing to show and stays void,
// and unlike Bundle with too few inputs the node is not broken for it.
TEST_F(Rules, UnbundleGivesEachOutputItsElement) {
  Diagram d(v_.bd);
  const int32 unbundle = d.Node(kClassUnbundle);
  const int32 cl = d.DCO(kClassDemuxDCO, T("v"));
  // The cluster input is stored in the word that holds the output of a Bundle. The same offset
  // serves both classes, with the direction reversed.
  diagbuild::Word(v_.bd, unbundle, kGrowOutput) = cl;
  std::vector<int32> rows;
  for (int i = 0; i < 3; ++i) {
    rows.push_back(d.DCO(kClassDemuxDCO, T("v"), kDCOOutput));
    diagbuild::Append(v_.bd, unbundle, kGrowRowList, rows.back());
    d.Term(unbundle, rows.back());
  }
  d.Wire(d.Constant(T("{i32,f64}")), {d.Term(unbundle, cl)});
  Propagate();
  EXPECT_TRUE(Is(rows[0], "i32"));
  EXPECT_TRUE(Is(rows[1], "f64"));
  EXPECT_TRUE(Is(rows[2], "v"));
  EXPECT_EQ(NodeFlags(unbundle) & kNodeBroken, 0);
}

// An array beats a scalar, more dimensions beat fewer, and a cluster beats one with fewer
// elements. The answer is strict: int32 against float64 gives 0, and the reverse of a true pair
// gives 0 as well, as the rows with an array and an int32 show.
TEST(TypeHelpers, SimplerThanAndAddedDimensions) {
  struct Case {
    const char *a, *b;
    int32 simpler;
  } const cases[] = {{"i32", "[1]i32", 1},   {"[1]i32", "[2]i32", 1}, {"[2]i32", "[1]i32", 0},
                     {"{i32}", "{i32,f64}", 1}, {"r2", "[1]i32", 1},   {"[1]i32", "i32", 0},
                     {"i32", "f64", 0},        {"{i32}", "[1]i32", 1},  {"[1]i32", "{i32}", 0}};
  for (const Case &c : cases) {
    const Bytes a = tdtest::TD(c.a), b = tdtest::TD(c.b);
    EXPECT_EQ(TDSimplerThan(a.data(), b.data()), c.simpler) << c.a << " " << c.b;
  }
  const Bytes f = tdtest::TD("f64"), arr = tdtest::TD("[2]f64");
  EXPECT_EQ(TDAddDims(f.data(), 2), arr);
  // Taking off both dimensions leaves the bare element, byte for byte the descriptor of a float64.
  // Taking one from a scalar is impossible and gives an empty result, which a caller has to check
  // for.
  EXPECT_EQ(TDAddDims(arr.data(), -2), f);
  EXPECT_EQ(TDAddDims(arr.data(), -1), tdtest::TD("[1]f64"));
  EXPECT_TRUE(TDAddDims(f.data(), -1).empty());
}

}  // namespace

namespace {

// Array and string nodes: inputs of the given types (null: unwired), the
// output's type and whether the node breaks.
TEST_F(Rules, ArrayAndStringNodesTypeTheirOutputs) {
  // Row flag 0x10000 in Build Array joins an array to the result instead of stacking it: a flagged
  // array with an int32 gives one dimension, two unflagged arrays give two. In Index Array the
  // flag on an unwired index keeps that dimension, so a 2-D array gives a 1-D one. An unwired
  // index without the flag breaks the node.
  struct Case {
    int32 cls, rowClass;
    std::vector<const char *> rows;
    const char *array;  // the node's array input (Index Array, Array Subset, Decimate)
    std::vector<int32> rowFlags;
    const char *out;
    bool broken;
  } const cases[] = {
      {kClassBuildArray, kClassABuildDCO, {"i32", "f64"}, nullptr, {}, "[1]f64", false},
      {kClassBuildArray, kClassABuildDCO, {"[1]i32", "i32"}, nullptr, {0x10000, 0}, "[1]i32", false},
      {kClassBuildArray, kClassABuildDCO, {"[1]i32", "[1]i32"}, nullptr, {}, "[2]i32", false},
      {kClassBuildArray, kClassABuildDCO, {"i32", nullptr}, nullptr, {}, "[1]i32", true},
      {kClassIndexArray, kClassArrayIndexerDCO, {"i32", "i32"}, "[2]f64", {}, "f64", false},
      {kClassIndexArray, kClassArrayIndexerDCO, {nullptr, "i32"}, "[2]f64", {0x10000, 0}, "[1]f64", false},
      {kClassIndexArray, kClassArrayIndexerDCO, {nullptr, "i32"}, "[2]f64", {}, "f64", true},
      {kClassIndexArray, kClassArrayIndexerDCO, {"i32"}, nullptr, {}, "v", true},
      {kClassArraySubset, kClassSubsetDCO, {"i32", "i32"}, "[1]s", {}, "[1]s", false},
      {kClassConcatenateStrings, kClassConcatDCO, {"s", "s"}, nullptr, {}, "s", false},
      {kClassConcatenateStrings, kClassConcatDCO, {"s", "bs"}, nullptr, {}, "bs", false},
      {kClassBuildClusterArray, kClassCABuildDCO, {"i32", "i32"}, nullptr, {}, "[1]{i32}", false},
      {kClassInterleave1DArrays, kClassInterLeaveDCO, {"[1]i32", "[1]i32"}, nullptr, {}, "[1]i32", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cls) + " " + c.out);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = d.Node(c.cls);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // rowFlags may be shorter than rows; the rows beyond its end get no flags.
      const int32 row = d.DCO(c.rowClass, T("v"), i < c.rowFlags.size() ? c.rowFlags[i] : 0);
      diagbuild::Append(v_.bd, node, kGrowRowList, row);
      const int32 term = d.Term(node, row);
      if (c.rows[i]) d.Wire(d.Constant(T(c.rows[i])), {term});
    }
    // Index Array gets its array input even in the case that leaves it unwired. That case is then
    // about a missing wire and not about a missing controller.
    if (c.array || c.cls == kClassIndexArray) {
      const int32 arr = d.DCO(c.rowClass, T("v"));
      diagbuild::Word(v_.bd, node, kArrayNodeInput) = arr;
      const int32 term = d.Term(node, arr);
      if (c.array) d.Wire(d.Constant(T(c.array)), {term});
    }
    const int32 out = d.DCO(kClassBlockDiagDataController, T("v"), kDCOOutput);
    diagbuild::Word(v_.bd, node, kGrowOutput) = out;
    const int32 sink = d.Sink();
    d.Wire(d.Term(node, out), {sink});
    Propagate();
    // The node's output and the sink at the other end of the wire must agree, also for a broken
    // node: what lies behind it is typed with the best type known.
    EXPECT_TRUE(Is(out, c.out));
    EXPECT_TRUE(Is(kx::ObjRec<TerminalRec>(v_.bd, sink)->dco, c.out));
    EXPECT_EQ((NodeFlags(node) & kNodeBroken) != 0, c.broken);
  }
  EXPECT_EQ(Asserts(), 0);
}

// Both inputs stay unwired and differ in one flag, 0x80 for the required and 0x200 for the
// recommended one. The VI ends with the bad node flag and the warnings flag together, so a broken
// node does not hide the warning.
TEST_F(Rules, ASubVIWithARequiredInputUnwiredIsBroken) {
  Diagram d(v_.bd);
  const int32 call = d.Node(kClassSubVI);
  const int32 required = d.DCO(kClassIUseDCO, T("i32"), 0x80), recommended = d.DCO(kClassIUseDCO, T("i32"), 0x200);
  d.Term(call, required);
  d.Term(call, recommended);
  Propagate();
  EXPECT_EQ(NodeFlags(call) & kNodeBroken, kNodeBroken);
  EXPECT_EQ(Rec(v_.vi)->flags & kVIFlagBadNode, kVIFlagBadNode);
  EXPECT_EQ(Rec(v_.vi)->flags & kVIFlagTypePropWarnings, kVIFlagTypePropWarnings);
}

// A descriptor registered with the VI's type list.
TypeID Register(InstrHandle vi, Bytes td) {
  TypeID id = 0;
  EXPECT_EQ(TMRegisterTD(vi, td.data(), &id), mgNoErr);
  return id;
}
// float64 or complex128 in metres (m is base unit 3) or seconds (2).
Bytes WithUnit(int32 code, int16 unit) { return kxtp::Numeric(code, {uInt8(unit & 0xFF), uInt8((unit >> 8) & 0xFF), 1, 0}); }

// A sub-VI input of a unit: another unit breaks its wire; a polymorphic
// unit of the callee takes any.
TEST_F(Rules, ASubVIChecksTheUnitsOfItsInputs) {
  // The middle case meets metres with seconds and is refused in three places: the node is broken,
  // the wire carries 0x800 and the input has the type error flag. A negative unit number stands
  // for a polymorphic unit and lets seconds through.
  struct Case {
    int16 formalUnit, actualUnit;
    bool broken;
  } const cases[] = {{3, 3, false}, {3, 2, true}, {-11, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.formalUnit * 100 + c.actualUnit);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 call = d.Node(kClassSubVI);
    const int32 in = d.DCO(kClassIUseDCO, Register(v_.vi, WithUnit(kTDF64Unit, c.formalUnit)));
    const int32 term = d.Term(call, in);
    const int32 w = d.Wire(d.Constant(Register(v_.vi, WithUnit(kTDF64Unit, c.actualUnit))), {term});
    Propagate();
    EXPECT_EQ((NodeFlags(call) & kNodeBroken) != 0, c.broken);
    EXPECT_EQ((State(w) & 0x800) != 0, c.broken);
    EXPECT_EQ((Flags(in) & kDCOTypeError) != 0, c.broken);
  }
  EXPECT_EQ(Asserts(), 0);
}

// A callee whose output's unit is its input's squared ($1 and $1^2): the
// output follows what is wired.
TEST_F(Rules, ASubVIsPolymorphicUnitFollowsItsInput) {
  // Unit numbers are signed 16-bit, low byte first, so -1 is stored as FF FF and -11 as F5 FF. The
  // exponent here is small and positive, so its high byte is 0.
  auto poly = [](int16 code, uInt8 exponent) {
    return kxtp::Numeric(kTDF64Unit, {uInt8(code & 0xFF), uInt8((code >> 8) & 0xFF), exponent, 0});
  };
  Bytes fn = {0, 0, uInt8(kTDFunction), 0, 2, 0, 0, 0, 0, 0, 0, 1};
  // The callee's connector type: a function descriptor with two parameters, the first in $1 and
  // the second in $1 squared. The elements follow the fixed header, and the size is written last
  // because it covers them.
  for (const Bytes &e : {poly(-1, 1), poly(-1, 2)}) fn.insert(fn.end(), e.begin(), e.end());
  kx::TDPut16(fn.data(), int32(fn.size()));
  // Metres wired in bind $1 to metre, so the output becomes metre with exponent 2. A plain float64
  // binds it to no unit, and the output is then plain as well.
  struct Case {
    Bytes wired, out;
  } const cases[] = {{WithUnit(kTDF64Unit, 3), kxtp::Numeric(kTDF64Unit, {3, 0, 2, 0})}, {tdtest::TD("f64"), tdtest::TD("f64")}};
  for (const Case &c : cases) {
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 call = d.Node(kClassSubVI);
    // The call node keeps the type id of its callee's connector in this word. The rule needs it
    // because the parameters on the node do not say which polymorphic unit of the callee they
    // share.
    kx::OHeapWord(v_.bd, call + 40) = Register(v_.vi, fn);
    const int32 in = d.DCO(kClassIUseDCO, Register(v_.vi, poly(-11, 1)));
    const int32 out = d.DCO(kClassIUseDCO, Register(v_.vi, poly(-11, 2)), kDCOOutput);
    // These indexes tie the call's parameters to the elements of the function type, 0 for the
    // input and 1 for the output. Exchanged, they would apply the square to the wrong side.
    kx::OHeapWord(v_.bd, in + kVarControlIndex) = 0;
    kx::OHeapWord(v_.bd, out + kVarControlIndex) = 1;
    d.Wire(d.Constant(Register(v_.vi, c.wired)), {d.Term(call, in)});
    const int32 sink = d.Sink();
    d.Wire(d.Term(call, out), {sink});
    Propagate();
    EXPECT_EQ(TypeOf(out), c.out);
    EXPECT_EQ(TypeOf(kx::ObjRec<TerminalRec>(v_.bd, sink)->dco), c.out);
    EXPECT_EQ(NodeFlags(call) & kNodeBroken, 0);
  }
  EXPECT_EQ(Asserts(), 0);
}

// A local variable takes its control's type; what is wired to it is
// compared with that type; an unwired one breaks its node.
TEST_F(Rules, ALocalVariableTakesItsControlsType) {
  // An int32 is converted to the control's float64 and accepted, while a string is refused. The
  // variable's own type never depends on the wire: it is float64 in all four cases, also in the
  // broken ones.
  struct Case {
    const char *wired;  // null: unwired
    bool broken;
  } const cases[] = {{"f64", false}, {"i32", false}, {"s", true}, {nullptr, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wired ? c.wired : "unwired");
    FreshVI fresh(this);
    // The panel's list holds the controls; the second is the variable's.
    const int32 panel = FrontPanel();
    // The first control is a string, there to be skipped. The variable's index 1 counts from zero
    // in the panel's list, so reading the first entry by mistake would give a string and fail.
    diagbuild::Append(v_.fp, panel, kClusterDdoList, v_.Control("Numeric", T("s")));
    diagbuild::Append(v_.fp, panel, kClusterDdoList, v_.Control("Numeric", T("f64\"level\"")));
    Diagram d(v_.bd);
    const int32 node = d.Node(kClassGlobalVariable);
    const int32 var = d.DCO(kClassGRefDCO, T("v"));
    kx::OHeapWord(v_.bd, var + kVarControlIndex) = 1;
    const int32 term = d.Term(node, var);
    if (c.wired) d.Wire(d.Constant(T(c.wired)), {term});
    Propagate();
    EXPECT_TRUE(Is(var, "f64"));
    EXPECT_EQ(kxtp::NameOf(TypeOf(var)), "level");
    EXPECT_EQ((NodeFlags(node) & kNodeBroken) != 0, c.broken);
  }
  EXPECT_EQ(Asserts(), 0);
}

// Cast Unit gives a number its label's unit or takes it off.
TEST_F(Rules, CastUnitGivesOrRemovesTheLabelsUnit) {
  // A plain number gains the label's unit; one that already has a unit loses it, and
  // kCastUnitRemoves records that direction on the node. Seconds against a label of metres still
  // give a plain float64, but with 0x800 on the wire and a broken node. A label that does not
  // parse leaves the type as it came and sets 0x20000 without breaking the node.
  struct Case {
    const char *name;
    Bytes in;  // empty: unwired
    const char *label;
    Bytes out;
    int32 nodeFlags, wireBits;
  } const cases[] = {
      {"float gets metres", tdtest::TD("f64"), "m", WithUnit(kTDF64Unit, 3), 0, 0},
      {"complex gets metres", tdtest::TD("c64"), "m", WithUnit(kTDCF64Unit, 3), 0, 0},
      {"integer converted", tdtest::TD("i32"), "m", WithUnit(kTDF64Unit, 3), 0, kSigCoerced},
      {"metres removed", WithUnit(kTDF64Unit, 3), "m", tdtest::TD("f64"), kCastUnitRemoves, 0},
      {"seconds are not metres", WithUnit(kTDF64Unit, 2), "m", tdtest::TD("f64"), int32(kCastUnitRemoves) | kNodeBroken,
       0x800},
      {"text refused", tdtest::TD("s"), "m", WithUnit(kTDF64Unit, 3), kNodeBroken, 0x100},
      {"label does not parse", tdtest::TD("f64"), "m^", tdtest::TD("f64"), 0x20000, 0},
      {"unwired", {}, "m", tdtest::TD("f64"), int32(kCastUnitRemoves) | kNodeBroken, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreshVI fresh(this);
    // Supplies the text that the label object answers with. It must live until after Propagate,
    // which reads the label.
    partfake::Texts texts;
    Diagram d(v_.bd);
    const int32 node = d.Node(kClassCastUnit);
    const int32 label = paneltest::VI::New(v_.bd, "Label");
    texts.Give(v_.bd, label, c.label);
    kx::OHeapWord(v_.bd, node + kCastUnitLabelWord) = label;
    const int32 in = d.DCO(kClassBlockDiagDataController, T("v"));
    const int32 out = d.DCO(kClassBlockDiagDataController, T("v"), kDCOOutput);
    const int32 inTerm = d.Term(node, in), outTerm = d.Term(node, out);
    // Zero stands for no wire, and the check of the wire's state below is skipped for it.
    const int32 w = c.in.empty() ? 0 : d.Wire(d.Constant(Register(v_.vi, c.in)), {inTerm});
    const int32 sink = d.Sink();
    d.Wire(outTerm, {sink});
    Propagate();
    const Bytes got = TypeOf(out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(NodeFlags(node) & (int32(kCastUnitRemoves) | kNodeBroken | 0x20000), c.nodeFlags);
    if (w) {
      EXPECT_EQ(State(w) & (kSigCoerced | 0x900), c.wireBits);
    }
    EXPECT_EQ(TypeOf(kx::ObjRec<TerminalRec>(v_.bd, sink)->dco), c.out);
  }
  EXPECT_EQ(Asserts(), 0);
}

// A While Loop's indexing output collects a count not known before: its
// array loses a fixed size.
TEST_F(Rules, AWhileLoopsIndexingOutputHasNoFixedSize) {
  Diagram top(v_.bd);
  const int32 loop = top.Node(kClassWhileLoop);
  Diagram body(v_.bd, loop);
  Bytes fixed = tdtest::TD("[1]i32");
  // In a dimension word the high bit marks a fixed size and the rest is the count, so this is an
  // array of exactly five. After propagation the tunnel must be back at a variable dimension,
  // which is kind 3 here, with the element type kept.
  kx::TDPut32(fixed.data() + 6, int32(0x80000005u));
  int32 outer, inner, partner;
  const int32 tunnel = Tunnel(top, {&body}, loop, kClassLoopTunnel, Register(v_.vi, fixed), 0x600000 | kDCOOutput,
                              &outer, &inner, &partner);
  top.Wire(outer, {top.Sink()});
  Propagate();
  const Bytes t = TypeOf(tunnel);
  ASSERT_GE(t.size(), 10u);
  EXPECT_EQ(TDArrayDimKind(t.data()), 3);
  EXPECT_TRUE(Is(tunnel, "[1]i32"));
}

// Build Array and Concatenate Strings name the input whose buffer the
// result may reuse: the first that is not constant (and for Build Array
// concatenated, converted by nothing, into one dimension).
TEST_F(Rules, ArrayAndStringNodesNameTheInputTheirResultMayReuse) {
  // `reused` counts rows from 1, so 2 is the second row and 0 means none. In the row with int16
  // and int32 arrays the first is passed over because its elements must be converted, and the
  // second is named. Two scalars have no array buffer to give and yield 0.
  struct Case {
    int32 cls, rowClass;
    std::vector<const char *> rows;
    std::vector<bool> constant;
    std::vector<int32> rowFlags;
    int16 reused;
  } const cases[] = {
      {kClassBuildArray, kClassABuildDCO, {"i32", "[1]i32"}, {true, false}, {0, 0x10000}, 2},
      {kClassBuildArray, kClassABuildDCO, {"[1]i32", "[1]i32"}, {true, true}, {0x10000, 0x10000}, 0},
      {kClassBuildArray, kClassABuildDCO, {"i32", "i32"}, {false, false}, {0, 0}, 0},
      {kClassBuildArray, kClassABuildDCO, {"[1]i16", "[1]i32"}, {false, false}, {0x10000, 0x10000}, 2},
      {kClassConcatenateStrings, kClassConcatDCO, {"s", "s", "s"}, {true, false, false}, {}, 2},
      {kClassConcatenateStrings, kClassConcatDCO, {"s", "s"}, {true, true}, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cls) + " " + std::to_string(c.reused));
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = d.Node(c.cls);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const int32 row = d.DCO(c.rowClass, T("v"), i < c.rowFlags.size() ? c.rowFlags[i] : 0);
      diagbuild::Append(v_.bd, node, kGrowRowList, row);
      d.Wire(d.Constant(T(c.rows[i]), c.constant[i]), {d.Term(node, row)});
    }
    const int32 out = d.DCO(kClassBlockDiagDataController, T("v"), kDCOOutput);
    diagbuild::Word(v_.bd, node, kGrowOutput) = out;
    d.Wire(d.Term(node, out), {d.Sink()});
    Propagate();
    EXPECT_EQ(kxtp::H(v_.bd, out, kDCOReusedInput), c.reused);
    // The node's flag must agree with the output's word: set when a row is named and not set for
    // 0.
    EXPECT_EQ(NodeFlags(node) & 0x10000, c.reused ? 0x10000 : 0);
    EXPECT_EQ(NodeFlags(node) & kNodeBroken, 0);
  }
  EXPECT_EQ(Asserts(), 0);
}

// A concatenated input of a named array type of variable size gives the
// result its type, name included.
TEST_F(Rules, BuildArrayKeepsTheNameOfAConcatenatedArrayType) {
  Diagram d(v_.bd);
  const int32 node = d.Node(kClassBuildArray);
  for (const char *t : {"[1]i32\"samples\"", "i32"}) {
    // The notation's first character tells an array from a scalar, and only the array is flagged
    // as joined to the result. Unflagged, it would be stacked and the result would be of another
    // type with no name to keep.
    const int32 row = d.DCO(kClassABuildDCO, T("v"), t[0] == '[' ? 0x10000 : 0);
    diagbuild::Append(v_.bd, node, kGrowRowList, row);
    d.Wire(d.Constant(T(t)), {d.Term(node, row)});
  }
  const int32 out = d.DCO(kClassBlockDiagDataController, T("v"), kDCOOutput);
  diagbuild::Word(v_.bd, node, kGrowOutput) = out;
  d.Wire(d.Term(node, out), {d.Sink()});
  Propagate();
  EXPECT_TRUE(Is(out, "[1]i32"));
  EXPECT_EQ(kxtp::NameOf(TypeOf(out)), "samples");
}

// The connector pane marks the terminals of indicators as outputs.
TEST_F(Rules, ConnectorTerminalsOfIndicatorsAreMarkedAsOutputs) {
  int32 control = 0, indicator = 0;
  v_.Control("Numeric", T("f64"), &control);
  v_.Control("Numeric", T("f64"), &indicator);
  // Being an indicator is a flag on the controller in the panel heap. Both controls are made
  // alike, so it is the only difference the pane can act on.
  kx::ObjRec<DataControllerRec>(v_.fp, indicator)->flags |= kDCOOutput;
  const int32 pane = ConPaneNewFromPattern(v_.fp, 4802);  // three terminals
  ASSERT_NE(pane, 0);
  kx::OHeapWord(v_.fp, FrontPanel() + 48) = pane;
  ConPaneAssignTerm(v_.fp, pane, 0, control);
  ConPaneAssignTerm(v_.fp, pane, 1, indicator);
  // Checks the hand-made link from the front panel object to the pane before anything depends on
  // it. If the lookup failed, propagation would find no terminals to mark and the later failures
  // would point elsewhere.
  ASSERT_EQ(ConPanePaneOf(v_.fp), pane);
  // Copies the field out byte by byte, as its offset in the heap need not be aligned for an int16.
  // The heap handle is followed anew at each call, so the read is right even if the block moved
  // during propagation.
  auto flags = [&](int32 n) {
    int16 f;
    std::memcpy(&f, *v_.fp + pane + kCPHead + kCPTermSize * n + kCPTermFlags, sizeof f);
    return int32(f);
  };
  // A stale mark on the control goes.
  int16 stale = int16(flags(0) | kCPTermOutput);
  // The output mark is written on terminal 0 although its control is not an indicator. Propagation
  // therefore has to clear marks as well as set them.
  std::memcpy(*v_.fp + pane + kCPHead + kCPTermFlags, &stale, sizeof stale);
  Propagate();
  EXPECT_EQ(flags(0) & kCPTermOutput, 0);
  EXPECT_EQ(flags(1) & kCPTermOutput, kCPTermOutput);
}

}  // namespace

namespace {

// An element selected by name is found again at its new place; a name the
// cluster no longer has breaks the node.
TEST_F(Rules, ByNameFindsItsElementAgainByName) {
  // The cluster's elements are numbered through its nesting: a is 0, the inner cluster 1, its
  // element c 2 and b 3. The name wins over the stored index, so b stored as 0 becomes 3 and a
  // stored as 5, past the end, becomes 0. A lost name gives -1.
  struct Case {
    const char *select;
    int16 storedIndex;
    int16 index;
    const char *type;
    bool broken;
  } const cases[] = {{"b", 3, 3, "f64", false}, {"b", 0, 3, "f64", false}, {"a", 5, 0, "i32", false},
                     {"c", 2, 2, "s", false},   {"gone", 1, -1, nullptr, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.select);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = d.Node(kClassUnbundleByName);
    const int32 cl = d.DCO(kClassNamedMuxDCO, T("v"));
    diagbuild::Word(v_.bd, node, kGrowOutput) = cl;
    d.Wire(d.Constant(T("{i32\"a\",{s\"c\"}\"inner\",f64\"b\"}")), {d.Term(node, cl)});
    // The selected name is carried as the name of the row's own type, a void at first. The index
    // beside it, an int16 at offset 36, is only a stored result and may be out of date.
    const int32 row = d.DCO(kClassNamedMuxDCO, T((std::string("v\"") + c.select + "\"").c_str()), kDCOOutput);
    kxtp::SetH(v_.bd, row, 36, c.storedIndex);
    diagbuild::Append(v_.bd, node, kGrowRowList, row);
    d.Term(node, row);
    Propagate();
    EXPECT_EQ(kxtp::H(v_.bd, row, 36), c.index);
    if (c.type) {
      const Bytes t = TypeOf(row), want = tdtest::TD(c.type);
      ASSERT_FALSE(t.empty());
      EXPECT_EQ(TDCompare(t.data(), want.data()), 0);
    }
    EXPECT_EQ((NodeFlags(node) & kNodeBroken) != 0, c.broken);
  }
}

}  // namespace

namespace {

// On a control's attribute cluster By Name needs the panel at run time;
// elements that change the control's drawing force data recording.
TEST_F(Rules, ByNameOnAnAttributeClusterNeedsThePanel) {
  for (bool drawing : {false, true}) {
    SCOPED_TRACE(drawing);
    FreshVI fresh(this);
    static bool changes = false;
    changes = drawing;
    // Element 1 is "visible", the one this node selects. The hook answers yes for it only in the
    // drawing case, and the static is needed because the lambda captures nothing.
    TypePropHooks().attrChangesDrawing = [](OHeap, int32, int32 index) { return Bool32(changes && index == 1); };
    Rec(v_.vi)->rtMenuMode = drawing ? 1 : 0;
    Diagram d(v_.bd);
    const int32 node = d.Node(kClassUnbundleByName);
    // This node flag marks the cluster as a control's attributes. The panel is then needed in both
    // cases, while the recording flags on the node, the VI and the panel heap are expected only
    // when the drawing changes.
    kx::OHeapWord(v_.bd, node) |= 0x20000;
    const int32 cl = d.DCO(kClassNamedMuxDCO, T("v"));
    diagbuild::Word(v_.bd, node, kGrowOutput) = cl;
    d.Wire(d.Constant(T("{i32\"value\",b\"visible\"}")), {d.Term(node, cl)});
    const int32 row = d.DCO(kClassNamedMuxDCO, T("v\"visible\""), kDCOOutput);
    diagbuild::Append(v_.bd, node, kGrowRowList, row);
    d.Term(node, row);
    Propagate();
    EXPECT_EQ(Rec(v_.vi)->flags & kVIFlagLoadFP, kVIFlagLoadFP);
    EXPECT_EQ(NodeFlags(node) & 0x80, drawing ? 0x80 : 0);
    EXPECT_EQ((Rec(v_.vi)->flags & kVIFlagRecordDS) != 0, drawing);
    EXPECT_EQ((reinterpret_cast<OHeapHdr *>(*v_.fp)->flags & kHeapRecordForced) != 0, drawing);
    EXPECT_TRUE(Is(row, "b"));
  }
}

// A code interface node's parameter without an input takes the type of the
// indicator its output feeds; one left without data breaks the node.
TEST_F(Rules, CodeInterfaceParametersTakeTheirIndicatorsType) {
  // Here a type goes against the flow of data: the parameter's input is unwired, so the array of
  // float64 at the far end of its output wire decides. Without that wire the parameter stays void
  // and the node is broken.
  for (bool feeds : {true, false}) {
    SCOPED_TRACE(feeds);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 cin = d.Node(kClassCodeInterfaceNode);
    const int32 parm = d.DCO(kClassCINParameter, T("v"));
    diagbuild::Append(v_.bd, cin, kGrowRowList, parm);
    d.Term(cin, parm);
    // The parameter has two terminals on one controller. The flag on the second makes it the
    // output; the first is the input left unwired.
    const int32 out = d.Term(cin, parm, kTermFlagOutput);
    if (feeds) d.Wire(out, {d.Term(d.self, d.DCO(kClassGRefDCO, T("[1]f64")))});
    Propagate();
    EXPECT_TRUE(Is(parm, feeds ? "[1]f64" : "v"));
    EXPECT_EQ((NodeFlags(cin) & kNodeBroken) != 0, !feeds);
  }
}

}  // namespace

namespace {

// A changed connector type marks every caller: custom controls with their
// own code.
TEST_F(TypeProp, CallersOfAChangedConnectorAreMarkedByKind) {
  static std::vector<uInt32> marks;
  CompilerHooks().viDocModCallers = [](InstrHandle, uInt32 code) { marks.push_back(code); };
  for (int16 kind : {kVITypeNormal, kVITypeControl}) {
    marks.clear();
    FreshVI fresh(this);
    Rec(v_.vi)->viType = kind;
    Diagram d(v_.bd);
    // A vector of one element also checks the number of calls: callers are told once for each
    // propagation, with a code chosen by the kind of VI.
    Propagate();
    EXPECT_EQ(marks, std::vector<uInt32>{kind == kVITypeControl ? 0x10010000u : 0x10000040u}) << kind;
  }
}

}  // namespace

// ---- Binary primitives ----

namespace {

TEST(BinaryRules, TheTableMatchesThePrimitiveTable) {
  // Follows each code through the resource id to its primitive index and back to a group and a
  // number. Row n must be number n of group 2, because the binary rules take the row as the
  // primitive's number; a table in another order would apply one primitive's rule to another.
  for (int32 n = 0; n < 28; ++n) {
    const int32 index = PrimIndexFromResID(PrimResIDFromCode(kBinaryPrims[n].code));
    ASSERT_GE(index, 0) << n;
    EXPECT_EQ(PrimGroup(index), 2) << n;
    EXPECT_EQ(PrimNumber(index), n) << n;
  }
}

// Scalar pairs through the output rule: type and flags.
TEST(BinaryRules, ScalarPairsByRule) {
  // Adding different units keeps x's unit and returns 0x800. Multiplying adds exponents, so metre
  // by metre gives exponent 2, and dividing subtracts them until the unit vanishes. JOIN doubles
  // the wider input: u16 with u8 gives u32. LSLR follows y and not x, so an int16 with a u8 gives
  // u8.
  struct Case {
    const char *code, *x, *y, *out;
    int32 flags;
  } const cases[] = {
      {"ADD", "i16", "i16", "i16", 0},
      {"ADD", "i32", "f64", "f64", 0},
      {"ADD", "xu(1^1)", "xu(2^1)", "xu(1^1)", 0x800},  // metres plus seconds
      {"ADD", "xu(1^1)", "xu(1^1)", "xu(1^1)", 0},
      {"ADD", "b", "i32", "x", 0x100},
      {"MUL", "xu(1^1)", "xu(1^1)", "xu(1^2)", 0},    // metres squared
      {"MUL", "xu(1^1)", "xu(2^-1)", "xu(1^1,2^-1)", 0},
      {"DIV", "i32", "i32", "x", 0},
      {"DIV", "xu(1^1)", "xu(1^1)", "x", 0},           // the units cancel
      {"AND", "f64", "f64", "i32", 0},
      {"AND", "b", "b", "b", 0},
      {"AND", "u8", "u16", "u16", 0},
      {"JOIN", "u8", "u8", "u16", 0},
      {"JOIN", "u16", "u8", "u32", 0},
      {"JOIN", "u32", "u32", "u64", 0},
      {"EQ", "r5", "r5", "b", 0},
      {"EQ", "s", "bs7", "b", 0},
      {"LT", "f64", "xu(1^1)", "b", 0x800},
      {"POWX", "i32", "i32", "x", 0},
      {"POWX", "f32", "f32", "f32", 0},
      {"PLRC", "f64", "f64", "c64", 0},
      {"PLRC", "i32", "i32", "cx", 0},
      {"SCAL", "i16", "f32", "f32", 0},
      {"LSLR", "i16", "u8", "u8", 0},
      {"LSLR", "i16", "f64", "u32", 0},
      {"UNIT", "x", "xu(2^1)", "xu(2^1)", 0},
      {"UNIT", "s", "xu(2^1)", "x", 0x100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.x + " " + c.y);
    // The table is searched for the padded code. An unknown code leaves -1 and stops the test
    // there, before it is used as an index into the rules.
    int32 n = -1;
    for (int32 i = 0; i < 28; ++i)
      if (kBinaryPrims[i].code == Code(c.code)) n = i;
    ASSERT_GE(n, 0);
    const Bytes x = tdtest::TD(c.x), y = tdtest::TD(c.y), want = tdtest::TD(c.out);
    Bytes out;
    EXPECT_EQ(ScalarBinaryType(&out, x.data(), y.data(), n), c.flags);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(TDCompare(out.data(), want.data()), 0);
    EXPECT_EQ(out[2], want[2]);
  }
}

TEST(BinaryRules, InputChecksAndShapes) {
  // `which` is 0 for x and 1 for y; the same type may pass on one side and fail on the other. Bits
  // add up: 0x810 is 0x800 for the units and 0x10 for a conversion in one answer.
  struct Case {
    int32 n, which;
    const char *type;
    int32 flags;
  } const cases[] = {
      {0, 0, "[1]{i32,f64}", 0},  {0, 0, "s", 0x100},     {7, 0, "f64", 0},       {26, 0, "f64", 0x100},
      {26, 1, "c64", 0x100},      {20, 0, "r5", 0},       {24, 0, "r5", 0x100},   {24, 1, "s", 0},
      {14, 0, "xu(1^1)", 0x810},       {14, 0, "c64", 0x100},  {5, 0, "xu(1^1)", 0x800}, {17, 1, "xu(0^1)", 0},
      {17, 1, "xu(1^1)", 0x800},  {0, 1, "V", 0x100},     {19, 0, "c64", 0x100},
  };
  for (const Case &c : cases) {
    const Bytes t = tdtest::TD(c.type);
    EXPECT_EQ(BinaryInputCheck(t.data(), c.which, c.n), c.flags) << c.n << " " << c.type;
  }
  // Shape 1 is two of a kind, 2 and 3 an array on the x or y side against something simpler, 4 and
  // 5 a cluster on the x or y side. A string with a cluster holding a path fits none of them and
  // gives 0.
  struct Shape {
    const char *x, *y;
    int32 shape;
  } const shapes[] = {{"f64", "i32", 1}, {"[1]f64", "[1]i32", 1}, {"[1]f64", "f64", 2}, {"i32", "[2]f64", 3},
                      {"{i32,f64}", "f64", 4}, {"f64", "{i32,[1]f64}", 5}, {"s", "[1]s", 3}, {"s", "{p}", 0}};
  for (const Shape &s : shapes) {
    const Bytes x = tdtest::TD(s.x), y = tdtest::TD(s.y);
    EXPECT_EQ(BinaryShape(x.data(), y.data(), 0), s.shape) << s.x << " " << s.y;
  }
}

// A binary node wired from constants (or sources that are not constant):
// output type, in-place choice, marks, the wires' states and the node.
TEST_F(TypeProp, BinaryNodesTypeTheirOutputsInPlaceAndMarked) {
  // ip 3 is x and ip 2 is y, the slot plus one. With a constant x the variable y is reused, with
  // both constant neither is. For int32 plus float64 x must be converted, so its buffer will not
  // do and y's is taken. A clash of units is shown on y's wire only, as y is measured against x.
  struct Case {
    const char *code, *x, *y;
    bool xConst, yConst;
    const char *out;
    int ip, xDsw, yDsw, xWire, yWire, broken, shape;
  } const cases[] = {
      {"ADD", "i16", nullptr, false, false, "i16", 3, 0, 0, 0, 0, 4, 1},  // y required
      {"ADD", "f64", "f64", false, false, "f64", 3, 0, 0, 0, 0, 0, 1},
      {"ADD", "f64", "f64", true, false, "f64", 2, 0, 0, 0, 0, 0, 1},
      {"ADD", "f64", "f64", true, true, "f64", 0, 0, 0, 0, 0, 0, 1},
      {"ADD", "i32", "f64", false, false, "f64", 2, 0x400, 0, 0x10, 0, 0, 1},
      {"ADD", "[1]f64", "f64", false, false, "[1]f64", 3, 0, 0, 0, 0, 0, 2},
      {"ADD", "{i32,f64}", "f64", false, false, "{f64,f64}", 0, 0x400, 0, 0x10, 0, 0, 4},
      {"ADD", "xu(1^1)", "xu(2^1)", false, false, "xu(1^1)", 3, 0, 0, 0, 0x800, 4, 1},
      {"DIV", "i32", "i32", false, false, "x", 0, 0x400, 0x400, 0x10, 0x10, 0, 1},
      // Units alone do not keep the output from reusing x, nor mark it.
      {"MUL", "xu(1^1)", "xu(1^1)", false, false, "xu(1^2)", 3, 0, 0, 0, 0, 0, 1},
      {"JOIN", "u8", "u8", false, false, "u16", 0, 0, 0, 0, 0, 0, 1},
      {"EQ", "r5", "r5", false, false, "b", 0, 0, 0, 0, 0, 0, 1},
      {"GT", "r5", "r5", false, false, "b", 0, 0, 0, 0x100, 0x100, 4, 1},
      {"LT", "i32", "f64", false, false, "b", 0, 0x400, 0, 0x10, 0, 0, 1},
      {"SCAL", "i16", "f64", false, false, "f64", 2, 0, 0, 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.x + " " + (c.y ? c.y : "-"));
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, c.code);
    const int32 xw = d.Wire(d.Constant(T(c.x), c.xConst), {d.TermAt(node, 2)});
    // A null y leaves slot 1 unwired and yw at 0; the check of its wire below then compares the
    // expected value with itself and passes.
    const int32 yw = c.y ? d.Wire(d.Constant(T(c.y), c.yConst), {d.TermAt(node, 1)}) : 0;
    Propagate();
    const int32 out = d.DCOAt(node, 0), x = d.DCOAt(node, 2), y = d.DCOAt(node, 1);
    EXPECT_TRUE(Is(out, c.out));
    EXPECT_EQ(kx::ObjRec<ParameterRec>(v_.bd, out)->ip, c.ip);
    EXPECT_EQ(Dsw(x) & 0xC00, c.xDsw);
    EXPECT_EQ(Dsw(y) & 0xC00, c.yDsw);
    EXPECT_EQ(State(xw) & 0x7FD0, c.xWire);
    EXPECT_EQ(yw ? State(yw) & 0x7FD0 : c.yWire, c.yWire);
    EXPECT_EQ(Flags(node) & kNodeBroken, c.broken);
    // The shape chosen by BinaryShape is kept in bits 16 to 18 of the node's flag word, with the
    // same numbers as in the shape table.
    EXPECT_EQ((Flags(node) >> 16) & 7, c.shape);
    // Both inputs must be constant for the result to be so; one variable input is enough to clear
    // the mark.
    const bool constant = c.xConst && c.yConst;
    EXPECT_EQ(Dsw(out) & kDSWConstant, constant ? kDSWConstant : 0);
    // At most one input lends: x exactly when ip is 3 and y exactly when it is 2.
    EXPECT_EQ((kx::ObjRec<ParameterRec>(v_.bd, x)->dco.flags & kDCOLends) != 0, c.ip == 3);
    EXPECT_EQ((kx::ObjRec<ParameterRec>(v_.bd, y)->dco.flags & kDCOLends) != 0, c.ip == 2);
  }
  EXPECT_EQ(Asserts(), 0);
}

// Quotient & Remainder types both outputs; Convert Unit types its output
// from its one input; a whole-aggregate comparison gives one boolean.
TEST_F(TypeProp, BinaryNodesOfOtherLayouts) {
  {
    // Slots 0 and 1 are the two outputs, 3 and 2 the operands. The int16 is brought up to the
    // int32, and both outputs take that type. The reused buffer is 4, slot 3 plus one.
    Diagram d(v_.bd);
    const int32 node = Prim(d, "QREM");
    d.Wire(d.Constant(T("i32"), false), {d.TermAt(node, 3)});
    d.Wire(d.Constant(T("i16"), false), {d.TermAt(node, 2)});
    Propagate();
    EXPECT_TRUE(Is(d.DCOAt(node, 0), "i32"));
    EXPECT_TRUE(Is(d.DCOAt(node, 1), "i32"));
    EXPECT_EQ(kx::ObjRec<ParameterRec>(v_.bd, d.DCOAt(node, 0))->ip, 4);
    EXPECT_EQ(Flags(node) & kNodeBroken, 0);
  }
  {
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, "UNIT");
    d.Wire(d.Constant(T("f64"), true), {d.TermAt(node, 1)});
    Propagate();
    EXPECT_TRUE(Is(d.DCOAt(node, 0), "f64"));
    EXPECT_EQ(Dsw(d.DCOAt(node, 0)) & kDSWConstant, kDSWConstant);
    EXPECT_EQ(Flags(node) & kNodeBroken, 0);
  }
  {
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, "EQ");
    // The flag asks for one answer about the whole arrays. Without it the comparison would go
    // element by element, and the result would be an array of booleans.
    kx::OHeapWord(v_.bd, node) |= 0x80000;
    d.Wire(d.Constant(T("[1]f64"), false), {d.TermAt(node, 2)});
    d.Wire(d.Constant(T("[1]f64"), false), {d.TermAt(node, 1)});
    Propagate();
    EXPECT_TRUE(Is(d.DCOAt(node, 0), "b"));
    EXPECT_EQ(Flags(node) & kNodeBroken, 0);
  }
}

}  // namespace

// ---- Array analysis, I/O and GPIB primitives ----

namespace {

TEST(LetterRules, StringsFollowThePrimitiveTable) {
  // One letter for each terminal, starting with slot 0: "cb" gives SUMA an output at slot 0 and
  // its array at slot 1, and in "ccccb" the array of MMAX is slot 4. The cases below wire the same
  // slots.
  auto letters = [](const char *code) { return PrimTermLetters(PrimIndexFromResID(PrimResIDFromCode(Code(code)))); };
  EXPECT_EQ(letters("SUMA"), "cb");
  EXPECT_EQ(letters("MMAX"), "ccccb");
  EXPECT_EQ(letters("GWRT"), "eaaaaa");  // group 6: a and e only
  EXPECT_EQ(letters("WAIT"), "kb");
  EXPECT_EQ(letters("VCLS"), "eba");
  // An array of two-number clusters counts as numeric, as an interpolation over pairs needs it; a
  // third number in the cluster ends that. The count of the array's own dimensions does not
  // matter.
  const Bytes two = tdtest::TD("[1]{i32,f64}"), three = tdtest::TD("[1]{i32,f64,f64}"), num = tdtest::TD("[2]u8");
  EXPECT_EQ(IsNumericArray(two.data()), 1);
  EXPECT_EQ(IsNumericArray(three.data()), 0);
  EXPECT_EQ(IsNumericArray(num.data()), 1);
}

// One node of groups 4-6 with inputs wired by slot: the types of its
// outputs, the wires' states and whether the node is broken.
TEST_F(TypeProp, ArrayIOAndGPIBNodesTypeTheirOutputs) {
  struct In {
    int slot;
    const char *type;
    bool constant;
  };
  struct Out {
    int slot;
    const char *type;
  };
  // wireSlot names the input whose wire is examined, with -1 for none. The array's element decides
  // most outputs: int16 elements give an int16 sum, and interpolating over int32 and float32 pairs
  // gives the float32 of the second member. Where the input is refused the output falls back to a
  // type of its own, such as an extended float.
  struct Case {
    const char *code;
    std::vector<In> ins;
    std::vector<Out> outs;
    int wireSlot, wireBits, broken;
  } const cases[] = {
      {"SUMA", {{1, "[1]i16", false}}, {{0, "i16"}}, 1, 0, 0},
      {"SUMA", {{1, "s", false}}, {{0, "x"}}, 1, 0x100, 4},
      {"SUMA", {}, {{0, "x"}}, -1, 0, 4},  // its array is required
      {"MULA", {{1, "[1]{i32}", false}}, {{0, "x"}}, 1, 0x100, 4},
      {"ORA", {{1, "[1]b", false}}, {{0, "b"}}, 1, 0, 0},
      {"ANDA", {{1, "[1]i32", false}}, {{0, "b"}}, 1, 0x100, 4},
      {"MMAX", {{4, "[1]u8", false}}, {{0, "u8"}, {1, "i32"}, {3, "i32"}}, 4, 0, 0},
      {"MMAX", {{4, "[1]b", false}}, {{0, "x"}, {1, "i32"}}, 4, 0x100, 4},
      {"1DRV", {{1, "[1]i32", false}}, {{0, "[1]i32"}}, 1, 0, 0},
      {"SORT", {{1, "[1]r5", false}}, {{0, "[1]x"}}, 1, 0x100, 4},
      {"SPLT", {{2, "[1]s", false}}, {{0, "[1]s"}, {1, "[1]s"}}, 2, 0, 0},
      {"2DAT", {{1, "[2]u8", false}}, {{0, "[2]u8"}}, 1, 0, 0},
      {"SRHX", {{1, "[1]s", false}}, {{2, "s"}, {0, "i32"}}, 1, 0, 4},  // its element is required
      {"SRHX", {{1, "[1]s", false}, {2, "f64", false}}, {{0, "i32"}}, 2, 0x100, 4},
      {"IPOL", {{1, "[1]{i32,f32}", false}, {2, "f64", false}}, {{0, "f32"}}, 1, 0, 0},
      {"THRS", {{1, "[1]i16", false}, {2, "f64", false}}, {{0, "x"}}, 1, 0, 0},
      {"GWRT", {}, {}, -1, 0, 0},
      {"VCLS", {{1, "r6<Other>", false}}, {}, 1, 0x40, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, c.code);
    int32 wire = 0;
    for (const In &in : c.ins) {
      const int32 w = d.Wire(d.Constant(T(in.type), in.constant), {d.TermAt(node, in.slot)});
      if (in.slot == c.wireSlot) wire = w;
    }
    Propagate();
    for (const Out &o : c.outs) EXPECT_TRUE(Is(d.DCOAt(node, o.slot), o.type)) << o.slot << " " << o.type;
    // With no wire to examine the expected bits are compared with themselves, so such a row checks
    // its outputs and the broken flag only.
    EXPECT_EQ(wire ? State(wire) & 0x7FD0 : c.wireBits, c.wireBits);
    EXPECT_EQ(Flags(node) & kNodeBroken, c.broken);
  }
  EXPECT_EQ(Asserts(), 0);
}

// In place and the constant rule of the array outputs; the index outputs
// of a 2-D maximum lend nothing; a VISA session of the accepted class.
TEST_F(TypeProp, ArrayOutputsReuseTheirInputUnlessConstant) {
  // ip 2 is slot 1 plus one, the array itself. A constant array may not be reversed where it lies,
  // so the output then gets its own buffer and is marked constant in turn.
  for (bool constant : {false, true}) {
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, "1DRV");
    d.Wire(d.Constant(T("[1]f64"), constant), {d.TermAt(node, 1)});
    Propagate();
    EXPECT_EQ(kx::ObjRec<ParameterRec>(v_.bd, d.DCOAt(node, 0))->ip, constant ? 0 : 2);
    EXPECT_EQ(Dsw(d.DCOAt(node, 0)) & kDSWConstant, constant ? kDSWConstant : 0);
  }
  FreshVI fresh(this);
  // Accepts exactly one class of session. In the table above a refnum of another class gets wire
  // bit 0x40; here the matching one passes with no bits at all.
  TypePropHooks().visaRefnumClassOK = [](int32, ConstTDPtr td) -> Bool32 {
    const Bytes want = tdtest::TD("r6<Instr>");
    return TDCompare(td, want.data()) == 0;
  };
  Diagram d(v_.bd);
  const int32 node = Prim(d, "VCLS");
  const int32 w = d.Wire(d.Constant(T("r6<Instr>"), false), {d.TermAt(node, 1)});
  Propagate();
  EXPECT_EQ(State(w) & 0x7FD0, 0);
  EXPECT_EQ(Flags(node) & kNodeBroken, 0);
}

}  // namespace

// ---- Group 3 ----

namespace {

// Turns the first dimension of an array type into a fixed one by writing the word at byte 6:
// length 12 becomes 0x8000000C. The notation must therefore be an array; in another type these
// bytes mean something else.
Bytes Fixed(const char *notation, int32 length) {
  Bytes b = tdtest::TD(notation);
  kx::TDPut32(b.data() + 6, static_cast<int32>(0x80000000u) | length);
  return b;
}

TEST_F(TypeProp, Group3NodesTypeTheirOutputs) {
  Bytes named = tdtest::TD("i32");
  tdtest::AddName(named, "x1");
  // The array is put together by hand so that its element keeps a name: the 6-byte header and one
  // 4-byte dimension stay, the named int32 is appended, and the size is set last because the total
  // has changed.
  Bytes namedArray = tdtest::TD("[1]i32");
  namedArray.resize(6 + 4);  // header and one dimension
  namedArray.insert(namedArray.end(), named.begin(), named.end());
  kx::TDPut32(namedArray.data() + 6, static_cast<int32>(0x80000000u) | 300);
  tdtest::SetSize(namedArray);
  struct Case {
    // BTS# takes the smallest integer that holds the fixed count of booleans: 8 give a u8, 12 a
    // u16, and an array of unknown length a u32. SIZE gives an int32 for one dimension and an
    // array of int32 for three.
    const char *code;
    Bytes in;
    bool wholeFlag;
    const char *out;  // null: not checked
    int wireBits, broken;
  } const cases[] = {
      {"BTS#", Fixed("[1]b", 12), false, "u16", 0, 0},
      {"BTS#", Fixed("[1]b", 8), false, "u8", 0, 0},
      {"BTS#", tdtest::TD("[1]b"), false, "u32", 0, 0},
      {"SIZE", tdtest::TD("[1]f64"), false, "i32", 0, 0},
      {"SIZE", tdtest::TD("[3]f64"), false, "[1]i32", 0, 0},
      {"CTOA", tdtest::TD("{u8,u8}"), false, "[1]u8", 0, 0},
      {"CTOA", tdtest::TD("{u8,s}"), false, nullptr, 0x100, 4},
      {"ATOC", Fixed("[1]f64", 3), true, "{f64,f64,f64}", 0, 0},
      {"HPEK", tdtest::TD("i32"), false, nullptr, 0, 4},
      // 256 copies of a 166-byte element would pass the largest descriptor.
      {"ATOC", Fixed("[1]{i32*40}", 300), true, nullptr, 0x100, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, c.code);
    // For Array To Cluster the flag takes the element count from the array's fixed size, so three
    // elements give a cluster of three.
    if (c.wholeFlag) kx::OHeapWord(v_.bd, node) |= 0x80000;
    TypeID id = 0;
    ASSERT_EQ(TMRegisterTD(v_.vi, const_cast<uInt8 *>(c.in.data()), &id), 0);
    const int32 w = d.Wire(d.Constant(id, false), {d.TermAt(node, 1)});
    Propagate();
    EXPECT_TRUE(!c.out || Is(d.DCOAt(node, 0), c.out)) << (c.out ? c.out : "");
    EXPECT_EQ(State(w) & 0x7FD0, c.wireBits);
    EXPECT_EQ(Flags(node) & kNodeBroken, c.broken);
  }
  // Array To Cluster of a fixed 300-element array: 256 elements, the
  // copies' names numbered up from the element's digit.
  FreshVI fresh(this);
  Diagram d(v_.bd);
  const int32 node = Prim(d, "ATOC");
  kx::OHeapWord(v_.bd, node) |= 0x80000;
  TypeID id = 0;
  ASSERT_EQ(TMRegisterTD(v_.vi, namedArray.data(), &id), 0);
  d.Wire(d.Constant(id, false), {d.TermAt(node, 1)});
  Propagate();
  const Bytes out = TypeOf(d.DCOAt(node, 0));
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(TDCode(out.data()), kTDCluster);
  // The fixed size is 300, but the cluster stops at 256 elements, without breaking the node.
  EXPECT_EQ(TDCount(out.data()), 256);
  // Reads the name of element i. Names are Pascal strings with the length in the first byte, and a
  // null pointer means an element without a name, given back as an empty string.
  auto nameAt = [&](int32 i) {
    ConstPStr p = TDName(TDElem(out.data(), i));
    return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : std::string();
  };
  EXPECT_EQ(nameAt(0), "x1");
  EXPECT_EQ(nameAt(3), "x4");
  // The digit rises with the position, from x1 at 0 to x4 at 3, but it stays one digit: everything
  // far along, such as element 200, is x9. The copies' names are therefore not unique.
  EXPECT_EQ(nameAt(200), "x9");
  EXPECT_EQ(Flags(node) & kNodeBroken, 0);
}

}  // namespace

namespace {

// Read File: the data by the file's kind, an array per count element.
TEST_F(TypeProp, ReadFileTypesItsDataByFileKindAndCount) {
  // The count decides the dimensions: a single number gives one, a cluster of two numbers gives
  // two, and no count gives the bare type. Without a type the data is a string. A complex number
  // in the count is refused, and the data falls back to that string.
  struct Case {
    const char *refnum, *type, *count, *data;
    int broken;
  } const cases[] = {
      {"r2", nullptr, nullptr, "s", 0},
      {"r2", "f64", "{i32,i32}", "[2]f64", 0},
      {"r2", "f64", "u16", "[1]f64", 0},
      {"r2", nullptr, "{c64}", "s", 4},
      {"r2", "f64", nullptr, "f64", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.refnum) + " " + (c.type ? c.type : "-") + " " + (c.count ? c.count : "-"));
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, "READ");
    // Slot 11 is the refnum, 4 the type, 6 the count and 2 the data coming out. Refnum and output
    // are used in all cases, the other two only where the row names them.
    d.Wire(d.Constant(T(c.refnum), false), {d.TermAt(node, 11)});
    if (c.type) d.Wire(d.Constant(T(c.type), false), {d.TermAt(node, 4)});
    if (c.count) d.Wire(d.Constant(T(c.count), false), {d.TermAt(node, 6)});
    Propagate();
    EXPECT_TRUE(Is(d.DCOAt(node, 2), c.data));
    EXPECT_EQ(Flags(node) & kNodeBroken, c.broken);
  }
}

}  // namespace

// ---- The rest of group 3, the shape helpers, refused inputs ----

namespace {

TEST_F(TypeProp, MoreGroup3NodesTypeTheirOutputs) {
  struct Wired {
    int32 slot;
    const char *type;
  };
  // Many rows differ from a neighbour in one input, to show which one decides. CAST gives the type
  // at slot 2, and a string when that is unwired or refused; BSEL takes the wider of its two
  // values and is broken when one is missing; MXMN converts the int16 beside a float64 and marks
  // just that wire.
  struct Case {
    const char *code;
    std::vector<Wired> in;
    bool flag;        // node flag 0x80000
    int32 outSlot;    // -1: not checked
    const char *out;
    int32 badSlot;    // the input whose wire shows `wireBits` (-1: none)
    int wireBits, broken;
  } const cases[] = {
      {"CAST", {{1, "i32"}, {2, "u16"}}, false, 0, "u16", -1, 0, 0},
      {"CAST", {{1, "i32"}}, false, 0, "s", -1, 0, 0},
      {"CAST", {{1, "i32"}, {2, "[2]i32"}}, false, 0, "s", 2, 0x100, 4},
      {"CAST", {{1, "{s,i32}"}, {2, "i32"}}, false, 0, "i32", 1, 0x100, 4},
      {"BSEL", {{1, "b"}, {2, "i16"}, {3, "f64"}}, false, 0, "f64", -1, 0, 0},
      {"BSEL", {{1, "b"}, {2, "s"}}, false, 0, "s", -1, 0, 4},
      {"BSEL", {{1, "b"}, {2, "s"}, {3, "i32"}}, false, 0, "s", 3, 0x100, 4},
      {"ROXL", {{2, "f64"}}, false, 0, "u32", -1, 0, 0},
      {"ROXR", {{2, "u8"}}, false, 0, "u8", -1, 0, 0},
      {"ROXL", {}, false, 0, "i32", -1, 0, 4},
      {"$SUB", {{1, "s"}, {2, "f64"}}, false, 0, "s", -1, 0, 0},
      {"$SPL", {{3, "s"}}, false, 1, "s", -1, 0, 4},
      {"$SPL", {{3, "s"}, {4, "s"}}, false, 0, "s", -1, 0, 0},
      {"IDXs", {{1, "[1]s"}, {2, "i32"}}, false, 0, "s", -1, 0, 0},
      {"SELs", {{1, "b"}, {2, "s"}, {3, "s"}}, false, 0, "s", -1, 0, 0},
      {"FMTs", {{1, "s"}, {3, "{i32}"}}, false, 0, "s", 3, 0x100, 4},
      {"FMTs", {{1, "s"}, {3, "u8"}}, false, 0, "s", -1, 0, 0},
      {"T2A", {{2, "s"}, {4, "[2]i32"}}, false, 0, "[2]i32", -1, 0, 0},
      {"T2A", {{2, "s"}, {4, "[2]b"}}, false, 0, "[2]x", 4, 0x100, 4},
      {"T2A", {{2, "s"}}, false, 0, "[2]x", -1, 0, 0},
      {"A2T", {{2, "[2]b"}}, false, -1, nullptr, 2, 0x100, 4},
      {"A2T", {{2, "[2]s"}}, false, 0, "s", -1, 0, 0},
      {"MATC", {{4, "s"}, {5, "s"}}, false, 2, "s", -1, 0, 0},
      {"RNG", {{2, "i32"}, {3, "i32"}, {4, "i32"}}, false, 0, "i32", -1, 0, 0},
      {"RNG", {{2, "i32"}, {3, "[1]i32"}, {4, "i32"}}, false, 1, "b", -1, 0, 0},
      {"RNG", {{2, "i32"}, {3, "c64"}, {4, "i32"}}, false, -1, nullptr, 3, 0x100, 4},
      {"RNG", {{2, "s"}, {3, "i32"}, {4, "i32"}}, true, -1, nullptr, 2, 0x100, 4},
      {"RNG", {{3, "i16"}}, true, 2, "i16", -1, 0, 4},
      {"MXMN", {{2, "i16"}, {3, "i16"}}, false, 1, "i16", -1, 0, 0},
      {"MXMN", {{2, "i16"}, {3, "f64"}}, false, 0, "f64", 2, 0x10, 0},
      {"MXMN", {{2, "[1]i16"}, {3, "[1]i16"}}, true, 1, "[1]i16", -1, 0, 0},
      {"MXMN", {}, true, 0, "v", -1, 0, 4},
      {"TOLV", {{1, "V"}, {2, "i32"}}, false, 0, "i32", -1, 0, 0},
      {"TOLV", {{1, "i32"}, {2, "i32"}}, false, 0, "i32", 1, 0x100, 4},
      {"GMNU", {{3, "r9"}, {4, "i16"}}, false, -1, nullptr, 4, 0x10, 0},
      {"GMNU", {{3, "r9"}, {4, "s"}}, false, 4, "i32", 4, 0x100, 4},
      // Delete Menu Items has empty slots: its terminals 4 and 5 are the
      // items and the menu bar.
      {"DMNU", {{5, "r9"}, {4, "s"}}, false, 4, "s", -1, 0, 0},
      {"DMNU", {{5, "r9"}, {4, "i32"}}, false, 4, "i32", -1, 0, 0},
      {"DMNU", {{5, "r9"}, {4, "[1]i16"}}, false, 4, "[1]i32", 4, 0x10, 0},
      {"DMNU", {{5, "r9"}, {4, "{i32}"}}, false, -1, nullptr, 4, 0x100, 4},
  };
  for (const Case &c : cases) {
    // The row's position is part of the trace because the codes repeat and would not tell one
    // failing row from another.
    SCOPED_TRACE(std::string(c.code) + " case " + std::to_string(&c - cases));
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, c.code);
    if (c.flag) kx::OHeapWord(v_.bd, node) |= 0x80000;
    std::vector<std::pair<int32, int32>> wires;
    // Each wire is kept with its slot, so that afterwards the expected bits can be asked of one
    // wire and zero of all the others. A refusal reported at the wrong input fails the row.
    for (const Wired &w : c.in) wires.push_back({w.slot, d.Wire(d.Constant(T(w.type), false), {d.TermAt(node, w.slot)})});
    Propagate();
    EXPECT_EQ(Asserts(), 0);
    if (c.outSlot >= 0) {
      EXPECT_TRUE(Is(d.DCOAt(node, c.outSlot), c.out)) << c.out;
    }
    for (const auto &[slot, w] : wires)
      EXPECT_EQ(State(w) & 0x7FD0, slot == c.badSlot ? c.wireBits : 0) << "slot " << slot;
    EXPECT_EQ(Flags(node) & kNodeBroken, c.broken);
  }
}

// Rotate with carry: each output reuses its input unless it is constant.
TEST_F(TypeProp, RotateOutputsReuseVariableInputsOnly) {
  Diagram d(v_.bd);
  const int32 node = Prim(d, "ROXL");
  // Output 0 takes over slot 2, the variable u16, and so has ip 3. Output 1 would take over slot
  // 3, but that boolean is a constant, so it gets 0 and slot 3 lends nothing. Each pair is judged
  // by itself.
  d.Wire(d.Constant(T("u16"), false), {d.TermAt(node, 2)});
  d.Wire(d.Constant(T("b"), true), {d.TermAt(node, 3)});
  Propagate();
  auto parm = [&](int32 slot) { return kx::ObjRec<ParameterRec>(v_.bd, d.DCOAt(node, slot)); };
  EXPECT_EQ(parm(0)->ip, 3);
  EXPECT_NE(parm(2)->dco.flags & kDCOLends, 0);
  EXPECT_EQ(parm(1)->ip, 0);
  EXPECT_EQ(parm(3)->dco.flags & kDCOLends, 0);
}

TEST(TypeHelpers, PolyMatchKinds) {
  // Kind 1 is two of the same shape, 2 an array with a scalar and 3 the reverse, 4 and 5 a cluster
  // on the first or second side, 0 no match. With flag 27 the scalar and array pair gives 4 where
  // it otherwise gives 3, so the kinds cannot be read without the flag.
  struct Case {
    const char *a, *b;
    int32 flag, kind;
    bool isArray;
  } const cases[] = {
      {"i32", "i32", 0, 1, false},        {"[1]i32", "[1]i32", 0, 1, true}, {"[1]i32", "i32", 0, 2, false},
      {"i32", "[1]i32", 0, 3, false},     {"i32", "[1]i32", 27, 4, false},  {"{i32,b}", "s", 0, 4, false},
      {"s", "{f64,f64}", 0, 5, false},   {"s", "p", 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const Bytes a = tdtest::TD(c.a), b = tdtest::TD(c.b);
    // Both results start with values the function does not give, so a call that forgot to write
    // them would fail: isArray left at 2 would count as true in the rows that expect false.
    int32 kind = -1;
    Bool32 isArray = 2;
    EXPECT_EQ(PolyMatchKind(a.data(), b.data(), c.flag, &kind, &isArray), c.kind);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(isArray != 0, c.isArray);
  }
}

TEST(TypeHelpers, NumbersUnsupportedDataAndFlatness) {
  // Only the first element of a cluster counts for unsupported data: a cluster starting with the
  // refused string type gives 1, the same elements in the other order give 0. A one-dimensional
  // array of flat elements still counts as flat, and a second dimension ends that.
  struct Case {
    const char *td;
    int32 otherThanI32, unsupportedAt0, unsupportedAt1, flat;
  } const cases[] = {
      {"i32", 0, 0, 0, 1},
      {"e16(\"a\",\"b\")", 1, 0, 0, 1},
      {"{i32,f64}", 1, 0, 0, 1},
      {"[1]i32", 0, 0, 0, 1},
      {"[2]i32", 0, 0, 0, 0},
      {"[1]s", 0, 0, 0, 0},
      {"c64", 1, 1, 1, 1},
      {"bs", 0, 1, 0, 0},
      {"{bs,i32}", 0, 1, 0, 0},
      {"{i32,bs}", 0, 0, 0, 0},
      {"V", 0, 1, 1, 0},
      {"r2", 0, 1, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.td);
    const Bytes t = tdtest::TD(c.td);
    EXPECT_EQ(TDHasOtherNum(t.data(), kTDI32), c.otherThanI32);
    EXPECT_EQ(TDHasUnsupportedData(t.data(), 0), c.unsupportedAt0);
    EXPECT_EQ(TDHasUnsupportedData(t.data(), 1), c.unsupportedAt1);
    EXPECT_EQ(TDIsFlatOrFlatArray(t.data()), c.flat);
  }
  // Any number counts when the code has a high byte.
  EXPECT_EQ(TDHasOtherNum(tdtest::TD("{s,i32}").data(), 0x103), 1);
  // The other half of that rule: with neither member a number there is nothing to find, and the
  // answer is 0.
  EXPECT_EQ(TDHasOtherNum(tdtest::TD("{s,b}").data(), 0x103), 0);
}

TEST(TypeHelpers, StrippedNumbersKeepNamesAndShape) {
  // Enumerations become their integer and units vanish, at any depth: a cluster of an enumeration
  // and an array of numbers with units keeps its shape around u16 and a plain extended float. A
  // type with nothing to strip comes out as the same bytes.
  struct Case {
    const char *in, *out;
  } const cases[] = {
      {"e8(\"a\",\"b\")", "u8"},
      {"xu(2^-1,3^2)", "x"},
      {"{e16(\"x\"),[1]xu(2^1)}", "{u16,[1]x}"},
      {"{i32,s}", "{i32,s}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    const Bytes in = tdtest::TD(c.in), want = tdtest::TD(c.out);
    Bytes out;
    ASSERT_EQ(TDStripNumDecor(&out, in.data()), int32(want.size()));
    EXPECT_EQ(out, want);
    // Without an output the function only reports the size it would need, and this must equal the
    // size of what it wrote.
    EXPECT_EQ(TDStripNumDecor(nullptr, in.data()), int32(want.size()));
  }
  Bytes named = tdtest::TD("e8(\"a\")");
  tdtest::AddName(named, "level");
  Bytes out, want = tdtest::TD("u8");
  tdtest::AddName(want, "level");
  ASSERT_GT(TDStripNumDecor(&out, named.data()), 0);
  EXPECT_EQ(out, want);
  // The outer definition, its name and its number 7 stay; the enumeration inside is replaced. The
  // sizes of both layers shrink, which the byte comparison covers.
  const Bytes wrapped = tdtest::Named(tdtest::TD("e8(\"a\")"), "def", 7);
  ASSERT_GT(TDStripNumDecor(&out, wrapped.data()), 0);
  EXPECT_EQ(out, tdtest::Named(tdtest::TD("u8"), "def", 7));
}

// Two odd handles combined: the binary rule hands back a type that holds
// together (here: refused, void), never a bare header.
TEST(BinaryRules, AnOutputThatDoesNotHoldTogetherIsRefused) {
  const Bytes h = tdtest::TD("h");
  for (int32 n : {0, 2, 20}) {
    SCOPED_TRACE(n);
    Bytes out;
    const int32 f = BinaryOutputType(&out, h.data(), h.data(), BinaryShape(h.data(), h.data(), n), n, 1);
    ASSERT_GE(out.size(), 4u);
    // The size word in the descriptor must match the bytes really there, as everything that steps
    // over a descriptor uses it. A header announcing more than it has would be read past its end.
    EXPECT_EQ(TDSize(out.data()), int32(out.size()));
    EXPECT_EQ(CheckTDSaneSized(out.data(), int32(out.size())) & ~kTDSaneTolerated, 0);
    if (TDCode(out.data()) == kTDVoid) {
      EXPECT_NE(f & 0x100, 0);
    }
  }
}

// A controller whose type id is past the VI's type list (a damaged file):
// its wire is refused and the node broken, without a consistency failure.
TEST_F(TypeProp, AWireOfATypeTheListLacksIsRefused) {
  // The constant's id of 900 is not in the list of this small VI. Four codes from different groups
  // are tried, as each group reaches its input type by another rule. READ takes its refnum at slot
  // 11, the others have an input at slot 1.
  for (const char *code : {"BSEL", "ADD", "SIZE", "READ"}) {
    SCOPED_TRACE(code);
    FreshVI fresh(this);
    kx::ClearRaisedFailures();
    Diagram d(v_.bd);
    const int32 node = Prim(d, code);
    const int32 slot = std::string(code) == "READ" ? 11 : 1;
    const int32 w = d.Wire(d.Constant(TypeID(900), false), {d.TermAt(node, slot)});
    Propagate();
    EXPECT_EQ(Asserts(), 0);
    // The mask leaves out 0x10, the conversion bit. A mere conversion would not do; a bit that
    // refuses the wire must be set.
    EXPECT_NE(State(w) & 0x7FC0, 0);
    EXPECT_NE(Rec(v_.vi)->flags & kVIBrokenMask, 0u);
  }
}

// A datalog refnum's record type is read where it lies, after the kind.
TEST_F(TypeProp, ADatalogRefnumIsTakenByItsRecordType) {
  // A record of int32 or of a cluster is accepted, and so is the byte-stream file "r2", which has
  // no record. A void record cannot be stored and is refused. Only the refusal bit is compared.
  struct Case {
    const char *refnum;
    int bits;
  } const cases[] = {{"r1(i32)", 0}, {"r1({i32,s})", 0}, {"r2", 0}, {"r1(v)", 0x100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.refnum);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, "FLSH");
    const int32 w = d.Wire(d.Constant(T(c.refnum), false), {d.TermAt(node, 3)});
    Propagate();
    EXPECT_EQ(State(w) & 0x100, c.bits);
  }
}

}  // namespace

// ---- Group 4: files, paths, connections ----

namespace {

TEST_F(TypeProp, FileAndConnectionNodesCheckTheirInputs) {
  struct Wired {
    int32 slot;
    const char *type;
  };
  // A datalog refnum carries its record type: OPEN and NEW build it from the type wired in, and
  // READ hands it out. Inputs that make no sense for such a file, like READ's type at slot 4 or
  // EOF's u16 at slot 5, are refused, though EOF's is fine with "r2". WRIT accepts one record, an
  // array of records or a convertible number.
  struct Case {
    const char *code;
    std::vector<Wired> in;
    int32 outSlot;  // -1: not checked
    const char *out;
    int32 badSlot;
    int wireBits, broken;
  } const cases[] = {
      {"OPEN", {{0, "p"}, {1, "u16"}, {4, "{i32,s}"}}, 5, "r1({i32,s})", -1, 0, 0},
      {"NEW", {{2, "p"}, {7, "f64"}}, 1, "r1(f64)", -1, 0, 0},
      {"READ", {{11, "r1(f64)"}, {9, "i32"}, {10, "u16"}}, 2, "f64", -1, 0, 0},
      {"READ", {{11, "r1(f64)"}, {6, "{i32,i32}"}, {9, "i32"}, {10, "u16"}}, 2, "[2]f64", -1, 0, 0},
      {"READ", {{11, "r1(f64)"}, {4, "i32"}, {9, "i32"}, {10, "u16"}}, -1, nullptr, 4, 0x100, 4},
      {"WRIT", {{7, "r1(f64)"}, {3, "f64"}, {8, "u16"}}, -1, nullptr, 8, 0x100, 4},
      {"WRIT", {{7, "r1(f64)"}, {3, "[1]f64"}}, 3, "[1]f64", -1, 0, 0},
      {"WRIT", {{7, "r1(f64)"}, {3, "i32"}}, 3, "f64", -1, 0, 0},
      {"WRIT", {{7, "r1(f64)"}, {3, "s"}}, -1, nullptr, 3, 0x100, 4},
      {"WRIT", {{7, "r2"}, {3, "i32"}, {5, "b"}, {8, "u16"}, {9, "i32"}}, -1, nullptr, 5, 0x100, 4},
      {"WRIT", {{7, "r2"}, {3, "s"}, {5, "b"}, {8, "u16"}, {9, "i32"}}, -1, nullptr, -1, 0, 0},
      {"EOF", {{4, "r1(f64)"}, {5, "u16"}}, -1, nullptr, 5, 0x100, 4},
      {"EOF", {{4, "r2"}, {5, "u16"}}, -1, nullptr, -1, 0, 0},
      {"LOCK", {{5, "r1(i32)"}, {2, "i32"}}, -1, nullptr, 2, 0x100, 4},
      {"LOCK", {{5, "r2"}, {2, "i32"}, {6, "u16"}}, -1, nullptr, -1, 0, 0},
      {"LIST", {{5, "p"}}, 6, "i32", -1, 0, 0},
      {"BPTH", {{1, "p"}, {2, "s"}}, 0, "p", -1, 0, 0},
      {"BPTH", {{1, "p"}, {2, "i32"}}, -1, nullptr, 2, 0x100, 4},
      {"TCWT", {{3, "r5"}, {4, "s"}}, -1, nullptr, -1, 0, 0},
      {"TCWT", {{3, "r5"}, {4, "[1]i32"}}, -1, nullptr, 4, 0x100, 4},
      {"TCWT", {{3, "r5"}, {4, "[1]u8"}}, 4, "[1]u8", -1, 0, 0},
      {"TCWT", {{3, "r5"}, {4, "f64"}}, -1, nullptr, 4, 0x100, 4},
      {"CCLS", {{1, "r7x0F"}}, -1, nullptr, -1, 0, 0},
      {"CCLS", {{1, "r8.1"}}, -1, nullptr, -1, 0, 0},
      {"CCLS", {{1, "r8.2(v)"}}, -1, nullptr, -1, 0, 0},
      {"CCLS", {{1, "i32"}}, -1, nullptr, 1, 0x100, 4},
      {"COPN", {{2, "s"}, {3, "r8.1"}}, -1, nullptr, 3, 0x40, 4},
      {"COPN", {{2, "s"}, {3, "r8.2(v)"}}, -1, nullptr, -1, 0, 0},
      {"AOPN", {{2, "r7x0F"}}, 0, "r7x0F", -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " case " + std::to_string(&c - cases));
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, c.code);
    std::vector<std::pair<int32, int32>> wires;
    // As in the group 3 table, the slot goes with the wire: exactly one wire may show the expected
    // bits and the rest must show none.
    for (const Wired &w : c.in) wires.push_back({w.slot, d.Wire(d.Constant(T(w.type), false), {d.TermAt(node, w.slot)})});
    Propagate();
    EXPECT_EQ(Asserts(), 0);
    if (c.outSlot >= 0) {
      EXPECT_TRUE(Is(d.DCOAt(node, c.outSlot), c.out)) << c.out;
    }
    for (const auto &[slot, w] : wires)
      EXPECT_EQ(State(w) & 0x7FD0, slot == c.badSlot ? c.wireBits : 0) << "slot " << slot;
    EXPECT_EQ(Flags(node) & kNodeBroken, c.broken);
  }
}

// Read and Write clear the editor's backup mark once a refnum other than a
// byte-stream file's is wired.
TEST_F(TypeProp, ReadAndWriteClearTheBackupMarkForDatalogFiles) {
  struct Case {
    const char *code, *refnum;
    int32 slot;
    bool cleared;
  } const cases[] = {{"READ", "r1(i32)", 11, true}, {"READ", "r2", 11, false}, {"WRIT", "r1(i32)", 7, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.refnum);
    FreshVI fresh(this);
    Diagram d(v_.bd);
    const int32 node = Prim(d, c.code);
    // The mark is set by hand before the refnum is wired. It survives a byte-stream file and is
    // cleared by a datalog refnum, for both reading and writing.
    kx::OHeapWord(v_.bd, node) |= 0x400000;
    d.Wire(d.Constant(T(c.refnum), false), {d.TermAt(node, c.slot)});
    Propagate();
    EXPECT_EQ((Flags(node) & 0x400000) == 0, c.cleared);
  }
}

}  // namespace

namespace {

// A primitive's parameter whose type id the VI's list lacks (a damaged
// file) is given an entry of its own before its terminal check.
TEST_F(TypeProp, AParameterWithoutATypeIsCheckedWithoutAFailure) {
  for (const char *code : {"ADD", "SIZE", "FLSH"}) {
    SCOPED_TRACE(code);
    FreshVI fresh(this);
    kx::ClearRaisedFailures();
    Diagram d(v_.bd);
    const int32 node = Prim(d, code);
    const int32 slot = std::string(code) == "FLSH" ? 3 : 1;
    // The parameter's id is set to 0 after the node was made, as if read from a damaged file. The
    // wire brings a good type, so the walk has to give the parameter an entry instead of giving
    // up.
    kx::ObjRec<ParameterRec>(v_.bd, d.DCOAt(node, slot))->dco.typeDesc = 0;
    d.Wire(d.Constant(T(std::string(code) == "FLSH" ? "r2" : "[1]i32"), false), {d.TermAt(node, slot)});
    Propagate();
    // Counts every kind of record, debug lines included, which is stricter than the check for
    // assertions used elsewhere.
    EXPECT_EQ(kx::RaisedFailures().size(), 0u);
    EXPECT_FALSE(TypeOf(d.DCOAt(node, slot)).empty());
  }
}

}  // namespace

// ---- Panel controls fitting the types wired to them ----

namespace {

// Builds panel controls and reads their types from the panel heap. Display objects and controllers
// each hold a type id of their own, so tests look at both: Own reads the object's, TypeOf with
// v_.fp the controller's.
class Fitting : public TypeProp {
 protected:
  // A numeric control (no controller) of the type.
  int32 Numeric(const char *notation) {
    // Made as a bare display object and not through Control. There is then no controller to keep
    // in step, which is what an element inside a cluster or array looks like.
    const int32 n = paneltest::VI::New(v_.fp, "Numeric");
    kx::ObjRec<DataDisplayObjectRec>(v_.fp, n)->typeDesc = v_.Type(notation);
    return n;
  }
  // The cluster's own type and its element controls are given separately and need not agree. That
  // makes a damaged control possible, such as a cluster object typed as an int32.
  int32 Cluster(const char *notation, std::initializer_list<const char *> elems) {
    const int32 c = v_.Control("Cluster", v_.Type(notation));
    for (const char *e : elems) diagbuild::Append(v_.fp, c, offsetof(ClusterRec, ddoList), Numeric(e));
    return c;
  }
  int32 Array(const char *notation, const char *elem) {
    const int32 a = v_.Control("Array", v_.Type(notation));
    kx::ObjRec<ArrayRec>(v_.fp, a)->elementDdo = Numeric(elem);
    return a;
  }
  Bytes Own(int32 ddo) { return kxtp::TypeOfID(v_.fp, kx::ObjRec<DataDisplayObjectRec>(v_.fp, ddo)->typeDesc); }
  // An indicator's panel terminal on the diagram, wired from a constant.
  int32 WiredIndicator(int32 dco, const char *notation) {
    // Marks the controller as an indicator's and gives it a terminal on the diagram. The terminal
    // lies in the diagram heap but its dco field is an offset in the panel heap; its class tells
    // the two cases apart.
    kx::ObjRec<DataControllerRec>(v_.fp, dco)->flags |= kDCOOutput;
    Diagram d(v_.bd);
    const int32 t = diagbuild::Make(v_.bd, kClassFPTerminal);
    auto *r = kx::ObjRec<TerminalRec>(v_.bd, t);
    r->owner = d.self;
    r->dco = dco;
    // The record pointer r is not used after this point: it points into the heap block, which may
    // move when the list grows.
    diagbuild::Append(v_.bd, d.self, kNodeTermList, t);
    return d.Wire(d.Constant(T(notation), false), {t});
  }
};

TEST_F(Fitting, ControlsAnswerWhatTheyCanShow) {
  struct Case {
    const char *name;
    // The control is made by a function called inside the loop, so each row gets its own and none
    // is built before it is needed.
    std::function<int32()> make;
    const char *offered;
    int32 answer;
    const char *proposalAfter;  // null: the control's own type
  } const cases[] = {
      {"cluster of another count", [&] { return Cluster("{i32,f64}", {"i32", "f64"}); }, "{i32,f64,i32}", 0x1000,
       "{i32,f64,i32}"},
      {"cluster of convertible elements", [&] { return Cluster("{i32,f64}", {"i32", "f64"}); }, "{i16,f32}", 0,
       "{i16,f32}"},
      {"cluster offered a number", [&] { return Cluster("{i32}", {"i32"}); }, "i32", 0x100, "i32"},
      // A damaged file: a cluster control whose own type is not a cluster.
      {"cluster typed as a number", [&] { return Cluster("i32", {"i32"}); }, "{i32}", 0x100, "{i32}"},
      {"array typed as a number", [&] { return Array("i32", "i32"); }, "[1]i32", 0x100, "[1]i32"},
      {"2-D array offered 1-D", [&] { return Array("[2]f64", "f64"); }, "[1]f64", 0x200, "[1]f64"},
      {"array offered a string", [&] { return Array("[1]f64", "f64"); }, "s", 0x100, "s"},
      {"array of numbers", [&] { return Array("[1]f64", "f64"); }, "[1]i32", 0, "[1]i32"},
      {"numeric offered a complex", [&] { return Numeric("f64"); }, "c64", 0x100, nullptr},
      {"numeric offered an enumeration", [&] { return Numeric("i32"); }, "e16(\"a\")", 0x100, nullptr},
      {"numeric offered a string", [&] { return Numeric("i32"); }, "s", 0x100, nullptr},
      {"type definition", [&] { return v_.Control("Type Definition", v_.Type("f64")); }, "i32", 0x11, nullptr},
      {"refnum of another kind", [&] { return v_.Control("RefNum", v_.Type("r2")); }, "r1(i32)", 0x4000, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32 ddo = c.make();
    const Bytes own = Own(ddo);
    Bytes proposal = tdtest::TD(c.offered);
    // Both sides are masked, so the 0x11 of the type definition is compared as 0x10; its lowest
    // bit is not tested. The proposal is passed in and out: a control that can follow leaves the
    // offered type in it, while for a null proposalAfter its own type is put there.
    EXPECT_EQ(FitControlType(v_.fp, ddo, &proposal, 0) & 0x7FD0, c.answer & 0x7FD0);
    EXPECT_EQ(proposal, c.proposalAfter ? tdtest::TD(c.proposalAfter) : own);
    EXPECT_EQ(Own(ddo), own);  // asking never retypes
  }
  // A refnum offered to a numeric is taken as its number.
  Bytes ref = tdtest::TD("r2");
  tdtest::AddName(ref, "file");
  Bytes want = tdtest::TD("u32");
  tdtest::AddName(want, "file");
  EXPECT_EQ(FitControlType(v_.fp, Numeric("u32"), &ref, 0), 0);
  EXPECT_EQ(ref, want);
}

// A probe's indicator shows what is wired: it takes the type and its
// format follows; a normal VI's indicator keeps its type and the wire is
// marked converted.
TEST_F(Fitting, AnIndicatorTakesTheWiredTypeOnlyInAProbe) {
  // The format word follows the kind of number: 5 after float64, 65 after a u8 and 64 after an
  // int16. Flag 0x8000 shows that the control was really retyped. It stays off in a normal VI, and
  // also in a probe that already has the wired type.
  struct Case {
    int32 viType;
    const char *own, *wired, *after;
    int32 format, wireBits;
    bool retyped;
  } const cases[] = {
      {kVITypeProbe, "i32", "f64", "f64", 5, 0, true},
      {kVITypeProbe, "f64", "u8", "u8", 65, 0, true},
      {kVITypeProbe, "f64", "i16", "i16", 64, 0, true},
      {kVITypeNormal, "i32", "f64", "i32", 0, 0, false},
      // The round trip leaves a control of the wired type untouched.
      {kVITypeProbe, "f64", "f64", "f64", 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.own) + " <- " + c.wired);
    FreshVI fresh(this);
    // FreshVI has just made it a normal VI, so the kind is set afterwards and before the
    // propagation that depends on it.
    Rec(v_.vi)->viType = c.viType;
    int32 dco = 0;
    const int32 num = v_.Control("Numeric", v_.Type(c.own), &dco);
    const int32 w = WiredIndicator(dco, c.wired);
    Propagate();
    EXPECT_EQ(Asserts(), 0);
    EXPECT_EQ(Own(num), tdtest::TD(c.after));
    EXPECT_EQ(TypeOf(dco, v_.fp), tdtest::TD(c.after));
    EXPECT_EQ(kx::ObjRec<NumericRec>(v_.fp, num)->format, c.format);
    EXPECT_EQ((kx::PartHdr(v_.fp, num)->flags & 0x8000) != 0, c.retyped);
    EXPECT_EQ(State(w) & kSigTypeBits, c.wireBits);
  }
}

// A cluster indicator of a probe takes a wired cluster of other numbers
// element by element; one of another count is refused and kept.
TEST_F(Fitting, AProbesClusterIndicatorIsRetypedElementByElement) {
  Rec(v_.vi)->viType = kVITypeProbe;
  int32 dco = 0;
  const int32 c = v_.Control("Cluster", v_.Type("{i32,f64}"), &dco);
  std::vector<int32> elems;
  for (const char *e : {"i32", "f64"}) {
    elems.push_back(Numeric(e));
    diagbuild::Append(v_.fp, c, offsetof(ClusterRec, ddoList), elems.back());
  }
  WiredIndicator(dco, "{u8,f32}");
  Propagate();
  // The change has to arrive in three places: the cluster's own type, each element control and the
  // controller. Were one left out, the panel would show data laid out in one way by the rules of
  // another.
  EXPECT_EQ(Own(c), tdtest::TD("{u8,f32}"));
  EXPECT_EQ(Own(elems[0]), tdtest::TD("u8"));
  EXPECT_EQ(TypeOf(dco, v_.fp), tdtest::TD("{u8,f32}"));
}

}  // namespace

namespace {

TEST(DisplayHelpers, TypeNamesWithoutLeadingBlanks) {
  struct Case {
    Bytes td;
    const char *name;
  } const cases[] = {{tdtest::TD("f64\"level\""), "level"}, {tdtest::TD("f64\"  gain\""), "gain"},
                     {tdtest::TD("f64"), ""},                  {tdtest::TD("f64\"   \""), ""}};
  for (const Case &c : cases) {
    // Filled with a false length and character beforehand, so a function that returned without
    // writing an empty name would be noticed. 256 bytes hold the length byte and the longest
    // Pascal string.
    uInt8 name[256] = {9, 'x'};
    EXPECT_EQ(GetTDName(c.td.data(), name), c.name[0] ? 1 : 0) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), c.name);
  }
}

TEST_F(Fitting, AChartsHistoryTypeHoldsAFixedArrayOfItsElement) {
  // A single value and a one-dimensional array both lead to a history of one dimension; a
  // two-dimensional array keeps its two. A cluster is taken as one point, so the cluster itself
  // becomes the element.
  struct Case {
    const char *data;
    int32 dims;
    const char *elem;
  } const cases[] = {{"f64", 1, "f64"}, {"[1]i16\"trace\"", 1, "i16"}, {"[2]f64", 2, "f64"}, {"{u32,u32}\"pair\"", 1, "{u32,u32}"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data);
    Bytes data = tdtest::TD(c.data);
    // A cluster's elements with bit 0x1000 of their flag word, which the
    // history's element does not keep.
    if (data[2] == kTDCluster)
      for (int32 i = 0; i < 2; ++i) const_cast<uInt8 *>(TDElem(data.data(), i))[3] |= kTDFlagNoShrink1;
    // 1024 is the history's length. The 0x80000400 expected in the first dimension is that number
    // with the fixed-size bit; a second dimension stays open, as -1.
    const TypeID id = MakeChartHistoryType(v_.fp, data.data(), 1024);
    ASSERT_GT(id, 0);
    const Bytes h = kxtp::TypeOfID(v_.fp, id);
    ASSERT_EQ(TDCount(h.data()), 5);
    ConstTDPtr std38 = TDTableEntry(38);
    for (int32 i : {0, 1, 2, 4}) EXPECT_EQ(TDCompare(TDElem(h.data(), i), TDElem(std38, i)), 0) << i;
    ConstTDPtr a = TDElem(h.data(), 3);
    ASSERT_EQ(TDCode(a), kTDArray);
    ASSERT_EQ(TDCount(a), c.dims);
    EXPECT_EQ(uInt32(kx::TDGet32(a + 6)), 0x80000400u);
    if (c.dims == 2) {
      EXPECT_EQ(kx::TDGet32(a + 10), -1);
    }
    ConstTDPtr e = TDArrayElem(a);
    const Bytes want = tdtest::TD(c.elem);
    EXPECT_EQ(Bytes(e, e + TDSize(e)), want);  // no name, no element flags
  }
}

TEST_F(Fitting, AnEmptyClusterTypeIsMadeForDisplayObjectsOnly) {
  int32 dco = 0;
  const int32 numeric = v_.Control("Numeric", T("f64"), &dco);
  const TypeID id = MakeEmptyClusterType(v_.fp, v_.fp, numeric);
  ASSERT_GT(id, 0);
  EXPECT_EQ(kxtp::TypeOfID(v_.fp, id), tdtest::TD("{}"));
  // The controller of the same numeric is refused with 0, which is no valid type id, so callers
  // can tell a refusal from a result.
  EXPECT_EQ(MakeEmptyClusterType(v_.fp, v_.fp, dco), 0);
}

// An indicator may stay unwritten when its terminal is unwired or sits in a
// case structure or a For Loop.
TEST_F(Fitting, AnIndicatorInACaseOrForLoopMayStayUnwritten) {
  // The last row has a control instead of an indicator inside a case structure: the answer is 0,
  // since nothing on the diagram is meant to write it. A While Loop gives 0 as well, unlike the
  // case structure and the For Loop.
  struct Case {
    int32 structure;  // 0: the top diagram
    bool wired, indicator;
    int32 may;
  } const cases[] = {{0, true, true, 0},           {0, false, true, 1},
                     {kClassSelect, true, true, 1}, {kClassForLoop, true, true, 1},
                     {kClassWhileLoop, true, true, 0}, {kClassSelect, true, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.structure) + (c.wired ? " wired" : " unwired"));
    FreshVI fresh(this);
    int32 dco = 0;
    v_.Control("Numeric", T("f64"), &dco);
    if (c.indicator) kx::ObjRec<DataControllerRec>(v_.fp, dco)->flags |= kDCOOutput;
    Diagram top(v_.bd);
    std::unique_ptr<Diagram> inner;
    if (c.structure) {
      const int32 s = top.Node(c.structure);
      inner = std::make_unique<Diagram>(v_.bd, s);
    }
    Diagram &d = inner ? *inner : top;
    const int32 t = diagbuild::Make(v_.bd, kClassFPTerminal);
    kx::ObjRec<TerminalRec>(v_.bd, t)->owner = d.self;
    kx::ObjRec<TerminalRec>(v_.bd, t)->dco = dco;
    diagbuild::Append(v_.bd, d.self, kNodeTermList, t);
    // The terminal is entered in two lists: the self node's in the diagram heap and the
    // controller's in the panel heap. The function is given the controller and finds the diagram
    // through this second list, and no propagation runs before it.
    diagbuild::Append(v_.fp, dco, offsetof(DataControllerRec, termList), t);
    if (c.wired) d.Wire(d.Constant(T("f64")), {t});
    EXPECT_EQ(IndicatorMayStayUnwritten(v_.fp, dco), c.may);
  }
}

}  // namespace

namespace {

// A control's type name follows its label.
TEST_F(Fitting, TheTypeNameFollowsTheLabel) {
  // The result tells whether anything changed: 1 after a new label, 0 when asked again. An empty
  // label takes the name off, and that counts as a change. The number's code stays float64
  // throughout.
  partfake::Texts texts;
  const int32 num = v_.Control("Numeric", T("f64\"old\""));
  const int32 label = paneltest::VI::New(v_.fp, "Label");
  paneltest::VI::AddPart(v_.fp, num, label, kPartLabel);
  texts.Give(v_.fp, label, "gain");
  EXPECT_EQ(SyncTDNameWithLabel(v_.fp, num), 1);
  EXPECT_EQ(kxtp::NameOf(Own(num)), "gain");
  EXPECT_EQ(TDCode(Own(num).data()), kTDF64);
  EXPECT_EQ(SyncTDNameWithLabel(v_.fp, num), 0);  // already in step
  texts.Give(v_.fp, label, "");
  EXPECT_EQ(SyncTDNameWithLabel(v_.fp, num), 1);
  EXPECT_EQ(kxtp::NameOf(Own(num)), "");
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace

namespace {

// A numeric's display follows a new type: its format word, and the unit
// label's text for a number with units.
TEST_F(Fitting, ANumericsDisplayFollowsItsNewType) {
  struct Case {
    const char *from;
    Bytes to;
    int16 format;
    const char *unit;  // the unit label's text afterwards
  } const cases[] = {{"f64", tdtest::TD("i32"), 64, "-"},
                     {"f64", tdtest::TD("u8"), 65, "-"},
                     {"i32", tdtest::TD("f64"), -2, "-"},
                     {"f64", tdtest::TD("f32"), 7, "-"},
                     {"f64", kxtp::Numeric(kTDF64Unit, {3, 0, 1, 0, 2, 0, 0xFF, 0xFF}), 7, "m s^-1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.from);
    FreshVI fresh(this);
    partfake::Texts texts;
    const int32 num = v_.Control("Numeric", T(c.from));
    // Starts from 7, a value none of the changed rows ends with. Going from float64 to float32
    // keeps it, so a format chosen for floats survives a change of width.
    kx::ObjRec<NumericRec>(v_.fp, num)->format = 7;
    const int32 label = paneltest::VI::New(v_.fp, "Label");
    paneltest::VI::AddPart(v_.fp, num, label, kPartUnitLabel);
    // The dash is a marker: types without units must leave the label's text alone. For metre to
    // the 1 and second to the -1, stored as FF FF, the label becomes "m s^-1".
    texts.Give(v_.fp, label, "-");
    EXPECT_EQ(SuitNumToTD(v_.fp, num, c.to.data()), 1);
    EXPECT_EQ(kx::ObjRec<NumericRec>(v_.fp, num)->format, c.format);
    EXPECT_EQ(partfake::Texts::Of(v_.fp, label), c.unit);
  }
  // Without its unit label a number with units cannot be shown.
  const int32 bare = v_.Control("Numeric", T("f64"));
  const Bytes metres = kxtp::Numeric(kTDF64Unit, {3, 0, 1, 0});
  EXPECT_EQ(SuitNumToTD(v_.fp, bare, metres.data()), 0);
}

}  // namespace

namespace {

// An array control's type takes another dimension count, name kept.
TEST_F(Fitting, AnArrayControlsTypeTakesADimensionCount) {
  const int32 arr = Array("[1]f64\"samples\"", "f64");
  EXPECT_EQ(SetArrayControlTypeDims(v_.fp, arr, 1), mgNoErr);
  // Asking for the count the array already has succeeds without marking the control as changed;
  // the mark 0x8000 comes only with the step to three dimensions.
  EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(v_.fp, arr)->grouper.hdr.flags & 0x8000, 0);
  EXPECT_EQ(SetArrayControlTypeDims(v_.fp, arr, 3), mgNoErr);
  EXPECT_EQ(TDCount(Own(arr).data()), 3);
  EXPECT_EQ(kxtp::NameOf(Own(arr)), "samples");
  EXPECT_EQ(TDCode(TDArrayElem(Own(arr).data())), kTDF64);
  EXPECT_NE(kx::ObjRec<DataDisplayObjectRec>(v_.fp, arr)->grouper.hdr.flags & 0x8000, 0);
  EXPECT_EQ(SetArrayControlTypeDims(v_.fp, arr, 2), mgNoErr);
  EXPECT_EQ(TDCount(Own(arr).data()), 2);
  // An array needs at least one dimension, and an object that is no array has none to set. Both
  // give an argument error.
  EXPECT_EQ(SetArrayControlTypeDims(v_.fp, arr, 0), mgArgErr);
  EXPECT_EQ(SetArrayControlTypeDims(v_.fp, Numeric("f64"), 2), mgArgErr);
}

}  // namespace

namespace {

// ---- Type changes (SetType) ----

class Retyping : public Fitting {
 protected:
  // The base class goes first, as it prepares the VI and resets the other hooks. The log is static
  // and would otherwise still hold the previous test's entries, and perhaps its request to fail.
  void SetUp() override {
    Fitting::SetUp();
    Log().clear();
    // Notes the object about to be changed and can refuse on request. Retyping has to ask for the
    // backup before it touches anything, or a refusal could not leave the object as it was.
    ObjEditHooks().undoBackupObj = [](OHeap, int32 obj) {
      Log().backups.push_back(obj);
      return Log().failBackup ? MgErr{mFullErr} : MgErr{mgNoErr};
    };
    ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { Log().docMods.push_back(code); };
  }
  void TearDown() override {
    ObjEditHooks().undoBackupObj = nullptr;
    ObjEditHooks().viDocMod = nullptr;
    Fitting::TearDown();
  }
  struct Record {
    std::vector<int32> backups;
    std::vector<uInt32> docMods;
    bool failBackup = false;
    // Replaces the whole record, so failBackup goes back to false together with the lists.
    void clear() { *this = Record{}; }
  };
  static Record &Log() {
    static Record r;
    return r;
  }
  // Hides the fixture's accessor of the same name: here the offset is an object in the panel heap,
  // and the flags come from its part header and not from the diagram heap.
  int32 Flags(int32 obj) { return kx::PartHdr(v_.fp, obj)->flags; }
  FrontPanelDataControllerRec *Dco(int32 dco) { return kx::ObjRec<FrontPanelDataControllerRec>(v_.fp, dco); }
  // Part 0 means the object itself takes the type; otherwise the named part has changed and the
  // object must adapt. A type of 0 stands for the part being removed.
  int32 SetType(int32 obj, int32 part, TypeID t, int32 force = 0) { return ObjSendSetType(v_.fp, obj, part, t, force); }
  // An element control inside a composite.
  int32 Element(int32 owner, const char *notation) {
    // The owner is set by hand because a retyped element passes its change up to its owner.
    // Without it the cluster or array around it would never hear of the new type.
    const int32 e = Numeric(notation);
    kx::PartHdr(v_.fp, e)->owner = owner;
    return e;
  }
};

// A numeric retyped: it and its controller take the type; a change of
// layout clears the data pairs and marks both changed, one that keeps the
// layout keeps them; the format follows the kind of number.
TEST_F(Retyping, ANumericAndItsControllerFollowANewType) {
  // Adding a name leaves the layout alone, so the offsets 40 and 80 survive; going from float64 to
  // int32 sets both to 0. The third row keeps the type but forces the change, and is then treated
  // as one of layout.
  struct Case {
    const char *from, *to;
    int32 force;
    bool structural;
    int16 format;
  } const cases[] = {{"f64", "i32", 0, true, 64},
                     {"f64", "f64\"gain\"", 0, false, 7},
                     {"f64", "f64", 1, true, 7},
                     {"i32", "u16", 0, true, 65},
                     {"f64", "c64", 0, true, -2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    FreshVI fresh(this);
    Log().clear();
    int32 dco = 0;
    const int32 num = v_.Control("Numeric", T(c.from), &dco);
    // The starting format fits the starting kind, 64 for an integer and 7 for a float, so that
    // int32 to u16 shows the step from 64 to 65.
    kx::ObjRec<NumericRec>(v_.fp, num)->format = c.from[0] == 'i' ? 64 : 7;
    kx::ObjRec<NumericRec>(v_.fp, num)->dsOffset = 40;
    Dco(dco)->dsOffset = 80;
    const TypeID to = T(c.to);
    ASSERT_EQ(SetType(num, 0, to, c.force), 0);
    EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(v_.fp, num)->typeDesc, to);
    EXPECT_EQ(Dco(dco)->dco.typeDesc, to);
    EXPECT_EQ(kx::ObjRec<NumericRec>(v_.fp, num)->dsOffset, c.structural ? 0 : 40);
    EXPECT_EQ(Dco(dco)->dsOffset, c.structural ? 0 : 80);
    EXPECT_EQ((Dco(dco)->dco.flags & 0x8000) != 0, c.structural);
    EXPECT_EQ((Flags(num) & 0x8000) != 0, c.structural);
    EXPECT_EQ(kx::ObjRec<NumericRec>(v_.fp, num)->format, c.format);
    EXPECT_NE(std::find(Log().backups.begin(), Log().backups.end(), num), Log().backups.end());
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST(RetypeFormats, TheFormatWordFollowsTheKindOfNumber) {
  // 64 and 65 belong to signed and unsigned integers and are exchanged only if the format is still
  // the other one's: int32 to int16 keeps a 12. Between complex types 210 and 600 are kept and 7
  // becomes -2. An enumeration going to int32 keeps its 64.
  struct Case {
    int32 from, to;
    int16 format, after;
  } const cases[] = {{kTDF64, kTDI32, 7, 64},     {kTDF64, kTDU8, 7, 65},    {kTDI32, kTDF64, 64, -2},
                     {kTDI32, kTDU16, 64, 65},    {kTDI32, kTDI16, 12, 12},  {kTDU32, kTDI8, 65, 64},
                     {kTDF64, kTDF32, 7, 7},      {kTDF64, kTDCF64, 7, -2},  {kTDCF32, kTDCExt, 210, 210},
                     {kTDCF32, kTDCF64, 600, 600}, {kTDCF32, kTDCF64, 7, -2}, {kTDEnum16, kTDI32, 64, 64}};
  for (const Case &c : cases)
    EXPECT_EQ(NumericFormatAfterRetype(c.from, c.to, c.format), c.after) << c.from << " to " << c.to;
}

// A controller whose int16 flag 0x100 is set records the retyping as a
// modification of the VI; backing up fails: 2 and nothing changed.
TEST_F(Retyping, AControllerRecordsTheChangeAndABackupFailureChangesNothing) {
  int32 dco = 0;
  const int32 num = v_.Control("Numeric", T("f64"), &dco);
  Dco(dco)->dco.dsw = 0x100;
  Dco(dco)->conNum = -1;
  // Sent to the controller with its control as the part, the way a control reports upwards. One
  // modification is recorded, with the code expected here.
  ASSERT_EQ(SetType(dco, num, T("i16"), 0), 0);
  EXPECT_EQ(Log().docMods, std::vector<uInt32>{0x22000000u});
  Log().clear();
  Log().failBackup = true;
  // Taken after the first change, so it is the int16 type. The failed attempt must leave exactly
  // this id, which shows that the backup is asked for before the type is written.
  const TypeID before = kx::ObjRec<DataDisplayObjectRec>(v_.fp, num)->typeDesc;
  EXPECT_EQ(SetType(num, 0, T("u8"), 0), 2);
  EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(v_.fp, num)->typeDesc, before);
}

// A cluster rebuilds its type from an element's new type, or drops the
// element when the new type is none; its controller follows.
TEST_F(Retyping, AClusterRebuildsItsTypeFromAnElement) {
  int32 dco = 0;
  const int32 cl = v_.Control("Cluster", T("{f64,f64}\"pair\""), &dco);
  const int32 a = Element(cl, "f64"), b = Element(cl, "f64");
  for (int32 e : {a, b}) diagbuild::Append(v_.fp, cl, offsetof(ClusterRec, ddoList), e);
  // Sent to the element alone. The element retypes itself and tells its owner; the cluster puts
  // its type together again with int32 in second place, keeps its name, and its controller gets
  // the same type id.
  ASSERT_EQ(SetType(b, 0, T("i32"), 0), 0);
  Bytes own = Own(cl);
  // The names are stripped first because a named cluster has its name wrapped around it, and the
  // count belongs to the type inside.
  ASSERT_EQ(TDCount(TDStripNames(own.data())), 2);
  EXPECT_EQ(TDCode(TDElem(TDStripNames(own.data()), 1)), kTDI32);
  EXPECT_EQ(kxtp::NameOf(own), "pair");
  EXPECT_EQ(Dco(dco)->dco.typeDesc, kx::ObjRec<DataDisplayObjectRec>(v_.fp, cl)->typeDesc);
  EXPECT_NE(Flags(cl) & 0x8000, 0);
  // The element removed: backed up first, the list and the type shrink.
  Log().clear();
  // Type 0 takes element a out. Element b moves from place 1 to place 0 in the list and in the
  // type alike, so the two still match by position.
  ASSERT_EQ(SetType(cl, a, 0, 0), 0);
  EXPECT_EQ(Log().backups.front(), cl);
  EXPECT_EQ(kxtp::List(v_.fp, kx::ObjRec<ClusterRec>(v_.fp, cl)->ddoList), std::vector<int32>{b});
  own = Own(cl);
  ASSERT_EQ(TDCount(TDStripNames(own.data())), 1);
  EXPECT_EQ(TDCode(TDElem(TDStripNames(own.data()), 0)), kTDI32);
  EXPECT_EQ(Dco(dco)->dco.typeDesc, kx::ObjRec<DataDisplayObjectRec>(v_.fp, cl)->typeDesc);
  EXPECT_EQ(Asserts(), 0);
  // A part that is not one of its elements is an inconsistency.
  EXPECT_EQ(SetType(cl, a, T("i8"), 0), mgArgErr);
  EXPECT_EQ(Asserts(), 1);
}

// An array takes its element's new type under its own dimensions and name;
// an index display may take code 7 (uint32) only.
TEST_F(Retyping, AnArrayRebuildsItsTypeFromItsElement) {
  int32 dco = 0;
  // Two dimensions and a name are chosen so that both can be lost: a rebuild from the element
  // alone would give a plain one-dimensional array.
  const int32 arr = v_.Control("Array", T("[2]f64\"grid\""), &dco);
  const int32 elem = Element(arr, "f64");
  kx::ObjRec<ArrayRec>(v_.fp, arr)->elementDdo = elem;
  kx::ObjRec<ArrayRec>(v_.fp, arr)->dsOffset = 12;
  ASSERT_EQ(SetType(elem, 0, T("u16"), 0), 0);
  const Bytes own = Own(arr);
  EXPECT_EQ(TDCount(TDStripNames(own.data())), 2);
  EXPECT_EQ(TDCode(TDArrayElem(TDStripNames(own.data()))), kTDU16);
  EXPECT_EQ(kxtp::NameOf(own), "grid");
  EXPECT_EQ(Dco(dco)->dco.typeDesc, kx::ObjRec<DataDisplayObjectRec>(v_.fp, arr)->typeDesc);
  // The element's size has changed, so the old data offset no longer fits and is cleared, as for a
  // numeric with a new layout.
  EXPECT_EQ(kx::ObjRec<ArrayRec>(v_.fp, arr)->dsOffset, 0);
  const int32 index = Numeric("i32");
  // Makes the numeric the array's index display by its part number. Its type is fixed, so uint32
  // is accepted as what it already has to be, and float64 is an inconsistency that raises an
  // assertion.
  paneltest::VI::AddPart(v_.fp, arr, index, 8002);
  EXPECT_EQ(SetType(arr, index, T("u32"), 0), 0);
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(SetType(arr, index, T("f64"), 0), mgArgErr);
  EXPECT_EQ(Asserts(), 1);
}

// Names and dimensions changed outside propagation reach the controller.
TEST_F(Retyping, NameAndDimensionChangesReachTheController) {
  partfake::Texts texts;
  int32 dco = 0;
  const int32 num = v_.Control("Numeric", T("f64"), &dco);
  const int32 label = paneltest::VI::New(v_.fp, "Label");
  paneltest::VI::AddPart(v_.fp, num, label, kPartLabel);
  texts.Give(v_.fp, label, "gain");
  // The label's text goes into the control's type, and the controller must receive the renamed
  // type too. Were it left with the unnamed one, control and controller would differ at the next
  // comparison.
  ASSERT_EQ(SyncTDNameWithLabel(v_.fp, num), 1);
  EXPECT_EQ(kxtp::NameOf(kxtp::TypeOfID(v_.fp, Dco(dco)->dco.typeDesc)), "gain");
  int32 adco = 0;
  const int32 arr = v_.Control("Array", T("[1]f64"), &adco);
  kx::ObjRec<ArrayRec>(v_.fp, arr)->elementDdo = Element(arr, "f64");
  ASSERT_EQ(SetArrayControlTypeDims(v_.fp, arr, 2), mgNoErr);
  EXPECT_EQ(TDCount(kxtp::TypeOfID(v_.fp, Dco(adco)->dco.typeDesc).data()), 2);
  EXPECT_NE(Dco(adco)->dco.flags & 0x8000, 0);
}

}  // namespace

namespace {

// An enumeration's items become the control's item names, growing or
// shrinking its list; without an item list the enumeration cannot be shown.
TEST_F(Fitting, AnEnumerationsItemsBecomeTheControlsItems) {
  // The list is made longer, made shorter and kept at its length, each with other names, so
  // leftovers at the end or missing entries show in the comparison.
  struct Case {
    std::vector<const char *> before;
    const char *to;
    std::vector<std::string> after;
  } const cases[] = {{{"x"}, "e16(\"a\",\"b\",\"c\")", {"a", "b", "c"}},
                     {{"x", "y", "z", "w"}, "e8(\"on\",\"off\")", {"on", "off"}},
                     {{"x", "y"}, "e32(\"p\",\"q\")", {"p", "q"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    FreshVI fresh(this);
    const int32 ring = v_.Control("Ring", T("u16"));
    // Four cleared bytes are an empty list: the count comes first and is 0. The names are then
    // added as Pascal strings, each with its length in front, at the end of the list.
    CPStrHandle list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
    for (size_t i = 0; i < c.before.size(); ++i) {
      std::string p(1, char(std::strlen(c.before[i])));
      p += c.before[i];
      ASSERT_EQ(CPStrInsert(list, reinterpret_cast<ConstPStr>(p.data()), int32(i)), 0);
    }
    const int32 names = paneltest::VI::New(v_.fp, "MultiLabel");
    // The object keeps the list's handle as a plain 32-bit word, so the control's names are
    // changed in the very list held here and can be read back through the same handle.
    paneltest::Word(v_.fp, names, kMLabelBuf) = reinterpret_cast<int32>(list);
    paneltest::VI::AddPart(v_.fp, ring, names, kPartRingNames);
    const Bytes en = tdtest::TD(c.to);
    EXPECT_EQ(SuitNumToTD(v_.fp, ring, en.data()), 1);
    std::vector<std::string> got;
    for (int32 i = 0; i < (*list)->cnt; ++i) {
      ConstPStr item = CPStrIndex(list, i);
      got.emplace_back(reinterpret_cast<const char *>(item + 1), item[0]);
    }
    EXPECT_EQ(got, c.after);
    EXPECT_NE(kx::PartHdr(v_.fp, names)->flags & 0x80000, 0);
    // The test allocated the list and disposes of it itself, after the last read and before the
    // next case makes another.
    AZDisposeHandle(reinterpret_cast<UHandle>(list));
  }
  // A ring without the part holding item names has nowhere to put the enumeration's items, so the
  // function refuses with 0.
  const int32 bare = v_.Control("Ring", T("u16"));
  const Bytes en = tdtest::TD("e16(\"a\")");
  EXPECT_EQ(SuitNumToTD(v_.fp, bare, en.data()), 0);
}

}  // namespace

namespace {

// The other classes' rules: a type definition keeps its name over new
// content; a graph retypes itself (its history forgotten) and leaves its
// type for a part's change; a fixed constant shows numbers only.
TEST_F(Retyping, DefinitionsGraphsAndFixedConstants) {
  {
    int32 dco = 0;
    const int32 def = v_.Control("Numeric", T("f64\"speed\""), &dco);
    const int32 td = paneltest::VI::NewOf(v_.fp, kClassTypeDefinition);
    kx::ObjRec<DataDisplayObjectRec>(v_.fp, td)->typeDesc = T("f64\"speed\"");
    // Builds the chain by hand: the controller owns the definition, and the definition owns the
    // numeric as its content, known by part number 8010. A change reported by the content then
    // goes up through the definition to the controller.
    kx::PartHdr(v_.fp, td)->owner = dco;
    kx::PartHdr(v_.fp, def)->owner = td;
    kx::PartHdr(v_.fp, def)->partID = 8010;
    ASSERT_EQ(SetType(td, def, T("i32\"other\""), 0), 0);
    // The content arrives named "other", but the definition keeps its own name and takes only the
    // number's type.
    EXPECT_EQ(kxtp::NameOf(Own(td)), "speed");
    EXPECT_EQ(TDCode(TDStripNames(Own(td).data())), kTDI32);
    EXPECT_EQ(Dco(dco)->dco.typeDesc, kx::ObjRec<DataDisplayObjectRec>(v_.fp, td)->typeDesc);
    EXPECT_EQ(SetType(td, 0, T("i32"), 0), mgArgErr);  // not its content part
  }
  {
    const int32 g = paneltest::VI::NewOf(v_.fp, kClassGraphChart);
    kx::ObjRec<DataDisplayObjectRec>(v_.fp, g)->typeDesc = T("[1]f64");
    kx::ObjRec<GraphRec>(v_.fp, g)->histDSOffset = 24;
    ASSERT_EQ(SetType(g, 0, T("[2]f64"), 0), 0);
    EXPECT_EQ(TDCount(Own(g).data()), 2);
    // The recorded history was laid out for one dimension, so its offset is cleared when the graph
    // becomes two-dimensional.
    EXPECT_EQ(kx::ObjRec<GraphRec>(v_.fp, g)->histDSOffset, 0);
    const int32 scale = paneltest::VI::New(v_.fp, "Scale");
    paneltest::VI::AddPart(v_.fp, g, scale, kPartScale);
    // The scale is a numeric part of the graph, but its type says nothing about the graph's data.
    // The change is accepted and goes no further.
    EXPECT_EQ(SetType(g, scale, T("i32"), 0), 0);
    EXPECT_EQ(TDCount(Own(g).data()), 2);  // a part's change leaves the graph
  }
  {
    const int32 fixed = paneltest::VI::NewOf(v_.fp, kClassFixedConstant);
    kx::ObjRec<DataDisplayObjectRec>(v_.fp, fixed)->typeDesc = T("f64");
    EXPECT_EQ(SetType(fixed, 0, T("i16"), 0), 0);
    EXPECT_NE(Flags(fixed) & 0x8000, 0);
    // Earlier blocks may have raised assertions of their own, so the count is taken here and
    // exactly one more is expected for the string.
    const int before = Asserts();
    EXPECT_EQ(SetType(fixed, 0, T("s"), 0), mgArgErr);
    EXPECT_EQ(Asserts(), before + 1);
  }
  // A type ID that is not in the list is refused without a change.
  const int32 num = v_.Control("Numeric", T("f64"));
  const TypeID before = kx::ObjRec<DataDisplayObjectRec>(v_.fp, num)->typeDesc;
  // The id lies past the end of this VI's type list. It is refused before anything is written, so
  // the numeric still holds its old id.
  EXPECT_EQ(SetType(num, 0, 0x7FFF, 0), mgArgErr);
  EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(v_.fp, num)->typeDesc, before);
}

}  // namespace
