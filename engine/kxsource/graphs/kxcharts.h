// Charts: the history record a chart shows its points from, the chart path
// of DrawGraphPlots (strip, scope and sweep charts taking new points as they
// come), clearing a chart's history and giving it a new length.
#pragma once

#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxplotdata.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// A chart's history record: at its histDSOffset (where the panel's data
// allocation puts it and generated code appends). Null for a graph, a
// chart without one, or one whose record would be its plot list.
// total is the X of the next point (xValue), held the points not yet
// painted (newcnt), next the slot the next point goes to (insert).
StripChartHistory *ChartHistoryOf(OHeap heap, int32 chart);

// The points a history buffer can hold (its first word), 0 without a
// buffer or for a negative word.
int32 ChartHistoryLength(const StripChartHistory *hist);

// Where the points of a chart's plots lie in its history buffer: point k
// (X = k) of plot p at area + (k mod length) * pointSize + offset[p], of
// numeric kind numType[p]. Filled by ChartHistoryShape; false (length 0)
// when the buffer does not hold `length` points of the layout's shape.
struct ChartShape {
  static constexpr int32 kMaxPlots = 64;
  int32 layout = 0;
  int32 plots = 0;
  int32 length = 0;
  int32 pointSize = 0;
  int32 areaOffset = 0;  // from the buffer's start
  int32 offset[kMaxPlots] = {};
  int32 numType[kMaxPlots] = {};
};
// The shape of history `buffer` for chart layout 1, 2, 15, 16 or 18 whose
// element descriptor is `elem` (as GraphClassifyByType leaves it): every
// offset and size checked against the buffer's size.
bool ChartHistoryShape(UHandle buffer, int32 layout, ConstTDPtr elem, ChartShape *out);

// Chart update modes by graph type.
inline bool ChartIsStrip(int32 type) { return type == kChartStrip || type == kChartIntensityStrip; }
inline bool ChartIsScope(int32 type) { return type == kChartScope || type == kChartIntensityScope; }
inline bool ChartIsSweep(int32 type) { return type == kChartSweep || type == kChartIntensitySweep; }

// Appends the points firstX .. firstX + count - 1 of plot `p` of the shape
// to the plot's pixel arrays, keeping the tail already there so that the
// new points join it (all of it with keepAll). Points falling in one pixel
// column are reduced to the column's two extremes unless the plot keeps
// every point (point markers, fills, bars, a fill target). *changed is set
// when a point was appended or replaced. 0 or 16 (memory).
int32 ChartAppendPoints(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const StripChartHistory *hist,
                        const ChartShape &shape, int32 p, int32 firstX, int32 count, Bool32 keepAll,
                        Bool32 *changed);

// The chart path of DrawGraphPlots for layouts 1, 2, 15, 16 and 18: the
// points not yet painted appended and painted as the chart's mode asks
// (a strip chart scrolls the plot area's pixels and paints the uncovered
// columns; a scope chart clears and starts again at the left when its
// points pass the right end; a sweep chart writes over the old picture
// from the left behind a red line), or, from Draw, after a change of the
// graph's state or with autoscaling, the visible points painted anew.
// `work` is the union of the plot areas inset by 1. 0, 0x10 (memory),
// with 0x20000 when the X scale's range moved or a scale changed.
int32 ChartDrawPlots(OHeap heap, int32 graph, int32 layout, ConstTDPtr elem, Bool32 fromDraw, int32 areaCount,
                     const Rect &work, int32 minimum);

// The chart path for intensity charts (layout 14): the history's columns
// (two dimension words, then `length` columns of `rows` values of numType)
// shown as an image over the X range, which moves as for the other charts
// (a strip chart keeps its newest column at the far end, scope and sweep
// charts move on by whole widths); a sweep chart shows the previous sweep
// right of its red line. 0, 0x10, with 0x20000 when a range moved.
int32 IntensityChartDraw(OHeap heap, int32 graph, int32 numType, Bool32 fromDraw, const Rect &work);

// Empties a chart's history (its points, X back to 0) and its plots' pixel
// points, after an undo backup of the record (-1007); the graph is marked
// for a full repaint. 0, the backup's error, or mgArgErr for a graph.
MgErr ClearChartHistory(OHeap heap, int32 chart);

// The largest history a chart may be given: its buffer stays below 2^30
// bytes.
constexpr int64 kChartHistoryMaxBytes = int64{1} << 30;
// The history's element of a chart: the control's type, or its element
// when that is a 1-D array; null without a type.
ConstTDPtr ChartHistoryElemTD(OHeap heap, int32 chart);
// Gives a chart's history `length` points (the buffer resized and the
// history emptied; an element that is a 2-D array, as an intensity chart's,
// leaves the buffer its two dimension words, the second 0, for the first
// append to size): refused with mgArgErr for a length below 1 or a buffer
// reaching 2^30 bytes; a range of X scale 0 wider than the history becomes
// its last `length` points; then ClearChartHistory. 0, mgArgErr, mFullErr
// (the history as it was) or the backup's or scale's error.
MgErr ChartSetHistoryLength(OHeap heap, int32 chart, int32 length);
// The same with the history's element given.
MgErr ChartSetHistoryLengthOf(OHeap heap, int32 chart, int32 length, ConstTDPtr elem);
