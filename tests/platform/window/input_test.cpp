// The input path: scripts on the test clock, keys and characters, mouse
// activation, capture, double clicks, the wheel, dropped files, the
// application's activation, the end of the session, message boxes, beeps,
// and the system's move loop.
#include <filesystem>

#include "msgbox.h"
#include "wintest.h"

using namespace wintest;

namespace {

// Feeds scripted input events to the window server and checks which messages reach which window,
// in what order and with what parameters. A test makes its windows, pumps away the messages of
// their creation, queues events stamped in test-clock milliseconds, and moves the clock if they
// are not yet due. It then reads the result in one of two ways. DrainWithParams lists what the
// queue hands out, while Keep, Pump and Rec().Take show what the window procedures were given,
// sent messages included. Answers sets what a recorded window returns for a message.
class Input : public WindowServerTest {
 protected:
  void SetUp() override {
    WindowServerTest::SetUp();
    // Starting at 1000 makes every entry stamped 0 due at once, while one stamped 1100 waits until
    // the clock has moved by 100.
    StartTestClock(1000);
  }
  // Messages as "<tag>:<name>[=wParam]".
  std::vector<std::string> DrainWithParams() {
    std::vector<std::string> out;
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      // Paints are dispatched but not listed. They have to be dispatched, because a window that is
      // not validated yields WM_PAINT again and the loop would not end.
      if (m.message == WM_PAINT) {
        DispatchMessageA(&m);
        continue;
      }
      out.push_back(Rec().tags[m.hwnd] + ":" + MessageName(m.message) + "=" + std::to_string(m.wParam));
      // Posts the character message for a key press. A later turn of this loop picks it up, which
      // is why CHAR follows its KEYDOWN in the expected lists.
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    return out;
  }
};

TEST_F(Input, ScriptedEventsWaitForTheClock) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Pump();
  QueueInput({KeyDownAt(1100, 'A'), KeyUpAt(1200, 'A')});
  EXPECT_EQ(PendingInputCount(), 2u);
  EXPECT_TRUE(DrainWithParams().empty());
  // The clock is now at 1100, so only the key press is due. Key 65 without Shift types 'a', which
  // is 97.
  AdvanceTestClock(100);
  EXPECT_EQ(DrainWithParams(), (std::vector<std::string>{"w:KEYDOWN=65", "w:CHAR=97"}));
  MSG m;
  // The release is stamped 1200 and stays out of the queue until the second advance.
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE));
  AdvanceTestClock(100);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_KEYUP);
  EXPECT_EQ(m.time, 1200u) << "input keeps the time of its script entry";
  EXPECT_EQ(PendingInputCount(), 0u);
  (void)w;
}

TEST_F(Input, KeysTranslateByTheLayout) {
  Make("w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Pump();
  // The number is a virtual key in KEYDOWN and KEYUP but a character in CHAR. Key 67 with Ctrl
  // types 67 - 64 = 3, and the pad's 7 is key 96 + 7 = 103 and types '7', which is 55.
  struct Case {
    const char *what;
    std::vector<InputEvent> script;
    std::vector<std::string> expected;
  } cases[] = {
      {"Ctrl+C", {KeyDownAt(0, VK_CONTROL), KeyDownAt(0, 'C'), KeyUpAt(0, 'C'), KeyUpAt(0, VK_CONTROL)},
       {"w:KEYDOWN=17", "w:KEYDOWN=67", "w:CHAR=3", "w:KEYUP=67", "w:KEYUP=17"}},
      {"Shift+a", {KeyDownAt(0, VK_SHIFT), KeyDownAt(0, 'A'), KeyUpAt(0, 'A'), KeyUpAt(0, VK_SHIFT)},
       {"w:KEYDOWN=16", "w:KEYDOWN=65", "w:CHAR=65", "w:KEYUP=65", "w:KEYUP=16"}},
      {"Ctrl+1 types nothing", {KeyDownAt(0, VK_CONTROL), KeyDownAt(0, '1'), KeyUpAt(0, '1'), KeyUpAt(0, VK_CONTROL)},
       {"w:KEYDOWN=17", "w:KEYDOWN=49", "w:KEYUP=49", "w:KEYUP=17"}},
      {"Alt+x is a system key", {KeyDownAt(0, VK_MENU), KeyDownAt(0, 'X'), KeyUpAt(0, 'X'), KeyUpAt(0, VK_MENU)},
       {"w:SYSKEYDOWN=18", "w:SYSKEYDOWN=88", "w:SYSCHAR=120", "w:SYSKEYUP=88", "w:SYSKEYUP=18"}},
      {"text", TypeTextAt(0, "a!"),
       {"w:KEYDOWN=65", "w:CHAR=97", "w:KEYUP=65", "w:KEYDOWN=16", "w:KEYDOWN=49", "w:CHAR=33", "w:KEYUP=49",
        "w:KEYUP=16"}},
      {"a character alone", {CharAt(0, 'z')}, {"w:CHAR=122"}},
      {"numeric pad", {KeyDownAt(0, VK_NUMPAD0 + 7), KeyDownAt(0, VK_RETURN, true)},
       {"w:KEYDOWN=103", "w:CHAR=55", "w:KEYDOWN=13", "w:CHAR=13"}},
  };
  for (const Case &c : cases) {
    QueueInput(c.script);
    EXPECT_EQ(DrainWithParams(), c.expected) << c.what;
    // The numeric pad case leaves its two keys down. Releasing them after each case, and throwing
    // the messages away, keeps one case's key state out of the next.
    for (int vk : {VK_RETURN, int(VK_NUMPAD0 + 7)}) QueueInput(KeyUpAt(0, vk));
    DrainWithParams();
  }
  // Key state as of the last message taken; repeats carry the previous-state bit.
  QueueInput({KeyDownAt(0, VK_SHIFT), KeyDownAt(0, VK_SHIFT)});
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(m.lParam & (1 << 30));
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_TRUE(m.lParam & (1 << 30));
  // The high bit says the key is down; Shift has been pressed twice here and not released.
  EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
  QueueInput({KeyDownAt(0, VK_CAPITAL), KeyUpAt(0, VK_CAPITAL)});
  DrainWithParams();
  // The low bit is the toggle, and one press and release of Caps Lock turns it on.
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
}

TEST_F(Input, ClickOnAnInactiveWindowActivatesInThePlatformsOrder) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = Make("b", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  HWND child = Make("c", WS_CHILD | WS_VISIBLE, 10, 10, 30, 30, a);
  Pump();
  // The window made last is active, so the click on a below really has to change the activation.
  ASSERT_EQ(GetActiveWindow(), b);
  Keep({WM_MOUSEACTIVATE, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS, WM_LBUTTONDOWN, WM_LBUTTONUP,
        WM_SETCURSOR, WM_WINDOWPOSCHANGED});
  // The point (20, 20) falls inside the child, which covers 10 to 40 both ways.
  QueueInput({ButtonAt(0, 1, true, 20, 20), ButtonAt(0, 1, false, 20, 20)});
  Pump();
  // MOUSEACTIVATE and SETCURSOR show up twice because the child is asked first and the default
  // handling passes the question to its parent. Activation is complete before the press is
  // delivered, and the release asks for the cursor again.
  const std::vector<std::string> expected = {
      "c:MOUSEACTIVATE", "a:MOUSEACTIVATE", "a:POSCHANGED", "b:NCACTIVATE", "b:ACTIVATE", "a:NCACTIVATE",
      "a:ACTIVATE",      "b:KILLFOCUS",     "a:SETFOCUS",   "c:SETCURSOR",  "a:SETCURSOR", "c:LBUTTONDOWN",
      "c:SETCURSOR",     "a:SETCURSOR",     "c:LBUTTONUP"};
  EXPECT_EQ(Rec().Take(), expected);
  EXPECT_EQ(GetActiveWindow(), a);
  // A window that answers "activate and eat" gets activated without the click.
  Answers()[WM_MOUSEACTIVATE] = MA_ACTIVATEANDEAT;
  // The button press is kept in the record so that its absence below shows it was eaten.
  Keep({WM_LBUTTONDOWN, WM_ACTIVATE});
  QueueInput({ButtonAt(0, 1, true, 250, 50)});
  Pump();
  EXPECT_EQ(Rec().Take(), (std::vector<std::string>{"a:ACTIVATE", "b:ACTIVATE"}));
  EXPECT_EQ(GetActiveWindow(), b);
  (void)child;
}

TEST_F(Input, CaptureTakesTheMouseAndDisabledWindowsGetNone) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = Make("b", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  Pump();
  SetCapture(a);
  Keep({WM_MOUSEMOVE});
  // The point lies over b, yet the capture sends the move to a. Since a sits at the screen's
  // origin, its client x is 250 as well.
  QueueInput(MoveAt(0, 250, 50));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a);
  EXPECT_EQ(static_cast<std::int16_t>(m.lParam & 0xFFFF), 250) << "in the capturing window's coordinates";
  Keep({WM_CAPTURECHANGED});
  // Taking the capture for b tells a that it lost it, and the release then tells b.
  SetCapture(b);
  ReleaseCapture();
  EXPECT_EQ(Rec().Take(), (std::vector<std::string>{"a:CAPTURECHANGED", "b:CAPTURECHANGED"}));
  // With a active beforehand, the last check can show that a click on the disabled b does not
  // activate it.
  SetActiveWindow(a);
  Pump();
  EnableWindow(b, FALSE);
  QueueInput({ButtonAt(0, 1, true, 250, 50), ButtonAt(0, 1, false, 250, 50)});
  EXPECT_TRUE(DrainWithParams().empty());
  EXPECT_EQ(GetActiveWindow(), a);
}

TEST_F(Input, DoubleClicksWhereTheClassAsks) {
  HWND plain = Make("p", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND dbl = Make("d", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, 0, 0, "RecordedDbl");
  Pump();
  // Clicks at the given absolute times and returns the presses without their wParam. The first
  // press is at x and the later ones at x + dx.
  auto clicks = [&](int x, std::vector<std::int64_t> times, int dx = 0) {
    std::vector<InputEvent> s;
    int i = 0;
    for (std::int64_t t : times) {
      s.push_back(ButtonAt(t, 1, true, x + (i++ ? dx : 0), 50));
      s.push_back(ButtonAt(t, 1, false, x, 50));
    }
    QueueInput(s);
    // Moves the clock exactly to the last stamp, so the whole script is due: from 1000 to 1400 is
    // an advance of 400.
    AdvanceTestClock(times.back() - GetTickCount());
    std::vector<std::string> got;
    for (const std::string &e : DrainWithParams())
      if (e.find("BUTTONUP") == std::string::npos) got.push_back(e.substr(0, e.find('=')));
    return got;
  };
  // The third press comes only 100 ms after the second but counts as a new single click, because a
  // double click uses up its pair.
  EXPECT_EQ(clicks(250, {1100, 1300, 1400}),
            (std::vector<std::string>{"d:LBUTTONDOWN", "d:LBUTTONDBLCLK", "d:LBUTTONDOWN"}));
  EXPECT_EQ(clicks(250, {3000, 3600}), (std::vector<std::string>{"d:LBUTTONDOWN", "d:LBUTTONDOWN"}))
      << "too slow";
  EXPECT_EQ(clicks(250, {5000, 5100}, 3), (std::vector<std::string>{"d:LBUTTONDOWN", "d:LBUTTONDOWN"}))
      << "too far";
  EXPECT_EQ(clicks(50, {7000, 7100}), (std::vector<std::string>{"p:LBUTTONDOWN", "p:LBUTTONDOWN"}))
      << "the class does not ask";
  (void)plain, (void)dbl;
}

TEST_F(Input, WheelGoesToTheFocusAndDropsToTheWindowThatTakesFiles) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, WS_EX_ACCEPTFILES);
  HWND child = Make("c", WS_CHILD | WS_VISIBLE, 10, 10, 30, 30, a);
  Pump();
  SetFocus(child);
  // The point (500, 500) is outside both windows, so only the focus can bring the wheel to the
  // child.
  QueueInput(WheelAt(0, -240, 500, 500));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_MOUSEWHEEL);
  EXPECT_EQ(m.hwnd, child);
  // The high word is signed: -240 is two notches of 120 towards the user.
  EXPECT_EQ(static_cast<std::int16_t>(m.wParam >> 16), -240);
  QueueInput(DropAt(0, 15, 15, {"/tmp/a.vi", "/tmp/b.vi"}));
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_DROPFILES, WM_DROPFILES, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a) << "the child does not take files; its parent does";
  const HDROP drop = m.wParam;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  char name[32];
  // The answer is the length without the terminating null, 9 for "/tmp/b.vi".
  EXPECT_EQ(DragQueryFileA(drop, 1, name, sizeof name), 9u);
  EXPECT_STREQ(name, "/tmp/b.vi");
  POINT p;
  ASSERT_TRUE(DragQueryPoint(drop, &p));
  EXPECT_EQ(p.x, 15);
  // The receiver owns the drop record and has to release it; the handle is of no use afterwards.
  DragFinish(drop);
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 0u) << "finished: the record is gone";
}

TEST_F(Input, ApplicationDeactivationAndReturn) {
  HWND a = Make("a", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = Make("b", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  Pump();
  SetActiveWindow(a);
  Keep({WM_NCACTIVATE, WM_ACTIVATE, WM_ACTIVATEAPP, WM_KILLFOCUS, WM_SETFOCUS});
  InputEvent away;
  away.kind = InputKind::AppDeactivate;
  QueueInput(away);
  Pump();
  // Every top-level window hears of it, front to back.
  EXPECT_EQ(Rec().Take(), (std::vector<std::string>{"a:NCACTIVATE", "a:ACTIVATE", "a:ACTIVATEAPP", "b:ACTIVATEAPP",
                                                     "a:KILLFOCUS"}));
  EXPECT_EQ(GetForegroundWindow(), 0u);
  // On the way back the order turns round: the application messages come first, then a, which was
  // active before, gets its activation and focus back without a call from the test.
  InputEvent back;
  back.kind = InputKind::AppActivate;
  QueueInput(back);
  Pump();
  EXPECT_EQ(Rec().Take(), (std::vector<std::string>{"a:ACTIVATEAPP", "b:ACTIVATEAPP", "a:NCACTIVATE", "a:ACTIVATE",
                                                     "a:SETFOCUS"}));
  EXPECT_EQ(GetForegroundWindow(), a);
  (void)b;
}

TEST_F(Input, SessionEndAsksEveryTopLevelWindow) {
  // This window is not visible, yet it is asked like the other.
  Make("a", WS_POPUP, 0, 0, 10, 10);
  Make("b", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  Pump();
  Keep({WM_QUERYENDSESSION, WM_ENDSESSION});
  // A refusal does not cut the round short: b refuses first, a is still asked, and both then get
  // ENDSESSION.
  Answers()[WM_QUERYENDSESSION] = FALSE;
  InputEvent end;
  end.kind = InputKind::SessionEnd;
  QueueInput(end);
  Pump();
  EXPECT_EQ(Rec().Take(), (std::vector<std::string>{"b:QUERYENDSESSION", "a:QUERYENDSESSION", "b:ENDSESSION",
                                                     "a:ENDSESSION"}));
}

TEST_F(Input, MessageBoxSinkAndBeeps) {
  EXPECT_EQ(MessageBoxA(0, "text", "caption", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(0, "sure?", nullptr, MB_YESNO), IDYES);
  // Without an answer set, the default button answers, as Enter would.
  EXPECT_EQ(MessageBoxA(0, "x", nullptr, kxplat::kMbAbortRetryIgnore), kxplat::kIdAbort);
  EXPECT_EQ(MessageBoxA(0, "x", nullptr, kxplat::kMbRetryCancel), kxplat::kIdRetry);
  // The default moves to the second button, so the answer is No where the same box gave Yes above.
  EXPECT_EQ(MessageBoxA(0, "x", nullptr, MB_YESNO | kxplat::kMbDefButton2), IDNO);
  // Drops the records of the calls so far, so that exactly the three boxes below are counted.
  ClearMessageBoxes();
  EXPECT_EQ(MessageBoxA(0, "text", "caption", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(0, "sure?", nullptr, MB_YESNO), IDYES);
  SetMessageBoxAnswer([](const MessageBoxRecord &r) { return r.text == "sure?" ? IDNO : IDCANCEL; });
  EXPECT_EQ(MessageBoxA(0, "sure?", nullptr, MB_YESNO), IDNO);
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, "caption");
  // A null caption is recorded as the system's default title.
  EXPECT_EQ(boxes[1].caption, "Error");
  EXPECT_EQ(boxes[2].type, MB_YESNO);
  EXPECT_EQ(BeepCount(), 0);
  MessageBeep(0);
  MessageBeep(MB_ICONHAND);
  EXPECT_EQ(BeepCount(), 2);
}

// While the system moves a window, the program's own loop does not run: only
// what DefWindowProc dispatches reaches it, posted messages included.
TEST_F(Input, MoveLoopDispatchesPostedMessagesWhileItRuns) {
  HWND w = Make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
  Pump();
  Keep({WM_USER, WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE, WM_SYSCOMMAND});
  // Press on the caption, move twice, release; a message posted meanwhile.
  QueueInput({ButtonAt(1100, 1, true, 150, 110), MoveAt(1110, 170, 130), MoveAt(1120, 180, 150),
              ButtonAt(1130, 1, false, 180, 150)});
  // Posted before the drag starts, so it waits in the queue until the move loop dispatches it.
  PostMessageA(w, WM_USER, 0, 0);
  // The clock passes the last stamp, 1130, beforehand. The whole drag is then due when
  // DispatchMessageA enters the move loop, from which this thread cannot come back to advance it.
  AdvanceTestClock(200);
  // The press is the only message the program's loop sees.
  MSG m;
  // The message range leaves WM_USER in the queue; an open filter could take it here, outside the
  // move loop.
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>(HTCAPTION));
  DispatchMessageA(&m);
  const std::vector<std::string> expected = {"w:SYSCOMMAND", "w:ENTERSIZEMOVE", "w:USER", "w:EXITSIZEMOVE"};
  EXPECT_EQ(Rec().Take(), expected);
  RECT r;
  GetWindowRect(w, &r);
  // The window moves by the mouse's path from press to release: 100 + (180 - 150) = 130, and for
  // the top 100 + (150 - 110) = 140.
  EXPECT_EQ(r.left, 130);
  EXPECT_EQ(r.top, 140);
  EXPECT_EQ(GetCapture(), 0u);
}

// The move loop lives by the capture: when the application goes to the
// background in the middle of it, the loop ends with no button release.
TEST_F(Input, MoveLoopEndsWhenTheCaptureIsLost) {
  HWND w = Make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
  Pump();
  Keep({WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE});
  InputEvent away;
  // Stamped after the move at 1110, so the window has already been dragged when the application is
  // deactivated.
  away.timeMs = 1120;
  away.kind = InputKind::AppDeactivate;
  QueueInput({ButtonAt(1100, 1, true, 150, 110), MoveAt(1110, 170, 130), away});
  AdvanceTestClock(200);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
  DispatchMessageA(&m);  // returns: the loop ended
  const std::vector<std::string> expected = {"w:ENTERSIZEMOVE", "w:EXITSIZEMOVE"};
  EXPECT_EQ(Rec().Take(), expected);
  RECT r;
  GetWindowRect(w, &r);
  // 100 + (170 - 150): losing the capture keeps the position reached and does not put the window
  // back.
  EXPECT_EQ(r.left, 120);  // moved as far as the mouse went
  EXPECT_EQ(GetCapture(), 0u);
}

}  // namespace
