#include "checks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace diag {
namespace {

// Control circuitry (space 3, byte registers).
constexpr std::uint32_t kSoftwareInterrupt = 4;
constexpr std::uint32_t kMasterStatus = 8;      // read: bit 0; write: bit 0 sends it out
constexpr std::uint32_t kLocalStatus = 12;      // read: bit 1; write: bit 1 maps it
// Bus interface (space 2).
constexpr std::uint32_t kBusLocalEnable = 8;
constexpr std::uint32_t kBusLocalInputs = 12;
constexpr std::uint32_t kBusControl = 16;
constexpr std::uint32_t kBusInterruptsOff = 0x40000000;
constexpr std::uint32_t kLocalInput = 1u << 24;

}  // namespace

void Message::Set(const char *text) {
  if (buffer_) std::snprintf(buffer_, kMessageSize, "%s", text);
}

void Message::Format(const char *format, ...) {
  if (!buffer_) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer_, kMessageSize, format, args);
  va_end(args);
}

void Message::Append(const char *text) {
  if (!buffer_) return;
  const std::size_t used = strnlen(buffer_, kMessageSize - 1);
  std::snprintf(buffer_ + used, kMessageSize - used, "%s", text);
}

std::int32_t CheckRegister(const Board &board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                           std::uint32_t expected, Message &message) {
  board.Write(space, offset, width, expected);
  const std::uint32_t got = board.Read(space, offset, width);
  if (got == expected) return kPassed;
  message.Format("ERROR Reading Register (0x%x), Expected 0x%x, Got 0x%x. ", offset, expected, got);
  return kFailed;
}

bool Poll(const Board &board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
          const std::function<bool(std::uint32_t)> &done, int *reads, int limit) {
  do {
    ++*reads;
    if (done(board.Read(space, offset, width))) return true;
  } while (*reads < limit);
  return false;
}

BusRegisterSwap::BusRegisterSwap(const Board &board)
    : board_(board),
      localEnable_(board.Read(kBusInterface, kBusLocalEnable, 4)),
      control_(board.Read(kBusInterface, kBusControl, 4)) {
  board_.Write(kBusInterface, kBusLocalEnable, 4, 0);
  board_.Write(kBusInterface, kBusControl, 4, kBusInterruptsOff);
}

void BusRegisterSwap::Restore() {
  board_.Write(kBusInterface, kBusLocalEnable, 4, localEnable_);
  board_.Write(kBusInterface, kBusControl, 4, control_);
}

const char *SoftwareInterruptMapping(const Board &board) {
  BusRegisterSwap swap(board);
  const char *failure = nullptr;
  for (std::uint32_t i = 0; i < 16 && !failure; ++i) {
    board.Write(kControl, kSoftwareInterrupt, 1, i % 2);
    if ((board.Read(kControl, kLocalStatus, 1) >> 1 & 1) != i % 2)
      failure = "Software interrupt was not acknowledged in Local Interrupt Status Register. [F2.1]\t";
  }
  if (!failure) {
    board.Write(kControl, kSoftwareInterrupt, 1, 0);
    board.Write(kControl, kLocalStatus, 1, 2);
    board.Write(kControl, kSoftwareInterrupt, 1, 1);
    if (!(board.Read(kControl, kMasterStatus, 1) & 1)) {
      failure = "Software interrupt was not mapped through to Master Interrupt Status Register. [F2.2]\t";
      board.Write(kControl, kLocalStatus, 1, 0);
    }
  }
  if (!failure) {
    board.Write(kControl, kSoftwareInterrupt, 1, 0);
    board.Write(kControl, kLocalStatus, 1, 2);
    board.Write(kControl, kMasterStatus, 1, 1);
    board.Write(kControl, kSoftwareInterrupt, 1, 1);
    if (!(board.Read(kBusInterface, kBusLocalInputs, 4) & kLocalInput)) {
      failure = "Local interrupt was not mapped through to Input/Output Circuitry. [F2.3]\t";
    } else {
      board.Write(kControl, kSoftwareInterrupt, 1, 0);
      board.Write(kControl, kMasterStatus, 1, 0);
      if (board.Read(kBusInterface, kBusLocalInputs, 4) & kLocalInput)
        failure = "Local interrupt was not turned off in Input/Output Circuitry. [F2.4]\t";
    }
    board.Write(kControl, kMasterStatus, 1, 0);
    board.Write(kControl, kLocalStatus, 1, 0);
  }
  board.Write(kControl, kSoftwareInterrupt, 1, 0);
  swap.Restore();
  return failure;
}

}  // namespace diag
