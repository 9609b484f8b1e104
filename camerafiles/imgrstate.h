// The per-process state of the file-registry interface (inside the library).
#pragma once

#include <string>

#include "hostsys.h"

struct ImgrState {
  std::string dataFolder;        // "...\DATA\"
  std::string cameraInfoFolder;  // "...\Camera Info\"
  std::string binFolder;         // "...\BIN\"
  kxplat::NamedMutex *mutex = nullptr;   // "QVIMGR32InterfaceLock"
  kxplat::SharedBlock *locks = nullptr;  // the interface lock table of all processes
};

// The state, attached on first use; null when the attach failed.
ImgrState *ImgrAttached();

// Paths are at most this long, with their terminating zero.
constexpr std::size_t kImgrMaxPath = 260;
