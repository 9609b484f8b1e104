// Application start-up and shut-down: the steps in order with the built
// main resource file, the version check, the missing main file, the
// release-stage banner and the 'FLAG' resources, the free-space check of
// the temporary folder, and the private temporary folder with its
// temporary resource files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "appenv.h"
#include "kxconpane.h"
#include "kxappinit.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxobjlist.h"
#include "kxpubfun.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "menu.h"
#include "mgerrors.h"
#include "mgstring.h"
#include "mgsupport.h"
#include "winneighbours.h"

namespace {

using apptest::PText;
using apptest::Rsrc;
using apptest::StrList;
using apptest::Vers;
namespace fs = std::filesystem;

class AppStart : public apptest::WiredAppEnvTest {
 protected:
  std::vector<std::string> StepsLogged(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &s : kx::AppCallLog())
      if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
  }
  // prefix 1 .. prefix n, less the numbers left out.
  static std::vector<std::string> Numbered(const std::string &prefix, int n, std::initializer_list<int> leftOut = {}) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
      if (std::find(leftOut.begin(), leftOut.end(), i) == leftOut.end()) out.push_back(prefix + std::to_string(i));
    return out;
  }
  // The calls through the hooks between two entries of the log.
  std::vector<std::string> Between(const std::string &from, const std::string &to) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &s : kx::AppCallLog()) {
      if (s == to) break;
      if (in) out.push_back(s);
      if (s == from) in = true;
    }
    return out;
  }
};

TEST_F(AppStart, AppInitRunsItsStepsInOrderAndCleanupLeavesNothingBehind) {
  Config(KX_MAIN_RSC);
  Start();
  ASSERT_EQ(AppInit(), 0);
  // Steps 6 and 8 have nothing of their own and are not marked; the others
  // keep their numbers.
  EXPECT_EQ(StepsLogged("AppInit "), Numbered("AppInit ", 39, {6, 8}));
  EXPECT_EQ(AppInitLastStep(), 39);
  // Step 35 starts its subsystems in order; 37 the ones whose results are
  // not looked at.
  const std::vector<std::string> subsystems = {"initCodeGen", "initObjCallbacks", "initUndo", "initVIRefTables",
                                               "initPrintDefaults", "initHistoryUser"};
  EXPECT_EQ(Between("AppInit 35", "AppInit 36"), subsystems);
  const std::vector<std::string> late = {"restorePaletteWindows", "startVISA",       "buildObjMgrClasses",
                                         "initTagLists",          "initWizards",     "scanWizardFolder",
                                         "startTCPServer"};
  EXPECT_EQ(Between("AppInit 37", "AppInit 38"), late);
  // What the main resource file gave.
  EXPECT_EQ(EngineVersion(), 0x05098099);
  EXPECT_EQ(PText(EngineVersionText()), "5.0.9");
  EXPECT_EQ(OldestLoadableVIVersion(), 0x03008000);
  EXPECT_EQ(OldestUnconvertedVIVersion(), 0x05008000);
  EXPECT_EQ(EngineRegionWord(), 0);
  EXPECT_EQ(PText(ReleaseBanner()), "");
  // The window-title suffixes of list 304: the panel has none.
  EXPECT_EQ(PText(SaverString(0)), "");           // item 9
  EXPECT_EQ(PText(SaverString(1)), " Diagram");   // item 8
  EXPECT_EQ(PText(SaverString(5)), " Control");   // item 16
  EXPECT_EQ(PStrHasRezExt(reinterpret_cast<ConstPStr>("\x05x.ctl")), apptest::Code("KXCC"));
  EXPECT_EQ(PStrHasRezExt(reinterpret_cast<ConstPStr>("\x06x.dtlg")), apptest::Code("DTLG"));
  EXPECT_NE(TypeHeap(), nullptr);
  EXPECT_EQ(TypeCodeColor(0x03), 0x0033CC);
  EXPECT_EQ(ConPanePatterns().size(), 17u) << "the connector patterns in their palette order";
  EXPECT_NE(ScratchHeap(), nullptr);
  // The hidden utility window.
  Wind utility = UtilityWindow();
  ASSERT_NE(utility, nullptr);
  uInt8 title[256];
  WGetTitle(utility, title);
  EXPECT_EQ(PText(title), "Closed");
  EXPECT_EQ(WGetStyle(utility), 44);
  EXPECT_FALSE(kxplat::IsWindowVisible(WGetSystemWindow(utility)));
  EXPECT_EQ(Count(kx::RaisedFailure::Assertion) + Count(kx::RaisedFailure::ManagerError), 0);
  // The private folder (mode 0700) holds the two temporary resource files
  // once they are first asked for; until then they are not made.
  ASSERT_NE(PrivateTempFolderPath(), nullptr);
  ASSERT_EQ(TempEntries().size(), 1u) << testing::PrintToString(TempEntries());
  const std::string folder = TempEntries()[0];
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/tmp/" + folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(SecondTempResFileOpen());
  EXPECT_EQ(TempResFileIfOpen(0), 0);
  EXPECT_EQ(TempResFileIfOpen(1), 0);
  for (int32 which : {0, 1}) {
    MgErr made = -1;
    const ResFileRefNum rf = TempResFile(which, &made);
    EXPECT_NE(rf, 0);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(TempResFile(which), rf);  // made once
    EXPECT_EQ(TempResFileIfOpen(which), rf);
  }
  EXPECT_EQ(TempResFile(2), 0);
  EXPECT_EQ(TempEntries().size(), 3u);
  const std::string n = std::to_string(ProcessNumber());
  EXPECT_TRUE(fs::exists(dir_ + "/tmp/" + folder + "/kxtr" + n + ".rsc"));
  EXPECT_TRUE(fs::exists(dir_ + "/tmp/" + folder + "/kxtl" + n + ".rsc"));

  kx::ClearAppCallLog();
  AppCleanup();
  EXPECT_EQ(StepsLogged("AppCleanup "), Numbered("AppCleanup ", 10));
  EXPECT_EQ(kx::AppCallLog()[1], "finishExec") << "the execution systems stop first";
  EXPECT_TRUE(TempEntries().empty());
  EXPECT_EQ(TypeHeap(), nullptr);
  EXPECT_EQ(MainResChain(), 0);
  EXPECT_EQ(UtilityWindow(), nullptr);
  EXPECT_EQ(ScratchHeap(), nullptr);
}

// Everything AppInit made is taken down when a later step fails: the
// temporary files, the launch window and the execution systems too.
TEST_F(AppStart, AFailureAfterTheTemporaryFilesLeavesNothing) {
  Config(KX_MAIN_RSC);
  Start();
  AppNeighbourHooks().initCodeGen = []() -> MgErr { return mFullErr; };
  EXPECT_EQ(AppInit(), mFullErr);
  EXPECT_EQ(AppInitLastStep(), 35);
  EXPECT_TRUE(TempEntries().empty());
  EXPECT_EQ(LaunchWindow(), nullptr);
  const auto &log = kx::AppCallLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "finishExec"), log.end());
  EXPECT_EQ(MainResChain(), 0);
}

TEST_F(AppStart, AVersionOtherThanTheEnginesStopsWithBothNamed) {
  const std::string main = dir_ + "/main.rsc";
  Config(main);
  Start();
  for (uint32_t code : {0x05098098u, 0x04502042u, 0x85098099u}) {
    SCOPED_TRACE(code);
    CopyMainFile(main, {{"vers", 1, Vers(code)}});
    uInt8 mine[32], file[32];
    FormatVersionPStr(0x05098099, mine);
    FormatVersionPStr(static_cast<int32>(code), file);
    kx::ClearAppCallLog();
    EXPECT_EQ(AppInit(), 1);
    EXPECT_EQ(AppInitLastStep(), 5);
    ASSERT_FALSE(Alerts().empty());
    EXPECT_EQ(Alerts().back(), "Executable version (" + PText(mine) + ") doesn't match resource file (" + PText(file) +
                                   ").\nCheck your configuration.");
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_EQ(MainResChain(), 0);
  }
}

TEST_F(AppStart, AMissingMainFileIsAlerted) {
  Config(dir_ + "/nowhere.rsc");
  Start();
  EXPECT_EQ(AppInit(), fNotFound);
  EXPECT_EQ(AppInitLastStep(), 3);
  ASSERT_FALSE(Alerts().empty());
  EXPECT_EQ(Alerts().back(), "Unable to open resource files.");
}

// The banner: 'FLAG' 1000 non-zero chooses its item of list 11600 whatever
// the stage of 'vers' 2; zero takes the stage from 'vers' 2.
TEST_F(AppStart, ReleaseBannerAndFlags) {
  const std::vector<std::string> stages = {"release", "one", "two", "beta", "alpha", "development"};
  struct Case {
    int flag;  // -1: no 'FLAG' 1000
    uint32_t vers2;
    const char *banner;
    int raised;
  } cases[] = {
      {0, 0x05098099, "release", 0}, {0, 0x05096005, "beta", 0},  {0, 0x05094005, "alpha", 0},
      {0, 0x05092005, "development", 0}, {0, 0x05091005, "release", 0}, {2, 0x05096005, "two", 0},
      {5, 0x05098099, "development", 0}, {-1, 0x05096005, "beta", 1},
  };
  const std::string main = dir_ + "/flags.rsc";
  Config(main);
  Start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.banner);
    std::vector<Rsrc> r = {{"vers", 1, Vers(0x05098099)}, {"vers", 2, Vers(c.vers2)}, {"STR#", 11600, StrList(stages)}};
    if (c.flag >= 0) r.push_back({"FLAG", 1000, {uInt8(c.flag)}});
    MakeFile(main, r);
    kx::ClearRaisedFailures();
    ASSERT_EQ(OpenEngineResFiles(), 0);
    ASSERT_EQ(ReadVersionResources(), 0);
    SetReleaseBanner();
    EXPECT_EQ(PText(ReleaseBanner()), c.banner);
    EXPECT_EQ(Count(kx::RaisedFailure::ManagerError), c.raised);
    CloseEngineResFiles();
  }
  // FlagResourceIsOff: the default when missing or empty, else bit 0 of the
  // first byte.
  struct Flag {
    std::vector<uInt8> bytes;
    bool present;
    Bool32 def, want;
  } flags[] = {{{}, false, 0, 0}, {{}, false, 1, 1}, {{}, true, 1, 1},       {{0x00}, true, 0, 1},
               {{0x01}, true, 1, 0}, {{0xFE}, true, 0, 1}, {{0x03, 0}, true, 1, 0}};
  for (const Flag &f : flags) {
    std::vector<Rsrc> r = {{"vers", 1, Vers(0x05098099)}};
    if (f.present) r.push_back({"FLAG", 1500, f.bytes});
    MakeFile(main, r);
    ASSERT_EQ(OpenEngineResFiles(), 0);
    EXPECT_EQ(FlagResourceIsOff(1500, f.def), f.want) << f.present << " " << f.bytes.size();
    CloseEngineResFiles();
  }
}

// The free space of the temporary folder, in kilobytes against the
// settings: the abort alert and 9, the warning alert and 0, or the query's
// failure alerted and returned.
TEST_F(AppStart, TemporaryFolderFreeSpace) {
  Config(KX_MAIN_RSC);
  Start();
  ASSERT_EQ(OpenEngineResFiles(), 0);
  struct Case {
    uint64_t freeBytes;
    int error;
    const char *settings;
    MgErr want;
    int item;  // the alert shown: 0 none, else the item of list 29370
  } cases[] = {
      {3000 * 1024, 0, "", 0, 0},
      {1999 * 1024, 0, "", 0, 2},
      {500 * 1024, 0, "", 0, 2},
      {499 * 1024, 0, "", 9, 1},
      {10 * 1024, 0, "warnMin=5\nabortMin=11\n", 9, 1},
      {10 * 1024, 0, "warnMin=11\nabortMin=10\n", 0, 2},
      // abortMin x 1024 beyond 32 bits must not wrap around to a small number.
      {uint64_t(1) << 40, 0, "abortMin=2147483647\n", 9, 1},
      {uint64_t(1) << 40, 0, "abortMin=-5\nwarnMin=-5\n", 0, 0},
      {0, EIO, "", fIOErr, 3},
  };
  Path folder = apptest::EnginePath(dir_ + "/tmp");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    std::ofstream(ini_, std::ios::trunc) << "[Kestrix]\n" << c.settings;
    kxplat::SetHostVolumeSpaceForTest(c.freeBytes, c.error);
    Settings().warnMin = 2000;
    Settings().abortMin = 500;
    kx::ClearRaisedFailures();
    EXPECT_EQ(CheckTempDiskSpace(folder), c.want);
    const std::vector<std::string> alerts = Alerts();
    ASSERT_EQ(alerts.size(), c.item ? 1u : 0u);
    if (c.item == 1) {
      EXPECT_NE(alerts[0].find("Free some space and start again"), std::string::npos) << alerts[0];
    }
    if (c.item == 2) {
      EXPECT_NE(alerts[0].find("Saving and building may fail"), std::string::npos) << alerts[0];
    }
    if (c.item == 3) {
      EXPECT_NE(alerts[0].find("cannot be read"), std::string::npos) << alerts[0];
    }
    if (c.item) {
      EXPECT_NE(alerts[0].find("C:"), std::string::npos) << "names the folder: " << alerts[0];
    }
  }
  FDisposePath(folder);
  CloseEngineResFiles();
}

TEST_F(AppStart, FreeSpaceCheckAtStartUpFollowsKey46) {
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    Config(KX_MAIN_RSC, check ? "" : "checkTempSpace=False\n");
    Start();
    kxplat::SetHostVolumeSpaceForTest(100 * 1024, 0);
    EXPECT_EQ(AppInit(), check ? 9 : 0);
    EXPECT_EQ(AppInitLastStep(), check ? 15 : 39);
    if (!check) AppCleanup();
    EXPECT_TRUE(TempEntries().empty());
    Stop();
  }
}

// A folder or link planted under the name the private folder would get is
// passed over; the temporary files are made inside a folder of this process
// only, and a file planted under a temporary file's name is never written.
TEST_F(AppStart, ThePrivateTemporaryFolderCannotBePlanted) {
  Config(KX_MAIN_RSC);
  Start();
  // The folder carries the process id, its files the process number.
  const std::string n = std::to_string(ProcessNumber());
  const std::string folder = dir_ + "/tmp/kxtemp" + std::to_string(::getpid()) + "-";
  fs::create_directory(folder + "0");
  std::ofstream(folder + "0/kxtr" + n + ".rsc") << "planted";
  fs::create_directory(dir_ + "/elsewhere");
  fs::create_directory_symlink(dir_ + "/elsewhere", folder + "1");
  ASSERT_EQ(AppInit(), 0);
  EXPECT_NE(TempResFile(0), 0);
  EXPECT_TRUE(fs::exists(folder + "2/kxtr" + n + ".rsc"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
  std::ifstream planted(folder + "0/kxtr" + n + ".rsc");
  std::string text;
  planted >> text;
  EXPECT_EQ(text, "planted");
  AppCleanup();
  EXPECT_FALSE(fs::exists(folder + "2"));
  EXPECT_TRUE(fs::exists(folder + "0"));
}

// A temporary resource file that cannot be made (here a file is planted
// under its name after the start) is refused with the error, reported once
// and not tried again; the planted file keeps its bytes, and the other file
// is made as usual.
TEST_F(AppStart, ATemporaryResourceFileThatCannotBeMadeIsRefusedOnce) {
  Config(KX_MAIN_RSC);
  Start();
  ASSERT_EQ(AppInit(), 0);
  const std::string n = std::to_string(ProcessNumber());
  const std::string planted = dir_ + "/tmp/" + TempEntries().at(0) + "/kxtl" + n + ".rsc";
  std::ofstream(planted) << "planted";
  kx::ClearRaisedFailures();
  kx::SetDebugging(true);
  MgErr made = 0;
  EXPECT_EQ(TempResFile(1, &made), 0);
  EXPECT_EQ(made, fDupPath);
  EXPECT_EQ(TempResFile(1, &made), 0);
  EXPECT_EQ(made, fDupPath);
  EXPECT_EQ(TempResFileIfOpen(1), 0);
  kx::SetDebugging(false);
  int reports = 0;
  for (const auto &f : kx::RaisedFailures())
    reports += f.text.find("creating temporary KXSB resource file") != std::string::npos;
  EXPECT_EQ(reports, 1);
  EXPECT_NE(TempResFile(0), 0);
  std::ifstream in(planted);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "planted");
  AppCleanup();
}

}  // namespace
