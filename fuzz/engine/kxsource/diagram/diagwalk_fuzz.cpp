// A diagram heap as a VI file holds it, read through the diagram records:
// the invariant check over the whole heap, the debugger's accessors on every
// object, a Code Interface Node's module name, and the callback registry's
// entries following a compaction of the heap (no Flash is sent: only
// classes that flash register).
//
// Input: a mode byte, then a heap image. Mode bit 0 clear: the stored
// (big-endian) form, converted first; set: the image in memory order. An
// image that is not a sound heap is refused before anything reads it.
// Nothing may crash, read outside the heap or raise a consistency failure.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxcallbacks.h"
#include "kxdiagwalk.h"
#include "kxobjmsg.h"
#include "kxstandard.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

void CheckAt(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "diagwalk_fuzz: check at line %d failed\n", line);
    abort();
  }
}
#define Check(ok) CheckAt((ok), __LINE__)

OHeap gHeap = nullptr;
int32 gSeen = 0;

int32 Visit(OHeap heap, int32 obj) {
  std::string name;
  CINModuleName(heap, obj, &name);
  Check(name.size() <= 31);
  DiagNodeList(heap, obj);
  DiagOfNode(heap, obj);
  DiagStructDiagrams(heap, obj);
  // The first objects go into the callback registry, to be moved along by
  // compaction.
  if (gSeen++ < 6) CBRegister(heap, obj, 100 * gSeen);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool classes = [] {
    InitObjClassTable();
    return true;
  }();
  (void)classes;
  if (size < 1 + kOHeapHdrSize || size > (1 << 16)) return 0;
  kx::ClearRaisedFailures();
  const bool native = data[0] & 1;
  const uint8_t *image = data + 1;
  const int32 n = static_cast<int32>(size - 1);
  if (CheckOHeapImage(image, n, native ? 0 : 1) != mgNoErr) return 0;
  UHandle h = AZNewHandle(n);
  Check(h != nullptr);
  std::memcpy(*h, image, static_cast<size_t>(n));
  if (!native && StandardizeOHeap(h, 0) != mgNoErr) {
    AZDisposeHandle(h);
    return 0;
  }
  if (LinkOHeap(h) != mgNoErr) {
    AZDisposeHandle(h);
    return 0;
  }
  gHeap = h;
  gSeen = 0;
  CBInit();
  std::vector<DiagBreach> breaches;
  const int32 flags = DiagCheckHeap(h, &breaches);
  Check((flags == 0) == breaches.empty() || DiagTopDiagram(h) == 0);
  IterOHeapObjs(h, Visit);
  CompactOHeap(h, CBFixOffsets);
  for (int32 i = 0; i < CBCount(); ++i) Check(CheckOHeapObjID(h, CBEntryAt(i)->object) == mgNoErr);
  CBForgetHeap(h);
  Check(CBCount() == 0);
  CBDispose();
  DisposeOHeap(h);
  // Outside bytes never reach a consistency failure.
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) fprintf(stderr, "diagwalk_fuzz: %s\n", f.text.c_str());
  Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
  return 0;
}
