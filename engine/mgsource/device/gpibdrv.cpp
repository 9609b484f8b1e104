// The GPIB driver binding: one lazily bound stub per driver function.
//
// The library is loaded under a lock so that two first calls at once load
// it once; the handle is never freed once accepted. The slots and the status
// copies are atomics: the copies show the last call of any thread, and two
// threads binding the same stub store the same address.
#include "gpibdrv.h"

#include <atomic>
#include <cstring>

#include "module.h"
#include "sync.h"

namespace {

struct Copies {
  std::atomic<int32> ibsta{0}, iberr{0}, ibcnt{0}, ibcntl{0};
};
Copies gCopies;

kxplat::PlainMutex gLoadLock;
void *gLibrary KX_GUARDED_BY(gLoadLock) = nullptr;
// The driver's exported status words, found when the library was accepted.
std::atomic<const int32 *> gUserIbsta{nullptr}, gUserIberr{nullptr}, gUserIbcntl{nullptr};

// The copies after a failed load or lookup: the platform's error in both
// counts.
void SetFailure(int sysErr) {
  gCopies.ibsta.store(kGpibErr, std::memory_order_relaxed);
  gCopies.iberr.store(kGpibEdvr, std::memory_order_relaxed);
  gCopies.ibcnt.store(sysErr, std::memory_order_relaxed);
  gCopies.ibcntl.store(sysErr, std::memory_order_relaxed);
}

// Loads and checks the library; false with the copies set when it cannot
// be had or is not the driver the engine expects.
bool LoadLocked() KX_REQUIRES(gLoadLock) {
  int sysErr = 0;
  void *lib = kxplat::ModuleLoad(kGpibLibraryName, &sysErr);
  if (!lib) {
    SetFailure(sysErr);
    return false;
  }
  const int32 *words[3] = {};
  const char *names[3] = {"user_ibsta", "user_iberr", "user_ibcntl"};
  for (int i = 0; i < 3; ++i)
    words[i] = static_cast<const int32 *>(kxplat::ModuleSymbol(lib, names[i], &sysErr));
  const char *ident = nullptr;
  if (words[0] && words[1] && words[2])
    ident = static_cast<const char *>(kxplat::ModuleSymbol(lib, kGpibIdentExport, &sysErr));
  if (!ident || !GpibIdentAccepted(ident, sizeof kGpibIdentExpected)) {
    // A foreign driver counts as none: the platform's "not found".
    if (ident) sysErr = kxplat::kModNotFound;
    kxplat::ModuleFree(lib, nullptr);
    SetFailure(sysErr);
    return false;
  }
  gUserIbsta.store(words[0]);
  gUserIberr.store(words[1]);
  gUserIbcntl.store(words[2]);
  gLibrary = lib;
  return true;
}

// The entry point of a driver function, loading the library first when it
// is not loaded; null with the copies set when there is none.
void *Lookup(const char *name) {
  kxplat::PlainLock lock(gLoadLock);
  if (!gLibrary && !LoadLocked()) return nullptr;
  int sysErr = 0;
  void *fn = kxplat::ModuleSymbol(gLibrary, name, &sysErr);
  if (!fn) SetFailure(sysErr);
  return fn;
}

void *Bind(std::atomic<void *> &slot, const char *name) {
  void *fn = slot.load(std::memory_order_acquire);
  if (fn) return fn;
  fn = Lookup(name);
  if (fn) slot.store(fn, std::memory_order_release);
  return fn;
}

void CopyStatus() {
  gCopies.ibsta.store(*gUserIbsta.load(std::memory_order_relaxed), std::memory_order_relaxed);
  gCopies.iberr.store(*gUserIberr.load(std::memory_order_relaxed), std::memory_order_relaxed);
  const int32 count = *gUserIbcntl.load(std::memory_order_relaxed);
  gCopies.ibcnt.store(count, std::memory_order_relaxed);
  gCopies.ibcntl.store(count, std::memory_order_relaxed);
}

}  // namespace

#define KX_GPIB_STUB(name, params, args)                                 \
  extern "C" int32 KX_GPIB_STD name params {                             \
    using Entry = int32(KX_GPIB_STD *) params;                           \
    static std::atomic<void *> slot{nullptr};                            \
    void *fn = Bind(slot, #name);                                        \
    if (!fn) return gCopies.ibsta.load(std::memory_order_relaxed);       \
    const int32 answer_ = reinterpret_cast<Entry>(fn) args;             \
    CopyStatus();                                                        \
    return answer_;                                                      \
  }
KX_GPIB_STATUS_FUNCTIONS(KX_GPIB_STUB)
#undef KX_GPIB_STUB

#define KX_GPIB_STUB(name)                                     \
  extern "C" int32 KX_GPIB_STD name() {                        \
    using Entry = int32(KX_GPIB_STD *)();                      \
    static std::atomic<void *> slot{nullptr};                  \
    void *fn = Bind(slot, #name);                              \
    return fn ? reinterpret_cast<Entry>(fn)() : kGpibNoThreadStatus; \
  }
KX_GPIB_THREAD_FUNCTIONS(KX_GPIB_STUB)
#undef KX_GPIB_STUB

GpibStatus GpibStatusCopies() {
  return {gCopies.ibsta.load(std::memory_order_relaxed), gCopies.iberr.load(std::memory_order_relaxed),
          gCopies.ibcnt.load(std::memory_order_relaxed), gCopies.ibcntl.load(std::memory_order_relaxed)};
}

// The check works on a copy of at most one byte more than the expected
// text: a shorter or longer identification differs anyway, and the driver's
// own data is neither written nor read past its end.
bool GpibIdentAccepted(const char *text, size_t available) {
  constexpr size_t kLength = sizeof kGpibIdentExpected - 1;
  if (!text) return false;
  char copy[kLength + 2];
  const size_t n = strnlen(text, available < kLength + 1 ? available : kLength + 1);
  if (n != kLength || n == available) return false;  // no terminator: not a text
  std::memcpy(copy, text, n);
  copy[n] = 0;
  std::memcpy(copy + kGpibIdentYearAt, kGpibIdentExpected + kGpibIdentYearAt, kGpibIdentYearLength);
  return std::strcmp(copy, kGpibIdentExpected) == 0;
}
