// The pulse-generator action: a program for the eight output lines of a
// digital board's pulse generator. Each line has a starting level and up to
// 32 transition times; a time is a small expression of numbers and attribute
// names joined by + - * /, taken strictly from left to right, so that a time
// can follow the current value of an attribute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "action.h"
#include "camtypes.h"
#include "keywords.h"

class CameraAttribute;
class CameraFileStream;

enum CFActionPGRepeatSourceEnum : std::int32_t {
  CFActionPGRepeatNone = 0,
  CFActionPGRepeatFixed = 1,
  CFActionPGRepeatTrig = 2,
  CFActionPGRepeatKLIX = 3,
};

enum CFActionPGTermEnum : std::int32_t {
  CFActionPGTermNumber = 1,
  CFActionPGTermAttribute = 2,
  CFActionPGTermOperator = 3,
};

enum CFActionPGMathEnum : std::int32_t {
  CFActionPGAdd = 1,
  CFActionPGSubtract = 2,
  CFActionPGMultiply = 3,
  CFActionPGDivide = 4,
};

struct CFActionPGTerm {
  CFActionPGTermEnum kind = CFActionPGTermNumber;
  std::int32_t number = 0;
  std::string attributeName;  // as written in the file
  CFActionPGMathEnum op = CFActionPGAdd;
};

struct CFActionPGLine {
  static constexpr int kMaxTransitions = 32;

  bool defined = false;
  SignalPolarityEnum initialState = SignalPolarityNone;
  std::int32_t numberOfTransitions = 0;
  // Only the first numberOfTransitions are used.
  std::vector<CFActionPGTerm> transitions[kMaxTransitions];
};

class VYRACAM_API CameraActionPG : public CameraAction {
 public:
  static constexpr int kLines = 8;
  // What GetTransitionTime gives for every failure.
  static constexpr std::uint32_t kFailure = 0xFFFFFFFFu;

  CameraActionPG();
  // Reads the body after ‘Action (PG)’.
  CameraActionPG(CameraFileStream& stream, CameraFileVersionEnum version);

  CameraAction* clone() const override;
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  bool IsDefinedTimebase() const { return timebaseDefined_; }
  int GetTimebase() const { return timebase_; }
  bool IsDefinedClock() const { return clockDefined_; }
  int GetClock() const { return clock_; }
  CFActionPGRepeatSourceEnum GetRepeatSource() const { return repeatSource_; }
  int GetRepeatSourceFixedRate() const { return fixedRate_; }
  int GetRepeatSourceLine() const { return repeatLine_; }
  SignalPolarityEnum GetRepeatSourcePolarity() const { return repeatPolarity_; }
  int GetRepeatSourceSkip() const { return sourceSkip_; }
  bool IsDefinedSourceSkip() const { return sourceSkipDefined_; }
  bool IsDefinedPulseMode() const { return pulseModeDefined_; }
  unsigned long GetPulseMode() const { return pulseMode_; }
  bool IsDefinedCaptureFollowsPG() const { return captureFollowsPGDefined_; }
  bool GetCaptureFollowsPG() const { return captureFollowsPG_; }

  // Per line, 0 to 7; any other line is not defined.
  bool IsDefined(int line) const;
  SignalPolarityEnum GetInitialLineState(int line) const;
  int GetNumberOfTransitions(int line) const;
  // The time of one transition against the attributes' current values, or
  // kFailure: no such line or transition, an attribute that is missing or
  // not an integer, or an operation whose result leaves 32 bits.
  std::uint32_t GetTransitionTime(int line, int index, std::vector<CameraAttribute>* attributes) const;

 private:
  // One step of the evaluation: a op b in 64 bits. Dividing by 0, or an
  // operator outside 1 to 4, gives -1, and the evaluation goes on with it;
  // a result outside the 32-bit range sets *overflow.
  int DoMath(int a, CFActionPGMathEnum op, int b, bool* overflow) const;
  bool OutputLineData(CameraFileStream& stream, std::string& error);
  bool Parse(CameraFileStream& stream);
  bool ReadDefinedInt(CameraFileStream& stream, std::string& error, bool& defined, std::int32_t& target);
  bool WriteDefinedInt(const char* spelled, bool defined, std::int32_t value, bool hexadecimal,
                       CameraFileStream& stream, std::string& error);
  bool Keyword_Timebase(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Clock(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Line(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_RepeatSource(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_SourceSkip(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_PulseMode(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_CaptureFollowsPG(const std::string& keyword, CameraFileStream& stream, std::string& error,
                                bool write);
  static void FillKeywords(KeywordTable<CameraActionPG>& table);

  KeywordShare<CameraActionPG, &CameraActionPG::FillKeywords> keywords_;
  [[maybe_unused]] CameraFileVersionEnum version_ = CameraFileVersionNone;
  bool timebaseDefined_ = false;
  std::int32_t timebase_ = 0;
  bool clockDefined_ = false;
  std::int32_t clock_ = 0;
  CFActionPGRepeatSourceEnum repeatSource_ = CFActionPGRepeatNone;
  std::int32_t fixedRate_ = 0;
  std::int32_t repeatLine_ = 0;
  SignalPolarityEnum repeatPolarity_ = SignalPolarityNone;
  bool sourceSkipDefined_ = false;
  std::int32_t sourceSkip_ = 0;
  bool pulseModeDefined_ = false;
  std::uint32_t pulseMode_ = 0;
  bool captureFollowsPGDefined_ = false;
  bool captureFollowsPG_ = false;
  CFActionPGLine lines_[kLines];
};
