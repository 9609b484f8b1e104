// Object heaps read from files (a VI's panel and diagram are stored heap
// images), as the VI reader hands them to the heap layer.
//
// The input is a stored (big-endian) heap image. The validator must accept
// exactly what SwapOHeap accepts, and a refused image must be left as it
// was. An accepted heap is rebuilt, checked, sent a message per object,
// searched with and without self-identifying scratch words (both must give
// the same answers), changed, compacted with the engine's fix-up, written
// out again (which must validate) and read back (which must give the same
// bytes).
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxfixlinks.h"
#include "kxobjmsg.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

int32 NoSwap(OHeap, int32, int32) { return 0; }
int32 SendFixLinks(OHeap h, int32 obj) { return ObjSendFixLinks(h, obj); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > (1 << 16)) return 0;
  kx::ClearRaisedFailures();
  const bool valid = CheckOHeapImage(data, static_cast<int32>(size), 1) == mgNoErr;
  if (size < 4) return 0;
  OHeap h = AZNewHandle(static_cast<int32>(size));
  if (!h) return 0;
  std::memcpy(*h, data, size);
  if (LinkOHeap(h) != mgNoErr) {
    Check(!valid && size < 56);
    AZDisposeHandle(h);
    return 0;
  }
  MgErr err = SwapOHeap(h, NoSwap, 0);
  Check((err == mgNoErr) == valid);
  if (err) {
    // Linking wrote the next-heap word (12..15); nothing else changed.
    Check(err == mCorruptErr && std::memcmp(*h, data, 12) == 0 && std::memcmp(*h + 16, data + 16, size - 16) == 0);
    DisposeOHeap(h);
    return 0;
  }
  Check(RebuildOHeapFreeList(h) == mgNoErr);
  CheckHeapBlocks(h);
  // The reader ends the stored claim.
  while (reinterpret_cast<OHeapHdr *>(*h)->markDepth > 0) EndOHeapMarks(h);

  const OHeapHdr *hd = reinterpret_cast<const OHeapHdr *>(*h);
  std::vector<MgErr> walk;
  for (int32 p = 0; p <= hd->end + 8; p += 2) walk.push_back(CheckOHeapObjID(h, p));
  BeginOHeapSelfIDs(h);
  hd = reinterpret_cast<const OHeapHdr *>(*h);
  size_t i = 0;
  for (int32 p = 0; p <= hd->end + 8; p += 2) Check(CheckOHeapObjID(h, p) == walk[i++]);
  EndOHeapSelfIDs(h);

  IterOHeapObjs(h, SendFixLinks);
  // A few changes, then compaction through the engine's fix-up.
  int32 a = NewOHeapObj(h, 10, 7);
  int32 b = NewOHeapObj(h, 30, 6);
  if (a) {
    int32 v = a;
    ResizeOHeapObj(h, &v, 60);
    DisposeOHeapObj(h, v);
  }
  CompactOHeap(h, HeapCompactFixup);
  if (b) TrimOHeap(h);
  CheckHeapBlocks(h);

  // Out and back.
  BeginOHeapMarks(h, kMarkSaveRead);
  std::vector<uint8_t> native(*h, *h + AZGetHandleSize(h));
  Check(SwapOHeap(h, NoSwap, 1) == mgNoErr);
  Check(CheckOHeapImage(*h, AZGetHandleSize(h), 1) == mgNoErr);
  Check(SwapOHeap(h, NoSwap, 0) == mgNoErr);
  Check(std::memcmp(*h, native.data(), native.size()) == 0);
  DisposeOHeap(h);
  return 0;
}
