/*
 * Turns byte accesses at a few offsets into reads and writes of the tables and registers behind
 * them. An index written first picks what the following data accesses reach, so the order of
 * accesses matters.
 */
#include "ports.h"

namespace vyraboard {

// The ports are byte registers: only the low byte of an access at a
// register's offset counts; other offsets read zero and take nothing.

std::uint32_t LutPort::Read(std::uint32_t offset, int width) {
  switch (offset) {
    case lutport::kIndex:
      return index_;
    case lutport::kTableData: {
      const std::uint8_t v = table_[Bank()][address_];
      // The 8-bit address wraps from 255 to 0 within the same bank.
      address_ = static_cast<std::uint8_t>(address_ + 1);
      return v;
    }
    case lutport::kRegisterData:
      return registers_[index_];
    default:
      return 0;
  }
}

void LutPort::Write(std::uint32_t offset, int width, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (offset) {
    case lutport::kIndex:
      // Selecting the bank register also moves the table address to 0, so choose the bank first
      // and then write the starting index.
      index_ = address_ = byte;
      break;
    case lutport::kTableData:
      table_[Bank()][address_] = byte;
      address_ = static_cast<std::uint8_t>(address_ + 1);
      break;
    case lutport::kRegisterData:
      registers_[index_] = byte;
      break;
    default:
      break;
  }
}

std::uint32_t DecoderPort::Read(std::uint32_t offset, int width) const {
  using namespace decoderport;
  if (offset == kIndex) return index_;
  // Busy and locked are masked out of the stored byte, so writing them has no effect on what
  // status reads give.
  if (offset == kData && index_ == kStatus)
    return static_cast<std::uint8_t>((registers_[kStatus] & ~static_cast<std::uint32_t>(kBusy | kLocked)) |
                                     (locked_ ? kLocked : 0));
  if (offset == kData) return registers_[index_];
  return 0;
}

void DecoderPort::Write(std::uint32_t offset, int width, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  if (offset == decoderport::kIndex) index_ = byte;
  else if (offset == decoderport::kData) registers_[index_] = byte;
}

}  // namespace vyraboard
