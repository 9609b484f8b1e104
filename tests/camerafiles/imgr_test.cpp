/*
 * Drives the imgr calls end to end against real files in a temporary folder: finding the folders,
 * listing, opening, saving, attributes, status codes and interface locks. The fixture points the
 * installation root, the registry and the lock folder into that temporary folder through
 * environment variables, then detaches so that the next call starts from them. The tests put .iid
 * and .icd files in DATA and look at the results through handles, which go back through
 * imgrDispose, and lists, which go back through imgrFree. The lock tests work first within one
 * process and then against a forked child that shares the same lock folder.
 */
#include "imgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "debugger.h"
#include "fakes.h"
#include "inifiles.h"
#include "interfacefile.h"
#include "registrytext.h"

using camtest::TempFolder;

namespace {

// A DATA folder of our own: the installation root is the temporary folder in
// the platform's drive form, through the environment; the registry and the
// cross-process objects live in the folder too.
class ImgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KX_REGISTRY_ROOT", (folder_.Path() + "/registry").c_str(), 1);
    setenv("KX_IPC_DIR", (folder_.Path() + "/ipc").c_str(), 1);
    // Turns the host path into drive form: "/tmp/camtest-ab12cd" becomes "C:\tmp\camtest-ab12cd".
    // The calls under test build their paths on this form, so the expected paths are built from
    // root_ too.
    root_ = "C:" + folder_.Path();
    std::replace(root_.begin(), root_.end(), '/', '\\');
    setenv("QVVYRAPATH", root_.c_str(), 1);
    std::filesystem::create_directory(folder_.Path() + "/DATA");
    // Drops whatever an earlier test left attached, so that the next call works from the variables
    // just set. A test that changes one of them later has to detach again, or the old value may
    // still be in use.
    ImgrProcessDetach();
  }
  void TearDown() override {
    // Detaches while the variables still point into the folder. The folder itself goes last,
    // because folder_ is destroyed only after TearDown has run.
    ImgrProcessDetach();
    unsetenv("QVVYRAPATH");
    unsetenv("KX_REGISTRY_ROOT");
    unsetenv("KX_IPC_DIR");
  }
  // Gives the host form of a path in DATA, with forward slashes. The type calls are tested with
  // this form as well as with the drive form made from root_.
  std::string Data(const std::string &name) const { return folder_.Path() + "/DATA/" + name; }

  // An interface file "name.iid" of the given type, serial number and camera
  // names.
  void MakeInterface(const std::string &name, std::uint32_t type, std::uint32_t serial,
                     const std::vector<std::string> &cameras = {}) {
    WriteInterfaceFile(name, type, serial, cameras);
  }
  // Makes the file through the exports themselves, so a fault in new, save or dispose shows up
  // here first. An ASSERT in a helper returns only from the helper; the calling test runs on
  // without the file.
  void MakeAnalogCamera(const std::string &file, std::uint32_t cameraType) {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewCamera(&h, 1, cameraType), 0u);
    ASSERT_EQ(imgrSaveCamera(h, file.c_str()), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
  }
  // Writes the text form of a digital camera. The section name ties the camera to a board: "2874"
  // is the one the tests expect to be listed as interface type 64, and its BitDepth of 10 is what
  // opening the camera must deliver.
  void MakeTextCamera(const std::string &file, const std::string &model, const std::string &section) {
    folder_.Write("DATA/" + file,
                  "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker)\n   Model (" + model +
                      ")\n   InterfaceInfo (" + section + ") {\n      BitDepth (10)\n   }\n}\n");
  }

  TempFolder folder_;
  std::string root_;
};

// Walks through the sources of the root in falling order of priority: registry, environment,
// built-in default. These path calls report failure as -1, not as one of the kVyra status codes.
TEST_F(ImgrTest, FolderPathsFromRegistryEnvironmentOrDefault) {
  char path[260];
  ASSERT_EQ(imgrGetDataPath(path), 0);
  EXPECT_EQ(std::string(path), root_ + "\\DATA\\");
  ASSERT_EQ(imgrGetCameraInfoPath(path), 0);
  EXPECT_EQ(std::string(path), root_ + "\\Camera Info\\");
  ASSERT_EQ(imgrGetImagesPath(path), 0);
  EXPECT_EQ(std::string(path), root_ + "\\BIN\\");
  EXPECT_EQ(imgrGetDataPath(nullptr), -1);
  EXPECT_EQ(imgrGetImagesPath(nullptr), -1);

  // The registry comes first; the root is used as found.
  ASSERT_NO_FATAL_FAILURE(
      regtest::SetText("SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT", "QVVYRAPATH", "D:\\Install\\"));
  ImgrProcessDetach();
  ASSERT_EQ(imgrGetDataPath(path), 0);
  // The separator is added even when the root already ends in one: "D:\Install\" plus "\DATA\"
  // gives two backslashes in a row.
  EXPECT_STREQ(path, "D:\\Install\\\\DATA\\");

  // Points the registry at an empty folder, so that the value stored above is no longer found and
  // the lookup falls through to the default.
  unsetenv("KX_REGISTRY_ROOT");
  setenv("KX_REGISTRY_ROOT", (folder_.Path() + "/empty-registry").c_str(), 1);
  unsetenv("QVVYRAPATH");
  ImgrProcessDetach();
  ASSERT_EQ(imgrGetDataPath(path), 0);
  EXPECT_STREQ(path, "C:\\QVVYRA\\DATA\\");
  // A root too long to make a 260-byte path counts as not set.
  setenv("QVVYRAPATH", std::string(255, 'r').c_str(), 1);
  // 255 characters plus the 6 of "\DATA\" make 261, which with the terminator is over 260 bytes,
  // so the default root is used instead.
  ImgrProcessDetach();
  ASSERT_EQ(imgrGetDataPath(path), 0);
  EXPECT_STREQ(path, "C:\\QVVYRA\\DATA\\");
}

TEST_F(ImgrTest, ListsOfAnEmptyAndAFilledDataFolder) {
  // Starts at a value no list here can have, so that a call that forgets to store the count is
  // noticed.
  std::uint32_t count = 99;
  IMGR_CAMERA_ENTRY *cameras = nullptr;
  ASSERT_EQ(imgrFindCameras(&count, &cameras), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(cameras[0].Name, "NONE");
  EXPECT_EQ(cameras[0].CameraType, 0u);
  EXPECT_EQ(cameras[0].InterfaceTypes, 0u);
  EXPECT_STREQ(cameras[0].FileName, "");
  imgrFree(cameras);
  // A pointer that is not null, never followed: it proves that the call itself stores null for an
  // empty list. The camera list is never empty, because it carries the "NONE" entry even without
  // files.
  IMGR_INTERFACE_ENTRY *interfaces = reinterpret_cast<IMGR_INTERFACE_ENTRY *>(1);
  ASSERT_EQ(imgrFindInterfaces(&count, &interfaces), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(interfaces, nullptr);

  MakeInterface("img0", 1, 11);
  MakeInterface("img1", 64, 12);
  folder_.Write("DATA/junk.iid", "not an interface file");
  MakeAnalogCamera("ntsc.icd", 1);
  MakeTextCamera("digital.icd", "Model X", "2874");
  folder_.Write("DATA/broken.icd", "CameraFile (4.20) { Type (Digital) ");
  ASSERT_EQ(imgrFindInterfaces(&count, &interfaces), 0u);
  // Only img0 and img1 count; junk.iid is left out without failing the whole call.
  ASSERT_EQ(count, 2u);
  // The order of the files in the list is not promised, so the entries are sorted by file name
  // before they are checked by index.
  std::sort(interfaces, interfaces + count, [](const IMGR_INTERFACE_ENTRY &a, const IMGR_INTERFACE_ENTRY &b) {
    return std::strcmp(a.FileName, b.FileName) < 0;
  });
  EXPECT_STREQ(interfaces[0].FileName, "img0.iid");
  EXPECT_STREQ(interfaces[0].InterfaceName, "img0");
  EXPECT_EQ(interfaces[0].InterfaceType, 1u);
  EXPECT_EQ(interfaces[1].InterfaceType, 64u);
  imgrFree(interfaces);

  ASSERT_EQ(imgrFindCameras(&count, &cameras), 0u);
  // Two readable cameras and "NONE" make three; broken.icd, which lacks its closing braces, is
  // skipped.
  ASSERT_EQ(count, 3u);
  // Sorts the first two entries only. "NONE" is expected at the end, and its empty file name would
  // move it to the front if it took part in the sort.
  std::sort(cameras, cameras + 2, [](const IMGR_CAMERA_ENTRY &a, const IMGR_CAMERA_ENTRY &b) {
    return std::strcmp(a.FileName, b.FileName) < 0;
  });
  EXPECT_STREQ(cameras[0].FileName, "digital.icd");
  EXPECT_EQ(cameras[0].CameraType, 6u);
  EXPECT_EQ(cameras[0].InterfaceTypes, 64u);
  EXPECT_STREQ(cameras[0].Name, "Model X");
  EXPECT_STREQ(cameras[0].Manufacturer, "Maker");
  EXPECT_STREQ(cameras[1].FileName, "ntsc.icd");
  EXPECT_EQ(cameras[1].CameraType, 1u);
  // InterfaceTypes is a set of bits: 0x0F is 1 + 2 + 4 + 8, so this camera fits four interface
  // types, while the digital one above fits only type 64.
  EXPECT_EQ(cameras[1].InterfaceTypes, 0x0Fu);
  EXPECT_STREQ(cameras[1].Name, "Generic NTSC");
  EXPECT_STREQ(cameras[1].Manufacturer, "");
  EXPECT_STREQ(cameras[2].Name, "NONE");
  imgrFree(cameras);

  std::uint32_t types = 0, cameraType = 0;
  EXPECT_EQ(imgrGetCameraType(Data("digital.icd").c_str(), &types, &cameraType), 0u);
  EXPECT_EQ(cameraType, 6u);
  // Asking for one broken file by name gives an error, whereas the listing passes over the same
  // file silently.
  EXPECT_EQ(imgrGetCameraType(Data("broken.icd").c_str(), &types, &cameraType), kVyraCameraInvalid);
  EXPECT_EQ(imgrGetCameraType((root_ + "\\DATA\\ntsc.icd").c_str(), &types, &cameraType), 0u);
  EXPECT_EQ(cameraType, 1u);
  // A doubled backslash must work, since a root that ends in a backslash produces exactly such
  // paths.
  EXPECT_EQ(imgrGetInterfaceType((root_ + "\\DATA\\\\img1.iid").c_str(), &types), 0u);
  EXPECT_EQ(types, 64u);
}

TEST_F(ImgrTest, OpenInterfaceByNameWithItsCameras) {
  MakeAnalogCamera("ccir.icd", 2);
  // The four slots cover one case each: a camera that opens, an empty name, a file that does not
  // exist and a name that climbs out of DATA.
  MakeInterface("board0", 2, 5, {"ccir.icd", "", "missing.icd", "..\\outside.icd"});
  IMGR_OBJECT *h = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&h, "board0"), kVyraCameraInvalid);  // a camera failed: the handle is ours
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Magic, kImgrMagic);
  EXPECT_EQ(h->Kind, kImgrKindInterface);
  auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
  EXPECT_STREQ(r->Camera0, "ccir.icd");
  ASSERT_NE(r->CameraHandle[0], nullptr);
  EXPECT_STREQ(static_cast<PCI_VYRA_ANALOG_CAMERA *>(r->CameraHandle[0]->Data)->CameraName, "Generic CCIR");
  EXPECT_EQ(r->CameraHandle[1], nullptr);
  // A camera that could not be opened loses its name in the record as well as having a null
  // handle; the good camera in slot 0 is kept all the same.
  EXPECT_STREQ(r->Camera2, "");
  EXPECT_EQ(r->CameraHandle[2], nullptr);
  EXPECT_STREQ(r->Camera3, "");  // a name that leaves the folder is refused
  EXPECT_EQ(r->CameraHandle[3], nullptr);
  EXPECT_EQ(imgrDispose(h), 0u);

  // kVyraCameraInvalid means here that board0 was found, since two of its cameras always fail. So
  // case does not matter, a folder in front of the name is ignored and ".iid" may be left off,
  // while another extension or a mere beginning of the name finds nothing.
  const struct {
    const char *name;
    VyraStatusCode status;
  } names[] = {
      {"BOARD0.IID", kVyraCameraInvalid},   {"C:\\elsewhere\\board0.iid", kVyraCameraInvalid},
      {"board0.icd", kVyraNoInterface},     {"board", kVyraNoInterface},
      {"..\\board0", kVyraCameraInvalid},
  };
  for (const auto &n : names) {
    // Cleared on each pass, so that only a handle given out by this very call is disposed of
    // below.
    h = nullptr;
    EXPECT_EQ(imgrOpenInterfaceName(&h, n.name), n.status) << n.name;
    if (h) imgrDispose(h);
  }
}

TEST_F(ImgrTest, StatusCodes) {
  MakeInterface("img0", 1, 7);
  MakeTextCamera("dig.icd", "D", "2874");
  IMGR_OBJECT *h = nullptr, *cam = nullptr, *dig = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&h, "img0"), 0u);
  ASSERT_EQ(imgrNewCamera(&cam, 1, 0), 0u);
  ASSERT_EQ(imgrOpenCamera(64, &dig, "dig.icd"), 0u);
  EXPECT_EQ(static_cast<PCI_VYRA_DIGITAL_CAMERA *>(dig->Data)->BitDepth, 10u);
  // Carries the right magic and kind but did not come from the library. The table expects it to be
  // refused, so these two fields alone do not make a handle valid.
  IMGR_OBJECT fake{};
  fake.Magic = kImgrMagic;
  fake.Kind = kImgrKindInterface;
  // Made and disposed of at once, so that the table can pass in a handle that is no longer valid.
  IMGR_OBJECT *stale = nullptr;
  ASSERT_EQ(imgrNewCamera(&stale, 1, 1), 0u);
  ASSERT_EQ(imgrDispose(stale), 0u);
  std::uint32_t value = 0;
  const std::string longName(300, 'a');

  // The calls run while the array is being filled, in the order of the rows, and the loop below
  // only compares. Many failing rows pass &cam as the output, so a failed call must leave it
  // alone: later rows and the saves after the loop still use the same camera.
  struct Case {
    const char *what;
    VyraStatusCode got, expected;
  } cases[] = {
      {"new camera, null out", imgrNewCamera(nullptr, 1, 0), kVyraArg1},
      {"new camera, digital board, analog camera", imgrNewCamera(&cam, 32, 0), kVyraArg3},
      {"new camera, analog board, digital camera", imgrNewCamera(&cam, 1, 6), kVyraArg3},
      {"new camera, type 9", imgrNewCamera(&cam, 1, 9), kVyraArg3},
      {"new interface, null out", imgrNewInterface(nullptr, 1), kVyraArg1},
      {"open camera, null out", imgrOpenCamera(1, nullptr, "x.icd"), kVyraArg1},
      {"open camera, null name", imgrOpenCamera(1, &cam, nullptr), kVyraArg2},
      {"open camera, backslash", imgrOpenCamera(1, &cam, "a\\b.icd"), kVyraArg2},
      {"open camera, slash", imgrOpenCamera(1, &cam, "a/b.icd"), kVyraArg2},
      {"open camera, colon", imgrOpenCamera(1, &cam, "C:b.icd"), kVyraArg2},
      {"open camera, dots", imgrOpenCamera(1, &cam, "..icd"), kVyraArg2},
      {"open camera, long", imgrOpenCamera(1, &cam, longName.c_str()), kVyraArg2},
      {"open camera, missing", imgrOpenCamera(1, &cam, "none.icd"), kVyraCameraOpen},
      {"open camera, wrong board", imgrOpenCamera(1, &cam, "dig.icd"), kVyraCameraOpen},
      {"open camera, section for another board", imgrOpenCamera(32, &cam, "dig.icd"), kVyraCameraOpen},
      {"save digital camera", imgrSaveCamera(dig, "d2.icd"), kVyraNotOffered},
      {"save, bad name", imgrSaveCamera(cam, "..\\up.icd"), kVyraArg2},
      {"save interface, null name", imgrSaveInterface(h, nullptr), kVyraArg2},
      {"save, made-up handle", imgrSaveCamera(&fake, "x.icd"), kVyraArg1},
      {"save, null handle", imgrSaveInterface(nullptr, "x.iid"), kVyraArg1},
      {"dispose, disposed handle", imgrDispose(stale), kVyraArg1},
      {"dispose, made-up handle", imgrDispose(&fake), kVyraArg1},
      {"set attribute, camera", imgrSetAttribute(cam, kImgrAttrSerialNumber, 1), kVyraNotSupported},
      {"set attribute, unknown", imgrSetAttribute(h, 5, 1), kVyraArg2},
      {"get attribute, unknown", imgrGetAttribute(h, 5, &value), kVyraArg2},
      {"get attribute, null value", imgrGetAttribute(h, kImgrAttrSerialNumber, nullptr), kVyraArg3},
      {"get attribute, null handle", imgrGetAttribute(nullptr, kImgrAttrSerialNumber, &value), kVyraArg1},
      {"lock camera", imgrLock(cam), kVyraArg1},
      {"unlock camera", imgrUnLock(dig), kVyraArg1},
      {"lock null", imgrLock(nullptr), kVyraArg1},
      {"interface type, null path", imgrGetInterfaceType(nullptr, &value), kVyraArg1},
      {"interface type, null type", imgrGetInterfaceType("x", nullptr), kVyraArg2},
      {"interface type, missing", imgrGetInterfaceType(Data("none.iid").c_str(), &value), kVyraIniKey},
      {"camera type, null types", imgrGetCameraType("x", nullptr, &value), kVyraArg2},
      {"camera type, null camera type", imgrGetCameraType("x", &value, nullptr), kVyraArg3},
      {"get name", imgrGetName(nullptr, nullptr, nullptr), kVyraNotSupported},
      {"query names", imgrQueryNames(nullptr, nullptr, nullptr), kVyraNotSupported},
      {"delete camera", imgrDeleteCamera(nullptr), 0},
      {"delete interface", imgrDeleteInterface(nullptr), 0},
      {"free null", imgrFree(nullptr), 0},
      {"find, null count", imgrFindCameras(nullptr, nullptr), kVyraArg1},
      {"open by name, null out", imgrOpenInterfaceName(nullptr, "img0"), kVyraArg1},
      {"open by name, null name", imgrOpenInterfaceName(&cam, nullptr), kVyraArg2},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(imgrSaveCamera(cam, "ok.icd"), 0u);
  EXPECT_EQ(imgrSaveInterface(cam, "camera-as-interface.icd"), 0u);  // either export saves either kind
  EXPECT_EQ(imgrDispose(h), 0u);
  EXPECT_EQ(imgrDispose(cam), 0u);
  EXPECT_EQ(imgrDispose(dig), 0u);

  // A new digital camera handle holds a zeroed block of size 976.
  ASSERT_EQ(imgrNewCamera(&dig, 64, 6), 0u);
  auto *block = static_cast<PCI_VYRA_DIGITAL_CAMERA *>(dig->Data);
  EXPECT_EQ(block->Size, 976u);
  EXPECT_EQ(block->Camera, nullptr);
  EXPECT_EQ(block->BitDepth, 0u);
  EXPECT_EQ(imgrDispose(dig), 0u);
}

TEST_F(ImgrTest, SerialNumberAttribute) {
  MakeInterface("img0", 1, 7);
  IMGR_OBJECT *h = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&h, "img0.iid"), 0u);
  std::uint32_t value = 0;
  // The new number goes into what is saved and not into what the get call returns: 7 is still
  // reported until the interface has been saved and opened again, and then it is 99.
  ASSERT_EQ(imgrSetAttribute(h, kImgrAttrSerialNumber, 99), 0u);
  ASSERT_EQ(imgrGetAttribute(h, kImgrAttrSerialNumber, &value), 0u);
  EXPECT_EQ(value, 7u);  // the record's copy, from the file
  ASSERT_EQ(imgrSaveInterface(h, "img0.iid"), 0u);
  imgrDispose(h);
  ASSERT_EQ(imgrOpenInterfaceName(&h, "img0"), 0u);
  ASSERT_EQ(imgrGetAttribute(h, kImgrAttrSerialNumber, &value), 0u);
  EXPECT_EQ(value, 99u);
  imgrDispose(h);
}

// When the folder of the cross-process objects is refused, the lock calls
// fail, and the user is told once why: the folder and what is wrong.
TEST_F(ImgrTest, ARefusedLockFolderIsExplainedOnce) {
  struct Case {
    const char *what;
    const char *said;  // in the explanation
    bool needsRoot;
  } cases[] = {
      {"link", "a link stands in its place", false},
      {"theirs", "another user owns it", true},
  };
  // The callback captures nothing, so the list it fills has to be static. It therefore keeps its
  // content between cases, and each case clears it first.
  static std::vector<std::string> told;
  kxplat::SetDebugOutputSink([](std::string_view text, void *) { told.emplace_back(text); }, nullptr);
  const std::string real = folder_.Path() + "/real";
  ASSERT_TRUE(std::filesystem::create_directory(real));
  // Remembers the case that could not run instead of skipping at once, so that the link case is
  // checked without root too and the settings are put back before the test ends.
  std::string skipped;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      skipped = c.what;
      continue;
    }
    const std::string ipc = folder_.Path() + "/" + c.what;
    if (std::string(c.what) == "link") {
      // The link leads to a real folder that would do by itself; it is the link that gets refused.
      std::filesystem::create_symlink(real, ipc);
    } else {
      ASSERT_EQ(::mkdir(ipc.c_str(), 0700), 0);
      ASSERT_EQ(::chown(ipc.c_str(), 65534, 65534), 0);
    }
    setenv("KX_IPC_DIR", ipc.c_str(), 1);
    // Forces a fresh attach, so that the next lock call tries the folder just named.
    ImgrProcessDetach();
    told.clear();
    PCI_VYRA_INTERFACE record{};
    record.Type = 1;
    // Works on a bare record, without a handle. Both calls below have to fail, yet the size check
    // on told expects one message for the two.
    EXPECT_EQ(LockInterface(&record), kVyraNotSupported);
    EXPECT_EQ(UnlockInterface(&record), kVyraNotSupported);
    const std::string problem = ImgrAttachProblem();
    EXPECT_NE(problem.find(ipc), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    ASSERT_EQ(told.size(), 1u) << "said once";
    EXPECT_NE(told[0].find(problem), std::string::npos) << told[0];
  }
  kxplat::SetDebugOutputSink(nullptr, nullptr);
  // Goes back to a usable folder and detaches; the stored explanation must be gone then, not
  // carried over from the refused one.
  setenv("KX_IPC_DIR", (folder_.Path() + "/ipc").c_str(), 1);
  ImgrProcessDetach();
  EXPECT_TRUE(ImgrAttachProblem().empty());
  if (!skipped.empty()) GTEST_SKIP() << "a folder of another user needs root to make: " << skipped;
}

TEST_F(ImgrTest, LockSequenceInOneProcess) {
  MakeInterface("img0", 1, 7);
  MakeInterface("dig0", 64, 8);
  IMGR_OBJECT *h = nullptr, *other = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&h, "img0"), 0u);
  // Locks are counted. The first gives 0 and the second kVyraLockedHere, count 2; the first unlock
  // leaves count 1 and still says kVyraLockedHere, and only the second gives 0 and frees the
  // interface.
  EXPECT_EQ(imgrLock(h), 0u);
  EXPECT_EQ(imgrLock(h), kVyraLockedHere);
  EXPECT_EQ(imgrUnLock(h), kVyraLockedHere);
  EXPECT_EQ(imgrOpenInterfaceName(&other, "img0"), kVyraLockedElsewhere);  // locked while opened by name
  EXPECT_EQ(imgrUnLock(h), 0u);
  EXPECT_EQ(imgrUnLock(h), 0u);  // no entry: nothing to do
  ASSERT_EQ(imgrOpenInterfaceName(&other, "img0"), 0u);
  imgrDispose(other);
  // Disposing of a handle that still holds a count frees its entry.
  EXPECT_EQ(imgrLock(h), 0u);
  EXPECT_EQ(imgrLock(h), kVyraLockedHere);
  EXPECT_EQ(imgrDispose(h), 0u);
  ASSERT_EQ(imgrOpenInterfaceName(&h, "img0"), 0u);
  // The result 0 instead of kVyraLockedHere shows that the dispose dropped both counts, not just
  // one.
  EXPECT_EQ(imgrLock(h), 0u);
  imgrDispose(h);

  // A digital interface has no analog block: its own serial number is the key.
  ASSERT_EQ(imgrOpenInterfaceName(&h, "dig0"), 0u);
  EXPECT_EQ(imgrLock(h), 0u);
  EXPECT_EQ(imgrLock(h), kVyraLockedHere);
  EXPECT_EQ(imgrOpenInterfaceName(&other, "dig0"), kVyraLockedElsewhere);
  EXPECT_EQ(imgrSaveInterface(h, "dig0.iid"), 0u);
  EXPECT_EQ(imgrDispose(h), 0u);

  // 128 distinct interfaces fill the table.
  std::vector<IMGR_OBJECT *> many;
  // Serial numbers 1000 to 1127 take the 128 places, and 1128 is turned away. The numbers must
  // differ, because a lock on the same type and number would only raise the count of an existing
  // entry.
  for (int i = 0; i < 129; ++i) {
    IMGR_OBJECT *n = nullptr;
    ASSERT_EQ(imgrNewInterface(&n, 1), 0u);
    ASSERT_EQ(imgrSetAttribute(n, kImgrAttrSerialNumber, 1000 + i), 0u);
    EXPECT_EQ(imgrLock(n), i < 128 ? 0u : kVyraNotSupported) << i;
    // The handle that got no lock is kept too, since it still has to be disposed of.
    many.push_back(n);
  }
  for (IMGR_OBJECT *n : many) imgrDispose(n);
  ASSERT_EQ(imgrNewInterface(&h, 1), 0u);
  EXPECT_EQ(imgrLock(h), 0u);  // the disposes freed the table
  imgrDispose(h);
}

// A second process that holds an interface keeps this one out, until it ends.
TEST_F(ImgrTest, SecondProcessIsToldTheInterfaceIsLocked) {
  MakeInterface("img0", 1, 7);
  MakeInterface("dig0", 64, 8);
  // One pipe tells the parent that the locks are held, the other tells the child that it may end.
  // Without them the parent could look too early or too late.
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = fork();
  // The child leaves through _exit on every path, so it never runs the fixture's teardown, which
  // would delete the folder the parent is still using.
  if (child == 0) {
    IMGR_OBJECT *a = nullptr, *d = nullptr;
    int code = 0;
    if (imgrOpenInterfaceName(&a, "img0") != 0 || imgrLock(a) != 0) code = 10;
    if (imgrOpenInterfaceName(&d, "dig0") != 0 || imgrLock(d) != 0) code = 11;
    char c = static_cast<char>(code);
    // Sent only after both lock attempts, so the parent's read returns when the locks are in
    // place; a byte other than 0 names the step that failed.
    if (write(toParent[1], &c, 1) != 1) _exit(12);
    if (read(toChild[0], &c, 1) != 1) _exit(13);
    _exit(code);  // ends holding its locks
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 0);
  IMGR_OBJECT *h = nullptr;
  EXPECT_EQ(imgrOpenInterfaceName(&h, "img0"), kVyraLockedElsewhere);
  EXPECT_EQ(imgrOpenInterfaceName(&h, "dig0"), kVyraLockedElsewhere);
  // A record of the same type and serial number: locked by another process.
  ASSERT_EQ(imgrNewInterface(&h, 1), 0u);
  // A lock goes by type and serial number, not by file or handle: this new interface of type 1
  // with number 7 collides with the child's img0.
  ASSERT_EQ(imgrSetAttribute(h, kImgrAttrSerialNumber, 7), 0u);
  EXPECT_EQ(imgrLock(h), kVyraLockedElsewhere);
  EXPECT_EQ(imgrUnLock(h), kVyraLockedElsewhere);
  imgrDispose(h);

  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  // Waits for the child to be gone before opening again; the entries are dropped because their
  // owner has ended, as the child never unlocked.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The owner has ended: its entries are dropped.
  ASSERT_EQ(imgrOpenInterfaceName(&h, "img0"), 0u);
  EXPECT_EQ(imgrLock(h), 0u);
  imgrDispose(h);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

}  // namespace
