// The front-panel controls in the started engine: start-up installs the
// empty tag list that tag controls and the loader take, shut-down disposes
// it, and the blinking routines are the ones the layers below call.
#include <gtest/gtest.h>

#include <cstring>

#include "appenv.h"
#include "execneighbours.h"
#include "kxappinit.h"
#include "kxblink.h"
#include "kxcolormenu.h"
#include "kxclose.h"
#include "kxload.h"
#include "kxslide.h"
#include "kxenginewiring.h"
#include "kxloadmethods.h"
#include "kxtaglist.h"
#include "mgmemory.h"
#include "shellneighbours.h"

namespace {

class ControlsWiring : public apptest::AppEnvTest {
 protected:
  void StartEngine() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
  }
};

TEST_F(ControlsWiring, StartUpInstallsTheTagListAndShutDownDisposesIt) {
  StartEngine();
  const int32 list = TagListWord();
  ASSERT_NE(list, 0);
  // Tags loaded from files take the engine's list and item procedure.
  ASSERT_NE(LoadMethodHooks().tagTable, nullptr);
  EXPECT_EQ(LoadMethodHooks().tagTable(), list);
  EXPECT_EQ(LoadMethodHooks().tagCallback(), TagItemProcWord());
  UHandle h = AZNewHClr(9);
  const int32 one = 1;
  std::memcpy(*h, &one, 4);
  EXPECT_EQ(InstallTagList(h), 0);
  EXPECT_EQ(TagListItemProc(nullptr, 0, list, nullptr, nullptr, -1), 1);
  AZDisposeHandle(h);
  AppCleanup();
  EXPECT_EQ(TagListWord(), 0);
}

TEST_F(ControlsWiring, StartUpLoadsTheColourMenusTables) {
  StartEngine();
  struct Row {
    int32 id, columns, count;
  } rows[] = {{kCMTableBW, 3, 3}, {kCMTable16, 6, 16}, {kCMTable16Mapped, 6, 16}, {kCMTable256, 18, 256}};
  for (const Row &r : rows) {
    const ColorTable *t = ColorMenuTableOf(r.id);
    ASSERT_NE(t, nullptr) << r.id;
    EXPECT_EQ(t->columns, r.columns) << r.id;
    EXPECT_EQ(t->Count(), r.count) << r.id;
  }
  EXPECT_EQ(ColorMenuTableOf(kCMTable16)->colours[9], 0xFF0000u);
  EXPECT_EQ(ColorMenuRecentCapacity(), 14);  // the 256-colour table's empty cells
  EXPECT_EQ(ColorMenuTableId(8, 0), kCMTable256);
  // A pick from the 256-colour table at depth 8, then finished.
  ColorMenuSetup(0, 0xFFFFFF, kCMFollowFg, 8, nullptr, 0);
  ColorMenuSelect(2);
  EXPECT_EQ(ColorMenuNow().fg, 0x000033u);
  ColorMenuSelect(0);  // off the grid: the start colour again
  EXPECT_EQ(ColorMenuNow().fg, 0u);
  ColorMenuSelect(2);
  ColorMenuFinish(2);
  EXPECT_EQ(ColorMenuRecent(), (std::vector<DColor>{0x000033}));
  AppCleanup();
  EXPECT_EQ(ColorMenuTableOf(kCMTable16), nullptr);
}

TEST_F(ControlsWiring, TheLayersBelowReachTheBlinkingRoutines) {
  StartEngine();
  EXPECT_EQ(BlinkStateNow().count, 0);
  EXPECT_EQ(BlinkStateNow().phase, kBlinkPhaseNormal);
  EXPECT_EQ(SlideHooks().blinkResolveKind, &BlinkResolveKind);
  EXPECT_EQ(CloseNeighbourHooks().stopHeapBlink, &BlinkRemovePanel);
  EXPECT_EQ(LoadNeighbourHooks().panelLoaded, &BlinkAddPanelCount);
  ASSERT_NE(ExecNeighboursOf().startBlinkTimer, nullptr);
  ExecNeighboursOf().startBlinkTimer();  // nothing blinks: no timer
  EXPECT_EQ(BlinkStateNow().stop, 0);
  AppCleanup();
}

}  // namespace
