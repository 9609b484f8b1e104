// Copying panel objects between heaps and the drop of the selection after
// a drag: moved inside a heap, copied into another, adopted by the new
// owner and selected there.
#include <vector>

#include "kxadopt.h"
#include "kxclasses.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "kxsize.h"
#include "mgdebug.h"
#include "mgtextedit.h"
#include "wservices.h"

using namespace kx::panel;

namespace {

constexpr int32 kFlagFixed = 0x100, kMem = 16, kReplyBounds = 0x80, kReplyAdded = 0x400, kReplyRange = 0x20;
constexpr uInt32 kModRangeSettings = 0x22000000, kModCreated = 0x80000001, kModDecorationPlaced = 0x80000020;
constexpr int32 kAdoptDone = 1, kAdoptMem = 2;

int32 Owner(OHeap heap, int32 obj) { return Word(heap, obj, 4); }
bool IsDCO(OHeap heap, int32 obj) { return KindOf(heap, obj) == kx::FourCC("DCO "); }

// Copies one object and, through its links, everything it holds; the copy
// of each is the original's scratch word.
int32 CopyDeep(OHeap src, int32 obj, OHeap dst, int32 owner, int32 depth) {
  if (!obj || depth > kMaxNesting || !kx::ObjBodyFits(src, obj, 4)) return 0;
  if (int32 done = kx::ObjScratch(src, obj)) return done;
  const int32 copy = ObjCopyToHeap(src, obj, dst);
  if (!copy) return -1;
  kx::ObjScratch(dst, copy) = src == dst ? copy : 0;
  const int32 cls = ClassOf(src, obj);
  if (HasHdr(dst, copy) && owner >= 0) kx::OHeapWord(dst, copy + 4) = owner;
  // Text records are the object's own.
  if (ObjIsA(src, obj, kClassLabel)) {
    TRec te = TextRecOf(src, obj);
    TRec dup = te ? TDuplicate(te, 0) : nullptr;
    if (te && !dup) return -1;
    kx::OHeapWord(dst, copy + kLabelText) = reinterpret_cast<int32>(dup);
  }
  // The lists it holds, each copied with its entries.
  std::vector<int32> listFields;
  if (HasHdr(src, obj) && Parts(src, obj)) listFields.push_back(offsetof(GrouperObjectRec, partsList));
  if (cls == kClassCluster || cls == kClassVariant || cls == kClassFrontPanel) {
    listFields.push_back(kClusterZPlaneList);
    listFields.push_back(kClusterDdoList);
  }
  for (int32 at : listFields) {
    const int32 list = Word(src, obj, at);
    if (!list || !ObjListIsValid(src, list)) continue;
    const std::vector<int32> entries = ListEntries(src, list);
    const int32 n = static_cast<int32>(entries.size());
    int32 newList = NewOHeapObj(dst, 8 + 4 * n, kClassList);
    if (!newList) return -1;
    kx::OHeapWord(dst, newList) = 0;
    for (int32 e : entries) {
      const int32 c = CopyDeep(src, e, dst, copy, depth + 1);
      if (c < 0 || ObjListInsert(dst, &newList, c, 0x7fffffff)) return -1;
    }
    kx::OHeapWord(dst, copy + at) = newList;
  }
  // The single inner object of a controller, array or refnum.
  int32 innerAt = 0;
  if (cls == kClassFPDataController) innerAt = offsetof(FrontPanelDataControllerRec, ddo);
  if (cls == kClassArray) innerAt = kArrayDdo;
  if (cls == kClassRefNum) innerAt = kRefNumDdo;
  if (innerAt) {
    const int32 c = CopyDeep(src, Word(src, obj, innerAt), dst, copy, depth + 1);
    if (c < 0) return -1;
    kx::OHeapWord(dst, copy + innerAt) = c;
  }
  return copy;
}

int32 CopyMethod(OHeap heap, int32 obj, ObjArg dst, ObjArg offset, ObjArg flags) {
  OHeap to = dst.Ptr<UPtr>();
  return PanelCopyObj(heap, obj, to ? to : heap, offset.Ptr<const Point>(), flags.Int());
}

void Inval(OHeap heap, int32 obj) {
  if (HasHdr(heap, obj) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

// The owner a dropped object goes back to when none is named: the
// controller's owner for a control, the top object for a top-level one.
int32 CurrentOwner(OHeap heap, int32 obj) {
  int32 o = Owner(heap, obj);
  if (o && IsDCO(heap, o)) o = Owner(heap, o);
  return o ? o : RootWord(heap, kRootTopWord);
}

bool Adoptable(OHeap heap, int32 owner) {
  return owner && HasHdr(heap, owner) && !ObjSlotIsErrorMethod(ClassOf(heap, owner), kMsgAdopt);
}

bool Suspends(OHeap heap, int32 obj) {
  return KindOf(heap, obj) == kx::FourCC("DDO ") && kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec)) &&
         (kx::ObjRec<DataDisplayObjectRec>(heap, obj)->dsw & 0x300) == 0x100;
}

// A copy into the destination (or this heap for the current owner),
// adopted there and selected in the dragged object's place. Decorations
// mark their VI as placed decorations, controls as created objects.
int32 CopyInto(OHeap heap, int32 obj, DropParam *d, bool decoration) {
  OHeap dst = d->destination;
  const bool sameHeap = dst == heap;
  int32 owner = d->newOwner;
  if (!owner) {
    if (!sameHeap) {
      DBAssert(__FILE__, __LINE__, "a drop into another heap without a new owner");
      return 0;
    }
    owner = CurrentOwner(heap, obj);
  }
  // A panel object becomes a diagram constant only through the diagram's
  // standard controls, which are not part of the panel: nothing happens.
  if (IsPanelHeap(heap) != IsPanelHeap(dst)) return 0;
  const int32 res = ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgCopy)
                        ? PanelCopyObj(heap, obj, dst, &d->offset, d->dropFlags & 0x100)
                        : ObjSendCopy(heap, obj, dst, &d->offset, d->dropFlags & 0x100);
  if (res == 43) return 0;
  if (res) return kMem;
  const int32 copy = kx::ObjScratch(heap, obj);
  if (!copy) {
    DBAssert(__FILE__, __LINE__, "a copy that left no forwarding link");
    return kMem;
  }
  const int32 adopted = Adoptable(dst, owner) ? ObjSendAdopt(dst, owner, copy, 0x7fffffff) : 0;
  if (adopted == kAdoptMem) return kMem;
  if (adopted != kAdoptDone) {
    WBeep();
    kx::UndoDisposeObj(dst, copy);
    return 0;
  }
  int32 result = kReplyAdded;
  if (!decoration && Suspends(dst, copy)) {
    kx::VIDocMod(kx::HeapVI(dst), kModRangeSettings);
    if (sameHeap) result |= kReplyRange;
  }
  // A control put into another panel keeps its key there, unless taken.
  if (!decoration && !sameHeap && CopyKeyNavSlot(heap, obj, dst, copy, 0) == 2) return kMem;
  Inval(dst, copy);
  kx::VIDocMod(kx::HeapVI(dst), decoration ? kModDecorationPlaced : kModCreated);
  if (sameHeap) {
    HeapReplaceSelectedObj(heap, obj, copy);
    if (decoration) result |= kReplyBounds;
  } else {
    HeapSelectObj(dst, copy);
  }
  return result;
}

int32 MoveInHeap(OHeap heap, int32 obj, DropParam *d) {
  int32 range = 0;
  Inval(heap, obj);
  const int32 fixed = Word(heap, obj, 0) & kFlagFixed;
  const int32 current = Owner(heap, obj);
  const int32 owner = d->newOwner;
  const bool ownDCO = current && IsDCO(heap, current) && Owner(heap, current) == owner;
  if (owner && owner != current && !fixed && !ownDCO && owner != CurrentOwner(heap, obj)) {
    const int32 r = Adoptable(heap, owner) ? ObjSendAdopt(heap, owner, obj, 0x7fffffff) : 0;
    if (r == kAdoptMem) return kMem;
    if (r != kAdoptDone) {
      WBeep();
      return 0;
    }
    kx::VIDocMod(kx::HeapVI(heap), 0x80000008);
    if (Suspends(heap, obj)) {
      kx::VIDocMod(kx::HeapVI(heap), kModRangeSettings);
      range = kReplyRange;
    }
  }
  const int32 cls = ClassOf(heap, owner);
  if (cls != kClassArray && cls != kClassRefNum) {
    if (PanelOffsetObj(heap, obj, d->offset)) return kMem;
    Inval(heap, obj);
  }
  kx::VIDocMod(kx::HeapVI(heap), 0x80001000);
  kx::ObjScratch(heap, obj) = obj;
  return kReplyBounds | range;
}

}  // namespace

int32 PanelCopyObj(OHeap heap, int32 obj, OHeap destination, const Point *offset, int32 flags) {
  const int32 copy = CopyDeep(heap, obj, destination, 0, 0);
  if (copy <= 0) return kMem;
  if (offset && (offset->v || offset->h)) OffsetObj(destination, copy, offset->v, offset->h);
  return 0;
}

int32 DropSelf(OHeap heap, int32 obj, DropParam *d) {
  if (!d || kx::ObjScratch(heap, obj)) return 0;
  const bool fixed = Word(heap, obj, 0) & kFlagFixed;
  if (d->destination) {
    if (fixed && !(d->dragFlags & kDragCopyFixed)) return 0;
    return CopyInto(heap, obj, d, false);
  }
  return MoveInHeap(heap, obj, d);
}

int32 DropDecoration(OHeap heap, int32 obj, DropParam *d) {
  if (!d || kx::ObjScratch(heap, obj)) return 0;
  if (d->destination) return (Word(heap, obj, 0) & kFlagFixed) ? 0 : CopyInto(heap, obj, d, true);
  return MoveInHeap(heap, obj, d);
}

int32 HeapDropSelection(OHeap heap, OHeap destination, int32 newOwner, Point offset, int32 dragFlags,
                        int32 dropFlags) {
  const int32 top = RootWord(heap, kRootTopWord);
  if (!top || ObjSlotIsErrorMethod(ClassOf(heap, top), kMsgTrackSelect)) return 0;
  const bool other = destination && destination != heap;
  const int32 claimed = BeginOHeapMarks(heap, 1);
  const int32 claimedDst = other ? BeginOHeapMarks(destination, 1) : 0;
  const int32 shown = HeapHideSelection(heap);
  DropParam d{newOwner, destination, offset, dragFlags, dropFlags, 0, 0};
  const int32 result = ObjSendTrackSelect(heap, top, &d, 12);
  if (claimedDst) EndOHeapMarks(destination);
  if (claimed) EndOHeapMarks(heap);
  if (shown) HeapShowSelection(heap);
  return result;
}

void RegisterCopyMethods() {
  for (int32 c : {kClassDataDisplayObject, kClassScale, kClassCosmetic, kClassGrouperObject, kClassFPDataController})
    ObjSetMethod<kMsgCopy>(c, CopyMethod);
}
