// The front-panel classes on a builder-made panel: every tool's hit test as
// one table (answer, object path, reply), the drawing order and marks read
// back from a recorded picture, overlap marks and invalidation, broken
// paths and draw modes, and a panel of every class saved as a PNG.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bigendian.h"
#include "font.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxdataspace.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxsettings.h"
#include "kxcfgkeys.h"
#include "kxscalemap.h"
#include "mgimage.h"
#include "mgrect.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "picture.h"
#include "png.h"
#include "testenv.h"
#include "windrec.h"
#include "winneighbours.h"
#include "kxfpexec.h"
#include "execneighbours.h"

namespace {

using panelheap::Hdr;
using panelheap::Panel;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using panelfix::Asserts;

// A procedural image whose pixels are the left half of its rectangle.
int32 LeftHalf(int32 message, int32 *, ProcImageRequest *rq) {
  // Other messages leave the request untouched. The edges are half-open: for the rectangle {100,
  // 20, 140, 80} the middle is (20 + 80) / 2 = 50, so column 30 hits and column 70 does not.
  if (message == 2 && rq->rect) {
    const Rect &r = *rq->rect;
    rq->result = rq->point.v >= r.top && rq->point.v < r.bottom && rq->point.h >= r.left &&
                 rq->point.h < (r.left + r.right) / 2;
  }
  return 0;
}

// The editing code's resize handle, played by the test: the bottom-right
// corner pixel and two pixels around it.
int32 CornerHandle(OHeap, int32, const Rect *r, Point p, int32 *mode) {
  // Rectangles exclude their bottom and right edges, so the corner pixel is one less than each.
  // For {100, 20, 140, 80} it is (139, 79), and the point (141, 81) still counts although it lies
  // outside the rectangle.
  if (std::abs(p.v - (r->bottom - 1)) <= 2 && std::abs(p.h - (r->right - 1)) <= 2) {
    *mode = 1;
    return 4;
  }
  return -1;
}

// The connector pane shown at the panel's top right: one terminal.
constexpr Rect kPane{0, 360, 20, 400};
// Terminal 0 is a real answer, so a miss has to be -1.
int32 PaneTerm(OHeap, int32, Point p) {
  return p.v >= kPane.top && p.v < kPane.bottom && p.h >= kPane.left && p.h < kPane.right ? 0 : -1;
}

// The one object that the selection hook reports as selected; 0 matches no object of the panel.
int32 gSelected = 0;
Bool32 Selected(OHeap, int32 obj) { return obj == gSelected; }
// The drag data is not looked at, so a test can pass an arbitrary handle and have it taken as a
// drag of objects.
Bool32 DragsObjs(UHandle) { return 1; }

class PanelTest : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    PanelHooks().findResizeHandle = CornerHandle;
    PanelHooks().conPaneTermAt = PaneTerm;
    PanelHooks().dragHasObjs = DragsObjs;
    ObjEditHooks().heapIsObjSelected = Selected;
    // The variable outlives a test, and the drop test changes it, so each test starts again with
    // nothing selected.
    gSelected = 0;
  }
};

// ---- Hit testing ----

// The panel of the hit table, front to back: a decoration over the
// numeric's corner, the numeric's controller, a masked decoration, a
// cluster of two, an array, a group, a plain grouper and a 3-pixel grouper.
struct HitPanel {
  Panel p;
  int32 cover, dco, num, arrow2, arrow3, digital, label, range, frame, masked, clusterDco, cluster, e1, e1part,
      e2, arrayDco, array, elem, elemPart, group, gpart, grouper, gppart, tiny, pane;
  // Place and Control list the objects in the order of the calls, so the indexes in the expected
  // paths follow from this code: cover 0, numeric 1, masked 2, cluster 3, array 4, group 5,
  // grouper 6, tiny 7. An object inserted in between shifts the paths of those behind it.
  HitPanel() {
    OHeap h = p.heap;
    // The pane is not placed among the panel's objects; the front panel holds it in a word of its
    // own.
    pane = NewOHeapObj(h, 32, kClassConnectorPane);
    Hdr(h, pane).bounds = kPane;
    W(h, p.fp, kFPConPane) = pane;
    // It covers columns 100 to 139 of the numeric in rows 40 to 55, so the point (45, 110) lies in
    // both and the order of the list decides.
    cover = p.Cosm(kClassCosmetic, Rect{40, 100, 56, 150}, 0, 0xFF0000, 0, kPFlagOpaque);
    p.Place(cover);
    // The parts are numbered in the order they are added: arrows 0 and 1, digital 2, label 3,
    // range 4, frame 5. The label's rectangle contains the frame's corner (74, 124) and comes
    // before it, which is what the case of the weak front part relies on.
    num = p.Control(kClassNumeric, Rect{20, 20, 80, 140}, &dco);
    arrow2 = p.RectPart(num, 2, Rect{22, 22, 30, 30});
    arrow3 = p.RectPart(num, 3, Rect{30, 22, 38, 30});
    digital = p.Part(num, p.Label(Rect{22, 32, 38, 120}, "1.5"), kPartDigital);
    label = p.Part(num, p.Label(Rect{60, 90, 80, 130}, "Numeric", kClassLabel, kPFlagNoMove), kPartLabel);
    range = p.RectPart(num, 20, Rect{40, 22, 50, 30});
    frame = p.RectPart(num, kPartContent, Rect{20, 20, 75, 125});
    ImageID image = 0;
    EXPECT_EQ(INewProcImage(LeftHalf, 0, &image), 0);
    masked = p.Cosm(kClassCosmetic, Rect{100, 20, 140, 80}, 0, 0xFFFFFF, image);
    p.Place(masked);
    cluster = p.Control(kClassCluster, Rect{100, 150, 180, 300}, &clusterDco);
    p.RectPart(cluster, kPartContent, Rect{100, 150, 180, 300});
    e1 = p.Element(cluster, kClassBoolean, Rect{110, 160, 130, 200});
    e1part = p.RectPart(e1, 21, Rect{110, 160, 130, 200});
    e2 = p.Element(cluster, kClassBoolean, Rect{140, 160, 160, 200});
    p.RectPart(e2, 21, Rect{140, 160, 160, 200});
    array = p.Control(kClassArray, Rect{200, 20, 260, 200}, &arrayDco);
    p.RectPart(array, kPartContent, Rect{205, 25, 255, 195});
    // Cells are as large as the element, 20 by 40, and start at its place (205, 25). The Point
    // gives the last visible row and column, so there are two rows of four cells.
    elem = p.Array(array, kClassNumeric, Rect{205, 25, 225, 65}, Point{1, 3});
    elemPart = p.RectPart(elem, kPartDigital, Rect{205, 25, 225, 65});
    group = p.Make(kClassGrouperObject, Rect{270, 20, 295, 120}, kPFlagGroup);
    gpart = p.Part(group, p.Cosm(kClassCosmetic, Rect{270, 20, 295, 60}), 0);
    p.Part(group, p.Cosm(kClassCosmetic, Rect{270, 70, 295, 120}), 0);
    p.Place(group);
    grouper = p.Make(kClassGrouperObject, Rect{200, 250, 280, 380});
    gppart = p.Part(grouper, p.Cosm(kClassCosmetic, Rect{200, 250, 280, 380}), 0);
    p.Place(grouper);
    // Its sides are as short as the 3-pixel reach of a grouper's handles, so the handle rule is
    // tried at its limit.
    tiny = p.Make(kClassGrouperObject, Rect{285, 250, 288, 253});
    p.Part(tiny, p.Cosm(kClassCosmetic, Rect{285, 250, 288, 253}), 0);
    p.Place(tiny);
  }
};

struct Step {
  int32 obj, link, index;
};

struct HitCase {
  const char *what;
  int32 kind;
  Point at;
  int32 answer;
  // A null path or check means that the case does not test that side; the answer is compared in
  // every case.
  std::function<std::vector<Step>(const HitPanel &)> path;
  std::function<void(const HitPanel &, const HitReply &)> check;
};

std::vector<Step> PathOf(const ObjPathStep *s) {
  std::vector<Step> out;
  // The first step is taken even when its kind is 0, so a walk that wrote nothing shows up as one
  // odd step and not as an empty path. A kSelf step ends the path, and its index is set to 0
  // because it carries no meaning to compare.
  for (int32 i = 0; i < kObjPathSteps && (i == 0 || s[i].kind); ++i) {
    out.push_back(Step{s[i].obj, s[i].link, s[i].link == kSelf ? 0 : s[i].index});
    if (s[i].link == kSelf) break;
  }
  return out;
}

// Comparing text lets a failing expectation print both paths in full.
std::string Show(const std::vector<Step> &p) {
  std::string s;
  for (const Step &x : p) s += "{" + std::to_string(x.obj) + "," + std::to_string(x.link) + "," + std::to_string(x.index) + "}";
  return s;
}

TEST_F(PanelTest, EveryToolsHitGivesItsAnswerPathAndReply) {
  HitPanel hp;
  const int32 fp = hp.p.fp;
  // Puts the front panel's own step, with the object's index in the z-plane list, before the rest
  // of the path.
  auto at = [fp](int32 index, std::vector<Step> rest) {
    std::vector<Step> v{{fp, kZPlane, index}};
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  auto panelOnly = [fp](const HitPanel &) { return std::vector<Step>{{fp, kSelf, 0}}; };
  // The cases share one panel and must keep their order. The click on an array cell moves the
  // element, and the hover after it checks that it stayed there; wiring a control stores the link
  // that the connector pane case then uses up. A kind one above a tool's own asks for the hover,
  // as the kHRHover answers show.
  const std::vector<HitCase> cases = {
      {"operate an arrow: increment", kHitOperate, {25, 25}, kHROperate,
       [&](const HitPanel &h) { return std::vector<Step>{{fp, kZPlane, 1}, {h.dco, kParts, 0}, {h.num, kParts, 0}, {h.arrow2, kSelf, 0}}; },
       [](const HitPanel &h, const HitReply &r) {
         EXPECT_EQ(r.operateObj, h.num);
         EXPECT_EQ(r.arrowDir, 1);
         EXPECT_EQ(r.partID, 2);
       }},
      {"operate the lower arrow: decrement", kHitOperate, {33, 25}, kHROperate,
       [&](const HitPanel &h) { return std::vector<Step>{{fp, kZPlane, 1}, {h.dco, kParts, 0}, {h.num, kParts, 1}, {h.arrow3, kSelf, 0}}; },
       [](const HitPanel &, const HitReply &r) { EXPECT_EQ(r.arrowDir, 2); }},
      {"the earlier object in zPlaneList wins", kHitOperate, {45, 110}, kHROperate,
       [&](const HitPanel &h) { return at(0, {{h.cover, kSelf, 0}}); },
       [](const HitPanel &h, const HitReply &r) { EXPECT_EQ(r.operateObj, h.cover); }},
      {"bounds without a part answer 0", kHitOperate, {65, 135}, kHRHit, panelOnly, nullptr},
      {"a weak front part still finds the resize handle behind", kHitPosition, {74, 124}, kHRResize,
       [&](const HitPanel &h) { return std::vector<Step>{{fp, kZPlane, 1}, {h.dco, kParts, 0}, {h.num, kParts, 5}, {h.frame, kSelf, 0}}; },
       [](const HitPanel &, const HitReply &r) {
         // The point (74, 124) is the last pixel of the frame {20, 20, 75, 125}, so CornerHandle
         // answers 4 with no distance at all.
         EXPECT_EQ(r.handle, 4);
         EXPECT_EQ(r.partID, kPartContent);
         EXPECT_EQ(r.minSize, kResizeMin);
         EXPECT_EQ(r.maxSize, kResizeMax);
       }},
      {"a weak answer standing alone drags the control", kHitPosition, {79, 92}, kHRDrag,
       [&](const HitPanel &h) { return std::vector<Step>{{fp, kZPlane, 1}, {h.dco, kParts, 0}, {h.num, kSelf, 0}}; },
       [](const HitPanel &h, const HitReply &r) {
         // Row 79 is below the frame, which ends at 75, so the label is the one part under the
         // point. The reply names the label as the part but the numeric as the object to drag.
         EXPECT_EQ(r.partID, kPartLabel);
         EXPECT_EQ(r.obj, h.num);
       }},
      {"a decoration hits on its mask pixels", kHitOperate + 1, {110, 30}, kHRHover,
       [&](const HitPanel &h) { return at(2, {{h.masked, kSelf, 0}}); },
       [](const HitPanel &h, const HitReply &r) {
         EXPECT_EQ(r.cursor, 0);
         // The tracking rectangle is the decoration's whole bounds, although the mask lets just
         // the left half of them be hit.
         EXPECT_EQ(std::memcmp(&r.track, &Hdr(h.p.heap, h.masked).bounds, sizeof(Rect)), 0);
       }},
      {"and not beside them", kHitOperate, {110, 70}, kHRHit, panelOnly, nullptr},
      {"the positioning tool on bounds + 3", kHitPosition, {141, 81}, kHRResize,
       [&](const HitPanel &h) { return at(2, {{h.masked, kSelf, 0}}); },
       [](const HitPanel &h, const HitReply &r) {
         // The point lies outside the bounds, two pixels from the corner (139, 79), and is still
         // found.
         EXPECT_EQ(r.obj, h.masked);
         EXPECT_EQ(r.handle, 4);
       }},
      {"a cluster's element is operated", kHitOperate, {120, 180}, kHROperate,
       [&](const HitPanel &h) { return std::vector<Step>{{fp, kZPlane, 3}, {h.clusterDco, kParts, 0}, {h.cluster, kZPlane, 0}, {h.e1, kParts, 0}, {h.e1part, kSelf, 0}}; },
       [](const HitPanel &h, const HitReply &r) { EXPECT_EQ(r.operateObj, h.e1); }},
      {"a drag inside the cluster is confined to it", kHitPosition, {150, 170}, kHRDrag, nullptr,
       [](const HitPanel &h, const HitReply &r) {
         // The point (150, 170) falls in the second element, and the reply carries the cluster
         // around it as the container.
         EXPECT_EQ(r.obj, h.e2);
         EXPECT_EQ(r.container, h.cluster);
       }},
      {"the cluster's empty content is a rubber band", kHitPosition, {170, 280}, kHRMarquee, nullptr, nullptr},
      {"an array cell: the element moves there", kHitOperate, {240, 110}, kHROperate,
       [&](const HitPanel &h) { return std::vector<Step>{{fp, kZPlane, 4}, {h.arrayDco, kParts, 0}, {h.array, kHierarch, 1 | (2 << 16)}, {h.elem, kParts, 0}, {h.elemPart, kSelf, 0}}; },
       [](const HitPanel &h, const HitReply &) {
         // The origin is copied out of the raw heap bytes with memcpy, which needs no alignment
         // and no Point object at that place.
         Point orc;
         std::memcpy(&orc, *h.p.heap + h.array + kArrayORC, sizeof orc);
         EXPECT_EQ(orc.v, 1);
         EXPECT_EQ(orc.h, 2);
         // The click at (240, 110) falls in row (240 - 205) / 20 = 1 and column (110 - 25) / 40 =
         // 2. The element therefore moves to top 205 + 20 = 225 and left 25 + 2 * 40 = 105, and
         // the path step packs the cell as 1 | (2 << 16).
         EXPECT_EQ(Hdr(h.p.heap, h.elem).bounds.top, 225);
         EXPECT_EQ(Hdr(h.p.heap, h.elem).bounds.left, 105);
       }},
      {"a hover over a cell moves the element back", kHitOperate + 1, {210, 180}, kHRHover, nullptr,
       [](const HitPanel &h, const HitReply &) {
         // The hover is over row 0, column 3, and that cell must not remain as the element's place
         // once the hit test returns.
         Point orc;
         std::memcpy(&orc, *h.p.heap + h.array + kArrayORC, sizeof orc);
         EXPECT_EQ(orc.v, 1);  // where the click above left it
         EXPECT_EQ(Hdr(h.p.heap, h.elem).bounds.top, 225);
       }},
      {"a group's part answers a rubber band", kHitPosition, {280, 40}, kHRMarquee, nullptr, nullptr},
      {"a group has no resize handles", kHitPosition + 1, {271, 21}, kHRHover, nullptr, nullptr},
      {"a grouper's handles are 3 pixels", kHitPosition, {202, 252}, kHRResize,
       [&](const HitPanel &h) { return at(6, {{h.grouper, kSelf, 0}}); },
       [](const HitPanel &h, const HitReply &r) {
         // The point is two pixels in from the top left corner, inside the 3-pixel reach; the next
         // case, three rows down, is already past it.
         EXPECT_EQ(r.handle, 1);
         EXPECT_EQ(r.obj, h.grouper);
       }},
      {"past its 3 pixels the grouper's part is dragged", kHitPosition, {203, 260}, kHRDrag, nullptr,
       [](const HitPanel &h, const HitReply &r) { EXPECT_EQ(r.obj, h.grouper); }},
      {"2 pixels on a 3-pixel grouper", kHitPosition, {285, 250}, kHRResize, nullptr,
       [](const HitPanel &h, const HitReply &r) {
         EXPECT_EQ(r.obj, h.tiny);
         EXPECT_EQ(r.handle, 1);
       }},
      {"the panel's own pop-up", kHitPopup, {295, 395}, kHRPanelPopup, panelOnly, nullptr},
      {"a rubber band on the panel", kHitPosition, {295, 395}, kHRMarquee, panelOnly, nullptr},
      {"a free label", kHitLabeling, {295, 395}, kHRFreeLabel, panelOnly, nullptr},
      {"colour copy", kHitColorCopy, {295, 395}, kHRColorCopy, panelOnly, nullptr},
      {"the panel's colour", kHitColoring, {295, 395}, kHRColorPick, panelOnly,
       [](const HitPanel &, const HitReply &r) {
         EXPECT_EQ(r.colorMask, kColorMaskPanel);
         EXPECT_EQ(r.colors[0], 0xC0C0C0u);
       }},
      {"a decoration's colours", kHitColoring, {50, 140}, kHRColorPick, nullptr,
       [](const HitPanel &, const HitReply &r) {
         // Column 140 is just past the numeric's right edge, so the red decoration is what lies
         // under the point.
         EXPECT_EQ(r.colorMask, kColorMaskCosm);
         EXPECT_EQ(r.colors[1], 0xFF0000u);
       }},
      {"wiring on the panel clears the link", kHitWiring, {295, 395}, kHRWire, panelOnly,
       [](const HitPanel &, const HitReply &r) { EXPECT_EQ(r.terminal, -1); }},
      {"wiring a control names its controller", kHitWiring, {50, 60}, kHRWire, nullptr,
       [](const HitPanel &h, const HitReply &r) {
         // The controller is written twice, into the reply and into the front panel's link word.
         // The next case finds it there.
         EXPECT_EQ(r.obj, h.dco);
         EXPECT_EQ(W(h.p.heap, h.p.fp, kFPStartLink), h.dco);
       }},
      {"the connector pane is asked first", kHitWiring, {10, 380}, kHRWire,
       [&](const HitPanel &h) { return std::vector<Step>{{fp, kZPlane, 1}, {h.dco, kSelf, 0}}; },
       [](const HitPanel &h, const HitReply &r) {
         // The point lies in kPane and not on the numeric, so the controller in the reply and in
         // the path comes from the link word that the case before this one set.
         EXPECT_EQ(r.obj, h.dco);
         EXPECT_EQ(r.terminal, 0);
         EXPECT_EQ(r.assign, 1);  // the controller waiting above is assigned
       }},
      {"a hover shows the tool", kHitLabeling + 1, {295, 395}, kHRHover, panelOnly,
       [](const HitPanel &, const HitReply &r) { EXPECT_EQ(r.cursor, 2); }},
      {"colour copy hover shows its cursor", 17, {295, 395}, kHRHover, panelOnly,
       [](const HitPanel &, const HitReply &r) { EXPECT_EQ(r.cursor, kCursorColorCopy); }},
  };
  ObjPathStep path[kObjPathSteps];
  for (const HitCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The path buffer is used again for each case, and PathOf reads on while a step's kind is not
    // 0, so steps left from a longer path would be taken as part of a shorter one.
    std::memset(path, 0, sizeof path);
    HitReply r;
    HitReplyInit(&r, c.at);
    HitTestMsg m{c.kind, c.at, 0};
    EXPECT_EQ(HeapHitTest(hp.p.heap, &m, path, &r), c.answer);
    if (c.path) {
      auto want = c.path(hp);
      EXPECT_EQ(Show(PathOf(path)), Show(want));
    }
    if (c.check) c.check(hp, r);
  }
  // One check after the loop is enough, because the count would keep an assertion raised by an
  // earlier case.
  EXPECT_EQ(Asserts(), 0);
}

// A positioning or operating hit at a point of a panel.
int32 HitAt(Panel &p, int32 kind, Point at, HitReply *r, int32 modifiers = 0) {
  // The path is needed by the call but dropped here; callers look at the answer and the reply. It
  // starts zeroed each time, so hits do not affect one another through it.
  ObjPathStep path[kObjPathSteps] = {};
  HitReplyInit(r, at);
  HitTestMsg m{kind, at, modifiers};
  return HeapHitTest(p.heap, &m, path, r);
}

// The hooks installed in the double-click test capture nothing, so they report through these
// globals and take their answer from gCustomizable.
int32 gSelectedAlone = 0, gCleared = 0;
Bool32 gCustomizable = 0;

TEST_F(PanelTest, ArrayResizesKeepACellAndTheIndexControlAndShowTheirOwnCursor) {
  // An array and a cluster of the same shape: a frame (9) around a content
  // part (28) 5 pixels in, and an index display (30) holding one index
  // control (8002) of 16 by 30.
  Panel p(Rect{0, 0, 300, 400});
  // Builds the shape at a given left edge, so the two classes can stand side by side and be hit at
  // matching points. With left = 10 the frame is {20, 50, 120, 160} and the content {25, 55, 115,
  // 155}.
  auto build = [&](int32 cls, int16 left) {
    int32 c = p.Control(cls, Rect{20, left, 120, static_cast<int16>(left + 150)});
    p.RectPart(c, kPartFrame, Rect{20, static_cast<int16>(left + 40), 120, static_cast<int16>(left + 150)});
    p.RectPart(c, kPartStacked, Rect{30, left, 46, static_cast<int16>(left + 30)});
    p.RectPart(c, kPartIndexStack, Rect{20, left, 80, static_cast<int16>(left + 36)});
    p.RectPart(c, kPartContent, Rect{25, static_cast<int16>(left + 45), 115, static_cast<int16>(left + 145)});
    // The cluster gets no element. The array shows rows 0 to 3 and columns 0 to 1 of cells that
    // are 20 by 40.
    if (cls == kClassArray) p.Array(c, kClassNumeric, Rect{25, static_cast<int16>(left + 45), 45, static_cast<int16>(left + 85)}, Point{3, 1});
    return c;
  };
  build(kClassArray, 10);
  build(kClassCluster, 200);
  HitReply r;
  // The frame's corner: by cells, keeping one cell and the margins.
  EXPECT_EQ(HitAt(p, kHitPosition, Point{119, 159}, &r), kHRResize);
  EXPECT_EQ(r.partID, kPartFrame);
  EXPECT_EQ(r.resizeMode, 3);
  // The step is one cell, 20 by 40. The frame is 10 pixels larger than the content each way, so
  // the smallest extent that keeps one cell is 20 + 10 = 30 by 40 + 10 = 50.
  EXPECT_EQ(r.step.v, 20);
  EXPECT_EQ(r.step.h, 40);
  EXPECT_EQ(r.minExtent.v, 30);
  EXPECT_EQ(r.minExtent.h, 50);
  // The index display's corner: steps of one index control, at least one.
  EXPECT_EQ(HitAt(p, kHitPosition, Point{79, 45}, &r), kHRResize);
  EXPECT_EQ(r.partID, kPartIndexStack);
  EXPECT_EQ(r.resizeMode, 2);
  // Step and smallest height are both the index control's 16 rows, and its 30 columns are the
  // smallest width.
  EXPECT_EQ(r.step.v, 16);
  EXPECT_EQ(r.minExtent.v, 16);
  EXPECT_EQ(r.minExtent.h, 30);
  // Hovering a free-resize handle: the array's cursor is four from the
  // cluster's.
  HitReply c;
  // Both points are the last pixel of a frame's bottom right corner: the array's frame ends at
  // column 160, the cluster's at 350. The same handle is hit in both, so the cursors differ by the
  // class alone.
  EXPECT_EQ(HitAt(p, kHitPosition + 1, Point{119, 159}, &r), kHRHover);
  EXPECT_EQ(HitAt(p, kHitPosition + 1, Point{119, 349}, &c), kHRHover);
  EXPECT_EQ(r.handle, 4);
  EXPECT_EQ(r.cursor, c.cursor + kArrayCursorStep);
}

TEST_F(PanelTest, APositioningDoubleClickCustomisesWithTheHitTestingOption) {
  // The first row meets all three conditions. In the second the object is selected, found not to
  // be customisable, and the selection is cleared again. In the last two the option is off or the
  // click is single, and neither hook may be called.
  struct Row {
    bool option, customizable, dbl;
    int32 answer;
    bool selected, cleared;
  } rows[] = {{true, true, true, kHRCustomize, true, false},
              {true, false, true, kHRDrag, true, true},
              {false, true, true, kHRDrag, false, false},
              {true, true, false, kHRDrag, false, false}};
  PanelHooks().selectOnly = [](OHeap, int32 obj) { gSelectedAlone = obj; };
  PanelHooks().selectionCustomizable = [](OHeap) { return gCustomizable; };
  PanelHooks().clearSelection = [](OHeap) { ++gCleared; };
  // The setting belongs to the whole process and is put back after the loop, so later tests see
  // the value they expect.
  const int32 saved = Settings().key[kCfgHitTestLabels];
  for (const Row &row : rows) {
    Panel p(Rect{0, 0, 150, 200});
    int32 num = p.Control(kClassNumeric, Rect{20, 20, 60, 100});
    p.RectPart(num, kPartContent, Rect{20, 20, 60, 100});
    Settings().key[kCfgHitTestLabels] = row.option;
    gCustomizable = row.customizable;
    // Both are reset for each row, as a value left by the first row would make the later ones look
    // as if the hooks had been called.
    gSelectedAlone = gCleared = 0;
    HitReply r;
    EXPECT_EQ(HitAt(p, kHitPosition, Point{40, 50}, &r, row.dbl ? kHitModDouble : 0), row.answer);
    EXPECT_EQ(gSelectedAlone == num, row.selected);
    EXPECT_EQ(gCleared != 0, row.cleared);
  }
  Settings().key[kCfgHitTestLabels] = saved;
}

TEST_F(PanelTest, ALabelsScrollBarsAlwaysReachTheTextAndShowTheArrow) {
  Panel p(Rect{0, 0, 150, 200});
  // A label the operating tool does not act on, with a vertical bar.
  int32 label = p.Label(Rect{20, 20, 80, 120}, "text", kClassLabel, kPFlagNoOperate);
  p.Place(label);
  TRec te = reinterpret_cast<TRec>(W(p.heap, label, kLabelText));
  // The kind bits are masked out before the new kind is added; a plain OR would mix the old kind
  // with the new one. The other mode bits stay as they are.
  TSetMode(te, (TGetMode(te) & ~kTEKindMask) | kTEKindWrapWord | kTEVScroll, 0);
  Rect outer{}, doc{};
  TGetRect(te, &outer, &doc);
  int32 vBar = 0, hBar = 0;
  TBarSizes(te, &vBar, &hBar);
  // The test stops here when there is no bar, since the point picked below would then lie on text.
  ASSERT_GT(vBar, 0);
  // The last pixel column inside the outer rectangle, at half its height, is on the bar; the other
  // point is five pixels in from the top left and so on the text.
  const Point onBar{static_cast<int16>((outer.top + outer.bottom) / 2), static_cast<int16>(outer.right - 1)};
  const Point inText{static_cast<int16>(outer.top + 5), static_cast<int16>(outer.left + 5)};
  HitReply r;
  // The bar gives the label the focus, while the text beside it lets the same tool fall through to
  // the panel's plain kHRHit.
  EXPECT_EQ(HitAt(p, kHitOperate, onBar, &r), kHRText);
  EXPECT_EQ(r.focusObj, label);
  EXPECT_EQ(HitAt(p, kHitOperate, inText, &r), kHRHit);
  EXPECT_EQ(HitAt(p, kHitLabeling + 1, onBar, &r), kHRHover);
  EXPECT_EQ(r.cursor, kCursorArrow);
  EXPECT_EQ(HitAt(p, kHitLabeling + 1, inText, &r), kHRHover);
  EXPECT_EQ(r.cursor, kCursorText);
}

TEST_F(PanelTest, ADropOntoItsOwnSelectionIsRefused) {
  HitPanel hp;
  ObjPathStep path[kObjPathSteps] = {};
  // The contents do not matter, because DragsObjs answers 1 for whatever handle it is given.
  UHandle drag = AZNewHClr(4);
  // Both rounds give the same answer, so the path is what tells a refusal. The selected round runs
  // first, on a path that is still all zero, so its steps cannot be left over from the other
  // round.
  for (bool selected : {true, false}) {
    gSelected = selected ? hp.num : 0;
    HitReply r;
    HitReplyInit(&r, Point{50, 60});
    r.dragData = drag;
    HitTestMsg m{kHitDrop, Point{50, 60}, 0};
    const int32 answer = HeapHitTest(hp.p.heap, &m, path, &r);
    EXPECT_EQ(answer, kHRHit) << selected;
    // Refused by the control itself: the path ends there.
    if (selected) {
      // The steps are the front panel, the controller and then the numeric itself, so index 2 is
      // the control that refused.
      EXPECT_EQ(path[2].obj, hp.num);
    }
  }
  AZDisposeHandle(drag);
}

TEST_F(PanelTest, ABrokenPathStepOrAMissingListRaisesTheAssertion) {
  HitPanel hp;
  // A part 8010 outside a Type Definition, and a Front Panel without its
  // zPlaneList: each raises the engine's assertion and answers nothing.
  Hdr(hp.p.heap, hp.arrow2).partID = 8010;
  ObjPathStep path[kObjPathSteps] = {};
  HitReply r;
  HitReplyInit(&r, Point{25, 25});
  HitTestMsg m{kHitOperate, Point{25, 25}, 0};
  // The counter runs on across tests, so the checks compare against its value at this point.
  const int before = Asserts();
  HeapHitTest(hp.p.heap, &m, path, &r);
  EXPECT_EQ(Asserts(), before + 1);
  W(hp.p.heap, hp.p.fp, kClusterZPlaneList) = 0;
  HitReplyInit(&r, Point{25, 25});
  EXPECT_EQ(HeapHitTest(hp.p.heap, &m, path, &r), kHRNone);
  // The bad part is still in place, yet the count grows by just one: without its list the panel
  // gives up before it gets to the numeric's parts.
  EXPECT_EQ(Asserts(), before + 2);
}

// ---- Drawing ----

using panelfix::Op;
using panelfix::Paints;
using panelfix::Same;

class PanelDrawLog : public PanelTest {
 protected:
  // Sends one draw to the front panel, which draws its objects in turn, and returns the recorded
  // picture operations in drawing order.
  std::vector<Op> Draw(Panel &p) {
    return panelfix::Record([&] { ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal); });
  }
};

TEST_F(PanelDrawLog, ObjectsDrawBackToFrontAndHiddenOnesNot) {
  Panel p(Rect{0, 0, 150, 200}, 0xC0C0C0);
  const Rect a{10, 10, 40, 40}, b{20, 20, 50, 50}, c{30, 30, 60, 60};
  // The object placed first is the frontmost, so the drawing order expected below is the reverse
  // of the order of these calls.
  p.Place(p.Cosm(kClassCosmetic, a, 0, 0x0000FF));
  p.Place(p.Cosm(kClassCosmetic, b, 0, 0x00FF00, 0, kPFlagHidden));
  p.Place(p.Cosm(kClassCosmetic, c, 0, 0xFF0000));
  auto paints = Paints(Draw(p));
  // One paint is the background and two are the visible objects; the hidden green one adds none.
  ASSERT_EQ(paints.size(), 3u);
  EXPECT_EQ(paints[0].first, 0xC0C0C0u);  // the background, pBounds
  EXPECT_TRUE(Same(paints[0].second, (Rect{0, 0, 150, 200})));
  EXPECT_EQ(paints[1].first, 0xFF0000u);  // the back object first
  EXPECT_TRUE(Same(paints[1].second, c));
  EXPECT_EQ(paints[2].first, 0x0000FFu);
  EXPECT_TRUE(Same(paints[2].second, a));
}

TEST_F(PanelDrawLog, PrintingPaintsTheWholeExtentAndTheClipboardNoBackground) {
  Panel p(Rect{0, 0, 100, 100}, 0xC0C0C0);
  p.Place(p.Cosm(kClassCosmetic, Rect{10, 10, 40, 40}, 0, 0x0000FF));
  p.Place(p.Cosm(kClassCosmetic, Rect{90, 90, 140, 180}, 0, 0x00FF00));
  // The second object reaches past the 100 by 100 panel. On screen the background is the panel's
  // rectangle; in print it is the union of the two objects, {10, 10, 140, 180}. The clipboard has
  // no background, which leaves two paints.
  struct Row {
    int32 render;
    size_t paints;
    Rect background;
  } rows[] = {{kRenderScreen, 3, Rect{0, 0, 100, 100}},
              {kRenderPrint, 3, Rect{10, 10, 140, 180}},
              {kRenderClipboard, 2, Rect{}}};
  for (const Row &row : rows) {
    PanelSwitches().render = row.render;
    auto paints = Paints(Draw(p));
    ASSERT_EQ(paints.size(), row.paints) << row.render;
    if (row.paints == 3) {
      EXPECT_TRUE(Same(paints[0].second, row.background)) << row.render;
    }
  }
}

TEST_F(PanelDrawLog, OverlaysFrameTheFocusAndGreyTheGreyed) {
  Panel p(Rect{0, 0, 150, 200}, 0xC0C0C0);
  const Rect box{20, 20, 60, 100};
  int32 num = p.Control(kClassNumeric, box, nullptr, kPFlagGreyed | kPFlagFocusFrame);
  p.RectPart(num, kPartContent, box);
  // The flag alone does not say which object has the focus; this word in the heap's root object
  // names it.
  W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord) = num;
  auto log = Draw(p);
  bool framed = false, greyed = false;
  Rect focus = box;
  // A negative inset grows the rectangle, so the frame is expected at {18, 18, 62, 102}, two
  // pixels outside the control.
  DInsetRect(&focus, -2, -2);
  for (const Op &op : log) {
    if (op.code == kx::draw::kPictFrameRect && Same(op.r, focus)) framed = true;
    // The grey is made with the panel's background colour, so the colour is compared as well as
    // the rectangle.
    if (op.code == kx::draw::kPictGrayOutRect && Same(op.r, box)) greyed = op.colour == 0xC0C0C0u;
  }
  EXPECT_TRUE(framed);
  EXPECT_TRUE(greyed);
  // Overlays off (as while an array draws its cells): neither.
  PanelSwitches().overlays = false;
  log = Draw(p);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Op &op) { return op.code == kx::draw::kPictGrayOutRect; }), 0);
}

// The array's data: a handle of {count, elements}.
UPtr EltPtr(OHeap, int32, UHandle data, int32) { return *data + 4; }

TEST_F(PanelDrawLog, ThreeCellsWithTwoElementsGreyTheThirdAndTheElementReturns) {
  Panel p(Rect{0, 0, 150, 200}, 0xC0C0C0);
  int32 dco = 0;
  int32 array = p.Control(kClassArray, Rect{10, 10, 50, 140}, &dco);
  p.RectPart(array, kPartContent, Rect{10, 10, 50, 140}, 0xFFFFFF);
  // The last visible cell is row 0, column 2, so three cells lie side by side at columns 10, 50
  // and 90.
  int32 elem = p.Array(array, kClassNumeric, Rect{10, 10, 30, 50}, Point{0, 2});
  p.RectPart(elem, kPartDigital, Rect{10, 10, 30, 50}, 0x00FF00);
  ObjDataHooks().arrayEltPtr = EltPtr;
  // Twelve bytes are a 4-byte count and two 4-byte elements. A count of 2 against three visible
  // cells leaves the third without data.
  UHandle data = AZNewHClr(12);
  int32 two = 2;
  std::memcpy(*data, &two, 4);
  // The array's value in the panel's data: the handle at its offset.
  W(p.heap, dco, offsetof(FrontPanelDataControllerRec, dsOffset)) = 4;
  // The controller's offset of 4 and the write at byte 16 below speak of the same slot, so they
  // have to be changed together.
  UHandle block = reinterpret_cast<UHandle>(W(p.heap, p.fp, kFPCurrentDS));
  std::memcpy(*block + 16, &data, 4);
  auto paints = Paints(Draw(p));
  std::vector<Rect> cells;
  for (auto &[colour, r] : paints)
    if (colour == 0x00FF00u) cells.push_back(r);
  // Green is the colour of the element's part alone, so each green paint stands for one drawn
  // cell, the one without data included.
  ASSERT_EQ(cells.size(), 3u);
  Op grey{};
  for (const Op &op : Draw(p))
    if (op.code == kx::draw::kPictGrayOutRect) grey = op;
  EXPECT_TRUE(Same(grey.r, (Rect{10, 90, 30, 130})));  // the third cell, past the data
  // The grey takes the white of the array's content and not the panel's grey, as that is what lies
  // behind the cell.
  EXPECT_EQ(grey.colour, 0xFFFFFFu);
  EXPECT_TRUE(Same(cells[0], (Rect{10, 50, 30, 90})));   // the cell after oRC first
  EXPECT_TRUE(Same(cells[1], (Rect{10, 90, 30, 130})));
  EXPECT_TRUE(Same(cells[2], (Rect{10, 10, 30, 50})));   // back at oRC
  EXPECT_TRUE(Same(Hdr(p.heap, elem).bounds, (Rect{10, 10, 30, 50})));
  // One element object serves all the cells by being moved about. Drawing its own cell last puts
  // it back, so its bounds and the array's origin are the same after the draw as before.
  Point orc;
  std::memcpy(&orc, *p.heap + array + kArrayORC, sizeof orc);
  EXPECT_EQ(orc.v, 0);
  EXPECT_EQ(orc.h, 0);
  AZDisposeHandle(data);
}

TEST_F(PanelDrawLog, BlinkPhaseOnDrawsDecorationsAndTextInTheBlinkColours) {
  // The colours are settings of the whole process; they are saved here and restored on the last
  // lines.
  const int32 savedFore = Settings().key[kCfgBlinkForeColor], savedBack = Settings().key[kCfgBlinkBackColor];
  Settings().key[kCfgBlinkForeColor] = 0xFFFF00;
  Settings().key[kCfgBlinkBackColor] = 0xFF0000;
  Panel p(Rect{0, 0, 150, 200});
  const Rect box{10, 10, 40, 40};
  int32 c = p.Cosm(kClassCosmetic, box, 0, 0x00FF00);
  int32 label = p.Label(Rect{50, 10, 70, 100}, "blink");
  TRec te = reinterpret_cast<TRec>(W(p.heap, label, kLabelText));
  struct Row {
    int32 mode;
    uInt32 paint;
  } rows[] = {{kDrawNormal, 0x00FF00}, {kDrawBlinkOn, 0xFF0000}};
  for (const Row &row : rows) {
    // The draw goes to the decoration itself and not to the panel, so no background is recorded
    // and exactly one paint is expected.
    auto paints = Paints(panelfix::Record([&] { ObjSendDraw(p.heap, c, nullptr, 0, row.mode); }));
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].first, row.paint) << row.mode;
  }
  // The label's text is drawn in the blink colours (the fake font paints
  // each glyph in the text's colour), its stored colours unchanged.
  ObjSendDraw(p.heap, label, nullptr, 0, kDrawBlinkOn);
  kxplat::Image img = Pixels();
  // Only the label's rectangle is searched, rows 50 to 69 and columns 10 to 99. Some yellow is
  // enough, since the test is about the colour and not the shape of the glyphs.
  int yellow = 0;
  for (int y = 50; y < 70; ++y)
    for (int x = 10; x < 100; ++x) yellow += (img.At(x, y) & 0xFFFFFF) == 0xFFFF00;
  EXPECT_GT(yellow, 0);
  TEColor fg = 0, bg = 0;
  TGetColors(te, &fg, &bg);
  EXPECT_EQ(fg, kDColorBlack);
  EXPECT_EQ(bg, kDColorTransparent);
  Settings().key[kCfgBlinkForeColor] = savedFore;
  Settings().key[kCfgBlinkBackColor] = savedBack;
}

TEST_F(PanelDrawLog, ABadDrawModeRaisesTheAssertionOnAPanelHeap) {
  Panel p(Rect{0, 0, 150, 200});
  int32 c = p.Cosm(kClassCosmetic, Rect{10, 10, 20, 20});
  p.Place(c);
  const int before = Asserts();
  // Each of these modes is one single bit and is accepted. Mode 3 joins two of them and raises the
  // assertion once, while 16 is turned into normal drawing.
  for (int32 mode : {1, 2, 4, 8}) ObjSendDraw(p.heap, c, nullptr, 0, mode);
  EXPECT_EQ(Asserts(), before);
  ObjSendDraw(p.heap, c, nullptr, 0, 3);
  EXPECT_EQ(Asserts(), before + 1);
  EXPECT_EQ(NormalizeDrawMode(p.heap, 16), kDrawNormal);
}

// ---- Overlap and invalidation ----

TEST_F(PanelDrawLog, ASlideDrawsItsFrameFromACacheKeptUntilItsFlagAsks) {
  Panel p(Rect{0, 0, 150, 200}, 0xC0C0C0);
  // The part order is thumb, aux, housing, front to back. The points probed below tell them apart:
  // (25, 25) lies in the housing alone, (35, 35) also in the aux part, and x = 35, y = 65 in the
  // thumb.
  const Rect housing{20, 20, 100, 80}, aux{30, 30, 50, 70}, thumb{60, 30, 70, 70};
  int32 slide = p.Control(kClassSlide, housing, nullptr, kPFlagSlideRedraw);
  p.RectPart(slide, kPartThumb, thumb, 0x00FF00);
  int32 a = p.RectPart(slide, kPartSlideAux, aux, 0xFF0000);
  p.RectPart(slide, kPartHousing, housing, 0x0000FF);
  // The arguments are x and then y, the reverse of the top and left order of Rect.
  auto colourAt = [&](int x, int y) { return Pixels().At(x, y) & 0xFFFFFF; };
  auto cache = [&] { return kx::ObjRec<SlideRec>(p.heap, slide)->pMap; };
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  const int32 made = cache();
  // The first draw both makes the cache and clears the flag that asked for it; if the flag stayed
  // set, the next draw would rebuild and the check for a kept cache would fail.
  ASSERT_NE(made, 0);
  EXPECT_EQ(Hdr(p.heap, slide).flags & kPFlagSlideRedraw, 0);
  EXPECT_EQ(colourAt(25, 25), 0x0000FFu);
  EXPECT_EQ(colourAt(35, 35), 0xFF0000u);
  EXPECT_EQ(colourAt(35, 65), 0x00FF00u);  // the thumb over the cached frame
  // Changed without the flag: the cached frame is drawn again, and kept.
  W(p.heap, a, kCosmBgColor) = 0xFFFF00;
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  EXPECT_EQ(cache(), made);
  EXPECT_EQ(colourAt(35, 35), 0xFF0000u);
  // The flag rebuilds it.
  Hdr(p.heap, slide).flags |= kPFlagSlideRedraw;
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  EXPECT_EQ(colourAt(35, 35), 0xFFFF00u);
  const int32 rebuilt = cache();
  ASSERT_NE(rebuilt, 0);
  // Drawing hidden objects (an off-screen rendering) paints the parts
  // themselves and leaves the cache alone.
  PanelSwitches().drawHidden = true;
  // Finding a paint with the housing's own rectangle shows that the part was drawn directly and
  // not copied from the cache.
  auto paints = Paints(Draw(p));
  PanelSwitches().drawHidden = false;
  EXPECT_TRUE(std::any_of(paints.begin(), paints.end(), [&](auto &pr) { return Same(pr.second, housing); }));
  EXPECT_EQ(cache(), rebuilt);
  // The rebuilt cache may have the same image word as the first one; the comparison keeps that
  // word from being released twice.
  IRelease(rebuilt);
  if (rebuilt != made) IRelease(made);
}

TEST_F(PanelTest, OverlapMarksAsATable) {
  struct Row {
    const char *what;
    std::function<void(Panel &, std::vector<int32> &)> build;
    std::vector<bool> marked;  // per object made, in order
  };
  const std::vector<Row> rows = {
      {"a lone transparent decoration is marked",
       [](Panel &p, std::vector<int32> &o) {
         // Nothing else is on the panel, so the mark comes from the transparent background and not
         // from another object.
         o.push_back(p.Cosm(kClassCosmetic, Rect{10, 10, 40, 40}, 0, kDColorTransparent));
         p.Place(o[0]);
       },
       {true}},
      {"one opaque object is not",
       [](Panel &p, std::vector<int32> &o) {
         o.push_back(p.Cosm(kClassMultiCosmetic, Rect{10, 10, 40, 40}, 0, 0xFFFFFF, 0, kPFlagOpaque));
         p.Place(o[0]);
       },
       {false}},
      {"a decoration in front of a control marks the control",
       [](Panel &p, std::vector<int32> &o) {
         // The decoration starts at (30, 30) and the control ends at (40, 40), so they share ten
         // pixels each way. The decoration is placed first and so lies in front; the mark goes to
         // the control behind it and to its part.
         o.push_back(p.Cosm(kClassCosmetic, Rect{30, 30, 50, 50}, 0, 0xFF0000));
         p.Place(o[0]);
         o.push_back(p.Control(kClassNumeric, Rect{10, 10, 40, 40}));
         o.push_back(p.RectPart(o[1], kPartContent, Rect{10, 10, 40, 40}));
       },
       {false, true, true}},
      {"side by side nothing is marked",
       [](Panel &p, std::vector<int32> &o) {
         o.push_back(p.Cosm(kClassCosmetic, Rect{60, 60, 80, 80}, 0, 0xFF0000));
         p.Place(o[0]);
         o.push_back(p.Control(kClassNumeric, Rect{10, 10, 40, 40}));
         o.push_back(p.RectPart(o[1], kPartContent, Rect{10, 10, 40, 40}));
       },
       {false, false, false}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Panel p(Rect{0, 0, 150, 200});
    std::vector<int32> objs;
    row.build(p, objs);
    // The flag is set by hand so that the check after the walk can show that the walk clears it.
    Hdr(p.heap, p.fp).flags |= kPFlagRemark;
    HeapMarkOverlap(p.heap);
    EXPECT_EQ(Hdr(p.heap, p.fp).flags & kPFlagRemark, 0);
    for (size_t i = 0; i < objs.size(); ++i) EXPECT_EQ((Hdr(p.heap, objs[i]).flags & kPFlagOverlap) != 0, row.marked[i]) << i;
  }
}

TEST_F(PanelTest, ArrayElementPartsMarkEachOtherInTheirOwnRegion) {
  // The element's clip holds every point, so its overlapping parts mark
  // each other although nothing on the panel lies in front of the array.
  Panel p(Rect{0, 0, 150, 200});
  int32 array = p.Control(kClassArray, Rect{10, 10, 60, 100});
  p.RectPart(array, kPartContent, Rect{10, 10, 60, 100});
  int32 elem = p.Array(array, kClassNumeric, Rect{10, 10, 30, 50}, Point{0, 0});
  // The part added first is in front and lies wholly inside the second one, so the mark is
  // expected on the back part alone.
  int32 front = p.RectPart(elem, kPartDigital, Rect{12, 12, 20, 40});
  int32 back = p.RectPart(elem, kPartContent, Rect{10, 10, 30, 50});
  HeapMarkOverlap(p.heap);
  EXPECT_EQ(Hdr(p.heap, front).flags & kPFlagOverlap, 0);
  EXPECT_NE(Hdr(p.heap, back).flags & kPFlagOverlap, 0);
  EXPECT_EQ(Hdr(p.heap, array).flags & kPFlagOverlap, 0);
}

TEST_F(PanelTest, InvalAfterInvalInRectCoversTheStripsAndClearsTheirBit) {
  Panel p(Rect{0, 0, 150, 200});
  p.SetWindow(window);
  p.SetEditMode(true);
  const Rect box{20, 20, 40, 60};
  int32 c = p.Cosm(kClassCosmetic, box, 0, 0xFF0000);
  p.Place(c);
  // Building the panel may itself invalidate the window. Pumping and then validating empties the
  // update region, so what is read later comes from the call under test.
  Pump();
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  Rect all{0, 0, 150, 200};
  ObjSendInvalInRect(p.heap, c, &all);
  EXPECT_NE(Hdr(p.heap, c).flags & kPFlagStrips, 0);
  // The region left by the strips is dropped here, so the next one measures ObjSendInval alone.
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  ObjSendInval(p.heap, c, kInvalWhole);
  EXPECT_EQ(Hdr(p.heap, c).flags & kPFlagStrips, 0);
  kxplat::RECT u{};
  ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));
  // The strips lie two pixels outside each edge: 20 + 4 = 24 rows and 40 + 4 = 44 columns. The
  // later call, with the bit cleared, gives the plain 20 rows.
  EXPECT_EQ(u.bottom - u.top, box.bottom - box.top + 4);
  EXPECT_EQ(u.right - u.left, box.right - box.left + 4);
  // A second Inval: the strips are no longer shown.
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  ObjSendInval(p.heap, c, kInvalWhole);
  ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));
  EXPECT_EQ(u.bottom - u.top, box.bottom - box.top);
  // The panel is destroyed at the end of the test while the window lives on in the fixture, so the
  // two are parted first.
  p.SetWindow(nullptr);
}

TEST_F(PanelTest, ValueInvalidationTouchesOnlyValueParts) {
  Panel p(Rect{0, 0, 150, 200});
  p.SetWindow(window);
  int32 num = p.Control(kClassNumeric, Rect{20, 20, 80, 140});
  // The label starts at (20, 20) and the digital part at (50, 80). An update region that begins at
  // (50, 80) therefore shows that the label was left out.
  p.RectPart(num, kPartLabel, Rect{20, 20, 30, 60});
  p.RectPart(num, kPartDigital, Rect{50, 80, 70, 130});
  Pump();
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  ObjSendInval(p.heap, num, kInvalValues);
  kxplat::RECT u{};
  ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));
  EXPECT_EQ(u.top, 50);
  EXPECT_EQ(u.left, 80);
  p.SetWindow(nullptr);
}

TEST_F(PanelTest, UpdateCosmImageFlagFollowsTheColoursAndMarksThePanel) {
  Panel p(Rect{0, 0, 150, 200});
  int32 c = p.Cosm(kClassCosmetic, Rect{10, 10, 30, 30}, 0, 0xFFFFFF);
  // The answer is the new state of the opaque flag. The panel is flagged too, because a change
  // from opaque to transparent or back makes its overlap marks out of date.
  EXPECT_EQ(UpdateCosmImageFlag(p.heap, c), 1);
  EXPECT_NE(Hdr(p.heap, c).flags & kPFlagOpaque, 0);
  EXPECT_NE(Hdr(p.heap, p.fp).flags & kPFlagRemark, 0);
  W(p.heap, c, kCosmBgColor) = static_cast<int32>(kDColorTransparent);
  EXPECT_EQ(UpdateCosmImageFlag(p.heap, c), 0);
  EXPECT_EQ(Hdr(p.heap, c).flags & kPFlagOpaque, 0);
  const int before = Asserts();
  // A control is not a decoration and has no colours of that kind, so the call raises the
  // assertion.
  int32 control = p.Control(kClassNumeric, Rect{0, 0, 5, 5});
  UpdateCosmImageFlag(p.heap, control);
  EXPECT_EQ(Asserts(), before + 1);
}

TEST_F(PanelTest, ABooleansTextInItsFacesColourIsDrawnInBlackForThatDrawOnly) {
  // The fake font draws each glyph as a block in the text's colour.
  struct Row {
    DColor face;
    TEColor text;
    uInt32 shown;
  } rows[] = {{0xFF0000, 0xFF0000, 0x000000}, {0x000000, 0x000000, 0xFFFFFF}, {0xFF0000, 0x0000FF, 0x0000FF}};
  // Text in the colour of its face would not be seen: red on red is shown in black, and black on
  // black in white. Blue on red can be read and keeps its colour.
  for (const Row &row : rows) {
    Panel p(Rect{0, 0, 150, 200}, 0xC0C0C0);
    const Rect box{20, 20, 60, 120};
    int32 b = p.Control(kClassBoolean, box);
    int32 text = p.Part(b, p.Label(Rect{30, 30, 50, 110}, "OK"), kPartBoolText);
    // The face is added after the text and so lies behind it; the text is drawn over the finished
    // face.
    p.Part(b, p.Cosm(kClassCosmetic, box, row.face, row.face, 0, kPFlagOpaque), 21);
    TRec te = reinterpret_cast<TRec>(W(p.heap, text, kLabelText));
    const TEColor bg = kDColorTransparent;
    TSetColors(te, &row.text, &bg, 0);
    ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
    kxplat::Image img = Pixels();
    // The count is limited to the label's rectangle, so the rest of the face and the panel play no
    // part in it.
    int shown = 0;
    for (int y = 30; y < 50; ++y)
      for (int x = 30; x < 110; ++x) shown += (img.At(x, y) & 0xFFFFFF) == row.shown;
    EXPECT_GT(shown, 0) << std::hex << row.face << " " << row.text;
    TEColor fg = 0, back = 0;
    TGetColors(te, &fg, &back);
    EXPECT_EQ(fg, row.text);  // the stored colour is unchanged
  }
}

// ---- Class rules of invalidation, bounds and overlap ----

// The image word of built-in image n.
int32 BuiltIn(int32 n) { return static_cast<int32>(static_cast<uInt32>(-n) << 16); }

// A data space holding one scale mapping with its pixel ends, attached to
// the panel heap for the duration.
class ScaleSpace {
 public:
  ScaleSpace(OHeap heap, int32 scale, int16 rMin, int16 rMax) : mem_(sizeof(DataSpace) + sizeof(ScaleData) + 16) {
    ds_ = reinterpret_cast<DataSpace *>(mem_.data());
    // Rounds the offset up to a multiple of 8 so that ScaleData is aligned; a size of 20 would
    // give 24. The rounding adds at most 7 bytes, which the 16 spare bytes of mem_ cover.
    const int32 at = (static_cast<int32>(sizeof(DataSpace)) + 7) & ~7;
    ScaleData d{};
    d.dMin = 0;
    d.dMax = 10;
    d.rMin = rMin;
    d.rMax = rMax;
    std::memcpy(mem_.data() + at, &d, sizeof d);
    // The scale finds its mapping through this offset, counted from the start of the data space,
    // so 0 to 10 maps to rMin to rMax.
    W(heap, scale, offsetof(ScaleRec, dsOffset)) = at;
    ExecAttachFPHeap(ds_, heap, 0);
  }
  // Members are destroyed after this body has run, so mem_ still holds the data space while the
  // heap is detached from it.
  ~ScaleSpace() { ExecAttachFPHeap(ds_, nullptr, 0); }
  // A copy would keep a ds_ that points into the other object's memory, and both destructors would
  // detach the same data space.
  ScaleSpace(const ScaleSpace &) = delete;
  ScaleSpace &operator=(const ScaleSpace &) = delete;

 private:
  std::vector<uint8_t> mem_;
  DataSpace *ds_;
};

// A vertical slide: the thumb (23) over the fill (31), the scale (17) and
// the housing (8), front to back; the scale maps to pixels 90 .. 30.
struct SlidePanel {
  explicit SlidePanel(Panel &p, DColor housingBg = 0xFFFFFF) {
    // Parts are listed front to back in the order they are added here. The scale mapping is not
    // part of this panel; a test has to attach a ScaleSpace before it asks for the thumb's travel.
    slide = p.Control(kClassSlide, Rect{20, 40, 110, 80});
    thumb = p.RectPart(slide, kPartThumb, Rect{50, 50, 60, 70}, kDColorTransparent, kPFlagNoMove);
    fill = p.RectPart(slide, kPartFill, Rect{60, 55, 90, 65});
    scale = p.Part(slide, p.Make(kClassScale, Rect{25, 42, 100, 50}), kPartScale);
    // The opaque flag has to agree with the colour, so it is left out for a transparent housing.
    housing = p.RectPart(slide, kPartHousing, Rect{20, 40, 110, 80}, housingBg,
                         housingBg == kDColorTransparent ? kPFlagNoMove : kPFlagOpaque | kPFlagNoMove);
  }
  int32 slide, thumb, fill, scale, housing;
};

TEST_F(PanelTest, InvalClassRulesAsATable) {
  struct Row {
    const char *what;
    int32 kind;
    // Builds the panel and answers the object to invalidate.
    std::function<int32(Panel &)> build;
    Rect update;  // the bounding box of what was invalidated; empty: nothing
  };
  const std::vector<Row> rows = {
      {"a numeric's selection frame", kInvalFrame,
       [](Panel &p) {
         // The selection frame lies one pixel outside the control, so {20, 20, 40, 80} becomes
         // {19, 19, 41, 81}.
         int32 n = p.Control(kClassNumeric, Rect{20, 20, 40, 80});
         p.RectPart(n, kPartDigital, Rect{20, 20, 40, 80});
         return n;
       },
       Rect{19, 19, 41, 81}},
      {"a numeric with the outline-only frame has none", kInvalFrame,
       [](Panel &p) {
         int32 n = p.Control(kClassNumeric, Rect{20, 20, 40, 80});
         // The image of the part decides here: the control is the same as in the row above, and
         // just this word makes the frame go away.
         W(p.heap, p.RectPart(n, kPartDigital, Rect{20, 20, 40, 80}), kCosmImage) = BuiltIn(301);
         return n;
       },
       Rect{}},
      {"a string with the outline-only frame has none", kInvalFrame,
       [](Panel &p) {
         int32 n = p.Control(kClassString, Rect{20, 20, 40, 80});
         W(p.heap, p.RectPart(n, kPartText, Rect{20, 20, 40, 80}), kCosmImage) = BuiltIn(302);
         return n;
       },
       Rect{}},
      {"a list box's outline-only frame lies two pixels out", kInvalFrame,
       [](Panel &p) {
         int32 n = p.Control(kClassListbox, Rect{20, 20, 60, 80});
         // The part with this image is ten pixels inside the list box, yet the expected region
         // follows the list box's own bounds, grown by one pixel.
         W(p.heap, p.RectPart(n, 9, Rect{30, 30, 50, 70}), kCosmImage) = BuiltIn(300);
         return n;
       },
       Rect{19, 19, 61, 81}},
      {"a scale's values: the extent of its ticks and labels", kInvalValues,
       [](Panel &p) {
         int32 sc = p.Make(kClassScale, Rect{20, 20, 40, 80});
         p.Place(sc);
         std::memcpy(*p.heap + sc + offsetof(ScaleRec, dynBounds), "\x0A\x00\x0F\x00\x32\x00\x5A\x00", 8);
         return sc;
       },
       Rect{10, 15, 50, 90}},
      {"a slide's value parts and the thumb's travel", kInvalValues,
       [](Panel &p) {
         SlidePanel s(p);
         return s.slide;
       },
       // The thumb (10 high) travels 90 .. 30 grown by 5 each end; the
       // housing (part 8) is a value part too.
       Rect{20, 40, 110, 80}},
      {"a slide's thumb travel beyond its housing", kInvalValues,
       [](Panel &p) {
         SlidePanel s(p);
         // With the housing gone the travel can be seen: the thumb's centre runs from 30 to 90 and
         // half its height of 10 is added at each end, giving rows 25 to 95 in the thumb's columns
         // 50 to 70. The scale, which starts at column 42, is not included.
         ObjListRemove(p.heap, W(p.heap, s.slide, offsetof(GrouperObjectRec, partsList)), s.housing);
         return s.slide;
       },
       Rect{25, 50, 95, 70}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Panel p(Rect{0, 0, 150, 200});
    p.SetWindow(window);
    const int32 obj = row.build(p);
    // The slide rows map their scale (the scale is the third part).
    std::unique_ptr<ScaleSpace> space;
    // The pointer is declared after the panel, so the mapping stays attached during the
    // invalidation and is gone before the panel is destroyed.
    if (kx::panel::ClassOf(p.heap, obj) == kClassSlide)
      space = std::make_unique<ScaleSpace>(p.heap, ObjFindPart(p.heap, obj, kPartScale, 0), 90, 30);
    Pump();
    kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
    ObjSendInval(p.heap, obj, row.kind);
    kxplat::RECT u{};
    // The call answers false when nothing is invalid, which is the expected result for the rows
    // with an empty rectangle.
    const bool any = kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE);
    if (DEmptyRect(&row.update)) {
      EXPECT_FALSE(any);
    } else {
      ASSERT_TRUE(any);
      EXPECT_TRUE(panelfix::Same(Rect{static_cast<int16>(u.top), static_cast<int16>(u.left),
                                      static_cast<int16>(u.bottom), static_cast<int16>(u.right)},
                                 row.update))
          << u.top << " " << u.left << " " << u.bottom << " " << u.right;
    }
    p.SetWindow(nullptr);
  }
}

TEST_F(PanelTest, TheDefaultButtonsOutlineIsInvalidatedWhileItsWindowHasTheFocus) {
  // The outline needs the focus, a panel that is not in edit mode and a face with the button's
  // look. The first row has all three, and each of the others lacks exactly one.
  struct Row {
    bool focus, edit, buttonLook;
    bool outline;
  } rows[] = {{true, false, true, true}, {false, false, true, false}, {true, true, true, false}, {true, false, false, false}};
  for (const Row &row : rows) {
    Panel p(Rect{0, 0, 150, 200});
    p.SetWindow(window);
    p.SetEditMode(row.edit);
    int32 b = p.Control(kClassBoolean, Rect{20, 20, 60, 100});
    p.RectPart(b, kPartBoolText, Rect{70, 40, 80, 100});
    // The object is made with room for one 4-byte image entry after its fixed fields, which
    // matches the count of 1 set below. More entries would need a larger object.
    int32 face = NewOHeapObj(p.heap, kBigMultiEntries + 4, kClassMultiCosmetic);
    Hdr(p.heap, face).bounds = Rect{30, 30, 50, 90};
    Hdr(p.heap, face).flags = kPFlagOpaque;
    W(p.heap, face, kCosmBgColor) = 0xFFFFFF;
    p.Part(b, face, kPartBoolFace);
    kx::ObjRec<MultiCosmeticRec>(p.heap, face)->count = 1;
    W(p.heap, face, kBigMultiEntries) = row.buttonLook ? BuiltIn(273) : BuiltIn(12);
    p.Append(p.fp, kFPKeyMappingList, b);
    // The focus is set before the pump, so the repainting it may cause is emptied out together
    // with the rest.
    WSetFocus(row.focus ? window : nullptr);
    Pump();
    kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
    // The face starts at (30, 30) and the text at (70, 40), so the value parts begin at 30 both
    // ways. The outline is seen as the step from 30 to 29.
    ObjSendInval(p.heap, b, kInvalValues);
    kxplat::RECT u{};
    ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));
    // The value parts alone reach from row 30 to 80; the outline adds a
    // pixel around the face.
    EXPECT_EQ(u.top, row.outline ? 29 : 30) << row.focus << row.edit << row.buttonLook;
    EXPECT_EQ(u.left, row.outline ? 29 : 30);
    WSetFocus(nullptr);
    p.SetWindow(nullptr);
  }
}

TEST_F(PanelTest, SlideOverlapTakesTheHousingsMarkInTwoPasses) {
  struct Row {
    // The housing's mark stands for the whole frame. A transparent housing marks its parts but not
    // the slide, and a mark that was there before and is not found again sets the redraw flag.
    const char *what;
    DColor housing;
    bool decorationOverThumbTravel;
    bool housingHadMark;
    bool slideMarked, housingMarked, redraw;
  } rows[] = {
      // A transparent thumb alone does not mark an opaque slide.
      {"opaque housing, nothing in front", 0xFFFFFF, false, false, false, false, false},
      {"transparent housing", kDColorTransparent, false, false, false, true, false},
      {"a mark lost asks for a whole redraw", 0xFFFFFF, false, true, false, false, true},
      {"a decoration in front marks the housing", 0xFFFFFF, true, false, true, true, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Panel p(Rect{0, 0, 150, 200});
    std::vector<int32> front;
    if (row.decorationOverThumbTravel) {
      // The decoration is placed before the slide is built, so it lies in front. It covers rows 25
      // to 34, where the thumb is not now but can travel to, and also part of the housing.
      const int32 c = p.Cosm(kClassCosmetic, Rect{25, 55, 35, 65}, 0, 0xFF0000, 0, kPFlagOpaque);
      p.Place(c);
    }
    SlidePanel s(p, row.housing);
    ScaleSpace space(p.heap, s.scale, 90, 30);
    // Set before the walk, the mark plays the part of an earlier result, so the walk can notice
    // that it has been lost.
    if (row.housingHadMark) Hdr(p.heap, s.housing).flags |= kPFlagOverlap;
    HeapMarkOverlap(p.heap);
    EXPECT_EQ((Hdr(p.heap, s.slide).flags & kPFlagOverlap) != 0, row.slideMarked);
    EXPECT_EQ((Hdr(p.heap, s.housing).flags & kPFlagOverlap) != 0, row.housingMarked);
    // The thumb, fill and scale follow the housing.
    for (int32 part : {s.thumb, s.fill, s.scale})
      EXPECT_EQ((Hdr(p.heap, part).flags & kPFlagOverlap) != 0, row.housingMarked) << part;
    EXPECT_EQ((Hdr(p.heap, s.slide).flags & kPFlagSlideRedraw) != 0, row.redraw);
  }
}

TEST_F(PanelTest, TablesAndGraphsTakeTheirTransparentAreaAsGreyAndPassTheMarkToTheirLabel) {
  for (int32 cls : {kClassTable, kClassGraphChart}) {
    Panel p(Rect{0, 0, 150, 200});
    const bool graph = cls == kClassGraphChart;
    int32 c = p.Control(cls, Rect{20, 20, 100, 150});
    // A table's cells count only their foreground, a graph's plot area both.
    int32 area = p.RectPart(c, kPartContent, Rect{20, 20, 100, 150}, graph ? kDColorTransparent : 0xFFFFFF,
                            kPFlagOpaque | kPFlagNoMove);
    // The foreground is made transparent for both classes; the table's area keeps a white
    // background, while the graph's is transparent as well.
    W(p.heap, area, kCosmFgColor) = static_cast<int32>(kDColorTransparent);
    int32 label = p.Label(Rect{5, 20, 15, 80}, "item");
    int32 legend = 0;
    if (graph) {
      legend = p.RectPart(c, kPartLegend, Rect{20, 120, 40, 150}, kDColorTransparent, kPFlagNoMove);
      // The label is held by the record's field and is not added as a part, so a mark on it has to
      // come from the class's own handling.
      W(p.heap, c, offsetof(GraphRec, legendLbl)) = label;
    } else {
      W(p.heap, c, offsetof(TableRec, editLabel)) = label;
    }
    HeapMarkOverlap(p.heap);
    SCOPED_TRACE(cls);
    // The area counts as opaque for the walk and keeps its colours.
    EXPECT_EQ(Hdr(p.heap, area).flags & kPFlagOverlap, 0);
    EXPECT_EQ(W(p.heap, area, kCosmFgColor), static_cast<int32>(kDColorTransparent));
    TRec te = reinterpret_cast<TRec>(W(p.heap, label, kLabelText));
    const bool labelMarked = graph;  // the transparent legend is marked, the table is not
    EXPECT_EQ((Hdr(p.heap, label).flags & kPFlagOverlap) != 0, labelMarked);
    // Bit 0x4000 of the text's mode has to follow the label's mark, so the text is kept in step
    // with the object that holds it.
    EXPECT_EQ((TGetMode(te) & 0x4000) != 0, labelMarked);
    if (graph) {
      EXPECT_NE(Hdr(p.heap, legend).flags & kPFlagOverlap, 0);
    }
  }
}

TEST_F(PanelTest, GetBoundsClassRules) {
  Panel p(Rect{0, 0, 150, 200});
  // The attached bounds come from the housing {20, 20, 60, 60} grown by one pixel. Neither the
  // thumb, which reaches to 90, nor the knob's own bounds of 10 to 80 count.
  int32 knob = p.Control(kClassKnob, Rect{10, 10, 80, 80});
  p.RectPart(knob, kPartThumb, Rect{0, 0, 90, 90});  // the needle reaches out
  p.RectPart(knob, kPartHousing, Rect{20, 20, 60, 60});
  int32 scale = p.Make(kClassScale, Rect{10, 10, 30, 30});
  p.Place(scale);
  Rect r;
  ObjSendGetBounds(p.heap, knob, &r, kBoundsAttached);
  EXPECT_TRUE(panelfix::Same(r, Rect{19, 19, 61, 61}));
  // The extra pixel on each side belongs to the attached form; the same scale asked with 0 gives
  // its stored bounds.
  ObjSendGetBounds(p.heap, scale, &r, kBoundsAttached);
  EXPECT_TRUE(panelfix::Same(r, Rect{9, 9, 31, 31}));
  ObjSendGetBounds(p.heap, scale, &r, 0);
  EXPECT_TRUE(panelfix::Same(r, Rect{10, 10, 30, 30}));
}

int gNextExits = 0;

TEST_F(PanelTest, TheImageManagersExitForgetsThePanelsImagesFirst) {
  // These hook tables are shared by all tests of the process, and the wiring changes them, so they
  // are copied first and put back at the end.
  const WinNeighbours savedWin = WinNeighbourHooks();
  const FPExecNeighbours savedExec = FPExecHooks();
  const ObjEditNeighbours savedEdit = ObjEditHooks();
  const auto savedHasWindow = ExecNeighboursOf().panelHasWindow;
  // The counting exit has to be in place before the wiring is installed, because the wiring keeps
  // the exit it finds and calls it after its own work.
  WinNeighbourHooks().exitImageManager = [] { ++gNextExits; };
  InstallPanelWiring();
  InstallPanelWiring();  // installed twice: chained once
  // Read after the wiring, so it is the chained exit and not the counting one set above.
  auto *exit = WinNeighbourHooks().exitImageManager;
  // A slide drawn with its cache; the exit forgets it, so the next draw
  // makes a new one without releasing the old word.
  Panel p(Rect{0, 0, 150, 200});
  int32 slide = p.Control(kClassSlide, Rect{20, 20, 100, 80}, nullptr, kPFlagSlideRedraw);
  p.RectPart(slide, kPartHousing, Rect{20, 20, 100, 80}, 0x0000FF);
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  const int32 first = kx::ObjRec<SlideRec>(p.heap, slide)->pMap;
  ASSERT_NE(first, 0);
  exit();
  // One call of the exit counts once although the wiring was installed twice, so the second
  // install did not chain the exit to itself.
  EXPECT_EQ(gNextExits, 1);
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  const int32 second = kx::ObjRec<SlideRec>(p.heap, slide)->pMap;
  EXPECT_NE(second, 0);
  IRelease(second);
  // The second draw may get the same image word again, so the first is released separately just
  // when the two differ.
  if (second != first) IRelease(first);
  WinNeighbourHooks() = savedWin;
  FPExecHooks() = savedExec;
  ObjEditHooks() = savedEdit;
  ExecNeighboursOf().panelHasWindow = savedHasWindow;
}

// ---- A panel of every class, as a picture a person can look at ----

TEST_F(PanelTest, APanelOfEveryClassSavesAsAPng) {
  Panel p(Rect{0, 0, 150, 200}, 0xC0C0C0);
  p.SetWindow(window);
  const int32 classes[] = {kClassBoolean, kClassNumeric, kClassString, kClassColorBox, kClassRing, kClassSlide,
                           kClassKnob, kClassPath, kClassTable, kClassGraphChart, kClassPicture, kClassUserItem,
                           kClassTypeDefinition, kClassColorRamp, kClassListbox, kClassTag, kClassRefNum,
                           kClassCluster, kClassArray};
  // The tiles start at columns 4, 44, 84, 124 and 164; the next would be 204, past 170, so a new
  // row begins 26 lower. The 19 classes fill four rows down to row 104, just above the grouper at
  // 110.
  int16 x = 4, y = 4;  // tiles of 36 by 22, five to a row
  const DColor colours[] = {0xFF0000, 0x00A000, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
  int32 i = 0;
  for (int32 cls : classes) {
    const Rect r{y, x, static_cast<int16>(y + 22), static_cast<int16>(x + 36)};
    int32 ctl = p.Control(cls, r);
    // The six colours are used in turn, so neighbours differ and the first tile is red, which the
    // check at (10, 10) relies on.
    p.RectPart(ctl, kPartContent, r, colours[i++ % 6]);
    x = static_cast<int16>(x + 40);
    if (x > 170) x = 4, y = static_cast<int16>(y + 26);
  }
  int32 g = p.Make(kClassGrouperObject, Rect{110, 4, 140, 40});
  p.Part(g, p.Cosm(kClassCosmetic, Rect{110, 4, 140, 40}, 0, 0x808080), 0);
  p.Place(g);
  p.Place(p.Label(Rect{112, 50, 127, 140}, "every class"));
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  kxplat::Image img = Pixels();
  EXPECT_EQ(img.At(10, 10) & 0xFFFFFF, 0xFF0000u);
  // The arguments are x = 196 and y = 146, in the bottom right corner where no object lies, so the
  // panel's background has to show.
  EXPECT_EQ(img.At(196, 146) & 0xFFFFFF, 0xC0C0C0u);
  kxtest::TempFolder folder("panelpng");
  const char *keep = std::getenv("KX_KEEP_IMAGES");
  const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/panel_every_class.png";
  EXPECT_TRUE(kxplat::WritePngFile(img, file)) << file;
  p.SetWindow(nullptr);
}

}  // namespace
