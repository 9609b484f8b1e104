// A user-settable property of a camera: a name and one value.
#pragma once

#include <string>

#include "camtypes.h"
#include "keywords.h"

class CameraFileStream;
class CameraValue;

class VYRACAM_API CameraAttribute {
 public:
  // Reads one section; the keyword "Attribute" has already been read. A
  // partial read keeps the name and skips the body.
  CameraAttribute(CameraFileStream& stream, CameraFileVersionEnum version, bool partial);
  CameraAttribute();
  CameraAttribute(const CameraAttribute& other);
  CameraAttribute& operator=(const CameraAttribute& other);
  virtual ~CameraAttribute();

  bool IsValid() const { return valid_; }
  std::string GetErrorMessage() const { return errorText_; }
  const std::string& Name() const { return name_; }
  CameraValue* Value() { return value_; }
  bool WriteObject(CameraFileStream& stream, std::string& error);

 private:
  bool Parse(CameraFileStream& stream);
  void InitParser();
  bool Keyword_Value(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  static void FillKeywords(KeywordTable<CameraAttribute>& table);

  bool valid_ = false;
  bool partial_ = false;
  std::string errorText_;
  CameraFileVersionEnum version_ = CameraFileVersionNone;
  std::string name_;
  CameraValue* value_ = nullptr;
};
