/*
 * Turns resource text into a FileContents and back. Compile runs one Compiler per source over the
 * same output, so later sources add to what earlier ones left there, and the first error stops the
 * run. Each Compiler pulls tokens from its own Lexer and holds one token of lookahead: a parsing
 * method starts on the token that selected it and leaves the first token after its construct
 * current. Describe goes the other way, and shows a resource as a list when its bytes pass a check
 * of the list layout, otherwise as text or hex.
 */
#include "rsctext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace rsc {

using kx::rsrc::FileContents;
using kx::rsrc::Resource;

namespace {

// Compile starts from this value and Describe leaves out the "fileattributes" line when it
// matches, so both must use the same constant for a file to survive the round trip.
constexpr int32 kDefaultFileAttrs = kx::rsrc::kFileChanged;
constexpr uInt32 kStrList = kx::rsrc::Code("STR#");
constexpr uInt32 kLstList = kx::rsrc::Code("LST#");
constexpr uInt32 kString = kx::rsrc::Code("STR ");

// Braces and End leave text empty; line is the one the token starts on, which error messages
// report.
struct Token {
  enum Kind { Word, String, Code, Open, Close, End } kind = End;
  std::string text;  // word, or the string's or code's bytes after escapes
  int line = 0;
};

// Keeps references into the Source, which must outlive the Lexer.
class Lexer {
 public:
  explicit Lexer(const Source &src) : src_(src), s_(src.text) {}

  // Overwrites *t with the next token and answers false only for malformed text. At the end it
  // gives End, and does so again on each further call, so a parser can't run past the text.
  bool Next(Token *t, std::string *error) {
    SkipSpace();
    t->line = line_;
    t->text.clear();
    if (at_ >= s_.size()) {
      t->kind = Token::End;
      return true;
    }
    const char c = s_[at_];
    if (c == '{' || c == '}') {
      t->kind = c == '{' ? Token::Open : Token::Close;
      ++at_;
      return true;
    }
    if (c == '"' || c == '\'') {
      t->kind = c == '"' ? Token::String : Token::Code;
      ++at_;
      while (true) {
        // A raw newline inside quotes is an error. A backslash before a newline fails too, as an
        // unknown escape, so SkipSpace is the one place where a newline is passed and line_ stays
        // right.
        if (at_ >= s_.size() || s_[at_] == '\n')
          return Fail(error, c == '"' ? "unterminated string" : "unterminated code");
        char d = s_[at_++];
        // Only the quote that opened the token closes it: "it's" needs no escape.
        if (d == c) break;
        if (d != '\\') {
          t->text.push_back(d);
          continue;
        }
        if (at_ >= s_.size()) return Fail(error, "escape at the end of the text");
        d = s_[at_++];
        switch (d) {
          case 'n': t->text.push_back('\n'); break;
          case 'r': t->text.push_back('\r'); break;
          case 't': t->text.push_back('\t'); break;
          case '0': t->text.push_back('\0'); break;
          case '\\': case '"': case '\'': t->text.push_back(d); break;
          // Takes exactly two digits, so "\x41B" is the two bytes A and B. The length test must
          // come first, as it guards the two reads after it.
          case 'x': {
            if (at_ + 2 > s_.size() || !isxdigit(uint8(s_[at_])) || !isxdigit(uint8(s_[at_ + 1])))
              return Fail(error, "\\x needs two hexadecimal digits");
            t->text.push_back(char(std::strtol(s_.substr(at_, 2).c_str(), nullptr, 16)));
            at_ += 2;
            break;
          }
          default: return Fail(error, std::string("unknown escape \\") + d);
        }
      }
      // Counted in bytes after escapes, and spaces count: 'STR ' is valid, 'STR' is not. CodeValue
      // relies on this length.
      if (t->kind == Token::Code && t->text.size() != 4)
        return Fail(error, "a type code has four characters");
      return true;
    }
    // With spaces and comments already skipped, this test ensures that the loop below takes at
    // least one character. Without it a control character would give an empty word again and
    // again.
    if (uint8(c) < 0x20 || c == 0x7F) return Fail(error, "unexpected control character");
    t->kind = Token::Word;
    while (at_ < s_.size() && !isspace(uint8(s_[at_])) && uint8(s_[at_]) >= 0x20 &&
           !strchr("{}\"'#", s_[at_]))
      t->text.push_back(s_[at_++]);
    return true;
  }

  bool Fail(std::string *error, const std::string &message) const {
    *error = src_.name + ":" + std::to_string(line_) + ": " + message;
    return false;
  }

 private:
  void SkipSpace() {
    while (at_ < s_.size()) {
      if (s_[at_] == '\n') {
        ++line_;
        ++at_;
      } else if (isspace(uint8(s_[at_]))) {
        ++at_;
      } else if (s_[at_] == '#') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else {
        break;
      }
    }
  }

  const Source &src_;
  const std::string &s_;
  size_t at_ = 0;
  int line_ = 1;
};

// Base 0 lets the prefix choose: "0x10" is 16 and "010" is octal, 8. Negative words go through the
// signed parser and others through the unsigned one, so that the whole uint64 range fits:
// 18446744073709551615 ends up in *out as -1, with the same 64 bits. On failure *out is left
// alone.
bool ParseInt(const std::string &word, long long lo, unsigned long long hi, long long *out) {
  if (word.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const bool negative = word[0] == '-';
  if (negative) {
    long long v = std::strtoll(word.c_str(), &end, 0);
    if (errno || *end || v < lo) return false;
    *out = v;
    return true;
  }
  if (word[0] == '+') return false;
  unsigned long long v = std::strtoull(word.c_str(), &end, 0);
  // A negative lo must not reach the unsigned comparison, where it would become a huge value and
  // refuse ordinary numbers; a word without a minus sign satisfies it anyway.
  if (errno || *end || v > hi || (lo > 0 && v < static_cast<unsigned long long>(lo))) return false;
  *out = static_cast<long long>(v);
  return true;
}

// "00ff" passes, "abc" does not, having half a byte left over. A new field keyword must not itself
// pass this test, as "face" would, or a preceding "hex" field would swallow it as data.
bool IsHexBytes(const std::string &w) {
  if (w.empty() || w.size() % 2) return false;
  for (char c : w)
    if (!isxdigit(uint8(c))) return false;
  return true;
}

// The first character becomes the highest byte: 'STR#' is 0x53545223. Needs at least four bytes in
// s; the uint8 casts keep a byte above 0x7F from spreading its sign into the higher ones.
uInt32 CodeValue(const std::string &s) {
  return uInt32(uint8(s[0])) << 24 | uInt32(uint8(s[1])) << 16 | uInt32(uint8(s[2])) << 8 |
         uint8(s[3]);
}

// One integer keyword: the bytes each value takes in the data and the range it accepts.
struct IntField {
  const char *keyword;
  int bytes;
  long long lo;
  unsigned long long hi;
};
const IntField kIntFields[] = {
    {"int8", 1, INT8_MIN, INT8_MAX},      {"uint8", 1, 0, UINT8_MAX},
    {"int16", 2, INT16_MIN, INT16_MAX},   {"uint16", 2, 0, UINT16_MAX},
    {"int32", 4, INT32_MIN, INT32_MAX},   {"uint32", 4, 0, UINT32_MAX},
    {"int64", 8, INT64_MIN, INT64_MAX},   {"uint64", 8, 0, UINT64_MAX},
};

// An included file: a regular file (never a device, pipe or folder, whose
// reading might not end) of at most kMaxIncludeBytes, read whole.
bool ReadIncludedFile(const std::string &path, std::vector<uint8> *data, std::string *why) {
  // Opened without waiting, so that a pipe cannot hold the compiler before
  // the check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  // Examines the opened descriptor, not the path, so the file that is checked is the file that is
  // read even if the name changes hands in between.
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    ok = false;
  } else if (static_cast<unsigned long long>(st.st_size) > kMaxIncludeBytes) {
    *why = "larger than " + std::to_string(kMaxIncludeBytes >> 20) + " MB";
    ok = false;
  }
  // The contents are appended to what the resource already holds; on failure the vector is cut
  // back to this length.
  const size_t start = data->size();
  if (ok) {
    data->resize(start + size_t(st.st_size));
    size_t done = 0;
    // The size from fstat fixes how much is read. Short reads continue where they stopped, bytes
    // added to the file later are ignored, and an early end is an error. An empty file skips the
    // loop and succeeds.
    while (ok && done < size_t(st.st_size)) {
      const ssize_t n = ::read(fd, data->data() + start + done, size_t(st.st_size) - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = n < 0 ? std::strerror(errno) : "the file became shorter while it was read";
        ok = false;
      } else {
        done += size_t(n);
      }
    }
    if (!ok) data->resize(start);
  }
  ::close(fd);
  return ok;
}

// Recursive-descent parser for one source. The output and the "file" flag belong to the caller and
// are shared by the compilers of all sources.
class Compiler {
 public:
  Compiler(const Source &src, FileContents *out, bool *sawFile)
      : src_(src), lex_(src), out_(out), sawFile_(sawFile) {}

  // The first Advance loads the lookahead token that the loop and the statement methods expect.
  // After a failure, resources completed before the error remain in the output.
  bool Run(std::string *error) {
    if (!Advance(error)) return false;
    while (tok_.kind != Token::End) {
      if (tok_.kind != Token::Word) return Fail(error, "expected \"file\" or \"resource\"");
      if (tok_.text == "file") {
        if (!FileStatement(error)) return false;
      } else if (tok_.text == "fileattributes") {
        long long v;
        if (!Advance(error)) return false;
        if (!Int(INT32_MIN, UINT32_MAX, &v, error)) return false;
        // The accepted range spans signed and unsigned notation, so -1 and 0xFFFFFFFF store the
        // same bits. A later statement, even in another source, replaces the value.
        out_->fileAttrs = int32(uint32(v));
      } else if (tok_.text == "resource") {
        if (!ResourceStatement(error)) return false;
      } else {
        return Fail(error, "unknown statement \"" + tok_.text + "\"");
      }
    }
    return true;
  }

 private:
  bool Advance(std::string *error) { return lex_.Next(&tok_, error); }

  // Reports the current token's line, whereas the Lexer's own Fail reports the line it is reading.
  bool Fail(std::string *error, const std::string &message) {
    *error = src_.name + ":" + std::to_string(tok_.line) + ": " + message;
    return false;
  }

  // Reads an integer word at the current token and moves past it.
  bool Int(long long lo, unsigned long long hi, long long *v, std::string *error) {
    if (tok_.kind != Token::Word || !ParseInt(tok_.text, lo, hi, v))
      return Fail(error, "expected a number in range, got \"" + tok_.text + "\"");
    return Advance(error);
  }

  bool CodeToken(uInt32 *code, std::string *error) {
    if (tok_.kind != Token::Code) return Fail(error, "expected a four-character code in '...'");
    *code = CodeValue(tok_.text);
    return Advance(error);
  }

  bool FileStatement(std::string *error) {
    uInt32 type = 0, creator = 0;
    if (!Advance(error) || !CodeToken(&type, error) || !CodeToken(&creator, error)) return false;
    // Repeating the same pair is allowed, so several sources can each state it. The defaults set
    // by Compile don't count as a first statement, because the flag is still false then.
    if (*sawFile_ && (type != out_->fileType || creator != out_->creator))
      return Fail(error, "a second \"file\" statement with another type or creator");
    *sawFile_ = true;
    out_->fileType = type;
    out_->creator = creator;
    return true;
  }

  // Builds the resource in a local and adds it to the output once its closing brace is read and
  // its type and id prove to be new, so a failed one leaves nothing behind.
  bool ResourceStatement(std::string *error) {
    Resource r;
    if (!Advance(error) || !CodeToken(&r.type, error)) return false;
    long long id;
    if (!Int(INT32_MIN, INT32_MAX, &id, error)) return false;
    r.id = int32(id);
    // Options may come in any order, and a repeated one replaces the earlier value.
    while (tok_.kind == Token::Word) {
      if (tok_.text == "name") {
        if (!Advance(error)) return false;
        if (tok_.kind != Token::String) return Fail(error, "expected the name in \"...\"");
        if (tok_.text.size() > 255) return Fail(error, "a name has at most 255 bytes");
        // An empty name counts as no name, which matches Describe leaving it out.
        r.hasName = !tok_.text.empty();
        r.name = tok_.text;
        if (!Advance(error)) return false;
      } else if (tok_.text == "attributes") {
        long long v;
        if (!Advance(error) || !Int(INT32_MIN, UINT32_MAX, &v, error)) return false;
        r.attrs = int32(uint32(v));
      } else {
        return Fail(error, "unknown resource option \"" + tok_.text + "\"");
      }
    }
    if (tok_.kind != Token::Open) return Fail(error, "expected { after the resource's id");
    if (!Advance(error)) return false;
    // End is not a Word, so a missing brace ends in an error here and not in an endless loop.
    while (tok_.kind != Token::Close) {
      if (tok_.kind != Token::Word) return Fail(error, "expected a field");
      if (!Field(&r.data, error)) return false;
    }
    if (!Advance(error)) return false;
    // The list also holds the resources of earlier sources, so a clash between two texts is found
    // too. The same id under another type is fine.
    for (const Resource &other : out_->resources)
      if (other.type == r.type && other.id == r.id)
        return Fail(error, "resource " + Quote(r.type) + " " + std::to_string(r.id) +
                               " is defined twice");
    out_->resources.push_back(std::move(r));
    return true;
  }

  // Raw bytes for messages; CodeText is the form that escapes them so that they read back.
  static std::string Quote(uInt32 code) {
    std::string s = "'";
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(code >> shift));
    return s + "'";
  }

  // Entered on the list keyword. An empty pair of braces gives an empty list; maxLength counts
  // bytes after escapes.
  bool Strings(std::vector<std::string> *list, size_t maxLength, std::string *error) {
    if (!Advance(error)) return false;
    if (tok_.kind != Token::Open) return Fail(error, "expected { before the strings");
    if (!Advance(error)) return false;
    while (tok_.kind == Token::String) {
      if (tok_.text.size() > maxLength) return Fail(error, "string too long for this list");
      list->push_back(tok_.text);
      if (!Advance(error)) return false;
    }
    if (tok_.kind != Token::Close) return Fail(error, "expected a string or }");
    return Advance(error);
  }

  // Appends one field's bytes to the data. Fields follow each other without padding, so a layout
  // that needs alignment must ask for it with "align".
  bool Field(std::vector<uint8> *data, std::string *error) {
    // A copy, because Advance overwrites the token while the keyword is still being compared
    // below.
    const std::string keyword = tok_.text;
    for (const IntField &f : kIntFields) {
      if (keyword != f.keyword) continue;
      if (!Advance(error)) return false;
      if (tok_.kind != Token::Word) return Fail(error, std::string(f.keyword) + " needs a value");
      // One keyword takes a run of values; the run ends at a word that starts with neither a digit
      // nor a minus sign, which is how the next keyword is told apart.
      while (tok_.kind == Token::Word && (isdigit(uint8(tok_.text[0])) || tok_.text[0] == '-')) {
        long long v;
        if (!Int(f.lo, f.hi, &v, error)) return false;
        // Highest byte first: int16 258 gives 01 02, and int16 -2 gives FF FE.
        for (int b = f.bytes - 1; b >= 0; --b) data->push_back(uint8(uint64(v) >> (8 * b)));
      }
      return true;
    }
    if (keyword == "hex") {
      if (!Advance(error)) return false;
      // Words may group the bytes freely: "00 ff" and "00ff" are the same data. A word with an odd
      // number of digits ends the run and is then refused as an unknown field.
      while (tok_.kind == Token::Word && IsHexBytes(tok_.text)) {
        for (size_t i = 0; i < tok_.text.size(); i += 2)
          data->push_back(uint8(std::strtol(tok_.text.substr(i, 2).c_str(), nullptr, 16)));
        if (!Advance(error)) return false;
      }
      return true;
    }
    if (keyword == "text" || keyword == "pstring" || keyword == "cstring") {
      if (!Advance(error)) return false;
      if (tok_.kind != Token::String) return Fail(error, keyword + " needs a string in \"...\"");
      // Refers into the current token, so the bytes must be copied out before the Advance at the
      // end.
      const std::string &s = tok_.text;
      if (keyword == "pstring") {
        if (s.size() > 255) return Fail(error, "a pstring has at most 255 bytes");
        // "abc" as a pstring is 03 61 62 63; the one length byte is why 255 is the limit.
        data->push_back(uint8(s.size()));
      }
      data->insert(data->end(), s.begin(), s.end());
      if (keyword == "cstring") data->push_back(0);
      return Advance(error);
    }
    if (keyword == "strings" || keyword == "lstrings") {
      std::vector<std::string> list;
      if (!Strings(&list, keyword == "strings" ? 255 : 0x7FFFFFF, error)) return false;
      if (keyword == "strings" && list.size() > 32767)
        return Fail(error, "a string list has at most 32767 strings");
      std::vector<uint8> bytes = keyword == "strings" ? kx::rsrc::MakeStrList(list)
                                                      : kx::rsrc::MakeLstList(list);
      // Appended like other fields, so a list can follow a header written with integer fields.
      data->insert(data->end(), bytes.begin(), bytes.end());
      return true;
    }
    if (keyword == "align") {
      // Pads to a multiple counted from the start of this resource's data, not of the file: 5
      // bytes with align 4 gain three zeros, 8 bytes gain none. The lower bound of 1 keeps the
      // remainder below from dividing by zero; a power of two is not required.
      long long v;
      if (!Advance(error) || !Int(1, 4096, &v, error)) return false;
      while (data->size() % size_t(v)) data->push_back(0);
      return true;
    }
    if (keyword == "include") {
      if (!Advance(error)) return false;
      if (tok_.kind != Token::String) return Fail(error, "include needs a file name in \"...\"");
      std::string path = tok_.text;
      // A relative name is taken from the source's folder, not from where the tool was started:
      // "a.bin" in a text from "res" opens "res/a.bin".
      if (!path.empty() && path[0] != '/' && !src_.folder.empty()) path = src_.folder + "/" + path;
      std::string why;
      if (!ReadIncludedFile(path, data, &why)) return Fail(error, "cannot include \"" + path + "\": " + why);
      return Advance(error);
    }
    return Fail(error, "unknown field \"" + keyword + "\"");
  }

  const Source &src_;
  Lexer lex_;
  FileContents *out_;
  // Owned by Compile and passed to each Compiler, so that a conflicting "file" statement is
  // noticed across sources.
  bool *sawFile_;
  Token tok_;
};

// Text between quotes, escaping what would not read back as itself.
std::string Escaped(const std::string &s, char quote) {
  // Only the surrounding quote kind is escaped, so an apostrophe in a "..." string stays plain.
  std::string out;
  for (char ch : s) {
    const uint8 c = uint8(ch);
    if (ch == '\\' || ch == quote) {
      out.push_back('\\');
      out.push_back(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      // Backslash, x, two digits and the terminator fill the five bytes. Two digits are written
      // even for small values, matching what the Lexer demands: byte 7 becomes \x07.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string CodeText(uInt32 code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(code >> shift));
  return "'" + Escaped(s, '\'') + "'";
}

// The strings of a list that reads back exactly as the same bytes, else
// false (the data is then shown as bytes).
bool AsStrList(const std::vector<uint8> &d, std::vector<std::string> *out) {
  // A negative count means that the data is no such list.
  const int32 count = kx::rsrc::StrListCount(d.data(), int32(d.size()));
  if (count < 0) return false;
  // The strings start after the two count bytes, each with a length byte in front. The first bound
  // is tested before d[at] is read, the second before the string is copied.
  size_t at = 2;
  for (int32 i = 0; i < count; ++i) {
    if (at >= d.size() || at + 1 + d[at] > d.size()) return false;
    out->emplace_back(reinterpret_cast<const char *>(&d[at + 1]), d[at]);
    at += 1 + d[at];
  }
  // Bytes left after the last string would be lost in the list form, so they make the answer
  // false. *out may then hold some strings and must not be used.
  return at == d.size();
}

bool AsLstList(const std::vector<uint8> &d, std::vector<std::string> *out) {
  const int32 count = kx::rsrc::LstListCount(d.data(), int32(d.size()));
  if (count < 0) return false;
  // Entries are numbered from 1, unlike the loop above.
  for (int32 i = 1; i <= count; ++i) {
    const uint8 *bytes;
    int32 n;
    if (!kx::rsrc::LstListEntry(d.data(), int32(d.size()), i, &bytes, &n)) return false;
    out->emplace_back(reinterpret_cast<const char *>(bytes), size_t(n));
  }
  // Rebuilding the list and comparing it catches every difference in layout, so the list form is
  // used only if compiling it yields these very bytes.
  return kx::rsrc::MakeLstList(*out) == d;
}

}  // namespace

bool Compile(const std::vector<Source> &sources, FileContents *out, std::string *error) {
  *out = FileContents{};
  // These defaults stand when no source has a "file" statement.
  out->fileType = kx::rsrc::Code("????");
  out->creator = kx::rsrc::Code("KSTX");
  out->fileAttrs = kDefaultFileAttrs;
  bool sawFile = false;
  for (const Source &src : sources) {
    Compiler c(src, out, &sawFile);
    if (!c.Run(error)) return false;
  }
  return true;
}

// Writes the parts in an order that Compiler accepts, and leaves out values that are at their
// default or empty.
std::string Describe(const FileContents &file) {
  std::ostringstream o;
  o << "file " << CodeText(file.fileType) << " " << CodeText(file.creator) << "\n";
  if (file.fileAttrs != kDefaultFileAttrs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%x", uint32(file.fileAttrs));
    o << "fileattributes " << buf << "\n";
  }
  for (const Resource &r : file.resources) {
    o << "\nresource " << CodeText(r.type) << " " << r.id;
    if (r.hasName && !r.name.empty()) o << " name \"" << Escaped(r.name, '"') << "\"";
    if (r.attrs) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%x", uint32(r.attrs));
      o << " attributes " << buf;
    }
    o << " {\n";
    // Fresh for each resource. A failed list check may leave strings in it, but the two checks are
    // for different types, so the other one doesn't run on the leftovers.
    std::vector<std::string> list;
    if (r.data.empty()) {
      // nothing
    } else if (r.type == kStrList && AsStrList(r.data, &list)) {
      o << "  strings {\n";
      for (const std::string &s : list) o << "    \"" << Escaped(s, '"') << "\"\n";
      o << "  }\n";
    } else if (r.type == kLstList && AsLstList(r.data, &list)) {
      o << "  lstrings {\n";
      for (const std::string &s : list) o << "    \"" << Escaped(s, '"') << "\"\n";
      o << "  }\n";
    } else if (r.type == kString) {
      // The whole data is shown as "text", which adds no length byte or terminator when compiled.
      o << "  text \"" << Escaped(std::string(r.data.begin(), r.data.end()), '"') << "\"\n";
    } else {
      // Sixteen bytes to a line, so 40 bytes give lines of 16, 16 and 8. Each line is a "hex"
      // field of its own, and compiling them joins the bytes again.
      for (size_t i = 0; i < r.data.size(); i += 16) {
        o << "  hex";
        for (size_t j = i; j < r.data.size() && j < i + 16; ++j) {
          char buf[4];
          std::snprintf(buf, sizeof buf, " %02x", r.data[j]);
          o << buf;
        }
        o << "\n";
      }
    }
    o << "}\n";
  }
  return o.str();
}

}  // namespace rsc
