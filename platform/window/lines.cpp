// Pens, lines and rectangles: one-pixel cosmetic lines with their styles,
// geometric wide lines as filled outlines, and the pixel rules of
// rectangles.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gdiint.h"
#include "rect.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// Dash patterns, on and off lengths in turn: pixels for cosmetic pens, pen
// widths for geometric ones.
struct Dashes {
  // How many of the lengths are in use; zero for the solid entry, which is there so that the pen
  // style can index the table directly.
  int count;
  int lengths[6];
};
constexpr Dashes kCosmeticDashes[] = {{0, {}}, {2, {18, 6}}, {2, {3, 3}}, {4, {9, 6, 3, 6}}, {6, {9, 3, 3, 3, 3, 3}}};
constexpr Dashes kGeometricDashes[] = {{0, {}}, {2, {3, 1}}, {2, {1, 1}}, {4, {3, 1, 1, 1}}, {6, {3, 1, 1, 1, 1, 1}}};

// Relies on the dashed styles having consecutive values. The null and inside-frame styles lie
// beyond the range and count as unstyled.
bool Styled(const Pen &pen) { return pen.style >= PS_DASH && pen.style <= PS_DASHDOTDOT; }

// Whether position `pos` along a styled line is in a dash (true) or a gap.
bool DashOn(const Dashes &d, long long pos, long long unit) {
  // Needs a pattern with at least one length, as the total is used as a divisor; callers make sure
  // of it by testing Styled first.
  long long total = 0;
  for (int i = 0; i < d.count; ++i) total += d.lengths[i] * unit;
  long long at = pos % total;
  for (int i = 0; i < d.count; ++i) {
    // Even entries are dashes and odd ones gaps. With lengths 9, 6, 3, 6 and position 20, taking
    // off 9, 6 and 3 leaves 2, which falls within the fourth entry, a gap.
    if (at < d.lengths[i] * unit) return (i & 1) == 0;
    at -= d.lengths[i] * unit;
  }
  return true;
}

// Gives a polygon a positive signed area by reversing its points when the sum of cross products is
// negative. Parts of a stroke overlap, and outlines running in opposite directions would cancel
// each other there under a nonzero winding rule.
void Orient(Path &p) {
  double area = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const FPoint &a = p[i], &b = p[(i + 1) % p.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(p.begin(), p.end());
}

Path Disc(FPoint c, double radius) {
  // Sides grow with the radius within limits: radius 1 gets 12, radius 5 gets 20 and radius 100
  // stops at 256.
  const int n = std::clamp(int(std::ceil(radius * 4)), 12, 256);
  Path p;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    p.push_back(FPoint{c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
  }
  return p;
}

// The outline of a piece of a wide line from a to b, its ends extended by
// `startExt` and `endExt`.
Path Quad(FPoint a, FPoint b, double half, double startExt, double endExt) {
  // The two points must differ, because the length is a divisor. StrokeGeometric drops repeated
  // points beforehand and skips empty dashes.
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
  // The direction turned by a quarter and scaled to half the width. From (0.5, 0.5) to (10.5, 0.5)
  // with half 2 it is (0, 2), so the long sides lie at y 2.5 and -1.5.
  const double nx = -uy * half, ny = ux * half;
  a = FPoint{a.x - ux * startExt, a.y - uy * startExt};
  b = FPoint{b.x + ux * endExt, b.y + uy * endExt};
  return Path{{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
}

}  // namespace

// Every dash pattern repeats within this many pixels, so the style
// position is kept below it.
constexpr int kStyleCycle = 72;
// Two clamped coordinates differ by at most 2 to the 28th, which an int holds; products of two
// such distances need the 64-bit arithmetic used below.
constexpr int kCoordLimit = 1 << 27;

// Draws a one-pixel line by error accumulation, leaving out the end point so that joined lines do
// not draw the shared pixel twice. The style position is carried in and out, letting a dash
// pattern run on from one line into the next.
void CosmeticLine(const Target &t, const Pen &pen, int x0, int y0, int x1, int y1, int &stylePos) {
  if (pen.style == PS_NULL || t.Empty()) return;
  // Coordinates are taken within 27 bits, so that no difference overflows.
  x0 = std::clamp(x0, -kCoordLimit, kCoordLimit), y0 = std::clamp(y0, -kCoordLimit, kCoordLimit);
  x1 = std::clamp(x1, -kCoordLimit, kCoordLimit), y1 = std::clamp(y1, -kCoordLimit, kCoordLimit);
  const DeviceContext &dc = *t.dc;
  const std::uint32_t fore = PixelOfRgb(t.s, RgbOfColour(dc, pen.colour));
  const std::uint32_t back = PixelOfRgb(t.s, RgbOfColour(dc, dc.bkColour));
  const bool styled = Styled(pen);
  const bool opaqueGaps = dc.bkMode == OPAQUE;
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const int steps = std::max(dx, dy);
  if (steps == 0) return;
  const RECT box{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
  // When the clip covers the whole box, the test for each pixel can be skipped.
  const bool unclipped = t.clip.CoversRect(box);
  const std::uint32_t mask = PixelMaskOf(t.s);
  const int rop2 = dc.rop2;
  const bool xMajor = dx >= dy;
  const int major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
  // Only the steps whose major coordinate lies within the clip are walked:
  // the walk starts at the first of them with the error term it would have
  // reached there.
  const RECT &ext = t.clip.Extents();
  const long long m0 = xMajor ? x0 : y0, ms = xMajor ? sx : sy;
  const long long lo = xMajor ? ext.left : ext.top, hi = (xMajor ? ext.right : ext.bottom) - 1;
  // Turns the clip's extent into step numbers along the longer axis. Going left from 100 with a
  // right edge of 50, the first step is 100 - 49 = 51, which lands on pixel 49.
  long long first = ms > 0 ? lo - m0 : m0 - hi, last = ms > 0 ? hi - m0 : m0 - lo;
  first = std::max(0LL, first);
  last = std::min<long long>(steps - 1, last);
  // Nothing is visible, yet the pattern still advances by the full length, so a following line
  // keeps its phase.
  if (first > last) {
    stylePos = (stylePos + steps) % kStyleCycle;
    return;
  }
  const long long e0 = major / 2;
  const long long k = first * minor - e0 > 0 ? (first * minor - e0 + major - 1) / major : 0;
  int e = int(e0 - first * minor + k * major);
  int x = int(xMajor ? x0 + sx * first : x0 + sx * k), y = int(xMajor ? y0 + sy * k : y0 + sy * first);
  stylePos = int((stylePos + first) % kStyleCycle);
  // Steps cut off beyond the clip's far side; they are added to the style position at the end.
  const int tail = int(steps - 1 - last);
  if (!styled && unclipped && t.s.bpp == 32 && rop2 == R2_COPYPEN) {
    // The common case: a solid line wholly inside, copied in.
    std::uint8_t *base = t.s.Row(y + t.s.oy) + std::ptrdiff_t(x + t.s.ox) * 4;
    // Steps in bytes: four for a pixel across, the stride for a row down, negated for lines that
    // run left or up.
    const std::ptrdiff_t stepMajor = xMajor ? sx * 4 : sy * t.s.stride, stepMinor = xMajor ? sy * t.s.stride : sx * 4;
    // The amount taken off at each step is the length of the shorter axis, and the amount given
    // back on a minor step is that of the longer one, so the names tell when they apply and not
    // which length they hold.
    const int dMajor = xMajor ? dy : dx, dMinor = xMajor ? dx : dy;
    for (long long i = first; i <= last; ++i) {
      *reinterpret_cast<std::uint32_t *>(base) = fore;
      base += stepMajor;
      e -= dMajor;
      if (e < 0) base += stepMinor, e += dMinor;
    }
    return;
  }
  for (long long i = first; i <= last; ++i) {
    std::uint32_t colour = fore;
    bool draw = true;
    if (styled) {
      const bool on = DashOn(kCosmeticDashes[pen.style], stylePos, 1);
      // Advanced whether or not the pixel is drawn, so clipping does not shift the dashes.
      stylePos = (stylePos + 1) % kStyleCycle;
      colour = on ? fore : back;
      // In a transparent background mode the gaps leave the target alone; in the opaque mode they
      // are drawn in the background colour through the same rop2.
      draw = on || opaqueGaps;
    }
    // The walk was limited only to the clip's outer bounds along one axis, so a pixel can still
    // fall outside the region itself.
    if (draw && (unclipped || t.clip.Contains(x, y))) {
      const int px = x + t.s.ox, py = y + t.s.oy;
      if (t.s.bpp == 32) {
        std::uint32_t &d = reinterpret_cast<std::uint32_t *>(t.s.Row(py))[px];
        d = MixRop2(rop2, colour, d) & mask;
      } else {
        WritePixel(t.s, px, py, MixRop2(rop2, colour, ReadPixel(t.s, px, py)) & mask);
      }
    }
    if (xMajor) {
      x += sx;
      e -= dy;
      if (e < 0) y += sy, e += dx;
    } else {
      y += sy;
      e -= dx;
      if (e < 0) x += sx, e += dy;
    }
  }
  stylePos = (stylePos + tail) % kStyleCycle;
}

// Builds a wide line as a list of polygons, one for each segment or dash plus caps and joins, and
// fills them together at the end.
void StrokeGeometric(const Target &t, const Pen &pen, const std::vector<POINT> &points, bool closed) {
  if (pen.style == PS_NULL || t.Empty() || points.empty()) return;
  const double w = pen.width, half = w / 2;
  std::vector<FPoint> p;
  for (const POINT &q : points) {
    // Moves from pixel numbers to pixel centres, so the width spreads evenly about the pixel the
    // caller named.
    const FPoint f{q.x + 0.5, q.y + 0.5};
    if (p.empty() || p.back().x != f.x || p.back().y != f.y) p.push_back(f);
  }
  // A closed figure may repeat its first point at the end; left in, it would make a closing
  // segment of zero length.
  if (closed && p.size() > 1 && p.front().x == p.back().x && p.front().y == p.back().y) p.pop_back();
  std::vector<Path> parts;
  const double capExt = pen.endCap == PS_ENDCAP_SQUARE ? half : 0;
  const bool roundCaps = pen.endCap == PS_ENDCAP_ROUND;
  if (p.size() == 1) {
    // A point: only round and square ends show.
    if (roundCaps) parts.push_back(Disc(p[0], half));
    else if (capExt > 0) parts.push_back(Path{{p[0].x - half, p[0].y - half}, {p[0].x + half, p[0].y - half},
                                              {p[0].x + half, p[0].y + half}, {p[0].x - half, p[0].y + half}});
  }
  // A closed figure of three or more points gets the segment back to its start. Two points give a
  // single segment and one point gives none.
  const std::size_t segments = closed && p.size() > 2 ? p.size() : p.size() - 1;
  const bool styled = Styled(pen);
  double along = 0;  // distance run so far, for the dashes
  for (std::size_t i = 0; i < segments && p.size() > 1; ++i) {
    const FPoint a = p[i], b = p[(i + 1) % p.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (!styled) {
      // Caps belong to the two ends of an open line; inner corners are covered by the joins
      // instead.
      const bool first = !closed && i == 0, last = !closed && i + 1 == segments;
      parts.push_back(Quad(a, b, half, first ? capExt : 0, last ? capExt : 0));
      if (roundCaps && first) parts.push_back(Disc(a, half));
      if (roundCaps && last) parts.push_back(Disc(b, half));
    } else {
      // Walk the dashes over the segment; every dash gets the pen's ends.
      // Only the part of the segment near what can be drawn is walked.
      const Dashes &d = kGeometricDashes[pen.style];
      const RECT &ext = t.clip.Extents();
      // Wide enough for half the width plus an extended cap, so an end made by cutting the walk
      // short stays outside the visible area.
      const double margin = w + 2;
      double lo = 0, hi = len;
      const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
      // Narrows the range from lo to hi against one side of the enlarged clip. A segment parallel
      // to that side has p of zero and is either kept whole or rejected.
      auto cut = [&](double p, double q) {  // keeps distances d with p * d <= q
        if (p == 0) return q >= 0;
        if (p < 0) lo = std::max(lo, q / p);
        else hi = std::min(hi, q / p);
        return true;
      };
      if (!cut(-ux, a.x - (ext.left - margin)) || !cut(ux, ext.right + margin - a.x) ||
          !cut(-uy, a.y - (ext.top - margin)) || !cut(uy, ext.bottom + margin - a.y) || lo >= hi) {
        // The skipped length still counts, so dashes on later segments stay where they would be
        // without clipping.
        along += len;
        continue;
      }
      double s = lo;
      while (s < hi) {
        double total = 0;
        for (int k = 0; k < d.count; ++k) total += d.lengths[k] * w;
        // The place within the pattern, measured from the start of the whole figure. For lengths 3
        // and 1 at width 4 the total is 16; at distance 14 the first end, 12, is passed and the
        // second, 16, holds it, so this is a gap with 2 left to run.
        double at = std::fmod(along + s, total), dashEnd = 0;
        int k = 0;
        for (; k < d.count; ++k) {
          dashEnd += d.lengths[k] * w;
          if (at < dashEnd) break;
        }
        const double e = std::min(hi, s + (dashEnd - at));
        if ((k & 1) == 0 && e > s) {
          const FPoint da{a.x + (b.x - a.x) * s / len, a.y + (b.y - a.y) * s / len};
          const FPoint db{a.x + (b.x - a.x) * e / len, a.y + (b.y - a.y) * e / len};
          parts.push_back(Quad(da, db, half, capExt, capExt));
          if (roundCaps) parts.push_back(Disc(da, half)), parts.push_back(Disc(db, half));
        }
        s = e;
      }
      along += len;
    }
    // The join with the next segment.
    const bool hasNext = closed ? p.size() > 2 : i + 1 < segments;
    if (!styled && hasNext) {
      const FPoint c = b, n = p[(i + 2) % p.size()];
      if (pen.join == PS_JOIN_ROUND) {
        parts.push_back(Disc(c, half));
      } else {
        const double l1 = len, l2 = std::hypot(n.x - c.x, n.y - c.y);
        if (l1 > 0 && l2 > 0) {
          const double n1x = -(b.y - a.y) / l1 * half, n1y = (b.x - a.x) / l1 * half;
          const double n2x = -(n.y - c.y) / l2 * half, n2y = (n.x - c.x) / l2 * half;
          // Which side of the corner is open depends on the turn. Both triangles are added instead
          // of working that out; for a bevel they reach from the corner to the ends of the two
          // segments' edges.
          parts.push_back(Path{c, {c.x + n1x, c.y + n1y}, {c.x + n2x, c.y + n2y}});
          parts.push_back(Path{c, {c.x - n1x, c.y - n1y}, {c.x - n2x, c.y - n2y}});
        }
      }
    }
  }
  for (Path &q : parts) Orient(q);
  // The parts go into one fill, because in a mode such as XOR separate fills would undo each other
  // where parts overlap.
  FillPaths(t, parts, true, SolidInk(t.s, RgbOfColour(*t.dc, pen.colour)), t.dc->rop2);
}

}  // namespace win

using namespace win;

HPEN CreatePen(int style, int width, COLORREF colour) {
  // Zero and negative widths are accepted and give a one-pixel cosmetic pen, as width 1 does.
  if (style < PS_SOLID || style > PS_INSIDEFRAME || width > 0x10000) return 0;
  auto p = std::make_shared<Pen>();
  p->colour = colour;
  p->style = style;
  if (width > 1) {
    // Wide pens are geometric with round ends and joins, and solid.
    p->geometric = true;
    p->width = width;
    // Only the dashed styles are replaced; null and inside-frame pens keep their style at any
    // width.
    if (Styled(*p)) p->style = PS_SOLID;
  }
  kxplat::PlainLock g(S().lock);
  return S().pens.Add(std::make_unique<Shared<Pen>>(Shared<Pen>{p}));
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH *brush, DWORD styleCount, const DWORD *styles) {
  if (!brush || styleCount != 0 || styles) return 0;
  const int kind = int(style & PS_STYLE_MASK);
  if (kind > PS_INSIDEFRAME) return 0;
  // A null brush is allowed only together with the null style, where no colour is needed.
  if (brush->lbStyle != BS_SOLID && !(brush->lbStyle == BS_NULL && kind == PS_NULL)) return 0;
  const DWORD type = style & PS_TYPE_MASK, cap = style & PS_ENDCAP_MASK, join = style & PS_JOIN_MASK;
  if (type != PS_COSMETIC && type != PS_GEOMETRIC) return 0;
  if (cap != PS_ENDCAP_ROUND && cap != PS_ENDCAP_SQUARE && cap != PS_ENDCAP_FLAT) return 0;
  if (join != PS_JOIN_ROUND && join != PS_JOIN_BEVEL) return 0;
  if (type == PS_COSMETIC && width != 1) return 0;
  if (width > 0x10000) return 0;
  auto p = std::make_shared<Pen>();
  p->style = kind;
  p->colour = brush->lbColor;
  // A geometric pen of width 1 is stored as a cosmetic one, and its cap and join are dropped after
  // being checked.
  if (type == PS_GEOMETRIC && width > 1) {
    p->geometric = true;
    p->width = int(width);
    p->endCap = cap;
    p->join = join;
  }
  kxplat::PlainLock g(S().lock);
  return S().pens.Add(std::make_unique<Shared<Pen>>(Shared<Pen>{p}));
}

BOOL MoveToEx(HDC dc, int x, int y, POINT *previous) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->pos;
  d->pos = POINT{x, y};
  if (d->meta) MetaRecord(*d->meta, MetaOp::MoveTo, {x, y});
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC dc, POINT *out) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d || !out) return FALSE;
  *out = d->pos;
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  const POINT from = d->pos;
  // Set before the target is prepared: the position moves even when nothing can be drawn, and the
  // call still succeeds.
  d->pos = POINT{x, y};
  if (d->meta) {
    // Right and bottom are exclusive. A line from (10, 5) to (3, 8) is recorded with the bounds 3,
    // 5, 11, 9.
    const RECT e{std::min(from.x, x), std::min(from.y, y), std::max(from.x, x) + 1, std::max(from.y, y) + 1};
    MetaRecord(*d->meta, MetaOp::LineTo, {x, y}, &e);
    return TRUE;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  const Pen &pen = PenOfLocked(*d);
  if (pen.geometric) {
    StrokeGeometric(t, pen, {from, POINT{x, y}}, false);
  } else {
    // Each call starts the dash pattern afresh; it does not run on from the previous LineTo.
    int style = 0;
    CosmeticLine(t, pen, from.x, from.y, x, y, style);
  }
  return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  if (d->meta) {
    const RECT e{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    MetaRecord(*d->meta, MetaOp::Rectangle, {left, top, right, bottom}, &e);
    return TRUE;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  left = Coord(left), top = Coord(top), right = Coord(right), bottom = Coord(bottom);
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const Pen &pen = PenOfLocked(*d);
  const Brush &brush = BrushOfLocked(*d);
  Ink fill;
  const bool filled = BrushInk(t, brush, &fill);
  if (pen.style == PS_NULL) {
    // Without an outline the filled area is one pixel smaller at the right and bottom than the
    // given rectangle with its exclusive edges.
    if (filled) FillRectRop2(t, RECT{left, top, right - 1, bottom - 1}, fill, d->rop2);
    return TRUE;
  }
  // The outline's outer and inner edges.
  const int w = pen.geometric ? pen.width : 1;
  RECT outer, inner;
  if (pen.style == PS_INSIDEFRAME || w == 1) {
    outer = RECT{left, top, right, bottom};
  } else {
    // Centres the band on the outline's pixels. With width 4, left 10 and right 20, the outer
    // edges are 8 and 21 and the inner ones 12 and 17, so each side is four pixels wide.
    outer = RECT{left - w / 2, top - w / 2, right - 1 - w / 2 + w, bottom - 1 - w / 2 + w};
  }
  inner = RECT{outer.left + w, outer.top + w, outer.right - w, outer.bottom - w};
  // The fill stops at the inner edge, so it is not combined with the solid outline's pixels under
  // the drawing mode.
  if (filled && !RectEmpty(inner)) FillRectRop2(t, inner, fill, d->rop2);
  if (Styled(pen) && !pen.geometric) {
    // One position is shared by the four sides, so the dashes run round the corners. Each side
    // leaves out its last pixel, which the next side begins with.
    int style = 0;
    const int r = right - 1, b = bottom - 1;
    CosmeticLine(t, pen, left, top, r, top, style);
    CosmeticLine(t, pen, r, top, r, b, style);
    CosmeticLine(t, pen, r, b, left, b, style);
    CosmeticLine(t, pen, left, b, left, top, style);
    return TRUE;
  }
  if (Styled(pen)) {
    const int r = right - 1, b = bottom - 1;
    StrokeGeometric(t, pen, {POINT{left, top}, POINT{r, top}, POINT{r, b}, POINT{left, b}}, true);
    return TRUE;
  }
  // Solid: four bands that cover the ring once each.
  const Ink ink = SolidInk(t.s, RgbOfColour(*d, pen.colour));
  // The outline is so thick that no interior remains. One fill of the outer rectangle replaces the
  // bands, which would overlap.
  if (RectEmpty(inner)) {
    FillRectRop2(t, outer, ink, d->rop2);
    return TRUE;
  }
  // Top and bottom take the full width and the sides only the height between them, so no corner is
  // drawn twice; under XOR a second pass would erase it.
  FillRectRop2(t, RECT{outer.left, outer.top, outer.right, inner.top}, ink, d->rop2);
  FillRectRop2(t, RECT{outer.left, inner.bottom, outer.right, outer.bottom}, ink, d->rop2);
  FillRectRop2(t, RECT{outer.left, inner.top, inner.left, inner.bottom}, ink, d->rop2);
  FillRectRop2(t, RECT{inner.right, inner.top, outer.right, inner.bottom}, ink, d->rop2);
  return TRUE;
}

}  // namespace kxplat
