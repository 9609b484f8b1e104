// The interface-file step: each board of the list gets an interface file of
// its type in the DATA folder, whose serial number is the board's.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boardmodels.h"
#include "imgr.h"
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

bool ProductVersionRecorded() {
  std::string path;
  return qvvyra::ConfigurationKeyPath(&path);
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

void EnsureInterfaceFile(const qvvyra::VyraBoardEntry &board) {
  const std::uint32_t type = qvvyra::InterfaceTypeOfModel(board.modelCode);
  if (type == 0 || board.interfaceName.empty()) throw InterfaceFileFailure{kNoFileForBoard};
  const std::string fileName = InterfaceFileName(board.interfaceName);
  // A file that another process holds, or whose cameras do not all open, is
  // kept as it is and reported; a missing one is made.
  Check(qvvyra::AdoptOrCreateInterfaceFile({fileName, board.serialNumber, type}, std::string(kAnalogCamera) + ".icd"));

  IMGR_OBJECT *handle = nullptr;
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
