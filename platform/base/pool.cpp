#include "pool.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define KX_POOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_POOL_SANITIZED 1
#endif
#endif

#ifdef KX_POOL_SANITIZED
// Under the address sanitizer the heap is the sanitizer's; it keeps the total.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace kxplat {

// The pool is the C library's heap. Its total of allocated bytes is the
// heap's own statistic, read on demand, so that allocation costs no more
// than the C library's own call plus a relaxed count of live blocks.
struct Pool {
  std::atomic<std::int32_t> live{0};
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
  return block;
}

void *PoolRealloc(Pool *pool, void *block, std::size_t size) {
  if (!block) return PoolAlloc(pool, size);
  if (!Allowed(pool)) return nullptr;
  return std::realloc(block, size ? size : 1);
}

void *PoolGrow(Pool *pool, void *block, std::size_t used, std::size_t size) {
  if (!block) return PoolAlloc(pool, size);
  if (!Allowed(pool)) return nullptr;
  if (size > used && size <= malloc_usable_size(block)) return block;
  return std::realloc(block, size ? size : 1);
}

void *PoolReserve(Pool *pool, void *block, std::size_t need, std::size_t want) {
  if (!block) return nullptr;
  if (need <= malloc_usable_size(block)) return block;
  if (!Allowed(pool)) return nullptr;
  return std::realloc(block, want > need ? want : need);
}

void PoolFree(Pool *pool, void *block) {
  if (!block) return;
  pool->live.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

std::int64_t PoolAllocatedBytes(const Pool *pool) {
#ifdef KX_POOL_SANITIZED
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks) + static_cast<std::int64_t>(info.hblkhd);
#endif
}

bool PoolGetInfo(const Pool *pool, PoolInfo *info) {
  if (!pool || !info) return false;
  info->blockSizeThreshold = pool->threshold.load();
  info->liveBlocks = pool->live.load();
  return true;
}

void PoolFailAfter(Pool *pool, std::int32_t n) { pool->failAfter = n; }

}  // namespace kxplat
