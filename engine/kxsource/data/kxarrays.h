// Array handles and their sizing. An array handle is a DS handle holding n
// int32 dimension sizes (outermost first), padding up to AlignDatum(element,
// 4n), then the elements in row-major order; a null handle is an empty array
// of any shape. Element counts must fit 30 bits and the element bytes of one
// array stay below 1 GB. Sizing routines keep no state; they create a handle
// when the variable holds null and never dispose one.
#pragma once

#include "kxdatatype.h"
#include "mgtypes.h"

// A descriptor given as a block and a byte offset into it.
inline ConstTDPtr TDInBlock(const ConstTDPtr *block, int32 offset) { return *block + offset; }

// Whether `count` elements of `esize` bytes stay below 1 GB.
inline bool ArrayBytesInBound(int32 count, int32 esize) { return esize == 0 || count < 0x40000000 / esize; }

// A view of part of an array that compiled code builds (SubArrayDesc): the
// pointer to the first element, then an int32 size and an int32 byte stride
// per dimension.
constexpr int32 kSubArrayHeader = 4;
constexpr int32 kSubArrayDimBytes = 8;

extern "C" {
// Significant bits of |v| (0 for 0, 32 for -2^31).
int32 NumSignificantBits(int32 v);
// Product of n int32 sizes; 1 for n <= 0; -1 for a negative size or when the
// significant bits of a factor and of the product so far reach 31.
int32 NArrayElts(int32 n, const int32 *sizes);
// The same over the sizes of a view, taken every 8 bytes from `firstSize`.
int32 NSubArrayElts(int32 n, const int32 *firstSize);
// 16-bit words of a packed boolean array: outer sizes x ((last + 15) >> 4);
// -1 on a negative size or overflow. The first size is read even when n is
// 0 (it is then the last); null sizes give 0.
int32 NBoolArrayWords(int32 n, const int32 *sizes);
// Fills a view of the array in h (null: all zero) whose elements begin
// `offset` bytes into the handle's data.
void MakeSubArray(UHandle h, void *desc, int32 n, int32 offset, int32 esize);

// Sizes an array handle for `count` elements (-1 counts as 0) without writing
// its dimension sizes: grown with cleared elements, shrunk after the cut
// elements' handles are freed, untouched for an equal count. 0, 2 (memory or
// bound) or the memory manager's error.
MgErr SetArraySzByTD(ConstTDPtr elem, int32 n, UHandle *hp, int32 count);
MgErr SetArraySize(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp, int32 count);
// By numeric type code (entries of the standard descriptor table).
MgErr NumericArrayResize(int32 code, int32 n, UHandle *hp, int32 count);
// SetArraySize, then new elements get their empty default.
MgErr SetArraySzAndInflateNewElt(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp, int32 count);

// Sizes from a dimension-size source: a pointer to a pointer to int32 sizes
// (in practice another array's handle, whose first words are its sizes); a
// null source means all sizes 0.
MgErr ArrayResize(ConstTDPtr elem, int32 n, UHandle *hp, int32 **sizes);
MgErr ArrayResize2(ConstTDPtr elem, int32 n, UHandle *hp, int32 **a, int32 **b);
MgErr VectorResize(ConstTDPtr elem, UHandle *hp, int32 **count);
MgErr VectorResize2(ConstTDPtr elem, UHandle *hp, int32 **a, int32 **b);
MgErr ArrayResize_Old(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp, int32 **sizes);
MgErr ArrayResize2_Old(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp, int32 **a, int32 **b);
MgErr VectorResize_Old(const ConstTDPtr *block, int32 offset, UHandle *hp, int32 **count);
MgErr VectorResize2_Old(const ConstTDPtr *block, int32 offset, UHandle *hp, int32 **a, int32 **b);

// Handles laid out by an element size and a header size, no alignment.
MgErr FlatHandleResize(int32 esize, int32 header, UHandle *hp, int32 count);
MgErr FlatVectorResize(int32 esize, int32 header, UHandle *hp, int32 **count);
MgErr FlatVectorResize2(int32 esize, int32 header, UHandle *hp, int32 **a, int32 **b);
MgErr FlatArrayResize(int32 esize, int32 header, int32 n, UHandle *hp, int32 **sizes);
MgErr FlatArrayResize2(int32 esize, int32 header, int32 n, UHandle *hp, int32 **a, int32 **b);
// A long string of `count` bytes: created when null, new bytes cleared.
MgErr LStrResize(LStrHandle *hp, int32 count);
}

// The engine's own form of ArrayResize: the n sizes given directly (null:
// all 0).
MgErr ArrayResizeTo(ConstTDPtr elem, int32 n, UHandle *hp, const int32 *sizes);

// Array handle layout: n int32 dimension sizes, then the elements from
// AlignDatum(elem, 4n).
inline int32 *ArrDims(UHandle h) { return reinterpret_cast<int32 *>(*h); }
