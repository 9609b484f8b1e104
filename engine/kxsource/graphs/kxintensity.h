// Intensity plots: the 256-colour table computed from a graph's Z scale, and
// the 8-bit bitmap of colour indices that the visible cells of a 2-D array
// become, fitted to the plot area by the largest value of each pixel.
#pragma once

#include <cstddef>

#include "kxscale.h"
#include "kxscalemap.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Colour table: int32 count (256), then 256 colours. Entry 0 is the colour
// below the Z scale's range, 255 the colour above it, 1 to 254 the ramp.
constexpr int32 kIntensityColors = 256;
constexpr int32 kIntensityTableBytes = 4 + 4 * kIntensityColors;
// Index 1 to 254 of a value in range; 0 below (or not a number), 255 above.
constexpr int32 kIntensityBelow = 0, kIntensityAbove = 255, kIntensityRampTop = 254;

// The Z scale (part 68) and its flag bits on the part.
enum : int32 { kPartZScaleOfGraph = 68 };
enum : int32 { kZScaleDiscrete = 0x80000, kZScaleExplicitTable = 0x100000 };

// The intensity record at the graph's colorDSO.
struct IntensityRec {
  UHandle colorTable;
  UHandle bitmap;  // int32 rows, int32 row bytes, then the rows top first
  Rect image;      // where the bitmap lies in the window
};
static_assert(sizeof(IntensityRec) == 16, "the intensity record is a stored form");

// The 256 colours of a Z scale's mapping record: discrete colours take the
// markers' colours one by one (at most 254; the entries after the last
// marker repeat its colour), blended ones the colour of each of 254 equal
// steps from the low end to the high end.
void IntensityColorsOf(const ScaleData &z, Bool32 discrete, DColor out[kIntensityColors]);
// Rebuilds the graph's colour table from its Z scale (backed up for undo
// unless the colours are unchanged). 0 or 16; a Z scale with an explicit
// table is a consistency failure (its table is kept).
int32 IntensityBuildColorTable(OHeap heap, int32 graph);
// The intensity record of a graph; null when it has none.
IntensityRec *IntensityRecOf(OHeap heap, int32 graph);
// The Z scale of a graph (part 68, order 0); 0 when it has none.
int32 GraphZScale(OHeap heap, int32 graph);

// The index of a discrete Z scale: the markers whose value is not above v,
// at most 254.
int32 IntensityMarkerIndex(float64 v, const ScaleData &z);
// The index of v on a Z scale from lo to hi (lo < hi; lo == hi gives 1 in
// range): 0 below or not a number, 255 above, else 1 to 254.
int32 IntensityIndex(float64 v, float64 lo, float64 hi);

// How cells meet pixels along one axis: with fewer pixels than cells
// (*downsampling set) run k is the number of cells pixel k covers, else the
// number of pixels cell k gets, the cells spanning [dataLow, dataHigh) and
// clipped to [pixelLow, pixelHigh). The runs written: one per pixel or per
// cell; runs must hold max(cells, pixels) entries.
int32 IntensityPixelRuns(int32 cells, int32 pixelLow, int32 pixelHigh, int32 dataLow, int32 dataHigh, int32 *runs,
                         Bool32 *downsampling);

// The cells of a 2-D array as the rasterizer reads them: cell (i, j) along
// X and Y lies at data + i * xStride + j * yStride; a chart's X index wraps
// at xWrap (0: no wrap).
struct IntensityCells {
  const void *data;
  int32 numType;
  int32 xStride, yStride;
  int32 xWrap;
};
// One axis of the image: cells first to last (last < first runs the other
// way) over the image's pixels [pixLow, pixHigh), the cells spanning
// [dataLow, dataHigh) before clipping. Y runs from the top row down.
struct IntensityAxis {
  int32 first, last;
  int32 pixLow, pixHigh;
  int32 dataLow, dataHigh;
};
// Fills the bitmap (resized to rows x even row bytes + 8) with the index of
// the largest value of each pixel's cells on the Z scale's range (markers
// counted on a discrete scale). 0, or the resize error (the bitmap keeps
// its size); a null bitmap is reported.
MgErr IntensityRasterizeCells(const IntensityCells &cells, const IntensityAxis &x, const IntensityAxis &y,
                              const ScaleData &z, Bool32 discrete, UHandle bitmap);

// The visible cells of one axis and their pixels: cells first..last - 1
// (cell i covering the values [i, i + 1)) cut to the scale's range, with
// autoscale the range first set to [first, last]. On return *first is the
// cell at *pixLow and the image covers [*pixLow, *pixHigh); both pixels 0
// when no cell is visible. *changed (may be null) whether the range
// changed. 0 or the scale's error.
MgErr IntensityScaleRange(OHeap heap, int32 scale, int32 *first, int32 *last, int32 *pixLow, int32 *pixHigh,
                          Bool32 autoscale, Bool32 *changed);
// Fits the Z scale to the cells x0..x1 by y0..y1 (X wrapping as the cells
// say), its colour markers moved with the range. *changed whether it
// changed. 0 or the scale's error.
MgErr IntensityAutoscaleZ(OHeap heap, int32 graph, const IntensityCells &cells, int32 x0, int32 x1, int32 y0,
                          int32 y1, Bool32 *changed);
// The picture stream of a bitmap with its colour table (a copy-bits
// record at bounds, 8 bits deep); null when memory runs out.
UHandle IntensityMakePicture(UHandle colourTable, int32 depth, const Rect &bounds, UHandle bitmap);

// What the image of an intensity graph needs from DrawGraphPlots.
enum : int32 { kIntensityDrawn = 0, kIntensityEraseOnly = 1, kIntensityFailed = 16 };
// The image of an intensity graph (graph types 3 and 4) from its 2-D array:
// the cell ranges and pixels of the X and Y scales (autoscaled as the
// graph's flags ask), the Z scale fitted when asked, the image clipped to
// the plot area inset by 1, rasterized into the graph's bitmap and its
// place stored. kIntensityEraseOnly when there is nothing to show.
int32 IntensityGraphImage(OHeap heap, int32 graph, UHandle array, int32 numType, const Rect &plotArea);

// Paints an intensity graph's stored bitmap at its image rectangle into the
// current port, clipped to `rect` (null: the plot areas inset by 1); with
// `erase` the rest of the rectangle is filled with plot area 0's colour.
// The bitmap's pixels are freed afterwards unless the graphFastDraw
// setting keeps them. 0, or 16 when the picture cannot be made.
int32 IntensityPaint(OHeap heap, int32 graph, const Rect *rect, Bool32 erase);

// Writes n colour markers to a graph's Z scale as a property node does: the
// list gets max(n, 2) entries, the given ones with their colours masked to
// 24 bits and, when fewer than two are given, the rest taken from the
// current ends (the first and last markers, or the range's ends and
// colours without markers); then sorted, the range set to the first and
// last marker and, unless the table was set explicitly, the colour table
// rebuilt. *changed whether the markers differ from before. 0, or 16 when
// memory runs out (the markers as they were).
int32 IntensitySetMarkers(OHeap heap, int32 graph, const ScaleMarker *markers, int32 n, Bool32 *changed);

// The intensity graph's share of painting its plots (layout 17): the
// image made from the 2-D array and painted over the plot areas, or the
// plot areas only erased when there is nothing to show. 0 or 16.
int32 IntensityDrawGraph(OHeap heap, int32 graph, UHandle array, int32 numType);
