// A system for the board list's tests: the driver on the kernel layer with
// simulated boards, the driver interface library of a simulated process,
// an installation folder whose DATA folder holds the interface and camera
// files, a Windows folder for "vyraconfig.ini" and the product's registry
// key with its current version.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "clientsession.h"
#include "imgr.h"
#include "ini.h"
#include "interfaceenum.h"
#include "registry.h"
#include "registrytext.h"
#include "vyraclient.h"

namespace boardlisttest {

constexpr char kVersion[] = "2.1";
constexpr char kConfigurationPath[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT\\2.1\\Configuration";

class BoardListTest : public clienttest::ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    std::filesystem::create_directory(data_ + "/WINDOWS");
    setenv("KX_WINDOWS_DIR", ("C:" + data_ + "/WINDOWS").c_str(), 1);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    SetVersion(kVersion);
  }
  void TearDown() override {
    unsetenv("KX_WINDOWS_DIR");
    ClientSessionTest::TearDown();
  }

  // The library of the provider's process.
  void Start() { ClientSessionTest::Start("provider"); }

  static void SetVersion(const char *version) { regtest::SetText(qvvyra::kProductKey, "CurrentVersion", version); }
  // The Configuration key's values as text (DWORD values as their number).
  static std::map<std::string, std::string> Names() {
    std::map<std::string, std::string> names;
    kxplat::RegKey key;
    if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, kConfigurationPath, 0, kxplat::kRegRead, &key) != 0)
      return names;
    for (std::uint32_t i = 0;; ++i) {
      char name[256];
      std::uint32_t size = sizeof name, type = 0;
      if (kxplat::RegEnumValue(key, i, name, &size, &type) != 0) break;
      std::uint8_t data[512] = {};
      std::uint32_t dataSize = sizeof data;
      kxplat::RegQueryValueEx(key, name, &type, data, &dataSize);
      std::uint32_t word = 0;
      std::memcpy(&word, data, 4);
      names[name] = type == kxplat::kRegDword ? std::to_string(word) : reinterpret_cast<const char *>(data);
    }
    kxplat::RegCloseKey(key);
    return names;
  }
  static void SetName(const std::string &value, const std::string &data) {
    kxplat::RegKey key;
    ASSERT_EQ(kxplat::RegCreateKeyEx(kxplat::kRegLocalMachine, kConfigurationPath, kxplat::kRegAllAccess, &key,
                                     nullptr),
              0);
    ASSERT_EQ(kxplat::RegSetValueEx(key, value.c_str(), kxplat::kRegSz,
                                    reinterpret_cast<const std::uint8_t *>(data.c_str()),
                                    static_cast<std::uint32_t>(data.size() + 1)),
              0);
    kxplat::RegCloseKey(key);
  }

  std::string IniPath() const { return data_ + "/WINDOWS/vyraconfig.ini"; }
  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string DataFile(const std::string &name) const { return data_ + "/DATA/" + name; }
  void WriteData(const std::string &name, const std::string &text) const {
    std::ofstream(DataFile(name), std::ios::binary) << text;
  }
  // A text camera file whose only section is for the board model given.
  void MakeTextCamera(const std::string &file, const std::string &model) const {
    WriteData(file, "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker)\n   Model (M)\n"
                    "   InterfaceInfo (" + model + ") {\n      BitDepth (8)\n   }\n}\n");
  }
  static void MakeInterface(const std::string &file, std::uint32_t type, std::uint32_t serial,
                            const std::string &camera = "") {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewInterface(&h, type), 0u);
    auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
    std::strcpy(r->InterfaceName, qvvyra::InterfaceNameOfFile(file).c_str());
    std::strcpy(r->Camera0, camera.c_str());
    r->SerialNumber = serial;
    if (r->AnalogData) r->AnalogData->SerialNumber = serial;
    ASSERT_EQ(imgrSaveInterface(h, file.c_str()), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
  }
  struct FileRecord {
    std::uint32_t type = 0, serial = 0, analogSerial = 0;
    std::string name, cameras[4];
  };
  // The interface file read back through the camera file manager; false
  // when it does not open.
  static bool ReadInterface(const std::string &name, FileRecord *out) {
    IMGR_OBJECT *h = nullptr;
    const VyraStatusCode s = imgrOpenInterfaceName(&h, name.c_str());
    if (!h) return false;
    const auto *r = static_cast<const PCI_VYRA_INTERFACE *>(h->Data);
    out->type = r->Type;
    out->serial = r->SerialNumber;
    out->analogSerial = r->AnalogData ? r->AnalogData->SerialNumber : 0;
    out->name = r->InterfaceName;
    out->cameras[0] = r->Camera0;
    out->cameras[1] = r->Camera1;
    out->cameras[2] = r->Camera2;
    out->cameras[3] = r->Camera3;
    imgrDispose(h);
    return s == 0;
  }

};

}  // namespace boardlisttest
