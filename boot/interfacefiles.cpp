// The interface-file step: each board of the list gets an interface file of
// its type in the DATA folder, whose serial number is the board's.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boardmodels.h"
#include "imgr.h"
#include "registry.h"
#include "vyraboot.h"

namespace vyraboot {

namespace {

// The camera file every channel of a new analog board's file names.
constexpr char kAnalogCamera[] = "rs170";

// Unknown boards and unnamed ones have no file to make.
constexpr std::uint32_t kNoFileForBoard = kVyraNotSupported;

void Check(VyraStatusCode status) {
  if (status != 0) throw InterfaceFileFailure{status};
}

void SetText(char (&field)[64], const std::string &text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field - 1);
}

void CreateAnalogFile(const std::string &fileName, std::uint32_t type, std::uint32_t serial) {
  IMGR_OBJECT *handle = nullptr;
  Check(imgrNewInterface(&handle, type));
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
  SetText(record->InterfaceName, qvvyra::InterfaceNameOfFile(fileName));
  const std::string camera = std::string(kAnalogCamera) + ".icd";
  SetText(record->Camera0, camera);
  SetText(record->Camera1, camera);
  SetText(record->Camera2, camera);
  SetText(record->Camera3, camera);
  record->Type = type;
  record->SerialNumber = serial;
  if (record->AnalogData) record->AnalogData->SerialNumber = serial;
  const VyraStatusCode saved = imgrSaveInterface(handle, fileName.c_str());
  imgrDispose(handle);
  Check(saved);
}

bool ProductVersionRecorded() {
  kxplat::RegKey product = 0;
  if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, qvvyra::kProductKey, 0, kxplat::kRegRead, &product) != 0)
    return false;
  char version[64] = {};
  std::uint32_t size = sizeof version - 1, type = 0;
  const bool ok = kxplat::RegQueryValueEx(product, qvvyra::kCurrentVersionValue, &type,
                                          reinterpret_cast<std::uint8_t *>(version), &size) == 0 &&
                  version[0] != 0;
  kxplat::RegCloseKey(product);
  return ok;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

std::string InterfaceFileName(const std::string &name) {
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".iid") == 0) return name;
  return name + ".iid";
}

void EnsureInterfaceFile(const qvvyra::VyraBoardEntry &board) {
  const std::uint32_t type = qvvyra::InterfaceTypeOfModel(board.modelCode);
  if (type == 0 || board.interfaceName.empty()) throw InterfaceFileFailure{kNoFileForBoard};
  const std::string fileName = InterfaceFileName(board.interfaceName);

  IMGR_OBJECT *handle = nullptr;
  const VyraStatusCode opened = imgrOpenInterfaceName(&handle, fileName.c_str());
  if (opened == 0) {
    auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
    if (record->Type & type) {
      record->SerialNumber = board.serialNumber;
      if (record->AnalogData) record->AnalogData->SerialNumber = board.serialNumber;
      const VyraStatusCode saved = imgrSaveInterface(handle, fileName.c_str());
      imgrDispose(handle);
      Check(saved);
      return;
    }
  }
  if (handle) imgrDispose(handle);
  // A file another process holds is in use: it is not made anew under it.
  if (opened == kVyraLockedElsewhere) throw InterfaceFileFailure{opened};

  if (qvvyra::IsAnalogType(type)) {
    CreateAnalogFile(fileName, type, board.serialNumber);
  } else {
    Check(qvvyra::CreateDigitalInterfaceFile({fileName, board.serialNumber, type}));
  }

  handle = nullptr;
  const VyraStatusCode reopened = imgrOpenInterfaceName(&handle, fileName.c_str());
  if (handle) imgrDispose(handle);
  Check(reopened);
}

void MakeInterfaceFiles() {
  // Interface names live under the product's current version: without it no
  // board gets a name, and so no file, for that one reason.
  const bool versioned = ProductVersionRecorded();
  if (!versioned)
    Say(std::string("the product key \"HKEY_LOCAL_MACHINE\\") + qvvyra::kProductKey + "\" has no \"" +
        qvvyra::kCurrentVersionValue + "\" value: the boards get no interface names and no interface files");
  std::vector<qvvyra::VyraBoardEntry> boards;
  {
    qvvyra::CVyraInterfaceEnum list;
    boards = list.Entries();
  }
  for (const qvvyra::VyraBoardEntry &board : boards) {
    try {
      EnsureInterfaceFile(board);
    } catch (const InterfaceFileFailure &failure) {
      // The next board is taken.
      if (!versioned && board.interfaceName.empty()) continue;
      char line[160];
      std::snprintf(line, sizeof line, "the board with serial number %x: ", board.serialNumber);
      char data[260] = "";
      imgrGetDataPath(data);
      Say(line + (board.interfaceName.empty() ? std::string("it has no interface name")
                                                : "no interface file \"" + InterfaceFileName(board.interfaceName) +
                                                      "\" in the DATA folder \"" + data + "\"") +
          ", status 0x" + Hex(failure.status));
    }
  }
}

}  // namespace vyraboot
