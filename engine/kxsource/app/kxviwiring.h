// The linker and the VI manager joined to the application layer: AppInit
// starts the linker, WMain makes the holder VIs and disposes the clipboard VI
// at the end, and the application's lookups of loaded VIs (FindVIByName,
// VIRefIsValid) walk the VI manager's list. The program installs this before
// WMain.
#pragma once

#include "wevent.h"

void InstallVIManagerWiring();
// The event procedure of panel and diagram windows (the window's reference
// value is its heap): a paint draws a panel that has its data inside the
// area to update, a key goes to the heap's key handling first, and
// everything else to the window manager's default procedure.
int32 VIWindowEventProc(WEvent *event, int32 refCon);
// The VI manager's user events, called by the application event handler:
// its wake-up (a VI stopped running without a window: purge what nothing
// keeps now), a revert asked for by path and a loaded VI's window titles
// rebuilt. Other sub-kinds are left alone.
void VIManagerUserEvent(const WEvent *event);
