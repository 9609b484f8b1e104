/* The support library's contact with its surroundings: shortcuts in paths,
   the user's name, the text of packed version numbers, and the start-up and
   shut-down of the support library's own engine-wide values.

   A packed version number (int32) holds: bits 28-31 and 24-27 the major
   version as two decimal digits, bits 20-23 the minor version, bits 16-19
   the fix version, bits 8-15 the stage (0x20 development, 0x40 alpha, 0x60
   beta, anything else a release) and bits 0-7 the build number as two
   decimal digits. */
#ifndef MGSUPPORT_H
#define MGSUPPORT_H

#include "mgfile.h"
#include "mgpath.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ResolveShortcut and ResolvePathShortcuts: mgfile.h. */

/* The logged-on user's name (at most 254 characters); empty when the system
   cannot tell. Returns out. */
PStr GetUserNamePStr(PStr out);
/* "5.1.1", "5.1b2", "10.0d15": see the packed form above. Returns out. */
PStr FormatVersionPStr(int32 version, PStr out);

/* Start-up of the support library: the C library locale, the process
   number, the floating-point unit and powers of ten, the morning and
   afternoon designators, the constant strings and paths, the special
   floating-point values, the decimal separator and the random generator.
   0, 2 when memory runs out, or the error of making the random generator's
   mutex. SupportExit destroys that mutex and releases the constants. */
MgErr SupportInit(void);
void SupportExit(void);

/* The process identifier modulo 10000, which temporary file names carry so
   that running copies of the engine do not share them. */
int32 ProcessNumber(void);

/* The constant long strings, each in an AZ handle; null before start-up. */
enum {
  kConstCR = 0,   /* 13 */
  kConstLF = 1,   /* 10 */
  kConstCRLF = 2, /* 13 10 */
  kConstTab = 3,  /* 9 */
  kConstEmpty = 4 /* no bytes */
};
LStrHandle ConstLStr(int32 which);
/* The empty path and the not-a-path value made at start-up. */
Path ConstEmptyPath(void);
Path ConstNotAPath(void);

/* Special floating-point values: float32 +-infinity, float64 +-infinity and
   the engine's NaN (all 64 bits set). */
typedef struct {
  float32 plusInf32, minusInf32;
  float64 plusInf64, minusInf64, nan64;
} SpecialFloats;
const SpecialFloats *GetSpecialFloats(void);

#ifdef __cplusplus
}
#endif

#endif
