// The VI-file round that the loader's fuzz targets share: the VI a test VI
// builder describes is written into the target's memory-backed folder,
// opened and loaded with LoadInstrument; the caller's check sees the load's
// status and the VI (null when the load failed); a loaded VI is disposed
// afterwards and the file removed.
#pragma once

#include <stdlib.h>

#include <string>

#include "fuzztemp.h"
#include "hostpath.h"
#include "kxinstr.h"
#include "kxload.h"
#include "mgfile.h"
#include "mgrsrc.h"
#include "vibuilder.h"

namespace kxfuzz {

template <class F>
void LoadWrittenVI(const vibuild::VIBuilder &b, const char *leaf, F loaded) {
  const std::string host = std::string(MemoryTempFolder()) + "/" + leaf;
  std::string text;
  if (kxplat::HostToEngineText(host, &text) != kxplat::HostPathStatus::ok) abort();
  Path path = nullptr;
  if (FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &path) != 0) abort();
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
