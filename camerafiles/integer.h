// Integer attribute values. Every number is kept as the internal 32-bit
// integer that the camera or board is programmed with, and shown to people
// as a user number through the display's multiplier and offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camtypes.h"
#include "keywords.h"
#include "owned.h"
#include "value.h"

class VYRACAM_API CameraValueInteger : public CameraValue {
 public:
  // The Display section: conversion between internal and user numbers.
  class VYRACAM_API ValueIntegerDisplay {
   public:
    ValueIntegerDisplay();

    void InitFromStream(CameraFileStream& stream);
    bool IsValid() const { return valid_; }
    // As the other classes' (see CameraValue): the starting text is implied.
    std::string GetErrorMessage() const {
      return errorText_.empty() ? "CameraValueInteger::ValueIntegerDisplay::ValueIntegerDisplay default constructor"
                                : errorText_;
    }
    double GetMultiplier() const { return multiplier_; }
    double GetOffset() const { return offset_; }
    int GetPrecision() const { return precision_; }
    std::string GetUnits() const { return units_; }
    bool AddFirst() const { return addFirst_; }
    bool WriteObject(CameraFileStream& stream, std::string& error);

   private:
    bool Parse(CameraFileStream& stream);
    bool Keyword_Multiplier(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
    bool Keyword_Offset(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
    bool Keyword_Precision(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
    bool Keyword_Units(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
    static void FillKeywords(KeywordTable<ValueIntegerDisplay>& table);

    KeywordShare<ValueIntegerDisplay, &ValueIntegerDisplay::FillKeywords> keywords_;
    bool valid_ = false;
    std::string errorText_;
    double multiplier_ = 1.0;
    double offset_ = 0.0;
    std::int32_t precision_ = 0;
    std::string units_;
    bool addFirst_ = true;  // true: (v + offset) * multiplier
    bool offsetSeen_ = false;
    bool multiplierSeen_ = false;
  };

  // Reads the body of a value after ‘Value (Integer)’; with insideIntList
  // set it is the Integer section of an integer-or-list value, where Default
  // and Current are refused.
  CameraValueInteger(CameraFileStream& stream, CameraFileVersionEnum version, bool insideIntList);
  CameraValueInteger();
  CameraValueInteger(const CameraValueInteger& other);
  CameraValueInteger& operator=(const CameraValueInteger& other);
  ~CameraValueInteger() override;

  CameraValue* clone() const override;
  std::vector<CameraAction*>* CurrentActions() const override { return ListPointer(actions_); }
  std::vector<CameraAttribute>* GetSubAttributes() const override { return nullptr; }
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  void GetCurrentValue(double& value) const { value = MakeUserNumber(current_); }
  void GetCurrentInternalValue(int& value) const { value = current_; }
  void GetDefaultInternalValue(int& value) const { value = default_; }
  // Within the bounds and a multiple of the increment.
  bool IsValidInternalValue(int value) const { return IsValidValue(value); }
  // The Integer section of an integer-or-list value has its default and
  // current set from outside it; a value this integer refuses changes nothing.
  bool SetDefaultInternalValue(int value);
  bool SetCurrentInternalValue(int value);
  bool SetCurrentValue(double value);
  double IncrementValue();
  double DecrementValue();
  double Reset();
  double Min() const { return MakeUserNumber(minimum_); }
  double Max() const { return MakeUserNumber(maximum_); }
  // A step, not a position: the offset plays no part.
  double Increment() const { return DisplayMultiplier() * increment_; }
  int DisplayPrecision() const { return display_.GetPrecision(); }
  std::string UnitsStr() const { return display_.GetUnits(); }
  double MakeUserNumber(int internal) const;
  int MakeInternalNumber(double user) const;

 protected:
  bool Parse(CameraFileStream& stream) override;

 private:
  bool IsValidValue(int value) const;
  bool IsValidUserValue(double value, int& internal) const;
  double DisplayMultiplier() const { return display_.GetMultiplier(); }
  double DisplayOffset() const { return display_.GetOffset(); }

  bool Keyword_Min(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Max(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Increment(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Display(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Default(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Current(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Action(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool ReadChosen(const char* spelled, CameraFileStream& stream, std::string& error, std::int32_t& target);
  bool WriteChosen(const char* spelled, std::int32_t value, CameraFileStream& stream, std::string& error);
  static void FillKeywords(KeywordTable<CameraValueInteger>& table);

  KeywordShare<CameraValueInteger, &CameraValueInteger::FillKeywords> keywords_;
  std::int32_t minimum_ = 0;
  std::int32_t maximum_ = 0;
  std::int32_t increment_ = 0;
  std::int32_t current_ = 0;
  std::int32_t default_ = 0;
  OptionalList<CameraAction> actions_;
  ValueIntegerDisplay display_;
  bool insideIntList_ = false;
};
