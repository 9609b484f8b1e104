// The application's routines that compiled code reaches by index in the
// run-time routine table.
#include "kxcode.h"
#include "kxenginewiring.h"
#include "kxmain.h"
#include "kxvicall.h"
#include "kxviserver.h"

namespace {

struct AppRoutine {
  int32 index;
  void *address;
};

// Quitting the application, and the VI server's routines: aborting an
// asynchronous operation, releasing a VI or an application reference, and
// ending a native call through a VI reference.
const AppRoutine kAppRoutines[] = {
    {1052, reinterpret_cast<void *>(&KXShutDown)},
    {kRTKillKXObjAsyncRef, reinterpret_cast<void *>(&KillKXObjAsyncRef)},
    {kRTVIRefRelease, reinterpret_cast<void *>(&VIRefRelease)},
    {kRTKXAppRefRelease, reinterpret_cast<void *>(&KXAppRefRelease)},
    {kRTVIRefFinishNativeCall, reinterpret_cast<void *>(&VIRefFinishNativeCall)},
};

}  // namespace

void InstallAppRoutines() {
  for (const AppRoutine &r : kAppRoutines) KXRTSetRoutine(r.index, r.address);
}
