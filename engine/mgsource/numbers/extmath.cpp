// Extended-precision math: hyperbolic, logarithmic and power functions and
// the complex functions, built on the x87 unit's f2xm1, fscale, fyl2x,
// fyl2xp1, fpatan and fsincos so that every step keeps 64 significand bits.
#include "extmath.h"
#include "mgmath.h"
#include "x87ops.h"

namespace kx {

using namespace x87;

namespace {

// 1 - sqrt(2)/2: the largest |u| that fyl2xp1 accepts.
constexpr floatExt kLnp1Domain = 0.29289L;

// ln(1 + u); fyl2xp1 keeps the digits of small u, fyl2x serves the rest.
floatExt LnOnePlus(floatExt u) {
  if (Abs(u) <= kLnp1Domain) return Yl2xp1(u, Ln2());
  return Yl2x(1 + u, Ln2());
}

floatExt Ln(floatExt x) { return Yl2x(x, Ln2()); }

// 2^y - 1 for y >= 0 (or infinite): y = n + f with n = round(y), so that
// f2xm1 works on |f| <= 1/2 and its result stands alone when n is 0, which
// keeps small arguments exact to the last bit.
floatExt TwoToTheMinusOne(floatExt y) {
  if (IsInf(y)) return y > 0 ? y : -1;
  const floatExt n = Rndint(y);
  const floatExt fm1 = F2xm1(y - n);
  if (n == 0) return fm1;
  return Scale(fm1 + 1, n) - 1;
}

// e^|x| - 1.
floatExt ExpM1Abs(floatExt x) { return TwoToTheMinusOne(Abs(x) * L2e()); }

floatExt WithSignOf(floatExt v, floatExt x) { return SignBit(x) ? -v : v; }

// sin and cos for any finite argument: fsincos takes |x| < 2^63, so larger
// arguments are first reduced modulo 2 pi with fprem1.
void SinCos(floatExt x, floatExt *s, floatExt *c) {
  if (!(Abs(x) < 9.2233720368547758e18L)) {
    const floatExt twoPi = 2 * Pi();
    uInt16 status;
    do {
      asm("fprem1\n\tfnstsw %%ax" : "=t"(x), "=a"(status) : "0"(x), "u"(twoPi));
    } while (status & 0x0400);
  }
  floatExt cosine, sine;
  asm("fsincos" : "=t"(cosine), "=u"(sine) : "0"(x));
  *s = sine;
  *c = cosine;
}

// sqrt(x^2 + y^2), scaled when the squares would leave the extended range.
floatExt Hypot(floatExt x, floatExt y) {
  x = Abs(x);
  y = Abs(y);
  if (IsInf(x) || IsInf(y)) return x + y;
  const floatExt big = x > y ? x : y, small = x > y ? y : x;
  if (big == 0 || IsNaN(big) || IsNaN(small)) return x + y;
  if (big < 1e2400L && small > 1e-2400L) return Sqrt(x * x + y * y);
  const floatExt q = small / big;
  return big * Sqrt(1 + q * q);
}

// ln|w| and arg w, the logarithm of a complex value through its polar form.
ExtComplex LogPolar(ExtComplex w) { return {Ln(Hypot(w.re, w.im)), Patan(w.im, w.re)}; }

ExtComplex Mul(ExtComplex a, ExtComplex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// The principal square root, taken in polar form: the square root of the
// magnitude, half the angle.
ExtComplex SqrtPolar(ExtComplex v) {
  const ExtComplex p = ComplexRToP(v);
  return ComplexPToR({Sqrt(p.re), p.im / 2});
}

// 1 - z^2.
ExtComplex OneMinusSquare(ExtComplex z) {
  const ExtComplex sq = Mul(z, z);
  return {1 - sq.re, -sq.im};
}

ExtComplex TimesI(ExtComplex z) { return {-z.im, z.re}; }
ExtComplex TimesMinusI(ExtComplex z) { return {z.im, -z.re}; }

}  // namespace

floatExt Sinh(floatExt x) {
  if (IsInf(x)) return x;
  const floatExt u = ExpM1Abs(x);
  // u / (1 + u) is NaN once u overflows; sinh has overflowed too by then.
  if (IsInf(u)) return WithSignOf(u, x);
  return WithSignOf((u + u / (1 + u)) / 2, x);
}

floatExt Cosh(floatExt x) {
  const floatExt v = ExpM1Abs(x) + 1;
  return (v + 1 / v) / 2;
}

floatExt Tanh(floatExt x) {
  if (IsNaN(x)) return x;
  const floatExt u = TwoToTheMinusOne(2 * Abs(x) * L2e());
  if (IsInf(u)) return WithSignOf(1, x);  // u / (2 + u) would be inf / inf
  return WithSignOf(u / (2 + u), x);
}

floatExt Asinh(floatExt x) {
  if (IsNaN(x)) return x;
  const floatExt t = Abs(x);
  const floatExt r = 1 / t;
  // t + t^2 / (1 + sqrt(1 + t^2)), arranged so that nothing overflows.
  const floatExt u = t + t / (r + Sqrt(1 + r * r));
  // Only t within a factor two of the largest extended makes u overflow;
  // asinh t is then ln 2t.
  const floatExt a = IsInf(u) && !IsInf(t) ? Ln(t) + Ln2() : LnOnePlus(u);
  return WithSignOf(a, x);
}

floatExt Acosh(floatExt x) {
  if (IsNaN(x)) return x;
  if (x < 1) return DomainNaN();
  floatExt root = Sqrt((x + 1) * (x - 1));
  // The product overflows for x beyond 1e2466 while acosh x is only ln 2x.
  if (IsInf(root) && !IsInf(x)) return Ln(x) + Ln2();
  return LnOnePlus((x - 1) + root);
}

floatExt Atanh(floatExt x) {
  if (IsNaN(x)) return x;
  const floatExt t = Abs(x);
  if (t > 1) return DomainNaN();
  const floatExt u = 2 * t / (1 - t);  // +infinity, with the divide-by-zero flag, at 1
  return WithSignOf(LnOnePlus(u) / 2, x);
}

floatExt Lognp1(floatExt x) { return LnOnePlus(x); }

floatExt F2X(floatExt x) {
  if (IsInf(x)) return x > 0 ? x : 0;
  const floatExt n = Rndint(x);
  return Scale(F2xm1(x - n) + 1, n);
}

floatExt PowerX(floatExt x, floatExt y) {
  if (IsNaN(x)) return x;
  if (x > 0) return F2X(Yl2x(x, y));
  if (x == 0) {
    if (y == 0) return 1;
    if (y < 0) return PoleInf();
    if (y > 0) return 0;
    return y;  // NaN
  }
  // A negative base needs an integral exponent. The test is against the
  // exponent's own rounding, so every integral extended value qualifies,
  // not only those that fit in 32 bits.
  if (IsNaN(y) || Rndint(y) != y) return DomainNaN();
  const floatExt magnitude = F2X(Yl2x(-x, y));
  // Beyond 2^64 every extended value is even; below it the half decides.
  bool odd = false;
  if (Abs(y) < 1.8446744073709551616e19L) odd = Rndint(y / 2) != y / 2;
  return odd ? -magnitude : magnitude;
}

ExtComplex ComplexRToP(ExtComplex z) {
  if (IsNaN(z.re) || IsNaN(z.im)) {
    const floatExt nan = IsNaN(z.re) ? z.re : z.im;
    return {nan, nan};
  }
  if (z.re == 0) {
    if (z.im == 0) return {0, 0};
    const floatExt halfPi = Pi() / 2;
    return {Abs(z.im), z.im < 0 ? -halfPi : halfPi};
  }
  return {Hypot(z.re, z.im), Patan(z.im, z.re)};
}

ExtComplex ComplexPToR(ExtComplex polar) {
  const floatExt r = polar.re;
  floatExt s, c;
  SinCos(polar.im, &s, &c);
  ExtComplex out{r * c, r * s};
  // An infinite magnitude along an axis keeps the other component at zero.
  if (IsInf(r)) {
    if (c == 0) out.re = 0;
    if (s == 0) out.im = 0;
  }
  return out;
}

ExtComplex ComplexDivide(ExtComplex w, ExtComplex z) {
  const floatExt d = z.re * z.re + z.im * z.im;
  return {(w.re * z.re + w.im * z.im) / d, (w.im * z.re - w.re * z.im) / d};
}

ExtComplex ComplexRecip(ExtComplex z) {
  const floatExt d = z.re * z.re + z.im * z.im;
  return {z.re / d, -z.im / d};
}

ExtComplex ComplexSin(ExtComplex z) {
  floatExt s, c;
  SinCos(z.re, &s, &c);
  return {s * Cosh(z.im), c * Sinh(z.im)};
}

ExtComplex ComplexCos(ExtComplex z) {
  floatExt s, c;
  SinCos(z.re, &s, &c);
  return {c * Cosh(z.im), -(s * Sinh(z.im))};
}

ExtComplex ComplexTan(ExtComplex z) {
  floatExt s2, c2;
  SinCos(2 * z.re, &s2, &c2);
  const floatExt ch = Cosh(2 * z.im);
  // Far from the real axis sinh 2y / cosh 2y is inf / inf; tan z is then i
  // times the sign of y.
  if (IsInf(ch) && !IsNaN(z.re)) return {WithSignOf(0, s2), WithSignOf(1, z.im)};
  const floatExt d = c2 + ch;
  return {s2 / d, Sinh(2 * z.im) / d};
}

ExtComplex ComplexCot(ExtComplex z) { return ComplexRecip(ComplexTan(z)); }

ExtComplex ComplexSinh(ExtComplex z) {
  floatExt s, c;
  SinCos(z.im, &s, &c);
  return {Sinh(z.re) * c, Cosh(z.re) * s};
}

ExtComplex ComplexCosh(ExtComplex z) {
  floatExt s, c;
  SinCos(z.im, &s, &c);
  return {Cosh(z.re) * c, Sinh(z.re) * s};
}

ExtComplex ComplexTanh(ExtComplex z) {
  floatExt s2, c2;
  SinCos(2 * z.im, &s2, &c2);
  const floatExt ch = Cosh(2 * z.re);
  // The mirror of tan: far from the imaginary axis tanh z is the sign of x.
  if (IsInf(ch) && !IsNaN(z.im)) return {WithSignOf(1, z.re), WithSignOf(0, s2)};
  const floatExt d = ch + c2;
  return {Sinh(2 * z.re) / d, s2 / d};
}

void ComplexSincos(ExtComplex z, ExtComplex *sinOut, ExtComplex *cosOut) {
  *sinOut = ComplexSin(z);
  *cosOut = ComplexCos(z);
}

ExtComplex ComplexSinc(ExtComplex z) {
  if (z.re == 0 && z.im == 0) return {1, 0};
  return ComplexDivide(ComplexSin(z), z);
}

ExtManExp ComplexGetman(ExtComplex z) {
  ExtManExp r{0, 0, 0, 0};
  if (z.re != 0) Xtract(z.re, &r.manX, &r.expX);
  if (z.im != 0) Xtract(z.im, &r.manY, &r.expY);
  return r;
}

ExtComplex ComplexAsin(ExtComplex z) {
  const ExtComplex root = SqrtPolar(OneMinusSquare(z));
  const ExtComplex iz = TimesI(z);
  const ExtComplex lw = LogPolar({iz.re + root.re, iz.im + root.im});
  return {lw.im, -lw.re};
}

ExtComplex ComplexAcos(ExtComplex z) {
  const ExtComplex iroot = TimesI(SqrtPolar(OneMinusSquare(z)));
  const ExtComplex lw = LogPolar({z.re + iroot.re, z.im + iroot.im});
  return {lw.im, -lw.re};
}

ExtComplex ComplexAsinh(ExtComplex z) { return TimesMinusI(ComplexAsin(TimesI(z))); }

ExtComplex ComplexAcosh(ExtComplex z) {
  // i acos z is the principal value only where it has a non-negative real
  // part (the upper half-plane); below the real axis it is the negative of
  // it, so the sign is turned there.
  const ExtComplex r = TimesI(ComplexAcos(z));
  if (r.re < 0) return {-r.re, -r.im};
  return r;
}

ExtComplex ComplexAtanh(ExtComplex z) {
  const ExtComplex a = LogPolar({1 + z.re, z.im});
  const ExtComplex b = LogPolar({1 - z.re, -z.im});
  return {(a.re - b.re) / 2, (a.im - b.im) / 2};
}

ExtComplex ComplexAtan(ExtComplex z) {
  // A zero real part is made +0 so that iz lies on the intended side of the
  // branch cuts.
  if (z.re == 0) z.re = 0;
  return TimesMinusI(ComplexAtanh(TimesI(z)));
}

}  // namespace kx
