// The family A boards' indexed byte ports.
//
// The look-up-table port: byte 0 selects an index (and sets the table
// address to it), byte 4 is the table's data (each read or write moves
// the address on by one), byte 8 is the data of the indexed register.
// Indexed register 0 bits 6-7 select which of the four table banks the
// data byte reaches.
//
// The decoder port: byte 0 selects an index, byte 4 is the data of the
// indexed decoder register. Register 7 reports the video input: bit 5 is
// never busy here, bit 0 is set while the decoder is locked to the input.
#pragma once

#include <array>
#include <cstdint>

#include "portregs.h"

namespace vyraboard {

class LutPort {
 public:
  std::uint32_t Read(std::uint32_t offset, int width);
  void Write(std::uint32_t offset, int width, std::uint32_t value);

  std::uint8_t Entry(int bank, std::uint8_t index) const { return table_[bank & 3][index]; }
  std::uint8_t Register(std::uint8_t index) const { return registers_[index]; }
  std::uint8_t Address() const { return address_; }

 private:
  int Bank() const { return registers_[lutport::kInputSelect] >> lutport::kBankShift; }

  std::uint8_t index_ = 0;
  std::uint8_t address_ = 0;
  std::array<std::array<std::uint8_t, 256>, 4> table_{};
  std::array<std::uint8_t, 256> registers_{};
};

class DecoderPort {
 public:
  std::uint32_t Read(std::uint32_t offset, int width) const;
  void Write(std::uint32_t offset, int width, std::uint32_t value);

  std::uint8_t Register(std::uint8_t index) const { return registers_[index]; }
  void SetLocked(bool locked) { locked_ = locked; }

 private:
  std::uint8_t index_ = 0;
  bool locked_ = true;
  std::array<std::uint8_t, 256> registers_{};
};

}  // namespace vyraboard
