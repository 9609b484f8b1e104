/*
 * Tests how a program is started from an argument list or from one command line. The first test
 * checks the splitting of a line into arguments, and the others start real programs in a fresh
 * temporary folder. StartProgram hands back a process id that WaitProgram turns into an exit code,
 * while WinExec gives no id, so its effect is looked for on disk. Failures to start are compared
 * by number.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "process.h"
#include "testenv.h"

using namespace kxplat;

namespace {

// Backslashes count only before a quote: a\\b keeps both, a\"b gives a plain quote, and in a\\"b
// c" the pair becomes one backslash and the quote opens, giving a\b c. A doubled quote inside
// quotes gives one quote.
TEST(SplitProgramCommandLine, PlatformRules) {
  struct Case {
    const char *text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"x;rm -rf / $(y) `z`", {"x;rm", "-rf", "/", "$(y)", "`z`"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const Case &c : cases) EXPECT_EQ(SplitProgramCommandLine(c.text), c.args) << c.text;
}

TEST(StartProgram, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  std::string tmpl_text = kxtest::TempRoot() + "/kxprocXXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer, and dir is copied
  // only afterwards.
  char *tmpl = tmpl_text.data();
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string odd = dir + "/a;b $(echo x) `x` |c && d";
  int pid = 0;
  ASSERT_EQ(StartProgram({"touch", odd}, &pid), 0);
  int code = -1;
  ASSERT_TRUE(WaitProgram(pid, -1, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(odd)) << "one file with the whole name";
  // A shell would have cut the name at its blanks and signs, so a single entry shows that touch
  // got one argument.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no shell ran the text";
  // Through WinExec's command line, quotes keep the blanks.
  const std::string quoted = dir + "/with blank";
  EXPECT_GT(WinExec(("touch \"" + quoted + "\"").c_str(), 1), 31u);
  // WinExec does not wait for touch, so the file is polled for up to 500 times 10 ms, about 5
  // seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(quoted); ++i) usleep(10000);
  EXPECT_TRUE(std::filesystem::exists(quoted));
  std::filesystem::remove_all(dir);
}

TEST(StartProgram, FailuresAreNamed) {
  std::string tmpl_text = kxtest::TempRoot() + "/kxprocXXXXXX";
  char *tmpl = tmpl_text.data();
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string text = dir + "/text";
  FILE *f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a program\n", f);
  std::fclose(f);
  // With execute permission set, the start fails over the file's content (11), not over its mode
  // as for plain (5).
  chmod(text.c_str(), 0755);
  const std::string plain = dir + "/plain";
  f = std::fopen(plain.c_str(), "w");
  std::fclose(f);
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string command;
    UINT expected;
  } cases[] = {
      {"", 0},
      {"no-such-program-kx", 2},
      {dir + "/missing", 2},
      {dir + "/nofolder/missing", 3},
      {text, 11},
      {plain, 5},
  };
  for (const Case &c : cases) EXPECT_EQ(WinExec(c.command.c_str(), 1), c.expected) << c.command;
  // A program that starts and then fails is no start failure: StartProgram gives 0 and the 1 comes
  // from WaitProgram.
  int code = 0, pid = 0;
  ASSERT_EQ(StartProgram({"false"}, &pid), 0);
  ASSERT_TRUE(WaitProgram(pid, -1, &code));
  EXPECT_EQ(code, 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
