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
#include "kxgraphsup.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxscale.h"
#include "drawport.h"
#include "kxsettings.h"
#include "mgcolor.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

// The stored count is limited to what the handle has room for, so indices below the result can be
// read by MarkerAt.
int32 MarkerCount(const ScaleData &z) {
  if (!z.List || !*z.List || AZGetHandleSize(z.List) < 4) return 0;
  int32 n;
  std::memcpy(&n, *z.List, 4);
  const int32 room = (AZGetHandleSize(z.List) - 4) / static_cast<int32>(sizeof(ScaleMarker));
  return std::clamp(n, 0, room);
}

// The markers start after the 4-byte count and may be misaligned, hence the copy. The caller must
// keep i below MarkerCount.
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

// Filled into `out` (its storage kept from call to call), with `runs` as
// scratch.
void CellsOfAxis(const IntensityAxis &a, AxisCells &out, std::vector<int32> &runs) {
  // Clearing keeps the vectors' capacity; an axis without pixels leaves both empty, so Pixels() is
  // 0.
  out.lo.clear(), out.hi.clear();
  // `first` may be above `last` on a reversed axis; only the number of cells matters here, and
  // Offsets takes care of the direction.
  const int32 cells = std::abs(a.last - a.first) + 1;
  const int32 pixels = a.pixHigh - a.pixLow;
  if (pixels <= 0) return;
  // IntensityPixelRuns writes one entry per pixel or one per cell, depending on which is fewer, so
  // the larger number covers both cases.
  runs.resize(static_cast<size_t>(std::max(cells, pixels)));
  Bool32 down = 0;
  const int32 n = IntensityPixelRuns(cells, a.pixLow, a.pixHigh, a.dataLow, a.dataHigh, runs.data(), &down);
  out.lo.reserve(static_cast<size_t>(pixels));
  out.hi.reserve(static_cast<size_t>(pixels));
  if (down) {
    int32 at = 0;
    // Each run is a number of cells, and the running sum gives the ranges: 10 cells on 4 pixels
    // have runs 2, 3, 3, 2, which become [0,2), [2,5), [5,8) and [8,10).
    for (int32 p = 0; p < n; ++p) {
      out.lo.push_back(at);
      at += runs[p];
      out.hi.push_back(at);
    }
  } else {
    // Here each run is a number of pixels showing one cell, so every one of those pixels gets the
    // same range [k, k + 1).
    for (int32 k = 0; k < n; ++k)
      for (int32 r = 0; r < runs[k] && out.Pixels() < pixels; ++r) out.lo.push_back(k), out.hi.push_back(k + 1);
    // Pixels past the last run (the data ends short of the image) show the
    // last cell.
    while (out.Pixels() < pixels) out.lo.push_back(cells - 1), out.hi.push_back(cells);
  }
}

// Cells are copied out byte by byte because the data gives no promise of alignment for T.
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
    // Only 10 bytes are read, as the type in memory may be wider than its value; starting from 0
    // keeps the remaining bytes defined.
    floatExt v = 0;
    std::memcpy(&v, p, 10);
    return static_cast<float64>(v);
  }
};

// Byte offsets of the cells along each axis from cell (0, 0) of the data.
struct Geometry {
  // xOff and yOff hold one entry per visible cell, already turned for direction and wrap, so the
  // loops below need only add them to `data`.
  const uInt8 *data;
  std::vector<ptrdiff_t> xOff, yOff;
  bool yInner;  // the Y cells lie closer together than the X cells
  std::vector<float64> col;
};

// The maximum of each pixel's cells, walking the data in its own order (the
// axis whose cells lie closer together is the inner loop). A value replaces
// the running maximum unless the maximum is at least it, so a NaN replaces
// it and the next value replaces the NaN.
template <class T>
void Maxima(Geometry &g, const AxisCells &xs, const AxisCells &ys, std::vector<float64> &max) {
  const int32 w = xs.Pixels(), h = ys.Pixels();
  if (g.yInner) {
    // The result is stored row by row in either branch, even though this one works down the
    // columns.
    max.resize(static_cast<size_t>(w) * h);  // every entry is written below
    std::vector<float64> &col = g.col;
    col.resize(static_cast<size_t>(h));
    for (int32 px = 0; px < w; ++px) {
      // A column that reads the same cells as the one before repeats it.
      if (!xs.Repeats(px)) {
        // Starts below every finite value, so the first finite cell replaces it.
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
      }
      // Runs for repeated columns too, copying the column still held in `col`.
      for (int32 py = 0; py < h; ++py) max[static_cast<size_t>(py) * w + px] = col[py];
    }
    return;
  }
  max.assign(static_cast<size_t>(w) * h, -HUGE_VAL);
  for (int32 py = 0; py < h; ++py) {
    float64 *row = max.data() + static_cast<size_t>(py) * w;
    // Such a row is left at -HUGE_VAL in `max`. IntensityRasterizeCells must therefore test
    // Repeats in the same way and not read it.
    if (ys.Repeats(py)) continue;  // the bitmap repeats the row above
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

bool MaximaOf(int32 numType, Geometry &g, const AxisCells &xs, const AxisCells &ys, std::vector<float64> &max) {
  // Bit 0x10 of the type is masked off, so types that differ only in that bit are read alike.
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
    // Nothing is written to `max` for an unknown kind; the caller must not use it after false.
    default: return false;
  }
}

// Offsets of the cells first..last (either way), wrapped at `wrap` (0: no
// wrap), `stride` bytes apart.
void Offsets(int32 first, int32 last, int32 stride, int32 wrap, std::vector<ptrdiff_t> &out) {
  // Cells 3 to 1 with stride 8 give 24, 16, 8. With wrap 8, cells 6 to 9 become 6, 7, 0, 1 before
  // the stride is applied.
  const int32 dir = last >= first ? 1 : -1, n = std::abs(last - first) + 1;
  out.resize(static_cast<size_t>(n));
  for (int32 k = 0; k < n; ++k) {
    // Computed in 64 bits so that large indices times the stride do not overflow. Taking the
    // remainder twice also brings a negative index into 0..wrap - 1.
    int64 at = first + static_cast<int64>(dir) * k;
    if (wrap > 0) at = ((at % wrap) + wrap) % wrap;
    out[k] = static_cast<ptrdiff_t>(at * stride);
  }
}

// The rasterizer's working storage, kept from one call to the next (it
// runs on the user-interface thread) so that a chart's column costs no
// allocation.
struct Scratch {
  AxisCells xs, ys;
  std::vector<int32> runs;
  Geometry g;
  std::vector<float64> max;
};
// One per thread, so rasterizing on another thread would not share these buffers; two uses on one
// thread must not overlap.
thread_local Scratch tScratch;

// The index of v in lo..hi (lo < hi), rounded half to even as RndToNearest
// rounds its float64 argument.
inline int32 RampIndex(float64 v, float64 lo, float64 hi) {
  // The ends map to 1 and 254, and the middle of 0..2 gives 127.5, which rounds to the even 128.
  // The volatile forces the sum down to float64 precision before it is rounded, so that extra
  // register precision cannot alter a tie.
  volatile float64 t = 1 + 253 * (v - lo) / (hi - lo);
  return static_cast<int32>(std::nearbyint(static_cast<float64>(t)));
}

bool IsIntegerType(int32 numType) {
  // Depends on the signed kinds and the unsigned kinds each being numbered without gaps.
  const int32 t = numType & ~0x10;
  return (t >= kNumI8 && t <= kNumI32) || (t >= kNumU8 && t <= kNumU32);
}

}  // namespace

// ---- Colour table ----

void IntensityColorsOf(const ScaleData &z, Bool32 discrete, DColor out[kIntensityColors]) {
  // Entry 0 is the colour for values below the range and kIntensityAbove the one for values above
  // it; the ramp lies in between. The masks drop the top byte, leaving plain RGB.
  out[0] = z.loColor & 0xFFFFFF;
  out[kIntensityAbove] = z.hiColor & 0xFFFFFF;
  if (discrete) {
    // At most 254 markers have an entry; the rest of the ramp repeats the
    // last marker's colour, so a read of the whole table is defined.
    const int32 n = std::min(MarkerCount(z), kIntensityRampTop);
    // With no markers the whole ramp takes the low colour. With three, entries 1 to 3 get their
    // colours and 4 to 254 repeat the third.
    DColor last = out[0];
    for (int32 i = 0; i < kIntensityRampTop; ++i) {
      if (i < n) last = MarkerAt(z, i).colour & 0xFFFFFF;
      out[1 + i] = last;
    }
    return;
  }
  const float64 lo = std::min(z.dMin, z.dMax), hi = std::max(z.dMin, z.dMax);
  // Entry 1 + i has the colour at lo + i * step. For a range 0..254 the step is 1, so entry 1
  // shows the colour at 0 and entry 254 the one at 253.
  const float64 step = (hi - lo) / kIntensityRampTop;
  for (int32 i = 0; i < kIntensityRampTop; ++i) out[1 + i] = ScaleDataColor(z, 0, lo + i * step);
}

int32 GraphZScale(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  return ObjFindPart(heap, graph, kPartZScaleOfGraph, 0);
}

// The result points into the data space and must be fetched again after any call that can move it.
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
  // A table set explicitly is kept as it is, and the caller gets 0, as for success.
  if (flags & kZScaleExplicitTable) {
    CtrlDataFault(__FILE__, __LINE__, "rebuilding a colour table that was set explicitly");
    return 0;
  }
  DColor colours[kIntensityColors];
  IntensityColorsOf(*z, (flags & kZScaleDiscrete) != 0, colours);
  // The new table is completed before the record is touched, so a failed allocation leaves the old
  // one in use.
  UHandle table = DSNewHandle(kIntensityTableBytes);
  if (!table) {
    const long size = kIntensityTableBytes;
    DBPrintf("Failed allocation for color table of size %ld", size);
    return 16;
  }
  // The table is an int32 count followed by the colours, the layout that IntensityMakePicture
  // reads back.
  const int32 count = kIntensityColors;
  std::memcpy(*table, &count, 4);
  std::memcpy(*table + 4, colours, sizeof colours);
  UHandle old = rec->colorTable;
  // Equal colours need no undo record. The new handle still replaces the old one, so there is a
  // single path for ownership.
  const bool same = old && *old && DSGetHandleSize(old) == kIntensityTableBytes &&
                    std::memcmp(*old + 4, colours, sizeof colours) == 0;
  if (!same && GraphBackUp(heap, graph, kBackupIntensityTable, 0) != mgNoErr) {
    // The record has not taken over the new table yet, so it must be freed here.
    DSDisposeHandle(table);
    return 16;
  }
  rec = IntensityRecOf(heap, graph);  // the backup may move the data space
  // Freed only after the backup has been made; from here on the record owns `table`.
  if (rec->colorTable) DSDisposeHandle(rec->colorTable);
  rec->colorTable = table;
  return 0;
}

// ---- Indices ----

int32 IntensityMarkerIndex(float64 v, const ScaleData &z) {
  // A binary search, so the markers must be sorted by value. With markers at 0, 10 and 20, a v of
  // 10 gives 2, and entry 2 holds the second marker's colour. A v below the first marker gives 0,
  // the same entry as below the range.
  const int32 n = MarkerCount(z);
  int32 lo = 0, hi = n;  // the first marker above v
  while (lo < hi) {
    const int32 mid = (lo + hi) / 2;
    if (MarkerAt(z, mid).value > v) hi = mid;
    else lo = mid + 1;
  }
  // Markers past the top of the ramp have no entry of their own, so their values share the last
  // one.
  return std::min(lo, static_cast<int32>(kIntensityRampTop));
}

int32 IntensityIndex(float64 v, float64 lo, float64 hi) {
  // The order of the tests handles NaN: it is not greater than hi, then fails v >= lo and so
  // counts as below. When both ends are equal, a v on them gives 1 and the division by zero is
  // avoided.
  if (v > hi) return kIntensityAbove;
  if (!(v >= lo)) return kIntensityBelow;
  if (!(hi > lo)) return 1;
  return RndToNearest(1 + 253 * (v - lo) / (hi - lo));
}

// ---- Runs ----

namespace {
// num / den (den > 0) rounded to the nearest integer, halves to even, in
// exact integer arithmetic.
int32 RoundRatio(int64 num, int64 den) {
  // Division in C++ truncates towards zero, so a negative remainder is corrected to floor first. 5
  // / 2 gives 2, 7 / 2 gives 4, and -7 / 2 floors to -4 with a tie and stays there because it is
  // even.
  int64 q = num / den, r = num % den;
  if (r < 0) q -= 1, r += den;  // floor
  if (2 * r > den || (2 * r == den && (q & 1))) q += 1;
  return static_cast<int32>(q);
}
}  // namespace

// Fills `runs` and returns the number of entries. While downsampling, an entry is the number of
// cells read by one pixel; otherwise it is the number of pixels covered by one cell.
int32 IntensityPixelRuns(int32 cells, int32 pixelLow, int32 pixelHigh, int32 dataLow, int32 dataHigh, int32 *runs,
                         Bool32 *downsampling) {
  const int32 pixels = pixelHigh - pixelLow;
  *downsampling = 0;
  if (cells <= 0 || pixels <= 0) return 0;
  if (pixels < cells) {
    *downsampling = 1;
    int32 prev = 0;
    for (int32 k = 0; k < pixels; ++k) {
      // Rounds the running total and takes differences, so the errors do not add up and the runs
      // always sum to `cells`.
      const int32 next = RoundRatio(static_cast<int64>(k + 1) * cells, pixels);
      runs[k] = next - prev;
      prev = next;
    }
    return pixels;
  }
  // The cell edges are laid out over the whole data span and not over the visible part, so
  // clipping does not shift or stretch the cells.
  const int64 span = static_cast<int64>(dataHigh) - dataLow;
  int32 start = pixelLow;
  for (int32 k = 0; k < cells; ++k) {
    const int32 end = std::min<int32>(dataLow + RoundRatio(span * (k + 1), cells), pixelHigh);
    // 4 cells over data pixels 0..10 end at 2, 5, 8 and 10. If the image starts at pixel 3, the
    // runs are 0, 2, 3, 2: a cell wholly to the left of the image gets none.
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
  // Rows are padded to an even number of bytes, so a width of 3 takes 4 bytes a row.
  const int32 rowBytes = (w + 1) & ~1;
  // Checked in 64 bits before the int32 sizes below are computed, which could otherwise overflow.
  if (static_cast<int64>(rowBytes) * h > 0x3FFFFFF0) return mFullErr;
  if (DSGetHandleSize(bitmap) != 8 + rowBytes * h)
    if (MgErr err = DSSetHandleSize(bitmap, 8 + rowBytes * h)) return err;
  // The handle starts with the row count and the bytes per row; the indices follow at byte 8. The
  // header is written even for an empty image, so a reader finds 0 rows or 0 bytes per row.
  std::memcpy(*bitmap, &h, 4);
  std::memcpy(*bitmap + 4, &rowBytes, 4);
  if (w == 0 || h == 0 || !cells.data) return mgNoErr;
  Scratch &s = tScratch;
  const AxisCells &xs = s.xs, &ys = s.ys;
  CellsOfAxis(x, s.xs, s.runs);
  CellsOfAxis(y, s.ys, s.runs);
  Geometry &g = s.g;
  // `data` must point at cell (0, 0) and not at the first visible cell, because the offsets count
  // from there.
  g.data = static_cast<const uInt8 *>(cells.data);
  Offsets(x.first, x.last, cells.xStride, cells.xWrap, g.xOff);
  Offsets(y.first, y.last, cells.yStride, 0, g.yOff);
  g.yInner = std::abs(cells.yStride) <= std::abs(cells.xStride);
  std::vector<float64> &max = s.max;
  if (!MaximaOf(cells.numType, g, xs, ys, max)) {
    CtrlDataFault(__FILE__, __LINE__, "an intensity plot of a numeric kind it cannot show");
    // Every pixel gets index 0, the colour for values below the range, and the call still counts
    // as a success.
    std::memset(*bitmap + 8, 0, static_cast<size_t>(rowBytes) * h);
    return mgNoErr;
  }
  float64 lo = std::min(z.dMin, z.dMax), hi = std::max(z.dMin, z.dMax);
  // Integer cells are compared with whole ends: a scale of 0.4..9.6 acts as 0..10, so a 10 is
  // shown in the ramp and not as above the range.
  if (IsIntegerType(cells.numType)) lo = std::round(lo), hi = std::round(hi);
  uInt8 *out = *bitmap + 8;
  for (int32 py = 0; py < h; ++py) {
    uInt8 *row = out + static_cast<size_t>(py) * rowBytes;
    const float64 *m = max.data() + static_cast<size_t>(py) * w;
    // A row that reads the same cells as the one above repeats it.
    if (ys.Repeats(py)) {
      // Repeats is false for row 0, so there is a row above to copy; the copy includes its padding
      // byte.
      std::memcpy(row, row - rowBytes, static_cast<size_t>(rowBytes));
      continue;
    }
    for (int32 px = 0; px < w; ++px) {
      const float64 v = m[px];
      int32 index;
      // The same order of tests as in IntensityIndex, so a NaN left by Maxima gets the colour
      // below the range.
      if (v > hi) index = kIntensityAbove;
      else if (!(v >= lo)) index = kIntensityBelow;
      else if (discrete) index = IntensityMarkerIndex(v, z);
      else index = hi > lo ? RampIndex(v, lo, hi) : 1;
      row[px] = static_cast<uInt8>(index);
    }
    // The padding byte would otherwise hold whatever the handle contained before.
    if (rowBytes > w) row[w] = 0;
  }
  return mgNoErr;
}

// ---- The image of an intensity graph ----

namespace {

int32 ScaleDSO(OHeap heap, int32 scale) {
  const ScaleRec *s = ScaleObjRec(heap, scale);
  return s ? s->dsOffset : 0;
}

int32 PixelOfCell(OHeap heap, int32 dso, int32 cell) {
  // Set to 0 beforehand so that the result is defined even if the conversion stores nothing.
  int16 p = 0;
  ScaleValuesToPixels(heap, dso, kNumI32, &cell, 0, 1, &p, 0);
  return p;
}

// Writes the low 16 bits, high byte first, whatever the byte order of the machine; the picture
// stream needs this for its fields.
void BigEndian16(uInt8 *p, int32 v) {
  p[0] = static_cast<uInt8>(v >> 8);
  p[1] = static_cast<uInt8>(v);
}
void BigEndian32(uInt8 *p, int32 v) {
  BigEndian16(p, v >> 16);
  BigEndian16(p + 2, v);
}

}  // namespace

// On entry `first` is the first cell and `last` is one past the last. On return both are visible
// cells, inclusive, and pixLow..pixHigh is the half-open span of pixels they cover. Equal pixel
// limits with mgNoErr mean that nothing is visible.
MgErr IntensityScaleRange(OHeap heap, int32 scale, int32 *first, int32 *last, int32 *pixLow, int32 *pixHigh,
                          Bool32 autoscale, Bool32 *changed) {
  if (changed) *changed = 0;
  *pixLow = *pixHigh = 0;
  const int32 dso = ScaleDSO(heap, scale);
  if (!dso || !ScaleDataAt(heap, dso)) return mgArgErr;
  // The scale runs up to the count and not to the last index, since the last cell needs room for
  // its own width; this must happen before `last` is lowered.
  if (autoscale && *last >= *first && *last > 0) {
    Bool32 moved = 0;
    if (MgErr err = ScaleSetRange(heap, scale, *first, *last, 0, 0, &moved)) return err;
    if (changed) *changed = moved;
  }
  const ScaleData &d = *ScaleDataAt(heap, dso);
  *last -= 1;
  // Cell c covers the values from c to c + 1, so a scale starting at 2.5 still shows cell 2, hence
  // the floor.
  const float64 lo = std::floor(std::min(d.dMin, d.dMax)), hi = std::floor(std::max(d.dMin, d.dMax));
  // The comparisons are negated so that a NaN end also lands here.
  if (!(*last >= lo) || !(*first <= hi) || *last < *first) return mgNoErr;
  *first = std::max<int32>(*first, static_cast<int32>(std::max(lo, -2147483647.0)));
  *last = std::min<int32>(*last, static_cast<int32>(std::min(hi, 2147483646.0)));
  // With 0..10 drawn over pixels 100..200, cells 0..9 give low = 100, atLast = 190 and high = 200,
  // which becomes 199 and is returned as the exclusive end 200.
  int32 low = PixelOfCell(heap, dso, *first);
  const int32 atLast = PixelOfCell(heap, dso, *last);
  int32 high = PixelOfCell(heap, dso, *last + 1);
  // The far edge of the last cell belongs to the next one.
  if (high > atLast) --high;
  else if (high < atLast) ++high;
  // On a reversed scale the cells are swapped along with the pixels, so `first` belongs to the
  // lowest pixel and may be greater than `last`. CellsOfAxis and Offsets accept either order.
  if (high < low) std::swap(low, high), std::swap(*first, *last);
  *pixLow = low;
  *pixHigh = high + 1;
  return mgNoErr;
}

MgErr IntensityAutoscaleZ(OHeap heap, int32 graph, const IntensityCells &cells, int32 x0, int32 x1, int32 y0,
                          int32 y1, Bool32 *changed) {
  if (changed) *changed = 0;
  const int32 zScale = GraphZScale(heap, graph);
  const int32 dso = ScaleDSO(heap, zScale);
  if (!dso || !cells.data) return mgArgErr;
  const Bool32 log = ScaleDataAt(heap, dso)->funIdx == 1;
  // y0 may be above y1 on a reversed scale, so each column is read upwards from the smaller index;
  // the order does not matter for a minimum and maximum.
  const int32 ylo = std::min(y0, y1), n = std::abs(y1 - y0) + 1;
  float64 lo = 0, hi = 0;
  Bool32 found = 0;
  std::vector<ptrdiff_t> xs;
  Offsets(x0, x1, cells.xStride, cells.xWrap, xs);
  // lo, hi and found carry over from column to column, so together they describe all the cells
  // visited.
  for (ptrdiff_t off : xs) {
    const uInt8 *col = static_cast<const uInt8 *>(cells.data) + off + static_cast<ptrdiff_t>(ylo) * cells.yStride;
    PlotDataMinMax(col, cells.yStride, n, cells.numType, &lo, &hi, &found, log);
  }
  // Without a usable value the Z range stays as it is.
  if (!found) return mgNoErr;
  Bool32 moved = 0;
  if (MgErr err = ScaleSetRange(heap, zScale, lo, hi, 0, 0, &moved)) return err;
  if (moved) {
    // The markers belong to the old range and must follow, but only when the range has really
    // moved.
    if (MgErr err = ScaleRescaleMarkers(heap, zScale)) return err;
    if (changed) *changed = 1;
  }
  return mgNoErr;
}

// Builds a new stream from the bitmap and the colour table, and the caller owns it. Null means a
// bitmap whose header does not match its size, a record that would be too large, or no memory.
UHandle IntensityMakePicture(UHandle colourTable, int32 depth, const Rect &bounds, UHandle bitmap) {
  if (!bitmap || !*bitmap || DSGetHandleSize(bitmap) < 8) return nullptr;
  int32 rows, rowBytes;
  std::memcpy(&rows, *bitmap, 4);
  std::memcpy(&rowBytes, *bitmap + 4, 4);
  const int64 pixels = static_cast<int64>(rows) * rowBytes;
  // The header is compared with the handle's real size, because the copy at the end trusts
  // `pixels`.
  if (rows < 0 || rowBytes < 0 || 8 + pixels > DSGetHandleSize(bitmap)) return nullptr;
  int32 colours = 0;
  if (colourTable && *colourTable && DSGetHandleSize(colourTable) >= 4) {
    std::memcpy(&colours, *colourTable, 4);
    // The count is limited to 256, as an index is one byte, and to the entries the handle really
    // holds.
    colours = std::clamp(colours, 0, std::min(256, (DSGetHandleSize(colourTable) - 4) / 4));
  }
  // A table takes 2 bytes of flags and 8 per colour, so 256 colours need 2050 bytes; without
  // colours it is left out altogether.
  const int64 table = colours ? 2 + 8 * colours : 0;
  const int64 record = pixels + table + 24;
  if (record > 0x3FFFFFF0) return nullptr;
  UHandle h = AZNewHClr(static_cast<int32>(4 + 6 + record));
  if (!h) return nullptr;
  uInt8 *p = *h;
  // The length does not include its own 4 bytes. It is written in the machine's byte order, while
  // the fields after it are big-endian.
  const int32 length = static_cast<int32>(6 + record);
  std::memcpy(p, &length, 4);
  BigEndian16(p + 4, 29);  // copy bits
  BigEndian32(p + 6, static_cast<int32>(record));
  p += 10;
  BigEndian32(p, static_cast<int32>(pixels));
  BigEndian16(p + 4, bounds.top), BigEndian16(p + 6, bounds.left);
  BigEndian16(p + 8, bounds.bottom), BigEndian16(p + 10, bounds.right);
  BigEndian16(p + 12, depth);
  BigEndian32(p + 14, 0);
  BigEndian32(p + 18, 0x00FFFFFF);
  // The field holds the last colour index, one less than the count.
  BigEndian16(p + 22, colours ? colours - 1 : 0);
  p += 24;
  if (colours) {
    BigEndian16(p, 0x8000);
    p += 2;
    for (int32 i = 0; i < colours; ++i, p += 8) {
      DColor c;
      std::memcpy(&c, *colourTable + 4 + 4 * i, 4);
      BigEndian16(p, 0);
      // Multiplying by 257 spreads a byte over 16 bits: 0xFF becomes 0xFFFF and 0x80 becomes
      // 0x8080, so black and full intensity stay exact.
      BigEndian16(p + 2, static_cast<int32>((c >> 16) & 0xFF) * 257);
      BigEndian16(p + 4, static_cast<int32>((c >> 8) & 0xFF) * 257);
      BigEndian16(p + 6, static_cast<int32>(c & 0xFF) * 257);
    }
  }
  // The rows go over with their padding bytes, because `pixels` was counted with rowBytes.
  std::memcpy(p, *bitmap + 8, static_cast<size_t>(pixels));
  return h;
}

int32 IntensityGraphImage(OHeap heap, int32 graph, UHandle array, int32 numType, const Rect &plotArea) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return kIntensityFailed;
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);
  if (type != 3 && type != 4) {
    CtrlDataFault(__FILE__, __LINE__, "an intensity image on a graph of another type");
    return kIntensityFailed;
  }
  int32 d0 = 0, d1 = 0;
  if (array && *array && DSGetHandleSize(array) >= 8) std::memcpy(&d0, *array, 4), std::memcpy(&d1, *array + 4, 4);
  // The sizes are checked against the handle before a cell is read; the product is taken in 64
  // bits so that large dimensions cannot wrap round and pass.
  const int32 es = NumSize(numType & ~0x10);
  if (d0 < 0 || d1 < 0 || es <= 0 || (d0 && d1 && static_cast<int64>(d0) * d1 * es > DSGetHandleSize(array) - 8))
    return kIntensityEraseOnly;
  // Type 4 takes X from the second dimension of the array and type 3 from the first.
  const bool transposed = type == 4;
  const int32 xCells = transposed ? d1 : d0, yCells = transposed ? d0 : d1;
  const int32 xScale = ObjFindPart(heap, graph, 18, 0), yScale = ObjFindPart(heap, graph, 19, 0);
  int32 xf = 0, xl = xCells, yf = 0, yl = yCells, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (IntensityScaleRange(heap, xScale, &xf, &xl, &x0, &x1, (flags & 0x200000) != 0, nullptr) ||
      IntensityScaleRange(heap, yScale, &yf, &yl, &y0, &y1, (flags & 0x400000) != 0, nullptr))
    return kIntensityFailed;
  // The second dimension is the one stored contiguously. For 3 by 4 cells of 8 bytes, type 3 has
  // an X stride of 32 and a Y stride of 8, and type 4 has them the other way round.
  const IntensityCells cells{*array + 8, numType, transposed ? es : d1 * es, transposed ? d1 * es : es, 0};
  if (!xCells || !yCells || x1 <= x0 || y1 <= y0) return kIntensityEraseOnly;
  // Comes after the X and Y ranges because it looks only at the visible cells, and before Z is
  // read for the colours so that they use the new range.
  if ((flags & 0x80000000u) && IntensityAutoscaleZ(heap, graph, cells, xf, xl, yf, yl, nullptr))
    return kIntensityFailed;
  // Leaves a one-pixel border of the plot area unpainted by the image.
  const int32 left = std::max(x0, plotArea.left + 1), right = std::min(x1, plotArea.right - 1);
  const int32 top = std::max(y0, plotArea.top + 1), bottom = std::min(y1, plotArea.bottom - 1);
  if (right <= left || bottom <= top) return kIntensityEraseOnly;
  IntensityRec *rec = IntensityRecOf(heap, graph);
  const int32 zScale = GraphZScale(heap, graph);
  const ScaleData *z = zScale ? ScaleDataOf(heap, zScale) : nullptr;
  if (!rec || !rec->colorTable || !rec->bitmap || !z) {
    CtrlDataFault(__FILE__, __LINE__, "an intensity graph without its colour table or bitmap");
    return kIntensityFailed;
  }
  // Takes both the clipped pixels and the unclipped ones, which IntensityPixelRuns needs to keep
  // the cells in place.
  const IntensityAxis xa{xf, xl, left, right, x0, x1}, ya{yf, yl, top, bottom, y0, y1};
  const Bool32 discrete = (kx::PartHdr(heap, zScale)->flags & kZScaleDiscrete) != 0;
  // A copy, because resizing the bitmap may move the data space that z points into; `rec` is
  // fetched again below for the same reason.
  const ScaleData zCopy = *z;
  if (IntensityRasterizeCells(cells, xa, ya, zCopy, discrete, rec->bitmap)) return kIntensityFailed;
  rec = IntensityRecOf(heap, graph);
  // IntensityPaint places the bitmap here, and draws it only while its row count matches this
  // height.
  rec->image = Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom),
                    static_cast<int16>(right)};
  return kIntensityDrawn;
}

// ---- Painting ----

namespace {

// The union of the graph's plot areas; empty without one.
Rect PlotAreaUnion(OHeap heap, int32 graph) {
  Rect u{};
  CountPlotAreas(heap, graph, &u);
  return u;
}

// The colour of plot area 0.
DColor AreaZeroColour(OHeap heap, int32 graph) { return PlotAreaColour(heap, ObjFindPart(heap, graph, 28, 0)); }

void Fill(const Rect &r, DColor colour) {
  // Empty strips are normal around an image that reaches the edge of the area.
  if (r.right <= r.left || r.bottom <= r.top) return;
  DSelectNormPen(colour, colour);
  DPaintRect(&r);
}

bool KeepBitmaps() {
  int32 keep = 0;
  CfgReadNumber(41, &keep);
  return keep != 0;
}

}  // namespace

// Draws the rasterized image within `rect`, or within the plot areas without their border when
// `rect` is null. Returns 16 if the picture could not be made, and 0 otherwise.
int32 IntensityPaint(OHeap heap, int32 graph, const Rect *rect, Bool32 erase) {
  IntensityRec *rec = IntensityRecOf(heap, graph);
  if (!rec || !rec->bitmap) return 0;
  const Rect image = rec->image;
  const int16 w = static_cast<int16>(image.right - image.left), h = static_cast<int16>(image.bottom - image.top);
  Rect u = PlotAreaUnion(heap, graph);
  u = Rect{static_cast<int16>(u.top + 1), static_cast<int16>(u.left + 1), static_cast<int16>(u.bottom - 1),
           static_cast<int16>(u.right - 1)};
  Rect r = rect ? *rect : u;
  const Rect savedClip = gPort.clipRect;
  // Intersected with the clip already set, so painting cannot spread beyond what the caller
  // allowed.
  const Rect clip{std::max(r.top, savedClip.top), std::max(r.left, savedClip.left),
                  std::min(r.bottom, savedClip.bottom), std::min(r.right, savedClip.right)};
  DPenSave pen;
  DSavePen(&pen);
  DSetPortClip(&clip);
  if (erase) {
    const DColor c = AreaZeroColour(heap, graph);
    // Four strips around the image: left and right at full height, then above and below between
    // them. The image's own area is not filled first.
    Fill(Rect{r.top, r.left, r.bottom, image.left}, c);
    Fill(Rect{r.top, image.right, r.bottom, r.right}, c);
    Fill(Rect{r.top, image.left, image.top, image.right}, c);
    Fill(Rect{image.bottom, image.left, r.bottom, image.right}, c);
  }
  int32 result = 0;
  int32 rows = 0;
  // A bitmap cut back to its zeroed header by an earlier paint reads as 0 rows, so the drawing
  // below is skipped and only the erase shows.
  if (DSGetHandleSize(rec->bitmap) >= 8) std::memcpy(&rows, *rec->bitmap, 4);
  if (w > 0 && h > 0 && rows == h) {
    const Rect frame{0, 0, h, w};
    UHandle stream = IntensityMakePicture(rec->colorTable, 8, frame, rec->bitmap);
    ImageID pict = 0;
    if (!stream || ICreatePict(gPort.window, &frame, 8, stream, kImageStreamIsAZ, &pict) != mgNoErr) {
      // Without an image the stream still belongs to this function and has to be freed here.
      if (stream && !pict) AZDisposeHandle(stream);
      result = 16;
    } else {
      IDraw(pict, nullptr, &image, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
      IRelease(pict);
    }
  }
  // Reached after a failed picture too, so the caller's clip and pen are restored in either case.
  DSetPortClip(&savedClip);
  DRestorePen(&pen);
  // Fetched again in case the calls above moved the data space.
  rec = IntensityRecOf(heap, graph);
  // Unless bitmaps are to be kept, only the 8-byte header stays, zeroed so that it reads as an
  // empty bitmap. A further paint then needs a fresh rasterization.
  if (!KeepBitmaps() && rec && rec->bitmap && DSSetHandleSize(rec->bitmap, 8) == mgNoErr)
    std::memset(*rec->bitmap, 0, 8);
  return result;
}

// ---- Markers written by a property node ----

int32 IntensitySetMarkers(OHeap heap, int32 graph, const ScaleMarker *markers, int32 n, Bool32 *changed) {
  if (changed) *changed = 0;
  const int32 zScale = GraphZScale(heap, graph);
  ScaleData *z = zScale ? ScaleDataOf(heap, zScale) : nullptr;
  if (!z || n < 0 || (n > 0 && !markers)) return 16;
  const int32 old = MarkerCount(*z);
  // A scale keeps at least two markers, one for each end.
  const int32 count = std::max(n, 2);
  std::vector<ScaleMarker> next(static_cast<size_t>(count));
  for (int32 i = 0; i < n; ++i) next[i] = ScaleMarker{markers[i].value, markers[i].colour & 0xFFFFFF};
  // Fewer than two given: the rest from the current ends.
  const float64 lo = std::min(z->dMin, z->dMax), hi = std::max(z->dMin, z->dMax);
  // With one marker given, the old last one is added; with none, the old first and last ones are
  // kept. If the scale has no markers, its range ends and their colours stand in.
  const ScaleMarker first = old ? MarkerAt(*z, 0) : ScaleMarker{lo, z->loColor & 0xFFFFFF};
  const ScaleMarker last = old ? MarkerAt(*z, old - 1) : ScaleMarker{hi, z->hiColor & 0xFFFFFF};
  for (int32 i = n; i < count; ++i) next[i] = i == 0 ? first : last;
  const int32 bytes = 4 + count * static_cast<int32>(sizeof(ScaleMarker));
  const bool same = old == count && AZGetHandleSize(z->List) >= bytes &&
                    std::memcmp(*z->List + 4, next.data(), static_cast<size_t>(bytes - 4)) == 0;
  // Writing the same markers again leaves no undo record and does not report a change.
  if (same) return 0;
  if (GraphBackUp(heap, graph, kBackupScaleData, 0) != mgNoErr) return 16;
  // The backup may have moved the scale's data, so the earlier pointer must not be used from here
  // on.
  z = ScaleDataOf(heap, zScale);
  if (!z->List) z->List = AZNewHClr(bytes);
  else if (AZSetHandleSize(z->List, bytes) != mgNoErr) return 16;
  if (!z->List) return 16;
  std::memcpy(*z->List, &count, 4);
  std::memcpy(*z->List + 4, next.data(), static_cast<size_t>(bytes - 4));
  // The caller's markers may come in any order, while IntensityMarkerIndex searches by value; the
  // range set below also takes the first and last as its ends.
  if (ScaleSortMarkers(heap, zScale) != mgNoErr) return 16;
  if (changed) *changed = 1;
  if (!(kx::PartHdr(heap, zScale)->flags & kZScaleExplicitTable)) return IntensityBuildColorTable(heap, graph);
  // The scale object reads the explicit-table bit as its item-label bit
  // and leaves the range: it is set here.
  z = ScaleDataOf(heap, zScale);
  return ScaleSetRange(heap, zScale, MarkerAt(*z, 0).value, MarkerAt(*z, count - 1).value, 1, 0, nullptr) ? 16 : 0;
}

int32 IntensityDrawGraph(OHeap heap, int32 graph, UHandle array, int32 numType) {
  const Rect areas = PlotAreaUnion(heap, graph);
  switch (IntensityGraphImage(heap, graph, array, numType, areas)) {
    case kIntensityDrawn: return IntensityPaint(heap, graph, nullptr, 1);
    // There are no cells to show, so the inside of the plot areas is cleared and any earlier image
    // disappears; the one-pixel border stays, as it does in IntensityPaint.
    case kIntensityEraseOnly: {
      DPenSave pen;
      DSavePen(&pen);
      const Rect inner{static_cast<int16>(areas.top + 1), static_cast<int16>(areas.left + 1),
                       static_cast<int16>(areas.bottom - 1), static_cast<int16>(areas.right - 1)};
      Fill(inner, AreaZeroColour(heap, graph));
      DRestorePen(&pen);
      return 0;
    }
    default: return 16;
  }
}
