// Memory descriptor lists and non-cached memory. A descriptor lists the
// frames (kphysmem.h) of the pages of a virtual range; locking user pages
// gives each page a frame for as long as the lock holds. Non-cached memory
// is page-aligned kernel memory whose pages hold frames from allocation to
// free.
#pragma once

#include "kio.h"
#include "kphysmem.h"
#include "ktypes.h"

struct MDL {
  MDL *Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID Process;  // the layer's process record of locked user pages
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned start
  ULONG ByteCount;
  ULONG ByteOffset;
  // PFN_NUMBER frames follow, one per page spanned.
};
using PMDL = MDL *;

constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

enum LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority, NormalPagePriority = 16, HighPagePriority = 32 };

inline PFN_NUMBER *MmGetMdlPfnArray(PMDL mdl) { return reinterpret_cast<PFN_NUMBER *>(mdl + 1); }
// Computed as an address, not by pointer arithmetic: a range in the first
// page of the address space has a null page start.
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) {
  return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

// A descriptor for the range (no frames yet); null for a length of 0 or
// beyond 64 MB, or when the pool is out.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);
// Freeing a descriptor whose pages are still locked is a locked-pages fault.
void IoFreeMdl(PMDL mdl);

// Locks the pages and fills in their frames. For UserMode the range must be
// the current process's memory with the access asked; otherwise the call
// raises STATUS_ACCESS_VIOLATION (SehException) and locks nothing. Above
// passive level this is a user-memory fault.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
// Fills in the frames of non-cached memory (which holds them already).
void MmBuildMdlForNonPagedPool(PMDL mdl);
// A system address for the locked pages (the pages' own addresses here).
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority);
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, MM_PAGE_PRIORITY priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);

PVOID MmAllocateNonCachedMemory(SIZE_T numberOfBytes);
// The size must be the one allocated.
void MmFreeNonCachedMemory(PVOID baseAddress, SIZE_T numberOfBytes);
// The physical address of a byte of non-cached memory or of a locked page;
// 0 when its page has no frame.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress);

namespace kxkernel {

// Non-cached blocks allocated and not freed.
LONG NonCachedBlocks();

}  // namespace kxkernel
