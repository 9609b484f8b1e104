// panelview run as a user runs it: every page of the three interface sheets
// saved as a PNG file from a real fill on simulated boards, the analog
// boards' camera sheets of a channel and a test image, the digital camera
// sheet and the digital interface sheet over a text camera file, the same
// sheets shown on a private Xvfb, and what it refuses.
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
    MakeInterface("img3", 64, 0x2874D5);
    MakeInterface("img5", 1, 0x2852AA, {"cam.icd"});
    std::ofstream(folder_ + "/DATA/d1.cam") << kDigitalCamera;
    setenv("KX_MACHINE",
           "driver;library;board=2852/2/2852AA;board=2851/3/2851BB;board=2861/4/2861CC;board=2874/5/2874D5", 1);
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
  // The PNG files of the pages, each checked as a whole page and removed.
  void CheckPages(const std::string &prefix, const std::string &out, std::initializer_list<const char *> pages) {
    int i = 0;
    for (const char *page : pages) {
      const std::string file = prefix + "-" + std::to_string(++i) + "-" + page + ".png";
      EXPECT_NE(out.find(file), std::string::npos) << out;
      const Image img = ReadPngFile(file);
      EXPECT_GE(img.width, 300) << file;
      EXPECT_GE(img.height, 250) << file;
      const std::set<std::uint32_t> colours(img.pixels.begin(), img.pixels.end());
      EXPECT_GE(colours.size(), 4u) << file;
      std::remove(file.c_str());
    }
  }

  // A digital camera with a list attribute whose choices change the 2874's
  // bit depth and bring sub-attributes.
  static constexpr char kDigitalCamera[] =
      "CameraFile (4.20) { Type (Digital) Manufacturer (Maker) Model (D1)\n"
      "  InterfaceInfo (2874) { MaxImageSize (1024, 960) AcquisitionWindow (0, 0, 640, 480) ScanType (Area)\n"
      "    BitDepth (10) LUT (Binary) BinaryThreshold (20, 900) FrameTimeout (700)\n"
      "    Tap (0) { Start (Left, Top) } Tap (1) { Start (Right, Top) } }\n"
      "  Attribute (Gain) { Value (Integer) { Min (0) Max (10) Increment (1) Display { Units (dB) } Current (3) } }\n"
      "  Attribute (Speed) { Value (List) {\n"
      "    Name (Fast) { Action (Interface, 2874) { BitDepth (12) }\n"
      "      Attribute (Shutter) { Value (Integer) { Min (1) Max (100) Increment (1) Current (5) } } }\n"
      "    Name (Slow) { Action (Interface, 2874) { BitDepth (8) }\n"
      "      Attribute (Exposure) { Value (Integer) { Min (0) Max (50) Increment (1) Current (7) } } }\n"
      "    Current (Fast) } }\n"
      "}\n";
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

TEST_F(PanelView, TheDigitalSheetsOverACameraFileAsPng) {
  // The camera sheet, its Advanced page after a list choice.
  std::string out;
  std::string prefix = folder_ + "/camera";
  ASSERT_EQ(Run("--root " + Root() + " --camera d1.cam --choose Speed=Slow --png '" + prefix + "'", &out), 0) << out;
  CheckPages(prefix, out, {"basic", "taps", "advanced", "lut"});
  EXPECT_NE(out.find("notice 0x0111 sent, lparam 1"), std::string::npos) << "the choice was the user's: " << out;
  // The interface sheet of the 2874, its operating mode from the camera.
  prefix = folder_ + "/digital";
  ASSERT_EQ(Run("--root " + Root() + " img3 --camera d1.cam --png '" + prefix + "'", &out), 0) << out;
  CheckPages(prefix, out, {"description", "operating-mode"});
}

TEST_F(PanelView, TheAnalogCameraSheetsAndATestImage) {
  // Each analog board's camera sheet of a channel, every page: the 2852's
  // with HueLock off and composite (its colour pages differ), the 2851's
  // and the 2861's.
  struct Row {
    std::string args;
    std::initializer_list<const char *> pages;
  } const rows[] = {
      {"img5 --channel-camera --hue-lock 0", {"basic", "advanced", "color", "color-advanced"}},
      {"img5 --channel-camera --hue-lock 2", {"basic", "advanced", "color", "color-advanced"}},
      {"img1 --channel-camera", {"basic"}},
      {"img2 --channel-camera", {"basic", "color", "decoder", "processing"}},
  };
  int n = 0;
  for (const Row &r : rows) {
    std::string out;
    const std::string prefix = folder_ + "/cam" + std::to_string(++n);
    ASSERT_EQ(Run("--root " + Root() + " " + r.args + " --png '" + prefix + "'", &out), 0) << r.args << ": " << out;
    CheckPages(prefix, out, r.pages);
  }
  // The test image: the 2852's test pattern, its first line as it came.
  std::string out;
  const std::string file = folder_ + "/test.png";
  ASSERT_EQ(Run("--root " + Root() + " img5 --channel-camera --test-image '" + file + "'", &out), 0) << out;
  const Image img = ReadPngFile(file);
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 480);
  const std::uint32_t frame = img.At(2, 0) & 0xFF;
  for (int x = 0; x < 640; ++x)
    ASSERT_EQ(img.At(x, 0), vyraboard::TestPatternByte(frame, 0, static_cast<std::uint32_t>(x)) * 0x010101u) << x;
  std::remove(file.c_str());
  // Without a board for the interface the acquisition fails and says so.
  MakeInterface("img6", 1, 0x999, {"cam.icd"});
  EXPECT_EQ(Run("--root " + Root() + " img6 --channel-camera --test-image '" + file + "'", &out), 1);
  EXPECT_NE(out.find("the test acquisition failed with status 0xBFF60011"), std::string::npos) << out;
}

TEST_F(PanelView, ShownUnderXvfb) {
  if (!kxplat::X11PresenterBuilt()) GTEST_SKIP() << "this build has no libX11 for i386";
  xvfb::DisplayScope display;
  const std::string failed = display.Start();
  if (!failed.empty()) GTEST_SKIP() << failed;
  // An interface sheet, then the digital camera sheet.
  std::string out, cameraOut;
  const std::string prefix = folder_ + "/live", cameraPrefix = folder_ + "/live-camera";
  const int status = Run("--root " + Root() + " img2 --x11 --seconds 1 --png '" + prefix + "'", &out);
  // The camera sheets need no boards. (Under the emulator with the
  // sanitizers, the simulated machine and the live presenter together run
  // the 32-bit program out of address space.)
  unsetenv("KX_MACHINE");
  const int camera =
      Run("--root " + Root() + " --camera d1.cam --x11 --seconds 1 --png '" + cameraPrefix + "'", &cameraOut);
  // The 2851's and the 2861's camera sheets of a channel.
  struct Live {
    const char *name, *prefix;
    std::initializer_list<const char *> pages;
    int status = -1;
    std::string out;
  } live[] = {{"img1", "/live-2851", {"basic"}, -1, ""},
              {"img2", "/live-2861", {"basic", "color", "decoder", "processing"}, -1, ""}};
  for (Live &l : live)
    l.status = Run("--root " + Root() + " " + l.name + " --channel-camera --x11 --seconds 1 --png '" + folder_ +
                       l.prefix + "'",
                   &l.out);
  display.Restore();
  for (Live &l : live) {
    EXPECT_EQ(l.status, 0) << l.out;
    CheckPages(folder_ + l.prefix, l.out, l.pages);
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("no X11 presenter"), std::string::npos) << out;
  for (const char *page : {"-1-description.png", "-2-lut.png", "-3-operating-mode.png"}) {
    EXPECT_GE(ReadPngFile(prefix + page).width, 300);
    std::remove((prefix + page).c_str());
  }
  EXPECT_EQ(camera, 0) << cameraOut;
  for (const char *page : {"-1-basic.png", "-2-taps.png", "-3-advanced.png", "-4-lut.png"}) {
    EXPECT_GE(ReadPngFile(cameraPrefix + page).width, 300);
    std::remove((cameraPrefix + page).c_str());
  }
}

TEST_F(PanelView, RefusesWhatItCannotOpen) {
  struct Row {
    std::string args;
    int status;
    const char *says;
  } const rows[] = {
      {"--root " + Root() + " img9 --png x", 1, "no interface \"img9\""},
      {"--root " + Root() + " cam.icd --png x", 1, "is an analog camera file: name its interface with --channel-camera"},
      {"--root " + Root() + " img3 --channel-camera --png x", 1, "not an analog board's"},
      {"--root " + Root() + " --camera none.cam --png x", 1, "the camera file \"none.cam\" does not load"},
      {"--root " + Root() + " --camera d1.cam --type 16 --png x", 1, "interface type 16 has no camera sheet"},
      {"--root " + Root() + " --camera d1.cam --choose Speed=Never --png x", 1, "no list attribute"},
      {"--camera d1.cam --choose Speed --png x", 64, "usage"},
      {"img0", 64, "usage"},
      // A channel's camera sheet is asked of an interface, never with a file.
      {"--root " + Root() + " img0 --test-image x", 64, "usage"},
      {"--root " + Root() + " img0 --hue-lock 1 --png x", 64, "usage"},
      {"--root " + Root() + " img0 --channel-camera --hue-lock 3 --png x", 64, "usage"},
      {"--root " + Root() + " img0 --channel-camera --camera d1.cam --png x", 64, "usage"},
      {"--root " + Root() + " --channel-camera --png x", 64, "usage"},
      {"--channel 4 img0 --png x", 64, "usage"},
  };
  for (const Row &r : rows) {
    std::string out;
    EXPECT_EQ(Run(r.args, &out), r.status) << r.args;
    EXPECT_NE(out.find(r.says), std::string::npos) << out;
  }
}

}  // namespace
