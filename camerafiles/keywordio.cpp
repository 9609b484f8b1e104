/*
 * Moves single keyword entries and block braces between the stream and the keyword handlers,
 * turning the stream's state into a bool and an error text. Reads go through Checked, which asks
 * the stream about its error after the call, because the Get functions return the value itself.
 * Writes go through Written, which takes the success that the Put functions return. In both cases
 * error is left alone on success.
 */
#include "keywordio.h"

#include "cnumbers.h"

std::string LinePrefix(const CameraFileStream& stream, const char* kind) {
  return std::string(kind) + " on line " + stream.CurrentLineStr() + " of the camera file.  ";
}

namespace {

// The stream's text when its last call failed.
bool Checked(CameraFileStream& stream, std::string& error) {
  if (!stream.IsError()) return true;
  error = stream.ErrorString();
  return false;
}

bool Written(bool ok, CameraFileStream& stream, std::string& error) {
  if (!ok) error = stream.ErrorString();
  return ok;
}

}  // namespace

bool ReadParenInt(CameraFileStream& stream, std::string& error, std::int32_t& target) {
  const int value = stream.GetParenInt();
  if (!Checked(stream, error)) return false;
  target = value;
  return true;
}

bool ReadParenFloat(CameraFileStream& stream, std::string& error, double& target) {
  const double value = stream.GetParenFloat();
  if (!Checked(stream, error)) return false;
  target = value;
  return true;
}

bool ReadParenString(CameraFileStream& stream, std::string& error, std::string& target) {
  std::string text = stream.GetParenString();
  if (!Checked(stream, error)) return false;
  target = text;
  return true;
}

// Decoding works in place on the local text and only after the stream check, so a failed read
// never reaches ConvertEscapeCodes or the target.
bool ReadParenEscaped(CameraFileStream& stream, std::string& error, std::string& target) {
  std::string text = stream.GetParenEscapedString();
  if (!Checked(stream, error)) return false;
  ConvertEscapeCodes(text, false);
  target = text;
  return true;
}

bool WriteParenInt(CameraFileStream& stream, const char* keyword, std::int32_t value, std::string& error,
                   bool hexadecimal) {
  return Written(stream.PutKeywordValue(keyword, IntegerText(value, hexadecimal)), stream, error);
}

bool WriteParenFloat(CameraFileStream& stream, const char* keyword, double value, std::string& error) {
  return Written(stream.PutKeywordValue(keyword, CFormatGeneral(value, 24)), stream, error);
}

// The text goes out exactly as given; raw text that needs escape codes belongs in
// WriteParenEscaped, which codes it and then calls this function.
bool WriteParenString(CameraFileStream& stream, const char* keyword, const std::string& text, std::string& error) {
  return Written(stream.PutKeywordValue(keyword, text), stream, error);
}

bool WriteParenEscaped(CameraFileStream& stream, const char* keyword, const std::string& raw, std::string& error) {
  return WriteParenString(stream, keyword, EscapeParenText(raw), error);
}

bool WriteBlockBegin(CameraFileStream& stream, const char* keyword, const std::string* parameter,
                     std::string& error) {
  // The && chain stops at the first part that fails, so no brace follows a keyword or parameter
  // that could not be written, and Written then fetches the stream's text for that failure.
  return Written(stream.PutString(keyword, false) && (!parameter || stream.PutParenString(*parameter, false)) &&
                     stream.PutBlockBegin(),
                 stream, error);
}

bool WriteBlockEnd(CameraFileStream& stream, std::string& error) {
  return Written(stream.PutBlockEnd(), stream, error);
}
