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
#include "mgmemory.h"

namespace {

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using picctest::Call;
using picctest::Logging;

class PlotPainting : public imagefix::ImageTest {};

// A plot record with its own point arrays (freed with it).
struct Plot {
  PlotData p{};
  explicit Plot(const std::vector<std::pair<int, int>> &pts, int16 interp = 2) {
    const int32 n = static_cast<int32>(pts.size());
    p.x = DSNewHClr(4 + 2 * n), p.y = DSNewHClr(4 + 2 * n);
    for (int32 i = 0; i < n; ++i) {
      reinterpret_cast<int16 *>(*p.x + 4)[i] = static_cast<int16>(pts[i].first);
      reinterpret_cast<int16 *>(*p.y + 4)[i] = static_cast<int16>(pts[i].second);
    }
    p.cnt = n, p.interp = interp, p.width = 1, p.color = 0xFF0000, p.pointColor = 0x00FF00;
  }
  ~Plot() {
    DSDisposeHandle(p.x);
    DSDisposeHandle(p.y);
  }
};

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
  const int32 starts[] = {0, 199, 398, 597, 796, 995}, sizes[] = {200, 200, 200, 200, 200, 5};
  for (size_t b = 0; b < 6; ++b) {
    EXPECT_EQ(static_cast<int32>(lines[b].a.size()), 2 * sizes[b]) << b;
    EXPECT_EQ(lines[b].a[0], starts[b]) << b;
    EXPECT_GT(lines[b].colour, 0x7000000) << "drawn with a pen of the table";
  }
}

TEST_F(PlotPainting, MissingPointsBreakTheLine) {
  const int16 m = 15005;
  Plot longer({{0, 0}, {1, 1}, {2, 2}, {3, m}, {4, 4}, {5, 5}, {6, 6}, {m, 7}, {8, 8}});
  {
    Logging log;
    PlotPaintLine(&longer.p, nullptr);
    EXPECT_EQ(Args(log.Only("polyLine")), (std::vector<std::vector<int32>>{{0, 0, 1, 1, 2, 2}, {4, 4, 5, 5, 6, 6}}));
  }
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
    EXPECT_EQ(Args(log.Only("mhLineTo")), (std::vector<std::vector<int32>>{{10, 20, interp == 1 ? 1 : 0}}));
  }
  // A missing Y on a horizontal-first step: the horizontal half at the old
  // level, then from the gap's X at the next point's level.
  Plot gap({{0, 10}, {5, 15005}, {10, 20}}, 3);
  Logging log;
  PlotPaintLine(&gap.p, nullptr);
  EXPECT_EQ(Args(log.Only("lineTo")), (std::vector<std::vector<int32>>{{5, 10}, {10, 20}}));
  EXPECT_EQ(Args(log.Only("moveTo")), (std::vector<std::vector<int32>>{{0, 10}, {5, 20}}));
}

TEST_F(PlotPainting, MarkersByStyleAndWidth) {
  struct Row {
    int16 style, width;
    const char *op;
    std::vector<int32> a;  // left, top, right, bottom for rectangles
  };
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
    ASSERT_FALSE(calls.empty()) << r.style;
    EXPECT_EQ(calls[0].a, r.a) << r.style;
  }
  // A transparent point colour paints no markers; both transparent nothing.
  Plot plot({{20, 30}, {25, 35}});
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
  Plot plot({}, 2);
  plot.p.width = 2;
  const Rect r{10, 100, 30, 160};
  Logging log;
  ASSERT_EQ(PlotPaintLine(&plot.p, &r), 0);
  // (160 - 100) / (2 * 2 + 8) + 2 = 7 points, 12 apart, alternating
  // between the adjusted rectangle's bottom - 1 and its top + 1.
  std::vector<int32> want;
  for (int32 i = 0; i < 7; ++i) want.push_back(102 + 12 * i), want.push_back(i % 2 ? 13 : 24);
  EXPECT_EQ(Args(log.Only("polyLine")), (std::vector<std::vector<int32>>{want}));
}

}  // namespace
