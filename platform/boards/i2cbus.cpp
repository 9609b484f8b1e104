/*
 * Decodes the levels of two pins into bus transfers. Drive splits a register write into edges: a
 * rising clock samples the data line, a falling clock moves the phase on and changes what the
 * device puts out, and a data change while the clock is high restarts or ends the transfer. The
 * device's register pointer outlives the transfer, so a write can choose the register that a later
 * read begins at.
 */
#include "i2cbus.h"

namespace vyraboard {

I2cDevice &I2cBus::Attach(std::uint8_t address) {
  // Assigning into an existing entry keeps its place in the map, so pointers to the device,
  // target_ included, stay valid.
  devices_[address & 0x7F] = I2cDevice{};
  return devices_[address & 0x7F];
}

I2cDevice *I2cBus::Device(std::uint8_t address) {
  auto it = devices_.find(address & 0x7F);
  return it == devices_.end() ? nullptr : &it->second;
}

// Both pins may change in one register write. A falling clock is taken
// first and a rising clock last, so that data set up with the clock is
// seen as set up while the clock was low: the order a master means.
void I2cBus::Drive(bool clock, bool data) {
  if (clock_ && !clock) {
    clock_ = false;
    ClockFell();
    DataChanged(data);
  } else if (!clock_ && clock) {
    DataChanged(data);
    clock_ = true;
    ClockRose();
  } else {
    DataChanged(data);
  }
}

void I2cBus::DataChanged(bool data) {
  const bool before = Data();
  masterData_ = data;
  const bool after = Data();
  // The joint level counts, so a master change hidden by a device holding the line low is no
  // condition; with the clock low it is only data being set up.
  if (!clock_ || before == after) return;
  if (!after) {
    // Data falling while the clock is high: a start (or repeated start).
    events_.push_back({I2cEvent::Start});
    phase_ = Phase::Address;
    bits_ = 0;
    shift_ = 0;
    target_ = nullptr;
    deviceData_ = true;
  } else {
    events_.push_back({I2cEvent::Stop});
    phase_ = Phase::Idle;
    target_ = nullptr;
    deviceData_ = true;
  }
}

void I2cBus::ClockRose() {
  switch (phase_) {
    case Phase::Address:
    case Phase::Write:
      if (bits_ < 8) {
        shift_ = static_cast<std::uint8_t>(shift_ << 1 | (Data() ? 1 : 0));
        ++bits_;
      }
      break;
    case Phase::Read:
      clocked_ = true;
      break;
    case Phase::ReadAck:
      masterAcked_ = !Data();
      clocked_ = true;
      break;
    default:
      break;
  }
}

void I2cBus::LoadReadByte() {
  // Runs on the falling clock that ends an acknowledge, so the top bit is out before the next
  // rise. The pointer steps on even when a settling byte stands in for the register.
  shift_ = target_->registers[target_->pointer];
  const auto settling = target_->settlingReads.find(target_->pointer);
  if (settling != target_->settlingReads.end() && !settling->second.empty()) {
    shift_ = settling->second.front();
    settling->second.pop_front();
  }
  target_->pointer = static_cast<std::uint8_t>(target_->pointer + 1);
  bits_ = 0;
  clocked_ = false;
  deviceData_ = (shift_ & 0x80) != 0;
  phase_ = Phase::Read;
}

void I2cBus::ClockFell() {
  switch (phase_) {
    case Phase::Address:
      if (bits_ == 8) {
        // The low bit is the direction: 0xA1 addresses device 0x50 for reading.
        I2cDevice *d = Device(shift_ >> 1);
        target_ = d && d->present ? d : nullptr;
        events_.push_back({I2cEvent::Byte, shift_, target_ != nullptr});
        deviceData_ = target_ == nullptr;  // the acknowledge pulls the line low
        phase_ = Phase::AddressAck;
        firstWrite_ = true;
        reading_ = (shift_ & 1) != 0;
      }
      break;
    case Phase::AddressAck:
      deviceData_ = true;
      if (!target_) {
        phase_ = Phase::Ignore;
      } else if (reading_) {
        LoadReadByte();
      } else {
        phase_ = Phase::Write;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case Phase::Write:
      if (bits_ == 8) {
        if (firstWrite_) {
          target_->pointer = shift_;
          firstWrite_ = false;
        } else {
          target_->registers[target_->pointer] = shift_;
          target_->pointer = static_cast<std::uint8_t>(target_->pointer + 1);
        }
        events_.push_back({I2cEvent::Byte, shift_, true});
        deviceData_ = false;
        phase_ = Phase::WriteAck;
      }
      break;
    case Phase::WriteAck:
      deviceData_ = true;
      phase_ = Phase::Write;
      bits_ = 0;
      shift_ = 0;
      break;
    case Phase::Read:
      if (!clocked_) break;
      clocked_ = false;
      ++bits_;
      if (bits_ < 8) {
        // Highest bit first: after one pulse bit 6 goes out, after seven bit 0.
        deviceData_ = (shift_ >> (7 - bits_) & 1) != 0;
      } else {
        deviceData_ = true;  // released for the master's acknowledge
        phase_ = Phase::ReadAck;
        masterAcked_ = false;
        events_.push_back({I2cEvent::Byte, shift_, false});
      }
      break;
    case Phase::ReadAck:
      if (!clocked_) break;
      if (masterAcked_) {
        // The last event is still the byte just read, logged without its acknowledge, so the log
        // must not be cleared between the two.
        events_.back().acknowledged = true;
        LoadReadByte();
      }
      else phase_ = Phase::Ignore;
      break;
    default:
      break;
  }
}

}  // namespace vyraboard
