#include "pool.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace kxplat {

// The pool is the C library's heap. It counts its own blocks and their
// usable bytes with relaxed atomics: the heap's own statistics cover the
// whole process and, outside the address sanitizer, keep freed blocks that
// sit in the C library's per-thread caches counted as in use, so a total
// read from them does not come back when everything taken is given back.
struct Pool {
  std::atomic<std::int32_t> live{0};
  std::atomic<std::int64_t> bytes{0};
  std::atomic<std::int32_t> threshold{0};
  std::atomic<std::int32_t> failAfter{-1};
};

namespace {

// Consumes one allowance of the failure hook; false when this call must fail.
bool Allowed(Pool *pool) {
  std::int32_t n = pool->failAfter.load(std::memory_order_relaxed);
  if (n < 0) return true;
  while (n >= 0) {
    if (n == 0) return false;
    if (pool->failAfter.compare_exchange_weak(n, n - 1)) return true;
  }
  return true;
}

std::int64_t Usable(void *block) { return static_cast<std::int64_t>(malloc_usable_size(block)); }

// Moves a block to `size` bytes, counting the change.
void *Resize(Pool *pool, void *block, std::size_t size) {
  const std::int64_t was = Usable(block);
  void *moved = std::realloc(block, size ? size : 1);
  if (moved) pool->bytes.fetch_add(Usable(moved) - was, std::memory_order_relaxed);
  return moved;
}

}  // namespace

Pool *PoolStart() { return PoolDefault(); }

Pool *PoolDefault() {
  static Pool *pool = new Pool;  // lives until the process ends
  return pool;
}

void PoolSetThreshold(Pool *pool, std::int32_t value) { pool->threshold = value; }

void *PoolAlloc(Pool *pool, std::size_t size) {
  if (!Allowed(pool)) return nullptr;
  void *block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  pool->live.fetch_add(1, std::memory_order_relaxed);
  pool->bytes.fetch_add(Usable(block), std::memory_order_relaxed);
  return block;
}

void *PoolRealloc(Pool *pool, void *block, std::size_t size) {
  if (!block) return PoolAlloc(pool, size);
  if (!Allowed(pool)) return nullptr;
  return Resize(pool, block, size);
}

void *PoolGrow(Pool *pool, void *block, std::size_t used, std::size_t size) {
  if (!block) return PoolAlloc(pool, size);
  if (!Allowed(pool)) return nullptr;
  if (size > used && size <= malloc_usable_size(block)) return block;
  return Resize(pool, block, size);
}

void *PoolReserve(Pool *pool, void *block, std::size_t need, std::size_t want) {
  if (!block) return nullptr;
  if (need <= malloc_usable_size(block)) return block;
  if (!Allowed(pool)) return nullptr;
  return Resize(pool, block, want > need ? want : need);
}

void PoolFree(Pool *pool, void *block) {
  if (!block) return;
  pool->live.fetch_sub(1, std::memory_order_relaxed);
  pool->bytes.fetch_sub(Usable(block), std::memory_order_relaxed);
  std::free(block);
}

std::int64_t PoolAllocatedBytes(const Pool *pool) { return pool->bytes.load(std::memory_order_relaxed); }

bool PoolGetInfo(const Pool *pool, PoolInfo *info) {
  if (!pool || !info) return false;
  info->blockSizeThreshold = pool->threshold.load();
  info->liveBlocks = pool->live.load();
  return true;
}

void PoolFailAfter(Pool *pool, std::int32_t n) { pool->failAfter = n; }

}  // namespace kxplat
