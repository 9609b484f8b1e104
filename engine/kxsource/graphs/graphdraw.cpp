// Painting a graph's plots.
#include "kxgraphdraw.h"

#include <algorithm>
#include <cstring>

#include "drawport.h"
#include "kxarrays.h"
#include "kxctrlneighbours.h"
#include "kxcursordraw.h"
#include "kxdata.h"
#include "kxclasses.h"
#include "kxcharts.h"
#include "kxgraphsup.h"
#include "kxintensity.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotpaint.h"
#include "kxscale.h"
#include "mgcolor.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "kxneighbours.h"
#include "mgerrors.h"
#include "mgnumbers.h"

namespace {

// Nothing is clamped here: a rect less than two units across comes out inverted, so callers must
// test for right <= left and bottom <= top. Example: top 10, left 20, bottom 50, right 80 gives
// 11, 21, 49, 79.
Rect Inset(Rect r) {
  return Rect{static_cast<int16>(r.top + 1), static_cast<int16>(r.left + 1), static_cast<int16>(r.bottom - 1),
              static_cast<int16>(r.right - 1)};
}
// Rects that don't meet give an empty rect, not an inverted one: if the larger left is 50 and the
// smaller right is 40, right is raised to 50.
Rect Intersect(Rect a, Rect b) {
  Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
  if (r.bottom < r.top) r.bottom = r.top;
  if (r.right < r.left) r.right = r.left;
  return r;
}

// Orders run from 0 until ObjFindPart returns 0. Hidden areas are not skipped, so a hidden
// transparent area also yields true.
bool AnyTransparentArea(OHeap heap, int32 graph) {
  for (int32 order = 0;; ++order) {
    const int32 area = ObjFindPart(heap, graph, kPartPlotArea, order);
    if (!area) return false;
    if (static_cast<uInt32>(PlotAreaColour(heap, area)) & kDColorTransparent) return true;
  }
}

}  // namespace

void GraphPaintPlotAreas(OHeap heap, int32 graph, const Rect *rect) {
  // A null rect means no limit, whereas an empty one paints nothing, grids included.
  if (rect && (rect->right <= rect->left || rect->bottom <= rect->top)) return;
  DPenSave pen;
  DSavePen(&pen);
  for (int32 order = 0;; ++order) {
    const int32 area = ObjFindPart(heap, graph, kPartPlotArea, order);
    if (!area) break;
    if (kx::PartHdr(heap, area)->flags & kObjFlagHidden) continue;
    const DColor c = PlotAreaColour(heap, area);
    // Only the fill is skipped; DrawGraphGrids below still draws the grid of a transparent area.
    if (static_cast<uInt32>(c) & kDColorTransparent) continue;
    Rect r = Inset(kx::PartHdr(heap, area)->bounds);
    if (rect) r = Intersect(r, *rect);
    if (r.right <= r.left || r.bottom <= r.top) continue;
    DSelectNormPen(c, c);
    DPaintRect(&r);
  }
  DRestorePen(&pen);
  // The grids come after every fill, which would otherwise cover them.
  DrawGraphGrids(heap, graph, rect);
}

void GraphPaintPlotsIn(OHeap heap, int32 graph, const Rect &clip, int32 areaCount) {
  UHandle *list = GraphPlotList(heap, graph);
  const int32 n = list ? PlotListCount(*list) : 0;
  const Rect saved = gPort.clipRect;
  // Plots are painted from the highest index down, so plot 0 comes last and lies on top.
  for (int32 i = n - 1; i >= 0; --i) {
    // The list is looked up again on each pass, so no pointer into it is carried across the paint
    // calls of the previous plot.
    list = GraphPlotList(heap, graph);
    const PlotData *plot = PlotListEntry(*list, i);
    Rect r = clip;
    if (areaCount > 1) {
      // A yScale past the last area falls back to that area: with 3 areas, yScale 5 uses area 2.
      // If the area isn't found, the whole clip applies.
      const int32 area = ObjFindPart(heap, graph, kPartPlotArea, std::min<int32>(plot->yScale, areaCount - 1));
      if (area) r = Intersect(Inset(kx::PartHdr(heap, area)->bounds), clip);
    }
    // The port's own clip still counts, so a plot can't paint outside what the caller had already
    // allowed. An empty result skips the plot before the port is touched, leaving nothing to
    // restore.
    r = Intersect(r, saved);
    if (r.right <= r.left || r.bottom <= r.top) continue;
    DSetPortClip(&r);
    // Each plot's line goes over its own fill, but the fill of a lower-numbered plot can cover the
    // lines of those painted before it.
    PlotPaintFill(plot, nullptr, heap, graph, i);
    PlotPaintLine(plot, nullptr);
    DSetPortClip(&saved);
  }
}

void GraphMarkFillTargets(UHandle list) {
  const int32 n = PlotListCount(list);
  // All flags are cleared before any is set. In a single loop, plot 0 filling to plot 2 would set
  // the flag on plot 2, and the pass for plot 2 would then clear it.
  for (int32 i = 0; i < n; ++i) PlotListEntry(list, i)->plotFlags &= ~kPlotKeepPoints;
  for (int32 i = 0; i < n; ++i) {
    const int32 fill = PlotListEntry(list, i)->fillStyle;
    // The target index is coded as an offset from kFillToPlot. A target outside the list is
    // ignored: with 3 plots, kFillToPlot + 3 marks nothing.
    if (fill >= kFillToPlot && fill - kFillToPlot < n) PlotListEntry(list, fill - kFillToPlot)->plotFlags |= kPlotKeepPoints;
  }
}

void DrawGraphGrids(OHeap heap, int32 graph, const Rect *clip) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return;
  // This is a copy, so the colours read in the loop don't depend on where the record lies in the
  // heap after the calls in between.
  const GraphRec g = *kx::ObjRec<GraphRec>(heap, graph);
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);
  const bool intensity = GraphTypeIsIntensity(g.graphType);
  DPenSave pen;
  DSavePen(&pen);
  const Rect saved = gPort.clipRect;
  for (int32 order = 0;; ++order) {
    const int32 area = ObjFindPart(heap, graph, kPartPlotArea, order);
    if (!area) break;
    if (kx::PartHdr(heap, area)->flags & kObjFlagHidden) continue;
    Rect r = Inset(kx::PartHdr(heap, area)->bounds);
    if (clip) r = Intersect(r, *clip);
    if (r.right <= r.left || r.bottom <= r.top) continue;
    const DColor areaColour = PlotAreaColour(heap, area);
    // All areas share X scale 0, while the Y scale is the one with the area's own order: area 2
    // takes its horizontal grid positions from Y scale 2. Hidden areas still use up an order,
    // which keeps this pairing intact.
    const struct {
      uInt32 colour;
      int32 scale;
      uInt32 minorBit;
    } grids[] = {{g.xGridColor, ObjFindPart(heap, graph, kPartXScale, 0), kGraphFlagXMinorGrid},
                 {g.yGridColor, ObjFindPart(heap, graph, kPartYScale, order), kGraphFlagYMinorGrid}};
    for (const auto &grid : grids) {
      if ((grid.colour & kDColorTransparent) || !grid.scale) continue;
      // A grid in the area's own colour would not show, so it is skipped. On an intensity graph
      // the grid is drawn over the data image, where that colour can still be seen.
      if (!intensity && static_cast<DColor>(grid.colour) == areaColour) continue;
      const Rect cut = Intersect(r, saved);
      DSetPortClip(&cut);
      DSelectNormPen(static_cast<DColor>(grid.colour), static_cast<DColor>(grid.colour));
      const int32 mode = kWalkPositions | kWalkMarks | ((flags & grid.minorBit) ? kWalkMinor : 0);
      // The callback gets r, not cut, so grid lines are laid out over r and the port clip trims
      // them.
      ScaleForEachTick(heap, grid.scale, ScaleGridCallback, 0, &r, mode, 0, nullptr);
      DSetPortClip(&saved);
    }
  }
  DRestorePen(&pen);
}

// Returns 0, kGraphDrawUpdate when the caller has more to update, or kGraphDrawMemFull. Charts and
// intensity layouts branch off to their own painters; the waveform and XY layouts prepare the
// plots, resnap the cursors, then paint areas, grids, plots and cursors in that order.
int32 DrawGraphPlots(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32 fromDraw) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  ObjPartHeader *hdr = kx::PartHdr(heap, graph);
  if (hdr->flags & kObjFlagHidden) return 0;
  Rect areas{};
  const int32 areaCount = CountPlotAreas(heap, graph, &areas);
  // The plot count asked for covers both legend rows and areas: 5 visible rows and 2 areas give 5.
  const int32 minimum = std::max(GraphVisibleLegendRows(heap, graph), areaCount);
  // A transparent plot area is painted by the panel in its order: a data
  // update invalidates it instead.
  if (!fromDraw && areaCount && AnyTransparentArea(heap, graph)) {
    hdr->flags |= static_cast<int32>(kGraphFlagInvalidated);
    const int32 area = ObjFindPart(heap, graph, kPartPlotArea, 0);
    const int32 cls = OHeapObjClass(heap, area);
    if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, area, 1);
    return kGraphDrawUpdate;
  }
  // The pending mark set by the branch above is dropped, since painting goes ahead from here.
  hdr->flags &= ~static_cast<int32>(kGraphFlagInvalidated);
  // The marks must be in place before GraphPreparePlots runs below.
  if (UHandle *list = GraphPlotList(heap, graph)) GraphMarkFillTargets(*list);
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  // Classification may replace this descriptor; td itself stays as passed in for the prepare and
  // cursor calls.
  ConstTDPtr classified = td;
  const int32 layout = GraphClassifyDataType(heap, graph, &classified);
  if (layout == kLayoutIntensityChart) {
    if (!areaCount) return 0;
    return IntensityChartDraw(heap, graph, TDCode(TDStripNames(classified)) & 0x0F, fromDraw, Inset(areas));
  }
  if (GraphTypeIsChart(type)) {
    if (layout == kLayoutNone) {
      DBPrintf("bad plot type");
      return 0;
    }
    return ChartDrawPlots(heap, graph, layout, classified, fromDraw, areaCount, Inset(areas), minimum);
  }
  if (layout == kLayoutIntensity) {
    UHandle array = nullptr;
    // The data place holds an array handle. With null data, array stays null and is passed on that
    // way.
    if (data) std::memcpy(&array, data, sizeof array);
    if (IntensityDrawGraph(heap, graph, array, TDCode(TDStripNames(classified)) & 0x0F)) return kGraphDrawMemFull;
    if (GraphCursorsResnap(heap, graph, td, data, 0)) return kGraphDrawMemFull;
    DrawGraphGrids(heap, graph, nullptr);
    DrawGraphCursors(heap, graph, kCursorLayerBoth);
    return 0;
  }
  int32 result = 0;
  bool paint = false;
  if (layout >= kLayoutWaveform && layout <= kLayoutWaveformMatrixX0) {
    Bool32 hasData = 0;
    const int32 r = GraphPreparePlots(heap, graph, td, data, minimum, &hasData, nullptr);
    // The memory failure is tested as a whole value before the result is read as bits.
    if (r == kPlotMemFull) return kGraphDrawMemFull;
    if (r & 0x200) result |= kGraphDrawUpdate;  // a scale's range changed
    // The cursors follow the data and the scales the plots were mapped by.
    if (GraphCursorsResnap(heap, graph, td, data, 0)) return kGraphDrawMemFull;
    paint = true;
  } else {
    // With an unsuitable layout, paint stays false: the areas and grids are still drawn, but no
    // plots or cursors.
    DBPrintf("bad plot type");
  }
  if (!areaCount) return result;
  GraphPaintPlotAreas(heap, graph, nullptr);
  if (!paint) return result;
  GraphPaintPlotsIn(heap, graph, Inset(areas), areaCount);
  // The cursors lie over the plots.
  DrawGraphCursors(heap, graph, kCursorLayerBoth);
  return result;
}

// ---- Clearing ----

namespace {

UHandle *HandlePlace(void *p) { return static_cast<UHandle *>(p); }

// The element offset of cluster element i.
int32 ElementOffset(ConstTDPtr cluster, int32 i) {
  int32 at = 0;
  ConstTDPtr e = TDElem(cluster, 0);
  // The offset is aligned before each size is added, and once more for element i itself. If
  // element 0 takes 1 byte and element 1 aligns to 4, it goes 0, 1, 4. Element i must exist, as
  // the count isn't checked.
  for (int32 k = 0; k < i; ++k, e = TDNext(e)) at = AlignDatum(e, at) + DataSize(e);
  return AlignDatum(e, at);
}

// An array emptied in every dimension, the handles of its elements freed.
MgErr EmptyArray(ConstTDPtr arrayTD, void *place) {
  arrayTD = TDStripNames(arrayTD);
  const int32 dims = TDCount(arrayTD);
  UHandle *hp = HandlePlace(place);
  UHandle h;
  std::memcpy(&h, hp, sizeof h);
  // A null handle already stands for an empty array, so there is nothing to resize.
  if (!h) return mgNoErr;
  return ArrayResizeTo(TDArrayElem(arrayTD), dims, hp, nullptr);  // every size 0
}

MgErr BackUpValue(OHeap heap, int32 graph) {
  auto *f = ObjDataHooks().undoBackupData;
  // The hook is optional; when it isn't set, the backup counts as done and clearing goes ahead.
  return f ? f(heap, graph) : mgNoErr;
}

}  // namespace

// Empties the arrays in the caller's data in place, then repaints through DrawGraphPlots. Layouts
// that are only reported leave the data alone but still reach the repaint, because err stays
// mgNoErr.
int32 ClearGraphData(OHeap heap, int32 graph, ConstTDPtr td, void *data) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  // A chart clears its history (and is invalidated, to paint from Draw).
  if (GraphTypeIsChart(type)) return ClearChartHistory(heap, graph);
  if (type >= 201) {
    DBPrintf("not done yet");
    return 0;
  }
  ConstTDPtr classified = td;
  const int32 layout = GraphClassifyDataType(heap, graph, &classified);
  ConstTDPtr t = td ? TDStripNames(td) : nullptr;
  MgErr err = mgNoErr;
  if (layout > kLayoutIntensity) {
    DBPrintf("what type of graph is this");
  } else if (layout == kLayoutNone) {
    DBPrintf("bad typeCode");
  } else if (layout == kLayoutChartPoint || layout == kLayoutChartCluster || layout == kLayoutChartVector ||
             layout == kLayoutChartClusters || layout == kLayoutIntensityChart) {
    CtrlDataFault(__FILE__, __LINE__, "a chart's data on a graph to clear");
  } else if (data && layout == kLayoutXYArrays) {
    // The backup has to come first, while the old values still exist. The chain stops at the first
    // error, so if the second array fails, the first has already been emptied.
    if (!(err = BackUpValue(heap, graph)) && !(err = EmptyArray(TDElem(t, 0), static_cast<uInt8 *>(data) + ElementOffset(t, 0))))
      err = EmptyArray(TDElem(t, 1), static_cast<uInt8 *>(data) + ElementOffset(t, 1));
  } else if (data && (layout == kLayoutWaveformX0 || layout == kLayoutWaveformClustersX0 ||
                      layout == kLayoutWaveformMatrixX0)) {
    // Only element 2 is emptied; elements 0 and 1 keep their values.
    err = EmptyArray(TDElem(t, 2), static_cast<uInt8 *>(data) + ElementOffset(t, 2));
  } else if (data) {
    if (!(err = BackUpValue(heap, graph))) err = EmptyArray(t, data);
  }
  if (err) return err;
  return td ? DrawGraphPlots(heap, graph, td, data, 0) : 0;
}

// ---- A scale changed ----

int32 GraphScaleChanged(OHeap heap, int32 graph, int32 scalePartId, ConstTDPtr td, const void *value,
                        Bool32 redrawChartPart, Bool32 clearInteraction, Bool32 skipPaint) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  const uInt32 autoBits = kGraphFlagXAuto | kGraphFlagYAuto | kGraphFlagZAuto;
  // Moving the X scale on these types holds back only the X autoscale bit; any other part or type
  // holds back X, Y and Z.
  const bool xOnly = (scalePartId == kPartXScale || scalePartId == kPartChartScrollBar) &&
                     (GraphTypeIsChart(type) || type == kGraphWaveform || type == kGraphWaveformColumns);
  const uInt32 held = xOnly ? static_cast<uInt32>(kGraphFlagXAuto) : autoBits;
  // The header is looked up on each use, so the writes after DrawGraphPlots go to its current
  // place and keep other flags changed meanwhile.
  auto flags = [&]() -> uInt32 & { return *reinterpret_cast<uInt32 *>(&kx::PartHdr(heap, graph)->flags); };
  const uInt32 before = flags() & held;
  // The held autoscale bits are off during the repaint, so DrawGraphPlots sees the graph as not
  // autoscaling on those axes.
  flags() = (flags() & ~held) | kGraphFlagInteracting | kGraphFlagRedraw;
  int32 result = 0;
  if (!skipPaint) {
    if (td) result = DrawGraphPlots(heap, graph, td, value, 0);
    if (redrawChartPart && GraphTypeIsChart(type)) {
      const int32 bar = ObjFindPart(heap, graph, kPartChartScrollBar, 0);
      const int32 cls = bar ? OHeapObjClass(heap, bar) : -1;
      if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, bar, 1);
    }
  }
  // Only bits that were set before come back: if X was on and Y off, X alone is turned on again.
  flags() |= before;
  if (clearInteraction) flags() &= ~static_cast<uInt32>(kGraphFlagInteracting);
  return result;
}
