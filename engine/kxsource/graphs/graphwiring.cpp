// The graphs' share of the engine's wiring.
#include "kxgraphwiring.h"

#include "kxcharts.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxcursorpal.h"
#include "kxcursors.h"
#include "kxdatamgr.h"
#include "kxgraphact.h"
#include "kxgraphattr.h"
#include "kxgraphdraw.h"
#include "kxgraphundo.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxtypemgr.h"

int32 GraphKind(OHeap heap, int32 graph) {
  if (!kx::ObjLive(heap, graph, static_cast<int32>(sizeof(GraphRec))) ||
      OHeapObjClass(heap, graph) != kClassGraphChart)
    return 0;
  return kx::ObjRec<GraphRec>(heap, graph)->graphType;
}

namespace {

// The panel's value display hands a graph its new value: its descriptor is
// the control's type.
void DrawPlotsOfValue(OHeap heap, int32 graph, const void *value) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return;
  const int32 id = kx::ObjRec<DataDisplayObjectRec>(heap, graph)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  // The panel draws a chart's plots through the same hook from Draw and
  // from the value display: a chart with no points waiting is drawn whole
  // (an update of the window), one with points waiting takes them.
  Bool32 fromDraw = 0;
  if (GraphTypeIsChart(kx::ObjRec<GraphRec>(heap, graph)->graphType)) {
    const StripChartHistory *hist = ChartHistoryOf(heap, graph);
    fromDraw = !hist || hist->held <= 0;
  }
  if (td) DrawGraphPlots(heap, graph, td, value, fromDraw);
}

}  // namespace

void InstallGraphWiring() {
  ObjEditHooks().graphKind = GraphKind;
  PanelHooks().drawGraphPlots = DrawPlotsOfValue;
  CtrlHooks().graphAttrGroup = GraphAttrGroupOf;
  CtrlHooks().graphAttr = GraphGroupAttr;
  CtrlHooks().graphAttrListTail = GraphAttrListTail;
  CtrlHooks().graphCursorGroup = CursAttrGroupOf;
  CtrlHooks().graphCursorAttr = CursAttrAccess;
  DataMgrHooks().graphCursorsNewData = GraphCursorsNewData;
  PanelHooks().graphCursorsFollowMove = GraphCursorsFollowMove;
  PanelInitHooks().graphCursorPalette = GraphCreateCursorPalette;
  // The mouse and the pop-up menu of a Graph/Chart.
  RegisterGraphActions();
  // Undo of a graph's private data.
  RegisterGraphUndoMethods();
}
