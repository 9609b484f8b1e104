// The X11 presenter against a real X server (a private Xvfb): what it shows
// is read back from the X server and written as a PNG file; a button press
// sent to its window enters the input path.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "png.h"
#include "testenv.h"
#include "wintest.h"
#include "xvfb.h"

// After the test framework: the X headers define short macros (None, Bool).
#ifdef KX_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace wintest;

namespace {

class X11Presenter : public WindowServerTest {
 protected:
  void SetUp() override {
    WindowServerTest::SetUp();
    if (!X11PresenterBuilt()) GTEST_SKIP() << "this build has no X11 presenter (libX11 for i386 was not found)";
    const std::string why = server_.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    const char *old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    if (old) oldDisplay_ = old;
    setenv("DISPLAY", server_.Display().c_str(), 1);
    std::string tmpl_text = kxtest::TempRoot() + "/kxx11XXXXXX";
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    StopPresenter();
    server_.Stop();
    if (hadDisplay_) setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else unsetenv("DISPLAY");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    WindowServerTest::TearDown();
  }
  template <class F>
  static bool WaitFor(F cond) {
    for (int i = 0; i < 400 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return cond();
  }
  xvfb::Server server_;
  std::string dir_, oldDisplay_;
  bool hadDisplay_ = false;
};

#ifndef KX_HAVE_X11
TEST_F(X11Presenter, ShowsTheScreenAndTakesInput) { GTEST_SKIP() << "this build has no libX11 for i386"; }
#else
TEST_F(X11Presenter, ShowsTheScreenAndTakesInput) {
  std::string why;
  ASSERT_EQ(StartPresenter(&why), PresenterKind::X11) << why;
  HWND w = Make("On X11", WS_OVERLAPPED | WS_SYSMENU | WS_VISIBLE, 100, 80, 300, 200);
  Pump();
  Image red{4, 4, std::vector<std::uint32_t>(16, 0xFF0000)};
  PutClientPixels(w, 10, 10, red);
  // The presenter catches up with the last change: read back from the X
  // server until it shows the screen image (a loaded machine takes longer).
  const std::string file = dir_ + "/screenshot.png";
  const Image screen = ComposeScreen();
  Image shot;
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(SavePresentedPng(file));
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(DecodeStoredPng(bytes, &shot));
    if (shot.pixels == screen.pixels) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(shot.width, screen.width);
  ASSERT_EQ(shot.height, screen.height);
  EXPECT_EQ(shot.pixels, screen.pixels) << "the X server shows the screen image";
  EXPECT_GT(PresentedFrames(), 0u);
  POINT origin{10, 10};
  ClientToScreen(w, &origin);
  EXPECT_EQ(shot.At(origin.x, origin.y), 0xFF0000u);

  // A button press sent to the presenter's window reaches the window under it.
  Display *d = XOpenDisplay(server_.Display().c_str());
  ASSERT_NE(d, nullptr);
  ::Window root = DefaultRootWindow(d), parent, *children = nullptr, target = 0;
  unsigned n = 0;
  XQueryTree(d, root, &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    char *name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::string(name) == "Kestrix screen") target = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  ASSERT_NE(target, 0u);
  Keep({WM_LBUTTONDOWN});
  XEvent e{};
  e.xbutton.type = ButtonPress;
  e.xbutton.display = d;
  e.xbutton.window = target;
  e.xbutton.button = 1;
  e.xbutton.x = origin.x + 5;
  e.xbutton.y = origin.y + 5;
  e.xbutton.same_screen = True;
  XSendEvent(d, target, False, ButtonPressMask, &e);
  XFlush(d);
  EXPECT_TRUE(WaitFor([&] {
    Pump();
    return !Rec().log.empty();
  }));
  EXPECT_EQ(Rec().Take(), (std::vector<std::string>{"On X11:LBUTTONDOWN"}));
  XCloseDisplay(d);
}
#endif

}  // namespace
