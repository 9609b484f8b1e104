// The drawing device's stretched and masked copies, device-independent
// bitmaps across depths, palettes and scrolling.
#include <cstring>

#include "gditest.h"

using namespace gditest;

namespace {

class Blits : public WindowServerTest {};

// A BITMAPINFO with room for a full colour table.
struct Info {
  // The colours must follow the header directly, since get() passes the pair off as a BITMAPINFO.
  // That type declares just one colour, while an 8-bit bitmap needs 256.
  BITMAPINFOHEADER header{};
  RGBQUAD colours[256]{};
  BITMAPINFO *get() { return reinterpret_cast<BITMAPINFO *>(this); }
};

TEST_F(Blits, StretchBltDoublesMirrorsAndShrinksByTheStretchMode) {
  Canvas src(2, 2);
  src.bits[0] = 0x110000, src.bits[1] = 0x220000, src.bits[2] = 0x330000, src.bits[3] = 0x440000;
  Canvas dst(4, 4);
  // Each source pixel covers a 2 x 2 block: destination (3, 2) comes from source (1, 1).
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At(x, y), src.At(x / 2, y / 2)) << x << "," << y;
  // A negative width mirrors.
  ASSERT_TRUE(StretchBlt(dst.dc, 3, 0, -4, 2, src.dc, 0, 0, 2, 1, SRCCOPY));
  // Starting at column 3 with width -4, the copy runs from column 3 down to 0, so the first source
  // pixel ends up on the right.
  EXPECT_EQ(dst.At(3, 0), 0x110000u);
  EXPECT_EQ(dst.At(0, 0), 0x220000u);
  // Shrinking four pixels to two: black on white keeps a black pixel.
  Canvas row(4, 1);
  // The row is now white, black, white, white.
  row.bits[1] = 0;
  Canvas two(2, 1, 0x777777);
  SetStretchBltMode(two.dc, BLACKONWHITE);
  StretchBlt(two.dc, 0, 0, 2, 1, row.dc, 0, 0, 4, 1, SRCCOPY);
  // This mode combines the merged pixels with AND: white and black give black, and the second
  // pair, both white, stays white.
  EXPECT_EQ(two.At(0, 0), 0u);
  EXPECT_EQ(two.At(1, 0), 0xFFFFFFu);
  // The call returns the mode it replaces. A mode that does not exist gives 0, as the last line of
  // the test shows.
  EXPECT_EQ(SetStretchBltMode(two.dc, COLORONCOLOR), BLACKONWHITE);
  StretchBlt(two.dc, 0, 0, 2, 1, row.dc, 0, 0, 4, 1, SRCCOPY);
  EXPECT_EQ(two.At(0, 0), 0xFFFFFFu) << "colour on colour drops the pixel";
  EXPECT_EQ(SetStretchBltMode(two.dc, 9), 0);
}

TEST_F(Blits, MaskBltTakesTheForegroundOperationWhereTheMaskIsSet) {
  Canvas src(8, 2, 0x0000FF);
  Canvas dst(8, 2, 0x00FF00);
  // Mask rows are padded to 16 bits, so each takes two bytes, and the highest bit is the leftmost
  // pixel. 0xF0 sets the left four pixels of row 0 and 0x0F the right four of row 1.
  const BYTE maskBits[4] = {0xF0, 0, 0x0F, 0};
  Obj mask(CreateBitmap(8, 2, 1, 1, maskBits));
  // MAKEROP4 joins two operations: the first applies where the mask is set, the second where it is
  // clear. The second one here leaves the green destination as it was.
  ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 8, 2, src.dc, 0, 0, HBITMAP(mask.h), 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
  EXPECT_EQ(dst.At(0, 0), 0x0000FFu);
  EXPECT_EQ(dst.At(4, 0), 0x00FF00u);
  EXPECT_EQ(dst.At(0, 1), 0x00FF00u);
  EXPECT_EQ(dst.At(7, 1), 0x0000FFu);
  // The background operation from the pattern.
  Obj red(CreateSolidBrush(RGB(255, 0, 0)));
  SelectObject(dst.dc, red);
  ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 8, 2, src.dc, 0, 0, HBITMAP(mask.h), 0, 0, MAKEROP4(SRCCOPY, PATCOPY)));
  EXPECT_EQ(dst.At(4, 0), 0xFF0000u);
  // The brush must leave the context before it is destroyed, and being declared after dst, it goes
  // first.
  SelectObject(dst.dc, GetStockObject(WHITE_BRUSH));
  // Three rows are asked for, but the mask has two.
  EXPECT_FALSE(MaskBlt(dst.dc, 0, 0, 8, 3, src.dc, 0, 0, HBITMAP(mask.h), 0, 0, SRCCOPY)) << "the mask is too small";
  Obj colour(CreateBitmap(8, 2, 1, 32, nullptr));
  EXPECT_FALSE(MaskBlt(dst.dc, 0, 0, 8, 2, src.dc, 0, 0, HBITMAP(colour.h), 0, 0, SRCCOPY)) << "not monochrome";
}

TEST_F(Blits, DibPixelsRoundTripAtEveryDepth) {
  const std::uint32_t vga[] = {0x000000, 0x800000, 0x008000, 0xFFFF00, 0x0000FF, 0xFF00FF, 0xC0C0C0, 0xFFFFFF};
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    Canvas c(5, 3);
    for (int i = 0; i < 15; ++i) {
      const std::uint32_t v = vga[i % 8];
      // Pixels start out as colours that the depth can hold, so the round trip can be compared
      // exactly. At 1 bit these are black and white. At 16 bits each channel keeps its top five
      // bits and repeats the top three below them: 0x80 becomes 0x80 | 0x04 = 0x84.
      c.bits[i] = bpp == 1 ? (v == 0xFFFFFF || v == 0xFFFF00 ? 0xFFFFFF : 0) : bpp == 16 ? (v & 0xF8F8F8) | ((v >> 5) & 0x070707) : v;
    }
    Info info;
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // With no buffer and a bit count of 0, the call fills in the header to describe the bitmap and
    // copies no pixels. The loop then changes the bit count alone.
    ASSERT_EQ(GetDIBits(c.dc, c.bitmap, 0, 3, nullptr, info.get(), DIB_RGB_COLORS), 1) << "the format query";
    EXPECT_EQ(info.header.biBitCount, 32);
    EXPECT_EQ(info.header.biHeight, 3);
    info.header.biBitCount = WORD(bpp);
    // Rows are rounded up to 32 bits. Five pixels at 24 bits are 120 bits, so a row takes 16 bytes
    // and three rows take 48.
    std::vector<BYTE> bits(std::size_t(((5 * bpp + 31) / 32) * 4 * 3));
    ASSERT_EQ(GetDIBits(c.dc, c.bitmap, 0, 3, bits.data(), info.get(), DIB_RGB_COLORS), 3) << bpp;
    if (bpp == 8) {
      EXPECT_EQ(info.header.biClrUsed, 256u);
    }
    // The fill differs from the colours expected, so a pixel that is never written fails the
    // comparison.
    Canvas back(5, 3, 0x123456);
    ASSERT_EQ(SetDIBits(back.dc, back.bitmap, 0, 3, bits.data(), info.get(), DIB_RGB_COLORS), 3) << bpp;
    for (int i = 0; i < 15; ++i) ASSERT_EQ(back.bits[i], c.bits[i]) << bpp << " bits, pixel " << i;
    if (bpp == 24) {
      // Bottom up: the first bytes are the last row's first pixel (blue first).
      EXPECT_EQ(bits[0], BYTE(c.At(0, 2)));
      EXPECT_EQ(bits[2], BYTE(c.At(0, 2) >> 16));
    }
  }
}

TEST_F(Blits, DibsDrawnOntoDevicesCountRowsFromTheBottom) {
  // A 2 x 4 bottom-up 8-bit DIB whose rows (bottom first) are colours 0..3.
  Info info;
  info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, 4, 1, 8, BI_RGB, 0, 0, 0, 4, 0};
  const std::uint32_t rows[4] = {0x000010, 0x000020, 0x000030, 0x000040};
  // RGBQUAD begins with blue, so the low byte of each row colour goes in first.
  for (int i = 0; i < 4; ++i) info.colours[i] = RGBQUAD{BYTE(rows[i]), 0, 0, 0};
  // Each row has two pixels and two bytes of padding to reach a multiple of four.
  const BYTE bits[16] = {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 3, 3, 0, 0};
  Canvas c(2, 4, 0xFFFFFF);
  // Source rows 1 and 2 counted from the bottom, drawn at the top.
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 1, 0, 4, bits, info.get(), DIB_RGB_COLORS), 4);
  EXPECT_EQ(c.At(0, 0), 0x000030u) << "the upper of the two rows comes first";
  EXPECT_EQ(c.At(0, 1), 0x000020u);
  EXPECT_EQ(c.At(0, 2), 0xFFFFFFu);
  // Stretched to twice its size.
  Canvas big(4, 8);
  // The result counts scan lines of the source bitmap, 4, and not the 8 rows drawn.
  EXPECT_EQ(StretchDIBits(big.dc, 0, 0, 4, 8, 0, 0, 2, 4, bits, info.get(), DIB_RGB_COLORS, SRCCOPY), 4);
  EXPECT_EQ(big.At(3, 0), 0x000040u);
  EXPECT_EQ(big.At(0, 7), 0x000010u);
  // Colour indexes into the device context's palette.
  LOGPALETTE lp{0x300, 1, {{0, 0, 0, 0}}};
  // LOGPALETTE already contains one entry, so room for three more makes four.
  std::vector<BYTE> raw(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
  auto *pal = reinterpret_cast<LOGPALETTE *>(raw.data());
  *pal = lp;
  pal->palNumEntries = 4;
  for (int i = 0; i < 4; ++i) pal->palPalEntry[i] = PALETTEENTRY{BYTE(50 * i), 0, 0, 0};
  Obj palette(CreatePalette(pal));
  const HPALETTE previous = SelectPalette(big.dc, HPALETTE(palette.h), FALSE);
  EXPECT_EQ(previous, GetStockObject(DEFAULT_PALETTE));
  Info byIndex = info;
  // With DIB_PAL_COLORS the colour table holds 16-bit palette indexes in place of RGBQUADs, so the
  // same memory is rewritten as WORDs.
  auto *indexes = reinterpret_cast<WORD *>(byIndex.colours);
  // The order is reversed to prove that the palette is consulted: pixel value 0 leads to entry 3,
  // whose red is 150.
  for (WORD i = 0; i < 4; ++i) indexes[i] = WORD(3 - i);
  StretchDIBits(big.dc, 0, 0, 2, 4, 0, 0, 2, 4, bits, byIndex.get(), DIB_PAL_COLORS, SRCCOPY);
  EXPECT_EQ(big.At(0, 3), 150u << 16) << "bottom row, colour 0 -> palette entry 3";
  // A palette index as a colour.
  EXPECT_EQ(SetPixel(big.dc, 3, 7, PALETTEINDEX(2)), RGB(100, 0, 0));
  // Nothing needs mapping on a 32-bit surface, so no entries are reported as changed.
  EXPECT_EQ(RealizePalette(big.dc), 0u);
  // The old palette goes back in before the new one is destroyed, which happens ahead of the
  // canvas.
  SelectPalette(big.dc, previous, FALSE);
  // Bad headers fail cleanly.
  Info bad = info;
  bad.header.biBitCount = 3;
  EXPECT_EQ(StretchDIBits(big.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits, bad.get(), DIB_RGB_COLORS, SRCCOPY), 0);
  bad = info;
  // A negative height is a valid way to ask for top-down rows, but a negative width is refused.
  bad.header.biWidth = -2;
  EXPECT_EQ(SetDIBitsToDevice(big.dc, 0, 0, 2, 2, 0, 0, 0, 4, bits, bad.get(), DIB_RGB_COLORS), 0);
}

// Same-size copies take a row-by-row path; drawn through the general path
// (both sizes negative, so nothing flips) they must give the same pixels:
// every depth, both row orders, a source reaching past the bitmap, a
// destination running off the surface and a clip region.
TEST_F(Blits, SameSizeDibCopiesMatchTheGeneralPath) {
  struct Place {
    // Destination, source start and size. The second place reads columns 3 to 9 of a bitmap 7
    // wide, the third runs off the left and bottom of the surface, and the fourth starts left of
    // the source and above the surface.
    int x, y, xs, ys, w, h;
  } const places[] = {{0, 0, 0, 0, 7, 5}, {2, 1, 3, 2, 7, 5}, {-3, 4, 0, 0, 7, 5}, {5, -2, -2, 1, 6, 6}};
  for (int bpp : {1, 4, 8, 24, 32})
    for (int height : {5, -5})
      for (const Place &p : places)
        for (bool clipped : {false, true}) {
          Info info;
          info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 7, height, 1, WORD(bpp), BI_RGB, 0, 0, 0, 0, 0};
          for (int i = 0; i < 256; ++i) info.colours[i] = RGBQUAD{BYTE(i * 3), BYTE(255 - i), BYTE(i * 7), 0};
          std::vector<BYTE> bits(std::size_t(((7 * bpp + 31) / 32) * 4 * 5));
          // The step 37 is odd, so no byte value repeats within 256 bytes and a shifted copy shows
          // up.
          for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = BYTE(i * 37 + 11);
          Canvas fast(9, 7, 0x123456), general(9, 7, 0x123456);
          if (clipped)
            for (HDC dc : {fast.dc, general.dc}) {
              const HRGN r = CreateRectRgn(1, 1, 6, 5);
              SelectClipRgn(dc, r);
              // Selecting a clip region copies it, so the handle can be deleted straight away.
              DeleteObject(r);
            }
          EXPECT_EQ(StretchDIBits(fast.dc, p.x, p.y, p.w, p.h, p.xs, p.ys, p.w, p.h, bits.data(), info.get(),
                                  DIB_RGB_COLORS, SRCCOPY),
                    5);
          // Starts at the last pixel and runs backwards in both source and destination. With x = 0
          // and a width of 7, it begins at 6 and covers 6 down to 0, so the two reversals cancel
          // out.
          EXPECT_EQ(StretchDIBits(general.dc, p.x + p.w - 1, p.y + p.h - 1, -p.w, -p.h, p.xs + p.w - 1,
                                  p.ys + p.h - 1, -p.w, -p.h, bits.data(), info.get(), DIB_RGB_COLORS, SRCCOPY),
                    5);
          for (int i = 0; i < 9 * 7; ++i)
            ASSERT_EQ(fast.bits[i], general.bits[i])
                << bpp << " bits, height " << height << ", at " << p.x << "," << p.y << (clipped ? ", clipped" : "")
                << ", pixel " << i;
          // SetDIBitsToDevice copies the same way.
          Canvas device(9, 7, 0x123456);
          if (clipped) {
            const HRGN r = CreateRectRgn(1, 1, 6, 5);
            SelectClipRgn(device.dc, r);
            DeleteObject(r);
          }
          // This lets the first three places through; the fourth asks for 6 rows of a 5-row
          // bitmap.
          if (p.ys >= 0 && p.h <= 5) {
            // Source rows counted from the bottom for a bottom-up bitmap, as StretchDIBits counts them.
            SetDIBitsToDevice(device.dc, p.x, p.y, DWORD(p.w), DWORD(p.h), p.xs, p.ys, 0, 5, bits.data(), info.get(),
                              DIB_RGB_COLORS);
            for (int i = 0; i < 9 * 7; ++i) ASSERT_EQ(device.bits[i], fast.bits[i]) << bpp << " bits, pixel " << i;
          }
        }
}

// Sections and DIBs with bit fields: pixels are read and written by their
// masks, whichever way they are reached (drawing into the section, copying
// from it, drawing the same bits as a DIB, reading them back), in both row
// orders. Each case gives a pixel read (raw -> colour) and one written
// (colour -> raw).
TEST_F(Blits, BitFieldPixelsFollowTheirMasks) {
  struct Case {
    const char *what;
    WORD bpp;
    std::uint32_t masks[3];
    // In 5-6-5, raw 0x8410 holds red 16, green 32 and blue 16. Repeating the top bits below gives
    // 0x84 for the 5-bit channels and 0x82 for green, hence 0x848284. In 10-10-10 the top 8 bits
    // of a channel count, so red 0x200 reads as 0x80, and writing 0xFF fills all ten bits.
    std::uint32_t readRaw, readRgb;
    std::uint32_t writeRgb, writeRaw;
  } const cases[] = {
      {"16-bit 5-6-5", 16, {0xF800, 0x07E0, 0x001F}, 0x8410, 0x848284, 0x848284, 0x8410},
      {"16-bit 5-6-5 green", 16, {0xF800, 0x07E0, 0x001F}, 0x07E0, 0x00FF00, 0x00FC00, 0x07E0},
      {"16-bit 5-5-5, the standard masks", 16, {0x7C00, 0x03E0, 0x001F}, 0x4210, 0x848484, 0xFF0000, 0x7C00},
      {"16-bit grey of 10 bits", 16, {0x3FC, 0x3FC, 0x3FC}, 0x200, 0x808080, 0x808080, 0x200},
      {"32-bit standard masks", 32, {0xFF0000, 0xFF00, 0xFF}, 0x123456, 0x123456, 0xABCDEF, 0xABCDEF},
      {"32-bit blue-green-red", 32, {0xFF, 0xFF00, 0xFF0000}, 0x123456, 0x563412, 0x563412, 0x123456},
      {"32-bit high bytes", 32, {0xFF000000, 0xFF0000, 0xFF00}, 0x12345600, 0x123456, 0xABCDEF, 0xABCDEF00},
      {"32-bit 10-10-10", 32, {0x3FF00000, 0xFFC00, 0x3FF}, 0x20040004, 0x804001, 0xFF0000, 0x3FF00000},
  };
  for (const Case &c : cases)
    for (int height : {2, -2}) {
      const std::string what = std::string(c.what) + (height < 0 ? ", top down" : ", bottom up");
      struct {
        BITMAPINFOHEADER header;
        // With BI_BITFIELDS the three masks stand right behind the header, where a colour table
        // would otherwise begin.
        DWORD masks[3];
      } info{{sizeof(BITMAPINFOHEADER), 3, height, 1, c.bpp, BI_BITFIELDS, 0, 0, 0, 0, 0},
             {c.masks[0], c.masks[1], c.masks[2]}};
      const auto *bi = reinterpret_cast<const BITMAPINFO *>(&info);
      HDC dc = CreateCompatibleDC(0);
      void *p = nullptr;
      Obj section(CreateDIBSection(dc, bi, DIB_RGB_COLORS, &p, 0, 0));
      ASSERT_NE(section.h, 0u) << what;
      const HGDIOBJ old = SelectObject(dc, section);
      // Pixel (x, y) of the image in memory.
      const int stride = c.bpp == 16 ? 8 : 12;
      auto *bytes = static_cast<BYTE *>(p);
      // In a bottom-up section of two rows, image row 0 is the second row in memory, hence 1 - y.
      const auto at = [&](int x, int y) { return bytes + (height < 0 ? y : 1 - y) * stride + x * (c.bpp / 8); };
      const auto raw = [&](int x, int y) {
        std::uint32_t v = 0;
        std::memcpy(&v, at(x, y), c.bpp / 8);
        return v;
      };
      // Puts the raw value straight into the section's memory, so the reads that follow depend on
      // the masks alone.
      std::memcpy(at(1, 0), &c.readRaw, c.bpp / 8);
      // A COLORREF has red in its low byte, so red and blue change places compared with the
      // 0xRRGGBB values of the table.
      EXPECT_EQ(GetPixel(dc, 1, 0), COLORREF((c.readRgb & 0xFF) << 16 | (c.readRgb & 0xFF00) | c.readRgb >> 16))
          << what;
      // Copied onto a 32-bit surface.
      Canvas copy(3, 2, 0);
      BitBlt(copy.dc, 0, 0, 3, 2, dc, 0, 0, SRCCOPY);
      EXPECT_EQ(copy.At(1, 0), c.readRgb) << what;
      // The same bits drawn as a DIB, 1:1 and stretched.
      Canvas drawn(3, 2, 0), stretched(6, 4, 0);
      EXPECT_EQ(StretchDIBits(drawn.dc, 0, 0, 3, 2, 0, 0, 3, 2, p, bi, DIB_RGB_COLORS, SRCCOPY), 2) << what;
      EXPECT_EQ(drawn.At(1, 0), c.readRgb) << what;
      StretchDIBits(stretched.dc, 0, 0, 6, 4, 0, 0, 3, 2, p, bi, DIB_RGB_COLORS, SRCCOPY);
      // Doubled in size, pixel (3, 1) comes from (3 / 2, 1 / 2) = (1, 0).
      EXPECT_EQ(stretched.At(3, 1), c.readRgb) << what;
      // Drawing into the section writes by the masks; neighbours keep theirs.
      const HBRUSH brush = CreateSolidBrush(COLORREF((c.writeRgb & 0xFF) << 16 | (c.writeRgb & 0xFF00) | c.writeRgb >> 16));
      // Right and bottom are exclusive, so this is the single pixel (2, 1).
      const RECT cell{2, 1, 3, 2};
      FillRect(dc, &cell, brush);
      DeleteObject(brush);
      // The fill has to reach memory before raw looks at it.
      GdiFlush();
      EXPECT_EQ(raw(2, 1), c.writeRaw) << what;
      EXPECT_EQ(raw(1, 0), c.readRaw) << what;
      EXPECT_EQ(raw(0, 1), 0u) << what;
      // Bits read back in the section's own format, and a copy from a
      // 32-bit surface into it.
      struct {
        BITMAPINFOHEADER header;
        // Room for the masks, which the format query writes behind the header when it reports bit
        // fields.
        DWORD masks[3];
      } query{{sizeof(BITMAPINFOHEADER), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}};
      auto *qi = reinterpret_cast<BITMAPINFO *>(&query);
      ASSERT_EQ(GetDIBits(dc, HBITMAP(section.h), 0, 2, nullptr, qi, DIB_RGB_COLORS), 1) << what;
      // The expected answer hangs on the case's name: those with "standard" in it must report
      // plain BI_RGB. Renaming a case can therefore change what is tested.
      const bool standard = std::string(c.what).find("standard") != std::string::npos;
      EXPECT_EQ(query.header.biCompression, standard ? BI_RGB : BI_BITFIELDS) << what;
      std::vector<BYTE> back(std::size_t(stride) * 2);
      // Asks for the top row first whatever the section's own order, so row 0, pixel 1 is found
      // one pixel into the buffer.
      info.header.biHeight = -2;
      ASSERT_EQ(GetDIBits(dc, HBITMAP(section.h), 0, 2, back.data(), reinterpret_cast<BITMAPINFO *>(&info),
                          DIB_RGB_COLORS),
                2)
          << what;
      std::uint32_t first = 0;
      std::memcpy(&first, back.data() + c.bpp / 8, c.bpp / 8);
      EXPECT_EQ(first, c.readRaw) << what << ": row 0, pixel 1, read back top down";
      info.header.biHeight = height;
      copy.bits[0] = c.writeRgb;
      BitBlt(dc, 0, 0, 1, 1, copy.dc, 0, 0, SRCCOPY);
      EXPECT_EQ(raw(0, 0), c.writeRaw) << what;
      // The section is released from the context here, so that it can be deleted when the loop
      // pass ends.
      SelectObject(dc, old);
      DeleteDC(dc);
    }
}

// Masks that cannot describe a pixel are refused by every call that reads them.
TEST_F(Blits, MalformedBitFieldsAreRefused) {
  struct Case {
    const char *what;
    WORD bpp;
    // 0x05E0 has bits 5 to 8 and bit 10 but lacks bit 9, and 0x1F0000 begins at bit 16, outside a
    // 16-bit pixel. Bit fields apply to 16 and 32 bits, so the last two cases fail on depth.
    DWORD masks[3];
  } const cases[] = {
      {"a mask with a gap", 16, {0xF000, 0x05E0, 0x001F}},
      {"beyond 16 bits", 16, {0x1F0000, 0x07E0, 0x001F}},
      {"all empty", 32, {0, 0, 0}},
      {"bit fields at 24 bits", 24, {0xFF0000, 0xFF00, 0xFF}},
      {"bit fields at 8 bits", 8, {0xE0, 0x1C, 0x03}},
  };
  for (const Case &c : cases) {
    struct {
      BITMAPINFOHEADER header;
      DWORD masks[3];
    } info{{sizeof(BITMAPINFOHEADER), 2, 2, 1, c.bpp, BI_BITFIELDS, 0, 0, 0, 0, 0}, {c.masks[0], c.masks[1], c.masks[2]}};
    const auto *bi = reinterpret_cast<const BITMAPINFO *>(&info);
    // Starts as something other than null, to show that the failed call clears it.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(CreateDIBSection(0, bi, DIB_RGB_COLORS, &p, 0, 0), 0u) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    const DWORD bits[4] = {};
    Canvas canvas(2, 2);
    EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits, bi, DIB_RGB_COLORS, SRCCOPY), 0) << c.what;
    EXPECT_EQ(canvas.At(0, 0), 0xFFFFFFu) << c.what;
  }
}

TEST_F(Blits, PalettesShowExactColoursOnDeepSurfaces) {
  Canvas c(2, 2);
  EXPECT_EQ(GetNearestColor(c.dc, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(GetNearestColor(c.dc, PALETTERGB(1, 2, 3)), RGB(1, 2, 3));
  HDC dc = CreateCompatibleDC(0);
  Obj b16(CreateBitmap(2, 2, 1, 16, nullptr));
  SelectObject(dc, b16);
  // A 16-bit bitmap has five bits per channel. 0x34 keeps 6, which expands to 0x30 | 0x01 = 0x31;
  // likewise 0x12 gives 0x10 and 0x56 gives 0x52.
  EXPECT_EQ(GetNearestColor(dc, RGB(0x12, 0x34, 0x56)), RGB(0x10, 0x31, 0x52));
  DeleteDC(dc);
  std::vector<BYTE> raw(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY));
  auto *pal = reinterpret_cast<LOGPALETTE *>(raw.data());
  pal->palVersion = 0x300;
  pal->palNumEntries = 2;
  pal->palPalEntry[0] = PALETTEENTRY{10, 20, 30, 0};
  pal->palPalEntry[1] = PALETTEENTRY{200, 0, 0, 0};
  Obj p(CreatePalette(pal));
  // Entry 1 differs from the colour by 10 in red and in green, while entry 0 is 180 away in red
  // alone.
  EXPECT_EQ(GetNearestPaletteIndex(HPALETTE(p.h), RGB(190, 10, 0)), 1u);
  PALETTEENTRY e[2];
  EXPECT_EQ(GetPaletteEntries(HPALETTE(p.h), 0, 2, e), 2u);
  EXPECT_EQ(e[0].peGreen, 20);
  WORD count = 0;
  // For a palette, GetObject delivers a 2-byte count of its entries.
  EXPECT_EQ(GetObjectA(p, sizeof count, &count), 2);
  EXPECT_EQ(count, 2);
  pal->palVersion = 0x200;
  EXPECT_EQ(CreatePalette(pal), 0u);
  // Deleting a stock object reports success but leaves it in place, as the next line confirms.
  EXPECT_TRUE(DeleteObject(GetStockObject(DEFAULT_PALETTE)));
  EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_PALETTE)), OBJ_PAL);
}

TEST_F(Blits, ScrollingMovesPixelsAndReportsTheUncoveredArea) {
  Canvas c(6, 6);
  // Each value names its origin, the row in the upper hex digit and the column in the lower: 0x33
  // is row 3, column 3.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) c.bits[y * 6 + x] = std::uint32_t(y * 16 + x);
  HRGN update = CreateRectRgn(0, 0, 0, 0);
  RECT box;
  RECT area{0, 0, 6, 6};
  ASSERT_TRUE(ScrollDC(c.dc, 0, 2, &area, &area, update, &box));
  // Moved down by 2, row 2 shows the old row 0 and row 5 the old row 3. Rows 0 and 1 are left
  // uncovered.
  EXPECT_EQ(c.At(3, 2), 0x03u);
  EXPECT_EQ(c.At(3, 5), 0x33u);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, 2);
  EXPECT_EQ(box.right, 6);
  EXPECT_TRUE(PtInRegion(update, 5, 1));
  EXPECT_FALSE(PtInRegion(update, 5, 2));
  // By more than the height: nothing moves, all is uncovered.
  ASSERT_TRUE(ScrollDC(c.dc, 0, 7, &area, &area, update, &box));
  EXPECT_EQ(c.At(3, 5), 0x33u);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, 6);
  DeleteObject(update);
  // A window's uncovered strip is invalidated.
  HWND w = Make("scroll", WS_POPUP | WS_VISIBLE, 0, 0, 50, 40);
  // Clears the window's first messages, so that the update rectangle read below comes from the
  // scroll.
  Pump();
  RECT inner{10, 10, 40, 30};
  // Moving the area from 10 to 40 left by 4 uncovers the strip from 36 to 40 at its right edge.
  EXPECT_EQ(ScrollWindowEx(w, -4, 0, &inner, &inner, 0, &box, SW_INVALIDATE), SIMPLEREGION);
  RECT dirty;
  ASSERT_TRUE(GetUpdateRect(w, &dirty, FALSE));
  EXPECT_EQ(dirty.left, 36);
  EXPECT_EQ(dirty.right, 40);
  EXPECT_EQ(dirty.top, 10);
  EXPECT_EQ(dirty.bottom, 30);
  EXPECT_EQ(ScrollWindowEx(w, 0, 1, nullptr, nullptr, 0, nullptr, 1), ERROR) << "children are not scrolled";
}

}  // namespace
