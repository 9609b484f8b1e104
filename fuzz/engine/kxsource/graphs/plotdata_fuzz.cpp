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
//
// Charts (bit 1 of byte 0): a chart of any update mode and history shape
// (a point, a cluster, a vector or a matrix of points) whose history
// record holds arbitrary xValue, newcnt and insert, a length word that
// may not fit its buffer, arbitrary points, scales and flags, drawn
// as a live update and from Draw and then cleared. No read leaves the
// buffer (the sanitizers watch), a plot never holds more points than its
// arrays, a fitting history has no point left unpainted and a cleared one
// none at all.
//
// Attributes (bit 2 of byte 0): one read or write of any index of the
// group of a graph or chart of any type, the datum built from the input in
// the types of the attribute's template (strings, colour tables and marker
// lists as handles of the given bytes), on a graph with X, Y and Z scales,
// a plot area, plots, a colour table and a history. Nothing is read or
// written outside the datum and the graph's data (the sanitizers watch),
// the result holds only the attribute result bits, and every handle the
// datum holds afterwards is a live one.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxcharts.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxgraphattr.h"
#include "kxgraphdraw.h"
#include "kxintensity.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxscale.h"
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

// The chart's history shapes: a float64 point, a cluster of a float64
// and an int16, a vector of float32 points, a matrix of int32 points.
const uInt8 kPointTD[] = {4, 0, kTDF64, 0};
const uInt8 kClusterTD[] = {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDF64, 0, 4, 0, kTDI16, 0};
const uInt8 kVectorTD[] = {14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDF32, 0};
const uInt8 kMatrixTD[] = {18, 0, kTDArray, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDI32, 0};

constexpr int32 kHist = kList + 16;

void Charts(const uint8_t *p, const uint8_t *end) {
  static const bool classes = (InstallClassMethods(), true);
  (void)classes;
  const int16 types[] = {kChartSweep, kChartScope, kChartStrip};
  const int16 type = types[Take<uint8_t>(p, end) % 3];
  const uint8_t shape = Take<uint8_t>(p, end) % 4;
  const uint8_t bits = Take<uint8_t>(p, end);
  uInt32 flags = 0;
  if (bits & 1) flags |= kGraphFlagXAuto;
  if (bits & 2) flags |= kGraphFlagYAuto;
  if (bits & 4) flags |= kGraphFlagRedraw;
  if (bits & 8) flags |= kGraphFlagInteracting;
  const auto pick = [](const uInt8 *t, size_t n) { return std::vector<uInt8>(t, t + n); };
  std::vector<uInt8> td = shape == 0   ? pick(kPointTD, sizeof kPointTD)
                          : shape == 1 ? pick(kClusterTD, sizeof kClusterTD)
                          : shape == 2 ? pick(kVectorTD, sizeof kVectorTD)
                                       : pick(kMatrixTD, sizeof kMatrixTD);
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  std::vector<uInt8> block(kHist + 32);
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
  auto map = [&](int32 at) -> ScaleData & { return *reinterpret_cast<ScaleData *>(block.data() + at); };
  const int32 graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
  kx::ObjRec<GraphRec>(fp, graph)->graphType = type;
  kx::ObjRec<GraphRec>(fp, graph)->dsOffset = kList;
  kx::ObjRec<GraphRec>(fp, graph)->histDSOffset = kHist;
  kx::PartHdr(fp, graph)->flags = static_cast<int32>(flags);
  int32 list = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, list) = 0;
  for (int32 at : {kX, kY}) {
    ScaleData &d = map(at);
    d = ScaleData{};
    d.dMin = Take<double>(p, end), d.dMax = Take<double>(p, end), d.dMultiplier = 1;
    d.rMin = static_cast<int16>(Take<int16>(p, end) % 2000);
    d.rMax = static_cast<int16>(Take<int16>(p, end) % 2000);
    d.funIdx = Take<uint8_t>(p, end) & 1;
    const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
    kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
    kx::ObjRec<ScaleRec>(fp, s)->activeMarker = -1;
    ObjPartHeader *h = kx::PartHdr(fp, s);
    h->owner = graph, h->partID = static_cast<int16>(at == kX ? kPartXScale : kPartYScale), h->partOrder = 0;
    ObjListInsert(fp, &list, s, ObjListCount(fp, list));
  }
  kx::ObjRec<GraphRec>(fp, graph)->ddo.grouper.partsList = list;
  auto &hist = *reinterpret_cast<StripChartHistory *>(block.data() + kHist);
  hist.total = Take<int32>(p, end), hist.held = Take<int32>(p, end), hist.next = Take<int32>(p, end);
  const int32 bytes = std::min<int32>(Take<uInt16>(p, end), 1 << 14);
  hist.buffer = DSNewHClr(std::max(bytes, 0));
  if (hist.buffer) {
    const size_t n = std::min<size_t>(static_cast<size_t>(end - p), static_cast<size_t>(bytes));
    if (n) std::memcpy(*hist.buffer, p, n);
  }
  const int32 fromDraw = bits & 16 ? 1 : 0;
  const int32 r = DrawGraphPlots(fp, graph, td.data(), nullptr, fromDraw);
  Check((r & ~(0x10 | 0x20000)) == 0);
  ChartShape cs;
  ConstTDPtr elem = td.data();
  const int32 layout = GraphClassifyByType(type, flags, &elem);
  const bool fits = ChartHistoryShape(hist.buffer, layout, elem, &cs);
  if (UHandle *plots = GraphPlotList(fp, graph)) {
    for (int32 i = 0; i < PlotListCount(*plots); ++i) {
      const PlotData *pd = PlotListEntry(*plots, i);
      Check(pd->cnt >= 0 && (!pd->x || 4 + 2 * pd->cnt <= DSGetHandleSize(pd->x)));
      Check(!fits || pd->cnt <= cs.length + 2);
    }
  }
  if (fits && !(r & 0x10)) Check(hist.held == 0);
  DrawGraphPlots(fp, graph, td.data(), nullptr, !fromDraw);
  if (ClearChartHistory(fp, graph) == 0) {
    Check(hist.total == 0 && hist.held == 0 && hist.next == 0);
    if (UHandle *plots = GraphPlotList(fp, graph))
      for (int32 i = 0; i < PlotListCount(*plots); ++i) Check(PlotListEntry(*plots, i)->cnt == 0);
  }
  if (UHandle *plots = GraphPlotList(fp, graph)) {
    PlotListResize(plots, 0);
    if (*plots) DSDisposeHandle(*plots);
  }
  if (hist.buffer) DSDisposeHandle(hist.buffer);
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
  DisposeOHeap(fp);
}

// A datum of descriptor td at p from the input; handles made for arrays
// and strings. Disposes them again with `dispose`.
void BuildDatum(ConstTDPtr td, uInt8 *p, const uint8_t *&in, const uint8_t *end, bool dispose) {
  td = TDStripNames(td);
  const int32 code = TDCode(td);
  if (code == kTDCluster) {
    int32 at = 0;
    ConstTDPtr e = TDElem(td, 0);
    for (int32 k = 0; k < TDCount(td); ++k, e = TDNext(e)) {
      ConstTDPtr s = TDStripNames(e);
      at = AlignDatum(s, at);
      BuildDatum(s, p + at, in, end, dispose);
      at += DataSize(s);
    }
    return;
  }
  if (code == kTDArray || code == kTDString) {
    UHandle h = nullptr;
    if (dispose) {
      std::memcpy(&h, p, sizeof h);
      if (h) {
        Check(DSGetHandleSize(h) >= 4);
        DSDisposeHandle(h);
      }
      return;
    }
    ConstTDPtr elem = code == kTDArray ? TDStripNames(TDArrayElem(td)) : nullptr;
    const int32 esize = elem ? std::max(DataSize(elem), 1) : 1, start = elem ? AlignDatum(elem, 4) : 4;
    const int32 n = std::min<int32>(Take<uInt16>(in, end) % 400, static_cast<int32>((end - in) / esize));
    h = DSNewHClr(start + n * esize);
    if (!h) return;
    std::memcpy(*h, &n, 4);
    if (n) std::memcpy(*h + start, in, static_cast<size_t>(n * esize)), in += n * esize;
    std::memcpy(p, &h, sizeof h);
    return;
  }
  const int32 size = std::max(DataSize(td), 0);
  for (int32 i = 0; i < size && in < end; ++i) p[i] = *in++;
}

void Attributes(const uint8_t *p, const uint8_t *end) {
  static const bool classes = (InstallClassMethods(), true);
  (void)classes;
  const int16 types[] = {0, 1, 2, 3, 4, 101, 102, 103, 104, 105, 106, 201};
  const int16 type = types[Take<uint8_t>(p, end) % 12];
  const int32 index = Take<uint8_t>(p, end) % 72;
  const int32 read = Take<uint8_t>(p, end) & 1;
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  const int32 kZ = kList + 16, kColor = kZ + 96, kHistAt = kColor + 16;
  std::vector<uInt8> block(kHistAt + 32);
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
  auto map = [&](int32 at) -> ScaleData & { return *reinterpret_cast<ScaleData *>(block.data() + at); };
  const int32 graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
  {
    GraphRec &g = *kx::ObjRec<GraphRec>(fp, graph);
    g.graphType = type, g.dsOffset = kList, g.histDSOffset = kHistAt, g.colorDSO = kColor;
    g.activePlot = Take<uint8_t>(p, end) % 4;
  }
  kx::PartHdr(fp, graph)->flags = static_cast<int32>(Take<uInt32>(p, end) & ~kObjFlagHidden);
  int32 list = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, list) = 0;
  auto add = [&](int32 part, int32 id) {
    ObjPartHeader *h = kx::PartHdr(fp, part);
    h->owner = graph, h->partID = static_cast<int16>(id), h->partOrder = 0;
    ObjListInsert(fp, &list, part, ObjListCount(fp, list));
  };
  for (int32 at : {kX, kY, kZ}) {
    ScaleData &d = map(at);
    d = ScaleData{};
    d.dMin = Take<double>(p, end), d.dMax = Take<double>(p, end), d.dMultiplier = 1;
    d.rMin = 0, d.rMax = 100;
    const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
    kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
    kx::ObjRec<ScaleRec>(fp, s)->activeMarker = -1;
    add(s, at == kX ? kPartXScale : at == kY ? kPartYScale : kPartZScale);
  }
  map(kZ).List = AZNewHClr(4);
  const int32 area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
  kx::PartHdr(fp, area)->bounds = Rect{0, 0, 50, 50};
  add(area, 28);
  kx::ObjRec<GraphRec>(fp, graph)->ddo.grouper.partsList = list;
  auto *ir = reinterpret_cast<IntensityRec *>(block.data() + kColor);
  ir->colorTable = DSNewHClr(kIntensityTableBytes);
  const int32 colours = kIntensityColors;
  std::memcpy(*ir->colorTable, &colours, 4);
  auto &hist = *reinterpret_cast<StripChartHistory *>(block.data() + kHistAt);
  hist.buffer = DSNewHClr(4 + 8 * 8);
  const int32 eight = 8;
  std::memcpy(*hist.buffer, &eight, 4);
  UHandle &plots = *reinterpret_cast<UHandle *>(block.data() + kList);
  Check(PlotListResize(&plots, 2) == 0);

  const AttrGroup *g = GraphAttrGroupOf(fp, graph);
  Check(g != nullptr);
  ConstTDPtr tmpl = TDStripNames(TDTableEntry(g->templateIndex));
  // The template's element at the index (depth-first).
  ConstTDPtr td = nullptr;
  std::vector<ConstTDPtr> order;
  auto walk = [&](auto &&self, ConstTDPtr c) -> void {
    ConstTDPtr e = TDElem(c, 0);
    for (int32 k = 0; k < TDCount(c); ++k, e = TDNext(e)) {
      order.push_back(TDStripNames(e));
      if (TDCode(TDStripNames(e)) == kTDCluster) self(self, TDStripNames(e));
    }
  };
  walk(walk, tmpl);
  if (index < static_cast<int32>(order.size())) td = order[static_cast<size_t>(index)];
  std::vector<uInt8> datum(512 + 16, 0);
  if (td) BuildDatum(td, datum.data(), p, end, false);
  DDOAttrCallRec rec{};
  rec.readFlag = read, rec.lastItem = 1, rec.index = index, rec.datum = datum.data();
  const int32 r = GraphGroupAttr(fp, graph, &rec);
  Check((r & ~(0x10 | 0x80 | 0x100 | 0x200 | 0x10000 | 0x20000)) == 0);
  if (td) {
    const uint8_t *none = end;
    BuildDatum(td, datum.data(), none, end, true);
  }
  PlotListResize(&plots, 0);
  if (plots) DSDisposeHandle(plots);
  if (map(kZ).List) AZDisposeHandle(map(kZ).List);
  if (ir->colorTable) DSDisposeHandle(ir->colorTable);
  if (hist.buffer) DSDisposeHandle(hist.buffer);
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
  DisposeOHeap(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > 1 << 16) return 0;
  if (data[0] & 4) Attributes(data + 1, data + size);
  else if (data[0] & 2) Charts(data + 1, data + size);
  else if (data[0] & 1) Mapping(data + 1, data + size);
  else Layouts(data + 1, data + size);
  return 0;
}
