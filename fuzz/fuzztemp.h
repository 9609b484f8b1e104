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

}  // namespace kxfuzz
