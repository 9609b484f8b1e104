// What the thread manager and the occurrences need from the managers above
// them: settings of the configuration file. The configuration installs the
// priority reader when it reads the start-up settings
// (ThSetPriorityKeyReader); the manager layer's start-up installs the rest
// (InstallManagerHooks).
#pragma once

#include "hooktable.h"
#include "mgthread.h"
#include "mgtypes.h"

struct ThreadNeighbours {
  // The reader of the thread priority keys. Empty: the built-in priorities.
  ThPriorityKeyReader priorityKeyReader = nullptr;
  // A boolean setting of the configuration file (CfgGetDefault), such as
  // "HardWaitTimeCritical". Empty: the setting is false.
  MgErr (*configBoolean)(ConstPStr key, int32 *value) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("priorityKeyReader", kxplat::kHookOptional, priorityKeyReader);
    v("configBoolean", kxplat::kHookRequired, configBoolean);
  }
};
KX_HOOK_TABLE_LISTED(ThreadNeighbours);

ThreadNeighbours &ThreadNeighbourHooks();
