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
  kxmachine::MachineSpec spec;
  std::string why;
  if (!kxmachine::ParseMachineSpec(text, &spec, &why)) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (spec.boards.size() > kxmachine::kMaxMachineBoards) std::abort();
  if (!spec.boards.empty() && !spec.driver) std::abort();
  for (const kxmachine::BoardSpec &b : spec.boards)
    if (!vyraboard::FindModel(b.model)) std::abort();
  // What was read reads the same when written out again.
  std::string again = spec.driver ? "driver;" : "";
  for (const kxmachine::BoardSpec &b : spec.boards) {
    char item[64];
    std::snprintf(item, sizeof item, "board=%x/%u/%x%s;", b.model, b.revision, b.serial, b.failStart ? "/nostart" : "");
    again += item;
  }
  if (spec.library) again += "library;";
  if (spec.testClock) again += "clock=test;";
  if (spec.debug) again += "debug;";
  if (!spec.report.empty() && spec.report.find(';') == std::string::npos) again += "report=" + spec.report;
  kxmachine::MachineSpec reread;
  if (!kxmachine::ParseMachineSpec(again, &reread, &why) || reread.boards != spec.boards ||
      reread.driver != spec.driver || reread.library != spec.library)
    std::abort();
  return 0;
}
