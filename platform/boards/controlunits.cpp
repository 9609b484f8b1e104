#include "controlunits.h"

namespace vyraboard {
namespace {

constexpr std::uint32_t kPairs = CounterArms::kCounters / 2;
constexpr std::uint32_t kPairStride = 0x100;
constexpr std::uint32_t kCommand = 12;  // even counter; the odd one's follows at 14
constexpr std::uint32_t kArmedBits = 9;

}  // namespace

void CounterArms::Written(std::uint32_t at, std::uint8_t value) {
  const std::uint32_t pair = at / kPairStride, local = at % kPairStride;
  if (pair >= kPairs || (local != kCommand && local != kCommand + 2)) return;
  armed_[2 * pair + (local - kCommand) / 2] = (value & 1) != 0;
}

bool CounterArms::StatusByte(std::uint32_t at, std::uint8_t *value) const {
  const std::uint32_t pair = at / kPairStride;
  if (pair >= kPairs || at % kPairStride != kArmedBits) return false;
  *value = static_cast<std::uint8_t>((armed_[2 * pair] ? 1 : 0) | (armed_[2 * pair + 1] ? 2 : 0));
  return true;
}

void EventInterrupt::IndexWritten(std::uint8_t index, std::uint8_t data) {
  switch (index) {
    case 0x00: source_ = data; break;
    case 0x20: mode_ = data; break;
    case 0x40: enable_ = data; break;
    default: break;
  }
}

void EventInterrupt::Update(const CounterArms &counters) {
  if (Enabled() && counters.Armed(source_)) latch_ = true;
}

void TriggerLine::DataWritten(std::uint8_t index, std::uint8_t data) {
  const bool before = Driven();
  registers_[index] = data;
  if (!before && Driven()) latch_ = true;
}

}  // namespace vyraboard
