// The Boolean's action from input scripts as tables: keys that set, clear
// and toggle it, and the mechanical actions of its button through press,
// drag and release.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kxboolact.h"
#include "ctldata.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winput.h"

namespace {

using panelheap::W;

// Registering at static initialisation puts both environments in place before googletest runs any
// test, and googletest then owns the objects. They are set up in order of registration, so the
// drawing environment comes before the types.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kDDO = kx::FourCC("DDO "), kCOSM = kx::FourCC("COSM");
using ctldata::gData;
using ctldata::kAt;

class BoolAction : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    data_ = std::make_unique<ctldata::Hooks>();
    InstallPanelWiring();
  }
  void TearDown() override {
    data_.reset();
    // Tracking state is kept outside the fixture, and a test may end in mid-drag without a
    // release, as the mechanical actions test does. Resetting it here keeps a held button out of
    // the next test.
    SetTrackingObj(nullptr, 0, nullptr, nullptr, 1);
    SwapTrackingValue(0, nullptr, 1);
    PanelFixture::TearDown();
  }
  // A Boolean with its face (part 21) at 10,10-30,50 on a panel in run mode.
  struct Bool {
    // Declared first because the constructor builds b and face on this panel. It also outlives the
    // destructor body, so TMDisposeVI still has a VI to work on.
    panelheap::Panel p;
    int32 b = 0, face = 0;
    explicit Bool(int32 flags) {
      EXPECT_EQ(TMNewVI(p.VI()), 0);
      int32 dco = 0;
      b = p.Control(kClassBoolean, Rect{10, 10, 30, 50}, &dco, flags);
      tdtest::Bytes td = tdtest::TD("bool");
      const TypeID id = TMAddTypeDesc(p.heap, td.data());
      // The control and its dco each have a typeDesc of their own, so the same id goes into both
      // records.
      kx::ObjRec<DataDisplayObjectRec>(p.heap, b)->typeDesc = id;
      kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
      face = p.Part(b, p.Make(kClassMultiCosmetic, Rect{10, 10, 30, 50}), kPartBoolFace);
    }
    ~Bool() { TMDisposeVI(p.VI()); }
    // Sends the key straight to the Boolean as message 15, with a one-step path closed by an empty
    // step, and returns the reply bits for the caller to test.
    int32 Key(int32 key, int32 ch) {
      WEvent e{};
      e.kind = weKey;
      e.data[kEvWordKey] = key;
      e.data[kEvWordChar] = ch;
      HitReply r{};
      r.event = &e;
      ObjPathStep path[2] = {{b, kDDO, kSelf, 0}, {}};
      return ObjSendDoit(p.heap, b, 15, path, &r);
    }
    // Sends message 14 with a path that leads through the Boolean's parts to its face. The path
    // names the face even when the point lies outside it, which is how a drag off the button is
    // played.
    int32 Mouse(int32 phase, Point where) {
      HitReply r{};
      r.phase = phase;
      r.where = where;
      ObjPathStep path[3] = {{b, kDDO, kParts, 0}, {face, kCOSM, kSelf, 0}, {}};
      return ObjSendDoit(p.heap, b, 14, path, &r);
    }
  };
  std::unique_ptr<ctldata::Hooks> data_;
};

TEST_F(BoolAction, KeysSetClearAndToggle) {
  struct Row {
    uInt8 before;
    int32 key, ch;
    uInt8 after;
  } rows[] = {
      {0, vkAscii, 'T', 1}, {1, vkAscii, 'T', 1}, {0, vkAscii, 't', 1}, {0, vkAscii, '1', 1},
      {0, vkAscii, '+', 1}, {1, vkAscii, 'F', 0}, {1, vkAscii, 'f', 0}, {1, vkAscii, '0', 0},
      {1, vkAscii, '-', 0}, {0, vkAscii, ' ', 1}, {1, vkAscii, ' ', 0}, {0, vkAscii, 13, 1},
      {1, vkAscii, 10, 0},  {0, vkEnter, 0, 1},   {0, vkAscii, 'x', 0}, {1, vkAscii, 'q', 1},
  };
  for (const Row &r : rows) {
    Bool b(0);
    gData[kAt] = r.before;
    const int32 result = b.Key(r.key, r.ch);
    EXPECT_EQ(gData[kAt], r.after) << r.key << " " << r.ch;
    // Bit 0x8 reports a changed value, not an accepted key: 'T' on 1 leaves it clear, while a
    // space on 1 gives 0 and sets it.
    EXPECT_EQ((result & 0x8) != 0, r.before != r.after) << r.key << " " << r.ch;
  }
  // A disabled Boolean outside edit mode takes no keys.
  Bool d(kPFlagDisabled);
  // Starting from 0 makes the check count, since an accepted 'T' would leave 1.
  gData[kAt] = 0;
  d.Key(vkAscii, 'T');
  EXPECT_EQ(gData[kAt], 0);
}

TEST_F(BoolAction, MechanicalActionsThroughPressDragAndRelease) {
  // Points are vertical first: 20,20 lies inside the face, 100,200 beyond it both ways.
  constexpr Point kIn{20, 20}, kOut{100, 200};
  // The value is the one expected after the step. Phase 1 presses, 3 drags, 2 releases and 5
  // cancels.
  struct Step {
    int32 phase;
    Point where;
    uInt8 value;
  };
  struct Row {
    const char *what;
    int32 flags;
    std::vector<Step> steps;
  } rows[] = {
      {"switch when pressed", 0, {{1, kIn, 1}, {2, kIn, 1}, {1, kIn, 0}, {2, kIn, 0}}},
      {"switch until released", kBoolSwitchWhenPressed, {{1, kIn, 1}, {3, kIn, 1}, {2, kIn, 0}}},
      {"switch until released, cancelled", kBoolSwitchWhenPressed, {{1, kIn, 1}, {5, kIn, 0}}},
      {"switch and stay", kBoolSwitchWhenPressed | kBoolStaysOnRelease, {{1, kIn, 1}, {2, kIn, 1}}},
      {"latch when released", kBoolLatchWhenReleased, {{1, kIn, 0}, {3, kIn, 0}, {2, kIn, 1}}},
      {"latch dragged off", kBoolLatchWhenReleased, {{1, kIn, 0}, {3, kOut, 0}, {2, kOut, 0}}},
      {"latch dragged off and back", kBoolLatchWhenReleased, {{1, kIn, 0}, {3, kOut, 0}, {3, kIn, 0}, {2, kIn, 1}}},
  };
  for (const Row &r : rows) {
    // One Boolean serves all steps of a row, because the value and the press carry over: with
    // flags 0 the first press gives 1 and the second gives 0.
    Bool b(r.flags);
    gData[kAt] = 0;
    for (size_t i = 0; i < r.steps.size(); ++i) {
      b.Mouse(r.steps[i].phase, r.steps[i].where);
      EXPECT_EQ(gData[kAt], r.steps[i].value) << r.what << " step " << i;
    }
  }
  // Dragged off, the latch no longer holds the button pressed.
  Bool b(kBoolLatchWhenReleased);
  // The two reads expect 1 and then 0, each the opposite of what held contains beforehand, so a
  // call that wrote nothing would fail.
  int32 held = 0;
  b.Mouse(1, kIn);
  SwapTrackingValue(0, &held, 0);
  EXPECT_EQ(held, 1);
  b.Mouse(3, kOut);
  SwapTrackingValue(0, &held, 0);
  EXPECT_EQ(held, 0);
}

}  // namespace

namespace {

// In a running dialog the navigation keys move the focus on (unless the
// dialog click-focus setting keeps it), and key 42 toggles an enabled
// Boolean.
TEST_F(BoolAction, DialogNavigationKeysAndClickFocus) {
  // Static, so the lambda can read it without a capture and sees the value each row assigns.
  static bool clickFocus = false;
  PanelHooks().dlgClickFocus = [] { return Bool32{clickFocus}; };
  struct Row {
    bool dialog, clickFocus;
    int32 key;
    bool moveOn;
    uInt8 after;
  } rows[] = {
      {true, false, 38, true, 0},  {true, false, 42, true, 1},   {true, true, 38, false, 0},
      {false, false, 38, false, 0}, {true, false, 43, true, 0},
  };
  for (const Row &r : rows) {
    Bool b(0);
    clickFocus = r.clickFocus;
    W(b.p.heap, OHeapRoot(b.p.heap), 4 * kRootDialogWord) = r.dialog ? 1 : 0;
    gData[kAt] = 0;
    const int32 result = b.Key(r.key, 0);
    // Bit 0x800 asks for the focus to move on and is independent of the value: key 42 in a dialog
    // sets it and turns 0 into 1, key 43 sets it and leaves 0.
    EXPECT_EQ((result & 0x800) != 0, r.moveOn) << r.key << " dialog " << r.dialog << " click " << r.clickFocus;
    EXPECT_EQ(gData[kAt], r.after) << r.key;
    W(b.p.heap, OHeapRoot(b.p.heap), 4 * kRootDialogWord) = 0;
  }
  // The hook table outlasts the test. The EXPECT checks above do not return early, so a failed row
  // still reaches this reset.
  PanelHooks().dlgClickFocus = nullptr;
}

}  // namespace
