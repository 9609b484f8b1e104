// A new interface file for a digital board.
#include <cstring>

#include "imgr.h"
#include "interfaceenum.h"

namespace qvvyra {

std::string InterfaceNameOfFile(const std::string &fileName) {
  std::string name = fileName;
  const std::size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // Searched only after the folder is gone, so a dot in a folder name cuts nothing:
  // "C:\my.dir\img0.iid" gives "img0".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > 63) name.resize(63);
  return name;
}

std::uint32_t CreateDigitalInterfaceFile(DigitalInterfaceFileSpec spec) {
  IMGR_OBJECT *handle = nullptr;
  if (const VyraStatusCode status = imgrNewInterface(&handle, spec.interfaceType)) return status;
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
  const std::string name = InterfaceNameOfFile(spec.fileName);
  // The zeros supply the terminator, since the copy below brings only the characters, at most 63
  // of them.
  std::memset(record->InterfaceName, 0, sizeof record->InterfaceName);
  std::memcpy(record->InterfaceName, name.data(), name.size());

  std::uint32_t count = 0;
  IMGR_CAMERA_ENTRY *cameras = nullptr;
  // A failed search does not stop the work: the file is still saved, with its camera fields empty.
  const VyraStatusCode found = imgrFindCameras(&count, &cameras);
  std::memset(record->Camera0, 0, sizeof record->Camera0);
  std::memset(record->Camera1, 0, sizeof record->Camera1);
  std::memset(record->Camera2, 0, sizeof record->Camera2);
  std::memset(record->Camera3, 0, sizeof record->Camera3);
  if (found == 0) {
    for (std::uint32_t i = 0; i < count; ++i) {
      // InterfaceTypes is a bit mask: for type 32, an entry with 96 matches and one with 31 is
      // passed over.
      if ((cameras[i].InterfaceTypes & spec.interfaceType) == 0) continue;
      // The record's field holds 63 characters; a longer name is not cut
      // into another file's name.
      if (std::strlen(cameras[i].FileName) < sizeof record->Camera0)
        std::strcpy(record->Camera0, cameras[i].FileName);
      // The first matching camera ends the search even if its name was too long to copy; Camera0
      // then stays empty.
      break;
    }
  }
  if (cameras) imgrFree(cameras);
  record->Type = spec.interfaceType;
  record->SerialNumber = spec.serialNumber;
  const VyraStatusCode saved = imgrSaveInterface(handle, spec.fileName.c_str());
  const VyraStatusCode closed = imgrDispose(handle);
  // The earliest failure wins, so a nonzero status from the search does not mean that no file was
  // written.
  if (found != 0) return found;
  return saved != 0 ? saved : closed;
}

}  // namespace qvvyra
