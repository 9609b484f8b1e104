/*
 * Reads, holds and writes a setting chosen from named entries. The stream constructors parse at
 * once: the keyword table sends each keyword to a handler, and the same handlers write when their
 * write flag is true. The chosen entry is kept as a name, not as an index or pointer, and is
 * looked up again when its actions or sub-attributes are asked for. Entries must therefore be read
 * before the default and current names, which are checked against them.
 */
#include "list.h"

#include <cctype>
#include <new>

#include "action.h"
#include "actionlist.h"
#include "keywordio.h"
#include "stream.h"

// ---- one entry --------------------------------------------------------------

CameraValueName::CameraValueName(CameraFileStream& stream, CameraFileVersionEnum version) : version_(version) {
  // version_ is set before this call because the keyword handlers pass it on to the actions and
  // sub-attributes they read. A failed parse still leaves an object, with valid_ false and the
  // reason in errorText_.
  valid_ = Parse(stream);
}

CameraValueName::CameraValueName() : errorText_("CameraValueName: default constructor.") {}

// Defined here, where action.h is included: copying or freeing the owned actions needs the
// complete CameraAction class, which list.h only forward-declares. The copies are deep through the
// OptionalList and Owned members.
CameraValueName::CameraValueName(const CameraValueName& other) = default;
CameraValueName::CameraValueName(CameraValueName&& other) noexcept = default;
CameraValueName& CameraValueName::operator=(const CameraValueName& other) = default;
CameraValueName& CameraValueName::operator=(CameraValueName&& other) noexcept = default;
CameraValueName::~CameraValueName() = default;

void CameraValueName::FillKeywords(KeywordTable<CameraValueName>& table) {
  table["ACTION"] = &CameraValueName::Keyword_Action;
  table["ATTRIBUTE"] = &CameraValueName::Keyword_Attribute;
}

// Both names through the upper-case conversion, compared byte by byte.
bool CameraValueName::operator==(const std::string& name) const {
  // The conversion works byte by byte and keeps the length, so names of different length cannot
  // match.
  if (name_.size() != name.size()) return false;
  // The casts matter for bytes above 127: toupper has no defined result for a negative char other
  // than EOF.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name_[i])) != std::toupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// The name in parentheses comes first, then the block with the entry's actions and sub-attributes.
bool CameraValueName::Parse(CameraFileStream& stream) {
  name_ = stream.GetParenString();
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  return ParseKeywordBlock(*this, "Value Name", stream, errorText_);
}

bool CameraValueName::Keyword_Action(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return write ? WriteActionList(CurrentActions(), stream, error) : ReadActionInto(actions_, stream, error, version_);
}

bool CameraValueName::Keyword_Attribute(const std::string&, CameraFileStream& stream, std::string& error,
                                        bool write) {
  if (write) {
    if (subAttributes_)
      for (CameraAttribute& attribute : *subAttributes_)
        if (!attribute.WriteObject(stream, error)) return false;
    return true;
  }
  // The attribute is read into a local object and moved into the list only when valid, so a failed
  // one leaves the list as it was, and still absent if it would have been the first.
  CameraAttribute attribute(stream, version_, false);
  if (!attribute.IsValid()) {
    error = attribute.GetErrorMessage();
    return false;
  }
  if (!subAttributes_) {
    subAttributes_.reset(new (std::nothrow) std::vector<CameraAttribute>);
    if (!subAttributes_) {
      error = "Can't allocate memory for the subattribute list.";
      return false;
    }
  }
  subAttributes_->push_back(std::move(attribute));
  return true;
}

bool CameraValueName::WriteObject(CameraFileStream& stream, std::string& error) {
  // Table order: ACTION before ATTRIBUTE.
  return WriteKeywordBlock(*this, keywords_.Table(), "Name", &name_, stream, error);
}

// ---- the list value --------------------------------------------------------

CameraValueList::CameraValueList(CameraFileStream& stream, CameraFileVersionEnum version, bool insideIntList)
    : insideIntList_(insideIntList) {
  // These members, and insideIntList_ above, must be set before Parse: Keyword_Name hands version_
  // to the entries, and ReadChosen tests insideIntList_. Parse is virtual, but called from this
  // constructor it runs the version of this class.
  kind_ = 2;
  version_ = version;
  valid_ = Parse(stream);
}

CameraValueList::CameraValueList() { errorText_ = "CameraValueList::CameraValueList default constructor."; }

CameraValueList::CameraValueList(const CameraValueList& other) = default;
CameraValueList& CameraValueList::operator=(const CameraValueList& other) = default;
CameraValueList::~CameraValueList() = default;

// CopyOf in owned.h picks this method, so an Owned list part is copied through it.
CameraValue* CameraValueList::clone() const { return new (std::nothrow) CameraValueList(*this); }

void CameraValueList::FillKeywords(KeywordTable<CameraValueList>& table) {
  table["NAME"] = &CameraValueList::Keyword_Name;
  table["DEFAULT"] = &CameraValueList::Keyword_Default;
  table["CURRENT"] = &CameraValueList::Keyword_Current;
}

// Finds the first entry that matches without regard to letter case and gives back the entry's own
// spelling. With an entry "Free Run", the name "FREE RUN" yields "Free Run". When nothing matches,
// canonical is left unchanged.
bool CameraValueList::IsValidValue(std::string name, std::string& canonical) const {
  for (const CameraValueName& entry : entries_) {
    if (entry == name) {
      canonical = entry.GetName();
      return true;
    }
  }
  return false;
}

// Null when current_ names no entry, as when no current name was ever set. The pointer leads into
// entries_, so it must not be kept while entries may still be added.
const CameraValueName* CameraValueList::CurrentEntry() const {
  for (const CameraValueName& entry : entries_)
    if (entry == current_) return &entry;
  return nullptr;
}

// Null has two causes: no entry is current, or the current entry has no action list.
std::vector<CameraAction*>* CameraValueList::CurrentActions() const {
  const CameraValueName* entry = CurrentEntry();
  return entry ? entry->CurrentActions() : nullptr;
}

std::vector<CameraAttribute>* CameraValueList::GetSubAttributes() const {
  const CameraValueName* entry = CurrentEntry();
  return entry ? entry->GetSubAttributes() : nullptr;
}

const std::vector<std::string>& CameraValueList::Names() const { return names_; }

// An unknown name is refused and the old setting stays. The entry's spelling is stored, not the
// caller's.
bool CameraValueList::SetCurrentValue(std::string name) {
  std::string canonical;
  if (!IsValidValue(std::move(name), canonical)) return false;
  current_ = canonical;
  return true;
}

// Without a default in the file, default_ is empty and this clears the current setting too.
const std::string& CameraValueList::Reset() {
  current_ = default_;
  return current_;
}

bool CameraValueList::Parse(CameraFileStream& stream) {
  // The base class is named explicitly because a plain Parse call here would be this virtual
  // method again and would recurse.
  return ParseKeywordBlockOrBase(*this, "Value", stream, errorText_, [&] { return CameraValue::Parse(stream); });
}

bool CameraValueList::Keyword_Name(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) {
    for (CameraValueName& entry : entries_)
      if (!entry.WriteObject(stream, error)) return false;
    return true;
  }
  CameraValueName entry(stream, version_);
  if (!entry.IsValid()) {
    error = entry.GetErrorMessage();
    return false;
  }
  // Two entries may share a name; lookups find the first. A list has a few
  // entries: room for them at once.
  if (entries_.capacity() == 0) {
    names_.reserve(4);
    entries_.reserve(4);
  }
  // The name is copied before the entry is moved from. Both vectors grow together, so names_[i]
  // stays the name of entries_[i].
  names_.push_back(entry.GetName());
  entries_.push_back(std::move(entry));
  return true;
}

// Default and Current must name an entry read before them; the writer puts
// the entries first.
bool CameraValueList::ReadChosen(const char* spelled, CameraFileStream& stream, std::string& error,
                                 std::string& target) {
  // In an integer-or-list value these settings belong to the outer object, which has its own
  // DefaultList and CurrentList keywords.
  if (insideIntList_) {
    error = LinePrefix(stream, "Error") + "We are defining a Value(IntList)" +
            " object but for some reason the Value(List) code is" + " processing the keyword " + spelled + ".  Bad!";
    return false;
  }
  std::string name;
  if (!ReadParenString(stream, error, name)) return false;
  std::string canonical;
  if (!IsValidValue(name, canonical)) {
    error = LinePrefix(stream, "Error") + "The " + spelled + " Value" + " is not valid for this List.";
    return false;
  }
  // target changes only after every check has passed, and it gets the entry's spelling rather than
  // the one in the file.
  target = canonical;
  return true;
}

// A default or current name that names no entry was never set (it is
// empty): writing it would give a line that reading refuses, so it is left
// out and reads back empty.
bool CameraValueList::WriteChosen(const char* spelled, const std::string& name, CameraFileStream& stream,
                                  std::string& error) {
  // Needed only for the lookup call; the stored name is what gets written. Leaving the line out
  // counts as success.
  std::string canonical;
  return IsValidValue(name, canonical) ? WriteParenString(stream, spelled, name, error) : true;
}

bool CameraValueList::Keyword_Default(const std::string&, CameraFileStream& stream, std::string& error,
                                      bool write) {
  return write ? WriteChosen("Default", default_, stream, error) : ReadChosen("Default", stream, error, default_);
}

bool CameraValueList::Keyword_Current(const std::string&, CameraFileStream& stream, std::string& error,
                                      bool write) {
  return write ? WriteChosen("Current", current_, stream, error) : ReadChosen("Current", stream, error, current_);
}

bool CameraValueList::WriteObject(CameraFileStream& stream, std::string& error) {
  // Both branches open a block that the shared WriteBlockEnd below closes. The null argument gives
  // a plain Name header without a text in parentheses.
  if (insideIntList_) {
    // The list part of an integer-or-list value: its entries only; the
    // integer-or-list value writes the default and current setting.
    if (!WriteBlockBegin(stream, "Name", nullptr, error) || !Keyword_Name("NAME", stream, error, true)) return false;
  } else {
    if (!CameraValue::WriteObject(stream, error)) return false;
    if (!Keyword_Name("NAME", stream, error, true) || !Keyword_Default("DEFAULT", stream, error, true) ||
        !Keyword_Current("CURRENT", stream, error, true))
      return false;
  }
  return WriteBlockEnd(stream, error);
}
