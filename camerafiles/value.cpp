/*
 * Makes attribute values from a camera file and supplies the steps their kinds share. The factory
 * reads the kind word, looks up a maker for it and hands the stream on; the base class adds a
 * fallback parse for a single keyword and the block header for writing. Derived classes must set
 * kind_ before writing, as the header word comes from it.
 */
#include "value.h"

#include "keywordio.h"
#include "kinds.h"
#include "stream.h"

CameraValue::CameraValue() = default;

CameraValue::~CameraValue() = default;

// The base knows no keywords of its own; the table exists so that every
// keyword a kind gives back is looked up the same way.
void CameraValue::FillKeywords(KeywordTable<CameraValue>&) {}

bool CameraValue::Parse(CameraFileStream& stream) {
  std::string upper;
  const std::string token = stream.GetNextToken(upper);
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  // FillKeywords adds nothing to this table, so a token that reaches the base normally ends in the
  // error below.
  KeywordHandler<CameraValue> handler = ClassKeywords<CameraValue>::Find(upper);
  if (!handler) {
    errorText_ = LinePrefix(stream) + "The token '" + token + "' is not expected during the definition of Value.";
    return false;
  }
  return (this->*handler)(upper, stream, errorText_, false);
}

bool CameraValue::WriteObject(CameraFileStream& stream, std::string& error) {
  const char* kindWord = kind_ == 1 ? "Integer" : kind_ == 2 ? "List" : kind_ == 3 ? "IntList" : nullptr;
  // A kind_ still at 0 is refused here, before anything goes to the stream.
  if (!kindWord) {
    error = "Unable to write the CameraValue object; type unknown.";
    return false;
  }
  const std::string kind = kindWord;
  return WriteBlockBegin(stream, "Value", &kind, error) &&
         WriteKeywords(*this, keywords_.Table(), stream, error);
}

CameraValue* CameraValue::CreateFromStream(CameraFileStream& stream, std::string& error,
                                           CameraFileVersionEnum version) {
  const std::string kind = stream.GetParenString();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return nullptr;
  }
  const std::string upper = UpperCase(kind);
  CameraFileKinds::ValueMaker maker = CameraFileKinds::FindValueMaker(upper, nullptr);
  if (!maker) {
    // Tells a proper kind for which no maker was found from a misspelt word, so that each gets its
    // own error text.
    const bool knownKind = upper == "INTEGER" || upper == "LIST" || upper == "INTLIST";
    error = LinePrefix(stream) +
            (knownKind ? "Values of the kind '" + kind + "' are not supported."
                       : "The keyword 'CameraValue' is followed by an unknown parameter, '" + kind +
                             "'. The parameter should be Integer, List, or IntList.");
    return nullptr;
  }
  CameraValue* value = maker(stream, version);
  if (!value) {
    // The kind's own text for a value it could not make.
    std::string noMemoryText;
    // The second lookup serves to fetch the text; the maker it returns is ignored.
    CameraFileKinds::FindValueMaker(upper, &noMemoryText);
    error = noMemoryText;
    return nullptr;
  }
  return KeepIfValid(value, "", error);
}
