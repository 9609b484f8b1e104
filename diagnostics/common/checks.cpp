/*
 * Gives the tests their shared steps: bounded message writing, write-and-compare, polling, and the
 * software interrupt check built on a saved pair of bus registers. All register traffic goes
 * through the Board passed in, and results travel back as return values or text in the host's
 * buffer.
 */
#include "checks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "acqregs.h"
#include "zaroregs.h"

namespace diag {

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
  // Stopping at kMessageSize - 1 leaves room for at least the terminator, so appending to a full
  // buffer adds nothing. The buffer must already hold text.
  const std::size_t used = strnlen(buffer_, kMessageSize - 1);
  std::snprintf(buffer_ + used, kMessageSize - used, "%s", text);
}

// The expected value must fit the width: 0x100 with width 1 can never match, since Read keeps only
// the low byte. The value written stays in the register.
std::int32_t CheckRegister(const Board &board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                           std::uint32_t expected, Message &message) {
  board.Write(space, offset, width, expected);
  const std::uint32_t got = board.Read(space, offset, width);
  if (got == expected) return kPassed;
  message.Format("ERROR Reading Register (0x%x), Expected 0x%x, Got 0x%x. ", offset, expected, got);
  return kFailed;
}

// The count is not reset here, so polls sharing a counter share one limit: starting at 100 with a
// limit of 101 leaves one read.
bool Poll(const Board &board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
          const std::function<bool(std::uint32_t)> &done, int *reads, int limit) {
  do {
    ++*reads;
    if (done(board.Read(space, offset, width))) return true;
  } while (*reads < limit);
  return false;
}

// Both values are read in the initializers, before the body overwrites the registers. There is no
// destructor to put them back, so each user must call Restore.
BusRegisterSwap::BusRegisterSwap(const Board &board)
    : board_(board),
      localEnable_(board.Read(kBusInterface, zaro::kLocalEnable, 4)),
      control_(board.Read(kBusInterface, zaro::kIntControl, 4)) {
  board_.Write(kBusInterface, zaro::kLocalEnable, 4, 0);
  board_.Write(kBusInterface, zaro::kIntControl, 4, zaro::kIntDisable);
}

void BusRegisterSwap::Restore() {
  board_.Write(kBusInterface, zaro::kLocalEnable, 4, localEnable_);
  board_.Write(kBusInterface, zaro::kIntControl, 4, control_);
}

// The messages' local interrupt status is the logic's status register
// (its bit written maps the interrupt on), their master status the logic's
// sources (its bit written sends the interrupt out to the bus interface).
const char *SoftwareInterruptMapping(const Board &board) {
  BusRegisterSwap swap(board);
  const char *failure = nullptr;
  // Even passes expect the bit clear and odd ones set, which shows that it follows the command
  // both ways. The last pass, 15, leaves the interrupt raised.
  for (std::uint32_t i = 0; i < 16 && !failure; ++i) {
    const bool raised = i % 2 != 0;
    board.Write(kControl, acq::kCommand, 1, raised ? acq::kSoftInterrupt : 0u);
    if (((board.Read(kControl, acq::kStatus, 1) & acq::kFrameEnd) != 0) != raised)
      failure = "Software interrupt was not acknowledged in Local Interrupt Status Register. [F2.1]\t";
  }
  if (!failure) {
    // Drops the interrupt left raised by the loop, so that it rises anew once the mapping is on.
    board.Write(kControl, acq::kCommand, 1, 0);
    board.Write(kControl, acq::kStatus, 1, acq::kFrameEnd);
    board.Write(kControl, acq::kCommand, 1, acq::kSoftInterrupt);
    if (!(board.Read(kControl, acq::kSources, 1) & acq::kSourceFrame)) {
      failure = "Software interrupt was not mapped through to Master Interrupt Status Register. [F2.2]\t";
      board.Write(kControl, acq::kStatus, 1, 0);
    }
  }
  if (!failure) {
    board.Write(kControl, acq::kCommand, 1, 0);
    board.Write(kControl, acq::kStatus, 1, acq::kFrameEnd);
    board.Write(kControl, acq::kSources, 1, acq::kSourceFrame);
    board.Write(kControl, acq::kCommand, 1, acq::kSoftInterrupt);
    if (!(board.Read(kBusInterface, zaro::kLocalInputs, 4) & zaro::kLocalInterruptInput)) {
      failure = "Local interrupt was not mapped through to Input/Output Circuitry. [F2.3]\t";
    } else {
      // With the command and the master mapping both off, the input must fall again; one stuck
      // high would have passed the check above.
      board.Write(kControl, acq::kCommand, 1, 0);
      board.Write(kControl, acq::kSources, 1, 0);
      if (board.Read(kBusInterface, zaro::kLocalInputs, 4) & zaro::kLocalInterruptInput)
        failure = "Local interrupt was not turned off in Input/Output Circuitry. [F2.4]\t";
    }
    board.Write(kControl, acq::kSources, 1, 0);
    board.Write(kControl, acq::kStatus, 1, 0);
  }
  // Reached on every outcome. The interrupt is dropped before Restore, which may enable the
  // board's interrupts again.
  board.Write(kControl, acq::kCommand, 1, 0);
  swap.Restore();
  return failure;
}

}  // namespace diag
