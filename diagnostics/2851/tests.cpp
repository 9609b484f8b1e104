// The four tests of board 2851. Each leaves exactly one message.
#include <cstdio>

#include "acqregs.h"
#include "checks.h"
#include "portregs.h"
#include "test2851.h"

namespace test2851 {

using namespace diag;

namespace {

constexpr std::uint32_t kDigitizerSweep = 255;  // offsets 0 to 254

// Space 3 and space 10: write, read back, compare.
bool Echoes(const Board &board, std::uint32_t space, std::uint32_t offset, std::uint32_t value) {
  board.Write(space, offset, 1, value);
  return board.Read(space, offset, 1) == value;
}

// Space 9: every register takes a walking bit, then its own number.
bool SweepEchoes(const Board &board) {
  for (std::uint32_t round = 0; round < 2; ++round) {
    auto value = [&](std::uint32_t offset) { return round == 0 ? 1u << (offset % 8) : offset; };
    for (std::uint32_t offset = 0; offset < kDigitizerSweep; ++offset) board.Write(kDigitizerTable, offset, 1, value(offset));
    for (std::uint32_t offset = 0; offset < kDigitizerSweep; ++offset)
      if (board.Read(kDigitizerTable, offset, 1) != value(offset)) return false;
  }
  return true;
}

}  // namespace

std::int32_t DIAG_STDCALL FpgaRegisters(std::uint32_t serial, char **message) {
  Message m(message);
  const Board board(serial);
  board.Write(kControl, acq::kCommand, 1, acq::kResetLogic);
  board.Write(kControl, acq::kControl, 1, acq::kControlAtRest);
  // Groups 1 to 4 are the echo registers.
  for (std::uint32_t group = 1; group <= acq::kEchoRegisterCount; ++group)
    for (std::uint32_t bit = 1; bit <= 8; ++bit)
      if (!Echoes(board, kControl, acq::EchoRegister(group - 1), 1u << (bit - 1))) {
        char code[16];
        // The code of group 3, bit 7 has always been printed this way.
        std::snprintf(code, sizeof code, group == 3 && bit == 7 ? "[F%u.%u)" : "[F%u.%u]", group, bit);
        m.Format("Difficulty communicating with control circuitry. %s", code);
        return kFailed;
      }
  m.Set("Control circuitry OK.");
  return kPassed;
}

std::int32_t DIAG_STDCALL DigitizerRegisters(std::uint32_t serial, char **message) {
  Message m(message);
  const Board board(serial);
  for (std::uint32_t value : {1u, 2u, 4u, 8u})
    if (!Echoes(board, kDigitizer, lutport::kInputSelect, value)) {
      m.Format("Difficulty communicating with digitizer. [D1.%d]", static_cast<int>(value));
      return kFailedCritically;
    }
  for (std::uint32_t value : {1u, 2u, 4u})
    if (!Echoes(board, kDigitizer, lutport::kWhiteReference, value)) {
      m.Format("Difficulty communicating with with digitizer. [D2.%d]", static_cast<int>(value));
      return kFailed;
    }
  for (std::uint32_t value : {1u, 2u, 4u})
    if (!Echoes(board, kDigitizer, lutport::kBlackReference, value)) {
      m.Format("Difficulty communicating with digitizer. [D3.%d]", static_cast<int>(value));
      return kFailed;
    }
  if (!SweepEchoes(board)) {
    m.Set("Difficulty communicating with digitizer [D4.1]");
    return kFailed;
  }
  m.Set("Digitizer OK.");
  return kPassed;
}

namespace {

struct RegisterWrite {
  std::uint32_t offset, value;
};

// One step of the trigger test: its writes in order, the register then read
// and whether trigger line 0's bit must be set there.
struct TriggerStep {
  RegisterWrite writes[5];
  int count;
  std::uint32_t read;
  bool set;
  const char *code;
};

// Trigger line 0 through its test path: its polarity (the drive byte's
// level bit; set, the level reads as driven, clear, inverted), the route
// select and data that drive it, its level and its latch (cleared by
// writing its bit).
using acq::ExternalDrive, acq::LineBit, acq::kDriveLevel, acq::kRouteData, acq::kRouteSelect, acq::kSelectSource,
    acq::kTriggerLatches, acq::kTriggerLevel, acq::kTriggerTestDrive, acq::kTriggerTestDriveBit;

constexpr TriggerStep kTriggerSteps[] = {
    {{{ExternalDrive(0), kDriveLevel},
      {kRouteSelect, kSelectSource},
      {kRouteData, 23},
      {kRouteSelect, kTriggerTestDrive},
      {kRouteData, kTriggerTestDriveBit}},
     5, kTriggerLevel, true, "C1.1"},
    {{{kRouteSelect, kTriggerTestDrive}, {kRouteData, 0}}, 2, kTriggerLevel, false, "C1.2"},
    {{{kTriggerLatches, LineBit(0)}}, 1, kTriggerLatches, false, "C1.3"},
    {{{kRouteSelect, kTriggerTestDrive}, {kRouteData, kTriggerTestDriveBit}}, 2, kTriggerLatches, true, "C1.4"},
    {{{ExternalDrive(0), 0}, {kRouteSelect, kTriggerTestDrive}, {kRouteData, kTriggerTestDriveBit}},
     3, kTriggerLevel, false, "C2.1"},
    {{{kRouteSelect, kTriggerTestDrive}, {kRouteData, 0}}, 2, kTriggerLevel, true, "C2.2"},
    {{{kTriggerLatches, LineBit(0)}}, 1, kTriggerLatches, false, "C2.3"},
    {{{kRouteSelect, kTriggerTestDrive}, {kRouteData, kTriggerTestDriveBit}}, 2, kTriggerLatches, true, "C2.4"},
};

}  // namespace

std::int32_t DIAG_STDCALL Triggers(std::uint32_t serial, char **message) {
  Message m(message);
  const Board board(serial);
  for (const TriggerStep &step : kTriggerSteps) {
    for (int i = 0; i < step.count; ++i) board.Write(kControl, step.writes[i].offset, 1, step.writes[i].value);
    if (((board.Read(kControl, step.read, 1) & LineBit(0)) != 0) != step.set) {
      m.Format("Difficulty with trigger. [%s]", step.code);
      return kFailed;
    }
  }
  m.Set("Triggers OK");
  return kPassed;
}

std::int32_t DIAG_STDCALL SoftwareInterrupt(std::uint32_t serial, char **message) {
  Message m(message);
  const Board board(serial);
  if (const char *failure = SoftwareInterruptMapping(board)) {
    m.Set(failure);
    return kFailed;
  }
  m.Set("Interrupts OK");
  return kPassed;
}

}  // namespace test2851
