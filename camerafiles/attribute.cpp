#include "attribute.h"

#include "keywordio.h"
#include "stream.h"
#include "value.h"

CameraAttribute::CameraAttribute(CameraFileStream& stream, CameraFileVersionEnum version, bool partial)
    : partial_(partial),
      errorText_("CameraAttribute: Constructor"),
      version_(version),
      name_("CameraAttribute: Constructor") {
  InitParser();
  valid_ = Parse(stream);
}

CameraAttribute::CameraAttribute()
    : errorText_("CameraAttribute: Default Constructor"), name_("CameraAttribute: Default Constructor") {
  InitParser();
}

CameraAttribute::CameraAttribute(const CameraAttribute& other)
    : valid_(other.valid_),
      partial_(other.partial_),
      errorText_(other.errorText_),
      version_(other.version_),
      name_(other.name_),
      value_(other.value_ ? other.value_->clone() : nullptr) {
  InitParser();
}

CameraAttribute& CameraAttribute::operator=(const CameraAttribute& other) {
  if (this == &other) return *this;
  CameraValue* copy = other.value_ ? other.value_->clone() : nullptr;
  delete value_;
  value_ = copy;
  valid_ = other.valid_;
  partial_ = other.partial_;
  errorText_ = other.errorText_;
  version_ = other.version_;
  name_ = other.name_;
  return *this;
}

CameraAttribute::~CameraAttribute() {
  delete value_;
  ClassKeywords<CameraAttribute>::Release();
}

void CameraAttribute::FillKeywords(KeywordTable<CameraAttribute>& table) {
  table["VALUE"] = &CameraAttribute::Keyword_Value;
}

void CameraAttribute::InitParser() { ClassKeywords<CameraAttribute>::Acquire(&FillKeywords); }

bool CameraAttribute::Parse(CameraFileStream& stream) {
  name_ = stream.GetParenString();
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  if (partial_) {
    if (stream.SkipMatchingBraces()) return true;
    errorText_ = stream.ErrorString();
    return false;
  }
  return ParseKeywordBlock(*this, "Attribute", stream, errorText_);
}

bool CameraAttribute::Keyword_Value(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) return value_ ? value_->WriteObject(stream, error) : true;
  CameraValue* value = CameraValue::CreateFromStream(stream, error, version_);
  if (!value) return false;
  delete value_;  // a second Value entry replaces the first
  value_ = value;
  return true;
}

bool CameraAttribute::WriteObject(CameraFileStream& stream, std::string& error) {
  if (partial_) {
    error = "Cannot save a partial object.";
    return false;
  }
  return WriteKeywordBlock(*this, ClassKeywords<CameraAttribute>::Table(), "Attribute", &name_, stream, error);
}
