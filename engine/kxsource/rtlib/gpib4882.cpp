// The board commands of command strings (TradGPIBMisc) and the IEEE 488.2
// routines (GPIB4882, GPIB4882WaitSRQ).
#include <cstring>

#include "gpibsup.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

using gpib::Outcome;

// Interface clear on a board that should be controller and has not sent it.
void MakeControllerReady(GPIBUnitRec *unit, int32 ud) {
  // The ready flag is set whatever ibsic returns, so the clear goes out once and not before every
  // command. Remote enable follows it only when the unit asks for REN.
  ibsic(ud);
  unit->controllerReady = 1;
  if (unit->assertREN) ibsre(ud, 1);
}

}  // namespace

// Runs one board command: finds the unit, gets a board descriptor, readies the controller if
// needed, then calls the driver. The driver's result collects in an Outcome that Finish turns into
// the status array and the return value. The direct returns, for a null state, no unit or a failed
// resize, skip Finish and so leave the status array alone.
extern "C" MgErr TradGPIBMisc(int32 board, int32 command, int16 address, const uInt8 *bytes, UHandle rppArray,
                              UHandle status, GPIBNodeState *st) {
  // The order is the command numbering, from kCac at 0 to kSre at 15. The range test below relies
  // on kCac being first and kSre last, and on there being no gaps.
  enum : int32 { kCac = 0, kCmd, kDma, kGts, kIst, kLlo, kLoc, kOff, kPct, kPpc, kPpu, kRpp, kRsc, kRsv, kSic, kSre };
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  const int32 ud = GetGPIBBoard(board, kGPIBNoAddr, 0, -1, -1, unit, command != kSic);
  // kSic is left out because its own case sends the interface clear; otherwise the bus would be
  // cleared twice.
  if (ud >= 0 && command != kSic && !unit->controllerReady) MakeControllerReady(unit, ud);
  st->error = 0;
  Outcome o;
  const int32 value = st->value;
  // The device of the command's address, -1 when there is none.
  auto device = [&] { return address == kGPIBNoAddr ? -1 : GetGPIBDevice(board, address, 0, -1, -1, unit); };
  if (command < kCac || command > kSre) {
    o.Fail(kGPIBUnknownCommand);
  } else if (ud < 0) {
    o.NoDescriptor();
  } else {
    switch (command) {
      case kCac: o.Set(ibcac(ud, value)); break;
      // A null pointer or a count of zero or less becomes a zero-length call, so a count of -3
      // sends 0 bytes.
      case kCmd: o.Set(ibcmd(ud, bytes, bytes && st->count > 0 ? st->count : 0)); break;
      case kDma: o.Set(ibdma(ud, value)); break;
      case kGts: o.Set(ibgts(ud, value)); break;
      case kIst: o.Set(ibist(ud, value)); break;
      // 0x11 is the IEEE 488.1 universal command for local lockout, and 0x15 below is the one for
      // parallel poll unconfigure. Both go out as raw command bytes on the board.
      case kLlo: o.Set(ibcmd(ud, "\x11", 1)); break;
      case kPpu: o.Set(ibcmd(ud, "\x15", 1)); break;
      case kRsv: o.Set(ibrsv(ud, value)); break;
      case kSre: o.Set(ibsre(ud, value)); break;
      case kLoc: {
        // Without an address the call applies to the board itself. The device descriptor is looked
        // up only when an address is given.
        const int32 dev = address == kGPIBNoAddr ? ud : device();
        if (dev < 0) o.NoDescriptor();
        else o.Set(ibloc(dev));
        break;
      }
      case kPct:
      case kPpc: {
        // Passing control needs a device to receive it, so a missing address is an error here,
        // while kPpc can fall back to the board.
        if (address == kGPIBNoAddr && command == kPct) {
          o.Fail(kGPIBNoAddress);
          break;
        }
        const int32 dev = address == kGPIBNoAddr ? ud : device();
        if (dev < 0) o.NoDescriptor();
        else o.Set(command == kPct ? ibpct(dev) : ibppc(dev, value));
        break;
      }
      case kOff:
        if (address != kGPIBNoAddr) {
          if (device() < 0) {
            o.NoDescriptor();
            break;
          }
          CloseGPIBDevice(board, unit, address);
        } else {
          ibonl(ud, 0);
          // The descriptor is invalid once the board is offline. The -1 makes GPIB4882 get the
          // board again before its next routine.
          unit->boardDescriptor = -1;
        }
        // Neither closing path keeps a driver return value, so the status comes from the thread's
        // ibsta.
        o.Set(ThreadIbsta());
        break;
      case kRpp: {
        if (!rppArray) {
          o.Fail(kGPIBBadArgument);
          break;
        }
        // One element of one byte. The poll response is stored right after the int32 count at the
        // start of the array.
        if (MgErr err = gpib::ResizeArray(rppArray, 1, 1)) return err;
        char byte = 0;
        o.Set(ibrpp(ud, &byte));
        (*rppArray)[sizeof(int32)] = uInt8(byte);
        break;
      }
      case kRsc:
        o.Set(ibrsc(ud, value));
        // Taking system control again means interface clear before the next
        // command; giving it up means nobody expects one.
        unit->systemController = value ? 1 : 0;
        unit->controllerReady = value ? 0 : 1;
        break;
      case kSic:
        o.Set(ibsic(ud));
        unit->controllerReady = 1;
        if (unit->assertREN) ibsre(ud, 1);
        break;
    }
  }
  return gpib::Finish(o, status, st);
}

namespace {

// An address list handed to the driver: the elements with the terminator
// -1 appended for the call (the handle grown by one element and shrunk back
// afterwards); the terminator alone without a handle.
class AddressList {
 public:
  // A null or empty handle is no error: the count stays 0 and addresses() yields the lone
  // terminator.
  explicit AddressList(UHandle h) : h_(h) {
    if (!h_ || !*h_) return;
    n_ = gpib::ArrayCount(h_);
    // The block holds a 4-byte count and 2 bytes per address, so 3 addresses need at least 10
    // bytes. The 64-bit product keeps a corrupt large count from overflowing and passing the test.
    if (n_ < 0 || int64(n_) * 2 + 4 > DSGetHandleSize(h_)) {
      err_ = kGPIBBadArgument;
      return;
    }
    size_ = DSGetHandleSize(h_);
    // With 3 addresses the handle becomes 12 bytes and the terminator goes in element 3. The
    // stored count is not changed, so the caller's array still says 3.
    if ((err_ = DSSetHandleSize(h_, 4 + 2 * (n_ + 1))) != mgNoErr) return;
    gpib::ArrayElements(h_)[n_] = -1;
    grown_ = true;
  }
  // Puts back the size the handle had on entry, and only if the constructor changed it. The
  // pointer from addresses() must not be used after this.
  ~AddressList() {
    if (grown_) DSSetHandleSize(h_, size_);
  }
  // A copy would resize the same handle a second time on destruction.
  AddressList(const AddressList &) = delete;
  AddressList &operator=(const AddressList &) = delete;
  MgErr error() const { return err_; }
  int32 count() const { return n_; }
  const GpibAddr *addresses() const {
    return grown_ ? reinterpret_cast<const GpibAddr *>(gpib::ArrayElements(h_)) : &kEmpty;
  }

 private:
  static constexpr GpibAddr kEmpty = kGpibNoAddr;
  UHandle h_;
  int32 n_ = 0, size_ = 0;
  MgErr err_ = mgNoErr;
  bool grown_ = false;
};

// The count a receiving routine got: none after a system error of the
// driver.
int32 Received(const Outcome &o) {
  // On EDVR the driver's count variable carries a system error code, not a number of bytes.
  if ((o.status & kGpibErr) && o.error == kGpibEdvr) return 0;
  const int32 n = gpib::ThreadCnt();
  return n < 0 ? 0 : n;
}

// Sizes a string handle for `count` bytes, its length set to it.
MgErr SizeString(LStrHandle h, int32 count) {
  // The upper bound keeps 4 + count within int32. The length is written only after the resize
  // succeeds, so it never promises more than the block holds.
  if (count < 0 || count > 0x7FFFFFF0 - 4) return mFullErr;
  if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), 4 + count)) return err;
  (*h)->cnt = count;
  return mgNoErr;
}

}  // namespace

// Runs the routine chosen by code: readies the board, checks the handles that code needs, borrows
// the address list with its terminator, calls the driver and passes the thread's status to Finish.
// Failures found before the call return directly and leave the status array untouched.
extern "C" MgErr GPIB4882(int32 board, UHandle status, int32 code, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  st->error = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  if (unit->boardDescriptor < 0 || unit->boardTimeout != GPIBDefaultTimeoutCode())
    GetGPIBBoard(board, kGPIBNoAddr, kGPIBDefaultTimeout, -1, -1, unit, code != 30);
  // Code 30 is the interface clear itself and sets the flag in its own case. EnableRemote with
  // only the terminator asserts REN without addressing a device.
  if (code != 30 && !unit->controllerReady) {
    SendIFC(board);
    const GpibAddr none = kGpibNoAddr;
    EnableRemote(board, &none);
    unit->controllerReady = 1;
  }
  const int32 b = unit->board;
  // Which handles a code needs: an address list, a result list, data.
  const bool needsList = (code >= 10 && code <= 16 && code != 11 && code != 14) || code == 21 || code == 26 ||
                         code == 31 || code == 33 || code == 34 || code == 37 || code == 39;
  const bool needsResults = code == 10 || code == 15 || code == 37;
  const bool sends = code == 27 || code == 28 || code == 29 || code == 31;
  const bool receives = code == 22 || code == 24;
  if ((needsList && !st->addressList) || (needsResults && !st->resultList) || (receives && !st->data))
    return st->error = kGPIBBadArgument;
  if (sends && !st->data) return st->error = kGPIBNoData;
  // Only the routines of lists get one (14 with the empty list without a
  // handle); the others leave the handle alone.
  AddressList list(needsList || code == 14 ? st->addressList : nullptr);
  if (MgErr err = list.error()) return err;
  const auto address = GpibAddr(st->address);
  const GpibAddr *addrs = list.addresses();
  // Fetches the pointer at the time of the call, because ResizeArray may move the block.
  auto results = [&]() -> int16 * {
    return st->resultList && *st->resultList ? gpib::ArrayElements(st->resultList) : nullptr;
  };
  const uInt8 *sendBytes = sends ? (*st->data)->str : nullptr;
  const int32 sendLength = sends ? (*st->data)->cnt : 0;
  // The stated length plus its 4-byte prefix must fit in the handle, or the driver would read past
  // the end: a length of 10 needs 14 bytes.
  if (sends && (sendLength < 0 || int64(sendLength) + 4 > DSGetHandleSize(reinterpret_cast<UHandle>(st->data))))
    return st->error = kGPIBBadArgument;
  Outcome o;
  bool called = true;
  int16 result = 0;
  switch (code) {
    case 10:
      if (MgErr err = gpib::ResizeArray(st->resultList, list.count(), 2)) return err;
      o.Set(AllSpoll(b, addrs, results()));
      st->count = gpib::ThreadCnt();
      break;
    case 11: o.Set(DevClear(b, address)); break;
    case 12: o.Set(DevClearList(b, addrs)); break;
    case 13: o.Set(EnableLocal(b, addrs)); break;
    case 14: o.Set(EnableRemote(b, addrs)); break;
    case 15: {
      // Room for 30 listeners per address; the driver is never told of more
      // room than there is.
      const int32 room = list.count() * 30;
      if (MgErr err = gpib::ResizeArray(st->resultList, room, 2)) return err;
      // For 2 addresses the room is 60 entries, so a limit of 100 becomes 60 and a limit of -1
      // becomes 0.
      const int32 limit = st->limit < 0 ? 0 : (st->limit > room ? room : st->limit);
      o.Set(FindLstn(b, addrs, reinterpret_cast<GpibAddr *>(results()), limit));
      int32 n = Received(o);
      if (n > room) n = room;
      st->count = n;
      // Shrinks the array to the listeners found, so the caller sees no unused entries.
      if (MgErr err = gpib::ResizeArray(st->resultList, n, 2)) return err;
      break;
    }
    case 16:
      o.Set(FindRQS(b, addrs, &result));
      st->result = result;
      st->count = gpib::ThreadCnt();
      break;
    case 18: o.Set(PassControl(b, address)); break;
    case 19:
      o.Set(PPoll(b, &result));
      st->result = result;
      break;
    // The limit field doubles as the line sense here, and mode is the data line.
    case 20: o.Set(PPollConfig(b, address, st->mode, st->limit)); break;
    case 21: o.Set(PPollUnconfig(b, addrs)); break;
    case 22:
    case 24: {
      // The buffer is sized for the full request first and only the length is cut afterwards:
      // asking for 100 and receiving 37 leaves a 104-byte handle with length 37. Code 22 takes no
      // address, so the talker must already be set up, as code 25 does.
      const int32 want = st->count < 0 ? 0 : st->count;
      if (MgErr err = SizeString(st->data, want)) return err;
      o.Set(code == 22 ? RcvRespMsg(b, (*st->data)->str, want, st->mode)
                       : Receive(b, address, (*st->data)->str, want, st->mode));
      int32 n = Received(o);
      if (n > want) n = want;
      st->count = n;
      (*st->data)->cnt = n;
      break;
    }
    case 23:
      o.Set(ReadStatusByte(b, address, &result));
      st->result = result;
      break;
    case 25: o.Set(ReceiveSetup(b, address)); break;
    case 26: o.Set(ResetSys(b, addrs)); break;
    case 27:
      o.Set(Send(b, address, sendBytes, sendLength, st->mode));
      st->count = gpib::ThreadCnt();
      break;
    case 28:
      o.Set(SendCmds(b, sendBytes, sendLength));
      st->count = gpib::ThreadCnt();
      break;
    case 29:
      // Sends to listeners that are already addressed, as code 33 does, so no address is passed.
      o.Set(SendDataBytes(b, sendBytes, sendLength, st->mode));
      st->count = gpib::ThreadCnt();
      break;
    case 30: {
      o.Set(SendIFC(b));
      const GpibAddr none = kGpibNoAddr;
      o.Or(EnableRemote(b, &none));
      unit->controllerReady = 1;
      break;
    }
    case 31:
      o.Set(SendList(b, addrs, sendBytes, sendLength, st->mode));
      st->count = gpib::ThreadCnt();
      break;
    case 32: o.Set(SendLLO(b)); break;
    case 33: o.Set(SendSetup(b, addrs)); break;
    case 34: o.Set(SetRWLS(b, addrs)); break;
    case 36:
      o.Set(TestSRQ(b, &result));
      st->result = result;
      break;
    case 37:
      if (MgErr err = gpib::ResizeArray(st->resultList, list.count(), 2)) return err;
      o.Set(TestSys(b, addrs, results()));
      st->count = gpib::ThreadCnt();
      break;
    case 38: o.Set(Trigger(b, address)); break;
    case 39: o.Set(TriggerList(b, addrs)); break;
    case 40:
      // The status word is not read after a service-request wait.
      WaitSRQ(b, &result);
      st->result = result;
      called = false;
      break;
    default:  // 17, 35 and codes outside 10 to 40
      called = false;
      break;
  }
  if (called) {
    // Replaces what Set and Or stored with the thread's own status, falling back to the global
    // copy when there is none. The error is read only when the ERR bit is set, since it means
    // nothing otherwise.
    o.status = ThreadIbsta();
    if (o.status == kGpibNoThreadStatus) o.status = GpibStatusCopies().ibsta;
    o.error = (o.status & kGpibErr) ? gpib::ThreadErr() : 0;
  }
  return gpib::Finish(o, status, st);
}

// Tests the SRQ line once per call instead of blocking. While the wait goes on it returns with
// pending set and the status array unfilled; Finish runs only when the wait ends by SRQ, error,
// timeout or the stop phase.
extern "C" MgErr GPIB4882WaitSRQ(int32 board, UHandle status, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  st->error = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  int16 srq = 0;
  TestSRQ(unit->board, &srq);
  st->result = srq;
  Outcome o;
  o.status = ThreadIbsta();
  if (o.status == kGpibNoThreadStatus) o.status = GpibStatusCopies().ibsta;
  const int32 driverError = gpib::ThreadErr();
  bool pending = false;
  // The order matters: a driver error wins over SRQ, and SRQ wins over the deadline, so a request
  // seen on a late poll still counts as success.
  if (o.status & kGpibErr) {
    o.error = driverError;
  } else if (srq) {
    // Asserted: done.
  } else if (st->phase == kGPIBPhaseAsync) {
    st->deadline = gpib::DeadlineAfter(kGPIBDefaultTimeout);
    pending = true;
  } else if (st->phase == kGPIBPhasePoll && st->deadline != 0) {
    if (gpib::DeadlinePassed(st->deadline)) {
      // Reports the expiry as the driver would: EABO with the ERR and TIMO bits.
      o.error = kGpibEabo;
      o.status |= kGpibErr | kGpibTimo;
    } else {
      pending = true;
    }
  } else if (st->phase != kGPIBPhaseStop) {
    pending = true;
  }
  if (pending) {
    st->pending = 1;
    return mgNoErr;
  }
  return gpib::Finish(o, status, st);
}
