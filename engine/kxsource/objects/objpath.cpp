// Object paths to a label that is to be edited, and an array element that
// follows the mouse from cell to cell.
#include <cstring>

#include "bigendian.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "wevent.h"

namespace {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));
constexpr int32 kKindCOSM = kx::FourCC("COSM"), kKindNODE = kx::FourCC("NODE"), kKindDDO = kx::FourCC("DDO "),
                kKindDCO = kx::FourCC("DCO "), kKindTERM = kx::FourCC("TERM");
// A label part that may be edited in place.
constexpr int32 kLabelFlagEditable = 0x100000;
constexpr int32 kDiagramNodeList = 8, kContainerList = 44, kCastUnitLabel = 36;

// Reads the int32 at byte offset at, or gives 0 when the object is shorter than at + 4 bytes:
// offset 44 needs 48. Offset 0 is refused too, so nested calls pass a missing link on as 0.
int32 Word(OHeap heap, int32 obj, int32 at) { return kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0; }

int32 KindOf(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  return rec ? rec->kindCode : 0;
}

// The container's object list; 0 for containers without one.
int32 ContainerList(OHeap heap, int32 container) {
  int32 cls = OHeapObjClass(heap, container);
  int32 list = 0;
  if (cls == kClassDiagram)
    list = Word(heap, container, kDiagramNodeList);
  else if (cls == kClassFrontPanel || cls == kClassCluster || cls == kClassVariant)
    list = Word(heap, container, kContainerList);
  return ObjListIsValid(heap, list) ? list : 0;
}

bool IsLabelClass(int32 cls) {
  return cls == kClassLabel || cls == kClassMultiLabel || cls == kClassBigMultiLabel || cls == kClassLinearScale ||
         cls == kClassRotationalScale || cls == kClassSelLabel;
}

// Writes steps without a bound check, so the caller's array must hold the longest path. On a
// diagram that is six steps: the container, terminal, owner, object and label, then the zero step
// that ends the path.
struct PathWriter {
  ObjPathStep *next;
  void Add(int32 obj, int32 kind, int32 link, int32 index) { *next++ = ObjPathStep{obj, kind, link, index}; }
  void End() { *next = ObjPathStep{0, 0, 0, 0}; }
};

int32 Finish(PathWriter &w, WEvent *event) {
  w.End();
  event->kind = kEvKindMouseDown;
  event->data[kEvWordTextStart] = 0;
  event->data[kEvWordTextEnd] = 0x7fffffff;
  return 0x81;
}

}  // namespace

// Fills in the container's step, whose obj and kind stay the caller's, and appends the steps down
// to the label. A return of 0 leaves steps and event unchanged, because every refusal comes before
// the first write.
int32 ObjLabelEditPath(OHeap heap, int32 container, int32 obj, ObjPathStep *containerStep, WEvent *event) {
  if (!containerStep || !event || !kx::ObjBodyFits(heap, obj, 8)) return 0;
  int32 list = ContainerList(heap, container);
  // The container's step holds the position of whichever object the container itself lists, which
  // is not always obj. Without a list the index is 0.
  auto point = [&](int32 named) {
    containerStep->link = 1;
    containerStep->index = list ? ObjListFind(heap, list, named) : 0;
  };
  PathWriter w{containerStep + 1};
  int32 kind = KindOf(heap, obj), cls = OHeapObjClass(heap, obj);
  if (kind == kKindCOSM) {
    if (!list) {
      DBAssert("objpath", __LINE__, "a decoration in a container without a list");
      return 0;
    }
    // These messages go out before the editable test, so a decoration that is then refused has
    // still had its bounds set and its area invalidated.
    ObjSendSetBounds(heap, obj, nullptr, 0);
    ObjSendInval(heap, obj);
    if (!(kx::OHeapWord(heap, obj) & kLabelFlagEditable)) return 0;
    point(obj);
    w.Add(obj, kKindCOSM, 2, 0);
    return Finish(w, event);
  }
  if (cls == kClassFormulaBox || cls == kClassCastUnit) {
    point(obj);
    w.Add(obj, kKindNODE, 2, 1);
    if (cls == kClassCastUnit) w.Add(Word(heap, obj, kCastUnitLabel), kKindCOSM, 2, 0);
    return Finish(w, event);
  }
  if (kind != kKindDDO) return 0;
  UHandle vi = kx::HeapVI(heap);
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes || reinterpret_cast<InstrRec *>(*vi)->viType == 0)
    return 0;
  int32 parts = kx::ObjPartsList(heap, obj);
  // Takes the first label that is both editable and visible. position counts all list entries,
  // also those skipped: a label found after two other parts gets 2.
  int32 label = 0, position = -1;
  for (int32 i = 0; i < ObjListCount(heap, parts) && !label; ++i) {
    int32 p = ObjListEntry(heap, parts, i);
    if (!kx::ObjBodyFits(heap, p, kHdr)) continue;
    int32 flags = kx::PartHdr(heap, p)->flags;
    if (IsLabelClass(OHeapObjClass(heap, p)) && (flags & kLabelFlagEditable) && !(flags & kObjFlagHidden)) {
      label = p;
      position = i;
    }
  }
  if (!label) return 0;
  // What the container lists decides the steps between: a front panel lists the owner, a diagram
  // the owner's terminal, a cluster or variant the object itself.
  int32 ccls = OHeapObjClass(heap, container);
  int32 owner = kx::PartHdr(heap, obj)->owner;
  if (ccls == kClassFrontPanel) {
    point(owner);
    w.Add(owner, kKindDCO, 0, 0);
  } else if (ccls == kClassDiagram) {
    // The diagram lists the constant's terminal: the first entry of the
    // controller's terminal list.
    int32 terminal = Word(heap, Word(heap, owner, 8), 4);
    point(terminal);
    w.Add(terminal, kKindTERM, 0, 0);
    w.Add(owner, kKindDCO, 0, 0);
  } else if (ccls == kClassCluster || ccls == kClassVariant) {
    point(obj);
  } else {
    containerStep->link = 1;
    containerStep->index = 0;
  }
  w.Add(obj, kKindDDO, 0, position);
  w.Add(label, kKindCOSM, 2, 0);
  return Finish(w, event);
}

// Moves an array by whole cells when the mouse leaves the element's cell, and returns the cells
// moved, vertical in the low 16 bits and horizontal in the high. 0 means that nothing changed.
int32 ArrayElementFollow(OHeap heap, int32 array, WEvent *event, UHandle drag) {
  if (!event || !kx::ObjLive(heap, array, kArrayORC + 4)) return 0;
  int32 elem = kx::OHeapWord(heap, array + kArrayDdo);
  if (!kx::ObjLive(heap, elem, kHdr)) return 0;
  Rect cell = kx::PartHdr(heap, elem)->bounds;
  // The border belongs to the cell's pitch: a 20 by 30 element with a border steps by 22 by 32.
  if (kx::PartHdr(heap, array)->flags & kDDOFlagEltBorder) DInsetRect(&cell, -1, -1);
  int32 h = RectHeight(&cell), w = RectWidth(&cell);
  if (h <= 0 || w <= 0) return 0;
  // The event's int32 word holds the point: copied out and back, since
  // reading it through a Point pointer breaks the aliasing rules.
  Point pt;
  std::memcpy(&pt, &event->data[kEvWordPoint], sizeof pt);
  Point shift{0, 0};
  RCShift(pt, &cell, &shift);
  if (!shift.v && !shift.h) return 0;
  auto *owned = ObjQueryHooks().dragHasOwnedObjs;
  // Here the array stays and the event's point is brought back by whole cells instead: with cells
  // 20 high and a shift of 2, a vertical 95 becomes 55.
  if (event->kind == kEvKindDragObjs && owned && owned(heap, array, drag)) {
    pt.v = static_cast<int16>(pt.v - shift.v * h);
    pt.h = static_cast<int16>(pt.h - shift.h * w);
    std::memcpy(&event->data[kEvWordPoint], &pt, sizeof pt);
  } else {
    if (!(event->data[kEvWordObjFlags] & kEvFlagKeepFocus)) {
      // The focus ends without the VI's flag bit 0 for the duration.
      UHandle vi = kx::HeapVI(heap);
      bool viOK = vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes;
      uInt32 saved = viOK ? reinterpret_cast<InstrRec *>(*vi)->flags & 1 : 0;
      // The bit is put back only if it was set before. *vi is dereferenced again after the call,
      // since a handle's block may move meanwhile.
      if (viOK) reinterpret_cast<InstrRec *>(*vi)->flags &= ~1u;
      kx::HeapKillKbdFocus(heap);
      if (viOK) reinterpret_cast<InstrRec *>(*vi)->flags |= saved;
    }
    // This raw pointer into the heap is taken after the focus call and last used before the offset
    // message, because either may move the heap's block.
    int16 *orc = reinterpret_cast<int16 *>(*heap + array + kArrayORC);
    orc[0] = static_cast<int16>(orc[0] + shift.v);
    orc[1] = static_cast<int16>(orc[1] + shift.h);
    Point d{static_cast<int16>(shift.v * h), static_cast<int16>(shift.h * w)};
    ObjSendOffset(heap, elem, &d);
  }
  // The uInt16 cast keeps a negative vertical shift from spreading its sign over the upper half:
  // -1 down and 2 across give 0x0002FFFF.
  return static_cast<int32>(static_cast<uInt16>(shift.v)) | (static_cast<int32>(shift.h) << 16);
}
