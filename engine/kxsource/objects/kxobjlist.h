// Object lists: an object of a heap whose body is an int32 count followed by
// that many object offsets (or other 32-bit values). A list moves with its
// heap and is stored with it; operations that may move it take the address
// of the owner's offset variable and update it. The scratch heap ('SCRH')
// holds short-lived objects and lists that belong to no VI.
#pragma once

#include "mgobjheap.h"

MgErr ObjListInsert(OHeap heap, int32 *listVariable, int32 value, int32 index);
int32 ObjListDeleteAt(OHeap heap, int32 list, int32 index);
int32 ObjListFind(OHeap heap, int32 list, int32 value);
Bool32 ObjListRemove(OHeap heap, int32 list, int32 value);
int32 ObjListReplace(OHeap heap, int32 list, int32 oldValue, int32 newValue);
Bool32 ObjListMoveToFront(OHeap heap, int32 list, int32 value);
void ObjListCompact(OHeap heap, int32 list);
Bool32 ObjListIsValid(OHeap heap, int32 list);
// The number of entries (0 for an invalid list) and entry i.
int32 ObjListCount(OHeap heap, int32 list);
int32 ObjListEntry(OHeap heap, int32 list, int32 index);

// The scratch heap: made at start-up (8192 bytes, no root) and disposed at
// the end; the compile driver empties and trims it after each compilation.
MgErr InitScratchHeap(void);
void ExitScratchHeap(void);
OHeap ScratchHeap(void);
int32 ScratchNewObj(int32 size);
void ScratchDisposeObj(int32 obj);
MgErr ScratchListInsert(int32 *listVariable, int32 value, int32 index);
