// The look-up table memory of the digital boards: 256 KB of 32-bit entries,
// seen in window 1 one 64 KB page at a time (page = bits 16-17 of ZARO
// register 0xD4) while the acquisition logic shows it there (register 0x14
// bit 1, with the configuration memory selected by ZARO register 0xF4).
// The 2872's table is 16 bits wide: the high half of every entry reads 0.
#pragma once

#include <cstdint>

#include "regfile.h"
#include "zaroregs.h"

namespace vyraboard {

class LutMemory {
 public:
  static constexpr std::uint32_t kLength = 0x40000;

  explicit LutMemory(bool narrow) : narrow_(narrow) {}

  static std::uint32_t Address(std::uint32_t pageSelect, std::uint32_t offset) {
    return ((pageSelect >> zaro::kPageShift & 3) << zaro::kPageShift) | (offset & 0xFFFF);
  }
  std::uint32_t Read(std::uint32_t address, int width) const { return entries_.Read(address, width); }
  void Write(std::uint32_t address, int width, std::uint32_t value) {
    entries_.Write(address, width, value);
    if (narrow_) entries_.Write((address & ~3u) + 2, 2, 0);
  }

 private:
  bool narrow_;
  RegisterFile entries_{kLength};
};

}  // namespace vyraboard
