// The in-depth tests: each runs its parts on an emptied buffer; the first
// failing part appends its text and the test returns 2 (3 when the part
// said 3); when every part passes the buffer gets the test's success text.
#include <cstdio>

#include "checks.h"
#include "clock.h"
#include "test2874.h"

namespace test2874 {

using namespace diag;

namespace {

// Control circuitry registers (space 3, width 1 unless noted).
constexpr std::uint32_t kRomWriteEnable = 0;  // 0x20 lets the configuration ROM take writes
constexpr std::uint32_t kAccessMode = 20;     // 0 the ROM in window 1, 2 the look-up table
constexpr std::uint32_t kPeripheralStatus = 16;
constexpr std::uint32_t kPairData = 132;
constexpr std::uint32_t kPairIndex = 128;
constexpr std::uint32_t kEventStatus = 172;
// The configuration ROM word in window 1.
constexpr std::uint32_t kRomWord = 1024;
// Bus interface (space 2).
constexpr std::uint32_t kSignature = 768;
constexpr std::uint32_t kPageSelect = 212;
constexpr std::uint32_t kBus196 = 196;
constexpr std::uint32_t kBus244 = 244;
// UART (space 8).
constexpr std::uint32_t kUartIntEnable = 4;
constexpr std::uint32_t kUartModemControl = 16;

std::int32_t Finish(Message &m, std::int32_t part, const char *success) {
  if (part == kPassed) m.Set(success);
  return part;
}

// Part 1 of the advanced control test: the configuration ROM takes writes
// only while its write enable is set.
std::int32_t ConfigurationRom(const Board &board, Message &m) {
  board.Write(kControl, kAccessMode, 1, 0);
  board.Write(kControl, kRomWriteEnable, 1, 0x20);
  const std::uint32_t kept = board.Read(kWindow1, kRomWord, 4);
  int reads = 0;  // both polls draw on one budget
  auto isPattern = [](std::uint32_t v) { return v == 0xAAAAAAAA; };
  board.Write(kWindow1, kRomWord, 4, 0xAAAAAAAA);
  kxplat::SleepMs(200);
  if (!Poll(board, kWindow1, kRomWord, 4, isPattern, &reads)) {
    m.Append("Configuration ROM could not be written to when Confwren bit was set. [F1.5]\t");
    return kFailed;
  }
  board.Write(kControl, kRomWriteEnable, 1, 0);
  board.Write(kWindow1, kRomWord, 4, 0);
  kxplat::SleepMs(200);
  if (!Poll(board, kWindow1, kRomWord, 4, isPattern, &reads)) {
    m.Append("Configuration ROM was written to when Confwren bit was clear. [F1.6]\t");
    return kFailed;
  }
  board.Write(kControl, kRomWriteEnable, 1, 0x20);
  board.Write(kWindow1, kRomWord, 4, kept);
  board.Write(kControl, kRomWriteEnable, 1, 0);
  return kPassed;
}

}  // namespace

std::int32_t DIAG_STDCALL AdvancedControl(std::uint32_t serial, char **message) {
  Message m(message);
  m.Clear();
  const Board board(serial);
  std::int32_t result = ConfigurationRom(board, m);
  if (result == kPassed) {
    if (const char *failure = SoftwareInterruptMapping(board)) {
      m.Append(failure);
      result = kFailed;
    }
  }
  return Finish(m, result, "Advanced control circuitry functioning properly!");
}

std::int32_t DIAG_STDCALL AdvancedSerial(std::uint32_t serial, char **message) {
  Message m(message);
  m.Clear();
  const Board board(serial);
  BusRegisterSwap swap(board);
  // Modem-status interrupts on, then loopback with DTR raised: DSR follows
  // and the UART interrupts through the peripheral status.
  board.Write(kSerial, kUartIntEnable, 1, 8);
  board.Write(kSerial, kUartModemControl, 1, 16);
  board.Write(kSerial, kUartModemControl, 1, 17);
  int reads = 0;
  const bool seen = Poll(board, kControl, kPeripheralStatus, 1, [](std::uint32_t v) { return (v & 4) != 0; }, &reads);
  board.Write(kSerial, kUartIntEnable, 1, 0);
  board.Write(kSerial, kUartModemControl, 1, 0);
  swap.Restore();
  if (!seen) {
    m.Append("UART interrupt was not acknowledged in Peripheral Interrupt Status Register. [U1.1]\t");
    return kFailed;
  }
  return Finish(m, kPassed, "Advanced serial interface circuitry functioning properly!");
}

namespace {

// The Orvo counter registers of counter n: block b = n / 2, half c = n % 2,
// e = c + 128 * b.
struct CounterRegisters {
  std::uint32_t b, c, e;
  explicit CounterRegisters(int n)
      : b(static_cast<std::uint32_t>(n) / 2), c(static_cast<std::uint32_t>(n) % 2), e(c + 128 * b) {}
  std::uint32_t Command() const { return 2 * e + 12; }
  std::uint32_t PairStrobe() const { return 256 * b + 144; }
  std::uint32_t Select() const { return 2 * e + 52; }
  std::uint32_t LoadA() const { return 8 * (c + 32 * b) + 56; }
  std::uint32_t LoadB() const { return 8 * (c + 32 * b) + 60; }
  std::uint32_t Output() const { return 2 * e + 72; }
  std::uint32_t Reg4() const { return 2 * e + 4; }
  std::uint32_t Reg136() const { return 2 * e + 136; }
  std::uint32_t Reg176() const { return 2 * e + 176; }
  std::uint32_t SecondMode() const { return 4 * (c + 64 * b) + 146; }
  std::uint32_t Status() const { return 256 * b + 8; }
  std::uint32_t ArmedBit() const { return 1u << (c + 8); }
};

class Counters {
 public:
  explicit Counters(const Board &board) : board_(board) {}

  bool Arm(int n) {
    const CounterRegisters r(n);
    OrvoCounterShadow &s = Shadow(n);
    board_.Write(kControl, r.Command(), 2, s.command | 1u);
    int reads = 0;
    if (!Poll(board_, kControl, r.Status(), 2, [&](std::uint32_t v) { return (v & r.ArmedBit()) != 0; }, &reads))
      return false;
    s.disarmed = 0;
    return true;
  }

  bool Disarm(int n) {
    const CounterRegisters r(n);
    OrvoCounterShadow &s = Shadow(n);
    board_.Write(kTiming, r.Command(), 2, s.command | 0x10u);
    int reads = 0;
    if (!Poll(board_, kTiming, r.Status(), 2, [&](std::uint32_t v) { return (v & r.ArmedBit()) == 0; }, &reads))
      return false;
    s.disarmed = 1;
    return true;
  }

  bool Load(int n, const OrvoCounterShadow &config) {
    const CounterRegisters r(n);
    OrvoCounterShadow &s = Shadow(n);
    if (!s.disarmed && !Disarm(n)) return false;
    board_.Write(kControl, r.PairStrobe(), 2, 1u << (r.c + 2));
    board_.Write(kControl, r.Reg136(), 2, 0);
    s.select = static_cast<std::uint16_t>(s.select | config.select);
    board_.Write(kControl, r.Select(), 2, s.select);
    s.loadA = config.loadA;
    board_.Write(kControl, r.LoadA(), 4, s.loadA);
    s.loadB = config.loadB;
    board_.Write(kControl, r.LoadB(), 4, s.loadB);
    s.output = config.output;
    board_.Write(kControl, r.Output(), 2, s.output);
    board_.Write(kControl, r.Reg176(), 2, 0);
    s.command = static_cast<std::uint16_t>(s.command & ~7u);
    board_.Write(kControl, r.Command(), 2, s.command);
    board_.Write(kControl, r.Command(), 2, s.command + 4u);
    s.secondMode = config.secondMode;
    board_.Write(kControl, r.SecondMode(), 2, s.secondMode);
    return true;
  }

  void Reset(int n) {
    const CounterRegisters r(n);
    OrvoCounterShadow &s = Shadow(n);
    s.disarmed = 1;
    board_.Write(kControl, r.PairStrobe(), 2, 1u << (r.c + 1));
    for (std::uint32_t reg : {r.Select(), r.Command(), r.Output(), r.Reg136(), r.SecondMode()})
      board_.Write(kControl, reg, 2, 0);
    s.select = s.command = s.output = s.secondMode = 0;
    board_.Write(kControl, r.Command(), 2, 0x0100);
    board_.Write(kControl, r.Reg4(), 2, 0xC060);
    board_.Write(kControl, r.Reg136(), 2, 0);
    s.loadA = s.loadB = 0;
  }

 private:
  static OrvoCounterShadow &Shadow(int n) { return CounterShadows()[n]; }

  const Board &board_;
};

// The counter configuration of the advanced timing test: a period of
// `first` counts with `second` of them high.
OrvoCounterShadow TimingConfiguration(std::uint32_t first, std::uint32_t second) {
  OrvoCounterShadow config{};
  config.command = 0x0100;
  config.select = 0xB658;
  config.output = 0x0F80;
  config.secondMode = 0;
  config.loadA = first - second - 1;
  config.loadB = second - 1;
  std::printf("Config Load A: 0x%lx\n", static_cast<unsigned long>(config.loadA));
  std::printf("Config Load B: 0x%lx\n", static_cast<unsigned long>(config.loadB));
  return config;
}

constexpr int kEventCounter = 14;

}  // namespace

OrvoCounterShadow *CounterShadows() {
  static OrvoCounterShadow shadows[kOrvoCounters] = {};
  return shadows;
}

std::int32_t DIAG_STDCALL AdvancedTiming(std::uint32_t serial, char **message) {
  Message m(message);
  m.Clear();
  const Board board(serial);
  Counters counters(board);
  // Made afresh for every run, so a run after a failed one loads the same.
  const OrvoCounterShadow config = TimingConfiguration(0x10000, 0x10000);

  int attempts = 0;  // for both counters together
  for (int n : {0, 1}) {
    bool loaded = false;
    while (!loaded && attempts < kPollReads) {
      ++attempts;
      loaded = counters.Load(n, config);
    }
    if (!loaded) {
      m.Append("Counter configuration could not be loaded. [T1.0]\t");
      return kFailed;
    }
  }
  // The event interrupt's registers: each write puts the data byte, then
  // the index that takes it.
  auto pair = [&](std::uint32_t data, std::uint32_t index) {
    board.Write(kControl, kPairData, 1, data);
    board.Write(kControl, kPairIndex, 1, index);
  };
  pair(0, 0x40);
  pair(0, 0x20);
  pair(kEventCounter, 0);
  board.Write(kControl, kEventStatus, 1, 0xFF);

  const char *failure = nullptr;
  counters.Arm(kEventCounter);
  if (board.Read(kControl, kEventStatus, 1) != 0) {
    failure = "ORVO event asserts interrupt before interrupt is enabled. [T1.1]\t";
  } else {
    pair(1, 0x40);
    if (board.Read(kControl, kEventStatus, 1) == 0) {
      failure = "ORVO event did not assert interrupt. [T1.2]\t";
    } else {
      pair(0, 0x40);
      board.Write(kControl, kEventStatus, 1, 0);
      if (board.Read(kControl, kEventStatus, 1) != 0) failure = "ORVO event interrupt did not get cleared. [T1.3]\t";
    }
  }
  counters.Disarm(kEventCounter);
  if (failure) {
    counters.Reset(1);
    counters.Reset(0);
    m.Append(failure);
    return kFailed;
  }
  counters.Reset(kEventCounter);
  kxplat::SleepMs(2);
  return Finish(m, kPassed, "Advanced Timing circuitry functioning properly!");
}

std::int32_t DIAG_STDCALL AdvancedLut(std::uint32_t serial, char **message) {
  Message m(message);
  m.Clear();
  const Board board(serial);
  board.Write(kBusInterface, kBus196, 4, board.Read(kBusInterface, kBus196, 4) | 0xF);
  board.Write(kBusInterface, kBus244, 4, 0x40000001);
  board.Write(kControl, kAccessMode, 1, 2);
  for (std::uint32_t a = 0; a < 0x40000; a += 4) {
    board.Write(kBusInterface, kPageSelect, 4, a & 0x30000);
    const std::uint32_t signature = board.Read(kBusInterface, kSignature, 4);
    std::uint32_t mask;
    std::uint32_t first, last;
    if (signature == kSignature2874) {
      mask = 0xFFFFFFFF, first = 31, last = 0;
    } else if (signature == kSignaturePci2872 || signature == kSignaturePxi2872) {
      mask = 0xFFFF, first = 0, last = 15;
    } else {
      continue;  // a table this test does not know
    }
    const std::uint32_t offset = a & 0xFFFF;
    // Data lines: one bit at a time (from the top on the 32-bit table, from
    // the bottom on the 16-bit one).
    for (std::uint32_t i = first;; i = first > last ? i - 1 : i + 1) {
      const std::uint32_t bit = 1u << i;
      board.Write(kWindow1, offset, 4, bit);
      if ((board.Read(kWindow1, offset, 4) & mask) != bit) {
        m.Append("Look-Up Table returned an incorrect value. Check data lines. [L1.1]\t");
        return kFailed;
      }
      if (i == last) break;
    }
    // Address lines: every entry holds its own index.
    const std::uint32_t pattern = ((a / 4) & 0xFF) * 0x01010101u;
    board.Write(kWindow1, offset, 4, pattern);
    if ((board.Read(kWindow1, offset, 4) & mask) != (pattern & mask)) {
      m.Append("Look-Up Table returned an incorrect value. Check address lines. [L1.2]\t");
      return kFailed;
    }
  }
  board.Write(kControl, kAccessMode, 1, 0);
  board.Write(kBusInterface, kPageSelect, 4, 0);
  return Finish(m, kPassed, "Look-up Table architecture functioning properly!");
}

}  // namespace test2874
