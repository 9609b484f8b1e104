// The in-depth tests: each runs its parts on an emptied buffer; the first
// failing part appends its text and the test returns 2 (3 when the part
// said 3); when every part passes the buffer gets the test's success text.
#include <cstdio>

#include "acqregs.h"
#include "boardmap.h"
#include "checks.h"
#include "clock.h"
#include "orvoregs.h"
#include "test2874.h"
#include "uartregs.h"
#include "zaroregs.h"

namespace test2874 {

using namespace diag;

namespace {

constexpr std::uint32_t kRomPattern = 0xAAAAAAAA;

std::int32_t Finish(Message &m, std::int32_t part, const char *success) {
  if (part == kPassed) m.Set(success);
  return part;
}

// Part 1 of the advanced control test: the configuration ROM takes writes
// only while its write enable is set.
std::int32_t ConfigurationRom(const Board &board, Message &m) {
  board.Write(kControl, acq::kFpgaControl, 1, 0);  // window 1 shows the configuration ROM
  board.Write(kControl, acq::kControl, 1, acq::kRomWriteEnable);
  const std::uint32_t kept = board.Read(kWindow1, configrom::kTestWord, 4);
  int reads = 0;  // both polls draw on one budget
  auto isPattern = [](std::uint32_t v) { return v == kRomPattern; };
  board.Write(kWindow1, configrom::kTestWord, 4, kRomPattern);
  kxplat::SleepMs(200);
  if (!Poll(board, kWindow1, configrom::kTestWord, 4, isPattern, &reads)) {
    m.Append("Configuration ROM could not be written to when Confwren bit was set. [F1.5]\t");
    return kFailed;
  }
  board.Write(kControl, acq::kControl, 1, 0);
  board.Write(kWindow1, configrom::kTestWord, 4, 0);
  kxplat::SleepMs(200);
  if (!Poll(board, kWindow1, configrom::kTestWord, 4, isPattern, &reads)) {
    m.Append("Configuration ROM was written to when Confwren bit was clear. [F1.6]\t");
    return kFailed;
  }
  board.Write(kControl, acq::kControl, 1, acq::kRomWriteEnable);
  board.Write(kWindow1, configrom::kTestWord, 4, kept);
  board.Write(kControl, acq::kControl, 1, 0);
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
  board.Write(kSerial, uart::kIntEnable, 1, uart::kEnableModemStatus);
  board.Write(kSerial, uart::kModemControl, 1, uart::kLoopback);
  board.Write(kSerial, uart::kModemControl, 1, uart::kLoopback | uart::kDtr);
  int reads = 0;
  auto serialPending = [](std::uint32_t v) { return (v & acq::kSecondarySerial) != 0; };
  const bool seen = Poll(board, kControl, acq::kSecondary, 1, serialPending, &reads);
  board.Write(kSerial, uart::kIntEnable, 1, 0);
  board.Write(kSerial, uart::kModemControl, 1, 0);
  swap.Restore();
  if (!seen) {
    m.Append("UART interrupt was not acknowledged in Peripheral Interrupt Status Register. [U1.1]\t");
    return kFailed;
  }
  return Finish(m, kPassed, "Advanced serial interface circuitry functioning properly!");
}

namespace {

// The registers of Orvo counter n at the timing chip's offsets (the control
// circuitry answers the counters' commands and status at the same ones):
// the pair's, then the counter's 16-bit and 32-bit ones, the odd counter's
// a step further on.
struct CounterRegisters {
  std::uint32_t pair, odd;
  explicit CounterRegisters(int n)
      : pair(orvo::PairBase(static_cast<std::uint32_t>(n))), odd(static_cast<std::uint32_t>(n) % 2) {}
  std::uint32_t Status() const { return pair + orvo::kPairStatus; }
  std::uint32_t PairReset() const { return pair + orvo::kPairReset; }
  std::uint32_t LoadA() const { return pair + (odd ? orvo::kLoadAOdd : orvo::kLoadAEven); }
  std::uint32_t LoadB() const { return pair + (odd ? orvo::kLoadBOdd : orvo::kLoadBEven); }
  std::uint32_t Init() const { return Half(orvo::kCounterInit); }
  std::uint32_t Command() const { return Half(orvo::kCounterCommand); }
  std::uint32_t Mode() const { return Half(orvo::kCounterMode); }
  std::uint32_t Select() const { return Half(orvo::kCounterSelect); }
  std::uint32_t Prepare() const { return Half(orvo::kCounterPrepare); }
  std::uint32_t SecondSelect() const { return Half(orvo::kCounterSecondSelect); }
  std::uint32_t Extra() const { return pair + orvo::kCounterExtra + orvo::kOddStep32 * odd; }
  std::uint16_t ArmedBit() const { return odd ? orvo::kArmedOdd : orvo::kArmedEven; }
  std::uint16_t ResetValue() const { return odd ? orvo::kResetOdd : orvo::kResetEven; }

 private:
  std::uint32_t Half(std::uint32_t reg) const { return pair + reg + orvo::kOddStep16 * odd; }
};

class Counters {
 public:
  explicit Counters(const Board &board) : board_(board) {}

  bool Arm(int n) {
    const CounterRegisters r(n);
    OrvoCounterShadow &s = Shadow(n);
    board_.Write(kControl, r.Command(), 2, s.command | orvo::kCommandArm);
    int reads = 0;
    if (!Poll(board_, kControl, r.Status(), 2, [&](std::uint32_t v) { return (v & r.ArmedBit()) != 0; }, &reads))
      return false;
    s.disarmed = 0;
    return true;
  }

  bool Disarm(int n) {
    const CounterRegisters r(n);
    OrvoCounterShadow &s = Shadow(n);
    board_.Write(kTiming, r.Command(), 2, s.command | orvo::kCommandDisarm);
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
    board_.Write(kControl, r.PairReset(), 2, r.ResetValue());
    board_.Write(kControl, r.Prepare(), 2, 0);
    s.mode = static_cast<std::uint16_t>(s.mode | config.mode);
    board_.Write(kControl, r.Mode(), 2, s.mode);
    s.loadA = config.loadA;
    board_.Write(kControl, r.LoadA(), 4, s.loadA);
    s.loadB = config.loadB;
    board_.Write(kControl, r.LoadB(), 4, s.loadB);
    s.select = config.select;
    board_.Write(kControl, r.Select(), 2, s.select);
    board_.Write(kControl, r.SecondSelect(), 2, 0);
    s.command = static_cast<std::uint16_t>(s.command & ~7u);
    board_.Write(kControl, r.Command(), 2, s.command);
    board_.Write(kControl, r.Command(), 2, s.command | orvo::kCommandLoad);
    s.extra = config.extra;
    board_.Write(kControl, r.Extra(), 2, s.extra);
    return true;
  }

  void Reset(int n) {
    const CounterRegisters r(n);
    OrvoCounterShadow &s = Shadow(n);
    s.disarmed = 1;
    // One bit below the counter's own reset value, as this library has
    // always written it.
    board_.Write(kControl, r.PairReset(), 2, r.ResetValue() >> 1);
    for (std::uint32_t reg : {r.Mode(), r.Command(), r.Select(), r.Prepare(), r.Extra()})
      board_.Write(kControl, reg, 2, 0);
    s.mode = s.command = s.select = s.extra = 0;
    board_.Write(kControl, r.Command(), 2, 0x0100);
    board_.Write(kControl, r.Init(), 2, 0xC060);
    board_.Write(kControl, r.Prepare(), 2, 0);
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
  config.mode = 0xB658;
  config.select = 0x0F80;
  config.extra = 0;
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
  // The event interrupt's registers, through the route select: each write
  // puts the data byte, then the index that takes it. The route strobe
  // reads the event's latch, and a write clears it.
  auto pair = [&](std::uint32_t data, std::uint32_t index) {
    board.Write(kControl, acq::kRouteData, 1, data);
    board.Write(kControl, acq::kRouteSelect, 1, index);
  };
  pair(0, acq::kEventEnable);
  pair(0, acq::kEventMode);
  pair(kEventCounter, acq::kEventSource);
  board.Write(kControl, acq::kRouteStrobe, 1, acq::kReleaseStrobes);

  const char *failure = nullptr;
  counters.Arm(kEventCounter);
  if (board.Read(kControl, acq::kRouteStrobe, 1) != 0) {
    failure = "ORVO event asserts interrupt before interrupt is enabled. [T1.1]\t";
  } else {
    pair(acq::kEventEnabled, acq::kEventEnable);
    if (board.Read(kControl, acq::kRouteStrobe, 1) == 0) {
      failure = "ORVO event did not assert interrupt. [T1.2]\t";
    } else {
      pair(0, acq::kEventEnable);
      board.Write(kControl, acq::kRouteStrobe, 1, 0);
      if (board.Read(kControl, acq::kRouteStrobe, 1) != 0)
        failure = "ORVO event interrupt did not get cleared. [T1.3]\t";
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
  const std::uint32_t window1Base = board.Read(kBusInterface, zaro::kWindow1Base, 4);
  board.Write(kBusInterface, zaro::kWindow1Base, 4, window1Base | zaro::kWindow1Paged);
  board.Write(kBusInterface, zaro::kWindowSelect, 4, zaro::kShowPagedTable);
  board.Write(kControl, acq::kFpgaControl, 1, acq::kLutShown);
  for (std::uint32_t a = 0; a < boardmap::kLookUpTableLength; a += 4) {
    board.Write(kBusInterface, zaro::kPageSelect, 4, (a / boardmap::kWindow1Length) << zaro::kPageShift);
    const std::uint32_t signature = board.Read(kBusInterface, zaro::kPciId, 4);
    std::uint32_t mask;
    std::uint32_t first, last;
    if (signature == kSignature2874) {
      mask = 0xFFFFFFFF, first = 31, last = 0;
    } else if (signature == kSignaturePci2872 || signature == kSignaturePxi2872) {
      mask = 0xFFFF, first = 0, last = 15;
    } else {
      continue;  // a table this test does not know
    }
    const std::uint32_t offset = a % boardmap::kWindow1Length;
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
  board.Write(kControl, acq::kFpgaControl, 1, 0);
  board.Write(kBusInterface, zaro::kPageSelect, 4, 0);
  return Finish(m, kPassed, "Look-up Table architecture functioning properly!");
}

}  // namespace test2874
