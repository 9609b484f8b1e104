// The library's two message helpers: every warning goes through
// ShowMessage, every status of the driver interface library through
// ShowDriverError with the library's own text.
#include <cstring>

#include "vyradll.h"
#include "vyrapanels.h"

namespace vyrapanels {

int ShowMessage(const char *text, UINT style) { return kxmfc::AfxMessageBox(text ? text : "", style); }

int ShowDriverError(std::uint32_t id, std::int32_t status) {
  char text[vyradll::kErrorTextSize];
  std::memset(text, 0, sizeof text);
  imgShowErrorEx(id, status, text);
  text[sizeof text - 1] = '\0';
  ShowMessage(text, 0x30);
  return 0;
}

}  // namespace vyrapanels
