// Engine-internal calendar pieces, in whole seconds since 1904 that may lie
// outside the uint32 range.
#pragma once

#include <cstdint>

#include "mgdate.h"

namespace kx {

// Local broken-down time of a moment; false when the host cannot convert it
// (outside what a file time holds, or the host refuses).
bool SecsToLocal(int64_t secs, LocalTm *out);
// The same, giving 1904-01-01 00:00:00 (a Friday) when it cannot convert.
LocalTm LocalTimeOrEpoch(int64_t secs);
// Seconds of a local time; the date is checked and an impossible day of the
// month rolls over. False when the fields cannot be a time or the host
// refuses.
bool LocalToSecs(int32 year, int32 month, int32 day, int32 hour, int32 minute, int32 second,
                 int64_t *out);
// The current morning or afternoon designator (never more than 4 bytes).
const char *TimeDesignator(bool afternoon);
// strftime of a local time, with the C library's bases; the length written,
// 0 when it does not fit.
size_t FormatLocalTm(char *out, size_t size, const char *picture, const LocalTm &tm);

}  // namespace kx
