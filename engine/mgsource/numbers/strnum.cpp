// The small integer and floating helpers that the string library carries.
#include <math.h>

#include "mgnumbers.h"
#include "mgstring.h"

extern "C" {

// The absolute value of the most negative int32 is itself, as the processor
// gives it.
int32 Abs(int32 x) { return x < 0 ? int32(0u - uInt32(x)) : x; }

int32 Min(int32 a, int32 b) { return a < b ? a : b; }

int32 Max(int32 a, int32 b) { return a > b ? a : b; }

int32 ModPositive(int32 x, int32 n) {
  // A division by 0, or of the most negative int32 by -1, would trap: there
  // is no remainder to give in the first case and it is 0 in the second.
  if (n == 0 || n == -1) return 0;
  int32 r = x % n;
  if (r < 0) r = int32(uInt32(r) + uInt32(Abs(n)));
  return r;
}

void SinCos(float64 x, float64 *sine, float64 *cosine) {
  floatExt e = x;
  *sine = float64(sinl(e));
  *cosine = float64(cosl(e));
}

// Equal to zero, or unordered (NaN): the one comparison answers both.
Bool32 IsZeroOrNaN(float64 x) { return !(x < 0 || x > 0); }

Bool32 IsNaNDouble(float64 x) { return ClassifyFloatNumber(&x, kNumF64) == 3; }

float64 Log1p(float64 x) {
  floatExt y = floatExt(1) + floatExt(x);
  if (y == 1) return x;
  floatExt d = logl(y);
  if (fabsl(floatExt(x)) > 0.75L) return float64(d);
  // y - 1 is the part of x that survived the addition; scaling by it cancels
  // the rounding of y.
  return float64(floatExt(x) * d / (y - 1));
}

}  // extern "C"
