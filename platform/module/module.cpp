/*
 * Wraps the dynamic loader and turns its failures into the kMod error numbers, finds library files
 * by folder, and hands out memory that can be made executable. ModuleLoad tries the program's
 * folder and then the loader's own search, while the calls that only look at files walk
 * SearchFolders instead. Calls that use dlerror hold gLoaderLock from clearing the old text to
 * reading the new. Executable blocks start out writable and need ExecProtect before code in them
 * can run.
 */
#include "module.h"
#include "sync.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace kxplat {

namespace {

// dlerror's text is per thread but the loader's state is not; one lock
// keeps a failure's text with the call that made it.
kxplat::PlainMutex gLoaderLock;

// Reads the ELF identification of a file: 0 a loadable object of this
// machine, 2 no file, 193 anything else.
int CheckElf(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kModFileNotFound;
  unsigned char ident[EI_NIDENT + 4] = {};
  const ssize_t got = ::read(fd, ident, sizeof ident);
  ::close(fd);
  // A file shorter than 20 bytes is reported as a bad format, even if its first bytes are the ELF
  // magic.
  if (got < EI_NIDENT + 4 || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return kModBadFormat;
  const bool native32 = sizeof(void *) == 4;
  if (ident[EI_CLASS] != (native32 ? ELFCLASS32 : ELFCLASS64)) return kModBadFormat;
  return 0;
}

// The folder of the running program, or "" when the host does not say.
const std::string &ProgramFolder() {
  static const std::string folder = [] {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no ending zero, so the string is built from the returned length.
    std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }();
  return folder;
}

// The folders a bare name is looked for in when it is only read.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  if (!ProgramFolder().empty()) folders.push_back(ProgramFolder());
  if (const char *env = std::getenv("LD_LIBRARY_PATH")) {
    std::string all = env;
    size_t start = 0;
    // Empty parts are dropped, so "a::b:" yields a and b. The <= lets start equal the size after a
    // trailing colon, where the last, empty part ends the loop.
    while (start <= all.size()) {
      const size_t end = all.find(':', start);
      const std::string part = all.substr(start, end == std::string::npos ? std::string::npos
                                                                          : end - start);
      if (!part.empty()) folders.push_back(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const char *f : {"/lib/i386-linux-gnu", "/usr/lib/i386-linux-gnu", "/lib32", "/usr/lib32",
                        "/lib", "/usr/lib"})
    folders.push_back(f);
  return folders;
}

}  // namespace

void *ModuleLoad(const std::string &name, int *sysErr) {
  kxplat::PlainLock lock(gLoaderLock);
  *sysErr = 0;
  if (name.empty()) {
    *sysErr = kModNotFound;
    return nullptr;
  }
  dlerror();
  // A bare name is looked for beside the program first, as the engine's
  // platform does.
  if (name.find('/') == std::string::npos) {
    const std::string beside = ProgramFolder() + "/" + name;
    // Without the test for an empty folder, the path tried would be "/" + name in the root. A file
    // that exists here but fails to load is not final: its error text is cleared and the loader's
    // own search still gets its turn.
    if (!ProgramFolder().empty() && ::access(beside.c_str(), F_OK) == 0)
      if (void *h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    dlerror();
  }
  void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h) return h;
  const char *why = dlerror();
  // The text is copied at once because later loader calls may overwrite or free the buffer dlerror
  // returned.
  const std::string text = why ? why : "";
  if (name.find('/') != std::string::npos) {
    // With a path, the file itself can be examined, which separates a missing file from a missing
    // dependency; the loader's text says "cannot open shared object file" for both.
    const int elf = CheckElf(name);
    if (elf == kModFileNotFound) {
      *sysErr = kModNotFound;
    } else if (elf == kModBadFormat) {
      *sysErr = kModBadFormat;
    } else if (text.find("cannot open shared object file") != std::string::npos) {
      *sysErr = kModNotFound;  // the file is there: a library it needs is not
    } else {
      *sysErr = kModInitFailed;
    }
    return nullptr;
  }
  // For a bare name the loader chose the place to look, so there is no path to examine and only
  // its message can sort the failure. These phrases must match the C library's wording; text that
  // matches none becomes kModInitFailed.
  if (text.find("cannot open shared object file") != std::string::npos)
    *sysErr = kModNotFound;
  else if (text.find("invalid ELF header") != std::string::npos ||
           text.find("file too short") != std::string::npos ||
           text.find("wrong ELF class") != std::string::npos)
    *sysErr = kModBadFormat;
  else
    *sysErr = kModInitFailed;
  return nullptr;
}

void *ModuleProgram() {
  kxplat::PlainLock lock(gLoaderLock);
  // A null file name yields a handle for the main program. Libraries opened by ModuleLoad use
  // RTLD_LOCAL, which by itself does not make their symbols visible through this handle.
  return dlopen(nullptr, RTLD_NOW);
}

std::vector<std::string> ModuleSearchFolders() { return SearchFolders(); }

int ModuleLoadAsData(const std::string &name) {
  if (name.find('/') != std::string::npos) return CheckElf(name);
  for (const std::string &folder : SearchFolders()) {
    const int r = CheckElf(folder + "/" + name);
    // Anything but a missing file ends the search, so a file of the wrong format in an early
    // folder hides a good one in a later folder.
    if (r != kModFileNotFound) return r;
  }
  return kModFileNotFound;
}

std::string ModuleSystemLibraryPath(const std::string &name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  for (const std::string &folder : SearchFolders()) {
    // LD_LIBRARY_PATH may hold relative folders; they are skipped so that the result is an
    // absolute path.
    if (folder.empty() || folder[0] != '/') continue;
    const std::string path = folder + "/" + name;
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return std::string();
}

bool ModuleFileReadable(const std::string &hostPath) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int ModuleFree(void *module, std::string *error) {
  kxplat::PlainLock lock(gLoaderLock);
  dlerror();
  if (dlclose(module) == 0) return 0;
  const char *why = dlerror();
  if (error) *error = why ? why : "unknown failure";
  return kModInitFailed;
}

void *ModuleSymbol(void *module, const char *name, int *sysErr) {
  kxplat::PlainLock lock(gLoaderLock);
  *sysErr = 0;
  dlerror();
  void *p = dlsym(module, name);
  // A symbol whose address is null is treated like a missing one and goes on to the undecorated
  // attempt.
  if (p && !dlerror()) return p;
  // "_name@N" -> "name".
  const char *at = std::strrchr(name, '@');
  // The name must start with an underscore and have nothing but digits after its last @. "_Foo@8"
  // is retried as "Foo", while "Foo@8" and "_Foo@" are not retried.
  if (name[0] == '_' && at && at[1] && std::strspn(at + 1, "0123456789") == std::strlen(at + 1)) {
    const std::string plain(name + 1, at);
    dlerror();
    p = dlsym(module, plain.c_str());
    if (p && !dlerror()) return p;
  }
  *sysErr = kModProcNotFound;
  return nullptr;
}

void *ModuleOrdinal(void *module, int32_t ordinal, int *sysErr) {
  int err = 0;
  const auto *table =
      static_cast<const ModuleOrdinalEntry *>(ModuleSymbol(module, "kx_export_ordinals", &err));
  *sysErr = kModProcNotFound;
  // Ordinal 0 marks the end of the table, so it can never be asked for. The error is set
  // beforehand to cover a missing table or entry; on a match, ModuleSymbol overwrites it with its
  // own result.
  if (!table || ordinal == 0) return nullptr;
  for (; table->ordinal != 0; ++table)
    if (table->ordinal == ordinal && table->name) return ModuleSymbol(module, table->name, sysErr);
  return nullptr;
}

std::string ModuleFileName(void *module) {
  kxplat::PlainLock lock(gLoaderLock);
  struct link_map *map = nullptr;
  // The main program's link map normally carries an empty name, so an empty result does not by
  // itself mean a bad handle.
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return "";
  return map->l_name;
}

std::string ModuleErrorText(int sysErr) {
  switch (sysErr) {
    case kModFileNotFound: return "The system cannot find the file specified.";
    case kModNotFound: return "The specified module could not be found.";
    case kModProcNotFound: return "The specified procedure could not be found.";
    case kModBadFormat: return "The file is not a valid library for this machine.";
    case kModInitFailed: return "The library could not be loaded.";
    default: return "Unknown error " + std::to_string(sysErr) + ".";
  }
}

namespace {
// Each block starts with its mapped length, so that it can be unmapped.
constexpr size_t kExecHead = 16;
}  // namespace

void *ExecAlloc(size_t size) {
  // Keeps size + kExecHead from wrapping to a small mapping. For a size of 100, 116 bytes are
  // requested and the caller's pointer lies 16 bytes past the page-aligned start, so it stays
  // 16-byte aligned.
  if (size > SIZE_MAX - kExecHead) return nullptr;
  const size_t total = size + kExecHead;
  void *p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, &total, sizeof total);
  return static_cast<char *>(p) + kExecHead;
}

bool ExecProtect(void *block, ExecAccess access) {
  if (!block) return false;
  char *base = static_cast<char *>(block) - kExecHead;
  size_t total;
  std::memcpy(&total, base, sizeof total);
  // Indexed by the numeric value of ExecAccess, so the order here must follow that enum. Each
  // entry keeps PROT_READ, because ExecProtect and ExecFree read the length back from the block's
  // head.
  static constexpr int kProtection[] = {PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC,
                                        PROT_READ | PROT_WRITE | PROT_EXEC};
  // The change covers the whole mapping, head included, since mprotect needs the page-aligned
  // address that mmap gave.
  return mprotect(base, total, kProtection[static_cast<int>(access)]) == 0;
}

void ExecFree(void *block) {
  if (!block) return;
  // The block must be the exact pointer ExecAlloc returned; any other address would make the bytes
  // before it be read as a length.
  char *base = static_cast<char *>(block) - kExecHead;
  size_t total;
  std::memcpy(&total, base, sizeof total);
  munmap(base, total);
}

}  // namespace kxplat
