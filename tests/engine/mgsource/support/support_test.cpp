/*
 * Checks version texts, the user name, the values made at engine start-up, and the resolving of
 * shortcut files inside paths. Most tests let a function fill a caller's buffer, then compare both
 * its return value and the bytes left there, since a refused call must leave the text as it was.
 * The start-up test changes process-wide settings before SupportInit reads them and puts engine
 * settings back at its end. The shortcut tests share a fixture that builds real folders and link
 * files on disk and maps a drive letter onto one of them.
 */
#include "mgsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "calendar.h"
#include "hostpath.h"
#include "mgdate.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "shortcut.h"

namespace {

namespace fs = std::filesystem;

// Reads a length-prefixed string: s[0] is the byte count and the text starts at s + 1, so no
// terminator is needed.
std::string P(ConstPStr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

TEST(SupportTest, VersionTexts) {
  // The hex digits are read as decimal digits: 0x12340000 gives "12.3.4" and the low byte 0x10 in
  // 0x05104010 gives "a10". A zero low byte drops the number ("5.1a"), and without a stage letter
  // the low byte is ignored, as in 0x05100099.
  const struct {
    uint32_t version;
    const char *text;
  } cases[] = {
      {0x05118000, "5.1.1"},   {0x05106002, "5.1b2"},  {0x10002015, "10.0d15"},
      {0x01000000, "1.0"},     {0x12340000, "12.3.4"}, {0x05104000, "5.1a"},
      {0x05104010, "5.1a10"},  {0x05102007, "5.1d7"},  {0x05100099, "5.1"},
      {0x0510FF12, "5.1"},     {0x00000000, "0.0"},
  };
  for (const auto &c : cases) {
    uint8 out[256];
    EXPECT_EQ(FormatVersionPStr(static_cast<int32>(c.version), out), out);
    EXPECT_EQ(P(out), c.text) << std::hex << c.version;
  }
}

TEST(SupportTest, UserName) {
  uint8 out[256];
  setenv("USER", "ada", 1);
  EXPECT_EQ(P(GetUserNamePStr(out)), "ada");
  // 300 characters are cut to 254, one less than a length byte could count.
  setenv("USER", std::string(300, 'u').c_str(), 1);
  EXPECT_EQ(P(GetUserNamePStr(out)), std::string(254, 'u'));
  unsetenv("USER");
  unsetenv("LOGNAME");
  GetUserNamePStr(out);  // from the account database, or empty
  // The name now depends on the host, so only the length limit can be checked.
  EXPECT_LE(out[0], 254);
}

TEST(SupportTest, StartUpMakesTheEngineWideValues) {
  ASSERT_EQ(InitMemoryZones(), 0);
  // These settings must come before SupportInit, which picks them up; the separator and designator
  // checks below depend on that.
  SetSystemTimeDesignators("vorm", "nachm");
  SetUseLocaleDecimalPt(true);
  SetSystemDecimalText(",");
  // LC_ALL takes precedence over LANG, so a value inherited from the host would hide the locale
  // set here.
  unsetenv("LC_ALL");
  unsetenv("LC_NUMERIC");
  setenv("LANG", "C.UTF-8", 1);
  ASSERT_EQ(SupportInit(), 0);
  // The user's locale for characters and names; numbers of the C library
  // keep their one form.
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  const struct {
    int32 which;
    std::string bytes;
  } strings[] = {{kConstCR, "\r"}, {kConstLF, "\n"}, {kConstCRLF, "\r\n"}, {kConstTab, "\t"},
                 {kConstEmpty, ""}};
  for (const auto &s : strings) {
    LStrHandle h = ConstLStr(s.which);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt), s.bytes);
    EXPECT_TRUE(AZIsValidHandle(reinterpret_cast<UHandle>(h)));
  }
  EXPECT_EQ(ConstLStr(5), nullptr);
  EXPECT_TRUE(FIsEmptyPath(ConstEmptyPath()));
  // "Not a path" is a value of its own: FIsAPath rejects it, while FIsAPathOrNotAPath accepts it.
  EXPECT_FALSE(FIsAPath(ConstNotAPath()));
  EXPECT_TRUE(FIsAPathOrNotAPath(ConstNotAPath()));

  const SpecialFloats *f = GetSpecialFloats();
  // The floats are compared as bit patterns because a NaN is unequal even to itself, and the exact
  // NaN pattern matters here.
  uint32_t b32;
  uint64_t b64;
  std::memcpy(&b32, &f->plusInf32, 4);
  EXPECT_EQ(b32, 0x7F800000u);
  std::memcpy(&b32, &f->minusInf32, 4);
  EXPECT_EQ(b32, 0xFF800000u);
  std::memcpy(&b64, &f->plusInf64, 8);
  EXPECT_EQ(b64, 0x7FF0000000000000ull);
  std::memcpy(&b64, &f->minusInf64, 8);
  EXPECT_EQ(b64, 0xFFF0000000000000ull);
  std::memcpy(&b64, &f->nan64, 8);
  EXPECT_EQ(b64, 0xFFFFFFFFFFFFFFFFull);

  EXPECT_EQ(ProcessNumber(), getpid() % 10000);
  EXPECT_EQ(GetDecimalSeparator(), ',');
  EXPECT_STREQ(kx::TimeDesignator(false), "vorm");
  EXPECT_STREQ(kx::TimeDesignator(true), "nach");  // at most four characters
  float64 r;
  RandomGen(&r);
  EXPECT_TRUE(r >= 0 && r < 1);

  // Exit drops the constants, so ConstLStr answers null until the next SupportInit makes them
  // again.
  SupportExit();
  EXPECT_EQ(ConstLStr(kConstCR), nullptr);
  ASSERT_EQ(SupportInit(), 0);  // starts again after an exit
  EXPECT_NE(ConstLStr(kConstCR), nullptr);
  SupportExit();
  // These settings belong to the process, so they are put back for later tests; the last two calls
  // choose again from the cleared texts.
  std::setlocale(LC_ALL, "C");
  SetSystemDecimalText("");
  SetSystemTimeDesignators(nullptr, nullptr);
  LoadTimeDesignators();
  ChooseDecimalSeparator();
}

// Shortcut files in a temporary folder, with "D:" mapped to a second one.
class ShortcutPathTest : public testing::Test {
 protected:
  // The process id and test name keep the folder apart from those of other tests and parallel
  // runs; remove_all clears leftovers under the same name.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kx_support_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "c" / "Data");
    fs::create_directories(root_ / "d" / "Data");
    std::ofstream(root_ / "d" / "Data" / "file.txt") << "x";
    ASSERT_TRUE(kxplat::SetDriveFolder('D', (root_ / "d").string()));
    ASSERT_EQ(kxplat::HostToEngineText((root_ / "c").string(), &c_), kxplat::HostPathStatus::ok);
  }
  void TearDown() override {
    kxplat::SetDriveFolder('D', "");
    fs::remove_all(root_);
  }
  // The name is relative to the "c" folder and uses engine separators. A failed ASSERT here ends
  // only this helper, not the calling test.
  void Link(const std::string &name, const std::string &target) {
    ASSERT_EQ(kxplat::WriteShortcut(c_ + "\\" + name, target), kxplat::ShortcutStatus::ok);
  }
  fs::path root_;
  std::string c_;  // the engine text of the "c" folder
};

TEST_F(ShortcutPathTest, OneShortcut) {
  std::ofstream(root_ / "c" / "Data" / "report.txt") << "r";
  Link("Data\\Report.LNK", c_ + "\\Data\\report.txt");
  char path[260];
  // The path is rewritten in place; 260 bytes hold 259 characters and the terminator.
  std::snprintf(path, sizeof path, "%s\\Data\\Report.LNK", c_.c_str());
  EXPECT_TRUE(ResolveShortcut(path));
  EXPECT_EQ(std::string(path), c_ + "\\Data\\report.txt");

  // A broken shortcut leaves the text.
  fs::remove(root_ / "c" / "Data" / "report.txt");
  std::snprintf(path, sizeof path, "%s\\Data\\Report.lnk", c_.c_str());
  const std::string before = path;
  EXPECT_FALSE(ResolveShortcut(path));
  EXPECT_EQ(std::string(path), before);

  // Not ending in ".LNK": false without looking.
  for (const char *text : {"C:\\Data\\lnk", "lnk", "", "C:\\Data\\a.lnkx"}) {
    std::snprintf(path, sizeof path, "%s", text);
    EXPECT_FALSE(ResolveShortcut(path)) << text;
    EXPECT_STREQ(path, text);
  }
  EXPECT_FALSE(ResolveShortcut(nullptr));
}

TEST_F(ShortcutPathTest, ShortcutsInTheFoldersOfAPath) {
  // The target ends in a backslash, yet the joined result has a single one: "D:\Data\" and
  // "file.txt" give "D:\Data\file.txt".
  Link("Link to Data.lnk", "D:\\Data\\");
  char path[260];
  std::snprintf(path, sizeof path, "%s\\Link to Data.lnk\\file.txt", c_.c_str());
  EXPECT_TRUE(ResolvePathShortcuts(path));
  EXPECT_STREQ(path, "D:\\Data\\file.txt");

  // The path itself, and a chain of folder then file.
  Link("file.lnk", "D:\\Data\\file.txt");
  std::snprintf(path, sizeof path, "%s\\file.lnk", c_.c_str());
  EXPECT_TRUE(ResolvePathShortcuts(path));
  EXPECT_STREQ(path, "D:\\Data\\file.txt");
  fs::create_directories(root_ / "d" / "Data" / "sub");
  std::ofstream(root_ / "d" / "Data" / "sub" / "z.txt") << "z";
  // This link lies in the folder the first link leads to, so it can be found only after that one
  // has been replaced.
  kxplat::WriteShortcut("D:\\Data\\z.lnk", "D:\\Data\\sub\\z.txt");
  std::snprintf(path, sizeof path, "%s\\Link to Data.lnk\\z.lnk", c_.c_str());
  EXPECT_TRUE(ResolvePathShortcuts(path));
  EXPECT_STREQ(path, "D:\\Data\\sub\\z.txt");

  // Nothing to follow.
  std::snprintf(path, sizeof path, "%s\\Data\\plain.txt", c_.c_str());
  const std::string plain = path;
  EXPECT_FALSE(ResolvePathShortcuts(path));
  EXPECT_EQ(std::string(path), plain);
}

TEST_F(ShortcutPathTest, AResultTooLongIsDropped) {
  // A folder whose target is long: the result would exceed 259 characters,
  // and a chain of such folders would overflow a work text of 520 bytes.
  std::string deep = "D:\\Data";
  fs::path host = root_ / "d" / "Data";
  // Each round adds 21 characters: 7 + 12 * 21 = 259, exactly the longest text that fits. The host
  // path grows in step so that the folder really exists.
  while (deep.size() < 240) {
    deep += "\\" + std::string(20, 'f');
    host /= std::string(20, 'f');
  }
  fs::create_directories(host);
  Link("deep.lnk", deep);
  // The link points back to its own folder, so each "again.lnk" in a path yields the full long
  // text once more.
  kxplat::WriteShortcut(deep + "\\again.lnk", deep);
  char path[260];
  std::snprintf(path, sizeof path, "%s\\deep.lnk\\again.lnk\\again.lnk\\x.txt", c_.c_str());
  const std::string before = path;
  // The path is kept whole on failure, with no half-resolved text left behind.
  EXPECT_FALSE(ResolvePathShortcuts(path));
  EXPECT_EQ(std::string(path), before);

  std::snprintf(path, sizeof path, "%s\\deep.lnk", c_.c_str());
  // Without a remaining part the result is exactly 259 characters, which is still accepted.
  EXPECT_TRUE(ResolvePathShortcuts(path));
  EXPECT_EQ(std::string(path), deep);
}

}  // namespace
