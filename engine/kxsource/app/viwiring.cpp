// The linker and the VI manager joined to the application layer.
#include "kxappneighbours.h"
#include "kxclose.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxmasscomp.h"
#include "kxsave.h"
#include "kxviwiring.h"

#include <cstring>

namespace {

// The VI manager's user events: its wake-up (a VI stopped running without a
// window: purge what nothing keeps now) and a revert asked for by path; then
// the hook that was installed before (the execution engine's).
void (*gOtherUserEvent)(const WEvent *) = nullptr;
void VIManagerUserEvent(const WEvent *event) {
  if (event->data[0] == kUEVIMgrWakeUp) {
    PurgeVIs(0);
  } else if (event->data[0] == kUERevertVI) {
    if (Path path = reinterpret_cast<Path>(event->data[1]))
      for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
        Path own = reinterpret_cast<InstrRec *>(*vi)->viPath;
        if (own && FPathCmp(own, path) == 0) {
          VIRevert(vi, 0);
          break;
        }
      }
  }
  if (gOtherUserEvent) gOtherUserEvent(event);
}

}  // namespace

void InstallVIManagerWiring() {
  AppNeighbours &app = AppNeighbourHooks();
  // The loader and saver see a running mass compile and its folder; the
  // application zone keeps the memory-full procedure.
  SaveNeighbourHooks().massCompiling = MassCompileRunning;
  LoadNeighbourHooks().massCompileRunning = MassCompileRunning;
  LoadNeighbourHooks().massCompileQuiet = MassCompileRunning;
  LoadNeighbourHooks().massCompileFolder = MassCompileFolder;
  if (app.userEvent != VIManagerUserEvent) {
    gOtherUserEvent = app.userEvent;
    app.userEvent = VIManagerUserEvent;
  }
}
