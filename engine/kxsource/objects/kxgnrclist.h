/* Generic lists: a growable array of fixed-size elements in one relocatable
   DS handle (capacity, count and element size, then the elements). Every
   call passes the element size too, and the list checks it against the size
   it was made with, which catches a list handed to the wrong code. Slots
   beyond the count hold zero bytes.

   The pointer list is a fixed-capacity list of pointers in memory the caller
   owns. */
#ifndef KXGNRCLIST_H
#define KXGNRCLIST_H

#include "mgsort.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32 capacity;
  int32 count;
  int32 elementSize;
  uInt8 elements[1];
} GListRec, *GListPtr, **GList;

typedef struct {
  int32 capacity;
  int32 count;
  void *entries[1];
} PtrListRec, *PtrList;

GList GListNew(int32 capacity, int32 elementSize);
MgErr GListDispose(GList list);
int32 GListCount(GList list, int32 elementSize);
MgErr GListInsert(GList list, const void *element, int32 elementSize, int32 growBy, int32 index);
Bool32 GListDelete(GList list, void *elementOut, int32 elementSize, int32 index);
Bool32 GListGet(GList list, void *elementOut, int32 elementSize, int32 index);
void *GListElemPtr(GList list, int32 elementSize, int32 index);
int32 GListFind(GList *listVariable, const void *element, int32 elementSize);
Bool32 GListRemoveElem(GList *listVariable, const void *element, int32 elementSize);
MgErr GListSetCount(GList list, int32 newCount, int32 elementSize);
void GListTrim(GList list, int32 elementSize);
MgErr GListCopy(GList list, GList *copyVariable, int32 elementSize);
void GListSort(GList *listVariable, CompareProcPtr compare, int32 elementSize);
void GListSortWithArg(GList *listVariable, CompareWithArgProcPtr compare, void *argument, int32 elementSize);
int32 GListBinSearch(GList list, const void *key, CompareProcPtr compare, int32 elementSize);

int32 PtrListInsert(PtrList list, void *pointer, int32 index);
void *PtrListDeleteAt(PtrList list, int32 index);

#ifdef __cplusplus
}
static_assert(offsetof(GListRec, elements) == 12, "a generic list has a 12-byte header");
#endif

#endif
