// The instrument primitives' code in the started engine: VIs made by
// program write to and read from the simulated GPIB bus (the driver
// library of our own) and open, write, read, poke and peek sessions of the
// VISA library of our own, with the board's and the session's locks, the
// asynchronous transfers polled from the rest queue and the error
// clusters the board status and the VISA statuses give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "ieeedrvtest.h"
#include "kxappinit.h"
#include "kxarrays.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxerrclust.h"
#include "kxfpexec.h"
#include "kxgpib.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxpanel.h"
#include "kxprim.h"
#include "kxrunctl.h"
#include "kxvimaker.h"
#include "kxvisa.h"
#include "lstrtest.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "visa32test.h"
#include "wevent.h"

namespace {

constexpr const char *kErr = "{b,i32,s}";
constexpr const char *kSession = "r6<Instr>";
constexpr int32 kAsyncFlag = 0x800000;
const char kGpibIdentity[] = "KX INSTRUMENTS,SIM488,0,1.0\n";
const char kVisaIdentity[] = "KX Instruments,Loopback,0,1.0\n";

struct Cluster {
  bool status = false;
  int32 code = 0;
};

class InstrCode : public apptest::WiredAppEnvTest {
 protected:
  void SetUp() override {
    WiredAppEnvTest::SetUp();
    ASSERT_NE(gpibtest::Drv().lib, nullptr) << "the GPIB driver library is not on the library path";
    ASSERT_NE(visatest::Lib().lib, nullptr) << "the VISA library is not on the library path";
    gpibtest::Switch("reset", 1);
    visatest::Switch("reset", 1);
    GPIBForgetSettings();
    Config(KX_MAIN_RSC, config_);
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    AppCleanup();
    gpibtest::Switch("reset", 1);
    visatest::Switch("reset", 1);
    WiredAppEnvTest::TearDown();
  }

  // The suites run their VIs on the user-interface thread, but for the
  // one that must abort a VI while it runs.
  const char *config_ = "ESys.threads=0\n";
  static DataSpace *DS(InstrHandle vi) { return Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr; }
  static UPtr Shown(InstrHandle vi, int32 k) {
    DataSpace *ds = DS(vi);
    DCOEntry *e = DCOEntryAt(ds, k);
    ConstTDPtr td = DCOValueType(ds, k);
    return e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  }
  static int32 ShownI32(InstrHandle vi, int32 k) {
    int32 v = 0;
    if (UPtr p = Shown(vi, k)) std::memcpy(&v, p, 4);
    return v;
  }
  static std::string HandleText(LStrHandle h) {
    return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : std::string();
  }
  static std::string ShownText(InstrHandle vi, int32 k) {
    LStrHandle h = nullptr;
    if (UPtr p = Shown(vi, k)) std::memcpy(&h, p, 4);
    return HandleText(h);
  }
  static Cluster ShownError(InstrHandle vi, int32 k) {
    Cluster c;
    if (UPtr p = Shown(vi, k)) {
      c.status = p[0] != 0;
      std::memcpy(&c.code, p + 1, 4);
    }
    return c;
  }
  static void SetI32(VIMaker &m, int32 k, int32 v) {
    ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(k), &v), 0);
  }
  static void SetText(VIMaker &m, int32 k, const std::string &v) {
    LStrHandle text = nullptr;
    ASSERT_EQ(NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(v.size())), 0);
    if (!v.empty()) std::memcpy((*text)->str, v.data(), v.size());
    (*text)->cnt = int32(v.size());
    ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(k), &text), 0);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
  }
  static void SetError(VIMaker &m, int32 k, bool status, int32 code) {
    uInt8 bytes[9] = {};
    bytes[0] = status ? 1 : 0;
    std::memcpy(bytes + 1, &code, 4);
    LStrHandle source = nullptr;
    ASSERT_EQ(NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&source), 0), 0);
    (*source)->cnt = 0;
    std::memcpy(bytes + 5, &source, 4);
    ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(k), bytes), 0);
    DSDisposeHandle(reinterpret_cast<UHandle>(source));
  }
  static void SetFlags(VIMaker &m, int32 node, int32 flags) {
    kx::ObjRec<FunctionRec>(m.Diagram(), node)->flags |= flags;
  }
  static void Turn() {
    WBackgroundSlice(0);
    WMainLoop(0, nullptr);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  // Runs the VI until it is idle; the VISA library's transfers run on
  // threads of their own, so the wait is bounded in turns and wall time.
  static void RunToIdle(InstrHandle vi) {
    ASSERT_EQ(DoRunCommand(vi, 0), 0);
    EXPECT_TRUE(visatest::PollUntil([&] {
      Turn();
      return VIExecState(vi) != uInt32(viIdle);
    }));
  }
  static std::string Failures() {
    std::string s;
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) s += f.file + ":" + std::to_string(f.line) + " " + f.text + "\n";
    return s;
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
  }

  // GPIB Write then GPIB Read, the read's error in from the write's error
  // out. Controls: 0 write address, 1 data, 2 read address, 3 count;
  // indicators: 4 data read, 5 status, 6 error out.
  struct GpibIO {
    VIMaker m{"GPIB IO.vi"};
    int32 write = 0, read = 0;
    GpibIO() {
      const int32 waddr = m.Control("s", "write address", false, {40, 40});
      const int32 data = m.Control("s", "data", false, {40, 80});
      const int32 raddr = m.Control("s", "read address", false, {40, 120});
      const int32 count = m.Control("i32", "count", false, {40, 160});
      const int32 out = m.Control("s", "read", true, {300, 40});
      const int32 status = m.Control("i32", "status", true, {300, 80});
      const int32 err = m.Control(kErr, "error out", true, {300, 120});
      write = m.Prim("GWRT");
      read = m.Prim("GRD ");
      m.Wire(waddr, {m.Term(write, 1)});
      m.Wire(data, {m.Term(write, 2)});
      m.Wire(m.Term(write, 0), {m.Term(read, 7)});
      m.Wire(raddr, {m.Term(read, 2)});
      m.Wire(count, {m.Term(read, 4)});
      m.Wire(m.Term(read, 0), {out});
      m.Wire(m.Term(read, 1), {status});
      m.Wire(m.Term(read, 6), {err});
    }
  };
};

// ---- GPIB ----

TEST_F(InstrCode, GpibWriteThenReadThroughTheBoardsLock) {
  struct Case {
    const char *what, *writeAddress, *data, *readAddress;
    int32 count;
    bool async;
    const char *text;
    bool error;
  } cases[] = {
      {"identity", "0:1", "*IDN?", "0:1", 100, false, kGpibIdentity, false},
      {"identity, asynchronous", "0:1", "*IDN?", "0:1", 100, true, kGpibIdentity, false},
      {"count cuts the answer", "0:1", "*IDN?", "0:1", 2, false, "KX", false},
      {"nothing to answer: time-out", "0:1", "*IDN?", "0:2", 10, true, "", true},
      {"address that does not parse", "x:y", "*IDN?", "0:1", 10, false, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GpibIO v;
    if (c.async) {
      SetFlags(v.m, v.write, kAsyncFlag);
      SetFlags(v.m, v.read, kAsyncFlag);
    }
    ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures() << " flags 0x" << std::hex << Rec(v.m.vi())->flags;
    SetText(v.m, 0, c.writeAddress);
    SetText(v.m, 1, c.data);
    SetText(v.m, 2, c.readAddress);
    SetI32(v.m, 3, c.count);
    gpibtest::Switch("log", 1);
    RunToIdle(v.m.vi());
    const std::string calls = gpibtest::Calls();
    EXPECT_EQ(ShownText(v.m.vi(), 4), c.text);
    const Cluster e = ShownError(v.m.vi(), 6);
    EXPECT_EQ(e.status, c.error) << e.code;
    EXPECT_EQ(e.code != 0, c.error) << e.code;
    if (c.async && !c.error) {
      EXPECT_NE(calls.find("ibrda"), std::string::npos) << calls;
    }
    DisposeVI(v.m.vi(), 1);
  }
  ExpectNoAssertions();
}


// A reset while an asynchronous transfer waits on the rest queue: the
// reset entry leaves the lock's wait and wakes the resting element, which
// stops the transfer once (phase 3) and releases the board, so that the
// next VI gets it.
// A transfer that polls keeps its execution system busy: the VI runs on
// an engine thread of its own, and the test aborts it from this one.
class InstrCodeThreads : public InstrCode {
 protected:
  void SetUp() override {
    config_ = "ESys.threads=1\n";
    InstrCode::SetUp();
  }
};

TEST_F(InstrCodeThreads, AResetDuringAnAsynchronousTransferStopsItAndFreesTheBoard) {
  VIMaker m{"GPIB Write.vi"};
  const int32 addr = m.Control("s", "address", false, {40, 40});
  const int32 data = m.Control("s", "data", false, {40, 80});
  const int32 timeout = m.Control("i32", "timeout", false, {40, 120});
  const int32 err = m.Control(kErr, "error out", true, {300, 40});
  const int32 write = m.Prim("GWRT");
  m.Wire(addr, {m.Term(write, 1)});
  m.Wire(data, {m.Term(write, 2)});
  m.Wire(timeout, {m.Term(write, 3)});
  m.Wire(m.Term(write, 0), {err});
  SetFlags(m, write, kAsyncFlag);
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  SetText(m, 0, "0:1");
  SetText(m, 1, "slow");
  SetI32(m, 2, 0);  // no time-out
  // The transfer does not end by itself (its deadline, the board's ten
  // seconds, is far beyond the few turns here).
  gpibtest::Switch("async_waits", 0x7FFFFFFF);
  gpibtest::Switch("log", 1);
  ASSERT_EQ(DoRunCommand(m.vi(), 0), 0);
  // Polled: the asynchronous write started and the driver was asked for
  // its state again (the log is read in pieces, cut at 8 KB each).
  std::string polled;
  EXPECT_TRUE(visatest::PollUntil([&] {
    Turn();
    polled += gpibtest::Calls() + " ";
    const size_t start = polled.find("ibwrta");
    return start == std::string::npos || polled.find("ibwait", polled.find("ibwait", start) + 1) == std::string::npos;
  })) << polled.substr(0, 300);
  EXPECT_NE(VIExecState(m.vi()), uInt32(viIdle)) << "the transfer waits";
  EXPECT_EQ(AbortVI(reinterpret_cast<UHandle>(m.vi())), 0);
  EXPECT_TRUE(visatest::PollUntil([&] {
    Turn();
    return VIExecState(m.vi()) != uInt32(viIdle);
  }));
  EXPECT_EQ(gpibtest::Switch("stops", 0), 1) << "the transfer is stopped once";
  DisposeVI(m.vi(), 1);
  // The board is free: the write and read of another VI reach it.
  gpibtest::Switch("async_waits", 2);
  GpibIO v;
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "0:1");
  SetText(v.m, 1, "*IDN?");
  SetText(v.m, 2, "0:1");
  SetI32(v.m, 3, 100);
  gpibtest::Calls();
  RunToIdle(v.m.vi());
  const std::string next = gpibtest::Calls();
  EXPECT_NE(next.find("ibwrt"), std::string::npos) << next;
  EXPECT_NE(next.find("ibrd"), std::string::npos) << next;
  DisposeVI(v.m.vi(), 1);
  kx::ClearRaisedFailures();
}

// Make Address and Set Timeout run without the lock: an unwired secondary
// address is none, a primary address out of range an error in the cluster;
// Set Timeout answers the time-out before it.
TEST_F(InstrCode, MakeAddressAndSetTimeout) {
  VIMaker m{"GPIB Address.vi"};
  const int32 primary = m.Control("i32", "primary", false, {40, 40});
  const int32 secondary = m.Control("i32", "secondary", false, {40, 80});
  const int32 timeout = m.Control("i32", "timeout", false, {40, 120});
  const int32 both = m.Control("i32", "address", true, {300, 40});
  const int32 one = m.Control("i32", "primary only", true, {300, 80});
  const int32 previous = m.Control("i32", "previous", true, {300, 120});
  const int32 err = m.Control(kErr, "error out", true, {300, 160});
  const int32 make = m.Prim("4MAD"), makeOne = m.Prim("4MAD"), sto = m.Prim("4STO");
  m.Wire(primary, {m.Term(make, 2), m.Term(makeOne, 2)});
  m.Wire(secondary, {m.Term(make, 3)});
  m.Wire(m.Term(make, 1), {both});
  m.Wire(m.Term(make, 0), {err});
  m.Wire(m.Term(makeOne, 1), {one});
  m.Wire(timeout, {m.Term(sto, 3)});
  m.Wire(m.Term(sto, 1), {previous});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  struct Case {
    int32 primary, secondary, both, one;
    bool error;
  } cases[] = {{5, 3, 5 | ((3 + 96) << 8), 5, false}, {7, 31, 7, 7, false}, {40, 3, -1, -1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.primary);
    SetI32(m, 0, c.primary);
    SetI32(m, 1, c.secondary);
    SetI32(m, 2, 1000);
    RunToIdle(m.vi());
    EXPECT_EQ(ShownI32(m.vi(), 3), c.both);
    EXPECT_EQ(ShownI32(m.vi(), 4), c.one);
    const Cluster e = ShownError(m.vi(), 6);
    EXPECT_EQ(e.status, c.error);
    EXPECT_EQ(e.code, c.error ? kGPIBBadArgument : 0);
  }
  // The last two runs found the time-out the run before set.
  EXPECT_EQ(uInt32(ShownI32(m.vi(), 5)), GPIBTimeoutMs(GPIBTimeoutCode(1000)));
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

// A GPIB function without an address string works on the board itself
// (board 0, no device address): Clear then reaches the board's descriptor
// and makes no device descriptor.
TEST_F(InstrCode, AnUnwiredAddressIsTheBoardItself) {
  for (bool wired : {false, true}) {
    SCOPED_TRACE(wired);
    VIMaker m{"GPIB Clear.vi"};
    const int32 addr = m.Control("s", "address", false, {40, 40});
    const int32 err = m.Control(kErr, "error out", true, {300, 40});
    const int32 clear = m.Prim("GCLR");
    if (wired) m.Wire(addr, {m.Term(clear, 2)});
    m.Wire(m.Term(clear, 0), {err});
    ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
    SetText(m, 0, "0:1");
    gpibtest::Switch("log", 1);
    RunToIdle(m.vi());
    const std::string calls = gpibtest::Calls();
    EXPECT_NE(calls.find("ibclr"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("ibdev") != std::string::npos, wired) << calls;
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

// The IEEE 488.2 functions through their shared generator: Send puts the
// question to the instrument, Receive brings the answer and its count, Test
// SRQ answers whether the line is asserted; the board comes from the board
// input and the lock is taken as for the traditional functions.
TEST_F(InstrCode, Ieee4882SendReceiveAndTestSRQ) {
  VIMaker m{"GPIB 488.2.vi"};
  const int32 board = m.Control("i32", "board", false, {40, 40});
  const int32 addr = m.Control("u16", "address", false, {40, 80});
  const int32 data = m.Control("s", "data", false, {40, 120});
  const int32 count = m.Control("i32", "byte count", false, {40, 160});
  const int32 got = m.Control("s", "received", true, {300, 40});
  const int32 n = m.Control("i32", "count", true, {300, 80});
  const int32 srq = m.Control("i32", "SRQ", true, {300, 120});
  const int32 err = m.Control(kErr, "error out", true, {300, 160});
  const int32 send = m.Prim("4SND"), receive = m.Prim("4RCV"), test = m.Prim("4TSQ");
  m.Wire(board, {m.Term(send, 1), m.Term(receive, 2), m.Term(test, 2)});
  m.Wire(addr, {m.Term(send, 2), m.Term(receive, 7)});
  m.Wire(data, {m.Term(send, 3)});
  m.Wire(m.Term(send, 0), {m.Term(receive, 4)});
  m.Wire(count, {m.Term(receive, 6)});
  m.Wire(m.Term(receive, 5), {got});
  m.Wire(m.Term(receive, 1), {n});
  m.Wire(m.Term(receive, 0), {m.Term(test, 4)});
  m.Wire(m.Term(test, 1), {srq});
  m.Wire(m.Term(test, 0), {err});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  struct Case {
    int32 board, address, count;
    const char *text;
    bool error;
  } cases[] = {
      {0, 1, 100, kGpibIdentity, false},
      {0, 1, 5, "KX IN", false},
      {7, 1, 100, "", true},  // no such board
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    SetI32(m, 0, c.board);
    const uInt16 a = uInt16(c.address);
    ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(1), &a), 0);
    SetText(m, 2, "*IDN?");
    SetI32(m, 3, c.count);
    gpibtest::Switch("log", 1);
    RunToIdle(m.vi());
    const std::string calls = gpibtest::Calls();
    EXPECT_EQ(ShownText(m.vi(), 4), c.text) << calls;
    EXPECT_EQ(ShownI32(m.vi(), 5), int32(std::strlen(c.text)));
    EXPECT_EQ(ShownI32(m.vi(), 6), 0) << "no service request";
    const Cluster e = ShownError(m.vi(), 7);
    EXPECT_EQ(e.status, c.error) << e.code;
  }
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

// A routine that fails while the node holds the board (Send without
// data) reports its code in the error cluster after releasing the board:
// the VI ends normally and the next VI gets the board.
TEST_F(InstrCode, AFailingRoutineReleasesTheBoardAndReportsInTheCluster) {
  VIMaker m{"GPIB Send Nothing.vi"};
  const int32 board = m.Control("i32", "board", false, {40, 40});
  const int32 err = m.Control(kErr, "error out", true, {300, 40});
  const int32 send = m.Prim("4SND");
  m.Wire(board, {m.Term(send, 1)});
  m.Wire(m.Term(send, 0), {err});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  SetI32(m, 0, 0);
  RunToIdle(m.vi());
  const Cluster e = ShownError(m.vi(), 1);
  EXPECT_TRUE(e.status);
  EXPECT_EQ(e.code, kGPIBNoData);
  DisposeVI(m.vi(), 1);
  GpibIO v;
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "0:1");
  SetText(v.m, 1, "*IDN?");
  SetText(v.m, 2, "0:1");
  SetI32(v.m, 3, 100);
  RunToIdle(v.m.vi());
  EXPECT_EQ(ShownText(v.m.vi(), 4), kGpibIdentity);
  DisposeVI(v.m.vi(), 1);
  ExpectNoAssertions();
}

// ---- VISA ----

// Open, write, read, close, each node's error out into the next one's
// error in. Controls: 0 resource, 1 data, 2 count; indicators: 3 buffer,
// 4 return count, 5 error out.
struct VisaIO {
  VIMaker m{"VISA IO.vi"};
  VisaIO() {
    const int32 res = m.Control("s", "resource", false, {40, 40});
    const int32 data = m.Control("s", "data", false, {40, 80});
    const int32 count = m.Control("i32", "count", false, {40, 120});
    const int32 buffer = m.Control("s", "buffer", true, {300, 40});
    const int32 got = m.Control("i32", "return count", true, {300, 80});
    const int32 err = m.Control(kErr, "error out", true, {300, 120});
    const int32 open = m.Prim("VOPN"), write = m.Prim("VWRT"), read = m.Prim("VRD "), close = m.Prim("VCLS");
    m.Wire(res, {m.Term(open, 2)});
    m.Wire(m.Term(open, 0), {m.Term(write, 3)});
    m.Wire(m.Term(open, 1), {m.Term(write, 5)});
    m.Wire(data, {m.Term(write, 4)});
    m.Wire(m.Term(write, 0), {m.Term(read, 4)});
    m.Wire(m.Term(write, 2), {m.Term(read, 6)});
    m.Wire(count, {m.Term(read, 5)});
    m.Wire(m.Term(read, 1), {buffer});
    m.Wire(m.Term(read, 2), {got});
    m.Wire(m.Term(read, 0), {m.Term(close, 1)});
    m.Wire(m.Term(read, 3), {m.Term(close, 2)});
    m.Wire(m.Term(close, 0), {err});
  }
};

TEST_F(InstrCode, VisaOpenWriteReadCloseWithTheStatusesSigns) {
  struct Case {
    const char *what, *resource;
    int32 count;
    const char *text;
    bool status;
    uInt32 code;
  } cases[] = {
      {"identity", "ASRL1::INSTR", 256, kVisaIdentity, false, 0},
      {"identity over a GPIB session", "GPIB0::5::INSTR", 256, kVisaIdentity, false, 0},
      {"count reached: a warning", "ASRL1::INSTR", 5, "KX In", false, 0x3FFF0006},
      {"no such resource: an error", "ASRL9::INSTR", 256, "", true, kViErrorRsrcNFound},
  };
  VisaIO v;
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetText(v.m, 0, c.resource);
    SetText(v.m, 1, "*IDN?");
    SetI32(v.m, 2, c.count);
    RunToIdle(v.m.vi());
    EXPECT_EQ(ShownText(v.m.vi(), 3), c.text);
    EXPECT_EQ(ShownI32(v.m.vi(), 4), int32(std::strlen(c.text)));
    const Cluster e = ShownError(v.m.vi(), 5);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(uInt32(e.code), c.code);
    EXPECT_EQ(VisaSessionCount(), 0) << "closed also after an error or a warning";
  }
  DisposeVI(v.m.vi(), 1);
  ExpectNoAssertions();
}

// Status Description describes the error that came in and keeps it.
TEST_F(InstrCode, VisaStatusDescriptionRunsOnTheErrorIn) {
  VIMaker m{"VISA Status.vi"};
  const int32 in = m.Control(kErr, "error in", false, {40, 40});
  const int32 ses = m.Control(kSession, "session", false, {40, 80});
  const int32 desc = m.Control("s", "description", true, {300, 40});
  const int32 err = m.Control(kErr, "error out", true, {300, 80});
  const int32 sd = m.Prim("VSD ");
  m.Wire(in, {m.Term(sd, 3)});
  m.Wire(ses, {m.Term(sd, 2)});
  m.Wire(m.Term(sd, 0), {desc});
  m.Wire(m.Term(sd, 1), {err});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  SetError(m, 0, true, int32(kViErrorRsrcNFound));
  RunToIdle(m.vi());
  EXPECT_FALSE(ShownText(m.vi(), 2).empty());
  const Cluster e = ShownError(m.vi(), 3);
  EXPECT_TRUE(e.status);
  EXPECT_EQ(uInt32(e.code), kViErrorRsrcNFound);
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

// Map, poke and peek on the register-based device: the pokes reach its
// memory and the peeks read them back; a peek outside the mapped window is
// an error.
TEST_F(InstrCode, VisaPokeAndPeekReachTheMappedMemory) {
  VIMaker m{"VISA Memory.vi"};
  const int32 res = m.Control("s", "resource", false, {40, 40});
  const int32 size = m.Control("i32", "size", false, {40, 80});
  const int32 pokeAt = m.Control("i32", "poke offset", false, {40, 120});
  const int32 value = m.Control("i32", "value", false, {40, 160});
  const int32 peekAt = m.Control("i32", "peek offset", false, {40, 200});
  const int32 got8 = m.Control("i32", "peek 8", true, {300, 40});
  const int32 got32 = m.Control("i32", "peek 32", true, {300, 80});
  const int32 err = m.Control(kErr, "error out", true, {300, 120});
  const int32 open = m.Prim("VOPN"), map = m.Prim("VMAP"), poke = m.Prim("VOK3"), peek8 = m.Prim("VEK8"),
              peek32 = m.Prim("VEK3"), close = m.Prim("VCLS");
  m.Wire(res, {m.Term(open, 2)});
  m.Wire(m.Term(open, 0), {m.Term(map, 3)});
  m.Wire(m.Term(open, 1), {m.Term(map, 7)});
  m.Wire(size, {m.Term(map, 6)});
  m.Wire(m.Term(map, 0), {m.Term(poke, 2)});
  m.Wire(m.Term(map, 2), {m.Term(poke, 3)});
  m.Wire(pokeAt, {m.Term(poke, 4)});
  m.Wire(value, {m.Term(poke, 5)});
  m.Wire(m.Term(poke, 0), {m.Term(peek8, 3)});
  m.Wire(m.Term(poke, 1), {m.Term(peek8, 4)});
  m.Wire(peekAt, {m.Term(peek8, 5), m.Term(peek32, 5)});
  m.Wire(m.Term(peek8, 2), {got8});
  m.Wire(m.Term(peek8, 0), {m.Term(peek32, 3)});
  m.Wire(m.Term(peek8, 1), {m.Term(peek32, 4)});
  m.Wire(m.Term(peek32, 2), {got32});
  m.Wire(m.Term(peek32, 0), {m.Term(close, 1)});
  m.Wire(m.Term(peek32, 1), {m.Term(close, 2)});
  m.Wire(m.Term(close, 0), {err});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  struct Case {
    int32 size, pokeAt, value, peekAt, got8, got32;
    bool error;
  } cases[] = {
      {256, 16, 0x11223344, 16, 0x44, 0x11223344, false},
      {256, 32, int32(0xCAFEF00D), 33, 0xF0, 0, false},
      {64, 8, 1, 64, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pokeAt);
    SetText(m, 0, "VXI0::1::INSTR");
    SetI32(m, 1, c.size);
    SetI32(m, 2, c.pokeAt);
    SetI32(m, 3, c.value);
    SetI32(m, 4, c.peekAt);
    RunToIdle(m.vi());
    const Cluster e = ShownError(m.vi(), 7);
    EXPECT_EQ(e.status, c.error);
    if (c.error) {
      EXPECT_EQ(uInt32(e.code), kViErrorInvOffset);
      continue;
    }
    EXPECT_EQ(ShownI32(m.vi(), 5), c.got8);
    if (c.peekAt == c.pokeAt) {
      EXPECT_EQ(ShownI32(m.vi(), 6), c.got32);
    }
  }
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

// Move Out writes an array of 16-bit values into the device's registers
// and Move In reads them back, sized to the count asked; a move past the
// device's memory is an error and leaves the array empty.
TEST_F(InstrCode, VisaMoveOutAndMoveInAnArray) {
  VIMaker m{"VISA Move.vi"};
  const int32 res = m.Control("s", "resource", false, {40, 40});
  const int32 values = m.Control("[1]i16", "values", false, {40, 80});
  const int32 offset = m.Control("i32", "offset", false, {40, 160});
  const int32 count = m.Control("i32", "count", false, {40, 200});
  const int32 back = m.Control("[1]i16", "read back", true, {300, 40});
  const int32 err = m.Control(kErr, "error out", true, {300, 160});
  const int32 open = m.Prim("VOPN"), out = m.Prim("VMO6"), in = m.Prim("VMI6"), close = m.Prim("VCLS");
  m.Wire(res, {m.Term(open, 2)});
  m.Wire(m.Term(open, 0), {m.Term(out, 2)});
  m.Wire(m.Term(open, 1), {m.Term(out, 3)});
  m.Wire(offset, {m.Term(out, 4), m.Term(in, 5)});
  m.Wire(values, {m.Term(out, 5)});
  m.Wire(m.Term(out, 0), {m.Term(in, 3)});
  m.Wire(m.Term(out, 1), {m.Term(in, 4)});
  m.Wire(count, {m.Term(in, 6)});
  m.Wire(m.Term(in, 2), {back});
  m.Wire(m.Term(in, 0), {m.Term(close, 1)});
  m.Wire(m.Term(in, 1), {m.Term(close, 2)});
  m.Wire(m.Term(close, 0), {err});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  UHandle h = nullptr;
  ASSERT_EQ(NumericArrayResize(kTDI16, 1, &h, 3), 0);
  const int16 written[3] = {1, 2, -3};
  *reinterpret_cast<int32 *>(*h) = 3;
  std::memcpy(*h + 4, written, sizeof written);
  ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(1), &h), 0);
  DSDisposeHandle(h);
  struct Case {
    int32 offset, count;
    std::vector<int16> back;
    bool error;
  } cases[] = {{0x20, 3, {1, 2, -3}, false}, {0x20, 2, {1, 2}, false}, {0x40, 1, {1}, false}, {4094, 3, {}, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    SetText(m, 0, "VXI0::1::INSTR");
    SetI32(m, 2, c.offset);
    SetI32(m, 3, c.count);
    RunToIdle(m.vi());
    std::vector<int16> got;
    UHandle a = nullptr;
    if (UPtr p = Shown(m.vi(), 4)) std::memcpy(&a, p, 4);
    if (a && *a) {
      const int32 n = *reinterpret_cast<int32 *>(*a);
      for (int32 k = 0; k < n; ++k) got.push_back(reinterpret_cast<int16 *>(*a + 4)[k]);
    }
    EXPECT_EQ(got, c.back);
    const Cluster e = ShownError(m.vi(), 5);
    EXPECT_EQ(e.status, c.error);
    if (c.error) {
      EXPECT_EQ(uInt32(e.code), kViErrorInvOffset);
    }
  }
  DisposeVI(m.vi(), 1);
  ExpectNoAssertions();
}

// The generic operation asks the session for its GPIB board: a session
// of a GPIB board runs the operation under the board's lock, another one
// directly; a session that is not open reports the manager's error.
TEST_F(InstrCode, VisaClearUnderTheBoardsLockOrDirectly) {
  VIMaker m{"VISA Clear.vi"};
  const int32 res = m.Control("s", "resource", false, {40, 40});
  const int32 err = m.Control(kErr, "error out", true, {300, 40});
  const int32 open = m.Prim("VOPN"), clear = m.Prim("VCLR"), close = m.Prim("VCLS");
  m.Wire(res, {m.Term(open, 2)});
  m.Wire(m.Term(open, 0), {m.Term(clear, 2)});
  m.Wire(m.Term(open, 1), {m.Term(clear, 3)});
  m.Wire(m.Term(clear, 0), {m.Term(close, 1)});
  m.Wire(m.Term(clear, 1), {m.Term(close, 2)});
  m.Wire(m.Term(close, 0), {err});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  for (const char *resource : {"GPIB0::5::INSTR", "ASRL1::INSTR"}) {
    SCOPED_TRACE(resource);
    SetText(m, 0, resource);
    visatest::Switch("log", 1);
    RunToIdle(m.vi());
    const std::string calls = visatest::Calls();
    EXPECT_NE(calls.find("viClear"), std::string::npos) << calls;
    const Cluster e = ShownError(m.vi(), 1);
    EXPECT_FALSE(e.status) << e.code;
    EXPECT_EQ(e.code, 0);
  }
  DisposeVI(m.vi(), 1);

  VIMaker none{"VISA Clear None.vi"};
  const int32 ses = none.Control(kSession, "session", false, {40, 40});
  const int32 err2 = none.Control(kErr, "error out", true, {300, 40});
  const int32 clear2 = none.Prim("VCLR");
  none.Wire(ses, {none.Term(clear2, 2)});
  none.Wire(none.Term(clear2, 1), {err2});
  ASSERT_EQ(none.Compile(), mgNoErr) << Failures();
  RunToIdle(none.vi());
  const Cluster e = ShownError(none.vi(), 1);
  EXPECT_TRUE(e.status);
  EXPECT_LT(e.code, 0);
  DisposeVI(none.vi(), 1);
  ExpectNoAssertions();
}

// ---- IVI ----

// IVI Session Open makes a session of the logical name, IVI Session Close
// disposes of it; a name longer than 255 bytes is refused (the VI stops
// with an argument error) and makes no session.
TEST_F(InstrCode, IviSessionOpenAndCloseWithTheNameBounded) {
  VIMaker m{"IVI Session.vi"};
  const int32 name = m.Control("s", "logical name", false, {40, 40});
  const int32 session = m.Control("r10<IviDmm>", "session", true, {300, 40});
  const int32 status = m.Control("i32", "status", true, {300, 80});
  const int32 open = m.Prim("IVOP"), close = m.Prim("IVCL");
  m.Wire(name, {m.Term(open, 1)});
  m.Wire(m.Term(open, 0), {m.Term(close, 1), session});
  m.Wire(m.Term(close, 0), {status});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  SetText(m, 0, "DMM1");
  SetI32(m, 2, -1);
  RunToIdle(m.vi());
  EXPECT_NE(ShownI32(m.vi(), 1), 0) << "a session was made";
  EXPECT_EQ(ShownI32(m.vi(), 2), 0) << "and closed";
  EXPECT_EQ(VisaSessionCount(), 0);
  ExpectNoAssertions();
  SetText(m, 0, std::string(300, 'n'));
  SetI32(m, 2, -1);
  RunToIdle(m.vi());
  EXPECT_EQ(VisaSessionCount(), 0);
  EXPECT_EQ(ShownI32(m.vi(), 2), -1) << "the VI stopped before the close";
  DisposeVI(m.vi(), 1);
  kx::ClearRaisedFailures();
}

}  // namespace
