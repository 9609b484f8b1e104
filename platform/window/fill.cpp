// Scan conversion of closed paths: the pixels whose centres lie inside, by
// the even-odd or the non-zero winding rule.
#include <algorithm>
#include <cmath>

#include "gdiint.h"

namespace kxplat::win {
namespace {

// Turns closed outlines into horizontal pixel spans, which FillPaths paints row by row. ScanPaths
// sorts the edges by their upper end, sweeps down the rows with a list of active edges, and pairs
// the crossings on each row's centre line. Each row of the result holds start and exclusive end
// values in turn, and *top gives the y of the first row. Spans that meet are merged, so a pixel is
// not painted twice, which matters for raster operations that mix with the pixels below.
struct Edge {
  double x0, y0, x1, y1;  // y0 < y1
  int dir;                // +1 downwards in the path, -1 upwards
};

struct Crossing {
  double x;
  int dir;
};

}  // namespace

std::vector<std::vector<int>> ScanPaths(const std::vector<Path> &paths, bool winding, const RECT &limit, int *top) {
  std::vector<Edge> edges;
  double ymin = INFINITY, ymax = -INFINITY;
  for (const Path &p : paths) {
    const std::size_t n = p.size();
    if (n < 3) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const FPoint a = p[i], b = p[(i + 1) % n];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      // A horizontal edge crosses no centre line, and would divide by zero in the slope below.
      if (a.y == b.y) continue;
      if (a.y < b.y) edges.push_back(Edge{a.x, a.y, b.x, b.y, 1});
      else edges.push_back(Edge{b.x, b.y, a.x, a.y, -1});
      ymin = std::min({ymin, a.y, b.y});
      ymax = std::max({ymax, a.y, b.y});
    }
  }
  *top = limit.top;
  if (edges.empty()) return {};
  // Rows whose centre y + 0.5 lies in [ymin, ymax).
  const double f = std::max<double>(limit.top, std::ceil(ymin - 0.5));
  const double l = std::min<double>(limit.bottom, std::ceil(ymax - 0.5));
  if (f >= l) return {};
  // Converted after clipping to the limit, since a double beyond the range of int has no defined
  // conversion.
  const int first = int(f), last = int(l);
  *top = first;
  std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.y0 < b.y0; });
  std::vector<std::vector<int>> rows(std::size_t(last - first));
  std::vector<const Edge *> active;
  std::vector<Crossing> xs;
  std::size_t next = 0;
  for (int y = first; y < last; ++y) {
    const double yc = y + 0.5;
    while (next < edges.size() && edges[next].y0 <= yc) active.push_back(&edges[next++]);
    // An edge counts from y0 up to but not including y1, so a vertex on a centre line that joins
    // two downward edges is crossed once, not twice.
    active.erase(std::remove_if(active.begin(), active.end(), [&](const Edge *e) { return e->y1 <= yc; }),
                 active.end());
    xs.clear();
    for (const Edge *e : active) {
      if (e->y0 > yc) continue;
      const double x = e->x0 + (e->x1 - e->x0) * (yc - e->y0) / (e->y1 - e->y0);
      xs.push_back(Crossing{x, e->dir});
    }
    std::sort(xs.begin(), xs.end(), [](const Crossing &a, const Crossing &b) { return a.x < b.x; });
    std::vector<int> &row = rows[std::size_t(y - first)];
    int count = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      // For two nested squares drawn in the same direction the winding count runs 1, 2, 1 and the
      // middle is filled; the even-odd count reaches 2 there and leaves a hole.
      count += winding ? xs[i].dir : 1;
      const bool inside = winding ? count != 0 : (count & 1) != 0;
      if (!inside) continue;
      // Pixels whose centre x + 0.5 lies in [xs[i], xs[i + 1]).
      const double a = std::clamp(std::ceil(xs[i].x - 0.5), double(limit.left), double(limit.right));
      // Crossings at 2.5 and 5.2 give a = 2 and b = 5, the pixels 2, 3 and 4.
      const double b = std::clamp(std::ceil(xs[i + 1].x - 0.5), double(limit.left), double(limit.right));
      if (a >= b) continue;
      if (!row.empty() && row.back() >= int(a)) row.back() = std::max(row.back(), int(b));
      else row.push_back(int(a)), row.push_back(int(b));
    }
  }
  return rows;
}

void FillPaths(const Target &t, const std::vector<Path> &paths, bool winding, const Ink &ink, int rop2) {
  if (t.Empty()) return;
  int top;
  const auto rows = ScanPaths(paths, winding, t.clip.Extents(), &top);
  for (std::size_t k = 0; k < rows.size(); ++k)
    for (std::size_t s = 0; s + 1 < rows[k].size(); s += 2)
      FillSpanRop2(t, top + int(k), rows[k][s], rows[k][s + 1], ink, rop2);
}

}  // namespace kxplat::win
