// What the run-time routines need from subsystems that are built later: a
// hook that its owning subsystem installs when it starts. Until then the
// hook is empty and the neutral thing named beside it happens.
#pragma once

#include "mgtypes.h"

struct RTLibNeighbours {
  // ErrDialog: the text of an error code in a one-button alert (nothing for
  // 0). Empty: a debug line with the code.
  void (*errDialog)(MgErr code, ConstPStr text) = nullptr;
};

// The one set of hooks of the process.
RTLibNeighbours &RTLibHooks();

void RTErrDialog(MgErr code, ConstPStr text);
