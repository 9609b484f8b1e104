// Small drawing helpers of the procedural image painters: rectangles and
// points by edges, pens by colour, lines that include both ends, and the
// light and dark companions of a colour.
#pragma once

#include <algorithm>

#include "kxpicc.h"
#include "mgcolor.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgrect.h"

namespace kx::picc {

constexpr DColor kClear = kDColorTransparent;

inline int16 S16(int32 v) { return static_cast<int16>(std::clamp<int32>(v, -32768, 32767)); }
// A rectangle by its edges, written left, top, right, bottom.
inline Rect LTRB(int32 l, int32 t, int32 r, int32 b) { return Rect{S16(t), S16(l), S16(b), S16(r)}; }
// A point written horizontal, vertical.
inline Point HV(int32 h, int32 v) { return Point{S16(v), S16(h)}; }
inline int32 W(const Rect &r) { return r.right - r.left; }
inline int32 H(const Rect &r) { return r.bottom - r.top; }
inline bool Empty(const Rect &r) { return r.right <= r.left || r.bottom <= r.top; }
inline Rect Inset(Rect r, int32 dh, int32 dv) {
  return LTRB(r.left + dh, r.top + dv, r.right - dh, r.bottom - dv);
}
inline Rect Inset(Rect r, int32 n) { return Inset(r, n, n); }
// An empty rectangle is reported with the painter's name and drawn not.
inline bool Refused(const Rect *r, const char *name) {
  if (r && !Empty(*r)) return false;
  DBPrintf("%s empty rect", name);
  return true;
}

inline bool BW() { return DIsBW() != 0; }
inline bool Clear(DColor c) { return c == kClear; }

// Selects the normal pen; false (nothing selected) for transparent.
inline bool Pen(DColor c, DColor bw) {
  if (Clear(c)) return false;
  DSelectNormPen(c, bw);
  return true;
}
inline bool Pen(DColor c) { return Pen(c, c); }
inline void Line(int32 h0, int32 v0, int32 h1, int32 v1) {
  DMoveTo(h0, v0);
  DLineTo(h1, v1);
}
inline void Fill(const Rect &r, DColor c, DColor bw) {
  if (!Empty(r) && Pen(c, bw)) DPaintRect(&r);
}
inline void Fill(const Rect &r, DColor c) { Fill(r, c, c); }
inline void Frame(const Rect &r, DColor c, DColor bw) {
  if (!Empty(r) && Pen(c, bw)) DFrameRect(&r);
}
inline void Frame(const Rect &r, DColor c) { Frame(r, c, c); }
// A closed polygon of n points (the closing point added here).
inline void PaintPolygon(const Point *pts, int32 n) {
  Point closed[12];
  n = std::min<int32>(n, 11);
  std::copy(pts, pts + n, closed);
  closed[n] = pts[0];
  DPaintPoly(closed, n, 0);
}
inline void OutlinePolygon(const Point *pts, int32 n) {
  Point closed[12];
  n = std::min<int32>(n, 11);
  std::copy(pts, pts + n, closed);
  closed[n] = pts[0];
  DPolyLine(closed, n);
}

struct LightDark {
  DColor light, dark;
};
inline LightDark Hilites(DColor c) {
  LightDark ld{c, c};
  if (!Clear(c)) DGetHilites(c, &ld.light, &ld.dark);
  return ld;
}
// First and second colour of a bevel: light then dark, swapped when sunken.
inline LightDark Bevel(DColor c, bool sunken) {
  LightDark ld = Hilites(c);
  if (sunken) std::swap(ld.light, ld.dark);
  return ld;
}

// The split angle of a disc's light and dark halves: atan(width / height)
// in whole degrees, 45 for a height of 0 or less.
int32 SplitAngle(const Rect &r);

}  // namespace kx::picc
