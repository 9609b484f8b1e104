// The Formula Box's code generator (genformula.cpp).
#pragma once

#include "kxobjmsg.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// GenCode (slot 58) of the Formula Box: 0 when the code was made or none
// was needed, 1 when the node's values are constants left to the
// constant-folding procedure (constantPass 0).
int32 FormulaBoxGenCode(OHeap heap, int32 node, ObjArg constantPass, ObjArg, ObjArg);
// Fills the Formula Box's GenCode slot.
void RegisterFormulaCode();
