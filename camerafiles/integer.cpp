#include "integer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "action.h"
#include "clocale.h"
#include "stream.h"

namespace {

std::string LinePrefix(const char* kind, CameraFileStream& stream) {
  return std::string(kind) + " on line " + stream.CurrentLineStr() + " of the camera file.  ";
}

// Rounds to `precision` decimals exactly as printing with that many decimals
// and reading the text back does. A negative precision prints six decimals,
// as the formatter does; past 1100 decimals every double prints exactly, so
// larger precisions are cut there and the text stays of bounded size.
double RoundAsFormatted(double value, int precision) {
  if (precision > 1100) precision = 1100;
  CLocaleScope c;
  const int length = std::snprintf(nullptr, 0, "%.*f", precision, value);
  if (length < 0) return value;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", precision, value);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

// ---- display ---------------------------------------------------------------

CameraValueInteger::ValueIntegerDisplay::ValueIntegerDisplay()
    : errorText_("CameraValueInteger::ValueIntegerDisplay::ValueIntegerDisplay default constructor") {
  InitParser();
}

CameraValueInteger::ValueIntegerDisplay::ValueIntegerDisplay(const ValueIntegerDisplay& other)
    : valid_(other.valid_),
      errorText_(other.errorText_),
      multiplier_(other.multiplier_),
      offset_(other.offset_),
      precision_(other.precision_),
      units_(other.units_),
      addFirst_(other.addFirst_),
      offsetSeen_(other.offsetSeen_),
      multiplierSeen_(other.multiplierSeen_) {
  InitParser();
}

CameraValueInteger::ValueIntegerDisplay& CameraValueInteger::ValueIntegerDisplay::operator=(
    const ValueIntegerDisplay& other) {
  valid_ = other.valid_;
  errorText_ = other.errorText_;
  multiplier_ = other.multiplier_;
  offset_ = other.offset_;
  precision_ = other.precision_;
  units_ = other.units_;
  addFirst_ = other.addFirst_;
  offsetSeen_ = other.offsetSeen_;
  multiplierSeen_ = other.multiplierSeen_;
  return *this;
}

CameraValueInteger::ValueIntegerDisplay::~ValueIntegerDisplay() { ClassKeywords<ValueIntegerDisplay>::Release(); }

void CameraValueInteger::ValueIntegerDisplay::FillKeywords(KeywordTable<ValueIntegerDisplay>& table) {
  table["MULTIPLIER"] = &ValueIntegerDisplay::Keyword_Multiplier;
  table["OFFSET"] = &ValueIntegerDisplay::Keyword_Offset;
  table["PRECISION"] = &ValueIntegerDisplay::Keyword_Precision;
  table["UNITS"] = &ValueIntegerDisplay::Keyword_Units;
}

void CameraValueInteger::ValueIntegerDisplay::InitParser() {
  ClassKeywords<ValueIntegerDisplay>::Acquire(&FillKeywords);
}

void CameraValueInteger::ValueIntegerDisplay::InitFromStream(CameraFileStream& stream) { valid_ = Parse(stream); }

bool CameraValueInteger::ValueIntegerDisplay::Parse(CameraFileStream& stream) {
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  if (token != "{") {
    errorText_ = LinePrefix("Parse error", stream) + "The Value Display definition" +
                 " must start with an open brace, not '" + token + "'.";
    return false;
  }
  for (;;) {
    std::string upper;
    token = stream.GetNextToken(upper);
    if (stream.IsError() || stream.IsEOF()) {
      errorText_ = stream.ErrorString();
      return false;
    }
    if (token == "}") return true;
    KeywordHandler<ValueIntegerDisplay> handler = ClassKeywords<ValueIntegerDisplay>::Find(upper);
    if (!handler) {
      errorText_ = LinePrefix("Parse error", stream) + "The token '" + token + "' is not expected.";
      return false;
    }
    if (!(this->*handler)(upper, stream, errorText_, false)) return false;
  }
}

// The order of Multiplier and Offset in the file decides the formula: an
// offset read before the multiplier is added first.
bool CameraValueInteger::ValueIntegerDisplay::Keyword_Multiplier(const std::string&, CameraFileStream& stream,
                                                                 std::string& error, bool write) {
  if (write) {
    if (stream.PutString("Multiplier", false) && stream.PutParenFloat(multiplier_, true)) return true;
    error = stream.ErrorString();
    return false;
  }
  const double value = stream.GetParenFloat();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  multiplier_ = value;
  addFirst_ = offsetSeen_;
  multiplierSeen_ = true;
  return true;
}

bool CameraValueInteger::ValueIntegerDisplay::Keyword_Offset(const std::string&, CameraFileStream& stream,
                                                             std::string& error, bool write) {
  if (write) {
    if (stream.PutString("Offset", false) && stream.PutParenFloat(offset_, true)) return true;
    error = stream.ErrorString();
    return false;
  }
  const double value = stream.GetParenFloat();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  offset_ = value;
  addFirst_ = !multiplierSeen_;
  offsetSeen_ = true;
  return true;
}

bool CameraValueInteger::ValueIntegerDisplay::Keyword_Precision(const std::string&, CameraFileStream& stream,
                                                                std::string& error, bool write) {
  if (write) {
    if (stream.PutString("Precision", false) && stream.PutParenInt(precision_, false, true)) return true;
    error = stream.ErrorString();
    return false;
  }
  const int value = stream.GetParenInt();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  precision_ = value;
  return true;
}

bool CameraValueInteger::ValueIntegerDisplay::Keyword_Units(const std::string&, CameraFileStream& stream,
                                                            std::string& error, bool write) {
  if (write) {
    if (stream.PutString("Units", false) && stream.PutParenString(units_, true)) return true;
    error = stream.ErrorString();
    return false;
  }
  std::string value = stream.GetParenString();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  units_ = value;
  return true;
}

bool CameraValueInteger::ValueIntegerDisplay::WriteObject(CameraFileStream& stream, std::string& error) {
  if (!stream.PutString("Display", false) || !stream.PutBlockBegin()) {
    error = stream.ErrorString();
    return false;
  }
  // Written in the order that reads back to the same formula.
  const KeywordHandler<ValueIntegerDisplay> order[] = {
      addFirst_ ? &ValueIntegerDisplay::Keyword_Offset : &ValueIntegerDisplay::Keyword_Multiplier,
      addFirst_ ? &ValueIntegerDisplay::Keyword_Multiplier : &ValueIntegerDisplay::Keyword_Offset,
      &ValueIntegerDisplay::Keyword_Precision,
      &ValueIntegerDisplay::Keyword_Units,
  };
  for (auto handler : order)
    if (!(this->*handler)(std::string(), stream, error, true)) return false;
  if (!stream.PutBlockEnd()) {
    error = stream.ErrorString();
    return false;
  }
  return true;
}

// ---- value -----------------------------------------------------------------

CameraValueInteger::CameraValueInteger(CameraFileStream& stream, CameraFileVersionEnum version, bool insideIntList)
    : insideIntList_(insideIntList) {
  kind_ = 1;
  version_ = version;
  InitParser();
  valid_ = Parse(stream);
}

CameraValueInteger::CameraValueInteger() {
  errorText_ = "CameraValueInteger::CameraValueInteger default constructor.";
  InitParser();
}

CameraValueInteger::CameraValueInteger(const CameraValueInteger& other) : CameraValue(other) {
  InitParser();
  CopyFrom(other);
}

CameraValueInteger& CameraValueInteger::operator=(const CameraValueInteger& other) {
  if (this == &other) return *this;
  CameraValue::operator=(other);
  DeleteMembers();
  CopyFrom(other);
  return *this;
}

CameraValueInteger::~CameraValueInteger() {
  DeleteMembers();
  ClassKeywords<CameraValueInteger>::Release();
}

void CameraValueInteger::CopyFrom(const CameraValueInteger& other) {
  minimum_ = other.minimum_;
  maximum_ = other.maximum_;
  increment_ = other.increment_;
  current_ = other.current_;
  default_ = other.default_;
  display_ = other.display_;
  insideIntList_ = other.insideIntList_;
  if (other.actions_) {
    actions_ = new (std::nothrow) std::vector<CameraAction*>;
    if (actions_) {
      for (CameraAction* action : *other.actions_)
        if (CameraAction* copy = action->clone()) actions_->push_back(copy);
    }
  }
}

void CameraValueInteger::DeleteMembers() {
  if (!actions_) return;
  for (CameraAction* action : *actions_) delete action;
  delete actions_;
  actions_ = nullptr;
}

CameraValue* CameraValueInteger::clone() const { return new (std::nothrow) CameraValueInteger(*this); }

void CameraValueInteger::FillKeywords(KeywordTable<CameraValueInteger>& table) {
  table["MIN"] = &CameraValueInteger::Keyword_Min;
  table["MAX"] = &CameraValueInteger::Keyword_Max;
  table["INCREMENT"] = &CameraValueInteger::Keyword_Increment;
  table["DISPLAY"] = &CameraValueInteger::Keyword_Display;
  table["DEFAULT"] = &CameraValueInteger::Keyword_Default;
  table["CURRENT"] = &CameraValueInteger::Keyword_Current;
  table["ACTION"] = &CameraValueInteger::Keyword_Action;
}

void CameraValueInteger::InitParser() { ClassKeywords<CameraValueInteger>::Acquire(&FillKeywords); }

bool CameraValueInteger::Parse(CameraFileStream& stream) {
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  if (token != "{") {
    errorText_ = LinePrefix("Parse error", stream) + "The Value definition" +
                 " must start with an open brace, not '" + token + "'.";
    return false;
  }
  for (;;) {
    std::string upper;
    token = stream.GetNextToken(upper);
    if (stream.IsError() || stream.IsEOF()) {
      errorText_ = stream.ErrorString();
      return false;
    }
    if (token == "}") return true;
    if (KeywordHandler<CameraValueInteger> handler = ClassKeywords<CameraValueInteger>::Find(upper)) {
      if (!(this->*handler)(upper, stream, errorText_, false)) return false;
      continue;
    }
    // Not ours: the base reports it (or handles a keyword it knows).
    stream.PutBackLastToken();
    if (!CameraValue::Parse(stream)) return false;
  }
}

bool CameraValueInteger::ReadBound(CameraFileStream& stream, std::string& error, std::int32_t& target) {
  const int value = stream.GetParenInt();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  target = value;
  return true;
}

// Default and Current are tested against the bounds read so far, so Min, Max
// and Increment come first in a file; the writer puts them there.
bool CameraValueInteger::ReadChosen(const char* spelled, CameraFileStream& stream, std::string& error,
                                    std::int32_t& target) {
  if (insideIntList_) {
    error = LinePrefix("Error", stream) + "The keyword " + spelled + " is not" +
            " allowed inside of an Integer section of a Value(IntList)" +
            " definition.  This keyword must appear outside of the" + " Integer section.";
    return false;
  }
  const int value = stream.GetParenInt();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (!IsValidValue(value)) {
    error = LinePrefix("Error", stream) + "The " + spelled + " Value" + " is not valid for this Integer.";
    return false;
  }
  target = value;
  return true;
}

bool CameraValueInteger::WriteNumber(const char* spelled, std::int32_t value, CameraFileStream& stream,
                                     std::string& error) {
  if (stream.PutString(spelled, false) && stream.PutParenInt(value, false, true)) return true;
  error = stream.ErrorString();
  return false;
}

bool CameraValueInteger::Keyword_Min(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return write ? WriteNumber("Min", minimum_, stream, error) : ReadBound(stream, error, minimum_);
}

bool CameraValueInteger::Keyword_Max(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return write ? WriteNumber("Max", maximum_, stream, error) : ReadBound(stream, error, maximum_);
}

bool CameraValueInteger::Keyword_Increment(const std::string&, CameraFileStream& stream, std::string& error,
                                           bool write) {
  return write ? WriteNumber("Increment", increment_, stream, error) : ReadBound(stream, error, increment_);
}

bool CameraValueInteger::Keyword_Default(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  return write ? WriteNumber("Default", default_, stream, error) : ReadChosen("Default", stream, error, default_);
}

bool CameraValueInteger::Keyword_Current(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  return write ? WriteNumber("Current", current_, stream, error) : ReadChosen("Current", stream, error, current_);
}

bool CameraValueInteger::Keyword_Display(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  if (write) return display_.IsValid() ? display_.WriteObject(stream, error) : true;
  display_.InitFromStream(stream);
  if (!display_.IsValid()) {
    error = display_.GetErrorMessage();
    return false;
  }
  return true;
}

bool CameraValueInteger::Keyword_Action(const std::string&, CameraFileStream& stream, std::string& error,
                                        bool write) {
  if (write) {
    if (actions_)
      for (CameraAction* action : *actions_)
        if (!action->WriteObject(stream, error)) return false;
    return true;
  }
  if (!actions_) {
    actions_ = new (std::nothrow) std::vector<CameraAction*>;
    if (!actions_) {
      error = "Can't allocate memory for the action list.";
      return false;
    }
  }
  CameraAction* action = CameraAction::CreateFromStream(stream, error, version_);
  if (!action) return false;
  actions_->push_back(action);
  return true;
}

bool CameraValueInteger::WriteObject(CameraFileStream& stream, std::string& error) {
  if (!CameraValue::WriteObject(stream, error)) return false;
  const KeywordHandler<CameraValueInteger> order[] = {
      &CameraValueInteger::Keyword_Min,     &CameraValueInteger::Keyword_Max,
      &CameraValueInteger::Keyword_Increment, &CameraValueInteger::Keyword_Display,
      &CameraValueInteger::Keyword_Default, &CameraValueInteger::Keyword_Current,
      &CameraValueInteger::Keyword_Action,
  };
  for (auto handler : order)
    if (!(this->*handler)(std::string(), stream, error, true)) return false;
  if (!stream.PutBlockEnd()) {
    error = stream.ErrorString();
    return false;
  }
  return true;
}

// ---- numbers ---------------------------------------------------------------

double CameraValueInteger::MakeUserNumber(int internal) const {
  const double v = internal;
  return display_.AddFirst() ? (v + DisplayOffset()) * DisplayMultiplier() : v * DisplayMultiplier() + DisplayOffset();
}

int CameraValueInteger::MakeInternalNumber(double user) const {
  const double m = DisplayMultiplier();
  const double o = DisplayOffset();
  const double y = display_.AddFirst() ? user / m - o : (user - o) / m;
  const double rounded = std::floor(y + 0.5);
  // Out of range, or no number at all (a multiplier of 0), gives the
  // smallest integer as the processor's conversion does; a file cannot give
  // that number as a bound, so no value accepts it.
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) return INT32_MIN;
  return static_cast<int>(rounded);
}

bool CameraValueInteger::IsValidValue(int value) const {
  if (value < minimum_ || value > maximum_) return false;
  // Multiples of the increment counted from zero, by truncating division.
  return increment_ == 0 || static_cast<std::int64_t>(value) % increment_ == 0;
}

bool CameraValueInteger::IsValidUserValue(double value, int& internal) const {
  internal = MakeInternalNumber(value);
  return IsValidValue(internal);
}

bool CameraValueInteger::SetCurrentValue(double value) {
  int internal;
  if (!IsValidUserValue(RoundAsFormatted(value, display_.GetPrecision()), internal)) return false;
  current_ = internal;
  return true;
}

// The clamps do not test the multiple rule: a clamp may leave current on a
// bound that is not a multiple of the increment.
double CameraValueInteger::IncrementValue() {
  const std::int64_t next = static_cast<std::int64_t>(current_) + increment_;
  current_ = next > maximum_ ? maximum_ : next < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(next);
  return MakeUserNumber(current_);
}

double CameraValueInteger::DecrementValue() {
  const std::int64_t next = static_cast<std::int64_t>(current_) - increment_;
  current_ = next < minimum_ ? minimum_ : next > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(next);
  return MakeUserNumber(current_);
}

double CameraValueInteger::Reset() {
  current_ = default_;
  return MakeUserNumber(current_);
}
