// The engine program: starts the manager layer and the engine's subsystems,
// runs the application and stops everything again.
#include <cstdio>

#include "kxappinit.h"
#include "managers.h"

int main(int argc, char **argv) {
  MgErr err = InitManagers(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
  if (err) {
    std::fprintf(stderr, "kxrun: the managers could not start (error %ld)\n", static_cast<long>(err));
  } else if ((err = StartEngineSubsystems()) != 0) {
    std::fprintf(stderr, "kxrun: the engine could not start (error %ld)\n", static_cast<long>(err));
  }
  StopEngineSubsystems();
  ExitManagers();
  return err ? 1 : 0;
}
