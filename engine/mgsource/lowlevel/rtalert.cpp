// The run-time routine that compiled code calls to show the engine's alert
// of text 'STR ' 2002. The alert itself belongs to application start-up,
// which knows the main resource file and installs it in the hook table.
#include "lowlevelneighbours.h"
#include "mglowlevel.h"

// Called with one argument on the processor stack, which the callee removes
// (the standard calling convention of the routine table's entries).
extern "C" __attribute__((stdcall)) int32 RTShowAlert2002(int32 argument) {
  (void)argument;
  if (auto alert = LowLevelNeighbourHooks().alertStr2002) alert();
  return 0;
}

LowLevelNeighbours &LowLevelNeighbourHooks() {
  static LowLevelNeighbours hooks;
  return hooks;
}
