// The drawing device's shapes: polylines, polygons and their fill modes,
// ellipses, rounded rectangles, arcs, pies, and the regions of shapes.
#include <cmath>

#include "gditest.h"

using namespace gditest;

namespace {

// Draws shapes into small canvases and reads the pixels back, comparing them with fixed
// expectations, with a second computation of the same coverage, or with the region or drawing call
// that should give the same result. ShapeRule is that second computation, for ellipses and rounded
// rectangles; Bounds reduces a canvas to the extent of one colour. Colours go in as COLORREF,
// 0x00BBGGRR, and are read back as 0xRRGGBB, so RGB(255, 0, 0) returns as 0xFF0000. Created pens
// and brushes that were selected are swapped for stock ones before they leave scope, because GDI
// objects must not be deleted while selected.
class Shapes : public WindowServerTest {};

// The start values describe an empty box: when no pixel matches, right stays at -1 and left at 1
// << 20, so right < left means nothing was found.
struct Box {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive
};
// Widens the box at every pixel equal to v. Both ends are inclusive: a shape in columns 2 to 11
// gives right 11, where the drawing calls are passed 12.
Box Bounds(const Canvas &c, std::uint32_t v) {
  Box b;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (c.At(x, y) == v) b.left = std::min(b.left, x), b.right = std::max(b.right, x),
                           b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
  return b;
}

TEST_F(Shapes, EllipsesKeepInsideTheirBoxAndAreSymmetric) {
  Obj red(CreateSolidBrush(RGB(255, 0, 0)));
  // The box is size wide and size + 2 high, so width and height cannot be mixed up unnoticed: size
  // 10 must span columns 2 to 11 and rows 3 to 14.
  for (int size : {1, 2, 5, 10, 17}) {
    Canvas c(24, 24);
    SelectObject(c.dc, red);
    Ellipse(c.dc, 2, 3, 2 + size, 3 + size + 2);
    Box b = Bounds(c, 0);
    EXPECT_EQ(b.left, 2) << size;
    EXPECT_EQ(b.right, 2 + size - 1) << "the right edge is excluded, size " << size;
    EXPECT_EQ(b.top, 3) << size;
    EXPECT_EQ(b.bottom, 3 + size + 1) << size;
    for (int y = 0; y < 24; ++y)
      for (int x = 2; x < 2 + size; ++x)
        ASSERT_EQ(c.At(x, y), c.At(2 + size - 1 - (x - 2), y)) << "mirror of " << x << "," << y << " size " << size;
    // Every outline pixel has outline neighbours on two sides: a closed curve.
    if (size >= 5) {
      // The scan leaves out the canvas border so that the neighbour at x + dx, y + dy stays within
      // 0 to 23. The shapes start at column 2 and row 3, so no outline pixel is skipped.
      for (int y = 1; y < 23; ++y)
        for (int x = 1; x < 23; ++x) {
          if (c.At(x, y) != 0) continue;
          int n = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) n += (dx || dy) && c.At(x + dx, y + dy) == 0;
          EXPECT_GE(n, 2) << x << "," << y << " size " << size;
        }
      EXPECT_EQ(c.At(2 + size / 2, 3 + (size + 2) / 2), 0xFF0000u) << "filled inside";
    }
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    Canvas d(24, 24);
    SelectObject(d.dc, GetStockObject(NULL_PEN));
    SelectObject(d.dc, GetStockObject(BLACK_BRUSH));
    Ellipse(d.dc, 2, 3, 2 + size, 3 + size + 2);
    // Size 1 is left out because a box one pixel wide loses its last column without a pen and has
    // nothing left to measure.
    if (size > 1) {
      b = Bounds(d, 0);
      EXPECT_EQ(b.right, 2 + size - 2) << "without a pen one less, size " << size;
      EXPECT_EQ(b.bottom, 3 + size) << size;
    }
    SelectObject(d.dc, GetStockObject(BLACK_PEN));
    SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  }
}

// The rule an ellipse or rounded rectangle is drawn by, pixel by pixel:
// row y of the box (l, t, r, b) with corner radii rx, ry covers
// [ceil(l + inset - 0.5), ceil(r - inset - 0.5)), the inset being where the
// corner's curve meets the row's middle; with a one-pixel pen the pixels of
// the shape with a 4-neighbour outside it are the outline, the others the
// fill; without a pen the box loses its last column and row and all is fill.
struct ShapeRule {
  double l, t, r, b, rx, ry;
  // Takes box (1, 1, 8, 6) with radii 3.5 and 2.5 at row 1: the row's middle is 1.5, dy is 2, f is
  // 0.8 and the inset 3.5 - 3.5 * 0.6 = 1.4. The edges 2.4 and 6.6 round to 2 and 7, so columns 2
  // to 6 are covered.
  bool In(int x, int y) const {
    if (r <= l || b <= t || y < std::ceil(t - 0.5) || y >= std::ceil(b - 0.5)) return false;
    // Radii larger than half the box are cut to it, so the corners meet without overlapping:
    // corner 40x60 in box (6, 6, 30, 52) becomes radii 12 and 23, a full ellipse.
    const double cx = std::min(rx, (r - l) / 2), cy = std::min(ry, (b - t) / 2);
    const double yc = y + 0.5;
    double inset = 0;
    // How far the row's middle reaches into the upper or lower corner zone; zero or negative in
    // the straight part between them, where the inset stays 0.
    const double dy = std::max(t + cy - yc, yc - (b - cy));
    // A corner of size 0 has cy 0; the test keeps the division below from running and leaves a
    // plain rectangle.
    if (dy > 0 && cy > 0) {
      const double f = dy / cy;
      // At f >= 1 the row misses the curve, and the huge inset pushes the left end past the right
      // one, so the row is empty.
      inset = f >= 1 ? cx + 1e9 : cx - cx * std::sqrt(1 - f * f);
    }
    const double xa = l + inset, xb = r - inset;
    // Clamping comes before the conversion because turning a double outside int's range into an
    // int is undefined.
    const int a = int(std::clamp(std::ceil(xa - 0.5), -1e9, 1e9)), e = int(std::clamp(std::ceil(xb - 0.5), -1e9, 1e9));
    return x >= a && x < std::max(a, e);
  }
};

TEST_F(Shapes, EllipsesAndRoundedRectanglesFollowTheirRuleInsideAnyClip) {
  constexpr std::uint32_t kBack = 0x123456, kPen = 0xFF0000, kFill = 0x0000FF;
  Obj pen(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
  Obj brush(CreateSolidBrush(RGB(0, 0, 255)));
  struct Case {
    int l, t, r, b, cw, ch;  // cw < 0: an ellipse
  };
  // Among the boxes are a single pixel, flat and narrow ones, some reaching past the canvas, one
  // with its corners swapped, corners larger than the box, and a corner of 0x0 that must give a
  // plain rectangle.
  const Case cases[] = {
      {2, 3, 3, 4, -1, 0},      {2, 3, 4, 5, -1, 0},     {1, 1, 8, 6, -1, 0},      {3, 2, 43, 42, -1, 0},
      {3, 2, 44, 41, -1, 0},    {-9, -12, 30, 25, -1, 0}, {10, 8, 58, 51, -1, 0},  {5, 30, 55, 33, -1, 0},
      {20, 1, 23, 55, -1, 0},   {40, 45, 4, 6, -1, 0},    {2, 2, 50, 40, 12, 9},   {1, 5, 57, 46, 7, 30},
      {6, 6, 30, 52, 40, 60},   {-5, 20, 40, 70, 15, 15}, {4, 4, 20, 30, 0, 0},    {9, 7, 50, 48, 1, 1},
  };
  // No clip, rectangles cutting off the top, the bottom or the middle rows,
  // and a region of several bands.
  HRGN clips[] = {0, CreateRectRgn(0, 25, 60, 60), CreateRectRgn(0, 0, 60, 14),
                  CreateRectRgn(7, 11, 33, 29), CreateEllipticRgn(0, 0, 60, 56)};
  // The exclusive or keeps the ellipse and the strip except where they overlap, which makes rows
  // with separate spans. CombineRgn stores its own result, so the strip can be deleted at once.
  HRGN extra = CreateRectRgn(40, 0, 58, 60);
  CombineRgn(clips[4], clips[4], extra, RGN_XOR);
  DeleteObject(extra);
  for (const Case &k : cases)
    for (HRGN clip : clips)
      for (bool withPen : {true, false}) {
        Canvas c(60, 56, kBack);
        SelectClipRgn(c.dc, clip);
        SelectObject(c.dc, withPen ? HGDIOBJ(pen) : GetStockObject(NULL_PEN));
        SelectObject(c.dc, brush);
        if (k.cw < 0)
          Ellipse(c.dc, k.l, k.t, k.r, k.b);
        else
          RoundRect(c.dc, k.l, k.t, k.r, k.b, k.cw, k.ch);
        // Swapped corners are put in order first, so that the column and row lost without a pen
        // come off the true right and bottom edges.
        const double l = std::min(k.l, k.r), t = std::min(k.t, k.b), r = std::max(k.l, k.r) - (withPen ? 0 : 1),
                     b = std::max(k.t, k.b) - (withPen ? 0 : 1);
        // An ellipse is the same rule with radii of half the box. RoundRect takes the full width
        // and height of the corner ellipse, hence the halving: 12x9 gives radii 6 and 4.5.
        const ShapeRule rule{l, t, r, b, k.cw < 0 ? (r - l) / 2 : k.cw / 2.0, k.cw < 0 ? (b - t) / 2 : k.ch / 2.0};
        for (int y = 0; y < c.height; ++y)
          for (int x = 0; x < c.width; ++x) {
            std::uint32_t want = kBack;
            // The outline is found from the unclipped shape; the clip only decides whether a pixel
            // is painted. A clip edge running through the shape therefore gets no pen colour of
            // its own.
            if ((!clip || PtInRegion(clip, x, y)) && rule.In(x, y)) {
              const bool edge = !rule.In(x - 1, y) || !rule.In(x + 1, y) || !rule.In(x, y - 1) || !rule.In(x, y + 1);
              want = withPen && edge ? kPen : kFill;
            }
            ASSERT_EQ(c.At(x, y), want) << "box " << k.l << "," << k.t << "," << k.r << "," << k.b << " corner "
                                        << k.cw << "x" << k.ch << " clip " << (clip ? "set" : "none") << " pen "
                                        << withPen << " at " << x << "," << y;
          }
        SelectObject(c.dc, GetStockObject(BLACK_PEN));
        SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
      }
  for (HRGN clip : clips)
    if (clip) DeleteObject(clip);
}

TEST_F(Shapes, ShapeRegionsCoverWhatTheShapesDraw) {
  Canvas c(30, 30);
  // With the brush as black as the default pen, outline and inside count alike, and any pixel that
  // is not white belongs to the shape.
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  Ellipse(c.dc, 3, 4, 27, 19);
  HRGN e = CreateEllipticRgn(3, 4, 27, 19);
  Canvas r(30, 30);
  SelectObject(r.dc, GetStockObject(BLACK_BRUSH));
  RoundRect(r.dc, 2, 2, 28, 20, 10, 8);
  HRGN rr = CreateRoundRectRgn(2, 2, 28, 20, 10, 8);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(PtInRegion(e, x, y) != 0, c.At(x, y) != 0xFFFFFFu) << x << "," << y;
      ASSERT_EQ(PtInRegion(rr, x, y) != 0, r.At(x, y) != 0xFFFFFFu) << x << "," << y;
    }
  // With radii 5 and 4, ShapeRule starts row 2 at column 5, so (2, 2) is outside, while (15, 2)
  // and (2, 11) lie on the straight parts of the edges.
  EXPECT_FALSE(PtInRegion(rr, 2, 2)) << "the corner is cut";
  EXPECT_TRUE(PtInRegion(rr, 15, 2));
  EXPECT_TRUE(PtInRegion(rr, 2, 11));
  DeleteObject(e);
  DeleteObject(rr);
}

TEST_F(Shapes, PolygonsFillByTheirModeAndTheOutlineClosesThem) {
  const POINT square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  Canvas a(14, 14);
  SelectObject(a.dc, GetStockObject(NULL_PEN));
  SelectObject(a.dc, GetStockObject(BLACK_BRUSH));
  Polygon(a.dc, square, 4);
  EXPECT_EQ(a.Count(0), 100) << "without a pen the vertices are pixel corners";
  SelectObject(a.dc, GetStockObject(BLACK_PEN));
  SelectObject(a.dc, GetStockObject(WHITE_BRUSH));
  Canvas b(14, 14);
  Polygon(b.dc, square, 4);
  // The outline covers rows and columns 0 to 10, an 11 by 11 ring of 44 - 4 = 40 pixels; the white
  // brush adds nothing to the count.
  EXPECT_EQ(b.Count(0), 40) << "the closed outline runs through every vertex";
  EXPECT_EQ(b.At(10, 10), 0u);
  // A five-pointed star: its centre is outside under alternate, inside
  // under winding.
  const POINT star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
  // From the middle of pixel (10, 10) a ray to the right crosses two edges, near x = 13.3 and
  // 15.3, both running downwards. Two crossings are even, so alternate leaves it out; the winding
  // number is not zero, so winding fills it.
  for (int mode : {ALTERNATE, WINDING}) {
    Canvas s(22, 22);
    SelectObject(s.dc, GetStockObject(NULL_PEN));
    SelectObject(s.dc, GetStockObject(BLACK_BRUSH));
    SetPolyFillMode(s.dc, mode);
    Polygon(s.dc, star, 5);
    EXPECT_EQ(s.At(10, 10), mode == WINDING ? 0u : 0xFFFFFFu) << mode;
    EXPECT_EQ(s.At(10, 3), 0u);
    SelectObject(s.dc, GetStockObject(BLACK_PEN));
    SelectObject(s.dc, GetStockObject(WHITE_BRUSH));
    // The region has no outline, so it is compared with the polygon drawn without a pen, pixel by
    // pixel and under the same mode.
    HRGN r = CreatePolygonRgn(star, 5, mode);
    for (int y = 0; y < 22; ++y)
      for (int x = 0; x < 22; ++x) ASSERT_EQ(PtInRegion(r, x, y) != 0, s.At(x, y) == 0u) << x << "," << y;
    DeleteObject(r);
  }
  // One point makes no polygon, and 3 is neither ALTERNATE nor WINDING; both calls must report
  // failure.
  EXPECT_FALSE(Polygon(a.dc, square, 1));
  EXPECT_EQ(CreatePolygonRgn(star, 5, 3), 0u);
}

TEST_F(Shapes, PolylineStylesRunOnAcrossSegments) {
  Canvas c(10, 10, 0x00FF00);
  Obj dot(CreatePen(PS_DOT, 1, RGB(255, 0, 0)));
  SelectObject(c.dc, dot);
  SetBkMode(c.dc, TRANSPARENT);
  const POINT pts[] = {{0, 0}, {4, 0}, {4, 6}};
  Polyline(c.dc, pts, 3);
  std::string got;
  // The dots are three pixels on, three off. The first leg uses steps 0 to 3, and the corner (4,
  // 0) is step 4, read with the second leg, which therefore opens with two gaps before steps 6 to
  // 8 are on.
  for (int x = 0; x < 4; ++x) got += c.At(x, 0) == 0xFF0000 ? 'r' : '.';
  got += '|';
  for (int y = 0; y < 6; ++y) got += c.At(4, y) == 0xFF0000 ? 'r' : '.';
  EXPECT_EQ(got, "rrr.|..rrr.") << "the second leg starts where the pattern stood";
  EXPECT_EQ(c.At(4, 6), 0x00FF00u) << "the last point is left out";
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
}

TEST_F(Shapes, ArcsAndPiesRunAnticlockwiseBetweenTheirRadials) {
  // From 12 o'clock anticlockwise to 9 o'clock: the top-left quarter.
  Canvas c(21, 21);
  Arc(c.dc, 0, 0, 21, 21, 10, 0, 0, 10);
  const Box b = Bounds(c, 0);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  EXPECT_LE(b.right, 10);
  EXPECT_LE(b.bottom, 10);
  EXPECT_GT(c.Count(0), 10);
  // The other way round: the three other quarters.
  Canvas d(21, 21);
  // Start and end are swapped, so the curve runs through the bottom (10, 20) and the right (20,
  // 10). Pixel (1, 5) would be on the outline of the missing quarter and must stay white.
  Arc(d.dc, 0, 0, 21, 21, 0, 10, 10, 0);
  EXPECT_EQ(d.At(20, 10), 0u);
  EXPECT_EQ(d.At(10, 20), 0u);
  EXPECT_EQ(d.At(1, 5), 0xFFFFFFu);
  // A pie: the quarter filled, its radii drawn.
  Canvas p(21, 21);
  Obj red(CreateSolidBrush(RGB(255, 0, 0)));
  SelectObject(p.dc, red);
  Pie(p.dc, 0, 0, 21, 21, 10, 0, 0, 10);
  EXPECT_EQ(p.At(6, 6), 0xFF0000u);
  EXPECT_EQ(p.At(14, 14), 0xFFFFFFu);
  EXPECT_EQ(p.At(10, 5), 0u) << "the vertical radius";
  EXPECT_EQ(p.At(5, 10), 0u) << "the horizontal radius";
  EXPECT_EQ(p.At(10, 10), 0u) << "the centre";
  SelectObject(p.dc, GetStockObject(WHITE_BRUSH));
  // Equal radials: the whole ellipse.
  Canvas whole(12, 12), ell(12, 12);
  // Both radials go through the same point, which must mean a full turn and not an empty arc.
  Arc(whole.dc, 0, 0, 12, 12, 0, 0, 0, 0);
  SelectObject(ell.dc, GetStockObject(NULL_BRUSH));
  Ellipse(ell.dc, 0, 0, 12, 12);
  for (int y = 0; y < 12; ++y) {
    std::string a, b;
    // Rows are compared as strings, so a failure prints both outlines of that row side by side.
    for (int x = 0; x < 12; ++x) a += whole.At(x, y) ? '.' : '#', b += ell.At(x, y) ? '.' : '#';
    EXPECT_EQ(a, b) << y;
  }
  SelectObject(ell.dc, GetStockObject(WHITE_BRUSH));
}

TEST_F(Shapes, WideOutlinesAreRingsPaintedOnce) {
  Canvas c(40, 40, 0x123456);
  Obj pen(CreatePen(PS_SOLID, 5, RGB(255, 255, 255)));
  SelectObject(c.dc, pen);
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  // XOR with white inverts a pixel, 0x123456 to 0xEDCBA9, and a second pass restores it. A pixel
  // hit twice within one call would look untouched, which is why the changed ones are counted
  // below.
  SetROP2(c.dc, R2_XORPEN);
  std::vector<std::uint32_t> before(c.bits, c.bits + 40 * 40);
  Ellipse(c.dc, 5, 5, 35, 30);
  const int changed = 1600 - c.Count(0x123456);
  EXPECT_GT(changed, 5 * 60) << "a ring about five pixels thick";
  EXPECT_EQ(c.At(20, 17), 0x123456u) << "the inside is the null brush's";
  // The round rectangle is drawn twice and the ellipse a second time. Order does not matter to
  // XOR, so the two pairs cancel and the canvas must equal the copy taken before.
  RoundRect(c.dc, 5, 5, 35, 30, 8, 8);
  RoundRect(c.dc, 5, 5, 35, 30, 8, 8);
  Ellipse(c.dc, 5, 5, 35, 30);
  EXPECT_EQ(std::vector<std::uint32_t>(c.bits, c.bits + 40 * 40), before);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
}

TEST_F(Shapes, FrameRgnPaintsTheBorderOfAnyRegion) {
  Canvas c(20, 20);
  HRGN r = CreateRectRgn(2, 2, 12, 10);
  HRGN s = CreateRectRgn(8, 8, 18, 18);
  CombineRgn(r, r, s, RGN_OR);
  Obj black(CreateSolidBrush(0));
  // The frame is 2 wide at vertical edges and 1 high at horizontal ones: columns 2 and 3 are
  // painted but not 4, row 2 but not 3.
  EXPECT_TRUE(FrameRgn(c.dc, r, HBRUSH(black.h), 2, 1));
  EXPECT_EQ(c.At(2, 5), 0u);
  EXPECT_EQ(c.At(3, 5), 0u);
  EXPECT_EQ(c.At(4, 5), 0xFFFFFFu);
  EXPECT_EQ(c.At(6, 2), 0u);
  EXPECT_EQ(c.At(6, 3), 0xFFFFFFu);
  EXPECT_EQ(c.At(13, 17), 0u);
  EXPECT_EQ(c.At(0, 0), 0xFFFFFFu);
  // Row 9 is the bottom row of the first rectangle, but the second one continues below it here, so
  // the joined region has no border at this point.
  EXPECT_EQ(c.At(10, 9), 0xFFFFFFu) << "inside where the two rectangles join";
  DeleteObject(r);
  DeleteObject(s);
}

}  // namespace
