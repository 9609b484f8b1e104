// What the driver import needs from subsystems built later: a hook that its
// owner installs when it starts. Until then the hook is empty and the
// neutral thing named beside it happens.
#pragma once

#include "hooktable.h"
#include "mgpath.h"
#include "mgtypes.h"

struct DrvImportNeighbours {
  // GetKnownDirPath: well-known folder k (9 the instrument framework's
  // folder) into out. Empty: no such folder, its places are not searched.
  MgErr (*knownDirPath)(int32 k, Path out) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("knownDirPath", kxplat::kHookOptional, knownDirPath);
  }
};

// The one set of hooks of the process.
DrvImportNeighbours &DrvImportHooks();
