// Finding the file of a VI or code module by name: next to the file that
// refers to it, in the VI-library sibling of that folder, along the VI
// search path (with the folders where files were found since start-up at
// its "<foundvi>" entry), and last by asking the user.
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxenginefiles.h"
#include "kxarchive.h"
#include "kxload.h"
#include "kxprogress.h"
#include "kxvirecord.h"
#include "memowner.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgstring.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "pathowner.h"
#include "kxsettings.h"
#include "mainchain.h"

namespace {

constexpr int32 kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC"), kKXSB = kx::FourCC("KXSB");

// The folders where files were found, newest first; each owned.
struct FoundFolder {
  Path folder;
  bool recursive;
};
std::vector<FoundFolder> &Found() {
  static std::vector<FoundFolder> found;
  return found;
}

bool TypeFits(int32 actual, int32 wanted) {
  if (wanted == kVIWildcardType) return actual == kKXIN || actual == kKXCC;
  return actual == wanted;
}

Path CopyPath(Path p) {
  Path out = FNotAPath(nullptr);
  if (out && FPathCpy(out, p) != mgNoErr) {
    FDisposePath(out);
    return nullptr;
  }
  return out;
}

bool EndsWithNoCase(ConstPStr name, const char *tail) {
  const int32 n = int32(std::strlen(tail));
  if (name[0] < n) return false;
  for (int32 i = 0; i < n; ++i)
    if (std::tolower(name[name[0] - n + 1 + i]) != std::tolower(tail[i])) return false;
  return true;
}

// One folder (a directory or a VI library) looked at for `name`: 1 found
// (`*out` the file, `*rf` open, `*inLib`), 0 not, 3 to 6 the progress
// handler's answer to the notice.
int32 LookIn(Path folder, ConstPStr name, int32 type, int32 openMode, bool notice, Path *out, ResFileRefNum *rf,
             Bool32 *inLib) {
  if (notice) {
    const int32 answer = ProgressCannotFind(nullptr, folder, type);
    if (answer >= 3 && answer <= 6) return answer;
  }
  PathOwner file(CopyPath(folder));
  if (!file || FAppendName(file.get(), name) != mgNoErr) return 0;
  ResFileRefNum opened = 0;
  int32 actual = 0;
  bool member = false;
  if (FExists(folder) == 1 && IsVILibraryFile(folder)) {
    member = true;
    if (ArchiveExtractMember(file.get(), nullptr, &opened, &actual, nullptr) != mgNoErr) opened = 0;
  } else if (FExists(file.get()) == 1) {
    if (ROpenFile(file.get(), openMode, &opened, &actual, nullptr) != mgNoErr) opened = 0;
  }
  if (!opened || !TypeFits(actual, type)) {
    if (opened) RCloseFile(opened);
    return 0;
  }
  *out = file.release();
  *rf = opened;
  if (inLib) *inLib = member;
  return 1;
}

// A folder and every folder and VI library below it, depth-first in the
// order of the listing.
int32 LookBelow(Path folder, ConstPStr name, int32 type, int32 openMode, bool notice, Path *out, ResFileRefNum *rf,
                Bool32 *inLib, Path *foundIn, int32 depth) {
  int32 r = LookIn(folder, name, type, openMode, notice, out, rf, inLib);
  if (r) {
    if (r == 1) *foundIn = CopyPath(folder);
    return r;
  }
  if (FExists(folder) != 2 || depth > 32) return 0;
  // The names are copied out first: the walk below allocates.
  std::vector<std::vector<uInt8>> entries;
  {
    AZHandleOwnerOf<CPStrHandle> names(reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32))));
    if (!names || FListDir(folder, names.get(), nullptr) != mgNoErr) return 0;
    const int32 count = (*names.get())->cnt;
    const uInt8 *p = reinterpret_cast<const uInt8 *>(&(*names.get())->str);
    for (int32 i = 0; i < count; ++i) {
      entries.emplace_back(p, p + 1 + p[0]);
      p += 1 + p[0];
    }
  }
  for (const auto &e : entries) {
    PathOwner sub(CopyPath(folder));
    if (!sub) return 0;
    if (FAppendName(sub.get(), e.data()) == mgNoErr) {
      const int32 kind = FExists(sub.get());
      if (kind == 2 || (kind == 1 && EndsWithNoCase(e.data(), ".kxa"))) {
        r = LookBelow(sub.get(), name, type, openMode, notice, out, rf, inLib, foundIn, depth + 1);
        if (r) return r;
      }
    }
  }
  return 0;
}

void Remember(Path folder, bool recursive) {
  for (auto it = Found().begin(); it != Found().end(); ++it)
    if (FPathCmp(it->folder, folder) == 0) {
      FDisposePath(it->folder);
      Found().erase(it);
      break;
    }
  Found().insert(Found().begin(), {folder, recursive});
}

// The sibling of a folder whose name toggles the VI-library extension.
Path LibrarySibling(Path folder) {
  uInt8 leaf[256];
  if (FNamePtr(folder, leaf) != mgNoErr || !leaf[0]) return nullptr;
  uInt8 other[256];
  if (EndsWithNoCase(leaf, ".kxa")) {
    other[0] = uInt8(leaf[0] - 4);
    std::memcpy(other + 1, leaf + 1, other[0]);
  } else {
    if (leaf[0] > 251) return nullptr;
    std::memcpy(other, leaf, size_t(leaf[0]) + 1);
    std::memcpy(other + 1 + other[0], ".kxa", 4);
    other[0] = uInt8(other[0] + 4);
  }
  Path sibling = CopyPath(folder);
  if (!sibling) return nullptr;
  if (!other[0] || FDirName(sibling, sibling) != mgNoErr || FAppendName(sibling, other) != mgNoErr) {
    FDisposePath(sibling);
    return nullptr;
  }
  return sibling;
}

// Replaces *path by the file found.
void TakeFound(Path *path, Path file) {
  FDisposePath(*path);
  *path = file;
}

}  // namespace

void ClearFoundFolders() {
  for (FoundFolder &f : Found()) FDisposePath(f.folder);
  Found().clear();
}
int32 FoundFolderCount() { return int32(Found().size()); }

int32 PromptForFile(Path path, int32 type, ConstPStr name) {
  auto *dialog = LoadNeighbourHooks().fileDialog;
  if (!path) return 0;
  const bool vi = type == kKXIN || type == kVIWildcardType, control = type == kKXCC, module = type == kKXSB;
  uInt8 prompt[256], f[256];
  char typeText[5] = {char(uInt32(type) >> 24), char(uInt32(type) >> 16), char(uInt32(type) >> 8), char(type), 0};
  if (name && name[0]) {
    const int32 item = vi ? 19 : control ? 20 : 9;
    if (!MainResChain() || GetMainResString(11501, item, f) != mgNoErr || !f[0])
      PPrintf(f, "Find the %s file \"%%p\".", typeText);
    PPrintfp(prompt, f, name);
  } else {
    const int32 item = vi ? 6 : control ? 14 : module ? 3 : 15;
    if (!MainResChain() || GetMainResString(11501, item, prompt) != mgNoErr || !prompt[0])
      PPrintf(prompt, "Find the %s file.", typeText);
  }
  const int32 filter = type == kVIWildcardType ? 137 : vi ? 138 : control ? 139 : module ? 130 : 0;
  for (;;) {
    if (!dialog) return 3;
    PathOwner chosen(FNotAPath(nullptr));
    if (!chosen) return 0;
    if (!dialog(prompt, filter, 329, chosen.get())) return 3;
    if (FileHasVIType(chosen.get(), type)) return FPathCpy(path, chosen.get()) ? 0 : 1;
    chosen.reset();
    // A file of another type: ask again or give up.
    uInt8 wrong[256];
    const int32 item = vi ? 1 : control ? 3 : module ? 2 : 4;
    if (!MainResChain() || GetMainResString(299, item, wrong) != mgNoErr || !wrong[0])
      PPrintf(wrong, "That file is not a %s file.", typeText);
    auto *ask = LoadNeighbourHooks().twoButtonAlert;
    if (!ask || ask(wrong) != 1) return 3;
  }
}

// Asks whether a folder the user found a file in joins the VI search path
// (text 1 of list 15000 with the folder, buttons "Yes" and "No" of list
// 14535) and adds it when the answer is yes.
static void OfferSearchFolder(Path folder) {
  LoadNeighbours &n = LoadNeighbourHooks();
  if (!n.twoButtonAlertWith) return;
  const char *kAsk = "Add the folder \"%z\" to the VI search path?";
  uInt8 format[256], text[256], yes[256], no[256];
  LoadListText(15000, 1, kAsk, format);
  if (!format[0]) CToPStr(reinterpret_cast<ConstCStr>(kAsk), format);
  LoadListText(14535, 2, "Yes", yes);
  LoadListText(14535, 1, "No", no);
  PPrintfp(text, format, folder);
  if (n.twoButtonAlertWith(text, yes, no) == 1) AddSearchPathFolder(folder);
}

int32 FindVIFileNear(Path *path, ConstPStr name, int32 type, int32 openMode, ResFileRefNum *rf, Bool32 *inLibrary) {
  *rf = 0;
  if (inLibrary) *inLibrary = 0;
  if (!path || !*path || !name || !name[0]) return 0;
  Path file = nullptr;
  {
    // 1: the folder of the path.
    PathOwner folder(CopyPath(*path));
    if (!folder) return 0;
    if (FDirName(folder.get(), folder.get()) == mgNoErr && FExists(folder.get())) {
      if (LookIn(folder.get(), name, type, openMode, false, &file, rf, inLibrary) == 1) {
        TakeFound(path, file);
        return 2;
      }
      // 2: its VI-library sibling.
      PathOwner sibling(LibrarySibling(folder.get()));
      if (sibling && FExists(sibling.get()) &&
          LookIn(sibling.get(), name, type, openMode, false, &file, rf, inLibrary) == 1) {
        TakeFound(path, file);
        return 1;
      }
    }
  }
  // 3: the search path; a null entry stands for the found folders.
  const int32 entries = SearchPathCount();
  bool hasFoundToken = false;
  for (int32 i = 0; i < entries; ++i) {
    Path entry = SearchPathEntry(i);
    std::vector<FoundFolder> places;
    bool token = false;
    if (!entry) {
      hasFoundToken = token = true;
      for (const FoundFolder &f : Found()) places.push_back({CopyPath(f.folder), f.recursive});
    } else {
      uInt8 leaf[256];
      const bool recursive = FNamePtr(entry, leaf) == mgNoErr && leaf[0] == 1 && leaf[1] == '*';
      Path at = CopyPath(entry);
      if (at && recursive) FDirName(at, at);
      places.push_back({at, recursive});
    }
    int32 r = 0;
    Path foundIn = nullptr;
    for (FoundFolder &p : places) {
      if (!r && p.folder) {
        if (p.recursive) {
          r = LookBelow(p.folder, name, type, openMode, true, &file, rf, inLibrary, &foundIn, 0);
        } else {
          r = LookIn(p.folder, name, type, openMode, true, &file, rf, inLibrary);
          if (r == 1) foundIn = CopyPath(p.folder);
        }
      }
      if (p.folder) FDisposePath(p.folder);
    }
    (void)token;
    if (r == 1) {
      // 4: the folder is remembered, newest first.
      if (foundIn) Remember(foundIn, false);
      TakeFound(path, file);
      return 1;
    }
    if (r == 3 || r == kLoadResultCancel || r == kLoadResultStop) return r == 3 ? 0 : r;
  }
  // 5: the user.
  for (;;) {
    PathOwner chosen(CopyPath(*path));
    if (!chosen) return 0;
    const int32 answer = PromptForFile(chosen.get(), type, name);
    if (answer != 1) break;
    ResFileRefNum opened = 0;
    int32 actual = 0;
    if (ROpenFile(chosen.get(), openMode, &opened, &actual, nullptr) == mgNoErr && TypeFits(actual, type)) {
      PathOwner where(CopyPath(chosen.get()));
      if (where && FDirName(where.get(), where.get()) == mgNoErr) {
        // Without a "<foundvi>" entry, found folders are not searched again:
        // the user may add this one to the search path.
        if (!hasFoundToken) OfferSearchFolder(where.get());
        Remember(where.release(), false);
      }
      TakeFound(path, chosen.release());
      *rf = opened;
      return 1;
    }
    if (opened) RCloseFile(opened);
  }
  // Given up: the loading dialog hears of it once. Without a handler (the
  // answer 1) the search gives up at once rather than repeating the notice.
  {
    const int32 answer = ProgressCannotFind(nullptr, nullptr, type);
    if (answer == kLoadResultCancel || answer == kLoadResultStop) return answer;
  }
  return 0;
}

int32 FindCodeModuleFile(Path path, ConstPStr name, int32 type, int32 openMode, ResFileRefNum *rf) {
  *rf = 0;
  if (!name || !name[0]) return 0;
  PathOwner file;
  if (path && FIsAPath(path) && FDepth(path) > 0) {
    PathOwner folder(CopyPath(path));
    if (folder && FDirName(folder.get(), folder.get()) == mgNoErr &&
        LookIn(folder.get(), name, type, openMode, false, file.receive(), rf, nullptr) == 1)
      return 2;
  }
  // The application's control library.
  Path standard = StandardFolder(kFolderControlLib);
  PathOwner lib(standard && FIsAPath(standard) ? CopyPath(standard) : nullptr);
  if (!lib) {
    DBPrintf("FCtrlLibDir error");
    return 0;
  }
  PathOwner foundIn;
  const int32 r = LookBelow(lib.get(), name, type, openMode, false, file.receive(), rf, nullptr, foundIn.receive(), 0);
  if (r != 1) return 0;
  if (path) FPathCpy(path, file.get());
  return 1;
}

Path FoundFolderAt(int32 index, Bool32 *recursive) {
  if (index < 0 || index >= int32(Found().size())) return nullptr;
  if (recursive) *recursive = Found()[size_t(index)].recursive;
  return Found()[size_t(index)].folder;
}

void RememberFoundFolder(Path folder, Bool32 recursive) {
  if (Path copy = folder ? CopyPath(folder) : nullptr) Remember(copy, recursive != 0);
}

// ---- Folder tokens of search-path entries ----

namespace {

Path &TopFolder() {
  static Path top;
  return top;
}

// The folder a token stands for, as a new path; null when unknown.
Path TokenFolder(ConstPStr token) {
  auto is = [&](const char *t) {
    const int32 n = int32(std::strlen(t));
    if (token[0] != n) return false;
    for (int32 i = 0; i < n; ++i)
      if (std::tolower(token[1 + i]) != std::tolower(t[i])) return false;
    return true;
  };
  auto under = [](Path base, const char *leaf) -> Path {
    if (!base || !FIsAPath(base)) return nullptr;
    Path p = CopyPath(base);
    uInt8 name[32];
    name[0] = uInt8(std::strlen(leaf));
    std::memcpy(name + 1, leaf, name[0]);
    if (p && !leaf[0]) return p;
    if (p && FAppendName(p, name) != mgNoErr) {
      FDisposePath(p);
      return nullptr;
    }
    return p;
  };
  if (is("<topvi>")) return TopFolder() ? CopyPath(TopFolder()) : nullptr;
  if (is("<vilib>")) {
    Path current = Settings().folder[kSetViLib];
    return current && FIsAPath(current) && FDepth(current) > 0 ? CopyPath(current)
                                                               : under(StandardFolder(kFolderViLib), "");
  }
  if (is("<userlib>")) return under(StandardFolder(kFolderApp), "user.lib");
  if (is("<instrlib>")) return under(StandardFolder(kFolderApp), "instr.lib");
  if (is("<libdir>")) return under(StandardFolder(kFolderApp), "");
  return nullptr;
}

}  // namespace

void SetTopVIFolder(Path folder) {
  if (TopFolder()) FDisposePath(TopFolder());
  TopFolder() = folder ? CopyPath(folder) : nullptr;
}

Path TopVIFolder() { return TopFolder(); }

Bool32 ExpandFolderToken(Path p) {
  uInt8 first[256] = {0};
  if (!p || !FIsAPath(p) || FDepth(p) < 1 || FGetComponent(p, 0, first) != mgNoErr || first[0] < 3 ||
      first[1] != '<')
    return 0;
  Path folder = TokenFolder(first);
  if (!folder) return 0;
  MgErr err = mgNoErr;
  for (int32 i = 1; i < FDepth(p) && !err; ++i) {
    uInt8 part[256];
    err = FGetComponent(p, i, part);
    if (!err) err = FAppendName(folder, part);
  }
  if (!err) err = FPathCpy(p, folder);
  FDisposePath(folder);
  return err == mgNoErr;
}
