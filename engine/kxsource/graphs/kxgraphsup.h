// Operations on a whole Graph/Chart shared by its methods and attributes:
// legend rows, scale counts, the tool parts, a chart's update mode, which
// strip each plot is drawn in and the geometry of stacked strips.
#pragma once

#include "kxdatatype.h"
#include "kxpanel.h"
#include "mgcolor.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Part ids of a graph; the legend (32) and the chart's scroll bar (38)
// are the panel's.
enum : int32 { kPartGraphFrame = 9, kPartPlotArea = 28, kPartGraphPalette = 33 };

// The rectangles of legend row n: the plot's sample (right of the text
// divider) and its name (left of it); either may be null. A graph without
// a legend is reported and nothing is filled.
void GraphLegendEntryRects(OHeap heap, int32 graph, int32 n, Rect *image, Rect *name);
// The counts of X scales (parts 18) and Y scales (parts 19); either may be
// null.
void CountGraphScales(OHeap heap, int32 graph, int32 *xCount, int32 *yCount);
// One more than the highest order of the visible plot areas (parts 28), 0
// without one; *unionOut (may be null) the union of their bounds.
int32 CountPlotAreas(OHeap heap, int32 graph, Rect *unionOut = nullptr);
// The colour of a plot area (part 28): the first colour of the decoration;
// white for a part that has none.
DColor PlotAreaColour(OHeap heap, int32 area);
// Shows (*show 1) or hides the tool parts together; 0x30080 when they
// changed, 0 when they already were so.
int32 ShowGraphTools(OHeap heap, int32 graph, const int32 *show);
// Mode 1 strip, 2 scope, 3 sweep (the intensity chart's own codes for an
// intensity chart); any other mode keeps the type. 0 when nothing changed;
// else the type is stored (after an undo backup: 16 when it fails), the
// scroll offset reset and a redraw marked: 0x10000 with skipDrawing, else
// the chart is invalidated and 0x30000 returned.
int32 SetChartUpdateMode(OHeap heap, int32 chart, int32 mode, Bool32 skipDrawing);
// Gives each plot its strip: mode -1 moves only plots past the last strip
// to it; any other mode plot i to strip min(i, strips - 1). Each change
// backed up (-1008). 0 or 16.
int32 AssignPlotsToStrips(OHeap heap, int32 chart, int32 mode);
// Whether the elements of a cluster (or of an array's element cluster)
// agree on their units; anything but a cluster agrees, an empty one not.
Bool32 ClusterElemsAlike(ConstTDPtr td);

// The strips of f stacked plots in a height H: each h = (H - 7f + 7) / f
// high, 7 apart, the last one `last` high (the leftover added); when h
// would be below 3 the frame grows by `grow` so that H = 12f - 7.
struct ChartStrips {
  int32 h = 0, last = 0, grow = 0;
};
ChartStrips ChartStripLayout(int32 height, int32 strips);

// Empties every plot's pixel points (cnt 0, x and y of no elements).
void ClearPlotBuffers(UHandle plotList);
