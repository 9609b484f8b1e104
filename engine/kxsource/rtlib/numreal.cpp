// The real numeric run-time routines: one-input functions, two-input
// arithmetic, predicates and comparisons, maximum and minimum. The S and D
// members follow the engine's NaN rules and the x87 comparison rule; the X
// members that work on signs and classes look at the stored bits, and the
// others compute the same functions in extended precision.
#include "extmath.h"
#include "kxrtnum.h"
#include "rtreal.h"

using namespace rtnum;

namespace {

// The sign bit of an extended value is bit 7 of its last byte.
void ExtSignOp(const void *x, void *out, bool flip) {
  uInt8 b[10];
  std::memcpy(b, x, 10);
  b[9] = flip ? uInt8(b[9] ^ 0x80) : uInt8(b[9] & 0x7F);
  std::memcpy(out, b, 10);
}

// ---- One input ----

template <class P>
void FAbs(const void *x, void *out) {
  if constexpr (P::kExt) ExtSignOp(x, out, false);
  else P::St(out, Abs(P::Ld(x)));
}
template <class P>
void FNeg(const void *x, void *out) {
  if constexpr (P::kExt) ExtSignOp(x, out, true);
  else P::St(out, -P::Ld(x));
}
template <class P>
void FRound(const void *x, void *out) {
  P::St(out, RoundOf<P>(P::Ld(x)));
}
template <class P>
void FSqrt(const void *x, void *out) {
  P::St(out, Sqrt(P::Ld(x)));
}
template <class P>
void FLogn(const void *x, void *out) {
  P::St(out, Logn<P>(P::Ld(x)));
}
// No tests: 0 gives -Inf and a negative value the unit's own NaN.
template <class P>
void FLog10(const void *x, void *out) {
  P::St(out, Yl2x(P::Ld(x), Lg2()));
}
template <class P>
void FLog2(const void *x, void *out) {
  P::St(out, Ln(P::Ld(x)) / Ln2());
}
template <class P>
void FLognp1(const void *x, void *out) {
  P::St(out, kx::Lognp1(P::Ld(x)));
}
template <class P>
void FExp(const void *x, void *out) {
  P::St(out, Exp(P::Ld(x)));
}
template <class P>
void FExpm1(const void *x, void *out) {
  P::St(out, Exp(P::Ld(x)) - 1);
}
template <class P>
void FPow10(const void *x, void *out) {
  P::St(out, Pow<P>(10, P::Ld(x)));
}
template <class P>
void FPow2(const void *x, void *out) {
  P::St(out, Pow<P>(2, P::Ld(x)));
}
template <class P>
void FRecip(const void *x, void *out) {
  P::St(out, 1 / P::Ld(x));
}
template <class P>
void FCeil(const void *x, void *out) {
  P::St(out, CeilOf<P>(P::Ld(x)));
}
template <class P>
void FFloor(const void *x, void *out) {
  P::St(out, FloorOf<P>(P::Ld(x)));
}
template <class P>
void FInc(const void *x, void *out) {
  P::St(out, P::Ld(x) + 1);
}
template <class P>
void FDec(const void *x, void *out) {
  P::St(out, P::Ld(x) - 1);
}
template <class P>
void FSign(const void *x, void *out) {
  const R v = P::Ld(x);
  P::St(out, IsNaN(v) ? P::NaN() : v > 0 ? R(1) : v < 0 ? R(-1) : R(0));
}
template <class P>
void FSin(const void *x, void *out) {
  P::St(out, Sin(P::Ld(x)));
}
template <class P>
void FCos(const void *x, void *out) {
  P::St(out, Cos(P::Ld(x)));
}
template <class P>
void FTan(const void *x, void *out) {
  P::St(out, Tan(P::Ld(x)));
}
template <class P>
void FSec(const void *x, void *out) {
  P::St(out, 1 / Cos(P::Ld(x)));
}
template <class P>
void FCsc(const void *x, void *out) {
  P::St(out, 1 / Sin(P::Ld(x)));
}
template <class P>
void FCot(const void *x, void *out) {
  P::St(out, 1 / Tan(P::Ld(x)));
}
template <class P>
void FAsin(const void *x, void *out) {
  const R v = P::Ld(x);
  if constexpr (P::kExt) P::St(out, std::asin(v));
  else P::St(out, std::asin(static_cast<float64>(v)));
}
template <class P>
void FAcos(const void *x, void *out) {
  const R v = P::Ld(x);
  if constexpr (P::kExt) P::St(out, std::acos(v));
  else P::St(out, std::acos(static_cast<float64>(v)));
}
template <class P>
void FAtan(const void *x, void *out) {
  P::St(out, Patan(P::Ld(x), 1));
}
template <class P>
void FSinh(const void *x, void *out) {
  P::St(out, Sinh<P>(P::Ld(x)));
}
template <class P>
void FCosh(const void *x, void *out) {
  P::St(out, Cosh<P>(P::Ld(x)));
}
template <class P>
void FTanh(const void *x, void *out) {
  P::St(out, Tanh<P>(P::Ld(x)));
}
template <class P>
void FAsinh(const void *x, void *out) {
  const R v = P::Ld(x);
  if constexpr (P::kExt) {
    P::St(out, kx::Asinh(v));
  } else {
    const R root = Sqrt(v * v + 1);
    P::St(out, v >= 0 ? Ln(v + root) : -Ln(root - v));
  }
}
template <class P>
void FAcosh(const void *x, void *out) {
  const R v = P::Ld(x);
  if constexpr (P::kExt) P::St(out, kx::Acosh(v));
  else P::St(out, Ln(v + Sqrt(v * v - 1)));
}
template <class P>
void FAtanh(const void *x, void *out) {
  const R v = P::Ld(x);
  if constexpr (P::kExt) P::St(out, kx::Atanh(v));
  else P::St(out, 0.5L * Ln((1 + v) / (1 - v)));
}
template <class P>
void FSinc(const void *x, void *out) {
  const R v = P::Ld(x);
  P::St(out, IsZero(v) ? R(1) : Sin(v) / v);
}

// Mantissa (1 <= |m| < 2, the sign of x) and exponent, both of x's type. A
// zero (or, in S and D, a NaN) gives x for both; an infinity gives x and
// +Inf.
template <class P>
void FGetMantExp(const void *x, void *mant, void *expo) {
  const R v = P::Ld(x);
  R m, e;
  if constexpr (P::kExt) {
    const uInt16 word = ExtWord(x);
    if ((word & 0x7FFF) == 0x7FFF) {
      m = v;
      e = IsNaN(v) ? v : Inf();
    } else if (word == 0 || v == 0) {
      m = e = v;
    } else {
      kx::x87::Xtract(v, &m, &e);
    }
  } else if (IsZero(v)) {
    m = e = v;
  } else if (IsInf(v)) {
    m = v;
    e = Inf();
  } else {
    const R l = Yl2x(Abs(v), 1);
    e = Floor(l);
    m = kx::F2X(l - e);
    if (v < 0) m = -m;
  }
  if (mant) P::St(mant, m);
  if (expo) P::St(expo, e);
}

template <class P>
void FSinCos(const void *x, void *sine, void *cosine) {
  if (!sine && !cosine) return;
  R s, c;
  SinCos(P::Ld(x), &s, &c);
  if (sine) P::St(sine, s);
  if (cosine) P::St(cosine, c);
}

// ---- Predicates ----

template <class P>
int32 FIsNan(const void *x) {
  return ClassifyFloatNumber(x, P::kType) == 3;
}
// The X comparisons with zero read only the sign-and-exponent word, as a
// signed 16-bit number: -0 is below zero for them.
template <class P>
int32 FEQ0(const void *x) {
  if constexpr (P::kExt) return ExtWord(x) == 0;
  else return IsZero(P::Ld(x));
}
template <class P>
int32 FNE0(const void *x) {
  if constexpr (P::kExt) return ExtWord(x) != 0;
  else return NonZero(P::Ld(x));
}
template <class P>
int32 FGE0(const void *x) {
  if constexpr (P::kExt) return int16(ExtWord(x)) >= 0;
  else return FpuGE(P::Ld(x), 0);
}
template <class P>
int32 FLE0(const void *x) {
  if constexpr (P::kExt) return int16(ExtWord(x)) <= 0;
  else return FpuLE(P::Ld(x), 0);
}
template <class P>
int32 FGT0(const void *x) {
  if constexpr (P::kExt) return int16(ExtWord(x)) > 0;
  else return FpuGT(P::Ld(x), 0);
}
template <class P>
int32 FLT0(const void *x) {
  if constexpr (P::kExt) return int16(ExtWord(x)) < 0;
  else return FpuLT(P::Ld(x), 0);
}

// Equality of X values compares the ten bytes as they stand; the ordered X
// comparisons follow the rule of S and D in extended precision.
template <class P>
int32 FEQ(const void *a, const void *b) {
  if constexpr (P::kExt) return std::memcmp(a, b, 10) == 0;
  else return FpuEQ(P::Ld(a), P::Ld(b));
}
template <class P>
int32 FNE(const void *a, const void *b) {
  if constexpr (P::kExt) return std::memcmp(a, b, 10) != 0;
  else return FpuNE(P::Ld(a), P::Ld(b));
}
template <class P>
int32 FGE(const void *a, const void *b) {
  return FpuGE(P::Ld(a), P::Ld(b));
}
template <class P>
int32 FLE(const void *a, const void *b) {
  return FpuLE(P::Ld(a), P::Ld(b));
}
template <class P>
int32 FGT(const void *a, const void *b) {
  return FpuGT(P::Ld(a), P::Ld(b));
}
template <class P>
int32 FLT(const void *a, const void *b) {
  return FpuLT(P::Ld(a), P::Ld(b));
}

// ---- Two inputs ----

template <class P>
void FAdd(const void *a, const void *b, void *out) {
  P::St(out, P::Ld(a) + P::Ld(b));
}
template <class P>
void FSub(const void *a, const void *b, void *out) {
  P::St(out, P::Ld(a) - P::Ld(b));
}
template <class P>
void FMul(const void *a, const void *b, void *out) {
  P::St(out, P::Ld(a) * P::Ld(b));
}
template <class P>
void FDiv(const void *a, const void *b, void *out) {
  P::St(out, P::Ld(a) / P::Ld(b));
}
// The logarithm of b to the base a.
template <class P>
void FLogx(const void *a, const void *b, void *out) {
  P::St(out, Ln(P::Ld(b)) / Ln(P::Ld(a)));
}
template <class P>
void FPowx(const void *a, const void *b, void *out) {
  P::St(out, Pow<P>(P::Ld(a), P::Ld(b)));
}
// The angle of the point (x = a, y = b).
template <class P>
void FAtan2(const void *a, const void *b, void *out) {
  P::St(out, Patan(P::Ld(b), P::Ld(a)));
}
template <class P>
void FiScale(const void *x, const int32 *n, void *out) {
  const R v = P::Ld(x);
  if constexpr (P::kExt) P::St(out, kx::x87::Scale(v, *n));
  else P::St(out, v * std::pow(2.0, *n));
}
// q = floor(x / y), remainder x - y q.
template <class P>
void FQRem(const void *x, const void *y, void *quot, void *rem) {
  const R a = P::Ld(x), b = P::Ld(y);
  const R q = Floor(a / b);
  if (quot) P::St(quot, q);
  if (rem) P::St(rem, a - b * q);
}
template <class P>
void FMod(const void *x, const void *y, void *out) {
  FQRem<P>(x, y, nullptr, out);
}
template <class P>
void FcReImToC(const void *re, const void *im, void *out) {
  if constexpr (P::kExt) {
    // Moved as bytes, so that every value keeps its bits.
    uInt8 b[20];
    std::memcpy(b, re, 10);
    std::memcpy(b + 10, im, 10);
    std::memcpy(out, b, 20);
  } else {
    const R a = P::Ld(re), b = P::Ld(im);
    P::St(out, a);
    P::St(Second<P>(out), b);
  }
}

// Maximum x when x >= y, else y; minimum y when y < x, else x; both NaN when
// the two are unordered.
template <class P>
void FMaxMin(const void *x, const void *y, void *maxOut, void *minOut) {
  const R a = P::Ld(x), b = P::Ld(y);
  const bool unordered = IsNaN(a) || IsNaN(b);
  if (maxOut) P::St(maxOut, unordered ? P::NaN() : a >= b ? a : b);
  if (minOut) P::St(minOut, unordered ? P::NaN() : b < a ? b : a);
}

}  // namespace

KX_RT_DEFINE_InOut(RTfAbs, FAbs)
KX_RT_DEFINE_InOut(RTfRound, FRound)
KX_RT_DEFINE_InOut(RTfNeg, FNeg)
KX_RT_DEFINE_InOut(RTfSqrt, FSqrt)
KX_RT_DEFINE_InOut(RTfLogn, FLogn)
KX_RT_DEFINE_InOut(RTfLog10, FLog10)
KX_RT_DEFINE_InOut(RTfLog2, FLog2)
KX_RT_DEFINE_InOut(RTfLognp1, FLognp1)
KX_RT_DEFINE_InOut(RTfExp, FExp)
KX_RT_DEFINE_InOut(RTfExpm1, FExpm1)
KX_RT_DEFINE_InOut(RTfPow10, FPow10)
KX_RT_DEFINE_InOut(RTfPow2, FPow2)
KX_RT_DEFINE_InOut(RTfRecip, FRecip)
KX_RT_DEFINE_InOut(RTfCeil, FCeil)
KX_RT_DEFINE_InOut(RTfFloor, FFloor)
KX_RT_DEFINE_InOut(RTfInc, FInc)
KX_RT_DEFINE_InOut(RTfDec, FDec)
KX_RT_DEFINE_InOut(RTfSign, FSign)
KX_RT_DEFINE_InOut(RTfSin, FSin)
KX_RT_DEFINE_InOut(RTfCos, FCos)
KX_RT_DEFINE_InOut(RTfTan, FTan)
KX_RT_DEFINE_InOut(RTfSec, FSec)
KX_RT_DEFINE_InOut(RTfCsc, FCsc)
KX_RT_DEFINE_InOut(RTfCot, FCot)
KX_RT_DEFINE_InOut(RTfAsin, FAsin)
KX_RT_DEFINE_InOut(RTfAcos, FAcos)
KX_RT_DEFINE_InOut(RTfAtan, FAtan)
KX_RT_DEFINE_InOut(RTfSinh, FSinh)
KX_RT_DEFINE_InOut(RTfCosh, FCosh)
KX_RT_DEFINE_InOut(RTfTanh, FTanh)
KX_RT_DEFINE_InOut(RTfAsinh, FAsinh)
KX_RT_DEFINE_InOut(RTfAcosh, FAcosh)
KX_RT_DEFINE_InOut(RTfAtanh, FAtanh)
KX_RT_DEFINE_InOut(RTfSinc, FSinc)
KX_RT_DEFINE_InOut2(RTfGetMantExp, FGetMantExp)
KX_RT_DEFINE_InOut2(RTfSinCos, FSinCos)

KX_RT_DEFINE_Pred(RTfIsNan, FIsNan)
KX_RT_DEFINE_Pred(RTfEQ0, FEQ0)
KX_RT_DEFINE_Pred(RTfNE0, FNE0)
KX_RT_DEFINE_Pred(RTfGE0, FGE0)
KX_RT_DEFINE_Pred(RTfLE0, FLE0)
KX_RT_DEFINE_Pred(RTfGT0, FGT0)
KX_RT_DEFINE_Pred(RTfLT0, FLT0)
KX_RT_DEFINE_Pred2(RTfEQ, FEQ)
KX_RT_DEFINE_Pred2(RTfNE, FNE)
KX_RT_DEFINE_Pred2(RTfGE, FGE)
KX_RT_DEFINE_Pred2(RTfLE, FLE)
KX_RT_DEFINE_Pred2(RTfGT, FGT)
KX_RT_DEFINE_Pred2(RTfLT, FLT)

KX_RT_DEFINE_Bin(RTfAdd, FAdd)
KX_RT_DEFINE_Bin(RTfSub, FSub)
KX_RT_DEFINE_Bin(RTfMul, FMul)
KX_RT_DEFINE_Bin(RTfDiv, FDiv)
KX_RT_DEFINE_Bin(RTfLogx, FLogx)
KX_RT_DEFINE_Bin(RTfPowx, FPowx)
KX_RT_DEFINE_Bin(RTfAtan2, FAtan2)
KX_RT_DEFINE_BinInt(RTfiScale, FiScale)
KX_RT_DEFINE_Bin2(RTfQRem, FQRem)
KX_RT_DEFINE_Bin(RTfcReImToC, FcReImToC)
KX_RT_DEFINE_Bin2(RTfMaxMin, FMaxMin)

// The remainder under two names: the S members are one routine, so are the
// D members; each name has its own X member.
KX_RT_DEFINE_Bin(RTfMod, FMod)
extern "C" void RTfRemS(const float32 *a, const float32 *b, float32 *out) __attribute__((alias("RTfModS")));
extern "C" void RTfRemD(const float64 *a, const float64 *b, float64 *out) __attribute__((alias("RTfModD")));
extern "C" void RTfRemX(const void *a, const void *b, void *out) { FMod<PrecX>(a, b, out); }
