// Time stamps and relative times as number texts: the entry points through
// which number to text and text to number show and read times.
//
// STAND-IN: the dates-and-times module owns these four functions; until it
// exists, timetext_standin.cpp gives them a plain seconds form (fixed
// notation with the code's decimals, and a plain number when reading).
// That module replaces the stand-in file and keeps these declarations.
#pragma once

#include "mgnumbers.h"

extern "C" {
// Each writes a zero-terminated text of fewer than `size` bytes for the real
// value at `address` and returns its length. Complex types are refused with
// a consistency-check failure.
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
