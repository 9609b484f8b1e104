// What the memory manager needs from the managers above it: the alert that
// shows a memory-full condition. The manager layer's start-up installs it
// (InstallManagerHooks).
#pragma once

#include "hooktable.h"
#include "mgtypes.h"

struct MemNeighbours {
  // The modal alert (WAlert). Empty: the condition is only cleared.
  void (*alert)(ConstPStr message) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("alert", kxplat::kHookRequired, alert);
  }
};
KX_HOOK_TABLE_LISTED(MemNeighbours);

MemNeighbours &MemNeighbourHooks();
