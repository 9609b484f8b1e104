/*
 * Reads and writes the Serial block of a camera file, with one handler per keyword that works in
 * both directions according to its write flag. Construction from a stream runs the shared block
 * parser, which works on this object and reports through its error text; the result is kept as the
 * valid flag. WriteObject hands the same keyword table to the shared block writer. The baud, data
 * bits and stop bits handlers check their value after reading it, while DTR and RTS share one
 * routine and one byte of state.
 */
#include "serial.h"

#include "keywordio.h"
#include "stream.h"

namespace {

// A rate must equal one of these entries exactly; nothing is rounded to a neighbour, so 9600 is
// taken and 14400 is refused.
constexpr std::int32_t kBaudRates[] = {300, 600, 1200, 1800, 2000, 2400, 3600, 4800, 7200, 9600, 19200, 38400, 56000};

// These masks are also the layout of the byte that UseStaticLines gives its callers, so changing
// one changes what they see.
constexpr std::uint8_t kDTRLow = 0x01;
constexpr std::uint8_t kRTSLow = 0x02;

// A block may leave the rate, data bits or stop bits out, which leaves them 0;
// 0 is not a value the reader takes, so it is left out in turn and the block
// reads back as it was read.
bool WriteNumber(CameraFileStream& stream, const char* keyword, std::int32_t value, std::string& error) {
  return value == 0 ? true : WriteParenInt(stream, keyword, value, error);
}

}  // namespace

VyraSerialInterface::VyraSerialInterface(CameraFileStream& stream, CameraFileVersionEnum version)
    : fileVersion_(version) {
  // Parse has to run in the body. The fields declared after valid_ get their default values after
  // it, so a call from the initializer list would have its parsed settings overwritten with those
  // defaults.
  valid_ = Parse(stream);
}

VyraSerialInterface::VyraSerialInterface() : errorText_("VyraSerialInterface: default constructor.") {}

// A new keyword needs an entry here and a handler that both reads and writes it. The keys are
// upper case; the spelling that goes into the file, such as Baud for BAUD, comes from the handler.
void VyraSerialInterface::FillKeywords(KeywordTable<VyraSerialInterface>& table) {
  table["BAUD"] = &VyraSerialInterface::Keyword_Baud;
  table["DATABITS"] = &VyraSerialInterface::Keyword_Databits;
  table["DTR"] = &VyraSerialInterface::Keyword_DTR;
  table["PARITY"] = &VyraSerialInterface::Keyword_Parity;
  table["RTS"] = &VyraSerialInterface::Keyword_RTS;
  table["STOPBITS"] = &VyraSerialInterface::Keyword_Stopbits;
  table["TERMCHARS"] = &VyraSerialInterface::Keyword_TermChars;
}

bool VyraSerialInterface::Parse(CameraFileStream& stream) {
  return ParseKeywordBlock(*this, "Serial", stream, errorText_);
}

bool VyraSerialInterface::WriteObject(CameraFileStream& stream, std::string& error) {
  return WriteKeywordBlock(*this, keywords_.Table(), "Serial", nullptr, stream, error);
}

// A refused number stays stored: the object is not valid then anyway, and
// its owner discards it.

bool VyraSerialInterface::Keyword_Baud(const std::string&, CameraFileStream& stream, std::string& error,
                                       bool write) {
  if (write) return WriteNumber(stream, "Baud", baudRate_, error);
  if (!ReadParenInt(stream, error, baudRate_)) return false;
  for (std::int32_t rate : kBaudRates)
    if (rate == baudRate_) return true;
  error = LinePrefix(stream) + "The serial baud rate '" + std::to_string(baudRate_) + "' is not a valid rate.";
  return false;
}

bool VyraSerialInterface::Keyword_Databits(const std::string&, CameraFileStream& stream, std::string& error,
                                           bool write) {
  if (write) return WriteNumber(stream, "Databits", dataBits_, error);
  if (!ReadParenInt(stream, error, dataBits_)) return false;
  if (dataBits_ >= 5 && dataBits_ <= 8) return true;
  error = LinePrefix(stream) + "The serial databits '" + std::to_string(dataBits_) + "' is not a valid value.";
  return false;
}

bool VyraSerialInterface::Keyword_Stopbits(const std::string&, CameraFileStream& stream, std::string& error,
                                           bool write) {
  if (write) return WriteNumber(stream, "Stopbits", stopBits_, error);
  if (!ReadParenInt(stream, error, stopBits_)) return false;
  if (stopBits_ == 1 || stopBits_ == 2) return true;
  error = LinePrefix(stream) + "The serial stopbits '" + std::to_string(stopBits_) + "' is not a valid value.";
  return false;
}

bool VyraSerialInterface::Keyword_Parity(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  if (write) {
    // Parity starts as SerialParityNone, so a block that left the keyword out is written with
    // Parity N. A value outside the enum gives a null letter and fails the write.
    const char* letter = parity_ == SerialParityNone  ? "N"
                         : parity_ == SerialParityOdd ? "O"
                         : parity_ == SerialParityEven ? "E"
                                                       : nullptr;
    if (!letter) {
      error = "Can't save the serial information.  Unknown parity.";
      return false;
    }
    return WriteParenString(stream, "Parity", letter, error);
  }
  std::string text;
  if (!ReadParenString(stream, error, text)) return false;
  // Either case is accepted, so n and N both mean no parity, while the error message quotes the
  // text as it was read.
  const std::string upper = UpperCase(text);
  if (upper == "N") {
    parity_ = SerialParityNone;
  } else if (upper == "O") {
    parity_ = SerialParityOdd;
  } else if (upper == "E") {
    parity_ = SerialParityEven;
  } else {
    error = LinePrefix(stream) + "The serial parity '" + text + "' is not a valid value.";
    return false;
  }
  return true;
}

bool VyraSerialInterface::Keyword_TermChars(const std::string&, CameraFileStream& stream, std::string& error,
                                            bool write) {
  return write ? WriteParenEscaped(stream, "TermChars", termChars_, error)
               : ReadParenEscaped(stream, error, termChars_);
}

// The two fields change only after the closing paren has been read and the polarity is known to be
// Low or High, so a refused keyword leaves the earlier line states as they were.
bool VyraSerialInterface::StaticLine(const char* name, std::uint8_t bit, CameraFileStream& stream,
                                     std::string& error, bool write) {
  const std::string spelled(name);
  if (write) {
    // One flag covers both lines. A block with only RTS (Low) stores 0x02 and sets the flag, so it
    // is written with DTR (High) as well as RTS (Low); with neither keyword read, both are left
    // out.
    if (!staticLinesInUse_) return true;
    if (stream.PutString(spelled, false) && stream.PutString(" (", false) &&
        stream.PutString((staticLines_ & bit) ? "Low" : "High", false) && stream.PutString(")", true))
      return true;
    error = stream.ErrorString();
    return false;
  }
  const std::string expected = "The keyword '" + spelled + "' must be followed by a polarity. ";
  std::string token = stream.GetNextToken();
  // The stream's own error is tested before the token is compared, so a read failure is not
  // reported as a missing paren.
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != "(") {
    error = LinePrefix(stream) + expected + "(no opening paren)";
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
    error = LinePrefix(stream) + expected + "(no closing paren)";
    return false;
  }
  if (polarity == SignalPolarityLow) {
    staticLines_ |= bit;
  } else if (polarity == SignalPolarityHigh) {
    // The complement is computed as an int, so the cast brings it back to one byte: for DTR the
    // mask is 0xFE, which clears bit 0 and keeps the RTS bit.
    staticLines_ &= static_cast<std::uint8_t>(~bit);
  } else {
    error = LinePrefix(stream) + "The " + spelled + " keyword must be followed by Low or High.";
    return false;
  }
  // High leaves its bit clear, just as an unread line does, so this flag is what tells an explicit
  // High from no setting at all.
  staticLinesInUse_ = true;
  return true;
}

bool VyraSerialInterface::Keyword_DTR(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return StaticLine("DTR", kDTRLow, stream, error, write);
}

bool VyraSerialInterface::Keyword_RTS(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return StaticLine("RTS", kRTSLow, stream, error, write);
}
