/* Byte order. The engine's files and network protocol are big-endian and the
   processor is little-endian: every loader and saver converts each field on
   the way in and out. The reversals work in place, at any alignment, so a
   record can be converted field by field without copying. */
#ifndef MGBYTEORDER_H
#define MGBYTEORDER_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

void SwapBW(void *p); /* reverses the 2 bytes of an int16 */
void RevBL(void *p);  /* reverses the 4 bytes of an int32 */
void RevBQ(void *p);  /* reverses the 8 bytes of a 64-bit value */
void SwapWL(void *p); /* exchanges the 16-bit halves of an int32 */

#ifdef __cplusplus
}
#endif

#endif
