// Drawing ports, pens, primitives and regions, with the window's pixels
// read back: which pixels each primitive covers, wide pens, xor frames,
// arcs, scrolling, the transparent pen, the pen table and its colour cache.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "drawfixture.h"
#include "failurelog.h"
#include "mgfont.h"
#include "png.h"

using namespace drawfix;

namespace {

const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

constexpr std::uint32_t kBlackPixel = 0x000000, kWhitePixel = 0xFFFFFF;

using PixelSet = std::set<std::pair<int, int>>;

// The pixels of the image that differ from white.
PixelSet Marked(const kxplat::Image &img) {
  PixelSet out;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.At(x, y) != kWhitePixel) out.insert({x, y});
  return out;
}

PixelSet Span(int h0, int v0, int h1, int v1) {  // inclusive
  PixelSet out;
  for (int v = v0; v <= v1; ++v)
    for (int h = h0; h <= h1; ++h) out.insert({h, v});
  return out;
}

PixelSet Ring(const Rect &r, int w) {
  PixelSet out;
  for (int v = r.top; v < r.bottom; ++v)
    for (int h = r.left; h < r.right; ++h)
      if (h < r.left + w || h >= r.right - w || v < r.top + w || v >= r.bottom - w) out.insert({h, v});
  return out;
}

void Clear() {
  DSelectNormPen(kDColorWhite, kDColorWhite);
  const Rect all{0, 0, 150, 200};
  DPaintRect(&all);
}

TEST_F(DrawTest, LinesIncludeBothEndsAndLeaveThePenAtTheEnd) {
  struct Case {
    const char *what;
    int h0, v0;
    int (*draw)();
    PixelSet pixels;
    int penH, penV;
  } cases[] = {
      {"DLine(5, 0)", 10, 10, [] { return DLine(5, 0); }, Span(10, 10, 15, 10), 15, 10},
      {"DLine(-5, 0)", 20, 10, [] { return DLine(-5, 0); }, Span(15, 10, 20, 10), 15, 10},
      {"DLine(0, 4)", 10, 10, [] { return DLine(0, 4); }, Span(10, 10, 10, 14), 10, 14},
      {"DLine(0, -4)", 10, 10, [] { return DLine(0, -4); }, Span(10, 6, 10, 10), 10, 6},
      {"DLineTo its own position", 40, 40, [] { return DLineTo(40, 40); }, Span(40, 40, 40, 40), 40, 40},
      {"DLine(3, 3)", 10, 10, [] { return DLine(3, 3); },
       PixelSet{{10, 10}, {11, 11}, {12, 12}, {13, 13}}, 13, 13},
      {"DSetPixel", 0, 0, [] { return DSetPixel(30, 31); }, Span(30, 31, 30, 31), 30, 31},
      {"DMHLineTo horizontal first", 10, 10, [] { return DMHLineTo(20, 15, 0); },
       [] {
         PixelSet p = Span(10, 10, 20, 10);
         p.merge(Span(20, 11, 20, 15));
         return p;
       }(),
       20, 15},
      {"DMHLine vertical first", 10, 10, [] { return DMHLine(-4, 3, 1); },
       [] {
         PixelSet p = Span(10, 10, 10, 13);
         p.merge(Span(6, 13, 9, 13));
         return p;
       }(),
       6, 13},
  };
  for (const Case &c : cases) {
    Clear();
    DSelectNormPen(kDColorBlack, kDColorBlack);
    DMoveTo(c.h0, c.v0);
    c.draw();
    EXPECT_EQ(Marked(Pixels()), c.pixels) << c.what;
    EXPECT_EQ(gPort.penH, c.penH) << c.what;
    EXPECT_EQ(gPort.penV, c.penV) << c.what;
  }
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

// A clip set through the drawing port holds lines as it holds fills, and
// clearing it gives the whole port back.
TEST_F(DrawTest, ThePortClipHoldsLinesAndFills) {
  struct Case {
    const char *what;
    int (*draw)();
  } cases[] = {
      {"DLineTo", [] {
         DMoveTo(0, 20);
         return DLineTo(60, 20);
       }},
      {"DPaintRect", [] {
         const Rect r{20, 0, 21, 61};
         return DPaintRect(&r);
       }},
      {"DFrameRect", [] {
         const Rect r{20, 0, 40, 61};
         return DFrameRect(&r);
       }},
  };
  const Rect clip{10, 10, 30, 30};
  for (const Case &c : cases) {
    Clear();
    DSelectNormPen(kDColorBlack, kDColorBlack);
    DSetPortClip(&clip);
    c.draw();
    DSetPortClip(nullptr);
    for (const auto &[h, v] : Marked(Pixels()))
      EXPECT_TRUE(h >= clip.left && h < clip.right && v >= clip.top && v < clip.bottom)
          << c.what << " drew (" << h << ", " << v << ") outside the clip";
    EXPECT_FALSE(Marked(Pixels()).empty()) << c.what;
  }
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DMoveTo(0, 20);
  DLineTo(60, 20);
  EXPECT_EQ(Marked(Pixels()), Span(0, 20, 60, 20)) << "the clip cleared";
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(DrawTest, PolylinesSetTheirLastPixel) {
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  const Point points[] = {{10, 10}, {10, 20}, {15, 20}};  // v, h
  DPolyLine(points, 2);
  PixelSet want = Span(10, 10, 20, 10);
  want.merge(Span(20, 11, 20, 15));
  EXPECT_EQ(Marked(Pixels()), want);
  EXPECT_EQ(gPort.penH, 20);
  EXPECT_EQ(gPort.penV, 15);
  Clear();
  DPolyLine(points, 0);  // no segment: nothing
  EXPECT_TRUE(Marked(Pixels()).empty());
}

TEST_F(DrawTest, FramesSitInsideTheirRectangleWithoutOverlap) {
  const int32 pen = WidePen(2);
  ASSERT_GT(pen, 2);
  Clear();
  DSelectPen(pen, kDColorBlack, kDColorWhite);
  const Rect r{20, 30, 30, 40};
  DFrameRect(&r);
  EXPECT_EQ(Marked(Pixels()), Ring(r, 2));

  // In xor each pixel of the ring is inverted once: twice restores any
  // background.
  Clear();
  DSelectNormPen(0xFF0000, 0xFF0000);
  const Rect under{15, 25, 35, 35};
  DPaintRect(&under);
  const kxplat::Image before = Pixels();
  const int32 xorPen = WidePen(2, kPenXor);
  DSelectPen(xorPen, kDColorBlack, kDColorWhite);
  DFrameRect(&r);
  const kxplat::Image once = Pixels();
  EXPECT_EQ(once.At(30, 20), 0x00FFFFu);  // red inverted
  EXPECT_EQ(once.At(32, 22), 0xFF0000u);  // inside the ring: untouched
  EXPECT_EQ(once.At(38, 20), kBlackPixel);  // white inverted
  DFrameRect(&r);
  EXPECT_EQ(Pixels().pixels, before.pixels);

  // Width 0 frames nothing; an empty rectangle draws nothing.
  Clear();
  const int32 none = WidePen(0);
  DSelectPen(none, kDColorBlack, kDColorWhite);
  DFrameRect(&r);
  DSelectPen(pen, kDColorBlack, kDColorWhite);
  const Rect empty{20, 30, 20, 40};
  DFrameRect(&empty);
  EXPECT_TRUE(Marked(Pixels()).empty());
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(DrawTest, WidePensInsetPaintedShapes) {
  struct Case {
    int width;
    PixelSet painted;
  } cases[] = {{1, Span(20, 20, 39, 39)}, {2, Span(21, 21, 38, 38)}, {4, Span(22, 22, 37, 37)}};
  const Rect r{20, 20, 40, 40};
  for (const Case &c : cases) {
    Clear();
    DSelectPen(WidePen(c.width), kDColorBlack, kDColorWhite);
    DPaintRect(&r);
    EXPECT_EQ(Marked(Pixels()), c.painted) << c.width;
  }
  // An inverted rectangle is a consistency failure.
  const Rect inverted{20, 40, 40, 20};
  DPaintRect(&inverted);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

TEST_F(DrawTest, ArcsRunClockwiseFromTwelveOClock) {
  const Rect r{20, 20, 61, 61};  // centre (40, 40)
  struct Case {
    int start, arc;
    bool (*inQuarter)(int h, int v);
  } cases[] = {
      {0, 90, [](int h, int v) { return h >= 38 && v <= 41; }},    // 12 to 3 o'clock
      {0, -90, [](int h, int v) { return h <= 41 && v <= 41; }},   // 9 to 12 o'clock
      {90, 90, [](int h, int v) { return h >= 38 && v >= 38; }},   // 3 to 6 o'clock
      {-90, 450, [](int h, int v) { return h <= 41 && v <= 41; }},  // whole turns count once
  };
  for (const Case &c : cases) {
    Clear();
    DSelectNormPen(kDColorBlack, kDColorBlack);
    DMoveTo(5, 5);
    DFrameArc(&r, c.start, c.arc);
    const PixelSet marked = Marked(Pixels());
    EXPECT_GT(marked.size(), 20u) << c.start << "+" << c.arc;
    for (const auto &[h, v] : marked) EXPECT_TRUE(c.inQuarter(h, v)) << c.start << "+" << c.arc << ": " << h << "," << v;
    EXPECT_EQ(gPort.penH, 5);  // arcs leave the pen alone
  }
  // The ends lie on the box where the rays leave it.
  const kxplat::POINT top = kx::draw::ArcPoint(r, 0), right = kx::draw::ArcPoint(r, 90);
  EXPECT_EQ(top.x, 39);
  EXPECT_EQ(top.y, 20);
  EXPECT_EQ(right.x, 61);
  EXPECT_EQ(right.y, 39);

  // A painted wedge fills its quarter.
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DPaintArc(&r, 0, 90);
  const kxplat::Image img = Pixels();
  EXPECT_EQ(img.At(48, 30), kBlackPixel);
  EXPECT_EQ(img.At(30, 30), kWhitePixel);
  EXPECT_EQ(img.At(48, 50), kWhitePixel);
}

TEST_F(DrawTest, ScrollingMovesPixelsAndPaintsWhatItUncovers) {
  const Rect r{20, 20, 60, 60};
  // A black column at h 25; moved 5 to the right, the left strip painted red.
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DMoveTo(25, 20);
  DLineTo(25, 59);
  DScrollRect(&r, 5, 0, 0, 0xFF0000, 0xFF0000);
  kxplat::Image img = Pixels();
  EXPECT_EQ(img.At(30, 40), kBlackPixel);
  EXPECT_EQ(img.At(20, 40), 0xFF0000u);  // uncovered
  EXPECT_EQ(img.At(24, 40), 0xFF0000u);
  EXPECT_EQ(img.At(25, 40), kWhitePixel);  // what was at 20
  EXPECT_EQ(img.At(19, 40), kWhitePixel);  // outside the rectangle
  EXPECT_EQ(img.At(60, 40), kWhitePixel);

  // Up by 10: the bottom rows uncovered.
  Clear();
  DScrollRect(&r, 0, -10, 0, 0x0000FF, 0x0000FF);
  img = Pixels();
  EXPECT_EQ(img.At(40, 49), kWhitePixel);
  EXPECT_EQ(img.At(40, 50), 0x0000FFu);
  EXPECT_EQ(img.At(40, 59), 0x0000FFu);
  EXPECT_EQ(img.At(40, 60), kWhitePixel);

  // As far as the height or more: nothing can move, the whole rectangle is
  // painted, and with the flag redrawn.
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DMoveTo(25, 20);
  DLineTo(25, 59);
  DScrollRect(&r, 0, 40, 1, 0x00FF00, 0x00FF00);
  EXPECT_EQ(Marked(Pixels()), Span(20, 20, 59, 59));
  img = Pixels();
  EXPECT_EQ(img.At(25, 40), 0x00FF00u);
  EXPECT_EQ(img.At(59, 59), 0x00FF00u);
  WRestore(saved);
  Pump();
  WSetup(window, &saved);
  int draws = 0;
  for (const winfix::Seen &s : winfix::SeenEvents()) draws += s.window == window && s.kind == weWindDraw;
  EXPECT_GE(draws, 1);

  // A transparent fill paints nothing.
  Clear();
  DScrollRect(&r, 0, 40, 0, kDColorTransparent, kDColorTransparent);
  EXPECT_TRUE(Marked(Pixels()).empty());
}

TEST_F(DrawTest, TheTransparentNormalPenOnlyMoves) {
  Clear();
  DSelectNormPen(kDColorTransparent, kDColorTransparent);
  DMoveTo(10, 10);
  DLine(5, 0);
  EXPECT_EQ(gPort.penH, 15);
  DLineTo(15, 40);
  EXPECT_EQ(gPort.penV, 40);
  DSetPixel(3, 4);
  EXPECT_EQ(gPort.penH, 3);
  DMove(2, 2);
  EXPECT_EQ(gPort.penH, 5);
  EXPECT_EQ(gPort.penV, 6);
  const Rect r{20, 20, 40, 40};
  DPaintRect(&r);
  DFrameRect(&r);
  DPaintOval(&r);
  DFrameArc(&r, 0, 90);
  DGrayOutRect(&r, kDColorBlack);
  EXPECT_TRUE(Marked(Pixels()).empty());
  // The next selection draws again.
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DPaintRect(&r);
  EXPECT_EQ(Marked(Pixels()), Span(20, 20, 39, 39));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(DrawTest, GreyingOutPaintsEveryOtherPixel) {
  Clear();
  const Rect r{10, 10, 30, 30};
  DGrayOutRect(&r, 0x0000FF);
  const kxplat::Image img = Pixels();
  int blue = 0;
  for (int v = 10; v < 30; ++v) {
    for (int h = 10; h < 30; ++h) {
      const std::uint32_t p = img.At(h, v);
      EXPECT_TRUE(p == 0x0000FFu || p == kWhitePixel);
      blue += p == 0x0000FFu;
      if (h > 10) {
        EXPECT_NE(p, img.At(h - 1, v)) << h << "," << v;  // a checkerboard
      }
    }
  }
  EXPECT_EQ(blue, 200);
  EXPECT_EQ(Marked(img).size(), 200u);  // nothing outside
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(DrawTest, PatternedPensDrawTheirPatternInForeAndBack) {
  PenState p{};
  p.fore = 0xFF0000;
  p.back = 0x0000FF;
  std::memcpy(p.pattern, StdPatterns[3], 8);  // light: 88 22 ...
  const int32 pen = DNewPen(-1, kPenFore | kPenBack | kPenPattern, &p);
  Clear();
  DSelectPen(pen, 0, 0);
  const Rect r{0, 0, 8, 8};
  DPaintRect(&r);
  const kxplat::Image img = Pixels();
  int red = 0;
  for (int v = 0; v < 8; ++v)
    for (int h = 0; h < 8; ++h) {
      EXPECT_TRUE(img.At(h, v) == 0xFF0000u || img.At(h, v) == 0x0000FFu);
      red += img.At(h, v) == 0xFF0000u;
    }
  EXPECT_EQ(red, 16);  // two set bits in each row
}

TEST_F(DrawTest, BitCopiesDrawOneBitPixelsInForeAndBack) {
  Clear();
  const uInt8 bits[] = {0xF0, 0x00, 0x0F, 0x00};  // rows padded to 16 bits
  BitCopyRec rec{2, Rect{0, 0, 2, 8}, Rect{10, 10, 12, 18}, 1, 0xFF0000, 0x0000FF, 0, 0};
  DDrawBits(&rec, nullptr, bits);
  kxplat::Image img = Pixels();
  for (int h = 10; h < 18; ++h) {
    EXPECT_EQ(img.At(h, 10), h < 14 ? 0xFF0000u : 0x0000FFu) << h;
    EXPECT_EQ(img.At(h, 11), h < 14 ? 0x0000FFu : 0xFF0000u) << h;
  }
  EXPECT_EQ(img.At(18, 10), kWhitePixel);
  // Stretched to twice the size.
  Clear();
  rec.dest = Rect{10, 10, 14, 26};
  DDrawBits(&rec, nullptr, bits);
  img = Pixels();
  EXPECT_EQ(img.At(17, 11), 0xFF0000u);
  EXPECT_EQ(img.At(18, 11), 0x0000FFu);
  EXPECT_EQ(img.At(18, 12), 0xFF0000u);
  // Both colours transparent, or no pixels: nothing.
  Clear();
  rec.fore = rec.back = kDColorTransparent;
  DDrawBits(&rec, nullptr, bits);
  rec.fore = 0;
  rec.source = Rect{0, 0, 0, 8};
  kx::SetDebugging(true);
  DDrawBits(&rec, nullptr, bits);
  kx::SetDebugging(false);
  EXPECT_TRUE(Marked(Pixels()).empty());
  bool said = false;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    said |= f.text.find("DDrawBits: width &/or height <= 0. Can't create pcdata.") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(DrawTest, BitCopiesReadDeepPixelsInTheEngineOrder) {
  // Red, green, blue pixels as the engine lays them out at each deep depth:
  // 16 bits big-endian 5-5-5, 24 bits red first, 32 bits a zero byte first.
  struct Case {
    int16 depth;
    std::vector<uInt8> row;
  };
  const Case cases[] = {
      {16, {0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F, 0, 0}},
      {24, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0}},
      {32, {0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Clear();
    BitCopyRec rec{static_cast<int32>(c.row.size()), Rect{0, 0, 1, 3}, Rect{10, 10, 11, 13}, c.depth, 0, 0xFFFFFF, 0, 0};
    DDrawBits(&rec, nullptr, c.row.data());
    const kxplat::Image img = Pixels();
    EXPECT_EQ(img.At(10, 10) & 0xF8F8F8u, 0xF80000u) << c.depth;
    EXPECT_EQ(img.At(11, 10) & 0xF8F8F8u, 0x00F800u) << c.depth;
    EXPECT_EQ(img.At(12, 10) & 0xF8F8F8u, 0x0000F8u) << c.depth;
  }
}

TEST_F(DrawTest, MarkersAndInversion) {
  // A diamond marker at two points: columns -2..2, rows from bit 0x80 down.
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  const uInt8 diamond[5] = {0x20, 0x50, 0x88, 0x50, 0x20};
  const int16 hs[] = {20, 40}, vs[] = {20, 30};
  const Rect bounds{0, 0, 50, 50};
  kx::SetDebugging(true);
  kx::draw::DPolyPatt(diamond, 2, hs, vs, &bounds);
  kx::SetDebugging(false);
  const PixelSet one{{20, 18}, {19, 19}, {21, 19}, {18, 20}, {22, 20}, {19, 21}, {21, 21}, {20, 22}};
  PixelSet both = one;
  for (const auto &[h, v] : one) both.insert({h + 20, v + 10});
  EXPECT_EQ(Marked(Pixels()), both);
  EXPECT_EQ(gPort.penH, 40);
  EXPECT_EQ(gPort.penV, 30);
  EXPECT_EQ(kx::RaisedFailures().back().text, "onscreen pattern");

  // Inverting and highlighting turn every pixel of the rectangle round.
  Clear();
  const Rect r{5, 5, 10, 15};
  DInvertRect(&r);
  EXPECT_EQ(Marked(Pixels()), Span(5, 5, 14, 9));
  DHiliteRect(&r, 0, 0, 0, 0, 0);
  EXPECT_TRUE(Marked(Pixels()).empty());
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

// Patterns keep their phase with the content: the brush origin follows the
// window's place on the screen and the port origin, so a local pixel draws
// the same pattern bit whatever the scroll position.
TEST_F(DrawTest, PatternPhaseFollowsTheScreenAndTheOrigin) {
  PenState p{};
  p.fore = kDColorBlack;
  p.back = kDColorWhite;
  std::memcpy(p.pattern, StdPatterns[5], 8);  // a diagonal: no two rows alike
  const int32 pen = DNewPen(-1, kPenFore | kPenBack | kPenPattern, &p);
  kxplat::POINT screen{0, 0};
  kxplat::ClientToScreen(WGetSystemWindow(window), &screen);
  auto bitAt = [&](int h, int v) {  // local coordinates
    const int row = ((v - screen.y) % 8 + 8) % 8, column = ((h - screen.x) % 8 + 8) % 8;
    return (StdPatterns[5][row] & (0x80 >> column)) != 0;
  };
  for (int origin : {0, 3, 13}) {
    WSetOrigin(window, Point{static_cast<int16>(origin), static_cast<int16>(origin)});
    Clear();
    DSelectPen(pen, 0, 0);
    const Rect r{static_cast<int16>(origin + 10), static_cast<int16>(origin + 10), static_cast<int16>(origin + 26),
                 static_cast<int16>(origin + 26)};
    DPaintRect(&r);
    const kxplat::Image img = Pixels();
    for (int v = r.top; v < r.bottom; ++v)
      for (int h = r.left; h < r.right; ++h)
        ASSERT_EQ(img.At(h - origin, v - origin), bitAt(h, v) ? kBlackPixel : kWhitePixel)
            << "origin " << origin << " at " << h << "," << v;
  }
  WSetOrigin(window, Point{0, 0});
  // A patterned pen's Manhattan line is two bands of its width, square at
  // the corner.
  PenState wide = p;
  wide.width = 2;
  std::memcpy(wide.pattern, StdPatterns[0], 8);
  wide.fore = 0x00FF00;
  const int32 band = DNewPen(pen, kPenWidth, &wide);  // the diagonal pattern, 2 wide
  Clear();
  DSelectPen(band, 0, 0);
  DMoveTo(10, 10);
  DMHLineTo(20, 20, 0);
  PixelSet covered = Span(10, 10, 20, 11);
  covered.merge(Span(20, 10, 21, 20));
  for (const auto &px : Marked(Pixels())) EXPECT_TRUE(covered.count(px)) << px.first << "," << px.second;
  EXPECT_GT(Marked(Pixels()).size(), 8u);
  EXPECT_EQ(gPort.penH, 20);
  EXPECT_EQ(gPort.penV, 20);
  DDestroyPen(pen);
  DDestroyPen(band);
}

// On a black-and-white port the normal pen draws in its black-and-white
// colour and table pens take the substitutes; back on colour they are
// undone.
TEST_F(DrawTest, BlackAndWhitePortsUseTheSubstitutes) {
  PenState p{};
  p.fore = 0xFF0000;
  const int32 pen = DNewPen(-1, kPenFore, &p);
  const Rect r{0, 0, 2, 2};
  DSetPortBW(1);
  EXPECT_EQ(DIsBW(), 1);
  Clear();
  DSelectNormPen(0xFF0000, kDColorBlack);
  DPaintRect(&r);
  EXPECT_EQ(Pixels().At(0, 0), kBlackPixel);
  DSelectPen(pen, kDColorBlack, kDColorWhite);
  const Rect r2{0, 4, 2, 6};
  DPaintRect(&r2);
  EXPECT_EQ(Pixels().At(4, 0), kBlackPixel);
  PenState got{};
  DGetPenState(pen, kPenFore, &got);
  EXPECT_EQ(got.fore, kDColorBlack);
  DSetPortBW(0);
  DSelectPen(pen, 0, 0);
  DGetPenState(pen, kPenFore, &got);
  EXPECT_EQ(got.fore, 0xFF0000);
  const Rect r3{0, 8, 2, 10};
  DPaintRect(&r3);
  EXPECT_EQ(Pixels().At(8, 0), 0xFF0000u);
  DDestroyPen(pen);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(DrawTest, PenTableStatesAndIndexes) {
  PenState got{};
  EXPECT_EQ(DGetPenState(kNormalPen, kPenAllFields, &got), 0);
  EXPECT_EQ(got.width, 1);
  EXPECT_EQ(got.back, kDColorWhite);
  EXPECT_EQ(DSetPenState(kNormalPen, kPenWidth, &got), 18);
  EXPECT_EQ(DGetPenState(0, kPenAllFields, &got), 18);
  EXPECT_EQ(DGetPenState(5000, kPenAllFields, &got), 18);
  EXPECT_EQ(DGetPenState(kGreyPen, kPenAllFields, &got), 0);
  EXPECT_EQ(got.mode, kPenOr);
  EXPECT_EQ(0, std::memcmp(got.pattern, StdPatterns[1], 8));

  // New pens take the masked fields and the rest from the base; the
  // transparent colour is stored as black.
  PenState want{};
  want.fore = kDColorTransparent;
  want.width = 3;
  want.lineStyle = 2;
  const int32 a = DNewPen(kGreyPen, kPenFore | kPenWidth, &want);
  ASSERT_GT(a, kGreyPen);
  EXPECT_EQ(DGetPenState(a, kPenAllFields, &got), 0);
  EXPECT_EQ(got.fore, kDColorBlack);
  EXPECT_EQ(got.width, 3);
  EXPECT_EQ(got.mode, kPenOr);
  EXPECT_EQ(got.lineStyle, 0);
  EXPECT_EQ(DNewPen(4000, kPenWidth, &want), 0);  // a bad base

  // The table grows past its first ten entries.
  std::vector<int32> pens;
  for (int i = 0; i < 25; ++i) pens.push_back(DNewPen(-1, 0, nullptr));
  EXPECT_EQ(std::set<int32>(pens.begin(), pens.end()).size(), pens.size());
  EXPECT_GT(*std::max_element(pens.begin(), pens.end()), 20);

  // Destroyed entries are used again; pen 1 and indexes past the table are
  // ignored.
  DDestroyPen(pens[3]);
  EXPECT_EQ(DNewPen(-1, 0, nullptr), pens[3]);
  DDestroyPen(kNormalPen);
  DDestroyPen(100000);
  EXPECT_EQ(DGetPenState(kNormalPen, kPenAllFields, &got), 0);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  const Rect r{0, 0, 2, 2};
  DPaintRect(&r);
  EXPECT_EQ(Marked(Pixels()).size(), 4u);

  // Changing the current pen's state redraws with the new state at once.
  Clear();
  want.width = 1;
  want.fore = 0x00FF00;
  const int32 b = DNewPen(-1, kPenWidth | kPenFore, &want);
  DSelectPen(b, 0x00FF00, kDColorWhite);
  want.fore = 0x0000FF;
  EXPECT_EQ(DSetPenState(kCurrentPen, kPenFore, &want), 0);
  DMoveTo(5, 5);
  DLine(3, 0);
  EXPECT_EQ(Pixels().At(6, 5), 0x0000FFu);
  for (int32 p : pens) DDestroyPen(p);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(DrawTest, TheColourCacheKeepsTwentyFourColours) {
  // 25 colours of the table, the first used most.
  std::vector<DColor> colours;
  for (int i = 0; i < 25; ++i) colours.push_back(DIndexToColor(i * 8 + 1, 8));
  for (int turn = 0; turn < 3; ++turn) {
    DSelectNormPen(colours[0], colours[0]);
    DSelectNormPen(kDColorWhite, kDColorWhite);
  }
  const int32 before = kx::draw::CachedColourCount();
  for (DColor c : colours) DSelectNormPen(c, c);
  EXPECT_EQ(kx::draw::CachedColourCount(), 24);
  EXPECT_TRUE(kx::draw::ColourCached(colours[24]));  // the one just selected
  EXPECT_TRUE(kx::draw::ColourCached(colours[0]));   // the most used
  EXPECT_TRUE(kx::draw::ColourCached(kDColorWhite));
  EXPECT_FALSE(kx::draw::ColourCached(colours[1]));  // used once, the lowest such slot
  EXPECT_GE(before, 2);
  // Selecting the same colour again changes nothing.
  const int32 count = kx::draw::CachedColourCount();
  DSelectNormPen(colours[24], colours[24]);
  EXPECT_EQ(kx::draw::CachedColourCount(), count);
  // The cached objects still draw their colours.
  Clear();
  DSelectNormPen(colours[5], colours[5]);
  const Rect r{0, 0, 1, 1};
  DPaintRect(&r);
  EXPECT_EQ(Pixels().At(0, 0), static_cast<std::uint32_t>(colours[5]));
}

TEST_F(DrawTest, DeepPortsDrawColoursOutsideTheTableExactly) {
  Clear();
  DSelectNormPen(0x123456, 0x123456);
  const Rect r{0, 0, 3, 3};
  DPaintRect(&r);
  EXPECT_EQ(Pixels().At(1, 1), 0x123456u);
  // Table pens draw the nearest table colour.
  PenState p{};
  p.fore = 0x123456;
  DSelectPen(DNewPen(-1, kPenFore, &p), 0, 0);
  DPaintRect(&r);
  EXPECT_EQ(Pixels().At(1, 1), 0x003366u);
}

TEST_F(DrawTest, RegionsCombineInEveryMode) {
  const Rect ra{0, 0, 10, 10}, rb{5, 5, 15, 15};
  const DRgnHandle a = DRectRgn(&ra), b = DRectRgn(&rb), d = DRectRgn(nullptr);
  EXPECT_TRUE(DEmptyRgn(d));
  auto at = [](int h, int v) { return static_cast<int32>(uInt32(uInt16(h)) << 16 | uInt16(v)); };
  struct Case {
    int32 op;
    bool in2, in7, in12;
  } cases[] = {
      {0, false, true, false}, {1, true, true, false}, {2, true, false, false},
      {3, true, true, true},   {7, true, false, true}, {4, true, false, true},
  };
  for (const Case &c : cases) {
    DCombineRgn(d, a, b, c.op);
    EXPECT_EQ(DPtInRgn(at(2, 2), d) != 0, c.in2) << c.op;
    EXPECT_EQ(DPtInRgn(at(7, 7), d) != 0, c.in7) << c.op;
    EXPECT_EQ(DPtInRgn(at(12, 12), d) != 0, c.in12) << c.op;
  }
  Rect box;
  DCombineRgn(d, a, b, 3);
  kx::draw::DRgnBox(d, &box);
  EXPECT_EQ(box.right, 15);
  DOffsetRgn(d, 100, 0);
  EXPECT_FALSE(DPtInRgn(at(2, 2), d));
  EXPECT_TRUE(DPtInRgn(at(102, 2), d));
  const Rect probe{0, 105, 3, 120};
  EXPECT_TRUE(DRectInRgn(&probe, d));
  EXPECT_EQ(DInsetRgn(d), d);
  DSetEmptyRgn(d);
  EXPECT_TRUE(DEmptyRgn(d));
  EXPECT_FALSE(DPtInRgn(at(2, 2), 0));

  // Painting and framing use the pen; regions take no origin.
  Clear();
  const Rect oval{20, 20, 40, 40};
  const DRgnHandle o = DOvalRgn(&oval);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DPaintRgn(o);
  kxplat::Image img = Pixels();
  EXPECT_EQ(img.At(30, 30), kBlackPixel);
  EXPECT_EQ(img.At(20, 20), kWhitePixel);
  Clear();
  DSelectPen(WidePen(2), kDColorBlack, kDColorWhite);
  DFrameRgn(a);
  EXPECT_EQ(Marked(Pixels()), Ring(ra, 2));
  for (DRgnHandle r : {a, b, d, o}) DDestroyRgn(r);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  DPaintRgn(0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

TEST_F(DrawTest, PortTablesFollowTheWindowPort) {
  EXPECT_EQ(DGetPortDepth(), 32);
  EXPECT_EQ(DIsBW(), 0);
  EXPECT_NE(DIsScreenPort(), 0);
  Rect port;
  gHostProcs.portRect(&port);
  EXPECT_EQ(port.right - port.left, 200);
  EXPECT_EQ(port.bottom - port.top, 150);
  DColor light = 0, dark = 0;
  DGetHilites(0x00FF00, &light, &dark);  // a deep window: the calculated companions
  EXPECT_EQ(light, 0x80FF80);
  EXPECT_EQ(dark, 0x007F00);

  // The front ends with rules of their own: an empty text box draws
  // nothing and answers 1 after clearing the font status; IDraw checks its
  // image first.
  gFontErr = 0x40;
  const Rect empty{10, 10, 10, 30};
  EXPECT_EQ(TBox(&empty, 0, reinterpret_cast<const uInt8 *>("x"), 1, 0, 0, kDColorWhite, 0, kDColorWhite), 1);
  EXPECT_EQ(gFontErr, 0);
  EXPECT_EQ(IDraw(5, nullptr, &port, 0, 0, 0, 0), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  kx::ClearRaisedFailures();

  // A hidden window gets the no-port table: drawing answers 0 and draws
  // nothing, without a failure.
  Wind hidden = Make(kWDocFrame, Rect{300, 100, 400, 200}, false);
  Wind outer = nullptr;
  WSetup(hidden, &outer);
  EXPECT_EQ(gPort.procs, &gNoPortProcs);
  EXPECT_EQ(DGetPortDepth(), 0);
  EXPECT_EQ(DLine(5, 5), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  WRestore(outer);
  EXPECT_EQ(gPort.procs, &gHostProcs);
  EXPECT_EQ(gPort.window, window);

  // With no port at all, drawing is a consistency failure; the clip of no
  // table does nothing.
  Wind none = nullptr;
  WSetup(nullptr, &none);
  EXPECT_EQ(gPort.procs, &gNoPortProcs);
  DLine(1, 1);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  WRestore(none);

  // The origin moves drawing: local (50, 40) lands at device (40, 40).
  WSetOrigin(window, Point{0, 10});
  EXPECT_EQ(gPort.originH, 10);
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DMoveTo(50, 40);
  DLine(0, 0);
  EXPECT_EQ(Marked(Pixels()), Span(40, 40, 40, 40));
  WSetOrigin(window, Point{0, 0});
}

TEST_F(DrawTest, StandardPatternsAndPenRecordLayout) {
  const uInt8 weave[8] = {0x77, 0x77, 0xDD, 0xDD, 0xBB, 0xBB, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(StdPatterns[10], weave, 8));
  const uInt8 grey[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  EXPECT_EQ(0, std::memcmp(StdPatterns[2], grey, 8));
  EXPECT_EQ(sizeof(PenState), 28u);
  EXPECT_EQ(kPenAllFields, kPenWidth | kPenMode | kPenLineStyle | kPenFore | kPenBack | kPenFillRule | kPenPattern);
}

// A panel as a person sees it: a raised frame with its light and dark
// edges, a dial, a chart, buttons, an LED and a greyed-out control, written
// as a PNG beside the test program.
TEST_F(DrawTest, PanelSceneAsAPicture) {
  const DColor face = 0xC0C0C0;
  DColor light = 0, dark = 0;
  DCalcHiliteColor(face, &light, &dark);
  DSelectNormPen(face, face);
  const Rect all{0, 0, 150, 200};
  DPaintRect(&all);
  auto bevel = [&](Rect r, bool raised) {
    DSelectNormPen(raised ? light : dark, raised ? light : dark);
    DMoveTo(r.left, r.bottom - 1);
    DLineTo(r.left, r.top);
    DLineTo(r.right - 1, r.top);
    DSelectNormPen(raised ? dark : light, raised ? dark : light);
    DLineTo(r.right - 1, r.bottom - 1);
    DLineTo(r.left + 1, r.bottom - 1);
  };
  bevel(Rect{4, 4, 146, 196}, true);
  // A chart: sunken white box, grid, a trace.
  const Rect chart{12, 12, 80, 120};
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&chart);
  bevel(chart, false);
  DSelectNormPen(0xCCCCCC, 0xCCCCCC);
  for (int h = 24; h < 120; h += 12) {
    DMoveTo(h, 13);
    DLineTo(h, 78);
  }
  std::vector<Point> trace;
  for (int i = 0; i <= 20; ++i)
    trace.push_back(Point{static_cast<int16>(46 - static_cast<int>(28 * std::sin(i * 0.35))), static_cast<int16>(14 + 5 * i)});
  PenState thick{};
  thick.fore = 0x0000CC;
  thick.width = 2;
  const int32 tracePen = DNewPen(-1, kPenFore | kPenWidth, &thick);
  DSelectPen(tracePen, kDColorBlack, kDColorWhite);
  DPolyLine(trace.data(), 20);
  // A dial: a filled oval, a wedge for the value, its frame.
  const Rect dial{14, 128, 74, 188};
  DSelectNormPen(0xFFFFCC, 0xFFFFCC);
  DPaintOval(&dial);
  DSelectNormPen(0xFF9900, 0xFF9900);
  DPaintArc(&dial, -120, 150);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameOval(&dial);
  const Rect scale{20, 134, 68, 182};
  DFrameArc(&scale, -120, 240);
  // Buttons: rounded rectangles, one pressed.
  const Rect b1{92, 12, 112, 60}, b2{92, 70, 112, 118};
  DSelectNormPen(0xE0E0E0, 0xE0E0E0);
  DPaintRoundRect(&b1, 8, 8);
  DSelectNormPen(0x99CCFF, 0x99CCFF);
  DPaintRoundRect(&b2, 8, 8);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRoundRect(&b1, 8, 8);
  DFrameRoundRect(&b2, 8, 8);
  // An LED and a greyed-out slider.
  const Rect led{92, 128, 104, 140};
  DSelectNormPen(0x00CC00, 0x00CC00);
  DPaintOval(&led);
  const Rect slider{92, 150, 140, 188};
  DSelectNormPen(0x666666, 0x666666);
  DPaintRect(&slider);
  DGrayOutRect(&slider, face);
  // A triangle marker.
  const Point tri[] = {{118, 20}, {138, 40}, {118, 60}, {118, 20}};
  DSelectNormPen(0xCC0000, 0xCC0000);
  DPaintPoly(tri, 3, 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);

  const kxplat::Image img = Pixels();
  EXPECT_EQ(img.At(4, 4), static_cast<std::uint32_t>(light));
  EXPECT_EQ(img.At(195, 145), static_cast<std::uint32_t>(dark));
  EXPECT_EQ(img.At(134, 98), 0x00CC00u);
  EXPECT_EQ(img.At(40, 125), 0xCC0000u);  // inside the triangle
  EXPECT_EQ(img.At(158, 68), 0xFFFFCCu);  // the dial below the wedge
  const std::string path = "panel-scene.png";
  ASSERT_TRUE(kxplat::SaveWindowPng(WGetSystemWindow(window), path));
  std::FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> bytes(1 << 20);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  kxplat::Image back;
  ASSERT_TRUE(kxplat::DecodeStoredPng(bytes, &back));
  EXPECT_GE(back.width, 200);
  DDestroyPen(tracePen);
}

}  // namespace
