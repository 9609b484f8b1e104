// Bounds, invalidation, drop shadows and overlap marks of diagram objects:
// the rectangles GetBounds and GetTermSpot answer, what Inval invalidates in
// the heap's window (once wider after a shadow), the L-shaped shadow read
// back as pixels, the overlap tests and marks, and the VI's warning.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "diagheap.h"
#include "draw/drawfixture.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxdiagbounds.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxwiretable.h"
#include "mgdraw.h"
#include "mgrect.h"
#include "mgmemory.h"
#include "wport.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using namespace kx::bd;

// Takes top, left, bottom, right in that order and narrows each to 16 bits.
Rect R(int t, int l, int b, int r) { return Rect{int16(t), int16(l), int16(b), int16(r)}; }
// Compares raw bytes, which amounts to comparing the four 16-bit fields.
bool Same(const Rect &a, const Rect &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
std::string Str(const Rect &r) {
  return "(" + std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right) + ")";
}

class DiagBounds : public drawfix::DrawTest {
 protected:
  // The base fixture goes first and the heap second; TearDown undoes them in reverse, so the heap
  // is gone before the drawing state is.
  void SetUp() override {
    DrawTest::SetUp();
    d = std::make_unique<diagheap::Heap>();
  }
  void TearDown() override {
    d.reset();
    DrawTest::TearDown();
  }
  Rect Bounds(int32 obj, int32 mode) {
    Rect r{};
    ObjSendGetBounds(d->bd, obj, &r, mode);
    return r;
  }
  // A reference, so that a test can set flags as well as read them. It points into the heap block,
  // so use it at once and do not hold it across an allocation.
  int32 &Flags(int32 obj) { return kx::OHeapWord(d->bd, obj); }
  // The window's update rectangle after Inval (empty first).
  Rect Invalidated(int32 obj, int32 mode) {
    // The root object has a word for the heap's window. Filling it in ties the invalidation to the
    // fixture's window, whose update area is read below.
    kx::OHeapWord(d->bd, OHeapRoot(d->bd) + 4 * kRootWindowWord) = static_cast<int32>(reinterpret_cast<uintptr_t>(window));
    // A null rectangle validates the whole client area. Without this step, areas left from an
    // earlier call would join the new one and widen the answer.
    kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
    ObjSendInval(d->bd, obj, mode);
    kxplat::RECT u{};
    // GetUpdateRect returns zero when nothing is waiting to be painted; that becomes an empty
    // rectangle.
    if (!kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE)) return Rect{};
    // RECT stores left, top, right, bottom, so the fields are passed by name into the order that R
    // takes.
    return R(u.top, u.left, u.bottom, u.right);
  }
  int32 NewNode(Rect b) {
    const int32 n = d->Node(kClassStandardNode, sizeof(StandardNodeRec), d->top, b);
    return n;
  }
  std::unique_ptr<diagheap::Heap> d;
};

// The overlap tests alone, one row per case: the region holds the
// rectangles handled before.
TEST_F(DiagBounds, OverlapTestsRectangleAgainstRegionAndContainer) {
  struct Case {
    const char *what;
    std::vector<Rect> before;
    Rect object;
    bool container;
    Rect box;
    // In the row with two earlier objects neither covers the object alone: they meet at column 15,
    // and the object spans columns 10 to 20. In the touching row, one pixel at 30 to 31 lies
    // inside the box and is uncovered, which is enough to count as visible.
    bool overlaps;
  } const cases[] = {
      {"nothing before it", {}, R(10, 10, 20, 20), false, {}, false},
      {"wholly under one earlier object", {R(0, 0, 40, 40)}, R(10, 10, 20, 20), false, {}, true},
      {"wholly under two earlier objects together", {R(0, 0, 40, 15), R(0, 15, 40, 40)}, R(10, 10, 20, 20), false, {},
       true},
      {"partly covered", {R(0, 0, 40, 15)}, R(10, 10, 20, 20), false, {}, false},
      {"entirely outside its container", {}, R(10, 10, 20, 20), true, R(30, 30, 60, 60), true},
      {"touching the container's inside", {}, R(25, 25, 31, 31), true, R(30, 30, 60, 60), false},
      {"its part inside the container is covered", {R(30, 30, 60, 60)}, R(25, 25, 40, 40), true, R(30, 30, 60, 60),
       true},
  };
  for (const Case &c : cases) {
    // The box serves just to create a region, which is emptied at once so that it does not count
    // as an earlier object.
    DRgnHandle region = DRectRgn(&c.box);
    DSetEmptyRgn(region);
    // Run for its side effect: each call adds its rectangle to the region, and its answer is
    // ignored.
    for (const Rect &b : c.before) RectOverlapsRgn(&b, nullptr, region);
    EXPECT_EQ(RectOverlapsRgn(&c.object, c.container ? &c.box : nullptr, region) != 0, c.overlaps) << c.what;
    // The object's part joins the region either way.
    Rect part = c.object;
    // With a container, just the part inside it is expected in the region. An object wholly
    // outside has no such part, so nothing is checked for it.
    if (!c.container || DSectRect(&c.object, &c.box, &part)) {
      EXPECT_TRUE(DRectInRgn(&part, region)) << c.what;
    }
    DDestroyRgn(region);
  }
}

TEST_F(DiagBounds, ShadowIsTheLBandBeyondTheObject) {
  Rect s[2];
  // The band is 4 wide and starts 4 in from the far corner. The right strip runs from 50 to 54
  // across and from 10 + 4 = 14 to 30 + 4 = 34 down; the bottom strip runs from 20 + 4 = 24 to 54
  // across. Both include the corner square at 50 to 54, 30 to 34.
  ShadowStrips(R(10, 20, 30, 50), s);
  EXPECT_TRUE(Same(s[0], R(14, 50, 34, 54))) << "right strip " << Str(s[0]);
  EXPECT_TRUE(Same(s[1], R(30, 24, 34, 54))) << "bottom strip " << Str(s[1]);
}

TEST_F(DiagBounds, GetBoundsAndTermSpotByClass) {
  const int32 node = NewNode(R(30, 40, 60, 70));
  // A second terminal of the tunnel's controller, placed on a plain node. It serves further down
  // as the counterpart to the one on the Bundle.
  const int32 second = d->Term(d->tunnel, node, kTermFlagSecond);
  // Word 0 of a list is its count, so word 1 is the first entry.
  const int32 tunnelTerm = d->W(d->R<LoopTunnelRec>(d->tunnel)->dco.termList, 1);
  struct Case {
    const char *what;
    int32 obj, mode;
    Rect want;
  } const cases[] = {
      {"a node: its bounds", node, 0, R(30, 40, 60, 70)},
      {"a structure: its bounds", d->loop, 4, R(20, 20, 120, 160)},
      {"a controller: its terminal picture", d->tunnel, 0, R(60, 20, 70, 30)},
      {"a terminal: its controller's picture", tunnelTerm, 0, R(60, 20, 70, 30)},
      {"a frame: its structure's content with mode 1", d->loopDiagram, 1, R(26, 26, 114, 154)},
  };
  // The frame's row shows the inset of the content: the loop at 20, 20, 120, 160 less 6 on each
  // side gives 26, 26, 114, 154.
  for (const Case &c : cases) EXPECT_TRUE(Same(Bounds(c.obj, c.mode), c.want)) << c.what << " " << Str(Bounds(c.obj, c.mode));
  // The top diagram: the union of its wires and objects, labels included.
  Rect all{};
  // The first nonempty rectangle is taken as it is. Otherwise the zero rectangle that all starts
  // from could enter the union and pull it to the origin.
  bool any = false;
  for (int32 obj : {d->signal, d->add, d->select, d->loop}) {
    const Rect b = Bounds(obj, 0);
    if (DEmptyRect(&b)) continue;
    if (!any) all = b;
    else DUnionRect(&b, &all);
    any = true;
  }
  EXPECT_TRUE(Same(Bounds(d->top, 0), all)) << Str(Bounds(d->top, 0));
  // These two limits guard against a union that matches merely because both sides are too small:
  // the loop alone starts at 20, and something must reach down to 250.
  EXPECT_LE(all.top, 20);
  EXPECT_GE(all.bottom, 250);
  // A pair's second terminal on a node that does not draw pairs stays on
  // its controller; on a Bundle it moves left by its width.
  EXPECT_TRUE(Same(Bounds(second, 0), R(60, 20, 70, 30)));
  const int32 bundle = d->Node(kClassBundle, sizeof(GrowableNodeRec), d->top, R(0, 0, 10, 10));
  // The picture is 10 wide, from 100 to 110, so the second terminal moves to 90 to 100 while its
  // top and bottom stay at 40 and 50.
  const int32 pairDco = d->Controller(kClassMuxDCO, bundle, R(40, 100, 50, 110));
  d->Term(pairDco, bundle, 0);
  const int32 left = d->Term(pairDco, bundle, kTermFlagSecond);
  EXPECT_TRUE(Same(Bounds(left, 0), R(40, 90, 50, 100))) << Str(Bounds(left, 0));
  Point p{};
  Rect r{};
  ObjSendGetTermSpot(d->bd, left, &p, &r);
  EXPECT_TRUE(Same(r, R(40, 90, 50, 100)));
  // The spot is the middle of the moved rectangle: (90 + 100) / 2 = 95 across and (40 + 50) / 2 =
  // 45 down.
  EXPECT_EQ(p.h, 95);
  EXPECT_EQ(p.v, 45);
}

TEST_F(DiagBounds, TheDebuggerFramesNodesAndPaintsOverInTheDiagramsColour) {
  auto &debug = DebugHooks();
  // The hooks are called through pointers, so a fatal check has to come before the first call.
  ASSERT_NE(debug.nodeFrameRect, nullptr) << "start-up fills the debugger's node frame";
  ASSERT_NE(debug.diagramColour, nullptr);
  Bool32 border = 0;
  const Rect r = debug.nodeFrameRect(d->bd, d->loop, &border);
  EXPECT_TRUE(Same(r, R(20, 20, 120, 160))) << Str(r);
  EXPECT_TRUE(border);
  // border is still true from the loop, so reading false afterwards proves that the call wrote it.
  debug.nodeFrameRect(d->bd, d->signal, &border);
  EXPECT_FALSE(border) << "a wire takes no border";
  d->R<DiagramRec>(d->top)->bkgndColor = 0x336699;
  EXPECT_EQ(debug.diagramColour(d->bd), 0x336699u);
}

TEST_F(DiagBounds, InvalWidensOnceAfterAShadowAndFramesInMode2) {
  const int32 node = NewNode(R(30, 40, 60, 70));
  struct Case {
    const char *what;
    int32 setFlags, mode;
    Rect want;
  } const cases[] = {
      {"plain", 0, 0, R(30, 40, 60, 70)},
      {"after a shadow: 4 more right and down", kBDFlagShadow, 0, R(30, 40, 64, 74)},
      {"a breakpoint frame 2 outside", kBDFlagBreakpoint, 0, R(28, 38, 62, 72)},
      {"mode 2: the one-pixel frame around it", 0, kInvalSelectFrame, R(29, 39, 61, 71)},
  };
  for (const Case &c : cases) {
    // Assigns the whole flag word, so a row starts with its own flags and nothing left by the row
    // before.
    Flags(node) = c.setFlags;
    EXPECT_TRUE(Same(Invalidated(node, c.mode), c.want)) << c.what << " " << Str(Invalidated(node, c.mode));
  }
  Flags(node) = kBDFlagShadow;
  // The answer is ignored here; the call is made so that it takes the shadow flag.
  Invalidated(node, 0);
  EXPECT_FALSE(Flags(node) & kBDFlagShadow) << "the shadow is taken once";
  EXPECT_TRUE(Same(Invalidated(node, 0), R(30, 40, 60, 70))) << "a second Inval covers the node alone";
}

TEST_F(DiagBounds, ShadowIsPaintedOnlyWhereTheObjectMeetsTheRect) {
  const int32 node = NewNode(R(30, 40, 60, 70));
  struct Case {
    const char *what;
    Rect in;
    bool painted;
  } const cases[] = {
      {"meets the content", R(0, 0, 150, 200), true},
      {"does not meet it", R(100, 100, 140, 190), false},
  };
  for (const Case &c : cases) {
    // The area is painted white before each row, so a black pixel found later was drawn by this
    // row's message. The pen is then put back to black.
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
    // The first row leaves the shadow flag set. Without this reset, the flag check of the second
    // row would see it.
    Flags(node) = 0;
    DSelectNormPen(kDColorBlack, kDColorBlack);
    ObjSendInvalInRect(d->bd, node, &c.in);
    const kxplat::Image img = Pixels();
    // The top byte of a pixel is masked off, and the arguments are horizontal first, the reverse
    // of the order in R.
    const auto black = [&](int h, int v) { return (img.At(h, v) & 0xFFFFFF) == 0; };
    // For the node at 30, 40, 60, 70 the right strip covers 70 to 74 across and 34 to 64 down, and
    // the bottom strip 44 to 74 across and 60 to 64 down. The points 72, 40 and 50, 62 lie in
    // them; 41, 62 and 72, 31 lie just short of where they start.
    EXPECT_EQ(black(72, 40), c.painted) << c.what << ": right strip";
    EXPECT_EQ(black(50, 62), c.painted) << c.what << ": bottom strip";
    EXPECT_EQ((Flags(node) & kBDFlagShadow) != 0, c.painted) << c.what;
    EXPECT_FALSE(black(50, 45)) << c.what << ": nothing inside the node";
    EXPECT_FALSE(black(41, 62)) << c.what << ": the band starts 4 right of the left edge";
    EXPECT_FALSE(black(72, 31)) << c.what << ": and 4 below the top";
  }
}

// Adds a chosen z order to the bounds fixture and runs the marking pass over it. The rectangles in
// these tests start at column 200 or beyond on the top diagram, clear of the loop, which ends at
// 160.
class DiagOverlap : public DiagBounds {
 protected:
  // The top diagram's nodes: a, b, c in z order, the loop beyond them.
  void Place(std::vector<Rect> rects) {
    std::vector<int32> z;
    for (const Rect &r : rects) z.push_back(NewNode(r));
    // Saved before the loop is appended, so that nodes lines up index by index with the rectangles
    // passed in.
    nodes = z;
    z.push_back(d->loop);
    // One word for the count and one for each entry, hence entry i at word i + 1. The new list
    // replaces the old one, so nodes from an earlier call drop out of the order.
    const int32 list = NewOHeapObj(d->bd, 4 + 4 * static_cast<int32>(z.size()), kClassList);
    d->W(list, 0) = static_cast<int32>(z.size());
    for (size_t i = 0; i < z.size(); ++i) d->W(list, static_cast<int>(i) + 1) = z[i];
    d->R<DiagramRec>(d->top)->zPlaneList = list;
  }
  int32 Mark() {
    // The pass recomputes only where this flag is set; without it, the marks already stored would
    // just be reported.
    Flags(d->top) |= kBDFlagMarksStale;
    const Rect none{};
    // Starts empty, because the pass gathers in it the objects already handled. The caller owns
    // the region and destroys it after the message.
    DRgnHandle region = DRectRgn(&none);
    const int32 found = ObjSendMarkOverlap(d->bd, d->top, static_cast<int32>(region), 0, 0);
    DDestroyRgn(region);
    return found;
  }
  std::vector<int32> nodes;
};

TEST_F(DiagOverlap, EarlierObjectsHideLaterOnesAndTheContainerHoldsItsNodes) {
  struct Case {
    const char *what;
    std::vector<Rect> rects;
    std::vector<bool> marked;
  } const cases[] = {
      {"apart", {R(0, 200, 10, 210), R(0, 220, 10, 230)}, {false, false}},
      {"the second wholly under the first", {R(0, 200, 40, 240), R(10, 210, 20, 220)}, {false, true}},
      {"the second partly under the first", {R(0, 200, 40, 240), R(10, 230, 20, 250)}, {false, false}},
      {"the first under the second: later ones never hide earlier", {R(10, 210, 20, 220), R(0, 200, 40, 240)},
       {false, false}},
  };
  for (const Case &c : cases) {
    Place(c.rects);
    const int32 found = Mark();
    for (size_t i = 0; i < nodes.size(); ++i)
      EXPECT_EQ((Flags(nodes[i]) & kBDFlagOverlap) != 0, c.marked[i]) << c.what << " node " << i;
    // The pass's answer must agree with the marks: nonzero exactly when the row expects at least
    // one marked node.
    EXPECT_EQ(found != 0, std::find(c.marked.begin(), c.marked.end(), true) != c.marked.end()) << c.what;
    EXPECT_FALSE(Flags(d->top) & kBDFlagMarksStale) << c.what;
  }

  // Inside the loop: a node outside the content rectangle is marked, one
  // touching it is not.
  const int32 inside = d->Node(kClassStandardNode, sizeof(StandardNodeRec), d->loopDiagram, R(100, 150, 110, 160));
  // The loop's content runs from 26 to 154 across. The node above spans 150 to 160 and so keeps
  // four columns inside; this one, at 300, has none.
  const int32 outside = d->Node(kClassStandardNode, sizeof(StandardNodeRec), d->loopDiagram, R(0, 300, 10, 310));
  d->R<DiagramRec>(d->loopDiagram)->zPlaneList = d->List({inside, outside});
  // Mark sets the stale flag of the top diagram alone, so the inner diagram needs its own.
  Flags(d->loopDiagram) |= kBDFlagMarksStale;
  // Place also puts the loop back at the end of the z order, and through the loop the pass reaches
  // the inner diagram.
  Place({R(0, 200, 10, 210)});
  EXPECT_NE(Mark(), 0);
  EXPECT_FALSE(Flags(inside) & kBDFlagOverlap);
  EXPECT_TRUE(Flags(outside) & kBDFlagOverlap);
  // Marks that are not stale are only reported, not recomputed.
  Flags(outside) &= ~kBDFlagOverlap;
  const Rect none{};
  // Mark is not used here, since it would set the stale flag again. The mark was just cleared by
  // hand and the diagrams are no longer stale, so the answer must be 0; a recomputation would find
  // the outside node once more.
  DRgnHandle region = DRectRgn(&none);
  EXPECT_EQ(ObjSendMarkOverlap(d->bd, d->top, static_cast<int32>(region), 0, 0), 0);
  DDestroyRgn(region);
}

TEST_F(DiagOverlap, TheVIWarningFollowsTheMarksAtTheNextCheck) {
  UHandle vi = AZNewHClr(sizeof(InstrRec));
  ASSERT_NE(vi, nullptr);
  InstrRec *rec = reinterpret_cast<InstrRec *>(*vi);
  rec->viType = kVITypeNormal;
  // Ties the heap to the VI record made above, where the check finds the VI's type and warning
  // flag.
  kx::OHeapWord(d->bd, OHeapRoot(d->bd) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<uintptr_t>(vi));
  static int toolbars = 0, lists = 0;
  // A static initializer runs once per process, so the counters are reset here in case the test
  // runs again. They are static because the captureless lambdas below could not reach ordinary
  // locals.
  toolbars = lists = 0;
  VIManagerHooks().invalToolbars = [](InstrHandle) { ++toolbars; };
  WireHooks().warningsShown = [] { return Bool32(1); };
  WireHooks().errListShowVI = [](UHandle) { ++lists; };
  struct Case {
    const char *what;
    std::vector<Rect> rects;
    bool stale, warned;
    int toolbarCalls;
  } const cases[] = {
      {"a hidden node sets the warning", {R(0, 200, 40, 240), R(10, 210, 20, 220)}, true, true, 1},
      {"marks not stale: left as it was", {R(0, 200, 10, 210)}, false, true, 1},
      {"the overlap gone: cleared at the next check", {R(0, 200, 10, 210)}, true, false, 2},
  };
  for (const Case &c : cases) {
    Place(c.rects);
    if (c.stale) Flags(d->top) |= kBDFlagMarksStale;
    else Flags(d->top) &= ~kBDFlagMarksStale;
    CheckDiagramOverlap(d->bd);
    EXPECT_EQ((rec->flags & kVIFlagOverlapWarnings) != 0, c.warned) << c.what;
    EXPECT_EQ(toolbars, c.toolbarCalls) << c.what;
  }
  // The first and third rows recompute; the second, whose marks are not stale, adds nothing.
  EXPECT_EQ(lists, 2) << "the error list is asked after each recomputation";
  // Another kind of VI keeps no warning.
  rec->viType = kVITypeDialog;
  // The same layout as the first row, which did set the warning on a normal VI, so the VI's type
  // is what makes the difference now.
  Place({R(0, 200, 40, 240), R(10, 210, 20, 220)});
  Flags(d->top) |= kBDFlagMarksStale;
  CheckDiagramOverlap(d->bd);
  EXPECT_FALSE(rec->flags & kVIFlagOverlapWarnings);
  // The hook tables outlast the test, so the lambdas are taken out again before the next one runs.
  VIManagerHooks().invalToolbars = nullptr;
  WireHooks().warningsShown = nullptr;
  WireHooks().errListShowVI = nullptr;
  // The heap lives until TearDown, so its reference to the VI is cleared before the handle is
  // disposed.
  kx::OHeapWord(d->bd, OHeapRoot(d->bd) + 4 * kRootVIWord) = 0;
  AZDisposeHandle(vi);
}

}  // namespace
