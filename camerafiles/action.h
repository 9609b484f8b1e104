// Camera actions: set-up steps that a camera file attaches to an attribute
// value or to the camera (reset program, default pulse-generator program).
// Here are the abstract action with its factory and the interface action,
// which applies a section of interface settings to the camera's sections.
// Clock, serial and pulse-generator actions register their makers (kinds.h).
#pragma once

#include <string>

#include "camtypes.h"

class CameraFileStream;
class VyraInterfaceInfo;

class VYRACAM_API CameraAction {
 public:
  virtual ~CameraAction();
  virtual CameraAction* clone() const = 0;
  virtual bool WriteObject(CameraFileStream& stream, std::string& error) = 0;

  // Reads the rest of an "Action" entry; a new valid action owned by the
  // caller, or null with the reason in error.
  static CameraAction* CreateFromStream(CameraFileStream& stream, std::string& error,
                                        CameraFileVersionEnum version);

  CameraActionType GetActionType() const { return actionType_; }
  bool IsValid() const { return valid_; }
  std::string GetErrorMessage() const { return errorText_; }

 protected:
  CameraAction() = default;
  CameraAction(const CameraAction&) = default;
  CameraAction& operator=(const CameraAction&) = default;

  CameraActionType actionType_ = CameraActionNone;
  bool valid_ = false;
  std::string errorText_ = "CameraValue: base class.";
};

class VYRACAM_API CameraActionInterface : public CameraAction {
 public:
  CameraActionInterface();
  // The stream stands just after ‘Action (Interface, name)’; name is upper case.
  CameraActionInterface(CameraFileStream& stream, std::string& interfaceName, CameraFileVersionEnum version);
  CameraActionInterface(const CameraActionInterface& other);
  CameraActionInterface& operator=(const CameraActionInterface& other);
  ~CameraActionInterface() override;

  CameraAction* clone() const override;
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  // Copies the settings this action gives into target when their board
  // types share a bit; false and no change otherwise.
  bool UpdateInterfaceObject(VyraInterfaceInfo* target) const;

  const VyraInterfaceInfo* GetInterfaceInfo() const { return interfaceInfo_; }

 private:
  bool Parse(CameraFileStream& stream, std::string& interfaceName);

  CameraFileVersionEnum version_ = CameraFileVersionNone;
  VyraInterfaceInfo* interfaceInfo_ = nullptr;
};
