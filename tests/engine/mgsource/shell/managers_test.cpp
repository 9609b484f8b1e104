// The manager layer starts and stops in its fixed order, makes the frame
// window, and posts the launch arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "failurelog.h"
#include "managers.h"
#include "mgdebug.h"
#include "png.h"
#include "testenv.h"
#include "wevent.h"
#include "winmain.h"
#include "winserver.h"

using namespace kxplat;

namespace {

// Gives each test its own temporary directory, points the runtime and registry variables into it,
// and resets the window server before and after. A test that starts the managers has to stop them
// itself, since TearDown does not call ExitManagers.
class Managers : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_text = kxtest::TempRoot() + "/kxmgrXXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer;
    // dir_ copies the finished name.
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/run").c_str(), 0700), 0);
    Save("XDG_RUNTIME_DIR", dir_ + "/run");
    Save("KX_REGISTRY_ROOT", dir_ + "/reg");
    ResetWindowServer();
    SetMessageBoxEcho(false);
    // The classes WinMain registers.
    ASSERT_TRUE(WRegisterWindowClasses(0));
    // The tests compare the whole log, so entries left by an earlier start or stop would break the
    // match.
    kx::ClearManagerStepLog();
  }
  void TearDown() override {
    ResetWindowServer();
    // Entries are restored in the order they were saved, so each name may be saved only once per
    // test. A second Save would record the test's own value and, being restored last, leave it in
    // the environment.
    for (auto &[name, old] : saved_) {
      if (old.first) setenv(name.c_str(), old.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
  }
  void Save(const std::string &name, const std::string &value) {
    const char *old = std::getenv(name.c_str());
    // The flag tells an unset variable from one set to empty, so TearDown knows whether to unset
    // it. The old value is copied before setenv, which may invalidate the pointer from getenv.
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name.c_str(), value.c_str(), 1);
  }
  std::string Config(const std::string &body) {
    const std::string ini = dir_ + "/kx.ini";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned.
    std::ofstream(ini) << "[Kestrix]\n" << body;
    return ini;
  }
  std::string dir_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Runs one full cycle: start, inspect the frame window and queued events, stop, stop again, then a
// start that must fail. The later stages depend on the state left by the earlier ones, so their
// order matters.
TEST_F(Managers, StartAndStopInTheirOrder) {
  const std::string ini = Config("");
  std::vector<std::string> args = {"-pref", ini, "C:\\x\\doc.vi"};
  std::vector<char *> argv;
  // argv points into the strings of args, which must stay alive and unchanged until the second
  // InitManagers call below.
  for (auto &a : args) argv.push_back(a.data());
  ASSERT_EQ(InitManagers(static_cast<int32>(argv.size()), argv.data()), 0);
  const std::vector<std::string> started = {
      "preference defaults", "configuration file", "memory zones", "debug tools", "thread manager", "OLE",
      "support library", "event queue", "resource manager", "file manager", "occurrences",
      "file types and DDE server", "main loop settings", "device manager", "scratch region", "frame window",
      "clipboard viewer", "key table", "application and window-manager windows", "drawing manager",
      "image manager", "TCP connection manager", "window monitor", "timer list", "launch arguments"};
  EXPECT_EQ(kx::ManagerStepLog(), started);
  EXPECT_EQ(gPrefs[kPrefDateSeparator], '/');
  EXPECT_EQ(gPrefs[kPrefTipBackground], 0xFFFF80);

  // The frame window: the application's title, visible with a dialog frame
  // far off the screen, a task-bar window.
  ASSERT_TRUE(IsWindow(gFrameWindow));
  char title[32];
  GetWindowTextA(gFrameWindow, title, sizeof title);
  EXPECT_STREQ(title, "Kestrix");
  RECT r;
  GetWindowRect(gFrameWindow, &r);
  EXPECT_EQ(r.left, -10000);
  EXPECT_EQ(r.top, -10000);
  EXPECT_EQ(r.right - r.left, 10);
  const LONG style = GetWindowLongA(gFrameWindow, GWL_STYLE);
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_EQ(style & WS_DLGFRAME, WS_DLGFRAME);
  EXPECT_FALSE(style & WS_SYSMENU) << "the task bar is in use";
  EXPECT_FALSE(GetWindowLongA(gFrameWindow, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  // Headless, the frame window saves as a PNG file.
  ASSERT_TRUE(SaveWindowPng(gFrameWindow, dir_ + "/frame.png"));
  std::ifstream in(dir_ + "/frame.png", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image frame;
  ASSERT_TRUE(DecodeStoredPng(bytes, &frame));
  EXPECT_EQ(frame.width, 10);
  // Asked whether the session may end, it tells the application and answers
  // with the quit flag.
  EXPECT_EQ(SendMessageA(gFrameWindow, WM_QUERYENDSESSION, 0, 0), FALSE) << "nothing quit the application yet";
  // The launch arguments wait for the application: one document, then the end.
  WEvent e;
  std::vector<int32> kinds;
  // Taking events until none is left puts the whole queue in kinds, so an unexpected extra event
  // fails the comparison too.
  while (WTakeAnyQueuedEvent(&e)) {
    kinds.push_back(e.kind);
    if (e.kind == weOpenDocument) {
      Path p;
      // The first four bytes of the event data hold the Path itself, and whoever takes the event
      // disposes of it.
      std::memcpy(&p, e.data, 4);
      FDisposePath(p);
    }
  }
  // Three arguments give one document event: -pref takes the ini path as its value, which leaves
  // only doc.vi to open.
  EXPECT_EQ(kinds, (std::vector<int32>{weOpenDocument, weEndLaunchArgs}));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/run/dde/kestrix"));

  kx::ClearManagerStepLog();
  ExitManagers();
  const std::vector<std::string> stopped = {
      "exit window monitor", "exit port window", "exit ordinary windows", "exit event drain", "exit printing",
      "exit image manager", "exit text manager", "exit drawing manager", "exit device drivers",
      "exit TCP connection manager", "exit DDE server", "exit resource manager", "exit device manager threads",
      "exit timer occurrence", "exit occurrences", "exit file manager", "exit support library", "exit debug tools",
      "exit drag and drop", "exit all windows", "exit frame window", "exit event queue", "exit memory zones"};
  EXPECT_EQ(kx::ManagerStepLog(), stopped);
  EXPECT_FALSE(IsWindow(gFrameWindow));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/run/dde/kestrix")) << "the DDE server stopped";
  WNDCLASSEXA wc;
  EXPECT_FALSE(GetClassInfoExA(0, "KXFrame", &wc)) << "the classes are unregistered";
  // A second stop does nothing.
  kx::ClearManagerStepLog();
  ExitManagers();
  EXPECT_TRUE(kx::ManagerStepLog().empty());
  // Without its window classes the frame window cannot be made: the start
  // ends there and says so rather than answering success.
  kx::ClearManagerStepLog();
  // The stop above unregistered the window classes and only SetUp registers them, so the same
  // arguments that worked before now fail at the frame window.
  EXPECT_NE(InitManagers(static_cast<int32>(argv.size()), argv.data()), 0);
  EXPECT_EQ(kx::ManagerStepLog().back(), "frame window");
  EXPECT_FALSE(IsWindow(gFrameWindow));
  // The failed start had already run the steps before the frame window, so a stop still follows
  // it.
  ExitManagers();
}

TEST_F(Managers, FrameWindowFollowsTheTaskBarSettings) {
  const std::string ini = Config("useTaskBar=False\nhideRootWindow=True\nRegisterExtensions=False\n");
  std::vector<std::string> args = {"-pref", ini};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  ASSERT_EQ(InitManagers(2, argv.data()), 0);
  // The system menu appears with useTaskBar=False, the reverse of the first test, where an empty
  // configuration leaves the task bar in use.
  EXPECT_TRUE(GetWindowLongA(gFrameWindow, GWL_STYLE) & WS_SYSMENU);
  EXPECT_FALSE(GetWindowLongA(gFrameWindow, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)
      << "hideRootWindow is read only with the task bar";
  // The same path exists after a start with an empty configuration, so its absence here comes from
  // the settings written above.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/run/dde/kestrix"));
  ExitManagers();
}

}  // namespace
