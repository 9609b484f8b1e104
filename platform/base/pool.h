// The pool allocator under the memory zones: a pool hands out plain blocks,
// reports failures as null (never through an error handler) and keeps the
// total of the bytes it has allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxplat {

struct Pool;

struct PoolInfo {
  std::int32_t blockSizeThreshold;  // the tuning value set with PoolSetThreshold
  std::int32_t liveBlocks;          // blocks allocated and not yet freed
};

// Starts the allocator (idempotent) and returns the default pool.
Pool *PoolStart();
Pool *PoolDefault();
void PoolSetThreshold(Pool *pool, std::int32_t value);

// Allocation never calls an error handler: failure is a null result, and a
// failed reallocation leaves the old block intact.
void *PoolAlloc(Pool *pool, std::size_t size);
void *PoolRealloc(Pool *pool, void *block, std::size_t size);
// PoolRealloc for a block whose caller knows that it holds `used` bytes: a
// block that grows within the room it already has stays where it is.
void *PoolGrow(Pool *pool, void *block, std::size_t used, std::size_t size);
// Gives a block room for at least `need` bytes, so that PoolGrow up to that
// size keeps it in place: a block with less room is reallocated to `want`
// bytes (at least `need`). The block, possibly moved, or null with the old
// block intact. A block that already has the room is no allocation.
void *PoolReserve(Pool *pool, void *block, std::size_t need, std::size_t want);
void PoolFree(Pool *pool, void *block);

// Total usable bytes of the blocks the pool has given out and not taken
// back (both memory zones share the one pool); other allocations of the
// process do not count.
std::int64_t PoolAllocatedBytes(const Pool *pool);
bool PoolGetInfo(const Pool *pool, PoolInfo *info);

// Test hook: after `n` more successful allocations (or reallocations), every
// further one fails until the limit is cleared with -1.
void PoolFailAfter(Pool *pool, std::int32_t n);

}  // namespace kxplat
