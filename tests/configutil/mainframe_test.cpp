// The utility's main frame on a simulated machine with five boards and a
// temporary installation: the board table, the update rules by selection
// kind, interface files opened, made, adopted and saved, the sheets'
// notices and closing while a video window acquires.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "imgr.h"
#include "machine.h"
#include "mainframe.h"
#include "msgbox.h"
#include "testenv.h"
#include "treeview.h"
#include "utilityfixture.h"
#include "vidwin.h"
#include "vyraconfig.h"
#include "vyradll.h"
#include "winserver.h"

namespace {

namespace fs = std::filesystem;
using namespace vyraconfig;
using kxplat::FALSE;
using kxplat::TRUE;

// Parallel to kModels: the index is the board's slot, and the upper digits of a serial repeat the
// model, so 0x2852A1 is the 2852 in slot 0. Messages show serials in hexadecimal, while Read gives
// them in decimal.
constexpr std::uint32_t kSerials[] = {0x2852A1, 0x2851A2, 0x2861A3, 0x2872A4, 0x2874A5};
constexpr std::uint32_t kModels[] = {0x2852, 0x2851, 0x2861, 0x2872, 0x2874};

// A video window that only records what the frame asks of it.
class RecordingVideo : public CVidWin {
 public:
  explicit RecordingVideo(CMainFrame *frame) : CVidWin(frame) {}
  std::int32_t Snap(PCI_VYRA_INTERFACE &, CameraInfo *) override {
    calls.push_back("snap");
    return 0;
  }
  // Clears the run state as well as recording the call, so a close that follows the stop finds no
  // grab running.
  void StopGrab(std::int32_t) override {
    calls.push_back("stop grab");
    SetRunState(0);
  }
  void StopMultiSnap() override {
    calls.push_back("stop multi-snap");
    SetRunState(0);
  }
  void Reacquire(PCI_VYRA_INTERFACE &, CameraInfo *) override {
    calls.push_back("reacquire");
    // A second notice arriving while the restart runs.
    if (frame && again) frame->OnFrameNotify(0x110, 0);
  }
  // Makes Reacquire send a notice back into the frame from inside the frame's own handling of one.
  // It stays set until the test clears it.
  bool again = false;
  // Set apart from the constructor's argument, which goes only to the base class; while it is
  // null, Reacquire sends no nested notice.
  CMainFrame *frame = nullptr;
  std::vector<std::string> calls;
};

// The fixture's frame never gets a window, so SetUp fills the board table by hand. A frame created
// through LoadFrame has its table filled without that, as the closing test shows.
class MainFrameTest : public utilitytest::UtilityMachineTest {
 protected:
  void SetUp() override {
    std::vector<kxmachine::BoardSetup> boards;
    for (std::size_t i = 0; i < 5; ++i) boards.push_back({kModels[i], static_cast<std::uint32_t>(i + 1), kSerials[i]});
    ASSERT_NO_FATAL_FAILURE(SetUpMachine(boards));
    frame_ = std::make_unique<CMainFrame>();
    FillBoardTable(&frame_->MutableBoards());
  }
  void TearDown() override {
    // The frame goes before the base class takes down the simulated machine the frame works on.
    frame_.reset();
    UtilityMachineTest::TearDown();
  }
  // Type, serial and the four camera names as the camera file manager reads
  // the file.
  static std::vector<std::string> Read(const std::string &file) {
    IMGR_OBJECT *h = nullptr;
    // A file that does not open gives this single element, so index 1 is the serial only for a
    // file that could be read.
    if (imgrOpenInterfaceName(&h, file.c_str()) != 0 || !h) return {"unreadable"};
    const auto *r = static_cast<const PCI_VYRA_INTERFACE *>(h->Data);
    std::vector<std::string> out = {std::to_string(r->Type), std::to_string(r->SerialNumber), r->Camera0,
                                    r->Camera1, r->Camera2, r->Camera3};
    // The record lies inside the object's data; its names have been copied into strings by now, so
    // disposing of the object leaves the result intact.
    imgrDispose(h);
    return out;
  }
  RecordingVideo *GiveVideo() {
    auto *video = new RecordingVideo(frame_.get());
    video->frame = frame_.get();
    frame_->SetVideoWindow(video);
    return video;
  }

  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MainFrameTest, TheBoardTableListsTheBoardsInTheLibrarysOrder) {
  const BoardTable &table = frame_->Boards();
  ASSERT_EQ(table.count, 5u);
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const BoardEntry &b = table.boards[i];
    std::uint32_t pciId = 0;
    ASSERT_EQ(imgGetBoardPCIID(kSerials[i], &pciId), 0);
    // The PCI id is compared with the library's own answer for the serial instead of a fixed
    // number. The revision is i + 1 because SetUp gave the boards those values in slot order.
    EXPECT_EQ(std::make_tuple(b.serial, b.boardId, b.revision, b.pciId, b.irqLevel, b.bar0),
              std::make_tuple(kSerials[i], kModels[i], i + 1, pciId, 0u, 0u));
    EXPECT_EQ(table.SlotOf(kSerials[i]), static_cast<int>(i));
  }
  EXPECT_EQ(table.SlotOf(0x999), -1);
}

// A rule has three answers: 1 enables the command, 0 disables it and -1 leaves its state alone.
// For kCommandNew2852, kind 1 gives 1, kind 2 gives 0 and kind 11 gives -1; kCommandSnap gives -1
// for the kinds tried here. The function needs neither a frame nor a machine, hence no fixture.
TEST(SelectionRules, EnableTheCommandsByKind) {
  struct Case {
    kxmfc::UINT command;
    std::vector<std::uint32_t> enabled, disabled, untouched;
  } cases[] = {
      {kCommandOpenCamera, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 32, 48, 64, 80, 112}, {0}, {11, 12, 96}},
      {kCommandSaveAs, {1, 10, 48, 112}, {0}, {11, 96}},
      {kCommandOpenInterface, {1, 2, 3, 4, 5, 6, 9, 10, 16, 32, 48, 64, 80}, {0}, {7, 8, 11, 112}},
      {32781, {16, 32, 64, 112}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 48, 80}, {11, 96}},
      {32785, {16, 32, 64, 112}, {0, 10, 48, 80}, {12}},
      {kCommandNew2852, {1, 4, 5, 6, 7, 8, 16, 32, 64, 112}, {0, 2, 3, 9, 10, 48, 80}, {11, 96}},
      {kCommandNew2874, {2, 3, 9, 10, 48, 80}, {0, 1, 4, 5, 6, 7, 8, 16, 32, 64, 112}, {12, 96}},
      {kCommandSnap, {}, {}, {0, 1, 16, 48}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    for (std::uint32_t k : c.enabled) EXPECT_EQ(SelectionRule(c.command, k), 1) << k;
    for (std::uint32_t k : c.disabled) EXPECT_EQ(SelectionRule(c.command, k), 0) << k;
    for (std::uint32_t k : c.untouched) EXPECT_EQ(SelectionRule(c.command, k), -1) << k;
  }
}

TEST_F(MainFrameTest, AnUnreadableAnalogFileIsMadeAnewOnceAndAHeldOneIsKept) {
  std::ofstream(DataPath("img0.iid")) << "not an interface file\n";
  frame_->OpenInterfaceFile("img0.iid", 1);
  ASSERT_NE(frame_->GetInterfaceRecord(), nullptr);
  // Boxes() hands over the messages gathered since its previous call and forgets them, so each
  // later check sees only what came after this one.
  EXPECT_EQ(Boxes(), std::vector<std::string>{kInterfaceCorrupted});
  // The replacement belongs to no board yet: type 1, serial 0 and the default camera on all four
  // inputs.
  EXPECT_EQ(Read("img0.iid"),
            (std::vector<std::string>{"1", "0", "rs170.icd", "rs170.icd", "rs170.icd", "rs170.icd"}));
  std::uint32_t model = 0;
  // The new record carries the board model in the first four bytes of Reserved. Copying them out
  // avoids reading a byte field through an integer pointer.
  std::memcpy(&model, frame_->GetInterfaceRecord()->Reserved, sizeof model);
  EXPECT_EQ(model, 0x2852u);

  // A file another program holds is not rewritten: its reason is shown.
  MakeInterface("img1.iid", 2, kSerials[1]);
  IMGR_OBJECT *holder = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&holder, "img1.iid"), 0u);
  ASSERT_EQ(imgrLock(holder), 0u);
  frame_->OpenInterfaceFile("img1.iid", 5);
  EXPECT_EQ(frame_->GetInterfaceRecord(), nullptr);
  EXPECT_EQ(Boxes().size(), 1u);
  // The lock is released before Read opens the same file. The serial found there shows that the
  // refused open changed nothing.
  imgrDispose(holder);
  EXPECT_EQ(Read("img1.iid")[1], std::to_string(kSerials[1]));

  // Kind 3 and the channel kinds open nothing; a name too long is refused.
  frame_->OpenInterfaceFile("img2.iid", 3);
  EXPECT_EQ(frame_->GetInterfaceRecord(), nullptr);
  frame_->OpenInterfaceFile(std::string(70, 'a'), 1);
  EXPECT_STREQ(frame_->InterfaceFileName(), "");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kInterfaceNameTooLong});
}

TEST_F(MainFrameTest, SavingWritesWhatTheKindOwns) {
  struct Case {
    std::uint32_t kind, type, serial;
    bool cameraWritten;
  } cases[] = {{1, 1, kSerials[0], false}, {5, 2, kSerials[1], true}, {16, 1, kSerials[0], true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    MakeInterface("save.iid", c.type, c.serial);
    TreeSelection selection{c.kind, c.type, 0, 0};
    frame_->SetSelection(&selection);
    // A channel kind opens no file by itself, so for kind 16 the file is opened as its board's
    // kind 1 while the selection stays on the channel.
    frame_->OpenInterfaceFile("save.iid", c.kind == 16 ? 1 : c.kind);
    ASSERT_NE(frame_->GetInterfaceRecord(), nullptr);
    // Both files are deleted after loading, so whichever exists after the save was written by it.
    // Kind 1 writes only the interface file; kinds 5 and 16 write the camera file too.
    fs::remove(DataPath("save.iid"));
    fs::remove(DataPath("rs170.icd"));
    frame_->modified_ = TRUE;
    EXPECT_TRUE(frame_->SaveCurrentSelection());
    EXPECT_FALSE(frame_->modified_);
    EXPECT_TRUE(fs::exists(DataPath("save.iid")));
    EXPECT_EQ(fs::exists(DataPath("rs170.icd")), c.cameraWritten);
    // The next case's interface names this camera again, so it is put back when the save did not
    // write it.
    if (!fs::exists(DataPath("rs170.icd"))) {
      MakeAnalogCamera("rs170.icd", 0, 0);
    }
    // The frame keeps the pointer, not a copy, and the selection ends with this pass of the loop.
    frame_->SetSelection(nullptr);
  }
  EXPECT_TRUE(Boxes().empty());

  // A save that fails keeps the edits marked.
  TreeSelection selection{1, 1, 0, 0};
  frame_->SetSelection(&selection);
  // Kind 3 opens nothing, which leaves the frame without a record, so the save below has to fail.
  frame_->OpenInterfaceFile("gone.iid", 3);
  frame_->modified_ = TRUE;
  EXPECT_FALSE(frame_->SaveCurrentSelection());
  EXPECT_TRUE(frame_->modified_);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kErrorSavingInterface});
  frame_->SetSelection(nullptr);
}

TEST_F(MainFrameTest, BoardsAdoptOnlyTheirOwnOrUnclaimedFiles) {
  MakeInterface("img0.iid", 1, 0);              // unclaimed, of the 2852's model
  MakeInterface("img1.iid", 2, kSerials[4]);    // another board's
  MakeInterface("img2.iid", 1, 0);              // of another model than the 2861
  // Finding an unclaimed file of the right model also claims it: the serial in the file changes
  // from 0 to the board's own. A file with another board's serial is neither returned nor
  // rewritten.
  EXPECT_EQ(frame_->FindInterfaceFile(0), "img0.iid");
  EXPECT_EQ(Read("img0.iid")[1], std::to_string(kSerials[0]));
  EXPECT_EQ(frame_->FindInterfaceFile(1), "");
  EXPECT_EQ(Read("img1.iid")[1], std::to_string(kSerials[4]));
  EXPECT_EQ(frame_->FindInterfaceFile(2), "");
  EXPECT_EQ(frame_->FindInterfaceFile(9), "") << "no board in that slot";

  // A recorded file of the board that does not open is reported by name.
  ASSERT_TRUE(LastInterfaces().Assign(3, kSerials[3], "bad.iid"));
  std::ofstream(DataPath("bad.iid")) << "garbage\n";
  EXPECT_EQ(frame_->FindInterfaceFile(3), "");
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("The Interface file bad.iid for the interface #2872a4 is corrupted"), std::string::npos)
      << boxes[0];
  // Besides the file that failed, the message names the slot's default file, img3.iid for slot 3.
  EXPECT_NE(boxes[0].find("img3.iid"), std::string::npos);
}

TEST_F(MainFrameTest, ARecordedInterfaceNameFindsItsFile) {
  // The start-up utility records "img0" for the file "img0.iid" it made.
  MakeInterface("img0.iid", 1, kSerials[0]);
  ASSERT_TRUE(LastInterfaces().Assign(0, kSerials[0], "img0"));
  EXPECT_EQ(frame_->FindInterfaceFile(0), "img0.iid");
  // An unclaimed file under a recorded name is adopted the same way.
  MakeInterface("spare.iid", 1, 0);
  // img0.iid still exists and carries this board's serial, yet the recorded name wins. Being
  // unclaimed, spare.iid then receives the serial.
  ASSERT_TRUE(LastInterfaces().Assign(0, 0, "spare"));
  EXPECT_EQ(frame_->FindInterfaceFile(0), "spare.iid");
  EXPECT_EQ(Read("spare.iid")[1], std::to_string(kSerials[0]));
  EXPECT_TRUE(Boxes().empty());
  // The extension is added only when the file name itself lacks one: the dot in the folder x.y
  // does not count, and an empty name stays empty instead of becoming a bare ".iid".
  for (const auto &[in, out] : std::vector<std::pair<std::string, std::string>>{
           {"img0", "img0.iid"}, {"img0.iid", "img0.iid"}, {"x.y\\img1", "x.y\\img1.iid"}, {"", ""}})
    EXPECT_EQ(RecordedInterfaceFile(in), out) << in;
}

TEST_F(MainFrameTest, NoticesFollowTheirNibblesAndARestartIsNotStartedTwice) {
  MakeInterface("img0.iid", 1, kSerials[0]);
  frame_->OpenInterfaceFile("img0.iid", 1);
  RecordingVideo *video = GiveVideo();
  frame_->noChannel_ = FALSE;
  // Settings changed: one re-acquisition, and the notice that arrives during
  // it does nothing.
  video->again = true;
  frame_->OnFrameNotify(0x110, 0);
  EXPECT_EQ(video->calls, std::vector<std::string>{"reacquire"});
  EXPECT_TRUE(frame_->modified_);
  EXPECT_FALSE(frame_->busy_);
  // Nibble 4: a snap; a notice for another channel stops after the flag.
  video->calls.clear();
  frame_->OnFrameNotify(0x10000, 0);
  EXPECT_EQ(video->calls, std::vector<std::string>{"snap"});
  // The notice rewrites the flag in both directions: 0x110 left it TRUE, 0x10000 clears it, and
  // 0x10110 below sets it again.
  EXPECT_FALSE(frame_->modified_);
  video->calls.clear();
  // The notice below combines the bits of the two before it, so on the current channel it would
  // reach the video window. With channel 2 current it only updates modified_.
  frame_->currentChannel_ = 2;
  frame_->OnFrameNotify(0x10110, 0);
  EXPECT_TRUE(video->calls.empty());
  EXPECT_TRUE(frame_->modified_);
  // The histogram's closing stores its position (high word x, low word y).
  frame_->OnFrameNotify(0x8, (30 << 16) | 40);
  EXPECT_EQ(std::make_pair(Settings().histogram.x, Settings().histogram.y), std::make_pair(30, 40));
}

TEST_F(MainFrameTest, ClosingWhileGrabbingStopsFirstAndClosesOnTheRepostedClose) {
  // LoadFrame looks up its menu, bars and strings by resource id, so both sets must be registered
  // and the module made current before the call.
  const kxmfc::HINSTANCE module = kxmfc::AfxRegisterModule("VyraConfig.exe");
  ASSERT_TRUE(RegisterUtilityProgramResources(module));
  ASSERT_TRUE(RegisterMainFrameResources(module));
  kxmfc::AfxSetResourceHandle(module);
  auto *frame = new CMainFrame;  // owns itself once its window exists
  frame_.reset();
  ASSERT_TRUE(frame->LoadFrame(kMainResource));
  kxplat::RECT r{};
  frame->GetWindowRect(&r);
  EXPECT_EQ(std::make_pair(r.right - r.left, r.bottom - r.top), std::make_pair(kFrameWidth, kFrameHeight));
  EXPECT_FALSE(frame->GetStyle() & (kxplat::WS_THICKFRAME | kxplat::WS_MAXIMIZEBOX));
  EXPECT_EQ(frame->Boards().count, 5u);
  // The fourth button of both bars is a check button.
  for (kxmfc::CToolBar *bar : {&frame->ToolBarA(), &frame->ToolBarB()}) {
    kxmfc::TBBUTTON b{};
    ASSERT_TRUE(bar->GetToolBarCtrl().GetButton(3, &b));
    EXPECT_TRUE(b.fsStyle & kxmfc::TBSTYLE_CHECK);
  }
  EXPECT_TRUE(frame->ToolBarA().GetStyle() & kxplat::WS_VISIBLE);
  EXPECT_FALSE(frame->ToolBarB().GetStyle() & kxplat::WS_VISIBLE);
  auto *video = new RecordingVideo(frame);
  video->frame = frame;
  frame->SetVideoWindow(video);
  video->SetRunState(1);  // as a grab does
  // Kept aside because the frame deletes itself when its window goes; after the second close only
  // this handle may be used, not the frame.
  const kxplat::HWND hwnd = frame->m_hWnd;
  // SendMessageA returns after the handler has run, so the first close is finished here. Its
  // successor waits in the queue until the loop below dispatches it.
  kxplat::SendMessageA(hwnd, kxplat::WM_CLOSE, 0, 0);
  ASSERT_TRUE(kxplat::IsWindow(hwnd)) << "the first close only stops the grab";
  EXPECT_EQ(video->calls, std::vector<std::string>{"stop grab"});
  kxplat::MSG msg{};
  while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&msg);
  EXPECT_FALSE(kxplat::IsWindow(hwnd)) << "the re-posted close closes";
}

// Yes saves and clears the flag, No clears it without writing, and Cancel keeps the edits marked
// and shows a second message. The prompt's own answer is returned in each case.
TEST_F(MainFrameTest, TheSavePromptFollowsTheAnswer) {
  MakeInterface("img0.iid", 1, kSerials[0]);
  TreeSelection selection{1, 1, 0, 0};
  frame_->SetSelection(&selection);
  frame_->OpenInterfaceFile("img0.iid", 1);
  struct Case {
    int answer;
    bool modifiedAfter, saved;
    std::vector<std::string> boxes;
  } cases[] = {{kxplat::IDYES, false, true, {kInterfaceModified}},
               {kxplat::IDNO, false, false, {kInterfaceModified}},
               {kxplat::IDCANCEL, true, false, {kInterfaceModified, kInternalError}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    std::filesystem::remove(DataPath("img0.iid"));
    // Only the save prompt gets the case's answer; other boxes get OK. The lambda holds a
    // reference to the loop's case, so it is removed once the loop ends.
    kxplat::SetMessageBoxAnswer([&c](const kxplat::MessageBoxRecord &b) {
      return b.text == kInterfaceModified ? c.answer : kxplat::IDOK;
    });
    frame_->modified_ = TRUE;
    EXPECT_EQ(frame_->PromptSaveChanges(), c.answer);
    EXPECT_EQ(static_cast<bool>(frame_->modified_), c.modifiedAfter);
    EXPECT_EQ(std::filesystem::exists(DataPath("img0.iid")), c.saved);
    EXPECT_EQ(Boxes(), c.boxes);
    // The file was deleted at the start of the pass; where the answer did not write it, it is made
    // again for what follows.
    if (!c.saved) MakeInterface("img0.iid", 1, kSerials[0]);
  }
  kxplat::SetMessageBoxAnswer({});
  // Kinds without a prompt ask nothing.
  selection.kind = 11;
  EXPECT_EQ(frame_->PromptSaveChanges(), 0);
  EXPECT_TRUE(Boxes().empty());
  frame_->SetSelection(nullptr);
}

// Shared by the tree's recording methods and the test, and not reset by the fixture, so it is
// cleared before each check that compares it.
std::vector<std::string> assigned;

// A tree view without a window that records what the frame gives it.
class RecordingTree : public CVyraTreeView {
 public:
  void AssignCameraFile(const std::string &f) override { assigned.push_back("camera " + f); }
  void AssignInterfaceFile(const std::string &f) override { assigned.push_back("interface " + f); }
  void AssignInterfaceToParent(const std::string &f) override { assigned.push_back("parent " + f); }
  // Reports just img0.iid as taken, which is what leads the img0.iid case to the name-in-use
  // message.
  bool IsInterfaceNameUsed(const std::string &f) const override { return f == "img0.iid"; }
};

TEST_F(MainFrameTest, OpenCameraAndOpenInterfaceCheckTheFileAgainstTheInterface) {
  MakeInterface("img0.iid", 1, kSerials[0]);
  MakeInterface("other.iid", 1, 0);
  MakeInterface("wrong.iid", 64, 0);
  frame_->OpenInterfaceFile("img0.iid", 1);
  assigned.clear();
  RecordingTree tree;
  frame_->SetTreeView(&tree);
  TreeSelection selection{1, 1, 0, 0};
  frame_->SetSelection(&selection);
  std::ofstream(DataPath("digital.txt")) << "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (M)\n"
                                            "   Model (M1)\n   InterfaceInfo (2874) {\n      BitDepth (8)\n   }\n}\n";
  std::vector<vyraimaging::SaveDialogRequest> offers;
  std::string answer;
  // Takes the place of the open dialog: it records what the frame asked for and returns the path
  // in answer. An empty answer returns false, as a cancelled dialog would.
  frame_->SetOpenChooser([&](const vyraimaging::SaveDialogRequest &r, std::string *path) {
    offers.push_back(r);
    *path = answer;
    return !answer.empty();
  });
  struct Case {
    bool camera;
    std::string file, assignedAs, box;
  } cases[] = {
      {true, "rs170.icd", "camera rs170.icd", ""},
      {true, "digital.txt", "", kCameraIncompatible},
      {true, "missing.icd", "", kCameraDamaged},
      {false, "other.iid", "interface other.iid", ""},
      {false, "img0.iid", "", kInterfaceNameInUse},
      {false, "wrong.iid", "", kWrongInterfaceType},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    assigned.clear();
    // The chooser returns a full path with a drive, but the tree is expected to receive the bare
    // name, such as other.iid. Refused files must leave assigned empty and show exactly one
    // message.
    answer = "C:" + DataPath(c.file);
    if (c.camera) frame_->OnOpenCamera();
    else frame_->OnOpenInterface();
    EXPECT_EQ(assigned, c.assignedAs.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.assignedAs});
    EXPECT_EQ(Boxes(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
  }
  ASSERT_FALSE(offers.empty());
  // The first offer comes from a camera case and the last from an interface case, so the two
  // filters cover both commands.
  EXPECT_EQ(offers[0].filter, "Interface (*.icd)|*.icd||");
  EXPECT_EQ(std::make_pair(offers[0].defaultExtension, offers[0].initialName), std::make_pair(std::string("icd"), std::string("untitled")));
  EXPECT_EQ(offers.back().filter, "Interface (*.iid)|*.iid||");
  // A cancelled dialog does nothing.
  answer.clear();
  frame_->OnOpenCamera();
  EXPECT_TRUE(assigned.empty() && Boxes().empty());
  // On a channel the file goes to the channel's board.
  selection.kind = 16;
  answer = "C:" + DataPath("other.iid");
  frame_->OnOpenInterface();
  EXPECT_EQ(assigned, std::vector<std::string>{"parent other.iid"});
  // The tree and the selection are locals, while the frame lives on until TearDown, so it must let
  // go of both pointers here.
  frame_->SetTreeView(nullptr);
  frame_->SetSelection(nullptr);
}

}  // namespace
