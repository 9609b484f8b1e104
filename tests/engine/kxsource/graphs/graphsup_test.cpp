// Graph support as tables: legend rows, scale and plot-area counts, the
// tool parts shown and hidden together, update modes, plots given to
// strips, units that agree, and the geometry of stacked strips.
#include <gtest/gtest.h>

#include "databuild.h"
#include "kxgraphneighbours.h"
#include "kxgraphsup.h"
#include "kxplotpaint.h"
#include "mgnumbers.h"
#include "kxscale.h"
#include "mgerrors.h"
#include "plotfixture.h"

namespace {

// These tests build a small graph from the plot fixture, hang bare part objects on it and call the
// graph support functions directly, then read the results back from return values, part headers
// and plot records. Layout and unit checks run as tables of input and expected output. Two tests
// replace the process-wide GraphHooks() entry with a lambda that captures nothing, so it reports
// through file-level variables. Each puts a default GraphNeighbours back afterwards, or its hook
// would still be in place for the tests that follow.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using datatest::Arr;
using datatest::Bytes;
using datatest::Clu;
using datatest::Num;
using plottest::Graph;

// A part of the graph: a bare object with its header.
int32 Part(Graph &g, int32 id, int32 order = 0, Rect bounds = {}) {
  // Parts are known by their offset in the panel heap, and the order tells apart several parts
  // with the same id, such as stacked Y scales.
  const int32 p = NewOHeapObj(g.fp, 40, kClassCosmetic);
  kx::PartHdr(g.fp, p)->bounds = bounds;
  g.AddPart(p, id, order);
  return p;
}

TEST(GraphSupport, LegendRowsAndCounts) {
  Graph g;
  const int32 label = NewOHeapObj(g.fp, 40, kClassCosmetic);
  kx::PartHdr(g.fp, label)->bounds = Rect{0, 0, 12, 50};
  g.Rec().legendLbl = label;
  g.Rec().textDivider = 40;
  Rect image{}, name{};
  GraphLegendEntryRects(g.fp, g.graph, 1, &image, &name);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);  // no legend yet
  Part(g, kPartLegend, 0, Rect{50, 100, 150, 300});
  GraphLegendEntryRects(g.fp, g.graph, 1, &image, &name);
  // The label is 12 high and a row adds 6, so row 1 begins 18 below the legend's top: 50 + 18 + 2
  // = 70, and 70 + 12 gives the bottom.
  EXPECT_EQ(name.top, 70);
  EXPECT_EQ(name.bottom, 82);
  EXPECT_EQ(name.left, 101);
  // The divider is measured from the legend's left edge: 100 + 40 = 140, and the image starts one
  // pixel past it.
  EXPECT_EQ(name.right, 140);
  EXPECT_EQ(image.left, 141);
  EXPECT_EQ(image.right, 297);
  EXPECT_EQ(GraphVisibleLegendRows(g.fp, g.graph), 5);  // 100 / (12 + 6)

  for (int32 o : {0, 1}) Part(g, kPartXScale, o);
  // The comma makes both calls the loop body, so each order gets a Y scale and a plot area.
  for (int32 o : {0, 1, 2}) Part(g, kPartYScale, o), Part(g, kPartPlotArea, o);
  int32 x = 0, y = 0;
  CountGraphScales(g.fp, g.graph, &x, &y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(CountPlotAreas(g.fp, g.graph), 3);
}

TEST(GraphSupport, ToolPartsShowAndHideTogether) {
  Graph g;
  const int32 palette = Part(g, kPartGraphPalette), button = Part(g, 34), other = Part(g, kPartLegend);
  const int32 hide = 0, show = 1;
  EXPECT_EQ(ShowGraphTools(g.fp, g.graph, &show), 0);  // already shown
  // A nonzero reply means that something changed; asking for the state the tools already have
  // gives 0.
  EXPECT_EQ(ShowGraphTools(g.fp, g.graph, &hide), 0x30080);
  EXPECT_TRUE(kx::PartHdr(g.fp, palette)->flags & kObjFlagHidden);
  EXPECT_TRUE(kx::PartHdr(g.fp, button)->flags & kObjFlagHidden);
  EXPECT_FALSE(kx::PartHdr(g.fp, other)->flags & kObjFlagHidden);
  EXPECT_EQ(ShowGraphTools(g.fp, g.graph, &hide), 0);
  EXPECT_EQ(ShowGraphTools(g.fp, g.graph, &show), 0x30080);
  EXPECT_FALSE(kx::PartHdr(g.fp, button)->flags & kObjFlagHidden);
}

TEST(GraphSupport, UpdateModes) {
  struct Row {
    int16 type;
    int32 mode;
    Bool32 skip;
    int16 now;
    int32 reply;
  };
  // Modes 1, 2 and 3 choose strip, scope and sweep, and an intensity chart stays an intensity
  // chart. A mode out of range, the present mode or a graph that is no chart changes nothing and
  // replies 0. With skip set, the reply lacks the 0x20000 bit.
  const Row rows[] = {
      {kChartIntensitySweep, 2, 1, kChartIntensityScope, 0x10000}, {kChartSweep, 1, 1, kChartStrip, 0x10000},
      {kChartStrip, 3, 0, kChartSweep, 0x30000},                   {kChartStrip, 4, 0, kChartStrip, 0},
      {kChartStrip, 1, 0, kChartStrip, 0},                         {kGraphWaveform, 2, 0, kGraphWaveform, 0},
  };
  for (const Row &r : rows) {
    Graph g(r.type);
    // A nonzero start shows whether the offset was reset, which happens only when the type
    // changes.
    g.Rec().scrollOffset = 17;
    EXPECT_EQ(SetChartUpdateMode(g.fp, g.graph, r.mode, r.skip), r.reply) << r.type << " " << r.mode;
    EXPECT_EQ(g.Rec().graphType, r.now);
    EXPECT_EQ(g.Rec().scrollOffset, r.reply ? 0 : 17);
    EXPECT_EQ((g.Flags() & kGraphFlagRedraw) != 0, r.reply != 0);
  }
}

int gBackups = 0;
TEST(GraphSupport, PlotsGoToTheirStrips) {
  Graph g(kGraphWaveform);
  for (int32 o : {0, 1, 2}) Part(g, kPartPlotArea, o);
  g.Plot(4);
  GraphHooks().backUpData = [](OHeap, int32, int32 kind, int32) -> MgErr {
    EXPECT_EQ(kind, kBackupPlotAttrs);
    ++gBackups;
    return mgNoErr;
  };
  ASSERT_EQ(AssignPlotsToStrips(g.fp, g.graph, 0), 0);
  std::vector<int> strips;
  for (int32 i = 0; i < 5; ++i) strips.push_back(PlotListEntry(g.List(), i)->yScale);
  // There are three strips for five plots, so plots 3 and 4 share the last one, strip 2.
  EXPECT_EQ(strips, (std::vector<int>{0, 1, 2, 2, 2}));
  // Plot 0 is on strip 0 from the start, so only the four plots that move are backed up.
  EXPECT_EQ(gBackups, 4);
  // Mode -1 moves only the plots past the last strip.
  g.Plot(1).yScale = 7;
  g.Plot(0).yScale = 1;
  ASSERT_EQ(AssignPlotsToStrips(g.fp, g.graph, -1), 0);
  // Strip 7 is past the last strip and becomes 2, while plot 0 keeps its valid strip 1 although
  // mode 0 would move it to 0.
  EXPECT_EQ(g.Plot(1).yScale, 2);
  EXPECT_EQ(g.Plot(0).yScale, 1);
  GraphHooks().backUpData = [](OHeap, int32, int32, int32) -> MgErr { return mFullErr; };
  // Plot 0 is still on strip 1, so mode 0 has to move it and asks for a backup, which now fails.
  EXPECT_EQ(AssignPlotsToStrips(g.fp, g.graph, 0), 16);
  GraphHooks() = GraphNeighbours{};
  // A chart's datum at its offset is its history: no plot list to touch.
  g.Rec().graphType = kChartStrip;
  EXPECT_EQ(GraphPlotList(g.fp, g.graph), nullptr);
  EXPECT_EQ(AssignPlotsToStrips(g.fp, g.graph, 0), 0);
}

// Builds a ten-byte numeric descriptor, its length in the first byte, and writes the unit over the
// two bytes at offset 6.
Bytes Unit(int32 code, int16 unit) {
  Bytes b = {10, 0, static_cast<uInt8>(code), 0, 1, 0, 0, 0, 1, 0};
  kx::TDPut16(b.data() + 6, unit);
  return b;
}

TEST(GraphSupport, ClusterElementsAgreeOnUnits) {
  // v and s differ only in their unit; v and cv share a unit but differ in numeric type.
  const Bytes f64 = Num(kTDF64), v = Unit(kTDF64Unit, 2), s = Unit(kTDF64Unit, 3), cv = Unit(kTDCF64Unit, 2);
  const struct {
    Bytes td;
    Bool32 alike;
  } rows[] = {
      {f64, 1}, {Clu({}), 0}, {Clu({f64, Num(kTDI16)}), 1}, {Clu({v, v}), 1}, {Clu({v, s}), 0}, {Clu({v, f64}), 0},
      {Arr({-1}, Clu({v, cv})), 1}, {Arr({-1}, Clu({v, s})), 0}, {Arr({-1, -1}, Clu({v, s})), 1},
  };
  // Units must match, and a unit beside none is a mismatch, but numeric types may differ. An empty
  // cluster fails. A one-dimensional array is judged by its cluster, while a two-dimensional one
  // passes even with clashing units.
  for (const auto &r : rows) EXPECT_EQ(ClusterElemsAlike(r.td.data()), r.alike);
}

TEST(GraphSupport, StackedStrips) {
  const struct {
    // Strips are 7 apart and at least 5 high, and the last takes the remainder: (100 - 14) / 3
    // gives 28, leaving 30. Twenty strips need 20 * 5 + 19 * 7 = 233, so a height of 100 must grow
    // by 133.
    int32 height, strips, h, last, grow;
  } rows[] = {{100, 3, 28, 30, 0}, {100, 20, 5, 5, 133}, {100, 1, 100, 100, 0}, {10, 2, 5, 5, 7}, {50, 0, 0, 0, 0}};
  for (const auto &r : rows) {
    const ChartStrips s = ChartStripLayout(r.height, r.strips);
    EXPECT_EQ(s.h, r.h) << r.height << " " << r.strips;
    EXPECT_EQ(s.last, r.last) << r.height << " " << r.strips;
    EXPECT_EQ(s.grow, r.grow) << r.height << " " << r.strips;
  }
}

int gKinds[2] = {0, 0};
TEST(GraphSupport, FillsToPlotsClearedBeforeStackingAndBuffersEmptied) {
  Graph g;
  g.Plot(2);
  GraphHooks().backUpData = [](OHeap, int32, int32 kind, int32 arg) -> MgErr {
    gKinds[0] = kind, gKinds[1] = arg;
    return mgNoErr;
  };
  g.Plot(1).fillStyle = kFillToPlot + 2;
  EXPECT_EQ(PlotClearFillToPlot(g.fp, g.graph, 97), 0);  // another reason: nothing
  EXPECT_EQ(g.Plot(1).fillStyle, kFillToPlot + 2);
  ASSERT_EQ(PlotClearFillToPlot(g.fp, g.graph, 98), 0);
  EXPECT_EQ(g.Plot(1).fillStyle, 0);
  EXPECT_EQ(gKinds[0], kBackupPlotAttrs);
  // With a single plot to clear, the backup is for that plot alone and its argument is the plot's
  // index.
  EXPECT_EQ(gKinds[1], 1);
  g.Plot(0).fillStyle = kFillToPlot + 1, g.Plot(2).fillStyle = kFillToPlot;
  ASSERT_EQ(PlotClearFillToPlot(g.fp, g.graph, 98), 0);
  // Two plots to clear are saved by one backup of all plots' attributes.
  EXPECT_EQ(gKinds[0], kBackupAllPlotAttrs);
  EXPECT_EQ(g.Plot(0).fillStyle + g.Plot(2).fillStyle, 0);
  GraphHooks() = GraphNeighbours{};
  // The pixel points of every plot emptied.
  const std::vector<double> v = {1, 2, 3};
  ASSERT_EQ(PlotMapXYData(g.fp, Graph::kX, Graph::kY, &g.Plot(2), v.data(), v.data(), 8, 8, 3, kNumF64, kNumF64), 0);
  ClearPlotBuffers(g.List());
  EXPECT_EQ(g.Plot(2).cnt, 0);
  // The emptied buffer is kept as a handle of four bytes, not disposed.
  EXPECT_EQ(DSGetHandleSize(g.Plot(2).x), 4);
}

}  // namespace
