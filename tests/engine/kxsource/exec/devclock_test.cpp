// The device manager's clock start and stop: the interval of a single
// execution thread, the timer's period, the second start, the setting that
// the device list takes, and the pump's ticks on a test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "clock.h"
#include "devpump.h"
#include "exectest.h"
#include "failurelog.h"
#include "kxdevice.h"
#include "kxdevmgr.h"
#include "mmtimer.h"
#include "wevent.h"
#include "winapi.h"

namespace {

using exectest::Keys;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

bool Printed(const std::string &line) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(line) != std::string::npos) return true;
  return false;
}

// Start and stop: the interval, the timer's period (taken at the start and
// given back at the stop), and the asynchronous-calls setting.
TEST(DeviceClock, StartSetsTheIntervalTheTimerAndTheAsyncSetting) {
  struct Case {
    bool singleThreaded;
    int32 cdInterval;  // -2: absent
    int32 useDefaultTimer, timerFails, useAsync;
    int32 interval;
    uInt32 period;  // in force while running
    const char *line;
  };
  const Case cases[] = {
      {true, 20, 0, 0, 0, 1, 1, "timer min=1 msec, max=1000000 msec"},
      {false, 20, 0, 0, 1, 20, 1, "timer min=1 msec, max=1000000 msec"},
      {false, -1, 0, 0, 0, 55, 1, nullptr},
      {false, -2, 1, 0, 1, 55, 0, nullptr},
      {false, 30, 0, 1, 0, 30, 0, "Failed to get timer's capabilities, err=97"},
  };
  kx::SetDebugging(true);
  for (const Case &c : cases) {
    kx::ClearRaisedFailures();
    Keys().clear();
    if (c.cdInterval != -2) Keys()["CDIntervalTicks"] = c.cdInterval;
    Keys()["useDefaultTimer"] = c.useDefaultTimer;
    Keys()["useAsyncDeviceCalls"] = c.useAsync;
    exectest::InstallConfigHooks();
    kxplat::SetTimerFailing(c.timerFails != 0);
    ASSERT_EQ(DevMgrInit(c.singleThreaded), 0);
    EXPECT_EQ(DevMgrIntervalMs(), c.interval) << c.cdInterval;
    EXPECT_EQ(kxplat::TimerPeriodInForce(), c.period) << c.cdInterval;
    EXPECT_EQ(DevUseAsyncCalls(), c.useAsync);
    if (c.line) {
      EXPECT_TRUE(Printed(c.line)) << c.line;
    }
    kxplat::SetTimerFailing(false);
    DevMgrShutdown();
    EXPECT_EQ(kxplat::TimerPeriodInForce(), 0u) << "the period given back";
    EXPECT_FALSE(DevMgrRunning());
  }
  DevSetUseAsyncCalls(0);
}

// A second start while the clock runs is a consistency failure and changes
// nothing.
TEST(DeviceClock, ASecondStartAsserts) {
  Keys().clear();
  Keys()["CDIntervalTicks"] = 40;
  exectest::InstallConfigHooks();
  ASSERT_EQ(DevMgrInit(), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  EXPECT_EQ(DevMgrInit(1), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(DevMgrIntervalMs(), 40);
  EXPECT_EQ(kxplat::TimerPeriodInForce(), 1u);
  DevMgrShutdown();
  EXPECT_EQ(kxplat::TimerPeriodInForce(), 0u);
}

// A context's count-down word: the shared one when asked, else its own.
TEST(DeviceClock, DevTickWordGivesTheSharedOrTheOwnWord) {
  int32 own = 0, selector = -1;
  int32 *address = nullptr;
  DevTickWord(&address, &selector, &own, 1);
  EXPECT_EQ(address, SharedSliceWord());
  EXPECT_NE(selector, -1);
  DevTickWord(&address, &selector, &own, 0);
  EXPECT_EQ(address, &own);
}

// On a test clock the pump posts one tick for each millisecond the clock
// moves while it is on (each taken by the frame window before the next),
// and none while it is off.
TEST(DeviceClock, ThePumpTicksEachMillisecondOfTheClockWhileOn) {
  kxplat::WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = kxplat::DefWindowProcA;
  wc.lpszClassName = "PumpClockFrame";
  kxplat::RegisterClassExA(&wc);
  gFrameWindow = kxplat::CreateWindowExA(0, "PumpClockFrame", "", kxplat::WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
  ASSERT_NE(gFrameWindow, 0u);
  kxplat::SetFakeClock(5000000, 0);
  ASSERT_EQ(kx::StartMainLoopWaker(), 0);
  auto waitFor = [](int32 ticks) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (kx::PumpTicks() < ticks && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return kx::PumpTicks() >= ticks;
  };
  const int32 before = kx::PumpTicks();
  WSetPump(true);
  ASSERT_TRUE(waitFor(before + 1));  // the first at once
  for (int32 ms = 1; ms <= 5; ++ms) {
    kx::PumpTickTaken();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(kx::PumpTicks(), before + ms) << "no tick before the clock moves";
    kxplat::AdvanceFakeClock(1000);
    EXPECT_TRUE(waitFor(before + ms + 1)) << ms;
  }
  WSetPump(false);
  kx::PumpTickTaken();
  const int32 off = kx::PumpTicks();
  for (int i = 0; i < 5; ++i) kxplat::AdvanceFakeClock(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(kx::PumpTicks(), off) << "nothing while off";
  kx::StopMainLoopWaker();
  kxplat::ClearFakeClock();
  kxplat::DestroyWindow(gFrameWindow);
  gFrameWindow = 0;
}

}  // namespace
