// The painter of one plot's line and point markers, from its pixel points
// (or a zig-zag sample of its style in a rectangle, for legends and style
// pickers).
#pragma once

#include "kxplotdata.h"
#include "mgtypes.h"

// Lines of many points go to the drawing layer in polylines of at most
// this many points, each starting at the last point of the one before.
constexpr int32 kPlotLineBatch = 200;

// Paints the plot's line by its interpolation (0 none, 1 steps vertical
// first, 2 straight, 3 steps horizontal first; a missing point, 15005,
// breaks it) and then its point markers (styles 4 to 19), in the current
// port; with sampleRect a zig-zag of the style inside that rectangle
// instead of the data. 0, or 16 when the sample's points cannot be had.
int32 PlotPaintLine(const PlotData *plot, const Rect *sampleRect);
// The marker of pointStyle at (h, v) for a line width (0 to 5).
void PlotPaintMarker(int32 pointStyle, int32 width, int32 h, int32 v);

// The fillStyle bit field (below 255; 255 + k fills towards plot k).
enum : int16 {
  kFillWidthMask = 0x3,      // bar width: 1 one pixel, 2 80 % of the spacing, 0 and 3 the spacing
  kFillKindMask = 0xC,       // 0 area, 8 vertical bars, 4 horizontal bars
  kFillVerticalBars = 0x8,
  kFillHorizontalBars = 0x4,
  kFillBaseMask = 0x70,      // 0x10 zero, 0x20 the larger end, 0x40 the smaller end
  kFillBaseZero = 0x10,
  kFillBaseLarger = 0x20,
  kFillBaseSmaller = 0x40,
  kFillToPlot = 255
};
// Polygons of area fills hold at most this many points of the plot.
constexpr int32 kPlotFillBatch = 500;

// What a plot is filled towards: kind 0 nothing, 1 the baseline pixel in
// *pixel (a Y pixel, an X pixel for horizontal bars), 2 the plot *target.
struct PlotBaseline {
  int32 kind = 0;
  int32 pixel = 0;
  const PlotData *target = nullptr;
};
PlotBaseline PlotFillBaseline(OHeap heap, int32 graph, int32 plotIndex, const PlotData *plot, const Rect *sampleRect);
// Paints the fill, needles or bars of one plot (before its line), in
// pointColor. Returns 0.
int32 PlotPaintFill(const PlotData *plot, const Rect *sampleRect, OHeap heap, int32 graph, int32 plotIndex);
// The bar width for a spacing in a width mode.
int32 PlotBarWidth(int32 spacing, int32 widthMode);

// The plot styles of the graph menus: 108 "Common Plot Styles", 109 "Bar
// Plot Styles", 110 the fill-to choice; the item for a fillStyle.
void PlotSetStyleFromMenu(PlotData *plot, int32 item, int32 menu);
int32 PlotGetStyleForMenu(int32 fillStyle, int32 menu);
enum : int32 { kMenuCommonPlotStyles = 108, kMenuBarPlotStyles = 109, kMenuFillTo = 110 };

// Before a graph's plots are stacked (reason 98): every fill towards
// another plot is cleared, after one undo backup (-1008 for one such plot,
// -1017 for several). Any other reason does nothing. 0 or the backup's
// error.
int32 PlotClearFillToPlot(OHeap heap, int32 graph, int32 reason);
