// Input events from scripted keys, clicks and the wheel; focus, idle
// regions, cursors and mouse tracking.
#include <thread>
#include <tuple>

#include "clock.h"
#include "mgerrors.h"
#include "wmfixture.h"

using namespace kxplat;
using namespace winfix;

namespace {

// Feeds scripted input through the window layer and checks the events that come out. Most tests
// queue a script, move the test clock past its times, pump, and then read the recorded events. In
// those records data[0] and data[1] hold the local and screen points, data[2] the modifier and
// click bits, data[3] the character or the wheel amount, and data[4] the key code. The tracking
// tests pull events with WGetTrackEvent instead of pumping, and the drop test receives its events
// in a procedure of its own.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

// One expected event. The defaults check nothing beyond the kind, so a row of just {weMouseIdle}
// accepts any character, code and modifiers.
struct Ev {
  int32 kind;
  int32 ch = -1;    // -1: not checked
  int32 code = -1;  // -1: not checked
  int32 has = 0;    // modifier bits that must be set
  int32 lacks = 0;  // and that must be clear
};

class InputTest : public WindowManagerTest {
 protected:
  // The clock starts before the window is made, and the pump lets the window gain the focus that
  // the key tests depend on. The record is cleared last, so a test sees none of the events from
  // making the window.
  void SetUp() override {
    WindowManagerTest::SetUp();
    StartTestClock(1000);
    w = Make(kWDocFrame | kWResizable, Rect{100, 100, 300, 400});
    Pump();
    ASSERT_EQ(WGetFocus(), w);
    SeenEvents().clear();
  }
  void TearDown() override {
    StopTestClock();
    WindowManagerTest::TearDown();
  }
  // The input events (not paints or activations) the window got.
  std::vector<Seen> InputSeen() const {
    std::vector<Seen> out;
    for (const Seen &s : SeenEvents())
      if (s.kind <= 6 || s.kind == wePopupClick || s.kind == weWheel) out.push_back(s);
    return out;
  }
  // Script times are points on the test clock, not delays. The clock starts at 1000, so entries
  // stamped 0 are due at once and arrive in script order.
  void Run(const std::vector<InputEvent> &script) {
    QueueInput(script);
    AdvanceTestClock(1000);
    Pump();
  }
  // A screen point in the content, `x` and `y` from its top-left.
  POINT At(int x, int y) const {
    // Point holds the vertical coordinate first, so y goes before x here, while POINT takes x
    // first.
    Point p{static_cast<int16>(y), static_cast<int16>(x)};
    WLocalToGlobal(w, &p);
    return POINT{p.h, p.v};
  }
  Wind w = nullptr;
};

// A Ctrl or Shift key going down or up shows as weMouseIdle with the new modifier bits, and the
// release of another key gives no event. Ctrl+C is thus four inputs but three events: idle with
// 0x031 set, the key 'c' with 0x031 set, and idle with those bits clear.
TEST_F(InputTest, KeysBecomeTheEventsOfTheTable) {
  struct Case {
    const char *name;
    std::vector<InputEvent> script;
    std::vector<Ev> expected;
  };
  const Case cases[] = {
      {"Ctrl+C",
       {KeyDownAt(0, VK_CONTROL), KeyDownAt(0, 'C'), KeyUpAt(0, 'C'), KeyUpAt(0, VK_CONTROL)},
       {{weMouseIdle, -1, -1, 0x031}, {weKey, 'c', vkAscii, 0x031}, {weMouseIdle, -1, -1, 0, 0x031}}},
      {"Ctrl+Shift+C",
       {KeyDownAt(0, VK_CONTROL), KeyDownAt(0, VK_SHIFT), KeyDownAt(0, 'C'), KeyUpAt(0, 'C'), KeyUpAt(0, VK_SHIFT),
        KeyUpAt(0, VK_CONTROL)},
       {{weMouseIdle, -1, -1, 0x031},
        {weMouseIdle, -1, -1, 0x033},
        {weKey, 'C', vkAscii, 0x033},
        {weMouseIdle, -1, -1, 0x031, 0x002},
        {weMouseIdle, -1, -1, 0, 0x033}}},
      {"Ctrl+1 once, at the press",
       {KeyDownAt(0, VK_CONTROL), KeyDownAt(0, '1'), KeyUpAt(0, '1'), KeyUpAt(0, VK_CONTROL)},
       {{weMouseIdle}, {weKey, '1', vkAscii, 0x031, 0x002}, {weMouseIdle}}},
      {"Ctrl+Shift+1 without the Shift bit",
       {KeyDownAt(0, VK_CONTROL), KeyDownAt(0, VK_SHIFT), KeyDownAt(0, '1'), KeyUpAt(0, '1'), KeyUpAt(0, VK_SHIFT),
        KeyUpAt(0, VK_CONTROL)},
       {{weMouseIdle}, {weMouseIdle}, {weKey, '!', vkAscii, 0x031, 0x002}, {weMouseIdle}, {weMouseIdle}}},
      {"Shift alone", {KeyDownAt(0, VK_SHIFT), KeyUpAt(0, VK_SHIFT)}, {{weMouseIdle, -1, -1, 0x002}, {weMouseIdle, -1, -1, 0, 0x002}}},
      {"Return, its character not repeated", {KeyDownAt(0, VK_RETURN), KeyUpAt(0, VK_RETURN)}, {{weKey, 0, vkEnter}}},
      {"keypad Enter", {KeyDownAt(0, VK_RETURN, true), KeyUpAt(0, VK_RETURN, true)}, {{weKey, 0, vkEnter, 0x200}}},
      {"Ctrl+Return",
       {KeyDownAt(0, VK_CONTROL), KeyDownAt(0, VK_RETURN), KeyUpAt(0, VK_RETURN), KeyUpAt(0, VK_CONTROL)},
       {{weMouseIdle}, {weKey, 0, vkEnter, 0x031}, {weMouseIdle}}},
      {"a letter", {KeyDownAt(0, 'A'), KeyUpAt(0, 'A')}, {{weKey, 'a', vkAscii, 0, 0x033}}},
      {"Shift and a letter", {KeyDownAt(0, VK_SHIFT), KeyDownAt(0, 'A'), KeyUpAt(0, 'A'), KeyUpAt(0, VK_SHIFT)},
       {{weMouseIdle}, {weKey, 'A', vkAscii, 0x002}, {weMouseIdle}}},
      {"a held key repeats", {KeyDownAt(0, 'A'), KeyDownAt(0, 'A'), KeyUpAt(0, 'A')},
       {{weKey, 'a', vkAscii, 0, 0x800}, {weKey, 'a', vkAscii, 0x800}}},
      {"F5", {KeyDownAt(0, VK_F1 + 4), KeyUpAt(0, VK_F1 + 4)}, {{weKey, 0, vkF1 + 4}}},
      {"Delete and arrows", {KeyDownAt(0, VK_DELETE), KeyDownAt(0, VK_LEFT), KeyUpAt(0, VK_LEFT), KeyUpAt(0, VK_DELETE)},
       {{weKey, 0, vkDelete}, {weKey, 0, vkLeft}}},
      {"Alt+F, a menu-bar mnemonic", {KeyDownAt(0, VK_MENU), KeyDownAt(0, 'F'), KeyUpAt(0, 'F'), KeyUpAt(0, VK_MENU)},
       {{weKey, 'f', vkPopupMenuBar, 0x040}}},
      {"Tab and a keypad digit", {KeyDownAt(0, VK_TAB), KeyUpAt(0, VK_TAB), KeyDownAt(0, VK_NUMPAD0 + 7), KeyUpAt(0, VK_NUMPAD0 + 7)},
       {{weKey, 9, vkAscii}, {weKey, '7', vkAscii}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one window and one record, so each begins with an empty one.
    SeenEvents().clear();
    Run(c.script);
    const auto got = InputSeen();
    std::string trace;
    for (const Seen &g : got) trace += std::to_string(g.kind) + ":" + std::to_string(g.data[3]) + ":" + std::to_string(g.data[2]) + " ";
    SCOPED_TRACE(trace);
    // Stops the test on a wrong count, since the loop below indexes the expected list by the
    // position of the received event.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const Ev &e = c.expected[i];
      EXPECT_EQ(got[i].window, w);
      EXPECT_EQ(got[i].kind, e.kind);
      if (e.ch >= 0) {
        EXPECT_EQ(got[i].data[3], e.ch);
      }
      if (e.code >= 0) {
        // Just the low 16 bits are compared with the key code.
        EXPECT_EQ(got[i].data[4] & 0xFFFF, e.code);
      }
      // Every bit in has must be set, and no bit in lacks may be. After Shift is released in
      // Ctrl+Shift+C, for instance, 0x031 must remain while 0x002 is gone.
      EXPECT_EQ(got[i].data[2] & e.has, e.has);
      EXPECT_EQ(got[i].data[2] & e.lacks, 0);
    }
  }
}

TEST_F(InputTest, ClicksCountWithinTheDoubleClickTimeAndTwoPixels) {
  struct Case {
    const char *name;
    std::vector<std::tuple<std::int64_t, int, int>> presses;  // time, button, x offset
    std::vector<int32> clicks;                                 // the click bits of each press
  };
  const Case cases[] = {
      {"triple", {{0, 1, 0}, {100, 1, 1}, {200, 1, 2}}, {0x040, 0x080, 0x180}},
      {"a right press starts over", {{0, 1, 0}, {100, 2, 0}, {200, 1, 0}}, {0x040, 0x040, 0x040}},
      {"two right presses", {{0, 2, 0}, {100, 2, 0}}, {0x040, 0x080}},
      {"three pixels apart", {{0, 1, 0}, {100, 1, 3}}, {0x040, 0x040}},
      {"too slow", {{0, 1, 0}, {501, 1, 0}}, {0x040, 0x040}},
      {"a fourth quick press is a triple again", {{0, 1, 0}, {100, 1, 0}, {200, 1, 0}, {300, 1, 0}},
       {0x040, 0x080, 0x180, 0x180}},
      {"a slow fourth press begins again", {{0, 1, 0}, {100, 1, 0}, {200, 1, 0}, {800, 1, 0}, {900, 1, 0}},
       {0x040, 0x080, 0x180, 0x040, 0x080}},
  };
  // Rounds start 5000 ms apart and the latest press in a round is at 900, so at least 4100 ms pass
  // before the next round and no click count carries over.
  std::int64_t base = 10000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SeenEvents().clear();
    std::vector<InputEvent> script;
    for (const auto &[t, button, dx] : c.presses) {
      const POINT p = At(50 + dx, 50);
      script.push_back(ButtonAt(base + t, button, true, p.x, p.y));
      script.push_back(ButtonAt(base + t + 10, button, false, p.x, p.y));
    }
    QueueInput(script);
    // Moves the clock to base + 2000, past the whole script. The sum is done in 64 bits because
    // base is, so the unsigned tick count does not wrap.
    AdvanceTestClock(base + 2000 - TickCountMs());
    Pump();
    std::vector<int32> got;
    for (const Seen &s : InputSeen())
      if (s.kind == weMouseDown || s.kind == wePopupClick) got.push_back(s.data[2] & 0x180);
    // Only the double and triple bits are compared, so a single click counts as 0. The triple row
    // 0x040, 0x080, 0x180 becomes 0, 0x080, 0x180, and a press 600 ms after the one before it goes
    // back to 0.
    std::vector<int32> expected;
    for (int32 bits : c.clicks) expected.push_back(bits & 0x180);
    EXPECT_EQ(got, expected);
    // The single click is the left button's bit: both are there.
    for (const Seen &s : InputSeen()) {
      if (s.kind != weMouseDown) continue;
      EXPECT_TRUE(s.data[2] & 0x040);
    }
    base += 5000;
  }
}

TEST_F(InputTest, MouseEventsCarryBothPositionsAndMovesInPlaceAreIdle) {
  const POINT p = At(20, 30);
  Run({MoveAt(0, p.x, p.y), MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y),
       ButtonAt(0, 2, true, p.x, p.y), ButtonAt(0, 2, false, p.x, p.y)});
  std::vector<int32> kinds;
  for (const Seen &s : InputSeen()) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<int32>{weMouseMove, weMouseIdle, weMouseDown, weMouseUp, wePopupClick, weMouseUp}));
  const auto seen = InputSeen();
  // The comparison above does not end the test when it fails, so the size is checked again before
  // entries 2 and 4 are read.
  ASSERT_GE(seen.size(), 5u);
  const Seen &down = seen[2];
  Point local, screen;
  // A Point is two 16-bit numbers packed into one data word, so its bytes are copied out whole.
  std::memcpy(&local, &down.data[0], 4);
  std::memcpy(&screen, &down.data[1], 4);
  EXPECT_EQ(local.h, 20);
  EXPECT_EQ(local.v, 30);
  EXPECT_EQ(screen.h, p.x);
  EXPECT_EQ(screen.v, p.y);
  Point last;
  WGetLastMousePt(&last);
  EXPECT_EQ(last.h, p.x);
  EXPECT_TRUE(seen[4].data[2] & 0x400);  // the right button is down at its press
}

// A wheel delta of 120 is one notch, so 360 arrives as 3.0. The amount is kept as the bits of a
// float in data[3], so it must be copied as bytes; converting the integer would give a meaningless
// number.
TEST_F(InputTest, TheWheelGivesOneNotchAsOne) {
  const POINT p = At(10, 10);
  Run({WheelAt(0, 120, p.x, p.y), WheelAt(0, -120, p.x, p.y), WheelAt(0, 360, p.x, p.y)});
  std::vector<float> notches;
  for (const Seen &s : InputSeen()) {
    EXPECT_EQ(s.kind, weWheel);
    float f;
    std::memcpy(&f, &s.data[3], 4);
    notches.push_back(f);
  }
  EXPECT_EQ(notches, (std::vector<float>{1.0f, -1.0f, 3.0f}));
}

// The region covers 50 by 50 in the window's own coordinates. Of the moves to (10,10), (100,100)
// and (11,10), the middle one lies outside and is dropped. The test disposes of its region before
// the first move is even queued.
TEST_F(InputTest, TheIdleRegionDecidesWhichMovesArrive) {
  const Rect inside{0, 0, 50, 50};
  UHandle rgn = WRgnNew(&inside);
  WSetIdleRgn(w, rgn, 1);
  WRgnDispose(rgn);
  const POINT in = At(10, 10), out = At(100, 100);
  Run({MoveAt(0, in.x, in.y), MoveAt(0, out.x, out.y), MoveAt(0, in.x + 1, in.y)});
  ASSERT_EQ(InputSeen().size(), 2u);
  for (const Seen &s : InputSeen()) {
    Point local;
    std::memcpy(&local, &s.data[0], 4);
    EXPECT_LT(local.h, 50);
  }
}

// The press lands 3 pixels in from the bottom right corner. The window layer handles the drag
// itself: the window grows by exactly the distance moved, 20 across and 10 down, the window's own
// procedure never sees a mouse-down, and the pump is off again afterwards.
TEST_F(InputTest, APressInTheSizeBoxSizesTheWindow) {
  Rect before;
  WGetGlobalRect(w, &before);
  const POINT corner = At(RectWidth(&before) - 3, RectHeight(&before) - 3);
  Run({ButtonAt(0, 1, true, corner.x, corner.y), MoveAt(0, corner.x + 20, corner.y + 10),
       ButtonAt(0, 1, false, corner.x + 20, corner.y + 10)});
  for (const Seen &s : InputSeen()) EXPECT_NE(s.kind, weMouseDown);
  Rect after;
  WGetGlobalRect(w, &after);
  EXPECT_EQ(RectWidth(&after), RectWidth(&before) + 20);
  EXPECT_EQ(RectHeight(&after), RectHeight(&before) + 10);
  EXPECT_FALSE(WPumpOn());
}

TEST_F(InputTest, FocusMovesWithItsEvents) {
  Wind v = Make(kWDocFrame, Rect{100, 500, 200, 600}, false);
  SeenEvents().clear();
  // The events are sent within the call, as nothing is pumped before they are read. The old window
  // hears first, and its event names the window that takes over.
  WSetFocus(v);
  ASSERT_EQ(SeenEvents().size(), 2u);
  EXPECT_EQ(SeenEvents()[0].window, w);
  EXPECT_EQ(SeenEvents()[0].kind, weKillFocus);
  EXPECT_EQ(SeenEvents()[0].data[0], static_cast<int32>(reinterpret_cast<std::intptr_t>(v)));
  EXPECT_EQ(SeenEvents()[1].window, v);
  EXPECT_EQ(SeenEvents()[1].kind, weSetFocus);
  EXPECT_EQ(WGetFocus(), v);
  WSetFocus(v);  // already there: nothing
  EXPECT_EQ(SeenEvents().size(), 2u);
  // Keys go to the focus window.
  SeenEvents().clear();
  Run({KeyDownAt(0, 'B'), KeyUpAt(0, 'B')});
  ASSERT_EQ(InputSeen().size(), 1u);
  EXPECT_EQ(InputSeen()[0].window, v);
}

TEST_F(InputTest, CursorsAreSetAndAForcedOneIsUndoneByTheLoop) {
  const HCURSOR arrow = LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW));
  const HCURSOR wait = LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT));
  // Here -1 stands for the arrow and -2 for the wait cursor.
  WSetCursor(-1);
  EXPECT_EQ(GetCursor(), arrow);
  EXPECT_EQ(WForceCursor(-2), 0);
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_TRUE(WCursorForced());
  // The end of a turn of the running loop gives the window's cursor back.
  WSetEventProc(gAppWind, [](WEvent *, int32) -> int32 {
    // Ends the loop from inside the first event it delivers; otherwise WMainLoop below would not
    // come back.
    WQuitNestedMainLoop();
    return 0;
  });
  // Posted before the loop starts, so the loop finds it waiting. The handler ignores the kind, so
  // any event for gAppWind would do.
  const WEvent stop = Event(1000, gAppWind);
  WPostEvent(&stop, 0, 0);
  WMainLoop(1, nullptr);
  EXPECT_FALSE(WCursorForced());
  EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(InputTest, TrackingFollowsTheMouseUntilItEnds) {
  // Tracking works on the window that WSetup makes current; WRestore at the end puts the previous
  // one back.
  Wind saved = nullptr;
  WSetup(w, &saved);
  WStartTrack();
  EXPECT_EQ(GetCapture(), WGetSystemWindow(w));
  WEvent e;
  WGetTrackEvent(&e, 0);
  EXPECT_EQ(e.kind, weMouseIdle);  // nothing pending: at once
  const POINT p = At(40, 40);
  // All three inputs are due before the first call, so the waits of -1, which have no time limit,
  // return with one event each. The last is Escape, character 27.
  QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y), KeyDownAt(0, VK_ESCAPE)});
  AdvanceTestClock(10);
  std::vector<int32> kinds;
  for (int i = 0; i < 3; ++i) {
    WGetTrackEvent(&e, -1);
    kinds.push_back(e.kind);
  }
  EXPECT_EQ(kinds, (std::vector<int32>{weMouseMove, weMouseUp, weKey}));
  EXPECT_EQ(e.data[3], 27);
  // A time-out with nothing happening gives an idle event at its end.
  const uInt32 start = TickCountMs();
  // The time-out runs on the test clock, which stands still while this thread waits, so a second
  // thread has to move it. Each real millisecond adds 10, so the 50 are over after about five
  // steps.
  std::thread mover([] {
    while (true) {
      SleepMs(1);
      if (TestClockRunning()) AdvanceTestClock(10);
      else break;
      if (TickCountMs() > 100000) break;
    }
  });
  WGetTrackEvent(&e, 50);
  // The clock must stop before the join, because the stopped clock is what ends the thread's loop;
  // the limit of 100000 is just a backstop.
  StopTestClock();
  mover.join();
  EXPECT_EQ(e.kind, weMouseIdle);
  (void)start;
  // The rest of the test and TearDown expect a running clock.
  StartTestClock(1000);
  WEndTrack();
  EXPECT_EQ(GetCapture(), 0u);
  // After WEndTrack one more call may ask for an event and gets weTrackEnded. The call after that
  // raises an assertion, as does a second WStartTrack, and the count adds up from 0 to 1 to 2.
  WGetTrackEvent(&e, 0);
  EXPECT_EQ(e.kind, weTrackEnded);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  WGetTrackEvent(&e, 0);  // the end was reported already
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  WStartTrack();
  WStartTrack();  // tracking already
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 2);
  WEndTrack();
  WRestore(saved);
}

// A cancelled track reports the same weTrackEnded as a finished one, so a tracking loop needs just
// one way out. WEndTrack is still called to match WStartTrack.
TEST_F(InputTest, AnotherWindowsActivationCancelsTracking) {
  Wind v = Make(kWDocFrame, Rect{100, 500, 200, 600}, false);
  Wind saved = nullptr;
  WSetup(w, &saved);
  WStartTrack();
  WShow(v);  // activates v
  WEvent e;
  WGetTrackEvent(&e, 0);
  EXPECT_EQ(e.kind, weTrackEnded);
  WEndTrack();
  WRestore(saved);
}

}  // namespace

namespace {

// The drop procedure and the hooks are plain functions without captures, so what they record has
// to live outside the test body.
std::vector<WEvent> gDrops;
int gDisposed;
int32 TakeDrop(WEvent *e, int32) {
  gDrops.push_back(*e);
  EXPECT_EQ(WPortWindow(), e->window);  // inside a setup of the window
  return 0;
}

TEST_F(InputTest, DroppedFilesReachTheWindowsDropProcedure) {
  // Static, so that the hook below can use its address without capturing it.
  static int info;
  WinNeighbourHooks().newDropInfo = [](HDROP drop) -> void * {
    // An index of 0xFFFFFFFF asks DragQueryFileA for the number of files. The hook accepts a drop
    // of exactly two, so the first drop gets information and the second gets null.
    return DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0) == 2 ? &info : nullptr;
  };
  WinNeighbourHooks().disposeDropInfo = [](void *) { ++gDisposed; };
  gDrops.clear();
  gDisposed = 0;
  WSetFileDropProc(w, TakeDrop);
  const POINT p = At(30, 40);
  Run({DropAt(0, p.x, p.y, {"C:\\a.vi", "C:\\b.vi"}), DropAt(0, p.x, p.y, {"C:\\one.vi"})});
  ASSERT_EQ(gDrops.size(), 1u);  // the second drop had no drop information
  EXPECT_EQ(gDrops[0].kind, weDrop);
  EXPECT_EQ(gDrops[0].data[2], static_cast<int32>(reinterpret_cast<std::intptr_t>(&info)));
  EXPECT_EQ(gDrops[0].data[3], 1);
  Point local;
  std::memcpy(&local, &gDrops[0].data[0], 4);
  EXPECT_EQ(local.h, 30);
  EXPECT_EQ(local.v, 40);
  // One disposal for two drops: the refused one had nothing to dispose of.
  EXPECT_EQ(gDisposed, 1);
}

}  // namespace
