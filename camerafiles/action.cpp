/*
 * Reads, holds and writes the actions of a camera file. CameraAction::CreateFromStream reads the
 * parenthesised kind that follows the word Action, then constructs the matching class, whose
 * constructor reads the body and records the outcome in valid_ and errorText_. Clock and serial
 * actions leave their bodies to keyword handlers that serve both directions, reading or writing
 * according to the write flag, while the interface action delegates to a VyraInterfaceInfo. A
 * delay or timeout at its default is left out on writing, because reading starts from the same
 * default.
 */
#include "action.h"

#include <new>

#include "interfaceinfo.h"
#include "keywordio.h"
#include "kinds.h"
#include "stream.h"

CameraAction::~CameraAction() = default;

// The word Action must already be consumed. Each early return sets error and gives null, and an
// action is constructed only after the closing paren, so the constructors start at the body.
CameraAction* CameraAction::CreateFromStream(CameraFileStream& stream, std::string& error,
                                             CameraFileVersionEnum version) {
  // A function rather than a string, so that the line number is the stream's position when the
  // error is made, not at entry.
  const auto prefix = [&stream] { return "Parse error on line " + stream.CurrentLineStr(); };

  if (stream.GetNextToken() != "(") {
    error = prefix() + " of the camera file.  The keyword 'Action' must be followed by an open paren.";
    return nullptr;
  }
  std::string upper;
  // This overload also gives the token in upper case: upper chooses the kind, so 'clock' and
  // 'Clock' mean the same, while kind keeps the file's spelling for messages.
  const std::string kind = stream.GetNextToken(upper);
  if (stream.IsError()) {
    error = stream.ErrorString();
    return nullptr;
  }

  CameraAction* action = nullptr;
  if (upper == "CLOCK" || upper == "SERIAL" || upper == "PG") {
    if (stream.GetNextToken() != ")") {
      const char* spelled = upper == "CLOCK" ? "Clock" : upper == "SERIAL" ? "Serial" : "PG";
      error = prefix() + " of the camera file.  The keyword 'Action(" + spelled + ")' must be" +
              " terminated by a close paren.";
      return nullptr;
    }
    // The maker is looked up at run time, so a kind whose name is accepted above can still have no
    // reader; that ends as an error with no action made.
    CameraFileKinds::ActionMaker maker = CameraFileKinds::FindActionMaker(upper);
    if (!maker) {
      error = prefix() + " of the camera file.  Actions of the kind '" + kind + "' are not supported.";
      return nullptr;
    }
    action = maker(stream, version);
  } else if (upper == "INTERFACE") {
    if (stream.GetNextToken() != ",") {
      error = prefix() + " of the camera file.  The keyword 'Action(Interface' must be" +
              " followed by a comma and the name of an interface." + " .";
      return nullptr;
    }
    // name receives the upper-case form, which the CameraActionInterface constructor expects.
    std::string name;
    stream.GetNextToken(name);
    if (stream.IsError()) {
      error = stream.ErrorString();
      return nullptr;
    }
    if (stream.GetNextToken() != ")") {
      error = prefix() + " of the camera file.  The keyword 'Action(Interface' must be" +
              " terminated by a close paren.";
      return nullptr;
    }
    // Files of version 4.00 name the section of both digital boards "2874".
    if (version == CameraFileVersion400 && name == "2874") name = "DIGITAL";
    action = new (std::nothrow) CameraActionInterface(stream, name, version);
  } else {
    error = prefix() + " of the camera file.  The keyword 'Action' is followed" + " by an unknown parameter, '" +
            kind + "'." + " The parameter should be Clock, Serial, PG, or Interface.";
    return nullptr;
  }

  // Reached with null after a failed allocation, with an object whose body failed to parse, or
  // with a valid one; the caller is given only a valid one.
  return KeepIfValid(action, "Couldn't allocate a CameraAction object.", error);
}

CameraActionInterface::CameraActionInterface() {
  errorText_ = "CameraActionInterface::CameraActionInterface default constructor.";
}

CameraActionInterface::CameraActionInterface(CameraFileStream& stream, std::string& interfaceName,
                                             CameraFileVersionEnum version)
    : version_(version) {
  actionType_ = CameraActionInterfaceType;
  // version_ is already set by the initializer list, which matters because Parse passes it on to
  // the section reader.
  valid_ = Parse(stream, interfaceName);
}

// Defaulted here and not in the header, because action.h only forward-declares VyraInterfaceInfo
// and copying or destroying its owner needs the complete type.
CameraActionInterface::CameraActionInterface(const CameraActionInterface& other) = default;
CameraActionInterface& CameraActionInterface::operator=(const CameraActionInterface& other) = default;
CameraActionInterface::~CameraActionInterface() = default;

CameraAction* CameraActionInterface::clone() const { return new (std::nothrow) CameraActionInterface(*this); }

bool CameraActionInterface::Parse(CameraFileStream& stream, std::string& interfaceName) {
  // reset takes over the new section, or null when reading failed, so the pointer itself gives the
  // result and errorText_ the reason. The last argument asks for a full read, not a header-only
  // one.
  interfaceInfo_.reset(VyraInterfaceInfo::CreateFromStream(stream, errorText_, version_, &interfaceName, false));
  return static_cast<bool>(interfaceInfo_);
}

bool CameraActionInterface::WriteObject(CameraFileStream& stream, std::string& error) {
  if (!interfaceInfo_) return true;
  if (!stream.PutString("Action", false) || !stream.PutString(" (Interface, ", false)) {
    error = stream.ErrorString();
    return false;
  }
  // Only the opening of the entry has been written so far; the section's own writer has to supply
  // the interface name, the closing paren and the body.
  return interfaceInfo_->WriteObject(stream, error, true);
}

bool CameraActionInterface::UpdateInterfaceObject(VyraInterfaceInfo* target) const {
  if (!interfaceInfo_ || !target) return false;
  // Board types are compared as bit sets, so a section meant for several boards reaches each of
  // them through one shared bit.
  if ((interfaceInfo_->GetInterfaceType() & target->GetInterfaceType()) == 0) return false;
  return target->UpdateFromObject(interfaceInfo_.get());
}

// ---- clock -----------------------------------------------------------------

CameraActionClock::CameraActionClock() { errorText_ = "CameraActionClock::CameraActionClock default constructor."; }

CameraActionClock::CameraActionClock(CameraFileStream& stream, CameraFileVersionEnum version) : version_(version) {
  actionType_ = CameraActionClockType;
  valid_ = Parse(stream);
}

CameraAction* CameraActionClock::clone() const { return new (std::nothrow) CameraActionClock(*this); }

void CameraActionClock::FillKeywords(KeywordTable<CameraActionClock>& table) {
  table["FREQUENCY"] = &CameraActionClock::Keyword_Frequency;
  table["VALUEFREQUENCY"] = &CameraActionClock::Keyword_ValueFrequency;
}

bool CameraActionClock::Parse(CameraFileStream& stream) {
  return ParseKeywordBlock(*this, "Action", stream, errorText_);
}

bool CameraActionClock::WriteObject(CameraFileStream& stream, std::string& error) {
  const std::string kind = "Clock";
  return WriteKeywordBlock(*this, keywords_.Table(), "Action", &kind, stream, error);
}

// A later Frequency or ValueFrequency overrides an earlier one.
bool CameraActionClock::Keyword_Frequency(const std::string&, CameraFileStream& stream, std::string& error,
                                          bool write) {
  if (write) {
    // Both handlers are in the table that WriteObject passes on, so each checks the flag, and the
    // one not in force succeeds without output.
    if (useValueFrequency_) return true;
    return WriteParenFloat(stream, "Frequency", frequency_, error);
  }
  // The flag changes only after a good read, so a failed Frequency leaves the earlier choice in
  // force.
  if (!ReadParenFloat(stream, error, frequency_)) return false;
  useValueFrequency_ = false;
  return true;
}

bool CameraActionClock::Keyword_ValueFrequency(const std::string&, CameraFileStream& stream, std::string& error,
                                               bool write) {
  if (write) {
    if (!useValueFrequency_) return true;
    if (stream.PutString("ValueFrequency", true)) return true;
    error = stream.ErrorString();
    return false;
  }
  useValueFrequency_ = true;
  return true;
}

// ---- serial ----------------------------------------------------------------

CameraActionSerial::CameraActionSerial() {
  errorText_ = "CameraActionSerial::CameraActionSerial default constructor.";
}

CameraActionSerial::CameraActionSerial(CameraFileStream& stream, CameraFileVersionEnum version) : version_(version) {
  actionType_ = CameraActionSerialType;
  valid_ = Parse(stream);
}

CameraAction* CameraActionSerial::clone() const { return new (std::nothrow) CameraActionSerial(*this); }

void CameraActionSerial::FillKeywords(KeywordTable<CameraActionSerial>& table) {
  table["COMMAND"] = &CameraActionSerial::Keyword_Command;
  table["DELAY"] = &CameraActionSerial::Keyword_Delay;
  table["RESPONSE"] = &CameraActionSerial::Keyword_Response;
  table["TIMEOUT"] = &CameraActionSerial::Keyword_Timeout;
}

bool CameraActionSerial::Parse(CameraFileStream& stream) {
  return ParseKeywordBlock(*this, "Action", stream, errorText_);
}

bool CameraActionSerial::WriteObject(CameraFileStream& stream, std::string& error) {
  const std::string kind = "Serial";
  return WriteKeywordBlock(*this, keywords_.Table(), "Action", &kind, stream, error);
}

bool CameraActionSerial::Keyword_Command(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  return write ? WriteParenEscaped(stream, "Command", command_, error) : ReadParenEscaped(stream, error, command_);
}

bool CameraActionSerial::Keyword_Response(const std::string&, CameraFileStream& stream, std::string& error,
                                          bool write) {
  return write ? WriteParenEscaped(stream, "Response", response_, error)
               : ReadParenEscaped(stream, error, response_);
}

namespace {

// Milliseconds are kept unsigned and written as the signed number with the
// same bits, which reads back unchanged.
bool ReadMilliseconds(CameraFileStream& stream, std::string& error, std::uint32_t& target) {
  std::int32_t value;
  if (!ReadParenInt(stream, error, value)) return false;
  target = static_cast<std::uint32_t>(value);
  return true;
}

bool WriteMilliseconds(const char* spelled, std::uint32_t value, CameraFileStream& stream, std::string& error) {
  // For example, 3000000000 is written as -1294967296, which ReadMilliseconds converts back to
  // 3000000000.
  return WriteParenInt(stream, spelled, static_cast<std::int32_t>(value), error);
}

}  // namespace

bool CameraActionSerial::Keyword_Delay(const std::string&, CameraFileStream& stream, std::string& error,
                                       bool write) {
  if (!write) return ReadMilliseconds(stream, error, delay_);
  // Zero is the member's initial value, so an absent Delay reads back as the same setting.
  return delay_ == 0 ? true : WriteMilliseconds("Delay", delay_, stream, error);
}

bool CameraActionSerial::Keyword_Timeout(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  if (!write) return ReadMilliseconds(stream, error, timeout_);
  // Only the default of 2000 is left out; a Timeout of 0 differs from it and is written.
  return timeout_ == kDefaultTimeout ? true : WriteMilliseconds("Timeout", timeout_, stream, error);
}
