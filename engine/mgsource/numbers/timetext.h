// Time stamps and relative times as number texts: the entry points through
// which number to text and text to number show and read times.
//
// A time stamp is calendar seconds since 1904 shown as the local time and
// date; the format code's flags choose the fields. A relative time is a
// count of seconds shown as hours, minutes and seconds. Separators follow
// the date and time preferences; the decimal separator is the caller's.
#pragma once

#include "mgnumbers.h"

extern "C" {
// Each writes a zero-terminated text of fewer than `size` bytes for the real
// value at `address` and returns its length; a text that does not fit is
// size - 1 "#" characters. Complex types are refused with a consistency-check
// failure.
int32 TimeStampToText(const void *address, NumType type, int32 code, CStr out, int32 size,
                      uint8 separator);
int32 RelTimeToText(const void *address, NumType type, int32 code, CStr out, int32 size,
                    uint8 separator);
// Each reads a whole text into a real type and answers whether it was one
// valid time; the reference value supplies the default date of a time stamp.
Bool32 TextToTimeStamp(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                       NumType referenceType, const void *referenceAddress, uint8 separator);
Bool32 TextToRelTime(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                     uint8 separator);
}
