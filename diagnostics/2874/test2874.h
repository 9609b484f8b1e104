// The tests of board 2874 (and the 2872, whose signatures its tests know),
// each a test procedure of the diagnostic library interface.
//
// Register use: space 1 the look-up table memory (a 64 KB page of it) or the
// configuration ROM; space 2 the PCI-ZARO bus interface; space 3 the
// control circuitry and the Orvo counter registers; space 4 the Tolmar
// memory controller; space 5 the Orvo timing controller; space 8 the UART.
// Each register by the name its chip's header gives it.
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
// its counter configuration), each field named after the register it
// shadows.
struct OrvoCounterShadow {
  std::uint16_t command;
  std::uint16_t extra;
  std::uint16_t mode;
  std::uint16_t select;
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
