// Generic lists and pointer lists.
#include "kxgnrclist.h"

#include <cstring>

#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"

namespace {

// Keeps lists of equal-sized elements in one handle, a 12-byte header followed by the elements,
// and pointer lists of fixed capacity. The element size is stored when a generic list is made and
// passed again on each later access, where Check compares the two before anything is touched.
// Slots between count and capacity are kept zero by clearing on creation, growth, deletion and
// count changes. Growing or trimming can move the block, so element addresses do not outlive such
// a call.
constexpr int32 kHeader = 12;

// Whether the list is usable with this element size; a wrong size, a null
// list or a count beyond the capacity is a consistency failure.
bool Check(GList list, int32 elementSize) {
  if (!list || !*list) {
    DBAssert(__FILE__, __LINE__, "null generic list");
    return false;
  }
  GListPtr p = *list;
  if (p->elementSize != elementSize || elementSize <= 0) {
    DBAssert(__FILE__, __LINE__, "generic list used with another element size");
    return false;
  }
  // Computed in 64 bits so that a large capacity cannot wrap round and pass the test. Ten elements
  // of 8 bytes need 12 + 80 = 92 bytes.
  int64 need = kHeader + static_cast<int64>(p->capacity) * elementSize;
  if (p->count < 0 || p->capacity < p->count || need > DSGetHandleSize(reinterpret_cast<UHandle>(list))) {
    DBAssert(__FILE__, __LINE__, "generic list count beyond its capacity");
    return false;
  }
  return true;
}

inline uInt8 *Elem(GList list, int32 index) { return (*list)->elements + index * (*list)->elementSize; }

// Handle bytes for a capacity, rounded up to 8; -1 when it does not fit.
int32 Bytes(int32 capacity, int32 elementSize, bool round) {
  int64 n = kHeader + static_cast<int64>(capacity) * elementSize;
  // Rounding comes before the limit test so that the rounded size is the one tested. Five elements
  // of 6 bytes take 42 bytes, rounded up to 48.
  if (round) n = (n + 7) & ~int64{7};
  return n > 0x7FFFFFF0 ? -1 : static_cast<int32>(n);
}

inline int32 Pin(int32 index, int32 hi) { return index < 0 ? 0 : index > hi ? hi : index; }

}  // namespace

extern "C" GList GListNew(int32 capacity, int32 elementSize) {
  if (capacity < 0 || elementSize <= 0) return nullptr;
  int32 bytes = Bytes(capacity, elementSize, false);
  if (bytes < 0) return nullptr;
  // The cleared block gives a count of 0. A capacity of 0 is allowed; the first insertion then has
  // to grow the list.
  GList list = reinterpret_cast<GList>(DSNewHClr(bytes));
  if (!list) return nullptr;
  (*list)->capacity = capacity;
  (*list)->elementSize = elementSize;
  return list;
}

// Header and elements share the handle, so this frees both; handles stored inside elements are not
// disposed.
extern "C" MgErr GListDispose(GList list) { return DSDisposeHandle(reinterpret_cast<UHandle>(list)); }

// A failed check also gives 0, so the result alone does not tell an empty list from an unusable
// one.
extern "C" int32 GListCount(GList list, int32 elementSize) { return Check(list, elementSize) ? (*list)->count : 0; }

// A full list grows by growBy elements, or gives mFullErr if growBy is not positive. The element
// must not lie in the list itself, since growing and shifting move its bytes before they are
// copied.
extern "C" MgErr GListInsert(GList list, const void *element, int32 elementSize, int32 growBy, int32 index) {
  if (!Check(list, elementSize)) return mgArgErr;
  int32 count = (*list)->count;
  if (count == (*list)->capacity) {
    if (growBy <= 0) return mFullErr;
    int32 capacity = (*list)->capacity + growBy;
    int32 bytes = capacity > 0 ? Bytes(capacity, elementSize, true) : -1;
    if (bytes < 0) return mFullErr;
    // The capacity is changed only after the resize succeeds, so the header never claims room that
    // was not obtained.
    MgErr err = DSSetHSzClr(reinterpret_cast<UHandle>(list), bytes);
    if (err) return err;
    (*list)->capacity = capacity;
  }
  // An index beyond the end appends and a negative one inserts at the front.
  index = Pin(index, count);
  MoveBlock(Elem(list, index), Elem(list, index + 1), (count - index) * elementSize);
  MoveBlock(element, Elem(list, index), elementSize);
  (*list)->count = count + 1;
  return mgNoErr;
}

extern "C" Bool32 GListDelete(GList list, void *elementOut, int32 elementSize, int32 index) {
  if (!Check(list, elementSize)) return 0;
  int32 count = (*list)->count;
  if (count == 0) {
    // The caller gets zeros rather than leftover bytes when there is nothing to delete.
    if (elementOut) ClearMem(elementOut, elementSize);
    return 0;
  }
  // Unlike GListGet, an index out of range is pinned: a large one deletes the last element.
  index = Pin(index, count - 1);
  if (elementOut) MoveBlock(Elem(list, index), elementOut, elementSize);
  MoveBlock(Elem(list, index + 1), Elem(list, index), (count - 1 - index) * elementSize);
  // With 4 elements and index 1, elements 2 and 3 move down and slot 3 is cleared.
  ClearMem(Elem(list, count - 1), elementSize);
  (*list)->count = count - 1;
  return 1;
}

extern "C" Bool32 GListGet(GList list, void *elementOut, int32 elementSize, int32 index) {
  if (Check(list, elementSize) && index >= 0 && index < (*list)->count) {
    MoveBlock(Elem(list, index), elementOut, elementSize);
    return 1;
  }
  if (elementOut && elementSize > 0) ClearMem(elementOut, elementSize);
  return 0;
}

extern "C" void *GListElemPtr(GList list, int32 elementSize, int32 index) {
  if (!Check(list, elementSize) || index < 0 || index >= (*list)->count) return nullptr;
  return Elem(list, index);
}

// Searches from the end, so the highest index wins among duplicates. The comparison is bytewise,
// so padding inside an element counts too.
extern "C" int32 GListFind(GList *listVariable, const void *element, int32 elementSize) {
  if (!listVariable || !Check(*listVariable, elementSize)) return -1;
  GList list = *listVariable;
  for (int32 i = (*list)->count - 1; i >= 0; --i)
    if (std::memcmp(Elem(list, i), element, elementSize) == 0) return i;
  return -1;
}

extern "C" Bool32 GListRemoveElem(GList *listVariable, const void *element, int32 elementSize) {
  int32 i = GListFind(listVariable, element, elementSize);
  return i >= 0 ? GListDelete(*listVariable, nullptr, elementSize, i) : 0;
}

extern "C" MgErr GListSetCount(GList list, int32 newCount, int32 elementSize) {
  if (!Check(list, elementSize)) return mgArgErr;
  if (newCount < 0) return mgArgErr;
  if (newCount > (*list)->capacity) {
    int32 bytes = Bytes(newCount, elementSize, false);
    if (bytes < 0) return mFullErr;
    MgErr err = DSSetHSzClr(reinterpret_cast<UHandle>(list), bytes);
    if (err) return err;
    (*list)->capacity = newCount;
  }
  int32 count = (*list)->count;
  // The span between the old and new count is cleared either way: 3 to 5 zeroes the new slots 3
  // and 4, and 5 to 3 wipes the same two.
  int32 lo = count < newCount ? count : newCount, hi = count < newCount ? newCount : count;
  ClearMem(Elem(list, lo), (hi - lo) * elementSize);
  (*list)->count = newCount;
  return mgNoErr;
}

extern "C" void GListTrim(GList list, int32 elementSize) {
  if (!Check(list, elementSize)) return;
  int32 bytes = Bytes((*list)->count, elementSize, true);
  // Rounding can make the wanted size larger than the block, which is then left alone.
  if (bytes < DSGetHandleSize(reinterpret_cast<UHandle>(list))) DSSetHandleSize(reinterpret_cast<UHandle>(list), bytes);
  (*list)->capacity = (*list)->count;
}

extern "C" MgErr GListCopy(GList list, GList *copyVariable, int32 elementSize) {
  if (!copyVariable || !Check(list, elementSize)) return mgArgErr;
  UHandle h = reinterpret_cast<UHandle>(list);
  // The variable goes in as the list and comes out as its duplicate. The copy is bytewise, so
  // pointers inside elements are shared by both lists.
  MgErr err = DSHandToHand(&h);
  *copyVariable = err ? nullptr : reinterpret_cast<GList>(h);
  return err;
}

extern "C" void GListSort(GList *listVariable, CompareProcPtr compare, int32 elementSize) {
  if (!listVariable || !Check(*listVariable, elementSize)) return;
  QSort((**listVariable)->elements, (**listVariable)->count, elementSize, compare);
}

extern "C" void GListSortWithArg(GList *listVariable, CompareWithArgProcPtr compare, void *argument,
                                 int32 elementSize) {
  if (!listVariable || !Check(*listVariable, elementSize)) return;
  QSortWithArg((**listVariable)->elements, (**listVariable)->count, elementSize, compare, argument);
}

// The list must already be in the order that compare defines.
extern "C" int32 GListBinSearch(GList list, const void *key, CompareProcPtr compare, int32 elementSize) {
  if (!Check(list, elementSize)) return -1;
  return BinSearch((*list)->elements, (*list)->count, elementSize, key, compare);
}

// Returns 0 on success and 1 when full, and never grows.
extern "C" int32 PtrListInsert(PtrList list, void *pointer, int32 index) {
  if (list->count >= list->capacity) return 1;
  index = Pin(index, list->count);
  MoveBlock(&list->entries[index], &list->entries[index + 1], (list->count - index) * static_cast<int32>(sizeof(void *)));
  list->entries[index] = pointer;
  ++list->count;
  return 0;
}

// Null means an empty list, or an entry that was itself null.
extern "C" void *PtrListDeleteAt(PtrList list, int32 index) {
  if (list->count <= 0) return nullptr;
  index = Pin(index, list->count - 1);
  void *p = list->entries[index];
  MoveBlock(&list->entries[index + 1], &list->entries[index],
            (list->count - 1 - index) * static_cast<int32>(sizeof(void *)));
  list->entries[--list->count] = nullptr;
  return p;
}
