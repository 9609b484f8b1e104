// The instrument-session primitives of group 4 (numbers 36 to 96): the
// VISA operations through the VISA manager's routines, and IVI session
// open and close. Every VISA node passes its session through to its "dup
// session" output and reports the routine's status in its error cluster:
// a negative status is an error (status true), a positive one a warning
// (status false, the code kept).
//
// An operation on a session of a GPIB board runs under the board's unit
// lock, like the GPIB functions; the session's board comes from the
// manager's pseudo-attribute 6900 (-1, or the status "not supported",
// means no board). Read and write run under the session's own access lock
// and may leave a transfer pending: the clump rests and polls again.
// A routine that fails while the node holds a lock releases it before
// the error is reported.
#include <algorithm>
#include <cstddef>

#include "geninstr.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"
#include "kxgpib.h"
#include "kxvisa.h"

namespace {

using namespace instrgen;

constexpr int32 kDSTypeMap = 104;
constexpr int32 kVisaBlockSize = 60;
constexpr uInt32 kNoUnitAttr = 0xBFFF001D;
constexpr int32 kNameTooLong = 1;  // mgArgErr

enum : int32 {
  kVStatus = int32(offsetof(VisaAsyncState, status)),
  kVPhase = int32(offsetof(VisaAsyncState, phase)),
  kVPending = int32(offsetof(VisaAsyncState, pending)),
};

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

// reg := the address of the slot's descriptor in the data space's type map.
void TypePtr(const InstrNode &n, int32 slot, int32 reg) {
  EncMov(I32, kOpDS, kDSTypeMap, R(reg), 0);
  Ld(reg, 0, reg);
  AluImm(kAluAdd, n.at(slot).tmOffset, reg);
}

// The VISA error out on the status in `code`: nothing for 0 or when an
// error came in; else the code with status true when it is negative.
void GenVisaErrorOut(const InstrNode &n, Opnd code, int32 codeDisp) {
  const int32 skip = GenNewLabel(), warning = GenNewLabel();
  GenErrorOutTest(ErrorOutRec{n.cluster.operand, n.cluster.disp, n.wired(n.errIn), code, codeDisp, n.rsrc(), skip});
  MovImm(1, kECX);
  EncCmp(I32, kOpImm, 0, code, codeDisp);
  Jcc(kCcS, warning);
  MovImm(0, kECX);
  GenDefineLabel(warning);
  Call(kRtSetErrorIOClustFromRsrc, {Val(kESI), Val(kECX), {I32, code, codeDisp}, Imm(n.rsrc()), Val(kEBP)});
  GenDefineLabel(skip);
}

// The session input passed to the "dup session" output.
void DupSession(const InstrNode &n, int32 in, int32 out) {
  if (!n.has(out)) return;
  n.LoadInt(in, kEAX, 0);
  Store32(kEAX, n.at(out));
}

// ---- The generic operation ----

enum class Args { MoveIn, MoveOut, None, Value16, InOut, Out, PeekOut, Poke, Event, EventEnable, Map, Move, Value32, MemAlloc, Wait };

struct VisaOpRow {
  int32 number, routine;
  Args args;
  int32 width;  // 1, 2 or 4 bytes of In, Out, Peek and Poke
};

// Slots by layout: instr4 (dup 0, error out 1, session 2, error in 3),
// instr5 (+ value 4), instr6 (dup 0, error out 1, value out 2, session 3,
// error in 4, offset 5; Move In: count 6), out (dup 0, error out 1,
// session 2, error in 3, offset 4, value 5; Move Out: the array), map,
// wait, move.
const VisaOpRow kVisaOps[] = {
    {42, kVisaClearIndex, Args::None, 0},
    {43, kVisaReadSTBIndex, Args::PeekOut, 2},
    {44, kVisaAssertTriggerIndex, Args::Value16, 0},
    {45, kVisaIn16Index, Args::InOut, 2},
    {46, kVisaOut16Index, Args::Out, 2},
    {47, kVisaMapAddressIndex, Args::Map, 0},
    {48, kVisaUnmapAddressIndex, Args::None, 0},
    {49, kVisaPeek16Index, Args::PeekOut, 2},
    {50, kVisaPoke16Index, Args::Poke, 2},
    {51, kVisaIn8Index, Args::InOut, 1},
    {52, kVisaOut8Index, Args::Out, 1},
    {53, kVisaPeek8Index, Args::PeekOut, 1},
    {54, kVisaPoke8Index, Args::Poke, 1},
    {55, kVisaDisableEventIndex, Args::Event, 0},
    {56, kVisaDiscardEventsIndex, Args::Event, 0},
    {57, kVisaEnableEventIndex, Args::EventEnable, 0},
    {58, kVisaWaitOnEventIndex, Args::Wait, 0},
    {59, kVisaIn32Index, Args::InOut, 4},
    {60, kVisaOut32Index, Args::Out, 4},
    {61, kVisaMIn8Index, Args::MoveIn, 1},
    {62, kVisaMOut8Index, Args::MoveOut, 1},
    {63, kVisaMIn16Index, Args::MoveIn, 2},
    {64, kVisaMOut16Index, Args::MoveOut, 2},
    {65, kVisaMIn32Index, Args::MoveIn, 4},
    {66, kVisaMOut32Index, Args::MoveOut, 4},
    {69, kVisaPeek32Index, Args::PeekOut, 4},
    {70, kVisaPoke32Index, Args::Poke, 4},
    {71, kVisaMemAllocIndex, Args::MemAlloc, 0},
    {72, kVisaMemFreeIndex, Args::Value32, 0},
    {94, kVisaMoveIndex, Args::Move, 0},
};

const VisaOpRow *FindOp(int32 number) {
  for (const VisaOpRow &r : kVisaOps)
    if (r.number == number) return &r;
  return nullptr;
}

struct OpSlots {
  int32 dup, errOut, session, errIn;
  std::vector<int32> outputs;
};

OpSlots SlotsOf(Args a) {
  switch (a) {
    case Args::None:
    case Args::Value16:
    case Args::Event:
    case Args::EventEnable:
    case Args::Value32: return {0, 1, 2, 3, {0}};
    case Args::InOut:
    case Args::PeekOut:
    case Args::MemAlloc: return {0, 1, 3, 4, {0, 2}};
    case Args::Out:
    case Args::Poke:
    case Args::MoveOut: return {0, 1, 2, 3, {0}};
    case Args::MoveIn: return {0, 1, 3, 4, {0, 2}};
    case Args::Map: return {0, 2, 3, 7, {0, 1}};
    case Args::Wait: return {0, 3, 4, 7, {0, 1, 2}};
    case Args::Move: return {0, 1, 2, 10, {0}};
  }
  return {0, 1, 2, 3, {0}};
}

// The routine's call, its status in EAX. `valueT` is a word for results.
void CallOp(const InstrNode &n, const VisaOpRow &op, const OpSlots &s, int32 valueT) {
  const Arg ses = n.ValueOr(s.session, 0);
  switch (op.args) {
    case Args::None: Call(op.routine, {ses}); break;
    case Args::Value16:
    case Args::Value32: Call(op.routine, {ses, n.ValueOr(4, 0)}); break;
    case Args::Event: Call(op.routine, {ses, n.ValueOr(4, 0)}); break;
    case Args::EventEnable: Call(op.routine, {ses, n.ValueOr(4, 0)}); break;
    case Args::InOut: Call(op.routine, {ses, Imm(1), n.ValueOr(5, 0), TempAddr(valueT)}); break;
    case Args::PeekOut:
      if (op.number == 43)
        Call(op.routine, {ses, TempAddr(valueT)});
      else
        Call(op.routine, {ses, n.ValueOr(5, 0), TempAddr(valueT)});
      break;
    case Args::MemAlloc: Call(op.routine, {ses, n.ValueOr(5, 0), TempAddr(valueT)}); break;
    case Args::Out: Call(op.routine, {ses, Imm(1), n.ValueOr(4, 0), n.ValueOr(5, 0)}); break;
    case Args::Poke: Call(op.routine, {ses, n.ValueOr(4, 0), n.ValueOr(5, 0)}); break;
    case Args::MoveIn:
      // 5 offset, 6 count; the routine sizes the buffer (slot 2) itself.
      Call(op.routine, {ses, Imm(1), n.ValueOr(5, 0), n.ValueOr(6, 0), n.has(2) ? Addr(n.at(2)) : Imm(0)});
      break;
    case Args::MoveOut:
      // 4 offset, 5 the array written.
      Call(op.routine, {ses, Imm(1), n.ValueOr(4, 0), n.wired(5) && n.has(5) ? Addr(n.at(5)) : Imm(0)});
      break;
    case Args::Map:
      // 4 address space (1), 5 offset, 6 map size.
      Call(op.routine, {ses, n.ValueOr(4, 1), n.ValueOr(5, 0), n.ValueOr(6, 0), Imm(0), Imm(0)});
      break;
    case Args::Wait:
      // 5 event type, 6 time-out; the event type out and the context into
      // the words at valueT.
      Call(op.routine, {ses, n.ValueOr(5, 0), n.ValueOr(6, 0), Imm(0), TempAddr(valueT), TempAddr(valueT + 4)});
      break;
    case Args::Move: {
      // 3 source space (1), 4 source offset, 5 source width (8), 6
      // destination space (1), 7 destination offset, 8 destination width
      // (the source's), 9 length.
      n.LoadInt(5, kEAX, 8);
      StT(kEAX, valueT);
      if (n.wired(8)) {
        n.LoadInt(8, kEAX, 8);
      }
      StT(kEAX, valueT + 4);
      Call(op.routine, {ses, n.ValueOr(3, 1), n.ValueOr(4, 0), Temp(valueT), n.ValueOr(6, 1), n.ValueOr(7, 0),
                        Temp(valueT + 4), n.ValueOr(9, 0)});
      break;
    }
  }
}

// Results after the call: the value read, zero-extended from its width.
void OpResults(const InstrNode &n, const VisaOpRow &op, int32 valueT) {
  switch (op.args) {
    case Args::InOut:
    case Args::PeekOut:
      if (op.width == 4)
        LdT(valueT, kEAX);
      else
        EncMovx(false, op.width == 1 ? U8 : 6, kOpDS, valueT, kEAX);
      n.StoreInt(kEAX, 2);
      break;
    case Args::MemAlloc:
      LdT(valueT, kEAX);
      n.StoreInt(kEAX, 2);
      break;
    case Args::Wait:
      LdT(valueT, kEAX);
      n.StoreInt(kEAX, 1);
      LdT(valueT + 4, kEAX);
      n.StoreInt(kEAX, 2);
      break;
    default: break;
  }
}

int32 GenVisaOp(OHeap heap, int32 node, int32 number) {
  const VisaOpRow *op = FindOp(number);
  if (!GenCheck(op != nullptr, "genvisa", 200, "a VISA operation without its row")) return 0;
  InstrNode n(heap, node);
  const OpSlots s = SlotsOf(op->args);
  if (int32(n.terms.size()) <= s.errIn) return 0;
  DupSession(n, s.session, s.dup);
  if (!n.Begin(s.errOut, s.errIn, s.outputs, false)) return 0;
  const int32 t = Temps(5);
  if (t == -1) return 0;
  const int32 unitT = t, statusT = t + 4, answerT = t + 8, valueT = t + 12;
  const int32 qe = GenState().clumpQE;
  const int32 direct = GenNewLabel(), acquired = GenNewLabel(), release = GenNewLabel(), end = GenNewLabel(),
              fail = GenNewLabel(), skipEntries = GenNewLabel(), released = GenNewLabel();
  StoreImm(-1, unitT);
  StoreImm(0, statusT);
  StoreImm(0, valueT);
  StoreImm(0, valueT + 4);
  // The session's GPIB board, if it has one.
  Call(kVisaGetAttributeIndex, {n.ValueOr(s.session, 0), Imm(kVisaAttrGPIBBoard), TempAddr(unitT), Imm(-1)});
  StT(kEAX, statusT);
  EncCmp(I32, kOpImm, int32(kNoUnitAttr), R(kEAX), 0);
  Jcc(kCcE, direct);
  Test(kEAX);
  Jcc(kCcNE, end);
  EncCmp(I32, kOpImm, 0, kOpDS, unitT);
  Jcc(kCcL, direct);
  GenInstrUnitAccess(kGPIBUnitAccessIndex, Temp(unitT), answerT, 1, acquired, fail);
  GenDefineLabel(fail);
  GenErrorExit(node, kErrAlways, 0);
  Jmp(skipEntries);
  GenDefineLabel(node + 3);
  StoreImm(-1, unitT);
  GenReturn();
  GenDefineLabel(node + 4);
  GenReturn();
  GenDefineLabel(node + 1);
  {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, unitT);
    Jcc(kCcL, none);
    GenInstrUnitAccess(kGPIBUnitAccessIndex, Temp(unitT), answerT, 0, 0, 0);
    GenDefineLabel(none);
  }
  GenReturn();
  GenDefineLabel(skipEntries);
  GenDefineLabel(acquired);
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcE, kOpImm, 1, 2, release);
  GenDefineLabel(direct);
  StoreImm(0, statusT);
  CallOp(n, *op, s, valueT);
  StT(kEAX, statusT);
  EncCmp(I32, kOpImm, 0, kOpDS, unitT);
  Jcc(kCcL, released);
  GenDefineLabel(release);
  GenInstrUnitAccess(kGPIBUnitAccessIndex, Temp(unitT), answerT, 2, released, fail);
  GenDefineLabel(released);
  GenDefineLabel(end);
  GenAbortCheck(heap, node);
  OpResults(n, *op, valueT);
  GenVisaErrorOut(n, kOpDS, statusT);
  GenDefineLabel(n.skip);
  return 0;
}

// ---- Open, close, find, status, lock, buffers ----

// The frame of the operations without a lock: the routine's call (its
// status in EAX) between the error-in test and the VISA error out.
template <typename Body>
int32 SimpleVisa(OHeap heap, int32 node, int32 errOut, int32 errIn, const std::vector<int32> &outputs,
                 bool runOnError, Body body) {
  InstrNode n(heap, node);
  if (int32(n.terms.size()) <= std::max(errOut, errIn)) return 0;
  if (!n.Begin(errOut, errIn, outputs, runOnError)) return 0;
  const int32 t = Temps(2);
  if (t == -1) return 0;
  body(n, t + 4);
  StT(kEAX, t);
  GenVisaErrorOut(n, kOpDS, t);
  GenDefineLabel(n.skip);
  return 0;
}

// Instrument Open. Slots: 0 session out, 1 error out, 2 resource name, 3
// error in, 4 access mode, 5 time-out, 6 session type.
int32 GenVisaOpen(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 1, 3, {0}, false, [](InstrNode &n, int32) {
    MovImm(0, kEAX);
    Store32(kEAX, n.at(0));
    TypePtr(n, 0, kEDX);
    Call(kVisaOpenIndex, {n.ValueOr(2, 0), n.ValueOr(4, 0), n.ValueOr(5, 0), Val(kEDX), Addr(n.at(0))});
  });
}

// Instrument Close: slots 0 error out, 1 session, 2 error in; it closes
// also when an error came in.
int32 GenVisaClose(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 0, 2, {}, true,
                    [](InstrNode &n, int32) { Call(kVisaCloseIndex, {n.ValueOr(1, 0)}); });
}

// Find Resource: 0 resource list, 1 count, 2 error out, 3 expression, 4
// error in.
int32 GenVisaFind(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 2, 4, {0, 1}, false, [](InstrNode &n, int32 w) {
    StoreImm(0, w);
    Call(kVisaFindRsrcIndex, {n.ValueOr(3, 0), n.has(0) ? Addr(n.at(0)) : Imm(0), TempAddr(w)});
    LdT(w, kECX);
    n.StoreInt(kECX, 1);
  });
}

// Status Description: 0 description, 1 error out, 2 session, 3 error in;
// it describes the error that came in, so it runs on error. The cluster
// it describes is the error out, which holds the error in by then.
int32 GenVisaStatusDesc(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 1, 3, {}, true, [](InstrNode &n, int32 w) {
    const int32 call = GenNewLabel();
    MovImm(0, kEAX);
    if (n.has(0)) Load32(n.at(0), kEAX);
    StT(kEAX, w);
    AddrOf(n.cluster, kEDX);
    Call(kVisaStatusDescIndex, {n.ValueOr(2, 0), n.wired(0) ? Val(kEDX) : Imm(0), Temp(w)});
    GenDefineLabel(call);
  });
}

// Lock: 0 dup session, 1 access key, 2 error out, 3 session, 4 lock type
// (1), 5 time-out (0), 6 requested key, 7 error in.
int32 GenVisaLock(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 2, 7, {0}, false, [](InstrNode &n, int32) {
    DupSession(n, 3, 0);
    Call(kVisaLockIndex,
         {n.ValueOr(3, 0), n.ValueOr(4, 1), n.ValueOr(5, 0), n.ValueOr(6, 0), n.has(1) ? Addr(n.at(1)) : Imm(0)});
  });
}

// Unlock: the instr4 layout.
int32 GenVisaUnlock(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 1, 3, {0}, false, [](InstrNode &n, int32) {
    DupSession(n, 2, 0);
    Call(kVisaUnlockIndex, {n.ValueOr(2, 0)});
  });
}

// Set Buffer: the instr5 layout; the value is the size, the mask the
// read and write buffers (16).
int32 GenVisaSetBuf(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 1, 3, {0}, false, [](InstrNode &n, int32) {
    DupSession(n, 2, 0);
    Call(kVisaSetBufIndex, {n.ValueOr(2, 0), Imm(16), n.ValueOr(4, 0)});
  });
}

// Flush: the instr5 layout; the value is the mask (16 unwired).
int32 GenVisaFlush(OHeap heap, int32 node, int32) {
  return SimpleVisa(heap, node, 1, 3, {0}, false, [](InstrNode &n, int32) {
    DupSession(n, 2, 0);
    Call(kVisaFlushIndex, {n.ValueOr(2, 0), n.ValueOr(4, 16)});
  });
}

// ---- Read and write ----

// Read: 0 dup session, 1 buffer, 2 return count, 3 error out, 4 session, 5
// byte count, 6 error in. Write: 0 dup session, 1 return count, 2 error
// out, 3 session, 4 data, 5 error in.
int32 GenVisaReadWrite(OHeap heap, int32 node, bool read) {
  InstrNode n(heap, node);
  const int32 session = read ? 4 : 3, errOut = read ? 3 : 2, errIn = read ? 6 : 5, count = read ? 2 : 1;
  if (int32(n.terms.size()) <= errIn) return 0;
  DupSession(n, session, 0);
  if (!n.Begin(errOut, errIn, {0, count}, false)) return 0;
  CodeGenState &g = GenState();
  if (!g.ctx) return 0;
  const int32 b = DSAllocBlock(*g.ctx, kVisaBlockSize, kTMEntryFlag, 4);
  const int32 t = Temps(3);
  if (b <= 0 || t == -1) {
    GenCompilerError("no room for the state of VISA node 0x%lx", long(node));
    return 0;
  }
  const int32 sesT = t, answerT = t + 4, countT = t + 8;
  const int32 qe = g.clumpQE;
  const int32 start = GenNewLabel(), call = GenNewLabel(), done = GenNewLabel(), failed = GenNewLabel(),
              out = GenNewLabel(), skipEntries = GenNewLabel(), fail = GenNewLabel();
  n.LoadInt(session, kEAX, 0);
  StT(kEAX, sesT);
  StoreImm(0, b + kVStatus);
  StoreImm(kVisaPhaseAsync, b + kVPhase);
  StoreImm(0, b + kVPending);
  StoreImm(0, countT);
  GenInstrUnitAccess(kVisaAccessIndex, Temp(sesT), answerT, 1, start, failed);
  // Entries: INIT and DISPOSE have nothing to keep; RESET stops a pending
  // transfer, wakes the resting elements and leaves a wait for the lock.
  Jmp(skipEntries);
  GenDefineLabel(node + 3);
  StoreImm(0, sesT);
  StoreImm(0, b + kVPending);
  GenReturn();
  GenDefineLabel(node + 4);
  GenReturn();
  auto routine = [&] {
    if (read)
      Call(kVisaReadIndex, {Temp(sesT), n.ValueOr(1, 0), n.ValueOr(5, 0), TempAddr(countT), TempAddr(b)});
    else
      Call(kVisaWriteIndex, {Temp(sesT), n.ValueOr(4, 0), TempAddr(countT), TempAddr(b)});
  };
  GenDefineLabel(node + 1);
  {
    const int32 idle = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, b + kVPending);
    Jcc(kCcE, idle);
    StoreImm(kVisaPhaseAbort, b + kVPhase);
    routine();
    StoreImm(0, b + kVPending);
    GenDefineLabel(idle);
    Call(kRtWakeUpRest, {});
    GenInstrUnitAccess(kVisaAccessIndex, Temp(sesT), answerT, 0, 0, 0);
  }
  GenReturn();
  GenDefineLabel(skipEntries);

  // Granted (or resumed after a rest).
  GenDefineLabel(start);
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, 2, call);
  EncCmp(I32, kOpImm, 0, kOpDS, b + kVPending);
  Jcc(kCcE, done);
  StoreImm(kVisaPhaseAbort, b + kVPhase);
  routine();
  StoreImm(0, b + kVPending);
  Jmp(done);
  GenDefineLabel(call);
  routine();
  {
    const int32 ok = GenNewLabel(), keep = GenNewLabel(), noPoll = GenNewLabel();
    Test(kEAX);
    Jcc(kCcE, ok);
    EncCmp(I32, kOpImm, 0, kOpDS, b + kVStatus);
    Jcc(kCcNE, keep);
    StT(kEAX, b + kVStatus);
    GenDefineLabel(keep);
    StoreImm(0, b + kVPending);
    Jmp(done);
    GenDefineLabel(ok);
    EncCmp(I32, kOpImm, 0, kOpDS, b + kVPending);
    Jcc(kCcE, done);
    EncCmp(I32, kOpImm, int32(kViErrorAsyncPending), kOpDS, b + kVStatus);
    Jcc(kCcE, noPoll);
    StoreImm(kVisaPhasePoll, b + kVPhase);
    GenDefineLabel(noPoll);
    GenProfileStopStart(qe, 1);
    GenSetResumePC(start, qe);
    Call(kRtRest, {TempAddr(qe)});
    GenReturnZero();
  }
  // Done: the lock goes back.
  GenDefineLabel(done);
  GenInstrUnitAccess(kVisaAccessIndex, Temp(sesT), answerT, 2, out, fail);
  GenDefineLabel(fail);
  GenErrorExit(node, kErrAlways, 0);
  // The lock could not be had: its status is the node's.
  GenDefineLabel(failed);
  {
    const int32 keep = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, b + kVStatus);
    Jcc(kCcNE, keep);
    StT(kEAX, b + kVStatus);
    GenDefineLabel(keep);
  }
  GenDefineLabel(out);
  GenAbortCheck(heap, node);
  LdT(countT, kEAX);
  n.StoreInt(kEAX, count);
  GenVisaErrorOut(n, kOpDS, b + kVStatus);
  GenDefineLabel(n.skip);
  return 0;
}

// ---- IVI sessions ----

// IVI Session Open: 0 session out, 1 logical name, 2 session type. The
// name goes to the manager as a length-byte string in a block of the data
// space; a name longer than 255 bytes is refused (the session is 0).
int32 GenIviOpen(OHeap heap, int32 node, int32) {
  InstrNode n(heap, node);
  if (n.terms.size() < 2 || !n.has(0)) return 0;
  CodeGenState &g = GenState();
  if (!g.ctx) return 0;
  const int32 area = DSAllocBlock(*g.ctx, 256, kTMEntryFlag, 4);
  if (area <= 0) {
    GenCompilerError("no room for the name of IVI node 0x%lx", long(node));
    return 0;
  }
  const int32 empty = GenNewLabel(), fits = GenNewLabel(), call = GenNewLabel(), end = GenNewLabel();
  MovImm(0, kEAX);
  Store32(kEAX, n.at(0));
  EncMov(U8, kOpImm, 0, kOpDS, area);
  n.LoadInt(1, kEAX, 0);
  Test(kEAX);
  Jcc(kCcE, empty);
  Ld(kEAX, 0, kEAX);
  Test(kEAX);
  Jcc(kCcE, empty);
  Ld(kEAX, 0, kECX);
  // Unsigned: a negative count is refused too.
  EncCmp(I32, kOpImm, 255, R(kECX), 0);
  Jcc(kCcBE, fits);
  MovImm(kNameTooLong, kEAX);
  GenErrorExit(node, kErrAlways, 0);
  GenDefineLabel(fits);
  // The count byte, then the characters (the manager copies them).
  EncMov(U8, R(kECX), 0, kOpDS, area);
  AluImm(kAluAdd, 4, kEAX);
  EncLea(kOpDS, area + 1, R(kEDX));
  Call(kRtMoveBlock, {Val(kEAX), Val(kEDX), Val(kECX)});
  GenDefineLabel(empty);
  GenDefineLabel(call);
  TypePtr(n, 0, kEDX);
  AluImm(kAluAdd, 4, kEDX);
  Call(kVNewSesnIndex, {TempAddr(area), Val(kEDX), Imm(1), Addr(n.at(0))});
  GenDefineLabel(end);
  return 0;
}

// IVI Session Close: 0 status, 1 session.
int32 GenIviClose(OHeap heap, int32 node, int32) {
  InstrNode n(heap, node);
  if (n.terms.size() < 2) return 0;
  Call(kVDisposeSesnIndex, {n.ValueOr(1, 0)});
  n.StoreInt(kEAX, 0);
  return 0;
}

}  // namespace

int32 GenVisaPrim(OHeap heap, int32 node, int32 number, int32 pass) {
  switch (number) {
    case 36: return GenVisaOpen(heap, node, pass);
    case 37: return GenVisaClose(heap, node, pass);
    case 38: return GenVisaFind(heap, node, pass);
    case 39:
    case 93: return GenVisaStatusDesc(heap, node, pass);
    case 40: return GenVisaReadWrite(heap, node, true);
    case 41: return GenVisaReadWrite(heap, node, false);
    case 67: return GenVisaLock(heap, node, pass);
    case 68: return GenVisaUnlock(heap, node, pass);
    case 91: return GenVisaSetBuf(heap, node, pass);
    case 92: return GenVisaFlush(heap, node, pass);
    case 95: return GenIviOpen(heap, node, pass);
    case 96: return GenIviClose(heap, node, pass);
    default: break;
  }
  if (FindOp(number)) return GenVisaOp(heap, node, number);
  return -1;
}

int32 GenVisaPrimProc(int32 node, int32 number, int32 mode) {
  // Read, write and the operations that may take a board's lock keep
  // their entries after their code: +3 INIT, +4 DISPOSE, +1 RESET.
  if (number != 40 && number != 41 && !FindOp(number)) return 0;
  const int32 label = mode == 0 ? node + 3 : mode == 1 ? node + 4 : mode == 4 ? node + 1 : 0;
  if (label) GenCall(kOpLabel, label);
  return 0;
}
