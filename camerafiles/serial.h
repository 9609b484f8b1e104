// The settings of a digital camera's serial control line: the Serial block of
// a digital interface section. Read from its own brace block, written back in
// the order of the keyword table.
#pragma once

#include <cstdint>
#include <string>

#include "camtypes.h"
#include "keywords.h"

class CameraFileStream;

enum SerialParityEnum : std::int32_t {
  SerialParityNone = 1,
  SerialParityOdd = 2,
  SerialParityEven = 3,
};

class VYRACAM_API VyraSerialInterface {
 public:
  // Reads the block that follows the keyword "Serial".
  VyraSerialInterface(CameraFileStream& stream, CameraFileVersionEnum version);
  VyraSerialInterface();

  std::int32_t GetBaudRate() const { return baudRate_; }
  std::int32_t GetDatabits() const { return dataBits_; }
  std::int32_t GetStopbits() const { return stopBits_; }
  SerialParityEnum GetParity() const { return parity_; }
  // Decoded: the raw characters that end a camera's answer.
  std::string GetTermChars() const { return termChars_; }
  // Bit 0 set: DTR held low; bit 1 set: RTS held low; a clear bit is high.
  bool UseStaticLines(std::uint8_t& states) const {
    states = staticLines_;
    return staticLinesInUse_;
  }
  bool IsValid() const { return valid_; }
  std::string GetErrorMessage() const { return errorText_; }

  // The whole section: "Serial", the block and its keywords.
  bool WriteObject(CameraFileStream& stream, std::string& error);

  bool Keyword_Baud(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Databits(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Parity(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Stopbits(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_TermChars(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_DTR(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_RTS(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);

 private:
  bool Parse(CameraFileStream& stream);
  bool StaticLine(const char* name, std::uint8_t bit, CameraFileStream& stream, std::string& error, bool write);
  static void FillKeywords(KeywordTable<VyraSerialInterface>& table);

  KeywordShare<VyraSerialInterface, &VyraSerialInterface::FillKeywords> keywords_;
  bool valid_ = false;
  std::string errorText_;
  [[maybe_unused]] CameraFileVersionEnum fileVersion_ = CameraFileVersionNone;
  std::int32_t baudRate_ = 0;
  std::int32_t dataBits_ = 0;
  std::int32_t stopBits_ = 0;
  SerialParityEnum parity_ = SerialParityNone;
  std::string termChars_;
  bool staticLinesInUse_ = false;
  std::uint8_t staticLines_ = 0;
};
