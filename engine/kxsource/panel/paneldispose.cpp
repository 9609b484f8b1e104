// The Dispose methods of the panel classes (kxpanelinit.h): what an object
// owns is taken apart, every change backed up first, before the caller
// frees the object.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kximageref.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxblink.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxconpane.h"
#include "mgdebug.h"

using namespace kx::panel;

namespace {

// The one failure these methods report on their own account. DisavowParts returns the same number
// as a plain 2, so the two must stay equal.
constexpr MgErr kMem = 2;
constexpr uInt32 kModPartChanged = 0x80000080, kModDisposed = 0x80000002;
constexpr int32 kClassFPTerminal = 22;

// The offset counts bytes from the start of the object, and the result is a reference, so callers
// both read a field and clear it through this call.
int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }
int32 Owner(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj)->owner; }
// Guards the sends below: it is false for object 0, for a body shorter than four bytes and for a
// class whose slot still holds the error method.
bool Understands(OHeap heap, int32 obj, int slot) {
  return obj && kx::ObjBodyFits(heap, obj, 4) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), slot);
}
// True means the backup failed, so callers leave with kMem on true and must not change the object.
bool Backup(OHeap heap, int32 obj) { return kx::UndoBackupObj(heap, obj) != mgNoErr; }


// The owner let go of the object: 0, or 2.
MgErr OwnerDisavow(OHeap heap, int32 obj) {
  // An object without an owner, or whose owner has no Disavow method, counts as let go. Of the
  // owner's answers only 2 stops the disposal.
  const int32 owner = Owner(heap, obj);
  if (!owner || !Understands(heap, owner, kMsgDisavow)) return mgNoErr;
  return ObjSendDisavow(heap, owner, obj) == 2 ? kMem : mgNoErr;
}

// A contained object: the field cleared, the object backed up, its owner
// cleared, sent Dispose and freed.
MgErr ReleaseContained(OHeap heap, int32 obj, int32 at) {
  const int32 child = W(heap, obj, at);
  if (!child) return mgNoErr;
  // This write is not backed up here: the caller must have backed up obj before calling.
  W(heap, obj, at) = 0;
  if (Backup(heap, child)) return kMem;
  // With the owner at 0 the child's own Dispose skips OwnerDisavow, so no message comes back to
  // the object that is being taken apart.
  kx::PartHdr(heap, child)->owner = 0;
  return DisposeAndFree(heap, child);
}

// A list: sent Dispose (which disposes its elements) and freed.
MgErr ReleaseList(OHeap heap, int32 obj, int32 at) {
  const int32 list = W(heap, obj, at);
  if (!list) return mgNoErr;
  W(heap, obj, at) = 0;
  return DisposeAndFree(heap, list);
}

// A list freed without Dispose (its elements are disposed elsewhere).
MgErr FreeOnly(OHeap heap, int32 obj, int32 at) {
  const int32 list = W(heap, obj, at);
  if (!list) return mgNoErr;
  W(heap, obj, at) = 0;
  return kx::UndoDisposeObj(heap, list);
}

// A nonzero partID marks the object as a part of something else, which is reported as a changed
// part. With partID 0 the disposal itself is reported.
void DocMod(OHeap heap, int32 obj) {
  kx::VIDocMod(kx::HeapVI(heap), kx::PartHdr(heap, obj)->partID ? kModPartChanged : kModDisposed);
}

// The key slot the object is bound to cleared: the list backed up, the
// slot cleared, the Front Panel backed up.
MgErr ClearKeySlot(OHeap heap, int32 obj) {
  if (!IsPanelHeap(heap)) return mgNoErr;
  const int32 fp = FrontPanelOf(heap);
  const int32 keys = fp ? Word(heap, fp, kFPKeyMappingList) : 0;
  if (!keys || !ObjListIsValid(heap, keys)) return mgNoErr;
  int32 slot = -1;
  // The search is clipped to kKeySlotCount even when the list is longer, and the first match ends
  // it.
  for (int32 i = 0, n = std::min<int32>(ObjListCount(heap, keys), kKeySlotCount); i < n && slot < 0; ++i)
    if (ObjListEntry(heap, keys, i) == obj) slot = i;
  if (slot < 0) return mgNoErr;
  if (Backup(heap, keys)) return kMem;
  // Entries follow the list's leading four bytes, four bytes each, so slot 3 is at byte 16. The
  // entry is zeroed rather than removed, which keeps the other slots at their indexes.
  W(heap, keys, 4 + 4 * slot) = 0;
  if (Backup(heap, fp)) return kMem;
  W(heap, fp, kFPKeyMappingList) = keys;
  return mgNoErr;
}

// The steps every display object ends with.
int32 DDODispose(OHeap heap, int32 obj) {
  // Derived classes back the object up before they come here. The call is repeated because this is
  // also a Dispose method in its own right.
  if (Backup(heap, obj)) return kMem;
  if (const int32 owner = Owner(heap, obj)) {
    if (ClassOf(heap, owner) == kClassFPDataController)
      if (const int32 label = ObjFindPart(heap, obj, kPartLabel, 0); label && Backup(heap, label)) return kMem;
    // The owner is told while the parts list is still attached. The list is released only after
    // the owner has let go.
    if (MgErr err = OwnerDisavow(heap, obj)) return err;
  }
  if (MgErr err = ReleaseList(heap, obj, offsetof(GrouperObjectRec, partsList))) return err;
  // Type ids are shared by every object of the heap with the same
  // descriptor: an object lets go of its id by forgetting it; the slot
  // stays for the others (the type list's compaction drops unused ids).
  kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc = 0;
  if (IsPanelHeap(heap) && VIKind(heap) == 2) BlinkRemove(heap, obj);
  ReleaseInitMade(heap, obj);
  if (Understands(heap, obj, kMsgUnload)) ObjSendUnload(heap, obj);
  if (MgErr err = ClearKeySlot(heap, obj)) return err;
  // DocMod reads partID from the object, so this has to run before DisposeAndFree releases the
  // memory.
  DocMod(heap, obj);
  return mgNoErr;
}

// The Z plane list goes through ListDispose and takes the elements with it. The second list is
// only freed, so its entries are not sent Dispose again from there.
int32 ClusterDispose(OHeap heap, int32 obj) {
  if (Backup(heap, obj)) return kMem;
  if (MgErr err = ReleaseList(heap, obj, kClusterZPlaneList)) return err;
  if (MgErr err = FreeOnly(heap, obj, kClusterDdoList)) return err;
  return DDODispose(heap, obj);
}

// The key list goes before the contents. ClearKeySlot then reads 0 for it and returns at once for
// the controls disposed by ClusterDispose, instead of searching and backing up the list for each
// one.
int32 FPDispose(OHeap heap, int32 obj) {
  if (Backup(heap, obj)) return kMem;
  if (MgErr err = FreeOnly(heap, obj, kFPConPane)) return err;
  if (MgErr err = FreeOnly(heap, obj, kFPKeyMappingList)) return err;
  return ClusterDispose(heap, obj);
}

// At is the byte offset of the field that holds the contained object. That object is disposed and
// freed first, then the common ending runs on the container.
template <int32 At>
int32 ContainerDispose(OHeap heap, int32 obj) {
  if (Backup(heap, obj)) return kMem;
  if (MgErr err = ReleaseContained(heap, obj, At)) return err;
  return DDODispose(heap, obj);
}

// A decoration ends here without DDODispose, as it has no parts list, type or key slot to release.
// The change is reported as a part change whatever its partID is.
int32 DecorationDispose(OHeap heap, int32 obj) {
  if (Backup(heap, obj)) return kMem;
  if (MgErr err = OwnerDisavow(heap, obj)) return err;
  ReleaseInitMade(heap, obj);
  if (Understands(heap, obj, kMsgUnload)) ObjSendUnload(heap, obj);
  kx::VIDocMod(kx::HeapVI(heap), kModPartChanged);
  return mgNoErr;
}

int32 GrouperDispose(OHeap heap, int32 obj) {
  if (Backup(heap, obj)) return kMem;
  if (kx::ObjPartsList(heap, obj)) {
    // The grouper's owner has to let go of the nested parts too, and DisavowParts walks the very
    // list that the next step frees.
    if (DisavowParts(heap, obj, Owner(heap, obj)) == 2) return kMem;
    if (MgErr err = ReleaseList(heap, obj, offsetof(GrouperObjectRec, partsList))) return err;
  }
  if (MgErr err = OwnerDisavow(heap, obj)) return err;
  DocMod(heap, obj);
  return mgNoErr;
}

int32 ListDispose(OHeap heap, int32 list) {
  if (!ObjListIsValid(heap, list)) return mgNoErr;
  // A copy of the entries: disposing may change the list.
  std::vector<int32> entries;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) entries.push_back(ObjListEntry(heap, list, i));
  for (int32 e : entries) {
    // Empty entries and entries without an object header are passed over, not treated as errors.
    if (!e || !HasHdr(heap, e)) continue;
    // A nested list gets neither a backup nor a cleared owner here. DisposeAndFree brings it back
    // into this method, which treats its entries one by one.
    if (ClassOf(heap, e) == kClassList) {
      if (MgErr err = DisposeAndFree(heap, e)) return err;
      continue;
    }
    if (Backup(heap, e)) return kMem;
    kx::PartHdr(heap, e)->owner = 0;
    if (Understands(heap, e, kMsgDispose))
      if (MgErr err = ObjSendDispose(heap, e)) return err;
    // The owner was set to 0 above, so a nonzero value means the element was given a new owner
    // during its Dispose. Such an element is kept.
    if (Owner(heap, e) == 0)
      if (MgErr err = kx::UndoDisposeObj(heap, e)) return err;
  }
  return mgNoErr;
}

int32 FPDCODispose(OHeap heap, int32 dco) {
  if (Backup(heap, dco)) return kMem;
  if (MgErr err = OwnerDisavow(heap, dco)) return err;
  // The diagram's terminals of this controller.
  if (const int32 cross = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dco.termList) {
    // The list lives in this heap, but its entries are objects of the linked diagram heap, so each
    // check, backup and disposal of a terminal uses diagram.
    OHeap diagram = kx::HeapLinkedHeap(heap);
    if (diagram && ObjListIsValid(heap, cross)) {
      for (int32 i = 0, n = ObjListCount(heap, cross); i < n; ++i) {
        const int32 term = ObjListEntry(heap, cross, i);
        if (!term || !HasHdr(diagram, term)) continue;
        if (ClassOf(diagram, term) != kClassFPTerminal) {
          DBAssert(__FILE__, __LINE__, "a controller's terminal list holds an object of another class");
          continue;
        }
        if (Backup(diagram, term)) return kMem;
        // The terminal forgets this controller before its own Dispose runs, so it cannot reach
        // back to an object that is half taken apart.
        kx::ObjRec<TerminalRec>(diagram, term)->dco = 0;
        if (MgErr err = DisposeAndFree(diagram, term)) return err;
      }
    }
    kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dco.termList = 0;
    // Freed without Dispose, because ListDispose would look up the entries in this heap while they
    // belong to the diagram.
    if (MgErr err = kx::UndoDisposeObj(heap, cross)) return err;
  }
  kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dco.typeDesc = 0;
  const int32 fp = FrontPanelOf(heap);
  // The terminal number comes from the file: only one of the pane is
  // unassigned.
  if (const int32 terminal = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->conNum; terminal >= 0) {
    const int32 pane = fp ? Word(heap, fp, kFPConPane) : 0;
    if (terminal < ConPaneCount(heap, pane)) ConPaneUnassignTerm(heap, pane, terminal);
  }
  if (fp && Word(heap, fp, kFPStartLink) == dco) W(heap, fp, kFPStartLink) = 0;
  // The control goes last. Its field in the controller is covered by the backup at the top of this
  // method.
  return ReleaseContained(heap, dco, offsetof(FrontPanelDataControllerRec, ddo));
}

}  // namespace

// Object 0 is a success. If Dispose fails, the object is not freed and the error goes up to the
// caller.
MgErr DisposeAndFree(OHeap heap, int32 obj) {
  if (!obj) return mgNoErr;
  if (Understands(heap, obj, kMsgDispose))
    if (MgErr err = ObjSendDispose(heap, obj)) return err;
  return kx::UndoDisposeObj(heap, obj);
}

// Parts of a nested grouper are reported to the same outer owner before the grouper itself. The
// entries are copied first because an owner may change the list while it lets go. With owner 0 the
// walk sends nothing. The result is 2 on failure, else 0.
int32 DisavowParts(OHeap heap, int32 grouper, int32 owner) {
  const int32 parts = kx::ObjPartsList(heap, grouper);
  std::vector<int32> entries;
  for (int32 i = 0, n = parts ? ObjListCount(heap, parts) : 0; i < n; ++i) entries.push_back(ObjListEntry(heap, parts, i));
  for (int32 p : entries) {
    if (!p || !HasHdr(heap, p)) continue;
    if (ClassOf(heap, p) == kClassGrouperObject && DisavowParts(heap, p, owner) == 2) return 2;
    if (owner && Understands(heap, owner, kMsgDisavow) && ObjSendDisavow(heap, owner, p) == 2) return 2;
  }
  return 0;
}

// Methods are set per class. A variant is taken apart like a cluster, and the array, refnum and
// graph classes share one body that differs only in the field offset.
void RegisterDisposeMethods() {
  for (int32 c : {kClassCosmetic, kClassLabel, kClassMultiCosmetic, kClassBigMultiCosmetic, kClassMultiLabel,
                  kClassBigMultiLabel, kClassSelLabel})
    ObjSetMethod<kMsgDispose>(c, DecorationDispose);
  ObjSetMethod<kMsgDispose>(kClassGrouperObject, GrouperDispose);
  ObjSetMethod<kMsgDispose>(kClassDataDisplayObject, DDODispose);
  ObjSetMethod<kMsgDispose>(kClassCluster, ClusterDispose);
  ObjSetMethod<kMsgDispose>(kClassVariant, ClusterDispose);
  ObjSetMethod<kMsgDispose>(kClassFrontPanel, FPDispose);
  ObjSetMethod<kMsgDispose>(kClassArray, ContainerDispose<kArrayDdo>);
  ObjSetMethod<kMsgDispose>(kClassRefNum, ContainerDispose<kRefNumDdo>);
  ObjSetMethod<kMsgDispose>(kClassGraphChart, ContainerDispose<offsetof(GraphRec, legendLbl)>);
  ObjSetMethod<kMsgDispose>(kClassList, ListDispose);
  ObjSetMethod<kMsgDispose>(kClassFPDataController, FPDCODispose);
}
