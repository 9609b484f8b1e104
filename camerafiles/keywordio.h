// Reading and writing keyword entries, shared by every camera-file class:
// brace blocks whose keywords go through a class's keyword table, and single
// ‘Keyword (value)’ entries. Every function returns false with the reason in
// error; a stream failure gives the stream's own text. Internal to the
// camera-file classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "keywords.h"
#include "stream.h"

// "<kind> on line N of the camera file.  ", the head of every message that
// names a place in the file.
std::string LinePrefix(const CameraFileStream& stream, const char* kind = "Parse error");

// ‘(value)’ after a keyword. The target changes only when the read succeeds.
bool ReadParenInt(CameraFileStream& stream, std::string& error, std::int32_t& target);
bool ReadParenFloat(CameraFileStream& stream, std::string& error, double& target);
bool ReadParenString(CameraFileStream& stream, std::string& error, std::string& target);
// An escape-coded text (serial commands, responses, termination characters),
// decoded to raw bytes.
bool ReadParenEscaped(CameraFileStream& stream, std::string& error, std::string& target);

// ‘Keyword (value)’ and the line end.
bool WriteParenInt(CameraFileStream& stream, const char* keyword, std::int32_t value, std::string& error,
                   bool hexadecimal = false);
bool WriteParenFloat(CameraFileStream& stream, const char* keyword, double value, std::string& error);
bool WriteParenString(CameraFileStream& stream, const char* keyword, const std::string& text, std::string& error);
// The raw text escape-coded, so that ReadParenEscaped gives it back.
bool WriteParenEscaped(CameraFileStream& stream, const char* keyword, const std::string& raw, std::string& error);

// ‘Keyword {’, or ‘Keyword (parameter) {’ when parameter is not null.
bool WriteBlockBegin(CameraFileStream& stream, const char* keyword, const std::string* parameter, std::string& error);
bool WriteBlockEnd(CameraFileStream& stream, std::string& error);

// Reads "{" and the keywords of table until "}". A token that the table does
// not hold goes to unknown(token), which reads or refuses it. `name` names the
// block in the message for a missing brace: "The <name> definition must start
// with an open brace, ...".
template <class C, class Unknown>
bool ParseKeywordBlock(C& object, const KeywordTable<C>& table, const char* name, CameraFileStream& stream,
                       std::string& error, Unknown unknown) {
  std::string_view token;
  stream.NextToken(&token, nullptr);
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != "{") {
    error = LinePrefix(stream) + "The " + name + " definition must start with an open brace, not '" +
            std::string(token) + "'.";
    return false;
  }
  for (;;) {
    stream.NextToken(&token, nullptr);
    // The stream stops at the end of the file with its error set.
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    if (token.size() == 1 && token[0] == '}') return true;
    const auto* entry = table.FindUpper(token, stream.UpperTable());
    if (!entry) {
      if (!unknown(std::string(token))) return false;
      continue;
    }
    if (!(object.*(entry->second))(entry->first, stream, error, false)) return false;
  }
}

// The same with the class's own table; a keyword it does not hold is refused.
template <class C>
bool ParseKeywordBlock(C& object, const char* name, CameraFileStream& stream, std::string& error) {
  return ParseKeywordBlock(object, ClassKeywords<C>::Table(), name, stream, error, [&](const std::string& token) {
    error = LinePrefix(stream) + "The token '" + token + "' is not expected.";
    return false;
  });
}

// The same with the class's own table; a keyword it does not hold is put
// back for the base class's reader, which reads or refuses it.
template <class C, class BaseParse>
bool ParseKeywordBlockOrBase(C& object, const char* name, CameraFileStream& stream, std::string& error,
                             BaseParse baseParse) {
  return ParseKeywordBlock(object, ClassKeywords<C>::Table(), name, stream, error, [&](const std::string&) {
    stream.PutBackLastToken();
    return baseParse();
  });
}

// Every handler of the table, in key order, writing.
template <class C>
bool WriteKeywords(C& object, const KeywordTable<C>& table, CameraFileStream& stream, std::string& error) {
  for (const auto& [key, handler] : table)
    if (!(object.*handler)(key, stream, error, true)) return false;
  return true;
}

// The given handlers in the given order, writing.
template <class C, std::size_t N>
bool WriteKeywords(C& object, const KeywordHandler<C> (&order)[N], CameraFileStream& stream, std::string& error) {
  for (KeywordHandler<C> handler : order)
    if (!(object.*handler)(std::string(), stream, error, true)) return false;
  return true;
}

// ‘Keyword [(parameter)] {’, the table's keywords in key order, "}".
template <class C>
bool WriteKeywordBlock(C& object, const KeywordTable<C>& table, const char* keyword, const std::string* parameter,
                       CameraFileStream& stream, std::string& error) {
  return WriteBlockBegin(stream, keyword, parameter, error) && WriteKeywords(object, table, stream, error) &&
         WriteBlockEnd(stream, error);
}

// A newly read object, owned by the caller: kept when it is valid, else
// deleted with its reason in error; noMemory is the text when it could not
// be made at all.
template <class T>
T* KeepIfValid(T* made, const char* noMemory, std::string& error) {
  std::unique_ptr<T> object(made);
  if (!object) {
    error = noMemory;
    return nullptr;
  }
  if (!object->IsValid()) {
    error = object->GetErrorMessage();
    return nullptr;
  }
  return object.release();
}
