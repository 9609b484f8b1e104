// Kernel pool. Every block carries its tag and is counted per tag, so a
// test can see what a driver still holds. Faults are made visible: a new
// block is filled with 0xCD (never zero: a driver that forgets to clear
// memory sees junk), a freed block is filled with 0xDF and kept away from
// reuse for a while (poisoned for AddressSanitizer where it runs), and a
// second free, a free of something that is no pool block, or a write past
// a block's end is a pool fault.
#pragma once

#include <cstdint>

#include "kirql.h"
#include "ktypes.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolCacheAligned = 4 };

// Null when the pool cannot give the block (or a test made it fail).
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T size);
void ExFreePool(PVOID block);
// A tag that does not match the block's is a pool fault.
void ExFreePoolWithTag(PVOID block, ULONG tag);

// A lookaside list of fixed-size entries of non-paged pool. Entries come
// straight from the pool here; the list remembers size and tag.
struct NPAGED_LOOKASIDE_LIST {
  SIZE_T Size;
  ULONG Tag;
  POOL_TYPE Type;
  LONG Allocated;  // entries given out and not returned
};
using PNPAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST *;
using PALLOCATE_FUNCTION = PVOID (*)(POOL_TYPE, SIZE_T, ULONG);
using PFREE_FUNCTION = void (*)(PVOID);

void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free,
                                     ULONG flags, SIZE_T size, ULONG tag, USHORT depth);
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list);
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PVOID entry);

namespace kxkernel {

// A tag from its four characters as they read in memory ('VYRA').
constexpr ULONG PoolTag(const char (&t)[5]) {
  return static_cast<ULONG>(static_cast<UCHAR>(t[0])) | static_cast<ULONG>(static_cast<UCHAR>(t[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(t[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(t[3])) << 24;
}

// Blocks (and their bytes) of a tag that are allocated and not freed.
LONG PoolLiveBlocks(ULONG tag);
SIZE_T PoolLiveBytes(ULONG tag);

// Test hook: after `n` more successful allocations of the tag (0 = any
// tag), every further one fails until cleared with n = -1.
void PoolFailAfter(ULONG tag, LONG n);

// Checks that no quarantined freed block was written to since its free; a
// pool fault names each one that was.
void PoolCheckFreedBlocks();

}  // namespace kxkernel
