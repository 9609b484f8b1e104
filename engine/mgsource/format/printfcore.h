// The formatter driven by an array of argument slots instead of a caller's
// argument list, so that formats from outside can be run without a matching
// list of arguments (the fuzz target does this).
#pragma once

#include <cstdarg>

#include "mgtypes.h"

namespace kx {

// As SPrintfv, with the arguments read from `slots` (a double takes two
// slots, low half first); slots beyond `count` read as 0.
int32 SPrintSlots(CStr out, int32 size, const uInt8 *format, int32 formatLength,
                  const uInt32 *slots, int32 count);

// The formatter's text in a new temporary block (AZ pointer) of exactly the
// measured size, for entry points that deliver it elsewhere, with the
// measured count and the count written (the two agree unless a consistency
// check failed). Null when no block can be had.
UPtr PrintfToTempBlock(ConstCStr format, va_list args, int32 *measured, int32 *written);

}  // namespace kx
