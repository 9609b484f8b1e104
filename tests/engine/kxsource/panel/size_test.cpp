// Moving and sizing panel objects: the follow rule of parts as tables,
// Offset carrying what an object owns (its label's text record above
// all), SetBounds laying a control out around the part that changed, and
// labels refitted to their text without creeping.
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "kxsize.h"
#include "mgrect.h"
#include "panelfixture.h"
#include "panelheap.h"

namespace {

using panelfix::Same;
using panelheap::Hdr;
using panelheap::Panel;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class Size : public panelfix::PanelFixture {
 protected:
  void TearDown() override {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
    PanelFixture::TearDown();
  }
  static Rect View(OHeap heap, int32 label) {
    Rect r{};
    TGetRect(kx::panel::TextRecOf(heap, label), &r, nullptr);
    return r;
  }
};

TEST(FollowRule, ScaleCoordKeepsHalvesAndEighthsExact) {
  struct Row {
    int16 L, N, x, want;
  } rows[] = {{100, 100, 37, 37}, {100, 60, 0, 0},   {100, 60, 100, 60}, {101, 61, 50, 30},
              {80, 41, 30, 15},   {80, 41, 50, 26}, {100, 50, 33, 16},  {100, 50, 35, 18}, {4, 6, 1, 1}};
  for (const Row &r : rows) EXPECT_EQ(ScaleCoord(r.L, r.N, r.x), r.want) << r.L << " " << r.N << " " << r.x;
}

TEST(FollowRule, ComputePartGrowthAsATable) {
  const Rect master{10, 10, 50, 110};
  const Rect part{20, 20, 30, 40};
  struct Row {
    const char *what;
    Rect newMaster;
    int32 howGrow;
    Rect want;
    int32 changed;
  } rows[] = {
      {"no bits", {10, 10, 60, 130}, 0, part, 0},
      {"a pure move moves every follower", {15, 30, 55, 130}, 0x200, {25, 40, 35, 60}, 1},
      {"right edge", {10, 10, 50, 130}, kGrowMoveRight, {20, 40, 30, 60}, 1},
      {"all edges", {5, 0, 60, 130}, kGrowAllEdges, {15, 10, 40, 60}, 1},
      {"centred", {10, 10, 90, 210}, kGrowCentre, {35, 40, 45, 60}, 1},
      {"proportional edges", {10, 10, 50, 210}, kGrowPropLeft | kGrowPropRight, {20, 30, 30, 70}, 1},
      // Automatic: the part lies in the upper left quarter, so it follows
      // the top and left edges, which stayed.
      {"automatic", {10, 10, 90, 210}, kGrowAuto, part, 0},
      {"automatic, growing down only", {10, 10, 90, 110}, kGrowAuto, part, 0},
  };
  for (const Row &r : rows) {
    Rect out{};
    EXPECT_EQ(ComputePartGrowth(master, r.newMaster, part, &out, r.howGrow), r.changed) << r.what;
    EXPECT_TRUE(Same(out, r.want)) << r.what << ": " << out.top << "," << out.left << "," << out.bottom << ","
                                   << out.right;
  }
  // A part under the centre follows the bottom.
  Rect out{};
  EXPECT_EQ(ComputePartGrowth(master, Rect{10, 10, 70, 110}, Rect{40, 20, 48, 40}, &out, kGrowAuto), 1);
  EXPECT_TRUE(Same(out, Rect{60, 20, 68, 40}));
  EXPECT_EQ(ResolveAutoGrow(kGrowAuto, Rect{40, 20, 48, 40}, master) & 0xF, kGrowMoveBottom | kGrowMoveLeft);
}

// A control moved by a drop carries its label: the label's text record
// moves with it, so the label draws at its new place.
TEST_F(Size, AMovedControlCarriesItsLabelsText) {
  Panel p;
  int32 dco = 0;
  const int32 c = p.Control(kClassNumeric, Rect{10, 10, 30, 60}, &dco);
  const int32 label = p.Part(c, p.Label(Rect{0, 10, 10, 60}, "Numeric"), kPartLabel);
  const int32 deco = p.Label(Rect{100, 100, 110, 150}, "free");
  p.Place(deco);
  HeapSelectObj(p.heap, c);
  HeapSelectObj(p.heap, deco);
  EXPECT_NE(HeapDropSelection(p.heap, nullptr, 0, Point{5, 20}, 0, 0) & 0x80, 0);
  EXPECT_TRUE(Same(Hdr(p.heap, c).bounds, Rect{15, 30, 35, 80}));
  EXPECT_TRUE(Same(Hdr(p.heap, label).bounds, Rect{5, 30, 15, 80}));
  EXPECT_TRUE(Same(View(p.heap, label), Hdr(p.heap, label).bounds));
  EXPECT_TRUE(Same(View(p.heap, deco), Rect{105, 120, 115, 170}));
  // Moved through the plain routine too (an array's element, a cell at a time).
  kx::panel::OffsetObj(p.heap, c, -5, -20);
  EXPECT_TRUE(Same(View(p.heap, label), Rect{0, 10, 10, 60}));
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Offset reaches everything a container holds: the cluster's objects, the
// array's element, the controller's control, and drops a slide's cache.
TEST_F(Size, OffsetMovesWhatEachClassOwns) {
  Panel p;
  const int32 cluster = p.Make(kClassCluster, Rect{10, 10, 100, 100});
  const int32 elt = p.Element(cluster, kClassNumeric, Rect{20, 20, 40, 60});
  const int32 eltLabel = p.Part(elt, p.Label(Rect{10, 20, 20, 60}, "x"), kPartLabel);
  const int32 array = p.Make(kClassArray, Rect{200, 10, 260, 80});
  const int32 cell = p.Array(array, kClassNumeric, Rect{210, 20, 230, 60}, Point{0, 0});
  const int32 slide = p.Make(kClassSlide, Rect{10, 200, 100, 240});
  Point d{3, -4};
  for (int32 o : {cluster, array, slide}) EXPECT_EQ(ObjSendOffset(p.heap, o, &d), 0);
  EXPECT_TRUE(Same(Hdr(p.heap, cluster).bounds, Rect{13, 6, 103, 96}));
  EXPECT_TRUE(Same(Hdr(p.heap, elt).bounds, Rect{23, 16, 43, 56}));
  EXPECT_TRUE(Same(View(p.heap, eltLabel), Rect{13, 16, 23, 56}));
  EXPECT_TRUE(Same(Hdr(p.heap, cell).bounds, Rect{213, 16, 233, 56}));
  EXPECT_NE(Hdr(p.heap, slide).flags & kPFlagSlideRedraw, 0);
  EXPECT_TRUE(Same(PrevBounds(), Rect{10, 200, 100, 240}));
}

// SetBounds with a rectangle resizes the principal part; the parts
// attached to it follow by their howGrow; the control's bounds are the
// union of its visible parts.
TEST_F(Size, AControlLaysItsPartsOutAroundThePrincipalPart) {
  Panel p;
  const int32 c = p.Make(kClassString, Rect{10, 10, 40, 110});
  const int32 right = p.RectPart(c, 60, Rect{15, 100, 25, 110});
  Hdr(p.heap, right).masterPart = kPartFrame;
  Hdr(p.heap, right).howGrow = kGrowMoveRight;
  const int32 still = p.RectPart(c, 61, Rect{15, 12, 25, 20});
  Hdr(p.heap, still).masterPart = kPartFrame;
  const int32 frame = p.RectPart(c, kPartFrame, Rect{10, 10, 40, 110});
  const Rect grown{10, 10, 40, 150};
  EXPECT_EQ(ObjSendSetBounds(p.heap, c, const_cast<Rect *>(&grown), 0), 0);
  EXPECT_TRUE(Same(Hdr(p.heap, frame).bounds, grown));
  EXPECT_TRUE(Same(Hdr(p.heap, right).bounds, Rect{15, 140, 25, 150}));
  EXPECT_TRUE(Same(Hdr(p.heap, still).bounds, Rect{15, 12, 25, 20}));
  EXPECT_TRUE(Same(Hdr(p.heap, c).bounds, grown));
  // A hidden part does not count in the union; part 20 frames it by 2.
  Hdr(p.heap, right).flags |= kPFlagHidden;
  const int32 range = p.RectPart(c, 20, Rect{0, 0, 1, 1});
  EXPECT_EQ(ObjSendSetBounds(p.heap, c, nullptr, 0), 0);
  EXPECT_TRUE(Same(Hdr(p.heap, range).bounds, Rect{8, 8, 42, 152}));
  EXPECT_TRUE(Same(Hdr(p.heap, c).bounds, Rect{8, 8, 42, 152}));
}

// A self-sizing label refits to its text: a centred one attached to its
// master keeps its centre (laid out again and again, it stays put), an
// empty one is at least one "v", a grown automatic label grows away from
// its master.
TEST_F(Size, LabelsRefitToTheirTextWithoutCreeping) {
  Panel p;
  const int32 c = p.Make(kClassNumeric, Rect{30, 10, 50, 110});
  p.RectPart(c, kPartDigital, Rect{30, 10, 50, 110});
  const int32 label = p.Part(c, p.Label(Rect{10, 30, 20, 91}, "abc", kClassLabel, 0x20000), kPartLabel, 0,
                             kPartDigital);
  Hdr(p.heap, label).howGrow = kGrowCentre;
  TSetMode(kx::panel::TextRecOf(p.heap, label), kTEJustCentre, 0);
  ASSERT_EQ(ObjSendSetBounds(p.heap, label, nullptr, 0), 0);
  const Rect first = Hdr(p.heap, label).bounds;
  EXPECT_EQ(first.right - first.left, 3 * 6 + 1);
  EXPECT_EQ((first.left + first.right) >> 1, (30 + 91) >> 1);
  for (int i = 0; i < 6; ++i) ObjSendSetBounds(p.heap, label, nullptr, 0);
  EXPECT_TRUE(Same(Hdr(p.heap, label).bounds, first));
  EXPECT_TRUE(Same(View(p.heap, label), first));

  // An empty label is one "v" wide and high at least.
  const int32 empty = p.Label(Rect{100, 100, 101, 101}, "");
  ASSERT_EQ(ObjSendSetBounds(p.heap, empty, nullptr, 0), 0);
  EXPECT_GE(Hdr(p.heap, empty).bounds.right - Hdr(p.heap, empty).bounds.left, 6);
  EXPECT_GE(Hdr(p.heap, empty).bounds.bottom - Hdr(p.heap, empty).bounds.top, 10);

  // An automatic label above its master keeps its bottom edge when it grows.
  const int32 c2 = p.Make(kClassNumeric, Rect{130, 10, 150, 110});
  p.RectPart(c2, kPartDigital, Rect{130, 10, 150, 110});
  const int32 above = p.Part(c2, p.Label(Rect{118, 10, 128, 40}, "a\rb", kClassLabel, 0x40000), kPartLabel, 0,
                             kPartDigital);
  Hdr(p.heap, above).howGrow = kGrowAuto;
  TSetMode(kx::panel::TextRecOf(p.heap, above), kTEKindBreaks, 0);
  ASSERT_EQ(ObjSendSetBounds(p.heap, above, nullptr, 0), 0);
  EXPECT_EQ(Hdr(p.heap, above).bounds.bottom, 128);
  EXPECT_EQ(Hdr(p.heap, above).bounds.bottom - Hdr(p.heap, above).bounds.top, 20);
}

// A Boolean's button grows to hold its text but never shrinks for it.
TEST_F(Size, ABooleansButtonHoldsItsText) {
  Panel p;
  const int32 b = p.Make(kClassBoolean, Rect{10, 10, 30, 50});
  const int32 button = p.RectPart(b, kPartBoolFace, Rect{10, 10, 30, 50});
  const int32 text = p.Part(b, p.Label(Rect{12, 12, 28, 48}, "x"), kPartBoolText, 0, kPartBoolFace);
  Hdr(p.heap, text).howGrow = kGrowCentre;
  Hdr(p.heap, text).flags |= kPFlagNoMove;
  PrevBounds() = Hdr(p.heap, text).bounds;
  const Rect wide{12, 0, 28, 60};
  ObjSendSetBounds(p.heap, text, const_cast<Rect *>(&wide), 0);
  PrevBounds() = Rect{12, 12, 28, 48};
  ASSERT_EQ(ObjSendSetBounds(p.heap, b, nullptr, kPartBoolText), 0);
  const Rect &face = Hdr(p.heap, button).bounds;
  EXPECT_GE(face.right - face.left, 60 + 7);
  EXPECT_EQ(face.bottom - face.top, 20);
  EXPECT_TRUE(Same(Hdr(p.heap, b).bounds, face));
}

}  // namespace
