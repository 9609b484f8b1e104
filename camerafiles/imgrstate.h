// The per-process state of the file-registry interface (inside the library).
#pragma once

#include <memory>
#include <string>

#include "hostsys.h"

// The interface lock table shared by the processes, under its mutex.
struct ImgrState {
  std::unique_ptr<kxplat::NamedMutex> mutex;   // "QVIMGR32InterfaceLock"
  std::unique_ptr<kxplat::SharedBlock> locks;  // the interface lock table of all processes
};

// The state, attached on first use; null when the attach failed.
ImgrState *ImgrAttached();

// Paths are at most this long, with their terminating zero.
constexpr std::size_t kImgrMaxPath = 260;
