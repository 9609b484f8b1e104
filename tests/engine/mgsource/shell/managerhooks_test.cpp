/*
 * Checks which hook slots are reported missing once the manager layer has installed its own. Both
 * tests install first and then read a fresh list of names. The slots are shared state reached
 * through accessors such as DebugNeighbourHooks, so a change made there shows in the next list and
 * has to be undone before the test ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugneighbours.h"
#include "lowlevelneighbours.h"
#include "managers.h"
#include "shellneighbours.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

// Builds a new vector on each call, so names found by an earlier check cannot affect a later one.
std::vector<std::string> Missing() {
  std::vector<std::string> missing;
  AddMissingManagerHooks(&missing);
  return missing;
}

// The slots whose owners are managers of the layer are filled by the
// layer's own installation; those of the application stay missing until it
// installs them, and optional seams are never listed.
TEST(ManagerHooks, TheLayerFillsItsOwnSlotsAndNamesTheApplications) {
  InstallManagerHooks();
  const std::vector<std::string> missing = Missing();
  for (const char *own : {"debug.format", "debug.alert", "debug.showPendingMemFull", "debug.configBoolean",
                          "debug.createFile", "debug.writeFile", "debug.flushFile", "debug.closeFile",
                          "memory.alert", "threads.configBoolean", "config.newFont", "config.fontInfo"})
    EXPECT_THAT(missing, Not(Contains(own)));
  for (const char *application : {"shell.wMain", "files.engineString", "window.wBackground", "menu.mainImage"})
    EXPECT_THAT(missing, Contains(application));
  for (const char *seam : {"lowlevel.alertStr2002", "shell.initAppNames", "extcode.tempDirPath"})
    EXPECT_THAT(missing, Not(Contains(seam)));
}

TEST(ManagerHooks, AnEmptiedRequiredSlotIsNamedUntilItIsBack) {
  InstallManagerHooks();
  DebugNeighbours &debug = DebugNeighbourHooks();
  const auto alert = debug.alert;
  debug.alert = nullptr;
  EXPECT_THAT(Missing(), Contains("debug.alert"));
  debug.alert = alert;
  EXPECT_THAT(Missing(), Not(Contains("debug.alert")));
  ShellNeighbourHooks().wMain = [] { return MgErr(0); };
  EXPECT_THAT(Missing(), Not(Contains("shell.wMain")));
  // Emptied again because the slot outlives this test, and the other test expects shell.wMain to
  // be missing in whichever order they run.
  ShellNeighbourHooks().wMain = nullptr;
}

}  // namespace
