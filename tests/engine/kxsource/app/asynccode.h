// A started engine for VIs made by program whose nodes wait (timers,
// occurrences, posted requests, network operations): one execution thread,
// the test clock set, and the turns of the engine's loop that run clumps,
// deliver events and fire handlers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>

#include "appenv.h"
#include "clock.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxarrays.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "shellneighbours.h"
#include "wevent.h"
#include "winapi.h"

namespace asynctest {

// The test clock starts here (microseconds): far from 0 and from the wrap.
constexpr int64_t kStartUs = 1'000'000'000;

class AsyncCode : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    kxplat::SetFakeClock(kStartUs, 0);
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    AppCleanup();
    kxplat::ClearFakeClock();
    AppEnvTest::TearDown();
  }

  static DataSpace *DS(InstrHandle vi) { return Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr; }
  static UPtr Shown(InstrHandle vi, int32 k) {
    DataSpace *ds = DS(vi);
    DCOEntry *e = DCOEntryAt(ds, k);
    ConstTDPtr td = DCOValueType(ds, k);
    return e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  }
  template <class T>
  static T ShownAs(InstrHandle vi, int32 k) {
    T v{};
    if (UPtr p = Shown(vi, k)) std::memcpy(&v, p, sizeof v);
    return v;
  }
  static std::string ShownText(InstrHandle vi, int32 k) {
    LStrHandle h = nullptr;
    if (UPtr p = Shown(vi, k)) std::memcpy(&h, p, 4);
    return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : std::string();
  }
  template <class T>
  static void Set(VIMaker &m, int32 k, T v) {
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
  // Some turns of the loop: window messages (the sockets' among them),
  // fired handlers and events are delivered, clumps run.
  static void Turns(int32 n = 20) {
    for (int32 i = 0; i < n; ++i) {
      kxplat::MSG msg;
      while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&msg);
      ChkOccurrences();
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
  }
  static bool Idle(InstrHandle vi) { return VIExecState(vi) == uInt32(viIdle); }
  // Turns until `done` holds; other threads (the occurrences' timer, the
  // sockets' poll) may have to act first: five seconds of real time fail.
  template <class F>
  static bool TurnUntil(F &&done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Turns(1);
      std::this_thread::yield();
    }
    return true;
  }
  static bool TurnToIdle(InstrHandle vi) {
    return TurnUntil([vi] { return Idle(vi); });
  }
  static void Run(InstrHandle vi) { ASSERT_EQ(DoRunCommand(vi, 0), 0); }
  static void Advance(int64_t ms) { kxplat::AdvanceFakeClock(ms * 1000); }
  static std::string Failures() {
    std::string out;
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) out += f.file + ":" + std::to_string(f.line) + " " + f.text + "\n";
    return out;
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
  }
};

}  // namespace asynctest
