// The description of a simulated machine (KX_MACHINE), as a program reads it
// from its environment: any text either reads as a machine whose every part
// can be made, or is refused with a reason.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "boardmodels.h"
#include "machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  kxmachine::MachineSetup setup;
  std::string why;
  if (!kxmachine::ParseMachineSetup(text, &setup, &why)) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (setup.boards.size() > kxmachine::kMaxMachineBoards) std::abort();
  if (!setup.boards.empty() && !setup.driver) std::abort();
  for (const kxmachine::BoardSetup &b : setup.boards)
    if (!vyraboard::FindModel(b.model)) std::abort();
  // What was read reads the same when written out again.
  std::string again = setup.driver ? "driver;" : "";
  for (const kxmachine::BoardSetup &b : setup.boards) {
    char item[64];
    std::snprintf(item, sizeof item, "board=%x/%u/%x%s;", b.model, b.revision, b.serial, b.failStart ? "/nostart" : "");
    again += item;
  }
  if (setup.library) again += "library;";
  if (setup.testClock) again += "clock=test;";
  if (setup.debug) again += "debug;";
  if (!setup.report.empty() && setup.report.find(';') == std::string::npos) again += "report=" + setup.report;
  kxmachine::MachineSetup reread;
  if (!kxmachine::ParseMachineSetup(again, &reread, &why) || reread.boards != setup.boards ||
      reread.driver != setup.driver || reread.library != setup.library)
    std::abort();
  return 0;
}
