#include "acquisition.h"

namespace vyraboard {

AcquisitionLogic::AcquisitionLogic(const BoardConfig &config)
    : triggerLines_(config.triggerLines), version_(config.acquisitionId) {
  const ModelInfo *m = FindModel(config.model);
  familyB_ = m && m->familyB;
  hasMemoryFpga_ = m && m->memoryFpga;
  hasColourFpga_ = m && m->colourFpga;
  regs_.Write(kBusPins, 1, 0x06);  // clock high, data released: an idle bus
  if (config.i2cDecoderPresent) bus_.Attach(0x6F);
}

// Sources of register 0x08: bit 1 while a secondary source is pending.
std::uint8_t AcquisitionLogic::PendingSources() const { return secondary_ & 0x07 ? 0x02 : 0x00; }

bool AcquisitionLogic::InterruptAsserted() const {
  return familyB_ && (regs_.Byte(kIntEnable) & PendingSources()) != 0;
}

void AcquisitionLogic::SetSecondarySource(std::uint8_t bit, bool on) {
  secondary_ = static_cast<std::uint8_t>(on ? secondary_ | bit : secondary_ & ~bit);
}

std::uint8_t AcquisitionLogic::Byte(std::uint32_t at) const {
  switch (at) {
    case kBusPins:
      return static_cast<std::uint8_t>((regs_.Byte(at) & ~1u) | (bus_.Data() ? 1 : 0));
    case kTriggerLines:
      return triggerLines_;
    case kVersion:
      return version_;
    case kIntEnable:
      if (familyB_) return static_cast<std::uint8_t>(regs_.Byte(at) & PendingSources());
      return regs_.Byte(at);
    case kSecondary:
      return familyB_ ? secondary_ : regs_.Byte(at);
    case kStatus:
      if (!hasMemoryFpga_) return regs_.Byte(at);
      return static_cast<std::uint8_t>((regs_.Byte(at) & ~0x40u) |
                                       (memoryFpga_.State() == FpgaLoader::Phase::Ready || memoryFpga_.Done() ? 0x40 : 0));
    case kColourFpga:
      if (!hasColourFpga_) return regs_.Byte(at);
      return static_cast<std::uint8_t>((colourFpga_.State() == FpgaLoader::Phase::Ready ? 0x01 : 0) |
                                       (colourFpga_.Done() ? 0x02 : 0));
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
    if (at == kTriggerLines || at == kVersion || (familyB_ && at == kSecondary)) continue;
    regs_.Write(at, 1, value >> (8 * i));
  }
  if (Touches(offset, width, kRouteStrobe, 1)) {
    const std::uint8_t v = regs_.Byte(kRouteStrobe);
    strobe_ = v == 0xFF ? 0 : v;
  }
  if (Touches(offset, width, kRouteData, 1)) RouteWritten(regs_.Byte(kRouteData));
  if (Touches(offset, width, kBusPins, 1)) {
    const std::uint8_t pins = regs_.Byte(kBusPins);
    bus_.Drive((pins & 2) != 0, (pins & 4) != 0 || (pins & 1) != 0);
  }
  if (hasMemoryFpga_ && Touches(offset, width, kFpgaControl, 1))
    memoryFpga_.Program((regs_.Byte(kFpgaControl) & 0x04) != 0);
  if (hasColourFpga_ && Touches(offset, width, kColourFpga, 1))
    colourFpga_.Program((regs_.Byte(kColourFpga) & 0x10) != 0);
  // Only whole words on the data port configure, and only while it is
  // routed to the FPGAs.
  if (offset == kFpgaData && width == 4 && (regs_.Byte(kFpgaControl) & 0x08)) {
    if (hasMemoryFpga_) memoryFpga_.Word(value);
    if (hasColourFpga_) colourFpga_.Word(value);
  }
}

void AcquisitionLogic::RouteWritten(std::uint8_t data) {
  const std::uint8_t select = regs_.Byte(kRouteSelect);
  const int line = select & 7;
  if (!(strobe_ & (1u << line))) return;
  switch (select & 0x60) {
    case 0x00: routes_[line].source = data; break;
    case 0x20: routes_[line].signal = data; break;
    case 0x40: routes_[line].output = data; break;
    default: break;
  }
}

}  // namespace vyraboard
