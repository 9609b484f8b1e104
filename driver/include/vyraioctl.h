// The driver's device interface as its clients see it: the device names,
// the control codes of the 42 device-control functions, and the records
// that more than one caller builds. Every record is little-endian 32-bit
// words; word 0 of every input record is the board index (0..31, or
// kVyraNoBoard).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kVyraDeviceType = 0x9C40;
constexpr std::uint32_t kVyraFunctionCount = 42;
constexpr std::uint32_t kVyraMaxOutput = 1148;
constexpr std::uint32_t kVyraNoBoard = 0xFFFFFFFFu;
constexpr std::uint32_t kVyraBoards = 32;
constexpr std::uint32_t kVyraInstances = 10;

// Buffered transfer, any access: 0x9C400000 + 4 * function.
constexpr std::uint32_t VyraControlCode(std::uint32_t function) { return kVyraDeviceType << 16 | function << 2; }
constexpr std::uint32_t VyraFunctionOf(std::uint32_t code) { return code >> 2 & 0x7FF; }

// The device-control functions by number.
enum VyraFunction : std::uint32_t {
  kVyraCountDevices = 1,
  kVyraBoardInfo = 2,
  kVyraLockBuffer = 3,
  kVyraUnlockBuffer = 4,
  kVyraLockRegion2 = 5,
  kVyraUnlockRegion2 = 6,
  kVyraSetupFamilyA = 7,
  kVyraStartFamilyA = 8,
  kVyraAttribute = 10,
  kVyraLoadMemoryFpga = 11,
  kVyraConfigureFamilyB = 12,
  kVyraStartFamilyB = 13,
  kVyraLockMemorySlot = 15,
  kVyraUnlockMemorySlot = 16,
  kVyraRegisterWrite = 17,
  kVyraRegisterRead = 18,
  kVyraSerialOpen = 21,
  kVyraSerialClose = 22,
  kVyraSerialWrite = 23,
  kVyraSerialRead = 24,
  kVyraSerialStatus = 25,
  kVyraSerialAbort = 26,
  kVyraSerialFlush = 27,
  kVyraReadMemoryFrame = 28,
  kVyraReadMemoryRectangle = 29,
  kVyraReconfigureFamilyB = 30,
  kVyraReconfigureFamilyB2 = 31,
  kVyraStub32 = 32,
  kVyraStub33 = 33,
  kVyraLoadDecoder = 37,
  kVyraLoadColourFpga = 38,
  kVyraReadConfigMemory = 39,
  kVyraBufferSlotCount = 40,
  kVyraWatchProcess = 41,
  kVyraCancelWatch = 42,
};

// Register spaces of functions 17 and 18.
enum VyraRegisterSpace : std::uint32_t {
  kSpaceWindow0 = 0,
  kSpaceWindow1 = 1,
  kSpaceZaro = 2,
  kSpaceAcquisition = 3,
  kSpaceMemoryController = 4,
  kSpaceOrvo = 5,
  kSpaceColour = 6,
  kSpaceWindow0Block200 = 7,
  kSpaceSerial = 8,
  kSpaceLutData = 9,
  kSpaceLutIndexed = 10,
  kSpaceDecoderIndexed = 11,
  kSpaceBoardMemory = 12,
  kSpaceConfigMemory = 13,
  kSpaceSystemMemory = 14,
  kSpaceSyncChip = 15,
  kSpaceNone = 16,
  kSpaceI2c = 17,
  kSpaceCount = 18,
};

#pragma pack(push, 1)
// Input of functions 17 (write) and 18 (read).
struct VYRA_REGISTER_ACCESS {
  std::uint32_t board;
  std::uint32_t space;
  std::uint32_t offset;  // for space 17: the I2C sub-address
  std::uint32_t width;   // 1, 2 or 4
  std::uint32_t value32;
  std::uint16_t value16;
  std::uint8_t value8;
  std::uint8_t reserved;
};
static_assert(sizeof(VYRA_REGISTER_ACCESS) == 24, "the register-access record is 24 bytes");
static_assert(offsetof(VYRA_REGISTER_ACCESS, value32) == 16 && offsetof(VYRA_REGISTER_ACCESS, value16) == 20 &&
                  offsetof(VYRA_REGISTER_ACCESS, value8) == 22,
              "the register-access values sit at 16, 20 and 22");

// Output of function 2.
struct VYRA_BOARD_INFO {
  std::uint32_t size;  // 1148
  std::uint32_t serialNumber;
  std::uint32_t pciId;  // device id << 16 | vendor id
  std::uint32_t modelCode;
  std::uint32_t revision;
  std::uint32_t configC;
  std::uint32_t configD;
  std::uint32_t configA;
  std::uint32_t configB;
  std::uint32_t interruptConnected;
  std::uint32_t reserved;
  std::uint32_t zaroGeneration;
  // Addresses of the kernel's mappings: reported as 0 to every caller,
  // since they tell a process where kernel memory lies.
  std::uint32_t window0Address;
  std::uint32_t window0Physical;
  std::uint32_t window0Length;
  std::uint32_t window1Address;
  std::uint32_t window1Physical;
  std::uint32_t window1Length;
  std::uint32_t blockAddresses[13];
  std::uint32_t configMemory[256];
};
static_assert(sizeof(VYRA_BOARD_INFO) == 1148, "the board information record is 1148 bytes");
static_assert(offsetof(VYRA_BOARD_INFO, zaroGeneration) == 44 && offsetof(VYRA_BOARD_INFO, window0Address) == 48 &&
                  offsetof(VYRA_BOARD_INFO, window1Length) == 68 && offsetof(VYRA_BOARD_INFO, blockAddresses) == 72 &&
                  offsetof(VYRA_BOARD_INFO, configMemory) == 124,
              "board information fields at their offsets");
// Input of function 21: the serial port's settings.
struct VYRA_SERIAL_SETTINGS {
  std::uint32_t board;
  std::uint32_t baudRate;  // one of the rates of the divisor table
  std::uint8_t stopBits;   // 1 or 2
  std::uint8_t dataBits;   // 5 to 8
  std::uint8_t parity;     // 'N', 'E' or 'O'
  std::uint8_t reserved1;
  std::uint32_t fifoEnable;
  std::uint32_t loopback;
  std::uint32_t reserved2;
  std::uint8_t terminator[8];      // ends a read
  std::uint32_t terminatorLength;  // 0 (none) to 8; longer is cut to 8
  std::uint32_t modemOverride;     // non-zero: modem control takes modemValue
  std::uint8_t modemValue;
  std::uint8_t reserved3[3];
};
static_assert(sizeof(VYRA_SERIAL_SETTINGS) == 44, "the serial settings record is 44 bytes");
static_assert(offsetof(VYRA_SERIAL_SETTINGS, stopBits) == 8 && offsetof(VYRA_SERIAL_SETTINGS, fifoEnable) == 12 &&
                  offsetof(VYRA_SERIAL_SETTINGS, terminator) == 24 &&
                  offsetof(VYRA_SERIAL_SETTINGS, terminatorLength) == 32 &&
                  offsetof(VYRA_SERIAL_SETTINGS, modemValue) == 40,
              "serial settings fields at their offsets");
#pragma pack(pop)

#pragma pack(push, 1)
// Input of function 10: a sub-code and its operands.
struct VYRA_ATTRIBUTE_REQUEST {
  std::uint32_t board;
  std::uint32_t subCode;
  std::uint32_t waitBlank;
  std::uint32_t camera;
  std::uint32_t valueA;
  std::uint32_t valueB;
  std::uint32_t valueC;
  std::uint32_t valueD;
  std::uint32_t valueE;
};
static_assert(sizeof(VYRA_ATTRIBUTE_REQUEST) == 36, "the attribute request is 36 bytes");
#pragma pack(pop)

// Sub-codes of function 10 that drive the trigger lines, the routing and
// the pulse outputs.
enum VyraAttribute : std::uint32_t {
  kAttrStatusOutputFirst = 13,  // 13 .. 20: status outputs on acquisition registers 0x40 .. 0x5C
  kAttrStatusOutputLast = 20,
  kAttrRouteSignal = 37,
  kAttrPulseOutput = 38,
  kAttrPulseRelease = 39,
  kAttrDriveTriggerLine = 40,
  kAttrReleaseTriggerOutputs = 41,
  kAttrTriggerLineReservation = 42,
};

// The pulse record of function 10 sub-codes 38 and 39: it lies in the
// caller's memory, the driver reads it and fills in the two lists of what
// the pulse uses. Each list holds at most ten numbers.
constexpr std::uint32_t kPulseListLength = 10;
enum VyraPulseWord : std::uint32_t {
  kPulseFirstPhase = 2,   // length of the first phase
  kPulseSecondPhase = 3,  // length of the second phase
  kPulseClock = 4,        // clock select: 1, 2, 3 or the counter's own
  kPulseMode = 5,         // 0 .. 16 without 11
  kPulsePolarityA = 6,    // 1: inverts the first phase
  kPulseOutputLine = 7,   // line id: 0-3 external trigger lines, 4-7 and 12-14 bus lines 0-6
  kPulsePolarityB = 8,    // 1: inverts the input
  kPulseGate = 10,        // gate mode 2 or 3
  kPulseLineCount = 13,   // internal lines used, listed from word 14
  kPulseLines = 14,
  kPulseCounterCount = 24,  // counters used, listed from word 25
  kPulseCounters = 25,
  kPulseRecordWords = 35,
};

// Line ids of the trigger-line functions: 0-3 are external trigger lines
// 0-3 (bank 0), 4-7 bus lines 0-3 and 12-14 bus lines 4-6 (bank 1).
constexpr std::uint32_t kExternalTriggerLines = 4;
constexpr std::uint32_t kBusLines = 7;

// The family B configuration record of functions 12, 30 and 31, as words
// (word n at byte offset 4n). The trigger, control and counter set-ups
// read the words their Parts name; the record is at least this long.
constexpr std::uint32_t kVyraConfigWords = 175;
struct VYRA_FAMILY_B_CONFIG {
  std::uint32_t word[kVyraConfigWords];
};
static_assert(sizeof(VYRA_FAMILY_B_CONFIG) == 700, "the family B configuration record is 700 bytes");

// Byte offsets of the configuration record's words that the acquisition,
// the chains and the tap layout read by name.
namespace bconfig {
constexpr std::uint32_t kBufferList = 4, kWidth = 40, kLines = 44, kExpectedBuffers = 48, kFrames = 56, kPasses = 60,
                        kRingSize = 64, kHScale = 72, kVScale = 76, kWord80 = 80, kBits = 84, kGeometry = 88,
                        kTapMask = 184, kTapFlags = 188, kBottomUp = 244, kMemoryMode = 252, kFieldOrder = 256,
                        kFieldTapB = 260, kFieldTapA = 264, kSplitFields = 268, kProgressive = 272,
                        kTwoFields = 276, kKeepWindow = 280, kForceTrigger = 284, kRowLength = 320,
                        kFieldMode = 324, kXOffset = 328, kYOffset = 332, kHasTrigger = 388, kWaitForLock = 676,
                        kUseTransferList = 680, kNoCopyRing = 684, kTagged = 688, kPerBufferTrigger = 692;
// The word at a byte offset.
inline std::uint32_t Word(const VYRA_FAMILY_B_CONFIG &r, std::uint32_t byteOffset) { return r.word[byteOffset / 4]; }
}  // namespace bconfig

// Buffer-list commands.
enum VyraListCommand : std::uint32_t {
  kListNext = 1,
  kListLoop = 2,
  kListPass = 4,
  kListStop = 8,
};

#pragma pack(push, 1)
// The buffer list in the caller's memory: a 28-byte header and entries of
// 176 bytes.
struct VYRA_BUFFER_LIST_HEADER {
  std::uint32_t reserved0;
  std::uint32_t tag;  // the tag of the list's buffers
  std::uint32_t reserved2;
  std::uint32_t reserved3;
  std::uint32_t entryCount;
  std::uint32_t reserved5;
  std::uint32_t reserved6;
};
static_assert(sizeof(VYRA_BUFFER_LIST_HEADER) == 28, "the buffer-list header is 28 bytes");

struct VYRA_BUFFER_ENTRY {
  std::uint32_t command;
  std::uint32_t skipCount;
  std::uint32_t reserved8[2];
  std::uint32_t bufferAddress;
  std::uint32_t reserved20;
  std::uint32_t endFlags;
  std::uint32_t videoInput;
  std::uint32_t reserved32;
  std::uint32_t available;
  std::uint32_t reserved40;
  std::uint32_t chainStartPhys;
  std::uint32_t endBlockPhys;
  std::uint32_t afterEndPhys;
  std::uint32_t holdWordAddress;
  std::uint32_t holdWordValue;
  std::uint32_t reserved64[2];
  std::uint32_t groupAEnable;
  std::uint32_t groupBEnable;
  std::uint32_t regC8Value;
  std::uint32_t groupAValue[4];  // for acquisition registers 0x100 .. 0x10C
  std::uint32_t groupAUse[4];
  std::uint32_t groupAPulseSource;  // per-buffer trigger pulse of group A
  std::uint32_t groupAPulseSecond;
  std::uint32_t regD8Value;
  std::uint32_t groupBValue[4];  // for acquisition registers 0x120 .. 0x12C
  std::uint32_t groupBUse[4];
  std::uint32_t groupBPulseSource;  // per-buffer trigger pulse of group B
  std::uint32_t reserved164;
  std::uint32_t groupBPulseSecond;
  std::uint32_t actualLines;
};
static_assert(sizeof(VYRA_BUFFER_ENTRY) == 176, "a buffer-list entry is 176 bytes");
static_assert(offsetof(VYRA_BUFFER_ENTRY, bufferAddress) == 16 && offsetof(VYRA_BUFFER_ENTRY, available) == 36 &&
                  offsetof(VYRA_BUFFER_ENTRY, holdWordValue) == 60 && offsetof(VYRA_BUFFER_ENTRY, groupAEnable) == 72 &&
                  offsetof(VYRA_BUFFER_ENTRY, groupAValue) == 84 && offsetof(VYRA_BUFFER_ENTRY, groupAUse) == 100 &&
                  offsetof(VYRA_BUFFER_ENTRY, groupAPulseSource) == 116 &&
                  offsetof(VYRA_BUFFER_ENTRY, groupAPulseSecond) == 120 &&
                  offsetof(VYRA_BUFFER_ENTRY, regD8Value) == 124 && offsetof(VYRA_BUFFER_ENTRY, groupBValue) == 128 &&
                  offsetof(VYRA_BUFFER_ENTRY, groupBUse) == 144 &&
                  offsetof(VYRA_BUFFER_ENTRY, groupBPulseSource) == 160 &&
                  offsetof(VYRA_BUFFER_ENTRY, groupBPulseSecond) == 168 &&
                  offsetof(VYRA_BUFFER_ENTRY, actualLines) == 172,
              "buffer-list entry fields at their offsets");
#pragma pack(pop)

#pragma pack(push, 1)
// Input of function 7: the family A set-up. The three addresses are the
// caller's: its buffer list, its analog camera record (744 bytes) and its
// interface settings block (1924 bytes).
struct VYRA_FAMILY_A_SETUP {
  std::uint32_t board;
  std::uint32_t bufferList;
  std::uint32_t channel;    // video input 0..3 of buffers whose own is 0xFFFFFFFF
  std::uint32_t bottomUp;
  std::uint32_t waitForLock;
  std::uint32_t camera;
  std::uint32_t analogData;
  std::uint32_t reserved28[2];
  std::uint32_t lines;
  std::uint32_t lineBytes;
  std::uint32_t rowBytes;
  std::uint32_t xOffset;
  std::uint32_t yOffset;
  std::uint32_t hScale;
  std::uint32_t vScale;
  std::uint32_t fieldOrder;
  std::uint32_t chainMode;  // bits 7-0 end-of-buffer mode; bits 31-24 (2852) registers 0x40 .. 0x5C
  std::uint32_t endTriggerBytes[8];
};
static_assert(sizeof(VYRA_FAMILY_A_SETUP) == 104, "the family A set-up record is 104 bytes");
static_assert(offsetof(VYRA_FAMILY_A_SETUP, lines) == 36 && offsetof(VYRA_FAMILY_A_SETUP, chainMode) == 68 &&
                  offsetof(VYRA_FAMILY_A_SETUP, endTriggerBytes) == 72,
              "family A set-up fields at their offsets");

// Input of function 8: the family A start.
struct VYRA_FAMILY_A_START {
  std::uint32_t board;
  std::uint32_t reserved4[2];
  std::uint32_t firstDescriptor;  // the physical address function 7 gave the chain's first buffer
  std::uint32_t reserved16;
  std::uint32_t bufferList;
  std::uint32_t fieldSelect;
  std::uint32_t skipCount;
  std::uint32_t reserved32;
  std::uint32_t camera;
  std::uint32_t analogData;
  std::uint32_t reserved44[2];
  std::uint32_t triggerBytes[10];
  std::uint32_t triggered;
  std::uint32_t xStart;
  std::uint32_t yStart;
  std::uint32_t height;
  std::uint32_t width;
  std::uint32_t hScale;
  std::uint32_t vScale;
  std::uint32_t setWindow;
  std::uint32_t rotateChannels;
  std::uint32_t fieldMode;
};
static_assert(sizeof(VYRA_FAMILY_A_START) == 132, "the family A start record is 132 bytes");
static_assert(offsetof(VYRA_FAMILY_A_START, firstDescriptor) == 12 && offsetof(VYRA_FAMILY_A_START, camera) == 36 &&
                  offsetof(VYRA_FAMILY_A_START, triggerBytes) == 52 && offsetof(VYRA_FAMILY_A_START, triggered) == 92 &&
                  offsetof(VYRA_FAMILY_A_START, fieldMode) == 128,
              "family A start fields at their offsets");
#pragma pack(pop)

// The analog camera record and the interface settings block as function 7
// and 8 read them: their sizes and the byte offsets of the fields read.
constexpr std::uint32_t kAnalogCameraBytes = 744;
constexpr std::uint32_t kAnalogDataBytes = 1924;
enum VyraCameraField : std::uint32_t {
  kCamType = 0x44,
  kCamWinXoff = 0x48,
  kCamWinYoff = 0x4C,
  kCamMode = 0x64,
  kCamColorFilter = 0x68,
  kCamGain = 0x6C,
  kCamWhiteReference = 0x78,
  kCamBlackReference = 0x7C,
  kCamHSyncStart = 0x80,  // 0x80 .. 0xA8: eleven decoder timing words
  kCamFieldGateStart = 0xA0,
  kCamFieldGateStop = 0xA4,
  kCamHCountStart = 0xA8,
  kCamVSyncSample = 0xAC,
  kCamSyncDetect = 0xB0,
  kCamInterlaceSelect = 0xB4,
  kCamSyncChip = 0x29C,  // 19 words of the 2851's sync chip, CsyncPolar .. BlankWidth
};
enum VyraAnalogDataField : std::uint32_t {
  kDataSlaveAcqMode = 0x00,
  kDataCsyncLinePolarity = 0x04,
  kDataHsyncLinePolarity = 0x08,
  kDataVsyncLinePolarity = 0x0C,
  kDataPclkLinePolarity = 0x10,
  kDataHorzCounter = 0x14,
  kDataCaptureStrobe = 0x18,
  kDataClockInputSelect = 0x1C,
  kDataClockOutputDisable = 0x20,  // 0x20 .. 0x38: seven one-bit options of decoder register 1
  kDataPhaseLockCount = 0x3C,
  kDataPixelClockMask = 0x40,
  kDataLockOverride = 0x44,
  kDataPixelClockSelect = 0x48,
  kDataPhaseLockLineCount = 0x4C,
  kDataCsyncSignalSource = 0x58,
  kDataSyncSelect = 0x5C,
  kDataPclkSelect = 0x60,
  kDataCsyncSelect = 0x64,
  kDataCsyncDirection = 0x7C,
  kDataLut = 0x80,
  kDataLutTables = 0x84,  // seven tables of 256 bytes
};
constexpr std::uint32_t kAnalogLutTables = 7;

// Function 7's output words, function 7 and 8's results.
enum VyraFamilyAOutput : std::uint32_t {
  kOutResult = 0,
  kOutEndKind = 2,     // 1 loop, 2 stop
  kOutFirstSkip = 3,
  kOutFrames = 4,
  kOutBuffers = 6,
};
constexpr std::int32_t kVyraNotLocked = -1;     // function 8: the video input did not lock
constexpr std::int32_t kVyraNoPixelClock = -5;  // function 8: no external pixel clock

// Sub-codes of function 10 that observe and end an acquisition.
enum VyraAcquisitionAttribute : std::uint32_t {
  kAttrClearState = 26,
  kAttrStop = 28,
  kAttrDone = 29,
  kAttrFrameLatch = 32,
  kAttrRunning = 33,
  kAttrFrameSeen = 0x9999,
};

// Results carried in output records.
constexpr std::uint32_t kVyraBadModel = 0xBFF6003A;  // the function does not apply to the board's model
constexpr std::int32_t kVyraFpgaNotDone = -57;       // functions 11 and 38: the FPGA did not report done
constexpr std::int32_t kVyraNoResources = -1;        // no memory or descriptor; unlocking: no such slot
constexpr std::int32_t kVyraLockFailed = -2;         // the caller's memory could not be locked or read
constexpr std::int32_t kVyraNoSlot = -3;             // no free slot, or no locked buffer to add a region to
constexpr std::int32_t kVyraChannelInUse = -6;     // functions 28, 29: a host-mode acquisition runs on channel 1
constexpr std::uint32_t kVyraBadRecord = 0xBFF6003E;  // a record the request names cannot be used
constexpr std::uint32_t kVyraOutOfRange = 0xBFF6000D;  // an operand outside its range
constexpr std::uint32_t kVyraBadSource = 0xBFF60008;   // trigger-line source 3 or above 9
constexpr std::uint32_t kVyraTooManySteps = 0xBFF60040;  // trigger program of more than 16 steps
constexpr std::uint32_t kVyraBadPulseMode = 0xBFF60043;  // pulse mode 11 or above 16
constexpr std::uint32_t kVyraNoOrvoLine = 0xBFF60048;    // no timing-chip line free for a bus line
constexpr std::uint32_t kVyraNoInternalLine = 0xBFF60049;  // no internal line could be routed
constexpr std::uint32_t kVyraNoTriggerLine = 0xBFF6004A;  // no internal line (or counter) for a trigger
