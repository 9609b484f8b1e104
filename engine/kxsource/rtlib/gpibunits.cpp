// GPIB units: one per board, with the board's descriptor, the device cache
// and the settings last sent; the time-out codes; closing.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "gpibsup.h"
#include "mgconfig.h"
#include "mgdate.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "sync.h"

namespace {

// Milliseconds of the driver's time-out codes; codes 1 to 4 are below one
// millisecond.
constexpr uInt32 kTimeoutMs[18] = {0,    0,     0,     0,      0,      1,      3,       10,     30,
                                   100,  300,   1000,  3000,   10000,  30000,  100000,  300000, 1000000};
constexpr int32 kLongestCode = 17;
// Index into kTimeoutMs, not milliseconds: code 13 is 10000 ms.
constexpr int32 kStartDefaultCode = 13;
// The driver's configuration option: address the device before every
// transfer.
constexpr int32 kReaddressOption = 6;
// Kept only in the records, where any nonzero value means on. The driver itself is sent 1 or 0.
constexpr int32 kReaddressOn = 16;

std::atomic<int32> gDefaultCode{kStartDefaultCode};

// The unit table. Units are made and taken out under the lock; finding
// one that exists is a plain load, since every routine call starts there.
kxplat::PlainMutex gUnitLock;
std::atomic<GPIBUnitRec *> gUnits[kGPIBBoards];
// Read once, the first time a unit is made and a board opened.
bool gSyncRead KX_GUARDED_BY(gUnitLock) = false;
// Copied into a unit's async flag when the unit is made, so a later change of the switch reaches
// only units made after it.
bool gSyncVisa KX_GUARDED_BY(gUnitLock) = false;
std::atomic<int32> gCloseBoardRead{0};
std::atomic<int32> gCloseBoard{0};
// Boards whose driver refused an asynchronous transfer: synchronous for the
// rest of the process, even when their unit is made again.
bool gAsyncRefused[kGPIBBoards] KX_GUARDED_BY(gUnitLock) = {};

// Takes no lock: two threads may both read the switch, which does no harm. The value is stored
// before the flag is released, so a thread that sees the flag set also sees the value.
void ReadCloseBoardOnce() {
  if (gCloseBoardRead.load(std::memory_order_acquire)) return;
  gCloseBoard.store(InstrumentSwitch("GPIBCloseBoard") ? 1 : 0);
  gCloseBoardRead.store(1, std::memory_order_release);
}

// The high byte holds the secondary with its 96 already added, or 0 for none. "5+2" is packed as
// 0x6205, which gives secondary 0x62 (98) here and primary 5 below.
int16 Secondary(int16 address) { return int16((uInt16(address) >> 8) & 0x7F); }
int16 Primary(int16 address) { return int16(address & 0xFF); }

// Sets one setting of a descriptor and answers the previous value, which
// the driver leaves in its error word.
int32 SetAndPrevious(int32(KX_GPIB_STD *set)(int32, int32), int32 descriptor, int32 value) {
  // A refused setting tells nothing of the previous one: nothing to put back.
  if (set(descriptor, value) & kGpibErr) return value;
  return gpib::ThreadErr();
}

}  // namespace

namespace gpib {

int32 ThreadErr() {
  const int32 e = ThreadIberr();
  return e == kGpibNoThreadStatus ? GpibStatusCopies().iberr : e;
}
int32 ThreadCnt() {
  const int32 c = ThreadIbcnt();
  return c == kGpibNoThreadStatus ? 0 : c;
}

// The count limit keeps the byte size, including the leading count word, within an int32. A null
// handle and a negative count give the same error as a failed resize.
MgErr ResizeArray(UHandle h, int32 count, int32 elementSize) {
  if (!h || count < 0 || count > (0x7FFFFFF0 / elementSize)) return mFullErr;
  // The elements the handle really holds, whatever its count says.
  const int32 size = DSGetHandleSize(h);
  int32 old = ArrayCount(h);
  if (size < int32(sizeof(int32))) old = 0;
  else if (old > (size - int32(sizeof(int32))) / elementSize) old = (size - int32(sizeof(int32))) / elementSize;
  if (old < 0) old = 0;
  // The count word is written only after the resize has succeeded, so a failure leaves the array's
  // old count in place.
  const int32 bytes = int32(sizeof(int32)) + count * elementSize;
  if (size != bytes)
    if (MgErr err = DSSetHandleSize(h, bytes)) return err;
  // Clears from the elements really held, not from the count claimed. A 12-byte block claiming 100
  // one-byte elements holds 8, so growing it to 16 clears elements 8 to 15.
  if (count > old) std::memset(*h + sizeof(int32) + old * elementSize, 0, size_t(count - old) * size_t(elementSize));
  *reinterpret_cast<int32 *>(*h) = count;
  return mgNoErr;
}

MgErr Finish(const Outcome &o, UHandle statusBooleans, GPIBNodeState *state) {
  state->status = int16(o.status);
  state->error = o.error;
  return GPIBStatusToBooleans(statusBooleans, o.status);
}

// The default marker is resolved here, so a later SetGPIBTimeout does not move a deadline already
// taken. The tick sum may wrap around; if it lands exactly on 0 it becomes 1, because 0 is kept
// for "no deadline".
uInt32 DeadlineAfter(uInt32 timeoutMs) {
  const uInt32 ms = timeoutMs == kGPIBDefaultTimeout ? GPIBTimeoutMs(GPIBDefaultTimeoutCode()) : timeoutMs;
  if (ms == 0) return 0;
  const uInt32 at = MilliSecs() + ms;
  return at == 0 ? 1 : at;
}

bool DeadlinePassed(uInt32 deadline) { return deadline != 0 && MillisecCmp(MilliSecs(), deadline) >= 0; }

// For the board itself kGPIBNoAddr is passed on, which leaves the board's own address as it is,
// and control of the bus is asked for.
int32 Descriptor(int32 board, int16 address, uInt32 timeoutMs, int32 eot, int32 eos, GPIBUnitRec *unit) {
  if (address == kGPIBNoAddr) return GetGPIBBoard(board, kGPIBNoAddr, timeoutMs, eot, eos, unit, 1);
  return GetGPIBDevice(board, address, timeoutMs, eot, eos, unit);
}

}  // namespace gpib

uInt32 GPIBTimeoutMs(int32 code) { return code >= 0 && code <= kLongestCode ? kTimeoutMs[code] : 0; }

// Rounds up to the next time the driver offers: 1 ms gives code 5, 2000 ms gives code 12 (3000
// ms), and anything above 1000000 ms gives code 17. Zero must be handled before the loop, which
// would otherwise stop at code 1, whose table entry is also 0.
int32 GPIBTimeoutCode(uInt32 ms) {
  if (ms == kGPIBDefaultTimeout) return GPIBDefaultTimeoutCode();
  if (ms == 0) return 0;
  for (int32 code = 1; code <= kLongestCode; ++code)
    if (kTimeoutMs[code] >= ms) return code;
  return kLongestCode;
}

int32 GPIBDefaultTimeoutCode() { return gDefaultCode.load(std::memory_order_relaxed); }

// Passing kGPIBDefaultTimeout only asks for the current value. The answer is the rounded time, not
// the one once given: after setting 2000 the next call answers 3000.
extern "C" uInt32 SetGPIBTimeout(uInt32 ms) {
  const uInt32 previous = GPIBTimeoutMs(GPIBDefaultTimeoutCode());
  if (ms != kGPIBDefaultTimeout) gDefaultCode.store(GPIBTimeoutCode(ms), std::memory_order_relaxed);
  return previous;
}

// Units already made keep their async flag and settings. The switches are read again only when
// next needed: syncVisa when a unit is made, GPIBCloseBoard at the next GetGPIBBoard call.
void GPIBForgetSettings() {
  kxplat::PlainLock lock(gUnitLock);
  gSyncRead = false;
  gCloseBoardRead.store(0);
  gDefaultCode.store(kStartDefaultCode);
  std::memset(gAsyncRefused, 0, sizeof gAsyncRefused);
}

// Element i is bit i, lowest first, so status 0x8001 sets elements 0 and 15. A null handle means
// the caller does not want the array and is no error.
MgErr GPIBStatusToBooleans(UHandle booleans, int32 status) {
  if (!booleans) return mgNoErr;
  if (MgErr err = gpib::ResizeArray(booleans, 16, 1)) return err;
  uInt8 *b = *booleans + sizeof(int32);
  for (int32 i = 0; i < 16; ++i) b[i] = (status >> i) & 1 ? 1 : 0;
  return mgNoErr;
}

GPIBUnitRec *GetGPIBUnit(int32 board) {
  if (board < 0 || board >= kGPIBBoards) return nullptr;
  if (GPIBUnitRec *unit = gUnits[board].load(std::memory_order_acquire)) return unit;
  kxplat::PlainLock lock(gUnitLock);
  // Another thread may have made the unit between the load above and taking the lock. Without this
  // second look the board would get two units.
  if (GPIBUnitRec *unit = gUnits[board].load(std::memory_order_relaxed)) return unit;
  if (!gSyncRead) {
    gSyncVisa = InstrumentSwitch("syncVisa");
    gSyncRead = true;
  }
  // The allocator knows only the access record, so the cast needs that record to be at the front
  // of GPIBUnitRec. Fields not set below, such as deviceCount and useCounter, rely on the block
  // arriving cleared.
  auto *unit = reinterpret_cast<GPIBUnitRec *>(
      AllocUnitAccessRec(sizeof(GPIBUnitRec), kNumExecPriorities, kEClassSameAsCaller, 1));
  if (!unit) return nullptr;
  unit->board = board;
  unit->boardDescriptor = -1;
  unit->boardAddress = kGPIBNoAddr;
  unit->readdressing = kReaddressOn;
  unit->controllerReady = 0;
  unit->assertREN = 1;
  unit->pendingDescriptor = -1;
  for (GPIBDeviceEntry &e : unit->devices) e.descriptor = -1, e.address = kGPIBNoAddr;
  unit->async = gSyncVisa || gAsyncRefused[board] ? 0 : 1;
  // Must stay after the last field is filled in: the release store pairs with the acquire loads
  // that read gUnits without the lock.
  gUnits[board].store(unit, std::memory_order_release);
  return unit;
}

// Whether `unit` is the table's unit of the board.
static bool Listed(int32 board, const GPIBUnitRec *unit) {
  // Compares the pointer without reading through it.
  return board >= 0 && board < kGPIBBoards && unit && gUnits[board].load(std::memory_order_acquire) == unit;
}

void gpib::RefuseAsync(GPIBUnitRec *unit) {
  unit->async = 0;
  kxplat::PlainLock lock(gUnitLock);
  if (unit->board >= 0 && unit->board < kGPIBBoards) gAsyncRefused[unit->board] = true;
}

// An open board is sent only the settings that differ from those recorded; otherwise the board is
// found by name, opened and its settings recorded. Time-out code 0, eos or eot -1 and kGPIBNoAddr
// each mean "leave as it is". Answers the descriptor, or -1 without a unit or when the driver does
// not find the board.
int32 GetGPIBBoard(int32 board, int16 address, uInt32 timeoutMs, int32 eot, int32 eos, GPIBUnitRec *unit,
                   Bool32 wantsControl) {
  if (!unit) return -1;
  ReadCloseBoardOnce();
  const int32 code = GPIBTimeoutCode(timeoutMs);
  int32 ud = unit->boardDescriptor;
  if (ud >= 0) {
    if (code != 0 && code != unit->boardTimeout) ibtmo(ud, code), unit->boardTimeout = int16(code);
    if (eos != -1 && eos != unit->boardEOS) ibeos(ud, eos), unit->boardEOS = int16(eos);
    if (eot != -1 && eot != unit->boardEOT) ibeot(ud, eot), unit->boardEOT = int16(eot);
    if (address != kGPIBNoAddr && address != unit->boardAddress) {
      if (Secondary(address) != Secondary(unit->boardAddress)) ibsad(ud, Secondary(address));
      if (Primary(address) != Primary(unit->boardAddress)) ibpad(ud, Primary(address));
      unit->boardAddress = address;
    }
    return ud;
  }
  char name[16] = "gpib";
  {
    // "gpib" and the board number without leading zeros.
    char digits[8];
    int32 n = 0;
    int32 b = board;
    // Digits come out lowest first and are reversed below: 12 is collected as "21" and gives
    // "gpib12". The do loop runs at least once, so board 0 gives "gpib0".
    do digits[n++] = char('0' + b % 10), b /= 10;
    while (b > 0);
    for (int32 i = 0; i < n; ++i) name[4 + i] = digits[n - 1 - i];
    name[4 + n] = 0;
  }
  ud = ibfindA(name);
  if (ud < 0) {
    unit->boardDescriptor = -1;
    return -1;
  }
  unit->boardDescriptor = ud;
  // Asking for system control tells whether the board had it.
  const int32 rscStatus = ibrsc(ud, 1);
  // ThreadErr must be read before any other driver call, which would overwrite the previous
  // setting it holds.
  const bool wasController = !(rscStatus & kGpibErr) && gpib::ThreadErr() != 0;
  if (wasController) {
    unit->systemController = 1;
    if (rscStatus & kGpibCic) {
      unit->controllerReady = 1;
    } else if (wantsControl) {
      // Interface clear makes the system controller the controller in charge; remote enable is
      // asserted only after that.
      ibsic(ud);
      unit->controllerReady = 1;
      if (unit->assertREN) ibsre(ud, 1);
    }
  } else if (!wantsControl) {
    // The question above also switched system control on, so it is given back when the board did
    // not have it and the caller does not want it.
    ibrsc(ud, 0);
    unit->systemController = 0;
    unit->controllerReady = 1;
  }
  // Time-out code 0 keeps the board's own.
  const int32 previousCode = SetAndPrevious(ibtmo, ud, code);
  // The old value can only be learned by setting a new one. If the driver held code 13 and the
  // caller passed 0, code 0 is sent, 13 is learned and then sent back. EOS, EOT and the address
  // below work the same way.
  if (code == 0 && previousCode != 0) ibtmo(ud, previousCode);
  unit->boardTimeout = int16(code == 0 ? previousCode : code);
  const int32 previousEOS = SetAndPrevious(ibeos, ud, eos == -1 ? 0 : eos);
  if (eos == -1 && previousEOS != 0) ibeos(ud, previousEOS);
  unit->boardEOS = int16(eos == -1 ? previousEOS : eos);
  const int32 previousEOT = SetAndPrevious(ibeot, ud, eot == -1 ? 1 : eot);
  if (eot == -1 && previousEOT != 1) ibeot(ud, previousEOT);
  unit->boardEOT = int16(eot == -1 ? previousEOT : eot);
  const bool given = address != kGPIBNoAddr;
  const int32 previousPad = SetAndPrevious(ibpad, ud, given ? Primary(address) : 0);
  const int32 previousSad = SetAndPrevious(ibsad, ud, given ? Secondary(address) : 0);
  if (!given && previousPad != 0) ibpad(ud, previousPad);
  if (!given && previousSad != 0) ibsad(ud, previousSad);
  unit->boardAddress = given ? address : int16((previousPad & 0xFF) | ((previousSad & 0x7F) << 8));
  ibconfig(ud, kReaddressOption, 1);
  unit->readdressing = kReaddressOn;
  return ud;
}

namespace {

// Brings a cached device's settings to what the caller asks, each sent only
// when it differs.
void UpdateDevice(GPIBUnitRec *unit, GPIBDeviceEntry &e, int32 code, int32 eot, int32 eos) {
  if (unit->readdressing != e.readdressing) {
    ibconfig(e.descriptor, kReaddressOption, unit->readdressing ? 1 : 0);
    e.readdressing = unit->readdressing;
  }
  // Unlike for the board, code 0 is sent too: a device asked for with a time-out of 0 really gets
  // none.
  if (code != e.timeout) ibtmo(e.descriptor, code), e.timeout = int16(code);
  if (eos != -1 && eos != e.eos) ibeos(e.descriptor, eos), e.eos = int16(eos);
  if (eot != -1 && eot != e.eot) ibeot(e.descriptor, eot), e.eot = int16(eot);
}

}  // namespace

// Looks for the address in the cache, then for a free slot, then recycles the oldest entry once
// the cache is full. The board is opened first if need be, with arguments that leave its own
// settings alone.
int32 GetGPIBDevice(int32 board, int16 address, uInt32 timeoutMs, int32 eot, int32 eos, GPIBUnitRec *unit) {
  if (!unit || address == kGPIBNoAddr) return -1;
  if (unit->boardDescriptor < 0 && GetGPIBBoard(board, kGPIBNoAddr, 0, -1, -1, unit, 1) < 0) return -1;
  const int32 code = GPIBTimeoutCode(timeoutMs);
  const int32 n = unit->deviceCount;
  for (int32 i = 0; i < n; ++i) {
    GPIBDeviceEntry &e = unit->devices[i];
    if (e.descriptor >= 0 && e.address == address) {
      e.stamp = unit->useCounter++;
      UpdateDevice(unit, e, code, eot, eos);
      return e.descriptor;
    }
  }
  // A slot left by a closed device is filled before the cache grows.
  int32 slot = -1;
  for (int32 i = 0; i < n && slot < 0; ++i)
    if (unit->devices[i].descriptor < 0) slot = i;
  if (slot < 0 && n == kGPIBDeviceCache) {
    // Full: the least recently used descriptor is given the new address.
    int32 lru = 0;
    for (int32 i = 1; i < n; ++i)
      if (unit->devices[i].stamp < unit->devices[lru].stamp) lru = i;
    GPIBDeviceEntry &e = unit->devices[lru];
    // The descriptor stays open and moves to the new address, so its recorded settings still hold
    // and UpdateDevice sends only the differences.
    if (Primary(address) != Primary(e.address)) ibpad(e.descriptor, Primary(address));
    if (Secondary(address) != Secondary(e.address)) ibsad(e.descriptor, Secondary(address));
    e.address = address;
    e.stamp = unit->useCounter++;
    UpdateDevice(unit, e, code, eot, eos);
    return e.descriptor;
  }
  const int32 ud = ibdev(unit->board, Primary(address), Secondary(address), code, eot == -1 ? 1 : eot,
                         eos == -1 ? 0 : eos);
  if (ud < 0) return -1;
  // The cache grows only after ibdev has succeeded, so a failed open leaves it unchanged.
  if (slot < 0) slot = unit->deviceCount++;
  GPIBDeviceEntry &e = unit->devices[slot];
  e.descriptor = ud;
  e.address = address;
  e.eos = int16(eos == -1 ? 0 : eos);
  e.eot = int16(eot == -1 ? 1 : eot);
  e.timeout = int16(code);
  e.stamp = unit->useCounter++;
  e.readdressing = 0;  // the driver's own for a new device
  if (unit->readdressing != e.readdressing) {
    ibconfig(ud, kReaddressOption, unit->readdressing ? 1 : 0);
    e.readdressing = unit->readdressing;
  }
  return ud;
}

// An address that is not in the cache is no error. The freed slot stays within deviceCount, and
// GetGPIBDevice fills it again.
MgErr CloseGPIBDevice(int32 board, GPIBUnitRec *unit, int16 address) {
  MgErr result = Listed(board, unit) ? mgNoErr : MgErr(kGPIBBadArgument);
  if (!unit) return kGPIBBadArgument;
  for (int32 i = 0; i < unit->deviceCount; ++i) {
    GPIBDeviceEntry &e = unit->devices[i];
    if (e.descriptor >= 0 && e.address == address) {
      ibonl(e.descriptor, 0);
      e.descriptor = -1;
      e.address = kGPIBNoAddr;
      break;
    }
  }
  return result;
}

// The unit is disposed of here, so the caller's pointer is dead afterwards. Without boardOffline
// the board's descriptor is forgotten but not taken offline.
MgErr CloseGPIBUnit(int32 board, GPIBUnitRec *unit, Bool32 boardOffline) {
  MgErr result = Listed(board, unit) ? mgNoErr : MgErr(kGPIBBadArgument);
  if (!unit) return result;
  for (int32 i = 0; i < unit->deviceCount; ++i) {
    GPIBDeviceEntry &e = unit->devices[i];
    if (e.descriptor >= 0) ibonl(e.descriptor, 0);
    e.descriptor = -1;
    e.address = kGPIBNoAddr;
  }
  if (boardOffline && unit->boardDescriptor >= 0) ibonl(unit->boardDescriptor, 0);
  unit->boardDescriptor = -1;
  // VIs waiting for the board run on and find it gone.
  FlushUnitWaiters(&unit->access);
  if (board >= 0 && board < kGPIBBoards) {
    kxplat::PlainLock lock(gUnitLock);
    // Clears the entry only if it still holds this unit, so a newer unit of the same board stays
    // listed. This comes before the disposal, so that GetGPIBUnit cannot hand out a freed record.
    GPIBUnitRec *expected = unit;
    gUnits[board].compare_exchange_strong(expected, nullptr);
  }
  DisposeUnitAccessRec(&unit->access);
  return result;
}

// Goes on after an error. CloseGPIBUnit fails with one code only, so or-ing the results keeps that
// code intact.
MgErr CloseAllGPIB() {
  MgErr result = mgNoErr;
  const Bool32 offline = gCloseBoard.load() ? 1 : 0;
  for (int32 board = 0; board < kGPIBBoards; ++board)
    if (GPIBUnitRec *unit = gUnits[board].load(std::memory_order_acquire)) result |= CloseGPIBUnit(board, unit, offline);
  return result;
}

extern "C" MgErr GPIBCloseDevOrUnit(int32 board, int16 address) {
  // Reads the table directly, since GetGPIBUnit would make a unit just to close it.
  GPIBUnitRec *unit = board >= 0 && board < kGPIBBoards ? gUnits[board].load(std::memory_order_acquire) : nullptr;
  if (!unit) return kGPIBNoUnit;
  if (address == kGPIBNoAddr) return CloseGPIBUnit(board, unit, gCloseBoard.load() ? 1 : 0);
  return CloseGPIBDevice(board, unit, address);
}

// Makes the unit if the board has none. The return value tells only whether there is a unit; the
// outcome of the request goes to accessResult. A board number out of range also gives mFullErr.
extern "C" MgErr GPIBUnitAccess(int32 board, int32 *accessResult, QElement *qe, int32 operation) {
  GPIBUnitRec *unit = GetGPIBUnit(board);
  if (!unit) {
    if (accessResult) *accessResult = kUnitDone;
    return mFullErr;
  }
  const int32 r = UnitAccess(&unit->access, qe, operation);
  if (accessResult) *accessResult = r;
  return mgNoErr;
}

bool InstrumentSwitch(const char *key) {
  // The key goes out as a Pascal string, a length byte and then the text, so "syncVisa" becomes 8
  // and its eight letters. Longer keys are cut at 255, the most the length byte can hold.
  uInt8 pkey[256];
  const size_t n = std::min<size_t>(std::strlen(key), 255);
  pkey[0] = uInt8(n);
  std::memcpy(pkey + 1, key, n);
  int32 value = 0;
  CfgGetDefault(kCfgBoolean, pkey, &value);
  return value != 0;
}
