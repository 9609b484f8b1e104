// Objects of panel and diagram heaps and whole stored heaps as the VI
// loader converts them from standard byte order.
//
// Input: a mode byte. Mode 0: a class byte (a row of the table of class
// fields), an old-string byte, then one object's stored bytes; mode 1: a
// stored heap image. An object the converter accepts must convert back to
// the same bytes, its run-time words (handles that mean nothing in another
// process) as 0, and no byte outside it may change; a refused object is
// left as it was. A heap that converts must convert back to the same image
// but for run-time words, and a second round trip changes nothing more.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxobjmsg.h"
#include "kxstandard.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "stdtable.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

namespace tab = kx::stdtab;

void OneObject(const uint8_t *data, size_t size) {
  if (size < 2) return;
  constexpr size_t kRows = sizeof tab::kClasses / sizeof tab::kClasses[0];
  const tab::ClassRow &row = tab::kClasses[data[0] % kRows];
  if (tab::kMethods[row.method].kind == tab::Kind::kDefault) return;
  SetStandardizeOldStrings(data[1] & 1);
  const std::vector<uInt8> stored(data + 2, data + size);
  const int32 n = stored.empty() ? 4 : static_cast<int32>(stored.size());
  OHeap heap = NewOHeap(n + 512, kOHeapKindBDHP, 0, 0);
  Check(heap != nullptr);
  const int32 obj = NewOHeapObj(heap, n, row.index);
  Check(obj != 0);
  const int32 room = GetOHeapObjSize(heap, obj);
  std::memset(*heap + obj, 0, static_cast<size_t>(room));
  if (!stored.empty()) std::memcpy(*heap + obj, stored.data(), stored.size());
  const int32 total = AZGetHandleSize(heap);
  std::vector<uInt8> before(*heap, *heap + total);
  if (ObjSendStandardize(heap, obj, 0) == mgNoErr) {
    for (int32 i = 0; i < total; ++i)
      if (i < obj || i >= obj + room) Check((*heap)[i] == before[i]);
    Check(ObjSendStandardize(heap, obj, 1) == mgNoErr);
    // The run-time words of the class and its parents come back as 0.
    for (int32 m = row.method; m >= 0 && tab::kMethods[m].kind == tab::Kind::kFields; m = tab::kMethods[m].parent)
      for (int32 f = 0; f < tab::kMethods[m].nFields; ++f) {
        const tab::Field &field = tab::kMethods[m].fields[f];
        if (field.runTime && field.at + 4 <= room) std::memset(before.data() + obj + field.at, 0, 4);
      }
  }
  Check(AZGetHandleSize(heap) == total && std::memcmp(*heap, before.data(), static_cast<size_t>(total)) == 0);
  DisposeOHeap(heap);
  SetStandardizeOldStrings(0);
}

void WholeHeap(const uint8_t *data, size_t size) {
  UHandle h = AZNewHandle(static_cast<int32>(size));
  Check(h != nullptr);
  if (size) std::memcpy(*h, data, size);
  if (StandardizeOHeap(h, 0) == mgNoErr) {
    Check(StandardizeOHeap(h, 1) == mgNoErr);
    // Only run-time words, written as 0, may differ; once they are 0 the
    // image is a fixed point.
    const std::vector<uInt8> once(*h, *h + size);
    Check(StandardizeOHeap(h, 0) == mgNoErr && StandardizeOHeap(h, 1) == mgNoErr);
    Check(std::memcmp(*h, once.data(), size) == 0);
    size_t differ = 0;
    for (size_t i = 0; i < size; ++i) differ += once[i] != data[i];
    if (differ) {
      for (size_t i = 0; i < size; ++i) Check(once[i] == data[i] || once[i] == 0);
    }
  }
  AZDisposeHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > (1 << 16)) return 0;
  kx::ClearRaisedFailures();
  if (data[0] & 1) WholeHeap(data + 1, size - 1);
  else OneObject(data + 1, size - 1);
  // Outside bytes never reach a consistency failure.
  Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
  return 0;
}
