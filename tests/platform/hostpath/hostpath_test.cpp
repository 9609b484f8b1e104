/*
 * Checks path translation in both directions between drive or share text and host paths, by a
 * table of mapped folders. Tests fill the table through SetDriveFolder, SetShareFolder or the
 * environment, and since it belongs to the whole process the fixture resets it around every test.
 * ToHost and ToEngine make the call, check its status and return the text, so a refused path can
 * be seen to leave its output alone. The tree Docs/Sub/File.VI has mixed case on purpose: asking
 * for it in other spellings shows whether the host's own names are found.
 */
#include "hostpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testenv.h"

using namespace kxplat;
namespace fs = std::filesystem;

namespace {

class HostPath : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KX_SHARES");
    // A drive set in the environment of whoever runs the tests would change the answers. The
    // variables have to go before the reset, because the reset reads them again.
    for (char c = 'A'; c <= 'Z'; ++c) unsetenv((std::string("KX_DRIVE_") + c).c_str());
    ResetHostPathMappings();
    std::string tmpl_text = kxtest::TempRoot() + "/hostpathXXXXXX";
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/Docs/Sub");
    std::ofstream(dir_ + "/Docs/Sub/File.VI") << "x";
  }
  // C and Q are the only drive variables a test here sets. The last reset drops both what came
  // from them and what was mapped by calls.
  void TearDown() override {
    fs::remove_all(dir_);
    unsetenv("KX_SHARES");
    unsetenv("KX_DRIVE_C");
    unsetenv("KX_DRIVE_Q");
    ResetHostPathMappings();
  }
  // The output starts as "unchanged" and is returned even on failure, so a caller can compare it
  // to see that a refusal wrote nothing. The check is an EXPECT because gtest's ASSERT works only
  // in functions returning void.
  std::string ToHost(std::string_view text, HostPathStatus want = HostPathStatus::ok) {
    std::string out = "unchanged";
    EXPECT_EQ(EngineTextToHost(text, &out), want) << text;
    return out;
  }
  std::string ToEngine(std::string_view host, HostPathStatus want = HostPathStatus::ok) {
    std::string out = "unchanged";
    EXPECT_EQ(HostToEngineText(host, &out), want) << host;
    return out;
  }
  std::string dir_;
};

TEST_F(HostPath, DriveCIsTheRootByDefaultAndOtherDrivesAreNotFound) {
  // With nothing set, C stands for the host's root folder, so every absolute host path has a drive
  // form.
  EXPECT_EQ(MappedDrives(), std::vector<char>{'C'});
  EXPECT_EQ(ToHost("C:\\"), "/");
  EXPECT_EQ(ToHost("c:"), "/");
  EXPECT_EQ(ToHost("C:\\home\\me\\a.vi"), "/home/me/a.vi");
  EXPECT_EQ(ToHost("D:\\x", HostPathStatus::notMapped), "unchanged");
  EXPECT_EQ(ToHost("\\\\srv\\share\\x", HostPathStatus::notMapped), "unchanged");
  EXPECT_EQ(ToEngine("/"), "C:\\");
  EXPECT_EQ(ToEngine("/home/me/a.vi"), "C:\\home\\me\\a.vi");
}

TEST_F(HostPath, TextFormsAndBadForms) {
  ASSERT_TRUE(SetDriveFolder('d', dir_));
  // Text without a separator after the colon still starts at the drive's root. A step up at the
  // root stays there: from Docs the first ".." reaches the root, two more change nothing, and Docs
  // is entered again.
  struct Case {
    const char *text;
    std::string host;
  } cases[] = {
      {"D:\\Docs\\Sub", dir_ + "/Docs/Sub"},
      {"D:/Docs/Sub/", dir_ + "/Docs/Sub"},       // forward slashes, trailing separator
      {"D:\\\\Docs\\.\\Sub", dir_ + "/Docs/Sub"},  // repeated separators, "." steps
      {"D:Docs\\Sub", dir_ + "/Docs/Sub"},
      {"D:\\Docs\\..\\..\\..\\Docs", dir_ + "/Docs"},  // never above the drive's root
      {"D:\\..", dir_},
  };
  for (const Case &c : cases) EXPECT_EQ(ToHost(c.text), c.host) << c.text;
  // None of these names a full place: there is no drive, a letter too many, a digit for a letter,
  // or a server without a share.
  for (const char *bad : {"", "relative\\x", "\\rooted", "DD:\\x", "1:\\x", "\\\\srv", "\\\\srv\\"})
    ToHost(bad, HostPathStatus::badForm);
  // The length is given because the text has a zero byte inside; a plain C string would end at
  // "C:\a" and pass as a good path.
  ToHost(std::string_view("C:\\a\0b", 6), HostPathStatus::badForm);
}

TEST_F(HostPath, NamesInAnotherCaseAreFoundWithoutRegardToCase) {
  ASSERT_TRUE(SetDriveFolder('D', dir_));
  EXPECT_EQ(ToHost("D:\\docs\\SUB\\file.vi"), dir_ + "/Docs/Sub/File.VI");
  // A missing name is kept as written, and so is everything below it.
  EXPECT_EQ(ToHost("D:\\DOCS\\New\\Sub"), dir_ + "/Docs/New/Sub");
  // The exact spelling wins; of several other spellings the first in byte order.
  fs::create_directories(dir_ + "/docs");
  fs::create_directories(dir_ + "/dOcs");
  EXPECT_EQ(ToHost("D:\\docs"), dir_ + "/docs");
  // Docs, dOcs and docs all exist now and none is spelled DOCS. An upper case D sorts before a
  // lower case one, so Docs is chosen.
  EXPECT_EQ(ToHost("D:\\DOCS"), dir_ + "/Docs");
}

// A path that exists as written takes one look, and a new name in a folder
// that exists as written looks only at that folder; both must still spell
// every name as the host does, whatever lies on the way.
TEST_F(HostPath, EveryMixOfExactAndOtherCaseNamesResolvesAsTheHostSpellsThem) {
  ASSERT_TRUE(SetDriveFolder('D', dir_));
  // The answers keep the link's own name, Docs/Link, and do not replace it with the folder it
  // points to.
  fs::create_directory_symlink(dir_ + "/Docs/Sub", dir_ + "/Docs/Link");
  // The link itself is listed in Docs but cannot be entered, so the names below it stay as
  // written.
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/Docs/Dangling");
  struct Case {
    const char *text;
    std::string host;
  } cases[] = {
      {"D:\\Docs\\Sub\\File.VI", dir_ + "/Docs/Sub/File.VI"},       // all as written
      {"D:\\Docs\\Sub\\file.vi", dir_ + "/Docs/Sub/File.VI"},       // the file in another case
      {"D:\\Docs\\Sub\\new.vi", dir_ + "/Docs/Sub/new.vi"},         // a file about to be made
      {"D:\\docs\\sub\\File.VI", dir_ + "/Docs/Sub/File.VI"},       // the folders in another case
      {"D:\\docs\\sub\\new.vi", dir_ + "/Docs/Sub/new.vi"},
      {"D:\\Docs\\Link\\FILE.vi", dir_ + "/Docs/Link/File.VI"},     // through a link to a folder
      {"D:\\Docs\\link\\File.VI", dir_ + "/Docs/Link/File.VI"},
      {"D:\\Docs\\Dangling\\x", dir_ + "/Docs/Dangling/x"},         // below a link to nothing
      {"D:\\Docs\\Sub\\File.VI\\x", dir_ + "/Docs/Sub/File.VI/x"},  // below a plain file
      {"D:\\docs", dir_ + "/Docs"},                                 // one name
      {"D:\\nothing", dir_ + "/nothing"},
  };
  for (const Case &c : cases) EXPECT_EQ(ToHost(c.text), c.host) << c.text;
  // A file made or removed meanwhile is seen at once.
  std::ofstream(dir_ + "/Docs/Sub/NEW.VI") << "y";
  EXPECT_EQ(ToHost("D:\\Docs\\Sub\\new.vi"), dir_ + "/Docs/Sub/NEW.VI");
  fs::remove(dir_ + "/Docs/Sub/NEW.VI");
  EXPECT_EQ(ToHost("D:\\Docs\\Sub\\new.vi"), dir_ + "/Docs/Sub/new.vi");
}

TEST_F(HostPath, SharesMapOnlyWhereSetAndCompareWithoutCase) {
  // The trailing slash of the folder is dropped, and the spelling "Srv" and "Share" is kept for
  // text made from host paths, while lookups ignore case.
  ASSERT_TRUE(SetShareFolder("Srv", "Share", dir_ + "/Docs/"));
  EXPECT_EQ(ToHost("\\\\SRV\\share\\sub\\file.vi"), dir_ + "/Docs/Sub/File.VI");
  EXPECT_EQ(ToHost("//srv/share"), dir_ + "/Docs");
  // A step up cannot leave the share: at its root ".." changes nothing, so x is looked for in Docs
  // itself.
  EXPECT_EQ(ToHost("\\\\srv\\share\\..\\x"), dir_ + "/Docs/x");
  EXPECT_EQ(ToHost("\\\\srv\\other\\x", HostPathStatus::notMapped), "unchanged");
  EXPECT_EQ(ToEngine(dir_ + "/Docs/Sub"), "\\\\Srv\\Share\\Sub");
  EXPECT_EQ(ToEngine(dir_ + "/Docs"), "\\\\Srv\\Share");
  // An empty folder removes the mapping, and the names are matched without case here too.
  ASSERT_TRUE(SetShareFolder("srv", "share", ""));
  EXPECT_EQ(ToHost("\\\\srv\\share\\x", HostPathStatus::notMapped), "unchanged");
  // Refused settings: an empty server, a separator inside a name, a folder that is not absolute,
  // and a drive that is not a letter.
  EXPECT_FALSE(SetShareFolder("", "share", "/x"));
  EXPECT_FALSE(SetShareFolder("s\\v", "share", "/x"));
  EXPECT_FALSE(SetShareFolder("srv", "share", "relative"));
  EXPECT_FALSE(SetDriveFolder('1', "/x"));
  EXPECT_FALSE(SetDriveFolder('E', "relative"));
}

TEST_F(HostPath, HostPathsBecomeEngineTextByTheMostSpecificMapping) {
  ASSERT_TRUE(SetDriveFolder('D', dir_));
  // C covers this path as well, through the root, but D's folder is the longer match and wins.
  EXPECT_EQ(ToEngine(dir_ + "/Docs/Sub/File.VI"), "D:\\Docs\\Sub\\File.VI");
  EXPECT_EQ(ToEngine(dir_), "D:\\");
  // The path is tidied as text: there is no x in Docs, yet "x/.." simply falls away.
  EXPECT_EQ(ToEngine(dir_ + "//Docs/./x/../Sub/"), "D:\\Docs\\Sub");
  // The same place through the root drive comes back in its specific form.
  std::string host = ToHost("C:" + dir_ + "/Docs");
  EXPECT_EQ(ToEngine(host), "D:\\Docs");
}

TEST_F(HostPath, HostToEngineToHostIsLossless) {
  ASSERT_TRUE(SetDriveFolder('D', dir_));
  ASSERT_TRUE(SetShareFolder("srv", "share", dir_ + "/Docs/Sub"));
  // The list has the awkward names: a colon, bytes that are not valid UTF-8, and 255 characters,
  // the longest name that still has an engine form. It also crosses three mappings, the root, D
  // and the share inside D.
  for (std::string host : {std::string("/"), std::string("/usr/lib/x y.txt"), dir_, dir_ + "/Docs",
                           dir_ + "/Docs/Sub/File.VI", dir_ + "/Docs/Sub/new:name", dir_ + "/\xe9t\xe9",
                           std::string("/a/") + std::string(255, 'n')}) {
    std::string text = ToEngine(host);
    EXPECT_EQ(ToHost(text), host) << text;
  }
}

TEST_F(HostPath, HostNamesWithoutAnEngineFormAreRefused) {
  // A backslash within a host name would be read back as a separator, and so lead to a different
  // file.
  ToEngine("/a/back\\slash", HostPathStatus::notRepresentable);
  ToEngine("/a/" + std::string(256, 'n'), HostPathStatus::notRepresentable);
  // Without C nothing covers /etc any more, which is a different refusal from a name that cannot
  // be written.
  ASSERT_TRUE(SetDriveFolder('C', ""));
  ToEngine("/etc", HostPathStatus::notMapped);
}

TEST_F(HostPath, RelativeHostPathsStartAtTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is saved here and put back at the end,
  // before TearDown removes the folder the test stands in.
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir((dir_ + "/Docs").c_str()), 0);
  EXPECT_EQ(ToEngine("Sub/File.VI"), "C:" + ToEngine(dir_).substr(2) + "\\Docs\\Sub\\File.VI");
  std::string text;
  ASSERT_EQ(CurrentFolderText(&text), HostPathStatus::ok);
  EXPECT_EQ(ToHost(text), dir_ + "/Docs");
  // Only the table changes, not the current folder, yet its text moves from the C form to the
  // shorter D form.
  ASSERT_TRUE(SetDriveFolder('D', dir_));
  ASSERT_EQ(CurrentFolderText(&text), HostPathStatus::ok);
  EXPECT_EQ(text, "D:\\Docs");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(HostPath, CommandLinePathsBecomeEngineText) {
  ASSERT_TRUE(SetDriveFolder('D', dir_));
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Text already in engine form is only rewritten, not looked up: the share is not mapped here and
  // still passes, and the "c" keeps its case. Host paths do need a mapping.
  struct Case {
    std::string argument, text;
  } cases[] = {
      {"C:\\a\\b.vi", "C:\\a\\b.vi"},                   // engine forms stay
      {"c:/a/b.vi", "c:\\a\\b.vi"},                       // with their slashes turned
      {"//srv/share/x", "\\\\srv\\share\\x"},
      {dir_ + "/Docs/Sub/File.VI", "D:\\Docs\\Sub\\File.VI"},  // host paths by the table
      {"Docs/../Docs/Sub", "D:\\Docs\\Sub"},                // relative to the current folder
      {"/usr/lib", "C:\\usr\\lib"},
  };
  for (const Case &c : cases) {
    std::string text;
    EXPECT_EQ(CommandLinePathText(c.argument, &text), HostPathStatus::ok) << c.argument;
    EXPECT_EQ(text, c.text) << c.argument;
  }
  std::string text;
  EXPECT_EQ(CommandLinePathText("", &text), HostPathStatus::badForm);
  // With C gone the same kind of host path that passed in the table has no mapping left and is
  // refused.
  ASSERT_TRUE(SetDriveFolder('C', ""));
  EXPECT_EQ(CommandLinePathText("/usr/lib", &text), HostPathStatus::notMapped);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// Any caller's path text reaches the host through one call: engine forms by
// the table, everything else as a host path with either slash.
TEST_F(HostPath, HostPathOfTakesEveryFormThroughTheTable) {
  ASSERT_TRUE(SetDriveFolder('d', dir_));
  ASSERT_TRUE(SetShareFolder("srv", "data", dir_ + "/Docs"));
  // Exactly two leading slashes mean a share; three make it a host path, which is returned
  // untouched. A relative name stays relative and only has its backslashes turned. Where ok is
  // false, host must keep its old value.
  struct Case {
    std::string text;
    bool ok;
    std::string host;
  } cases[] = {
      {"C:\\home\\me\\a.vi", true, "/home/me/a.vi"},
      {"c:/home/me", true, "/home/me"},
      {"d:\\docs\\SUB\\file.vi", true, dir_ + "/Docs/Sub/File.VI"},  // the case found on the host
      {"\\\\SRV\\Data\\sub", true, dir_ + "/Docs/Sub"},
      {"//srv/data/Sub", true, dir_ + "/Docs/Sub"},
      {"Q:\\x.ini", false, "unchanged"},            // an unmapped drive is no file
      {"\\\\other\\share\\x", false, "unchanged"},  // an unmapped share too
      {"/etc/kx.ini", true, "/etc/kx.ini"},         // already a host path
      {"relative\\name.iid", true, "relative/name.iid"},
      {"///tmp//x", true, "///tmp//x"},  // repeated slashes, not a share
      {std::string("C:\\a\0b", 6), false, "unchanged"},
  };
  for (const Case &c : cases) {
    std::string host = "unchanged";
    EXPECT_EQ(HostPathOf(c.text, &host), c.ok) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
  }
}

TEST_F(HostPath, ApplicationAndTemporaryFolders) {
  std::string file, folder, tmp;
  ASSERT_EQ(ApplicationFileText(&file), HostPathStatus::ok);
  ASSERT_EQ(ApplicationFolderText(&folder), HostPathStatus::ok);
  // The folder text has no trailing separator, so one more character is compared to see that it
  // ends at a whole name.
  EXPECT_EQ(file.substr(0, folder.size() + 1), folder + "\\");
  EXPECT_NE(file.find("hostpath_test"), std::string::npos) << file;
  std::string host = ToHost(file);
  EXPECT_TRUE(fs::is_regular_file(host)) << host;

  const char *old = getenv("TMPDIR");
  // The pointer from getenv may stop being valid once setenv changes the variable, so the value is
  // copied. Afterwards old only tells whether there was one to restore.
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  ASSERT_EQ(TempFolderText(&tmp), HostPathStatus::ok);
  EXPECT_EQ(ToHost(tmp), dir_);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(HostPath, TheEnvironmentSetsDrivesAndShares) {
  setenv("KX_DRIVE_Q", (dir_ + "/Docs").c_str(), 1);
  // An empty value removes the drive, including the default C, so Q is the only one listed below.
  setenv("KX_DRIVE_C", "", 1);
  // Entries are split at semicolons and a bad one is skipped without losing the rest. Here "junk",
  // a server without a share and a relative folder drop out, while the entry with forward slashes
  // and a trailing slash counts.
  setenv("KX_SHARES",
         ("junk;\\\\a\\b=" + dir_ + ";//Srv/Sh/=" + dir_ + "/Docs/Sub;\\\\x=/y;\\\\p\\q=rel").c_str(), 1);
  // Setting the variables is not enough; the reset is what brings them into the table.
  ResetHostPathMappings();
  EXPECT_EQ(MappedDrives(), std::vector<char>{'Q'});
  EXPECT_EQ(DriveFolder('q'), dir_ + "/Docs");
  EXPECT_EQ(DriveFolder('C'), "");
  EXPECT_EQ(ToHost("Q:\\sub"), dir_ + "/Docs/Sub");
  EXPECT_EQ(ToHost("\\\\A\\B\\docs"), dir_ + "/Docs");
  EXPECT_EQ(ToHost("\\\\srv\\sh\\file.vi"), dir_ + "/Docs/Sub/File.VI");
  ToHost("\\\\p\\q", HostPathStatus::notMapped);
  ToHost("C:\\", HostPathStatus::notMapped);
  // Three mappings cover this path: a\b at dir_, Q at Docs and Srv\Sh at Docs/Sub. The deepest
  // wins, spelled as the variable spells it.
  EXPECT_EQ(ToEngine(dir_ + "/Docs/Sub/x"), "\\\\Srv\\Sh\\x");
}

}  // namespace
