// Kernel objects (mutexes, events, threads and their one wait) and window
// centring.
#include <atomic>

#include "clock.h"
#include "wintest.h"

using namespace wintest;

namespace {

// A thread that takes a mutex and keeps it until told, or ends holding it.
struct Holder {
  // The test creates and closes the handles; the thread only uses them. The thread gets the Holder
  // by address, so the Holder has to outlive it.
  HANDLE mutex;
  HANDLE release;  // event: give the mutex back and end
  // When true, HoldMutex returns before it looks at release, which may then be 0.
  bool endHolding;
  HANDLE taken = 0;  // event set once the mutex is held
};

DWORD HoldMutex(void *arg) {
  auto *h = static_cast<Holder *>(arg);
  WaitForSingleObject(h->mutex, INFINITE);
  if (h->taken) SetEvent(h->taken);
  // Ending while it owns the mutex is what makes the mutex abandoned. The code 7 tells this exit
  // from the normal 0.
  if (h->endHolding) return 7;
  WaitForSingleObject(h->release, INFINITE);
  ReleaseMutex(h->mutex);
  return 0;
}

// The value itself travels in the pointer, which is never dereferenced.
DWORD ReturnArg(void *arg) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(arg)); }

TEST(KernelObjects, WaitAnswersByObjectAndState) {
  const HANDLE freeMutex = CreateMutexA(nullptr, FALSE, nullptr);
  // The second argument chooses manual reset and the third the first state: this event is
  // auto-reset and set, the next manual-reset and clear.
  const HANDLE setEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  const HANDLE clearEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Holder held{CreateMutexA(nullptr, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr), false,
              CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  const HANDLE holder = CreateThreadHandle(HoldMutex, &held, 0, nullptr);
  Holder gone{CreateMutexA(nullptr, FALSE, nullptr), 0, true};
  const HANDLE ender = CreateThreadHandle(HoldMutex, &gone, 0, nullptr);
  // Both waits are needed before the table runs. This one makes sure the mutex in gone is
  // abandoned, the next that the one in held is taken; without them the answers would depend on
  // thread timing.
  ASSERT_EQ(WaitForSingleObject(ender, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(held.taken, INFINITE), WAIT_OBJECT_0);

  // The order of the rows matters, since a successful wait changes its object: it takes the mutex,
  // clears the auto-reset event or uses up the abandoned state.
  const struct {
    const char *what;
    HANDLE handle;
    DWORD expected;
  } cases[] = {
      {"a free mutex", freeMutex, WAIT_OBJECT_0},
      {"the same mutex again (recursive)", freeMutex, WAIT_OBJECT_0},
      {"a set auto-reset event", setEvent, WAIT_OBJECT_0},
      {"the same event, cleared by the wait", setEvent, WAIT_TIMEOUT},
      {"a clear event", clearEvent, WAIT_TIMEOUT},
      {"a mutex another thread holds", held.mutex, WAIT_TIMEOUT},
      {"a mutex whose owner ended holding it", gone.mutex, WAIT_ABANDONED},
      {"that mutex once more: no longer abandoned", gone.mutex, WAIT_OBJECT_0},
      {"a thread that ended", ender, WAIT_OBJECT_0},
      {"a thread that runs", holder, WAIT_TIMEOUT},
      {"no handle", 0x12345678u, WAIT_FAILED},
  };
  for (const auto &c : cases) EXPECT_EQ(WaitForSingleObject(c.handle, 0), c.expected) << c.what;

  EXPECT_FALSE(ReleaseMutex(held.mutex)) << "only the owner releases";
  // The table took this mutex twice, so two releases succeed and the third fails.
  EXPECT_TRUE(ReleaseMutex(freeMutex));
  EXPECT_TRUE(ReleaseMutex(freeMutex));
  EXPECT_FALSE(ReleaseMutex(freeMutex)) << "released as often as taken, then no longer owned";

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(holder, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(held.release);
  EXPECT_EQ(WaitForSingleObject(holder, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(ender, &code));
  EXPECT_EQ(code, 7u);
  // The holder has ended too, but it released first, so the answer is a plain WAIT_OBJECT_0 and
  // not WAIT_ABANDONED.
  EXPECT_EQ(WaitForSingleObject(held.mutex, 0), WAIT_OBJECT_0) << "given back by its owner";
  ReleaseMutex(held.mutex);

  for (HANDLE h : {freeMutex, setEvent, clearEvent, held.mutex, held.release, held.taken, holder, gone.mutex, ender})
    EXPECT_TRUE(CloseObjectHandle(h));
  EXPECT_FALSE(CloseObjectHandle(freeMutex)) << "a closed handle stays closed";
  EXPECT_EQ(WaitForSingleObject(freeMutex, 0), WAIT_FAILED);
  EXPECT_EQ(OpenObjectHandles(), 0);
}

TEST(KernelObjects, NamedMutexesAreSharedUntilTheLastHandleCloses) {
  const HANDLE a = CreateMutexA(nullptr, TRUE, "MxShared");
  const HANDLE b = CreateMutexA(nullptr, TRUE, "MxShared");  // exists: no second owner
  const HANDLE c = OpenMutexA(0, FALSE, "MxShared");
  ASSERT_NE(a, b);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(OpenMutexA(0, FALSE, "MxOther"), 0u);
  // Owned once through a; another thread sees it held through any handle.
  Holder h{c, CreateEventA(nullptr, TRUE, TRUE, nullptr), false};
  // Tries the mutex through c without waiting and hands the answer back as its exit code. It has
  // to be another thread, because the owner could take the mutex again.
  const HANDLE t = CreateThreadHandle(
      [](void *arg) -> DWORD { return WaitForSingleObject(static_cast<Holder *>(arg)->mutex, 0); }, &h, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(b)) << "one object behind every handle of the name";
  // One release was enough, so asking for ownership when b was created did not add a second hold.
  EXPECT_FALSE(ReleaseMutex(a));
  for (HANDLE x : {a, b, c, h.release, t}) CloseObjectHandle(x);
  EXPECT_EQ(OpenMutexA(0, FALSE, "MxShared"), 0u) << "gone with its last handle";
}

TEST(KernelObjects, SuspendedThreadsWaitForResume) {
  DWORD id = 0;
  const HANDLE t = CreateThreadHandle(ReturnArg, reinterpret_cast<void *>(std::uintptr_t{42}), CREATE_SUSPENDED, &id);
  ASSERT_NE(t, 0u);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  // Returns the suspend count from before the call: 1 here, and 0 further down, where the thread
  // is no longer suspended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseObjectHandle(t);
}

TEST(KernelObjects, TimedWaitsEndOnThePlatformClock) {
  SetFakeClock(1'000'000, 1'000'000);
  const HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Starts at a value other than WAIT_TIMEOUT, so the final check shows that the waiter stored its
  // answer.
  std::atomic<DWORD> result{1};
  struct Arg {
    HANDLE e;
    std::atomic<DWORD> *result;
  } arg{e, &result};
  const HANDLE t = CreateThreadHandle(
      [](void *p) -> DWORD {
        auto *a = static_cast<Arg *>(p);
        a->result->store(WaitForSingleObject(a->e, 5000));
        return 0;
      },
      &arg, 0, nullptr);
  // The waiter ends only when the clock passes its limit, never by real time.
  while (WaitForSingleObject(t, 0) == WAIT_TIMEOUT) {
    AdvanceFakeClock(1'000'000);
    SleepUs(0);
  }
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  ClearFakeClock();
  CloseObjectHandle(t);
  CloseObjectHandle(e);
}

class Centre : public WindowServerTest {};

TEST_F(Centre, CentresOverTheOwnerOrTheWorkAreaAndStaysOnIt) {
  const HWND lone = Make("lone", WS_POPUP, 0, 0, 200, 100);
  ASSERT_TRUE(CenterWindow(lone, 0));
  RECT r;
  GetWindowRect(lone, &r);
  EXPECT_EQ(r.left, (1024 - 200) / 2);
  // The task bar's height is taken off first, so the window is centred in the work area and not on
  // the whole screen.
  EXPECT_EQ(r.top, (768 - kTaskBarHeight - 100) / 2);

  const HWND owner = Make("owner", WS_POPUP | WS_VISIBLE, 10, 10, 300, 200);
  const HWND owned = Make("owned", WS_POPUP, 0, 0, 100, 50, owner);
  ASSERT_TRUE(CenterWindow(owned, 0));
  GetWindowRect(owned, &r);
  // Half of what the owner has to spare is added to its corner: (300 - 100) / 2 = 100 across and
  // (200 - 50) / 2 = 75 down.
  EXPECT_EQ(r.left, 10 + 100);
  EXPECT_EQ(r.top, 10 + 75);

  // Centred over a window near the corner it would leave the screen.
  const HWND corner = Make("corner", WS_POPUP | WS_VISIBLE, 0, 0, 60, 40);
  const HWND big = Make("big", WS_POPUP, 300, 300, 400, 300, corner);
  ASSERT_TRUE(CenterWindow(big, 0));
  GetWindowRect(big, &r);
  // Plain centring would give (60 - 400) / 2 = -170 and (40 - 300) / 2 = -130; both are brought
  // back to the screen's edge.
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);

  const HWND child = Make("child", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, owner);
  ASSERT_TRUE(CenterWindow(child, 0));
  POINT p{0, 0};
  // Going through screen coordinates gives the child's corner in its parent's client area, where a
  // child window is centred.
  ClientToScreen(child, &p);
  ScreenToClient(owner, &p);
  EXPECT_EQ(p.x, (300 - 50) / 2);
  // A handle that names no window makes the call answer false.
  EXPECT_FALSE(CenterWindow(0xDEAD, 0));
}

}  // namespace
