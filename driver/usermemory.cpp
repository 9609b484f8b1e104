// Locking a process's memory for the boards, mapping it into system space,
// and the page lists the DMA chains are built from.
#include "pcivyra.h"

ULONG ExceptionFilter(NTSTATUS code) {
  if (code == STATUS_ACCESS_VIOLATION)
    VYRA_TRACE(DBG_TRACE, "ACCESS VIOLATION - Cannot ProbeAndLock Input Buffer!\n");
  else if (code == STATUS_WORKING_SET_QUOTA)
    VYRA_TRACE(DBG_TRACE, "Overflowed working set - Cannot ProbeAndLock Input Buffer!\n");
  else
    VYRA_TRACE(DBG_TRACE, "Unknown Exception - (0x%x)!\n", static_cast<unsigned>(code));
  return 1;  // the handler runs
}

PMDL LockUserPages(ULONG address, ULONG length, LOCK_OPERATION operation, LONG *result) {
  *result = VYRA_NO_RESOURCES;
  PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)), length, FALSE, FALSE, nullptr);
  if (!mdl) return nullptr;
  try {
    MmProbeAndLockPages(mdl, UserMode, operation);
  } catch (const SehException &e) {
    ExceptionFilter(e.Code());
    IoFreeMdl(mdl);
    *result = VYRA_LOCK_FAILED;
    return nullptr;
  }
  *result = 0;
  return mdl;
}

void UnlockUserPages(PMDL mdl) {
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
}

PUCHAR MapUserRegion(ULONG address, ULONG length, VYRA_VIEW *view, LOCK_OPERATION operation) {
  RtlZeroMemory(view, sizeof *view);
  view->userAddress = address;
  view->length = length;
  LONG result;
  PMDL mdl = LockUserPages(address, length, operation, &result);
  if (!mdl) {
    RtlZeroMemory(view, sizeof *view);
    return nullptr;
  }
  // The descriptor's own mapping when it has one (or describes non-paged
  // memory), else a new one in system space.
  auto *system = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  if (!system) {
    UnlockUserPages(mdl);
    RtlZeroMemory(view, sizeof *view);
    return nullptr;
  }
  view->mdl = mdl;
  view->systemAddress = system;
  return system;
}

void UnmapUserRegion(VYRA_VIEW *view) {
  // Unlocking the pages also ends their system mapping.
  if (view->mdl) UnlockUserPages(view->mdl);
  RtlZeroMemory(view, sizeof *view);
}

namespace {

ULONG PhysicalOfPage(PMDL mdl, ULONG page) {
  return static_cast<ULONG>(MmGetMdlPfnArray(mdl)[page] << PAGE_SHIFT);
}

}  // namespace

void BuildBufferPageList(PMDL mdl, PULONG list, ULONG entries) {
  const ULONG offset = MmGetMdlByteOffset(mdl);
  ULONG remaining = MmGetMdlByteCount(mdl);
  for (ULONG page = 0; page < entries && remaining; ++page) {
    const ULONG start = page == 0 ? offset : 0;
    const ULONG bytes = remaining < PAGE_SIZE - start ? remaining : PAGE_SIZE - start;
    list[2 * page] = PhysicalOfPage(mdl, page) + start;
    list[2 * page + 1] = bytes;
    remaining -= bytes;
  }
}

// Every entry is a whole page: a tail shorter than a page is not listed,
// so the board never writes past the region's last listed page.
void BuildRegionPageList(PMDL mdl, PULONG list, ULONG pages) {
  for (ULONG page = 0; page < pages; ++page) {
    list[2 * page] = PhysicalOfPage(mdl, page);
    list[2 * page + 1] = PAGE_SIZE;
  }
}
