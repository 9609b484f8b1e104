// Interface files of the boards: their names, new files of both families,
// and the check that adopts or remakes a board's file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "boardmodels.h"
#include "hostpath.h"
#include "imgr.h"
#include "interfaceenum.h"

namespace qvvyra {

namespace {

// A record's text field: the text cut to what the field holds, zero-filled.
void SetField(char (&field)[64], const std::string &text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field - 1);
}

// Whether the file of the DATA folder is certainly not there (a folder that
// cannot be searched says nothing).
bool DataFileMissing(const std::string &fileName) {
  char folder[260] = {};
  if (imgrGetDataPath(folder) != 0) return false;
  std::string host;
  struct stat st;
  return kxplat::HostPathOf(std::string(folder) + fileName, &host) && ::stat(host.c_str(), &st) != 0 &&
         errno == ENOENT;
}

// Whether the file is there but is no interface file at all (no header, no
// type), which a new file may replace.
bool NoInterfaceFile(const std::string &fileName) {
  char folder[260] = {};
  if (imgrGetDataPath(folder) != 0) return false;
  std::uint32_t type = 0;
  return imgrGetInterfaceType((std::string(folder) + fileName).c_str(), &type) == kVyraIniKey;
}

std::uint32_t CreateInterfaceFile(const NewInterfaceFile &file, const std::string &analogCamera) {
  if (IsAnalogType(file.interfaceType)) return CreateAnalogInterfaceFile(file, analogCamera);
  return CreateDigitalInterfaceFile(file);
}

}  // namespace

std::string InterfaceNameOfFile(const std::string &fileName) {
  std::string name = fileName;
  const std::size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > 63) name.resize(63);
  return name;
}

std::string InterfaceFileName(const std::string &name) {
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".iid") == 0) return name;
  return name + ".iid";
}

std::uint32_t CreateAnalogInterfaceFile(NewInterfaceFile file, const std::string &analogCamera) {
  IMGR_OBJECT *handle = nullptr;
  if (const VyraStatusCode status = imgrNewInterface(&handle, file.interfaceType)) return status;
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
  SetField(record->InterfaceName, InterfaceNameOfFile(file.fileName));
  const std::string camera =
      !analogCamera.empty() ? analogCamera : (file.interfaceType & 8) ? "ntsc.icd" : "rs170.icd";
  for (char(*field)[64] : {&record->Camera0, &record->Camera1, &record->Camera2, &record->Camera3})
    SetField(*field, camera);
  record->Type = file.interfaceType;
  record->SerialNumber = file.serialNumber;
  if (record->AnalogData) record->AnalogData->SerialNumber = file.serialNumber;
  const VyraStatusCode saved = imgrSaveInterface(handle, file.fileName.c_str());
  imgrDispose(handle);
  return saved;
}

std::uint32_t CreateDigitalInterfaceFile(NewInterfaceFile file) {
  IMGR_OBJECT *handle = nullptr;
  if (const VyraStatusCode status = imgrNewInterface(&handle, file.interfaceType)) return status;
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
  SetField(record->InterfaceName, InterfaceNameOfFile(file.fileName));

  std::uint32_t count = 0;
  IMGR_CAMERA_ENTRY *cameras = nullptr;
  const VyraStatusCode found = imgrFindCameras(&count, &cameras);
  std::memset(record->Camera0, 0, sizeof record->Camera0);
  std::memset(record->Camera1, 0, sizeof record->Camera1);
  std::memset(record->Camera2, 0, sizeof record->Camera2);
  std::memset(record->Camera3, 0, sizeof record->Camera3);
  if (found == 0) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if ((cameras[i].InterfaceTypes & file.interfaceType) == 0) continue;
      // The record's field holds 63 characters; a longer name is not cut
      // into another file's name.
      if (std::strlen(cameras[i].FileName) < sizeof record->Camera0)
        std::strcpy(record->Camera0, cameras[i].FileName);
      break;
    }
  }
  if (cameras) imgrFree(cameras);
  record->Type = file.interfaceType;
  record->SerialNumber = file.serialNumber;
  const VyraStatusCode saved = imgrSaveInterface(handle, file.fileName.c_str());
  const VyraStatusCode closed = imgrDispose(handle);
  if (found != 0) return found;
  return saved != 0 ? saved : closed;
}

std::uint32_t AdoptOrCreateInterfaceFile(const NewInterfaceFile &file, const std::string &analogCamera) {
  IMGR_OBJECT *handle = nullptr;
  const VyraStatusCode opened = imgrOpenInterfaceName(&handle, file.fileName.c_str());
  if (handle) {
    auto *record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
    const bool sameType = (record->Type & file.interfaceType) != 0;
    if (sameType && opened == 0) {
      record->SerialNumber = file.serialNumber;
      if (IsAnalogType(record->Type) && record->AnalogData) record->AnalogData->SerialNumber = file.serialNumber;
      const VyraStatusCode saved = imgrSaveInterface(handle, file.fileName.c_str());
      imgrDispose(handle);
      return saved;
    }
    imgrDispose(handle);
    // The board's own file whose cameras did not all open keeps its camera
    // names: a save now would write the names the open cleared.
    if (sameType) return opened;
    return CreateInterfaceFile(file, analogCamera);
  }
  // Held by another process, or unreadable for a passing reason: the file is
  // someone's settings and is not made anew under them.
  if (opened == kVyraLockedElsewhere) return opened;
  if (DataFileMissing(file.fileName) || NoInterfaceFile(file.fileName)) return CreateInterfaceFile(file, analogCamera);
  return opened;
}

}  // namespace qvvyra
