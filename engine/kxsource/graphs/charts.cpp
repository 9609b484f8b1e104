// Charts: the history record, the chart path of DrawGraphPlots, clearing a
// history and giving it a new length.
#include "kxcharts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drawport.h"
#include "kxarrays.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxctrlneighbours.h"
#include "kxgraphdraw.h"
#include "kxgraphneighbours.h"
#include "kxgraphsup.h"
#include "kxintensity.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotpaint.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

// A point number from a scale's value: whole, not a number as 0, and held
// within +-2^40 so that the arithmetic on it cannot overflow.
int64 PointOf(float64 v) {
  if (!(v == v)) return 0;
  return static_cast<int64>(std::clamp(v, -1099511627776.0, 1099511627776.0));
}

bool IsChartLayout(int32 layout) {
  return layout == kLayoutChartPoint || layout == kLayoutChartCluster || layout == kLayoutChartVector ||
         layout == kLayoutChartClusters || layout == kLayoutChartMatrix;
}

int32 NumOf(ConstTDPtr td) { return TDCode(TDStripNames(td)) & 0x0F; }

// Pixel arrays of a plot: the count word and the int16 points after it.
int16 *Px(const PlotData *p) { return reinterpret_cast<int16 *>(*p->x + 4); }
int16 *Py(const PlotData *p) { return reinterpret_cast<int16 *>(*p->y + 4); }
int32 Room(const PlotData *p) {
  if (!p->x || !p->y || !*p->x || !*p->y) return 0;
  return std::max<int32>(0, (std::min(DSGetHandleSize(p->x), DSGetHandleSize(p->y)) - 4) / 2);
}
int32 Count(const PlotData *p) { return std::clamp(p->cnt, 0, Room(p)); }
// Room for n points (the arrays never shrink here, so that a chart's
// updates allocate nothing once they have their history's length).
bool Reserve(PlotData *p, int32 n) {
  if (!p->x || !p->y || n > (0x3FFFFFFF - 4) / 2) return false;
  if (Room(p) >= n) return true;
  const int32 bytes = 4 + 2 * n;
  return DSSetHandleSize(p->x, bytes) == mgNoErr && DSSetHandleSize(p->y, bytes) == mgNoErr;
}
void SetCount(PlotData *p, int32 n) {
  p->cnt = n;
  if (p->x && *p->x) std::memcpy(*p->x, &n, 4);
  if (p->y && *p->y) std::memcpy(*p->y, &n, 4);
}

int32 ScaleDSO(OHeap heap, int32 scale) {
  const ScaleRec *r = scale ? ScaleObjRec(heap, scale) : nullptr;
  return r && ScaleDataAt(heap, r->dsOffset) ? r->dsOffset : 0;
}
int32 ScaleOfOrder(OHeap heap, int32 graph, int32 id, int32 order) {
  int32 s = ObjFindPart(heap, graph, id, std::max(order, 0));
  if (!s) s = ObjFindPart(heap, graph, id, 0);
  return ScaleDSO(heap, s) ? s : 0;
}

void Inval(OHeap heap, int32 part) {
  if (!part) return;
  const int32 cls = OHeapObjClass(heap, part);
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, part, 1);
}

Rect Columns(const Rect &work, int32 left, int32 right) {
  Rect r = work;
  r.left = static_cast<int16>(std::clamp<int32>(left, work.left, work.right));
  r.right = static_cast<int16>(std::clamp<int32>(right, r.left, work.right));
  return r;
}

// The pixel of X value v on the X scale (not clamped to its ends).
int32 XPixel(OHeap heap, int32 xdso, float64 v) {
  int16 px = 0;
  ScaleValuesToPixels(heap, xdso, kNumF64, &v, 8, 1, &px, 2);
  return px;
}

// Working storage of the mapping, reused from call to call (the user-
// interface thread only): a chart's update allocates nothing.
constexpr int32 kChunk = 1024;
struct Chunk {
  float64 x[kChunk];
  int16 px[kChunk], py[kChunk];
};
Chunk &Work() {
  static Chunk c;
  return c;
}

// Appends points firstX .. firstX + count - 1 (X values shifted by xShift
// for the scale) to the plot as they are, reduced per pixel column.
int32 AppendRun(OHeap heap, int32 xdso, int32 ydso, PlotData *plot, const StripChartHistory *hist,
                const ChartShape &shape, int32 p, int64 firstX, int32 count, float64 xShift, bool reduce,
                Bool32 *changed) {
  if (count <= 0) return 0;
  const int32 len = shape.length;
  int32 n = Count(plot);
  if (!Reserve(plot, n + count)) return kPlotMemFull;
  const uInt8 *area = *hist->buffer + shape.areaOffset + shape.offset[p];
  Chunk &w = Work();
  int64 k = firstX;
  for (int32 done = 0; done < count;) {
    // One run of the ring without wrapping, at most one chunk.
    const int32 slot = static_cast<int32>(k % len);
    const int32 run = std::min({count - done, kChunk, len - slot});
    for (int32 i = 0; i < run; ++i) w.x[i] = static_cast<float64>(k + i) + xShift;
    if (ScaleValuesToPixels(heap, xdso, kNumF64, w.x, 8, run, w.px, 2) != mgNoErr ||
        ScaleValuesToPixels(heap, ydso, shape.numType[p], area + static_cast<int64>(slot) * shape.pointSize,
                            shape.pointSize, run, w.py, 2) != mgNoErr) {
      CtrlDataFault(__FILE__, __LINE__, "a chart's values of a kind no scale maps");
      break;
    }
    int16 *x = Px(plot), *y = Py(plot);
    for (int32 i = 0; i < run; ++i) {
      const int16 px = w.px[i], py = w.py[i];
      if (reduce && n >= 2 && x[n - 1] == px && x[n - 2] == px && py != kScalePixelNaN &&
          y[n - 1] != kScalePixelNaN && y[n - 2] != kScalePixelNaN) {
        // The last two points are the column's extremes.
        const int32 small = y[n - 1] <= y[n - 2] ? n - 1 : n - 2, large = small == n - 1 ? n - 2 : n - 1;
        if (py < y[small]) y[small] = py, *changed = 1;
        else if (py > y[large]) y[large] = py, *changed = 1;
        continue;
      }
      x[n] = px, y[n] = py, ++n;
      *changed = 1;
    }
    done += run;
    k += run;
  }
  SetCount(plot, n);
  return 0;
}

bool Reduces(const PlotData *plot) {
  return plot->fillStyle < kFillToPlot && !(plot->plotFlags & kPlotKeepPoints) && plot->pointStyle == 0 &&
         (plot->fillStyle & (kFillWidthMask | kFillKindMask)) == 0;
}

// Keeps the tail new points join: none when the new points fill the
// history, the last point when they miss it by one, else the last point
// (or the last two in one column) of a plot of more than two.
// A strip chart keeps the points of its last two columns, so that the
// column its newest point lay in can be made anew.
void TrimToTail(PlotData *plot, int32 newPoints, int32 len, int32 columns) {
  const int32 n = Count(plot);
  int32 keep = n;
  if (newPoints >= len) {
    keep = 0;
  } else if (newPoints == len - 1) {
    keep = std::min(n, 1);
  } else if (n > 2) {
    const int16 *x = Px(plot);
    int32 k = n - 1, seen = 1;
    while (k > 0 && (x[k - 1] == x[k] || seen < columns)) {
      if (x[k - 1] != x[k]) ++seen;
      --k;
    }
    keep = std::min(n - k, 2 * columns);
  }
  if (keep < n && keep > 0) {
    std::memmove(Px(plot), Px(plot) + (n - keep), 2 * static_cast<size_t>(keep));
    std::memmove(Py(plot), Py(plot) + (n - keep), 2 * static_cast<size_t>(keep));
  }
  SetCount(plot, keep);
}

void ShiftX(PlotData *plot, int32 s) {
  const int32 n = Count(plot);
  int16 *x = Px(plot);
  for (int32 i = 0; i < n; ++i)
    if (x[i] != kScalePixelNaN) x[i] = static_cast<int16>(std::clamp<int32>(x[i] - s, -kScalePixelMax, kScalePixelMax));
}

// Moves the X scale's range to [lo, hi] (in its own orientation). Whether
// it moved; false with *err on the scale's error.
bool SetXRange(OHeap heap, int32 scale, float64 lo, float64 hi, Bool32 noLooseFit, MgErr *err) {
  Bool32 changed = 0;
  if (MgErr e = ScaleSetRange(heap, scale, std::min(lo, hi), std::max(lo, hi), noLooseFit, 0, &changed)) {
    *err = e;
    return false;
  }
  return changed != 0;
}

// Moves both ends of the X scale by `shift` as the points advance, the
// increment kept: the first tick steps on by whole increments while it
// lies below both ends. Whether it moved.
bool AdvanceRange(OHeap heap, int32 xdso, float64 shift) {
  ScaleData *d = ScaleDataAt(heap, xdso);
  if (!d || !(shift != 0) || !std::isfinite(shift)) return false;
  d->dMin += shift, d->dMax += shift;
  if (d->funIdx == 0 && d->dIncr > 0 && std::isfinite(d->dStart))
    for (int32 i = 0; i < 1000000 && d->dStart < d->dMin && d->dStart < d->dMax; ++i) d->dStart += d->dIncr;
  return true;
}

// The red line of a sweep chart at column x over the working rectangle.
void SweepLine(const Rect &work, int32 x) {
  if (x < work.left || x >= work.right) return;
  DPenSave pen;
  DSavePen(&pen);
  DSelectNormPen(0xFF0000, 0xFF0000);
  const Rect line{work.top, static_cast<int16>(x), work.bottom, static_cast<int16>(x + 1)};
  DPaintRect(&line);
  DRestorePen(&pen);
}

struct ChartState {
  OHeap heap;
  int32 graph;
  int32 type;
  StripChartHistory *hist;
  ChartShape shape;
  int32 xScale, xdso;
  int32 plots;
  Rect work;
  int32 areaCount;
};

UHandle PlotsOf(const ChartState &c) {
  UHandle *list = GraphPlotList(c.heap, c.graph);
  return list ? *list : nullptr;
}
int32 YDSO(const ChartState &c, const PlotData *plot) {
  return ScaleDSO(c.heap, ScaleOfOrder(c.heap, c.graph, kPartYScale, plot->yScale));
}

// Appends points first .. last (X) of every plot; 0 or 16.
int32 AppendAll(const ChartState &c, int64 first, int64 last, bool trim, Bool32 *changed) {
  const int32 count = static_cast<int32>(std::max<int64>(0, last - first + 1));
  for (int32 p = 0; p < c.plots; ++p) {
    PlotData *plot = PlotListEntry(PlotsOf(c), p);
    if (!plot) return kPlotMemFull;
    if (trim) TrimToTail(plot, count, c.shape.length, ChartIsStrip(c.type) ? 2 : 1);
    const int32 ydso = YDSO(c, plot);
    if (!ydso) continue;
    if (AppendRun(c.heap, c.xdso, ydso, plot, c.hist, c.shape, p, first, count, 0, Reduces(plot), changed))
      return kPlotMemFull;
  }
  return 0;
}

void EmptyPlots(const ChartState &c) {
  UHandle list = PlotsOf(c);
  for (int32 p = 0; p < PlotListCount(list); ++p) SetCount(PlotListEntry(list, p), 0);
}

// Plot 0's first and last X pixels; false without points.
bool Extent(const ChartState &c, int32 *a, int32 *b) {
  const PlotData *plot = PlotListEntry(PlotsOf(c), 0);
  const int32 n = plot ? Count(plot) : 0;
  if (!n) return false;
  *a = Px(plot)[0], *b = Px(plot)[n - 1];
  return true;
}

// The visible points' range of each Y scale fitted (loose fit allowed).
int32 AutoscaleY(const ChartState &c, int64 first, int64 last, bool *moved) {
  const int32 count = static_cast<int32>(std::max<int64>(0, last - first + 1));
  if (!count) return 0;
  constexpr int32 kScales = 16;
  float64 lo[kScales], hi[kScales];
  Bool32 found[kScales] = {};
  const int32 len = c.shape.length;
  for (int32 p = 0; p < c.plots; ++p) {
    const PlotData *plot = PlotListEntry(PlotsOf(c), p);
    const int32 order = std::clamp<int32>(plot->yScale, 0, kScales - 1);
    const int32 scale = ScaleOfOrder(c.heap, c.graph, kPartYScale, order);
    if (!scale) continue;
    const Bool32 log = ScaleDataOf(c.heap, scale)->funIdx == 1;
    const uInt8 *area = *c.hist->buffer + c.shape.areaOffset + c.shape.offset[p];
    const int32 slot = static_cast<int32>(first % len);
    const int32 run = std::min(count, len - slot);
    PlotDataMinMax(area + static_cast<int64>(slot) * c.shape.pointSize, c.shape.pointSize, run, c.shape.numType[p],
                   &lo[order], &hi[order], &found[order], log);
    if (run < count)
      PlotDataMinMax(area, c.shape.pointSize, count - run, c.shape.numType[p], &lo[order], &hi[order], &found[order],
                     log);
  }
  for (int32 o = 0; o < kScales; ++o) {
    if (!found[o]) continue;
    const int32 scale = ObjFindPart(c.heap, c.graph, kPartYScale, o);
    if (!scale || !ScaleDSO(c.heap, scale)) continue;
    Bool32 changed = 0;
    if (ScaleSetRange(c.heap, scale, lo[o], hi[o], 0, 0, &changed)) return kPlotMemFull;
    if (changed) *moved = true;
  }
  return 0;
}

// The plots painted last to first inside `clip`.
void Paint(const ChartState &c, const Rect &clip) {
  GraphPaintPlotsIn(c.heap, c.graph, clip, c.areaCount);
}

// The points of the previous sweep (from .. lo - 1, its last one the
// current sweep's first), drawn one range
// width on; the caller erases what lies left of its line again.
int32 PaintOldSweep(const ChartState &c, int64 from, int64 lo, float64 width) {
  if (from >= lo) return 0;
  int32 r = 0;
  for (int32 p = c.plots - 1; p >= 0 && !r; --p) {
    const PlotData *plot = PlotListEntry(PlotsOf(c), p);
    const int32 ydso = YDSO(c, plot);
    if (!ydso) continue;
    PlotData old = *plot;
    old.x = DSNewHandle(4), old.y = DSNewHandle(4);
    old.cnt = 0;
    Bool32 changed = 0;
    if (!old.x || !old.y ||
        AppendRun(c.heap, c.xdso, ydso, &old, c.hist, c.shape, p, from, static_cast<int32>(lo - from), width,
                  Reduces(plot), &changed)) {
      r = kPlotMemFull;
    } else {
      PlotPaintFill(&old, nullptr, c.heap, c.graph, p);
      PlotPaintLine(&old, nullptr);
    }
    if (old.x) DSDisposeHandle(old.x);
    if (old.y) DSDisposeHandle(old.y);
  }
  return r;
}

// The X scale and part 38 told that the range moved.
int32 RangeMovedOf(OHeap heap, int32 graph, int32 xScale) {
  ScaleRecalcBounds(heap, xScale);
  Inval(heap, xScale);
  Inval(heap, ObjFindPart(heap, graph, kPartChartScrollBar, 0));
  return kGraphDrawUpdate;
}
int32 RangeMoved(const ChartState &c) { return RangeMovedOf(c.heap, c.graph, c.xScale); }

// Every visible point painted anew.
int32 FullPaint(ChartState &c, bool live) {
  uInt32 &flags = *reinterpret_cast<uInt32 *>(&kx::PartHdr(c.heap, c.graph)->flags);
  const int32 len = c.shape.length;
  const int64 X = std::max(c.hist->total, 0);
  const ScaleData *d = ScaleDataAt(c.heap, c.xdso);
  float64 near = std::min(d->dMin, d->dMax), far = std::max(d->dMin, d->dMax);
  const float64 width = far - near;
  MgErr err = mgNoErr;
  bool moved = false;
  int64 lo, hi;
  if (flags & kGraphFlagXAuto) {
    hi = std::max<int64>(0, X - 1);
    lo = std::max<int64>(0, hi - len + 1);
    if (static_cast<float64>(lo) != near || static_cast<float64>(hi) != far)
      moved |= SetXRange(c.heap, c.xScale, static_cast<float64>(lo), static_cast<float64>(hi), 1, &err);
  } else {
    lo = PointOf(std::floor(near)), hi = PointOf(std::ceil(far));
    if (hi - lo + 1 > len) {
      hi = lo + len - 1;
      moved |= SetXRange(c.heap, c.xScale, static_cast<float64>(lo), static_cast<float64>(hi), 1, &err);
    }
    if (live && X - 1 > hi && width > 0) {
      // The newest point past the far end: a strip chart brings it to the
      // end, the others move on by whole widths.
      float64 shift = static_cast<float64>(X - 1) - far;
      if (!ChartIsStrip(c.type)) shift = std::ceil(shift / width) * width;
      moved |= AdvanceRange(c.heap, c.xdso, shift);
    } else if (!live && lo < X - len - 1) {
      moved |= AdvanceRange(c.heap, c.xdso, static_cast<float64>(X - len - 1 - lo));
    }
    d = ScaleDataAt(c.heap, c.xdso);
    near = std::min(d->dMin, d->dMax), far = std::max(d->dMin, d->dMax);
    lo = PointOf(std::floor(near)), hi = PointOf(std::ceil(far));
  }
  if (err) return kGraphDrawMemFull;
  int32 result = moved ? RangeMoved(c) : 0;
  d = ScaleDataAt(c.heap, c.xdso);
  near = std::min(d->dMin, d->dMax), far = std::max(d->dMin, d->dMax);
  const int64 oldest = std::max<int64>(0, X - len);
  const bool sweep = ChartIsSweep(c.type);
  // A strip or scope chart joins one point before the range to it.
  const int64 first = std::max(oldest, sweep ? lo : lo - 1);
  const int64 last = std::min(X - 1, hi + 1);
  if ((flags & kGraphFlagYAuto) && live) {
    bool yMoved = false;
    if (AutoscaleY(c, std::max(oldest, lo), last, &yMoved)) return kGraphDrawMemFull;
    if (yMoved) result |= kGraphDrawUpdate;
  }
  flags &= ~static_cast<uInt32>(kGraphFlagRedraw);
  EmptyPlots(c);
  Bool32 changed = 0;
  if (first <= last && AppendAll(c, first, last, false, &changed)) return kGraphDrawMemFull;
  if (c.areaCount) {
    GraphPaintPlotAreas(c.heap, c.graph, &c.work);
    int32 a = 0, b = 0;
    const bool any = Extent(c, &a, &b);
    if (sweep && any && lo > 0) {
      // The previous sweep, then everything up to two columns past the
      // line erased again, as the sweep's updates leave it.
      const int64 from = std::max(oldest, PointOf(std::floor(near - width)));
      if (PaintOldSweep(c, from, std::min(first + 1, X), width)) return kGraphDrawMemFull;
      const Rect swept = Columns(c.work, c.work.left, b + 3);
      GraphPaintPlotAreas(c.heap, c.graph, &swept);
    }
    Paint(c, c.work);
    if (sweep && any) SweepLine(c.work, b + 1);
  }
  c.hist->held = 0;
  return result;
}

// The points not yet painted, added to the picture; -1 when the picture
// must be made anew instead.
int32 Update(ChartState &c) {
  const int32 len = c.shape.length;
  const int64 X = std::max(c.hist->total, 0);
  const int32 N = std::clamp(c.hist->held, 0, static_cast<int32>(std::min<int64>(len, X)));
  if (N == 0) return 0;
  const ScaleData *d = ScaleDataAt(c.heap, c.xdso);
  if (d->funIdx != 0 || !(d->rMax > d->rMin) || !(d->dMax > d->dMin)) return -1;
  const float64 near = d->dMin, far = d->dMax, width = far - near;
  if (N >= PointOf(width) + 1) return -1;
  const int64 lastX = X - 1;
  int32 result = 0;
  Bool32 changed = 0;
  if (ChartIsStrip(c.type)) {
    if (AppendAll(c, X - N, lastX, true, &changed)) return kGraphDrawMemFull;
    int32 s = 0;
    if (static_cast<float64>(lastX) > far) s = XPixel(c.heap, c.xdso, static_cast<float64>(lastX)) - d->rMax;
    if (s > 0) {
      // The range moves by the value of s pixels: every point moves by
      // exactly s pixels.
      const float64 shift = s * (width / (d->rMax - d->rMin));
      AdvanceRange(c.heap, c.xdso, shift);
      result |= RangeMoved(c);
      for (int32 p = 0; p < c.plots; ++p) ShiftX(PlotListEntry(PlotsOf(c), p), s);
      const int32 w = c.work.right - c.work.left;
      if (s >= w) {
        GraphPaintPlotAreas(c.heap, c.graph, &c.work);
        Paint(c, c.work);
      } else {
        const DColor bg = PlotAreaColour(c.heap, ObjFindPart(c.heap, c.graph, kPartPlotArea, 0));
        DScrollRect(&c.work, -s, 0, 0, bg, bg);
        // The uncovered columns, and those right of the range's old end
        // (whose grid lines the range now reaches), are made anew; the
        // plots join there from their last painted point.
        const int32 from = std::min<int32>(c.work.right - s, d->rMax - s);
        const Rect fresh = Columns(c.work, from, c.work.right);
        GraphPaintPlotAreas(c.heap, c.graph, &fresh);
        Paint(c, Columns(c.work, from - 1, c.work.right));
      }
    } else {
      int32 a = 0, b = 0;
      if (Extent(c, &a, &b)) Paint(c, Columns(c.work, a, b + 1));
    }
  } else {
    bool restart = false;
    int64 first = X - N;
    if (static_cast<float64>(lastX) > far) {
      if (ChartIsScope(c.type)) return -1;
      // The sweep starts again at the left, one or more widths on.
      const float64 shift = std::ceil((static_cast<float64>(lastX) - far) / width) * width;
      // The line behind the last point painted before goes.
      if (X - N - 1 >= 0) {
        const int32 old = XPixel(c.heap, c.xdso, static_cast<float64>(X - N - 1));
        const Rect line = Columns(c.work, old + 1, old + 3);
        GraphPaintPlotAreas(c.heap, c.graph, &line);
      }
      AdvanceRange(c.heap, c.xdso, shift);
      result |= RangeMoved(c);
      EmptyPlots(c);
      first = std::max<int64>({PointOf(std::ceil(near + shift)), X - len, 0});
      restart = true;
    }
    if (AppendAll(c, first, lastX, !restart, &changed)) return kGraphDrawMemFull;
    int32 a = 0, b = 0;
    if (Extent(c, &a, &b)) {
      // Behind the newest point the old picture is erased up to two
      // columns past the line.
      const Rect band = Columns(c.work, restart ? a : a + 1, b + 3);
      GraphPaintPlotAreas(c.heap, c.graph, &band);
      if (ChartIsSweep(c.type)) SweepLine(c.work, b + 1);
      Paint(c, Columns(c.work, a, b + 3));
    }
  }
  c.hist->held = 0;
  return result;
}

// One image of an intensity chart: history columns first .. last - 1 at
// the X scale's range moved by `shift`, rasterized and painted (the rest
// of the working rectangle erased with `erase`). The image's right pixel,
// or -1 when nothing showed.
int32 IntensityChartImage(OHeap heap, int32 graph, int32 xScale, const StripChartHistory *hist,
                          const IntensityCells &cells, int32 rows, int64 first, int64 last, float64 shift,
                          const Rect &work, Bool32 erase, int32 *result) {
  ScaleData *d = ScaleDataOf(heap, xScale);
  d->dMin += shift, d->dMax += shift;
  int32 xf = static_cast<int32>(first), xl = static_cast<int32>(last), x0 = 0, x1 = 0;
  const MgErr err = IntensityScaleRange(heap, xScale, &xf, &xl, &x0, &x1, 0, nullptr);
  d = ScaleDataOf(heap, xScale);
  d->dMin -= shift, d->dMax -= shift;
  int32 yf = 0, yl = rows, y0 = 0, y1 = 0;
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);
  Bool32 yMoved = 0;
  const int32 yScale = ObjFindPart(heap, graph, kPartYScale, 0);
  if (err || IntensityScaleRange(heap, yScale, &yf, &yl, &y0, &y1, (flags & kGraphFlagYAuto) != 0, &yMoved)) {
    *result |= kGraphDrawMemFull;
    return -1;
  }
  if (yMoved) *result |= kGraphDrawUpdate;
  IntensityRec *rec = IntensityRecOf(heap, graph);
  const int32 zScale = GraphZScale(heap, graph);
  const ScaleData *z = zScale ? ScaleDataOf(heap, zScale) : nullptr;
  const int32 left = std::max<int32>(x0, work.left), right = std::min<int32>(x1, work.right);
  const int32 top = std::max<int32>(y0, work.top), bottom = std::min<int32>(y1, work.bottom);
  if (!rec || !rec->colorTable || !rec->bitmap || !z || first >= last || right <= left || bottom <= top ||
      x1 <= x0 || y1 <= y0) {
    if (erase) GraphPaintPlotAreas(heap, graph, &work);
    return -1;
  }
  if ((flags & kGraphFlagZAuto) && IntensityAutoscaleZ(heap, graph, cells, xf, xl, yf, yl, nullptr)) {
    *result |= kGraphDrawMemFull;
    return -1;
  }
  const IntensityAxis xa{xf, xl, left, right, x0, x1}, ya{yf, yl, top, bottom, y0, y1};
  const Bool32 discrete = (kx::PartHdr(heap, zScale)->flags & kZScaleDiscrete) != 0;
  const ScaleData zCopy = *ScaleDataOf(heap, zScale);
  if (IntensityRasterizeCells(cells, xa, ya, zCopy, discrete, IntensityRecOf(heap, graph)->bitmap)) {
    *result |= kGraphDrawMemFull;
    return -1;
  }
  rec = IntensityRecOf(heap, graph);
  rec->image = Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom),
                    static_cast<int16>(right)};
  if (IntensityPaint(heap, graph, &work, erase)) *result |= kGraphDrawMemFull;
  (void)hist;
  return right;
}

}  // namespace

int32 IntensityChartDraw(OHeap heap, int32 graph, int32 numType, Bool32 fromDraw, const Rect &work) {
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  StripChartHistory *hist = ChartHistoryOf(heap, graph);
  const int32 xScale = ScaleOfOrder(heap, graph, kPartXScale, 0);
  const int32 es = NumSize(numType & ~0x10);
  if (!hist || !xScale || es <= 0) {
    CtrlDataFault(__FILE__, __LINE__, "an intensity chart without its history record or X scale");
    return 0;
  }
  int32 dims[2] = {0, 0};
  const int32 size = hist->buffer && *hist->buffer ? DSGetHandleSize(hist->buffer) : 0;
  if (size >= 8) std::memcpy(dims, *hist->buffer, 8);
  const int32 len = dims[0], rows = dims[1];
  if (len <= 0 || rows <= 0 || 8 + static_cast<int64>(len) * rows * es > size) {
    GraphPaintPlotAreas(heap, graph, &work);
    return 0;
  }
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);
  const bool live = !fromDraw && !(flags & (kGraphFlagRedraw | kGraphFlagInteracting));
  const int64 X = std::max(hist->total, 0);
  const int32 xdso = ScaleDSO(heap, xScale);
  ScaleData *d = ScaleDataAt(heap, xdso);
  float64 near = std::min(d->dMin, d->dMax), far = std::max(d->dMin, d->dMax);
  const float64 width = far - near;
  int32 result = 0;
  // Column k covers [k, k + 1): the newest one shows when X is in range.
  if ((flags & kGraphFlagXAuto) && X > 0) {
    const float64 lo = static_cast<float64>(std::max<int64>(0, X - len)), hi = static_cast<float64>(X);
    if (lo != near || hi != far) {
      Bool32 moved = 0;
      if (ScaleSetRange(heap, xScale, lo, hi, 1, 0, &moved)) return kGraphDrawMemFull;
      if (moved) result |= RangeMovedOf(heap, graph, xScale);
    }
  } else if (live && static_cast<float64>(X) > far && width > 0) {
    float64 shift = static_cast<float64>(X) - far;
    if (!ChartIsStrip(type)) shift = std::ceil(shift / width) * width;
    if (AdvanceRange(heap, xdso, shift)) result |= RangeMovedOf(heap, graph, xScale);
  }
  d = ScaleDataAt(heap, xdso);
  near = std::min(d->dMin, d->dMax), far = std::max(d->dMin, d->dMax);
  const int64 oldest = std::max<int64>(0, X - len);
  const int64 first = std::max<int64>(oldest, PointOf(std::floor(near)));
  const IntensityCells cells{*hist->buffer + 8, numType, rows * es, es, len};
  kx::PartHdr(heap, graph)->flags &= ~static_cast<int32>(kGraphFlagRedraw);
  if (ChartIsSweep(type) && first > oldest) {
    // The previous sweep one width on, then the current one over it from
    // the left with the red line at its end.
    const int64 from = std::max<int64>(oldest, PointOf(std::floor(near - width)));
    IntensityChartImage(heap, graph, xScale, hist, cells, rows, from, first, -width, work, 1, &result);
    const int32 right = IntensityChartImage(heap, graph, xScale, hist, cells, rows, first, X, 0, work, 0, &result);
    if (right >= 0) SweepLine(work, right);
  } else {
    IntensityChartImage(heap, graph, xScale, hist, cells, rows, first, X, 0, work, 1, &result);
  }
  hist->held = 0;
  return result;
}

StripChartHistory *ChartHistoryOf(OHeap heap, int32 chart) {
  if (!kx::ObjBodyFits(heap, chart, static_cast<int32>(sizeof(GraphRec)))) return nullptr;
  const GraphRec *g = kx::ObjRec<GraphRec>(heap, chart);
  if (!GraphTypeIsChart(g->graphType) || !g->histDSOffset || g->histDSOffset == g->dsOffset) return nullptr;
  return reinterpret_cast<StripChartHistory *>(DSOfstToPtr(heap, g->histDSOffset));
}

int32 ChartHistoryLength(const StripChartHistory *hist) {
  if (!hist || !hist->buffer || !*hist->buffer || DSGetHandleSize(hist->buffer) < 4) return 0;
  int32 n;
  std::memcpy(&n, *hist->buffer, 4);
  return std::max(n, 0);
}

bool ChartHistoryShape(UHandle buffer, int32 layout, ConstTDPtr elem, ChartShape *out) {
  *out = ChartShape{};
  out->layout = layout;
  if (!IsChartLayout(layout) || !elem || !buffer || !*buffer) return false;
  elem = TDStripNames(elem);
  const int32 size = DSGetHandleSize(buffer);
  const int32 dims = layout == kLayoutChartMatrix ? 2 : 1;
  if (size < 4 * dims) return false;
  int32 words[2] = {0, 1};
  std::memcpy(words, *buffer, 4 * static_cast<size_t>(dims));
  const int32 len = words[0];
  const int32 esize = DataSize(elem);
  if (len <= 0 || esize <= 0) return false;
  if (layout == kLayoutChartCluster || layout == kLayoutChartClusters) {
    const int32 n = TDCount(elem);
    if (n <= 0 || n > ChartShape::kMaxPlots) return false;
    int32 at = 0;
    ConstTDPtr e = TDElem(elem, 0);
    for (int32 i = 0; i < n; ++i, e = TDNext(e)) {
      at = AlignDatum(e, at);
      out->offset[i] = at;
      out->numType[i] = NumOf(e);
      at += DataSize(e);
    }
    out->plots = n;
    out->pointSize = esize;
  } else {
    const int32 n = layout == kLayoutChartMatrix ? words[1] : 1;
    if (n <= 0 || n > ChartShape::kMaxPlots) return false;
    for (int32 i = 0; i < n; ++i) out->offset[i] = i * esize, out->numType[i] = NumOf(elem);
    out->plots = n;
    out->pointSize = n * esize;
  }
  out->areaOffset = AlignDatum(elem, 4 * dims);
  if (static_cast<int64>(out->areaOffset) + static_cast<int64>(len) * out->pointSize > size) return false;
  out->length = len;
  return true;
}

int32 ChartAppendPoints(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const StripChartHistory *hist,
                        const ChartShape &shape, int32 p, int32 firstX, int32 count, Bool32 keepAll,
                        Bool32 *changed) {
  Bool32 local = 0;
  if (!changed) changed = &local;
  *changed = 0;
  if (!plot || !hist || !shape.length || p < 0 || p >= shape.plots || firstX < 0 || count < 0) return 0;
  count = std::min(count, shape.length);
  if (!keepAll) TrimToTail(plot, count, shape.length, 1);
  return AppendRun(heap, xScaleDSO, yScaleDSO, plot, hist, shape, p, firstX, count, 0, Reduces(plot), changed);
}

int32 ChartDrawPlots(OHeap heap, int32 graph, int32 layout, ConstTDPtr elem, Bool32 fromDraw, int32 areaCount,
                     const Rect &work, int32 minimum) {
  ChartState c{};
  c.heap = heap, c.graph = graph, c.work = work, c.areaCount = areaCount;
  c.type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  c.hist = ChartHistoryOf(heap, graph);
  c.xScale = ScaleOfOrder(heap, graph, kPartXScale, 0);
  c.xdso = ScaleDSO(heap, c.xScale);
  if (!c.hist || !c.xdso) {
    CtrlDataFault(__FILE__, __LINE__, "a chart without its history record or X scale");
    return 0;
  }
  if (!ChartHistoryShape(c.hist->buffer, layout, elem, &c.shape)) {
    // A history that holds no point of the chart's shape shows none.
    if (areaCount && fromDraw) GraphPaintPlotAreas(heap, graph, &work);
    return 0;
  }
  c.plots = c.shape.plots;
  if (GraphResizePlots(heap, graph, c.plots, minimum, 1)) return kGraphDrawMemFull;
  if (UHandle *list = GraphPlotList(heap, graph)) GraphMarkFillTargets(*list);
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);
  const bool live = !fromDraw && !(flags & (kGraphFlagRedraw | kGraphFlagInteracting));
  const bool autoscale = flags & (kGraphFlagXAuto | kGraphFlagYAuto);
  if (live && !autoscale && areaCount) {
    const int32 r = Update(c);
    if (r >= 0) return r;
  }
  return FullPaint(c, live);
}

MgErr ClearChartHistory(OHeap heap, int32 chart) {
  if (!kx::ObjBodyFits(heap, chart, static_cast<int32>(sizeof(GraphRec)))) return mgArgErr;
  GraphRec *g = kx::ObjRec<GraphRec>(heap, chart);
  if (!GraphTypeIsChart(g->graphType)) return mgArgErr;
  if (MgErr err = GraphBackUp(heap, chart, kBackupChartHistory, 0)) return err;
  if (StripChartHistory *hist = ChartHistoryOf(heap, chart)) hist->total = hist->held = hist->next = 0;
  if (UHandle *list = GraphPlotList(heap, chart)) ClearPlotBuffers(*list);
  g = kx::ObjRec<GraphRec>(heap, chart);
  if (ChartIsStrip(g->graphType)) g->scrollOffset = 0;
  kx::PartHdr(heap, chart)->flags |= static_cast<int32>(kGraphFlagRedraw);
  const int32 scale = ScaleOfOrder(heap, chart, kPartXScale, 0);
  if (const ScaleData *d = scale ? ScaleDataAt(heap, ScaleDSO(heap, scale)) : nullptr) {
    const float64 span = std::round(std::fabs(d->dMax - d->dMin));
    if (MgErr err = ScaleRecalcBounds(heap, scale)) return err;
    if (MgErr err = ScaleSetRange(heap, scale, 0, span, 1, 0, nullptr)) return err;
  }
  Inval(heap, chart);
  return mgNoErr;
}

ConstTDPtr ChartHistoryElemTD(OHeap heap, int32 chart) {
  if (!kx::ObjBodyFits(heap, chart, static_cast<int32>(sizeof(GraphRec)))) return nullptr;
  const int32 id = kx::ObjRec<DataDisplayObjectRec>(heap, chart)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  if (!td) return nullptr;
  td = TDStripNames(td);
  if (TDCode(td) == kTDArray && TDCount(td) == 1) td = TDStripNames(TDArrayElem(td));
  return td;
}

MgErr ChartSetHistoryLength(OHeap heap, int32 chart, int32 length) {
  return ChartSetHistoryLengthOf(heap, chart, length, ChartHistoryElemTD(heap, chart));
}

MgErr ChartSetHistoryLengthOf(OHeap heap, int32 chart, int32 length, ConstTDPtr elem) {
  StripChartHistory *hist = ChartHistoryOf(heap, chart);
  if (!hist || !elem || length < 1) return mgArgErr;
  elem = TDStripNames(elem);
  const bool matrix = TDCode(elem) == kTDArray;
  const int32 esize = DataSize(elem);
  const int64 bytes = matrix ? 8 : static_cast<int64>(AlignDatum(elem, 4)) + static_cast<int64>(length) * esize;
  if (esize <= 0 || static_cast<int64>(length) * std::max(esize, 1) >= kChartHistoryMaxBytes ||
      bytes >= kChartHistoryMaxBytes)
    return mgArgErr;
  if (MgErr err = GraphBackUp(heap, chart, kBackupChartHistory, 0)) return err;
  hist = ChartHistoryOf(heap, chart);
  if (!hist->buffer) {
    hist->buffer = DSNewHClr(static_cast<int32>(bytes));
    if (!hist->buffer) return mFullErr;
  } else if (DSSetHandleSize(hist->buffer, static_cast<int32>(bytes)) != mgNoErr) {
    return mFullErr;
  }
  std::memcpy(*hist->buffer, &length, 4);
  if (matrix) std::memset(*hist->buffer + 4, 0, 4);
  // A range wider than the history shows its last `length` points.
  const int32 scale = ScaleOfOrder(heap, chart, kPartXScale, 0);
  if (const ScaleData *d = scale ? ScaleDataAt(heap, ScaleDSO(heap, scale)) : nullptr) {
    const float64 high = std::max(d->dMin, d->dMax);
    if (length < std::trunc(std::fabs(d->dMax - d->dMin))) {
      if (MgErr err = ScaleRecalcBounds(heap, scale)) return err;
      if (MgErr err = ScaleSetRange(heap, scale, high - length, high, 1, 0, nullptr)) return err;
    }
  }
  return ClearChartHistory(heap, chart);
}
