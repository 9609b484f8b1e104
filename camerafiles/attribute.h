// A user-settable property of a camera: a name and one value.
#pragma once

#include <string>

#include "camtypes.h"
#include "keywords.h"
#include "owned.h"

class CameraFileStream;
class CameraValue;

class VYRACAM_API CameraAttribute {
 public:
  // Reads one section; the keyword "Attribute" has already been read. A
  // partial read keeps the name and skips the body.
  CameraAttribute(CameraFileStream& stream, CameraFileVersionEnum version, bool partial);
  CameraAttribute();
  // Deep copies: the value is copied through its clone.
  CameraAttribute(const CameraAttribute& other);
  CameraAttribute(CameraAttribute&& other) noexcept;
  CameraAttribute& operator=(const CameraAttribute& other);
  CameraAttribute& operator=(CameraAttribute&& other) noexcept;
  virtual ~CameraAttribute();

  bool IsValid() const { return valid_; }
  // The text of the last error. An object read from a file that has had no
  // error reports its class's starting text, which is not stored in every
  // object (making it for each object of a large file was a good part of
  // reading it).
  std::string GetErrorMessage() const { return errorText_.empty() ? "CameraAttribute: Constructor" : errorText_; }
  const std::string& Name() const { return name_; }
  CameraValue* Value() { return value_.get(); }
  bool WriteObject(CameraFileStream& stream, std::string& error);

 private:
  bool Parse(CameraFileStream& stream);
  bool Keyword_Value(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  static void FillKeywords(KeywordTable<CameraAttribute>& table);

  KeywordShare<CameraAttribute, &CameraAttribute::FillKeywords> keywords_;
  bool valid_ = false;
  bool partial_ = false;
  std::string errorText_;
  CameraFileVersionEnum version_ = CameraFileVersionNone;
  std::string name_;
  Owned<CameraValue> value_;
};
