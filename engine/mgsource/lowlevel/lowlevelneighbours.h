// What the run-time routines of the low-level area need from the engine
// above them. The application installs it when it has one.
#pragma once

#include "hooktable.h"
#include "mgtypes.h"

struct LowLevelNeighbours {
  // Shows the one-button alert of text 'STR ' 2002 of the main resource
  // file (application start-up, which knows that file). Empty: nothing is
  // shown, as when the resource is missing.
  void (*alertStr2002)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("alertStr2002", kxplat::kHookOptional, alertStr2002);
  }
};
KX_HOOK_TABLE_LISTED(LowLevelNeighbours);

LowLevelNeighbours &LowLevelNeighbourHooks();
