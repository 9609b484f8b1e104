// Program starts without a shell: arguments arrive as given, the working
// folder is the child's own, results and failures come back, and a program
// handed off leaves nothing to reap.
#include "spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace kxplat;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder in dir_, which serves both as the child's working folder and as
// the place where the child leaves its output.
class Spawn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "spawn-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error code passed in, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file that cannot be opened reads as empty text, so a missing output shows up as a failed
  // comparison.
  std::string Read(const std::string &name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string dir_;
};

// Unlike SplitProgramCommandLine, quotes do not group here: "two words" in quotes becomes two
// arguments that keep their quote signs.
TEST(SplitArguments, BlanksAndTabsOnly) {
  struct Case {
    const char *text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"/u /s a.oxt", {"/u", "/s", "a.oxt"}},
      {"\ta  b\t\tc ", {"a", "b", "c"}},
      {"\"two words\" x;y", {"\"two", "words\"", "x;y"}},
  };
  for (const Case &c : cases) EXPECT_EQ(SplitArgumentsAtBlanks(c.text), c.args) << c.text;
}

TEST_F(Spawn, ArgumentsArriveLiterallyInTheWorkingFolder) {
  const std::string out = dir_ + "/out";
  int exitCode = -1;
  // After -c and the script, sh takes the next argument as $0, here the output path, and the rest
  // as "$@". printf repeats its format for each of those three, so each lands on its own line
  // before the folder from pwd.
  ASSERT_EQ(SpawnAndWait("/bin/sh", {"-c", "printf '%s\\n' \"$@\" > \"$0\"; pwd >> \"$0\"; exit 3", out, "a b;c",
                                     "$(touch pwned)", "|x"},
                         dir_, &exitCode),
            0);
  EXPECT_EQ(exitCode, 3);
  EXPECT_EQ(Read("out"), "a b;c\n$(touch pwned)\n|x\n" + dir_ + "\n");
  EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
}

// A program that could not be started is reported as an errno value in the result; exitCode
// matters only when the result is 0.
TEST_F(Spawn, StartFailuresAndSignals) {
  int exitCode = 0;
  EXPECT_EQ(SpawnAndWait("bin/sh", {}, "", &exitCode), EINVAL);  // never looked up
  EXPECT_EQ(SpawnAndWait("sh", {}, "", &exitCode), EINVAL);
  EXPECT_EQ(SpawnAndWait(dir_ + "/absent", {}, "", &exitCode), ENOENT);
  EXPECT_EQ(SpawnAndWait("/bin/sh", {"-c", "true"}, dir_ + "/absent", &exitCode), ENOENT);
  std::ofstream(dir_ + "/text") << "just text\n";
  chmod((dir_ + "/text").c_str(), 0644);
  EXPECT_EQ(SpawnAndWait(dir_ + "/text", {}, "", &exitCode), EACCES);
  chmod((dir_ + "/text").c_str(), 0755);
  // The file may now be executed but has no format the system knows. ENOEXEC shows that it is not
  // passed to a shell instead.
  EXPECT_EQ(SpawnAndWait(dir_ + "/text", {}, "", &exitCode), ENOEXEC);
  ASSERT_EQ(SpawnAndWait("/bin/sh", {"-c", "kill -9 $$"}, "", &exitCode), 0);
  // Death by a signal is given as 128 plus its number, so signal 9 gives 137.
  EXPECT_EQ(exitCode, 128 + 9);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // every child was reaped
}

TEST_F(Spawn, HandedOffProgramsRunAndLeaveNoChild) {
  const std::string out = dir_ + "/later";
  // The text goes to a .tmp name first and is then renamed, so once the loop below sees the final
  // name, the content is complete.
  ASSERT_EQ(SpawnDetached("/bin/sh", {"-c", "pwd > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out}, dir_), 0);
  // waitpid gives 0 for a child still running and -1 when there is none, so the program is already
  // no child of this process, whether or not it has ended.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  bool written = false;
  for (int i = 0; i < 600 && !written; ++i) {
    written = fs::exists(out);
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(written);
  EXPECT_EQ(Read("later"), dir_ + "\n");
  // Handing off does not hide a failed start: a missing program or working folder still comes back
  // as an error.
  EXPECT_EQ(SpawnDetached(dir_ + "/absent", {}, ""), ENOENT);
  EXPECT_EQ(SpawnDetached("/bin/sh", {}, dir_ + "/absent"), ENOENT);
}

}  // namespace
