// The device manager's devices over driver modules of the tests' own:
// opening and sharing modules, the loader's refusals, synchronous and
// asynchronous requests with their completions, aborts and closing.
#include "kxdevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "devfixture.h"
#include "failurelog.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "wevent.h"

namespace {

using devtest::Block;
using devtest::P;
using devtest::Stat;

class DevEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    InitFileManager();
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
  }
};
const auto *gEnv = testing::AddGlobalTestEnvironment(new DevEnv);

// Counts the firings of one occurrence, delivered on the test's thread.
class Fired {
 public:
  Fired() {
    occ_ = AllocOccur();
    hdlr_ = AllocOccurHdlr(occ_, &Fired::Proc, 0);
    OnOccurrence(hdlr_, true);
  }
  ~Fired() {
    DeallocOccurHdlr(hdlr_);
    DeallocOccur(occ_);
  }
  Occurrence occ() const { return occ_; }
  void Rearm() { OnOccurrence(hdlr_, true); }
  int32 Count() {
    ChkOccurrences();
    return count_.exchange(0);
  }

 private:
  static int32 Proc(int32) {
    ++count_;
    return 0;
  }
  static inline std::atomic<int32> count_{0};
  Occurrence occ_ = 0;
  OccurrenceHandler hdlr_ = 0;
};

class DevMgr : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DevListInit(), 0);
    DevSetUseAsyncCalls(0);
    kx::SetDebugging(true);
    lib_.Install("drvnow", KX_DRVR_NOW);
    lib_.Install("drvslow", KX_DRVR_SLOW);
    lib_.Install("drvnever", KX_DRVR_NEVER);
  }
  void TearDown() override {
    DevListShutdown();
    EXPECT_EQ(DevCount(), 0);
    DevSetUseAsyncCalls(0);
  }
  DevHandle Open(const char *name, int16 unit) {
    int32 err = -1;
    DevHandle d = DevOpen(P(name), unit, &err);
    EXPECT_EQ(err, 0) << name << " " << unit;
    return d;
  }
  static bool Printed(const std::string &line) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(line) != std::string::npos) return true;
    return false;
  }
  devtest::LibFolder lib_{"dev"};
};

// One name and unit, however written, is one device and one driver open;
// the driver's id finds it; a closed device is gone.
TEST_F(DevMgr, OneNameAndUnitGiveOneDeviceAndOneOpen) {
  DevHandle d = Open("drvnow", 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Open("DrvNow", 1), d);
  EXPECT_EQ(Stat(d, 0), 1) << "opened once";
  EXPECT_EQ(DevFindById(101), d);
  EXPECT_EQ(DevFindById(7), nullptr);
  EXPECT_EQ(DevCount(), 1);
  EXPECT_EQ(DevClose(d), 0);
  EXPECT_FALSE(DevIsOpen(d));
  EXPECT_EQ(DevClose(d), devNotOpenErr);
  EXPECT_EQ(DevFindById(101), nullptr);
}

// The list is sorted by name without case, then unit; units of a driver
// share its module, which stays loaded until its last device closes.
TEST_F(DevMgr, UnitsShareTheirDriversModuleUntilTheLastCloses) {
  DevHandle a = Open("drvnow", 2);
  DevHandle b = Open("DRVNOW", 1);
  DevHandle c = Open("drvslow", 0);
  ASSERT_TRUE(a && b && c);
  auto *ra = reinterpret_cast<DevRecord *>(*a);
  auto *rb = reinterpret_cast<DevRecord *>(*b);
  EXPECT_EQ(ra->driver, rb->driver);
  EXPECT_NE(ra->driver, reinterpret_cast<DevRecord *>(*c)->driver);
  EXPECT_EQ(ra->driver->driverWord, 2);
  EXPECT_EQ(Stat(a, 5), 1) << "one load, one entry call";
  EXPECT_EQ(Stat(a, 0), 2);
  EXPECT_EQ(DevClose(b), 0);
  // The module goes on serving the other unit.
  Block w{};
  w.value = 42;
  EXPECT_EQ(DevWrtRd(a, &w.base, 0, 0, 0), 0);
  Block r{};
  EXPECT_EQ(DevWrtRd(a, &r.base, 1, 0, 0), 0);
  EXPECT_EQ(r.value, 42);
  EXPECT_EQ(r.base.code, kDevRead);
  EXPECT_EQ(r.base.unit, 2);
  EXPECT_EQ(Stat(a, 1), 1);
  EXPECT_EQ(DevClose(a), 0);
  // Reopened, the driver is loaded afresh.
  DevHandle again = Open("drvnow", 5);
  EXPECT_EQ(Stat(again, 5), 1);
  EXPECT_EQ(Stat(again, 0), 1);
}

// Every way a driver fails to load or open gives 37 and its line; names
// that are paths are refused before anything is opened.
TEST_F(DevMgr, LoadAndOpenFailuresGive37AndTheirLine) {
  const std::vector<uint8> notCode = {1, 2, 3, 4, 5, 6, 7, 8};
  devtest::PackBytes(lib_.dir(), "drvtype", devtest::Slurp(KX_DRVR_NOW), "drvtype", kx::FourCC("KXRS"));
  devtest::PackBytes(lib_.dir(), "drvother", devtest::Slurp(KX_DRVR_NOW), "another");
  devtest::PackBytes(lib_.dir(), "drvjunk", notCode, "drvjunk");
  lib_.Install("drvmagic", KX_DRVR_BADMAGIC);
  lib_.Install("drvnotable", KX_DRVR_NOTABLE);
  struct Case {
    const char *name;
    int16 unit;
    const char *line;  // null: no line
  };
  const Case cases[] = {
      {"drvmissing", 0, "ROpenFile failed in LoadDRVR"},
      {"drvtype", 0, "file type mismatch in LoadDRVR"},
      {"drvother", 0, "resource not found in LoadDRVR"},
      {"drvjunk", 0, "PrepExternalCode error in LoadDRVR"},
      {"drvmagic", 0, "magic ID mismatch in LoadDRVR"},
      {"drvnotable", 0, "no routine table in LoadDRVR"},
      {"../drvnow", 0, "driver name refused in LoadDRVR"},
      {"sub/drvnow", 0, "driver name refused in LoadDRVR"},
      {"sub\\drvnow", 0, "driver name refused in LoadDRVR"},
      {"C:drvnow", 0, "driver name refused in LoadDRVR"},
      {"drv..now", 0, "driver name refused in LoadDRVR"},
      {"drvnow", 99, nullptr},  // the driver's open fails
  };
  for (const Case &c : cases) {
    kx::ClearRaisedFailures();
    int32 err = 0;
    EXPECT_EQ(DevOpen(P(c.name), c.unit, &err), nullptr) << c.name;
    EXPECT_EQ(err, devDriverErr) << c.name;
    if (c.line) {
      EXPECT_TRUE(Printed(c.line)) << c.name;
    }
    EXPECT_EQ(DevCount(), 0) << c.name;
  }
  int32 err = 0;
  EXPECT_EQ(DevOpen(P(""), 0, &err), nullptr);
  EXPECT_EQ(err, devDriverErr);
  // A failed open of a unit leaves a shared module to its other devices.
  DevHandle ok = Open("drvnow", 1);
  EXPECT_EQ(DevOpen(P("drvnow"), 99, &err), nullptr);
  EXPECT_EQ(reinterpret_cast<DevRecord *>(*ok)->driver->driverWord, 1);
  EXPECT_EQ(Stat(ok, 0), 2);
  // A close the driver refuses is 37, and the device is gone all the same.
  DevHandle bad = Open("drvnow", 98);
  EXPECT_EQ(DevClose(bad), devDriverErr);
  EXPECT_FALSE(DevIsOpen(bad));
}

// Relocatable images are driver modules too: the driver files of the fuzz
// corpus, read up to the signature (their code is not for calling).
TEST_F(DevMgr, ImageModulesAreReadUpToTheirSignature) {
  struct Case {
    const char *seed;
    bool module;
  };
  const Case cases[] = {{"drvr_image", true}, {"cin_image", false}, {"wrong_type", false}, {"other_name", false}};
  for (const Case &c : cases) {
    std::filesystem::copy_file(std::string(KX_DRVR_SEEDS) + "/" + c.seed, lib_.dir() / "drvfuzz",
                               std::filesystem::copy_options::overwrite_existing);
    KXSBHeader *module = ReadDRVR(P("drvfuzz"));
    EXPECT_EQ(module != nullptr, c.module) << c.seed;
    if (module) {
      EXPECT_EQ(module->moduleHandle, nullptr) << "an image, not a library";
      EXPECT_EQ(module->driverWord, 0);
      UnloadDRVR(module);
    }
  }
}

// Requests: their codes, synchronous ones serviced to the end, asynchronous
// ones only with "useAsyncDeviceCalls" on, and occurrences fired for the
// requests that were pending when they completed.
TEST_F(DevMgr, RequestsCompleteSynchronouslyOrThroughService) {
  struct Case {
    const char *driver;
    int32 services;  // service calls the request takes
    bool useAsync, async;
    int16 returned;
    int32 fired;  // before any later service
  };
  const Case cases[] = {
      {"drvnow", 0, false, false, 0, 0},  // done at once: never pending
      {"drvslow", 3, false, false, 0, 1},
      {"drvslow", 3, false, true, 0, 1},  // asynchronous asked, setting off
      {"drvslow", 3, true, false, 0, 1},
      {"drvslow", 3, true, true, kDevInProgress, 0},
  };
  for (const Case &c : cases) {
    DevSetUseAsyncCalls(c.useAsync);
    DevHandle d = Open(c.driver, 3);
    Fired fired;
    Block b{};
    b.services = c.services;
    b.value = 7;
    EXPECT_EQ(DevCtrlStat(d, &b.base, 1, c.async, fired.occ()), c.returned) << c.driver;
    EXPECT_EQ(b.base.code, kDevControl);
    EXPECT_EQ(b.base.occurrence, fired.occ());
    EXPECT_EQ(fired.Count(), c.fired) << c.driver;
    if (c.returned == kDevInProgress) {
      // It ends through service, as the frame window's 1025 gives it.
      for (int i = 0; i < c.services; ++i) ProdDriver(d);
      EXPECT_EQ(b.base.result, 0);
      EXPECT_EQ(fired.Count(), 1);
    } else {
      EXPECT_GE(Stat(d, 3), c.services);
    }
    Block s{};
    EXPECT_EQ(DevCtrlStat(d, &s.base, 0, 0, 0), 0);
    EXPECT_EQ(s.base.code, kDevStatus);
    EXPECT_EQ(s.value, 7);
    EXPECT_EQ(DevClose(d), 0);
  }
}

// Handles and blocks that are not what they should be.
TEST_F(DevMgr, UnknownDevicesAndMissingBlocksAreRefused) {
  DevHandle d = Open("drvnow", 1);
  DevHandle stranger = AZNewHClr(int32(sizeof(DevRecord)));
  Block b{};
  EXPECT_EQ(DevWrtRd(d, nullptr, 0, 0, 0), devNoParamErr);
  EXPECT_EQ(DevCtrlStat(d, nullptr, 0, 0, 0), devNoParamErr);
  EXPECT_EQ(DevAbort(d, nullptr), devNoParamErr);
  EXPECT_EQ(DevWrtRd(stranger, &b.base, 0, 0, 0), devNotOpenErr);
  EXPECT_EQ(b.base.result, devNotOpenErr);
  EXPECT_EQ(DevCtrlStat(nullptr, &b.base, 0, 0, 0), devNotOpenErr);
  EXPECT_EQ(DevAbort(stranger, &b.base), devNotOpenErr);
  EXPECT_EQ(DevClose(stranger), devNotOpenErr);
  ProdDriver(stranger);  // nothing
  EXPECT_EQ(Stat(d, 3), 0);
  AZDisposeHandle(stranger);
  DevListShutdown();
  EXPECT_EQ(DevWrtRd(d, &b.base, 0, 0, 0), devNotOpenErr) << "no list";
  EXPECT_EQ(DevOpen(P("drvnow"), 1, nullptr), nullptr);
  ASSERT_EQ(DevListInit(), 0);
}

// A synchronous request the driver never ends waits without holding the
// driver: an abort from another thread reaches the driver, ends the wait
// with the aborted result and fires the caller's occurrence.
TEST_F(DevMgr, AnAbortEndsASynchronousRequestThatNeverEnds) {
  DevHandle d = Open("drvnever", 4);
  Fired fired;
  Block b{};
  std::atomic<int16> returned{-1};
  std::thread caller([&] { returned = DevWrtRd(d, &b.base, 1, 0, fired.occ()); });
  while (__atomic_load_n(&b.base.result, __ATOMIC_ACQUIRE) != kDevInProgress || Stat(d, 3) < 2)
    std::this_thread::yield();
  EXPECT_EQ(DevAbort(d, &b.base), 0);
  caller.join();
  EXPECT_EQ(returned.load(), kDevAborted);
  EXPECT_EQ(Stat(d, 4), 1);
  EXPECT_EQ(fired.Count(), 1);
  // Aborting a request that has ended changes nothing.
  EXPECT_EQ(DevAbort(d, &b.base), 0);
  EXPECT_EQ(b.base.result, kDevAborted);
  EXPECT_EQ(fired.Count(), 0);
  EXPECT_EQ(DevClose(d), 0);
}

// Closing a device aborts its pending requests before the driver's close,
// and the device-manager shut-down closes what is left open.
TEST_F(DevMgr, CloseAbortsPendingRequestsFirst) {
  DevSetUseAsyncCalls(1);
  DevHandle d = Open("drvnever", 2);
  Fired fired;
  Block b1{}, b2{};
  EXPECT_EQ(DevWrtRd(d, &b1.base, 0, 1, fired.occ()), kDevInProgress);
  EXPECT_EQ(DevWrtRd(d, &b2.base, 1, 1, 0), kDevInProgress);
  EXPECT_EQ(Stat(d, 4), 0);
  const int32 closes = Stat(d, 1);
  // The module is unloaded with the device: read its counts through a
  // second device that keeps it.
  DevHandle keep = Open("drvnever", 3);
  EXPECT_EQ(DevClose(d), 0);
  EXPECT_EQ(Stat(keep, 4), 2) << "both pending requests aborted";
  EXPECT_EQ(Stat(keep, 1), closes + 1);
  EXPECT_EQ(b1.base.result, kDevAborted);
  EXPECT_EQ(b2.base.result, kDevAborted);
  EXPECT_EQ(fired.Count(), 1);
  Block b3{};
  EXPECT_EQ(DevWrtRd(keep, &b3.base, 0, 1, 0), kDevInProgress);
  DevListShutdown();
  EXPECT_EQ(b3.base.result, kDevAborted);
  EXPECT_EQ(DevCount(), 0);
  ASSERT_EQ(DevListInit(), 0);
}

// A request that another thread's service ends at once is still completed
// through the pending list: every asynchronous request fires its
// occurrence once, whichever thread ends it.
TEST_F(DevMgr, AServiceOnAnotherThreadNeverLosesACompletion) {
  DevSetUseAsyncCalls(1);
  DevHandle d = Open("drvslow", 6);
  std::atomic<bool> stop{false};
  std::thread prodder([&] {
    while (!stop) {
      ProdDriver(d);
      std::this_thread::yield();
    }
  });
  Fired fired;
  for (int i = 0; i < 100; ++i) {
    fired.Rearm();
    Block b{};
    b.services = 1;
    DevWrtRd(d, &b.base, 0, 1, fired.occ());
    int32 n = 0;
    for (int spin = 0; spin < 200000 && n == 0; ++spin) {
      n = fired.Count();
      if (n == 0) std::this_thread::yield();
    }
    ASSERT_EQ(n, 1) << "request " << i;
    ASSERT_EQ(b.base.result, 0);
  }
  stop = true;
  prodder.join();
  EXPECT_EQ(DevClose(d), 0);
}

// Two threads driving one device through a close: every call returns, and
// the close waits for the calls inside the device.
TEST_F(DevMgr, CloseWaitsForCallsInsideTheDevice) {
  DevHandle d = Open("drvslow", 1);
  std::atomic<bool> stop{false};
  std::atomic<int32> calls{0};
  std::thread user([&] {
    while (!stop) {
      Block b{};
      b.services = 2;
      const int16 r = DevWrtRd(d, &b.base, 0, 0, 0);
      EXPECT_TRUE(r == 0 || r == devNotOpenErr || r == kDevAborted) << r;
      ++calls;
      if (r == devNotOpenErr) break;
    }
  });
  while (calls.load() < 3) std::this_thread::yield();
  EXPECT_EQ(DevClose(d), 0);
  stop = true;
  user.join();
  EXPECT_FALSE(DevIsOpen(d));
}

TEST(DevMgrWindow, GetKXAppWindHandleGivesTheFrameWindowAnd1026) {
  int32 window = -1;
  EXPECT_EQ(GetKXAppWindHandle(&window), 1026);
  EXPECT_EQ(window, int32(gFrameWindow));
  EXPECT_EQ(GetKXAppWindHandle(nullptr), 1026);
}

}  // namespace
