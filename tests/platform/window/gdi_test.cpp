// The drawing device: objects, device context state, ROP2 and ROP3 mixes,
// lines, rectangles, fills, block transfers, clipping and regions.
#include <random>

#include "gditest.h"
#include "rect.h"

using namespace gditest;

namespace {

class Gdi : public WindowServerTest {};

TEST_F(Gdi, EveryRop2ModeMixesPenAndDestinationByItsTable) {
  // The low bytes 0xCC and 0xAA hold all four pairings of a pen bit with a destination bit, so no
  // two modes give the same result. M cuts off the top byte that ~ would set. For example, P ^ D
  // is 0x33A566.
  const std::uint32_t P = 0x00F0CC, D = 0x3355AA, M = 0xFFFFFF;
  const std::vector<std::pair<int, std::uint32_t>> cases = {
      {R2_BLACK, 0},           {R2_NOTMERGEPEN, ~(P | D) & M}, {R2_MASKNOTPEN, ~P & D & M},
      {R2_NOTCOPYPEN, ~P & M}, {R2_MASKPENNOT, P & ~D & M},    {R2_NOT, ~D & M},
      {R2_XORPEN, P ^ D},      {R2_NOTMASKPEN, ~(P & D) & M},  {R2_MASKPEN, P & D},
      {R2_NOTXORPEN, ~(P ^ D) & M}, {R2_NOP, D},               {R2_MERGENOTPEN, (~P | D) & M},
      {R2_COPYPEN, P},         {R2_MERGEPENNOT, (P | ~D) & M}, {R2_MERGEPEN, P | D},
      {R2_WHITE, M}};
  for (const auto &[mode, expected] : cases) {
    // A fresh canvas for each mode starts again from D and from the default R2_COPYPEN, which
    // SetROP2 returns as the previous mode.
    Canvas c(4, 1, D);
    // The pen colour 0x00BBGGRR of the pixel value 0x00RRGGBB P.
    Obj pen(CreatePen(PS_SOLID, 1, RGB(P >> 16, (P >> 8) & 0xFF, P & 0xFF)));
    SelectObject(c.dc, pen);
    EXPECT_EQ(SetROP2(c.dc, mode), R2_COPYPEN);
    MoveToEx(c.dc, 0, 0, nullptr);
    LineTo(c.dc, 2, 0);
    EXPECT_EQ(c.At(0, 0), expected) << "mode " << mode;
    EXPECT_EQ(c.At(1, 0), expected) << "mode " << mode;
    EXPECT_EQ(c.At(2, 0), D) << "the last pixel is left out";
    // Locals are destroyed in reverse order, pen before c, so the stock pen goes back first and
    // pen is no longer selected when it goes.
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
  }
  Canvas c(1, 1);
  // The modes run from 1 to 16. The values just outside are refused with 0 and leave the current
  // mode alone.
  EXPECT_EQ(SetROP2(c.dc, 0), 0);
  EXPECT_EQ(SetROP2(c.dc, 17), 0);
  EXPECT_EQ(GetROP2(c.dc), R2_COPYPEN);
}

TEST_F(Gdi, Rop3TruthTablesOverPatternSourceAndDestination) {
  // Eight pixels carry the eight (pattern, source, destination) bit
  // combinations; every one of the 256 operations must give its table.
  const HDC screen = 0;
  HDC dst = CreateCompatibleDC(screen), src = CreateCompatibleDC(screen);
  // Rows of a CreateBitmap bitmap are padded to 16 bits, so eight rows of eight pixels take 16
  // bytes and row y starts at byte y * 2.
  std::vector<BYTE> patternBits(16, 0);  // P bits 1,1,1,1,0,0,0,0 on every row
  for (int y = 0; y < 8; ++y) patternBits[std::size_t(y) * 2] = 0xF0;
  Obj patternBitmap(CreateBitmap(8, 8, 1, 1, patternBits.data()));
  // A monochrome pattern paints 0 bits in the text colour and 1 bits in the
  // background colour: black and white keep the bits.
  Obj brush(CreatePatternBrush(patternBitmap));
  // Together with 0xF0 for the pattern and 0xAA for the destination, pixel x carries the three
  // bits of the number 7 - x: pixel 0 has 1,1,1 and pixel 1 has 1,1,0. The result row, read with
  // pixel 0 as the top bit, is therefore the operation's own number; copying the source gives
  // 0xCC.
  const BYTE sourceBits[2] = {0xCC, 0};
  Obj srcBitmap(CreateBitmap(8, 1, 1, 1, sourceBits));
  SelectObject(src, srcBitmap);
  for (int rop = 0; rop < 256; ++rop) {
    const BYTE destBits[2] = {0xAA, 0};
    // Each blit overwrites the destination, so every operation needs a new one holding 0xAA.
    Obj dstBitmap(CreateBitmap(8, 1, 1, 1, destBits));
    HGDIOBJ oldBitmap = SelectObject(dst, dstBitmap);
    HGDIOBJ oldBrush = SelectObject(dst, brush);
    // The operation's number sits in bits 16 to 23. The low word stays 0, so the table alone must
    // be enough to select the operation.
    ASSERT_TRUE(BitBlt(dst, 0, 0, 8, 1, src, 0, 0, DWORD(rop) << 16));
    int got = 0;
    for (int x = 0; x < 8; ++x) got |= (GetPixel(dst, x, 0) == 0xFFFFFF ? 1 : 0) << (7 - x);
    EXPECT_EQ(got, rop) << "operation " << rop;
    // The old objects go back before dstBitmap is destroyed at the end of the pass, as a bitmap
    // cannot be deleted while it is selected.
    SelectObject(dst, oldBrush);
    SelectObject(dst, oldBitmap);
  }
  DeleteDC(dst);
  DeleteDC(src);
}

TEST_F(Gdi, LinesLeaveOutTheirLastPixelAndMoveThePosition) {
  struct Case {
    int x0, y0, x1, y1, pixels;
  };
  // The count is the larger of the two distances, because the end pixel is left out: (6,3) to
  // (0,0) draws 6 pixels. A line from a point to itself draws none.
  const Case cases[] = {{0, 0, 5, 0, 5}, {5, 0, 0, 0, 5}, {0, 0, 0, 7, 7}, {0, 0, 6, 6, 6},
                        {6, 3, 0, 0, 6}, {2, 2, 2, 2, 0}, {0, 9, 9, 0, 9}};
  for (const Case &k : cases) {
    Canvas c(12, 12);
    MoveToEx(c.dc, k.x0, k.y0, nullptr);
    LineTo(c.dc, k.x1, k.y1);
    EXPECT_EQ(c.Count(0), k.pixels) << k.x0 << "," << k.y0 << " -> " << k.x1 << "," << k.y1;
    // For the line without length the first and last pixel are the same, so the two checks would
    // contradict each other.
    if (k.pixels) {
      EXPECT_EQ(c.At(k.x0, k.y0), 0u) << "the first pixel is drawn";
      EXPECT_EQ(c.At(k.x1, k.y1), 0xFFFFFFu) << "the last is not";
    }
    POINT p;
    GetCurrentPositionEx(c.dc, &p);
    EXPECT_EQ(p.x, k.x1);
    EXPECT_EQ(p.y, k.y1);
  }
}

TEST_F(Gdi, LinesFarOutsideTheSurfaceAreClippedExactlyAndQuickly) {
  // A long line seen through a small canvas covers the pixels it covers on
  // a canvas large enough to hold it.
  Canvas whole(601, 201), part(16, 16);
  MoveToEx(whole.dc, 0, 0, nullptr);
  LineTo(whole.dc, 600, 200);
  MoveToEx(part.dc, -300, -100, nullptr);
  LineTo(part.dc, 300, 100);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(part.At(x, y), whole.At(x + 300, y + 100)) << x << "," << y;
  // Extreme coordinates neither overflow nor take long.
  Canvas c(8, 8);
  // The distance is 2^32 - 1, more than an int holds, and far too many pixels to visit one at a
  // time. Only the eight on row 3 of the canvas count.
  MoveToEx(c.dc, INT32_MIN, 3, nullptr);
  LineTo(c.dc, INT32_MAX, 3);
  EXPECT_EQ(c.Count(0), 8);
  // Nothing is checked here beyond the call returning. The PatBlt that follows blackens the whole
  // canvas whatever the ellipse drew.
  Ellipse(c.dc, -1000000000, -1000000000, 1000000000, 1000000000);
  // A negative size extends towards the lower coordinates: INT32_MAX + INT32_MIN is -1, so the
  // rectangle begins left of and above the canvas and covers all 64 pixels.
  EXPECT_TRUE(PatBlt(c.dc, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, BLACKNESS));
  EXPECT_EQ(c.Count(0), 64);
  Obj wide(CreatePen(PS_SOLID, 3, 0));
  SelectObject(c.dc, wide);
  MoveToEx(c.dc, INT32_MIN, INT32_MIN, nullptr);
  LineTo(c.dc, INT32_MAX, INT32_MAX);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  // A width of 1048576 is refused when the pen is created, so no drawing call ever meets it.
  EXPECT_EQ(CreatePen(PS_SOLID, 1 << 20, 0), 0u);
}

TEST_F(Gdi, StyledPensFillTheirGapsOnlyWhenOpaque) {
  Canvas c(12, 1, 0x00FF00);
  Obj dot(CreatePen(PS_DOT, 1, RGB(255, 0, 0)));
  SelectObject(c.dc, dot);
  SetBkColor(c.dc, RGB(0, 0, 255));
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 12, 0);
  std::string got;
  // Each pixel becomes a letter, so a wrong dash shows at its place in the string. Any third
  // colour shows as a question mark.
  for (int x = 0; x < 12; ++x) got += c.At(x, 0) == 0xFF0000 ? 'r' : c.At(x, 0) == 0x0000FF ? 'b' : '?';
  EXPECT_EQ(got, "rrrbbbrrrbbb");
  SetBkMode(c.dc, TRANSPARENT);
  // The canvas is made green again through its memory, since the opaque line had filled the gaps
  // with blue.
  for (int x = 0; x < 12; ++x) c.bits[x] = 0x00FF00;
  // LineTo left the position at (12, 0). Going back to the start also begins the dash pattern
  // anew, so the second string starts with three red pixels as well.
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 12, 0);
  got.clear();
  for (int x = 0; x < 12; ++x) got += c.At(x, 0) == 0xFF0000 ? 'r' : c.At(x, 0) == 0x00FF00 ? 'g' : '?';
  EXPECT_EQ(got, "rrrgggrrrggg");
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
}

TEST_F(Gdi, WideFlatCapPensCoverTheirBandOnceSoXorUndoesThem) {
  Canvas c(16, 12);
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  Obj pen(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 4, &lb, 0, nullptr));
  ASSERT_NE(pen.h, 0u);
  SelectObject(c.dc, pen);
  MoveToEx(c.dc, 2, 5, nullptr);
  LineTo(c.dc, 12, 5);
  // Columns 2..11 (the end is left out by the flat end), rows 3..6.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(c.At(x, y), (x >= 2 && x < 12 && y >= 3 && y < 7) ? 0u : 0xFFFFFFu) << x << "," << y;
  // A polyline of two legs in xor, twice: the corner must not be painted
  // twice by the overlap of the legs.
  SetROP2(c.dc, R2_XORPEN);
  LOGBRUSH whiteBrush{BS_SOLID, RGB(255, 255, 255), 0};
  Obj white(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_ROUND, 3, &whiteBrush, 0, nullptr));
  SelectObject(c.dc, white);
  // The band drawn above is part of the saved picture, so the xor passes run over both black and
  // white pixels.
  std::vector<std::uint32_t> before(c.bits, c.bits + 16 * 12);
  // Xor with white flips every colour bit and a second identical pass flips it back: 0xFFFFFF to 0
  // to 0xFFFFFF. The position must be set again in each pass because LineTo moves it.
  for (int pass = 0; pass < 2; ++pass) {
    MoveToEx(c.dc, 1, 1, nullptr);
    LineTo(c.dc, 10, 9);
  }
  EXPECT_EQ(std::vector<std::uint32_t>(c.bits, c.bits + 16 * 12), before);
  // Miter joins are not offered; a cosmetic pen is one pixel wide.
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_JOIN_MITER, 4, &lb, 0, nullptr), 0u);
  EXPECT_EQ(ExtCreatePen(PS_COSMETIC, 3, &lb, 0, nullptr), 0u);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
}

TEST_F(Gdi, RectanglesKeepThePlatformsEdgeRules) {
  // Right and bottom edges are exclusive in both rectangles. The inside is tested before the
  // frame, so frame may be given as the full outer box.
  struct Case {
    const char *what;
    HGDIOBJ pen;
    RECT frame;   // the outline's outer edge
    RECT inside;  // the brush
  };
  Obj wide(CreatePen(PS_SOLID, 4, RGB(0, 0, 0)));
  Obj insideFrame(CreatePen(PS_INSIDEFRAME, 4, RGB(0, 0, 0)));
  // For the box 2,2 to 12,10 the outline runs along columns 2 and 11 and rows 2 and 9. A 4-pixel
  // pen centred there covers columns 0 to 3 and 9 to 12, which leaves 4 to 8 for the brush. The
  // inside frame keeps within the box, and its height of 8 is used up by two 4-pixel sides, so no
  // red remains. Without a pen the fill stops one pixel short on the right and at the bottom.
  const Case cases[] = {
      {"one-pixel pen", GetStockObject(BLACK_PEN), {2, 2, 12, 10}, {3, 3, 11, 9}},
      {"no pen", GetStockObject(NULL_PEN), {0, 0, 0, 0}, {2, 2, 11, 9}},
      {"4-pixel pen centred on the outline", wide, {0, 0, 13, 11}, {4, 4, 9, 7}},
      {"4-pixel inside frame", insideFrame, {2, 2, 12, 10}, {6, 6, 8, 6}},
  };
  Obj red(CreateSolidBrush(RGB(255, 0, 0)));
  for (const Case &k : cases) {
    Canvas c(16, 14);
    SelectObject(c.dc, k.pen);
    SelectObject(c.dc, red);
    Rectangle(c.dc, 2, 2, 12, 10);
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool in = x >= k.inside.left && x < k.inside.right && y >= k.inside.top && y < k.inside.bottom;
        const bool frame = x >= k.frame.left && x < k.frame.right && y >= k.frame.top && y < k.frame.bottom;
        const std::uint32_t want = in ? 0xFF0000 : frame ? 0x000000 : 0xFFFFFF;
        ASSERT_EQ(c.At(x, y), want) << k.what << " at " << x << "," << y;
      }
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  }
}

TEST_F(Gdi, SolidFillsCoverExactlyTheirRectangleAtAnyWidth) {
  Obj red(CreateSolidBrush(RGB(255, 0, 0)));
  // Each of four starting columns meets every width from 0 to 19; width 0 must paint nothing. The
  // furthest fill ends at column 22 of 26, and rows 0 and 2 stay white, so a write past any side
  // is noticed.
  for (int left = 0; left < 4; ++left)
    for (int width = 0; width <= 19; ++width) {
      Canvas c(26, 3);
      const RECT r{left, 1, left + width, 2};
      FillRect(c.dc, &r, static_cast<HBRUSH>(HGDIOBJ(red)));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 26; ++x)
          ASSERT_EQ(c.At(x, y), y == 1 && x >= left && x < left + width ? 0xFF0000u : 0xFFFFFFu)
              << "from " << left << ", " << width << " wide, at " << x << "," << y;
    }
}

TEST_F(Gdi, PatternBrushesTakeTheColoursAndTheOriginOfTheDeviceContext) {
  // Rows alternate 0xAA and 0x55: a checkerboard whose 0 bits draw in the
  // text colour.
  std::vector<BYTE> rows(16, 0);
  // The top bit is the leftmost pixel: 0xAA starts with a set bit and 0x55 with a clear one. The
  // second byte of each row is padding.
  for (int y = 0; y < 8; ++y) rows[std::size_t(y) * 2] = (y & 1) ? 0x55 : 0xAA;
  Obj bm(CreateBitmap(8, 8, 1, 1, rows.data()));
  Obj brush(CreatePatternBrush(bm));
  Canvas c(8, 2);
  SetTextColor(c.dc, RGB(255, 0, 0));
  SetBkColor(c.dc, RGB(0, 0, 255));
  RECT all{0, 0, 8, 2};
  FillRect(c.dc, &all, HBRUSH(brush.h));
  EXPECT_EQ(c.At(0, 0), 0x0000FFu) << "bit 0x80 of the first row is set: background";
  EXPECT_EQ(c.At(1, 0), 0xFF0000u);
  EXPECT_EQ(c.At(0, 1), 0xFF0000u);
  // With the origin at 1, canvas column x takes pattern column x - 1, wrapping round. Column 0 now
  // shows pattern column 7, whose bit in 0xAA is clear, hence the text colour.
  SetBrushOrgEx(c.dc, 1, 0, nullptr);
  FillRect(c.dc, &all, HBRUSH(brush.h));
  EXPECT_EQ(c.At(0, 0), 0xFF0000u) << "the pattern moved one pixel to the right";
  EXPECT_EQ(c.At(1, 0), 0x0000FFu);
  // Too small a bitmap for a pattern.
  Obj tiny(CreateBitmap(4, 4, 1, 1, nullptr));
  EXPECT_EQ(CreatePatternBrush(tiny), 0u);
}

TEST_F(Gdi, PatBltOperationsAndNegativeSizes) {
  Canvas c(8, 4, 0x123456);
  Obj brush(CreateSolidBrush(RGB(0xFF, 0, 0xFF)));
  SelectObject(c.dc, brush);
  EXPECT_TRUE(PatBlt(c.dc, 0, 0, 2, 4, PATCOPY));
  EXPECT_TRUE(PatBlt(c.dc, 4, 0, -2, 4, PATINVERT));  // columns 2 and 3
  EXPECT_TRUE(PatBlt(c.dc, 4, 0, 1, 4, DSTINVERT));
  EXPECT_TRUE(PatBlt(c.dc, 5, 0, 1, 4, BLACKNESS));
  EXPECT_TRUE(PatBlt(c.dc, 6, 0, 1, 4, WHITENESS));
  EXPECT_FALSE(PatBlt(c.dc, 0, 0, 1, 1, SRCCOPY)) << "an operation with a source is not a pattern operation";
  // One entry per column, in the order of the calls above. Column 7 is touched by none of them and
  // keeps the canvas colour. The row compared is the last one, so the full height must have been
  // covered.
  const std::uint32_t want[8] = {0xFF00FF, 0xFF00FF, 0x123456 ^ 0xFF00FF, 0x123456 ^ 0xFF00FF,
                                 0x123456 ^ 0xFFFFFF, 0, 0xFFFFFF, 0x123456};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(x, 3), want[x]) << x;
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
}

TEST_F(Gdi, BitBltConvertsBetweenMonochromeAndColour) {
  Canvas colour(8, 1, 0x00FF00);
  colour.bits[2] = colour.bits[5] = 0xFF0000;
  // Colour to monochrome: 1 where the source has its background colour.
  HDC monoDc = CreateCompatibleDC(colour.dc);
  // A new memory device context holds a monochrome bitmap, so one compatible with monoDc is
  // monochrome too. Asking with colour.dc would give a colour bitmap and no conversion to test.
  Obj mono(CreateCompatibleBitmap(monoDc, 8, 1));
  SelectObject(monoDc, mono);
  // The background colour of the source decides, not that of the monochrome side. Red makes pixels
  // 2 and 5 the set bits.
  SetBkColor(colour.dc, RGB(255, 0, 0));
  ASSERT_TRUE(BitBlt(monoDc, 0, 0, 8, 1, colour.dc, 0, 0, SRCCOPY));
  std::string bits;
  for (int x = 0; x < 8; ++x) bits += GetPixel(monoDc, x, 0) == 0xFFFFFF ? '1' : '0';
  EXPECT_EQ(bits, "00100100");
  // Monochrome to colour: 0 bits in the text colour, 1 bits in the
  // background colour of the destination.
  Canvas back(8, 1);
  SetTextColor(back.dc, RGB(0, 0, 255));
  SetBkColor(back.dc, RGB(255, 255, 0));
  ASSERT_TRUE(BitBlt(back.dc, 0, 0, 8, 1, monoDc, 0, 0, SRCCOPY));
  EXPECT_EQ(back.At(0, 0), 0x0000FFu);
  EXPECT_EQ(back.At(2, 0), 0xFFFF00u);
  // A mask in SRCAND keeps the destination where the mask is white.
  Canvas masked(8, 1, 0x445566);
  // Black text and a white background turn the mask's 0 bits into 0x000000 and its 1 bits into
  // 0xFFFFFF. The AND then clears the first kind and keeps the second.
  SetTextColor(masked.dc, RGB(0, 0, 0));
  SetBkColor(masked.dc, RGB(255, 255, 255));
  BitBlt(masked.dc, 0, 0, 8, 1, monoDc, 0, 0, SRCAND);
  EXPECT_EQ(masked.At(0, 0), 0u);
  EXPECT_EQ(masked.At(2, 0), 0x445566u);
  // The device context goes before mono is destroyed at the end of the scope, which frees the
  // bitmap from its selection.
  DeleteDC(monoDc);
}

TEST_F(Gdi, BitBltWithinOneSurfaceCopiesAsIfThroughABuffer) {
  Canvas c(6, 1);
  for (int x = 0; x < 6; ++x) c.bits[x] = std::uint32_t(x);
  // Source and destination overlap by four pixels. A plain copy from left to right would read
  // pixels it had already written and spread pixel 0 over the whole row.
  BitBlt(c.dc, 1, 0, 5, 1, c.dc, 0, 0, SRCCOPY);
  const std::uint32_t want[6] = {0, 0, 1, 2, 3, 4};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(c.At(x, 0), want[x]);
  // Only what the source holds is copied.
  Canvas d(4, 1, 7);
  // From column 4 the source has only two pixels left, 3 and 4 after the shift above. The other
  // two columns of d keep their 7.
  BitBlt(d.dc, 0, 0, 4, 1, c.dc, 4, 0, SRCCOPY);
  EXPECT_EQ(d.At(0, 0), 3u);
  EXPECT_EQ(d.At(1, 0), 4u);
  EXPECT_EQ(d.At(2, 0), 7u);
}

TEST_F(Gdi, PixelsOfEveryDepthGoThroughTheirFormat) {
  struct Case {
    int bpp;
    COLORREF set;
    COLORREF got;
  };
  // The stored colour is the nearest one the depth can hold. At 8 bits the channels land on
  // multiples of 51, so 100 becomes 102. At 16 bits each channel keeps five bits and repeats its
  // top bits below them: 0x34 >> 3 is 6, and 6 << 3 | 6 >> 2 is 0x31.
  const Case cases[] = {
      {1, RGB(200, 200, 200), RGB(255, 255, 255)}, {1, RGB(20, 90, 20), RGB(0, 0, 0)},
      {4, RGB(250, 5, 5), RGB(255, 0, 0)},         {8, RGB(0, 100, 200), RGB(0, 102, 204)},
      {16, RGB(0x12, 0x34, 0x56), RGB(0x10, 0x31, 0x52)}, {24, RGB(1, 2, 3), RGB(1, 2, 3)},
      {32, RGB(1, 2, 3), RGB(1, 2, 3)}};
  for (const Case &k : cases) {
    HDC dc = CreateCompatibleDC(0);
    // Pixels 6 and 7 share a byte at 1 and at 4 bits per pixel, so writing one must mask out the
    // other. Width 9 makes column 9 the first one outside.
    Obj bm(CreateBitmap(9, 3, 1, UINT(k.bpp), nullptr));
    ASSERT_NE(bm.h, 0u) << k.bpp;
    SelectObject(dc, bm);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), k.bpp);
    EXPECT_EQ(SetPixel(dc, 7, 2, k.set), k.got) << k.bpp;
    EXPECT_EQ(GetPixel(dc, 7, 2), k.got) << k.bpp;
    EXPECT_EQ(GetPixel(dc, 6, 2), RGB(0, 0, 0)) << "the neighbour keeps its bits";
    EXPECT_EQ(GetPixel(dc, 9, 0), CLR_INVALID);
    DeleteDC(dc);
  }
  // A bottom-up section keeps its first row last in memory.
  HDC dc = CreateCompatibleDC(0);
  BITMAPINFO info{};
  // A positive height of 2 means bottom-up. Three pixels of 3 bytes make 9, and rows are padded to
  // a multiple of 4, which gives 12 bytes per row.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void *bits = nullptr;
  Obj bm(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, 0, 0));
  SelectObject(dc, bm);
  SetPixel(dc, 0, 0, RGB(1, 2, 3));
  const BYTE *b = static_cast<const BYTE *>(bits);
  EXPECT_EQ(b[12], 3);  // row 0 is the second row of 12 bytes; blue first
  EXPECT_EQ(b[14], 1);
  BITMAP desc{};
  EXPECT_EQ(GetObjectA(bm, sizeof desc, &desc), int(sizeof desc));
  EXPECT_EQ(desc.bmWidthBytes, 12);
  EXPECT_EQ(desc.bmBits, bits);
  DeleteDC(dc);
  // A width of 65536 and a depth of 7 bits are both refused with 0.
  EXPECT_EQ(CreateBitmap(0x10000, 1, 1, 32, nullptr), 0u);
  EXPECT_EQ(CreateBitmap(8, 8, 1, 7, nullptr), 0u);
}

TEST_F(Gdi, ObjectsAreHandlesThatFailCleanly) {
  HDC a = CreateCompatibleDC(0), b = CreateCompatibleDC(0);
  HBITMAP bm = CreateBitmap(4, 4, 1, 32, nullptr);
  // The starting bitmap is kept because putting it back is what frees bm, and later canvas, for
  // deletion.
  const HGDIOBJ first = SelectObject(a, bm);
  EXPECT_EQ(GetObjectType(first), OBJ_BITMAP) << "a memory device context starts with a bitmap";
  EXPECT_EQ(SelectObject(b, bm), 0u) << "a bitmap is in one device context at a time";
  EXPECT_FALSE(DeleteObject(bm)) << "a selected bitmap cannot be deleted";
  EXPECT_EQ(SelectObject(a, first), bm);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_FALSE(DeleteObject(bm)) << "stale";
  EXPECT_EQ(SelectObject(a, bm), 0u);
  // A pen deleted while selected keeps drawing until it is replaced.
  HBITMAP canvas = CreateBitmap(4, 1, 1, 32, nullptr);
  SelectObject(a, canvas);
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  EXPECT_EQ(SelectObject(a, red), GetStockObject(BLACK_PEN));
  // Unlike a bitmap, a selected pen can be deleted. Its handle is dead at once, as GetObjectType
  // shows below, while the device context goes on drawing in red.
  EXPECT_TRUE(DeleteObject(red));
  MoveToEx(a, 0, 0, nullptr);
  LineTo(a, 2, 0);
  EXPECT_EQ(GetPixel(a, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetObjectType(red), 0u);
  // Stock objects survive deletion.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH);
  EXPECT_EQ(GetStockObject(99), 0u);
  EXPECT_EQ(GetObjectType(a), OBJ_MEMDC);
  EXPECT_FALSE(ReleaseDC(0, a)) << "memory device contexts are deleted, not released";
  SelectObject(a, first);
  DeleteObject(canvas);
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_FALSE(DeleteDC(a));
  // Calls on a deleted device context report failure in their own way: 0 for the mix mode and
  // CLR_INVALID for a colour.
  EXPECT_EQ(SetROP2(a, R2_XORPEN), 0);
  EXPECT_EQ(SetBkColor(a, 0), CLR_INVALID);
}

TEST_F(Gdi, ClippingByRectanglesAndRegions) {
  Canvas c(10, 10);
  Obj black(CreateSolidBrush(0));
  EXPECT_EQ(IntersectClipRect(c.dc, 1, 1, 9, 9), SIMPLEREGION);
  // The clip is now 8 by 8 pixels with a 4 by 4 hole, so the fill below paints 64 - 16 = 48. The
  // clip box is only the outer bounds and does not show the hole.
  EXPECT_EQ(ExcludeClipRect(c.dc, 3, 3, 7, 7), COMPLEXREGION);
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.bottom, 9);
  RECT all{0, 0, 10, 10};
  FillRect(c.dc, &all, HBRUSH(black.h));
  EXPECT_EQ(c.Count(0), 64 - 16);
  EXPECT_EQ(c.At(0, 0), 0xFFFFFFu);
  EXPECT_EQ(c.At(5, 5), 0xFFFFFFu);
  EXPECT_EQ(c.At(1, 1), 0u);
  EXPECT_FALSE(PtVisible(c.dc, 5, 5));
  EXPECT_TRUE(PtVisible(c.dc, 2, 5));
  EXPECT_EQ(GetPixel(c.dc, 5, 5), CLR_INVALID);
  // A region selected is copied: changing it later does not move the clip.
  Obj rgn(CreateRectRgn(0, 0, 2, 2));
  EXPECT_EQ(SelectClipRgn(c.dc, HRGN(rgn.h)), SIMPLEREGION);
  SetRectRgn(HRGN(rgn.h), 0, 0, 10, 10);
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 2);
  // The clip of columns 0 and 1 moves to 20 and 21, beyond the 10-pixel canvas, so nothing visible
  // is left.
  EXPECT_EQ(OffsetClipRgn(c.dc, 20, 0), NULLREGION);
  // Region 0 removes the clip altogether, which leaves the whole canvas as a simple region.
  // GetClipRgn then answers 0, for no clip set.
  EXPECT_EQ(SelectClipRgn(c.dc, 0), SIMPLEREGION);
  EXPECT_EQ(GetClipRgn(c.dc, HRGN(rgn.h)), 0);
  EXPECT_EQ(SelectClipRgn(c.dc, 0x0B00FFFF), ERROR) << "a stale region";
}

// Regions against a plain pixel set, for every combine mode.
TEST_F(Gdi, RegionsCombineAsPixelSetsAndStayBanded) {
  // The fixed seed makes every run use the same regions, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(0, 20);
  // Builds a region and its pixel set side by side from five random rectangles. The corners come
  // unsorted and may coincide, so CreateRectRgn must order them as min and max do here, and some
  // pieces are empty. The caller deletes the region returned.
  auto makeRegion = [&](std::vector<bool> &pixels) {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    pixels.assign(20 * 20, false);
    for (int i = 0; i < 5; ++i) {
      int l = coord(rng), t = coord(rng), rr = coord(rng), b = coord(rng);
      HRGN piece = CreateRectRgn(l, t, rr, b);
      CombineRgn(r, r, piece, RGN_OR);
      DeleteObject(piece);
      for (int y = std::min(t, b); y < std::max(t, b); ++y)
        for (int x = std::min(l, rr); x < std::max(l, rr); ++x) pixels[std::size_t(y * 20 + x)] = true;
    }
    return r;
  };
  const std::pair<int, bool (*)(bool, bool)> modes[] = {
      {RGN_AND, [](bool a, bool b) { return a && b; }},  {RGN_OR, [](bool a, bool b) { return a || b; }},
      {RGN_XOR, [](bool a, bool b) { return a != b; }},  {RGN_DIFF, [](bool a, bool b) { return a && !b; }},
      {RGN_COPY, [](bool a, bool) { return a; }}};
  for (int round = 0; round < 40; ++round) {
    std::vector<bool> pa, pb;
    HRGN a = makeRegion(pa), b = makeRegion(pb);
    for (const auto &[mode, f] : modes) {
      HRGN d = CreateRectRgn(0, 0, 0, 0);
      const int kind = CombineRgn(d, a, b, mode);
      int count = 0;
      // Starts inside out, so that the first wanted pixel sets all four edges. For an empty result
      // it stays that way, which is why the box is compared only when count is above 0.
      RECT bounds{20, 20, 0, 0};
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
          const bool want = f(pa[std::size_t(y * 20 + x)], pb[std::size_t(y * 20 + x)]);
          count += want;
          if (want) bounds = RECT{std::min<int>(bounds.left, x), std::min<int>(bounds.top, y),
                                  std::max<int>(bounds.right, x + 1), std::max<int>(bounds.bottom, y + 1)};
          ASSERT_EQ(PtInRegion(d, x, y) != 0, want) << "mode " << mode << " at " << x << "," << y;
        }
      // The kind returned must be NULLREGION exactly when no pixel is left.
      EXPECT_EQ(kind == NULLREGION, count == 0);
      // The box is the set's bounds, however the combination found it.
      RECT box{};
      GetRgnBox(d, &box);
      if (count > 0) {
        EXPECT_TRUE(box.left == bounds.left && box.top == bounds.top && box.right == bounds.right &&
                    box.bottom == bounds.bottom)
            << "mode " << mode;
      }
      DeleteObject(d);
    }
    // The banded form is canonical: the same set gives equal regions
    // whichever way it was built.
    HRGN ab = CreateRectRgn(0, 0, 0, 0), ba = CreateRectRgn(0, 0, 0, 0);
    // Exclusive or gives the same set in either order, so the two results must compare equal.
    CombineRgn(ab, a, b, RGN_XOR);
    CombineRgn(ba, b, a, RGN_XOR);
    EXPECT_TRUE(EqualRgn(ab, ba));
    DeleteObject(ab);
    DeleteObject(ba);
    DeleteObject(a);
    DeleteObject(b);
  }
  // Touching rectangles merge into one band; the same region built two ways
  // is equal.
  HRGN x = CreateRectRgn(0, 0, 5, 5), y = CreateRectRgn(5, 0, 10, 5), z = CreateRectRgn(0, 0, 10, 5);
  // x is source and destination at once, so the combination must finish reading it before
  // replacing it.
  EXPECT_EQ(CombineRgn(x, x, y, RGN_OR), SIMPLEREGION);
  EXPECT_TRUE(EqualRgn(x, z));
  HRGN below = CreateRectRgn(0, 5, 10, 8);
  EXPECT_EQ(CombineRgn(x, x, below, RGN_OR), SIMPLEREGION) << "stacked bands of equal spans merge";
  RECT box;
  GetRgnBox(x, &box);
  EXPECT_EQ(box.bottom, 8);
  // Only pixel (9, 7) of this rectangle lies in the region, which ends at column 10 and row 8.
  // After the move by 100 they no longer meet.
  RECT probe{9, 7, 12, 12};
  EXPECT_TRUE(RectInRegion(x, &probe));
  EXPECT_EQ(OffsetRgn(x, 100, 0), SIMPLEREGION);
  EXPECT_FALSE(RectInRegion(x, &probe));
  // 9 is not a combine mode.
  EXPECT_EQ(CombineRgn(x, x, y, 9), ERROR);
  for (HRGN r : {x, y, z, below}) DeleteObject(r);
}

// The server's one rectangle helper: IntersectRect's empty {0, 0, 0, 0}
// for rectangles that do not overlap or only touch (never an inverted
// rectangle a caller could size a buffer by), and UnionRect's leaving out
// of empty rectangles.
TEST(Rects, IntersectionAndUnionFollowThePlatformsRules) {
  using kxplat::win::RectEmpty;
  using kxplat::win::RectIntersection;
  using kxplat::win::RectUnion;
  constexpr RECT kNone{0, 0, 0, 0};
  // Every pair is tried in both orders, so one row covers both argument positions. An empty or
  // inverted rectangle adds nothing to a union: {8, 8, 2, 2} with {5, 5, 6, 6} gives just the
  // latter.
  struct Case {
    const char *what;
    RECT a, b, intersection, unified;
  } const cases[] = {
      {"overlapping", {0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, {0, 0, 20, 20}},
      {"one inside the other", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, {0, 0, 10, 10}},
      {"negative coordinates", {-10, -10, 0, 0}, {-5, -20, 5, -5}, {-5, -10, 0, -5}, {-10, -20, 5, 0}},
      {"touching at an edge", {0, 0, 10, 10}, {10, 0, 20, 10}, kNone, {0, 0, 20, 10}},
      {"apart", {0, 0, 10, 10}, {20, 30, 40, 50}, kNone, {0, 0, 40, 50}},
      {"overlapping across only", {0, 0, 10, 10}, {5, 20, 15, 30}, kNone, {0, 0, 15, 30}},
      {"one without width", {3, 3, 3, 8}, {0, 0, 10, 10}, kNone, {0, 0, 10, 10}},
      {"one inverted", {8, 8, 2, 2}, {5, 5, 6, 6}, kNone, {5, 5, 6, 6}},
      {"both empty", {1, 1, 1, 1}, {4, 9, 9, 4}, kNone, kNone},
  };
  // Rectangles are compared as text, so a failure prints all four edges of both.
  auto text = [](const RECT &r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &[a, b] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
      EXPECT_EQ(text(RectIntersection(a, b)), text(c.intersection));
      EXPECT_EQ(text(RectUnion(a, b)), text(c.unified));
    }
    EXPECT_EQ(RectEmpty(RectIntersection(c.a, c.b)), RectEmpty(c.intersection));
  }
  EXPECT_TRUE(RectEmpty(RECT{0, 0, 5, 0}));
  EXPECT_TRUE(RectEmpty(RECT{0, 0, 0, 5}));
  // The height is positive here, but a negative width alone makes a rectangle empty.
  EXPECT_TRUE(RectEmpty(RECT{5, 5, 4, 6}));
  EXPECT_FALSE(RectEmpty(RECT{0, 0, 1, 1}));
}

TEST_F(Gdi, RegionFillsPaintAndInvertThroughTheClip) {
  Canvas c(6, 6);
  HRGN r = CreateRectRgn(0, 0, 3, 3);
  HRGN s = CreateRectRgn(2, 2, 6, 6);
  CombineRgn(r, r, s, RGN_OR);
  Obj blue(CreateSolidBrush(RGB(0, 0, 255)));
  IntersectClipRect(c.dc, 0, 0, 6, 5);
  EXPECT_TRUE(FillRgn(c.dc, r, HBRUSH(blue.h)));
  // The first square gives 9 pixels. The second keeps 4 columns by 3 rows, as the clip cuts off
  // row 5. Pixel (2, 2) is in both and counts once, so 20 in all.
  EXPECT_EQ(c.Count(0x0000FF), 9 + 12 - 1);
  // Blue 0x0000FF turns into 0xFFFF00. Row 5 lies in s but outside the clip and stays white.
  EXPECT_TRUE(InvertRgn(c.dc, s));
  EXPECT_EQ(c.At(4, 4), 0xFFFF00u);
  EXPECT_EQ(c.At(4, 5), 0xFFFFFFu) << "clipped";
  // With the clip gone, PaintRgn mixes the selected brush in: 0xFFFF00 ^ 0x0000FF is 0xFFFFFF.
  SelectClipRgn(c.dc, 0);
  SelectObject(c.dc, blue);
  SetROP2(c.dc, R2_XORPEN);
  EXPECT_TRUE(PaintRgn(c.dc, s));
  EXPECT_EQ(c.At(4, 4), 0xFFFFFFu) << "PaintRgn mixes by the ROP2 mode";
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(r);
  DeleteObject(s);
}

TEST_F(Gdi, WindowDeviceContextsDrawIntoTheClientAreaAndThePaintedPart) {
  HWND w = Make("canvas", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
  Pump();
  HDC dc = GetDC(w);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  Obj pen(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
  SelectObject(dc, pen);
  // The line begins left of the window and ends far beyond its 40 columns, so both ends have to be
  // cut.
  MoveToEx(dc, -5, 3, nullptr);
  LineTo(dc, 100, 3);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  ReleaseDC(w, dc);
  Image img;
  ASSERT_TRUE(CopyClientImage(w, &img));
  int red = 0;
  for (int x = 0; x < img.width; ++x) red += img.At(x, 3) == 0xFF0000;
  EXPECT_EQ(red, 40) << "clipped to the client area";
  // During a paint only the invalid part is drawn.
  RECT part{10, 10, 20, 20};
  InvalidateRect(w, &part, FALSE);
  PAINTSTRUCT ps;
  HDC pdc = BeginPaint(w, &ps);
  Obj black(CreateSolidBrush(0));
  RECT all{0, 0, 40, 30};
  // The fill covers the whole client area, but painting is limited to the invalid 10 by 10 part,
  // hence exactly 100 black pixels.
  FillRect(pdc, &all, HBRUSH(black.h));
  EXPECT_EQ(GetPixel(pdc, 5, 5), CLR_INVALID);
  EXPECT_EQ(GetPixel(pdc, 15, 15), 0u);
  EndPaint(w, &ps);
  ASSERT_TRUE(CopyClientImage(w, &img));
  int black_ = 0;
  for (std::uint32_t p : img.pixels) black_ += p == 0;
  EXPECT_EQ(black_, 100);
  // A memory device context compatible with the window takes its depth.
  HDC wdc = GetDC(w);
  HDC mem = CreateCompatibleDC(wdc);
  Obj bm(CreateCompatibleBitmap(wdc, 5, 5));
  SelectObject(mem, bm);
  EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 32);
  // White is copied to the window's corner first, then black is read back from (14, 14), inside
  // the part painted above. Since mem was white, the black pixel can only have come from the
  // window.
  PatBlt(mem, 0, 0, 5, 5, WHITENESS);
  BitBlt(wdc, 0, 0, 5, 5, mem, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(wdc, 4, 4), RGB(255, 255, 255));
  BitBlt(mem, 0, 0, 5, 5, wdc, 14, 14, SRCCOPY);
  EXPECT_EQ(GetPixel(mem, 2, 2), 0u) << "the window is a source too";
  DeleteDC(mem);
  ReleaseDC(w, wdc);
}

}  // namespace
