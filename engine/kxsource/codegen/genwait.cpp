// Wait (ms) and Wait Until Next ms Multiple. Neither holds an execution
// thread: the code computes a deadline, lets RealWait sleep only where the
// engine allows it (a time-critical thread under "HardWaitTimeCritical"),
// and otherwise schedules the node's occurrence for the deadline, arms its
// handler (which queues the clump's element again) and leaves the clump.
// On wake-up the deadline is compared with the clock again through
// MillisecCmp, so that a wrap of the millisecond clock or an early firing
// never ends the wait too soon; after an early wake-up the occurrence is
// scheduled for the deadline again.
// Both output the millisecond timer at the end of the wait.
//
// Each node keeps a 12-byte block in the data space: the occurrence, its
// handler and the deadline. The node's INIT, DISPOSE and RESET entries (at
// its offset + 3, + 4 and + 1) make and free the two, and fire the handler
// so that a clump waiting while its VI is reset wakes and leaves through
// its reset check.
#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2, kNear = 2;

enum : int32 {
  kRtEnQRunQ = 769,
  kRtMillisecCmp = 861,
  kRtRealWait = 1692,
};

// The wait block's words.
constexpr int32 kWBOccurrence = 0, kWBHandler = 4, kWBDeadline = 8, kWaitBlockSize = 12;
// A clump element's reset word and execution context.
constexpr int32 kQEResetState = 34, kQEContext = 40;
// No handler to arm (its INIT found no memory): the clump would wait for
// nothing, so it stops with this error instead.
constexpr int32 kNoHandler = 2;  // mFullErr

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

// EAX := the millisecond clock, kept in the temporary `nowT`.
void ReadClock(int32 nowT) {
  Call(kRtMilliSecs, {});
  StT(kEAX, nowT);
}

// The asynchronous part: the occurrence scheduled for the deadline, the
// handler armed, the clump left; then the node's entries; `resume` is
// defined by the caller after them.
void GenTimedOccurrenceWait(int32 node, int32 resume, int32 block) {
  const int32 qe = GenState().clumpQE;
  const int32 armed = GenNewLabel(), scheduled = GenNewLabel(), leave = GenNewLabel();
  GenProfileStopStart(qe, 1);
  GenSetResumePC(resume, qe);
  LdT(block + kWBHandler, kEAX);
  Test(kEAX);
  Jcc(kCcNE, armed);
  MovImm(kNoHandler, kEAX);
  GenErrorExit(node, kErrAlways, kNoHandler);
  GenDefineLabel(armed);
  Call(kRtOnOccurrence, {Temp(block + kWBHandler), Imm(1)});
  Call(kRtOccurAtTime, {Temp(block + kWBOccurrence), Temp(block + kWBDeadline)});
  // Nothing would fire at the deadline: the handler is taken back and the
  // node stops with the error rather than wait for ever.
  Test(kEAX);
  Jcc(kCcE, scheduled);
  StT(kEAX, block + kWBDeadline);
  Call(kRtCancelOnOccur, {Temp(block + kWBHandler)});
  LdT(block + kWBDeadline, kEAX);
  ErrorExit(node);
  GenDefineLabel(scheduled);
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, kNear, leave);
  Call(kRtFireOccurHdlr, {Temp(block + kWBHandler)});
  GenDefineLabel(leave);
  GenReturnZero();

  // INIT: the occurrence and its handler, whose callback queues the
  // clump's element.
  GenDefineLabel(node + 3);
  Call(kRtAllocOccur, {});
  StT(kEAX, block + kWBOccurrence);
  GenLoadKXRTAddress(kRtEnQRunQ, kECX, 0);
  EncLea(kOpDS, qe, R(kEAX));
  Call(kRtAllocOccurHdlr, {Temp(block + kWBOccurrence), Val(kECX), Val(kEAX)});
  StT(kEAX, block + kWBHandler);
  GenReturn();
  // DISPOSE: both go (a word that is 0 names nothing).
  GenDefineLabel(node + 4);
  {
    const int32 noHandler = GenNewLabel(), noOccurrence = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, block + kWBHandler);
    Jcc(kCcE, noHandler);
    Call(kRtDeallocOccurHdlr, {Temp(block + kWBHandler)});
    StoreImm(0, block + kWBHandler);
    GenDefineLabel(noHandler);
    EncCmp(I32, kOpImm, 0, kOpDS, block + kWBOccurrence);
    Jcc(kCcE, noOccurrence);
    Call(kRtDeallocOccur, {Temp(block + kWBOccurrence)});
    StoreImm(0, block + kWBOccurrence);
    GenDefineLabel(noOccurrence);
  }
  GenReturn();
  // RESET: a waiting clump wakes at once.
  GenDefineLabel(node + 1);
  {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, block + kWBHandler);
    Jcc(kCcE, none);
    Call(kRtFireOccurHdlr, {Temp(block + kWBHandler)});
    GenDefineLabel(none);
  }
  GenReturn();
}

int32 GenWait(OHeap heap, int32 node, bool multiple) {
  const std::vector<PrimTerm> terms = PrimTerms(heap, node);
  const TypedLocation out = PrimSlotLocation(heap, terms, 0), in = PrimSlotLocation(heap, terms, 1);
  CodeGenState &g = GenState();
  if (!g.ctx) return 0;
  const int32 block = DSAllocBlock(*g.ctx, kWaitBlockSize, kTMEntryFlag, 4);
  if (block <= 0) {
    GenCompilerError("no room for the wait block of node 0x%lx", long(node));
    return 0;
  }
  const int32 nowT = Temps(1);
  if (nowT == -1) return 0;
  const int32 qe = g.clumpQE;
  const int32 resume = GenNewLabel(), check = GenNewLabel(), done = GenNewLabel(), start = GenNewLabel(),
              slept = GenNewLabel(), arm = GenNewLabel();
  const bool wired = terms.size() > 1 && terms[1].wired && in.td;

  // The time or the multiple, kept in the deadline word until the deadline
  // replaces it (the calls in between keep no register).
  if (wired)
    Load32(in, kECX);
  else
    MovImm(0, kECX);
  StT(kECX, block + kWBDeadline);
  Test(kECX);
  Jcc(kCcNE, start);
  // 0: Wait yields once; a multiple of 0 does not wait. Either outputs the
  // time now.
  if (!multiple) {
    GenReturnTrailerAddress();
    GenAbortCheck(heap, node);
  }
  ReadClock(nowT);
  Jmp(done);

  GenDefineLabel(start);
  ReadClock(nowT);
  LdT(block + kWBDeadline, kECX);
  if (multiple) {
    // The next multiple strictly after now: (now / m) * m + m, unsigned.
    MovImm(0, kEDX);
    EncUnary(kDiv, I32, R(kECX), 0);
    EncUnary(kMul, I32, R(kECX), 0);
    LdT(block + kWBDeadline, kECX);
  }
  Alu(kAluAdd, kEAX, kECX);
  StT(kECX, block + kWBDeadline);
  // RealWait sleeps itself where the engine allows it and answers the time
  // after the sleep; 0 leaves the wait to the occurrence.
  Call(kRtRealWait, {Temp(qe + kQEContext), Temp(block + kWBDeadline), Temp(nowT)});
  Test(kEAX);
  Jcc(kCcNE, slept);
  GenDefineLabel(arm);
  GenTimedOccurrenceWait(node, resume, block);
  GenDefineLabel(resume);
  ReadClock(nowT);
  Jmp(check);
  GenDefineLabel(slept);
  StT(kEAX, nowT);

  // Woken: done once the deadline has come, else (an early firing) the
  // occurrence is scheduled for the deadline again. (Yielding and looking
  // again would hold the thread busy until the deadline.)
  GenDefineLabel(check);
  GenAbortCheck(heap, node);
  Call(kRtMillisecCmp, {Temp(block + kWBDeadline), Temp(nowT)});
  EncCmp(I32, kOpImm, 0, R(kEAX), 0);
  Jcc(kCcLE, done);
  Jmp(arm);

  GenDefineLabel(done);
  if (terms.size() > 0 && terms[0].wired && out.td) {
    LdT(nowT, kEAX);
    Store32(kEAX, out);
  }
  return 0;
}

}  // namespace

int32 GenWaitMs(OHeap heap, int32 node, int32) { return GenWait(heap, node, false); }
int32 GenWaitNextMultiple(OHeap heap, int32 node, int32) { return GenWait(heap, node, true); }
