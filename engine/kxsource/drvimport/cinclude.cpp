// The include-file reader.
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "kxcinclude.h"
#include "kxdrvimport.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"

// Reads a C header and the headers it includes, putting constants from define lines and
// enumerations into a symbol list and include names into an include list. ReadIncludeFile defines
// the starting symbols, opens the top file and runs a Reader on it; a Reader splits its file into
// tokens and runs a nested Reader when it meets an include, so symbols from there are known to the
// lines that follow. The Readers of one tree share a ReadState, whose err stops them and whose
// filesRead keeps a path from being read twice. Conditional directives are not evaluated.
DrvImportNeighbours &DrvImportHooks() {
  static DrvImportNeighbours hooks;
  return hooks;
}

namespace {

constexpr int32 kMaxToken = 10240;
constexpr int32 kBufferSize = 4096;
// Files including files deeper than this stop the reading.
constexpr int32 kMaxIncludeDepth = 64;
constexpr const char *kPredefined[] = {"VI_ON", "ON", "VI_TRUE", "TRUE", "True"};

// What the reading of one include tree shares.
struct ReadState {
  CSymbolList *symbols;
  CIncludeList *includes;
  // A path goes in before its file is opened, so headers that include themselves or each other are
  // read once and the recursion ends.
  std::set<std::string> filesRead;  // path texts
  MgErr err = mgNoErr;              // memory: ends every reader
};

std::string PathKey(Path p) {
  LStrHandle text = nullptr;
  std::string key;
  if (FPathToAZString(p, &text) == mgNoErr && text) key.assign(reinterpret_cast<const char *>((*text)->str), (*text)->cnt);
  if (text) AZDisposeHandle(reinterpret_cast<UHandle>(text));
  return key;
}

// The names array grows five slots at a time: with count 5 the handle is resized to 10 slots, with
// 6 it is left alone. The copied text belongs to the list until DisposeIncludeList; a null list is
// accepted and records nothing.
MgErr AddInclude(CIncludeList *list, const std::string &name) {
  if (!list) return mgNoErr;
  if (!list->names) {
    list->names = reinterpret_cast<char ***>(AZNewHClr(5 * sizeof(char *)));
    if (!list->names) return mFullErr;
  } else if (list->count % 5 == 0) {
    if (AZSetHSzClr(reinterpret_cast<UHandle>(list->names), static_cast<int32>((list->count + 5) * sizeof(char *))))
      return mFullErr;
  }
  auto *copy = reinterpret_cast<char *>(AZNewPtr(static_cast<int32>(name.size() + 1)));
  if (!copy) return mFullErr;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  (*list->names)[list->count++] = copy;
  return mgNoErr;
}

// Borrows the descriptor and path, which must outlive Run; whoever opened the file closes it. The
// 4096-byte buffer is part of the object, so 64 nested levels hold 256 KB of buffers at once.
class Reader {
 public:
  Reader(ReadState *state, FileDesc fd, Path path, int32 depth) : state_(state), fd_(fd), path_(path), depth_(depth) {}

  void Run() {
    while (!state_->err && Token()) {
      if (token_ == "#") {
        if (!Token()) return;
        if (token_ == "define") {
          if (!Token()) return;
          // For a macro with parameters the list becomes the head of the value: F(x) x gives the
          // name F and the text (x) x.
          const std::string name = token_;
          Define(name, RestOfLine());
        } else if (token_ == "include") {
          Include(RestOfLine());
        } else {
          RestOfLine();
        }
      } else if (token_ == "enum") {
        Enumeration();
      }
    }
  }

 private:
  // The next byte, 0 at the end of the file or on a read error.
  int Get() {
    // A zero byte is returned without being stepped over, so one inside the file ends the reading
    // as the end of the file does.
    const int c = Peek();
    if (c) ++pos_;
    return c;
  }
  int Peek() {
    if (pos_ == avail_) {
      int32 got = 0;
      FMRead(fd_, kBufferSize, &got, buffer_);
      pos_ = 0, avail_ = got > 0 ? got : 0;
      if (!avail_) return 0;
    }
    return buffer_[pos_];
  }
  static bool IsWordChar(int c) { return std::isalnum(c) || c == '_'; }

  // The next token into token_; false at the end.
  bool Token() {
    token_.clear();
    for (;;) {
      int c = Peek();
      while (c && std::isspace(c)) Get(), c = Peek();
      if (!c) return false;
      if (c != '/') break;
      Get();
      if (Peek() != '*') {
        token_ = "/";
        return true;
      }
      Get();
      // prev starts at 0 so that the star of the opening mark cannot also serve as the star of the
      // closing one; a slash right after it leaves the comment open.
      for (int prev = 0;;) {
        const int d = Get();
        if (!d) return false;
        if (prev == '*' && d == '/') break;
        prev = d;
      }
    }
    const int c = Get();
    if (c == '"' || c == '\'') {
      token_.push_back(static_cast<char>(c));
      while (static_cast<int32>(token_.size()) < kMaxToken) {
        const int d = Peek();
        if (!d || d == '\r' || d == '\n') break;
        Get();
        if (d == '\\' && (Peek() == '\r' || Peek() == '\n')) {
          if (Get() == '\r' && Peek() == '\n') Get();
          token_.push_back(' ');
          continue;
        }
        token_.push_back(static_cast<char>(d));
        if (d == c) break;
        // The character after a backslash is taken along unseen, so an escaped quote does not end
        // the literal.
        if (d == '\\' && Peek()) token_.push_back(static_cast<char>(Get()));
      }
      return true;
    }
    token_.push_back(static_cast<char>(c));
    if (IsWordChar(c)) {
      while (IsWordChar(Peek()) && static_cast<int32>(token_.size()) < kMaxToken) token_.push_back(static_cast<char>(Get()));
    }
    return true;
  }

  // The rest of the line, a backslash before the line end joining the next.
  std::string RestOfLine() {
    // Blanks and tabs are skipped but not line ends, so a define without a value yields an empty
    // text instead of taking in the next line.
    std::string line;
    while (Peek() == ' ' || Peek() == '\t') Get();
    for (;;) {
      const int c = Get();
      if (!c) break;
      if (c == '\r' || c == '\n') {
        if (c == '\r' && Peek() == '\n') Get();
        break;
      }
      if (c == '\\' && (Peek() == '\r' || Peek() == '\n')) {
        if (Get() == '\r' && Peek() == '\n') Get();
        line.push_back(' ');
        continue;
      }
      line.push_back(static_cast<char>(c));
    }
    return line;
  }

  void Define(const std::string &name, const std::string &value) {
    if (!state_->err) state_->err = DefineSymbol(state_->symbols, name.c_str(), value.c_str());
  }

  void Include(const std::string &line) {
    if (line.empty() || (line[0] != '"' && line[0] != '<')) return;
    const size_t close = line.find_first_of("\">", 1);
    const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    // The name is recorded before the checks below, so the list also holds headers that are
    // missing, repeated or too deep to be read.
    if (MgErr err = AddInclude(state_->includes, name)) {
      state_->err = err;
      return;
    }
    if (name.empty() || name == "." || name == ".." || depth_ + 1 >= kMaxIncludeDepth) return;
    Path next = FEmptyPath(nullptr);
    uInt8 pname[256];
    const size_t n = std::min<size_t>(name.size(), 255);
    pname[0] = static_cast<uInt8>(n);
    std::memcpy(pname + 1, name.data(), n);
    if (next && FDirName(path_, next) == mgNoErr && FAppendName(next, pname) == mgNoErr) {
      FileDesc fd = nullptr;
      if (state_->filesRead.insert(PathKey(next)).second && FMOpen(&fd, next, openReadOnly, denyWriteOnly) == mgNoErr) {
        Reader(state_, fd, next, depth_ + 1).Run();
        FMClose(fd);
      }
    }
    if (next) FDisposePath(next);
  }

  void Enumeration() {
    do {
      if (!Token()) return;
    } while (token_ != "{");
    // For A, B = 5, C the symbols become A 0, B 5 and C 6. The 64-bit counter lets the step after
    // 2147483647 pass without overflow.
    int64_t counter = 0;
    for (;;) {
      if (!Token()) return;
      if (token_ == ",") continue;
      if (token_ == "}") return;
      const std::string name = token_;
      if (!Token()) return;
      if (token_ == "," || token_ == "}") {
        Define(name, std::to_string(counter++));
        if (token_ == "}" || state_->err) return;
      } else if (token_ == "=") {
        std::string raw;
        while (Peek() && Peek() != ',' && Peek() != '}') raw.push_back(static_cast<char>(Get()));
        const size_t first = raw.find_first_not_of(" \t\r\n");
        raw = first == std::string::npos ? std::string() : raw.substr(first, raw.find_last_not_of(" \t\r\n") - first + 1);
        int32 value = 0;
        // Symbols defined so far, earlier members included, may appear in the expression. When it
        // cannot be evaluated, counting goes on from the previous member.
        if (!raw.empty() && EvalConstExpr(raw.c_str(), kNumI32, &value, state_->symbols)) counter = value;
        Define(name, raw);
        ++counter;
        if (state_->err) return;
      } else {
        ++counter;
      }
    }
  }

  ReadState *state_;
  FileDesc fd_;
  Path path_;
  int32 depth_;
  uInt8 buffer_[kBufferSize];
  int32 pos_ = 0, avail_ = 0;
  std::string token_;
};

// Opens the first of the places the file may be in; the path of the file
// opened in *found.
MgErr OpenIncludeFile(Path path, FileDesc *fd, Path *found) {
  MgErr err = FMOpen(fd, path, openReadOnly, denyWriteOnly);
  // found stays null when the path itself opened; in the other successful cases it receives a path
  // the caller must dispose.
  if (!err) return err;
  uInt8 name[256] = {};
  if (FNamePtr(path, name) != mgNoErr) return err;
  static const uInt8 kInclude[] = "\x07include";
  Path other = FEmptyPath(nullptr);
  if (!other) return mFullErr;
  // Beside the file, in "include".
  if (FDirName(path, other) == mgNoErr && FAppendName(other, kInclude) == mgNoErr && FAppendName(other, name) == mgNoErr) {
    err = FMOpen(fd, other, openReadOnly, denyWriteOnly);
    if (!err) {
      *found = other;
      return err;
    }
  }
  // In the instrument framework's "include".
  if (auto *known = DrvImportHooks().knownDirPath; known && known(9, other) == mgNoErr &&
      FAppendName(other, kInclude) == mgNoErr && FAppendName(other, name) == mgNoErr) {
    err = FMOpen(fd, other, openReadOnly, denyWriteOnly);
    if (!err) {
      *found = other;
      return err;
    }
  }
  FDisposePath(other);
  return err;
}

}  // namespace

MgErr ReadIncludeFile(Path path, CSymbolList *symbols, CIncludeList *includes) {
  if (!symbols) return mgArgErr;
  for (const char *name : kPredefined) {
    if (MgErr err = DefineSymbol(symbols, name, "1")) return err;
  }
  if (!path) return mgNoErr;
  FileDesc fd = nullptr;
  Path found = nullptr;
  MgErr err = OpenIncludeFile(path, &fd, &found);
  // A header that is in none of the places counts as success, with just the predefined names added
  // to the symbols.
  if (err) return err == fNotFound ? mgNoErr : err;
  Path where = found ? found : path;
  DBPrintf("Using include file %z", where);
  ReadState state{symbols, includes, {}, mgNoErr};
  state.filesRead.insert(PathKey(where));
  Reader(&state, fd, where, 0).Run();
  FMClose(fd);
  if (found) FDisposePath(found);
  return state.err;
}

MgErr AddIncludeName(CIncludeList *includes, const char *name) {
  if (!name) return mgArgErr;
  return AddInclude(includes, name);
}

// The structure itself stays with the caller, and the cleared fields let AddInclude start it
// afresh.
void DisposeIncludeList(CIncludeList *includes) {
  if (!includes) return;
  if (includes->names) {
    for (int32 i = 0; i < includes->count; ++i) AZDisposePtr(reinterpret_cast<UPtr>((*includes->names)[i]));
    AZDisposeHandle(reinterpret_cast<UHandle>(includes->names));
  }
  includes->names = nullptr;
  includes->count = 0;
}
