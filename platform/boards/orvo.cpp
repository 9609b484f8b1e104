/*
 * Models the timing chip's registers on top of a plain byte store. A write first lands in the
 * store, then the command registers it touches act on what is now stored, changing the counters or
 * the sequencer. Reads come from the store, except the identity and armed bits, which are worked
 * out on the spot. With no chip present, reads give zero and writes are dropped.
 */
#include "orvo.h"

namespace vyraboard {
namespace {

using namespace orvo;

constexpr std::uint32_t kCountersEnd = kCounters / 2 * kPairStride;
constexpr std::uint32_t kCommandEven = kCounterCommand;
constexpr std::uint32_t kCommandOdd = kCounterCommand + kOddStep16;

}  // namespace

std::uint32_t Orvo::Read(std::uint32_t offset, int width) const {
  if (!present_) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    std::uint32_t byte;
    // The armed flags are bits 8 and 9 of a little-endian 16-bit register, so they are bits 0 and
    // 1 of its upper byte, taken from the live counters.
    if (at < kCountersEnd && at % kPairStride == kPairArmed) byte = ArmedBits(static_cast<int>(at / kPairStride));
    else if (at == kIdentity) byte = kIdentityValue & 0xFF;
    else if (at == kIdentity + 1) byte = kIdentityValue >> 8;
    else byte = regs_.Byte(at);
    v |= byte << (8 * i);
  }
  return v;
}

std::uint8_t Orvo::ArmedBits(int pair) const {
  return static_cast<std::uint8_t>((counters_[static_cast<std::size_t>(2 * pair)].armed ? 1 : 0) |
                                   (counters_[static_cast<std::size_t>(2 * pair + 1)].armed ? 2 : 0));
}

// The high half sits at the lower address, so a plain 32-bit read would swap the halves. High
// 0x0001 and low 0x86A0 give 0x000186A0.
std::uint32_t Orvo::LoadA(int c) const {
  const std::uint32_t at = PairBase(static_cast<std::uint32_t>(c)) + (c % 2 ? kLoadAOdd : kLoadAEven);
  return static_cast<std::uint32_t>(Half(at)) << 16 | Half(at + kLowHalf);
}

void Orvo::ResetCommand(int pair, std::uint16_t value) {
  for (int odd = 0; odd < 2; ++odd)
    if (value & (odd ? kResetOdd : kResetEven)) {
      Counter &k = counters_[static_cast<std::size_t>(2 * pair + odd)];
      // The reset count outlives the wipe; the armed flag, count and loads do not.
      const int resets = k.resets + 1;
      k = Counter{};
      k.resets = resets;
    }
}

void Orvo::Command(int c, std::uint16_t value) {
  Counter &k = counters_[static_cast<std::size_t>(c)];
  if (value & kCommandLoad) {
    k.count = LoadA(c);
    k.loads += 1;
  }
  // Each command sets the armed state afresh: 5 loads and arms, 4 loads and disarms.
  k.armed = (value & kCommandArm) != 0;
}

void Orvo::Write(std::uint32_t offset, int width, std::uint32_t value) {
  if (!present_) return;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    if (at == kIdentity || at == kIdentity + 1) continue;
    regs_.Write(at, 1, value >> (8 * i));
  }
  if (offset < kCountersEnd) {
    const int pair = static_cast<int>(offset / kPairStride);
    const std::uint32_t local = offset % kPairStride;
    const std::uint32_t base = static_cast<std::uint32_t>(pair) * kPairStride;
    // Commands are read back from the store, so a write to one byte acts with the other byte as
    // already held. A 32-bit 0x00050001 at 0x0C arms the even counter and loads and arms the odd
    // one.
    if (Touches(local, width, kPairReset, 2)) ResetCommand(pair, Half(base + kPairReset));
    if (Touches(local, width, kCommandEven, 2)) Command(2 * pair, Half(base + kCommandEven));
    if (Touches(local, width, kCommandOdd, 2)) Command(2 * pair + 1, Half(base + kCommandOdd));
  }
  if (Touches(offset, width, kProgramControl, 4)) {
    switch (regs_.Word(kProgramControl)) {
      case kProgramClear:
        // Clearing also stops the program and drops the overflow flag.
        sequencer_ = Sequencer{};
        break;
      case kProgramRun:
        sequencer_.running = true;
        break;
      case kProgramStop:
        sequencer_.running = false;
        break;
      default:
        break;
    }
  }
  // A narrower write is stored but appends no step.
  if (offset == kProgramSteps && width == 4) {
    if (sequencer_.steps.size() < kMaxSteps) sequencer_.steps.push_back(value);
    else sequencer_.overflow = true;
  }
}

std::uint8_t Orvo::BusRoute(int busLine) const {
  if (busLine < 0 || busLine > 6) return 0;
  const std::uint16_t reg = Half(kBusRoutes + 2 * static_cast<std::uint32_t>(busLine / 2));
  return static_cast<std::uint8_t>(busLine % 2 ? reg : reg >> 8);
}

std::uint8_t Orvo::LineRoute(int line) const {
  if (line < 0 || line > 3) return 0;
  const std::uint16_t reg = Half(kLineRoutes + 2 * static_cast<std::uint32_t>(line / 2));
  return static_cast<std::uint8_t>(line % 2 ? reg : reg >> 8);
}

}  // namespace vyraboard
