// Shared between the type descriptor and type manager sources.
#pragma once

#include <vector>

#include "kxdatatype.h"

namespace kx {

// Options of the sanity check for descriptors of older files, before they
// are brought to the current form: 16-bit booleans are allowed, and string
// descriptors carry no bound word.
enum : int32 { kCheckAllowBool16 = 1, kCheckOldStrings = 2 };
int32 CheckTDOptions(const void *td, int32 available, int32 options);

// Byte-order conversion bounded by the bytes available; false when the
// descriptor's counts or nested sizes point outside it, or it holds a type
// code that is not known (such a descriptor is left as it is).
bool TDStandardizeChecked(TDPtr td, int32 available, int32 direction, Bool32 oldStringMode);

// The type layer's settings, held in one object: whether string
// descriptors are rewritten on load, the floating-point precision step,
// the type-code colour list, whether a merge may answer a variable, and
// the data alignment (1 at start-up and during data-space layout).
struct TypeSettings {
  Bool32 stringMutation = 0;
  int32 floatPrecision = 2;
  UHandle colorList = nullptr;
  Bool32 mergeToVariable = 0;
  int16 dataAlignment = 1;
};
extern TypeSettings gTypeSettings;

// The largest descriptor.
constexpr int32 kTDMaxSize = 32767;

// A descriptor from the compact notation of the standard descriptors (see
// tdtable.cpp).
std::vector<uInt8> TDFromNotation(const char *notation);

}  // namespace kx
