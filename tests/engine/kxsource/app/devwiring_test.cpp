// The device manager in the started engine: a driver module found through
// the "libdir" setting is opened, written and read through the run-time
// routine table, asks for service through the frame window (1025, and a
// communication port's 68), completes through the occurrence its caller
// armed, and is closed by the managers' exit.
#include <filesystem>

#include "appenv.h"
#include "devfixture.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxdevice.h"
#include "kxexec.h"
#include "kxexecwiring.h"
#include "mgoccur.h"
#include "wevent.h"
#include "winapi.h"

namespace {

class DevWiring : public apptest::AppEnvTest {};

std::atomic<int32> gCloses{0}, gFired{0};

void Post(int32 window, int32 message, int32 wParam, int32 lParam) {
  if (message == 0) {
    ++gCloses;
    return;
  }
  kxplat::PostMessageA(kxplat::HWND(window), kxplat::UINT(message), kxplat::WPARAM(wParam),
                       kxplat::LPARAM(lParam));
}

template <class F>
F Routine(int32 index) {
  return reinterpret_cast<F>(KXRTTbl()->routine[index]);
}

TEST_F(DevWiring, ADriverModuleIsOpenedServedAndClosedByTheEngine) {
  const std::string lib = dir_ + "/lib";
  std::filesystem::create_directories(lib);
  std::string libText;
  ASSERT_EQ(kxplat::HostToEngineText(lib, &libText), kxplat::HostPathStatus::ok);
  Config(KX_MAIN_RSC, "ESys.threads=0\nuseAsyncDeviceCalls=True\nlibdir=" + libText + "\n");
  Start();
  InstallExecWiring();
  ASSERT_EQ(AppInit(), 0);
  ASSERT_TRUE(ExecStarted());
  devtest::PackBytes(lib, "drvslow", devtest::Slurp(KX_DRVR_SLOW), "drvslow");

  int32 err = -1;
  auto open = Routine<DevHandle (*)(ConstPStr, int16, int32 *)>(451);
  DevHandle dev = open(devtest::P("drvslow"), 1, &err);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(err, 0);
  devtest::SetPoster(dev, Post);

  Occurrence occ = AllocOccur();
  OccurrenceHandler hdlr = AllocOccurHdlr(occ, [](int32) -> int32 { return ++gFired, 0; }, 0);
  ASSERT_EQ(OnOccurrence(hdlr, true), 0);

  // Asynchronous (the setting is on): in progress, then served through the
  // frame window's 1025 until the occurrence fires.
  devtest::Block w{};
  w.services = 3;
  w.value = 1234;
  auto wrtRd = Routine<int16 (*)(DevHandle, DevParamBlock *, int32, int32, Occurrence)>(452);
  EXPECT_EQ(wrtRd(dev, &w.base, 0, 1, occ), kDevInProgress);
  EXPECT_EQ(w.base.window, int16(gFrameWindow & 0xFFFF));
  for (int i = 0; i < 50 && gFired.load() == 0; ++i) WMainLoop(0, nullptr);
  EXPECT_EQ(gFired.load(), 1);
  EXPECT_EQ(w.base.result, 0);
  EXPECT_EQ(devtest::Stat(dev, 3), 3) << "served once per 1025";
  // Read back synchronously.
  devtest::Block r{};
  EXPECT_EQ(wrtRd(dev, &r.base, 1, 0, 0), 0);
  EXPECT_EQ(r.value, 1234);

  // A communication port's notification names the device by its id.
  const int32 services = devtest::Stat(dev, 3);
  kxplat::PostMessageA(gFrameWindow, kMsgCommNotify, 101, 0);
  kxplat::PostMessageA(gFrameWindow, kMsgCommNotify, 55, 0);  // no such device
  for (int i = 0; i < 5; ++i) WMainLoop(0, nullptr);
  EXPECT_EQ(devtest::Stat(dev, 3), services + 1);

  int32 window = 0;
  EXPECT_EQ(Routine<int32 (*)(int32 *)>(1056)(&window), kMsgOccur);
  EXPECT_EQ(window, int32(gFrameWindow));

  DeallocOccurHdlr(hdlr);
  DeallocOccur(occ);
  AppCleanup();
  EXPECT_EQ(gCloses.load(), 0) << "devices stay open until the managers stop";
  Stop();
  EXPECT_EQ(gCloses.load(), 1);
}

}  // namespace
