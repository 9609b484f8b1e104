// Finding and enumerating the parts of a composite panel object. Part lists
// come from heaps read from files, so every offset taken from a list is
// checked to lie inside the heap before its fields are read.
#include <cstring>

#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgerrors.h"
#include "mgstring.h"

namespace kx {

bool ObjBodyFits(OHeap heap, int32 obj, int32 bytes) {
  if (!heap || !*heap || obj <= 0 || (obj & 3) || bytes < 0) return false;
  const OHeapHdr *hd = reinterpret_cast<const OHeapHdr *>(*heap);
  if (obj < hd->firstBlock + kOHeapBlockHdrSize) return false;
  // end is the offset of the heap's last byte.
  return static_cast<int64>(obj) + bytes - 1 <= hd->end && GetOHeapObjSize(heap, obj) >= bytes;
}

bool ObjLive(OHeap heap, int32 obj, int32 bytes) {
  return ObjBodyFits(heap, obj, bytes) && CheckOHeapObjID(heap, obj) == mgNoErr;
}

int32 ObjPartsList(OHeap heap, int32 obj) {
  if (!ObjBodyFits(heap, obj, static_cast<int32>(sizeof(GrouperObjectRec)))) return 0;
  if (!ObjIsA(heap, obj, kClassGrouperObject) && !ObjIsA(heap, obj, kClassScale)) return 0;
  int32 list = ObjRec<GrouperObjectRec>(heap, obj)->partsList;
  return ObjListIsValid(heap, list) ? list : 0;
}

int32 ObjPartsListLive(OHeap heap, int32 obj) {
  int32 list = ObjPartsList(heap, obj);
  return list && ObjLive(heap, list, 4) ? list : 0;
}

int32 ObjClassIndexesOfName(const char *name, int32 *out, int32 max) {
  uInt8 pname[256];
  size_t n = std::strlen(name);
  if (n > 255) return 0;
  pname[0] = static_cast<uInt8>(n);
  std::memcpy(pname + 1, name, n);
  int32 found = 0;
  for (int32 i = 1; i < kObjClassTableSize && found < max; ++i) {
    const ObjClassRec *rec = ObjClassRecByIndex(i);
    if (rec && rec->methodCount > 0 && PStrCmp(rec->name, pname) == 0) out[found++] = i;
  }
  return found;
}

OHeap HeapLinkedHeap(OHeap heap) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  if (!ObjBodyFits(heap, root, 4 * (kRootLinkedHeapWord + 1))) return nullptr;
  return reinterpret_cast<OHeap>(OHeapWord(heap, root + 4 * kRootLinkedHeapWord));
}

}  // namespace kx

namespace {

// Calls f(part) for every readable part of the object, in list order,
// until f answers true; the list is re-read on each step.
template <class F>
void ForEachPart(OHeap heap, int32 obj, F f) {
  int32 list = kx::ObjPartsList(heap, obj);
  int32 n = ObjListCount(heap, list);
  for (int32 i = 0; i < n; ++i) {
    int32 part = ObjListEntry(heap, list, i);
    if (!kx::ObjBodyFits(heap, part, static_cast<int32>(sizeof(ObjPartHeader)))) continue;
    if (f(part)) return;
  }
}

}  // namespace

int32 ObjFindPart(OHeap heap, int32 obj, int32 partId, int32 order) {
  int32 found = 0;
  if (partId == 0) {
    ForEachPart(heap, obj, [&](int32 p) {
      const ObjPartHeader *h = kx::PartHdr(heap, p);
      if (h->masterPart == 0 && h->partID != kPartNotMain) found = p;
      return false;
    });
  } else if (order == 0x7fffffff) {
    int32 best = 0;
    ForEachPart(heap, obj, [&](int32 p) {
      const ObjPartHeader *h = kx::PartHdr(heap, p);
      if (h->partID == partId && (!found || h->partOrder > best)) {
        found = p;
        best = h->partOrder;
      }
      return false;
    });
  } else {
    ForEachPart(heap, obj, [&](int32 p) {
      const ObjPartHeader *h = kx::PartHdr(heap, p);
      if (h->partID == partId && h->partOrder == order) found = p;
      return found != 0;
    });
  }
  return found;
}

int32 ObjPartsAllHidden(OHeap heap, int32 obj, int32 partId) {
  int32 all = 1;
  ForEachPart(heap, obj, [&](int32 p) {
    const ObjPartHeader *h = kx::PartHdr(heap, p);
    if (h->partID == partId && !(h->flags & kObjFlagHidden)) all = 0;
    return all == 0;
  });
  return all;
}

int32 ObjHasPartKind(OHeap heap, int32 obj, int32 value) {
  if (value == 0) return 0;
  int32 has = 0;
  ForEachPart(heap, obj, [&](int32 p) {
    has = kx::PartHdr(heap, p)->masterPart == value;
    return has != 0;
  });
  return has;
}

void ObjClearPartMarks(OHeap heap, int32 obj) {
  // The scratch word lies in the block header: a list entry that names no
  // live object must not be written through, or a block's size is lost.
  if (!kx::ObjLive(heap, obj, 0)) return;
  kx::ObjScratch(heap, obj) = 0;
  ForEachPart(heap, obj, [&](int32 p) {
    if (kx::ObjLive(heap, p, 0)) kx::ObjScratch(heap, p) = 0;
    return false;
  });
}
