#include "managers.h"

#include <iterator>

#include "memzone.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgthread.h"

namespace {

struct ManagerStep {
  const char *name;
  MgErr (*start)();  // null: nothing to start
  void (*stop)();    // null: nothing to stop
};

// The managers in start order; they stop in the reverse order.
const ManagerStep kManagers[] = {
    {"memory zones", InitMemoryZones, ExitMemoryZones},
    {"debug tools", nullptr, nullptr},
    {"thread manager", InitThreads, nullptr},  // its table and mutex live on
};

}  // namespace

extern "C" MgErr InitManagers(int32 argc, char **argv) {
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
