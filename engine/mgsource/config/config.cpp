// The configuration file: locating it, reading and writing its one section
// with the profile file's rules, and the text forms of the ten value kinds.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "confighooks.h"
#include "configneighbours.h"
#include "hlist.h"
#include "hostpath.h"
#include "memzone.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgpath.h"
#include "mgsort.h"
#include "mgstring.h"
#include "mgthread.h"
#include "replacefile.h"
#include "sync.h"

namespace {

// A value of 299 characters or more may have been cut by the short buffer
// and is read again into the long-value buffer.
constexpr int32 kShortBufferSize = 300;
constexpr int32 kLongStep = 1024;
constexpr int32 kLongKeep = 2000;
constexpr int32 kAppendAtEnd = 0x7FFFFFFF;

struct ConfigState {
  // Reads and writes share the buffers below; the lock lets any thread use
  // the configuration, though the engine keeps to its user-interface thread.
  kxplat::PlainMutex lock;
  std::string path KX_GUARDED_BY(lock);  // engine path text
  std::string section KX_GUARDED_BY(lock) = "Kestrix";
  char shortBuffer[kShortBufferSize] KX_GUARDED_BY(lock);
  UHandle longBuffer KX_GUARDED_BY(lock) = nullptr;
  // While reading batches are open, reads look their keys up in one reading
  // of the file, made at the batch's first read and dropped by a write, a
  // change of section or file, and the batch's end.
  int32 batches KX_GUARDED_BY(lock) = 0;
  bool tableRead KX_GUARDED_BY(lock) = false;
  std::unordered_map<std::string, std::string> table KX_GUARDED_BY(lock);  // folded key -> value
};

ConfigState &Cfg() {
  static ConfigState *state = new ConfigState;  // lives until the process ends
  return *state;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLower(static_cast<uInt8>(a[i])) != ToLower(static_cast<uInt8>(b[i]))) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ---- The file --------------------------------------------------------------
// The whole file is read through the C library and replaced whole by the
// platform's replace helper. The file manager takes these two functions over
// once it exists.

// The file's text; false when there is no file to read (or it cannot be
// read), which makes every key missing.
bool ReadConfigFile(const std::string &enginePath, std::string *text) {
  text->clear();
  std::string host;
  if (enginePath.empty() || !kxplat::HostPathOf(enginePath, &host)) return false;
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) text->clear();
  return ok;
}

MgErr WriteErrorCode(int err) {
  // Access denied is told apart; every other refusal is a generic failure.
  return err == EACCES || err == EPERM || err == EROFS ? fNoPerm : fIOErr;
}

// Replaces the file's text, creating the file when it is missing. The new
// text takes the old one's place in one step, so a full disk, a size limit
// or a kill leaves the old file whole, and of two writers one wins whole;
// the file keeps its mode, and a link keeps pointing at the replaced file.
// A file the writer may not write to is refused, as an in-place write
// would be, although its folder would let a replacement in.
MgErr WriteConfigFile(const std::string &enginePath, const std::string &text) {
  std::string host;
  if (enginePath.empty() || !kxplat::HostPathOf(enginePath, &host)) return fIOErr;
  if (::faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    return WriteErrorCode(errno);
  const int err = kxplat::ReplaceFileContents(host, text.data(), text.size(), 0666);
  return err ? WriteErrorCode(err) : mgNoErr;
}

// ---- Profile rules ---------------------------------------------------------
// A section starts at a line whose first non-blank character is "[" and
// runs to the next such line; names of sections and keys compare ignoring
// case; the first section of the name and its first line of the key count.
// Blanks around keys and values are not part of them, and a line end may be
// CR LF or LF.

struct Line {
  size_t start, end, next;  // end excludes the line break; next follows it
};

std::vector<Line> SplitLines(const std::string &text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    const size_t next = lf == std::string::npos ? text.size() : lf + 1;
    size_t end = lf == std::string::npos ? text.size() : lf;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

std::string_view LineText(const std::string &text, const Line &l) {
  return std::string_view(text).substr(l.start, l.end - l.start);
}

bool SectionName(std::string_view line, std::string_view *name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  line.remove_prefix(1);
  const size_t close = line.find(']');
  *name = Trim(close == std::string_view::npos ? line : line.substr(0, close));
  return true;
}

// A key line "key=value" (a line without "=" is a key with no value).
void SplitKeyLine(std::string_view line, std::string_view *key, std::string_view *value) {
  const size_t eq = line.find('=');
  *key = Trim(eq == std::string_view::npos ? line : line.substr(0, eq));
  *value = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
}

struct Place {
  bool sectionFound = false;
  size_t header = 0;            // the section's header line
  size_t lastContent = 0;       // its last non-blank line (the header at least)
  std::vector<size_t> keyLines; // lines of the key within the section
};

Place FindKey(const std::string &text, const std::vector<Line> &lines, std::string_view section,
              std::string_view key) {
  Place place;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = LineText(text, lines[i]);
    std::string_view name;
    if (SectionName(line, &name)) {
      if (place.sectionFound) break;  // only the first section of the name counts
      inside = EqualNoCase(name, section);
      if (inside) {
        place.sectionFound = true;
        place.header = place.lastContent = i;
      }
      continue;
    }
    if (!inside) continue;
    if (!Trim(line).empty()) place.lastContent = i;
    std::string_view k, v;
    SplitKeyLine(line, &k, &v);
    if (!k.empty() && EqualNoCase(k, key)) place.keyLines.push_back(i);
  }
  return place;
}

// The key as the table holds it: keys compare ignoring case.
std::string FoldedKey(std::string_view key) {
  std::string folded(key);
  for (char &ch : folded) ch = static_cast<char>(ToLower(static_cast<uInt8>(ch)));
  return folded;
}

// The value of a key line: a zero byte ends it, as it ends any text handed
// back by the system.
std::string_view LineValue(const std::string &text, const Line &line) {
  std::string_view k, v;
  SplitKeyLine(LineText(text, line), &k, &v);
  return v.substr(0, v.find('\0'));
}

// Every key of the section with its value, by the rules FindKey follows: the
// first section of the name and the first line of each key.
void ReadTable(ConfigState &c) KX_REQUIRES(c.lock) {
  c.table.clear();
  c.tableRead = true;
  std::string text;
  if (!ReadConfigFile(c.path, &text)) return;
  const std::vector<Line> lines = SplitLines(text);
  bool inside = false, seen = false;
  for (const Line &line : lines) {
    std::string_view name;
    if (SectionName(LineText(text, line), &name)) {
      if (seen) break;
      inside = seen = EqualNoCase(name, c.section);
      continue;
    }
    if (!inside) continue;
    std::string_view k, v;
    SplitKeyLine(LineText(text, line), &k, &v);
    if (!k.empty()) c.table.emplace(FoldedKey(k), LineValue(text, line));
  }
}

void ForgetTable(ConfigState &c) KX_REQUIRES(c.lock) {
  c.table.clear();
  c.tableRead = false;
}

// The value of the key: true and the text when the key line exists. Outside
// a reading batch the file is read afresh for each key, so that a change made
// by another program is seen at the next read.
bool ProfileValue(ConfigState &c, std::string_view key, std::string *value) KX_REQUIRES(c.lock) {
  if (c.batches > 0) {
    if (!c.tableRead) ReadTable(c);
    const auto it = c.table.find(FoldedKey(key));
    if (it == c.table.end()) return false;
    *value = it->second;
    return true;
  }
  std::string text;
  if (!ReadConfigFile(c.path, &text)) return false;
  const std::vector<Line> lines = SplitLines(text);
  const Place place = FindKey(text, lines, c.section, key);
  if (place.keyLines.empty()) return false;
  value->assign(LineValue(text, lines[place.keyLines.front()]));
  return true;
}

// The profile read with an empty default into a buffer of `size` bytes: at
// most size - 1 characters and a terminator; the count copied.
int32 ProfileGetString(ConfigState &c, std::string_view key, char *buffer, int32 size) KX_REQUIRES(c.lock) {
  std::string value;
  if (!ProfileValue(c, key, &value)) value.clear();
  const int32 n = static_cast<int32>(value.size()) < size - 1 ? static_cast<int32>(value.size()) : size - 1;
  std::memcpy(buffer, value.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// Writes "key=value" into the section, or deletes the key for a null
// value. New lines take the file's own line end (CR LF for a new file).
MgErr ProfileWriteString(ConfigState &c, std::string_view key, const std::string *value) KX_REQUIRES(c.lock) {
  // A batch's next read sees what this wrote (or failed to write).
  ForgetTable(c);
  std::string text;
  ReadConfigFile(c.path, &text);
  const std::vector<Line> lines = SplitLines(text);
  const Place place = FindKey(text, lines, c.section, key);
  const size_t lf = text.find('\n');
  const std::string eol = lf != std::string::npos && (lf == 0 || text[lf - 1] != '\r') ? "\n" : "\r\n";

  if (!value) {
    if (place.keyLines.empty()) return mgNoErr;  // nothing to delete
    for (auto it = place.keyLines.rbegin(); it != place.keyLines.rend(); ++it)
      text.erase(lines[*it].start, lines[*it].next - lines[*it].start);
    return WriteConfigFile(c.path, text);
  }

  const std::string keyLine = std::string(key) + "=" + *value;
  if (!place.keyLines.empty()) {
    const Line &l = lines[place.keyLines.front()];
    text.replace(l.start, l.end - l.start, keyLine);
  } else if (place.sectionFound) {
    const Line &after = lines[place.lastContent];
    std::string insert = keyLine + eol;
    // The file's last line may have no line feed (a lone carriage return
    // does not end a line): the new line must not join it.
    if (after.next == text.size() && (text.empty() || text.back() != '\n')) insert = eol + insert;
    text.insert(after.next, insert);
  } else {
    if (!text.empty() && text.back() != '\n') text += eol;
    text += "[" + c.section + "]" + eol + keyLine + eol;
  }
  return WriteConfigFile(c.path, text);
}

// ---- Keys and values -------------------------------------------------------

// The key as text; false for a key that no line of the file can hold.
bool KeyText(ConstPStr key, std::string *out) {
  if (!key || key[0] == 0) return false;
  out->assign(reinterpret_cast<const char *>(key + 1), key[0]);
  if (out->find_first_of(std::string("=\r\n\0", 4)) != std::string::npos) return false;
  if (IsBlank(out->front()) || IsBlank(out->back())) return false;
  return out->front() != '[' && out->front() != ';';
}

bool HoldsLineBreakOrZero(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether an item of a path list or string list comes back as it was: the
// items are joined with ";" on one line, so an item may hold neither a ";"
// nor a line break (nor a zero byte, which ends the text). An item that
// starts with "[" is refused as well: profile readers that take any text
// beginning with "[" for a section name would lose it.
bool ListItemKeeps(std::string_view s) {
  return !HoldsLineBreakOrZero(s) && s.find(';') == std::string_view::npos &&
         (s.empty() || s.front() != '[');
}

void TrimLongBuffer(ConfigState &c) KX_REQUIRES(c.lock) {
  if (c.longBuffer && AZGetHandleSize(c.longBuffer) > kLongKeep)
    (void)AZSetHandleSize(c.longBuffer, kLongStep);  // a buffer that stays larger still works
}

// Steps 1 to 3 of a read: the value's text, without enclosing quotes.
MgErr RawRead(ConfigState &c, std::string_view key, const uInt8 **text, int32 *length) KX_REQUIRES(c.lock) {
  int32 n = ProfileGetString(c, key, c.shortBuffer, kShortBufferSize);
  const char *value = c.shortBuffer;
  if (n >= kShortBufferSize - 1) {
    if (!MemZonesStarted()) return cfgAllocError;
    if (!c.longBuffer) {
      c.longBuffer = AZNewHandle(kLongStep);
      if (!c.longBuffer) return mFullErr;
    }
    for (;;) {
      const int32 size = AZGetHandleSize(c.longBuffer);
      n = ProfileGetString(c, key, reinterpret_cast<char *>(*c.longBuffer), size);
      if (n < size - 1) break;
      if (MgErr err = AZSetHandleSize(c.longBuffer, size + kLongStep)) return err;
    }
    value = reinterpret_cast<const char *>(*c.longBuffer);
  }
  if (n == 0) return cfgTokenNotFound;
  if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
    ++value;
    n -= 2;
  }
  *text = reinterpret_cast<const uInt8 *>(value);
  *length = n;
  return mgNoErr;
}

MgErr ReadColor(const uInt8 *text, int32 n, int32 *out) {
  if (n >= 11 && StrNCaseCmp(reinterpret_cast<ConstCStr>(text), "transparent", 11) == 0) {
    *out = 0x1000000;
    return mgNoErr;
  }
  const uInt8 *p = text;
  *out = HexStrToNum(&p, n, kNumU32);
  return mgNoErr;
}

MgErr ReadRect(const uInt8 *text, int32 n, Rect *out) {
  const std::string s(reinterpret_cast<const char *>(text), static_cast<size_t>(n));
  const char *p = s.c_str();
  int16 v[4];
  for (int i = 0; i < 4; ++i) {
    char *end;
    const long number = std::strtol(p, &end, 10);
    if (end == p) return cfgParseError;
    v[i] = static_cast<int16>(number);
    p = end;
    if (*p) ++p;  // exactly one separator, whatever it is
  }
  *out = Rect{v[0], v[1], v[2], v[3]};
  return mgNoErr;
}

MgErr ReadString(const uInt8 *text, int32 n, UHandle *out) {
  if (n > 255) return cfgParseError;
  UHandle h = *out;
  if (!h) {
    h = AZNewHandle(n + 1);
    if (!h) return cfgAllocError;
  } else if (AZSetHandleSize(h, n + 1) != mgNoErr) {
    return cfgAllocError;
  }
  (*h)[0] = static_cast<uInt8>(n);
  std::memcpy(*h + 1, text, static_cast<size_t>(n));
  *out = h;
  return mgNoErr;
}

MgErr ReadBoolean(const uInt8 *text, int32 n, int32 *out) {
  static const struct {
    const char *word;
    int32 value;
  } kWords[] = {{"true", 1}, {"yes", 1}, {"on", 1}, {"false", 0}, {"no", 0}, {"off", 0}};
  const std::string_view s(reinterpret_cast<const char *>(text), static_cast<size_t>(n));
  for (const auto &w : kWords)
    if (EqualNoCase(s, w.word)) {
      *out = w.value;
      return mgNoErr;
    }
  return cfgParseError;
}

MgErr ReadInteger(const uInt8 *text, int32 n, int32 *out) {
  int32 v = 0;
  if (!TextToNum(text, n, kNumI32, &v, kNumFmtDecimal, kNumNone, nullptr)) return cfgParseError;
  *out = v;
  return mgNoErr;
}

MgErr ReadPath(const uInt8 *text, int32 n, Path *out) {
  Path p = *out;
  const MgErr err = FTextToPath(text, n, &p);
  if (err) {
    if (p && p != *out) FDisposePath(p);
    return err == mFullErr ? cfgAllocError : cfgParseError;
  }
  *out = p;
  return mgNoErr;
}

MgErr ReadPathList(const uInt8 *text, int32 n, HObjList *out) {
  HObjList list = *out;
  const bool made = !list;
  if (made) {
    list = reinterpret_cast<HObjList>(AZNewHClr(sizeof(int32)));
    if (!list) return cfgAllocError;
  }
  // The list owns its paths: emptying it disposes of them.
  while (kx::HObjListCount(list) > 0) FDisposePath(static_cast<Path>(HObjListDelete(list, kAppendAtEnd)));
  MgErr err = mgNoErr;
  int32 i = 0;
  while (!err && i < n) {
    while (i < n && (text[i] == ';' || IsBlank(static_cast<char>(text[i])))) ++i;
    const int32 start = i;
    while (i < n && text[i] != ';') ++i;
    int32 end = i;
    while (end > start && IsBlank(static_cast<char>(text[end - 1]))) --end;
    if (end == start) continue;
    Path p = nullptr;
    if (MgErr e = ReadPath(text + start, end - start, &p)) {
      err = e;
    } else if (HObjListInsert(list, kAppendAtEnd, p) != mgNoErr) {
      FDisposePath(p);
      err = cfgAllocError;
    }
  }
  if (!err && kx::HObjListCount(list) == 0) err = cfgParseError;
  if (made && kx::HObjListCount(list) == 0) {
    AZDisposeHandle(reinterpret_cast<UHandle>(list));
    return err;
  }
  *out = list;
  return err;
}

MgErr ReadFont(const uInt8 *text, int32 n, FontID *out) {
  int32 i = 0;
  while (i < n && text[i] != '"') ++i;
  if (i == n) return cfgParseError;
  ++i;
  uInt8 name[256];
  int32 len = 0;
  while (i < n && text[i] != '"' && len < 255) name[1 + len++] = text[i++];
  name[0] = static_cast<uInt8>(len);
  if (i == n || text[i] != '"') return cfgParseError;  // too long or unterminated
  ++i;
  while (i < n && IsBlank(static_cast<char>(text[i]))) ++i;
  const int32 sizeStart = i;
  while (i < n && !IsBlank(static_cast<char>(text[i]))) ++i;
  uInt16 size = 0;
  if (!TextToNum(text + sizeStart, i - sizeStart, kNumU16, &size, kNumFmtDecimal, kNumNone, nullptr))
    return cfgParseError;
  int32 style = 0, weight = 0;
  for (; i < n; ++i) {
    switch (ToUpper(text[i])) {
      case 'B': weight = 1000; break;
      case 'I': style |= 0x02; break;
      case 'O': style |= 0x08; break;
      case 'S': style |= 0x01; break;
      case 'U': style |= 0x04; break;
      default: break;
    }
  }
  auto newFont = ConfigNeighbourHooks().newFont;
  if (!newFont) return cfgParseError;
  *out = newFont(name, size, style, weight);
  return mgNoErr;
}

MgErr ReadStringList(const uInt8 *text, int32 n, CPStrHandle *out) {
  // An empty text is the empty list, the form an empty list is written in.
  int32 count = 0;
  if (n > 0) {
    int32 start = 0;
    for (int32 i = 0; i <= n; ++i) {
      if (i < n && text[i] != ';') continue;
      if (i - start > 255) return cfgParseError;  // checked before the handle is touched
      ++count;
      start = i + 1;
    }
  }
  UHandle h = reinterpret_cast<UHandle>(*out);
  if (!h) {
    h = AZNewHandle(n + 5);
    if (!h) return cfgAllocError;
  } else if (AZSetHandleSize(h, n + 5) != mgNoErr) {
    return cfgAllocError;
  }
  CPStrPtr list = reinterpret_cast<CPStrPtr>(*h);
  uInt8 *p = list->str;
  if (n > 0) {
    int32 start = 0;
    for (int32 i = 0; i <= n; ++i) {
      if (i < n && text[i] != ';') continue;
      *p = static_cast<uInt8>(i - start);
      std::memcpy(p + 1, text + start, static_cast<size_t>(i - start));
      p += 1 + (i - start);
      start = i + 1;
    }
  }
  list->cnt = count;
  *out = reinterpret_cast<CPStrHandle>(h);
  return mgNoErr;
}

MgErr ReadFloat(const uInt8 *text, int32 n, float32 *out) {
  // Values are written with a "."; a hand-written value in the engine's own
  // separator is accepted too.
  float32 v = 0;
  if (!TextToNumEngine(text, n, kNumF32, &v, 0, kNumNone, nullptr, '.') &&
      !TextToNum(text, n, kNumF32, &v, 0, kNumNone, nullptr))
    return cfgParseError;
  *out = v;
  return mgNoErr;
}

MgErr Convert(int32 kind, const uInt8 *text, int32 n, void *dest) {
  switch (kind) {
    case kCfgColor: return ReadColor(text, n, static_cast<int32 *>(dest));
    case kCfgRect: return ReadRect(text, n, static_cast<Rect *>(dest));
    case kCfgString: return ReadString(text, n, static_cast<UHandle *>(dest));
    case kCfgBoolean: return ReadBoolean(text, n, static_cast<int32 *>(dest));
    case kCfgInteger: return ReadInteger(text, n, static_cast<int32 *>(dest));
    case kCfgPath: return ReadPath(text, n, static_cast<Path *>(dest));
    case kCfgPathList: return ReadPathList(text, n, static_cast<HObjList *>(dest));
    case kCfgFont: return ReadFont(text, n, static_cast<FontID *>(dest));
    case kCfgStringList: return ReadStringList(text, n, static_cast<CPStrHandle *>(dest));
    case kCfgFloat: return ReadFloat(text, n, static_cast<float32 *>(dest));
    default: return cfgBadType;
  }
}

// ---- Text forms for writing --------------------------------------------------

std::string Printed(const char *format, long a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

MgErr PathText(Path p, std::string *out) {
  LStrHandle h = nullptr;
  if (MgErr err = FPathToAZString(p, &h)) return err;
  out->assign(reinterpret_cast<const char *>((*h)->str), static_cast<size_t>((*h)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
  return mgNoErr;
}

// The shortest-but-safe text of a float32: nine significant digits always
// name the same float32 again, however the reader rounds.
std::string FloatText(float32 v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  return std::string(buf, r.ptr);
}

// The strings of a counted list, within the handle's bytes.
bool ListStrings(CPStrHandle h, std::vector<std::string> *out) {
  if (!h || !*h) return false;
  const int32 size = AZGetHandleSize(reinterpret_cast<UHandle>(h));
  if (size < 4) return false;
  const uInt8 *base = reinterpret_cast<const uInt8 *>(*h);
  const int32 count = (*h)->cnt;
  if (count < 0) return false;
  int32 pos = 4;
  for (int32 i = 0; i < count; ++i) {
    if (pos >= size || pos + 1 + base[pos] > size) return false;
    out->emplace_back(reinterpret_cast<const char *>(base + pos + 1), base[pos]);
    pos += 1 + base[pos];
  }
  return true;
}

// The value's text; 1 for a value that would not come back as it was.
MgErr ValueText(int32 kind, const void *value, std::string *out) {
  switch (kind) {
    case kCfgColor: {
      const int32 v = *static_cast<const int32 *>(value);
      *out = v == 0x1000000 ? "transparent" : Printed("%06lx", static_cast<long>(v & 0xFFFFFF));
      return mgNoErr;
    }
    case kCfgRect: {
      const Rect &r = *static_cast<const Rect *>(value);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", r.top, r.left, r.bottom, r.right);
      *out = buf;
      return mgNoErr;
    }
    case kCfgString: {
      const UHandle h = *static_cast<const UHandle *>(value);
      if (!h || !*h) return mgArgErr;
      const std::string s(reinterpret_cast<const char *>(*h + 1), (*h)[0]);
      if (HoldsLineBreakOrZero(s)) return mgArgErr;
      *out = "\"" + s + "\"";
      return mgNoErr;
    }
    case kCfgBoolean:
      *out = *static_cast<const int32 *>(value) ? "True" : "False";
      return mgNoErr;
    case kCfgInteger:
      *out = Printed("%ld", static_cast<long>(*static_cast<const int32 *>(value)));
      return mgNoErr;
    case kCfgPath: {
      std::string s;
      if (MgErr err = PathText(*static_cast<const Path *>(value), &s)) return err;
      // Unquoted: blanks at the ends, or quotes around it, would be lost.
      if (HoldsLineBreakOrZero(s) || (!s.empty() && (IsBlank(s.front()) || IsBlank(s.back()))))
        return mgArgErr;
      if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return mgArgErr;
      *out = s;
      return mgNoErr;
    }
    case kCfgPathList: {
      const HObjList list = *static_cast<const HObjList *>(value);
      if (!list || !*list) return mgArgErr;
      std::string joined;
      const int32 count = kx::HObjListCount(list);
      for (int32 i = 0; i < count; ++i) {
        std::string s;
        if (MgErr err = PathText(static_cast<Path>((*list)->entries[i]), &s)) return err;
        // Items are split at ";" and read without blanks at their ends.
        if (s.empty() || !ListItemKeeps(s) || IsBlank(s.front()) || IsBlank(s.back()))
          return mgArgErr;
        joined += (i ? ";" : "") + s;
      }
      *out = "\"" + joined + "\"";
      return mgNoErr;
    }
    case kCfgFont: {
      uInt8 name[256] = {0};
      int16 size = 0, style = 0, weight = 0;
      auto fontInfo = ConfigNeighbourHooks().fontInfo;
      if (!fontInfo) return mgArgErr;
      fontInfo(*static_cast<const FontID *>(value), name, &size, &style, &weight);
      const std::string n(reinterpret_cast<const char *>(name + 1), name[0]);
      if (HoldsLineBreakOrZero(n) || n.find('"') != std::string::npos) return mgArgErr;
      *out = "\"" + n + "\" " + std::to_string(size) + " ";
      if (weight > 0) *out += "B";
      if (style & 0x02) *out += "I";
      if (style & 0x01) *out += "S";
      if (style & 0x04) *out += "U";
      if (style & 0x08) *out += "O";
      return mgNoErr;
    }
    case kCfgStringList: {
      std::vector<std::string> strings;
      if (!ListStrings(*static_cast<const CPStrHandle *>(value), &strings)) return mgArgErr;
      // One empty string would be written as the empty list.
      if (strings.size() == 1 && strings[0].empty()) return mgArgErr;
      std::string joined;
      for (size_t i = 0; i < strings.size(); ++i) {
        if (!ListItemKeeps(strings[i])) return mgArgErr;
        joined += (i ? ";" : "") + strings[i];
      }
      *out = "\"" + joined + "\"";
      return mgNoErr;
    }
    case kCfgFloat:
      *out = FloatText(*static_cast<const float32 *>(value));
      return mgNoErr;
    default:
      return cfgBadType;
  }
}

void Locate(int32 argc, char **argv, const std::string &programText, bool programKnown) {
  std::string chosen;
  bool found = false;
  for (int32 i = 0; argv && i < argc; ++i) {
    if (!argv[i] || std::strcmp(argv[i], "-pref") != 0 || i + 1 >= argc || !argv[i + 1]) continue;
    chosen = argv[++i];
    found = true;
  }
  std::string path;
  if (found) {
    // A host path from the command line takes the engine's form.
    std::string host;
    if (kxplat::EngineTextToHost(chosen, &host) == kxplat::HostPathStatus::ok ||
        kxplat::HostToEngineText(chosen, &path) != kxplat::HostPathStatus::ok)
      path = chosen;
  } else if (!programKnown || programText.empty()) {
    DBAssert(__FILE__, __LINE__, "no program file to name the configuration file after");
  } else {
    const size_t n = programText.size();
    path = n >= 4 && EqualNoCase(std::string_view(programText).substr(n - 4), ".exe")
               ? programText.substr(0, n - 4) + ".ini"
               : programText + ".ini";
  }
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  c.path = path;
  ForgetTable(c);
}

}  // namespace

namespace kx {

void CfgInitWithProgram(int32 argc, char **argv, const std::string &programText) {
  Locate(argc, argv, programText, true);
}

int32 CfgLongBufferSize() {
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  return c.longBuffer ? AZGetHandleSize(c.longBuffer) : 0;
}

CfgReadBatch::CfgReadBatch() {
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  ++c.batches;
}

CfgReadBatch::~CfgReadBatch() {
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  if (--c.batches == 0) ForgetTable(c);
}

void CfgReadAgainAfterWait() {
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  ForgetTable(c);
}

MgErr CfgGetText(ConstPStr key, std::string *text) {
  std::string k;
  if (!KeyText(key, &k) || !text) return mgArgErr;
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  const uInt8 *value = nullptr;
  int32 n = 0;
  const MgErr err = RawRead(c, k, &value, &n);
  if (!err) text->assign(reinterpret_cast<const char *>(value), static_cast<size_t>(n));
  TrimLongBuffer(c);
  return err;
}

}  // namespace kx

extern "C" {

void CfgInit(int32 argc, char **argv) {
  std::string program;
  const bool known = kxplat::ApplicationFileText(&program) == kxplat::HostPathStatus::ok;
  Locate(argc, argv, program, known);
}

MgErr CfgGetDefault(int32 kind, ConstPStr key, void *destination) {
  if (kind < 0 || kind >= kCfgNumKinds) return cfgBadType;
  std::string k;
  if (!KeyText(key, &k) || !destination) return mgArgErr;
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  const uInt8 *text = nullptr;
  int32 n = 0;
  MgErr err = RawRead(c, k, &text, &n);
  if (!err) err = Convert(kind, text, n, destination);
  TrimLongBuffer(c);
  return err;
}

MgErr CfgWrite(int32 kind, ConstPStr key, const void *value) {
  if (kind < 0 || kind >= kCfgNumKinds) return cfgBadType;
  std::string k;
  if (!KeyText(key, &k) || !value) return mgArgErr;
  std::string text;
  if (MgErr err = ValueText(kind, value, &text)) return err;
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  return ProfileWriteString(c, k, &text);
}

MgErr CfgRemove(int32, ConstPStr key) {
  std::string k;
  if (!KeyText(key, &k)) return mgArgErr;
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  return ProfileWriteString(c, k, nullptr);
}

// The path is set once at start-up and not changed while the engine runs;
// the text it hands out could not be kept under the lock anyway.
ConstCStr CfgPath(void) KX_NO_THREAD_SAFETY_ANALYSIS {
  return Cfg().path.c_str();
}

void CfgSetSectionName(ConstCStr name) {
  ConfigState &c = Cfg();
  kxplat::PlainLock g(c.lock);
  c.section = name && *name ? name : "Kestrix";
  ForgetTable(c);
}

Bool32 CfgReadIntegerKey(ConstCStr key, int32 *value) {
  if (!key || !value) return false;
  uInt8 pkey[256];
  const size_t n = std::strlen(key);
  if (n > 255) return false;
  pkey[0] = static_cast<uInt8>(n);
  std::memcpy(pkey + 1, key, n);
  return CfgGetDefault(kCfgInteger, pkey, value) == mgNoErr;
}

void CfgReadStartupSettings(void) {
  static const uInt8 kUseLocaleDecimalPt[] = "\x12" "useLocaleDecimalPt";
  int32 useLocale = GetUseLocaleDecimalPt();
  if (CfgGetDefault(kCfgBoolean, kUseLocaleDecimalPt, &useLocale) == mgNoErr)
    SetUseLocaleDecimalPt(useLocale);
  ThSetPriorityKeyReader(CfgReadIntegerKey);
}

MgErr CfgGetFolderPath(ConstPStr key, Path *path, Path defaultPath) {
  if (!path) return mgArgErr;
  const MgErr read = CfgGetDefault(kCfgPath, key, path);
  if (read == mgNoErr && *path && FCheckFolder(*path) == mgNoErr) return mgNoErr;
  if (defaultPath && FCheckFolder(defaultPath) == mgNoErr) {
    if (*path) return FPathCpy(*path, defaultPath) ? mFullErr : mgNoErr;
    Path copy = defaultPath;
    if (FPathToPath(&copy)) return mFullErr;
    *path = copy;
    return mgNoErr;
  }
  if (*path) FDisposePath(*path);
  *path = nullptr;
  return read == cfgAllocError ? mFullErr : read;
}

}  // extern "C"

ConfigNeighbours &ConfigNeighbourHooks() {
  static ConfigNeighbours hooks;
  return hooks;
}
