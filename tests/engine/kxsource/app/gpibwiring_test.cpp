// The GPIB driver binding in the started engine on a machine without a GPIB
// driver: a GPIB status query answers the error status, the per-thread
// status its "no driver" value, and the engine runs on and stops cleanly.
#include <filesystem>

#include "appenv.h"
#include "gpibdrv.h"
#include "kxappinit.h"
#include "kxexec.h"
#include "kxexecwiring.h"
#include "module.h"
#include "wevent.h"

namespace {

class GpibWiring : public apptest::AppEnvTest {};

TEST_F(GpibWiring, WithoutADriverTheEngineRunsOn) {
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(kxplat::ModuleSearchFolders().front()) /
                                       kGpibLibraryName));
  Config(KX_MAIN_RSC, "ESys.threads=0\n");
  Start();
  InstallExecWiring();
  ASSERT_EQ(AppInit(), 0);
  ASSERT_TRUE(ExecStarted());

  struct Query {
    const char *what;
    int32 (*call)();
    int32 expected;
  };
  const Query queries[] = {
      {"board status", [] { return ibwait(0, 0); }, kGpibErr},
      {"find a board", [] { return ibfindA("gpib0"); }, kGpibErr},
      {"IEEE 488.2 send", [] { return Send(0, 1, "*IDN?", 5, 1); }, kGpibErr},
      {"thread status", [] { return ThreadIbsta(); }, kGpibNoThreadStatus},
      {"thread count", [] { return ThreadIbcnt(); }, kGpibNoThreadStatus},
  };
  for (const Query &q : queries) {
    SCOPED_TRACE(q.what);
    EXPECT_EQ(q.call(), q.expected);
    EXPECT_EQ(GpibStatusCopies().ibsta, kGpibErr);
    EXPECT_EQ(GpibStatusCopies().iberr, 0);
    EXPECT_EQ(GpibStatusCopies().ibcnt, kxplat::kModNotFound);
  }
  // The main loop still turns.
  for (int i = 0; i < 3; ++i) WBackgroundSlice(0);
  AppCleanup();
  EXPECT_FALSE(ExecStarted());
}

}  // namespace
