// The driver-wide buffer-slot tables, allocated at driver entry in
// non-cached memory, each described by a non-cached block descriptor; the
// buffer slots and second regions kept in them (functions 3 to 6).
//
// A slot is claimed (and a second region added) under the global spin lock
// and locked afterwards at passive level; unlocking finds and takes the
// slot under the lock and unlocks the pages after it. A buffer is known by
// its owner, address and tag: only the process that locked it, or its
// clean-up, unlocks it.
#include "pcivyra.h"

bool AllocateNoncachedBlock(ULONG length, VYRA_NONCACHED_BLOCK *block) {
  RtlZeroMemory(block, sizeof *block);
  PVOID address = MmAllocateNonCachedMemory(length);
  if (!address) return false;
  PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
  if (!mdl) {
    MmFreeNonCachedMemory(address, length);
    return false;
  }
  MmBuildMdlForNonPagedPool(mdl);
  RtlZeroMemory(address, length);
  block->address = address;
  block->mdl = mdl;
  block->length = length;
  block->allocated = 1;
  return true;
}

void FreeNoncachedBlock(VYRA_NONCACHED_BLOCK *block) {
  if (!block->allocated) return;
  IoFreeMdl(block->mdl);
  MmFreeNonCachedMemory(block->address, block->length);
  RtlZeroMemory(block, sizeof *block);
}

bool AllocateBufferTables() {
  VYRA_BUFFER_TABLES &t = VyraData.tables;
  const ULONG n = VyraData.bufferSlotCount;
  if (!AllocateNoncachedBlock(n * sizeof(VYRA_NONCACHED_BLOCK), &t.sgDescriptorsBlock) ||
      !AllocateNoncachedBlock(n * sizeof(VYRA_REGION_LOCK), &t.regionLocksBlock) ||
      !AllocateNoncachedBlock(n * sizeof(VYRA_NONCACHED_BLOCK), &t.region2DescriptorsBlock) ||
      !AllocateNoncachedBlock(n * sizeof(VYRA_BUFFER_SLOT), &t.slotsBlock))
    return false;
  t.sgDescriptors = static_cast<VYRA_NONCACHED_BLOCK *>(t.sgDescriptorsBlock.address);
  t.regionLocks = static_cast<VYRA_REGION_LOCK *>(t.regionLocksBlock.address);
  t.region2Descriptors = static_cast<VYRA_NONCACHED_BLOCK *>(t.region2DescriptorsBlock.address);
  t.slots = static_cast<VYRA_BUFFER_SLOT *>(t.slotsBlock.address);
  for (ULONG i = 0; i < n; ++i) {
    VYRA_BUFFER_SLOT &s = t.slots[i];
    s.sgBlock = nullptr;
    s.userAddress = 0;
    s.tag = 0;
    s.locked = 0;
    s.length = 0;
    s.region2Next = 0;
    s.region2SgBlock = nullptr;
  }
  return true;
}

void FreeBufferTables() {
  VYRA_BUFFER_TABLES &t = VyraData.tables;
  if (t.sgDescriptors && t.region2Descriptors)
    for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) {
      FreeNoncachedBlock(&t.sgDescriptors[i]);
      FreeNoncachedBlock(&t.region2Descriptors[i]);
    }
  FreeNoncachedBlock(&t.sgDescriptorsBlock);
  FreeNoncachedBlock(&t.regionLocksBlock);
  FreeNoncachedBlock(&t.region2DescriptorsBlock);
  FreeNoncachedBlock(&t.slotsBlock);
  RtlZeroMemory(&t, sizeof t);
}

namespace {

constexpr ULONG kListHeader = 16;  // the page entries start here
constexpr ULONG kListTrailer = 4;  // a zero word after the last entry

VYRA_BUFFER_TABLES &T() { return VyraData.tables; }

ULONG SgBlockBytes(ULONG entries) { return entries * 8 + kListHeader + kListTrailer; }

void SetU16(PUCHAR block, ULONG offset, ULONG value) {
  const auto v = static_cast<USHORT>(value);
  RtlCopyMemory(block + offset, &v, 2);
}

ULONG Word(const UCHAR *input, ULONG i) {
  ULONG w;
  RtlCopyMemory(&w, input + 4 * i, 4);
  return w;
}

void PutWord(UCHAR *output, ULONG i, ULONG value) { RtlCopyMemory(output + 4 * i, &value, 4); }

// A slot's scatter-gather block, exactly `bytes` long and cleared. The
// block of the slot's last lock is kept when it has that size: a buffer
// locked again and again (a snap, a ring set up anew) does not give its
// non-cached memory back and take it again each time. The tables' end frees
// what is kept.
bool TakeSgBlock(VYRA_NONCACHED_BLOCK *block, ULONG bytes) {
  if (block->allocated && block->length == bytes) {
    RtlZeroMemory(block->address, bytes);
    return true;
  }
  FreeNoncachedBlock(block);
  return AllocateNoncachedBlock(bytes, block);
}

// Gives a claimed slot back; its address goes last, under the lock, so a
// new claim never meets a slot that is still being cleared.
void FreeSlot(VYRA_BUFFER_SLOT &s) {
  s.length = 0;
  s.tag = 0;
  s.owner = 0;
  s.locked = 0;
  s.pageCount = 0;
  s.pageList = nullptr;
  s.sgBlock = nullptr;
  s.mdl = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&VyraData.globalLock, &irql);
  s.userAddress = 0;
  KeReleaseSpinLock(&VyraData.globalLock, irql);
}

void FreeRegionClaim(ULONG i) {
  VYRA_BUFFER_SLOT &s = T().slots[i];
  s.region2SgBlock = nullptr;
  s.region2PageList = nullptr;
  s.region2PageCount = 0;
  s.region2Next = 0;
  RtlZeroMemory(&T().regionLocks[i], sizeof T().regionLocks[i]);
  KIRQL irql;
  KeAcquireSpinLock(&VyraData.globalLock, &irql);
  s.region2Address = 0;
  KeReleaseSpinLock(&VyraData.globalLock, irql);
}

}  // namespace

LONG LockBuffer(ULONG address, ULONG tag, ULONG length) {
  VYRA_BUFFER_TABLES &t = T();
  const ULONG owner = CurrentProcessId();
  // Address 0 marks a free slot; no process can lock it anyway.
  if (address == 0) {
    ExceptionFilter(STATUS_ACCESS_VIOLATION);
    return VYRA_LOCK_FAILED;
  }
  // The look-up and the claim are one step under the lock, so two locks of
  // one buffer never take two slots. A buffer is the process's own: the same
  // address and tag of another process is another buffer.
  ULONG i = 0;
  {
    KIRQL irql;
    KeAcquireSpinLock(&VyraData.globalLock, &irql);
    for (ULONG k = 0; k < VyraData.bufferSlotCount; ++k) {
      const VYRA_BUFFER_SLOT &s = t.slots[k];
      if (s.userAddress == address && s.tag == tag && s.owner == owner) {
        KeReleaseSpinLock(&VyraData.globalLock, irql);
        return 0;
      }
    }
    while (i < VyraData.bufferSlotCount && t.slots[i].userAddress != 0) ++i;
    if (i == VyraData.bufferSlotCount) {
      KeReleaseSpinLock(&VyraData.globalLock, irql);
      return VYRA_NO_SLOT;
    }
    VYRA_BUFFER_SLOT &s = t.slots[i];
    s.userAddress = address;
    s.tag = tag;
    s.owner = owner;  // claimed; `locked` stays 0 until the pages are locked
    s.locked = 0;
    KeReleaseSpinLock(&VyraData.globalLock, irql);
  }

  // The locking itself runs at passive level in the caller's thread.
  VYRA_BUFFER_SLOT &s = t.slots[i];
  s.length = length;
  s.pageCount = (length >> PAGE_SHIFT) + 2;
  if (!TakeSgBlock(&t.sgDescriptors[i], SgBlockBytes(s.pageCount))) {
    FreeSlot(s);
    return VYRA_NO_RESOURCES;
  }
  s.sgBlock = static_cast<PUCHAR>(t.sgDescriptors[i].address);
  RtlCopyMemory(s.sgBlock + 0, &length, 4);
  RtlCopyMemory(s.sgBlock + 4, &address, 4);
  SetU16(s.sgBlock, 12, s.pageCount);
  s.pageList = reinterpret_cast<PULONG>(s.sgBlock + kListHeader);
  LONG result;
  PMDL mdl = LockUserPages(address, length, IoModifyAccess, &result);
  if (!mdl) {
    FreeNoncachedBlock(&t.sgDescriptors[i]);
    FreeSlot(s);
    return result;
  }
  s.mdl = mdl;
  BuildBufferPageList(mdl, s.pageList, s.pageCount);
  s.locked = 1;
  return 0;
}

LONG UnlockBuffer(ULONG owner, ULONG address, ULONG tag) {
  VYRA_BUFFER_TABLES &t = T();
  ULONG i = 0;
  {
    KIRQL irql;
    KeAcquireSpinLock(&VyraData.globalLock, &irql);
    while (i < VyraData.bufferSlotCount) {
      const VYRA_BUFFER_SLOT &s = t.slots[i];
      if (s.userAddress == address && s.tag == tag && s.owner == owner && s.locked) break;
      ++i;
    }
    if (i == VyraData.bufferSlotCount || address == 0) {
      KeReleaseSpinLock(&VyraData.globalLock, irql);
      return VYRA_NO_RESOURCES;
    }
    // Nobody finds the slot from here on; it is free again only once cleared.
    t.slots[i].locked = 0;
    t.slots[i].owner = 0;
    KeReleaseSpinLock(&VyraData.globalLock, irql);
  }
  VYRA_BUFFER_SLOT &s = t.slots[i];
  // No board may go on writing into the pages: a chain over them is given
  // up and an acquisition that runs it stopped first.
  ReleaseChainsOver(i);
  UnlockUserPages(s.mdl);
  // The slot's block stays for the slot's next lock (see TakeSgBlock).
  // The buffer's second region is not touched.
  FreeSlot(s);
  return 0;
}

LONG LockRegion2(ULONG address, ULONG tag, ULONG region, ULONG length) {
  VYRA_BUFFER_TABLES &t = T();
  const ULONG owner = CurrentProcessId();
  ULONG i = 0;
  {
    KIRQL irql;
    KeAcquireSpinLock(&VyraData.globalLock, &irql);
    while (i < VyraData.bufferSlotCount) {
      const VYRA_BUFFER_SLOT &s = t.slots[i];
      if (s.userAddress == address && address != 0 && s.tag == tag && s.owner == owner && s.locked) break;
      ++i;
    }
    // One second region per buffer: a second one would overwrite the
    // first's descriptor list while its pages stay locked.
    if (i == VyraData.bufferSlotCount || t.slots[i].region2Address != 0) {
      KeReleaseSpinLock(&VyraData.globalLock, irql);
      return VYRA_NO_SLOT;
    }
    if (region == 0) {
      KeReleaseSpinLock(&VyraData.globalLock, irql);
      ExceptionFilter(STATUS_ACCESS_VIOLATION);
      return VYRA_LOCK_FAILED;
    }
    t.slots[i].region2Address = region;  // the claim
    KeReleaseSpinLock(&VyraData.globalLock, irql);
  }
  VYRA_BUFFER_SLOT &s = t.slots[i];
  VYRA_REGION_LOCK &lock = t.regionLocks[i];
  s.region2Next = region;
  s.region2PageCount = length >> PAGE_SHIFT;
  lock.owner = 0;
  // The page entries of a region start at page boundaries: a region that
  // starts inside a page would have the board write the bytes before it.
  if (BYTE_OFFSET(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(region))) != 0) {
    FreeRegionClaim(i);
    return VYRA_NO_RESOURCES;
  }
  if (!AllocateNoncachedBlock(SgBlockBytes(s.region2PageCount), &t.region2Descriptors[i])) {
    FreeRegionClaim(i);
    return VYRA_NO_RESOURCES;
  }
  s.region2SgBlock = static_cast<PUCHAR>(t.region2Descriptors[i].address);
  LONG result;
  PMDL mdl = LockUserPages(region, length, IoModifyAccess, &result);
  if (!mdl) {
    FreeNoncachedBlock(&t.region2Descriptors[i]);
    FreeRegionClaim(i);
    return result;
  }
  lock.mdl = mdl;
  s.region2PageList = reinterpret_cast<PULONG>(s.region2SgBlock + kListHeader);
  SetU16(s.region2SgBlock, 14, s.region2PageCount);
  BuildRegionPageList(mdl, s.region2PageList, s.region2PageCount);
  s.region2Next += PAGE_SIZE - BYTE_OFFSET(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(region)));
  lock.region2Address = region;
  lock.tag = tag;
  lock.owner = owner;
  return 0;
}

LONG UnlockRegion2(ULONG owner, ULONG region, ULONG tag) {
  VYRA_BUFFER_TABLES &t = T();
  ULONG i = 0;
  {
    KIRQL irql;
    KeAcquireSpinLock(&VyraData.globalLock, &irql);
    while (i < VyraData.bufferSlotCount) {
      const VYRA_REGION_LOCK &l = t.regionLocks[i];
      if (l.owner == owner && owner != 0 && l.region2Address == region && l.tag == tag && l.mdl) break;
      ++i;
    }
    if (i == VyraData.bufferSlotCount) {
      KeReleaseSpinLock(&VyraData.globalLock, irql);
      return VYRA_NO_RESOURCES;
    }
    t.regionLocks[i].owner = 0;  // nobody finds it from here on
    KeReleaseSpinLock(&VyraData.globalLock, irql);
  }
  UnlockUserPages(t.regionLocks[i].mdl);
  FreeNoncachedBlock(&t.region2Descriptors[i]);
  FreeRegionClaim(i);
  return 0;
}

// Function 3: w2 user address, w3 tag, w5 length; output w1.
ULONG LockBufferFunction(VYRA_BOARD *, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  PutWord(output, 1, static_cast<ULONG>(LockBuffer(Word(input, 2), Word(input, 3), Word(input, 5))));
  return 0;
}

// Function 4: w2 user address, w3 tag; output w1.
ULONG UnlockBufferFunction(VYRA_BOARD *, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  PutWord(output, 1, static_cast<ULONG>(UnlockBuffer(CurrentProcessId(), Word(input, 2), Word(input, 3))));
  return 0;
}

// Function 5: w2 address and w3 tag of the buffer, w9 region, w10 length;
// output w1.
ULONG LockRegion2Function(VYRA_BOARD *, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  PutWord(output, 1,
          static_cast<ULONG>(LockRegion2(Word(input, 2), Word(input, 3), Word(input, 9), Word(input, 10))));
  return 0;
}

// Function 6: w9 region, w3 tag; output w1.
ULONG UnlockRegion2Function(VYRA_BOARD *, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  PutWord(output, 1, static_cast<ULONG>(UnlockRegion2(CurrentProcessId(), Word(input, 9), Word(input, 3))));
  return 0;
}
