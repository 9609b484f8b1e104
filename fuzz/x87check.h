// The x87 unit as every conversion must leave it: no register in use and
// every exception masked (a value left on the register stack would make the
// caller's next floating-point operations fail).
#pragma once

#include <cstdint>
#include <cstdlib>

inline void CheckX87Clean() {
  uint16_t env[14];
  uint16_t control;
  asm volatile("fnstcw %0" : "=m"(control));
  // fnstenv masks every exception; the control word is put back after it.
  asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(env) : "m"(control));
  const uint16_t tags = env[4];
  if (tags != 0xFFFF || (control & 0x3F) != 0x3F) std::abort();
}
