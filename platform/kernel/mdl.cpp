/*
 * Describes buffers by the physical frames behind their pages, and hands out page-grained
 * non-cached memory. A descriptor is allocated, its pages are locked (which takes a hold on each
 * frame), perhaps mapped, then unlocked and freed; its flags record the stage, and calls out of
 * order are reported as faults. Memory that already has frames skips the lock and goes through
 * MmBuildMdlForNonPagedPool instead. Non-cached blocks hold their frames from allocation to free
 * and are tracked in a locked table of their own.
 */
#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kmdl.h"
#include "kpool.h"
#include "kprocess.h"
#include "kprocess_internal.h"
#include "kviolation.h"
#include "sync.h"

namespace {

constexpr ULONG kMdlTag = kxkernel::PoolTag("Mdl ");
constexpr ULONG kLargestMdlRange = 64u << 20;

struct NonCached {
  kxplat::PlainMutex lock;
  std::unordered_map<void *, SIZE_T> blocks KX_GUARDED_BY(lock);  // base -> bytes asked for
};

NonCached &N() {
  static NonCached *n = new NonCached;  // lives until the process ends
  return *n;
}

// Counts pages touched, not bytes divided by the page size: 32 bytes at offset 0xFF0 span two
// pages.
ULONG PageCount(PMDL mdl) { return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount); }

UCHAR *PageAddress(PMDL mdl, ULONG i) { return reinterpret_cast<UCHAR *>(reinterpret_cast<ULONG_PTR>(mdl->StartVa) + i * PAGE_SIZE); }

SIZE_T RoundToPages(SIZE_T n) { return (n + PAGE_SIZE - 1) & ~static_cast<SIZE_T>(PAGE_SIZE - 1); }

}  // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp) {
  kxkernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  if (length == 0 || length > kLargestMdlRange) return nullptr;
  const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtualAddress, length);
  // The frame numbers follow the header in the same block, one for each page spanned, so the range
  // cannot grow after allocation.
  const SIZE_T size = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
  auto *mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, size, kMdlTag));
  if (!mdl) return nullptr;
  std::memset(mdl, 0, size);
  // The field is a signed 16-bit number, so it stops at 0x7FFF for a long range; take the array's
  // extent from the page count instead.
  mdl->Size = static_cast<CSHORT>(size > 0x7FFF ? 0x7FFF : size);
  mdl->StartVa = PAGE_ALIGN(virtualAddress);
  mdl->ByteOffset = BYTE_OFFSET(virtualAddress);
  mdl->ByteCount = length;
  // Only a primary buffer's descriptor is stored in the request; for a secondary one the returned
  // pointer is the caller's only link to it.
  if (irp && !secondaryBuffer) irp->MdlAddress = mdl;
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  if (mdl->MdlFlags & MDL_PAGES_LOCKED)
    kxkernel::ReportFault(kxkernel::Fault::LockedPages, "descriptor %p freed while its %u pages are locked",
                          static_cast<void *>(mdl), PageCount(mdl));
  ExFreePoolWithTag(mdl, kMdlTag);
}

// Raises with the locked flag still clear when the probe or the holds fail, so the caller can free
// the descriptor but must not unlock it. Kernel-mode callers get no probe and leave no process
// recorded.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL)
    kxkernel::ReportFault(kxkernel::Fault::UserMemory, "MmProbeAndLockPages called at interrupt level %u",
                          KeGetCurrentIrql());
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) {
    kxkernel::ReportFault(kxkernel::Fault::LockedPages, "descriptor %p locked twice", static_cast<void *>(mdl));
    return;
  }
  const ULONG address = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl)));
  kxkernel::Process *process = nullptr;
  if (accessMode == UserMode) {
    process = kxkernel::CurrentProcess();
    // A device that only reads the buffer needs it readable; the other operations may store into
    // it and need write access too.
    const auto need = operation == IoReadAccess ? kxkernel::Access::Read : kxkernel::Access::ReadWrite;
    if (!process || !kxkernel::UserRangeAllows(*process, address, mdl->ByteCount, need))
      ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  }
  const ULONG pages = PageCount(mdl);
  PFN_NUMBER *frames = MmGetMdlPfnArray(mdl);
  // HoldFrames gives back the holds it took when it fails part way, but may have stored some
  // numbers already; the array is cleared so that no stale frame stays in it.
  if (!kxkernel::HoldFrames(mdl->StartVa, pages, frames)) {
    std::memset(frames, 0, pages * sizeof *frames);
    ExRaiseStatus(STATUS_WORKING_SET_QUOTA);
  }
  mdl->Process = process;
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl) {
  kxkernel::CheckIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages");
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
    kxkernel::ReportFault(kxkernel::Fault::LockedPages, "MmUnlockPages of descriptor %p, whose pages are not locked",
                          static_cast<void *>(mdl));
    return;
  }
  const ULONG pages = PageCount(mdl);
  // Drops one hold per page; a page that another descriptor also locked keeps its frame until the
  // last hold goes.
  kxkernel::DropFrames(mdl->StartVa, pages);
  // The system mapping ends together with the lock, so a separate MmUnmapLockedPages beforehand is
  // optional.
  mdl->MdlFlags &= static_cast<CSHORT>(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
  mdl->MappedSystemVa = nullptr;
  mdl->Process = nullptr;
}

// Looks the frames up without taking holds, so the memory's owner must keep them held while the
// descriptor is in use, and MmUnlockPages does not apply to it. A page without a frame is reported
// and left as 0 in the array.
void MmBuildMdlForNonPagedPool(PMDL mdl) {
  const ULONG pages = PageCount(mdl);
  PFN_NUMBER *frames = MmGetMdlPfnArray(mdl);
  for (ULONG i = 0; i < pages; ++i) {
    frames[i] = kxkernel::FrameOfPage(PageAddress(mdl, i));
    if (frames[i] == 0)
      kxkernel::ReportFault(kxkernel::Fault::PhysicalMemory,
                            "MmBuildMdlForNonPagedPool over %p: page %u is no resident memory with a frame",
                            MmGetMdlVirtualAddress(mdl), i);
  }
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, MM_PAGE_PRIORITY priority) {
  // Repeated calls return the same address, and a non-paged descriptor has had its address since
  // it was built; neither needs the locked flag.
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
    kxkernel::ReportFault(kxkernel::Fault::LockedPages, "mapping descriptor %p, whose pages are not locked",
                          static_cast<void *>(mdl));
    return nullptr;
  }
  if (accessMode != KernelMode) {
    kxkernel::ReportFault(kxkernel::Fault::Object, "mapping locked pages into user space is not supported");
    return nullptr;
  }
  // The locked pages stay where they are; their own addresses serve as the
  // system mapping for as long as the lock holds.
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return mdl->MappedSystemVa;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority) {
  return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, priority);
}

// Ends the mapping only; the pages stay locked. A descriptor from MmBuildMdlForNonPagedPool never
// gets the mapped flag there, so unmapping it is reported.
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
  if (!(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) || baseAddress != mdl->MappedSystemVa) {
    kxkernel::ReportFault(kxkernel::Fault::LockedPages, "MmUnmapLockedPages of %p, which descriptor %p does not map",
                          baseAddress, static_cast<void *>(mdl));
    return;
  }
  mdl->MdlFlags &= static_cast<CSHORT>(~MDL_MAPPED_TO_SYSTEM_VA);
  mdl->MappedSystemVa = nullptr;
}

PVOID MmAllocateNonCachedMemory(SIZE_T numberOfBytes) {
  kxkernel::CheckIrqlAtMost(PASSIVE_LEVEL, "MmAllocateNonCachedMemory");
  if (numberOfBytes == 0 || numberOfBytes > 0x10000000) return nullptr;
  const SIZE_T bytes = RoundToPages(numberOfBytes);
  void *base = kxkernel::MapHostPages(bytes, PROT_READ | PROT_WRITE);
  if (!base) return nullptr;
  // Fresh host pages are zero; the fill keeps a caller from relying on that.
  std::memset(base, 0xCD, bytes);
  // The frames last as long as the block, so it has physical addresses at once without a
  // descriptor.
  if (!kxkernel::HoldFrames(base, static_cast<ULONG>(bytes / PAGE_SIZE), nullptr)) {
    kxkernel::UnmapHostPages(base, bytes);
    return nullptr;
  }
  kxplat::PlainLock g(N().lock);
  N().blocks[base] = numberOfBytes;
  return base;
}

void MmFreeNonCachedMemory(PVOID baseAddress, SIZE_T numberOfBytes) {
  kxkernel::CheckIrqlAtMost(PASSIVE_LEVEL, "MmFreeNonCachedMemory");
  {
    kxplat::PlainLock g(N().lock);
    auto it = N().blocks.find(baseAddress);
    if (it == N().blocks.end()) {
      kxkernel::ReportFault(kxkernel::Fault::Pool, "MmFreeNonCachedMemory of %p, which is no non-cached block",
                            baseAddress);
      return;
    }
    // Sizes are compared in whole pages: a block of 5000 bytes may be freed as 8192, but 9000 is
    // reported.
    if (RoundToPages(it->second) != RoundToPages(numberOfBytes))
      kxkernel::ReportFault(kxkernel::Fault::Pool, "non-cached block %p of %lu bytes freed as %lu bytes", baseAddress,
                            static_cast<unsigned long>(it->second), static_cast<unsigned long>(numberOfBytes));
    // The recorded size wins over the caller's, so exactly the frames held at allocation are
    // dropped.
    numberOfBytes = it->second;
    N().blocks.erase(it);
  }
  const SIZE_T bytes = RoundToPages(numberOfBytes);
  // Frames go before the range turns inaccessible, so a late physical access finds no holder and
  // is reported instead of touching revoked memory.
  kxkernel::DropFrames(baseAddress, static_cast<ULONG>(bytes / PAGE_SIZE));
  // Kept inaccessible for a while, so a stale pointer into it crashes.
  kxkernel::RetireHostRange(baseAddress, bytes);
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress) {
  PHYSICAL_ADDRESS pa;
  const PFN_NUMBER frame = kxkernel::FrameOfPage(PAGE_ALIGN(baseAddress));
  // Frame 0x100 and offset 0x234 give 0x100234; a page that holds no frame gives 0. The frame is
  // widened before the shift so high bits survive.
  pa.QuadPart = frame ? (static_cast<LONGLONG>(frame) << PAGE_SHIFT) + BYTE_OFFSET(baseAddress) : 0;
  return pa;
}

namespace kxkernel {

// A freed block leaves this count at once, even while its address range is still kept in reserve.
LONG NonCachedBlocks() {
  kxplat::PlainLock g(N().lock);
  return static_cast<LONG>(N().blocks.size());
}

}  // namespace kxkernel
