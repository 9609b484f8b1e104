/* Formatted printing: the engine's one formatter and the entry points that
   deliver its text into the engine's string forms.

   The format language is printf's, cut down and extended:
     %[-][0][width][.precision][type]letter
   with no "+", space or "#" flags and no "*" width. The type is "l" or a
   braced NumType such as "{fD}" (then the argument is the address of a value
   of that type; "{*}" takes the NumType from the next argument slot).
   Letters:
     d u x o b     int32: signed, unsigned, upper-case hexadecimal, octal,
                   base 2
     f F           double: fixed notation (exponent notation when it does
                   not fit the width)
     e E g G       double: exponent notation
     c             int32: one byte; "%2c" two bytes and "%4c" four bytes in
                   memory order (a four-character code)
     s             CStr address
     p             PStr address ("%lp" or a brace type: LStr address)
     P             LStr address
     H             LStr handle
     z             Path
     q Q           Point by value: "(h,v)", "hv(h,v)"
     r R           Rect address: "(t, l, b, r)", "tlbr(t, l, b, r)"
   "%n$" (n from 1 to 10) selects a parameter; one call uses either only
   positional or only sequential specifiers. "%c;" (c a punctuation
   character, possibly a backslash escape) changes the decimal separator for
   the rest of the call and "%;" restores the engine-wide one. Backslash
   escapes of the format are decoded; "\n" produces carriage return and line
   feed.

   Every argument takes one 4-byte slot, except the double of an unbraced
   floating conversion, which takes eight.

   A bad format is a consistency failure; formatting then ends and the result
   is the count produced before the bad specifier. A null string, handle,
   path, rectangle or number address prints nothing (numbers print 0). */
#ifndef MGPRINTF_H
#define MGPRINTF_H

#include <stdarg.h>

#include "mgfile.h"
#include "mgnumbers.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Formats at most `size` bytes into out and returns the count produced. A
   null out only measures: nothing is written and the count is the bytes the
   text needs (still at most `size`). No terminator is written. */
int32 SPrintfv(CStr out, int32 size, ConstCStr format, int32 formatLength, va_list args);

/* The fixed-notation test of "%f": whether the value at address, of type
   numType, fits maxLength characters in fixed notation. */
Bool32 FFmtOK(NumType numType, const void *address, int32 maxLength);

/* A CStr (SPrintf) or PStr (SPrintfp) format into a buffer of unbounded size,
   followed by a zero; a null buffer only measures. The count without the
   zero. */
int32 SPrintf(CStr buffer, ConstCStr format, ...);
int32 SPrintfp(CStr buffer, ConstPStr format, ...);
/* Into a PStr of at most 255 bytes, length byte set. The count. */
int32 PPrintf(PStr pstr, ConstCStr format, ...);
int32 PPrintfp(PStr pstr, ConstPStr format, ...);
/* The text becomes the long string of a DS handle, sized exactly. 0 or the
   resize error. */
MgErr LStrPrintf(LStrHandle h, ConstCStr format, ...);
/* The text is appended to the long string of an AZ handle. 0 or the resize
   error. */
MgErr LStrAppendPrintf(LStrHandle h, ConstCStr format, ...);
/* A zero-terminated text in an AZ handle: a null handle gets a new one.
   The handle; null when a new one cannot be had; the old handle, unchanged,
   when it cannot be resized. */
UHandle HPrintf(UHandle h, ConstCStr format, ...);
/* TPrintf, into a text-edit record: mgtextedit.h. */
/* Writes the text to an open file; the count, -1 when no temporary block
   can be had or fewer bytes were written. */
int32 FPrintf(FileDesc fd, ConstCStr format, ...);
/* As FPrintf, answering 0, 85 for a negative measured count, 2 when no
   temporary block can be had, else the write's error. */
MgErr FPrintfErr(FileDesc fd, ConstCStr format, ...);

/* A decimal-separator specifier after a "%": *cursor is the byte after the
   "%". ";" stores 0 (the engine-wide separator); a punctuation character,
   possibly a backslash escape, followed by ";" stores that character. On a
   match the cursor moves past the ";" and 1 is answered; else 0 and the
   cursor stays. A "[" or "%" never matches. out may be null. */
Bool32 ScanForDecPtSpec(const uInt8 **cursor, const uInt8 *end, uInt8 *out);

/* ---- Used inside the engine only (not in the export table). ---- */

/* The text "%z" prints for a path whose text has 253 bytes or more (a null
   text restores the built-in "<path too long>"); set at start-up. */
void SetPathTooLongText(ConstPStr text);

#ifdef __cplusplus
}
#endif

#endif
