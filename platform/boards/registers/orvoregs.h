// The register map of the Orvo timing chip of the digital boards: 2 KB
// from window 0 offset 0x2800, offsets here relative to that (a register
// list reaches it at its window 0 offset).
#pragma once

#include <cstdint>

namespace orvo {

constexpr std::uint32_t kLength = 0x800;
// The chip names itself in this 16-bit register.
constexpr std::uint32_t kIdentity = 0x700;
constexpr std::uint16_t kIdentityValue = 0x158;

// --- counters ---
//
// Counters 0 to 9 sit in pairs, pair p from p * kPairStride. A pair has a
// status and a reset command; each counter has its registers at the
// pair's offsets below, the odd counter's 16-bit ones kOddStep16 further
// on, its 32-bit ones kOddStep32, and its load values where named.
constexpr int kCounters = 10;
constexpr std::uint32_t kPairStride = 0x100;
constexpr std::uint32_t kOddStep16 = 2;
constexpr std::uint32_t kOddStep32 = 4;
constexpr std::uint32_t PairBase(std::uint32_t counter) { return counter / 2 * kPairStride; }

// The pair's 16-bit status: bits 8 and 9 read whether its even and odd
// counter are armed (the high byte alone at kPairArmed).
constexpr std::uint32_t kPairStatus = 0x08;
constexpr std::uint32_t kPairArmed = 0x09;
constexpr std::uint16_t kArmedEven = 0x0100;
constexpr std::uint16_t kArmedOdd = 0x0200;
// The pair's reset command: 4 resets the even counter, 8 the odd one.
constexpr std::uint32_t kPairReset = 0x90;
constexpr std::uint16_t kResetEven = 4;
constexpr std::uint16_t kResetOdd = 8;
// List commands the pair's counters carry out at their events (a word into
// the frame FIFO).
constexpr std::uint32_t kPairEventA = 0x14;
constexpr std::uint32_t kPairEventB = 0x1C;

// Registers of a counter (16 bits; the extra control word steps by 32).
constexpr std::uint32_t kCounterInit = 0x04;
// Bit 0 arms the counter while set; bit 2 loads the count from load value A.
constexpr std::uint32_t kCounterCommand = 0x0C;
constexpr std::uint16_t kCommandArm = 0x01;
constexpr std::uint16_t kCommandLoad = 0x04;
constexpr std::uint16_t kCommandDisarm = 0x10;  // goes with kCommandArm clear when a counter is disarmed
constexpr std::uint32_t kCounterMode = 0x34;
constexpr std::uint32_t kCounterSelect = 0x48;
constexpr std::uint32_t kCounterPrepare = 0x88;
constexpr std::uint32_t kCounterSecondSelect = 0xB0;
constexpr std::uint32_t kCounterExtra = 0x92;
// The load values, 32 bits written as two 16-bit halves, the high half
// first: the even counter's A and B at 0x38 and 0x3C, the odd counter's at
// 0x40 and 0x44.
constexpr std::uint32_t kLoadAEven = 0x38;
constexpr std::uint32_t kLoadBEven = 0x3C;
constexpr std::uint32_t kLoadAOdd = 0x40;
constexpr std::uint32_t kLoadBOdd = 0x44;
constexpr std::uint32_t kLowHalf = 2;

// --- the trigger sequencer ---
//
// The control register takes kProgramClear, kProgramRun and kProgramStop;
// each 32-bit write of the steps register appends a step word.
constexpr std::uint32_t kProgramControl = 0x500;
constexpr std::uint32_t kProgramFormat = 0x504;
constexpr std::uint32_t kProgram508 = 0x508;
constexpr std::uint32_t kProgram50C = 0x50C;
constexpr std::uint32_t kProgramIdle = 0x510;  // the output word while idle
constexpr std::uint32_t kProgramSteps = 0x514;
constexpr std::uint32_t kProgramClear = 0x90000000;
constexpr std::uint32_t kProgramRun = 0x40000000;
constexpr std::uint32_t kProgramStop = 0x20000000;
constexpr std::uint32_t kMaxSteps = 64;  // the step memory

// --- inputs and outputs ---

// The inputs' 16-bit sources, and their 32-bit configurations.
constexpr std::uint32_t kInputSources = 0x660;
constexpr std::uint32_t kInputConfigs = 0x6A0;
constexpr std::uint32_t InputSource(std::uint32_t n) { return kInputSources + 2 * n; }
constexpr std::uint32_t InputConfig(std::uint32_t n) { return kInputConfigs + 4 * n; }
constexpr std::uint32_t kSetup740 = 0x740;
constexpr std::uint32_t kSetup77C = 0x77C;
constexpr std::uint32_t kSetup780 = 0x780;
// Eight 32-bit registers up to 0x7A0.
constexpr std::uint32_t kSetup784 = 0x784;
constexpr std::uint32_t kSetup784Last = 0x7A0;

// Bus routing: 16-bit registers from kBusRoutes carry one byte field per
// bus line (0 and 1, 2 and 3, 4 and 5, 6; the even line in the high byte),
// from kLineRoutes one per timing-chip line (0 and 1, 2 and 3).
// kRouteOn | (source + kRouteSourceBase) routes the line from a source, 0
// leaves it unrouted.
constexpr std::uint32_t kBusRoutes = 0x7A6;
constexpr std::uint32_t kLineRoutes = 0x7B0;
constexpr std::uint8_t kRouteOn = 0x10;
constexpr std::uint8_t kRouteSourceBase = 8;

// A 32-bit register that keeps what is written, which shows the chip answers.
constexpr std::uint32_t kCheck = 0x7FC;

}  // namespace orvo
