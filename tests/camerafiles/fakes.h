// Small section kinds for the tests: the serial action belongs to another
// class, so the tests register this stand-in to drive the camera object's
// dispatch and round trips of reset and pattern programs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "action.h"
#include "kinds.h"
#include "stream.h"

namespace camtest {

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

// Registers the stand-in kinds for the life of a test and puts the built-in
// ones back afterwards.
class FakeKinds {
 public:
  FakeKinds() : saved_(CameraFileKinds::FindActionMaker("SERIAL")) {
    CameraFileKinds::SetActionMaker("SERIAL", &MakeFakeSerial);
  }
  ~FakeKinds() { CameraFileKinds::SetActionMaker("SERIAL", saved_); }

 private:
  CameraFileKinds::ActionMaker saved_;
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

// Writes one section alone to "out.cam" in the folder: the written text with
// LF line ends, or the writer's error when the write fails (*written, when
// given, says which).
template <class Section>
std::string WriteSectionText(const TempFolder& folder, Section& section, bool expectOk = true,
                             bool* written = nullptr) {
  const std::string path = folder.File("out.cam");
  std::string error;
  bool ok;
  {
    CameraFileStream out(path, CameraFileStream::Write);
    ok = section.WriteObject(out, error, false);
  }
  EXPECT_EQ(ok, expectOk) << error;
  if (written) *written = ok;
  return ok ? Unix(ReadAll(path)) : error;
}

}  // namespace camtest
