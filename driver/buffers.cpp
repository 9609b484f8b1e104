// The driver-wide buffer-slot tables, allocated at driver entry in
// non-cached memory, each described by a non-cached block descriptor.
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
