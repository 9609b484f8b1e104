// The register maps of the family A boards' indexed byte ports: the
// look-up-table port (2852: window 0 offset 0x2100; 2851 and 2853: 0x2280)
// and the 2852's video decoder port (0x2200). Each has an index register
// and data registers; the indexed registers are the chip's own.
#pragma once

#include <cstdint>

namespace lutport {

constexpr std::uint32_t kLength = 0x10;
constexpr std::uint32_t kIndex = 0x00;         // also sets the table address to the index
constexpr std::uint32_t kTableData = 0x04;     // each read or write moves the table address on
constexpr std::uint32_t kRegisterData = 0x08;  // the indexed register

// Indexed registers. Register 0: bits 6-7 the table bank and video input,
// bits 4-5 the sync source, bits 2-3 the sync detection.
constexpr std::uint8_t kInputSelect = 0;
constexpr std::uint8_t kWhiteReference = 1;
constexpr std::uint8_t kBlackReference = 2;
constexpr std::uint32_t kBankShift = 6;
constexpr std::uint8_t kBelowBank = 0x3F;

}  // namespace lutport

namespace decoderport {

constexpr std::uint32_t kLength = 0x08;
constexpr std::uint32_t kIndex = 0x00;
constexpr std::uint32_t kData = 0x04;  // the indexed register

// Indexed registers.
constexpr std::uint8_t kSyncControl = 0;   // horizontal counter, capture strobe, sync detection, clock input
constexpr std::uint8_t kClockOptions = 1;  // interlace select and seven one-bit options
constexpr std::uint8_t kPhaseLock = 2;
constexpr std::uint8_t kPhaseLockLines = 3;
constexpr std::uint8_t kVSyncSample = 4;
constexpr std::uint8_t kReg5 = 5;
constexpr std::uint8_t kReg6 = 6;
// Bit 5 while busy, bit 0 while locked to the input.
constexpr std::uint8_t kStatus = 7;
constexpr std::uint8_t kBusy = 0x20;
constexpr std::uint8_t kLocked = 0x01;
// The timing words, low byte first, in register pairs from 8 to 29.
constexpr std::uint8_t kTimingPairs = 8;
constexpr std::uint8_t kNoiseGateStart = 24;
constexpr std::uint8_t kHCountStart = 28;

}  // namespace decoderport
