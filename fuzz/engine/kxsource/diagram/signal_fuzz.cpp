// Signals whose wire tables are arbitrary bytes, as a damaged stored
// diagram may bring them, cleaned up in every mode and split: the signal
// code must repair, split or delete without reading outside the heap,
// without looping and without leaving terminals pointing at a signal
// that went.
//
// The input: one byte of mode (low two bits) and terminal count (next
// three bits), then terminal hot points (two int16 each, as many as the
// count), then 20-byte joint slots (at most 48) of the wire table.
#include <stdint.h>

#include <cstring>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxdiagrecs.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxsignal.h"
#include "kxwiretable.h"
#include "mgobjheap.h"

using namespace kx::bd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool classes = [] {
    InstallClassMethods();
    return true;
  }();
  (void)classes;
  if (size < 1) return 0;
  const int32 mode = data[0] & 3, terms = (data[0] >> 2) & 7;
  size_t at = 1;
  if (size < at + 4 * size_t(terms)) return 0;
  const int32 slots = int32((size - at - 4 * size_t(terms)) / 20);
  if (slots > 48) return 0;
  kx::ClearRaisedFailures();
  OHeap heap = NewOHeap(16000, kOHeapKindBDHP, 132, kClassHdrExtension);
  if (!heap) return 0;
  auto zeroed = [&](int32 size, int32 cls) {
    const int32 o = NewOHeapObj(heap, size, cls);
    if (o) std::memset(*heap + o, 0, size_t(size));
    return o;
  };
  auto list = [&] { return zeroed(4, kClassList); };
  const int32 top = zeroed(int32(sizeof(DiagramRec)), kClassDiagram);
  const int32 node = zeroed(int32(sizeof(StandardNodeRec)), kClassStandardNode);
  const int32 signal = zeroed(kSignalSize, kClassSignal);
  const int32 t = zeroed((slots + 1) * kWTSlot, kClassWireTable);
  if (!top || !node || !signal || !t) {
    DisposeOHeap(heap);
    return 0;
  }
  kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord) = top;
  kx::ObjRec<DiagramRec>(heap, top)->nodeList = list();
  int32 signals = list();
  ObjListInsert(heap, &signals, signal, 0);
  kx::ObjRec<DiagramRec>(heap, top)->signalList = signals;
  kx::ObjRec<StandardNodeRec>(heap, node)->owner = top;
  int32 termList = list();
  for (int32 i = 0; i < terms; ++i) {
    const int32 dco = zeroed(int32(sizeof(BDDataControllerRec)), kClassBlockDiagDataController);
    const int32 term = zeroed(int32(sizeof(TerminalRec)), kClassTerminal);
    if (!dco || !term) break;
    std::memcpy(&kx::ObjRec<BDDataControllerRec>(heap, dco)->termHotPoint, data + at + 4 * size_t(i), 4);
    kx::ObjRec<TerminalRec>(heap, term)->owner = node;
    kx::ObjRec<TerminalRec>(heap, term)->dco = dco;
    kx::ObjRec<TerminalRec>(heap, term)->ownerSig = signal;
    ObjListInsert(heap, &termList, term, 0x7fffffff);
  }
  at += 4 * size_t(terms);
  SignalRec *s = kx::ObjRec<SignalRec>(heap, signal);
  s->owner = top;
  s->termList = termList;
  s->wireTable = t;
  s->state = int16(mode == 3 ? 0x8 : 0);
  std::memcpy(*heap + t + kWTSlot, data + at, size_t(slots) * kWTSlot);
  WTHeader(heap, t)->count = slots + 1;
  WTHeader(heap, t)->owner = signal;
  if (mode == 3)
    SignalSplitByGeometry(heap, signal);
  else
    SignalCleanUp(heap, signal, mode);
  // Every signal left in the diagram is whole: its table counts and its
  // terminals name it.
  const int32 left = kx::ObjRec<DiagramRec>(heap, top)->signalList;
  for (int32 i = 0, n = ObjListCount(heap, left); i < n; ++i) {
    const int32 sig = ObjListEntry(heap, left, i);
    if (!sig || !kx::ObjLive(heap, sig, kSignalSize)) __builtin_trap();
    WTCount(heap, kx::ObjRec<SignalRec>(heap, sig)->wireTable);
    const int32 tl = kx::ObjRec<SignalRec>(heap, sig)->termList;
    for (int32 k = 0, m = ObjListCount(heap, tl); k < m; ++k) {
      const int32 term = ObjListEntry(heap, tl, k);
      if (term && kx::ObjRec<TerminalRec>(heap, term)->ownerSig != sig) __builtin_trap();
    }
  }
  ClearHotWire();
  DisposeOHeap(heap);
  return 0;
}
