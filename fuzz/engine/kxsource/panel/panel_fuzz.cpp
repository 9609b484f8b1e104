// Hit tests, drawing, bounds and overlap marks over a builder-made panel
// whose lists, part ids, bounds and flags are changed as a loaded heap could
// have them: the fields inside the objects come from a stored heap and are
// not validated when it is read.
//
// The input is a list of edits, four bytes each: an object of the panel
// (first byte), what to change (second byte: a flag word, a part id, a
// bound, an owner, a list entry or count, a container word) and a 16-bit
// value, which for list entries and owners names another object of the
// panel (0x80 set: an offset near it, misaligned or inside its header).
// Then every hit kind is asked at a few points, the panel is marked for
// overlaps, every object gives its bounds, is invalidated, moved and laid
// out again. Drawing needs a window port, which this target does not
// start. Consistency
// failures are counted; the run must not fault or read outside the heap.
#include <stdint.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxpanel.h"
#include "panelheap.h"

namespace {

using panelheap::Hdr;
using panelheap::Panel;
using panelheap::W;

struct Built {
  std::vector<int32> objs;
};

void Build(Panel &p, Built &b) {
  auto keep = [&](int32 o) {
    b.objs.push_back(o);
    return o;
  };
  keep(p.fp);
  keep(W(p.heap, p.fp, kClusterZPlaneList));
  int32 num = keep(p.Control(kClassNumeric, Rect{20, 20, 80, 140}));
  keep(Hdr(p.heap, num).owner);
  keep(p.RectPart(num, 2, Rect{22, 22, 30, 30}));
  keep(p.RectPart(num, kPartDigital, Rect{22, 32, 38, 120}));
  keep(p.RectPart(num, kPartContent, Rect{20, 20, 75, 125}));
  keep(W(p.heap, num, offsetof(GrouperObjectRec, partsList)));
  int32 deco = keep(p.Cosm(kClassCosmetic, Rect{100, 20, 140, 80}, 0, kDColorTransparent));
  p.Place(deco);
  int32 multi = keep(p.Cosm(kClassBigMultiCosmetic, Rect{100, 90, 120, 110}));
  p.Place(multi);
  int32 cluster = keep(p.Control(kClassCluster, Rect{100, 150, 180, 300}));
  keep(p.RectPart(cluster, kPartContent, Rect{100, 150, 180, 300}));
  int32 e1 = keep(p.Element(cluster, kClassBoolean, Rect{110, 160, 130, 200}));
  keep(p.RectPart(e1, 21, Rect{110, 160, 130, 200}));
  keep(p.RectPart(e1, kPartBoolText, Rect{112, 162, 128, 198}));
  keep(W(p.heap, cluster, kClusterZPlaneList));
  int32 array = keep(p.Control(kClassArray, Rect{200, 20, 260, 200}));
  keep(p.RectPart(array, kPartContent, Rect{205, 25, 255, 195}));
  int32 elem = keep(p.Array(array, kClassNumeric, Rect{205, 25, 225, 65}, Point{1, 3}));
  keep(p.RectPart(elem, kPartDigital, Rect{205, 25, 225, 65}));
  int32 ring = keep(p.Control(kClassRing, Rect{20, 200, 60, 300}));
  keep(p.RectPart(ring, kPartContent, Rect{20, 200, 60, 300}));
  keep(p.RectPart(ring, kPartRingEntries, Rect{22, 202, 58, 298}));
  int32 group = keep(p.Make(kClassGrouperObject, Rect{270, 20, 295, 120}, kPFlagGroup));
  keep(p.Part(group, p.Cosm(kClassCosmetic, Rect{270, 20, 295, 60}), 0));
  p.Place(group);
  int32 refnum = keep(p.Control(kClassRefNum, Rect{200, 250, 280, 380}));
  keep(p.RectPart(refnum, kPartContent, Rect{200, 250, 280, 380}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool registered = [] {
    RegisterPanelMethods();
    return true;
  }();
  (void)registered;
  if (size > 4 * 64) return 0;
  kx::ClearRaisedFailures();
  Panel p(Rect{0, 0, 300, 400});
  Built b;
  Build(p, b);
  const OHeap h = p.heap;
  const int32 n = static_cast<int32>(b.objs.size());
  for (size_t at = 0; at + 4 <= size; at += 4) {
    const int32 obj = b.objs[data[at] % n];
    const uint8_t what = data[at + 1];
    const int32 value = data[at + 2] | (data[at + 3] << 8);
    int32 ref = b.objs[(value & 0x7F) % n];
    if (value & 0x80) ref += ((value >> 8) & 0xF) - 8;
    const int32 bytes = GetOHeapObjSize(h, obj);
    auto word = [&](int32 offset, int32 v) {
      if (offset >= 0 && offset + 4 <= bytes) W(h, obj, offset) = v;
    };
    switch (what % 8) {
      case 0: word(0, static_cast<int32>(static_cast<uint32_t>(value) << ((what >> 3) & 16))); break;  // flags
      case 1: if (bytes >= 24) Hdr(h, obj).partID = static_cast<int16>(value); break;
      case 2: if (bytes >= 24) reinterpret_cast<int16 *>(&Hdr(h, obj).bounds)[(what >> 3) & 3] = static_cast<int16>(value); break;
      case 3: word(4, ref); break;  // owner
      case 4: word(4 + 4 * ((what >> 3) % 8), ref); break;  // a list entry, or any early word
      case 5: word(0, value % 64 - 8); break;  // a list count, or a flag word
      case 6: word(24 + 4 * ((what >> 3) % 8), ref); break;  // parts list, elements, lists, array element
      default: word(40 + 4 * ((what >> 3) % 10), (what & 0x80) ? ref : value); break;  // container words
    }
  }
  // Run-time handles are never brought by a stored heap (the loader sets
  // them): the panel's data and idle region and the decorations' images
  // and text records stay as the builder made them.
  W(h, p.fp, kFPCurrentDS) = reinterpret_cast<int32>(p.Data());
  W(h, p.fp, kFPIdleRgn) = 0;
  for (int32 o : b.objs)
    if (kx::ObjBodyFits(h, o, 40) && kx::panel::IsCosmKind(h, o)) W(h, o, kCosmImage) = 0;
  ObjPathStep path[kObjPathSteps];
  const Point points[] = {{25, 25}, {50, 60}, {110, 30}, {120, 180}, {240, 110}, {280, 40}, {10, 380}, {299, 399}};
  for (int32 kind = 0; kind <= kHitKindMax; ++kind)
    for (const Point &pt : points) {
      HitReply r;
      HitReplyInit(&r, pt);
      HitTestMsg m{kind, pt, (kind & 4) ? kHitModControl : 0};
      HeapHitTest(h, &m, path, &r);
    }
  HeapMarkOverlap(h);
  Rect bounds;
  HeapGetBounds(h, &bounds);
  for (int32 o : b.objs) {
    if (!kx::ObjBodyFits(h, o, 24)) continue;
    const int32 cls = OHeapObjClass(h, o);
    if (!ObjSlotIsErrorMethod(cls, kMsgGetBounds)) ObjSendGetBounds(h, o, &bounds, o & 7);
    if (!ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(h, o, o & 3);
  }
  // Moves and layouts walk the same lists: every object is moved, laid out
  // around one of its parts and given a rectangle.
  for (int32 o : b.objs) {
    if (!kx::ObjBodyFits(h, o, 24)) continue;
    const int32 cls = OHeapObjClass(h, o);
    Point d{static_cast<int16>((o >> 2) % 7 - 3), static_cast<int16>((o >> 4) % 5 - 2)};
    if (!ObjSlotIsErrorMethod(cls, kMsgOffset)) ObjSendOffset(h, o, &d);
    if (!ObjSlotIsErrorMethod(cls, kMsgSetBounds)) {
      const int32 part = Hdr(h, o).partID ? int32{Hdr(h, o).partID} : int32{kPartDigital};
      ObjSendSetBounds(h, o, nullptr, part);
      Rect r = Hdr(h, o).bounds;
      r.bottom = static_cast<int16>(r.bottom + 3);
      ObjSendSetBounds(h, o, &r, 0);
    }
  }
  (void)kx::CountRaised(kx::RaisedFailure::Assertion);
  return 0;
}
