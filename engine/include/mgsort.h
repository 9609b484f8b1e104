/* Sorting and searching arrays of fixed-size elements, and HObjList: a
   growable list of 32-bit entries (object references, pointers) kept in a
   relocatable AZ handle. */
#ifndef MGSORT_H
#define MGSORT_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A comparison answers negative, zero or positive. */
typedef int32 (*CompareProcPtr)(const void *a, const void *b);
typedef int32 (*CompareWithArgProcPtr)(const void *a, const void *b, void *arg);

/* Sorts count elements of size bytes at base, in place. Not stable. */
void QSort(void *base, int32 count, int32 size, CompareProcPtr compare);
/* As QSort, passing arg to every comparison. */
void QSortWithArg(void *base, int32 count, int32 size, CompareWithArgProcPtr compare, void *arg);
/* Searches a sorted array; compare gets (key, element). Answers the index of
   an element that compares equal, else -(insertion index) - 1. */
int32 BinSearch(const void *base, int32 count, int32 size, const void *key, CompareProcPtr compare);

/* HObjList: an int32 count followed by that many entries. The handle grows
   and shrinks in steps of 16 bytes; slots past the count hold 0. A handle too
   small to hold the count reads as an empty list. */
typedef struct {
  int32 count;
  void *entries[1];
} HObjListRec, *HObjListPtr, **HObjList;

/* Inserts at index, pinned to 0..count (0x7FFFFFFF appends). Answers 0, or
   the error of a failed resize with the list unchanged. */
MgErr HObjListInsert(HObjList list, int32 index, void *entry);
/* Removes and answers the entry at index, pinned to 0..count - 1 (so
   0x7FFFFFFF removes the last); null for an empty list. */
void *HObjListDelete(HObjList list, int32 index);
/* Index of the last entry equal to entry, or -1. */
int32 HObjListSearch(HObjList list, void *entry);
/* Removes that entry when present: 1, else 0. */
Bool32 HObjListSearchDelete(HObjList list, void *entry);
/* Moves entry to index 0, the ones before it one place back: 1 when it
   moved, 0 when it was first already or absent. */
Bool32 HObjListBringToFront(HObjList list, void *entry);
/* Removes the null entries, keeping the order of the rest, and trims. */
void HCompactObjList(HObjList list);

#ifdef __cplusplus
}
#endif

#endif
