// The utility's settings in "vyraconfig.ini": defaults on a first start, the
// twelve keys and ten last-interface slots written at exit, kept values,
// values that do not fit, and the section the board list shares.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "imgr.h"
#include "interfaceenum.h"
#include "machine.h"
#include "registrytext.h"
#include "settings.h"
#include "testenv.h"
#include "vyraconfig.h"

namespace {

namespace fs = std::filesystem;
using vyraconfig::LastInterfaceTable;
using vyraconfig::UtilitySettings;

// Gives each test its own Windows folder under a temporary root, so that the profile is read and
// written there and starts out missing unless WriteIni makes it.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kxtest::MakeTempFolder("vyraconfig");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/WINDOWS");
    env_ = std::make_unique<kxtest::ScopedEnv>("KX_WINDOWS_DIR", "C:" + root_ + "/WINDOWS");
  }
  // The variable is dropped before the folder it points into. The error code keeps a failed
  // removal from throwing out of the teardown.
  void TearDown() override {
    env_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string IniPath() const { return root_ + "/WINDOWS/vyraconfig.ini"; }
  // Binary mode keeps the carriage returns, which the expected texts spell out. A missing file
  // reads as an empty string.
  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Replaces the whole file; nothing of an earlier text remains.
  void WriteIni(const std::string &text) const { std::ofstream(IniPath(), std::ios::binary) << text; }

  // An application object that only reads and writes the profile.
  struct App : kxmfc::CWinApp {
    // The profile's file name comes from this name, which is how the settings land in the file
    // IniPath gives.
    App() { m_strExeName = vyraconfig::kProfileName; }
  };

  std::string root_;
  std::unique_ptr<kxtest::ScopedEnv> env_;
};

// Compared as one text with the written file, so the order of the keys, the line ends and the
// empty LastBMPPath all count.
constexpr char kDefaultSettings[] =
    "[Settings]\r\nLastBMPPath=\r\nARRange=8\r\nAutoSnap=0\r\nAutoExpThresh1=169\r\nAutoExpThresh2=255\r\n"
    "HistoLogMode=0\r\nOnBoard=0\r\nNbRingBuffers=2\r\nIConfPos=0,0\r\nVidWinPos=0,0\r\nHistPos=0,0\r\n"
    "DiagPos=0,0\r\n";

TEST_F(Profile, AFirstExitWritesEveryKeyWithItsDefault) {
  App app;
  UtilitySettings s;
  LastInterfaceTable t;
  s.autoSnap = 7;  // whatever was there goes
  vyraconfig::LoadSettings(app, &s, &t);
  EXPECT_EQ(std::make_tuple(s.autoRangeRange, s.autoSnap, s.autoExpThresh1, s.autoExpThresh2, s.histoLogMode,
                            s.onBoard, s.nbRingBuffers),
            std::make_tuple(8, 0, 169, 255, 0, 0, 2));
  EXPECT_STREQ(s.lastBmpPath, "");
  EXPECT_EQ(s.diagnostics.x + s.diagnostics.y + s.mainWindow.x + s.histogram.y + s.videoWindow.x, 0);
  EXPECT_FALSE(fs::exists(IniPath())) << "loading writes nothing";

  // Marks slot 0 as used. Saving writes serial and name for used slots only; the other nine come
  // out as "0,".
  ASSERT_TRUE(t.Assign(0, 4660, "img0.iid"));
  vyraconfig::SaveSettings(app, s, t);
  std::string expected = kDefaultSettings;
  expected += "[LastInterface]\r\nImg0=4660,img0.iid\r\n";
  for (int i = 1; i < 10; ++i) expected += "Img" + std::to_string(i) + "=0,\r\n";
  EXPECT_EQ(ReadIni(), expected);
}

TEST_F(Profile, KeptValuesSurviveAndBoardsNotSeenAreCleared) {
  // The keys differ on purpose: "img0" in lower case is found as slot 0, "HistPos=-7" lacks its
  // second number, "Img3" lacks its comma, and "img12" lies beyond the ten slots.
  WriteIni("[More]\r\nx=y\r\n[Settings]\r\nLastBMPPath=C:\\images\\\r\nARRange=12\r\nAutoExpThresh1=100\r\n"
           "AutoExpThresh2=-4\r\nHistoLogMode=1\r\nNbRingBuffers=5\r\nDiagPos=5,6\r\nHistPos=-7\r\n"
           "[LastInterface]\r\nimg0=77,gone.iid\r\nImg3=img3.iid\r\nimg12=5,other\r\n");
  App app;
  UtilitySettings s;
  LastInterfaceTable t;
  vyraconfig::LoadSettings(app, &s, &t);
  EXPECT_STREQ(s.lastBmpPath, "C:\\images\\");
  EXPECT_EQ(std::make_tuple(s.autoRangeRange, s.autoExpThresh1, s.autoExpThresh2, s.histoLogMode, s.nbRingBuffers),
            std::make_tuple(12, 100, -4, 1, 5));
  EXPECT_EQ(std::make_pair(s.diagnostics.x, s.diagnostics.y), std::make_pair(5, 6));
  EXPECT_EQ(std::make_pair(s.histogram.x, s.histogram.y), std::make_pair(-7, 0)) << "what was read stays";
  EXPECT_EQ(t.entries[0].serial, 77u);
  EXPECT_STREQ(t.entries[0].fileName, "gone.iid");
  EXPECT_EQ(t.entries[3].serial, 0u) << "no comma: the whole text is the name";
  EXPECT_STREQ(t.entries[3].fileName, "img3.iid");
  // Loading fills in serial and name but marks no slot as used; that takes an Assign for a board
  // found in this run.
  for (const auto &e : t.entries) EXPECT_EQ(e.used, 0u);

  vyraconfig::SaveSettings(app, s, t);
  const std::string ini = ReadIni();
  // Slot 0 was read as 77 but never assigned, so it is written back as "0," under the key's old
  // spelling. The foreign section and "img12" pass through unchanged.
  for (const char *line : {"[More]\r\nx=y\r\n", "LastBMPPath=C:\\images\\\r\n", "ARRange=12\r\n",
                           "AutoExpThresh2=-4\r\n", "HistoLogMode=1\r\n", "DiagPos=5,6\r\n", "HistPos=-7,0\r\n",
                           "img0=0,\r\n", "Img3=0,\r\n", "img12=5,other\r\n", "Img9=0,\r\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
}

TEST_F(Profile, ValuesThatDoNotFitReadAsTheirDefaults) {
  // The path has 334 characters. The names of 300 and 259 characters lie on either side of the
  // limit, as 259 is the longest that fits.
  WriteIni("[Settings]\r\nLastBMPPath=C:\\" + std::string(330, 'p') + "\\\r\n[LastInterface]\r\nImg1=9," +
           std::string(300, 'n') + "\r\nImg2=3," + std::string(259, 'k') + "\r\n");
  App app;
  UtilitySettings s;
  LastInterfaceTable t;
  vyraconfig::LoadSettings(app, &s, &t);
  EXPECT_STREQ(s.lastBmpPath, "");
  // A name too long discards the whole entry: the serial 9 is readable, yet the slot reads as 0.
  EXPECT_EQ(t.entries[1].serial, 0u);
  EXPECT_STREQ(t.entries[1].fileName, "");
  EXPECT_EQ(t.entries[2].serial, 3u);
  EXPECT_EQ(std::string(t.entries[2].fileName), std::string(259, 'k'));
  // One character more than the name accepted above. Both refused calls leave the table as it was,
  // so slot 0 stays unused.
  EXPECT_FALSE(t.Assign(0, 1, std::string(260, 'x')));
  EXPECT_FALSE(t.Assign(10, 1, "img10.iid")) << "ten slots";
  EXPECT_EQ(t.entries[0].used, 0u);
}

// The text is split at its first comma, so "12,a,b" gives the name "a,b"; without a comma all of
// it is the name. A serial that is no number reads as 0, leading blanks are skipped, and "-1"
// wraps to 0xFFFFFFFF.
TEST(LastInterfaceValues, ReadAsSerialCommaName) {
  struct Row {
    const char *text;
    std::uint32_t serial;
    const char *name;
  } rows[] = {
      {"4660,img0.iid", 4660, "img0.iid"}, {"0,", 0, ""},           {"img0.iid", 0, "img0.iid"},
      {"12,a,b", 12, "a,b"},               {"4294967295,x", 0xFFFFFFFFu, "x"},
      {"x,y", 0, "y"},                     {" 7,z", 7, "z"},        {"-1,n", 0xFFFFFFFFu, "n"},
      {"", 0, ""},
  };
  for (const Row &r : rows) {
    // Starts at 99 so that a row expecting 0 proves the serial was written.
    std::uint32_t serial = 99;
    std::string name;
    EXPECT_TRUE(vyraconfig::ParseLastInterface(r.text, &serial, &name)) << r.text;
    EXPECT_EQ(serial, r.serial) << r.text;
    EXPECT_EQ(name, r.name) << r.text;
  }
  std::uint32_t serial = 0;
  std::string name;
  // Only the length of the name makes the parse fail; an unreadable serial, as in "x,y", still
  // succeeds.
  EXPECT_FALSE(vyraconfig::ParseLastInterface("1," + std::string(260, 'n'), &serial, &name));
}

// The board list and the utility write the same file: neither loses the
// other's section.
TEST_F(Profile, TheBoardListAndTheUtilityKeepEachOthersSections) {
  for (const char *folder : {"DATA", "reg", "ipc"}) fs::create_directories(root_ + "/" + folder);
  fs::permissions(root_ + "/reg", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(root_ + "/ipc", fs::perms::owner_all, fs::perm_options::replace);
  // These must be set before the registry text is written and the machine is built, and stay set
  // through the final detach, since they last until the end of the test body.
  kxtest::ScopedEnv registry("KX_REGISTRY_ROOT", root_ + "/reg"), ipc("KX_IPC_DIR", root_ + "/ipc"),
      install("QVVYRAPATH", "C:" + root_);
  ImgrProcessDetach();
  regtest::SetText(qvvyra::kProductKey, "CurrentVersion", "2.2");
  kxmachine::MachineSetup setup;
  setup.driver = setup.library = setup.testClock = true;
  // The last number is the board's serial, 4660, which comes back below in slot 0.
  setup.boards = {{0x2874, 4, 4660}};
  kxmachine::SimulatedMachine machine(setup);
  ASSERT_EQ(machine.Problem(), "");

  { qvvyra::CVyraInterfaceEnum list; }
  App app;
  UtilitySettings s;
  LastInterfaceTable t;
  // The list object has already written its entry when it went out of scope. It stores the name as
  // "img0", without the extension the utility adds.
  vyraconfig::LoadSettings(app, &s, &t);
  EXPECT_EQ(t.entries[0].serial, 4660u);
  EXPECT_STREQ(t.entries[0].fileName, "img0");
  s.autoSnap = 1;
  ASSERT_TRUE(t.Assign(0, 4660, "img0.iid"));
  vyraconfig::SaveSettings(app, s, t);
  // The key keeps the case the file gave it.
  EXPECT_NE(ReadIni().find("img0=4660,img0.iid\r\n"), std::string::npos) << ReadIni();

  { qvvyra::CVyraInterfaceEnum list; }
  // The second list has put its own form of the name back into slot 0, while the settings saved in
  // between are still there.
  const std::string ini = ReadIni();
  EXPECT_NE(ini.find("AutoSnap=1\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("NbRingBuffers=2\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("img0=4660,img0\r\n"), std::string::npos) << ini;
  // Had the utility written its own spelling "Img0" beside the list's "img0", the file would hold
  // two entries for one slot.
  EXPECT_EQ(ini.find("Img0="), std::string::npos) << "one key, whatever its case";
  ImgrProcessDetach();
}

}  // namespace
