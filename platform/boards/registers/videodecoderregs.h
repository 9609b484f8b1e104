// The register map of the video decoder on the two-wire bus of the boards
// that carry one (the 2861's and the later family B boards'), reached
// through the acquisition logic's bus pins (acqregs.h, kBusPins).
#pragma once

#include <cstdint>

namespace videodecoder {

constexpr std::uint8_t kAddress = 0x6F;

// Bit 1 while locked to the input.
constexpr std::uint8_t kStatus = 0;
constexpr std::uint8_t kLocked = 0x02;
// Bit 4 off lets the decoder lock on its own; the image's byte puts it back.
constexpr std::uint8_t kInputControl = 2;
constexpr std::uint8_t kFreeLock = 0x10;
constexpr std::uint8_t kReg11 = 11;
constexpr std::uint8_t kReg57 = 57;
// The low nibble tells the decoder's kind.
constexpr std::uint8_t kVersion = 61;
constexpr std::uint8_t kKindMask = 0x0F;
constexpr std::uint8_t kKind9 = 9;

}  // namespace videodecoder
