// A breakpoint frame and a highlighting value box drawn into a real window,
// read back from the window's pixels.
#include <cstdint>
#include <memory>

#include "font.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgtextedit.h"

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

TEST_F(BreakpointFrame, ValueBoxIsTextOnWhiteInAFrameOfTheTypesColour) {
  kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  ASSERT_EQ(TXInitText(), mgNoErr);
  // A grey ground shows where the box is.
  DSelectNormPen(0x808080, 0x808080);
  const Rect all{0, 0, 150, 200};
  DPaintRect(&all);
  Point size{0, 0};
  TTextSize(reinterpret_cast<const uInt8 *>("3.14"), 4, gAppFont, &size);
  ASSERT_GT(size.h, 4);
  ASSERT_GT(size.v, 4);
  const Point hot{60, 40};  // v, h
  ExecDrawValueBox(hot, "3.14", 0x0000FF);
  ExecDrawValueBox(Point{100, 40}, "", 0x0000FF);  // an empty text draws nothing
  kxplat::Image img = Pixels();
  const int top = 60 - size.v / 2, left = 40, right = 40 + size.h, bottom = top + size.v;
  auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  // The frame one pixel outside the box, in the colour.
  EXPECT_EQ(at(left - 1, 60), 0x0000FFu);
  EXPECT_EQ(at(right, 60), 0x0000FFu);
  EXPECT_EQ(at(left + 2, top - 1), 0x0000FFu);
  EXPECT_EQ(at(left + 2, bottom), 0x0000FFu);
  // Inside: white ground with dark text; outside the frame the grey.
  int white = 0, dark = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      white += at(x, y) == 0xFFFFFFu;
      dark += at(x, y) == 0x000000u;
    }
  EXPECT_GT(white, 0);
  EXPECT_GT(dark, 0);
  EXPECT_EQ(at(left - 2, 60), 0x808080u);
  EXPECT_EQ(at(left + 2, 100), 0x808080u);
  TXFinishText();
  kxplat::SetFontBackend(nullptr);
}

}  // namespace
