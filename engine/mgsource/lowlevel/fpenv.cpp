// The floating-point unit's environment: initialisation, the control word
// and the status word that compiled code tests for exceptions.
#include "fpenv.h"
#include "mglowlevel.h"

extern "C" void FPUInit(void) {
  // fninit loads the default control word 0x037F: every exception masked,
  // 64-bit precision, round to nearest; flags and tags cleared.
  asm volatile("fninit" ::: "memory");
}

extern "C" uInt16 CheckFPStat(void) {
  uInt16 status;
  asm volatile("fnstsw %0" : "=a"(status));
  return status;
}

namespace kx {

uInt16 FPGetControl() {
  uInt16 control;
  asm volatile("fnstcw %0" : "=m"(control));
  return control;
}

void FPSetControl(uInt16 control) { asm volatile("fldcw %0" : : "m"(control) : "memory"); }

void FPClearExceptions() { asm volatile("fnclex" ::: "memory"); }

}  // namespace kx
