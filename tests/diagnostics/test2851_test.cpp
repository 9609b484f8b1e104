// Test2851 loaded by name and run against a simulated 2851: its tables,
// every test on a healthy board, every coded message from a fault injected
// into the register behind it.
#include <cstring>

#include "acqregs.h"
#include "boardmap.h"
#include "diagfixture.h"
#include "portregs.h"
#include "zaroregs.h"

namespace {

using diagtest::FaultCase;
using diagtest::StuckHigh;
using diagtest::StuckLow;
using diagtest::When;
using vyraboard::BoardFor;

// The serial number goes into the simulated board's configuration and into the library calls,
// which pick their board by it. Board(0) is the same board seen from the simulation's side.
constexpr std::uint32_t kSerial = 0x2851C3;

// Window-0 offsets of the registers the tests reach: the control logic's,
// the digitizer's indexed port (the index, the sweep's table data, the
// indexed register's data) and the bus interface's local inputs.
constexpr std::uint32_t kControl = boardmap::kAcquisitionBase;
constexpr std::uint32_t kDigitizerIndex = boardmap::kLutPort2851 + lutport::kIndex;
constexpr std::uint32_t kDigitizerSweep = boardmap::kLutPort2851 + lutport::kTableData;
// The indexed registers share this one data offset, so a fault placed here without a condition
// would hit whichever register is selected. The digitizer cases therefore add a condition on
// kDigitizerIndex, which limits the fault to one index value.
constexpr std::uint32_t kDigitizerData = boardmap::kLutPort2851 + lutport::kRegisterData;
// A fault that depends on this register being 0 shows up in the inverted half of the trigger test:
// a level stuck low gives C1.1 without the condition and C2.2 with it.
constexpr std::uint32_t kPolarity = kControl + acq::ExternalDrive(0);
constexpr std::uint32_t kTriggerLevel = kControl + acq::kTriggerLevel;
constexpr std::uint32_t kTriggerLatch = kControl + acq::kTriggerLatches;
constexpr std::uint32_t kLocalInputs = boardmap::kZaroBase + zaro::kLocalInputs;
constexpr std::uint32_t kLine0 = acq::LineBit(0);  // trigger line 0's bit in its level and latch

constexpr const char *kFpga = "Basic FPGA Register Test";
constexpr const char *kDigitizer = "Basic Image Digitizer Register Test";
constexpr const char *kTrigger = "Basic Trigger Test";
constexpr const char *kInterrupt = "Basic Interrupt Test";

class Test2851 : public diagtest::DiagTest {
 protected:
  // The board is plugged first, because Start attaches the driver interface library and loads the
  // diagnostic library for a system whose boards are already there. The tests inject their faults
  // after this call, so attaching and loading meet a healthy board.
  void StartWith2851() {
    Plug(BoardFor(0x2851, 3, kSerial));
    Start(0x2851);
  }
  // A name that the standard table lacks records a test failure and runs an empty entry, so a
  // mistyped name cannot pass unnoticed.
  diaghost::Outcome Run(const char *name) { return library_.Run(Test(library_.Standard(), name), kSerial); }
};

TEST_F(Test2851, HandsOutFourStandardTestsAndAnEmptyInDepthTable) {
  StartWith2851();
  const TEST_ENTRY *standard = library_.Standard();
  // This must be an ASSERT: the loop below indexes four entries and would read past the end of a
  // shorter table.
  ASSERT_EQ(diaghost::DiagnosticLibrary::Count(standard), 4u);
  const char *expected[][2] = {
      {kFpga, "This test verifies the viability of the FPGA's internal registers."},
      {kDigitizer, "This test verifies the viability of the digitizer's internal registers."},
      {kTrigger, "This test verifies the functionality of the triggers."},
      {kInterrupt, "This test verifies the functionality of the software interrupt."},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(standard[i].name, expected[i][0]);
    EXPECT_STREQ(standard[i].description, expected[i][1]);
  }
  EXPECT_EQ(library_.InDepth(), nullptr);  // not offered
}

// The library answers for the device ids 0x6A05 and 0x6A15 (those of the
// 2852 boards), not for the 2851's own identifier.
TEST_F(Test2851, AnswersForItsTwoDeviceIds) {
  Plug(BoardFor(0x2851, 3, kSerial));
  Plug(BoardFor(0x2852, 2, 0x2852D4));
  Start(0x2851);
  EXPECT_TRUE(library_.IsBoardSupported(0x2852D4));
  // The refusal does not keep the tests from running: the other cases here run them on a 2851 with
  // this serial number, and they pass.
  EXPECT_FALSE(library_.IsBoardSupported(kSerial));
}

TEST_F(Test2851, EveryTestPassesOnAHealthyBoard) {
  StartWith2851();
  // Both registers are read before the run, so that the checks at the end can show that the tests
  // put the bus interface's interrupt set-up back.
  const std::uint32_t localEnable = Board(0).ZaroRegister(zaro::kLocalEnable);
  const std::uint32_t control = Board(0).ZaroRegister(zaro::kIntControl);
  const std::vector<diaghost::Outcome> outcomes = library_.RunTable(library_.Standard(), kSerial);
  // A result of 3 ends RunTable early, so a shorter list here means that a test failed critically;
  // the loop below would then index outcomes that do not exist.
  ASSERT_EQ(outcomes.size(), 4u);
  const char *success[] = {"Control circuitry OK.", "Digitizer OK.", "Triggers OK", "Interrupts OK"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outcomes[i].result, 1) << outcomes[i].name << ": " << outcomes[i].message;
    EXPECT_EQ(outcomes[i].message, success[i]);
  }
  EXPECT_EQ(Board(0).ZaroRegister(zaro::kLocalEnable), localEnable);
  EXPECT_EQ(Board(0).ZaroRegister(zaro::kIntControl), control);
}

TEST_F(Test2851, TheDirectExportsRunTheTestsWithTheCallersBuffer) {
  StartWith2851();
  const char *names[] = {"KXBasicFPGATest", "KXBasicBT252Test", "KXBasicTrigTest", "KXBasicFPGAinterrupt_map"};
  const char *texts[] = {"Control circuitry OK.", "Digitizer OK.", "Triggers OK", "Interrupts OK"};
  for (std::size_t i = 0; i < 4; ++i) {
    DirectTestProc test = library_.Direct(names[i]);
    ASSERT_NE(test, nullptr) << names[i];
    // The buffer starts with other text, so a test that writes nothing, or appends to what it
    // finds, fails the comparison below.
    char buffer[diag::kMessageSize] = "left over";
    EXPECT_EQ(test(kSerial, buffer), 1) << names[i];
    EXPECT_STREQ(buffer, texts[i]);
  }
}

// A digitizer that fails its first register stops the run; the others do not.
TEST_F(Test2851, OnlyTheFirstDigitizerRegisterStopsTheRun) {
  StartWith2851();
  // Bit 1 reads as 0 only while the index holds kInputSelect, so the digitizer's other registers
  // still answer correctly.
  Board(0).SetRegisterFault(0, kDigitizerData, When(StuckLow(0x02), kDigitizerIndex, lutport::kInputSelect));
  std::vector<diaghost::Outcome> outcomes = library_.RunTable(library_.Standard(), kSerial);
  // The two outcomes are the FPGA test and the digitizer test. Its result of 3 ends the run before
  // the trigger and interrupt tests.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].result, 3);
  Board(0).ClearRegisterFaults();
  // The same stuck bit now applies to another index value, after the first fault has been cleared.
  // The result becomes 2, which is still a failure but lets the two remaining tests run.
  Board(0).SetRegisterFault(0, kDigitizerData, When(StuckLow(0x02), kDigitizerIndex, lutport::kWhiteReference));
  outcomes = library_.RunTable(library_.Standard(), kSerial);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[1].result, 2);
}

std::vector<FaultCase> Faults() {
  // The messages are compared whole, so their tabs, punctuation and wording count. The trigger
  // rows mirror each other: with the normal polarity a level stuck low gives code 1 and stuck high
  // code 2, while under the condition kPolarity == 0 stuck high gives code 1 and stuck low code 2.
  std::vector<FaultCase> cases = {
      {"digitizer register 0", kDigitizer, 0, kDigitizerData,
       When(StuckLow(0x04), kDigitizerIndex, lutport::kInputSelect), "Difficulty communicating with digitizer. [D1.4]",
       3},
      {"digitizer register 1", kDigitizer, 0, kDigitizerData,
       When(StuckLow(0x02), kDigitizerIndex, lutport::kWhiteReference),
       "Difficulty communicating with with digitizer. [D2.2]", 2},
      {"digitizer register 2", kDigitizer, 0, kDigitizerData,
       When(StuckHigh(0x80), kDigitizerIndex, lutport::kBlackReference),
       "Difficulty communicating with digitizer. [D3.1]", 2},
      {"digitizer sweep", kDigitizer, 0, kDigitizerSweep, StuckLow(0x01),
       "Difficulty communicating with digitizer [D4.1]", 2},
      {"trigger level low", kTrigger, 0, kTriggerLevel, StuckLow(kLine0), "Difficulty with trigger. [C1.1]", 2},
      {"trigger level high", kTrigger, 0, kTriggerLevel, StuckHigh(kLine0), "Difficulty with trigger. [C1.2]", 2},
      {"trigger latch high", kTrigger, 0, kTriggerLatch, StuckHigh(kLine0), "Difficulty with trigger. [C1.3]", 2},
      {"trigger latch low", kTrigger, 0, kTriggerLatch, StuckLow(kLine0), "Difficulty with trigger. [C1.4]", 2},
      {"inverted level high", kTrigger, 0, kTriggerLevel, When(StuckHigh(kLine0), kPolarity, 0),
       "Difficulty with trigger. [C2.1]", 2},
      {"inverted level low", kTrigger, 0, kTriggerLevel, When(StuckLow(kLine0), kPolarity, 0),
       "Difficulty with trigger. [C2.2]", 2},
      {"inverted latch high", kTrigger, 0, kTriggerLatch, When(StuckHigh(kLine0), kPolarity, 0),
       "Difficulty with trigger. [C2.3]", 2},
      {"inverted latch low", kTrigger, 0, kTriggerLatch, When(StuckLow(kLine0), kPolarity, 0),
       "Difficulty with trigger. [C2.4]", 2},
      {"local status", kInterrupt, 0, kControl + acq::kStatus, StuckLow(acq::kFrameEnd),
       "Software interrupt was not acknowledged in Local Interrupt Status Register. [F2.1]\t", 2},
      {"master status", kInterrupt, 0, kControl + acq::kSources, StuckLow(acq::kSourceFrame),
       "Software interrupt was not mapped through to Master Interrupt Status Register. [F2.2]\t", 2},
      {"local input low", kInterrupt, 0, kLocalInputs, StuckLow(zaro::kLocalInterruptInput),
       "Local interrupt was not mapped through to Input/Output Circuitry. [F2.3]\t", 2},
      {"local input high", kInterrupt, 0, kLocalInputs, StuckHigh(zaro::kLocalInterruptInput),
       "Local interrupt was not turned off in Input/Output Circuitry. [F2.4]\t", 2},
  };
  // Group 3, bit 7 has always been printed with a parenthesis.
  cases.push_back({"FPGA group 3 bit 7", kFpga, 0, kControl + acq::EchoRegister(2), StuckLow(0x40),
                   "Difficulty communicating with control circuitry. [F3.7)", 2});
  // Every other group and bit of the FPGA's registers.
  static std::vector<std::string> names;
  // The cases keep bare pointers from c_str(), so the strings must neither move nor die. Reserving
  // 32 places prevents a reallocation while the loop adds its 31 names, and the static vector
  // outlives the function.
  names.reserve(32);
  // Groups and bits count from 1 in the codes but from 0 in the registers: group 2, bit 4 expects
  // "[F2.4]" from EchoRegister(1) with 0x08 stuck low.
  for (std::uint32_t group = 1; group <= 4; ++group)
    for (std::uint32_t bit = 1; bit <= 8; ++bit) {
      // This pair already has its row above with the parenthesis; the text built here would end in
      // a bracket and not match.
      if (group == 3 && bit == 7) continue;
      char code[16];
      std::snprintf(code, sizeof code, "[F%u.%u]", group, bit);
      names.push_back(std::string("FPGA ") + code);
      cases.push_back({names.back().c_str(), kFpga, 0, kControl + acq::EchoRegister(group - 1),
                       StuckLow(1u << (bit - 1)),
                       std::string("Difficulty communicating with control circuitry. ") + code, 2});
    }
  return cases;
}

class Test2851Faults : public Test2851, public testing::WithParamInterface<FaultCase> {};

TEST_P(Test2851Faults, EachFaultGivesItsCodedMessage) {
  const FaultCase &c = GetParam();
  StartWith2851();
  Board(0).SetRegisterFault(c.bar, c.offset, c.fault);
  const diaghost::Outcome o = Run(c.test);
  EXPECT_EQ(o.message, c.message);
  EXPECT_EQ(o.result, c.result);
  Board(0).ClearRegisterFaults();
  // The second run uses the same loaded library, so it also shows that a failed test leaves
  // nothing behind that spoils the next one.
  EXPECT_EQ(Run(c.test).result, 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, Test2851Faults, testing::ValuesIn(Faults()));

}  // namespace
