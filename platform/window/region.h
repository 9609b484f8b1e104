// Regions as sorted bands: a list of rectangles ordered by top, then left.
// Rectangles of one band share their top and bottom, lie left to right
// without touching, and bands do not overlap; two bands that touch with
// the same spans are one band. Every combination walks the bands of both
// operands once, so a region is never more than its distinct bands.
#pragma once

#include <cstdint>
#include <vector>

#include "rect.h"
#include "winapi.h"

namespace kxplat::win {

class Region {
 public:
  enum class Op { And, Or, Xor, Diff };

  Region() = default;
  explicit Region(const RECT &r) { SetRect(r); }

  void SetEmpty() {
    rects_.clear();
    extents_ = RECT{0, 0, 0, 0};
  }
  void SetRect(const RECT &r);
  bool Empty() const { return rects_.empty(); }
  const RECT &Extents() const { return extents_; }
  const std::vector<RECT> &Rects() const { return rects_; }
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int Kind() const;

  bool Contains(int x, int y) const;
  bool Overlaps(const RECT &r) const;
  // Whether the rectangle lies wholly inside one of the rectangles.
  bool CoversRect(const RECT &r) const;
  void Offset(int dx, int dy);
  bool operator==(const Region &o) const;

  static Region Combine(const Region &a, const Region &b, Op op);
  // A region from rows of spans: row y of the list (starting at top) holds
  // its spans as [x0, x1) pairs, sorted and apart.
  static Region FromRows(int top, const std::vector<std::vector<int>> &rows);

  class RowWriter;

  // Calls f(rect) for every rectangle of the region that meets r, cut to r.
  template <class F>
  void ForEachIn(const RECT &r, F f) const {
    if (RectEmpty(r)) return;
    std::size_t i = FirstBandBelow(r.top);
    for (; i < rects_.size(); ++i) {
      const RECT &q = rects_[i];
      if (q.top >= r.bottom) break;
      if (q.right <= r.left || q.left >= r.right) continue;
      f(RectIntersection(q, r));
    }
  }

 private:
  // Index of the first rectangle whose bottom lies below y.
  std::size_t FirstBandBelow(int y) const;
  void Recompute();
  std::vector<RECT> rects_;
  RECT extents_{0, 0, 0, 0};
};

// Builds the region FromRows gives, one row at a time from the top, with no
// list of rows kept: a row's spans as `count` ints, [x0, x1) pairs, sorted
// and apart (none for an empty row).
class Region::RowWriter {
 public:
  explicit RowWriter(int top) : y_(top) {}
  void Row(const int *spans, std::size_t count);
  Region Finish();

 private:
  Region out_;
  int y_;
  std::size_t bandStart_ = 0;
  bool joinable_ = false;  // the row above was not empty
};

}  // namespace kxplat::win
