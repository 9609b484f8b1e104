// The device primitives' code in the started engine: VIs made by program
// open a driver module found through the "libdir" setting (Device Open),
// write a text to it, ask its control/status and read it back, through the
// device manager of the run-time table. A driver that keeps a request in
// progress makes the clump wait on its occurrence and resume when the
// driver completes; a driver answering more than it was asked cannot make
// the text longer than the count asked.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "appenv.h"
#include "devfixture.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxarrays.h"
#include "kxdataspace.h"
#include "kxdevice.h"
#include "kxenginewiring.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "shellneighbours.h"
#include "wevent.h"
#include "winapi.h"

namespace {

void Post(int32 window, int32 message, int32 wParam, int32 lParam) {
  kxplat::PostMessageA(kxplat::HWND(window), kxplat::UINT(message), kxplat::WPARAM(wParam),
                       kxplat::LPARAM(lParam));
}

class DevCode : public apptest::AppEnvTest {
 protected:
  // The program's wiring on one execution thread, asynchronous device
  // calls, the driver `file` packed as `name` into the library folder.
  void Wire(const char *name, const char *file) {
    const std::string lib = dir_ + "/lib";
    std::filesystem::create_directories(lib);
    std::string libText;
    ASSERT_EQ(kxplat::HostToEngineText(lib, &libText), kxplat::HostPathStatus::ok);
    Config(KX_MAIN_RSC, "ESys.threads=0\nuseAsyncDeviceCalls=True\nlibdir=" + libText + "\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    devtest::PackBytes(lib, name, devtest::Slurp(file), name);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    AppCleanup();
    AppEnvTest::TearDown();
  }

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
  static std::string ShownText(InstrHandle vi, int32 k) {
    LStrHandle h = nullptr;
    if (UPtr p = Shown(vi, k)) std::memcpy(&h, p, 4);
    return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : std::string();
  }
  static void SetI32(VIMaker &m, int32 k, int32 v) { ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(k), &v), 0); }
  static void SetText(VIMaker &m, int32 k, const std::string &v) {
    LStrHandle text = nullptr;
    ASSERT_EQ(NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(v.size())), 0);
    if (!v.empty()) std::memcpy((*text)->str, v.data(), v.size());
    (*text)->cnt = int32(v.size());
    ASSERT_EQ(FPWriteControlValue(m.Panel(), m.Controller(k), &text), 0);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
  }
  static void RunToIdle(InstrHandle vi) {
    ASSERT_EQ(DoRunCommand(vi, 0), 0);
    for (int32 turns = 0; turns < 200 && VIExecState(vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WMainLoop(0, nullptr);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
  }

  // Device Open: name (control 0) -> refnum (indicator 1).
  struct OpenVI {
    VIMaker m{"Device Open.vi"};
    OpenVI() {
      const int32 name = m.Control("s", "device name", false, {40, 40});
      const int32 ref = m.Control("i32", "refnum", true, {200, 40});
      const int32 open = m.Prim("DOPN");
      m.Wire(name, {m.Term(open, 1)});
      m.Wire(m.Term(open, 0), {ref});
    }
  };
  // Device Write: refnum (0), data (1).
  struct WriteVI {
    VIMaker m{"Device Write.vi"};
    WriteVI() {
      const int32 ref = m.Control("i32", "refnum", false, {40, 40});
      const int32 data = m.Control("s", "data", false, {40, 100});
      const int32 w = m.Prim("WDEV");
      m.Wire(ref, {m.Term(w, 0)});
      m.Wire(data, {m.Term(w, 1)});
    }
  };
  // Device Read: refnum (0), count (1) -> data (2).
  struct ReadVI {
    VIMaker m{"Device Read.vi"};
    ReadVI() {
      const int32 ref = m.Control("i32", "refnum", false, {40, 40});
      const int32 count = m.Control("i32", "count", false, {40, 100});
      const int32 data = m.Control("s", "data", true, {200, 40});
      const int32 r = m.Prim("RDEV");
      m.Wire(ref, {m.Term(r, 1)});
      m.Wire(count, {m.Term(r, 2)});
      m.Wire(m.Term(r, 0), {data});
    }
  };
  // Device Control/Status: refnum (0) -> result (1).
  struct StatusVI {
    VIMaker m{"Device Status.vi"};
    StatusVI() {
      const int32 ref = m.Control("i32", "refnum", false, {40, 40});
      const int32 result = m.Control("i32", "result", true, {200, 40});
      const int32 c = m.Prim("CSDV");
      m.Wire(ref, {m.Term(c, 1)});
      m.Wire(m.Term(c, 0), {result});
    }
  };

  int32 Open(const char *name) {
    OpenVI v;
    EXPECT_EQ(v.m.Compile(), mgNoErr);
    SetText(v.m, 0, name);
    RunToIdle(v.m.vi());
    EXPECT_EQ(ShownText(v.m.vi(), 0), name) << "the name's count is written back";
    const int32 ref = ShownI32(v.m.vi(), 1);
    DisposeVI(v.m.vi(), 1);
    return ref;
  }
  void Write(int32 ref, const std::string &data) {
    WriteVI v;
    ASSERT_EQ(v.m.Compile(), mgNoErr);
    SetI32(v.m, 0, ref);
    SetText(v.m, 1, data);
    RunToIdle(v.m.vi());
    DisposeVI(v.m.vi(), 1);
  }
  std::string Read(int32 ref, int32 count) {
    ReadVI v;
    EXPECT_EQ(v.m.Compile(), mgNoErr);
    SetI32(v.m, 0, ref);
    SetI32(v.m, 1, count);
    RunToIdle(v.m.vi());
    const std::string out = ShownText(v.m.vi(), 2);
    DisposeVI(v.m.vi(), 1);
    return out;
  }
  int32 Status(int32 ref) {
    StatusVI v;
    EXPECT_EQ(v.m.Compile(), mgNoErr);
    SetI32(v.m, 0, ref);
    RunToIdle(v.m.vi());
    const int32 out = ShownI32(v.m.vi(), 1);
    DisposeVI(v.m.vi(), 1);
    return out;
  }
  static int32 Stat(int32 ref, int32 which) {
    auto fn = reinterpret_cast<int32 (*)(int32)>(devtest::ModuleSym(DevHandle(ref), "drvr_stat"));
    return fn ? fn(which) : -1;
  }
};

TEST_F(DevCode, CompiledVIsOpenWriteAskAndReadADevice) {
  Wire("drvrstrm", KX_DRVR_STREAM);
  const int32 ref = Open("drvrstrm");
  ASSERT_NE(ref, 0);
  EXPECT_TRUE(DevIsOpen(DevHandle(ref)));
  Write(ref, "hello, device");
  EXPECT_EQ(Status(ref), 13) << "a control request answers the store's size";
  // The text is sized to the count asked, then to the count done.
  struct Case {
    int32 count;
    const char *text;
  } cases[] = {{5, "hello"}, {100, "hello, device"}, {0, ""}, {-3, ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(Read(ref, c.count), c.text) << c.count;
    EXPECT_EQ(Stat(ref, 3), c.count < 0 ? 0 : c.count) << "the count asked reaches the driver";
  }
  EXPECT_EQ(Stat(ref, 0), 6);
  EXPECT_EQ(Open("nosuchdrv"), 0) << "a driver that is not found opens nothing";
  ExpectNoAssertions();
}

TEST_F(DevCode, ARequestInProgressYieldsAndResumesWhenTheDriverCompletes) {
  Wire("drvrwait", KX_DRVR_STREAMWAIT);
  const int32 ref = Open("drvrwait");
  ASSERT_NE(ref, 0);
  devtest::SetPoster(DevHandle(ref), Post);
  Write(ref, "later");
  EXPECT_EQ(Read(ref, 16), "later");
  EXPECT_GE(Stat(ref, 1), 4) << "each request waited for two service calls";
  EXPECT_EQ(Status(ref), 5);
  ExpectNoAssertions();
}

// Without its poster the waiting driver is never served: the read stays in
// progress until the VI is aborted, whose reset aborts the request; a VI
// disposed while its request is in progress aborts it too, so that no
// completion lands in its freed data space.
TEST_F(DevCode, AnAbortedOrDisposedVIAbortsItsRequestInProgress) {
  Wire("drvrwait", KX_DRVR_STREAMWAIT);
  const int32 ref = Open("drvrwait");
  ASSERT_NE(ref, 0);
  for (bool dispose : {false, true}) {
    ReadVI v;
    ASSERT_EQ(v.m.Compile(), mgNoErr);
    SetI32(v.m, 0, ref);
    SetI32(v.m, 1, 8);
    const int32 aborts = Stat(ref, 2);
    ASSERT_EQ(DoRunCommand(v.m.vi(), 0), 0);
    for (int32 turns = 0; turns < 20; ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_NE(VIExecState(v.m.vi()), uInt32(viIdle)) << "waiting on the driver";
    if (!dispose) {
      EXPECT_EQ(AbortVI(reinterpret_cast<UHandle>(v.m.vi())), 0);
      for (int32 turns = 0; turns < 20 && VIExecState(v.m.vi()) != uInt32(viIdle); ++turns) WBackgroundSlice(0);
      EXPECT_EQ(VIExecState(v.m.vi()), uInt32(viIdle));
    }
    DisposeVI(v.m.vi(), 1);
    EXPECT_EQ(Stat(ref, 2), aborts + 1) << dispose;
  }
  kx::ClearRaisedFailures();
}

TEST_F(DevCode, ACountDoneBeyondTheCountAskedIsHeldToIt) {
  Wire("drvrover", KX_DRVR_STREAMOVER);
  const int32 ref = Open("drvrover");
  ASSERT_NE(ref, 0);
  Write(ref, "abcdefgh");
  EXPECT_EQ(Read(ref, 4), "abcd");
  ExpectNoAssertions();
}

TEST_F(DevCode, ANameTooLongForALengthByteIsRefused) {
  Wire("drvrstrm", KX_DRVR_STREAM);
  OpenVI v;
  ASSERT_EQ(v.m.Compile(), mgNoErr);
  const std::string name(300, 'd');
  SetText(v.m, 0, name);
  RunToIdle(v.m.vi());
  EXPECT_EQ(ShownI32(v.m.vi(), 1), 0);
  EXPECT_EQ(ShownText(v.m.vi(), 0), name);
  DisposeVI(v.m.vi(), 1);
  kx::ClearRaisedFailures();
}

}  // namespace
