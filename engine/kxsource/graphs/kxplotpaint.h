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
