// Data driven by type descriptors: the generic data operations (default,
// reset, free, shrink, copy, convert, re-dimension) and the flattened form
// of data; array handles and their sizing are in kxarrays.h.
#pragma once

#include "kxarrays.h"
#include "kxdatatype.h"
#include "mgpath.h"
#include "mgtypes.h"

// ---- Data operations ----
// Option word bit 0: the older data form (16-bit booleans, packed boolean arrays).
constexpr int32 kDataOldForm = 1;

// A sub-string record (code 0x3F).
struct SubString {
  const uInt8 *ptr;
  int32 len;
  int32 kind;  // always 1
};
static_assert(sizeof(SubString) == 12, "a sub-string record is 12 bytes");

MgErr InflateDefData(ConstTDPtr td, void *d);
MgErr ResetToDefault(ConstTDPtr td, void *d);
int32 DeflateData(ConstTDPtr td, void *d, const void *end);
int32 DeflateSubData(ConstTDPtr td, void *d, const void *end);
int32 ShrinkDataHandles(ConstTDPtr td, void *d, const void *end);
MgErr CopyData(ConstTDPtr td, const void *src, void *dst);
MgErr CopyDataOpt(ConstTDPtr td, const void *src, void *dst, int32 opt);
MgErr CopyString(LStrHandle src, LStrHandle *dst);
MgErr CopyBndFixString(LStrHandle src, LStrHandle *dst, int32 bound);
MgErr CopySString(const SubString *src, LStrHandle *dst);
MgErr CopyPath(Path src, Path *dst);
MgErr CopyHandle(UHandle src, UHandle *dst);
MgErr CopyFlatArray(int32 emptySize, UHandle src, UHandle *dst);
MgErr CopyConvertData(ConstTDPtr from, ConstTDPtr to, const void *src, void *dst);
MgErr AdjustArrayDims(ConstTDPtr elem, UHandle h, int32 oldDims, int32 newDims);
MgErr ArrayResizeDims(ConstTDPtr arrTD, UHandle h, const int32 *positions, const int32 *counts, const void *fill);
MgErr ArrayCopyBlock(ConstTDPtr arrTD, UHandle src, const int32 *start, UHandle dst);

extern "C" {
MgErr InflateDefData_Old(const int32 *tdOffset, const void *base, void *d);
int32 DeflateData_Old(const int32 *tdOffset, const void *base, void *d, const void *end);
int32 DeflateSubData_Old(const int32 *tdOffset, const void *base, void *d, const void *end);
MgErr CopyData2HO(const int32 *tdOffset, const void *base, const void *src, void *dst, int32 opt);
MgErr AdjustArrayDims_Old(const int32 *tdOffset, const void *base, UHandle h, int32 oldDims, int32 newDims);
}

// ---- Flattened data ----
int32 FlatSizeOpt(ConstTDPtr td, const void *d, int32 opt);
// The least number of bytes a flattened datum of this type can take (at
// least 4 for strings, paths, handles and arrays); the reader's bound for
// element counts.
int32 FlatMinSize(ConstTDPtr td, int32 opt);
UPtr FlattenDataOpt(UPtr out, ConstTDPtr td, const void *d, int32 opt);
MgErr FlattenToKXStr(LStrHandle s, ConstTDPtr td, const void *d, int32 opt);
int32 UnFlattenData(UHandle h, int32 offset, ConstTDPtr td, void *d, int32 available, int32 opt);
int32 UnFlattenDataChecked(UHandle h, int32 offset, ConstTDPtr td, void *d, int32 available, int32 opt);
Bool32 UnFlattenFromKXStr(LStrHandle s, ConstTDPtr td, void *d, int32 opt);
// Reads `count` bytes to `dst`; 0 or an error.
typedef MgErr (*FlatReader)(void *dst, int32 count, void *arg);
// Asks the byte source whether `count` more bytes remain: 0, or 4 (end of
// file, after positioning at the end). Null: no such check.
typedef MgErr (*FlatRemainCheck)(int32 count, void *arg);
MgErr UnFlattenFromStream(ConstTDPtr td, void *d, FlatReader reader, void *arg, int32 opt,
                          FlatRemainCheck remain = nullptr);

extern "C" {
int32 FlatSize(ConstTDPtr td, const void *d);
UPtr FlattenData(UPtr out, ConstTDPtr td, const void *d);
MgErr FlattenInKXStr_Old(LStrHandle s, const int32 *tdOffset, const void *base, const void *d, int32 opt);
UHandle Flatten_Old(UHandle h, const int32 *tdOffset, const void *base, const void *d);
Bool32 UnFlattenKXStr_Old(LStrHandle s, const int32 *tdOffset, const void *base, void *d);
int32 UnFlatten_Old(UHandle h, int32 offset, const int32 *tdOffset, const void *base, void *d, int32 available);
Bool32 UnFlattenKXStrConvert_Old(LStrHandle s, const int32 *tdOffset, const void *base, void *d, int32 flags);
}

// ---- Conversion between the older and the current flattened form ----
// Kinds of a descriptor, as the evidence in it shows.
enum : int32 {
  kFlatFormNoEvidence = 0,
  kFlatFormOlder = 1,
  kFlatFormCurrent = 2,
  kFlatFormUndetermined = 3,
  kFlatFormMalformed = 4
};
// Directions of ConvertFlatDataForm.
enum : int32 { kFlatToCurrent = 0, kFlatToOlder = 1 };
// Classifies a descriptor in standard (big-endian) byte order of which
// `available` bytes lie at td; never reads past them.
int32 TDFlatFormKind(const void *td, int32 available);
// Converts a type string (a DS handle: int32 count of 16-bit words, then the
// descriptor in standard byte order) and, when given, its flattened data
// string to the other form. Outputs are created when absent. 0; 1 when the
// input is already in the target form or malformed; 2 on memory failure.
// On failure the caller's handles keep their contents and nothing made here
// is kept.
int32 ConvertFlatDataForm(UHandle typeStr, UHandle *outTypeStr, LStrHandle dataStr, LStrHandle *outDataStr,
                          int32 direction);
