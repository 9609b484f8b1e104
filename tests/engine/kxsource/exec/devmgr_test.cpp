#include "kxdevmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "clock.h"
#include "devpump.h"
#include "exectest.h"
#include "kxexec.h"
#include "wevent.h"
#include "winapi.h"

namespace {

using exectest::EngineRun;
using exectest::Keys;
using exectest::TestDS;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

// Real time for another thread to get where it waits; the fake clock does
// not move meanwhile.
void LetThreadsSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

template <class F>
bool WithinRealSeconds(F cond, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The tick thread counts on the platform clock: under a fake clock nothing
// happens until the clock has moved a whole interval, then one tick each
// interval; the register stops at 0.
TEST(DeviceManager, TickThreadCountsOnThePlatformClock) {
  struct Case {
    int32 key;  // "CDIntervalTicks"; -2 absent
    int32 interval;
  };
  const Case cases[] = {{-2, 55}, {-7, 55}, {20, 20}, {0, 1}};
  for (const Case &c : cases) {
    kxplat::SetFakeClock(1000000, 0);
    Keys().clear();
    if (c.key != -2) Keys()["CDIntervalTicks"] = c.key;
    exectest::InstallConfigHooks();
    ASSERT_EQ(DevMgrInit(), 0);
    EXPECT_EQ(DevMgrIntervalMs(), c.interval) << c.key;
    ASSERT_TRUE(DevMgrStartTicks());
    SetCDReg(2);
    *SharedSliceWord() = 5;
    LetThreadsSettle();
    if (c.interval > 1) {
      kxplat::AdvanceFakeClock(int64_t(c.interval - 1) * 1000);
      LetThreadsSettle();
      EXPECT_EQ(GetCDReg(), 2) << "a tick before the interval has passed";
    }
    // Then the clock moves on a millisecond at a time until the tick comes
    // (the thread may have armed its wait late on a loaded machine); each
    // tick counts both words down by one.
    EXPECT_TRUE(WithinRealSeconds([] {
      if (GetCDReg() <= 1) return true;
      kxplat::AdvanceFakeClock(1000);
      return false;
    })) << c.key;
    EXPECT_EQ(5 - *SharedSliceWord(), 2 - GetCDReg()) << c.key;
    // Further intervals count the slice word on down.
    EXPECT_TRUE(WithinRealSeconds([&] {
      if (*SharedSliceWord() <= 1) return true;
      kxplat::AdvanceFakeClock(int64_t(c.interval) * 1000);
      return false;
    }));
    EXPECT_EQ(GetCDReg(), 0);  // never below 0
    DevMgrFinish();
    kxplat::ClearFakeClock();
    EXPECT_FALSE(DevMgrRunning());
  }
  *SharedSliceWord() = 0;
}

extern "C" __attribute__((regparm(1))) CodeAddr NothingClump(QElement *) { return nullptr; }

// The tick thread starts with the first slice that runs code, not with the
// device manager: until then nothing counts. Threads starting their first
// slices at once start one thread between them (two would count each
// interval twice), and a finish with or without one lets a start follow.
TEST(DeviceManager, TheTickThreadStartsWithTheFirstCodeRunOnly) {
  kxplat::SetFakeClock(1000000, 0);
  Keys().clear();
  Keys()["CDIntervalTicks"] = 10;
  exectest::InstallConfigHooks();
  ASSERT_EQ(DevMgrInit(), 0);
  EXPECT_FALSE(DevMgrTicking());
  SetCDReg(3);
  kxplat::AdvanceFakeClock(100 * 1000);
  LetThreadsSettle();
  EXPECT_EQ(GetCDReg(), 3) << "no thread, no ticks";
  DevMgrFinish();
  EXPECT_FALSE(DevMgrRunning());
  EXPECT_FALSE(DevMgrStartTicks()) << "a stopped device manager starts none";
  EXPECT_FALSE(DevMgrTicking());

  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(DevMgrInit(), 0);
    EXPECT_FALSE(DevMgrTicking());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i)
      starters.emplace_back([&] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        EXPECT_TRUE(DevMgrStartTicks());
      });
    while (ready.load() < 4) std::this_thread::yield();
    go = true;
    for (std::thread &t : starters) t.join();
    EXPECT_TRUE(DevMgrTicking());
    SetCDReg(10);
    LetThreadsSettle();
    // One interval of the frozen clock: one tick, the register by one.
    EXPECT_TRUE(WithinRealSeconds([] {
      if (GetCDReg() < 10) return true;
      kxplat::AdvanceFakeClock(10 * 1000);
      return false;
    }));
    LetThreadsSettle();
    EXPECT_EQ(GetCDReg(), 9) << "round " << round;
    DevMgrFinish();
    EXPECT_FALSE(DevMgrTicking());
  }
  SetCDReg(0);
  kxplat::ClearFakeClock();

  // The execution engine: a slice with nothing to run starts no ticks, the
  // first element run does.
  {
    EngineRun run(0);
    ASSERT_EQ(run.err, 0);
    EXPECT_FALSE(DevMgrTicking());
    ExecThreadMain(ExecContextAt(0));
    EXPECT_FALSE(DevMgrTicking());
    TestDS t(1);
    t.go()->pc = reinterpret_cast<CodeAddr>(&NothingClump);
    EnQRunQ(t.go());
    ExecThreadMain(ExecContextAt(0));
    EXPECT_TRUE(DevMgrTicking());
  }
  EXPECT_FALSE(DevMgrTicking());
}

// The main loop's wake-up event and the asynchronous device thread: the
// window manager's when it has started them (and left to it afterwards),
// else started with the device manager and stopped with it.
TEST(DeviceManager, WakeUpEventAndDeviceThreadOwnership) {
  Keys().clear();
  exectest::InstallConfigHooks();
  ASSERT_EQ(kx::MainLoopWakeEvent(), nullptr);
  ASSERT_EQ(DevMgrInit(), 0);
  MgEvent *own = kx::MainLoopWakeEvent();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(DevMgrMainLoopEvent(), own);
  DevMgrFinish();
  EXPECT_EQ(kx::MainLoopWakeEvent(), nullptr);
  EXPECT_EQ(DevMgrMainLoopEvent(), nullptr);

  ASSERT_EQ(kx::StartMainLoopWaker(), 0);
  MgEvent *window = kx::MainLoopWakeEvent();
  ASSERT_EQ(DevMgrInit(), 0);
  EXPECT_EQ(DevMgrMainLoopEvent(), window);
  DevMgrFinish();
  EXPECT_EQ(kx::MainLoopWakeEvent(), window);  // still the window manager's
  kx::StopMainLoopWaker();
}

// While the pump is on it posts the frame window a tick, one at a time (the
// next once the window has taken it); its thread starts the first time the
// pump is turned on, and nothing is posted before.
TEST(DeviceManager, ThePumpTicksTheFrameWindowWhileOnOneAtATime) {
  kxplat::WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = kxplat::DefWindowProcA;
  wc.lpszClassName = "PumpTestFrame";
  kxplat::RegisterClassExA(&wc);
  gFrameWindow = kxplat::CreateWindowExA(0, "PumpTestFrame", "", kxplat::WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  ASSERT_NE(gFrameWindow, 0u);
  ASSERT_EQ(kx::StartMainLoopWaker(), 0);
  const int32 before = kx::PumpTicks();
  LetThreadsSettle();
  EXPECT_EQ(kx::PumpTicks(), before) << "nothing while the pump is off";
  WSetPump(true);
  EXPECT_TRUE(WithinRealSeconds([&] { return kx::PumpTicks() > before; }));
  LetThreadsSettle();
  EXPECT_EQ(kx::PumpTicks(), before + 1) << "the next tick waits for this one to be taken";
  WSetPump(false);  // the queued tick is taken
  WSetPump(true);
  EXPECT_TRUE(WithinRealSeconds([&] { return kx::PumpTicks() > before + 1; }));
  WSetPump(false);
  kx::StopMainLoopWaker();
  kxplat::DestroyWindow(gFrameWindow);
  gFrameWindow = 0;
}

// Work queued for the user-interface thread by another thread wakes the
// wait the main loop sleeps in.

TEST(DeviceManager, UserInterfaceWorkWakesTheMainLoop) {
  ASSERT_EQ(kx::StartMainLoopWaker(), 0);
  {
    EngineRun run(-1, {}, 2);
    ASSERT_EQ(run.err, 0);
    MgEvent *wake = kx::MainLoopWakeEvent();
    ASSERT_EQ(ExecPrEQAt(0)->qeAvail, wake);
    ThEventWaitMsg(wake, 0);  // a signal left from the start
    std::atomic<bool> woken{false};
    std::thread mainLoop([&] {
      ThEventWait(wake);
      woken = true;
    });
    LetThreadsSettle();
    EXPECT_FALSE(woken.load());
    TestDS t(1);
    t.go()->pc = reinterpret_cast<CodeAddr>(&NothingClump);
    std::thread engine([&] { PrEQEnqueue(ExecPrEQAt(0), t.go()); });
    engine.join();
    EXPECT_TRUE(WithinRealSeconds([&] { return woken.load(); }));
    if (!woken) ThEventSignal(wake);
    mainLoop.join();
    ExecThreadMain(ExecContextAt(0));  // runs the element
  }
  kx::StopMainLoopWaker();
}

}  // namespace
