// The graphs in the started engine: the program's wiring gives the layers
// below the kind of a Graph/Chart, so a chart is told from a graph where
// they ask (its part names, its front-panel data).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "appenv.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxcursorpal.h"
#include "kxpanelinit.h"
#include "kxenginewiring.h"
#include "kxctrlneighbours.h"
#include "kxctrlop.h"
#include "kxcursors.h"
#include "kxdatamgr.h"
#include "databuild.h"
#include "kxdataspace.h"
#include "kxfpdata.h"
#include "kxgraphattr.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxscale.h"
#include "kxrunctl.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "kxgraphwiring.h"
#include "mainchain.h"
#include "mgerrors.h"
#include "mgrsrc.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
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
  // Past the graph's group and its cursor group: nothing is carried out.
  rec.readFlag = 1, rec.index = 12 + 56 + 16;
  EXPECT_EQ(CtrlOpRun(fp, chart, &rec, kCtrlOpCall), 0);
  EXPECT_NE(rec.index, -1);
  DisposeOHeap(fp);
  AppCleanup();
}

// The panel's value display of a strip chart reaches the chart path: the
// points waiting in its history (at histDSOffset) are taken and mapped.
TEST_F(GraphWiring, TheStartedEngineShowsAChartsNewPoints) {
  Config(KX_MAIN_RSC);
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
  Rec(vi)->fpHeap = reinterpret_cast<UHandle>(fp);
  ASSERT_EQ(TMNewVI(vi), 0);
  constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
  constexpr int32 kX = kAt, kY = kAt + 96, kList = kAt + 192, kHist = kList + 16;
  std::vector<uInt8> block(kHist + 16);
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
  const int32 chart = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
  std::vector<uInt8> td = datatest::Num(kTDF64);
  kx::ObjRec<DataDisplayObjectRec>(fp, chart)->typeDesc = TMAddTypeDesc(fp, td.data());
  {
    GraphRec &g = *kx::ObjRec<GraphRec>(fp, chart);
    g.graphType = kChartStrip, g.dsOffset = kList, g.histDSOffset = kHist;
  }
  int32 list = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, list) = 0;
  for (int32 at : {kX, kY}) {
    auto &d = *reinterpret_cast<ScaleData *>(block.data() + at);
    d = ScaleData{};
    d.dMin = 0, d.dMax = 99, d.dMultiplier = 1, d.rMin = 0, d.rMax = 99;
    const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
    kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
    ObjPartHeader *h = kx::PartHdr(fp, s);
    h->owner = chart, h->partID = static_cast<int16>(at == kX ? kPartXScale : kPartYScale);
    ASSERT_EQ(ObjListInsert(fp, &list, s, ObjListCount(fp, list)), 0);
  }
  // A plot area, so that new points are added to the picture as they come.
  const int32 area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
  kx::PartHdr(fp, area)->bounds = Rect{0, 0, 60, 120};
  kx::PartHdr(fp, area)->owner = chart, kx::PartHdr(fp, area)->partID = 28;
  ASSERT_EQ(ObjListInsert(fp, &list, area, ObjListCount(fp, list)), 0);
  kx::ObjRec<GraphRec>(fp, chart)->ddo.grouper.partsList = list;
  auto &hist = *reinterpret_cast<StripChartHistory *>(block.data() + kHist);
  const int32 header = AlignDatum(td.data(), 4), length = 50;
  hist = StripChartHistory{0, 0, 0, DSNewHClr(header + 8 * length)};
  std::memcpy(*hist.buffer, &length, 4);
  const double points[3] = {1, 2, 3};
  ASSERT_EQ(ChartHistoryAppend(8, header, points, 3, &hist), 0);
  ASSERT_EQ(hist.held, 3);
  PanelHooks().drawGraphPlots(fp, chart, nullptr);
  EXPECT_EQ(hist.held, 0);
  UHandle plots = *reinterpret_cast<UHandle *>(block.data() + kList);
  ASSERT_NE(plots, nullptr);
  EXPECT_EQ(PlotListEntry(plots, 0)->cnt, 3);
  // A fourth point joins the tail kept from before (a strip chart keeps
  // its last two columns); with nothing waiting the chart is drawn whole
  // again, as the panel's Draw asks.
  const double fourth = 4;
  ASSERT_EQ(ChartHistoryAppend(8, header, &fourth, 1, &hist), 0);
  PanelHooks().drawGraphPlots(fp, chart, nullptr);
  plots = *reinterpret_cast<UHandle *>(block.data() + kList);
  EXPECT_EQ(PlotListEntry(plots, 0)->cnt, 3);
  EXPECT_EQ(hist.held, 0);
  PanelHooks().drawGraphPlots(fp, chart, nullptr);
  plots = *reinterpret_cast<UHandle *>(block.data() + kList);
  EXPECT_EQ(PlotListEntry(plots, 0)->cnt, 4);
  ASSERT_EQ(ChartHistoryAppend(8, header, &fourth, 1, &hist), 0);
  PanelHooks().drawGraphPlots(fp, chart, nullptr);
  PanelHooks().drawGraphPlots(fp, chart, nullptr);
  plots = *reinterpret_cast<UHandle *>(block.data() + kList);
  EXPECT_EQ(PlotListEntry(plots, 0)->cnt, 5);
  // Its attribute list: the control attributes, chartattr's template and
  // the history, an array of the chart's points.
  std::vector<uInt8> empty = {6, 0, kTDCluster, 0, 0, 0};
  const TypeID listId = TMAddTypeDesc(fp, empty.data());
  DDOAttrCallRec rec{};
  rec.typeOffset = listId;
  rec.readFlag = static_cast<int32>(reinterpret_cast<intptr_t>(fp));
  EXPECT_EQ(CtrlOpRun(fp, chart, &rec, kCtrlOpList), 0);
  ConstTDPtr listTD = TMGetTypeDesc(fp, listId);
  ASSERT_NE(listTD, nullptr);
  const int32 top = TDCount(TDStripNames(TDTableEntry(48))) + TDCount(TDStripNames(TDTableEntry(57))) + 1;
  ASSERT_EQ(TDCount(listTD), top);
  ConstTDPtr last = TDElem(listTD, top - 1);
  EXPECT_EQ(TDCode(last), kTDArray);
  EXPECT_EQ(TDCode(TDStripNames(TDArrayElem(last))), kTDF64);
  EXPECT_EQ(CountClusterEltsDeep(listTD), 12 + 59);
  PlotListResize(reinterpret_cast<UHandle *>(block.data() + kList), 0);
  DSDisposeHandle(plots);
  DSDisposeHandle(hist.buffer);
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
  TMDisposeVI(vi);
  DisposeOHeap(fp);
  AZDisposeHandle(vi);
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
  // The cursor group of graphs and of intensity graphs.
  for (int32 list : {716, 720}) EXPECT_EQ(strings(list), CountNamedElts(TDStripNames(TDTableEntry(64)))) << list;
  for (int32 list : {812, 819}) EXPECT_EQ(strings(list), 16) << list;
  // The cursor row's menus: the lock menu (title and three modes) and the
  // cursor menu's six items.
  EXPECT_EQ(strings(81), 4);
  EXPECT_EQ(strings(80), 7);
  EXPECT_EQ(strings(kChartHistoryNameList), 1);
  EXPECT_EQ(strings(kChartHistoryHelpList), 1);
  AppCleanup();
}

// A graph's cursors in the started engine: property nodes reach the
// cursor group after the graph's own, new data re-reads snapped cursors
// through the data manager's hook, and painting keeps them on their data.
TEST_F(GraphWiring, TheStartedEngineReachesAGraphsCursors) {
  Config(KX_MAIN_RSC);
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  EXPECT_EQ(CtrlHooks().graphCursorAttr, &CursAttrAccess);
  EXPECT_EQ(DataMgrHooks().graphCursorsNewData, &GraphCursorsNewData);
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
  Rec(vi)->fpHeap = reinterpret_cast<UHandle>(fp);
  ASSERT_EQ(TMNewVI(vi), 0);
  constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
  constexpr int32 kX = kAt, kY = kAt + 96, kPriv = kAt + 192;
  std::vector<uInt8> block(kPriv + sizeof(GraphPrivData));
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
  const int32 graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
  kx::ObjRec<GraphRec>(fp, graph)->graphType = kGraphWaveform;
  kx::ObjRec<GraphRec>(fp, graph)->dsOffset = kPriv;
  int32 list = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, list) = 0;
  for (int32 at : {kX, kY}) {
    auto &d = *reinterpret_cast<ScaleData *>(block.data() + at);
    d = ScaleData{};
    d.dMin = 0, d.dMax = 99, d.dMultiplier = 1, d.rMin = at == kX ? 0 : 99, d.rMax = at == kX ? 99 : 0;
    const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
    kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
    ObjPartHeader *h = kx::PartHdr(fp, s);
    h->owner = graph, h->partID = static_cast<int16>(at == kX ? kPartXScale : kPartYScale);
    if (at == kX) h->flags |= 0x200000;  // a horizontal scale
    ASSERT_EQ(ObjListInsert(fp, &list, s, ObjListCount(fp, list)), 0);
  }
  kx::ObjRec<GraphRec>(fp, graph)->ddo.grouper.partsList = list;
  auto &priv = *reinterpret_cast<GraphPrivData *>(block.data() + kPriv);
  const int32 two = 2;
  priv.cursors = DSNewHClr(4 + 2 * static_cast<int32>(sizeof(GraphCursorRec)));
  std::memcpy(*priv.cursors, &two, 4);
  priv.activeCursor = 1;
  // Attribute 12 of the cursor group (x of the active cursor), written and
  // read through the graph's CtrlOp.
  double x = 33;
  DDOAttrCallRec rec{};
  rec.lastItem = 1, rec.index = 12 + 56 + 12, rec.datum = &x;
  EXPECT_EQ(CtrlOpRun(fp, graph, &rec, kCtrlOpCall), 0);
  EXPECT_EQ(rec.index, -1);
  GraphCursorRec second;
  std::memcpy(&second, *priv.cursors + 4 + sizeof(GraphCursorRec), sizeof second);
  EXPECT_EQ(second.x, 33);
  EXPECT_EQ(second.locH, 33);
  x = 0;
  rec.readFlag = 1, rec.index = 12 + 56 + 12;
  EXPECT_EQ(CtrlOpRun(fp, graph, &rec, kCtrlOpCall), 0);
  EXPECT_EQ(x, 33);
  // Moving the graph moves its scales and its free cursors with them.
  EXPECT_EQ(PanelHooks().graphCursorsFollowMove, &GraphCursorsFollowMove);
  Point by{0, 10};
  EXPECT_EQ(ObjSendOffset(fp, graph, &by), 0);
  std::memcpy(&second, *priv.cursors + 4 + sizeof(GraphCursorRec), sizeof second);
  EXPECT_EQ(second.x, 33);
  EXPECT_EQ(second.locH, 43);
  // The attribute list carries the cursor group after the graph's own.
  std::vector<uInt8> empty = {6, 0, kTDCluster, 0, 0, 0};
  const TypeID listId = TMAddTypeDesc(fp, empty.data());
  DDOAttrCallRec lrec{};
  lrec.typeOffset = listId;
  lrec.readFlag = static_cast<int32>(reinterpret_cast<intptr_t>(fp));
  EXPECT_EQ(CtrlOpRun(fp, graph, &lrec, kCtrlOpList), 0);
  EXPECT_EQ(CountClusterEltsDeep(TMGetTypeDesc(fp, listId)), 12 + 56 + 16);
  // A snapped cursor on new data: painting puts it on its point.
  GraphCursorRec first{};
  first.flags = kCursorSnap, first.index = 2;
  std::memcpy(*priv.cursors + 4, &first, sizeof first);
  UHandle ys = DSNewHandle(4 + 8 * 3);
  const int32 three = 3;
  const double v[3] = {10, 20, 30};
  std::memcpy(*ys, &three, 4);
  std::memcpy(*ys + 4, v, sizeof v);
  std::vector<uInt8> td = datatest::Arr({-1}, datatest::Num(kTDF64));
  kx::ObjRec<DataDisplayObjectRec>(fp, graph)->typeDesc = TMAddTypeDesc(fp, td.data());
  PanelHooks().drawGraphPlots(fp, graph, &ys);
  std::memcpy(&first, *priv.cursors + 4, sizeof first);
  EXPECT_EQ(first.x, 2);
  EXPECT_EQ(first.y, 30);
  EXPECT_EQ(first.locV, 99 - 30);
  // The data manager's hook on new data: the cursor follows its index.
  EXPECT_EQ(DataMgrHooks().graphCursorsNewData(fp, graph), 0);
  // A cursor added to the list of a graph without a cursor display is
  // named from the pattern with its row.
  {
    std::vector<uInt8> f64 = datatest::Num(kTDF64), u32 = datatest::Num(kTDU32), i32 = datatest::Num(kTDI32),
                       b = datatest::Num(kTDBool);
    const std::vector<uInt8> elem =
        datatest::Clu({datatest::Str(), u32, u32, u32, b, b, i32, i32, i32, datatest::Clu({f64, f64})});
    const std::vector<uInt8> arr = datatest::Arr({-1}, elem);
    const int32 es = DataSize(elem.data()), three = 3;
    UHandle src = DSNewHClr(4 + 3 * es);
    std::memcpy(*src, &three, 4);
    ASSERT_EQ(WriteCursors(fp, graph, arr.data(), &src, 1, 0), 0);
    GraphCursorRec third;
    std::memcpy(&third, *priv.cursors + 4 + 2 * sizeof(GraphCursorRec), sizeof third);
    EXPECT_EQ(datatest::StrOf(reinterpret_cast<LStrHandle>(third.name)), "Cursor 2");
    DSDisposeHandle(src);
    ASSERT_EQ(ClearGraphCursors(fp, graph), 0);
  }
  if (priv.plots) {
    PlotListResize(&priv.plots, 0);
    DSDisposeHandle(priv.plots);
  }
  DSDisposeHandle(priv.cursors);
  DSDisposeHandle(ys);
  ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
  TMDisposeVI(vi);
  DisposeOHeap(fp);
  AZDisposeHandle(vi);
  AppCleanup();
}

TEST_F(GraphWiring, ANewGraphGetsItsCursorDisplayAndMover) {
  Config(KX_MAIN_RSC);
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  ASSERT_EQ(PanelInitHooks().graphCursorPalette, &GraphCreateCursorPalette);
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  OHeap fp = NewOHeap(4000, kOHeapKindFPHP, 132, 126);
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
  Rec(vi)->fpHeap = reinterpret_cast<UHandle>(fp);
  ASSERT_EQ(TMNewVI(vi), 0);
  const int32 graph = NewInitObj(fp, kClassGraphChart, Point{100, 50}, 3800);
  ASSERT_NE(graph, 0);
  const int32 display = CursorDisplayOf(fp, graph), mover = CursorMoverOf(fp, graph);
  EXPECT_NE(display, 0);
  EXPECT_NE(mover, 0);
  EXPECT_NE(CursorRowControl(fp, CursorDisplayRow(fp, display), kRowLock), 0);
  TMDisposeVI(vi);
  DisposeOHeap(fp);
  AZDisposeHandle(vi);
  AppCleanup();
}

}  // namespace
