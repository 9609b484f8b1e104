// The real functions as the numeric routines compute them, on register
// values, for each precision: the complex routines are built from the same
// ones, so a complex part follows the rules of its real routine.
#pragma once

#include "extmath.h"
#include "rtnum.h"

namespace rtnum {

// Nearest integer, ties to even: floor(x + 0.5), then, when that lies half
// away (or the test is unordered), twice the floor of its half. With the
// unit rounding to nearest, frndint gives the same value in one instruction
// (x + 0.5 is exact in extended precision for every float64), except that a
// zero result is always +0 here.
inline R RoundEven(R x) {
  if (RoundsToNearest()) {
    const R r = kx::x87::Rndint(x);
    return r == 0 ? R(0) : r;
  }
  R r = Floor(x + 0.5L);
  if (FpuEQ(Abs(r - x), 0.5L)) r = 2 * Floor(r / 2);
  return r;
}

// The natural logarithm of the engine: zero (a NaN included) gives -Inf and
// a negative value the engine's NaN.
template <class P>
R Logn(R x) {
  if (IsZero(x)) return -Inf();
  if (x < 0) return P::NaN();
  return Ln(x);
}

// The library functions: the C library's float64 ones for S and D, the
// extended ones for X.
template <class P>
R Sinh(R x) {
  if constexpr (P::kExt) return kx::Sinh(x);
  else return std::sinh(static_cast<float64>(x));
}
template <class P>
R Cosh(R x) {
  if constexpr (P::kExt) return kx::Cosh(x);
  else return std::cosh(static_cast<float64>(x));
}
template <class P>
R Tanh(R x) {
  if constexpr (P::kExt) return kx::Tanh(x);
  else return std::tanh(static_cast<float64>(x));
}
template <class P>
R Pow(R x, R y) {
  if constexpr (P::kExt) return kx::PowerX(x, y);
  else return std::pow(static_cast<float64>(x), static_cast<float64>(y));
}
template <class P>
R CeilOf(R x) {
  if constexpr (P::kExt) return Ceil(x);
  else return std::ceil(static_cast<float64>(x));
}
template <class P>
R FloorOf(R x) {
  if constexpr (P::kExt) return Floor(x);
  else return std::floor(static_cast<float64>(x));
}
// Extended values are rounded through float64, as their float64 member
// rounds them.
template <class P>
R RoundOf(R x) {
  if constexpr (P::kExt) return PrecD::Round(RoundEven(PrecD::Round(x)));
  else return RoundEven(x);
}

}  // namespace rtnum
