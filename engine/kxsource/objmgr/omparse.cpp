// The class-file parser: instrument (kind 6) and driver (kind 10) class
// files, text entries of a keyword, a colon and the keyword's fields.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxobjmgr.h"
#include "kxomint.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgrsrc.h"

namespace {

// Reads a class file's text in one pass and enters its classes in the registry. OMParse loads the
// file into memory and OMParseText runs a Parser over it: Read cuts tokens, Entries picks a
// handler by keyword, and a handler that lets the parse go on leaves in t the first token it did
// not use. Super, Attribute and Method work on the class named last, so a class entry must come
// before them, while library, getFunction and setFunction values are held for the driver class
// that follows. An error removes the last class; a stop ends quietly and keeps it.
constexpr size_t kTokenMax = 5119;  // a token buffer of 5120 bytes
constexpr size_t kNameMax = 255;
constexpr int32 kEndOfData = 4;
constexpr int32 kNoNameErr = 42;
constexpr int32 kActiveChannelHelpList = 8104;

// Each value is one more than the word's index in kKeywords, which is what KeywordOf returns, so
// the two lists must keep the same order and KeywordOf's bound of 8 must match their length.
enum : int32 { kClass = 1, kSuper, kAttribute, kMethod, kLibrary, kVersion, kGetFunction, kSetFunction };
const char *const kKeywords[] = {"class", "super", "attribute", "method", "library", "version", "getFunction",
                                 "setFunction"};

// kEnd is the default, so a Tok returned untouched means the data ran out. A quoted word may have
// empty text, so test the kind and not the text.
enum TokKind { kEnd, kWord, kKey };
struct Tok {
  TokKind kind = kEnd;
  int32 key = 0;
  std::string text;
};

bool Blank(uInt8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int32 KeywordOf(const std::string &t) {
  for (int32 i = 0; i < 8; ++i) {
    const char *k = kKeywords[i];
    if (t.size() != std::strlen(k)) continue;
    bool same = true;
    for (size_t j = 0; j < t.size() && same; ++j)
      same = std::tolower(static_cast<unsigned char>(t[j])) == std::tolower(static_cast<unsigned char>(k[j]));
    if (same) return i + 1;
  }
  return 0;
}

std::vector<uInt8> PStrOf(const std::string &s) {
  const size_t n = s.size() < kNameMax ? s.size() : kNameMax;
  std::vector<uInt8> p(n + 1);
  p[0] = static_cast<uInt8>(n);
  std::memcpy(p.data() + 1, s.data(), n);
  return p;
}

// strtoul covers all 32 bits, so "FFFFFFFF" becomes -1. Text that does not start with a hex
// number, such as "<no Id>", gives 0.
int32 Hex(const std::string &s) { return static_cast<int32>(std::strtoul(s.c_str(), nullptr, 16)); }
int32 Dec(const std::string &s) { return static_cast<int32>(std::strtol(s.c_str(), nullptr, 10)); }

// A library named by a class file is loaded as code: only one plain file
// name is taken, never a path, a drive or a parent folder.
bool PlainName(const std::string &s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The entry is an int32 byte count followed by the text. The count is checked against the handle's
// size before the copy, and a failed lookup gives an empty string, which DriverExtras passes on as
// no help.
std::string LongListItem(int32 list, int32 n) {
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (!chain || RGetIndListEntry(chain, &h, list, n) != mgNoErr || !h) return {};
  int32 len = 0;
  std::memcpy(&len, *h, 4);
  std::string text;
  if (len > 0 && len <= AZGetHandleSize(h) - 4) text.assign(reinterpret_cast<const char *>(*h) + 4, size_t(len));
  AZDisposeHandle(h);
  return text;
}

class Parser {
 public:
  // The text is borrowed and must stay in place until Run returns.
  Parser(const uInt8 *text, int32 length, int32 kind) : p_(text), e_(text + length), kind_(kind) {}

  MgErr Run() {
    MgErr err = Entries();
    // A class whose entries failed part way is taken out again, while classes before it stay. A
    // handler that sets stop returns no error, so its class is kept.
    if (err && !lastClass_.empty()) OMRemoveClass(lastClass_.data());
    return err;
  }

 private:
  // The next token; a token ended by the end of the data is delivered and
  // the call after it gives kEnd.
  Tok Read() {
    Tok t;
    for (;;) {
      while (p_ < e_ && Blank(*p_)) ++p_;
      // Comments are looked for only where a token starts: a//b is one word, and // inside quotes
      // is text.
      if (p_ + 1 < e_ && p_[0] == '/' && p_[1] == '/') {
        while (p_ < e_ && *p_ != '\n' && *p_ != '\r') ++p_;
        continue;
      }
      // A colon where a token should start separates nothing: it is passed.
      if (p_ < e_ && *p_ == ':') {
        ++p_;
        continue;
      }
      break;
    }
    if (p_ >= e_) return t;
    t.kind = kWord;
    bool quoted = false;
    const uInt8 *start = p_;
    // Quoted text runs to the next quote or the end of the data, with no escapes, so it may hold
    // blanks, colons and line ends.
    if (*p_ == '"') {
      quoted = true;
      start = ++p_;
      while (p_ < e_ && *p_ != '"') ++p_;
      Take(t.text, start, p_);
      if (p_ < e_) ++p_;
    } else {
      while (p_ < e_ && !Blank(*p_) && *p_ != ':') ++p_;
      Take(t.text, start, p_);
    }
    // A quoted token is not tested as a keyword, so a field may have the text "class" even with a
    // colon after it.
    if (quoted) return t;
    if (int32 key = KeywordOf(t.text)) {
      // Blanks may stand between a keyword and its colon. Without the colon p_ stays put and the
      // token is delivered as an ordinary word.
      const uInt8 *q = p_;
      while (q < e_ && Blank(*q)) ++q;
      if (q < e_ && *q == ':') {
        p_ = q + 1;
        t.kind = kKey;
        t.key = key;
      } else {
        DBPrintf("Parse Error : separator ':' missing");
      }
    }
    return t;
  }

  // A token longer than the token buffer is cut to it.
  static void Take(std::string &s, const uInt8 *from, const uInt8 *to) {
    const size_t n = static_cast<size_t>(to - from);
    s.assign(reinterpret_cast<const char *>(from), n < kTokenMax ? n : kTokenMax);
  }

  MgErr Entries() {
    Tok t = Read();
    for (;;) {
      if (t.kind == kEnd) return mgNoErr;
      if (t.kind == kWord) {
        DBPrintf("OMParse: expected keyword, ignoring");
        // Surplus words, such as extra fields after a complete entry, are dropped up to the next
        // keyword or the end.
        do t = Read();
        while (t.kind == kWord);
        continue;
      }
      bool stop = false;
      MgErr err = mgNoErr;
      switch (t.key) {
        case kClass: err = Class(t, stop); break;
        case kSuper: err = Super(t, stop); break;
        case kAttribute: err = Attribute(t, stop); break;
        case kMethod: err = Method(t, stop); break;
        case kLibrary: case kGetFunction: case kSetFunction: err = Value(t, stop); break;
        default:  // version
          t = Read();
          if (t.kind == kEnd) {
            DBPrintf("OMParse: error reading version %d", kEndOfData);
            return mgNoErr;
          }
          // The version itself is not kept. A keyword found in its place remains in t and is
          // handled in the next round.
          if (t.kind == kWord) t = Read();
          break;
      }
      if (err || stop) return err;
    }
  }

  MgErr Class(Tok &t, bool &stop) {
    t = Read();
    if (t.kind == kEnd) {
      DBPrintf("OMParse: error in class file %d", kEndOfData);
      stop = true;
      return mgNoErr;
    }
    if (t.kind == kKey) {
      DBPrintf("OMParse: class does not have a name, exiting");
      return kNoNameErr;
    }
    std::vector<uInt8> name = PStrOf(t.text);
    void *id = OMIdNew(kind_, name.data());
    if (!id) {
      DBPrintf("OMParse: unable to allocate memory");
      return mFullErr;
    }
    const auto *b = static_cast<const uInt8 *>(id);
    current_.assign(b, b + OMIdSize(id));
    OMIdDispose(id);
    lastClass_ = current_;
    if (MgErr err = OMAddClass(current_.data(), name.data(), 0)) return err;
    if (kind_ == kOMIdIvi) DriverExtras();
    t = Read();
    return mgNoErr;
  }

  void DriverExtras() {
    // The library stays for later driver classes, while the get and set functions serve one class
    // and are then cleared. In the order library, getFunction, class A, class B, both classes get
    // the library but only A gets the function.
    OMSetDriverExtras(current_.data(), library_, getFunction_, setFunction_);
    getFunction_.clear();
    setFunction_.clear();
    // The length byte 0x0e is 14, the number of characters in the name. It is a separate literal
    // because the A is a hex digit and would otherwise join the escape.
    static const uInt8 kActive[] = "\x0e" "Active Channel";
    // A class named twice keeps one.
    for (const OMAttrRec *a : OMClassOwnAttrs(OMFindClassRec(current_.data())))
      if (a->id == -1 && a->shortName == "Active Channel") return;
    const std::string help = LongListItem(kActiveChannelHelpList, 1);
    OMAddAttribute(current_.data(), kActive, kActive, help.empty() ? nullptr : &help, TDTableEntry(15),
                   kOMAttrWriteOnly, -1, std::string(), 0);
  }

  MgErr Super(Tok &t, bool &) {
    // The list has no count and ends at the first keyword or the end of the data. "Base," is
    // looked up as "Base", and it is linked only if that class is already registered.
    for (t = Read(); t.kind == kWord; t = Read()) {
      if (current_.empty()) return mgArgErr;
      // Driver class files separate their superclasses with commas.
      if (t.text.size() > 1 && t.text.back() == ',') t.text.pop_back();
      std::vector<uInt8> name = PStrOf(t.text);
      void *sid = OMIdNew(kind_, name.data());
      if (!sid) return mFullErr;
      // A superclass not registered yet is passed over.
      MgErr err = OMFindClassRec(sid) ? OMAddSuperClass(current_.data(), sid) : mgNoErr;
      OMIdDispose(sid);
      if (err) return err;
    }
    return mgNoErr;
  }

  // Reads up to n fields; how many were read before a keyword or the end.
  int32 Fields(std::string *out, int32 n, Tok &t) {
    // When fewer than n fields are read, t holds the keyword or end that stopped them. When all n
    // are read, t is still the last field and the caller must read on.
    for (int32 i = 0; i < n; ++i) {
      t = Read();
      if (t.kind != kWord) return i;
      out[i] = t.text;
    }
    return n;
  }

  // The fields are short name, long name, type keyword, access, scope, hexadecimal id and an
  // optional help text. After six fields t already holds the next keyword or the end; after seven
  // it still holds the help and one more token is read.
  MgErr Attribute(Tok &t, bool &stop) {
    std::string f[7];
    int32 got = Fields(f, 7, t);
    // "<no Id>" (an attribute whose constant has no value) is one field.
    if (got == 7 && f[5] == "<no" && f[6] == "Id>") {
      // Unquoted, the id took up both f[5] and f[6], so the help text is still unread. It goes
      // into f[6], or got drops to 6 when no word follows.
      f[5] = "<no Id>";
      t = Read();
      if (t.kind == kWord) f[6] = t.text;
      else got = 6;
    }
    if (got < 6 && t.kind == kKey) {
      DBPrintf("OMParse: missing fields in attribute");
      stop = true;
      return mgNoErr;
    }
    if (current_.empty()) return mgArgErr;
    // The words are compared with exact case. Any other access word leaves both access bits clear,
    // and any scope but "local" leaves kOMAttrLocal clear.
    int32 flags = 0;
    if (f[3] == "readwrite") flags |= kOMAttrReadWrite;
    else if (f[3] == "writeonly") flags |= kOMAttrWriteOnly;
    if (f[4] == "local") flags |= kOMAttrLocal;
    std::vector<uInt8> shortName = PStrOf(f[0]), longName = PStrOf(f[1]);
    const bool help = got == 7;
    MgErr err = OMAddAttribute(current_.data(), shortName.data(), longName.data(), help ? &f[6] : nullptr,
                               OMTypeKeyword(f[2]), flags, Hex(f[5]), std::string(), 0);
    if (err) return err;
    if (got == 7) t = Read();
    return mgNoErr;
  }

  // The fields are name, invoke word, hexadecimal id, optional count and parameter count, then
  // name, type and direction for each parameter, then the help text. An entry cut off by a keyword
  // after one or two fields is still added, with id 0 and no parameters.
  MgErr Method(Tok &t, bool &stop) {
    std::string f[5];
    const int32 got = Fields(f, 5, t);
    if (got < 5 && t.kind == kKey && got != 1 && got != 2) {
      DBPrintf("OMParse: missing fields in method");
      stop = true;
      return mgNoErr;
    }
    if (current_.empty()) return mgArgErr;
    int32 count = got == 5 ? Dec(f[4]) : 0;
    // Every parameter is three tokens, each at least one byte and a blank
    // (the last may lack its blank): a count the rest of the file cannot
    // hold is refused before anything is made for it.
    const int64 left = static_cast<int64>(e_ - p_);
    // With 12 bytes left the limit is 13 / 2 = 6 tokens, so a count of 2 passes and a count of 3,
    // needing 9, is refused. The product is taken in 64 bits so that a large count cannot wrap.
    if (count < 0 || static_cast<int64>(count) * 3 > (left + 1) / 2) {
      DBPrintf("OMParse: parameter count %ld exceeds the class file", static_cast<long>(count));
      stop = true;
      return mgNoErr;
    }
    std::vector<std::string> names(static_cast<size_t>(count));
    std::vector<ConstTDPtr> types(static_cast<size_t>(count));
    std::vector<int32> dirs(static_cast<size_t>(count));
    std::string help;
    bool hasHelp = false;
    if (got == 5) {
      for (int32 i = 0; i < count; ++i) {
        std::string g[3];
        if (Fields(g, 3, t) < 3 && t.kind == kKey) {
          DBPrintf("OMParse: missing fields in method parameter");
          stop = true;
          return mgNoErr;
        }
        names[size_t(i)] = g[0];
        types[size_t(i)] = OMTypeKeyword(g[1]);
        dirs[size_t(i)] = g[2] == "in" ? kOMParamIn : g[2] == "out" ? kOMParamOut : g[2] == "inout" ? kOMParamInOut : 0;
      }
      // A keyword in place of the help text stops the parse before the method is added, while the
      // end of the data adds it without help.
      t = Read();
      if (t.kind == kKey) {
        DBPrintf("OMParse: missing fields in method");
        stop = true;
        return mgNoErr;
      }
      if (t.kind == kWord) {
        help = t.text;
        hasHelp = true;
        t = Read();
      }
    }
    // pnames owns the length-prefixed strings that pn points into, so it must live until
    // OMAddMethod has returned.
    std::vector<std::vector<uInt8>> pnames;
    std::vector<ConstPStr> pn;
    for (const std::string &n : names) pnames.push_back(PStrOf(n));
    for (const auto &n : pnames) pn.push_back(n.data());
    std::vector<uInt8> name = PStrOf(f[0]);
    const int32 flags = f[1] == "noInvoke" ? kOMMethodNoInvoke : 0;
    return OMAddMethod(current_.data(), name.data(), hasHelp ? &help : nullptr, flags, Hex(f[2]), Dec(f[3]), count,
                       pn.data(), types.data(), dirs.data(), std::string(), 0);
  }

  MgErr Value(Tok &t, bool &stop) {
    const int32 key = t.key;
    t = Read();
    if (t.kind != kWord) {
      DBPrintf("OMParse: error while reading library info %d", kEndOfData);
      // A keyword in place of the value stays in t and is handled next; only the end of the data
      // stops the parse.
      if (t.kind == kEnd) stop = true;
      return mgNoErr;
    }
    std::string v = t.text.substr(0, kNameMax);
    if (key == kLibrary) {
      if (PlainName(v)) {
        library_ = v;
      } else {
        DBPrintf("OMParse: library \"%s\" is not a plain file name, ignored", v.c_str());
        // An earlier library name is dropped as well, so the next driver class gets none instead
        // of the previous one.
        library_.clear();
      }
    } else if (key == kGetFunction) {
      getFunction_ = v;
    } else {
      setFunction_ = v;
    }
    t = Read();
    return mgNoErr;
  }

  // p_ is the next unread byte and e_ lies one past the last. The text needs no terminating zero,
  // so look-ahead must be tested against e_.
  const uInt8 *p_, *e_;
  int32 kind_;
  std::vector<uInt8> current_, lastClass_;
  std::string library_, getFunction_, setFunction_;
};

}  // namespace

MgErr OMParseText(const uInt8 *text, int32 length, int32 kind) {
  if (kind != kOMIdVisa && kind != kOMIdIvi) return mgArgErr;
  // Null text or a negative length is taken as an empty file: no entries and no error.
  if (!text || length < 0) length = 0;
  return Parser(text, length, kind).Run();
}

MgErr OMParse(Path path, int32 kind) {
  if (kind != kOMIdVisa && kind != kOMIdIvi) return mgArgErr;
  FileDesc fd = nullptr;
  if (MgErr err = FMOpen(&fd, path, openReadOnly, denyNeither)) {
    DBPrintf("OMParse: Unable to open class file");
    return err;
  }
  int32 size = 0;
  MgErr err = FGetEOF(fd, &size);
  if (err) {
    DBPrintf("OMParse: Unable to get info");
    FMClose(fd);
    return err;
  }
  // At least one byte is asked for, so an empty file does not make a zero-size request; it then
  // parses as no entries.
  UPtr buffer = DSNewPtr(size > 0 ? size : 1);
  if (!buffer) {
    DBPrintf("OMParse: Can't get memory for parse, help or token buffer");
    FMClose(fd);
    return mFullErr;
  }
  int32 got = 0;
  // A short read is an error even when FMRead reports none, so a partly read file never reaches
  // the parser.
  if (size > 0 && ((err = FMRead(fd, size, &got, buffer)) != mgNoErr || got != size)) {
    DBPrintf("OMParse: Error reading file");
    if (!err) err = fIOErr;
  }
  FMClose(fd);
  if (!err) err = OMParseText(buffer, size, kind);
  DSDisposePtr(buffer);
  return err;
}

// Unlike the entry keywords, type words must match in case. The number is an index into the type
// manager's table: "string" gives entry 15, the one DriverExtras uses for the active channel. The
// descriptor belongs to that table, so callers must not dispose it.
ConstTDPtr OMTypeKeyword(const std::string &word) {
  static const struct {
    const char *word;
    int32 index;
  } kTypes[] = {
      {"void", 0},      {"iB", 1},          {"iW", 2},     {"iL", 3},      {"uB", 5},         {"uW", 6},
      {"uL", 7},        {"fS", 9},          {"fD", 10},    {"fD1D", 69},   {"fS1D", 102},     {"bool", 16},
      {"bool1D", 21},   {"string", 15},     {"string1D", 25}, {"path", 31},  {"rect", 109},     {"point", 93},
      {"VIRef", 114},   {"VIRefReservation", 113}, {"file", 35}, {"VIExecState", 115}, {"htmlImgFmt", 118},
      {"printFmt", 117}, {"iW1D", 44},      {"uW1D", 95},  {"iL1D", 42},   {"uL1D", 96},      {"uB1D", 28},
      {"iB1D", 28},     {"VisaRef", 90},
  };
  for (const auto &t : kTypes)
    if (word == t.word) return TDTableEntry(t.index);
  return TDTableEntry(0);
}
