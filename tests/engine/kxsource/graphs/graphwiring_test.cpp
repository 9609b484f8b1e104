// The graphs in the started engine: the program's wiring gives the layers
// below the kind of a Graph/Chart, so a chart is told from a graph where
// they ask (its part names, its front-panel data).
#include <gtest/gtest.h>

#include "appenv.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxenginewiring.h"
#include "kxctrlneighbours.h"
#include "kxctrlop.h"
#include "kxgraphattr.h"
#include "kxgraphwiring.h"
#include "mainchain.h"
#include "mgerrors.h"
#include "mgrsrc.h"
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

  // Property nodes reach a graph's own attributes after the twelve control
  // attributes: the graphs' group, by graph type.
  EXPECT_EQ(CtrlHooks().graphAttrGroup, &GraphAttrGroupOf);
  EXPECT_EQ(CtrlHooks().graphAttr, &GraphGroupAttr);
  kx::ObjRec<GraphRec>(fp, chart)->graphType = kGraphWaveform;
  kx::ObjRec<GraphRec>(fp, chart)->xGridColor = 0x123456;
  uInt32 colour = 0;
  DDOAttrCallRec rec{};
  rec.readFlag = 1, rec.lastItem = 1, rec.index = 12 + 11, rec.datum = &colour;
  EXPECT_EQ(CtrlOpRun(fp, chart, &rec, kCtrlOpCall), 0);
  EXPECT_EQ(colour, 0x123456u);
  EXPECT_EQ(rec.index, -1);
  colour = 0x654321;
  rec.readFlag = 0, rec.index = 12 + 11;
  EXPECT_NE(CtrlOpRun(fp, chart, &rec, kCtrlOpCall), 0);
  EXPECT_EQ(kx::ObjRec<GraphRec>(fp, chart)->xGridColor, 0x654321u);
  // Past the graph's group: nothing is carried out.
  rec.readFlag = 1, rec.index = 12 + 56;
  EXPECT_EQ(CtrlOpRun(fp, chart, &rec, kCtrlOpCall), 0);
  EXPECT_NE(rec.index, -1);
  DisposeOHeap(fp);
  AppCleanup();
}

// Every named element of a graph group's template takes the next string of
// its name list and every attribute has a help string; the chart's history
// has a list of its own.
TEST_F(GraphWiring, GraphAttributeListsFitTheTemplates) {
  Config(KX_MAIN_RSC);
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  const ResFileRefNum chain = MainResChain();
  ASSERT_NE(chain, 0);
  auto strings = [&](int32 list) {
    int32 n = 0;
    uInt8 s[256] = {};
    while (n < 200 && RGetIndString(chain, s, list, n + 1) == mgNoErr) ++n;
    return n;
  };
  for (const AttrGroup *g : {&kGraphAttrGroup, &kChartAttrGroup, &kIGraphAttrGroup, &kIChartAttrGroup}) {
    ConstTDPtr tmpl = TDStripNames(TDTableEntry(g->templateIndex));
    const int32 extra = g == &kChartAttrGroup ? 1 : 0;
    EXPECT_EQ(strings(g->nameList), CountNamedElts(tmpl)) << g->name;
    EXPECT_EQ(strings(g->helpList), g->count - extra) << g->name;
  }
  EXPECT_EQ(strings(kChartHistoryNameList), 1);
  EXPECT_EQ(strings(kChartHistoryHelpList), 1);
  AppCleanup();
}

}  // namespace
