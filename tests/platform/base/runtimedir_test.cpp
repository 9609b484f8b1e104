/*
 * Checks how the private runtime folder is picked and vetted: below XDG_RUNTIME_DIR when that is
 * set, otherwise below a per-user base in TMPDIR. Each test works in its own scratch folder and
 * points these variables into it before asking for a folder. The fixture records both variables
 * first and puts them back afterwards, so one test's settings don't reach the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtimedir.h"
#include "testenv.h"

using namespace kxplat;

namespace {

// A scratch folder and the environment the runtime folder is read from,
// both put back at the end.
class RuntimeDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_text = kxtest::TempRoot() + "/kxrtdirXXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs this writable buffer; root_ takes its
    // copy once the name is final.
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    Save("XDG_RUNTIME_DIR", &xdg_);
    Save("TMPDIR", &tmpdir_);
  }
  void TearDown() override {
    Restore("XDG_RUNTIME_DIR", xdg_);
    Restore("TMPDIR", tmpdir_);
    std::filesystem::remove_all(root_);
  }
  // The flag keeps an unset variable apart from one set to an empty string: Restore removes the
  // first and sets the second to "" again.
  static void Save(const char *name, std::pair<bool, std::string> *out) {
    const char *v = std::getenv(name);
    *out = {v != nullptr, v ? v : ""};
  }
  static void Restore(const char *name, const std::pair<bool, std::string> &v) {
    if (v.first) setenv(name, v.second.c_str(), 1);
    else unsetenv(name);
  }
  std::string root_;
  std::pair<bool, std::string> xdg_, tmpdir_;
};

TEST_F(RuntimeDirTest, XdgFolderIsUsedOnlyWhilePrivate) {
  const std::string dir = root_ + "/xdg";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  RuntimeFolder got = PrivateRuntimeFolder("dde");
  ASSERT_EQ(got.status, RuntimeFolderStatus::ok) << got.Explanation();
  EXPECT_EQ(got.path, dir + "/dde");
  // Each way the base can be open to others is refused, and nothing is
  // repaired behind the caller's back.
  struct Case {
    const char *what;
    mode_t mode;
    RuntimeFolderStatus expected;
  } cases[] = {{"group may read", 0750, RuntimeFolderStatus::openToOthers},
               {"others may enter", 0701, RuntimeFolderStatus::openToOthers},
               {"world writable", 0777, RuntimeFolderStatus::openToOthers},
               {"private", 0700, RuntimeFolderStatus::ok}};
  // The private mode comes last, so the same folder must be accepted again after three refusals.
  for (const Case &c : cases) {
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    EXPECT_EQ(PrivateRuntimeFolder("dde").status, c.expected) << c.what;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare: a base set to 0750
    // must still be 0750 after the call.
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.what;
  }
}

TEST_F(RuntimeDirTest, LinkFileAndBadNamesAreRefused) {
  const std::string real = root_ + "/real", link = root_ + "/link", file = root_ + "/file";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The link leads to a folder that passes by itself below, so being a link is the only ground for
  // refusal.
  EXPECT_EQ(CheckPrivateFolder(link, false).status, RuntimeFolderStatus::notAFolder);
  EXPECT_EQ(CheckPrivateFolder(file, false).status, RuntimeFolderStatus::notAFolder);
  EXPECT_EQ(CheckPrivateFolder(root_ + "/missing", false).status, RuntimeFolderStatus::hostError);
  EXPECT_EQ(CheckPrivateFolder(real, false).status, RuntimeFolderStatus::ok);
  setenv("XDG_RUNTIME_DIR", real.c_str(), 1);
  // The base is the folder just accepted, so only the name can cause these refusals.
  for (const char *bad : {"", ".", "..", "a/b"})
    EXPECT_NE(PrivateRuntimeFolder(bad).status, RuntimeFolderStatus::ok) << bad;
}

TEST_F(RuntimeDirTest, FallbackFolderIsMadePrivateInTheTemporaryFolder) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", root_.c_str(), 1);
  RuntimeFolder got = PrivateRuntimeFolder("instance");
  ASSERT_EQ(got.status, RuntimeFolderStatus::ok) << got.Explanation();
  const std::string base = root_ + "/kx-runtime-" + std::to_string(geteuid());
  EXPECT_EQ(got.path, base + "/instance");
  struct stat st;
  // lstat looks at the entry itself and would not follow a link.
  ASSERT_EQ(lstat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A base of that name planted open (or as a link) beforehand is refused.
  ASSERT_EQ(chmod(base.c_str(), 0777), 0);
  EXPECT_EQ(PrivateRuntimeFolder("instance").status, RuntimeFolderStatus::openToOthers);
  std::filesystem::remove_all(base);
  // symlink fails on an existing name, hence the removal first. The target has mkdtemp's 0700
  // mode, so the refusal comes from the link and not from open permissions.
  ASSERT_EQ(symlink(root_.c_str(), base.c_str()), 0);
  EXPECT_EQ(PrivateRuntimeFolder("instance").status, RuntimeFolderStatus::notAFolder);
}

}  // namespace
