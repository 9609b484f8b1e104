// A two-wire (I2C) bus with the devices on it, as the board's acquisition
// logic exposes it through two pins the driver bit-bangs. The data line is
// open-drain: it reads low when the master or a device pulls it low. A
// device answers its 7-bit address with an acknowledge; the first byte
// written after the address sets its register pointer, later bytes are
// written at the pointer, reads come from it, and the pointer steps on
// after every byte. Start and stop conditions, and every byte with its
// acknowledge, are recorded so tests can follow a transfer.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace vyraboard {

struct I2cDevice {
  bool present = true;  // answers its address
  std::array<std::uint8_t, 256> registers{};
  std::uint8_t pointer = 0;
  // Bytes a register gives on its next reads, one a read, before it gives
  // its value again: a reading that settles, as a video decoder's gain does
  // after its automatic control is started.
  std::map<std::uint8_t, std::deque<std::uint8_t>> settlingReads;
};

struct I2cEvent {
  enum Kind { Start, Stop, Byte } kind;
  std::uint8_t value = 0;     // Byte: the byte on the bus
  bool acknowledged = false;  // by the device (written bytes) or the master (read bytes)
  bool operator==(const I2cEvent &o) const {
    return kind == o.kind && value == o.value && acknowledged == o.acknowledged;
  }
};

class I2cBus {
 public:
  // Puts a device at a 7-bit address (replacing one there).
  I2cDevice &Attach(std::uint8_t address);
  I2cDevice *Device(std::uint8_t address);

  // The master's pins: clock level and data output (true = released).
  void Drive(bool clock, bool data);
  // The level of the data line.
  bool Data() const { return masterData_ && deviceData_; }

  const std::vector<I2cEvent> &Events() const { return events_; }
  void ClearEvents() { events_.clear(); }

 private:
  enum class Phase { Idle, Address, AddressAck, Write, WriteAck, Read, ReadAck, Ignore };
  void DataChanged(bool data);
  void ClockRose();
  void ClockFell();
  void LoadReadByte();

  std::map<std::uint8_t, I2cDevice> devices_;
  std::vector<I2cEvent> events_;
  bool clock_ = true;
  bool masterData_ = true;
  bool deviceData_ = true;
  Phase phase_ = Phase::Idle;
  int bits_ = 0;
  std::uint8_t shift_ = 0;
  bool clocked_ = false;     // a clock pulse of the current read bit was seen
  bool masterAcked_ = false;
  bool firstWrite_ = true;
  bool reading_ = false;
  I2cDevice *target_ = nullptr;
};

}  // namespace vyraboard
