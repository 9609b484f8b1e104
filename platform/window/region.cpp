// Band regions: the combination of two regions band by band and span by
// span.
#include "region.h"

#include <algorithm>

#include "rect.h"

namespace kxplat::win {
namespace {

// The spans of the band that holds row y, from index i on (i moves on).
void SpansAt(const std::vector<RECT> &rects, std::size_t &i, int y, std::vector<int> &out) {
  out.clear();
  while (i < rects.size() && rects[i].bottom <= y) ++i;
  for (std::size_t k = i; k < rects.size() && rects[k].top <= y; ++k) {
    out.push_back(rects[k].left);
    out.push_back(rects[k].right);
  }
}

bool Apply(Region::Op op, bool a, bool b) {
  switch (op) {
    case Region::Op::And: return a && b;
    case Region::Op::Or: return a || b;
    case Region::Op::Xor: return a != b;
    case Region::Op::Diff: return a && !b;
  }
  return false;
}

// Combines two sorted span lists ([x0, x1) pairs) by the operation.
void CombineSpans(const std::vector<int> &a, const std::vector<int> &b, Region::Op op, std::vector<int> &out) {
  out.clear();
  std::size_t i = 0, j = 0;
  bool inA = false, inB = false, inOut = false;
  while (i < a.size() || j < b.size()) {
    const int x = std::min(i < a.size() ? a[i] : INT32_MAX, j < b.size() ? b[j] : INT32_MAX);
    while (i < a.size() && a[i] == x) inA = !inA, ++i;
    while (j < b.size() && b[j] == x) inB = !inB, ++j;
    const bool now = Apply(op, inA, inB);
    if (now != inOut) {
      out.push_back(x);
      inOut = now;
    }
  }
}

// Appends bands to a region's rectangles, merging a band into the one
// above it when they touch and have the same spans.
class BandWriter {
 public:
  explicit BandWriter(std::vector<RECT> &rects) : rects_(rects) {}
  // Spans as [x0, x1) pairs.
  void Band(int top, int bottom, const std::vector<int> &spans) {
    if (top >= bottom || spans.empty()) return;
    const std::size_t n = spans.size() / 2;
    if (have_ && rects_.back().bottom == top && rects_.size() - last_ == n) {
      bool same = true;
      for (std::size_t i = 0; i < n && same; ++i)
        same = rects_[last_ + i].left == spans[2 * i] && rects_[last_ + i].right == spans[2 * i + 1];
      if (same) {
        for (std::size_t i = last_; i < rects_.size(); ++i) rects_[i].bottom = bottom;
        return;
      }
    }
    last_ = rects_.size();
    for (std::size_t i = 0; i < n; ++i) rects_.push_back(RECT{spans[2 * i], top, spans[2 * i + 1], bottom});
    have_ = true;
  }
  // The band of another region's rectangles [from, to) (one band: one top
  // and bottom), given the rows [top, bottom); the same as Band with its
  // spans, without building them.
  void BandOf(const std::vector<RECT> &src, std::size_t from, std::size_t to, int top, int bottom) {
    if (top >= bottom || from == to) return;
    const std::size_t n = to - from;
    if (have_ && rects_.back().bottom == top && rects_.size() - last_ == n) {
      bool same = true;
      for (std::size_t i = 0; i < n && same; ++i)
        same = rects_[last_ + i].left == src[from + i].left && rects_[last_ + i].right == src[from + i].right;
      if (same) {
        for (std::size_t i = last_; i < rects_.size(); ++i) rects_[i].bottom = bottom;
        return;
      }
    }
    last_ = rects_.size();
    for (std::size_t i = from; i < to; ++i) rects_.push_back(RECT{src[i].left, top, src[i].right, bottom});
    have_ = true;
  }
  // Whole bands of another region, [from, to), the last of them starting
  // at lastFrom, as they are: they follow a band written already and, being
  // one region's bands, none joins the one before it.
  void Bands(const std::vector<RECT> &src, std::size_t from, std::size_t to, std::size_t lastFrom) {
    rects_.insert(rects_.end(), src.begin() + std::ptrdiff_t(from), src.begin() + std::ptrdiff_t(to));
    last_ = rects_.size() - (to - lastFrom);
    have_ = true;
  }

 private:
  std::vector<RECT> &rects_;
  std::size_t last_ = 0;
  bool have_ = false;
};

// The end of the band that starts at i.
std::size_t BandEnd(const std::vector<RECT> &r, std::size_t i) {
  const int top = r[i].top;
  while (i < r.size() && r[i].top == top) ++i;
  return i;
}

// Copies the bands of `r` from index `from` within rows [y0, y1). A union
// copies most of the bigger region this way, so the bands between the
// first (which may be cut at y0 and may join the band written before it)
// and one cut at y1 go over as one block.
void CopyRows(const std::vector<RECT> &r, std::size_t from, int y0, int y1, BandWriter &w) {
  if (from >= r.size() || r[from].top >= y1) return;
  std::size_t i = BandEnd(r, from);
  w.BandOf(r, from, i, std::max(r[from].top, y0), std::min(r[from].bottom, y1));
  // Bottoms grow band by band: the whole bands end at the first bottom
  // below y1.
  const auto whole = std::upper_bound(r.begin() + std::ptrdiff_t(i), r.end(), y1,
                                      [](int v, const RECT &q) { return v < q.bottom; });
  const std::size_t k = std::size_t(whole - r.begin());
  if (k > i) {
    const int lastTop = r[k - 1].top;
    const auto last = std::lower_bound(r.begin() + std::ptrdiff_t(i), whole, lastTop,
                                       [](const RECT &q, int v) { return q.top < v; });
    w.Bands(r, i, k, std::size_t(last - r.begin()));
  }
  if (k < r.size() && r[k].top < y1) w.BandOf(r, k, BandEnd(r, k), r[k].top, y1);
}

}  // namespace

void Region::SetRect(const RECT &r) {
  rects_.clear();
  if (RectEmpty(r)) {
    extents_ = RECT{0, 0, 0, 0};
    return;
  }
  rects_.push_back(r);
  extents_ = r;
}

int Region::Kind() const { return rects_.empty() ? NULLREGION : rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }

std::size_t Region::FirstBandBelow(int y) const {
  auto it = std::upper_bound(rects_.begin(), rects_.end(), y, [](int v, const RECT &r) { return v < r.bottom; });
  return static_cast<std::size_t>(it - rects_.begin());
}

bool Region::Contains(int x, int y) const {
  if (x < extents_.left || x >= extents_.right || y < extents_.top || y >= extents_.bottom) return false;
  for (std::size_t i = FirstBandBelow(y); i < rects_.size() && rects_[i].top <= y; ++i) {
    if (x < rects_[i].left) return false;
    if (x < rects_[i].right) return true;
  }
  return false;
}

bool Region::Overlaps(const RECT &r) const {
  bool any = false;
  ForEachIn(r, [&](const RECT &) { any = true; });
  return any;
}

bool Region::CoversRect(const RECT &r) const {
  if (RectEmpty(r)) return false;
  for (std::size_t i = FirstBandBelow(r.top); i < rects_.size() && rects_[i].top <= r.top; ++i) {
    const RECT &q = rects_[i];
    if (q.left <= r.left && q.right >= r.right && q.bottom >= r.bottom) return true;
  }
  return false;
}

void Region::Offset(int dx, int dy) {
  // Coordinates stay within 30 bits, so that no later sum overflows; a
  // region moved beyond them is emptied.
  constexpr std::int64_t kLimit = 1 << 30;
  if (rects_.empty()) return;
  if (std::int64_t(extents_.left) + dx < -kLimit || std::int64_t(extents_.right) + dx > kLimit ||
      std::int64_t(extents_.top) + dy < -kLimit || std::int64_t(extents_.bottom) + dy > kLimit) {
    SetEmpty();
    return;
  }
  for (RECT &r : rects_) r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
  extents_.left += dx, extents_.right += dx, extents_.top += dy, extents_.bottom += dy;
}

bool Region::operator==(const Region &o) const {
  if (rects_.size() != o.rects_.size()) return false;
  for (std::size_t i = 0; i < rects_.size(); ++i) {
    const RECT &a = rects_[i], &b = o.rects_[i];
    if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) return false;
  }
  return true;
}

void Region::Recompute() {
  if (rects_.empty()) {
    extents_ = RECT{0, 0, 0, 0};
    return;
  }
  extents_ = RECT{INT32_MAX, rects_.front().top, INT32_MIN, rects_.back().bottom};
  for (const RECT &r : rects_) {
    extents_.left = std::min(extents_.left, r.left);
    extents_.right = std::max(extents_.right, r.right);
  }
}

Region Region::Combine(const Region &a, const Region &b, Op op) {
  // Quick answers where one side decides.
  if (op == Op::And && (a.Empty() || b.Empty())) return Region();
  if ((op == Op::Or || op == Op::Xor) && b.Empty()) return a;
  if ((op == Op::Or || op == Op::Xor) && a.Empty()) return b;
  if (op == Op::Diff && (a.Empty() || b.Empty())) return a;
  if (op == Op::Diff || op == Op::And) {
    const RECT &ea = a.extents_, &eb = b.extents_;
    if (RectEmpty(RectIntersection(ea, eb))) return op == Op::Diff ? a : Region();
  }

  // A single rectangle that holds the other region decides at once.
  auto holds = [](const Region &r, const RECT &e) {
    return r.rects_.size() == 1 && r.extents_.left <= e.left && r.extents_.top <= e.top && r.extents_.right >= e.right &&
           r.extents_.bottom >= e.bottom;
  };
  if (op == Op::And && holds(a, b.extents_)) return b;
  if (op == Op::And && holds(b, a.extents_)) return a;
  if (op == Op::Or && holds(a, b.extents_)) return a;
  if (op == Op::Or && holds(b, a.extents_)) return b;

  // Rows where only one region has bands are copied as they are; only the
  // rows both may hold are combined span by span.
  const RECT &ea = a.extents_, &eb = b.extents_;
  const int lo = std::max(ea.top, eb.top), hi = std::min(ea.bottom, eb.bottom);
  Region out;
  out.rects_.reserve(a.rects_.size() + b.rects_.size());
  BandWriter w(out.rects_);
  std::vector<int> sa, sb, so;
  const bool upperIsA = ea.top < eb.top;
  const bool lowerIsA = ea.bottom > eb.bottom;
  auto kept = [&](bool isA) { return op == Op::Or || op == Op::Xor || (op == Op::Diff && isA); };
  if (kept(upperIsA)) {
    const Region &u = upperIsA ? a : b;
    CopyRows(u.rects_, 0, INT32_MIN, lo, w);
  }
  if (lo < hi) {
    std::vector<int> ys{lo, hi};
    const std::size_t fa = a.FirstBandBelow(lo), fb = b.FirstBandBelow(lo);
    for (std::size_t i = fa; i < a.rects_.size() && a.rects_[i].top < hi; ++i) ys.push_back(std::max(a.rects_[i].top, lo)), ys.push_back(std::min(a.rects_[i].bottom, hi));
    for (std::size_t i = fb; i < b.rects_.size() && b.rects_[i].top < hi; ++i) ys.push_back(std::max(b.rects_[i].top, lo)), ys.push_back(std::min(b.rects_[i].bottom, hi));
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::size_t ia = fa, ib = fb;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
      SpansAt(a.rects_, ia, ys[k], sa);
      SpansAt(b.rects_, ib, ys[k], sb);
      CombineSpans(sa, sb, op, so);
      w.Band(ys[k], ys[k + 1], so);
    }
  }
  if (kept(lowerIsA)) {
    const Region &l = lowerIsA ? a : b;
    const int from = std::max(lo, hi);
    CopyRows(l.rects_, l.FirstBandBelow(from), from, INT32_MAX, w);
  }
  if (op == Op::Or && !out.rects_.empty()) {
    // Both regions are not empty here, and each one's extents are its
    // tight bounds: the union's are the bounds of the two.
    out.extents_ = RECT{std::min(ea.left, eb.left), std::min(ea.top, eb.top), std::max(ea.right, eb.right),
                        std::max(ea.bottom, eb.bottom)};
  } else {
    out.Recompute();
  }
  return out;
}

void Region::RowWriter::Row(const int *spans, std::size_t count) {
  const int y = y_++;
  std::vector<RECT> &rects = out_.rects_;
  const std::size_t n = count / 2;
  if (n == 0) {
    joinable_ = false;
    return;
  }
  // A row equal to the one above lengthens that row's band.
  if (joinable_ && rects.size() - bandStart_ == n) {
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i)
      same = rects[bandStart_ + i].left == spans[2 * i] && rects[bandStart_ + i].right == spans[2 * i + 1];
    if (same) {
      for (std::size_t i = bandStart_; i < rects.size(); ++i) rects[i].bottom = y + 1;
      return;
    }
  }
  bandStart_ = rects.size();
  for (std::size_t i = 0; i < n; ++i) rects.push_back(RECT{spans[2 * i], y, spans[2 * i + 1], y + 1});
  joinable_ = true;
}

Region Region::RowWriter::Finish() {
  out_.Recompute();
  return std::move(out_);
}

Region Region::FromRows(int top, const std::vector<std::vector<int>> &rows) {
  RowWriter w(top);
  for (const std::vector<int> &row : rows) w.Row(row.data(), row.size());
  return w.Finish();
}

}  // namespace kxplat::win
