// The acquisition logic: byte registers one every 4 bytes from offset
// 0x2000 of window 0 (offsets here are relative to that). Register 0x6C
// carries the pins of the board's two-wire bus (bit 0 data out, bit 1
// clock, bit 2 releases the data line; reading bit 0 gives the data line's
// level); register 0x00 bit 5 enables writes to the configuration memory;
// registers 0x8C (trigger lines) and 0x1FC (the logic's version byte) are
// read-only. The other registers hold what is written until their
// behaviour is modelled.
#pragma once

#include <cstdint>

#include "boardmodels.h"
#include "i2cbus.h"
#include "regfile.h"

namespace vyraboard {

class AcquisitionLogic {
 public:
  static constexpr std::uint32_t kLength = 0x2000;
  static constexpr std::uint32_t kControl = 0x00;
  static constexpr std::uint32_t kBusPins = 0x6C;
  static constexpr std::uint32_t kTriggerLines = 0x8C;
  static constexpr std::uint32_t kVersion = 0x1FC;

  explicit AcquisitionLogic(const BoardConfig &config);

  std::uint32_t Read(std::uint32_t offset, int width) const;
  void Write(std::uint32_t offset, int width, std::uint32_t value);

  bool RomWriteEnabled() const { return (regs_.Byte(kControl) & 0x20) != 0; }
  I2cBus &Bus() { return bus_; }
  const I2cBus &Bus() const { return bus_; }

 private:
  std::uint8_t Byte(std::uint32_t at) const;

  RegisterFile regs_{kLength};
  std::uint8_t triggerLines_;
  std::uint8_t version_;
  I2cBus bus_;
};

}  // namespace vyraboard
