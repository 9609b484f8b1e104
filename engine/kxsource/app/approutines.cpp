// The application's routines that compiled code reaches by index in the
// run-time routine table.
#include "kxcode.h"
#include "kxenginewiring.h"
#include "kxmain.h"
#include "kxvicall.h"

namespace {

struct AppRoutine {
  int32 index;
  void *address;
};

// Quitting the application, and releasing a VI reference of the VI server.
const AppRoutine kAppRoutines[] = {
    {1052, reinterpret_cast<void *>(&KXShutDown)},
    {1651, reinterpret_cast<void *>(&VIRefRelease)},
};

}  // namespace

void InstallAppRoutines() {
  for (const AppRoutine &r : kAppRoutines) KXRTSetRoutine(r.index, r.address);
}
