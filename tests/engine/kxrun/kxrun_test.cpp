// kxrun as a user meets it: its options, its start and stop, two copies
// handing documents over, a VI opened from the command line with its
// sub-VIs, a quit plug-in, a first copy that does not answer, a main
// resource file that is not there, and its frame window on a real X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "enginepath.h"
#include "hostpath.h"
#include "instance.h"
#include "kxlinker.h"
#include "mgpath.h"
#include "png.h"
#include "testenv.h"
#include "vibuilder.h"
#include "winserver.h"
#include "xvfb.h"

#ifdef KX_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

class Kxrun : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_text = kxtest::TempRoot() + "/kxrunXXXXXX";
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/run").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/tmp").c_str(), 0700), 0);
  }
  void TearDown() override {
    for (pid_t p : running_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Starts kxrun with the arguments; its output (both streams) goes to the
  // named file in the test's folder. The environment is the test's own:
  // private runtime folder and registry, no display unless given.
  pid_t Start(const std::vector<std::string> &args, const std::string &log, const std::string &display = "") {
    std::vector<std::string> argv;
    if (std::strlen(KX_EMULATOR) > 0) argv.push_back(KX_EMULATOR);
    argv.push_back(KXRUN);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_ + "/" + log;
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
      setenv("KX_REGISTRY_ROOT", (dir_ + "/reg").c_str(), 1);
      setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
      if (display.empty()) {
        unsetenv("DISPLAY");
        setenv("KX_PRESENTER", "headless", 1);
      } else {
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("KX_PRESENTER");
      }
      if (chdir((dir_ + "/work").c_str()) != 0) _exit(120);
      if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(121);
      std::vector<char *> raw;
      for (auto &a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(122);
    }
    running_.push_back(pid);
    return pid;
  }
  // Waits for the program's end (at most the limit); its exit code, or -1.
  int Wait(pid_t pid, int seconds = 60) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  int Run(const std::vector<std::string> &args, const std::string &log) { return Wait(Start(args, log)); }
  std::string Output(const std::string &log) {
    std::ifstream in(dir_ + "/" + log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool WaitForOutput(const std::string &log, const std::string &text, int seconds = 60) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (Output(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string dir_;
  std::vector<pid_t> running_;
};

TEST_F(Kxrun, AnswersItsOptions) {
  EXPECT_EQ(Run({"--help"}, "help"), 0);
  const std::string help = Output("help");
  for (const char *option : {"-pref FILE", "/Automation", "/Unregister", "DOCUMENT", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(Run({"--version"}, "version"), 0);
  EXPECT_NE(Output("version").find("(Kestrix run-time engine) 5.0.9, version code 0x05098099"), std::string::npos)
      << Output("version");
  EXPECT_NE(Run({"--bogus"}, "bogus"), 0);
  EXPECT_NE(Output("bogus").find("unknown option \"--bogus\""), std::string::npos);
  EXPECT_NE(Output("bogus").find("Usage: kxrun"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/run/instance/Kestrix.lock")) << "options need no start";
}

TEST_F(Kxrun, SecondCopyHandsItsDocumentsToTheFirstThenTheFirstStopsCleanly) {
  const pid_t first = Start({}, "first");
  ASSERT_TRUE(WaitForOutput("first", "kxrun: started Kestrix")) << Output("first");
  EXPECT_NE(Output("first").find("resource files: C:\\"), std::string::npos) << "the main resource file's path";
  // The running engine has a folder of its own in the temporary folder, for
  // its temporary files; its temporary resource files are made there when
  // first needed, and nothing at the start needs them.
  int files = 0, folders = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir_ + "/tmp")) {
    files += e.is_regular_file();
    folders += e.is_directory();
  }
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(files, 0);
  // The second copy: a relative name, one with a blank, and -pref with its file.
  EXPECT_EQ(Run({"-pref", "none.ini", "one.vi", "/tmp/two words.vi"}, "second"), 0) << Output("second");
  ASSERT_TRUE(WaitForOutput("first", "two words.vi")) << Output("first");
  const std::string log = Output("first");
  const std::string work = "C:" + std::string(dir_ + "/work/one.vi");
  std::string expected = work;
  for (char &c : expected)
    if (c == '/') c = '\\';
  const std::size_t one = log.find("asked to open \"" + expected + "\"");
  const std::size_t two = log.find("asked to open \"C:\\tmp\\two words.vi\"");
  ASSERT_NE(one, std::string::npos) << log;
  ASSERT_NE(two, std::string::npos) << log;
  EXPECT_LT(one, two) << "in command-line order";
  // Neither file is there: the VI manager says so for each.
  EXPECT_NE(log.find("could not open \"" + expected + "\": error 7 (file not found)"), std::string::npos) << log;
  EXPECT_NE(log.find("could not open \"C:\\tmp\\two words.vi\": error 7"), std::string::npos) << log;
  EXPECT_EQ(log.find("none.ini"), std::string::npos) << "the configuration file is not a document";
  // The second copy says on one line where its documents went.
  const std::string handed = "kxrun: Kestrix is already running (process " + std::to_string(first) + "): ";
  EXPECT_NE(Output("second").find(handed + "handed it 2 documents\n"), std::string::npos) << Output("second");
  // A second copy without documents only brings the first to the front.
  EXPECT_EQ(Run({}, "third"), 0);
  EXPECT_EQ(Output("third"), handed + "brought it to the front\n");
  // The session ends: the first copy stops and says so.
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_NE(Output("first").find("kxrun: stopped"), std::string::npos) << Output("first");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/run/dde/kestrix"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp")) << "no temporary file is left";
}

// The engine's path of a file of this machine.
Path EnginePath(const std::string &host) {
  Path p = nullptr;
  EXPECT_EQ(kxsupport::EnginePathOf(host, &p), 0) << host;
  return p;
}

// This program's own engine, started once for every test that writes VI
// files (a second start in one process would be refused).
MgErr EngineForVIFiles() {
  static const MgErr started = vibuild::StartEngineForVIFiles(KX_MAIN_RSC);
  return started;
}

// Writes VI files as the saver lays them out: each with the sub-VIs it
// calls, recorded at their paths.
struct VIFile {
  std::string file;                // host path
  std::vector<std::string> calls;  // host paths of its sub-VIs
  bool damaged = false;            // its link information is missing
};
void WriteVIFiles(const std::vector<VIFile> &vis) {
  ASSERT_EQ(EngineForVIFiles(), 0);
  ASSERT_EQ(InitLinker(), 0);
  std::vector<Path> paths;
  for (const VIFile &vi : vis) {
    Path file = EnginePath(vi.file);
    paths.push_back(file);
    vibuild::VIBuilder b(std::filesystem::path(vi.file).filename().string());
    b.Panel();
    for (const std::string &sub : vi.calls) {
      Path target = EnginePath(sub), rel = FEmptyPath(nullptr);
      paths.push_back(target);
      paths.push_back(rel);
      ASSERT_EQ(FRelPath(file, target, rel), 0);
      b.Extern(vibuild::kKXIN, std::filesystem::path(sub).filename().string(), {60}, rel);
    }
    if (vi.damaged) b.Drop(vibuild::kLIvi);
    std::filesystem::create_directories(std::filesystem::path(vi.file).parent_path());
    EXPECT_EQ(b.Write(file), 0) << vi.file;
  }
  for (Path p : paths) FDisposePath(p);
  ExitLinker();
}

// The menus' plug-ins in the program itself: a quit plug-in in the resource
// folder beside kxrun (the builder's answering VI) is called when the
// session ends, and its answer decides whether the program quits. Once the
// file is gone the built-in quit runs again.
TEST_F(Kxrun, AQuitPluginDecidesWhetherItQuits) {
  namespace fs = std::filesystem;
  const fs::path plugins = fs::path(KXRUN).parent_path() / "resource" / "plugins";
  struct Gone {
    fs::path folder;
    ~Gone() { fs::remove_all(folder); }
  } gone{plugins};
  const std::string ini = dir_ + "/kx.ini";
  std::ofstream(ini, std::ios::trunc) << "[Kestrix]\nappResFilePath=" << KX_MAIN_RSC << "\n";
  for (bool answer : {false, true}) {
    const std::string log = answer ? "quits" : "stays";
    SCOPED_TRACE(log);
    fs::remove_all(plugins);
    fs::create_directories(plugins);
    {
      ASSERT_EQ(EngineForVIFiles(), 0);
      ASSERT_EQ(InitLinker(), 0);
      Path file = EnginePath((plugins / "quit.vi").string());
      EXPECT_EQ(vibuild::AnsweringVI("quit.vi", "Do Built-in Action", answer).Write(file), 0);
      FDisposePath(file);
      ExitLinker();
    }
    const pid_t pid = Start({"-pref", ini}, log);
    ASSERT_TRUE(WaitForOutput(log, "kxrun: started Kestrix")) << Output(log);
    kill(pid, SIGTERM);
    if (!answer) {
      EXPECT_EQ(Wait(pid, 10), -1) << "the plug-in kept it running\n" << Output(log);
      fs::remove(plugins / "quit.vi");
      kill(pid, SIGTERM);
    }
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_NE(Output(log).find("kxrun: stopped"), std::string::npos) << Output(log);
  }
}

// A VI named on the command line is opened with the sub-VI it calls: asked
// for again once that sub-VI's file is damaged, the sub-VI still opens (it
// is in memory), while a VI never loaded with such a file does not.
TEST_F(Kxrun, OpensAVIFromTheCommandLineWithItsSubVIs) {
  const std::string work = dir_ + "/work";
  WriteVIFiles({{work + "/app/top.vi", {work + "/app/subs/sub.vi"}}, {work + "/app/subs/sub.vi", {}},
                {work + "/app/other.vi", {}, true}});
  auto engine = [&](const std::string &rel) {
    std::string e = "C:" + work + "/" + rel;
    for (char &c : e)
      if (c == '/') c = '\\';
    return e;
  };
  // Whether the engine said it opened the document (or could not).
  auto answered = [&](const std::string &rel) {
    const std::string opened = "kxrun: opened \"" + engine(rel) + "\"", failed = "kxrun: could not open \"" + engine(rel);
    for (int i = 0; i < 60 * 20; ++i) {
      const std::string log = Output("first");
      if (log.find(opened) != std::string::npos) return std::string("opened");
      if (log.find(failed) != std::string::npos) return std::string("not opened");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string("no answer");
  };
  const pid_t first = Start({"app/top.vi"}, "first");
  EXPECT_EQ(answered("app/top.vi"), "opened") << Output("first");
  WriteVIFiles({{work + "/app/subs/sub.vi", {}, true}});
  EXPECT_EQ(Run({"app/subs/sub.vi", "app/other.vi"}, "second"), 0) << Output("second");
  EXPECT_EQ(answered("app/other.vi"), "not opened") << Output("first");
  EXPECT_EQ(answered("app/subs/sub.vi"), "opened") << Output("first");
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_NE(Output("first").find("kxrun: stopped"), std::string::npos) << Output("first");
}

// A document that is not opened is named with the reason, under the one
// code the VI manager gives for all of them: a file that is not there, one
// that is no VI, and a VI that does not load.
TEST_F(Kxrun, SaysWhyADocumentWasNotOpened) {
  const std::string work = dir_ + "/work";
  WriteVIFiles({{work + "/broken.vi", {}, true}});
  std::ofstream(work + "/notes.vi") << "not a VI, only text\n";
  struct Case {
    const char *document, *reason;
  } cases[] = {
      {"absent.vi", "error 7 (file not found)"},
      {"notes.vi", "error 7 (not a VI file)"},
      {"broken.vi", "error 7 (the VI or one of its sub-VIs could not be loaded)"},
  };
  std::vector<std::string> args;
  for (const Case &c : cases) args.push_back(c.document);
  const pid_t pid = Start(args, "first");
  ASSERT_TRUE(WaitForOutput("first", "broken.vi\": error")) << Output("first");
  std::string log = Output("first");
  for (char &c : log)
    if (c == '\\') c = '/';
  for (const Case &c : cases)
    EXPECT_NE(log.find("kxrun: could not open \"C:" + work + "/" + c.document + "\": " + c.reason + "\n"),
              std::string::npos)
        << c.document << "\n" << log;
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
}

// A configuration file named with -pref that is not there is a warning: the
// engine starts on its built-in settings. The program's own file beside it
// is optional and never mentioned.
TEST_F(Kxrun, WarnsOfAConfigurationFileThatIsNotThere) {
  const pid_t pid = Start({"-pref", "absent.ini"}, "absent");
  ASSERT_TRUE(WaitForOutput("absent", "kxrun: started Kestrix")) << Output("absent");
  std::string engine = "C:" + dir_ + "/work/absent.ini";
  for (char &c : engine)
    if (c == '/') c = '\\';
  EXPECT_NE(Output("absent").find("kxrun: warning: the configuration file \"" + engine + "\" named by -pref (host path \"" +
                                  dir_ + "/work/absent.ini\") does not exist; the built-in settings are used\n"),
            std::string::npos)
      << Output("absent");
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
  const pid_t plain = Start({}, "plain");
  ASSERT_TRUE(WaitForOutput("plain", "kxrun: started Kestrix")) << Output("plain");
  EXPECT_EQ(Output("plain").find("warning"), std::string::npos) << Output("plain");
  kill(plain, SIGTERM);
  EXPECT_EQ(Wait(plain), 0);
}

TEST_F(Kxrun, AFirstCopyThatNeverAnswersEndsTheSecondWithAMessage) {
  setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  kxplat::InstanceLock held;
  std::string why;
  ASSERT_EQ(held.TryAcquire("Kestrix", &why), kxplat::InstanceLockResult::Acquired) << why;
  unsetenv("XDG_RUNTIME_DIR");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"doc.vi"}, "second"), 2);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(seconds.count(), 5) << "five waits of a second";
  EXPECT_NE(Output("second").find("did not take the documents after 6 attempts"), std::string::npos)
      << Output("second");
}

TEST_F(Kxrun, AMissingResourceFileIsNamedAsWrittenAndAsTheHostSeesIt) {
  const std::string ini = dir_ + "/kx.ini";
  std::ofstream(ini) << "[Kestrix]\nappResFilePath=C:\\nowhere\\kestrix.rsc\n";
  EXPECT_EQ(Run({"-pref", ini}, "missing"), 4);
  const std::string out = Output("missing");
  EXPECT_NE(out.find("the main resource file could not be opened: error 7 (file not found)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("written \"C:\\nowhere\\kestrix.rsc\""), std::string::npos) << out;
  EXPECT_NE(out.find("host path \"/nowhere/kestrix.rsc\""), std::string::npos) << out;
  // The start's alert says less than that line: it is not shown as well.
  EXPECT_EQ(out.find("Unable to open resource files."), std::string::npos) << out;
}

// The main resource file named in the host's form, absolute or relative to
// the working folder, starts the engine as the standard one does; the start
// line names it in the engine's form.
TEST_F(Kxrun, StartsWithAMainResourceFileNamedInTheHostsForm) {
  std::filesystem::create_directory(dir_ + "/work/res");
  std::filesystem::copy_file(KX_MAIN_RSC, dir_ + "/work/res/main.rsc");
  std::string engine = "C:" + dir_ + "/work/res/main.rsc";
  for (char &c : engine)
    if (c == '/') c = '\\';
  const std::string ini = dir_ + "/kx.ini";
  const std::string absolute = dir_ + "/work/res/main.rsc", relative = "res/main.rsc";
  for (const std::string *written : {&absolute, &relative}) {
    SCOPED_TRACE(*written);
    const std::string log = written == &absolute ? "absolute" : "relative";
    std::ofstream(ini, std::ios::trunc) << "[Kestrix]\nappResFilePath=" << *written << "\n";
    const pid_t pid = Start({"-pref", ini}, log);
    ASSERT_TRUE(WaitForOutput(log, "kxrun: started Kestrix")) << Output(log);
    EXPECT_NE(Output(log).find("resource files: " + engine), std::string::npos) << Output(log);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_NE(Output(log).find("kxrun: stopped"), std::string::npos) << Output(log);
  }
}

// The running engine has started its execution systems, with the default
// thread counts and with the master count 0 (everything on the
// user-interface thread, the key named as in the start-up table); either way
// it stops them again and ends cleanly. The threads of a system start with
// its first work, so an idle engine holds no more than the other managers'
// threads in either mode (the default counts are one thread per processor
// in each of twenty slots).
TEST_F(Kxrun, StartsAndStopsItsExecutionSystems) {
  const std::string ini = dir_ + "/kx.ini";
  auto threadsOf = [](pid_t pid) {
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task");
    return int(std::distance(begin(tasks), end(tasks)));
  };
  int threads[2] = {};
  for (int single = 0; single < 2; ++single) {
    const std::string log = single ? "single" : "default";
    SCOPED_TRACE(log);
    std::ofstream(ini, std::ios::trunc) << "[Kestrix]\nappResFilePath=" << KX_MAIN_RSC << "\n"
                                        << (single ? "ESys.threads=0\n" : "");
    const pid_t pid = Start({"-pref", ini}, log);
    ASSERT_TRUE(WaitForOutput(log, "kxrun: started Kestrix")) << Output(log);
    threads[single] = threadsOf(pid);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_NE(Output(log).find("kxrun: stopped"), std::string::npos) << Output(log);
  }
  EXPECT_LE(threads[0], threads[1] + 10) << "default " << threads[0] << ", single-threaded " << threads[1];
}

#ifdef KX_HAVE_X11
// Under a real X server the program shows its screen: the frame window is
// off the screen, as the platform keeps it, and shows as its task-bar
// button. The test takes a screenshot of the X server's root window.
TEST_F(Kxrun, ShowsItsFrameWindowOnAnXServer) {
  xvfb::Server x;
  const std::string why = x.Start();
  if (!why.empty()) GTEST_SKIP() << why;
  const pid_t first = Start({}, "x11", x.Display());
  ASSERT_TRUE(WaitForOutput("x11", "kxrun: started Kestrix")) << Output("x11");
  Display *d = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(d, nullptr);
  kxplat::Image shot;
  bool button = false;
  // The first frame can take many seconds to reach the server when the
  // machine is busy (every program here may run under an emulator), and the
  // launch window covers the middle of the desktop until the engine is
  // idle, so the wait is long; it ends as soon as both show.
  bool desktop = false;
  for (int attempt = 0; attempt < 600 && !(button && desktop); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XImage *img = XGetImage(d, DefaultRootWindow(d), 0, 0, 1024, 768, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    shot.width = 1024, shot.height = 768;
    shot.pixels.assign(1024 * 768, 0);
    for (int y = 0; y < 768; ++y)
      for (int px = 0; px < 1024; ++px) shot.pixels[std::size_t(y) * 1024 + px] = XGetPixel(img, px, y) & 0xFFFFFF;
    XDestroyImage(img);
    // The task bar along the bottom, with the frame window's button and its
    // dark title.
    int dark = 0;
    for (int y = 768 - 24; y < 766; ++y)
      for (int px = 4; px < 164; ++px) dark += shot.At(px, y) == 0 ? 1 : 0;
    button = shot.At(600, 768 - 10) == 0xC0C0C0 && dark > 20;
    desktop = shot.At(500, 300) == 0x008080u;
  }
  XCloseDisplay(d);
  ASSERT_TRUE(kxplat::WritePngFile(shot, dir_ + "/screenshot.png"));
  EXPECT_TRUE(button) << "no task-bar button in " << dir_ << "/screenshot.png";
  EXPECT_EQ(shot.At(500, 300), 0x008080u) << "the desktop";
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first), 0) << Output("x11");
}
#endif

}  // namespace
