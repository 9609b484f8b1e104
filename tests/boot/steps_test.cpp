// The utility's steps in this process, on a simulated machine: the driver
// check under the test clock, the FPGA images and their messages, the
// interface-file step, and whole runs with the busy dialog.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "boardmodels.h"
#include "bootfixture.h"
#include "clock.h"
#include "devicefile.h"
#include "loaded.h"
#include "machine.h"
#include "msgbox.h"
#include "vyraboard.h"
#include "vyraboot.h"
#include "vyradll.h"
#include "winserver.h"

namespace {

using boottest::BootTest;
namespace fs = std::filesystem;
using kxmachine::BoardSetup;
using kxmachine::FpgaLoad;
using kxmachine::MachineSetup;
using kxmachine::SimulatedMachine;
using kxplat::MessageBoxEntry;

// Any recognisable value will do: the tests hand it to ProgramFpgaImages and expect it back as the
// owner of the boxes that are logged.
constexpr kxplat::HWND kOwner = 0x4242;
constexpr std::uint32_t kFileBox = kxplat::kMbOk;

// Builds a machine with the driver present and the given boards; passing false for library leaves
// out the driver interface library. The test clock is always on, because the driver check waits
// for seconds between its tries.
MachineSetup MachineWith(std::vector<BoardSetup> boards, bool library = true) {
  MachineSetup setup;
  setup.driver = true;
  setup.boards = std::move(boards);
  setup.library = library;
  setup.testClock = true;
  return setup;
}

class Steps : public BootTest {
 protected:
  // The window server, the box log, the echo flag and the reported version are reached through
  // free functions and not through the machine, so a test could leave them changed for the next
  // one. They are reset here after the base fixture is ready, and again in TearDown before it is
  // taken down.
  void SetUp() override {
    BootTest::SetUp();
    kxplat::ResetWindowServer();
    kxplat::ClearMessageBoxLog();
    kxplat::SetMessageBoxEcho(false);
  }
  void TearDown() override {
    kxplat::ClearMessageBoxLog();
    kxplat::SetMessageBoxEcho(true);
    kxplat::SetReportedVersion(true, 5, 0);
    kxplat::ResetWindowServer();
    BootTest::TearDown();
  }
  static std::vector<MessageBoxEntry> Boxes() { return kxplat::MessageBoxLog(); }
  // A file that opens and reads but has no end to seek to: a pipe holding a
  // few bytes, named through this process's descriptors.
  std::string Pipe() {
    // Both ends stay open and are remembered in pipes_, since the returned path only works while
    // the read descriptor exists. Opening it succeeds, but a seek on a pipe fails, which is how
    // the fseek messages are reached. ClosePipes must therefore come after the step under test.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], "bytes", 5), 5);
    pipes_.push_back(fds[0]);
    pipes_.push_back(fds[1]);
    return "/proc/self/fd/" + std::to_string(fds[0]);
  }
  // Clearing the list keeps a second call from closing descriptor numbers that the system may have
  // given to something else by then.
  void ClosePipes() {
    for (int fd : pipes_) ::close(fd);
    pipes_.clear();
  }
  std::vector<int> pipes_;
  // The box expected for a problem with an image file. Only the text varies; owner, caption and
  // style are the same for both images.
  static MessageBoxEntry FileBox(const char *text) { return {kOwner, text, vyraboot::kFpgaFileCaption, kFileBox}; }
};

// --- The driver check ------------------------------------------------------------

TEST_F(Steps, TheDriverCheckTriesSixTimesTwoSecondsApart) {
  // Six tries have five waits of 2000 ms between them, so a check that fails takes 10000 ms and
  // one that succeeds at the first try takes 0. A device that does not exist gives no box, while
  // any other error, such as 0x1f here, gives one box with no owner window.
  struct Case {
    const char *what;
    MachineSetup setup;
    bool windows9x;
    bool passes;
    std::int64_t elapsedMs;
    std::vector<MessageBoxEntry> boxes;
  } cases[] = {
      {"a started board answers at once", MachineWith({{0x2874, 4, 0x1}}), false, true, 0, {}},
      {"no driver: the device does not exist, silence", MachineSetup{}, false, false, 10000, {}},
      {"the driver without a started board: the error box", MachineWith({{0x2852, 2, 0x2, true}}), false, false, 10000,
       {{0,
         "Error accessing the QV-VYRA driver (\"\\\\.\\pcivyra0\"). The error is 0x0000001f, The device is present "
         "but does not work.",
         vyraboot::kDriverCaption, kxplat::kMbOk | kxplat::kMbIconError | vyraboot::kSystemModal}}},
      {"Windows 9x names its own driver, which is not there", MachineWith({{0x2874, 4, 0x1}}), true, false, 10000, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MachineSetup setup = c.setup;
    // The case without a driver starts from a plain MachineSetup, which did not go through
    // MachineWith, so the test clock is switched on here for every case.
    setup.testClock = true;
    SimulatedMachine machine(setup);
    kxplat::ClearMessageBoxLog();
    // Reports version 4.10 for the Windows 9x case and 5.0 on the NT platform for the others.
    // DriverDeviceName picks its name from this, so it must be set before the check runs.
    kxplat::SetReportedVersion(!c.windows9x, c.windows9x ? 4 : 5, c.windows9x ? 10 : 0);
    EXPECT_STREQ(vyraboot::DriverDeviceName(), c.windows9x ? "\\\\.\\PCI_VYRA.VXD" : "\\\\.\\pcivyra0");
    // The clock counts microseconds, hence the division by 1000 below. Only the difference
    // matters, so the clock need not start at zero for each case.
    const std::int64_t start = kxplat::MonotonicUs();
    EXPECT_EQ(vyraboot::CheckDriver(), c.passes);
    EXPECT_EQ((kxplat::MonotonicUs() - start) / 1000, c.elapsedMs);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(kxplat::OpenDeviceFiles(), 0) << "an open that succeeded is closed at once";
    kxplat::SetReportedVersion(true, 5, 0);
  }
}

// --- The FPGA images ---------------------------------------------------------------

TEST_F(Steps, ImagesGoToTheirTargetsAndFileProblemsHaveOneMessage) {
  // The first image goes to target 4 and the second to target 6. A problem with a file ends the
  // step: without tolmar.bin nothing is loaded, and without colorspace.bin only the load to target
  // 4 has happened. A load that the FPGA rejects is different, because it shows a box and the step
  // carries on.
  const std::vector<std::uint8_t> tolmar = boottest::TolmarImage(), colour = boottest::ColourImage();
  const std::vector<std::uint8_t> bad(40, 0x5A);  // no configuration: the FPGA does not report done
  const MessageBoxEntry fpgaFailure{kOwner, vyraboot::kFpgaFailureText, vyraboot::kFpgaFailureCaption,
                                    kxplat::kMbOk};
  struct Case {
    const char *what;
    std::function<void()> prepare;
    std::vector<FpgaLoad> loads;  // on the 2874
    std::vector<MessageBoxEntry> boxes;
  } cases[] = {
      {"both images", [&] { WriteImages(); }, {{4, tolmar}, {6, colour}}, {}},
      {"tolmar.bin missing", [&] { WriteFile(Bin("colorspace.bin"), colour); }, {},
       {FileBox("Can't find Tolmar.bin data file.")}},
      {"colorspace.bin missing", [&] { WriteFile(Bin("tolmar.bin"), tolmar); }, {{4, tolmar}},
       {FileBox("Can't find colorspace.bin data file.")}},
      {"tolmar.bin cannot be seeked to its end",
       [&] {
         fs::create_symlink(Pipe(), Bin("tolmar.bin"));
         WriteFile(Bin("colorspace.bin"), colour);
       },
       {},
       {FileBox("Can't determine the Tolmar file's size (fseek).")}},
      {"tolmar.bin too long for a length",
       [&] {
         { std::ofstream create(Bin("tolmar.bin")); }
         // 3 << 30 is 3221225472, above 2147483647, the most a signed 32-bit length can hold. The
         // seek works and it is the ftell step that reports the failure. The stream above is
         // closed by its own braces before the file is resized.
         fs::resize_file(Bin("tolmar.bin"), 3ull << 30);  // sparse: no disk taken
         WriteFile(Bin("colorspace.bin"), colour);
       },
       {},
       {FileBox("Can't determine the Tolmar file's size (ftell).")}},
      {"colorspace.bin cannot be seeked to its end",
       [&] {
         WriteFile(Bin("tolmar.bin"), tolmar);
         fs::create_symlink(Pipe(), Bin("colorspace.bin"));
       },
       {{4, tolmar}},
       {FileBox("Can't determine the Colorspace FPGA file's size (fseek).")}},
      {"colorspace.bin too long to be an image",
       [&] {
         WriteFile(Bin("tolmar.bin"), tolmar);
         { std::ofstream create(Bin("colorspace.bin")); }
         // 2147483632 is 15 below the signed 32-bit limit, so both size steps pass and the failure
         // is reported as a read error instead.
         fs::resize_file(Bin("colorspace.bin"), (1ull << 31) - 16);
       },
       {{4, tolmar}},
       {FileBox("Error reading the Colorspace FPGA data file.")}},
      {"a failed first image goes on to the second",
       [&] {
         // The load list holds the rejected bytes as well, so this case shows that the second
         // image is still sent after the first one fails, with one box in all.
         WriteFile(Bin("tolmar.bin"), bad);
         WriteFile(Bin("colorspace.bin"), colour);
       },
       {{4, bad}, {6, colour}},
       {fpgaFailure}},
      {"a failed second image", [&] {
         WriteFile(Bin("tolmar.bin"), tolmar);
         WriteFile(Bin("colorspace.bin"), bad);
       },
       {{4, tolmar}, {6, bad}},
       {fpgaFailure}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the folder so that no image of the previous case is found by this one. For the
    // symbolic links, remove_all takes away the link and not what it points to.
    for (const auto &entry : fs::directory_iterator(root_ + "/install/BIN")) fs::remove_all(entry.path());
    c.prepare();
    ImgrProcessDetach();
    // The order of the boards fixes the indexes used below: 0 is the 2874 that takes the images, 1
    // is the 2852 that must stay untouched.
    SimulatedMachine machine(MachineWith({{0x2874, 3, 0x2874A1}, {0x2852, 2, 0x2852B2}}));
    kxplat::ClearMessageBoxLog();
    vyraboot::ProgramFpgaImages(kOwner);
    EXPECT_EQ(Boxes(), c.boxes);
    const std::vector<FpgaLoad> loads = machine.FpgaLoads(0);
    // This has to be an ASSERT, since the loop below uses the index of one list in the other.
    ASSERT_EQ(loads.size(), c.loads.size());
    for (std::size_t i = 0; i < loads.size(); ++i) {
      EXPECT_EQ(loads[i].target, c.loads[i].target);
      EXPECT_EQ(loads[i].bytes, c.loads[i].bytes);
    }
    EXPECT_TRUE(machine.FpgaLoads(1).empty()) << "the 2852 carries no FPGA";
    // The link to the pipe is followed while ProgramFpgaImages runs, so the descriptors can only
    // be closed now.
    ClosePipes();
  }
}

TEST_F(Steps, AReadThatComesUpShortIsAReadError) {
  // A file of the system's that says it is longer than what it gives.
  const char *source = "/sys/devices/system/cpu/online";
  struct stat st;
  // Files in sysfs usually report a whole page as their size, say 4096, while the content is a
  // short list such as "0-7" and a line end, 4 bytes. Where the reported size is 64 or less the
  // file may not come up short, and the test is skipped.
  if (::stat(source, &st) != 0 || st.st_size <= 64) GTEST_SKIP() << source << " does not come up short here";
  fs::create_symlink(source, Bin("tolmar.bin"));
  WriteFile(Bin("colorspace.bin"), boottest::ColourImage());
  SimulatedMachine machine(MachineWith({{0x2874, 3, 0x2874A1}}));
  vyraboot::ProgramFpgaImages(kOwner);
  EXPECT_EQ(Boxes(), std::vector<MessageBoxEntry>{FileBox("Error reading the Tolmar data file.")});
  // The second image is present and good, yet nothing is loaded: a short read ends the step just
  // as a missing file does.
  EXPECT_TRUE(machine.FpgaLoads(0).empty());
}

TEST_F(Steps, NoBoardCarryingTheFpgasIsNoFailure) {
  WriteImages();
  SimulatedMachine machine(MachineWith({{0x2852, 2, 0x2852B2}, {0x2851, 1, 0x2851C3}}));
  // Shows first that the load really returns -1 on this machine. Without that, the empty box list
  // below could also mean that the load had succeeded.
  ASSERT_EQ(ProgramFPGAs(boottest::TolmarImage().data(), 12, 4), -1);
  vyraboot::ProgramFpgaImages(kOwner);
  EXPECT_TRUE(Boxes().empty());
}

// --- The interface-file step ----------------------------------------------------------

qvvyra::VyraBoardEntry Entry(std::uint32_t serial, std::uint32_t model, const std::string &name) {
  // The interface type is derived from the model, so an entry cannot carry a type that contradicts
  // its model code.
  qvvyra::VyraBoardEntry e;
  e.serialNumber = serial;
  e.modelCode = model;
  e.interfaceType = qvvyra::InterfaceTypeOfModel(model);
  e.interfaceName = name;
  return e;
}

TEST_F(Steps, EachBoardGetsAnInterfaceFileOfItsType) {
  using boottest::FileRecord;
  InstallCameras();
  // The board named "foreign" is model 4, which needs type 64, so this type 1 file has to give way
  // to a new digital one with the board's serial number.
  MakeInterface("foreign.iid", 1, 0x99);  // an analog board's file, registered to a 2874
  // Models 5 and 6 both have type 8, so this file already fits its board. The expected record has
  // 0x61 in both serial fields in place of 0x1, and its other fields are FileRecord's defaults.
  MakeInterface("same.iid", 8, 0x1);      // a 2861's file with an old serial number
  struct Case {
    qvvyra::VyraBoardEntry board;
    const char *file;
    FileRecord expected;
  } cases[] = {
      {Entry(0x52, 0, "img0"), "img0.iid", Analog(1, 0x52, "img0")},
      {Entry(0x51, 2, "img9"), "img9.iid", Analog(2, 0x51, "img9")},
      {Entry(0x61, 6, "img8"), "img8.iid", Analog(8, 0x61, "img8")},
      {Entry(0x63, 7, "img7"), "img7.iid", Analog(16, 0x63, "img7")},
      {Entry(0x74, 4, "img1.iid"), "img1.iid", Digital(64, 0x74, "img1", "cam2874.icd")},
      {Entry(0x72, 8, "IMG2.IID"), "IMG2.IID.iid", Digital(32, 0x72, "IMG2.IID", "")},
      {Entry(0x75, 4, "foreign.iid"), "foreign.iid", Digital(64, 0x75, "foreign", "cam2874.icd")},
      {Entry(0x61, 5, "same"), "same.iid", [] {
         FileRecord f;
         f.type = 8;
         f.serial = f.analogSerial = 0x61;
         f.name = "same";
         return f;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // A lower-case ".iid" at the end of the name is not doubled: "img1.iid" stays as it is and the
    // interface is called "img1". The comparison minds case, so "IMG2.IID" counts as a bare name
    // and becomes "IMG2.IID.iid".
    EXPECT_EQ(vyraboot::InterfaceFileName(c.board.interfaceName), c.file);
    // EnsureInterfaceFile reports failure by throwing InterfaceFileFailure, so a call that returns
    // has succeeded.
    EXPECT_NO_THROW(vyraboot::EnsureInterfaceFile(c.board));
    EXPECT_EQ(ReadInterface(c.file), c.expected);
  }
  EXPECT_FALSE(fs::exists(Data("IMG2.IID"))) << "the name's own extension is not the file's";
}

TEST_F(Steps, AFailingBoardEndsOnlyItsOwnStep) {
  struct Case {
    const char *what;
    qvvyra::VyraBoardEntry board;
    std::uint32_t status;
  } cases[] = {
      {"an unnamed board", Entry(0x1, 4, ""), kVyraNotSupported},
      {"a board of no model the list knows", Entry(0x2, 12, "img0"), kVyraNotSupported},
      {"an analog file whose camera file is not installed", Entry(0x3, 0, "img1"), kVyraCameraInvalid},
      {"a file in use by another process", Entry(0x4, 8, "held"), kVyraLockedElsewhere},
  };
  // A file that another process holds is left alone.
  MakeInterface("held.iid", 64, 0x77);
  IMGR_OBJECT *holder = nullptr;
  // The lock must be in place before the cases run and is held until imgrDispose after the loop.
  // The "held" case asks for model 8, type 32, while the file has type 64, so it would have to be
  // changed if it were not locked.
  ASSERT_EQ(imgrOpenInterfaceName(&holder, "held"), 0u);
  ASSERT_EQ(imgrLock(holder), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      vyraboot::EnsureInterfaceFile(c.board);
      // Reached only when nothing was thrown; each of these boards has to end in an exception with
      // its own status.
      ADD_FAILURE() << "no failure";
    } catch (const vyraboot::InterfaceFileFailure &f) {
      EXPECT_EQ(f.status, c.status);
    }
  }
  imgrDispose(holder);
  // Type 64 and serial number 0x77 are still those written at the start, not the type 32 and
  // serial number 4 of the board that asked.
  EXPECT_EQ(ReadInterface("held"), Digital(64, 0x77, "held", ""));
  // On a machine: the 2852's file fails its check (no "rs170.icd"), the
  // 2874 after it still gets its file.
  SimulatedMachine machine(MachineWith({{0x2852, 2, 0x2852B2}, {0x2874, 4, 0x2874A1}}));
  // Unlike EnsureInterfaceFile, this goes through the whole board list and lets no
  // InterfaceFileFailure out. The boards take the names img0 and img1 in their order on the
  // machine.
  vyraboot::MakeInterfaceFiles();
  EXPECT_EQ(ReadInterface("img0").status, kVyraCameraInvalid);
  EXPECT_EQ(ReadInterface("img1"), Digital(64, 0x2874A1, "img1", ""));
}

// --- Whole runs ---------------------------------------------------------------------------

// The camera file manager is linked into this process: it stands as loaded.
class Runs : public Steps {
 protected:
  void SetUp() override {
    Steps::SetUp();
    // The registration is made by name alone, with no address and a size of 0. The handle is kept
    // because TearDown unregisters with it, so a test that unregisters the module must register it
    // again and store the new handle.
    vyracam_ = kxplat::RegisterLoadedModule("vyracam.dll", nullptr, 0);
    ASSERT_NE(vyracam_, nullptr);
  }
  void TearDown() override {
    kxplat::UnregisterLoadedModule(vyracam_);
    Steps::TearDown();
  }
  static bool DialogWasMade() {
    // The window class "#32770" is the one dialogs use, and its presence is taken as the trace of
    // a dialog. This works after the dialog has been destroyed, when looking for its window would
    // find nothing. cbSize has to be filled in before the call.
    kxplat::WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    return kxplat::GetClassInfoExA(0, "#32770", &wc) != 0;
  }
  void *vyracam_ = nullptr;
};

TEST_F(Runs, TheBusyDialogAndTheWaitCursorShowWhileTheWorkerRuns) {
  using namespace kxplat;
  InstallCameras();
  WriteFile(Bin("tolmar.bin"), boottest::TolmarImage());  // colorspace.bin is missing
  SimulatedMachine machine(MachineWith({{0x2874, 3, 0x2874A1}}));
  // Starts from a known cursor, so that both the change to the wait cursor and the return to the
  // arrow can be seen. The earlier cursor is put back at the end.
  const HCURSOR before = SetCursor(LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW)));
  struct Seen {
    bool taken = false;
    HCURSOR cursor = 0;
    HWND dialog = 0;
    bool visible = false;
    LONG style = 0;
    RECT window{}, client{};
    std::string text;
  } seen;
  // The first register the worker touches shows what the screen held then.
  machine.Board(0).SetAccessHook([&](int, std::uint32_t, bool) {
    // The hook runs on every register access, but only the first is recorded; later ones could
    // find the screen already changed, for instance by the message box.
    if (seen.taken) return;
    seen.taken = true;
    seen.cursor = GetCursor();
    seen.dialog = GetTopWindow(0);
    seen.visible = IsWindowVisible(seen.dialog);
    seen.style = GetWindowLongA(seen.dialog, GWL_STYLE);
    GetWindowRect(seen.dialog, &seen.window);
    GetClientRect(seen.dialog, &seen.client);
    char text[64] = "";
    GetWindowTextA(GetDlgItem(seen.dialog, vyraboot::kBusyTextId), text, sizeof text);
    seen.text = text;
  });
  // The run returns 0 even though colorspace.bin is missing; the user learns of that from the box
  // alone.
  EXPECT_EQ(vyraboot::RunVyraBoot(), 0);
  // The hook refers to seen, which is declared after the machine and so destroyed before it.
  // Removing the hook here makes sure that the machine's teardown cannot call into it.
  machine.Board(0).SetAccessHook(nullptr);

  ASSERT_TRUE(seen.taken);
  EXPECT_EQ(seen.cursor, LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT)));
  EXPECT_TRUE(seen.visible);
  // WS_CAPTION is made of two style bits, and the mask shows that neither is set: the dialog is a
  // popup without a title bar.
  EXPECT_EQ(seen.style & (WS_POPUP | WS_CAPTION), WS_POPUP);
  // Dialog units turned into pixels with a base unit of 6 by 13: 138 * 6 / 4 is 207 wide, and 30 *
  // 13 / 8 is 48.75, cut to 48 high.
  EXPECT_EQ(seen.client.right, 138 * 6 / 4);
  EXPECT_EQ(seen.client.bottom, 30 * 13 / 8);
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  // The sum of two opposite edges is twice the centre, so equal sums mean centred. The tolerance
  // of 1 covers an odd remainder that cannot be split evenly.
  EXPECT_NEAR(seen.window.left + seen.window.right, work.left + work.right, 1) << "centred";
  EXPECT_NEAR(seen.window.top + seen.window.bottom, work.top + work.bottom, 1);
  EXPECT_EQ(seen.text, vyraboot::kBusyText);
  // The worker's box belongs to the dialog; afterwards the dialog is gone
  // and the cursor is the one from before.
  EXPECT_EQ(Boxes(), (std::vector<MessageBoxEntry>{
                         {seen.dialog, "Can't find colorspace.bin data file.", vyraboot::kFpgaFileCaption,
                          kFileBox}}));
  EXPECT_FALSE(IsWindow(seen.dialog));
  EXPECT_EQ(GetCursor(), LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW)));
  SetCursor(before);
  // The board list was built all the same.
  EXPECT_EQ(ReadInterface("img0"), Digital(64, 0x2874A1, "img0", "cam2874.icd"));
}

// A driver interface library that answers and reports no boards.
class NoBoards : public vyradll::PartialBackEnd {
 public:
  // The call succeeds with a count of zero, so it is the number and not a failed call that the run
  // has to act on.
  vyradll::Status BoardCount(std::uint32_t *count) override {
    *count = 0;
    return vyradll::kSuccess;
  }
};

TEST_F(Runs, RunsThatEndBeforeTheDialog) {
  using namespace kxplat;
  // Both images are in place, so an empty load list below means that the run ended early and not
  // that a file was missing.
  WriteImages();
  const HCURSOR arrow = LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW));
  struct Case {
    const char *what;
    MachineSetup setup;
    bool noBoardsLibrary;
    bool unregisterCamera;
  } cases[] = {
      {"no driver", MachineSetup{}, false, false},
      {"no driver interface library", MachineWith({{0x2874, 3, 0x1}}, false), false, false},
      {"no camera file manager", MachineWith({{0x2874, 3, 0x1}}), false, true},
      {"a driver that answers without boards", MachineWith({{0x2874, 3, 0x1}}, false), true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MachineSetup setup = c.setup;
    setup.testClock = true;
    SimulatedMachine machine(setup);
    NoBoards noBoards;
    if (c.noBoardsLibrary) {
      // The fourth case builds its machine without the library and attaches this back end in its
      // place. The back end is a local object, so it is detached again before the end of the loop
      // body.
      ASSERT_TRUE(vyradll::Attach(&noBoards));
    }
    if (c.unregisterCamera) UnregisterLoadedModule(vyracam_);
    SetCursor(arrow);
    EXPECT_EQ(vyraboot::RunVyraBoot(), 0);
    if (c.noBoardsLibrary) vyradll::Detach();
    // Registers the module again for the cases that follow and stores the new handle, which
    // TearDown will use.
    if (c.unregisterCamera) vyracam_ = RegisterLoadedModule("vyracam.dll", nullptr, 0);
    EXPECT_FALSE(DialogWasMade());
    EXPECT_EQ(GetCursor(), arrow);
    EXPECT_TRUE(Boxes().empty());
    for (std::size_t i = 0; i < machine.BoardCount(); ++i) EXPECT_TRUE(machine.FpgaLoads(i).empty());
    // The run ended before anything was saved: even the ini file has not been created.
    EXPECT_FALSE(fs::exists(IniPath()));
  }
}

}  // namespace
