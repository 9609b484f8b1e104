// Object lists. Bodies grow by 16 bytes (four entries) at a time and give
// space back only when 16 or more bytes are spare, so that alternating
// insertions and removals do not resize the object each time. Searches run
// from the end: recently added objects are looked up most.
#include "kxobjlist.h"

#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"

namespace {

inline int32 *Entries(OHeap h, int32 list) { return reinterpret_cast<int32 *>(*h + list); }

bool Valid(OHeap h, int32 list) {
  if (!h || !list) return false;
  const OHeapHdr *hd = reinterpret_cast<const OHeapHdr *>(*h);
  if ((list & 3) || list < hd->firstBlock + kOHeapBlockHdrSize || list > hd->end - 3) return false;
  // The size word must describe a body inside the heap: an offset into the
  // middle of another object (a damaged link) reads a word that is not one.
  int32 size = GetOHeapObjSize(h, list);
  if (size < 4 || static_cast<int64>(list) + size - 1 > hd->end) return false;
  int32 count = Entries(h, list)[0];
  return count >= 0 && count <= (size - 4) / 4;
}

bool CheckValid(OHeap h, int32 list) {
  if (Valid(h, list)) return true;
  DBAssert(__FILE__, __LINE__, "invalid object list");
  return false;
}

// Shrinks the body in place (a smaller size never moves an object).
void ShrinkTo(OHeap h, int32 list, int32 size) {
  int32 v = list;
  ResizeOHeapObj(h, &v, size);
}

}  // namespace

Bool32 ObjListIsValid(OHeap heap, int32 list) { return Valid(heap, list); }

int32 ObjListCount(OHeap heap, int32 list) { return Valid(heap, list) ? Entries(heap, list)[0] : 0; }

int32 ObjListEntry(OHeap heap, int32 list, int32 index) {
  if (!Valid(heap, list) || index < 0 || index >= Entries(heap, list)[0]) return 0;
  return Entries(heap, list)[1 + index];
}

MgErr ObjListInsert(OHeap heap, int32 *listVariable, int32 value, int32 index) {
  if (!listVariable || !CheckValid(heap, *listVariable)) return mgArgErr;
  int32 body = GetOHeapObjSize(heap, *listVariable);
  int32 count = Entries(heap, *listVariable)[0];
  if (body < count * 4 + 8) {
    MgErr err = ResizeOHeapObj(heap, listVariable, (body + 16) & ~15);
    if (err) return err;
  }
  int32 *e = Entries(heap, *listVariable);
  if (index < 0) index = 0;
  if (index > count) index = count;
  MoveBlock(e + 1 + index, e + 2 + index, (count - index) * 4);
  e[1 + index] = value;
  e[0] = count + 1;
  return mgNoErr;
}

int32 ObjListDeleteAt(OHeap heap, int32 list, int32 index) {
  if (!CheckValid(heap, list)) return 0;
  int32 *e = Entries(heap, list);
  int32 count = e[0];
  if (count == 0) return 0;
  if (index < 0) index = 0;
  if (index > count - 1) index = count - 1;
  int32 value = e[1 + index];
  MoveBlock(e + 2 + index, e + 1 + index, (count - 1 - index) * 4);
  e[count] = 0;
  e[0] = count - 1;
  int32 body = GetOHeapObjSize(heap, list);
  if (body > count * 4 + 16) ShrinkTo(heap, list, (body & 15) ? (body & ~15) : body - 16);
  return value;
}

int32 ObjListFind(OHeap heap, int32 list, int32 value) {
  if (!CheckValid(heap, list)) return -1;
  const int32 *e = Entries(heap, list);
  for (int32 i = e[0] - 1; i >= 0; --i)
    if (e[1 + i] == value) return i;
  return -1;
}

Bool32 ObjListRemove(OHeap heap, int32 list, int32 value) {
  if (!value) {
    DBAssert(__FILE__, __LINE__, "removing 0 from an object list");
    return 0;
  }
  int32 i = ObjListFind(heap, list, value);
  if (i < 0) return 0;
  ObjListDeleteAt(heap, list, i);
  return 1;
}

int32 ObjListReplace(OHeap heap, int32 list, int32 oldValue, int32 newValue) {
  int32 i = ObjListFind(heap, list, oldValue);
  if (i >= 0) Entries(heap, list)[1 + i] = newValue;
  return i;
}

Bool32 ObjListMoveToFront(OHeap heap, int32 list, int32 value) {
  int32 i = ObjListFind(heap, list, value);
  if (i < 0) {
    if (Valid(heap, list)) DBAssert(__FILE__, __LINE__, "moving a value that is not in the list");
    return 0;
  }
  if (i == 0) return 0;
  int32 *e = Entries(heap, list);
  MoveBlock(e + 1, e + 2, i * 4);
  e[1] = value;
  return 1;
}

void ObjListCompact(OHeap heap, int32 list) {
  if (!CheckValid(heap, list)) return;
  int32 *e = Entries(heap, list);
  int32 count = e[0], kept = 0;
  for (int32 i = 0; i < count; ++i)
    if (e[1 + i]) e[1 + kept++] = e[1 + i];
  for (int32 i = kept; i < count; ++i) e[1 + i] = 0;
  e[0] = kept;
  int32 want = (kept * 4 + 4 + 15) & ~15;
  if (GetOHeapObjSize(heap, list) > want) ShrinkTo(heap, list, want);
}
