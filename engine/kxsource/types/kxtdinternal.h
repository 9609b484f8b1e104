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

// The largest descriptor.
constexpr int32 kTDMaxSize = 32767;

// A descriptor from the compact notation of the standard descriptors (see
// tdtable.cpp).
std::vector<uInt8> TDFromNotation(const char *notation);

}  // namespace kx
