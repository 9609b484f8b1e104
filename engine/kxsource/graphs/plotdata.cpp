// Plot data access: classification of a graph's data by layout, the plot
// list, the visible part and X values of waveforms, mapping with point
// reduction, and the data's minimum and maximum.
#include "kxplotdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kxarrays.h"
#include "kxctrlneighbours.h"
#include "kxdata.h"
#include "kxfpdata.h"
#include "kxgraphneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxscalemap.h"
#include "mainchain.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgprintf.h"
#include "mgrsrc.h"

namespace {

using kx::TDGet16;

// ---- Descriptors ----

bool IsArray(ConstTDPtr td) { return TDCode(td) == kTDArray || TDCode(td) == kTDArrayView; }
// Returns -1 for a descriptor that is no array, so the comparisons with 1 and 2 in the classifiers
// also turn away scalars and clusters.
int32 Dims(ConstTDPtr td) { return IsArray(td) ? TDCount(td) : -1; }
ConstTDPtr Elem(ConstTDPtr td) { return TDStripNames(TDArrayElem(td)); }
// The first element of a cluster; null for an empty one.
ConstTDPtr First(ConstTDPtr cluster) { return TDCount(cluster) > 0 ? TDStripNames(TDElem(cluster, 0)) : nullptr; }
ConstTDPtr Nth(ConstTDPtr cluster, int32 i) { return TDStripNames(TDElem(cluster, i)); }
bool IsCluster(ConstTDPtr td, int32 n) { return TDCode(td) == kTDCluster && TDCount(td) == n; }
// Takes null as "not real", which lets the null that First gives for an empty cluster pass through
// the tests without a check of its own.
bool IsRealTD(ConstTDPtr td) { return td && GraphIsRealNumCode(TDCode(td)); }
bool IsUnitCode(int32 code) { return code >= kTDF32Unit && code <= kTDExtUnit; }

// Whether two real numerics carry the same unit: both none, or both a unit
// whose entries (an int16 count, four bytes each) are byte-equal.
bool SameUnits(ConstTDPtr a, ConstTDPtr b) {
  auto hasUnit = [](ConstTDPtr t) { return TDCode(t) >= kTDF32Unit && TDCode(t) <= kTDCExtUnit; };
  const bool ua = hasUnit(a), ub = hasUnit(b);
  // When either side has no unit the two agree only if neither has one; the byte comparison below
  // runs only for two descriptors with units.
  if (!ua || !ub) return ua == ub;
  // The entry count sits at bytes 4 and 5, so a descriptor shorter than 6 bytes cannot be read for
  // it and counts as different.
  if (TDSize(a) < 6 || TDSize(b) < 6) return false;
  const int32 n = TDGet16(a + 4);
  // Both descriptors must be long enough for the entries they announce before memcmp reads them: a
  // count of 2 needs 6 + 4 * 2 = 14 bytes in each.
  if (n != TDGet16(b + 4) || n < 0 || 6 + 4 * n > TDSize(a) || 6 + 4 * n > TDSize(b)) return false;
  // The entries are compared in their stored order, so the same entries in another order count as
  // different units.
  return std::memcmp(a + 6, b + 6, static_cast<size_t>(4 * n)) == 0;
}

// A 1-D array whose element is a cluster holding exactly one 1-D real array.
bool IsArrayOfOneVectorClusters(ConstTDPtr td) {
  if (Dims(td) != 1) return false;
  ConstTDPtr e = Elem(td);
  return IsCluster(e, 1) && GraphIsRealVector(First(e));
}

// Works from the outside in: an array is judged by its cluster element, anything else as a single
// cluster of two arrays. *out is written only together with an accepted layout, and it points at
// the point cluster for layouts 6 and 7 but at the X array for layouts 8 and 9.
int32 ClassifyXY(ConstTDPtr td, ConstTDPtr *out) {
  if (Dims(td) == 1) {
    ConstTDPtr e = Elem(td);
    // A plain 1-D array of numbers ends here: XY data needs an X for each Y, so its elements must
    // be clusters.
    if (TDCode(e) != kTDCluster) return kLayoutNone;
    const int32 d = TDCount(e);
    // A two-element cluster can be a point or a pair of arrays. Real numbers are tried first; if
    // that fails, control passes the one-element case and reaches the test for two arrays further
    // down.
    if (d == 2 && GraphIsRealCluster(First(e), 2)) {
      *out = e;
      return kLayoutXYPoints;
    }
    if (d == 1) {
      ConstTDPtr inner = First(e);
      if (Dims(inner) == 1) {
        ConstTDPtr point = Elem(inner);
        if (IsCluster(point, 2) && GraphIsRealCluster(First(point), 2)) {
          *out = point;
          return kLayoutXYPointPlots;
        }
      }
      return kLayoutNone;
    }
    if (d == 2 && GraphIsRealVector(Nth(e, 0)) && GraphIsRealVector(Nth(e, 1))) {
      *out = Nth(e, 0);
      return kLayoutXYArrayPlots;
    }
    return kLayoutNone;
  }
  // IsCluster stands first in the condition so that Nth asks only for elements the cluster has.
  if (IsCluster(td, 2) && GraphIsRealVector(Nth(td, 0)) && GraphIsRealVector(Nth(td, 1))) {
    *out = Nth(td, 0);
    return kLayoutXYArrays;
  }
  return kLayoutNone;
}

// A chart's cluster of real numerics: every element with the same unit.
// Mixed units are accepted only by a stacked chart (each plot its own Y
// scale); anywhere else they are not data the chart can show.
bool ChartUnitsAgree(ConstTDPtr cluster, uInt32 flags) {
  if (flags & kGraphFlagStacked) return true;
  ConstTDPtr first = First(cluster);
  // Comparing each element with the first is enough, since SameUnits is an equality: if all match
  // the first they match one another.
  for (int32 i = 1; i < TDCount(cluster); ++i)
    if (!SameUnits(first, Nth(cluster, i))) return false;
  return true;
}

// Peels off one array dimension if there is one and applies the same tests to what is left;
// `vector` then picks between the paired layouts. A 1-D array of clusters, for example, gives
// kLayoutChartClusters with *out at the cluster, and the bare cluster gives kLayoutChartCluster
// with the same *out.
int32 ClassifyChart(ConstTDPtr td, uInt32 flags, ConstTDPtr *out) {
  const bool vector = Dims(td) == 1;
  ConstTDPtr v = vector ? Elem(td) : td;
  if (IsRealTD(v)) {
    *out = v;
    return vector ? kLayoutChartVector : kLayoutChartPoint;
  }
  // An empty cluster fails here, because GraphIsRealCluster refuses a count of 0, so
  // ChartUnitsAgree always has a first element to compare with.
  if (TDCode(v) == kTDCluster && GraphIsRealCluster(First(v), TDCount(v))) {
    if (!ChartUnitsAgree(v, flags)) return kLayoutNone;
    *out = v;
    return vector ? kLayoutChartClusters : kLayoutChartCluster;
  }
  if (!vector && GraphIsRealMatrix(td)) {
    *out = Elem(td);
    return kLayoutChartMatrix;
  }
  return kLayoutNone;
}

// Tries the bare arrays first, then a 1-D array of clusters (one plot each), then a single cluster
// that puts x0 and dx before the data. As in ClassifyXY, *out changes only when a layout is
// returned.
int32 ClassifyWaveform(ConstTDPtr td, ConstTDPtr *out) {
  if (GraphIsRealVector(td)) {
    *out = Elem(td);
    return kLayoutWaveform;
  }
  if (GraphIsRealMatrix(td)) {
    *out = Elem(td);
    return kLayoutWaveformMatrix;
  }
  if (Dims(td) == 1) {
    ConstTDPtr e = Elem(td);
    // Clusters that hold nothing but real numbers, such as (x, y) points, carry no array to draw
    // as a waveform.
    if (TDCode(e) != kTDCluster || GraphIsRealCluster(First(e), TDCount(e))) return kLayoutNone;
    if (IsCluster(e, 1) && GraphIsRealVector(First(e))) {
      *out = e;
      return kLayoutWaveformClusters;
    }
    // x0 and dx must share a unit because dx is added to x0 to get the X values; data that mixes
    // them is refused as a whole.
    if (IsCluster(e, 3) && GraphIsRealCluster(First(e), 2) && GraphIsRealVector(Nth(e, 2)) &&
        SameUnits(Nth(e, 0), Nth(e, 1))) {
      *out = e;
      return kLayoutWaveformsX0;
    }
    return kLayoutNone;
  }
  // The third element alone decides between layouts 10, 12 and 13. For this single cluster *out
  // becomes the descriptor of x0, while the array form above leaves it at the whole cluster, so a
  // user of the result must go by the layout.
  if (IsCluster(td, 3) && GraphIsRealCluster(First(td), 2)) {
    ConstTDPtr third = Nth(td, 2);
    int32 layout = kLayoutNone;
    if (GraphIsRealVector(third)) layout = kLayoutWaveformX0;
    else if (IsArrayOfOneVectorClusters(third)) layout = kLayoutWaveformClustersX0;
    else if (GraphIsRealMatrix(third)) layout = kLayoutWaveformMatrixX0;
    if (layout == kLayoutNone || !SameUnits(Nth(td, 0), Nth(td, 1))) return kLayoutNone;
    *out = First(td);
    return layout;
  }
  return kLayoutNone;
}

// ---- Plot list ----

// The plot list's element: a cluster of the record's 19 fields.
constexpr uInt8 kPlotDataTD[] = {
    146, 0, kTDCluster, 0, 19, 0,
    4, 0, kTDU32, 0,                                          // color
    4, 0, kTDI16, 0, 4, 0, kTDI16, 0, 4, 0, kTDI16, 0,        // interp, lineStyle, pointStyle
    4, 0, kTDI16, 0, 4, 0, kTDI16, 0, 4, 0, kTDI16, 0,        // fillStyle, width, plotFlags
    8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF,               // plotName
    4, 0, kTDI32, 0,                                          // cnt
#define KX_I16_VECTOR 14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDI16, 0
    KX_I16_VECTOR, KX_I16_VECTOR, KX_I16_VECTOR, KX_I16_VECTOR, KX_I16_VECTOR, KX_I16_VECTOR,
#undef KX_I16_VECTOR
    4, 0, kTDU32, 0, 4, 0, kTDU32, 0,                         // pointColor, fillColor
    4, 0, kTDI16, 0, 4, 0, kTDI16, 0,                         // xScale, yScale
};
// The sum is 6 bytes of header, 4 for color, 24 for the six int16 fields, 8 for the name, 4 for
// cnt, 6 * 14 for the vectors, 8 for two colours and 8 for two scale orders. A field added to
// PlotData needs its entry here, and both the size and the field count in the header changed with
// it.
static_assert(sizeof kPlotDataTD == 146, "the size word names the descriptor's bytes");

// The default name of plot i: string 2 of list 314, formatted with i.
MgErr NamePlot(PlotData *p, int32 i) {
  // Without the main resource file the name is empty.
  uInt8 pattern[256] = {0};
  if (GetMainResString(314, 2, pattern) != mgNoErr) pattern[0] = 0;
  uInt8 name[256] = {0};
  const long index = i;
  if (pattern[0]) PPrintfp(name, pattern, index);
  // Pattern and name are Pascal strings with the length in byte 0, so the length is at most 255
  // and an empty pattern leaves it 0.
  const int32 len = name[0];
  const uInt8 *text = name + 1;
  // An existing name handle is reused and resized, otherwise a new one is made. On failure
  // plotName keeps what it held, so the record can still be released as it stands.
  UHandle h = p->plotName;
  if (!h) h = DSNewHandle(4 + len);
  else if (DSSetHandleSize(h, 4 + len) != mgNoErr) return mFullErr;
  if (!h) return mFullErr;
  // The name is stored as an int32 length followed by the characters without a terminator, the
  // form PlotNameText reads back.
  std::memcpy(*h, &len, 4);
  std::memcpy(*h + 4, text, static_cast<size_t>(len));
  p->plotName = h;
  return mgNoErr;
}

// Inflates the record from its descriptor before setting the style, so that the values assigned
// below are the ones that stay. The name comes last because it allocates; on an error the record
// is partly filled and PlotListResize deflates it.
MgErr InitPlot(PlotData *p, int32 i) {
  if (MgErr err = InflateDefData(PlotDataTD(), p)) return err;
  p->color = p->pointColor = 0x00FFFFFF;
  p->width = 1;
  p->interp = 2;
  p->pointStyle = 0;
  p->fillStyle = 0;
  return NamePlot(p, i);
}

// ---- Numbers ----

int32 BaseNum(int32 t) { return t & ~0x10; }

// Copies the bytes instead of casting the pointer, since an element reached by a stride need not
// be aligned for T.
template <class T>
T Raw(const uInt8 *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float64 ExtToF64(const uInt8 *p) {
  float64 v = 0;
  ConvertNum(kNumExt, p, kNumF64, &v);
  return v;
}

// A plot's int16 arrays sized for n points, n stored in their headers and
// in cnt. false when a handle is missing or cannot grow.
bool SizePoints(PlotData *p, int32 n) {
  // The bound on n keeps 4 + 2 * n within 0x3FFFFFFF bytes, so the size cannot overflow an int32.
  if (!p->x || !p->y || n > (0x3FFFFFFF - 4) / 2) return false;
  const int32 bytes = 4 + 2 * n;
  // If y cannot be resized, x already has its new size while cnt is unchanged; ValidPoints goes by
  // the smaller handle and so still stays inside both.
  if (DSSetHandleSize(p->x, bytes) != mgNoErr || DSSetHandleSize(p->y, bytes) != mgNoErr) return false;
  std::memcpy(*p->x, &n, 4);
  std::memcpy(*p->y, &n, 4);
  p->cnt = n;
  return true;
}

// Skips the 4-byte count in front of the elements. Resizing a handle can move its block, so this
// pointer has to be taken after SizePoints and not kept across another call of it.
int16 *Px(const PlotData *p) { return reinterpret_cast<int16 *>(*p->x + 4); }
int16 *Py(const PlotData *p) { return reinterpret_cast<int16 *>(*p->y + 4); }

// The points valid in both arrays: cnt, trusted only as far as the
// handles reach.
int32 ValidPoints(const PlotData *p) {
  if (!p->x || !p->y || !*p->x || !*p->y || p->cnt <= 0) return 0;
  // Takes off the 4-byte header and counts int16 elements in the smaller handle: sizes 24 and 20
  // give (20 - 4) / 2 = 8, so a cnt of 10 is cut to 8. A handle shorter than its header gives a
  // negative room, which the max below turns into 0.
  const int32 room = (std::min(DSGetHandleSize(p->x), DSGetHandleSize(p->y)) - 4) / 2;
  return std::clamp(p->cnt, 0, std::max(room, 0));
}

// The scale mapping record behind a data-space offset; null without one.
const ScaleData *ScaleAt(OHeap heap, int32 dso) { return dso ? ScaleDataAt(heap, dso) : nullptr; }

// The decimation walk over one Y type: per pixel column the indices of the
// smallest and largest value, which changed last, written as one or two
// points over the front of the arrays.
template <class T>
int32 DecimateWalk(OHeap heap, int32 yDSO, int32 yType, const uInt8 *y, int32 yStride, int32 count, int16 *px,
                   int16 *py) {
  // The index is widened before the multiplication so that a large count times the stride does not
  // overflow an int32.
  auto value = [&](int32 i) { return Raw<T>(y + static_cast<ptrdiff_t>(i) * yStride); };
  // Maps a single value, and only for a column's extremes, so a column costs at most two Y
  // mappings however many points it has. The pixel starts as kScalePixelNaN, which stands if the
  // scale writes nothing.
  auto yPixel = [&](int32 i) {
    int16 p = kScalePixelNaN;
    ScaleValuesToPixels(heap, yDSO, yType, y + static_cast<ptrdiff_t>(i) * yStride, 0, 1, &p, 0);
    return p;
  };
  int32 out = 0;
  int32 i = 0;
  // Each pass consumes one run of neighbouring points with the same X pixel. It writes two points
  // only if the run had at least two, so `out` never passes `i` and the results can overwrite the
  // arrays being read. A column that comes back later in the data forms a run of its own.
  while (i < count) {
    const int16 column = px[i];
    int32 lo = i, hi = i;
    T loV = value(i), hiV = loV;
    bool maxLast = false;
    for (++i; i < count && px[i] == column; ++i) {
      const T v = value(i);
      if (loV > v) {
        lo = i, loV = v, maxLast = false;
      } else if (!(hiV >= v)) {  // an unordered comparison takes the maximum
        hi = i, hiV = v, maxLast = true;
      }
    }
    // The extreme found last is written last, which keeps the direction of the line into the next
    // column. Values 4, 9, 2 give 9 then 2; values 4, 2, 9 give 2 then 9.
    const int32 first = maxLast ? lo : hi, second = maxLast ? hi : lo;
    const int16 p1 = yPixel(first);
    px[out] = column, py[out++] = p1;
    if (first != second) {
      // Two extremes that fall on the same Y pixel become one point, since the second would draw
      // nothing new.
      const int16 p2 = yPixel(second);
      if (p2 != p1) px[out] = column, py[out++] = p2;
    }
  }
  return out;
}

int32 DecimateByType(OHeap heap, int32 yDSO, int32 yType, const uInt8 *y, int32 yStride, int32 count, int16 *px,
                     int16 *py) {
  // The kind is reduced by BaseNum only to choose T; the scale still gets yType unchanged. The
  // answer -1 means a kind without a walk, and extended values have to be sent to DecimateExt
  // instead.
  switch (BaseNum(yType)) {
    case kNumI8: return DecimateWalk<int8>(heap, yDSO, yType, y, yStride, count, px, py);
    case kNumI16: return DecimateWalk<int16>(heap, yDSO, yType, y, yStride, count, px, py);
    case kNumI32: return DecimateWalk<int32>(heap, yDSO, yType, y, yStride, count, px, py);
    case kNumU8: return DecimateWalk<uInt8>(heap, yDSO, yType, y, yStride, count, px, py);
    case kNumU16: return DecimateWalk<uInt16>(heap, yDSO, yType, y, yStride, count, px, py);
    case kNumU32: return DecimateWalk<uInt32>(heap, yDSO, yType, y, yStride, count, px, py);
    case kNumF32: return DecimateWalk<float32>(heap, yDSO, yType, y, yStride, count, px, py);
    case kNumF64: return DecimateWalk<float64>(heap, yDSO, yType, y, yStride, count, px, py);
    default: return -1;
  }
}

// Extended values are read through a float64 copy of the column's data.
int32 DecimateExt(OHeap heap, int32 yDSO, const uInt8 *y, int32 yStride, int32 count, int16 *px, int16 *py) {
  // The values are converted once up front, so the walk and the Y mapping can both read the copy
  // as kNumF64. The answer -2 lets PlotDecimate tell lack of memory from the -1 of an unsupported
  // kind.
  UPtr copy = AZNewPtr(8 * count);
  if (!copy) return -2;
  for (int32 i = 0; i < count; ++i) {
    const float64 v = ExtToF64(y + static_cast<ptrdiff_t>(i) * yStride);
    std::memcpy(copy + 8 * i, &v, 8);
  }
  const int32 out = DecimateWalk<float64>(heap, yDSO, kNumF64, copy, 8, count, px, py);
  AZDisposePtr(copy);
  return out;
}

// ---- Minimum and maximum ----

template <class T>
void MinMaxRun(const uInt8 *p, int32 stride, int32 count, bool log, float64 *lo, float64 *hi, bool *any) {
  // Floating values must be finite, and above 0 on a logarithmic scale. Integers are always
  // finite, so for them only the logarithmic rule remains: at least 1 when signed, not 0 when
  // unsigned.
  auto qualifies = [log](T v) {
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(v) && (!log || v > 0);
    else if constexpr (std::is_signed_v<T>) return !log || v >= 1;
    else return !log || v != 0;
  };
  // Looks for the first qualifying value to start both extremes from. Starting from 0 would draw 0
  // into the range of data such as 5 to 9.
  int32 i = 0;
  T v{};
  for (; i < count; ++i) {
    v = Raw<T>(p + static_cast<ptrdiff_t>(i) * stride);
    if (qualifies(v)) break;
  }
  // Nothing qualified: the outputs stay as they were and *any is not set.
  if (i == count) return;
  T mn = v, mx = v;
  for (++i; i < count; ++i) {
    v = Raw<T>(p + static_cast<ptrdiff_t>(i) * stride);
    if (!qualifies(v)) continue;
    if (v < mn) mn = v;
    if (v > mx) mx = v;
  }
  *lo = static_cast<float64>(mn);
  *hi = static_cast<float64>(mx);
  *any = true;
}

// Follows the rule of MinMaxRun on values converted to float64 one at a time, so no copy of the
// data is needed; the outputs are written only if a value qualified.
void MinMaxExt(const uInt8 *p, int32 stride, int32 count, bool log, float64 *lo, float64 *hi, bool *any) {
  bool seen = false;
  float64 mn = 0, mx = 0;
  for (int32 i = 0; i < count; ++i) {
    const float64 v = ExtToF64(p + static_cast<ptrdiff_t>(i) * stride);
    if (!std::isfinite(v) || (log && !(v > 0))) continue;
    if (!seen) mn = mx = v, seen = true;
    mn = std::min(mn, v), mx = std::max(mx, v);
  }
  if (seen) *lo = mn, *hi = mx, *any = true;
}

}  // namespace

// ---- Classification ----

// 64-bit integers are left out: no scale maps them, so such data is not
// accepted rather than failing in the mapping.
Bool32 GraphIsRealNumCode(int32 code) {
  return (code >= 1 && code <= 11 && code != kTDI64 && code != kTDU64) || IsUnitCode(code);
}

Bool32 GraphUnitsAlike(ConstTDPtr a, ConstTDPtr b) { return a && b && SameUnits(TDStripNames(a), TDStripNames(b)); }

Bool32 GraphIsRealVector(ConstTDPtr td) {
  td = td ? TDStripNames(td) : nullptr;
  return td && Dims(td) == 1 && IsRealTD(Elem(td));
}

Bool32 GraphIsRealMatrix(ConstTDPtr td) {
  td = td ? TDStripNames(td) : nullptr;
  return td && Dims(td) == 2 && IsRealTD(Elem(td));
}

// Walks from one descriptor to the next instead of indexing, so `first` must be followed by at
// least n - 1 more elements of the same cluster.
Bool32 GraphIsRealCluster(ConstTDPtr first, int32 n) {
  if (!first || n <= 0) return 0;
  for (int32 i = 0; i < n; ++i, first = TDNext(first))
    if (!IsRealTD(TDStripNames(first))) return 0;
  return 1;
}

int32 GraphClassifyByType(int32 graphType, uInt32 graphFlags, ConstTDPtr *td) {
  if (!td || !*td) return kLayoutNone;
  ConstTDPtr d = TDStripNames(*td);
  ConstTDPtr out = d;
  int32 layout;
  if (graphType == kGraphXY || graphType == kGraphXYOther) {
    layout = ClassifyXY(d, &out);
  } else if (graphType == kGraphIntensity || graphType == kGraphIntensityTransposed ||
             (graphType >= kChartIntensitySweep && graphType <= kChartIntensityStrip)) {
    // This branch has to come before the general chart test, because the intensity chart types 104
    // to 106 also satisfy GraphTypeIsChart and would otherwise be read as ordinary chart data.
    layout = GraphIsRealMatrix(d) ? (GraphTypeIsChart(graphType) ? kLayoutIntensityChart : kLayoutIntensity)
                                  : kLayoutNone;
    if (layout) out = Elem(d);
  } else if (GraphTypeIsChart(graphType)) {
    layout = ClassifyChart(d, graphFlags, &out);
  } else {
    // Every remaining type code, known or not, is read as a waveform graph.
    layout = ClassifyWaveform(d, &out);
  }
  // The caller's descriptor moves only on success, so after kLayoutNone it still describes the
  // whole value.
  if (layout != kLayoutNone) *td = out;
  return layout;
}

int32 GraphClassifyDataType(OHeap heap, int32 graph, ConstTDPtr *td) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return kLayoutNone;
  const GraphRec *g = kx::ObjRec<GraphRec>(heap, graph);
  return GraphClassifyByType(g->graphType, static_cast<uInt32>(g->ddo.grouper.hdr.flags), td);
}

// ---- Plot list ----

ConstTDPtr PlotDataTD() { return kPlotDataTD; }

UHandle *GraphPlotList(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return nullptr;
  // A chart's plot list is its own only when its history record lies
  // elsewhere (at histDSOffset); a chart without one keeps the record at
  // dsOffset, which is never read as a plot list.
  const GraphRec *g = kx::ObjRec<GraphRec>(heap, graph);
  if (GraphTypeIsChart(g->graphType) && (!g->histDSOffset || g->histDSOffset == g->dsOffset)) return nullptr;
  const int32 dso = g->dsOffset;
  // Returns the place that holds the handle, not the handle, so that PlotListResize can store a
  // new handle through it.
  return dso ? reinterpret_cast<UHandle *>(DSOfstToPtr(heap, dso)) : nullptr;
}

int32 PlotListCount(UHandle list) {
  if (!list || !*list || DSGetHandleSize(list) < 4) return 0;
  int32 n;
  std::memcpy(&n, *list, 4);
  // The stored count is limited to the whole records the handle has room for: 130 bytes hold (130
  // - 4) / 60 = 2 records, so a stored count of 5 is taken as 2.
  const int32 room = (DSGetHandleSize(list) - 4) / static_cast<int32>(sizeof(PlotData));
  return std::clamp(n, 0, room);
}

PlotData *PlotListEntry(UHandle list, int32 i) {
  // A negative index and one past the end both give null. The pointer returned below leads into
  // the list's block and must not be kept across a resize of the list.
  if (i < 0 || i >= PlotListCount(list)) return nullptr;
  return reinterpret_cast<PlotData *>(*list + 4 + static_cast<int32>(sizeof(PlotData)) * i);
}

MgErr PlotListResize(UHandle *list, int32 count) {
  if (!list || count < 0) return mgArgErr;
  const int32 old = PlotListCount(*list);
  // An unchanged count ends here only if there is a handle; a null list asked for 0 records still
  // goes on to VectorResize.
  if (count == old && *list) return mgNoErr;
  int32 n = count;
  int32 *np = &n;
  if (MgErr err = VectorResize(PlotDataTD(), list, &np)) return err;
  // Only records past the old count are initialized, so existing plots keep their style and name.
  // When the list shrinks the loop does not run.
  for (int32 i = old; i < count; ++i) {
    // The record is built in a local and copied in when complete, so a failure releases just this
    // one. After the memcpy the list owns the handles inside it, and `rec` must not be deflated
    // any more.
    PlotData rec{};
    if (MgErr err = InitPlot(&rec, i)) {
      DeflateData(PlotDataTD(), &rec, &rec + 1);
      return err;
    }
    std::memcpy(**list + 4 + static_cast<int32>(sizeof(PlotData)) * i, &rec, sizeof rec);
  }
  return mgNoErr;
}

MgErr GraphResizePlots(OHeap heap, int32 graph, int32 count, int32 minimum, Bool32 backUp) {
  if (count < 0 && minimum < 0) {
    CtrlDataFault(__FILE__, __LINE__, "a plot list of a negative size");
    return 1;
  }
  // Either number may be negative as long as the other is not: a count of -1 with a minimum of 2
  // gives 2 records.
  const int32 n = std::max(count, minimum);
  UHandle *list = GraphPlotList(heap, graph);
  if (!list) return mgArgErr;
  // Leaves before the backup, so a call that changes nothing records no undo step.
  if (n == PlotListCount(*list) && *list) return mgNoErr;
  // The backup has to precede the resize, as it is meant to hold the plots as they were.
  if (backUp && graph)
    if (MgErr err = GraphBackUp(heap, graph, kBackupPlotCount, 0)) return err;
  return PlotListResize(list, n);
}

int32 GraphVisibleLegendRows(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  const int32 legend = ObjFindPart(heap, graph, 32, 0);
  if (!legend) return 0;
  const int32 label = kx::ObjRec<GraphRec>(heap, graph)->legendLbl;
  const Rect lb = label && kx::ObjBodyFits(heap, label, 24) ? kx::PartHdr(heap, label)->bounds : Rect{};
  const Rect b = kx::PartHdr(heap, legend)->bounds;
  // With a label 14 high a row is 20, so a legend 60 high shows 60 / 20 = 3 rows. Without a usable
  // label the rectangle is empty and a row counts as 6.
  const int32 row = lb.bottom - lb.top + 6;
  return row > 0 ? std::max(0, (b.bottom - b.top) / row) : 0;
}

// ---- Waveform X values ----

int32 PlotVisibleRangeOf(float64 scaleMin, float64 scaleMax, float64 *x0, int32 *count, float64 dx) {
  if (*count <= 0) return 0;
  if (dx == 0) dx = 1;
  if (!std::isfinite(*x0)) *x0 = 0;
  // The scale may run either way, so its ends are put in order first; the direction of the data is
  // handled apart from this through dx.
  const float64 lo = std::min(scaleMin, scaleMax), hi = std::max(scaleMin, scaleMax);
  if (!std::isfinite(dx) || !(lo <= hi)) {
    *count = 0, *x0 = 0;
    return 0;
  }
  const int32 n = *count;
  const float64 first = *x0;
  float64 last = first + (n - 1) * dx;
  float64 start = first;
  int32 k = 0;
  bool changed = false;
  // With dx > 0 the near end faces lo; with dx < 0 it faces hi.
  const float64 nearEdge = dx > 0 ? lo : hi, farEdge = dx > 0 ? hi : lo;
  // True when the data misses the range entirely. For rising data that means it starts above hi or
  // ends below lo; for falling data the roles of first and last are exchanged.
  const bool before = dx > 0 ? first > hi || last < lo : last > hi || first < lo;
  if (before || !std::isfinite(last)) {
    *count = 0, *x0 = 0;
    return 0;
  }
  // The end is cut only if the point before the last is already past the far edge; otherwise the
  // last point is itself the one allowed beyond it. With x0 0, dx 1, 100 points and a scale from
  // 10.5 to 20.2, last goes from 99 to 21.
  if (dx > 0 ? last - dx > farEdge : last - dx < farEdge) {
    last = first + std::ceil((farEdge - first) / dx) * dx;  // the first point at or beyond the far edge
    changed = true;
  }
  // The same at the near end: the start moves only if the second point still falls short of the
  // edge. In the example floor(10.5) gives k = 10 and start = 10.
  if (dx > 0 ? first + dx < nearEdge : first + dx > nearEdge) {
    const float64 steps = std::floor((nearEdge - first) / dx);  // the last point at or before the near edge
    // Clamped while still a float64, because converting a value outside the int32 range is
    // undefined.
    k = static_cast<int32>(std::clamp(steps, 0.0, static_cast<float64>(n - 1)));
    start = first + k * dx;
    changed = true;
  }
  if (changed) {
    // Rounding keeps a quotient slightly below a whole number from losing a point. The example
    // gives 21 - 10 + 1 = 12 points, 10 to 21. The clamp to n - k below keeps k + count within the
    // caller's data.
    const float64 span = std::round((last - start) / dx) + 1;
    *count = static_cast<int32>(std::clamp(span, 0.0, static_cast<float64>(n - k)));
  }
  *x0 = start;
  // The caller must advance its Y data by this index, since x0 now belongs to sample k.
  return k;
}

int32 PlotVisibleRange(OHeap heap, int32 xScaleDSO, float64 *x0, int32 *count, float64 dx) {
  const ScaleData *d = ScaleAt(heap, xScaleDSO);
  if (!d) {
    *count = 0, *x0 = 0;
    return 0;
  }
  return PlotVisibleRangeOf(d->dMin, d->dMax, x0, count, dx);
}

namespace {
template <class T>
UPtr MakeIntRamp(float64 x0, float64 dx, int32 count) {
  if (count < 0 || count > 0x3FFFFFFF / static_cast<int32>(sizeof(T))) return nullptr;
  // At least one byte is requested, so a ramp of 0 values still gets a block and null means
  // failure only.
  UPtr p = AZNewPtr(std::max<int32>(1, count * static_cast<int32>(sizeof(T))));
  if (!p) return nullptr;
  // Integers are exact in float64 within the kinds' ranges; a value past
  // them (a caller's x0 or dx that does not fit) is held at the end.
  constexpr float64 lo = static_cast<float64>(std::numeric_limits<T>::min());
  constexpr float64 hi = static_cast<float64>(std::numeric_limits<T>::max());
  T *out = reinterpret_cast<T *>(p);
  for (int32 i = 0; i < count; ++i) {
    // Each value is computed from x0 and not from the one before, so errors do not add up. The
    // first is taken as x0 itself, because 0 times an infinite dx would be NaN.
    const float64 v = i ? x0 + i * dx : x0;
    // v == v is false only for NaN, which is stored as 0; the clamp keeps the conversion to T
    // defined for all other values.
    out[i] = v == v ? static_cast<T>(std::clamp(v, lo, hi)) : T{};
  }
  return p;
}
}  // namespace

UPtr MakeRampU16(float64 x0, float64 dx, int32 count) { return MakeIntRamp<uInt16>(x0, dx, count); }
UPtr MakeRampI32(float64 x0, float64 dx, int32 count) { return MakeIntRamp<int32>(x0, dx, count); }

UPtr MakeRampF64(float64 x0, float64 dx, int32 count) {
  if (count < 0 || count > 0x3FFFFFFF / 8) return nullptr;
  UPtr p = AZNewPtr(std::max<int32>(1, count * 8));
  if (!p) return nullptr;
  float64 *out = reinterpret_cast<float64 *>(p);
  float64 x = x0;
  for (int32 i = 0; i < count; ++i, x += dx) out[i] = x;
  return p;
}

UPtr GraphMakeXRamp(float64 x0, float64 dx, int32 count, Bool32 integers, int32 *stride, int32 *numType) {
  const float64 last = x0 + (count > 0 ? count - 1 : 0) * dx;
  // A ramp runs in one direction, so if both ends fit all values between them fit. NaN fails the
  // comparisons and leads to the float64 ramp.
  auto within = [&](float64 lo, float64 hi) { return x0 >= lo && x0 <= hi && last >= lo && last <= hi; };
  // The smallest kind that fits is chosen: x0 0 and dx 10 with 7000 points end at 69990, above
  // 65535, and so become int32. Without `integers` the step may have a fraction, which an integer
  // ramp would cut off.
  if (integers && within(0, 65535)) {
    *stride = 2, *numType = kNumU16;
    return MakeRampU16(x0, dx, count);
  }
  if (integers && within(-2147483648.0, 2147483647.0)) {
    *stride = 4, *numType = kNumI32;
    return MakeRampI32(x0, dx, count);
  }
  *stride = 8, *numType = kNumF64;
  return MakeRampF64(x0, dx, count);
}

void PlotDisposeTemp(UPtr *p) {
  if (p && *p) AZDisposePtr(*p);
  // Clearing the caller's pointer makes a second call harmless.
  if (p) *p = nullptr;
}

// ---- Mapping ----

void PlotDropDupPoints(PlotData *p) {
  const int32 n = ValidPoints(p);
  if (n < 2) return;
  int16 *x = Px(p), *y = Py(p);
  // k is the last point kept and never runs ahead of i, so the arrays are compacted in place. Only
  // neighbours are compared; a pixel visited again later stays.
  int32 k = 0;
  for (int32 i = 1; i < n; ++i) {
    if (x[i] == x[k] && y[i] == y[k]) continue;
    ++k;
    x[k] = x[i], y[k] = y[i];
  }
  // Only cnt shrinks; the handles and the counts in their headers keep their size.
  p->cnt = k + 1;
}

void PlotMergeRuns(PlotData *p) {
  const int32 n = ValidPoints(p);
  if (n < 3) return;
  int16 *x = Px(p), *y = Py(p);
  int32 k = 1;
  // (dx, dy) is the vector from the point before k to point k, that is, the whole run merged so
  // far. Merging moves point k to point i and lengthens this vector.
  int32 dx = x[1] - x[0], dy = y[1] - y[0];
  for (int32 i = 2; i < n; ++i) {
    const int32 sx = x[i] - x[k], sy = y[i] - y[k];
    bool merge;
    if (sx == 0) {
      // A vertical step joins a vertical run only in the same direction, so a turning point
      // survives: for y 0, 5, 3 in one column the 5 is kept. A step of zero length is a duplicate
      // and always merges.
      merge = sy == 0 || (dx == 0 && (dy == 0 || (sy > 0) == (dy > 0)));
      if (merge) dy += sy;
      else dx = 0, dy = sy;
    } else {
      const bool sameWay = dx == 0 || (sx > 0) == (dx > 0);
      // Horizontal runs merge at any length in one direction, sloped ones only if the step equals
      // the run so far. Points (0,0), (1,1), (2,2), (3,3), (4,4) become (0,0), (2,2), (4,4): after
      // the first merge the run is (2,2), which the next step (1,1) does not match, so a new run
      // begins.
      merge = (sy == 0 && dy == 0 && sameWay) || (sx == dx && sy == dy);
      if (merge) dx += sx, dy += sy;
      else dx = sx, dy = sy;
    }
    if (!merge) ++k;
    x[k] = x[i], y[k] = y[i];
  }
  p->cnt = k + 1;
}

int32 PlotDecimate(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const void *xData,
                   const void *yData, int32 xStride, int32 yStride, int32 count, int32 xType, int32 yType) {
  if (count <= 0) return SizePoints(plot, 0) ? 0 : kPlotMemFull;
  // The arrays are first sized for all points because every X pixel is needed to find the columns;
  // the last SizePoints gives back what the reduction freed.
  if (!SizePoints(plot, count)) return kPlotMemFull;
  int16 *px = Px(plot), *py = Py(plot);
  // A scale that cannot map the values empties the plot but still returns 0, as kPlotMemFull is
  // kept for lack of memory.
  if (ScaleValuesToPixels(heap, xScaleDSO, xType, xData, xStride, count, px, 2) != mgNoErr) {
    SizePoints(plot, 0);
    return 0;
  }
  const auto *y = static_cast<const uInt8 *>(yData);
  int32 out = BaseNum(yType) == kNumExt ? DecimateExt(heap, yScaleDSO, y, yStride, count, px, py)
                                        : DecimateByType(heap, yScaleDSO, yType, y, yStride, count, px, py);
  if (out == -2) return kPlotMemFull;
  if (out < 0) {
    CtrlDataFault(__FILE__, __LINE__, "a plot of a numeric kind that cannot be reduced");
    out = 0;
  }
  // cnt has to be set before PlotMergeRuns, which takes its number of points from it.
  plot->cnt = out;
  PlotMergeRuns(plot);
  return SizePoints(plot, plot->cnt) ? 0 : kPlotMemFull;
}

int32 PlotMapData(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const void *xData,
                  const void *yData, int32 xStride, int32 yStride, int32 count, int32 xType, int32 yType) {
  if (!plot) return kPlotMemFull;
  count = std::max(count, 0);
  if (!SizePoints(plot, count)) return kPlotMemFull;
  if (count == 0) return 0;
  const ScaleData *xs = ScaleAt(heap, xScaleDSO);
  if (!xs) return SizePoints(plot, 0) ? 0 : kPlotMemFull;
  // Dense means more than 2.4 points per pixel of the X scale: over 300 pixels, 800 points are
  // dense and 700 are not. Fills towards another plot and plots with kPlotKeepPoints are never
  // reduced.
  const bool dense = xs->funIdx == 0 && count > 2.4 * std::abs(static_cast<int32>(xs->rMax) - xs->rMin) &&
                     plot->fillStyle < 255 && !(plot->plotFlags & kPlotKeepPoints);
  // Markers and bars with a width mode are drawn at their own points, so reducing a column to its
  // extremes would make some vanish. Such plots lose only exact duplicates when dense.
  const bool plain = plot->pointStyle == 0 && (plot->fillStyle & 3) == 0;
  if (dense && plain)
    return PlotDecimate(heap, xScaleDSO, yScaleDSO, plot, xData, yData, xStride, yStride, count, xType, yType);
  if (ScaleValuesToPixels(heap, xScaleDSO, xType, xData, xStride, count, Px(plot), 2) != mgNoErr ||
      ScaleValuesToPixels(heap, yScaleDSO, yType, yData, yStride, count, Py(plot), 2) != mgNoErr)
    return SizePoints(plot, 0) ? 0 : kPlotMemFull;
  if (dense) PlotDropDupPoints(plot);
  return 0;
}

int32 PlotMapXYData(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const void *xData,
                    const void *yData, int32 xStride, int32 yStride, int32 count, int32 xType, int32 yType) {
  if (!plot) return kPlotMemFull;
  count = std::max(count, 0);
  if (!SizePoints(plot, count)) return kPlotMemFull;
  if (count == 0) return 0;
  if (ScaleValuesToPixels(heap, xScaleDSO, xType, xData, xStride, count, Px(plot), 2) != mgNoErr ||
      ScaleValuesToPixels(heap, yScaleDSO, yType, yData, yStride, count, Py(plot), 2) != mgNoErr)
    return SizePoints(plot, 0) ? 0 : kPlotMemFull;
  // Plots that must keep every point leave before either reduction, so point i of the plot still
  // matches element i of the data.
  if (plot->fillStyle >= 255 || (plot->plotFlags & kPlotKeepPoints)) return 0;
  // Step lines have a corner at each point, so merging a sloped run would change them: (0,0),
  // (1,1), (2,2) draws two steps but (0,0), (2,2) only one. They drop duplicates instead.
  if ((plot->fillStyle & 3) == 0 && plot->pointStyle == 0 && plot->interp != 1 && plot->interp != 3)
    PlotMergeRuns(plot);
  else
    PlotDropDupPoints(plot);
  return 0;
}

void PlotDataMinMax(const void *data, int32 stride, int32 count, int32 numType, float64 *min, float64 *max,
                    Bool32 *found, Bool32 logarithmic) {
  if (!data || count <= 0) return;
  const auto *p = static_cast<const uInt8 *>(data);
  const bool log = logarithmic != 0;
  float64 lo = 0, hi = 0;
  bool any = false;
  switch (BaseNum(numType)) {
    case kNumI8: MinMaxRun<int8>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumI16: MinMaxRun<int16>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumI32: MinMaxRun<int32>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumU8: MinMaxRun<uInt8>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumU16: MinMaxRun<uInt16>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumU32: MinMaxRun<uInt32>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumF32: MinMaxRun<float32>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumF64: MinMaxRun<float64>(p, stride, count, log, &lo, &hi, &any); break;
    case kNumExt: MinMaxExt(p, stride, count, log, &lo, &hi, &any); break;
    default: CtrlDataFault(__FILE__, __LINE__, "the range of a numeric kind a plot cannot hold"); return;
  }
  if (!any) return;
  // The first qualifying data replaces *min and *max, later calls widen them. A caller can
  // therefore go through several plots with the same variables, provided *found starts as 0.
  if (!*found) *min = lo, *max = hi;
  else *min = std::min(*min, lo), *max = std::max(*max, hi);
  *found = 1;
}

std::string PlotNameText(OHeap heap, int32 graph, int32 i) {
  UHandle *list = GraphPlotList(heap, graph);
  const PlotData *p = list ? PlotListEntry(*list, i) : nullptr;
  std::string s;
  if (p && p->plotName && *p->plotName && DSGetHandleSize(p->plotName) >= 4) {
    int32 n = 0;
    std::memcpy(&n, *p->plotName, 4);
    // The stored length is limited to the bytes the handle really holds before the cut to 253: a
    // length of 300 in a handle of 104 bytes gives 100 characters.
    n = std::clamp(n, 0, DSGetHandleSize(p->plotName) - 4);
    s.assign(reinterpret_cast<const char *>(*p->plotName + 4), static_cast<size_t>(std::min(n, 253)));
  }
  return s;
}
