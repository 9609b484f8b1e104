// A block of plain registers: bytes that hold what is written, read back in
// widths of 1, 2 or 4 bytes, little-endian. The devices of a board keep
// their registers in one and apply side effects around it.
#pragma once

#include <cstdint>
#include <vector>

namespace vyraboard {

class RegisterFile {
 public:
  explicit RegisterFile(std::uint32_t length) : bytes_(length, 0) {}
  // Holds the bytes given, zero-filled or cut to the length.
  RegisterFile(std::uint32_t length, const std::vector<std::uint8_t> &initial) : bytes_(initial) {
    bytes_.resize(length, 0);
  }

  std::uint32_t Length() const { return static_cast<std::uint32_t>(bytes_.size()); }
  // Bytes beyond the block read as 0xFF and take no writes.
  std::uint32_t Read(std::uint32_t offset, int width) const {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
      const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
      v |= static_cast<std::uint32_t>(at < bytes_.size() ? bytes_[at] : 0xFF) << (8 * i);
    }
    return v;
  }
  void Write(std::uint32_t offset, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i) {
      const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
      if (at < bytes_.size()) bytes_[at] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  std::uint32_t Word(std::uint32_t offset) const { return Read(offset, 4); }
  void SetWord(std::uint32_t offset, std::uint32_t value) { Write(offset, 4, value); }
  std::uint8_t Byte(std::uint32_t offset) const { return static_cast<std::uint8_t>(Read(offset, 1)); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The bytes of a register of `regWidth` bytes at `reg` that an access of
// `width` bytes at `offset` touches: true when they overlap.
inline bool Touches(std::uint32_t offset, int width, std::uint32_t reg, int regWidth) {
  return offset < reg + static_cast<std::uint32_t>(regWidth) && reg < offset + static_cast<std::uint32_t>(width);
}

}  // namespace vyraboard
