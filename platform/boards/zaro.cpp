/*
 * Answers the chip's registers and gathers its interrupt sources, while the DMA channels, the
 * reader and the FIFO keep their own state. Plain registers live in regs_, and Register works out
 * the others from that state at each look. Read adds the side effects of a driver's access to what
 * Peek shows. Write stores the bytes first and then acts on the stored command words. Feed and the
 * channel 3 methods drive the channels and raise sources, which stay set until the driver
 * acknowledges them.
 */
#include "zaro.h"

namespace vyraboard {

using namespace zaro;

Zaro::Zaro(const BoardConfig &config) : pciId_(config.pciId), signature_(config.zaroSignature) {}

// The master enable gates everything. Channel sources are latched and need their own enable bit,
// while local inputs are levels with enables in a separate register, so they drop only when
// SetLocalInput clears them.
bool Zaro::InterruptAsserted() const {
  return (enables_ & kIntMaster) &&
         ((sources_ & enables_ & ~kIntMaster) || (localInputs_ & regs_.Word(kLocalEnable) & kLocalInputMask));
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
    case kIntControl:
      return enables_;
    case kIntStatus:
      return sources_ | (InterruptAsserted() ? kIntMaster : 0);
    case kLocalInputs:
      return localInputs_;
    case kChannel1Command:
      // The stored start bit only tells what was last written, so it is replaced by whether the
      // channel or its reader is running now.
      return (regs_.Word(reg) & ~kStart) | (channel1_.Running() || reader_.Running() ? kStart : 0);
    case kChannel1Status:
      // Starting the reader aborts the channel's chain, so the channel's own idle and stopped bits
      // would be misleading while the reader works.
      return reader_.Running() ? channel1_.Status() & ~(kIdle | kStopped) : channel1_.Status();
    case kReaderWaiting:
      return reader_.Waiting();
    case kChannel1Tag:
      return channel1_.Running() ? channel1_.Tag() : regs_.Word(reg);
    case kChannel3Command:
      return (regs_.Word(reg) & ~kStart) | (channel3_.Running() ? kStart : 0);
    case kChannel3Current:
      return channel3_.Current();
    case kChannel3Status:
      return channel3_.Status();
    case kChannel3Count:
      return channel3Count_;
    case kFifoCount:
      return fifo_.Count();
    case kFifoStatus:
      return fifo_.Overflowed() ? kFifoOverflow : 0;
    default:
      return regs_.Word(reg);
  }
}

// Goes byte by byte so that an access may cross registers: two bytes at offset 3 give byte 3 of
// the first word, then byte 0 of the next. The value given stands in for register reg; Peek passes
// 0xFFFFFFFF, which no aligned offset can equal.
std::uint32_t Zaro::ReadBytes(std::uint32_t offset, int width, std::uint32_t reg, std::uint32_t value) const {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    const std::uint32_t word = (at & ~3u) == reg ? value : Register(at & ~3u);
    v |= (word >> (8 * (at & 3)) & 0xFF) << (8 * i);
  }
  return v;
}

std::uint32_t Zaro::Peek(std::uint32_t offset, int width) const { return ReadBytes(offset, width, 0xFFFFFFFFu, 0); }

std::uint32_t Zaro::Read(std::uint32_t offset, int width) {
  // Reading even one byte of the count clears all of it, so the value is taken first.
  if (Touches(offset, width, kChannel3Count, 4)) {
    const std::uint32_t v = Peek(offset, width);
    channel3Count_ = 0;
    return v;
  }
  // Only a full 4-byte read takes data out of the reader.
  if (offset == kReaderData && width == 4) return reader_.PopWord();
  // The FIFO's data register gives its oldest bytes, one per byte read.
  if (offset == kFifoData) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(fifo_.Pop()) << (8 * i);
    return v;
  }
  return Peek(offset, width);
}

void Zaro::Write(std::uint32_t offset, int width, std::uint32_t value) {
  if (offset == kIntControl && width == 4) {
    // Disable acts first, so a write with both disable and master leaves just the enables it
    // names. Without disable, enables add to those already set.
    if (value & kIntDisable) enables_ = 0;
    if (value & kIntAckChannel1) sources_ &= ~kChainEndSource;
    if (value & kIntAckChannel3) sources_ &= ~kChannel3Source;
    if (value & kIntMaster) enables_ |= kIntMaster | (value & kSourceEnables);
    else if (value & kChannel3Source) enables_ |= kChannel3Source;
    return;
  }
  if (offset == kFifoData) {
    fifo_.Push(static_cast<std::uint8_t>(value));
    return;
  }
  // The identifier, the signature and the status registers are read-only.
  for (int i = 0; i < width; ++i) {
    // Checked per byte, so a write that runs into a read-only register still stores its other
    // bytes.
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    const std::uint32_t reg = at & ~3u;
    if (reg == kPciId || reg == kSignature || reg == kIntStatus || reg == kLocalInputs || reg == kIntControl ||
        reg == kChannel1Status || reg == kFifoCount || reg == kFifoStatus || reg == kChannel3Current ||
        reg == kChannel3Status || reg == kReaderWaiting || reg == kReaderData)
      continue;
    regs_.Write(at, 1, value >> (8 * i));
  }
  if (Touches(offset, width, kChannel1Command, 4)) {
    // The whole stored word is acted on, even if only one byte of it was written.
    const std::uint32_t command = regs_.Word(kChannel1Command);
    if (command & kStopCommands) reader_.Stop();
    // A stop in the same word wins over start.
    if ((command & kStart) && !(command & kStopCommands) && (regs_.Word(kChannel1Mode) & kFifoReader)) {
      // The channel leaves any chain it followed and reads on-board memory.
      channel1_.Command(kAbort, 0);
      reader_.Start(regs_.Word(kChannel1Count));
    } else {
      // Starting a chain ends the reader, as both share channel 1.
      if (command & kStart) reader_.Stop();
      channel1_.SetTagged((regs_.Word(kChannel1Mode) & kTaggedDescriptors) != 0);
      channel1_.Command(command, regs_.Word(kChannel1Link));
    }
  }
  if (Touches(offset, width, kChannel3Count, 4)) channel3Count_ = regs_.Word(kChannel3Count);
  if (Touches(offset, width, kChannel3Command, 4)) {
    const std::uint32_t command = regs_.Word(kChannel3Command);
    // A new start counts frames from zero; a stop leaves the count to be read.
    if ((command & kStart) && !(command & kStopCommands)) channel3Count_ = 0;
    channel3_.Command(command, regs_.Word(kChannel3Link));
  }
  // Channel 2's reset empties its FIFO.
  if (Touches(offset, width, kChannel2Command, 4) && (regs_.Word(kChannel2Command) & kReset)) fifo_.Reset();
}

void Zaro::Feed(const std::uint8_t *data, std::uint32_t length, const DmaChannel::ListWrite &write) {
  if (channel1_.Feed(data, length, write)) SetSources(kChainEndSource, true);
}

// True means the channel stands at a descriptor that gives the frame a place. If it runs but
// reaches none, its source is raised; if it was not running, nothing is raised again.
bool Zaro::Channel3ToFrame(const DmaChannel::ListWrite &write) {
  if (!channel3_.Running()) return false;
  if (channel3_.RunToData(write)) return true;
  SetSources(kChannel3Source, true);
  return false;
}

// Call only once Channel3ToFrame has returned true and the frame is stored. Two frames stored
// since the last read make the count 2.
void Zaro::Channel3FrameDone(const DmaChannel::ListWrite &write) {
  channel3_.PassData();
  channel3Count_ += 1;
  // On to the next frame's descriptor, so that a chain that ends (or a ring
  // slot that holds) stops the channel as soon as the frame is stored.
  Channel3ToFrame(write);
}

}  // namespace vyraboard
