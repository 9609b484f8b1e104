// Pieces shared by the number-to-text and text-to-number conversions.
#pragma once

#include "mgnumbers.h"

namespace kx::num {

// Whether a format code is one of the time codes.
inline bool IsRelTimeCode(int32 code) { return code >= kNumFmtRelTime && code <= 299; }
inline bool IsTimeStampCode(int32 code) { return code >= kNumFmtTimeStamp && code <= 1536; }

}  // namespace kx::num
