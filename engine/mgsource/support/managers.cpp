#include "managers.h"

#include <iterator>

#include "memzone.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgsupport.h"
#include "mgthread.h"

namespace {

struct ManagerStep {
  const char *name;
  MgErr (*start)();  // null: nothing to start
  void (*stop)();    // null: nothing to stop
};

// The command line of the start in progress, for the configuration step.
int32 gArgc = 0;
char **gArgv = nullptr;

// Locates the configuration file and reads the settings that managers
// started after it depend on.
MgErr StartConfiguration() {
  CfgInit(gArgc, gArgv);
  CfgReadStartupSettings();
  return 0;
}

// The managers in start order; they stop in the reverse order.
const ManagerStep kManagers[] = {
    {"configuration file", StartConfiguration, nullptr},
    {"memory zones", InitMemoryZones, ExitMemoryZones},
    {"debug tools", InitDebugging, ExitDebugging},
    {"thread manager", InitThreads, nullptr},  // its table and mutex live on
    {"support library", SupportInit, SupportExit},
    {"file manager", InitFileManager, ExitFileManager},
    {"resource manager", InitResourceManager, ExitResourceManager},
    {"occurrences", InitOccurrences, ExitOccurrences},
};

}  // namespace

extern "C" MgErr InitManagers(int32 argc, char **argv) {
  gArgc = argc;
  gArgv = argv;
  for (const ManagerStep &step : kManagers) {
    if (!step.start) continue;
    MgErr err = step.start();
    if (err) return err;
  }
  return 0;
}

extern "C" void ExitManagers(void) {
  // Nothing was started when the memory zones never were.
  if (!MemZonesStarted()) return;
  for (auto it = std::rbegin(kManagers); it != std::rend(kManagers); ++it)
    if (it->stop) it->stop();
}
