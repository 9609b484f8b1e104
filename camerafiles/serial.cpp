#include "serial.h"

#include "stream.h"

namespace {

std::string ParseError(const CameraFileStream& stream) {
  return "Parse error on line " + stream.CurrentLineStr() + " of the camera file.  ";
}

constexpr std::int32_t kBaudRates[] = {300, 600, 1200, 1800, 2000, 2400, 3600, 4800, 7200, 9600, 19200, 38400, 56000};

constexpr std::uint8_t kDTRLow = 0x01;
constexpr std::uint8_t kRTSLow = 0x02;

bool WriteNumber(CameraFileStream& stream, const char* keyword, std::int32_t value, std::string& error) {
  if (stream.PutString(keyword, false) && stream.PutParenInt(value, false, true)) return true;
  error = stream.ErrorString();
  return false;
}

// Reads one parenthesised number into value; false with the stream's text.
bool ReadNumber(CameraFileStream& stream, std::int32_t& value, std::string& error) {
  const int number = stream.GetParenInt();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  value = number;
  return true;
}

}  // namespace

VyraSerialInterface::VyraSerialInterface(CameraFileStream& stream, CameraFileVersionEnum version)
    : fileVersion_(version) {
  InitParser();
  valid_ = Parse(stream);
}

VyraSerialInterface::VyraSerialInterface() : errorText_("VyraSerialInterface: default constructor.") {
  InitParser();
}

VyraSerialInterface::VyraSerialInterface(const VyraSerialInterface& other)
    : valid_(other.valid_),
      errorText_(other.errorText_),
      fileVersion_(other.fileVersion_),
      baudRate_(other.baudRate_),
      dataBits_(other.dataBits_),
      stopBits_(other.stopBits_),
      parity_(other.parity_),
      termChars_(other.termChars_),
      staticLinesInUse_(other.staticLinesInUse_),
      staticLines_(other.staticLines_) {
  InitParser();
}

VyraSerialInterface& VyraSerialInterface::operator=(const VyraSerialInterface& other) {
  valid_ = other.valid_;
  errorText_ = other.errorText_;
  fileVersion_ = other.fileVersion_;
  baudRate_ = other.baudRate_;
  dataBits_ = other.dataBits_;
  stopBits_ = other.stopBits_;
  parity_ = other.parity_;
  termChars_ = other.termChars_;
  staticLinesInUse_ = other.staticLinesInUse_;
  staticLines_ = other.staticLines_;
  return *this;
}

VyraSerialInterface::~VyraSerialInterface() { ClassKeywords<VyraSerialInterface>::Release(); }

void VyraSerialInterface::FillKeywords(KeywordTable<VyraSerialInterface>& table) {
  table["BAUD"] = &VyraSerialInterface::Keyword_Baud;
  table["DATABITS"] = &VyraSerialInterface::Keyword_Databits;
  table["DTR"] = &VyraSerialInterface::Keyword_DTR;
  table["PARITY"] = &VyraSerialInterface::Keyword_Parity;
  table["RTS"] = &VyraSerialInterface::Keyword_RTS;
  table["STOPBITS"] = &VyraSerialInterface::Keyword_Stopbits;
  table["TERMCHARS"] = &VyraSerialInterface::Keyword_TermChars;
}

void VyraSerialInterface::InitParser() { ClassKeywords<VyraSerialInterface>::Acquire(&FillKeywords); }

bool VyraSerialInterface::Parse(CameraFileStream& stream) {
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  if (token != "{") {
    errorText_ = ParseError(stream) + "The Serial definition must start with an open brace, not '" + token + "'.";
    return false;
  }
  for (;;) {
    std::string upper;
    token = stream.GetNextToken(upper);
    if (stream.IsError()) {
      errorText_ = stream.ErrorString();
      return false;
    }
    if (token == "}") return true;
    KeywordHandler<VyraSerialInterface> handler = ClassKeywords<VyraSerialInterface>::Find(upper);
    if (!handler) {
      errorText_ = ParseError(stream) + "The token '" + token + "' is not expected.";
      return false;
    }
    if (!(this->*handler)(upper, stream, errorText_, false)) return false;
  }
}

bool VyraSerialInterface::WriteObject(CameraFileStream& stream, std::string& error) {
  if (!stream.PutString("Serial", false) || !stream.PutBlockBegin()) {
    error = stream.ErrorString();
    return false;
  }
  for (const auto& [key, handler] : ClassKeywords<VyraSerialInterface>::Table())
    if (!(this->*handler)(key, stream, error, true)) return false;
  if (!stream.PutBlockEnd()) {
    error = stream.ErrorString();
    return false;
  }
  return true;
}

// A refused number stays stored: the object is not valid then anyway, and
// its owner discards it.

bool VyraSerialInterface::Keyword_Baud(const std::string&, CameraFileStream& stream, std::string& error,
                                       bool write) {
  if (write) return WriteNumber(stream, "Baud", baudRate_, error);
  if (!ReadNumber(stream, baudRate_, error)) return false;
  for (std::int32_t rate : kBaudRates)
    if (rate == baudRate_) return true;
  error = ParseError(stream) + "The serial baud rate '" + std::to_string(baudRate_) + "' is not a valid rate.";
  return false;
}

bool VyraSerialInterface::Keyword_Databits(const std::string&, CameraFileStream& stream, std::string& error,
                                           bool write) {
  if (write) return WriteNumber(stream, "Databits", dataBits_, error);
  if (!ReadNumber(stream, dataBits_, error)) return false;
  if (dataBits_ >= 5 && dataBits_ <= 8) return true;
  error = ParseError(stream) + "The serial databits '" + std::to_string(dataBits_) + "' is not a valid value.";
  return false;
}

bool VyraSerialInterface::Keyword_Stopbits(const std::string&, CameraFileStream& stream, std::string& error,
                                           bool write) {
  if (write) return WriteNumber(stream, "Stopbits", stopBits_, error);
  if (!ReadNumber(stream, stopBits_, error)) return false;
  if (stopBits_ == 1 || stopBits_ == 2) return true;
  error = ParseError(stream) + "The serial stopbits '" + std::to_string(stopBits_) + "' is not a valid value.";
  return false;
}

bool VyraSerialInterface::Keyword_Parity(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  if (write) {
    const char* letter = parity_ == SerialParityNone  ? "N"
                         : parity_ == SerialParityOdd ? "O"
                         : parity_ == SerialParityEven ? "E"
                                                       : nullptr;
    if (!letter) {
      error = "Can't save the serial information.  Unknown parity.";
      return false;
    }
    if (stream.PutString("Parity", false) && stream.PutParenString(letter, true)) return true;
    error = stream.ErrorString();
    return false;
  }
  const std::string text = stream.GetParenString();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  const std::string upper = UpperCase(text);
  if (upper == "N") {
    parity_ = SerialParityNone;
  } else if (upper == "O") {
    parity_ = SerialParityOdd;
  } else if (upper == "E") {
    parity_ = SerialParityEven;
  } else {
    error = ParseError(stream) + "The serial parity '" + text + "' is not a valid value.";
    return false;
  }
  return true;
}

bool VyraSerialInterface::Keyword_TermChars(const std::string&, CameraFileStream& stream, std::string& error,
                                            bool write) {
  if (write) {
    std::string coded = termChars_;
    ConvertEscapeCodes(coded, true);
    if (stream.PutString("TermChars", false) && stream.PutParenString(coded, true)) return true;
    error = stream.ErrorString();
    return false;
  }
  std::string text = stream.GetParenString();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  ConvertEscapeCodes(text, false);
  termChars_ = text;
  return true;
}

bool VyraSerialInterface::StaticLine(const char* name, std::uint8_t bit, CameraFileStream& stream,
                                     std::string& error, bool write) {
  const std::string spelled(name);
  if (write) {
    if (!staticLinesInUse_) return true;
    if (stream.PutString(spelled, false) && stream.PutString(" (", false) &&
        stream.PutString((staticLines_ & bit) ? "Low" : "High", false) && stream.PutString(")", true))
      return true;
    error = stream.ErrorString();
    return false;
  }
  const std::string expected = "The keyword '" + spelled + "' must be followed by a polarity. ";
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != "(") {
    error = ParseError(stream) + expected + "(no opening paren)";
    return false;
  }
  const SignalPolarityEnum polarity = stream.GetSignalPolarity();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  token = stream.GetNextToken();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != ")") {
    error = ParseError(stream) + expected + "(no closing paren)";
    return false;
  }
  if (polarity == SignalPolarityLow) {
    staticLines_ |= bit;
  } else if (polarity == SignalPolarityHigh) {
    staticLines_ &= static_cast<std::uint8_t>(~bit);
  } else {
    error = ParseError(stream) + "The " + spelled + " keyword must be followed by Low or High.";
    return false;
  }
  staticLinesInUse_ = true;
  return true;
}

bool VyraSerialInterface::Keyword_DTR(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return StaticLine("DTR", kDTRLow, stream, error, write);
}

bool VyraSerialInterface::Keyword_RTS(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return StaticLine("RTS", kRTSLow, stream, error, write);
}
