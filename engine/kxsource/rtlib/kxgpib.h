// The traditional GPIB routines, the IEEE 488.2 routines and the address
// and command strings of the GPIB functions of VIs.
//
// Compiled code reaches these routines through the run-time routine table;
// they reach the boards only through the GPIB driver binding (gpibdrv.h).
// Each board 0 to 999 has one unit, made on its first use, which keeps the
// board's driver descriptor, a cache of 16 device descriptors and the
// settings last sent, so that a setting goes to the driver only when it
// changes. VIs sharing a board take turns through the unit's access lock
// (GPIBUnitAccess).
//
// Slow operations (write, read, wait, service-request wait) follow the
// polling protocol of the generated code: the caller sets the state's
// phase (0 or 1 start, 1 asking for an asynchronous transfer; 2 poll; 3
// stop) and calls again while the routine leaves `pending` set; a routine
// never blocks while pending.
#pragma once

#include <cstddef>

#include "kxexec.h"
#include "kxunitacc.h"
#include "mgtypes.h"

// One per node instance, in the VI's data space: the native code generator
// lays it out and polls it, so the field order and offsets are fixed.
struct GPIBNodeState {
  int32 error;          // last call's error: driver error when status has 0x8000, or an engine code
  int32 phase;          // set by the caller: 0 or 1 start, 2 poll, 3 stop
  int32 pending;        // 1: call again
  uInt32 deadline;      // millisecond tick when a pending operation times out; 0 none
  UHandle addressList;  // int16 array (488.2)
  UHandle resultList;   // int16 array (488.2)
  LStrHandle data;      // 488.2 data
  int32 count;          // transfer count, or the byte count of a command string
  int16 limit;          // 488.2: listener limit, line sense
  int16 address;        // 488.2 address
  int16 mode;           // 488.2: end mode, termination, data line
  int16 result;         // 488.2: found address, poll result, status byte, SRQ state
  int16 status;         // the driver's status word of the operation
  int16 waitMask;       // what a pending wait waits for
  int16 driverError;    // status query: driver error
  int16 value;          // a command string's numeric argument
  int32 waitBoard;      // descriptors of a pending wait
  int32 waitDevice;
};
static_assert(offsetof(GPIBNodeState, phase) == 4 && offsetof(GPIBNodeState, pending) == 8 &&
                  offsetof(GPIBNodeState, deadline) == 12 && offsetof(GPIBNodeState, addressList) == 16 &&
                  offsetof(GPIBNodeState, resultList) == 20 && offsetof(GPIBNodeState, data) == 24 &&
                  offsetof(GPIBNodeState, count) == 28 && offsetof(GPIBNodeState, limit) == 32 &&
                  offsetof(GPIBNodeState, address) == 34 && offsetof(GPIBNodeState, mode) == 36 &&
                  offsetof(GPIBNodeState, result) == 38 && offsetof(GPIBNodeState, status) == 40 &&
                  offsetof(GPIBNodeState, waitMask) == 42 && offsetof(GPIBNodeState, driverError) == 44 &&
                  offsetof(GPIBNodeState, value) == 46 && offsetof(GPIBNodeState, waitBoard) == 48 &&
                  offsetof(GPIBNodeState, waitDevice) == 52 && sizeof(GPIBNodeState) == 56,
              "the GPIB node state is shared with the code generator");

enum : int32 { kGPIBPhaseStart = 0, kGPIBPhaseAsync = 1, kGPIBPhasePoll = 2, kGPIBPhaseStop = 3 };
// Engine codes in a state's error field.
enum : int32 {
  kGPIBUnknownCommand = 17,
  kGPIBNoAddress = 30,
  kGPIBNoData = 31,
  kGPIBBadArgument = 38,
  kGPIBNoUnit = 39,
};
constexpr int32 kGPIBBoards = 1000;
constexpr int32 kGPIBDeviceCache = 16;
constexpr int16 kGPIBNoAddr = -1;
constexpr uInt32 kGPIBDefaultTimeout = 0xFFFFFFFF;

// One cached device descriptor.
struct GPIBDeviceEntry {
  int32 descriptor;  // -1 free
  int16 address;
  int16 eos, eot, timeout;
  int32 stamp;        // last use
  int32 readdressing;
};

struct GPIBUnitRec {
  UnitAccessRec access;  // at the head: VIs take turns on the board through it
  int32 board;
  int32 boardDescriptor;  // -1 not open
  int16 boardAddress;
  int16 boardEOS, boardEOT, boardTimeout;
  int16 systemController;
  int32 readdressing;     // 16: the driver addresses the device before every transfer
  int32 controllerReady;  // interface clear sent (or control not wanted)
  int32 assertREN;
  int32 deviceCount;
  GPIBDeviceEntry devices[kGPIBDeviceCache];
  int32 useCounter;
  int32 pendingDescriptor;  // the asynchronous transfer in progress, -1 none
  int32 pendingLength, pendingTotal;
  int32 async;
};

// ---- Time-out codes ----
// The milliseconds of a driver time-out code 0 to 17 (0: none).
uInt32 GPIBTimeoutMs(int32 code);
// The code of a time-out in milliseconds: the default for 0xFFFFFFFF, 0 for
// 0, else the smallest code that is at least as long; above the longest
// code (1,000,000 ms) the longest, so a bounded wait never becomes endless.
int32 GPIBTimeoutCode(uInt32 ms);
int32 GPIBDefaultTimeoutCode();

// ---- Units (the engine's own use) ----
// The unit of a board, made on first use; null for a board outside 0 to 999
// or without memory.
GPIBUnitRec *GetGPIBUnit(int32 board);
// The board's descriptor, opened and set up on first use; -1 when it cannot
// be had. eot and eos -1 and address -1 mean "not given"; time-out 0 keeps
// the board's own.
int32 GetGPIBBoard(int32 board, int16 address, uInt32 timeoutMs, int32 eot, int32 eos, GPIBUnitRec *unit,
                   Bool32 wantsControl);
// A device's descriptor from the unit's cache, -1 when it cannot be had.
int32 GetGPIBDevice(int32 board, int16 address, uInt32 timeoutMs, int32 eot, int32 eos, GPIBUnitRec *unit);
MgErr CloseGPIBUnit(int32 board, GPIBUnitRec *unit, Bool32 boardOffline);
MgErr CloseGPIBDevice(int32 board, GPIBUnitRec *unit, int16 address);
// Closes every unit at clean-up, taking boards offline when the
// configuration says so ("GPIBCloseBoard"); the results ORed.
MgErr CloseAllGPIB();
// A Boolean switch of the configuration read by the instrument routines
// ("syncVisa", "GPIBCloseBoard", "visaAutoClose"); false when unset.
bool InstrumentSwitch(const char *key);
// The status word as 16 booleans, bit 0 first, into a boolean array handle
// (nothing for a null handle).
MgErr GPIBStatusToBooleans(UHandle booleans, int32 status);
// For tests: the settings "syncVisa" and "GPIBCloseBoard" are read again at
// the next first use, the default time-out is 13 again and no board is
// known to refuse asynchronous transfers.
void GPIBForgetSettings();

// ---- Routines of the run-time routine table ----
extern "C" {
void ParseAddressString(LStrHandle text, int32 *board, int16 *address, int32 *error);
void ParseMiscString(LStrHandle text, int32 *board, int32 *command, int16 *address, int32 *value,
                     const uInt8 **bytes, int32 *count, int32 *error);
MgErr GPIBUnitAccess(int32 board, int32 *accessResult, QElement *qe, int32 operation);
MgErr TradGPIBWrite(int32 board, int16 address, LStrHandle data, uInt32 timeoutMs, int16 mode, UHandle status,
                    GPIBNodeState *state);
MgErr TradGPIBRead(int32 board, int16 address, LStrHandle buffer, uInt32 timeoutMs, int16 termination,
                   uInt32 byteCount, UHandle status, GPIBNodeState *state);
MgErr TradGPIBClr(int32 board, int16 address, UHandle status, GPIBNodeState *state);
MgErr TradGPIBTrg(int32 board, int16 address, UHandle status, GPIBNodeState *state);
MgErr TradGPIBWait(int32 board, int16 address, int16 *pollByte, uInt32 timeoutMs, UHandle maskBooleans,
                   UHandle status, GPIBNodeState *state);
MgErr TradGPIBStatus(int32 board, UHandle status, GPIBNodeState *state);
MgErr TradGPIBSPoll(int32 board, int16 address, int16 *pollByte, UHandle status, GPIBNodeState *state);
MgErr TradGPIBMisc(int32 board, int32 command, int16 address, const uInt8 *bytes, UHandle rppArray, UHandle status,
                   GPIBNodeState *state);
MgErr TradGPIBInit(int32 board, int16 boardAddress, uInt32 flags, GPIBNodeState *state);
MgErr GPIB4882(int32 board, UHandle status, int32 code, GPIBNodeState *state);
MgErr GPIB4882WaitSRQ(int32 board, UHandle status, GPIBNodeState *state);
MgErr MakeAddress(uInt32 primary, uInt32 secondary, int16 *address);
uInt32 SetGPIBTimeout(uInt32 ms);
MgErr GPIBCloseDevOrUnit(int32 board, int16 address);
}

// Their indices in the run-time routine table.
enum : int32 {
  kParseAddressStringIndex = 1483,
  kParseMiscStringIndex = 1484,
  kGPIBUnitAccessIndex = 1485,
  kTradGPIBWriteIndex = 1486,
  kTradGPIBReadIndex = 1487,
  kTradGPIBClrIndex = 1488,
  kTradGPIBTrgIndex = 1489,
  kTradGPIBWaitIndex = 1490,
  kTradGPIBStatusIndex = 1491,
  kTradGPIBSPollIndex = 1492,
  kTradGPIBMiscIndex = 1493,
  kTradGPIBInitIndex = 1494,
  kGPIB4882Index = 1495,
  kGPIB4882WaitSRQIndex = 1496,
  kMakeAddressIndex = 1497,
  kSetGPIBTimeoutIndex = 1498,
  kGPIBCloseDevOrUnitIndex = 1499,
};
