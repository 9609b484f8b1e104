// The VI-file round that the loader's fuzz targets share: the VI a test VI
// builder describes is written into the target's memory-backed folder,
// opened and loaded with LoadInstrument; the caller's check sees the load's
// status and the VI (null when the load failed); a loaded VI is disposed
// afterwards and the file removed.
#pragma once

#include <stdlib.h>

#include <string>

#include "enginefuzz.h"
#include "enginepath.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxprim.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "vibuilder.h"

namespace kxfuzz {

// The managers VI files need without the main resource file: threads,
// occurrences, files, resources and the type manager. Once per process; a
// target adds its own hooks after it.
inline void StartForVIFiles() {
  static const bool started = [] {
    StartEngineForFuzzing();
    InitThreads();
    InitOccurrences();
    InitFileManager();
    InitResourceManager();
    TMInit();
    return true;
  }();
  (void)started;
}

// The engine's path of a host path (aborts when it has none).
inline Path EnginePath(const std::string &host) {
  Path path = nullptr;
  if (kxsupport::EnginePathOf(host, &path) != 0) abort();
  return path;
}

// The start of the targets that load VIs holding primitive nodes: the
// managers VI files need with the main resource file at `rscPath`, the
// image manager (the loader takes the VI's icon) and the primitive table;
// loads run as in a mass compile (the front panel is never opened) and
// alert no one. Once per process.
inline void StartForPrimitiveVIs(const char *rscPath) {
  static const bool started = [rscPath] {
    StartEngineForFuzzing();
    if (vibuild::StartEngineForVIFiles(rscPath) != 0) abort();
    IInitImageMgr(350);
    if (PrimInitTable() != 0) abort();
    LoadNeighbourHooks().massCompileRunning = [] { return Bool32(1); };
    LoadNeighbourHooks().alert = [](ConstPStr) {};
    return true;
  }();
  (void)started;
}

template <class F>
void LoadWrittenVI(const vibuild::VIBuilder &b, const char *leaf, F loaded) {
  Path path = EnginePath(std::string(MemoryTempFolder()) + "/" + leaf);
  FRemove(path);
  if (b.Write(path) == 0) {
    ResFileRefNum rf = 0;
    if (ROpenFile(path, openReadOnly, &rf, nullptr, nullptr) == 0) {
      Path owned = path;
      if (FPathToPath(&owned) != 0) abort();
      InstrHandle vi = nullptr;
      const int32 status = LoadInstrument(owned, 0, nullptr, rf, &vi, 0);
      loaded(status, vi);
      if (vi) DisposeVI(vi, 1);
    }
  }
  FRemove(path);
  FDisposePath(path);
}

}  // namespace kxfuzz
