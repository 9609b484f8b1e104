// The integer-or-list value; its syntax is described with the class.
#include <new>

#include "integer.h"
#include "keywordio.h"
#include "list.h"
#include "stream.h"

// Reads the value's whole block from the stream during construction: valid_ takes the result of
// Parse, and a failed read leaves its reason in errorText_.
CameraValueIntList::CameraValueIntList(CameraFileStream& stream, CameraFileVersionEnum version) {
  kind_ = 3;
  // Must be set before Parse runs, because the Integer and Name handlers pass version_ on to the
  // parts they construct.
  version_ = version;
  valid_ = Parse(stream);
}

CameraValueIntList::CameraValueIntList() {
  errorText_ = "CameraValueIntList::CameraValueIntList default constructor.";
}

// A part that fails to copy stays null in the copy.
CameraValueIntList::CameraValueIntList(const CameraValueIntList& other) = default;
CameraValueIntList& CameraValueIntList::operator=(const CameraValueIntList& other) = default;
CameraValueIntList::~CameraValueIntList() = default;

// Gives null when there is no memory for the new object, so the result needs a check; otherwise
// the caller owns the copy.
CameraValue* CameraValueIntList::clone() const { return new (std::nothrow) CameraValueIntList(*this); }

// Keys must be in upper case, since the block reader compares them with the token's upper-case
// form and would not find a key holding a lower-case letter. A keyword left out of this table goes
// to CameraValue::Parse instead.
void CameraValueIntList::FillKeywords(KeywordTable<CameraValueIntList>& table) {
  table["INTEGER"] = &CameraValueIntList::Keyword_Integer;
  table["NAME"] = &CameraValueIntList::Keyword_Name;
  table["DEFAULTINT"] = &CameraValueIntList::Keyword_DefaultInt;
  table["DEFAULTLIST"] = &CameraValueIntList::Keyword_DefaultList;
  table["CURRENTINT"] = &CameraValueIntList::Keyword_CurrentInt;
  table["CURRENTLIST"] = &CameraValueIntList::Keyword_CurrentList;
}

// The handlers fill the parts and settings while the block is read, and the choice of the current
// part is settled after the closing brace. With no Current keyword, a block with both parts or
// with neither counts as integer, and one with only a Name section counts as list.
bool CameraValueIntList::Parse(CameraFileStream& stream) {
  if (!ParseKeywordBlockOrBase(*this, "Value", stream, errorText_, [&] { return CameraValue::Parse(stream); }))
    return false;
  // Without a Current keyword the integer is current when there is one.
  if (!currentGiven_) currentIsInteger_ = integer_ || !list_;
  return true;
}

bool CameraValueIntList::Keyword_Integer(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  // An absent part writes nothing and still counts as success, so WriteObject can call this
  // handler without asking whether the part exists.
  if (write) return integer_ ? integer_->WriteObject(stream, error) : true;
  if (integer_) {
    error = LinePrefix(stream, "Error") + "The keyword 'Integer' has already" +
            " been defined for this Attribute.  Only one Integer is" + " allowed in an IntList Value.";
    return false;
  }
  // The part's constructor does the reading. KeepIfValid deletes a part that failed and puts its
  // reason in error, so integer_ ends up either valid or null, and null makes the handler stop the
  // reading of the block.
  integer_.reset(KeepIfValid(new (std::nothrow) CameraValueInteger(stream, version_, true),
                             "Couldn't allocate a CameraValueInteger object.", error));
  return static_cast<bool>(integer_);
}

bool CameraValueIntList::Keyword_Name(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) return list_ ? list_->WriteObject(stream, error) : true;
  // A second Name is refused before any of its section is read, so the first list stays as it was.
  if (list_) {
    error = LinePrefix(stream, "Error") + "The keyword 'Name' has already" +
            " been defined for this Attribute.  Only one List is" + " allowed in an IntList Value.";
    return false;
  }
  list_.reset(KeepIfValid(new (std::nothrow) CameraValueList(stream, version_, true),
                          "Couldn't allocate a CameraValueList object.", error));
  return static_cast<bool>(list_);
}

// Serves both integer keywords. For DefaultInt (7) it reads 7, requires an Integer section read
// earlier, and offers 7 to SetDefaultInternalValue; CurrentInt (7) goes to SetCurrentInternalValue
// and also makes the integer the current part. The integer decides whether the value is accepted.
bool CameraValueIntList::ReadIntSetting(const char* spelled, bool current, CameraFileStream& stream,
                                        std::string& error) {
  std::int32_t value;
  if (!ReadParenInt(stream, error, value)) return false;
  if (!integer_) {
    error = LinePrefix(stream, "Error") + "The keyword '" + spelled +
            "' must follow the Integer section of an IntList Value.";
    return false;
  }
  if (!(current ? integer_->SetCurrentInternalValue(value) : integer_->SetDefaultInternalValue(value))) {
    error = LinePrefix(stream, "Error") + "The " + spelled + " Value is not valid for this Integer.";
    return false;
  }
  // Reached only once the integer has accepted the value. currentGiven_ keeps Parse from applying
  // its fallback, while a later CurrentList can still turn currentIsInteger_ off again.
  if (current) {
    currentIsInteger_ = true;
    currentGiven_ = true;
  }
  return true;
}

bool CameraValueIntList::ReadListSetting(const char* spelled, bool current, CameraFileStream& stream,
                                         std::string& error) {
  std::string name;
  if (!ReadParenString(stream, error, name)) return false;
  std::string canonical;
  // Testing list_ first keeps the call off a null pointer, and it means that a setting placed
  // before the Name section is refused with the same message as a name the list does not accept.
  if (!list_ || !list_->IsValidValue(name, canonical)) {
    error = LinePrefix(stream, "Error") + "The " + spelled + " Value is not valid for this List.";
    return false;
  }
  if (current) {
    // The list keeps the form that IsValidValue put in canonical, not the text as it was read.
    list_->current_ = canonical;
    currentIsInteger_ = false;
    currentGiven_ = true;
  } else {
    list_->default_ = canonical;
  }
  return true;
}

namespace {

// ‘keyword (n)’ when the integer holds a value it accepts. A value it does
// not accept was never set (the reader stores only accepted ones), and
// leaving it out reads back the same.
bool WriteIntSetting(const char* spelled, const CameraValueInteger* integer, bool current, CameraFileStream& stream,
                     std::string& error) {
  if (!integer) return true;
  int value;
  if (current)
    integer->GetCurrentInternalValue(value);
  else
    integer->GetDefaultInternalValue(value);
  return integer->IsValidInternalValue(value) ? WriteParenInt(stream, spelled, value, error) : true;
}

}  // namespace

bool CameraValueIntList::Keyword_DefaultInt(const std::string&, CameraFileStream& stream, std::string& error,
                                            bool write) {
  // The spelling is passed as a literal because the keyword argument cannot supply it: it is the
  // upper-case key when reading and an empty string when WriteObject calls.
  return write ? WriteIntSetting("DefaultInt", integer_.get(), false, stream, error)
               : ReadIntSetting("DefaultInt", false, stream, error);
}

bool CameraValueIntList::Keyword_CurrentInt(const std::string&, CameraFileStream& stream, std::string& error,
                                            bool write) {
  return write ? WriteIntSetting("CurrentInt", integer_.get(), true, stream, error)
               : ReadIntSetting("CurrentInt", true, stream, error);
}

bool CameraValueIntList::Keyword_DefaultList(const std::string&, CameraFileStream& stream, std::string& error,
                                             bool write) {
  if (!write) return ReadListSetting("DefaultList", false, stream, error);
  return list_ ? list_->WriteChosen("DefaultList", list_->default_, stream, error) : true;
}

bool CameraValueIntList::Keyword_CurrentList(const std::string&, CameraFileStream& stream, std::string& error,
                                             bool write) {
  if (!write) return ReadListSetting("CurrentList", true, stream, error);
  return list_ ? list_->WriteChosen("CurrentList", list_->current_, stream, error) : true;
}

bool CameraValueIntList::WriteObject(CameraFileStream& stream, std::string& error) {
  if (!CameraValue::WriteObject(stream, error)) return false;
  // The later of the two Current keywords decides which part is current,
  // so the current part's keyword goes last.
  using Self = CameraValueIntList;
  // With the integer current, CurrentList is written first and CurrentInt second, so reading ends
  // with currentIsInteger_ true; with the list current the two change places.
  const KeywordHandler<Self> currentFirst = currentIsInteger_ ? &Self::Keyword_CurrentList : &Self::Keyword_CurrentInt;
  const KeywordHandler<Self> currentLast = currentIsInteger_ ? &Self::Keyword_CurrentInt : &Self::Keyword_CurrentList;
  // Table order would not do here: it puts CURRENTINT and DEFAULTINT ahead of INTEGER, and the
  // reader refuses a setting whose part has not been read yet. Both parts therefore come before
  // all four settings.
  const KeywordHandler<Self> order[] = {&Self::Keyword_Integer,     &Self::Keyword_Name, &Self::Keyword_DefaultInt,
                                        &Self::Keyword_DefaultList, currentFirst,        currentLast};
  // An integer without a current value of its own writes no CurrentInt; a
  // CurrentList alone would then make the list current on reading, so
  // neither is written and the reader's own rule gives the integer.
  int value = 0;
  if (integer_) integer_->GetCurrentInternalValue(value);
  // When integer_ is null the test stops before it looks at value, so the 0 above never stands for
  // a real setting.
  const bool skipCurrent = currentIsInteger_ && !(integer_ && integer_->IsValidInternalValue(value));
  for (auto handler : order) {
    if (skipCurrent && (handler == currentFirst || handler == currentLast)) continue;
    if (!(this->*handler)(std::string(), stream, error, true)) return false;
  }
  return WriteBlockEnd(stream, error);
}
