// A breakpoint frame drawn into a real window: a red double outline, read
// back from the window's pixels.
#include <cstdint>

#include "draw/drawfixture.h"
#include "kxbreakpts.h"
#include "mgdraw.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class BreakpointFrame : public drawfix::DrawTest {};

TEST_F(BreakpointFrame, RedDoubleOutline) {
  const Rect node{20, 30, 60, 90};
  DrawBreakpointFrame(&node);
  kxplat::Image img = Pixels();
  auto red = [&](int x, int y) { return (img.At(x, y) & 0xFFFFFF) == kBreakpointColour; };
  // Both outlines on every side, a gap between them, the inside untouched.
  for (int y : {25, 40, 55}) {
    EXPECT_TRUE(red(30, y)) << y;
    EXPECT_TRUE(red(32, y)) << y;
    EXPECT_FALSE(red(31, y)) << y;
    EXPECT_TRUE(red(89, y)) << y;
    EXPECT_TRUE(red(87, y)) << y;
  }
  for (int x : {40, 60, 80}) {
    EXPECT_TRUE(red(x, 20)) << x;
    EXPECT_TRUE(red(x, 22)) << x;
    EXPECT_TRUE(red(x, 59)) << x;
    EXPECT_TRUE(red(x, 57)) << x;
  }
  EXPECT_FALSE(red(60, 40));
  EXPECT_FALSE(red(29, 40));
  EXPECT_FALSE(red(60, 19));
  EXPECT_EQ(img.At(60, 40) & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
