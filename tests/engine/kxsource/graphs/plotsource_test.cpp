// The plots of a graph's value: where each layout's plots lie, waveforms
// mapped from their visible points with cleaned x0 and dx, columns of a
// transposed graph, XY arrays of unequal lengths, autoscaling (log scales
// ignore values at or below 0) and the plots beyond the data emptied.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "databuild.h"
#include "kxctrlneighbours.h"
#include "kxscale.h"
#include "mgerrors.h"
#include "mgnumbers.h"
#include "plotfixture.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using datatest::Arr;
using datatest::Bytes;
using datatest::Clu;
using datatest::Num;
using plottest::Graph;
using plottest::Points;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Array handles of float64 (1-D or rows x columns), freed with the test.
struct Handles {
  std::vector<UHandle> all;
  ~Handles() {
    for (UHandle h : all) DSDisposeHandle(h);
  }
  UHandle Vector(const std::vector<double> &v) {
    const int32 n = static_cast<int32>(v.size());
    UHandle h = DSNewHandle(4 + 8 * n);
    std::memcpy(*h, &n, 4);
    std::memcpy(*h + 4, v.data(), 8 * v.size());
    all.push_back(h);
    return h;
  }
  UHandle Matrix(int32 rows, int32 cols, const std::vector<double> &v) {
    UHandle h = DSNewHandle(8 + 8 * rows * cols);
    std::memcpy(*h, &rows, 4);
    std::memcpy(*h + 4, &cols, 4);
    std::memcpy(*h + 8, v.data(), 8 * v.size());
    all.push_back(h);
    return h;
  }
  // A 1-D array of clusters, each the bytes given.
  UHandle Clusters(const std::vector<Bytes> &elems) {
    const int32 n = static_cast<int32>(elems.size()), size = n ? static_cast<int32>(elems[0].size()) : 0;
    UHandle h = DSNewHandle(4 + size * n);
    std::memcpy(*h, &n, 4);
    for (int32 i = 0; i < n; ++i) std::memcpy(*h + 4 + i * size, elems[i].data(), size);
    all.push_back(h);
    return h;
  }
};

Bytes Field(const void *p, size_t n) { return Bytes(static_cast<const uInt8 *>(p), static_cast<const uInt8 *>(p) + n); }
Bytes operator+(Bytes a, const Bytes &b) { return a.insert(a.end(), b.begin(), b.end()), a; }
Bytes F64(double v) { return Field(&v, 8); }
Bytes H(UHandle h) { return Field(&h, 4); }

struct WaveGraph : Graph {
  explicit WaveGraph(int16 type = kGraphWaveform) : Graph(type) {
    AddScale(kPartXScale, kX);
    AddScale(kPartYScale, kY);
    SetX(0, 99, 0, 99);
    SetY(0, 100, 100, 0);
  }
  int32 Prepare(const Bytes &td, const void *data, int32 minimum = 1, int32 *layout = nullptr) {
    Bool32 has = 0;
    int32 l = 0;
    const int32 r = GraphPreparePlots(fp, graph, td.data(), data, minimum, &has, &l);
    if (layout) *layout = l;
    hasData = has;
    return r;
  }
  Bool32 hasData = 0;
};

using Pts = std::vector<std::pair<int, int>>;

TEST(PlotSource, WaveformsFromTheirVisiblePoints) {
  WaveGraph g;
  Handles hs;
  std::vector<double> ramp(1000);
  for (int32 i = 0; i < 1000; ++i) ramp[i] = i % 100;
  UHandle h = hs.Vector(ramp);
  int32 layout = 0;
  ASSERT_EQ(g.Prepare(Arr({-1}, Num(kTDF64)), &h, 1, &layout), 0);
  EXPECT_EQ(layout, kLayoutWaveform);
  EXPECT_TRUE(g.hasData);
  // Points 0 to 99: the last lies on the scale's end.
  const PlotData &p = *PlotListEntry(g.List(), 0);
  ASSERT_EQ(p.cnt, 100);
  EXPECT_EQ(Points(p)[0], (std::pair<int, int>{0, 100}));
  EXPECT_EQ(Points(p)[99], (std::pair<int, int>{99, 1}));

  // x0 not a number and dx 0: drawn from 0 with dx 1.
  const Bytes wf = Clu({Num(kTDF64), Num(kTDF64), Arr({-1}, Num(kTDF64))});
  const Bytes datum = F64(kNaN) + F64(0) + H(hs.Vector({5, 6, 7}));
  ASSERT_EQ(g.Prepare(wf, datum.data(), 1, &layout), 0);
  EXPECT_EQ(layout, kLayoutWaveformX0);
  EXPECT_EQ(Points(*PlotListEntry(g.List(), 0)), (Pts{{0, 95}, {1, 94}, {2, 93}}));

  // An array of waveforms, each with its own x0 and dx; the third plot of
  // the list (kept for the legend) is emptied.
  const Bytes one = Clu({Num(kTDI32), Num(kTDI32), Arr({-1}, Num(kTDF64))});
  const int32 x0a = 10, dxa = 2, x0b = 50, dxb = -1;
  UHandle many = hs.Clusters({Field(&x0a, 4) + Field(&dxa, 4) + H(hs.Vector({1, 2})),
                              Field(&x0b, 4) + Field(&dxb, 4) + H(hs.Vector({3, 4, 5}))});
  ASSERT_EQ(g.Prepare(Arr({-1}, one), &many, 3, &layout), 0);
  EXPECT_EQ(layout, kLayoutWaveformsX0);
  EXPECT_EQ(PlotListCount(g.List()), 3);
  EXPECT_EQ(Points(*PlotListEntry(g.List(), 0)), (Pts{{10, 99}, {12, 98}}));
  EXPECT_EQ(Points(*PlotListEntry(g.List(), 1)), (Pts{{50, 97}, {49, 96}, {48, 95}}));
  EXPECT_EQ(PlotListEntry(g.List(), 2)->cnt, 0);

  // A waveform wholly outside the X scale is an empty plot.
  const Bytes far = F64(500) + F64(1) + H(hs.Vector({1, 2, 3}));
  ASSERT_EQ(g.Prepare(wf, far.data()), 0);
  EXPECT_EQ(PlotListEntry(g.List(), 0)->cnt, 0);
}

TEST(PlotSource, ColumnsRowsAndXYArrays) {
  Handles hs;
  // Graph type 2 reads a 2 x 3 array by columns: three plots of 2 points.
  WaveGraph cols(kGraphWaveformColumns);
  UHandle m = hs.Matrix(2, 3, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(cols.Prepare(Arr({-1, -1}, Num(kTDF64)), &m), 0);
  ASSERT_EQ(PlotListCount(cols.List()), 3);
  EXPECT_EQ(Points(*PlotListEntry(cols.List(), 2)), (Pts{{0, 97}, {1, 94}}));
  WaveGraph rows;
  ASSERT_EQ(rows.Prepare(Arr({-1, -1}, Num(kTDF64)), &m), 0);
  ASSERT_EQ(PlotListCount(rows.List()), 2);
  EXPECT_EQ(Points(*PlotListEntry(rows.List(), 1)), (Pts{{0, 96}, {1, 95}, {2, 94}}));

  // XY arrays of unequal lengths: the shorter count; points of any kinds.
  WaveGraph xy(kGraphXY);
  const Bytes arrays = Clu({Arr({-1}, Num(kTDF64)), Arr({-1}, Num(kTDF64))});
  const Bytes datum = H(hs.Vector({1, 5, 9, 20})) + H(hs.Vector({10, 30, 10}));
  int32 layout = 0;
  ASSERT_EQ(xy.Prepare(arrays, datum.data(), 1, &layout), 0);
  EXPECT_EQ(layout, kLayoutXYArrays);
  EXPECT_EQ(Points(*PlotListEntry(xy.List(), 0)), (Pts{{1, 90}, {5, 70}, {9, 90}}));
  const int16 pts[] = {3, 40, 4, 41};
  UHandle ph = hs.Clusters({Field(pts, 4), Field(pts + 2, 4)});
  ASSERT_EQ(xy.Prepare(Arr({-1}, Clu({Num(kTDI16), Num(kTDI16)})), &ph, 1, &layout), 0);
  EXPECT_EQ(layout, kLayoutXYPoints);
  EXPECT_EQ(Points(*PlotListEntry(xy.List(), 0)), (Pts{{3, 60}, {4, 59}}));
  // Data the graph does not take: layout 0, nothing mapped.
  ASSERT_EQ(xy.Prepare(Arr({-1}, Num(kTDF64)), &m, 1, &layout), 0);
  EXPECT_EQ(layout, kLayoutNone);
  EXPECT_FALSE(xy.hasData);
}

TEST(PlotSource, AutoscaleFitsTheScalesToTheData) {
  Handles hs;
  WaveGraph g;
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 6; };
  g.Flags() |= kGraphFlagXAuto | kGraphFlagYAuto;
  std::vector<double> v(50);
  for (int32 i = 0; i < 50; ++i) v[i] = -3 + i * 10.0 / 49;
  UHandle h = hs.Vector(v);
  EXPECT_EQ(g.Prepare(Arr({-1}, Num(kTDF64)), &h), kScaleRangeChanged);
  EXPECT_EQ(g.Map(Graph::kX).dMin, 0);
  EXPECT_EQ(g.Map(Graph::kX).dMax, 49);
  EXPECT_DOUBLE_EQ(g.Map(Graph::kY).dMin, -3);
  EXPECT_DOUBLE_EQ(g.Map(Graph::kY).dMax, 7);
  EXPECT_EQ(PlotListEntry(g.List(), 0)->cnt, 50);
  // Unchanged data: no change reported.
  EXPECT_EQ(g.Prepare(Arr({-1}, Num(kTDF64)), &h), 0);
  // A logarithmic Y scale ignores values at or below 0; with none above 0
  // it keeps its range.
  g.SetY(1, 10, 100, 0, 1);
  UHandle some = hs.Vector({-5, 0, 2, 40});
  g.Prepare(Arr({-1}, Num(kTDF64)), &some);
  EXPECT_EQ(g.Map(Graph::kY).dMin, 2);
  EXPECT_EQ(g.Map(Graph::kY).dMax, 40);
  UHandle none = hs.Vector({-5, 0});
  g.Prepare(Arr({-1}, Num(kTDF64)), &none);
  EXPECT_EQ(g.Map(Graph::kY).dMin, 2);
  EXPECT_EQ(g.Map(Graph::kY).dMax, 40);
  CtrlHooks() = CtrlNeighbours{};
}

}  // namespace
