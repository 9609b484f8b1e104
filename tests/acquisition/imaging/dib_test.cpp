// The bitmap header by depth, its drawing 1:1 and the palette made from it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dib.h"
#include "dibpal.h"

using namespace vyraimaging;
using namespace kxplat;

namespace {

// With bit fields the first three table entries hold the colour masks, so entry i is read as one
// 32-bit word. The copy avoids reading an RGBQUAD through a pointer of another type.
std::uint32_t Mask(const CDIB &dib, int i) {
  std::uint32_t m;
  std::memcpy(&m, &dib.Block()->colours[i], 4);
  return m;
}

// True when entry i is the grey i, i, i with a zero reserved byte, for all 256 entries.
bool GreyRamp(const CDIB &dib) {
  for (int i = 0; i < 256; ++i) {
    const RGBQUAD &c = dib.Block()->colours[i];
    if (c.rgbBlue != i || c.rgbGreen != i || c.rgbRed != i || c.rgbReserved != 0) return false;
  }
  return true;
}

// A top-down 32-bit bitmap in a memory device context.
struct Canvas {
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bitmap = 0;
  HGDIOBJ old = 0;
  std::uint32_t *bits = nullptr;
  int width;
  Canvas(int w, int h) : width(w) {
    // The negative height puts the top row first in memory, which lets At index by y directly.
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *p = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, 0, 0);
    bits = static_cast<std::uint32_t *>(p);
    old = SelectObject(dc, bitmap);
    // A background that no expected pixel uses, so untouched pixels can be told from drawn ones.
    for (int i = 0; i < w * h; ++i) bits[i] = 0x123456;
  }
  // The old bitmap goes back in first, because a bitmap should not be deleted while it is selected
  // into a device context.
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // The top byte of a 32-bit BI_RGB pixel carries no colour, so it is dropped before comparing.
  std::uint32_t At(int x, int y) const { return bits[y * width + x] & 0xFFFFFF; }
};

}  // namespace

TEST(Dib, HeaderByDepth) {
  struct Row {
    std::uint32_t bits;
    bool plain;
    WORD stored;
    DWORD compression;
    std::uint32_t mask;  // 0: plain with the grey ramp
  };
  // Each mask picks the top eight bits of a sample: for 10 bits that is bits 2 to 9, 0x3FC, and
  // for 12 bits bits 4 to 11, 0xFF0. Depths between 8 and 16 are stored in 16 bits, and the plain
  // rows expect no masks.
  const Row rows[] = {
      {8, false, 8, BI_RGB, 0},           {8, true, 8, BI_RGB, 0},
      {10, false, 16, BI_BITFIELDS, 0x3FC}, {12, false, 16, BI_BITFIELDS, 0xFF0},
      {12, true, 16, BI_RGB, 0},          {14, false, 16, BI_BITFIELDS, 0x3FC0},
      {16, false, 16, BI_BITFIELDS, 0xFF00}, {24, false, 24, BI_RGB, 0},
      {32, false, 32, BI_BITFIELDS, 0xFF000000u}, {32, true, 32, BI_RGB, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.bits << " bits, plain " << r.plain);
    CDIB dib;
    ASSERT_TRUE(dib.Create(640, 480, r.bits, r.plain));
    const BITMAPINFOHEADER &h = dib.Block()->header;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 640);
    EXPECT_EQ(h.biHeight, -480);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, r.stored);
    EXPECT_EQ(h.biCompression, r.compression);
    // Uses the stored depth, not the requested one: 12 bits give 640 x 16 x 480 / 8 = 614400
    // bytes.
    EXPECT_EQ(h.biSizeImage, 640u * r.stored * 480 / 8);
    EXPECT_EQ(h.biClrUsed, 256u);
    EXPECT_EQ(h.biClrImportant, 0u);
    if (r.mask) {
      // Red, green and blue share one mask, which is what makes the sample come out grey.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Mask(dib, i), r.mask);
    } else {
      EXPECT_TRUE(GreyRamp(dib));
    }
  }
}

TEST(Dib, RefusedCreateKeepsThePreviousHeader) {
  CDIB dib;
  EXPECT_EQ(dib.Width(), 16);
  EXPECT_EQ(dib.BitCount(), 8u);
  ASSERT_TRUE(dib.Create(640, 480, 12, false));
  // Unsupported depths, an empty or negative side, a width just above 16384, and last a size whose
  // sides are 16384 but whose pixels would take 2^30 bytes.
  const struct {
    std::int32_t w, h;
    std::uint32_t bits;
  } refused[] = {{640, 480, 20}, {640, 480, 9}, {640, 480, 0}, {0, 480, 8}, {640, -1, 8},
                 {16385, 10, 8}, {16384, 16384, 32}};
  for (const auto &r : refused) {
    EXPECT_FALSE(dib.Create(r.w, r.h, r.bits, false)) << r.w << " x " << r.h << " x " << r.bits;
    // These are the values of the 12-bit Create above, not the 16 by 8-bit defaults, so a refusal
    // must change nothing before it returns false.
    EXPECT_EQ(dib.Width(), 640);
    EXPECT_EQ(dib.BitCount(), 16u);
    EXPECT_EQ(Mask(dib, 0), 0xFF0u);
  }
}

TEST(Dib, DrawsOneToOne) {
  // Grey through the mask for deep samples, the table for 8 bits (rows of 3
  // bytes, not padded), blue-green-red for 24 and 32 bits.
  struct Row {
    std::uint32_t bits;
    bool plain;
    std::vector<std::uint8_t> pixels;  // 3 x 2, top row first
    std::uint32_t expect[6];           // 0xRRGGBB
  };
  auto words = [](std::vector<std::uint16_t> v) {
    std::vector<std::uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  // In the 12-bit row 0x7F0 shows as 0x7F and 0x80F as 0x80, since the low four bits are dropped.
  // In the 24-bit row the bytes 1, 2, 3 are blue, green, red and read back as 0x030201.
  const Row rows[] = {
      {8, false, {0, 1, 2, 0x80, 0xFE, 0xFF}, {0, 0x010101, 0x020202, 0x808080, 0xFEFEFE, 0xFFFFFF}},
      {12, false, words({0x000, 0xFFF, 0x010, 0x7F0, 0x80F, 0x123}),
       {0, 0xFFFFFF, 0x010101, 0x7F7F7F, 0x808080, 0x121212}},
      {10, false, words({0x3FF, 0x004, 0, 0, 0, 0}), {0xFFFFFF, 0x010101, 0, 0, 0, 0}},
      {16, false, words({0xAB12, 0, 0, 0, 0, 0xFFFF}), {0xABABAB, 0, 0, 0, 0, 0xFFFFFF}},
      {24, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       {0x030201, 0x060504, 0x090807, 0x0C0B0A, 0x0F0E0D, 0x121110}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.bits << " bits");
    CDIB dib;
    ASSERT_TRUE(dib.Create(3, 2, r.bits, r.plain));
    // Checks that rows are unpadded: 3 x 2 pixels take 6 bytes at 8 bits and 18 at 24 bits.
    ASSERT_EQ(dib.PixelBytes(), r.pixels.size());
    // Exactly the image's bytes, so that a read past them shows.
    std::vector<std::uint8_t> exact(r.pixels);
    // Drawn at (1, 1), the 3 x 2 image leaves a border one pixel wide on every side.
    Canvas canvas(5, 4);
    EXPECT_EQ(dib.Draw(canvas.dc, exact.data(), 1, 1), 2);
    // Pixel 4 is the middle of the second row and is looked up at (2, 2).
    for (int i = 0; i < 6; ++i) EXPECT_EQ(canvas.At(1 + i % 3, 1 + i / 3), r.expect[i]) << "pixel " << i;
    EXPECT_EQ(canvas.At(0, 0), 0x123456u) << "nothing outside the image";
    EXPECT_EQ(canvas.At(4, 3), 0x123456u);
  }
  CDIB dib;
  Canvas canvas(2, 2);
  // Without pixels nothing is drawn and the result is 0, where the draws above return the image's
  // 2 rows.
  EXPECT_EQ(dib.Draw(canvas.dc, nullptr, 0, 0), 0);
}

TEST(Dib, PaletteFromTheTable) {
  CDIB dib;
  ASSERT_TRUE(dib.Create(4, 4, 8, true));
  // RGBQUAD lists blue first, so 10 must arrive in peBlue and 30 in peRed; three different values
  // expose a swap.
  dib.Block()->colours[1] = RGBQUAD{10, 20, 30, 0};
  CDIBPal pal;
  // The count must lie in 1 to 256; both values just outside are refused.
  EXPECT_FALSE(pal.Create(dib, 0));
  EXPECT_FALSE(pal.Create(dib, 257));
  ASSERT_TRUE(pal.Create(dib, 3));
  PALETTEENTRY e[3];
  ASSERT_EQ(GetPaletteEntries(pal, 0, 3, e), 3u);
  // Asking for no entries returns the palette's size, which shows that it holds 3 colours and not
  // the whole table.
  EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 3u);
  EXPECT_EQ(e[1].peRed, 30);
  EXPECT_EQ(e[1].peGreen, 20);
  EXPECT_EQ(e[1].peBlue, 10);
  // Entry 2 was not changed and still has its ramp value.
  EXPECT_EQ(e[2].peRed, 2);
  // A bit-field header has masks where the table is: the palette is grey.
  ASSERT_TRUE(dib.Create(4, 4, 12, false));
  // The same palette object is created again, this time at the largest count.
  ASSERT_TRUE(pal.Create(dib, 256));
  PALETTEENTRY all[256];
  ASSERT_EQ(GetPaletteEntries(pal, 0, 256, all), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(all[i].peRed == i && all[i].peGreen == i && all[i].peBlue == i && !all[i].peFlags);
}
