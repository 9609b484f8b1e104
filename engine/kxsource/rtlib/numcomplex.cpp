// The complex numeric run-time routines. A routine's result that another
// routine builds on is first rounded to its part type, as if stored; the S
// members of the inverse sine, inverse cosine and inverse hyperbolic cosine
// take their intermediates from the D routines. The X members compute in
// extended precision, the trigonometric, hyperbolic and inverse ones through
// the extended complex functions, which keep their results finite where the
// textbook formulas would divide infinities.
#include <type_traits>

#include "extmath.h"
#include "kxrtnum.h"
#include "rtreal.h"

using namespace rtnum;

namespace {

template <class P>
C Rnd(C z) {
  return RoundC<P>(z);
}
kx::ExtComplex Ext(C z) { return {z.re, z.im}; }
C FromExt(kx::ExtComplex z) { return {z.re, z.im}; }

C Add(C a, C b) { return {a.re + b.re, a.im + b.im}; }
C Sub(C a, C b) { return {a.re - b.re, a.im - b.im}; }
C Half(C z) { return {z.re / 2, z.im / 2}; }
C Negate(C z) { return {-z.re, -z.im}; }
C TimesI(C z) { return {-z.im, z.re}; }
C TimesMinusI(C z) { return {z.im, -z.re}; }

// Polar form (magnitude, angle); a value with neither part non-zero is
// copied unchanged.
template <class P>
C RToP(C z) {
  if (!NonZero(z.re) && !NonZero(z.im)) return z;
  if constexpr (P::kExt) return FromExt(kx::ComplexRToP(Ext(z)));
  else return {Sqrt(z.re * z.re + z.im * z.im), Patan(z.im, z.re)};
}

// Rectangular form of (r, theta). An infinite (or NaN) magnitude is never
// multiplied by a zero cosine or sine: along an axis the other part is 0.
template <class P>
C PToR(C p) {
  const R r = p.re;
  R s, c;
  SinCos(p.im, &s, &c);
  if (IsInf(r) || IsNaN(r)) {
    if (IsZero(c)) return {0, FpuGE(s, 0) ? r : -r};
    if (IsZero(s)) return {FpuGE(c, 0) ? r : -r, 0};
  }
  return {r * c, r * s};
}

template <class P>
R Magnitude(C z) {
  if constexpr (P::kExt) return kx::ComplexRToP(Ext(z)).re;
  else return Sqrt(z.re * z.re + z.im * z.im);
}

template <class P>
C Mul(C a, C b) {
  if (IsZero(a.im) && IsZero(b.im)) return {a.re * b.re, 0};
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

template <class P>
C Div(C a, C b) {
  if constexpr (P::kExt) return FromExt(kx::ComplexDivide(Ext(a), Ext(b)));
  const R d = P::Round(b.re * b.re + b.im * b.im);
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

template <class P>
C Recip(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexRecip(Ext(z)));
  const R d = z.re * z.re + z.im * z.im;
  return {z.re / d, -z.im / d};
}

template <class P>
C SqrtC(C z) {
  const C p = Rnd<P>(RToP<P>(z));
  return PToR<P>(Rnd<P>({rtnum::Sqrt(p.re), p.im / 2}));
}

template <class P>
C LognC(C z) {
  const C p = Rnd<P>(RToP<P>(z));
  return {Logn<P>(p.re), p.im};
}

template <class P>
C ExpC(C z) {
  return PToR<P>(Rnd<P>({Exp(z.re), z.im}));
}

template <class P>
C SinC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexSin(Ext(z)));
  R s, c;
  SinCos(z.re, &s, &c);
  return {s * Cosh<P>(z.im), c * Sinh<P>(z.im)};
}

template <class P>
C CosC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexCos(Ext(z)));
  R s, c;
  SinCos(z.re, &s, &c);
  return {c * Cosh<P>(z.im), -(s * Sinh<P>(z.im))};
}

// (sin 2x, sinh 2y) / (cos 2x + cosh 2y). Far from the real axis both parts
// would be infinity over infinity; tan z is then i times the sign of y.
template <class P>
C TanC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexTan(Ext(z)));
  R s, c;
  SinCos(2 * z.re, &s, &c);
  const R ch = Cosh<P>(2 * z.im);
  if (IsInf(ch) && !IsNaN(z.re)) return {std::copysign(R(0), s), std::copysign(R(1), z.im)};
  const R d = c + ch;
  return {s / d, Sinh<P>(2 * z.im) / d};
}

template <class P>
C SinhC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexSinh(Ext(z)));
  R s, c;
  SinCos(z.im, &s, &c);
  return {Sinh<P>(z.re) * c, Cosh<P>(z.re) * s};
}

template <class P>
C CoshC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexCosh(Ext(z)));
  R s, c;
  SinCos(z.im, &s, &c);
  return {Cosh<P>(z.re) * c, Sinh<P>(z.re) * s};
}

// The mirror of tan: far from the imaginary axis tanh z is the sign of x.
template <class P>
C TanhC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexTanh(Ext(z)));
  R s, c;
  SinCos(2 * z.im, &s, &c);
  const R ch = Cosh<P>(2 * z.re);
  if (IsInf(ch) && !IsNaN(z.im)) return {std::copysign(R(1), z.re), std::copysign(R(0), s)};
  const R d = ch + c;
  return {Sinh<P>(2 * z.re) / d, s / d};
}

// 1 - z^2.
C OneMinusSquare(C z) { return {1 - (z.re * z.re - z.im * z.im), -(2 * z.re * z.im)}; }

// -i ln(iz + sqrt(1 - z^2)).
template <class P>
C AsinC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexAsin(Ext(z)));
  return TimesMinusI(LognC<P>(Add(TimesI(z), Rnd<P>(SqrtC<P>(OneMinusSquare(z))))));
}

// -i ln(z + i sqrt(1 - z^2)).
template <class P>
C AcosC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexAcos(Ext(z)));
  return TimesMinusI(LognC<P>(Add(z, TimesI(Rnd<P>(SqrtC<P>(OneMinusSquare(z)))))));
}

// (i / 2)(ln(1 - iz) - ln(1 + iz)), a real part that is not non-zero made +0
// first so that iz lies on the intended side of the branch cuts.
template <class P>
C AtanC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexAtan(Ext(z)));
  if (!NonZero(z.re)) z.re = 0;
  const C iz = TimesI(z);
  const C d = Sub(Rnd<P>(LognC<P>({1 - iz.re, -iz.im})), Rnd<P>(LognC<P>({1 + iz.re, iz.im})));
  return Half(TimesI(d));
}

// i asin(-iz).
template <class P>
C AsinhC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexAsinh(Ext(z)));
  const C s = Rnd<P>(AsinC<P>({z.im, -z.re}));
  return {-s.im, s.re};
}

// ln(z + sqrt(z^2 - 1)), turned to the principal branch.
template <class P>
C AcoshC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexAcosh(Ext(z)));
  const C sq = {z.re * z.re - z.im * z.im - 1, 2 * z.re * z.im};
  C w = LognC<P>(Add(z, Rnd<P>(SqrtC<P>(sq))));
  if (FpuLT(w.re, 0)) w = Negate(w);
  if (FpuLE(w.im, -Pi()) || (FpuLT(w.re, 2e-16L) && FpuLT(w.im, 0))) w.im = -w.im;
  return w;
}

template <class P>
C AtanhC(C z) {
  if constexpr (P::kExt) return FromExt(kx::ComplexAtanh(Ext(z)));
  return Half(Sub(Rnd<P>(LognC<P>({1 + z.re, z.im})), Rnd<P>(LognC<P>({1 - z.re, -z.im}))));
}

// The S members of these take their intermediates from the D routines.
template <C (*F)(C)>
C ThroughD(C z) {
  return RoundC<PrecS>(F(z));
}

// ---- The routines, one template per family ----

template <class P>
C CRToP(C z) {
  return RToP<P>(z);
}
template <class P>
C CPToR(C z) {
  return PToR<P>(z);
}
template <class P>
C CConj(C z) {
  return {z.re, -z.im};
}
template <class P>
C CRound(C z) {
  return {RoundOf<P>(z.re), RoundOf<P>(z.im)};
}
template <class P>
C CCeil(C z) {
  return {CeilOf<P>(z.re), CeilOf<P>(z.im)};
}
template <class P>
C CFloor(C z) {
  return {FloorOf<P>(z.re), FloorOf<P>(z.im)};
}
template <class P>
C CNeg(C z) {
  return Negate(z);
}
template <class P>
C CSqrt(C z) {
  return SqrtC<P>(z);
}
template <class P>
C CLogn(C z) {
  return LognC<P>(z);
}
template <class P>
C CLog10(C z) {
  const C p = Rnd<P>(RToP<P>(z));
  return {Yl2x(p.re, Lg2()), p.im / (Ln2() * L2t())};
}
template <class P>
C CLog2(C z) {
  const C p = Rnd<P>(RToP<P>(z));
  return {Ln(p.re) / Ln2(), p.im / Ln2()};
}
template <class P>
C CLognp1(C z) {
  return LognC<P>({z.re + 1, z.im});
}
template <class P>
C CExp(C z) {
  return ExpC<P>(z);
}
template <class P>
C CExpm1(C z) {
  const C e = Rnd<P>(ExpC<P>(z));
  return {e.re - 1, e.im};
}
template <class P>
C CPow10(C z) {
  return PToR<P>(Rnd<P>({Pow<P>(10, z.re), z.im * Ln2() * L2t()}));
}
template <class P>
C CPow2(C z) {
  return PToR<P>(Rnd<P>({Pow<P>(2, z.re), z.im * Ln2()}));
}
template <class P>
C CRecip(C z) {
  return Recip<P>(z);
}
template <class P>
C CInc(C z) {
  return {z.re + 1, z.im};
}
template <class P>
C CDec(C z) {
  return {z.re - 1, z.im};
}
// z / |z|: the polar form with magnitude 1, converted back; a zero (or NaN)
// magnitude leaves the polar form as the result.
template <class P>
C CSign(C z) {
  const C p = Rnd<P>(RToP<P>(z));
  if (IsZero(p.re)) return p;
  return PToR<P>({1, p.im});
}
template <class P>
C CSin(C z) {
  return SinC<P>(z);
}
template <class P>
C CCos(C z) {
  return CosC<P>(z);
}
template <class P>
C CTan(C z) {
  return TanC<P>(z);
}
template <class P>
C CSec(C z) {
  return Recip<P>(Rnd<P>(CosC<P>(z)));
}
template <class P>
C CCsc(C z) {
  return Recip<P>(Rnd<P>(SinC<P>(z)));
}
template <class P>
C CCot(C z) {
  return Recip<P>(Rnd<P>(TanC<P>(z)));
}
template <class P>
C CAsin(C z) {
  if constexpr (std::is_same_v<P, PrecS>) return ThroughD<AsinC<PrecD>>(z);
  else return AsinC<P>(z);
}
template <class P>
C CAcos(C z) {
  if constexpr (std::is_same_v<P, PrecS>) return ThroughD<AcosC<PrecD>>(z);
  else return AcosC<P>(z);
}
template <class P>
C CAtan(C z) {
  return AtanC<P>(z);
}
template <class P>
C CSinh(C z) {
  return SinhC<P>(z);
}
template <class P>
C CCosh(C z) {
  return CoshC<P>(z);
}
template <class P>
C CTanh(C z) {
  return TanhC<P>(z);
}
template <class P>
C CAsinh(C z) {
  if constexpr (std::is_same_v<P, PrecS>) return ThroughD<AsinhC<PrecD>>(z);
  else return AsinhC<P>(z);
}
template <class P>
C CAcosh(C z) {
  if constexpr (std::is_same_v<P, PrecS>) return ThroughD<AcoshC<PrecD>>(z);
  else return AcoshC<P>(z);
}
template <class P>
C CAtanh(C z) {
  return AtanhC<P>(z);
}
// sin z / z; a zero input gives (1, 0). For X a zero is a value equal to 0
// (either sign), a NaN being no zero there.
template <class P>
C CSinc(C z) {
  const bool zero = P::kExt ? z.re == 0 && z.im == 0 : IsZero(z.re) && IsZero(z.im);
  if (zero) return {1, 0};
  return Div<P>(Rnd<P>(SinC<P>(z)), z);
}

template <class P, C (*F)(C)>
void UnaryC(const void *x, void *out) {
  StC<P>(out, F(LdC<P>(x)));
}

template <class P>
void CAbs(const void *x, void *out) {
  P::St(out, Magnitude<P>(LdC<P>(x)));
}

template <class P>
void CSinCos(const void *x, void *sine, void *cosine) {
  if (!sine && !cosine) return;
  const C z = LdC<P>(x);
  if (sine) StC<P>(sine, SinC<P>(z));
  if (cosine) StC<P>(cosine, CosC<P>(z));
}
template <class P>
void CfCToRTh(const void *x, void *mag, void *angle) {
  const C p = RToP<P>(LdC<P>(x));
  if (mag) P::St(mag, p.re);
  if (angle) P::St(angle, p.im);
}
// The X members that only move parts or change signs work on the stored
// bytes, so that every value, a signalling NaN's too, keeps its bits.
template <class P>
void CfCToReIm(const void *x, void *re, void *im) {
  if constexpr (P::kExt) {
    uInt8 b[20];
    std::memcpy(b, x, 20);
    if (re) std::memcpy(re, b, 10);
    if (im) std::memcpy(im, b + 10, 10);
  } else {
    const C z = LdC<P>(x);
    if (re) P::St(re, z.re);
    if (im) P::St(im, z.im);
  }
}
void ExtFlipSigns(const void *x, void *out, bool re, bool im) {
  uInt8 b[20];
  std::memcpy(b, x, 20);
  if (re) b[9] ^= 0x80;
  if (im) b[19] ^= 0x80;
  std::memcpy(out, b, 20);
}

// ---- Predicates and comparisons ----

template <class P>
int32 CIsNan(const void *x) {
  return ClassifyFloatNumber(x, P::kType) == 3 ||
         ClassifyFloatNumber(static_cast<const uInt8 *>(x) + P::kBytes, P::kType) == 3;
}
template <class P>
int32 CEQ0(const void *x) {
  const void *y = static_cast<const uInt8 *>(x) + P::kBytes;
  if constexpr (P::kExt) return ExtWord(x) == 0 && ExtWord(y) == 0;
  else return IsZero(P::Ld(x)) && IsZero(P::Ld(y));
}
template <class P>
int32 CNE0(const void *x) {
  return !CEQ0<P>(x);
}
template <class P>
int32 PartsEqual(const void *a, const void *b) {
  if constexpr (P::kExt) return std::memcmp(a, b, 10) == 0;
  else return FpuEQ(P::Ld(a), P::Ld(b));
}
template <class P>
int32 PartsUnequal(const void *a, const void *b) {
  if constexpr (P::kExt) return std::memcmp(a, b, 10) != 0;
  else return FpuNE(P::Ld(a), P::Ld(b));
}
template <class P>
int32 CEQ(const void *a, const void *b) {
  const auto *x = static_cast<const uInt8 *>(a), *y = static_cast<const uInt8 *>(b);
  return PartsEqual<P>(x, y) && PartsEqual<P>(x + P::kBytes, y + P::kBytes);
}
template <class P>
int32 CNE(const void *a, const void *b) {
  const auto *x = static_cast<const uInt8 *>(a), *y = static_cast<const uInt8 *>(b);
  return PartsUnequal<P>(x, y) || PartsUnequal<P>(x + P::kBytes, y + P::kBytes);
}

// ---- Two inputs ----

template <class P>
void FcRThToC(const void *r, const void *theta, void *out) {
  StC<P>(out, PToR<P>({P::Ld(r), P::Ld(theta)}));
}
template <class P>
void CAdd(const void *a, const void *b, void *out) {
  StC<P>(out, Add(LdC<P>(a), LdC<P>(b)));
}
template <class P>
void CSub(const void *a, const void *b, void *out) {
  StC<P>(out, Sub(LdC<P>(a), LdC<P>(b)));
}
template <class P>
void CMul(const void *a, const void *b, void *out) {
  StC<P>(out, Mul<P>(LdC<P>(a), LdC<P>(b)));
}
template <class P>
void CDiv(const void *a, const void *b, void *out) {
  StC<P>(out, Div<P>(LdC<P>(a), LdC<P>(b)));
}
// ln b / ln a.
template <class P>
void CLogx(const void *a, const void *b, void *out) {
  StC<P>(out, Div<P>(Rnd<P>(LognC<P>(LdC<P>(b))), Rnd<P>(LognC<P>(LdC<P>(a)))));
}
// e^(b ln a).
template <class P>
void CPowx(const void *a, const void *b, void *out) {
  StC<P>(out, ExpC<P>(Rnd<P>(Mul<P>(LdC<P>(b), Rnd<P>(LognC<P>(LdC<P>(a)))))));
}
// atan(b / a).
template <class P>
void CAtan2(const void *a, const void *b, void *out) {
  StC<P>(out, AtanC<P>(Rnd<P>(Div<P>(LdC<P>(b), LdC<P>(a)))));
}
template <class P>
void CiScale(const void *x, const int32 *n, void *out) {
  const C z = LdC<P>(x);
  if constexpr (P::kExt) {
    StC<P>(out, {kx::x87::Scale(z.re, *n), kx::x87::Scale(z.im, *n)});
  } else {
    const R f = std::pow(2.0, *n);
    StC<P>(out, {z.re * f, z.im * f});
  }
}

}  // namespace

#define KX_RT_COMPLEX_UNARY_SD(stem, F)                                                              \
  extern "C" void stem##S(const float32 *x, float32 *out) { UnaryC<PrecS, F<PrecS>>(x, out); }    \
  extern "C" void stem##D(const float64 *x, float64 *out) { UnaryC<PrecD, F<PrecD>>(x, out); }
#define KX_RT_COMPLEX_UNARY(stem, F) \
  KX_RT_COMPLEX_UNARY_SD(stem, F)    \
  extern "C" void stem##X(const void *x, void *out) { UnaryC<PrecX, F<PrecX>>(x, out); }

KX_RT_COMPLEX_UNARY(RTcRToP, CRToP)
KX_RT_COMPLEX_UNARY(RTcPToR, CPToR)
KX_RT_COMPLEX_UNARY_SD(RTcConj, CConj)
extern "C" void RTcConjX(const void *x, void *out) { ExtFlipSigns(x, out, false, true); }
KX_RT_COMPLEX_UNARY(RTcRound, CRound)
KX_RT_COMPLEX_UNARY_SD(RTcNeg, CNeg)
extern "C" void RTcNegX(const void *x, void *out) { ExtFlipSigns(x, out, true, true); }
KX_RT_COMPLEX_UNARY(RTcSqrt, CSqrt)
KX_RT_COMPLEX_UNARY(RTcLogn, CLogn)
KX_RT_COMPLEX_UNARY(RTcLog10, CLog10)
KX_RT_COMPLEX_UNARY(RTcLog2, CLog2)
KX_RT_COMPLEX_UNARY(RTcLognp1, CLognp1)
KX_RT_COMPLEX_UNARY(RTcExp, CExp)
KX_RT_COMPLEX_UNARY(RTcExpm1, CExpm1)
KX_RT_COMPLEX_UNARY(RTcPow10, CPow10)
KX_RT_COMPLEX_UNARY(RTcPow2, CPow2)
KX_RT_COMPLEX_UNARY(RTcRecip, CRecip)
KX_RT_COMPLEX_UNARY(RTcCeil, CCeil)
KX_RT_COMPLEX_UNARY(RTcFloor, CFloor)
KX_RT_COMPLEX_UNARY(RTcInc, CInc)
KX_RT_COMPLEX_UNARY(RTcDec, CDec)
KX_RT_COMPLEX_UNARY(RTcSign, CSign)
KX_RT_COMPLEX_UNARY(RTcSin, CSin)
KX_RT_COMPLEX_UNARY(RTcCos, CCos)
KX_RT_COMPLEX_UNARY(RTcTan, CTan)
KX_RT_COMPLEX_UNARY(RTcSec, CSec)
KX_RT_COMPLEX_UNARY(RTcCsc, CCsc)
KX_RT_COMPLEX_UNARY(RTcCot, CCot)
KX_RT_COMPLEX_UNARY(RTcAsin, CAsin)
KX_RT_COMPLEX_UNARY(RTcAcos, CAcos)
KX_RT_COMPLEX_UNARY(RTcAtan, CAtan)
KX_RT_COMPLEX_UNARY(RTcSinh, CSinh)
KX_RT_COMPLEX_UNARY(RTcCosh, CCosh)
KX_RT_COMPLEX_UNARY(RTcTanh, CTanh)
KX_RT_COMPLEX_UNARY(RTcAsinh, CAsinh)
KX_RT_COMPLEX_UNARY(RTcAcosh, CAcosh)
KX_RT_COMPLEX_UNARY(RTcAtanh, CAtanh)
KX_RT_COMPLEX_UNARY(RTcSinc, CSinc)

KX_RT_DEFINE_InOut(RTcAbs, CAbs)
KX_RT_DEFINE_InOut2(RTcSinCos, CSinCos)
KX_RT_DEFINE_InOut2(RTcfCToRTh, CfCToRTh)
KX_RT_DEFINE_InOut2(RTcfCToReIm, CfCToReIm)

KX_RT_DEFINE_Pred(RTcIsNan, CIsNan)
KX_RT_DEFINE_Pred(RTcEQ0, CEQ0)
KX_RT_DEFINE_Pred(RTcNE0, CNE0)
KX_RT_DEFINE_Pred2(RTcEQ, CEQ)
KX_RT_DEFINE_Pred2(RTcNE, CNE)

KX_RT_DEFINE_Bin(RTfcRThToC, FcRThToC)
KX_RT_DEFINE_Bin(RTcAdd, CAdd)
KX_RT_DEFINE_Bin(RTcSub, CSub)
KX_RT_DEFINE_Bin(RTcMul, CMul)
KX_RT_DEFINE_Bin(RTcDiv, CDiv)
KX_RT_DEFINE_Bin(RTcLogx, CLogx)
KX_RT_DEFINE_Bin(RTcPowx, CPowx)
KX_RT_DEFINE_Bin(RTcAtan2, CAtan2)
KX_RT_DEFINE_BinInt(RTciScale, CiScale)
