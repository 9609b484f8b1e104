/* Rectangles and points: plain value operations on port coordinates.
   Right and bottom edges are exclusive: a point lies inside a rectangle when
   left <= h < right and top <= v < bottom, and a rectangle is empty when
   left >= right or top >= bottom. Rect32 follows the same rules with 32-bit
   edges. None of these functions keep state or lock.

   A Point passed by value travels as one int32 whose low half is v and whose
   high half is h; functions that answer a point return it in that form. */
#ifndef MGRECT_H
#define MGRECT_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Building and measuring. Note the argument order of DSetRect: left and top
   first, unlike the storage order top, left, bottom, right. */
Rect *DSetRect(Rect *r, int32 left, int32 top, int32 right, int32 bottom);
Rect32 *DSetRect32(Rect32 *r, int32 left, int32 top, int32 right, int32 bottom);
/* A width x height rectangle centred on (h, v); odd sizes put the extra
   pixel on the right and bottom. */
void DSetRectCtr(Rect *r, int32 h, int32 v, int32 width, int32 height);
int32 RectWidth(const Rect *r);
int32 RectHeight(const Rect *r);
int32 Rect32Width(const Rect32 *r);
int32 Rect32Height(const Rect32 *r);
void RectCentroid(const Rect *r, Point *out);
void DPt2Rect(Point a, Point b, Rect *out);
void RectToRect32(const Rect *src, Rect32 *dst);
/* Each edge is cut to its low 16 bits. */
void Rect32ToRect(const Rect32 *src, Rect *dst);

/* Moving and resizing, in place. */
void DOffsetRect(Rect *r, int32 dh, int32 dv);
void DOffsetRect32(Rect32 *r, int32 dh, int32 dv);
void DInsetRect(Rect *r, int32 dh, int32 dv);
void DAddRect(const Rect *a, Rect *b); /* b += a, edge by edge */
void DSubRect(const Rect *a, Rect *b); /* b -= a, edge by edge */
/* Moves each edge of c by the change of that edge from a to b. */
void ScaleRect(const Rect *a, const Rect *b, Rect *c);
void CenterRect(Rect *r);
void DAddPt(Point d, Point *p);
int32 DSubPt(Point d, Point *p);
/* Grows the rectangle so that the point lies on its edge. */
void DPtAndRect(Point pt, Rect *r);

/* Combining. `out` may be null (answer only) or the same as a or b. An empty
   intersection is made degenerate (right >= left, bottom >= top), never
   inverted, and 0 is returned. */
Bool32 DSectRect(const Rect *a, const Rect *b, Rect *out);
Bool32 DSectRect32(const Rect32 *a, const Rect32 *b, Rect32 *out);
/* b becomes the smallest rectangle holding a and b; an empty b becomes a
   copy of a, an empty a leaves b as it is. */
void DUnionRect(const Rect *a, Rect *b);

/* Tests: 1 or 0. */
Bool32 DEqualRect(const Rect *a, const Rect *b);
Bool32 DEqualRect32(const Rect32 *a, const Rect32 *b);
Bool32 DEmptyRect(const Rect *r);
Bool32 DEmptyRect32(const Rect32 *r);
Bool32 DPtInRect(Point pt, const Rect *r);
Bool32 DRectInRect(const Rect *a, const Rect *b); /* a lies wholly in b */

/* Clamping, distances and mapping. */
int32 DPinRect(Point pt, const Rect *r, Point *out);
int32 XYDist(Point pt, const Rect *r);
/* In how many whole widths and heights of r the point lies from r's top-left
   corner (floor division). An axis on which r has no extent gives 0. */
int32 RCShift(Point pt, const Rect *r, Point *out);
/* Maps a point from the frame of `from` to the frame of `to`, clamped into
   -15000..15000. A null `to`, or a `from` without width or height, leaves
   the point as it is. */
void DMapPt(Point *p, const Rect *from, const Rect *to);
void DMapRect(Rect *r, const Rect *from, const Rect *to);
/* Moves r, without resizing it, into bounds; one larger than the bounds ends
   aligned on the left or top. */
void PinRectInRect(const Rect *bounds, Rect *r);

/* Engine-internal geometry helpers (not in the exported table). */
/* As PinRectInRect when r sticks out; a rectangle lying within the bounds is
   moved along one axis to touch the nearest edge. */
void SnapRectInRect(const Rect *bounds, Rect *r);
/* The corner two rectangles share: 0 top-left, 3 bottom-left, 2 bottom-right,
   1 top-right (tested in that order); -1 for none or a null rectangle. */
int32 RectSharedCorner(const Rect *a, const Rect *b);
/* out gets size's extent centred on frame, shrunk in proportion when it does
   not fit. */
void ScaleRectToFit(const Rect *size, const Rect *frame, Rect *out);

#ifdef __cplusplus
}
#endif

#endif
