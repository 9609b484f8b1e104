// The four tests of board 2851. Each leaves exactly one message.
#include <cstdio>

#include "checks.h"
#include "test2851.h"

namespace test2851 {

using namespace diag;

namespace {

constexpr std::uint32_t kScratch[] = {64, 68, 72, 76};  // groups 1 to 4
constexpr std::uint32_t kDigitizerSweep = 255;          // offsets 0 to 254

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
  board.Write(kControl, 4, 1, 0x80);
  board.Write(kControl, 0, 1, 1);
  for (std::uint32_t group = 1; group <= 4; ++group)
    for (std::uint32_t bit = 1; bit <= 8; ++bit)
      if (!Echoes(board, kControl, kScratch[group - 1], 1u << (bit - 1))) {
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
    if (!Echoes(board, kDigitizer, 0, value)) {
      m.Format("Difficulty communicating with digitizer. [D1.%d]", static_cast<int>(value));
      return kFailedCritically;
    }
  for (std::uint32_t value : {1u, 2u, 4u})
    if (!Echoes(board, kDigitizer, 1, value)) {
      m.Format("Difficulty communicating with with digitizer. [D2.%d]", static_cast<int>(value));
      return kFailed;
    }
  for (std::uint32_t value : {1u, 2u, 4u})
    if (!Echoes(board, kDigitizer, 2, value)) {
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
// and what its bit 0 must be.
struct TriggerStep {
  RegisterWrite writes[5];
  int count;
  std::uint32_t read;
  std::uint32_t bit0;
  const char *code;
};

constexpr TriggerStep kTriggerSteps[] = {
    {{{256, 1}, {128, 0}, {132, 23}, {128, 0x40}, {132, 2}}, 5, 192, 1, "C1.1"},
    {{{128, 0x40}, {132, 0}}, 2, 192, 0, "C1.2"},
    {{{200, 1}}, 1, 200, 0, "C1.3"},
    {{{128, 0x40}, {132, 2}}, 2, 200, 1, "C1.4"},
    {{{256, 0}, {128, 0x40}, {132, 2}}, 3, 192, 0, "C2.1"},
    {{{128, 0x40}, {132, 0}}, 2, 192, 1, "C2.2"},
    {{{200, 1}}, 1, 200, 0, "C2.3"},
    {{{128, 0x40}, {132, 2}}, 2, 200, 1, "C2.4"},
};

}  // namespace

std::int32_t DIAG_STDCALL Triggers(std::uint32_t serial, char **message) {
  Message m(message);
  const Board board(serial);
  for (const TriggerStep &step : kTriggerSteps) {
    for (int i = 0; i < step.count; ++i) board.Write(kControl, step.writes[i].offset, 1, step.writes[i].value);
    if ((board.Read(kControl, step.read, 1) & 1) != step.bit0) {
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
