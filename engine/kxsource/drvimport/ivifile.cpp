// The IVI attribute file reader.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kxivi.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"

namespace {

constexpr int32 kLineMax = 512;
// Counts both parentheses, which leaves 40 characters for the number itself. String values are not
// held to it.
constexpr int32 kValueWordMax = 42;
// One bit for each of the sixteen style names.
constexpr int32 kAllStyles = 0xFFFF;
constexpr size_t kFileNameMax = 254;

// The position is the bit number in a style mask: numeric is bit 0, ring is bit 8. Reordering the
// names changes the meaning of the masks.
const char *const kStyleNames[16] = {"numeric", "string", "textMsg", "textBox", "command", "toggle",
                                     "LED",     "binary", "ring",    "listBox", "deco",    "graph",
                                     "strip",   "picture", "timer",  "canvas"};

struct AccessWord {
  const char *word;
  int32 bits;
};
// The bits add up by letter, g 1, s 2 and r 4, so gs is 3. Whole words are compared, which is why
// every order of the letters has its own entry.
const AccessWord kAccessWords[] = {
    {"hidden", 0}, {"g", 1},   {"s", 2},   {"r", 4},   {"gs", 3},  {"sg", 3},  {"gr", 5},  {"rg", 5},
    {"sr", 6},     {"rs", 6},  {"gsr", 7}, {"grs", 7}, {"srg", 7}, {"sgr", 7}, {"rgs", 7}, {"rsg", 7},
};

// The characters go through unsigned char because tolower is undefined for negative values other
// than EOF.
bool Equal(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const int x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (ignoreCase ? std::tolower(x) != std::tolower(y) : x != y) return false;
  }
  return true;
}

bool White(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One line of the file with its 1-based number.
struct Line {
  std::string text;
  int32 number;
};

// Splits the text into lines: a line ends at CR, LF or zero, and a
// different one of the three right after belongs to the same end. Lines are
// cut at 512 characters.
std::vector<Line> SplitLines(const uInt8 *p, int32 size) {
  std::vector<Line> lines;
  int32 i = 0, number = 1;
  while (i < size) {
    std::string text;
    while (i < size && p[i] != '\r' && p[i] != '\n' && p[i] != 0) {
      // Characters past the limit are dropped but still stepped over, so the remainder of a long
      // line does not turn into a line of its own.
      if (static_cast<int32>(text.size()) < kLineMax) text.push_back(static_cast<char>(p[i]));
      ++i;
    }
    lines.push_back({std::move(text), number});
    if (i >= size) break;
    const uInt8 end = p[i++];
    // CR LF counts as one end, LF LF as two, which keeps the numbers in step with the file.
    if (i < size && (p[i] == '\r' || p[i] == '\n' || p[i] == 0) && p[i] != end) ++i;
    ++number;
  }
  return lines;
}

// An empty line counts as blank. Callers test this first and may then look at the first character.
bool Blank(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return White(c); });
}

// Thrown by the parsing methods at the first error. The offset counts within the joined statement;
// Where turns it into a line and column.
struct Fail {
  int32 code;
  size_t offset;
};

// The parser of one statement: the first line and its continuation lines
// joined with one line end per line end of the file between them.
class Statement {
 public:
  // The level and the level masks belong to the caller and carry over from one statement to the
  // next, because a hierarchy line is checked against the lines above it. The read position starts
  // afresh with each statement.
  Statement(const std::string &text, int32 firstLine, IviAttributeFile *file, int32 *level, int32 *levelMask)
      : s_(text), firstLine_(firstLine), file_(file), level_(level), levelMask_(levelMask) {}

  // Where an offset of the statement lies in the file.
  IviParseFailure Where(const Fail &f) const {
    const size_t off = std::min(f.offset, s_.size());
    int32 line = firstLine_;
    size_t lineStart = 0;
    for (size_t i = 0; i < off; ++i)
      if (s_[i] == '\n') ++line, lineStart = i + 1;
    return {f.code, line, static_cast<int32>(off - lineStart) + 1};
  }

  // The first character selects the kind of statement and must stand alone, so "V x" is a value
  // set while "Vx" is an error.
  void Parse() {
    if (s_.empty()) throw Fail{kIviParseError, 0};
    const char c = s_.front();
    if (s_.size() > 1 && !White(s_[1])) throw Fail{kIviParseError, 0};
    pos_ = 1;
    if (c == 'V' || c == 'v') return ValueSet();
    if (c == '0') return FunctionLine();
    if (c >= '1' && c <= '3') return HierarchyLine(c - '0');
    // An N statement is accepted and passed over unread, continuation lines included.
    if (c == 'N' || c == 'n') return;
    throw Fail{kIviParseError, 0};
  }

 private:
  // Line ends count as blanks, so the fields of a statement may be spread over its continuation
  // lines.
  void SkipBlanks() {
    while (pos_ < s_.size() && White(s_[pos_])) ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= s_.size();
  }
  // Ends only at white space: quotes and parentheses inside a word belong to it. The result is
  // never empty, since the end of the statement or a leading quote throws.
  std::string Word() {
    if (AtEnd() || s_[pos_] == '"') throw Fail{kIviParseError, pos_};
    const size_t start = pos_;
    while (pos_ < s_.size() && !White(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  // A backslash followed by n gives a line end; before any other character it gives that
  // character, which is how a quote or a backslash gets into the text. A missing closing quote is
  // reported at the opening one.
  std::string Quoted() {
    if (AtEnd() || s_[pos_] != '"') throw Fail{kIviParseError, pos_};
    const size_t start = pos_++;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) throw Fail{kIviParseError, start};
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (pos_ >= s_.size()) throw Fail{kIviParseError, start};
        c = s_[pos_++];
        if (c == 'n') c = '\n';
      }
      out.push_back(c == '\t' ? ' ' : c);
    }
  }
  // Neighbouring strings are joined with nothing between them: "ab" "cd" gives abcd. No string at
  // all gives an empty description.
  std::string Description() {
    std::string out;
    while (!AtEnd() && s_[pos_] == '"') out += Quoted();
    return out;
  }
  // Whether a named field (letters and digits, then "=") starts here.
  bool NamedFieldAhead() {
    // Only blanks are consumed here; the name is left for FieldName. No blank may stand between
    // the name and "=".
    if (AtEnd()) return false;
    size_t i = pos_;
    while (i < s_.size() && std::isalnum(static_cast<unsigned char>(s_[i]))) ++i;
    return i > pos_ && i < s_.size() && s_[i] == '=';
  }
  // Call only after NamedFieldAhead has returned true: the loop relies on finding an "=" and has
  // no other end.
  std::string FieldName() {
    const size_t start = pos_;
    while (s_[pos_] != '=') ++pos_;
    std::string name = s_.substr(start, pos_ - start);
    ++pos_;
    return name;
  }
  // An integer from 1 to 100.
  int32 Number() {
    // Blanks are skipped before the position is noted, so an error points at the word and not at
    // the gap before it.
    SkipBlanks();
    const size_t start = pos_;
    const std::string w = Word();
    // At most three digits also keeps the value within the range of atoi.
    if (w.size() > 3 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw Fail{kIviParseError, start};
    const int32 n = std::atoi(w.c_str());
    if (n < 1 || n > 100) throw Fail{kIviParseError, start};
    return n;
  }
  int32 Access(bool functionLine) {
    SkipBlanks();
    const size_t start = pos_;
    const std::string w = Word();
    for (const AccessWord &a : kAccessWords) {
      if (w != a.word) continue;
      // A function line takes exactly one of g, s or r; combinations and "hidden" are errors
      // there.
      if (functionLine && w.size() != 1) break;
      return a.bits;
    }
    throw Fail{kIviParseError, start};
  }

  // Fills a local set and adds it to the file only once the whole statement has parsed. Attribute
  // lines look up sets by name among those already stored, so a set must come before the lines
  // that use it.
  void ValueSet() {
    IviValueSet set;
    set.name = Word();
    // The X_ prefix affects only how the class text prints the integers; they are read as decimal
    // below.
    set.hex = set.name.size() >= 2 && (set.name[0] == 'X' || set.name[0] == 'x') && set.name[1] == '_';
    while (NamedFieldAhead()) {
      const size_t at = pos_;
      const std::string name = FieldName();
      if (name != "DataType") throw Fail{kIviBadFieldName, at};
      SkipBlanks();
      const size_t valueAt = pos_;
      const std::string value = Quoted();
      if (value == "i") set.kind = kIviInteger;
      else if (value == "d") set.kind = kIviDouble;
      else if (value == "s") set.kind = kIviString;
      else throw Fail{kIviBadFieldValue, valueAt};
    }
    while (!AtEnd()) {
      IviValueItem item;
      // The name needs a blank after it, since Word would take "On(1)" as a single word.
      item.name = Word();
      if (AtEnd() || s_[pos_] != '(') throw Fail{kIviValueMissing, pos_};
      if (set.kind == kIviString) {
        // Blanks are allowed around a string value inside the parentheses. A number is read as one
        // word below, so "( 5 )" is refused.
        ++pos_;
        std::string text = Quoted();
        if (AtEnd() || s_[pos_] != ')') throw Fail{kIviNoRightParen, pos_};
        ++pos_;
        set.strings.push_back(std::move(text));
      } else {
        const size_t start = pos_;
        const std::string w = Word();
        if (w.size() > kValueWordMax) throw Fail{kIviBadValue, start};
        // The closing parenthesis must end the word: "(12)" leaves 12 as the inner text.
        if (w.size() < 2 || w.back() != ')') throw Fail{kIviNoRightParen, start};
        const std::string inner = w.substr(1, w.size() - 2);
        if (set.kind == kIviInteger) {
          set.ints.push_back(static_cast<int32>(std::strtol(inner.c_str(), nullptr, 10)));
        } else {
          char *end = nullptr;
          const float64 d = std::strtod(inner.c_str(), &end);
          // The number must use up all of the inner text, so "1.5x" fails.
          if (inner.empty() || end != inner.c_str() + inner.size()) throw Fail{kIviBadDouble, start};
          set.doubles.push_back(d);
        }
      }
      item.description = Description();
      // One value was stored above for this item, which keeps the value vector and the items at
      // matching indexes, as ValueSetText needs.
      set.items.push_back(std::move(item));
    }
    if (set.items.empty()) throw Fail{kIviEmptyValueSet, pos_};
    auto &sets = file_->valueSets;
    if (sets.size() == sets.capacity()) sets.reserve(sets.size() + 100);
    sets.push_back(std::move(set));
  }

  // The two numbers are written from 1 and stored from 0, so 1 and 5 become 0 and 4.
  void FunctionLine() {
    IviFunctionLine f;
    f.name = Word();
    f.first = Number() - 1;
    f.second = Number() - 1;
    SkipBlanks();
    const size_t flagAt = pos_;
    const std::string flag = Word();
    if (flag == "false") f.flag = 0;
    else if (flag == "true") f.flag = 1;
    else throw Fail{kIviParseError, flagAt};
    f.access = Access(true);
    auto &groups = file_->groups;
    // A new group starts only when the latest one already has lines. Two function lines in a row
    // thus share a group with indexes 0 and 1, and a function line after their attributes opens
    // the next group.
    if (groups.empty() || !groups.back().lines.empty()) groups.emplace_back();
    f.group = static_cast<int32>(groups.size()) - 1;
    f.indexInGroup = 0;
    for (const IviFunctionLine &other : file_->functions)
      if (other.group == f.group) ++f.indexInGroup;
    auto &functions = file_->functions;
    if (functions.size() == functions.capacity()) functions.reserve(functions.size() + 10);
    functions.push_back(std::move(f));
  }

  // Reads style names separated by slashes, "all", or a list after "~" that means all but these.
  // "numeric/ring" gives 0x0101 and "~numeric" gives 0xFFFE. An empty name, as in "ring//deco",
  // matches no style and fails.
  int32 Mask(int32 parent) {
    SkipBlanks();
    const size_t start = pos_;
    const std::string w = Word();
    int32 mask = 0;
    if (w == "all") {
      mask = kAllStyles;
    } else {
      const bool except = w[0] == '~';
      std::string_view rest(w);
      if (except) rest.remove_prefix(1);
      for (;;) {
        const size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        int32 bit = -1;
        for (int32 b = 0; b < 16; ++b)
          if (Equal(name, kStyleNames[b], true)) bit = b;
        if (bit < 0) throw Fail{kIviParseError, start};
        mask |= 1 << bit;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      if (except) mask = kAllStyles & ~mask;
    }
    // Reached when "~" is followed by all sixteen names.
    if (!mask) throw Fail{kIviEmptyMask, start};
    // A line may only narrow the mask above it. Under a parent of 0x0101 the mask 0x0003 fails
    // because of bit 1, and "all" fails too.
    if (mask & ~parent) throw Fail{kIviMaskOutsideParent, start};
    return mask;
  }

  void HierarchyLine(int32 level) {
    // A function line has also created a group, so the groups.back() below has an element.
    if (file_->functions.empty()) throw Fail{kIviNoFunctionLine, 0};
    // A line may go one level deeper or return to any higher level: 1 to 3 fails, 3 to 1 is fine.
    if (level > *level_ + 1) throw Fail{kIviLevelJump, 0};
    IviAttrLine line;
    line.level = level;
    // The entry for the level above holds the mask of the latest line on that level.
    line.styleMask = Mask(level == 1 ? kAllStyles : levelMask_[level - 1]);
    line.name = Quoted();
    // What follows the name decides the kind of line: the end, a quote or a named field makes it a
    // class, anything else is the constant of an attribute. Classes need a level below them, so
    // level 3 cannot hold one.
    if (AtEnd() || s_[pos_] == '"' || NamedFieldAhead()) {
      if (level == 3) throw Fail{kIviClassAtBottom, 0};
      line.isClass = true;
      // Named fields of a class are checked for form only; their contents are dropped.
      while (NamedFieldAhead()) {
        FieldName();
        Quoted();
      }
      line.description = Description();
    } else {
      line.constant = Word();
      SkipBlanks();
      const size_t typeAt = pos_;
      const std::string type = pos_ < s_.size() && s_[pos_] == '"' ? Quoted() : Word();
      const int32 typeIndex = IviTypeIndex(type);
      if (typeIndex < 0) throw Fail{kIviParseError, typeAt};
      line.typeIndex = static_cast<int16>(typeIndex);
      line.access = Access(false);
      int32 sets = 0;
      while (sets < 2 && !AtEnd() && s_[pos_] != '"') {
        const size_t at = pos_;
        const std::string name = Word();
        int32 found = -1;
        // The search runs to the end, so of several sets with the same name the last one stored is
        // taken.
        for (size_t k = 0; k < file_->valueSets.size(); ++k)
          if (file_->valueSets[k].name == name) found = static_cast<int32>(k);
        if (found < 0) throw Fail{kIviUnknownValueSet, at};
        line.valueSets[sets++] = found;
      }
      // A third value set and whatever follows it are passed over.
      if (!AtEnd() && s_[pos_] == '"') line.description = Description();
      // void, pointer and byte-buffer attributes carry no value sets.
      if (typeIndex >= 3 && typeIndex <= 5) line.valueSets[0] = line.valueSets[1] = -1;
    }
    IviGroup &group = file_->groups.back();
    if (group.lines.size() == group.lines.capacity()) group.lines.reserve(group.lines.size() + 200);
    if (line.isClass) ++group.classCount;
    group.lines.push_back(std::move(line));
    *level_ = level;
    // The line has been moved into the group by now, so its mask is read back from there.
    levelMask_[level] = group.lines.back().styleMask;
  }

  std::string s_;
  int32 firstLine_;
  IviAttributeFile *file_;
  int32 *level_;
  int32 *levelMask_;
  size_t pos_ = 0;
};

// Keeps what follows the last backslash or colon, so "dir:a.sub" becomes a.sub.
std::string ShortName(std::string_view name) {
  const size_t cut = name.find_last_of("\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return std::string(name.substr(0, kFileNameMax));
}

// The alert takes a string with its length in the first byte, so longer text is cut at 255
// characters.
void Alert(const std::string &text) {
  uInt8 p[256];
  const size_t n = std::min<size_t>(text.size(), 255);
  p[0] = static_cast<uInt8>(n);
  std::memcpy(p + 1, text.data(), n);
  WAlert(p);
}

// Plain replacement of the first "%s", so percent signs in the name do no harm. The format must
// contain "%s", otherwise replace throws.
std::string Format(const char *format, const std::string &name) {
  std::string out(format);
  out.replace(out.find("%s"), 2, name);
  return out;
}

}  // namespace

const char *IviParseMessage(int32 code) {
  switch (code) {
    case kIviLevelJump: return "Invalid jump in level";
    case kIviValueMissing: return "Value expression missing";
    case kIviEmptyValueSet: return "Empty value set";
    case kIviBadFieldValue: return "Unknown named field value";
    case kIviBadFieldName: return "Unknown named field name";
    case kIviNoFunctionLine: return "Function line missing";
    case kIviClassAtBottom: return "Class at bottom level";
    case kIviBadValue: return "Invalid value expression";
    case kIviNoRightParen: return "Right parenthesis missing";
    case kIviBadDouble: return "Invalid double number";
    case kIviEmptyMask: return "Empty style mask";
    case kIviMaskOutsideParent: return "Style mask outside the mask of the level above";
    case kIviUnknownValueSet: return "Unknown value set tag";
    default: return "Parse error";
  }
}

std::string IviParseAlertText(const IviParseFailure &failure, std::string_view fileName) {
  return std::string(IviParseMessage(failure.code)) + " in file \"" + ShortName(fileName) + "\" on or after line " +
         std::to_string(failure.line) + ", column " + std::to_string(failure.column) + ".";
}

// Parsing stops at the first bad statement; the output stays null and nothing read so far is
// handed over. mgGenericErr is returned for parse failures alone, and only then is the failure
// filled in. A size of 0 gives an empty file object and no error.
MgErr ParseIviAttributeText(const uInt8 *bytes, int32 size, std::string_view fileName, IviAttributeFile **out,
                            IviParseFailure *failure) {
  if (!out || (!bytes && size > 0) || size < 0) return mgArgErr;
  *out = nullptr;
  try {
    auto file = std::make_unique<IviAttributeFile>();
    file->fileName = std::string(fileName);
    static const char kHeader[] = "FPAttributeValueFile";
    constexpr int32 kHeaderSize = sizeof kHeader - 1;
    int32 skip = size >= kHeaderSize && std::memcmp(bytes, kHeader, kHeaderSize) == 0 ? kHeaderSize : 0;
    const std::vector<Line> lines = SplitLines(bytes + skip, size - skip);
    int32 level = 0;
    // Indexed by level, 1 to 3. It lives outside the loop because each hierarchy line is checked
    // against earlier statements.
    int32 levelMask[4] = {kAllStyles, kAllStyles, kAllStyles, kAllStyles};
    size_t i = 0;
    while (i < lines.size()) {
      // A continuation line without a statement before it is passed over.
      if (Blank(lines[i].text) || White(lines[i].text[0])) {
        ++i;
        continue;
      }
      std::string text = lines[i].text;
      const int32 first = lines[i].number;
      int32 last = first;
      size_t j = i + 1;
      for (; j < lines.size(); ++j) {
        if (Blank(lines[j].text)) continue;
        if (!White(lines[j].text[0])) break;
        text.append(static_cast<size_t>(lines[j].number - last), '\n');
        text += lines[j].text;
        last = lines[j].number;
      }
      i = j;
      Statement statement(text, first, file.get(), &level, levelMask);
      try {
        statement.Parse();
      } catch (const Fail &f) {
        if (failure) *failure = statement.Where(f);
        return mgGenericErr;
      }
    }
    *out = file.release();
    return mgNoErr;
  } catch (const std::bad_alloc &) {
    return mFullErr;
  } catch (const std::length_error &) {
    return mFullErr;
  }
}

// Opens the file of the same name with the extension sub in the same directory, not the path
// itself. Open, read and parse errors are shown to the user and returned as mgGenericErr.
MgErr ReadIviAttributeFile(Path path, IviAttributeFile **out) {
  if (!out || !path) return mgArgErr;
  *out = nullptr;
  uInt8 pname[256] = {};
  if (FNamePtr(path, pname) != mgNoErr) return mgArgErr;
  const std::string name = IviReplaceExtension(std::string_view(reinterpret_cast<char *>(pname + 1), pname[0]), "sub");
  if (name.size() > 255) return mgArgErr;
  Path subPath = FEmptyPath(nullptr);
  if (!subPath) return mFullErr;
  uInt8 newName[256];
  newName[0] = static_cast<uInt8>(name.size());
  std::memcpy(newName + 1, name.data(), name.size());
  MgErr err = FDirName(path, subPath);
  if (!err) err = FAppendName(subPath, newName);
  if (err) {
    FDisposePath(subPath);
    return err;
  }
  const std::string shown = ShortName(name);
  FileDesc fd = nullptr;
  err = FMOpen(&fd, subPath, openReadOnly, denyWriteOnly);
  FDisposePath(subPath);
  // A missing file is returned without an alert, so the caller can tell it from the other errors.
  if (err == fNotFound) return fNotFound;
  if (err) {
    Alert(Format("Unable to open file %s", shown));
    return mgGenericErr;
  }
  std::vector<uInt8> bytes;
  int32 size = 0;
  err = FGetEOF(fd, &size);
  if (!err && size > 0) {
    try {
      bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
      // This return bypasses the common close below.
      FMClose(fd);
      return mFullErr;
    }
    int32 got = 0;
    err = FMRead(fd, size, &got, bytes.data());
    // A short read counts as an error, since the rest of the buffer would be zeros that the parser
    // takes for line ends.
    if (!err && got != size) err = fEOF;
  }
  FMClose(fd);
  if (err) {
    Alert(Format("Error reading file %s", shown));
    return mgGenericErr;
  }
  IviParseFailure failure;
  err = ParseIviAttributeText(bytes.data(), size, shown, out, &failure);
  // Running out of memory also ends up here, but it leaves no failure position to show.
  if (err == mgGenericErr) Alert(IviParseAlertText(failure, shown));
  return err;
}

void DisposeIviAttributeFile(IviAttributeFile *file) { delete file; }

// An ending is replaced only if it has at most four characters after the dot and the dot is not
// the first character. With "rc", a.sub becomes a.rc, while dmm.config becomes dmm.config.rc and
// .abc becomes .abc.rc.
std::string IviReplaceExtension(std::string_view name, std::string_view ext) {
  const size_t dot = name.find_last_of('.');
  std::string out;
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 5) out = std::string(name.substr(0, dot));
  else out = std::string(name);
  out += '.';
  out += ext;
  return out;
}
