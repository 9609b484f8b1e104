// The output copies of generated code (slot 57, GenCopy) of terminals,
// data controllers, front-panel indicators and shift registers.
#pragma once

#include "kxgensupp.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Parts of an indicator's copy made by the panel's generators
// (CodeGenNeighbours::genIndicatorPart).
enum : int32 { kIndicatorRangeCheck = 0, kIndicatorDisplay = 1 };

// A data controller's datum: its operand, displacement, type-map offset
// and type (slots 59 and 60 and its type id).
TypedLocation GenDCOLocation(OHeap heap, int32 dco);

// GenCopy sent to the destinations of every wire the node's terminals
// drive: nonzero when a copy made the node constant-only.
int32 GenOutputCopies(OHeap heap, int32 node);

// Fills slot 57 of Terminal, Front Panel Terminal, DataController (and the
// classes that inherit it), FrontPanelDataController and Shift Register.
void RegisterGenCopyMethods();
