// A diagram heap as a VI file holds it, checked by the Sanity methods of
// the diagram classes: two passes over the whole heap, the second after the
// repairs of the first. A repair only reorders lists and sets bits, so the
// second pass answers no more than the first.
//
// Input: a mode byte, then a heap image. Mode bit 0 clear: the stored
// (big-endian) form, converted first; set: the image in memory order. An
// image that is not a sound heap is refused before anything reads it.
// Nothing may crash, read outside the heap or raise a consistency failure.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "enginefuzz.h"
#include "kxdiagsanity.h"
#include "kxobjmsg.h"
#include "kxstandard.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "runtimewords.h"

namespace {

void CheckAt(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "diagsanity_fuzz: check at line %d failed\n", line);
    abort();
  }
}
#define Check(ok) CheckAt((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool classes = [] {
    InitObjClassTable();
    RegisterDiagSanityMethods();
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
  ClearRootRunTimeWords(h);
  SanityReportsClear();
  const int32 first = DiagSanityCheckHeap(h);
  Check(first == 0 || SanityReportCount() > 0);
  const int32 second = DiagSanityCheckHeap(h);
  Check((second & ~first) == 0);
  DisposeOHeap(h);
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) fprintf(stderr, "diagsanity_fuzz: %s\n", f.text.c_str());
  Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
  return 0;
}
