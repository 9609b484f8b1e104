// Panel-order mode on a real panel: the boxes' geometry, clicks that number
// the controls, a typed number and a Ctrl-click, leaving with and without a
// change (action 49 once), revert, the overlay in the drawing log and as a
// picture, and the renumbering of global-variable nodes.
#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxinstrrec.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxpanelord.h"
#include "mgstring.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "png.h"
#include "winput.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

struct Transactions {
  int32 count = 0, lastAction = 0;
};
Transactions gTx;

class PanelOrder : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    gTx = Transactions{};
    PanelHooks().doTransaction = [](OHeap heap, ObjPathStep *path, int32 action, HitReply *p, Bool32) {
      ++gTx.count;
      gTx.lastAction = action;
      return ObjSendDoit(heap, path[0].obj, action, path, p);
    };
  }
  // n controls in rows of five, 34 x 18 each.
  static std::vector<int32> Controls(panelheap::Panel &p, int32 n, std::vector<int32> *dcos = nullptr) {
    std::vector<int32> c;
    for (int32 i = 0; i < n; ++i) {
      const int16 top = static_cast<int16>(20 + 50 * (i / 5)), left = static_cast<int16>(4 + 39 * (i % 5));
      int32 dco = 0;
      c.push_back(p.Control(kClassNumeric, Rect{top, left, static_cast<int16>(top + 18), static_cast<int16>(left + 34)},
                            &dco));
      if (dcos) dcos->push_back(dco);
    }
    return c;
  }
  static void Click(panelheap::Panel &p, int32 ctl, int32 mods = 0) {
    WEvent e{};
    e.kind = weMouseDown;
    const Rect &b = Hdr(p.heap, ctl).bounds;
    const Point at{static_cast<int16>(b.top + 2), static_cast<int16>(b.left + 2)};
    std::memcpy(&e.data[kEvWordPoint], &at, sizeof at);
    e.data[kEvWordModifiers] = mods;
    PanelOrderClick(p.heap, &e);
  }
  // The control at each new number.
  static std::vector<int32> Order(panelheap::Panel &p) {
    std::vector<int32> out;
    const int32 list = PanelOrderList(p.heap);
    for (int32 i = 1; i + 1 < ObjListCount(p.heap, list); ++i)
      out.push_back(W(p.heap, ObjListEntry(p.heap, list, i), offsetof(FrontPanelDataControllerRec, ddo)));
    return out;
  }
  static std::string Field(panelheap::Panel &p) {
    TRec te = reinterpret_cast<TRec>(W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusTextWord));
    LStrHandle t = te ? TGetText(te) : nullptr;
    return t ? std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt)) : "?";
  }
  static void Type(panelheap::Panel &p, const char *text) {
    TRec te = reinterpret_cast<TRec>(W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusTextWord));
    TSetTextBytes(te, reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)));
  }
};

TEST_F(PanelOrder, BoxesHoldTheDigitsOfTheCount) {
  struct Row {
    int32 count, digits;
  } rows[] = {{1, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {1000, 3}};
  for (const Row &r : rows) {
    int32 d = 0;
    const Point size = PanelOrderBoxSize(r.count, &d);
    EXPECT_EQ(d, r.digits) << r.count;
    Point text{};
    TTextSize(reinterpret_cast<const uInt8 *>("999"), r.digits, gAppFont, &text);
    EXPECT_EQ(size.h, text.h + 4) << r.count;
    EXPECT_EQ(size.v, text.v + 2) << r.count;
  }
  const Rect b{10, 10, 30, 50};
  const Point s{12, 10};
  EXPECT_TRUE(panelfix::Same(PanelOrderOldBox(b, s), Rect{18, 40, 30, 50}));
  EXPECT_TRUE(panelfix::Same(PanelOrderNewBox(b, s), Rect{18, 32, 30, 42}));
}

TEST_F(PanelOrder, ClicksNumberTypedNumbersMoveAndCtrlSetsTheCounter) {
  panelheap::Panel p;
  const std::vector<int32> c = Controls(p, 10);
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  EXPECT_NE(p.Rec()->state & kVIStatePanelOrder, 0u);
  EXPECT_EQ(Field(p), "0");
  EXPECT_EQ(PrepareOrdering(p.heap, p.fp), mgArgErr);  // already in the mode

  // Clicking from the start numbers them 0, 1, 2.
  for (int32 i : {7, 2, 9}) Click(p, c[size_t(i)]);
  std::vector<int32> o = Order(p);
  EXPECT_EQ(o[0], c[7]);
  EXPECT_EQ(o[1], c[2]);
  EXPECT_EQ(o[2], c[9]);
  EXPECT_EQ(Field(p), "3");

  // Typing 5 and clicking moves the control to number 5, the next is 6.
  Type(p, "5");
  Click(p, c[0]);
  o = Order(p);
  EXPECT_EQ(o[5], c[0]);
  EXPECT_EQ(Field(p), "6");
  // A number beyond the last is pinned to N - 1; the counter stays at N.
  Type(p, "40");
  Click(p, c[1]);
  EXPECT_EQ(Order(p)[9], c[1]);
  EXPECT_EQ(Field(p), "9");

  // Ctrl-click on the control numbered 3 sets the counter alone.
  const std::vector<int32> before = Order(p);
  Click(p, before[3], 0x1);
  EXPECT_EQ(Order(p), before);
  EXPECT_EQ(Field(p), "3");
  // A click on nothing changes nothing.
  WEvent miss{};
  miss.kind = weMouseDown;
  const Point far{140, 190};
  std::memcpy(&miss.data[kEvWordPoint], &far, sizeof far);
  PanelOrderClick(p.heap, &miss);
  EXPECT_EQ(Order(p), before);
  EndPanelOrdering(p.heap);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(PanelOrder, IdleEventsKeepComingOverTheDrawingArea) {
  panelheap::Panel p(Rect{0, 0, 100, 120});
  p.SetWindow(window);
  Controls(p, 2);
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  WEvent idle{};
  idle.kind = weMouseIdle;
  PanelOrderClick(p.heap, &idle);
  // The drawing area is the window's content.
  Rect port{};
  WGetPortRect(window, &port);
  EXPECT_TRUE(WIdleRegionPasses(window, Point{50, 60}));
  EXPECT_FALSE(WIdleRegionPasses(window, Point{int16(port.bottom + 10), int16(port.right + 10)}));
  EndPanelOrdering(p.heap);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(PanelOrder, LeavingRunsActionFortyNineOnlyAfterAChange) {
  panelheap::Panel p;
  std::vector<int32> dcos;
  const std::vector<int32> c = Controls(p, 4, &dcos);
  // Unchanged: no transaction.
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  EndPanelOrdering(p.heap);
  EXPECT_EQ(gTx.count, 0);
  EXPECT_EQ(p.Rec()->state & (kVIStatePanelOrder | kVIStateOrderDiagram), 0u);
  EXPECT_EQ(W(p.heap, OHeapRoot(p.heap), 4 * kRootOrderListWord), 0);
  // Changed then reverted: none either.
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  Click(p, c[3]);
  PanelOrderRevert(p.heap);
  EndPanelOrdering(p.heap);
  EXPECT_EQ(gTx.count, 0);
  // Changed: action 49 once, and the panel takes the order.
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  Click(p, c[3]);
  Click(p, c[1]);
  EndPanelOrdering(p.heap);
  EXPECT_EQ(gTx.count, 1);
  EXPECT_EQ(gTx.lastAction, kActionApplyOrder);
  const int32 ddo = W(p.heap, p.fp, kClusterDdoList);
  const std::vector<int32> want = {dcos[3], dcos[1], dcos[0], dcos[2]};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(ObjListEntry(p.heap, ddo, int32(i)), want[i]) << i;
  // Without an order list the mode's operations assert.
  PanelOrderRevert(p.heap);
  PanelOrderEnd(p.heap);
  EXPECT_EQ(panelfix::Asserts(), 2);
}

TEST_F(PanelOrder, OverlayInTheDrawingLogAndAsAPicture) {
  for (int32 n : {9, 10}) {
    panelheap::Panel p(Rect{0, 0, 150, 200});
    p.SetWindow(window);
    const std::vector<int32> c = Controls(p, n);
    ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
    Click(p, c[size_t(n - 1)]);
    int32 digits = 0;
    const Point size = PanelOrderBoxSize(n, &digits);
    EXPECT_EQ(digits, n == 9 ? 1 : 2);
    const auto log = panelfix::Record([&] { PanelOrderDraw(p.heap); });
    int32 frames = 0;
    for (const panelfix::Op &op : log) frames += op.code == kx::draw::kPictFrameRect;
    EXPECT_EQ(frames, 2 * n) << n;  // each control, and its two boxes together
    const auto paints = panelfix::Paints(log);
    ASSERT_EQ(int32(paints.size()), 2 * n);
    // Old numbers on white first, then new ones on black; the control
    // clicked first shows new number 0 to the left of its old box.
    for (int32 i = 0; i < n; ++i) EXPECT_EQ(paints[size_t(i)].first, kDColorWhite);
    for (int32 i = n; i < 2 * n; ++i) EXPECT_EQ(paints[size_t(i)].first, kDColorBlack);
    const Rect nb = PanelOrderNewBox(Hdr(p.heap, c[size_t(n - 1)]).bounds, size);
    const Rect inner{int16(nb.top + 1), int16(nb.left + 1), int16(nb.bottom - 1), int16(nb.right - 1)};
    EXPECT_TRUE(panelfix::Same(paints[size_t(n)].second, inner));
    if (n == 10) {
      const Rect all{0, 0, 150, 200};
      DSelectNormPen(0xC0C0C0, 0xC0C0C0);
      DPaintRect(&all);
      PanelOrderDraw(p.heap);
      const kxplat::Image img = Pixels();
      EXPECT_EQ(img.At(inner.left + 1, inner.top), 0x000000u);  // a new box's black
      ASSERT_TRUE(kxplat::SaveWindowPng(WGetSystemWindow(window), "panel-order.png"));
    }
    EndPanelOrdering(p.heap);
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(PanelOrder, AClusterIsOrderedOverAGreyedWindow) {
  panelheap::Panel p(Rect{0, 0, 150, 200});
  p.SetWindow(window);
  int32 dco = 0;
  const int32 cluster = p.Control(kClassCluster, Rect{10, 10, 120, 150}, &dco);
  std::vector<int32> e;
  for (int16 i = 0; i < 3; ++i)
    e.push_back(p.Element(cluster, kClassNumeric, Rect{int16(20 + 30 * i), 20, int16(40 + 30 * i), 100}));
  ASSERT_EQ(PrepareOrdering(p.heap, cluster), 0);
  Click(p, e[2]);
  const auto log = panelfix::Record([&] { PanelOrderDraw(p.heap); });
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].code, kx::draw::kPictGrayOutRect);
  EXPECT_EQ(log[0].colour, kDColorBlack);
  EndPanelOrdering(p.heap);
  EXPECT_EQ(gTx.count, 1);
  const int32 ddo = W(p.heap, cluster, kClusterDdoList);
  EXPECT_EQ(ObjListEntry(p.heap, ddo, 0), e[2]);
  EXPECT_EQ(ObjListEntry(p.heap, ddo, 1), e[0]);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(PanelOrder, GlobalNodesFollowTheirControllers) {
  panelheap::Panel p;
  std::vector<int32> dcos;
  const std::vector<int32> c = Controls(p, 3, &dcos);
  OHeap bd = NewOHeap(2000, kOHeapKindBDHP, kRootSize, kClassHdrExtension);
  p.Rec()->bdHeap = bd;
  p.Rec()->viType = kVITypeNormal;
  // Controller 2 is read by two global nodes that still say 2.
  std::vector<int32> nodes;
  for (int32 k = 0; k < 2; ++k) {
    const int32 node = NewOHeapObj(bd, 52, kClassGlobalVariable);
    W(bd, node, kGlobalNodeCtlIndex) = 2;
    nodes.push_back(node);
    p.Append(dcos[2], offsetof(DataControllerRec, termList), node);
  }
  // A new control adopted at the front moves the others on by one.
  const int32 added = p.Make(kClassNumeric, Rect{120, 10, 138, 44});
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, added, 0), 1);
  for (int32 node : nodes) EXPECT_EQ(W(bd, node, kGlobalNodeCtlIndex), 3);
  // A new order moves them again.
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  Click(p, c[2]);
  EndPanelOrdering(p.heap);
  for (int32 node : nodes) EXPECT_EQ(W(bd, node, kGlobalNodeCtlIndex), 0);
  p.Rec()->bdHeap = nullptr;
  DisposeOHeap(bd);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace

namespace {

// The window leaves edit mode for the mode's time and takes it again
// after; a VI with a title of its own shows its name beside it meanwhile.
TEST_F(PanelOrder, EditModeAndTheWindowTitleFollowTheMode) {
  struct Row {
    const char *title, *inMode, *after;
  } rows[] = {{"Gauge", "Gauge [Meter]", "Gauge"}, {nullptr, "Meter", "Meter"}};
  for (const Row &r : rows) {
    panelheap::Panel p(Rect{0, 0, 100, 120});
    p.SetWindow(window);
    Controls(p, 2);
    p.SetEditMode(true);
    CToPStr("Meter", p.Rec()->name);
    if (r.title) {
      p.Rec()->title = AZNewHandle(256);
      CToPStr(r.title, *p.Rec()->title);
    }
    uInt8 start[256];
    CToPStr("-", start);
    WSetTitle(window, start);
    ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
    EXPECT_FALSE(kx::panel::EditMode(p.heap));
    uInt8 t[256];
    WGetTitle(window, t);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t + 1), t[0]), r.title ? r.inMode : "-");
    EndPanelOrdering(p.heap);
    EXPECT_TRUE(kx::panel::EditMode(p.heap));
    WGetTitle(window, t);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t + 1), t[0]), r.title ? r.after : "-");
    if (r.title) AZDisposeHandle(p.Rec()->title);
    p.Rec()->title = nullptr;
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Every backup of leaving the mode is made inside the one transaction of
// action 49: putting them back (what Undo does with one step) gives the
// panel its old order and the global nodes their old numbers.
struct Backup {
  OHeap heap;
  int32 obj, tx;
  std::vector<uInt8> bytes;
};
std::vector<Backup> gBackups;

TEST_F(PanelOrder, LeavingAfterAChangeIsUndoneAsOneStep) {
  gBackups.clear();
  ObjEditHooks().undoBackupObj = [](OHeap heap, int32 obj) {
    const int32 size = OHeapObjClass(heap, obj) == kClassGlobalVariable ? kGlobalNodeCtlIndex + 4
                                                                        : 4 + 4 * ObjListCount(heap, obj);
    const uInt8 *at = *heap + obj;
    gBackups.push_back({heap, obj, gTx.count, std::vector<uInt8>(at, at + size)});
    return MgErr{mgNoErr};
  };
  panelheap::Panel p;
  std::vector<int32> dcos;
  const std::vector<int32> c = Controls(p, 3, &dcos);
  OHeap bd = NewOHeap(2000, kOHeapKindBDHP, kRootSize, kClassHdrExtension);
  p.Rec()->bdHeap = bd;
  p.Rec()->viType = kVITypeNormal;
  std::vector<int32> nodes;
  for (int32 k = 0; k < 2; ++k) {
    const int32 node = NewOHeapObj(bd, 52, kClassGlobalVariable);
    W(bd, node, kGlobalNodeCtlIndex) = 2;
    nodes.push_back(node);
    p.Append(dcos[2], offsetof(DataControllerRec, termList), node);
  }
  const int32 ddo = W(p.heap, p.fp, kClusterDdoList);
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  Click(p, c[2]);
  Click(p, c[0]);
  gBackups.clear();
  EndPanelOrdering(p.heap);
  ASSERT_EQ(gTx.count, 1);
  EXPECT_EQ(ObjListEntry(p.heap, ddo, 0), dcos[2]);
  for (int32 node : nodes) EXPECT_EQ(W(bd, node, kGlobalNodeCtlIndex), 0);
  ASSERT_FALSE(gBackups.empty());
  for (const Backup &b : gBackups) EXPECT_EQ(b.tx, 1) << b.obj;  // all inside the one transaction
  for (auto b = gBackups.rbegin(); b != gBackups.rend(); ++b)
    std::memcpy(*b->heap + b->obj, b->bytes.data(), b->bytes.size());
  for (int32 i = 0; i < 3; ++i) EXPECT_EQ(ObjListEntry(p.heap, ddo, i), dcos[size_t(i)]) << i;
  for (int32 node : nodes) EXPECT_EQ(W(bd, node, kGlobalNodeCtlIndex), 2);
  ObjEditHooks().undoBackupObj = nullptr;
  p.Rec()->bdHeap = nullptr;
  DisposeOHeap(bd);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Ending the focus while no object holds it takes the caret from the
// number field, which the mode keeps active in the toolbar.
TEST_F(PanelOrder, EndingWithNoFocusTakesTheNumbersCaret) {
  panelheap::Panel p;
  Controls(p, 2);
  ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
  TRec te = reinterpret_cast<TRec>(W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusTextWord));
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(TIsActive(te));
  EXPECT_EQ(HeapCommitKbdFocus(p.heap), 0);  // a commit leaves it
  EXPECT_TRUE(TIsActive(te));
  EXPECT_EQ(HeapKillKbdFocus(p.heap), 0);
  EXPECT_FALSE(TIsActive(te));
  EndPanelOrdering(p.heap);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace
