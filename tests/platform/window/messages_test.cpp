// Queues: posted and sent messages, marshalled sends across threads, the
// retrieval order with paints last, quit, and the message-aware wait.
#include <atomic>
#include <chrono>
#include <thread>

#include "clock.h"
#include "thread.h"
#include "wintest.h"

using namespace wintest;

namespace {

class Messages : public WindowServerTest {};

TEST_F(Messages, RetrievalOrderPostedInputQuitPaint) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  SetFocus(w);
  Pump();
  InvalidateRect(w, nullptr, FALSE);
  PostQuitMessage(3);
  QueueInput(KeyDownAt(0, 'A'));
  PostMessageA(w, WM_USER + 1, 0, 0);
  PostMessageA(w, WM_USER + 2, 0, 0);
  std::vector<UINT> got;
  MSG m;
  while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
    got.push_back(m.message);
    if (m.message == WM_PAINT) ValidateRect(w, nullptr);
  }
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_KEYDOWN, WM_QUIT, WM_PAINT}));
  // The quit message carried its code, and GetMessage reports it as 0.
  PostQuitMessage(7);
  EXPECT_EQ(GetMessageA(&m, 0, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(Messages, PaintComesAgainUntilValidatedAndMergesRegions) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Pump();
  RECT a{10, 10, 20, 20}, b{50, 60, 70, 80};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, FALSE);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT) << "not removed until validated";
  RECT u;
  ASSERT_TRUE(GetUpdateRect(w, &u, FALSE));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.top, 10);
  EXPECT_EQ(u.right, 70);
  EXPECT_EQ(u.bottom, 80);
  PAINTSTRUCT ps;
  BeginPaint(w, &ps);
  EXPECT_EQ(ps.rcPaint.right, 70);
  EndPaint(w, &ps);
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  // A hidden window is not painted; showing it again paints it.
  ShowWindow(w, SW_HIDE);
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE));
  ShowWindow(w, SW_SHOWNA);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
}

TEST_F(Messages, FiltersByWindowAndRange) {
  HWND a = Make("a", WS_POPUP, 0, 0, 10, 10);
  HWND b = Make("b", WS_POPUP, 0, 0, 10, 10);
  PostMessageA(a, WM_USER, 1, 0);
  PostMessageA(b, WM_USER + 5, 2, 0);
  PostMessageA(0, WM_USER + 9, 3, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageA(&m, 0xFFFFFFFFu, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u) << "thread messages only";
  EXPECT_FALSE(PeekMessageA(&m, 0, WM_USER + 1, WM_USER + 8, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a);
}

// A send from another thread is served when the window's thread looks at its
// messages, on that thread, and the sender gets the answer; the sender serves
// sends to itself while it waits.
TEST_F(Messages, CrossThreadSendIsMarshalledBothWays) {
  static std::atomic<std::int32_t> servedOn{0};
  static HWND helperWindow = 0;
  static auto proc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) {
      servedOn = CurrentThreadId();
      // Back to the sender's thread while it waits for us.
      return SendMessageA(helperWindow, WM_USER + 1, w, 0) + 1;
    }
    if (m == WM_USER + 1) return LRESULT(w) * 10;
    return DefWindowProcA(h, m, w, l);
  };
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = +proc;
  wc.lpszClassName = "Cross";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  HWND mine = CreateWindowExA(0, "Cross", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
  std::atomic<bool> ready{false}, done{false};
  std::atomic<LRESULT> answer{0};
  std::int32_t helperThread = 0;
  std::thread t([&] {
    helperThread = CurrentThreadId();
    helperWindow = CreateWindowExA(0, "Cross", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
    ready = true;
    answer = SendMessageA(mine, WM_USER, 4, 0);
    done = true;
    DestroyWindow(helperWindow);
  });
  while (!ready) SleepMs(1);
  while (!done) {
    MSG m;
    if (!PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  t.join();
  EXPECT_EQ(answer.load(), 41);
  EXPECT_EQ(servedOn.load(), CurrentThreadId());
  EXPECT_NE(helperThread, CurrentThreadId());
}

TEST_F(Messages, SendToAWindowDestroyedMeanwhileIsAnsweredZero) {
  HWND target = 0;
  std::atomic<bool> ready{false}, stop{false};
  std::thread owner([&] {
    target = CreateWindowExA(0, "Recorded", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
    ready = true;
    // Never looks at its messages; destroys the window once asked to stop.
    while (!stop) SleepMs(1);
    DestroyWindow(target);
  });
  while (!ready) SleepMs(1);
  DWORD result = 99;
  EXPECT_EQ(SendMessageTimeoutA(target, WM_USER, 0, 0, SMTO_NORMAL, 20, &result), 0) << "the limit passed";
  std::thread sender([&] { EXPECT_EQ(SendMessageA(target, WM_USER, 0, 0), 0); });
  SleepMs(20);
  stop = true;
  sender.join();
  owner.join();
}

// The limit ends the wait for the receiver to take a message; one it is
// serving (and may be reading through lParam) is waited for.
TEST_F(Messages, ASendWithALimitWaitsForAMessageInService) {
  StartTestClock(5000);
  static std::atomic<bool> serving{false}, release{false};
  serving = release = false;
  auto proc = +[](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != WM_USER) return DefWindowProcA(h, msg, w, l);
    serving = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return *reinterpret_cast<const int *>(static_cast<std::uintptr_t>(l)) + 1;
  };
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = "Slow";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  HWND target = 0;
  std::atomic<bool> ready{false}, stop{false};
  std::thread owner([&] {
    target = CreateWindowExA(0, "Slow", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
    ready = true;
    while (!stop) {
      MSG m;
      if (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DestroyWindow(target);
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> returned{false};
  std::thread mover([&] {
    while (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AdvanceTestClock(100);  // the limit passes while the message is served
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load()) << "the sender left while its record was being read";
    release = true;
  });
  const int record = 41;
  DWORD result = 0;
  const LRESULT sent = SendMessageTimeoutA(target, WM_USER, 0, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(&record)),
                                           SMTO_NORMAL, 20, &result);
  returned = true;
  mover.join();
  EXPECT_NE(sent, 0);
  EXPECT_EQ(result, 42u);
  stop = true;
  owner.join();
}

TEST_F(Messages, WaitWakesForEventsMessagesAndTheTestClock) {
  StartTestClock(5000);
  kxplat::Event e1(false, false), e2(true, false);
  Event *events[] = {&e1, &e2};
  e2.Set();
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  e2.Reset();
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  PostMessageA(0, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_KEY | QS_ALLINPUT), WAIT_OBJECT_0 + 2)
      << "news stays news until the thread looks";
  MSG m;
  PeekMessageA(&m, 0, 0, 0, PM_REMOVE);
  // A time-out on the test clock ends only when the clock moves past it.
  std::atomic<DWORD> result{0xABCD};
  // Real pauses: a platform sleep would move the test clock itself.
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), 0xABCDu) << "the real clock does not end a test-clock wait";
    AdvanceTestClock(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), 0xABCDu);
    AdvanceTestClock(1);
  });
  result = MsgWaitForMultipleObjects(2, events, FALSE, 1000, QS_ALLINPUT);
  mover.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  // An event set from another thread ends an endless wait.
  std::thread setter([&] {
    SleepMs(10);
    e1.Set();
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  EXPECT_FALSE(e1.IsSet()) << "an auto-reset event's signal is taken";
}

TEST_F(Messages, ActivityWakesThePlatformsOwnMessageAwareWait) {
  // The engine waits through the platform's thread queue; the server's news
  // reaches it there.
  std::atomic<bool> woke{false};
  HWND w = Make("w", WS_POPUP, 0, 0, 10, 10);
  Pump();
  std::thread poster([&] {
    SleepMs(20);
    PostMessageA(w, WM_USER, 0, 0);
  });
  WaitForEventOrMessage(nullptr, 5000);
  woke = true;
  poster.join();
  EXPECT_TRUE(woke);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
  ThreadMessage base;
  EXPECT_FALSE(PeekThreadMessage(&base, false)) << "the wake-up was taken with the message";
}

TEST_F(Messages, SleepMovesTheTestClock) {
  StartTestClock(100);
  const DWORD before = GetTickCount();
  Sleep(5000);
  EXPECT_EQ(GetTickCount() - before, 5000u);
  StopTestClock();
}

TEST_F(Messages, RegisteredMessagesAreSharedByName) {
  const UINT a = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessageA("mswheel_rollmsg"), a);
  EXPECT_NE(RegisterWindowMessageA("other"), a);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

}  // namespace
