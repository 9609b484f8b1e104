// The pieces the diagnostic tests are made of: the message a test leaves
// in its host's buffer, the register check, bounded polls, the swap of the
// bus-interface registers that keeps a test's interrupts off the bus, and
// the software-interrupt mapping that both boards' tests run.
#pragma once

#include <cstdint>
#include <functional>

#include "boardio.h"
#include "diaginterface.h"

namespace diag {

// The host's message buffer (kMessageSize bytes); every text is cut to fit.
class Message {
 public:
  explicit Message(char **message) : buffer_(message ? *message : nullptr) {}
  void Set(const char *text);
  void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void Append(const char *text);
  void Clear() { Set(""); }

 private:
  char *buffer_;
};

// Writes the value, reads it back and compares (low byte for width 1, low
// 16 bits for width 2): kPassed, or kFailed with the register's text in the
// buffer.
std::int32_t CheckRegister(const Board &board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                           std::uint32_t expected, Message &message);

// A poll reads at most this many times.
constexpr int kPollReads = 101;
// Reads the register until `done` holds for what it reads: at least one
// read, and no more once *reads (counted on) reaches `limit`.
bool Poll(const Board &board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
          const std::function<bool(std::uint32_t)> &done, int *reads, int limit = kPollReads);

// The bus interface's local interrupt enables and interrupt control
// (zaro::kLocalEnable, zaro::kIntControl): the swap keeps them and turns
// the board's interrupts off; Restore puts the kept values back.
class BusRegisterSwap {
 public:
  explicit BusRegisterSwap(const Board &board);
  void Restore();

 private:
  const Board &board_;
  std::uint32_t localEnable_;
  std::uint32_t control_;
};

// The software interrupt through the control circuitry's local and master
// status to the bus interface, with the bus registers swapped around it and
// every register it set cleared on every outcome: null when it passes, else
// the failing step's text.
const char *SoftwareInterruptMapping(const Board &board);

}  // namespace diag
