/*
 * Answers a host's reads and writes of a video capture board's registers and keeps the capture
 * state behind them. Write stores the bytes in regs_ and passes them on to what they control:
 * start and arm, counters, triggers, routes, the serial bus and the FPGA loaders. Byte works out
 * what a register shows from the stored byte and the live state, Peek joins such bytes, and Read
 * adds the side effects of reading. Trigger and the frame methods move the capture along and set
 * latches, which InterruptAsserted weighs against enable bits the host wrote.
 */
#include "acquisition.h"

#include "orvoregs.h"
#include "videodecoderregs.h"

namespace vyraboard {

using namespace acq;

AcquisitionLogic::AcquisitionLogic(const BoardConfig &config)
    : triggerLines_(config.triggerLines),
      version_(config.acquisitionId),
      model_(config.model == 0x2853 ? 0x2851 : config.model),
      videoLocked_(config.videoLocked),
      pixelClock_(config.pixelClock),
      stickyStatus_(config.stickyFrameStatus),
      straySources_(static_cast<std::uint8_t>(config.strayFamilyBSources & kSourcesWithoutWork)) {
  // The lookup takes the configured number, while model_ already has 0x2853 turned into 0x2851. A
  // model that is not found leaves both family flags false, and InterruptAsserted then stays
  // false.
  const ModelInfo *m = FindModel(config.model);
  familyB_ = m && m->familyB;
  familyA_ = m && !m->familyB;
  skipsOneFewer_ = model_ == 0x2852 && config.Word(configrom::kWord54) == 1;
  hasMemoryFpga_ = m && m->memoryFpga;
  hasColourFpga_ = m && m->colourFpga;
  regs_.Write(kBusPins, 1, kPinClock | kPinRelease);  // clock high, data released: an idle bus
  if (config.i2cDecoderPresent) bus_.Attach(videodecoder::kAddress);
}

// Sources of register 0x08: bit 1 while a secondary source is pending.
// Bit 0 while an enabled frame status is latched (family B).
std::uint8_t AcquisitionLogic::PendingSources() const {
  std::uint8_t pending = secondary_ & 0x07 ? kSourceSecondary : 0x00;
  // The byte written to kStatus is an enable mask, while a family B read of that register shows
  // the latches. A latched bit counts only where the stored byte has the same bit.
  if (storedLatch_ & regs_.Byte(kStatus)) pending |= kSourceFrame;
  return static_cast<std::uint8_t>(pending | straySources_);
}

// This is a level, not a latch: it lasts while the command bit and the frame-end enable both stay
// written, and reading a status does not clear it.
bool AcquisitionLogic::LocalPending() const {
  return HasSoftwareInterrupt() && (regs_.Byte(kCommand) & kSoftInterrupt) && (regs_.Byte(kStatus) & kFrameEnd);
}

bool AcquisitionLogic::LocalInterruptAsserted() const { return LocalPending() && (regs_.Byte(kSources) & kSourceFrame); }

// Family A gates each latch with its own enable bit, kept in a separate register on the 0x2852.
// The software interrupt is not counted here; LocalInterruptAsserted reports it.
bool AcquisitionLogic::InterruptAsserted() const {
  if (familyA_) {
    if (Is2852())
      return (frameLatch_ && (regs_.Byte(m2852::kEnables) & m2852::kFrameEnable)) ||
             (pauseLatch_ && (regs_.Byte(m2852::kEnables) & m2852::kPauseEnable));
    return (frameLatch_ && (regs_.Byte(kStatus) & kFrameStatus)) || (pauseLatch_ && (regs_.Byte(kStatus) & kPauseStatus));
  }
  return familyB_ && (regs_.Byte(kSources) & PendingSources()) != 0;
}

std::uint8_t AcquisitionLogic::FamilyAByte(std::uint32_t at) const {
  // Blanking follows the number of status reads, not time: counts 0 and 1 show it off, 2 and 3 on,
  // then it repeats. A host loop that polls for either level therefore ends.
  const bool blank = (blankReads_ >> 1 & 1) != 0;
  if (Is2852()) {
    switch (at) {
      case m2852::kFrameStatus:
        return static_cast<std::uint8_t>((regs_.Byte(at) & 0x3F) | (frameLatch_ ? m2852::kFrameLatched : 0));
      case m2852::kStatus:
        return static_cast<std::uint8_t>((blank ? kVerticalBlank : 0) | (pauseLatch_ ? m2852::kPauseStatus : 0));
      case m2852::kScale: return pixelClock_ ? 0x01 : 0x00;
      case m2852::kLineControl: return static_cast<std::uint8_t>(regs_.Byte(at) & ~m2852::kOddField);
      default: return regs_.Byte(at);
    }
  }
  switch (at) {
    case kStatus:
      return static_cast<std::uint8_t>((frameLatch_ ? kFrameStatus : 0) | (regs_.Byte(kCommand) & kSoftInterrupt ? kFrameEnd : 0) |
                                       (blank ? kVerticalBlank : 0) | (pauseLatch_ ? kPauseStatus : 0));
    case kInputControl: return static_cast<std::uint8_t>((regs_.Byte(at) & ~kPixelClock) | (pixelClock_ ? kPixelClock : 0));
    case kInputStatus: return static_cast<std::uint8_t>((regs_.Byte(at) & ~kInputLocked) | (videoLocked_ ? kInputLocked : 0));
    default: return regs_.Byte(at);
  }
}

// Write calls this for family B too. In a command byte reset wins over start, and start over arm;
// the frame and pause latches survive all three.
void AcquisitionLogic::FamilyAWritten(std::uint32_t at, std::uint8_t value) {
  if (at == kCommand) {
    if (value & kResetLogic) {
      going_ = armed_ = armedWhileGoing_ = paused_ = false;
    } else if (value & kStart) {
      going_ = true;
      armed_ = armedWhileGoing_ = paused_ = false;
    } else if (value & kArm) {
      // going_ is copied before the next line clears it, because FrameBegins pauses only a capture
      // that was running when it was armed.
      armedWhileGoing_ = going_;
      armed_ = true, going_ = false;
    }
  } else if (at == m2852::kStatus && Is2852() && (value & m2852::kReset)) {
    going_ = armed_ = armedWhileGoing_ = paused_ = false;
  } else if (at == (Is2852() ? m2852::kSkip : kSkip)) {
    // With skipsOneFewer_ a written 3 skips 2 frames, and 0 stays 0 instead of wrapping round.
    // FrameBegins uses the count up, so a later start skips nothing unless the register is written
    // again.
    skip_ = skipsOneFewer_ && value ? value - 1u : value;
  }
}

// Ignored unless armed, and one arming serves one trigger. After a pause it only latches the frame
// status; paused_ stays set until a start or a reset.
void AcquisitionLogic::Trigger() {
  if (!armed_) return;
  armed_ = armedWhileGoing_ = false;
  if (paused_) frameLatch_ = true;  // the pause is over: the logic waits to be started
  else going_ = true;
}

// Returns true when the frame now beginning is to be captured. The first frame after arming a
// running family A capture latches the pause, once, since paused_ blocks a repeat.
bool AcquisitionLogic::FrameBegins() {
  if (familyA_ && armed_ && armedWhileGoing_ && !paused_) {
    paused_ = true;
    pauseLatch_ = true;
  }
  if (!going_) return false;
  // Only frames seen while going use up the count: with skip_ at 2, two calls return false and the
  // third true.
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
  // The line positions are signed: a start of 0xFFFE is -2, so an end of 238 gives 240 lines, or
  // 480 with both fields. An empty or reversed window gives 0.
  const auto y0 = static_cast<std::int16_t>(Is2852() ? Pair(m2852::kY0High, m2852::kY0Low) : Pair(kY0High, kY0Low));
  const auto y1 = static_cast<std::int16_t>(Is2852() ? Pair(m2852::kY1High, m2852::kY1Low) : Pair(kY1High, kY1Low));
  const int lines = y1 - y0;
  if (lines <= 0) return 0;
  const std::uint8_t control = regs_.Byte(kControl);
  const bool bothFields = Is2852() ? (control & 0xC0) != 0 : (control & 0x08) != 0;
  return static_cast<std::uint32_t>(lines) * (bothFields ? 2 : 1);
}

std::uint32_t AcquisitionLogic::LineBytes() const {
  const int x0 = Is2852() ? Pair(m2852::kX0High, m2852::kX0Low) : Pair(kX0High, kX0Low);
  const int x1 = Is2852() ? Pair(m2852::kX1High, m2852::kX1Low) : Pair(kX1High, kX1Low);
  // Each scale step halves the width: 640 at step 1 gives 320. The stored byte is read directly
  // because on the 0x2852 Byte shows the pixel clock flag in its place.
  const int s = (regs_.Byte(Is2852() ? m2852::kScale : kScale) >> 4) & 3;
  return x1 > x0 ? static_cast<std::uint32_t>(x1 - x0) >> s : 0;
}

void AcquisitionLogic::FrameEnded() { frameLatch_ = true; }

// Family B's status and interrupt use storedLatch_; family A's use frameLatch_, which FrameEnded
// sets.
void AcquisitionLogic::FrameStored() { storedLatch_ = kFrameStatus | kFrameEnd; }

void AcquisitionLogic::SetSecondarySource(std::uint8_t bit, bool on) {
  secondary_ = static_cast<std::uint8_t>(on ? secondary_ | bit : secondary_ & ~bit);
}

// Has no side effects, so Peek can use it freely. The order matters: family and model cases come
// first and hide the shared switch below for their offsets.
std::uint8_t AcquisitionLogic::Byte(std::uint32_t at) const {
  if (familyA_ && (at == m2852::kFrameStatus || at == kStatus || at == m2852::kScale || at == m2852::kLineControl ||
                   at == kInputControl || at == kInputStatus))
    return FamilyAByte(at);
  if (model_ == 0x2851) {
    if (at == kSources) return static_cast<std::uint8_t>((regs_.Byte(at) & ~kSourceFrame) | (LocalPending() ? kSourceFrame : 0));
    if (at == kTriggerLevel) return trigger_.Level(regs_.Byte(ExternalDrive(0)));
    if (at == kTriggerLatches) return trigger_.Latch();
  }
  if (familyB_) {
    std::uint8_t armed;
    // `armed` has no value until StatusByte returns true, so it must not be used otherwise.
    if (counters_.StatusByte(at, &armed)) return armed;
    if (at == kRouteStrobe) return event_.Status();
  }
  switch (at) {
    case kBusPins:
      return static_cast<std::uint8_t>((regs_.Byte(at) & ~kPinData) | (bus_.Data() ? kPinData : 0));
    case kTriggerLines:
      return triggerLines_;
    case kVersion:
      return version_;
    case kSources:
      // The stored enables mask the pending sources, but a software interrupt shows in the frame
      // bit even when that source is not enabled.
      if (familyB_) return static_cast<std::uint8_t>((regs_.Byte(at) & PendingSources()) | (LocalPending() ? kSourceFrame : 0));
      return regs_.Byte(at);
    case kSecondary:
      return familyB_ ? secondary_ : regs_.Byte(at);
    case kStatus: {
      if (!familyB_) return regs_.Byte(at);
      std::uint8_t v = static_cast<std::uint8_t>(storedLatch_ | (going_ ? kAcquiring : 0) |
                                                 (blankReads_ >> 1 & 1 ? kVerticalBlank : 0));
      // The software interrupt shows beside the frame end, for as long as
      // it is raised.
      if (regs_.Byte(kCommand) & kSoftInterrupt) v |= kFrameEnd;
      // One flag covers both stages, so it stays up once loading is done; the colour FPGA has a
      // flag for each.
      if (hasMemoryFpga_ && (memoryFpga_.State() == FpgaLoader::Phase::Ready || memoryFpga_.Done()))
        v |= kMemoryFpgaReady;
      return v;
    }
    case kInputControl:
      if (!familyB_) return regs_.Byte(at);
      return static_cast<std::uint8_t>((regs_.Byte(at) & ~kPixelClock) | (pixelClock_ ? kPixelClock : 0));
    case kColourFpga:
      if (!hasColourFpga_) return regs_.Byte(at);
      return static_cast<std::uint8_t>((colourFpga_.State() == FpgaLoader::Phase::Ready ? kColourFpgaReady : 0) |
                                       (colourFpga_.Done() ? kColourFpgaDone : 0));
    default:
      return regs_.Byte(at);
  }
}

// The lowest offset gives the lowest byte: 0x34 then 0x12 reads as 0x1234. The width must not
// exceed 4, or the shift passes 32 bits.
std::uint32_t AcquisitionLogic::Peek(std::uint32_t offset, int width) const {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(Byte(offset + static_cast<std::uint32_t>(i))) << (8 * i);
  return v;
}

std::uint32_t AcquisitionLogic::Read(std::uint32_t offset, int width) {
  // The value is taken before the latches are cleared, so the read that clears a latch still
  // reports it.
  const std::uint32_t v = Peek(offset, width);
  if (familyA_) {
    const bool status = Touches(offset, width, kStatus, 1);
    if (status) blankReads_ += 1;
    // On the 0x2852 the two latches sit in separate registers and are cleared separately;
    // elsewhere one kStatus read clears both.
    const bool frameRead = Touches(offset, width, Is2852() ? m2852::kFrameStatus : kStatus, 1);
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
    // These registers are read-only to the host: the byte is dropped before it can reach regs_,
    // and the rest of a wider write goes on.
    if (at == kTriggerLines || at == kVersion || (familyB_ && at == kSecondary)) continue;
    regs_.Write(at, 1, value >> (8 * i));
    if (familyA_ || familyB_) FamilyAWritten(at, static_cast<std::uint8_t>(value >> (8 * i)));
    if (familyB_) counters_.Written(at, static_cast<std::uint8_t>(value >> (8 * i)));
  }
  if (familyB_) {
    // The event interrupt takes the data byte at the index written.
    if (Touches(offset, width, kRouteSelect, 1)) event_.IndexWritten(regs_.Byte(kRouteSelect), regs_.Byte(kRouteData));
    if (Touches(offset, width, kRouteStrobe, 1)) event_.StatusWritten();
    // Runs on every family B write, after the counters and the index have taken their new bytes.
    event_.Update(counters_);
  }
  if (model_ == 0x2851) {
    // The trigger test path takes the data byte at the index last written.
    if (Touches(offset, width, kRouteData, 1)) trigger_.DataWritten(regs_.Byte(kRouteSelect), regs_.Byte(kRouteData));
    if (Touches(offset, width, kTriggerLatches, 1)) trigger_.LatchWritten(regs_.Byte(kTriggerLatches));
  }
  if (Touches(offset, width, kRouteStrobe, 1)) {
    // The strobe is updated before RouteWritten runs below, so a write that covers both registers
    // routes its data under the new strobe.
    const std::uint8_t v = regs_.Byte(kRouteStrobe);
    strobe_ = v == kReleaseStrobes ? 0 : v;
  }
  if (Touches(offset, width, kRouteData, 1)) RouteWritten(regs_.Byte(kRouteData));
  if (Touches(offset, width, kBusPins, 1)) {
    const std::uint8_t pins = regs_.Byte(kBusPins);
    // The data line is driven low only when the release and data bits are both clear.
    bus_.Drive((pins & kPinClock) != 0, (pins & kPinRelease) != 0 || (pins & kPinData) != 0);
  }
  if (hasMemoryFpga_ && Touches(offset, width, kFpgaControl, 1))
    memoryFpga_.Program((regs_.Byte(kFpgaControl) & kMemoryFpgaProgram) != 0);
  if (hasColourFpga_ && Touches(offset, width, kColourFpga, 1))
    colourFpga_.Program((regs_.Byte(kColourFpga) & kColourFpgaProgram) != 0);
  // Only whole words on the data port configure, and only while it is
  // routed to the FPGAs.
  if (offset == kFpgaData && width == 4 && (regs_.Byte(kFpgaControl) & kFpgaDataRoute)) {
    if (hasMemoryFpga_) memoryFpga_.Word(value);
    if (hasColourFpga_) colourFpga_.Word(value);
  }
}

void AcquisitionLogic::RouteWritten(std::uint8_t data) {
  const std::uint8_t select = regs_.Byte(kRouteSelect);
  const int line = select & kSelectLine;
  if (!(strobe_ & (1u << line))) return;
  switch (select & kSelectWhat) {
    case kSelectSource: routes_[line].source = data; break;
    case kSelectBus: routes_[line].signal = data; break;
    case kSelectOutput: routes_[line].output = data; break;
    default: break;
  }
}

}  // namespace vyraboard
