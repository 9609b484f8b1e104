/*
 * Checks the shortcut text format in memory first, then shortcut files on disk. The in-memory test
 * feeds byte strings to the parser and finishes with a round trip through the text writer. The
 * file tests run in a folder of their own, made before and removed after each one, and turn host
 * paths into engine text before calling the code under test. They compare statuses and also look
 * at the output string, because a failed call has to leave it as it was.
 */
#include "shortcut.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hostpath.h"

namespace kxplat {
namespace {

namespace fs = std::filesystem;

TEST(ShortcutTest, ParsesItsOwnForm) {
  // These two sit on either side of the length limit: a target of 259 characters is accepted and
  // one of 260 is refused.
  const std::string longTarget(259, 'x'), tooLong(260, 'x');
  const struct {
    std::string bytes;
    ShortcutStatus status;
    // Null in an ok case means that the status alone is checked, as for the 259-character target.
    // The case with a NUL inside passes its length explicitly, since a plain literal would end at
    // the NUL.
    const char *target;
  } cases[] = {
      {"KXSHORTCUT 1\ntarget=D:\\Data\\\n", ShortcutStatus::ok, "D:\\Data\\"},
      {"KXSHORTCUT 1\r\ntarget=C:\\a b\\c.txt\r\n", ShortcutStatus::ok, "C:\\a b\\c.txt"},
      {"KXSHORTCUT 1\n\nicon=3\ntarget=C:\\x", ShortcutStatus::ok, "C:\\x"},  // no final line end
      {"KXSHORTCUT 1\ntarget=" + longTarget + "\n", ShortcutStatus::ok, nullptr},
      {"KXSHORTCUT 1\ntarget=" + tooLong + "\n", ShortcutStatus::badFormat, nullptr},
      {"KXSHORTCUT 2\ntarget=C:\\x\n", ShortcutStatus::badFormat, nullptr},
      {"target=C:\\x\n", ShortcutStatus::badFormat, nullptr},
      {"KXSHORTCUT 1\n", ShortcutStatus::badFormat, nullptr},
      {"KXSHORTCUT 1\ntarget=\n", ShortcutStatus::badFormat, nullptr},
      {"KXSHORTCUT 1\ntarget=C:\\a\ntarget=C:\\b\n", ShortcutStatus::badFormat, nullptr},
      {std::string("KXSHORTCUT 1\ntarget=C:\\a\0b\n", 25), ShortcutStatus::badFormat, nullptr},
      {"KXSHORTCUT 1\ntarget=C:\\x\n" + std::string(4096, '#'), ShortcutStatus::badFormat,
       nullptr},
      {"", ShortcutStatus::badFormat, nullptr},
  };
  for (const auto &c : cases) {
    // This marker shows whether a refused parse wrote to its output.
    std::string target = "unchanged";
    EXPECT_EQ(ParseShortcut(c.bytes, &target), c.status) << c.bytes.substr(0, 40);
    if (c.status != ShortcutStatus::ok) {
      EXPECT_EQ(target, "unchanged");
    } else if (c.target) {
      EXPECT_EQ(target, c.target);
    }
  }
  std::string back;
  EXPECT_EQ(ParseShortcut(ShortcutText("\\\\srv\\share\\f"), &back), ShortcutStatus::ok);
  EXPECT_EQ(back, "\\\\srv\\share\\f");
}

class ShortcutFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time apart. The folder is still
    // emptied first, because a process id can come round again.
    dir_ = fs::temp_directory_path() /
           ("kx_shortcut_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Engine(const std::string &name) {
    std::string text;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(HostToEngineText((dir_ / name).string(), &text), HostPathStatus::ok);
    return text;
  }
  fs::path dir_;
};

TEST_F(ShortcutFileTest, WritesAndResolvesWhileTheTargetExists) {
  std::ofstream(dir_ / "report.txt") << "data";
  const std::string link = Engine("Report.LNK"), target = Engine("report.txt");
  ASSERT_EQ(WriteShortcut(link, target), ShortcutStatus::ok);
  std::string found;
  EXPECT_EQ(ResolveShortcutFile(link, &found), ShortcutStatus::ok);
  EXPECT_EQ(found, target);

  // The link file itself stays, so a lost target reads as broken, while a lost link below reads as
  // notFound.
  fs::remove(dir_ / "report.txt");
  found = "unchanged";
  EXPECT_EQ(ResolveShortcutFile(link, &found), ShortcutStatus::broken);
  EXPECT_EQ(found, "unchanged");

  EXPECT_EQ(ResolveShortcutFile(Engine("missing.lnk"), &found), ShortcutStatus::notFound);
  std::ofstream(dir_ / "plain.lnk") << "not a shortcut";
  EXPECT_EQ(ResolveShortcutFile(Engine("plain.lnk"), &found), ShortcutStatus::badFormat);
  fs::create_directories(dir_ / "folder.lnk");
  EXPECT_EQ(ResolveShortcutFile(Engine("folder.lnk"), &found), ShortcutStatus::badFormat);
  EXPECT_EQ(WriteShortcut(link, ""), ShortcutStatus::badFormat);
  EXPECT_EQ(WriteShortcut(Engine("no/such/folder/x.lnk"), target), ShortcutStatus::notFound);
}

// A write that the disk cuts short (a file-size limit) leaves the old
// shortcut whole, still leading to its old target.
TEST_F(ShortcutFileTest, AWriteCutShortLeavesTheOldShortcut) {
  std::ofstream(dir_ / "old.txt") << "old";
  const std::string link = Engine("r.lnk"), oldTarget = Engine("old.txt");
  ASSERT_EQ(WriteShortcut(link, oldTarget), ShortcutStatus::ok);
  // The limit set below holds for a whole process, so a child takes it and the test process keeps
  // writing freely.
  const pid_t child = fork();
  if (child == 0) {
    // The default action of this signal ends the process. Ignored, it lets the write fail with an
    // error that the code can report.
    signal(SIGXFSZ, SIG_IGN);
    // No valid shortcut fits in 16 bytes: the first line takes 13 with its line end and "target="
    // another 7.
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit leaves before TearDown, which would remove the folder that the parent still has to
    // look at.
    _exit(WriteShortcut(link, Engine(std::string(60, 'n'))) == ShortcutStatus::notFound ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string found;
  EXPECT_EQ(ResolveShortcutFile(link, &found), ShortcutStatus::ok);
  EXPECT_EQ(found, oldTarget);
}

}  // namespace
}  // namespace kxplat
