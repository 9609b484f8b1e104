// Test2874 loaded by name and run against simulated 2874 and 2872 boards:
// its tables, every test on a healthy board, every coded message from a
// fault injected into the register behind it.
#include <algorithm>
#include <cstring>

#include "acqregs.h"
#include "boardmap.h"
#include "diagfixture.h"
#include "memctlregs.h"
#include "orvoregs.h"
#include "testenv.h"
#include "uartregs.h"
#include "zaroregs.h"

namespace {

using diagtest::FaultCase;
using diagtest::StuckHigh;
using diagtest::StuckLow;
using vyraboard::BoardFor;
using vyraboard::RegisterFault;
using vyraboard::RegisterWrite;

// The 2872 signature test gives this number to a 2872 board as well, so that Run's default serial
// number finds it.
constexpr std::uint32_t kSerial = 0x2874A1;

// Window-0 offsets of the circuits the tests reach.
constexpr std::uint32_t kZaro = boardmap::kZaroBase;
constexpr std::uint32_t kControl = boardmap::kAcquisitionBase;
constexpr std::uint32_t kSerialPort = boardmap::kSerialBase;
constexpr std::uint32_t kMemory = boardmap::kMemoryControllerBase;
constexpr std::uint32_t kOrvo = boardmap::kOrvoBase;

// A row holds what the library must hand out for a test (name and description) and the message
// that the test must leave when it passes with result 1.
struct Expected {
  const char *name;
  const char *description;
  const char *success;
};

// The rows stand in the order of the library's standard table, because the tests compare the two
// by index. The first success text names the 2874; a 2872 board gives a different one.
const Expected kStandard[] = {
    {"PCI-ZARO present test", "This test performs a check of the PCI-ZARO ASIC and its configuration.",
     "VYRA PCI-2874 Interface circuitry present!\n"},
    {"Control logic present test", "This test performs a check of the Control logic and its configuration.",
     "VYRA Control circuitry present!"},
    {"On-board memory logic active test",
     "This test performs a check to ensure that the on-board memory controller is active.",
     "VYRA Memory Controller Present!"},
    {"Timing circuitry test", "This test performs a check to ensure that the advanced timing controller is active.",
     "VYRA Advanced Timing circuitry present!"},
    {"Serial interface circuitry test", "This test performs a check to ensure that the serial interface is active.",
     "VYRA Serial interface circuitry present!"},
};

// The order matters here too. The look-up table test must stay last, at index 3: the healthy run
// skips that index and the long test picks it by the same number.
const Expected kInDepth[] = {
    {"Advanced Control Circuitry architecture test",
     "This test verifies the functionality of the entire Control FPGA architecture.",
     "Advanced control circuitry functioning properly!"},
    {"Advanced Serial Interface architecture test",
     "This test verifies the functionality of the entire UART architecture.",
     "Advanced serial interface circuitry functioning properly!"},
    {"Advanced Timing Circuitry architecture test",
     "This test verifies the functionality of the entire ORVO architecture.",
     "Advanced Timing circuitry functioning properly!"},
    {"Advanced Look-Up Table architecture test", "This test verifies the functionality of the entire LUT architecture.",
     "Look-up Table architecture functioning properly!"},
};

class Test2874 : public diagtest::DiagTest {
 protected:
  void StartWith(const vyraboard::BoardConfig &config) {
    Plug(config);
    // The library is loaded for model 0x2874 whatever board was plugged. That also serves a 2872,
    // since the host uses the same library file for both models.
    Start(0x2874);
  }
  // Finds which of the two tables holds the name, then lets Test pick the entry from it. A name in
  // neither table leaves the standard table selected, where Test records the failure and returns
  // an empty entry.
  diaghost::Outcome Run(const char *name, std::uint32_t serial = kSerial) {
    const TEST_ENTRY *table = library_.Standard();
    for (const TEST_ENTRY *t : {library_.Standard(), library_.InDepth()})
      for (std::size_t i = 0; i < diaghost::DiagnosticLibrary::Count(t); ++i)
        if (std::strcmp(t[i].name, name) == 0) table = t;
    return library_.Run(Test(table, name), serial);
  }
  // Searches the whole trace for an equal write, so a true result shows that the write took place,
  // but not when, how often or in what order.
  bool Wrote(const std::vector<RegisterWrite> &trace, const RegisterWrite &w) {
    return std::find(trace.begin(), trace.end(), w) != trace.end();
  }
};

TEST_F(Test2874, HandsOutItsTablesWithTheirNamesAndDescriptions) {
  StartWith(BoardFor(0x2874, 4, kSerial));
  // Both counts are asserted, because the loops below index five and four entries and would run
  // past shorter tables.
  ASSERT_EQ(diaghost::DiagnosticLibrary::Count(library_.Standard()), 5u);
  ASSERT_EQ(diaghost::DiagnosticLibrary::Count(library_.InDepth()), 4u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(library_.Standard()[i].name, kStandard[i].name);
    EXPECT_STREQ(library_.Standard()[i].description, kStandard[i].description);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(library_.InDepth()[i].name, kInDepth[i].name);
    EXPECT_STREQ(library_.InDepth()[i].description, kInDepth[i].description);
  }
  // Count leaves the end entry out, so with five tests it sits at index 5. Its three pointers must
  // be null.
  const TEST_ENTRY &end = library_.Standard()[5];
  EXPECT_TRUE(end.name == nullptr && end.description == nullptr && end.test == nullptr);
}

TEST_F(Test2874, AnswersForTheDeviceIdOfThe2874Only) {
  Plug(BoardFor(0x2874, 4, kSerial));
  Plug(BoardFor(0x2872, 4, 0x2872B2));
  Start(0x2874);
  EXPECT_TRUE(library_.IsBoardSupported(kSerial));
  EXPECT_FALSE(library_.IsBoardSupported(0x2872B2));
}

TEST_F(Test2874, EveryStandardTestPassesOnAHealthyBoard) {
  StartWith(BoardFor(0x2874, 4, kSerial));
  const std::vector<diaghost::Outcome> outcomes = library_.RunTable(library_.Standard(), kSerial);
  // Fewer than five outcomes would mean that a test returned 3 and ended the run; the loop must
  // not index the ones that are absent.
  ASSERT_EQ(outcomes.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(outcomes[i].result, 1) << outcomes[i].name << ": " << outcomes[i].message;
    EXPECT_EQ(outcomes[i].message, kStandard[i].success);
  }
}

// The look-up table test walks all 65536 entries: it runs healthy in
// TheLookUpTableTestWalksTheWholeTable.
TEST_F(Test2874, EveryOtherInDepthTestPassesOnAHealthyBoard) {
  StartWith(BoardFor(0x2874, 4, kSerial));
  const std::uint32_t localEnable = Board(0).ZaroRegister(zaro::kLocalEnable);
  const std::uint32_t control = Board(0).ZaroRegister(zaro::kIntControl);
  // The control circuitry test writes this ROM word to try the write enable bit, so its value is
  // kept to check that the test restored it.
  const std::uint32_t rom = Board(0).ConfigWord(configrom::kTestWord);
  for (const Expected &e : kInDepth) {
    // The entry is recognised by its address, which works because e is a reference into kInDepth.
    // With a copy the comparison would never be true, and the long walk would run here.
    if (&e == &kInDepth[3]) continue;
    const diaghost::Outcome o = Run(e.name);
    EXPECT_EQ(o.result, 1) << e.name << ": " << o.message;
    EXPECT_EQ(o.message, e.success);
  }
  // The tests leave the board's interrupt set-up and its ROM as they were.
  EXPECT_EQ(Board(0).ZaroRegister(zaro::kLocalEnable), localEnable);
  EXPECT_EQ(Board(0).ZaroRegister(zaro::kIntControl), control);
  EXPECT_EQ(Board(0).ConfigWord(configrom::kTestWord), rom);
}

// Every entry of the 2874's 32-bit table and of the 2872's 16-bit one takes
// its walking bits and its own index; afterwards window 1 shows the ROM
// again. Some 4.5 million register accesses: only under the label long.
TEST_F(Test2874, TheLookUpTableTestWalksTheWholeTable) {
  // GTEST_SKIP returns from the test body, so nothing is plugged or loaded in an ordinary run.
  if (!kxtest::StressScale(1, 0)) GTEST_SKIP() << "walks the whole table; runs under the label long (ctest --preset long)";
  Plug(BoardFor(0x2874, 4, kSerial));
  Plug(BoardFor(0x2872, 4, 0x2872B2));
  Start(0x2874);
  // Both boards sit in one system under one loaded library, and the serial number decides which
  // table is walked. The 2872 comes second, so anything left over from the first walk would show
  // in its result.
  for (std::uint32_t serial : {kSerial, 0x2872B2u}) {
    const diaghost::Outcome o = Run(kInDepth[3].name, serial);
    EXPECT_EQ(o.result, 1) << std::hex << serial << ": " << o.message;
    EXPECT_EQ(o.message, kInDepth[3].success);
    // The expected answer differs by board: true for the 2874 and false for the 2872, the same as
    // before any test has run.
    EXPECT_TRUE(library_.IsBoardSupported(serial) == (serial == kSerial));
  }
}

TEST_F(Test2874, The2872SignaturesAreKnown) {
  StartWith(BoardFor(0x2872, 4, kSerial));
  const diaghost::Outcome o = Run("PCI-ZARO present test");
  EXPECT_EQ(o.result, 1);
  // The text differs from kStandard[0].success in the model number, so the test must have told the
  // two boards apart although the library was loaded as 0x2874.
  EXPECT_EQ(o.message, "VYRA PCI-2872 Interface circuitry present!\n");
}

TEST_F(Test2874, AnUnknownSignatureFailsCriticallyAndStopsTheTable) {
  StartWith(BoardFor(0x2874, 4, kSerial));
  // The mask forces bit 20 to 1, which turns the signature 0x6A251E3D into one that the library
  // does not know.
  Board(0).SetRegisterFault(0, kZaro + zaro::kPciId, StuckHigh(0x00100000));  // reads 0x6A351E3D
  const std::vector<diaghost::Outcome> outcomes = library_.RunTable(library_.Standard(), kSerial);
  // The first test of the table returns 3, so the other four are never started and one outcome is
  // left.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].result, 3);
  EXPECT_EQ(outcomes[0].message, "ERROR Incorrect Board signature reported [X1.1]\n");
  // The look-up table test knows no table of that board and checks nothing.
  Board(0).ClearTrace();
  // The signature fault is still in place, and the trace was cleared just before, so the writes
  // examined below come from this one test.
  const diaghost::Outcome lut = Run("Advanced Look-Up Table architecture test");
  EXPECT_EQ(lut.result, 1);
  EXPECT_EQ(lut.message, "Look-up Table architecture functioning properly!");
  // The table is reached through window 1, so a single write there would show that the test had
  // begun to walk it.
  for (const RegisterWrite &w : Board(0).Trace()) EXPECT_NE(w.bar, 1) << "wrote the table at 0x" << std::hex << w.offset;
}

TEST_F(Test2874, TheDirectExportsRunTheTestsWithTheCallersBuffer) {
  StartWith(BoardFor(0x2874, 4, kSerial));
  // The exports are paired by index with the texts below, five standard tests first and then three
  // in-depth ones. A new name needs its text at the same place.
  const char *names[] = {"KXZaroPresentTest", "KXControlPresentTest", "KXTolmarPresentTest", "KXOrvoPresentTest",
                         "KXUartPresentTest", "KXAdvFPGAtest",        "KXAdvUARTtest",       "KXAdvORVOtest"};
  const char *texts[] = {kStandard[0].success, kStandard[1].success, kStandard[2].success, kStandard[3].success,
                         kStandard[4].success, kInDepth[0].success,  kInDepth[1].success,  kInDepth[2].success};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    DirectTestProc test = library_.Direct(names[i]);
    ASSERT_NE(test, nullptr) << names[i];
    // Each test gets a buffer that already holds text, so the comparison also shows that the
    // message replaces the old contents and is terminated properly.
    char buffer[diag::kMessageSize] = "left over";
    EXPECT_EQ(test(kSerial, buffer), 1) << names[i];
    EXPECT_STREQ(buffer, texts[i]) << names[i];
  }
  // This export is looked up but not called, because its test would walk the whole table.
  EXPECT_NE(library_.Direct("KXAdvLUTtest"), nullptr);
}

// Every counter the timing test addresses has its own record: the records
// start marked armed, so the first run disarms counters 0 and 1 on the
// timing controller before loading them; the second finds them disarmed.
// Counter 14 is armed through its own command word each time.
TEST_F(Test2874, TheTimingTestKeepsARecordPerCounter) {
  StartWith(BoardFor(0x2874, 4, kSerial));
  // Counters 0 and 1 share one pair of registers: the even counter's command word is at this
  // offset and the odd one's is kOddStep16 further on.
  const std::uint32_t command0 = orvo::PairBase(0) + orvo::kCounterCommand;
  // The two disarm commands are expected at the timing controller's own base, while the arm
  // command for counter 14 is expected in the control circuitry's range. Mixing up the bases would
  // make the checks look for writes that never occur.
  const RegisterWrite disarm0{0, kOrvo + command0, 2, orvo::kCommandDisarm};
  const RegisterWrite disarm1{0, kOrvo + command0 + orvo::kOddStep16, 2, orvo::kCommandDisarm};
  const RegisterWrite arm14{0, kControl + orvo::PairBase(14) + orvo::kCounterCommand, 2, orvo::kCommandArm};
  // The library stays loaded between the two runs, so the counter records that the first one
  // changed are still there for the second.
  for (int run = 0; run < 2; ++run) {
    // Without this the disarm writes of the first run would still be in the trace and the second
    // run would seem to repeat them.
    Board(0).ClearTrace();
    testing::internal::CaptureStdout();
    const diaghost::Outcome o = Run("Advanced Timing Circuitry architecture test");
    // The timing test prints its two load values to standard output. Fetching the text also ends
    // the capture, which must happen before the next pass starts another.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Config Load A: 0xffffffff\nConfig Load B: 0xffff\n");
    EXPECT_EQ(o.result, 1) << o.message;
    const std::vector<RegisterWrite> trace = Board(0).Trace();
    // The expected value is true in the first pass and false in the second, so the line checks
    // both that the disarm happens and that it is not repeated.
    EXPECT_EQ(Wrote(trace, disarm0), run == 0);
    EXPECT_EQ(Wrote(trace, disarm1), run == 0);
    EXPECT_TRUE(Wrote(trace, arm14));
  }
}

constexpr const char *kAdvControl = "Advanced Control Circuitry architecture test";
constexpr const char *kAdvTiming = "Advanced Timing Circuitry architecture test";
constexpr const char *kAdvLut = "Advanced Look-Up Table architecture test";

// The timing test loads counters 0 and 1 through the control circuitry,
// which the model does not decode beyond the commands: only the trace shows
// that each value lands where the timing chip's layout has that counter's
// register.
TEST_F(Test2874, TheTimingTestLoadsEachCounterAtItsRegisters) {
  StartWith(BoardFor(0x2874, 4, kSerial));
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run(kAdvTiming).result, 1);
  // The printed load values are dropped here, as another test checks them; the call is still
  // needed to end the capture.
  testing::internal::GetCapturedStdout();
  const std::vector<RegisterWrite> trace = Board(0).Trace();
  for (std::uint32_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    // For counter 0 both odd and half are 0. For counter 1 odd is 1 and half is kOddStep16, which
    // moves the 16-bit registers to the odd counter's place. The 32-bit load registers have
    // separate even and odd offsets instead, hence the choices below.
    const std::uint32_t pair = kControl + orvo::PairBase(n), odd = n % 2, half = orvo::kOddStep16 * odd;
    // The first two values are the ones that the test prints as Config Load A and B. Mode, select
    // and command are 16-bit writes, so they carry size 2 and not 4.
    const RegisterWrite loads[] = {
        {0, pair + (odd ? orvo::kLoadAOdd : orvo::kLoadAEven), 4, 0xFFFFFFFF},
        {0, pair + (odd ? orvo::kLoadBOdd : orvo::kLoadBEven), 4, 0xFFFF},
        {0, pair + orvo::kCounterMode + half, 2, 0xB658},
        {0, pair + orvo::kCounterSelect + half, 2, 0x0F80},
        {0, pair + orvo::kCounterCommand + half, 2, orvo::kCommandLoad},
    };
    for (const RegisterWrite &w : loads) EXPECT_TRUE(Wrote(trace, w)) << std::hex << w.offset;
  }
}

// The standard tests report any of these faults with 3, the in-depth tests with 2. In the
// positional RegisterFault rows the third member makes a register ignore writes, the fourth keeps
// it from taking a 0 and the fifth makes it echo what was written. The scratch zero row shows the
// effect: the last walking bit, 0x80, stays when 0 is written, so the message says "Expected 0x0,
// Got 0x80". The look-up table rows fault offset 0 of window 1, so the walk fails at its first
// entry.
const FaultCase kFaults[] = {
    {"bus signature", "PCI-ZARO present test", 0, kZaro + zaro::kPciId, StuckHigh(0x00100000),
     "ERROR Incorrect Board signature reported [X1.1]\n", 3},
    {"event count", "Control logic present test", 0, kControl + acq::kTriggerLines, StuckHigh(0x01),
     "ERROR Incorrect Number of Events Reported [F2.1]\n", 3},
    {"scratch bit", "Control logic present test", 0, kControl + acq::EchoRegister(2), StuckLow(0x10),
     "ERROR Reading Register (0x48), Expected 0x10, Got 0x0. ", 3},
    // A register that takes every walking bit but never a 0.
    {"scratch zero", "Control logic present test", 0, kControl + acq::EchoRegister(3), RegisterFault{0, 0, false, true},
     "ERROR Reading Register (0x4c), Expected 0x0, Got 0x80. ", 3},
    {"memory identity", "On-board memory logic active test", 0, kMemory + memctl::kIdentity, StuckLow(0x01000000),
     "ERROR Could not access VYRA Memory Controller [X3.1]\n", 3},
    {"memory read address", "On-board memory logic active test", 0, kMemory + memctl::kWriteAddress, StuckLow(0x2),
     "ERROR Could not access VYRA Memory Controller read circuitry [X3.2]\n", 3},
    {"memory write address echoes", "On-board memory logic active test", 0, kMemory + memctl::TapStart(0),
     RegisterFault{0, 0, false, false, true}, "ERROR Could not access VYRA Memory Controller write circuitry [X3.3]\n",
     3},
    {"memory write address bit", "On-board memory logic active test", 0, kMemory + memctl::TapStart(0), StuckLow(0x01),
     "ERROR Could not access VYRA Memory Controller write circuitry [X3.4]\n", 3},
    {"timing check register", "Timing circuitry test", 0, kOrvo + orvo::kCheck, StuckLow(0x4),
     "Timing circuitry returned incorrect value from a 'check' register. [X4.1]\t", 3},
    {"UART scratch bit", "Serial interface circuitry test", 0, kSerialPort + uart::kScratch, StuckLow(0x08),
     "ERROR Could not access VYRA serial interface circuitry [X5.1]\t", 3},
    {"UART scratch zero", "Serial interface circuitry test", 0, kSerialPort + uart::kScratch,
     RegisterFault{0, 0, false, true}, "ERROR Could not access VYRA serial interface circuitry [X5.2]\t", 3},
    {"ROM takes no writes", kAdvControl, 1, configrom::kTestWord, RegisterFault{0, 0, true},
     "Configuration ROM could not be written to when Confwren bit was set. [F1.5]\t", 2},
    {"ROM write enable stuck", kAdvControl, 0, kControl + acq::kControl, StuckHigh(acq::kRomWriteEnable),
     "Configuration ROM was written to when Confwren bit was clear. [F1.6]\t", 2},
    {"local status", kAdvControl, 0, kControl + acq::kStatus, StuckLow(acq::kFrameEnd),
     "Software interrupt was not acknowledged in Local Interrupt Status Register. [F2.1]\t", 2},
    {"master status", kAdvControl, 0, kControl + acq::kSources, StuckLow(acq::kSourceFrame),
     "Software interrupt was not mapped through to Master Interrupt Status Register. [F2.2]\t", 2},
    {"local input low", kAdvControl, 0, kZaro + zaro::kLocalInputs, StuckLow(zaro::kLocalInterruptInput),
     "Local interrupt was not mapped through to Input/Output Circuitry. [F2.3]\t", 2},
    {"local input high", kAdvControl, 0, kZaro + zaro::kLocalInputs, StuckHigh(zaro::kLocalInterruptInput),
     "Local interrupt was not turned off in Input/Output Circuitry. [F2.4]\t", 2},
    {"peripheral status", "Advanced Serial Interface architecture test", 0, kControl + acq::kSecondary,
     StuckLow(acq::kSecondarySerial),
     "UART interrupt was not acknowledged in Peripheral Interrupt Status Register. [U1.1]\t", 2},
    {"counter never disarms", kAdvTiming, 0, kOrvo + orvo::PairBase(0) + orvo::kPairStatus, StuckHigh(orvo::kArmedEven),
     "Counter configuration could not be loaded. [T1.0]\t", 2},
    // The event's latch reads in the route strobe.
    {"event status high", kAdvTiming, 0, kControl + acq::kRouteStrobe, StuckHigh(0x01),
     "ORVO event asserts interrupt before interrupt is enabled. [T1.1]\t", 2},
    {"event status low", kAdvTiming, 0, kControl + acq::kRouteStrobe, StuckLow(0x01),
     "ORVO event did not assert interrupt. [T1.2]\t", 2},
    {"event status never cleared", kAdvTiming, 0, kControl + acq::kRouteStrobe, RegisterFault{0, 0, true},
     "ORVO event interrupt did not get cleared. [T1.3]\t", 2},
    {"table data line", kAdvLut, 1, 0, StuckLow(0x80000000),
     "Look-Up Table returned an incorrect value. Check data lines. [L1.1]\t", 2},
    {"table address line", kAdvLut, 1, 0, RegisterFault{0, 0, false, true},
     "Look-Up Table returned an incorrect value. Check address lines. [L1.2]\t", 2},
};

class Test2874Faults : public Test2874, public testing::WithParamInterface<FaultCase> {};

// The fault makes its test fail with the code of the register behind it;
// once the board is healthy again the same test passes (the look-up table
// test, which then walks the whole table, is run healthy elsewhere).
TEST_P(Test2874Faults, EachFaultGivesItsCodedMessage) {
  const FaultCase &c = GetParam();
  StartWith(BoardFor(0x2874, 4, kSerial));
  // The fault is set after StartWith, so the board is still healthy while the driver finds it and
  // the library loads.
  Board(0).SetRegisterFault(c.bar, c.offset, c.fault);
  // The result is kept in a variable because the message and the code must come from the same run;
  // running the test twice could hide a difference between them.
  const diaghost::Outcome o = Run(c.test);
  EXPECT_EQ(o.message, c.message);
  EXPECT_EQ(o.result, c.result);
  // The faults must be gone before the second run, which then shows that the failure came from the
  // injected fault and left no lasting state in the library or on the board.
  Board(0).ClearRegisterFaults();
  if (std::strcmp(c.test, kAdvLut) != 0) {
    EXPECT_EQ(Run(c.test).result, 1);
  }
}

// The suite takes its cases from the array, so a new row in kFaults becomes a test without a
// change here. PrintTo in the fixture header shows the row's what text when a case fails.
INSTANTIATE_TEST_SUITE_P(Faults, Test2874Faults, testing::ValuesIn(kFaults));

}  // namespace
