// The board's memory slots (functions 15 and 16): regions of a process's
// memory locked for the board's on-board memory transfers and mapped into
// system space.
#include "pcivyra.h"

namespace {

ULONG Word(const UCHAR *input, ULONG i) {
  ULONG w;
  RtlCopyMemory(&w, input + 4 * i, 4);
  return w;
}

void PutWord(UCHAR *output, ULONG i, ULONG value) { RtlCopyMemory(output + 4 * i, &value, 4); }

// Clears a slot; it is free again (inUse 0) last, under the lock, so a new
// claim never meets a slot that is still being cleared.
void FreeMemorySlot(VYRA_MEMORY_SLOT &m) {
  m.address = 0;
  m.length = 0;
  m.firstPhysical = 0;
  m.pageCount = 0;
  m.mdl = nullptr;
  m.owner = 0;
  m.pageList = nullptr;
  m.sgBlock = nullptr;
  RtlZeroMemory(&m.view, sizeof m.view);
  KIRQL irql;
  KeAcquireSpinLock(&VyraData.globalLock, &irql);
  m.inUse = 0;
  KeReleaseSpinLock(&VyraData.globalLock, irql);
}

LONG LockMemorySlot(VYRA_BOARD *board, ULONG address, ULONG length, ULONG *slot) {
  // The claim is made under the lock, so two requests never take one slot.
  ULONG i = 0;
  {
    KIRQL irql;
    KeAcquireSpinLock(&VyraData.globalLock, &irql);
    while (i < kVyraMemorySlots && board->memorySlots[i].inUse) ++i;
    if (i == kVyraMemorySlots) {
      KeReleaseSpinLock(&VyraData.globalLock, irql);
      return VYRA_NO_SLOT;
    }
    board->memorySlots[i].inUse = 1;
    board->memorySlots[i].owner = 0;  // nobody may unlock it before it is locked
    KeReleaseSpinLock(&VyraData.globalLock, irql);
  }
  VYRA_MEMORY_SLOT &m = board->memorySlots[i];
  m.address = address;
  m.length = length;
  m.firstPhysical = 0;
  m.pageCount = length >> PAGE_SHIFT;
  *slot = i;
  // The entries start at page boundaries: a region inside a page would
  // have the board reach the bytes before it.
  if (BYTE_OFFSET(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address))) != 0) {
    FreeMemorySlot(m);
    return VYRA_NO_RESOURCES;
  }
  if (!AllocateNoncachedBlock(m.pageCount * 8 + 20, &m.sgDescriptor)) {
    FreeMemorySlot(m);
    return VYRA_NO_RESOURCES;
  }
  m.sgBlock = static_cast<PUCHAR>(m.sgDescriptor.address);
  LONG result;
  m.mdl = LockUserPages(address, length, IoModifyAccess, &result);
  if (!m.mdl) {
    FreeNoncachedBlock(&m.sgDescriptor);
    FreeMemorySlot(m);
    return result;
  }
  m.pageList = reinterpret_cast<PULONG>(m.sgBlock + 16);
  const USHORT pages = static_cast<USHORT>(m.pageCount);
  RtlCopyMemory(m.sgBlock + 14, &pages, 2);
  BuildRegionPageList(m.mdl, m.pageList, m.pageCount);
  // The same range again, for its system mapping.
  PUCHAR system = MapUserRegion(address, length, &m.view);
  if (!system) {
    UnlockUserPages(m.mdl);
    FreeNoncachedBlock(&m.sgDescriptor);
    FreeMemorySlot(m);
    return VYRA_LOCK_FAILED;
  }
  m.address = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(system)) - BYTE_OFFSET(system) + PAGE_SIZE;
  // A region shorter than a page lists no page.
  m.firstPhysical = m.pageCount ? m.pageList[0] : 0;
  board->lastMemorySlot = i;
  m.owner = CurrentProcessId();
  return 0;
}

}  // namespace

void UnlockMemorySlot(VYRA_BOARD *board, ULONG slot, ULONG owner) {
  if (slot >= kVyraMemorySlots) return;
  VYRA_MEMORY_SLOT &m = board->memorySlots[slot];
  {
    KIRQL irql;
    KeAcquireSpinLock(&VyraData.globalLock, &irql);
    // A slot being locked (owner 0) is nobody's yet; one of another
    // process is not the caller's to unlock.
    const bool mine = m.inUse && m.owner != 0 && (owner == 0 || m.owner == owner);
    if (mine) m.owner = 0;  // nobody finds it from here on
    KeReleaseSpinLock(&VyraData.globalLock, irql);
    if (!mine) return;
  }
  UnmapUserRegion(&m.view);
  UnlockUserPages(m.mdl);
  FreeNoncachedBlock(&m.sgDescriptor);
  FreeMemorySlot(m);
}

// Function 15: w1 user address, w2 length; output w3 slot, w4 result.
ULONG LockMemorySlotFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  ULONG slot = 0;
  const LONG result = LockMemorySlot(board, Word(input, 1), Word(input, 2), &slot);
  if (result != VYRA_NO_SLOT) PutWord(output, 3, slot);
  PutWord(output, 4, static_cast<ULONG>(result));
  return 0;
}

// Function 16: w3 slot; output w4, always 0.
ULONG UnlockMemorySlotFunction(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  UnlockMemorySlot(board, Word(input, 3), CurrentProcessId());
  PutWord(output, 4, 0);
  return 0;
}
