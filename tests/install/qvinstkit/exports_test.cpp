// The built library as an installer meets it: loaded from its file, its
// exports bound by the names the installer uses (the plain forms by their
// decorated names), and the spy program started without a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "instfixture.h"
#include "module.h"
#include "qvinstkit.h"
#include "registry.h"
#include "registrytext.h"

namespace {

namespace fs = std::filesystem;

using namespace kxplat;

class Exports : public insttest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    int err = 0;
    module_ = ModuleLoad(KX_QVINSTKIT_SO, &err);
    ASSERT_NE(module_, nullptr) << err;
  }
  // Undoes SetUp in reverse: the library is released before the base fixture takes its
  // surroundings down.
  void TearDown() override {
    if (module_) ModuleFree(module_, nullptr);
    InstallFixture::TearDown();
  }
  // The cast is unchecked, so F must match the export's real signature and calling convention. A
  // missing name is recorded as a failure and comes back as null.
  template <class F>
  F Bind(const char *name) {
    int err = 0;
    void *p = ModuleSymbol(module_, name, &err);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
  void *module_ = nullptr;
};

using DetectPlain = std::int32_t(QVINST_STDCALL *)(const char *, std::uint32_t *, char *, char *);
using TableForm = std::int32_t(QVINST_STDCALL *)(InstallerCallRecord *);
using CompPlain = std::int32_t(QVINST_STDCALL *)(const char *, char *);
using SpyPlain = std::int32_t(QVINST_STDCALL *)(std::uint32_t, const char *);

void SetString(const std::string &key, const char *name, const std::string &value) {
  regtest::SetText(key, name, value);
}

// The record points into this object's own arrays, so a copied Table would still refer to the
// original's slots. Use it in place and pass the address of its record.
struct Table {
  char names[8][32] = {};
  char values[8][260] = {};
  char parameter[512] = {};
  InstallerCallRecord record{};
  Table() {
    record.maxVariables = 8;
    record.nameWidth = 32;
    record.valueWidth = 260;
    record.names = &names[0][0];
    record.values = &values[0][0];
    record.parameter = parameter;
  }
  // Appends without looking for the name or checking for room: a name set twice would take two
  // slots, with Get finding the first, and the caller must stay within the eight slots.
  void Set(const char *name, const char *value) {
    // The installer's own layout: "%NAME%" in the next slot.
    std::snprintf(names[record.count], 32, "%%%s%%", name);
    std::snprintf(values[record.count], 260, "%s", value);
    ++record.count;
  }
  // The fallback text tells a variable that was never stored from one stored empty.
  std::string Get(const char *name) const {
    char key[40];
    std::snprintf(key, sizeof key, "%%%s%%", name);
    for (std::uint32_t i = 0; i < record.count; ++i)
      if (std::strcmp(names[i], key) == 0) return values[i];
    return "<none>";
  }
};

TEST_F(Exports, BothCallingFormsByTheInstallersNames) {
  SetString("software\\Quorvan\\Kestrix\\CurrentVersion", "Version", "6.0");
  SetString("software\\Quorvan\\Kestrix\\CurrentVersion", "Path", "C:\\KX6");
  // The value itself is irrelevant; writing it creates the 5.0 subkey that makes this version
  // appear in the list.
  SetString("software\\Quorvan\\Kestrix\\5.0", "x", "y");
  SetString("software\\Quorvan\\QV-VYRA for Windows 95/NT", "CurrentVersion", "2.5");
  SetString("software\\Quorvan\\QV-VYRA for Windows 95/NT", "QVVYRAPATH", "C:\\QVVYRA");
  SetString("SOFTWARE\\Quorvan\\ZVK\\5.0", "CompatibilityMode", "on");

  std::uint32_t count = 0;
  char versions[256], paths[256];
  // The number after @ in a decorated stdcall name is the size of the arguments in bytes: four of
  // 4 bytes make 16.
  ASSERT_EQ(Bind<DetectPlain>("_DetectADE_WPL@16")("Kestrix", &count, versions, paths), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(versions, "6.0,5.0");
  // The comma ends the path of 6.0; the empty field after it belongs to 5.0, for which no path was
  // registered.
  EXPECT_STREQ(paths, "C:\\KX6,");
  ASSERT_EQ(Bind<DetectPlain>("_DetectModule_WPL@16")("QV-VYRA", &count, versions, paths), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(paths, "C:\\QVVYRA");
  char mode[256];
  ASSERT_EQ(Bind<CompPlain>("_GetZVKCompMode_WPL@8")("5.0", mode), 0);
  EXPECT_STREQ(mode, "on");

  // One table serves both calls below. The two inputs, three list outputs and ZVKMODE take six of
  // its eight slots.
  Table t;
  t.Set("MODULE", "Kestrix");
  t.Set("VERSION", "5.0");
  ASSERT_EQ(Bind<TableForm>("DetectADE")(&t.record), 0);
  EXPECT_EQ(t.Get("LISTLENGTH"), "2");
  EXPECT_EQ(t.Get("VERSIONLIST"), "6.0,5.0");
  EXPECT_EQ(t.Get("PATHLIST"), "C:\\KX6,");
  ASSERT_EQ(Bind<TableForm>("GetZVKCompMode")(&t.record), 0);
  EXPECT_EQ(t.Get("ZVKMODE"), "on");
  Table m;
  m.Set("MODULE", "QV-VYRA");
  ASSERT_EQ(Bind<TableForm>("DetectModule")(&m.record), 0);
  EXPECT_EQ(m.Get("VERSIONLIST"), "2.5");
}

// Waits (bounded) for a file that a started program writes.
bool WaitForFile(const std::string &path) {
  // At most 600 waits of 50 ms, about 30 seconds. Only existence is tested, so the writer must
  // make the file appear under this name already complete.
  for (int i = 0; i < 600; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(Exports, SpyProgramStartsDirectlyInItsFolder) {
  // A folder whose name a shell would take for commands.
  const std::string folder = root_ + "/spy dir;touch pwned1 $(touch pwned2)|x";
  fs::create_directories(folder);
  const std::string report = root_ + "/spy.out";
  std::ofstream(folder + "/qvSpy.exe") << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; pwd; } > '" << report
                                       << ".tmp'\nmv '" << report << ".tmp' '" << report << "'\n";
  chmod((folder + "/qvSpy.exe").c_str(), 0755);

  // Results above 32 mean success, as with the Windows ShellExecute call; smaller ones are error
  // codes.
  EXPECT_GT(Bind<SpyPlain>("_RegisterQvSpy_WPL@8")(0x1234, folder.c_str()), 32);
  ASSERT_TRUE(WaitForFile(report));
  // One argument and the unchanged folder name show that nothing was split or expanded on the way.
  EXPECT_EQ(insttest::ReadFile(report), "1\n/register\n" + folder + "\n");
  EXPECT_FALSE(fs::exists(folder + "/pwned1"));
  EXPECT_FALSE(fs::exists(work_ + "/pwned2"));
  EXPECT_FALSE(fs::exists(folder + "/pwned2"));
  // The program was handed off: no child is left here to be reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

  // The variable-table form takes the folder from the parameter string.
  fs::remove(report);
  Table t;
  std::snprintf(t.parameter, sizeof t.parameter, "%s", folder.c_str());
  EXPECT_GT(Bind<TableForm>("RegisterQvSpy")(&t.record), 32);
  // The first report was removed beforehand, so this file can only come from the second start.
  ASSERT_TRUE(WaitForFile(report));
  t.record.parameter = nullptr;
  EXPECT_EQ(Bind<TableForm>("RegisterQvSpy")(&t.record), 1);
}

TEST_F(Exports, SpyStartFailuresGiveTheShellsResults) {
  const SpyPlain spy = Bind<SpyPlain>("_RegisterQvSpy_WPL@8");
  // A missing folder (3) is told apart from a missing program in an existing folder (2).
  EXPECT_EQ(spy(0, (root_ + "/no such folder").c_str()), 3);
  EXPECT_EQ(spy(0, work_.c_str()), 2);  // the folder is there, the program is not
  std::ofstream(work_ + "/qvSpy.exe") << "not a program";
  chmod((work_ + "/qvSpy.exe").c_str(), 0644);
  // Without any execute permission bit the start is refused, whatever the file contains.
  EXPECT_EQ(spy(0, work_.c_str()), 5);
  chmod((work_ + "/qvSpy.exe").c_str(), 0755);
  // Now executable, but neither a binary nor a script with a #! line, so the system cannot run it.
  // The result is a format error and not a fallback to a shell.
  EXPECT_EQ(spy(0, work_.c_str()), 11);
  EXPECT_EQ(spy(0, nullptr), 2);
}

}  // namespace
