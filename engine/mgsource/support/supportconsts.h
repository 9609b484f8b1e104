// The engine-wide constants of the support library (ConstLStr,
// ConstEmptyPath, GetSpecialFloats, ProcessNumber), made and released by
// the manager layer's start and stop (SupportInit, SupportExit).
#pragma once

#include "mgtypes.h"

namespace kx {

// Makes the constants (again); 0, or 2 when memory ran out.
MgErr StartSupportConstants();
void StopSupportConstants();

}  // namespace kx
