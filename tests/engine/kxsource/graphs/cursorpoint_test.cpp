// Cursor point lookup: values of (plot, index) per layout with the clamping
// results, the nearest point to a pixel per layout (index from the x
// scale, ties to even for waveforms, the first plot within tolerance), the
// intensity graph's dimensions and charts refused.
#include <gtest/gtest.h>

#include "cursorfixture.h"
#include "failurelog.h"
#include "kxcursorpoint.h"
#include "mgnumbers.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using cursortest::CursorGraph;
using cursortest::F64;
using cursortest::H;
using cursortest::Handles;
using cursortest::operator+;
using datatest::Arr;
using datatest::Bytes;
using datatest::Clu;
using datatest::Num;

const Bytes kF64Vec = Arr({-1}, Num(kTDF64));

struct Lookup {
  CursorGraph g;
  Handles hs;
  explicit Lookup(int16 type = kGraphWaveform) : g(type) {}
  int32 Value(const Bytes &td, const void *d, int32 plot, int32 index, double *x, double *y, double *z) {
    return CursorPointValue(g.fp, g.graph, td.data(), d, plot, index, x, y, z);
  }
  int32 Find(const Bytes &td, const void *d, int16 v, int16 h, int32 plot, int32 *fp, int32 *fi, int32 kind = 0) {
    return CursorFindNearestPoint(g.fp, g.graph, td.data(), d, Point{v, h}, plot, fp, fi, kind);
  }
};

TEST(CursorPointValue, EachLayoutByTable) {
  Lookup l;
  UHandle ten = l.hs.Vector({0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
  const Bytes wf = Clu({Num(kTDF64), Num(kTDF64), kF64Vec});
  const Bytes wfDatum = F64(1) + F64(0.5) + H(ten);
  UHandle plots = l.hs.Clusters({H(l.hs.Vector({1, 2})), H(l.hs.Vector({3, 4, 5}))});
  const Bytes plotsTD = Arr({-1}, Clu({kF64Vec}));
  struct Row {
    const char *what;
    const Bytes *td;
    const void *data;
    int32 plot, index, result;
    double x, y;
  } rows[] = {
      {"1-D point", &kF64Vec, &ten, 0, 3, kCursorPointFound, 3, 30},
      {"1-D index past the end", &kF64Vec, &ten, 0, 12, kCursorIndexClamped, 9, 90},
      {"1-D negative index", &kF64Vec, &ten, 0, -4, kCursorIndexClamped, 0, 0},
      {"1-D plot 1", &kF64Vec, &ten, 1, 2, kCursorPlotClamped, 2, 20},
      {"waveform x0 + i dx", &wf, wfDatum.data(), 0, 4, kCursorPointFound, 3, 40},
      {"plots: second plot", &plotsTD, &plots, 1, 2, kCursorPointFound, 2, 5},
      {"plots: plot clamped", &plotsTD, &plots, 7, 0, kCursorPlotClamped, 0, 3},
      {"plots: negative plot", &plotsTD, &plots, -1, 1, kCursorPlotClamped, 1, 2},
  };
  for (const Row &r : rows) {
    double x = -1, y = -1, z = -1;
    EXPECT_EQ(l.Value(*r.td, r.data, r.plot, r.index, &x, &y, &z), r.result) << r.what;
    EXPECT_EQ(x, r.x) << r.what;
    EXPECT_EQ(y, r.y) << r.what;
    EXPECT_EQ(z, 0) << r.what;
  }
  // No plots at all, and an empty plot.
  UHandle none = l.hs.Clusters({});
  double x, y, z;
  EXPECT_EQ(l.Value(plotsTD, &none, 0, 0, &x, &y, &z), kCursorNoPlots);
  UHandle empty = l.hs.Vector({});
  EXPECT_EQ(l.Value(kF64Vec, &empty, 0, 0, &x, &y, &z), kCursorPointEmpty);
  // XY arrays of unequal lengths: the shorter one counts.
  Lookup xy(kGraphXY);
  const Bytes xyArrays = Clu({kF64Vec, kF64Vec});
  const Bytes xyDatum = H(l.hs.Vector({5, 6, 7})) + H(l.hs.Vector({50, 60}));
  EXPECT_EQ(xy.Value(xyArrays, xyDatum.data(), 0, 2, &x, &y, &z), kCursorIndexClamped);
  EXPECT_EQ(x, 6);
  EXPECT_EQ(y, 60);
  // Data the graph does not take.
  const Bytes str = datatest::Str();
  UHandle s = nullptr;
  EXPECT_EQ(l.Value(str, &s, 0, 0, &x, &y, &z), kCursorPointEmpty);
}

TEST(CursorPointValue, IntensityGraphDimensions) {
  Lookup l(kGraphIntensity);
  const Bytes td = Arr({-1, -1}, Num(kTDF64));
  // 4 x 3: index below 4, plot below 3.
  std::vector<double> v(12);
  for (int i = 0; i < 12; ++i) v[i] = i;
  UHandle m = l.hs.Matrix(4, 3, v);
  double x = -1, y = -1, z = -1;
  EXPECT_EQ(l.Value(td, &m, 2, 1, &x, &y, &z), kCursorPointFound);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 5);  // [1][2]
  EXPECT_EQ(l.Value(td, &m, 0, 4, &x, &y, &z), kCursorIndexClamped);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 0);
  UHandle e = l.hs.Matrix(0, 3, {});
  EXPECT_EQ(l.Value(td, &e, 0, 0, &x, &y, &z), kCursorNoPlots);
  // Transposed: the dimensions swap.
  l.g.Rec().graphType = kGraphIntensityTransposed;
  EXPECT_EQ(l.Value(td, &m, 3, 2, &x, &y, &z), kCursorPointFound);
  EXPECT_EQ(z, 11);  // [3][2]
  EXPECT_EQ(l.Value(td, &m, 1, 3, &x, &y, &z), kCursorIndexClamped);
}

TEST(CursorPointValue, ChartsAreRefusedWithAnAssertion) {
  Lookup l(kChartStrip);
  const Bytes td = Num(kTDF64);
  double d = 1, x = -1, y = -1, z = -1;
  kx::ClearRaisedFailures();
  EXPECT_EQ(l.Value(td, &d, 0, 0, &x, &y, &z), 0);
  EXPECT_EQ(x, 0);
  EXPECT_FALSE(kx::RaisedFailures().empty());
  int32 fp = 5, fi = 5;
  kx::ClearRaisedFailures();
  EXPECT_EQ(l.Find(td, &d, 0, 0, -1, &fp, &fi), 0);
  EXPECT_EQ(fp, -1);
  EXPECT_EQ(fi, -1);
  EXPECT_FALSE(kx::RaisedFailures().empty());
  kx::ClearRaisedFailures();
}

TEST(CursorFindNearestPoint, IndexFromTheXScale) {
  Lookup l;
  UHandle ten = l.hs.Vector({0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
  int32 fp, fi;
  // Pixel 1 is x 12.4: index 9, clamped.
  l.g.SetX(0, 124, 0, 10);
  EXPECT_EQ(l.Find(kF64Vec, &ten, 50, 1, -1, &fp, &fi), kCursorIndexClamped);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(fi, 9);
  // Waveform x0 1, dx 0.5, x at the pixel 2.25: 2.5 rounds to 2.
  l.g.SetX(0, 22.5, 0, 10);
  const Bytes wf = Clu({Num(kTDF64), Num(kTDF64), kF64Vec});
  const Bytes datum = F64(1) + F64(0.5) + H(ten);
  EXPECT_EQ(l.Find(wf, datum.data(), 50, 1, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fi, 2);
  // Plot 1 of a single-plot layout.
  l.g.SetX(0, 99, 0, 99);
  EXPECT_EQ(l.Find(kF64Vec, &ten, 50, 3, 1, &fp, &fi), kCursorPlotClamped);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(fi, 3);
  UHandle empty = l.hs.Vector({});
  EXPECT_EQ(l.Find(kF64Vec, &empty, 50, 3, -1, &fp, &fi), kCursorPointEmpty);
  EXPECT_EQ(fi, -1);
}

TEST(CursorFindNearestPoint, PlotsOfDifferentLengths) {
  Lookup l;
  UHandle plots = l.hs.Clusters({H(l.hs.Vector({1, 2, 3, 4, 5})), H(l.hs.Vector({0, 1, 2, 3, 4, 5, 6, 7})),
                                 H(l.hs.Vector({}))});
  const Bytes td = Arr({-1}, Clu({kF64Vec}));
  int32 fp, fi;
  // Index 9 lies past every plot: the longest one's last point.
  EXPECT_EQ(l.Find(td, &plots, 50, 9, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(fi, 7);
  // Index 2: plot 0 holds 3 (pixel 97), plot 1 holds 2 (pixel 98); pixel 97.
  EXPECT_EQ(l.Find(td, &plots, 97, 2, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(fi, 2);
  // One plot asked: clamped to it.
  EXPECT_EQ(l.Find(td, &plots, 50, 9, 0, &fp, &fi), kCursorIndexClamped);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(fi, 4);
  EXPECT_EQ(l.Find(td, &plots, 50, 1, 2, &fp, &fi), kCursorPointEmpty);
}

TEST(CursorFindNearestPoint, XYPlotsStopWithinTolerance) {
  Lookup l(kGraphXY);
  const Bytes pt = Clu({Num(kTDF64), Num(kTDF64)});
  auto xy = [&](std::vector<std::pair<double, double>> v) {
    std::vector<Bytes> e;
    for (auto [x, y] : v) e.push_back(F64(x) + F64(y));
    return l.hs.Clusters(e);
  };
  // Plot 0 has a point 2 pixels away (squared 4, within 25), plot 1 one
  // exactly under the pixel: the first within tolerance wins.
  UHandle p0 = xy({{10, 90}, {42, 50}}), p1 = xy({{40, 50}});
  UHandle plots = l.hs.Clusters({H(p0), H(p1)});
  const Bytes td = Arr({-1}, Clu({Arr({-1}, pt)}));
  int32 fp, fi;
  // Pixel of (40, 50): h 40, v 50.
  EXPECT_EQ(l.Find(td, &plots, 50, 40, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(fi, 1);
  // Outside the tolerance the nearest over all plots wins.
  UHandle q0 = xy({{10, 90}, {60, 50}}), q1 = xy({{30, 50}});
  UHandle far = l.hs.Clusters({H(q0), H(q1)});
  EXPECT_EQ(l.Find(td, &far, 50, 40, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(fi, 0);
  // Distance kinds: only vertical, only horizontal.
  UHandle single = xy({{0, 50}, {40, 0}});
  const Bytes one = Arr({-1}, pt);
  EXPECT_EQ(l.Find(one, &single, 50, 40, -1, &fp, &fi, kCursorDistVertical), kCursorPointFound);
  EXPECT_EQ(fi, 0);
  EXPECT_EQ(l.Find(one, &single, 50, 40, -1, &fp, &fi, kCursorDistHorizontal), kCursorPointFound);
  EXPECT_EQ(fi, 1);
  // Plot 1 of a single XY array: found in plot 0, result 4.
  EXPECT_EQ(l.Find(one, &single, 50, 40, 1, &fp, &fi), kCursorPlotClamped);
  EXPECT_EQ(fp, 0);
}

TEST(CursorFindNearestPoint, WaveformsPreferOneHoldingTheIndex) {
  Lookup l;
  const Bytes wf = Clu({Num(kTDF64), Num(kTDF64), kF64Vec});
  // Waveform 0 covers x 50..52, waveform 1 x 0..4: at x 3 only 1 holds it.
  UHandle many = l.hs.Clusters({F64(50) + F64(1) + H(l.hs.Vector({50, 50, 50})),
                                F64(0) + F64(1) + H(l.hs.Vector({10, 10, 10, 10, 10}))});
  const Bytes td = Arr({-1}, wf);
  int32 fp, fi;
  EXPECT_EQ(l.Find(td, &many, 50, 3, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(fi, 3);
  // At x 40 none holds it: the end point nearest sideways (waveform 0's first).
  EXPECT_EQ(l.Find(td, &many, 90, 40, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(fi, 0);
}

TEST(CursorFindNearestPoint, MatrixRowsAndIntensity) {
  Lookup l;
  const Bytes m2 = Arr({-1, -1}, Num(kTDF64));
  // Rows {10 ...}, {60 ...}: pixel v 45 is value 55, nearest row 1.
  UHandle rows = l.hs.Matrix(2, 3, {10, 10, 10, 60, 60, 60});
  int32 fp, fi;
  EXPECT_EQ(l.Find(m2, &rows, 45, 1, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(fi, 1);
  EXPECT_EQ(l.Find(m2, &rows, 45, 8, 5, &fp, &fi), kCursorIndexClamped);
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(fi, 2);

  Lookup in(kGraphIntensity);
  UHandle m = in.hs.Matrix(4, 3, std::vector<double>(12, 1));
  // Pixel h 2 (x 2), v 99 (y 1): index 2, plot 1.
  EXPECT_EQ(in.Find(m2, &m, 99, 2, -1, &fp, &fi), kCursorPointFound);
  EXPECT_EQ(fi, 2);
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(in.Find(m2, &m, 0, 50, -1, &fp, &fi), kCursorIndexClamped);
  EXPECT_EQ(fi, 3);
  EXPECT_EQ(fp, 2);
}

}  // namespace
