// What the settings need from subsystems above them or not built yet: the
// saved settings of other subsystems, the access lists handed to the VI
// server and the network name of this computer. Each owner installs its
// slot when it starts.
#pragma once

#include "hooktable.h"
#include "mgtypes.h"

struct SettingsNeighbours {
  // Reads the saved settings of one subsystem: 0 file dialog, 1 hierarchy,
  // 2 find, 3 comparison, 4 text styles. Empty: that subsystem keeps its
  // defaults.
  void (*readSubsystemSettings)(int32 which) = nullptr;
  // The TCP and VI access lists for the VI server. Empty: not handed on.
  void (*setAccessLists)(CPStrHandle tcp, CPStrHandle vi) = nullptr;
  // This computer's name on the network as the default TCP access list
  // names it (its dotted address); false when there is none. Empty: none.
  Bool32 (*hostName)(PStr name) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("readSubsystemSettings", kxplat::kHookOptional, readSubsystemSettings);
    v("setAccessLists", kxplat::kHookOptional, setAccessLists);
    v("hostName", kxplat::kHookOptional, hostName);
  }
};
KX_HOOK_TABLE_LISTED(SettingsNeighbours);

SettingsNeighbours &SettingsNeighbourHooks();
