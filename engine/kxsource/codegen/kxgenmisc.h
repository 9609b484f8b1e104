// The generators of the primitives of group 3 (conversions, time, scalars
// and texts) and group 5 (array operations) that the tables of kxgenprims.h
// hold: each (heap, node, pass) -> 0, or 1 when the node is left to the
// constant-folding procedure.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// Group 3: texts.
int32 GenStrSubset(OHeap heap, int32 node, int32 pass);       // '$SUB'
int32 GenStrSplit(OHeap heap, int32 node, int32 pass);        // '$SPL'
int32 GenStrIndexAppend(OHeap heap, int32 node, int32 pass);  // 'IDXC'
int32 GenStrSelectAppend(OHeap heap, int32 node, int32 pass); // 'SELC'
int32 GenFormatAppend(OHeap heap, int32 node, int32 pass);    // 'FMTC'
int32 GenPickLine(OHeap heap, int32 node, int32 pass);        // 'LINC'
int32 GenTableToArray(OHeap heap, int32 node, int32 pass);    // 'T2A '
int32 GenArrayToTable(OHeap heap, int32 node, int32 pass);    // 'A2T '
int32 GenMatchPattern(OHeap heap, int32 node, int32 pass);    // 'MATC'
int32 GenFormatDateTime(OHeap heap, int32 node, int32 pass);  // 'FDTS'

// The inline text code over locations (a null location: an unwired input
// or output); the node generators above and the fuzz target call them.
struct TypedLocation;
void GenStrSubsetCode(int32 errObj, const TypedLocation &out, const TypedLocation *str, const TypedLocation *off,
                      const TypedLocation *len);
void GenStrSplitCode(int32 errObj, const TypedLocation *before, const TypedLocation *rest, const TypedLocation *at,
                     const TypedLocation *str, const TypedLocation *search, const TypedLocation *off);
void GenStrIndexCode(int32 errObj, const TypedLocation &out, const TypedLocation &arr, const TypedLocation *index);
void GenStrSelectCode(int32 errObj, const TypedLocation &out, const TypedLocation &sel, const TypedLocation *whenTrue,
                      const TypedLocation *whenFalse);

// Group 3: conversions, time and scalars.
int32 GenBoolsToNumber(OHeap heap, int32 node, int32 pass);   // 'BTS#'
int32 GenNumberToBools(OHeap heap, int32 node, int32 pass);   // '#BTS'
int32 GenArrayToCluster(OHeap heap, int32 node, int32 pass);  // 'ATOC'
int32 GenArraySize(OHeap heap, int32 node, int32 pass);       // 'SIZE'
int32 GenStop(OHeap heap, int32 node, int32 pass);            // 'REST'
int32 GenRandom(OHeap heap, int32 node, int32 pass);          // 'RAND'
int32 GenSelect(OHeap heap, int32 node, int32 pass);          // 'BSEL'
int32 GenTicks(OHeap heap, int32 node, int32 pass);           // 'TICK'
int32 GenSeconds(OHeap heap, int32 node, int32 pass);         // 'GDAT'
int32 GenSecsToDate(OHeap heap, int32 node, int32 pass);      // 'S2DT'
int32 GenDateToSecs(OHeap heap, int32 node, int32 pass);      // 'DT2S'
int32 GenRotateLeftCarry(OHeap heap, int32 node, int32 pass); // 'ROXL'
int32 GenRotateRightCarry(OHeap heap, int32 node, int32 pass);// 'ROXR'
int32 GenQuit(OHeap heap, int32 node, int32 pass);            // 'SHUT'
int32 GenClusterToArray(OHeap heap, int32 node, int32 pass);  // 'CTOA'
int32 GenDateTimeTexts(OHeap heap, int32 node, int32 pass);   // 'INTL'
int32 GenInRange(OHeap heap, int32 node, int32 pass);         // 'RNG '
int32 GenTypeCast(OHeap heap, int32 node, int32 pass);        // 'CAST'
int32 GenFlatten(OHeap heap, int32 node, int32 pass);         // 'FLAT'
int32 GenUnflatten(OHeap heap, int32 node, int32 pass);       // 'UNFL'
// Max & Min with the node's compare-aggregates bit: whole values.
int32 GenMaxMinWhole(OHeap heap, int32 node, int32 pass);

// Group 5.
int32 GenReverseArray(OHeap heap, int32 node, int32 pass);    // '1DRV'
int32 GenRotateArray(OHeap heap, int32 node, int32 pass);     // 'RTAT'
int32 GenSplitArray(OHeap heap, int32 node, int32 pass);      // 'SPLT'
int32 GenSearchArray(OHeap heap, int32 node, int32 pass);     // 'SRHX'
int32 GenSumArray(OHeap heap, int32 node, int32 pass);        // 'SUMA'
int32 GenProductArray(OHeap heap, int32 node, int32 pass);    // 'MULA'
int32 GenOrArray(OHeap heap, int32 node, int32 pass);         // 'ORA '
int32 GenAndArray(OHeap heap, int32 node, int32 pass);        // 'ANDA'
int32 GenSortArray(OHeap heap, int32 node, int32 pass);       // 'SORT'
int32 GenTransposeArray(OHeap heap, int32 node, int32 pass);  // '2DAT'
int32 GenInterpolateArray(OHeap heap, int32 node, int32 pass);// 'IPOL'
int32 GenThresholdArray(OHeap heap, int32 node, int32 pass);  // 'THRS'
int32 GenMaxMinArray(OHeap heap, int32 node, int32 pass);     // 'MMAX'

// The array operations' code over locations (the node generators above and
// the benchmarks call them): the search of `elem` in the one-dimensional
// `arr` from `start` (null: 0) into the int32 `out`; the reduction of
// `arr` into `out`; the sort of the handle array at `out` in place.
enum : int32 { kReduceAnd = 0, kReduceOr = 1, kReduceSum = 2, kReduceProduct = 3 };
void GenSearchCode(OHeap heap, int32 node, const TypedLocation &out, const TypedLocation &arr, int32 elemTM,
                   const TypedLocation &elem, const TypedLocation *start);
void GenReduceCode(int32 kind, const TypedLocation &out, const TypedLocation &arr);
void GenSortCode(OHeap heap, const TypedLocation &out);

