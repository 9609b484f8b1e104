#include "orvo.h"

namespace vyraboard {

std::uint32_t Orvo::Read(std::uint32_t offset, int width) const {
  if (!present_) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    std::uint32_t byte;
    if (at == kIdentity) byte = kIdentityValue & 0xFF;
    else if (at == kIdentity + 1) byte = kIdentityValue >> 8;
    else byte = regs_.Byte(at);
    v |= byte << (8 * i);
  }
  return v;
}

void Orvo::Write(std::uint32_t offset, int width, std::uint32_t value) {
  if (!present_) return;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    if (at == kIdentity || at == kIdentity + 1) continue;
    regs_.Write(at, 1, value >> (8 * i));
  }
}

}  // namespace vyraboard
