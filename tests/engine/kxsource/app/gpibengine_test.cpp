// The GPIB routines in the started engine, with the driver library of our
// own on the library path: the run-time routine table carries them, a
// write and read through the table reach the simulated instrument, a
// pending transfer times out on the test clock, the configuration's
// "syncVisa" and "GPIBCloseBoard" are read, and shut-down closes the units.
#include <cstring>
#include <string>

#include "appenv.h"
#include "clock.h"
#include "ieeedrvtest.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxenginewiring.h"
#include "kxexec.h"
#include "kxgpib.h"
#include "mgmemory.h"

namespace {

using gpibtest::Calls;
using gpibtest::Switch;

struct Str {
  LStrHandle h = nullptr;
  explicit Str(const std::string &s = "") {
    h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
    (*h)->cnt = int32(s.size());
    std::memcpy((*h)->str, s.data(), s.size());
  }
  ~Str() { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
  std::string text() const { return std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)); }
};

using WriteFn = MgErr (*)(int32, int16, LStrHandle, uInt32, int16, UHandle, GPIBNodeState *);
using ReadFn = MgErr (*)(int32, int16, LStrHandle, uInt32, int16, uInt32, UHandle, GPIBNodeState *);
using ParseFn = void (*)(LStrHandle, int32 *, int16 *, int32 *);

struct Case {
  const char *config;
  bool async;       // "syncVisa" false
  bool boardOff;    // "GPIBCloseBoard" true
};

class GPIBEngine : public apptest::WiredAppEnvTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    WiredAppEnvTest::SetUp();
    ASSERT_NE(gpibtest::Drv().lib, nullptr) << "the driver library is not on the library path";
    Switch("reset", 1);
    GPIBForgetSettings();
  }
  void TearDown() override {
    kxplat::ClearFakeClock();
    Switch("reset", 1);
    WiredAppEnvTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Settings, GPIBEngine,
                         testing::Values(Case{"ESys.threads=0\n", true, false},
                                         Case{"ESys.threads=0\nsyncVisa=True\nGPIBCloseBoard=True\n", false, true}));

TEST_P(GPIBEngine, RoutinesRunThroughTheRoutineTable) {
  const Case c = GetParam();
  Config(KX_MAIN_RSC, c.config);
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  ASSERT_TRUE(ExecStarted());

  const struct {
    int32 index;
    void *routine;
  } slots[] = {
      {1483, reinterpret_cast<void *>(&ParseAddressString)}, {1484, reinterpret_cast<void *>(&ParseMiscString)},
      {1485, reinterpret_cast<void *>(&GPIBUnitAccess)},     {1486, reinterpret_cast<void *>(&TradGPIBWrite)},
      {1487, reinterpret_cast<void *>(&TradGPIBRead)},       {1488, reinterpret_cast<void *>(&TradGPIBClr)},
      {1489, reinterpret_cast<void *>(&TradGPIBTrg)},        {1490, reinterpret_cast<void *>(&TradGPIBWait)},
      {1491, reinterpret_cast<void *>(&TradGPIBStatus)},     {1492, reinterpret_cast<void *>(&TradGPIBSPoll)},
      {1493, reinterpret_cast<void *>(&TradGPIBMisc)},       {1494, reinterpret_cast<void *>(&TradGPIBInit)},
      {1495, reinterpret_cast<void *>(&GPIB4882)},           {1496, reinterpret_cast<void *>(&GPIB4882WaitSRQ)},
      {1497, reinterpret_cast<void *>(&MakeAddress)},        {1498, reinterpret_cast<void *>(&SetGPIBTimeout)},
      {1499, reinterpret_cast<void *>(&GPIBCloseDevOrUnit)},
  };
  for (const auto &s : slots) EXPECT_EQ(KXRTRoutine(s.index), s.routine) << s.index;

  // The address string of the VI, parsed as compiled code does.
  Str address("0:1");
  int32 board = -1, error = -1;
  int16 addr = 0;
  reinterpret_cast<ParseFn>(KXRTRoutine(kParseAddressStringIndex))(address.h, &board, &addr, &error);
  ASSERT_EQ(error, 0);
  auto write = reinterpret_cast<WriteFn>(KXRTRoutine(kTradGPIBWriteIndex));
  auto read = reinterpret_cast<ReadFn>(KXRTRoutine(kTradGPIBReadIndex));

  Switch("log", 1);
  Str idn("*IDN?");
  GPIBNodeState st{};
  st.phase = kGPIBPhaseAsync;
  ASSERT_EQ(write(board, addr, idn.h, kGPIBDefaultTimeout, 6, nullptr, &st), 0);
  // Asynchronous unless the configuration says "syncVisa".
  EXPECT_EQ(st.pending, c.async ? 1 : 0);
  st.phase = kGPIBPhasePoll;
  for (int polls = 0; st.pending && polls < 5; ++polls)
    ASSERT_EQ(write(board, addr, idn.h, kGPIBDefaultTimeout, 6, nullptr, &st), 0);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.error, 0);
  EXPECT_EQ(idn.text(), "*IDN?");
  const std::string calls = Calls();
  EXPECT_EQ(calls.find("ibwrta") != std::string::npos, c.async) << calls;
  Str reply;
  st = {};
  ASSERT_EQ(read(board, addr, reply.h, kGPIBDefaultTimeout, 2, 100, nullptr, &st), 0);
  EXPECT_EQ(reply.text(), "KX INSTRUMENTS,SIM488,0,1.0\n");

  // A transfer that does not end: stopped once the test clock passes its
  // deadline.
  if (c.async) {
    kxplat::SetFakeClock(5'000'000'000, 0);
    Switch("async_waits", 1000);
    Str slow("slow");
    st = {};
    st.phase = kGPIBPhaseAsync;
    ASSERT_EQ(write(board, addr, slow.h, 250, 2, nullptr, &st), 0);
    ASSERT_EQ(st.pending, 1);
    st.phase = kGPIBPhasePoll;
    write(board, addr, slow.h, 250, 2, nullptr, &st);
    EXPECT_EQ(st.pending, 1);
    kxplat::AdvanceFakeClock(250'000);
    write(board, addr, slow.h, 250, 2, nullptr, &st);
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(st.status & (kGpibTimo | kGpibErr), kGpibTimo | kGpibErr);
    EXPECT_EQ(st.error, kGpibEabo);
    kxplat::ClearFakeClock();
  }

  // Shut-down closes the units: the device, and the board when the
  // configuration says so.
  Calls();
  AppCleanup();
  EXPECT_FALSE(ExecStarted());
  const std::string closing = Calls();
  EXPECT_EQ(closing, c.boardOff ? "ibonl ibonl" : "ibonl");
  EXPECT_EQ(GPIBCloseDevOrUnit(0, -1), kGPIBNoUnit);
}

}  // namespace
