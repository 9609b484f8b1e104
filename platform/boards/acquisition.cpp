#include "acquisition.h"

namespace vyraboard {

AcquisitionLogic::AcquisitionLogic(const BoardConfig &config)
    : triggerLines_(config.triggerLines), version_(config.acquisitionId) {
  regs_.Write(kBusPins, 1, 0x06);  // clock high, data released: an idle bus
  if (config.i2cDecoderPresent) bus_.Attach(0x6F);
}

std::uint8_t AcquisitionLogic::Byte(std::uint32_t at) const {
  switch (at) {
    case kBusPins:
      return static_cast<std::uint8_t>((regs_.Byte(at) & ~1u) | (bus_.Data() ? 1 : 0));
    case kTriggerLines:
      return triggerLines_;
    case kVersion:
      return version_;
    default:
      return regs_.Byte(at);
  }
}

std::uint32_t AcquisitionLogic::Read(std::uint32_t offset, int width) const {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(Byte(offset + static_cast<std::uint32_t>(i))) << (8 * i);
  return v;
}

void AcquisitionLogic::Write(std::uint32_t offset, int width, std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    if (at == kTriggerLines || at == kVersion) continue;
    regs_.Write(at, 1, value >> (8 * i));
  }
  if (Touches(offset, width, kBusPins, 1)) {
    const std::uint8_t pins = regs_.Byte(kBusPins);
    bus_.Drive((pins & 2) != 0, (pins & 4) != 0 || (pins & 1) != 0);
  }
}

}  // namespace vyraboard
