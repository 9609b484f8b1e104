// The printer setting from the environment: whatever KX_PRINTER holds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "afxprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  kxmfc::PrinterSetting p;
  if (kxmfc::ParsePrinterSetting(text, &p)) {
    // An accepted printer has a page a page surface can hold.
    const auto page = p.PageSize();
    if (p.name.empty() || page.cx < 1 || page.cy < 1 || page.cx > 10000 || page.cy > 10000) std::abort();
    if (p.dpi < 10 || p.dpi > 1200) std::abort();
  }
  return 0;
}
