// Cursor drawing, hit testing and dragging: the cursors of a graph drawn
// over its plots, the cursor (or label) under a point, and a cursor taken
// by the mouse, snapped to the data and scrolling the scales at the edge.
#pragma once

#include "kxcursors.h"
#include "mgcolor.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Modes of DrawGraphCursors: the layer above the plot image, the layer in
// it, both; with kCursorRepaintPlots a repaint of the plots is asked for.
enum : int32 { kCursorLayerUpper = 1, kCursorLayerImage = 2, kCursorLayerBoth = 3, kCursorRepaintPlots = 4 };
// Draws the cursors of the layers in the current port, clipped to the
// plot area inset by 1; the last cursor first, so the first lies on top.
void DrawGraphCursors(OHeap heap, int32 graph, int32 mode);
// A cursor's miniature in a face (a row's style button): the face filled
// with the background, then, inside it inset by 1 and centred, the marks
// in the cursor's colour (ticks of 2 pixels or lines to the edges, 5
// pixels clear at the centre) and the glyph. A transparent cursor leaves
// the face empty.
void DrawCursorMiniature(const GraphCursorRec &c, const Rect &face, DColor background);
// One point glyph (0 to 19) centred on (h, v) with the current pen.
void DrawCursorGlyph(int32 h, int32 v, int32 glyph);

// The areas a cursor covers on the screen, cut to the plot area inset by
// 1: the glyph square, the horizontal mark row, the vertical mark column
// and the label; empty rectangles for the parts it has not.
struct CursorAreas {
  Rect glyph, hMark, vMark, label;
};
CursorAreas CursorAreasOf(const GraphCursorRec &c, const Rect &clip);
// Repaints the areas from the plot image (pMap) when the graph gives one,
// else invalidates them; with redraw non-zero the cursors are drawn again.
void EraseCursor(OHeap heap, int32 graph, const GraphCursorRec &c, int32 redraw);
// After cursor c moved by (dh, dv): its old areas repainted from the plot
// image (a full line that kept its row or column only around the new
// centre) and the cursors drawn again; without an image old and new areas
// are invalidated. 1 when it repainted from the image.
int32 MoveCursorMarks(OHeap heap, int32 graph, int32 cursor, int32 dh, int32 dv, Bool32 redraw);

// The cursor under pt (labelFlag 0) or the cursor whose label holds it
// (1); -1 for none. *flags the hit cursor's flags when given; the hold bits
// of the cursor taken by a line are set.
int32 GraphCursorHitTest(OHeap heap, int32 graph, Point pt, Bool32 labelFlag, uInt32 *flags);
// The score of the hit test: max(dh, dv) on the point, 6 + the distance to
// a full line, 1000 for none.
int32 CursorHitDistance(const GraphCursorRec &c, Point pt);

// A drag of a cursor or of its label: phase 1 begins, 3 and 4 move, 2 and
// 5 end; the mouse in panel coordinates; hit kind 1 the cursor, 2 its
// label; the cursor index the hit test gave.
enum : int32 { kCursorHitCursor = 1, kCursorHitLabel = 2 };
struct CursorTrackRec {
  int32 phase;
  Point mouse;
  int32 hitKind;
  int32 cursor;
};
// The message graphs hand their tracking with.
constexpr int32 kCursorTrackMessage = 14;
// Bit 0 of the reply while tracking; 16 when an undo backup failed.
int32 GraphCursorTrack(OHeap heap, int32 graph, int32 message, const CursorTrackRec &track, int32 replyFlags);

// Auto-scroll while a drag is outside the plot area: armed at the first
// step outside, it scrolls first after three intervals, then once per
// interval.
struct AutoScrollState {
  Bool32 armed = 0;
  uInt32 next = 0;
};
constexpr uInt32 kCursorTrackInterval = 100;  // milliseconds
MgErr GraphAutoScroll(OHeap heap, int32 graph, const Rect &area, Point pt, Point *applied, Bool32 redraw,
                      AutoScrollState *state, Bool32 centre);

// The mover: every active cursor one step (dv, dh): a snapped one to
// point (plot - dv, index + dh) when that point exists, a free one by the
// pixels. A component that would go below 0 is held at 0 and is 0 for the
// cursors after it in the same move. 0, or 16 when an undo backup failed.
MgErr MoveActiveCursors(OHeap heap, int32 graph, Point step);
