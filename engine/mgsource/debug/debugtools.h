// Internals shared by the debug output and the debugging window, and the
// test hooks of the debug tools.
#pragma once

#include <string>

#include "mgthread.h"
#include "mgtypes.h"

namespace kx {

// Holds the debug mutex for its scope. The mutex is recursive for its
// owner, so a print from inside a print reaches the busy check instead of
// blocking. Before InitDebugging has made the debug mutex (and after
// ExitDebugging), a process-wide lock of the same kind stands in for it.
class DebugMutexHold {
 public:
  DebugMutexHold();
  ~DebugMutexHold();
  DebugMutexHold(const DebugMutexHold &) = delete;
  DebugMutexHold &operator=(const DebugMutexHold &) = delete;

 private:
  MgMutex *held_;
};

// The host folder in which "dprintf.txt" and the other application-folder
// files are made; empty restores the program's own folder. Tests point it
// at a temporary folder.
void SetAppFolderOverride(const std::string &hostFolder);

}  // namespace kx
