// The start shared by the type-propagation fuzz targets: the engine as it
// loads VIs with primitives, and the propagation installed once.
#pragma once

#include "kxtypeprop.h"
#include "vifuzz.h"

namespace kxfuzz {

inline void StartTypeProp(const char *rscPath) {
  StartForPrimitiveVIs(rscPath);
  static const bool installed = [] {
    InstallTypeProp();
    return true;
  }();
  (void)installed;
}

}  // namespace kxfuzz
