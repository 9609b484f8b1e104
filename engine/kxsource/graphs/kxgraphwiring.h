// The graphs' share of the engine's wiring: what the layers below ask of a
// Graph/Chart through their hook tables.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// The graph type code of a Graph/Chart (graphType); 0 for anything else.
int32 GraphKind(OHeap heap, int32 graph);
// Installs the graph kind for the panel, the front-panel data and the
// part names, and the painting of a graph's plots for the panel's value
// display, and the graph's HitTest, Doit and Popup methods.
void InstallGraphWiring();
