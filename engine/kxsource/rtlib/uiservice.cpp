// The help and run-time menu routines (kxuiservice.h).
#include "kxuiservice.h"

#include <initializer_list>
#include <vector>

#include "mgerrors.h"
#include "rtneighbours.h"

namespace {

// Forwards the help and run-time menu calls to one installed hook. A wrapper packs its arguments,
// in the order of its own signature, into 32-bit words and hands them to Forward with its index
// constant; Forward passes index, words and word count to the uiService hook and returns the
// hook's answer. RTMSetErrorIOClust is the exception: it calls SetErrorIOClustFromRsrc directly
// and needs no hook.
MgErr Forward(int32 index, std::initializer_list<int32> words) {
  const std::vector<int32> args(words);
  // Without a hook the call ends here, and nothing is written through the output words.
  if (!RTLibHooks().uiService) return mgNotSupported;
  // The words live only until this call returns. ControlHelpWindow(5, 7) arrives as the words {5,
  // 7} with a count of 2.
  return RTLibHooks().uiService(index, args.data(), int32(args.size()));
}

}  // namespace

extern "C" {

MgErr ControlHelpWindow(int32 path, int32 tag) { return Forward(kControlHelpWindowIndex, {path, tag}); }
MgErr GetHelpWindowStatus(int32 pathOut, int32 tagOut) {
  return Forward(kGetHelpWindowStatusIndex, {pathOut, tagOut});
}
MgErr ControlOnlineHelp(int32 operation, int32 path, int32 key, int32 dataSpace) {
  return Forward(kControlOnlineHelpIndex, {operation, path, key, dataSpace});
}
MgErr RTMSetErrorIOClust(ErrorIOClust *clust, Bool32 status, int32 code, int32 listId, DataSpace *ds) {
  return SetErrorIOClustFromRsrc(clust, status, code, listId, ds);
}
MgErr RTMGetMenuSelection(int32 itemTagOut, int32 menuOut, int32 menu, int32 timeout, int32 block, int32 flag) {
  return Forward(kRTMGetMenuSelectionIndex, {itemTagOut, menuOut, menu, timeout, block, flag});
}
MgErr RTMEnableMenuTracking(int32 menuOut, int32 menu, int32 enable) {
  return Forward(kRTMEnableMenuTrackingIndex, {menuOut, menu, enable});
}
MgErr RTMInsertMenuItem(int32 tagsOut, int32 menuOut, int32 menu, int32 menuTag, int32 items, int32 after) {
  return Forward(kRTMInsertMenuItemIndex, {tagsOut, menuOut, menu, menuTag, items, after});
}
// The menu is the last word here, not the second as in RTMInsertMenuItem; the hook tells the words
// apart by position only.
MgErr RTMDeleteMenuItem(int32 menuOut, int32 menuTag, int32 items, int32 menu) {
  return Forward(kRTMDeleteMenuItemIndex, {menuOut, menuTag, items, menu});
}
MgErr RTMGetMenuItemInfo(int32 nameOut, int32 enabledOut, int32 menuOut, int32 menu, int32 itemTag) {
  return Forward(kRTMGetMenuItemInfoIndex, {nameOut, enabledOut, menuOut, menu, itemTag});
}
MgErr RTMSetMenuItemInfo(int32 menuOut, int32 menu, int32 itemTag, int32 name, int32 enabled) {
  return Forward(kRTMSetMenuItemInfoIndex, {menuOut, menu, itemTag, name, enabled});
}
MgErr RTMGetMenuShortcutInfo(int32 itemTagOut, int32 menuOut, int32 menu, int32 shortcut) {
  return Forward(kRTMGetMenuShortcutInfoIndex, {itemTagOut, menuOut, menu, shortcut});
}
MgErr RTMAddMenuSelOccur(int32 menu, int32 occurrence) {
  return Forward(kRTMAddMenuSelOccurIndex, {menu, occurrence});
}

}  // extern "C"
