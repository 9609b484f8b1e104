// A diagram heap as a VI file holds it, given the direction pass: both
// FixDirections modes, SetNodeDirs and CountTermDirs on every diagram of
// the heap, twice, so that the second pass starts from the states the first
// one left.
//
// Input: a mode byte, then a heap image. Mode bit 0 clear: the stored
// (big-endian) form, converted first; set: the image in memory order. An
// image that is not a sound heap is refused before anything reads it.
// Nothing may crash, read outside the heap or raise a consistency failure.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxparts.h"
#include "kxstandard.h"
#include "kxtermdirs.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "runtimewords.h"

namespace {

std::vector<int32> gDiagrams;

int32 Collect(OHeap heap, int32 obj) {
  if (OHeapObjClass(heap, obj) == kClassDiagram) gDiagrams.push_back(obj);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool classes = [] {
    InitObjClassTable();
    RegisterTypeIDMethods();
    RegisterTermDirMethods();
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
  if (!h) abort();
  std::memcpy(*h, image, static_cast<size_t>(n));
  if ((!native && StandardizeOHeap(h, 0) != mgNoErr) || LinkOHeap(h) != mgNoErr) {
    AZDisposeHandle(h);
    return 0;
  }
  ClearRootRunTimeWords(h);
  gDiagrams.clear();
  IterOHeapObjs(h, Collect);
  for (int pass = 0; pass < 2; ++pass)
    for (int32 d : gDiagrams) DiagramDirectionPass(h, d);
  DisposeOHeap(h);
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) fprintf(stderr, "termdirs_fuzz: %s\n", f.text.c_str());
  if (kx::CountRaised(kx::RaisedFailure::Assertion) != 0) abort();
  return 0;
}
