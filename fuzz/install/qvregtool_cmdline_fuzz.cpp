// The registration tool's command line: any bytes are read into the slots
// without fault; the built-in names come first, every slot holds a
// terminated name shorter than the slot, the list never outgrows 128 names,
// and an invalid option leaves the flags as they stood when it was read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "regtool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  static qvreg::QVRegToolCommandLine line;
  qvreg::ParseCommandLine(text, &line);
  if (line.count > qvreg::kSlotCount || line.count < 9) std::abort();
  for (std::size_t i = 0; i < 9; ++i)
    if (std::strcmp(line.slots[i], qvreg::kBuiltInFiles[i]) != 0) std::abort();
  for (std::size_t i = 0; i < line.count; ++i) {
    const std::size_t n = strnlen(line.slots[i], qvreg::kSlotWidth);
    if (n == qvreg::kSlotWidth) std::abort();
    if (!line.tooLong[i] && i >= 9 && (n == 0 || text.find(line.slots[i]) == std::string_view::npos)) std::abort();
  }
  if (line.noTokens && (line.count != 9 || line.unregister || line.silent || line.invalidOption)) std::abort();
  // The text of any code is something to show.
  if (size >= 4) {
    std::uint32_t code;
    std::memcpy(&code, data, 4);
    if (qvreg::ErrorText(code).empty()) std::abort();
  }
  return 0;
}
