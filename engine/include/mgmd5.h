/* The MD5 message digest of a long string, and the 16-byte big-endian form
   in which extended values are flattened into files and byte streams. */
#ifndef MGMD5_H
#define MGMD5_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Digests the bytes of `in` (its count, not the count word; a null handle
   counts as the empty string) and stores the 16-byte digest as an LStr in
   the AZ handle `out`, resized to 20 bytes. Returns 0, 1 for a null `out` or
   a negative count, or the resize's error (then `out` is as the resize left
   it). */
MgErr LStrMD5Digest(LStrHandle in, UHandle out);

/* Flattened extended value, 16 bytes: the sign-and-exponent word big-endian,
   the 64-bit significand big-endian (shifted left by one bit, dropping the
   explicit integer bit, unless the exponent bits are 0: zeros and denormals
   of either sign keep it whole), then six zero bytes. For normal values this is the IEEE 754 binary128 layout. */
void FlattenExtended(const floatExt *in, uInt8 *out);
/* Reads the flattened form; bytes 10 to 15 are not read. */
void UnflattenExtended(const uInt8 *in, floatExt *out);

#ifdef __cplusplus
}
#endif

#endif
