// Start and stop of the manager layer, each manager in its fixed place.
#pragma once

#include <string>
#include <vector>

#include "mgtypes.h"

extern "C" {
// Starts every manager in order and makes the frame window; 0, or the first
// error of a manager start that reports one (reported on the debugger output
// with the manager's name; the managers started before it stay started).
MgErr InitManagers(int32 argc, char **argv);
// Stops the managers in their order; does nothing when they were never
// started.
void ExitManagers(void);
}

// The meaning of an engine error code in words ("file not found").
const char *MgErrMeaning(MgErr err);

namespace kx {
// The names of the steps InitManagers and ExitManagers ran, in order, since
// the last clear (tests compare the order).
const std::vector<std::string> &ManagerStepLog();
void ClearManagerStepLog();
}  // namespace kx
