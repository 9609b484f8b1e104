// The tests of board 2851 (an analog board with a BT252 video digitizer),
// each a test procedure of the diagnostic library interface. Registers:
// space 2 the bus interface, space 3 the control FPGA, 9 the digitizer's
// register sweep and 10 its registers (all byte-wide), 13 the board's
// identifier word; each by the name its chip's header gives it.
#pragma once

#include <cstdint>

#include "diaginterface.h"

namespace test2851 {

std::int32_t DIAG_STDCALL FpgaRegisters(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL DigitizerRegisters(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL Triggers(std::uint32_t serial, char **message);
std::int32_t DIAG_STDCALL SoftwareInterrupt(std::uint32_t serial, char **message);

// The device ids this library answers for.
constexpr std::uint32_t kDeviceIds[] = {0x6A15, 0x6A05};

// The prompt procedure the host handed over; no test asks anything.
TestPromptProc Prompt();
void SetPrompt(TestPromptProc prompt);

}  // namespace test2851
