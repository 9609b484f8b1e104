// The selection of a panel heap: the list's invariants, the marquee drawn
// and blinking on the window's timer, align and distribute over the
// selection, and the rectangle routines.
#include <cstring>
#include <string>
#include <vector>

#include "execneighbours.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxobjlist.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "wtimer.h"

namespace {

using panelheap::Hdr;
using panelheap::Panel;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class Select : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    InstallSelectionWiring();
  }
  void TearDown() override {
    // No case here breaks a consistency rule.
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
    ExecNeighboursOf().heapClearSelection = nullptr;
    PanelFixture::TearDown();
  }
  static std::vector<int32> Sel(OHeap heap) {
    std::vector<int32> out;
    for (int32 i = 0; i < HeapSelCount(heap); ++i) out.push_back(HeapSelEntry(heap, i));
    return out;
  }
  // Pixels of the outlines' area that are not white, and the area painted
  // white again.
  int Marked() const {
    kxplat::Image img = Pixels();
    int n = 0;
    for (int y = 5; y < 45; ++y)
      for (int x = 5; x < 45; ++x) n += (img.At(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return n;
  }
  static void Blank() {
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
  }
};

TEST_F(Select, ListInvariants) {
  Panel p;
  const int32 a = p.Cosm(kClassCosmetic, Rect{10, 10, 20, 20});
  const int32 b = p.Cosm(kClassCosmetic, Rect{30, 30, 40, 40});
  p.Place(a);
  p.Place(b);
  int32 dco = 0;
  const int32 cluster = p.Control(kClassCluster, Rect{50, 50, 120, 150}, &dco);
  const int32 elt = p.Element(cluster, kClassNumeric, Rect{60, 60, 80, 100});
  const int32 pane = p.Make(kClassConnectorPane, Rect{0, 0, 8, 8});
  const OHeap h = p.heap;

  struct Case {
    const char *name;
    std::vector<int32> steps;  // selected in order
    std::vector<int32> want;
    std::vector<int32> results;
  };
  const std::vector<Case> cases = {
      {"twice", {a, a}, {a}, {0, 0}},
      {"order kept", {b, a}, {b, a}, {0, 0}},
      {"element then cluster", {elt, cluster}, {cluster}, {0, 0}},
      {"cluster then element", {cluster, elt}, {elt}, {0, 0}},
      {"pane first", {pane, a}, {pane}, {0, 0}},
      {"pane after", {a, pane}, {a}, {0, 0}},
  };
  for (const Case &c : cases) {
    HeapClearSelection(h);
    for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(HeapSelectObj(h, c.steps[i]), c.results[i]) << c.name;
    EXPECT_EQ(Sel(h), c.want) << c.name;
  }

  HeapClearSelection(h);
  EXPECT_EQ(HeapToggleSelectObj(h, a), 1);
  EXPECT_EQ(HeapToggleSelectObj(h, a), 0);
  EXPECT_EQ(HeapDeselectObj(h, a), 0);
  HeapSelectObj(h, a);
  HeapSelectObj(h, b);
  EXPECT_EQ(HeapReplaceSelectedObj(h, a, elt), 1);
  EXPECT_EQ(Sel(h), (std::vector<int32>{elt, b}));
  EXPECT_EQ(HeapReplaceSelectedObj(h, a, pane), 0);
  // The seams below see the same list.
  EXPECT_EQ(kx::HeapIsObjSelected(h, b), 1);
  ExecNeighboursOf().heapClearSelection(p.VI());
  EXPECT_EQ(HeapSelCount(h), 0);
  HeapClearSelection(nullptr);

  // Select all takes controls, not their controllers.
  HeapSelectAll(h);
  EXPECT_EQ(Sel(h), (std::vector<int32>{a, b, cluster}));
}

TEST_F(Select, MarqueeShowBlinkHide) {
  Panel p(Rect{0, 0, 150, 200});
  const int32 a = p.Cosm(kClassCosmetic, Rect{10, 10, 20, 20});
  const int32 b = p.Cosm(kClassCosmetic, Rect{30, 30, 40, 40});
  p.Place(a);
  p.Place(b);
  const OHeap h = p.heap;
  // Without a window nothing is shown.
  HeapSelectObj(h, a);
  EXPECT_EQ(HeapShowSelection(h), 0);
  p.SetWindow(window);
  // Hiding what is not shown answers 0 and draws nothing.
  EXPECT_EQ(HeapHideSelection(h), 0);
  EXPECT_EQ(Marked(), 0);
  HeapSelectObj(h, b);
  EXPECT_EQ(HeapShowSelection(h), 1);
  EXPECT_GT(Marked(), 0);
  EXPECT_EQ(HeapShowSelection(h), 0);  // already shown
  for (int i = 1; i <= 3; ++i) {
    Blank();
    HeapMarqueeTick(h);
    EXPECT_EQ(*reinterpret_cast<const int16 *>(*h + OHeapRoot(h) + kRootMarqueePhaseByte), i);
    EXPECT_GT(Marked(), 0) << i;
    // Each tick arms the timer again.
    EXPECT_EQ(WKillTimer(window, kMarqueeTimerId), 1) << i;
  }
  EXPECT_EQ(HeapHideSelection(h), 1);
  Blank();
  HeapMarqueeTick(h);
  EXPECT_EQ(Marked(), 0);
  // Clearing stops the timer.
  HeapShowSelection(h);
  HeapClearSelection(h);
  EXPECT_EQ(WKillTimer(window, kMarqueeTimerId), 0);
  // The clipboard VI's heap never shows a marquee.
  HeapSelectObj(h, a);
  SetClipboardVI(p.VI());
  EXPECT_EQ(HeapShowSelection(h), 0);
  SetClipboardVI(nullptr);
  p.SetWindow(nullptr);
}

TEST_F(Select, AlignAndDistribute) {
  struct Case {
    const char *name;
    int32 alignItem, distributeItem;
    std::vector<Rect> before, after;
  };
  const std::vector<Case> cases = {
      {"align top", 1, 0,
       {{30, 10, 40, 20}, {10, 40, 25, 50}, {50, 70, 90, 80}},
       {{10, 10, 20, 20}, {10, 40, 25, 50}, {10, 70, 50, 80}}},
      {"align right", 6, 0,
       {{10, 10, 20, 20}, {30, 40, 40, 60}},
       {{10, 50, 20, 60}, {30, 40, 40, 60}}},
      // Heights 10, 20, 30 over 100 pixels: gaps of (100 - 60) / 2 = 20.
      {"equal vertical gaps", 0, 4,
       {{0, 0, 10, 10}, {40, 20, 60, 30}, {70, 40, 100, 50}},
       {{0, 0, 10, 10}, {30, 20, 50, 30}, {70, 40, 100, 50}}},
      {"single object", 1, 4, {{5, 5, 15, 15}}, {{5, 5, 15, 15}}},
      {"left edges evenly", 0, 6,
       {{0, 0, 10, 10}, {0, 10, 10, 20}, {0, 90, 10, 100}},
       {{0, 0, 10, 10}, {0, 45, 10, 55}, {0, 90, 10, 100}}},
  };
  for (const Case &c : cases) {
    Panel p;
    std::vector<int32> objs;
    for (const Rect &r : c.before) {
      objs.push_back(p.Cosm(kClassCosmetic, r));
      p.Place(objs.back());
      HeapSelectObj(p.heap, objs.back());
    }
    const int32 result = DoAlignDistribute(p.heap, c.alignItem, c.distributeItem);
    EXPECT_EQ(result, c.before.empty() ? 0 : 0x80) << c.name;
    for (size_t i = 0; i < objs.size(); ++i)
      EXPECT_TRUE(panelfix::Same(Hdr(p.heap, objs[i]).bounds, c.after[i]))
          << c.name << " #" << i << " top " << Hdr(p.heap, objs[i]).bounds.top << " left "
          << Hdr(p.heap, objs[i]).bounds.left;
  }
  EXPECT_EQ(AlignChoice(), 1);
  EXPECT_EQ(DistributeChoice(), 6);

  // The pane selected alone is not moved.
  Panel p;
  const int32 pane = p.Make(kClassConnectorPane, Rect{0, 0, 8, 8});
  HeapSelectObj(p.heap, pane);
  EXPECT_EQ(DoAlignDistribute(p.heap, 3, 0), 0);
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, pane).bounds, Rect{0, 0, 8, 8}));
  EXPECT_EQ(DoAlignDistribute(p.heap, 0, 0), 0);
}

// Delete through the panel: the selected controls and decorations leave
// both lists of the panel, a fixed control stays, an unselected one too.
TEST_F(Select, DeleteRemovesSelectedButNotFixed) {
  Panel p;
  int32 gone = 0, fixed = 0, kept = 0;
  const int32 c1 = p.Control(kClassNumeric, Rect{10, 10, 30, 60}, &gone);
  const int32 c2 = p.Control(kClassNumeric, Rect{40, 10, 60, 60}, &fixed, 0x100);
  p.Control(kClassNumeric, Rect{70, 10, 90, 60}, &kept);
  const int32 deco = p.Cosm(kClassCosmetic, Rect{100, 10, 110, 20});
  p.Place(deco);
  for (int32 o : {c1, c2, deco}) HeapSelectObj(p.heap, o);
  const int32 result = ObjSendTrackSelect(p.heap, p.fp, nullptr, 16);
  EXPECT_EQ(result & 0x10, 0);
  EXPECT_NE(result & 0x80, 0);
  const int32 z = panelheap::W(p.heap, p.fp, kClusterZPlaneList);
  const int32 ddo = panelheap::W(p.heap, p.fp, kClusterDdoList);
  EXPECT_EQ(ObjListFind(p.heap, z, gone), -1);
  EXPECT_EQ(ObjListFind(p.heap, ddo, gone), -1);
  EXPECT_EQ(ObjListFind(p.heap, z, deco), -1);
  EXPECT_GE(ObjListFind(p.heap, z, fixed), 0);
  EXPECT_GE(ObjListFind(p.heap, ddo, kept), 0);
  EXPECT_EQ(Sel(p.heap), (std::vector<int32>{c2}));
  EXPECT_NE(Hdr(p.heap, p.fp).flags & 0x80000, 0);
}

// Reply handling: a part's copy swapped in, a part disposed, a bad part id
// reported.
TEST_F(Select, DDOCheckReplySwapsDisposesAndReports) {
  Panel p;
  const int32 ctl = p.Control(kClassNumeric, Rect{10, 10, 30, 60});
  const int32 part = p.RectPart(ctl, kPartDigital, Rect{12, 12, 20, 40});
  const int32 copy = p.RectPart(ctl, kPartDigital, Rect{12, 12, 20, 40});
  ObjListRemove(p.heap, panelheap::W(p.heap, ctl, offsetof(GrouperObjectRec, partsList)), copy);
  kx::OHeapWord(p.heap, part - 8) = copy;
  int32 child = part;
  EXPECT_EQ(DDOCheckReply(p.heap, ctl, &child, kPartDigital, 0x4000 | 0x8), 0x8);
  EXPECT_EQ(child, copy);
  EXPECT_EQ(Hdr(p.heap, copy).owner, ctl);
  const int32 parts = panelheap::W(p.heap, ctl, offsetof(GrouperObjectRec, partsList));
  EXPECT_EQ(ObjListEntry(p.heap, parts, 0), copy);
  EXPECT_EQ(DDOCheckReply(p.heap, ctl, &child, kPartDigital, 0), 0);
  kx::SetDebugging(true);
  EXPECT_EQ(DDOCheckReply(p.heap, ctl, nullptr, 84, 0x80), 0x80);
  bool logged = false;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    logged = logged || f.text.find("bad partID in DDOCheckReply -- partID 84") != std::string::npos;
  EXPECT_TRUE(logged);
  kx::SetDebugging(false);
}

// Marquee selection through the panel's Doit (action 10): a rectangle
// covering a cluster's frame selects the cluster; one inside its content
// area selects the elements it covers; a second sweep toggles them off.
// A corner code makes room instead.
TEST_F(Select, SelectInRect) {
  Panel p;
  const int32 deco = p.Cosm(kClassCosmetic, Rect{10, 10, 20, 20});
  p.Place(deco);
  const int32 cluster = p.Control(kClassCluster, Rect{50, 50, 150, 250});
  p.RectPart(cluster, 9, Rect{50, 50, 150, 250});
  p.RectPart(cluster, kPartContent, Rect{60, 60, 140, 240});
  const int32 e1 = p.Element(cluster, kClassNumeric, Rect{70, 70, 90, 120});
  const int32 e2 = p.Element(cluster, kClassNumeric, Rect{100, 150, 120, 200});
  auto sweep = [&](Rect r) {
    HitReply reply{};
    reply.track = r;
    ObjPathStep path[2] = {{p.fp, kx::FourCC("FPSC"), kSelf, -1}, {}};
    return ObjSendDoit(p.heap, p.fp, 10, path, &reply);
  };
  struct Case {
    const char *name;
    Rect r;
    std::vector<int32> want;
  };
  const std::vector<Case> cases = {
      {"frame covered", {40, 40, 160, 260}, {cluster}},
      {"decoration touched", {15, 15, 30, 30}, {deco}},
      {"inside the content", {65, 65, 95, 130}, {e1}},
      {"both elements", {65, 65, 130, 210}, {e1, e2}},
      {"nothing", {0, 300, 5, 310}, {}},
  };
  for (const Case &c : cases) {
    HeapClearSelection(p.heap);
    EXPECT_EQ(sweep(c.r), 0) << c.name;
    EXPECT_EQ(Sel(p.heap), c.want) << c.name;
    sweep(c.r);
    EXPECT_EQ(HeapSelCount(p.heap), 0) << c.name << ": a second sweep toggles";
  }
  // Make room beside corner 0 of a 10 x 20 rectangle above-left of it.
  const Rect room{0, 0, 10, 20};
  EXPECT_EQ(ObjSendSelectInRect(p.heap, deco, &room, 0, 0), 0);
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, deco).bounds, Rect{20, 30, 30, 40}));
}

// The single-child owners: an array's element, a refnum's inner control and
// a controller's control swapped for their copies or disposed.
TEST_F(Select, InnerObjectReplies) {
  Panel p;
  int32 dco = 0;
  const int32 ctl = p.Control(kClassNumeric, Rect{0, 0, 10, 10}, &dco);
  const int32 array = p.Make(kClassArray, Rect{20, 20, 60, 60});
  const int32 refnum = p.Make(kClassRefNum, Rect{70, 70, 90, 90});
  struct Owner {
    const char *name;
    int32 owner, at;
    int32 (*reply)(OHeap, int32, int32 *, int32);
  };
  const Owner owners[] = {
      {"array", array, kArrayDdo, ArrayCheckReply},
      {"refnum", refnum, kRefNumDdo, RefNumCheckReply},
      {"controller", dco, static_cast<int32>(offsetof(FrontPanelDataControllerRec, ddo)), FPDCOCheckReply},
  };
  for (const Owner &o : owners) {
    int32 inner = o.owner == dco ? ctl : p.Make(kClassNumeric, Rect{0, 0, 5, 5});
    kx::OHeapWord(p.heap, o.owner + o.at) = inner;
    Hdr(p.heap, inner).owner = o.owner;
    for (int32 bit : {0x4000, 0x4000000}) {
      const int32 copy = p.Make(kClassNumeric, Rect{0, 0, 5, 5});
      kx::OHeapWord(p.heap, inner - 8) = copy;
      int32 var = inner;
      EXPECT_EQ(o.reply(p.heap, o.owner, &var, bit | 0x8), 0x8) << o.name << " " << bit;
      EXPECT_EQ(var, copy) << o.name;
      EXPECT_EQ(panelheap::W(p.heap, o.owner, o.at), copy) << o.name;
      EXPECT_EQ(Hdr(p.heap, copy).owner, o.owner) << o.name;
      inner = copy;
    }
    if (o.owner == dco) continue;  // the controller leaves its control's disposal to the panel
    int32 var = inner;
    EXPECT_EQ(o.reply(p.heap, o.owner, &var, 0x8000), 0) << o.name;
    EXPECT_EQ(var, 0) << o.name;
    EXPECT_EQ(panelheap::W(p.heap, o.owner, o.at), 0) << o.name;
  }
  // An array whose cells changed reports a value change once.
  Hdr(p.heap, array).flags |= 0x10000;
  int32 none = 0;
  EXPECT_EQ(ArrayCheckReply(p.heap, array, &none, 0x80), 0x88);
  EXPECT_EQ(Hdr(p.heap, array).flags & 0x10000, 0);
}

// Action 23 through the panel: the selected object moves to the front of
// the zPlaneList, its controller standing for a control.
TEST_F(Select, ReorderMovesTheSelectedToTheFront) {
  Panel p;
  const int32 a = p.Cosm(kClassCosmetic, Rect{10, 10, 20, 20});
  p.Place(a);
  int32 dco = 0;
  const int32 c = p.Control(kClassNumeric, Rect{30, 30, 40, 40}, &dco);
  HeapSelectObj(p.heap, c);
  HitReply r{};
  r.subCode = kReorderToFront;
  EXPECT_EQ(ObjSendTrackSelect(p.heap, p.fp, &r, 23) & 0x80, 0x80);
  EXPECT_EQ(ObjListEntry(p.heap, panelheap::W(p.heap, p.fp, kClusterZPlaneList), 0), dco);
  EXPECT_EQ(ObjSendTrackSelect(p.heap, p.fp, &r, 23) & 0x80, 0);  // already there
}

// A group's outline: grey without corner squares when locked, the group
// colour with black corner squares otherwise.
TEST_F(Select, GroupOutlines) {
  for (bool locked : {false, true}) {
    Panel p(Rect{0, 0, 150, 200});
    p.SetWindow(window);
    const int32 m = p.Cosm(kClassCosmetic, Rect{20, 20, 40, 60});
    const int32 g = p.Make(kClassGrouperObject, Rect{20, 20, 40, 60}, locked ? 0x10000 : 0);
    p.Part(g, m, 0);
    Hdr(p.heap, m).partID = 0;
    p.Place(g);
    HeapSelectObj(p.heap, g);
    Blank();
    ASSERT_EQ(HeapShowSelection(p.heap), 1);
    kxplat::Image img = Pixels();
    // The group's frame is its bounds grown by one pixel; a corner square
    // lies just inside its top-left corner.
    const uInt32 edge = img.At(30, 19) & 0xFFFFFF, square = img.At(21, 21) & 0xFFFFFF;
    EXPECT_EQ(edge, locked ? 0x7F7F7Fu : 0xFFFF00u) << locked;
    EXPECT_EQ(square == 0u, !locked) << locked;
    HeapClearSelection(p.heap);
    p.SetWindow(nullptr);
  }
}

TEST_F(Select, RectangleRoutines) {
  const Rect r{10, 20, 30, 60};
  struct Corner {
    int32 code;
    Point corner, grown_tl, grown_br, offset;
  };
  // Offsets for the point (20, 40) (inside the rectangle).
  const Corner cases[] = {
      {0, {10, 20}, {10, 20}, {35, 65}, {20, 40}},
      {1, {10, 60}, {10, 15}, {35, 60}, {20, -40}},
      {2, {30, 60}, {5, 15}, {30, 60}, {-20, -40}},
      {3, {30, 20}, {5, 20}, {30, 65}, {-20, 40}},
      {4, {30, 60}, {10, 20}, {30, 60}, {0, 0}},
  };
  for (const Corner &c : cases) {
    const Point pt = RectCornerPt(&r, c.code);
    EXPECT_EQ(pt.v, c.corner.v) << c.code;
    EXPECT_EQ(pt.h, c.corner.h) << c.code;
    Rect g = r;
    RectGrowAtCorner(&g, Point{5, 5}, c.code);
    EXPECT_TRUE(panelfix::Same(g, Rect{c.grown_tl.v, c.grown_tl.h, c.grown_br.v, c.grown_br.h})) << c.code;
    const Point d = CornerOffsetForPoint(&r, Point{20, 40}, c.code);
    EXPECT_EQ(d.v, c.offset.v) << c.code;
    EXPECT_EQ(d.h, c.offset.h) << c.code;
  }
  Rect inc{10, 10, 10, 10};
  RectIncludePt(Point{5, 30}, &inc);
  EXPECT_TRUE(panelfix::Same(inc, Rect{5, 10, 10, 30}));
}

}  // namespace
