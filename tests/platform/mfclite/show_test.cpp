// Pictures a person can read: the dialog with every control kind and the
// four-page sheet as PNG files, and the same dialog live on an X server.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "mfctest.h"
#include "afxext.h"
#include "pngfile.h"
#include "sample.h"
#include "show.h"
#include "xvfb.h"

using namespace mfctest;

namespace {

class Show : public MfcTest {
 protected:
  void SetUp() override {
    MfcTest::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "mfcshow-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    SetFileDialogObserver(nullptr);
    AfxClearDocTemplates();
    StopPresenter();
    std::filesystem::remove_all(dir_);
    MfcTest::TearDown();
  }
  static int Colours(const Image &img) { return static_cast<int>(std::set<std::uint32_t>(img.pixels.begin(), img.pixels.end()).size()); }
  std::string dir_;
};

TEST_F(Show, EveryControlAndTheSheetAsPng) {
  const std::string dialogFile = dir_ + "/gallery.png", sheetFile = dir_ + "/sheet.png";
  std::string why;
  ASSERT_TRUE(SaveShowablePng("gallery", dialogFile, &why)) << why;
  ASSERT_TRUE(SaveShowablePng("gallery-sheet", sheetFile, &why)) << why;
  const Image dialog = ReadPngFile(dialogFile), sheet = ReadPngFile(sheetFile);
  EXPECT_GE(dialog.width, 262 * 6 / 4);
  EXPECT_GE(dialog.height, 172 * 13 / 8);
  EXPECT_GE(Colours(dialog), 6) << "face, text, field, highlight, shadow and the curve at least";
  EXPECT_GE(Colours(sheet), 4);

  // The picture item shows the log curve: white field, blue curve.
  auto d = MakeShowable("gallery", &why);
  ASSERT_NE(d, nullptr) << why;
  PaintPending();
  Image picture;
  ASSERT_TRUE(CopyClientImage(::kxplat::GetDlgItem(d->m_hWnd, kIdPicture), &picture));
  EXPECT_EQ(picture.At(60, 60), 0xFFFFFFu);
  bool blue = false;
  for (std::uint32_t p : picture.pixels) blue = blue || p == 0x0000C0u;
  EXPECT_TRUE(blue);
  // The edit's field is white, the read-only edit's is the face colour.
  Image field, readOnly;
  ASSERT_TRUE(CopyClientImage(::kxplat::GetDlgItem(d->m_hWnd, kIdName), &field));
  ASSERT_TRUE(CopyClientImage(::kxplat::GetDlgItem(d->m_hWnd, kIdSerial), &readOnly));
  EXPECT_EQ(field.At(field.width - 5, field.height / 2), 0xFFFFFFu);
  EXPECT_EQ(readOnly.At(readOnly.width - 5, readOnly.height / 2), 0xC0C0C0u);

  std::string unknown;
  EXPECT_FALSE(SaveShowablePng("no-such-thing", dir_ + "/x.png", &unknown));
  EXPECT_NE(unknown.find("no-such-thing"), std::string::npos);
  EXPECT_FALSE(SaveShowablePng("dialog:4711", dir_ + "/x.png", &unknown));
  const auto names = ShowableNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "gallery-sheet"), names.end());
}

TEST_F(Show, LiveUnderXvfb) {
  if (!X11PresenterBuilt()) GTEST_SKIP() << "this build has no libX11 for i386";
  xvfb::DisplayScope display;
  const std::string failed = display.Start();
  if (!failed.empty()) GTEST_SKIP() << failed;
  std::string why;
  ASSERT_EQ(StartPresenter(PresenterKind::X11, &why), PresenterKind::X11) << why;
  auto d = MakeShowable("gallery", &why);
  ASSERT_NE(d, nullptr) << why;
  PaintPending();
  const Image screen = ComposeScreen();
  const std::string file = dir_ + "/x11.png";
  Image shot;
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(SavePresentedPng(file));
    shot = ReadPngFile(file);
    if (shot.pixels == screen.pixels) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the X server's pace, not the system's time
  }
  EXPECT_EQ(shot.pixels, screen.pixels) << "the X server shows the dialog";
  d.reset();
  StopPresenter();
  display.Restore();
}

TEST_F(Show, TheSampleProgramAsPng) {
  const std::string file = dir_ + "/sample.png";
  std::string why;
  ASSERT_TRUE(SaveShowablePng("sample", file, &why)) << why;
  const Image shot = ReadPngFile(file);
  EXPECT_EQ(shot.width, 585);
  EXPECT_EQ(shot.height, 418);
  EXPECT_GE(Colours(shot), 8) << "caption, faces, tree images, text";
}

// A run in a child process that reports its steps, one line each, and is
// given at most `limit` of real time: a live X server keeps its own pace,
// and a run that does not end is stopped and reported with the last step
// it reached instead of holding up the suite.
struct ChildRun {
  bool ended = false;  // by itself, within the limit
  int status = -1;     // its exit status when it ended
  std::vector<std::string> steps;
  std::string Last() const { return steps.empty() ? "(none)" : steps.back(); }
};

ChildRun RunInChild(std::chrono::seconds limit, const std::function<void(const std::function<void(const std::string &)> &)> &body) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    close(fds[0]);
    body([&](const std::string &step) { (void)!write(fds[1], (step + "\n").data(), step.size() + 1); });
    _exit(0);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string pending;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      run.ended = true;
      break;
    }
    pending.append(buffer, std::size_t(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
      run.steps.push_back(pending.substr(0, nl));
  }
  close(fds[0]);
  int status = 0;
  if (!run.ended) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (run.ended) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The sample program and a file dialog on an X server: what it shows is the
// window server's screen, first the frame, then the dialog over it.
TEST_F(Show, TheSampleProgramAndAFileDialogLiveUnderXvfb) {
  if (!X11PresenterBuilt()) GTEST_SKIP() << "this build has no libX11 for i386";
  xvfb::DisplayScope display;
  const std::string failed = display.Start();
  if (!failed.empty()) GTEST_SKIP() << failed;
  const std::string file = dir_ + "/x11.png";
  const ChildRun run = RunInChild(std::chrono::seconds(240), [&](const auto &step) {
    std::string why;
    if (StartPresenter(PresenterKind::X11, &why) != PresenterKind::X11) return step("no presenter: " + why);
    auto frame = MakeShowable("sample", &why);
    if (!frame) return step("no sample: " + why);
    PaintPending();
    // What the X server shows equals the screen, within a time of its own.
    const auto shown = [&] {
      const Image screen = ComposeScreen();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < until) {
        if (!SavePresentedPng(file)) return false;
        if (ReadPngFile(file).pixels == screen.pixels) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the X server's pace
      }
      return false;
    };
    step(shown() ? "frame shown" : "frame not shown");
    SetFileDialogObserver([&](HWND dialog, const FileDialogOffer &) {
      PaintPending();
      step(shown() ? "dialog shown" : "dialog not shown");
      PostMessageA(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
    });
    CFileDialog open(TRUE, "iid", "untitled", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, "Interface (*.iid)|*.iid||",
                     frame.get());
    step("dialog answered " + std::to_string(open.DoModal()));
    SetFileDialogObserver(nullptr);
    frame.reset();
    StopPresenter();
    step("closed");
  });
  display.Restore();
  ASSERT_TRUE(run.ended) << "the live run did not end within 240 s; its last step: " << run.Last();
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> expected = {"frame shown", "dialog shown", "dialog answered " + std::to_string(IDCANCEL),
                                             "closed"};
  EXPECT_EQ(run.steps, expected);
}

}  // namespace
