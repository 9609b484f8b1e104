// The driver's own declarations: the driver-wide data, the device
// extension, the Plug and Play states and the routines the parts of the
// driver call in one another.
#pragma once

#include "board.h"
#include "kernel.h"
#include "vyradriver.h"
#include "vyraioctl.h"

constexpr ULONG VYRA_POOL_TAG = kxkernel::PoolTag("VYRA");

// Plug and Play states; the low 16 bits stay free so that state + minor
// function is one key per pair handled.
constexpr ULONG STATE_REMOVED = 0x00000000;
constexpr ULONG STATE_SURPRISE_REMOVED = 0x00010000;
constexpr ULONG STATE_NEVER_STARTED = 0x00020000;
constexpr ULONG STATE_REMOVE_PENDING = 0x00100000;
constexpr ULONG STATE_STARTED = 0x01000000;
constexpr ULONG STATE_STOP_PENDING = 0x10000000;
constexpr ULONG STATE_STOPPED = 0x10010000;

struct VYRA_DEVICE_EXTENSION {
  PDEVICE_OBJECT DeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT LowerDeviceObject;
  ULONG InstanceIndex;
  ULONG BoardIndex;
  ULONG State;
  KEVENT RemoveEvent;  // set while no counted request is in progress
  LONG OutstandingIo;
  LONG OpenCount;
  UCHAR Started;
  UCHAR OwnsLink;  // the link "\DosDevices\pcivyra0" names this device
  // Guards OutstandingIo with RemoveEvent, and the state check of a
  // request that is counted.
  KSPIN_LOCK IoLock;
  // "\Device\pcivyra<n>", kept for moving the link to this device.
  WCHAR DeviceNameBuffer[60];
  UNICODE_STRING DeviceName;
};

// Per-buffer-slot records and tables (locked user memory).
struct VYRA_BUFFER_SLOT {
  ULONG tag;
  ULONG length;
  ULONG locked;
  ULONG userAddress;  // 0: free
  PUCHAR sgBlock;
  PMDL mdl;
  ULONG owner;
  ULONG pageCount;
  PULONG pageList;
  PULONG region2PageList;
  ULONG region2PageCount;
  ULONG region2Next;
  ULONG region2Address;
  PUCHAR region2SgBlock;
};

struct VYRA_REGION_LOCK {
  ULONG region2Address;
  PMDL mdl;
  ULONG owner;
  ULONG tag;
};

struct VYRA_BUFFER_TABLES {
  VYRA_NONCACHED_BLOCK slotsBlock;
  VYRA_NONCACHED_BLOCK sgDescriptorsBlock;
  VYRA_NONCACHED_BLOCK regionLocksBlock;
  VYRA_NONCACHED_BLOCK region2DescriptorsBlock;
  VYRA_BUFFER_SLOT *slots;
  VYRA_NONCACHED_BLOCK *sgDescriptors;
  VYRA_REGION_LOCK *regionLocks;
  VYRA_NONCACHED_BLOCK *region2Descriptors;
};

// The driver-object extension: the pended per-process watch requests.
struct VYRA_WATCH_ENTRY {
  PIRP request;
  ULONG processId;
  VYRA_WATCH_ENTRY *next;
};

struct VYRA_DRIVER_EXTENSION {
  NPAGED_LOOKASIDE_LIST *lookaside;
  VYRA_WATCH_ENTRY *head;
};

// Debug-mask bits.
constexpr ULONG DBG_TRACE = 0x01;       // entry, unload, device objects, interrupt connection, locking
constexpr ULONG DBG_DISCONNECT = 0x02;  // interrupt disconnect
constexpr ULONG DBG_IOCTL_SIZE = 0x04;  // device-control size errors

// The driver-wide data: one instance, cleared at driver entry.
struct VYRA_DRIVER_DATA {
  ULONG debugMask;
  PDRIVER_OBJECT driverObject;
  KSPIN_LOCK globalLock;
  volatile LONG boardCount;
  ULONG bufferSlotCount;
  VYRA_BOARD boards[kVyraBoards];
  PKINTERRUPT interrupts[kVyraBoards];
  volatile LONG instanceSlots[kVyraInstances];
  volatile LONG instancesInUse;
  UNICODE_STRING linkName;
  VYRA_BUFFER_TABLES tables;
  // The device of each instance slot while it exists, for moving the link.
  VYRA_DEVICE_EXTENSION *instanceDevices[kVyraInstances];
  // Register offsets of the 287x counters (three tables of ten).
  ULONG counterOffsets[3][10];
};

extern VYRA_DRIVER_DATA VyraData;

// Holds the driver's global spin lock for a scope.
class GlobalLockHold {
 public:
  GlobalLockHold() { KeAcquireSpinLock(&VyraData.globalLock, &old_); }
  ~GlobalLockHold() { KeReleaseSpinLock(&VyraData.globalLock, old_); }
  GlobalLockHold(const GlobalLockHold &) = delete;
  GlobalLockHold &operator=(const GlobalLockHold &) = delete;

 private:
  KIRQL old_;
};

// Holds a board's chain gate (the acquisitions' set-up and start against
// each other) for a scope.
class ChainGate {
 public:
  explicit ChainGate(VYRA_BOARD *board) : board_(board) {
    KeWaitForSingleObject(&board_->chainGate, Executive, KernelMode, FALSE, nullptr);
  }
  ~ChainGate() { KeSetEvent(&board_->chainGate, 0, FALSE); }
  ChainGate(const ChainGate &) = delete;
  ChainGate &operator=(const ChainGate &) = delete;

 private:
  VYRA_BOARD *board_;
};

// Debug output of the debug-mask kind: prefixed, printed when the bit is set.
#define VYRA_TRACE(bit, format, ...) \
  ((VyraData.debugMask & (bit)) ? (void)DbgPrint("PCIVYRA: " format, ##__VA_ARGS__) : (void)0)

// driver.cpp (and DriverEntry, vyradriver.h)
NTSTATUS VYRAAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
void VYRA_Unload(PDRIVER_OBJECT driver);
NTSTATUS VYRACreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VYRAClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VYRACleanup(PDEVICE_OBJECT device, PIRP irp);
ULONG GetDeviceIndex();
void ReleaseDeviceIndex(ULONG index);
ULONG ReadBufferCount(PUNICODE_STRING registryPath);
// Hands the link to another device when this one owned it and goes.
void ReleaseLink(VYRA_DEVICE_EXTENSION *ext);

// pnp.cpp
NTSTATUS VYRAPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS VYRAPnpComplete(PDEVICE_OBJECT device, PIRP irp, PVOID event);
NTSTATUS VYRAPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS StartDevice(VYRA_DEVICE_EXTENSION *ext, PIO_STACK_LOCATION stack);
void PrintDeviceState(VYRA_DEVICE_EXTENSION *ext);
NTSTATUS CheckBoardIdle(VYRA_DEVICE_EXTENSION *ext);
// Counted requests.
void AcquireIo(VYRA_DEVICE_EXTENSION *ext);
// Counts the request only while the device is started; false (nothing
// counted) otherwise.
bool AcquireIoIfStarted(VYRA_DEVICE_EXTENSION *ext);
// Counts a request that works on the board while its record and windows
// stand: started, or waiting to stop or be removed; false otherwise.
bool AcquireIoIfBoardStands(VYRA_DEVICE_EXTENSION *ext);
void ReleaseIo(VYRA_DEVICE_EXTENSION *ext);
void WaitForIdle(VYRA_DEVICE_EXTENSION *ext);

// eventlog.cpp
void LogEvent(PCWSTR text, NTSTATUS finalStatus, NTSTATUS errorCode);
void LogMessage(PCSTR format, ...) __attribute__((format(printf, 1, 2)));

// ioctl.cpp
NTSTATUS VYRADeviceIoControl(PDEVICE_OBJECT device, PIRP irp);
ULONG ExecuteDeviceFunction(ULONG function, const UCHAR *input, ULONG inputLength, UCHAR *output);

// boardstart.cpp
ULONG StartBoard(VYRA_DEVICE_EXTENSION *ext, PCM_PARTIAL_RESOURCE_LIST raw, PCM_PARTIAL_RESOURCE_LIST translated,
                 VYRA_BOARD *board, ULONG index);
LONG InitBoardHardware(VYRA_BOARD *board, ULONG index);
ULONG ReadConfigMemory(VYRA_BOARD *board);
ULONG StopBoard(PDEVICE_OBJECT device, VYRA_BOARD *board, ULONG index);
void ReleaseBoard(VYRA_DEVICE_EXTENSION *ext);
ULONG BoardInformation(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG ConfigMemoryFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);

// registers.cpp
UCHAR RegRead8(PUCHAR block, ULONG offset);
USHORT RegRead16(PUCHAR block, ULONG offset);
ULONG RegRead32(PUCHAR block, ULONG offset);
void RegWrite8(PUCHAR block, ULONG offset, UCHAR value);
void RegWrite16(PUCHAR block, ULONG offset, USHORT value);
void RegWrite32(PUCHAR block, ULONG offset, ULONG value);
void LutPortWrite(PUCHAR port, UCHAR index, UCHAR value);
UCHAR LutPortRead(PUCHAR port, UCHAR index);
// After a write that may have reached the look-up-table port otherwise than
// through function 7: the tables it wrote are no longer known.
void ForgetLutTables(VYRA_BOARD *board);
void DecoderPortWrite(PUCHAR port, UCHAR index, UCHAR value);
UCHAR DecoderPortRead(PUCHAR port, UCHAR index);
// Busy wait on the system time.
void WaitMs(ULONG milliseconds);
ULONG RegisterWrite(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG RegisterRead(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG LoadDecoder(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);

// i2c.cpp
void I2cWrite(VYRA_BOARD *board, UCHAR device, UCHAR subaddress, UCHAR value);
UCHAR I2cRead(VYRA_BOARD *board, UCHAR device, UCHAR subaddress);

// watch.cpp
NTSTATUS InitWatchList(PDRIVER_OBJECT driver);
void DeleteWatchList(PDRIVER_OBJECT driver);
NTSTATUS AddWatchRequest(PDRIVER_OBJECT driver, PIRP request, ULONG processId);
NTSTATUS RemoveWatchRequest(PDRIVER_OBJECT driver, PIRP request, ULONG *processId);
NTSTATUS FindWatchRequest(PDRIVER_OBJECT driver, ULONG processId, PIRP *request);
void WatchCancelRoutine(PDEVICE_OBJECT device, PIRP request);
void CleanupProcess(ULONG processId);

// buffers.cpp: buffer slots and their second regions (functions 3 to 6).
// Slots belong to the process that locked them: the lookups take the owner
// with the address and tag.
bool AllocateBufferTables();
void FreeBufferTables();
bool AllocateNoncachedBlock(ULONG length, VYRA_NONCACHED_BLOCK *block);
void FreeNoncachedBlock(VYRA_NONCACHED_BLOCK *block);
LONG LockBuffer(ULONG address, ULONG tag, ULONG length);
LONG UnlockBuffer(ULONG owner, ULONG address, ULONG tag);
LONG LockRegion2(ULONG address, ULONG tag, ULONG region, ULONG length);
LONG UnlockRegion2(ULONG owner, ULONG region, ULONG tag);
ULONG LockBufferFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG UnlockBufferFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG LockRegion2Function(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG UnlockRegion2Function(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);

// usermemory.cpp: locking and mapping a process's memory.
constexpr LONG VYRA_NO_RESOURCES = kVyraNoResources;
constexpr LONG VYRA_LOCK_FAILED = kVyraLockFailed;
constexpr LONG VYRA_NO_SLOT = kVyraNoSlot;
// Locks [address, address + length) of the current process; the
// descriptor, or null with *result -1 (no descriptor) or -2 (the lock
// raised an exception, whose message is printed).
PMDL LockUserPages(ULONG address, ULONG length, LOCK_OPERATION operation, LONG *result);
void UnlockUserPages(PMDL mdl);
// Prints the message of a locking exception; always handles it.
ULONG ExceptionFilter(NTSTATUS code);
// Locks a range and maps it into system space; its system address, or
// null (the view cleared) when it cannot be.
PUCHAR MapUserRegion(ULONG address, ULONG length, VYRA_VIEW *view, LOCK_OPERATION operation = IoModifyAccess);
void UnmapUserRegion(VYRA_VIEW *view);
// Page entries (physical address, byte count) of a buffer: the first from
// the buffer's first byte to the end of its page, then whole pages, the
// last holding the rest; at most `entries`.
void BuildBufferPageList(PMDL mdl, PULONG list, ULONG entries);
// Page entries of a region: `pages` whole pages from the region's start.
void BuildRegionPageList(PMDL mdl, PULONG list, ULONG pages);

// memoryslots.cpp: the board's memory slots (functions 15 and 16).
ULONG LockMemorySlotFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG UnlockMemorySlotFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
// Unlocks the slot when `owner` holds it (0: whoever holds it).
void UnlockMemorySlot(VYRA_BOARD *board, ULONG slot, ULONG owner);

// acquisition.cpp
void AbortAcquisition(VYRA_BOARD *board);
// Ends the board's acquisition at once (the stop of function 10).
void StopAcquisition(VYRA_BOARD *board);

// chain.cpp: the family A descriptor chain. Measuring gives the pages of
// driver memory the chain needs (0: the list cannot be built); building
// writes it into board->chainBlock under the global spin lock and fills in
// the output words (2, 3, 4, 6), the entries' words and the board's record
// of the chain: 0, or -1 (a buffer in no slot of the caller, or no buffer).
ULONG MeasureFamilyAChain(VYRA_BOARD *board, const VYRA_FAMILY_A_SETUP &request, const VYRA_BUFFER_LIST_HEADER &header,
                          VYRA_BUFFER_ENTRY *entries, ULONG cameraMode, ULONG fieldGateStart, ULONG fieldGateStop);
LONG BuildFamilyAChain(VYRA_BOARD *board, const VYRA_FAMILY_A_SETUP &request, const VYRA_BUFFER_LIST_HEADER &header,
                       VYRA_BUFFER_ENTRY *entries, ULONG cameraMode, ULONG fieldGateStart, ULONG fieldGateStop,
                       UCHAR *output);
// Neighbours in a list, wrapping: the next entry whose `available` is not
// 4, the previous one that is neither held nor a pass entry; i itself when
// there is none.
ULONG NextEntry(const VYRA_BUFFER_ENTRY *entries, ULONG count, ULONG i);
ULONG PreviousEntry(const VYRA_BUFFER_ENTRY *entries, ULONG count, ULONG i);

// familya.cpp: functions 7 and 8, the 2851's sync chip, the 2852's
// decoder lock.
ULONG SetupFamilyAFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG StartFamilyAFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
// Frees the board's chain memory (passive level; the channel stopped).
void FreeChain(VYRA_BOARD *board);
// A buffer slot is being unlocked: every chain over it is given up, and an
// acquisition running it stopped.
void ReleaseChainsOver(ULONG slot);
// The process ends: a chain it built can no longer be started.
void ForgetChainsOf(VYRA_BOARD *board, ULONG owner);
void SyncChipWrite(VYRA_BOARD *board, ULONG reg, ULONG value);
UCHAR SyncChipRead(VYRA_BOARD *board);
void ProgramSyncChip(VYRA_BOARD *board, const UCHAR *camera);
// 1 when the 2852's decoder locks to its input, else 0.
ULONG WaitDecoderLock(VYRA_BOARD *board);

// fpga.cpp: functions 11 and 38.
ULONG LoadMemoryFpga(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG LoadColourFpga(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);

// serial.cpp: the camera serial port, functions 21 to 27.
ULONG SerialOpen(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG SerialClose(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG SerialWrite(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG SerialRead(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG SerialStatus(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG SerialAbort(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG SerialFlush(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
// The interrupt service of the port, at the board's interrupt level.
ULONG SerialInterrupt(VYRA_BOARD *board);
// Ends the port's transfers and gives back the callers' buffers they map;
// with an owner, only when that process's buffer is mapped.
void SerialReleaseTransfers(VYRA_BOARD *board, ULONG owner = 0);

// attributes.cpp
ULONG AttributeRequest(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
// Copies between the calling process's memory and the kernel, at passive
// level and after a probe; false when the caller's range cannot be read
// (or written).
bool CopyFromCaller(ULONG address, void *copy, ULONG length);
bool CopyToCaller(ULONG address, const void *data, ULONG length);

// routing.cpp: internal routing lines, the timing chip's lines, trigger
// and bus line drive, status outputs.
// RouteSignal output modes: the line's output-mode byte becomes
// (polarity != 0) | 2, or (polarity != 0).
constexpr ULONG ROUTE_MODE_2 = 0x10000000;
constexpr ULONG ROUTE_MODE_1 = 0x10000001;
// The bus and counter signals of RouteSignal.
constexpr ULONG SIGNAL_BUS = 0x80000000;
constexpr ULONG SIGNAL_BUS_TRIGGER = 0x80000001;
constexpr ULONG SIGNAL_COUNTER0 = 0x80000015;
void InitTriggerState(VYRA_BOARD *board);
// 0 routed, 1 handled without a route, -1 refused. flag, select and code
// may be null.
LONG RouteSignal(VYRA_BOARD *board, ULONG value, ULONG line, ULONG signal, ULONG polarity, ULONG mode, ULONG *flag,
                 UCHAR *select, UCHAR *code);
// Takes every route off an internal line: its use count ends at 0.
void UnrouteLine(VYRA_BOARD *board, ULONG line);
ULONG ReserveTriggerLine(VYRA_BOARD *board, ULONG busLine, ULONG direction, ULONG polarity, ULONG *index);
void ReleaseTriggerLine(VYRA_BOARD *board, ULONG index);
// The bus line's field of the timing chip's bus-line routing registers.
void SetBusRoute(VYRA_BOARD *board, ULONG busLine, UCHAR field);
ULONG DriveTriggerLine(VYRA_BOARD *board, const VYRA_ATTRIBUTE_REQUEST &record);
ULONG ReleaseTriggerOutputs(VYRA_BOARD *board, const VYRA_ATTRIBUTE_REQUEST &record);
ULONG SetStatusOutput(VYRA_BOARD *board, VyraBlock block, ULONG offset, ULONG kind, ULONG polarity, ULONG edge);
// Function 10 sub-codes 13-20, 37, 40, 41 and 42.
ULONG StatusOutputAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);
ULONG RouteSignalAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);
ULONG DriveTriggerLineAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);
ULONG ReleaseTriggerOutputsAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);
ULONG TriggerLineReservationAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);
// Acquisition registers 0x100 .. 0x12C drive the trigger and bus lines on
// every model but the 2852, where 0x100 .. 0x10C are its look-up-table port.
inline bool HasTriggerLines(const VYRA_BOARD *board) { return board->modelCode != MODEL_2852; }

// triggersetup.cpp: the trigger mode, control and window set-up that
// functions 12, 30 and 31 run (the buffer list as captured from the
// caller; null when there is none).
void ChooseTriggerMode(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, const VYRA_BUFFER_ENTRY *entries,
                       ULONG entryCount);
ULONG SetupFamilyBControl(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, const VYRA_BUFFER_ENTRY *entries,
                          ULONG entryCount);
void SetFamilyBWindow(const VYRA_FAMILY_B_CONFIG &record, VYRA_BOARD *board);

// counters.cpp: the counter engine of the timing chip, the frame counters
// and the trigger program.
struct VYRA_COUNTER_CONFIG {
  ULONG state;    // w0: state after writing
  ULONG mode;     // w1
  ULONG select;   // w2: input select
  ULONG extra;    // w3: extra control word
  ULONG loadA;    // w4
  ULONG loadB;    // w5
  ULONG command;  // w6: command bits
  ULONG secondSelect;  // w7
};
static_assert(sizeof(VYRA_COUNTER_CONFIG) == 32, "a counter configuration is eight words");
enum VyraCounterClass : ULONG { COUNTER_CLASS_TRIGGER = 0, COUNTER_CLASS_PULSE = 1, COUNTER_CLASS_FRAME = 2 };
LONG AllocateCounter(VYRA_BOARD *board, ULONG counterClass, ULONG *counter);
void ResetCounter(VYRA_BOARD *board, ULONG c);
void WriteCounter(VYRA_BOARD *board, ULONG c, const VYRA_COUNTER_CONFIG &config);
void WriteCounterSingle(VYRA_BOARD *board, ULONG c, const VYRA_COUNTER_CONFIG &config);
ULONG ArmCounter(VYRA_BOARD *board, ULONG c);
ULONG DisarmCounter(VYRA_BOARD *board, ULONG c);
// A held counter goes back: in-use cleared, disarmed, flag cleared, reset.
void FreeHeldCounter(VYRA_BOARD *board, VYRA_HELD_COUNTER *held);
void SetupFrameCounters(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record);
// 0, (ULONG)-1 (no counter) or 0xBFF60040.
ULONG SetupTriggerProgram(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record);
// The step counter goes back and the program stops at its idle word.
void TakeDownTriggerProgram(VYRA_BOARD *board);
// What a stopped acquisition leaves of its set-up goes: the trigger program
// (when it is not kept across stops) with the per-buffer trigger's line,
// then the trigger-pulse and frame counters. Takes the global lock.
void ReleaseCountersAtStop(VYRA_BOARD *board);
// The reset's order: the trigger program whether or not it is kept across
// stops, frame counters 1 and 2, the trigger-pulse counter, and the program
// stopped. Takes the global lock.
void ReleaseCountersAtReset(VYRA_BOARD *board);

// pulses.cpp: pulse outputs (function 10 sub-codes 38 and 39). The pulse
// record is the kernel's copy of the caller's (kPulseRecordWords words).
// 0, -1 (no counter or no internal line), -2 (pulse mode), -3 (the
// record's lists are full).
LONG SetupPulseOutput(VYRA_BOARD *board, ULONG *pulse);
void ReleasePulseOutput(VYRA_BOARD *board, ULONG *pulse);
ULONG PulseOutputAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);
ULONG PulseReleaseAttribute(VYRA_BOARD *board, VYRA_ATTRIBUTE_REQUEST *request);

// taplayout.cpp: the tap layout and the memory controller's set-up
// (functions 12, 30 and 31), and the on-board memory's size.
struct VYRA_TAP_LAYOUT {
  ULONG start[4];
  ULONG flipV[4];
  ULONG flipH[4];
  ULONG lanes;  // register 0x40
  ULONG mask;   // register 0x44
  ULONG r48, r4C, registerLines, laneClass, r5C, r60;
  ULONG bank;
  ULONG scaleA, scaleB;
  ULONG lineBytes, lines, frameBytes;
  ULONGLONG framePixels;
  ULONG bytesPerPixel;
  ULONG width;
  bool memoryMode;
  bool reg14Changed;  // the 2872's tap remapping (acquisition register 0x14)
  UCHAR reg14;
};
// Works the layout out without touching the board: 0, or 0xBFF6003A (not
// on this model), 0xBFF6003E (inconsistent), 0xBFF60001 (tap kind).
ULONG PlanTapLayout(const VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, VYRA_TAP_LAYOUT *layout);
// Writes a planned layout for `frames` frames of on-board memory.
void WriteTapLayout(VYRA_BOARD *board, const VYRA_TAP_LAYOUT &layout, ULONG frames);
ULONG ProgramTapLayout(VYRA_BOARD *board, const VYRA_FAMILY_B_CONFIG &record, ULONG frames);
// Whether the memory controller answers: the early digital boards' one is
// an FPGA that answers once its image is loaded and shows the image's
// signature (seen once, it is not read again).
bool MemoryControllerReady(VYRA_BOARD *board);
// The on-board memory in bytes (measured at the first call) and its width.
// A controller that does not answer has no memory to measure: 0, and it is
// measured again at the next call.
ULONG GetMemorySize(VYRA_BOARD *board, ULONG *width);
// Measures the memory when it was not yet, then keeps `bytes` as its size.
void SetMemorySize(VYRA_BOARD *board, ULONG bytes);
// The waits of the memory controller: the boards whose controller settles
// on its own need none.
bool SettlesAlone(const VYRA_BOARD *board);

// memorytransfer.cpp: functions 28 (a frame) and 29 (a rectangle) from
// on-board memory.
ULONG ReadFrameFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG ReadRectangleFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);

// familybchain.cpp: the chains of a family B acquisition, from the kernel's
// copies of the caller's records.
struct VYRA_FAMILY_B_INPUT {
  VYRA_FAMILY_B_CONFIG record;
  VYRA_BUFFER_LIST_HEADER header;
  VYRA_BUFFER_ENTRY *entries;  // header.entryCount of them; filled-in words go here
};
// Pages of driver memory the host chain needs; 0: it cannot be built (a
// buffer in no slot of the caller, no buffer, too large). Memory mode: 1.
ULONG MeasureFamilyBChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in);
// 0, -1 (a buffer in no slot) or 0xBFF6003E (not the expected buffer
// count; the chain stands). Output words 0, 2, 4, 6.
LONG BuildFamilyBChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in, UCHAR *output);
// Pages of driver memory the copy chain needs; 0: it cannot be built.
ULONG MeasureCopyChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in);
// 0 or -1; the ring tables and the ring start.
LONG BuildCopyChain(VYRA_BOARD *board, const VYRA_FAMILY_B_INPUT &in, UCHAR *output);
void FreeRingTables(VYRA_BOARD *board);
bool AllocateFamilyBChains(VYRA_BOARD *board, ULONG hostPages, ULONG copyPages);
void FreeCopyChain(VYRA_BOARD *board);

// familyb.cpp: functions 12, 13, 30 and 31.
ULONG ConfigureFamilyBFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
ULONG ReconfigureFamilyBFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength,
                                 UCHAR *output);
ULONG StartFamilyBFunction(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength, UCHAR *output);
void SetupFamilyBChannels(VYRA_BOARD *board);
// The copy chain, the ring tables and the transfer list go (passive level).
void FreeFamilyB(VYRA_BOARD *board);
// The process ends: its family B chains can no longer be started and the
// mapping of its list goes.
void ForgetFamilyBOf(VYRA_BOARD *board, ULONG owner);

// interrupt.cpp
BOOLEAN InterruptEntry(PKINTERRUPT interrupt, PVOID board);
ULONG ServiceBoard(VYRA_BOARD *board);
// Runs the routine under the board's interrupt lock at its level.
void SynchronizeWithInterrupt(VYRA_BOARD *board, void (*routine)(VYRA_BOARD *board, PVOID context), PVOID context);
// Enables the board's interrupt for the serial port's sources.
void EnableSecondaryInterrupt(VYRA_BOARD *board);

// The current process's id as the driver keeps it.
inline ULONG CurrentProcessId() { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())); }
