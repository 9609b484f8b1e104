// The Orvo timing chip of the digital boards: 2 KB of registers from
// offset 0x2800 of window 0 (offsets here relative to that). The chip
// names itself in its 16-bit register 0x700 (0x158); without the chip the
// range holds nothing (reads zero). The counter and routing registers hold
// what is written until their behaviour is modelled.
#pragma once

#include <cstdint>

#include "regfile.h"

namespace vyraboard {

class Orvo {
 public:
  static constexpr std::uint32_t kLength = 0x800;
  static constexpr std::uint32_t kIdentity = 0x700;
  static constexpr std::uint16_t kIdentityValue = 0x158;

  explicit Orvo(bool present) : present_(present) {}

  std::uint32_t Read(std::uint32_t offset, int width) const;
  void Write(std::uint32_t offset, int width, std::uint32_t value);
  std::uint32_t Word(std::uint32_t offset) const { return regs_.Word(offset); }

 private:
  bool present_;
  RegisterFile regs_{kLength};
};

}  // namespace vyraboard
