// The occurrence primitives of group 3 and Call Chain.
//
// Generate Occurrence makes no code of its own: the VI's INIT procedure
// allocates the occurrence into the node's output and DISPOSE frees it, so
// that every run of the VI sees the same occurrence. Wait On Occurrence
// binds the node's handler (made by its INIT entry) to the occurrence with
// EnQRunQ and the clump's element as callback, arms it with the time-out
// and leaves the clump; the handler puts the element back on its run queue
// when the occurrence fires or the time-out passes, and the code resumes
// after the wait, where the timed-out output is read from the handler. The
// node's RESET entry fires the handler, so that a clump waiting while its
// VI is reset wakes and leaves through its reset check. Set Occurrence
// fires the occurrence.
#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2, kNear = 2;

enum : int32 {
  kRtEnQRunQ = 769,
  kRtBindOccurHdlr = 1039,
  kRtOnOccurrenceWithTimeout = 1050,
  kRtHandlerTimedOut = 1051,
  kRtGetCallChain = 1583,
};

constexpr int32 kQEResetState = 34;

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

struct Node {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  TypedLocation at(int32 slot) const { return PrimSlotLocation(heap, terms, slot); }
  bool wired(int32 slot) const { return slot < int32(terms.size()) && terms[size_t(slot)].wired && at(slot).td; }
  int32 term(int32 slot) const { return slot < int32(terms.size()) ? terms[size_t(slot)].term : 0; }
};

}  // namespace

// Generate Occurrence: slot 0 the occurrence (out).
int32 GenNewOccurrence(OHeap, int32, int32) { return 0; }

void GenNewOccurrenceProc(OHeap heap, int32 node, int32 mode) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const TypedLocation out = n.at(0);
  if (!out.td) return;
  if (mode == 0) {
    Call(kRtAllocOccur, {});
    Store32(kEAX, out);
  } else if (mode == 1) {
    const int32 none = GenNewLabel();
    Load32(out, kEAX);
    Test(kEAX);
    Jcc(kCcE, none);
    Call(kRtDeallocOccur, {Val(kEAX)});
    MovImm(0, kEAX);
    Store32(kEAX, out);
    GenDefineLabel(none);
  }
}

// Wait On Occurrence. Slots: 0 timed out (out), 1 occurrence, 2 time-out
// in ms (-1 unwired: none), 3 ignore previous (unwired: earlier firings do
// not count).
int32 GenWaitOnOccurrence(OHeap heap, int32 node, int32) {
  const Node n{heap, node, PrimTerms(heap, node)};
  CodeGenState &g = GenState();
  if (!g.ctx) return 0;
  const int32 block = DSAllocBlock(*g.ctx, 4, kTMEntryFlag, 4);
  const int32 t = Temps(2);
  if (block <= 0 || t == -1) {
    GenCompilerError("no room for the handler of node 0x%lx", long(node));
    return 0;
  }
  const int32 ignoreT = t, timeoutT = t + 4;
  const int32 qe = g.clumpQE, resume = GenNewLabel(), leave = GenNewLabel();

  // The handler follows this occurrence, queueing this clump's element.
  GenLoadKXRTAddress(kRtEnQRunQ, kECX, 0);
  EncLea(kOpDS, qe, R(kEAX));
  const TypedLocation occ = n.at(1);
  Call(kRtBindOccurHdlr,
       {Temp(block), occ.td ? Arg{I32, occ.operand, occ.disp} : Imm(0), Val(kECX), Val(kEAX)});
  GenLoadBoolInput(heap, n.term(3), kECX, 0, 1);
  StT(kECX, ignoreT);
  GenLoadInputDefault(heap, n.term(2), I32, kEDX, 0, -1);
  StT(kEDX, timeoutT);
  GenProfileStopStart(qe, 1);
  GenSetResumePC(resume, qe);
  Call(kRtOnOccurrenceWithTimeout, {Temp(block), Temp(ignoreT), Temp(timeoutT)});
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, kNear, leave);
  Call(kRtFireOccurHdlr, {Temp(block)});
  GenDefineLabel(leave);
  GenReturnZero();

  // INIT: an unbound handler; DISPOSE frees it; RESET fires it.
  GenDefineLabel(node + 3);
  Call(kRtAllocOccurHdlr, {Imm(0), Imm(0), Imm(0)});
  StT(kEAX, block);
  GenReturn();
  GenDefineLabel(node + 4);
  {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, block);
    Jcc(kCcE, none);
    Call(kRtDeallocOccurHdlr, {Temp(block)});
    StoreImm(0, block);
    GenDefineLabel(none);
  }
  GenReturn();
  GenDefineLabel(node + 1);
  {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, block);
    Jcc(kCcE, none);
    Call(kRtFireOccurHdlr, {Temp(block)});
    GenDefineLabel(none);
  }
  GenReturn();

  GenDefineLabel(resume);
  GenAbortCheck(heap, node);
  if (n.wired(0)) {
    Call(kRtHandlerTimedOut, {Temp(block)});
    const int32 zero = GenNewLabel();
    Test(kEAX);
    Jcc(kCcE, zero);
    MovImm(1, kEAX);
    GenDefineLabel(zero);
    GenMove(U8, R(kEAX), 0, n.at(0).operand, n.at(0).disp);
  }
  return 0;
}

// Set Occurrence: slot 0 the occurrence.
int32 GenSetOccurrence(OHeap heap, int32 node, int32) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const TypedLocation occ = n.at(0);
  if (!n.wired(0)) return 0;
  Call(kRtOccur, {Arg{I32, occ.operand, occ.disp}});
  return 0;
}

// Call Chain: slot 0 the names of the callers (out), this VI first.
int32 GenCallChainPrim(OHeap heap, int32 node, int32) {
  const Node n{heap, node, PrimTerms(heap, node)};
  if (!n.wired(0)) return 0;
  Call(kRtGetCallChain, {Val(kEBP), Addr(n.at(0)), Imm(0), Imm(0)});
  ErrorExit(node);
  return 0;
}
