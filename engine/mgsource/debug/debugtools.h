// Internals shared by the debug output and the debugging window, and the
// test hooks of the debug tools.
#pragma once

#include <string>

#include "mgtypes.h"

namespace kx {

// Holds the debug mutex for its scope. The mutex is recursive for its
// owner, so a print from inside a print reaches the busy check instead of
// blocking. It is the process's own lock, there before any manager starts.
class DebugMutexHold {
 public:
  DebugMutexHold();
  ~DebugMutexHold();
  DebugMutexHold(const DebugMutexHold &) = delete;
  DebugMutexHold &operator=(const DebugMutexHold &) = delete;
};


}  // namespace kx
