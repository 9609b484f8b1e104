// Type descriptors: the self-contained byte strings that describe every
// value the engine handles. A descriptor starts with its int16 size, its type
// code and its flags; code-specific words, nested descriptors and an
// optional name follow. This header holds the layout queries, the standard
// descriptors, the sanity check, comparison, merge, canonical form, the
// growth of older string descriptors and byte-order conversion.
#pragma once

#include <cstring>

#include "mgtypes.h"

typedef uInt8 TypeDescriptor;
typedef TypeDescriptor *TDPtr;
typedef const TypeDescriptor *ConstTDPtr;

// Type codes.
enum TDTypeCodes : int32 {
  kTDVoid = 0x00,
  kTDI8 = 0x01, kTDI16 = 0x02, kTDI32 = 0x03, kTDI64 = 0x04,
  kTDU8 = 0x05, kTDU16 = 0x06, kTDU32 = 0x07, kTDU64 = 0x08,
  kTDF32 = 0x09, kTDF64 = 0x0A, kTDExt = 0x0B,
  kTDCF32 = 0x0C, kTDCF64 = 0x0D, kTDCExt = 0x0E,
  kTDEnum8 = 0x15, kTDEnum16 = 0x16, kTDEnum32 = 0x17,
  kTDF32Unit = 0x19, kTDF64Unit = 0x1A, kTDExtUnit = 0x1B,
  kTDCF32Unit = 0x1C, kTDCF64Unit = 0x1D, kTDCExtUnit = 0x1E,
  kTDBool16 = 0x20, kTDBool = 0x21,
  kTDString = 0x30, kTDHandle = 0x31, kTDPath = 0x32, kTDByteStr = 0x33,
  kTDHandle34 = 0x34, kTDHandle35 = 0x35, kTDByteStr37 = 0x37, kTDSubString = 0x3F,
  kTDArray = 0x40, kTDArrayView = 0x4F,
  kTDCluster = 0x50, kTDUnion = 0x52,
  kTDFixedBlock = 0x60, kTDWrapper = 0x61, kTDVoidWrapper = 0x62,
  kTDRefnum = 0x70,
  kTDOpaque80 = 0x80, kTDOpaque81 = 0x81, kTDOpaque83 = 0x83,
  kTDExtKind = 0x84,
  kTDFunction = 0xF0, kTDNamedType = 0xF1
};

// Flags (byte 3; bit 0x4000 of the word at offset 2).
enum : int32 { kTDFlagName = 0x40, kTDFlagNoShrink1 = 0x10, kTDFlagNoShrink2 = 0x20 };

// Refnum kinds (int16 at offset 4).
enum : int32 {
  kRefUntyped = 0, kRefDatalog = 1, kRefByteStream = 2, kRefOther3 = 3, kRefOther4 = 4, kRefNetConn = 5,
  kRefVisa = 6, kRefAutomation = 7, kRefVIServer = 8, kRefMenu = 9, kRefIviSession = 10
};

// Bound and dimension words.
constexpr int32 kTDVariable = -1;

// ---- Field access (native order, unaligned-safe) ----
// Inline: every walk of a descriptor reads its words through these.
namespace kx {
inline int16 TDGet16(const void *p) {
  int16 v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int32 TDGet32(const void *p) {
  int32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void TDPut16(void *p, int32 v) {
  const int16 w = static_cast<int16>(v);
  std::memcpy(p, &w, 2);
}
inline void TDPut32(void *p, int32 v) { std::memcpy(p, &v, 4); }
}  // namespace kx
inline int32 TDSize(ConstTDPtr td) { return kx::TDGet16(td); }
inline int32 TDCode(ConstTDPtr td) { return td[2]; }
inline int32 TDFlags(ConstTDPtr td) { return td[3]; }

// ---- Walking and lookup ----
ConstTDPtr TDNext(ConstTDPtr td);
ConstTDPtr TDElem(ConstTDPtr td, int32 n);
int32 TDElemOffset(UHandle h, int32 offset, int32 n);
ConstTDPtr TDStripNames(ConstTDPtr td);
ConstPStr TDName(ConstTDPtr td);
// Offset of the name (or where it would start), -1 when it cannot be found.
int32 TDNameOffset(ConstTDPtr td);
// Element count of a cluster, union or function type; dimension count of an array.
inline int32 TDCount(ConstTDPtr td) { return kx::TDGet16(td + 4); }
// The element descriptor of an array, the inner descriptor of 0x61/0x62/0x83
// and of a named wrapper, the record of a kind-1 refnum.
ConstTDPtr TDArrayElem(ConstTDPtr td);
ConstTDPtr TDNamedInner(ConstTDPtr td);

// ---- Derived properties ----
extern "C" {
int32 DataSize(ConstTDPtr td);
int32 AlignDatum(ConstTDPtr td, int32 offset);
int32 DataShape(ConstTDPtr td);
Bool32 DataIsFixedSize(ConstTDPtr td);
}
Bool32 TDHasData(ConstTDPtr td);
Bool32 TDHasDataUnitsKnown(ConstTDPtr td);
Bool32 TDIsScalar(ConstTDPtr td);
int32 TDArrayFixedElts(ConstTDPtr td);
int32 TDFixedArrayCount(ConstTDPtr td);
int32 TDArrayDimKind(ConstTDPtr td);
int32 TDArrayLoosenDims(TDPtr td);
Bool32 TDSetBoolCode(TDPtr td, int32 code);
// A numeric code: 1-0x0E, an enumeration 0x15-0x17 (held unsigned) or a
// value with a unit 0x19-0x1E (held as a float or complex).
inline bool TDIsNumericCode(int32 c) {
  return (c >= 0x01 && c <= 0x0E) || (c >= 0x15 && c <= 0x17) || (c >= 0x19 && c <= 0x1E);
}
// The code a numeric of `code` becomes with the representation of `repr`:
// the base replaced, the enumeration or unit bit kept. An enumeration holds
// only unsigned integers (5-7) and a value with a unit only floats and
// complex numbers (9-14); 0 when the pair does not fit.
inline int32 TDNumReprCode(int32 code, int32 repr) {
  if (!TDIsNumericCode(code) || !TDIsNumericCode(repr)) return 0;
  int32 base = repr & 0x0F;
  if (code >= 0x15 && code <= 0x17) return base >= 5 && base <= 7 ? 0x10 | base : 0;
  if (code >= 0x19) return base >= 9 ? 0x10 | base : 0;
  return base;
}
// Replaces the base numeric code of a numeric descriptor, keeping its
// enumeration or unit bit and its flags; 0, or an assertion and mgArgErr.
MgErr TDSetNumRepr(TDPtr td, int32 code);
void TDFixArrayDims(TDPtr td);
int32 TDFirstArrayDims(ConstTDPtr td);
int32 TDFirstClusterElts(ConstTDPtr td);
Bool32 TDHasFloat(ConstTDPtr td);
Bool32 TDHasBool8(ConstTDPtr td);
Bool32 TDHasExtended(ConstTDPtr td);
// A descriptor holding an extended kind (0x84, the OLE variant) anywhere.
Bool32 TDHasExtKind(ConstTDPtr td);
int32 TDCheckSimpleKinds(ConstTDPtr td);
Bool32 TDClusterNamesUnique(ConstTDPtr td);
void TDAlignCheck();

// The global data alignment (1 at start-up and during data-space layout).
int16 GetDataAlignment();
void SetDataAlignment(int16 alignment);
// The number of units the engine defines (set by the units initialisation).
extern int16 gUnitCount;

// ---- Standard descriptors ----
constexpr int32 kTDTableCount = 133;
// Entry i of the table (null for i outside 0..132).
ConstTDPtr TDTableEntry(int32 index);
extern const ConstTDPtr *const TDTable;  // 134 entries, the last null
// The alignment self-check descriptor: a cluster of 54 elements.
ConstTDPtr AlignCheckTD();

// ---- Sanity ----
// 0 when the descriptor is consistent, else flag bits (names of the type
// manager's damaged-type report). The size word is trusted as the extent.
int32 CheckTDSane(ConstTDPtr td);
// The same for a descriptor read from outside: `available` bytes lie at td.
// Any bit other than kTDSaneTolerated means it must not be used.
int32 CheckTDSaneSized(const void *td, int32 available);
// The checker's result bits (the type manager's damaged-type report names
// them "size", "index", "sub", "graphics" and "value").
enum : int32 {
  kTDSaneSize = 0x1,        // a size, count or name runs past its descriptor or its bytes
  kTDSaneCode = 0x2,        // an unknown code or kind, a count out of range, nesting too deep
  kTDSaneSub = 0x10,        // a substring or array view below the top level
  kTDSaneTolerated = 0x80,  // a tolerated oddity, such as a bounded string or spare bytes
  kTDSaneExtKind = 0x20000  // an extended kind with an unknown sub-code
};
// Nesting deeper than this is refused by the check (walks recurse per level).
constexpr int32 kTDMaxDepth = 256;

// ---- Comparison (difference bits and modes) ----
enum : int32 {
  kTDDiffMinor = 0x0001, kTDDiffString37 = 0x0002, kTDDiffBounds = 0x0008, kTDDiffNumConv = 0x0010,
  kTDDiffAutoClass = 0x0040, kTDDiffEnumNames = 0x0080, kTDDiffKind = 0x0100, kTDDiffDims = 0x0200,
  kTDDiffFixed = 0x0400, kTDDiffUnits = 0x0800, kTDDiffCount = 0x1000, kTDDiffFunc = 0x2000,
  kTDDiffRefnum = 0x4000, kTDDiffName = 0x8000
};
enum : int32 {
  kTDCmpNames = 0x0001, kTDCmpNestedNames = 0x0002, kTDCmpIgnoreFlags = 0x0004, kTDCmpRefnumAsU32 = 0x0100,
  kTDCmpNoStrip = 0x0200, kTDCmpBoolAsU8 = 0x1000
};
int32 TDCompareEx(ConstTDPtr a, ConstTDPtr b, int32 mode);
int32 TDCompare(ConstTDPtr a, ConstTDPtr b);
int32 TDCompareWithNames(ConstTDPtr a, ConstTDPtr b);
int32 TDCompareNamed(ConstTDPtr a, ConstTDPtr b);
int32 TDCompareNamed2(ConstTDPtr a, ConstTDPtr b);
int32 TDCompareIgnoreFlags(ConstTDPtr a, ConstTDPtr b);
int32 TDCompareRefnumAsU32(ConstTDPtr a, ConstTDPtr b);
int32 TDCompareNames(ConstTDPtr a, ConstTDPtr b);
int32 TDEnumLabelsDiffer(ConstTDPtr a, ConstTDPtr b);
int32 TDEnumFindItem(ConstPStr name, ConstTDPtr td);
// Object-manager class identifiers at offset 4 of refnums of kinds 6, 7, 8, 10.
int32 OMIdCmp(const void *a, const void *b);
inline const void *TDGetOMId(ConstTDPtr td) { return td + 4; }

// ---- Merge ----
// Output buffers must hold 32767 bytes (the largest descriptor).
int32 TDMerge(ConstTDPtr a, ConstTDPtr b, TDPtr out, int32 *outSize);
int32 TDMergeCheck(ConstTDPtr a, ConstTDPtr b);
// The numeric merge of two numeric codes (1..0x1E).
int32 TDNumMerge(int32 p, int32 q);
// The merge-to-variable switch (set by TMMergeTypeVariable for its duration).
void SetTDMergeToVariable(Bool32 on);

// ---- Canonical form and older string descriptors ----
Bool32 TDCanonicalize(TDPtr td);
int32 TDCountStringTDs(ConstTDPtr td);
int32 TDStdNeedsStringMutation(ConstTDPtr td);
// The same for bytes from outside: `available` bytes lie at td; a string
// descriptor of neither form is refused (-1) without a consistency failure.
int32 TDStdNeedsStringMutationSized(const void *td, int32 available);
MgErr MutateStringTDsInTM(UHandle h);
MgErr TDHandleMutateStrings(UHandle h, int32 direction);
// Grows the string descriptors of td in place; `end` bounds the buffer. The
// new size, or -1 when a size would not fit 16 bits.
int32 TDMutateStringsInPlace(TDPtr td, uInt8 *end);
void SetTDStringMutation(Bool32 on);
Bool32 TDStringMutation();
MgErr TDFixMutatedOffset(UHandle h, int32 *offset);

// ---- Other ----
int32 TDMinSize(int32 code);
int32 TDMapNumCode(int32 code);
void SetTDFloatPrecision(int32 step);
int32 GetTDFloatPrecision();
int32 TypeCodeColorIndex(int32 code);
int32 TypeCodeColor(int32 code);
// The colour list 'CLR#' 1000 (an int32 count and DColors), loaded at start-up.
void SetTypeCodeColorList(UHandle list);
int32 TDPlainCopy(ConstTDPtr td, TDPtr out);

// ---- Byte order (standard = big-endian; direction 1 to standard, 0 from) ----
extern "C" int32 TDStandardize(TDPtr td, int32 direction);
int32 TDStandardizeMode(TDPtr td, int32 direction, Bool32 oldStringMode);
