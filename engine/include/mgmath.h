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
   - the C++ forms, for the engine's own code (numbers/extmath.h). */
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
#endif

#endif
