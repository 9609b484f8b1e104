// The graphs in the started engine: the program's wiring gives the layers
// below the kind of a Graph/Chart, so a chart is told from a graph where
// they ask (its part names, its front-panel data).
#include <gtest/gtest.h>

#include "appenv.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxenginewiring.h"
#include "kxgraphwiring.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "kxplotdata.h"
#include "mgobjheap.h"
#include "shellneighbours.h"

namespace {

class GraphWiring : public apptest::AppEnvTest {};

TEST_F(GraphWiring, TheStartedEngineKnowsAChartFromAGraph) {
  Config(KX_MAIN_RSC);
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  auto *kind = ObjEditHooks().graphKind;
  ASSERT_EQ(kind, &GraphKind);
  OHeap fp = NewOHeap(1000, kOHeapKindFPHP, 132, 126);
  const int32 chart = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
  const int32 other = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassCosmetic);
  kx::ObjRec<GraphRec>(fp, chart)->graphType = kChartStrip;
  EXPECT_EQ(kind(fp, chart), kChartStrip);
  EXPECT_TRUE(GraphTypeIsChart(kind(fp, chart)));
  EXPECT_EQ(kind(fp, other), 0);
  EXPECT_EQ(kind(fp, 0), 0);
  // The panel's value display paints a graph's plots through the graphs.
  ASSERT_NE(PanelHooks().drawGraphPlots, nullptr);
  kx::PartHdr(fp, chart)->flags |= kObjFlagHidden;
  PanelHooks().drawGraphPlots(fp, chart, nullptr);
  DisposeOHeap(fp);
  AppCleanup();
}

}  // namespace
