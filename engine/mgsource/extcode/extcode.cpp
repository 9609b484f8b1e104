// External code: 'KXSB' code modules (relocatable images copied into
// executable memory, or whole libraries written to a temporary file and
// loaded) and shared libraries bound by name or ordinal.
#include "mgextcode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fileimpl.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mainchain.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "extcodeneighbours.h"
#include "hostpath.h"
#include "module.h"


namespace {

constexpr int32 kPage = 512;
constexpr int32 kExtraUnit = 4096;
constexpr uInt32 kReloc32 = 0x80000000u;

int16 GetLE16(const uint8 *p) {
  int16 v;
  std::memcpy(&v, p, 2);
  return v;
}
int32 GetLE32(const uint8 *p) {
  int32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// On the Windows NT family no explanation texts are given.
bool OnNTFamily() {
  auto isNT = ExtcodeNeighbourHooks().isNT;
  return !isNT || isNT() != 0;
}

// The relocatable image's header fields.
struct ImageHeader {
  int32 lastPageBytes, pages, relocCount, headerUnits, extraUnits, entryOffset, relocTable;
};

ImageHeader ReadImageHeader(const uint8 *r) {
  return {GetLE16(r + 2), GetLE16(r + 4), GetLE16(r + 6), GetLE16(r + 8),
          GetLE16(r + 10), GetLE32(r + 20), uint16(GetLE16(r + 24))};
}

// Checks the header against the resource's size and works out the image's
// size and the part of it copied from the resource. Anything that does not
// fit is refused: a damaged module must never make the loader read or write
// outside the resource or the image.
MgErr CheckImage(const ImageHeader &h, int32 resourceSize, int32 *imageSize, int32 *copySize) {
  if (h.pages <= 0 || h.lastPageBytes < 0 || h.lastPageBytes >= kPage || h.headerUnits < 2 ||
      h.extraUnits < 0)
    return ecLoadErr;
  const int64 fileBytes = h.lastPageBytes ? int64(h.pages - 1) * kPage + h.lastPageBytes
                                          : int64(h.pages) * kPage;
  const int64 headerBytes = int64(h.headerUnits) * 16;
  const int64 copy = fileBytes - headerBytes;
  if (copy < 0 || headerBytes + copy > resourceSize) return ecLoadErr;
  const int64 size = copy + int64(h.extraUnits) * kExtraUnit;
  if (size < int64(sizeof(KXSBHeader)) || size > INT32_MAX / 2) return ecLoadErr;
  if (h.relocCount > 0 && int64(h.relocTable) + int64(h.relocCount) * 4 > resourceSize)
    return ecLoadErr;
  if (h.entryOffset < 0 || h.entryOffset >= size) return ecLoadErr;
  *imageSize = int32(size);
  *copySize = int32(copy);
  return mgNoErr;
}

MgErr PrepImage(const uint8 *res, int32 resSize, KXSBHeader **out, int32 word1, void *word2) {
  if (resSize < 26) return ecLoadErr;
  const ImageHeader h = ReadImageHeader(res);
  int32 size = 0, copy = 0;
  if (MgErr err = CheckImage(h, resSize, &size, &copy)) return err;
  // The block comes from the platform's code memory, zero-filled like the
  // zone's cleared pointer blocks; it is made executable once written.
  auto *block = static_cast<uint8 *>(kxplat::ExecAlloc(size_t(size)));
  if (!block) return mFullErr;
  std::memcpy(block, res + h.headerUnits * 16, size_t(copy));
  const uInt32 base = uInt32(reinterpret_cast<uintptr_t>(block));
  for (int32 i = 0; i < h.relocCount; ++i) {
    const uInt32 entry = uInt32(GetLE32(res + h.relocTable + 4 * i));
    const uInt32 offset = entry & ~kReloc32;
    const uInt32 width = (entry & kReloc32) ? 4 : 2;
    if (offset >= uInt32(size) || offset + width > uInt32(size)) {
      // The module is abandoned: applying the rest would run a module that
      // its own table says is broken.
      DBMgErr(__FILE__, __LINE__, ecRelocErr, "relocation outside the code module");
      kxplat::ExecFree(block);
      return ecRelocErr;
    }
    if (width == 4) {
      uInt32 v;
      std::memcpy(&v, block + offset, 4);
      v += base;
      std::memcpy(block + offset, &v, 4);
    } else {
      uint16 v;
      std::memcpy(&v, block + offset, 2);
      v = uint16(v + uint16(base));
      std::memcpy(block + offset, &v, 2);
    }
  }
  auto *hdr = reinterpret_cast<KXSBHeader *>(block);
  RevBL(&hdr->version);
  if (const int32 version = hdr->version; version < 2 || version > 4) {
    kxplat::ExecFree(block);
    return version < 2 ? ecTooOldErr : ecTooNewErr;
  }
  if (hdr->version <= 3) {
    uInt32 entry = base + uInt32(h.entryOffset);
    if (h.entryOffset == 0) {
      // The image begins with a 32-bit relative jump to its main entry,
      // which must land inside the image.
      if (block[0] != 0xE9) {
        kxplat::ExecFree(block);
        return ecLoadErr;
      }
      const int64 target = 5 + int64(GetLE32(block + 1));
      if (target < 0 || target >= size) {
        kxplat::ExecFree(block);
        return ecLoadErr;
      }
      entry = base + uInt32(target);
    }
    hdr->mainEntry = reinterpret_cast<void *>(uintptr_t(entry));
    hdr->moduleWords[0] = 0;
    hdr->moduleWords[1] = 0;
  }
  hdr->cleared = 0;
  hdr->moduleHandle = nullptr;
  hdr->callerWord1 = word1;
  hdr->callerWord2 = word2;
  hdr->entryAddress = block + h.entryOffset;
  // A module image keeps its globals in its own block, between and after
  // its code, and writes them as it runs: its pages stay writable as well
  // as executable, the one kind of code memory that is both.
  if (!kxplat::ExecProtect(block, kxplat::ExecAccess::WriteAndRun)) {
    kxplat::ExecFree(block);
    return mFullErr;
  }
  *out = hdr;
  return mgNoErr;
}

// The engine's temporary folder (the file manager's when the application
// layer is not linked).
MgErr TempFolder(Path *out) {
  *out = FEmptyPath(nullptr);
  if (!*out) return mFullErr;
  MgErr err;
  if (auto tempDirPath = ExtcodeNeighbourHooks().tempDirPath) {
    err = tempDirPath(*out);
  } else {
    FDisposePath(*out);
    *out = nullptr;
    err = FSysTempPath(out);
  }
  if (err) {
    if (*out) FDisposePath(*out);
    *out = nullptr;
    return mFullErr;
  }
  return mgNoErr;
}

MgErr PrepLibrary(const uint8 *res, int32 resSize, KXSBHeader **out, int32 word1, void *word2) {
  Path folder = nullptr;
  if (TempFolder(&folder)) return mFullErr;
  std::string text, host;
  MgErr result = mgNoErr;
  Path file = nullptr;
  FileDesc fd = nullptr;
  void *lib = nullptr;
  KXSBHeader *hdr = nullptr;
  // A unique name: the first "kxsb" name that can be created, unshared.
  for (uInt32 n = 1; n < 0x10000 && !fd; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "kxsb%X.tmp", n);
    uint8 pname[16];
    CToPStr(name, pname);
    file = folder;
    if (FPathToPath(&file)) file = nullptr;
    if (!file || FAppendName(file, pname)) {
      result = ecTempFileErr;
      break;
    }
    const MgErr err = FCreate(&fd, file, 0666, openReadWrite, denyReadWrite, nullptr);
    if (err == fDupPath) {
      FDisposePath(file);
      file = nullptr;
      continue;
    }
    if (err) result = ecTempFileErr;
    break;
  }
  if (!result && !fd) result = ecTempFileErr;
  if (!result) {
    int32 written = 0;
    if (FMWrite(fd, resSize, &written, res) || written != resSize || FFlush(fd))
      result = ecTempFileErr;
    if (FMClose(fd) && !result) result = ecTempFileErr;
    fd = nullptr;
  }
  if (!result && kx::file::NativeName(file, &text, &host)) result = ecTempFileErr;
  if (!result) {
    int sysErr = 0;
    lib = kxplat::ModuleLoad(host, &sysErr);
    if (!lib) result = ecLoadErr;
  }
  if (!result) {
    int sysErr = 0;
    auto getHeader =
        reinterpret_cast<KXSBHeader *(*)()>(kxplat::ModuleSymbol(lib, "GetKXSBHeader", &sysErr));
    hdr = getHeader ? getHeader() : nullptr;
    if (!hdr) result = ecLoadErr;
  }
  if (!result && hdr->version > 4) result = ecTooNewErr;
  if (!result) {
    hdr->callerWord1 = word1;
    hdr->callerWord2 = word2;
    hdr->cleared = 0;
    hdr->moduleHandle = lib;
    hdr->entryAddress = hdr;
    *out = hdr;
  } else {
    if (fd) FMClose(fd);
    if (lib) kxplat::ModuleFree(lib, nullptr);
    if (file && fd == nullptr) FRemove(file);
  }
  if (file) FDisposePath(file);
  FDisposePath(folder);
  return result;
}

// The explanation of a failed load: an engine string, formatted with the
// arguments when a format is wanted.
void Explain(PStr explanation, int32 engineString, bool format, ConstCStr name, int32 sysErr) {
  auto getString = ExtcodeNeighbourHooks().engineString;
  if (!explanation || OnNTFamily() || !getString) return;
  uint8 text[256];
  if (getString(engineString, text, nullptr)) return;
  if (!format) {
    PStrCpy(explanation, text);
    return;
  }
  char fmt[257], out[1024];
  PToCStr(text, fmt);
  SPrintf(out, fmt, name, long(sysErr));
  out[255] = 0;
  CToPStr(out, explanation);
}

bool HasBackslash(ConstCStr s) { return std::strchr(s, '\\') != nullptr; }

// The host form of a library name: paths through the host path layer, bare
// names as they are (the host's library search finds them). A path the layer
// cannot map is tried as written and is not found.
std::string HostName(ConstCStr name) {
  if (!std::strpbrk(name, "\\/:")) return name;
  std::string host;
  return kxplat::HostPathOf(name, &host) ? host : std::string(name);
}

}  // namespace

extern "C" MgErr PrepExternalCode(UHandle code, KXSBHeader **header, ConstPStr /*name*/,
                                  int32 callerWord1, void *callerWord2) {
  if (!code || !*code) {
    DBAssert(__FILE__, __LINE__, "PrepExternalCode: null code resource");
    return mgArgErr;
  }
  *header = nullptr;
  const int32 size = AZGetHandleSize(code);
  const uint8 *res = *code;
  if (size >= 2 && res[0] == 0x4D && res[1] == 0x51)
    return PrepImage(res, size, header, callerWord1, callerWord2);
  return PrepLibrary(res, size, header, callerWord1, callerWord2);
}

extern "C" void UnloadExtCode(KXSBHeader *header) {
  if (!header) return;
  if (!header->moduleHandle) {
    kxplat::ExecFree(header);
    return;
  }
  void *lib = header->moduleHandle;
  std::string file = kxplat::ModuleFileName(lib);
  if (file.size() > 260) file.resize(260);
  std::string why;
  if (kxplat::ModuleFree(lib, &why)) DBPrintf("Unload Library Failed Errno=%d", int(kxplat::kModInitFailed));
  if (!file.empty()) std::remove(file.c_str());
}

extern "C" MgErr LoadExternalLib(ConstCStr name, void **library, PStr explanation) {
  if (explanation) explanation[0] = 0;
  if (!library) return mgArgErr;
  *library = nullptr;
  if (!name) return mgArgErr;
  if (std::memcmp(name, "Kestrix", 8) == 0) {
    *library = kxplat::ModuleProgram();
    if (!*library) {
      DBPrintf("Can't get program handle \"%s\"", name);
      return mgNotSupported;
    }
    return mgNoErr;
  }
  int sysErr = 0;
  const std::string host = HostName(name);
  void *lib = kxplat::ModuleLoad(host, &sysErr);
  if (lib) {
    *library = lib;
    return mgNoErr;
  }
  DBPrintf("LoadExternalLib: LoadLibrary: error = %ld", long(sysErr));
  switch (sysErr) {
    case 31:
    case kxplat::kModBadFormat:
      Explain(explanation, 28, true, name, sysErr);
      return fNotEnabled;
    case kxplat::kModNotFound:
    case 1157:
      if (HasBackslash(name)) {
        if (!kxplat::ModuleFileReadable(host)) return fNotFound;
        Explain(explanation, 27, false, name, sysErr);
        return rFNotFound;
      } else {
        const int dataErr = kxplat::ModuleLoadAsData(host);
        if (dataErr == 0) return rFNotFound;
        if (OnNTFamily() || dataErr == kxplat::kModFileNotFound) return fNotFound;
        Explain(explanation, 27, false, name, sysErr);
        return rFNotFound;
      }
    default:
      Explain(explanation, 13, true, name, sysErr);
      return mgGenericErr;
  }
}

extern "C" MgErr LoadExternalFunc(ConstCStr name, void **library, void **address) {
  if (!address) return mgArgErr;
  // A null library handle has no functions: say so rather than leave the
  // caller's slot holding whatever it held.
  if (!library || !*library || !name) {
    *address = nullptr;
    return mgArgErr;
  }
  bool ordinal = name[0] != 0;
  int32 value = 0;
  for (const char *p = name; *p && ordinal; ++p) {
    if (*p < '0' || *p > '9') ordinal = false;
    else value = value * 10 + (*p - '0');
  }
  int sysErr = 0;
  void *fn = ordinal ? kxplat::ModuleOrdinal(*library, value, &sysErr)
                     : kxplat::ModuleSymbol(*library, name, &sysErr);
  if (!fn && !ordinal) {
    const std::string underscored = std::string("_") + name;
    fn = kxplat::ModuleSymbol(*library, underscored.c_str(), &sysErr);
  }
  if (!fn) {
    DBPrintf("LoadExternalFunc: %s", kxplat::ModuleErrorText(sysErr).c_str());
    *address = nullptr;
    return rNotFound;
  }
  int patchErr = 0;
  if (auto patch = reinterpret_cast<void (*)(void *)>(
          kxplat::ModuleSymbol(*library, "_PatchKXRTGlobal@4", &patchErr)))
    patch(ExtcodeNeighbourHooks().rtTable ? ExtcodeNeighbourHooks().rtTable() : nullptr);
  *address = fn;
  return mgNoErr;
}

extern "C" MgErr LoadExternalLibFunc(ConstCStr libraryName, ConstCStr functionName,
                                     void **library, void **address, PStr explanation) {
  if (!library || !address) return mgArgErr;
  *address = nullptr;
  MgErr err = LoadExternalLib(libraryName, library, explanation);
  if (!err) err = LoadExternalFunc(functionName, library, address);
  if (err) {
    UnloadExternalLib(*library);
    *library = nullptr;
    *address = nullptr;
  }
  return err;
}

extern "C" void UnloadExternalLib(void *library) {
  if (!library || library == kxplat::ModuleProgram()) return;
  std::string why;
  if (kxplat::ModuleFree(library, &why)) DBPrintf("Unload Library Failed Errno=%d", int(kxplat::kModInitFailed));
}

extern "C" MgErr LoadResourceLib(ConstCStr fileName, void **library) {
  if (!library) return mgArgErr;
  *library = nullptr;
  if (!fileName) return mgArgErr;
  Path path = FEmptyPath(nullptr);
  if (!path) return mFullErr;
  MgErr err = GetResourceDirPath(path);
  uint8 name[256];
  if (!err && StrLen(fileName) > 255) err = mgArgErr;
  if (!err) {
    CToPStr(fileName, name);
    err = FAppendName(path, name);
  }
  std::string text, host;
  if (!err) err = kx::file::NativeName(path, &text, &host);
  if (!err && text.size() >= 261) err = mFullErr;
  FDisposePath(path);
  if (err) return err;
  return LoadExternalLib(text.c_str(), library, nullptr);
}

ExtcodeNeighbours &ExtcodeNeighbourHooks() {
  static ExtcodeNeighbours hooks;
  return hooks;
}
