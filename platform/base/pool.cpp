#include "pool.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace kxplat {

struct Pool {
  std::atomic<std::int64_t> allocated{0};
  std::atomic<std::int32_t> live{0};
  std::atomic<std::int32_t> threshold{0};
  std::atomic<std::int32_t> failAfter{-1};
};

namespace {

// Consumes one allowance of the failure hook; false when this call must fail.
bool Allowed(Pool *pool) {
  std::int32_t n = pool->failAfter.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (n == 0) return false;
    if (pool->failAfter.compare_exchange_weak(n, n - 1)) return true;
  }
  return true;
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
  pool->allocated += static_cast<std::int64_t>(malloc_usable_size(block));
  ++pool->live;
  return block;
}

void *PoolRealloc(Pool *pool, void *block, std::size_t size) {
  if (!block) return PoolAlloc(pool, size);
  if (!Allowed(pool)) return nullptr;
  std::int64_t before = static_cast<std::int64_t>(malloc_usable_size(block));
  void *moved = std::realloc(block, size ? size : 1);
  if (!moved) return nullptr;
  pool->allocated += static_cast<std::int64_t>(malloc_usable_size(moved)) - before;
  return moved;
}

void PoolFree(Pool *pool, void *block) {
  if (!block) return;
  pool->allocated -= static_cast<std::int64_t>(malloc_usable_size(block));
  --pool->live;
  std::free(block);
}

std::int64_t PoolAllocatedBytes(const Pool *pool) { return pool->allocated.load(); }

bool PoolGetInfo(const Pool *pool, PoolInfo *info) {
  if (!pool || !info) return false;
  info->blockSizeThreshold = pool->threshold.load();
  info->liveBlocks = pool->live.load();
  return true;
}

void PoolFailAfter(Pool *pool, std::int32_t n) { pool->failAfter = n; }

}  // namespace kxplat
