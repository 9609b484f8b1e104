// Load-time conversion of older primitives, VIs and controls: the marking
// of primitive nodes while a VI of an older engine loads, the built-in
// tables of library VIs and control files that became primitives, property
// nodes or newer controls, and the mutations that replace marked objects
// once the VI's heaps are loaded.
#pragma once

#include "kxdatatype.h"
#include "kxvirecord.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Step 3 of loading a primitive node: by its resID and the VI's saved
// version, marks the node for conversion (MarkObjForMutation) or adjusts
// its flags at once. `index` is the node's (repaired) table index.
void PrimMarkForConversion(OHeap heap, int32 node, int32 index);
