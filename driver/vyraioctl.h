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
  kVyraMemoryToHost = 28,
  kVyraMemoryToHost2 = 29,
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

// Results carried in output records.
constexpr std::uint32_t kVyraBadModel = 0xBFF6003A;  // the function does not apply to the board's model
constexpr std::int32_t kVyraFpgaNotDone = -57;       // functions 11 and 38: the FPGA did not report done
constexpr std::int32_t kVyraNoResources = -1;        // no memory or descriptor; unlocking: no such slot
constexpr std::int32_t kVyraLockFailed = -2;         // the caller's memory could not be locked or read
constexpr std::int32_t kVyraNoSlot = -3;             // no free slot, or no locked buffer to add a region to
