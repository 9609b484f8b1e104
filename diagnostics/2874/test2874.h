// The tests of board 2874 (and the 2872, whose signatures its tests know),
// each a test procedure of the diagnostic library interface.
//
// Register use: space 1 the look-up table memory (a 64 KB page of it) or the
// configuration ROM word at 1024; space 2 the PCI-ZARO bus interface (board
// signature 768, page select 212, registers 8, 12, 16, 196, 244); space 3
// the control circuitry (access mode 20, ROM write enable 0, interrupt
// registers 4 to 16, scratch registers 64 to 76, event count 140, the
// index and data pair 132 / 128, the Orvo event interrupt status 172) and
// the Orvo counter registers; space 4 the Tolmar memory controller; space 5
// the Orvo timing controller; space 8 the UART.
#pragma once

#include <cstdint>

#include "diaginterface.h"

namespace test2874 {

// Standard tests.
std::int32_t DIAG_STDCALL ZaroPresent(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL ControlPresent(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL TolmarPresent(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL OrvoPresent(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL UartPresent(std::uint32_t serial, char **message);
// In-depth tests.
std::int32_t DIAG_STDCALL AdvancedControl(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL AdvancedSerial(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL AdvancedTiming(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL AdvancedLut(std::uint32_t serial, char **message);

// The device id in the upper half of the board's identifier.
constexpr std::uint32_t kDeviceId = 0x6A25;
// Board signatures (the bus interface's identifier register).
constexpr std::uint32_t kSignature2874 = 0x6A251E3D;
constexpr std::uint32_t kSignaturePci2872 = 0x6A751E3D;
constexpr std::uint32_t kSignaturePxi2872 = 0x6A851E3D;

// The advanced timing test's record of one Orvo counter (and the layout of
// its counter configuration).
struct OrvoCounterShadow {
  std::uint16_t command;
  std::uint16_t secondMode;
  std::uint16_t select;
  std::uint16_t output;
  std::uint32_t loadA;
  std::uint32_t loadB;
  std::uint32_t disarmed;  // 1 disarmed, 0 armed
};
static_assert(sizeof(OrvoCounterShadow) == 20, "four half-words and three words");

// Every counter the register layout can address has its own record; all
// start zero (marked armed) when the library loads.
constexpr int kOrvoCounters = 16;
OrvoCounterShadow *CounterShadows();

}  // namespace test2874
