/*
 * Holds the one hook set in a function-local static and routes nonzero error codes through it.
 */
#include "rtneighbours.h"

#include "mgdebug.h"

RTLibNeighbours &RTLibHooks() {
  static RTLibNeighbours hooks;
  return hooks;
}

void RTErrDialog(MgErr code, ConstPStr text) {
  if (code == 0) return;
  if (RTLibHooks().errDialog) {
    RTLibHooks().errDialog(code, text);
    return;
  }
  DBPrintf("Error %ld", static_cast<long>(code));
}
