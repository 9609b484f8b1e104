// Calls posted to the user-interface thread (user event sub-kind 3) that
// are dropped when their VI has gone, and the search of the loaded VIs by
// name.
#pragma once

#include "mgoccur.h"
#include "mgtypes.h"

typedef int32 (*DeferredProc)(int32 arg);
struct DeferredCallRec {
  DeferredProc proc;
  int32 arg;
  Occurrence occurrence;
  UHandle vi;
  UHandle dataSpace;
  int32 generation;
  const int32 *liveGeneration;
};
static_assert(sizeof(DeferredCallRec) == 28, "a deferred call record is seven words");
typedef DeferredCallRec **DeferredCallHandle;
// A new record (AZ handle); null when memory is short.
DeferredCallHandle NewDeferredCall(DeferredProc proc, int32 arg, Occurrence occ, UHandle vi, UHandle dataSpace,
                                   const int32 *liveGeneration);
// Whether the call may still run: its VI (when it names one) is loaded and
// owns its data space, and its generation (when it has one) is current.
Bool32 VIRefIsValid(DeferredCallHandle record);

// The first loaded VI whose name equals name ignoring case; null when none.
UHandle FindVIByName(ConstPStr name);
