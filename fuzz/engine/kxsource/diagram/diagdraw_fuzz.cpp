// A diagram heap as a VI file holds it, drawn and measured: every object is
// asked for its bounds in each mode, the top diagram's overlap marks are
// recomputed, and every diagram, node and wire is drawn into the
// application window's port. Rectangles, glyph words and list offsets come
// from the input.
//
// Input: a mode byte, then a heap image. Mode bit 0 clear: the stored
// (big-endian) form, converted first; set: the image in memory order. An
// image that is not a sound heap is refused before anything reads it.
// Nothing may crash or read outside the heap.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "kxclasses.h"
#include "kxdiagbounds.h"
#include "kxdiagdraw.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxstandard.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "startedapp.h"
#include "wport.h"
#include "runtimewords.h"

namespace {

void CheckAt(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "diagdraw_fuzz: check at line %d failed\n", line);
    abort();
  }
}
#define Check(ok) CheckAt((ok), __LINE__)

bool Understands(OHeap heap, int32 obj, int slot) {
  const int32 cls = OHeapObjClass(heap, obj);
  return cls >= 0 && ObjClassRecByIndex(cls) && !ObjSlotIsErrorMethod(cls, slot) && !ObjSlotIsNullMethod(cls, slot);
}

// Only the diagram classes' own messages are sent: panel objects that a
// damaged image links in are not this target's concern.
bool DiagramClass(int32 cls) {
  return cls == kClassDiagram || (cls >= kClassTerminal && cls <= kClassSubsetDCO && cls != kClassWireTable &&
                                  cls != kClassHierarchySignal && cls != kClassHierarchyNode);
}

int32 Visit(OHeap heap, int32 obj) {
  const int32 cls = OHeapObjClass(heap, obj);
  if (!DiagramClass(cls)) return 0;
  for (int32 mode : {0, 1, 2, 4, 5}) {
    Rect r{};
    if (Understands(heap, obj, kMsgGetBounds)) ObjSendGetBounds(heap, obj, &r, mode);
  }
  Point p{};
  Rect spot{};
  if (cls != kClassDiagram && Understands(heap, obj, kMsgGetTermSpot)) ObjSendGetTermSpot(heap, obj, &p, &spot);
  if (Understands(heap, obj, kMsgMarkOverlap)) {
    const Rect none{};
    DRgnHandle region = DRectRgn(&none);
    const Rect box{0, 0, 300, 400};
    ObjSendMarkOverlap(heap, obj, static_cast<int32>(region), &box, 0);
    DDestroyRgn(region);
  }
  if (Understands(heap, obj, kMsgDraw)) ObjSendDraw(heap, obj, 0, 0, 4);
  Check(DiagDrawing().execHiliteState == 2);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    Check(StartAppForFuzzing());
    return true;
  }();
  (void)started;
  if (size < 1 + kOHeapHdrSize || size > (1 << 16)) return 0;
  const bool native = data[0] & 1;
  const uint8_t *image = data + 1;
  const int32 n = static_cast<int32>(size - 1);
  if (CheckOHeapImage(image, n, native ? 0 : 1) != mgNoErr) return 0;
  UHandle h = AZNewHandle(n);
  Check(h != nullptr);
  std::memcpy(*h, image, static_cast<size_t>(n));
  if ((!native && StandardizeOHeap(h, 0) != mgNoErr) || LinkOHeap(h) != mgNoErr) {
    AZDisposeHandle(h);
    return 0;
  }
  ClearRootRunTimeWords(h);
  Wind saved = nullptr;
  const bool port = WSetup(kAppWind, &saved) == 0;
  if (port) IterOHeapObjs(h, Visit);
  if (port) WRestore(saved);
  DisposeOHeap(h);
  return 0;
}
