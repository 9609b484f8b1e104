#include "managers.h"

#include <iterator>

#include "mgdebug.h"

namespace {

struct ManagerStep {
  const char *name;
  MgErr (*start)();  // null: nothing to start
  void (*stop)();    // null: nothing to stop
};

// The managers in start order; they stop in the reverse order.
const ManagerStep kManagers[] = {
    {"debug tools", nullptr, nullptr},
};

bool gStarted = false;

}  // namespace

extern "C" MgErr InitManagers(int32 argc, char **argv) {
  for (const ManagerStep &step : kManagers) {
    if (!step.start) continue;
    MgErr err = step.start();
    if (err) return err;
  }
  gStarted = true;
  return 0;
}

extern "C" void ExitManagers(void) {
  if (!gStarted) return;
  for (auto it = std::rbegin(kManagers); it != std::rend(kManagers); ++it)
    if (it->stop) it->stop();
  gStarted = false;
}
