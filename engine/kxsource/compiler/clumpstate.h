// What the scheduler and the in-place methods share inside the compiler.
#pragma once

#include <vector>

#include "mgobjheap.h"
#include "mgtypes.h"

// A node's terminals; an entry of a damaged list that is no terminal is
// left out.
std::vector<int32> NodeTerms(OHeap heap, int32 node);
// The clump set of a node of the diagram being scheduled, as the word kept
// in records: the node's set, or the diagram's self set for its SelfRefNode.
int32 NodeClumpSetWord(int32 node);
// The data controllers of a Front Panel in list order: the list names
// each controller (as the panel keeps it), or a control owned by its
// controller.
std::vector<int32> PanelDCOs(OHeap heap, int32 panel);
// The direction (1 source, 2 sink) of the terminal that forwards the
// CompInitBK being sent.
int32 CurrentInitBKMode();
// The kind codes and records of the structures' controllers.
void RegisterStructureDCOMethods();
// The aggregate controllers' analysis methods (bundles, unbundles, the
// array nodes' views, the view primitives, CIN parameters).
void RegisterAggregateMethods();
// The input whose storage a view controller (an unbundled element, an
// indexed element, a subset, a view primitive's output) lies in.
bool ControllerViewedInput(OHeap heap, int32 dco, OHeap *inputHeap, int32 *input);
