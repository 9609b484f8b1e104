// Polylines, polygons, ellipses, rounded rectangles, arcs and pies, and the
// regions of those shapes.
//
// Box rules: a shape's box excludes its right and bottom edges, so an
// ellipse in (0, 0, 10, 10) covers pixels 0..9 both ways. Without a pen the
// fill keeps to (left, top, right - 1, bottom - 1). A one-pixel pen draws
// the shape's outermost pixels; a wide pen draws a ring centred on them (an
// inside-frame pen keeps inside the box). Arcs and pies run anticlockwise
// from the radial through the start point to the radial through the end
// point; equal radials give the whole ellipse.
#include <algorithm>
#include <cmath>

#include "gdiint.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// Rows of a rounded rectangle in a continuous box, corner radii rx, ry
// (an ellipse when they are half the box): one span per row.
struct RowSpans {
  int top = 0;
  std::vector<std::pair<int, int>> spans;  // [a, b), a >= b for none
  std::pair<int, int> At(int y) const {
    if (y < top || y >= top + int(spans.size())) return {0, 0};
    return spans[std::size_t(y - top)];
  }
};

// Rows outside [lo, hi) are left out.
constexpr int kRowsLo = -32768, kRowsHi = 32768;

// Whether v is a whole number of halves small enough that sums and
// differences of such values are exact.
bool ExactHalves(double v) { return std::fabs(v) < 1 << 20 && v * 2 == std::floor(v * 2); }

RowSpans RoundedRows(double l, double t, double r, double b, double rx, double ry, int lo = kRowsLo,
                     int hi = kRowsHi) {
  RowSpans out;
  rx = std::min(rx, (r - l) / 2), ry = std::min(ry, (b - t) / 2);
  if (r <= l || b <= t) return out;
  const int first = int(std::clamp(std::ceil(t - 0.5), double(lo), double(hi)));
  const int last = int(std::clamp(std::ceil(b - 0.5), double(lo), double(hi)));
  out.top = first;
  out.spans.reserve(std::size_t(last - first));
  // The rows are symmetric about the middle of the box: where the box and
  // the radius are whole halves, every distance below is exact, and a row
  // as far below the middle as a row already worked out above it has the
  // same distance to the corner, and so the same span, which is copied.
  const bool mirrored = ExactHalves(t) && ExactHalves(b) && ExactHalves(ry) && t + b == std::floor(t + b);
  const int mirrorSum = mirrored ? int(t + b) - 1 : 0;  // a row plus its mirror
  for (int y = first; y < last; ++y) {
    const int m = mirrorSum - y;
    if (mirrored && m >= first && m < y) {
      out.spans.push_back(out.spans[std::size_t(m - first)]);
      continue;
    }
    const double yc = y + 0.5;
    double inset = 0;
    const double dyTop = t + ry - yc, dyBottom = yc - (b - ry);
    const double dy = std::max(dyTop, dyBottom);
    if (dy > 0 && ry > 0) {
      const double f = dy / ry;
      inset = f >= 1 ? rx + 1e9 : rx - rx * std::sqrt(1 - f * f);
    }
    const double xa = l + inset, xb = r - inset;
    const int a = int(std::clamp(std::ceil(xa - 0.5), -1e9, 1e9)), e = int(std::clamp(std::ceil(xb - 0.5), -1e9, 1e9));
    out.spans.emplace_back(a, std::max(a, e));
  }
  return out;
}

// The outermost pixels of a row-convex shape, those with a 4-neighbour
// outside, and the pixels inside them, each as a region, in one pass.
void OutlineAndInside(const RowSpans &s, Region *ring, Region *inside) {
  Region::RowWriter outline(s.top), within(s.top);
  for (std::size_t k = 0; k < s.spans.size(); ++k) {
    const int y = s.top + int(k);
    const auto [a, b] = s.spans[k];
    if (a >= b) {
      outline.Row(nullptr, 0);
      within.Row(nullptr, 0);
      continue;
    }
    const auto up = s.At(y - 1), down = s.At(y + 1);
    const bool upEmpty = up.first >= up.second, downEmpty = down.first >= down.second;
    const int leftEnd = std::clamp(std::max({up.first, down.first, a + 1}), a, b);
    const int rightStart = std::clamp(std::min({up.second, down.second, b - 1}), a, b);
    if (upEmpty || downEmpty || leftEnd >= rightStart) {
      const int whole[2] = {a, b};
      outline.Row(whole, 2);
      within.Row(nullptr, 0);
    } else {
      const int ends[4] = {a, leftEnd, rightStart, b};
      outline.Row(ends, 4);
      within.Row(ends + 1, 2);
    }
  }
  *ring = outline.Finish();
  *inside = within.Finish();
}

Region RegionOfRows(const RowSpans &s) {
  Region::RowWriter w(s.top);
  for (const auto &[a, b] : s.spans) {
    const int span[2] = {a, b};
    w.Row(span, a < b ? 2 : 0);
  }
  return w.Finish();
}

// The pixels of a region whose centre lies within the angle range, seen
// from the centre (anticlockwise on the screen from `start` over `sweep`).
Region CutByAngle(const Region &r, double cx, double cy, double start, double sweep, bool keepCentre) {
  if (sweep >= 2 * M_PI) return r;
  std::vector<std::vector<int>> rows;
  const RECT &e = r.Extents();
  rows.resize(std::size_t(std::max(0, int(e.bottom - e.top))));
  for (const RECT &q : r.Rects())
    for (int y = q.top; y < q.bottom; ++y)
      for (int x = q.left; x < q.right; ++x) {
        const double dx = x + 0.5 - cx, dy = cy - (y + 0.5);
        bool in;
        if (std::fabs(dx) < 0.5 && std::fabs(dy) < 0.5) {
          in = keepCentre;
        } else {
          double a = std::atan2(dy, dx) - start;
          a = std::fmod(a, 2 * M_PI);
          if (a < 0) a += 2 * M_PI;
          in = a <= sweep + 1e-9;
        }
        if (!in) continue;
        std::vector<int> &row = rows[std::size_t(y - e.top)];
        if (!row.empty() && row.back() == x) row.back() = x + 1;
        else row.push_back(x), row.push_back(x + 1);
      }
  // Rows were filled rectangle by rectangle: put each row's spans in order.
  for (auto &row : rows) {
    std::vector<std::pair<int, int>> spans;
    for (std::size_t i = 0; i + 1 < row.size(); i += 2) spans.emplace_back(row[i], row[i + 1]);
    std::sort(spans.begin(), spans.end());
    row.clear();
    for (auto [a, b] : spans) {
      if (!row.empty() && row.back() >= a) row.back() = std::max(row.back(), b);
      else row.push_back(a), row.push_back(b);
    }
  }
  return Region::FromRows(e.top, rows);
}

void PaintRegion(const Target &t, const Region &r, const Ink &ink, int rop2) {
  const Region clipped = Region::Combine(t.clip, r, Region::Op::And);
  const std::uint8_t rop3 = Rop3OfRop2(rop2);
  for (const RECT &q : clipped.Rects()) FillRectWithinClip(t.s, q, ink, rop3);
}

enum class Shape { Ellipse, RoundRect, Arc, Pie };

struct ShapeArgs {
  int l, t, r, b;
  int cw = 0, ch = 0;                  // corner oval of a rounded rectangle
  int xs = 0, ys = 0, xe = 0, ye = 0;  // radial points of arcs and pies
};

// The outline ring and the inside of a shape in a box for a pen.
void ShapeAreas(Shape shape, const ShapeArgs &k, const Pen &pen, int lo, int hi, Region *ring, Region *inside) {
  const bool ellipse = shape != Shape::RoundRect;
  auto rows = [&](double l, double t, double r, double b) {
    const double rx = ellipse ? (r - l) / 2 : k.cw / 2.0, ry = ellipse ? (b - t) / 2 : k.ch / 2.0;
    return RoundedRows(l, t, r, b, rx, ry, lo, hi);
  };
  if (pen.style == PS_NULL) {
    ring->SetEmpty();
    *inside = RegionOfRows(rows(k.l, k.t, k.r - 1, k.b - 1));
    return;
  }
  const int w = pen.geometric ? pen.width : 1;
  if (w == 1) {
    OutlineAndInside(rows(k.l, k.t, k.r, k.b), ring, inside);
    return;
  }
  double ol = k.l - w / 2, ot = k.t - w / 2, orr = k.r + (w - w / 2 - 1), ob = k.b + (w - w / 2 - 1);
  if (pen.style == PS_INSIDEFRAME) ol = k.l, ot = k.t, orr = k.r, ob = k.b;
  const Region outer = RegionOfRows(rows(ol, ot, orr, ob));
  const Region inner = (orr - ol > 2 * w && ob - ot > 2 * w)
                           ? RegionOfRows(ellipse ? rows(ol + w, ot + w, orr - w, ob - w)
                                                  : RoundedRows(ol + w, ot + w, orr - w, ob - w,
                                                                std::max(0.0, k.cw / 2.0 - w),
                                                                std::max(0.0, k.ch / 2.0 - w), lo, hi))
                           : Region();
  *ring = Region::Combine(outer, inner, Region::Op::Diff);
  *inside = inner;
}

BOOL DrawShape(HDC dc, Shape shape, ShapeArgs k) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  k.l = Coord(k.l), k.t = Coord(k.t), k.r = Coord(k.r), k.b = Coord(k.b), k.cw = Coord(k.cw), k.ch = Coord(k.ch);
  if (k.l > k.r) std::swap(k.l, k.r);
  if (k.t > k.b) std::swap(k.t, k.b);
  if (d->meta) {
    const RECT e{k.l, k.t, k.r, k.b};
    switch (shape) {
      case Shape::Ellipse: MetaRecord(*d->meta, MetaOp::Ellipse, {k.l, k.t, k.r, k.b}, &e); break;
      case Shape::RoundRect: MetaRecord(*d->meta, MetaOp::RoundRect, {k.l, k.t, k.r, k.b, k.cw, k.ch}, &e); break;
      case Shape::Arc:
      case Shape::Pie:
        MetaRecord(*d->meta, shape == Shape::Arc ? MetaOp::Arc : MetaOp::Pie,
                   {k.l, k.t, k.r, k.b, k.xs, k.ys, k.xe, k.ye}, &e);
        break;
    }
    return TRUE;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  const Pen &pen = PenOfLocked(*d);
  // Only the rows that can be drawn are worked out (one more each way, as
  // an outline row depends on its neighbours).
  const RECT &ext = t.clip.Extents();
  Region ring, inside;
  ShapeAreas(shape, k, pen, ext.top - 1, ext.bottom + 1, &ring, &inside);
  const Region visible(RECT{ext.left - 1, ext.top - 1, ext.right + 1, ext.bottom + 1});
  ring = Region::Combine(ring, visible, Region::Op::And);
  inside = Region::Combine(inside, visible, Region::Op::And);
  const double cx = (k.l + k.r) / 2.0, cy = (k.t + k.b) / 2.0;
  if (shape == Shape::Arc || shape == Shape::Pie) {
    const double sx = k.xs + 0.5 - cx, sy = cy - (k.ys + 0.5), ex = k.xe + 0.5 - cx, ey = cy - (k.ye + 0.5);
    const double start = std::atan2(sy, sx);
    double sweep = 2 * M_PI;
    // Radials in the same direction (compared exactly: the values are
    // halves) give the whole ellipse; the angles alone could differ in
    // their last bits.
    if (sx * ey - sy * ex != 0 || sx * ex + sy * ey < 0) {
      sweep = std::fmod(std::atan2(ey, ex) - start, 2 * M_PI);
      if (sweep <= 0) sweep += 2 * M_PI;
    }
    ring = CutByAngle(ring, cx, cy, start, sweep, false);
    inside = CutByAngle(inside, cx, cy, start, sweep, true);
    if (shape == Shape::Pie && pen.style != PS_NULL) {
      // The two radii, from the centre to where the outline meets them.
      // The pixels of both radii that can be seen, walked only within the
      // visible rectangle.
      const double rx = std::max(0.5, (k.r - k.l) / 2.0), ry = std::max(0.5, (k.b - k.t) / 2.0);
      const RECT vis = visible.Extents();
      std::vector<std::vector<int>> rows(std::size_t(vis.bottom - vis.top));
      for (double a : {start, start + sweep}) {
        const double ux = std::cos(a), uy = -std::sin(a);
        const double s = 1 / std::sqrt((ux * ux) / (rx * rx) + (uy * uy) / (ry * ry));
        const double x0 = std::floor(cx), y0 = std::floor(cy);
        const double dx = std::floor(cx + ux * (s - 0.5)) - x0, dy = std::floor(cy + uy * (s - 0.5)) - y0;
        double t0 = 0, t1 = 1;
        auto cut = [&](double p, double q) {  // keeps t with p * t <= q
          if (p == 0) return q >= 0;
          const double r = q / p;
          if (p < 0) t0 = std::max(t0, r);
          else t1 = std::min(t1, r);
          return true;
        };
        if (!cut(-dx, x0 - vis.left) || !cut(dx, vis.right - 1 - x0) || !cut(-dy, y0 - vis.top) ||
            !cut(dy, vis.bottom - 1 - y0) || t0 > t1)
          continue;
        const double steps = std::max(std::fabs(dx), std::fabs(dy));
        for (double i = std::ceil(t0 * steps); i <= std::floor(t1 * steps); ++i) {
          const double f = steps > 0 ? i / steps : 0;
          const int x = int(std::lround(x0 + dx * f)), y = int(std::lround(y0 + dy * f));
          if (y < vis.top || y >= vis.bottom || x < vis.left || x >= vis.right) continue;
          rows[std::size_t(y - vis.top)].push_back(x);
        }
      }
      for (auto &row : rows) {
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        std::vector<int> spans;
        for (int x : row) {
          if (!spans.empty() && spans.back() == x) spans.back() = x + 1;
          else spans.push_back(x), spans.push_back(x + 1);
        }
        row = std::move(spans);
      }
      ring = Region::Combine(ring, Region::FromRows(vis.top, rows), Region::Op::Or);
      inside = Region::Combine(inside, ring, Region::Op::Diff);
    }
  }
  if (shape != Shape::Arc) {
    Ink fill;
    if (BrushInk(t, BrushOfLocked(*d), &fill)) PaintRegion(t, inside, fill, d->rop2);
  }
  if (pen.style != PS_NULL) PaintRegion(t, ring, SolidInk(t.s, RgbOfColour(*d, pen.colour)), d->rop2);
  return TRUE;
}

// Draws the points as one cosmetic or geometric polyline.
void StrokePolyline(const Target &t, const Pen &pen, const std::vector<POINT> &pts, bool closed) {
  if (pts.size() < 2 || pen.style == PS_NULL) return;
  if (pen.geometric) {
    StrokeGeometric(t, pen, pts, closed);
    return;
  }
  int style = 0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i)
    CosmeticLine(t, pen, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, style);
  if (closed) CosmeticLine(t, pen, pts.back().x, pts.back().y, pts.front().x, pts.front().y, style);
}

Path CornerPath(const POINT *pts, int n) {
  Path p;
  for (int i = 0; i < n; ++i) p.push_back(FPoint{double(pts[i].x), double(pts[i].y)});
  return p;
}

constexpr int kMaxPoints = 1 << 20;

RECT PointsExtent(const POINT *p, std::size_t n) {
  RECT e{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (std::size_t i = 0; i < n; ++i)
    e = RECT{std::min(e.left, p[i].x), std::min(e.top, p[i].y), std::max(e.right, p[i].x + 1), std::max(e.bottom, p[i].y + 1)};
  return e;
}

}  // namespace

Region PolygonRegion(const std::vector<Path> &paths, bool winding) {
  int top;
  const RECT limit{-0x4000000, -0x4000000, 0x4000000, 0x4000000};
  const auto rows = ScanPaths(paths, winding, limit, &top);
  return Region::FromRows(top, rows);
}

}  // namespace win

using namespace win;

BOOL Polyline(HDC dc, const POINT *points, int count) {
  if (!points || count < 2 || count > kMaxPoints) return FALSE;
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  if (d->meta) {
    std::vector<std::int32_t> args{count};
    for (int i = 0; i < count; ++i) args.push_back(points[i].x), args.push_back(points[i].y);
    const RECT e = PointsExtent(points, std::size_t(count));
    MetaRecord(*d->meta, MetaOp::Polyline, args, &e);
    return TRUE;
  }
  Target t;
  if (PrepareTargetLocked(*d, &t)) StrokePolyline(t, PenOfLocked(*d), std::vector<POINT>(points, points + count), false);
  return TRUE;
}

BOOL PolyPolygon(HDC dc, const POINT *points, const int *counts, int polygons) {
  if (!points || !counts || polygons < 1 || polygons > kMaxPoints) return FALSE;
  long long total = 0;
  for (int i = 0; i < polygons; ++i) {
    if (counts[i] < 2) return FALSE;
    total += counts[i];
  }
  if (total > kMaxPoints) return FALSE;
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  if (d->meta) {
    std::vector<std::int32_t> args{polygons};
    args.insert(args.end(), counts, counts + polygons);
    for (long long i = 0; i < total; ++i) args.push_back(points[i].x), args.push_back(points[i].y);
    const RECT e = PointsExtent(points, std::size_t(total));
    MetaRecord(*d->meta, MetaOp::PolyPolygon, args, &e);
    return TRUE;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  std::vector<Path> paths;
  const POINT *p = points;
  for (int i = 0; i < polygons; ++i) {
    paths.push_back(CornerPath(p, counts[i]));
    p += counts[i];
  }
  Ink fill;
  if (BrushInk(t, BrushOfLocked(*d), &fill)) FillPaths(t, paths, d->polyFillMode == WINDING, fill, d->rop2);
  p = points;
  for (int i = 0; i < polygons; ++i) {
    StrokePolyline(t, PenOfLocked(*d), std::vector<POINT>(p, p + counts[i]), true);
    p += counts[i];
  }
  return TRUE;
}

BOOL Polygon(HDC dc, const POINT *points, int count) { return PolyPolygon(dc, points, &count, 1); }

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return DrawShape(dc, Shape::Ellipse, ShapeArgs{left, top, right, bottom});
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
  ShapeArgs k{left, top, right, bottom};
  k.cw = std::max(0, width), k.ch = std::max(0, height);
  return DrawShape(dc, Shape::RoundRect, k);
}

BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
  ShapeArgs k{left, top, right, bottom};
  k.xs = xs, k.ys = ys, k.xe = xe, k.ye = ye;
  return DrawShape(dc, Shape::Arc, k);
}

BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
  ShapeArgs k{left, top, right, bottom};
  k.xs = xs, k.ys = ys, k.xe = xe, k.ye = ye;
  return DrawShape(dc, Shape::Pie, k);
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const Region r = RegionOfRows(RoundedRows(left, top, right, bottom, (right - left) / 2.0, (bottom - top) / 2.0));
  kxplat::PlainLock g(S().lock);
  return S().regions.Add(std::make_unique<Region>(r));
}

HRGN CreateEllipticRgnIndirect(const RECT *rect) {
  return rect ? CreateEllipticRgn(rect->left, rect->top, rect->right, rect->bottom) : 0;
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const Region r = RegionOfRows(RoundedRows(left, top, right, bottom, std::max(0, width) / 2.0, std::max(0, height) / 2.0));
  kxplat::PlainLock g(S().lock);
  return S().regions.Add(std::make_unique<Region>(r));
}

HRGN CreatePolygonRgn(const POINT *points, int count, int mode) {
  if (!points || count < 3 || count > kMaxPoints || (mode != ALTERNATE && mode != WINDING)) return 0;
  const Region r = PolygonRegion({CornerPath(points, count)}, mode == WINDING);
  kxplat::PlainLock g(S().lock);
  return S().regions.Add(std::make_unique<Region>(r));
}

BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height) {
  if (width < 0 || height < 0) return FALSE;
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Region *r = S().regions.Get(region);
  std::shared_ptr<Brush> b = BrushOfHandleLocked(brush);
  if (!d || !r || !b) return FALSE;
  if (d->meta) {
    std::vector<std::int32_t> args{MetaBrush(*d->meta, b), width, height};
    MetaAppendRects(args, *r);
    MetaRecord(*d->meta, MetaOp::FrameRgn, args, &r->Extents());
    return TRUE;
  }
  Target t;
  Ink ink;
  if (!PrepareTargetLocked(*d, &t) || !BrushInk(t, *b, &ink)) return TRUE;
  // What stays when the region is shrunk by the frame's width and height.
  Region inner = *r;
  for (const auto &[dx, dy] : {std::pair{width, 0}, std::pair{-width, 0}, std::pair{0, height}, std::pair{0, -height}}) {
    Region moved = *r;
    moved.Offset(dx, dy);
    inner = Region::Combine(inner, moved, Region::Op::And);
  }
  PaintRegion(t, Region::Combine(*r, inner, Region::Op::Diff), ink, R2_COPYPEN);
  return TRUE;
}

}  // namespace kxplat
