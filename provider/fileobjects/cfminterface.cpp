// The interface file object: the board's file adopted or made, opened, its
// channels' camera objects, and the saves and replacements of its files.
#include <cstring>

#include "afxwin.h"
#include "boardmodels.h"
#include "cfmobjects.h"
#include "interfaceenum.h"

namespace qvvyra {

namespace {

void Warn(const std::string &text) { kxmfc::AfxMessageBox(text.c_str(), kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION); }

// There is no range check here: MakeCameras keeps the channel below 4 by its count, ReplaceCamera
// by the size of cameras_.
char *CameraField(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  char *fields[4] = {record->Camera0, record->Camera1, record->Camera2, record->Camera3};
  return fields[channel];
}

// A record field's text: up to its first zero, never past its end.
std::string FieldText(const char *field) { return std::string(field, strnlen(field, 64)); }

// ASCII case does not matter, so "CAM.ICD" counts as having the extension.
bool EndsWithIcd(const std::string &name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char &c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".icd";
}

}  // namespace

CCFMinterface::CCFMinterface(std::uint32_t serialNumber, std::uint32_t boardKind, const std::string &name)
    : serialNumber_(serialNumber) {
  // The type and the channel count must be set before MakeCameras runs, because text camera
  // objects ask this object for its type while they are being constructed.
  const VyraBoardKindRow &kind = VyraBoardKind(boardKind);
  modelName_ = kind.modelName;
  description_ = kind.description;
  interfaceType_ = kind.interfaceType;
  channelCount_ = kind.channels;
  fileName_ = InterfaceFileName(name);

  // A board of no known kind has no family to make a file of.
  if (interfaceType_ != 0) AdoptOrCreateInterfaceFile({fileName_, serialNumber_, interfaceType_});

  // A non-zero status and an open handle can occur together, so the two are tested separately
  // below.
  openStatus_ = static_cast<std::int32_t>(imgrOpenInterfaceName(&handle_, fileName_.c_str()));
  // A file whose cameras did not all open is still open: its channels that
  // lost their camera show none, and the user can choose another.
  MakeCameras(handle_ != nullptr);
  if (openStatus_ != 0) {
    Warn("At least one of the camera files associated with the interface file " + fileName_ + " of the " +
         modelName_ + " (sn#" + std::to_string(serialNumber_) +
         ") \ncould not be opened. \nNo camera file will be associated with this channel. Right-click on it and "
         "select a valid camera file.");
  }
}

// Makes the objects in channel order, so an index in cameras_ is a channel number. Without a
// record each channel gets the name Null.icd and, on an analog board, no handle.
void CCFMinterface::MakeCameras(bool opened) {
  PCI_VYRA_INTERFACE *record = opened ? GetInterfaceRecord() : nullptr;
  const bool analog = IsAnalogType(interfaceType_);
  // The record has four channels; a kind with more would be a table error.
  const std::uint32_t count = channelCount_ < 4 ? channelCount_ : 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = record ? FieldText(CameraField(record, i)) : "";
    if (name.empty()) name = kNullCamera;
    std::unique_ptr<CCFMcamera> camera;
    if (analog)
      camera = std::make_unique<CCFMoldStyleCam>(name, record ? record->CameraHandle[i] : nullptr, this, i);
    else
      camera = std::make_unique<CCFMnewStyleCam>(name, this, i);
    camera->SetInterfaceTypes(interfaceType_);
    cameras_.push_back(std::move(camera));
  }
}

CCFMinterface::~CCFMinterface() {
  // The camera objects go first, since INI cameras hold copies of handles that are disposed
  // together with the interface handle.
  cameras_.clear();
  if (handle_) imgrDispose(handle_);
}

PCI_VYRA_INTERFACE *CCFMinterface::GetInterfaceRecord() const {
  // Magic and kind are checked before Data is cast, so a handle of another kind gives null rather
  // than a misread record.
  if (!handle_ || handle_->Magic != kImgrMagic || handle_->Kind != kImgrKindInterface) return nullptr;
  return static_cast<PCI_VYRA_INTERFACE *>(handle_->Data);
}

CCFMcamera *CCFMinterface::GetCamera(std::uint32_t channel) const {
  return channel < cameras_.size() ? cameras_[channel].get() : nullptr;
}

CameraInfo *CCFMinterface::GetDefaultCameraInfo() {
  const PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (!record) return nullptr;
  // GetCamera gives null for a default channel out of range, and the cast gives null for an INI
  // camera; both end in a null result.
  auto *camera = dynamic_cast<CCFMnewStyleCam *>(GetCamera(record->DefaultChannel));
  return camera ? camera->GetCameraInfo() : nullptr;
}

std::uint32_t CCFMinterface::CreateAnalogInterfaceFile(const std::string &name, std::uint32_t serialNumber,
                                                       std::uint32_t type) {
  return qvvyra::CreateAnalogInterfaceFile({name, serialNumber, type});
}

std::uint32_t CCFMinterface::CreateDigitalInterfaceFile(const std::string &name, std::uint32_t serialNumber,
                                                        std::uint32_t type) {
  return qvvyra::CreateDigitalInterfaceFile({name, serialNumber, type});
}

// A non-null result means the channel's old object is destroyed, and callers must drop their
// pointers to it. An analog camera file that cannot be opened still gives a non-null result: the
// channel then holds Null.icd and a disabled object.
CCFMcamera *CCFMinterface::ReplaceCamera(const std::string &chosen, std::uint32_t channel) {
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  if (!record || channel >= cameras_.size()) return nullptr;
  // The length is tested with the extension added: 59 characters plus ".icd" make 63 and fit,
  // while 60 make 64 and are refused.
  std::string name = EndsWithIcd(chosen) ? chosen : chosen + ".icd";
  // The record keeps 63 characters of a camera file's name; a longer one
  // would name another file (or none) once cut.
  if (name.size() >= 64) {
    Warn("The camera file name " + name + " is too long: a channel's camera file name holds at most 63 "
         "characters. The channel keeps its camera file.");
    return nullptr;
  }
  // The old object goes before its handle is disposed, so it is never left holding a dead one.
  cameras_[channel].reset();
  std::unique_ptr<CCFMcamera> camera;
  if (IsAnalogType(interfaceType_)) {
    if (record->CameraHandle[channel]) imgrDispose(record->CameraHandle[channel]);
    record->CameraHandle[channel] = nullptr;
    if (name != kNullCamera) {
      IMGR_OBJECT *opened = nullptr;
      if (imgrOpenCamera(record->Type, &opened, name.c_str()) == 0) {
        record->CameraHandle[channel] = opened;
      } else {
        if (opened) imgrDispose(opened);
        name = kNullCamera;
        kxmfc::AfxMessageBox(kErrorOpeningCamera, kxplat::MB_OK);
      }
    }
    camera = std::make_unique<CCFMoldStyleCam>(name, record->CameraHandle[channel], this, channel);
  } else {
    camera = std::make_unique<CCFMnewStyleCam>(name, this, channel);
  }
  camera->SetInterfaceTypes(interfaceType_);
  cameras_[channel] = std::move(camera);
  char *field = CameraField(record, channel);
  // Clearing all 64 bytes first leaves a zero after the name, as at most 63 are copied. A null
  // camera leaves the field empty, which MakeCameras reads back as Null.icd.
  std::memset(field, 0, 64);
  if (name != kNullCamera) std::memcpy(field, name.data(), name.size());
  Save("", false);
  return cameras_[channel].get();
}

std::int32_t CCFMinterface::Save(const std::string &name, bool withDefaultCamera) {
  PCI_VYRA_INTERFACE *record = GetInterfaceRecord();
  std::int32_t status;
  if (name.empty()) {
    status = static_cast<std::int32_t>(imgrSaveInterface(handle_, fileName_.c_str()));
    if (status < 0) Warn(kErrorSavingInterface);
    // An INI camera's Save comes back into this method with false, so the interface file is
    // written once more and the calls end there.
    if (withDefaultCamera && record)
      if (CCFMcamera *camera = GetCamera(record->DefaultChannel)) camera->Save("");
    return status;
  }
  // The name is a file of the DATA folder and nothing more.
  if (!record || !IsSafeInterfaceName(name)) {
    Warn(kErrorSavingInterface);
    return static_cast<std::int32_t>(record ? kVyraArg2 : kVyraArg1);
  }
  // Cuts the four characters of the extension, so "board1.iid" is recorded as "board1". A name
  // shorter than four characters would give an empty one.
  std::string interfaceName = name.size() < 4 ? "" : name.substr(0, name.size() - 4);
  if (interfaceName.size() > 63) interfaceName.resize(63);
  std::memset(record->InterfaceName, 0, sizeof record->InterfaceName);
  std::memcpy(record->InterfaceName, interfaceName.data(), interfaceName.size());
  status = static_cast<std::int32_t>(imgrSaveInterface(handle_, name.c_str()));
  if (status < 0) Warn(kErrorSavingInterface);
  return status;
}

std::uint32_t CCFMinterface::ReloadCameras(const std::string &name) {
  std::uint32_t reloaded = 0;
  for (const std::unique_ptr<CCFMcamera> &camera : cameras_) {
    // The name must equal the stored one exactly, letter case included. The count is of matching
    // objects, not of successful reloads, as Reload's status is not looked at.
    if (!name.empty() && camera->GetFileName() != name) continue;
    camera->Reload();
    ++reloaded;
  }
  return reloaded;
}

}  // namespace qvvyra
