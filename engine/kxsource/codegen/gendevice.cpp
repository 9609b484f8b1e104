// The device primitives of group 4: Device Open, Device Read, Device Write
// and Device Control/Status call the device manager through the run-time
// table. Read, write and control/status may complete later: the manager
// answers 1 (in progress), the code arms the node's occurrence handler and
// gives the clump's element back to the scheduler; the handler queues the
// element again when the driver completes, and the code resumes after the
// call.
//
// Each of the three asynchronous nodes keeps a block of its own in the
// data space: its call block (refnum, asynchronous flag, direction, a
// pending word, occurrence, handler, a scratch word) and the request block
// the manager and the driver share (the manager's 24 bytes, then the
// fields of the driver's protocol). The node's INIT, DISPOSE and RESET
// subroutines (at its offset + 3, + 4 and + 1) make and free the
// occurrence and its handler and abort a request still in progress.
#include "genprimhelp.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"
#include "kxallocsup.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2, kNear = 2;

enum : int32 {
  kRtDSSetHandleSize = 313,
  kRtDevOpen = 451,
  kRtDevWrtRd = 452,
  kRtDevCtrlStat = 453,
  kRtDevAbort = 454,
  kRtEnQRunQ = 769,
};

// The call block's words.
constexpr int32 kCBRefnum = 0, kCBAsync = 4, kCBDirection = 8, kCBPending = 12, kCBOccurrence = 16,
                kCBHandler = 20, kCBScratch = 24, kCallBlockSize = 28;
// The request block: the manager's fields end at 24; the driver's protocol
// follows.
constexpr int32 kPBResult = 20, kPBArray = 24, kPBData = 28, kPBCount = 32, kPBDone = 36, kPBParam16 = 40,
                kPBParam32 = 42, kParamBlockSize = 48;
// A clump element's resume address and reset word.
constexpr int32 kQEResetState = 34;
// Names longer than a length byte holds are refused with this error.
constexpr int32 kNameTooLong = 1;  // mgArgErr

struct DeviceBlocks {
  int32 call = -1, param = -1;
};

// The node's call and request blocks, or -1 each when the data space has
// no room (the step fails the generation).
DeviceBlocks NodeBlocks(int32 node) {
  CodeGenState &g = GenState();
  if (!g.ctx) return {};
  DeviceBlocks b;
  b.call = DSAllocBlock(*g.ctx, kCallBlockSize, kTMEntryFlag, 4);
  b.param = DSAllocBlock(*g.ctx, kParamBlockSize, kTMEntryFlag, 4);
  if (b.call <= 0 || b.param <= 0) {
    GenCompilerError("no room for the blocks of device node 0x%lx", long(node));
    return {};
  }
  return b;
}

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

// The shared call of a request that may complete later: `routine` (452 or
// 453) with the refnum, the request block, the direction, the
// asynchronous flag and the occurrence. An answer other than 1 goes on at
// once; 1 arms the handler and leaves the clump, which resumes after the
// call when the driver completes. The node's INIT, DISPOSE and RESET
// subroutines follow the leaving code.
void GenDeviceCall(int32 node, int32 routine, const DeviceBlocks &b, bool resetCheck, OHeap heap) {
  const int32 qe = GenState().clumpQE;
  const int32 cb = b.call, call = GenNewLabel(), resume = GenNewLabel(), leave = GenNewLabel();
  // 1. An asynchronous request resumes after the call; a firing left from
  // an earlier request is dropped.
  EncCmp(I32, kOpImm, 0, kOpDS, cb + kCBAsync);
  Jcc(kCcE, call);
  GenSetResumePC(resume, qe);
  Call(kRtCancelOnOccur, {Temp(cb + kCBHandler)});
  // 2. The call; its answer is a 16-bit result.
  GenDefineLabel(call);
  Call(routine, {Temp(cb + kCBRefnum), TempAddr(b.param), Temp(cb + kCBDirection), Temp(cb + kCBAsync),
                 Temp(cb + kCBOccurrence)});
  EncMovx(true, I16, R(kEAX), 0, kEAX);
  // 3. Anything but 1 is done (synchronously, or with an error in the block).
  EncCmp(I32, kOpImm, 1, R(kEAX), 0);
  Jcc(kCcNE, resume);
  // 4. In progress: wait on the occurrence; an element being reset aborts
  // the request at once.
  StoreImm(1, cb + kCBPending);
  GenProfileStopStart(qe, 1);
  Call(kRtOnOccurrence, {Temp(cb + kCBHandler), Imm(0)});
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, kNear, leave);
  Call(kRtDevAbort, {Temp(cb + kCBRefnum), TempAddr(b.param)});
  GenDefineLabel(leave);
  GenReturnZero();

  // 5. INIT: the occurrence and its handler, which queues the element.
  GenDefineLabel(node + 3);
  Call(kRtAllocOccur, {});
  StT(kEAX, cb + kCBOccurrence);
  GenLoadKXRTAddress(kRtEnQRunQ, kEAX, 0);
  StT(kEAX, cb + kCBScratch);
  EncLea(kOpDS, qe, R(kEAX));
  Call(kRtAllocOccurHdlr, {Temp(cb + kCBOccurrence), Temp(cb + kCBScratch), Val(kEAX)});
  StT(kEAX, cb + kCBHandler);
  StoreImm(1, cb + kCBAsync);
  StoreImm(0, cb + kCBPending);
  GenReturn();
  // DISPOSE: a request still in progress is aborted first (the manager
  // would complete it into the freed data space), then the handler and the
  // occurrence go.
  GenDefineLabel(node + 4);
  {
    const int32 noHandler = GenNewLabel(), noOccurrence = GenNewLabel(), idle = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, cb + kCBPending);
    Jcc(kCcE, idle);
    StoreImm(0, cb + kCBPending);
    Call(kRtDevAbort, {Temp(cb + kCBRefnum), TempAddr(b.param)});
    GenDefineLabel(idle);
    EncCmp(I32, kOpImm, 0, kOpDS, cb + kCBHandler);
    Jcc(kCcE, noHandler);
    Call(kRtDeallocOccurHdlr, {Temp(cb + kCBHandler)});
    StoreImm(0, cb + kCBHandler);
    GenDefineLabel(noHandler);
    EncCmp(I32, kOpImm, 0, kOpDS, cb + kCBOccurrence);
    Jcc(kCcE, noOccurrence);
    Call(kRtDeallocOccur, {Temp(cb + kCBOccurrence)});
    StoreImm(0, cb + kCBOccurrence);
    GenDefineLabel(noOccurrence);
  }
  GenReturn();
  // RESET: a request still in progress is aborted (none is sent otherwise:
  // the refnum of an earlier run may name a device closed since).
  GenDefineLabel(node + 1);
  {
    const int32 idle = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, cb + kCBPending);
    Jcc(kCcE, idle);
    StoreImm(0, cb + kCBPending);
    Call(kRtDevAbort, {Temp(cb + kCBRefnum), TempAddr(b.param)});
    GenDefineLabel(idle);
  }
  GenReturn();

  // 6. Resumed, or done at once.
  GenDefineLabel(resume);
  StoreImm(0, cb + kCBPending);
  if (resetCheck) GenAbortCheck(heap, node);
}

// The refnum input into the call block and the request block's parameters.
void PrepareRequest(const TypedLocation &refnum, const DeviceBlocks &b, int32 direction) {
  Load32(refnum, kEAX);
  StT(kEAX, b.call + kCBRefnum);
  StoreImm(direction, b.call + kCBDirection);
  StoreImm(0, b.param + kPBArray);
  StoreImm(0, b.param + kPBDone);
  EncMov(I16, kOpImm, 0, kOpDS, b.param + kPBParam16);
  StoreImm(0, b.param + kPBParam32);
}

// The text output sized to the count in the temporary at `countT` (its
// count word set too); a failure reports for the node and leaves.
void SizeText(int32 node, const TypedLocation &out, int32 countT) {
  Call(kRtFlatHandleResize, {Imm(1), Imm(4), Addr(out), Temp(countT)});
  ErrorExit(node);
  Load32(out, kEAX);
  Ld(kEAX, 0, kEAX);
  LdT(countT, kECX);
  St(kECX, kEAX, 0);
}

struct DeviceNode {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  TypedLocation at(int32 slot) const { return PrimSlotLocation(heap, terms, slot); }
  bool wired(int32 slot) const { return slot < int32(terms.size()) && terms[size_t(slot)].wired; }
};

bool IsTextHandle(const TypedLocation &l) { return l.td && TDCode(l.td) == kTDString; }

}  // namespace

// Device Open. Slots: 0 refnum (out), 1 device name. The name goes to the
// manager as a length-byte string made in place: the length byte is
// written just before the characters, over the top byte of the count, and
// the count is written back after the call. A null name is the empty
// name; a name of 256 bytes or more is refused with an error.
int32 GenDeviceOpen(OHeap heap, int32 node, int32) {
  const DeviceNode n{heap, node, PrimTerms(heap, node)};
  const TypedLocation refnum = n.at(0), name = n.at(1);
  if (!GenCheck(refnum.td && IsTextHandle(name), "gendevice", 60, "a device open without its terminals")) return 0;
  const int32 t = Temps(3);  // the count, the length-byte string, the error
  if (t == -1) return 0;
  const int32 countT = t, pstrT = t + 4, errT = t + 8;
  const int32 empty = GenNewLabel(), call = GenNewLabel(), restored = GenNewLabel(), fits = GenNewLabel();
  Load32(name, kEAX);
  Test(kEAX);
  Jcc(kCcE, empty);
  Ld(kEAX, 0, kEAX);
  Ld(kEAX, 0, kEDX);
  // Unsigned: a negative count is refused too.
  EncCmp(I32, kOpImm, 255, R(kEDX), 0);
  Jcc(kCcBE, fits);
  MovImm(kNameTooLong, kEAX);
  ErrorExit(node);
  GenDefineLabel(fits);
  StT(kEDX, countT);
  EncMov(1, R(kEDX), 0, OpMem(kEAX), 3);
  AluImm(kAluAdd, 3, kEAX);
  StT(kEAX, pstrT);
  Jmp(call);
  // The empty name: a zero length byte in the error word.
  GenDefineLabel(empty);
  StoreImm(-1, countT);
  StoreImm(0, errT);
  EncLea(kOpDS, errT, R(kEAX));
  StT(kEAX, pstrT);
  GenDefineLabel(call);
  Call(kRtDevOpen, {Temp(pstrT), Imm(0), TempAddr(errT)});
  Store32(kEAX, refnum);
  // The name's count as it was (the handle is read again: the call may
  // have moved its block).
  EncCmp(I32, kOpImm, -1, kOpDS, countT);
  Jcc(kCcE, restored);
  Load32(name, kEAX);
  Ld(kEAX, 0, kEAX);
  LdT(countT, kEDX);
  St(kEDX, kEAX, 0);
  GenDefineLabel(restored);
  return 0;
}

// Device Read (slots 0 data out, 1 refnum, 2 count) and Device Write
// (slots 0 refnum, 1 data). The request block carries the characters'
// address at 28 and the count at 32; the driver answers the count done at
// 36. A read's text is sized to the count asked before the call and to the
// count done after it (a count done outside 0 to the count asked is held
// to it: the text never shows bytes nobody wrote).
int32 GenDeviceReadWrite(OHeap heap, int32 node, bool write) {
  const DeviceNode n{heap, node, PrimTerms(heap, node)};
  const TypedLocation refnum = n.at(write ? 0 : 1), data = n.at(write ? 1 : 0);
  if (!GenCheck(refnum.td && data.td, "gendevice", 120, "a device read or write without its terminals")) return 0;
  if (!write && !GenCheck(IsTextHandle(data), "gendevice", 121, "a device read into no text")) return 0;
  const DeviceBlocks b = NodeBlocks(node);
  if (b.call < 0) return 0;
  const int32 t = Temps(2);
  if (t == -1) return 0;
  const int32 askedT = t, doneT = t + 4;
  // The manager's direction flag: 1 read, 0 write.
  PrepareRequest(refnum, b, write ? 0 : 1);
  if (write) {
    GenStrLoad(&data, kEAX, kECX);
    StT(kEAX, b.param + kPBData);
    StT(kECX, b.param + kPBCount);
  } else {
    const TypedLocation count = n.at(2);
    const int32 positive = GenNewLabel();
    if (count.td)
      Load32(count, kEDX);
    else
      MovImm(0, kEDX);
    Test(kEDX);
    Jcc(kCcGE, positive);
    MovImm(0, kEDX);
    GenDefineLabel(positive);
    StT(kEDX, askedT);
    StT(kEDX, b.param + kPBCount);
    SizeText(node, data, askedT);
    Load32(data, kEAX);
    Ld(kEAX, 0, kEAX);
    AluImm(kAluAdd, 4, kEAX);
    StT(kEAX, b.param + kPBData);
  }
  GenDeviceCall(node, kRtDevWrtRd, b, true, heap);
  if (!write) {
    const int32 low = GenNewLabel(), high = GenNewLabel();
    LdT(b.param + kPBDone, kEDX);
    Test(kEDX);
    Jcc(kCcGE, low);
    MovImm(0, kEDX);
    GenDefineLabel(low);
    EncCmp(I32, kOpDS, askedT, R(kEDX), 0);
    Jcc(kCcLE, high);
    LdT(askedT, kEDX);
    GenDefineLabel(high);
    StT(kEDX, doneT);
    SizeText(node, data, doneT);
  }
  return 0;
}

// Device Control/Status. Slots: 0 result (out), 1 refnum. A control
// request (direction 1) with an empty data area; the result is the
// request block's 16-bit result.
int32 GenDeviceCtrlStat(OHeap heap, int32 node, int32) {
  const DeviceNode n{heap, node, PrimTerms(heap, node)};
  const TypedLocation result = n.at(0), refnum = n.at(1);
  if (!GenCheck(result.td && refnum.td, "gendevice", 200, "a device control without its terminals")) return 0;
  const DeviceBlocks b = NodeBlocks(node);
  if (b.call < 0) return 0;
  PrepareRequest(refnum, b, 1);
  EncMov(I16, kOpImm, 0, kOpDS, b.param + kPBResult);
  GenDeviceCall(node, kRtDevCtrlStat, b, false, heap);
  GenAbortCheck(heap, node);
  EncMovx(true, I16, kOpDS, b.param + kPBResult, kEAX);
  Store32(kEAX, result);
  return 0;
}

int32 GenDeviceRead(OHeap heap, int32 node, int32) { return GenDeviceReadWrite(heap, node, false); }
int32 GenDeviceWrite(OHeap heap, int32 node, int32) { return GenDeviceReadWrite(heap, node, true); }
