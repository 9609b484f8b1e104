// The register map of the family B boards' camera serial port: a
// 16550-style UART with byte registers one every 4 bytes from window 0
// offset 0x2280, offsets here relative to that.
#pragma once

#include <cstdint>

namespace uart {

constexpr std::uint32_t kLength = 0x20;
// Receive buffer (read), transmit holding (write); the divisor's low byte
// while the line control's divisor latch is set.
constexpr std::uint32_t kData = 0x00;
// The interrupt enables; the divisor's high byte while the latch is set.
constexpr std::uint32_t kIntEnable = 0x04;
constexpr std::uint32_t kIntId = 0x08;        // read
constexpr std::uint32_t kFifoControl = 0x08;  // write
constexpr std::uint32_t kLineControl = 0x0C;
constexpr std::uint32_t kModemControl = 0x10;
constexpr std::uint32_t kLineStatus = 0x14;
constexpr std::uint32_t kModemStatus = 0x18;
constexpr std::uint32_t kScratch = 0x1C;

// Interrupt enables.
constexpr std::uint8_t kEnableReceived = 0x01;
constexpr std::uint8_t kEnableTransmitter = 0x02;
constexpr std::uint8_t kEnableLineStatus = 0x04;
constexpr std::uint8_t kEnableModemStatus = 0x08;
// Interrupt identification: bit 0 while nothing is pending, the source in
// bits 1-3.
constexpr std::uint8_t kNothingPending = 0x01;
constexpr std::uint8_t kSourceMask = 0x0E;
constexpr std::uint8_t kSourceModem = 0x00;
constexpr std::uint8_t kSourceTransmitter = 0x02;
constexpr std::uint8_t kSourceReceived = 0x04;
constexpr std::uint8_t kSourceLine = 0x06;
constexpr std::uint8_t kSourceTimeout = 0x0C;
// Line control.
constexpr std::uint8_t kDivisorLatch = 0x80;
// Modem control.
constexpr std::uint8_t kDtr = 0x01;  // data terminal ready; in loopback it comes back as DSR
constexpr std::uint8_t kLoopback = 0x10;
// Line status.
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kParityError = 0x04;
constexpr std::uint8_t kFramingError = 0x08;
constexpr std::uint8_t kBreak = 0x10;
constexpr std::uint8_t kHoldingEmpty = 0x20;
constexpr std::uint8_t kTransmitterEmpty = 0x40;
constexpr std::uint8_t kFifoError = 0x80;

}  // namespace uart
