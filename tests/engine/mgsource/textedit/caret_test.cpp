// The caret's blink under the test clock, activation, scrolling by codes and
// to lines, and keeping positions visible.
#include "clock.h"
#include "mgoccur.h"
#include "mgtextedit.h"
#include "winput.h"
#include "occurhooks.h"
#include "teimpl.h"
#include "texttest.h"

namespace {

using namespace texttest;

class CaretManagers : public Managers {
  void SetUp() override {
    Managers::SetUp();
    ASSERT_EQ(InitOccurrences(), 0);
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new CaretManagers);

class Caret : public FontFixture {
 protected:
  void SetUp() override {
    kxplat::SetFakeClock(kxplat::MonotonicUs(), kxplat::WallClockUs());
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(DefaultScript()));
    ASSERT_EQ(TXInitText(), mgNoErr);
  }
  void TearDown() override {
    for (TRec te : made_) TDispose(te);
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    kxplat::ClearFakeClock();
  }
  TRec Make(const std::string &text, int32 mode, int16 height = 200, int16 width = 61) {
    const Rect r{0, 0, height, width};
    TRec te = TNew(&r, mode, B(text.c_str()), static_cast<int32>(text.size()), gAppFont, 0, 0xFFFFFF);
    made_.push_back(te);
    return te;
  }
  // Moves the test clock and runs what came due on this thread.
  void Pass(int32 ms) {
    kxplat::AdvanceFakeClock(static_cast<std::int64_t>(ms) * 1000);
    kx::OccWaitTimerIdle();
    ChkOccurrences();
  }
  static bool Shown(TRec te) { return ((*te)->state & kTEHiliteDrawn) != 0; }
  std::vector<TRec> made_;
};

TEST_F(Caret, SolidForASecondAfterAKeyThenHalfSecondPhases) {
  TRec te = Make("abc", kTEKindBreaks | 0x0400);
  TActivate(te, 0);
  EXPECT_EQ(TCaretOwner(), te);
  EXPECT_TRUE(Shown(te));
  TKey(te, vkAscii, 'x', 0, 0);
  EXPECT_TRUE(Shown(te));
  Pass(999);
  EXPECT_TRUE(Shown(te));
  Pass(1);
  EXPECT_FALSE(Shown(te));
  Pass(499);
  EXPECT_FALSE(Shown(te));
  Pass(1);
  EXPECT_TRUE(Shown(te));
  Pass(500);
  EXPECT_FALSE(Shown(te));
  // A key in the middle of a phase shows the caret for a whole second again.
  TKey(te, vkAscii, 'y', 0, 0);
  EXPECT_TRUE(Shown(te));
  Pass(600);
  EXPECT_TRUE(Shown(te));
  Pass(400);
  EXPECT_FALSE(Shown(te));
}

TEST_F(Caret, RangesAndModesTwoAndThreeNeverBlink) {
  TRec te = Make("abc", kTEKindBreaks | 0x0400);
  TActivate(te, 0);
  TSelectText(te, 0, 2);
  EXPECT_FALSE(TCaretBlinking());
  TDeactivate(te, 0);
  for (int32 mode : {0x0200, 0x0300}) {
    TRec sel = Make("abc", kTEKindBreaks | mode);
    TActivate(sel, 0);
    EXPECT_FALSE(TCaretBlinking()) << mode;
    Pass(2000);
    EXPECT_TRUE(Shown(sel)) << mode;
    TDeactivate(sel, 0);
  }
}

TEST_F(Caret, ASecondRecordTakesTheCaret) {
  TRec a = Make("a", kTEKindBreaks | 0x0400), b = Make("b", kTEKindBreaks | 0x0400);
  kx::SetDebugging(true);
  TActivate(a, 0);
  TActivate(b, 0);
  EXPECT_EQ(TCaretOwner(), b);
  EXPECT_EQ(TIsActive(a), 1);
  TDeactivate(b, 1);
  EXPECT_EQ(TCaretOwner(), nullptr);
  EXPECT_FALSE(Shown(b));
  EXPECT_EQ(TIdle(b, Point{5, 5}), 3);
  EXPECT_EQ(TIdle(b, Point{500, 5}), 0);
  TRec display = Make("d", kTEKindBreaks);
  EXPECT_EQ(TIdle(display, Point{5, 5}), 4);
}

class Scrolling : public Caret {};

// 30 lines of 10 pixels in a view 50 high.
std::string ThirtyLines() {
  std::string s;
  for (int i = 0; i < 30; ++i) s += "line\r";
  s.pop_back();
  return s;
}

TEST_F(Scrolling, CodesMoveTheDocument) {
  TRec te = Make(ThirtyLines(), kTEKindBreaks | kTEVScroll, 50, 100);
  ASSERT_EQ(TNLines(te), 30);
  auto top = [&] { return (*te)->view.top - (*te)->doc.top; };
  struct Step {
    int32 code, hiddenAbove;
  } steps[] = {
      {2, 0},                    // already at the top
      {3, 10},   {3, 20},   {2, 10},  {7, 50},  {6, 10},
      {static_cast<int32>(0x80000000u | 123), 123},
      {static_cast<int32>(0x80000000u | 0x3FFFFFFF), 250},  // clamped to H without overflow
      {3, 250},                                              // at the bottom
      {static_cast<int32>(0x80000000u | 0x40000000u | 5), 250},  // horizontal: no wider than the view
      {0, 250},   {1, 250},
  };
  for (const Step &s : steps) {
    TScroll(te, s.code);
    EXPECT_EQ(top(), s.hiddenAbove) << std::hex << s.code;
  }
  // A partly hidden top line is revealed first.
  TScroll(te, static_cast<int32>(0x80000000u | 35));
  TScroll(te, 2);
  EXPECT_EQ(top(), 30);
  TScroll(te, static_cast<int32>(0x80000000u | 35));
  TScroll(te, 3);
  EXPECT_EQ(top(), 50);
  TScroll(te, 10);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

TEST_F(Scrolling, ToLinesAndVisiblePositions) {
  TRec te = Make(ThirtyLines(), kTEKindBreaks | kTEVScroll, 50, 100);
  EXPECT_EQ(TScrollToLine(te, 2, 3, 0), 0);  // fully visible
  EXPECT_EQ(TScrollToLine(te, 10, 1, 0), -100);
  int32 line = -1;
  EXPECT_EQ(TGetTopLine(te, &line), -10);
  EXPECT_EQ(line, 10);
  EXPECT_EQ(TScrollToLine(te, 29, 1, 0), -150);  // bounded by the document's bottom
  EXPECT_EQ(TScrollToLine(te, 0, 3, 0), 250);
  EXPECT_EQ(TScrollToLine(te, 99, 2, 0), -250);  // pinned to the last line
  EXPECT_EQ(TMakePosVisible(te, 0, 0), 1);
  EXPECT_EQ((*te)->doc.top, (*te)->view.top);
  EXPECT_EQ(TMakePosVisible(te, 0, 0), 0);
  EXPECT_EQ(TMakePosVisible(te, 5 * 12, 0), 1);  // line 12 at the bottom
  EXPECT_EQ((*te)->view.top - (*te)->doc.top, 80);
  // A document that fits never scrolls.
  TRec small = Make("a\rb", kTEKindBreaks | kTEVScroll, 50, 100);
  EXPECT_EQ(TScrollToLine(small, 1, 1, 0), 0);
}

TEST_F(Scrolling, WrappedRecordsNeverScrollSideways) {
  TRec te = Make("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", kTEKindWrapWord | 0x0400, 100, 31);
  const int32 left = (*te)->doc.left;
  EXPECT_EQ(TMakePosVisible(te, 29, 0), 0);
  EXPECT_EQ((*te)->doc.left, left);
  // Kind 2 wider than the view does.
  TRec wide = Make("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", kTEKindBreaks | 0x0400, 50, 31);
  EXPECT_EQ(TMakePosVisible(wide, 29, 0), 1);
  EXPECT_LT((*wide)->doc.left, left);
}

}  // namespace
