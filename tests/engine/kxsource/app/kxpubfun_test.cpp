// The launch window as start-up shows it (read back as pixels and saved as a
// PNG file by the headless window server), its status lines, the automatic
// launch of 'PTH#' 200, and the small public services.
#include <cstdlib>
#include <filesystem>

#include "appenv.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxdatatype.h"
#include "kxdrawwiring.h"
#include "kxpubfun.h"
#include "mgdraw.h"
#include "mgstring.h"
#include "winserver.h"
#include "wport.h"
#include "wtimer.h"

namespace {

using kxplat::Image;

Image Pixels(Wind w) {
  Image img;
  EXPECT_TRUE(kxplat::CopyClientImage(WGetSystemWindow(w), &img));
  return img;
}

// Dark pixels in a box of the image.
int Ink(const Image &img, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const uint32_t p = img.At(x, y);
      n += ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
    }
  return n;
}

std::vector<uInt8> PathList(const std::vector<std::string> &texts) {
  std::vector<uInt8> b(4, 0);
  b[3] = uInt8(texts.size());
  for (const std::string &t : texts) {
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(t.data()), int32(t.size()), &p), 0);
    const int32 n = FFlattenPath(p, nullptr);
    std::vector<uInt8> flat(n);
    FFlattenPath(p, flat.data());
    FDisposePath(p);
    b.insert(b.end(), flat.begin(), flat.end());
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

class LaunchTest : public apptest::AppEnvTest {
 protected:
  // As WMain does before its main loop ends: the launch window is closed.
  void TearDown() override {
    CloseAboutBox();
    if (kxplat::TestClockRunning()) kxplat::StopTestClock();
    CloseLaunchAndStartDialog();
    if (inited_) AppCleanup();
    AppEnvTest::TearDown();
  }
  void StartWith(const std::vector<apptest::Rsrc> &changes = {}) {
    const std::string file = changes.empty() ? std::string(KX_MAIN_RSC) : dir_ + "/changed.rsc";
    Config(file, "");
    InstallDrawWiring();
    InstallLaunchWiring();
    Start();
    if (!changes.empty()) CopyMainFile(file, changes);
    ASSERT_EQ(AppInit(), 0);
    inited_ = true;
  }
  bool inited_ = false;
};

TEST_F(LaunchTest, StartUpShowsThePictureTextAndStatusLine) {
  StartWith();
  Wind w = LaunchWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(CreateLaunchWindow(), w) << "one launch window";
  // The status lines of start-up came before the fonts; the window's next
  // paint shows the picture, its text and the kept status line.
  const Rect all{0, 0, 430, 560};
  WInvalRect(w, &all);
  WUpdate(w);
  Image img = Pixels(w);
  ASSERT_EQ(img.width, 560);
  ASSERT_EQ(img.height, 430);
  // The picture (520 wide) is centred 10 below the top: its dark band.
  EXPECT_EQ(img.At(280, 40), 0x1F3F7Fu);
  EXPECT_EQ(img.At(10, 40), 0xFFFFFFu) << "white beside the picture";
  EXPECT_EQ(img.At(20 + 200, 10 + 132), 0xFF6600u) << "a wire of the mark";
  // The text of 'STR ' 5200 left of the centre, the last status line at the
  // bottom.
  EXPECT_GT(Ink(img, 10, 430 - 135, 280, 430 - 75), 20);
  EXPECT_EQ(Ink(img, 290, 430 - 135, 550, 430 - 75), 0);
  EXPECT_GT(Ink(img, 15, 430 - 25, 550, 430 - 9), 20);
  const std::string png = dir_ + "/launch.png";
  ASSERT_TRUE(kxplat::SaveWindowPng(WGetSystemWindow(w), png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  if (const char *keep = std::getenv("KX_KEEP_LAUNCH_PNG")) std::filesystem::copy_file(png, keep,
                                                                                         std::filesystem::copy_options::overwrite_existing);

  // A numbered line is drawn over the picture; a redraw shows the kept
  // bottom line again but not the numbered one.
  Wind saved = nullptr;
  WSetup(w, &saved);
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&all);
  WRestore(saved);
  EXPECT_EQ(Ink(Pixels(w), 0, 0, 560, 430), 0);
  // Line 3 lies 75 above the bottom, line 4 100, each raised by the extra
  // offset.
  ShowLaunchStatus(w, reinterpret_cast<ConstPStr>("\x0e" "Line three ..."), 3, 0);
  ShowLaunchStatus(w, reinterpret_cast<ConstPStr>("\x0d" "Line four ..."), 4, 10);
  img = Pixels(w);
  EXPECT_GT(Ink(img, 10, 430 - 75, 550, 430 - 59), 10);
  EXPECT_GT(Ink(img, 10, 430 - 110, 550, 430 - 94), 10);
  EXPECT_EQ(Ink(img, 10, 430 - 25, 550, 430), 0);
  DrawLaunchPicture(w, 1);
  img = Pixels(w);
  EXPECT_EQ(Ink(img, 10, 430 - 75, 550, 430 - 59), 0) << "the numbered lines are not kept";
  EXPECT_GT(Ink(img, 15, 430 - 25, 550, 430 - 9), 20) << "the bottom line is";

  CloseLaunchAndStartDialog();
  EXPECT_EQ(LaunchWindow(), nullptr);
}

// Start-up draws the window at once and leaves nothing for the first status
// line's update to paint again (the picture is drawn once).
TEST_F(LaunchTest, TheLaunchWindowIsDrawnAtOnceWithNothingLeftToPaint) {
  StartWith();
  CloseLaunchWindow();
  OpenLaunchWindow();
  Wind w = LaunchWindow();
  ASSERT_NE(w, nullptr);
  const Image img = Pixels(w);
  EXPECT_EQ(img.At(280, 40), 0x1F3F7Fu) << "the picture";
  EXPECT_EQ(img.At(10, 40), 0xFFFFFFu);
  kxplat::RECT pending{};
  EXPECT_FALSE(kxplat::GetUpdateRect(WGetSystemWindow(w), &pending, 0))
      << pending.left << "," << pending.top << " " << pending.right << "," << pending.bottom;
}

TEST_F(LaunchTest, AMissingPictureLeavesTheWindowWhiteApartFromItsTexts) {
  kx::SetDebugging(true);
  StartWith({{"DSIM", 4997, {}}});
  kx::SetDebugging(false);
  const Rect all{0, 0, 430, 560};
  WInvalRect(LaunchWindow(), &all);
  WUpdate(LaunchWindow());
  const Image img = Pixels(LaunchWindow());
  EXPECT_EQ(img.At(280, 40), 0xFFFFFFu);
  EXPECT_GT(Ink(img, 10, 430 - 135, 280, 430 - 75), 20);
  bool said = false;
  for (const auto &r : kx::RaisedFailures()) said |= r.text.find("can't load the launch picture, err") == 0;
  EXPECT_TRUE(said);
}

TEST_F(LaunchTest, AutoLaunchOpensAbsolutePathsAndNamesTheOthers) {
  static std::vector<std::string> opened;
  opened.clear();
  const std::string a = "C:" + dir_ + "/a.vi", b = "C:" + dir_ + "/b.vi";
  kx::SetDebugging(true);
  StartWith({{"PTH#", 200, PathList({a, "relative.vi", b})}});
  AppNeighbourHooks().openVIDocument = [](Path p, int32 option) -> MgErr {
    EXPECT_EQ(option, 12);
    LStrHandle h = nullptr;
    FPathToAZString(p, &h);
    opened.emplace_back(reinterpret_cast<const char *>((*h)->str), (*h)->cnt);
    AZDisposeHandle(reinterpret_cast<UHandle>(h));
    return mgNoErr;
  };
  AutoLaunchVIs();
  kx::SetDebugging(false);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0].find("a.vi"), std::string::npos);
  EXPECT_NE(opened[1].find("b.vi"), std::string::npos);
  bool said = false;
  for (const auto &r : kx::RaisedFailures()) said |= r.text == "AutoLaunch VI relative.vi has a bad path type";
  EXPECT_TRUE(said);
}

TEST_F(LaunchTest, RoutineSixTwentyEightShowsItsAlert) {
  StartWith();
  ASSERT_EQ(KXRTRoutine(kShowRoutineAlertIndex), reinterpret_cast<void *>(&ShowRoutineAlert));
  const size_t before = Alerts().size();
  EXPECT_EQ(ShowRoutineAlert(0), 0);
  const auto alerts = Alerts();
  ASSERT_EQ(alerts.size(), before + 1);
  EXPECT_EQ(alerts.back(), "This VI uses a feature that the run-time engine does not have.");
}

// Every queued event, through the main loop.
void Pump() {
  for (int i = 0; i < 200 && WEventsPending(); ++i) WMainLoop(0, nullptr);
}

TEST_F(LaunchTest, TheAboutBoxShowsItsLinesScrollsItsCreditsAndBeepsWhenAskedAgain) {
  StartWith();
  kxplat::StartTestClock(1000);
  ShowAboutBox();
  Wind w = AboutBoxWindow();
  ASSERT_NE(w, nullptr);
  Rect launch{}, about{};
  WGetGlobalRect(LaunchWindow(), &launch);
  WGetGlobalRect(w, &about);
  EXPECT_EQ(about.top - launch.top, 25) << "the launch rectangle moved down by 25";
  EXPECT_EQ(about.left, launch.left);
  Image img = Pixels(w);
  EXPECT_EQ(img.At(280, 40), 0x1F3F7Fu) << "the launch picture";
  EXPECT_GT(Ink(img, 15, 430 - 25, 550, 430 - 9), 20) << "the version line";
  EXPECT_GT(Ink(img, 10, 430 - 50, 550, 430 - 34), 20) << "the free memory";
  EXPECT_GT(Ink(img, 290, 430 - 135, 550, 430 - 119), 10) << "the fixed credit";
  const int before = kxplat::BeepCount();
  ShowAboutBox();
  EXPECT_EQ(kxplat::BeepCount(), before + 1);
  EXPECT_EQ(AboutBoxWindow(), w);

  // The band waits 3000 ms, then moves one pixel every 20 ms.
  const Image still = Pixels(w);
  kxplat::AdvanceTestClock(2999);
  WCheckTimers();
  Pump();
  EXPECT_EQ(AboutCreditsScroll(), 0);
  kxplat::AdvanceTestClock(1);
  WCheckTimers();
  Pump();
  EXPECT_EQ(AboutCreditsScroll(), 1);
  for (int step = 0; step < 5; ++step) {
    kxplat::AdvanceTestClock(20);
    WCheckTimers();
    Pump();
  }
  EXPECT_EQ(AboutCreditsScroll(), 6);
  const Image moved = Pixels(w);
  int differ = 0;
  for (int y = 430 - 119; y < 430 - 103; ++y)
    for (int x = 290; x < 550; ++x) differ += still.At(x, y) != moved.At(x, y);
  EXPECT_GT(differ, 0) << "the second credit moved";

  // A mouse-down closes it.
  WEvent down{};
  down.kind = weMouseDown;
  down.window = w;
  WPostEvent(&down, 0, 0);
  Pump();
  EXPECT_EQ(AboutBoxWindow(), nullptr);
}

// The window manager destroys windows without telling their owners: the
// engine's stop closes the launch window and the About box itself, so that
// a second start in the same process draws into windows of its own.
TEST_F(LaunchTest, TheEnginesStopClosesItsWindowsAndASecondStartShowsThemAgain) {
  StartWith();
  ShowAboutBox();
  ASSERT_NE(LaunchWindow(), nullptr);
  ASSERT_NE(AboutBoxWindow(), nullptr);
  AppCleanup();
  inited_ = false;
  EXPECT_EQ(LaunchWindow(), nullptr);
  EXPECT_EQ(AboutBoxWindow(), nullptr);

  Stop();
  AppNeighbourHooks() = AppNeighbours{};
  kx::ClearRaisedFailures();
  StartWith();
  Wind w = LaunchWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Pixels(w).At(280, 40), 0x1F3F7Fu) << "the picture in the new window";
  const int beeps = kxplat::BeepCount();
  ShowAboutBox();
  EXPECT_NE(AboutBoxWindow(), nullptr);
  EXPECT_EQ(kxplat::BeepCount(), beeps) << "a new About box, not the last start's";
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(LaunchTest, TheAboutBoxShowsTheServerStatusOnLineThreeWhenThereIsOne) {
  StartWith();
  ShowAboutBox();
  EXPECT_EQ(Ink(Pixels(AboutBoxWindow()), 10, 430 - 75, 550, 430 - 59), 0) << "no server, no line";
  CloseAboutBox();
  AppNeighbourHooks().tcpServerStatus = [](PStr text) -> Bool32 {
    static const char kLine[] = "VI Server: listening on port 3363";
    text[0] = uInt8(sizeof kLine - 1);
    std::memcpy(text + 1, kLine, sizeof kLine - 1);
    return 1;
  };
  ShowAboutBox();
  EXPECT_GT(Ink(Pixels(AboutBoxWindow()), 10, 430 - 75, 550, 430 - 59), 20);
}

TEST(PublicServices, AppendTextToLStr) {
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHClr(sizeof(int32)));
  struct Case {
    int32 kind;
    const void *text;
    MgErr want;
    const char *after;
  } cases[] = {
      {kTextKindCString, "VI ", 0, "VI "},
      {kTextKindPString, "\x06" "Server", 0, "VI Server"},
      {kTextKindCString, "", 0, "VI Server"},
      {54, "x", 1, "VI Server"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AppendTextToLStr(c.kind, h, c.text), c.want);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt), c.after);
  }
  EXPECT_EQ(AppendTextToLStr(kTextKindCString, nullptr, "x"), 1);
  VIServerReply reply{7, h};
  EXPECT_EQ(LocalVIServer(nullptr, &reply), 53);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt), "VI ServerVI Server: Unsupported operation.");
  VIServerReply none{3, nullptr};
  EXPECT_EQ(LocalVIServer(nullptr, &none), 53);
  EXPECT_EQ(none.status, 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

TEST(PublicServices, FindClusterElementByName) {
  struct Case {
    int32 type;
    const char *name;
    int32 index, offset;
  } cases[] = {
      {109, "\x04" "left", 0, 0},  {109, "\x05" "right", 2, 4},      {109, "\x06" "bottom", 3, 6},
      {109, "\x05" "Right", -1, 0}, {93, "\x08" "Vertical", 1, 2}, {15, "\x04" "left", -1, 0},
  };
  for (const Case &c : cases) {
    int32 offset = -9;
    EXPECT_EQ(FindClusterElementByName(TDTableEntry(c.type), reinterpret_cast<ConstPStr>(c.name), &offset), c.index)
        << c.type << " " << c.name + 1;
    EXPECT_EQ(offset, c.offset);
  }
}

}  // namespace
