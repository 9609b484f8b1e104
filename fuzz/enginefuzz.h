// The start that the engine's data and heap fuzz targets share: the memory
// zones, started once per process, with consistency failures returning to
// the caller instead of ending it; and, where given, the data alignment.
#pragma once

#include "failurelog.h"
#include "kxdatatype.h"
#include "mgmemory.h"

inline void StartEngineForFuzzing(int16 dataAlignment = 0) {
  static const bool started = [dataAlignment] {
    kx::SetContinueAfterFailure(true);
    InitMemoryZones();
    if (dataAlignment) SetDataAlignment(dataAlignment);
    return true;
  }();
  (void)started;
}
