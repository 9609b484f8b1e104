// The array run-time routines of compiled code: whole-array moves
// (transpose, reverse, rotate, reshape, initialise), type casts, lending
// the bytes of strings and arrays to external code, counting the handles in
// data, and comparing data. Descriptors given as a block and an offset are
// read at block + offset; arrays are laid out as kxarrays.h says.
#pragma once

#include "kxarrays.h"
#include "kxdatatype.h"
#include "mgtypes.h"

extern "C" {

enum {
  kTransposeArrayIndex = 719,
  kReverseArrayIndex = 729,
  kRotateArrayIndex = 730,
  kLockFlatIndex = 735,
  kUnlockUnflatIndex = 736,
  kTypeCastIndex = 862,
  kCountDSHandlesOldIndex = 880,
  kReshapeArrayIndex = 881,
  kInitArrayIndex = 882,
  kTypeCastConvertIndex = 1084
};

// Transposes the two-dimensional array in h (elements from `header` on) in
// place, through a scratch handle that the caller keeps between calls (its
// memory is kept unless the data exceeded 16 KB). 0 or 2.
MgErr TransposeArray(UHandle h, UHandle *scratch, int32 esize, int32 header);
void ReverseArray(int32 count, void *first, int32 esize);
// Element i goes to (i + shift) mod count.
void RotateArray(int32 shift, int32 count, void *first, int32 esize);
// Gives the destination the new sizes and the source's elements in order,
// cleared or empty beyond them. Source and destination may be one handle
// when they have the same number of dimensions. 0, 2 or a copy error.
MgErr ReshapeArray(const ConstTDPtr *block, int32 offset, UHandle *src, UHandle *dst, int32 srcDims,
                   int32 dstDims, const int32 *sizes);
// Sizes the array (negative sizes count 0) and copies the value into every
// element. 0, 2 or a copy error.
MgErr InitArray(const ConstTDPtr *block, int32 offset, const void *value, UHandle *h, int32 n,
                const int32 *sizes);

// Number of handles in the datum (null: of the type alone); answers 1 when
// the number depends on the data.
int32 CountDSHandles_Old(const ConstTDPtr *block, int32 offset, const void *datum, int32 *count);

// A handle list: a DS handle of int32 words, word 0 a counter, then handles.
// LockFlat appends each string and array handle of the datum after the
// counter and puts a pointer to its bytes (null when empty) in the datum and
// the flat copy; UnlockUnflat, with the counter reset to 0, takes them back
// in the same order and copies the other values back from the flat copy. A
// full list is a consistency failure: the handle is then left in place.
void LockFlat(void *datum, void *flat, const ConstTDPtr *block, int32 offset, int32 **list);
void UnlockUnflat(void *datum, void *flat, const ConstTDPtr *block, int32 offset, int32 **list);

// Reinterprets the source's bytes, in big-endian order, as the destination
// type. A string or array is passed as its handle (a destination handle must
// exist), anything else by address. Flag bit 0: the older boolean layout.
// 0, 1 (the bytes ran out inside an element), 2 or a copy error.
MgErr TypeCast(const ConstTDPtr *srcBlock, int32 srcOffset, const ConstTDPtr *dstBlock, int32 dstOffset,
               const void *src, void *dst, int32 flags);
// TypeCast with flag bit 0 taken from bit 22 of `flags`.
MgErr TypeCastConvert(const ConstTDPtr *srcBlock, int32 srcOffset, const ConstTDPtr *dstBlock,
                      int32 dstOffset, const void *src, void *dst, int32 flags);

// 0 when the two data of the type are equal, else the first difference
// found (of sizes, counts or selectors, or of the first differing bytes; its
// sign is no numeric order). A null array is below an empty one.
int32 CompareData(ConstTDPtr td, const void *a, const void *b);
}
