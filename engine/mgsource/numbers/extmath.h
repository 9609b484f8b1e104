// The engine's own forms of the extended math: complex values, the real
// and complex functions, number loads and stores, digit records and the
// powers of ten.
#pragma once

#include "mgmath.h"
#include "mgnumbers.h"
#include "mgtypes.h"

namespace kx {

/* A complex value in extended precision. */
struct ExtComplex {
  floatExt re, im;
};

/* The real functions. */
floatExt Sinh(floatExt x);
floatExt Cosh(floatExt x);
floatExt Tanh(floatExt x);
floatExt Asinh(floatExt x);
floatExt Acosh(floatExt x);
floatExt Atanh(floatExt x);
floatExt Lognp1(floatExt x);
floatExt F2X(floatExt x);
floatExt PowerX(floatExt x, floatExt y);

/* The complex functions. A polar value holds the magnitude in `re` and the
   angle (radians, -pi to pi) in `im`. */
ExtComplex ComplexRToP(ExtComplex z);
ExtComplex ComplexPToR(ExtComplex polar);
ExtComplex ComplexDivide(ExtComplex w, ExtComplex z);
ExtComplex ComplexRecip(ExtComplex z);
ExtComplex ComplexSin(ExtComplex z);
ExtComplex ComplexCos(ExtComplex z);
ExtComplex ComplexTan(ExtComplex z);
ExtComplex ComplexCot(ExtComplex z);
ExtComplex ComplexSinh(ExtComplex z);
ExtComplex ComplexCosh(ExtComplex z);
ExtComplex ComplexTanh(ExtComplex z);
void ComplexSincos(ExtComplex z, ExtComplex *sinOut, ExtComplex *cosOut);
ExtComplex ComplexSinc(ExtComplex z);
struct ExtManExp {
  floatExt expX, expY, manX, manY;
};
ExtManExp ComplexGetman(ExtComplex z);
ExtComplex ComplexAsin(ExtComplex z);
ExtComplex ComplexAcos(ExtComplex z);
ExtComplex ComplexAsinh(ExtComplex z);
ExtComplex ComplexAcosh(ExtComplex z);
ExtComplex ComplexAtan(ExtComplex z);
ExtComplex ComplexAtanh(ExtComplex z);

/* Number loads and stores (a real type has imaginary part 0). */
ExtComplex LoadNumAsExtended(NumType type, const void *address);
int32 StoreExtendedAsNum(NumType type, void *address, ExtComplex value);

/* The engine's canonical extended NaN: sign 0, exponent all ones, all 64
   significand bits set. */
floatExt EngineNaN();

/* Digit i of a record's packed digits (0 the lowest, two per byte, the low
   nibble first); 0 outside the 18 digits. */
inline int32 DecimalDigit(const DecimalRecord *record, int32 i) {
  if (i < 0 || i > 17) return 0;
  const uint8 b = record->digits[i / 2];
  return (i & 1) ? b >> 4 : b & 0xF;
}
/* Sets digit i (0 to 17) of a record's packed digits to d (0 to 9). */
inline void SetDecimalDigit(DecimalRecord *record, int32 i, int32 d) {
  uint8 &b = record->digits[i / 2];
  b = static_cast<uint8>((i & 1) ? (b & 0x0F) | (d << 4) : (b & 0xF0) | d);
}

/* Between extended values and digit records. `count` >= 1 asks for that
   many significant digits (at most 18), count <= 0 for -count decimals. */
void ExtendedToDecimal(floatExt x, int32 count, DecimalRecord *record);
floatExt DecimalToExtended(const DecimalRecord *record);
/* The value of `used` (1 to 18) decimal digits, most significant first,
   times 10^exponent: what DecimalToExtended gives for a record of them. */
floatExt DigitsToExtended(const uint8 *digits, int32 used, int32 exponent, bool negative);

/* The 14 powers of ten 10^0, 10^1, 10^2, 10^4, ..., 10^4096 (built by
   InitPowersOfTen, and on first use). */
constexpr int kPowersOfTenCount = 14;
const floatExt *PowersOfTen();
/* Ten to the power n, assembled from the table by the bits of |n|; may be
   infinite or zero beyond the extended range. */
floatExt TenToThe(int32 n);

}  // namespace kx
