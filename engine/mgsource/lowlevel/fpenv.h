// The floating-point unit's control and status words, for the engine's own
// code that computes in a precision or rounding of its own.
#pragma once

#include "mgtypes.h"

namespace kx {

// The unit's control word, and its default.
constexpr uInt16 kFPDefaultControl = 0x037F;
uInt16 FPGetControl();
void FPSetControl(uInt16 control);
// Clears the exception flags of the status word.
void FPClearExceptions();

}  // namespace kx
