// A temporary installation (DATA, Windows, registry folders) on a simulated
// machine with the driver, the library and the test clock, for the
// utility's frame and video window.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imgr.h"
#include "machine.h"
#include "msgbox.h"
#include "settings.h"
#include "testenv.h"
#include "vyraconfig.h"
#include "winserver.h"

namespace utilitytest {

// Gives each test its own installation folder and simulated machine, and takes both down
// afterwards. A derived fixture calls SetUpMachine with its boards before it makes files or
// windows, since the static helpers write camera and interface files through the library that this
// prepares. Settings, the last interface table, the window server and the message box list are
// shared by the whole process, so they are reset for each test.
class UtilityMachineTest : public ::testing::Test {
 protected:
  void SetUpMachine(const std::vector<kxmachine::BoardSetup> &boards) {
    root_ = kxtest::MakeTempFolder("vyraconfigframe");
    // A failed assertion leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_FALSE(root_.empty());
    namespace fs = std::filesystem;
    for (const char *folder : {"DATA", "reg", "ipc", "WINDOWS"}) fs::create_directories(root_ + "/" + folder);
    // Replacing the permissions drops whatever group and other rights the folder was created with.
    fs::permissions(root_ + "/reg", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root_ + "/ipc", fs::perms::owner_all, fs::perm_options::replace);
    for (auto [name, value] : {std::pair{"KX_REGISTRY_ROOT", root_ + "/reg"}, std::pair{"KX_IPC_DIR", root_ + "/ipc"},
                               std::pair{"QVVYRAPATH", "C:" + root_},
                               std::pair{"KX_WINDOWS_DIR", "C:" + root_ + "/WINDOWS"}})
      env_.push_back(std::make_unique<kxtest::ScopedEnv>(name, value));
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    ImgrProcessDetach();
    kxmachine::MachineSetup setup;
    setup.driver = setup.library = setup.testClock = true;
    setup.boards = boards;
    machine_ = std::make_unique<kxmachine::SimulatedMachine>(setup);
    ASSERT_EQ(machine_->Problem(), "");
    // MakeInterface names this camera unless told another, so it is there before an interface file
    // is made.
    MakeAnalogCamera("rs170.icd", 0, 0);
    // A test that changes a setting, such as the ring count, must not pass it on to the next.
    vyraconfig::Settings() = vyraconfig::UtilitySettings{};
    vyraconfig::LastInterfaces() = vyraconfig::LastInterfaceTable{};
    kxplat::ClearMessageBoxes();
  }
  // Goes backwards through the setup: the library is detached while the machine still exists, and
  // the folder goes last, after the variables that point into it. The error code keeps a failed
  // removal from throwing.
  void TearDown() override {
    vyraconfig::UtilityHooks() = {};
    ImgrProcessDetach();
    machine_.reset();
    kxplat::ResetWindowServer();
    env_.clear();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string DataPath(const std::string &file) const { return root_ + "/DATA/" + file; }
  // An RS-170 camera file; a window of 0 keeps the camera's own.
  static void MakeAnalogCamera(const std::string &file, std::uint32_t width, std::uint32_t height) {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewCamera(&h, 1, 0), 0u);
    auto *c = static_cast<PCI_VYRA_ANALOG_CAMERA *>(h->Data);
    if (width) c->ACQWinWidth = width;
    if (height) c->ACQWinHeight = height;
    // A width of its own also changes the mode; a height alone leaves it.
    if (width) c->Mode = 0;
    ASSERT_EQ(imgrSaveCamera(h, file.c_str()), 0u);
    imgrDispose(h);
  }
  static void MakeInterface(const std::string &file, std::uint32_t type, std::uint32_t serial,
                            const std::string &camera = "rs170.icd") {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewInterface(&h, type), 0u);
    auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
    // The record holds the name without its extension: "img0.iid" becomes "img0".
    std::strcpy(r->InterfaceName, file.substr(0, file.rfind('.')).c_str());
    for (char *c : {r->Camera0, r->Camera1, r->Camera2, r->Camera3}) std::strcpy(c, camera.c_str());
    r->SerialNumber = serial;
    // The serial is stored twice, and the analog part is not there for every interface type.
    if (r->AnalogData) r->AnalogData->SerialNumber = serial;
    ASSERT_EQ(imgrSaveInterface(h, file.c_str()), 0u);
    imgrDispose(h);
  }
  // Reading the texts also clears them, so each call returns only the boxes since the last one.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto &b : kxplat::MessageBoxes()) out.push_back(b.text);
    kxplat::ClearMessageBoxes();
    return out;
  }

  std::string root_;
  std::vector<std::unique_ptr<kxtest::ScopedEnv>> env_;
  std::unique_ptr<kxmachine::SimulatedMachine> machine_;
};

}  // namespace utilitytest
