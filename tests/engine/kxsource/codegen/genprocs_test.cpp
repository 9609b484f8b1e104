// The generated VI procedures run on a real data space: a VI's segment
// generated, committed, attached, patched and initialised as the compile
// driver does it; INIT's queue elements, a top-level run through the go
// slot, the trampoline and the C-routine dispatcher to VIExit and Done, a
// subroutine VI called by a hand-made caller and handing back, DISPOSE,
// RESET, the dispatchers; the engine's slot installer and the retired
// run-time entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../exec/exectest.h"
#include "codegentest.h"
#include "failurelog.h"
#include "kxallocsup.h"
#include "kxcompiler.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxdataspace.h"
#include "kxgenprocs.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxkernel.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxrunctl.h"
#include "kxrunprocs.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "panelbuild.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

constexpr int32 I32 = 3;
constexpr int32 kMarks = 516;  // a spare header word the test's object parts count in

// What the test's diagram objects add to the procedures: GenDefault of
// DISPOSE and RESET counts in the spare word.
void CountingDefault(CodeGenState &, OHeap, int32, int32 kind) {
  if (kind == kDefaultDispose) EncAlu(kAluAdd, I32, kOpImm, 1, kOpDS, kMarks);
  if (kind == kDefaultReset) EncAlu(kAluAdd, I32, kOpImm, 100, kOpDS, kMarks);
}

bool Raised(const std::string &file, int32 line) {
  for (const kx::RaisedFailure &r : kx::RaisedFailures())
    if (r.kind == kx::RaisedFailure::Assertion && r.file == file && r.line == line) return true;
  return false;
}

// A viType-2 VI of an empty diagram compiled as the driver does it: a fresh
// data space, the code, the commit; then attached, its slots filled and
// INIT run.
struct CompiledVI {
  InstrHandle vi = AZNewHClr(sizeof(InstrRec));
  int32 genResult = -1;
  explicit CompiledVI(uInt32 flags = 0, uInt32 execState = viIdle, bool callBlock = false) {
    InstrRec *r = Rec(vi);
    r->viType = kVITypeNormal;
    r->execState = execState;
    r->flags = flags;
    r->priority = 1;
    r->prefExecSystem = kEClassSameAsCaller;
    CompileContext c;
    c.vi = vi;
    DSAllocFresh(c, vi);
    if (callBlock) c.alloc.connBlockOffset = DSAllocBlock(c, 136 + 8 * 2, 0, 8);
    genResult = GenVICode(c, vi);
    // Committed as a VI that publishes no data space: the test has no
    // linker.
    r = Rec(vi);
    r->viType = kVITypeHolder;
    DSAllocCommit(c, vi);
    Rec(vi)->viType = kVITypeNormal;
    DataSpace *d = ds();
    d->verifier = kDataSpaceTag;
    d->kxrtTbl = KXRTTbl();
    EXPECT_EQ(InitVIEntryRec(&d->entry, 0, (flags & kVIFlagSubroutine) ? 1 : 0), 0);
    ExecAttachCode(Rec(vi)->cs, d);
    EXPECT_EQ(ExecInitDSCodePtrs(d), 0);
    EXPECT_EQ(ExecInitDS(d), 0);
  }
  ~CompiledVI() {
    DisposeVIEntryRec(&ds()->entry);
    if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
    if (Rec(vi)->dsTM) DSDisposeHandle(Rec(vi)->dsTM);
    DSDisposeHandle(Rec(vi)->ds);
    AZDisposeHandle(vi);
  }
  DataSpace *ds() const { return DSOf(Rec(vi)->ds); }
  UPtr code() const { return *Rec(vi)->cs; }
  int32 codeSize() const { return CodeSegmentSize(Rec(vi)->cs); }
  int32 &Word(int32 offset) const { return *reinterpret_cast<int32 *>(reinterpret_cast<UPtr>(ds()) + offset); }
};

class Procedures : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    InstallVIProcedures();
    CodeGenHooks().genDefault = CountingDefault;
  }
  void TearDown() override {
    CodeGenHooks() = CodeGenNeighbours{};
    kx::ClearRaisedFailures();
  }
};

TEST_F(Procedures, InitSetsUpBothElementsTheirTableAndTheEngineSlots) {
  CompiledVI v;
  ASSERT_EQ(v.genResult, 0);
  DataSpace *d = v.ds();
  QElement *top = &d->entry.topElement, *go = &d->goElement;
  EXPECT_EQ(std::memcmp(reinterpret_cast<UPtr>(d) + 264, "QELM", 4), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<UPtr>(d) + 360, "QELM", 4), 0);
  EXPECT_EQ(go->nxtDSQE, top);
  EXPECT_EQ(top->nxtDSQE, nullptr);
  EXPECT_EQ(go->dsPtr, d);
  EXPECT_EQ(top->dsPtr, d);
  EXPECT_EQ(go->priority, 1);
  EXPECT_EQ(top->priority, 1);
  // InitQETable saw the count and a table inside the data space.
  ASSERT_EQ(d->nQElements, 2);
  auto **table = reinterpret_cast<QElement **>(d->allQEs);
  const UPtr lo = reinterpret_cast<UPtr>(d) + kDataSpaceHeaderSize, hi = reinterpret_cast<UPtr>(d) + d->dsSize;
  EXPECT_TRUE(reinterpret_cast<UPtr>(table) >= lo && reinterpret_cast<UPtr>(table) + 8 <= hi);
  EXPECT_EQ(table[0], go);
  EXPECT_EQ(table[1], top);
  EXPECT_EQ(d->disposedFlag, 0);
  EXPECT_EQ(d->pxPTabPtr, nullptr) << "no parameter table was laid out";
  // A proxy's data space (the word at 176 set) running the same INIT gets
  // its elements but no re-entry point of its own.
  cgtest::DataImage proxy;
  ASSERT_LE(d->dsSize, 2048);
  proxy.At(176) = 1;
  proxy.At(508) = 0x1234;
  EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[viCodeInitProc], static_cast<DataSpace *>(proxy.ptr()), 0, 0, 0)), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(proxy.ptr()) + 264, "QELM", 4), 0);
  EXPECT_EQ(proxy.At(508), 0);
  EXPECT_EQ(proxy.At(456), 2) << "the element count";
  // With a call block laid out, INIT marks it and points the header at it.
  CompiledVI withBlock(0, viIdle, true);
  DataSpace *wd = withBlock.ds();
  ASSERT_NE(wd->pxPTabPtr, nullptr);
  EXPECT_EQ(std::memcmp(wd->pxPTabPtr + 128, "PTAB", 4), 0);
  EXPECT_TRUE(wd->pxPTabPtr >= reinterpret_cast<UPtr>(wd) + kDataSpaceHeaderSize);
  EXPECT_EQ(wd->profileList, nullptr);
  // The re-entry point of RUN_CODE lies in the code.
  EXPECT_TRUE(d->entryPc > v.code() && d->entryPc < v.code() + v.codeSize());
  // The engine's procedures in the go, error-stop and C-routine slots.
  EXPECT_EQ(d->procs[viCodeCRoutine] != nullptr && d->procs[viCodeGoProc] != nullptr, true);
  EXPECT_NE(d->procs[viCodeErrorStopProc], nullptr);
  EXPECT_TRUE(d->procs[viCodeRunCode] > v.code() && d->procs[viCodeRunCode] < v.code() + v.codeSize());
}

// The scheduler's part played by hand: a context the data space runs on,
// the go element made current and run from its resume address.
struct FakeContext {
  ExecContext c{};
  explicit FakeContext(DataSpace *d) {
    c.verifier = kExecContextTag;
    c.slot = d->dsExecSystemIndex;
    c.thPriority = 100;
  }
  CodeAddr Run(QElement *qe) {
    qe->ec = &c;
    c.current = qe;
    return RunElementCode(qe, qe->dsPtr, qe->pc);
  }
};

TEST_F(Procedures, ATopLevelRunEntersTheVIExitsItAndEndsThroughTheTrampoline) {
  CompiledVI v;
  DataSpace *d = v.ds();
  QElement *go = &d->goElement;
  ASSERT_EQ(ExecGoProc(d), 0);
  EXPECT_EQ(go->pc, reinterpret_cast<CodeAddr>(&RunProcTrampoline));
  EXPECT_EQ(go->cState, kCStateEnter);
  FakeContext ctx(d);
  EXPECT_EQ(ctx.Run(go), nullptr) << "the run ends: nothing to resume";
  EXPECT_EQ(d->runCount, 1) << "VIExit was reached";
  EXPECT_EQ(d->entry.curElem, nullptr);
  EXPECT_EQ(d->runningFlag, 0);
  EXPECT_EQ(go->cState, kCStateRunning) << "the hand-back came to the dispatcher's second state";
  EXPECT_EQ(ctx.c.current, go);
  EXPECT_TRUE(kx::RaisedFailures().empty());
  // A second run goes the same way.
  ASSERT_EQ(ExecGoProc(d), 0);
  EXPECT_EQ(ctx.Run(go), nullptr);
  EXPECT_EQ(d->runCount, 2);
}

TEST_F(Procedures, AGoElementBeingResetEndsWithoutEnteringTheCode) {
  CompiledVI v;
  DataSpace *d = v.ds();
  ASSERT_EQ(ExecGoProc(d), 0);
  d->goElement.resetState = 1;
  FakeContext ctx(d);
  EXPECT_EQ(ctx.Run(&d->goElement), nullptr);
  EXPECT_EQ(d->runCount, 0);
  EXPECT_EQ(d->goElement.cState, kCStateEnter);
}

// A caller made with the generator: its go element resumes at a label
// after the call, the callee's data space comes as the second argument, and
// the call is a jump through the callee's run slot with EAX the element.
TEST_F(Procedures, ASubroutineVIHandsBackToItsCallerAtItsResumeAddress) {
  CompiledVI callee(kVIFlagSubroutine);
  ASSERT_EQ(callee.genResult, 0);
  cgtest::DataImage caller;
  constexpr int32 kGo = 312, kDone = 528;
  std::memcpy(&caller.At(kGo + 48), "QELM", 4);
  int32 resume = 0;
  cgtest::Proc proc([&] {
    resume = GenNewLabel();
    EncMov(I32, OpReg(kEBP), 0, kOpDS, kGo + 4);
    GenSetResumePC(resume, kGo);
    EncMov(I32, OpMem(kESP), 36, OpReg(kEBP), 0);
    EncJmpOp(kOpDS, 20 + 4 * viCodeRunCode);
    GenDefineLabel(resume);
    EncMov(I32, kOpImm, 77, kOpDS, kDone);
    EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
  });
  ASSERT_TRUE(proc.ok());
  EXPECT_EQ(proc.Run(caller.ptr(), 0, reinterpret_cast<intptr_t>(callee.ds())), 0);
  EXPECT_EQ(caller.At(kDone), 77);
  EXPECT_EQ(callee.ds()->entry.curElem, nullptr) << "SubrVIExit released the VI";
  EXPECT_EQ(*callee.ds()->entry.busyWord, 0);
  // A busy subroutine hands the caller straight back too.
  *callee.ds()->entry.busyWord = 1;
  caller.At(kDone) = 0;
  EXPECT_EQ(proc.Run(caller.ptr(), 0, reinterpret_cast<intptr_t>(callee.ds())), 0);
  EXPECT_EQ(caller.At(kDone), 77);
}

TEST_F(Procedures, DisposeWorksOnceAndInitArmsItAgain) {
  CompiledVI v;
  DataSpace *d = v.ds();
  EXPECT_EQ(ExecDisposeDS(d), 0);
  EXPECT_EQ(ExecDisposeDS(d), 0);
  EXPECT_EQ(v.Word(kMarks), 1);
  EXPECT_EQ(d->disposedFlag, 1);
  EXPECT_EQ(ExecInitDS(d), 0);
  EXPECT_EQ(d->disposedFlag, 0);
  EXPECT_EQ(ExecDisposeDS(d), 0);
  EXPECT_EQ(v.Word(kMarks), 2);
}

TEST_F(Procedures, ResetAddsTheObjectsResetsOnlyForTheVIsCaller) {
  CompiledVI v;
  DataSpace *d = v.ds();
  // Not the element that holds the VI: nothing is reset.
  EXPECT_EQ(ExecResetProc(d, &d->entry.topElement), 0);
  EXPECT_EQ(v.Word(kMarks), 0);
  d->entry.curElem = &d->goElement;
  EXPECT_EQ(ExecResetProc(d, &d->goElement), 1);
  EXPECT_EQ(v.Word(kMarks), 100);
  d->entry.curElem = nullptr;
}

TEST_F(Procedures, RetryAndResumeAnswerTheTopElementAtTheirPoints) {
  CompiledVI v;
  DataSpace *d = v.ds();
  d->suspendSeen = 1;
  QElement *top = &d->entry.topElement;
  EXPECT_EQ(ExecRetryProc(d), top);
  const CodeAddr retry = top->pc;
  EXPECT_EQ(d->suspendSeen, 0);
  EXPECT_EQ(ExecResumeProc(d), top);
  const CodeAddr resume = top->pc;
  // Both points follow the panel's open step.
  for (CodeAddr pc : {retry, resume}) EXPECT_TRUE(pc > v.code() && pc < v.code() + v.codeSize());
}

TEST_F(Procedures, DispatchersWithoutControllersAnswerCaseZeroAndFailOthers) {
  CompiledVI v;
  DataSpace *d = v.ds();
  int32 value = 5;
  EXPECT_EQ(ExecRngChkProc(d, 0, 0, reinterpret_cast<intptr_t>(&value)), 0);
  EXPECT_TRUE(kx::RaisedFailures().empty());
  EXPECT_EQ(ExecRngChkProc(d, 1, 0, reinterpret_cast<intptr_t>(&value)), 0);
  EXPECT_TRUE(Raised("gencode", 1811));
  struct Row {
    ExecProcSlot slot;
    int32 line;
  };
  for (Row r : {Row{viCodeDCOCopyProc, 1866}, Row{viCodeDCOCopyToOpProc, 1896}, Row{viCodeDCODfltProc, 2103}}) {
    kx::ClearRaisedFailures();
    EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[r.slot], d, 0, 0, 0)), 0) << r.line;
    EXPECT_TRUE(kx::RaisedFailures().empty()) << r.line;
    CallGeneratedCode(d->procs[r.slot], d, 3, 0, 0);
    EXPECT_TRUE(Raised("gencode", r.line)) << r.line;
  }
  kx::ClearRaisedFailures();
  EXPECT_EQ(ExecSetAllDefaults(d, 0), 0);
  EXPECT_EQ(ExecLoadProc(d), 0);
  EXPECT_EQ(ExecSaveProc(d), 0);
  EXPECT_EQ(ExecConstantProc(d), 0);
  EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[viCodeReInitProc], d, 0, 0, 0)), 0);
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST_F(Procedures, ABrokenVIsRunCodeAndResetReportWhenRun) {
  CompiledVI v(0, 0);
  ASSERT_EQ(v.genResult, 0);
  DataSpace *d = v.ds();
  CallGeneratedCode(d->procs[viCodeRunCode], d, 0, 0, 0);
  EXPECT_TRUE(Raised("gencode", 341));
  CallGeneratedCode(d->procs[viCodeResetProc], d, 0, 0, 0);
  EXPECT_TRUE(Raised("gencode", 1454));
}

// ---- Through the compile driver ----

// A VI of an empty panel and diagram compiled by CompileVI with the code
// generator as its hook (the allocation pass, not installed yet, leaves a
// fresh data space of the header): the driver installs, patches and
// initialises the code, and the VI runs top-level.
TEST_F(Procedures, TheCompileDriverMakesAVIThatRuns) {
  static const bool started = [] {
    EXPECT_EQ(InitScratchHeap(), 0);
    EXPECT_EQ(TMInit(), 0);
    return true;
  }();
  ASSERT_TRUE(started);
  ASSERT_EQ(InitLinker(), 0);
  CompilerNeighbours saved = CompilerHooks();
  CompilerHooks().genVICode = GenVICode;
  CompilerHooks().propagateVITypes = [](InstrHandle vi) { Rec(vi)->state &= ~kVIStateTypePropNeeded; };
  {
    paneltest::VI v;
    Rec(v.vi)->viType = kVITypeNormal;
    Rec(v.vi)->execState = viIdle;
    Rec(v.vi)->priority = 1;
    Rec(v.vi)->prefExecSystem = kEClassSameAsCaller;
    Rec(v.vi)->name[0] = 7;
    std::memcpy(Rec(v.vi)->name + 1, "Gen1.vi", 7);
    Rec(v.vi)->state |= kVIStateCompileNeeded;
    InsertVIInList(v.vi);
    CompileVI(v.vi);
    EXPECT_EQ(Rec(v.vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug), 0u);
    ASSERT_NE(Rec(v.vi)->cs, nullptr);
    DataSpace *d = DSOf(Rec(v.vi)->ds);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::memcmp(reinterpret_cast<UPtr>(d) + 264, "QELM", 4), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<UPtr>(d) + 360, "QELM", 4), 0);
    EXPECT_EQ(d->goElement.nxtDSQE, &d->entry.topElement);
    EXPECT_EQ(d->nQElements, 2);
    EXPECT_NE(d->procs[viCodeCRoutine], nullptr);
    ASSERT_EQ(ExecGoProc(d), 0);
    FakeContext ctx(d);
    EXPECT_EQ(ctx.Run(&d->goElement), nullptr);
    EXPECT_EQ(d->runCount, 1);
    RemoveVIFromList(v.vi);
    UHandle tm = Rec(v.vi)->dsTM;
    DisposeDataSpace(Rec(v.vi)->ds, 1);
    if (tm) DSDisposeHandle(tm);
    for (UHandle h : {Rec(v.vi)->connTM, Rec(v.vi)->connCaptTM})
      if (h) DSDisposeHandle(h);
    if (Rec(v.vi)->cs) DisposeCodeSegment(Rec(v.vi)->cs);
  }
  CompilerHooks() = saved;
}

// ---- The engine's slot installer ----

TEST(RunProcs, TheInstallerFillsTheEngineSlotsByOwnership) {
  exectest::TestDS t;
  DataSpace *d = t.ds();
  uInt8 marks[kNumCodeProcs];
  for (int32 k = 0; k < kNumCodeProcs; ++k) d->procs[k] = &marks[k];
  ASSERT_EQ(VINormalInitCProcsHelper(d, 1), d);
  for (int32 k = 0; k < kNumCodeProcs; ++k) {
    const bool engine = k == viCodeGoProc || k == viCodeErrorStopProc || k == viCodeCRoutine;
    EXPECT_EQ(d->procs[k] == &marks[k], !engine) << k;
  }
  for (int32 k = 0; k < kNumCodeProcs; ++k) d->procs[k] = &marks[k];
  ASSERT_EQ(VINormalInitCProcsHelper(d, 0), d);
  for (int32 k = 0; k < kNumCodeProcs; ++k) {
    const bool kept = k == viCodeInitProc || k == viCodeInitCodePtrsProc || k == viCodePrxyCallerInitCPProc;
    EXPECT_EQ(d->procs[k] == &marks[k], kept) << k;
  }
  EXPECT_EQ(d->procs[viCodeRunCode], reinterpret_cast<CodeAddr>(&RunProcTrampoline));
  // The proxy's procedures answer as the table says.
  EXPECT_EQ(ExecLoadProc(d), 0);
  EXPECT_EQ(ExecRngChkProc(d, 1, 2, 3), 0);
  QElement *top = &d->entry.topElement;
  EXPECT_EQ(ExecRetryProc(d), top);
  EXPECT_EQ(top->pc, reinterpret_cast<CodeAddr>(&RunProcTrampoline));
  EXPECT_EQ(ExecResumeProc(d), top);
  EXPECT_EQ(top->pc, d->procs[viCodeRunCode]);
  // The run-time table serves it at 1697.
  EXPECT_EQ(KXRTRoutine(1697), reinterpret_cast<void *>(&VINormalInitCProcsHelper));
}

// What the engine's error-stop and reset procedures reach.
struct Seen {
  DataSpace *ds = nullptr;
  intptr_t a = 0, b = 0, c = 0;
  int32 calls = 0;
};
Seen gSeen;
__attribute__((force_align_arg_pointer)) intptr_t RecordingProc(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c) {
  gSeen = {ds, a, b, c, gSeen.calls + 1};
  return 0;
}
CodeAddr Recording() { return reinterpret_cast<CodeAddr>(&RecordingProc); }

TEST(RunProcs, AnErrorStopGoesToTheCallerAndAProxyResetToItsCodeOwner) {
  // A subVI's error stop is the caller's: its own error-stop slot gets the
  // three words.
  exectest::TestDS caller, callee;
  caller.ds()->procs[viCodeErrorStopProc] = Recording();
  VINormalInitCProcsHelper(callee.ds(), 1);
  callee.ds()->entry.curElem = caller.go();
  gSeen = {};
  EXPECT_EQ(ExecErrorStop(callee.ds(), 11, 22, 33), 0);
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.ds, caller.ds());
  EXPECT_EQ(gSeen.a, 11);
  EXPECT_EQ(gSeen.c, 33);
  callee.ds()->entry.curElem = nullptr;
  // A proxy's reset leaves its entry record and resets the code owner
  // with the proxy's go element.
  exectest::TestDS owner, proxy;
  owner.ds()->procs[viCodeResetProc] = Recording();
  UHandle ownerHandle = reinterpret_cast<UHandle>(DSNewPtr(sizeof(void *)));
  *ownerHandle = reinterpret_cast<UPtr>(owner.ds());
  ASSERT_EQ(InitVIEntryRec(&proxy.ds()->entry, 0, 0), 0);
  proxy.ds()->proxyTarget = ownerHandle;
  VINormalInitCProcsHelper(proxy.ds(), 0);
  gSeen = {};
  ExecResetProc(proxy.ds(), nullptr);
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.ds, owner.ds());
  EXPECT_EQ(gSeen.a, reinterpret_cast<intptr_t>(proxy.go()));
  DisposeVIEntryRec(&proxy.ds()->entry);
  DSDisposePtr(reinterpret_cast<UPtr>(ownerHandle));
}

TEST(RunProcs, RunningVICodeIsKnownOnlyInsideABackgroundSlice) {
  EXPECT_EQ(ExecIsRunningVI(), 0) << "no execution context yet";
  exectest::EngineRun run(1);
  ASSERT_EQ(run.err, 0);
  EXPECT_EQ(ExecIsRunningVI(), 0);
  ExecSetInBackgroundSlice(1);
  EXPECT_EQ(ExecIsRunningVI(), 1);
  ExecSetInBackgroundSlice(0);
  EXPECT_EQ(ExecIsRunningVI(), 0);
}

// ---- Run-time references ----

TEST(RuntimeRefs, RetiredEntriesAreFoundUpToTheListsEnd) {
  struct Row {
    std::vector<int32> indexes;
    int32 retired;
  };
  const Row rows[] = {{{}, 0}, {{625, 652}, 0}, {{626}, 1}, {{651}, 1}, {{317, 640, 1}, 1}};
  for (const Row &r : rows) {
    std::vector<KXRTPatch> list;
    for (int32 i : r.indexes) list.push_back({40, i});
    list.push_back({0, 0});
    EXPECT_EQ(KXRTListUsesRetired(list.data()), r.retired) << r.indexes.size();
    EXPECT_EQ(KXRTListUsesRetiredBounded(list.data(), int32(8 * list.size())), r.retired);
  }
  // Past the end mark, or past the bound, nothing is read.
  const KXRTPatch cut[] = {{40, 317}, {0, 0}, {44, 626}};
  EXPECT_EQ(KXRTListUsesRetired(cut), 0);
  const KXRTPatch unended[] = {{40, 317}, {44, 626}};
  EXPECT_EQ(KXRTListUsesRetiredBounded(unended, 8), 0);
}

TEST(RuntimeRefs, ALoadedRoutineAddressIsPatchedAbsoluteAndRuns) {
  cgtest::Proc p([] { GenLoadKXRTAddress(317, kEAX, 0); });
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p.relocs().size(), 1u);
  EXPECT_EQ(p.base()[p.relocs()[0].offset - 1], 0xB8);
  EXPECT_EQ(uintptr_t(p.Run(nullptr)), reinterpret_cast<uintptr_t>(KXRTRoutine(317)));
  const cgtest::Emitted e = cgtest::Emit([] { GenLoadKXRTAddress(1, kEDI, 0); });
  EXPECT_EQ(cgtest::Hex(e.bytes), "BF 4B 58 52 41");  // MOV EDI, "KXRA"
}

TEST(RuntimeRefs, StoredCodeUsingRetiredEntriesIsCompiledAgain) {
  // A segment of the header, a RET and a list naming entry 640.
  std::vector<uint8_t> seg(48, 0x90);
  const int32 list = 36;
  std::memcpy(seg.data() + kCodeSegRelocList, &list, 4);
  const int32 entry = 32;
  std::memcpy(seg.data(), &entry, 4);
  const int32 rec[3] = {33, 640, 0};
  std::memcpy(seg.data() + list, rec, 12);
  for (bool diagram : {true, false}) {
    UHandle cs = nullptr;
    ASSERT_EQ(NewCodeSegment(seg.data(), int32(seg.size()), &cs), 0);
    EXPECT_TRUE(CodeSegmentUsesRetired(cs));
    InstrHandle vi = AZNewHClr(sizeof(InstrRec));
    UHandle bd = diagram ? DSNewHClr(16) : nullptr;
    Rec(vi)->bdHeap = bd;
    exectest::TestDS t;
    t.ds()->vi = vi;
    ExecAttachCode(cs, t.ds());
    EXPECT_TRUE(Rec(vi)->flags & kVIFlagCompileBad);
    EXPECT_EQ((Rec(vi)->state & 0x2000) != 0, diagram);
    DisposeCodeSegment(cs);
    if (bd) DSDisposeHandle(bd);
    AZDisposeHandle(vi);
  }
}

}  // namespace

// ---- Range checks ----

namespace range {

constexpr int32 kMin = 528, kMax = 544, kInc = 560;
constexpr int32 On = kRangeOn, NoMin = kRangeNoMin, NoMax = kRangeNoMax, NoInc = kRangeNoInc, Co = kRangeCoerce;

// Runs the check of one value of the type in a procedure of its own: the
// range record at 528, 544, 560; the value's address as the argument.
template <class T>
int32 Check(int32 type, int32 dsw, T min, T max, T inc, T *value) {
  cgtest::DataImage ds;
  std::memcpy(&ds.At(kMin), &min, sizeof min);
  std::memcpy(&ds.At(kMax), &max, sizeof max);
  std::memcpy(&ds.At(kInc), &inc, sizeof inc);
  cgtest::Proc p([&] {
    const int32 l = GenNewLabel(), over = GenNewLabel();  // the subroutine, the check of EBX
    EncMov(I32, OpMem(kESP), 32, OpReg(kESI), 0);
    EncMov(I32, kOpImm, 0x5A5A5A5A, OpReg(kEBX), 0);
    EncCallLabel(l);
    EncCmp(I32, kOpImm, 0x5A5A5A5A, OpReg(kEBX), 0);  // kept by the subroutine
    EncJcc(kCcE, 2, over);
    EncMov(I32, kOpImm, -1, OpReg(kEAX), 0);
    GenDefineLabel(over);
    const int32 end = GenNewLabel();
    GenJump(2, kOpLabel, end);
    GenRangeCheckSubroutine(l, type, dsw, {kMin, kMax, kInc});
    GenDefineLabel(end);
  });
  EXPECT_TRUE(p.ok());
  return int32(p.Run(ds.ptr(), reinterpret_cast<intptr_t>(value)));
}

}  // namespace range

TEST(RangeChecks, IntegersAsATable) {
  using namespace range;
  struct Row {
    int32 type, dsw, min, max, inc, value, result, after;
  };
  const int32 kIntMin = -2147483647 - 1;
  const Row rows[] = {
      {3, On | Co | NoMin | NoInc, 0, 10, 5, 12, 8, 10},   // maximum coerces
      {3, On | NoMin | NoInc, 0, 10, 5, 12, 4, 12},        // maximum reports
      {3, On | Co | NoMin | NoInc, 0, 10, 5, 10, 0, 10},   // at the maximum
      {3, On | Co | NoMax, 0, 10, 5, 7, 8, 5},             // to the multiple below
      {3, On | Co | NoMax, 0, 10, 5, 8, 8, 10},            // past half way: above
      {3, On | Co | NoMax, 0, 10, 5, 10, 0, 10},
      {3, On | Co, 0, 9, 5, 8, 8, 9},                      // clamped to the maximum
      {3, On | NoMax, 0, 10, 5, -3, 4, -3},                // below the minimum
      {3, On | Co | NoMax, 0, 10, 5, -3, 8, 0},
      {3, On | Co | NoMax, 0, 10, 0, 7, 0, 7},             // increment 0: no check
      {3, On | Co | NoMax, 0, 10, -5, 7, 0, 7},            // nor below 0
      {3, On | NoMin | NoMax, 0, 0, -1, kIntMin, 0, kIntMin},  // no INT_MIN / -1
      {3, On | NoMin | NoMax, 0, 0, 5, kIntMin, 4, kIntMin},
      {3, On | Co | NoMin, 0, 20, 5, 13, 8, 15},           // from a lone maximum
      {5, On | Co | NoMin | NoInc, 0, 100, 0, 200, 8, 100},  // uint8 compares unsigned
      {1, On | NoMax | NoInc, 0, 0, 0, -5, 4, -5},         // int8 signed
      {0x13, On | Co | NoMin | NoInc, 0, 10, 0, 12, 8, 10},  // bit 0x10 ignored
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " dsw 0x" << std::hex << r.dsw << std::dec << " value "
                                    << r.value);
    if ((r.type & 0xF) == 3) {
      int32 v = r.value;
      EXPECT_EQ(Check<int32>(r.type, r.dsw, r.min, r.max, r.inc, &v), r.result);
      EXPECT_EQ(v, r.after);
    } else if (r.type == 5) {
      uint8_t v[4] = {uint8_t(r.value), 0xEE, 0xEE, 0xEE};
      EXPECT_EQ(Check<uint8_t>(5, r.dsw, uint8_t(r.min), uint8_t(r.max), uint8_t(r.inc), v), r.result);
      EXPECT_EQ(v[0], r.after);
      EXPECT_EQ(v[1], 0xEE) << "only the value's byte is written";
    } else {
      int8_t v = int8_t(r.value);
      EXPECT_EQ(Check<int8_t>(1, r.dsw, int8_t(r.min), int8_t(r.max), int8_t(r.inc), &v), r.result);
      EXPECT_EQ(v, r.after);
    }
  }
}

TEST(RangeChecks, FloatsAsATable) {
  using namespace range;
  struct Row {
    int32 dsw;
    double min, max, inc, value;
    int32 result;
    double after;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {On | NoMax, 0, 0, 0.1, 0.30000001, 0, 0.30000001},  // within the tolerance
      {On | NoMax, 0, 0, 0.1, 0.35, 4, 0.35},
      {On | Co | NoMax, 0, 0, 0.1, 0.34, 8, 0.30000000000000004},
      {On | NoMin | NoInc, 0, 10, 0, nan, 4, nan},         // NaN is out
      {On | Co | NoMin | NoInc, 0, 10, 0, 12.5, 8, 10},
      {On | Co | NoMax, 0, 0, 5, 7, 8, 5},
      {On | Co | NoMax, 0, 0, 5, 8, 8, 10},
      {On | Co, 0, 9, 5, 8, 8, 9},
      {On | Co | NoMax, 0, 0, 0, 7, 0, 7},                 // increment 0: no check
      {On | Co | NoMin, 0, 20, 5, 13, 8, 15},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "dsw 0x" << std::hex << r.dsw << std::dec << " value " << r.value);
    double v = r.value;
    EXPECT_EQ(Check<double>(10, r.dsw, r.min, r.max, r.inc, &v), r.result);
    if (std::isnan(r.after))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_DOUBLE_EQ(v, r.after);
  }
  float f = 0.30000001f;
  EXPECT_EQ(Check<float>(9, On | NoMax, 0.0f, 0.0f, 0.1f, &f), 0);
  f = 12.0f;
  EXPECT_EQ(Check<float>(9, On | Co | NoMin | NoInc, 0.0f, 10.0f, 0.0f, &f), 8);
  EXPECT_EQ(f, 10.0f);
}

TEST(RangeChecks, AllChecksOffMakeNoSubroutine) {
  const cgtest::Emitted e = cgtest::Emit([] {
    EXPECT_FALSE(GenRangeCheckSubroutine(GenNewLabel(), 3, kRangeOn | kRangeNoMin | kRangeNoMax | kRangeNoInc,
                                         {528, 532, 536}));
    EXPECT_FALSE(GenRangeCheckSubroutine(GenNewLabel(), 3, kRangeNoMin, {528, 532, 536}));
  });
  EXPECT_TRUE(e.bytes.empty());
  EXPECT_EQ(e.errors, 0u);
}

// ---- Panel objects with state ----

namespace chart {
struct Append {
  uintptr_t history, at;
  int32 count, elemSize;
};
std::vector<Append> gAppends;
extern "C" __attribute__((force_align_arg_pointer)) MgErr RecordAppend(void *history, const void *at, int32 count,
                                                                        int32 elemSize) {
  gAppends.push_back({reinterpret_cast<uintptr_t>(history), reinterpret_cast<uintptr_t>(at), count, elemSize});
  return 0;
}
}  // namespace chart

// The engine's append takes the history record, the first point, the count
// and the point size.
TEST(PanelObjects, AScalarChartAppendsOneValueAnEmptyArrayNone) {
  void *saved = KXRTRoutine(1446);
  KXRTSetRoutine(1446, reinterpret_cast<void *>(&chart::RecordAppend));
  cgtest::DataImage ds;
  struct Row {
    bool array;
    int32 count;
  };
  for (Row r : {Row{false, 1}, Row{true, 0}, Row{true, 3}}) {
    SCOPED_TRACE(r.array ? r.count : -1);
    chart::gAppends.clear();
    // The control's value: {int32 pad, the chart's value at 4}.
    uint8_t value[16] = {};
    UHandle h = DSNewHClr(4 + 8 * 3);
    *reinterpret_cast<int32 *>(*h) = r.count;
    if (r.array) std::memcpy(value + 4, &h, 4);
    cgtest::Proc p([&] {
      EncMov(3, OpMem(kESP), 32, OpReg(kESI), 0);
      GenChartAppend({r.array, 8, 4, 4, 0x4321, 600});
      EncMov(3, OpReg(kESI), 0, OpReg(kEAX), 0);  // ESI is kept
    });
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(uintptr_t(p.Run(ds.ptr(), reinterpret_cast<intptr_t>(value))), reinterpret_cast<uintptr_t>(value));
    ASSERT_EQ(chart::gAppends.size(), 1u);
    const chart::Append &a = chart::gAppends[0];
    EXPECT_EQ(a.count, r.count);
    EXPECT_EQ(a.at, r.array ? reinterpret_cast<uintptr_t>(*h + 4) : reinterpret_cast<uintptr_t>(value + 4));
    EXPECT_EQ(a.history, reinterpret_cast<uintptr_t>(ds.ptr()) + 600);
    EXPECT_EQ(a.elemSize, 8);
    DSDisposeHandle(h);
  }
  KXRTSetRoutine(1446, saved);
}

namespace latch {
std::vector<std::pair<uintptr_t, int32>> gMarks;
extern "C" __attribute__((force_align_arg_pointer)) MgErr RecordMark(uintptr_t block, int32 bits, int32 set) {
  gMarks.push_back({block, bits * 10 + set});
  return 0;
}
}  // namespace latch

TEST(PanelObjects, ALatchMarksOnlyAValueOtherThanItsDefault) {
  void *saved = KXRTRoutine(1628);
  KXRTSetRoutine(1628, reinterpret_cast<void *>(&latch::RecordMark));
  cgtest::DataImage ds;
  constexpr int32 kBlock = 600, kDefault = 640;
  for (uint8_t v : {0, 1}) {
    latch::gMarks.clear();
    reinterpret_cast<uint8_t *>(ds.ptr())[kDefault] = 0;
    uint8_t value[4] = {0, v, 0, 0};
    cgtest::Proc p([&] {
      EncMov(3, OpMem(kESP), 32, OpReg(kESI), 0);
      GenLatchWrite(1, kDefault, kBlock);
    });
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.Run(ds.ptr(), reinterpret_cast<intptr_t>(value)), 0);
    if (v) {
      ASSERT_EQ(latch::gMarks.size(), 1u);
      EXPECT_EQ(latch::gMarks[0].first, reinterpret_cast<uintptr_t>(ds.ptr()) + kBlock);
      EXPECT_EQ(latch::gMarks[0].second, 21);
    } else {
      EXPECT_TRUE(latch::gMarks.empty());
    }
  }
  KXRTSetRoutine(1628, saved);
}
