// Device contexts of the class layer: device-independent bitmaps drawn 1:1
// into a window over depths, bit fields, colour tables and both row orders;
// memory contexts with DIB sections; palettes and their messages; drawing
// from a worker thread.
#include <cstring>
#include <thread>

#include "afxext.h"
#include "mfctest.h"

using namespace mfctest;

namespace {

class Dc : public MfcTest {
 protected:
  // The base fixture is set up first, because the window needs what it prepares; TearDown goes in
  // the opposite order. The window is 100 by 50 pixels.
  void SetUp() override {
    MfcTest::SetUp();
    ASSERT_TRUE(wnd_.CreateEx(0, nullptr, "video", WS_POPUP | WS_VISIBLE, RECT{10, 10, 110, 60}, nullptr, 0));
    Pump();
  }
  void TearDown() override {
    wnd_.DestroyWindow();
    MfcTest::TearDown();
  }
  CWnd wnd_;
};

// A 3 x 2 bitmap: its header (with table or masks) and its rows in memory.
struct Dib {
  std::vector<std::uint8_t> info;  // header, then colour table or masks
  std::vector<std::uint8_t> bits;
};

// Builds the header and rows of a 3 x 2 bitmap. `pixels` must hold six values and bpp must be a
// whole number of bytes, since pixels are copied bytewise. Nothing is checked here, so a
// combination the drawing call refuses can be built too.
Dib MakeDib(int bpp, DWORD compression, const std::vector<std::uint32_t> &tableOrMasks, bool topDown,
            const std::vector<std::uint32_t> &pixels /* image order, top row first */) {
  constexpr int w = 3, h = 2;
  Dib d;
  BITMAPINFOHEADER hdr{};
  hdr.biSize = sizeof hdr;
  hdr.biWidth = w;
  // A negative height marks the rows as stored top row first.
  hdr.biHeight = topDown ? -h : h;
  hdr.biPlanes = 1;
  hdr.biBitCount = static_cast<WORD>(bpp);
  hdr.biCompression = compression;
  // Only table bitmaps count their entries here; for bit fields the three masks follow the header
  // and the count stays 0.
  hdr.biClrUsed = bpp <= 8 ? static_cast<DWORD>(tableOrMasks.size()) : 0;
  d.info.resize(sizeof hdr + 4 * tableOrMasks.size());
  std::memcpy(d.info.data(), &hdr, sizeof hdr);
  if (!tableOrMasks.empty()) std::memcpy(d.info.data() + sizeof hdr, tableOrMasks.data(), 4 * tableOrMasks.size());
  // Rows are padded to a multiple of 4 bytes. At 24 bits, 72 bits of pixels give (72 + 31) / 32 =
  // 3 words, so 12 bytes for 9 used; at 8 bits the stride is 4 for 3 used.
  const std::size_t stride = ((std::size_t(w) * std::size_t(bpp) + 31) / 32) * 4;
  d.bits.assign(stride * h, 0xEE);  // padding bytes that must not show
  for (int y = 0; y < h; ++y) {
    // In a bottom-up bitmap image row 0 goes into the last stored row, here row 1, so `pixels`
    // reads the same for both orders.
    std::uint8_t *row = d.bits.data() + stride * std::size_t(topDown ? y : h - 1 - y);
    // Copies the low bpp / 8 bytes of the value, which on a little-endian machine gives blue,
    // green, red for 24 bits.
    for (int x = 0; x < w; ++x) std::memcpy(row + std::size_t(x * bpp / 8), &pixels[std::size_t(y * w + x)], std::size_t(bpp / 8));
  }
  return d;
}

// Table entries and image pixels are 0x00RRGGBB (the memory order of a
// colour entry is blue, green, red, 0).
TEST_F(Dc, BitmapsDrawnOneToOneAsATable) {
  struct Row {
    const char *what;
    int bpp;
    DWORD compression;
    std::vector<std::uint32_t> tableOrMasks;
    bool topDown;
    std::vector<std::uint32_t> pixels, expected;
  };
  const std::vector<std::uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x102030, 0x000000};
  std::vector<std::uint32_t> grey(256);
  for (std::uint32_t i = 0; i < 256; ++i) grey[i] = i << 16 | i << 8 | i;
  const std::vector<std::uint32_t> rows01 = {0, 1, 2, 3, 4, 5};
  auto g = [](std::uint32_t v) { return v << 16 | v << 8 | v; };
  // `pixels` holds raw stored values and `expected` the colours on screen. With mask 0xFF0, 0x0ABC
  // keeps 0xAB0 and shows as grey 0xAB. In 5-6-5, 0x8410 has red 16, binary 10000, whose bits
  // repeat to 10000100 = 0x84, and green 32, binary 100000, which becomes 10000010 = 0x82.
  const std::vector<Row> rows = {
      {"8-bit table, bottom-up", 8, BI_RGB, colours, false, rows01, colours},
      {"8-bit table, top-down", 8, BI_RGB, colours, true, rows01, colours},
      {"8-bit grey ramp", 8, BI_RGB, grey, false, {0, 1, 127, 128, 254, 255}, {g(0), g(1), g(127), g(128), g(254), g(255)}},
      {"16-bit fields, 16 bits as grey", 16, BI_BITFIELDS, {0xFF00, 0xFF00, 0xFF00}, false,
       {0x0000, 0xAB12, 0xFFFF, 0x0100, 0x80FF, 0x7F00}, {g(0), g(0xAB), g(0xFF), g(1), g(0x80), g(0x7F)}},
      {"16-bit fields, 12 bits as grey, top-down", 16, BI_BITFIELDS, {0xFF0, 0xFF0, 0xFF0}, true,
       {0x0ABC, 0x0FFF, 0x000F, 0x0010, 0x0800, 0x07F0}, {g(0xAB), g(0xFF), g(0), g(1), g(0x80), g(0x7F)}},
      {"16-bit fields, 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, false,
       {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x848284}},  // 16 of 31, 32 of 63: bits repeated
      {"16-bit fields, 10 bits as grey", 16, BI_BITFIELDS, {0x3FC, 0x3FC, 0x3FC}, true,
       {0x3FF, 0x000, 0x200, 0x004, 0x1FC, 0x3FC}, {g(0xFF), g(0), g(0x80), g(1), g(0x7F), g(0xFF)}},
      {"24-bit, bottom-up", 24, BI_RGB, {}, false, colours, colours},
      {"24-bit, top-down", 24, BI_RGB, {}, true, colours, colours},
      {"32-bit", 32, BI_RGB, {}, false, colours, colours},
      {"32-bit fields, top byte as grey", 32, BI_BITFIELDS, {0xFF000000, 0xFF000000, 0xFF000000}, true,
       {0x00FFFFFF, 0xFF000000, 0x80123456, 0x01000000, 0x7FFFFFFF, 0xAB000000},
       {g(0), g(0xFF), g(0x80), g(1), g(0x7F), g(0xAB)}},
      {"32-bit fields, red green blue", 32, BI_BITFIELDS, {0x00FF0000, 0x0000FF00, 0x000000FF}, false, colours, colours},
  };
  CClientDC dc(&wnd_);
  for (const Row &r : rows) {
    const Dib d = MakeDib(r.bpp, r.compression, r.tableOrMasks, r.topDown, r.pixels);
    const auto *info = reinterpret_cast<const BITMAPINFO *>(d.info.data());
    // The result is the number of rows drawn, 2 for the whole bitmap. Every case covers the same
    // six pixels, so nothing of the previous one remains.
    EXPECT_EQ(dc.StretchDIBits(0, 0, 3, 2, 0, 0, 3, 2, d.bits.data(), info, DIB_RGB_COLORS, SRCCOPY), 2) << r.what;
    Image shot;
    ASSERT_TRUE(CopyClientImage(wnd_.m_hWnd, &shot));
    std::vector<std::uint32_t> got;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) got.push_back(shot.At(x, y));
    EXPECT_EQ(got, r.expected) << r.what;
  }
  // A bit-field header of another depth or without room is refused.
  Dib bad = MakeDib(24, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, false, colours);
  // Bit fields go with 16 or 32 bits a pixel, so this 24-bit header draws no rows.
  EXPECT_EQ(dc.StretchDIBits(0, 0, 3, 2, 0, 0, 3, 2, bad.bits.data(), reinterpret_cast<const BITMAPINFO *>(bad.info.data()),
                             DIB_RGB_COLORS, SRCCOPY),
            0);
}

TEST_F(Dc, MemoryContextsDibSectionsAndPalettes) {
  // A DIB section drawn into through a memory context, then copied out.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 4;
  // Top row first, so pixel (x, y) is at index y * 4 + x of `bits`.
  bi.bmiHeader.biHeight = -4;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  CClientDC window(&wnd_);
  CBitmap section;
  ASSERT_TRUE(section.Attach(CreateDIBSection(window, &bi, DIB_RGB_COLORS, &bits, 0, 0)));
  ASSERT_NE(bits, nullptr);
  static_cast<std::uint32_t *>(bits)[5] = 0x00336699;  // (1, 1)
  // GDI may hold drawing calls back in a batch; flushing keeps them in order with direct access to
  // the section's memory.
  GdiFlush();
  {
    // The inner scope ends the memory context before the bitmap it draws into is destroyed.
    CDC memory;
    ASSERT_TRUE(memory.CreateCompatibleDC(&window));
    CGdiObject *old = memory.SelectObject(&section);
    ASSERT_NE(old, nullptr);
    // The right and bottom edges are exclusive, so this fills the four pixels from (2, 2) to (3,
    // 3).
    memory.FillSolidRect(RECT{2, 2, 4, 4}, RGB(0xAA, 0xBB, 0xCC));
    EXPECT_TRUE(window.BitBlt(20, 10, 4, 4, &memory, 0, 0, SRCCOPY));
    // The first bitmap is put back so that the section is no longer selected when the context
    // goes.
    memory.SelectObject(old);
  }
  GdiFlush();
  // Index 11 is pixel (3, 2), inside the filled square.
  EXPECT_EQ(static_cast<std::uint32_t *>(bits)[2 * 4 + 3], 0x00AABBCCu) << "the fill reached the section";
  Image shot;
  ASSERT_TRUE(CopyClientImage(wnd_.m_hWnd, &shot));
  // The copy went to (20, 10), so the section's (1, 1) shows at (21, 11) and its (3, 3) at (23,
  // 13).
  EXPECT_EQ(shot.At(21, 11), 0x336699u);
  EXPECT_EQ(shot.At(23, 13), 0xAABBCCu);

  // A grey palette made, selected and realised.
  std::vector<std::uint8_t> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
  // LOGPALETTE already contains one entry, so the block adds room for 255 more to hold 256.
  auto *lp = reinterpret_cast<LOGPALETTE *>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 256;
  for (int i = 0; i < 256; ++i) lp->palPalEntry[i] = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), 0};
  CPalette palette;
  ASSERT_TRUE(palette.CreatePalette(lp));
  EXPECT_EQ(palette.GetEntryCount(), 256);
  CPalette *previous = window.SelectPalette(&palette, FALSE);
  ASSERT_NE(previous, nullptr) << "the default palette";
  window.RealizePalette();
  // `palette` is declared after `window` and so destroyed before it; the previous palette has to
  // be back in the context by then.
  window.SelectPalette(previous, FALSE);

  // The palette messages reach the window's map.
  std::vector<UINT> heard;
  wnd_.MapMessage(WM_QUERYNEWPALETTE, [&](WPARAM, LPARAM) { heard.push_back(WM_QUERYNEWPALETTE); return LRESULT{1}; });
  wnd_.MapMessage(WM_PALETTECHANGED, [&](WPARAM, LPARAM) { heard.push_back(WM_PALETTECHANGED); return LRESULT{0}; });
  // SendMessage returns only after the handler has run, so the log is complete without pumping and
  // keeps the order of the calls.
  wnd_.SendMessage(WM_QUERYNEWPALETTE);
  wnd_.SendMessage(WM_PALETTECHANGED, 12345);
  EXPECT_EQ(heard, (std::vector<UINT>{WM_QUERYNEWPALETTE, WM_PALETTECHANGED}));
}

TEST_F(Dc, AWorkerThreadDrawsIntoTheWindow) {
  // As the grab thread does: its own device context of the window.
  const Dib d = MakeDib(8, BI_RGB, {0x00FF00, 0x0000FF}, true, {0, 1, 0, 1, 0, 1});
  // Only the plain handle goes to the worker, which makes its own device context from it.
  const HWND hwnd = wnd_.m_hWnd;
  std::thread worker([&] {
    CClientDC dc(CWnd::FromHandle(hwnd));
    for (int k = 0; k < 10; ++k)
      dc.StretchDIBits(k * 3, 0, 3, 2, 0, 0, 3, 2, d.bits.data(), reinterpret_cast<const BITMAPINFO *>(d.info.data()),
                       DIB_RGB_COLORS, SRCCOPY);
  });
  // The join ends all drawing before the picture is taken, and keeps `d` and `hwnd`, captured by
  // reference, alive for the worker.
  worker.join();
  Image shot;
  ASSERT_TRUE(CopyClientImage(hwnd, &shot));
  // The tenth copy, k = 9, covers x = 27 to 29. Its top row is entries 0, 1, 0 and its bottom row
  // 1, 0, 1, so (27, 0) shows entry 0 and (29, 1) entry 1.
  EXPECT_EQ(shot.At(27, 0), 0x00FF00u);
  EXPECT_EQ(shot.At(29, 1), 0x0000FFu);
}

}  // namespace
