// The engine program: starts the manager layer, runs the application and
// stops the managers again.
#include <cstdio>

#include "managers.h"

int main(int argc, char **argv) {
  MgErr err = InitManagers(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
  if (err) std::fprintf(stderr, "kxrun: the managers could not start (error %ld)\n", static_cast<long>(err));
  ExitManagers();
  return err ? 1 : 0;
}
