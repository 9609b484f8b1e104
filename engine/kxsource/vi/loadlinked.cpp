// The load procedures of the link classes: when the linker needs a named
// thing that is not in memory it asks its class's procedure, which finds
// the file (next to the referring file, along the search path, or from
// the user), reads it and adds the public that resolves the waiting
// externs. VIs and custom controls, resource handles of the VI file being
// read, external code modules (with the messages they are sent when they
// are loaded and saved) and functions of shared libraries. Also the
// loading context these share, the on-demand load of a VI's heaps and the
// path of a code interface node's module.
#include <cstring>
#include <string>
#include <vector>

#include "bigendian.h"
#include "hlist.h"
#include "kxenginefiles.h"
#include "kxinstr.h"
#include "kxkernel.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxload.h"
#include "kxloadmethods.h"
#include "kxprogress.h"
#include "kxunitacc.h"
#include "kxvirecord.h"
#include "failurelog.h"
#include "hostpath.h"
#include "linkint.h"
#include "memowner.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "module.h"
#include "pathowner.h"
#include "mainchain.h"
#include "kxsettings.h"

namespace {

constexpr int32 kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC"), kKXSBType = kx::FourCC("KXSB"),
                kFPHPType = kx::FourCC("FPHP"), kBDHPType = kx::FourCC("BDHP");
constexpr uInt32 kCINMagic = kx::FourCC("CIN ");
// Byte offset of a code interface node's module name.
constexpr int32 kCINNameByte = 60, kCINNodeMinSize = kCINNameByte + 32;
// The descriptor word of a code module that names its file directly.
constexpr int16 kDirectModuleFile = 0x4450;
// String list 11501: the prompt of the library file dialog.
constexpr int32 kPromptList = 11501, kLibraryPromptItem = 27;

struct Context {
  ResFileRefNum rf = 0;
  Path path = nullptr;
};
Context gContext;
bool gLoadFailed = false;
bool gReload = false;


Path CopyPath(Path p) {
  if (!p) return nullptr;
  Path out = FNotAPath(nullptr);
  if (out && FPathCpy(out, p) != mgNoErr) {
    FDisposePath(out);
    return nullptr;
  }
  return out;
}

void PStrFrom(const std::string &s, PStr out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = uInt8(n);
  std::memcpy(out + 1, s.data(), n);
}

std::string Str(ConstPStr p) { return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : std::string(); }

bool HasExtension(ConstPStr name) { return std::memchr(name + 1, '.', name[0]) != nullptr; }

// The path's text for the external-code loader (a C string).
std::string PathText(Path p) {
  UHandle h = FPathToCStrHandle(p);
  if (!h) return std::string();
  std::string text(reinterpret_cast<const char *>(*h));
  AZDisposeHandle(h);
  return text;
}

// The folder of a path as a new path (null when it has none).
Path FolderOf(Path p) {
  if (!p || !FIsAPath(p) || FDepth(p) < 1) return nullptr;
  Path folder = CopyPath(p);
  if (folder && FDirName(folder, folder) != mgNoErr) {
    FDisposePath(folder);
    return nullptr;
  }
  return folder;
}

// ---- The search path ----

// The search path: (entry, is the found-folders entry).
struct Entry {
  Path path;  // owned
  bool found;
};
std::vector<Entry> SearchPathEntries() {
  std::vector<Entry> out;
  const int32 count = SearchPathCount();
  for (int32 i = 0; i < count; ++i) {
    Path p = SearchPathEntry(i);
    out.push_back({p ? CopyPath(p) : nullptr, p == nullptr});
  }
  return out;
}


// ---- VIs ----

bool VIReferrerAllowed(int32 referrerCode, bool control) {
  if (referrerCode == kLinkCodeKXIN || referrerCode == kLinkCodeNONE) return true;
  return control && referrerCode == kLinkCodeKXCC;
}

// ---- Code modules ----

// Sends a code interface node's module its load message: version 0-3 the
// message word 0 and selector 16 before its entry, which gets the resource
// file; version 4 the fifth procedure of its table.
void SendLoadMessage(KXSBHeader *module, ResFileRefNum rf) {
  if (module->version >= 4) {
    GetSetKXInfo(2, reinterpret_cast<intptr_t>(&module->moduleWords[0]));
    auto **table = static_cast<void **>(module->mainEntry);
    if (table && table[4]) reinterpret_cast<void (*)()>(table[4])();
  } else {
    module->moduleWords[0] = 0;
    module->moduleWords[1] = 16;
    if (module->mainEntry) reinterpret_cast<void (*)(int32)>(module->mainEntry)(rf);
  }
}

// The public of a module, or 0.
int32 ModulePublic(ConstPStr name) {
  int32 p = 0;
  return LinkLookupPublic(name, kLinkCodeKXSB, &p) ? p : 0;
}

// ---- Library functions ----

// A folder (and with `recursive` the folders below it) searched for the
// library: 1 with *out the file, 0 not found, 3 to 6 the loading dialog's
// answer to its notice.
int32 LookForLibrary(Path folder, ConstPStr library, bool recursive, Path *out, int32 depth) {
  if (FExists(folder) != 2) return 0;
  const int32 answer = ProgressCannotFind(nullptr, folder, kLinkCodeXFun);
  if (answer >= 3 && answer <= 6) return answer;
  {
    PathOwner file(CopyPath(folder));
    if (!file) return 0;
    if (FAppendName(file.get(), library) == mgNoErr && FExists(file.get()) == 1) {
      *out = file.release();
      return 1;
    }
  }
  if (!recursive || depth > 32) return 0;
  std::vector<std::vector<uInt8>> entries;
  {
    AZHandleOwnerOf<CPStrHandle> names(reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32))));
    if (!names) return 0;
    if (FListDir(folder, names.get(), nullptr) == mgNoErr) {
      const CPStrHandle list = names.get();
      const uInt8 *p = reinterpret_cast<const uInt8 *>(&(*list)->str);
      for (int32 i = 0; i < (*list)->cnt; ++i) {
        entries.emplace_back(p, p + 1 + p[0]);
        p += 1 + p[0];
      }
    }
  }
  for (const auto &e : entries) {
    PathOwner sub(CopyPath(folder));
    if (!sub) return 0;
    if (FAppendName(sub.get(), e.data()) == mgNoErr && FExists(sub.get()) == 2)
      if (const int32 r = LookForLibrary(sub.get(), library, true, out, depth + 1)) return r;
  }
  return 0;
}

// Loads the library at `path` and binds the function: 0 bound; fNotFound
// no such file; another error after the loader's message was shown.
MgErr BindFrom(Path path, const std::string &function, SharedFuncRec *rec) {
  if (!path || !FIsAPath(path) || !FIsAbsPath(path)) return fNotFound;
  uInt8 why[256] = {0};
  const std::string text = PathText(path);
  if (text.empty()) return fNotFound;
  void *library = nullptr, *address = nullptr;
  MgErr err = LoadExternalLibFunc(text.c_str(), function.c_str(), &library, &address, why);
  if (!err) {
    rec->library = library;
    rec->address = address;
    return mgNoErr;
  }
  if (err == fNotFound) return fNotFound;
  if (why[0]) LoadAlert(why);
  return err;
}

// A library named by its bare file name: the referring VI's folder, then
// the system's library folders. The working folder is never searched (a
// library is code that runs when it loads).
MgErr BindBareName(Path referrerPath, ConstPStr library, const std::string &function, SharedFuncRec *rec,
                   Path *loadedFrom) {
  if (PathOwner folder(FolderOf(referrerPath)); folder) {
    if (FIsAbsPath(folder.get()) && FAppendName(folder.get(), library) == mgNoErr && FExists(folder.get()) == 1) {
      const MgErr err = BindFrom(folder.get(), function, rec);
      if (err != fNotFound) {
        if (!err) *loadedFrom = folder.release();
        return err;
      }
    }
  }
  const std::string host = kxplat::ModuleSystemLibraryPath(Str(library));
  if (host.empty()) return fNotFound;
  std::string text;
  if (kxplat::HostToEngineText(host, &text) != kxplat::HostPathStatus::ok) return fNotFound;
  PathOwner p;
  if (FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), p.receive()) != mgNoErr || !p)
    return fNotFound;
  const MgErr err = BindFrom(p.get(), function, rec);
  if (!err) *loadedFrom = p.release();
  return err;
}

// The file dialog, until a library that binds the function is chosen (1),
// the user cancels (0) or the loader fails otherwise (0).
int32 AskForLibrary(ConstPStr library, const std::string &function, SharedFuncRec *rec, Path *loadedFrom) {
  auto *dialog = LoadNeighbourHooks().fileDialog;
  if (!dialog) return 0;
  uInt8 f[256], prompt[256];
  if (!MainResChain() || GetMainResString(kPromptList, kLibraryPromptItem, f) != mgNoErr || !f[0])
    PStrFrom("Find the shared library \"%p\".", f);
  PPrintfp(prompt, f, library);
  for (;;) {
    PathOwner chosen(FNotAPath(nullptr));
    if (!chosen) return 0;
    if (!dialog(prompt, 0, 329, chosen.get())) return 0;
    const MgErr err = BindFrom(chosen.get(), function, rec);
    if (!err) {
      *loadedFrom = chosen.release();
      return 1;
    }
    if (err != fNotFound && err != rNotFound) return 0;
  }
}

// Sends a module its save message: selector 20 before its entry (versions
// 0 to 3) or the sixth procedure of its table (4).
void SendSaveMessage(KXSBHeader *module) {
  if (module->version >= 4) {
    GetSetKXInfo(2, reinterpret_cast<intptr_t>(&module->moduleWords[0]));
    auto **table = static_cast<void **>(module->mainEntry);
    if (table && table[5]) reinterpret_cast<void (*)()>(table[5])();
  } else {
    module->moduleWords[0] = 0;
    module->moduleWords[1] = 20;
    if (module->mainEntry) reinterpret_cast<void (*)()>(module->mainEntry)();
  }
}

// Adds one resource to the file being written; the handle is the file's
// once added.
MgErr AddTo(ResFileRefNum rf, UHandle h, int32 type, int32 id, ConstPStr name) {
  const MgErr err = RAdd(h, rf, type, id, name);
  if (err) AZDisposeHandle(h);
  return err;
}

}  // namespace

MgErr KeepModuleInTempFile(ConstPStr module, UHandle code, int32 *id) {
  *id = 0;
  if (!SecondTempResFileOpen() || !code) return mgNoErr;
  MgErr made = mgNoErr;
  const ResFileRefNum rf = TempResFile(1, &made);
  if (!rf) return made ? made : rFNotFound;
  const int32 next = RUniqueID(rf, kKXSBType);
  AZHandleOwner plat(AZNewHandle(4)), copy(AZNewHandle(AZGetHandleSize(code)));
  if (!plat || !copy) return mFullErr;
  std::memcpy(*plat.get(), "i386", 4);
  std::memcpy(*copy.get(), *code, size_t(AZGetHandleSize(code)));
  // Each resource is the file's once added.
  MgErr err = RAdd(plat.get(), rf, kx::FourCC("PLAT"), next, module);
  if (err) return err;
  const UHandle platAdded = plat.release();
  if ((err = RAdd(copy.get(), rf, kKXSBType, next, module)) != mgNoErr) {
    // Taken out of the file again, the record is ours to dispose.
    if (RRemove(platAdded, rf) == mgNoErr) plat.reset(platAdded);
    return err;
  }
  const UHandle copyAdded = copy.release();
  // On disk at once: the copy is read back when the VI is saved.
  RWrite(platAdded);
  RWrite(copyAdded);
  *id = next;
  return mgNoErr;
}

// ---- The search path ----

namespace {

// The VI search path of the settings, its tokens expanded, rebuilt on each
// count; the "<foundvi>" entry stands as a null path.
std::vector<Path> &SearchPathCache() {
  static std::vector<Path> cache;
  return cache;
}

void DropSearchPathCache() {
  for (Path p : SearchPathCache())
    if (p) FDisposePath(p);
  SearchPathCache().clear();
}

}  // namespace

int32 SearchPathCount() {
  DropSearchPathCache();
  const StartupSettings &s = Settings();
  const int32 n = s.searchPath ? kx::HObjListCount(s.searchPath) : 0;
  for (int32 i = 0; i < n; ++i) {
    Path entry = static_cast<Path>((*s.searchPath)->entries[i]);
    if (i == s.foundVIIndex) {
      SearchPathCache().push_back(nullptr);
      continue;
    }
    Path p = CopyPath(entry);
    if (!p) continue;
    uInt8 first[256] = {0};
    FGetComponent(p, 0, first);
    if (first[0] && first[1] == '<' && !ExpandFolderToken(p)) {
      // A folder that is not known here is skipped.
      FDisposePath(p);
      continue;
    }
    SearchPathCache().push_back(p);
  }
  return int32(SearchPathCache().size());
}

Path SearchPathEntry(int32 index) {
  return index >= 0 && index < int32(SearchPathCache().size()) ? SearchPathCache()[size_t(index)] : nullptr;
}

// ---- Context, mark, reload mode ----

void SetLoadingContext(ResFileRefNum rf, Path path) {
  ClearLoadingContext();
  gContext.rf = rf;
  gContext.path = CopyPath(path);
}
ResFileRefNum LoadingContextFile() { return gContext.rf; }
Path LoadingContextPath() { return gContext.path; }
void ClearLoadingContext() {
  if (gContext.path) FDisposePath(gContext.path);
  gContext = {};
}

void SetLoadFailedMark() { gLoadFailed = true; }
void ClearLoadFailedMark() { gLoadFailed = false; }
Bool32 LoadFailedMark() { return gLoadFailed; }

void SetCodeModuleReloadMode(Bool32 on) { gReload = on != 0; }
Bool32 CodeModuleReloadMode() { return gReload; }

Path LinkResolvePath(Path referrerPath, Path recordedPath, ConstPStr name) {
  if (!recordedPath || !FIsAPath(recordedPath)) {
    uInt8 n[256] = {0};
    if (name) std::memcpy(n, name, size_t(name[0]) + 1);
    return FMakePath(nullptr, kRelPath, n, nullptr);
  }
  if (!FIsAbsPath(recordedPath) && FDepth(recordedPath) > 1) {
    // Written relative to the referring file itself (as link information
    // records it), so its first element leaves the file.
    if (!referrerPath || !FIsAPath(referrerPath) || FDepth(referrerPath) < 1) {
      DBAssert(__FILE__, __LINE__, "LinkResolvePath: a relative path without a referrer");
      return CopyPath(recordedPath);
    }
    Path out = FEmptyPath(nullptr);
    if (out && FAddPath(referrerPath, recordedPath, out) != mgNoErr) {
      FDisposePath(out);
      out = nullptr;
    }
    return out;
  }
  Path out = CopyPath(recordedPath);
  if (out) ExpandFolderToken(out);
  return out;
}

// ---- VIs and custom controls ----

int32 LoadVIFile(ConstPStr name, Path referrerPath, Path recordedPath, int32 ownClassCode, int32 referrerClassCode,
                 int32 flags) {
  PathOwner path(LinkResolvePath(referrerPath, recordedPath, name));
  if (!path) return 0;
  const int32 kind = referrerClassCode == kLinkCodeKXCC ? kKXCC : kKXIN;
  const int32 notice = ProgressLoading(name, path.get(), kind);
  if (notice == kLoadResultCancel || notice == kLoadResultStop) return notice;
  ResFileRefNum rf = 0;
  Bool32 inLibrary = 0;
  // The search puts the file it finds in place of the path it is given.
  Path searched = path.release();
  const int32 found = FindVIFileNear(&searched, name, ownClassCode, openReadOnly, &rf, &inLibrary);
  path.reset(searched);
  int32 result = found;
  if (found == 1 || found == 2) {
    SetLoadingContext(rf, path.get());
    InstrHandle vi = nullptr;
    // The path is the VI's, or disposed by the failed load.
    const int32 loaded = LoadInstrument(path.release(), flags, name, rf, &vi, inLibrary);
    ClearLoadingContext();
    result = (loaded == 1 || loaded == 2) ? found : loaded;
  } else if (found != kLoadResultCancel && found != kLoadResultStop) {
    result = 0;
  }
  return result;
}

int32 VILoadProc(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode, const void *,
                 int32 flags) {
  // VIs are loaded through their callers' own link information, never from
  // the externs of a heap or data space.
  if (!VIReferrerAllowed(referrerClassCode, false)) return 0;
  return LoadVIFile(name, referrerPath, recordedPath, kKXIN, referrerClassCode, flags);
}

int32 ControlLoadProc(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode, const void *,
                      int32 flags) {
  if (!VIReferrerAllowed(referrerClassCode, true)) return 0;
  return LoadVIFile(name, referrerPath, recordedPath, kKXCC, referrerClassCode, flags);
}

// ---- Resource handles ----

int32 HandleLoadProc(ConstPStr name, Path referrerPath, Path, int32, const void *descriptor, int32) {
  if (!gContext.rf || !descriptor) return 0;
  uInt8 d[10];
  std::memcpy(d, descriptor, 10);
  int16 length = 0;
  std::memcpy(&length, d, 2);
  if (length != 10) return 0;
  int32 type = 0, id = 0;
  std::memcpy(&type, d + 2, 4);
  std::memcpy(&id, d + 6, 4);
  UHandle h = nullptr;
  const MgErr err = id ? RGet(gContext.rf, type, id, &h) : RGetNamed(gContext.rf, type, name, &h);
  if (err || !h) return 0;
  int32 actual = 0;
  RGetInfo(h, &actual, nullptr, nullptr);
  RDetach(h);
  // The public's descriptor names the resource by the id it had.
  std::memcpy(d + 6, &actual, 4);
  // The handle belongs to the public from now on (the linker disposes it
  // when the public goes); the public keeps no path.
  int32 index = 0;
  if (LinkAddPublic(int32(reinterpret_cast<intptr_t>(h)), name, d, kLinkCodeGENH, nullptr, &index)) {
    AZDisposeHandle(h);
    return 0;
  }
  return 1;
}

// ---- External code modules ----

int32 ExtCodeGetInfo(KXSBHeader *module, int32 *status) {
  if (!module || module->version < 4) {
    if (status) *status = 1;
    return 0;
  }
  auto **table = static_cast<void **>(module->mainEntry);
  if (!table || !table[7]) {
    if (status) *status = 1;
    return 0;
  }
  int32 value = 0;
  const int32 s = reinterpret_cast<int32 (*)(int32, int32 *)>(table[7])(0, &value);
  if (status) *status = s;
  return s == 0 ? value : 0;
}

int32 SubrLoadMethod(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode,
                     const void *descriptor, int32) {
  if (!name || !name[0]) return 0;
  ResFileRefNum rf = 0;
  PathOwner path;
  int32 result = 0;
  const bool loadingVI = gContext.rf != 0;
  // 1: a module carried by the VI file being read.
  if (loadingVI && !gReload) {
    UHandle h = nullptr;
    if (RGetNamed(gContext.rf, kKXSBType, name, &h) == mgNoErr && h) {
      RRelease(h);
      rf = gContext.rf;
      path.reset(CopyPath(gContext.path));
      result = 2;
    }
  }
  if (!rf) {
    // 2: its file.
    path.reset(LinkResolvePath(referrerPath, recordedPath, name));
    if (!path) {
      SetLoadFailedMark();
      return 0;
    }
    if (!FIsAbsPath(path.get()) && referrerPath && FIsAPath(referrerPath) && FIsAbsPath(referrerPath)) {
      PathOwner near(FolderOf(referrerPath));
      uInt8 file[256];
      std::memcpy(file, name, size_t(name[0]) + 1);
      if (!HasExtension(file) && file[0] <= 251) {
        std::memcpy(file + 1 + file[0], ".ksb", 4);
        file[0] = uInt8(file[0] + 4);
      }
      if (near && FAppendName(near.get(), file) == mgNoErr) path = std::move(near);
    }
    int16 words[2] = {0, 0};
    if (descriptor) std::memcpy(words, descriptor, 4);
    if (descriptor && words[1] == kDirectModuleFile) {
      uInt8 leaf[256] = {0};
      FNamePtr(path.get(), leaf);
      if (FIsAbsPath(path.get()) && FExists(path.get()) == 1 &&
          ROpenFile(path.get(), openReadOnly, &rf, nullptr, nullptr) == mgNoErr) {
        result = 2;
      } else {
        rf = 0;
        result = leaf[0] ? FindCodeModuleFile(path.get(), leaf, kKXSBType, openReadOnly, &rf) : 0;
      }
    } else {
      uInt8 file[256];
      std::memcpy(file, name, size_t(name[0]) + 1);
      if (file[0] <= 251) {
        std::memcpy(file + 1 + file[0], ".ksb", 4);
        file[0] = uInt8(file[0] + 4);
      }
      result = ProgressLoading(name, path.get(), kKXSBType);
      if (result != kLoadResultCancel && result != kLoadResultStop) {
        if (gReload) DBPrintf("Calling FindVIFile(\"%z\", \"%p\", KXSB, ...", path.get(), file);
        Bool32 inLib = 0;
        // The search puts the file it finds in place of the path it is given.
        Path searched = path.release();
        result = FindVIFileNear(&searched, file, kKXSBType, openReadOnly, &rf, &inLib);
        path.reset(searched);
        if (gReload) DBPrintf("... FindVIFile returned %ld: found at \"%z\"", long(result), path.get());
      }
    }
    if (result != 1 && result != 2 && gReload && loadingVI) {
      // Reloading: a module the files no longer have comes from the VI.
      UHandle h = nullptr;
      if (RGetNamed(gContext.rf, kKXSBType, name, &h) == mgNoErr && h) {
        RRelease(h);
        if (rf) RCloseFile(rf);
        rf = gContext.rf;
        path.reset(CopyPath(gContext.path));
        result = 2;
        DBPrintf("\t\t#Reload KXSBs: CIN (%p) was loaded from inside VI (%z)", name, path.get());
      }
    }
  }
  // 3: nothing found.
  if (result != 1 && result != 2) {
    if (rf && rf != gContext.rf) RCloseFile(rf);
    SetLoadFailedMark();
    return result == kLoadResultCancel || result == kLoadResultStop ? result : 0;
  }
  // 4: the module read and prepared; it adds its public.
  if (referrerClassCode != kLinkCodeBDHP && referrerClassCode != kLinkCodeVIDS && referrerClassCode != kLinkCodeKXSB) {
    const uInt32 c = uInt32(referrerClassCode);
    char code[5] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c), 0};
    DBPrintf("SubrLoadMethod: unexpected reference class %s", code);
  }
  const int32 counter = GetRsrcCounter();
  KXSBHeader *module = nullptr;
  int32 id = 0, linkStatus = 0;
  ResFileRefNum moduleFile = rf;
  const MgErr err = LoadExternalCodeModule(&moduleFile, path.get(), name, &module, &id, &linkStatus, 0);
  if (err || !module) {
    DBPrintf("SubrLoadMethod: %p could not be loaded, error %ld", name, long(err));
    result = 0;
  } else {
    if (linkStatus == kLoadResultCancel || linkStatus == kLoadResultStop) result = linkStatus;
    uInt32 magic = 0;
    std::memcpy(&magic, &module->magic, 4);
    if (kx::LoadBE<uInt32>(reinterpret_cast<const uInt8 *>(&magic)) == kCINMagic) {
      // 5: a code interface node's module: its unit and its load message.
      SetRsrcCounter(counter);
      const int32 pub = ModulePublic(name);
      if (pub && !kxlink::OwnsIncomplete(pub)) {
        int32 status = 0;
        if (!ExtCodeGetInfo(module, &status) && !module->cleared) {
          UnitAccessRec *unit = AllocStdUnitAccessRec(0);
          if (!unit) DBAssert(__FILE__, __LINE__, "SubrLoadMethod: no unit access record for the module");
          module->cleared = int32(reinterpret_cast<intptr_t>(unit));
        }
        SendLoadMessage(module, rf);
      }
    }
  }
  // 6: the file opened here is closed.
  if (rf && rf != gContext.rf && moduleFile) RCloseFile(rf);
  if (!module) SetLoadFailedMark();
  return result;
}

// ---- Library functions ----

int32 XFunLoadProc(ConstPStr name, Path referrerPath, Path recordedPath, int32, const void *descriptor, int32) {
  // 1: library name, ':', function name and two characters of the node's.
  const uInt8 *colon = name ? static_cast<const uInt8 *>(std::memchr(name + 1, ':', name[0])) : nullptr;
  if (!colon) {
    // The name comes from a file: refused, not a consistency failure.
    DBPrintf("XFunLoadProc: a library-function name without ':' (%p)", name);
    SetLoadFailedMark();
    return 0;
  }
  uInt8 library[256];
  library[0] = uInt8(colon - (name + 1));
  std::memcpy(library + 1, name + 1, library[0]);
  const int32 rest = int32(name[0]) - library[0] - 1;
  const std::string function = rest > 2 ? std::string(reinterpret_cast<const char *>(colon + 1), size_t(rest - 2))
                                        : std::string();
  // 2: the record with its unit.
  AZHandleOwner record(AZNewHClr(sizeof(SharedFuncRec)));
  UnitAccessRec *unit = record ? AllocStdUnitAccessRec(0) : nullptr;
  if (!record || !unit) {
    SetLoadFailedMark();
    return 0;
  }
  SharedFuncRec rec = {nullptr, nullptr, unit};
  PathOwner path(LinkResolvePath(referrerPath, recordedPath, library));
  PathOwner loadedFrom;
  int32 result = 0;
  const int32 notice = path ? ProgressLoading(name, path.get(), kLinkCodeXFun) : kProgressGoOn;
  if (notice == kLoadResultCancel || notice == kLoadResultStop) {
    result = notice;
  } else if (!function.empty() && path) {
    // 3: where it was recorded.
    MgErr err = BindFrom(path.get(), function, &rec);
    if (!err) {
      loadedFrom = std::move(path);
      result = 2;
    } else if (err == fNotFound) {
      // 4: the search path.
      std::vector<Entry> entries = SearchPathEntries();
      bool recursive = false, walked = false;
      PathOwner found;
      int32 answer = 0;
      for (size_t i = 0; i < entries.size() && !answer; ++i) {
        std::vector<std::pair<Path, bool>> folders;  // owned paths and their own "*"
        if (entries[i].found) {
          Bool32 r = 0;
          for (int32 k = 0; Path f = FoundFolderAt(k, &r); ++k) folders.push_back({CopyPath(f), r != 0});
        } else if (Path p = entries[i].path) {
          uInt8 leaf[256] = {0};
          bool star = FNamePtr(p, leaf) == mgNoErr && leaf[0] == 1 && leaf[1] == '*';
          Path folder = CopyPath(p);
          if (folder && star) FDirName(folder, folder);
          if (folder) ExpandFolderToken(folder);
          if (folder && FExists(folder) == 1) FDirName(folder, folder);
          if (star) recursive = true;
          folders.push_back({folder, star});
        }
        for (auto &[folder, star] : folders) {
          if (!answer && folder && FExists(folder) == 2)
            answer = LookForLibrary(folder, library, recursive || star, found.receive(), 0);
          if (folder) FDisposePath(folder);
        }
      }
      for (Entry &e : entries)
        if (e.path) FDisposePath(e.path);
      walked = true;
      if (answer == kLoadResultCancel || answer == kLoadResultStop) {
        result = answer;
      } else if (answer == 1 && found) {
        err = BindFrom(found.get(), function, &rec);
        if (!err) {
          loadedFrom = std::move(found);
          result = 1;
        } else {
          result = err == fNotFound ? 4 : 0;
        }
      } else if (answer == 4) {
        result = 4;
      } else if (answer == 3) {
        result = 0;
      } else if (recordedPath && FIsAPath(recordedPath) && FDepth(recordedPath) > 1) {
        err = BindBareName(referrerPath, library, function, &rec, loadedFrom.receive());
        result = !err ? 1 : err == fNotFound ? 4 : 0;
      } else {
        result = 4;
      }
      found.reset();
      (void)walked;
      // 5: the file dialog.
      if (result == 4) result = AskForLibrary(library, function, &rec, loadedFrom.receive());
    } else {
      result = 0;
    }
  }
  // 6: the public, or everything given back.
  if (result == 1 || result == 2) {
    std::memcpy(*record.get(), &rec, sizeof rec);
    int32 index = 0;
    if (LinkAddPublic(int32(reinterpret_cast<intptr_t>(record.get())), name, descriptor, kLinkCodeXFun,
                      loadedFrom.get(), &index) == 0) {
      // The public keeps the record and the path.
      record.release();
      loadedFrom.release();
      return result;
    }
    result = 0;
  }
  if (rec.library) UnloadExternalLib(rec.library);
  DisposeUnitAccessRec(unit);
  SetLoadFailedMark();
  return result;
}

// ---- Heaps on demand, the VI's file, code interface nodes ----

MgErr LoadVIHeapOnDemand(InstrHandle vi, int32 heapClassCode, MgErr errorIfNoFile) {
  if (!vi || (heapClassCode != kFPHPType && heapClassCode != kBDHPType)) return mgArgErr;
  const bool panel = heapClassCode == kFPHPType;
  // A heap that is there stays: read again, it would take the place of the
  // one in use (and of its edits) and leave it behind.
  if (panel ? Rec(vi)->fpHeap : Rec(vi)->bdHeap) return mgNoErr;
  ResFileRefNum rf = ResFileRefNum(Rec(vi)->rf);
  const bool opened = rf == 0;
  PathOwner path;
  if (opened) {
    path.reset(CopyPath(Rec(vi)->viPath));
    if (!path) return errorIfNoFile;
    // The file is looked for under the name it was read from (the VI may
    // carry another name in its header), then by the VI's name.
    uInt8 name[256] = {0};
    if (FNamePtr(path.get(), name) != mgNoErr || !name[0]) std::memcpy(name, Rec(vi)->name, 256);
    Bool32 inLib = 0;
    const int32 kind = Rec(vi)->viType == kVITypeControl ? kKXCC : kKXIN;
    // The search puts the file it finds in place of the path it is given.
    Path searched = path.release();
    const int32 found = FindVIFileNear(&searched, name, kind, openReadOnly, &rf, &inLib);
    path.reset(searched);
    if ((found != 1 && found != 2) || !rf) return errorIfNoFile;
  } else {
    path.reset(CopyPath(Rec(vi)->viPath));
  }
  SetLoadingContext(rf, path.get());
  const int32 saved = gKXLoadErrorCode;
  gKXLoadErrorCode = 0;
  int32 status = 0;
  // A diagram is read only beside its panel: a missing panel comes first,
  // from the same file (a diagram read alone fails and is given up).
  MgErr err = mgNoErr;
  const bool panelBefore = Rec(vi)->fpHeap != nullptr;
  if (!panel && !Rec(vi)->fpHeap) err = LoadVIHeap(vi, kFPHPType, Rec(vi)->resID, rf, kLoadErrLIfp, &status);
  if (!err)
    err = LoadVIHeap(vi, panel ? kFPHPType : kBDHPType, Rec(vi)->resID, rf, panel ? kLoadErrLIfp : kLoadErrLIbd,
                     &status);
  // Fixed up as the heaps of a VI being loaded are: objects marked for
  // conversion are converted, then each heap read here is finished.
  if (!err) {
    auto marked = [](OHeap heap) { return heap && (reinterpret_cast<OHeapHdr *>(*heap)->flags & kHeapFlagMutate); };
    if ((marked(Rec(vi)->fpHeap) || marked(Rec(vi)->bdHeap)) && MutateVIObjects(vi) == 2) err = kLoadErrTypes;
    for (OHeap heap : {panelBefore ? nullptr : Rec(vi)->fpHeap, panel ? nullptr : Rec(vi)->bdHeap})
      if (!err && heap) err = FinishLoadedHeap(vi, heap);
  }
  gKXLoadErrorCode = saved;
  if (opened) RCloseFile(rf);
  ClearLoadingContext();
  return err;
}

void CloseVIResFile(InstrHandle vi, ResFileRefNum rf) {
  if (rf) RCloseFile(rf);
  if (vi && ResFileRefNum(Rec(vi)->rf) == rf) Rec(vi)->rf = 0;
  ClearLoadingContext();
}

Path CINModulePath(OHeap diagram, int32 node) {
  if (!diagram || !node || GetOHeapObjSize(diagram, node) < kCINNodeMinSize) return nullptr;
  uInt8 name[256] = {0};
  std::memcpy(name, *diagram + node + kCINNameByte, 32);
  if (name[0] > kCodeModuleNameMax) name[0] = kCodeModuleNameMax;
  if (!name[0]) {
    InstrHandle vi = reinterpret_cast<InstrHandle>(kx::HeapVI(diagram));
    if (!vi) return nullptr;
    uInt8 viName[256];
    std::memcpy(viName, Rec(vi)->name, 256);
    if (!LinkGetExternName(viName, kLinkCodeBDHP, node, kLinkCodeKXSB, name)) return nullptr;
  }
  return LinkPublicPath(name, kLinkCodeKXSB);
}

MgErr SaveVICodeModules(InstrHandle vi, ResFileRefNum rf) {
  if (!vi || !rf) return mgArgErr;
  uInt8 viName[256];
  std::memcpy(viName, Rec(vi)->name, 256);
  int32 owner = 0;
  if (!(Rec(vi)->bdHeap && LinkLookupPublic(viName, kLinkCodeBDHP, &owner)) &&
      !(Rec(vi)->ds && LinkLookupPublic(viName, kLinkCodeVIDS, &owner)))
    return mgNoErr;
  std::vector<int32> done;
  for (int32 e = kxlink::R(owner).myExterns; e; e = kxlink::R(e).myExterns) {
    if (LinkClassOf(kxlink::R(e)) != kLinkKXSB) continue;
    int32 pub = kxlink::Resolution(e);
    if (!pub) continue;
    if (kxlink::R(pub).flags & kLinkFlagAlias) pub = kxlink::R(pub).block;
    bool seen = false;
    for (int32 d : done) seen = seen || d == pub;
    if (seen) continue;
    done.push_back(pub);
    auto *module = reinterpret_cast<KXSBHeader *>(kxlink::R(pub).block);
    if (!module) continue;
    uInt8 name[256];
    std::memcpy(name, LinkNameText(kxlink::R(pub).name), size_t(LinkNameText(kxlink::R(pub).name)[0]) + 1);
    // The module now lives in the VI's file.
    Path own = CopyPath(Rec(vi)->viPath);
    if (kxlink::R(pub).path) FDisposePath(kxlink::R(pub).path);
    kxlink::R(pub).path = own;
    UHandle code = nullptr;
    // A file not made yet holds no module.
    const ResFileRefNum kept = TempResFileIfOpen(1);
    MgErr err = kept ? RGet(kept, kKXSBType, module->callerNumber, &code) : rNotFound;
    if (err || !code) return err ? err : rNotFound;
    AZHandleOwner copy(AZNewHandle(AZGetHandleSize(code)));
    if (copy) std::memcpy(*copy.get(), *code, size_t(AZGetHandleSize(code)));
    RRelease(code);
    if (!copy) return mFullErr;
    const int32 id = GetRsrcCounter();
    AZHandleOwner li;
    if (kxlink::R(pub).myExterns && (err = LinkWriteInfo(name, kLinkCodeKXSB, li.receive())) != mgNoErr) return err;
    AZHandleOwner plat(AZNewHandle(4));
    if (!plat) return mFullErr;
    std::memcpy(*plat.get(), "i386", 4);
    // AddTo takes each handle, added or disposed.
    err = AddTo(rf, plat.release(), kx::FourCC("PLAT"), id, name);
    if (!err) err = AddTo(rf, copy.release(), kKXSBType, id, name);
    if (li && !err) err = AddTo(rf, li.release(), kx::FourCC("LIsb"), id, name);
    if (err) return err;
    if (!kxlink::OwnsIncomplete(pub)) SendSaveMessage(module);
  }
  return mgNoErr;
}
