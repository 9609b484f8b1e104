// Field helpers shared by the panel methods, the panel's neighbour hooks and
// the relay words.
#include <cstring>

#include "kxinstr.h"
#include "mgmemory.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"

int32 gRelayTypeDef = 0, gInCtlPart = 0, gInArrayElt = 0, gInRefNumElt = 0;

PanelNeighbours &PanelHooks() {
  static PanelNeighbours hooks;
  return hooks;
}

PanelDrawSwitches &PanelSwitches() {
  static PanelDrawSwitches switches;
  return switches;
}

namespace kx::panel {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));

bool HasHdr(OHeap heap, int32 obj) { return ObjBodyFits(heap, obj, kHdr); }

int32 Word(OHeap heap, int32 obj, int32 at) { return ObjBodyFits(heap, obj, at + 4) ? OHeapWord(heap, obj + at) : 0; }

int32 ClassOf(OHeap heap, int32 obj) { return ObjBodyFits(heap, obj, 4) ? OHeapObjClass(heap, obj) : -1; }

int32 KindOf(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(ClassOf(heap, obj));
  return rec ? rec->kindCode : 0;
}

namespace {
const InstrRec *VIRec(OHeap heap) {
  UHandle vi = HeapVI(heap);
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes) return nullptr;
  return reinterpret_cast<const InstrRec *>(*vi);
}
}  // namespace

uInt32 VIState(OHeap heap) {
  const InstrRec *r = VIRec(heap);
  return r ? r->state : 0;
}
int32 VIKind(OHeap heap) {
  const InstrRec *r = VIRec(heap);
  return r ? r->viType : 0;
}
// The VI's run-mode bit (the execution engine sets it when a panel opens
// to run) is clear in edit mode.
bool EditMode(OHeap heap) { return !(VIState(heap) & kVIStateRunMode); }

bool IsPanelHeap(OHeap heap) {
  return heap && *heap && OHeapKind(heap) == kOHeapKindFPHP;
}

int32 RootWord(OHeap heap, int32 word) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  return root ? Word(heap, root, 4 * word) : 0;
}

int32 FrontPanelOf(OHeap heap) {
  int32 top = RootWord(heap, kRootTopWord);
  return ClassOf(heap, top) == kClassFrontPanel && ObjBodyFits(heap, top, sizeof(FrontPanelRec)) ? top : 0;
}

bool IsCosmKind(OHeap heap, int32 obj) { return KindOf(heap, obj) == FourCC("COSM"); }
bool IsDDOKind(OHeap heap, int32 obj) { return KindOf(heap, obj) == FourCC("DDO "); }

int32 Parts(OHeap heap, int32 obj) { return ObjPartsList(heap, obj); }

int32 ZPlane(OHeap heap, int32 obj) {
  int32 cls = ClassOf(heap, obj);
  if (cls != kClassFrontPanel && cls != kClassCluster && cls != kClassVariant) return 0;
  int32 list = Word(heap, obj, kClusterZPlaneList);
  return ObjListIsValid(heap, list) ? list : 0;
}

DColor PanelColour(OHeap heap) {
  if (int32 fp = FrontPanelOf(heap)) return static_cast<DColor>(Word(heap, fp, kFPBgColor));
  return kDColorWhite;
}

Wind PanelWindow(OHeap heap) { return ::HeapWindow(heap); }

}  // namespace kx::panel

namespace kx::panel {

namespace {
thread_local int32 tNesting = 0;
}
Nesting::Nesting() { ++tNesting; }
Nesting::~Nesting() { --tNesting; }
bool Nesting::Ok() const { return tNesting <= kMaxNesting; }

void OffsetObj(OHeap heap, int32 obj, int32 dv, int32 dh, int32 depth) {
  if (depth > 32 || !HasHdr(heap, obj)) return;
  Rect &b = PartHdr(heap, obj)->bounds;
  b.top = static_cast<int16>(b.top + dv);
  b.bottom = static_cast<int16>(b.bottom + dv);
  b.left = static_cast<int16>(b.left + dh);
  b.right = static_cast<int16>(b.right + dh);
  for (int32 list : {Parts(heap, obj), ZPlane(heap, obj)}) {
    const int32 n = ObjListCount(heap, list);
    for (int32 i = 0; i < n; ++i) OffsetObj(heap, ObjListEntry(heap, list, i), dv, dh, depth + 1);
  }
  const int32 cls = ClassOf(heap, obj);
  if (cls == kClassArray) OffsetObj(heap, Word(heap, obj, kArrayDdo), dv, dh, depth + 1);
  if (cls == kClassRefNum) OffsetObj(heap, Word(heap, obj, kRefNumDdo), dv, dh, depth + 1);
}

}  // namespace kx::panel
