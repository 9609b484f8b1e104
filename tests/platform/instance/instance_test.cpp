#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "instance.h"

using namespace kxplat;

namespace {

class InstanceLockTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kxinstXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, old_;
  bool had_ = false;
};

TEST_F(InstanceLockTest, OneHolderAtATime) {
  InstanceLock first, second;
  std::string why;
  EXPECT_EQ(first.TryAcquire("Kestrix", &why), InstanceLockResult::Acquired) << why;
  EXPECT_EQ(InstanceLock::HolderPid("Kestrix"), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(second.TryAcquire("Kestrix", &why), InstanceLockResult::HeldByOther);
  EXPECT_EQ(second.TryAcquire("Other/name", &why), InstanceLockResult::Acquired) << "names are escaped, not paths";
  first.Release();
  EXPECT_EQ(InstanceLock::HolderPid("Kestrix"), 0u);
  InstanceLock third;
  EXPECT_EQ(third.TryAcquire("Kestrix", &why), InstanceLockResult::Acquired);
}

TEST_F(InstanceLockTest, AHolderThatDiesLeavesNoLock) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock mine;
    std::string why;
    // Ends without letting go, as a crash would.
    _exit(mine.TryAcquire("Kestrix", &why) == InstanceLockResult::Acquired ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  InstanceLock after;
  std::string why;
  EXPECT_EQ(after.TryAcquire("Kestrix", &why), InstanceLockResult::Acquired);
}

TEST_F(InstanceLockTest, AnOpenRuntimeFolderIsRefused) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  InstanceLock lock;
  std::string why;
  EXPECT_EQ(lock.TryAcquire("Kestrix", &why), InstanceLockResult::Failed);
  EXPECT_NE(why.find("runtime folder"), std::string::npos) << why;
  EXPECT_FALSE(lock.Held());
}

}  // namespace
