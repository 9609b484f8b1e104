// The mouse on text-edit records in a real window under the test clock:
// clicks, drags, word and whole-text selection, automatic scrolling, the
// record's scroll bars and the drop caret, with the highlight read back
// from the window's pixels.
#include <string>
#include <vector>

#include "clock.h"
#include "draw/drawfixture.h"
#include "font.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgrect.h"
#include "mgtextedit.h"
#include "points.h"
#include "teimpl.h"
#include "winput.h"

namespace {

using namespace winfix;
using kxplat::Image;
using kxplat::InputEvent;

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// Eight lines broken at returns; with the fake back end every character is
// 6 pixels wide and every line 10 high, the glyph a box one pixel narrower.
const char kText[] =
    "one two three\rfour five six\rseven eight\rnine ten\releven twelve\rthirteen\rfourteen\rfifteen";
const int32 kStarts[] = {0, 14, 28, 40, 49, 63, 72, 81, 88};
constexpr int32 kLines = 8;

class Track : public drawfix::ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    kx::draw::DInstallDrawManager();
    auto &hooks = WinNeighbourHooks();
    hooks.makeScratchRegion();
    ASSERT_EQ(hooks.initDrawingManager(), 0);
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    ASSERT_EQ(TXInitText(), mgNoErr);
    win = Make(kWDocFrame, Rect{100, 100, 300, 400});
    Pump();
    WSetup(win, &saved);
    kxplat::StartTestClock(1000);
    kxplat::RunTestClockWhenIdle(true);
  }
  void TearDown() override {
    kxplat::RunTestClockWhenIdle(false);
    if (kxplat::TestClockRunning()) kxplat::StopTestClock();
    TEndDropCaret();
    for (TRec te : made) TDispose(te);
    WRestore(saved);
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    auto &hooks = WinNeighbourHooks();
    hooks.exitDrawingManager();
    hooks.disposeScratchRegion();
    ColourTest::TearDown();
  }
  // A record three lines high at (10, 10), drawn.
  TRec Record(int32 mode, Rect r = Rect{10, 10, 40, 101}) {
    TRec te = TNew(&r, mode, reinterpret_cast<const uInt8 *>(kText), static_cast<int32>(sizeof kText - 1), gAppFont,
                   0, 0xFFFFFF);
    made.push_back(te);
    TDraw(te);
    return te;
  }
  // The point of character boundary k on line `line` of the unscrolled
  // record; `in` pixels further right.
  static Point At(int32 line, int32 k, int32 in = 0) {
    return Point{static_cast<int16>(10 + 10 * line + 5), static_cast<int16>(11 + 6 * k + in)};
  }
  kxplat::POINT Screen(Point p) const {
    WLocalToGlobal(win, &p);
    return kxplat::POINT{p.h, p.v};
  }
  InputEvent Move(std::int64_t t, Point p) const {
    const kxplat::POINT s = Screen(p);
    return kxplat::MoveAt(Now() + t, s.x, s.y);
  }
  InputEvent Up(std::int64_t t, Point p) const {
    const kxplat::POINT s = Screen(p);
    return kxplat::ButtonAt(Now() + t, 1, false, s.x, s.y);
  }
  static std::int64_t Now() { return kxplat::TickCountMs(); }
  Image Pixels() const {
    Image img;
    EXPECT_TRUE(CopyClientImage(WGetSystemWindow(win), &img));
    return img;
  }
  // Every visible character whose gap column (white between glyph boxes)
  // is inverted must lie in [s, e) and every one in it must be inverted.
  ::testing::AssertionResult ShowsSelection(TRec te, int32 s, int32 e) const {
    const Image img = Pixels();
    const Rect v = (*te)->view;
    for (int32 line = 0; line < kLines; ++line) {
      const int32 y = (*te)->doc.top + 10 * line + 2;
      if (y < v.top || y >= v.bottom) continue;
      for (int32 off = kStarts[line]; off < kStarts[line + 1] - (line + 1 < kLines ? 1 : 0); ++off) {
        const int32 x = (*te)->doc.left + 6 * (off - kStarts[line]) + 5;
        if (x < v.left || x >= v.right) continue;
        const bool inverted = img.At(x, y) == 0x000000u;
        if (inverted != (off >= s && off < e))
          return ::testing::AssertionFailure() << "offset " << off << (inverted ? " inverted" : " not inverted");
      }
    }
    return ::testing::AssertionSuccess();
  }
  static WEvent MouseAt(int32 kind, Point p) {
    WEvent e{};
    e.kind = kind;
    e.data[0] = kx::PointToInt32(p);
    return e;
  }
  static std::pair<int32, int32> Sel(TRec te) { return {(*te)->selStart, (*te)->selEnd}; }
  Wind win = nullptr, saved = nullptr;
  std::vector<TRec> made;
};

TEST_F(Track, ClicksAndDragsSelectWhatTheScriptShows) {
  TRec te = Record(kTEKindBreaks | 0x0400);
  struct Case {
    const char *name;
    Point down;
    int32 flags;
    std::vector<Point> moves;  // the last is where the button comes up
    int32 result, start, end;
  };
  const Case cases[] = {
      {"a click places the caret", At(1, 3), 0, {At(1, 3)}, 3, 17, 17},
      {"a drag forward, back and forth", At(0, 2), 0, {At(0, 9), At(0, 11), At(0, 4)}, 3, 2, 4},
      {"a drag backward across a line", At(1, 5), 0, {At(0, 8), At(0, 3)}, 3, 3, 19},
      {"shift extends from the anchor", At(2, 2), 0x02, {At(2, 2)}, 3, 19, 30},
      {"a double click selects the word", At(0, 5, 2), 0x80, {At(0, 5, 2)}, 3, 4, 7},
      {"a double click dragged forward takes whole words", At(0, 5, 2), 0x80, {At(0, 9), At(1, 6, 2)}, 3, 4, 23},
      {"a double click dragged backward keeps its word", At(1, 6, 2), 0x80, {At(1, 1), At(0, 1, 2)}, 3, 0, 23},
      {"select all", At(1, 1), 0x100, {}, 3, 0, 88},
      {"a triple click selects all", At(2, 1), 0x180, {}, 3, 0, 88},
      {"a caret again erases the range", At(0, 12), 0, {At(0, 12)}, 3, 12, 12},
  };
  for (const Case &c : cases) {
    std::vector<InputEvent> script;
    for (size_t i = 0; i < c.moves.size(); ++i) script.push_back(Move(10 * (i + 1), c.moves[i]));
    if (!c.moves.empty()) script.push_back(Up(10 * c.moves.size() + 5, c.moves.back()));
    kxplat::QueueInput(script);
    EXPECT_EQ(TTrack(te, c.down, c.flags), c.result) << c.name;
    EXPECT_EQ(Sel(te), std::make_pair(c.start, c.end)) << c.name;
    EXPECT_EQ(kxplat::PendingInputCount(), 0u) << c.name;
    EXPECT_TRUE(TIsActive(te)) << c.name;
    EXPECT_EQ(TCaretOwner(), te) << c.name;
    if (c.start != c.end) {
      EXPECT_TRUE(ShowsSelection(te, c.start, c.end)) << c.name;
      EXPECT_FALSE(TCaretBlinking()) << c.name;  // a range never blinks
    } else {
      EXPECT_TRUE(TCaretBlinking()) << c.name;
    }
  }
  // The last caret: the one-pixel column before character 12, nothing else.
  const Image img = Pixels();
  EXPECT_EQ(img.At(11 + 6 * 12 - 1, 12), 0x000000u);
  // (that column is the gap after character 11: nothing but it is inverted)
  EXPECT_TRUE(ShowsSelection(te, 11, 12));
}

TEST_F(Track, PointsOutsideTheRecordOrRecordsThatTakeNoMouse) {
  TRec display = Record(kTEKindBreaks | 0x0100);
  TRec edit = Record(kTEKindBreaks | 0x0400, Rect{50, 10, 80, 101});
  struct Case {
    TRec te;
    Point pt;
    int32 result;
  } const cases[] = {
      {display, At(1, 1), 4},
      {edit, Point{45, 20}, 0},
      {edit, Point{60, 150}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(TTrack(c.te, c.pt, 0), c.result);
  EXPECT_FALSE(TIsActive(display));
  EXPECT_FALSE(TIsActive(edit));
}

// A caller's own tracking loop: every event above the view scrolls one line
// and the selection reaches the start of the line then at the top.
TEST_F(Track, DraggingPastTheViewScrollsALinePerEvent) {
  TRec te = Record(kTEKindBreaks | 0x0400);
  EXPECT_EQ(TScrollToLine(te, 5, 1, 1), -50);
  // Line 6 shows in the view's second row.
  ASSERT_EQ(TTrackStep(te, Point{25, static_cast<int16>(11 + 6 * 3)}, 0), 5);
  EXPECT_EQ(Sel(te), std::make_pair(75, 75));
  struct Step {
    Point pt;
    int32 docTop;  // after the event
    int32 start, end;
  } const steps[] = {
      {Point{5, 40}, -30, 63, 75},   // above: line 5's start, then line 4 scrolls in
      {Point{2, 40}, -20, 49, 75},
      {Point{-20, 40}, -10, 40, 75},
      {Point{15, 40}, -10, 33, 75},  // back in the view (line 2): no scrolling
      {Point{45, 40}, -20, 62, 75},  // below: the end of the bottom line (4), then line 5 scrolls in
  };
  for (const Step &s : steps) {
    const WEvent e = MouseAt(weMouseMove, s.pt);
    TTrackSelection(te, 0, &e);
    EXPECT_EQ((*te)->doc.top, s.docTop) << s.pt.v;
    EXPECT_EQ(Sel(te), std::make_pair(s.start, s.end)) << s.pt.v;
    EXPECT_TRUE(ShowsSelection(te, s.start, s.end)) << s.pt.v;
  }
  // A document that fits never scrolls.
  TRec small = Record(kTEKindBreaks | 0x0400, Rect{100, 10, 190, 101});
  ASSERT_EQ(TTrackStep(small, Point{105, 20}, 0), 5);
  const int32 top = (*small)->doc.top;
  const WEvent e = MouseAt(weMouseMove, Point{90, 20});
  TTrackSelection(small, 0, &e);
  EXPECT_EQ((*small)->doc.top, top);
}

TEST_F(Track, DraggingRightOfANarrowRecordScrollsByTheWidthOfM) {
  TRec te = Record(kTEKindBreaks | 0x0400, Rect{10, 10, 40, 41});  // five characters wide
  ASSERT_EQ(TTrackStep(te, At(0, 1), 0), 5);
  const int32 left = (*te)->doc.left;
  for (int i = 1; i <= 3; ++i) {
    const WEvent e = MouseAt(weMouseMove, Point{15, 60});
    TTrackSelection(te, 0, &e);
    EXPECT_EQ((*te)->doc.left, left - 6 * i);
  }
  const WEvent back = MouseAt(weMouseMove, Point{15, 0});
  TTrackSelection(te, 0, &back);
  EXPECT_EQ((*te)->doc.left, left - 12);
  EXPECT_EQ((*te)->selStart, 1);
}

// The scripted version: the mouse rests above the view until the button
// comes up; the wait of 100 ms makes idle events that keep scrolling.
TEST_F(Track, ARestingMouseAboveTheViewKeepsScrolling) {
  TRec te = Record(kTEKindBreaks | 0x0400);
  TScrollToLine(te, 5, 1, 1);
  const Point above{2, 40};
  kxplat::QueueInput({Move(10, above), Up(260, above)});
  EXPECT_EQ(TTrack(te, Point{25, static_cast<int16>(11 + 6 * 3)}, 0), 3);
  // The move, two idle events and the release: four lines.
  EXPECT_EQ((*te)->doc.top, 0);
  EXPECT_EQ(Sel(te), std::make_pair(28, 75));
  EXPECT_TRUE(ShowsSelection(te, 28, 75));
}

TEST_F(Track, TheScrollBarsAreTrackedByTheRecord) {
  TRec te = Record(kTEKindBreaks | 0x0400 | kTEVScroll, Rect{10, 10, 40, 111});
  int32 vw = 0, hh = 0;
  TBarSizes(te, &vw, &hh);
  const Rect v = (*te)->view;
  const int32 top = (*te)->doc.top;
  const Point downArrow{static_cast<int16>(v.bottom - 3), static_cast<int16>(v.right + vw / 2)};
  kxplat::QueueInput({Up(50, downArrow)});
  EXPECT_EQ(TTrack(te, downArrow, 0), 1);
  EXPECT_EQ((*te)->doc.top, top - 10);
  EXPECT_FALSE(TIsActive(te));
  // Held for 150 ms: the press and one repeat; held longer it stops at the
  // document's end (80 high in a view of 30).
  kxplat::QueueInput({Up(150, downArrow)});
  EXPECT_EQ(TTrack(te, downArrow, 0), 1);
  EXPECT_EQ((*te)->doc.top, top - 30);
  kxplat::QueueInput({Up(550, downArrow)});
  EXPECT_EQ(TTrack(te, downArrow, 0), 1);
  EXPECT_EQ((*te)->doc.top, top - 50);
  EXPECT_EQ(kxplat::PendingInputCount(), 0u);
}

TEST_F(Track, TheDropCaretIsDrawnMovedAndErased) {
  TRec te = Record(kTEKindBreaks | 0x0400);
  TActivate(te, 1);
  TSelectText(te, 0, 3);
  TDraw(te);
  TRec other = Record(kTEKindBreaks | 0x0400, Rect{50, 10, 80, 101});
  auto column = [&](int32 x, int32 y) { return Pixels().At(x, y); };
  TStartDropCaret(other, Point{65, static_cast<int16>(11 + 6 * 4)}, win);
  EXPECT_EQ(TGetDropCaretPos(), 14 + 4);
  EXPECT_EQ(column(11 + 6 * 4 - 1, 62), 0x000000u);
  EXPECT_EQ(column(11 + 6 * 4 - 1, 52), 0xFFFFFFu);  // one line high
  TMoveDropCaret(other, Point{55, static_cast<int16>(11 + 6 * 2 + 1)});
  EXPECT_EQ(TGetDropCaretPos(), 2);
  EXPECT_EQ(column(11 + 6 * 4 - 1, 62), 0xFFFFFFu);
  EXPECT_EQ(column(11 + 6 * 2 - 1, 52), 0x000000u);
  TEndDropCaret();
  EXPECT_EQ(column(11 + 6 * 2 - 1, 52), 0xFFFFFFu);
  EXPECT_TRUE(ShowsSelection(te, 0, 3));  // the owner's range stayed
  // A caret owner loses its caret during the drag and gets it back after.
  TSelectText(te, 5, 5);
  TDraw(te);
  TStartDropCaret(other, Point{55, 20}, win);
  EXPECT_FALSE(TCaretBlinking());
  EXPECT_EQ(column(11 + 6 * 5 - 1, 12), 0xFFFFFFu);
  TEndDropCaret();
  EXPECT_TRUE(TCaretBlinking());
  EXPECT_EQ(column(11 + 6 * 5 - 1, 12), 0x000000u);
  // A record disposed during a drag takes its drop caret with it.
  TStartDropCaret(other, Point{55, 20}, win);
  EXPECT_EQ(column(11 + 6 * 1 - 1, 52), 0x000000u);
  made.pop_back();
  TDispose(other);
  EXPECT_EQ(column(11 + 6 * 1 - 1, 52), 0xFFFFFFu);
  TRec again = Record(kTEKindBreaks | 0x0400, Rect{50, 10, 80, 101});
  TMoveDropCaret(again, Point{55, 40});  // no drag over this one
  EXPECT_EQ(column(11 + 6 * 5 - 1, 52), 0xFFFFFFu);
  EXPECT_TRUE(TCaretBlinking());
}

}  // namespace
