// Painting a graph's plots: its data classified and mapped, the plot areas
// erased in their colours and every plot painted over them, last to first.
#pragma once

#include "kxdatatype.h"
#include "kxplotdata.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Clears bit 0 of every plot's plotFlags, then sets it on every plot that
// another plot fills towards (so that its points are kept unreduced).
void GraphMarkFillTargets(UHandle plotList);

// Erases every visible plot area in its colour inside its bounds inset by 1
// and cut to rect (null: no cut), then draws the grids there; an empty
// rect does nothing.
void GraphPaintPlotAreas(OHeap heap, int32 graph, const Rect *rect);
// Paints the plots from the last to the first, each clipped to clip (and,
// with several plot areas, to its own plot area inset by 1).
void GraphPaintPlotsIn(OHeap heap, int32 graph, const Rect &clip, int32 areaCount);

// Result bits of DrawGraphPlots.
enum : int32 { kGraphDrawMemFull = 0x10, kGraphDrawUpdate = 0x20000 };
// Flag of a graph whose plot area was invalidated instead of painted.
enum : uInt32 { kGraphFlagInvalidated = 0x800000 };

// Shows a graph's value (td its descriptor, data the datum) in the current
// port: a hidden graph paints nothing; a graph with a transparent plot
// area that is not drawn from the panel's Draw is invalidated instead
// (0x20000); otherwise the plots are prepared (waveform and XY layouts) or
// the intensity image made, the plot areas erased and the plots painted
// from the last to the first, each clipped to its plot area. Data the
// graph does not take paints no plots ("bad plot type"). 0, or 0x10 on
// memory failure, with 0x20000 when a scale changed.
int32 DrawGraphPlots(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32 fromDraw);

// The grid flags of a graph: the X and Y grids include the minor ticks.
enum : uInt32 { kGraphFlagXMinorGrid = 0x20000000, kGraphFlagYMinorGrid = 0x40000000 };
// Draws the X grid (the interior ticks of X scale 0, in xGridColor) and
// the Y grid (those of each plot area's own Y scale, in yGridColor) over
// every visible plot area inside its bounds inset by 1, cut to clip (null:
// no cut); a grid colour 0x1000000 draws none, and a plot area of the
// grid's own colour gets none (but on intensity graphs and charts).
void DrawGraphGrids(OHeap heap, int32 graph, const Rect *clip);

// Empties the data a graph shows (the control's value, td its descriptor):
// layout 8 both arrays, layouts 10, 12 and 13 the array inside (x0 and dx
// kept, no undo backup), any other layout its outer array, each after an
// undo backup of the control's data; then the plots are painted again.
// A chart clears its history instead (ClearChartHistory); graph types 201
// and above are not cleared ("not done yet"); data the graph does not take
// is left as it is. 0, the backup's
// error, or the painting's bits.
int32 ClearGraphData(OHeap heap, int32 graph, ConstTDPtr td, void *data);

// After the user changed a scale (part id and order) of a graph: the plots
// are painted again (unless skipPaint) with autoscaling held off for the
// call, so that the change stays: all three autoscale bits, or only X
// autoscale when the X scale (or a chart's scroll bar, 38) of a chart or
// waveform graph changed; the interaction and redraw bits are set, a
// chart's scroll bar invalidated when asked, the autoscale bits restored
// and the interaction bit cleared when asked. The painting's bits.
int32 GraphScaleChanged(OHeap heap, int32 graph, int32 scalePartId, ConstTDPtr td, const void *value,
                        Bool32 redrawChartPart, Bool32 clearInteraction, Bool32 skipPaint);
