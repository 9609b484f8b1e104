// panelview run as a user runs it: every page of the three interface sheets
// saved as a PNG file from a real fill on simulated boards, the same sheet
// shown on a private Xvfb, and what it refuses.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "panelstest.h"
#include "pngfile.h"
#include "vyraboard.h"
#include "xvfb.h"

using namespace panelstest;
using kxplat::DecodeStoredPng;
using kxplat::Image;

namespace {

class PanelView : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    MakeInterface("img0", 1, 0x2852AA);
    MakeInterface("img1", 2, 0x2851BB, {"c0.icd"});
    MakeInterface("img2", 8, 0x2861CC, {"k0.icd"});
    MakeAnalogCamera("cam.icd", 1);
    MakeInterface("img3", 1, 0x2852AA, {"cam.icd"});
    setenv("KX_MACHINE", "driver;library;board=2852/2/2852AA;board=2851/3/2851BB;board=2861/4/2861CC", 1);
  }
  void TearDown() override {
    unsetenv("KX_MACHINE");
    PanelsTest::TearDown();
  }
  // Runs panelview with the arguments; its exit status, its output in *out.
  int Run(const std::string &args, std::string *out) {
    const std::string log = folder_ + "/panelview.out";
    std::string command = std::string(KX_EMULATOR).empty() ? "" : std::string("'") + KX_EMULATOR + "' ";
    command += std::string("'") + KX_PANELVIEW + "' " + args + " >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    out->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Root() const { return "'" + folder_ + "'"; }
};

TEST_F(PanelView, EveryPageOfTheThreeSheetsAsPng) {
  const char *pages[3] = {"description", "lut", "operating-mode"};
  for (const char *name : {"img0", "img1", "img2"}) {
    std::string out;
    const std::string prefix = folder_ + "/" + name;
    ASSERT_EQ(Run("--root " + Root() + " " + name + " --png '" + prefix + "'", &out), 0) << out;
    std::set<std::uint32_t> firstColours;
    for (int i = 0; i < 3; ++i) {
      const std::string file = prefix + "-" + std::to_string(i + 1) + "-" + pages[i] + ".png";
      EXPECT_NE(out.find(file), std::string::npos) << out;
      const Image img = ReadPngFile(file);
      EXPECT_GE(img.width, 300) << file;
      EXPECT_GE(img.height, 250) << file;
      const std::set<std::uint32_t> colours(img.pixels.begin(), img.pixels.end());
      EXPECT_GE(colours.size(), 4u) << file << ": face, text, field and frame at least";
      if (i == 1) {
        EXPECT_TRUE(colours.count(0xFF0000u)) << file << ": the table's curve in red";
      }
      std::remove(file.c_str());
    }
    EXPECT_NE(out.find("notice 0x0211 posted, lparam 1"), std::string::npos) << out;
  }
}

TEST_F(PanelView, TheAnalogCameraSheetAndItsTestImage) {
  const char *pages[4] = {"basic", "advanced", "color", "color-advanced"};
  for (int hueLock : {0, 2}) {
    std::string out;
    const std::string prefix = folder_ + "/cam" + std::to_string(hueLock);
    ASSERT_EQ(Run("--root " + Root() + " img3 --camera --hue-lock " + std::to_string(hueLock) + " --png '" + prefix + "'",
                  &out),
              0)
        << out;
    for (int i = 0; i < 4; ++i) {
      const std::string file = prefix + "-" + std::to_string(i + 1) + "-" + pages[i] + ".png";
      EXPECT_NE(out.find(file), std::string::npos) << out;
      const Image img = ReadPngFile(file);
      EXPECT_GE(img.width, 300) << file;
      EXPECT_GE(img.height, 250) << file;
      const std::set<std::uint32_t> colours(img.pixels.begin(), img.pixels.end());
      EXPECT_GE(colours.size(), 4u) << file;
      std::remove(file.c_str());
    }
  }
  // The test image: the board's test pattern, its first line as it came.
  std::string out;
  const std::string file = folder_ + "/test.png";
  ASSERT_EQ(Run("--root " + Root() + " img3 --camera --test-image '" + file + "'", &out), 0) << out;
  const Image img = ReadPngFile(file);
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 480);
  const std::uint32_t frame = img.At(2, 0) & 0xFF;
  for (int x = 0; x < 640; ++x)
    ASSERT_EQ(img.At(x, 0), vyraboard::TestPatternByte(frame, 0, static_cast<std::uint32_t>(x)) * 0x010101u) << x;
  std::remove(file.c_str());
  // Without a board for the interface the acquisition fails and says so.
  MakeInterface("img4", 1, 0x999, {"cam.icd"});
  EXPECT_EQ(Run("--root " + Root() + " img4 --camera --test-image '" + file + "'", &out), 1);
  EXPECT_NE(out.find("the test acquisition failed with status 0xBFF60011"), std::string::npos) << out;
}

TEST_F(PanelView, ShownUnderXvfb) {
  if (!kxplat::X11PresenterBuilt()) GTEST_SKIP() << "this build has no libX11 for i386";
  xvfb::DisplayScope display;
  const std::string failed = display.Start();
  if (!failed.empty()) GTEST_SKIP() << failed;
  std::string out;
  const std::string prefix = folder_ + "/live";
  const int status = Run("--root " + Root() + " img2 --x11 --seconds 1 --png '" + prefix + "'", &out);
  display.Restore();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("no X11 presenter"), std::string::npos) << out;
  for (const char *page : {"-1-description.png", "-2-lut.png", "-3-operating-mode.png"}) {
    EXPECT_GE(ReadPngFile(prefix + page).width, 300);
    std::remove((prefix + page).c_str());
  }
}

TEST_F(PanelView, RefusesWhatItCannotOpen) {
  struct Row {
    std::string args;
    int status;
    const char *says;
  } const rows[] = {
      {"--root " + Root() + " img9 --png x", 1, "no interface \"img9\""},
      {"--root " + Root() + " cam.icd --png x", 1, "is a camera file: name its interface, with --camera"},
      {"--root " + Root() + " img0 --test-image x", 64, "usage"},
      {"--root " + Root() + " img0 --hue-lock 3 --png x", 64, "usage"},
      {"img0", 64, "usage"},
      {"--channel 4 img0 --png x", 64, "usage"},
  };
  for (const Row &r : rows) {
    std::string out;
    EXPECT_EQ(Run(r.args, &out), r.status) << r.args;
    EXPECT_NE(out.find(r.says), std::string::npos) << out;
  }
}

}  // namespace
