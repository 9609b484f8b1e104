// Scroll bars of windows: their room in the frame, the range, page and
// position rules, the requests a scripted press on each part sends, and
// their pixels.
#include <climits>

#include "wintest.h"

using namespace wintest;

namespace {

// The requests a window's own bars sent it, as "V:code=pos" / "H:code=pos";
// like an application it moves the position on every request but the
// thumb's tracking.
std::vector<std::string> &Requests() {
  static std::vector<std::string> r;
  return r;
}
bool gNoteTrack = false;  // also note the track position each SB_THUMBTRACK finds

LPARAM ScreenPoint(int x, int y) { return static_cast<LPARAM>((static_cast<std::uint32_t>(y) << 16) | (x & 0xFFFF)); }

LRESULT CALLBACK_Scrolled(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_VSCROLL && message != WM_HSCROLL) return DefWindowProcA(hwnd, message, wParam, lParam);
  const int bar = message == WM_VSCROLL ? SB_VERT : SB_HORZ;
  const UINT code = wParam & 0xFFFF;
  const int pos = static_cast<int>(wParam >> 16);
  Requests().push_back(std::string(bar == SB_VERT ? "V:" : "H:") + std::to_string(code) + "=" + std::to_string(pos) +
                       (lParam ? "+bar" : ""));
  if (gNoteTrack && code == SB_THUMBTRACK) {
    SCROLLINFO i{sizeof(SCROLLINFO), SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, bar, &i);
    Requests().insert(Requests().end() - 1, "track " + std::to_string(i.nTrackPos) + " pos " + std::to_string(i.nPos));
  }
  const int now = GetScrollPos(hwnd, bar);
  switch (code) {
    case SB_LINEUP: SetScrollPos(hwnd, bar, now - 1, TRUE); break;
    case SB_LINEDOWN: SetScrollPos(hwnd, bar, now + 1, TRUE); break;
    case SB_PAGEUP: SetScrollPos(hwnd, bar, now - 5, TRUE); break;
    case SB_PAGEDOWN: SetScrollPos(hwnd, bar, now + 5, TRUE); break;
    case SB_THUMBPOSITION: SetScrollPos(hwnd, bar, pos, TRUE); break;
  }
  return 0;
}

class ScrollBars : public WindowServerTest {
 protected:
  void SetUp() override {
    WindowServerTest::SetUp();
    StartTestClock(1000);
    Requests().clear();
    gNoteTrack = false;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = CALLBACK_Scrolled;
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = "Scrolled";
    ASSERT_NE(RegisterClassExA(&wc), 0);
  }
  // A pop-up at (100, 100), 200 x 150, with both bars of range 0 to 49: the
  // vertical bar lies at x 284..299, y 100..233, the horizontal one at
  // x 100..283, y 234..249, the corner between them.
  HWND MakeScrolled(DWORD extra = 0) {
    HWND w = CreateWindowExA(0, "Scrolled", "s", WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | extra, 100, 100,
                             200, 150, 0, 0, 0, nullptr);
    SetScrollRange(w, SB_VERT, 0, 49, TRUE);
    SetScrollRange(w, SB_HORZ, 0, 49, TRUE);
    Pump();
    return w;
  }
  std::vector<std::string> Press(std::vector<InputEvent> script) {
    Requests().clear();
    QueueInput(script);
    AdvanceTestClock(1000);
    Pump();
    return Requests();
  }
};

TEST_F(ScrollBars, BarsTakeTheirRoomBesideTheClientArea) {
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 16);
  EXPECT_EQ(GetSystemMetrics(SM_CYHSCROLL), 16);
  struct Case {
    const char *what;
    DWORD style, ex;
    int clientW, clientH;
    POINT vbar, hbar, corner;  // screen points answering HTVSCROLL, HTHSCROLL and nothing ({0, 0}: none)
  } cases[] = {
      {"none", WS_POPUP, 0, 200, 150, {0, 0}, {0, 0}, {0, 0}},
      {"vertical", WS_POPUP | WS_VSCROLL, 0, 184, 150, {299, 249}, {0, 0}, {0, 0}},
      {"horizontal", WS_POPUP | WS_HSCROLL, 0, 200, 134, {0, 0}, {299, 249}, {0, 0}},
      {"both", WS_POPUP | WS_VSCROLL | WS_HSCROLL, 0, 184, 134, {284, 233}, {283, 234}, {284, 234}},
      {"both inside a border", WS_POPUP | WS_BORDER | WS_VSCROLL | WS_HSCROLL, 0, 182, 132, {298, 101}, {101, 248},
       {298, 248}},
      {"both inside a client edge", WS_POPUP | WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE, 180, 130, {297, 102},
       {102, 247}, {297, 247}},
  };
  for (const Case &c : cases) {
    HWND w = Make("w", c.style | WS_VISIBLE, 100, 100, 200, 150, 0, c.ex);
    RECT cr;
    GetClientRect(w, &cr);
    EXPECT_EQ(cr.right, c.clientW) << c.what;
    EXPECT_EQ(cr.bottom, c.clientH) << c.what;
    const auto hit = [&](POINT p) { return SendMessageA(w, WM_NCHITTEST, 0, ScreenPoint(p.x, p.y)); };
    if (c.vbar.x) {
      EXPECT_EQ(hit(c.vbar), HTVSCROLL) << c.what;
    }
    if (c.hbar.x) {
      EXPECT_EQ(hit(c.hbar), HTHSCROLL) << c.what;
    }
    if (c.corner.x) {
      EXPECT_EQ(hit(c.corner), HTNOWHERE) << c.what;
    }
    EXPECT_EQ(hit(POINT{150, 150}), HTCLIENT) << c.what;
    DestroyWindow(w);
  }
  // A child's bars are in its own frame, inside its parent.
  HWND parent = Make("p", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
  HWND child = Make("c", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 10, 10, 100, 100, parent);
  RECT cr;
  GetClientRect(child, &cr);
  EXPECT_EQ(cr.right, 84);
  EXPECT_EQ(SendMessageA(child, WM_NCHITTEST, 0, ScreenPoint(105, 50)), HTVSCROLL);
}

TEST_F(ScrollBars, ShowingAndHidingChangesTheClientAreaWithWmSize) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150);
  Pump();
  Keep({WM_SIZE});
  RECT cr;
  struct Step {
    int bar;
    BOOL show;
    int clientW, clientH;
    bool sized;
  } steps[] = {
      {SB_VERT, TRUE, 184, 150, true},  {SB_VERT, TRUE, 184, 150, false}, {SB_BOTH, TRUE, 184, 134, true},
      {SB_HORZ, FALSE, 184, 150, true}, {SB_BOTH, FALSE, 200, 150, true},
  };
  for (const Step &s : steps) {
    EXPECT_TRUE(ShowScrollBar(w, s.bar, s.show));
    GetClientRect(w, &cr);
    EXPECT_EQ(cr.right, s.clientW);
    EXPECT_EQ(cr.bottom, s.clientH);
    EXPECT_EQ(Rec().Take(), s.sized ? std::vector<std::string>{"w:SIZE"} : std::vector<std::string>{});
  }
  EXPECT_FALSE(ShowScrollBar(w, SB_CTL, TRUE));
  EXPECT_FALSE(ShowScrollBar(0x10000001u, SB_VERT, TRUE));
}

// Each row starts from a window with a shown vertical bar of range 0..100.
TEST_F(ScrollBars, RangePageAndPositionRules) {
  struct Case {
    const char *what;
    UINT mask;
    int min, max;
    UINT page;
    int pos;
    int answer;  // SetScrollInfo's
    int wantMin, wantMax;
    UINT wantPage;
    int wantPos;
    bool shown;
  } cases[] = {
      {"position inside the range", SIF_POS, 0, 0, 0, 40, 40, 0, 100, 0, 40, true},
      {"position past the end is kept at the end", SIF_POS, 0, 0, 0, 150, 100, 0, 100, 0, 100, true},
      {"position before the start", SIF_POS, 0, 0, 0, -3, 0, 0, 100, 0, 0, true},
      {"the page keeps the position a page from the end", SIF_ALL, 0, 99, 10, 95, 90, 0, 99, 10, 90, true},
      {"negative range", SIF_RANGE | SIF_POS, -50, 50, 0, -60, -50, -50, 50, 0, -50, true},
      {"a page as large as the range hides the bar", SIF_RANGE | SIF_PAGE, 0, 9, 10, 0, 0, 0, 9, 10, 0, false},
      {"a page beyond the range is cut to it", SIF_RANGE | SIF_PAGE, 0, 9, 20, 0, 0, 0, 9, 10, 0, false},
      {"no scrolling but asked to stay: a disabled bar", SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 10, 0, 0,
       0, 9, 10, 0, true},
      {"equal ends hide the bar", SIF_RANGE, 5, 5, 0, 0, 5, 5, 5, 0, 5, false},
      {"minimum above maximum is refused", SIF_RANGE | SIF_POS, 10, 0, 0, 7, 0, 0, 100, 0, 0, true},
      {"a range wider than 0x7FFFFFFF is refused", SIF_RANGE, INT_MIN, INT_MAX, 0, 0, 0, 0, 100, 0, 0, true},
      {"the widest range", SIF_RANGE | SIF_POS, 0, INT_MAX, 0, INT_MAX, INT_MAX, 0, INT_MAX, 0, INT_MAX, true},
  };
  for (const Case &c : cases) {
    HWND w = Make("w", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 100, 100, 200, 150);
    SCROLLINFO in{sizeof(SCROLLINFO), c.mask, c.min, c.max, c.page, c.pos, 0};
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &in, TRUE), c.answer) << c.what;
    SCROLLINFO out{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &out)) << c.what;
    EXPECT_EQ(out.nMin, c.wantMin) << c.what;
    EXPECT_EQ(out.nMax, c.wantMax) << c.what;
    EXPECT_EQ(out.nPage, c.wantPage) << c.what;
    EXPECT_EQ(out.nPos, c.wantPos) << c.what;
    EXPECT_EQ(out.nTrackPos, c.wantPos) << c.what;
    EXPECT_EQ((GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL) != 0, c.shown) << c.what;
    DestroyWindow(w);
  }
  // The simpler calls.
  HWND w = Make("w", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 100, 100, 200, 150);
  EXPECT_TRUE(SetScrollRange(w, SB_VERT, 0, 49, FALSE));
  EXPECT_EQ(SetScrollPos(w, SB_VERT, 30, FALSE), 0);
  EXPECT_EQ(SetScrollPos(w, SB_VERT, 80, FALSE), 30);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 49);
  int lo = -1, hi = -1;
  EXPECT_TRUE(GetScrollRange(w, SB_VERT, &lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 49);
  EXPECT_FALSE(SetScrollRange(w, SB_VERT, 9, 1, FALSE));
  EXPECT_TRUE(SetScrollRange(w, SB_VERT, 3, 3, FALSE));
  EXPECT_EQ(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL, 0);
  // Bad records and bars fail.
  SCROLLINFO bad{20, SIF_ALL, 0, 0, 0, 0, 0};
  EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &bad));
  SCROLLINFO good{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  EXPECT_FALSE(GetScrollInfo(w, SB_CTL, &good));
  EXPECT_FALSE(GetScrollInfo(0x10000001u, SB_VERT, &good));
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, nullptr, TRUE), 0);
}

// The requests a press on each part sends, from scripted input. The bars
// run 0..49 with no page: the thumb is 16 pixels and travels 86.
TEST_F(ScrollBars, PressesOnEachPartSendTheirRequests) {
  const auto press = [](int x, int y) {
    return std::vector<InputEvent>{MoveAt(1100, x, y), ButtonAt(1110, 1, true, x, y), ButtonAt(1120, 1, false, x, y)};
  };
  struct Case {
    const char *what;
    int startPos;  // both bars
    std::vector<InputEvent> script;
    std::vector<std::string> requests;
    int endPos;  // the vertical bar's
  } cases[] = {
      {"up arrow", 10, press(292, 104), {"V:0=0", "V:8=0"}, 9},
      {"down arrow", 10, press(292, 230), {"V:1=0", "V:8=0"}, 11},
      {"page below the thumb", 0, press(292, 150), {"V:3=0", "V:8=0"}, 5},
      {"page above the thumb", 49, press(292, 150), {"V:2=0", "V:8=0"}, 44},
      {"left arrow of the horizontal bar", 10, press(104, 242), {"H:0=0", "H:8=0"}, 10},
      {"right page of the horizontal bar", 0, press(200, 242), {"H:3=0", "H:8=0"}, 0},
      {"the corner sends nothing", 10, press(292, 242), {}, 10},
      {"a press and release on the thumb", 0, press(292, 120), {"V:4=0", "V:8=0"}, 0},
      // Taken 4 pixels into the thumb: 10 pixels of travel are 5.7 positions
      // (6), 11 are 6.3 (still 6, nothing sent), past the end 49.
      {"a thumb drag",
       0,
       {MoveAt(1100, 292, 120), ButtonAt(1110, 1, true, 292, 120), MoveAt(1120, 292, 130), MoveAt(1130, 292, 131),
        MoveAt(1140, 292, 400), ButtonAt(1150, 1, false, 292, 400)},
       {"V:5=6", "V:5=49", "V:4=49", "V:8=0"},
       49},
      {"a drag back to the start",
       30,
       {MoveAt(1100, 292, 170), ButtonAt(1110, 1, true, 292, 170), MoveAt(1120, 292, 0),
        ButtonAt(1130, 1, false, 292, 0)},
       {"V:5=0", "V:4=0", "V:8=0"},
       0},
  };
  for (const Case &c : cases) {
    HWND w = MakeScrolled();
    SetScrollPos(w, SB_VERT, c.startPos, TRUE);
    SetScrollPos(w, SB_HORZ, c.startPos, TRUE);
    EXPECT_EQ(Press(c.script), c.requests) << c.what;
    EXPECT_EQ(GetScrollPos(w, SB_VERT), c.endPos) << c.what;
    EXPECT_EQ(GetCapture(), 0u) << c.what;
    DestroyWindow(w);
  }
}

TEST_F(ScrollBars, TrackPositionFollowsTheDragAndADisabledBarSendsNothing) {
  HWND w = MakeScrolled();
  // The window reads the track position while the thumb moves: taken 4
  // pixels into the thumb and moved 40 pixels down, 22.8 positions.
  gNoteTrack = true;
  const std::vector<std::string> expected = {"track 23 pos 0", "V:5=23", "V:4=23", "V:8=0"};
  EXPECT_EQ(Press({ButtonAt(1110, 1, true, 292, 120), MoveAt(1120, 292, 160), ButtonAt(1130, 1, false, 292, 160)}),
            expected);
  SCROLLINFO seen{sizeof(SCROLLINFO), SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &seen));
  EXPECT_EQ(seen.nTrackPos, 23);
  EXPECT_EQ(seen.nPos, 23);

  // A bar with nothing to scroll takes no requests.
  SCROLLINFO none{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 10, 0, 0};
  SetScrollInfo(w, SB_VERT, &none, TRUE);
  EXPECT_EQ(Press({ButtonAt(2100, 1, true, 292, 104), ButtonAt(2110, 1, false, 292, 104)}),
            std::vector<std::string>{});
}

// The thumb's rows in the vertical bar's column x of a window surface: the
// rows where two neighbouring pixels agree (the track is checkered).
std::pair<int, int> ThumbRows(const Image &img, int x, int top, int bottom) {
  int first = -1, count = 0;
  for (int y = top; y < bottom; ++y)
    if (img.At(x, y) == img.At(x + 1, y)) {
      if (first < 0) first = y;
      ++count;
    }
  return {first, count};
}

TEST_F(ScrollBars, PixelsOfTheBar) {
  HWND w = MakeScrolled();
  // The vertical bar in the surface: x 184..199, y 0..133; arrows 16 high.
  const auto thumb = [&]() {
    Image img;
    EXPECT_TRUE(CopyWindowSurface(w, &img));
    const auto rows = ThumbRows(img, 188, 16, 134 - 16);
    return std::pair<int, int>{rows.first, rows.second};
  };
  EXPECT_EQ(thumb(), (std::pair<int, int>{16, 16}));
  SetScrollPos(w, SB_VERT, 49, TRUE);
  EXPECT_EQ(thumb(), (std::pair<int, int>{102, 16}));
  SetScrollPos(w, SB_VERT, 10, TRUE);
  EXPECT_EQ(thumb(), (std::pair<int, int>{34, 16}));  // 16 + 86 * 10 / 49, rounded
  SetScrollPos(w, SB_VERT, 0, FALSE);
  EXPECT_EQ(thumb(), (std::pair<int, int>{34, 16})) << "not drawn without a redraw";
  SetScrollPos(w, SB_VERT, 0, TRUE);
  EXPECT_EQ(thumb(), (std::pair<int, int>{16, 16}));
  // A page of 25 in 50 makes the thumb half the track.
  SCROLLINFO half{sizeof(SCROLLINFO), SIF_PAGE, 0, 0, 25, 0, 0};
  SetScrollInfo(w, SB_VERT, &half, TRUE);
  EXPECT_EQ(thumb(), (std::pair<int, int>{16, 51}));

  Image img;
  ASSERT_TRUE(CopyWindowSurface(w, &img));
  // The raised arrow buttons with black triangles, the corner in the face colour.
  EXPECT_EQ(img.At(184, 0), 0xC0C0C0u);
  EXPECT_EQ(img.At(185, 1), 0xFFFFFFu);
  EXPECT_EQ(img.At(199, 15), 0x404040u);
  EXPECT_EQ(img.At(192, 7), 0x000000u);   // the up arrow's tip
  EXPECT_EQ(img.At(192, 126), 0x000000u);  // the down arrow's tip
  EXPECT_EQ(img.At(8, 142), 0x000000u);   // the left arrow's tip
  for (int y = 134; y < 150; ++y)
    for (int x = 184; x < 200; ++x) ASSERT_EQ(img.At(x, y), 0xC0C0C0u) << x << "," << y;

  // Nothing to scroll, kept by SIF_DISABLENOSCROLL: grey arrows, no thumb.
  SCROLLINFO none{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 10, 0, 0};
  SetScrollInfo(w, SB_VERT, &none, TRUE);
  ASSERT_TRUE(CopyWindowSurface(w, &img));
  EXPECT_EQ(img.At(192, 7), 0x808080u);
  EXPECT_EQ(ThumbRows(img, 188, 16, 118).second, 0);
}

}  // namespace
