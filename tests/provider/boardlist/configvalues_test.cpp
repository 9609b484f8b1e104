// The dialogs' positions and the display modes in the Configuration key, and
// the check that adopts, makes or keeps a board's interface file.
#include <filesystem>
#include <fstream>

#include "boardlistfixture.h"
#include "winserver.h"

namespace {

using boardlisttest::BoardListTest;

// Checks values that pass through the Configuration key as text, and the interface file check by
// its status and the file left behind. Positions depend on the screen as well as the registry, so
// this fixture adds a single 1024 by 768 monitor to the board list's system. The window server is
// reset on both sides of a test, so no monitor setup carries over to the next one. The interface
// file test at the end needs no screen and uses the base fixture directly.
class ConfigValuesTest : public BoardListTest {
 protected:
  void SetUp() override {
    BoardListTest::SetUp();
    kxplat::ResetWindowServer();
    kxplat::SetMonitors({{kxplat::RECT{0, 0, 1024, 768}}});
  }
  void TearDown() override {
    kxplat::ResetWindowServer();
    BoardListTest::TearDown();
  }
};

// Each coordinate is checked by itself and becomes 0 when out of range, so "10,-1" loads as 10 and
// 0. The screen's size itself is still accepted: 1024,768 is kept and 1025,769 is not. A number
// too large for an int counts as out of range, not as unreadable text. Text without two numbers
// parted by a comma fails.
TEST_F(ConfigValuesTest, PositionsOutsideTheScreenLoadAsZero) {
  struct Row {
    const char *stored;
    bool loaded;
    int x, y;
  } rows[] = {
      {"-5,20000", true, 0, 0},     {"1024,768", true, 1024, 768}, {"1025,769", true, 0, 0},
      {"10,-1", true, 10, 0},       {" 7, 8", true, 7, 8},         {"99999999999,5", true, 0, 5},
      {"12", false, 0, 0},          {"x,1", false, 0, 0},          {"3;4", false, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.stored);
    SetName("DiagDlg", r.stored);
    // Starting from -1 shows that the outputs are set to 0 even when the load fails.
    int x = -1, y = -1;
    EXPECT_EQ(qvvyra::LoadPosition(qvvyra::kDiagDlgPosition, &x, &y), r.loaded);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
  }
  int x = -1, y = -1;
  EXPECT_FALSE(qvvyra::LoadPosition(qvvyra::kPropPagesPosition, &x, &y)) << "no value";
  EXPECT_EQ(x + y, 0);
  EXPECT_FALSE(qvvyra::LoadPosition(4, &x, &y)) << "no such kind";
}

TEST_F(ConfigValuesTest, PositionsAndModesAreWrittenUnderTheirNames) {
  EXPECT_TRUE(qvvyra::SavePosition(qvvyra::kDiagDlgPosition, 1, 2));
  // A negative position is stored as given, since the limits are applied on loading and not on
  // saving.
  EXPECT_TRUE(qvvyra::SavePosition(qvvyra::kMaxBufDlgPosition, -3, 4));
  EXPECT_TRUE(qvvyra::SavePosition(qvvyra::kHistDlgPosition, 5, 6));
  EXPECT_TRUE(qvvyra::SavePosition(qvvyra::kPropPagesPosition, 7, 8));
  // Kind 4 is past the four positions. The comparison of the whole key below also shows that it
  // wrote no value.
  EXPECT_FALSE(qvvyra::SavePosition(4, 0, 0));
  int mode = -1;
  // LoadMode writes 0 over the -1 when the value is absent, so the caller needs no default of its
  // own.
  qvvyra::LoadMode(qvvyra::kRefreshMode, &mode);
  EXPECT_EQ(mode, 0) << "no RefreshMode: the command is not offered";
  EXPECT_TRUE(qvvyra::SaveMode(qvvyra::kHistoLogMode, 1));
  EXPECT_TRUE(qvvyra::SaveMode(qvvyra::kRefreshMode, 3));
  EXPECT_EQ(Names(), (std::map<std::string, std::string>{{"DiagDlg", "1,2"},
                                                         {"MaxBufDlg", "-3,4"},
                                                         {"HistDlg", "5,6"},
                                                         {"PropPages", "7,8"},
                                                         {"HistoLogMode", "1"},
                                                         {"RefreshMode", "3"}}));
  qvvyra::LoadMode(qvvyra::kHistoLogMode, &mode);
  EXPECT_EQ(mode, 1);
  // Data that is not a number reads as mode 0, the same as a missing value.
  SetName("RefreshMode", "on");
  qvvyra::LoadMode(qvvyra::kRefreshMode, &mode);
  EXPECT_EQ(mode, 0);

  // Without the product's version nothing is read or written.
  kxplat::RegKey key;
  ASSERT_EQ(kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, qvvyra::kProductKey, 0, kxplat::kRegAllAccess, &key), 0);
  ASSERT_EQ(kxplat::RegDeleteValue(key, "CurrentVersion"), 0);
  kxplat::RegCloseKey(key);
  EXPECT_FALSE(qvvyra::SaveMode(qvvyra::kHistoLogMode, 0));
  int x = -1, y = -1;
  // "1,2" is still stored under the versioned key, but that key can no longer be found, so the
  // load fails.
  EXPECT_FALSE(qvvyra::LoadPosition(qvvyra::kDiagDlgPosition, &x, &y));
}

// Each row runs the check on one file and compares both the status and what is on disk afterwards.
// A usable file of the board's type keeps its contents and gets the new serial number; one of
// another type, an unreadable one or a missing one is made anew. A file that is locked or names a
// missing camera is kept as it was, and the status says why.
TEST_F(BoardListTest, ABoardsFileIsAdoptedMadeOrKept) {
  // The camera files new analog files name.
  for (auto [file, type, camera] : {std::tuple{"rs170.icd", 1u, 0u}, std::tuple{"ntsc.icd", 8u, 1u}}) {
    IMGR_OBJECT *h = nullptr;
    // Type 1 gets rs170.icd and type 8 gets ntsc.icd, the names expected in all four cameras of
    // the new analog files below.
    ASSERT_EQ(imgrNewCamera(&h, type, camera), 0u);
    ASSERT_EQ(imgrSaveCamera(h, file), 0u);
    imgrDispose(h);
  }
  MakeInterface("same.iid", 8, 0x1);     // the board's family, an old serial
  MakeInterface("other.iid", 64, 0x2);   // another family
  WriteData("junk.iid", "not an interface file\n");
  MakeInterface("held.iid", 1, 0x3);
  MakeInterface("lost.iid", 1, 0x4, "gone.icd");  // its camera file is not installed
  IMGR_OBJECT *holder = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&holder, "held"), 0u);
  ASSERT_EQ(imgrLock(holder), 0u);

  struct Row {
    const char *file;
    std::uint32_t type, serial, status;
    FileRecord after;  // as read back; the status of the read is checked apart
  } rows[] = {
      {"same.iid", 8, 0x61, 0, {8, 0x61, 0x61, "same", {"", "", "", ""}}},
      {"other.iid", 1, 0x52, 0, {1, 0x52, 0x52, "other", {"rs170.icd", "rs170.icd", "rs170.icd", "rs170.icd"}}},
      {"junk.iid", 64, 0x74, 0, {64, 0x74, 0, "junk", {"", "", "", ""}}},
      {"new2861.iid", 8, 0x62, 0, {8, 0x62, 0x62, "new2861", {"ntsc.icd", "ntsc.icd", "ntsc.icd", "ntsc.icd"}}},
      {"held.iid", 1, 0x53, kVyraLockedElsewhere, {1, 0x3, 0x3, "held", {"", "", "", ""}}},
      {"lost.iid", 1, 0x54, kVyraCameraInvalid, {1, 0x4, 0x4, "lost", {"", "", "", ""}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.file);
    EXPECT_EQ(qvvyra::AdoptOrCreateInterfaceFile({r.file, r.serial, r.type}), r.status);
    // The lock has to last through the check and end before the read-back, which opens the same
    // file.
    if (std::string(r.file) == "held.iid") imgrDispose(holder);
    FileRecord got;
    // The result is not tested because lost.iid opens with an error status and still yields a
    // record. FileRecord is filled before that status is turned into false.
    ReadInterface(r.file, &got);
    EXPECT_EQ(std::tie(got.type, got.serial, got.analogSerial, got.name),
              std::tie(r.after.type, r.after.serial, r.after.analogSerial, r.after.name));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(got.cameras[c], r.after.cameras[c]) << "camera " << c;
  }
  // The kept file still names its camera: only the open cleared it.
  std::ifstream lost(DataFile("lost.iid"));
  // Read as plain text, because opening it through the library would show the camera as empty
  // again.
  std::string text((std::istreambuf_iterator<char>(lost)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("gone.icd"), std::string::npos);
}

}  // namespace
