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
#include "mainchain.h"
#include "mgdraw.h"
#include "mgimage.h"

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

// The subVI glyphs of the main resource file drawn over a node's icon: the
// badge in the top right corner, the icon showing through elsewhere.
ResFileRefNum gMainRfn = 0;

class SubVIGlyphs : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    IInitImageMgr(350);
    gMainRfn = drawfix::OpenMainResources();
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = gMainRfn;
  }
  void TearDown() override {
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    RCloseFile(gMainRfn);
    ICloseImageMgr();
    DrawTest::TearDown();
  }
};

TEST_F(SubVIGlyphs, EachGlyphIsABadgeOverTheIcon) {
  constexpr uint32_t kIconBlue = 0x0000FF;
  struct Probe {
    int x, y;  // inside the badge's frame
    bool black;
  };
  struct Case {
    int32 glyph;
    Probe on, off;
  } const cases[] = {
      {kGlyphHoldsSubVI, {9, 5, true}, {9, 2, false}},       // an arrow
      {kGlyphPausedWindow, {5, 2, true}, {5, 6, false}},     // a window with its title bar
      {kGlyphSubVIPaused, {3, 5, true}, {5, 5, false}},      // pause bars
      {kGlyphSuspendWhenCalled, {5, 2, true}, {5, 5, false}},  // a hollow square
      {kGlyphSuspended, {5, 5, true}, {1, 5, false}},        // a filled square
      {kGlyphCallerWaits, {5, 5, true}, {1, 5, false}},      // an hourglass
  };
  int k = 0;
  for (const Case &c : cases) {
    const int16 left = int16(10 + 60 * (k % 3)), top = int16(10 + 50 * (k / 3));
    ++k;
    const Rect icon{top, left, int16(top + 32), int16(left + 32)};
    DSelectNormPen(kIconBlue, kIconBlue);
    DPaintRect(&icon);
    ASSERT_TRUE(DrawSubVINodeGlyph(&icon, c.glyph)) << c.glyph;
    kxplat::Image img = Pixels();
    auto at = [&](int x, int y) { return img.At(left + x, top + y) & 0xFFFFFF; };
    EXPECT_EQ(at(18, 0), 0u) << c.glyph;    // the badge's frame
    EXPECT_EQ(at(31, 13), 0u) << c.glyph;
    EXPECT_EQ(at(19, 1), 0xFFFFFFu) << c.glyph;  // its white inside
    EXPECT_EQ(at(5, 20), kIconBlue) << c.glyph;   // the icon shows through
    EXPECT_EQ(at(25, 20), kIconBlue) << c.glyph;
    EXPECT_EQ(at(19 + c.on.x, 1 + c.on.y), 0u) << c.glyph;
    EXPECT_EQ(at(19 + c.off.x, 1 + c.off.y), 0xFFFFFFu) << c.glyph;
  }
  // Not a glyph, or no image: nothing is drawn.
  EXPECT_FALSE(DrawSubVINodeGlyph(nullptr, kGlyphSuspended));
  const Rect icon{100, 150, 132, 182};
  EXPECT_FALSE(DrawSubVINodeGlyph(&icon, 7020));
  *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
  EXPECT_FALSE(DrawSubVINodeGlyph(&icon, kGlyphSuspended));
}

}  // namespace
