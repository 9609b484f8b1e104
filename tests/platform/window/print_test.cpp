// The printer's pages and bands, pixel read-back, and a panel-like scene
// drawn with the drawing device and saved as a PNG file.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gditest.h"
#include "png.h"
#include "testenv.h"

using namespace gditest;

namespace {

class Printing : public WindowServerTest {};

TEST_F(Printing, PagesAreWhiteSurfacesOfThreeHundredDotsPrintedInOneBand) {
  SetPrinterPage(300, 200);
  HDC p = CreateDCA("WINSPOOL", "Kestrix Printer", nullptr, nullptr);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(GetDeviceCaps(p, LOGPIXELSX), 300);
  EXPECT_EQ(GetDeviceCaps(p, HORZRES), 300);
  EXPECT_EQ(GetDeviceCaps(p, VERTRES), 200);
  EXPECT_TRUE(GetDeviceCaps(p, RASTERCAPS) & RC_BANDING);
  EXPECT_EQ(StartPage(p), SP_ERROR) << "no document yet";
  DOCINFOA doc{sizeof(DOCINFOA), "Kestrix Document", nullptr, "", 1};
  const int job = StartDocA(p, &doc);
  EXPECT_GT(job, 0);
  // Banding: one band of the whole page, then an empty one that ends it.
  const int query = NEXTBAND;
  EXPECT_EQ(Escape(p, QUERYESCSUPPORT, sizeof query, &query, nullptr), 1);
  RECT band;
  ASSERT_EQ(Escape(p, NEXTBAND, 0, nullptr, &band), 1);
  EXPECT_EQ(band.right, 300);
  EXPECT_EQ(band.bottom, 200);
  Obj black(CreateSolidBrush(0));
  RECT r{10, 10, 20, 20};
  FillRect(p, &r, HBRUSH(black.h));
  const BYTE pass[5] = {3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(Escape(p, PASSTHROUGH, sizeof pass, pass, nullptr), 3);
  ASSERT_EQ(Escape(p, NEXTBAND, 0, nullptr, &band), 1);
  EXPECT_EQ(band.right, 0) << "the empty band ends the page";
  // A second page the plain way.
  EXPECT_EQ(StartPage(p), 1);
  EXPECT_EQ(StartPage(p), SP_ERROR);
  EXPECT_EQ(GetPixel(p, 15, 15), RGB(255, 255, 255));
  EXPECT_EQ(EndPage(p), 1);
  EXPECT_EQ(EndDoc(p), 1);
  const auto pages = PrintedPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].document, "Kestrix Document");
  EXPECT_EQ(pages[0].job, job);
  EXPECT_EQ(pages[0].page.At(15, 15), 0u);
  EXPECT_EQ(pages[0].page.At(25, 15), 0xFFFFFFu);
  EXPECT_EQ(std::string(pages[0].passthrough.begin(), pages[0].passthrough.end()), "abc");
  EXPECT_EQ(pages[1].page.At(15, 15), 0xFFFFFFu);
  EXPECT_EQ(Escape(p, PASSTHROUGH, 1, pass, nullptr), -1) << "too short";
  EXPECT_FALSE(ReleaseDC(0, p));
  EXPECT_TRUE(DeleteDC(p));
  HDC screen = CreateDCA("display", nullptr, nullptr, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  ReleaseDC(0, screen);
}

// A front panel: a raised frame, a knob, a gauge, a chart with a grid and
// a trace, buttons and an LED; saved as a PNG a person can open (kept when
// KX_KEEP_IMAGES names a folder).
TEST_F(Printing, APanelSceneSavesAsAPngFile) {
  Canvas c(320, 200, 0xC0C0C0);
  HDC dc = c.dc;
  Obj face(CreateSolidBrush(RGB(192, 192, 192)));
  Obj white(CreatePen(PS_SOLID, 1, RGB(255, 255, 255)));
  Obj grey(CreatePen(PS_SOLID, 1, RGB(128, 128, 128)));
  // The raised frame.
  SelectObject(dc, white);
  MoveToEx(dc, 4, 195, nullptr);
  LineTo(dc, 4, 4);
  LineTo(dc, 315, 4);
  SelectObject(dc, grey);
  LineTo(dc, 315, 195);
  LineTo(dc, 4, 195);
  // The chart: a dark field, a dotted grid and a wide trace.
  Obj field(CreateSolidBrush(RGB(0, 0, 0)));
  RECT chart{150, 20, 305, 120};
  FillRect(dc, &chart, HBRUSH(field.h));
  Obj grid(CreatePen(PS_DOT, 1, RGB(0, 128, 0)));
  SelectObject(dc, grid);
  SetBkMode(dc, TRANSPARENT);
  for (int x = 150; x < 305; x += 31) {
    MoveToEx(dc, x, 20, nullptr);
    LineTo(dc, x, 120);
  }
  for (int y = 20; y < 120; y += 25) {
    MoveToEx(dc, 150, y, nullptr);
    LineTo(dc, 305, y);
  }
  LOGBRUSH lb{BS_SOLID, RGB(255, 255, 0), 0};
  Obj trace(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_ROUND, 2, &lb, 0, nullptr));
  SelectObject(dc, trace);
  std::vector<POINT> wave;
  for (int x = 0; x < 150; x += 3) wave.push_back(POINT{152 + x, 70 + int(35 * std::sin(x / 12.0))});
  Polyline(dc, wave.data(), int(wave.size()));
  // The knob and its pointer.
  Obj knob(CreateSolidBrush(RGB(90, 90, 140)));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, knob);
  Ellipse(dc, 20, 20, 90, 90);
  Obj needle(CreatePen(PS_SOLID, 3, RGB(255, 255, 255)));
  SelectObject(dc, needle);
  MoveToEx(dc, 55, 55, nullptr);
  LineTo(dc, 78, 32);
  // A gauge: a pie of its range.
  Obj range(CreateSolidBrush(RGB(230, 120, 0)));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, range);
  Pie(dc, 20, 110, 100, 190, 100, 150, 20, 150);
  // Buttons and an LED.
  Obj button(CreateSolidBrush(RGB(200, 200, 220)));
  SelectObject(dc, button);
  RoundRect(dc, 150, 140, 220, 170, 10, 10);
  RoundRect(dc, 230, 140, 300, 170, 10, 10);
  Obj led(CreateSolidBrush(RGB(0, 220, 0)));
  SelectObject(dc, led);
  Ellipse(dc, 120, 145, 140, 165);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  // The file, read back.
  std::string dir = kxtest::TempRoot() + "/kxpanelXXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const char *keep = std::getenv("KX_KEEP_IMAGES");
  const std::string path = (keep && *keep ? std::string(keep) : dir) + "/panel.png";
  ASSERT_TRUE(SaveDcPng(dc, path)) << path;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image back;
  ASSERT_TRUE(DecodeStoredPng(bytes, &back));
  ASSERT_EQ(back.width, 320);
  ASSERT_EQ(back.height, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(back.At(x, y), c.At(x, y)) << x << "," << y;
  EXPECT_EQ(back.At(55, 80), 0x5A5A8Cu) << "the knob";
  EXPECT_EQ(back.At(130, 155), 0x00DC00u) << "the LED";
  Image viaBitmap;
  ASSERT_TRUE(CopyBitmapImage(c.bitmap, &viaBitmap));
  EXPECT_EQ(viaBitmap.pixels, back.pixels);
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(SaveDcPng(0, path));
}

}  // namespace
