// Saving a camera file replaces it whole: a kill in the middle of a save, two
// processes saving one file, a full disk or file-size limit, and a link
// planted where a temporary could be written never lose the file, mix two
// versions or write anywhere but the camera file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "camerainfo.h"
#include "fakes.h"
#include "imgr.h"
#include "stream.h"

namespace {

using camtest::ReadAll;
using camtest::TempFolder;

// A valid camera file of many attributes, so that a save takes a while and
// its temporary is written in several pieces.
std::string BigCamera(const std::string& model, int attributes) {
  std::string text = "CameraFile (4.20) {\n   Type (Digital)\n   Model (" + model +
                     ")\n   CreationDate (20000101120000)\n";
  for (int i = 0; i < attributes; ++i)
    text += "   Attribute (" + model + std::to_string(i) +
            ") { Value (Integer) { Min (0) Max (100) Increment (1) Default (1) Current (2) } }\n";
  return text + "}\n";
}

class CameraSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QVVYRAPATH", folder_.Path().c_str(), 1);
    setenv("KX_REGISTRY_ROOT", folder_.File("registry").c_str(), 1);
    ImgrProcessDetach();
    std::filesystem::create_directory(Data(""));
  }
  void TearDown() override {
    ImgrProcessDetach();
    unsetenv("QVVYRAPATH");
    unsetenv("KX_REGISTRY_ROOT");
  }
  std::string Data(const std::string& name) const { return folder_.Path() + "/DATA/" + name; }

  // Loads text as a camera and returns what saving it under name writes.
  CameraInfo Camera(const std::string& text) {
    CameraInfo camera(folder_.Write("in.cam", text), false);
    EXPECT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
    return camera;
  }
  std::string SavedText(CameraInfo& camera, const std::string& name) {
    EXPECT_TRUE(camera.WriteFile(name)) << camera.GetErrorMessage();
    return ReadAll(Data(name + ".iid"));
  }
  // Every name in the data folder other than the given files: temporaries
  // left behind.
  std::vector<std::string> Strays(const std::vector<std::string>& files) const {
    std::vector<std::string> strays;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Data(""), ec)) {
      const std::string name = entry.path().filename().string();
      bool expected = false;
      for (const std::string& f : files) expected = expected || f == name;
      if (!expected) strays.push_back(name);
    }
    return strays;
  }
  // The size of the first file other than the given ones that holds data (a
  // save's temporary), or -1.
  long long TemporaryWithData(const std::vector<std::string>& files) const {
    std::error_code ec;
    for (const std::string& name : Strays(files)) {
      const auto size = std::filesystem::file_size(Data(name), ec);
      if (!ec && size > 0) return static_cast<long long>(size);
    }
    return -1;
  }

  TempFolder folder_;
};

TEST_F(CameraSaveTest, AKilledSaveLeavesTheWholeOldOrNewFile) {
  CameraInfo a = Camera(BigCamera("A", 1500));
  CameraInfo b = Camera(BigCamera("B", 1500));
  const std::string textB = SavedText(b, "b");
  const std::string textA = SavedText(a, "target");
  ASSERT_GT(textA.size(), 140000u);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) b.WriteFile("target");
  }
  // Killed while a temporary holds part of the new contents.
  long long seen = -1;
  for (int i = 0; i < 60000 && seen < 0; ++i) {
    seen = TemporaryWithData({"target.iid", "b.iid"});
    if (seen < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GT(seen, 0) << "the save was never seen in progress";

  const std::string after = ReadAll(Data("target.iid"));
  EXPECT_TRUE(after == textA || after == textB) << "a file of " << after.size() << " bytes";
  CameraInfo loaded(Data("target.iid"), false);
  EXPECT_TRUE(loaded.IsValid()) << loaded.GetErrorMessage();

  // The dead writer's temporary goes with the next save of the file.
  ASSERT_TRUE(a.WriteFile("target")) << a.GetErrorMessage();
  EXPECT_EQ(ReadAll(Data("target.iid")), textA);
  EXPECT_EQ(Strays({"target.iid", "b.iid"}), std::vector<std::string>{});
}

// The file is never removed to make room for the new one: from the old
// contents to the new there is no moment without the file, so a kill cannot
// fall into one.
TEST_F(CameraSaveTest, SavingNeverRemovesTheFile) {
  CameraInfo camera = Camera(BigCamera("A", 50));
  ASSERT_TRUE(camera.WriteFile("target")) << camera.GetErrorMessage();
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Data("").c_str(), IN_DELETE | IN_MOVED_TO), 0);
  ASSERT_TRUE(camera.WriteFile("target")) << camera.GetErrorMessage();
  alignas(inotify_event) char buffer[8192];
  bool removed = false, replaced = false;
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0 && std::string(event->name) == "target.iid") {
        removed = removed || (event->mask & IN_DELETE);
        replaced = replaced || (event->mask & IN_MOVED_TO);
      }
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(replaced);
}

TEST_F(CameraSaveTest, TwoProcessesSavingOneFileLeaveOneWholeVersion) {
  CameraInfo a = Camera(BigCamera("A", 700));
  CameraInfo b = Camera(BigCamera("B", 800));
  const std::string textA = SavedText(a, "a");
  const std::string textB = SavedText(b, "b");

  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      CameraInfo& mine = c == 0 ? a : b;
      bool ok = true;
      for (int i = 0; i < 10; ++i) ok = mine.WriteFile("target") && ok;
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
  }
  const std::string after = ReadAll(Data("target.iid"));
  EXPECT_TRUE(after == textA || after == textB) << "a file of " << after.size() << " bytes";
  EXPECT_EQ(Strays({"target.iid", "a.iid", "b.iid"}), std::vector<std::string>{});
}

// A write that fails part of the way (here at a file-size limit, as at a full
// disk) fails the save and leaves the old file whole.
TEST_F(CameraSaveTest, AFailedWriteLeavesTheOldFile) {
  CameraInfo small = Camera(BigCamera("S", 2));
  const std::string old = SavedText(small, "target");
  CameraInfo big = Camera(BigCamera("L", 2000));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool refused = !big.WriteFile("target");
    const bool named = big.GetErrorMessage() == "Error writing to the file.";
    _exit(refused && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not report the failed write";
  EXPECT_EQ(ReadAll(Data("target.iid")), old);
  EXPECT_EQ(Strays({"target.iid"}), std::vector<std::string>{});
}

// A serial text read as raw bytes is written escape-coded, up to four times
// as long; where that would give a line no reader takes, the save fails with
// the line named and the file stays as it was, still loadable.
TEST_F(CameraSaveTest, ASaveThatWouldMakeAnUnreadableLineFailsAndKeepsTheFile) {
  const std::string text = "CameraFile (4.20) {\n   Type (Digital)\n   Model (M)\n"
                           "   CreationDate (20000101120000)\n   CameraReset {\n      Action (Serial) {\n"
                           "         Command (" + std::string(80, '\xff') + ")\n      }\n   }\n}\n";
  const std::string path = folder_.Write("DATA/in.iid", text);
  CameraInfo camera(path, false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_FALSE(camera.WriteFile(""));
  EXPECT_EQ(camera.GetErrorMessage(), "Line 9 is too long to be written.");
  EXPECT_EQ(ReadAll(path), text);
  EXPECT_TRUE(CameraInfo(path, false).IsValid());
  EXPECT_TRUE(Strays({"in.iid"}).empty());
}

// The name a temporary once had ("<name>.tmp") may be a link planted by
// someone else: it is never written through. A target that is a link has the
// file it names replaced, and the link stays; the file keeps its mode.
TEST_F(CameraSaveTest, PlantedLinksAreNotWrittenThroughAndLinkedTargetsAreReplaced) {
  const std::string victim = folder_.Write("victim.txt", "precious");
  ASSERT_EQ(symlink(victim.c_str(), Data("target.iid.tmp").c_str()), 0);
  CameraInfo camera = Camera(BigCamera("C", 3));
  ASSERT_TRUE(camera.WriteFile("target")) << camera.GetErrorMessage();
  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_TRUE(CameraInfo(Data("target.iid"), false).IsValid());

  std::filesystem::create_directory(folder_.File("real"));
  const std::string real = folder_.Write("real/linked.iid", "old contents");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), Data("linked.iid").c_str()), 0);
  ASSERT_TRUE(camera.WriteFile("linked")) << camera.GetErrorMessage();
  EXPECT_TRUE(std::filesystem::is_symlink(Data("linked.iid")));
  EXPECT_EQ(ReadAll(real), ReadAll(Data("target.iid")));
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Strays({"target.iid", "target.iid.tmp", "linked.iid"}), std::vector<std::string>{});
}

// The targets the replace helper refuses, and the longest name a folder
// holds, as a camera save meets them: the old file stays, with the text
// that tells why.
TEST_F(CameraSaveTest, ReadOnlyFilesSharedFolderLinksAndLongNames) {
  CameraInfo camera = Camera(BigCamera("R", 2));
  const std::string longBase(251, 'n');  // with ".iid", 255 bytes
  ASSERT_TRUE(camera.WriteFile(longBase)) << camera.GetErrorMessage();
  EXPECT_TRUE(CameraInfo(Data(longBase + ".iid"), false).IsValid());

  const std::string ro = folder_.Write("DATA/ro.iid", "old contents");
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  EXPECT_FALSE(camera.WriteFile("ro"));
  EXPECT_EQ(camera.GetErrorMessage(), "Error removing the old camera file.");
  EXPECT_EQ(ReadAll(ro), "old contents");

  EXPECT_EQ(Strays({longBase + ".iid", "ro.iid"}), std::vector<std::string>{});
  if (geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  // The data folder shared with everyone, and another user's link in it to a
  // file of the saver's own.
  ASSERT_EQ(chmod(Data("").c_str(), 01777), 0);
  const std::string mine = folder_.Write("mine.iid", "precious");
  ASSERT_EQ(symlink(mine.c_str(), Data("planted.iid").c_str()), 0);
  ASSERT_EQ(lchown(Data("planted.iid").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(camera.WriteFile("planted"));
  EXPECT_EQ(camera.GetErrorMessage(), "Could not open file.");
  EXPECT_EQ(ReadAll(mine), "precious");
}

// A writing stream on something that is not a plain file does not open, so
// a device or a folder is never swapped for a file.
TEST_F(CameraSaveTest, OnlyPlainFilesAreReplaced) {
  {
    CameraFileStream device("/dev/null", CameraFileStream::Write);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.ErrorString(), "Could not open file.");
  }
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  std::filesystem::create_directory(Data("folder.iid"));
  CameraInfo camera = Camera(BigCamera("F", 1));
  EXPECT_FALSE(camera.WriteFile("folder"));
  EXPECT_EQ(camera.GetErrorMessage(), "Could not open file.");
  EXPECT_TRUE(std::filesystem::is_directory(Data("folder.iid")));
}

}  // namespace
