#include "zaro.h"

namespace vyraboard {

Zaro::Zaro(const BoardConfig &config) : pciId_(config.pciId), signature_(config.zaroSignature) {}

bool Zaro::InterruptAsserted() const {
  const std::uint32_t control = regs_.Word(kIntControl);
  return (control & 0x80000000u) &&
         ((sources_ & control & 0x7FFFFFFFu) || (localInputs_ & regs_.Word(kLocalEnable) & 0x03000000u));
}

void Zaro::SetSources(std::uint32_t bits, bool on) {
  sources_ = on ? sources_ | bits : sources_ & ~bits;
}

void Zaro::SetLocalInput(std::uint32_t bit, bool on) {
  localInputs_ = on ? localInputs_ | bit : localInputs_ & ~bit;
}

std::uint32_t Zaro::Register(std::uint32_t reg) const {
  switch (reg) {
    case kPciId:
      return pciId_;
    case kSignature:
      return signature_;
    case kIntStatus:
      return sources_ | (InterruptAsserted() ? 0x80000000u : 0);
    case kLocalInputs:
      return localInputs_;
    default:
      return regs_.Word(reg);
  }
}

std::uint32_t Zaro::Read(std::uint32_t offset, int width) const {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    v |= (Register(at & ~3u) >> (8 * (at & 3)) & 0xFF) << (8 * i);
  }
  return v;
}

void Zaro::Write(std::uint32_t offset, int width, std::uint32_t value) {
  // The identifier, the signature and the status registers are read-only.
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    const std::uint32_t reg = at & ~3u;
    if (reg == kPciId || reg == kSignature || reg == kIntStatus || reg == kLocalInputs) continue;
    regs_.Write(at, 1, value >> (8 * i));
  }
}

}  // namespace vyraboard
