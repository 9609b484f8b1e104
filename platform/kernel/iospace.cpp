/*
 * Simulates memory-mapped device registers: a driver maps a physical range and gets addresses it
 * cannot touch directly, and register accesses through them become calls on the PCI function
 * behind the range. Placed windows say which physical ranges exist; MmMapIoSpace picks one and
 * records a mapping, which Read and Write look up by address. One lock guards both tables and is
 * released before the device is called.
 */
#include <sys/mman.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kinterrupt.h"
#include "kiospace.h"
#include "kprocess_internal.h"
#include "kviolation.h"
#include "sync.h"

namespace kxkernel {
namespace {

struct Window {
  PciFunction *function;
  int bar;
  ULONGLONG physical;
  ULONG length;
};

struct Mapping {
  UCHAR *base;
  SIZE_T length;
  SIZE_T reserved;
  PciFunction *function;
  int bar;
  ULONG offset;  // of the mapping's start within the window
  // Accesses between Find and Done, counted under the lock so that MmUnmapIoSpace can report an
  // unmap that overlaps one.
  LONG inFlight = 0;
};

struct IoSpace {
  kxplat::PlainMutex lock;
  std::vector<Window> windows KX_GUARDED_BY(lock);
  std::map<ULONG_PTR, std::shared_ptr<Mapping>> mappings KX_GUARDED_BY(lock);  // by base address
};

IoSpace &S() {
  static IoSpace *s = new IoSpace;  // lives until the process ends
  return *s;
}

// Takes the last mapping that starts at or below the address, then checks that the whole access
// fits. With base 0x10000 and length 0x10, four bytes at 0x1000C end exactly at 0x10010 and pass;
// four at 0x1000D do not. A hit counts as in flight, so the caller must pair it with Done.
std::shared_ptr<Mapping> Find(ULONG_PTR address, int width) {
  kxplat::PlainLock g(S().lock);
  auto it = S().mappings.upper_bound(address);
  if (it == S().mappings.begin()) return nullptr;
  --it;
  Mapping &m = *it->second;
  if (address + width > it->first + m.length) return nullptr;
  m.inFlight += 1;
  return it->second;
}

void Done(const std::shared_ptr<Mapping> &m) {
  kxplat::PlainLock g(S().lock);
  m->inFlight -= 1;
}

ULONG Read(volatile void *reg, int width) {
  const auto a = reinterpret_cast<ULONG_PTR>(reg);
  auto m = Find(a, width);
  if (!m) {
    ReportFault(Fault::IoSpace, "%d-byte register read at %p, outside every mapped window", width,
                const_cast<void *>(reg));
    // All ones, which the narrower readers cut to 0xFF or 0xFFFF.
    return 0xFFFFFFFFu;
  }
  // The device gets an offset within its window: for a mapping made 0x100 into the window, a read
  // at base + 4 asks for 0x104.
  const ULONG value = m->function->MmioRead(m->bar, m->offset + static_cast<ULONG>(a - reinterpret_cast<ULONG_PTR>(m->base)), width);
  Done(m);
  // Follows Done, so this access no longer counts as in flight when interrupts are delivered.
  DeliverPendingInterrupts();
  return value;
}

void Write(volatile void *reg, int width, ULONG value) {
  const auto a = reinterpret_cast<ULONG_PTR>(reg);
  auto m = Find(a, width);
  if (!m) {
    ReportFault(Fault::IoSpace, "%d-byte register write of 0x%X at %p, outside every mapped window", width, value,
                const_cast<void *>(reg));
    return;
  }
  m->function->MmioWrite(m->bar, m->offset + static_cast<ULONG>(a - reinterpret_cast<ULONG_PTR>(m->base)), width, value);
  Done(m);
  DeliverPendingInterrupts();
}

}  // namespace

void PlaceWindow(PciFunction *function, int bar, ULONGLONG physical, ULONG length) {
  kxplat::PlainLock g(S().lock);
  S().windows.push_back(Window{function, bar, physical, length});
}

// Existing mappings stay and keep their raw function pointer, so the function must outlive them;
// MappedWindowCount tells how many are left.
void RemoveWindows(PciFunction *function) {
  kxplat::PlainLock g(S().lock);
  auto &w = S().windows;
  w.erase(std::remove_if(w.begin(), w.end(), [function](const Window &x) { return x.function == function; }), w.end());
}

LONG MappedWindowCount(const PciFunction *function) {
  kxplat::PlainLock g(S().lock);
  LONG n = 0;
  for (auto &[base, m] : S().mappings)
    if (m->function == function) ++n;
  return n;
}

}  // namespace kxkernel

using namespace kxkernel;

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "MmMapIoSpace");
  if (numberOfBytes == 0) return nullptr;
  const auto start = static_cast<ULONGLONG>(physicalAddress.QuadPart);
  Window found{};
  {
    kxplat::PlainLock g(S().lock);
    // The range must lie wholly inside one window; if several hold it, the last one placed wins.
    for (const Window &w : S().windows)
      if (start >= w.physical && start + numberOfBytes <= w.physical + w.length) found = w;
  }
  if (!found.function) {
    ReportFault(Fault::IoSpace, "MmMapIoSpace of %lu bytes at physical 0x%llX, which no device window holds",
                static_cast<unsigned long>(numberOfBytes), static_cast<unsigned long long>(start));
    return nullptr;
  }
  // An address range of our own that nothing may touch directly.
  const SIZE_T reserved = (numberOfBytes + PAGE_SIZE - 1) & ~static_cast<SIZE_T>(PAGE_SIZE - 1);
  // With 4096-byte pages, 5000 bytes reserve 8192, but length stays 5000, so an access beyond that
  // is still reported.
  void *p = MapHostPages(reserved, PROT_NONE);
  if (!p) return nullptr;
  auto m = std::make_shared<Mapping>();
  m->base = static_cast<UCHAR *>(p);
  m->length = numberOfBytes;
  m->reserved = reserved;
  m->function = found.function;
  m->bar = found.bar;
  m->offset = static_cast<ULONG>(start - found.physical);
  kxplat::PlainLock g(S().lock);
  S().mappings[reinterpret_cast<ULONG_PTR>(p)] = m;
  return p;
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "MmUnmapIoSpace");
  // Keeps the mapping alive past the erase, since its base and reserved size are needed after the
  // lock is released.
  std::shared_ptr<Mapping> m;
  {
    kxplat::PlainLock g(S().lock);
    auto it = S().mappings.find(reinterpret_cast<ULONG_PTR>(baseAddress));
    if (it == S().mappings.end()) {
      ReportFault(Fault::IoSpace, "MmUnmapIoSpace of %p, which is not a mapped window", baseAddress);
      return;
    }
    m = it->second;
    if (m->length != numberOfBytes)
      ReportFault(Fault::IoSpace, "window %p of %lu bytes unmapped as %lu bytes", baseAddress,
                  static_cast<unsigned long>(m->length), static_cast<unsigned long>(numberOfBytes));
    if (m->inFlight)
      ReportFault(Fault::IoSpace, "window %p unmapped while a register access on it is in progress", baseAddress);
    S().mappings.erase(it);
  }
  // Kept reserved: a stale pointer must not land in a later mapping.
  RetireHostRange(m->base, m->reserved);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR *reg) { return static_cast<UCHAR>(Read(reg, 1)); }
USHORT READ_REGISTER_USHORT(volatile USHORT *reg) { return static_cast<USHORT>(Read(reg, 2)); }
ULONG READ_REGISTER_ULONG(volatile ULONG *reg) { return Read(reg, 4); }
void WRITE_REGISTER_UCHAR(volatile UCHAR *reg, UCHAR value) { Write(reg, 1, value); }
void WRITE_REGISTER_USHORT(volatile USHORT *reg, USHORT value) { Write(reg, 2, value); }
void WRITE_REGISTER_ULONG(volatile ULONG *reg, ULONG value) { Write(reg, 4, value); }
