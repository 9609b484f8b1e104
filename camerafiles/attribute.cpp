/*
 * Reads and writes one attribute section, a name with a value. The constructor runs Parse, which
 * takes the name and then either skips the body or hands it to the keyword block reader, which
 * calls Keyword_Value. The same handler writes the value back, and a partial object refuses to be
 * written.
 */
#include "attribute.h"

#include "keywordio.h"
#include "stream.h"
#include "value.h"

// The name is the first thing read, so it needs no text before.
CameraAttribute::CameraAttribute(CameraFileStream& stream, CameraFileVersionEnum version, bool partial)
    : partial_(partial), version_(version) {
  valid_ = Parse(stream);
}

CameraAttribute::CameraAttribute()
    : errorText_("CameraAttribute: Default Constructor"), name_("CameraAttribute: Default Constructor") {}

// Defaulted here because the header only forward-declares CameraValue, which the owner must know
// in full to copy or destroy.
CameraAttribute::CameraAttribute(const CameraAttribute& other) = default;
CameraAttribute::CameraAttribute(CameraAttribute&& other) noexcept = default;
CameraAttribute& CameraAttribute::operator=(const CameraAttribute& other) = default;
CameraAttribute& CameraAttribute::operator=(CameraAttribute&& other) noexcept = default;
CameraAttribute::~CameraAttribute() = default;

void CameraAttribute::FillKeywords(KeywordTable<CameraAttribute>& table) {
  table["VALUE"] = &CameraAttribute::Keyword_Value;
}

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
  // Each successful EnterNested needs its LeaveNested, so the result of the block is kept in ok
  // and returned only after leaving, on failure too.
  if (!stream.EnterNested()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  const bool ok = ParseKeywordBlock(*this, "Attribute", stream, errorText_);
  stream.LeaveNested();
  return ok;
}

bool CameraAttribute::Keyword_Value(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) return value_ ? value_->WriteObject(stream, error) : true;
  CameraValue* value = CameraValue::CreateFromStream(stream, error, version_);
  // On failure the earlier value stays, since value_ is replaced only by a good one.
  if (!value) return false;
  value_.reset(value);  // a second Value entry replaces the first
  return true;
}

bool CameraAttribute::WriteObject(CameraFileStream& stream, std::string& error) {
  if (partial_) {
    error = "Cannot save a partial object.";
    return false;
  }
  return WriteKeywordBlock(*this, keywords_.Table(), "Attribute", &name_, stream, error);
}
