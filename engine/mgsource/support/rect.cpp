// Rectangles and points.
//
// Edges are int16 (or int32 for Rect32); arithmetic is done in wider types and
// stored back cut to the edge width, the way the coordinates have always
// wrapped. Rect32 arithmetic wraps modulo 2^32 instead of overflowing.

#include <algorithm>

#include "mgrect.h"
#include "points.h"

namespace {

// Does the engine's arithmetic on rectangles and points, in the caller's memory and without state
// of its own. Rectangles are half-open: the right and bottom edges lie just outside, so a width is
// right minus left, and edges that meet or cross make a rectangle empty. Results for 16-bit edges
// pass through E, which keeps the low 16 bits, and 32-bit sums through W32. The larger operations
// rest on the small ones: SnapRectInRect hands outside rectangles to PinRectInRect, which gets its
// moves from PinMove and applies them with DOffsetRect.
inline int16 E(int32 v) { return (int16)v; }
// Going through unsigned types keeps the low 32 bits: 2147483647 + 1 comes out as -2147483648.
inline int32 W32(int64 v) { return (int32)(uint32)(uint64)v; }

// Half(-5) is -3, where a division by 2 would give -2. Centres therefore round the same way on
// both sides of zero.
inline int32 Half(int32 v) { return v >> 1; }  // rounds towards minus infinity

inline int32 Clamp(int64 v, int32 lo, int32 hi) {
  return v < lo ? lo : v > hi ? hi : (int32)v;
}

// Floor of (x - lo) / extent over the cell [lo, hi): written without a floor
// instruction, counting from the far edge for points before lo.
inline int32 CellShift(int32 x, int32 lo, int32 hi) {
  int32 extent = hi - lo;
  if (extent <= 0) return 0;  // no cells along this axis
  // For the cell [0, 10), 25 gives 2, -1 and -10 both give -1, and -11 gives -2. A plain division
  // would put -1 in cell 0.
  return x >= lo ? (x - lo) / extent : -((hi - x - 1) / extent);
}

// Maps one coordinate from [fromLo, fromLo + fromExtent) onto
// [toLo, toLo + toExtent); 64-bit so that far points cannot overflow before
// the clamp.
inline int16 MapCoord(int32 x, int32 fromLo, int32 fromExtent, int32 toLo, int32 toExtent) {
  // Multiplying before dividing keeps the fraction: 15 in [10, 20) mapped onto [100, 300) is 200 *
  // 5 / 10 + 100 = 200. The caller must rule out a fromExtent of 0, as DMapPt does.
  int64 m = (int64)toExtent * ((int64)x - fromLo) / fromExtent + toLo;
  return (int16)Clamp(m, -15000, 15000);
}

// Narrows one rectangle by the other in place. When out is a or b, that one is already the
// starting value and only the other is read; copying a first would destroy b when out is b. A null
// out gives just the answer.
template <class R>
Bool32 SectInto(const R *a, const R *b, R *out) {
  R tmp;
  R *dst = out ? out : &tmp;
  const R *other;
  if (dst == a) {
    other = b;
  } else if (dst == b) {
    other = a;
  } else {
    *dst = *a;
    other = b;
  }
  if (other->top > dst->top) dst->top = other->top;
  if (other->left > dst->left) dst->left = other->left;
  if (other->bottom < dst->bottom) dst->bottom = other->bottom;
  if (other->right < dst->right) dst->right = other->right;
  // Rectangles that only touch do not intersect. For [0, 10) and [20, 30) the edges come out as
  // left 20 and right 10, and right is then raised to 20.
  if (dst->left >= dst->right || dst->top >= dst->bottom) {
    // Degenerate, never inverted: callers go on measuring the result.
    if (dst->right < dst->left) dst->right = dst->left;
    if (dst->bottom < dst->top) dst->bottom = dst->top;
    return 0;
  }
  return 1;
}

// The move along one axis that brings [lo, hi) inside [blo, bhi); a span
// larger than the bounds ends aligned on blo.
inline int32 PinMove(int32 lo, int32 hi, int32 blo, int32 bhi) {
  int32 d = 0;
  if (lo < blo) {
    d = blo - lo;
  } else if (hi > bhi) {
    d = bhi - hi;
    // Aligning the far edge must not push the near one out. A span from 5 to 25 in bounds 0 to 10
    // would move by -15 to start at -10, so it moves by -5 instead and ends at 0 to 20.
    if (lo + d < blo) d = blo - lo;
  }
  return d;
}

}  // namespace

extern "C" {

// The arguments run left, top, right, bottom, while the fields, and so brace initialisers, run
// top, left, bottom, right.
Rect *DSetRect(Rect *r, int32 left, int32 top, int32 right, int32 bottom) {
  r->top = E(top);
  r->left = E(left);
  r->bottom = E(bottom);
  r->right = E(right);
  return r;
}

Rect32 *DSetRect32(Rect32 *r, int32 left, int32 top, int32 right, int32 bottom) {
  r->top = top;
  r->left = left;
  r->bottom = bottom;
  r->right = right;
  return r;
}

void DSetRectCtr(Rect *r, int32 h, int32 v, int32 width, int32 height) {
  r->left = E(h - Half(width));
  // The far edge is taken from the stored near edge, so an odd size keeps its full extent: width 5
  // around 100 gives 98 to 103.
  r->right = E(r->left + width);
  r->top = E(v - Half(height));
  r->bottom = E(r->top + height);
}

int32 RectWidth(const Rect *r) { return r->right - r->left; }
int32 RectHeight(const Rect *r) { return r->bottom - r->top; }
int32 Rect32Width(const Rect32 *r) { return W32((int64)r->right - r->left); }
int32 Rect32Height(const Rect32 *r) { return W32((int64)r->bottom - r->top); }

void RectCentroid(const Rect *r, Point *out) {
  out->h = E(Half(r->left + r->right));
  out->v = E(Half(r->top + r->bottom));
}

// Accepts two opposite corners in either order; points that share a coordinate give an empty
// rectangle.
void DPt2Rect(Point a, Point b, Rect *out) {
  out->left = std::min(a.h, b.h);
  out->right = std::max(a.h, b.h);
  out->top = std::min(a.v, b.v);
  out->bottom = std::max(a.v, b.v);
}

void RectToRect32(const Rect *src, Rect32 *dst) {
  Rect s = *src;  // src and dst may overlap
  dst->top = s.top;
  dst->left = s.left;
  dst->bottom = s.bottom;
  dst->right = s.right;
}

void Rect32ToRect(const Rect32 *src, Rect *dst) {
  Rect32 s = *src;
  // Edges beyond 16 bits wrap and are not clamped: 40000 becomes -25536.
  dst->top = E(s.top);
  dst->left = E(s.left);
  dst->bottom = E(s.bottom);
  dst->right = E(s.right);
}

void DOffsetRect(Rect *r, int32 dh, int32 dv) {
  r->left = E(r->left + dh);
  r->right = E(r->right + dh);
  r->top = E(r->top + dv);
  r->bottom = E(r->bottom + dv);
}

void DOffsetRect32(Rect32 *r, int32 dh, int32 dv) {
  r->left = W32((int64)r->left + dh);
  r->right = W32((int64)r->right + dh);
  r->top = W32((int64)r->top + dv);
  r->bottom = W32((int64)r->bottom + dv);
}

// Negative amounts enlarge the rectangle. Nothing stops the edges from crossing: 0 to 4 inset by 3
// becomes 3 to 1, which DEmptyRect reports as empty.
void DInsetRect(Rect *r, int32 dh, int32 dv) {
  r->left = E(r->left + dh);
  r->right = E(r->right - dh);
  r->top = E(r->top + dv);
  r->bottom = E(r->bottom - dv);
}

// The second argument is the one changed, edge by edge; DSubRect undoes it with the same first
// argument.
void DAddRect(const Rect *a, Rect *b) {
  b->top = E(b->top + a->top);
  b->left = E(b->left + a->left);
  b->bottom = E(b->bottom + a->bottom);
  b->right = E(b->right + a->right);
}

void DSubRect(const Rect *a, Rect *b) {
  b->top = E(b->top - a->top);
  b->left = E(b->left - a->left);
  b->bottom = E(b->bottom - a->bottom);
  b->right = E(b->right - a->right);
}

// Nothing is multiplied: each edge of c moves by the difference between that edge in b and in a.
// If right is 50 in a and 70 in b, the right edge of c moves by 20.
void ScaleRect(const Rect *a, const Rect *b, Rect *c) {
  Rect ra = *a, rb = *b;  // c may be a or b
  c->top = E(c->top + rb.top - ra.top);
  c->left = E(c->left + rb.left - ra.left);
  c->bottom = E(c->bottom + rb.bottom - ra.bottom);
  c->right = E(c->right + rb.right - ra.right);
}

// Moves the middle of the rectangle to the origin without changing its size: 10 to 21 has its
// middle at 15 and becomes -5 to 6.
void CenterRect(Rect *r) {
  int32 ch = r->left + (r->right - r->left) / 2;
  int32 cv = r->top + (r->bottom - r->top) / 2;
  DOffsetRect(r, -ch, -cv);
}

void DAddPt(Point d, Point *p) {
  p->v = E(p->v + d.v);
  p->h = E(p->h + d.h);
}

// Also returns the new point packed, with v in the low half and h in the high half.
int32 DSubPt(Point d, Point *p) {
  p->v = E(p->v - d.v);
  p->h = E(p->h - d.h);
  return kx::PointToInt32(*p);
}

void DPtAndRect(Point pt, Rect *r) {
  if (pt.h < r->left)
    r->left = pt.h;
  else if (pt.h > r->right)
    r->right = pt.h;
  if (pt.v < r->top)
    r->top = pt.v;
  else if (pt.v > r->bottom)
    r->bottom = pt.v;
}

Bool32 DSectRect(const Rect *a, const Rect *b, Rect *out) { return SectInto(a, b, out); }
Bool32 DSectRect32(const Rect32 *a, const Rect32 *b, Rect32 *out) { return SectInto(a, b, out); }

void DUnionRect(const Rect *a, Rect *b) {
  // An empty rectangle takes no part, so its stray position cannot stretch the union; when both
  // are empty, b becomes a copy of a.
  if (DEmptyRect(b)) {
    *b = *a;
    return;
  }
  if (DEmptyRect(a)) return;
  b->top = std::min(a->top, b->top);
  b->left = std::min(a->left, b->left);
  b->bottom = std::max(a->bottom, b->bottom);
  b->right = std::max(a->right, b->right);
}

Bool32 DEqualRect(const Rect *a, const Rect *b) {
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}

Bool32 DEqualRect32(const Rect32 *a, const Rect32 *b) {
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}

Bool32 DEmptyRect(const Rect *r) { return r->left >= r->right || r->top >= r->bottom; }
Bool32 DEmptyRect32(const Rect32 *r) { return r->left >= r->right || r->top >= r->bottom; }

Bool32 DPtInRect(Point pt, const Rect *r) {
  return r->left <= pt.h && pt.h < r->right && r->top <= pt.v && pt.v < r->bottom;
}

// Shared edges count as inside, so a rectangle lies within itself.
Bool32 DRectInRect(const Rect *a, const Rect *b) {
  return a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom;
}

// The last position inside is one before the right or bottom edge: 10 pinned to [0, 10) becomes 9,
// a point that DPtInRect accepts.
int32 DPinRect(Point pt, const Rect *r, Point *out) {
  int32 h = pt.h, v = pt.v;
  if (h < r->left)
    h = r->left;
  else if (h > r->right - 1)
    h = r->right - 1;
  if (v < r->top)
    v = r->top;
  else if (v > r->bottom - 1)
    v = r->bottom - 1;
  out->h = E(h);
  out->v = E(v);
  return kx::PointToInt32(*out);
}

int32 XYDist(Point pt, const Rect *r) {
  // The distance is the sum of both axes and is 0 inside. The 1 is added because the far edge is
  // already outside: 10 is at distance 1 from [0, 10).
  int32 dh = pt.h < r->left ? r->left - pt.h : pt.h >= r->right ? pt.h - r->right + 1 : 0;
  int32 dv = pt.v < r->top ? r->top - pt.v : pt.v >= r->bottom ? pt.v - r->bottom + 1 : 0;
  return dh + dv;
}

// Tells how many whole rectangles away the point lies on each axis, 0 meaning inside that span or
// no extent there. The packed result is returned even when out is null.
int32 RCShift(Point pt, const Rect *r, Point *out) {
  Point s;
  s.h = E(CellShift(pt.h, r->left, r->right));
  s.v = E(CellShift(pt.v, r->top, r->bottom));
  if (out) *out = s;
  return kx::PointToInt32(s);
}

void DMapPt(Point *p, const Rect *from, const Rect *to) {
  if (!to || !from) return;
  int32 fw = RectWidth(from), fh = RectHeight(from);
  // A frame without extent has no scale to map by.
  if (fw == 0 || fh == 0) return;
  p->v = MapCoord(p->v, from->top, fh, to->top, RectHeight(to));
  p->h = MapCoord(p->h, from->left, fw, to->left, RectWidth(to));
}

void DMapRect(Rect *r, const Rect *from, const Rect *to) {
  Point tl{r->top, r->left}, br{r->bottom, r->right};
  // Noted before the mapping overwrites r; afterwards a line squeezed to nothing could not be told
  // from one that was empty at the start.
  bool hadHeight = r->bottom != r->top, hadWidth = r->right != r->left;
  DMapPt(&tl, from, to);
  DMapPt(&br, from, to);
  r->top = tl.v;
  r->left = tl.h;
  r->bottom = br.v;
  r->right = br.h;
  // A line or column that was visible stays at least one pixel wide.
  if (r->bottom == r->top && hadHeight) r->bottom = E(r->top + 1);
  if (r->right == r->left && hadWidth) r->right = E(r->left + 1);
}

// Moves without resizing, each axis by itself. A rectangle larger than the bounds ends on their
// top or left edge and sticks out at the other side.
void PinRectInRect(const Rect *bounds, Rect *r) {
  int32 dh = PinMove(r->left, r->right, bounds->left, bounds->right);
  int32 dv = PinMove(r->top, r->bottom, bounds->top, bounds->bottom);
  DOffsetRect(r, dh, dv);
}

void SnapRectInRect(const Rect *bounds, Rect *r) {
  bool outH = r->left < bounds->left || r->right > bounds->right;
  bool outV = r->top < bounds->top || r->bottom > bounds->bottom;
  if (outH || outV) {
    PinRectInRect(bounds, r);
    return;
  }
  // Inside on both axes: touch the nearest edge, moving along one axis only.
  int32 toLeft = r->left - bounds->left, toRight = bounds->right - r->right;
  int32 toTop = r->top - bounds->top, toBottom = bounds->bottom - r->bottom;
  // A negative move goes left, a positive one right, and equal gaps go right; the vertical choice
  // below likewise prefers the bottom.
  int32 moveH = toLeft < toRight ? -toLeft : toRight;
  int32 moveV = toTop < toBottom ? -toTop : toBottom;
  int32 absH = moveH < 0 ? -moveH : moveH, absV = moveV < 0 ? -moveV : moveV;
  // The shorter move wins, and a tie moves sideways. In bounds 0 to 100 on both axes, a rectangle
  // 10 to 30 across and 5 to 25 down has moves of -10 and -5, so it goes up to 0 to 20.
  if (absH <= absV)
    DOffsetRect(r, moveH, 0);
  else
    DOffsetRect(r, 0, moveV);
}

int32 RectSharedCorner(const Rect *a, const Rect *b) {
  if (!a || !b) return -1;
  // Corners are numbered clockwise from the top left, 0 to 3. The first match in this order is
  // returned, so equal rectangles give 0.
  if (a->top == b->top && a->left == b->left) return 0;
  if (a->bottom == b->bottom && a->left == b->left) return 3;
  if (a->bottom == b->bottom && a->right == b->right) return 2;
  if (a->top == b->top && a->right == b->right) return 1;
  return -1;
}

void ScaleRectToFit(const Rect *size, const Rect *frame, Rect *out) {
  int32 w = RectWidth(size), h = RectHeight(size);
  int32 frameW = RectWidth(frame), frameH = RectHeight(frame);
  Point c;
  RectCentroid(frame, &c);
  // A size that already fits keeps its dimensions and is only centred, never enlarged. The tests
  // for positive w and h also keep the divisions below from dividing by zero.
  if ((w > frameW || h > frameH) && w > 0 && h > 0) {
    int32 fw = w - frameW, fh = h - frameH;
    double nw, nh;
    if (fh < fw) {
      nw = frameW;
      nh = h - ((double)h / w) * fw;
    } else {
      nh = frameH;
      nw = w - (double)fh * w / h;
    }
    // Clamp before truncating so that a degenerate frame cannot overflow.
    w = std::max<int32>(2, (int32)std::clamp(nw, -32768.0, 32767.0));
    h = std::max<int32>(2, (int32)std::clamp(nh, -32768.0, 32767.0));
  }
  DSetRectCtr(out, c.h, c.v, w, h);
}

}  // extern "C"
