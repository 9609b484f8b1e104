// Shared libraries and executable memory for the engine's external code.
//
// The engine loads libraries by name or path and binds their functions by
// name or by ordinal, and it copies relocatable code into memory that the
// processor may execute. On this host a library is an ELF shared object
// opened with dlopen. Failures are reported with the error numbers of the
// platform the engine was made for, so that the engine's classification of
// them holds unchanged:
//   2    the file does not exist (only from ModuleLoadAsData)
//   126  the library, or a library it needs, was not found
//   193  the file is not a loadable library
//   127  the function or ordinal is not exported
//   1114 any other failure while loading
//
// Ordinals: an ELF object has no ordinal numbers, so a library that offers
// them exports the table "kx_export_ordinals": an array of
// { int32 ordinal; const char *name; } ending with ordinal 0; ordinal n binds
// the function of that name.
//
// Decorated names: a function of the standard calling convention that the
// engine asks for as "_name@N" is exported by an ELF object as plain
// "name"; when the decorated name itself is not found, the plain one is
// looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxplat {

enum : int {
  kModFileNotFound = 2,
  kModNotFound = 126,
  kModProcNotFound = 127,
  kModBadFormat = 193,
  kModInitFailed = 1114,
};

struct ModuleOrdinalEntry {
  int32_t ordinal;
  const char *name;
};

// Loads the library at a host path, or by bare name: first in the folder of
// the program, then as the host searches shared objects. Null and *sysErr set on failure. Every
// successful load needs its own ModuleFree.
void *ModuleLoad(const std::string &hostPathOrName, int *sysErr);
// The program's own handle (never to be freed), or null.
void *ModuleProgram();
// Whether the file can be read as a library's data without running it: a
// bare name is looked for in the host's library folders. 0, or 2 when no
// such file exists, 193 when it is not an ELF object of this machine.
int ModuleLoadAsData(const std::string &hostPathOrName);
// The host path of a library named by its bare file name in the first of
// the host's library folders that holds it: the program's folder, the
// absolute folders of the library search variable and the system's
// library folders. Relative folders (the working folder) are never
// searched. "" when none holds it.
std::string ModuleSystemLibraryPath(const std::string &name);
// Whether the file at a host path can be opened for reading.
bool ModuleFileReadable(const std::string &hostPath);
// 0, or the host's failure text in *error.
int ModuleFree(void *module, std::string *error);
// A function by name or by ordinal; null and *sysErr 127 when absent.
void *ModuleSymbol(void *module, const char *name, int *sysErr);
void *ModuleOrdinal(void *module, int32_t ordinal, int *sysErr);
// The folders a library named without a path is looked for in, in order:
// the program's folder, LD_LIBRARY_PATH, then the host's library folders.
std::vector<std::string> ModuleSearchFolders();
// The host path the module was loaded from ("" when unknown).
std::string ModuleFileName(void *module);
// The text of an error number of the list above.
std::string ModuleErrorText(int sysErr);

// Memory for code: zero-filled, at least `size` bytes, whole pages of its
// own, readable and writable but not executable until ExecProtect says so.
// Null when the host refuses.
void *ExecAlloc(size_t size);
void ExecFree(void *block);
// What a block of ExecAlloc may be used for. No page is writable and
// executable at once except by WriteAndRun, which only code that keeps its
// data inside its own block asks for.
enum class ExecAccess { Write, Run, WriteAndRun };
// Sets the access of the whole block; false when the host refuses (the
// block keeps the access it had).
bool ExecProtect(void *block, ExecAccess access);

}  // namespace kxplat
