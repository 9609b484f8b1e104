/* Block moves, block clears, the atomic test-and-set flag, byte order,
   sorting, and the rounding and clamping of numbers. */
#ifndef MGLOWLEVEL_H
#define MGLOWLEVEL_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies count bytes; overlapping blocks are copied correctly. A count of
   zero or below copies nothing. */
void MoveBlock(const void *source, void *destination, int32 count);
/* Sets count bytes to zero; a count of zero or below clears nothing. */
void ClearMem(void *address, int32 count);

/* Atomically sets bit 0 of the int32 at the address; answers 1 when it was
   set already, 0 when this call set it. TestAndSetBit0 is the same routine
   under the name the run-time library uses. */
int32 TestAndSet(int32 *address);
int32 TestAndSetBit0(int32 *address);

/* The processor's data segment selector (16 bits), from which the device
   manager forms segmented addresses for drivers. */
uInt16 GetDataSegment(void);

/* Run-time routine: shows the one-button alert of text 'STR ' 2002 of the
   main resource file and answers 0. Its argument is ignored and removed
   from the stack by the callee. */
__attribute__((stdcall)) int32 RTShowAlert2002(int32 argument);

/* The floating-point unit: FPUInit initialises it (default control word
   0x037F: all exceptions masked, 64-bit precision, round to nearest; flags
   and registers cleared); CheckFPStat answers its 16-bit status word
   (exception flags and condition codes). */
void FPUInit(void);
uInt16 CheckFPStat(void);

/* value clamped to [low, high]; low when high <= low. */
int32 Pin(int32 value, int32 low, int32 high);
/* The int32 nearest to x, ties to the even integer; saturates outside the
   int32 range, NaN gives the lowest int32. */
int32 RndToNearest(float64 x);
/* The uint32 nearest to x, ties to even; 0 for x < 0 or NaN, 4294967295 for
   x beyond it. */
uInt32 RoundToUInt32(float64 x);
/* value rounded to the nearest multiple of increment, halves away from zero;
   an increment of 0 leaves the value; saturates at the int32 range. */
int32 RndToInc(int32 value, int32 increment);

#ifdef __cplusplus
}
#endif

#endif
