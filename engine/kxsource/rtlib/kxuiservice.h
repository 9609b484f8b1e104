// The run-time routines of the help window, the online help and the
// run-time menus of VIs that compiled code calls by index. Their owners
// (the help window and the menu bar of a running VI) are not built yet:
// each routine hands its index and argument words to the run-time
// library's `uiService` hook (rtneighbours.h) and answers what it answers;
// without the hook every one answers 53 (not supported), which the
// calling node reports in its error cluster.
//
// Arguments are 32-bit words in the terminal order of the primitive's
// row, error clusters left out: an input by its value (an unwired one by
// its default), an output by its address.
#pragma once

#include "kxdataspace.h"
#include "kxerrclust.h"
#include "mgtypes.h"

enum : int32 {
  kControlHelpWindowIndex = 1547,
  kGetHelpWindowStatusIndex = 1548,
  kControlOnlineHelpIndex = 1549,
  kRTMSetErrorIOClustIndex = 1652,
  kRTMGetMenuSelectionIndex = 1653,
  kRTMEnableMenuTrackingIndex = 1654,
  kRTMInsertMenuItemIndex = 1655,
  kRTMDeleteMenuItemIndex = 1656,
  kRTMGetMenuItemInfoIndex = 1657,
  kRTMSetMenuItemInfoIndex = 1658,
  kRTMGetMenuShortcutInfoIndex = 1659,
  kRTMAddMenuSelOccurIndex = 1660,
};

extern "C" {
// Set Help Path (help path, help tag); Get Help Path (path out, tag out).
MgErr ControlHelpWindow(int32 path, int32 tag);
MgErr GetHelpWindowStatus(int32 pathOut, int32 tagOut);
// Control Online Help (operation, help path, key) and the calling VI's data
// space, whose VI a relative help path is taken from.
MgErr ControlOnlineHelp(int32 operation, int32 path, int32 key, int32 dataSpace);
// The menu nodes' error out: as SetErrorIOClustFromRsrc.
MgErr RTMSetErrorIOClust(ErrorIOClust *clust, Bool32 status, int32 code, int32 listId, DataSpace *ds);
// Get Menu Selection (item tag out, menubar out, menubar, time-out, block
// menu) and the address of a flag byte: set when the selection is to be
// waited for (the code then waits on an occurrence given with
// RTMAddMenuSelOccur and asks again).
MgErr RTMGetMenuSelection(int32 itemTagOut, int32 menuOut, int32 menu, int32 timeout, int32 block, int32 flag);
MgErr RTMEnableMenuTracking(int32 menuOut, int32 menu, int32 enable);
MgErr RTMInsertMenuItem(int32 tagsOut, int32 menuOut, int32 menu, int32 menuTag, int32 items, int32 after);
MgErr RTMDeleteMenuItem(int32 menuOut, int32 menuTag, int32 items, int32 menu);
MgErr RTMGetMenuItemInfo(int32 nameOut, int32 enabledOut, int32 menuOut, int32 menu, int32 itemTag);
MgErr RTMSetMenuItemInfo(int32 menuOut, int32 menu, int32 itemTag, int32 name, int32 enabled);
MgErr RTMGetMenuShortcutInfo(int32 itemTagOut, int32 menuOut, int32 menu, int32 shortcut);
MgErr RTMAddMenuSelOccur(int32 menu, int32 occurrence);
}
