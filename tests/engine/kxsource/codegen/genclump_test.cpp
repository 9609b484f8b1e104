// Diagram and clump code run as the scheduler runs it: element code entered
// with EBP the data space and EAX the element, ending with MOV EAX,0; RET or
// a resume address. The scheduler's part is played by the test: the firing
// routine is replaced by one that queues an element whose inputs are all
// in, and the test runs the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "codegentest.h"
#include "failurelog.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxexec.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"
#include "kxufp.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

constexpr int32 I32 = 3;
// Where the test's nodes write in the data space: the run's order (a count
// and the nodes), a copy of the debug entries seen, the end marker.
constexpr int32 kLogCount = 1020, kLog = 1024, kSeen = 1200, kEndMark = 1016;
constexpr int32 kQEFirst = 216, kQEB = 560, kQEC = 680, kQED = 800;

// The queue of fired elements and the execution systems they were fired
// into.
std::deque<QElement *> gQueue;
std::vector<int32> gFiredSystems;

extern "C" void QueueWhenReady(QElement *qe, int32 eSystem) {
  gFiredSystems.push_back(eSystem);
  if (qe->shortCount > 0 && --qe->shortCount == 0) gQueue.push_back(qe);
}

// The debugger's hook: its arguments and the element's node words, and
// how many calls from now it asks for a pause (-1 never).
struct HookCall {
  int32 kind, probe, wires, d, l, lastNode, currentNode;
  bool operator==(const HookCall &) const = default;
};
std::vector<HookCall> gHooks;
int gPauseIn = -1;

extern "C" int32 RecordHook(QElement *qe, int32 kind, void *probe, int32 wires, int32 d, int32 l) {
  gHooks.push_back({kind, int32(reinterpret_cast<intptr_t>(probe)), wires, d, l, qe->lastNode, qe->currentNode});
  return gPauseIn >= 0 && gPauseIn-- == 0 ? 1 : 0;
}

// Generated element code at the start of a segment, patched and executable.
class ElementCode {
 public:
  explicit ElementCode(const std::function<void()> &body) {
    void *saved = KXRTRoutine(kRtCondSchedClmp), *savedHook = KXRTRoutine(kRtSingleNodeExec);
    KXRTSetRoutine(kRtCondSchedClmp, reinterpret_cast<void *>(&QueueWhenReady));
    KXRTSetRoutine(kRtSingleNodeExec, reinterpret_cast<void *>(&RecordHook));
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    GenSetPC(kCodeSegHeaderSize);
    entry_ = GenState().pc;
    body();
    GenCodeTrailer();
    GenCloseLabels();
    errors_ = GenState().errors;
    relocs_ = GenState().relocs;
    cs_ = GenEndCallable();
    KXRTSetRoutine(kRtCondSchedClmp, saved);
    KXRTSetRoutine(kRtSingleNodeExec, savedHook);
  }
  ~ElementCode() {
    if (cs_) DisposeCodeSegment(cs_);
  }
  ElementCode(const ElementCode &) = delete;
  ElementCode &operator=(const ElementCode &) = delete;
  bool ok() const { return cs_ && errors_ == 0; }
  uint32_t errors() const { return errors_; }
  const std::vector<KXRTPatch> &relocs() const { return relocs_; }
  CodeAddr entry() const { return reinterpret_cast<CodeAddr>(*cs_ + entry_); }
  static CodeAddr Run(void *ds, QElement *qe, CodeAddr at) {
    return reinterpret_cast<CodeAddr>(
        CallGeneratedCode(at, static_cast<DataSpace *>(ds), reinterpret_cast<intptr_t>(qe), 0, 0));
  }

 private:
  UHandle cs_ = nullptr;
  int32 entry_ = 0;
  uint32_t errors_ = 0;
  std::vector<KXRTPatch> relocs_;
};

// A node's code: appends the node to the run's log and copies its debug
// entry and the next one's into kSeen.
int32 LogNode(OHeap, int32 node, int32) {
  EncMov(I32, kOpDS, kLogCount, OpReg(kECX), 0);
  EncMov(I32, kOpImm, node, OpBaseIndex(kEBP, kECX, 2), kLog);
  EncAlu(kAluAdd, I32, kOpImm, 1, kOpDS, kLogCount);
  return 0;
}

struct Image : cgtest::DataImage {
  QElement &QE(int32 offset) { return *reinterpret_cast<QElement *>(reinterpret_cast<uint8_t *>(ptr()) + offset); }
  std::vector<int32> Log() {
    std::vector<int32> v;
    for (int32 i = 0; i < At(kLogCount); ++i) v.push_back(At(kLog + 4 * i));
    return v;
  }
  Image() {
    for (int32 q : {kQEFirst, kQEB, kQEC, kQED}) {
      QE(q).dsPtr = static_cast<DataSpace *>(ptr());
      QE(q).verifier = kQElementTag;
    }
  }
};

// The worked diagram: clump A (nodes 0 and 1, the first) fires B (node 2)
// and C (node 3), both of which fire A again: the join.
DiagramPlan JoinPlan() {
  DiagramPlan p;
  p.nodes = {1000, 2000, 3000, 4000};
  p.clumpOf = {0, 0, 1, 2};
  p.triggers = {{}, {1, 2}, {0}, {0}};
  p.eSystem = {-1, -1, 3, 0};
  p.clumps = {ClumpPlan{0, 1, 2, kQEFirst}, ClumpPlan{2, 2, 1, kQEB}, ClumpPlan{3, 3, 1, kQEC}};
  p.genNode = LogNode;
  return p;
}

// The diagram, then what follows it in RUN_CODE: the end mark.
void DiagramThenEnd(const DiagramPlan &p) {
  std::vector<uInt8> flags;
  GenDiagramPlan(p, 0, flags);
  EncMov(I32, kOpImm, 99, kOpDS, kEndMark);
  GenDefineLabel(kLabelDiagramEnd);
  GenReturnZero();
}

// Runs the queue until it is empty; the elements run, in order.
std::vector<QElement *> RunQueue(Image &d) {
  std::vector<QElement *> ran;
  while (!gQueue.empty()) {
    QElement *qe = gQueue.front();
    gQueue.pop_front();
    ran.push_back(qe);
    EXPECT_EQ(ElementCode::Run(d.ptr(), qe, qe->pc), nullptr);
  }
  return ran;
}

class Clumps : public testing::Test {
 protected:
  void SetUp() override {
    gQueue.clear();
    gFiredSystems.clear();
    kx::ClearRaisedFailures();
  }
  void TearDown() override { kx::ClearRaisedFailures(); }
};

TEST_F(Clumps, TwoClumpsJoinTheFirstOnceAndTheDiagramEnds) {
  const DiagramPlan p = JoinPlan();
  ElementCode code([&] { DiagramThenEnd(p); });
  ASSERT_TRUE(code.ok()) << code.errors();
  Image d;
  // Two runs: the first clump re-arms every element each time.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    d.At(kLogCount) = 0;
    d.At(kEndMark) = 0;
    gFiredSystems.clear();
    EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry()), nullptr);
    EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000}));
    EXPECT_EQ(d.QE(kQEFirst).shortCount, 2) << "re-armed with its fire count";
    EXPECT_EQ(d.At(kEndMark), 0);
    EXPECT_EQ(gFiredSystems, (std::vector<int32>{3, 0})) << "each successor into its first node's system";
    const std::vector<QElement *> ran = RunQueue(d);
    EXPECT_EQ(ran, (std::vector<QElement *>{&d.QE(kQEB), &d.QE(kQEC), &d.QE(kQEFirst)})) << "the join fires once";
    EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000, 3000, 4000}));
    EXPECT_EQ(d.At(kEndMark), 99);
  }
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST_F(Clumps, AResetStopsTheChainAtTheNextAbortCheck) {
  const DiagramPlan p = JoinPlan();
  ElementCode code([&] { DiagramThenEnd(p); });
  ASSERT_TRUE(code.ok());
  Image d;
  EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry()), nullptr);
  for (int32 q : {kQEFirst, kQEB, kQEC}) d.QE(q).resetState = 1;
  RunQueue(d);
  EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000})) << "no node ran after the reset";
  EXPECT_EQ(d.At(kEndMark), 0) << "the join's check left for the diagram's end";
}

TEST_F(Clumps, OneClumpHasNoExitsNoReArmingAndFallsThrough) {
  DiagramPlan p;
  p.nodes = {1000, 2000, 3000};
  p.clumpOf = {0, 0, 0};
  p.clumps = {ClumpPlan{0, 2, 0, kQEFirst}};
  p.genNode = LogNode;
  ElementCode code([&] { DiagramThenEnd(p); });
  ASSERT_TRUE(code.ok());
  EXPECT_TRUE(code.relocs().empty()) << "nothing fired";
  Image d;
  d.QE(kQEFirst).shortCount = 7;
  EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry()), nullptr);
  EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000, 3000}));
  EXPECT_EQ(d.At(kEndMark), 99);
  EXPECT_EQ(d.QE(kQEFirst).shortCount, 7) << "not re-armed";
  EXPECT_EQ(d.QE(kQEFirst).pc, nullptr);
}

// A loop's diagram gives its thread up at its join once its execution
// context's slice is over, is resumed just after, and checks for a reset
// there; with slice left, or outside a context, it goes straight on.
TEST_F(Clumps, ALoopsDiagramYieldsAtItsJoinWhenItsSliceIsOver) {
  DiagramPlan p;
  p.nodes = {1000, 2000};
  p.clumpOf = {0, 0};
  p.clumps = {ClumpPlan{0, 1, 0, kQEFirst}};
  p.genNode = LogNode;
  p.yieldAtJoin = true;
  ElementCode code([&] { DiagramThenEnd(p); });
  ASSERT_TRUE(code.ok()) << code.errors();
  int32 slice = 0;
  ExecContext context{};
  context.slicePtr = &slice;
  struct Row {
    bool inContext;
    int32 slice;
    bool yields;
  };
  for (Row r : {Row{false, 0, false}, Row{true, 3, false}, Row{true, 0, true}}) {
    Image d;
    d.QE(kQEFirst).ec = r.inContext ? &context : nullptr;
    slice = r.slice;
    const CodeAddr resume = ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry());
    EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000}));
    EXPECT_EQ(resume != nullptr, r.yields) << r.slice;
    EXPECT_EQ(d.At(kEndMark), r.yields ? 0 : 99);
    if (!resume) continue;
    // Resumed: on to the end; resumed after a reset: to the diagram's exit.
    EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), resume), nullptr);
    EXPECT_EQ(d.At(kEndMark), 99);
    d.At(kEndMark) = 0;
    d.QE(kQEFirst).resetState = 1;
    EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), resume), nullptr);
    EXPECT_EQ(d.At(kEndMark), 0);
    EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000})) << "no node ran again";
  }
}

TEST_F(Clumps, AnExecutionSystemChangeInsideAClumpRequeuesItsElement) {
  DiagramPlan p;
  p.nodes = {1000, 2000, 3000};
  p.clumpOf = {0, 0, 0};
  p.eSystem = {-1, -1, 4};
  p.clumps = {ClumpPlan{0, 2, 0, kQEFirst}};
  p.genNode = LogNode;
  ElementCode code([&] { DiagramThenEnd(p); });
  ASSERT_TRUE(code.ok());
  Image d;
  EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry()), nullptr);
  EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000}));
  EXPECT_EQ(gFiredSystems, std::vector<int32>{4});
  RunQueue(d);
  EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000, 3000}));
  EXPECT_EQ(d.At(kEndMark), 99);
}

// The node's debug entry and the entry of the node after it, as the node
// saw them, into kSeen.
int32 SeeDebugEntries(OHeap, int32 node, int32) {
  const int32 i = node / 1000 - 1;
  EncMov(I32, kOpDS, 452, OpReg(kEDX), 0);
  EncMovx(false, 1, OpMem(kEDX), 4 * (1 + i), kECX);
  EncMov(I32, OpReg(kECX), 0, kOpDS, kSeen + 8 * i);
  EncMovx(false, 1, OpMem(kEDX), 4 * (2 + i), kECX);
  EncMov(I32, OpReg(kECX), 0, kOpDS, kSeen + 8 * i + 4);
  return 0;
}

TEST_F(Clumps, DebugEntriesArePrimedByCountAndMarkedWhileANodeRuns) {
  struct Case {
    int32 nodes;
    bool primeCall;
    bool inlineBytes;
  };
  for (const Case &c : {Case{1, false, false}, Case{2, false, true}, Case{20, false, true}, Case{21, true, false}}) {
    SCOPED_TRACE(c.nodes);
    DiagramPlan p;
    for (int32 i = 0; i < c.nodes; ++i) p.nodes.push_back(1000 * (i + 1));
    p.clumpOf.assign(p.nodes.size(), 0);
    p.clumps = {ClumpPlan{0, c.nodes - 1, 0, kQEFirst}};
    p.debugging = true;
    p.genNode = SeeDebugEntries;
    ElementCode code([&] { DiagramThenEnd(p); });
    ASSERT_TRUE(code.ok());
    int32 primeCalls = 0;
    for (const KXRTPatch &r : code.relocs()) primeCalls += r.kxrtIndex == kRtPrimeDiagNodes;
    EXPECT_EQ(primeCalls, c.primeCall ? 1 : 0);
    std::vector<uint8_t> table(4 * (c.nodes + 2), 0);
    Image d;
    d.At(452) = int32(reinterpret_cast<intptr_t>(table.data()));
    EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry()), nullptr);
    for (int32 i = 0; i < c.nodes; ++i) {
      EXPECT_EQ(d.At(kSeen + 8 * i), 2) << "node " << i << " marks itself running";
      if (i + 1 < c.nodes) {
        EXPECT_EQ(d.At(kSeen + 8 * i + 4), (c.primeCall || c.inlineBytes) ? 1 : 0);
      }
    }
    for (int32 i = 0; i < c.nodes; ++i) EXPECT_EQ(table[size_t(4 * (1 + i))], 0) << "cleared after the node";
  }
}

TEST_F(Clumps, AbortChecksAsATable) {
  struct Case {
    bool subroutine;
    int16 resetState, runningReset, runningState;
    bool leaves;
  };
  const Case cases[] = {
      {false, 0, 0, 0, false}, {false, 1, 0, 0, true},  {true, 1, 0, 0, false},
      {true, 0, 1, 0, true},   {true, 0, 0, 5, true},   {true, 0, 0, 6, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.subroutine << c.resetState << c.runningReset << c.runningState);
    ElementCode code([&] {
      const int32 out = GenNewLabel();
      GenAbortCheckAt(kQEB, out, c.subroutine);
      EncMov(I32, kOpImm, 1, kOpDS, kEndMark);
      GenDefineLabel(out);
      GenReturnZero();
    });
    ASSERT_TRUE(code.ok());
    Image d;
    QElement running{};
    running.resetState = c.runningReset;
    running.state = c.runningState;
    std::vector<uint8_t> context(64, 0);
    QElement *rp = &running;
    std::memcpy(context.data() + 20, &rp, sizeof rp);
    d.QE(kQEB).resetState = c.resetState;
    d.QE(kQEB).ec = reinterpret_cast<ExecContext *>(context.data());
    EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEB), code.entry()), nullptr);
    EXPECT_EQ(d.At(kEndMark), c.leaves ? 0 : 1);
  }
}

// A callee's code as its exit part hands back: counts its calls, asks for a
// repeat on its first call when told to, and jumps to the caller's resume
// address with the caller's data space.
constexpr int32 kCalls = 1300, kAskRepeat = 1304, kParam = 1400, kCalleeSlot = 1500;
void FakeCallee() {
  const int32 clear = GenNewLabel(), back = GenNewLabel();
  EncAlu(kAluAdd, I32, kOpImm, 1, kOpDS, kCalls);
  EncMov(I32, OpMem(kEAX), 28, OpReg(kECX), 0);
  GenCmpBranch(I32, kOpDS, kCalls, kCcNE, kOpImm, 1, 2, clear);
  GenCmpBranch(I32, kOpDS, kAskRepeat, kCcE, kOpImm, 0, 2, clear);
  EncAlu(kAluOr, I32, kOpImm, int32(kCallRepeat), OpMem(kECX), kParamRequests);
  GenJump(2, kOpLabel, back);
  GenDefineLabel(clear);
  EncAlu(kAluAnd, I32, kOpImm, ~int32(kCallRepeat), OpMem(kECX), kParamRequests);
  GenDefineLabel(back);
  EncMov(I32, OpMem(kEAX), 4, OpReg(kEBP), 0);
  EncJmpOp(OpMem(kEAX), 12);
}

TEST_F(Clumps, ASubVICallEntersTheCalleeAndARepeatYieldsOnceAndCallsAgain) {
  struct Case {
    uInt32 nodeFlags;
    bool askRepeat;
    bool yields;
  };
  const Case cases[] = {{0, true, true}, {0, false, false}, {kSubVINoRepeat, true, false}, {kSubVINoRetry, true, false}};
  ElementCode callee(FakeCallee);
  ASSERT_TRUE(callee.ok());
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.nodeFlags << " " << c.askRepeat);
    ElementCode caller([&] {
      GenSubVICall(SubVICall{kParam, kQEB, kCalleeSlot, c.nodeFlags});
      EncMov(I32, kOpImm, 99, kOpDS, kEndMark);
      GenReturnZero();
    });
    ASSERT_TRUE(caller.ok());
    Image d, e;
    e.At(84) = int32(reinterpret_cast<intptr_t>(callee.entry()));
    e.At(kAskRepeat) = c.askRepeat;
    void *calleeDS = e.ptr();
    d.At(kCalleeSlot) = int32(reinterpret_cast<intptr_t>(&calleeDS));
    CodeAddr resume = ElementCode::Run(d.ptr(), &d.QE(kQEB), caller.entry());
    EXPECT_EQ(d.QE(kQEB).parmPtr, reinterpret_cast<UPtr>(&d.At(kParam)));
    EXPECT_EQ(e.At(kCalls), 1);
    if (c.yields) {
      ASSERT_NE(resume, nullptr);
      EXPECT_EQ(d.QE(kQEB).state, 6);
      EXPECT_EQ(d.At(kEndMark), 0);
      resume = ElementCode::Run(d.ptr(), &d.QE(kQEB), resume);
      EXPECT_EQ(d.QE(kQEB).state, 0);
      EXPECT_EQ(e.At(kCalls), 2) << "called again from the retry point";
    }
    EXPECT_EQ(resume, nullptr);
    EXPECT_EQ(d.At(kEndMark), 99);
  }
}

// Node 2000 depends on constants only: nothing in mode 0, its code in mode 1.
int32 ConstantMiddle(OHeap heap, int32 node, int32 mode) {
  if (node == 2000 && mode == 0) return 1;
  return LogNode(heap, node, mode);
}

TEST_F(Clumps, ConstantOnlyNodesAreMadeByConstantFoldingOnly) {
  DiagramPlan p;
  p.nodes = {1000, 2000, 3000};
  p.clumpOf = {0, 0, 0};
  p.clumps = {ClumpPlan{0, 2, 0, kQEFirst}};
  p.genNode = ConstantMiddle;
  std::vector<uInt8> flags;
  int32 diagramConstant = -1;
  ElementCode run([&] {
    diagramConstant = GenDiagramPlan(p, 0, flags);
    GenReturnZero();
  });
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(diagramConstant, 1);
  EXPECT_EQ(flags, (std::vector<uInt8>{0, 1, 0}));
  ElementCode fold([&] {
    GenDiagramPlan(p, 1, flags);
    GenReturnZero();
  });
  ASSERT_TRUE(fold.ok());
  EXPECT_EQ(flags, (std::vector<uInt8>{0, 0, 0})) << "cleared by the folding walk";
  Image d;
  ElementCode::Run(d.ptr(), &d.QE(kQEFirst), run.entry());
  EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 3000}));
  d.At(kLogCount) = 0;
  ElementCode::Run(d.ptr(), &d.QE(kQEFirst), fold.entry());
  EXPECT_EQ(d.Log(), std::vector<int32>{2000});
}

TEST_F(Clumps, DebugHooksCallTheDebuggerWithTheNodesAndAPauseResumes) {
  DiagramPlan p = JoinPlan();
  p.debugging = true;
  p.wiresDriven = {0, 2, 1, 0};
  p.firstProbe = {0, 7, 9, 0};
  ElementCode code([&] { DiagramThenEnd(p); });
  ASSERT_TRUE(code.ok());
  for (int pause : {-1, 2}) {
    SCOPED_TRACE(pause);
    gHooks.clear();
    gPauseIn = pause;
    gQueue.clear();
    std::vector<uint8_t> table(4 * 6, 1);  // every entry asks for both hooks
    Image d;
    d.At(452) = int32(reinterpret_cast<intptr_t>(table.data()));
    QElement *first = &d.QE(kQEFirst);
    EXPECT_EQ(ElementCode::Run(d.ptr(), first, code.entry()), nullptr);
    RunQueue(d);
    if (pause >= 0) {
      // The third hook (clump B's start) paused: B went back to the
      // scheduler and resumes after its abort check.
      EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000, 4000}));
      ASSERT_EQ(gQueue.size(), 0u);
      ElementCode::Run(d.ptr(), &d.QE(kQEB), d.QE(kQEB).pc);
      RunQueue(d);
    }
    EXPECT_EQ(d.At(kEndMark), 99);
    // Nodes 0..3 are debug numbers 1..4.
    const std::vector<HookCall> want = {
        {kHookAfterNode, 0, 0, 1, 0, 1, 2},  {kHookClumpEnd, 7, 2, 2, 2, 2, 0},
        {kHookClumpStart, 0, 0, 2, 0, 0, 3}, {kHookClumpEnd, 9, 1, 3, 4, 3, 0},
        {kHookClumpStart, 0, 0, 3, 0, 0, 4}, {kHookClumpEnd, 0, 0, 4, 4, 4, 0},
        {kHookClumpStart, 0, 0, 4, 0, 0, 1},
    };
    std::vector<HookCall> got = gHooks;
    if (pause >= 0) {
      // C ran while B was paused: B's end comes after C's two hooks.
      ASSERT_EQ(got.size(), want.size());
      std::rotate(got.begin() + 3, got.begin() + 5, got.begin() + 6);
    }
    EXPECT_EQ(got, want);
  }
  gPauseIn = -1;
}

// A node that leaves a value on the x87 stack: each node's float model ends
// with the node, and the leftover is a compiler error.
int32 LeavesAFloat(OHeap, int32 node, int32) {
  if (node == 2000) UfpConst(10, 0);
  return 0;
}

TEST_F(Clumps, EachNodeEndsItsFloatModel) {
  DiagramPlan p;
  p.nodes = {1000, 2000};
  p.clumpOf = {0, 0};
  p.clumps = {ClumpPlan{0, 1, 0, kQEFirst}};
  p.genNode = LeavesAFloat;
  const cgtest::Emitted e = cgtest::Emit([&] {
    std::vector<uInt8> flags;
    GenDiagramPlan(p, 0, flags);
  });
  EXPECT_TRUE(e.errors & kGenErrReported);
  EXPECT_FALSE(UfpActive()) << "no model outlives the node";
}

// The profiler's accumulation stops at every clump's end of an element that
// runs in a profiling execution context, with the element's profiling
// block; an element outside a context, or in one that does not profile,
// makes no call.
std::vector<std::pair<uInt8 *, uInt8 *>> gProfileCalls;
extern "C" void RecordProfile(uInt8 *stop, uInt8 *start) { gProfileCalls.emplace_back(stop, start); }

TEST_F(Clumps, EveryClumpEndStopsTheProfilersAccumulationWhenItsContextProfiles) {
  auto &hook = CodeGenHooks().genProfileStop;
  auto *const savedHook = hook;
  void *const savedRoutine = KXRTRoutine(kRtProfileStopStartAccum);
  hook = [](CodeGenState &g) { GenProfileStopStart(g.clumpQE, 1); };
  KXRTSetRoutine(kRtProfileStopStartAccum, reinterpret_cast<void *>(&RecordProfile));
  const DiagramPlan p = JoinPlan();
  ElementCode code([&] { DiagramThenEnd(p); });
  hook = savedHook;
  KXRTSetRoutine(kRtProfileStopStartAccum, savedRoutine);
  ASSERT_TRUE(code.ok()) << code.errors();
  struct Case {
    bool context;
    int32 profiling;
    size_t calls;
  };
  for (const Case &c : {Case{false, 0, 0}, Case{true, 0, 0}, Case{true, 1, 3}}) {
    SCOPED_TRACE(testing::Message() << c.context << " " << c.profiling);
    Image d;
    ExecContext ec{};
    ec.profiling = c.profiling;
    for (int32 q : {kQEFirst, kQEB, kQEC}) d.QE(q).ec = c.context ? &ec : nullptr;
    gProfileCalls.clear();
    EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry()), nullptr);
    RunQueue(d);
    EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000, 3000, 4000}));
    ASSERT_EQ(gProfileCalls.size(), c.calls);
    if (c.calls) {
      EXPECT_EQ(gProfileCalls[0], std::make_pair(d.QE(kQEFirst).profile, static_cast<uInt8 *>(nullptr)));
      EXPECT_EQ(gProfileCalls[1].first, d.QE(kQEB).profile);
      EXPECT_EQ(gProfileCalls[2].first, d.QE(kQEC).profile);
    }
  }
}

// A node with a breakpoint gets the back end's stop point at its start
// (its label the message); the diagram runs as before.
TEST_F(Clumps, ABreakpointAddsItsStopPointBeforeItsNode) {
  DiagramPlan p = JoinPlan();
  const cgtest::Emitted plain = cgtest::Emit([&] { DiagramThenEnd(p); });
  p.breakpoints = {0, 1, 0, 0};
  const cgtest::Emitted marked = cgtest::Emit([&] { DiagramThenEnd(p); });
  ASSERT_EQ(marked.bytes.size(), plain.bytes.size() + 1);
  size_t at = 0;
  while (at < plain.bytes.size() && plain.bytes[at] == marked.bytes[at]) ++at;
  EXPECT_EQ(marked.bytes[at], 0x90) << "a NOP where a debugger stops";
  ElementCode code([&] { DiagramThenEnd(p); });
  ASSERT_TRUE(code.ok());
  Image d;
  EXPECT_EQ(ElementCode::Run(d.ptr(), &d.QE(kQEFirst), code.entry()), nullptr);
  RunQueue(d);
  EXPECT_EQ(d.Log(), (std::vector<int32>{1000, 2000, 3000, 4000}));
}

}  // namespace
