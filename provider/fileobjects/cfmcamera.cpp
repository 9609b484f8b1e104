// The camera file objects of the channels: INI camera files through camera
// handles, text camera files as CameraInfo objects.
#include <cstring>
#include <iterator>

#include "afxwin.h"
#include "cfmobjects.h"
#include "interfaceinfo.h"

namespace qvvyra {

namespace {

void Warn(const std::string &text) { kxmfc::AfxMessageBox(text.c_str(), kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION); }

std::string DisplayText(std::uint32_t channel, const std::string &name) {
  return "Channel " + std::to_string(channel) + " : " + name;
}

// The INI camera types: text and code, by VyraCameraType.
struct IniTypeRow {
  const char *text;
  std::uint32_t code;
};
// The record's CameraType is the index here, so the order of the rows is fixed. Types 7 and 8
// repeat "PAL" and "NTSC" with the same codes as 3 and 1.
constexpr IniTypeRow kIniTypes[] = {
    {"RS-170", kCameraRs170},         {"NTSC", kCameraNtsc},       {"CCIR", kCameraCcir},
    {"PAL", kCameraPal},              {"Progressive scan", kCameraProgressiveScan},
    {"Line scan", kCameraLineScanIni}, {"Unknown type", kCameraNoType},  // 6: a text camera file's
    {"PAL", kCameraPal},              {"NTSC", kCameraNtsc},
};
constexpr IniTypeRow kUnknownIniType = {"Unknown type", kCameraNoType};

}  // namespace

CCFMcamera::CCFMcamera(const std::string &name, CCFMinterface *owner, std::uint32_t channel, std::uint32_t oldStyle)
    : fileName_(name), displayText_(DisplayText(channel, name)), oldStyle_(oldStyle), channel_(channel),
      owner_(owner) {}

// --- INI camera files ----------------------------------------------------------------------

CCFMoldStyleCam::CCFMoldStyleCam(const std::string &name, IMGR_OBJECT *handle, CCFMinterface *owner,
                                 std::uint32_t channel)
    : CCFMcamera(name, owner, channel, 1), handle_(handle) {
  // Data is cast only when the handle's kind says camera. A null handle, or one of another kind,
  // makes this a disabled channel that keeps no handle.
  const auto *record =
      handle_ && handle_->Kind == kImgrKindCamera ? static_cast<const PCI_VYRA_ANALOG_CAMERA *>(handle_->Data) : nullptr;
  if (!record) {
    handle_ = nullptr;
    description_ = "Disabled Channel";
    displayText_ = DisplayText(channel, "Null");
    typeCode_ = kCameraNoType;
    valid_ = false;
    return;
  }
  description_.assign(record->CameraName, strnlen(record->CameraName, sizeof record->CameraName));
  // A type past the nine rows, 9 for instance, takes the unknown row instead of reading beyond the
  // table.
  const IniTypeRow &type = record->CameraType < std::size(kIniTypes) ? kIniTypes[record->CameraType] : kUnknownIniType;
  typeText_ = type.text;
  typeCode_ = type.code;
  valid_ = true;
}

// The copy works on the handle given, not on this object's. The interface types are carried over
// by hand because the constructor leaves them at 0.
std::unique_ptr<CCFMcamera> CCFMoldStyleCam::Clone(IMGR_OBJECT *handle) const {
  auto copy = std::make_unique<CCFMoldStyleCam>(fileName_, handle, owner_, channel_);
  copy->SetInterfaceTypes(interfaceTypes_);
  return copy;
}

std::int32_t CCFMoldStyleCam::Save(const std::string &name) {
  const std::int32_t status =
      static_cast<std::int32_t>(imgrSaveCamera(handle_, (name.empty() ? fileName_ : name).c_str()));
  // Only a save under the camera's own name also writes the interface file. The false stops
  // CCFMinterface::Save from calling the default camera's Save again, which would never end.
  if (name.empty() && owner_) owner_->Save("", false);
  if (status < 0) Warn(kErrorSavingCamera);
  return status;
}

// A channel without a handle has nothing to reload and reports 0. Otherwise the old handle is
// closed before the file is opened again, so a failed reopen leaves the channel without a camera.
std::int32_t CCFMoldStyleCam::Reload() {
  if (!handle_) return 0;
  PCI_VYRA_INTERFACE *record = owner_ ? owner_->GetInterfaceRecord() : nullptr;
  imgrDispose(handle_);
  handle_ = nullptr;
  IMGR_OBJECT *opened = nullptr;
  const VyraStatusCode status =
      imgrOpenCamera(record ? record->Type : interfaceTypes_, &opened, fileName_.c_str());
  if (status == 0) {
    handle_ = opened;
  } else {
    if (opened) imgrDispose(opened);
    valid_ = false;
    kxmfc::AfxMessageBox(kErrorReopeningCamera, kxplat::MB_OK);
  }
  // Up to here the record still holds the disposed handle. Storing the new one, or null after a
  // failure, keeps a later dispose of the interface from reaching a dead handle.
  if (record && channel_ < 4) record->CameraHandle[channel_] = handle_;
  return static_cast<std::int32_t>(status);
}

// --- Text camera files ---------------------------------------------------------------------

CCFMnewStyleCam::CCFMnewStyleCam(const std::string &name, CCFMinterface *owner, std::uint32_t channel)
    : CCFMcamera(name, owner, channel, 0), current_(name, false) {
  if (current_.IsValid()) {
    saved_ = current_;
    valid_ = true;
    Describe();
  } else {
    description_ = current_.GetErrorMessage();
    typeText_ = "Unknown type";
    typeCode_ = kCameraNoType;
    valid_ = false;
    Warn(description_);
  }
}

// Takes the scan type from the interface info that matches the board's type. The unknown type is
// set first, so that each early return leaves a defined text and code.
void CCFMnewStyleCam::Describe() {
  description_ = current_.ManufacturerName() + " : " + current_.ModelName();
  typeText_ = "Unknown type";
  typeCode_ = kCameraNoType;
  std::vector<VyraInterfaceInfo *> *infos = current_.GetInterfaceInfo();
  const std::uint32_t type = owner_ ? owner_->GetInterfaceType() : interfaceTypes_;
  if (!infos || infos->empty()) return;
  VyraInterfaceInfo **first = infos->data(), **last = first + infos->size();
  VyraInterfaceInfo **found = find(first, last, static_cast<imgItypeEnum>(type));
  if (found == last || !*found) return;
  if ((*found)->GetScanType() == CameraScanTypeArea) {
    typeText_ = "Area Scan";
    typeCode_ = kCameraAreaScan;
  } else if ((*found)->GetScanType() == CameraScanTypeLine) {
    typeText_ = "Line Scan";
    typeCode_ = kCameraLineScanText;
  }
}

// The handle is ignored: the copy loads the file again, so edits not yet written are not carried
// over.
std::unique_ptr<CCFMcamera> CCFMnewStyleCam::Clone(IMGR_OBJECT *) const {
  auto copy = std::make_unique<CCFMnewStyleCam>(fileName_, owner_, channel_);
  copy->SetInterfaceTypes(interfaceTypes_);
  return copy;
}

std::int32_t CCFMnewStyleCam::Reload() {
  // Loading into a separate object keeps a failed read away from current_. Either outcome drops
  // unwritten edits: success takes the file's content, failure goes back to saved_.
  CameraInfo fresh(fileName_, false);
  if (fresh.IsValid()) {
    current_ = fresh;
    saved_ = current_;
    valid_ = true;
    Describe();
    return 0;
  }
  // The last good copy stays in effect.
  Warn(fresh.GetErrorMessage());
  current_ = saved_;
  valid_ = saved_.IsValid();
  return -1;
}

void CCFMnewStyleCam::RestoreCameraInfo() { current_ = saved_; }

std::int32_t CCFMnewStyleCam::Save(const std::string &name) {
  // A camera that never loaded has nothing to write: that is no success.
  if (!valid_) return -1;
  if (!current_.WriteFile(name)) {
    Warn(current_.GetErrorMessage());
    return -1;
  }
  // saved_ moves on only after a successful write, so after a failed one RestoreCameraInfo still
  // returns to the last good state.
  saved_ = current_;
  return 0;
}

}  // namespace qvvyra
