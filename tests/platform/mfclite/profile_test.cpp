// The application's profile: values written and read back through the INI
// file in the Windows folder, other sections and lines kept, the
// recent-file list, and the temporary folder's text.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "afxwin.h"
#include "testenv.h"

using namespace kxmfc;

namespace {

// Checks how a CWinApp keeps settings in an INI file by working on it from both sides: through the
// profile calls, and through raw text that Write plants and FileText reads back. Each test has its
// own windows_ folder, which KX_WINDOWS_DIR names with "C:" in front of the host path. Members are
// constructed in the order declared, so the folder exists before env_ names it and the variable is
// set before app_ is built. The last test does without the fixture and checks GetTempPathA against
// TMPDIR.
class Profile : public testing::Test {
 protected:
  // A file that cannot be opened gives an empty string, not an error.
  std::string FileText() {
    std::ifstream in(windows_.Path() + "/VyraConfig.ini");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The stream is a temporary, so the text is flushed and closed by the end of the statement,
  // before the application reads it. Earlier content is replaced.
  void Write(const std::string &text) { std::ofstream(windows_.Path() + "/VyraConfig.ini") << text; }

  kxtest::TempFolder windows_{"kxwin"};
  kxtest::ScopedEnv env_{"KX_WINDOWS_DIR", "C:" + windows_.Path()};
  CWinApp app_{"VyraConfig"};
};

TEST_F(Profile, ValuesRoundTripThroughTheFileInTheWindowsFolder) {
  EXPECT_EQ(app_.ProfilePath(), "C:" + windows_.Path() + "\\VyraConfig.ini");
  // A first start: no file, every read gives its default.
  EXPECT_EQ(app_.GetProfileInt("Settings", "ARRange", 8), 8u);
  EXPECT_STREQ(app_.GetProfileString("Settings", "IConfPos", "0,0"), "0,0");
  EXPECT_STREQ(app_.GetProfileString("Settings", "LastBMPPath"), "");

  struct Row {
    const char *section, *key, *written;
    int number;  // WriteProfileInt when `written` is null
  };
  const std::vector<Row> rows = {
      {"Settings", "LastBMPPath", "C:\\images\\", 0},
      {"Settings", "ARRange", nullptr, 12},
      {"Settings", "AutoExpThresh1", nullptr, -5},
      {"Settings", "IConfPos", "120,44", 0},
      {"LastInterface", "Img0", "4660,img0.iid", 0},
      {"LastInterface", "Img1", "0,", 0},
  };
  // All rows are written before the first is read, so a write that damaged an earlier entry would
  // show.
  for (const Row &r : rows) {
    if (r.written) EXPECT_TRUE(app_.WriteProfileString(r.section, r.key, r.written)) << r.key;
    else EXPECT_TRUE(app_.WriteProfileInt(r.section, r.key, r.number)) << r.key;
  }
  for (const Row &r : rows) {
    // The defaults "?" and 99 differ from every written value, so a lost entry cannot pass as a
    // read one. The cast to int brings -5 back from the unsigned result.
    if (r.written) EXPECT_STREQ(app_.GetProfileString(r.section, r.key, "?"), r.written) << r.key;
    else EXPECT_EQ(static_cast<int>(app_.GetProfileInt(r.section, r.key, 99)), r.number) << r.key;
  }
  // Keys and sections match without regard to case; a text that is no
  // number reads as 0, a leading number as itself.
  EXPECT_STREQ(app_.GetProfileString("lastinterface", "IMG0"), "4660,img0.iid");
  // Reading stops at the comma of "120,44". The default 7 stands for a missing entry only, not for
  // a text without a number.
  EXPECT_EQ(app_.GetProfileInt("Settings", "IConfPos", 7), 120u);
  EXPECT_EQ(app_.GetProfileInt("Settings", "LastBMPPath", 7), 0u);
  // A null value removes the entry.
  EXPECT_TRUE(app_.WriteProfileString("Settings", "ARRange", nullptr));
  // The default 8 comes back, not the 12 written above.
  EXPECT_EQ(app_.GetProfileInt("Settings", "ARRange", 8), 8u);
  EXPECT_FALSE(app_.WriteProfileString("Settings", nullptr, nullptr)) << "whole sections are not removed here";
}

TEST_F(Profile, OtherSectionsAndLinesAreKept) {
  // The file has img0 in lower case and no [Settings], so the first write must change an entry and
  // the second must add a section.
  Write("; written by another program\n[LastInterface]\nimg0=1,a.iid\nImg7=77,x.iid\n\n[Other]\nKeep=me\n");
  EXPECT_TRUE(app_.WriteProfileString("LastInterface", "Img0", "4660,img0.iid"));
  EXPECT_TRUE(app_.WriteProfileInt("Settings", "OnBoard", 1));
  const std::string text = FileText();
  EXPECT_NE(text.find("; written by another program"), std::string::npos) << text;
  EXPECT_NE(text.find("img0=4660,img0.iid"), std::string::npos) << "the entry changed in place, in its case: " << text;
  EXPECT_NE(text.find("Img7=77,x.iid"), std::string::npos) << text;
  const std::size_t other = text.find("[Other]"), keep = text.find("Keep=me"), settings = text.find("[Settings]"),
                    onBoard = text.find("OnBoard=1");
  // npos is the largest size, so once onBoard is known to be found, the chain of comparisons below
  // also proves that the other three were.
  ASSERT_NE(onBoard, std::string::npos) << text;
  EXPECT_TRUE(other < keep && keep < settings && settings < onBoard) << "a new section at the end: " << text;
}

TEST_F(Profile, TheRecentFileListComesAndGoesWithTheProfile) {
  Write("[Recent File List]\nFile1=C:\\data\\img0.iid\nFile2=C:\\data\\img1.iid\n");
  app_.LoadStdProfileSettings(4);
  EXPECT_EQ(app_.RecentFiles(), (std::vector<std::string>{"C:\\data\\img0.iid", "C:\\data\\img1.iid"}));
  // The list holds four names, newest first. IMG1.IID matches the loaded img1.iid despite its case
  // and replaces it at the front, and adding c.iid pushes img0.iid off the end.
  for (const char *name : {"C:\\data\\a.iid", "C:\\DATA\\IMG1.IID", "C:\\data\\b.iid", "C:\\data\\c.iid"})
    app_.AddToRecentFileList(name);
  EXPECT_EQ(app_.RecentFiles(), (std::vector<std::string>{"C:\\data\\c.iid", "C:\\data\\b.iid", "C:\\DATA\\IMG1.IID",
                                                          "C:\\data\\a.iid"}));
  app_.ExitInstance();
  EXPECT_STREQ(app_.GetProfileString("Recent File List", "File4"), "C:\\data\\a.iid");
  EXPECT_STREQ(app_.GetProfileString("Recent File List", "File1"), "C:\\data\\c.iid");
}

TEST(TempPath, TheTemporaryFolderAsEngineTextWithItsSeparator) {
  kxtest::TempFolder tmp("kxtmp");
  kxtest::ScopedEnv env("TMPDIR", tmp.Path());
  char buffer[260] = {};
  const DWORD n = GetTempPathA(sizeof buffer, buffer);
  const std::string want = "C:" + std::string(tmp.Path()) + "\\";
  std::string expected = want;
  for (char &c : expected)
    if (c == '/') c = '\\';
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(n, expected.size());
  // Success returns the length without the terminating null, a short buffer the size including it:
  // 9 and 10 for "C:\tmp\x\".
  EXPECT_EQ(GetTempPathA(4, buffer), expected.size() + 1) << "too small: the size needed";
  EXPECT_EQ(GetTempPathA(0, nullptr), expected.size() + 1);
}

}  // namespace
