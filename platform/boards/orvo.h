// The Orvo timing chip of the digital boards: 2 KB of registers from
// offset 0x2800 of window 0 (offsets here relative to that). The chip
// names itself in its 16-bit register 0x700 (0x158); without the chip the
// range holds nothing (reads zero).
//
// Counters 0 to 9 sit in pairs, pair p from offset 0x100 * p: register 0x90
// of the pair takes a reset command (4 resets the even counter, 8 the odd
// one); the 16-bit command register (0x0C even, 0x0E odd) arms the counter
// while its bit 0 is set and, with bit 2, loads the count from load value A
// (high half at 0x38 / 0x40, low half at 0x3A / 0x42; load value B follows
// at 0x3C / 0x44).
//
// Bits 8 and 9 of the pair's 16-bit status register 0x08 read whether its
// even and odd counter are armed.
//
// The trigger sequencer: register 0x500 takes 0x90000000 (clear the
// program), 0x40000000 (run) and 0x20000000 (stop); each 32-bit write to
// 0x514 appends a step word; 0x504 holds the step format, 0x510 the idle
// output word.
//
// Bus routing: 16-bit registers 0x7A6, 0x7A8, 0x7AA, 0x7AC carry one byte
// field per bus line (0 and 1, 2 and 3, 4 and 5, 6; the even line in the
// high byte) and 0x7B0, 0x7B2 one per timing-chip line (0 and 1, 2 and 3):
// 0x10 | (source + 8) routes the line from a source, 0 leaves it unrouted.
//
// The other registers (input configuration, modes, selects) hold what is
// written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvoregs.h"
#include "regfile.h"

namespace vyraboard {

class Orvo {
 public:
  struct Counter {
    bool armed = false;
    std::uint32_t count = 0;  // loaded from load value A
    int loads = 0;            // loads since the last reset
    int resets = 0;
  };
  struct Sequencer {
    bool running = false;
    std::vector<std::uint32_t> steps;
    bool overflow = false;  // steps written beyond the step memory
  };

  explicit Orvo(bool present) : present_(present) {}

  std::uint32_t Read(std::uint32_t offset, int width) const;
  void Write(std::uint32_t offset, int width, std::uint32_t value);
  std::uint32_t Word(std::uint32_t offset) const { return regs_.Word(offset); }

  const Counter &CounterState(int c) const { return counters_.at(static_cast<std::size_t>(c)); }
  const Sequencer &Program() const { return sequencer_; }
  // The routing field of a bus line (0-6) or of a timing-chip line (0-3).
  std::uint8_t BusRoute(int busLine) const;
  std::uint8_t LineRoute(int line) const;

 private:
  std::uint16_t Half(std::uint32_t offset) const { return static_cast<std::uint16_t>(regs_.Read(offset, 2)); }
  std::uint32_t LoadA(int c) const;
  std::uint8_t ArmedBits(int pair) const;
  void ResetCommand(int pair, std::uint16_t value);
  void Command(int c, std::uint16_t value);

  bool present_;
  RegisterFile regs_{orvo::kLength};
  std::array<Counter, orvo::kCounters> counters_{};
  Sequencer sequencer_;
};

}  // namespace vyraboard
