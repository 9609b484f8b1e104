// Start and stop of the manager layer, each manager in its fixed place.
#pragma once

#include <string>
#include <vector>

#include "mgtypes.h"
#include "winapi.h"

// The process entry: splits the command line, keeps to one running copy,
// starts the managers and runs the application; the process's exit code.
int32 WinMain(kxplat::HINSTANCE instance, kxplat::HINSTANCE previous, CStr commandLine, int32 show);

extern "C" {
// Starts every manager in order and makes the frame window; 0, or the first
// error of a manager start that reports one (reported on the debugger output
// with the manager's name; the managers started before it stay started).
MgErr InitManagers(int32 argc, char **argv);
// Stops the managers in their order; does nothing when they were never
// started.
void ExitManagers(void);
}

// Fills the hook tables of the managers below the shell with the services
// of the managers above them. The start (WinMain, InitManagers) calls it
// first; programs that use the managers without starting them (tests) call
// it themselves.
void InstallManagerHooks();
// Adds "table.slot" for every required slot of the manager layer's hook
// tables that is empty; the application refuses to start while one is.
void AddMissingManagerHooks(std::vector<std::string> *missing);

// The meaning of an engine error code in words ("file not found").
const char *MgErrMeaning(MgErr err);

namespace kx {
// The names of the steps InitManagers and ExitManagers ran, in order, since
// the last clear (tests compare the order).
const std::vector<std::string> &ManagerStepLog();
void ClearManagerStepLog();
}  // namespace kx
