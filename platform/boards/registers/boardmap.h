// Where a board's chips lie: window 0 (16 KB of registers) and window 1
// (64 KB: the configuration memory, the look-up table memory or board
// memory), and the layout of the configuration memory the board's ROM
// holds. Offsets of window 0; each chip's own registers count from its
// base (the chip headers beside this one).
#pragma once

#include <cstdint>

#include "acqregs.h"

namespace boardmap {

constexpr std::uint32_t kWindow0Length = 0x4000;
constexpr std::uint32_t kWindow1Length = 0x10000;
// Family B: the look-up table memory, shown in window 1 a page of
// kWindow1Length at a time (zaro::kPageSelect).
constexpr std::uint32_t kLookUpTableLength = 0x40000;

constexpr std::uint32_t kZaroBase = 0x0000;          // the bus-interface chip, below 0x2000
constexpr std::uint32_t kWindow0Block200 = 0x0200;   // family B: register space 7
constexpr std::uint32_t kAcquisitionBase = 0x2000;   // the acquisition logic, to the end of the window
constexpr std::uint32_t kLutPort2852 = 0x2100;       // 2852: the look-up-table port
constexpr std::uint32_t kDecoderPort2852 = 0x2200;   // 2852: the video decoder port
constexpr std::uint32_t kLutPort2851 = 0x2280;       // 2851, 2853: the look-up-table port
constexpr std::uint32_t kSerialBase = 0x2280;        // family B: the camera's serial port
constexpr std::uint32_t kFpgaPortBase = kAcquisitionBase + acq::kFpgaData;  // family B: the FPGA data port
constexpr std::uint32_t kMemoryControllerBase = 0x2400;  // family B
constexpr std::uint32_t kColourBase = 0x2600;        // family B: the colour-space converter
constexpr std::uint32_t kOrvoBase = 0x2800;          // family B: the timing chip
constexpr std::uint32_t kWindow0Block3000 = 0x3000;

// The memory controller as the acquisition logic's register lists reach it.
constexpr std::uint32_t kMemoryControllerInLogic = kMemoryControllerBase - kAcquisitionBase;

}  // namespace boardmap

// The configuration memory (window 1 while ZARO register 0xF4 bit 0 is
// set): the words the boards' ROM layout fixes.
namespace configrom {

constexpr std::uint32_t kLength = 0x10000;
constexpr std::uint32_t kSerial = 0x04;
constexpr std::uint32_t kPciId = 0x0C;
constexpr std::uint32_t kWord54 = 0x54;  // 2852: revision; others: configuration word C
constexpr std::uint32_t kWord64 = 0x64;  // 2852: revision adjustment; others: revision
constexpr std::uint32_t kConfigA = 0x100;
constexpr std::uint32_t kConfigB = 0x104;
constexpr std::uint32_t kConfigD = 0x108;
constexpr std::uint32_t kTable = 0x110;  // kTableWords words up to 0x1FC
constexpr std::uint32_t kTableWords = 60;
// A word beyond the layout, free to be changed and put back (the ROM write test).
constexpr std::uint32_t kTestWord = 0x400;

}  // namespace configrom
