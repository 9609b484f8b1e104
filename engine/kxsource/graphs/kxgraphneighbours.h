// What the graphs and charts need from subsystems not built yet, in one
// table: the undo backups of a graph's data and the colour picker of its
// menus.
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
  // The colour picker attached to a pop-up menu (menu 65): prepared with
  // the colours shown (kind 0x700 a pair, 0x900 one), then, after the menu,
  // the colours chosen in it (false when none was). Empty: no picker; a
  // choice from menu 65 keeps the colours shown.
  void (*prepareColorMenu)(OHeap heap, int32 graph, const uInt32 colours[2], int32 kind) = nullptr;
  Bool32 (*colorMenuFinish)(uInt32 colours[2]) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("backUpData", kxplat::kHookOptional, backUpData);
    v("prepareColorMenu", kxplat::kHookOptional, prepareColorMenu);
    v("colorMenuFinish", kxplat::kHookOptional, colorMenuFinish);
  }
};
GraphNeighbours &GraphHooks();

// The backup through the table; 0 when the slot is empty.
MgErr GraphBackUp(OHeap heap, int32 graph, int32 kind, int32 arg);
