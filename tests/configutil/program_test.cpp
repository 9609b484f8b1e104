// VyraConfig run as a program on simulated boards over a temporary
// installation: a camera channel's sheet beside the tree, a digital
// channel's sheet, a grab of the test pattern with the video window beside
// the frame, and the boards it saw in the profile after it ends. The
// pictures go to KX_VYRACONFIG_PNG_DIR when it is set, for a person to look
// at.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "imgr.h"
#include "png.h"
#include "utilityfixture.h"
#include "winserver.h"
#include "xvfb.h"

namespace {

class ProgramTest : public utilitytest::UtilityMachineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpMachine({}));
    // Small windows and a long frame time-out: the emulated boards are slow.
    MakeAnalogCamera("rs170.icd", 320, 240);
    std::ofstream(DataPath("cam2874.icd"))
        << "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Example)\n   Model (Area320)\n"
           "   InterfaceInfo (2874) {\n      BitDepth (8) AcquisitionWindow (0, 0, 320, 240) FrameTimeout (20000)\n"
           "   }\n}\n";
    MakeInterface("img0.iid", 1, 0x2852A1);
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrOpenInterfaceName(&h, "img0.iid"), 0u);
    static_cast<PCI_VYRA_INTERFACE *>(h->Data)->AnalogData->FrameTimeOut = 20000;
    ASSERT_EQ(imgrSaveInterface(h, "img0.iid"), 0u);
    imgrDispose(h);
    // The video window opens beside the main window.
    std::ofstream(root_ + "/WINDOWS/VyraConfig.ini") << "[Settings]\nVidWinPos=650,0\n";
    setenv("KX_MACHINE", "driver;library;board=2852/1/2852A1;board=2874/5/2874B2", 1);
    const char *dir = std::getenv("KX_VYRACONFIG_PNG_DIR");
    pictures_ = dir && *dir ? std::string(dir) : root_;
  }
  void TearDown() override {
    unsetenv("KX_MACHINE");
    UtilityMachineTest::TearDown();
  }
  // Runs VyraConfig with the arguments; its exit status, its output in *out.
  int Run(const std::string &args, std::string *out, const std::string &display = "") {
    const std::string log = root_ + "/vyraconfig.out";
    std::string command = display.empty() ? "" : "DISPLAY='" + display + "' ";
    command += std::string(KX_EMULATOR).empty() ? "" : std::string("'") + KX_EMULATOR + "' ";
    command += std::string("'") + KX_VYRACONFIG + "' " + args + " >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    out->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static kxplat::Image ReadPng(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kxplat::Image image;
    if (!kxplat::DecodeStoredPng(bytes, &image)) image = {};
    return image;
  }
  std::string Picture(const char *name) const { return pictures_ + "/" + name; }

  std::string pictures_;
};

TEST_F(ProgramTest, ShowsTheSelectionsSheetsGrabsAndKeepsTheBoardsSeen) {
  // The tree lists slot 1 (the 2874) first: "1.2" is the 2852's channel 2.
  struct Shot {
    const char *args, *file;
    int minWidth;  // the tree and a sheet beside it
  } const shots[] = {
      {"--select 1.2 --png", "vyraconfig-2852-camera.png", 560},
      {"--select 0.0 --png", "vyraconfig-2874-camera.png", 560},
      {"--select 1.0 --grab --screen-png", "vyraconfig-2852-grab.png", 800},
      {"--select 0.0 --grab --frames 6 --screen-png", "vyraconfig-2874-grab.png", 800},
  };
  for (const Shot &s : shots) {
    std::string out;
    const std::string file = Picture(s.file);
    ASSERT_EQ(Run(std::string(s.args) + " '" + file + "'", &out), 0) << s.args << ": " << out;
    // A grab tells what it drew: the rate, or the frames asked for.
    unsigned frames = 0;
    if (std::string(s.args).find("--grab") != std::string::npos) {
      ASSERT_EQ(std::sscanf(out.c_str(), "grab: %u frames drawn", &frames), 1) << out;
      if (std::string(s.args).find("--frames 6") != std::string::npos) {
        EXPECT_GE(frames, 6u) << out;
      } else {
        EXPECT_NE(out.find("fps:"), std::string::npos) << out;
      }
    }
    const kxplat::Image image = ReadPng(file);
    EXPECT_GE(image.width, s.minWidth) << s.file;
    EXPECT_GE(image.height, 300) << s.file;
  }
  std::ifstream in(root_ + "/WINDOWS/VyraConfig.ini");
  const std::string profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(profile.find("Img0=" + std::to_string(0x2852A1) + ",img0.iid"), std::string::npos) << profile;
  EXPECT_NE(profile.find("Img1=" + std::to_string(0x2874B2) + ",img1.iid"), std::string::npos) << profile;
  // A selection the tree does not have is refused.
  std::string out;
  EXPECT_EQ(Run("--select 5 --png '" + Picture("none.png") + "'", &out), 1);
  EXPECT_NE(out.find("the tree has no item 5"), std::string::npos) << out;
  EXPECT_FALSE(std::ifstream(Picture("none.png")).good()) << "no picture of a refused run";
  EXPECT_EQ(Run("--grab", &out), 64) << "a grab needs a selection";
  EXPECT_EQ(Run("--select 1.0 --frames 3", &out), 64) << "frames are a grab's";
}

// The program live on an X server: the 2874's grab shown in the video
// window beside the frame, the screen read back from the server.
TEST_F(ProgramTest, GrabsLiveOnAnXServer) {
  xvfb::Server server;
  const std::string why = server.Start();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out;
  const std::string file = Picture("vyraconfig-2874-grab-x11.png");
  ASSERT_EQ(Run("--select 0.0 --grab --frames 6 --x11 --seconds 1 --screen-png '" + file + "'", &out,
                server.Display()),
            0)
      << out;
  unsigned frames = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "grab: %u frames drawn", &frames), 1) << out;
  EXPECT_GE(frames, 6u);
  const kxplat::Image image = ReadPng(file);
  ASSERT_GT(image.width, 650 + 320);
  // The video window (placed at 650, 0) shows the test pattern: many grey
  // levels across a row of its picture.
  std::set<std::uint32_t> greys;
  const int row = 100;
  for (int x = 660; x < 650 + 320 && x < image.width; ++x) {
    const std::uint32_t p = image.pixels[std::size_t(row) * image.width + x];
    const std::uint32_t r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
    if (r == g && g == b) greys.insert(r);
  }
  EXPECT_GT(greys.size(), 50u);
}

}  // namespace
