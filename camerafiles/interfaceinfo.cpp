/*
 * Reads, stores, merges and writes the board settings common to all InterfaceInfo sections. A
 * section starts in CreateFromStream, which hands over to the registered reader; ReadSection turns
 * the type word into a type and builds the section object. Each shared keyword has one handler for
 * both directions, found through one table: Parse runs the handler of the next token, WriteObject
 * runs them all in turn. The handlers and setters agree through the value and its in-use flag,
 * which decides what is written and merged. Line-scan cameras and the maximum image size also
 * shape the acquisition window, so those settings cannot be changed in isolation.
 */
#include "interfaceinfo.h"

#include <cstdlib>
#include <new>

#include "keywordio.h"
#include "kinds.h"
#include "settingmerge.h"
#include "stream.h"

namespace {

// Look-up table names: matched in upper case, written as spelled.
struct LUTName {
  std::int32_t code;
  // Must equal the upper-case form of spelled: SetLUT compares it with the upper-cased input, so a
  // mismatch would save a name that does not load again.
  const char* upper;
  const char* spelled;
};
// Code 6 is left out on purpose of the lookup: Keyword_LUT writes it as a number when no entry
// here matches.
constexpr LUTName kLUTNames[] = {
    {kLUTNormal, "NORMAL", "Normal"},          {kLUTInverse, "INVERSE", "Inverse"},
    {kLUTLog, "LOG", "Log"},                   {kLUTInverseLog, "INVERSELOG", "InverseLog"},
    {kLUTBinary, "BINARY", "Binary"},          {kLUTInverseBinary, "INVERSEBINARY", "InverseBinary"},
};

// The words of the section head. Analog boards are written but never read:
// their settings live in interface files, not in camera files.
struct TypeWord {
  imgItypeEnum type;
  const char* spelled;
};
// Matched by equality, not by bit: 96 is written as "Digital" although it contains both 32 and 64,
// and a combination without its own entry cannot be written.
constexpr TypeWord kTypeWords[] = {
    {1, "2852"}, {2, "2851"}, {4, "2853"}, {8, "2861"}, {16, "2863"}, {32, "2872"}, {64, "2874"}, {96, "Digital"},
};

// The C library's base-0 conversion: "0x" hexadecimal, a leading 0 octal,
// otherwise decimal; text without leading digits gives 0.
long NumberOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

// Numbers are written as signed 32-bit decimals, which read back as the same
// bits. The reader takes the two extreme values for an overflow, so a setting
// holding one of them (only a setter can store it) is refused rather than
// written into a file that would not load.
bool Writable(std::uint32_t value) { return value != 0x7FFFFFFFu && value != 0x80000000u; }

std::string UnwritableNumber(const char* keyword, std::uint32_t value) {
  // The value is shown signed, as it would have stood in the file: 0x80000000 appears as
  // -2147483648.
  return "Unable to write the InterfaceInfo object; the " + std::string(keyword) + " value " +
         std::to_string(static_cast<std::int32_t>(value)) + " cannot be read back.";
}

// Writes ‘keyword (v1, v2, ...)’; false with error set.
bool WriteNumbers(CameraFileStream& stream, const char* keyword, const std::uint32_t* values, int count,
                  std::string& error) {
  // All values are checked before the first character goes out, so a refused number leaves no
  // half-written keyword in the stream.
  for (int i = 0; i < count; ++i) {
    if (!Writable(values[i])) {
      error = UnwritableNumber(keyword, values[i]);
      return false;
    }
  }
  bool ok = stream.PutString(keyword, false) && stream.PutString(" (", false);
  // Once a write fails, ok stops the loop and the closing paren, and the stream's own error text
  // is what the caller gets.
  for (int i = 0; ok && i < count; ++i) {
    if (i > 0) ok = stream.PutString(", ", false);
    if (ok) ok = stream.PutInt(static_cast<int>(values[i]), false);
  }
  if (ok) ok = stream.PutString(")", true);
  if (!ok) error = stream.ErrorString();
  return ok;
}

bool WriteNumber(CameraFileStream& stream, const char* keyword, std::uint32_t value, std::string& error) {
  if (!Writable(value)) {
    error = UnwritableNumber(keyword, value);
    return false;
  }
  return WriteParenInt(stream, keyword, static_cast<std::int32_t>(value), error);
}

}  // namespace

// The starting state comes from the member initialisers: no setting in use and valid_ false.
VyraInterfaceInfo::VyraInterfaceInfo() = default;

VyraInterfaceInfo::~VyraInterfaceInfo() = default;

// The keys must be in upper case because Parse looks up the upper-cased token. A handler added
// here takes part in both loading and saving, so it has to honour its write argument.
void VyraInterfaceInfo::FillKeywords(KeywordTable<VyraInterfaceInfo>& table) {
  table["ACQUISITIONWINDOW"] = &VyraInterfaceInfo::Keyword_AcquisitionWindow;
  table["BINARYTHRESHOLD"] = &VyraInterfaceInfo::Keyword_BinaryThreshold;
  table["BITDEPTH"] = &VyraInterfaceInfo::Keyword_BitDepth;
  table["FRAMETIMEOUT"] = &VyraInterfaceInfo::Keyword_FrameTimeout;
  table["LUT"] = &VyraInterfaceInfo::Keyword_LUT;
  table["LUTTRANSFORM"] = &VyraInterfaceInfo::Keyword_LUTTransform;
  table["MAXIMAGESIZE"] = &VyraInterfaceInfo::Keyword_MaxImageSize;
  table["SCALING"] = &VyraInterfaceInfo::Keyword_Scaling;
  table["SCANTYPE"] = &VyraInterfaceInfo::Keyword_ScanType;
}

// ---------------------------------------------------------------------------
// The factory.

VyraInterfaceInfo* VyraInterfaceInfo::CreateFromStream(CameraFileStream& stream, std::string& error,
                                                       CameraFileVersionEnum version, const std::string* typeWord,
                                                       bool partial) {
  // The reader is reached through a registered pointer rather than by a direct call. Without one,
  // the result is null and the error says that the section is not supported.
  if (CameraFileKinds::InterfaceInfoReader reader = CameraFileKinds::GetInterfaceInfoReader())
    return reader(stream, error, version, typeWord, partial);
  error = LinePrefix(stream) + "InterfaceInfo sections are not supported.";
  return nullptr;
}

VyraInterfaceInfo* VyraInterfaceInfo::ReadSection(CameraFileStream& stream, std::string& error,
                                                  CameraFileVersionEnum version, const std::string* typeWord,
                                                  bool partial) {
  std::string word;
  // A given typeWord means the caller has already taken the word from the stream; reading here as
  // well would swallow part of the section body.
  if (typeWord) {
    word = *typeWord;
  } else {
    word = stream.GetParenString();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return nullptr;
    }
  }
  // Only the digital boards have sections in camera files.
  const std::string upper = UpperCase(word);
  // Compared in upper case, so "digital" and "Digital" both give the type for either digital
  // board. 0 stands for an unknown word, which keeps the original spelling for the message.
  const imgItypeEnum type = upper == "2872"      ? kItype2872
                            : upper == "2874"    ? kItype2874
                            : upper == "DIGITAL" ? kItypeDigital
                                                 : 0;
  if (type == 0) {
    error = LinePrefix(stream) + "The keyword 'InterfaceInfo' is followed by an unknown parameter, '" + word +
            "'. The parameter should be 2872 or 2874.";
    return nullptr;
  }
  // The nothrow form gives null when memory runs out, so that case reaches KeepIfValid with its
  // message instead of leaving as an exception. The constructor itself reads the section body.
  return KeepIfValid(new (std::nothrow) Vyra287xInterfaceInfo(stream, type, version, partial),
                     "Couldn't allocate a Vyra287xInterfaceInfo object.", error);
}

// ---------------------------------------------------------------------------
// Setters.

bool VyraInterfaceInfo::SetScaling(int factor) {
  // Only 0, 2, 4 and 8 pass; 1 is refused. A refusal keeps the old factor but takes it out of use,
  // so it is no longer written or merged.
  if (factor != 0 && factor != 2 && factor != 4 && factor != 8) {
    scalingInUse_ = false;
    return false;
  }
  scaling_ = factor;
  scalingInUse_ = true;
  return true;
}

// Goes through the integer overload so that text meets the same list of factors: "0x4" and "4"
// both store 4.
bool VyraInterfaceInfo::SetScaling(const std::string& factor) { return SetScaling(static_cast<int>(NumberOf(factor))); }

// Every 32-bit value is accepted here; the two that cannot be read back are refused later, by
// WriteNumber.
bool VyraInterfaceInfo::SetFrameTimeout(std::uint32_t milliseconds) {
  frameTimeout_ = milliseconds;
  frameTimeoutInUse_ = true;
  return true;
}

bool VyraInterfaceInfo::SetLUT(int code) {
  // The range runs from 0 to 6 and so includes the unnamed code. For 7 or -1 the flag goes off
  // while lut_ keeps its old code.
  if (code < kLUTNormal || code > kLUTUnnamed) {
    lutInUse_ = false;
    return false;
  }
  lut_ = code;
  lutInUse_ = true;
  return true;
}

// Names are tried first, then numbers, and both end in the integer overload, which does the range
// check and sets the flag. "inverselog" and "3" therefore store the same code.
bool VyraInterfaceInfo::SetLUT(const std::string& name) {
  const std::string upper = UpperCase(name);
  for (const LUTName& entry : kLUTNames)
    if (upper == entry.upper) return SetLUT(static_cast<int>(entry.code));
  return SetLUT(static_cast<int>(NumberOf(name)));
}

// Copies the table whether or not it is in use; if none was ever given, the caller receives 0 to
// 15 in order. The caller's array must have room for 16 values.
void VyraInterfaceInfo::GetLUTTransformArray(long values[16]) const {
  for (int i = 0; i < 16; ++i) values[i] = lutTransform_[i];
}

// The limits are stored as given, without comparing low and high.
bool VyraInterfaceInfo::SetBinaryThreshold(std::uint32_t low, std::uint32_t high) {
  binaryThresholdLow_ = low;
  binaryThresholdHigh_ = high;
  binaryThresholdInUse_ = true;
  return true;
}

bool VyraInterfaceInfo::SetBinaryThreshold(const std::string& low, const std::string& high) {
  return SetBinaryThreshold(static_cast<std::uint32_t>(NumberOf(low)), static_cast<std::uint32_t>(NumberOf(high)));
}

// ---------------------------------------------------------------------------
// The acquisition window.

void VyraInterfaceInfo::GetAcquisitionWindow(std::uint32_t& left, std::uint32_t& top, std::uint32_t& width,
                                             std::uint32_t& height) const {
  left = windowLeft_;
  // Decided here as well as when the window is stored, because the scan type may become known only
  // after a window with another top was read.
  top = scanType_ == CameraScanTypeLine ? 0 : windowTop_;
  // Analog boards take widths in steps of 4 pixels, digital ones in steps of 8.
  const std::uint32_t step = (interfaceType_ & kAnalogItypeMask) ? 4 : 8;
  // Rounds down to a whole step: a stored 645 gives 640 on a digital board and 644 on an analog
  // one.
  width = windowWidth_ - windowWidth_ % step;
  // A width below one step has just been rounded to 0, so it is raised to the smallest usable
  // width: 5 on a digital board becomes 8.
  if (width < step) width = step;
  height = windowHeight_ < 1 ? 1 : windowHeight_;
  // A frame of an interlaced camera holds both fields, so an even count of lines.
  const auto* digital = dynamic_cast<const Vyra287xInterfaceInfo*>(this);
  // Interlacing belongs to the digital subclass, hence the cast; for another kind of section it
  // gives null and the height stays as it is.
  if (digital && digital->IsCurrentlyInterlaced() && digital->InFrameMode()) {
    // Clearing the lowest bit rounds down to even: 481 gives 480. A height of 1 gives 0, which the
    // next line lifts to 2, one line for each field.
    height = windowHeight_ & ~1u;
    if (height < 2) height = 2;
  }
}

bool VyraInterfaceInfo::SetAcquisitionWindow(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                             std::uint32_t height) {
  // Cleared first so that each early return leaves the window out of use. The fields are stored
  // one by one as they pass, so after a refusal they can mix new and old values.
  windowInUse_ = false;
  // This test has to come before the width test: with left beyond the maximum, the unsigned
  // subtraction there would wrap to a huge number. With a maximum of 640 and left 600, 40 pixels
  // remain and a width of 41 is refused. While the maximum is still 0 by 0, only an all-zero
  // window passes.
  if (left > maxImageWidth_) return false;
  windowLeft_ = left;
  if (top > maxImageHeight_) return false;
  windowTop_ = top;
  // Compared as what is left of the image, so that a huge width cannot wrap
  // around the 32-bit sum and pass.
  if (width > maxImageWidth_ - left) return false;
  windowWidth_ = width;
  if (height > maxImageHeight_ - top) return false;
  windowHeight_ = height;
  // Comes after the checks, so the top as given still counts against the image height, even for a
  // line-scan camera.
  if (scanType_ == CameraScanTypeLine) windowTop_ = 0;
  windowInUse_ = true;
  return true;
}

// ---------------------------------------------------------------------------
// Merge.

bool VyraInterfaceInfo::UpdateFromObject(VyraInterfaceInfo* other) {
  // One common bit is enough: a section of type 96 can update one of type 32, but 32 and 64 share
  // nothing and are refused before any setting changes.
  if (!other || (interfaceType_ & other->interfaceType_) == 0) return false;
  const VyraInterfaceInfo& o = *other;
  // In each call the flags come first, the other section's before this one's; the values follow in
  // pairs, this section's before the other's. Swapping a pair would merge in the wrong direction.
  MergeSetting(o.scalingInUse_, scalingInUse_, scaling_, o.scaling_);
  MergeSetting(o.frameTimeoutInUse_, frameTimeoutInUse_, frameTimeout_, o.frameTimeout_);
  MergeSetting(o.lutInUse_, lutInUse_, lut_, o.lut_);
  MergeSetting(o.lutTransformInUse_, lutTransformInUse_, lutTransform_, o.lutTransform_);
  MergeSetting(o.binaryThresholdInUse_, binaryThresholdInUse_, binaryThresholdLow_, o.binaryThresholdLow_,
               binaryThresholdHigh_, o.binaryThresholdHigh_);
  MergeSetting(o.bitDepthInUse_, bitDepthInUse_, bitDepth_, o.bitDepth_);
  MergeSetting(o.scanTypeInUse_, scanTypeInUse_, scanType_, o.scanType_);
  MergeSetting(o.maxImageSizeInUse_, maxImageSizeInUse_, maxImageWidth_, o.maxImageWidth_, maxImageHeight_,
               o.maxImageHeight_);
  MergeSetting(o.windowInUse_, windowInUse_, windowLeft_, o.windowLeft_, windowTop_, o.windowTop_, windowWidth_,
               o.windowWidth_, windowHeight_, o.windowHeight_);
  // Value by value, and only against a maximum size that is known: a
  // section without one would otherwise lose its window to 0 by 0.
  if (maxImageSizeInUse_) {
    // Runs after all merges, since the window and the maximum can come from different sections. A
    // merged width of 800 against a maximum of 640 becomes 640; a smaller one stays.
    if (windowLeft_ > maxImageWidth_) windowLeft_ = maxImageWidth_;
    if (windowWidth_ > maxImageWidth_) windowWidth_ = maxImageWidth_;
    if (windowTop_ > maxImageHeight_) windowTop_ = maxImageHeight_;
    if (windowHeight_ > maxImageHeight_) windowHeight_ = maxImageHeight_;
  }
  // The merge may have brought in the line scan type together with, or without, a window, so the
  // top is cleared once both are final.
  if (scanType_ == CameraScanTypeLine) windowTop_ = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Reading and writing.

bool VyraInterfaceInfo::Parse(CameraFileStream& stream) {
  std::string upper;
  // Two spellings come back: the upper-case one finds the handler, the one from the file goes into
  // the error message.
  const std::string token = stream.GetNextToken(upper);
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  KeywordHandler<VyraInterfaceInfo> handler = ClassKeywords<VyraInterfaceInfo>::Find(upper);
  if (!handler) {
    errorText_ = LinePrefix(stream) + "The token '" + token + "' is not expected during the definition of InterfaceInfo.";
    return false;
  }
  // The handler takes over right after the keyword and reads its parentheses itself. Its message
  // lands in errorText_, where GetErrorMessage finds it.
  return (this->*handler)(upper, stream, errorText_, false);
}

bool VyraInterfaceInfo::WriteObject(CameraFileStream& stream, std::string& error, bool headerWritten) {
  // Tested before anything is written, so a refused partial section leaves the stream untouched.
  if (partial_) {
    error = "Cannot save a partial object.";
    return false;
  }
  // When headerWritten is true the caller has already put out the keyword and open paren, so
  // output continues with the type word.
  if (!headerWritten && (!stream.PutString("InterfaceInfo", false) || !stream.PutString(" (", false))) {
    error = stream.ErrorString();
    return false;
  }
  const char* word = nullptr;
  for (const TypeWord& entry : kTypeWords)
    if (entry.type == interfaceType_) word = entry.spelled;
  if (!word) {
    error = "Unable to write InterfaceInfo object; type unknown.";
    return false;
  }
  if (!stream.PutString(word, false) || !stream.PutString(")", false) || !stream.PutBlockBegin()) {
    error = stream.ErrorString();
    return false;
  }
  // The same handlers that read now write, in the table's order. The first failure ends the loop
  // with that handler's error, leaving what was already written in the stream.
  for (const auto& [key, handler] : keywords_.Table())
    if (!(this->*handler)(key, stream, error, true)) return false;
  return true;
}

bool VyraInterfaceInfo::Keyword_Scaling(const std::string&, CameraFileStream& stream, std::string& error,
                                        bool write) {
  if (write) {
    // A setting not in use counts as success with nothing written. WriteObject depends on this, as
    // it calls every handler; the other handlers here follow the same rule.
    if (!scalingInUse_) return true;
    return WriteParenInt(stream, "Scaling", scaling_, error);
  }
  std::int32_t factor;
  if (!ReadParenInt(stream, error, factor)) return false;
  // Checked by the setter, so a file and a caller are held to the same factors, and a refused
  // factor also takes the setting out of use.
  if (!SetScaling(factor)) {
    error = LinePrefix(stream) + "The scaling factor " + std::to_string(factor) + " is not valid.";
    return false;
  }
  return true;
}

bool VyraInterfaceInfo::Keyword_FrameTimeout(const std::string&, CameraFileStream& stream, std::string& error,
                                             bool write) {
  if (write) {
    if (!frameTimeoutInUse_) return true;
    return WriteNumber(stream, "FrameTimeout", frameTimeout_, error);
  }
  std::int32_t value;
  if (!ReadParenInt(stream, error, value)) {
    // Without this, a value from an earlier FrameTimeout would stay in use after a failed read.
    frameTimeoutInUse_ = false;
    return false;
  }
  // Negative text is kept as the same bits: -1 is stored as 4294967295 and written as -1 again.
  frameTimeout_ = static_cast<std::uint32_t>(value);
  frameTimeoutInUse_ = true;
  return true;
}

bool VyraInterfaceInfo::Keyword_LUT(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) {
    if (!lutInUse_) return true;
    std::string name;
    for (const LUTName& entry : kLUTNames)
      if (entry.code == lut_) name = entry.spelled;
    // Code 6 has no name but loads as the number 6, so it is saved as that
    // number and the file reads back the same.
    if (name.empty() && lut_ == kLUTUnnamed) name = std::to_string(kLUTUnnamed);
    // The setters keep the code between 0 and 6, so this is reached only if lut_ was set in some
    // other way.
    if (name.empty()) {
      error = "Unknown LUT value.";
      return false;
    }
    return WriteParenString(stream, "LUT", name, error);
  }
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  // The setter takes names and numbers alike, so a file saying "3" loads as kLUTInverseLog and is
  // saved by name, as "InverseLog".
  if (!SetLUT(word)) {
    error = LinePrefix(stream) + "The LUT value '" + word + "' is not valid.";
    return false;
  }
  return true;
}

bool VyraInterfaceInfo::Keyword_LUTTransform(const std::string&, CameraFileStream& stream, std::string& error,
                                             bool write) {
  if (write) {
    if (!lutTransformInUse_) return true;
    std::uint32_t values[16];
    // WriteNumbers takes unsigned values and casts them back to signed, so negative entries come
    // out as they went in.
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint32_t>(lutTransform_[i]);
    return WriteNumbers(stream, "LUTTransform", values, 16, error);
  }
  // The flag stays off until the closing paren has been seen, so a list that breaks off is never
  // written or merged.
  lutTransformInUse_ = false;
  // Built before the next token is taken, so the line prefix is that of the keyword; the later
  // messages ask for it at the point of failure.
  const std::string expected =
      LinePrefix(stream) + "The keyword 'LUTTransform' must be followed by 16 comma separated numbers. ";
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != "(") {
    error = expected + "(missing open paren)";
    return false;
  }
  // The first 15 numbers need a comma after them and the last a closing paren. A short list such
  // as "(1, 2)" thus fails at its second number with "comma missing".
  for (int i = 0; i < 16; ++i) {
    // Each number is kept the moment it is read.
    const int value = stream.GetInt();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    // A failure further on does not undo this: if the sixth number is bad, entries 0 to 4 are new
    // and the rest are old.
    lutTransform_[i] = value;
    token = stream.GetNextToken();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    if (i < 15 && token != ",") {
      error = LinePrefix(stream) +
              "The keyword 'LUTTransform' must be followed by 16 comma separated numbers. (comma missing)";
      return false;
    }
    if (i == 15 && token != ")") {
      error = LinePrefix(stream) +
              "The keyword 'LUTTransform' must be followed by 16 comma separated numbers. (missing closing paren)";
      return false;
    }
  }
  lutTransformInUse_ = true;
  return true;
}

namespace {

// Reads "(" n1 "," n2 ... ")" for the window, threshold and size keywords.
// The caller's store runs for each number as it is read. A single number
// closed at once is allowed only when singleAllowed is set.
struct NumberListReader {
  // The struct borrows the caller's stream and error, so it must not outlive the handler. Its
  // braces initialiser fills the members in this order. Each method that returns false has already
  // set error, which lets handlers simply pass the false on.
  CameraFileStream& stream;
  std::string& error;
  std::string messageHead;  // "The keyword 'X' must be followed by ... numbers. "

  // The stream's own error is reported ahead of any complaint about the token, which would have no
  // meaning after a failed read.
  bool Token(std::string& token) {
    token = stream.GetNextToken();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    return true;
  }
  bool Open() {
    std::string token;
    if (!Token(token)) return false;
    if (token != "(") return Fail("(missing open paren)");
    return true;
  }
  bool Number(int& value) {
    value = stream.GetInt();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    return true;
  }
  // Returns false in every case, so a handler can report and leave in one statement.
  bool Fail(const char* ending) {
    error = LinePrefix(stream) + messageHead + ending;
    return false;
  }
};

}  // namespace

bool VyraInterfaceInfo::Keyword_BinaryThreshold(const std::string&, CameraFileStream& stream, std::string& error,
                                                bool write) {
  if (write) {
    if (!binaryThresholdInUse_) return true;
    // Both limits are written even if only one was read: "(50)" in a fresh section is saved as
    // "(50, 255)".
    const std::uint32_t values[2] = {binaryThresholdLow_, binaryThresholdHigh_};
    return WriteNumbers(stream, "BinaryThreshold", values, 2, error);
  }
  binaryThresholdInUse_ = false;
  NumberListReader in{stream, error, "The keyword 'BinaryThreshold' must be followed by two comma separated numbers. "};
  int value = 0;
  std::string token;
  if (!in.Open() || !in.Number(value)) return false;
  binaryThresholdLow_ = static_cast<std::uint32_t>(value);
  if (!in.Token(token)) return false;
  // A single number sets the low limit and keeps the high one.
  if (token == ",") {
    if (!in.Number(value)) return false;
    binaryThresholdHigh_ = static_cast<std::uint32_t>(value);
    if (!in.Token(token)) return false;
    if (token != ")") return in.Fail("(missing closing paren)");
  } else if (token != ")") {
    return in.Fail("(comma missing)");
  }
  binaryThresholdInUse_ = true;
  return true;
}

bool VyraInterfaceInfo::Keyword_AcquisitionWindow(const std::string&, CameraFileStream& stream, std::string& error,
                                                  bool write) {
  if (write) {
    if (!windowInUse_) return true;
    std::uint32_t values[4];
    // What is saved is the window adjusted for the board, not the stored one: on a digital board a
    // width of 645 is written as 640, while the object keeps 645.
    GetAcquisitionWindow(values[0], values[1], values[2], values[3]);
    return WriteNumbers(stream, "AcquisitionWindow", values, 4, error);
  }
  // The numbers are not compared with the maximum size, unlike in SetAcquisitionWindow; Parse
  // takes keywords in file order, so MaxImageSize may still follow.
  windowInUse_ = false;
  NumberListReader in{stream, error,
                      "The keyword 'AcquisitionWindow' must be followed by four comma separated numbers. "};
  // This order is the file's order and must match the one in which the write branch fills its
  // array.
  std::uint32_t* const fields[4] = {&windowLeft_, &windowTop_, &windowWidth_, &windowHeight_};
  static const char* const kCommaMissing[3] = {"(first comma missing)", "(second comma missing)",
                                               "(third comma missing)"};
  if (!in.Open()) return false;
  for (int i = 0; i < 4; ++i) {
    int value = 0;
    std::string token;
    if (!in.Number(value)) return false;
    *fields[i] = static_cast<std::uint32_t>(value);
    // A line-scan camera has no vertical offset.
    if (i == 1 && scanType_ == CameraScanTypeLine) windowTop_ = 0;
    if (!in.Token(token)) return false;
    if (i < 3 && token != ",") return in.Fail(kCommaMissing[i]);
    if (i == 3 && token != ")") return in.Fail("(missing closing paren)");
  }
  windowInUse_ = true;
  return true;
}

bool VyraInterfaceInfo::Keyword_MaxImageSize(const std::string&, CameraFileStream& stream, std::string& error,
                                             bool write) {
  if (write) {
    if (!maxImageSizeInUse_) return true;
    const std::uint32_t values[2] = {maxImageWidth_, maxImageHeight_};
    return WriteNumbers(stream, "MaxImageSize", values, 2, error);
  }
  // UpdateFromObject clips a window only while this flag is set, so a size that was only half read
  // cannot clip one.
  maxImageSizeInUse_ = false;
  NumberListReader in{stream, error, "The keyword 'MaxImageSize' must be followed by two comma separated numbers. "};
  int value = 0;
  std::string token;
  if (!in.Open() || !in.Number(value)) return false;
  maxImageWidth_ = static_cast<std::uint32_t>(value);
  if (!in.Token(token)) return false;
  // Both numbers are required here; unlike the binary threshold, a single one is an error, though
  // the width has been stored by then.
  if (token != ",") return in.Fail("(comma missing)");
  if (!in.Number(value)) return false;
  maxImageHeight_ = static_cast<std::uint32_t>(value);
  if (!in.Token(token)) return false;
  if (token != ")") return in.Fail("(missing closing paren)");
  maxImageSizeInUse_ = true;
  return true;
}

bool VyraInterfaceInfo::Keyword_ScanType(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  if (write) {
    if (!scanTypeInUse_) return true;
    const char* word = scanType_ == CameraScanTypeArea ? "Area" : scanType_ == CameraScanTypeLine ? "LineScan" : nullptr;
    if (!word) {
      error = "Unable to write the CameraInfo object, unknown scan type.";
      return false;
    }
    return WriteParenString(stream, "ScanType", word, error);
  }
  // A bad word leaves the earlier scan type in scanType_ with the flag off. The window code tests
  // the type itself, not the flag, so it still follows the earlier type.
  scanTypeInUse_ = false;
  std::string word;
  if (!ReadParenString(stream, error, word)) return false;
  const std::string upper = UpperCase(word);
  if (upper == "AREA") {
    scanType_ = CameraScanTypeArea;
  } else if (upper == "LINESCAN") {
    // A window read before this keeps its stored top; GetAcquisitionWindow reports 0 for it from
    // now on.
    scanType_ = CameraScanTypeLine;
  } else {
    error = LinePrefix(stream) + "The keyword 'ScanType' is followed by an unknown parameter, '" + word +
            "'. The parameter should be Area or LineScan.";
    return false;
  }
  scanTypeInUse_ = true;
  return true;
}

bool VyraInterfaceInfo::Keyword_BitDepth(const std::string&, CameraFileStream& stream, std::string& error,
                                         bool write) {
  if (write) {
    if (!bitDepthInUse_) return true;
    return WriteNumber(stream, "BitDepth", bitDepth_, error);
  }
  std::int32_t value;
  // As with the frame time-out, a failed read puts an earlier value out of use. A number that is
  // read is stored without a range check.
  if (!ReadParenInt(stream, error, value)) {
    bitDepthInUse_ = false;
    return false;
  }
  bitDepth_ = static_cast<std::uint32_t>(value);
  bitDepthInUse_ = true;
  return true;
}

// ---------------------------------------------------------------------------

VyraInterfaceInfo** find(VyraInterfaceInfo** first, VyraInterfaceInfo** last, imgItypeEnum type) {
  // Empty slots are skipped. The type must match exactly, so asking for 32 does not find a section
  // of type 96, although the two could be merged. A miss gives last, which must not be
  // dereferenced.
  for (; first != last; ++first)
    if (*first && (*first)->GetInterfaceType() == type) return first;
  return last;
}

// Usable as a strict ordering for sorting: sections of equal type are not less than each other.
// Both pointers are dereferenced, so unlike in find, empty slots are not allowed.
bool VyraInterfaceInfo_LESS(VyraInterfaceInfo* a, VyraInterfaceInfo* b) {
  return a->GetInterfaceType() < b->GetInterfaceType();
}
