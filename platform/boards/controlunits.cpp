/*
 * Tracks which timing counters are armed and runs two latches, one following an armed counter, one
 * a line's rising drive. The event latch is set only inside Update, which must be given the
 * current counters.
 */
#include "controlunits.h"

namespace vyraboard {
namespace {

// The timing counters' command and status registers, as the timing chip
// has them.
constexpr std::uint32_t kPairs = CounterArms::kCounters / 2;
using orvo::kPairStride;
constexpr std::uint32_t kCommand = orvo::kCounterCommand;  // even counter; the odd one's follows
constexpr std::uint32_t kOdd = orvo::kOddStep16;
constexpr std::uint32_t kArmedBits = orvo::kPairArmed;

}  // namespace

void CounterArms::Written(std::uint32_t at, std::uint8_t value) {
  const std::uint32_t pair = at / kPairStride, local = at % kPairStride;
  if (pair >= kPairs || (local != kCommand && local != kCommand + kOdd)) return;
  // Address 0x30E is pair 3, local 14, so counter 7; a write with the arm bit clear disarms it.
  armed_[2 * pair + (local - kCommand) / kOdd] = (value & orvo::kCommandArm) != 0;
}

bool CounterArms::StatusByte(std::uint32_t at, std::uint8_t *value) const {
  const std::uint32_t pair = at / kPairStride;
  if (pair >= kPairs || at % kPairStride != kArmedBits) return false;
  *value = static_cast<std::uint8_t>((armed_[2 * pair] ? 1 : 0) | (armed_[2 * pair + 1] ? 2 : 0));
  return true;
}

void EventInterrupt::IndexWritten(std::uint8_t index, std::uint8_t data) {
  switch (index) {
    case acq::kEventSource: source_ = data; break;
    case acq::kEventMode: mode_ = data; break;
    case acq::kEventEnable: enable_ = data; break;
    default: break;
  }
}

void EventInterrupt::Update(const CounterArms &counters) {
  // Disarming or disabling later leaves the latch set. A source of 16 or more never latches, since
  // Armed is false for it.
  if (Enabled() && counters.Armed(source_)) latch_ = true;
}

void TriggerLine::DataWritten(std::uint8_t index, std::uint8_t data) {
  // Sampled before the store, so rewriting a bit already set does not latch again.
  const bool before = Driven();
  registers_[index] = data;
  if (!before && Driven()) latch_ = true;
}

}  // namespace vyraboard
