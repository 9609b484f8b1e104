// The application zone's memory-full procedure: frees what the engine can
// do without (the handles inside idle data spaces, caches of windows) and,
// when nothing could be freed, tells the user and hands the request back to
// the zone's failure path.
#include <cstring>

#include "kxdata.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxmasscomp.h"
#include "mgdebug.h"
#include "mgmemory.h"

namespace {


constexpr uInt32 kVIStateBusy = 0x100;

bool KindShrinks(int32 kind, bool singleThreaded) {
  if (kind == kVITypeDialog || kind == kVITypeProbe) return true;
  return singleThreaded && (kind == kVITypeInDiagram || kind == kVITypeHierarchy || kind == kVITypeDocument);
}

// Every data space that neither runs nor is reserved gives up the handles
// inside its data down to its type's minimum; the bytes freed.
int32 ShrinkIdleDataSpaces() {
  const bool single = !ExecMultiThreaded();
  int32 freed = 0;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    if ((Rec(vi)->state & kVIStateBusy) || !KindShrinks(Rec(vi)->viType, single)) continue;
    const uInt32 run = Rec(vi)->execState & kVIStateMask;
    if (run != viBad && run != viIdle) continue;
    for (UHandle d = Rec(vi)->ds; d; d = DSOf(d)->nextDS) {
      DataSpace *ds = DSOf(d);
      if (ds->runningFlag || !ds->dsTMap || !*ds->dsTMap) continue;
      const int32 size = DSGetHandleSize(d);
      if (size <= kDataSpaceHeaderSize) continue;
      freed += ShrinkDataHandles(reinterpret_cast<ConstTDPtr>(*DSOf(d)->dsTMap), *d, *d + size);
      DSOf(d)->shrunkFlag = 1;
    }
  }
  return freed;
}

}  // namespace

int32 AppMemFull(int32 request, int32 alertFlag) {
  MassCompileNeighbours &n = MassCompileHooks();
  if (n.watchCursor) n.watchCursor(1);
  int32 freed = ShrinkIdleDataSpaces();
  if (n.freeCaches) freed += n.freeCaches();
  if (n.watchCursor) n.watchCursor(0);
  if (freed > 0) return freed;
  if (alertFlag == 1) {
    uInt8 text[256];
    LoadListText(kMemoryTextList, 2,
                 "Application memory full.  Saving and closing VIs can free memory.  You might need to increase the "
                 "virtual memory in your system.",
                 text);
    LoadAlert(text);
  }
  if (n.memFullFailure) n.memFullFailure(request);
  return 0;
}
