// The interface section of the digital boards.
#include <new>

#include "interfaceinfo.h"
#include "keywordio.h"
#include "serial.h"
#include "settingmerge.h"
#include "stream.h"
#include "tapinfo.h"

namespace {

using Handler = KeywordHandler<Vyra287xInterfaceInfo>;
using Table = KeywordTable<Vyra287xInterfaceInfo>;

// The table keys are upper case, so the caller must pass the upper-case form of the token. An
// unknown keyword gives null, which the caller has to test before calling through it.
Handler Lookup(const Table& table, const std::string& upper) {
  const auto* entry = table.Find(upper);
  return entry ? entry->second : nullptr;
}

// The stream stops at every reading error; only its end-of-file text tells
// the end of the file apart from a bad token.
bool MetEndOfFile(const CameraFileStream& stream) { return stream.IsEOF() && stream.ErrorString() == "End of file."; }

// Null for every level but the two that have a file spelling, SignalLevelNone included. Writers
// use that null to refuse a level before they put it in the file.
const char* LevelWord(SignalLevelEnum level) {
  return level == SignalLevelRS422 ? "RS422" : level == SignalLevelTTL ? "TTL" : nullptr;
}

const char* const kUnknownLevel = "Can't save the SignalLevel information. Unknown level.";

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle.

Vyra287xInterfaceInfo::Vyra287xInterfaceInfo() = default;

// A constructor cannot return a failure, so the outcome is left in valid_ and errorText_, and the
// code that creates the object has to look there. A type without a digital bit reads nothing from
// the stream.
Vyra287xInterfaceInfo::Vyra287xInterfaceInfo(CameraFileStream& stream, imgItypeEnum type,
                                             CameraFileVersionEnum version, bool partial) {
  // These must be set before Parse runs: it tests partial_ first, and the Serial and Tap handlers
  // pass fileVersion_ on to the objects they create.
  interfaceType_ = type;
  fileVersion_ = version;
  partial_ = partial;
  if (type & kDigitalItypeMask) {
    valid_ = Vyra287xInterfaceInfo::Parse(stream);
  } else {
    errorText_ =
        LinePrefix(stream) + "The InterfaceInfo definition does not contain the correct interface type.";
  }
}

Vyra287xInterfaceInfo::Vyra287xInterfaceInfo(const Vyra287xInterfaceInfo& other) = default;
Vyra287xInterfaceInfo& Vyra287xInterfaceInfo::operator=(const Vyra287xInterfaceInfo& other) = default;
Vyra287xInterfaceInfo::~Vyra287xInterfaceInfo() = default;

// One handler serves both directions: its last argument tells it to write its keyword or to read
// it. Parse and WriteObject share this table, so a keyword added here needs both halves in its
// handler.
void Vyra287xInterfaceInfo::FillKeywords(Table& table) {
  using V = Vyra287xInterfaceInfo;
  table = {
      {"DETECTPCLK", &V::Keyword_DetectPixelClock},
      {"ENABLES", &V::Keyword_Enables},
      {"HSYNCBLANKING", &V::Keyword_HSyncBlanking},
      {"INTERLACED", &V::Keyword_Interlaced},
      {"ONBOARDCLOCK", &V::Keyword_OnBoardClock},
      {"SERIAL", &V::Keyword_Serial},
      {"SIGNALLEVELS", &V::Keyword_SignalLevels},
      {"SYNCHRONIZEENABLES", &V::Keyword_SynchronizeEnables},
      {"TAP", &V::Keyword_Tap},
  };
}

// These keywords count only inside the braces of SignalLevels. "ENABLED" is the upper-case form of
// EnableD, the fourth enable signal, and not a yes/no setting.
void Vyra287xInterfaceInfo::FillLevelKeywords(Table& table) {
  using V = Vyra287xInterfaceInfo;
  table = {
      {"DATALINES", &V::Keyword_SL_DataLines}, {"ENABLEA", &V::Keyword_SL_EnableA},
      {"ENABLEB", &V::Keyword_SL_EnableB},     {"ENABLEC", &V::Keyword_SL_EnableC},
      {"ENABLED", &V::Keyword_SL_EnableD},     {"MASTERCLOCK", &V::Keyword_SL_MasterClock},
      {"PGOUTPUT", &V::Keyword_SL_PGoutput},   {"PIXELCLOCK", &V::Keyword_SL_PixelClock},
  };
}

// These keywords count only inside the braces of "Interlaced (Yes)". Sequential and Simultaneous
// exclude each other, and each of the two handlers checks for the other's flag.
void Vyra287xInterfaceInfo::FillInterlaceKeywords(Table& table) {
  using V = Vyra287xInterfaceInfo;
  table = {
      {"CURRENT", &V::Keyword_IL_Current},
      {"MODE", &V::Keyword_IL_Mode},
      {"SEQUENTIAL", &V::Keyword_IL_Sequential},
      {"SIMULTANEOUS", &V::Keyword_IL_Simultaneous},
  };
}

// Gives null when the memory for the object cannot be had, so the caller must test the result;
// otherwise the caller owns the copy.
VyraInterfaceInfo* Vyra287xInterfaceInfo::clone() const { return new (std::nothrow) Vyra287xInterfaceInfo(*this); }

// Only the type number changes and the settings stay as they are. A type without a digital bit is
// refused and leaves the object untouched.
bool Vyra287xInterfaceInfo::ChangeType(imgItypeEnum type) {
  if (!(type & kDigitalItypeMask)) return false;
  interfaceType_ = type;
  return true;
}

// ---------------------------------------------------------------------------
// Accessors.

const CameraTapInfo* Vyra287xInterfaceInfo::GetTap(int index) const {
  // Null means either a number outside 0 to 3 or a tap that was not defined; the two cases cannot
  // be told apart here.
  return index >= 0 && index < 4 ? taps_[index].get() : nullptr;
}

bool Vyra287xInterfaceInfo::SetDetectPixelClock(bool detect) {
  detectPixelClock_ = detect;
  // The in-use flag makes the value count as given, so that it is written to the file and takes
  // part in a merge.
  detectPixelClockInUse_ = true;
  return true;
}

bool Vyra287xInterfaceInfo::SetCurrentInterlaceMode(bool interlaced) {
  // The current mode has a meaning only for a camera that can interlace, so the call is refused,
  // with nothing changed, while interlaced_ is false.
  if (!interlaced_) return false;
  currentlyInterlaced_ = interlaced;
  return true;
}

// Unlike the current mode, this is accepted whether or not the camera is interlaced. The value
// reaches a file only as part of the "Interlaced (Yes)" block.
bool Vyra287xInterfaceInfo::SetFrameMode(bool frame) {
  frameMode_ = frame;
  return true;
}

// SignalLevelNone is left out on purpose: it marks a signal that was not named, so SetLevel cannot
// be used to clear a level.
bool Vyra287xInterfaceInfo::IsValidSignalLevel(SignalLevelEnum level) {
  return level == SignalLevelRS422 || level == SignalLevelTTL;
}

bool Vyra287xInterfaceInfo::IsValidSignalPolarity(SignalPolarityEnum polarity) {
  return polarity == SignalPolarityLow || polarity == SignalPolarityHigh || polarity == SignalPolarityTriState;
}

// The signal is used directly as the array index and must be one of the enumerators. A refused
// level leaves the old one in place.
bool Vyra287xInterfaceInfo::SetLevel(Signal signal, SignalLevelEnum level) {
  if (!IsValidSignalLevel(level)) return false;
  levels_[signal] = level;
  return true;
}

bool Vyra287xInterfaceInfo::SetPolarity(PolaritySignal signal, SignalPolarityEnum polarity) {
  if (!IsValidSignalPolarity(polarity)) return false;
  polarities_[signal] = polarity;
  return true;
}

// ---------------------------------------------------------------------------
// Merge.

bool Vyra287xInterfaceInfo::UpdateFromObject(VyraInterfaceInfo* other) {
  // Tested before anything is merged, so a null or non-digital source leaves this object
  // unchanged.
  if (!other || !(other->GetInterfaceType() & kDigitalItypeMask)) return false;
  if (!VyraInterfaceInfo::UpdateFromObject(other)) return false;
  const auto* from = dynamic_cast<const Vyra287xInterfaceInfo*>(other);
  // A source of another class with a digital type still counts as a success, but only the base
  // class's settings are merged from it. Merging an object with itself also ends here.
  if (!from || from == this) return true;
  // The serial line and the taps are owned objects: copied, not shared.
  if (from->serialInUse_) {
    serialInUse_ = true;
    serial_ = from->serial_;
  }
  if (from->tapsInUse_) {
    tapsInUse_ = true;
    // The set of taps is replaced as a whole, so a tap defined only here is dropped. The count and
    // the mask come along to stay in step with the array: with taps 0 and 1 here and only tap 0 in
    // the source, the result is tap 0, count 1 and mask 1.
    for (int i = 0; i < 4; ++i) taps_[i] = from->taps_[i];
    numberOfTaps_ = from->numberOfTaps_;
    activeTapMask_ = from->activeTapMask_;
  }
  const Vyra287xInterfaceInfo& o = *from;
  // The flags are given source first, but the value pairs destination first. Settings that share
  // one flag go in one call, so they cannot be split between two objects.
  MergeSetting(o.enablesInUse_, enablesInUse_, enableMode_, o.enableMode_, hEnable_, o.hEnable_, vEnable_, o.vEnable_);
  MergeSetting(o.onBoardClockInUse_, onBoardClockInUse_, onBoardClock_, o.onBoardClock_);
  MergeSetting(o.hSyncBlankingInUse_, hSyncBlankingInUse_, hSyncBlanking_, o.hSyncBlanking_);
  MergeSetting(o.synchronizeEnablesInUse_, synchronizeEnablesInUse_, synchronizeEnables_, o.synchronizeEnables_);
  MergeSetting(o.detectPixelClockInUse_, detectPixelClockInUse_, detectPixelClock_, o.detectPixelClock_);
  // The whole interlace group goes together. Merging its members separately could leave both
  // sequential_ and simultaneousGiven_ set, a combination that the reader refuses.
  MergeSetting(o.interlaceInUse_, interlaceInUse_, interlaced_, o.interlaced_, currentlyInterlaced_,
               o.currentlyInterlaced_, frameMode_, o.frameMode_, sequential_, o.sequential_, firstFrame_,
               o.firstFrame_, simultaneousGiven_, o.simultaneousGiven_, simultaneous_, o.simultaneous_);
  MergeSetting(o.signalLevelsInUse_, signalLevelsInUse_, levels_, o.levels_, polarities_, o.polarities_);
  return true;
}

// ---------------------------------------------------------------------------
// Reading and writing the section.

bool Vyra287xInterfaceInfo::Parse(CameraFileStream& stream) {
  // A header-only load keeps the defaults.
  if (partial_) {
    // The section still has to be consumed up to its closing brace, so that the stream stands at
    // whatever follows it.
    if (stream.SkipMatchingBraces()) return true;
    errorText_ = stream.ErrorString();
    return false;
  }
  // A shared keyword, or a token neither table knows: the base reads or
  // reports it.
  return ParseKeywordBlock(*this, keywords_.Table(), "InterfaceInfo", stream, errorText_, [&](const std::string&) {
    // The token has already been taken from the stream, so it must go back before the base class
    // starts reading, or the base would begin one token too late.
    stream.PutBackLastToken();
    return VyraInterfaceInfo::Parse(stream);
  });
}

// The base class opens the section and this class closes it, so the order of the three steps is
// fixed. The first failure stops the chain and leaves what was written so far in the stream.
bool Vyra287xInterfaceInfo::WriteObject(CameraFileStream& stream, std::string& error, bool headerWritten) {
  return VyraInterfaceInfo::WriteObject(stream, error, headerWritten) &&
         WriteKeywords(*this, keywords_.Table(), stream, error) && WriteBlockEnd(stream, error);
}

// Reads a braced list of keywords, giving each one to its handler from the table that interlace
// selects. The three names serve only the error messages. Whatever stands between the keyword and
// the open brace, such as "(Yes)", must already have been read. A failure keeps the settings read
// before it, so callers set their in-use flag only after a true result.
bool Vyra287xInterfaceInfo::ReadBlockOfSubKeywords(bool interlace, const char* braceKeyword,
                                                   const char* sectionName, const char* eofKeyword,
                                                   CameraFileStream& stream, std::string& error) {
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != "{") {
    error = LinePrefix(stream) + "The keyword '" + braceKeyword + "' must be followed by an open brace, not '" +
            token + "'.";
    return false;
  }
  const Table& table = interlace ? interlaceKeywords_.Table() : levelKeywords_.Table();
  for (;;) {
    std::string upper;
    token = stream.GetNextToken(upper);
    if (stream.IsError()) {
      error = MetEndOfFile(stream) ? "Unexpected EOF at line " + stream.CurrentLineStr() + " while parsing the '" +
                                         eofKeyword + "' keyword."
                                   : stream.ErrorString();
      return false;
    }
    // Tested before the lookup because the brace is in neither table and would be reported as an
    // unknown keyword. An empty block is therefore accepted.
    if (token == "}") return true;
    Handler handler = Lookup(table, upper);
    if (!handler) {
      error = LinePrefix(stream) + "While parsing the '" + sectionName + "' section, The keyword '" + token +
              "' was found and is unknown.";
      return false;
    }
    // The handler must consume all of its own arguments, since the next token is taken as a
    // keyword or the closing brace.
    if (!(this->*handler)(upper, stream, error, false)) return false;
  }
}

// ---------------------------------------------------------------------------
// Yes/No settings and the on-board clock.

bool Vyra287xInterfaceInfo::YesNoKeyword(const char* spelled, bool& inUse, bool& value, CameraFileStream& stream,
                                         std::string& error, bool write) {
  if (write) {
    // A setting that was not given is no error: the keyword is just left out of the file.
    if (!inUse) return true;
    return WriteParenString(stream, spelled, value ? "Yes" : "No", error);
  }
  // Cleared before reading, so that a bad second occurrence of the keyword does not leave the
  // first one in use. The value itself changes only once the word is recognised.
  inUse = false;
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  const std::string upper = UpperCase(word);
  if (upper == "YES" || upper == "NO") {
    value = upper == "YES";
    inUse = true;
    return true;
  }
  error = LinePrefix(stream) + "The '" + spelled + "' keyword must be followed by Yes or No.  Found '" + word +
          "' instead.";
  return false;
}

bool Vyra287xInterfaceInfo::Keyword_HSyncBlanking(const std::string&, CameraFileStream& stream, std::string& error,
                                                  bool write) {
  return YesNoKeyword("HSyncBlanking", hSyncBlankingInUse_, hSyncBlanking_, stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SynchronizeEnables(const std::string&, CameraFileStream& stream,
                                                       std::string& error, bool write) {
  return YesNoKeyword("SynchronizeEnables", synchronizeEnablesInUse_, synchronizeEnables_, stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_DetectPixelClock(const std::string&, CameraFileStream& stream,
                                                     std::string& error, bool write) {
  // The spelling written here must equal the table key when put in upper case, here "DETECTPCLK";
  // otherwise a written file would not read back.
  return YesNoKeyword("DetectPCLK", detectPixelClockInUse_, detectPixelClock_, stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_OnBoardClock(const std::string&, CameraFileStream& stream, std::string& error,
                                                 bool write) {
  if (write) {
    if (!onBoardClockInUse_) return true;
    return WriteParenFloat(stream, "OnBoardClock", onBoardClock_, error);
  }
  // The flag takes the result of the read directly, so a number that cannot be read also withdraws
  // a clock given earlier.
  onBoardClockInUse_ = ReadParenFloat(stream, error, onBoardClock_);
  if (!onBoardClockInUse_) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Serial line and taps.

bool Vyra287xInterfaceInfo::Keyword_Serial(const std::string&, CameraFileStream& stream, std::string& error,
                                           bool write) {
  if (write) {
    if (!serialInUse_ || !serial_) return true;
    // The serial object writes its keyword and block itself, unlike a tap, whose block is opened
    // and closed by the handler in this class.
    return serial_->WriteObject(stream, error);
  }
  VyraSerialInterface* serial = KeepIfValid(new (std::nothrow) VyraSerialInterface(stream, fileVersion_),
                                           "Couldn't allocate a VyraSerialInterface object.", error);
  // Null means there is no usable object. An older serial_ is kept, but with the flag cleared it
  // is neither written nor merged.
  if (!serial) {
    serialInUse_ = false;
    return false;
  }
  // A second Serial section replaces the first, whereas a repeated tap number is refused.
  serial_.reset(serial);
  serialInUse_ = true;
  return true;
}

bool Vyra287xInterfaceInfo::Keyword_Tap(const std::string&, CameraFileStream& stream, std::string& error,
                                        bool write) {
  if (write) {
    if (!tapsInUse_) return true;
    // Taps are written in the order of their numbers, whatever order they were read in; empty
    // slots are skipped.
    for (int n = 0; n < 4; ++n) {
      if (!taps_[n]) continue;
      const std::string number = std::to_string(n);
      if (!WriteBlockBegin(stream, "Tap", &number, error) || !taps_[n]->WriteObject(stream, error) ||
          !WriteBlockEnd(stream, error))
        return false;
    }
    return true;
  }
  // Stays false unless this tap is read completely. After a failure the earlier taps are still in
  // the array, but they are no longer written or merged.
  tapsInUse_ = false;
  std::int32_t n;
  if (!ReadParenInt(stream, error, n)) return false;
  if (n < 0 || n > 3) {
    error = LinePrefix(stream) + "Tap #" + std::to_string(n) + " is not a valid tap number.";
    return false;
  }
  // Refusing a repeat keeps the count right: replacing the tap would count the same slot twice.
  if (taps_[n]) {
    error = LinePrefix(stream) + "Repeated definition!  Tap #" + std::to_string(n) + " has already been defined.";
    return false;
  }
  taps_[n].reset(KeepIfValid(new (std::nothrow) CameraTapInfo(stream, fileVersion_),
                             "Couldn't allocate a CameraTapInfo object.", error));
  // A failed read leaves the slot empty and returns before the count and the mask change, so the
  // three stay in agreement.
  if (!taps_[n]) return false;
  ++numberOfTaps_;
  // Bit n stands for tap n. Reading taps 0 and 2 gives a count of 2 and a mask of 1 + 4 = 5.
  activeTapMask_ |= 1u << n;
  tapsInUse_ = true;
  return true;
}

// ---------------------------------------------------------------------------
// Enables.

bool Vyra287xInterfaceInfo::Keyword_Enables(const std::string&, CameraFileStream& stream, std::string& error,
                                            bool write) {
  if (write) {
    if (!enablesInUse_) return true;
    // Hexadecimal, which reads back through the stream's base detection.
    if (stream.PutString("Enables", false) && stream.PutBlockBegin() && stream.PutString("Mode", false) &&
        stream.PutParenInt(static_cast<int>(enableMode_), true, true) && stream.PutString("HEnable", false) &&
        stream.PutParenInt(static_cast<int>(hEnable_), true, true) && stream.PutString("VEnable", false) &&
        stream.PutParenInt(static_cast<int>(vEnable_), true, true) && stream.PutBlockEnd())
      return true;
    error = stream.ErrorString();
    return false;
  }
  // Cleared until the closing brace is reached, because the fields are changed one by one while
  // the block is read.
  enablesInUse_ = false;
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != "{") {
    error = LinePrefix(stream) + "The keyword 'Enables' must be followed by an open brace, not '" + token + "'.";
    return false;
  }
  // One row for each keyword of the block: where its value goes and the largest value allowed. The
  // width is only text for the message and must match the limit, as 15 is the largest 4-bit number
  // and 3 the largest 2-bit number.
  struct Setting {
    const char* upper;
    const char* spelled;
    std::uint32_t* field;
    std::uint32_t largest;
    const char* width;
  };
  const Setting settings[] = {
      {"MODE", "Mode", &enableMode_, 15, "4"},
      {"HENABLE", "HEnable", &hEnable_, 1, "1"},
      {"VENABLE", "VEnable", &vEnable_, 3, "2"},
  };
  for (;;) {
    std::string upper;
    token = stream.GetNextToken(upper);
    if (stream.IsError()) {
      error = MetEndOfFile(stream)
                  ? "Unexpected EOF at line " + stream.CurrentLineStr() + " while parsing the 'Enables' keyword."
                  : stream.ErrorString();
      return false;
    }
    // The settings may come in any order and may be missing or repeated. A missing one keeps the
    // value the field had before, and of repeated ones the last counts.
    if (token == "}") break;
    const Setting* setting = nullptr;
    for (const Setting& s : settings)
      if (upper == s.upper) setting = &s;
    if (!setting) {
      error = LinePrefix(stream) + "While parsing the 'Enables' section, The keyword '" + token +
              "' was found and is unknown.";
      return false;
    }
    std::int32_t value;
    if (!ReadParenInt(stream, error, value)) return false;
    // Stored first, then checked as an unsigned number.
    *setting->field = static_cast<std::uint32_t>(value);
    // The unsigned comparison also catches negative input: -1 becomes 4294967295 and is over every
    // limit in the table. The refused value stays in the field, but the block is then not marked
    // as in use.
    if (*setting->field > setting->largest) {
      error = LinePrefix(stream) + "The 'Enables' '" + setting->spelled + "' setting is larger than a " +
              setting->width + " bit number.";
      return false;
    }
  }
  // One flag covers all three fields, so a block that names only Mode still causes HEnable and
  // VEnable to be written later.
  enablesInUse_ = true;
  return true;
}

// ---------------------------------------------------------------------------
// Interlacing.

bool Vyra287xInterfaceInfo::Keyword_Interlaced(const std::string&, CameraFileStream& stream, std::string& error,
                                               bool write) {
  if (write) {
    if (!interlaceInUse_) return true;
    // "No" stands alone without a block, just as it is read; only "Yes" is followed by braces with
    // the details.
    if (!interlaced_) return WriteParenString(stream, "Interlaced", "No", error);
    const std::string yes = "Yes";
    return WriteKeywordBlock(*this, interlaceKeywords_.Table(), "Interlaced", &yes, stream, error);
  }
  interlaceInUse_ = false;
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  const std::string upper = UpperCase(word);
  // Nothing more is read after "No". Interlace details from earlier stay in their fields, but they
  // are not written while interlaced_ is false.
  if (upper == "NO") {
    interlaced_ = false;
    interlaceInUse_ = true;
    return true;
  }
  if (upper != "YES") {
    error = LinePrefix(stream) + "The 'Interlaced' keyword must be followed by Yes or No.  Found '" + word +
            "' instead.";
    return false;
  }
  // The section name 'Interfaced (Yes)' is how the message has always read.
  if (!ReadBlockOfSubKeywords(true, "Interlaced (Yes)", "Interfaced (Yes)", "Interlaced (Yes)", stream, error))
    return false;
  // Set only after the whole block was read, so a faulty block does not turn interlacing on.
  interlaced_ = true;
  interlaceInUse_ = true;
  return true;
}

bool Vyra287xInterfaceInfo::Keyword_IL_Current(const std::string&, CameraFileStream& stream, std::string& error,
                                               bool write) {
  if (write) {
    // Current has no in-use flag of its own, so it is written with every "Interlaced (Yes)" block,
    // even if the file that was read did not name it. Mode works the same way.
    return WriteParenString(stream, "Current", currentlyInterlaced_ ? "Yes" : "No", error);
  }
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  const std::string upper = UpperCase(word);
  if (upper != "YES" && upper != "NO") {
    error = LinePrefix(stream) + "The keyword 'Current' is followed by the text '" + word + "' not Yes/No.";
    return false;
  }
  currentlyInterlaced_ = upper == "YES";
  return true;
}

bool Vyra287xInterfaceInfo::Keyword_IL_Mode(const std::string&, CameraFileStream& stream, std::string& error,
                                            bool write) {
  if (write) {
    return WriteParenString(stream, "Mode", frameMode_ ? "Frame" : "Field", error);
  }
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  const std::string upper = UpperCase(word);
  if (upper != "FRAME" && upper != "FIELD") {
    error = LinePrefix(stream) + "The keyword 'Mode' is followed by the text '" + word + "' not Frame/Field.";
    return false;
  }
  frameMode_ = upper == "FRAME";
  return true;
}

bool Vyra287xInterfaceInfo::Keyword_IL_Sequential(const std::string&, CameraFileStream& stream, std::string& error,
                                                  bool write) {
  if (write) {
    if (!sequential_) return true;
    // A first frame without a file spelling is refused before anything is put in the stream, so no
    // half-written line results.
    const char* word = firstFrame_ == FrameInterlaceEven  ? "Even"
                       : firstFrame_ == FrameInterlaceOdd ? "Odd"
                       : firstFrame_ == FrameInterlaceNext ? "Next"
                                                           : nullptr;
    if (!word) {
      error = "Can't save the Sequential interlaced information. Unknown first frame.";
      return false;
    }
    return WriteParenString(stream, "Sequential", word, error);
  }
  // Whichever of the two keywords comes second is refused, so their order does not matter.
  // Repeating Sequential itself is allowed, and the last word then counts.
  if (simultaneousGiven_) {
    error = LinePrefix(stream) +
            "The keyword 'Sequential' is used, but the keyword 'Simultaneous' has already been used.  Only use one.";
    return false;
  }
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  const std::string upper = UpperCase(word);
  // FrameInterlaceNone doubles as the mark for an unknown word, so it must not become the value of
  // a valid one.
  const FrameInterlaceEnum first = upper == "EVEN"   ? FrameInterlaceEven
                                   : upper == "ODD"  ? FrameInterlaceOdd
                                   : upper == "NEXT" ? FrameInterlaceNext
                                                     : FrameInterlaceNone;
  if (first == FrameInterlaceNone) {
    error = LinePrefix(stream) + "The keyword 'Sequential' is followed by the text '" + word + "' not Odd/Even/Next.";
    return false;
  }
  // The flag and the first frame change together, and only for a known word; a failed read leaves
  // both as they were.
  sequential_ = true;
  firstFrame_ = first;
  return true;
}

bool Vyra287xInterfaceInfo::Keyword_IL_Simultaneous(const std::string&, CameraFileStream& stream,
                                                    std::string& error, bool write) {
  if (write) {
    if (!simultaneousGiven_) return true;
    // The text must have the form the reading half expects, with the parentheses and the comma as
    // separate tokens: the numbers 0 and 1 give "Simultaneous (0, 1)".
    if (stream.PutString("Simultaneous", false) && stream.PutString(" (", false) &&
        stream.PutInt(simultaneous_[0], false) && stream.PutString(", ", false) &&
        stream.PutInt(simultaneous_[1], false) && stream.PutString(")", true))
      return true;
    error = stream.ErrorString();
    return false;
  }
  if (sequential_) {
    error = LinePrefix(stream) +
            "The keyword 'Simultaneous' is used, but the keyword 'Sequential' has already been used.  Only use one.";
    return false;
  }
  const std::string expected =
      "The keyword 'Simultaneous' must be followed by two comma separated numbers. ";
  const char* const expectedTokens[3] = {"(", ",", ")"};
  const char* const endings[3] = {"(missing open paren)", "(comma missing)", "(missing closing paren)"};
  int numbers[2] = {0, 0};
  // Each pass checks one mark and, except for the last, reads the number behind it. For "(3, 4)"
  // the first pass takes "(" and 3, the second "," and 4, and the third takes ")" and leaves the
  // loop. The index also picks the ending of the error text.
  for (int i = 0; i < 3; ++i) {
    const std::string token = stream.GetNextToken();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    if (token != expectedTokens[i]) {
      error = LinePrefix(stream) + expected + endings[i];
      return false;
    }
    if (i == 2) break;
    numbers[i] = stream.GetInt();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
  }
  // The numbers are kept in a local array until the closing parenthesis has been seen, so a
  // malformed entry changes no field.
  simultaneousGiven_ = true;
  simultaneous_[0] = numbers[0];
  simultaneous_[1] = numbers[1];
  return true;
}

// ---------------------------------------------------------------------------
// Signal levels.

bool Vyra287xInterfaceInfo::Keyword_SignalLevels(const std::string&, CameraFileStream& stream, std::string& error,
                                                 bool write) {
  if (write) {
    if (!signalLevelsInUse_) return true;
    return WriteKeywordBlock(*this, levelKeywords_.Table(), "SignalLevels", nullptr, stream, error);
  }
  signalLevelsInUse_ = false;
  // The first argument selects the table of signal names instead of the interlace one. The flag is
  // set only for a block that was read to its end.
  if (!ReadBlockOfSubKeywords(false, "SignalLevels", "SignalLevels", "SignalLevels", stream, error)) return false;
  signalLevelsInUse_ = true;
  return true;
}

// With levelOnly the whole "(TTL)" is read. Otherwise only "(TTL," is consumed, and the stream is
// left in front of the polarity, which PolaritySignalKeyword reads next. SignalLevelNone reports a
// failure, with the text in error.
SignalLevelEnum Vyra287xInterfaceInfo::GetSignalLevel(CameraFileStream& stream, std::string& error, bool levelOnly) {
  std::string word;
  if (levelOnly) {
    word = stream.GetParenString();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return SignalLevelNone;
    }
  } else {
    const std::string expected = "The SignalLevel must be followed by a level and a polarity. ";
    std::string token = stream.GetNextToken();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return SignalLevelNone;
    }
    if (token != "(") {
      error = LinePrefix(stream) + expected + "(level: no open paren)";
      return SignalLevelNone;
    }
    word = stream.GetNextToken();
    // The second token is fetched only if the first one was read without an error, so the single
    // check below serves both reads.
    if (!stream.IsError()) token = stream.GetNextToken();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return SignalLevelNone;
    }
    // The comma is checked before the level word, so an unknown level with no polarity behind it
    // is reported as a missing comma.
    if (token != ",") {
      error = LinePrefix(stream) + expected + "(level: no comma)";
      return SignalLevelNone;
    }
  }
  const std::string upper = UpperCase(word);
  if (upper == "RS422") return SignalLevelRS422;
  if (upper == "TTL") return SignalLevelTTL;
  error = LinePrefix(stream) + "The SignalLevel is followed by the text '" + word + "' not RS422 or TTL.";
  return SignalLevelNone;
}

// The counterpart of GetSignalLevel. Without levelOnly it ends after the comma, as in " (TTL, ",
// and the caller must add the polarity and the closing parenthesis.
bool Vyra287xInterfaceInfo::WriteSignalLevel(SignalLevelEnum level, CameraFileStream& stream, std::string& error,
                                             bool levelOnly) {
  const char* word = LevelWord(level);
  if (!word) {
    error = kUnknownLevel;
    return false;
  }
  const bool ok = levelOnly ? stream.PutParenString(word, true)
                            : stream.PutString(" (", false) && stream.PutString(word, false) &&
                                  stream.PutString(", ", false);
  if (!ok) error = stream.ErrorString();
  return ok;
}

bool Vyra287xInterfaceInfo::LevelOnlySignal(Signal signal, const char* spelled, CameraFileStream& stream,
                                            std::string& error, bool write) {
  if (write) {
    // A block may name only some signals; one that was not named is left
    // out, so the written block reads back as the one that was read.
    if (levels_[signal] == SignalLevelNone) return true;
    if (!stream.PutString(spelled, false)) {
      error = stream.ErrorString();
      return false;
    }
    return WriteSignalLevel(levels_[signal], stream, error, true);
  }
  // A failed read stores SignalLevelNone, so the signal counts as not named, even if it had a
  // level before.
  levels_[signal] = GetSignalLevel(stream, error, true);
  return levels_[signal] != SignalLevelNone;
}

bool Vyra287xInterfaceInfo::PolaritySignalKeyword(Signal signal, PolaritySignal polarity, const char* spelled,
                                                  CameraFileStream& stream, std::string& error, bool write) {
  if (write) {
    // Not named in the block: left out, as for the level-only signals.
    if (levels_[signal] == SignalLevelNone && polarities_[polarity] == SignalPolarityNone) return true;
    // Both values are checked before the first output, so a refused signal leaves no partial line
    // in the stream.
    if (!LevelWord(levels_[signal])) {
      error = kUnknownLevel;
      return false;
    }
    // A level set through a setter may lack its polarity; a line without one
    // would not read back.
    if (!IsValidSignalPolarity(polarities_[polarity])) {
      error = "Can't save the SignalLevel information. Unknown polarity.";
      return false;
    }
    if (!stream.PutString(spelled, false)) {
      error = stream.ErrorString();
      return false;
    }
    if (!WriteSignalLevel(levels_[signal], stream, error, false)) return false;
    if (stream.PutSignalPolarity(polarities_[polarity]) && stream.PutString(")", true)) return true;
    error = stream.ErrorString();
    return false;
  }
  levels_[signal] = GetSignalLevel(stream, error, false);
  if (levels_[signal] == SignalLevelNone) return false;
  // The value is stored before the stream's error state is looked at. A failure here or at the
  // closing parenthesis fails the whole SignalLevels block, which then stays marked as not in use.
  polarities_[polarity] = stream.GetSignalPolarity();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  const std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != ")") {
    error = LinePrefix(stream) + "The keyword '" + spelled +
            "' must be followed by a level and a polarity. (no closing paren)";
    return false;
  }
  return true;
}

bool Vyra287xInterfaceInfo::Keyword_SL_MasterClock(const std::string&, CameraFileStream& stream, std::string& error,
                                                   bool write) {
  // The master clock, the data lines and the PG output carry a level only and have no slot among
  // the polarities.
  return LevelOnlySignal(kMasterClock, "MasterClock", stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SL_DataLines(const std::string&, CameraFileStream& stream, std::string& error,
                                                 bool write) {
  return LevelOnlySignal(kDataLines, "DataLines", stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SL_PGoutput(const std::string&, CameraFileStream& stream, std::string& error,
                                                bool write) {
  return LevelOnlySignal(kPGOutput, "PGOutput", stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SL_PixelClock(const std::string&, CameraFileStream& stream, std::string& error,
                                                  bool write) {
  // Levels and polarities are two arrays with separate index types, so the two enumerators passed
  // here must belong to the same signal. A mismatched pair would compile and store the polarity
  // under another signal.
  return PolaritySignalKeyword(kPixelClock, kPixelClockPolarity, "PixelClock", stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SL_EnableA(const std::string&, CameraFileStream& stream, std::string& error,
                                               bool write) {
  return PolaritySignalKeyword(kEnableA, kEnableAPolarity, "EnableA", stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SL_EnableB(const std::string&, CameraFileStream& stream, std::string& error,
                                               bool write) {
  return PolaritySignalKeyword(kEnableB, kEnableBPolarity, "EnableB", stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SL_EnableC(const std::string&, CameraFileStream& stream, std::string& error,
                                               bool write) {
  return PolaritySignalKeyword(kEnableC, kEnableCPolarity, "EnableC", stream, error, write);
}

bool Vyra287xInterfaceInfo::Keyword_SL_EnableD(const std::string&, CameraFileStream& stream, std::string& error,
                                               bool write) {
  // The name in the file is "EnableD", which the table holds as "ENABLED".
  return PolaritySignalKeyword(kEnableD, kEnableDPolarity, "EnableD", stream, error, write);
}
