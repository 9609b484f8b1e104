// Intensity plots: the colour table of a Z scale and the bitmap of colour
// indices rasterized from the visible cells.
#include "kxintensity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kxctrlneighbours.h"
#include "kxfpdata.h"
#include "kxgraphneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxscale.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

int32 MarkerCount(const ScaleData &z) {
  if (!z.List || !*z.List || AZGetHandleSize(z.List) < 4) return 0;
  int32 n;
  std::memcpy(&n, *z.List, 4);
  const int32 room = (AZGetHandleSize(z.List) - 4) / static_cast<int32>(sizeof(ScaleMarker));
  return std::clamp(n, 0, room);
}

ScaleMarker MarkerAt(const ScaleData &z, int32 i) {
  ScaleMarker m;
  std::memcpy(&m, *z.List + 4 + i * static_cast<int32>(sizeof(ScaleMarker)), sizeof m);
  return m;
}

// ---- Rasterizing ----

// The cells each pixel reads along one axis, counted from the axis's first
// cell: pixel p covers [lo[p], hi[p]).
struct AxisCells {
  std::vector<int32> lo, hi;
  int32 Pixels() const { return static_cast<int32>(lo.size()); }
  // Whether pixel p reads the same cells as pixel p - 1.
  bool Repeats(int32 p) const { return p > 0 && lo[p] == lo[p - 1] && hi[p] == hi[p - 1]; }
};

AxisCells CellsOfAxis(const IntensityAxis &a) {
  AxisCells out;
  const int32 cells = std::abs(a.last - a.first) + 1;
  const int32 pixels = a.pixHigh - a.pixLow;
  if (pixels <= 0) return out;
  std::vector<int32> runs(static_cast<size_t>(std::max(cells, pixels)));
  Bool32 down = 0;
  const int32 n = IntensityPixelRuns(cells, a.pixLow, a.pixHigh, a.dataLow, a.dataHigh, runs.data(), &down);
  out.lo.reserve(static_cast<size_t>(pixels));
  out.hi.reserve(static_cast<size_t>(pixels));
  if (down) {
    int32 at = 0;
    for (int32 p = 0; p < n; ++p) {
      out.lo.push_back(at);
      at += runs[p];
      out.hi.push_back(at);
    }
  } else {
    for (int32 k = 0; k < n; ++k)
      for (int32 r = 0; r < runs[k] && out.Pixels() < pixels; ++r) out.lo.push_back(k), out.hi.push_back(k + 1);
    // Pixels past the last run (the data ends short of the image) show the
    // last cell.
    while (out.Pixels() < pixels) out.lo.push_back(cells - 1), out.hi.push_back(cells);
  }
  return out;
}

template <class T>
struct Loader {
  static float64 At(const uInt8 *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float64>(v);
  }
};
template <>
struct Loader<floatExt> {
  static float64 At(const uInt8 *p) {
    floatExt v = 0;
    std::memcpy(&v, p, 10);
    return static_cast<float64>(v);
  }
};

// Byte offsets of the cells along each axis from cell (0, 0) of the data.
struct Geometry {
  const uInt8 *data;
  std::vector<ptrdiff_t> xOff, yOff;
  bool yInner;  // the Y cells lie closer together than the X cells
};

// The maximum of each pixel's cells, walking the data in its own order (the
// axis whose cells lie closer together is the inner loop). A value replaces
// the running maximum unless the maximum is at least it, so a NaN replaces
// it and the next value replaces the NaN.
template <class T>
void Maxima(const Geometry &g, const AxisCells &xs, const AxisCells &ys, std::vector<float64> &max) {
  const int32 w = xs.Pixels(), h = ys.Pixels();
  max.assign(static_cast<size_t>(w) * h, -HUGE_VAL);
  if (g.yInner) {
    std::vector<float64> col(static_cast<size_t>(h));
    for (int32 px = 0; px < w; ++px) {
      std::fill(col.begin(), col.end(), -HUGE_VAL);
      for (int32 k = xs.lo[px]; k < xs.hi[px]; ++k) {
        const uInt8 *c = g.data + g.xOff[k];
        for (int32 py = 0; py < h; ++py) {
          float64 m = col[py];
          for (int32 j = ys.lo[py]; j < ys.hi[py]; ++j) {
            const float64 v = Loader<T>::At(c + g.yOff[j]);
            if (!(m >= v)) m = v;
          }
          col[py] = m;
        }
      }
      for (int32 py = 0; py < h; ++py) max[static_cast<size_t>(py) * w + px] = col[py];
    }
    return;
  }
  for (int32 py = 0; py < h; ++py) {
    float64 *row = max.data() + static_cast<size_t>(py) * w;
    for (int32 j = ys.lo[py]; j < ys.hi[py]; ++j) {
      const uInt8 *c = g.data + g.yOff[j];
      for (int32 px = 0; px < w; ++px) {
        float64 m = row[px];
        for (int32 k = xs.lo[px]; k < xs.hi[px]; ++k) {
          const float64 v = Loader<T>::At(c + g.xOff[k]);
          if (!(m >= v)) m = v;
        }
        row[px] = m;
      }
    }
  }
}

bool MaximaOf(int32 numType, const Geometry &g, const AxisCells &xs, const AxisCells &ys, std::vector<float64> &max) {
  switch (numType & ~0x10) {
    case kNumI8: Maxima<int8>(g, xs, ys, max); return true;
    case kNumI16: Maxima<int16>(g, xs, ys, max); return true;
    case kNumI32: Maxima<int32>(g, xs, ys, max); return true;
    case kNumU8: Maxima<uInt8>(g, xs, ys, max); return true;
    case kNumU16: Maxima<uInt16>(g, xs, ys, max); return true;
    case kNumU32: Maxima<uInt32>(g, xs, ys, max); return true;
    case kNumF32: Maxima<float32>(g, xs, ys, max); return true;
    case kNumF64: Maxima<float64>(g, xs, ys, max); return true;
    case kNumExt: Maxima<floatExt>(g, xs, ys, max); return true;
    default: return false;
  }
}

// Offsets of the cells first..last (either way), wrapped at `wrap` (0: no
// wrap), `stride` bytes apart.
std::vector<ptrdiff_t> Offsets(int32 first, int32 last, int32 stride, int32 wrap) {
  const int32 dir = last >= first ? 1 : -1, n = std::abs(last - first) + 1;
  std::vector<ptrdiff_t> out(static_cast<size_t>(n));
  for (int32 k = 0; k < n; ++k) {
    int64 at = first + static_cast<int64>(dir) * k;
    if (wrap > 0) at = ((at % wrap) + wrap) % wrap;
    out[k] = static_cast<ptrdiff_t>(at * stride);
  }
  return out;
}

bool IsIntegerType(int32 numType) {
  const int32 t = numType & ~0x10;
  return (t >= kNumI8 && t <= kNumI32) || (t >= kNumU8 && t <= kNumU32);
}

}  // namespace

// ---- Colour table ----

void IntensityColorsOf(const ScaleData &z, Bool32 discrete, DColor out[kIntensityColors]) {
  out[0] = z.loColor & 0xFFFFFF;
  out[kIntensityAbove] = z.hiColor & 0xFFFFFF;
  if (discrete) {
    // At most 254 markers have an entry; the rest of the ramp repeats the
    // last marker's colour, so a read of the whole table is defined.
    const int32 n = std::min(MarkerCount(z), kIntensityRampTop);
    DColor last = out[0];
    for (int32 i = 0; i < kIntensityRampTop; ++i) {
      if (i < n) last = MarkerAt(z, i).colour & 0xFFFFFF;
      out[1 + i] = last;
    }
    return;
  }
  const float64 lo = std::min(z.dMin, z.dMax), hi = std::max(z.dMin, z.dMax);
  const float64 step = (hi - lo) / kIntensityRampTop;
  for (int32 i = 0; i < kIntensityRampTop; ++i) out[1 + i] = ScaleDataColor(z, 0, lo + i * step);
}

int32 GraphZScale(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  return ObjFindPart(heap, graph, kPartZScaleOfGraph, 0);
}

IntensityRec *IntensityRecOf(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return nullptr;
  const int32 dso = kx::ObjRec<GraphRec>(heap, graph)->colorDSO;
  return dso ? reinterpret_cast<IntensityRec *>(DSOfstToPtr(heap, dso)) : nullptr;
}

int32 IntensityBuildColorTable(OHeap heap, int32 graph) {
  const int32 zScale = GraphZScale(heap, graph);
  const ScaleData *z = zScale ? ScaleDataOf(heap, zScale) : nullptr;
  IntensityRec *rec = IntensityRecOf(heap, graph);
  if (!z || !rec) {
    CtrlDataFault(__FILE__, __LINE__, "an intensity graph without its Z scale or colour record");
    return 16;
  }
  const int32 flags = kx::PartHdr(heap, zScale)->flags;
  if (flags & kZScaleExplicitTable) {
    CtrlDataFault(__FILE__, __LINE__, "rebuilding a colour table that was set explicitly");
    return 0;
  }
  DColor colours[kIntensityColors];
  IntensityColorsOf(*z, (flags & kZScaleDiscrete) != 0, colours);
  UHandle table = DSNewHandle(kIntensityTableBytes);
  if (!table) {
    const long size = kIntensityTableBytes;
    DBPrintf("Failed allocation for color table of size %ld", size);
    return 16;
  }
  const int32 count = kIntensityColors;
  std::memcpy(*table, &count, 4);
  std::memcpy(*table + 4, colours, sizeof colours);
  UHandle old = rec->colorTable;
  const bool same = old && *old && DSGetHandleSize(old) == kIntensityTableBytes &&
                    std::memcmp(*old + 4, colours, sizeof colours) == 0;
  if (!same && GraphBackUp(heap, graph, kBackupIntensityTable, 0) != mgNoErr) {
    DSDisposeHandle(table);
    return 16;
  }
  rec = IntensityRecOf(heap, graph);  // the backup may move the data space
  if (rec->colorTable) DSDisposeHandle(rec->colorTable);
  rec->colorTable = table;
  return 0;
}

// ---- Indices ----

int32 IntensityMarkerIndex(float64 v, const ScaleData &z) {
  const int32 n = MarkerCount(z);
  int32 lo = 0, hi = n;  // the first marker above v
  while (lo < hi) {
    const int32 mid = (lo + hi) / 2;
    if (MarkerAt(z, mid).value > v) hi = mid;
    else lo = mid + 1;
  }
  return std::min(lo, static_cast<int32>(kIntensityRampTop));
}

int32 IntensityIndex(float64 v, float64 lo, float64 hi) {
  if (v > hi) return kIntensityAbove;
  if (!(v >= lo)) return kIntensityBelow;
  if (!(hi > lo)) return 1;
  return RndToNearest(1 + 253 * (v - lo) / (hi - lo));
}

// ---- Runs ----

int32 IntensityPixelRuns(int32 cells, int32 pixelLow, int32 pixelHigh, int32 dataLow, int32 dataHigh, int32 *runs,
                         Bool32 *downsampling) {
  const int32 pixels = pixelHigh - pixelLow;
  *downsampling = 0;
  if (cells <= 0 || pixels <= 0) return 0;
  if (pixels < cells) {
    *downsampling = 1;
    const float64 per = static_cast<float64>(cells) / pixels;
    int32 prev = 0;
    for (int32 k = 0; k < pixels; ++k) {
      const int32 next = RndToNearest((k + 1) * per);
      runs[k] = next - prev;
      prev = next;
    }
    return pixels;
  }
  const float64 h = (static_cast<float64>(dataHigh) - dataLow) / cells;
  int32 start = pixelLow;
  for (int32 k = 0; k < cells; ++k) {
    const int32 end = std::min(RndToNearest(dataLow + (k + 1) * h), pixelHigh);
    runs[k] = std::max(0, end - start);
    start += runs[k];
  }
  return cells;
}

// ---- The bitmap ----

MgErr IntensityRasterizeCells(const IntensityCells &cells, const IntensityAxis &x, const IntensityAxis &y,
                              const ScaleData &z, Bool32 discrete, UHandle bitmap) {
  if (!bitmap) {
    DBPrintf("null bmHan");
    return mgArgErr;
  }
  const int32 w = std::max(0, x.pixHigh - x.pixLow), h = std::max(0, y.pixHigh - y.pixLow);
  const int32 rowBytes = (w + 1) & ~1;
  if (static_cast<int64>(rowBytes) * h > 0x3FFFFFF0) return mFullErr;
  if (MgErr err = DSSetHandleSize(bitmap, 8 + rowBytes * h)) return err;
  std::memcpy(*bitmap, &h, 4);
  std::memcpy(*bitmap + 4, &rowBytes, 4);
  if (w == 0 || h == 0 || !cells.data) return mgNoErr;
  const AxisCells xs = CellsOfAxis(x), ys = CellsOfAxis(y);
  Geometry g;
  g.data = static_cast<const uInt8 *>(cells.data);
  g.xOff = Offsets(x.first, x.last, cells.xStride, cells.xWrap);
  g.yOff = Offsets(y.first, y.last, cells.yStride, 0);
  g.yInner = std::abs(cells.yStride) <= std::abs(cells.xStride);
  std::vector<float64> max;
  if (!MaximaOf(cells.numType, g, xs, ys, max)) {
    CtrlDataFault(__FILE__, __LINE__, "an intensity plot of a numeric kind it cannot show");
    std::memset(*bitmap + 8, 0, static_cast<size_t>(rowBytes) * h);
    return mgNoErr;
  }
  float64 lo = std::min(z.dMin, z.dMax), hi = std::max(z.dMin, z.dMax);
  if (IsIntegerType(cells.numType)) lo = std::round(lo), hi = std::round(hi);
  uInt8 *out = *bitmap + 8;
  for (int32 py = 0; py < h; ++py) {
    uInt8 *row = out + static_cast<size_t>(py) * rowBytes;
    const float64 *m = max.data() + static_cast<size_t>(py) * w;
    // A row that reads the same cells as the one above repeats it.
    if (ys.Repeats(py)) {
      std::memcpy(row, row - rowBytes, static_cast<size_t>(rowBytes));
      continue;
    }
    for (int32 px = 0; px < w; ++px) {
      const float64 v = m[px];
      int32 index;
      if (v > hi) index = kIntensityAbove;
      else if (!(v >= lo)) index = kIntensityBelow;
      else if (discrete) index = IntensityMarkerIndex(v, z);
      else index = IntensityIndex(v, lo, hi);
      row[px] = static_cast<uInt8>(index);
    }
    if (rowBytes > w) row[w] = 0;
  }
  return mgNoErr;
}
