// Toolbar tips placing themselves around their anchor, their text updates,
// and the window monitor's lines.
#include <string>

#include "menufixture.h"
#include "toolbar.h"

namespace {

using namespace menufix;
using namespace kxplat;

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class TipTest : public MenuTest {
 protected:
  void TearDown() override {
    WHideTip();
    MenuTest::TearDown();
  }
  static Rect TipRect() {
    Rect r;
    WGetGlobalRect(WTipWindow(), &r);
    return r;
  }
};

TEST_F(TipTest, TipsStayClearOfTheirAnchorInsideTheWorkArea) {
  // One 1024 x 768 monitor; its work area ends at 740.
  struct Case {
    const char *name;
    Rect anchor;
    const char *where;  // "below", "above", "above or left"
  } const cases[] = {
      {"middle of the screen", Rect{300, 300, 320, 320}, "below"},
      {"bottom of the screen", Rect{715, 500, 737, 520}, "above"},
      {"bottom right corner", Rect{715, 990, 737, 1021}, "above or left"},
      {"top left corner", Rect{0, 0, 20, 20}, "below"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(WShowTip(P("Run the VI"), &c.anchor), 0) << c.name;
    const Rect t = TipRect();
    // Text 10 wide per character + 4 by the line + 2.
    EXPECT_EQ(RectWidth(&t), 10 * 6 + 4) << c.name;
    EXPECT_EQ(RectHeight(&t), 10 + 2) << c.name;
    EXPECT_GE(t.left, 3) << c.name;
    EXPECT_LE(t.right, 1024 - 3) << c.name;
    EXPECT_LE(t.bottom, 740 - 3) << c.name;
    const std::string where = c.where;
    if (where == "below") {
      EXPECT_EQ(t.top, c.anchor.bottom + 10) << c.name;
    } else if (where == "above") {
      EXPECT_EQ(t.bottom, c.anchor.top - 10) << c.name;
    } else {
      EXPECT_TRUE(t.bottom <= c.anchor.top || t.right <= c.anchor.left) << c.name;
    }
  }
  // The tip draws its text on its colour inside a black frame.
  Image img;
  ASSERT_TRUE(CopyClientImage(WGetSystemWindow(WTipWindow()), &img));
  EXPECT_EQ(img.At(0, 0), 0x000000u);
  EXPECT_EQ(img.At(1, 1), 0xFFFF80u);
}

TEST_F(TipTest, TextUpdatesGrowButNeverShrinkTheTip) {
  EXPECT_EQ(WHideTip(), 0);  // no tip
  const Rect anchor{300, 300, 320, 320};
  ASSERT_EQ(WShowTip(P("Abort"), &anchor), 0);
  const Rect first = TipRect();
  EXPECT_EQ(WSetTipText(P("Abort")), 0);  // the same text: nothing
  Rect now = TipRect();
  EXPECT_TRUE(DEqualRect(&first, &now));
  EXPECT_EQ(WSetTipText(P("Ab")), 0);  // shorter: the size stays
  now = TipRect();
  EXPECT_TRUE(DEqualRect(&first, &now));
  EXPECT_EQ(WSetTipText(P("Abort execution")), 0);  // longer: grows about the centre
  const Rect grown = TipRect();
  EXPECT_EQ(RectWidth(&grown), 15 * 6 + 4);
  EXPECT_EQ((grown.left + grown.right) / 2, (first.left + first.right) / 2);
  EXPECT_EQ(WHideTip(), 1);
  EXPECT_EQ(WTipWindow(), nullptr);
}

TEST_F(TipTest, TheWindowMonitorListsEveryWindow) {
  WInstallToolbar();
  WinNeighbourHooks().createWindowMonitor();
  Wind mon = WWindowMonitor();
  ASSERT_NE(mon, nullptr);
  uInt8 title[256];
  WGetTitle(mon, title);
  EXPECT_EQ(Text(title), "Window monitor");
  EXPECT_FALSE(WIsVisible(mon));
  char line[512];
  WMonitorLine(gAppWind, line, sizeof line);
  EXPECT_NE(std::string(line).find(" event handler (gAppWind)"), std::string::npos) << line;
  WMonitorLine(gWindowManager, line, sizeof line);
  EXPECT_NE(std::string(line).find("(gWindowManager)"), std::string::npos) << line;
  WMonitorLine(doc, line, sizeof line);
  const std::string text = line;
  EXPECT_EQ(text.substr(0, 5), " AVF_") << text;
  EXPECT_NE(text.find(" st:4 "), std::string::npos) << text;  // the document window's style
  EXPECT_NE(text.find("'test'"), std::string::npos) << text;
  // Shown, it draws its lines; each change of the windows invalidates it.
  WShow(mon);
  Pump();
  Image img;
  ASSERT_TRUE(CopyClientImage(WGetSystemWindow(mon), &img));
  int ink = 0;
  for (int x = 0; x < img.width; ++x) ink += img.At(x, 5) == 0x000000u;
  EXPECT_GT(ink, 10);
  WinNeighbourHooks().destroyWindowMonitor();
  EXPECT_EQ(WWindowMonitor(), nullptr);
}

}  // namespace
