// The owners' handling of their parts' and elements' reply flags.
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxparts.h"
#include "kxrange.h"
#include "kxselect.h"
#include "mgdebug.h"

using namespace kx::panel;

namespace {

constexpr int32 kRange = 0x20;
// The owners clear the swap and dispose bits as they carry them out; bits left in the result go on
// to the next owner. kPanelRefit is different: it is a flag in the owner's part header, not a
// reply bit.
constexpr int32 kSwap = 0x4000, kDisposeMe = 0x8000, kSwapNoUndo = 0x4000000, kBounds = 0x80, kAdded = 0x400, kMem = 16, kPanelRefit = 0x80000;

bool ValidPartId(int32 id) { return (id >= 0 && id <= 83) || (id >= 8001 && id <= 8015); }

void SetOwner(OHeap heap, int32 obj, int32 owner) {
  if (HasHdr(heap, obj)) kx::PartHdr(heap, obj)->owner = owner;
}

// Replaces old by copy in the list held at owner + at.
bool ListSwap(OHeap heap, int32 owner, int32 at, int32 oldObj, int32 copy, bool undo) {
  // A local copy of the list word is used because the undoable replacement takes its address and
  // may change it, so it is stored back afterwards. False means that the old object was not listed
  // and nothing was altered.
  int32 list = Word(heap, owner, at);
  if (ListFind(heap, list, oldObj) < 0) return false;
  if (undo)
    kx::UndoListReplace(heap, &list, oldObj, copy);
  else
    ObjListReplace(heap, list, oldObj, copy);
  kx::OHeapWord(heap, owner + at) = list;
  return true;
}

void Refit(OHeap heap, int32 obj) {
  if (!ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgSetBounds)) ObjSendSetBounds(heap, obj, nullptr, 0);
}

// kArrayChanged is a part header flag, while kValueChanged is a reply bit, the same 0x8 that a
// Boolean returns after a write.
constexpr int32 kArrayChanged = 0x10000, kValueChanged = 0x8;

void Inval(OHeap heap, int32 obj) {
  if (!ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

// A part's change of bounds moves more than the part: the control is
// redrawn around its new bounds when other parts follow that part, when it
// is customised, when it shows a suspended range, or when a Boolean's text
// sits centred on its button.
bool RedrawAround(OHeap heap, int32 control, int32 partID) {
  if (ObjHasPartKind(heap, control, partID)) return true;
  if (auto *edited = PanelHooks().isCtlEditPart; edited && edited(heap, control)) return true;
  if (IsDDOKind(heap, control) && kx::ObjBodyFits(heap, control, sizeof(DataDisplayObjectRec)) &&
      (kx::ObjRec<DataDisplayObjectRec>(heap, control)->dsw & 0x300) == 0x100)
    return true;
  if (partID != 22) return false;
  const int32 text = ObjFindPart(heap, control, 22, 0);
  return text && kx::PartHdr(heap, text)->masterPart == 21 && kx::PartHdr(heap, text)->howGrow == 15 &&
         (kx::PartHdr(heap, text)->flags & 0x10);
}

// The single inner object of an owner (an array's element, a refnum's or a
// controller's control) replaced by its copy, or disposed.
// Disposes the object a copy replaced; with undo it goes to the undo list
// instead. True when that fails.
bool DisposeReplaced(OHeap heap, int32 child, bool undo) {
  if (!undo) return ObjDispose(heap, child) != 0;
  // The Dispose message goes out while the object is still in place; only then is it handed to the
  // undo list.
  if (!ObjSlotIsErrorMethod(ClassOf(heap, child), kMsgDispose)) ObjSendDispose(heap, child);
  return kx::UndoDisposeObj(heap, child) != 0;
}

// Works on the slot at owner + at. When inner is given it names the child and is updated to the
// copy, or to 0, so the caller does not go on with a replaced object.
int32 SwapInner(OHeap heap, int32 owner, int32 at, int32 *inner, int32 flags, bool controlsOnly) {
  const int32 child = inner ? *inner : Word(heap, owner, at);
  if (flags & (kSwap | kSwapNoUndo)) {
    // If both swap bits are set, the undoable form is used.
    const bool undo = flags & kSwap;
    // The replaced child leads to its copy through its forward word. If that gives nothing or the
    // child itself, the request is dropped and its bits cleared, so that no owner further up tries
    // it again.
    const int32 copy = kx::OHeapForward(heap, child);
    if (!copy || copy == child) {
      DBAssert(__FILE__, __LINE__, "an element's copy missing");
      return flags & ~(kSwap | kSwapNoUndo);
    }
    if (controlsOnly && !IsDDOKind(heap, copy)) {
      DBAssert(__FILE__, __LINE__, "an element copy that is not a control");
      return flags & ~(kSwap | kSwapNoUndo);
    }
    // All the backups come before the first write, so they hold the old state, and a failure
    // returns with the slot untouched.
    if (undo && (kx::UndoBackupObj(heap, owner) || kx::UndoBackupObj(heap, copy) || kx::UndoBackupObj(heap, child)))
      return kMem;
    kx::OHeapWord(heap, owner + at) = copy;
    SetOwner(heap, copy, owner);
    // The child is cut loose from the owner before it is disposed, when the slot already names the
    // copy.
    SetOwner(heap, child, 0);
    if (DisposeReplaced(heap, child, undo)) return kMem;
    if (inner) *inner = copy;
    flags &= ~(kSwap | kSwapNoUndo);
  }
  if (flags & kDisposeMe) {
    // Read from the slot again, because a swap just above may have put the copy there.
    const int32 current = Word(heap, owner, at);
    if (current) {
      if (kx::UndoBackupObj(heap, owner)) return kMem;
      kx::OHeapWord(heap, owner + at) = 0;
      if (kx::UndoDisposeObj(heap, current)) return kMem;
    }
    if (inner) *inner = 0;
    flags &= ~kDisposeMe;
  }
  return flags;
}

// The reference is valid only for an object that passes HasDsw, which checks both the kind and
// that the body is large enough.
int16 &Dsw(OHeap heap, int32 obj) { return kx::ObjRec<DataDisplayObjectRec>(heap, obj)->dsw; }
bool HasDsw(OHeap heap, int32 obj) {
  return IsDDOKind(heap, obj) && kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec));
}

// A control's range settings reach its digital displays (parts 8001, and
// theirs in turn).
void CopyDswToDisplays(OHeap heap, int32 control, int16 dsw, int32 depth) {
  // The depth limit ends the recursion even if parts were nested in a loop.
  if (depth > kMaxNesting) return;
  for (int32 part : ListEntries(heap, Parts(heap, control))) {
    if (!HasDsw(heap, part) || kx::PartHdr(heap, part)->partID != kPartDigitalOf) continue;
    Dsw(heap, part) = dsw;
    CopyDswToDisplays(heap, part, dsw, depth + 1);
  }
}

// The range settings changed (0x20): the out-of-range indicator follows;
// when it came or went, the owner is redrawn around its new bounds.
int32 RangeSettingsChanged(OHeap heap, int32 owner, int32 flags) {
  if (SetRangeIndicator(heap, owner) & kBounds) {
    // Invalidating before the refit covers the old bounds, and the call after it covers the new
    // ones. kBounds is added so that the next owner also reacts to the change of size.
    Inval(heap, owner);
    Refit(heap, owner);
    flags |= kBounds;
  }
  Inval(heap, owner);
  return flags;
}

}  // namespace

// The no-undo bit is hidden from DDOCheckReply and put back in the result, so it travels up
// unhandled. A reply of 0x4000080 is treated as 0x80 and returns with 0x4000000 still set.
int32 ScaleCheckReply(OHeap heap, int32 scale, int32 *part, int32 partID, int32 flags) {
  // As a control's parts, without the copy that skips undo.
  return DDOCheckReply(heap, scale, part, partID, flags & ~kSwapNoUndo) | (flags & kSwapNoUndo);
}

int32 ClusterCheckReply(OHeap heap, int32 cluster, int32 *elt, int32 flags) {
  if (!flags) return 0;
  // The replacement comes first, so range settings are handled with the new element in place. On
  // failure it returns kMem alone, which lacks the kRange bit, and the next step falls away.
  if (flags & (kSwap | kDisposeMe | kSwapNoUndo)) flags = ReplaceEltByCopy(heap, cluster, elt, flags);
  if (flags & kRange) flags = RangeSettingsChanged(heap, cluster, flags);
  return flags;
}

int32 ArrayCheckReply(OHeap heap, int32 array, int32 *elt, int32 flags) {
  if (!flags) return 0;
  flags = SwapInner(heap, array, kArrayDdo, elt, flags, true);
  if ((flags & kRange) && HasDsw(heap, array)) {
    // Read after SwapInner, so that a fresh copy supplies the settings and not the element it
    // replaced.
    const int32 e = Word(heap, array, kArrayDdo);
    const int32 from = HasDsw(heap, e) ? (Dsw(heap, e) & 0x3E0) : 0xE0;
    // Only the bits in 0x3E0 are taken over. An array with 0x105 and an element with 0x2A0 give
    // 0x005 | 0x2A0 = 0x2A5. An element without such settings, or none at all, contributes 0xE0.
    Dsw(heap, array) = static_cast<int16>((Dsw(heap, array) & ~0x3E0) | from);
    flags = RangeSettingsChanged(heap, array, flags);
  }
  if (kx::PartHdr(heap, array)->flags & kArrayChanged) {
    if (!ObjSlotIsErrorMethod(ClassOf(heap, array), kMsgInval)) ObjSendInval(heap, array, kInvalWhole);
    // The mark is used once: it is cleared here and passed up as a changed value. A reply of 0
    // returns earlier and leaves it for a later call.
    kx::PartHdr(heap, array)->flags &= ~kArrayChanged;
    flags |= kValueChanged;
  }
  return flags;
}

int32 RefNumCheckReply(OHeap heap, int32 refnum, int32 *elt, int32 flags) {
  if (!flags) return 0;
  flags = SwapInner(heap, refnum, kRefNumDdo, elt, flags, true);
  // This must come before the bounds test, because the indicator can appear or vanish and add
  // kBounds to the reply.
  if (flags & kRange) flags |= SetRangeIndicator(heap, refnum);
  if (flags & kBounds) ObjFitFrameToPart(heap, refnum);
  return flags;
}

int32 FPDCOCheckReply(OHeap heap, int32 dco, int32 *control, int32 flags) {
  if (!flags) return 0;
  const int32 at = offsetof(FrontPanelDataControllerRec, ddo);
  const int32 child = control ? *control : Word(heap, dco, at);
  if ((flags & kSwap) && child) {
    const int32 copy = kx::OHeapForward(heap, child);
    if (copy && copy != child && !IsDDOKind(heap, copy)) {
      // Not a control: the controller itself is replaced by the copy.
      if (kx::UndoBackupObj(heap, dco) || kx::UndoBackupObj(heap, child)) return 2;
      kx::OHeapWord(heap, dco + at) = 0;
      // The copy becomes the controller's own forward object. The swap bit stays in the returned
      // flags, so the controller's owner is asked to make the replacement in turn.
      kx::OHeapWord(heap, dco - 8) = copy;
      SetOwner(heap, child, 0);
      if (!ObjSlotIsErrorMethod(ClassOf(heap, child), kMsgDispose)) ObjSendDispose(heap, child);
      if (kx::UndoDisposeObj(heap, child)) return kMem;
      if (control) *control = copy;
      return flags;
    }
    if (const int32 label = ObjFindPart(heap, child, kPartLabel, 0); label && kx::UndoBackupObj(heap, label)) return 2;
  }
  // The dispose request is kept from SwapInner and put back afterwards, so it reaches the
  // controller's owner instead of emptying the slot here.
  flags = SwapInner(heap, dco, at, control, flags & ~kDisposeMe, true) | (flags & kDisposeMe);
  // The controller takes its control's range settings.
  if (const int32 c = Word(heap, dco, at); (flags & kRange) && HasDsw(heap, c)) {
    int16 &dsw = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dco.dsw;
    dsw = static_cast<int16>((dsw & ~0x3E0) | (Dsw(heap, c) & 0x3E0));
  }
  return flags;
}

int32 DDOCheckReply(OHeap heap, int32 control, int32 *part, int32 partID, int32 flags) {
  if (!flags) return 0;
  const int32 partsAt = offsetof(GrouperObjectRec, partsList);
  const int32 child = part ? *part : 0;
  if (flags & kDisposeMe) {
    if (child && kx::UndoDisposeObj(heap, child)) return kMem;
    if (part) *part = 0;
    flags &= ~kDisposeMe;
  } else if (flags & (kSwap | kSwapNoUndo)) {
    const bool undo = flags & kSwap;
    const int32 copy = kx::OHeapForward(heap, child);
    // The forward test runs before ListSwap, so a missing copy leaves the parts list as it was.
    // The early return also skips the range and bounds work below.
    if (!copy || copy == child || !ListSwap(heap, control, partsAt, child, copy, undo)) {
      DBAssert(__FILE__, __LINE__, "a part's copy missing or the part not in its owner's parts");
      return flags & ~(kSwap | kSwapNoUndo);
    }
    if (undo && (kx::UndoBackupObj(heap, control) || kx::UndoBackupObj(heap, child))) return kMem;
    SetOwner(heap, child, 0);
    SetOwner(heap, copy, control);
    if (undo) {
      if (!ObjSlotIsErrorMethod(ClassOf(heap, child), kMsgDispose)) ObjSendDispose(heap, child);
      if (kx::UndoDisposeObj(heap, child)) return kMem;
    } else {
      ObjDispose(heap, child);
    }
    if (part) *part = copy;
    flags &= ~(kSwap | kSwapNoUndo);
  }
  if ((flags & kRange) && HasDsw(heap, control) && ClassOf(heap, control) != kClassTypeDefinition) {
    CopyDswToDisplays(heap, control, Dsw(heap, control), 0);
    // The indicator's result may add kBounds, which is why the bounds are handled after the range
    // settings.
    flags |= SetRangeIndicator(heap, control);
    Inval(heap, control);
  }
  if (flags & kBounds) {
    // An odd part number is only reported; the refit still takes place.
    if (!ValidPartId(partID)) DBPrintf("bad partID in DDOCheckReply -- partID %ld\n", static_cast<long>(partID));
    if (RedrawAround(heap, control, partID)) {
      // The first call covers the area the control occupied and the one after the refit covers its
      // new area, so nothing stale remains if it shrank or moved.
      Inval(heap, control);
      Refit(heap, control);
      Inval(heap, control);
    } else {
      Refit(heap, control);
    }
  }
  return flags;
}

// An owner keeps two lists: kClusterDdoList for data elements and kClusterZPlaneList for every
// element. Replacement must keep both right even when the copy is of another kind than the child.
int32 ReplaceEltByCopy(OHeap heap, int32 owner, int32 *elt, int32 flags) {
  const int32 child = elt ? *elt : 0;
  if (flags & (kSwap | kSwapNoUndo)) {
    const bool undo = flags & kSwap;
    const int32 copy = kx::OHeapForward(heap, child);
    if (!copy || copy == child) {
      DBAssert(__FILE__, __LINE__, "an element's copy missing");
      return flags & ~(kSwap | kSwapNoUndo);
    }
    if (undo && (kx::UndoBackupObj(heap, owner) || kx::UndoBackupObj(heap, child))) return kMem;
    const int32 kind = KindOf(heap, copy);
    const bool data = kind == kx::FourCC("DCO ") || kind == kx::FourCC("DDO ");
    if (data) {
      // A data element replacing a data element keeps its place in the order. If the child was not
      // in the data list, as with a decoration, the copy is inserted at 0x7fffffff, beyond any
      // real index.
      if (!ListSwap(heap, owner, kClusterDdoList, child, copy, undo)) {
        int32 list = Word(heap, owner, kClusterDdoList);
        if (kx::UndoListInsert(heap, &list, copy, 0x7fffffff)) return kMem;
        kx::OHeapWord(heap, owner + kClusterDdoList) = list;
      }
    } else {
      int32 list = Word(heap, owner, kClusterDdoList);
      const int32 at = ListFind(heap, list, child);
      // The copy holds no data, so the child's entry is removed rather than replaced, and the
      // later entries move up.
      if (at >= 0) {
        kx::UndoListDeleteAt(heap, &list, at);
        kx::OHeapWord(heap, owner + kClusterDdoList) = list;
      }
    }
    if (!ListSwap(heap, owner, kClusterZPlaneList, child, copy, undo))
      DBAssert(__FILE__, __LINE__, "an element not in its owner's zPlaneList");
    SetOwner(heap, copy, owner);
    SetOwner(heap, child, 0);
    if (DisposeReplaced(heap, child, undo)) return kMem;
    if (elt) *elt = copy;
    return flags & ~(kSwap | kSwapNoUndo);
  }
  if (flags & kDisposeMe) {
    for (int32 at : {int32(kClusterDdoList), int32(kClusterZPlaneList)}) {
      int32 list = Word(heap, owner, at);
      const int32 i = ListFind(heap, list, child);
      // An element without data is missing from the first list, which is normal, so the loop
      // simply goes on to the second.
      if (i < 0) continue;
      kx::UndoListDeleteAt(heap, &list, i);
      kx::OHeapWord(heap, owner + at) = list;
    }
    if (child && kx::UndoDisposeObj(heap, child)) return kMem;
    if (elt) *elt = 0;
    flags &= ~kDisposeMe;
  }
  return flags;
}

int32 PanelCheckReply(OHeap heap, int32 owner, int32 *child, int32 flags) {
  if (!flags) return 0;
  if (child && *child && (flags & (kSwap | kDisposeMe | kSwapNoUndo))) {
    kx::PartHdr(heap, owner)->flags |= kPanelRefit;
    flags = ReplaceEltByCopy(heap, owner, child, flags);
    // After a failed replacement the panel's bounds are not marked dirty; the failure goes
    // straight to the caller.
    if (flags & kMem) return flags;
  }
  // A changed size or an added object can alter the extent of the panel's contents, so the owner
  // is flagged for a refit and the hook, if set, is told.
  if (flags & (kBounds | kAdded)) {
    kx::PartHdr(heap, owner)->flags |= kPanelRefit;
    if (auto *dirty = PanelHooks().heapMarkBoundsDirty) dirty(heap);
  }
  return flags;
}
