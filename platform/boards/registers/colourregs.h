// The register map of the colour-space converter of the family B boards:
// 32-bit registers in window 0 from offset 0x2600 (offsets here relative
// to that), an FPGA the driver loads (acqregs.h, kColourFpga).
#pragma once

#include <cstdint>

namespace colour {

// 0: the tables are the small (256-entry) ones; 1: the whole table.
constexpr std::uint32_t kTableMode = 0x100;
// A table is opened by its select code, then the code of its data port; 0
// closes it. Its words go to the data register, the first byte highest.
constexpr std::uint32_t kSelect = 0x104;
constexpr std::uint32_t kData = 0x108;
// The luminance coefficients of the whole table.
constexpr std::uint32_t kCoefficientR = 0x110;
constexpr std::uint32_t kCoefficientG = 0x114;
constexpr std::uint32_t kCoefficientB = 0x118;
// The decoder's set-up bytes (function 37).
constexpr std::uint32_t kSetup120 = 0x120;
constexpr std::uint32_t kSetup124 = 0x124;
constexpr std::uint32_t kSetup128 = 0x128;
// Bits 0-1 from the decoder's set-up; bit 2 sends the pixels through the
// tables.
constexpr std::uint32_t kControl = 0x130;
constexpr std::uint8_t kControlSetup = 0x03;
constexpr std::uint8_t kTablesOn = 0x04;
constexpr std::uint32_t kSetup134 = 0x134;
constexpr std::uint32_t kSetup138 = 0x138;
// 1 when the video decoder is of the kind whose version reads 9.
constexpr std::uint32_t kDecoderKind = 0x13C;

}  // namespace colour
