// The drawing manager as the program installs it: AppInit's colour step
// reads the colour tables of the built main resource file into the
// application palette (which lives until the managers stop).
#include "appenv.h"
#include "colortables.h"
#include "kxappinit.h"
#include "kxdrawwiring.h"
#include "kxmain.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "winneighbours.h"

namespace {

class DrawWiring : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    savedWin_ = WinNeighbourHooks();
  }
  void TearDown() override {
    WinNeighbourHooks() = savedWin_;
    AppEnvTest::TearDown();
  }
  WinNeighbours savedWin_;
};

TEST_F(DrawWiring, AppInitLoadsTheColourTablesAndStartsTheTextManager) {
  Config(KX_MAIN_RSC, "");
  Start();
  InstallDrawWiring();
  EXPECT_EQ(kx::draw::AppPalette(), 0u);
  ASSERT_EQ(AppInit(), 0);
  EXPECT_NE(kx::draw::AppPalette(), 0u) << "the colour step read 'PALT' and the colour lists";
  // The font step started the text manager: the application font measures.
  EXPECT_GT(TTextWidth(reinterpret_cast<const uInt8 *>("Speed"), 5, gAppFont), 0);
  AppCleanup();
}

}  // namespace
