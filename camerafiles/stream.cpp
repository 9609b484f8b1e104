#include "stream.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "clocale.h"
#include "hostsys.h"
#include "replacefile.h"

namespace {

// Output is gathered and handed to the file in pieces of this size; the
// temporary is private, so what is handed over early is seen by nobody.
constexpr std::size_t kOutputPiece = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool OnlyBlanks(const std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (!IsBlank(text[i])) return false;
  return true;
}

std::string Decimal(long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld", value);
  return buffer;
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
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        coded += hex;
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
  std::string host;
  if (!kxplat::HostPathOf(path_, &host)) {
    Fail("Could not open file.", true);
    return;
  }
  if (mode_ == Read) {
    // Lines end in carriage return and line feed on disk; the reader accepts
    // a bare line feed too, so the file is opened in binary and translated
    // here.
    file_ = std::fopen(host.c_str(), "rb");
    if (!file_) {
      Fail("Could not open file.", true);
      return;
    }
  } else {
    // Only a plain file is replaced: a device or a folder at the name (also
    // behind a link) is never swapped for a file.
    std::error_code ec;
    const auto status = std::filesystem::status(kxplat::ResolveLinkTarget(host), ec);
    replacement_ = std::make_unique<kxplat::FileReplacement>();
    if ((std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) ||
        replacement_->Begin(host) != 0) {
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
  output_.clear();
  replacement_->Abandon();
}

bool CameraFileStream::FlushOutput() {
  if (output_.empty()) return true;
  const int err = replacement_->Write(output_.data(), output_.size());
  output_.clear();
  return err == 0;
}

std::string CameraFileStream::CurrentLineStr() const { return Decimal(lineNumber_); }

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
  switch (c) {
    case '\t':
    case ' ':
    case '(':
    case ')':
    case ',':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

bool CameraFileStream::ReadLine() {
  // Every read counts as a line, also the one that meets the end of the file.
  ++lineNumber_;
  line_.clear();
  position_ = 0;
  if (!file_ || mode_ != Read) {
    Fail("End of file.", true);
    return false;
  }
  bool sawAny = false;
  bool ended = false;
  int c;
  // Read at most one character past the limit (plus a carriage return that
  // may belong to the line end), so a huge line costs no memory.
  while ((c = std::fgetc(file_)) != EOF) {
    sawAny = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    line_ += static_cast<char>(c);
    if (line_.size() > kMaxLineLength + 1) break;
  }
  if (!sawAny) {
    Fail("End of file.", true);
    return false;
  }
  if (!line_.empty() && line_.back() == '\r' && (ended || std::feof(file_))) line_.pop_back();
  if (line_.size() > kMaxLineLength) {
    line_.clear();
    Fail("Line " + CurrentLineStr() + " is too long.", true);
    return false;
  }
  return true;
}

std::string CameraFileStream::InternalGetNextToken(std::string* upper) {
  if (putBackPending_) {
    putBackPending_ = false;
    if (upper) *upper = lastTokenUpper_;
    return lastToken_;
  }
  if (upper) upper->clear();
  if (stopped_ || error_) return std::string();

  for (;;) {
    while (position_ >= line_.size()) {
      if (!ReadLine()) return std::string();
    }
    while (position_ < line_.size() && IsBlank(line_[position_])) ++position_;
    if (position_ < line_.size()) break;
  }

  std::string token;
  if (!(inParentheses_ && line_[position_] == ')')) {
    const char first = line_[position_++];
    token += first;
    if (!IsSeparator(first)) {
      if (inParentheses_ && escapedParentheses_) {
        // The first character was taken above; a backslash there still pairs
        // with the character after it.
        position_--;
        token.clear();
        while (position_ < line_.size() && line_[position_] != ')') {
          const char c = line_[position_];
          if (c == '\\' && position_ + 1 < line_.size()) {
            const char next = line_[position_ + 1];
            const bool pairs =
                next == '\\' || (next == ')' && line_.find(')', position_ + 2) != std::string::npos);
            if (pairs) {
              token += c;
              token += next;
              position_ += 2;
              continue;
            }
          }
          token += c;
          ++position_;
        }
      } else {
        while (position_ < line_.size() && !IsSeparator(line_[position_])) token += line_[position_++];
      }
    }
  }
  lastToken_ = token;
  lastTokenUpper_ = UpperCase(token);
  if (upper) *upper = lastTokenUpper_;
  return token;
}

std::string CameraFileStream::GetNextToken() {
  lastReadPlain_ = true;
  return InternalGetNextToken(nullptr);
}

std::string CameraFileStream::GetNextToken(std::string& upper) {
  lastReadPlain_ = true;
  return InternalGetNextToken(&upper);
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

bool CameraFileStream::ReadParenToken(std::string& text) {
  text.clear();
  std::string token = InternalGetNextToken(nullptr);
  if (error_) return false;
  if (token != "(") {
    Fail(ParseErrorPrefix() + "There should be an open paren after the keyword but '" + token + "' was found.",
         true);
    return false;
  }
  inParentheses_ = true;
  text = InternalGetNextToken(nullptr);
  inParentheses_ = false;
  if (error_) {
    text.clear();
    return false;
  }
  token = InternalGetNextToken(nullptr);
  if (error_) return false;
  if (token != ")") {
    Fail(ParseErrorPrefix() + "There should be a closing paren here!  Instead '" + token + "' was found.", true);
    return false;
  }
  return true;
}

std::string CameraFileStream::GetParenString() {
  lastReadPlain_ = false;
  std::string text;
  if (!ReadParenToken(text)) return std::string();
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

std::string CameraFileStream::GetParenEscapedString() {
  escapedParentheses_ = true;
  std::string text = GetParenString();
  escapedParentheses_ = false;
  return text;
}

int CameraFileStream::ConvertInt(const std::string& token) {
  if (token.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(token.c_str(), &end, 0);
  // The two extreme 32-bit values stand for an overflow and are refused.
  if (value >= INT32_MAX || value <= INT32_MIN) {
    Fail(ParseErrorPrefix() + "The number '" + token + "' is too large/small.", true);
    return value >= INT32_MAX ? INT32_MAX : INT32_MIN;
  }
  if (!OnlyBlanks(token, static_cast<std::size_t>(end - token.c_str()))) {
    Fail(ParseErrorPrefix() + "The string '" + token + "' is not a valid integer.", true);
  }
  return static_cast<int>(value);
}

int CameraFileStream::GetInt() {
  lastReadPlain_ = false;
  const std::string token = InternalGetNextToken(nullptr);
  if (error_) return INT32_MAX;
  return ConvertInt(token);
}

int CameraFileStream::GetParenInt() {
  lastReadPlain_ = false;
  std::string token;
  if (!ReadParenToken(token)) return INT32_MAX;
  return ConvertInt(token);
}

double CameraFileStream::GetParenFloat() {
  lastReadPlain_ = false;
  std::string token;
  if (!ReadParenToken(token)) return HUGE_VAL;
  if (token.empty()) return 0.0;
  char* end = nullptr;
  double value;
  {
    CLocaleScope c;
    value = std::strtod(token.c_str(), &end);
  }
  if (value == HUGE_VAL || value == -HUGE_VAL) {
    Fail(ParseErrorPrefix() + "The number '" + token + "' is too large/small.", true);
    return value;
  }
  if (!OnlyBlanks(token, static_cast<std::size_t>(end - token.c_str()))) {
    Fail(ParseErrorPrefix() + "The string '" + token + "' is not a valid floating point number.", true);
  }
  return value;
}

SignalPolarityEnum CameraFileStream::GetSignalPolarity() {
  lastReadPlain_ = false;
  std::string upper;
  const std::string token = InternalGetNextToken(&upper);
  if (error_) return SignalPolarityNone;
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

bool CameraFileStream::WriteRaw(const char* text, std::size_t size) {
  if (!replacement_ || closed_) {
    Fail("Error writing to the file.", false);
    return false;
  }
  output_.append(text, size);
  if (output_.size() >= kOutputPiece && !FlushOutput()) {
    Fail("Error writing to the file.", false);
    return false;
  }
  return true;
}

bool CameraFileStream::PutString(const std::string& text, bool endOfLine) {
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
  if (!WriteRaw(text)) return false;
  return endOfLine ? PutEndOfLine(false) : true;
}

bool CameraFileStream::PutParenString(const std::string& text, bool endOfLine) {
  return PutString(atLineStart_ ? "(" : " (", false) && PutString(text, false) && PutString(")", endOfLine);
}

bool CameraFileStream::PutInt(int value, bool hexadecimal) {
  char buffer[32];
  if (hexadecimal)
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(value));
  else
    std::snprintf(buffer, sizeof buffer, "%d", value);
  return PutString(buffer, false);
}

bool CameraFileStream::PutParenInt(int value, bool hexadecimal, bool endOfLine) {
  char buffer[32];
  if (hexadecimal)
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(value));
  else
    std::snprintf(buffer, sizeof buffer, "%d", value);
  return PutParenString(buffer, endOfLine);
}

bool CameraFileStream::PutParenFloat(double value, bool endOfLine) {
  char buffer[64];
  {
    CLocaleScope c;
    std::snprintf(buffer, sizeof buffer, "%.24g", value);
  }
  return PutParenString(buffer, endOfLine);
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
  output_ += "\r\n";
  if (output_.size() >= kOutputPiece && !FlushOutput()) {
    Fail("Error writing EOL to the file.", false);
    return false;
  }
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
