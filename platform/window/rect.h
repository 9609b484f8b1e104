// Rectangles of the window server with Win32's rules: a rectangle is empty
// when it has no width or no height; the intersection of two rectangles
// that do not overlap (or only touch) is the empty rectangle {0, 0, 0, 0},
// as IntersectRect gives it; a union leaves empty rectangles out, as
// UnionRect does.
#pragma once

#include <algorithm>

#include "winapi.h"

namespace kxplat::win {

inline bool RectEmpty(const RECT &r) { return r.left >= r.right || r.top >= r.bottom; }

inline RECT RectIntersection(const RECT &a, const RECT &b) {
  const RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  return RectEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

inline RECT RectUnion(const RECT &a, const RECT &b) {
  if (RectEmpty(a)) return RectEmpty(b) ? RECT{0, 0, 0, 0} : b;
  if (RectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

}  // namespace kxplat::win
