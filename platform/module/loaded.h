// Modules already loaded in the process, found by name and asked for their
// functions by name, as the platform's module-handle and procedure-address
// calls do. A library that lives inside the process (a stand-in that a test
// or a program links in) registers itself here under the file name it would
// have on the platform, with a table of the functions it serves; code that
// binds to "an already loaded library" then finds it without loading
// anything.
//
// Handles are slot and generation ids, never addresses: a handle kept after
// its module was removed finds nothing.
#pragma once

#include <cstddef>

namespace kxplat {

struct ModuleExport {
  const char *name;
  void *proc;
};

// Registers a module under a name (compared without regard to ASCII case, as
// the platform's module names are). The table is copied. Null when the name
// is empty, already registered, or the table is full (64 modules).
void *RegisterLoadedModule(const char *name, const ModuleExport *exports, std::size_t count);
// Removes a registered module; false for a handle that names none.
bool UnregisterLoadedModule(void *module);

// The handle of a registered module of that name, or null.
void *GetModuleHandleA(const char *name);
// The function of that name (case-sensitive) of a registered module, or null
// for an unknown handle or name.
void *GetProcAddress(void *module, const char *name);

// The platform's load of a library by name: a module registered under that
// name is handed out (its handle, as GetModuleHandleA gives it); otherwise
// the file is loaded as ModuleLoad does (the program's folder first). Null
// with *sysErr (module.h's numbers; may be null) when neither is there.
void *LoadLibraryA(const char *name, int *sysErr);
// Gives back what LoadLibraryA gave: a loaded file is released; a registered
// module stays (its owner removes it). False for a handle of neither kind.
bool FreeLibrary(void *module);

}  // namespace kxplat
