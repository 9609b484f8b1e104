// Small units of the acquisition (control) logic that its register tests
// reach, each kept apart from the logic's acquisition paths:
//
// CounterArms (family B): the control logic decodes the command registers
// of the timing counters at 256·b + 12 + 2·c for counter n = 2·b + c (16
// counters); bit 0 of a command's low byte arms the counter, and the status
// byte 256·b + 9 reads the armed bits of the pair (bit c).
//
// EventInterrupt (family B): an interrupt raised by a timing counter. Its
// registers are reached through the index register 0x80: writing an index
// there stores the byte last written to 0x84 in that register (index 0x00
// the counter that is the event's source, 0x20 the event's mode, 0x40 bit 0
// the enable). While enabled and its counter is armed the event latches;
// register 0xAC reads the latch (bit 0) and any write to it clears the
// latch (it latches again at once while the event still holds).
//
// TriggerLine (2851): the test path of trigger line 0. The byte written to
// 0x84 goes to the register the index register 0x80 names; register 0x40
// bit 1 drives the line. Register 0xC0 bit 0 reads the line's level as its
// polarity (register 0x100 bit 0: 1 as driven, 0 inverted) shows it; 0xC8
// bit 0 latches when the drive rises and a write of bit 0 there clears it.
#pragma once

#include <array>
#include <cstdint>

#include "acqregs.h"
#include "orvoregs.h"

namespace vyraboard {

class CounterArms {
 public:
  static constexpr int kCounters = 16;

  // A byte the logic took at `at`.
  void Written(std::uint32_t at, std::uint8_t value);
  // The status byte when `at` is one.
  bool StatusByte(std::uint32_t at, std::uint8_t *value) const;
  bool Armed(int n) const { return n >= 0 && n < kCounters && armed_[static_cast<std::size_t>(n)]; }

 private:
  std::array<bool, kCounters> armed_{};
};

class EventInterrupt {
 public:
  void IndexWritten(std::uint8_t index, std::uint8_t data);
  void StatusWritten() { latch_ = false; }
  // The counters moved: the event latches while it holds.
  void Update(const CounterArms &counters);
  std::uint8_t Status() const { return latch_ ? 1 : 0; }
  std::uint8_t Source() const { return source_; }
  bool Enabled() const { return (enable_ & 1) != 0; }

 private:
  std::uint8_t source_ = 0;
  std::uint8_t mode_ = 0;
  std::uint8_t enable_ = 0;
  bool latch_ = false;
};

class TriggerLine {
 public:
  void DataWritten(std::uint8_t index, std::uint8_t data);
  void LatchWritten(std::uint8_t value) {
    if (value & 1) latch_ = false;
  }
  std::uint8_t Level(std::uint8_t polarity) const { return Driven() == ((polarity & 1) != 0) ? 1 : 0; }
  std::uint8_t Latch() const { return latch_ ? 1 : 0; }

 private:
  bool Driven() const { return (registers_[acq::kTriggerTestDrive] & acq::kTriggerTestDriveBit) != 0; }

  std::array<std::uint8_t, 256> registers_{};
  bool latch_ = false;
};

}  // namespace vyraboard
