// The graphs' share of the engine's wiring.
#include "kxgraphwiring.h"

#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"

int32 GraphKind(OHeap heap, int32 graph) {
  if (!kx::ObjLive(heap, graph, static_cast<int32>(sizeof(GraphRec))) ||
      OHeapObjClass(heap, graph) != kClassGraphChart)
    return 0;
  return kx::ObjRec<GraphRec>(heap, graph)->graphType;
}

void InstallGraphWiring() { ObjEditHooks().graphKind = GraphKind; }
