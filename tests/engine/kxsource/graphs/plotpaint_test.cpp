// A plot's line and markers as drawing logs: a 1,000-point line in
// polylines of 200 sharing their ends, a missing point breaking the line,
// short lines as moves and lines, steps drawn vertical or horizontal
// first, markers by style and width, transparent colours and the sample
// zig-zag of a legend.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controls/piccfixture.h"
#include "kxplotpaint.h"
#include "kxscale.h"
#include "plotfixture.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

// Runs during static initialisation, so the environment is registered before any test starts;
// googletest takes ownership of the pointer.
const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using picctest::Call;
using picctest::Logging;

class PlotPainting : public imagefix::ImageTest {};

// A plot record with its own point arrays (freed with it).
struct Plot {
  PlotData p{};
  // Each coordinate handle has 4 bytes ahead of its int16 values, so two points need 4 + 2 * 2 = 8
  // bytes. The number of points goes into `cnt`, not into those leading bytes.
  explicit Plot(const std::vector<std::pair<int, int>> &pts, int16 interp = 2) {
    const int32 n = static_cast<int32>(pts.size());
    p.x = DSNewHClr(4 + 2 * n), p.y = DSNewHClr(4 + 2 * n);
    for (int32 i = 0; i < n; ++i) {
      reinterpret_cast<int16 *>(*p.x + 4)[i] = static_cast<int16>(pts[i].first);
      reinterpret_cast<int16 *>(*p.y + 4)[i] = static_cast<int16>(pts[i].second);
    }
    p.cnt = n, p.interp = interp, p.width = 1, p.color = 0xFF0000, p.pointColor = 0x00FF00;
  }
  // The record holds plain handles, so a copied Plot would dispose of the same two twice. The
  // tests build plots in place and pass their address.
  ~Plot() {
    DSDisposeHandle(p.x);
    DSDisposeHandle(p.y);
  }
};

// Keeps the integer arguments of the calls in drawing order and drops the rest, so that a whole
// drawing can be compared with one nested list.
std::vector<std::vector<int32>> Args(const std::vector<Call> &calls) {
  std::vector<std::vector<int32>> out;
  for (const Call &c : calls) out.push_back(c.a);
  return out;
}

TEST_F(PlotPainting, ALongLineInBatchesOf200SharingTheirEnds) {
  std::vector<std::pair<int, int>> pts;
  for (int32 i = 0; i < 1000; ++i) pts.emplace_back(i, i % 7);
  Plot plot(pts);
  Logging log;
  ASSERT_EQ(PlotPaintLine(&plot.p, nullptr), 0);
  const auto lines = log.Only("polyLine");
  ASSERT_EQ(lines.size(), 6u);
  // A batch starts at the last point of the one before, so starts are 199 apart: 5 * 199 = 995,
  // which leaves points 995 to 999, a batch of 5. A polyline stores x and y per point, hence twice
  // the size below.
  const int32 starts[] = {0, 199, 398, 597, 796, 995}, sizes[] = {200, 200, 200, 200, 200, 5};
  for (size_t b = 0; b < 6; ++b) {
    EXPECT_EQ(static_cast<int32>(lines[b].a.size()), 2 * sizes[b]) << b;
    EXPECT_EQ(lines[b].a[0], starts[b]) << b;
    EXPECT_GT(lines[b].colour, 0x7000000) << "drawn with a pen of the table";
  }
}

TEST_F(PlotPainting, MissingPointsBreakTheLine) {
  const int16 m = 15005;
  // 15005 marks a point as missing in either coordinate: here once as Y and once as X. The runs
  // 0-2 and 4-6 each become a polyline, while (8, 8), alone after the second gap, gives none.
  Plot longer({{0, 0}, {1, 1}, {2, 2}, {3, m}, {4, 4}, {5, 5}, {6, 6}, {m, 7}, {8, 8}});
  {
    Logging log;
    PlotPaintLine(&longer.p, nullptr);
    EXPECT_EQ(Args(log.Only("polyLine")), (std::vector<std::vector<int32>>{{0, 0, 1, 1, 2, 2}, {4, 4, 5, 5, 6, 6}}));
  }
  // Four points are drawn with moves and lines instead of a polyline. (0, 0) stands alone before
  // the gap, so it gets a move but no line.
  Plot shorter({{0, 0}, {1, m}, {2, 2}, {3, 3}});
  {
    Logging log;
    PlotPaintLine(&shorter.p, nullptr);
    EXPECT_EQ(Args(log.Only("moveTo")), (std::vector<std::vector<int32>>{{0, 0}, {2, 2}}));
    EXPECT_EQ(Args(log.Only("lineTo")), (std::vector<std::vector<int32>>{{3, 3}}));
  }
  // Every Y missing: no line at all.
  Plot none({{0, m}, {1, m}, {2, m}, {3, m}, {4, m}, {5, m}, {6, m}});
  Logging log;
  PlotPaintLine(&none.p, nullptr);
  EXPECT_TRUE(log.Only("polyLine").empty());
}

TEST_F(PlotPainting, StepsVerticalOrHorizontalFirst) {
  for (int16 interp : {1, 3}) {
    Plot plot({{0, 10}, {10, 20}}, interp);
    Logging log;
    PlotPaintLine(&plot.p, nullptr);
    EXPECT_EQ(Args(log.Only("moveTo")), (std::vector<std::vector<int32>>{{0, 10}}));
    // The third argument tells which half comes first: 1 for vertical (interp 1), 0 for horizontal
    // (interp 3).
    EXPECT_EQ(Args(log.Only("mhLineTo")), (std::vector<std::vector<int32>>{{10, 20, interp == 1 ? 1 : 0}}));
  }
  // A missing Y on a horizontal-first step: the horizontal half at the old
  // level, then from the gap's X at the next point's level.
  Plot gap({{0, 10}, {5, 15005}, {10, 20}}, 3);
  Logging log;
  PlotPaintLine(&gap.p, nullptr);
  // Pen path: move to (0, 10), line to (5, 10), move to (5, 20), line to (10, 20). The rise at X 5
  // is skipped by a move, not drawn.
  EXPECT_EQ(Args(log.Only("lineTo")), (std::vector<std::vector<int32>>{{5, 10}, {10, 20}}));
  EXPECT_EQ(Args(log.Only("moveTo")), (std::vector<std::vector<int32>>{{0, 10}, {5, 20}}));
}

TEST_F(PlotPainting, MarkersByStyleAndWidth) {
  struct Row {
    int16 style, width;
    const char *op;
    std::vector<int32> a;  // left, top, right, bottom for rectangles
  };
  // The boxes lie around the point (20, 30) with right and bottom exclusive: {18, 28, 23, 33} is 5
  // pixels square with pixel 20, 30 in its middle. Width 4 enlarges style 8 to 10 pixels. The
  // pixel row holds just x and y.
  const Row rows[] = {
      {4, 1, "frameOval", {18, 28, 23, 33}}, {5, 0, "paintOval", {18, 28, 23, 33}},
      {8, 4, "frameRect", {16, 26, 26, 36}}, {9, 1, "paintRect", {18, 28, 23, 33}},
      {12, 1, "paintRect", {19, 29, 22, 32}}, {13, 1, "pixel", {20, 30}},
      {19, 4, "frameRect", {18, 28, 22, 32}},
  };
  for (const Row &r : rows) {
    Plot plot({{20, 30}}, 0);
    plot.p.pointStyle = r.style, plot.p.width = r.width;
    Logging log;
    PlotPaintLine(&plot.p, nullptr);
    const auto calls = log.Only(r.op);
    // Must stop the test when nothing was drawn, since the next line indexes the first call. Later
    // calls of the same kind are not compared.
    ASSERT_FALSE(calls.empty()) << r.style;
    EXPECT_EQ(calls[0].a, r.a) << r.style;
  }
  // A transparent point colour paints no markers; both transparent nothing.
  Plot plot({{20, 30}, {25, 35}});
  // Style 9 paints rectangles in the table above, so their absence here is due to the colour. The
  // line keeps its own colour and still logs its move.
  plot.p.pointStyle = 9, plot.p.pointColor = kDColorTransparent;
  {
    Logging log;
    PlotPaintLine(&plot.p, nullptr);
    EXPECT_TRUE(log.Only("paintRect").empty());
    EXPECT_FALSE(log.Only("moveTo").empty());
  }
  plot.p.color = kDColorTransparent;
  Logging log;
  PlotPaintLine(&plot.p, nullptr);
  EXPECT_TRUE(log.Calls().empty());
}

TEST_F(PlotPainting, TheSampleZigZagOfALegend) {
  // The plot has no points: with a rectangle passed, the zig-zag is derived from that rectangle
  // and the pen width.
  Plot plot({}, 2);
  plot.p.width = 2;
  // Rect runs top, left, bottom, right, so this one is 60 wide and 20 high.
  const Rect r{10, 100, 30, 160};
  Logging log;
  ASSERT_EQ(PlotPaintLine(&plot.p, &r), 0);
  // (160 - 100) / (2 * 2 + 8) + 2 = 7 points, 12 apart, alternating
  // between the adjusted rectangle's bottom - 1 and its top + 1.
  std::vector<int32> want;
  // X starts 2 inside the left edge and ends at 102 + 6 * 12 = 174, past the right edge at 160. Y
  // alternates 24, 13, 24 and so on, beginning at the lower value.
  for (int32 i = 0; i < 7; ++i) want.push_back(102 + 12 * i), want.push_back(i % 2 ? 13 : 24);
  EXPECT_EQ(Args(log.Only("polyLine")), (std::vector<std::vector<int32>>{want}));
}


// A waveform graph with an X and a Y scale (value 0 at Y pixel 100).
struct FillGraph : plottest::Graph {
  // The scales are added before their ranges are set. X is one pixel per unit; Y is inverted, so
  // pixel 50 is value 50 and pixel 150 is value -50.
  explicit FillGraph(int16 type = kGraphWaveform) : Graph(type) {
    AddScale(kPartXScale, kX);
    AddScale(kPartYScale, kY);
    SetX(0, 100, 0, 100);
    SetY(-100, 100, 200, 0);
  }
};

std::vector<std::pair<int, int>> Row(std::initializer_list<int> xs, int y) {
  std::vector<std::pair<int, int>> v;
  for (int x : xs) v.emplace_back(x, y);
  return v;
}

TEST_F(PlotPainting, BarsNeedlesAndTheirWidths) {
  FillGraph g;
  struct Case {
    const char *what;
    std::vector<std::pair<int, int>> pts;
    int16 interp, fill;
    const char *op;
    std::vector<std::vector<int32>> calls;
  };
  // Bars run from the point to the baseline at Y 100, with the far edge exclusive: a point at 50
  // gives 50 to 101, one at 150 gives 100 to 151. Bars of 80 % leave a gap of 2 pixels, 15 to 17,
  // while full spacing makes them touch at 12. Bars one pixel wide become lines, whose logged end
  // is the baseline; for style 0x29 that end is Y 0, the pixel of value 100.
  const Case cases[] = {
      {"80 % of 10 pixels: 8 wide", Row({10, 20}, 50), 0, 0x1A, "paintRect", {{7, 50, 15, 101}, {17, 50, 25, 101}}},
      {"spacing 1: lines", Row({10, 11}, 50), 0, 0x1A, "lineTo", {{10, 100}, {11, 100}}},
      {"full spacing", Row({10, 13}, 150), 0, 0x1B, "paintRect", {{9, 100, 12, 151}, {12, 100, 15, 151}}},
      {"needles skip missing points", {{5, 40}, {6, 15005}, {7, 60}}, 0, 0x10, "lineTo", {{5, 100}, {7, 100}}},
      // Horizontal bars are drawn one pixel wide off an XY graph.
      {"horizontal bars one wide", {{30, 10}, {40, 20}}, 0, 0x17, "lineTo", {{0, 10}, {0, 20}}},
      {"to the larger end", Row({10, 20}, 50), 0, 0x29, "lineTo", {{10, 0}, {20, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Plot plot(c.pts, c.interp);
    plot.p.fillStyle = c.fill;
    Logging log;
    ASSERT_EQ(PlotPaintFill(&plot.p, nullptr, g.fp, g.graph, 0), 0);
    EXPECT_EQ(Args(log.Only(c.op)), c.calls);
  }
  // The width has a floor of 1 pixel: 80 % of a spacing of 1 would be less than a pixel, and even
  // a spacing of 0 gives 1.
  EXPECT_EQ(PlotBarWidth(10, 2), 8);
  EXPECT_EQ(PlotBarWidth(1, 2), 1);
  EXPECT_EQ(PlotBarWidth(0, 0), 1);
}

TEST_F(PlotPainting, AreaFillsInBatchesAndPairs) {
  FillGraph g;
  std::vector<std::pair<int, int>> pts;
  for (int32 i = 0; i < 1000; ++i) pts.emplace_back(i % 100, 50);
  Plot plot(pts);
  plot.p.fillStyle = 0x10;
  {
    Logging log;
    PlotPaintFill(&plot.p, nullptr, g.fp, g.graph, 0);
    const auto polys = log.Only("paintPoly");
    ASSERT_EQ(polys.size(), 3u);  // points 0-499, 499-998, 998-999
    // Three vertices join the 500 points: the baseline below the first point, the baseline below
    // the last, and the first vertex again to close the outline.
    EXPECT_EQ(polys[0].a.size(), 2u * (500 + 3));
    EXPECT_EQ(polys[2].a.size(), 2u * (2 + 3));
  }
  // Steps add their corners; an XY graph fills pair by pair.
  Plot steps({{0, 50}, {10, 20}}, 1);
  steps.p.fillStyle = 0x10;
  {
    Logging log;
    PlotPaintFill(&steps.p, nullptr, g.fp, g.graph, 0);
    EXPECT_EQ(Args(log.Only("paintPoly")),
              (std::vector<std::vector<int32>>{{0, 100, 0, 50, 0, 20, 10, 20, 10, 100, 0, 100}}));
  }
  FillGraph xy(kGraphXY);
  Logging log;
  PlotPaintFill(&steps.p, nullptr, xy.fp, xy.graph, 0);
  // The pair starts at the step's corner (0, 20), leaving out (0, 50): the vertical half encloses
  // no area, so the filled region is the same.
  EXPECT_EQ(Args(log.Only("paintPoly")), (std::vector<std::vector<int32>>{{0, 100, 0, 20, 10, 20, 10, 100, 0, 100}}));
}

TEST_F(PlotPainting, AFillToALongerPlotEndsInTriangles) {
  FillGraph g;
  g.Plot(1);
  PlotData &target = *PlotListEntry(g.List(), 1);
  const std::vector<double> tx = {0, 10, 20, 30, 40}, ty = {0, 0, 0, 0, 0};
  target.plotFlags = kPlotKeepPoints;  // a fill target keeps every point
  // The Y values of 0 map to pixel 100 and X to 0, 10, 20, 30 and 40, two points more than the
  // plot that is filled to it. Both arrays are read with a stride of 8 bytes.
  ASSERT_EQ(PlotMapXYData(g.fp, plottest::Graph::kX, plottest::Graph::kY, &target, tx.data(), ty.data(), 8, 8, 5,
                          kNumF64, kNumF64), 0);
  ASSERT_EQ(target.cnt, 5);
  Plot plot({{0, 50}, {10, 60}, {20, 50}});
  // The fill style carries the target as kFillToPlot plus its index in the plot list, here entry
  // 1.
  plot.p.fillStyle = kFillToPlot + 1;
  Logging log;
  ASSERT_EQ(PlotPaintFill(&plot.p, nullptr, g.fp, g.graph, 0), 0);
  const auto polys = log.Only("paintPoly");
  ASSERT_EQ(polys.size(), 3u);
  // The outline takes this plot's three points forwards, then the target's first three backwards,
  // then returns to the start.
  EXPECT_EQ(polys[0].a, (std::vector<int32>{0, 50, 10, 60, 20, 50, 20, 100, 10, 100, 0, 100, 0, 50}));
  // The excess pairs (20, 30) and (30, 40) with this plot's last point.
  EXPECT_EQ(polys[1].a, (std::vector<int32>{20, 50, 20, 100, 30, 100, 20, 50}));
  EXPECT_EQ(polys[2].a, (std::vector<int32>{20, 50, 30, 100, 40, 100, 20, 50}));
}

TEST(PlotStyleMenus, ItemsAndTheirInverse) {
  PlotData p{};
  struct Row {
    int32 menu, item;
    int16 before, fill, interp, point;
  };
  // Bar items replace the low digit and keep the rest (0x40 becomes 0x45); fill-to items do the
  // reverse (0x1A becomes 0x4A), but their item 0 clears the whole style. An expected interp or
  // point of -1 means that field is not checked.
  const Row rows[] = {
      {kMenuCommonPlotStyles, 5, 0, 0x1B, 0, 0}, {kMenuCommonPlotStyles, 4, 300, 0x19, 0, 0},
      {kMenuCommonPlotStyles, 2, 0, 0, 2, 8},    {kMenuBarPlotStyles, 2, 0, 0x1A, -1, -1},
      {kMenuBarPlotStyles, 4, 0x40, 0x45, -1, -1}, {kMenuBarPlotStyles, 0, 0x1A, 0x10, -1, -1},
      {kMenuFillTo, 2, 0x1A, 0x4A, -1, -1},      {kMenuFillTo, 0, 0x1A, 0, -1, -1},
      {kMenuFillTo, 6, 0, 257, -1, -1},
  };
  for (const Row &r : rows) {
    p = PlotData{};
    // 9 is a value no row expects, so a field the menu should set to 0 but leaves alone is
    // noticed.
    p.fillStyle = r.before, p.interp = 9, p.pointStyle = 9;
    PlotSetStyleFromMenu(&p, r.item, r.menu);
    EXPECT_EQ(p.fillStyle, r.fill) << r.menu << " " << r.item;
    if (r.interp >= 0) {
      EXPECT_EQ(p.interp, r.interp) << r.item;
    }
    if (r.point >= 0) {
      EXPECT_EQ(p.pointStyle, r.point) << r.item;
    }
    // The reverse lookup is tested just for the bar and fill-to menus and for items other than 0,
    // as it gets nothing but the fill style.
    if (r.menu != kMenuCommonPlotStyles && r.item) {
      EXPECT_EQ(PlotGetStyleForMenu(p.fillStyle, r.menu), r.item);
    }
  }
}

}  // namespace
