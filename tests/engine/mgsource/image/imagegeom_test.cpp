// Image geometry and masks as tables of cases: hit tests scaled into the
// drawn rectangle, mask bounds and regions, icon bounds, halos, outlines
// and the pixel helpers.
#include <functional>

#include "imagefixture.h"
#include "points.h"

using namespace imagefix;
using namespace kx::image;

namespace {

// Checks image geometry against hand-computed rectangles and pixel counts. Icon families are given
// masks chosen by the test, so expected bounds follow directly from the mask function, either in
// the 32 x 32 square or scaled into a destination. Halos, outlines and fills are drawn to the
// window and judged by counting the pixels that are no longer white, so the window has to be
// cleared and the pen set again before each drawing. Rectangles are written top, left, bottom,
// right and points v before h, with bottom and right excluded.
const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class ImageGeom : public ImageTest {
 protected:
  // A family whose 1-bit member is f and whose mask is m (both 1 = set).
  template <class F, class M>
  ImageID WithMask(F f, M m) {
    // Setting the members can leave a derived mask in the family. That one is released and the
    // chosen mask is written straight into the entry, so this must come after ISetIconFamily.
    // Field 4 of the call and word[3] of the entry are the same slot.
    ImageID fam = 0;
    EXPECT_EQ(INewIconFamily(&fam), 0);
    EXPECT_EQ(ISetIconFamily(fam, Icon(kIconImage, f), 0, 0), 0);
    const ImageID old = IGetImageField(fam, 4);
    IRelease(old);
    Peek(fam)->word[3] = Icon(kIconMaskImage, m);
    return fam;
  }
  // Counts pixels that are not white, so it works for any pen colour but white. For a rectangle of
  // one pixel the answer is 0 or 1.
  int Marked(const Rect &r) {
    const kxplat::Image img = Pixels();
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += (img.At(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return n;
  }
};

TEST_F(ImageGeom, PointsHitTheMaskScaledIntoTheRectangle) {
  const ImageID fam = WithMask([](int, int) { return 1; }, [](int x, int y) { return x == 5 && y == 5; });
  ImageID proc = 0;
  auto handler = [](int32 message, int32 *, ProcImageRequest *rq) -> int32 {
    // Hits only on the rectangle's left edge, so the last table case, with h = 0 and left = 0,
    // passes only if the handler received both the point and the rectangle.
    if (message == 2) rq->result = rq->point.h == rq->rect->left;
    return 0;
  };
  ASSERT_EQ(INewProcImage(handler, 0, &proc), 0);
  const Rect r64{100, 200, 164, 264}, r32{0, 0, 32, 32};
  struct Case {
    const char *what;
    ImageID image;
    Point pt;  // v, h
    const Rect *r;
    bool hit;
  };
  // At 64 x 64 an offset is halved and truncated: 10 and 11 both give 5, while 12 gives 6. The
  // point {110, 210} is 10 down and 10 across from the corner at (100, 200).
  const Case cases[] = {
      {"offset (10,10) at 64x64 is mask pixel (5,5)", fam, {110, 210}, &r64, true},
      {"offset (11,11) at 64x64 is still (5,5)", fam, {111, 211}, &r64, true},
      {"offset (12,12) is (6,6)", fam, {112, 212}, &r64, false},
      {"offset (64,0) misses", fam, {100, 264}, &r64, false},
      {"left of the rectangle misses", fam, {110, 199}, &r64, false},
      {"unscaled point with no rectangle", fam, {5, 5}, nullptr, true},
      {"procedural with a null rectangle misses", proc, {0, 0}, nullptr, false},
      {"procedural answers message 2", proc, {3, 0}, &r32, true},
  };
  for (const Case &c : cases) EXPECT_EQ(IPtInImage(c.pt, c.image, c.r) != 0, c.hit) << c.what;
  // Other images: their rectangle.
  const ImageID icon = Icon(kIconImage, [](int, int) { return 0; });
  // The icon has no set pixels yet is hit, since its whole rectangle counts. The point with v = 32
  // is just below the last row.
  EXPECT_TRUE(IPtInImage(Point{31, 31}, icon, nullptr));
  EXPECT_FALSE(IPtInImage(Point{32, 31}, icon, nullptr));
}

TEST_F(ImageGeom, MaskBoundsAndRegions) {
  const ImageID one = WithMask([](int, int) { return 1; }, [](int x, int y) { return x == 3 && y == 7; });
  const ImageID empty = WithMask([](int, int) { return 1; }, [](int, int) { return 0; });
  const ImageID ring = WithMask([](int, int) { return 1; },
                                [](int x, int y) { return y >= 4 && y < 10 && (x == 2 || x == 20); });
  struct Case {
    const char *what;
    ImageID image;
    Rect dest;
    bool useDest;
    Rect expect;
  };
  // Mask pixel (3, 7) doubled into the rectangle at top 10, left 20 starts at 10 + 14 = 24 and 20
  // + 6 = 26 and is 2 pixels each way. An empty mask is not an error: it gives an empty rectangle
  // at the far corner.
  const Case cases[] = {
      {"one pixel at (3,7)", one, {}, false, {7, 3, 8, 4}},
      {"scaled into 64x64 at (10,20)", one, {10, 20, 74, 84}, true, {24, 26, 26, 28}},
      {"an empty mask", empty, {}, false, {32, 32, 32, 32}},
      {"gaps within the rows are included", ring, {}, false, {4, 2, 10, 21}},
  };
  for (const Case &c : cases) {
    Rect out{};
    ASSERT_EQ(IGetMaskBounds(c.image, c.useDest ? &c.dest : nullptr, &out), 0) << c.what;
    EXPECT_TRUE(DEqualRect(&out, &c.expect)) << c.what << ": " << out.top << "," << out.left << "," << out.bottom
                                             << "," << out.right;
  }
  // A plain icon, not being a family, is answered with 42; the null output is passed along with
  // it.
  EXPECT_EQ(IGetMaskBounds(Icon(kIconImage, [](int, int) { return 0; }), nullptr, nullptr), 42);
  // The region: one band of identical rows.
  const DRgnHandle rgn = DRectRgn(&cases[0].expect);
  // The region must exist beforehand; the rectangle it was created with is replaced by the mask's.
  ASSERT_EQ(IGetMaskRgn(ring, rgn), 0);
  Rect box{};
  kx::draw::DRgnBox(rgn, &box);
  EXPECT_TRUE(DEqualRect(&box, &cases[3].expect));
  // Column 10 is clear in the mask, between the set columns 2 and 20, yet it belongs to the
  // region: a row counts from its first to its last set pixel.
  EXPECT_TRUE(DPtInRgn(kx::PointToInt32(Point{5, 10}), rgn));
  ASSERT_EQ(IGetMaskRgn(empty, rgn), 0);
  EXPECT_TRUE(DEmptyRgn(rgn));
  DDestroyRgn(rgn);
  Rect clipped{};
  const Rect clip{0, 0, 8, 8};
  // The clip ends before row 8, so it just takes in the mask's only pixel, on row 7.
  EXPECT_TRUE(ISectMaskBounds(one, nullptr, &clip, &clipped));
  const Rect far{20, 20, 30, 30};
  EXPECT_FALSE(ISectMaskBounds(one, nullptr, &far, &clipped));
}

TEST_F(ImageGeom, IconBounds) {
  struct Case {
    const char *what;
    std::function<int(int, int)> mask;
    Rect expect;
  };
  // Columns are widened outward to even numbers and rows are kept exact: 5..20 becomes left 4 and
  // right 22, and the lone column 31 becomes 30 to 32.
  const Case cases[] = {
      {"columns 5..20, rows 2..9", [](int x, int y) { return x >= 5 && x <= 20 && y >= 2 && y <= 9; }, {2, 4, 10, 22}},
      {"whole", [](int, int) { return 1; }, {0, 0, 32, 32}},
      {"one pixel at the corner", [](int x, int y) { return x == 31 && y == 31; }, {31, 30, 32, 32}},
  };
  for (const Case &c : cases) {
    const ImageID fam = WithMask([](int, int) { return 1; }, c.mask);
    Rect out{};
    IGetIconBounds(fam, &out);
    EXPECT_TRUE(DEqualRect(&out, &c.expect)) << c.what << ": " << out.top << "," << out.left << "," << out.bottom
                                             << "," << out.right;
  }
  // A family without a mask, and image 0: the whole square.
  ImageID bare = 0;
  ASSERT_EQ(INewIconFamily(&bare), 0);
  Rect out{};
  IGetIconBounds(bare, &out);
  // The cast gives the temporary an address to pass; it lives until the end of the full
  // expression, which is long enough for the call.
  EXPECT_TRUE(DEqualRect(&out, &(const Rect &)Rect{0, 0, 32, 32}));
  // Nor a family of an 8-bit member alone (no mask can be derived).
  const ImageID onlyEight = Family([](int x, int) { return x > 20 ? 5 : 0; }, false, false, true);
  // Reset so that the whole square from the previous call cannot pass for this result.
  out = Rect{};
  IGetIconBounds(onlyEight, &out);
  EXPECT_TRUE(DEqualRect(&out, &(const Rect &)Rect{0, 0, 32, 32}))
      << out.top << "," << out.left << "," << out.bottom << "," << out.right;
  IGetIconBounds(0, &out);
  EXPECT_EQ(out.right, 32);
  int32 l = -1, r = -1;
  // The row extent is inclusive, so a full row ends at 31 where a rectangle's right is 32.
  IGetIconRowExtent(0, nullptr, 3, &l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 31);
}

TEST_F(ImageGeom, HalosOutlinesAndFills) {
  const ImageID fam = WithMask([](int, int) { return 1; },
                               [](int x, int y) { return x >= 12 && x < 20 && y >= 12 && y < 20; });
  const ImageID edge = WithMask([](int, int) { return 1; }, [](int x, int y) { return x < 4 && y < 4; });
  DSelectNormPen(kDColorBlack, kDColorBlack);
  struct Case {
    const char *what;
    ImageID image;
    Rect r;
    int32 width;
    Rect inside, outside;  // a pixel in each is marked / not marked
  };
  // Each pair of one-pixel rectangles straddles the halo's outer edge. For the 16-wide rectangle
  // it lies at 50 - 16 = 34; for the mask starting at column 62 with width 3 it lies at 59; and
  // for the corner mask with width 5 it lies at 45, left of the drawn square.
  const Case cases[] = {
      // A rectangle 16 wide: the rectangular halo, 20 held at 16.
      {"width 20 is 16 frames", fam, {50, 50, 66, 66}, 20, {34, 34, 35, 35}, {33, 33, 34, 34}},
      {"width 0 draws nothing", fam, {50, 50, 66, 66}, 0, {0, 0, 0, 0}, {49, 49, 50, 50}},
      {"around the mask, away from the edges", fam, {50, 50, 82, 82}, 3, {65, 59, 66, 60}, {65, 58, 66, 59}},
      {"near an edge: outside the 32x32 square", edge, {50, 50, 82, 82}, 5, {50, 45, 51, 46}, {50, 44, 51, 45}},
  };
  for (const Case &c : cases) {
    Clear();
    DSelectNormPen(kDColorBlack, kDColorBlack);
    IDrawMaskHalo(c.image, &c.r, c.width);
    // An empty rectangle marks a case with no pixel expected inside, as for width 0.
    if (!DEmptyRect(&c.inside)) {
      EXPECT_EQ(Marked(c.inside), 1) << c.what;
    }
    EXPECT_EQ(Marked(c.outside), 0) << c.what;
  }
  // The halo never covers the mask itself.
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  const Rect at{50, 50, 82, 82};
  // Two steps of growth around the 8 x 8 mask reach a 12 x 12 square, but in each 2 x 2 corner
  // only the pixel nearest the mask is reached, so 3 of 4 stay white: 144 - 12 - 64 = 68 marked.
  IDrawMaskHalo(fam, &at, 2);
  EXPECT_EQ(Marked(Rect{62, 62, 70, 70}), 0);
  // Grown a pixel at a time to its four neighbours: the corners are cut.
  EXPECT_EQ(Marked(Rect{60, 60, 72, 72}), 12 * 12 - 4 * 3 - 8 * 8);
  // A solid mask's outline is a frame of the clip, inset and left unchanged.
  const ImageID solid = WithMask([](int, int) { return 1; }, [](int, int) { return 1; });
  Clear();
  DSelectNormPen(kDColorBlack, kDColorBlack);
  const Rect clip{10, 10, 40, 40};
  IFrameMask(solid, &clip, &clip, 2);
  // With an inset of 2 the frame's top row is 12 and runs over columns 12 to 37, which is 26
  // pixels; the two rows above it must stay white.
  EXPECT_EQ(Marked(Rect{12, 12, 13, 38}), 26);
  EXPECT_EQ(Marked(Rect{10, 10, 12, 40}), 0);
  // A square mask's outline and fill.
  Clear();
  DSelectNormPen(0xFF0000, kDColorBlack);
  IFrameMask(fam, &at, &at, 0);
  // The border of an 8 x 8 square has 4 * 8 - 4 = 28 pixels and lies within the mask, where the
  // halo lay outside it.
  EXPECT_EQ(Marked(Rect{62, 62, 70, 70}), 28);
  Clear();
  DSelectNormPen(0xFF0000, kDColorBlack);
  IPaintMask(fam, &at, &at);
  EXPECT_EQ(Marked(Rect{62, 62, 70, 70}), 64);
  EXPECT_EQ(At(65, 65), 0xFF0000u);
}

TEST_F(ImageGeom, PixelHelpers) {
  const DColor colours[] = {kDColorWhite, kDColorBlack, 0xFF0000, 0x00FF00, 0x0000FF};
  uInt8 grey[5];
  IColorsToGrey(colours, grey, 5);
  // Red gives 94, green 127 and blue 31. White is their sum, 252, and not 255.
  const uInt8 expect[5] = {252, 0, 31 + 63, 127, 31};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grey[i], expect[i]) << i;
  // A mid grey at 24 bits dithers to the threshold pattern.
  std::vector<uInt8> src(4 * 4 * 3, 128), out(4 * 2, 0);
  // Output rows are two bytes apart, so out[0] and out[2] are the first two rows, with the
  // leftmost pixel in the high bit.
  IDitherRow(24, src.data(), out.data(), 4, 4, nullptr, 0);
  // The level of (128, 128, 128) is 16 + 16 + 32 + 64 = 128; thresholds of
  // 128 and more set the bit.
  EXPECT_EQ(out[0], 0x50);  // 0 192 48 240 -> . x . x
  EXPECT_EQ(out[2], 0xA0);  // 128 64 176 112 -> x . x .
  // Each specification is four words: a value that does not reach the result, then red, green and
  // blue. The high byte of a component is kept, so 0xFF00, 0x8000, 0x0100 gives 0xFF8001.
  const uInt16 specs[8] = {0, 0xFF00, 0x8000, 0x0100, 1, 0, 0, 0xFFFF};
  DColor dc[2];
  ColorSpecsToDColors(specs, 2, dc);
  EXPECT_EQ(dc[0], 0xFF8001);
  EXPECT_EQ(dc[1], 0x0000FF);
}

}  // namespace
