// The call-library-function node ("External Function Node"): a growable
// node whose function type (a cluster: return value, then the parameters)
// describes a function of a shared library, linked by the name
// "<library file>:<function>:C" (C convention) or ":D" (standard
// convention).
#pragma once

#include <string>

#include "mgpath.h"
#include "mgtypes.h"

typedef UHandle OHeap;

// The node record: the growable node's 44 bytes, then these words.
enum : int32 {
  kEFNDSOffset = 44,    // function slot in the data space (code generator)
  kEFNFuncTD = 48,      // type ID of the function type
  kEFNCallType = 52,    // 1 C, 0 standard convention
  kEFNLibPath = 56,     // Path, or not-a-path
  kEFNThreadInfo = 60,  // 0: called in the user-interface thread
  kEFNFuncPtr = 64,     // the function's address once linked
  kEFNReserved = 68,
  kEFNRecordSize = 72
};

// Error bits of the node flags, recomputed at every link update.
enum : uInt32 {
  kEFNNoLibPath = 1u << 16,
  kEFNNoFuncName = 1u << 17,
  kEFNErr18 = 1u << 18,
  kEFNNotFound = 1u << 19,
  kEFNErr20 = 1u << 20,
  kEFNErr21 = 1u << 21,
  kEFNErrorBits = 0x3F0000u
};

// VIs saved before this version call every library function in the
// user-interface thread.
constexpr uInt32 kEFNThreadInfoVersion = 0x04502039;

// The link name of the node: empty when an error bit is set or the library
// path has no file name.
std::string EFNLinkName(OHeap heap, int32 node);
// Clears and recomputes error bits 16 to 21, registers the node's XFun
// extern (loading the library and patching funcPtr), sets bit 19 when the
// function is still not found; the bits.
uInt32 EFNUpdateLink(OHeap heap, int32 node);
// Removes the node's XFun extern, when it has one.
void EFNRemoveLink(OHeap heap, int32 node);
// The Dump lines of the node's own fields.
std::string EFNDumpFields(OHeap heap, int32 node);
// Swaps the byte order of dsOffset, funcTD and callType (direction as
// TDStandardize), then the common node words.
void EFNStandardize(OHeap heap, int32 node, int32 direction);
