#include "acquisition.h"

namespace vyraboard {

AcquisitionLogic::AcquisitionLogic(const BoardConfig &config)
    : triggerLines_(config.triggerLines),
      version_(config.acquisitionId),
      model_(config.model == 0x2853 ? 0x2851 : config.model),
      videoLocked_(config.videoLocked),
      pixelClock_(config.pixelClock),
      stickyStatus_(config.stickyFrameStatus),
      straySources_(static_cast<std::uint8_t>(config.strayFamilyBSources & 0x0C)) {
  const ModelInfo *m = FindModel(config.model);
  familyB_ = m && m->familyB;
  familyA_ = m && !m->familyB;
  skipsOneFewer_ = model_ == 0x2852 && config.Word(kRomWord54) == 1;
  hasMemoryFpga_ = m && m->memoryFpga;
  hasColourFpga_ = m && m->colourFpga;
  regs_.Write(kBusPins, 1, 0x06);  // clock high, data released: an idle bus
  if (config.i2cDecoderPresent) bus_.Attach(0x6F);
}

// Sources of register 0x08: bit 1 while a secondary source is pending.
// Bit 0 while an enabled frame status is latched (family B).
std::uint8_t AcquisitionLogic::PendingSources() const {
  std::uint8_t pending = secondary_ & 0x07 ? 0x02 : 0x00;
  if (storedLatch_ & regs_.Byte(kStatus)) pending |= 0x01;
  return static_cast<std::uint8_t>(pending | straySources_);
}

bool AcquisitionLogic::LocalPending() const {
  return HasSoftwareInterrupt() && (regs_.Byte(0x04) & 0x01) && (regs_.Byte(kStatus) & 0x02);
}

bool AcquisitionLogic::LocalInterruptAsserted() const { return LocalPending() && (regs_.Byte(kIntEnable) & 0x01); }

bool AcquisitionLogic::InterruptAsserted() const {
  if (familyA_) {
    if (Is2852()) return (frameLatch_ && (regs_.Byte(kIntEnable) & 0x80)) || (pauseLatch_ && (regs_.Byte(kIntEnable) & 0x02));
    return (frameLatch_ && (regs_.Byte(kStatus) & 0x01)) || (pauseLatch_ && (regs_.Byte(kStatus) & 0x10));
  }
  return familyB_ && (regs_.Byte(kIntEnable) & PendingSources()) != 0;
}

std::uint8_t AcquisitionLogic::FamilyAByte(std::uint32_t at) const {
  const bool blank = (blankReads_ >> 1 & 1) != 0;
  if (Is2852()) {
    switch (at) {
      case 0x04: return static_cast<std::uint8_t>((regs_.Byte(at) & 0x3F) | (frameLatch_ ? 0x80 : 0));
      case kStatus: return static_cast<std::uint8_t>((blank ? 0x04 : 0) | (pauseLatch_ ? 0x02 : 0));
      case kSecondary: return pixelClock_ ? 0x01 : 0x00;
      case 0x1C: return static_cast<std::uint8_t>(regs_.Byte(at) & 0x7F);
      default: return regs_.Byte(at);
    }
  }
  switch (at) {
    case kStatus:
      return static_cast<std::uint8_t>((frameLatch_ ? 0x01 : 0) | (regs_.Byte(0x04) & 0x01 ? 0x02 : 0) | (blank ? 0x04 : 0) |
                                       (pauseLatch_ ? 0x10 : 0));
    case 0x7C: return static_cast<std::uint8_t>((regs_.Byte(at) & 0x7F) | (pixelClock_ ? 0x80 : 0));
    case 0x148: return static_cast<std::uint8_t>((regs_.Byte(at) & ~0x04u) | (videoLocked_ ? 0x04 : 0));
    default: return regs_.Byte(at);
  }
}

void AcquisitionLogic::FamilyAWritten(std::uint32_t at, std::uint8_t value) {
  if (at == 0x04) {
    if (value & 0x80) {
      going_ = armed_ = armedWhileGoing_ = paused_ = false;
    } else if (value & 0x04) {
      going_ = true;
      armed_ = armedWhileGoing_ = paused_ = false;
    } else if (value & 0x10) {
      armedWhileGoing_ = going_;
      armed_ = true, going_ = false;
    }
  } else if (at == kStatus && Is2852() && (value & 0x40)) {
    going_ = armed_ = armedWhileGoing_ = paused_ = false;
  } else if (at == (Is2852() ? 0x18u : 0x28u)) {
    skip_ = skipsOneFewer_ && value ? value - 1u : value;
  }
}

void AcquisitionLogic::Trigger() {
  if (!armed_) return;
  armed_ = armedWhileGoing_ = false;
  if (paused_) frameLatch_ = true;  // the pause is over: the logic waits to be started
  else going_ = true;
}

bool AcquisitionLogic::FrameBegins() {
  if (familyA_ && armed_ && armedWhileGoing_ && !paused_) {
    paused_ = true;
    pauseLatch_ = true;
  }
  if (!going_) return false;
  if (skip_ > 0) {
    --skip_;
    return false;
  }
  return true;
}

std::uint16_t AcquisitionLogic::Pair(std::uint32_t high, std::uint32_t low) const {
  return static_cast<std::uint16_t>(regs_.Byte(high) << 8 | regs_.Byte(low));
}

std::uint32_t AcquisitionLogic::FrameLines() const {
  const auto y0 = static_cast<std::int16_t>(Is2852() ? Pair(0x30, 0x34) : Pair(0x194, 0x190));
  const auto y1 = static_cast<std::int16_t>(Is2852() ? Pair(0x38, 0x3C) : Pair(0x19C, 0x198));
  const int lines = y1 - y0;
  if (lines <= 0) return 0;
  const std::uint8_t control = regs_.Byte(kControl);
  const bool bothFields = Is2852() ? (control & 0xC0) != 0 : (control & 0x08) != 0;
  return static_cast<std::uint32_t>(lines) * (bothFields ? 2 : 1);
}

std::uint32_t AcquisitionLogic::LineBytes() const {
  const int x0 = Is2852() ? Pair(0x20, 0x24) : Pair(0x184, 0x180);
  const int x1 = Is2852() ? Pair(0x28, 0x2C) : Pair(0x18C, 0x188);
  const int s = (regs_.Byte(Is2852() ? 0x10 : 0x20) >> 4) & 3;
  return x1 > x0 ? static_cast<std::uint32_t>(x1 - x0) >> s : 0;
}

void AcquisitionLogic::FrameEnded() { frameLatch_ = true; }

void AcquisitionLogic::FrameStored() { storedLatch_ = 0x03; }

void AcquisitionLogic::SetSecondarySource(std::uint8_t bit, bool on) {
  secondary_ = static_cast<std::uint8_t>(on ? secondary_ | bit : secondary_ & ~bit);
}

std::uint8_t AcquisitionLogic::Byte(std::uint32_t at) const {
  if (familyA_ && (at == 0x04 || at == kStatus || at == kSecondary || at == 0x1C || at == 0x7C || at == 0x148))
    return FamilyAByte(at);
  if (model_ == 0x2851) {
    if (at == kIntEnable) return static_cast<std::uint8_t>((regs_.Byte(at) & ~1u) | (LocalPending() ? 1 : 0));
    if (at == TriggerLine::kLevel) return trigger_.Level(regs_.Byte(TriggerLine::kPolarity));
    if (at == TriggerLine::kLatch) return trigger_.Latch();
  }
  if (familyB_) {
    std::uint8_t armed;
    if (counters_.StatusByte(at, &armed)) return armed;
    if (at == EventInterrupt::kStatus) return event_.Status();
  }
  switch (at) {
    case kBusPins:
      return static_cast<std::uint8_t>((regs_.Byte(at) & ~1u) | (bus_.Data() ? 1 : 0));
    case kTriggerLines:
      return triggerLines_;
    case kVersion:
      return version_;
    case kIntEnable:
      if (familyB_) return static_cast<std::uint8_t>((regs_.Byte(at) & PendingSources()) | (LocalPending() ? 1 : 0));
      return regs_.Byte(at);
    case kSecondary:
      return familyB_ ? secondary_ : regs_.Byte(at);
    case kStatus: {
      if (!familyB_) return regs_.Byte(at);
      std::uint8_t v = static_cast<std::uint8_t>(storedLatch_ | (going_ ? 0x80 : 0) | (blankReads_ >> 1 & 1 ? 0x04 : 0));
      // The software interrupt shows beside the frame end, for as long as
      // it is raised.
      if (regs_.Byte(0x04) & 0x01) v |= 0x02;
      if (hasMemoryFpga_ && (memoryFpga_.State() == FpgaLoader::Phase::Ready || memoryFpga_.Done())) v |= 0x40;
      return v;
    }
    case 0x7C:
      if (!familyB_) return regs_.Byte(at);
      return static_cast<std::uint8_t>((regs_.Byte(at) & 0x7F) | (pixelClock_ ? 0x80 : 0));
    case kColourFpga:
      if (!hasColourFpga_) return regs_.Byte(at);
      return static_cast<std::uint8_t>((colourFpga_.State() == FpgaLoader::Phase::Ready ? 0x01 : 0) |
                                       (colourFpga_.Done() ? 0x02 : 0));
    default:
      return regs_.Byte(at);
  }
}

std::uint32_t AcquisitionLogic::Peek(std::uint32_t offset, int width) const {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(Byte(offset + static_cast<std::uint32_t>(i))) << (8 * i);
  return v;
}

std::uint32_t AcquisitionLogic::Read(std::uint32_t offset, int width) {
  const std::uint32_t v = Peek(offset, width);
  if (familyA_) {
    const bool status = Touches(offset, width, kStatus, 1);
    if (status) blankReads_ += 1;
    const bool frameRead = Touches(offset, width, Is2852() ? 0x04u : kStatus, 1);
    if (frameRead && !stickyStatus_) frameLatch_ = false;
    if (status && !stickyStatus_) pauseLatch_ = false;
  } else if (familyB_ && Touches(offset, width, kStatus, 1)) {
    blankReads_ += 1;
    if (!stickyStatus_) storedLatch_ = 0;
  }
  return v;
}

void AcquisitionLogic::Write(std::uint32_t offset, int width, std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    if (at == kTriggerLines || at == kVersion || (familyB_ && at == kSecondary)) continue;
    regs_.Write(at, 1, value >> (8 * i));
    if (familyA_ || familyB_) FamilyAWritten(at, static_cast<std::uint8_t>(value >> (8 * i)));
    if (familyB_) counters_.Written(at, static_cast<std::uint8_t>(value >> (8 * i)));
  }
  if (familyB_) {
    if (Touches(offset, width, EventInterrupt::kIndex, 1))
      event_.IndexWritten(regs_.Byte(EventInterrupt::kIndex), regs_.Byte(EventInterrupt::kData));
    if (Touches(offset, width, EventInterrupt::kStatus, 1)) event_.StatusWritten();
    event_.Update(counters_);
  }
  if (model_ == 0x2851) {
    if (Touches(offset, width, TriggerLine::kData, 1))
      trigger_.DataWritten(regs_.Byte(TriggerLine::kIndex), regs_.Byte(TriggerLine::kData));
    if (Touches(offset, width, TriggerLine::kLatch, 1)) trigger_.LatchWritten(regs_.Byte(TriggerLine::kLatch));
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
