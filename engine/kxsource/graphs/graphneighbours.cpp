// The hook table of the graphs and charts.
#include "kxgraphneighbours.h"

#include "mgerrors.h"

GraphNeighbours &GraphHooks() {
  static GraphNeighbours table;
  return table;
}

MgErr GraphBackUp(OHeap heap, int32 graph, int32 kind, int32 arg) {
  auto *f = GraphHooks().backUpData;
  return f ? f(heap, graph, kind, arg) : mgNoErr;
}
