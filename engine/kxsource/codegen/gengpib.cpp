// The GPIB primitives of group 6: the traditional functions (write, read,
// trigger, clear, serial poll, status, command string, initialisation,
// waits) and the IEEE 488.2 functions. Each node keeps a state block in
// the data space that the GPIB routines fill (GPIBNodeState) and runs its
// board operation under the board's unit lock; a read or write that the
// node asks to run asynchronously (node flag 0x800000) puts the clump's
// element on the rest queue and polls again when the scheduler takes it
// back. The board's status word decides the error out: bit 15 reports the
// block's error code in the cluster.
//
// A routine that fails (an engine code rather than a board status) is
// reported in the cluster as well, after the lock is released: a node that
// stopped its VI while owning the board would keep every other VI off it.
#include <cstddef>

#include "geninstr.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"
#include "kxgpib.h"

namespace {

using namespace instrgen;

constexpr int32 kAsyncFlag = 0x800000;
constexpr int32 kBlockSize = 60;
constexpr int32 kStatusError = 0x8000;
constexpr int32 kWaitRqs = 0x800, kWaitCmpl = 0x100;
constexpr int32 kNoAddressNumber = 31;

enum : int32 {
  kBError = int32(offsetof(GPIBNodeState, error)),
  kBPhase = int32(offsetof(GPIBNodeState, phase)),
  kBPending = int32(offsetof(GPIBNodeState, pending)),
  kBAddrList = int32(offsetof(GPIBNodeState, addressList)),
  kBResultList = int32(offsetof(GPIBNodeState, resultList)),
  kBData = int32(offsetof(GPIBNodeState, data)),
  kBCount = int32(offsetof(GPIBNodeState, count)),
  kBLimit = int32(offsetof(GPIBNodeState, limit)),
  kBAddress = int32(offsetof(GPIBNodeState, address)),
  kBMode = int32(offsetof(GPIBNodeState, mode)),
  kBResult = int32(offsetof(GPIBNodeState, result)),
  kBStatus = int32(offsetof(GPIBNodeState, status)),
  kBWaitMask = int32(offsetof(GPIBNodeState, waitMask)),
};

// The node's block and temporaries.
struct GpibPlace {
  int32 block = -1;
  int32 unitT = -1, addrT = -1, resultT = -1, errT = -1, aux = -1;
};

GpibPlace Reserve() {
  GpibPlace p;
  CodeGenState &g = GenState();
  if (!g.ctx) return p;
  p.block = DSAllocBlock(*g.ctx, kBlockSize, kTMEntryFlag, 4);
  const int32 t = Temps(8);
  if (p.block <= 0 || t == -1) {
    GenCompilerError("no room for the state of GPIB node 0x%lx", long(g.curNode));
    return GpibPlace{};
  }
  p.unitT = t;
  p.addrT = t + 4;
  p.resultT = t + 8;
  p.errT = t + 12;
  p.aux = t + 16;  // four words for the routines' results
  return p;
}

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }
void StoreImm16(int32 value, int32 at) { EncMov(I16, kOpImm, value, kOpDS, at); }

// How a traditional node calls its routine: the arguments after the
// block's start are made by `call`; phase 3 calls it the same way.
enum class Kind { Write, Read, Trigger, Clear, SPoll, Status, Misc, Init, Wait, Wait4882, Other4882 };

struct Frame {
  InstrNode &n;
  const GpibPlace &p;
  int32 number;
  Kind kind;
  bool async;
};

// The routine's call; its MgErr in EAX.
void CallRoutine(const Frame &f) {
  const InstrNode &n = f.n;
  const GpibPlace &p = f.p;
  const int32 b = p.block;
  const Arg unit = Temp(p.unitT), addr = Temp(p.addrT), block = TempAddr(b);
  switch (f.kind) {
    case Kind::Write:
      // 0 error out, 1 address, 2 data, 3 time-out, 4 mode, 5 error in.
      Call(kTradGPIBWriteIndex, {unit, addr, n.ValueOr(2, 0), n.ValueOr(3, -1), n.ValueOr(4, 0), Imm(0), block});
      break;
    case Kind::Read:
      // 0 data, 1 status, 2 address, 3 mode, 4 count, 5 time-out.
      Call(kTradGPIBReadIndex,
           {unit, addr, n.ValueOr(0, 0), n.ValueOr(5, -1), n.ValueOr(3, 0), n.ValueOr(4, 0), Imm(0), block});
      break;
    case Kind::Trigger: Call(kTradGPIBTrgIndex, {unit, addr, Imm(0), block}); break;
    case Kind::Clear: Call(kTradGPIBClrIndex, {unit, addr, Imm(0), block}); break;
    case Kind::SPoll: Call(kTradGPIBSPollIndex, {unit, addr, TempAddr(p.aux), Imm(0), block}); break;
    case Kind::Status: Call(kTradGPIBStatusIndex, {unit, Imm(0), block}); break;
    case Kind::Misc:
      // ParseMiscString's results: command, value (unused by the call),
      // bytes, count in the four words at aux.
      Call(kTradGPIBMiscIndex, {unit, Temp(p.aux), addr, Temp(p.aux + 8), Imm(0), Imm(0), block});
      break;
    case Kind::Init: Call(kTradGPIBInitIndex, {unit, Temp(p.aux), Temp(p.aux + 4), block}); break;
    case Kind::Wait: Call(kTradGPIBWaitIndex, {unit, addr, TempAddr(p.aux), Imm(-1), Imm(0), Imm(0), block}); break;
    case Kind::Wait4882: Call(kGPIB4882WaitSRQIndex, {unit, Imm(0), block}); break;
    case Kind::Other4882: Call(kGPIB4882Index, {unit, Imm(0), Imm(f.number), block}); break;
  }
}

// The board's status word into the cluster: bit 15 reports the block's
// error code (status true) unless an error came in.
void GpibErrorOut(const InstrNode &n, int32 block) {
  const int32 skip = GenNewLabel();
  AddrOf(n.cluster, kESI);
  if (n.wired(n.errIn)) {
    EncCmp(U8, kOpImm, 0, OpMem(kESI), 0);
    Jcc(kCcNE, skip);
  }
  EncMovx(false, I16, kOpDS, block + kBStatus, kECX);
  EncTest(I32, kOpImm, kStatusError, R(kECX), 0);
  Jcc(kCcE, skip);
  Call(kRtSetErrorIOClustFromRsrc, {Val(kESI), Imm(1), Temp(block + kBError), Imm(n.rsrc()), Val(kEBP)});
  GenDefineLabel(skip);
}

// The frame of every GPIB node but 'Make Address' and 'Set Timeout': the
// address (or the board), the lock, the routine (polled while it leaves
// its pending word set, when the node asks for that), the release, the
// results and the error out. `prepare` fills the block's parameters after
// the address is known; `results` copies outputs after the release.
template <typename Prepare, typename Results>
void GenGpibFrame(const Frame &f, int32 addrSlot, int32 boardSlot, Prepare prepare, Results results) {
  InstrNode &n = f.n;
  const GpibPlace &p = f.p;
  const int32 b = p.block, qe = GenState().clumpQE;
  const int32 end = GenNewLabel(), acquired = GenNewLabel(), poll = GenNewLabel(), call = GenNewLabel(),
              release = GenNewLabel(), released = GenNewLabel(), fail = GenNewLabel(), skipEntries = GenNewLabel();
  StoreImm(f.async ? 1 : 0, b + kBPhase);
  StoreImm(0, b + kBPending);
  StoreImm(0, b + kBError);
  StoreImm16(kStatusError, b + kBStatus);
  StoreImm(0, p.errT);
  if (addrSlot >= 0) {
    if (!n.wired(addrSlot)) {
      // No address: the board itself.
      StoreImm(0, p.unitT);
      StoreImm(-1, p.addrT);
    } else if (f.kind == Kind::Misc) {
      StoreImm(0, p.addrT);
      Call(kParseMiscStringIndex, {n.ValueOr(addrSlot, 0), TempAddr(p.unitT), TempAddr(p.aux), TempAddr(p.addrT),
                                   TempAddr(p.aux + 4), TempAddr(p.aux + 8), TempAddr(p.aux + 12), TempAddr(b)});
      EncCmp(I32, kOpImm, 0, kOpDS, b + kBError);
      Jcc(kCcNE, end);
    } else {
      StoreImm(0, p.addrT);
      Call(kParseAddressStringIndex, {n.ValueOr(addrSlot, 0), TempAddr(p.unitT), TempAddr(p.addrT), TempAddr(b)});
      EncCmp(I32, kOpImm, 0, kOpDS, b + kBError);
      Jcc(kCcNE, end);
    }
    // The address is an int16 in the word's low half.
    EncMovx(true, I16, kOpDS, p.addrT, kEAX);
    StT(kEAX, p.addrT);
  } else {
    n.LoadInt(boardSlot, kEAX, 0);
    StT(kEAX, p.unitT);
    StoreImm(-1, p.addrT);
  }
  prepare();
  GenInstrUnitAccess(kGPIBUnitAccessIndex, Temp(p.unitT), p.resultT, 1, acquired, fail);
  GenDefineLabel(fail);
  GenErrorExit(n.node, kErrAlways, 0);
  // Entries: INIT forgets the unit, DISPOSE has nothing to free, RESET
  // leaves a wait for the lock and wakes every resting element so that a
  // waiting transfer is stopped.
  Jmp(skipEntries);
  GenDefineLabel(n.node + 3);
  StoreImm(-1, p.unitT);
  StoreImm(0, b + kBPending);
  GenReturn();
  GenDefineLabel(n.node + 4);
  GenReturn();
  GenDefineLabel(n.node + 1);
  {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, p.unitT);
    Jcc(kCcL, none);
    GenInstrUnitAccess(kGPIBUnitAccessIndex, Temp(p.unitT), p.resultT, 0, 0, 0);
    GenDefineLabel(none);
    Call(kRtWakeUpRest, {});
  }
  GenReturn();
  GenDefineLabel(skipEntries);

  GenDefineLabel(acquired);
  // A clump being reset takes the lock without running the routine.
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcE, kOpImm, 1, 2, release);
  // Polled again after a rest: a reset stops the transfer (phase 3).
  GenDefineLabel(poll);
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, 2, call);
  StoreImm(kGPIBPhaseStop, b + kBPhase);
  CallRoutine(f);
  Jmp(release);
  GenDefineLabel(call);
  CallRoutine(f);
  {
    const int32 ok = GenNewLabel();
    Test(kEAX);
    Jcc(kCcE, ok);
    StT(kEAX, p.errT);
    Jmp(release);
    GenDefineLabel(ok);
  }
  if (f.async) {
    EncCmp(I32, kOpImm, 0, kOpDS, b + kBPending);
    Jcc(kCcE, release);
    GenProfileStopStart(qe, 1);
    StoreImm(kGPIBPhasePoll, b + kBPhase);
    GenSetResumePC(poll, qe);
    Call(kRtRest, {TempAddr(qe)});
    GenReturnZero();
  }
  GenDefineLabel(release);
  GenInstrUnitAccess(kGPIBUnitAccessIndex, Temp(p.unitT), p.resultT, 2, released, fail);
  GenDefineLabel(released);
  GenAbortCheck(n.heap, n.node);
  {
    // A routine's own failure: its code in the block, with the error bit.
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, p.errT);
    Jcc(kCcE, none);
    LdT(p.errT, kEAX);
    StT(kEAX, b + kBError);
    StoreImm16(kStatusError, b + kBStatus);
    GenDefineLabel(none);
  }
  results();
  GenDefineLabel(end);
  GpibErrorOut(n, b);
  GenDefineLabel(n.skip);
}

// The status word (zero-extended) into an int32 output.
void StatusOut(const InstrNode &n, int32 block, int32 slot) {
  if (!n.has(slot)) return;
  EncMovx(false, I16, kOpDS, block + kBStatus, kEAX);
  n.StoreInt(kEAX, slot);
}

// ---- Traditional functions ----

int32 GenGpibTraditional(OHeap heap, int32 node, int32 number) {
  InstrNode n(heap, node);
  const bool read = number == 1;
  // Slots of the error cluster, the address string and the status output.
  const int32 errOut = read ? 6 : 0, errIn = read ? 7 : number == 0 ? 5 : number == 7 ? 7 : 3;
  const int32 addr = read ? 2 : number == 0 ? 1 : 2, status = number == 0 ? -1 : 1;
  if (int32(n.terms.size()) <= errIn || !n.Begin(errOut, errIn, {status, read ? 0 : -1}, false)) return 0;
  const GpibPlace p = Reserve();
  if (p.block < 0) return 0;
  static const Kind kinds[10] = {Kind::Write, Kind::Read,  Kind::Wait, Kind::Trigger, Kind::Clear,
                                 Kind::SPoll, Kind::Misc,  Kind::Init, Kind::Wait,    Kind::Status};
  const Kind kind = kinds[number];
  // Reads and writes run asynchronously when the node asks; the waits
  // always poll (the routine leaves its pending word set until the
  // condition or the time-out).
  const bool async = kind == Kind::Wait || ((number == 0 || number == 1) && (n.flags() & kAsyncFlag));
  const Frame f{n, p, number, kind, async};
  const int32 b = p.block;
  GenGpibFrame(
      f, number == 9 ? -1 : addr, 2,
      [&] {
        if (kind == Kind::Wait) {
          // 'Wait For RQS' waits for the device's service request, 'Wait'
          // for the board's completion.
          EncMov(I16, kOpImm, number == 2 ? kWaitRqs : kWaitCmpl, kOpDS, b + kBWaitMask);
        }
        if (kind == Kind::Init) {
          // Slots 3 assert REN (T), 4 system controller (T), 5 bus address,
          // 6 unaddress (T): the routine's flags 1 controller, 2 REN, 16
          // readdress.
          n.LoadBool(4, kEAX, 1);
          n.LoadBool(3, kECX, 1);
          EncAlu(kAluAdd, I32, R(kECX), 0, R(kECX), 0);
          Alu(kAluOr, kECX, kEAX);
          n.LoadBool(6, kECX, 1);
          EncMovx(false, 5, R(kECX), 0, kECX);
          for (int i = 0; i < 4; ++i) EncAlu(kAluAdd, I32, R(kECX), 0, R(kECX), 0);
          Alu(kAluOr, kECX, kEAX);
          StT(kEAX, p.aux + 4);
          n.LoadInt(5, kEAX, 0);
          StT(kEAX, p.aux);
        }
      },
      [&] {
        if (read) StatusOut(n, b, 1);
        if (kind == Kind::SPoll) {
          EncMovx(true, I16, kOpDS, p.aux, kEAX);
          n.StoreInt(kEAX, 1);
        } else if (!read && status >= 0) {
          StatusOut(n, b, status);
        }
      });
  return 0;
}

// ---- IEEE 488.2 functions ----

// The layouts of the 488.2 rows by number: 5 (board, value, result), 6
// (board, address list, result, result list), receive, send, trigger.
enum class Shape { Value, List, Receive, Send, Trigger };

Shape ShapeOf(int32 number) {
  switch (number) {
    case 10: case 12: case 13: case 14: case 15: case 16: case 21: case 31: case 34: case 37: case 39:
      return Shape::List;
    case 24: return Shape::Receive;
    case 27: return Shape::Send;
    case 38: return Shape::Trigger;
    default: return Shape::Value;
  }
}

bool CountResult(int32 number) {
  switch (number) {
    case 10: case 15: case 22: case 24: case 25: case 27: case 28: case 29: case 31: case 33: case 37: return true;
    default: return false;
  }
}

int32 GenGpib4882(OHeap heap, int32 node, int32 number) {
  InstrNode n(heap, node);
  const Shape shape = ShapeOf(number);
  // error out, error in, board and the outputs given defaults.
  int32 errIn = 4, board = 2;
  std::vector<int32> outs = {1};
  switch (shape) {
    case Shape::Value: break;
    case Shape::List: errIn = 5; board = 3; outs = {1, 2}; break;
    case Shape::Receive: errIn = 4; board = 2; outs = {1, 3, 5}; break;
    case Shape::Send: errIn = 6; board = 1; outs = {5}; break;
    case Shape::Trigger: errIn = 4; board = 1; outs = {3}; break;
  }
  if (int32(n.terms.size()) <= errIn || !n.Begin(0, errIn, outs, false)) return 0;
  const GpibPlace p = Reserve();
  if (p.block < 0) return 0;
  const int32 b = p.block;
  // 'Wait SRQ' polls until the line is asserted or the time-out.
  const Frame f{n, p, number, number == 40 ? Kind::Wait4882 : Kind::Other4882, number == 40};
  GenGpibFrame(
      f, -1, board,
      [&] {
        StoreImm(0, b + kBAddrList);
        StoreImm(0, b + kBResultList);
        StoreImm(0, b + kBData);
        StoreImm(0, b + kBCount);
        StoreImm16(0, b + kBLimit);
        StoreImm16(-1, b + kBAddress);
        StoreImm16(0, b + kBMode);
        StoreImm16(0, b + kBResult);
        switch (shape) {
          case Shape::Value:
            // The value is the address, the count and the mode (the
            // function reads the one it needs).
            n.LoadInt(3, kEAX, 0);
            StT(kEAX, b + kBCount);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBAddress);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBMode);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBLimit);
            break;
          case Shape::List:
            if (n.wired(4)) {
              Load32(n.at(4), kEAX);
              StT(kEAX, b + kBAddrList);
            }
            if (n.has(2)) {
              Load32(n.at(2), kEAX);
              StT(kEAX, b + kBResultList);
            }
            break;
          case Shape::Receive:
            if (n.has(5)) {
              Load32(n.at(5), kEAX);
              StT(kEAX, b + kBData);
            }
            n.LoadInt(6, kEAX, 0);
            StT(kEAX, b + kBCount);
            n.LoadInt(7, kEAX, -1);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBAddress);
            n.LoadInt(8, kEAX, 0);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBMode);
            break;
          case Shape::Send:
            if (n.wired(3)) {
              Load32(n.at(3), kEAX);
              StT(kEAX, b + kBData);
            }
            n.LoadInt(2, kEAX, -1);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBAddress);
            n.LoadInt(4, kEAX, 0);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBMode);
            break;
          case Shape::Trigger:
            n.LoadInt(2, kEAX, -1);
            EncMov(I16, R(kEAX), 0, kOpDS, b + kBAddress);
            break;
        }
      },
      [&] {
        const int32 result = shape == Shape::Send || shape == Shape::Trigger ? -1 : 1;
        if (result < 0) return;
        if (number == 36 || number == 40) {
          // Test SRQ and Wait SRQ: whether the line is asserted.
          EncMovx(true, I16, kOpDS, b + kBResult, kEAX);
          const int32 zero = GenNewLabel();
          Test(kEAX);
          Jcc(kCcE, zero);
          MovImm(1, kEAX);
          GenDefineLabel(zero);
        } else if (CountResult(number)) {
          LdT(b + kBCount, kEAX);
        } else {
          EncMovx(true, I16, kOpDS, b + kBResult, kEAX);
        }
        n.StoreInt(kEAX, result);
      });
  return 0;
}

// 'Make Address': no lock, no block; the address output only when wired.
// Slots 0 error out, 1 result, 2 primary (board slot), 3 secondary, 4
// error in. An unwired address is 31, which MakeAddress takes for "none".
int32 GenGpibMakeAddress(OHeap heap, int32 node) {
  InstrNode n(heap, node);
  if (int32(n.terms.size()) <= 4 || !n.Begin(0, 4, {1}, false)) return 0;
  if (n.wired(1) || n.has(1)) {
    const int32 t = Temps(1);
    if (t == -1) return 0;
    StoreImm(0, t);
    n.LoadInt(2, kEAX, kNoAddressNumber);
    n.LoadInt(3, kECX, kNoAddressNumber);
    Call(kMakeAddressIndex, {Val(kEAX), Val(kECX), TempAddr(t)});
    EncMovx(true, I16, kOpDS, t, kECX);
    n.StoreInt(kECX, 1);
  } else {
    MovImm(0, kEAX);
  }
  GenErrorOut(ErrorOutRec{n.cluster.operand, n.cluster.disp, n.wired(n.errIn), R(kEAX), 0, n.rsrc(), n.skip});
  return 0;
}

// 'Set Timeout': the previous time-out into the result; no error of its
// own, the cluster passes through. Slots as Make Address (value 3).
int32 GenGpibSetTimeout(OHeap heap, int32 node) {
  InstrNode n(heap, node);
  if (int32(n.terms.size()) <= 4 || !n.Begin(0, 4, {1}, false)) return 0;
  Call(kSetGPIBTimeoutIndex, {n.ValueOr(3, -1)});
  n.StoreInt(kEAX, 1);
  GenDefineLabel(n.skip);
  return 0;
}

int32 GpibGenTraditional(OHeap heap, int32 node, int32 number, int32) {
  return GenGpibTraditional(heap, node, number);
}
int32 GpibGen4882(OHeap heap, int32 node, int32 number, int32) { return GenGpib4882(heap, node, number); }
int32 GpibGenMakeAddress(OHeap heap, int32 node, int32, int32) { return GenGpibMakeAddress(heap, node); }
int32 GpibGenSetTimeout(OHeap heap, int32 node, int32, int32) { return GenGpibSetTimeout(heap, node); }

}  // namespace

const PrimGroupGen GpibGenTable[kGpibGenCount + 1] = {
    // 0 'GWRT' .. 9 'GSTA'
    GpibGenTraditional, GpibGenTraditional, GpibGenTraditional, GpibGenTraditional, GpibGenTraditional,
    GpibGenTraditional, GpibGenTraditional, GpibGenTraditional, GpibGenTraditional, GpibGenTraditional,
    // 10 '4ASP' .. 16 '4FRQ'
    GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882,
    // 17 '4MAD'
    GpibGenMakeAddress,
    // 18 '4PCT' .. 34 '4RWL'
    GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882,
    GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882,
    GpibGen4882,
    // 35 '4STO'
    GpibGenSetTimeout,
    // 36 '4TSQ' .. 40 '4WSQ'
    GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882, GpibGen4882,
    nullptr};

int32 GpibGenDispatch(OHeap heap, int32 node, int32 number, int32 pass) {
  if (number < 0 || number >= kGpibGenCount || !GpibGenTable[number]) return 0;
  return GpibGenTable[number](heap, node, number, pass);
}

int32 GpibProcDispatch(OHeap, int32 node, int32 number, int32 mode) {
  // Every GPIB node but 'Make Address' and 'Set Timeout' keeps its entries
  // after its code: +3 INIT, +4 DISPOSE, +1 RESET.
  if (number < 0 || number >= kGpibGenCount || number == 17 || number == 35) return 0;
  const int32 label = mode == 0 ? node + 3 : mode == 1 ? node + 4 : mode == 4 ? node + 1 : 0;
  if (label) GenCall(kOpLabel, label);
  return 0;
}
