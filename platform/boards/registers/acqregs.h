// The register map of the acquisition (control) logic: byte registers one
// every 4 bytes from window 0 offset 0x2000, offsets here relative to that.
// The 2851 (and the 2853, which takes its registers) and the family B
// boards share one map; the 2852's differs where acq::m2852 says so, and
// a family A chain's end block names its buffer where family B keeps the
// FPGA control (acq::familya).
#pragma once

#include <cstdint>

namespace acq {

constexpr std::uint32_t kLength = 0x2000;

// Bit 5 enables writes to the configuration memory.
constexpr std::uint32_t kControl = 0x00;
constexpr std::uint8_t kRomWriteEnable = 0x20;
constexpr std::uint8_t kControlAtRest = 0x01;  // what it is set to once the logic is reset

// Written: bit 0 raises the software interrupt, bit 2 starts, bit 4 alone
// arms the acquisition to wait for a trigger, bit 7 resets it.
constexpr std::uint32_t kCommand = 0x04;
constexpr std::uint8_t kSoftInterrupt = 0x01;
constexpr std::uint8_t kStart = 0x04;
constexpr std::uint8_t kArm = 0x10;
constexpr std::uint8_t kResetLogic = 0x80;

// The logic's interrupt sources: enables, and read back those enabled and
// pending (family B). Bit 0 is a stored frame (on the 2851 it sends the
// software interrupt out as the bus-interface chip's local input 24), bit
// 1 the secondary group, bits 2 and 3 carry no work.
constexpr std::uint32_t kSources = 0x08;
constexpr std::uint8_t kSourceFrame = 0x01;
constexpr std::uint8_t kSourceSecondary = 0x02;
constexpr std::uint8_t kSourcesWithoutWork = 0x0C;

// Read: the status, latched bits clearing when read; written: the enables
// of the latched bits.
constexpr std::uint32_t kStatus = 0x0C;
constexpr std::uint8_t kFrameStatus = 0x01;
constexpr std::uint8_t kFrameEnd = 0x02;         // family B; the 2851's software interrupt
constexpr std::uint8_t kVerticalBlank = 0x04;    // changes at every second read
constexpr std::uint8_t kPauseStatus = 0x10;      // 2851: a frame was let by while armed
constexpr std::uint8_t kFieldBit = 0x20;         // the later digital boards: the field being acquired
constexpr std::uint8_t kMemoryFpgaReady = 0x40;  // the memory controller's FPGA is ready or configured
constexpr std::uint8_t kAcquiring = 0x80;

// Family B: the secondary sources.
constexpr std::uint32_t kSecondary = 0x10;
constexpr std::uint8_t kSecondaryMemory = 0x02;  // the memory controller; its status read acknowledges it
constexpr std::uint8_t kSecondarySerial = 0x04;  // the camera's serial port

// Family B: the FPGAs' configuration and what window 1 shows.
constexpr std::uint32_t kFpgaControl = 0x14;
constexpr std::uint8_t kLutShown = 0x02;            // window 1 shows the look-up table memory
constexpr std::uint8_t kMemoryFpgaProgram = 0x04;   // the memory controller's FPGA's programming pin
constexpr std::uint8_t kFpgaDataRoute = 0x08;       // the data port reaches the FPGAs that wait for an image
constexpr std::uint8_t kTapRemap = 0x10;            // 2872: the tap remapping

constexpr std::uint32_t kVideoStandard = 0x1C;  // 2851
// The scale (decimation) code in bits 4-5.
constexpr std::uint32_t kScale = 0x20;
// The frames to pass over before the next one is acquired, and the lines
// skipped at the start of one.
constexpr std::uint32_t kSkip = 0x28;
constexpr std::uint32_t kLineOffset = 0x2C;
// Two reads of it are one delay of the two-wire bus.
constexpr std::uint32_t kBusDelay = 0x40;
constexpr std::uint32_t kFrameNumber = 0x44;  // family B: the frame the copy chain stands at
// The four byte registers one every 4 bytes from kBusDelay keep whatever
// is written to them, which the register tests echo through.
constexpr std::uint32_t kEchoRegisters = kBusDelay;
constexpr std::uint32_t kEchoRegisterCount = 4;
constexpr std::uint32_t EchoRegister(std::uint32_t n) { return kEchoRegisters + 4 * n; }
constexpr std::uint32_t kInputBits = 0x60;
constexpr std::uint32_t kSetup68 = 0x68;      // family B

// The pins of the two-wire bus (and of the 2851's sync chip line): bit 0
// drives the data line while bit 2 is clear and reads back its level, bit
// 1 is the clock, bit 2 releases the data line to the device.
constexpr std::uint32_t kBusPins = 0x6C;
constexpr std::uint8_t kPinData = 0x01;
constexpr std::uint8_t kPinClock = 0x02;
constexpr std::uint8_t kPinRelease = 0x04;

// 2851: the sync and clock options, and the gain.
constexpr std::uint32_t kSyncOptions = 0x70;
constexpr std::uint32_t kGain = 0x74;
constexpr std::uint32_t kSetup78 = 0x78;      // family B
// The input's polarities; reading bit 7 is the camera's pixel clock.
constexpr std::uint32_t kInputControl = 0x7C;
constexpr std::uint8_t kPixelClock = 0x80;

// The routing matrix: a strobe of the lines whose bits are set (0xFF
// releases every strobe), a select of a line (bits 0-2) and what of it the
// data byte sets (its source, its bus or counter signal, its output mode),
// and the data, which takes effect on a strobed line only.
constexpr std::uint32_t kRouteSelect = 0x80;
constexpr std::uint32_t kRouteData = 0x84;
constexpr std::uint32_t kRouteStrobe = 0xAC;
constexpr std::uint8_t kSelectLine = 0x07;
constexpr std::uint8_t kSelectSource = 0x00;
constexpr std::uint8_t kSelectBus = 0x20;
constexpr std::uint8_t kSelectOutput = 0x40;
constexpr std::uint8_t kSelectWhat = 0x60;
constexpr std::uint8_t kReleaseStrobes = 0xFF;
constexpr int kInternalLines = 8;
// Read-only: the first internal line (bits 5-7) and the line count (bits 0-4).
constexpr std::uint32_t kTriggerLines = 0x8C;

// The event interrupt of a timing counter (family B), reached through the
// route select: index 0x00 its counter, 0x20 its mode, 0x40 bit 0 its
// enable; kRouteStrobe reads its latch.
constexpr std::uint8_t kEventSource = 0x00;
constexpr std::uint8_t kEventMode = 0x20;
constexpr std::uint8_t kEventEnable = 0x40;
constexpr std::uint8_t kEventEnabled = 0x01;  // the enable's bit 0

// 2851: the test path of trigger line 0, reached through the route select
// too: bit 1 of its register at index 0x40 drives the line, and 0xC0 bit 0
// reads its level.
constexpr std::uint8_t kTriggerTestDrive = 0x40;
constexpr std::uint8_t kTriggerTestDriveBit = 0x02;
constexpr std::uint32_t kTriggerLevel = 0xC0;
constexpr std::uint32_t kSetupC4 = 0xC4;  // family B
// The latches of the external trigger lines and of the timing-chip lines:
// a bit written clears its line's (0xFF every one).
constexpr std::uint32_t kTriggerLatches = 0xC8;
constexpr std::uint32_t kOrvoLineLatches = 0xD8;
constexpr std::uint8_t kClearLatches = 0xFF;
// A line's bit in the latches (and, for trigger line 0, in kTriggerLevel).
constexpr std::uint8_t LineBit(std::uint32_t line) { return static_cast<std::uint8_t>(1u << line); }

// Drive bytes: of external trigger line n at 0x100 + 4n, of timing-chip
// line n at 0x120 + 4n. Bit 7 drives the line statically, bit 0 its level;
// bits 3-5 name the internal line that drives it otherwise.
constexpr std::uint32_t kExternalDrive = 0x100;
constexpr std::uint32_t kOrvoLineDrive = 0x120;
constexpr std::uint32_t kDriveStride = 4;
constexpr std::uint8_t kDriveStatic = 0x80;
constexpr std::uint8_t kDriveLevel = 0x01;
// A buffer's trigger-line byte of kDriveStatic alone leaves its drive
// register as it is; a set-up before the start writes only the static and
// level bits of the others (kDriveBeforeStart), the start the whole byte.
constexpr std::uint8_t kDriveLeftAlone = kDriveStatic;
constexpr std::uint8_t kDriveBeforeStart = kDriveStatic | kDriveLevel;
constexpr std::uint32_t ExternalDrive(std::uint32_t line) { return kExternalDrive + kDriveStride * line; }
constexpr std::uint32_t OrvoLineDrive(std::uint32_t line) { return kOrvoLineDrive + kDriveStride * line; }

// The colour-space converter's FPGA: bit 4 is its programming pin; reading
// gives bit 0 ready for an image, bit 1 configured.
constexpr std::uint32_t kColourFpga = 0x140;
constexpr std::uint8_t kColourFpgaProgram = 0x10;
constexpr std::uint8_t kColourFpgaReady = 0x01;
constexpr std::uint8_t kColourFpgaDone = 0x02;

// 2851: bit 2 while the input is locked.
constexpr std::uint32_t kInputStatus = 0x148;
constexpr std::uint8_t kInputLocked = 0x04;

// 2851 and family B: the window, each value's high byte above its low byte.
constexpr std::uint32_t kX0Low = 0x180;
constexpr std::uint32_t kX0High = 0x184;
constexpr std::uint32_t kX1Low = 0x188;
constexpr std::uint32_t kX1High = 0x18C;
constexpr std::uint32_t kY0Low = 0x190;
constexpr std::uint32_t kY0High = 0x194;
constexpr std::uint32_t kY1Low = 0x198;
constexpr std::uint32_t kY1High = 0x19C;

constexpr std::uint32_t kVersion = 0x1FC;  // read-only
// The FPGA data port (32-bit words), as the logic's register.
constexpr std::uint32_t kFpgaData = 0x300;

// Family A: what a chain's end block writes to name its buffer.
namespace familya {
constexpr std::uint32_t kBufferNumber = 0x14;
}  // namespace familya

// The 2852's own map where it differs.
namespace m2852 {
// Read: bit 7 the frame status (clears when read), bit 6 while a reset is
// going on; written as acq::kCommand.
constexpr std::uint32_t kFrameStatus = 0x04;
constexpr std::uint8_t kFrameLatched = 0x80;
constexpr std::uint8_t kResetting = 0x40;
// The interrupt enables: bit 7 the frame status, bit 1 the pause.
constexpr std::uint32_t kEnables = 0x08;
constexpr std::uint8_t kFrameEnable = 0x80;
constexpr std::uint8_t kPauseEnable = 0x02;
// Read: bit 1 a frame was let by while armed, bit 2 vertical blank;
// written: bit 6 resets the logic.
constexpr std::uint32_t kStatus = 0x0C;
constexpr std::uint8_t kPauseStatus = 0x02;
constexpr std::uint8_t kReset = 0x40;
// Written: the scale code (bits 4-5); read: nonzero while the pixel clock
// is there.
constexpr std::uint32_t kScale = 0x10;
constexpr std::uint32_t kSkip = 0x18;
constexpr std::uint32_t kLineControl = 0x1C;  // bit 7 reads the field
constexpr std::uint8_t kOddField = 0x80;
constexpr std::uint32_t kX0High = 0x20;
constexpr std::uint32_t kX0Low = 0x24;
constexpr std::uint32_t kX1High = 0x28;
constexpr std::uint32_t kX1Low = 0x2C;
constexpr std::uint32_t kY0High = 0x30;
constexpr std::uint32_t kY0Low = 0x34;
constexpr std::uint32_t kY1High = 0x38;
constexpr std::uint32_t kY1Low = 0x3C;
// Eight status outputs (0x40 .. 0x5C), strobed by the bit of each in 0x6C,
// and the trigger sources, a nibble a source; an acquisition that waits
// for its trigger writes all ten.
constexpr std::uint32_t kStatusOutputs = 0x40;
constexpr std::uint32_t kStatusOutputsLast = 0x5C;
constexpr std::uint32_t kStatusOutputStride = 4;
constexpr std::uint32_t StatusOutput(std::uint32_t n) { return kStatusOutputs + kStatusOutputStride * n; }
constexpr std::uint32_t kOutputStrobe = 0x6C;
constexpr std::uint32_t kTriggerSourceA = 0x70;
constexpr std::uint32_t kTriggerSourceB = 0x74;
constexpr std::uint32_t kSyncSelect = 0x78;
constexpr std::uint32_t kGain = 0x7C;
}  // namespace m2852

}  // namespace acq
