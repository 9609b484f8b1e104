#include "integer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "action.h"
#include "actionlist.h"
#include "cnumbers.h"
#include "keywordio.h"
#include "stream.h"
#include "x87.h"

namespace {

// Rounds to `precision` decimals exactly as printing with that many decimals
// and reading the text back does. A negative precision prints six decimals,
// as the formatter does; past 1100 decimals every double prints exactly, so
// larger precisions are cut there and the text stays of bounded size.
double RoundAsFormatted(double value, int precision) {
  const std::string text = CFormatFixed(value, precision > 1100 ? 1100 : precision);
  if (text.empty()) return value;
  return CTextToDouble(text.c_str(), nullptr);
}

}  // namespace

// ---- display ---------------------------------------------------------------

CameraValueInteger::ValueIntegerDisplay::ValueIntegerDisplay() = default;

void CameraValueInteger::ValueIntegerDisplay::FillKeywords(KeywordTable<ValueIntegerDisplay>& table) {
  table["MULTIPLIER"] = &ValueIntegerDisplay::Keyword_Multiplier;
  table["OFFSET"] = &ValueIntegerDisplay::Keyword_Offset;
  table["PRECISION"] = &ValueIntegerDisplay::Keyword_Precision;
  table["UNITS"] = &ValueIntegerDisplay::Keyword_Units;
}

void CameraValueInteger::ValueIntegerDisplay::InitFromStream(CameraFileStream& stream) { valid_ = Parse(stream); }

bool CameraValueInteger::ValueIntegerDisplay::Parse(CameraFileStream& stream) {
  return ParseKeywordBlock(*this, "Value Display", stream, errorText_);
}

// The order of Multiplier and Offset in the file decides the formula: an
// offset read before the multiplier is added first.
bool CameraValueInteger::ValueIntegerDisplay::Keyword_Multiplier(const std::string&, CameraFileStream& stream,
                                                                 std::string& error, bool write) {
  if (write) {
    return WriteParenFloat(stream, "Multiplier", multiplier_, error);
  }
  if (!ReadParenFloat(stream, error, multiplier_)) return false;
  addFirst_ = offsetSeen_;
  multiplierSeen_ = true;
  return true;
}

bool CameraValueInteger::ValueIntegerDisplay::Keyword_Offset(const std::string&, CameraFileStream& stream,
                                                             std::string& error, bool write) {
  if (write) {
    return WriteParenFloat(stream, "Offset", offset_, error);
  }
  if (!ReadParenFloat(stream, error, offset_)) return false;
  addFirst_ = !multiplierSeen_;
  offsetSeen_ = true;
  return true;
}

bool CameraValueInteger::ValueIntegerDisplay::Keyword_Precision(const std::string&, CameraFileStream& stream,
                                                                std::string& error, bool write) {
  return write ? WriteParenInt(stream, "Precision", precision_, error) : ReadParenInt(stream, error, precision_);
}

bool CameraValueInteger::ValueIntegerDisplay::Keyword_Units(const std::string&, CameraFileStream& stream,
                                                            std::string& error, bool write) {
  return write ? WriteParenString(stream, "Units", units_, error) : ReadParenString(stream, error, units_);
}

bool CameraValueInteger::ValueIntegerDisplay::WriteObject(CameraFileStream& stream, std::string& error) {
  // Written in the order that reads back to the same formula.
  const KeywordHandler<ValueIntegerDisplay> order[] = {
      addFirst_ ? &ValueIntegerDisplay::Keyword_Offset : &ValueIntegerDisplay::Keyword_Multiplier,
      addFirst_ ? &ValueIntegerDisplay::Keyword_Multiplier : &ValueIntegerDisplay::Keyword_Offset,
      &ValueIntegerDisplay::Keyword_Precision,
      &ValueIntegerDisplay::Keyword_Units,
  };
  return WriteBlockBegin(stream, "Display", nullptr, error) && WriteKeywords(*this, order, stream, error) &&
         WriteBlockEnd(stream, error);
}

// ---- value -----------------------------------------------------------------

CameraValueInteger::CameraValueInteger(CameraFileStream& stream, CameraFileVersionEnum version, bool insideIntList)
    : insideIntList_(insideIntList) {
  kind_ = 1;
  version_ = version;
  valid_ = Parse(stream);
}

CameraValueInteger::CameraValueInteger() {
  errorText_ = "CameraValueInteger::CameraValueInteger default constructor.";
}

CameraValueInteger::CameraValueInteger(const CameraValueInteger& other) = default;
CameraValueInteger& CameraValueInteger::operator=(const CameraValueInteger& other) = default;
CameraValueInteger::~CameraValueInteger() = default;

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

// A keyword that is not ours goes to the base, which reports it (or reads a
// keyword it knows).
bool CameraValueInteger::Parse(CameraFileStream& stream) {
  return ParseKeywordBlockOrBase(*this, "Value", stream, errorText_, [&] { return CameraValue::Parse(stream); });
}

// Default and Current are tested against the bounds read so far, so Min, Max
// and Increment come first in a file; the writer puts them there.
bool CameraValueInteger::ReadChosen(const char* spelled, CameraFileStream& stream, std::string& error,
                                    std::int32_t& target) {
  if (insideIntList_) {
    error = LinePrefix(stream, "Error") + "The keyword " + spelled + " is not" +
            " allowed inside of an Integer section of a Value(IntList)" +
            " definition.  This keyword must appear outside of the" + " Integer section.";
    return false;
  }
  std::int32_t value;
  if (!ReadParenInt(stream, error, value)) return false;
  if (!IsValidValue(value)) {
    error = LinePrefix(stream, "Error") + "The " + spelled + " Value" + " is not valid for this Integer.";
    return false;
  }
  target = value;
  return true;
}

bool CameraValueInteger::Keyword_Min(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return write ? WriteParenInt(stream, "Min", minimum_, error) : ReadParenInt(stream, error, minimum_);
}

bool CameraValueInteger::Keyword_Max(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return write ? WriteParenInt(stream, "Max", maximum_, error) : ReadParenInt(stream, error, maximum_);
}

bool CameraValueInteger::Keyword_Increment(const std::string&, CameraFileStream& stream, std::string& error,
                                           bool write) {
  return write ? WriteParenInt(stream, "Increment", increment_, error) : ReadParenInt(stream, error, increment_);
}

// A default or current number that the bounds refuse was never set (the
// reader stores only accepted ones; it is still the starting 0): writing it
// would give a file that does not load, so it is left out and reads back as
// the same 0.
bool CameraValueInteger::WriteChosen(const char* spelled, std::int32_t value, CameraFileStream& stream,
                                     std::string& error) {
  return IsValidValue(value) ? WriteParenInt(stream, spelled, value, error) : true;
}

bool CameraValueInteger::Keyword_Default(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  return write ? WriteChosen("Default", default_, stream, error) : ReadChosen("Default", stream, error, default_);
}

bool CameraValueInteger::Keyword_Current(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  return write ? WriteChosen("Current", current_, stream, error) : ReadChosen("Current", stream, error, current_);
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
  return write ? WriteActionList(CurrentActions(), stream, error) : ReadActionInto(actions_, stream, error, version_);
}

bool CameraValueInteger::WriteObject(CameraFileStream& stream, std::string& error) {
  if (insideIntList_) {
    // The Integer section of an integer-or-list value: ‘Integer {’, and no
    // Default or Current, which that value writes itself.
    if (!WriteBlockBegin(stream, "Integer", nullptr, error)) return false;
  } else if (!CameraValue::WriteObject(stream, error)) {
    return false;
  }
  const KeywordHandler<CameraValueInteger> order[] = {
      &CameraValueInteger::Keyword_Min,     &CameraValueInteger::Keyword_Max,
      &CameraValueInteger::Keyword_Increment, &CameraValueInteger::Keyword_Display,
      &CameraValueInteger::Keyword_Default, &CameraValueInteger::Keyword_Current,
      &CameraValueInteger::Keyword_Action,
  };
  for (auto handler : order) {
    if (insideIntList_ &&
        (handler == &CameraValueInteger::Keyword_Default || handler == &CameraValueInteger::Keyword_Current))
      continue;
    if (!(this->*handler)(std::string(), stream, error, true)) return false;
  }
  return WriteBlockEnd(stream, error);
}

// ---- numbers ---------------------------------------------------------------

// The result is stored as a double: kept wider in a register, one value
// could give two user numbers (on two calls, or read back from a file).
double CameraValueInteger::MakeUserNumber(int internal) const {
  const double v = internal;
  return kxplat::x87::Stored(display_.AddFirst() ? (v + DisplayOffset()) * DisplayMultiplier()
                                                 : v * DisplayMultiplier() + DisplayOffset());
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

bool CameraValueInteger::SetDefaultInternalValue(int value) {
  if (!IsValidValue(value)) return false;
  default_ = value;
  return true;
}

bool CameraValueInteger::SetCurrentInternalValue(int value) {
  if (!IsValidValue(value)) return false;
  current_ = value;
  return true;
}

double CameraValueInteger::Reset() {
  current_ = default_;
  return MakeUserNumber(current_);
}
