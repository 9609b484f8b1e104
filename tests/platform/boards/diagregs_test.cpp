// What the boards' register tests reach, without a driver: fault injection
// on single registers, the control logic's software interrupt, the timing
// counters' arm bits and their event interrupt, the 2851's trigger test
// path, the look-up table in window 1 and the memory controller's
// addresses.
#include <gtest/gtest.h>

#include "acqregs.h"
#include "boardmap.h"
#include "memctlregs.h"
#include "portregs.h"
#include "vyraboard.h"

namespace {

using vyraboard::BoardFor;
using vyraboard::RegisterFault;
using vyraboard::RegisterWrite;
using vyraboard::VyraBoard;

constexpr std::uint32_t kLogic = boardmap::kAcquisitionBase;
constexpr std::uint32_t kScratch = kLogic + acq::EchoRegister(0);
constexpr std::uint32_t kLocalInput = zaro::kLocalInterruptInput;  // ZARO 0x0C bit 24

TEST(RegisterFaults, StuckBitsReachWhatIsStoredAndWhatIsRead) {
  VyraBoard b(BoardFor(0x2874, 4));
  RegisterFault f;
  f.stuckLow = 0x10;
  f.stuckHigh = 0x01;
  b.SetRegisterFault(0, kScratch, f);
  b.MmioWrite(0, kScratch, 1, 0xF0);
  EXPECT_EQ(b.MmioRead(0, kScratch, 1), 0xE1u);
  EXPECT_EQ(b.Trace().back(), (RegisterWrite{0, kScratch, 1, 0xF0}));  // as the driver wrote it
  b.ClearRegisterFaults();
  EXPECT_EQ(b.MmioRead(0, kScratch, 1), 0xE1u);  // the register took the faulty value
  b.MmioWrite(0, kScratch, 1, 0xF0);
  EXPECT_EQ(b.MmioRead(0, kScratch, 1), 0xF0u);
}

TEST(RegisterFaults, WritesIgnoredOrZeroWritesDropped) {
  VyraBoard b(BoardFor(0x2874, 4));
  b.MmioWrite(0, kScratch, 1, 0x5A);
  b.SetRegisterFault(0, kScratch, RegisterFault{0, 0, true});
  b.MmioWrite(0, kScratch, 1, 0x12);
  EXPECT_EQ(b.MmioRead(0, kScratch, 1), 0x5Au);
  b.SetRegisterFault(0, kScratch, RegisterFault{0, 0, false, true});
  b.MmioWrite(0, kScratch, 1, 0x80);
  b.MmioWrite(0, kScratch, 1, 0);
  EXPECT_EQ(b.MmioRead(0, kScratch, 1), 0x80u);
}

TEST(RegisterFaults, AnEchoingRegisterGivesBackWhatWasWritten) {
  VyraBoard b(BoardFor(0x2874, 4));
  const std::uint32_t identity = boardmap::kMemoryControllerBase + memctl::kIdentity;  // read-only
  b.SetRegisterFault(0, identity, RegisterFault{0, 0, false, false, true});
  b.MmioWrite(0, identity, 4, 0x1234);
  EXPECT_EQ(b.MmioRead(0, identity, 4), 0x1234u);
  b.ClearRegisterFaults();
  EXPECT_EQ(b.MmioRead(0, identity, 4), 0x77000000u);
}

TEST(RegisterFaults, AConditionalFaultActsOnlyWhileItsRegisterHoldsTheValue) {
  VyraBoard b(BoardFor(0x2851, 3));
  const std::uint32_t index = boardmap::kLutPort2851 + lutport::kIndex,  // the digitizer's indexed port
                      data = boardmap::kLutPort2851 + lutport::kRegisterData;
  RegisterFault f;
  f.stuckLow = 0x02;
  f.whenOffset = index;
  f.whenValue = 1;
  b.SetRegisterFault(0, data, f);
  for (std::uint32_t reg : {0u, 1u, 2u}) {
    b.MmioWrite(0, index, 1, reg);
    b.MmioWrite(0, data, 1, 0x03);
  }
  for (std::uint32_t reg : {0u, 1u, 2u}) {
    b.MmioWrite(0, index, 1, reg);
    EXPECT_EQ(b.MmioRead(0, data, 1), reg == 1 ? 0x01u : 0x03u) << reg;
  }
}

// The software interrupt's path: raised, seen in the local status, mapped
// to the master status, sent out to the bus chip's local input 24.
TEST(ControlLogic, TheSoftwareInterruptReachesTheBusChipWhenMappedAndSent) {
  for (std::uint32_t model : {0x2874u, 0x2851u}) {
    SCOPED_TRACE(model);
    VyraBoard b(BoardFor(model, 3));
    b.MmioWrite(0, kLogic + 0x04, 1, 1);
    EXPECT_EQ(b.MmioRead(0, kLogic + 0x0C, 1) & 0x02, 0x02u);
    EXPECT_EQ(b.MmioRead(0, kLogic + 0x08, 1) & 0x01, 0u);  // not mapped yet
    b.MmioWrite(0, kLogic + 0x0C, 1, 0x02);
    EXPECT_EQ(b.MmioRead(0, kLogic + 0x08, 1) & 0x01, 0x01u);
    EXPECT_EQ(b.ZaroRegister(0x0C) & kLocalInput, 0u);  // not sent out yet
    b.MmioWrite(0, kLogic + 0x08, 1, 0x01);
    EXPECT_EQ(b.ZaroRegister(0x0C) & kLocalInput, kLocalInput);
    b.MmioWrite(0, kLogic + 0x04, 1, 0);
    EXPECT_EQ(b.ZaroRegister(0x0C) & kLocalInput, 0u);
    EXPECT_EQ(b.MmioRead(0, kLogic + 0x0C, 1) & 0x02, 0u);
  }
}

TEST(ControlLogic, CountersArmThroughTheirCommandWordsAndRaiseTheEvent) {
  VyraBoard b(BoardFor(0x2874, 4));
  const std::uint32_t command14 = kLogic + 0x70C, status14 = kLogic + 0x708;
  auto pair = [&](std::uint32_t data, std::uint32_t index) {
    b.MmioWrite(0, kLogic + 0x84, 1, data);
    b.MmioWrite(0, kLogic + 0x80, 1, index);
  };
  pair(14, 0x00);  // the event's source: counter 14
  pair(1, 0x40);   // enabled
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xAC, 1), 0u);  // its counter is not armed
  b.MmioWrite(0, command14, 2, 0x0001);
  EXPECT_EQ(b.MmioRead(0, status14, 2) & 0x0300, 0x0100u);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xAC, 1), 1u);
  b.MmioWrite(0, kLogic + 0xAC, 1, 0);  // cleared, but the event still holds
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xAC, 1), 1u);
  pair(0, 0x40);
  b.MmioWrite(0, kLogic + 0xAC, 1, 0xFF);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xAC, 1), 0u);
  b.MmioWrite(0, command14, 2, 0x0100);
  EXPECT_EQ(b.MmioRead(0, status14, 2) & 0x0300, 0u);
  // The odd counter of a pair shows in bit 9.
  b.MmioWrite(0, kLogic + 0x0E, 2, 0x0005);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0x08, 2) & 0x0300, 0x0200u);
}

TEST(Orvo, ThePairStatusShowsWhichCountersAreArmed) {
  VyraBoard b(BoardFor(0x2874, 4));
  b.MmioWrite(0, 0x280E, 2, 0x0001);
  b.MmioWrite(0, 0x290C, 2, 0x0001);
  EXPECT_EQ(b.MmioRead(0, 0x2808, 2) & 0x0300, 0x0200u);
  EXPECT_EQ(b.MmioRead(0, 0x2908, 2) & 0x0300, 0x0100u);
  b.MmioWrite(0, 0x280E, 2, 0x0010);
  EXPECT_EQ(b.MmioRead(0, 0x2808, 2) & 0x0300, 0u);
}

TEST(ControlLogic, The2851TriggerLineFollowsItsDriveAndPolarity) {
  VyraBoard b(BoardFor(0x2851, 3));
  auto drive = [&](std::uint32_t value) {
    b.MmioWrite(0, kLogic + 0x80, 1, 0x40);
    b.MmioWrite(0, kLogic + 0x84, 1, value);
  };
  b.MmioWrite(0, kLogic + 0x100, 1, 1);
  drive(0);
  b.MmioWrite(0, kLogic + 0xC8, 1, 1);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xC0, 1), 0u);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xC8, 1), 0u);
  drive(2);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xC0, 1), 1u);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xC8, 1), 1u);  // latched on the rise
  drive(0);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xC8, 1), 1u);  // until cleared
  b.MmioWrite(0, kLogic + 0x100, 1, 0);            // inverted
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xC0, 1), 1u);
  b.MmioWrite(0, kLogic + 0xC8, 1, 1);
  EXPECT_EQ(b.MmioRead(0, kLogic + 0xC8, 1), 0u);
}

TEST(Board, WindowOneShowsTheLookUpTablePageByPage) {
  for (std::uint32_t model : {0x2874u, 0x2872u}) {
    SCOPED_TRACE(model);
    VyraBoard b(BoardFor(model, 4, 0x55));
    b.MmioWrite(0, 0xF4, 4, 1);             // configuration side of window 1
    b.MmioWrite(0, kLogic + 0x14, 1, 2);    // the table in place of the ROM
    for (std::uint32_t page = 0; page < 4; ++page) {
      b.MmioWrite(0, 0xD4, 4, page << 16);
      b.MmioWrite(1, 0x10, 4, 0xA5A50000 | page);
    }
    for (std::uint32_t page = 0; page < 4; ++page) {
      b.MmioWrite(0, 0xD4, 4, page << 16);
      EXPECT_EQ(b.MmioRead(1, 0x10, 4), model == 0x2874 ? 0xA5A50000 | page : page);
    }
    b.MmioWrite(0, kLogic + 0x14, 1, 0);
    EXPECT_EQ(b.MmioRead(1, 0x04, 4), 0x55u);  // the ROM again
  }
}

TEST(MemoryController, TheWriteAddressReadsAsTheLastPulseTookItIn) {
  VyraBoard b(BoardFor(0x2874, 4));
  auto pulse = [&] {
    b.MmioWrite(0, 0x246C, 4, 1);
    b.MmioWrite(0, 0x246C, 4, 0);
  };
  b.MmioWrite(0, 0x2400, 4, 0x00AAAAAA);
  pulse();
  b.MmioWrite(0, 0x2400, 4, 0x55555555);
  EXPECT_EQ(b.MmioRead(0, 0x2400, 4), 0x00AAAAAAu);
  EXPECT_EQ(b.MmioRead(0, 0x2410, 4), 0x00AAAAAAu);
  pulse();
  EXPECT_EQ(b.MmioRead(0, 0x2400, 4), 0x00555555u);
}

}  // namespace
