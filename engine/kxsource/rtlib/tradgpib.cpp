// The traditional GPIB routines: initialise, write, read, wait, status,
// trigger, clear and serial poll.
#include <algorithm>
#include <cstring>

#include "gpibsup.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

using gpib::Outcome;

bool Starting(const GPIBNodeState *st) { return st->phase != kGPIBPhasePoll && st->phase != kGPIBPhaseStop; }

// A transfer that has ended, well or not.
bool Ended(int32 status) { return (status & (kGpibCmpl | kGpibErr)) != 0; }

// The end of a started or polled transfer: stopped past its deadline (with
// the time-out bit) or on the caller's stop. True when it has ended.
bool EndOrStop(Outcome &o, int32 ud, const GPIBNodeState *st) {
  if (Ended(o.status)) return true;
  if (st->phase == kGPIBPhasePoll && gpib::DeadlinePassed(st->deadline)) {
    o.Or(ibstop(ud) | kGpibCmpl);
    o.status |= kGpibTimo;
    return true;
  }
  if (st->phase == kGPIBPhaseStop) {
    o.Or(ibstop(ud) | kGpibCmpl);
    return true;
  }
  return false;
}

// A driver transfer (ibwrt, ibrd and their asynchronous forms) on the
// bytes of a handle.
using TransferCall = int32(KX_GPIB_STD *)(int32, void *, long);

int32 KX_GPIB_STD WriteAsync(int32 ud, void *buf, long n) { return ibwrta(ud, buf, n); }
int32 KX_GPIB_STD WriteSync(int32 ud, void *buf, long n) { return ibwrt(ud, buf, n); }

// Starts a transfer of n bytes: asynchronously when asked and the board
// allows it (a driver that cannot makes the board synchronous for good),
// else synchronously. True when it runs asynchronously.
bool StartTransfer(Outcome &o, GPIBUnitRec *unit, int32 ud, void *buf, int32 n, TransferCall async, TransferCall sync,
                   const GPIBNodeState *st) {
  if (st->phase == kGPIBPhaseAsync && unit->async) {
    const int32 s = async(ud, buf, n);
    if (!((s & kGpibErr) && gpib::ThreadErr() == kGpibEcap)) {
      o.Set(s);
      return true;
    }
    gpib::RefuseAsync(unit);
  }
  o.Set(sync(ud, buf, n));
  return false;
}

// A transfer's first phase on the descriptor (below 0: none) of `total`
// bytes: none to move waits for the status alone; one that goes on
// asynchronously is recorded as the unit's pending transfer (`length` the
// caller's own bytes of it) with its deadline. True when it runs
// asynchronously.
bool BeginTransfer(Outcome &o, GPIBUnitRec *unit, int32 ud, void *buf, int32 length, int32 total, TransferCall async,
                   TransferCall sync, GPIBNodeState *st, uInt32 timeoutMs) {
  if (ud < 0) {
    o.NoDescriptor();
    return false;
  }
  if (total <= 0) {
    o.Set(ibwait(ud, 0));
    return false;
  }
  const bool running = StartTransfer(o, unit, ud, buf, total, async, sync, st);
  if (running && !Ended(o.status)) {
    unit->pendingDescriptor = ud;
    unit->pendingLength = length;
    unit->pendingTotal = total;
    st->deadline = gpib::DeadlineAfter(timeoutMs);
  }
  return running;
}

// The booleans of a wait mask, bit i from element i (at most 16).
int32 MaskFromBooleans(UHandle booleans) {
  if (!*booleans) return 0;
  // Never past the handle, whatever its count says.
  const int32 n = std::min(gpib::ArrayCount(booleans), DSGetHandleSize(booleans) - int32(sizeof(int32)));
  const uInt8 *b = *booleans + sizeof(int32);
  int32 mask = 0;
  for (int32 i = 0; i < n && i < 16; ++i)
    if (b[i]) mask |= 1 << i;
  return mask;
}

}  // namespace

extern "C" MgErr TradGPIBWrite(int32 board, int16 address, LStrHandle data, uInt32 timeoutMs, int16 mode,
                               UHandle status, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  st->error = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  Outcome o;
  int32 ud = -1, length = 0, total = 0;
  bool async = false, grown = false;
  if (!Starting(st)) {
    ud = unit->pendingDescriptor;
    length = unit->pendingLength;
    total = unit->pendingTotal;
    grown = total > length;
    if (ud < 0) {
      o.NoDescriptor();
      return gpib::Finish(o, status, st);
    }
    async = true;
    o.Set(ibwait(ud, 0));
  } else {
    if (!data || !*data) return st->error = kGPIBBadArgument;
    length = (*data)->cnt;
    if (length < 0 || int64(length) + 4 > DSGetHandleSize(reinterpret_cast<UHandle>(data)))
      return st->error = kGPIBBadArgument;
    // Modes 1 and 4 end with CR, 2 and 5 with LF, 3 and 6 with both; the
    // end is sent with the last byte up to mode 3.
    static const char *const kTerminators[7] = {"", "\r", "\n", "\r\n", "\r", "\n", "\r\n"};
    const char *term = mode >= 0 && mode <= 6 ? kTerminators[mode] : "";
    const int32 n = int32(std::strlen(term));
    total = length + n;
    // A short synchronous write goes from a copy with its terminator: the
    // handle is neither grown nor shrunk. An asynchronous one is sent from
    // the handle, which must hold the bytes until the driver is done.
    char shortCopy[256];
    uInt8 *bytes = (*data)->str;
    const bool fromCopy = n && total <= int32(sizeof shortCopy) && !(st->phase == kGPIBPhaseAsync && unit->async);
    if (fromCopy) {
      std::memcpy(shortCopy, (*data)->str, size_t(length));
      std::memcpy(shortCopy + length, term, size_t(n));
      bytes = reinterpret_cast<uInt8 *>(shortCopy);
    } else if (n) {
      if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(data), 4 + total)) return err;
      std::memcpy((*data)->str + length, term, size_t(n));
      bytes = (*data)->str;
      grown = true;
    }
    ud = gpib::Descriptor(board, address, timeoutMs, mode <= 3 ? 1 : 0, -1, unit);
    async = BeginTransfer(o, unit, ud, bytes, length, total, WriteAsync, WriteSync, st, timeoutMs);
  }
  // A synchronous transfer has ended whatever its status says.
  if (ud >= 0 && async && !EndOrStop(o, ud, st)) {
    st->pending = 1;
    return mgNoErr;
  }
  if (async && unit->async && ud >= 0) o.Or(ibwait(ud, kGpibCmpl));
  unit->pendingDescriptor = -1;
  const MgErr err = gpib::Finish(o, status, st);
  if (grown && data && *data) {
    const int32 size = DSGetHandleSize(reinterpret_cast<UHandle>(data));
    if (size >= 4 + total) DSSetHandleSize(reinterpret_cast<UHandle>(data), size - (total - length));
  }
  return err;
}

namespace {

int32 KX_GPIB_STD ReadAsync(int32 ud, void *buf, long n) { return ibrda(ud, buf, n); }
int32 KX_GPIB_STD ReadSync(int32 ud, void *buf, long n) { return ibrd(ud, buf, n); }

// The end-of-string setting of a termination: 0 none, 1 CR, 2 LF, else the
// value's low byte.
int32 ReadEOS(int16 termination) {
  if (termination == 0) return 0;
  if (termination == 1) return 0x140D;
  if (termination == 2) return 0x140A;
  return 0x1400 | (termination & 0xFF);
}

}  // namespace

extern "C" MgErr TradGPIBRead(int32 board, int16 address, LStrHandle buffer, uInt32 timeoutMs, int16 termination,
                              uInt32 byteCount, UHandle status, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  st->error = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  Outcome o;
  int32 ud = -1;
  bool async = false;
  if (!Starting(st)) {
    ud = unit->pendingDescriptor;
    if (ud < 0) {
      o.NoDescriptor();
      return gpib::Finish(o, status, st);
    }
    async = true;
    o.Set(ibwait(ud, 0));
  } else {
    if (!buffer || !*buffer) return st->error = kGPIBBadArgument;
    if (byteCount > 0x7FFFFFF0u - 4) return mFullErr;
    const int32 count = int32(byteCount);
    UHandle h = reinterpret_cast<UHandle>(buffer);
    int32 cnt = (*buffer)->cnt;
    const int32 size = DSGetHandleSize(h);
    if (cnt < 0 || int64(cnt) + 4 > size) return st->error = kGPIBBadArgument;
    if (cnt < count) {
      if (size < 4 + count)
        if (MgErr err = DSSetHandleSize(h, 4 + count)) return err;
      std::memset((*buffer)->str + cnt, 0, size_t(count - cnt));
      (*buffer)->cnt = cnt = count;
    }
    ud = gpib::Descriptor(board, address, timeoutMs, -1, ReadEOS(termination), unit);
    async = BeginTransfer(o, unit, ud, (*buffer)->str, count, count, ReadAsync, ReadSync, st, timeoutMs);
  }
  // A synchronous transfer has ended whatever its status says.
  if (ud >= 0 && async && !EndOrStop(o, ud, st)) {
    st->pending = 1;
    return mgNoErr;
  }
  // The count of the call that ended the transfer, from this thread's own
  // status; an error of the driver's system kind read nothing.
  int32 got = (o.status & kGpibErr) && o.error == kGpibEdvr ? 0 : gpib::ThreadCnt();
  if (async && unit->async && ud >= 0) o.Or(ibwait(ud, kGpibCmpl));
  unit->pendingDescriptor = -1;
  if (buffer && *buffer) {
    if (got < 0) got = 0;
    if (got < (*buffer)->cnt) (*buffer)->cnt = got;
  }
  return gpib::Finish(o, status, st);
}

extern "C" MgErr TradGPIBWait(int32 board, int16 address, int16 *pollByte, uInt32 timeoutMs, UHandle maskBooleans,
                              UHandle status, GPIBNodeState *st) {
  if (pollByte) *pollByte = -1;
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  st->error = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  int32 mask = 0, brd = -1, dev = -1;
  const bool starting = Starting(st);
  if (starting) {
    mask = maskBooleans ? MaskFromBooleans(maskBooleans) : (st->waitMask & 0xFFFF);
    if ((mask & kGpibRqs) && address != kGPIBNoAddr) dev = GetGPIBDevice(board, address, 0, -1, -1, unit);
    brd = GetGPIBBoard(board, kGPIBNoAddr, 0, -1, -1, unit, 1);
  } else {
    mask = st->waitMask & 0xFFFF;
    brd = st->waitBoard;
    dev = st->waitDevice;
  }
  Outcome o;
  if (brd < 0) {
    o.NoDescriptor();
    return gpib::Finish(o, status, st);
  }
  o.Set(ibwait(brd, 0));
  if (dev >= 0) o.Or(ibwait(dev, 0));
  // Only a device can be serial-polled: without one the board's service
  // request stays for whoever asks.
  if (dev >= 0 && (o.status & (kGpibRqs | kGpibSrqi))) {
    char byte = 0;
    o.Or(ibrsp(dev, &byte));
    if (byte & 0x40) {
      if (pollByte) *pollByte = int16(uInt8(byte));
      o.status |= kGpibRqs;
    }
  }
  bool met = mask == 0 || (o.status & mask) != 0;
  if (starting && !met) {
    st->waitMask = int16(mask);
    st->waitBoard = brd;
    st->waitDevice = dev;
    st->deadline = timeoutMs != 0 && (mask & kGpibTimo) ? gpib::DeadlineAfter(timeoutMs) : 0;
  }
  if (!met && st->phase == kGPIBPhasePoll && (mask & kGpibTimo) && gpib::DeadlinePassed(st->deadline)) {
    o.status |= kGpibTimo;
    met = true;
  }
  // A stop ends the wait as it stands.
  if (!met && st->phase != kGPIBPhaseStop) {
    st->pending = 1;
    return mgNoErr;
  }
  // Device trigger and clear states are acknowledged once seen.
  if (const int32 ack = mask & o.status & 0x0003) ibwait(brd, ack);
  return gpib::Finish(o, status, st);
}

extern "C" MgErr TradGPIBStatus(int32 board, UHandle status, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  Outcome o;
  const int32 brd = GetGPIBBoard(board, kGPIBNoAddr, 0, -1, -1, unit, 1);
  if (brd < 0) {
    o.NoDescriptor();
  } else {
    o.status = ibwait(brd, 0);
    st->count = gpib::ThreadCnt();
    st->driverError = int16(gpib::ThreadErr());
  }
  o.error = 0;
  return gpib::Finish(o, status, st);
}

extern "C" MgErr TradGPIBTrg(int32 board, int16 address, UHandle status, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  Outcome o;
  if (address == kGPIBNoAddr) {
    o.Fail(kGPIBNoAddress);
  } else {
    const int32 dev = GetGPIBDevice(board, address, kGPIBDefaultTimeout, -1, -1, unit);
    if (dev < 0) o.NoDescriptor();
    else o.Set(ibtrg(dev));
  }
  return gpib::Finish(o, status, st);
}

extern "C" MgErr TradGPIBClr(int32 board, int16 address, UHandle status, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  Outcome o;
  const int32 ud = gpib::Descriptor(board, address, kGPIBDefaultTimeout, -1, -1, unit);
  if (ud < 0) o.NoDescriptor();
  else o.Set(ibclr(ud));
  return gpib::Finish(o, status, st);
}

extern "C" MgErr TradGPIBSPoll(int32 board, int16 address, int16 *pollByte, UHandle status, GPIBNodeState *st) {
  if (pollByte) *pollByte = -1;
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  Outcome o;
  const int32 dev =
      address == kGPIBNoAddr ? -1 : GetGPIBDevice(board, address, kGPIBDefaultTimeout, -1, -1, unit);
  if (dev < 0) {
    o.NoDescriptor();
  } else {
    char byte = 0;
    o.Set(ibrsp(dev, &byte));
    if (!(o.status & kGpibErr)) {
      if (pollByte) *pollByte = int16(uInt8(byte));
      if (byte & 0x40) o.status |= kGpibRqs;
    }
  }
  return gpib::Finish(o, status, st);
}

extern "C" MgErr TradGPIBInit(int32 board, int16 boardAddress, uInt32 flags, GPIBNodeState *st) {
  if (!st) return kGPIBBadArgument;
  st->pending = 0;
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) return mFullErr;
  const bool controller = flags & 1, assertREN = flags & 2, individualStatus = flags & 4, noDMA = flags & 8,
             readdress = flags & 16;
  Outcome o;
  const int32 ud = GetGPIBBoard(board, boardAddress, kGPIBDefaultTimeout, -1, -1, unit, controller ? 1 : 0);
  if (ud < 0) {
    o.NoDescriptor();
    st->status = int16(o.status);
    st->error = 0;
    return mgNoErr;
  }
  unit->readdressing = readdress ? 16 : 0;
  ibconfig(ud, 6, readdress ? 1 : 0);
  if (!controller) {
    o.Set(ibrsc(ud, 0));
    unit->controllerReady = 1;
  } else {
    o.Set(ibrsc(ud, 1));
    if (!unit->controllerReady) ibsic(ud), unit->controllerReady = 1;
    unit->assertREN = assertREN ? 1 : 0;
    if (assertREN) ibsre(ud, 1);
  }
  ibist(ud, individualStatus ? 1 : 0);
  ibdma(ud, noDMA ? 0 : 1);
  st->status = int16(o.status);
  st->error = o.error;
  return mgNoErr;
}
