/*
 * Checks the lock that lets one instance of a named program run at a time. Each test points
 * XDG_RUNTIME_DIR at a fresh folder, then takes locks there from several objects or from a child
 * process. The results must tell a lock held elsewhere from a failure to lock at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "instance.h"
#include "testenv.h"

using namespace kxplat;

namespace {

class InstanceLockTest : public testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_unique<kxtest::EnvFolder>("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime_->Path().empty());
    dir_ = runtime_->Path();
  }
  void TearDown() override { runtime_.reset(); }
  std::unique_ptr<kxtest::EnvFolder> runtime_;
  std::string dir_;
};

TEST_F(InstanceLockTest, OneHolderAtATime) {
  InstanceLock first, second;
  std::string why;
  EXPECT_EQ(first.TryAcquire("Kestrix", &why), InstanceLockResult::Acquired) << why;
  EXPECT_EQ(InstanceLock::HolderPid("Kestrix"), static_cast<std::uint32_t>(getpid()));
  // Both objects live in one process, yet the second is refused: the lock belongs to the object,
  // not to the process.
  EXPECT_EQ(second.TryAcquire("Kestrix", &why), InstanceLockResult::HeldByOther);
  EXPECT_EQ(second.TryAcquire("Other/name", &why), InstanceLockResult::Acquired) << "names are escaped, not paths";
  first.Release();
  // Zero stands for no holder.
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
  // The child must be gone before the next attempt, or its lock could still be held.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  InstanceLock after;
  std::string why;
  EXPECT_EQ(after.TryAcquire("Kestrix", &why), InstanceLockResult::Acquired);
}

TEST_F(InstanceLockTest, AnOpenRuntimeFolderIsRefused) {
  // Mode 0777 lets other users into the folder, so the lock must fail with a reason, not report
  // another holder.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  InstanceLock lock;
  std::string why;
  EXPECT_EQ(lock.TryAcquire("Kestrix", &why), InstanceLockResult::Failed);
  EXPECT_NE(why.find("runtime folder"), std::string::npos) << why;
  EXPECT_FALSE(lock.Held());
}

}  // namespace
