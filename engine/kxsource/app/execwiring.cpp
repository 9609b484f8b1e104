// The execution engine joined to the application layer (see kxexecwiring.h).
#include "kxexecwiring.h"

#include "execneighbours.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxdevmgr.h"
#include "kxexec.h"
#include "kxbreakpts.h"
#include "kxfileio.h"
#include "kxfpexec.h"
#include "kxkernel.h"
#include "kxmain.h"
#include "kxprimconvert.h"
#include "kxrunctl.h"
#include "kxrunprocs.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "rtneighbours.h"
#include "winneighbours.h"

// --- The background slice and the user-interface context ------------------------------

int32 ExecSlotOfThread() {
  if (!ExecStarted()) return -1;
  ExecContext *c = ExecCurrentContext();
  return c ? c->slot : -1;
}

Bool32 ExecSingleThreaded() { return !ExecMultiThreaded(); }

void ExecUISlice() {
  ExecContext *c = ExecStarted() ? ExecContextAt(0) : nullptr;
  if (!c) return;
  // VI code that runs in the slice asks whether it runs inside one.
  ExecSetInBackgroundSlice(1);
  ExecThreadMain(c);
  ExecSetInBackgroundSlice(0);
}

Bool32 ExecUIWorkRunning() {
  ExecContext *c = ExecStarted() ? ExecContextAt(0) : nullptr;
  if (!c) return 0;
  if (__atomic_load_n(&c->current, __ATOMIC_SEQ_CST)) return 1;
  return c->prEQ && ExeQHead(c->prEQ->runQ) != nullptr;
}

Bool32 ExecUserEventFromApp(const WEvent *event) {
  if (!event || !ExecServesUserEvent(event->data[0])) return 0;
  ExecHandleUserEvent(event->data[0], &event->data[1], kExecUserEventWords);
  return 1;
}

void InstallExecWiring() {
  InstallPrimConversion();

  ExecInstallPanelHooks();

  // A file refnum handed to a VI is closed when the top-level VI of its
  // call chain stops.
  ExecNeighboursOf().runIdleCleanupProcs = [](DataSpace *ds) { RTRunCleanupProcs(ds); };
  WinNeighbours &win = WinNeighbourHooks();
  win.wBackground = WBackground;
  win.execWorkState = ExecWorkPending;
}
