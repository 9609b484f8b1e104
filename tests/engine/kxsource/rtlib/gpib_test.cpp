// The GPIB routines against the driver library of our own (found on the
// library path) and its simulated bus: transfers, the polling protocol,
// deadlines on the test clock, the settings sent, the device cache, waits,
// board commands, the IEEE 488.2 routines and unit access.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "gpibdrv.h"
#include "ieeedrvtest.h"
#include "kxexec.h"
#include "kxgpib.h"
#include "mgmemory.h"
#include "rtroutines.h"
#include "lstrtest.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

using gpibtest::Calls;
using gpibtest::Drv;
using gpibtest::Switch;

using lstrtest::Str;

// An array handle of int16 or boolean elements.
struct Arr {
  UHandle h;
  explicit Arr(const std::vector<int16> &v = {}) {
    h = DSNewHClr(int32(4 + 2 * v.size()));
    *reinterpret_cast<int32 *>(*h) = int32(v.size());
    if (!v.empty()) std::memcpy(*h + 4, v.data(), 2 * v.size());
  }
  ~Arr() { DSDisposeHandle(h); }
  Arr(const Arr &) = delete;
  Arr &operator=(const Arr &) = delete;
  int32 count() const { return *reinterpret_cast<int32 *>(*h); }
  std::vector<int16> words() const {
    std::vector<int16> v(static_cast<size_t>(count()));
    if (!v.empty()) std::memcpy(v.data(), *h + 4, 2 * v.size());
    return v;
  }
  std::vector<uInt8> bytes() const { return std::vector<uInt8>(*h + 4, *h + 4 + count()); }
};

constexpr int16 kInstrument = 1, kEcho = 2;

class GPIBRoutines : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(Drv().lib, nullptr) << "the driver library is not on the library path";
  }
  void SetUp() override {
    CloseAllGPIB();
    Switch("reset", 1);
    GPIBForgetSettings();
    kxplat::SetFakeClock(1'000'000'000, 0);
    Switch("log", 1);
  }
  void TearDown() override {
    CloseAllGPIB();
    Switch("reset", 1);
    kxplat::ClearFakeClock();
  }
  // A write then a read of the reply, both synchronous; the reply.
  std::string Ask(int16 address, const std::string &what) {
    Str w(what);
    GPIBNodeState st{};
    EXPECT_EQ(TradGPIBWrite(0, address, w.h, kGPIBDefaultTimeout, 2, nullptr, &st), 0);
    Str r;
    st = {};
    EXPECT_EQ(TradGPIBRead(0, address, r.h, kGPIBDefaultTimeout, 2, 100, nullptr, &st), 0);
    return r.text();
  }
  GPIBNodeState st_{};
};

TEST(GPIBRoutineTable, RowsOfTheRunTimeLibrary) {
  const struct {
    int32 index;
    const char *name;
  } rows[] = {
      {1483, "ParseAddressString"}, {1484, "ParseMiscString"}, {1485, "GPIBUnitAccess"},
      {1486, "TradGPIBWrite"},      {1487, "TradGPIBRead"},    {1488, "TradGPIBClr"},
      {1489, "TradGPIBTrg"},        {1490, "TradGPIBWait"},    {1491, "TradGPIBStatus"},
      {1492, "TradGPIBSPoll"},      {1493, "TradGPIBMisc"},    {1494, "TradGPIBInit"},
      {1495, "GPIB4882"},           {1496, "GPIB4882WaitSRQ"}, {1497, "MakeAddress"},
      {1498, "SetGPIBTimeout"},     {1499, "GPIBCloseDevOrUnit"},
  };
  for (const auto &r : rows) {
    const RTRoutine *row = RTLibRoutineAt(r.index);
    ASSERT_NE(row, nullptr) << r.index;
    EXPECT_STREQ(row->name, r.name);
  }
}

TEST_F(GPIBRoutines, WriteWithTerminatorThenReadTheReply) {
  Str idn("*IDN?");
  Arr status;
  ASSERT_EQ(TradGPIBWrite(0, kInstrument, idn.h, kGPIBDefaultTimeout, 6, status.h, &st_), 0);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_EQ(st_.error, 0);
  EXPECT_EQ(GpibStatusCopies().ibcnt, 7);  // "*IDN?" CR LF reached the bus
  EXPECT_EQ(idn.text(), "*IDN?");
  EXPECT_EQ(idn.size(), 4 + 5);
  EXPECT_EQ(status.count(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(status.bytes()[size_t(i)], (uInt16(st_.status) >> i) & 1) << i;
  // Mode 6 sends no end with the last byte: the device was made with EOT 0.
  GPIBUnitRec *unit = GetGPIBUnit(0);
  ASSERT_EQ(unit->deviceCount, 1);
  EXPECT_EQ(unit->devices[0].eot, 0);
  Calls();
  Str reply;
  ASSERT_EQ(TradGPIBRead(0, kInstrument, reply.h, kGPIBDefaultTimeout, 0, 100, nullptr, &st_), 0);
  EXPECT_EQ(reply.text(), "KX INSTRUMENTS,SIM488,0,1.0\n");
  EXPECT_EQ(st_.status & (kGpibErr | kGpibEnd), kGpibEnd);
  // A 10-byte reply into a 100-byte read.
  EXPECT_EQ(Ask(kInstrument, "012345678"), "012345678\n");
  // Nothing to answer: a time-out, and no bytes.
  Str none("leftover that must go");
  ASSERT_EQ(TradGPIBRead(0, kInstrument, none.h, kGPIBDefaultTimeout, 0, 100, nullptr, &st_), 0);
  EXPECT_EQ(st_.status & (kGpibErr | kGpibTimo), kGpibErr | kGpibTimo);
  EXPECT_EQ(st_.error, kGpibEabo);
  EXPECT_EQ(none.text(), "");
  // A null buffer is refused before the driver is called.
  Calls();
  EXPECT_EQ(TradGPIBRead(0, kInstrument, nullptr, kGPIBDefaultTimeout, 0, 100, nullptr, &st_), 38);
  EXPECT_EQ(Calls(), "");
}

TEST_F(GPIBRoutines, SettingsAreSentOnlyWhenTheyChange) {
  Ask(kEcho, "a");
  // Opening: the board found by name, its system control probed, its own
  // time-out kept, then the device with readdressing on.
  EXPECT_EQ(Calls(), "ibfindA ibrsc ibtmo ibtmo ibeos ibeot ibpad ibsad ibconfig ibdev ibconfig ibwrt ibeos ibrd");
  struct Step {
    const char *what;
    std::string (*run)(GPIBNodeState *);
    const char *calls;
  };
  const Step steps[] = {
      {"same write",
       [](GPIBNodeState *st) {
         Str w("b");
         TradGPIBWrite(0, kEcho, w.h, kGPIBDefaultTimeout, 2, nullptr, st);
         return std::string();
       },
       "ibwrt"},
      {"same read",
       [](GPIBNodeState *st) {
         Str r;
         TradGPIBRead(0, kEcho, r.h, kGPIBDefaultTimeout, 2, 100, nullptr, st);
         return r.text();
       },
       "ibrd"},
      {"read ending at CR",
       [](GPIBNodeState *st) {
         Str r;
         TradGPIBRead(0, kEcho, r.h, kGPIBDefaultTimeout, 1, 100, nullptr, st);
         return r.text();
       },
       "ibeos ibrd"},
      {"write without end, another time-out",
       [](GPIBNodeState *st) {
         Str w("c");
         TradGPIBWrite(0, kEcho, w.h, 1000, 5, nullptr, st);
         return std::string();
       },
       "ibtmo ibeot ibwrt"},
      {"the same again",
       [](GPIBNodeState *st) {
         Str w("d");
         TradGPIBWrite(0, kEcho, w.h, 1000, 5, nullptr, st);
         return std::string();
       },
       "ibwrt"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    GPIBNodeState st{};
    s.run(&st);
    EXPECT_EQ(Calls(), s.calls);
  }
}

TEST_F(GPIBRoutines, TheSeventeenthAddressReusesTheLeastRecentlyUsedDescriptor) {
  GPIBNodeState st{};
  for (int16 a = 1; a <= 16; ++a) ASSERT_EQ(TradGPIBClr(0, a, nullptr, &st), 0);
  GPIBUnitRec *unit = GetGPIBUnit(0);
  ASSERT_EQ(unit->deviceCount, 16);
  TradGPIBClr(0, 1, nullptr, &st);  // address 2 is now the oldest
  const int32 oldest = unit->devices[1].descriptor;
  Calls();
  ASSERT_EQ(TradGPIBClr(0, 17, nullptr, &st), 0);
  EXPECT_EQ(Calls(), "ibpad ibclr");
  EXPECT_EQ(unit->deviceCount, 16);
  EXPECT_EQ(unit->devices[1].descriptor, oldest);
  EXPECT_EQ(unit->devices[1].address, 17);
  // A closed device's slot is filled first.
  EXPECT_EQ(GPIBCloseDevOrUnit(0, 5), 0);
  EXPECT_EQ(Calls(), "ibonl");
  TradGPIBClr(0, 20, nullptr, &st);
  EXPECT_EQ(Calls(), "ibdev ibconfig ibclr");
  EXPECT_EQ(unit->devices[4].address, 20);
}

TEST_F(GPIBRoutines, DefaultTimeout) {
  struct Case {
    uInt32 set;
    uInt32 previous;
    int32 code;  // the default code afterwards
  } cases[] = {
      {0xFFFFFFFF, 10000, 13}, {5, 10000, 7},         {0, 10, 0},           {1, 0, 5},
      {1000, 1, 11},           {1000001, 1000, 17},   {0x7FFFFFFF, 1000000, 17}, {10000, 1000000, 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(SetGPIBTimeout(c.set), c.previous);
    EXPECT_EQ(GPIBDefaultTimeoutCode(), c.code);
  }
  // One rule everywhere: a long but bounded time-out is the longest code,
  // never none.
  EXPECT_EQ(GPIBTimeoutCode(2'000'000), 17);
  GPIBNodeState st{};
  TradGPIBClr(0, kEcho, nullptr, &st);
  Str w("x");
  TradGPIBWrite(0, kEcho, w.h, 2'000'000, 2, nullptr, &st);
  EXPECT_EQ(GetGPIBUnit(0)->devices[0].timeout, 17);
}

TEST_F(GPIBRoutines, TriggerClearAndSerialPoll) {
  Arr status;
  Calls();
  EXPECT_EQ(TradGPIBTrg(0, -1, status.h, &st_), 0);
  EXPECT_EQ(st_.error, 30);
  EXPECT_EQ(uInt16(st_.status), 0x8000);
  EXPECT_EQ(status.bytes()[15], 1);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(TradGPIBTrg(0, kInstrument, status.h, &st_), 0);
  EXPECT_EQ(st_.status & kGpibErr, 0);
  int16 poll = 0;
  EXPECT_EQ(TradGPIBSPoll(0, -1, &poll, nullptr, &st_), 0);
  EXPECT_EQ(poll, -1);
  EXPECT_EQ(uInt16(st_.status), 0x8000);
  Str srq("SRQ");
  TradGPIBWrite(0, kInstrument, srq.h, kGPIBDefaultTimeout, 0, nullptr, &st_);
  EXPECT_EQ(TradGPIBSPoll(0, kInstrument, &poll, nullptr, &st_), 0);
  EXPECT_EQ(poll, 0x40);
  EXPECT_NE(st_.status & kGpibRqs, 0);
  // Board 1000 has no unit.
  EXPECT_EQ(TradGPIBTrg(1000, 1, nullptr, &st_), 2);
  EXPECT_EQ(GPIBCloseDevOrUnit(7, -1), 39);
}

TEST_F(GPIBRoutines, AsynchronousTransfersArePolledToCompletion) {
  Switch("async_waits", 2);
  Str idn("*IDN?");
  st_.phase = kGPIBPhaseAsync;
  ASSERT_EQ(TradGPIBWrite(0, kInstrument, idn.h, 5000, 3, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 1);
  EXPECT_NE(st_.deadline, 0u);
  EXPECT_EQ(idn.size(), 4 + 7);  // the driver still sends from the handle
  st_.phase = kGPIBPhasePoll;
  Calls();
  ASSERT_EQ(TradGPIBWrite(0, kInstrument, idn.h, 5000, 3, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 1);
  EXPECT_EQ(Calls(), "ibwait");
  ASSERT_EQ(TradGPIBWrite(0, kInstrument, idn.h, 5000, 3, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_EQ(Calls(), "ibwait ibwait");  // the second acknowledges the completion
  EXPECT_EQ(st_.error, 0);
  EXPECT_EQ(idn.size(), 4 + 5);
  EXPECT_EQ(idn.text(), "*IDN?");
  // The reply, asynchronously.
  Str reply;
  st_ = {};
  st_.phase = kGPIBPhaseAsync;
  ASSERT_EQ(TradGPIBRead(0, kInstrument, reply.h, 5000, 2, 100, nullptr, &st_), 0);
  st_.phase = kGPIBPhasePoll;
  int polls = 0;
  while (st_.pending && polls++ < 5) TradGPIBRead(0, kInstrument, reply.h, 5000, 2, 100, nullptr, &st_);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_EQ(reply.text(), "KX INSTRUMENTS,SIM488,0,1.0\n");
}

TEST_F(GPIBRoutines, APendingTransferPastItsDeadlineIsStopped) {
  Switch("async_waits", 1000);
  Str w("slow");
  st_.phase = kGPIBPhaseAsync;
  ASSERT_EQ(TradGPIBWrite(0, kEcho, w.h, 100, 2, nullptr, &st_), 0);
  ASSERT_EQ(st_.pending, 1);
  st_.phase = kGPIBPhasePoll;
  kxplat::AdvanceFakeClock(99'000);
  TradGPIBWrite(0, kEcho, w.h, 100, 2, nullptr, &st_);
  EXPECT_EQ(st_.pending, 1);
  Calls();
  kxplat::AdvanceFakeClock(1'000);
  TradGPIBWrite(0, kEcho, w.h, 100, 2, nullptr, &st_);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_EQ(Calls().substr(0, 13), "ibwait ibstop");
  EXPECT_NE(st_.status & kGpibTimo, 0);
  EXPECT_NE(st_.status & kGpibErr, 0);
  EXPECT_EQ(st_.error, kGpibEabo);
  EXPECT_EQ(w.text(), "slow");
  EXPECT_EQ(w.size(), 4 + 4);  // the LF taken off again
  // The caller's stop ends a transfer too.
  st_ = {};
  st_.phase = kGPIBPhaseAsync;
  TradGPIBWrite(0, kEcho, w.h, 0, 2, nullptr, &st_);
  EXPECT_EQ(st_.deadline, 0u);  // no time-out: no deadline
  st_.phase = kGPIBPhaseStop;
  TradGPIBWrite(0, kEcho, w.h, 0, 2, nullptr, &st_);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_EQ(st_.error, kGpibEabo);
}

TEST_F(GPIBRoutines, ADriverWithoutAsynchronousTransfersMakesTheBoardSynchronous) {
  Switch("async_ecap", 1);
  Str w("x");
  TradGPIBClr(0, kEcho, nullptr, &st_);
  Calls();
  st_.phase = kGPIBPhaseAsync;
  ASSERT_EQ(TradGPIBWrite(0, kEcho, w.h, kGPIBDefaultTimeout, 2, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_EQ(st_.error, 0);
  EXPECT_EQ(Calls(), "ibwrta ibwrt");
  Switch("async_ecap", 0);
  ASSERT_EQ(TradGPIBWrite(0, kEcho, w.h, kGPIBDefaultTimeout, 2, nullptr, &st_), 0);
  EXPECT_EQ(Calls(), "ibwrt");
  // For the rest of the process, even when the unit is made again.
  ASSERT_EQ(GPIBCloseDevOrUnit(0, -1), 0);
  EXPECT_EQ(GetGPIBUnit(0)->async, 0);
  EXPECT_EQ(GetGPIBUnit(1)->async, 1);
}

TEST_F(GPIBRoutines, WaitsForStatusConditions) {
  Arr mask;
  ASSERT_EQ(GPIBStatusToBooleans(mask.h, kGpibRqs | kGpibTimo), 0);
  int16 poll = 0;
  st_.phase = kGPIBPhaseAsync;
  ASSERT_EQ(TradGPIBWait(0, kInstrument, &poll, 1000, mask.h, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 1);
  EXPECT_EQ(poll, -1);
  EXPECT_EQ(uInt16(st_.waitMask), kGpibRqs | kGpibTimo);
  // The instrument asks for service: the next poll sees it and
  // serial-polls the device.
  Str srq("SRQ");
  GPIBNodeState w{};
  TradGPIBWrite(0, kInstrument, srq.h, kGPIBDefaultTimeout, 0, nullptr, &w);
  st_.phase = kGPIBPhasePoll;
  Calls();
  ASSERT_EQ(TradGPIBWait(0, kInstrument, &poll, 1000, nullptr, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_EQ(poll, 0x40);
  EXPECT_NE(st_.status & kGpibRqs, 0);
  EXPECT_EQ(Calls(), "ibwait ibwait ibrsp");
  // Nothing comes: the time-out bit once the deadline passes.
  st_ = {};
  st_.phase = kGPIBPhaseAsync;
  TradGPIBWait(0, kInstrument, &poll, 1000, mask.h, nullptr, &st_);
  ASSERT_EQ(st_.pending, 1);
  st_.phase = kGPIBPhasePoll;
  kxplat::AdvanceFakeClock(1'000'000);
  TradGPIBWait(0, kInstrument, &poll, 1000, nullptr, nullptr, &st_);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_NE(st_.status & kGpibTimo, 0);
  // Without an address the board's service request is not polled from a
  // device that was never named.
  TradGPIBWrite(0, kInstrument, srq.h, kGPIBDefaultTimeout, 0, nullptr, &w);
  Arr srqi;
  GPIBStatusToBooleans(srqi.h, kGpibSrqi | kGpibRqs);
  st_ = {};
  st_.phase = kGPIBPhaseAsync;
  Calls();
  ASSERT_EQ(TradGPIBWait(0, -1, &poll, 1000, srqi.h, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 0);
  EXPECT_NE(st_.status & kGpibSrqi, 0);
  EXPECT_EQ(Calls(), "ibwait");
  // An empty mask is met at once.
  st_ = {};
  st_.phase = kGPIBPhaseAsync;
  TradGPIBWait(0, -1, &poll, 1000, nullptr, nullptr, &st_);
  EXPECT_EQ(st_.pending, 0);
}

TEST_F(GPIBRoutines, OpeningABoardKeepsTheSettingsNotGiven) {
  ibeos(1, 0x140A);
  ibpad(1, 4);
  Calls();
  ASSERT_EQ(TradGPIBStatus(1, nullptr, &st_), 0);
  EXPECT_EQ(Calls(), "ibfindA ibrsc ibtmo ibtmo ibeos ibeos ibeot ibpad ibsad ibpad ibconfig ibwait");
  GPIBUnitRec *unit = GetGPIBUnit(1);
  EXPECT_EQ(unit->boardEOS, 0x140A);
  EXPECT_EQ(unit->boardAddress, 4);
  EXPECT_EQ(unit->boardTimeout, 13);
  EXPECT_EQ(unit->readdressing, 16);
  EXPECT_EQ(unit->systemController, 1);
  EXPECT_EQ(unit->controllerReady, 1);
}

// Array handles whose counts say more than they hold are read and filled
// only within their bytes.
TEST_F(GPIBRoutines, ArrayCountsBeyondTheirHandles) {
  Arr status;
  *reinterpret_cast<int32 *>(*status.h) = 0x7FFFFFFF;
  ASSERT_EQ(GPIBStatusToBooleans(status.h, 0x8001), 0);
  EXPECT_EQ(status.count(), 16);
  EXPECT_EQ(status.bytes(), (std::vector<uInt8>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  Arr mask;
  GPIBStatusToBooleans(mask.h, kGpibCic);
  *reinterpret_cast<int32 *>(*mask.h) = 1000;
  int16 poll = 0;
  st_.phase = kGPIBPhaseAsync;
  ASSERT_EQ(TradGPIBWait(0, -1, &poll, 1000, mask.h, nullptr, &st_), 0);
  EXPECT_EQ(st_.pending, 0);  // the board is controller in charge
}

TEST_F(GPIBRoutines, StatusAndInitialisation) {
  Arr status;
  ASSERT_EQ(TradGPIBStatus(0, status.h, &st_), 0);
  EXPECT_EQ(st_.status & kGpibCic, kGpibCic);
  EXPECT_EQ(status.bytes()[5], 1);
  Calls();
  ASSERT_EQ(TradGPIBInit(0, 0, 1 | 2 | 16, &st_), 0);
  EXPECT_EQ(Calls(), "ibconfig ibrsc ibsre ibist ibdma");
  EXPECT_EQ(GetGPIBUnit(0)->readdressing, 16);
  ASSERT_EQ(TradGPIBInit(0, 0, 0, &st_), 0);
  EXPECT_EQ(Calls(), "ibconfig ibrsc ibist ibdma");
  EXPECT_EQ(GetGPIBUnit(0)->readdressing, 0);
  EXPECT_EQ(GetGPIBUnit(0)->controllerReady, 1);
  // Board 9 has no driver board: the error bit, no error code.
  ASSERT_EQ(TradGPIBInit(9, 0, 1, &st_), 0);
  EXPECT_EQ(uInt16(st_.status), 0x8000);
  EXPECT_EQ(st_.error, 0);
}

TEST_F(GPIBRoutines, BoardCommands) {
  struct Step {
    const char *what;
    int32 command;
    int16 address;
    int32 value;
    const char *calls;
    int32 error;
  };
  const Step steps[] = {
      {"lock out", 5, -1, 0, "ibcmd", 0},
      {"take system control again", 12, -1, 1, "ibrsc", 0},
      {"then interface clear first", 5, -1, 0, "ibsic ibsre ibcmd", 0},
      {"go to local, device", 6, kInstrument, 0, "ibdev ibconfig ibloc", 0},
      {"go to local, board", 6, -1, 0, "ibloc", 0},
      {"parallel poll configure", 9, kEcho, 0x61, "ibdev ibconfig ibppc", 0},
      {"pass control without address", 8, -1, 0, "", 30},
      {"unknown", 20, -1, 0, "", 17},
      {"device offline", 7, kInstrument, 0, "ibonl", 0},
      {"request service", 13, -1, 0x41, "ibrsv", 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    GPIBNodeState st{};
    st.value = int16(s.value);
    ASSERT_EQ(TradGPIBMisc(0, s.command, s.address, nullptr, nullptr, nullptr, &st), 0);
    std::string calls = Calls();
    // The first command opens the board.
    if (std::string(s.what) == "lock out") calls = calls.substr(calls.rfind("ibconfig") + 9);
    EXPECT_EQ(calls, s.calls);
    EXPECT_EQ(st.error, s.error);
  }
  // rpp: into a one-element array; without one, 38.
  Arr ppr({5, 5, 5});
  GPIBNodeState st{};
  ASSERT_EQ(TradGPIBMisc(0, 11, -1, nullptr, ppr.h, nullptr, &st), 0);
  EXPECT_EQ(ppr.count(), 1);
  ASSERT_EQ(TradGPIBMisc(0, 11, -1, nullptr, nullptr, nullptr, &st), 0);
  EXPECT_EQ(st.error, 38);
  EXPECT_EQ(uInt16(st.status), 0x8000);
  // cmd: the command bytes and their count.
  const uInt8 bytes[] = {0x3F, 0x5F};
  st = {};
  st.count = 2;
  Calls();
  ASSERT_EQ(TradGPIBMisc(0, 1, -1, bytes, nullptr, nullptr, &st), 0);
  EXPECT_EQ(Calls(), "ibcmd");
  EXPECT_EQ(GpibStatusCopies().ibcnt, 2);
  // The board offline: it is opened again by the next command.
  ASSERT_EQ(TradGPIBMisc(0, 7, -1, nullptr, nullptr, nullptr, &st), 0);
  EXPECT_EQ(GetGPIBUnit(0)->boardDescriptor, -1);
}

// A board that is not system controller, opened by a command that does
// not want control (sic): control is given back, and interface clear then
// fails with the driver's error.
TEST_F(GPIBRoutines, ABoardThatIsNotSystemController) {
  ibrsc(2, 0);
  Calls();
  GPIBNodeState st{};
  ASSERT_EQ(TradGPIBMisc(2, 14, -1, nullptr, nullptr, nullptr, &st), 0);
  EXPECT_EQ(Calls(), "ibfindA ibrsc ibrsc ibtmo ibtmo ibeos ibeot ibpad ibsad ibconfig ibsic ibsre");
  GPIBUnitRec *unit = GetGPIBUnit(2);
  EXPECT_EQ(unit->systemController, 0);
  EXPECT_EQ(unit->controllerReady, 1);
  EXPECT_EQ(uInt16(st.status) & kGpibErr, kGpibErr);
  EXPECT_EQ(st.error, 1);  // not controller in charge
}

TEST_F(GPIBRoutines, IEEE4882RoutinesAgainstTheCallLog) {
  // The first call readies the board as controller.
  GPIBNodeState st{};
  ASSERT_EQ(GPIB4882(0, nullptr, 17, &st), 0);
  EXPECT_EQ(uInt16(st.status), 0);
  Calls();
  ASSERT_EQ(GPIB4882(0, nullptr, 17, &st), 0);
  EXPECT_EQ(Calls(), "");  // 17 calls nothing
  EXPECT_EQ(uInt16(st.status), 0);

  Arr addresses({1, 2, 3, 4});
  Arr results;
  Str data("*IDN?");
  st = {};
  st.addressList = addresses.h;
  st.resultList = results.h;
  st.limit = 10;
  ASSERT_EQ(GPIB4882(0, nullptr, 15, &st), 0);
  EXPECT_EQ(Calls(), "FindLstn");
  EXPECT_EQ(results.words(), (std::vector<int16>{1, 2, 3}));
  EXPECT_EQ(st.count, 3);
  // The terminator was appended for the call and taken away again.
  EXPECT_EQ(addresses.words(), (std::vector<int16>{1, 2, 3, 4}));
  EXPECT_EQ(DSGetHandleSize(addresses.h), 4 + 8);

  Arr polled({1, 2});
  st.addressList = polled.h;
  ASSERT_EQ(GPIB4882(0, nullptr, 10, &st), 0);
  EXPECT_EQ(results.count(), 2);  // one result per address
  EXPECT_EQ(st.count, 2);

  st = {};
  st.address = kInstrument;
  st.data = data.h;
  st.mode = 1;
  ASSERT_EQ(GPIB4882(0, nullptr, 27, &st), 0);
  EXPECT_EQ(st.count, 5);
  Str reply;
  st.data = reply.h;
  st.count = 100;
  st.mode = 0x0A;
  ASSERT_EQ(GPIB4882(0, nullptr, 24, &st), 0);
  EXPECT_EQ(reply.text(), "KX INSTRUMENTS,SIM488,0,1.0\n");
  EXPECT_EQ(st.count, 28);
  EXPECT_EQ(Calls(), "AllSpoll Send Receive");
  // Nobody at address 9: the driver's error, nothing received.
  Arr status;
  st.address = 9;
  st.count = 100;
  ASSERT_EQ(GPIB4882(0, status.h, 24, &st), 0);
  EXPECT_EQ(st.error, kGpibEabo);
  EXPECT_EQ(uInt16(st.status) & kGpibErr, kGpibErr);
  EXPECT_EQ(status.bytes()[15], 1);
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(reply.text(), "");
  Calls();

  struct Refused {
    int32 code;
    MgErr result;
  } refused[] = {{12, 38}, {10, 38}, {24, 38}, {27, 31}, {28, 31}};
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.code);
    GPIBNodeState none{};
    EXPECT_EQ(GPIB4882(0, nullptr, r.code, &none), r.result);
  }
  EXPECT_EQ(Calls(), "");
  // Enable remote without a list: the empty list.
  st = {};
  ASSERT_EQ(GPIB4882(0, nullptr, 14, &st), 0);
  EXPECT_EQ(st.error, 0);
  // Interface clear: SendIFC then EnableRemote.
  ASSERT_EQ(GPIB4882(0, nullptr, 30, &st), 0);
  EXPECT_EQ(Calls(), "EnableRemote SendIFC EnableRemote");
}

TEST_F(GPIBRoutines, ServiceRequestWait) {
  Arr status;
  GPIBNodeState st{};
  st.phase = kGPIBPhaseAsync;
  ASSERT_EQ(GPIB4882WaitSRQ(0, status.h, &st), 0);
  EXPECT_EQ(st.pending, 1);
  EXPECT_EQ(status.count(), 0);  // untouched while pending
  Str srq("SRQ");
  GPIBNodeState w{};
  TradGPIBWrite(0, kInstrument, srq.h, kGPIBDefaultTimeout, 0, nullptr, &w);
  st.phase = kGPIBPhasePoll;
  ASSERT_EQ(GPIB4882WaitSRQ(0, status.h, &st), 0);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.result, 1);
  EXPECT_EQ(status.count(), 16);
  // Answered: serial-poll it away, then wait past the default time-out.
  int16 poll = 0;
  TradGPIBSPoll(0, kInstrument, &poll, nullptr, &w);
  st = {};
  st.phase = kGPIBPhaseAsync;
  GPIB4882WaitSRQ(0, status.h, &st);
  st.phase = kGPIBPhasePoll;
  kxplat::AdvanceFakeClock(9'999'000);
  GPIB4882WaitSRQ(0, status.h, &st);
  EXPECT_EQ(st.pending, 1);
  kxplat::AdvanceFakeClock(1'000);
  GPIB4882WaitSRQ(0, status.h, &st);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.error, 6);
  EXPECT_EQ(uInt16(st.status) & 0xC000, 0xC000);
}

TEST_F(GPIBRoutines, VIsOnOneBoardTakeTurnsInPriorityOrder) {
  QElement qe[3] = {};
  const int16 priorities[3] = {1, 1, 3};
  for (int i = 0; i < 3; ++i) {
    qe[i].verifier = kQElementTag;
    qe[i].priority = priorities[i];
  }
  int32 access = -1;
  ASSERT_EQ(GPIBUnitAccess(0, &access, &qe[0], kUnitAcquire), 0);
  EXPECT_EQ(access, kUnitOwned);
  ASSERT_EQ(GPIBUnitAccess(0, &access, &qe[1], kUnitAcquire), 0);
  EXPECT_EQ(access, kUnitYield);
  ASSERT_EQ(GPIBUnitAccess(0, &access, &qe[2], kUnitAcquire), 0);
  EXPECT_EQ(access, kUnitYield);
  // The higher priority is handed the board first.
  ExeQueue *waiters = GetGPIBUnit(0)->access.waiters;
  EXPECT_EQ(ExeQRemoveHead(waiters), &qe[2]);
  EXPECT_EQ(ExeQRemoveHead(waiters), &qe[1]);
  EXPECT_EQ(ExeQRemoveHead(waiters), nullptr);
  ASSERT_EQ(GPIBUnitAccess(0, &access, &qe[0], kUnitRelease), 0);
  EXPECT_EQ(access, kUnitDone);
  EXPECT_EQ(GPIBUnitAccess(1000, &access, &qe[0], kUnitAcquire), 2);
  EXPECT_EQ(access, kUnitDone);
}

}  // namespace
