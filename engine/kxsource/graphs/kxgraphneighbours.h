// What the graphs and charts need from subsystems not built yet, in one
// table: the undo backups of a graph's data.
#pragma once

#include "hooktable.h"

#include "mgobjheap.h"
#include "mgtypes.h"

// Undo backup kinds of a graph's data.
enum : int32 {
  kBackupIntensityTable = -1006, kBackupChartHistory = -1007, kBackupPlotAttrs = -1008,
  kBackupPlotCount = -1009, kBackupAllPlotAttrs = -1017, kBackupGraphFlags = -1018
};

struct GraphNeighbours {
  // The undo backup of part of a graph's data (a kind above, with the kind's
  // argument: a plot index for -1008): 0, or an error when it cannot be
  // made. Empty: nothing is recorded (0).
  MgErr (*backUpData)(OHeap heap, int32 graph, int32 kind, int32 arg) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("backUpData", kxplat::kHookOptional, backUpData);
  }
};
GraphNeighbours &GraphHooks();

// The backup through the table; 0 when the slot is empty.
MgErr GraphBackUp(OHeap heap, int32 graph, int32 kind, int32 arg);
