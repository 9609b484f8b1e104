// Changing the parts of a composite object: showing and hiding, adding,
// duplicating, deleting, replacing and renumbering parts, and fitting frames
// around their contents. Every change the user can undo is recorded with the
// undo layer before the object is touched. Parts lists come from heaps read
// from files: list entries that name no readable object are passed over, and
// a list is re-read after every step that may move it.
#include <vector>

#include "bigendian.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgrect.h"
#include "mgsort.h"
#include "kxparts.h"

namespace {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));

// The guard to pass before PartHdr is used on an offset: the object must be live and at least a
// part header long.
bool PartOK(OHeap heap, int32 p) { return kx::ObjLive(heap, p, kHdr); }

// The readable parts of an object, in list order, taken at once so that
// changes made while walking them do not disturb the walk.
std::vector<int32> Parts(OHeap heap, int32 obj) {
  // Holds heap offsets, not pointers, so entries stay usable when the heap block moves. Unreadable
  // entries are dropped, so an index here can differ from the index in the parts list.
  std::vector<int32> out;
  int32 list = kx::ObjPartsList(heap, obj);
  int32 n = ObjListCount(heap, list);
  out.reserve(static_cast<size_t>(n));
  for (int32 i = 0; i < n; ++i) {
    int32 p = ObjListEntry(heap, list, i);
    if (PartOK(heap, p)) out.push_back(p);
  }
  return out;
}

// The reference points into the heap's own memory, so use it within one statement and fetch it
// again after a call that may move the heap. The size of the owner is not checked here.
int32 &PartsListField(OHeap heap, int32 owner) { return kx::ObjRec<GrouperObjectRec>(heap, owner)->partsList; }

// The owner's parts list, made empty when the owner has none yet; 0 when
// the owner cannot hold one.
int32 EnsurePartsList(OHeap heap, int32 owner) {
  if (!kx::ObjLive(heap, owner, static_cast<int32>(sizeof(GrouperObjectRec)))) return 0;
  // The size check above makes the field readable; this one makes sure that the word at that place
  // really is a parts list, which holds for groupers and scales.
  if (!ObjIsA(heap, owner, kClassGrouperObject) && !ObjIsA(heap, owner, kClassScale)) return 0;
  if (PartsListField(heap, owner)) return kx::ObjPartsListLive(heap, owner);  // a damaged list is refused
  int32 list = kx::UndoNewObj(heap, 4, kClassList);
  // The field is written after the allocation and only when it succeeded, so on failure the owner
  // still has no list and the caller gets 0.
  if (list) PartsListField(heap, owner) = list;
  return list;
}

// Inserts into the owner's parts list through the undo layer and stores
// the list again (it may have moved).
MgErr PartsListInsert(OHeap heap, int32 owner, int32 part, int32 index) {
  int32 list = EnsurePartsList(heap, owner);
  if (!list) return mgArgErr;
  // The offset goes in by address so that the insert can hand back a new one. It is stored even
  // when an error comes back, or the owner could be left naming the old place.
  MgErr err = kx::UndoListInsert(heap, &list, part, index);
  PartsListField(heap, owner) = list;
  return err;
}

// A search for id 0 asks for the main part whatever its real id, which is then read from its
// header. 0 means that the owner has no main part.
int32 MainPartId(OHeap heap, int32 owner) {
  int32 main = ObjFindPart(heap, owner, 0, 0);
  return main ? kx::PartHdr(heap, main)->partID : 0;
}

// Returning 0 lets a caller report and give up in one return statement; callers that ignore the
// result report and carry on.
int32 Assert(int32 line, const char *what) {
  DBAssert("partedit", line, what);
  return 0;
}

// Invalidates twice because the bounds change in between: first the area the object leaves, then
// the area it takes.
void SetBoundsAndInval(OHeap heap, int32 obj, const Rect &r) {
  ObjSendInval(heap, obj);
  Rect copy = r;
  ObjSendSetBounds(heap, obj, &copy, 0);
  ObjSendInval(heap, obj);
}

}  // namespace

// Acts on each readable part with the id, whatever its order number. Parts already in the wanted
// state get no undo record, and the result is 1 only if some flag changed.
int32 ObjShowHideParts(OHeap heap, int32 obj, int32 partId, Bool32 show) {
  int32 changed = 0;
  for (int32 p : Parts(heap, obj)) {
    if (kx::PartHdr(heap, p)->partID != partId) continue;
    bool hidden = kx::PartHdr(heap, p)->flags & kObjFlagHidden;
    if (show && hidden) {
      kx::UndoBackupObj(heap, p);
      kx::PartHdr(heap, p)->flags &= ~kObjFlagHidden;
      // The flag is already cleared here, while the hiding branch below invalidates before setting
      // it: either way the message goes out while the part counts as visible.
      ObjSendInvalIfUnderstood(heap, p);
      changed = 1;
    } else if (!show && !hidden) {
      ObjSendInvalIfUnderstood(heap, p);
      kx::UndoBackupObj(heap, p);
      kx::PartHdr(heap, p)->flags |= kObjFlagHidden;
      changed = 1;
    }
  }
  return changed;
}

// Returns 128 for a diagram heap and 0 for a panel, but also 0 when a part is missing, so 0 alone
// does not tell failure.
int32 ObjShiftPartByWidth(OHeap heap, int32 obj, int32 referencePart) {
  bool diagram = OHeapKind(heap) == kOHeapKindBDHP;
  int32 target = ObjFindPart(heap, obj, diagram ? kPartFrame : kPartDigital, 0);
  if (!PartOK(heap, target) || !PartOK(heap, referencePart)) return Assert(__LINE__, "no part to shift");
  const ObjPartHeader *ref = kx::PartHdr(heap, referencePart);
  // Width and flag are taken out now because ref points into the heap and may not outlast the
  // messages sent below.
  int32 width = RectWidth(&ref->bounds);
  bool hidden = ref->flags & kObjFlagHidden;
  // In a panel a hidden reference part makes room to the right; in a
  // diagram the other way round.
  bool right = diagram ? !hidden : hidden;
  Rect r = kx::PartHdr(heap, target)->bounds;
  // Only the left edge moves, so the target changes width instead of travelling. With a hidden
  // reference part 20 wide, a left edge at 50 goes to 70 in a panel and to 30 in a diagram.
  r.left = static_cast<int16>(r.left + (right ? width : -width));
  SetBoundsAndInval(heap, target, r);
  return diagram ? 128 : 0;
}

int32 ObjAddPart(OHeap heap, int32 owner, int32 partId, int32 classIndex, int32 index, ObjArg where) {
  const ObjClassRec *rec = ObjClassRecByIndex(classIndex);
  // An unknown class and a failed allocation both give 0 and end in the same report.
  int32 part = rec ? kx::UndoNewObj(heap, rec->instanceSize, classIndex) : 0;
  if (!part) return Assert(__LINE__, "no memory for a new part");
  // Init hands back the offset to use from here on, so the one from the allocation is replaced and
  // checked again.
  part = ObjSendInit(heap, part, where, partId);
  if (!PartOK(heap, part)) return Assert(__LINE__, "a new part did not initialise");
  ObjPartHeader *h = kx::PartHdr(heap, part);
  h->owner = owner;
  int32 mainId = MainPartId(heap, owner);
  // The new part is tied to the main part by id, not by offset. Without a main part the field
  // keeps what Init left in it.
  if (mainId) kx::PartHdr(heap, part)->masterPart = static_cast<int16>(mainId);
  if (PartsListInsert(heap, owner, part, index)) Assert(__LINE__, "the parts list did not take a part");
  kx::UndoBackupObj(heap, owner);
  ObjSendInval(heap, part);
  return part;
}

int32 ObjDuplicatePart(OHeap heap, int32 owner, int32 partId, int32 order, int32 newOrder, ObjArg copyArgument,
                       Bool32 claimMarks) {
  int32 source = ObjFindPart(heap, owner, partId, order);
  if (!PartOK(heap, source) || !PartOK(heap, owner) || !kx::ObjPartsListLive(heap, owner)) return 0;
  // Makes room for the copy when its order number is taken. With orders 0, 1, 2 and newOrder 1,
  // the parts become 0, 2, 3 and the copy gets 1.
  if (ObjFindPart(heap, owner, partId, newOrder)) {
    for (int32 p : Parts(heap, owner)) {
      ObjPartHeader *h = kx::PartHdr(heap, p);
      if (h->partID == partId && h->partOrder >= newOrder) {
        kx::UndoBackupObj(heap, p);
        ++kx::PartHdr(heap, p)->partOrder;
      }
    }
  }
  // Looked up by offset, so the renumbering above does not matter even if it changed the source's
  // own order. The copy goes in at this index, or at 0 if the source is not found.
  int32 position = ObjListFind(heap, kx::ObjPartsListLive(heap, owner), source);
  bool claimed = false;
  // Scratch words carry the result of the copy: the copy's offset is read from the source's
  // scratch word below. An old value there would be taken for a copy, so the words must be cleared
  // first.
  if (claimMarks) {
    // A first claim clears every scratch word; a nested one clears none.
    claimed = true;
    // A nested claim turns claimMarks off so that the clearing by hand below runs, while claimed
    // stays true so that this claim too is matched by EndOHeapMarks.
    if (!BeginOHeapMarks(heap, 1)) claimMarks = 0;
  }
  if (!claimMarks) {
    const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, source));
    int32 kind = rec ? rec->kindCode : 0;
    if (kind == kx::FourCC("DDO "))
      ObjClearPartMarks(heap, source);
    else if (kind == kx::FourCC("COSM"))
      kx::ObjScratch(heap, source) = 0;
    else
      Assert(__LINE__, "duplicating a part that is neither a control nor a decoration");
  }
  ObjSendCopy(heap, source, heap, copyArgument, 0);
  // Must be read before the marks are given up, since the scratch words belong to this copy only
  // while the claim lasts.
  int32 copy = kx::ObjScratch(heap, source);
  if (claimed) EndOHeapMarks(heap);
  if (!PartOK(heap, copy)) return Assert(__LINE__, "a part could not be copied");
  ObjPartHeader *c = kx::PartHdr(heap, copy);
  c->owner = owner;
  c->partOrder = static_cast<int16>(newOrder);
  if (PartsListInsert(heap, owner, copy, position < 0 ? 0 : position))
    Assert(__LINE__, "the parts list did not take a part");
  kx::UndoBackupObj(heap, owner);
  return copy;
}

// Takes a part out of the owner's list and disposes of it through the undo layer. The returned
// offset names an object already disposed of, so use it as a yes or no, not to reach the part.
int32 ObjDeletePart(OHeap heap, int32 owner, int32 partId, int32 order, Bool32 renumber) {
  if (!PartOK(heap, owner) || !kx::ObjPartsListLive(heap, owner)) return 0;
  int32 part = ObjFindPart(heap, owner, partId, order);
  if (part && !PartOK(heap, part)) part = 0;
  // Closes the gap in the numbering: deleting order 1 from 0, 1, 2, 3 turns 2 and 3 into 1 and 2.
  // This runs even when no part with that order was found.
  if (renumber) {
    for (int32 p : Parts(heap, owner)) {
      ObjPartHeader *h = kx::PartHdr(heap, p);
      if (h->partID == partId && h->partOrder > order) {
        kx::UndoBackupObj(heap, p);
        --kx::PartHdr(heap, p)->partOrder;
      }
    }
  }
  if (!part) return 0;
  // Sent while the part still has its owner and its place in the list; both are taken away next.
  ObjSendInval(heap, part);
  kx::UndoBackupObj(heap, part);
  kx::PartHdr(heap, part)->owner = 0;
  int32 list = kx::ObjPartsListLive(heap, owner);
  int32 at = ObjListFind(heap, list, part);
  if (at >= 0) {
    kx::UndoListDeleteAt(heap, &list, at);
    PartsListField(heap, owner) = list;
  }
  kx::UndoBackupObj(heap, owner);
  // The part gets its dispose message while it still exists; the undo layer then takes the object
  // itself.
  ObjSendDispose(heap, part);
  kx::UndoDisposeObj(heap, part);
  return part;
}

void ObjMutateParts(OHeap heap, int32 owner, int32 partId, int32 newClass) {
  // Nothing is backed up unless a part with the id exists. The order asked for, 0x7fffffff, lies
  // above anything the 16-bit partOrder can store.
  if (!PartOK(heap, owner) || !kx::ObjPartsListLive(heap, owner) || !ObjFindPart(heap, owner, partId, 0x7fffffff))
    return;
  kx::UndoBackupObj(heap, owner);
  int32 list = kx::ObjPartsListLive(heap, owner);
  // The list is backed up as an object of its own, apart from the owner, and the offset is stored
  // again because the backup takes it by address.
  kx::UndoBackupDataObj(heap, &list);
  PartsListField(heap, owner) = list;
  const ObjClassRec *rec = ObjClassRecByIndex(newClass);
  if (!rec) {
    Assert(__LINE__, "replacing parts by an unknown class");
    return;
  }
  // Each replacement goes into the same list entry, so the count and the remaining indexes stay
  // valid; the list offset is fetched anew on each pass.
  for (int32 i = ObjListCount(heap, kx::ObjPartsListLive(heap, owner)) - 1; i >= 0; --i) {
    int32 old = ObjListEntry(heap, kx::ObjPartsListLive(heap, owner), i);
    if (!PartOK(heap, old) || kx::PartHdr(heap, old)->partID != partId) continue;
    // Order and bounds are saved before the old part goes, because the new one takes over its
    // number and position.
    int32 order = kx::PartHdr(heap, old)->partOrder;
    Rect was = kx::PartHdr(heap, old)->bounds;
    kx::UndoBackupObj(heap, old);
    kx::PartHdr(heap, old)->owner = 0;
    ObjSendInval(heap, old);
    ObjSendDispose(heap, old);
    kx::UndoDisposeObj(heap, old);
    int32 made = kx::UndoNewObj(heap, rec->instanceSize, newClass);
    if (made) made = ObjSendInit(heap, made, 0, partId);
    if (!PartOK(heap, made)) {
      Assert(__LINE__, "a replacing part did not initialise");
      return;
    }
    ObjPartHeader *h = kx::PartHdr(heap, made);
    h->owner = owner;
    h->partOrder = static_cast<int16>(order);
    list = kx::ObjPartsListLive(heap, owner);
    kx::UndoListReplace(heap, &list, old, made);
    PartsListField(heap, owner) = list;
    ObjSendSetDirFlag(heap, made);
    const Rect &now = kx::PartHdr(heap, made)->bounds;
    // Brings the new top left corner onto the old one and keeps the new part's own size. An old
    // corner at top 10, left 20 and a new one at 0, 0 give a shift of 10 down and 20 right.
    Point d{static_cast<int16>(was.top - now.top), static_cast<int16>(was.left - now.left)};
    ObjSendOffset(heap, made, &d);
    ObjSendInval(heap, made);
  }
}

namespace {

// Pairs a part with its place in the walk, which serves to break ties in the sort.
struct Numbered {
  int32 part, position;
};

// Sorts by id, then order, then list position. Positions are unique, so no two entries compare
// equal and the result does not depend on the sort being stable. Headers are read from the heap at
// each comparison, so offsets must stay valid throughout.
int32 CompareNumbered(const void *a, const void *b, void *arg) {
  OHeap heap = static_cast<OHeap>(arg);
  const Numbered &x = *static_cast<const Numbered *>(a), &y = *static_cast<const Numbered *>(b);
  const ObjPartHeader *hx = kx::PartHdr(heap, x.part), *hy = kx::PartHdr(heap, y.part);
  if (hx->partID != hy->partID) return hx->partID < hy->partID ? -1 : 1;
  if (hx->partOrder != hy->partOrder) return hx->partOrder < hy->partOrder ? -1 : 1;
  return x.position < y.position ? -1 : (x.position > y.position ? 1 : 0);
}

}  // namespace

// Gives the parts of each id the orders 0, 1, 2 and so on without gaps or duplicates: 0, 2, 2, 5
// becomes 0, 1, 2, 3, with the two equal ones kept in list order. Returns 1 when a number changed.
int32 ObjRenumberParts(OHeap heap, int32 owner) {
  // Type definitions and plain groupers may lack a main part; for other classes this is reported,
  // and the renumbering still goes on.
  if (!ObjFindPart(heap, owner, 0, 0)) {
    int32 cls = OHeapObjClass(heap, owner);
    if (cls != kClassTypeDefinition && cls != kClassGrouperObject) Assert(__LINE__, "an object without a main part");
  }
  std::vector<Numbered> sorted;
  int32 position = 0;
  for (int32 p : Parts(heap, owner)) sorted.push_back({p, position++});
  if (sorted.empty()) return 0;
  QSortWithArg(sorted.data(), static_cast<int32>(sorted.size()), static_cast<int32>(sizeof(Numbered)),
               CompareNumbered, heap);
  int32 changed = 0, order = 0, previousId = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    ObjPartHeader *h = kx::PartHdr(heap, sorted[i].part);
    // The test on i is needed because previousId starts at 0, which could equal the first part's
    // id and start its numbering at 1.
    order = (i > 0 && h->partID == previousId) ? order + 1 : 0;
    previousId = h->partID;
    if (h->partOrder != order) {
      kx::UndoBackupObj(heap, sorted[i].part);
      // The header is fetched again instead of using h, since the backup may have moved the heap.
      kx::PartHdr(heap, sorted[i].part)->partOrder = static_cast<int16>(order);
      changed = 1;
    }
  }
  return changed;
}

// ---- Frame fitting ----

namespace {

// Sets the frame's bounds when they change: the object is invalidated, the
// frame takes its rectangle, the object's bounds are set again and it is
// invalidated once more. 1 when the frame changed.
int32 SetFrame(OHeap heap, int32 obj, int32 frame, const Rect &r) {
  if (!PartOK(heap, frame) || !PartOK(heap, obj)) return 0;
  // An unchanged rectangle ends here, so fitting a frame that already fits sends no messages and
  // reports no change.
  if (DEqualRect(&kx::PartHdr(heap, frame)->bounds, &r)) return 0;
  ObjSendInval(heap, obj);
  Rect fr = r;
  ObjSendSetBounds(heap, frame, &fr, 0);
  Rect ob = kx::PartHdr(heap, obj)->bounds;
  ObjSendSetBounds(heap, obj, &ob, 0);
  ObjSendInval(heap, obj);
  return 1;
}

// The frame's margins around the content area, edge by edge (positive when
// the frame is larger).
Rect FrameMargins(OHeap heap, int32 frame, int32 content) {
  // The subtraction is turned round for bottom and right so that outward is positive on all four
  // edges. Frame top 10 and content top 15 give 5; frame bottom 100 and content bottom 96 give 4.
  const Rect &f = kx::PartHdr(heap, frame)->bounds, &c = kx::PartHdr(heap, content)->bounds;
  return Rect{static_cast<int16>(c.top - f.top), static_cast<int16>(c.left - f.left),
              static_cast<int16>(f.bottom - c.bottom), static_cast<int16>(f.right - c.right)};
}

}  // namespace

int32 ArrayFitFrame(OHeap heap, int32 array) {
  if (!kx::ObjBodyFits(heap, array, kArrayORC + 4)) return 0;
  int32 elem = kx::OHeapWord(heap, array + kArrayDdo);
  if (!PartOK(heap, elem)) return 0;
  int32 frame = ObjFindPart(heap, array, kPartFrame, 0), content = ObjFindPart(heap, array, kPartContent, 0);
  if (!frame || !content) return Assert(__LINE__, "an array without frame or content area");
  const int16 *nrc = reinterpret_cast<const int16 *>(*heap + array + kArrayNRC);
  const int16 *orc = reinterpret_cast<const int16 *>(*heap + array + kArrayORC);
  Rect cell = kx::PartHdr(heap, elem)->bounds;
  // With element borders each cell takes one more pixel on every side, so the step between cells
  // grows by 2.
  if (kx::PartHdr(heap, array)->flags & kDDOFlagEltBorder) DInsetRect(&cell, -1, -1);
  int32 h = RectHeight(&cell), w = RectWidth(&cell);
  Rect block;
  // The element stands at row orc[0] and column orc[1] of the block, so the block starts that many
  // cells before it. The nrc values are one less than the counts: a cell 20 high at top 100 with
  // orc[0] 2 and nrc[0] 4 gives 60 to 160.
  block.top = static_cast<int16>(cell.top - orc[0] * h);
  block.left = static_cast<int16>(cell.left - orc[1] * w);
  block.bottom = static_cast<int16>(block.top + (nrc[0] + 1) * h);
  block.right = static_cast<int16>(block.left + (nrc[1] + 1) * w);
  const Rect &f = kx::PartHdr(heap, frame)->bounds, &c = kx::PartHdr(heap, content)->bounds;
  // The top margin also serves for the bottom and the left one for the right. With a top margin of
  // 5, a block from 60 to 160 gives a frame from 55 to 165.
  int32 dv = c.top - f.top, dh = c.left - f.left;
  DInsetRect(&block, -dh, -dv);
  return SetFrame(heap, array, frame, block);
}

int32 ObjFitFrameToPart(OHeap heap, int32 obj) {
  // The word right after the grouper record holds the contained part.
  constexpr int32 kContained = static_cast<int32>(sizeof(GrouperObjectRec));
  if (!kx::ObjBodyFits(heap, obj, kContained + 4)) return 0;
  int32 inner = kx::OHeapWord(heap, obj + kContained);
  if (!PartOK(heap, inner)) return 0;
  int32 frame = ObjFindPart(heap, obj, kPartFrame, 0), content = ObjFindPart(heap, obj, kPartContent, 0);
  if (!frame || !content) return Assert(__LINE__, "an object without frame or content area");
  Rect r = kx::PartHdr(heap, inner)->bounds;
  // Compares with the content area, not the frame: when the contained part already fills it, the
  // frame is left alone.
  if (DEqualRect(&r, &kx::PartHdr(heap, content)->bounds)) return 0;
  // A fixed border of 5 on each side: a part from 10 to 50 gets a frame from 5 to 55.
  DInsetRect(&r, -5, -5);
  return SetFrame(heap, obj, frame, r);
}

int32 ClusterFitFrame(OHeap heap, int32 cluster, int32 margin) {
  if (!kx::ObjBodyFits(heap, cluster, kClusterDdoList + 4)) return 0;
  int32 frame = ObjFindPart(heap, cluster, kPartFrame, 0), content = ObjFindPart(heap, cluster, kPartContent, 0);
  if (!frame || !content) return Assert(__LINE__, "a cluster without frame or content area");
  int32 list = kx::OHeapWord(heap, cluster + kClusterDdoList);
  int32 n = ObjListCount(heap, list);
  bool any = false;
  Rect u{};
  for (int32 i = 0; i < n; ++i) {
    int32 e = ObjListEntry(heap, list, i);
    // Hidden elements take no room, so hiding one lets the frame shrink at the next fit.
    if (!PartOK(heap, e) || (kx::PartHdr(heap, e)->flags & kObjFlagHidden)) continue;
    Rect b = kx::PartHdr(heap, e)->bounds;
    // The first rectangle is taken as it is, so the zero rectangle in u does not enter the union.
    if (!any)
      u = b;
    else
      DUnionRect(&b, &u);
    any = true;
  }
  if (!any) return 0;
  // First the free space around the elements, then the frame's own border. With elements starting
  // at left 30, margin 4 and a frame 3 outside the content, the frame's left edge becomes 23.
  DInsetRect(&u, -margin, -margin);
  Rect m = FrameMargins(heap, frame, content);
  u.top = static_cast<int16>(u.top - m.top);
  u.left = static_cast<int16>(u.left - m.left);
  u.bottom = static_cast<int16>(u.bottom + m.bottom);
  u.right = static_cast<int16>(u.right + m.right);
  const Rect &f = kx::PartHdr(heap, frame)->bounds;
  int32 flags = kx::PartHdr(heap, cluster)->flags;
  // The flags are the cluster's. In a direction in which it may not grow, the frame keeps its
  // present edges, whatever the elements need.
  if (!(flags & kDDOFlagGrowH)) {
    u.left = f.left;
    u.right = f.right;
  }
  if (!(flags & kDDOFlagGrowV)) {
    u.top = f.top;
    u.bottom = f.bottom;
  }
  return SetFrame(heap, cluster, frame, u);
}

int32 StackFitParts(OHeap heap, int32 obj, int32 templatePart) {
  int32 changed = 0;
  // Without a template this pass is skipped and only the stacking below is done.
  if (templatePart && PartOK(heap, templatePart)) {
    int32 fromText = ObjFindPart(heap, templatePart, kPartDigital, 0);
    for (int32 p : Parts(heap, obj)) {
      if (p == templatePart || kx::PartHdr(heap, p)->partID != kPartStacked) continue;
      int32 text = ObjFindPart(heap, p, kPartDigital, 0);
      if (!fromText || !text) continue;
      kx::CopyTextPartText(heap, fromText, text);
      Rect tb = kx::PartHdr(heap, text)->bounds;
      // Part and text are sent their own bounds again, the text first, so that both can settle
      // around the new text. The change is reported even if the text was the same.
      ObjSendSetBounds(heap, text, &tb, 0);
      Rect pb = kx::PartHdr(heap, p)->bounds;
      ObjSendSetBounds(heap, p, &pb, 0);
      changed = 1;
    }
  }
  // From the end of the list: each stacked part's top meets the bottom of
  // the one placed before it.
  std::vector<int32> parts = Parts(heap, obj);
  bool have = false;
  int32 bottom = 0;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    ObjPartHeader *h = kx::PartHdr(heap, *it);
    if (h->partID != kPartStacked) continue;
    // A part of order 0 stays where it is and acts as an anchor, its bottom being the line for the
    // next. If that line is 40 and the next top is 45, the part moves by -5.
    if (have && h->partOrder != 0 && h->bounds.top != bottom) {
      Point d{static_cast<int16>(bottom - h->bounds.top), 0};
      ObjSendOffset(heap, *it, &d);
      changed = 1;
    }
    have = true;
    // Read from the heap again, because the part may just have moved and h may be out of date.
    bottom = kx::PartHdr(heap, *it)->bounds.bottom;
  }
  int32 sized = ObjFindPart(heap, obj, kPartIndexStack, 0);
  // The enclosing part ends 2 below the last stacked one, so a bottom of 90 gives 92. Without
  // stacked parts bottom is still its initial 0, which is why have is tested first.
  if (have && sized && kx::PartHdr(heap, sized)->bounds.bottom != bottom + 2) {
    ObjSendInval(heap, sized);
    Rect r = kx::PartHdr(heap, sized)->bounds;
    r.bottom = static_cast<int16>(bottom + 2);
    ObjSendSetBounds(heap, sized, &r, 0);
    Rect ob = kx::PartHdr(heap, obj)->bounds;
    ObjSendSetBounds(heap, obj, &ob, 0);
    ObjSendInval(heap, sized);
    changed = 1;
  }
  return changed;
}
