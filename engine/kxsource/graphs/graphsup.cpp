// Operations on a whole Graph/Chart: legend rows, scale counts, tool parts,
// update modes, strips.
#include "kxgraphsup.h"

#include <algorithm>

#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxgraphneighbours.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "mgerrors.h"

namespace {

// Gives null when the object's body is too small for a graph record. The functions below use this
// as their test before they read graph fields.
const GraphRec *GraphOf(OHeap heap, int32 graph) {
  return kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec))) ? kx::ObjRec<GraphRec>(heap, graph)
                                                                            : nullptr;
}

// Calls f(part) for every part of the object.
template <class F>
void ForEachPart(OHeap heap, int32 obj, F &&f) {
  // The count is taken once before the loop, so the callback must not add or remove parts of this
  // object.
  const int32 list = kx::ObjRec<GrouperObjectRec>(heap, obj)->partsList;
  if (!list) return;
  const int32 n = ObjListCount(heap, list);
  for (int32 i = 0; i < n; ++i) f(ObjListEntry(heap, list, i));
}

// Counts parts by id alone, so hidden ones are included.
int32 CountParts(OHeap heap, int32 obj, int32 id) {
  int32 n = 0;
  ForEachPart(heap, obj, [&](int32 part) { n += kx::PartHdr(heap, part)->partID == id; });
  return n;
}

void Inval(OHeap heap, int32 obj) {
  const int32 cls = OHeapObjClass(heap, obj);
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, 1);
}

// Relies on the unit type codes lying in one unbroken range, both ends included.
bool IsUnitCode(int32 code) { return code >= kTDF32Unit && code <= kTDCExtUnit; }

}  // namespace

// Works out the image and name boxes of legend row n, counted from 0. Rows are one label height
// plus 6 apart, starting 2 below the legend's top. With the top at 100 and a label 12 high, row 2
// runs from 138 to 150. With left 10, divider 60 and right 120, the name spans 11 to 70 and the
// image 71 to 117. Without a legend a fault is reported and neither output is written.
void GraphLegendEntryRects(OHeap heap, int32 graph, int32 n, Rect *image, Rect *name) {
  const GraphRec *g = GraphOf(heap, graph);
  const int32 legend = g ? ObjFindPart(heap, graph, kPartLegend, 0) : 0;
  if (!legend) {
    CtrlDataFault(__FILE__, __LINE__, "a legend row of a graph without a legend");
    return;
  }
  // With no usable label the height is 0, so the rows have no height and lie 6 apart.
  const Rect lb = g->legendLbl && kx::ObjBodyFits(heap, g->legendLbl, 24) ? kx::PartHdr(heap, g->legendLbl)->bounds
                                                                         : Rect{};
  const int32 h = lb.bottom - lb.top;
  const Rect b = kx::PartHdr(heap, legend)->bounds;
  const int32 divider = static_cast<int16>(g->textDivider);
  const int16 top = static_cast<int16>(b.top + n * (h + 6) + 2), bottom = static_cast<int16>(top + h);
  if (image) *image = Rect{top, static_cast<int16>(b.left + divider + 1), bottom, static_cast<int16>(b.right - 3)};
  if (name) *name = Rect{top, static_cast<int16>(b.left + 1), bottom, static_cast<int16>(b.left + divider)};
}

void CountGraphScales(OHeap heap, int32 graph, int32 *xCount, int32 *yCount) {
  if (xCount) *xCount = GraphOf(heap, graph) ? CountParts(heap, graph, 18) : 0;
  if (yCount) *yCount = GraphOf(heap, graph) ? CountParts(heap, graph, 19) : 0;
}

// Looks at visible plot areas and returns the highest order plus 1, not the number of areas.
// Visible orders 0 and 2 give 3. The result can thus serve as the limit for strip numbers.
int32 CountPlotAreas(OHeap heap, int32 graph, Rect *unionOut) {
  int32 count = 0;
  Rect u{};
  if (GraphOf(heap, graph)) {
    ForEachPart(heap, graph, [&](int32 part) {
      const ObjPartHeader *p = kx::PartHdr(heap, part);
      if (p->partID != kPartPlotArea || (p->flags & kObjFlagHidden)) return;
      const Rect b = p->bounds;
      // A count of 0 marks the first visible area, whose bounds are taken whole; joining them with
      // the empty starting rectangle would pull the union to the origin.
      u = count ? Rect{std::min(u.top, b.top), std::min(u.left, b.left), std::max(u.bottom, b.bottom),
                       std::max(u.right, b.right)}
                : b;
      count = std::max<int32>(count, p->partOrder + 1);
    });
  }
  if (unionOut) *unionOut = u;
  return count;
}

int32 ShowGraphTools(OHeap heap, int32 graph, const int32 *show) {
  if (!GraphOf(heap, graph) || !show) return 0;
  static const int32 kTools[] = {33, 34, 35, 36, 37, 77, 78, 42, 74, 75, 76};
  bool allHidden = true;
  ForEachPart(heap, graph, [&](int32 part) {
    if (kx::PartHdr(heap, part)->partID == kPartGraphPalette && !(kx::PartHdr(heap, part)->flags & kObjFlagHidden))
      allHidden = false;
  });
  // Nothing is done if the palette is already as wanted. With no palette part allHidden stays
  // true, so a wish to hide returns 0 while a wish to show goes on to the tools.
  if ((*show != 0) != allHidden) return 0;
  ForEachPart(heap, graph, [&](int32 part) {
    ObjPartHeader *p = kx::PartHdr(heap, part);
    if (std::find(std::begin(kTools), std::end(kTools), p->partID) == std::end(kTools)) return;
    if (*show) p->flags &= ~kObjFlagHidden;
    else p->flags |= kObjFlagHidden;
    Inval(heap, part);
  });
  return 0x30080;
}

// Changes the chart type while staying within its family: modes 1, 2 and 3 mean strip, scope and
// sweep, and an intensity chart gets the intensity form. Another mode keeps the type and returns
// 0. A refused backup returns 16 before anything changes.
int32 SetChartUpdateMode(OHeap heap, int32 chart, int32 mode, Bool32 skipDrawing) {
  const GraphRec *g = GraphOf(heap, chart);
  if (!g || !GraphTypeIsChart(g->graphType)) return 0;
  const bool intensity = g->graphType >= kChartIntensitySweep && g->graphType <= kChartIntensityStrip;
  int32 type = g->graphType;
  if (mode == 1) type = intensity ? kChartIntensityStrip : kChartStrip;
  else if (mode == 2) type = intensity ? kChartIntensityScope : kChartScope;
  else if (mode == 3) type = intensity ? kChartIntensitySweep : kChartSweep;
  if (type == g->graphType) return 0;
  if (auto *b = ObjEditHooks().undoBackupObj)
    if (b(heap, chart) != mgNoErr) return 16;
  // The record is fetched again for writing, because the pointer taken before the backup may no
  // longer hold.
  GraphRec *w = kx::ObjRec<GraphRec>(heap, chart);
  w->graphType = static_cast<int16>(type);
  w->scrollOffset = 0;
  kx::PartHdr(heap, chart)->flags |= static_cast<int32>(kGraphFlagRedraw);
  // Without drawing the reply is 0x10000; after the chart has been invalidated it is 0x30000.
  if (skipDrawing) return 0x10000;
  Inval(heap, chart);
  return 0x30000;
}

// Gives plots their strip number, kept in yScale. With 3 strips and 5 plots, a mode other than -1
// yields 0, 1, 2, 2, 2. Mode -1 keeps valid numbers and moves those of 3 or more to 2.
int32 AssignPlotsToStrips(OHeap heap, int32 chart, int32 mode) {
  UHandle *list = GraphPlotList(heap, chart);
  if (!list) return 0;
  // At least one strip is assumed, so strips - 1 never becomes negative when no plot area is
  // visible.
  const int32 strips = std::max(1, CountPlotAreas(heap, chart));
  for (int32 i = 0; i < PlotListCount(*list); ++i) {
    const int16 now = PlotListEntry(*list, i)->yScale;
    int32 want = now;
    if (mode == -1) {
      if (now >= strips) want = strips - 1;
    } else {
      want = std::min(i, strips - 1);
    }
    if (want == now) continue;
    if (GraphBackUp(heap, chart, kBackupPlotAttrs, i) != mgNoErr) return 16;
    // The backup may invalidate the list pointer, so it is fetched again before writing; the loop
    // goes on with the new one.
    list = GraphPlotList(heap, chart);
    PlotListEntry(*list, i)->yScale = static_cast<int16>(want);
  }
  return 0;
}

// Compares every cluster element with the first: either none carries a unit type or all do and
// their units agree. A type that is not a cluster answers 1, an empty cluster 0.
Bool32 ClusterElemsAlike(ConstTDPtr td) {
  if (!td) return 1;
  td = TDStripNames(td);
  if ((TDCode(td) == kTDArray || TDCode(td) == kTDArrayView) && TDCount(td) == 1) td = TDStripNames(TDArrayElem(td));
  if (TDCode(td) != kTDCluster) return 1;
  const int32 n = TDCount(td);
  if (n == 0) return 0;
  ConstTDPtr first = TDStripNames(TDElem(td, 0));
  // The walk starts from the element as stored, and names are stripped into a separate pointer, so
  // TDNext steps from the true element.
  ConstTDPtr e = TDElem(td, 0);
  for (int32 i = 0; i < n; ++i, e = TDNext(e)) {
    ConstTDPtr s = TDStripNames(e);
    if (IsUnitCode(TDCode(s)) != IsUnitCode(TDCode(first))) return 0;
    if (IsUnitCode(TDCode(s)) && !GraphUnitsAlike(first, s)) return 0;
  }
  return 1;
}

// Divides a height among strips with 7 between neighbours. For 100 and 3 strips, (100 - 21 + 7) /
// 3 gives 28, and the last strip takes the remainder: 28 + 100 - 105 + 7 = 30. The sum 28 + 28 +
// 30 + 14 is 100 again.
ChartStrips ChartStripLayout(int32 height, int32 strips) {
  ChartStrips out;
  if (strips <= 0) return out;
  int32 h = (height - 7 * strips + 7) / strips;
  // Strips under 3 high make the chart grow until each gets 5. A height of 20 with 3 strips gives
  // 2, so grow is 36 - 7 - 20 = 9, and the new height of 29 yields 5 for each.
  if (h < 3) {
    out.grow = 12 * strips - 7 - height;
    height = 12 * strips - 7;
    h = (height - 7 * strips + 7) / strips;
  }
  out.h = h;
  out.last = h + height - strips * (h + 7) + 7;
  return out;
}

void ClearPlotBuffers(UHandle list) {
  for (int32 i = 0; i < PlotListCount(list); ++i)
    PlotMapData(nullptr, 0, 0, PlotListEntry(list, i), nullptr, nullptr, 0, 0, 0, 0, 0);
}

DColor PlotAreaColour(OHeap heap, int32 area) {
  // White stands in when there is no area or its body is too short to hold the colour word.
  if (!area || !kx::ObjBodyFits(heap, area, kCosmFgColor + 4)) return kDColorWhite;
  return static_cast<DColor>(kx::OHeapWord(heap, area + kCosmFgColor));
}
