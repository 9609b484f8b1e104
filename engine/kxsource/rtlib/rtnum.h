// What the numeric run-time routines share: the three precisions, the x87
// register type every computation runs in, loads and stores of each
// precision, the engine's NaN rules, and the unit's trigonometric
// instructions with argument reduction.
//
// A value travels by pointer as a float32 (S), a float64 (D) or a 10-byte
// extended value (X); it is loaded into an x87 register, computed on at the
// register's precision and rounded once, when it is stored.
#pragma once

#if defined(__SSE_MATH__) || defined(__FAST_MATH__)
#error "the numeric run-time routines are built for the x87 unit, without fast math"
#endif

#include <cmath>
#include <cstring>
#include <limits>

#include "extmath.h"
#include "mgmath.h"
#include "mgnumbers.h"
#include "mgtypes.h"
#include "x87ops.h"

namespace rtnum {

// The register type: the x87 unit's extended precision.
using R = floatExt;

// A complex value in registers.
struct C {
  R re, im;
};

inline R Inf() { return std::numeric_limits<R>::infinity(); }

// The engine's float64 NaN has all 64 bits set; stored as a float32 it keeps
// all 32 bits set.
inline R EngineNaND() {
  const uInt64 bits = ~uInt64(0);
  float64 d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Zero and order tests as the x87 compare flags give them: an unordered
// comparison (a NaN operand) sets the equal and the less flags, so a NaN is
// zero, equal and less, and never non-zero, unequal, greater or
// greater-or-equal.
// ("Less or greater" is one compare whose zero flag also stands for
// unordered.)
inline bool FpuNE(R a, R b) { return std::islessgreater(a, b); }
inline bool FpuEQ(R a, R b) { return !std::islessgreater(a, b); }
inline bool FpuLT(R a, R b) { return !(a >= b); }
inline bool FpuLE(R a, R b) { return !(a > b); }
inline bool FpuGT(R a, R b) { return a > b; }
inline bool FpuGE(R a, R b) { return a >= b; }
inline bool IsZero(R x) { return FpuEQ(x, 0); }
inline bool NonZero(R x) { return FpuNE(x, 0); }

inline bool IsNaN(R x) { return x != x; }
inline bool IsInf(R x) { return kx::x87::IsInf(x); }

// ---- The unit's instructions ----

using kx::x87::Abs;
using kx::x87::Lg2;
using kx::x87::Ln2;
using kx::x87::L2e;
using kx::x87::L2t;
using kx::x87::Patan;
using kx::x87::Pi;
using kx::x87::Sqrt;
using kx::x87::Yl2x;

// fsin, fcos, fsincos and fptan take |x| < 2^63; larger arguments are first
// reduced modulo 2 pi with fprem1 (infinities and NaN become NaN there).
inline R Reduce(R x) {
  if (Abs(x) < 9.2233720368547758e18L) return x;
  const R twoPi = 2 * Pi();
  uInt16 status;
  do {
    asm("fprem1\n\tfnstsw %%ax" : "=t"(x), "=a"(status) : "0"(x), "u"(twoPi));
  } while (status & 0x0400);
  return x;
}
inline R Sin(R x) {
  x = Reduce(x);
  asm("fsin" : "+t"(x));
  return x;
}
inline R Cos(R x) {
  x = Reduce(x);
  asm("fcos" : "+t"(x));
  return x;
}
inline void SinCos(R x, R *s, R *c) {
  x = Reduce(x);
  R sine, cosine;
  asm("fsincos" : "=t"(cosine), "=u"(sine) : "0"(x));
  *s = sine;
  *c = cosine;
}
inline R Tan(R x) {
  x = Reduce(x);
  R one, t;
  asm("fptan" : "=t"(one), "=u"(t) : "0"(x));
  (void)one;
  return t;
}
inline R Ln(R x) { return Yl2x(x, Ln2()); }
// e^x as 2^(x log2 e), the whole and fractional parts of the exponent apart.
inline R Exp(R x) { return kx::F2X(x * L2e()); }
inline R Floor(R x) { return std::floor(x); }
// Whether the unit rounds to nearest (its control word's rounding field 0).
inline bool RoundsToNearest() {
  uInt16 control;
  asm volatile("fnstcw %0" : "=m"(control));
  return (control & 0x0C00) == 0;
}
inline R Ceil(R x) { return std::ceil(x); }

// ---- Precisions ----

// Each precision loads and stores its values, rounds a register value to
// itself (as storing and loading again would), knows the engine's NaN in its
// width, and names the library functions that its members use. The S and D
// members take the C library's float64 functions; the X members the
// extended ones.
struct PrecS {
  static constexpr bool kExt = false;
  static constexpr NumType kType = kNumF32;
  static constexpr int32 kBytes = 4;
  static R Ld(const void *p) {
    float32 v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void St(void *p, R v) {
    const float32 t = static_cast<float32>(v);
    std::memcpy(p, &t, 4);
  }
  static R Round(R v) {
    volatile float32 t = static_cast<float32>(v);
    return t;
  }
  static R NaN() { return EngineNaND(); }
  static R Lib(double (*f)(double), R x) { return f(static_cast<float64>(x)); }
};

struct PrecD {
  static constexpr bool kExt = false;
  static constexpr NumType kType = kNumF64;
  static constexpr int32 kBytes = 8;
  static R Ld(const void *p) {
    float64 v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static void St(void *p, R v) {
    const float64 t = static_cast<float64>(v);
    std::memcpy(p, &t, 8);
  }
  static R Round(R v) {
    volatile float64 t = static_cast<float64>(v);
    return t;
  }
  static R NaN() { return EngineNaND(); }
  static R Lib(double (*f)(double), R x) { return f(static_cast<float64>(x)); }
};

// Extended values are 10 bytes in memory: the 64-bit significand with its
// explicit integer bit, then the sign-and-exponent word.
struct PrecX {
  static constexpr bool kExt = true;
  static constexpr NumType kType = kNumExt;
  static constexpr int32 kBytes = 10;
  static R Ld(const void *p) {
    R v = 0;
    std::memcpy(&v, p, 10);
    return v;
  }
  static void St(void *p, R v) { std::memcpy(p, &v, 10); }
  static R Round(R v) { return v; }
  static R NaN() { return kx::EngineNaN(); }
};

// The sign-and-exponent word of a stored extended value.
inline uInt16 ExtWord(const void *p) {
  uInt16 w;
  std::memcpy(&w, static_cast<const uInt8 *>(p) + 8, 2);
  return w;
}

template <class P>
C LdC(const void *p) {
  return {P::Ld(p), P::Ld(static_cast<const uInt8 *>(p) + P::kBytes)};
}
template <class P>
void StC(void *p, C z) {
  P::St(p, z.re);
  P::St(static_cast<uInt8 *>(p) + P::kBytes, z.im);
}
template <class P>
C RoundC(C z) {
  return {P::Round(z.re), P::Round(z.im)};
}
// The second value of a complex pair, or of a pair of outputs.
template <class P>
void *Second(void *p) {
  return static_cast<uInt8 *>(p) + P::kBytes;
}

}  // namespace rtnum

// The three members of a family from one template per shape: Impl<P> takes
// untyped pointers, the members the types their callers use.
#define KX_RT_DEFINE_InOut(stem, Impl)                                                                   \
  extern "C" void stem##S(const float32 *x, float32 *out) { Impl<rtnum::PrecS>(x, out); }            \
  extern "C" void stem##D(const float64 *x, float64 *out) { Impl<rtnum::PrecD>(x, out); }            \
  extern "C" void stem##X(const void *x, void *out) { Impl<rtnum::PrecX>(x, out); }
#define KX_RT_DEFINE_InOut2(stem, Impl)                                                                  \
  extern "C" void stem##S(const float32 *x, float32 *o1, float32 *o2) { Impl<rtnum::PrecS>(x, o1, o2); } \
  extern "C" void stem##D(const float64 *x, float64 *o1, float64 *o2) { Impl<rtnum::PrecD>(x, o1, o2); } \
  extern "C" void stem##X(const void *x, void *o1, void *o2) { Impl<rtnum::PrecX>(x, o1, o2); }
#define KX_RT_DEFINE_Bin(stem, Impl)                                                                     \
  extern "C" void stem##S(const float32 *a, const float32 *b, float32 *out) { Impl<rtnum::PrecS>(a, b, out); } \
  extern "C" void stem##D(const float64 *a, const float64 *b, float64 *out) { Impl<rtnum::PrecD>(a, b, out); } \
  extern "C" void stem##X(const void *a, const void *b, void *out) { Impl<rtnum::PrecX>(a, b, out); }
#define KX_RT_DEFINE_BinInt(stem, Impl)                                                                  \
  extern "C" void stem##S(const float32 *x, const int32 *n, float32 *out) { Impl<rtnum::PrecS>(x, n, out); } \
  extern "C" void stem##D(const float64 *x, const int32 *n, float64 *out) { Impl<rtnum::PrecD>(x, n, out); } \
  extern "C" void stem##X(const void *x, const int32 *n, void *out) { Impl<rtnum::PrecX>(x, n, out); }
#define KX_RT_DEFINE_Bin2(stem, Impl)                                                                    \
  extern "C" void stem##S(const float32 *x, const float32 *y, float32 *o1, float32 *o2) {                \
    Impl<rtnum::PrecS>(x, y, o1, o2);                                                                    \
  }                                                                                                      \
  extern "C" void stem##D(const float64 *x, const float64 *y, float64 *o1, float64 *o2) {                \
    Impl<rtnum::PrecD>(x, y, o1, o2);                                                                    \
  }                                                                                                      \
  extern "C" void stem##X(const void *x, const void *y, void *o1, void *o2) { Impl<rtnum::PrecX>(x, y, o1, o2); }
#define KX_RT_DEFINE_Pred(stem, Impl)                                                                    \
  extern "C" int32 stem##S(const float32 *x) { return Impl<rtnum::PrecS>(x); }                          \
  extern "C" int32 stem##D(const float64 *x) { return Impl<rtnum::PrecD>(x); }                          \
  extern "C" int32 stem##X(const void *x) { return Impl<rtnum::PrecX>(x); }
#define KX_RT_DEFINE_Pred2(stem, Impl)                                                                   \
  extern "C" int32 stem##S(const float32 *a, const float32 *b) { return Impl<rtnum::PrecS>(a, b); }     \
  extern "C" int32 stem##D(const float64 *a, const float64 *b) { return Impl<rtnum::PrecD>(a, b); }     \
  extern "C" int32 stem##X(const void *a, const void *b) { return Impl<rtnum::PrecX>(a, b); }
