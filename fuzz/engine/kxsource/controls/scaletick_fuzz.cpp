// The tick walk and the range of a scale over arbitrary mapping records,
// styles, walk modes and markers: every walk ends within its caps (1001
// major ticks, a bounded number of minor ones) and every tick it hands out
// carries an index the walk can name.
//
// Input: the 96-byte mapping record, the scale's flags (4 bytes), a style
// (1), a walk mode (1), then up to 32 float64 marker values.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "scalefuzz.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

constexpr size_t kHead = sizeof(ScaleData) + 4 + 1 + 1;
int32 gMajors = 0, gMinors = 0;

int32 Count(OHeap, int32, TickItem *it) {
  Check(it->index >= 0 && it->index <= 1000 + 32);
  (it->kinds & kTickMinor) ? ++gMinors : ++gMajors;
  return 0;
}

// A mark part of the scale: a small decoration.
void Mark(OHeap heap, int32 scale, int32 id) {
  const int32 part = NewOHeapObj(heap, 40, kClassCosmetic);
  Check(part != 0);
  ObjPartHeader *h = kx::PartHdr(heap, part);
  h->owner = scale, h->partID = static_cast<int16>(id), h->bounds = Rect{0, 0, 1, 5};
  int32 list = kx::ObjRec<ScaleRec>(heap, scale)->partsList;
  if (!list) {
    list = NewOHeapObj(heap, 8, kClassList);
    kx::OHeapWord(heap, list) = 0;
  }
  ObjListInsert(heap, &list, part, ObjListCount(heap, list));
  kx::ObjRec<ScaleRec>(heap, scale)->partsList = list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < kHead || size > kHead + 32 * 8) return 0;
  ScaleData record;
  std::memcpy(&record, data, sizeof record);
  record.List = nullptr;  // a handle is never taken from outside bytes
  int32 flags;
  std::memcpy(&flags, data + sizeof record, 4);
  const int32 style = data[sizeof record + 4] % 12;
  const int32 mode = data[sizeof record + 5] & 0x1F;
  const int32 nMarkers = static_cast<int32>((size - kHead) / 8);
  if (nMarkers) {
    record.List = AZNewHClr(4 + nMarkers * static_cast<int32>(sizeof(ScaleMarker)));
    Check(record.List != nullptr);
    *reinterpret_cast<int32 *>(*record.List) = nMarkers;
    auto *m = reinterpret_cast<ScaleMarker *>(*record.List + 4);
    for (int32 i = 0; i < nMarkers; ++i) std::memcpy(&m[i].value, data + kHead + 8 * i, 8);
  }

  FuzzScale fs(record, flags, 64);
  OHeap heap = fs.heap;
  const int32 scale = fs.scale;
  Mark(heap, scale, kPartMajorTick);
  Mark(heap, scale, kPartMinorTick);
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 11; };
  CtrlHooks().scaleMarkerValuePtr = ScaleMarkerValuePtr;
  CtrlHooks().scaleResortMarker = ScaleResortMarker;

  Bool32 ok = 0;
  ScaleStyle(heap, scale, nullptr, &style, &ok);
  Check(ok == (style >= 1 && style <= 9));
  int32 back = 0;
  ScaleStyle(heap, scale, &back, nullptr, nullptr);
  Check(back >= 1 && back <= 9);
  for (int32 m : {mode, 0, int32{kWalkPositions}}) {
    gMajors = gMinors = 0;
    ScaleForEachTick(heap, scale, Count, 0, nullptr, m, 3, nullptr);
    Check(gMajors <= 1001 + nMarkers);
    Check(gMinors <= 10 * 1000);
  }
  Rect dyn{};
  ScaleDynBounds(heap, scale, &dyn, 1, 1);
  ScaleSetRange(heap, scale, record.dMin, record.dMax, 0, 1, nullptr);
  gMajors = gMinors = 0;
  ScaleForEachTick(heap, scale, Count, 0, nullptr, 0, 3, nullptr);
  Check(gMajors <= 1001 + nMarkers);
  ScaleLayout(heap, scale);

  CtrlHooks() = CtrlNeighbours{};
  if (UHandle list = fs.Data().List) AZDisposeHandle(list);
  kx::ClearRaisedFailures();
  return 0;
}
