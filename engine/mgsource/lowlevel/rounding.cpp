// Rounding and clamping of numbers, which the calendar and the number
// conversions share.
#include <cstdint>

#include "mglowlevel.h"

extern "C" {

int32 Pin(int32 value, int32 low, int32 high) {
  if (high <= low || value < low) return low;
  return value > high ? high : value;
}

// The rounding is done in extended precision, where x + 0.5 is exact for
// every double below 2^63, so the tie test n - x == 0.5 is exact too.
int32 RndToNearest(float64 x) {
  const floatExt v = x;
  if (v != v) return INT32_MIN;
  floatExt n;
  if (v >= 0) {
    n = __builtin_truncl(v + 0.5L);
    if (n - v == 0.5L) n = 2 * __builtin_floorl(n / 2);  // n & ~1
  } else {
    n = __builtin_truncl(v - 0.5L);
    if (v - n == 0.5L) n = 2 * __builtin_floorl((n + 1) / 2);  // (n + 1) & ~1
  }
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32>(n);
}

uInt32 RoundToUInt32(float64 x) {
  const floatExt v = x;
  if (!(v >= 0)) return 0;
  floatExt n = __builtin_truncl(v + 0.5L);
  if (n - v == 0.5L) n = 2 * __builtin_floorl(n / 2);
  if (n > UINT32_MAX) return UINT32_MAX;
  return static_cast<uInt32>(n);
}

int32 RndToInc(int32 value, int32 increment) {
  if (increment == 0) return value;
  // In 64 bits, where value +- increment / 2 cannot overflow.
  const int64 inc = increment, h = inc / 2;
  const int64 r = value >= 0 ? inc * ((value + h) / inc) : inc * ((value - h) / inc);
  if (r > INT32_MAX) return INT32_MAX;
  if (r < INT32_MIN) return INT32_MIN;
  return static_cast<int32>(r);
}

}  // extern "C"
