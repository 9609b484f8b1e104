// The graph's actions without the engine around them: the mouse cursor of
// each palette tool, a legend menu choice on a plot (table of menus and
// items), and the shift of scale orders with the plots that refer to them.
#include <gtest/gtest.h>

#include "cursorfixture.h"
#include "kxcursors.h"
#include "kxgraphact.h"
#include "kxgraphsup.h"
#include "kxobjparts.h"
#include "kxplotpaint.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

TEST(GraphTools, HoverCursorsByTool) {
  const struct {
    int32 tool;
    Bool32 shift;
    int32 hit;
    uInt32 flags;
    int32 want;
  } rows[] = {
      {0, 0, -1, 0, 52}, {0, 0, 0, 0, 46}, {0, 0, 0, kCursorHoldH, 47}, {0, 0, 0, kCursorHoldV, 51},
      {1, 0, -1, 0, 42}, {2, 0, -1, 0, 53}, {5, 0, -1, 0, 53}, {3, 0, -1, 0, 54}, {4, 0, -1, 0, 55},
      {6, 0, -1, 0, 56}, {6, 1, -1, 0, 57}, {7, 0, -1, 0, 57}, {7, 1, -1, 0, 56}, {8, 0, -1, 0, -1},
  };
  for (const auto &r : rows) EXPECT_EQ(GraphToolCursor(r.tool, r.shift, r.hit, r.flags), r.want) << r.tool;
}

TEST(GraphLegend, MenuChoicesOnAPlot) {
  const struct {
    int32 menu, item;
    int16 PlotData::*field;
    int32 want;
  } rows[] = {
      {kMenuPointStyle, 5, &PlotData::pointStyle, 4}, {kMenuLineStyle, 2, &PlotData::lineStyle, 1},
      {kMenuLineWidth, 3, &PlotData::width, 2},       {kMenuInterp, 3, &PlotData::interp, 2},
      {kMenuXScales, 2, &PlotData::xScale, 1},        {kMenuYScales, 3, &PlotData::yScale, 2},
  };
  for (const auto &r : rows) {
    cursortest::CursorGraph g;
    g.Plot(1);
    EXPECT_EQ(GraphLegendChoice(g.fp, g.graph, 1, r.menu, r.item, nullptr) & 0x10000, 0x10000);
    EXPECT_EQ(g.Plot(1).*r.field, r.want) << r.menu;
    EXPECT_TRUE(g.Flags() & 0x100000) << "a full redraw is marked";
  }
  cursortest::CursorGraph g;
  g.Plot(2);
  // No interpolation: a plot without points gets point style 13, one with
  // points keeps them.
  g.Plot(0).pointStyle = 0;
  GraphLegendChoice(g.fp, g.graph, 0, kMenuInterp, 1, nullptr);
  EXPECT_EQ(g.Plot(0).pointStyle, 13);
  g.Plot(1).pointStyle = 4;
  GraphLegendChoice(g.fp, g.graph, 1, kMenuInterp, 1, nullptr);
  EXPECT_EQ(g.Plot(1).pointStyle, 4);
  // Bar styles: items 1 to 3 none, 4 on the bar kinds; fill baselines:
  // items 1 to 4 the fixed ones, 6 on the plots.
  GraphLegendChoice(g.fp, g.graph, 0, kMenuBarStyle, 4, nullptr);
  EXPECT_EQ(PlotGetStyleForMenu(g.Plot(0).fillStyle, kMenuBarPlotStyles), 1);
  GraphLegendChoice(g.fp, g.graph, 0, kMenuBarStyle, 2, nullptr);
  EXPECT_EQ(PlotGetStyleForMenu(g.Plot(0).fillStyle, kMenuBarPlotStyles), 0);
  GraphLegendChoice(g.fp, g.graph, 0, kMenuFillBase, 2, nullptr);
  EXPECT_EQ(PlotGetStyleForMenu(g.Plot(0).fillStyle, kMenuFillTo), 1);
  GraphLegendChoice(g.fp, g.graph, 0, kMenuFillBase, 8, nullptr);
  EXPECT_EQ(g.Plot(0).fillStyle, 255 + 2);
  // The colours of the picker: point colour first; no full redraw.
  g.Flags() = 0;
  const uInt32 colours[2] = {0x112233, 0x445566};
  GraphLegendChoice(g.fp, g.graph, 2, kMenuColour, 1, colours);
  EXPECT_EQ(static_cast<uInt32>(g.Plot(2).pointColor), 0x112233u);
  EXPECT_EQ(static_cast<uInt32>(g.Plot(2).color), 0x445566u);
  EXPECT_FALSE(g.Flags() & 0x100000);
  // A row past the plots changes nothing.
  EXPECT_EQ(GraphLegendChoice(g.fp, g.graph, 9, kMenuPointStyle, 2, nullptr), 0);
}

TEST(GraphScales, ShiftingOrdersMovesScalesAndTheirPlotsByExactlyOne) {
  cursortest::CursorGraph g;
  const int32 y1 = g.AddScale(kPartYScale, g.kZ);
  kx::PartHdr(g.fp, y1)->partOrder = 1;
  g.Plot(0).yScale = 0, g.Plot(1).yScale = 1, g.Plot(2).yScale = 1, g.Plot(2).xScale = 0;
  ASSERT_EQ(GraphShiftScaleOrders(g.fp, g.graph, kPartYScale, 1, 1), 0);
  EXPECT_EQ(kx::PartHdr(g.fp, y1)->partOrder, 2);
  EXPECT_EQ(kx::PartHdr(g.fp, ObjFindPart(g.fp, g.graph, kPartYScale, 0))->partOrder, 0);
  EXPECT_EQ(g.Plot(0).yScale, 0);
  EXPECT_EQ(g.Plot(1).yScale, 2);
  EXPECT_EQ(g.Plot(2).yScale, 2);
  EXPECT_EQ(g.Plot(2).xScale, 0);
  ASSERT_EQ(GraphShiftScaleOrders(g.fp, g.graph, kPartYScale, 2, -1), 0);
  EXPECT_EQ(kx::PartHdr(g.fp, y1)->partOrder, 1);
  EXPECT_EQ(g.Plot(1).yScale, 1);
}

}  // namespace
