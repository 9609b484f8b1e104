// What the utility's tests share: an installation of their own (BIN with the
// FPGA images, DATA with camera and interface files), a Windows folder for
// "vyraconfig.ini", a registry with the product's current version, folders
// for the shared objects, and the interface files read back through the
// camera file manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fpgaloader.h"
#include "imgr.h"
#include "interfaceenum.h"
#include "registry.h"
#include "registrytext.h"
#include "testenv.h"

namespace boottest {

namespace fs = std::filesystem;

// The "3.0" in this path equals the version SetUp registers. SetName and Names keep using this key
// even after a test passes another value to SetVersion.
constexpr char kConfigurationPath[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT\\3.0\\Configuration";

// The test images: valid configurations of different lengths.
inline std::vector<std::uint8_t> TolmarImage() { return vyraboard::FpgaImage({0x11111111, 0x22222222, 0x3}); }
inline std::vector<std::uint8_t> ColourImage() { return vyraboard::FpgaImage({0xC0C0C0C0, 0x5, 0x6, 0x7, 0x8}); }

// An interface file as the camera file manager reads it back.
struct FileRecord {
  // Analog and Digital leave status at 0, so comparing a record read back with an expected one
  // also requires that the open succeeded.
  std::uint32_t status = 0, type = 0, serial = 0, analogSerial = 0;
  std::string name, cameras[4];
  bool operator==(const FileRecord &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FileRecord's namespace.
// Serial numbers print in hex because the tests write them that way; std::hex sticks to the
// stream, hence the switches back to std::dec.
inline void PrintTo(const FileRecord &f, std::ostream *os) {
  *os << "{status " << std::hex << f.status << " type " << std::dec << f.type << " serial " << std::hex << f.serial
      << " analog " << f.analogSerial << std::dec << " name '" << f.name << "' cameras '" << f.cameras[0] << "' '"
      << f.cameras[1] << "' '" << f.cameras[2] << "' '" << f.cameras[3] << "'}";
}

// Gives each test a temporary tree of its own and points the environment variables at it, so that
// code in this process and child processes work on the same registry, installation and Windows
// folder. Helpers write the starting state, and ReadInterface and Names turn the result into
// values that compare with ==. A derived fixture calls this SetUp first, then adds its own files
// and variables.
class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty root would turn the paths below into ones such as "/install/BIN" on the host
    // itself, so setup stops here.
    root_ = kxtest::MakeTempFolder("vyraboot");
    ASSERT_FALSE(root_.empty());
    for (const char *folder : {"install/BIN", "install/DATA", "WINDOWS", "reg", "ipc", "program"})
      fs::create_directories(root_ + "/" + folder);
    fs::permissions(root_ + "/reg", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root_ + "/ipc", fs::perms::owner_all, fs::perm_options::replace);
    // The variables come before SetVersion, which writes to the registry and has to reach this
    // test's folder.
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("KX_REGISTRY_ROOT", root_ + "/reg"));
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("KX_IPC_DIR", root_ + "/ipc"));
    // The drive letter goes in front of the absolute host path: "C:/tmp/x/install" stands for the
    // host folder "/tmp/x/install".
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("QVVYRAPATH", "C:" + root_ + "/install"));
    env_.push_back(std::make_unique<kxtest::ScopedEnv>("KX_WINDOWS_DIR", "C:" + root_ + "/WINDOWS"));
    ImgrProcessDetach();
    SetVersion("3.0");
  }
  void TearDown() override {
    // Detaches while the variables and the folder still exist, the reverse of SetUp's order. The
    // error_code overload keeps a failed removal from throwing.
    ImgrProcessDetach();
    env_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Bin(const std::string &name) const { return root_ + "/install/BIN/" + name; }
  std::string Data(const std::string &name) const { return root_ + "/install/DATA/" + name; }
  std::string IniPath() const { return root_ + "/WINDOWS/vyraconfig.ini"; }

  // The temporary stream closes at the end of the statement, so the file is complete on return.
  static void WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  static void WriteText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that can't be opened gives an empty string, the same as an empty file.
  static std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void WriteImages() const {
    WriteFile(Bin("tolmar.bin"), TolmarImage());
    WriteFile(Bin("colorspace.bin"), ColourImage());
  }

  static void SetVersion(const char *version) { regtest::SetText(qvvyra::kProductKey, "CurrentVersion", version); }
  static void SetName(const std::string &value, const std::string &data) {
    regtest::SetText(kConfigurationPath, value, data);
  }
  static std::map<std::string, std::string> Names() {
    std::map<std::string, std::string> names;
    kxplat::RegKey key;
    if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, kConfigurationPath, 0, kxplat::kRegRead, &key) != 0)
      return names;
    for (std::uint32_t i = 0;; ++i) {
      char name[256];
      // Size is both input and output of the call, so each round sets it back to the full buffer.
      std::uint32_t size = sizeof name;
      if (kxplat::RegEnumValue(key, i, name, &size, nullptr) != 0) break;
      char data[512] = {};
      // One byte less than the zeroed buffer, so data of up to 511 bytes still ends in a null.
      std::uint32_t dataSize = sizeof data - 1;
      kxplat::RegQueryValueEx(key, name, nullptr, reinterpret_cast<std::uint8_t *>(data), &dataSize);
      names[name] = data;
    }
    kxplat::RegCloseKey(key);
    return names;
  }

  // The camera files an installation holds: the analog "rs170.icd" and a
  // text camera file for the 2874.
  void InstallCameras() const {
    IMGR_OBJECT *h = nullptr;
    // A failed ASSERT leaves only this helper; the test is marked failed but its body runs on.
    ASSERT_EQ(imgrNewCamera(&h, 1, 0), 0u);
    ASSERT_EQ(imgrSaveCamera(h, "rs170.icd"), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
    // A type 64 interface made for a 2874 board is expected to name this file as its first camera.
    WriteText(Data("cam2874.icd"), "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker)\n   Model (M)\n"
                                   "   InterfaceInfo (2874) {\n      BitDepth (8)\n   }\n}\n");
  }
  static void MakeInterface(const std::string &file, std::uint32_t type, std::uint32_t serial) {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewInterface(&h, type), 0u);
    auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
    std::strcpy(r->InterfaceName, qvvyra::InterfaceNameOfFile(file).c_str());
    r->SerialNumber = serial;
    // AnalogData is null for interfaces without an analog part; where present, it carries the same
    // serial number.
    if (r->AnalogData) r->AnalogData->SerialNumber = serial;
    ASSERT_EQ(imgrSaveInterface(h, file.c_str()), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
  }

  static FileRecord ReadInterface(const std::string &name) {
    FileRecord out;
    IMGR_OBJECT *h = nullptr;
    out.status = imgrOpenInterfaceName(&h, name.c_str());
    // Without an object the record holds just the status, its other fields at their defaults.
    if (!h) return out;
    const auto *r = static_cast<const PCI_VYRA_INTERFACE *>(h->Data);
    out.type = r->Type;
    out.serial = r->SerialNumber;
    out.analogSerial = r->AnalogData ? r->AnalogData->SerialNumber : 0;
    out.name = r->InterfaceName;
    out.cameras[0] = r->Camera0;
    out.cameras[1] = r->Camera1;
    out.cameras[2] = r->Camera2;
    out.cameras[3] = r->Camera3;
    // The strings in the record are copies, so they outlive the object.
    imgrDispose(h);
    return out;
  }
  static FileRecord Analog(std::uint32_t type, std::uint32_t serial, const std::string &name) {
    FileRecord f;
    f.type = type;
    f.serial = f.analogSerial = serial;
    f.name = name;
    for (std::string &c : f.cameras) c = "rs170.icd";
    return f;
  }
  // The analog serial number stays 0, which is what ReadInterface reports when there is no analog
  // part, and cameras 1 to 3 stay empty.
  static FileRecord Digital(std::uint32_t type, std::uint32_t serial, const std::string &name,
                            const std::string &camera0) {
    FileRecord f;
    f.type = type;
    f.serial = serial;
    f.name = name;
    f.cameras[0] = camera0;
    return f;
  }

  std::string root_;
  // Derived fixtures append variables here too, and TearDown drops them together.
  std::vector<std::unique_ptr<kxtest::ScopedEnv>> env_;
};


}  // namespace boottest
