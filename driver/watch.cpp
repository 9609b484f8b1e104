// The per-process watch requests (function 41) that end with their
// process, and the clean-up that runs then.
#include "pcivyra.h"

namespace {

// The driver-object extension's identifier.
int gExtensionId;

VYRA_DRIVER_EXTENSION *ExtensionOf(PDRIVER_OBJECT driver) {
  return static_cast<VYRA_DRIVER_EXTENSION *>(IoGetDriverObjectExtension(driver, &gExtensionId));
}

}  // namespace

NTSTATUS InitWatchList(PDRIVER_OBJECT driver) {
  PVOID memory = nullptr;
  if (!NT_SUCCESS(IoAllocateDriverObjectExtension(driver, &gExtensionId, sizeof(VYRA_DRIVER_EXTENSION), &memory)))
    return STATUS_NO_MEMORY;
  auto *ext = static_cast<VYRA_DRIVER_EXTENSION *>(memory);
  ext->head = nullptr;
  ext->lookaside = static_cast<NPAGED_LOOKASIDE_LIST *>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(NPAGED_LOOKASIDE_LIST), VYRA_POOL_TAG));
  if (!ext->lookaside) return STATUS_NO_MEMORY;
  ExInitializeNPagedLookasideList(ext->lookaside, nullptr, nullptr, 0, sizeof(VYRA_WATCH_ENTRY), VYRA_POOL_TAG, 0);
  return STATUS_SUCCESS;
}

void DeleteWatchList(PDRIVER_OBJECT driver) {
  VYRA_DRIVER_EXTENSION *ext = ExtensionOf(driver);
  if (!ext) return;
  // Entries of requests that were never cancelled go with the list.
  while (ext->head) {
    VYRA_WATCH_ENTRY *e = ext->head;
    ext->head = e->next;
    ExFreeToNPagedLookasideList(ext->lookaside, e);
  }
  if (ext->lookaside) {
    ExDeleteNPagedLookasideList(ext->lookaside);
    ExFreePoolWithTag(ext->lookaside, VYRA_POOL_TAG);
  }
  ext->lookaside = nullptr;
  ext->head = nullptr;
}

NTSTATUS AddWatchRequest(PDRIVER_OBJECT driver, PIRP request, ULONG processId) {
  VYRA_DRIVER_EXTENSION *ext = ExtensionOf(driver);
  if (!ext || !ext->lookaside) return STATUS_UNSUCCESSFUL;
  auto *e = static_cast<VYRA_WATCH_ENTRY *>(ExAllocateFromNPagedLookasideList(ext->lookaside));
  if (!e) return STATUS_NO_MEMORY;
  e->request = request;
  e->processId = processId;
  e->next = nullptr;
  VYRA_WATCH_ENTRY **tail = &ext->head;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return STATUS_SUCCESS;
}

NTSTATUS RemoveWatchRequest(PDRIVER_OBJECT driver, PIRP request, ULONG *processId) {
  *processId = 0;
  VYRA_DRIVER_EXTENSION *ext = ExtensionOf(driver);
  if (!ext) return STATUS_UNSUCCESSFUL;
  for (VYRA_WATCH_ENTRY **p = &ext->head; *p; p = &(*p)->next) {
    if ((*p)->request != request) continue;
    VYRA_WATCH_ENTRY *e = *p;
    *p = e->next;
    *processId = e->processId;
    ExFreeToNPagedLookasideList(ext->lookaside, e);
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS FindWatchRequest(PDRIVER_OBJECT driver, ULONG processId, PIRP *request) {
  *request = nullptr;
  VYRA_DRIVER_EXTENSION *ext = ExtensionOf(driver);
  if (!ext) return STATUS_UNSUCCESSFUL;
  for (VYRA_WATCH_ENTRY *e = ext->head; e; e = e->next)
    if (e->processId == processId) {
      *request = e->request;
      return STATUS_SUCCESS;
    }
  return STATUS_UNSUCCESSFUL;
}

void WatchCancelRoutine(PDEVICE_OBJECT device, PIRP request) {
  ULONG processId = 0;
  const NTSTATUS found = RemoveWatchRequest(VyraData.driverObject, request, &processId);
  IoReleaseCancelSpinLock(request->CancelIrql);
  if (NT_SUCCESS(found)) CleanupProcess(processId);
  request->IoStatus.Status = STATUS_CANCELLED;
  request->IoStatus.Information = 0;
  IoCompleteRequest(request, IO_NO_INCREMENT);
}

namespace {

// The device of a board index, while it exists.
VYRA_DEVICE_EXTENSION *DeviceOfBoard(ULONG index) {
  for (VYRA_DEVICE_EXTENSION *ext : VyraData.instanceDevices)
    if (ext && ext->BoardIndex == index) return ext;
  return nullptr;
}

// What the process left on one board: its acquisition is stopped (the stop
// of function 10) before the memory it runs into is unlocked, then its
// memory slots and the serial transfer that maps its buffer go.
void CleanupBoard(VYRA_BOARD *board, ULONG processId) {
  if (board->acqOwner == processId) StopAcquisition(board);
  ForgetChainsOf(board, processId);
  for (ULONG slot = 0; slot < kVyraMemorySlots; ++slot)
    if (board->memorySlots[slot].inUse && board->memorySlots[slot].owner == processId)
      UnlockMemorySlot(board, slot, processId);
  SerialReleaseTransfers(board, processId);
}

}  // namespace

// Idempotent: a second run for the same process finds nothing. Boards are
// worked on only while their device keeps their record and windows (the
// request is counted, so a stop or removal waits for it); a board that
// stops or goes releases its memory slots and transfers itself.
void CleanupProcess(ULONG processId) {
  if (processId == 0) return;
  for (LONG i = 0; i < VyraData.boardCount && i < static_cast<LONG>(kVyraBoards); ++i) {
    VYRA_DEVICE_EXTENSION *ext = DeviceOfBoard(static_cast<ULONG>(i));
    if (!ext || !AcquireIoIfBoardStands(ext)) continue;
    VYRA_BOARD *board = &VyraData.boards[i];
    if (board->initialized) CleanupBoard(board, processId);
    ReleaseIo(ext);
  }
  VYRA_BUFFER_TABLES &t = VyraData.tables;
  for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) {
    const VYRA_BUFFER_SLOT &s = t.slots[i];
    if (s.owner == processId && s.locked) UnlockBuffer(processId, s.userAddress, s.tag);
    const VYRA_REGION_LOCK &r = t.regionLocks[i];
    if (r.owner == processId) UnlockRegion2(processId, r.region2Address, r.tag);
  }
}
