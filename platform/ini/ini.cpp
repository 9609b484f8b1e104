// 64-bit file offsets and inode numbers: stat fails on large file systems otherwise.
#define _FILE_OFFSET_BITS 64

#include "ini.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "hostpath.h"
#include "replacefile.h"

namespace {

// Lines and names are views: into the loaded file's text, or into strings
// the object keeps for what was put, so that loading a file allocates little
// beyond the text itself.
struct IniLine {
  bool entry = false;  // a "key=value" line; otherwise kept as raw text
  std::string_view raw;
  std::string_view key;
  std::string_view value;  // decoded
};

struct IniSection {
  bool hasHeader = false;  // the lines before the first header have none
  std::string_view name;
  std::string_view header;  // as loaded, for writing back unchanged
  std::vector<IniLine> lines;
};

// Files larger than this are not INI files.
constexpr long kMaxFileSize = 16L * 1024 * 1024;

// Names compare without regard to ASCII case. The name looked for is a view
// made once per search: a search passes every line of a section.
bool SameName(std::string_view a, std::string_view b) {
  const std::size_t n = b.size();
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x != y) {
      if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
      if (x != y) return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view DecodeValue(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// Undoes DecodeValue. A value beginning with a quote gets an outer pair, so "x" goes out as ""x""
// and loses just that pair on reading. A quote only at the end needs none, as DecodeValue strips
// nothing unless both ends match.
void AppendValue(std::string &out, std::string_view value) {
  const bool quote = !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                                        value.back() == '\t' || value.front() == '"');
  if (quote) out += '"';
  out += value;
  if (quote) out += '"';
}

bool HasLineBreak(const char *s) { return std::strpbrk(s, "\r\n") != nullptr; }

// A value may hold a carriage return (a line keeps all but its last one, and
// the writer ends every line with one more); only a line feed would split it.

bool CanHoldSection(const char *section) {
  // A name must survive being written as [name] and parsed again: a ']' or a line break would
  // change where it ends, and Parse trims blanks at its ends. Null and empty are refused first, so
  // Put can pass its pointers unchecked.
  return section && *section && !HasLineBreak(section) && !std::strchr(section, ']') && Trim(section) == section;
}

bool CanHoldKey(const char *key) {
  // Parse ends a key at the first '=', takes a leading ';' or '#' for a comment and may take a
  // leading '[' for a header, so such keys would not read back as the same entry.
  return key && *key && !HasLineBreak(key) && !std::strchr(key, '=') && key[0] != '[' && key[0] != ';' &&
         key[0] != '#' && Trim(key) == key;
}

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Switches this thread to the "C" locale for one conversion.
class CNumbers {
 public:
  // uselocale returns the thread's previous locale, which the destructor puts back. When newlocale
  // gave nothing, saved_ stays null and the thread's locale is left alone at both ends.
  CNumbers() : saved_(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(0)) {}
  ~CNumbers() {
    if (saved_) uselocale(saved_);
  }

 private:
  locale_t saved_;
};

// Parses a 32-bit integer (signed or unsigned range) into its bit pattern.
bool ParseInt32(std::string_view text, std::uint32_t *bits) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    v = v * base + d;
    // Checked after each digit, so v is at most 0xFFFFFFFF before the next step and the 64-bit
    // product cannot overflow, however long the text.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (negative) {
    // A negative number may go down to -2147483648, whose magnitude is 0x80000000. The negation
    // keeps the low 32 bits: "-1" gives 0xFFFFFFFF, which IniGetInt returns as -1 and IniGetUInt
    // as 4294967295.
    if (v > 0x80000000ull) return false;
    v = (~v + 1) & 0xFFFFFFFFull;
  }
  *bits = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

// Owns the characters behind the views in sections: they lie in text or in owned. A copy would
// hold views into the original's strings, so the object is handled through its pointer.
struct IniObject {
  std::string text;                 // the loaded file
  std::deque<std::string> owned;    // names and values put since (stable addresses)
  std::vector<IniSection> sections;

  // A deque leaves its elements in place when it grows at the end; in a vector, short strings
  // would move with their inline characters and the views would dangle. Replaced values stay here
  // until the next Parse or the object's end.
  std::string_view Keep(std::string value) {
    owned.push_back(std::move(value));
    return owned.back();
  }

  IniSection *FindSection(std::string_view name) {
    // The first match wins, so a later section of the same name is kept and written but not
    // reached by name, like the lines before the first header. The pointer is good only until
    // sections changes.
    for (IniSection &s : sections)
      if (s.hasHeader && SameName(s.name, name)) return &s;
    return nullptr;
  }

  const std::string_view *Find(const char *section, const char *key) {
    if (!section || !key) return nullptr;
    IniSection *s = FindSection(section);
    if (!s) return nullptr;
    const std::string_view k(key);
    for (const IniLine &line : s->lines)
      if (line.entry && SameName(line.key, k)) return &line.value;
    return nullptr;
  }

  bool Put(const char *section, const char *key, std::string value) {
    // These checks come before any change, so a refused put leaves the object as it was.
    if (!CanHoldSection(section) || !CanHoldKey(key) || value.find('\n') != std::string::npos)
      return false;
    IniSection *s = FindSection(section);
    if (!s) {
      sections.emplace_back();
      s = &sections.back();
      s->hasHeader = true;
      s->name = Keep(section);
      s->header = Keep(std::string("[") + section + "]");
    }
    const std::string_view k(key);
    for (IniLine &line : s->lines) {
      if (line.entry && SameName(line.key, k)) {
        line.value = Keep(std::move(value));
        return true;
      }
    }
    // After the section's last entry, so that blank lines that part it from
    // the next section stay in place.
    std::size_t at = s->lines.size();
    while (at > 0 && !s->lines[at - 1].entry && Trim(s->lines[at - 1].raw).empty()) --at;
    // With lines a=1, b=2 and one blank, at has come down from 3 to 2, so the new entry lands
    // before the blank. A comment line stops the walk, and the entry goes below it.
    IniLine line;
    line.entry = true;
    line.key = Keep(key);
    line.value = Keep(std::move(value));
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    return true;
  }

  void Parse(std::string loaded) {
    sections.clear();
    owned.clear();
    // The views below must be cut from the member, not from loaded: moving a short string copies
    // its characters, and loaded is gone once Parse returns.
    text = std::move(loaded);
    sections.emplace_back();  // the lines before the first header
    const std::string_view all(text);
    std::size_t pos = 0;
    while (pos < all.size()) {
      std::size_t end = all.find('\n', pos);
      if (end == std::string_view::npos) end = all.size();
      std::string_view raw = all.substr(pos, end - pos);
      pos = end + 1;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      const std::string_view t = Trim(raw);
      if (!t.empty() && t.front() == '[') {
        // The last ']' ends the name, and what follows it is kept only in header: "[main] ; x" is
        // named main. Something must lie between the brackets, so "[]" stays a raw line.
        const std::size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 1) {
          IniSection s;
          s.hasHeader = true;
          s.name = Trim(t.substr(1, close - 1));
          s.header = raw;
          sections.push_back(std::move(s));
          continue;
        }
      }
      IniLine line;
      const std::size_t eq = t.find('=');
      if (!t.empty() && t.front() != ';' && t.front() != '#' && eq != std::string_view::npos && eq > 0) {
        line.entry = true;
        line.key = Trim(t.substr(0, eq));
        line.value = DecodeValue(t.substr(eq + 1));
      } else {
        line.raw = raw;
      }
      sections.back().lines.push_back(line);
    }
  }

  std::string Text() const {
    std::string out;
    out.reserve(text.size() + 64);
    for (const IniSection &s : sections) {
      if (s.hasHeader) {
        out += s.header;
        out += "\r\n";
      }
      for (const IniLine &line : s.lines) {
        // An entry is rebuilt from its key and decoded value, so a = "b" goes out as a=b, which
        // reads back the same. Every line ends in CRLF, whichever break it was loaded with.
        if (line.entry) {
          out += line.key;
          out += '=';
          AppendValue(out, line.value);
        } else {
          out += line.raw;
        }
        out += "\r\n";
      }
    }
    return out;
  }
};

IniHandle IniNew(std::int32_t reserved) {
  if (reserved != 0) return nullptr;
  return new (std::nothrow) IniObject;
}

void IniDispose(IniHandle ini) { delete ini; }

std::int32_t IniReadFromFile(IniHandle ini, const char *path) {
  if (!ini || !path) return kIniBadObject;
  std::FILE *f = kxplat::OpenForReading(path);
  if (!f) return kIniCannotOpen;
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    std::fclose(f);
    return S_ISDIR(st.st_mode) ? kIniCannotOpen : kIniCannotRead;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  // The reported size is only a first guess: a file that shrank is cut to what was read, and one
  // that reports 0 bytes is read by the loop below.
  std::size_t got = text.empty() ? 0 : std::fread(text.data(), 1, text.size(), f);
  text.resize(got);
  // A file that grew meanwhile is read to its end, within the limit.
  char buffer[4096];
  std::size_t n;
  while (text.size() <= static_cast<std::size_t>(kMaxFileSize) && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    text.append(buffer, n);
  // The loop stops once the text passes the limit, by at most one buffer, so the size shows a file
  // that grew too large. ferror must be asked before fclose.
  const bool failed = std::ferror(f) || text.size() > static_cast<std::size_t>(kMaxFileSize);
  std::fclose(f);
  if (failed) return kIniCannotRead;
  // Parsing comes last, so a failure above leaves the object's old contents in place.
  ini->Parse(std::move(text));
  return 1;
}

std::int32_t IniWriteToFile(IniHandle ini, const char *path) {
  if (!ini || !path) return kIniBadObject;
  std::string host;
  if (!kxplat::HostPathOf(path, &host) || host.empty()) return kIniCannotWrite;
  const std::string text = ini->Text();
  return kxplat::ReplaceFileContents(host, text.data(), text.size()) == 0 ? 0 : kIniCannotWrite;
}

std::int32_t IniItemExists(IniHandle ini, const char *section, const char *key) {
  return ini && ini->Find(section, key) ? 1 : 0;
}

std::int32_t IniRemoveItem(IniHandle ini, const char *section, const char *key) {
  if (!ini || !section || !key) return 0;
  IniSection *s = ini->FindSection(section);
  if (!s) return 0;
  std::int32_t removed = 0;
  const std::string_view k(key);
  for (auto it = s->lines.begin(); it != s->lines.end();) {
    if (it->entry && SameName(it->key, k)) {
      // erase returns the next line, and the walk goes on: stopping at the first match would let a
      // duplicate further down show through Find.
      it = s->lines.erase(it);
      removed = 1;
    } else {
      ++it;
    }
  }
  return removed;
}

std::int32_t IniGetInt(IniHandle ini, const char *section, const char *key, std::int32_t *value) {
  std::uint32_t bits;
  if (!IniGetUInt(ini, section, key, &bits)) return 0;
  *value = static_cast<std::int32_t>(bits);
  return 1;
}

std::int32_t IniGetUInt(IniHandle ini, const char *section, const char *key, std::uint32_t *value) {
  if (!ini || !value) return 0;
  const std::string_view *text = ini->Find(section, key);
  std::uint32_t bits;
  if (!text || !ParseInt32(*text, &bits)) return 0;
  *value = bits;
  return 1;
}

std::int32_t IniGetDouble(IniHandle ini, const char *section, const char *key, double *value) {
  if (!ini || !value) return 0;
  const std::string_view *text = ini->Find(section, key);
  if (!text || text->empty() || text->size() > 400) return 0;
  char number[401];
  std::memcpy(number, text->data(), text->size());
  number[text->size()] = '\0';
  CNumbers c;
  char *end = nullptr;
  const double v = std::strtod(number, &end);
  if (end == number || !Trim(end).empty()) return 0;
  *value = v;
  return 1;
}

std::int32_t IniGetStringIntoBuffer(IniHandle ini, const char *section, const char *key, char *buffer,
                                    std::uint32_t size) {
  if (!ini || !buffer || size == 0) return 0;
  const std::string_view *text = ini->Find(section, key);
  if (!text) return 0;
  // A string ends at its first zero byte, as the callers' C strings do.
  const std::size_t length = std::min(text->size(), text->find('\0'));
  // size - 1 cannot wrap, as size 0 was refused above. With size 4, "hello" is stored as "hel" and
  // a zero, and the result is still 1.
  const std::size_t n = std::min<std::size_t>(length, size - 1);
  std::memcpy(buffer, text->data(), n);
  buffer[n] = '\0';
  return 1;
}

std::int32_t IniPutInt(IniHandle ini, const char *section, const char *key, std::int32_t value) {
  return ini && ini->Put(section, key, std::to_string(value)) ? 1 : 0;
}

std::int32_t IniPutUInt(IniHandle ini, const char *section, const char *key, std::uint32_t value) {
  return ini && ini->Put(section, key, std::to_string(value)) ? 1 : 0;
}

std::int32_t IniPutDouble(IniHandle ini, const char *section, const char *key, double value) {
  if (!ini) return 0;
  char text[64];
  {
    CNumbers c;
    std::snprintf(text, sizeof text, "%.15g", value);
    // Fifteen digits are enough for 0.1 but not for 1.0 / 3, which goes out as
    // 0.33333333333333331. NaN is kept from the comparison, since it differs even from itself. The
    // check must run under the same locale as the print.
    if (std::isfinite(value) && std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  }
  return ini->Put(section, key, text) ? 1 : 0;
}

std::int32_t IniPutString(IniHandle ini, const char *section, const char *key, const char *value) {
  return ini && value && ini->Put(section, key, value) ? 1 : 0;
}
