// Small section kinds for the tests: the interface-information sections and
// the serial action belong to other classes, so the tests register these
// stand-ins to drive the camera object's dispatch, upgrades and round trips.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "action.h"
#include "interfaceinfo.h"
#include "kinds.h"
#include "stream.h"

namespace camtest {

// A digital section that knows BitDepth, BinaryThreshold and empty Tap
// blocks, written as "InterfaceInfo (type) { ... }".
class FakeSection : public Vyra287xInterfaceInfo {
 public:
  FakeSection(CameraFileStream& stream, imgItypeEnum type, CameraFileVersionEnum version, bool partial) {
    interfaceType_ = type;
    fileVersion_ = version;
    partial_ = partial;
    valid_ = partial ? stream.SkipMatchingBraces() : Parse(stream);
  }
  FakeSection(const FakeSection&) = default;
  VyraInterfaceInfo* clone() const override { return new FakeSection(*this); }
  bool ChangeType(imgItypeEnum type) override {
    if (!(type & kDigitalItypeMask)) return false;
    interfaceType_ = type;
    return true;
  }
  bool WriteObject(CameraFileStream& s, std::string& error, bool headerWritten) override {
    if (partial_) {
      error = "Cannot save a partial object.";
      return false;
    }
    const char* word = interfaceType_ == 32 ? "2872" : interfaceType_ == 64 ? "2874" : "Digital";
    bool ok = (headerWritten || (s.PutString("InterfaceInfo", false) && s.PutString(" (", false))) &&
              s.PutString(std::string(word) + ")", false) && s.PutBlockBegin();
    if (ok && binaryThresholdInUse_)
      ok = s.PutString("BinaryThreshold", false) &&
           s.PutString(" (" + std::to_string(binaryThresholdLow_) + ", " + std::to_string(binaryThresholdHigh_) + ")",
                       true);
    if (ok && bitDepthInUse_) ok = s.PutString("BitDepth", false) && s.PutParenInt(static_cast<int>(bitDepth_), false, true);
    for (int tap = 0; ok && tap < 4; ++tap)
      if (activeTapMask_ & (1u << tap))
        ok = s.PutString("Tap", false) && s.PutParenInt(tap, false, false) && s.PutBlockBegin() && s.PutBlockEnd();
    ok = ok && s.PutBlockEnd();
    if (!ok) error = s.ErrorString();
    return ok;
  }
  bool UpdateFromObject(VyraInterfaceInfo* other) override {
    if (!(other->GetInterfaceType() & interfaceType_)) return false;
    if (other->UseBitDepth()) {
      bitDepthInUse_ = true;
      bitDepth_ = other->GetBitDepth();
    }
    if (other->UseBinaryThreshold()) other->GetBinaryThreshold(binaryThresholdLow_, binaryThresholdHigh_), binaryThresholdInUse_ = true;
    return true;
  }

 private:
  bool Parse(CameraFileStream& s) {
    if (s.GetNextToken() != "{") return Fail(s, "section without brace");
    for (;;) {
      std::string upper;
      s.GetNextToken(upper);
      if (s.IsError()) return Fail(s, s.ErrorString());
      if (upper == "}") return true;
      if (upper == "BITDEPTH") {
        bitDepth_ = static_cast<std::uint32_t>(s.GetParenInt());
        bitDepthInUse_ = true;
      } else if (upper == "BINARYTHRESHOLD") {
        s.GetNextToken();
        binaryThresholdLow_ = static_cast<std::uint32_t>(s.GetInt());
        s.GetNextToken();
        binaryThresholdHigh_ = static_cast<std::uint32_t>(s.GetInt());
        s.GetNextToken();
        binaryThresholdInUse_ = true;
      } else if (upper == "TAP") {
        const int tap = s.GetParenInt();
        if (s.IsError() || !s.SkipMatchingBraces()) return Fail(s, s.ErrorString());
        activeTapMask_ |= 1u << (tap & 3);
        ++numberOfTaps_;
        tapsInUse_ = true;
      } else {
        return Fail(s, "fake section: unknown '" + upper + "'");
      }
      if (s.IsError()) return Fail(s, s.ErrorString());
    }
  }
  bool Fail(CameraFileStream&, const std::string& text) {
    errorText_ = text;
    return false;
  }
};

inline VyraInterfaceInfo* ReadFakeSection(CameraFileStream& stream, std::string& error, CameraFileVersionEnum version,
                                          const std::string* typeWord, bool partial) {
  const std::string word = typeWord ? *typeWord : UpperCase(stream.GetParenString());
  if (stream.IsError()) {
    error = stream.ErrorString();
    return nullptr;
  }
  const imgItypeEnum type = word == "2872" ? 32 : word == "2874" ? 64 : word == "DIGITAL" ? 96 : 0;
  if (!type) {
    error = "fake section: type " + word;
    return nullptr;
  }
  auto* section = new FakeSection(stream, type, version, partial);
  if (!section->IsValid()) {
    error = section->GetErrorMessage();
    delete section;
    return nullptr;
  }
  return section;
}

// A serial action that keeps only its Command, escape-coded in the file.
class FakeSerial : public CameraAction {
 public:
  FakeSerial(CameraFileStream& s, CameraFileVersionEnum) {
    actionType_ = CameraActionSerialType;
    valid_ = Parse(s);
  }
  CameraAction* clone() const override { return new FakeSerial(*this); }
  bool WriteObject(CameraFileStream& s, std::string& error) override {
    std::string coded = command;
    ConvertEscapeCodes(coded, true);
    const bool ok = s.PutString("Action", false) && s.PutParenString("Serial", false) && s.PutBlockBegin() &&
                    s.PutString("Command", false) && s.PutParenString(coded, true) &&
                    s.PutString("Response", false) && s.PutParenString("", true) && s.PutBlockEnd();
    if (!ok) error = s.ErrorString();
    return ok;
  }
  std::string command;

 private:
  bool Parse(CameraFileStream& s) {
    if (s.GetNextToken() != "{") {
      errorText_ = "fake serial: no brace";
      return false;
    }
    for (;;) {
      std::string upper;
      s.GetNextToken(upper);
      if (s.IsError()) {
        errorText_ = s.ErrorString();
        return false;
      }
      if (upper == "}") return true;
      if (upper == "RESPONSE") {
        s.GetParenString();
        continue;
      }
      if (upper != "COMMAND") {
        errorText_ = "fake serial: unknown '" + upper + "'";
        return false;
      }
      command = s.GetParenString();
      ConvertEscapeCodes(command, false);
    }
  }
};

inline CameraAction* MakeFakeSerial(CameraFileStream& s, CameraFileVersionEnum v) { return new FakeSerial(s, v); }

// Registers the stand-in kinds for the life of a test.
class FakeKinds {
 public:
  FakeKinds() {
    CameraFileKinds::SetInterfaceInfoReader(&ReadFakeSection);
    CameraFileKinds::SetActionMaker("SERIAL", &MakeFakeSerial);
  }
  ~FakeKinds() {
    CameraFileKinds::SetInterfaceInfoReader(nullptr);
    CameraFileKinds::SetActionMaker("SERIAL", nullptr);
  }
};

// A temporary folder of the test's own, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "camtest-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text with every CR LF pair turned into a line feed.
inline std::string Unix(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace camtest
