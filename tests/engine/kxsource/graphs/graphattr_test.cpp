// Graph and chart attributes: the group by graph type, the scale cluster's
// range, scaling and autoscale rules, the active plot's style with its
// limits and defaults, grid colours, the colour table and the colour
// scale's whole cluster, a chart's history written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "databuild.h"
#include "kxcharts.h"
#include "kxgraphattr.h"
#include "kxgraphunits.h"
#include "kxinstrrec.h"
#include "kxintensity.h"
#include "kxplotpaint.h"
#include "kxscale.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "plotfixture.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using plottest::Graph;

// graphattr indices.
constexpr int32 kGrid = 10, kGridX = 11, kX = 13, kY = 29, kActive = 45, kPlotInfo = 47;

struct Attr : Graph {
  explicit Attr(int16 type = kGraphWaveform) : Graph(type) {
    AddScale(kPartXScale, kX_);
    AddScale(kPartYScale, kY_);
    SetX(0, 10, 0, 100);
    SetY(0, 3, 100, 0);
  }
  static constexpr int32 kX_ = plottest::Graph::kX, kY_ = plottest::Graph::kY;
  int32 Call(int32 index, void *datum, bool read) {
    DDOAttrCallRec rec{};
    rec.readFlag = read ? 1 : 0;
    rec.lastItem = 1;
    rec.index = index;
    rec.datum = datum;
    return GraphGroupAttr(fp, graph, &rec);
  }
  template <class T>
  int32 Write(int32 index, T v) {
    return Call(index, &v, false);
  }
  template <class T>
  T Read(int32 index) {
    T v{};
    Call(index, &v, true);
    return v;
  }
};

TEST(GraphAttr, TheGroupFollowsTheGraphType) {
  const struct {
    int32 type;
    const AttrGroup *group;
  } cases[] = {{0, &kGraphAttrGroup},         {1, &kGraphAttrGroup},         {2, &kGraphAttrGroup},
               {3, &kIGraphAttrGroup},        {4, &kIGraphAttrGroup},        {101, &kChartAttrGroup},
               {103, &kChartAttrGroup},       {150, &kChartAttrGroup},       {104, &kIChartAttrGroup},
               {106, &kIChartAttrGroup},      {201, &kGraphAttrGroup}};
  for (const auto &c : cases) EXPECT_EQ(GraphAttrGroupOfType(c.type), c.group) << c.type;
  // Every group's count is its template's, the chart's plus its history.
  for (const AttrGroup *g : {&kGraphAttrGroup, &kChartAttrGroup, &kIGraphAttrGroup, &kIChartAttrGroup})
    EXPECT_EQ(CountClusterEltsDeep(TDStripNames(TDTableEntry(g->templateIndex))) + (g == &kChartAttrGroup),
              g->count)
        << g->name;
  Attr a;
  uInt32 v = 0;
  EXPECT_EQ(a.Call(56, &v, true), 0);  // past graphattr: refused
  EXPECT_EQ(a.Call(-1, &v, true), 0);
}

TEST(GraphAttr, ScaleRangeEndsOneAtATimeOrTogether) {
  Attr a;
  // Low end 5 on a range ending at 3: the high end is pulled to 5.5.
  a.SetX(0, 3, 0, 100);
  EXPECT_NE(a.Write<float64>(kX + 10, 5.0) & 0x200, 0);
  EXPECT_EQ(a.Read<float64>(kX + 10), 5);
  EXPECT_EQ(a.Read<float64>(kX + 11), 5.5);
  // High end 0 with the low end 0: -1 to 0.
  a.SetX(0, 3, 0, 100);
  a.Write<float64>(kX + 11, 0.0);
  EXPECT_EQ(a.Read<float64>(kX + 10), -1);
  EXPECT_EQ(a.Read<float64>(kX + 11), 0);
  // The range cluster sets both ends at once; a NaN end keeps its own.
  a.SetX(0, 3, 0, 100);
  float64 range[3] = {2, 8, 1};
  a.Call(kX + 9, range, false);
  EXPECT_EQ(a.Read<float64>(kX + 10), 2);
  EXPECT_EQ(a.Read<float64>(kX + 11), 8);
  range[0] = NAN, range[1] = 9;
  a.Call(kX + 9, range, false);
  EXPECT_EQ(a.Read<float64>(kX + 10), 2);
  EXPECT_EQ(a.Read<float64>(kX + 11), 9);
  // User units: value * multiplier + offset.
  EXPECT_NE(a.Write<float64>(kX + 4, 2.0), 0);
  EXPECT_EQ(a.Read<float64>(kX + 11), 18);
  EXPECT_EQ(a.Write<float64>(kX + 4, 0.0), 0);  // a zero multiplier is ignored
  EXPECT_EQ(a.Write<float64>(kX + 3, NAN), 0);  // a NaN offset too
  EXPECT_EQ(a.Read<float64>(kX + 4), 2);
  EXPECT_EQ(a.Read<float64>(kX + 3), 0);
}

TEST(GraphAttr, ScaleFormatAndIncrement) {
  Attr a;
  const int32 xs = ObjFindPart(a.fp, a.graph, kPartXScale, 0);
  // The format: kind and precision each written, read back.
  const uInt8 kind = a.Read<uInt8>(kX + 7);
  EXPECT_NE(a.Write<uInt8>(kX + 8, 3), 0);
  EXPECT_EQ(a.Read<uInt8>(kX + 8), 3);
  EXPECT_EQ(a.Read<uInt8>(kX + 7), kind);
  EXPECT_EQ(a.Write<uInt8>(kX + 8, 3), 0);  // unchanged
  // The increment only on a scale that shows labels.
  a.SetX(0, 10, 0, 100);
  a.Map(Graph::kX).dIncr = 1;
  EXPECT_EQ(a.Write<float64>(kX + 12, 5.0), 0);
  kx::PartHdr(a.fp, xs)->flags |= kScaleFlagLabels;
  EXPECT_NE(a.Write<float64>(kX + 12, 5.0), 0);
  EXPECT_EQ(a.Read<float64>(kX + 12), 5);
  EXPECT_EQ(a.Write<float64>(kX + 12, -1.0), 0);
  EXPECT_EQ(a.Write<float64>(kX + 12, NAN), 0);
}

TEST(GraphAttr, AutoscaleOnceLeavesTheBitAsItWas) {
  Attr a;
  EXPECT_EQ(a.Read<uInt8>(kY + 1), 0);
  a.Write<uInt8>(kY + 1, 2);
  EXPECT_EQ(a.Read<uInt8>(kY + 1), 2);
  EXPECT_TRUE(a.Flags() & kGraphFlagYAuto);
  a.Write<uInt8>(kY + 1, 0);
  a.Write<uInt8>(kY + 1, 1);
  EXPECT_FALSE(a.Flags() & kGraphFlagYAuto);
  EXPECT_FALSE(a.Flags() & kGraphFlagInteracting);
  a.Write<uInt8>(kY + 1, 7);  // other values do nothing
  EXPECT_EQ(a.Read<uInt8>(kY + 1), 0);
  // A chart's X scale may not be logarithmic; a graph's may.
  EXPECT_NE(a.Write<uInt8>(kX + 14, 1), 0);
  EXPECT_EQ(a.Read<uInt8>(kX + 14), 1);
}

TEST(GraphAttr, PlotStyleLimitsAndDefaults) {
  Attr a;
  a.Plot(1).color = 0x00FF00;
  a.Rec().activePlot = 1;
  EXPECT_EQ(a.Read<uInt32>(kPlotInfo + 1), 0x00FF00u);
  // Point style n stores glyph n + 3; 17 (glyph 20) is refused.
  EXPECT_NE(a.Write<uInt8>(kPlotInfo + 3, 1), 0);
  EXPECT_EQ(a.Plot(1).pointStyle, 4);
  EXPECT_EQ(a.Write<uInt8>(kPlotInfo + 3, 17), 0);
  EXPECT_EQ(a.Plot(1).pointStyle, 4);
  const struct {
    int32 elem;
    int32 value;
    bool taken;
  } limits[] = {{2, 3, true}, {2, 4, false}, {4, 4, true}, {4, 5, false}, {6, 5, true}, {6, 6, false}};
  for (const auto &l : limits) {
    const int32 r = a.Write<uInt8>(kPlotInfo + l.elem, static_cast<uInt8>(l.value));
    EXPECT_EQ(r != 0, l.taken) << l.elem << " " << l.value;
  }
  // A colour with its high byte set is ignored.
  EXPECT_EQ(a.Write<uInt32>(kPlotInfo + 1, 0x1000001), 0);
  // Fill to another plot; fills to itself or past the plots are refused.
  EXPECT_NE(a.Write<int16>(kPlotInfo + 8, 0), 0);
  EXPECT_EQ(a.Read<int16>(kPlotInfo + 8), 0);
  EXPECT_EQ(a.Write<int16>(kPlotInfo + 8, 1), 0);
  EXPECT_EQ(a.Write<int16>(kPlotInfo + 8, 5), 0);
  EXPECT_NE(a.Write<int16>(kPlotInfo + 8, -2), 0);
  EXPECT_EQ(a.Read<int16>(kPlotInfo + 8), -2);
  // Past the last plot: the defaults read, writes change nothing.
  a.Write<uInt32>(kActive, 7);
  EXPECT_EQ(a.Read<uInt32>(kActive), 7u);
  const struct {
    int32 elem;
    float64 value;
  } defaults[] = {{1, 0xFFFFFF}, {2, 2}, {3, 0}, {4, 0}, {5, 0xFFFFFF}, {6, 1}, {7, 0}, {8, -1}};
  ConstTDPtr info = TDStripNames(TDTableEntry(kGraphAttrGroup.templateIndex));
  for (const auto &d : defaults) {
    uInt8 datum[8] = {};
    ConstTDPtr e = TDElem(TDStripNames(TDElem(info, 11)), d.elem - 1);  // the plot cluster's member
    EXPECT_EQ(a.Call(kPlotInfo + d.elem, datum, true), 0);
    float64 v = 0;
    switch (TDCode(TDStripNames(e))) {
      case kTDU32: { uInt32 w; std::memcpy(&w, datum, 4); v = w; break; }
      case kTDU8: v = datum[0]; break;
      case kTDI16: { int16 w; std::memcpy(&w, datum, 2); v = w; break; }
      default: ADD_FAILURE();
    }
    EXPECT_EQ(v, d.value) << d.elem;
  }
  EXPECT_EQ(a.Write<uInt32>(kPlotInfo + 1, 0x123456), 0);
}

TEST(GraphAttr, PlotAreaSizeGrowsTheFrame) {
  Attr a;
  const int32 area = NewOHeapObj(a.fp, kCosmBgColor + 4, kClassCosmetic);
  kx::PartHdr(a.fp, area)->bounds = Rect{10, 10, 60, 110};
  a.AddPart(area, 28);
  const int32 frame = NewOHeapObj(a.fp, kCosmBgColor + 4, kClassCosmetic);
  kx::PartHdr(a.fp, frame)->bounds = Rect{0, 0, 70, 120};
  a.AddPart(frame, 9);
  uInt32 size[2] = {};
  EXPECT_EQ(a.Call(0, size, true), 0);
  EXPECT_EQ(size[0], 100u);
  EXPECT_EQ(size[1], 50u);
  const struct {
    int32 index;
    uInt32 value;
    int16 right, bottom;
  } writes[] = {{1, 150, 160, 60}, {2, 2, 160, 15}, {2, 100000, 160, 16010}, {1, 150, 160, 16010}};
  for (const auto &w : writes) {
    a.Write<uInt32>(w.index, w.value);
    EXPECT_EQ(kx::PartHdr(a.fp, area)->bounds.right, w.right) << w.index << " " << w.value;
    EXPECT_EQ(kx::PartHdr(a.fp, area)->bounds.bottom, w.bottom) << w.index << " " << w.value;
  }
  EXPECT_EQ(kx::PartHdr(a.fp, frame)->bounds.right, 170);
  // On a stacked chart an active plot that names no plot writes nothing.
  a.Rec().graphType = kChartStrip;
  a.Flags() |= kGraphFlagStacked;
  a.Rec().activePlot = 3;
  EXPECT_EQ(a.Write<uInt32>(1 + 0, 80), 0);
}

// The transposed attribute of a waveform graph: 2-D data are read by
// columns (type 2) or rows (type 1); a 1-D array ignores it.
TEST(GraphAttr, TransposedWaveformsOnlyFor2DData) {
  Attr a;
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  kx::OHeapWord(a.fp, OHeapRoot(a.fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
  Rec(vi)->fpHeap = reinterpret_cast<UHandle>(a.fp);
  ASSERT_EQ(TMNewVI(vi), 0);
  std::vector<uInt8> vector = datatest::Arr({-1}, datatest::Num(kTDF64));
  std::vector<uInt8> matrix = datatest::Arr({-1, -1}, datatest::Num(kTDF64));
  auto &typeDesc = kx::ObjRec<DataDisplayObjectRec>(a.fp, a.graph)->typeDesc;
  typeDesc = TMAddTypeDesc(a.fp, vector.data());
  EXPECT_EQ(a.Write<uInt8>(5, 1), 0);
  EXPECT_EQ(a.Rec().graphType, kGraphWaveform);
  typeDesc = TMAddTypeDesc(a.fp, matrix.data());
  EXPECT_NE(a.Write<uInt8>(5, 1), 0);
  EXPECT_EQ(a.Rec().graphType, kGraphWaveformColumns);
  EXPECT_EQ(a.Read<uInt8>(5), 1);
  EXPECT_EQ(a.Write<uInt8>(5, 1), 0);  // unchanged
  EXPECT_NE(a.Write<uInt8>(5, 0), 0);
  EXPECT_EQ(a.Rec().graphType, kGraphWaveform);
  const struct {
    int32 layout;
    bool can;
  } layouts[] = {{kLayoutWaveform, false}, {kLayoutWaveformMatrix, true}, {kLayoutWaveformMatrixX0, true},
                 {kLayoutIntensityChart, true}, {kLayoutIntensity, true}, {kLayoutChartMatrix, true},
                 {kLayoutXYArrays, false}, {kLayoutNone, false}};
  for (const auto &l : layouts) EXPECT_EQ(GraphCanTranspose(l.layout) != 0, l.can) << l.layout;
  TMDisposeVI(vi);
  AZDisposeHandle(vi);
}

TEST(GraphAttr, GridColoursAsACluster) {
  Attr a;
  uInt32 grid[2] = {0x112233, 0x1000001};  // the second one ignored
  a.Rec().yGridColor = 0x445566;
  EXPECT_NE(a.Call(kGrid, grid, false), 0);
  EXPECT_EQ(a.Rec().xGridColor, 0x112233u);
  EXPECT_EQ(a.Rec().yGridColor, 0x445566u);
  EXPECT_EQ(a.Read<uInt32>(kGridX), 0x112233u);
  EXPECT_TRUE(a.Flags() & kGraphFlagRedraw);
}

TEST(GraphAttr, ColourTableAndTheWholeColourScale) {
  Attr a(kGraphIntensity);
  const int32 z = a.AddScale(kPartZScale, Graph::kZ);
  a.SetX(0, 10, 0, 100);
  Graph::Set(a.Map(Graph::kZ), 0, 100, 0, 100, 0);
  a.Rec().colorDSO = Graph::kColor;
  auto *rec = reinterpret_cast<IntensityRec *>(a.block.data() + Graph::kColor);
  rec->colorTable = DSNewHClr(kIntensityTableBytes);
  const int32 n = kIntensityColors;
  std::memcpy(*rec->colorTable, &n, 4);
  // 300 colours: the first 256 stored, each without its high byte.
  UHandle in = DSNewHandle(4 + 4 * 300);
  const int32 three = 300;
  std::memcpy(*in, &three, 4);
  for (int32 i = 0; i < 300; ++i) {
    const uInt32 c = 0xAB000000u | static_cast<uInt32>(i);
    std::memcpy(*in + 4 + 4 * i, &c, 4);
  }
  EXPECT_NE(a.Call(66, &in, false), 0);
  EXPECT_TRUE(kx::PartHdr(a.fp, z)->flags & kZScaleExplicitTable);
  EXPECT_EQ(a.Read<uInt8>(65), 1);
  UHandle out = nullptr;
  EXPECT_EQ(a.Call(66, &out, true), 0);
  ASSERT_NE(out, nullptr);
  int32 count = 0;
  std::memcpy(&count, *out, 4);
  EXPECT_EQ(count, 256);
  uInt32 last = 0;
  std::memcpy(&last, *out + 4 + 4 * 255, 4);
  EXPECT_EQ(last, 255u);
  EXPECT_EQ(a.Call(66, &in, false), 0);  // the same colours: no change
  // The whole colour-scale cluster read and written back in its layout:
  // the markers handle lies at its own place, not over the datum's start.
  a.Map(Graph::kZ).List = AZNewHClr(4);
  // Member offsets as the data layout gives them.
  ConstTDPtr zc = TDStripNames(TDElem(TDStripNames(TDTableEntry(kIGraphAttrGroup.templateIndex)), 9));
  int32 offsets[4] = {}, at = 0;
  ConstTDPtr m = TDElem(zc, 0);
  for (int32 k = 0; k < 4; ++k, m = TDNext(m)) {
    at = AlignDatum(TDStripNames(m), at);
    offsets[k] = at;
    at += DataSize(TDStripNames(m));
  }
  std::vector<uInt8> whole(256, 0);
  EXPECT_EQ(a.Call(45, whole.data(), true), 0);
  EXPECT_EQ(whole[offsets[0]], 1);  // interpolated colours
  uInt32 lo = 1;
  std::memcpy(&lo, whole.data() + offsets[1], 4);
  EXPECT_EQ(lo, 0u);
  UHandle marks = nullptr;
  std::memcpy(&marks, whole.data() + offsets[3], sizeof marks);
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(a.Call(45, whole.data(), false) & kAttrMemFull, 0);
  EXPECT_EQ(a.Map(Graph::kZ).dMax, 100);
  DSDisposeHandle(marks);
  DSDisposeHandle(in);
  DSDisposeHandle(out);
  AZDisposeHandle(a.Map(Graph::kZ).List);
  DSDisposeHandle(rec->colorTable);
}

TEST(GraphAttr, AChartsHistoryWrittenAndReadBack) {
  Attr a(kChartStrip);
  a.Rec().histDSOffset = Graph::kColor + 16;
  auto &hist = *reinterpret_cast<StripChartHistory *>(a.block.data() + Graph::kColor + 16);
  // The chart's type names the history's element: a VI's type list.
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  kx::OHeapWord(a.fp, OHeapRoot(a.fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
  Rec(vi)->fpHeap = reinterpret_cast<UHandle>(a.fp);
  ASSERT_EQ(TMNewVI(vi), 0);
  std::vector<uInt8> td = datatest::Num(kTDF64);
  kx::ObjRec<DataDisplayObjectRec>(a.fp, a.graph)->typeDesc = TMAddTypeDesc(a.fp, td.data());
  ASSERT_NE(ChartHistoryElemTD(a.fp, a.graph), nullptr);
  const int32 header = AlignDatum(td.data(), 4);
  hist = StripChartHistory{0, 0, 0, DSNewHClr(header + 8 * 400)};
  const int32 slots = 400;
  std::memcpy(*hist.buffer, &slots, 4);
  a.SetX(0, 99, 0, 100);
  // 1,000 points into 400 slots: the last 400 kept, X 1,000, the range
  // ending at 999.
  UHandle in = DSNewHandle(header + 8 * 1000);
  const int32 n = 1000;
  std::memcpy(*in, &n, 4);
  for (int32 i = 0; i < n; ++i) {
    const float64 v = i;
    std::memcpy(*in + header + 8 * i, &v, 8);
  }
  EXPECT_NE(a.Call(58, &in, false), 0);
  EXPECT_EQ(hist.total, 1000);
  EXPECT_EQ(hist.held, 400);
  EXPECT_EQ(hist.next, 1000 % 400);
  EXPECT_EQ(a.Map(Graph::kX).dMax, 999);
  UHandle out = nullptr;
  EXPECT_EQ(a.Call(58, &out, true), 0);
  ASSERT_NE(out, nullptr);
  int32 count = 0;
  std::memcpy(&count, *out, 4);
  ASSERT_EQ(count, 400);
  float64 first = 0, lastV = 0;
  std::memcpy(&first, *out + header, 8);
  std::memcpy(&lastV, *out + header + 8 * 399, 8);
  EXPECT_EQ(first, 600);
  EXPECT_EQ(lastV, 999);
  // A history without room stays empty.
  const int32 none = 0;
  std::memcpy(*hist.buffer, &none, 4);
  EXPECT_NE(a.Call(58, &in, false), 0);
  EXPECT_EQ(hist.total, 0);
  DSDisposeHandle(in);
  DSDisposeHandle(out);
  // An intensity chart's history: 5 columns of 2 values into 3 slots keep
  // the last 3, read back oldest first.
  a.Rec().graphType = kChartIntensityStrip;
  std::vector<uInt8> matrix = datatest::Arr({-1, -1}, datatest::Num(kTDF64));
  kx::ObjRec<DataDisplayObjectRec>(a.fp, a.graph)->typeDesc = TMAddTypeDesc(a.fp, matrix.data());
  const int32 dims[2] = {3, 2};
  ASSERT_EQ(DSSetHandleSize(hist.buffer, 8 + 8 * 3 * 2), 0);
  std::memcpy(*hist.buffer, dims, 8);
  UHandle cols = DSNewHandle(8 + 8 * 10);
  const int32 given[2] = {5, 2};
  std::memcpy(*cols, given, 8);
  for (int32 i = 0; i < 10; ++i) reinterpret_cast<float64 *>(*cols + 8)[i] = i;
  EXPECT_NE(a.Call(68, &cols, false), 0);
  EXPECT_EQ(hist.total, 5);
  UHandle back = nullptr;
  EXPECT_EQ(a.Call(68, &back, true), 0);
  ASSERT_NE(back, nullptr);
  int32 got[2] = {};
  std::memcpy(got, *back, 8);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(reinterpret_cast<float64 *>(*back + 8)[0], 4);  // column 2's first value
  EXPECT_EQ(reinterpret_cast<float64 *>(*back + 8)[5], 9);
  DSDisposeHandle(cols);
  DSDisposeHandle(back);
  DSDisposeHandle(hist.buffer);
  TMDisposeVI(vi);
  AZDisposeHandle(vi);
}

}  // namespace

namespace {

// A unit typed into a graph's unit label: the scale shows its data in that
// unit, (v - o) / f, and goes back through the unit it showed before.
TEST(GraphUnits, AScaleShownInItsLabelsUnit) {
  Attr a;
  const ScaleData &x = a.Map(Graph::kX);
  const struct {
    const char *text, *previous;
    float64 multiplier, offset;
  } steps[] = {
      {"km", nullptr, 0.001, 0},      // factor 1000
      {"m", "km", 1, 0},              // back to the base unit
      {"degC", nullptr, 1, -273.15},  // factor 1, offset 273.15
      {"degF", "degC", 1.8, -459.67},
      {"not a unit", "degF", 1, 0},
  };
  for (const auto &s : steps) {
    ASSERT_EQ(GraphApplyUnitTextToScale(a.fp, a.graph, kPartXUnitLabel, 0, s.text, s.previous), 0) << s.text;
    EXPECT_NEAR(x.dMultiplier, s.multiplier, 1e-9) << s.text;
    EXPECT_NEAR(x.dOffset, s.offset, 1e-9) << s.text;
  }
  // The Y label of order 1 names the Y scale of order 1; none here.
  EXPECT_EQ(GraphApplyUnitTextToScale(a.fp, a.graph, kPartYUnitLabel, 1, "km", nullptr), mgArgErr);
  EXPECT_EQ(GraphApplyUnitTextToScale(a.fp, a.graph, 70, 0, "km", nullptr), mgArgErr);
}

}  // namespace
