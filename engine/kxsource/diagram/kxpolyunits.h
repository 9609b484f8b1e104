// Polymorphic units of a sub-VI node.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// Resolves the placeholders of a sub-VI node's output terminals from the
// types wired to its inputs. 0, 2 when memory runs out; the result of the
// resolution otherwise (inputs and wires are then marked broken).
int32 ResolvePolyUnits(OHeap heap, int32 node);
