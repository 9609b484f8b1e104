/*
 * Keeps a fixed table of modules registered by name and answers handle and function lookups from
 * it. LoadLibraryA asks this table first and passes other names to ModuleLoad, and FreeLibrary
 * tells the two kinds of handle apart by their low bit. The table is reached under gLock. Handles
 * are resolved by FromHandle, which compares slot and generation, so a handle stops matching once
 * its module is removed.
 */
#include "loaded.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "module.h"
#include "sync.h"

namespace kxplat {

namespace {

constexpr std::size_t kSlots = 64;

struct LoadedModule {
  bool used = false;
  std::uint32_t generation = 0;
  std::string name;
  std::vector<std::pair<std::string, void *>> exports;
};

kxplat::PlainMutex gLock;
LoadedModule gModules[kSlots] KX_GUARDED_BY(gLock);

// Folds only ASCII letters, by hand, so the locale plays no part and bytes above 127 must be
// equal.
bool SameName(const std::string &a, const char *b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A handle is (generation << 8 | slot) << 1 | 1: odd, so never an address,
// and never 0.
void *MakeHandle(std::size_t slot, std::uint32_t generation) {
  // Slot 3 in generation 1 gives (256 | 3) << 1 | 1 = 519; FromHandle gets back slot (519 >> 1) &
  // 0xFF = 3 and generation 519 >> 9 = 1. Keeping 22 bits of the generation holds the value to 31
  // bits, which a 32-bit pointer can carry.
  const std::uintptr_t id = ((static_cast<std::uintptr_t>(generation & 0x3FFFFF) << 8) | slot) << 1 | 1;
  return reinterpret_cast<void *>(id);
}

LoadedModule *FromHandle(void *module) KX_REQUIRES(gLock) {
  const std::uintptr_t id = reinterpret_cast<std::uintptr_t>(module);
  if ((id & 1) == 0) return nullptr;
  const std::size_t slot = (id >> 1) & 0xFF;
  const std::uint32_t generation = static_cast<std::uint32_t>(id >> 9);
  if (slot >= kSlots) return nullptr;
  LoadedModule &m = gModules[slot];
  if (!m.used || (m.generation & 0x3FFFFF) != generation) return nullptr;
  return &m;
}

}  // namespace

void *RegisterLoadedModule(const char *name, const ModuleExport *exports, std::size_t count) {
  if (!name || !*name || (count && !exports)) return nullptr;
  kxplat::PlainLock lock(gLock);
  // The whole table is searched for the name before a slot is taken, since a free slot may come
  // before the one that already holds it.
  for (const LoadedModule &m : gModules)
    if (m.used && SameName(m.name, name)) return nullptr;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    LoadedModule &m = gModules[slot];
    if (m.used) continue;
    m.used = true;
    // Unregistering leaves the generation as it was, so raising it here makes handles from the
    // slot's previous use fail in FromHandle.
    ++m.generation;
    m.name = name;
    m.exports.clear();
    for (std::size_t i = 0; i < count; ++i)
      if (exports[i].name) m.exports.emplace_back(exports[i].name, exports[i].proc);
    return MakeHandle(slot, m.generation);
  }
  return nullptr;
}

bool UnregisterLoadedModule(void *module) {
  kxplat::PlainLock lock(gLock);
  LoadedModule *m = FromHandle(module);
  if (!m) return false;
  m->used = false;
  m->name.clear();
  m->exports.clear();
  return true;
}

void *GetModuleHandleA(const char *name) {
  if (!name) return nullptr;
  kxplat::PlainLock lock(gLock);
  for (std::size_t slot = 0; slot < kSlots; ++slot)
    if (gModules[slot].used && SameName(gModules[slot].name, name))
      return MakeHandle(slot, gModules[slot].generation);
  return nullptr;
}

void *GetProcAddress(void *module, const char *name) {
  if (!name) return nullptr;
  kxplat::PlainLock lock(gLock);
  LoadedModule *m = FromHandle(module);
  if (!m) return nullptr;
  for (const auto &[exportName, proc] : m->exports)
    if (exportName == name) return proc;
  return nullptr;
}

void *LoadLibraryA(const char *name, int *sysErr) {
  if (!name || !*name) {
    if (sysErr) *sysErr = kModNotFound;
    return nullptr;
  }
  // GetModuleHandleA has released gLock by the time it returns, so the lock is not held while
  // ModuleLoad runs a library's initialisers, which may register modules themselves.
  if (void *registered = GetModuleHandleA(name)) return registered;
  int err = 0;
  void *loaded = ModuleLoad(name, &err);
  if (!loaded && sysErr) *sysErr = err;
  return loaded;
}

bool FreeLibrary(void *module) {
  if (!module) return false;
  // Registered modules have odd handles (MakeHandle), loaded files never.
  if (reinterpret_cast<std::uintptr_t>(module) & 1) {
    kxplat::PlainLock lock(gLock);
    return FromHandle(module) != nullptr;
  }
  return ModuleFree(module, nullptr) == 0;
}

}  // namespace kxplat
