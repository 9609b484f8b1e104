#include "hostsys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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

// ---- Private shared objects ----

bool Root() { return geteuid() == 0; }

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both kinds of object refuse, naming the reason, and leave `folder` empty.
void ExpectRefused(const std::string &folder, const std::string &reason) {
  NamedMutex mutex("refused");
  EXPECT_FALSE(mutex.Valid());
  EXPECT_FALSE(mutex.Lock());
  EXPECT_NE(mutex.Error().find(reason), std::string::npos) << mutex.Error();
  SharedBlock block("refused", 64);
  EXPECT_EQ(block.Data(), nullptr);
  EXPECT_NE(block.Error().find(reason), std::string::npos) << block.Error();
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

// The folder named by KX_IPC_DIR is used only when it is the user's own
// private folder.
TEST(HostSysTest, TheObjectFolderMustBeTheUsersPrivateFolder) {
  Scratch s;
  struct Case {
    const char *name;
    int mode;
    bool link, otherUser;
    const char *reason;
  } cases[] = {
      {"open", 0777, false, false, "group or other users"},
      {"readable", 0750, false, false, "group or other users"},
      {"linked", 0700, true, false, "not a folder"},
      {"others", 0700, false, true, "another user owns it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && !Root()) {
      std::printf("skipped: a folder of another user needs root to make\n");
      continue;
    }
    const std::string real = s.Path() + "/" + c.name;
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (c.otherUser) {
      ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
    }
    std::string named = real;
    if (c.link) {
      named = real + ".link";
      std::filesystem::create_symlink(real, named);
    }
    setenv("KX_IPC_DIR", named.c_str(), 1);
    EXPECT_NE(IpcFolder().status, RuntimeFolderStatus::ok);
    ExpectRefused(real, c.reason);
  }
}

// Without KX_IPC_DIR the objects live in the user's runtime folder; a folder
// another user made first at the runtime folder's place is refused.
TEST(HostSysTest, TheDefaultFolderIsTheUsersRuntimeFolder) {
  Scratch s;
  unsetenv("KX_IPC_DIR");
  const char *xdg = std::getenv("XDG_RUNTIME_DIR");
  const char *tmp = std::getenv("TMPDIR");
  const std::string savedXdg = xdg ? xdg : "", savedTmp = tmp ? tmp : "";
  const std::string run = s.Path() + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  {
    NamedMutex mutex("default");
    ASSERT_TRUE(mutex.Valid()) << mutex.Error();
    EXPECT_EQ(IpcFolder().path, run + "/kx-ipc");
    EXPECT_TRUE(std::filesystem::exists(run + "/kx-ipc/mutex.default"));
  }
  if (Root()) {
    // Another user was first in the shared temporary folder, at both the
    // runtime folder's name and the name objects once lived under.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", s.Path().c_str(), 1);
    const std::string uid = std::to_string(geteuid());
    for (const std::string &name : {"kx-runtime-" + uid, "kx-ipc-" + uid}) {
      const std::string planted = s.Path() + "/" + name;
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
      ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    }
    ExpectRefused(s.Path() + "/kx-ipc-" + uid, "another user owns it");
  } else {
    std::printf("skipped: a folder of another user needs root to make\n");
  }
  if (xdg) setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  if (tmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");
}

// An object file that is a link, has another name, or is another user's is
// refused: nobody's file is locked, grown, zeroed or mapped through it, and
// no forged block is taken for the shared state.
TEST(HostSysTest, PlantedObjectFilesAreRefused) {
  Scratch s;
  const std::string ipc = s.Path() + "/ipc";
  ASSERT_EQ(mkdir(ipc.c_str(), 0700), 0);
  const std::string victim = s.Touch("victim");
  std::ofstream(victim, std::ios::trunc) << "precious!!";

  std::filesystem::create_symlink(victim, ipc + "/mutex.linked");
  NamedMutex linkedMutex("linked");
  EXPECT_FALSE(linkedMutex.Valid());
  EXPECT_NE(linkedMutex.Error().find("link"), std::string::npos) << linkedMutex.Error();

  std::filesystem::create_symlink(victim, ipc + "/block.linked");
  SharedBlock linkedBlock("linked", 4096);
  EXPECT_EQ(linkedBlock.Data(), nullptr);

  ASSERT_EQ(link(victim.c_str(), (ipc + "/block.named").c_str()), 0);
  SharedBlock namedBlock("named", 4096);
  EXPECT_EQ(namedBlock.Data(), nullptr);
  EXPECT_NE(namedBlock.Error().find("more than one name"), std::string::npos) << namedBlock.Error();
  EXPECT_EQ(ReadText(victim), "precious!!");

  if (!Root()) GTEST_SKIP() << "a file of another user needs root to make";
  const std::string forged = ipc + "/block.forged";
  std::ofstream(forged) << std::string(64, '\x7f');
  ASSERT_EQ(chown(forged.c_str(), 65534, 65534), 0);
  SharedBlock forgedBlock("forged", 64);
  EXPECT_EQ(forgedBlock.Data(), nullptr);
  EXPECT_NE(forgedBlock.Error().find("another user owns it"), std::string::npos) << forgedBlock.Error();
}

// Another user's process holding a lock on a lock file of its own never
// blocks this user's mutex of that name.
TEST(HostSysTest, AnotherUsersLockNeverBlocks) {
  if (!Root()) GTEST_SKIP() << "a process of another user needs root to start";
  Scratch s;
  const std::string ipc = s.Path() + "/ipc";
  ASSERT_EQ(mkdir(ipc.c_str(), 0700), 0);
  const std::string file = ipc + "/mutex.contested";
  std::ofstream(file) << "";
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(file.c_str(), O_RDWR);
    if (fd < 0 || setgid(65534) != 0 || setuid(65534) != 0 || flock(fd, LOCK_EX) != 0) _exit(2);
    if (write(ready[1], "x", 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Tried in a process of its own with a time limit: a lock that blocked
  // would end it by the alarm.
  const pid_t taker = fork();
  if (taker == 0) {
    alarm(60);
    NamedMutex mutex("contested");
    _exit(!mutex.Valid() && !mutex.Lock() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(taker, &status, 0), taker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
