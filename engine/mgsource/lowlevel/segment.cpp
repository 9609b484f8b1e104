// The processor's data segment selector. The device manager pairs it with
// an offset to form the segmented addresses that some drivers take.
#include "mglowlevel.h"

extern "C" uInt16 GetDataSegment(void) {
  uInt16 selector;
  asm volatile("mov %%ds, %0" : "=r"(selector));
  return selector;
}
