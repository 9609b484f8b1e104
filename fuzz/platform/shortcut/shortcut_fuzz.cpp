// Shortcut files from outside: whatever a file ending in ".lnk" holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string target;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  if (kxplat::ParseShortcut(bytes, &target) == kxplat::ShortcutStatus::ok) {
    // A target read is one the form can hold, and writes back the same.
    if (target.empty() || target.size() > 259) std::abort();
    std::string again;
    if (kxplat::ParseShortcut(kxplat::ShortcutText(target), &again) != kxplat::ShortcutStatus::ok ||
        again != target)
      std::abort();
  }
  return 0;
}
