#include "uart.h"

namespace vyraboard {
namespace {

using namespace uart;

constexpr std::uint8_t kTriggerLevels[4] = {1, 4, 8, 14};

}  // namespace

std::uint8_t Uart::ModemLines() const {
  if (!Loopback()) return camera_.ModemLines();
  // Looped back, the port's own outputs come back as its inputs: RTS as
  // CTS, DTR as DSR, OUT1 as RI, OUT2 as DCD.
  std::uint8_t lines = 0;
  if (modemControl_ & 0x02) lines |= SerialCamera::kCts;
  if (modemControl_ & kDtr) lines |= SerialCamera::kDsr;
  if (modemControl_ & 0x04) lines |= SerialCamera::kRi;
  if (modemControl_ & 0x08) lines |= SerialCamera::kDcd;
  return lines;
}

// Deltas of the modem status against the lines shown before: a change of
// CTS, DSR or DCD, and the end of a ring (RI falling).
void Uart::AddModemDeltas(std::uint8_t before) {
  const std::uint8_t after = ModemLines();
  const std::uint8_t changed = before ^ after;
  if (changed & SerialCamera::kCts) modemDeltas_ |= 0x01;
  if (changed & SerialCamera::kDsr) modemDeltas_ |= 0x02;
  if ((before & SerialCamera::kRi) && !(after & SerialCamera::kRi)) modemDeltas_ |= 0x04;
  if (changed & SerialCamera::kDcd) modemDeltas_ |= 0x08;
}

void Uart::ModemLinesChanged() {
  AddModemDeltas(shownLines_);
  shownLines_ = ModemLines();
}

std::uint8_t Uart::LineStatus() const {
  std::uint8_t status = kHoldingEmpty | kTransmitterEmpty;
  if (!receiver_.empty()) status |= kDataReady | receiver_.front().errors;
  if (overrun_) status |= kOverrun;
  if (fifoEnabled_)
    for (const Character &c : receiver_)
      if (c.errors) status |= kFifoError;
  return status;
}

std::uint8_t Uart::Identification() const {
  if ((intEnable_ & kEnableLineStatus) && (overrun_ || (!receiver_.empty() && receiver_.front().errors)))
    return kSourceLine;
  if (intEnable_ & kEnableReceived) {
    const std::size_t trigger = fifoEnabled_ ? triggerLevel_ : 1;
    if (receiver_.size() >= trigger) return kSourceReceived;
    if (!receiver_.empty()) return kSourceTimeout;
  }
  if ((intEnable_ & kEnableTransmitter) && holdingEmptyPending_) return kSourceTransmitter;
  if ((intEnable_ & kEnableModemStatus) && modemDeltas_) return kSourceModem;
  return kNothingPending;
}

void Uart::Receive(Character c) {
  if (receiver_.size() >= Depth()) {
    overrun_ = true;  // the character is lost
    return;
  }
  c.byte &= DataMask();
  receiver_.push_back(c);
}

void Uart::Transmit(std::uint8_t byte) {
  byte &= DataMask();
  if (Loopback()) {
    Receive(Character{byte, 0});
  } else {
    camera_.FromPort(byte, camera_.Understands(divisor_, lineControl_));
  }
  // The character left at once: the holding register is empty again.
  holdingEmptyPending_ = true;
}

void Uart::TakeFromLine() {
  if (Loopback()) return;
  while (camera_.HasOutput() && receiver_.size() < Depth()) {
    const std::uint8_t byte = camera_.TakeOutput();
    Receive(Character{byte, camera_.Understands(divisor_, lineControl_) ? std::uint8_t{0} : kFramingError});
  }
}

// Only the low byte of an access at a register's own offset counts; other
// offsets read zero and take nothing.
std::uint32_t Uart::Read(std::uint32_t offset, int width) {
  switch (offset) {
    case kData: {
      if (Dlab()) return divisor_ & 0xFF;
      if (receiver_.empty()) return 0;
      const std::uint8_t b = receiver_.front().byte;
      receiver_.pop_front();
      return b;
    }
    case kIntEnable:
      return Dlab() ? divisor_ >> 8 : intEnable_;
    case kIntId: {
      const std::uint8_t id = Identification();
      // Reading the identification acknowledges an empty transmitter.
      if (id == kSourceTransmitter) holdingEmptyPending_ = false;
      return id | (fifoEnabled_ ? 0xC0 : 0x00);
    }
    case kLineControl:
      return lineControl_;
    case kModemControl:
      return modemControl_;
    case kLineStatus: {
      const std::uint8_t status = LineStatus();
      // Reading clears the overrun and the error flags of the character at
      // the top of the receiver.
      overrun_ = false;
      if (!receiver_.empty()) receiver_.front().errors = 0;
      return status;
    }
    case kModemStatus: {
      const std::uint8_t status = static_cast<std::uint8_t>(modemDeltas_ | ModemLines());
      modemDeltas_ = 0;
      return status;
    }
    case kScratch:
      return scratch_;
    default:
      return 0;
  }
}

void Uart::Write(std::uint32_t offset, int width, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (offset) {
    case kData:
      if (Dlab()) divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | byte);
      else Transmit(byte);
      break;
    case kIntEnable:
      if (Dlab()) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | byte << 8);
      } else {
        // Enabling the transmitter interrupt while the holding register is
        // empty raises it at once.
        if (!(intEnable_ & kEnableTransmitter) && (byte & kEnableTransmitter)) holdingEmptyPending_ = true;
        intEnable_ = byte & 0x0F;
      }
      break;
    case kFifoControl: {
      const bool enable = (byte & 0x01) != 0;
      if (enable != fifoEnabled_ || (byte & 0x02)) {
        receiver_.clear();
        overrun_ = false;
      }
      fifoEnabled_ = enable;
      triggerLevel_ = kTriggerLevels[byte >> 6];
      break;
    }
    case kLineControl:
      lineControl_ = byte;
      break;
    case kModemControl:
      modemControl_ = byte & 0x1F;
      ModemLinesChanged();  // looped back, the outputs are the inputs
      break;
    case kScratch:
      scratch_ = byte;
      break;
    default:
      break;  // the line and modem status take no writes
  }
}

UartState Uart::State() const {
  return UartState{divisor_,      lineControl_,  intEnable_, modemControl_, fifoEnabled_, triggerLevel_,
                   static_cast<std::uint32_t>(receiver_.size()), scratch_};
}

}  // namespace vyraboard
