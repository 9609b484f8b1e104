// The library's tables and exports (diaginterface.h tells how their names
// map on this platform).
#include "acqregs.h"
#include "boardio.h"
#include "boardmap.h"
#include "test2874.h"

namespace {

using namespace test2874;

// The null entry at the end is what marks the table's length, so a new test goes above it. Each of
// these five procedures returns kPassed or kFailedCritically, never kFailed, so the first failure
// stops the host from running the rest.
TEST_ENTRY gStandard[] = {
    {"PCI-ZARO present test", "This test performs a check of the PCI-ZARO ASIC and its configuration.", ZaroPresent},
    {"Control logic present test", "This test performs a check of the Control logic and its configuration.",
     ControlPresent},
    {"On-board memory logic active test",
     "This test performs a check to ensure that the on-board memory controller is active.", TolmarPresent},
    {"Timing circuitry test", "This test performs a check to ensure that the advanced timing controller is active.",
     OrvoPresent},
    {"Serial interface circuitry test", "This test performs a check to ensure that the serial interface is active.",
     UartPresent},
    {nullptr, nullptr, nullptr},
};

// Static storage keeps this table valid after TestInitialize hands out its address; it needs the
// same closing null entry.
TEST_ENTRY gInDepth[] = {
    {"Advanced Control Circuitry architecture test",
     "This test verifies the functionality of the entire Control FPGA architecture.", AdvancedControl},
    {"Advanced Serial Interface architecture test", "This test verifies the functionality of the entire UART architecture.",
     AdvancedSerial},
    {"Advanced Timing Circuitry architecture test", "This test verifies the functionality of the entire ORVO architecture.",
     AdvancedTiming},
    {"Advanced Look-Up Table architecture test", "This test verifies the functionality of the entire LUT architecture.",
     AdvancedLut},
    {nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

// Hands out pointers to the library's own tables, not copies. A caller may pass null for a table
// it does not want, and the prompt procedure is ignored.
DIAG_STDCALL void TestInitialize(TEST_ENTRY **standard, TEST_ENTRY **inDepth, TestPromptProc) {
  if (standard) *standard = gStandard;
  if (inDepth) *inDepth = gInDepth;
}

// Compares only the upper half of the identifier: 0x6A251E3D shifted right by 16 gives 0x6A25 and
// matches, while 0x6A751E3D gives 0x6A75 and does not. Without the driver library the read gives
// 0, so the answer is 0.
DIAG_STDCALL unsigned char IsBoardSupported(std::uint32_t serial) {
  const diag::Board board(serial);
  // Window 1 also serves the look-up table memory, so this selection must come before the read. It
  // is not undone on return.
  board.Write(diag::kControl, acq::kFpgaControl, 1, 0);  // the configuration ROM in window 1
  return (board.Read(diag::kWindow1, configrom::kPciId, 4) >> 16) == kDeviceId;
}

DIAG_STDCALL void CameraAttachedAndActive(std::uint32_t, std::uint32_t) {}
// Sets no flag a test could look at, so a test already running goes on to its own end.
DIAG_STDCALL void TestStop(std::uint32_t) {}
DIAG_STDCALL void TestCleanup() {}

// Each runs its test with the caller's buffer: the test is handed the
// address of the buffer argument, as a host hands its buffer pointer.
std::int32_t KXZaroPresentTest(std::uint32_t serial, char *message, ...) { return ZaroPresent(serial, &message); }
// A null buffer is accepted: Message then drops its texts and the result still comes back.
// Arguments after the buffer are ignored.
std::int32_t KXControlPresentTest(std::uint32_t serial, char *message, ...) { return ControlPresent(serial, &message); }
std::int32_t KXTolmarPresentTest(std::uint32_t serial, char *message, ...) { return TolmarPresent(serial, &message); }
std::int32_t KXOrvoPresentTest(std::uint32_t serial, char *message, ...) { return OrvoPresent(serial, &message); }
std::int32_t KXUartPresentTest(std::uint32_t serial, char *message, ...) { return UartPresent(serial, &message); }
std::int32_t KXAdvFPGAtest(std::uint32_t serial, char *message, ...) { return AdvancedControl(serial, &message); }
std::int32_t KXAdvUARTtest(std::uint32_t serial, char *message, ...) { return AdvancedSerial(serial, &message); }
std::int32_t KXAdvORVOtest(std::uint32_t serial, char *message, ...) { return AdvancedTiming(serial, &message); }
std::int32_t KXAdvLUTtest(std::uint32_t serial, char *message, ...) { return AdvancedLut(serial, &message); }

}
