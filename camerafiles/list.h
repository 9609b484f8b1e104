// List values: an attribute whose setting is one of several named entries.
// Each entry carries the actions that make it take effect and the
// sub-attributes that exist only while it is current. The integer-or-list
// value holds an Integer section and a list part, one of which is current.
#pragma once

#include <string>
#include <vector>

#include "attribute.h"
#include "camtypes.h"
#include "keywords.h"
#include "owned.h"
#include "value.h"

class CameraAction;
class CameraFileStream;
class CameraValueInteger;

// One entry of a list value: ‘Name (text) { actions and sub-attributes }’.
class VYRACAM_API CameraValueName final {
 public:
  // Reads one entry; the keyword "Name" has already been read.
  CameraValueName(CameraFileStream& stream, CameraFileVersionEnum version);
  CameraValueName();
  CameraValueName(const CameraValueName& other);
  CameraValueName(CameraValueName&& other) noexcept;
  CameraValueName& operator=(const CameraValueName& other);
  CameraValueName& operator=(CameraValueName&& other) noexcept;
  ~CameraValueName();

  // Equal names after both are turned to upper case.
  bool operator==(const std::string& name) const;
  const std::string& GetName() const { return name_; }
  bool IsValid() const { return valid_; }
  std::string GetErrorMessage() const { return errorText_; }
  virtual std::vector<CameraAction*>* CurrentActions() const { return ListPointer(actions_); }
  std::vector<CameraAttribute>* GetSubAttributes() const { return subAttributes_.get(); }
  bool WriteObject(CameraFileStream& stream, std::string& error);

 private:
  bool Parse(CameraFileStream& stream);
  bool Keyword_Action(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Attribute(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  static void FillKeywords(KeywordTable<CameraValueName>& table);

  KeywordShare<CameraValueName, &CameraValueName::FillKeywords> keywords_;
  bool valid_ = false;
  std::string errorText_;
  CameraFileVersionEnum version_ = CameraFileVersionNone;
  std::string name_;
  OptionalList<CameraAction> actions_;
  // Absent until the first sub-attribute is read.
  Owned<std::vector<CameraAttribute>> subAttributes_;
};

class VYRACAM_API CameraValueList : public CameraValue {
 public:
  // Reads the body after ‘Value (List)’. With insideIntList set it is the
  // list part of an integer-or-list value: Default and Current are refused
  // inside it, and it is written as ‘Name { entries }’.
  CameraValueList(CameraFileStream& stream, CameraFileVersionEnum version, bool insideIntList);
  CameraValueList();
  CameraValueList(const CameraValueList& other);
  CameraValueList& operator=(const CameraValueList& other);
  ~CameraValueList() override;

  CameraValue* clone() const override;
  std::vector<CameraAction*>* CurrentActions() const override;
  std::vector<CameraAttribute>* GetSubAttributes() const override;
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  // The entry names in file order.
  const std::vector<std::string>& Names() const;
  void GetCurrentValue(std::string& name) const { name = current_; }
  void GetDefaultValue(std::string& name) const { name = default_; }
  // Makes the entry of that name (letter case ignored) current.
  bool SetCurrentValue(std::string name);
  const std::string& Reset();

 protected:
  bool Parse(CameraFileStream& stream) override;

 private:
  friend class CameraValueIntList;

  bool IsValidValue(std::string name, std::string& canonical) const;
  const CameraValueName* CurrentEntry() const;
  bool ReadChosen(const char* spelled, CameraFileStream& stream, std::string& error, std::string& target);
  bool WriteChosen(const char* spelled, const std::string& name, CameraFileStream& stream, std::string& error);
  bool Keyword_Name(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Default(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Current(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  static void FillKeywords(KeywordTable<CameraValueList>& table);

  KeywordShare<CameraValueList, &CameraValueList::FillKeywords> keywords_;
  std::vector<std::string> names_;
  std::vector<CameraValueName> entries_;
  std::string current_;
  std::string default_;
  bool insideIntList_ = false;
};

// ‘Value (IntList)’: an Integer section and a list part. The body reads:
//
//   Integer { Min (...) Max (...) Increment (...) Display {...} Action ... }
//   Name { Name (entry) { ... } Name (entry) { ... } }
//   DefaultInt (n)      the Integer section's default, a valid integer
//   DefaultList (name)  the list part's default, an entry read before it
//   CurrentInt (n)      the Integer section's current; the integer is current
//   CurrentList (name)  the list part's current; the list is current
//
// Default and Current are refused inside both parts, and the parts must come
// before the keywords that refer to them. Of CurrentInt and CurrentList the
// later one decides which part is current; without either, the integer is
// current when there is one. The writer puts the current part's keyword
// last, so the written text reads back as the same value.
class VYRACAM_API CameraValueIntList : public CameraValue {
 public:
  CameraValueIntList(CameraFileStream& stream, CameraFileVersionEnum version);
  CameraValueIntList();
  CameraValueIntList(const CameraValueIntList& other);
  CameraValueIntList& operator=(const CameraValueIntList& other);
  ~CameraValueIntList() override;

  CameraValue* clone() const override;
  // An integer-or-list value offers neither actions nor sub-attributes.
  std::vector<CameraAction*>* CurrentActions() const override { return nullptr; }
  std::vector<CameraAttribute>* GetSubAttributes() const override { return nullptr; }
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  bool CurrentIsInteger() const { return currentIsInteger_; }
  bool CurrentIsList() const { return !currentIsInteger_; }
  const CameraValueInteger* GetInteger() const { return integer_.get(); }
  const CameraValueList* GetList() const { return list_.get(); }

 protected:
  bool Parse(CameraFileStream& stream) override;

 private:
  bool ReadIntSetting(const char* spelled, bool current, CameraFileStream& stream, std::string& error);
  bool ReadListSetting(const char* spelled, bool current, CameraFileStream& stream, std::string& error);
  bool Keyword_Integer(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Name(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_DefaultInt(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_DefaultList(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_CurrentInt(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_CurrentList(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  static void FillKeywords(KeywordTable<CameraValueIntList>& table);

  KeywordShare<CameraValueIntList, &CameraValueIntList::FillKeywords> keywords_;
  bool currentIsInteger_ = true;
  bool currentGiven_ = false;  // a CurrentInt or CurrentList was read
  Owned<CameraValueInteger> integer_;
  Owned<CameraValueList> list_;
};
