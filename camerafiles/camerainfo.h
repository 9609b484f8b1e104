// The root object of one text camera file: type, maker and model, one
// interface-information section per board type, the serial reset program,
// the default pulse-generator program and the user-settable attributes.
#pragma once

#include <string>
#include <vector>

#include "attribute.h"
#include "camtypes.h"
#include "keywords.h"
#include "owned.h"

class CameraAction;
class CameraFileStream;
class CameraValue;
class VyraInterfaceInfo;

class VYRACAM_API CameraInfo {
 public:
  CameraInfo();
  // Loads a camera file; with partial set only the header and the interface
  // information are kept. A path without drive or folder names a file of the
  // data folder; an empty extension becomes ".iid".
  CameraInfo(std::string path, bool partial);
  // Copies are deep: every owned section, action and attribute is copied.
  // All of these are the compiler's own (defined where the owned classes
  // are complete).
  CameraInfo(const CameraInfo& other);
  CameraInfo(CameraInfo&& other) noexcept;
  CameraInfo& operator=(const CameraInfo& other);
  CameraInfo& operator=(CameraInfo&& other) noexcept;
  virtual ~CameraInfo();

  bool IsValid() const { return valid_; }
  std::string GetErrorMessage() const { return errorText_; }
  const std::string& GetFilename() const { return fileName_; }
  const std::string& GetCreationDate() const { return creationDate_; }
  const std::string& ManufacturerName() const { return manufacturer_; }
  const std::string& ModelName() const { return model_; }
  CameraFileVersionEnum CFVersion() const { return version_; }
  CameraTypeEnum TypeOfCamera() const { return cameraType_; }
  std::vector<VyraInterfaceInfo*>* GetInterfaceInfo() const { return ListPointer(interfaceInfo_); }
  std::vector<CameraAttribute>& GetAttributes() { return attributes_; }
  std::vector<CameraAction*>* GetResetActions() const { return ListPointer(resetActions_); }
  const CameraAction* GetDefaultPGAction() const { return defaultPGAction_.get(); }

  // Applies the interface actions of every attribute's current value to the
  // interface information; always true.
  bool UpdateObjectFromAttributes();
  bool UOFA_UpdateObjectFromAttributes(std::vector<CameraAttribute>* attributes);

  // Saves to the loaded path (empty name) or to name in the data folder,
  // replacing the file whole: a failed or interrupted save leaves the old
  // file as it was.
  bool WriteFile(std::string name);

 private:
  bool Parse(CameraFileStream& stream);
  bool WriteObject(CameraFileStream& stream, std::string& error);
  void UpgradeFrom400();
  void UpgradeFrom410();
  void UOFA_ProcessActions(CameraValue* value);
  void UOFA_ProcessActionInterface(CameraAction* action);
  static void FillKeywords(KeywordTable<CameraInfo>& table);

  bool Keyword_Type(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Manufacturer(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Model(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_CreationDate(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_InterfaceInfo(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_CameraReset(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Pattern(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Attribute(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool ReadActionSection(const char* spelled, bool intoReset, CameraFileStream& stream, std::string& error);

  KeywordShare<CameraInfo, &CameraInfo::FillKeywords> keywords_;
  bool valid_ = false;
  bool partial_ = false;
  std::string path_;
  std::string fileName_;
  CameraFileVersionEnum version_ = CameraFileVersionNone;
  CameraTypeEnum cameraType_ = CameraTypeNone;
  std::string manufacturer_;
  std::string model_;
  std::string creationDate_;
  OptionalList<VyraInterfaceInfo> interfaceInfo_;
  std::vector<CameraAttribute> attributes_;
  OptionalList<CameraAction> resetActions_;
  Owned<CameraAction> defaultPGAction_;
  std::string errorText_;
};
