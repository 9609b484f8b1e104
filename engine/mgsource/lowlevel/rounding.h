// Rounding in extended precision, shared by the calendar and the number
// conversions.
#pragma once

#include <cmath>

#include "mgtypes.h"

namespace kx {

// Rounds to the nearest whole number, ties to even, in extended precision,
// where v + 0.5 is exact.
inline floatExt RoundEven(floatExt v) {
  floatExt n = std::floor(v + 0.5L);
  if (n - v == 0.5L && std::fmod(n, 2.0L) != 0) n -= 1;
  return n;
}

}  // namespace kx
