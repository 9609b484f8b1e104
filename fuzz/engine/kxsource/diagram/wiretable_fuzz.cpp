// A wire table as a stored diagram heap may bring it: any count, any joint
// flags, ids, points and neighbour indexes. Every operation must repair or
// report what is damaged and stay inside the object, without deep
// recursion and without running on: count repair, compaction, rebuild, the
// flow tree, loose marking, split-off, selection, stretches, moves, kinks,
// invalidation and the highlighting dots.
//
// The input: one byte of operations (a bit each for the optional ones),
// one byte of joint count adjustment, then 20-byte joint slots (at most
// 48); the header's count is the number of slots plus the adjustment
// less 8, so counts below 1 and past the object are reached.
#include <stdint.h>

#include <cstring>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxobjmsg.h"
#include "kxwiretable.h"
#include "mgobjheap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 2 || size > 2 + 48 * 20) return 0;
  kx::ClearRaisedFailures();
  const uint8_t ops = data[0];
  const int32 slots = int32((size - 2) / 20);
  OHeap heap = NewOHeap(8000, kOHeapKindBDHP, 132, 126);
  if (!heap) return 0;
  const int32 signal = NewOHeapObj(heap, kSignalSize, kClassSignal);
  int32 t = NewOHeapObj(heap, (slots + 1) * kWTSlot, kClassWireTable);
  if (!signal || !t) {
    DisposeOHeap(heap);
    return 0;
  }
  std::memset(*heap + signal, 0, kSignalSize);
  std::memset(*heap + t, 0, size_t(slots + 1) * kWTSlot);
  std::memcpy(*heap + t + kWTSlot, data + 2, size_t(slots) * kWTSlot);
  WTHeader(heap, t)->count = slots + 1 + int32(data[1] % 16) - 8;
  WTHeader(heap, t)->owner = signal;
  kx::OHeapWord(heap, signal + kSignalWireTable) = t;

  WTCount(heap, t);
  WTResetFlow(heap, t, 0);
  WTWalkDots(heap, t, 1, 37, 0, 2);
  Point term;
  WTIsSimple(heap, t, &term);
  WTMarkLoose(heap, t);
  WTIsShortLoose(heap, t);
  if (ops & 1) {
    int32 copy = t;
    WTCompact(heap, &copy);
    t = copy ? copy : t;
  }
  if (ops & 2) {
    const int32 r = WTRebuild(heap, t);
    if (r) t = r;
  }
  kx::OHeapWord(heap, signal + kSignalWireTable) = t;
  if (ops & 4) {
    int32 part = 0;
    if (WTSplitOff(heap, &t, &part) && part) DisposeOHeapObj(heap, part);
    if (!t) t = kx::OHeapWord(heap, signal + kSignalWireTable);
  }
  if (ops & 8) {
    WTSelectSegment(heap, t, WTPackSegment(1, 2), kWTSelChains);
    WTSelectSegment(heap, t, WTPackSegment(2, 3), kWTSelWhole);
    const Rect r{0, 0, 100, 100};
    int32 out = 0;
    WTSelectInRect(heap, t, &r, -1, &out);
    WTSelectInRect(heap, t, &r, data[1] & 3, &out);
    if (out) t = out;
  }
  if (ops & 16) {
    const int32 n = WTCount(heap, t);
    if (n > 1) {
      const int32 s = WTStretchJoint(heap, t, 1 + data[1] % (n - 1), Point{7, -5});
      if (s) t = s;
      const int32 m = WTMoveSelected(heap, t, Point{-3, 4});
      if (m) t = m;
      const int32 e = WTStretchEnd(heap, t, WTJoint(heap, t, 1)->hv, Point{2, 9}, ops & 32);
      if (e) t = e;
    }
  }
  if (ops & 64) {
    Point start;
    int32 packed = 0;
    if (WTFindKink(heap, t, &start, &packed)) WTAddPath(heap, &t, start, packed);
    if (t) WTInvalSegments(heap, t, 3, 2, heap, kWTNoOffset);
  }
  if (ops & 128 && t) {
    Point p;
    int32 from = 0, to = 0;
    kx::OHeapWord(heap, signal + kSignalWireTable) = t;
    WTMarkerPoint(heap, signal, &p, &from, &to);
    WTSameShape(heap, t, 0, heap, t, 0, Point{0, 0});
    WTDeleteLooseSegments(heap, &t);
  }
  if (t) {
    WTCount(heap, t);
    WTResetFlow(heap, t, 1);
  }
  DisposeOHeap(heap);
  return 0;
}
