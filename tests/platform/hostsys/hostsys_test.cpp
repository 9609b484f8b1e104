#include "hostsys.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace kxplat;

namespace {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hostsys-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    setenv("KX_IPC_DIR", (path_ + "/ipc").c_str(), 1);
  }
  ~Scratch() {
    unsetenv("KX_IPC_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Touch(const std::string &name) const {
    std::ofstream(path_ + "/" + name) << "x";
    return path_ + "/" + name;
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

TEST(HostSysTest, PatternsMatchLikeTheFolderSearch) {
  struct Case {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*.iid", "board0.iid", true},   {"*.iid", "BOARD0.IID", true}, {"*.iid", "board0.iidx", false},
      {"*.iid", ".iid", true},         {"a?c", "abc", true},          {"a?c", "ac", false},
      {"*a*b*", "xxaYYbzz", true},     {"*a*b", "ab_b", true},        {"*a*b", "abc", false},
      {"*", "", true},                 {"", "x", false},              {"*.icd", "cam.icd.bak", false},
  };
  for (const Case &c : cases) EXPECT_EQ(MatchFilePattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(HostSysTest, FindFilesListsMatchingFilesOnly) {
  Scratch s;
  s.Touch("one.iid");
  s.Touch("Two.IID");
  s.Touch("cam.icd");
  std::filesystem::create_directory(s.Path() + "/folder.iid");
  std::vector<std::string> names;
  ASSERT_EQ(FindFiles(s.Path(), "*.iid", &names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Two.IID", "one.iid"}));
  // A folder named in the platform's drive form, with backslashes.
  std::string text = "C:" + s.Path();
  std::replace(text.begin(), text.end(), '/', '\\');
  ASSERT_EQ(FindFiles(text + "\\", "*.ICD", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"cam.icd"}));
  EXPECT_NE(FindFiles(s.Path() + "/missing", "*", &names), 0);
  EXPECT_TRUE(names.empty());
}

TEST(HostSysTest, PathTextAndCurrentFolder) {
  Scratch s;
  std::string host;
  ASSERT_TRUE(HostPathOf("relative\\name.iid", &host));
  EXPECT_EQ(host, "relative/name.iid");
  std::string text = "C:" + s.Path() + "\\DATA\\\\x.iid";
  std::replace(text.begin(), text.end(), '/', '\\');
  ASSERT_TRUE(HostPathOf(text, &host));
  EXPECT_EQ(host, s.Path() + "/DATA/x.iid");

  std::string before, now;
  ASSERT_EQ(GetCurrentFolder(&before), 0);
  ASSERT_EQ(SetCurrentFolder(s.Path()), 0);
  ASSERT_EQ(GetCurrentFolder(&now), 0);
  EXPECT_EQ(std::filesystem::canonical(now), std::filesystem::canonical(s.Path()));
  EXPECT_NE(SetCurrentFolder(s.Path() + "/missing"), 0);
  ASSERT_EQ(SetCurrentFolder(before), 0);
}

TEST(HostSysTest, ProcessIds) {
  EXPECT_TRUE(ProcessAlive(CurrentProcessId()));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(ProcessAlive(static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(ProcessAlive(0));
}

// The mutex keeps out another process until it is released; a block written
// by one process is seen by the other.
TEST(HostSysTest, MutexAndBlockAreSharedBetweenProcesses) {
  Scratch s;
  NamedMutex mutex("Test Mutex\\with/odd:name");
  ASSERT_TRUE(mutex.Valid());
  SharedBlock block("test block", 4096);
  ASSERT_NE(block.Data(), nullptr);
  auto *words = static_cast<std::atomic<std::uint32_t> *>(block.Data());
  EXPECT_EQ(words[0].load(), 0u);  // a new block is zero-filled

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    NamedMutex inChild("Test Mutex\\with/odd:name");
    SharedBlock mine("test block", 4096);
    auto *w = static_cast<std::atomic<std::uint32_t> *>(mine.Data());
    inChild.Lock();
    if (write(ready[1], "x", 1) != 1) _exit(2);
    usleep(300 * 1000);
    w[0] = 42;  // written while holding the mutex
    inChild.Unlock();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_TRUE(mutex.Lock());
  EXPECT_EQ(words[0].load(), 42u);  // the child's value: we waited for its unlock
  ASSERT_TRUE(mutex.Lock());        // recursive for its holder
  mutex.Unlock();
  mutex.Unlock();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
