// The interface and camera file objects: file names, the board's file
// adopted or made anew, the channels' camera objects and their texts,
// replacing, saving and reloading camera files, and the messages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "boardmodels.h"
#include "cfmobjects.h"
#include "imgr.h"
#include "interfaceenum.h"
#include "msgbox.h"
#include "testenv.h"
#include "winserver.h"

namespace {

namespace fs = std::filesystem;
using qvvyra::CCFMinterface;
using qvvyra::CCFMnewStyleCam;
using qvvyra::CCFMoldStyleCam;

// Checks the board's interface object and its channel camera objects against real files in a
// throwaway folder. The fixture points the environment at that folder and writes two stock
// cameras, and a test adds files through the imgr calls or as plain text before it builds a board
// on them. Results are then compared from up to three sides: the object's getters, the shared
// interface record, and the file opened afresh by Read. Message boxes are recorded instead of
// answered, so a test can also check what the user would have been told. The constants here are
// board kinds, the second constructor argument, which is not the interface type stored in a file.
constexpr std::uint32_t kPci2852 = 0, kPci2874 = 4, kPci2861 = 5, kPci2872 = 8;

class FileObjectsTest : public ::testing::Test {
 protected:
  // The environment is set before the first imgr call, because the cameras made at the end go by
  // bare names and reach DATA only through QVVYRAPATH. A fatal failure here, even inside
  // MakeAnalogCamera, makes gtest skip the test body.
  void SetUp() override {
    root_ = kxtest::MakeTempFolder("fileobjects");
    ASSERT_FALSE(root_.empty());
    for (const char *folder : {"DATA", "reg", "ipc"}) fs::create_directories(root_ + "/" + folder);
    // The replace option sets exactly these bits, so only the owner has access whatever the umask
    // left on the new folder.
    fs::permissions(root_ + "/reg", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root_ + "/ipc", fs::perms::owner_all, fs::perm_options::replace);
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("KX_REGISTRY_ROOT", root_ + "/reg"));
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("KX_IPC_DIR", root_ + "/ipc"));
    // The path carries a drive letter in Windows manner, yet the files land under root_, as the
    // checks through Data() rely on.
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("QVVYRAPATH", "C:" + root_));
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    ImgrProcessDetach();
    // Boards made anew take these files by name: rs170.icd goes to an interface of type 1,
    // ntsc.icd to one of type 8. Without them the tests that build fresh boards would find
    // channels with no camera.
    for (auto [file, type, camera] : {std::tuple{"rs170.icd", 1u, 0u}, std::tuple{"ntsc.icd", 8u, 1u}})
      MakeAnalogCamera(file, type, camera);
  }
  // Runs in the reverse sense of SetUp: the library is detached while the variables still point at
  // the folder, then they are dropped, then the folder goes. The error code overload keeps a
  // failed removal from throwing.
  void TearDown() override {
    ImgrProcessDetach();
    kxplat::ResetWindowServer();
    env_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Data(const std::string &name) const { return root_ + "/DATA/" + name; }
  void WriteData(const std::string &name, const std::string &text) const {
    // Binary mode keeps the line ends as given, and the temporary stream closes at the end of the
    // statement, so the text is on disk when the method returns.
    std::ofstream(Data(name), std::ios::binary) << text;
  }
  // An ASSERT in this helper leaves only the helper. The calling test records the failure but
  // carries on, so later errors may stem from a camera that was not written here.
  static void MakeAnalogCamera(const std::string &file, std::uint32_t type, std::uint32_t cameraType) {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewCamera(&h, type, cameraType), 0u);
    ASSERT_EQ(imgrSaveCamera(h, file.c_str()), 0u);
    imgrDispose(h);
  }
  // The model names the InterfaceInfo section, and a board uses the section of its own model. That
  // is how a file without a section for the board is made: just pass another model. An empty scan
  // leaves the ScanType line out.
  void MakeTextCamera(const std::string &file, const std::string &model, const std::string &scan,
                      const std::string &maker = "Maker") const {
    WriteData(file, "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (" + maker + ")\n   Model (M1)\n"
                    "   InterfaceInfo (" + model + ") {\n      BitDepth (8)\n" +
                        (scan.empty() ? "" : "      ScanType (" + scan + ")\n") + "   }\n}\n");
  }
  // The names are copied without a length check, so they must fit the record's fixed fields. The
  // serial number goes into the analog part as well when the type has one, so both copies start
  // out equal.
  static void MakeInterface(const std::string &file, std::uint32_t type, std::uint32_t serial,
                            const std::string &name, const std::string &camera0) {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewInterface(&h, type), 0u);
    auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
    std::strcpy(r->InterfaceName, name.c_str());
    std::strcpy(r->Camera0, camera0.c_str());
    r->SerialNumber = serial;
    if (r->AnalogData) r->AnalogData->SerialNumber = serial;
    ASSERT_EQ(imgrSaveInterface(h, file.c_str()), 0u);
    imgrDispose(h);
  }
  // The file as the camera file manager reads it: type, serial numbers,
  // InterfaceName and the four camera names.
  static std::vector<std::string> Read(const std::string &file) {
    // The handle starts as null and stays the sign of failure, so the return code is not needed.
    IMGR_OBJECT *h = nullptr;
    imgrOpenInterfaceName(&h, file.c_str());
    if (!h) return {"unreadable"};
    const auto *r = static_cast<const PCI_VYRA_INTERFACE *>(h->Data);
    // The tests index this list: 1 is the serial number, 3 the InterfaceName, and 4 to 7 are the
    // cameras of channels 0 to 3. A missing analog part reads as 0.
    std::vector<std::string> out = {std::to_string(r->Type), std::to_string(r->SerialNumber),
                                    std::to_string(r->AnalogData ? r->AnalogData->SerialNumber : 0),
                                    r->InterfaceName, r->Camera0, r->Camera1, r->Camera2, r->Camera3};
    imgrDispose(h);
    return out;
  }
  // Returning the whole list lets a test compare it in one step, so an extra box, a missing one or
  // a changed order fails as well as a wrong text.
  static std::vector<std::pair<std::string, std::uint32_t>> Boxes() {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const kxplat::MessageBoxRecord &b : kxplat::MessageBoxes()) out.emplace_back(b.text, b.type);
    return out;
  }

  std::string root_;
  std::vector<std::unique_ptr<kxtest::ScopedEnv>> env_;
};

// Compared with the recorded type of a box. The plain camera open and reopen errors are recorded
// with 0 instead.
constexpr std::uint32_t kWarning = 0x30;

// Needs no fixture because the table is constant. Kinds 12 and 99 share one result: a number past
// the known boards gives the "Unknown" row with type 0 and no channels, not a failure.
TEST(BoardKinds, EveryKindHasItsRow) {
  struct Row {
    std::uint32_t kind;
    const char *model;
    std::uint32_t type, descriptionId, channels;
  } rows[] = {
      {0, "VYRA PCI-2852", 1, 18, 4},  {1, "VYRA PXI-2852", 1, 18, 4},  {2, "VYRA PCI-2851", 2, 20, 1},
      {3, "VYRA PXI-2851", 2, 20, 1},  {4, "VYRA PCI-2874", 64, 19, 1}, {5, "VYRA PCI-2861", 8, 21, 1},
      {6, "VYRA PXI-2861", 8, 21, 1},  {7, "VYRA PCI-2863", 16, 18, 4}, {8, "VYRA PCI-2872", 32, 23, 1},
      {9, "VYRA PXI-2872", 32, 23, 1}, {10, "VYRA PCI-2853", 4, 41, 4}, {11, "VYRA PXI-2853", 4, 41, 4},
      {12, "Unknown", 0, 24, 0},       {99, "Unknown", 0, 24, 0},
  };
  for (const Row &r : rows) {
    const qvvyra::VyraBoardKindRow &k = qvvyra::VyraBoardKind(r.kind);
    EXPECT_EQ(std::make_tuple(std::string(k.modelName), k.interfaceType, k.descriptionId, k.channels),
              std::make_tuple(std::string(r.model), r.type, r.descriptionId, r.channels))
        << r.kind;
  }
  EXPECT_STREQ(qvvyra::VyraBoardKind(4).description, "32-bit Digital Image Acquisition Board");
  EXPECT_STREQ(qvvyra::VyraBoardKind(10).description, "4 channels analog monochrome");
}

// The extension test minds case here: "IMG3.IID" does not count as having .iid and becomes
// "IMG3.IID.iid". Camera names behave differently, as the replacing test shows with "CAM.ICD".
TEST_F(FileObjectsTest, NamesGetTheInterfaceExtensionOnlyWhenTheyLackItExactly) {
  struct Row {
    const char *name, *file;
  } rows[] = {{"img3", "img3.iid"}, {"IMG3.IID", "IMG3.IID.iid"}, {"bench.iid", "bench.iid"}, {"ab", "ab.iid"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    CCFMinterface board(0x52, kPci2852, r.name);
    EXPECT_EQ(board.GetFileName(), r.file);
    EXPECT_EQ(board.GetOpenStatus(), 0);
    // Checked while the board object is still alive, so the constructor itself must have written
    // the file.
    EXPECT_TRUE(fs::exists(Data(r.file)));
  }
  EXPECT_FALSE(fs::exists(Data("IMG3.IID")));
  EXPECT_TRUE(kxplat::MessageBoxes().empty());
}

// The stored type decides. A PCI-2852 has type 1, so mine.iid is adopted and only its serial
// number changes, while theirs.iid has type 64 and is written again with default cameras.
TEST_F(FileObjectsTest, AFileOfTheBoardsTypeGetsTheSerialAndAnotherIsMadeAnew) {
  MakeInterface("mine.iid", 1, 0x1, "kept name", "ntsc.icd");
  MakeInterface("theirs.iid", 64, 0x2, "theirs", "");
  {
    // The inner block ends the board's life before the file is read back. Serial 0x4A2B shows up
    // there as 18987, in the record and in its analog part.
    CCFMinterface board(0x4A2B, kPci2852, "mine");
    EXPECT_EQ(board.GetModelName(), "VYRA PCI-2852");
    EXPECT_EQ(board.GetDescription(), "High-Quality Analog Monochrome VYRA board");
    EXPECT_EQ(board.GetSerialNumber(), 0x4A2Bu);
    ASSERT_NE(board.GetCamera(0), nullptr);
    EXPECT_EQ(board.GetCamera(0)->GetFileName(), "ntsc.icd");
    // An empty camera name in the record still gives a camera object, named Null.icd. A null
    // pointer means there is no such channel, as for number 4 on a board with channels 0 to 3.
    EXPECT_EQ(board.GetCamera(1)->GetFileName(), "Null.icd");
    EXPECT_EQ(board.GetCamera(4), nullptr);
  }
  EXPECT_EQ(Read("mine.iid"),
            (std::vector<std::string>{"1", "18987", "18987", "kept name", "ntsc.icd", "", "", ""}));
  { CCFMinterface board(0x2B, kPci2852, "theirs"); }
  EXPECT_EQ(Read("theirs.iid"),
            (std::vector<std::string>{"1", "43", "43", "theirs", "rs170.icd", "rs170.icd", "rs170.icd", "rs170.icd"}));
  { CCFMinterface board(0x61, kPci2861, "colour"); }
  // The four names are filled in although this board kind has one channel.
  EXPECT_EQ(Read("colour.iid"),
            (std::vector<std::string>{"8", "97", "97", "colour", "ntsc.icd", "ntsc.icd", "ntsc.icd", "ntsc.icd"}));
  EXPECT_TRUE(kxplat::MessageBoxes().empty());
}

// Two kinds of failure are told apart: an interface file that cannot be opened leaves no record,
// while a missing camera file costs only its own channel.
TEST_F(FileObjectsTest, AFileThatDoesNotOpenIsKeptAndReportedWithNullChannels) {
  MakeInterface("held.iid", 1, 0x77, "held", "rs170.icd");
  IMGR_OBJECT *holder = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&holder, "held"), 0u);
  // The lock taken through a second handle is what makes the board's own open fail below.
  ASSERT_EQ(imgrLock(holder), 0u);
  {
    CCFMinterface board(4660, kPci2852, "held");
    EXPECT_EQ(board.GetOpenStatus(), static_cast<std::int32_t>(kVyraLockedElsewhere));
    EXPECT_EQ(board.GetInterfaceRecord(), nullptr);
    for (std::uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(board.GetCamera(c)->GetFileName(), "Null.icd");
      EXPECT_EQ(board.GetCamera(c)->GetDescription(), "Disabled Channel");
      EXPECT_FALSE(board.GetCamera(c)->IsValid());
    }
    EXPECT_EQ(board.ReplaceCamera("rs170", 0), nullptr) << "nothing to put it in";
  }
  imgrDispose(holder);
  // One box covers the board, not one for each of the four channels. The serial number is printed
  // in decimal.
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"At least one of the camera files associated with the interface file held.iid of the VYRA "
                          "PCI-2852 (sn#4660) \ncould not be opened. \nNo camera file will be associated with this "
                          "channel. Right-click on it and select a valid camera file.",
                          kWarning}}));
  EXPECT_EQ(Read("held.iid")[1], "119") << "the file was left alone";

  // A camera file that is gone: the file stays open, the channel shows none
  // and can be given another.
  kxplat::ClearMessageBoxes();
  // The file named here was never made, so the interface opens but its camera does not.
  MakeInterface("lost.iid", 1, 0x5, "lost", "gone.icd");
  CCFMinterface board(0x5, kPci2852, "lost");
  ASSERT_NE(board.GetInterfaceRecord(), nullptr);
  EXPECT_EQ(board.GetCamera(0)->GetFileName(), "Null.icd");
  EXPECT_EQ(kxplat::MessageBoxes().size(), 1u);
  ASSERT_NE(board.ReplaceCamera("rs170", 0), nullptr);
  EXPECT_EQ(Read("lost.iid")[4], "rs170.icd");
}

// After each successful change the object, the record's handle and the file must agree. The file
// is read without a call to Save, so ReplaceCamera has to write it itself.
TEST_F(FileObjectsTest, ReplacingACameraKeepsTheRecordAndTheObjectsInStep) {
  MakeAnalogCamera("CAM.ICD", 1, 2);
  CCFMinterface board(0x52, kPci2852, "img0");
  PCI_VYRA_INTERFACE *record = board.GetInterfaceRecord();
  ASSERT_NE(record, nullptr);

  qvvyra::CCFMcamera *cam = board.ReplaceCamera("CAM.ICD", 1);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetFileName(), "CAM.ICD") << "the camera extension test ignores case";
  EXPECT_EQ(cam->GetDisplayText(), "Channel 1 : CAM.ICD");
  EXPECT_EQ(cam->GetTypeText(), "CCIR");
  EXPECT_TRUE(cam->IsValid());
  // The object and the record share one handle, so neither may be left pointing at a camera that
  // the other has dropped.
  EXPECT_EQ(static_cast<CCFMoldStyleCam *>(cam)->GetCameraHandle(), record->CameraHandle[1]);
  EXPECT_EQ(Read("img0.iid")[5], "CAM.ICD");

  // Null.icd is the name that switches a channel off. The record then holds a null handle and an
  // empty name, not the text "Null.icd".
  cam = board.ReplaceCamera("Null.icd", 1);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetDescription(), "Disabled Channel");
  EXPECT_EQ(cam->GetDisplayText(), "Channel 1 : Null");
  EXPECT_EQ(cam->GetTypeCode(), qvvyra::kCameraNoType);
  EXPECT_EQ(record->CameraHandle[1], nullptr);
  EXPECT_EQ(Read("img0.iid")[5], "");

  // A file that fails to open still yields an object, the disabled one, and a box. Null is
  // returned only where the request itself cannot be carried out, as below.
  cam = board.ReplaceCamera("missing", 2);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetFileName(), "Null.icd");
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::uint32_t>>{{"Error opening this camera file", 0}}));

  // Names the record cannot hold, and channels the board does not have.
  kxplat::ClearMessageBoxes();
  // Sixty characters do not fit the record's camera field. The request is refused before anything
  // changes, so channel 0 keeps rs170.icd in memory and on disk.
  EXPECT_EQ(board.ReplaceCamera(std::string(60, 'c'), 0), nullptr);
  EXPECT_EQ(board.ReplaceCamera("x", 4), nullptr);
  EXPECT_EQ(board.GetCamera(0)->GetFileName(), "rs170.icd");
  EXPECT_EQ(Read("img0.iid")[4], "rs170.icd");
  ASSERT_EQ(kxplat::MessageBoxes().size(), 1u);
  EXPECT_EQ(kxplat::MessageBoxes()[0].type, kWarning);
}

// The board object is kept through the whole test, so cam must remain the same object while the
// handle behind it is closed and reopened.
TEST_F(FileObjectsTest, IniCamerasSaveAndReloadThroughTheRecordsHandle) {
  CCFMinterface board(0x52, kPci2852, "img0");
  PCI_VYRA_INTERFACE *record = board.GetInterfaceRecord();
  ASSERT_NE(record, nullptr);
  auto *cam = static_cast<CCFMoldStyleCam *>(board.GetCamera(0));
  EXPECT_EQ(cam->Save("copy.icd"), 0);
  EXPECT_TRUE(fs::exists(Data("copy.icd")));
  record->DefaultChannel = 0;
  EXPECT_EQ(board.Save("", true), 0) << "the interface, then the default channel's camera";
  // An empty name reloads the cameras of all channels, and the result counts them: four on this
  // board.
  EXPECT_EQ(board.ReloadCameras(""), 4u);
  EXPECT_EQ(cam->GetCameraHandle(), record->CameraHandle[0]);
  EXPECT_TRUE(cam->IsValid());

  // The file goes: the reload says so and the channel has no handle left.
  fs::remove(Data("rs170.icd"));
  EXPECT_LT(cam->Reload(), 0);
  EXPECT_FALSE(cam->IsValid());
  EXPECT_EQ(cam->GetCameraHandle(), nullptr);
  EXPECT_EQ(record->CameraHandle[0], nullptr);
  // With the handle gone a reload has nothing to do and returns 0 without a box, which is why only
  // one reopening error is listed further down.
  EXPECT_EQ(cam->Reload(), 0) << "nothing left to reopen";
  EXPECT_LT(cam->Save(""), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"Error reopening the camera file", 0}, {"Error saving camera", kWarning}}));
  EXPECT_EQ(board.GetDefaultCameraInfo(), nullptr) << "an INI camera has no camera information";
}

// The number stored in the file is not the code returned. Stored 2 is CCIR with code 1, and two
// stored numbers can share a code, as 1 and 8 both give NTSC with code 3.
TEST_F(FileObjectsTest, IniCameraTypesGiveTheirTextsAndCodes) {
  struct Row {
    std::uint32_t cameraType;
    const char *text;
    std::uint32_t code;
  } rows[] = {{0, "RS-170", 0}, {1, "NTSC", 3}, {2, "CCIR", 1}, {3, "PAL", 2}, {4, "Progressive scan", 4},
              {5, "Line scan", 5}, {7, "PAL", 2}, {8, "NTSC", 3}};
  CCFMinterface board(0x52, kPci2852, "img0");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.cameraType);
    const std::string file = "t" + std::to_string(r.cameraType) + ".icd";
    MakeAnalogCamera(file, 1, r.cameraType);
    qvvyra::CCFMcamera *cam = board.ReplaceCamera(file, 0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->GetTypeText(), r.text);
    EXPECT_EQ(cam->GetTypeCode(), r.code);
    EXPECT_TRUE(cam->IsOldStyle());
    EXPECT_EQ(cam->GetInterfaceTypes(), 1u);
  }
}

// The file keeps its full 70-character name, but the InterfaceName inside is cut to 63. Saving
// under another name writes a copy and leaves the board tied to img0.iid.
TEST_F(FileObjectsTest, SavingUnderANameCutsTheInterfaceNameAndKeepsTheCameras) {
  CCFMinterface board(0x52, kPci2852, "img0");
  const std::string name = std::string(66, 'n') + ".iid";  // 70 characters
  EXPECT_EQ(board.Save(name, false), 0);
  EXPECT_EQ(Read(name)[3], std::string(63, 'n'));
  EXPECT_EQ(Read(name)[4], "rs170.icd");
  EXPECT_EQ(board.GetFileName(), "img0.iid");
  // A name that leaves the DATA folder is refused.
  EXPECT_LT(board.Save("..\\up.iid", false), 0);
  EXPECT_FALSE(fs::exists(root_ + "/up.iid"));
  EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::uint32_t>>{{"Error saving interface", kWarning}}));
}

// Replacing takes the new file's values even when it has no section for the board, whereas a
// failed reload keeps the old values.
TEST_F(FileObjectsTest, TextCamerasDescribeThemselvesAndKeepTheLastGoodLoad) {
  MakeTextCamera("area.icd", "2874", "Area", "Acme");
  MakeTextCamera("line.icd", "2874", "LineScan");
  MakeTextCamera("other.icd", "2872", "Area");
  MakeInterface("dig.iid", 64, 0x74, "dig", "area.icd");
  CCFMinterface board(0x74, kPci2874, "dig");
  ASSERT_EQ(board.GetOpenStatus(), 0);
  qvvyra::CCFMcamera *cam = board.GetCamera(0);
  EXPECT_FALSE(cam->IsOldStyle());
  EXPECT_EQ(cam->GetDescription(), "Acme : M1");
  EXPECT_EQ(cam->GetTypeText(), "Area Scan");
  EXPECT_EQ(cam->GetTypeCode(), qvvyra::kCameraAreaScan);
  ASSERT_NE(board.GetDefaultCameraInfo(), nullptr);
  EXPECT_EQ(board.GetDefaultCameraInfo()->ManufacturerName(), "Acme");

  EXPECT_EQ(board.ReplaceCamera("line", 0)->GetTypeText(), "Line Scan");
  EXPECT_EQ(board.ReplaceCamera("other.icd", 0)->GetTypeText(), "Unknown type") << "no section for the 2874";
  cam = board.ReplaceCamera("area.icd", 0);
  EXPECT_EQ(Read("dig.iid")[4], "area.icd");

  // The file breaks: the reload fails and the last good values stay.
  WriteData("area.icd", "CameraFile (4.20) {\n   Type (Nonsense)\n");
  // The count is of channels that use the file, not of reloads that worked, so it is 1 although
  // the text is now broken.
  EXPECT_EQ(board.ReloadCameras("area.icd"), 1u);
  EXPECT_EQ(board.ReloadCameras("nothing.icd"), 0u);
  EXPECT_EQ(cam->Reload(), -1);
  EXPECT_EQ(cam->GetDescription(), "Acme : M1");
  EXPECT_EQ(board.GetDefaultCameraInfo()->ManufacturerName(), "Acme");
  EXPECT_TRUE(cam->IsValid());
  // Both reloads of the broken file, through the board and through the camera, report their
  // failure.
  ASSERT_GE(kxplat::MessageBoxes().size(), 2u);
  EXPECT_EQ(kxplat::MessageBoxes().back().type, kWarning);

  // Saved again, then reloaded from what was written.
  EXPECT_EQ(cam->Save(""), 0);
  EXPECT_EQ(cam->Reload(), 0);
  EXPECT_EQ(board.GetDefaultCameraInfo()->ManufacturerName(), "Acme");
}

TEST_F(FileObjectsTest, ATextCameraThatNeverLoadedIsNotSaved) {
  MakeInterface("dig.iid", 32, 0x72, "dig", "");
  CCFMinterface board(0x72, kPci2872, "dig");
  qvvyra::CCFMcamera *cam = board.GetCamera(0);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetFileName(), "Null.icd");
  EXPECT_FALSE(cam->IsValid());
  EXPECT_EQ(cam->GetTypeText(), "Unknown type");
  EXPECT_EQ(cam->Save(""), -1);
  ASSERT_NE(board.GetDefaultCameraInfo(), nullptr);
  EXPECT_FALSE(board.GetDefaultCameraInfo()->IsValid());
  EXPECT_FALSE(fs::exists(Data("Null.icd")));
}

}  // namespace
