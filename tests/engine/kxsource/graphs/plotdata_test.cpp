// Plot data access as tables: the layout of each shape of data on each kind
// of graph, the visible range of a waveform, the X ramps, the reduction of
// dense data to two points a column, merged runs, the data's range for
// autoscaling, and the plot list with its defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "databuild.h"
#include "mgerrors.h"
#include "mgnumbers.h"
#include "plotfixture.h"
#include "tdbuild.h"

namespace {

// Feeds hand-built type descriptors and number arrays to the plot data functions and checks the
// exact layouts, counts and pixel points that come back. Table-driven tests loop over rows of
// inputs and expected results, with the row's name or first value traced so that a failure can be
// placed. Tests that need scales or a plot list create a Graph, whose block holds the X and Y
// mappings and the list. The mapping calls write pixels into one of its PlotData entries, and
// Points reads them back as pairs. Registering the environment in a static initializer makes gtest
// run its setup before the first test, and gtest owns the object.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using datatest::Arr;
using datatest::Bytes;
using datatest::Clu;
using datatest::Num;
using plottest::Graph;
using plottest::Points;

constexpr float64 kNaN = std::numeric_limits<float64>::quiet_NaN();
constexpr float64 kInf = std::numeric_limits<float64>::infinity();

// Builds a ten-byte numeric descriptor that carries a unit. The last four bytes start as zero and
// are then overwritten with the unit at offset 6 and the exponent at offset 8, so Unit(kTDF64Unit,
// 2) and Unit(kTDF64Unit, 3) differ only in the unit field.
Bytes Unit(int32 code, int16 unit, int16 exponent = 1) {
  Bytes b = {10, 0, static_cast<uInt8>(code), 0, 1, 0, 0, 0, 0, 0};
  kx::TDPut16(b.data() + 6, unit);
  kx::TDPut16(b.data() + 8, exponent);
  return b;
}

// Where the classifier must leave the descriptor pointer.
using Pick = std::function<ConstTDPtr(ConstTDPtr)>;
// The pointer stays on the whole descriptor, as for a single chart point or a chart cluster. Rows
// that expect kLayoutNone also name it, but their pick is not called.
const Pick kSelf = [](ConstTDPtr t) { return t; };
const Pick kElem = [](ConstTDPtr t) { return TDArrayElem(t); };
const Pick kFirst = [](ConstTDPtr t) { return TDElem(t, 0); };
// Steps through the outer array into its cluster and on to the cluster's first element; for an
// array of {vec, vec} that is the first vector.
const Pick kElemFirst = [](ConstTDPtr t) { return TDElem(TDArrayElem(t), 0); };
// Goes two arrays deep: outer array, its cluster, the inner array that is the cluster's first
// element, then that array's element. For the XY point plots row it ends on the innermost {f64,
// f64} cluster.
const Pick kElemInnerElem = [](ConstTDPtr t) { return TDArrayElem(TDElem(TDArrayElem(t), 0)); };

TEST(PlotClassify, EveryShapeOnEveryKindOfGraph) {
  const Bytes f64 = Num(kTDF64), i16 = Num(kTDI16), u8 = Num(kTDU8), ext = Num(kTDExt), cplx = Num(kTDCF64);
  const Bytes vec = Arr({-1}, f64), mat = Arr({-1, -1}, f64), volts = Unit(kTDF64Unit, 2), secs = Unit(kTDF64Unit, 3);
  const Bytes named = tdtest::Named(vec, "samples", 7);
  // One case: the graph type and flags, the data's descriptor, the layout expected, and the pick
  // that walks to where the pointer must end. Row holds its descriptor by value, so pointers into
  // it stay valid for the whole loop.
  struct Row {
    const char *what;
    int32 type;
    uInt32 flags;
    Bytes td;
    int32 layout;
    Pick pick;
  };
  // Neighbouring rows often differ in one respect, to pin down a single rule. For example {volts,
  // secs} is refused on a strip chart but accepted once kGraphFlagStacked is set, and {secs, f64,
  // vec} is refused because x0 has a unit while dx has none.
  const Row rows[] = {
      {"xy points", kGraphXY, 0, Arr({-1}, Clu({f64, i16})), kLayoutXYPoints, kElem},
      {"xy point plots", kGraphXY, 0, Arr({-1}, Clu({Arr({-1}, Clu({f64, f64}))})), kLayoutXYPointPlots,
       kElemInnerElem},
      {"xy arrays", kGraphXY, 0, Clu({vec, Arr({-1}, u8)}), kLayoutXYArrays, kFirst},
      {"xy array plots", kGraphXYOther, 0, Arr({-1}, Clu({vec, vec})), kLayoutXYArrayPlots, kElemFirst},
      {"xy of a waveform", kGraphXY, 0, vec, kLayoutNone, kSelf},
      {"xy of three reals", kGraphXY, 0, Arr({-1}, Clu({f64, f64, f64})), kLayoutNone, kSelf},
      {"intensity", kGraphIntensity, 0, mat, kLayoutIntensity, kElem},
      {"intensity transposed", kGraphIntensityTransposed, 0, Arr({-1, -1}, u8), kLayoutIntensity, kElem},
      {"intensity chart", kChartIntensityStrip, 0, mat, kLayoutIntensityChart, kElem},
      {"intensity of a vector", kGraphIntensity, 0, vec, kLayoutNone, kSelf},
      {"chart point", kChartStrip, 0, ext, kLayoutChartPoint, kSelf},
      {"chart cluster", kChartSweep, 0, Clu({f64, i16}), kLayoutChartCluster, kSelf},
      {"chart vector", kChartScope, 0, vec, kLayoutChartVector, kElem},
      {"chart clusters", kChartStrip, 0, Arr({-1}, Clu({f64, f64})), kLayoutChartClusters, kElem},
      {"chart matrix", kChartStrip, 0, mat, kLayoutChartMatrix, kElem},
      {"chart other code", 150, 0, f64, kLayoutChartPoint, kSelf},
      {"chart empty cluster", kChartStrip, 0, Clu({}), kLayoutNone, kSelf},
      {"chart complex", kChartStrip, 0, cplx, kLayoutNone, kSelf},
      {"chart same units", kChartStrip, 0, Clu({volts, volts}), kLayoutChartCluster, kSelf},
      {"chart mixed units", kChartStrip, 0, Clu({volts, secs}), kLayoutNone, kSelf},
      {"chart unit and none", kChartStrip, 0, Arr({-1}, Clu({volts, f64})), kLayoutNone, kSelf},
      {"stacked chart mixed units", kChartStrip, kGraphFlagStacked, Clu({volts, secs}), kLayoutChartCluster, kSelf},
      {"waveform", kGraphWaveform, 0, vec, kLayoutWaveform, kElem},
      {"named waveform", kGraphWaveform, 0, named, kLayoutWaveform, kElem},
      {"waveform clusters", kGraphWaveform, 0, Arr({-1}, Clu({vec})), kLayoutWaveformClusters, kElem},
      {"waveform of xy points", kGraphWaveform, 0, Arr({-1}, Clu({f64, f64})), kLayoutNone, kSelf},
      {"waveform matrix", kGraphWaveformColumns, 0, mat, kLayoutWaveformMatrix, kElem},
      {"waveform x0 dx", kGraphWaveform, 0, Clu({f64, f64, vec}), kLayoutWaveformX0, kFirst},
      {"waveforms x0 dx", 202, 0, Arr({-1}, Clu({i16, f64, vec})), kLayoutWaveformsX0, kElem},
      {"waveform x0 dx clusters", kGraphWaveform, 0, Clu({f64, f64, Arr({-1}, Clu({vec}))}),
       kLayoutWaveformClustersX0, kFirst},
      {"waveform x0 dx matrix", kGraphWaveform, 0, Clu({f64, f64, mat}), kLayoutWaveformMatrixX0, kFirst},
      {"x0 dx same unit", kGraphWaveform, 0, Clu({secs, secs, vec}), kLayoutWaveformX0, kFirst},
      {"x0 dx different units", kGraphWaveform, 0, Clu({secs, volts, vec}), kLayoutNone, kSelf},
      {"x0 with a unit, dx without", kGraphWaveform, 0, Clu({secs, f64, vec}), kLayoutNone, kSelf},
      {"waveforms x0 dx units differ", kGraphWaveform, 0, Arr({-1}, Clu({f64, volts, vec})), kLayoutNone, kSelf},
      {"waveform of a scalar", kGraphWaveform, 0, f64, kLayoutNone, kSelf},
      {"waveform of complex", kGraphWaveform, 0, Arr({-1}, cplx), kLayoutNone, kSelf},
      {"waveform of a 3-D array", kGraphWaveform, 0, Arr({-1, -1, -1}, f64), kLayoutNone, kSelf},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ConstTDPtr td = r.td.data();
    // Taken before the call, because the classifier moves td. The picks need the bare array or
    // cluster, which the named waveform row has only after stripping.
    const ConstTDPtr stripped = TDStripNames(td);
    EXPECT_EQ(GraphClassifyByType(r.type, r.flags, &td), r.layout);
    // Compares addresses, not contents: the result must point into the caller's own descriptor. On
    // kLayoutNone the pointer must be exactly the one passed in, with names not stripped.
    EXPECT_EQ(td, r.layout ? TDStripNames(r.pick(stripped)) : r.td.data());
  }
}

TEST(PlotClassify, TheFourTestsAndTheGraphsOwnTypeAndFlags) {
  const Bytes f64 = Num(kTDF64), b = Num(kTDBool), en = Num(kTDEnum16), u64 = Num(kTDU64);
  const Bytes two = Clu({f64, Num(kTDU32)}), mixed = Clu({f64, b});
  EXPECT_TRUE(GraphIsRealNumCode(kTDI8) && GraphIsRealNumCode(kTDExt) && GraphIsRealNumCode(kTDExtUnit));
  EXPECT_FALSE(GraphIsRealNumCode(kTDCF32) || GraphIsRealNumCode(kTDEnum8) || GraphIsRealNumCode(kTDBool) ||
               GraphIsRealNumCode(kTDCF64Unit));
  // 64-bit integers are beyond what a scale maps: no plot data.
  EXPECT_FALSE(GraphIsRealVector(Arr({-1}, u64).data()) || GraphIsRealNumCode(kTDI64));
  EXPECT_FALSE(GraphIsRealVector(Arr({-1}, en).data()));
  EXPECT_FALSE(GraphIsRealVector(Arr({-1, -1}, f64).data()));
  EXPECT_TRUE(GraphIsRealMatrix(Arr({-1, -1}, f64).data()));
  // The cluster test takes a pointer to the first element and an element count, not the cluster
  // itself. With a count of 0 it must answer false, which agrees with the empty cluster row above.
  EXPECT_TRUE(GraphIsRealCluster(TDElem(two.data(), 0), 2));
  EXPECT_FALSE(GraphIsRealCluster(TDElem(mixed.data(), 0), 2));
  EXPECT_FALSE(GraphIsRealCluster(TDElem(two.data(), 0), 0));

  Graph g(kChartStrip);
  const Bytes data = Clu({Unit(kTDF64Unit, 2), Unit(kTDF64Unit, 4)});
  // The same td serves all three calls below. That works because a refusal leaves it alone and the
  // chart cluster layout keeps it on the cluster itself.
  ConstTDPtr td = data.data();
  EXPECT_EQ(GraphClassifyDataType(g.fp, g.graph, &td), kLayoutNone);
  g.Flags() |= kGraphFlagStacked;
  EXPECT_EQ(GraphClassifyDataType(g.fp, g.graph, &td), kLayoutChartCluster);
  // The stacked flag is still set here, but an XY graph needs arrays where this cluster has two
  // scalars, so the type alone decides the refusal.
  g.Rec().graphType = kGraphXY;
  EXPECT_EQ(GraphClassifyDataType(g.fp, g.graph, &td), kLayoutNone);
  // Data that cannot be plotted is an ordinary answer, so none of the refusals above may raise an
  // assertion.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST(PlotVisibleRange, OnePointBeyondEachEdge) {
  struct Row {
    const char *what;
    float64 lo, hi, x0, dx;
    int32 n;
    int32 first;
    float64 outX0;
    int32 outN;
  };
  // For "cut at both edges" the points lie at 0.5, 1.5 and so on. The first inside 10 to 20 is
  // 10.5, so the range starts one earlier at index 9, x 9.5; the last inside is 19.5, so it ends
  // at 20.5, index 20, giving 12 points. A point exactly on an edge needs no extra neighbour: 10
  // to 20 in steps of 1 gives 11. In "a wide step" only 5 is inside, and -5 and 15 are kept so
  // that the line crosses both edges.
  const Row rows[] = {
      {"inside", 0, 100, 10, 1, 20, 0, 10, 20},
      {"cut at the far edge", 0, 10, 0, 1, 100, 0, 0, 11},
      {"cut past the far edge", 0, 10, 0.5, 1, 100, 0, 0.5, 11},
      {"cut at both edges", 10, 20, 0.5, 1, 100, 9, 9.5, 12},
      {"exactly on both edges", 10, 20, 0, 1, 100, 10, 10, 11},
      {"reversed scale", 20, 10, 0.5, 1, 100, 9, 9.5, 12},
      {"all beyond", 200, 300, 0, 1, 100, 0, 0, 0},
      {"all before", -300, -200, 0, 1, 100, 0, 0, 0},
      {"dx 0 is 1", 10, 20, 0, 0, 100, 10, 10, 11},
      {"descending", 10, 20, 99, -1, 100, 79, 20, 11},
      {"descending past", 10.5, 19.5, 99, -1, 100, 79, 20, 11},
      {"non-finite x0 is 0", 0, 10, kNaN, 1, 100, 0, 0, 11},
      {"non-finite dx", 0, 10, 0, kInf, 100, 0, 0, 0},
      {"no points", 0, 10, 0, 1, 0, 0, 0, 0},
      {"a wide step", 0, 10, -25, 10, 10, 2, -5, 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // x0 and n are passed by address and overwritten with the visible start and count, while the
    // index of the first visible point is the return value. Copies keep the row intact.
    float64 x0 = r.x0;
    int32 n = r.n;
    EXPECT_EQ(PlotVisibleRangeOf(r.lo, r.hi, &x0, &n, r.dx), r.first);
    // Exact comparison works because the expected starts are whole numbers or halves, which a
    // float64 holds without rounding.
    EXPECT_EQ(x0, r.outX0);
    EXPECT_EQ(n, r.outN);
  }
  // Through a scale's mapping record.
  Graph g;
  g.SetX(10, 20, 0, 100);
  float64 x0 = 0.5;
  int32 n = 100;
  // Same numbers as the "cut at both edges" row, with the limits now read from the X mapping set
  // above, so the answers must again be 9 and 12.
  EXPECT_EQ(PlotVisibleRange(g.fp, Graph::kX, &x0, &n, 1), 9);
  EXPECT_EQ(n, 12);
}

TEST(PlotXRamp, TheNarrowestTypeThatHoldsEveryValue) {
  // The integers flag allows an integer type, and the end values choose which. 65535, 65534, 65533
  // fits uInt16; a start of -1 needs int32; 99000 is past 65535 and also needs int32; 9999e6 is
  // past int32 and falls back to float64. Without the flag even the whole numbers 3 to 11 are
  // stored as float64.
  struct Row {
    float64 x0, dx;
    int32 n;
    Bool32 integers;
    int32 stride, type;
    float64 last;
  };
  const Row rows[] = {
      {0, 1, 10, 1, 2, kNumU16, 9},      {65535, -1, 3, 1, 2, kNumU16, 65533},
      {-1, 1, 10, 1, 4, kNumI32, 8},     {0, 1000, 100, 1, 4, kNumI32, 99000},
      {0, 1e6, 10000, 1, 8, kNumF64, 9999e6}, {0.5, 0.25, 5, 0, 8, kNumF64, 1.5},
      {3, 2, 5, 0, 8, kNumF64, 11},
      // One point: any dx, however large, leaves it alone.
      {5, -1.9e232, 1, 1, 2, kNumU16, 5},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.x0);
    int32 stride = 0, type = 0;
    UPtr p = GraphMakeXRamp(r.x0, r.dx, r.n, r.integers, &stride, &type);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(stride, r.stride);
    EXPECT_EQ(type, r.type);
    float64 last = 0;
    // Reads the final element through the stride and type the call reported, so a wrong value in
    // either shows up here, not only in the checks above.
    ConvertNum(type, p + (r.n - 1) * stride, kNumF64, &last);
    EXPECT_EQ(last, r.last);
    PlotDisposeTemp(&p);
    EXPECT_EQ(p, nullptr);
  }
  // An integer ramp asked for values past its kind holds them at the end.
  UPtr p = MakeRampI32(0, 1e12, 3);
  ASSERT_NE(p, nullptr);
  // Element 1 would be 1e12, far above the int32 maximum, so it must stop at 2147483647 and not
  // wrap.
  EXPECT_EQ(reinterpret_cast<int32 *>(p)[1], 2147483647);
  PlotDisposeTemp(&p);
}

// The pixel of each value through a scale, as the mapping computes it.
std::vector<int16> Pixels(Graph &g, int32 at, const std::vector<float64> &v) {
  std::vector<int16> px(v.size());
  // The strides are in bytes: 8 from one float64 to the next, 2 from one int16 pixel to the next.
  EXPECT_EQ(ScaleValuesToPixels(g.fp, at, kNumF64, v.data(), 8, static_cast<int32>(v.size()), px.data(), 2), 0);
  return px;
}

TEST(PlotMapData, DenseDataKeepsEachColumnsExtremes) {
  Graph g;
  const int32 n = 10000;
  // Spreads 10000 points over 300 pixel columns, about 33 to a column. Two points per column then
  // give the upper limit of 600 checked below.
  g.SetX(0, n - 1, 0, 299);
  g.SetY(-1, 1, 200, 0);
  std::vector<float64> x(n), y(n);
  uInt32 seed = 12345;
  for (int32 i = 0; i < n; ++i) {
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. It adds
    // between -0.25 and 0.2495 to the sine, so columns hold distinct extremes and some values pass
    // the Y scale's ends.
    seed = seed * 1103515245u + 12345u;
    x[i] = i;
    y[i] = std::sin(i / 300.0) + ((seed >> 16) % 1000) / 2000.0 - 0.25;
  }
  PlotData &p = g.Plot(0);
  ASSERT_EQ(PlotMapData(g.fp, Graph::kX, Graph::kY, &p, x.data(), y.data(), 8, 8, n, kNumF64, kNumF64), 0);
  EXPECT_LE(p.cnt, 600);
  // More than one point per column on average, so a reduction that kept a single point for each
  // column would fail.
  EXPECT_GT(p.cnt, 300);
  // Every point is its column's lowest or highest pixel.
  const std::vector<int16> px = Pixels(g, Graph::kX, x), py = Pixels(g, Graph::kY, y);
  // Maps each column's pixel to the lowest and highest Y pixel of all the source points in it,
  // worked out here without the reduction so that the result can be checked against it.
  std::map<int, std::pair<int, int>> extremes;
  for (int32 i = 0; i < n; ++i) {
    auto it = extremes.find(px[i]);
    if (it == extremes.end()) extremes[px[i]] = {py[i], py[i]};
    else it->second = {std::min<int>(it->second.first, py[i]), std::max<int>(it->second.second, py[i])};
  }
  for (auto [cx, cy] : Points(p)) {
    ASSERT_TRUE(extremes.count(cx));
    EXPECT_TRUE(cy == extremes[cx].first || cy == extremes[cx].second) << cx;
  }
  // The X handle starts with an int32 count ahead of the pixels, and it must agree with cnt.
  // Points skips these four bytes.
  EXPECT_EQ(static_cast<int32>(*reinterpret_cast<int32 *>(*p.x)), p.cnt);

  // With a point style every point stays but exact repeats.
  p.pointStyle = 1;
  ASSERT_EQ(PlotMapData(g.fp, Graph::kX, Graph::kY, &p, x.data(), y.data(), 8, 8, n, kNumF64, kNumF64), 0);
  int32 distinct = 1;
  // Adds one for each point that differs from the one just before it in X or Y. A pixel that comes
  // back later, after another point, still counts.
  for (int32 i = 1; i < n; ++i) distinct += px[i] != px[i - 1] || py[i] != py[i - 1];
  EXPECT_EQ(p.cnt, distinct);
  // Above the two-per-column limit, which shows that the column reduction did not run.
  EXPECT_GT(p.cnt, 600);
  // Kept points, or a plot filled to another, are mapped one for one.
  for (int16 style : {int16(256), int16(0)}) {
    // Each pass sets one reason to keep every point: first a fill style of 256 with no flags, then
    // kPlotKeepPoints with no fill. The point style is cleared because the step before left it at
    // 1.
    p.pointStyle = 0, p.fillStyle = style, p.plotFlags = style ? 0 : kPlotKeepPoints;
    ASSERT_EQ(PlotMapData(g.fp, Graph::kX, Graph::kY, &p, x.data(), y.data(), 8, 8, n, kNumF64, kNumF64), 0);
    EXPECT_EQ(p.cnt, n);
  }
  // A count of 0 (or less) empties the plot.
  ASSERT_EQ(PlotMapData(g.fp, Graph::kX, Graph::kY, &p, x.data(), y.data(), 8, 8, -3, kNumF64, kNumF64), 0);
  EXPECT_EQ(p.cnt, 0);
  // Only the four-byte count is left in the handle, with no pixels after it.
  EXPECT_EQ(DSGetHandleSize(p.x), 4);
}

TEST(PlotMapData, AColumnsNaNIsItsMaximumUntilReplaced) {
  Graph g;
  g.SetX(0, 1, 0, 1);  // every point in columns 0 and 1
  // A value v lands on pixel 100 - 10v, so 0.5 is 95, 1 is 90, 3 is 70 and 5 is 50. The expected
  // points below follow from this.
  g.SetY(0, 10, 100, 0);
  struct Row {
    const char *what;
    std::vector<float64> y;
    std::vector<std::pair<int, int>> points;
  };
  // The two kept points stay in the order they occur in the data: a rising column gives its
  // minimum first, a falling one its maximum first. Column 1 holds 5 three times in the first two
  // rows, so its extremes coincide and give one point.
  const Row rows[] = {
      // column 0: 1 then NaN (the new maximum) then 0.5 (the new minimum)
      {"nan after a value", {1, kNaN, 0.5, 5, 5, 5}, {{0, kScalePixelNaN}, {0, 95}, {1, 50}}},
      {"nan first stays the minimum", {kNaN, 2, 3, 5, 5, 5}, {{0, kScalePixelNaN}, {0, 70}, {1, 50}}},
      {"rising column", {1, 2, 3, 4, 5, 6}, {{0, 90}, {0, 70}, {1, 60}, {1, 40}}},
      {"falling column", {3, 2, 1, 6, 5, 4}, {{0, 70}, {0, 90}, {1, 40}, {1, 60}}},
  };
  const std::vector<float64> x = {0, 0, 0, 1, 1, 1};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    PlotData &p = g.Plot(0);
    // Calls the reduction directly, so that six points go through it whatever PlotMapData would
    // choose for so few.
    ASSERT_EQ(PlotDecimate(g.fp, Graph::kX, Graph::kY, &p, x.data(), r.y.data(), 8, 8, 6, kNumF64, kNumF64), 0);
    EXPECT_EQ(Points(p), r.points);
  }
  // Integer data compares as its own kind: 200 is above 100 as uint8.
  const uInt8 bytes[] = {100, 200, 150, 5, 5, 5};
  // Pixel is now 255 - v: 100 gives 155, 200 gives 55 and 5 gives 250. The 150 between the
  // extremes is dropped. Read as a signed byte, 200 would be -56 and would become the minimum.
  g.SetY(0, 255, 255, 0);
  PlotData &p = g.Plot(0);
  ASSERT_EQ(PlotDecimate(g.fp, Graph::kX, Graph::kY, &p, x.data(), bytes, 8, 1, 6, kNumF64, kNumU8), 0);
  EXPECT_EQ(Points(p), (std::vector<std::pair<int, int>>{{0, 155}, {0, 55}, {1, 250}}));
}

// Runs of the merge as tables of pixel points.
TEST(PlotMergeRuns, StraightRunsBecomeTheirEnds) {
  using Pts = std::vector<std::pair<int, int>>;
  struct Row {
    const char *what;
    Pts in, out;
  };
  // In "equal steps" the first two steps of (1, 1) merge into a run of (2, 2), which the next (1,
  // 1) does not match, so a new run starts at (2, 2). In "a doubled step" the next step is (2, 2)
  // and does match, so all becomes one line. Horizontal and vertical runs merge at any step
  // length, but only while the direction holds, since dropping a turning point would shorten the
  // drawn line.
  const Row rows[] = {
      // The run grows by each merged step, so equal steps merge in pairs.
      {"equal steps", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{0, 0}, {2, 2}, {4, 4}}},
      {"a doubled step", {{0, 0}, {1, 1}, {2, 2}, {4, 4}}, {{0, 0}, {4, 4}}},
      {"horizontal", {{0, 5}, {1, 5}, {4, 5}, {9, 5}}, {{0, 5}, {9, 5}}},
      {"horizontal turning back", {{0, 5}, {4, 5}, {2, 5}}, {{0, 5}, {4, 5}, {2, 5}}},
      {"vertical one way", {{3, 0}, {3, 2}, {3, 7}}, {{3, 0}, {3, 7}}},
      {"vertical turning back", {{3, 0}, {3, 7}, {3, 2}}, {{3, 0}, {3, 7}, {3, 2}}},
      {"repeats", {{1, 1}, {1, 1}, {1, 1}, {2, 4}}, {{1, 1}, {1, 1}, {2, 4}}},
      {"a corner", {{0, 0}, {1, 0}, {2, 0}, {2, 3}, {2, 4}}, {{0, 0}, {2, 0}, {2, 4}}},
      {"unequal steps kept", {{0, 0}, {1, 1}, {3, 2}, {4, 3}}, {{0, 0}, {1, 1}, {3, 2}, {4, 3}}},
      {"two points", {{0, 0}, {5, 5}}, {{0, 0}, {5, 5}}},
  };
  Graph g;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    PlotData &p = g.Plot(0);
    std::vector<float64> x, y;
    for (auto [a, b] : r.in) x.push_back(a), y.push_back(b);
    // Both scales map 0 to 100 onto pixels 0 to 100, so the row's numbers are the pixels
    // themselves. The Y call matters because the fixture's default Y scale runs the other way.
    g.SetX(0, 100, 0, 100);
    g.SetY(0, 100, 0, 100);
    p.plotFlags = kPlotKeepPoints;  // mapped one for one, then merged here
    ASSERT_EQ(PlotMapXYData(g.fp, Graph::kX, Graph::kY, &p, x.data(), y.data(), 8, 8,
                            static_cast<int32>(x.size()), kNumF64, kNumF64), 0);
    // Works in place on the plot's pixel arrays and lowers cnt, so the points must already be
    // mapped.
    PlotMergeRuns(&p);
    EXPECT_EQ(Points(p), r.out);
  }
}

TEST(PlotMapXYData, MergesRunsUnlessStepsPointsOrFills) {
  Graph g(kGraphXY);
  std::vector<float64> x, y;
  // Under the fixture's reversed Y scale, point i lands on pixel (i, i). The 99 steps make 49
  // pairs and one left over, so the kept points are 0, 2, up to 98, and then 99: 51 in all.
  for (int32 i = 0; i < 100; ++i) x.push_back(i), y.push_back(100 - i);
  struct Row {
    int16 interp, pointStyle, fillStyle, flags;
    int32 cnt;
  };
  // A diagonal of 100 equal steps merges in pairs: 51 points.
  const Row rows[] = {{2, 0, 0, 0, 51}, {1, 0, 0, 0, 100}, {3, 0, 0, 0, 100}, {2, 4, 0, 0, 100},
                      {2, 0, 1, 0, 100}, {2, 0, 255, 0, 100}, {2, 0, 0, kPlotKeepPoints, 100}};
  for (const Row &r : rows) {
    PlotData &p = g.Plot(0);
    // All four settings are written each time because every row reuses plot 0; one left from the
    // row before could suppress the merge by itself.
    p.interp = r.interp, p.pointStyle = r.pointStyle, p.fillStyle = r.fillStyle, p.plotFlags = r.flags;
    ASSERT_EQ(PlotMapXYData(g.fp, Graph::kX, Graph::kY, &p, x.data(), y.data(), 8, 8, 100, kNumF64, kNumF64), 0);
    EXPECT_EQ(p.cnt, r.cnt) << r.interp << " " << r.pointStyle << " " << r.fillStyle;
  }
}

TEST(PlotDataMinMax, QualifyingValuesByKindAndScale) {
  struct Row {
    const char *what;
    std::vector<float64> values;
    int32 type;
    Bool32 log;
    bool found;
    float64 lo, hi;
  };
  // On a log scale an integer must be at least 1 and a float above 0 to count, so {-5, 0, 7} has 7
  // as both ends. When nothing qualifies, lo and hi must keep the 0 they were given.
  const Row rows[] = {
      {"non-finite skipped", {kNaN, 3, -1, kInf, 2}, kNumF64, 0, true, -1, 3},
      {"log skips zero and below", {-1, 0, 5, 2}, kNumF64, 1, true, 2, 5},
      {"log without a positive value", {-1, 0}, kNumF64, 1, false, 0, 0},
      {"float32", {1.5, -2.5}, kNumF32, 0, true, -2.5, 1.5},
      {"signed on log skips below 1", {-5, 0, 7}, kNumI16, 1, true, 7, 7},
      {"signed linear", {-5, 0, 7}, kNumI32, 0, true, -5, 7},
      {"unsigned on log skips zero", {0, 3, 200}, kNumU8, 1, true, 3, 200},
      {"extended", {kNaN, 4, -8}, kNumExt, 0, true, -8, 4},
      {"with a unit", {1, 2}, kNumF64 | 0x10, 0, true, 1, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The unit bit 0x10 is removed to get the storage size and to convert the values, while the
    // function under test receives the type with the bit still set and must cope with it.
    const int32 base = r.type & ~0x10, size = NumSize(base);
    std::vector<uInt8> data(r.values.size() * size);
    for (size_t i = 0; i < r.values.size(); ++i) ConvertNum(kNumF64, &r.values[i], base, data.data() + i * size);
    float64 lo = 0, hi = 0;
    Bool32 found = 0;
    PlotDataMinMax(data.data(), size, static_cast<int32>(r.values.size()), r.type, &lo, &hi, &found, r.log);
    EXPECT_EQ(found != 0, r.found);
    EXPECT_EQ(lo, r.lo);
    EXPECT_EQ(hi, r.hi);
    // A range already found is widened, never narrowed.
    lo = -100, hi = 0, found = 1;
    // Starts from a known range of -100 to 0. No row goes below -100, so lo must stay; hi rises
    // only where a qualifying value is above 0, as with 3 in the first row, and stays 0 where none
    // is found.
    PlotDataMinMax(data.data(), size, static_cast<int32>(r.values.size()), r.type, &lo, &hi, &found, r.log);
    EXPECT_EQ(lo, -100);
    EXPECT_EQ(hi, r.found ? std::max(0.0, r.hi) : 0);
  }
  // 64-bit integers are no plot data: reported, nothing found.
  const int64 big[2] = {1, 2};
  float64 lo = 0, hi = 0;
  Bool32 found = 0;
  PlotDataMinMax(big, 8, 2, kNumI64, &lo, &hi, &found, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

TEST(PlotList, NewPlotsTakeTheDefaultsAndTheListKeepsItsSize) {
  Graph g;
  ASSERT_EQ(GraphResizePlots(g.fp, g.graph, 3, 1, 1), 0);
  ASSERT_EQ(PlotListCount(g.List()), 3);
  for (int32 i = 0; i < 3; ++i) {
    const PlotData &p = *PlotListEntry(g.List(), i);
    EXPECT_EQ(p.color, 0x00FFFFFFu);
    EXPECT_EQ(p.pointColor, 0x00FFFFFFu);
    EXPECT_EQ(p.width, 1);
    EXPECT_EQ(p.interp, 2);
    EXPECT_EQ(p.cnt, 0);
    ASSERT_NE(p.plotName, nullptr);
    // The name is an int32 length followed by its characters, so the string is built from the
    // length and does not rely on a terminator.
    const int32 len = *reinterpret_cast<int32 *>(*p.plotName);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(*p.plotName + 4), len), "Plot " + std::to_string(i));
  }
  // The larger of count and minimum; shrinking frees the cut plots' data.
  PlotData &p = *PlotListEntry(g.List(), 2);
  const std::vector<float64> v = {1, 2, 3};
  // Gives the third plot real pixel data, so the shrink that follows has handles to free. The
  // reference p must not be used after that, as its entry is gone.
  ASSERT_EQ(PlotMapXYData(g.fp, Graph::kX, Graph::kY, &p, v.data(), v.data(), 8, 8, 3, kNumF64, kNumF64), 0);
  // Count 0 with minimum 2 leaves two plots.
  ASSERT_EQ(GraphResizePlots(g.fp, g.graph, 0, 2, 0), 0);
  EXPECT_EQ(PlotListCount(g.List()), 2);
  // With count and minimum both negative the call fails with 1 and raises one assertion. The Graph
  // constructor cleared the failure log, so the count starts from zero.
  EXPECT_EQ(GraphResizePlots(g.fp, g.graph, -1, -1, 0), 1);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  // The engine's descriptor of a plot and the C++ struct must be the same size, because list
  // entries are accessed as PlotData. A field added to one must be added to the other.
  EXPECT_EQ(DataSize(PlotDataTD()), static_cast<int32>(sizeof(PlotData)));
  EXPECT_EQ(CheckTDSane(PlotDataTD()), 0);
}

}  // namespace
