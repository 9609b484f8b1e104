// The program VyraBoot: the machine it runs on comes from the environment
// (KX_MACHINE), then the run.
#include "machine.h"
#include "vyraboot.h"

int main() {
  const auto machine = kxmachine::ProgramMachine();
  return vyraboot::RunVyraBoot();
}
