// The routines of the run-time library that compiled code reaches by index
// in the run-time routine table: each with its index, its exported name and
// its address, from which the table is built.
#pragma once

#include "mgtypes.h"

struct RTRoutine {
  int32 index;
  const char *name;
  void *address;
};

// The rows in ascending order of index; `count` receives their number.
const RTRoutine *RTLibRoutines(int32 *count);
// The row of an index, or null when no routine of this library has it.
const RTRoutine *RTLibRoutineAt(int32 index);
// Puts every routine of this library into the run-time routine table at its
// index, where compiled code finds it. The engine's wiring calls it once,
// before any VI is loaded.
void InstallRTLibRoutines();
