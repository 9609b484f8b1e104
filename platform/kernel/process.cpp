/*
 * Models user processes whose addresses are real host addresses, each with a page-by-page record
 * of what the process may do. Allocate, Protect and Free maintain the ranges; Read, Write and the
 * probes check them before user memory is used. The current process is a per-thread pointer that
 * Scope sets and SystemContext clears, and ProbeForRead and ProbeForWrite judge an address against
 * it, raising a status as a C++ exception when it fails. Exit runs down the I/O first and only
 * then gives up the memory. Each process guards its ranges with its own lock.
 */
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kphysmem.h"
#include "kprocess.h"
#include "kprocess_internal.h"
#include "kviolation.h"
#include "sync.h"

namespace kxkernel {

namespace {

// Null means no process context, and a probe of nonzero length then fails.
thread_local Process *tCurrent = nullptr;
// Ids are 0x100, 0x104, 0x108 and so on, and are not reused when a process exits.
std::atomic<ULONG> gNextId{0x100};

struct Range {
  UCHAR *reservation;  // guard page, the pages, guard page
  SIZE_T reserved;
  ULONG base;          // first page the process may use
  ULONG length;        // whole pages
  // One entry per usable page, guard pages not included, so index 0 is the page at base.
  std::vector<Access> pages;
};

int HostProtection(Access a) {
  // Pages without access are inaccessible for real, so a stray direct
  // touch crashes at once; read-only pages stay writable for the host
  // (the layer's probes enforce the access), since the process itself may
  // write them after changing their protection.
  return a == Access::None ? PROT_NONE : PROT_READ | PROT_WRITE;
}

}  // namespace

struct Process::State {
  mutable kxplat::PlainMutex lock;
  ULONG id;
  std::string name;
  bool exited KX_GUARDED_BY(lock) = false;
  std::vector<Range> ranges KX_GUARDED_BY(lock);
  std::unique_ptr<ProcessIo> io;

  // The range holding [address, address + length), or null.
  const Range *Find(ULONG address, ULONG length) const KX_REQUIRES(lock) {
    // The end is computed in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits and
    // could seem to fit.
    const ULONGLONG end = static_cast<ULONGLONG>(address) + length;
    for (const Range &r : ranges)
      if (address >= r.base && end <= static_cast<ULONGLONG>(r.base) + r.length) return &r;
    return nullptr;
  }
  Range *Find(ULONG address, ULONG length) KX_REQUIRES(lock) {
    return const_cast<Range *>(static_cast<const State *>(this)->Find(address, length));
  }
};

ProcessIo &IoOf(Process &process) { return *process.Internal().io; }

// The whole span must lie in a single range; two neighbouring ranges don't add up. An empty span
// is allowed at any address, even after the exit.
bool UserRangeAllows(const Process &process, ULONG address, ULONG length, Access need) {
  if (length == 0) return true;
  auto &s = const_cast<Process &>(process).Internal();
  kxplat::PlainLock g(s.lock);
  if (s.exited) return false;
  const Range *r = s.Find(address, length);
  if (!r) return false;
  const ULONG first = (address - r->base) >> PAGE_SHIFT;
  // Uses the last byte, not the end, so a span that stops at a page boundary doesn't pull in the
  // next page. With 4 KB pages, 8 bytes at base + 0xFFC touch pages 0 and 1, while 4 bytes there
  // touch page 0 alone.
  const ULONG last = (address + length - 1 - r->base) >> PAGE_SHIFT;
  for (ULONG p = first; p <= last; ++p) {
    const Access a = r->pages[p];
    if (a == Access::None || (need == Access::ReadWrite && a != Access::ReadWrite)) return false;
  }
  return true;
}

Process::Process(const std::string &name) : state_(std::make_unique<State>()) {
  state_->id = gNextId.fetch_add(4);
  state_->name = name;
  state_->io = std::make_unique<ProcessIo>();
}

// The process's I/O part goes with its state, after the exit.
Process::~Process() { Exit(); }

ULONG Process::Id() const { return state_->id; }
const std::string &Process::Name() const { return state_->name; }

// Scopes nest by remembering the pointer they replace, so they must end in reverse order on the
// thread that made them.
Process::Scope::Scope(Process &p) : previous_(tCurrent) { tCurrent = &p; }
Process::Scope::~Scope() { tCurrent = previous_; }

Process *CurrentProcess() { return tCurrent; }

SystemContext::SystemContext() : previous_(tCurrent) { tCurrent = nullptr; }
SystemContext::~SystemContext() { tCurrent = previous_; }

// Returns the first usable address, or 0 on failure. With 4 KB pages, 5000 bytes become 2 pages,
// and 4 are reserved so that an inaccessible one lies on each side. A mapping whose protection
// can't be set is undone before returning.
ULONG Process::Allocate(ULONG length, Access access) {
  if (length == 0) return 0;
  kxplat::PlainLock g(state_->lock);
  if (state_->exited) return 0;
  const SIZE_T pages = (static_cast<SIZE_T>(length) + PAGE_SIZE - 1) / PAGE_SIZE;
  const SIZE_T reserved = (pages + 2) * PAGE_SIZE;
  void *p = MapHostPages(reserved, PROT_NONE);
  if (!p) return 0;
  auto *reservation = static_cast<UCHAR *>(p);
  if (access != Access::None && mprotect(reservation + PAGE_SIZE, pages * PAGE_SIZE, HostProtection(access)) != 0) {
    UnmapHostPages(p, reserved);
    return 0;
  }
  Range r;
  r.reservation = reservation;
  r.reserved = reserved;
  // Process addresses have 32 bits, so the mapping has to lie below 4 GB for this cast to keep the
  // address.
  r.base = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(reservation + PAGE_SIZE));
  r.length = static_cast<ULONG>(pages * PAGE_SIZE);
  r.pages.assign(pages, access);
  state_->ranges.push_back(std::move(r));
  return state_->ranges.back().base;
}

// The address must be page-aligned, but the length is rounded up: a length of 1 changes the whole
// page.
bool Process::Protect(ULONG address, ULONG length, Access access) {
  kxplat::PlainLock g(state_->lock);
  if (length == 0 || (address & (PAGE_SIZE - 1))) return false;
  Range *r = state_->Find(address, length);
  if (!r) return false;
  const ULONG first = (address - r->base) >> PAGE_SHIFT;
  const ULONG count = (length + PAGE_SIZE - 1) >> PAGE_SHIFT;
  if (first + count > r->pages.size()) return false;
  for (ULONG p = first; p < first + count; ++p) r->pages[p] = access;
  mprotect(reinterpret_cast<void *>(static_cast<ULONG_PTR>(address)), count * PAGE_SIZE, HostProtection(access));
  return true;
}

namespace {

// Pages of a range still locked by a driver when it goes: the frames are
// taken back (so a later DMA into them is a physical-memory fault rather
// than a write into revoked memory) and the fault is reported.
void ReclaimLockedPages(const std::string &name, ULONG id, const Range &r) {
  ULONG locked = 0;
  for (ULONG off = 0; off < r.length; off += PAGE_SIZE) {
    void *page = reinterpret_cast<void *>(static_cast<ULONG_PTR>(r.base + off));
    // A page may be locked several times, so frames are dropped until none is left, and each one
    // counts as a lock.
    while (FrameOfPage(page) != 0) {
      DropFrame(page);
      ++locked;
    }
  }
  if (locked)
    ReportFault(Fault::LockedPages, "process %s (%u) gives up memory at 0x%08X with %u page locks still held",
                name.c_str(), id, r.base, locked);
}

}  // namespace

// Accepts only the exact address Allocate returned. The range is moved out under the lock, so no
// other call can find it while its pages are reclaimed and retired with the lock released.
bool Process::Free(ULONG address) {
  Range r;
  {
    kxplat::PlainLock g(state_->lock);
    auto it = state_->ranges.begin();
    while (it != state_->ranges.end() && it->base != address) ++it;
    if (it == state_->ranges.end()) return false;
    r = std::move(*it);
    state_->ranges.erase(it);
  }
  ReclaimLockedPages(state_->name, state_->id, r);
  RetireHostRange(r.reservation, r.reserved);
  return true;
}

// Refuses only pages without access, so read-only pages can be filled through here. All pages are
// checked before the copy, so a refused write changes nothing.
bool Process::Write(ULONG address, const void *data, ULONG length) {
  kxplat::PlainLock g(state_->lock);
  if (length == 0) return true;
  if (state_->exited || !state_->Find(address, length)) return false;
  const Range *r = state_->Find(address, length);
  const ULONG first = (address - r->base) >> PAGE_SHIFT;
  const ULONG last = (address + length - 1 - r->base) >> PAGE_SHIFT;
  for (ULONG p = first; p <= last; ++p)
    if (r->pages[p] == Access::None) return false;
  std::memcpy(reinterpret_cast<void *>(static_cast<ULONG_PTR>(address)), data, length);
  return true;
}

bool Process::Read(ULONG address, void *data, ULONG length) const {
  kxplat::PlainLock g(state_->lock);
  if (length == 0) return true;
  if (state_->exited) return false;
  const Range *r = state_->Find(address, length);
  if (!r) return false;
  const ULONG first = (address - r->base) >> PAGE_SHIFT;
  const ULONG last = (address + length - 1 - r->base) >> PAGE_SHIFT;
  for (ULONG p = first; p <= last; ++p)
    if (r->pages[p] == Access::None) return false;
  std::memcpy(data, reinterpret_cast<const void *>(static_cast<ULONG_PTR>(address)), length);
  return true;
}

// Tries the stronger access first. One read-only page in an otherwise writable span makes the
// answer Read, and one page without access makes it None.
Access Process::AccessOf(ULONG address, ULONG length) const {
  if (UserRangeAllows(*this, address, length, Access::ReadWrite)) return Access::ReadWrite;
  if (UserRangeAllows(*this, address, length, Access::Read)) return Access::Read;
  return Access::None;
}

void Process::Exit() {
  {
    kxplat::PlainLock g(state_->lock);
    if (state_->exited) return;
  }
  // Requests and handles go first, in the process's own context, as the
  // system runs them down when the last thread ends.
  {
    // The lock is free and the process not yet marked as exited, so code run here can still probe
    // and use its memory.
    Scope acting(*this);
    RunDownProcessIo(*this);
  }
  std::vector<Range> ranges;
  {
    kxplat::PlainLock g(state_->lock);
    state_->exited = true;
    // Swapping the ranges out leaves the process empty at once, and the slow work on them runs
    // without the lock.
    ranges.swap(state_->ranges);
  }
  for (const Range &r : ranges) {
    ReclaimLockedPages(state_->name, state_->id, r);
    RetireHostRange(r.reservation, r.reserved);
  }
}

bool Process::Exited() const {
  kxplat::PlainLock g(state_->lock);
  return state_->exited;
}

}  // namespace kxkernel

void ExRaiseStatus(NTSTATUS status) { throw SehException(status); }

namespace {

// An empty probe passes before any other check. The alignment must be a power of two for the mask
// to work: with 4, address 0x1002 leaves 2 and raises. Alignment is judged before access, so a bad
// address that is also misaligned raises the alignment status.
void Probe(const volatile void *address, SIZE_T length, ULONG alignment, kxkernel::Access need, const char *what) {
  if (length == 0) return;
  if (KeGetCurrentIrql() > APC_LEVEL)
    kxkernel::ReportFault(kxkernel::Fault::UserMemory, "%s called at interrupt level %u", what, KeGetCurrentIrql());
  const auto a = reinterpret_cast<ULONG_PTR>(address);
  if (alignment > 1 && (a & (alignment - 1))) ExRaiseStatus(static_cast<NTSTATUS>(0x80000002));  // misaligned
  kxkernel::Process *p = kxkernel::CurrentProcess();
  // The length is compared with 32 bits before the cast, which would otherwise cut a huge length
  // down to a small one.
  if (!p || length > 0xFFFFFFFFu || !kxkernel::UserRangeAllows(*p, static_cast<ULONG>(a), static_cast<ULONG>(length), need))
    ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

}  // namespace

void ProbeForRead(const volatile void *address, SIZE_T length, ULONG alignment) {
  Probe(address, length, alignment, kxkernel::Access::Read, "ProbeForRead");
}

void ProbeForWrite(volatile void *address, SIZE_T length, ULONG alignment) {
  Probe(address, length, alignment, kxkernel::Access::ReadWrite, "ProbeForWrite");
}
