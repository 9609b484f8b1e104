// The run-time routine that compiled code calls to show the engine's alert
// of text 'STR ' 2002. The alert itself belongs to application start-up,
// which knows the main resource file; it is referenced weakly so that the
// core services also work in programs without it (nothing is shown then,
// as when the resource is missing).
#include "mglowlevel.h"

extern "C" __attribute__((weak)) void AlertStr2002(void);

// Called with one argument on the processor stack, which the callee removes
// (the standard calling convention of the routine table's entries).
extern "C" __attribute__((stdcall)) int32 RTShowAlert2002(int32 argument) {
  (void)argument;
  if (AlertStr2002) AlertStr2002();
  return 0;
}
