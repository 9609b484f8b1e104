/* Small numeric helpers, the backslash escapes with which texts hold control
   characters, in-place case conversion and line-break flattening of texts,
   and the engine's pseudo-random generator. */
#ifndef MGNUMHELP_H
#define MGNUMHELP_H

#include "mglowlevel.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pin, RndToNearest, RoundToUInt32 and RndToInc: mglowlevel.h. */
/* The upper-case hexadecimal digit character of n & 15. */
int32 HexChar(int32 n);

/* Escapes: after a backslash, b f n r s t stand for backspace, form feed,
   line feed, carriage return, space and tab; one or two upper-case
   hexadecimal digits (0-9, A-F) give the byte of that value; any other
   character stands for itself.
   ScanForBackslash answers the next character of the text at *cursor (which
   ends at `end`) with its escape decoded and moves the cursor past it; at the
   end of the text it answers 0 and leaves the cursor.
   ExpandToBackslash writes the character in escaped form at *cursor and moves
   the cursor; it answers the bytes needed (1, 2 or 3). A null cursor, or one
   that holds null, only measures. */
int32 ScanForBackslash(const uInt8 **cursor, const uInt8 *end);
int32 ExpandToBackslash(uInt8 **cursor, uInt8 character);

/* Case conversion in place by the code page's rules. */
void RTToUpper(LStrHandle h);
void RTToLower(LStrHandle h);
void UpperCaseBuf(uInt8 *bytes, int32 count);
void LowerCaseBuf(uInt8 *bytes, int32 count);

/* Every line feed and tab becomes a space (carriage returns stay). */
void NewlinesToSpacesPStr(PStr s);
void NewlinesToSpacesCStr(CStr s);

/* The next pseudo-random number in [0, 1), any thread. */
void RandomGen(float64 *out);
/* Seeds the generator from a millisecond count (support start-up passes the
   current time) and creates its mutex; 0 or the mutex's error.
   ExitRandomGen destroys the mutex. */
MgErr InitRandomGen(uInt32 milliSecs);
void ExitRandomGen(void);

#ifdef __cplusplus
}
#endif

#endif
