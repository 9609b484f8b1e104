// The interface and camera file objects: what stands for a board's
// interface file (".iid") in the DATA folder and, per channel, for the camera
// file assigned to it. Analog boards' channels hold INI camera files through
// camera handles (CCFMoldStyleCam), digital boards' channels text camera
// files loaded as CameraInfo objects (CCFMnewStyleCam). The objects make sure
// a board has its file with its serial number, open, replace, reload and save
// the files, and keep the texts the explorer shows. Failures are told in
// message boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camerainfo.h"
#include "imgr.h"

namespace qvvyra {

class CCFMinterface;

// The type codes of a channel's camera.
enum CameraTypeCode : std::uint32_t {
  kCameraRs170 = 0,
  kCameraCcir = 1,
  kCameraPal = 2,
  kCameraNtsc = 3,
  kCameraProgressiveScan = 4,
  kCameraLineScanIni = 5,
  kCameraAreaScan = 6,
  kCameraLineScanText = 7,
  kCameraNoType = 8,
};

// The name of a channel without camera file.
constexpr char kNullCamera[] = "Null.icd";

class CCFMcamera {
 public:
  virtual ~CCFMcamera() = default;
  CCFMcamera(const CCFMcamera &) = delete;
  CCFMcamera &operator=(const CCFMcamera &) = delete;

  // A new object for the same file, owner and channel (an INI camera's with
  // the handle given).
  virtual std::unique_ptr<CCFMcamera> Clone(IMGR_OBJECT *handle) const = 0;
  // Writes the camera file (empty name: its own); 0 or a negative status.
  virtual std::int32_t Save(const std::string &name) = 0;
  virtual std::int32_t Reload() = 0;
  // Undoes edits that were not written.
  virtual void RestoreCameraInfo() = 0;
  virtual bool IsValid() const { return valid_; }

  const std::string &GetFileName() const { return fileName_; }
  const std::string &GetDisplayText() const { return displayText_; }
  const std::string &GetDescription() const { return description_; }
  const std::string &GetTypeText() const { return typeText_; }
  std::uint32_t GetTypeCode() const { return typeCode_; }
  std::uint32_t GetChannel() const { return channel_; }
  CCFMinterface *GetOwner() const { return owner_; }
  bool IsOldStyle() const { return oldStyle_ != 0; }
  std::uint32_t GetInterfaceTypes() const { return interfaceTypes_; }
  void SetInterfaceTypes(std::uint32_t types) { interfaceTypes_ = types; }

 protected:
  CCFMcamera(const std::string &name, CCFMinterface *owner, std::uint32_t channel, std::uint32_t oldStyle);

  std::string fileName_;
  std::string displayText_;
  std::string description_;
  std::string typeText_;
  std::uint32_t typeCode_ = kCameraNoType;
  std::uint32_t interfaceTypes_ = 0;
  std::uint32_t oldStyle_ = 0;
  std::uint32_t channel_ = 0;
  CCFMinterface *owner_ = nullptr;
  bool valid_ = false;
};

// An INI camera file. Its camera handle is the one of the interface record's
// channel: the record's handle owns it (disposing the interface disposes it),
// and this object replaces it on reload, keeping the two in step.
class CCFMoldStyleCam : public CCFMcamera {
 public:
  CCFMoldStyleCam(const std::string &name, IMGR_OBJECT *handle, CCFMinterface *owner, std::uint32_t channel);
  std::unique_ptr<CCFMcamera> Clone(IMGR_OBJECT *handle) const override;
  std::int32_t Save(const std::string &name) override;
  std::int32_t Reload() override;
  void RestoreCameraInfo() override {}
  IMGR_OBJECT *GetCameraHandle() const { return handle_; }

 private:
  IMGR_OBJECT *handle_ = nullptr;
};

// A text camera file: the current camera is what the sheets edit, the saved
// camera the last copy that was loaded or written.
class CCFMnewStyleCam : public CCFMcamera {
 public:
  CCFMnewStyleCam(const std::string &name, CCFMinterface *owner, std::uint32_t channel);
  std::unique_ptr<CCFMcamera> Clone(IMGR_OBJECT *handle) const override;
  std::int32_t Save(const std::string &name) override;
  std::int32_t Reload() override;
  void RestoreCameraInfo() override;
  CameraInfo *GetCameraInfo() { return &current_; }
  const CameraInfo &GetSavedCameraInfo() const { return saved_; }

 private:
  void Describe();
  CameraInfo current_;
  CameraInfo saved_;
};

class CCFMinterface {
 public:
  // Gives the board its interface file (adopted with the board's serial
  // number, or made), opens it and makes one camera object per channel.
  CCFMinterface(std::uint32_t serialNumber, std::uint32_t boardKind, const std::string &name);
  virtual ~CCFMinterface();
  CCFMinterface(const CCFMinterface &) = delete;
  CCFMinterface &operator=(const CCFMinterface &) = delete;

  // The open file's record; null when it did not open.
  PCI_VYRA_INTERFACE *GetInterfaceRecord() const;
  // The current camera of the record's default channel when that channel
  // holds a text camera file; null otherwise.
  CameraInfo *GetDefaultCameraInfo();

  const std::string &GetModelName() const { return modelName_; }
  const std::string &GetFileName() const { return fileName_; }
  const std::string &GetDescription() const { return description_; }
  std::uint32_t GetSerialNumber() const { return serialNumber_; }
  std::uint32_t GetInterfaceType() const { return interfaceType_; }
  std::uint32_t GetChannelCount() const { return channelCount_; }
  std::int32_t GetOpenStatus() const { return openStatus_; }
  // The channel's camera object; null for a channel at or above the count.
  CCFMcamera *GetCamera(std::uint32_t channel) const;

  static std::uint32_t CreateAnalogInterfaceFile(const std::string &name, std::uint32_t serialNumber,
                                                 std::uint32_t type);
  static std::uint32_t CreateDigitalInterfaceFile(const std::string &name, std::uint32_t serialNumber,
                                                  std::uint32_t type);

  // Puts a camera file on a channel and saves the interface file; the new
  // object, or null (nothing changed) for a channel at or above the count, a
  // name that the record's field cannot hold, or no open file.
  CCFMcamera *ReplaceCamera(const std::string &name, std::uint32_t channel);
  // Empty name: writes the interface file (and, with the default camera,
  // that channel's camera file). A name: writes a copy under that name in
  // the DATA folder. The interface save's status.
  std::int32_t Save(const std::string &name, bool withDefaultCamera);
  // Reloads the camera objects of that file (every one for an empty name);
  // how many.
  std::uint32_t ReloadCameras(const std::string &name);

 private:
  void MakeCameras(bool opened);

  std::string modelName_;
  std::string fileName_;
  std::string description_;
  std::uint32_t interfaceType_ = 0;
  std::uint32_t channelCount_ = 0;
  IMGR_OBJECT *handle_ = nullptr;
  std::vector<std::unique_ptr<CCFMcamera>> cameras_;
  std::int32_t openStatus_ = 0;
  std::uint32_t serialNumber_ = 0;
};

// The message texts of the file objects.
constexpr char kErrorOpeningCamera[] = "Error opening this camera file";
constexpr char kErrorSavingInterface[] = "Error saving interface";
constexpr char kErrorSavingCamera[] = "Error saving camera";
constexpr char kErrorReopeningCamera[] = "Error reopening the camera file";

}  // namespace qvvyra
