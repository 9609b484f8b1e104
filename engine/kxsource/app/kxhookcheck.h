// The start-up check of the engine's hook tables: every required slot of
// the manager layer's tables and of the application subsystems' tables is
// installed before the engine starts.
#pragma once

#include <string>
#include <vector>

#include "mgtypes.h"

// Adds "table.slot" for every required slot of the engine's hook tables
// (the manager layer's and the subsystems') that is empty.
void AddMissingEngineHooks(std::vector<std::string> *missing);
// Every slot of the subsystems' tables as "table.slot", with whether it is
// required and whether it is installed.
struct EngineHookSlot {
  std::string name;
  bool required;
  bool installed;
};
std::vector<EngineHookSlot> EngineHookSlots();
