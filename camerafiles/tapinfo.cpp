/*
 * Turns one tap block of a camera file into a start corner and a position code, and writes them
 * back as keywords. The reading constructor runs the shared block parser, and its result becomes
 * the object's validity. One handler per keyword serves both directions, chosen by its write flag,
 * so the reading and writing rules stay side by side. The codes double as indexes into the word
 * tables, which must therefore keep the order of the enumerations.
 */
#include "tapinfo.h"

#include "keywordio.h"
#include "stream.h"

namespace {

// Position words by code: matched in upper case, written as spelled.
constexpr const char* kPositions[] = {
    "Normal",          "Adjacent",        "HalfTop",         "HalfBottom",      "HalfLeft",
    "HalfRight",       "QuadTopLeft",     "QuadTopRight",    "QuadBottomLeft",  "QuadBottomRight",
    "QuadHorizontal1", "QuadHorizontal2", "QuadHorizontal3", "QuadHorizontal4", "QuadVertical1",
    "QuadVertical2",   "QuadVertical3",   "QuadVertical4",
};
// Derived from the table, so a word added there widens both the range check and the search. It is
// 18 now, for codes 0 to 17 of CameraTapPosEnum.
constexpr std::uint32_t kPositionCount = sizeof kPositions / sizeof kPositions[0];

// Start corners by code 1 to 4.
constexpr const char* kStarts[] = {"Left, Top", "Right, Top", "Left, Bottom", "Right, Bottom"};

}  // namespace

CameraTapInfo::CameraTapInfo(CameraFileStream& stream, CameraFileVersionEnum version)
    : fileVersion_(version) {
  // A failure is not thrown: the caller must ask IsValid, and the reason stays in errorText_.
  valid_ = Parse(stream);
}

CameraTapInfo::CameraTapInfo() : errorText_("CameraTapInfo: Default constructor; no data.") {}

void CameraTapInfo::FillKeywords(KeywordTable<CameraTapInfo>& table) {
  // The keys are in upper case because keywords are compared so; a mixed-case key would not match.
  table["POSITION"] = &CameraTapInfo::Keyword_Position;
  table["START"] = &CameraTapInfo::Keyword_Start;
}

std::uint32_t CameraTapInfo::GetHorizontalStart() const {
  // A start of 0, none given, also yields 1. LeftBottom (3) yields 0 here and 1 from
  // GetVerticalStart.
  return start_ == CameraTapStartLeftTop || start_ == CameraTapStartLeftBottom ? 0 : 1;
}

std::uint32_t CameraTapInfo::GetVerticalStart() const {
  return start_ == CameraTapStartLeftTop || start_ == CameraTapStartRightTop ? 0 : 1;
}

bool CameraTapInfo::Parse(CameraFileStream& stream) {
  return ParseKeywordBlock(*this, "Tap", stream, errorText_);
}

bool CameraTapInfo::WriteObject(CameraFileStream& stream, std::string& error) {
  return WriteKeywords(*this, keywords_.Table(), stream, error);
}

bool CameraTapInfo::Keyword_Position(const std::string&, CameraFileStream& stream, std::string& error,
                                     bool write) {
  if (write) {
    // As an unsigned number a negative code becomes huge, so the one comparison below refuses both
    // ends of the range before the table is indexed.
    const auto code = static_cast<std::uint32_t>(position_);
    if (code >= kPositionCount) {
      error = "Unable to write the CameraInfo object, unknown tap position.";
      return false;
    }
    return WriteParenString(stream, "Position", kPositions[code], error);
  }
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  const std::string upper = UpperCase(word);
  for (std::uint32_t code = 0; code < kPositionCount; ++code) {
    if (upper == UpperCase(kPositions[code])) {
      // The index found is the enumeration code: "halftop" matches entry 2, CameraTapPosHalfTop.
      position_ = static_cast<CameraTapPosEnum>(code);
      return true;
    }
  }
  error = LinePrefix(stream) + "The keyword 'Position' is followed by an unknown parameter, '" + word + "'.";
  return false;
}

bool CameraTapInfo::Keyword_Start(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) {
    // A tap block may leave the start out; it reads back as 0, so such a tap
    // is written without it.
    if (start_ == 0) return true;
    // The four corners are 1 to 4 and the table starts at index 0, hence start_ - 1 below:
    // LeftBottom (3) takes entry 2, "Left, Bottom".
    if (start_ < CameraTapStartLeftTop || start_ > CameraTapStartRightBottom) {
      error = "Unable to save Tap information. Unknown tap start.";
      return false;
    }
    return WriteParenString(stream, "Start", kStarts[start_ - 1], error);
  }
  // The three texts differ in the spelling of the keyword; files and tools
  // that match on them expect exactly these.
  const auto next = [&stream, &error](std::string& token, std::string* upper) {
    token = upper ? stream.GetNextToken(*upper) : stream.GetNextToken();
    if (!stream.IsError()) return true;
    error = stream.ErrorString();
    return false;
  };
  std::string token, first, firstUpper, second, secondUpper;
  if (!next(token, nullptr)) return false;
  if (token != "(") {
    error = LinePrefix(stream) +
            "The Tap keyword 'Start' must be followed by two comma separated keywords. (missing open paren)";
    return false;
  }
  // The short circuit keeps the order word, then separator, and stops at the first stream error,
  // whose text next has already stored.
  if (!next(first, &firstUpper) || !next(token, nullptr)) return false;
  if (token != ",") {
    error = LinePrefix(stream) +
            "The Tap keyword 'start' must be followed by two comma separated keywords. (comma missing)";
    return false;
  }
  if (!next(second, &secondUpper) || !next(token, nullptr)) return false;
  if (token != ")") {
    error = LinePrefix(stream) +
            "The Tap keyword 'Start ' must be followed by two comma separated keywords. (missing closing paren)";
    return false;
  }
  const bool left = firstUpper == "LEFT", right = firstUpper == "RIGHT";
  const bool top = secondUpper == "TOP", bottom = secondUpper == "BOTTOM";
  // The order counts: "(Top, Left)" is refused, since the first word must be the horizontal side.
  if (!(left || right) || !(top || bottom)) {
    error = LinePrefix(stream) +
            "The Tap keyword 'Start ' must be followed by two comma separated keywords (Left/Right, Top/Bottom). "
            "The keywords found were (" +
            first + ", " + second + ").";
    return false;
  }
  // Assigned after every check, so a failed read leaves the earlier start in place. "(Right,
  // Bottom)" has neither left nor top and gives 4.
  start_ = left ? (top ? CameraTapStartLeftTop : CameraTapStartLeftBottom)
                : (top ? CameraTapStartRightTop : CameraTapStartRightBottom);
  return true;
}
