// Lookups in an object heap that walk its blocks.
#pragma once

#include "mgobjheap.h"

// The live object whose body holds the four bytes at `offset`; 0 when none
// does (a free block, a block header, outside the heap). The walk starts at
// the last free block before the offset, so it is short in a heap with
// free blocks and for objects near its start.
int32 OHeapObjContaining(OHeap heap, int32 offset);
