// The generation driver and the labels: a VI's code segment made with
// recording procedure generators (its header, its relocation list, the
// code-pointer procedures run on a data space), a generation that fails
// and still runs both passes, and the label table with its patching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codegentest.h"
#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxrelrefs.h"
#include "kxrunctl.h"
#include "mgmemory.h"

namespace {

// Registering from a namespace-scope initializer puts the environment in place before the test
// program runs its tests; the pointer itself is not used afterwards, and gtest takes ownership of
// the object.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

constexpr int32 I32 = 3;

// Matches any part of an Alert's text. Failures of other kinds, such as Assertion, are passed over
// and have to be counted with CountRaised.
bool AlertSays(const std::string &text) {
  for (const kx::RaisedFailure &r : kx::RaisedFailures())
    if (r.kind == kx::RaisedFailure::Alert && r.text.find(text) != std::string::npos) return true;
  return false;
}

// ---- A VI generated with recording procedure generators ----

std::vector<std::pair<int32, int32>> gProcs;  // {procedure, pass}
// When set, RecordingProcedure raises a compiler error while it generates kProcReset in pass 0.
bool gFailReset = false;
std::vector<std::pair<intptr_t, int32>> gInitCalls;  // VINormalInitCProcsHelper's (ds, own code)

// Logs each call in both passes but emits code in pass 0 only. The body it emits returns ten times
// the procedure number, so a data space slot that leads to the wrong procedure gives a wrong
// answer.
void RecordingProcedure(CodeGenState &g, int32 proc, int32 pass) {
  gProcs.push_back({proc, pass});
  if (pass != 0) return;
  GenDefineLabel(g.procBase + proc);
  // kProcInit gets a second label at the same position, in the range that starts kGenProcSlots
  // labels after procBase.
  if (proc == kProcInit) GenDefineLabel(g.procBase + kGenProcSlots + kProcInit);
  GenSaveAllEnter();
  // The error does not end the generator: the move and the return below are still emitted, so the
  // body is complete even in the failing case.
  if (proc == kProcReset && gFailReset) GenCompilerError("injected: %ld", 1L);
  EncMov(I32, kOpImm, 10 * proc, OpReg(kEAX), 0);
  GenRestoreAllReturn();
}

// Stands in for routine 1697 and is called straight from generated code. That code need not keep
// the stack alignment the C++ compiler assumes, hence the attribute that realigns it on entry.
extern "C" __attribute__((force_align_arg_pointer)) DataSpace *RecordInitHelper(DataSpace *ds, int32 own) {
  gInitCalls.push_back({reinterpret_cast<intptr_t>(ds), own});
  return ds;
}

// A VI record and a data space that refer to each other, with only the fields set by hand that
// these tests need. It owns both handles and whatever code segment a generation leaves in the
// record.
struct TestVI {
  InstrHandle vi = AZNewHClr(sizeof(InstrRec));
  UHandle dsh = DSNewHClr(kDataSpaceHeaderSize + 64);
  TestVI() {
    Rec(vi)->viType = kVITypeNormal;
    Rec(vi)->execState = viIdle;
    Rec(vi)->ds = dsh;
    DataSpace *d = ds();
    d->verifier = kDataSpaceTag;
    d->vi = vi;
    d->dsHandle = dsh;
    d->kxrtTbl = KXRTTbl();
  }
  ~TestVI() {
    // No segment exists if generation never succeeded. It goes first because its handle is stored
    // in the record that is disposed last.
    if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
    DSDisposeHandle(dsh);
    AZDisposeHandle(vi);
  }
  // Goes through the handle on each call, so the result holds only as long as the block stays
  // where it is.
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(*dsh); }
};

// The hooks and the routine table outlive a single test, so SetUp installs the recorders and
// TearDown takes them out again; a test that wants another generator changes the hook after SetUp.
class Driver : public testing::Test {
 protected:
  void SetUp() override {
    gProcs.clear();
    gInitCalls.clear();
    gFailReset = false;
    kx::ClearRaisedFailures();
    CodeGenHooks().genProcedure = RecordingProcedure;
    KXRTSetRoutine(1697, reinterpret_cast<void *>(&RecordInitHelper));
  }
  void TearDown() override {
    CodeGenHooks() = CodeGenNeighbours{};
    KXRTSetRoutine(1697, nullptr);
    kx::ClearRaisedFailures();
  }
  // The offset is in bytes from the start of the segment. Copying with memcpy lets a field be read
  // at an odd address, as the operand of a call often is.
  static int32 Word(UHandle cs, int32 at) {
    int32 v = 0;
    std::memcpy(&v, *cs + at, 4);
    return v;
  }
};

TEST_F(Driver, TheSegmentHasItsHeaderProceduresAndRelocationListAndFillsTheSlots) {
  TestVI t;
  CompileContext c;
  c.vi = t.vi;
  ASSERT_EQ(GenVICode(c, t.vi), 0);
  EXPECT_EQ(c.errors, 0u);
  UHandle cs = Rec(t.vi)->cs;
  ASSERT_NE(cs, nullptr);
  const int32 size = CodeSegmentSize(cs);
  // The header: the entry word, "i386", the list, zeros, "code", zeros.
  EXPECT_EQ(Word(cs, 0), kCodeSegHeaderSize) << "VI_INITCODEPTRS is the first procedure";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*cs) + 4, 4), "i386");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*cs) + 20, 4), "code");
  for (int32 at : {12, 16, 24, 28}) EXPECT_EQ(Word(cs, at), 0) << at;
  // The list: {field, index} for the two calls of the helper, then 0, and
  // nothing after it (the block is trimmed).
  const int32 list = Word(cs, kCodeSegRelocList);
  ASSERT_GT(list, kCodeSegHeaderSize);
  EXPECT_EQ(list % 4, 0);
  // Two entries of 8 bytes and a 4-byte terminator make 20 bytes from the start of the list to the
  // end of the segment.
  EXPECT_EQ(size, list + 2 * 8 + 4);
  for (int32 i = 0; i < 2; ++i) {
    const int32 field = Word(cs, list + 8 * i);
    EXPECT_EQ(Word(cs, list + 8 * i + 4), 1697);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(*cs) + field, 4), "KXRT");
    // 0xE8 is the opcode of a near call with a 32-bit relative operand, so the listed field is
    // that operand, still filled with the marker text until the code is attached.
    EXPECT_EQ((*cs)[field - 1], 0xE8);
  }
  EXPECT_EQ(Word(cs, list + 16), 0);
  // Both passes ran every procedure generator, in the fixed order.
  const std::vector<int32> order = {kProcRetry, kProcResume, kProcReset, kProcDispose, kProcLoad, kProcSave,
                                    kProcConstant, kProcRangeCheck, kProcDCOCopy, kProcDCOCopyToOp, kProcDCOCopyFrOp,
                                    kProcDCODefault, kProcAllDefaults, kProcInit, kProcReInit};
  // The 15 procedures of pass 0 all come before the first one of pass 1, which makes 30 records.
  std::vector<std::pair<int32, int32>> expected;
  for (int32 pass : {0, 1})
    for (int32 p : order) expected.push_back({p, pass});
  EXPECT_EQ(gProcs, expected);

  // Patched and run on a data space.
  DataSpace *d = t.ds();
  // Attaching has to come first: ExecInitDSCodePtrs runs code from the segment, and that code
  // calls the helper through a field that held only the marker until now.
  ExecAttachCode(cs, d);
  ASSERT_EQ(ExecInitDSCodePtrs(d), 0);
  ASSERT_EQ(gInitCalls.size(), 1u);
  EXPECT_EQ(gInitCalls[0], (std::pair<intptr_t, int32>{reinterpret_cast<intptr_t>(d), 1}));
  // These are absolute addresses, taken after attaching, so that they can be compared with the
  // pointers now stored in the slots.
  UPtr lo = *cs, hi = *cs + size;
  for (int32 k = 0; k < kGenProcSlots; ++k) {
    SCOPED_TRACE(k);
    const UPtr p = reinterpret_cast<UPtr>(d->procs[k]);
    // These three slots get no procedure and must stay null; each of the others must point past
    // the header and inside the segment.
    if (k == 0 || k == 8 || k == 20) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    EXPECT_TRUE(p >= lo + kCodeSegHeaderSize && p < hi);
  }
  // The header's entry word was an offset from the start of the segment; the slot holds the same
  // place as an address.
  EXPECT_EQ(reinterpret_cast<UPtr>(d->procs[kProcInitCodePtrs]), *cs + kCodeSegHeaderSize);
  // Each generated procedure answers what its generator made it answer.
  for (int32 p : order) EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[p], d, 0, 0, 0)), 10 * p) << p;
  EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[kProcRunCode], d, 0, 0, 0)), 0);
  // The proxy's code-pointer procedure (slot 18) on a second data space.
  std::vector<uint32_t> proxy(256, 0);
  auto *pd = reinterpret_cast<DataSpace *>(proxy.data());
  // Without this the call made for the first data space would be counted too.
  gInitCalls.clear();
  CallGeneratedCode(d->procs[kProcProxyInitCodePtrs], pd, 0, 0, 0);
  ASSERT_EQ(gInitCalls.size(), 1u);
  // The second argument tells the two callers apart: 1 came from the data space's own procedure, 0
  // comes from the proxy's.
  EXPECT_EQ(gInitCalls[0].second, 0);
  EXPECT_EQ(pd->procs[kProcInit], d->procs[kProcInit]);
  // Both code-pointer slots of the proxy hold the proxy's procedure, so initializing the proxy
  // again through either one cannot run the ordinary version.
  EXPECT_EQ(pd->procs[kProcInitCodePtrs], d->procs[kProcProxyInitCodePtrs]);
  EXPECT_EQ(pd->procs[kProcProxyInitCodePtrs], d->procs[kProcProxyInitCodePtrs]);
  for (int32 k : {1, 2, 3, 4, 6, 16, 19}) EXPECT_EQ(pd->procs[k], nullptr) << k;
}

TEST_F(Driver, WithoutProcedureGeneratorsEveryProcedureAnswersZero) {
  CodeGenHooks().genProcedure = nullptr;
  TestVI t;
  CompileContext c;
  c.vi = t.vi;
  ASSERT_EQ(GenVICode(c, t.vi), 0);
  DataSpace *d = t.ds();
  ExecAttachCode(Rec(t.vi)->cs, d);
  ASSERT_EQ(ExecInitDSCodePtrs(d), 0);
  for (int32 k = 1; k < kGenProcSlots; ++k) {
    // Slots 8 and 20 hold no procedure to call. Slot 18 is the proxy's code-pointer procedure,
    // which would rewrite the very slots this loop is reading.
    if (k == 8 || k == 17 || k == 18 || k == 20) continue;
    EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[k], d, 0, 0, 0)), 0) << k;
  }
}

TEST_F(Driver, AnErrorStillRunsBothPassesKeepsTheOldSegmentAndFailsTheVI) {
  TestVI t;
  CompileContext c;
  c.vi = t.vi;
  ASSERT_EQ(GenVICode(c, t.vi), 0);
  UHandle old = Rec(t.vi)->cs;
  gProcs.clear();
  gFailReset = true;
  EXPECT_EQ(GenVICode(c, t.vi), 1);
  EXPECT_EQ(gProcs.size(), 30u) << "both passes ran to their end";
  EXPECT_EQ(Rec(t.vi)->cs, old);
  EXPECT_TRUE(Rec(t.vi)->flags & kVIFlagCompileBad);
  EXPECT_TRUE(Rec(t.vi)->flags & kVIFlagCompilerBug);
  EXPECT_TRUE(c.errors & kCompErrReported);
  EXPECT_TRUE(AlertSays("Compiler error.  Report this problem to Quorvan Tech Support.\n\ninjected: 1"));
  // The next generation starts with an empty error set.
  gFailReset = false;
  // The two flags live in the VI record and not in the context, so a new context alone would leave
  // them set.
  Rec(t.vi)->flags &= ~(kVIFlagCompileBad | kVIFlagCompilerBug);
  CompileContext again;
  again.vi = t.vi;
  EXPECT_EQ(GenVICode(again, t.vi), 0);
  EXPECT_NE(Rec(t.vi)->cs, old);
}

// ---- Generation inside a compilation ----

// A VI generated in a fresh data-space allocation (as the compile driver
// does it), its data space the allocator's own image: the texts that
// generated code refers to live there.
struct AllocatedVI {
  InstrHandle vi = AZNewHClr(sizeof(InstrRec));
  CompileContext c;
  int32 result = -1;
  // The state is stored before GenVICode because it decides which run procedure is made: viBad
  // gives one that reports a failure, viIdle one that does not.
  explicit AllocatedVI(uInt32 execState) {
    Rec(vi)->viType = kVITypeNormal;
    Rec(vi)->execState = execState;
    c.vi = vi;
    DSAllocFresh(c, vi);
    result = GenVICode(c, vi);
    // Fetched only after generation, because placing texts enlarges the data space and its block
    // may move.
    DataSpace *d = ds();
    d->verifier = kDataSpaceTag;
    d->kxrtTbl = KXRTTbl();
    if (Rec(vi)->cs) {
      ExecAttachCode(Rec(vi)->cs, d);
      // An ASSERT cannot be used here, since it returns from the function in a way a constructor
      // does not allow; callers check result themselves.
      EXPECT_EQ(ExecInitDSCodePtrs(d), 0);
    }
  }
  ~AllocatedVI() {
    if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
    if (c.alloc.dsHandle) DSDisposeHandle(c.alloc.dsHandle);
    if (c.alloc.tmHandle) DSDisposeHandle(c.alloc.tmHandle);
    AZDisposeHandle(vi);
  }
  DataSpace *ds() const { return reinterpret_cast<DataSpace *>(*c.alloc.dsHandle); }
  std::string Text(int32 at) const { return reinterpret_cast<const char *>(*c.alloc.dsHandle) + at; }
};

// Holds copies of the texts, so they can be compared whatever becomes of the memory the generated
// code passed.
struct FailCall {
  std::string file, text;
  int32 line = 0, count = 0;
};
FailCall gFail;
extern "C" __attribute__((force_align_arg_pointer)) int32 RecordFail(const char *file, int32 line,
                                                                        const char *text) {
  gFail.file = file;
  gFail.line = line;
  gFail.text = text;
  ++gFail.count;
  return 0;
}

TEST_F(Driver, ABrokenVIsRunProcedureReportsTheFailureWhenRunAndAnswersZero) {
  // The routine already in this slot is kept and put back at the end.
  void *saved = KXRTRoutine(1041);
  KXRTSetRoutine(1041, reinterpret_cast<void *>(&RecordFail));
  gFail = {};
  {
    AllocatedVI v(viBad);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.c.errors, 0u);
    ASSERT_NE(Rec(v.vi)->cs, nullptr);
    EXPECT_EQ(gFail.count, 0) << "nothing is reported while the code is made";
    DataSpace *d = v.ds();
    EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[kProcRunCode], d, 0, 0, 0)), 0);
    EXPECT_EQ(gFail.count, 1);
    EXPECT_EQ(gFail.file, "gencode");
    EXPECT_EQ(gFail.line, 341);
    EXPECT_EQ(gFail.text, "GenVICode");
    // An idle VI's procedure reports nothing.
    AllocatedVI idle(viIdle);
    ASSERT_EQ(idle.result, 0);
    CallGeneratedCode(idle.ds()->procs[kProcRunCode], idle.ds(), 0, 0, 0);
    // The count is still the 1 left by the broken VI.
    EXPECT_EQ(gFail.count, 1);
  }
  KXRTSetRoutine(1041, saved);
}

// A breakpoint inside a compilation: its message is placed in the data
// space, EAX points at it at the NOP and is kept around it.
int32 gMessageAt = -1;
// Same shape as RecordingProcedure but without the log. EAX is loaded before the breakpoint, so
// the answer of kProcReset also shows whether the breakpoint preserved it.
void BreakingProcedure(CodeGenState &g, int32 proc, int32 pass) {
  if (pass != 0) return;
  GenDefineLabel(g.procBase + proc);
  if (proc == kProcInit) GenDefineLabel(g.procBase + kGenProcSlots + kProcInit);
  GenSaveAllEnter();
  EncMov(I32, kOpImm, 10 * proc, OpReg(kEAX), 0);
  if (proc == kProcReset) {
    // Read just before the breakpoint is generated: the message is appended at the end of the data
    // space, so the size at this moment is its offset.
    gMessageAt = g.ctx->alloc.dsSize;
    GenBreakpoint("stop here");
  }
  GenRestoreAllReturn();
}

TEST_F(Driver, ABreakpointInACompilationPointsEAXAtItsMessageAndRunsOn) {
  CodeGenHooks().genProcedure = BreakingProcedure;
  gMessageAt = -1;
  AllocatedVI v(viIdle);
  ASSERT_EQ(v.result, 0);
  ASSERT_GT(gMessageAt, 0);
  EXPECT_EQ(v.Text(gMessageAt), "stop here");
  DataSpace *d = v.ds();
  // PUSH EAX; LEA EAX, [EBP + message]; NOP; POP EAX: the debugger's stop.
  const UPtr code = *Rec(v.vi)->cs;
  const int32 size = CodeSegmentSize(Rec(v.vi)->cs);
  // The four zeros at index 3 are the LEA's 32-bit displacement, filled in below with the
  // message's offset. EBP is the base of the data space, so this operand needs no relocation.
  uint8_t want[9] = {0x50, 0x8D, 0x85, 0, 0, 0, 0, 0x90, 0x58};
  std::memcpy(want + 3, &gMessageAt, 4);
  EXPECT_NE(std::search(code, code + size, want, want + 9), code + size);
  EXPECT_EQ(intptr_t(CallGeneratedCode(d->procs[kProcReset], d, 0, 0, 0)), 10 * kProcReset) << "EAX kept";
}

// ---- Labels ----

TEST(Labels, AShortReferenceReachesAHundredAndTwentySevenBytesPastItsField) {
  // A signed byte reaches at most 127, so these are the last distance that fits and the first that
  // does not.
  for (int32 gap : {127, 128}) {
    SCOPED_TRACE(gap);
    kx::ClearRaisedFailures();
    const cgtest::Emitted e = cgtest::Emit([gap] {
      const int32 l = GenNewLabel();
      // The opcode is at 0 and its one-byte field at 1. The displacement counts from the end of
      // the field, so it equals gap.
      EncJcc(kCcE, 1, l);
      for (int32 i = 0; i < gap; ++i) EncByte(kNop);
      GenDefineLabel(l);  // gap bytes past the end of the field
    });
    if (gap == 127) {
      EXPECT_EQ(e.errors, 0u);
      EXPECT_EQ(e.bytes[1], 0x7F);
    } else {
      EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
      EXPECT_TRUE(AlertSays("byte patch out of range: refPC=0x1"));
    }
  }
  kx::ClearRaisedFailures();
}

TEST(Labels, UndefinedLabelsAndBadPositionsAreReportedMarksAreNot) {
  kx::ClearRaisedFailures();
  cgtest::Emitted e = cgtest::Emit([] {
    GenLabelMark(GenNewLabel());  // a mark only: never reported
    EncJmpLabel(2, GenNewLabel());
  });
  EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
  EXPECT_TRUE(AlertSays("reference to undefined label from: refPC=0x1"));
  // One alert for two undefined labels: it belongs to the jump, and the mark raised none.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Alert), 1);
  kx::ClearRaisedFailures();
  e = cgtest::Emit([] {
    const int32 l = GenNewLabel();
    GenDefineLabel(l);
    GenEmitLong(0);
    GenState().pc = 4;
    // The label is defined, so only the position can be at fault: a four-byte field at 2 would
    // cover bytes 2 to 5 of code that ends at 4.
    RelRefAddRef(l, 2, GenState().labels);  // a field that would run past the code
  });
  EXPECT_TRUE(AlertSays("bad patch location: refPC=0x2"));
  kx::ClearRaisedFailures();
  e = cgtest::Emit([] { GenKXRTRef(773, 0); });
  EXPECT_TRUE(AlertSays("cs ext ref bad pc: pc=0x0"));
  kx::ClearRaisedFailures();
  e = cgtest::Emit([] {
    const int32 l = GenNewLabel();
    GenDefineLabel(l);
    GenDefineLabel(l);
  });
  EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
  // Defining a label twice raises an Assertion, not an Alert, which is why it is counted by kind
  // here.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  kx::ClearRaisedFailures();
}

TEST(Labels, APassZeroReferenceMayNameALabelDefinedLater) {
  const cgtest::Emitted e = cgtest::Emit([] {
    const int32 l = GenNewLabel();
    EncCallLabel(l);   // backward and forward are patched alike at the end
    GenDefineLabel(l);
    EncJmpLabel(1, l);
  });
  EXPECT_EQ(e.errors, 0u);
  // The call's field ends at 5, where the label is, so its displacement is 0. The jump takes bytes
  // 5 and 6, and from its end at 7 back to 5 is -2, or FE.
  EXPECT_EQ(cgtest::Hex(e.bytes), "E8 00 00 00 00 EB FE");
}

class RelRefs : public testing::Test {
 protected:
  // Also runs after a test has disposed of the table itself: the pointer is then null and the call
  // does nothing.
  void TearDown() override { RelRefDispose(&t_, 1); }
  RelRefTable *t_ = nullptr;
};

TEST_F(RelRefs, TheTwoThousandAndFirstLabelOpensASecondBlockAndBothAreFound) {
  ASSERT_EQ(RelRefInit(5000, &t_), 0);
  // Numbers taken in descending order, so each new one goes first in order.
  for (int32 i = 0; i < 2000; ++i) ASSERT_EQ(RelRefPlace(10000 - i, i, t_), 0);
  EXPECT_EQ(t_->blocksInUse, 1);
  ASSERT_EQ(RelRefPlace(1, 2000, t_), 0);
  EXPECT_EQ(t_->blocksInUse, 2);
  EXPECT_EQ(RelRefBlockCount(t_), 2);
  // The first and the last label placed in the full block, and the one that opened the second.
  for (int32 label : {10000, 8001, 1}) {
    RelRefEntry *e = nullptr;
    ASSERT_EQ(RelRefLookup(label, t_, &e), 0);
    EXPECT_EQ(e->label, label);
    EXPECT_NE(e->position, -1);
  }
  EXPECT_EQ(RelRefLabelData(77, t_), nullptr) << "an unknown label is not added by a data lookup";
  RelRefEntry *fresh = nullptr;
  // Unlike the data lookup, this one adds the unknown label, with position -1 for not yet placed.
  ASSERT_EQ(RelRefLookup(77, t_, &fresh), 0);
  EXPECT_EQ(fresh->position, -1);
  // A reset keeps both blocks for reuse and empties them.
  ASSERT_EQ(RelRefInit(1, &t_), 0);
  EXPECT_EQ(t_->blocksInUse, 1);
  EXPECT_EQ(RelRefBlockCount(t_), 2);
  EXPECT_EQ(RelRefLabelData(10000, t_), nullptr);
  // Freeing only the unused blocks, then all: 104,008 per block and 12 for the record.
  EXPECT_EQ(RelRefDispose(&t_, 0), 104008);
  EXPECT_NE(t_, nullptr);
  EXPECT_GE(RelRefDispose(&t_, 1), 104008 + 12);
  EXPECT_EQ(t_, nullptr);
  EXPECT_EQ(RelRefDispose(&t_, 1), 0);
}

TEST_F(RelRefs, AFifthReferenceStartsTheListAndTheWalkVisitsInlineReferencesFirst) {
  ASSERT_EQ(RelRefInit(100, &t_), 0);
  // The label is not placed yet; its references collect first. 10 to 40 go into the entry itself,
  // 50 to 70 into the list behind moreRefs.
  for (int32 r = 1; r <= 7; ++r) ASSERT_EQ(RelRefAddRef(3, r * 10, t_), 0);
  ASSERT_EQ(RelRefPlace(3, 99, t_), 0);
  // Label 2 is referenced but never placed, and is added after label 3 to show that the walk goes
  // by label number.
  ASSERT_EQ(RelRefAddRef(2, 5, t_), 0);
  RelRefEntry *e = nullptr;
  ASSERT_EQ(RelRefLookup(3, t_, &e), 0);
  EXPECT_EQ(std::vector<int32>(e->refs, e->refs + 4), (std::vector<int32>{10, 20, 30, 40}));
  ASSERT_NE(e->moreRefs, nullptr);
  std::vector<std::pair<int32, int32>> seen;  // {ref or -1 for the label, position}
  // The callback gets each label once with a null ref, then once for every reference to it, always
  // with the label's position.
  RelRefForEach(&seen, [](void *ctx, int32 *ref, int32 *pos) -> int32 {
    static_cast<std::vector<std::pair<int32, int32>> *>(ctx)->push_back({ref ? *ref : -1, *pos});
    return 0;
  }, t_);
  const std::vector<std::pair<int32, int32>> expected = {{-1, -1}, {5, -1}, {-1, 99}, {10, 99}, {20, 99},
                                                         {30, 99}, {40, 99}, {50, 99}, {60, 99}, {70, 99}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(RelRefPlace(3, 7, t_), 8) << "placed twice";
  // A nonzero answer from the callback becomes the result of the walk.
  EXPECT_EQ(RelRefForEach(nullptr, [](void *, int32 *, int32 *) -> int32 { return 5; }, t_), 5);
  // With no table the callback is not called, or its 5 would come back.
  EXPECT_EQ(RelRefForEach(nullptr, [](void *, int32 *, int32 *) -> int32 { return 5; }, nullptr), 0);
  // New labels count up from the 100 given to RelRefInit, whatever numbers were used directly in
  // between.
  EXPECT_EQ(RelRefNewLabel(t_), 100);
  EXPECT_EQ(RelRefNewLabel(t_), 101);
  RelRefSetNextLabel(t_, 7);
  EXPECT_EQ(RelRefNextLabel(t_), 7);
}

}  // namespace
