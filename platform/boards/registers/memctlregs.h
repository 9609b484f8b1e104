// The register map of the memory controller of the family B boards: 32-bit
// registers from window 0 offset 0x2400, offsets here relative to that, in
// front of the on-board memory.
#pragma once

#include <cstdint>

namespace memctl {

constexpr std::uint32_t kLength = 0x100;

// Tap t's start address (in memory words) at kTapStart + kTapStride * t,
// its flip flags beside it; a pulse on kLatch (1, then 0) makes them take
// effect. Read, tap 1's start gives the write address the acquisition has
// reached.
constexpr std::uint32_t kTapStart = 0x00;
constexpr std::uint32_t kFlipV = 0x04;
constexpr std::uint32_t kFlipH = 0x08;
constexpr std::uint32_t kTapStride = 0x10;
constexpr std::uint32_t kTaps = 4;
constexpr std::uint32_t TapStart(std::uint32_t tap) { return kTapStart + kTapStride * tap; }
constexpr std::uint32_t FlipV(std::uint32_t tap) { return kFlipV + kTapStride * tap; }
constexpr std::uint32_t FlipH(std::uint32_t tap) { return kFlipH + kTapStride * tap; }
constexpr std::uint32_t kWriteAddress = TapStart(1);

// Bit 0 read done, bit 2 ready, bit 8 test write done.
constexpr std::uint32_t kStatus = 0x14;
constexpr std::uint32_t kReadDone = 0x001;
constexpr std::uint32_t kReady = 0x004;
constexpr std::uint32_t kTestWriteDone = 0x100;
constexpr std::uint32_t kReadData = 0x18;

// The layout of a stored frame.
constexpr std::uint32_t kLanes = 0x40;       // byte-lane codes
constexpr std::uint32_t kMask = 0x44;        // taps in use
constexpr std::uint32_t kLineWords = 0x48;
constexpr std::uint32_t kPitch = 0x4C;
constexpr std::uint32_t kLines = 0x50;
constexpr std::uint32_t kLaneClass = 0x54;
constexpr std::uint32_t kArea = 0x58;        // frames wrap back at its end
constexpr std::uint32_t kFieldStep = 0x5C;
constexpr std::uint32_t kFieldBack = 0x60;

// The read address: bank in bits 24-25, memory word in bits 0-23.
constexpr std::uint32_t kReadAddress = 0x64;
constexpr std::uint32_t kWordMask = 0x00FFFFFFu;
constexpr std::uint32_t kBankShift = 24;
constexpr std::uint32_t kBankMask = 3;
constexpr std::uint32_t kLatch = 0x6C;
// Presents the signature of the memory controller's image once loaded.
constexpr std::uint32_t kIdentity = 0x70;
constexpr std::uint32_t kSignature = 0x77000000u;
constexpr std::uint32_t kReset = 0x74;  // 1 resets the controller
// The memory configuration; a value with bit 6 set is a test write.
constexpr std::uint32_t kConfiguration = 0x78;
constexpr std::uint32_t kTestWrite = 0x40;

}  // namespace memctl
