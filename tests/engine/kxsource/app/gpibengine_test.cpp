// The GPIB routines in the started engine, with the driver library of our
// own on the library path: the run-time routine table carries them, a
// write and read through the table reach the simulated instrument, a
// pending transfer times out on the test clock, the configuration's
// "syncVisa" and "GPIBCloseBoard" are read, and shut-down closes the units.
#include <cstring>
#include <string>

#include "appenv.h"
#include "clock.h"
#include "handvi.h"
#include "ia32asm.h"
#include "ieeedrvtest.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxdataspace.h"
#include "kxrunctl.h"
#include "mgobjheap.h"
#include "wevent.h"
#include "kxenginewiring.h"
#include "kxexec.h"
#include "kxmain.h"
#include "kxgpib.h"
#include "mgmemory.h"
#include "lstrtest.h"

namespace {

using gpibtest::Calls;
using gpibtest::Switch;

using lstrtest::Str;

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

// Hand-assembled VI code that drives the polling protocol as generated
// code does: RUN writes the string of data word 1 to board 0, address 1,
// with mode 6 through the routine table, asking for an asynchronous
// transfer (phase 1), and calls again with phase 2 while the routine leaves
// `pending` set, counting the polls in data word 2; then Done.
using kxtest::Ia32Asm;
using handvi::kGoPc;
using handvi::kProc;
constexpr int32_t kData = kDataSpaceHeaderSize;
constexpr int32_t kRuns = kData, kText = kData + 4, kPolls = kData + 8, kState = kData + 12;

std::vector<uint8_t> WriteAndPoll() {
  Ia32Asm a;
  auto init = a.NewLabel(), run = a.NewLabel();
  auto again = a.NewLabel(), done = a.NewLabel();
  handvi::EmitProcedures(a, init, run);
  a.Bind(run);
  a.AddDsImm(kRuns, 1);
  a.MovDsImm(kState + int32_t(offsetof(GPIBNodeState, phase)), kGPIBPhaseAsync);
  a.Bind(again);
  a.LeaRegDs(Ia32Asm::EAX, kState);
  a.PushReg(Ia32Asm::EAX);  // state
  a.PushImm(0);             // no status booleans
  a.PushImm(6);             // mode: CR LF, no end
  a.PushImm(-1);            // the default time-out
  a.PushDs(kText);          // the string
  a.PushImm(1);             // address 1
  a.PushImm(0);             // board 0
  a.CallKXRT(kTradGPIBWriteIndex);
  a.AddEspImm8(28);
  a.CmpDsImm(kState + int32_t(offsetof(GPIBNodeState, pending)), 0);
  a.Je(done);
  a.MovDsImm(kState + int32_t(offsetof(GPIBNodeState, phase)), kGPIBPhasePoll);
  a.AddDsImm(kPolls, 1);
  a.Jmp(again);
  a.Bind(done);
  a.PushReg(Ia32Asm::EBP);
  a.CallKXRT(773);  // Done
  a.AddEspImm8(4);
  a.XorEaxEax();
  a.Ret();
  return a.Finish(init);
}

struct HandBuiltVI : handvi::VI {
  HandBuiltVI() : handvi::VI("\x04gpib", WriteAndPoll(), 128, kEClassNormal) {}
  GPIBNodeState &state() { return *reinterpret_cast<GPIBNodeState *>(at(kState)); }
};

class GPIBEngineCode : public apptest::WiredAppEnvTest {
 protected:
  void SetUp() override {
    WiredAppEnvTest::SetUp();
    ASSERT_NE(gpibtest::Drv().lib, nullptr) << "the driver library is not on the library path";
    Switch("reset", 1);
    GPIBForgetSettings();
  }
  void TearDown() override {
    Switch("reset", 1);
    WiredAppEnvTest::TearDown();
  }
};

TEST_F(GPIBEngineCode, VICodeDrivesTheAsynchronousWriteToCompletion) {
  Config(KX_MAIN_RSC, "ESys.threads=0\n");
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  WSetEventProc(gAppWind, AppEventHandler);
  WOpenEvents(true);
  Switch("async_waits", 3);
  Switch("log", 1);
  {
    HandBuiltVI v;
    Str idn("*IDN?");
    *reinterpret_cast<LStrHandle *>(v.at(kText)) = idn.h;
    ASSERT_EQ(DoRunCommand(v.vi, 0), 0);
    for (int turns = 0; turns < 100 && VIExecState(v.vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(v.vi), uInt32(viIdle));
    EXPECT_EQ(v.word(kRuns), 1);
    EXPECT_EQ(v.word(kPolls), 3);  // pending after the start and two polls
    EXPECT_EQ(v.state().pending, 0);
    EXPECT_EQ(v.state().error, 0);
    EXPECT_NE(v.state().status & kGpibCmpl, 0);
    EXPECT_EQ(idn.text(), "*IDN?");
    const std::string calls = Calls();
    EXPECT_NE(calls.find("ibwrta ibwait ibwait ibwait ibwait"), std::string::npos) << calls;
  }
  // The instrument got the question.
  Str reply;
  GPIBNodeState st{};
  ASSERT_EQ(TradGPIBRead(0, 1, reply.h, kGPIBDefaultTimeout, 2, 100, nullptr, &st), 0);
  EXPECT_EQ(reply.text(), "KX INSTRUMENTS,SIM488,0,1.0\n");
  AppCleanup();
}

}  // namespace
