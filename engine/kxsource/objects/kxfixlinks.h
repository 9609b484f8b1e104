// Link fix-up after compaction: the fix-up callback for panel, diagram and
// type heaps, and the FixLinks and FixCrossLinks methods by which classes
// rewrite their stored object offsets through the forwarding words.
#pragma once

#include "mgobjheap.h"

// The callback handed to CompactOHeap for panel, diagram and type heaps.
void HeapCompactFixup(OHeap heap);
// The heap whose compaction is being fixed up (null outside a fix-up).
OHeap CompactingHeap();

// Fills the FixLinks and FixCrossLinks slots of the classes this layer
// knows; the class table does it when it is built.
void RegisterFixLinkMethods();
// The FixLinks methods of classes whose own subsystems are not built yet.
void RegisterFixLinkStandIns();

namespace kx {
// Replaces a stored offset by the forwarding word of the object it names in
// `heap` (0 stays 0). An offset outside the heap is a consistency failure
// and is left as it was.
void ForwardOffset(OHeap heap, int32 &offset);
// The same for body word `word` of object `obj` of `heap`.
void ForwardBodyWord(OHeap heap, int32 obj, int word);
}  // namespace kx
