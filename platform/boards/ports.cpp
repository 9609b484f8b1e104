#include "ports.h"

namespace vyraboard {

// The ports are byte registers: only the low byte of an access at a
// register's offset counts; other offsets read zero and take nothing.

std::uint32_t LutPort::Read(std::uint32_t offset, int width) {
  switch (offset) {
    case 0:
      return index_;
    case 4: {
      const std::uint8_t v = table_[Bank()][address_];
      address_ = static_cast<std::uint8_t>(address_ + 1);
      return v;
    }
    case 8:
      return registers_[index_];
    default:
      return 0;
  }
}

void LutPort::Write(std::uint32_t offset, int width, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (offset) {
    case 0:
      index_ = address_ = byte;
      break;
    case 4:
      table_[Bank()][address_] = byte;
      address_ = static_cast<std::uint8_t>(address_ + 1);
      break;
    case 8:
      registers_[index_] = byte;
      break;
    default:
      break;
  }
}

std::uint32_t DecoderPort::Read(std::uint32_t offset, int width) const {
  if (offset == 0) return index_;
  if (offset == 4 && index_ == 7) return static_cast<std::uint8_t>((registers_[7] & ~0x21u) | (locked_ ? 1 : 0));
  if (offset == 4) return registers_[index_];
  return 0;
}

void DecoderPort::Write(std::uint32_t offset, int width, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  if (offset == 0) index_ = byte;
  else if (offset == 4) registers_[index_] = byte;
}

}  // namespace vyraboard
