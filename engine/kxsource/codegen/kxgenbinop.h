// The binary operators: arithmetic, logic, shifts, quotient and remainder,
// comparisons and the complex constructors on one pair of scalar elements,
// the comparison of whole aggregates through comparison subroutines made
// once per pair of types, the compound-arithmetic combination, and the
// node generators that feed them: the binary primitives (group 2 and Max
// & Min), the Compound Arithmetic node and the Cast Unit node.
#pragma once

#include <vector>

#include "kxgensupp.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Operation codes (the float ones those of the x87 model, kxufp.h).
enum : int32 {
  kBopDivide = 32, kBopAdd = 34, kBopMul = 35, kBopScale = 38, kBopSub = 40, kBopAnd = 64, kBopOr = 65,
  kBopXor = 66, kBopNand = 67, kBopNor = 68, kBopNxor = 69, kBopImplies = 70, kBopShift = 71, kBopRotate = 72,
  kBopPolar = 73, kBopReIm = 74, kBopQuotRem = 75, kBopQuot = 76, kBopRem = 77, kBopEQ = 78, kBopGE = 79,
  kBopLE = 80, kBopNE = 81, kBopGT = 82, kBopLT = 83, kBopJoin = 86, kBopCopy = 87, kBopMaxMin = 88,
  kBopMin = 89, kBopMax = 90, kBopAtan2 = 142, kBopLogBase = 143, kBopPower = 144
};
// The operation of an operation index (0 to 28).
extern const int32 BinopOpTable[29];
// The abstract conditions of the comparisons 78..83: signed and floating,
// then unsigned and Boolean.
extern const int32 BinopCondTable[2][6];
// The operation of a primitive by its number within group 2 (28: Max &
// Min of group 3).
extern const int16 BinopCodes[29];
constexpr int32 kBinopMaxMinNumber = 28;

// The element generator the data walk calls (a WalkLeaf): locations x, y,
// then the result (and the second result of quotient and remainder or Max
// & Min). Without a result it is an element of an aggregate comparison:
// EAX gets the answer and the code leaves for GenState().compareDone at
// the first pair that differs.
void GenBinopElement(OHeap heap, int32 errObj, int32 code, int32 count, int32 hasOut, TypedLocation *args);
// The comparison of x and y into EAX (1 or 0); with earlyExit the code
// goes on only when the two are equal (EAX then holds the answer for the
// case they differ).
void GenCompareElements(OHeap heap, int32 errObj, int32 code, const TypedLocation &x, const TypedLocation &y,
                        bool earlyExit);
// EAX := the comparison `code` (78..83) of two values of any type; arrays
// and clusters through a subroutine made once per (code, x type, y type).
void GenAggregateCompare(OHeap heap, int32 errObj, int32 code, const TypedLocation &x, const TypedLocation &y);
// A comparison subroutine of two types, entered with the two data
// addresses and the type map (GenCallLabel with three arguments); its
// entry label. threeWay (code 83 only): EAX -1, 0 or 1 instead of 1 or 0.
int32 GenCompareProc(OHeap heap, ConstTDPtr xType, int32 xTM, ConstTDPtr yType, int32 yTM, int32 code, bool threeWay);

// The compound-arithmetic combination of `count` inputs into the result
// (locs[count]); the walk's leaf while CpdArithGenCode runs.
void GenCompoundArith(OHeap heap, int32 errObj, int32 mode, int32 count, int32 hasOut, TypedLocation *locs);
// The operation bits (kCpdArithModeMask) and the invert flags (per input,
// then the result) GenCompoundArith works with until the next call.
void SetCompoundArith(int32 mode, const std::vector<uInt8> &invert);

// The group-2 dispatcher (and Max & Min's): 0, or 1 when the node is left
// to the constant-folding procedure.
int32 GenBinaryPrim(OHeap heap, int32 node, int32 number, int32 pass);
// GenCode of the Compound Arithmetic node and of the Cast Unit node.
int32 CpdArithGenCode(OHeap heap, int32 node, int32 pass);
int32 CastUnitGenCode(OHeap heap, int32 node, int32 pass);
// Node record words: a Compound Arithmetic node's operation bits, a Cast
// Unit's unit label and its inverse-direction bit.
enum : int32 {
  kCpdArithModeMask = 0x30000, kCpdArithMultiply = 0x10000, kCpdArithAnd = 0x20000, kCpdArithOr = 0x30000,
  kCpdArithInvert = 0x10000, kCastUnitLabel = 36, kCastUnitInverse = 0x10000
};
// Slot 58 of Compound Arithmetic and Cast Unit into the class table.
void RegisterOperatorNodeCode();
