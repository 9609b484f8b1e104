// The GPIB driver binding over the driver library of our own: loading,
// refusal of a foreign driver, retry, the status copies, the per-thread
// status and a short conformance table of the simulated bus.
#include "gpibdrv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "module.h"

namespace {

namespace fs = std::filesystem;

// Where the binding finds the library: beside the test program.
fs::path Installed() { return fs::path(kxplat::ModuleSearchFolders().front()) / kGpibLibraryName; }

void Uninstall() {
  std::error_code ec;
  fs::remove(Installed(), ec);
}

// Puts a build of the library under the driver's name, replacing what was
// there in one rename.
void Install(const char *built) {
  const fs::path tmp = Installed().string() + ".tmp";
  fs::copy_file(built, tmp, fs::copy_options::overwrite_existing);
  fs::rename(tmp, Installed());
}

// A status query of board 0 through a stub.
int32 BoardStatus() { return ibwait(0, 0); }

// The driver's switch export, for cases that steer the simulation.
int32 Switch(const char *name, int32 value) {
  int err = 0;
  void *lib = kxplat::ModuleLoad(Installed().string(), &err);
  EXPECT_NE(lib, nullptr);
  auto fn = reinterpret_cast<int32 (*)(const char *, int32)>(kxplat::ModuleSymbol(lib, "ieeedrv_switch", &err));
  EXPECT_NE(fn, nullptr);
  const int32 old = fn ? fn(name, value) : -1;
  kxplat::ModuleFree(lib, nullptr);
  return old;
}

// The driver's load and refusal, in the order a machine meets them: none,
// foreign ones, then the right one, which stays once accepted.
TEST(GpibBinding, LoadsOnlyTheExpectedDriverAndRetriesUntilThen) {
  struct Step {
    const char *build;  // null: no library installed
    int32 count;        // the count copies after the query
  };
  const Step steps[] = {
      {nullptr, kxplat::kModNotFound},
      {KX_IEEEDRV_WRONGIDENT, kxplat::kModNotFound},
      {KX_IEEEDRV_NODATA, kxplat::kModProcNotFound},
      {nullptr, kxplat::kModNotFound},
  };
  Uninstall();
  for (const Step &s : steps) {
    SCOPED_TRACE(s.build ? s.build : "none");
    if (s.build) Install(s.build);
    else Uninstall();
    EXPECT_EQ(BoardStatus(), kGpibErr);
    const GpibStatus copies = GpibStatusCopies();
    EXPECT_EQ(copies.ibsta, kGpibErr);
    EXPECT_EQ(copies.iberr, 0);
    EXPECT_EQ(copies.ibcnt, s.count);
    EXPECT_EQ(copies.ibcntl, s.count);
    EXPECT_EQ(ThreadIbsta(), kGpibNoThreadStatus);
    EXPECT_EQ(ThreadIberr(), kGpibNoThreadStatus);
    EXPECT_EQ(ThreadIbcnt(), kGpibNoThreadStatus);
  }
  // Installed now: the next call works, and the library stays loaded when
  // its file goes.
  Install(KX_IEEEDRV);
  EXPECT_EQ(Switch("reset", 1), 0);
  EXPECT_EQ(BoardStatus(), kGpibCmpl | kGpibCic);
  EXPECT_EQ(GpibStatusCopies().ibsta, kGpibCmpl | kGpibCic);
  EXPECT_EQ(ThreadIbsta(), kGpibCmpl | kGpibCic);
  Uninstall();
  EXPECT_EQ(ibfindA("gpib1"), 1);
  EXPECT_EQ(ibfindA("gpib9"), -1);
  EXPECT_EQ(GpibStatusCopies().ibsta, kGpibErr);
  EXPECT_EQ(ThreadIbsta(), kGpibErr);
}

// The remaining cases need the accepted driver; they install it when run
// on their own.
class GpibBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Install(KX_IEEEDRV);
    ASSERT_EQ(BoardStatus() & kGpibErr, 0);
  }
  static void TearDownTestSuite() { Uninstall(); }
  void SetUp() override { Switch("reset", 1); }

  static std::string ReadAll(int32 ud) {
    char buf[128] = {};
    const int32 sta = ibrd(ud, buf, sizeof buf);
    if (sta & kGpibErr) return "<error>";
    return std::string(buf, size_t(GpibStatusCopies().ibcntl));
  }
};

TEST_F(GpibBus, InstrumentAnswersItsCommonCommands) {
  const int32 ud = ibdev(0, 1, 0, 13, 1, 0);
  ASSERT_GE(ud, 32);
  struct Case {
    const char *write;
    const char *answer;  // null: none expected
  };
  const Case cases[] = {
      {"*IDN?\n", "KX INSTRUMENTS,SIM488,0,1.0\n"},
      {"*STB?", "0\n"},
      {"hello", "hello\n"},
      {"*TRG", nullptr},
      {"*RST", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.write);
    const int32 sta = ibwrt(ud, c.write, long(std::strlen(c.write)));
    EXPECT_EQ(sta & kGpibErr, 0);
    EXPECT_EQ(GpibStatusCopies().ibcnt, int32(std::strlen(c.write)));
    EXPECT_EQ(GpibStatusCopies().ibcntl, int32(std::strlen(c.write)));
    if (c.answer) {
      EXPECT_EQ(ReadAll(ud), c.answer);
    }
  }
  // Nothing more to read: a time-out at once, error 6.
  char buf[8];
  EXPECT_EQ(ibrd(ud, buf, sizeof buf), kGpibErr | kGpibTimo | kGpibCmpl);
  EXPECT_EQ(GpibStatusCopies().iberr, kGpibEabo);
  EXPECT_EQ(GpibStatusCopies().ibcnt, 0);
}

TEST_F(GpibBus, SettingsLeaveThePreviousValueInIberr) {
  const int32 ud = ibdev(0, 2, 0, 13, 1, 0);
  struct Case {
    int32 (*set)(int32, int32) __attribute__((stdcall));
    int32 ud, value, previous;
  };
  const Case cases[] = {
      {ibtmo, ud, 10, 13}, {ibtmo, ud, 11, 10}, {ibeos, ud, 0x40A, 0}, {ibeot, ud, 0, 1},
      {ibpad, 0, 5, 0},    {ibsad, 0, 0x60, 0},  {ibrsc, 0, 0, 1},      {ibrsc, 0, 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.set(c.ud, c.value) & kGpibErr, 0);
    EXPECT_EQ(GpibStatusCopies().iberr, c.previous);
  }
  // With the end-of-string byte set, a read stops at it.
  ibwrt(ud, "ab\ncd", 5);
  EXPECT_EQ(ReadAll(ud), "ab\n");
  EXPECT_EQ(ReadAll(ud), "cd\n");
}

TEST_F(GpibBus, AsynchronousTransfersStopsAndSerialPoll) {
  const int32 ud = ibdev(0, 1, 0, 13, 1, 0);
  char buf[64] = {};
  ibwrt(ud, "*IDN?", 5);
  EXPECT_EQ(ibrda(ud, buf, sizeof buf) & (kGpibErr | kGpibCmpl), 0);
  EXPECT_EQ(ibwait(ud, kGpibCmpl) & kGpibCmpl, 0);
  EXPECT_EQ(ibwait(ud, kGpibCmpl) & (kGpibCmpl | kGpibEnd), kGpibCmpl | kGpibEnd);
  EXPECT_STREQ(buf, "KX INSTRUMENTS,SIM488,0,1.0\n");
  EXPECT_EQ(GpibStatusCopies().ibcntl, 28);

  EXPECT_EQ(ibwrta(ud, "x", 1) & kGpibErr, 0);
  EXPECT_EQ(ibstop(ud) & kGpibErr, kGpibErr);
  EXPECT_EQ(GpibStatusCopies().iberr, kGpibEabo);

  Switch("async_ecap", 1);
  EXPECT_EQ(ibrda(ud, buf, sizeof buf) & kGpibErr, kGpibErr);
  EXPECT_EQ(GpibStatusCopies().iberr, kGpibEcap);

  char spr = 0;
  ibwrt(ud, "SRQ", 3);
  EXPECT_EQ(ibwait(0, 0) & kGpibSrqi, kGpibSrqi);
  EXPECT_EQ(ibrsp(ud, &spr) & kGpibErr, 0);
  EXPECT_EQ(spr, 0x40);
  EXPECT_EQ(ibrsp(ud, &spr) & kGpibErr, 0);
  EXPECT_EQ(spr, 0);
  EXPECT_EQ(ibwait(0, 0) & kGpibSrqi, 0);
}

TEST_F(GpibBus, Ieee4882RoutinesReachTheInstrument) {
  EXPECT_EQ(SendIFC(0) & kGpibErr, 0);
  const GpibAddr pads[] = {1, 2, 3, 4, 5, kGpibNoAddr};
  GpibAddr found[8] = {};
  EXPECT_EQ(FindLstn(0, pads, found, 8) & kGpibErr, 0);
  EXPECT_EQ(GpibStatusCopies().ibcnt, 3);
  EXPECT_EQ(FindLstn(0, pads, found, 2) & kGpibErr, kGpibErr);

  Send(0, 1, "*IDN?", 5, 1);
  char buf[64] = {};
  EXPECT_EQ(Receive(0, 1, buf, sizeof buf, 0x100) & kGpibEnd, kGpibEnd);
  EXPECT_STREQ(buf, "KX INSTRUMENTS,SIM488,0,1.0\n");

  // The delayed echo answers from the second read.
  Send(0, 3, "late", 4, 1);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(Receive(0, 3, buf, sizeof buf, 0x100) & kGpibTimo, kGpibTimo);
  EXPECT_EQ(Receive(0, 3, buf, sizeof buf, 0x100) & kGpibErr, 0);
  EXPECT_STREQ(buf, "late\n");

  int16 srq = -1, stb = -1;
  Send(0, 1, "SRQ", 3, 1);
  EXPECT_EQ(TestSRQ(0, &srq) & kGpibErr, 0);
  EXPECT_EQ(srq, 1);
  const GpibAddr list[] = {2, 1, kGpibNoAddr};
  EXPECT_EQ(FindRQS(0, list, &stb) & kGpibErr, 0);
  EXPECT_EQ(stb, 0x40);
  EXPECT_EQ(GpibStatusCopies().ibcnt, 1);
  EXPECT_EQ(WaitSRQ(0, &srq) & kGpibTimo, kGpibTimo);
  EXPECT_EQ(srq, 0);
}

// The simulation's call log: the driver functions called while it is on,
// emptied when taken, cut to the buffer given.
TEST_F(GpibBus, CallLogNamesTheFunctionsCalled) {
  int err = 0;
  void *lib = kxplat::ModuleLoad(Installed().string(), &err);
  ASSERT_NE(lib, nullptr);
  auto log = reinterpret_cast<int32 (*)(char *, int32)>(kxplat::ModuleSymbol(lib, "ieeedrv_log", &err));
  ASSERT_NE(log, nullptr);
  char buf[64];
  ibwait(0, 0);
  EXPECT_EQ(log(buf, sizeof buf), 0);  // not logging
  EXPECT_EQ(Switch("log", 1), 0);
  const int32 ud = ibdev(0, 2, 0, 13, 1, 0);
  ibwrt(ud, "x", 1);
  ThreadIbsta();  // the per-thread words are not driver calls of the bus
  EXPECT_EQ(log(buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "ibdev ibwrt ");
  EXPECT_EQ(log(buf, sizeof buf), 0);
  ibrd(ud, buf, 8);
  EXPECT_EQ(log(buf, 3), 5);
  EXPECT_STREQ(buf, "ib");
  EXPECT_EQ(Switch("log", 0), 1);
  kxplat::ModuleFree(lib, nullptr);
}

// The copies show the last call of any thread; each thread's own status
// comes from the per-thread functions.
TEST_F(GpibBus, TwoThreadsSeeTheirOwnStatusAndTheLastCopies) {
  const int32 ud = ibdev(0, 2, 0, 13, 1, 0);
  int32 firstOwnCount = -1, firstOwnStatus = -1;
  int stage = 0;  // 1: the first thread wrote, 2: the second one failed
  std::mutex m;
  std::condition_variable cv;
  auto reach = [&](int s) {
    std::lock_guard<std::mutex> lock(m);
    stage = s;
    cv.notify_all();
  };
  auto await = [&](int s) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage >= s; });
  };
  std::thread first([&] {
    ibwrt(ud, "12345", 5);
    reach(1);
    await(2);
    firstOwnCount = ThreadIbcnt();
    firstOwnStatus = ThreadIbsta();
  });
  std::thread second([&] {
    await(1);
    char buf[4];
    ibrd(ud + 1000, buf, sizeof buf);  // no such descriptor
    reach(2);
  });
  second.join();
  first.join();
  EXPECT_EQ(firstOwnCount, 5);
  EXPECT_EQ(firstOwnStatus & kGpibErr, 0);
  EXPECT_EQ(GpibStatusCopies().ibsta & kGpibErr, kGpibErr);
  EXPECT_EQ(GpibStatusCopies().ibcnt, 0);
}

// The identification check: the year is ignored, anything else counts,
// and the text is read no further than it goes.
TEST(GpibIdent, MatchesTheExpectedTextYearAside) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::string expected = kGpibIdentExpected;
  std::string otherYear = expected;
  otherYear.replace(13, 4, "2024");
  std::string otherChar = expected;
  otherChar[12] = '_';
  const Case cases[] = {
      {expected, true},
      {otherYear, true},
      {otherChar, false},
      {expected + "!", false},
      {expected.substr(0, expected.size() - 1), false},
      {"GPIB32", false},
      {"GPIB32 build ", false},
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string before = c.text;
    EXPECT_EQ(GpibIdentAccepted(c.text.c_str(), c.text.size() + 1), c.accepted);
    EXPECT_EQ(c.text, before);
  }
  // An unterminated text is read only as far as it is available.
  std::unique_ptr<char[]> exact(new char[expected.size()]);
  std::memcpy(exact.get(), expected.data(), expected.size());
  EXPECT_FALSE(GpibIdentAccepted(exact.get(), expected.size()));
  EXPECT_FALSE(GpibIdentAccepted(nullptr, 100));
  // A short text in a block of its own size, checked with the bound the
  // loader uses: neither read nor written past its end (the year's place
  // lies beyond it).
  std::unique_ptr<char[]> shortText(new char[7]);
  std::memcpy(shortText.get(), "GPIB32", 7);
  EXPECT_FALSE(GpibIdentAccepted(shortText.get(), sizeof kGpibIdentExpected));
  EXPECT_STREQ(shortText.get(), "GPIB32");
}

}  // namespace
