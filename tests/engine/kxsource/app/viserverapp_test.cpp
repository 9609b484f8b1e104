// The VI server on the started engine: start-up makes its tables, a VI is
// opened by path and its properties read and written, a release during a
// native call ends through user event 22 and a VI the server no longer
// needs is closed through user event 25, both served by the application
// event handler; shutting the engine down releases every reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appenv.h"
#include "databuild.h"
#include "kxappinit.h"
#include "kxclose.h"
#include "kxdeferred.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxmain.h"
#include "kxuserevents.h"
#include "kxviserver.h"
#include "mgmemory.h"
#include "rtneighbours.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "vibuilder.h"
#include "wevent.h"

namespace {

struct Taken {
  std::vector<WEvent> events;
};
int32 TakeServerEvent(int32, WEvent *e, int32 arg) {
  auto *t = reinterpret_cast<Taken *>(static_cast<std::uintptr_t>(uInt32(arg)));
  if (e->kind != weUserEventNeg || (e->data[0] != kUEVIServer && e->data[0] != kUECloseVI)) return 0;
  t->events.push_back(*e);
  return 1;
}
// The server's events in the queue handed to the application event handler;
// how many.
int32 Dispatch() {
  Taken t;
  WFilterEvents(0, TakeServerEvent, int32(reinterpret_cast<std::uintptr_t>(&t)));
  for (WEvent &e : t.events) AppEventHandler(&e, 0);
  return int32(t.events.size());
}

class VIServerApp : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    apptest::AppEnvTest::SetUp();
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
  }
  void TearDown() override {
    AppCleanup();
    apptest::AppEnvTest::TearDown();
  }
  Path WriteVI(const std::string &name) {
    vibuild::VIBuilder b(name);
    vibuild::Bytes count = datatest::Num(kTDI32), sum = datatest::Num(kTDI32);
    tdtest::AddName(count, "count");
    tdtest::AddName(sum, "sum");
    sum[3] |= 0x01;
    conn_ = datatest::Clu({count, sum});
    b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(conn_)
        .Panel(vibuild::TerminalPanel({{0, vibuild::kCountingLeft, false, kClassNumeric},
                                       {1, vibuild::kCountingSum, true, kClassNumeric}}))
        .Diagram().Types().Code(vibuild::CountingCode()).DataSpace(vibuild::CountingDS());
    Path p = apptest::EnginePath(dir_ + "/" + name);
    EXPECT_EQ(b.Write(p), 0);
    return p;
  }
  vibuild::Bytes conn_;
};

TEST_F(VIServerApp, TheStartedEngineServesReferencesAndItsEvents) {
  // Start-up made the tables: the local engine resolves and the refnum
  // check of the file routines knows the server's cookies.
  ASSERT_NE(ResolveKXAppRef(kThisAppRef), nullptr);
  ASSERT_NE(RTLibHooks().refnumOfKind, nullptr);
  Path p = WriteVI("served.vi");
  VIRefNum ref = 0;
  ASSERT_EQ(OpenVIRefByPath(kThisAppRef, p, nullptr, kSrvLocalCaller | kSrvRecordMods, nullptr, &ref, nullptr,
                            nullptr, nullptr),
            0);
  InstrHandle vi = FindVIByName(reinterpret_cast<ConstPStr>("\x09" "served.vi"));
  ASSERT_NE(vi, nullptr) << "loaded for the reference";
  EXPECT_TRUE(RTLibHooks().refnumOfKind(8, 1, ref));
  EXPECT_FALSE(RTLibHooks().refnumOfKind(8, 2, ref));
  // Properties through the reference.
  LStrHandle name = nullptr;
  ASSERT_EQ(VIRefGetAttribute(ref, 500, &name, kSrvLocalCaller, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*name)->str), size_t((*name)->cnt)), "served.vi");
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
  uInt8 on = 1;
  Rec(vi)->docMods = 0;
  ASSERT_EQ(VIRefSetAttribute(ref, 525, &on, kSrvLocalCaller, nullptr), 0);
  EXPECT_TRUE(Rec(vi)->flags & kVIFlagParallel);
  EXPECT_EQ(Rec(vi)->docMods & 0x10004000u, 0x10004000u);
  on = 0;
  ASSERT_EQ(VIRefSetAttribute(ref, 525, &on, kSrvLocalCaller, nullptr), 0);
  // While a reference holds it, the VI stays.
  EXPECT_FALSE(VIIsPurgeable(vi));

  // A typed native reference released during its call: event 22.
  VIRefNum typed = 0;
  ASSERT_EQ(OpenVIRefByPath(kThisAppRef, p, conn_.data(), kSrvLocalCaller | kSrvNativeCall, nullptr, &typed,
                            nullptr, nullptr, nullptr),
            0);
  UHandle ds = nullptr;
  ASSERT_EQ(VIRefBeginNativeCall(typed, &ds), 0);
  EXPECT_EQ(VIRefRelease(typed), 0);
  EXPECT_EQ(VIRefFinishNativeCall(typed), 0);
  EXPECT_TRUE(IsVIRefCookie(typed));
  EXPECT_EQ(Dispatch(), 1);
  EXPECT_FALSE(IsVIRefCookie(typed)) << "disposed by the event handler";
  EXPECT_NE(FindVIByName(reinterpret_cast<ConstPStr>("\x09" "served.vi")), nullptr);

  // The last reference goes: event 25 closes the VI the server loaded.
  EXPECT_EQ(VIRefRelease(ref), 0);
  EXPECT_EQ(Dispatch(), 1);
  EXPECT_EQ(FindVIByName(reinterpret_cast<ConstPStr>("\x09" "served.vi")), nullptr);

  // Shutting down releases what is left.
  VIRefNum last = 0;
  ASSERT_EQ(OpenVIRefByPath(kThisAppRef, p, nullptr, kSrvLocalCaller, nullptr, &last, nullptr, nullptr, nullptr), 0);
  FDisposePath(p);
  AppCleanup();
  EXPECT_FALSE(IsVIRefCookie(last));
  ASSERT_EQ(AppInit(), 0) << "for the fixture's own clean-up";
}

}  // namespace
