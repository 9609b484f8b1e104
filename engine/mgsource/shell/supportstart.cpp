// The start and stop of the support library: the C library's locale, the
// floating-point unit, the number and time tables and the engine-wide
// constants. They span the managers below the shell, so they start here.
#include <clocale>

#include "mgdate.h"
#include "mgerrors.h"
#include "mgmath.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "mgsupport.h"
#include "supportconsts.h"

extern "C" {

MgErr SupportInit(void) {
  // The user's locale governs the C library's character classes and the
  // names strftime writes. Numbers stay in the "C" form: the engine shows
  // them with its own decimal separator, and texts that the C library
  // prints or reads (configuration values among them) must mean the same
  // on every machine.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  FPUInit();
  InitPowersOfTen();
  LoadTimeDesignators();
  if (const MgErr err = kx::StartSupportConstants()) return err;
  ChooseDecimalSeparator();
  return InitRandomGen(MilliSecs());
}

void SupportExit(void) {
  ExitRandomGen();
  kx::StopSupportConstants();
}

}  // extern "C"
