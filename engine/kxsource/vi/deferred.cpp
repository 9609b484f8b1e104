// Deferred calls to the user-interface thread and the search of the loaded
// VIs by name.
#include "kxdeferred.h"

#include <cctype>

#include "kxinstr.h"
#include "kxinstrrec.h"
#include "mgmemory.h"

// Looks up a listed VI by name and builds call records whose target can be checked later.
// NewDeferredCall copies the current generation beside the pointer to its counter. VIRefIsValid
// holds that copy, the VI and its data space against the present state.
UHandle FindVIByName(ConstPStr name) {
  if (!name) return nullptr;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    const uInt8 *other = Rec(vi)->name;
    // Byte 0 is the length; equal lengths keep the loop below inside both names.
    if (other[0] != name[0]) continue;
    bool equal = true;
    for (int32 i = 1; equal && i <= name[0]; ++i) equal = std::tolower(other[i]) == std::tolower(name[i]);
    if (equal) return vi;
  }
  return nullptr;
}

DeferredCallHandle NewDeferredCall(DeferredProc proc, int32 arg, Occurrence occ, UHandle vi, UHandle dataSpace,
                                   const int32 *liveGeneration) {
  auto record = reinterpret_cast<DeferredCallHandle>(AZNewHClr(sizeof(DeferredCallRec)));
  if (!record) return nullptr;
  **record = DeferredCallRec{proc, arg, occ, vi, dataSpace, liveGeneration ? *liveGeneration : 0, liveGeneration};
  return record;
}

Bool32 VIRefIsValid(DeferredCallHandle record) {
  if (!record || !*record) return 0;
  const DeferredCallRec &r = **record;
  if (r.vi) {
    const InstrHandle vi = reinterpret_cast<InstrHandle>(r.vi);
    // List membership comes first, so VIOwnsDataSpace never receives an unlisted VI.
    if (!IsVIInList(vi) || !r.dataSpace || !VIOwnsDataSpace(vi, r.dataSpace)) return 0;
  }
  // The counter must outlive the record: saved 3, now 4 gives 0.
  if (r.liveGeneration) return *r.liveGeneration == r.generation;
  return 1;
}
