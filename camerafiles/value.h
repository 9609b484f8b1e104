// The value of a camera attribute: the abstract base of the integer, list
// and integer-or-list kinds, its factory, its fallback parser and the header
// that every value writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camtypes.h"
#include "keywords.h"

class CameraAction;
class CameraAttribute;
class CameraFileStream;

class VYRACAM_API CameraValue {
 public:
  virtual ~CameraValue();
  // A new deep copy of the same class, or null when memory runs out.
  virtual CameraValue* clone() const = 0;
  // The actions that belong to the current value, or null.
  virtual std::vector<CameraAction*>* CurrentActions() const = 0;
  // The attributes that belong to the current value, or null.
  virtual std::vector<CameraAttribute>* GetSubAttributes() const = 0;
  // The base writes the header ‘Value (kind) {’; every kind writes its
  // keywords after it and closes the block.
  virtual bool WriteObject(CameraFileStream& stream, std::string& error);

  // Reads the kind in parentheses and the value section after "Value".
  static CameraValue* CreateFromStream(CameraFileStream& stream, std::string& error,
                                       CameraFileVersionEnum version);

  bool IsValid() const { return valid_; }
  // The text of the last error. An object read from a file that has had no
  // error reports its class's starting text, which is not stored in every
  // object (making it for each object of a large file was a good part of
  // reading it).
  std::string GetErrorMessage() const { return errorText_.empty() ? "CameraValue: base class." : errorText_; }
  bool IsInteger() const { return kind_ == 1; }
  bool IsList() const { return kind_ == 2; }
  bool IsIntList() const { return kind_ == 3; }

 protected:
  CameraValue();
  CameraValue(const CameraValue& other) = default;
  CameraValue& operator=(const CameraValue& other) = default;

  // The fallback for a keyword that a kind's own table does not hold: the
  // kind gives the token back to the stream and calls this.
  virtual bool Parse(CameraFileStream& stream);

 private:
  static void FillKeywords(KeywordTable<CameraValue>& table);
  KeywordShare<CameraValue, &CameraValue::FillKeywords> keywords_;

 protected:
  std::int32_t kind_ = 0;  // 1 Integer, 2 List, 3 IntList
  bool valid_ = false;
  std::string errorText_;
  CameraFileVersionEnum version_ = CameraFileVersionNone;
};
