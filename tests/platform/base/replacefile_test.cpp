#define _FILE_OFFSET_BITS 64

#include "replacefile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "runtimedir.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace kxplat;

namespace {

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string name_text = kxtest::TempRoot() + "/kx-replace-XXXXXX";
    char *name = name_text.data();
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Entries of the folder other than the ones named.
  std::vector<std::string> Others(std::initializer_list<std::string> expected) const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename();
      if (std::find(expected.begin(), expected.end(), n) == expected.end()) out.push_back(n);
    }
    return out;
  }

  std::string dir_;
};

TEST_F(ReplaceFile, ReplacesContentsKeepsModeAndLeavesNoTemporary) {
  const std::string target = Path("a.ini");
  Write(target, "old contents that are longer than the new ones");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ReplacedFile replaced;
  ASSERT_EQ(ReplaceFileContents(target, "new", 3, 0666, &replaced), 0);
  EXPECT_EQ(Read(target), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // What the replacement reports is what a look at the target finds.
  EXPECT_EQ(replaced.mode, st.st_mode);
  EXPECT_EQ(replaced.mtimeSec, st.st_mtim.tv_sec);
  EXPECT_EQ(replaced.mtimeNsec, st.st_mtim.tv_nsec);
  EXPECT_FALSE(replaced.readOnly);
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(ReplaceFileContents(target, "newer", 5, 0666, &replaced), 0);
  EXPECT_TRUE(replaced.readOnly) << "the mode is kept";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  EXPECT_TRUE(Others({"a.ini"}).empty());
}

TEST_F(ReplaceFile, NewFileGetsTheCreateModeLessUmask) {
  const mode_t old = ::umask(022);
  EXPECT_EQ(ReplaceFileContents(Path("n"), "x", 1, 0666), 0);
  EXPECT_EQ(ReplaceFileContents(Path("p"), "y", 1, 0600), 0);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(Path("n").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(Path("p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ReplaceFile, ALinkKeepsPointingAtTheReplacedFile) {
  fs::create_directory(Path("real"));
  Write(Path("real/data.cam"), "old");
  fs::create_symlink("real/data.cam", Path("link.cam"));
  ASSERT_EQ(ReplaceFileContents(Path("link.cam"), "new", 3), 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.cam")));
  EXPECT_EQ(Read(Path("real/data.cam")), "new");
  EXPECT_EQ(ResolveLinkTarget(Path("link.cam")), Path("real/data.cam"));
}

TEST_F(ReplaceFile, PlantedLinksAtTemporaryNamesAreNeverWrittenThrough) {
  Write(Path("victim"), "precious");
  Write(Path("t"), "old");
  for (int n = 0; n < 300; ++n)
    fs::create_symlink(Path("victim"), Path(".t.kxnew-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  const int err = ReplaceFileContents(Path("t"), "new", 3);
  // Either a fresh name was found or the replacement gave up; the victim is
  // untouched whichever.
  EXPECT_TRUE(err == 0 || err == EEXIST) << err;
  EXPECT_EQ(Read(Path("victim")), "precious");
  EXPECT_EQ(Read(Path("t")), err == 0 ? "new" : "old");
}

TEST_F(ReplaceFile, AFailedWriteLeavesTheOriginalWhole) {
  const std::string target = Path("big");
  const std::string old(10000, 'o');
  Write(target, old);
  // A file-size limit stands for a full disk: the write fails half-way.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const std::string fresh(20000, 'n');
    const int err = ReplaceFileContents(target, fresh.data(), fresh.size());
    ::_exit(err == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(target), old);
  EXPECT_TRUE(Others({"big"}).empty());
}

TEST_F(ReplaceFile, AKilledWriterLosesNothingAndItsTemporaryIsSwept) {
  const std::string target = Path("c.cam");
  Write(target, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacement r;
    if (r.Begin(target) != 0 || r.Write("half", 4) != 0) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Others({"c.cam"}).size(), 1u);  // the dead writer's temporary
  ASSERT_EQ(ReplaceFileContents(target, "new", 3), 0);
  EXPECT_EQ(Read(target), "new");
  EXPECT_TRUE(Others({"c.cam"}).empty());
}

// A replacement sweeps the temporaries of every file in the folder whose
// writer died, and nothing else.
TEST_F(ReplaceFile, AReplacementSweepsEveryDeadWritersTemporaryInTheFolder) {
  Write(Path("c.cam"), "old c");
  Write(Path("d.cam"), "old d");
  // One writer killed half-way through two replacements.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacement c, d;
    if (c.Begin(Path("c.cam")) != 0 || c.Write("half", 4) != 0) ::_exit(1);
    if (d.Begin(Path("d.cam")) != 0 || d.Write("half", 4) != 0) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Others({"c.cam", "d.cam"}).size(), 2u);
  // Not this helper's temporaries, or not stale: kept.
  const std::string mine = ".e.cam.kxnew-" + std::to_string(::getpid()) + "-7";
  const std::vector<std::string> kept = {mine, ".e.cam.kxnew-1x-2", ".e.cam.kxnew-99999999-", "e.cam.kxnew-99999999-1"};
  for (const std::string &k : kept) Write(Path(k), "keep");
  fs::create_directory(Path(".f.kxnew-99999999-1"));

  ASSERT_EQ(ReplaceFileContents(Path("e.cam"), "new", 3), 0);
  std::vector<std::string> left = Others({"c.cam", "d.cam", "e.cam"});
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  want.push_back(".f.kxnew-99999999-1");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(Read(Path("c.cam")), "old c");
  EXPECT_EQ(Read(Path("d.cam")), "old d");
}

TEST_F(ReplaceFile, ConcurrentWritersNeverLeaveAMixOrNoFile) {
  const std::string target = Path("shared");
  const std::string a(5000, 'a'), b(7000, 'b');
  Write(target, a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string now = Read(target);
      if (now != a && now != b) ++bad;
    }
  });
  auto writer = [&](const std::string &text) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ReplaceFileContents(target, text.data(), text.size()), 0);
  };
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(Others({"shared"}).empty());
}

TEST_F(ReplaceFile, AbandonAndBadTargetsLeaveEverythingAsItWas) {
  Write(Path("keep"), "old");
  {
    FileReplacement r;
    ASSERT_EQ(r.Begin(Path("keep")), 0);
    ASSERT_EQ(r.Write("new", 3), 0);
  }  // dropped without a commit
  EXPECT_EQ(Read(Path("keep")), "old");
  EXPECT_TRUE(Others({"keep"}).empty());
  fs::create_directory(Path("folder"));
  EXPECT_EQ(ReplaceFileContents(Path("folder"), "x", 1), EISDIR);
  EXPECT_EQ(ReplaceFileContents(Path("missing/x"), "x", 1), ENOENT);
}

class RuntimeFolderTest : public ReplaceFile {};

TEST_F(RuntimeFolderTest, MakesAPrivateFolderAndRefusesUnsafeOnes) {
  const std::string mine = Path("mine");
  RuntimeFolder r = CheckPrivateFolder(mine, true);
  EXPECT_EQ(r.status, RuntimeFolderStatus::ok) << r.Explanation();
  struct stat st;
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory(Path("open"));
  ::chmod(Path("open").c_str(), 0755);
  EXPECT_EQ(CheckPrivateFolder(Path("open"), true).status, RuntimeFolderStatus::openToOthers);

  fs::create_symlink(mine, Path("planted"));
  EXPECT_EQ(CheckPrivateFolder(Path("planted"), true).status, RuntimeFolderStatus::notAFolder);
  Write(Path("file"), "");
  EXPECT_EQ(CheckPrivateFolder(Path("file"), true).status, RuntimeFolderStatus::notAFolder);

  if (::geteuid() == 0) {
    // Another user's folder, made first with the right mode, is still refused.
    fs::create_directory(Path("theirs"));
    ::chmod(Path("theirs").c_str(), 0700);
    ASSERT_EQ(::chown(Path("theirs").c_str(), 65534, 65534), 0);
    const RuntimeFolder theirs = CheckPrivateFolder(Path("theirs"), true);
    EXPECT_EQ(theirs.status, RuntimeFolderStatus::notOwned);
    EXPECT_NE(theirs.Explanation().find("another user"), std::string::npos);
  } else {
    std::printf("not run as root: the other-user folder case needs a second user\n");
  }
}

TEST_F(RuntimeFolderTest, TheRuntimeBaseComesFromTheEnvironment) {
  const char *saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedText = saved ? saved : "";
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  const RuntimeFolder r = PrivateRuntimeFolder("locks");
  EXPECT_EQ(r.status, RuntimeFolderStatus::ok) << r.Explanation();
  EXPECT_EQ(r.path, dir_ + "/locks");
  EXPECT_NE(PrivateRuntimeFolder("../x").status, RuntimeFolderStatus::ok);
  if (saved) ::setenv("XDG_RUNTIME_DIR", savedText.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
