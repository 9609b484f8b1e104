// Panning and zooming a graph: the pixel arithmetic of the palette's pan
// and zoom tools as pure functions, and the routines that carry it out on
// a graph's scales (the saved range of the zoom menu's undo item, a pan, a
// zoom to a band, a zoom step at a point), the grid lines under a point
// and the zoom band drawn with an inverting pen.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Pure arithmetic ----

// Clamps h into [left + inset, right - 1] and v into [top + inset,
// bottom - 1]; inset is 1 or 0.
Point GraphClampToArea(Point pt, const Rect &area, int32 inset);

// One zoom step at a point inside the pixel ranges L..R (h) and T..B (v):
// each of the four distances from the point to an end is multiplied by 0.1
// and truncated toward zero; zooming in moves every end toward the point by
// its share, zooming out away from it. The band as (top, left, bottom,
// right) = (T', L', B', R').
Rect GraphZoomStepRect(const Rect &ends, Point pt, Bool32 zoomIn);

// The pan's axis lock: undecided at a press with shift, free without.
enum : int32 { kPanFree = 0, kPanUndecided = 1, kPanHorizontal = 2, kPanVertical = 3 };
// One movement of a pan: an undecided lock is decided by the first
// movement (horizontal when dh is not 0, else vertical when dv is not 0);
// a horizontal lock zeroes dv, a vertical one dh.
void GraphPanLockStep(int32 *lock, int32 *dh, int32 *dv);

// The chart scroll bar's new position for a tracker answer (0, 1 keep; 2,
// 4 back a line; 3, 5 forward a line; 6, 8 back a page; 7, 9 forward a
// page; above 9 a thumb position in the low 30 bits with bit 31 set): a
// line is 1 point, or Z / 8 with shift when Z >= 8; a page is
// max(Z, 2) - 1 either way. Never negative. -1 for a thumb answer without
// bit 31.
int32 ChartScrollTarget(uInt32 answer, int32 p, int32 z, Bool32 shift);

// The resize limits of a plot area dragged by corner cnr (0 top-left, 1
// top-right, 2 bottom-right, 3 bottom-left; any other counts as 0, said on
// the debug output): the margins between the frame and the area on the
// dragged sides plus the area's extent minus 3, the plot never below 5 by
// 5. Point (v, h).
Point GraphPlotResizeLimits(const Rect &frame, const Rect &area, int32 cnr);

// ---- On a graph ----

// The saved ranges of the zoom menu's undo item, in the graph's private
// data: X scale 0's and Y scale (yOrder)'s low and high ends, and the
// order. 0, or mgArgErr without private data (nothing saved) or a scale
// (reported).
MgErr GraphSaveZoom(OHeap heap, int32 graph, int32 yOrder);
// Whether the undo item is offered: both saved ranges are non-empty.
Bool32 GraphZoomUndoable(OHeap heap, int32 graph);
// Sets the saved ranges back (the range setter of each scale, its layout
// fitted again), then the graph is updated for the change. 0, or the
// range setter's error.
int32 GraphUndoZoom(OHeap heap, int32 graph);
// Moves every X scale's pixel ends by -dh and every Y scale's (only order
// yOrder unless it is -1) by -dv, each mapped back to values that become
// the scale's range. Nothing when both are 0. The update's reply bits.
int32 GraphPanScales(OHeap heap, int32 graph, int32 dh, int32 dv, int32 yOrder);
// The band spanned by two corners becomes the range of every X scale whose
// pixel range differs from its horizontal extent and of every Y scale
// (only yOrder unless -1) whose pixel range differs from its vertical
// extent, each in the scale's own direction. Nothing for a band of zero
// width or height. The update's reply bits.
int32 GraphZoomToRect(OHeap heap, int32 graph, Point c1, Point c2, int32 yOrder);
// One zoom step at the point (in with graphCursor 6, out with 7; shift
// reverses) when it lies in plot area yOrder (0 when yOrder is -1). The
// mouse cursor the step shows (56 in, 57 out) goes to *cursor (may be
// null). The update's reply bits.
int32 GraphZoomAtPoint(OHeap heap, int32 graph, Point pt, int32 modifiers, int32 yOrder, int32 *cursor);
// 1 when a visible X grid line of X scale 0 lies within a pixel of the
// point, plus 2 for the Y grid and Y scale 0.
int32 GraphGridHit(OHeap heap, int32 graph, Point pt);
// Frames the rectangle from start to the old corner, then the one to the
// new corner, with an inverting pen: the old band goes, the new one shows.
void GraphDrawZoomBand(Point start, Point oldCorner, Point newCorner);
// One frame of the band with the same pen (drawn twice it is gone).
void GraphFrameZoomBand(Point start, Point corner);

// The parts of a graph with an id (scales 18, 19, 68; plot areas 28), in
// part order; at most max written, the number found returned.
int32 GraphPartsOf(OHeap heap, int32 graph, int32 partId, int32 *out, int32 max);
