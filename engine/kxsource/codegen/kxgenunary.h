// The unary operators (the primitives of group 1): numeric, trigonometric
// and exponential functions, conversions, comparisons with zero, character
// classes, number/text conversions and a few text and path operations,
// walked element by element over scalars, arrays and clusters.
#pragma once

#include "kxgensupp.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The operation code of each operation byte (0 to 91); the codes are those
// of the x87 model's unary operations where they overlap.
extern const int16 UnaryOpCode[92];
// The codes of a two-result operation with only its first or only its
// second result wired.
enum : int32 {
  kUopSin = 14, kUopCos = 29, kUopMantissa = 31, kUopExponent = 30, kUopMagnitude = 148, kUopPhase = 149,
  kUopReal = 150, kUopImag = 151, kUopHigh = 152, kUopLow = 153, kUopHalve = 154
};

// The group-1 generator: (heap, node, operation byte, pass) -> 0, or 1 when
// the node is left to the constant-folding procedure.
int32 GenUnaryOpNode(OHeap heap, int32 node, int32 opByte, int32 pass);
// The data walk's element callback: `count` inputs (the main one first),
// then one or two results; dispatches on the result's class.
void GenUnaryOpElement(OHeap heap, int32 errObj, int32 code, int32 count, int32 hasOut, TypedLocation *locs);
