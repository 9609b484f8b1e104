// The plots of a graph's value: where each plot's points lie for every
// waveform and XY layout, and their preparation for painting (autoscale,
// visible range, X ramp, mapping).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kxctrlneighbours.h"
#include "kxdata.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

ConstTDPtr Strip(ConstTDPtr td) { return TDStripNames(td); }
ConstTDPtr Nth(ConstTDPtr cluster, int32 i) { return TDElem(cluster, i); }
ConstTDPtr ElemOf(ConstTDPtr array) { return Strip(TDArrayElem(array)); }
// Drops everything above the low four bits of the type code, so that the result can go to
// ConvertNum or into a PlotSource type field.
int32 NumOf(ConstTDPtr td) { return TDCode(Strip(td)) & 0x0F; }

UHandle HandleAt(const uInt8 *p) {
  UHandle h;
  // memcpy reads the handle without assuming that p is aligned for a pointer.
  std::memcpy(&h, p, sizeof h);
  return h;
}

// The byte offset of element i of a cluster datum.
int32 FieldOffset(ConstTDPtr cluster, int32 i) {
  // Each step aligns the running offset for its element and then adds that element's size; the
  // last alignment is for element i itself. If a 1-byte element is followed by one aligned to 8,
  // element 1 lies at 0 + 1 rounded up to 8. The list is walked with TDNext, so i must be a real
  // index of the cluster.
  int32 at = 0;
  ConstTDPtr e = Nth(cluster, 0);
  for (int32 k = 0; k < i; ++k, e = TDNext(e)) at = AlignDatum(e, at) + DataSize(e);
  return AlignDatum(e, at);
}

// An array handle's sizes and first element; false for a null or empty one.
struct Array {
  // A 2-D array has its rows in size[0] and its columns in size[1]; a 1-D array leaves size[1] at
  // 0. The pointer looks into the handle's own block and owns nothing, so it holds only while that
  // block stays where it is.
  int32 size[2] = {0, 0};
  const uInt8 *first = nullptr;
  int32 esize = 0;
};
bool ArrayOf(UHandle h, ConstTDPtr arrayTD, Array *out) {
  *out = Array{};
  if (!h || !*h) return false;
  ConstTDPtr td = Strip(arrayTD);
  const int32 dims = TDCount(td);
  // The handle must hold a 4-byte size for each dimension before one is copied out of it, and a
  // third dimension would overrun size[].
  if (dims < 1 || dims > 2 || DSGetHandleSize(h) < 4 * dims) return false;
  // Counted in 64 bits because the product of two int32 sizes may not fit in 32.
  int64 n = 1;
  for (int32 d = 0; d < dims; ++d) {
    std::memcpy(&out->size[d], *h + 4 * d, 4);
    if (out->size[d] < 0) return false;
    n *= out->size[d];
  }
  ConstTDPtr e = ElemOf(td);
  out->esize = DataSize(e);
  const int32 start = AlignDatum(e, 4 * dims);
  // The elements follow the sizes, aligned for their type, and must all lie inside the handle. A 2
  // by 3 array of 8-byte elements that starts at 8 needs 8 + 6 * 8 = 56 bytes. A zero size is not
  // refused by itself, so a true result can still come with a count of 0.
  if (start + n * out->esize > DSGetHandleSize(h)) return false;
  out->first = *h + start;
  return true;
}

int32 Length(const Array &a) { return a.size[0]; }

// x0 and dx of a waveform cluster datum.
void ReadX0Dx(ConstTDPtr cluster, const uInt8 *datum, PlotSource *s) {
  ConstTDPtr t0 = Strip(Nth(cluster, 0)), t1 = Strip(Nth(cluster, 1));
  float64 x0 = 0, dx = 1;
  ConvertNum(NumOf(t0), datum + FieldOffset(cluster, 0), kNumF64, &x0);
  ConvertNum(NumOf(t1), datum + FieldOffset(cluster, 1), kNumF64, &dx);
  // A NaN or infinity would spread to each X computed from it, and a step of 0 would put all
  // points at x0, so x0 falls back to 0 and dx to 1.
  s->x0 = std::isfinite(x0) ? x0 : 0;
  s->dx = dx == 0 || !std::isfinite(dx) ? 1 : dx;
  // Both members must be of an integer class, since one fractional x0 or dx is enough to give
  // fractional X values.
  s->integerX = NumClass(NumOf(t0)) <= kNumClassUnsigned && NumClass(NumOf(t1)) <= kNumClassUnsigned;
}

// A 1-D array of reals as a plot's Y values.
bool YVector(UHandle h, ConstTDPtr arrayTD, PlotSource *s) {
  Array a;
  // An unusable array makes an empty plot, not an error: the result is true with a count of 0 and
  // y is not set, so count has to be tested before y is read.
  if (!ArrayOf(h, arrayTD, &a)) return s->count = 0, true;
  s->y = a.first, s->yStride = a.esize, s->yType = NumOf(ElemOf(Strip(arrayTD))), s->count = Length(a);
  return true;
}

// Row (or column) p of a 2-D array of reals.
int32 MatrixPlots(UHandle h, ConstTDPtr arrayTD, bool columns) {
  Array a;
  if (!ArrayOf(h, arrayTD, &a)) return 0;
  return columns ? a.size[1] : a.size[0];
}
bool MatrixPlot(UHandle h, ConstTDPtr arrayTD, bool columns, int32 p, PlotSource *s) {
  Array a;
  if (!ArrayOf(h, arrayTD, &a) || p < 0 || p >= (columns ? a.size[1] : a.size[0])) return false;
  s->yType = NumOf(ElemOf(Strip(arrayTD)));
  // Both directions read the matrix in place and differ only in start, stride and count. In a 3 by
  // 4 matrix of 8-byte elements, column 1 starts at byte 8, steps 4 * 8 = 32 bytes and has 3
  // points, while row 1 starts at 1 * 4 * 8 = 32, steps 8 bytes and has 4 points.
  if (columns) {
    s->y = a.first + static_cast<ptrdiff_t>(p) * a.esize, s->yStride = a.size[1] * a.esize, s->count = a.size[0];
  } else {
    s->y = a.first + static_cast<ptrdiff_t>(p) * a.size[1] * a.esize, s->yStride = a.esize, s->count = a.size[1];
  }
  return true;
}

// An array of (x, y) clusters as one plot.
bool XYPoints(UHandle h, ConstTDPtr arrayTD, PlotSource *s) {
  Array a;
  if (!ArrayOf(h, arrayTD, &a)) return s->count = 0, true;
  ConstTDPtr point = ElemOf(Strip(arrayTD));
  // X and Y are interleaved, so both strides are the size of a whole cluster. With two 8-byte
  // members, X starts at 0, Y at 8, and each steps 16 bytes.
  s->x = a.first + FieldOffset(point, 0), s->y = a.first + FieldOffset(point, 1);
  s->xStride = s->yStride = a.esize;
  s->xType = NumOf(Nth(point, 0)), s->yType = NumOf(Nth(point, 1));
  s->count = Length(a);
  return true;
}

// A cluster {X array, Y array} datum as one plot of the shorter length.
bool XYArrays(ConstTDPtr cluster, const uInt8 *datum, PlotSource *s) {
  Array ax, ay;
  const bool hx = ArrayOf(HandleAt(datum + FieldOffset(cluster, 0)), Nth(cluster, 0), &ax);
  const bool hy = ArrayOf(HandleAt(datum + FieldOffset(cluster, 1)), Nth(cluster, 1), &ay);
  // One missing array empties the plot. x is not set then, just as for a waveform, so a null x
  // means evenly spaced points only when count is above 0.
  if (!hx || !hy) return s->count = 0, true;
  s->x = ax.first, s->y = ay.first, s->xStride = ax.esize, s->yStride = ay.esize;
  s->xType = NumOf(ElemOf(Strip(Nth(cluster, 0)))), s->yType = NumOf(ElemOf(Strip(Nth(cluster, 1))));
  // With 5 X values and 3 Y values the plot has 3 points, and the last two X values are ignored.
  s->count = std::min(Length(ax), Length(ay));
  return true;
}

// Element p of a 1-D array of clusters: its datum.
const uInt8 *ElementOf(UHandle h, ConstTDPtr arrayTD, int32 p) {
  Array a;
  if (!ArrayOf(h, arrayTD, &a) || p < 0 || p >= Length(a)) return nullptr;
  return a.first + static_cast<ptrdiff_t>(p) * a.esize;
}

int32 VectorLength(UHandle h, ConstTDPtr arrayTD) {
  Array a;
  return ArrayOf(h, arrayTD, &a) ? Length(a) : 0;
}

}  // namespace

int32 PlotLayoutPlotCount(int32 layout, int32 graphType, ConstTDPtr td, const void *data) {
  if (!td || !data) return 0;
  td = Strip(td);
  const auto *d = static_cast<const uInt8 *>(data);
  const bool columns = graphType == kGraphWaveformColumns;
  switch (layout) {
    // These layouts answer 1 even when their arrays are null or empty; the plot then exists with
    // no points. The list and matrix layouts answer 0 in that case.
    case kLayoutWaveform: case kLayoutXYPoints: case kLayoutXYArrays: case kLayoutWaveformX0: return 1;
    case kLayoutWaveformClusters: case kLayoutXYPointPlots: case kLayoutXYArrayPlots: case kLayoutWaveformsX0:
      return VectorLength(HandleAt(d), td);
    case kLayoutWaveformMatrix: return MatrixPlots(HandleAt(d), td, columns);
    // Elements 0 and 1 of the cluster are x0 and dx, so the plots are counted in element 2.
    case kLayoutWaveformClustersX0: return VectorLength(HandleAt(d + FieldOffset(td, 2)), Nth(td, 2));
    case kLayoutWaveformMatrixX0: return MatrixPlots(HandleAt(d + FieldOffset(td, 2)), Nth(td, 2), columns);
    default: return 0;
  }
}

bool PlotLayoutSource(int32 layout, int32 graphType, ConstTDPtr td, const void *data, int32 p, PlotSource *s) {
  *s = PlotSource{};
  // The count rests on the same ArrayOf test as ElementOf, so once p passes here ElementOf cannot
  // return null in the switch, where field offsets are added to its result at once.
  if (!td || !data || p < 0 || p >= PlotLayoutPlotCount(layout, graphType, td, data)) return false;
  td = Strip(td);
  const auto *d = static_cast<const uInt8 *>(data);
  const bool columns = graphType == kGraphWaveformColumns;
  switch (layout) {
    case kLayoutWaveform: return YVector(HandleAt(d), td, s);
    case kLayoutWaveformClusters: {
      ConstTDPtr c = ElemOf(td);
      return YVector(HandleAt(ElementOf(HandleAt(d), td, p) + FieldOffset(c, 0)), Nth(c, 0), s);
    }
    case kLayoutWaveformMatrix: return MatrixPlot(HandleAt(d), td, columns, p, s);
    case kLayoutXYPoints: return XYPoints(HandleAt(d), td, s);
    case kLayoutXYPointPlots: {
      ConstTDPtr c = ElemOf(td);
      return XYPoints(HandleAt(ElementOf(HandleAt(d), td, p) + FieldOffset(c, 0)), Nth(c, 0), s);
    }
    case kLayoutXYArrays: return XYArrays(td, d, s);
    case kLayoutXYArrayPlots: return XYArrays(ElemOf(td), ElementOf(HandleAt(d), td, p), s);
    case kLayoutWaveformX0:
      ReadX0Dx(td, d, s);
      return YVector(HandleAt(d + FieldOffset(td, 2)), Nth(td, 2), s);
    case kLayoutWaveformsX0: {
      ConstTDPtr c = ElemOf(td);
      const uInt8 *e = ElementOf(HandleAt(d), td, p);
      // Here x0 and dx come from the plot's own list element; the two layouts below read one pair
      // from the outer cluster and share it among all their plots.
      ReadX0Dx(c, e, s);
      return YVector(HandleAt(e + FieldOffset(c, 2)), Nth(c, 2), s);
    }
    case kLayoutWaveformClustersX0: {
      ReadX0Dx(td, d, s);
      ConstTDPtr arr = Strip(Nth(td, 2)), c = ElemOf(arr);
      const uInt8 *e = ElementOf(HandleAt(d + FieldOffset(td, 2)), arr, p);
      return YVector(HandleAt(e + FieldOffset(c, 0)), Nth(c, 0), s);
    }
    case kLayoutWaveformMatrixX0:
      ReadX0Dx(td, d, s);
      return MatrixPlot(HandleAt(d + FieldOffset(td, 2)), Nth(td, 2), columns, p, s);
    default: return false;
  }
}

// ---- Preparation ----

namespace {

// Compares against ranges, so the layout constants of each family must stay contiguous and in
// order.
bool IsWaveform(int32 layout) {
  return (layout >= kLayoutWaveform && layout <= kLayoutWaveformMatrix) ||
         (layout >= kLayoutWaveformX0 && layout <= kLayoutWaveformMatrixX0);
}
bool IsXY(int32 layout) { return layout >= kLayoutXYPoints && layout <= kLayoutXYArrayPlots; }

// The mapping record's offset of scale `order` of part id `id`, or of
// order 0 when the graph has no such scale; 0 without any.
int32 ScaleOf(OHeap heap, int32 graph, int32 id, int32 order) {
  int32 s = ObjFindPart(heap, graph, id, order);
  if (!s) s = ObjFindPart(heap, graph, id, 0);
  const ScaleRec *r = s ? ScaleObjRec(heap, s) : nullptr;
  return r ? s : 0;
}
int32 DSOOf(OHeap heap, int32 scale) {
  const ScaleRec *r = scale ? ScaleObjRec(heap, scale) : nullptr;
  // A missing scale and one without reachable data both give 0, which lets callers make a single
  // test.
  return r && ScaleDataAt(heap, r->dsOffset) ? r->dsOffset : 0;
}

struct Range {
  float64 lo = 0, hi = 0;
  Bool32 found = 0;
  // A pair with a NaN or infinite end is dropped whole. The swap serves a negative dx: x0 = 10, dx
  // = -2 and 6 points give the ends 10 and 0, stored as lo 0 and hi 10.
  void Add(float64 a, float64 b) {
    if (!(std::isfinite(a) && std::isfinite(b))) return;
    if (a > b) std::swap(a, b);
    if (!found) lo = a, hi = b, found = 1;
    else lo = std::min(lo, a), hi = std::max(hi, b);
  }
};

}  // namespace

// Returns kPlotMemFull on failure, otherwise 0 or kScaleRangeChanged. Autoscaling has to come
// before mapping, because the points are mapped through scales whose ranges it may have changed.
int32 GraphPreparePlots(OHeap heap, int32 graph, ConstTDPtr td, const void *data, int32 minimum, Bool32 *hasData,
                        int32 *layoutOut) {
  *hasData = 0;
  ConstTDPtr classified = td;
  const int32 layout = GraphClassifyDataType(heap, graph, &classified);
  if (layoutOut) *layoutOut = layout;
  if (!IsWaveform(layout) && !IsXY(layout)) return 0;
  const GraphRec *g = kx::ObjRec<GraphRec>(heap, graph);
  const int32 type = g->graphType;
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);
  const int32 plots = PlotLayoutPlotCount(layout, type, td, data);
  UHandle *list = GraphPlotList(heap, graph);
  if (!list) return kPlotMemFull;
  if (plots == 0) {
    // With no plots in the data, the entries already in the list are given null data and a count
    // of 0, so they do not keep points from an earlier value.
    for (int32 i = 0; i < PlotListCount(*list); ++i) PlotMapData(heap, 0, 0, PlotListEntry(*list, i), nullptr, nullptr, 0, 0, 0, kNumF64, kNumF64);
    return 0;
  }
  if (GraphResizePlots(heap, graph, plots, minimum, 1)) return kPlotMemFull;
  list = GraphPlotList(heap, graph);
  // The sources are worked out once and serve both passes below. They point into data, which must
  // therefore stay in place until the last plot is mapped.
  std::vector<PlotSource> src(static_cast<size_t>(plots));
  for (int32 p = 0; p < plots; ++p) PlotLayoutSource(layout, type, td, data, p, &src[p]);

  // Autoscale: the ranges of the data bound to each scale, by part order.
  int32 reply = 0;
  const bool xAuto = flags & kGraphFlagXAuto, yAuto = flags & kGraphFlagYAuto;
  if (xAuto || yAuto) {
    std::vector<Range> xr, yr;
    auto at = [](std::vector<Range> &v, int32 i) -> Range & {
      if (static_cast<int32>(v.size()) <= i) v.resize(static_cast<size_t>(i) + 1);
      // The resize can move the vector's storage, so a returned reference holds only until the
      // next call on the same vector.
      return v[i];
    };
    for (int32 p = 0; p < plots; ++p) {
      const PlotData *rec = PlotListEntry(*list, p);
      const PlotSource &s = src[p];
      if (s.count <= 0) continue;
      // A negative scale index on a plot counts as scale 0.
      const int32 xo = std::max<int32>(rec->xScale, 0), yo = std::max<int32>(rec->yScale, 0);
      const int32 xs = ScaleOf(heap, graph, kPartXScale, xo), ys = ScaleOf(heap, graph, kPartYScale, yo);
      const int32 xdso = DSOOf(heap, xs), ydso = DSOOf(heap, ys);
      if (!xdso || !ydso) continue;
      const Bool32 xLog = ScaleDataAt(heap, xdso)->funIdx == 1, yLog = ScaleDataAt(heap, ydso)->funIdx == 1;
      int32 first = 0, n = s.count;
      if (!s.x) {
        // Evenly spaced points need only their two ends: x0 = 0, dx = 0.5 and 5 points span 0 to
        // 2.
        if (xAuto) at(xr, xo).Add(s.x0, s.x0 + (s.count - 1) * s.dx);
        // Y over the points the X scale shows.
        float64 x0 = s.x0;
        // With X autoscaling on, the whole waveform will show, so first stays 0 and n stays the
        // full count. x0 is a local copy because the call takes it by pointer and the source is
        // needed again for mapping.
        if (!xAuto) first = PlotVisibleRange(heap, xdso, &x0, &n, s.dx);
      } else if (xAuto) {
        Range &r = at(xr, xo);
        // Plots that share a scale pass the same Range, found flag included, so that one range can
        // gather them all.
        PlotDataMinMax(s.x, s.xStride, s.count, s.xType, &r.lo, &r.hi, &r.found, xLog);
      }
      if (yAuto && n > 0) {
        Range &r = at(yr, yo);
        PlotDataMinMax(s.y + static_cast<ptrdiff_t>(first) * s.yStride, s.yStride, n, s.yType, &r.lo, &r.hi,
                       &r.found, yLog);
      }
    }
    for (int32 id : {kPartXScale, kPartYScale}) {
      const std::vector<Range> &rs = id == kPartXScale ? xr : yr;
      for (int32 o = 0; o < static_cast<int32>(rs.size()); ++o) {
        // A scale whose plots gave no usable value keeps its present range.
        if (!rs[o].found) continue;
        const int32 scale = ScaleOf(heap, graph, id, o);
        Bool32 changed = 0;
        if (!scale || ScaleSetRange(heap, scale, rs[o].lo, rs[o].hi, 0, 0, &changed)) return kPlotMemFull;
        if (changed) reply |= kScaleRangeChanged;
      }
    }
    // The list is fetched again because setting the ranges may have moved it.
    list = GraphPlotList(heap, graph);
  }

  // Map every plot through its scales.
  for (int32 p = 0; p < plots; ++p) {
    PlotData *rec = PlotListEntry(*list, p);
    const PlotSource &s = src[p];
    const int32 xdso = DSOOf(heap, ScaleOf(heap, graph, kPartXScale, std::max<int32>(rec->xScale, 0)));
    const int32 ydso = DSOOf(heap, ScaleOf(heap, graph, kPartYScale, std::max<int32>(rec->yScale, 0)));
    int32 r = 0;
    if (!xdso || !ydso || s.count <= 0) {
      r = PlotMapData(heap, xdso, ydso, rec, nullptr, nullptr, 0, 0, 0, kNumF64, kNumF64);
    } else if (s.x) {
      r = PlotMapXYData(heap, xdso, ydso, rec, s.x, s.y, s.xStride, s.yStride, s.count, s.xType, s.yType);
    } else {
      float64 x0 = s.x0;
      int32 n = s.count;
      const int32 first = PlotVisibleRange(heap, xdso, &x0, &n, s.dx);
      int32 stride = 0, rampType = 0;
      // The ramp covers just the n visible points, and Y is advanced by first strides below so
      // that both start at the same point.
      UPtr ramp = n > 0 ? GraphMakeXRamp(x0, s.dx, n, s.integerX, &stride, &rampType) : nullptr;
      // A null ramp means failure only when there are points to show; with n at 0 the plot is
      // mapped as empty.
      if (n > 0 && !ramp) return kPlotMemFull;
      r = PlotMapData(heap, xdso, ydso, rec, ramp, s.y + static_cast<ptrdiff_t>(first) * s.yStride, stride,
                      s.yStride, n, rampType, s.yType);
      // Disposed before r is tested, so that a failed mapping does not leak the ramp.
      PlotDisposeTemp(&ramp);
    }
    if (r) return kPlotMemFull;
  }
  // Plots past the data's are emptied.
  for (int32 p = plots; p < PlotListCount(*list); ++p)
    PlotMapData(heap, 0, 0, PlotListEntry(*list, p), nullptr, nullptr, 0, 0, 0, kNumF64, kNumF64);
  *hasData = 1;
  // hasData is set only once every plot has been mapped, so each earlier return leaves it 0.
  return reply;
}
