// Plot data access over arbitrary input: the layout of any descriptor the
// verifier accepts on any kind of graph, and the mapping of arbitrary data
// (NaN, infinities, every numeric kind, large counts) through arbitrary
// scales with every plot style. The layout is always one of 0 to 18 and
// leaves the descriptor pointer inside the descriptor; a mapped plot never
// holds more points than it was given, a reduced one at most two a pixel
// column; the visible range stays within the data.
//
// Input: byte 0 picks the part. Layouts: int16 graph type, uint32 flags,
// then the descriptor. Mapping: the X and Y scales (float64 ends, int16
// pixel ends, a logarithmic flag each), the kinds of X and Y, the plot's
// interpolation, point style, fill style and flags, x0 and dx, then the
// values (X and Y interleaved by kind).
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxplotdata.h"
#include "kxrunctl.h"
#include "kxscalemap.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgobjheap.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

template <class T>
T Take(const uint8_t *&p, const uint8_t *end) {
  T v{};
  if (end - p >= static_cast<ptrdiff_t>(sizeof v)) std::memcpy(&v, p, sizeof v), p += sizeof v;
  return v;
}

void Layouts(const uint8_t *p, const uint8_t *end) {
  const int16 type = Take<int16>(p, end);
  const uInt32 flags = Take<uInt32>(p, end);
  const int32 size = static_cast<int32>(end - p);
  if (size < 4 || size > 32767) return;
  std::vector<uInt8> td(p, end);
  const int32 sane = CheckTDSaneSized(td.data(), size);
  if ((sane & ~kTDSaneTolerated) != 0 || TDSize(td.data()) > size) return;
  ConstTDPtr at = td.data();
  const int32 layout = GraphClassifyByType(type, flags, &at);
  Check(layout >= kLayoutNone && layout <= kLayoutChartMatrix);
  Check(at >= td.data() && at < td.data() + TDSize(td.data()));
  if (layout != kLayoutNone) Check(TDSize(at) >= 4 && at + TDSize(at) <= td.data() + TDSize(td.data()));
}

constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
constexpr int32 kX = kAt, kY = kAt + 96, kList = kAt + 192;

struct Space {
  OHeap fp = NewOHeap(1000, kOHeapKindFPHP, 132, 126);
  std::vector<uInt8> block = std::vector<uInt8>(kList + 16);
  Space() { ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0); }
  ~Space() {
    PlotListResize(&List(), 0);
    if (List()) DSDisposeHandle(List());
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    DisposeOHeap(fp);
  }
  UHandle &List() { return *reinterpret_cast<UHandle *>(block.data() + kList); }
  ScaleData &Map(int32 at) { return *reinterpret_cast<ScaleData *>(block.data() + at); }
};

const int32 kKinds[] = {kNumI8, kNumI16, kNumI32, kNumU8, kNumU16, kNumU32, kNumF32, kNumF64, kNumExt,
                        kNumF64 | 0x10, kNumI64};

void Mapping(const uint8_t *p, const uint8_t *end) {
  Space s;
  for (int32 at : {kX, kY}) {
    ScaleData &d = s.Map(at);
    d = ScaleData{};
    d.dMin = Take<double>(p, end), d.dMax = Take<double>(p, end), d.dMultiplier = 1;
    d.rMin = static_cast<int16>(Take<int16>(p, end) % 2000);
    d.rMax = static_cast<int16>(Take<int16>(p, end) % 2000);
    d.funIdx = Take<uint8_t>(p, end) & 1;
  }
  const int32 xType = kKinds[Take<uint8_t>(p, end) % 11], yType = kKinds[Take<uint8_t>(p, end) % 11];
  Check(PlotListResize(&s.List(), 1) == 0);
  PlotData *plot = PlotListEntry(s.List(), 0);
  plot->interp = Take<uint8_t>(p, end) % 5;
  plot->pointStyle = Take<uint8_t>(p, end) % 3;
  plot->fillStyle = Take<uint8_t>(p, end) % 2 ? 256 : Take<uint8_t>(p, end) & 0x7F;
  plot->plotFlags = Take<uint8_t>(p, end) & 1;
  double x0 = Take<double>(p, end), dx = Take<double>(p, end);
  const int32 xs = NumSize(xType & ~0x10), ys = NumSize(yType & ~0x10);
  const int32 count = static_cast<int32>((end - p) / (xs + ys));
  std::vector<uInt8> data(p, end);
  data.resize(data.size() + 16);  // never empty: the values' pointers stay inside it
  const uInt8 *x = data.data(), *y = data.data() + xs;
  const int32 stride = xs + ys;

  const int32 r = PlotMapData(s.fp, kX, kY, plot, x, y, stride, stride, count, xType, yType);
  Check(r == 0 || r == kPlotMemFull);
  plot = PlotListEntry(s.List(), 0);
  Check(plot->cnt >= 0 && plot->cnt <= count);
  const ScaleData &xd = s.Map(kX);
  const bool reduced = plot->pointStyle == 0 && (plot->fillStyle & 3) == 0 && plot->fillStyle < 255 &&
                       !(plot->plotFlags & 1) && xd.funIdx == 0 && count > 2.4 * std::abs(xd.rMax - xd.rMin);
  // Two a column over the columns the pixels can take (clamped to +-15000
  // and the missing-point mark).
  if (reduced && r == 0) Check(plot->cnt <= 2 * (30001 + 1));
  Check(PlotMapXYData(s.fp, kX, kY, plot, x, y, stride, stride, count, xType, yType) != 1);
  plot = PlotListEntry(s.List(), 0);
  Check(plot->cnt >= 0 && plot->cnt <= count);

  double lo = 0, hi = 0;
  Bool32 found = 0;
  PlotDataMinMax(y, stride, count, yType, &lo, &hi, &found, s.Map(kY).funIdx);
  if (found) Check(std::isfinite(lo) && std::isfinite(hi) && lo <= hi);

  int32 n = count;
  const int32 first = PlotVisibleRange(s.fp, kX, &x0, &n, dx);
  Check(first >= 0 && n >= 0 && first + n <= std::max(count, 0));
  if (n > 0 && n <= 100000) {
    int32 rs = 0, rt = 0;
    UPtr ramp = GraphMakeXRamp(x0, dx == 0 ? 1 : dx, n, Take<uint8_t>(p, end) & 1, &rs, &rt);
    if (ramp) Check(PlotMapData(s.fp, kX, kY, plot, ramp, y, rs, stride, std::min(n, count), rt, yType) != 1);
    PlotDisposeTemp(&ramp);
    Check(ramp == nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > 1 << 16) return 0;
  if (data[0] & 1) Mapping(data + 1, data + size);
  else Layouts(data + 1, data + size);
  return 0;
}
