// A graph's cursor display and mover built from the main resource file's
// templates: the parts and their ids, the row's hidden controls in one
// row below, the z column by graph type, no second display, and nothing
// left behind when the objects cannot be made.
#include <gtest/gtest.h>

#include <vector>

#include "draw/drawfixture.h"
#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxcursorpal.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanelinit.h"
#include "kxplotdata.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgfont.h"
#include "mgprintf.h"
#include "mgtextedit.h"
#include "kxpanel.h"
#include "panel/panelfixture.h"
#include "panelheap.h"
#include "png.h"

namespace {

using panelheap::Hdr;
using panelheap::Panel;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

class CursorPaletteMaking : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    rfn_ = drawfix::OpenMainResources();
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn_;
  }
  void TearDown() override {
    PanelInitHooks() = PanelInitNeighbours{};
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    RCloseFile(rfn_);
    PanelFixture::TearDown();
  }
  struct TPanel : Panel {
    TPanel() {
      EXPECT_EQ(TMNewVI(VI()), 0);
      EXPECT_EQ(FPOInitMethod(heap, fp, 0, 0, 0), fp);
    }
    ~TPanel() { TMDisposeVI(VI()); }
  };
  static int32 Parts(OHeap heap, int32 obj, int32 id) {
    int32 n = 0;
    const int32 list = kx::ObjPartsList(heap, obj);
    for (int32 i = 0, c = list ? ObjListCount(heap, list) : 0; i < c; ++i)
      n += Hdr(heap, ObjListEntry(heap, list, i)).partID == id;
    return n;
  }
  ResFileRefNum rfn_ = 0;
};

TEST_F(CursorPaletteMaking, BuildsTheDisplayAndMoverOnce) {
  for (int16 type : {kGraphIntensity, kGraphWaveform}) {
    TPanel p;
    const int32 graph = NewInitObj(p.heap, kClassGraphChart, Point{100, 50}, 3800);
    ASSERT_NE(graph, 0);
    kx::ObjRec<GraphRec>(p.heap, graph)->graphType = type;
    const Rect p0 = Hdr(p.heap, ObjFindPart(p.heap, graph, 0, 0)).bounds;
    ASSERT_EQ(GraphCreateCursorPalette(p.heap, graph), 0) << type;
    const int32 display = CursorDisplayOf(p.heap, graph), mover = CursorMoverOf(p.heap, graph);
    ASSERT_NE(display, 0);
    ASSERT_NE(mover, 0);
    // The mover's four buttons, left, right, up, down.
    const int32 buttons = kx::ObjRec<ClusterRec>(p.heap, mover)->ddoList;
    ASSERT_EQ(ObjListCount(p.heap, buttons), 4);
    for (int32 i = 0; i < 4; ++i) {
      const int32 b = ObjListEntry(p.heap, buttons, i);
      EXPECT_EQ(OHeapObjClass(p.heap, b), kClassBoolean);
      EXPECT_EQ(Hdr(p.heap, b).partID, kCursorMoverLeft + i);
    }
    // The row: twenty controls, the hidden ones in one row below the
    // visible ones (made at v 58, h 4, 42, 80, 118, then 138 by 38, and
    // moved with the display).
    const int32 row = CursorDisplayRow(p.heap, display);
    ASSERT_NE(row, 0);
    EXPECT_EQ(Hdr(p.heap, row).partID, kCursorRowPart);
    ASSERT_EQ(ObjListCount(p.heap, kx::ObjRec<ClusterRec>(p.heap, row)->ddoList), kRowControls);
    const int32 hiddenLeft[] = {4, 42, 80, 118, 138, 176, 214, 252, 290, 328, 366, 404, 442};
    std::vector<int32> lefts, tops;
    for (int32 place = 0; place < kRowControls; ++place) {
      const ObjPartHeader &h = Hdr(p.heap, CursorRowControl(p.heap, row, place));
      if (place == kRowZ) {
        EXPECT_EQ((h.flags & kObjFlagHidden) != 0, type != kGraphIntensity);
      } else if (place == kRowName || place == kRowX || place == kRowY || place >= kRowActive) {
        EXPECT_EQ(h.flags & kObjFlagHidden, 0) << place;
      } else {
        EXPECT_NE(h.flags & kObjFlagHidden, 0) << place;
        tops.push_back(h.bounds.top);
        lefts.push_back(h.bounds.left);
      }
    }
    ASSERT_EQ(lefts.size(), std::size(hiddenLeft));
    for (size_t i = 0; i < lefts.size(); ++i) {
      EXPECT_EQ(lefts[i] - lefts[0], hiddenLeft[i] - 4) << i;
      EXPECT_EQ(tops[i], tops[0]) << i;
    }
    const int32 name = CursorRowControl(p.heap, row, kRowName);
    // The hidden row at 58; the name 4 below the row's top, the row at the
    // top of the array's content area, 4 inside the frame at 0.
    EXPECT_EQ(tops[0] - Hdr(p.heap, name).bounds.top, 58 - 8);
    EXPECT_EQ(Hdr(p.heap, CursorRowControl(p.heap, row, kRowName)).partID, 4008);
    EXPECT_EQ(Hdr(p.heap, CursorRowControl(p.heap, row, kRowLock)).partID, 4013);
    // The visible columns left to right, 2 pixels apart.
    const int32 x = CursorRowControl(p.heap, row, kRowX), y = CursorRowControl(p.heap, row, kRowY);
    EXPECT_EQ(Hdr(p.heap, y).bounds.left, Hdr(p.heap, x).bounds.right + 2);
    // Under part 0, the mover at the display's right, top-aligned.
    EXPECT_EQ(Hdr(p.heap, display).bounds.top, p0.bottom + 5);
    EXPECT_EQ(Hdr(p.heap, mover).bounds.left, Hdr(p.heap, display).bounds.right + 1);
    EXPECT_EQ(Hdr(p.heap, mover).bounds.top, Hdr(p.heap, display).bounds.top);
    // No second display.
    ASSERT_EQ(GraphCreateCursorPalette(p.heap, graph), 0);
    EXPECT_EQ(Parts(p.heap, graph, kCursorDisplayPart), 1);
    EXPECT_EQ(Parts(p.heap, graph, kCursorMoverPart), 1);
  }
}

// The name column fits the name pattern with 88, the value columns
// "888.88", each plus 3 pixels in the font of its text part.
TEST_F(CursorPaletteMaking, ColumnsFitTheirWidestTexts) {
  TPanel p;
  const int32 graph = NewInitObj(p.heap, kClassGraphChart, Point{100, 50}, 3800);
  ASSERT_NE(graph, 0);
  kx::ObjRec<GraphRec>(p.heap, graph)->graphType = kGraphIntensity;
  ASSERT_EQ(GraphCreateCursorPalette(p.heap, graph), 0);
  const int32 row = CursorDisplayRow(p.heap, CursorDisplayOf(p.heap, graph));
  uInt8 pattern[256] = {0}, name[256] = {0};
  ASSERT_EQ(GetMainResString(314, 1, pattern), 0);
  PPrintfp(name, pattern, 88L);
  ASSERT_GT(name[0], 0);
  struct Column {
    int32 place, textPart;
    const uInt8 *text;
    int32 len;
  } columns[] = {{kRowName, 11, name + 1, name[0]},
                 {kRowX, 10, reinterpret_cast<const uInt8 *>("888.88"), 6},
                 {kRowY, 10, reinterpret_cast<const uInt8 *>("888.88"), 6},
                 {kRowZ, 10, reinterpret_cast<const uInt8 *>("888.88"), 6}};
  for (const Column &c : columns) {
    const int32 ctl = CursorRowControl(p.heap, row, c.place);
    const int32 text = ObjFindPart(p.heap, ctl, c.textPart, 0);
    ASSERT_NE(text, 0) << c.place;
    TRec te = kx::panel::TextRecOf(p.heap, text);
    const int32 need = CursorLabelTextSize(c.text, c.len, te ? TGetFont(te) : gAppFont).h + 3;
    const Rect tb = Hdr(p.heap, text).bounds, cb = Hdr(p.heap, ctl).bounds;
    EXPECT_GE(tb.right - tb.left, need) << c.place;
    EXPECT_LE(cb.left, tb.left) << c.place;
    EXPECT_GE(cb.right, tb.right) << c.place;
  }
  // The columns still run left to right, 2 pixels apart.
  const int32 x = CursorRowControl(p.heap, row, kRowX), y = CursorRowControl(p.heap, row, kRowY);
  const int32 z = CursorRowControl(p.heap, row, kRowZ);
  EXPECT_EQ(Hdr(p.heap, y).bounds.left, Hdr(p.heap, x).bounds.right + 2);
  EXPECT_EQ(Hdr(p.heap, z).bounds.left, Hdr(p.heap, y).bounds.right + 2);
}

TEST_F(CursorPaletteMaking, AFailureLeavesNothingBehind) {
  TPanel p;
  const int32 graph = NewInitObj(p.heap, kClassGraphChart, Point{100, 50}, 3800);
  ASSERT_NE(graph, 0);
  // The data cannot be placed: both parts made are disposed again.
  PanelInitHooks().dsReallocObject = [](OHeap, int32) -> MgErr { return 2; };
  EXPECT_EQ(GraphCreateCursorPalette(p.heap, graph), 2);
  EXPECT_EQ(Parts(p.heap, graph, kCursorDisplayPart), 0);
  EXPECT_EQ(Parts(p.heap, graph, kCursorMoverPart), 0);
  // Without the templates nothing can be made.
  PanelInitHooks() = PanelInitNeighbours{};
  *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
  EXPECT_EQ(GraphCreateCursorPalette(p.heap, graph), 2);
  EXPECT_EQ(Parts(p.heap, graph, kCursorMoverPart), 0);
  *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn_;
}

// A graph with its display and mover drawn on a panel and kept as a PNG
// beside the test program.
TEST_F(CursorPaletteMaking, AGraphWithItsDisplayIsDrawnAndSaved) {
  TPanel p;
  p.SetWindow(window);
  const int32 graph = NewInitObj(p.heap, kClassGraphChart, Point{20, 10}, 3800);
  ASSERT_NE(graph, 0);
  ASSERT_EQ(GraphCreateCursorPalette(p.heap, graph), 0);
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, graph, 0x7fffffff), 1);
  // The 200 x 150 window shows the lower part of the graph and its display.
  const Rect before = Hdr(p.heap, CursorDisplayOf(p.heap, graph)).bounds;
  OffsetPanelObj(p.heap, graph, 4 - before.left, 70 - before.top);
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  const kxplat::Image img = Pixels();
  // The display's frame is drawn where the panel's colour was.
  const Rect d = Hdr(p.heap, CursorDisplayOf(p.heap, graph)).bounds;
  ASSERT_EQ(d.top, 70);
  ASSERT_EQ(d.left, 4);
  EXPECT_NE(img.At(d.left, d.top + 10) & 0xFFFFFF, 0xB3B3B3u);
  ASSERT_TRUE(kxplat::SaveWindowPng(WGetSystemWindow(window), "graph-cursor-display.png"));
}

}  // namespace
