// The engine wired as a program wires it (kxrun): every required hook of
// the manager layer and of the subsystems is installed, the start runs on
// that wiring with every class's methods and every routine of the run-time
// library in place, and an empty required slot is named by the check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appenv.h"
#include "configneighbours.h"
#include "execneighbours.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxcode.h"
#include "kxenginewiring.h"
#include "kxhookcheck.h"
#include "kxobjmsg.h"
#include "rtroutines.h"
#include "shellneighbours.h"

namespace {

class EngineWiring : public apptest::AppEnvTest {
 protected:
  // The program's order: the managers' wiring, the managers, the
  // subsystems' wiring. The program's own main loop is the one slot a
  // program fills itself.
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
  }
  static std::vector<std::string> Missing() {
    std::vector<std::string> missing;
    AddMissingEngineHooks(&missing);
    return missing;
  }
};

TEST_F(EngineWiring, EveryRequiredHookIsInstalledAndTheEngineStarts) {
  Wire();
  EXPECT_EQ(Missing(), std::vector<std::string>{});
  // The listing holds both kinds: the check is not empty by construction.
  int32 required = 0, optional = 0;
  for (const EngineHookSlot &s : EngineHookSlots()) (s.required ? required : optional)++;
  EXPECT_GT(required, 0);
  EXPECT_GT(optional, 0);

  ASSERT_EQ(AppInit(), 0);
  // Compiled code reaches every routine of the run-time library by its index.
  int32 count = 0;
  const RTRoutine *rows = RTLibRoutines(&count);
  ASSERT_GT(count, 0);
  for (int32 i = 0; i < count; ++i)
    EXPECT_EQ(KXRTRoutine(rows[i].index), rows[i].address) << rows[i].name << " at " << rows[i].index;
  // Each area's class methods are registered: every message that an area
  // fills is understood by some class.
  for (int slot : {kMsgGetDataPtr, kMsgGetTypeID, kMsgStandardize, kMsgLoad, kMsgSave, kMsgSaveScript}) {
    int32 understood = 0;
    for (int32 c = 0; c < gObjClassTable.count; ++c) understood += !ObjSlotIsErrorMethod(c, slot);
    EXPECT_GT(understood, 0) << "message " << slot;
  }
  AppCleanup();
}

TEST_F(EngineWiring, AnEmptyRequiredSlotIsNamed) {
  Wire();
  // A required slot of a subsystem's table and one of a manager's table,
  // each emptied in turn and put back.
  auto &cleanup = ExecNeighboursOf().runIdleCleanupProcs;
  auto &newFont = ConfigNeighbourHooks().newFont;
  const auto savedCleanup = cleanup;
  cleanup = nullptr;
  EXPECT_EQ(Missing(), std::vector<std::string>{"ExecNeighbours.runIdleCleanupProcs"});
  cleanup = savedCleanup;
  const auto savedNewFont = newFont;
  newFont = nullptr;
  EXPECT_EQ(Missing(), std::vector<std::string>{"config.newFont"});
  newFont = savedNewFont;
  EXPECT_EQ(Missing(), std::vector<std::string>{});
}

}  // namespace
