// Panning and zooming: the pixel arithmetic as tables (a zoom step's
// truncated shares, the pan's axis lock, the chart scroll bar's steps, the
// plot area's resize limits) and the scale ranges a pan, a band and a
// zoom step give on a graph whose X scale shows 0..99 over pixels 0..99
// and Y scale 0..100 over pixels 100..0.
#include <gtest/gtest.h>

#include <cstring>

#include "cursorfixture.h"
#include "kxgraphsup.h"
#include "kxgraphzoom.h"
#include "kxobjparts.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

TEST(GraphZoomArithmetic, AZoomStepMovesEachEndByItsTruncatedShare) {
  const struct {
    Rect ends;
    Point pt;
    Bool32 in;
    Rect want;
  } rows[] = {
      // 40 pixels into a 100-pixel range: 4 and 6 pixels.
      {{0, 0, 100, 100}, {50, 40}, 1, {5, 4, 95, 94}},
      {{0, 0, 100, 100}, {50, 40}, 0, {-5, -4, 105, 106}},
      // Shares below a pixel truncate to nothing.
      {{0, 0, 9, 9}, {4, 4}, 1, {0, 0, 9, 9}},
      {{10, 20, 30, 119}, {29, 20}, 1, {11, 20, 30, 110}},
  };
  for (const auto &r : rows) {
    const Rect got = GraphZoomStepRect(r.ends, r.pt, r.in);
    EXPECT_EQ(got.top, r.want.top);
    EXPECT_EQ(got.left, r.want.left);
    EXPECT_EQ(got.bottom, r.want.bottom);
    EXPECT_EQ(got.right, r.want.right);
  }
}

TEST(GraphZoomArithmetic, AShiftPanStaysOnItsFirstAxis) {
  struct Move {
    int32 dh, dv, wantH, wantV;
  };
  const struct {
    int32 lock;
    Move moves[3];
    int32 finalLock;
  } rows[] = {
      {kPanUndecided, {{0, 0, 0, 0}, {3, 5, 3, 0}, {-2, 7, -2, 0}}, kPanHorizontal},
      {kPanUndecided, {{0, 4, 0, 4}, {6, 1, 0, 1}, {9, 0, 0, 0}}, kPanVertical},
      {kPanFree, {{3, 5, 3, 5}, {0, 2, 0, 2}, {1, 0, 1, 0}}, kPanFree},
  };
  for (const auto &r : rows) {
    int32 lock = r.lock;
    for (const Move &m : r.moves) {
      int32 dh = m.dh, dv = m.dv;
      GraphPanLockStep(&lock, &dh, &dv);
      EXPECT_EQ(dh, m.wantH);
      EXPECT_EQ(dv, m.wantV);
    }
    EXPECT_EQ(lock, r.finalLock);
  }
}

// Page steps both move by max(Z, 2) - 1, so that the point before the view
// is shown after a page back.
TEST(GraphZoomArithmetic, ChartScrollBarSteps) {
  const struct {
    uInt32 answer;
    int32 p, z;
    Bool32 shift;
    int32 want;
  } rows[] = {
      {0, 50, 10, 0, 50},         {1, 50, 10, 0, 50},         {2, 50, 10, 0, 49},
      {5, 50, 10, 0, 51},         {4, 50, 16, 1, 48},         {3, 50, 16, 1, 52},
      {2, 50, 7, 1, 49},          {6, 50, 10, 0, 41},         {8, 50, 10, 0, 41},
      {7, 50, 10, 0, 59},         {9, 50, 1, 0, 51},          {6, 5, 10, 0, 0},
      {0x80000000u | 33, 50, 10, 0, 33},                       {12, 50, 10, 0, -1},
  };
  for (const auto &r : rows)
    EXPECT_EQ(ChartScrollTarget(r.answer, r.p, r.z, r.shift), r.want) << r.answer << " " << r.z;
}

TEST(GraphZoomArithmetic, PlotAreaResizeLimitsByCorner) {
  const Rect frame{0, 0, 200, 300}, area{20, 40, 150, 260};
  const struct {
    int32 cnr;
    int16 v, h;
  } rows[] = {{0, 20 + 127, 40 + 217}, {1, 147, 41 + 217}, {2, 51 + 127, 258}, {3, 178, 257}, {9, 147, 257}};
  for (const auto &r : rows) {
    const Point p = GraphPlotResizeLimits(frame, area, r.cnr);
    EXPECT_EQ(p.v, r.v) << r.cnr;
    EXPECT_EQ(p.h, r.h) << r.cnr;
  }
  const Point tiny = GraphPlotResizeLimits(Rect{0, 0, 4, 4}, Rect{0, 0, 2, 2}, 0);
  EXPECT_EQ(tiny.v, 5);
  EXPECT_EQ(tiny.h, 5);
}

TEST(GraphZoomArithmetic, ClampIntoAnArea) {
  const Rect a{10, 20, 110, 220};
  const struct {
    Point in;
    int32 inset;
    Point want;
  } rows[] = {{{0, 0}, 1, {11, 21}}, {{0, 0}, 0, {10, 20}}, {{500, 500}, 1, {109, 219}}, {{50, 60}, 1, {50, 60}}};
  for (const auto &r : rows) {
    const Point p = GraphClampToArea(r.in, a, r.inset);
    EXPECT_EQ(p.v, r.want.v);
    EXPECT_EQ(p.h, r.want.h);
  }
}

// A graph with its plot area over the scales' pixels.
struct ZoomGraph : cursortest::CursorGraph {
  int32 area = 0;
  ZoomGraph() {
    area = NewOHeapObj(fp, 64, kClassCosmetic);
    kx::PartHdr(fp, area)->bounds = Rect{0, 0, 101, 100};
    AddPart(area, kPartPlotArea);
    Plot(0);  // the private data holds a plot list
  }
  void ExpectX(double lo, double hi) {
    EXPECT_NEAR(Map(kX).dMin, lo, 1e-9);
    EXPECT_NEAR(Map(kX).dMax, hi, 1e-9);
  }
  void ExpectY(double lo, double hi) {
    EXPECT_NEAR(Map(kY).dMin, lo, 1e-9);
    EXPECT_NEAR(Map(kY).dMax, hi, 1e-9);
  }
};

TEST(GraphZoom, AnXBandKeepsTheYRangeAndAYBandTheXRange) {
  {
    ZoomGraph g;
    // The X band spans the Y scale's whole pixel range.
    GraphZoomToRect(g.fp, g.graph, Point{0, 20}, Point{100, 60}, -1);
    g.ExpectX(20, 60);
    g.ExpectY(0, 100);
  }
  {
    ZoomGraph g;
    GraphZoomToRect(g.fp, g.graph, Point{25, 0}, Point{75, 99}, -1);
    g.ExpectX(0, 99);
    g.ExpectY(25, 75);  // pixel 75 is value 25 on the upward scale
  }
  {
    ZoomGraph g;
    GraphZoomToRect(g.fp, g.graph, Point{10, 30}, Point{80, 30}, -1);  // zero width
    GraphZoomToRect(g.fp, g.graph, Point{10, 30}, Point{10, 80}, -1);  // zero height
    g.ExpectX(0, 99);
    g.ExpectY(0, 100);
  }
}

TEST(GraphZoom, AZoomStepAtAPointInAndOutWithShift) {
  ZoomGraph g;
  g.Rec().graphCursor = 6;
  int32 cursor = 0;
  GraphZoomAtPoint(g.fp, g.graph, Point{50, 40}, 0, -1, &cursor);
  EXPECT_EQ(cursor, 56);
  // 40 into 0..99: 4 from the left, trunc(5.9) = 5 from the right.
  g.ExpectX(4, 94);
  g.ExpectY(5, 95);
  ZoomGraph h;
  h.Rec().graphCursor = 6;
  GraphZoomAtPoint(h.fp, h.graph, Point{50, 40}, 2, -1, &cursor);
  EXPECT_EQ(cursor, 57);
  h.ExpectX(-4, 104);
  // Outside the plot area nothing happens.
  ZoomGraph k;
  k.Rec().graphCursor = 7;
  GraphZoomAtPoint(k.fp, k.graph, Point{150, 40}, 0, -1, &cursor);
  k.ExpectX(0, 99);
}

TEST(GraphZoom, APanMovesTheRangesAgainstTheMouse) {
  ZoomGraph g;
  GraphPanScales(g.fp, g.graph, 10, 0, -1);
  g.ExpectX(-10, 89);
  g.ExpectY(0, 100);
  GraphPanScales(g.fp, g.graph, 0, -20, -1);
  g.ExpectY(-20, 80);
  GraphPanScales(g.fp, g.graph, 0, 0, -1);
  g.ExpectX(-10, 89);
}

TEST(GraphZoom, UndoZoomRestoresTheSavedRangesAndIsOfferedOnlyWhenNotEmpty) {
  ZoomGraph g;
  std::memset(g.Priv().values, 0, sizeof g.Priv().values);
  EXPECT_FALSE(GraphZoomUndoable(g.fp, g.graph));
  ASSERT_EQ(GraphSaveZoom(g.fp, g.graph, 0), 0);
  EXPECT_TRUE(GraphZoomUndoable(g.fp, g.graph));
  GraphZoomToRect(g.fp, g.graph, Point{20, 20}, Point{60, 60}, -1);
  g.ExpectX(20, 60);
  GraphUndoZoom(g.fp, g.graph);
  g.ExpectX(0, 99);
  g.ExpectY(0, 100);
  // An X scale of equal ends saved: the undo item is not offered.
  g.Map(g.kX).dMax = g.Map(g.kX).dMin;
  ASSERT_EQ(GraphSaveZoom(g.fp, g.graph, 0), 0);
  EXPECT_FALSE(GraphZoomUndoable(g.fp, g.graph));
}

}  // namespace
