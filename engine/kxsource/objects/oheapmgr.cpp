// The engine's scratch heap and its objects.
#include "kxobjlist.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {
OHeap gScratchHeap = nullptr;
constexpr int32 kGenericObject = 6;
}  // namespace

// Repeated calls keep the existing heap. A failed creation leaves the pointer null, so a later
// call tries again.
MgErr InitScratchHeap(void) {
  if (gScratchHeap) return mgNoErr;
  gScratchHeap = NewOHeap(8192, kOHeapKindSCRH, 0, 0);
  return gScratchHeap ? mgNoErr : mFullErr;
}

// Object offsets obtained from the scratch heap are void after this. Clearing the pointer lets
// InitScratchHeap make a new heap.
void ExitScratchHeap(void) {
  DisposeOHeap(gScratchHeap);
  gScratchHeap = nullptr;
}

OHeap ScratchHeap(void) { return gScratchHeap; }

// Returns the new object's offset, or 0 when the heap has not been made.
int32 ScratchNewObj(int32 size) {
  if (!gScratchHeap) {
    DBAssert(__FILE__, __LINE__, "scratch heap not made");
    return 0;
  }
  return NewOHeapObj(gScratchHeap, size, kGenericObject);
}

void ScratchDisposeObj(int32 obj) {
  if (gScratchHeap) DisposeOHeapObj(gScratchHeap, obj);
}

MgErr ScratchListInsert(int32 *listVariable, int32 value, int32 index) {
  return ObjListInsert(gScratchHeap, listVariable, value, index);
}
