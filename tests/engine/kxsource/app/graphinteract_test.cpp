// A graph on a VI's panel in the started engine, driven as the mouse
// drives it: clicks found by the panel's hit test, their tracking carried
// out along the path with the test clock, the legend's menu and the
// control's pop-up chosen through the pop-up tracker, and the plots read
// back as pixels from a headless window (saved as a PNG).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "appenv.h"
#include "clock.h"
#include "databuild.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxcharts.h"
#include "kxfpdata.h"
#include "kxclasses.h"
#include "kxcursormenu.h"
#include "kxcursors.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxformatdlg.h"
#include "kxgraphact.h"
#include "kxgraphdraw.h"
#include "kxgraphsup.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxplotdata.h"
#include "kxpopup.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "listmenu.h"
#include "menu.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "png.h"
#include "shellneighbours.h"
#include "winserver.h"
#include "mgdraw.h"
#include "testenv.h"
#include "wevent.h"
#include "windrec.h"
#include "wport.h"

namespace {

// The pop-up tracker's script: the choice, and a look at the menus while
// they are shown.
struct Script {
  int32 menuID = 0, item = 0;
  bool byValue = false;  // item is a pop-up value (list 300) to find
  std::function<void(Menu)> look;
  int32 tracked = 0;
};
Script gScript;

int32 Track(Menu menu, Point, int32 *menuID, int32 *item) {
  ++gScript.tracked;
  if (gScript.look) gScript.look(menu);
  *menuID = gScript.menuID, *item = gScript.item;
  if (gScript.byValue) {
    *item = 0;
    for (const PopupItem &e : PopupItems())
      if (e.menuID == gScript.menuID && !e.whole) *item = PopupFindValue(e.menu, gScript.item);
  }
  return *item != 0;
}

int32 NoEvents(WEvent *, int32) { return 0; }

class GraphInteract : public apptest::AppEnvTest {
 protected:
  static constexpr int32 kX = 1024, kY = kX + 96, kY2 = kY + 96, kPriv = kY2 + 96;
  OHeap heap_ = nullptr;
  int32 fp_ = 0, graph_ = 0, area_ = 0, legend_ = 0, xs_ = 0, ys_ = 0;
  InstrHandle vi_ = nullptr;
  Wind window_ = nullptr;
  std::vector<double> block_ = std::vector<double>(4096 / 8);
  std::vector<uInt8> td_;
  UHandle data_ = nullptr;
  uInt8 *B() { return reinterpret_cast<uInt8 *>(block_.data()); }
  DataSpace *DS() { return reinterpret_cast<DataSpace *>(block_.data()); }
  ScaleData &Map(int32 at) { return *reinterpret_cast<ScaleData *>(B() + at); }
  GraphRec &Rec() { return *kx::ObjRec<GraphRec>(heap_, graph_); }
  uInt32 &Flags() { return *reinterpret_cast<uInt32 *>(&kx::PartHdr(heap_, graph_)->flags); }
  UHandle &List() { return *reinterpret_cast<UHandle *>(B() + kPriv); }
  PlotData &Plot(int32 i) { return *PlotListEntry(List(), i); }

  void SetUp() override {
    apptest::AppEnvTest::SetUp();
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    kx::ClearRaisedFailures();
    PanelHooks().trackPopup = Track;
    gScript = Script{};
    vi_ = NewVICore(reinterpret_cast<ConstPStr>("\x08Graph.vi"), kVITypeNormal);
    ASSERT_NE(vi_, nullptr);
    heap_ = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi_)->fpHeap);
    fp_ = kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootTopWord);
    ExecAttachFPHeap(DS(), reinterpret_cast<UHandle>(heap_), 0);
    const Rect bounds{100, 100, 300, 320};
    window_ = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x05Graph"), NoEvents, &bounds, 0, 1, 0);
    ASSERT_NE(window_, nullptr);
    kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootWindowWord) =
        static_cast<int32>(reinterpret_cast<intptr_t>(window_));
    Build();
  }
  void TearDown() override {
    if (List()) {
      PlotListResize(&List(), 0);
      DSDisposeHandle(List());
      List() = nullptr;
    }
    if (UHandle c = reinterpret_cast<GraphPrivData *>(B() + kPriv)->cursors) DSDisposeHandle(c);
    if (data_) DSDisposeHandle(data_);
    if (heap_) kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootWindowWord) = 0;
    if (window_) WDestroy(window_);
    ExecAttachFPHeap(DS(), nullptr, 0);
    if (vi_) DisposeVI(vi_, 1);
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
    PanelHooks().trackPopup = nullptr;
    AppCleanup();
    apptest::AppEnvTest::TearDown();
  }

  int32 Part(int32 cls, int32 size, int32 id, int32 order, Rect bounds, int32 *parts) {
    const int32 p = NewOHeapObj(heap_, size, cls);
    kx::PartHdr(heap_, p)->owner = graph_;
    kx::PartHdr(heap_, p)->partID = static_cast<int16>(id);
    kx::PartHdr(heap_, p)->partOrder = static_cast<int16>(order);
    kx::PartHdr(heap_, p)->bounds = bounds;
    EXPECT_EQ(ObjListInsert(heap_, parts, p, ObjListCount(heap_, *parts)), 0);
    return p;
  }
  int32 AddScale(int32 id, int32 order, int32 at, int32 *parts) {
    const int32 s = Part(kClassScale, static_cast<int32>(sizeof(ScaleRec)), id, order, Rect{}, parts);
    kx::ObjRec<ScaleRec>(heap_, s)->dsOffset = at;
    kx::ObjRec<ScaleRec>(heap_, s)->activeMarker = -1;
    kx::ObjRec<ScaleRec>(heap_, s)->typeCode = kNumF64;
    return s;
  }
  static void SetMap(ScaleData &d, double lo, double hi, int16 rlo, int16 rhi) {
    d = ScaleData{};
    d.dMin = lo, d.dMax = hi, d.dMultiplier = 1, d.rMin = rlo, d.rMax = rhi;
  }
  // A waveform graph behind a controller on the panel: a black plot area
  // (20, 30)-(120, 180) with X 0..99 over pixels 30..129 and Y 0..99 over
  // 119..20, a legend below it, two plots.
  void Build() {
    const int32 dco = NewOHeapObj(heap_, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
    graph_ = NewOHeapObj(heap_, sizeof(GraphRec), kClassGraphChart);
    ASSERT_TRUE(dco && graph_);
    kx::OHeapWord(heap_, dco + offsetof(FrontPanelDataControllerRec, ddo)) = graph_;
    kx::PartHdr(heap_, dco)->owner = fp_;
    kx::PartHdr(heap_, graph_)->owner = dco;
    kx::PartHdr(heap_, graph_)->bounds = Rect{10, 10, 190, 210};
    Rec().graphType = kGraphWaveform;
    Rec().dsOffset = kPriv;
    Rec().textDivider = 80;
    Rec().xGridColor = Rec().yGridColor = 0x1000000;
    td_ = datatest::Arr({-1}, datatest::Num(kTDF64));
    kx::ObjRec<DataDisplayObjectRec>(heap_, graph_)->typeDesc = TMAddTypeDesc(heap_, td_.data());
    int32 parts = NewOHeapObj(heap_, 8, kClassList);
    kx::OHeapWord(heap_, parts) = 0;
    area_ = Part(kClassCosmetic, kCosmBgColor + 4, kPartPlotArea, 0, Rect{20, 30, 120, 180}, &parts);
    kx::OHeapWord(heap_, area_ + kCosmFgColor) = 0x000000;
    legend_ = Part(kClassCosmetic, kCosmBgColor + 4, kPartLegend, 0, Rect{130, 30, 174, 180}, &parts);
    xs_ = AddScale(kPartXScale, 0, kX, &parts);
    ys_ = AddScale(kPartYScale, 0, kY, &parts);
    kx::ObjRec<GraphRec>(heap_, graph_)->ddo.grouper.partsList = parts;
    int32 z = kx::OHeapWord(heap_, fp_ + kClusterZPlaneList);
    ObjListInsert(heap_, &z, dco, 0);
    kx::OHeapWord(heap_, fp_ + kClusterZPlaneList) = z;
    SetMap(Map(kX), 0, 99, 30, 129);
    SetMap(Map(kY), 0, 99, 119, 20);
    ASSERT_EQ(PlotListResize(&List(), 2), 0);
    Plot(0).color = Plot(0).pointColor = 0xFF0000;
    // The value: a ramp 0..99.
    std::vector<double> v(100);
    for (int32 i = 0; i < 100; ++i) v[size_t(i)] = i;
    const int32 n = 100;
    data_ = DSNewHandle(4 + 8 * n);
    std::memcpy(*data_, &n, 4);
    std::memcpy(*data_ + 4, v.data(), 8 * v.size());
  }

  int32 HitAt(int32 kind, Point where, int32 modifiers, std::vector<ObjPathStep> *path, HitReply *reply) {
    HitTestMsg m{kind, where, modifiers};
    path->assign(kObjPathSteps, ObjPathStep{});
    *reply = HitReply{};
    Wind saved = nullptr;
    WSetup(window_, &saved);
    const int32 r = HeapHitTest(heap_, &m, path->data(), reply);
    WRestore(saved);
    return r;
  }
  // As the panel's event handling does, the action runs with the panel's
  // window as the port.
  int32 Doit(std::vector<ObjPathStep> &path, int32 action, HitReply *param) {
    Wind saved = nullptr;
    WSetup(window_, &saved);
    int32 r = 0;
    if (auto *f = PanelHooks().doTransaction) r = f(heap_, path.data(), action, param, 1);
    else r = ObjSendDoit(heap_, path[0].obj, action, path.data(), param);
    WRestore(saved);
    return r;
  }
  // A press, moves and a release of the operating tool along a hit path.
  int32 Drag(std::vector<ObjPathStep> &path, const std::vector<Point> &points, int32 modifiers = 0) {
    int32 r = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      HitReply p{};
      p.where = points[i], p.modifiers = modifiers;
      p.phase = i == 0 ? kTrackPress : i + 1 == points.size() ? kTrackRelease : kTrackMove;
      r |= Doit(path, 14, &p);
    }
    return r;
  }
  kxplat::Image Paint() {
    Wind saved = nullptr;
    WSetup(window_, &saved);
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 200, 220};
    DPaintRect(&all);
    DrawGraphPlots(heap_, graph_, td_.data(), &data_, 1);
    WRestore(saved);
    kxplat::Image img;
    EXPECT_TRUE(kxplat::CopyClientImage(WGetSystemWindow(window_), &img));
    return img;
  }
  void Popup() {
    Wind saved = nullptr;
    WSetup(window_, &saved);
    RunPanelPopup(heap_, graph_, Point{50, 50});
    WRestore(saved);
  }
  static bool Red(const kxplat::Image &img, int h, int v) { return (img.At(h, v) & 0xFFFFFF) == 0xFF0000; }
  static bool RedNear(const kxplat::Image &img, int h, int v) {
    for (int dv = -1; dv <= 1; ++dv)
      if (Red(img, h, v + dv)) return true;
    return false;
  }
};

TEST_F(GraphInteract, APanDragAndAZoomAtAPointWithTheTestClock) {
  const kxplat::Image before = Paint();
  // The ramp: value 50 at pixel (80, 69).
  EXPECT_TRUE(RedNear(before, 80, 69));
  EXPECT_FALSE(RedNear(before, 90, 69));
  // The pan tool: a click in the plot area starts tracking along the path.
  Rec().graphCursor = kToolPan;
  std::vector<ObjPathStep> path;
  HitReply reply{};
  ASSERT_EQ(HitAt(kHitOperate, Point{70, 80}, 0, &path, &reply), kHROperate);
  Drag(path, {{70, 80}, {70, 85}, {70, 90}, {70, 90}});
  EXPECT_NEAR(Map(kX).dMin, -10, 1e-9);
  EXPECT_NEAR(Map(kX).dMax, 89, 1e-9);
  EXPECT_NEAR(Map(kY).dMin, 0, 1e-9);
  const kxplat::Image panned = Paint();
  EXPECT_TRUE(RedNear(panned, 90, 69));
  EXPECT_FALSE(RedNear(panned, 80, 69));
  {
    kxtest::TempFolder folder("graphpng");
    const char *keep = std::getenv("KX_KEEP_IMAGES");
    const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/graph-panned.png";
    EXPECT_TRUE(kxplat::WritePngFile(panned, file)) << file;
  }
  // With shift the first movement's axis holds.
  ASSERT_EQ(HitAt(kHitOperate, Point{70, 80}, kHitModShift, &path, &reply), kHROperate);
  Drag(path, {{70, 80}, {80, 80}, {90, 85}, {95, 90}}, kHitModShift);
  EXPECT_NEAR(Map(kY).dMin, 20, 1e-9);  // 20 pixels down shows the values 20 higher
  EXPECT_NEAR(Map(kX).dMin, -10, 1e-9);

  // Zoom in: one step at the press, another only once the repeat interval
  // has passed on the test clock.
  SetMap(Map(kX), 0, 99, 30, 129);
  SetMap(Map(kY), 0, 99, 119, 20);
  Rec().graphCursor = kToolZoomIn;
  kxplat::SetFakeClock(7000000, 0);
  struct Restore {
    ~Restore() { kxplat::ClearFakeClock(); }
  } restore;
  ASSERT_EQ(HitAt(kHitOperate, Point{70, 70}, 0, &path, &reply), kHROperate);
  HitReply p{};
  p.where = Point{70, 70}, p.phase = kTrackPress;
  Doit(path, 14, &p);
  const double afterOne = Map(kX).dMin;
  EXPECT_NEAR(afterOne, 4, 1e-9);  // 40 of 99 pixels: 4 from the left
  p.phase = kTrackIdle;
  Doit(path, 14, &p);
  EXPECT_EQ(Map(kX).dMin, afterOne);
  kxplat::AdvanceFakeClock(150 * 1000);
  Doit(path, 14, &p);
  EXPECT_GT(Map(kX).dMin, afterOne);
  p.phase = kTrackRelease;
  Doit(path, 14, &p);
  EXPECT_EQ(Flags() & kGraphFlagInteracting, 0u);
}

TEST_F(GraphInteract, ACursorDraggedByTheOperatingTool) {
  auto *priv = reinterpret_cast<GraphPrivData *>(B() + kPriv);
  const int32 n = 1;
  priv->cursors = DSNewHClr(4 + static_cast<int32>(sizeof(GraphCursorRec)));
  std::memcpy(*priv->cursors, &n, 4);
  auto &c = *reinterpret_cast<GraphCursorRec *>(*priv->cursors + 4);
  c.color = 0x00FF00, c.glyph = 8, c.mode = 32, c.locV = 69, c.locH = 80, c.x = 50, c.y = 50;
  Rec().graphCursor = kToolOperate;
  std::vector<ObjPathStep> path;
  HitReply reply{};
  // Over the cursor the hover shows its cursor; off it the arrow tool's 52.
  EXPECT_EQ(HitAt(kHitOperate + 1, Point{40, 40}, 0, &path, &reply), kHRHover);
  EXPECT_EQ(reply.cursor, 52);
  ASSERT_EQ(HitAt(kHitOperate, Point{69, 80}, 0, &path, &reply), kHROperate);
  Drag(path, {{69, 80}, {59, 90}, {49, 100}, {49, 100}});
  const auto &moved = *reinterpret_cast<GraphCursorRec *>(*priv->cursors + 4);
  EXPECT_EQ(moved.locH, 100);
  EXPECT_EQ(moved.locV, 49);
  EXPECT_NEAR(moved.x, 70, 1e-9);
  EXPECT_NEAR(moved.y, 70, 1e-9);
}

TEST_F(GraphInteract, TheLegendMenuCarriesOutItsChoices) {
  Menu fillSeen = nullptr;
  int32 fillCount = 0;
  bool ownDisabled = false, barsOffered = true;
  gScript.look = [&](Menu style) {
    MenuItemInfo info{};
    MGetItemInfo(style, 6, &info);
    fillSeen = info.submenu;
    if (fillSeen) {
      fillCount = MCountItems(fillSeen);
      MenuItemInfo own{};
      MGetItemInfo(fillSeen, 0 + 6, &own);
      ownDisabled = !own.enabled;
    }
    MenuItemInfo bar{};
    MGetItemInfo(AppMenu(kMenuBarStyle), 7, &bar);
    barsOffered = bar.enabled;
  };
  // No interpolation on a plot without points gives it point style 13.
  Plot(0).pointStyle = 0;
  gScript.menuID = kMenuInterp, gScript.item = 1;
  std::vector<ObjPathStep> path;
  HitReply reply{};
  ASSERT_EQ(HitAt(kHitPopup, Point{140, 100}, 0, &path, &reply), kHRGraphMenu);
  EXPECT_EQ(gScript.tracked, 1);
  ASSERT_NE(fillSeen, nullptr);
  EXPECT_EQ(fillCount, 4 + 1 + 2);  // four baselines, a separator, two plots
  EXPECT_TRUE(ownDisabled);
  EXPECT_FALSE(barsOffered);  // bar styles 4 to 6 only on an XY graph
  reply.subCode = reply.subCode;
  EXPECT_EQ(Doit(path, 22, &reply) & 0x10000, 0x10000);
  EXPECT_EQ(Plot(0).interp, 0);
  EXPECT_EQ(Plot(0).pointStyle, 13);
  // A point style from menu 47 on the second row.
  gScript.menuID = kMenuPointStyle, gScript.item = 5;
  ASSERT_EQ(HitAt(kHitPopup, Point{130 + 22 + 3, 100}, 0, &path, &reply), kHRGraphMenu);
  Doit(path, 22, &reply);
  EXPECT_EQ(Plot(1).pointStyle, 4);
  // On an XY graph the bar styles are offered; a stacked chart's fill menu
  // has only the four baselines.
  Rec().graphType = kGraphXY;
  gScript.item = 0;
  HitAt(kHitPopup, Point{140, 100}, 0, &path, &reply);
  EXPECT_TRUE(barsOffered);
  Flags() |= kGraphFlagStacked;
  HitAt(kHitPopup, Point{140, 100}, 0, &path, &reply);
  EXPECT_EQ(fillCount, 4);
}

TEST_F(GraphInteract, PopupItemsTransposeAndTheScaleOrders) {
  // Transpose on an intensity graph of a 2-D value: 3 becomes 4 and back.
  Rec().graphType = kGraphIntensity;
  std::vector<uInt8> matrix = datatest::Arr({-1, -1}, datatest::Num(kTDF64));
  kx::ObjRec<DataDisplayObjectRec>(heap_, graph_)->typeDesc = TMAddTypeDesc(heap_, matrix.data());
  gScript.menuID = kMenuPopup, gScript.item = 157, gScript.byValue = true;
  Popup();
  EXPECT_EQ(Rec().graphType, kGraphIntensityTransposed);
  Popup();
  EXPECT_EQ(Rec().graphType, kGraphIntensity);
  // X autoscale from the data-operations menu.
  Rec().graphType = kGraphWaveform;
  gScript.menuID = kMenuData, gScript.item = 150;
  const uInt32 before = Flags() & kGraphFlagXAuto;
  Popup();
  EXPECT_NE(Flags() & kGraphFlagXAuto, before);

  // A second Y scale added after order 0 (several scales enabled): the
  // scales and plots above it move up by exactly one.
  int32 parts = kx::ObjRec<GrouperObjectRec>(heap_, graph_)->partsList;
  SetMap(Map(kY2), 0, 10, 119, 20);
  const int32 y1 = AddScale(kPartYScale, 1, kY2, &parts);
  kx::ObjRec<GraphRec>(heap_, graph_)->ddo.grouper.partsList = parts;
  Plot(0).yScale = 0, Plot(1).yScale = 1;
  Settings().enableMultiScales = 1;
  PopupRequest r{};
  r.partID = kPartYScale, r.partOrder = 0, r.item = 302, r.phase = kPopupDoEdit;
  r.handler = -2;  // the base counts one, the graph the second
  const int32 reply = StdGraphOPopupMethod(heap_, graph_, ObjArg(&r));
  Settings().enableMultiScales = 0;
  EXPECT_EQ(reply & 0x80, 0x80);
  EXPECT_EQ(kx::PartHdr(heap_, y1)->partOrder, 2);
  EXPECT_EQ(Plot(0).yScale, 0);
  EXPECT_EQ(Plot(1).yScale, 2);
  int32 nx = 0, ny = 0;
  CountGraphScales(heap_, graph_, &nx, &ny);
  EXPECT_EQ(ny, 3);
  EXPECT_NE(ObjFindPart(heap_, graph_, kPartYScale, 1), 0);
}

// A numeric given a date-and-time format gets a text part of two lines;
// the same format again changes nothing.
TEST_F(GraphInteract, ANumericsTextPartFitsADateAndTime) {
  std::vector<uInt8> td = datatest::Num(kTDF64);
  const int32 ctl = CreateCtrlForType(heap_, fp_, heap_, TMAddTypeDesc(heap_, td.data()), 0, kStyleModern);
  ASSERT_NE(ctl, 0);
  const int32 text = ObjFindPart(heap_, ctl, 10, 0);
  ASSERT_NE(text, 0);
  const Rect one = kx::PartHdr(heap_, text)->bounds;
  const int32 both = 512 + 0x4 + 0x10 + 0x20;
  ASSERT_EQ(NumSetFormat(heap_, ctl, both), 0);
  const Rect two = kx::PartHdr(heap_, text)->bounds;
  EXPECT_EQ(two.top, one.top);
  EXPECT_GT(two.bottom - two.top, one.bottom - one.top);
  EXPECT_EQ(kx::ObjRec<NumericRec>(heap_, ctl)->format, both);
  ASSERT_EQ(NumSetFormat(heap_, ctl, both), 0);
  EXPECT_EQ(kx::PartHdr(heap_, text)->bounds.bottom, two.bottom);
  // Back to one line: the same height whatever the one-line format.
  ASSERT_EQ(NumSetFormat(heap_, ctl, 0), 0);
  const int32 oneLine = kx::PartHdr(heap_, text)->bounds.bottom - one.top;
  EXPECT_LT(oneLine, two.bottom - two.top);
  ASSERT_EQ(NumSetFormat(heap_, ctl, 512 + 0x4), 0);
  EXPECT_EQ(kx::PartHdr(heap_, text)->bounds.bottom - one.top, oneLine);
}

// The cursor display's menus of a cursor row: the lock menu's modes (after
// "allow dragging" in edit mode) and the cursor menu's hair styles, point
// styles and name.
TEST_F(GraphInteract, ACursorRowsLockAndStyleMenus) {
  auto *priv = reinterpret_cast<GraphPrivData *>(B() + kPriv);
  const int32 n = 1;
  priv->cursors = DSNewHClr(4 + static_cast<int32>(sizeof(GraphCursorRec)));
  std::memcpy(*priv->cursors, &n, 4);
  auto cursor = [&]() -> GraphCursorRec & { return *reinterpret_cast<GraphCursorRec *>(*priv->cursors + 4); };
  cursor().color = 0x00FF00, cursor().glyph = 8, cursor().mode = 32, cursor().locV = 69, cursor().locH = 80;
  cursor().x = 50, cursor().y = 50;
  const bool edit = (kx::panel::VIState(heap_) & 0x80000) != 0;
  const int32 shift = edit ? 2 : 0;
  int32 items = 0;
  gScript.look = [&](Menu m) { items = MCountItems(m); };
  gScript.menuID = kCursorLockMenu, gScript.item = 2 + shift;  // snap to point
  Wind saved = nullptr;
  WSetup(window_, &saved);
  EXPECT_EQ(CursorLockMenu(heap_, graph_, 0, Point{60, 60}), 0);
  // Three modes, a separator and the two plots, with the edit-mode pair.
  EXPECT_EQ(items, 3 + 1 + 2 + shift);
  EXPECT_TRUE(cursor().flags & kCursorSnap);
  EXPECT_EQ(cursor().locked, 1);
  gScript.menuID = kCursorLockMenu, gScript.item = 5 + 1 + shift;  // lock to plot 1
  CursorLockMenu(heap_, graph_, 0, Point{60, 60});
  EXPECT_EQ(cursor().plot, 1u);
  gScript.look = nullptr;
  gScript.menuID = kCursorHairMenu, gScript.item = 5;
  EXPECT_EQ(CursorStyleMenu(heap_, graph_, 0, Point{60, 60}), 0);
  EXPECT_EQ(cursor().flags & (kCursorVMask | kCursorHMask), 5u);
  gScript.menuID = kMenuPointStyle, gScript.item = 9;
  CursorStyleMenu(heap_, graph_, 0, Point{60, 60});
  EXPECT_EQ(cursor().glyph, 8u);
  gScript.menuID = kCursorStyleMenu, gScript.item = 4;
  CursorStyleMenu(heap_, graph_, 0, Point{60, 60});
  EXPECT_TRUE(cursor().flags & kCursorShowName);
  WRestore(saved);
  for (int32 item = 1; item <= 9; ++item) EXPECT_EQ(CursorMarksItem(CursorMarksOfItem(item)), item);
}

// Resizing the legend so that more rows fit adds plots; a smaller legend
// keeps them.
TEST_F(GraphInteract, AResizedLegendAddsPlotsNeverRemovesThem) {
  const int32 label = NewOHeapObj(heap_, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
  kx::PartHdr(heap_, label)->owner = graph_;
  kx::PartHdr(heap_, label)->bounds = Rect{0, 0, 16, 60};  // rows of 22 pixels
  Rec().legendLbl = label;
  const int32 parts = kx::ObjRec<GrouperObjectRec>(heap_, graph_)->partsList;
  auto grow = [&](int16 height) {
    std::vector<ObjPathStep> path = {
        {graph_, kx::panel::KindOf(heap_, graph_), kParts, ObjListFind(heap_, parts, legend_)},
        {legend_, kx::panel::KindOf(heap_, legend_), kSelf, 0},
        {0, 0, kSelf, 0}};
    HitReply p{};
    p.track = Rect{130, 30, static_cast<int16>(130 + height), 180};
    Wind saved = nullptr;
    WSetup(window_, &saved);
    const int32 r = ObjSendDoit(heap_, graph_, 11, path.data(), &p);
    WRestore(saved);
    return r;
  };
  ASSERT_EQ(PlotListCount(List()), 2);
  EXPECT_TRUE(grow(88) & 0x80);
  EXPECT_EQ(PlotListCount(List()), 4);
  grow(22);
  EXPECT_EQ(PlotListCount(List()), 4);
}

// A strip chart's scroll bar: a click in the track left of the thumb pages
// back by max(Z, 2) - 1 points, as one right of it pages forward, so that
// the point before the view comes into it.
TEST_F(GraphInteract, AChartScrollBarPagesByTheSameStepBothWays) {
  constexpr int32 kHist = kPriv + 64;
  Rec().graphType = kChartStrip;
  Rec().histDSOffset = kHist;
  kx::PartHdr(heap_, legend_)->flags |= kObjFlagHidden;
  int32 parts = kx::ObjRec<GrouperObjectRec>(heap_, graph_)->partsList;
  const int32 bar = Part(kClassCosmetic, kCosmBgColor + 4, kPartChartScrollBar, 0, Rect{122, 30, 138, 180}, &parts);
  kx::ObjRec<GrouperObjectRec>(heap_, graph_)->partsList = parts;
  ASSERT_NE(bar, 0);
  auto &hist = *reinterpret_cast<StripChartHistory *>(B() + kHist);
  const int32 length = 100;
  hist = StripChartHistory{200, 0, 0, DSNewHClr(4 + 8 * length)};
  std::memcpy(*hist.buffer, &length, 4);
  struct Free {
    UHandle h;
    ~Free() { DSDisposeHandle(h); }
  } free{hist.buffer};
  const struct {
    int16 h;
    double lo;
  } clicks[] = {{50, 141}, {160, 159}};
  for (const auto &c : clicks) {
    SetMap(Map(kX), 150, 159, 30, 129);  // ten points shown, the 51st of 100 held first
    std::vector<ObjPathStep> path;
    HitReply reply{};
    ASSERT_EQ(HitAt(kHitOperate, Point{130, c.h}, 0, &path, &reply), kHROperate) << c.h;
    Drag(path, {{130, c.h}, {130, c.h}});
    EXPECT_NEAR(Map(kX).dMin, c.lo, 1e-9) << c.h;
    EXPECT_NEAR(Map(kX).dMax, c.lo + 9, 1e-9) << c.h;
    EXPECT_EQ(Flags() & kGraphFlagInteracting, 0u);
  }
}

}  // namespace
