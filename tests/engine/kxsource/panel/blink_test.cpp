// Blinking read back as pixels of a shown panel: the blink look at the
// first tick and the normal look at the second, a control stopped in the
// blink look, the running states, arrays, the transparent blink colour, the
// draw kinds, and the timer ending after the last control.
#include <memory>

#include <gtest/gtest.h>

#include "ctldata.h"
#include "kxblink.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxpanel.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "wevent.h"
#include "wtimer.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr uInt32 kWhite = 0xFFFFFF, kRed = 0xFF0000, kYellow = 0xFFFF00, kTransparent = 0x1000000;

// A running ordinary VI's panel with one numeric whose digital display
// (part 10) is a white rectangle, in the loaded-VI list.
struct BlinkPanel {
  panelheap::Panel p{Rect{0, 0, 150, 200}};
  int32 num = 0, digital = 0;
  explicit BlinkPanel(Wind w) {
    p.Rec()->viType = kVITypeNormal;
    p.Rec()->execState = viRunning;
    EXPECT_EQ(TMNewVI(p.VI()), 0);
    int32 dco = 0;
    num = p.Control(kClassNumeric, Rect{20, 20, 60, 120}, &dco);
    tdtest::Bytes td = tdtest::TD("i32");
    const TypeID id = TMAddTypeDesc(p.heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
    digital = p.RectPart(num, kPartDigital, Rect{25, 25, 55, 115}, kWhite);
    p.SetWindow(w);
    InsertVIInList(p.VI());
  }
  ~BlinkPanel() {
    RemoveVIFromList(p.VI());
    p.SetWindow(nullptr);
    TMDisposeVI(p.VI());
  }
};

class Blink : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    data_ = std::make_unique<ctldata::Hooks>();
    InstallPanelWiring();
    if (!WTimerListHandle()) {
      ASSERT_EQ(WInitTimerList(), 0);
    }
    BlinkInit();
    keep_[0] = Settings().key[kCfgBlinkInterval];
    keep_[1] = Settings().key[kCfgBlinkForeColor];
    keep_[2] = Settings().key[kCfgBlinkBackColor];
    Settings().key[kCfgBlinkInterval] = 1000;
    Settings().key[kCfgBlinkForeColor] = static_cast<int32>(kYellow);
    Settings().key[kCfgBlinkBackColor] = static_cast<int32>(kRed);
  }
  void TearDown() override {
    WKillTimer(kAppWind, kBlinkTimerId);
    Settings().key[kCfgBlinkInterval] = keep_[0];
    Settings().key[kCfgBlinkForeColor] = keep_[1];
    Settings().key[kCfgBlinkBackColor] = keep_[2];
    BlinkInit();
    data_.reset();
    PanelFixture::TearDown();
  }
  uInt32 At(int x, int y) { return Pixels().At(x, y) & 0xFFFFFF; }
  // Whether the blink timer is set.
  static bool TimerSet() {
    if (!WKillTimer(kAppWind, kBlinkTimerId)) return false;
    WStartTimer(kAppWind, 1000, kBlinkTimerId);
    return true;
  }
  void Redraw(BlinkPanel &b) {
    ObjSendDraw(b.p.heap, b.num, ctldata::gData + ctldata::kAt, 0, kDrawNormal);
  }
  std::unique_ptr<ctldata::Hooks> data_;
  int32 keep_[3] = {};
};

TEST_F(Blink, TheFirstTickShowsTheBlinkLookAndTheSecondTheNormalOne) {
  BlinkPanel b(window);
  Redraw(b);
  ASSERT_EQ(At(70, 40), kWhite);
  BlinkSetOn(b.p.heap, b.num, 1);
  EXPECT_EQ(BlinkStateNow().count, 1);
  EXPECT_TRUE(BlinkWhichList(b.p.heap, b.num));
  EXPECT_TRUE(TimerSet());
  BlinkTimerTick(kBlinkTimerId);
  EXPECT_EQ(BlinkStateNow().phase, kBlinkPhaseBlink);
  EXPECT_EQ(At(70, 40), kRed);  // the digital display in the second blink colour
  EXPECT_TRUE(TimerSet());     // started again while the VI runs
  // A plain redraw in the blink phase keeps the blink look.
  Redraw(b);
  EXPECT_EQ(At(70, 40), kRed);
  BlinkTimerTick(kBlinkTimerId);
  EXPECT_EQ(BlinkStateNow().phase, kBlinkPhaseNormal);
  EXPECT_EQ(At(70, 40), kWhite);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(Blink, AControlStoppedInTheBlinkLookIsInvalidatedAndTheTimerEnds) {
  BlinkPanel b(window);
  Redraw(b);
  BlinkSetOn(b.p.heap, b.num, 1);
  BlinkTimerTick(kBlinkTimerId);
  ASSERT_EQ(At(70, 40), kRed);
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  BlinkSetOn(b.p.heap, b.num, 0);
  kxplat::RECT u{};
  ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));  // at once
  EXPECT_LE(u.top, 25);  // the digital display at least
  EXPECT_GE(u.bottom, 55);
  EXPECT_EQ(BlinkStateNow().count, 0);
  EXPECT_EQ(BlinkStateNow().stop, 1);
  // The tick that consumes the stop returns to phase 34 and does not start
  // the timer again, though the VI still runs.
  BlinkTimerTick(kBlinkTimerId);
  EXPECT_EQ(BlinkStateNow().phase, kBlinkPhaseNormal);
  EXPECT_EQ(BlinkStateNow().stop, 0);
  EXPECT_FALSE(TimerSet());
  BlinkTimerTick(kBlinkTimerId);  // a late tick on an empty list changes nothing
  EXPECT_EQ(BlinkStateNow().phase, kBlinkPhaseNormal);
  EXPECT_FALSE(TimerSet());
}

TEST_F(Blink, OnlyRunningStatesShowTheBlinkLook) {
  struct Row {
    uInt32 state;
    int32 kind;
  } rows[] = {{0, kDrawNormal}, {1, kDrawNormal}, {4, kDrawNormal}, {5, kDrawNormal},
              {2, kDrawBlinkOn}, {8, kDrawBlinkOn}, {6, kDrawBlinkOn}, {14, kDrawBlinkOn}};
  BlinkPanel b(window);
  BlinkSetOn(b.p.heap, b.num, 1);
  BlinkTimerTick(kBlinkTimerId);  // phase 35
  for (const Row &r : rows) {
    b.p.Rec()->execState = r.state;
    EXPECT_EQ(BlinkResolveKind(b.p.heap, b.num, kDrawNormal), r.kind) << r.state;
  }
  // Kinds 1 and 2 are taken as given; an unlisted control keeps 4.
  EXPECT_EQ(BlinkResolveKind(b.p.heap, b.num, kDrawBlinkOff), kDrawBlinkOff);
  EXPECT_EQ(BlinkResolveKind(b.p.heap, b.digital, kDrawNormal), kDrawNormal);
  // An idle VI's tick finds nothing running: the timer is not started again.
  b.p.Rec()->execState = 1;
  WKillTimer(kAppWind, kBlinkTimerId);
  BlinkTimerTick(kBlinkTimerId);
  EXPECT_FALSE(TimerSet());
}

TEST_F(Blink, ArrayElementsAndOtherHeapsDoNotBlink) {
  BlinkPanel b(window);
  const int32 array = b.p.Control(kClassArray, Rect{80, 20, 120, 120});
  const int32 elem = b.p.Array(array, kClassNumeric, Rect{85, 25, 115, 115}, Point{0, 0});
  BlinkSetOn(b.p.heap, elem, 1);
  EXPECT_FALSE(BlinkWhichList(b.p.heap, elem));
  EXPECT_EQ(BlinkStateNow().count, 0);
  // A panel of another kind of VI is refused.
  b.p.Rec()->viType = 0;
  BlinkSetOn(b.p.heap, b.num, 1);
  EXPECT_EQ(BlinkStateNow().count, 0);
  EXPECT_EQ(panelfix::Asserts(), 1);
}

TEST_F(Blink, ATransparentBlinkColourInvalidatesInsteadOfPainting) {
  Settings().key[kCfgBlinkBackColor] = static_cast<int32>(kTransparent);
  BlinkPanel b(window);
  Redraw(b);
  BlinkSetOn(b.p.heap, b.num, 1);
  Pump();
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  BlinkPanelPass(b.p.heap, kx::OHeapWord(b.p.heap, OHeapRoot(b.p.heap) + 4 * kRootBlinkListWord), kBlinkMsgBlink);
  kxplat::RECT u{};
  ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));
  EXPECT_EQ(u.top, 25);  // the digital display only
  EXPECT_EQ(u.bottom, 55);
  EXPECT_EQ(At(70, 40), kWhite);  // nothing painted
}

TEST_F(Blink, ADisposedPanelLeavesTheCount) {
  {
    BlinkPanel b(window);
    BlinkSetOn(b.p.heap, b.num, 1);
    EXPECT_EQ(BlinkStateNow().count, 1);
    BlinkRemovePanel(b.p.heap);
  }
  EXPECT_EQ(BlinkStateNow().count, 0);
  EXPECT_EQ(BlinkStateNow().stop, 1);
}

}  // namespace
