// The board models and what makes one board of a model: its PCI
// identifier, its configuration memory (serial number, revision and
// configuration words as the board's ROM holds them) and the parts it
// carries. A test takes the defaults of a model and changes what it needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "boardmap.h"
#include "x87.h"

namespace vyraboard {

constexpr std::uint32_t kVendor = 0x1E3D;

// What one model carries and where (offsets in window 0, 0 = none).
struct ModelInfo {
  std::uint32_t model;             // model code, 0x2851 .. 0x2874
  std::uint32_t pciId;             // the first identifier of the model
  bool familyB;
  std::uint32_t lutPort;           // look-up-table port
  std::uint32_t decoderPort;       // video decoder port
  bool orvo;                       // timing chip present
  bool i2cDecoder;                 // a video decoder answers at I2C address 0x6F
  std::uint8_t acquisitionId;      // acquisition register 0x1FC
  std::uint8_t triggerLines;       // acquisition register 0x8C
  bool serialPort;                 // the camera's serial port at 0x2280
  bool memoryFpga;                 // the memory controller is an FPGA configured by the driver
  bool colourFpga;                 // the colour-space converter is an FPGA configured by the driver
};

// The table row of a model; null for a model code not in the table.
const ModelInfo *FindModel(std::uint32_t model);
const std::vector<ModelInfo> &Models();

struct BoardConfig {
  std::uint32_t model = 0x2874;
  std::uint32_t pciId = 0;          // ZARO register 0x300
  std::uint32_t zaroSignature = 0;  // ZARO register 0x460 (bits 4-7 set: first generation)
  std::uint32_t bar0Length = boardmap::kWindow0Length;  // bus-interface chip and acquisition logic
  std::uint32_t bar1Length = boardmap::kWindow1Length;  // configuration memory or board memory
  bool orvoPresent = false;
  bool i2cDecoderPresent = false;
  std::uint8_t acquisitionId = 0;
  std::uint8_t triggerLines = 0;
  // What window 1 shows while ZARO register 0xF4 bit 0 is set.
  std::vector<std::uint8_t> configMemory = std::vector<std::uint8_t>(configrom::kLength, 0);
  // The video input (family A): the decoder or sync chip locks to it, and
  // an external pixel clock comes with it.
  bool videoLocked = true;
  bool pixelClock = true;
  // A fault to test against: the frame status stays latched when read, so
  // the board holds its interrupt line up whatever its driver does.
  bool stickyFrameStatus = false;
  // The frame status latches only after DMA channel 1 has passed the end
  // of its chain (the channel's end-of-chain interrupt comes first), as on
  // a board whose logic reports the frame end late in vertical blanking.
  bool lateFrameStatus = false;
  // Family B: the on-board memory behind the memory controller, bytes per
  // bank (0: not fitted), and whether its byte lanes are 9 bits wide.
  std::uint32_t memoryBanks[3] = {0, 0, 0};
  bool memoryNineBits = false;
  // A fault to test against (family B): sources of acquisition register
  // 0x08 (bits 2 and 3) that stay asserted while enabled.
  std::uint8_t strayFamilyBSources = 0;

  std::uint32_t Word(std::uint32_t offset) const;
  void SetWord(std::uint32_t offset, std::uint32_t value);
};

// A board of the model with the revision and serial number: the model's
// first PCI identifier, its parts, and a configuration memory whose words
// are recognisable (configuration words 0x0A000000 + n, table word i
// 0x7AB00000 + i). For the 2852 the revision goes to word 0x54 and word 0x64
// holds 0; for the others word 0x64 holds the revision.
BoardConfig BoardFor(std::uint32_t model, std::uint32_t revision, std::uint32_t serial = 0x00C0FFEE);

// The board's video test pattern: byte x of line `line` (counted in the
// order the lines leave the board) of video frame `frame` (counted from the
// board's first frame, skipped ones included). The first three bytes of a
// line name it (line low byte, line high byte, frame low byte), so a line
// that lands in the wrong place is seen.
inline std::uint8_t TestPatternByte(std::uint32_t frame, std::uint32_t line, std::uint32_t x) {
  switch (x) {
    case 0: return static_cast<std::uint8_t>(line);
    case 1: return static_cast<std::uint8_t>(line >> 8);
    case 2: return static_cast<std::uint8_t>(frame);
    default: return static_cast<std::uint8_t>(x + 3 * line + 7 * frame);
  }
}

// The first `bytes` bytes of line `line` of the test pattern, as
// TestPatternByte gives them one by one: past the three naming bytes the
// line is a ramp of byte values, copied out of a table in runs of 256.
inline void TestPatternLine(std::uint32_t frame, std::uint32_t line, std::uint8_t *out, std::uint32_t bytes) {
  static const struct Ramp {
    std::uint8_t v[512];
    Ramp() {
      for (int i = 0; i < 512; ++i) v[i] = static_cast<std::uint8_t>(i);
    }
  } ramp;
  std::uint32_t x = 0;
  for (; x < bytes && x < 3; ++x) out[x] = TestPatternByte(frame, line, x);
  const std::uint32_t base = 3 * line + 7 * frame;
  while (x < bytes) {
    const std::uint32_t run = bytes - x < 256 ? bytes - x : 256;
    std::memcpy(out + x, ramp.v + ((x + base) & 0xFF), run);
    x += run;
  }
}

// The analog front end of the family A boards: a video level in volts as a
// byte, digitised between the black and the white reference at the gain
// (0, 1 or 2; a larger gain works as 2). Each 6-bit reference register
// steps the level by the gain's volts per step: register 63 is a white of
// 1.26 V at gain 0, 0.92 V at gain 1 and 0.54 V at gain 2. The references
// are doubles as stored, so a level given as the same double as a reference
// lies at it, not above or below a wider value.
inline std::uint8_t DigitisedLevel(double volts, std::uint32_t gain, std::uint32_t whiteRegister,
                                   std::uint32_t blackRegister) {
  double white, black;
  if (gain == 0) {
    white = (whiteRegister - 63.0 / 17) * 17 / 800;
    black = blackRegister * 0.02;
  } else if (gain == 1) {
    white = (whiteRegister - 231.0 / 19) * 19 / 1050;
    black = blackRegister * 0.015;
  } else {
    white = whiteRegister * 3.0 / 350;
    black = blackRegister * 0.01;
  }
  white = kxplat::x87::Stored(white);
  black = kxplat::x87::Stored(black);
  if (white <= black) return volts > black ? 255 : 0;
  const double level = (volts - black) / (white - black) * 255;
  return level <= 0 ? 0 : level >= 255 ? 255 : static_cast<std::uint8_t>(level);
}

// A scene for the front end: each line a ramp from 0 V up to `peakVolts`
// over 256 bytes, shifted by one byte per line.
inline double SceneVolts(double peakVolts, std::uint32_t line, std::uint32_t x) {
  return peakVolts * ((x + line) % 256) / 255.0;
}

}  // namespace vyraboard
