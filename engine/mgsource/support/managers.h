// Start and stop of the manager layer, each manager in its fixed place.
#pragma once

#include "mgtypes.h"

extern "C" {
// Starts every manager in order; 0, or the first error of a manager start
// that reports one (the managers started before it stay started).
MgErr InitManagers(int32 argc, char **argv);
// Stops the managers in reverse; does nothing when they were never started.
void ExitManagers(void);
}
