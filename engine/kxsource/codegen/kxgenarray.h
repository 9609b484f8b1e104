// The code of the array and string nodes (slot 58, GenCode): Build Array,
// Index Array (with reshape and initialise), Array Subset, Replace Array
// Element, Interleave 1D Arrays, Decimate 1D Array, Build Cluster Array and
// Concatenate Strings.
//
// They share one run-time layout: an array slot holds a handle (or 0, an
// empty array) whose block starts with the int32 dimension sizes, then the
// elements from AlignDatum(element, 4n); a subarray view (code 0x4F) lies
// in the data space itself as a pointer to the first element and an int32
// {size, byte stride} per dimension.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// The int16 word of a Build Array or Concatenate Strings result controller
// that names (1-based, in row order) the input whose buffer the result
// reuses; 0 none. The input is taken as in place only when the result's
// datum really is that input's.
constexpr int32 kDCOInPlaceInput = 18;

// Node flags of the array nodes: Build Cluster Array builds one element
// per input; Concatenate Strings has a fixed result measured first; Index
// Array's mode (0 index, 0x20000 reshape, other values initialise).
enum : int32 { kClusterElementMode = 0x10000, kConcatMeasure = 0x20000, kIndexModeMask = 0x30000, kIndexReshape = 0x20000 };
// Controller flag of a Build Array input that concatenates its rows, and
// of an Index Array index that is disabled (its dimension is kept).
constexpr int32 kDCORowsWhole = 0x10000;

// Build Array's code. listMode 0: `source` is the node's row list (an
// object list of input controllers). listMode 1: `source` is the
// data-space offset of a slot holding a handle to {int32 count, count
// handles of arrays of n - 1 dimensions}, each listed array one row of the
// result. `result` is the result controller (also the error source). 0.
int32 GenBuildArray(OHeap heap, int32 result, int32 source, int32 listMode);

// Fills slot 58 of the eight node classes.
void RegisterArrayNodeMethods();
