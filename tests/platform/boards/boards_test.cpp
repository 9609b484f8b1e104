// The simulated boards as devices: their windows, parts and traces,
// without a driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "vyraboard.h"

namespace {

using vyraboard::BoardFor;
using vyraboard::I2cBus;
using vyraboard::I2cEvent;
using vyraboard::RegisterWrite;
using vyraboard::VyraBoard;

TEST(BoardModels, EveryModelHasItsIdentifierAndParts) {
  const struct {
    std::uint32_t model, pciId;
    bool familyB, orvo, decoder;
  } cases[] = {{0x2852, 0x6A051E3D, false, false, false}, {0x2851, 0x6A451E3D, false, false, true},
               {0x2853, 0x6A351E3D, false, false, true},  {0x2861, 0x6A651E3D, true, false, true},
               {0x2863, 0x6AA51E3D, true, false, true},   {0x2872, 0x6A751E3D, true, true, false},
               {0x2874, 0x6A251E3D, true, true, false}};
  for (const auto &c : cases) {
    const vyraboard::BoardConfig config = BoardFor(c.model, 3, 0x123);
    EXPECT_EQ(config.pciId, c.pciId);
    EXPECT_EQ(config.orvoPresent, c.orvo);
    EXPECT_EQ(config.i2cDecoderPresent, c.decoder);
    EXPECT_EQ(vyraboard::FindModel(c.model)->familyB, c.familyB);
    EXPECT_EQ(config.Word(configrom::kSerial), 0x123u);
    EXPECT_EQ(config.Word(configrom::kPciId), c.pciId);
    // The 2852 keeps its revision in word 0x54, the others in word 0x64.
    EXPECT_EQ(config.Word(c.model == 0x2852 ? 0x54 : 0x64), 3u) << std::hex << c.model;
  }
  EXPECT_EQ(vyraboard::FindModel(0x2850), nullptr);
}

// A line of the test pattern filled at once is the pattern byte by byte,
// at every length around the naming bytes and the 256-byte runs, and
// writes nothing past its length.
TEST(BoardModels, ALineOfTheTestPatternIsItsBytes) {
  for (std::uint32_t bytes : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 259u, 260u, 1000u, 4096u}) {
    for (auto [frame, line] : {std::pair{0u, 0u}, {1u, 1u}, {37u, 300u}, {255u, 70000u}}) {
      std::vector<std::uint8_t> got(bytes + 1, 0xEE);
      vyraboard::TestPatternLine(frame, line, got.data(), bytes);
      for (std::uint32_t x = 0; x < bytes; ++x)
        ASSERT_EQ(got[x], vyraboard::TestPatternByte(frame, line, x)) << bytes << " " << frame << " " << line << " " << x;
      EXPECT_EQ(got[bytes], 0xEE);
    }
  }
}

// The trace keeps the most recent writes, in order, within its limit.
TEST(Board, TheRegisterTraceKeepsTheMostRecentWrites) {
  vyraboard::VyraBoard b(vyraboard::BoardFor(0x2852, 2));
  b.SetTraceLimit(8);
  for (ULONG i = 0; i < 21; ++i) b.MmioWrite(1, 0x10, 4, i);
  const std::vector<vyraboard::RegisterWrite> t = b.Trace();
  ASSERT_FALSE(t.empty());
  EXPECT_LE(t.size(), 8u);
  for (std::size_t k = 0; k < t.size(); ++k) EXPECT_EQ(t[k].value, 21 - t.size() + k) << k;
  b.SetTraceLimit(2);
  EXPECT_EQ(b.Trace().size(), 2u);
  EXPECT_EQ(b.Trace().back().value, 20u);
}

TEST(BoardModels, TheAnalogFrontEndDigitisesBetweenItsReferences) {
  const struct {
    double volts;
    std::uint32_t gain, white, black;
    std::uint8_t level;
  } cases[] = {
      {1.3, 0, 63, 0, 255},  {0.63, 0, 63, 0, 127}, {1.0, 1, 63, 0, 255},  {0.46, 1, 63, 0, 127},
      {0.27, 2, 63, 0, 127}, {0.6, 2, 63, 0, 255},  {0.1, 2, 63, 10, 0},   {0.32, 2, 63, 10, 127},
      {-1.0, 0, 63, 0, 0},   {0.5, 3, 63, 0, 236},  {0.2, 0, 0, 10, 0},    {0.3, 0, 0, 10, 255},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vyraboard::DigitisedLevel(c.volts, c.gain, c.white, c.black), c.level)
        << c.volts << " V at gain " << c.gain << ", white " << c.white << ", black " << c.black;
  // The scene's ramp: 0 V at its start, the peak at byte 255, one byte on
  // per line.
  EXPECT_EQ(vyraboard::SceneVolts(0.8, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(vyraboard::SceneVolts(0.8, 0, 255), 0.8);
  EXPECT_DOUBLE_EQ(vyraboard::SceneVolts(0.8, 1, 254), 0.8);
  EXPECT_EQ(vyraboard::SceneVolts(0.8, 1, 255), 0.0);
}

TEST(Board, Channel1ReadsOnBoardMemoryThroughItsFifo) {
  VyraBoard b(BoardFor(0x2874, 4));
  constexpr std::uint32_t kMc = boardmap::kMemoryControllerBase;
  // Two test writes put words into the memory: each the address it lies at.
  for (std::uint32_t address : {0x123456u, 0x123457u}) {
    b.MmioWrite(0, kMc + 0x00, 4, address);
    b.MmioWrite(0, kMc + 0x6C, 4, 1);
    b.MmioWrite(0, kMc + 0x6C, 4, 0);
    b.MmioWrite(0, kMc + 0x78, 4, 0xF4F);
  }
  // 14 bytes from the first word: the channel fetches as the host looks.
  b.MmioWrite(0, kMc + 0x64, 4, 0x123456);
  b.MmioWrite(0, 0x504, 4, 0x40004058);
  b.MmioWrite(0, 0x508, 4, 14);
  b.MmioWrite(0, 0x500, 4, 1);
  EXPECT_EQ(b.ZaroRegister(0x540), 0u);  // nothing fetched before the host looks
  EXPECT_EQ(b.MmioRead(0, 0x540, 4), 14u);
  EXPECT_EQ(b.MmioRead(0, 0x500, 4) & 1, 1u);
  EXPECT_EQ(b.MmioRead(0, 0x53C, 4) & 0x22000000, 0u);  // neither idle nor stopped
  const std::uint32_t words[] = {0x123456, 0, 0x123457, 0};  // the last one padded with zeros
  for (std::uint32_t w : words) EXPECT_EQ(b.MmioRead(0, 0x580, 4), w);
  EXPECT_EQ(b.MmioRead(0, 0x540, 4), 0u);
  EXPECT_EQ(b.MmioRead(0, 0x500, 4) & 1, 0u);
  EXPECT_EQ(b.MmioRead(0, 0x53C, 4) & 0x02000000, 0x02000000u);
  // A long count fills the FIFO to its depth; an abort empties it.
  b.MmioWrite(0, 0x508, 4, 1000);
  b.MmioWrite(0, 0x500, 4, 1);
  EXPECT_EQ(b.MmioRead(0, 0x540, 4), vyraboard::FifoReader::kDepth);
  b.MmioRead(0, 0x580, 4);
  EXPECT_EQ(b.MmioRead(0, 0x540, 4), vyraboard::FifoReader::kDepth);
  b.MmioWrite(0, 0x500, 4, 0x08);
  EXPECT_EQ(b.MmioRead(0, 0x540, 4), 0u);
  EXPECT_EQ(b.MmioRead(0, 0x500, 4) & 1, 0u);
  // Started without the reader's mode bit, the channel follows a chain.
  b.MmioWrite(0, 0x504, 4, 0x8200405C);
  b.MmioWrite(0, 0x500, 4, 1);
  EXPECT_EQ(b.MmioRead(0, 0x540, 4), 0u);
}

TEST(Board, TheBusChipReportsItselfAndSelectsWhatWindowOneShows) {
  vyraboard::BoardConfig config = BoardFor(0x2874, 4, 0x55);
  config.zaroSignature = 0x30;
  VyraBoard b(config);
  EXPECT_EQ(b.BarLength(0), 0x4000u);
  EXPECT_EQ(b.BarLength(1), 0x10000u);
  EXPECT_EQ(b.BarLength(2), 0u);
  EXPECT_EQ(b.MmioRead(0, 0x300, 4), 0x6A251E3Du);
  EXPECT_EQ(b.MmioRead(0, 0x302, 2), 0x6A25u);
  b.MmioWrite(0, 0x300, 4, 0);  // read-only
  EXPECT_EQ(b.MmioRead(0, 0x300, 4), 0x6A251E3Du);
  EXPECT_EQ(b.MmioRead(0, 0x460, 4), 0x30u);
  // Window 1: board memory until register 0xF4 bit 0 shows the
  // configuration memory.
  b.MmioWrite(1, 0x10, 4, 0xAABBCCDD);
  EXPECT_EQ(b.MmioRead(1, 0x10, 4), 0xAABBCCDDu);
  EXPECT_EQ(b.MmioRead(1, 4, 4), 0u);
  b.MmioWrite(0, 0xF4, 4, 1);
  EXPECT_EQ(b.MmioRead(1, 4, 4), 0x55u);
  EXPECT_EQ(b.MmioRead(1, 0x10, 4), 0u);
  EXPECT_EQ(b.BoardMemoryWord(0x10), 0xAABBCCDDu);
  // Every write is in the trace, reads are only counted.
  EXPECT_EQ(b.Trace(), (std::vector<RegisterWrite>{{0, 0x300, 4, 0}, {1, 0x10, 4, 0xAABBCCDD}, {0, 0xF4, 4, 1}}));
  EXPECT_EQ(b.Reads(), 8u);
}

TEST(Board, TheConfigurationMemoryTakesWritesOnlyWhileEnabled) {
  for (std::uint32_t model : {0x2874u, 0x2851u, 0x2852u}) {
    VyraBoard b(BoardFor(model, 1));
    b.MmioWrite(0, 0xF4, 4, 1);
    b.MmioWrite(1, 0x400, 4, 0x11111111);
    // The 2852 has no enable; the others ignore writes without it.
    EXPECT_EQ(b.ConfigWord(0x400), model == 0x2852 ? 0x11111111u : 0u) << std::hex << model;
    b.MmioWrite(0, 0x2000, 1, 0x20);
    b.MmioWrite(1, 0x400, 4, 0x22222222);
    b.MmioWrite(0, 0x2000, 1, 0);
    EXPECT_EQ(b.ConfigWord(0x400), 0x22222222u);
    b.MmioWrite(1, 0x400, 4, 0x33333333);
    EXPECT_EQ(b.ConfigWord(0x400), model == 0x2852 ? 0x33333333u : 0x22222222u);
  }
}

TEST(Board, IndexedPortsOfTheFamilyABoards) {
  VyraBoard b(BoardFor(0x2852, 2));
  // Look-up-table port at 0x2100: index, table data (stepping), register data.
  b.MmioWrite(0, 0x2100, 1, 0);
  b.MmioWrite(0, 0x2108, 1, 0x80);  // register 0: bank 2
  b.MmioWrite(0, 0x2100, 1, 10);
  for (std::uint32_t v : {1u, 2u, 3u}) b.MmioWrite(0, 0x2104, 1, v);
  EXPECT_EQ(b.LutEntry(2, 10), 1);
  EXPECT_EQ(b.LutEntry(2, 12), 3);
  EXPECT_EQ(b.LutEntry(0, 10), 0);
  b.MmioWrite(0, 0x2100, 1, 11);
  EXPECT_EQ(b.MmioRead(0, 0x2104, 1), 2u);
  EXPECT_EQ(b.MmioRead(0, 0x2104, 1), 3u);
  EXPECT_EQ(b.MmioRead(0, 0x2100, 1), 11u);
  EXPECT_EQ(b.LutRegister(0), 0x80);
  // Decoder port at 0x2200.
  b.MmioWrite(0, 0x2200, 1, 0x1D);
  b.MmioWrite(0, 0x2204, 1, 0x99);
  EXPECT_EQ(b.DecoderRegister(0x1D), 0x99);
  EXPECT_EQ(b.MmioRead(0, 0x2204, 1), 0x99u);
  // The 2851's table port sits at 0x2280.
  VyraBoard a(BoardFor(0x2851, 1));
  a.MmioWrite(0, 0x2280, 1, 3);
  a.MmioWrite(0, 0x2288, 1, 0x42);
  EXPECT_EQ(a.LutRegister(3), 0x42);
}

TEST(Board, TheTimingChipNamesItselfWhenPresent) {
  vyraboard::BoardConfig with = BoardFor(0x2874, 4);
  vyraboard::BoardConfig without = BoardFor(0x2874, 4);
  without.orvoPresent = false;
  VyraBoard a(with), b(without);
  EXPECT_EQ(a.MmioRead(0, 0x2F00, 2), 0x158u);
  EXPECT_EQ(b.MmioRead(0, 0x2F00, 2), 0u);
  a.MmioWrite(0, 0x2FFC, 4, 0x06010225);
  EXPECT_EQ(a.MmioRead(0, 0x2FFC, 4), 0x06010225u);
  EXPECT_EQ(a.OrvoRegister(0x7FC), 0x06010225u);
  // On family B the acquisition logic holds the rest of the upper half.
  a.MmioWrite(0, 0x2050, 1, 0x66);
  EXPECT_EQ(a.AcquisitionRegister(0x50), 0x66);
  EXPECT_EQ(a.MmioRead(0, 0x208C, 1), 0x46u);   // trigger lines
  EXPECT_EQ(a.MmioRead(0, 0x21FC, 1), 0x21u);   // the logic's version
}

TEST(Board, TheRoutingMatrixTakesDataOnStrobedLinesOnly) {
  VyraBoard b(BoardFor(0x2874, 4));
  auto acq = [&](std::uint32_t reg, std::uint32_t v) { b.MmioWrite(0, 0x2000 + reg, 1, v); };
  acq(0x80, 0x03);
  acq(0x84, 9);  // line 3 not strobed: nothing
  EXPECT_EQ(b.InternalLineRoute(3).source, -1);
  acq(0xAC, 0x08);
  acq(0x84, 9);
  acq(0x80, 0x23);
  acq(0x84, 16);
  acq(0x80, 0x43);
  acq(0x84, 2);
  EXPECT_EQ(b.InternalLineRoute(3), (vyraboard::AcquisitionLogic::LineRoute{9, 16, 2}));
  acq(0xAC, 0xFF);  // every strobe released
  acq(0x80, 0x03);
  acq(0x84, 1);
  EXPECT_EQ(b.InternalLineRoute(3).source, 9);
  EXPECT_EQ(b.InternalLineRoute(8).source, -1);
}

TEST(Board, TimingChipCountersResetLoadAndArm) {
  VyraBoard b(BoardFor(0x2874, 4));
  auto orvo = [&](std::uint32_t reg, int width, std::uint32_t v) { b.MmioWrite(0, 0x2800 + reg, width, v); };
  // Counter 3 (pair 1, odd): load value A at 0x140 / 0x142, command 0x10E.
  orvo(0x140, 2, 0x0001);
  orvo(0x142, 2, 0x0002);
  orvo(0x10E, 2, 0x104);
  EXPECT_EQ(b.OrvoCounter(3).count, 0x10002u);
  EXPECT_EQ(b.OrvoCounter(3).loads, 1);
  EXPECT_FALSE(b.OrvoCounter(3).armed);
  orvo(0x10E, 2, 0x101);
  EXPECT_TRUE(b.OrvoCounter(3).armed);
  EXPECT_FALSE(b.OrvoCounter(2).armed);
  orvo(0x190, 2, 4);  // resets the even counter of the pair only
  EXPECT_TRUE(b.OrvoCounter(3).armed);
  EXPECT_EQ(b.OrvoCounter(2).resets, 1);
  orvo(0x190, 2, 8);
  EXPECT_FALSE(b.OrvoCounter(3).armed);
  EXPECT_EQ(b.OrvoCounter(3).resets, 1);
  EXPECT_EQ(b.OrvoCounter(3).loads, 0);
  EXPECT_EQ(b.OrvoCounter(10).resets, 0);  // no such counter
}

TEST(Board, TheTriggerSequencerCollectsStepsUntilItsMemoryIsFull) {
  VyraBoard b(BoardFor(0x2874, 4));
  auto orvo = [&](std::uint32_t reg, std::uint32_t v) { b.MmioWrite(0, 0x2800 + reg, 4, v); };
  orvo(0x514, 1);
  orvo(0x500, 0x90000000);  // cleared
  EXPECT_TRUE(b.OrvoProgram().steps.empty());
  for (std::uint32_t i = 0; i < orvo::kMaxSteps; ++i) orvo(0x514, i);
  EXPECT_FALSE(b.OrvoProgram().overflow);
  orvo(0x514, 99);
  EXPECT_TRUE(b.OrvoProgram().overflow);
  EXPECT_EQ(b.OrvoProgram().steps.size(), orvo::kMaxSteps);
  orvo(0x500, 0x40000000);
  EXPECT_TRUE(b.OrvoProgram().running);
  orvo(0x500, 0x20000000);
  EXPECT_FALSE(b.OrvoProgram().running);
}

TEST(Board, BusAndTimingChipLineRoutesAreByteFields) {
  VyraBoard b(BoardFor(0x2874, 4));
  b.MmioWrite(0, 0x2800 + 0x7A8, 2, 0x1819);  // bus lines 2 and 3
  b.MmioWrite(0, 0x2800 + 0x7AC, 2, 0x1A00);  // bus line 6
  b.MmioWrite(0, 0x2800 + 0x7B2, 2, 0x001B);  // timing-chip line 3
  const std::uint8_t bus[] = {0, 0, 0x18, 0x19, 0, 0, 0x1A};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(b.OrvoBusRoute(i), bus[i]) << i;
  EXPECT_EQ(b.OrvoBusRoute(7), 0);
  EXPECT_EQ(b.OrvoLineRoute(2), 0);
  EXPECT_EQ(b.OrvoLineRoute(3), 0x1B);
  EXPECT_EQ(b.OrvoLineRoute(4), 0);
}

// A master that drives the bus pins directly, one level at a time.
struct Master {
  I2cBus &bus;
  void Set(bool clock, bool data) { bus.Drive(clock, data); }
  void Start() { Set(true, true), Set(true, false), Set(false, false); }
  void Stop() { Set(false, false), Set(true, false), Set(true, true); }
  bool Send(std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) Set(false, byte >> i & 1), Set(true, byte >> i & 1), Set(false, byte >> i & 1);
    Set(false, true), Set(true, true);
    const bool ack = !bus.Data();
    Set(false, true);
    return ack;
  }
  std::uint8_t Receive(bool ack) {
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) Set(true, true), v = static_cast<std::uint8_t>(v << 1 | bus.Data()), Set(false, true);
    Set(false, !ack), Set(true, !ack), Set(false, true);
    return v;
  }
};

TEST(TwoWireBus, DevicesAnswerTheirAddressAndKeepAPointer) {
  I2cBus bus;
  vyraboard::I2cDevice &d = bus.Attach(0x50);
  Master m{bus};
  m.Start();
  EXPECT_TRUE(m.Send(0xA0));
  EXPECT_TRUE(m.Send(0x10));  // pointer
  EXPECT_TRUE(m.Send(0x77));
  EXPECT_TRUE(m.Send(0x78));
  m.Stop();
  EXPECT_EQ(d.registers[0x10], 0x77);
  EXPECT_EQ(d.registers[0x11], 0x78);
  // Read back from 0x10: pointer written, repeated start, two bytes.
  m.Start();
  EXPECT_TRUE(m.Send(0xA0));
  EXPECT_TRUE(m.Send(0x10));
  m.Start();
  EXPECT_TRUE(m.Send(0xA1));
  EXPECT_EQ(m.Receive(true), 0x77);
  EXPECT_EQ(m.Receive(false), 0x78);
  m.Stop();
  // Nobody at another address: no acknowledge, nothing driven.
  m.Start();
  EXPECT_FALSE(m.Send(0x42));
  EXPECT_FALSE(m.Send(0x00));
  m.Stop();
  EXPECT_TRUE(bus.Data());
  const auto &e = bus.Events();
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0], (I2cEvent{I2cEvent::Start}));
  EXPECT_EQ(e[1], (I2cEvent{I2cEvent::Byte, 0xA0, true}));
  EXPECT_EQ(e[e.size() - 2], (I2cEvent{I2cEvent::Byte, 0x42, false}));
  EXPECT_EQ(e.back(), (I2cEvent{I2cEvent::Stop}));
  // A device made absent stops answering.
  d.present = false;
  m.Start();
  EXPECT_FALSE(m.Send(0xA0));
  m.Stop();
}

TEST(TwoWireBus, AStopEndsAReadThatLacksItsLastClock) {
  I2cBus bus;
  vyraboard::I2cDevice &d = bus.Attach(0x6F);
  d.registers[0] = 0x00;  // the device drives the line low for every bit
  Master m{bus};
  m.Start();
  EXPECT_TRUE(m.Send(0xDF));
  std::uint8_t v = 0;
  for (int i = 0; i < 8; ++i) m.Set(true, true), v = static_cast<std::uint8_t>(v << 1 | bus.Data()), m.Set(false, true);
  EXPECT_EQ(v, 0);
  m.Stop();  // no acknowledge clock before the stop
  EXPECT_EQ(bus.Events().back(), (I2cEvent{I2cEvent::Stop}));
  EXPECT_TRUE(bus.Data());
  // The bus works as before.
  m.Start();
  EXPECT_TRUE(m.Send(0xDE));
  m.Stop();
}

TEST(TwoWireBus, ASettlingRegisterGivesItsReadingsThenItsValue) {
  I2cBus bus;
  vyraboard::I2cDevice &d = bus.Attach(0x6F);
  d.registers[11] = 100;
  d.settlingReads[11] = {30, 60, 90};
  Master m{bus};
  std::vector<std::uint8_t> seen;
  for (int i = 0; i < 5; ++i) {
    m.Start();
    EXPECT_TRUE(m.Send(0xDE));
    EXPECT_TRUE(m.Send(11));
    m.Start();
    EXPECT_TRUE(m.Send(0xDF));
    seen.push_back(m.Receive(false));
    m.Stop();
  }
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{30, 60, 90, 100, 100}));
  // Writes go to the register as ever; other registers never settle.
  EXPECT_EQ(d.registers[11], 100);
  EXPECT_TRUE(d.settlingReads[11].empty());
}

TEST(Board, TheFactoryCalibrationIsAConfigurationWord) {
  VyraBoard b(BoardFor(0x2861, 4));
  b.SetConfigWord(0x110, 0x40000000);  // 2.0f
  EXPECT_EQ(b.ConfigWord(0x110), 0x40000000u);
  b.MmioWrite(0, 0xF4, 4, 1);
  EXPECT_EQ(b.MmioRead(1, 0x110, 4), 0x40000000u) << "window 1 shows it";
}

TEST(Board, TheBusPinsAreAcquisitionRegister6C) {
  VyraBoard b(BoardFor(0x2861, 4));
  ASSERT_NE(b.I2c(0x6F), nullptr);
  EXPECT_EQ(b.MmioRead(0, 0x206C, 1) & 1, 1u);  // an idle bus reads high
  b.MmioWrite(0, 0x206C, 1, 0x02);              // clock high, data low: a start
  b.MmioWrite(0, 0x206C, 1, 0x00);
  EXPECT_EQ(b.MmioRead(0, 0x206C, 1), 0x00u);
  b.MmioWrite(0, 0x206C, 1, 0x04);  // released: the line floats high again
  EXPECT_EQ(b.MmioRead(0, 0x206C, 1), 0x05u);
  EXPECT_EQ(b.I2cEvents().front(), (I2cEvent{I2cEvent::Start}));
  EXPECT_EQ(VyraBoard(BoardFor(0x2874, 4)).I2c(0x6F), nullptr);
}

TEST(Board, ThePinFollowsTheBusChipsEnabledSources) {
  vyraboard::Zaro zaro(BoardFor(0x2874, 4));
  EXPECT_FALSE(zaro.InterruptAsserted());
  zaro.SetSources(0x00020000, true);
  EXPECT_FALSE(zaro.InterruptAsserted());  // not enabled
  EXPECT_EQ(zaro.Read(0x14, 4), 0x00020000u);
  zaro.Write(0x10, 4, 0x80020000);
  EXPECT_TRUE(zaro.InterruptAsserted());
  EXPECT_EQ(zaro.Read(0x14, 4), 0x80020000u);
  zaro.SetSources(0x00020000, false);
  EXPECT_FALSE(zaro.InterruptAsserted());
  // A board at rest keeps its pin low.
  VyraBoard b(BoardFor(0x2874, 4));
  b.MmioWrite(0, 0x10, 4, 0xFFFFFFFF);
  EXPECT_FALSE(b.InterruptAsserted());
}

}  // namespace
