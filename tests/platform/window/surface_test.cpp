// Surfaces, painting, the screen image, PNG files and the presenters.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pngfile.h"
#include "testenv.h"
#include "wintest.h"

using namespace wintest;

namespace {

// Draws into windows and reads the result back at each stage: client area, framed surface,
// composed screen, PNG file. The image copies are snapshots, so a test copies again after drawing.
// Brushes take COLORREF values, 0x00BBGGRR, while image pixels read 0xRRGGBB. The fixture gives
// each test its own temporary directory, made after the base set-up and removed before the base
// tear-down, so files from one test cannot disturb the file count in another.
class Surfaces : public WindowServerTest {
 protected:
  void SetUp() override {
    WindowServerTest::SetUp();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // finished name is copied to dir_ afterwards.
    std::string tmpl_text = kxtest::TempRoot() + "/kxsurfXXXXXX";
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    WindowServerTest::TearDown();
  }
  std::string dir_;
};

TEST_F(Surfaces, PaintingFillsTheClientWithTheClassBackground) {
  HWND w = Make("Paint me", WS_OVERLAPPED | WS_SYSMENU | WS_VISIBLE, 10, 10, 200, 100);
  Pump();
  Image client;
  ASSERT_TRUE(CopyClientImage(w, &client));
  // 200 wide less 3 on either side.
  EXPECT_EQ(client.width, 194) << "a captioned window has a 3-pixel fixed frame";
  for (std::uint32_t p : client.pixels) ASSERT_EQ(p, 0xFFFFFFu);
  // Drawing into part of the client through a device context.
  HDC dc = GetDC(w);
  HBRUSH red = CreateSolidBrush(0x000000FF);
  // Right and bottom are excluded: the fill covers columns 5 to 14 and rows 5 to 9, so (14, 9) is
  // red and (15, 9) still white.
  RECT r{5, 5, 15, 10};
  EXPECT_EQ(FillRect(dc, &r, red), 1);
  ReleaseDC(w, dc);
  ASSERT_TRUE(CopyClientImage(w, &client));
  EXPECT_EQ(client.At(5, 5), 0xFF0000u);
  EXPECT_EQ(client.At(14, 9), 0xFF0000u);
  EXPECT_EQ(client.At(15, 9), 0xFFFFFFu);
  // The frame: an active caption bar with the title in it.
  Image frame;
  ASSERT_TRUE(CopyWindowSurface(w, &frame));
  EXPECT_EQ(frame.At(100, 5), 0x000080u);
  // One white pixel on the dark caption is enough; the test does not depend on the font's exact
  // shapes.
  bool text = false;
  for (int x = 5; x < 60; ++x)
    for (int y = 1; y < 20; ++y) text = text || frame.At(x, y) == 0xFFFFFFu;
  EXPECT_TRUE(text) << "the title is drawn in the caption";
  DeleteObject(red);
}

// A new top-level window may take the memory of one destroyed before it (or
// of its own surface before a resize): its surface still starts white,
// whatever the last owner drew.
TEST_F(Surfaces, ANewSurfaceStartsWhiteWhateverTheMemoryHeldBefore) {
  // The same size as the first window, somewhat smaller, much smaller and larger, so the second
  // surface may fit the freed memory or need more.
  struct Case {
    int width, height;  // of the second window
  } const cases[] = {{300, 200}, {250, 180}, {40, 30}, {400, 300}};
  for (const Case &c : cases) {
    HWND first = Make("Drawn", WS_POPUP, 0, 0, 300, 200);
    HDC dc = GetDC(first);
    HBRUSH red = CreateSolidBrush(0x000000FF);
    RECT all{0, 0, 300, 200};
    EXPECT_EQ(FillRect(dc, &all, red), 1);
    ReleaseDC(first, dc);
    DeleteObject(red);
    Image img;
    ASSERT_TRUE(CopyWindowSurface(first, &img));
    // Makes sure the red did reach the first surface; otherwise a white second window would prove
    // nothing.
    ASSERT_EQ(img.At(150, 100), 0xFF0000u);
    DestroyWindow(first);
    HWND second = Make("Fresh", WS_POPUP, 0, 0, c.width, c.height);
    ASSERT_TRUE(CopyWindowSurface(second, &img));
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, c.height);
    for (std::uint32_t p : img.pixels) ASSERT_EQ(p, 0xFFFFFFu) << c.width << " x " << c.height;
    // Grown, it keeps what it had and is white beyond.
    dc = GetDC(second);
    HBRUSH blue = CreateSolidBrush(0x00FF0000);
    RECT corner{0, 0, 10, 10};
    EXPECT_EQ(FillRect(dc, &corner, blue), 1);
    ReleaseDC(second, dc);
    DeleteObject(blue);
    // The size grows by 50 and 20. For 40 x 30 the surface becomes 90 x 50: (5, 5) keeps its blue,
    // (20, 20) its old white, and (60, 40) lies in the new part.
    ASSERT_TRUE(SetWindowPos(second, 0, 0, 0, c.width + 50, c.height + 20, SWP_NOMOVE | SWP_NOZORDER));
    ASSERT_TRUE(CopyWindowSurface(second, &img));
    ASSERT_EQ(img.width, c.width + 50);
    EXPECT_EQ(img.At(5, 5), 0x0000FFu);
    EXPECT_EQ(img.At(c.width + 20, c.height + 10), 0xFFFFFFu);
    EXPECT_EQ(img.At(20, 20), 0xFFFFFFu);
    DestroyWindow(second);
  }
}

// A child placed beyond its parent has none of the surface's pixels: its
// device context copies as an empty image (never one of a negative size).
TEST_F(Surfaces, AChildBeyondItsParentCopiesAsAnEmptyImage) {
  HWND top = Make("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  // Beyond the right edge, below the bottom, wholly to the left (-300 + 50 is still negative), and
  // starting exactly at the excluded right edge, 100.
  struct Case {
    int x, y;
  } const cases[] = {{500, 10}, {10, 500}, {-300, 10}, {100, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    HWND child = Make("child", WS_CHILD | WS_VISIBLE, c.x, c.y, 50, 40, top);
    HDC dc = GetDC(child);
    Image img;
    // The sizes start at -1 so that a call that returns true without setting them is caught.
    img.width = img.height = -1;
    ASSERT_TRUE(CopyDcImage(dc, &img));
    // One side may keep its length when the other is 0, so the product is tested, and the signs
    // separately.
    EXPECT_EQ(img.width * img.height, 0);
    EXPECT_GE(img.width, 0);
    EXPECT_GE(img.height, 0);
    EXPECT_TRUE(img.pixels.empty());
    ReleaseDC(child, dc);
    DestroyWindow(child);
  }
  DestroyWindow(top);
}

TEST_F(Surfaces, ScreenImageStacksWindowsAndShowsTheTaskBar) {
  SetMonitors({MonitorDesc{RECT{0, 0, 640, 480}, 32}});
  HWND back = Make("back", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100);
  HWND front = Make("front", WS_POPUP | WS_VISIBLE, 60, 60, 100, 100);
  HWND off = Make("Kestrix", WS_OVERLAPPED | WS_DLGFRAME | WS_VISIBLE, -10000, -10000, 10, 10);
  Pump();
  Image blue{2, 2, {0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}};
  Image green{2, 2, {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00}};
  // Both windows draw the overlapped point (70, 70).
  PutClientPixels(back, 60, 60, blue);
  PutClientPixels(front, 10, 10, green);
  Image screen = ComposeScreen();
  ASSERT_EQ(screen.width, 640);
  ASSERT_EQ(screen.height, 480);
  EXPECT_EQ(screen.At(70, 70), 0x00FF00u) << "the front window wins";
  EXPECT_EQ(screen.At(5, 5), 0x008080u) << "the desktop";
  // Only the stacking changes; nothing is drawn again. The back window's blue must therefore have
  // been kept while it was covered.
  BringWindowToTop(back);
  EXPECT_EQ(ComposeScreen().At(70, 70), 0x0000FFu);
  // The task bar shows a button for each window the platform shows there:
  // the frame-like window off the screen has one.
  const int barTop = 480 - kTaskBarHeight;
  EXPECT_EQ(screen.At(300, barTop + 10), 0xC0C0C0u);
  int dark = 0;
  // Searches a stretch of three times 164 pixels, columns 4 to 495, for black label pixels. It
  // reads the first screen image, taken before the windows changed places.
  for (int x = 4; x < 4 + 3 * 164; ++x)
    for (int y = barTop + 6; y < 478; ++y) dark += screen.At(x, y) == 0 ? 1 : 0;
  EXPECT_GT(dark, 30) << "button labels";
  (void)off;
}

TEST_F(Surfaces, PngFilesOfAWindowAndOfTheScreen) {
  HWND w = Make("png", WS_POPUP | WS_BORDER | WS_VISIBLE, 0, 0, 40, 30);
  Pump();
  Image dot{1, 1, {0x123456}};
  PutClientPixels(w, 3, 4, dot);
  const std::string file = dir_ + "/w.png";
  ASSERT_TRUE(SaveWindowPng(w, file));
  Image back = ReadPngFile(file);
  EXPECT_EQ(back.width, 40);
  EXPECT_EQ(back.height, 30);
  EXPECT_EQ(back.At(4, 5), 0x123456u) << "client (3, 4) plus the 1-pixel border";
  ASSERT_TRUE(SaveScreenPng(dir_ + "/s.png"));
  Image screen = ReadPngFile(dir_ + "/s.png");
  EXPECT_EQ(screen.width, 1024);
  // The window stands at the screen's origin, so its surface and the screen share coordinates.
  EXPECT_EQ(screen.At(4, 5), 0x123456u);
  // The two refused saves, into a directory that does not exist and of no window, must add no
  // file: the count below allows w.png and s.png alone.
  EXPECT_FALSE(SaveWindowPng(w, dir_ + "/missing/x.png"));
  EXPECT_FALSE(SaveWindowPng(0, dir_ + "/x.png"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2) << "no temporary left behind";
}

TEST_F(Surfaces, DamagedPngIsRefused) {
  Image img{3, 2, {1, 2, 3, 4, 5, 6}};
  std::vector<std::uint8_t> bytes = EncodePng(img);
  Image back;
  ASSERT_TRUE(DecodeStoredPng(bytes, &back));
  EXPECT_EQ(back.pixels, img.pixels);
  // Offset 0 is in the PNG signature, 20 in the header chunk's height field, and 20 bytes from the
  // end in the chunk before the 12-byte IEND. A single flipped bit in any of them must be noticed.
  for (std::size_t at : {std::size_t(0), std::size_t(20), bytes.size() - 20}) {
    // A fresh copy for each round, so that one damaged byte at a time is tried.
    auto bad = bytes;
    bad[at] ^= 0x40;
    EXPECT_FALSE(DecodeStoredPng(bad, &back)) << at;
  }
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(DecodeStoredPng(bytes, &back));
}

TEST_F(Surfaces, HeadlessUnlessAskedAndX11RefusalIsExplained) {
  EXPECT_EQ(CurrentPresenter(), PresenterKind::Headless);
  const char *saved = std::getenv("DISPLAY");
  // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
  // saved serves only to tell an unset variable from an empty one.
  const std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":987654", 1);  // no such display
  std::string why;
  // The return value is the presenter now in use, so a refused X11 start answers Headless and puts
  // the reason in why.
  EXPECT_EQ(StartPresenter(PresenterKind::X11, &why), PresenterKind::Headless);
  EXPECT_FALSE(why.empty());
  // The environment belongs to the whole process, so later tests would otherwise see the false
  // display. The checks above do not return on failure, so this line is reached.
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  else unsetenv("DISPLAY");
  EXPECT_EQ(CurrentPresenter(), PresenterKind::Headless);
  // Without a presenter showing anything there is no presented image to save.
  EXPECT_FALSE(SavePresentedPng(dir_ + "/none.png"));
}

}  // namespace
