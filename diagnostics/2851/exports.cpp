// The library's tables and exports (diaginterface.h tells how their names
// map on this platform).
#include "boardio.h"
#include "boardmap.h"
#include "test2851.h"

namespace test2851 {
namespace {

// The table is handed out as a bare pointer without a length, so the null row must stay last to
// mark its end.
TEST_ENTRY gStandard[] = {
    {"Basic FPGA Register Test", "This test verifies the viability of the FPGA's internal registers.", FpgaRegisters},
    {"Basic Image Digitizer Register Test", "This test verifies the viability of the digitizer's internal registers.",
     DigitizerRegisters},
    {"Basic Trigger Test", "This test verifies the functionality of the triggers.", Triggers},
    {"Basic Interrupt Test", "This test verifies the functionality of the software interrupt.", SoftwareInterrupt},
    {nullptr, nullptr, nullptr},
};

// No in-depth tests: the table is only its end.
TEST_ENTRY gInDepth[] = {{nullptr, nullptr, nullptr}};

TestPromptProc gPrompt = nullptr;

}  // namespace

TestPromptProc Prompt() { return gPrompt; }
void SetPrompt(TestPromptProc prompt) { gPrompt = prompt; }

}  // namespace test2851

extern "C" {

using namespace test2851;

// Either output may be null and is then skipped. The tables are static, so the caller receives
// pointers to the library's own rows, not copies. The prompt is replaced on every call, even by
// null.
DIAG_STDCALL void TestInitialize(TEST_ENTRY **standard, TEST_ENTRY **inDepth, TestPromptProc prompt) {
  if (standard) *standard = gStandard;
  if (inDepth) *inDepth = gInDepth;
  SetPrompt(prompt);
}

// The device id is the upper half of the PCI id word: 0x6A15 in the top 16 bits matches the first
// entry of kDeviceIds, whatever the lower half holds.
DIAG_STDCALL unsigned char IsBoardSupported(std::uint32_t serial) {
  const diag::Board board(serial);
  const std::uint32_t id = board.Read(diag::kConfigRom, configrom::kPciId, 4) >> 16;
  for (std::uint32_t supported : kDeviceIds)
    if (id == supported) return 1;
  return 0;
}

DIAG_STDCALL void CameraAttachedAndActive(std::uint32_t, std::uint32_t) {}
DIAG_STDCALL void TestStop(std::uint32_t) {}
DIAG_STDCALL void TestCleanup() {}

// The test procedures take a char **, so these wrappers pass the address of their own parameter
// and return the test's result unchanged.
std::int32_t KXBasicFPGATest(std::uint32_t serial, char *message, ...) { return FpgaRegisters(serial, &message); }
// Can also return kFailedCritically, when the input select register does not echo.
std::int32_t KXBasicBT252Test(std::uint32_t serial, char *message, ...) { return DigitizerRegisters(serial, &message); }
std::int32_t KXBasicTrigTest(std::uint32_t serial, char *message, ...) { return Triggers(serial, &message); }
std::int32_t KXBasicFPGAinterrupt_map(std::uint32_t serial, char *message, ...) {
  return SoftwareInterrupt(serial, &message);
}

}
