// The VI record's run states and kinds.
#include "kxinstrrec.h"

#include "bigendian.h"

namespace {
// Maps a VI's run state to its name, and its type to a validity test, two capabilities and a file
// type code.
constexpr int32 kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC");
}  // namespace

const char *VIExecStateName(uInt32 execState) {
  // Bits outside the state mask are dropped first, so flags sharing the word do not affect the
  // name; an unlisted state gives null.
  switch (execState & kVIStateMask) {
    case viBad: return "viBad";
    case viIdle: return "viIdle";
    case viActive: return "viActive";
    case viReserved: return "viReserved";
    case viIdleReserved: return "viIdleReserved";
    case viActiveReserved: return "viActiveReserved";
    case viSuspend: return "viSuspend";
    case viRunning: return "viRunning";
    case viRetrying: return "viRetrying";
    case viIdleRunningReserved: return "viIdleRunningReserved";
    case viActiveRunningReserved: return "viActiveRunningReserved";
    default: return nullptr;
  }
}

// Relies on the type constants being contiguous between these two.
bool VITypeIsValid(int32 viType) { return viType >= kVITypeDialog && viType <= kVITypeProxy; }
bool VITypeHasPassword(int32 viType) { return viType == kVITypeNormal; }
bool VITypeHasHistory(int32 viType) {
  return viType == kVITypeNormal || viType == kVITypeInDiagram || viType == kVITypeControl;
}
int32 VITypeFileType(int32 viType) { return viType == kVITypeControl ? kKXCC : kKXIN; }
