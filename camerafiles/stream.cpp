#include "stream.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cnumbers.h"
#include "hostpath.h"
#include "replacefile.h"

namespace {

// Output is gathered and handed to the file in pieces of this size; the
// temporary is private, so what is handed over early is seen by nobody.
constexpr std::size_t kOutputPiece = 64 * 1024;

// Character classes of the tokenizer, one table lookup per character.
enum : unsigned char { kBlank = 1, kSeparator = 2 };
constexpr auto kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (unsigned char c : {' ', '\t', '\n'}) classes[c] |= kBlank;
  // Outside parentheses; inside, ")" alone separates.
  for (unsigned char c : {'\t', ' ', '(', ')', ',', '{', '}'}) classes[c] |= kSeparator;
  return classes;
}();

bool IsBlank(char c) { return kClasses[static_cast<unsigned char>(c)] & kBlank; }

// Short copies and searches done here rather than by the C library: the
// texts are a few bytes, and a call into the library for each costs more
// than the work, above all where the program runs under an emulator, which
// pays for every call and return.
inline void CopyBytes(char* to, const char* from, std::size_t size) {
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) __builtin_memcpy(to + i, from + i, 4);
  for (; i < size; ++i) {
    to[i] = from[i];
    __asm__("" ::: "memory");  // stays a loop, not a library call
  }
}

inline const char* FindByte(const char* text, char c, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (text[i] == c) return text + i;
  return nullptr;
}

bool OnlyBlanks(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (!IsBlank(text[i])) return false;
  return true;
}

std::string Decimal(long value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}


}  // namespace

std::string UpperCase(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

void ConvertEscapeCodes(std::string& text, bool encode) {
  if (encode) {
    std::string coded;
    coded.reserve(text.size());
    for (char ch : text) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '\r') {
        coded += "\\r";
      } else if (c == '\n') {
        coded += "\\n";
      } else if (c == '\\') {
        coded += "\\\\";
      } else if (c == ')') {
        coded += "\\)";
      } else if (c < 0x20 || c > 0x7E) {
        static const char kDigits[] = "0123456789abcdef";
        const char hex[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
        coded.append(hex, 4);
      } else {
        coded += ch;
      }
    }
    text.swap(coded);
    return;
  }

  // Decoding continues behind each character it produces, so a decoded
  // backslash is never taken as the start of another code.
  std::size_t i = 0;
  while ((i = text.find('\\', i)) != std::string::npos) {
    if (i + 1 >= text.size()) break;  // a backslash that ends the text stays
    const char code = text[i + 1];
    switch (code) {
      case ')':
      case '\\':
        text.replace(i, 2, 1, code);
        ++i;
        break;
      case 'n':
        text.replace(i, 2, 1, '\n');
        ++i;
        break;
      case 'r':
        text.replace(i, 2, 1, '\r');
        ++i;
        break;
      case 'x':
        if (i + 3 < text.size()) {
          const std::string digits = text.substr(i + 2, 2);
          const long value = std::strtol(digits.c_str(), nullptr, 16);
          text.replace(i, 4, 1, static_cast<char>(value & 0xFF));
          ++i;
        } else {
          text.erase(i);  // an incomplete code at the end goes entirely
        }
        break;
      default:
        text.erase(i, 2);
        break;
    }
  }
}

std::string EscapeParenText(const std::string& raw) {
  std::string coded(raw);
  ConvertEscapeCodes(coded, true);
  std::size_t lead = 0;
  while (lead < coded.size() && coded[lead] == ' ') ++lead;
  if (lead == coded.size()) {
    std::string blanks;
    for (std::size_t i = 0; i < lead; ++i) blanks += "\\x20";
    return blanks;
  }
  std::size_t trail = 0;
  while (coded[coded.size() - 1 - trail] == ' ') ++trail;
  std::string out;
  for (std::size_t i = 0; i < lead; ++i) out += "\\x20";
  out += coded.substr(lead, coded.size() - lead - trail);
  for (std::size_t i = 0; i < trail; ++i) out += "\\x20";
  return out;
}

CameraFileStream::CameraFileStream(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
  // The path is in the platform's forms (a drive letter, or a host path
  // that may use "\" between names); the host path layer maps it.
  if (mode_ == Read) {
    // Lines end in carriage return and line feed on disk; the reader accepts
    // a bare line feed too, so the file is opened in binary and translated
    // here.
    file_ = kxplat::OpenForReading(path_);
    if (!file_) {
      Fail("Could not open file.", true);
      return;
    }
  } else {
    std::string host;
    if (!kxplat::HostPathOf(path_, &host)) {
      Fail("Could not open file.", true);
      return;
    }
    // Only a plain file is replaced: a device or a folder at the name (also
    // behind a link) is never swapped for a file.
    std::error_code ec;
    const auto status = std::filesystem::status(kxplat::ResolveLinkTarget(host), ec);
    replacement_ = std::make_unique<kxplat::FileReplacement>();
    output_ = std::make_unique<char[]>(kOutputPiece);
    if ((std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) ||
        replacement_->Begin(host) != 0) {
      targetReadOnly_ = replacement_->Refusal() == kxplat::ReplaceRefusal::readOnlyTarget;
      replacement_.reset();
      Fail("Could not open file.", true);
      return;
    }
  }
  open_ = true;
}

CameraFileStream::~CameraFileStream() {
  if (replacement_ && !closed_) {
    if (error_)
      Abandon();
    else
      Close();
  }
  if (file_) std::fclose(file_);
}

bool CameraFileStream::Close() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!replacement_ || closed_) return !error_;
  closed_ = true;
  if (error_) {
    replacement_->Abandon();
    return false;
  }
  if (!FlushOutput()) {
    Fail("Error writing to the file.", false);
    replacement_->Abandon();
    return false;
  }
  if (replacement_->Commit() != 0) {
    Fail("Error renaming the temporary file!", false);
    return false;
  }
  return true;
}

void CameraFileStream::Abandon() {
  if (!replacement_) return;
  closed_ = true;
  outputLength_ = 0;
  replacement_->Abandon();
}

bool CameraFileStream::FlushOutput() {
  if (outputLength_ == 0) return true;
  const int err = replacement_->Write(output_.get(), outputLength_);
  outputLength_ = 0;
  return err == 0;
}

std::string CameraFileStream::CurrentLineStr() const { return Decimal(lineNumber_); }

bool CameraFileStream::EnterNested() {
  if (nesting_ >= kMaxNesting) {
    Fail(ParseErrorPrefix() + "Attributes are nested more than " + std::to_string(kMaxNesting) + " levels deep.",
         true);
    return false;
  }
  ++nesting_;
  return true;
}

void CameraFileStream::Fail(const std::string& text, bool stop) {
  error_ = true;
  errorText_ = text;
  if (stop) stopped_ = true;
}

std::string CameraFileStream::ParseErrorPrefix() const {
  return "Parse error on line " + CurrentLineStr() + " of the camera file.  ";
}

bool CameraFileStream::IsSeparator(char c) const {
  if (inParentheses_) return c == ')';
  return kClasses[static_cast<unsigned char>(c)] & kSeparator;
}

// The file is read in large pieces and split into lines here.
bool CameraFileStream::FillInput() {
  if (inputDone_) return false;
  if (!input_) input_ = std::make_unique<char[]>(kInputPiece);
  inputPos_ = 0;
  inputEnd_ = std::fread(input_.get(), 1, kInputPiece, file_);
  if (inputEnd_ == 0) inputDone_ = true;
  return inputEnd_ > 0;
}

bool CameraFileStream::ReadLine() {
  // Every read counts as a line, also the one that meets the end of the file.
  ++lineNumber_;
  lineText_ = nullptr;
  lineLength_ = 0;
  position_ = 0;
  if (!file_ || mode_ != Read) {
    Fail("End of file.", true);
    return false;
  }
  // A line that lies whole in the piece read is used where it lies; one
  // that runs over the end of a piece is gathered in a copy.
  lineCopy_.clear();
  const char* text = nullptr;
  std::size_t length = 0;
  bool sawAny = false;
  bool copied = false;
  bool overlong = false;
  for (;;) {
    if (inputPos_ == inputEnd_ && !FillInput()) break;
    const char* start = input_.get() + inputPos_;
    const std::size_t available = inputEnd_ - inputPos_;
    const char* newline = FindByte(start, '\n', available);
    const std::size_t piece = newline ? static_cast<std::size_t>(newline - start) : available;
    sawAny = true;
    // Beyond one character past the limit and a carriage return that may
    // belong to the line end nothing is kept, so a huge line costs no memory.
    if (piece > kMaxLineLength + 2 - lineCopy_.size()) {
      overlong = true;
      break;
    }
    if (newline && !copied) {
      text = start;
      length = piece;
      inputPos_ += piece + 1;
      break;
    }
    lineCopy_.append(start, piece);
    copied = true;
    inputPos_ += piece;
    if (newline) {
      ++inputPos_;
      break;
    }
  }
  if (!sawAny) {
    Fail("End of file.", true);
    return false;
  }
  if (copied) {
    text = lineCopy_.data();
    length = lineCopy_.size();
  }
  if (!overlong && length > 0 && text[length - 1] == '\r') --length;
  if (overlong || length > kMaxLineLength) {
    Fail("Line " + CurrentLineStr() + " is too long.", true);
    return false;
  }
  lineText_ = text;
  lineLength_ = length;
  return true;
}

namespace {

// The first position from `at` that is not a blank. Indentation is runs of
// spaces: four at a time, then one by one.
inline std::size_t SkipBlanks(const char* text, std::size_t at, std::size_t end) {
  constexpr std::uint32_t kFourSpaces = 0x20202020u;
  std::uint32_t four;
  while (at + 4 <= end && (std::memcpy(&four, text + at, 4), four == kFourSpaces)) at += 4;
  while (at < end && (kClasses[static_cast<unsigned char>(text[at])] & kBlank)) ++at;
  return at;
}

}  // namespace

// Reads lines until one holds more than blanks, and stands on its first
// token. The last plain token still lies in the line that is left, so it is
// kept first (a put-back may ask for it).
bool CameraFileStream::NextLineWithToken() {
  if (lastTokenInLine_) {
    CopyBytes(lastTokenStore_, lastToken_.data(), lastToken_.size());
    lastToken_ = std::string_view(lastTokenStore_, lastToken_.size());
    lastTokenInLine_ = false;
  }
  for (;;) {
    if (!ReadLine()) return false;
    const std::size_t at = SkipBlanks(lineText_, 0, lineLength_);
    if (at < lineLength_) {
      position_ = static_cast<std::uint32_t>(at);
      return true;
    }
  }
}

// The scans work on local copies of the line and the position: the line's
// bytes could alias the stream's own fields, so the compiler would reload
// them at every character otherwise.
// Part of every read, so it is built into each of its two callers.
__attribute__((always_inline)) inline bool CameraFileStream::ScanToken(std::string_view* token) {
  if (stopped_ || error_) return false;
  const char* text = lineText_;
  std::size_t end = lineLength_;
  std::size_t at = SkipBlanks(text, position_, end);
  if (at >= end) {
    if (!NextLineWithToken()) return false;
    text = lineText_;
    end = lineLength_;
    at = position_;
  }
  const std::size_t begin = at;
  if (inParentheses_) {
    if (escapedParentheses_) {
      // A backslash pairs with the character after it: a coded backslash,
      // or a coded ")" when a later ")" on the line can close the text.
      while (at < end && text[at] != ')') {
        if (text[at] == '\\' && at + 1 < end) {
          const char next = text[at + 1];
          if (next == '\\' || (next == ')' && std::memchr(text + at + 2, ')', end - at - 2))) {
            at += 2;
            continue;
          }
        }
        ++at;
      }
    } else {
      // Up to the ")" (which stays unread; at once for an empty text).
      while (at < end && text[at] != ')') ++at;
    }
  } else if (kClasses[static_cast<unsigned char>(text[at++])] & kSeparator) {
    // A separator is a token of its own.
  } else {
    while (at < end && !(kClasses[static_cast<unsigned char>(text[at])] & kSeparator)) ++at;
  }
  position_ = static_cast<std::uint32_t>(at);
  *token = std::string_view(text + begin, at - begin);
  return true;
}

// Typed reads look at their tokens where they lie. Like every read they
// leave their token as the last one (which only a put-back after a failed
// plain read can bring back).
bool CameraFileStream::TypedToken(std::string_view* token) {
  if (putBackPending_) {
    putBackPending_ = false;
    *token = lastToken_;
    return true;
  }
  *token = std::string_view();
  if (!ScanToken(token)) return false;
  lastToken_ = *token;
  lastTokenInLine_ = true;
  lastTokenUpperMade_ = false;
  return true;
}

// A plain read keeps its token for a put-back where it lies in the line,
// until the line is left (NextLineWithToken keeps a copy then); its
// upper-case copy is made when it is asked for, now or at the put-back.
void CameraFileStream::NextToken(std::string_view* token, std::string_view* upper) {
  lastReadPlain_ = true;
  if (putBackPending_) {
    putBackPending_ = false;
  } else {
    *token = std::string_view();
    if (upper) *upper = std::string_view();
    std::string_view scanned;
    if (!ScanToken(&scanned)) return;
    lastToken_ = scanned;
    lastTokenInLine_ = true;
    lastTokenUpperMade_ = false;
  }
  *token = lastToken_;
  if (upper) *upper = LastTokenUpper();
}

// Each byte through the C library's upper-case conversion, asked once per
// stream.
const char* CameraFileStream::MakeUpperTable() {
  for (int c = 0; c < 256; ++c) upperTable_[c] = static_cast<char>(std::toupper(c));
  upperTableMade_ = true;
  return upperTable_;
}

std::string_view CameraFileStream::LastTokenUpper() {
  if (!lastTokenUpperMade_) {
    const char* const table = UpperTable();
    const std::size_t length = lastToken_.size();
    const char* const token = lastToken_.data();
    char* const upper = lastTokenUpper_;
    for (std::size_t i = 0; i < length; ++i) upper[i] = table[static_cast<unsigned char>(token[i])];
    lastTokenUpperMade_ = true;
  }
  return std::string_view(lastTokenUpper_, lastToken_.size());
}

std::string CameraFileStream::GetNextToken() {
  std::string_view token;
  NextToken(&token, nullptr);
  return std::string(token);
}

std::string CameraFileStream::GetNextToken(std::string& upper) {
  std::string_view token, upperView;
  NextToken(&token, &upperView);
  upper.assign(upperView.data(), upperView.size());
  return std::string(token);
}

void CameraFileStream::PutBackLastToken() {
  if (putBackPending_) {
    Fail("Can't put back multiple tokens!", false);
  } else if (!lastReadPlain_) {
    Fail("Can't put back that information!", false);
  } else {
    putBackPending_ = true;
  }
}

bool CameraFileStream::ReadParenText(std::string_view* text) {
  *text = std::string_view();
  std::string_view token;
  TypedToken(&token);
  if (error_) return false;
  if (token != "(") {
    Fail(ParseErrorPrefix() + "There should be an open paren after the keyword but '" + std::string(token) +
             "' was found.",
         true);
    return false;
  }
  inParentheses_ = true;
  TypedToken(&token);
  inParentheses_ = false;
  if (error_) return false;
  // The text ends at a ")" of its line, or at the line's end; in the second
  // case the ")" is looked for on the next line, so the text is kept first.
  if (position_ >= lineLength_) {
    CopyBytes(parenText_, token.data(), token.size());
    token = std::string_view(parenText_, token.size());
  }
  const std::string_view content = token;
  TypedToken(&token);
  if (error_) return false;
  if (token != ")") {
    Fail(ParseErrorPrefix() + "There should be a closing paren here!  Instead '" + std::string(token) +
             "' was found.",
         true);
    return false;
  }
  *text = content;
  return true;
}

std::string CameraFileStream::GetParenString() {
  lastReadPlain_ = false;
  std::string_view text;
  if (!ReadParenText(&text)) return std::string();
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string CameraFileStream::GetParenEscapedString() {
  escapedParentheses_ = true;
  std::string text = GetParenString();
  escapedParentheses_ = false;
  return text;
}

int CameraFileStream::ConvertInt(std::string_view token) {
  if (token.empty()) return 0;
  // Plain decimals of up to nine digits without a leading zero (what files
  // hold almost always) need no more than this, and read the same.
  {
    const bool negative = token[0] == '-';
    const std::size_t first = negative ? 1 : 0;
    const std::size_t digits = token.size() - first;
    if (digits >= 1 && digits <= 9 && (token[first] != '0' || digits == 1)) {
      int value = 0;
      std::size_t i = first;
      while (i < token.size() && token[i] >= '0' && token[i] <= '9') value = value * 10 + (token[i++] - '0');
      if (i == token.size()) return negative ? -value : value;
    }
  }
  // A token lies within one line, so it fits; the C library wants it
  // zero-terminated.
  char text[kMaxLineLength + 1];
  CopyBytes(text, token.data(), token.size());
  text[token.size()] = '\0';
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 0);
  // The two extreme 32-bit values stand for an overflow and are refused.
  if (value >= INT32_MAX || value <= INT32_MIN) {
    Fail(ParseErrorPrefix() + "The number '" + std::string(token) + "' is too large/small.", true);
    return value >= INT32_MAX ? INT32_MAX : INT32_MIN;
  }
  if (!OnlyBlanks(token, static_cast<std::size_t>(end - text))) {
    Fail(ParseErrorPrefix() + "The string '" + std::string(token) + "' is not a valid integer.", true);
  }
  return static_cast<int>(value);
}

int CameraFileStream::GetInt() {
  lastReadPlain_ = false;
  std::string_view token;
  TypedToken(&token);
  if (error_) return INT32_MAX;
  return ConvertInt(token);
}

int CameraFileStream::GetParenInt() {
  lastReadPlain_ = false;
  std::string_view token;
  if (!ReadParenText(&token)) return INT32_MAX;
  return ConvertInt(token);
}

double CameraFileStream::GetParenFloat() {
  lastReadPlain_ = false;
  std::string_view token;
  if (!ReadParenText(&token)) return HUGE_VAL;
  if (token.empty()) return 0.0;
  char text[kMaxLineLength + 1];
  CopyBytes(text, token.data(), token.size());
  text[token.size()] = '\0';
  char* end = nullptr;
  const double value = CTextToDouble(text, &end);
  if (value == HUGE_VAL || value == -HUGE_VAL) {
    Fail(ParseErrorPrefix() + "The number '" + std::string(token) + "' is too large/small.", true);
    return value;
  }
  if (!OnlyBlanks(token, static_cast<std::size_t>(end - text))) {
    Fail(ParseErrorPrefix() + "The string '" + std::string(token) + "' is not a valid floating point number.",
         true);
  }
  return value;
}

SignalPolarityEnum CameraFileStream::GetSignalPolarity() {
  lastReadPlain_ = false;
  std::string_view view;
  TypedToken(&view);
  if (error_) return SignalPolarityNone;
  const std::string token(view);
  const std::string upper = UpperCase(token);
  if (upper == "LOW") return SignalPolarityLow;
  if (upper == "HIGH") return SignalPolarityHigh;
  if (upper == "TRISTATE") return SignalPolarityTriState;
  Fail(ParseErrorPrefix() + "Expected 'Low', 'High', or 'TriState'. Found '" + token + "'.", true);
  return SignalPolarityNone;
}

bool CameraFileStream::SkipMatchingBraces() {
  std::string token = GetNextToken();
  if (error_) return false;
  if (token != "{") {
    Fail("No opening brace was found.  Line " + CurrentLineStr() + ".  '" + token + "' was found instead.", false);
    return false;
  }
  int depth = 1;
  while (depth > 0) {
    token = GetNextToken();
    if (error_ || stopped_) return false;
    if (token == "{") ++depth;
    if (token == "}") --depth;
  }
  return true;
}


// Every piece of output passes here, so it is built into its callers.
__attribute__((always_inline)) inline bool CameraFileStream::WriteRaw(const char* text, std::size_t size) {
  if (!replacement_ || closed_) {
    Fail("Error writing to the file.", false);
    return false;
  }
  // A line longer than a reader takes would make the whole file unreadable
  // (escape coding can make a serial text four times as long as it was
  // read), so the write fails and the old file stays.
  if (size > kMaxLineLength - lineColumn_) {
    Fail("Line " + Decimal(static_cast<long>(linesWritten_) + 1) + " is too long to be written.", false);
    return false;
  }
  lineColumn_ += size;
  if (outputLength_ + size > kOutputPiece) {
    if (!FlushOutput() || (size > kOutputPiece && replacement_->Write(text, size) != 0)) {
      Fail("Error writing to the file.", false);
      return false;
    }
    if (size > kOutputPiece) return true;
  }
  CopyBytes(output_.get() + outputLength_, text, size);
  outputLength_ += size;
  return true;
}

bool CameraFileStream::PutString(const std::string& text, bool endOfLine) { return PutText(text, endOfLine); }
bool CameraFileStream::PutString(const char* text, bool endOfLine) { return PutText(text, endOfLine); }
bool CameraFileStream::PutParenString(const std::string& text, bool endOfLine) { return PutParenText(text, endOfLine); }
bool CameraFileStream::PutParenString(const char* text, bool endOfLine) { return PutParenText(text, endOfLine); }

bool CameraFileStream::PutText(std::string_view text, bool endOfLine) {
  // A nested block that just closed is kept apart from what follows it by
  // one blank line; closing braces follow each other directly.
  if (blockEndPending_ && text != "}") {
    blockEndPending_ = false;
    if (!PutEndOfLine(true)) return false;
  }
  blockEndPending_ = false;
  if (atLineStart_) {
    static const char kBlanks[] = "                                                ";
    for (std::size_t left = 3 * static_cast<std::size_t>(indentLevel_); left > 0;) {
      const std::size_t n = left < sizeof kBlanks - 1 ? left : sizeof kBlanks - 1;
      if (!WriteRaw(kBlanks, n)) return false;
      left -= n;
    }
    atLineStart_ = false;
  }
  if (!WriteRaw(text.data(), text.size())) return false;
  return endOfLine ? PutEndOfLine(false) : true;
}

bool CameraFileStream::PutKeywordValue(std::string_view keyword, std::string_view value) {
  // The keyword leaves the line started, so the value follows after " (".
  return PutText(keyword, false) && WriteRaw(" (", 2) && WriteRaw(value.data(), value.size()) &&
         WriteRaw(")", 1) && PutEndOfLine(false);
}

bool CameraFileStream::PutParenText(std::string_view text, bool endOfLine) {
  return PutText(atLineStart_ ? "(" : " (", false) && PutText(text, false) && PutText(")", endOfLine);
}

bool CameraFileStream::PutInt(int value, bool hexadecimal) { return PutString(IntegerText(value, hexadecimal), false); }

bool CameraFileStream::PutParenInt(int value, bool hexadecimal, bool endOfLine) {
  return PutParenText(IntegerText(value, hexadecimal), endOfLine);
}

bool CameraFileStream::PutParenFloat(double value, bool endOfLine) {
  return PutParenText(CFormatGeneral(value, 24), endOfLine);
}

bool CameraFileStream::PutSignalPolarity(SignalPolarityEnum polarity) {
  switch (polarity) {
    case SignalPolarityLow:
      return PutString("Low", false);
    case SignalPolarityHigh:
      return PutString("High", false);
    case SignalPolarityTriState:
      return PutString("TriState", false);
    default:
      return false;
  }
}

bool CameraFileStream::PutEndOfLine(bool force) {
  if (atLineStart_ && !force) return true;
  atLineStart_ = true;
  if (!replacement_ || closed_) {
    Fail("Error writing EOL to the file.", false);
    return false;
  }
  if (outputLength_ + 2 > kOutputPiece && !FlushOutput()) {
    Fail("Error writing EOL to the file.", false);
    return false;
  }
  output_[outputLength_++] = '\r';
  output_[outputLength_++] = '\n';
  lineColumn_ = 0;
  ++linesWritten_;
  return true;
}

bool CameraFileStream::PutBlockBegin() {
  if (!PutString(atLineStart_ ? "{" : " {", false) || !PutEndOfLine(false)) return false;
  ++indentLevel_;
  return true;
}

bool CameraFileStream::PutBlockEnd() {
  if (indentLevel_ > 0) --indentLevel_;
  if (!atLineStart_ && !PutEndOfLine(false)) return false;
  if (!PutString("}", true)) return false;
  if (indentLevel_ == 1) {
    // A section of the outermost block is followed by two blank lines.
    return PutEndOfLine(true) && PutEndOfLine(true);
  }
  blockEndPending_ = true;
  return true;
}
