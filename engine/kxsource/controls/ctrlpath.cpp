// Object paths of panel objects and the attribute call that follows one to
// its control; the numeric key filter.
#include <cstring>

#include "kxclasses.h"
#include "kxctrlop.h"
#include "kxctrlrecs.h"
#include "kxfpexec.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtextpart.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "wevent.h"
#include "wport.h"

namespace {

// Describes a panel object as an array of steps from the panel root down to it, each step telling
// how an owner reaches the next object, with a zeroed step at the end. The attribute call builds
// such a path first, as a test of the object and to gather the hidden and disabled bits of its
// owners, then sends the operation to the object itself. A given path can also be compared with
// the focus path stored at the heap root. One flag outlives a call: a forced redraw is remembered
// until the caller's last item has been handled.
constexpr int32 kKindFPSC = kx::FourCC("FPSC"), kKindDDO = kx::FourCC("DDO "), kKindDCO = kx::FourCC("DCO "),
                kKindSCLE = kx::FourCC("SCLE"), kKindCOSM = kx::FourCC("COSM");
// The link decides how a step's index is read: a position for kLinkPart and kLinkList, the packed
// oRC point for kLinkArray, and 0 for kLinkListbox. With kLinkSelf it is 0 unless the step ends at
// a tick label.
constexpr int32 kLinkPart = 0, kLinkList = 1, kLinkSelf = 2, kLinkArray = 3, kLinkListbox = 4;
// A chain of n objects fills n + 1 steps with the closing one, so the buffer of kMaxDepth + 2 in
// DoDDOAttrCall holds the longest chain.
constexpr int32 kMaxDepth = 32;
constexpr uInt32 kVIFlagAttrCall = 0x2000000;
constexpr int32 kPartTickLabel = 27, kPartNoKind = 32;

bool Live(OHeap heap, int32 obj) { return obj && kx::ObjLive(heap, obj, int32(sizeof(ObjPartHeader))); }
// An owner named by an object of the heap: its body lies inside the heap.
// The full check of an object (a walk of the heap) is made once, for the
// object a caller names.
bool Fits(OHeap heap, int32 obj) { return obj && kx::ObjBodyFits(heap, obj, int32(sizeof(ObjPartHeader))); }
int32 KindOf(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  return rec ? rec->kindCode : 0;
}
// An object too short to have the word reads as 0, which Find then treats as having no list.
int32 Word(OHeap heap, int32 obj, int32 at) { return kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0; }
int32 Find(OHeap heap, int32 list, int32 obj) { return ObjListIsValid(heap, list) ? ObjListFind(heap, list, obj) : -1; }

// Answers 0 so that a caller can report and fail in one expression.
int32 Broken(int32 line, const char *what) {
  DBAssert("ctrlpath.cpp", line, what);
  return 0;
}

// The step through owner toward next.
bool OwnerStep(OHeap heap, int32 owner, int32 next, ObjPathStep *s) {
  const int32 cls = OHeapObjClass(heap, owner);
  // Tested before the parts list, so a data controller's step has index 0 wherever its display
  // object stands.
  if (cls == kClassFPDataController) {
    *s = {owner, kKindDCO, kLinkPart, 0};
    return true;
  }
  // Parts come before the class switch: a cluster's own label is a part step and is not looked for
  // among the elements.
  const int32 at = Find(heap, kx::ObjPartsList(heap, owner), next);
  if (at >= 0) {
    *s = {owner, kKindDDO, kLinkPart, at};
    return true;
  }
  switch (cls) {
    case kClassArray: {
      // Both coordinates go into one index, v low and h high: v = 2, h = 3 gives 2 + 3 * 65536 =
      // 196610.
      const Point orc = kx::ObjRec<ArrayRec>(heap, owner)->oRC;
      *s = {owner, kKindDDO, kLinkArray, int32(orc.v) | (int32(orc.h) << 16)};
      return true;
    }
    case kClassCluster:
      *s = {owner, kKindDDO, kLinkList, Find(heap, Word(heap, owner, kClusterZPlaneList), next)};
      return s->index >= 0 || Broken(__LINE__, "a cluster element outside its drawing order");
    case kClassRefNum:
      *s = {owner, kKindDDO, kLinkList, 0};
      return true;
    case kClassGraphChart:
      *s = {owner, kKindDDO, kLinkSelf, 0};
      return true;
    case kClassListbox:
      *s = {owner, kKindDDO, kLinkListbox, 0};
      return true;
    default:
      return Broken(__LINE__, "an owner that cannot hold the object on a path");
  }
}

}  // namespace

int32 FindOwnerDCO(OHeap heap, int32 obj) {
  // The object itself is tried first. The owner is fetched before the condition runs again, so an
  // owner of 0 ends the climb, and the depth limit ends one that circles.
  for (int32 depth = 0; (depth ? Fits(heap, obj) : Live(heap, obj)) && depth < kMaxDepth;
       ++depth, obj = kx::PartHdr(heap, obj)->owner)
    if (KindOf(heap, obj) == kKindDCO) return obj;
  return 0;
}

// max counts the closing step too. hidden and disabled may be null and are written only on
// success, while path may be partly filled when the answer is 0.
int32 BuildObjPath(OHeap heap, int32 obj, ObjPathStep *path, int32 max, int32 *hidden, int32 *disabled) {
  if (!heap || !path || max < 2 || !Live(heap, obj)) return 0;
  const int32 kind = KindOf(heap, obj);
  if (kind != kKindDDO && kind != kKindFPSC && kind != kKindSCLE && kind != kKindCOSM) return 0;
  int32 hid = 0, dis = 0;
  // The panel has no owner chain to follow, so its path is a single self step.
  if (OHeapObjClass(heap, obj) == kClassFrontPanel) {
    path[0] = {obj, kKindFPSC, kLinkSelf, 0};
    path[1] = {};
  } else {
    // The owner chain from the object up to the panel root.
    int32 chain[kMaxDepth];
    int32 n = 0;
    // The object has already passed Live, so only its owners need the lighter check.
    for (int32 o = obj; o == obj || Fits(heap, o); o = kx::PartHdr(heap, o)->owner) {
      if (n == kMaxDepth) return Broken(__LINE__, "an owner chain without end");
      chain[n++] = o;
      if (OHeapObjClass(heap, o) == kClassFrontPanel) break;
    }
    // A chain that ends anywhere but at a front panel has no path. A numeric in a cluster gives
    // numeric, cluster, data controller, panel: n is 4 and five steps are needed.
    if (n < 2 || OHeapObjClass(heap, chain[n - 1]) != kClassFrontPanel || n + 1 > max) return 0;
    const int32 root = chain[n - 1];
    ObjPathStep *s = path;
    *s = {root, kKindFPSC, kLinkList, Find(heap, Word(heap, root, kClusterZPlaneList), chain[n - 2])};
    if (s->index < 0) return Broken(__LINE__, "a panel object outside the panel's drawing order");
    // Goes back down the chain from below the root to the object's direct owner. One hidden or
    // disabled owner marks the whole path; the root's flags are not looked at.
    for (int32 k = n - 2; k >= 1; --k) {
      const int32 f = kx::PartHdr(heap, chain[k])->flags;
      hid |= f & 0x8;
      dis |= f & 0x80;
      if (!OwnerStep(heap, chain[k], chain[k - 1], ++s)) return 0;
    }
    // A tick label is told apart by the scale's active marker at this moment. An object with
    // partID kPartNoKind gets kind -1, since a kind of 0 would read as the end of the path.
    const ObjPartHeader *h = kx::PartHdr(heap, obj);
    int32 index = 0;
    if (h->partID == kPartTickLabel && kx::ObjBodyFits(heap, h->owner, int32(sizeof(ScaleRec))) && OHeapObjClass(heap, h->owner) == kClassScale)
      index = kx::ObjRec<ScaleRec>(heap, h->owner)->activeMarker;
    *++s = {obj, h->partID == kPartNoKind ? -1 : kind, kLinkSelf, index};
    *++s = {};
  }
  // The object's own bits join those of its owners, and for the panel they are the only ones.
  const int32 f = kx::PartHdr(heap, obj)->flags;
  if (hidden) *hidden = (hid | (f & 0x8)) != 0;
  if (disabled) *disabled = (dis | (f & 0x80)) != 0;
  return 1;
}

// True when the path runs out while its steps still agree with the focus path, so the focus is at
// the path's object or somewhere inside it.
Bool32 FocusInObjPath(OHeap heap, const ObjPathStep *path) {
  if (!heap || !path) return 0;
  const int32 root = OHeapRoot(heap);
  // One size check covers both root words, and a zero focus word means there is nothing to
  // compare.
  if (!kx::ObjBodyFits(heap, root, 4 * (kRootPathWord + 1)) || !kx::OHeapWord(heap, root + 4 * kRootFocusWord)) return 0;
  UHandle h = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(kx::OHeapWord(heap, root + 4 * kRootPathWord))));
  if (!h || !*h) return 0;
  const int32 n = AZGetHandleSize(h) / int32(sizeof(ObjPathStep));
  const ObjPathStep *f = reinterpret_cast<const ObjPathStep *>(*h);
  // Past the end of the handle the kind reads as 0, so a stored path without a closing step still
  // stops the loop.
  auto kindAt = [&](int32 i) { return i < n ? f[i].kind : 0; };
  int32 i = 0;
  for (; path[i].kind && kindAt(i); ++i) {
    const ObjPathStep &p = path[i], &q = f[i];
    // A self step of the path agrees with whatever the focus does there: a path ending at a
    // cluster matches a focus that goes on to the cluster's element 2.
    bool agree = (p.link == q.link && p.index == q.index) || p.link == kLinkSelf;
    // Steps with different links or indexes still agree when both lead to the same next object.
    if (!agree && path[i + 1].kind && kindAt(i + 1)) agree = path[i + 1].obj && path[i + 1].obj == f[i + 1].obj;
    if (!agree) return 0;
    if (i >= kMaxDepth) return 0;
  }
  // If the focus path ended first, the focus lies above the object and the answer is 0.
  return path[i].kind == 0;
}

Bool32 DCOHasManyTerms(OHeap heap, int32 obj) {
  if (!Live(heap, obj) || OHeapObjClass(heap, obj) != kClassFPDataController) return 0;
  const int32 list = kx::ObjRec<DataControllerRec>(heap, obj)->termList;
  return ObjListIsValid(heap, list) && ObjListCount(heap, list) > 1;
}

namespace {

// The pointer goes straight into the handle's block, so it must be fetched again after calls that
// can move the block.
InstrRec *VIRec(OHeap heap) {
  UHandle vi = kx::HeapVI(heap);
  return vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes ? reinterpret_cast<InstrRec *>(*vi) : nullptr;
}

// Whether a redraw was forced by an earlier item of the same node.
int32 gRedrawForced = 0;

}  // namespace

// Answers the result bits of the operation, or 0 when the heap is null or the object has no path.
extern "C" int32 DoDDOAttrCall(OHeap heap, int32 obj, UHandle typeHandle, int32 typeOffset, int32 readFlag,
                               int32 lastItem, int32 index, void *datum) {
  if (!heap) return 0;
  ObjPathStep path[kMaxDepth + 2];
  DDOAttrCallRec rec{};
  int32 result = 0;
  // The steps are not used further: a successful build proves that the object hangs on the panel
  // and fills in hidden and disabled.
  if (BuildObjPath(heap, obj, path, kMaxDepth + 2, &rec.hidden, &rec.disabled)) {
    InstrRec *vi = VIRec(heap);
    if (vi) vi->flags |= kVIFlagAttrCall;
    rec.typeHandle = typeHandle;
    rec.typeOffset = typeOffset;
    rec.readFlag = readFlag;
    // Once an item has forced a redraw, later items of the node go out as not last. If item 1 of 3
    // forces one, item 3 is sent with lastItem 0.
    rec.lastItem = gRedrawForced ? 0 : lastItem;
    rec.index = index;
    rec.datum = datum;
    UHandle viH = kx::HeapVI(heap);
    auto *suppress = ObjEditHooks().suppressBackup;
    // The hook answers the former setting, which is put back after the call, so nested calls leave
    // it as they found it.
    const Bool32 was = suppress && viH ? suppress(viH, 1) : 0;
    // The panel's window, or the engine's default port, is the drawing
    // port while the control changes (a read draws nothing).
    Wind window = reinterpret_cast<Wind>(
        static_cast<uintptr_t>(static_cast<uInt32>(kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootWindowWord))));
    Wind savedPort = nullptr;
    // The old port is restored only if this setup succeeded.
    const bool port = !readFlag && WSetup(window ? window : kAppWind, &savedPort) == 0;
    result = ObjSendCtrlOp(heap, obj, &rec, kCtrlOpCall);
    if (port) WRestore(savedPort);
    if (suppress && viH) suppress(viH, was);
    if (result & kAttrRedraw) gRedrawForced = 1;
    // Fetched anew because the operation may have moved or resized the record.
    if ((vi = VIRec(heap))) vi->flags &= ~kVIFlagAttrCall;
    if (result & kAttrMemFull) DBPrintf("!!! not enough memory for attribute to change");
    if (result & kAttrResultMask)
      DBPrintf("bad return val for %lx with idx %ld -- returned %lx", static_cast<unsigned long>(obj),
               static_cast<long>(index), static_cast<unsigned long>(result));
    const int32 id = rec.partID;
    // Part numbers from 0 to 83 and from 8001 to 8015 pass. Others are only printed and the result
    // stands.
    if (id < 0 || (id > 83 && (id < 8001 || id > 8015)))
      DBPrintf("bad partID for %lx with idx %ld -- partID %ld partOrder %ld", static_cast<unsigned long>(obj),
               static_cast<long>(index), static_cast<long>(id), static_cast<long>(rec.partOrder));
  }
  // Tests the caller's lastItem, not the record's, which may have been forced to 0. This also runs
  // when no path was found.
  if (lastItem) gRedrawForced = 0;
  return result;
}

namespace {

// A property node item: the descriptor's offset in the data-space type
// map, the item word (index in the low 31 bits, bit 31 read), the datum.
struct AttrItem {
  int32 typeOffset;
  // For example 0x80000005 is a read of index 5 and 0x00000005 a write of it.
  uInt32 word;
};

// The header is copied out, so the item needs no alignment, and the datum starts right behind its
// 8 bytes. The attribute call's result bits are not passed on.
MgErr AttrItemCall(OHeap fpHeap, int32 control, void *item, Bool32 last) {
  if (!item) return mgArgErr;
  AttrItem head;
  std::memcpy(&head, item, sizeof head);
  DoDDOAttrCall(fpHeap, control, nullptr, head.typeOffset, (head.word >> 31) & 1, last,
                static_cast<int32>(head.word & 0x7FFFFFFF), static_cast<uInt8 *>(item) + sizeof head);
  return mgNoErr;
}

}  // namespace

void RegisterCtrlOpMethodsOfClasses();
void RegisterDirFlagMethods();

// The hooks are set after both groups of methods are registered, so a call coming through them
// finds the methods in place.
void RegisterCtrlOpMethods() {
  RegisterCtrlOpMethodsOfClasses();
  RegisterDirFlagMethods();
  FPExecHooks().doDDOAttrCall = AttrItemCall;
  TextPartHooks().canOperate = CanOperateObj;
}
