// The temporary folder of a fuzz target: one per process, in TMPDIR (else
// /tmp), removed with all it holds when the process ends, so that neither a
// fuzzing run nor the replay of a seed corpus leaves anything behind.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kxfuzz {

inline const char *TempFolder() {
  // A plain array, so that it is still there when the exit handler runs.
  static char folder[4096];
  static const bool made = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::snprintf(folder, sizeof folder, "%s/kxfuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(folder)) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return true;
  }();
  (void)made;
  return folder;
}

// A second per-process folder on memory-backed storage (/dev/shm) where the
// machine has it, else the temporary folder above: for targets whose writers
// flush to the disk many times per input. Made with mkdtemp, so its name
// cannot be guessed or taken over beforehand.
inline const char *MemoryTempFolder() {
  static char folder[64];
  static const bool made = [] {
    std::error_code ec;
    if (!std::filesystem::is_directory("/dev/shm", ec)) return false;
    std::snprintf(folder, sizeof folder, "/dev/shm/kxfuzz-XXXXXX");
    if (!mkdtemp(folder)) return false;
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(folder, e);
    });
    return true;
  }();
  return made ? folder : TempFolder();
}

}  // namespace kxfuzz
