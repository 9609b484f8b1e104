// The real VyraBoot program, run as a child process on a simulated machine
// (KX_MACHINE) against a temporary installation: the files it leaves, the
// names it registers, the images the boards received, the boxes it showed.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "bootfixture.h"
#include "msgbox.h"
#include "spawn.h"

namespace {

namespace fs = std::filesystem;

using boottest::BootTest;
using boottest::FileRecord;
using kxplat::MessageBoxEntry;

std::string Hex(const std::vector<std::uint8_t> &bytes) {
  std::string text;
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

class Program : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    // The program folder as an installation has it: the program and the
    // camera file manager's library under its platform name.
    Place(KX_VYRABOOT, "VyraBoot");
    Place(KX_VYRACAM_SO, "vyracam.dll");
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("KX_MSGBOX_LOG", root_ + "/boxes.log"));
  }
  void Place(const std::string &built, const std::string &name) const {
    const std::string target = root_ + "/program/" + name;
    std::error_code ec;
    fs::create_hard_link(built, target, ec);
    if (ec) fs::copy_file(built, target);
  }
  // Runs the program on the machine described (with the test clock and the
  // report added); its exit code. What it writes to its error stream is kept
  // (Said).
  int Run(const std::string &machine) const {
    kxtest::ScopedEnv env("KX_MACHINE", machine + ";clock=test;report=" + ReportPath());
    std::vector<std::string> args;
    std::string program = root_ + "/program/VyraBoot";
    if (std::strlen(KX_EMULATOR) > 0) {
      args.push_back(program);
      program = KX_EMULATOR;
    }
    int exitCode = -1;
    std::fflush(stderr);
    const int saved = dup(2);
    const int said = open((root_ + "/said.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(said, 0);
    dup2(said, 2);
    const int started = kxplat::SpawnAndWait(program, args, root_, &exitCode);
    dup2(saved, 2);
    close(saved);
    close(said);
    EXPECT_EQ(started, 0);
    return exitCode;
  }
  std::string Said() const { return ReadText(root_ + "/said.txt"); }
  std::string ReportPath() const { return root_ + "/report.txt"; }
  std::string Report() const { return ReadText(ReportPath()); }
  std::vector<MessageBoxEntry> Boxes() const {
    std::vector<MessageBoxEntry> boxes;
    kxplat::ReadMessageBoxLog(root_ + "/boxes.log", &boxes);
    return boxes;
  }
};

TEST_F(Program, EveryBoardOfEveryFamilyIsPreparedForAcquisition) {
  InstallCameras();
  WriteImages();
  // The 2874's registered file is an analog board's: it keeps its name and
  // gets a file of its type. The 2852's file is its own with an old serial.
  MakeInterface("foreign.iid", 1, 0x99);
  MakeInterface("keep.iid", 1, 0x1234);
  SetName("sn 2874a1", "foreign");
  SetName("sn 2852b2", "keep");
  SetName("sn 777", "gone");  // a board that is no longer there
  WriteText(IniPath(), "[Settings]\r\nZoom=2\r\n[LastInterface]\r\nimg7=1,old\r\n");

  EXPECT_EQ(Run("driver;library;board=2874/3/2874A1;board=2852/2/2852B2;board=2851/1/2851C3;"
                "board=2861/2/2861D4;board=2872/0/2872E5"),
            0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Said(), "") << "nothing went wrong";

  // Family B boards took the images, memory controller first.
  const std::string tolmar = "load 4 " + Hex(boottest::TolmarImage()) + "\n";
  const std::string colour = "load 6 " + Hex(boottest::ColourImage()) + "\n";
  EXPECT_EQ(Report(), "board 2874 2874a1\n" + tolmar + colour + "board 2852 2852b2\nboard 2851 2851c3\n" +
                          "board 2861 2861d4\n" + colour + "board 2872 2872e5\n" + tolmar + colour);

  // Names: the registered ones stay, the new boards get the first free ones,
  // the stale one is gone.
  EXPECT_EQ(Names(), (std::map<std::string, std::string>{{"sn 2874a1", "foreign"},
                                                         {"sn 2852b2", "keep"},
                                                         {"sn 2851c3", "img0"},
                                                         {"sn 2861d4", "img1"},
                                                         {"sn 2872e5", "img2"}}));
  struct Row {
    const char *file;
    FileRecord expected;
  } rows[] = {
      {"foreign", Digital(64, 0x2874A1, "foreign", "cam2874.icd")},
      {"keep", [] {
         FileRecord f;  // the file as it was, with the board's serial number
         f.type = 1;
         f.serial = f.analogSerial = 0x2852B2;
         f.name = "keep";
         return f;
       }()},
      {"img0", Analog(2, 0x2851C3, "img0")},
      {"img1", Analog(8, 0x2861D4, "img1")},
      {"img2", Digital(32, 0x2872E5, "img2", "")},
  };
  for (const Row &r : rows) EXPECT_EQ(ReadInterface(r.file), r.expected) << r.file;

  EXPECT_EQ(ReadText(IniPath()),
            "[Settings]\r\nZoom=2\r\n[LastInterface]\r\nimg0=2651297,foreign.iid\r\nimg1=2642610,keep.iid\r\n"
            "img2=2642371,img0\r\nimg3=2646484,img1\r\nimg4=2650853,img2\r\n");

  // A second boot finds everything in place and changes no name.
  const std::map<std::string, std::string> names = Names();
  EXPECT_EQ(Run("driver;library;board=2874/3/2874A1;board=2852/2/2852B2;board=2851/1/2851C3;"
                "board=2861/2/2861D4;board=2872/0/2872E5"),
            0);
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(ReadInterface("img1"), Analog(8, 0x2861D4, "img1"));
}

// Each thing a user can leave out keeps the program from its work with one
// line on its error stream (or the driver's box, which names the device and
// the error) saying what was missing where; it still ends with 0.
TEST_F(Program, SaysInOneLineWhatKeptItFromItsWork) {
  const std::string install = "C:" + root_ + "/install";
  struct Case {
    const char *what;
    const char *machine;
    std::string said;
    std::vector<MessageBoxEntry> boxes;
    std::function<void()> setUp;
    bool listed = false;  // it came as far as the board list
  } cases[] = {
      {"no driver", "",
       "VyraBoot: no frame-grabber driver answers at \"\\\\.\\pcivyra0\" (6 attempts): the driver is not loaded or "
       "has no board (on the simulated machine: KX_MACHINE names no \"driver\" or no \"board=\")\n",
       {}, [] {}},
      {"the driver's only board did not start", "driver;library;board=2852/2/2852B2/nostart", "",
       {{0,
         "Error accessing the QV-VYRA driver (\"\\\\.\\pcivyra0\"). The error is 0x0000001f, The device is present "
         "but does not work.",
         "QV-VYRA DLL", kxplat::kMbOk | kxplat::kMbIconError | 0x1000}},
       [] {}},
      {"no driver interface library", "driver;board=2874/3/2874A1",
       "VyraBoot: the driver interface library \"vyra.dll\" could not be loaded from the program's folder \"" + root_ +
           "/program\": The specified module could not be found. (on the simulated machine: KX_MACHINE names no "
           "\"library\")\n",
       {}, [] {}},
      {"no camera file manager", "driver;library;board=2874/3/2874A1",
       "VyraBoot: the camera file library \"vyracam.dll\" could not be loaded from the program's folder \"" + root_ +
           "/program\": The specified module could not be found.\n",
       {}, [this] { fs::remove(root_ + "/program/vyracam.dll"); }},
      {"no installation folder", "driver;library;board=2852/2/2852B2",
       "VyraBoot: the installation folder \"" + install + "\" (host path \"" + root_ +
           "/install\") does not exist; it is the product key's QVVYRAPATH value, else the environment variable "
           "QVVYRAPATH, else C:\\QVVYRA\n"
           "VyraBoot: the FPGA image \"tolmar.bin\" is not in the BIN folder \"" + install + "\\BIN\\\" (host path \"" +
           root_ + "/install/BIN/tolmar.bin\")\n"
           "VyraBoot: the board with serial number 2852b2: no interface file \"img0.iid\" in the DATA folder \"" +
           install + "\\DATA\\\", status 0xfffffffd\n",
       {{0, "Can't find Tolmar.bin data file.", "VYRA Boot", 0}}, [this] { fs::remove_all(root_ + "/install"); }, true},
      {"no product key", "driver;library;board=2852/2/2852B2",
       "VyraBoot: the product key \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT\" has no "
       "\"CurrentVersion\" value: the boards get no interface names and no interface files\n",
       {}, [] { regtest::SetText(qvvyra::kProductKey, "CurrentVersion", ""); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_ + "/boxes.log");
    WriteImages();
    c.setUp();
    EXPECT_EQ(Run(c.machine), 0);
    EXPECT_EQ(Said(), c.said);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(fs::exists(IniPath()), c.listed) << "the board list";
    fs::remove(IniPath());
    // The next case starts from a whole installation again.
    fs::create_directories(root_ + "/install/BIN");
    fs::create_directories(root_ + "/install/DATA");
    if (!fs::exists(root_ + "/program/vyracam.dll")) Place(KX_VYRACAM_SO, "vyracam.dll");
    SetVersion("3.0");
  }
}

TEST_F(Program, AMissingTolmarImageIsOneMessageAndTheBoardsAreStillNamed) {
  InstallCameras();
  WriteFile(Bin("colorspace.bin"), boottest::ColourImage());
  EXPECT_EQ(Run("driver;library;board=2874/3/2874A1"), 0);
  EXPECT_EQ(Boxes(), (std::vector<MessageBoxEntry>{{0, "Can't find Tolmar.bin data file.", "VYRA Boot", 0}}));
  EXPECT_EQ(Said(), "VyraBoot: the FPGA image \"tolmar.bin\" is not in the BIN folder \"C:" + root_ +
                        "/install\\BIN\\\" (host path \"" + root_ + "/install/BIN/tolmar.bin\")\n")
      << "the box names the file, the line where it was looked for";
  EXPECT_EQ(Report(), "board 2874 2874a1\n");
  EXPECT_EQ(ReadInterface("img0"), Digital(64, 0x2874A1, "img0", "cam2874.icd"));
}

}  // namespace
