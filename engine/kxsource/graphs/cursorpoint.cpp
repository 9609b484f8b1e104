// Cursor point lookup over the layouts of a graph's value. The plots of
// waveform and XY layouts are read through PlotLayoutSource, the 2-D data
// of intensity graphs and charts directly; pixels come from the graph's X
// (part 18) and Y (part 19) scales.
#include "kxcursorpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kxcursors.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "mgdebug.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

// Reported with -1 when a search finds no point. A squared distance can be larger (60000 pixels
// squared is 3.6e9), so the searches test best < 0 as well instead of trusting this start value.
constexpr int64 kNoDistance = 0x7fffffff;

// The intensity chart is not in this list; callers test kLayoutIntensityChart on their own.
bool IsChartLayout(int32 l) {
  return l == kLayoutChartPoint || l == kLayoutChartCluster || l == kLayoutChartVector ||
         l == kLayoutChartClusters || l == kLayoutChartMatrix;
}
// For these layouts plot 0 is the one plot there is; the plot count of the others comes from
// PlotLayoutPlotCount.
bool IsSinglePlot(int32 l) {
  return l == kLayoutWaveform || l == kLayoutXYPoints || l == kLayoutXYArrays || l == kLayoutWaveformX0;
}

// The mapping record offset of scale part id (order 0); 0 without one.
int32 ScaleDSO(OHeap heap, int32 graph, int32 id) {
  // An offset is handed out only after ScaleDataAt has found its record, so callers can take any
  // nonzero result as usable.
  const int32 s = ObjFindPart(heap, graph, id, 0);
  const ScaleRec *r = s ? ScaleObjRec(heap, s) : nullptr;
  return r && r->dsOffset && ScaleDataAt(heap, r->dsOffset) ? r->dsOffset : 0;
}

struct Scales {
  int32 x = 0, y = 0;
  Scales(OHeap heap, int32 graph) : x(ScaleDSO(heap, graph, kPartXScale)), y(ScaleDSO(heap, graph, kPartYScale)) {}
  bool ok() const { return x && y; }
};

// Reads one element of any numeric type as float64.
float64 Num(const uInt8 *p, int32 type) {
  float64 v = 0;
  ConvertNum(type, p, kNumF64, &v);
  return v;
}

// Types the scale maps without a conversion.
bool ScaleMaps(int32 type) { return (type >= 1 && type <= 3) || (type >= 5 && type <= 7) || (type >= 9 && type <= 11); }

// Without a scale the pixel is 0. The 8 and the 2 are the byte steps between values and between
// pixels.
int16 ValueToPixel(OHeap heap, int32 dso, float64 v) {
  int16 p = 0;
  if (dso) ScaleValuesToPixels(heap, dso, kNumF64, &v, 8, 1, &p, 2);
  return p;
}
float64 PixelToValue(OHeap heap, int32 dso, int16 pixel) {
  float64 v = 0;
  if (dso) ScalePixelsToValues(heap, dso, kNumF64, &pixel, 1, 1, &v, 8);
  return v;
}
// The index an x value names: converted to uint32 (saturating), as int64.
int64 IndexOfValue(float64 v) {
  // Saturation turns a negative x into index 0, so Clamp does not report it as out of range.
  // Widening the result to int64 keeps 4294967295 positive, and Clamp then sees it as past the
  // end.
  uInt32 u = 0;
  ConvertNum(kNumF64, &v, kNumU32, &u);
  return u;
}

// Clamps *i into [0, n); true when it had to.
bool Clamp(int64 *i, int32 n) {
  // Needs n of at least 1, since with n = 0 an index of 0 would become -1; callers return early on
  // empty plots and arrays. With n = 10, an index of 12 becomes 9 and -3 becomes 0, both returning
  // true.
  if (*i >= n) return *i = n - 1, true;
  if (*i < 0) return *i = 0, true;
  return false;
}

// Maps count values (any numeric type) to pixels, a block at a time.
constexpr int32 kBlock = 512;
// n may not exceed kBlock, the size of tmp; NearestXYPoint cuts its input into blocks to keep to
// this. Types the scale takes directly skip the copy through float64.
void MapBlock(OHeap heap, int32 dso, const uInt8 *v, int32 type, int32 stride, int32 n, int16 *out) {
  if (ScaleMaps(type)) {
    ScaleValuesToPixels(heap, dso, type, v, stride, n, out, 2);
    return;
  }
  float64 tmp[kBlock];
  for (int32 i = 0; i < n; ++i) tmp[i] = Num(v + static_cast<ptrdiff_t>(i) * stride, type);
  ScaleValuesToPixels(heap, dso, kNumF64, tmp, 8, n, out, 2);
}

// In both directions the distance is squared and has no root taken: dv = 3 and dh = 4 give 25, to
// be held against kCursorTolSquared. The products are formed in int64 because pixel differences
// reach 65535, whose square does not fit int32.
int64 Distance(int32 dv, int32 dh, int32 kind) {
  if (kind == kCursorDistVertical) return std::abs(dv);
  if (kind == kCursorDistHorizontal) return std::abs(dh);
  return static_cast<int64>(dv) * dv + static_cast<int64>(dh) * dh;
}

// The 2-D array of an intensity value: its dimensions and elements.
struct Matrix {
  // Element (i, j) lies at i * d1 + j, counted in elements of esize bytes. first points into the
  // value's handle and is good only while that block stays where it is.
  int32 d0 = 0, d1 = 0, esize = 0, type = 0;
  const uInt8 *first = nullptr;
};
// Fills m only from a 2-D array whose handle really holds all the elements its two leading int32
// dimensions promise. On false, m may be partly filled and must not be used.
bool MatrixOf(ConstTDPtr td, const void *data, Matrix *m) {
  td = TDStripNames(td);
  if (!data || TDCode(td) != kTDArray || TDCount(td) != 2) return false;
  UHandle h;
  std::memcpy(&h, data, sizeof h);
  if (!h || !*h || DSGetHandleSize(h) < 8) return false;
  std::memcpy(&m->d0, *h, 4);
  std::memcpy(&m->d1, *h + 4, 4);
  if (m->d0 < 0 || m->d1 < 0) return false;
  ConstTDPtr e = TDStripNames(TDArrayElem(td));
  m->type = TDCode(e) & 0x0F;
  m->esize = DataSize(e);
  // The elements begin after the 8 bytes of dimensions, rounded up to the element's alignment.
  const int32 start = AlignDatum(e, 8);
  // Multiplying in int64 keeps dimensions such as 70000 by 70000 from wrapping to a small size
  // that would pass the test.
  if (start + static_cast<int64>(m->d0) * m->d1 * m->esize > DSGetHandleSize(h)) return false;
  m->first = *h + start;
  return true;
}

// A graph tells by its type, a chart by bit 0 of its private data flags; without private data the
// array counts as not transposed.
bool IntensityTransposed(OHeap heap, int32 graph, int32 layout) {
  if (layout == kLayoutIntensity) return kx::ObjRec<GraphRec>(heap, graph)->graphType == kGraphIntensityTransposed;
  const GraphPrivData *priv = GraphPrivOf(heap, graph);
  return priv && (priv->flags & 1);
}

// Callers return 0 right after this, with their outputs as first set: zeros in CursorPointValue,
// -1 in CursorFindNearestPoint.
void ChartFault(const char *what) {
  DBPrintf("%s", what);
  DBAssert("crsrsupp", __LINE__, what);
}

}  // namespace

int32 CursorPointValue(OHeap heap, int32 graph, ConstTDPtr td, const void *data, int32 plot, int32 index,
                       float64 *x, float64 *y, float64 *z) {
  *x = *y = *z = 0;
  // From here on, each early return leaves x, y and z at zero.
  if (!td || !data) return kCursorPointEmpty;
  // The classifier takes the descriptor pointer by address, so it gets a copy and td stays as
  // given for the reads below.
  ConstTDPtr classified = td;
  const int32 layout = GraphClassifyDataType(heap, graph, &classified);
  if (IsChartLayout(layout)) return ChartFault("what does index mean in a chart ???"), 0;
  if (layout == kLayoutIntensityChart) return ChartFault("don't know what to do about charts yet???"), 0;
  if (layout == kLayoutIntensity) {
    Matrix m;
    if (!MatrixOf(td, data, &m)) return kCursorNoPlots;
    const bool swap = IntensityTransposed(heap, graph, layout);
    // Transposing swaps the roles of the dimensions. In a 3 by 5 array, index 2 of plot 4 is
    // element 2 * 5 + 4 = 14; transposed, the same element is index 4 of plot 2.
    const int32 nIndex = swap ? m.d1 : m.d0, nPlot = swap ? m.d0 : m.d1;
    if (nIndex == 0 || nPlot == 0) return kCursorNoPlots;
    // Out of range, an intensity point is reported but not read, unlike the plot layouts below,
    // which move to the nearest valid point and return its values.
    if (index < 0 || index >= nIndex || plot < 0 || plot >= nPlot) return kCursorIndexClamped;
    const int64 at = swap ? static_cast<int64>(plot) * m.d1 + index : static_cast<int64>(index) * m.d1 + plot;
    *x = index, *y = plot, *z = Num(m.first + at * m.esize, m.type);
    return kCursorPointFound;
  }
  // This range test relies on the numeric order of the layout constants.
  if (layout < kLayoutWaveform || layout > kLayoutWaveformMatrixX0) return kCursorPointEmpty;
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  int32 result = kCursorPointFound;
  int64 p = plot;
  if (IsSinglePlot(layout)) {
    if (plot != 0) result = kCursorPlotClamped;
    p = 0;
  } else {
    const int32 plots = PlotLayoutPlotCount(layout, type, td, data);
    if (plots <= 0) return kCursorNoPlots;
    if (Clamp(&p, plots)) result = kCursorPlotClamped;
  }
  PlotSource s;
  if (!PlotLayoutSource(layout, type, td, data, static_cast<int32>(p), &s) || s.count <= 0) return kCursorPointEmpty;
  int64 i = index;
  // An index out of range overrides a plot out of range in the result. Plot 9 of 3 with index 50
  // of 20 reads point 19 of plot 2 and returns kCursorIndexClamped. Where the source has no x
  // array, x is computed: x0 = 10, dx = 0.5 and i = 4 give 12.
  if (Clamp(&i, s.count)) result = kCursorIndexClamped;
  *x = s.x ? Num(s.x + i * s.xStride, s.xType) : s.x0 + static_cast<float64>(i) * s.dx;
  *y = Num(s.y + i * s.yStride, s.yType);
  return result;
}

// Scans the points in blocks of kBlock and returns the first one within tol, even if a later one
// is nearer; otherwise the nearest, the lower index winning a tie. Both scales must exist whatever
// the kind, else the result is -1.
int32 NearestXYPoint(OHeap heap, int32 graph, int32 count, const void *x, int32 xType, int32 xStride, const void *y,
                     int32 yType, int32 yStride, Point pixel, int64 *dist, int32 kind, int64 tol) {
  *dist = kNoDistance;
  const Scales sc(heap, graph);
  if (count <= 0 || !sc.ok()) return -1;
  int32 best = -1;
  int64 bestDist = kNoDistance;
  // Pixels of the current block only. The array of a direction that kind ignores stays unfilled
  // and is not read.
  int16 hs[kBlock], vs[kBlock];
  const auto *xb = static_cast<const uInt8 *>(x), *yb = static_cast<const uInt8 *>(y);
  for (int32 at = 0; at < count; at += kBlock) {
    const int32 n = std::min(kBlock, count - at);
    if (kind != kCursorDistVertical) MapBlock(heap, sc.x, xb + static_cast<ptrdiff_t>(at) * xStride, xType, xStride, n, hs);
    // Both directions: a block none of whose points lies nearer sideways
    // than the best so far needs no vertical pixels.
    if (kind == kCursorDistBoth && best >= 0) {
      // Skipping is sound because the vertical part can only add to the distance. With a best of
      // 100, a block whose points all lie 10 or more pixels sideways cannot improve on it.
      bool any = false;
      for (int32 i = 0; i < n && !any; ++i) {
        const int64 dh = hs[i] - pixel.h;
        any = dh * dh < bestDist;
      }
      if (!any) continue;
    }
    if (kind != kCursorDistHorizontal) MapBlock(heap, sc.y, yb + static_cast<ptrdiff_t>(at) * yStride, yType, yStride, n, vs);
    for (int32 i = 0; i < n; ++i) {
      const int32 dh = kind == kCursorDistVertical ? 0 : hs[i] - pixel.h;
      const int32 dv = kind == kCursorDistHorizontal ? 0 : vs[i] - pixel.v;
      const int64 d = Distance(dv, dh, kind);
      // The first point is taken whatever its distance, which may be above kNoDistance.
      if (best < 0 || d < bestDist) {
        best = at + i, bestDist = d;
        if (d <= tol) {
          *dist = bestDist;
          return best;
        }
      }
    }
  }
  *dist = bestDist;
  return best;
}

// Compares the pixel of one value per row, stride bytes apart, with the pointer's vertical place.
// Ties go to the lower row; no rows or no Y scale gives row 0.
int32 NearestRowByY(OHeap heap, int32 graph, int32 yType, const void *first, int32 stride, int32 count,
                    Point pixel) {
  const Scales sc(heap, graph);
  if (count <= 0 || !sc.y) return 0;
  int32 best = 0;
  int32 bestDist = 0;
  const auto *b = static_cast<const uInt8 *>(first);
  for (int32 p = 0; p < count; ++p) {
    const int32 d = std::abs(ValueToPixel(heap, sc.y, Num(b + static_cast<ptrdiff_t>(p) * stride, yType)) - pixel.v);
    if (p == 0 || d < bestDist) best = p, bestDist = d;
  }
  return best;
}

// The result is not clamped and can be negative or past the end. With x0 = 10 and dx = 0.5, an x
// of 12.2 gives 4.4 and so index 4.
int32 WaveformIndexAt(OHeap heap, int32 graph, Point pixel, float64 x0, float64 dx, float64 *xAt) {
  const float64 x = PixelToValue(heap, ScaleDSO(heap, graph, kPartXScale), pixel.h);
  if (xAt) *xAt = x;
  // A spacing that cannot be divided by is taken as 1.
  if (dx == 0 || !std::isfinite(dx)) dx = 1;
  return RndToNearest((x - x0) / dx);
}

namespace {

// Plots of different lengths: the plot whose value at index lies vertically
// nearest; past every plot the longest one's last point.
int32 NearestPlotByY(OHeap heap, int32 graph, int32 layout, ConstTDPtr td, const void *data, int32 plots,
                     int64 index, Point pixel, int32 *plotOut, int32 *indexOut) {
  // index must not be negative, as only its upper end is tested. With plot lengths 5, 8 and 8,
  // index 10 is past them all and gives plot 1, point 7: the first of the longest. That fallback
  // also returns kCursorPointFound, so the caller does not learn of the clamp.
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  const int32 ydso = ScaleDSO(heap, graph, kPartYScale);
  int32 best = -1, bestDist = 0, longest = -1, longestCount = 0;
  for (int32 p = 0; p < plots; ++p) {
    PlotSource s;
    if (!PlotLayoutSource(layout, type, td, data, p, &s) || s.count <= 0) continue;
    if (s.count > longestCount) longest = p, longestCount = s.count;
    if (index >= s.count) continue;
    const int32 d = std::abs(ValueToPixel(heap, ydso, Num(s.y + index * s.yStride, s.yType)) - pixel.v);
    if (best < 0 || d < bestDist) best = p, bestDist = d;
  }
  if (best >= 0) {
    *plotOut = best, *indexOut = static_cast<int32>(index);
    return kCursorPointFound;
  }
  if (longest < 0) return kCursorPointEmpty;
  *plotOut = longest, *indexOut = longestCount - 1;
  return kCursorPointFound;
}

}  // namespace

// A plot of -1 searches all plots; any other value searches that one, clamped into range where the
// layout has several. Each case below leaves its answer in index and, where it chose the plot
// itself, in foundPlot.
int32 CursorFindNearestPoint(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Point pixel, int32 plot,
                             int32 *plotOut, int32 *indexOut, int32 kind) {
  *plotOut = *indexOut = -1;
  const bool all = plot == -1;
  // Matches the unit Distance returns: squared pixels for both directions, plain pixels for one.
  const int64 tol = kind == kCursorDistBoth ? kCursorTolSquared : kCursorTolPixels;
  if (!td || !data) return kCursorNoPlots;
  ConstTDPtr classified = td;
  const int32 layout = GraphClassifyDataType(heap, graph, &classified);
  if (layout > kLayoutChartMatrix) return 0;
  if (layout == kLayoutNone) return kCursorNoPlots;
  if (IsChartLayout(layout)) return ChartFault("what does index mean in a chart ???"), 0;
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  const int32 xdso = ScaleDSO(heap, graph, kPartXScale), ydso = ScaleDSO(heap, graph, kPartYScale);
  int32 result = kCursorPointFound;
  int64 p = all ? 0 : plot;
  // While this stays -1, the plot asked for, p after clamping, is what gets reported.
  int32 foundPlot = -1;
  auto source = [&](int64 q, PlotSource *s) { return PlotLayoutSource(layout, type, td, data, static_cast<int32>(q), s); };
  // For layouts whose x value is itself the point index; those with an x0 and dx go through
  // WaveformIndexAt.
  auto indexFromX = [&] { return IndexOfValue(PixelToValue(heap, xdso, pixel.h)); };

  if (layout == kLayoutIntensity || layout == kLayoutIntensityChart) {
    Matrix m;
    if (!MatrixOf(td, data, &m)) return kCursorNoPlots;
    const bool swap = IntensityTransposed(heap, graph, layout);
    const int32 nIndex = swap ? m.d1 : m.d0, nPlot = swap ? m.d0 : m.d1;
    if (nIndex == 0 || nPlot == 0) return kCursorNoPlots;
    // x names the index and y the plot; either one out of range is reported as
    // kCursorIndexClamped.
    int64 i = indexFromX(), q = IndexOfValue(PixelToValue(heap, ydso, pixel.v));
    if (Clamp(&i, nIndex)) result = kCursorIndexClamped;
    if (Clamp(&q, nPlot)) result = kCursorIndexClamped;
    *plotOut = static_cast<int32>(q), *indexOut = static_cast<int32>(i);
    return result;
  }

  const int32 plots = PlotLayoutPlotCount(layout, type, td, data);
  auto clampPlot = [&] {
    if (Clamp(&p, plots)) result = kCursorPlotClamped;
  };
  int64 index = -1;
  switch (layout) {
    case kLayoutWaveform:
    case kLayoutWaveformX0: {
      PlotSource s;
      source(0, &s);
      // A pixel left of x0 gives a negative index here, which the Clamp below raises to 0.
      index = layout == kLayoutWaveform ? indexFromX() : WaveformIndexAt(heap, graph, pixel, s.x0, s.dx, nullptr);
      if (s.count <= 0) return kCursorPointEmpty;
      if (!all && plot != 0) result = kCursorPlotClamped;
      if (Clamp(&index, s.count)) result = kCursorIndexClamped;
      foundPlot = 0;
      break;
    }
    case kLayoutWaveformClusters: {
      if (plots <= 0) return kCursorNoPlots;
      index = indexFromX();
      if (all) {
        int32 fp = -1, fi = -1;
        // A nonzero return means that no plot has any points.
        if (NearestPlotByY(heap, graph, layout, td, data, plots, index, pixel, &fp, &fi)) return kCursorPointEmpty;
        foundPlot = fp, index = fi;
      } else {
        clampPlot();
        PlotSource s;
        source(p, &s);
        if (s.count <= 0) return kCursorPointEmpty;
        if (Clamp(&index, s.count)) result = kCursorIndexClamped;
      }
      break;
    }
    case kLayoutWaveformMatrix:
    case kLayoutWaveformMatrixX0: {
      if (plots <= 0) return kCursorNoPlots;
      if (!all) clampPlot();
      PlotSource s;
      source(p, &s);
      // With all plots searched, p is 0, so the first plot's x0 and dx stand for the whole array.
      index = layout == kLayoutWaveformMatrix ? indexFromX() : WaveformIndexAt(heap, graph, pixel, s.x0, s.dx, nullptr);
      if (s.count <= 0) return kCursorPointEmpty;
      if (Clamp(&index, s.count)) result = kCursorIndexClamped;
      if (all) {
        // The plots of a 2-D array lie a row (or column) apart.
        PlotSource second;
        // The byte distance between the first points of plots 0 and 1, for instance 800 for rows
        // of 100 float64. A single plot needs no step.
        const int32 stride = plots > 1 && source(1, &second) ? static_cast<int32>(second.y - s.y) : 0;
        foundPlot = NearestRowByY(heap, graph, s.yType, s.y + index * s.yStride, stride, plots, pixel);
      }
      break;
    }
    case kLayoutXYPoints:
    case kLayoutXYArrays: {
      PlotSource s;
      source(0, &s);
      int64 d;
      index = NearestXYPoint(heap, graph, s.count, s.x, s.xType, s.xStride, s.y, s.yType, s.yStride, pixel, &d, kind, tol);
      if (index < 0) return kCursorPointEmpty;
      if (!all && plot != 0) result = kCursorPlotClamped;
      foundPlot = 0;
      break;
    }
    case kLayoutXYPointPlots:
    case kLayoutXYArrayPlots: {
      if (plots <= 0) return kCursorNoPlots;
      if (all) {
        // The best point over all plots, each plot being searched on its own. The lower plot wins
        // a tie, and the first point within tol ends the search.
        int64 bestDist = kNoDistance;
        for (int32 q = 0; q < plots; ++q) {
          PlotSource s;
          if (!source(q, &s)) continue;
          int64 d;
          const int32 i = NearestXYPoint(heap, graph, s.count, s.x, s.xType, s.xStride, s.y, s.yType, s.yStride, pixel,
                                         &d, kind, tol);
          if (i < 0) continue;
          if (foundPlot < 0 || d < bestDist) foundPlot = q, index = i, bestDist = d;
          if (d <= tol) break;
        }
        if (foundPlot < 0) return kCursorPointEmpty;
      } else {
        clampPlot();
        PlotSource s;
        source(p, &s);
        int64 d;
        index = NearestXYPoint(heap, graph, s.count, s.x, s.xType, s.xStride, s.y, s.yType, s.yStride, pixel, &d, kind,
                               tol);
        if (index < 0) return kCursorPointEmpty;
      }
      break;
    }
    case kLayoutWaveformsX0: {
      if (plots <= 0) return kCursorNoPlots;
      if (!all) {
        clampPlot();
        PlotSource s;
        source(p, &s);
        if (s.count <= 0) return kCursorPointEmpty;
        index = WaveformIndexAt(heap, graph, pixel, s.x0, s.dx, nullptr);
        if (Clamp(&index, s.count)) result = kCursorIndexClamped;
        break;
      }
      // A waveform holding the index at the pixel wins by its squared
      // distance; with none, the end point nearest sideways, then up or down.
      int32 inPlot = -1, endPlot = -1;
      int64 inIndex = 0, inDist = 0, endIndex = 0;
      int32 endDh = 0, endDv = 0;
      for (int32 q = 0; q < plots; ++q) {
        PlotSource s;
        if (!source(q, &s) || s.count <= 0) continue;
        const int64 i = WaveformIndexAt(heap, graph, pixel, s.x0, s.dx, nullptr);
        const bool inside = i >= 0 && i < s.count;
        // A waveform that does not reach the pixel is represented by its end on that side: point 0
        // if the index is negative, else its last point.
        const int64 at = inside ? i : (i < 0 ? 0 : s.count - 1);
        const int32 h = ValueToPixel(heap, xdso, s.x0 + static_cast<float64>(at) * s.dx);
        const int32 v = ValueToPixel(heap, ydso, Num(s.y + at * s.yStride, s.yType));
        const int32 dh = std::abs(h - pixel.h), dv = std::abs(v - pixel.v);
        if (inside) {
          const int64 d = Distance(dv, dh, kCursorDistBoth);
          if (inPlot < 0 || d < inDist) inPlot = q, inIndex = at, inDist = d;
        } else if (inPlot < 0 && (endPlot < 0 || dh < endDh || (dh == endDh && dv < endDv))) {
          endPlot = q, endIndex = at, endDh = dh, endDv = dv;
        }
      }
      if (inPlot >= 0) foundPlot = inPlot, index = inIndex;
      else if (endPlot >= 0) foundPlot = endPlot, index = endIndex;
      else return kCursorPointEmpty;
      break;
    }
    case kLayoutWaveformClustersX0: {
      if (plots <= 0) return kCursorNoPlots;
      PlotSource s0;
      source(0, &s0);
      // The x0 and dx of plot 0 give the index for any plot, also when another one was asked for.
      index = WaveformIndexAt(heap, graph, pixel, s0.x0, s0.dx, nullptr);
      if (all) {
        // NearestPlotByY requires an index of 0 or more.
        if (index < 0) index = 0;
        int32 fp = -1, fi = -1;
        if (NearestPlotByY(heap, graph, layout, td, data, plots, index, pixel, &fp, &fi)) return kCursorPointEmpty;
        foundPlot = fp, index = fi;
      } else {
        clampPlot();
        PlotSource s;
        source(p, &s);
        if (s.count <= 0) return kCursorPointEmpty;
        if (Clamp(&index, s.count)) result = kCursorIndexClamped;
      }
      break;
    }
    default:
      return kCursorPointEmpty;
  }
  *plotOut = foundPlot >= 0 ? foundPlot : static_cast<int32>(p);
  *indexOut = static_cast<int32>(index);
  return result;
}
