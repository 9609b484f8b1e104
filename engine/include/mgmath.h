/* The x87 floating-point unit: its environment, the extended-precision math
   entries of the run-time routine table, the loads and stores between numbers
   of every NumType and the unit's registers, and the conversion between the
   top register and a decimal digit record.

   Everything here runs in extended precision with the default control word
   (all exceptions masked, 64-bit precision, round to nearest).

   Two forms of each operation exist:
   - the register entries (declared as X87Entry below), which generated code
     calls with its operands on the x87 register stack, first operand on top,
     and which leave their result there in place of the operands. A complex
     operand z = x + iy is two registers: x on top, y beneath it. Each entry
     pops its operands, saves the whole unit state on the stack, computes,
     merges the exception flags it raised into the saved state, restores it
     and pushes its results, so it works whatever the depth of the caller's
     register stack. They cannot be called as C functions.
   - the C++ forms in namespace kx, for the engine's own code. */
#ifndef MGMATH_H
#define MGMATH_H

#include "mglowlevel.h"
#include "mgnumbers.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The unit's environment (FPUInit, CheckFPStat): mglowlevel.h. */

/* ---- Register entries ---- */

typedef void X87Entry(void);

/* Real functions; operands top first, one result. */
X87Entry Sinh, Cosh, Tanh, Asinh, Acosh, Atanh, Lognp1, F2X;
X87Entry PowerX; /* x (top), y: x to the power y */

/* Complex functions of z (the top pair); one complex result. */
X87Entry ComplexRToP;   /* polar form: magnitude on top, angle beneath */
X87Entry ComplexPToR;   /* rectangular form of a polar value */
X87Entry ComplexDivide; /* w / z: z the top pair, w the pair beneath it */
X87Entry ComplexRecip, ComplexSin, ComplexCos, ComplexTan, ComplexCot;
X87Entry ComplexSinh, ComplexCosh, ComplexTanh, ComplexSinc;
X87Entry ComplexAsin, ComplexAcos, ComplexAsinh, ComplexAcosh, ComplexAtan, ComplexAtanh;
X87Entry ComplexSincos; /* cos z in the top pair, sin z in the pair beneath */
X87Entry ComplexGetman; /* from the top: exponent of x, exponent of y,
                           significand of x, significand of y */

/* Number loads and stores, register form: called like C functions with
   their arguments on the processor stack.
   - LoadNumAsExtended(type, address) pushes the value exactly (a complex
     value as its imaginary part, then its real part on top).
   - StoreExtendedAsNum(type, address) pops one value (two for a complex type)
     and stores it with rounding and saturation; answers 1, or 0 when a uint8
     or uint16 value had to be clamped or a 64-bit integer store met NaN, a
     value out of range or (for uint64) a negative value.
   - ExtendedToDecimal(count, record) pops the top value into a digit record
     with `count` significant digits (count >= 1) or -count decimals.
   - DecimalToExtended(record) pushes the record's value and answers 1. */
X87Entry LoadNumAsExtended, StoreExtendedAsNum, ExtendedToDecimal, DecimalToExtended;

/* Builds the table of powers of ten (start-up). */
void InitPowersOfTen(void);

#ifdef __cplusplus
}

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
#endif

#endif
