// The reset window's state (see kxresetdlg.h).
#include "kxresetdlg.h"

#include <cstring>

namespace {
// The title's first part when the main resource file has none (its odd
// start is the stored text as it has always read).
constexpr char kResetTitle[] = "/016Resetting VI: ";
}  // namespace

ResetDialogBox::ResetDialogBox(const std::string &prefix, const std::string &viName)
    : title_((prefix.empty() ? std::string(kResetTitle) : prefix) + viName) {}

void ResetDialogBox::TitlePStr(uInt8 out[256]) const {
  const size_t n = title_.size() < 255 ? title_.size() : 255;
  out[0] = uInt8(n);
  std::memcpy(out + 1, title_.data(), n);
}

bool ResetDialogBox::Turn(uInt32 elapsedMs, int32 delayMs) {
  if (centred_ || int32(elapsedMs) < delayMs) return false;
  centred_ = true;
  return true;
}
