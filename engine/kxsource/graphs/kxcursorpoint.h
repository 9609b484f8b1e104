// Cursor point lookup: the values of data point (plot, index) of a graph's
// value, and the data point nearest to a pixel, for every layout a graph
// takes. Charts have no cursors.
#pragma once

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Results of the lookups.
enum : int32 {
  kCursorPointFound = 0,
  kCursorPointEmpty = 1,        // the plot has no points, or the data is not taken
  kCursorIndexClamped = 2,
  kCursorNoPlots = 3,
  kCursorPlotClamped = 4
};
// Distance kinds of the search.
enum : int32 { kCursorDistBoth = 0, kCursorDistVertical = 1, kCursorDistHorizontal = 2 };
// Tolerances: a squared distance for kind 0, pixels for the others.
constexpr int64 kCursorTolSquared = 25, kCursorTolPixels = 5;

// x, y and z of point (plot, index) of the value (td its descriptor).
int32 CursorPointValue(OHeap heap, int32 graph, ConstTDPtr td, const void *data, int32 plot, int32 index,
                       float64 *x, float64 *y, float64 *z);
// The point nearest to pixel (panel coordinates) in plot, or in all plots
// for -1; *plotOut and *indexOut start at -1.
int32 CursorFindNearestPoint(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Point pixel, int32 plot,
                             int32 *plotOut, int32 *indexOut, int32 kind);

// Helpers. The index of the nearest of count (x, y) points, -1 for none;
// *dist its distance (0x7fffffff for none). The walk stops at the first
// point within the tolerance.
int32 NearestXYPoint(OHeap heap, int32 graph, int32 count, const void *x, int32 xType, int32 xStride,
                     const void *y, int32 yType, int32 yStride, Point pixel, int64 *dist, int32 kind, int64 tol);
// The plot of a 2-D array (count plots of one value each, stride apart)
// whose value lies vertically nearest (the first on ties).
int32 NearestRowByY(OHeap heap, int32 graph, int32 yType, const void *first, int32 stride, int32 count,
                    Point pixel);
// The index of a waveform point at the pixel: (x - x0) / dx rounded to
// the nearest integer, ties to even; *xAt the x there when given.
int32 WaveformIndexAt(OHeap heap, int32 graph, Point pixel, float64 x0, float64 dx, float64 *xAt);
