// Single x87 instructions as inline functions, so that the extended math can
// use the unit's own transcendental and scaling instructions while the
// compiler keeps track of the register stack.
#pragma once

#include "mgtypes.h"

namespace kx::x87 {

// 2^x - 1 for -1 <= x <= 1.
inline floatExt F2xm1(floatExt x) {
  floatExt r;
  asm("f2xm1" : "=t"(r) : "0"(x));
  return r;
}

// x * 2^trunc(n).
inline floatExt Scale(floatExt x, floatExt n) {
  floatExt r;
  asm("fscale" : "=t"(r) : "0"(x), "u"(n));
  return r;
}

// y * log2(x).
inline floatExt Yl2x(floatExt x, floatExt y) {
  floatExt r;
  asm("fyl2x" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}

// y * log2(x + 1), for |x| <= 1 - sqrt(2)/2.
inline floatExt Yl2xp1(floatExt x, floatExt y) {
  floatExt r;
  asm("fyl2xp1" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}

// atan2(y, x), any quadrant.
inline floatExt Patan(floatExt y, floatExt x) {
  floatExt r;
  asm("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}

// Rounds to an integer in the current rounding mode (nearest by default).
inline floatExt Rndint(floatExt x) {
  floatExt r;
  asm("frndint" : "=t"(r) : "0"(x));
  return r;
}

inline floatExt Sqrt(floatExt x) {
  floatExt r;
  asm("fsqrt" : "=t"(r) : "0"(x));
  return r;
}

inline floatExt Abs(floatExt x) {
  floatExt r;
  asm("fabs" : "=t"(r) : "0"(x));
  return r;
}

// Significand (1 <= |m| < 2) and unbiased exponent of x.
inline void Xtract(floatExt x, floatExt *mantissa, floatExt *exponent) {
  floatExt m, e;
  asm("fxtract" : "=t"(m), "=u"(e) : "0"(x));
  *mantissa = m;
  *exponent = e;
}

// The unit's constants, to the full 64 bits.
inline floatExt Ln2() {
  floatExt r;
  asm("fldln2" : "=t"(r));
  return r;
}
inline floatExt Lg2() {
  floatExt r;
  asm("fldlg2" : "=t"(r));
  return r;
}
inline floatExt L2e() {
  floatExt r;
  asm("fldl2e" : "=t"(r));
  return r;
}
inline floatExt L2t() {
  floatExt r;
  asm("fldl2t" : "=t"(r));
  return r;
}
inline floatExt Pi() {
  floatExt r;
  asm("fldpi" : "=t"(r));
  return r;
}

inline bool IsNaN(floatExt x) { return x != x; }
inline bool IsInf(floatExt x) { return !IsNaN(x) && IsNaN(x - x); }
inline bool SignBit(floatExt x) {
  unsigned char b[12];
  __builtin_memcpy(b, &x, sizeof b);
  return (b[9] & 0x80) != 0;
}
// The unit's default NaN, raising the invalid-operation flag as a domain
// error does.
inline floatExt DomainNaN() {
  volatile floatExt minusOne = -1;
  return Sqrt(minusOne);
}
// +infinity with the divide-by-zero flag.
inline floatExt PoleInf() {
  volatile floatExt zero = 0;
  return 1 / zero;
}

}  // namespace kx::x87
