// Host memory for simulated user memory, non-cached memory and register
// windows. The layer takes large reservations from the host and hands out
// pages from them itself: an emulated 32-bit process slows down badly when
// its address space fragments into many host mappings, and it cannot use
// the top 256 MB at all (AddressSanitizer keeps that range's shadow where
// the emulator puts the stack), so neither is left to the host. Free pages
// are always fresh (zero-filled and inaccessible): handing pages out costs
// at most a change of their protection, and giving them back (or revoking
// them) one fresh mapping over them, since every change of the host's page
// tables that takes pages away is a costly flush of every processor's
// translations.
#include <sys/mman.h>

#include <deque>
#include <mutex>
#include <vector>

#include "kprocess.h"
#include "kprocess_internal.h"
#include "sync.h"

namespace kxkernel {
namespace {

constexpr SIZE_T kChunkBytes = 64u << 20;
constexpr ULONGLONG kUsableEnd = 0xF0000000ull;

struct Chunk {
  UCHAR *base;
  SIZE_T pages;
  std::vector<bool> used;
  SIZE_T cursor = 0;  // the next search starts here, so freed pages rest a while
  SIZE_T free = 0;    // pages not used: a chunk with too few is not searched
};

struct HostMemory {
  kxplat::PlainMutex lock;
  std::vector<Chunk> chunks KX_GUARDED_BY(lock);
  std::deque<std::pair<void *, SIZE_T>> retired KX_GUARDED_BY(lock);
  SIZE_T retiredBytes KX_GUARDED_BY(lock) = 0;
  SIZE_T retiredLimit KX_GUARDED_BY(lock) = 64u << 20;
};

HostMemory &H() {
  static HostMemory *h = new HostMemory;  // lives until the process ends
  return *h;
}

// A reservation below the unusable top; places above it stay reserved so
// the host does not offer them again.
UCHAR *Reserve(SIZE_T bytes) {
  for (int tries = 0; tries < 64; ++tries) {
    void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (reinterpret_cast<ULONG_PTR>(p) + static_cast<ULONGLONG>(bytes) <= kUsableEnd) return static_cast<UCHAR *>(p);
  }
  return nullptr;
}

// The first used page of [first, first + count), or first + count when
// all are free.
SIZE_T FirstUsed(const Chunk &c, SIZE_T first, SIZE_T count) {
  for (SIZE_T i = first; i < first + count; ++i)
    if (c.used[i]) return i;
  return first + count;
}

void *TakeFrom(Chunk &c, SIZE_T count) {
  if (count > c.free) return nullptr;
  // From the cursor to the end, then from the start to the cursor.
  for (int pass = 0; pass < 2; ++pass) {
    SIZE_T i = pass == 0 ? c.cursor : 0;
    const SIZE_T end = pass == 0 ? c.pages : c.cursor;
    while (i < end && i + count <= c.pages) {
      const SIZE_T used = FirstUsed(c, i, count);
      if (used == i + count) {
        for (SIZE_T k = i; k < i + count; ++k) c.used[k] = true;
        c.free -= count;
        c.cursor = i + count == c.pages ? 0 : i + count;
        return c.base + i * PAGE_SIZE;
      }
      i = used + 1;
    }
  }
  return nullptr;
}

// Fresh inaccessible pages over the range: its contents go.
void Refresh(void *base, SIZE_T bytes) {
  mmap(base, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

// Gives the range's pages back to their chunk; they must be fresh already.
void Release(void *base, SIZE_T bytes) KX_REQUIRES(H().lock) {
  auto *p = static_cast<UCHAR *>(base);
  for (Chunk &c : H().chunks)
    if (p >= c.base && p < c.base + c.pages * PAGE_SIZE) {
      const SIZE_T first = static_cast<SIZE_T>(p - c.base) / PAGE_SIZE;
      for (SIZE_T k = first; k < first + bytes / PAGE_SIZE && k < c.pages; ++k)
        if (c.used[k]) {
          c.used[k] = false;
          c.free += 1;
        }
      return;
    }
}

}  // namespace

void *MapHostPages(SIZE_T bytes, int protection) {
  bytes = (bytes + PAGE_SIZE - 1) & ~static_cast<SIZE_T>(PAGE_SIZE - 1);
  if (bytes == 0) return nullptr;
  kxplat::PlainLock g(H().lock);
  void *p = nullptr;
  for (Chunk &c : H().chunks)
    if ((p = TakeFrom(c, bytes / PAGE_SIZE))) break;
  if (!p) {
    const SIZE_T size = bytes > kChunkBytes ? bytes : kChunkBytes;
    UCHAR *base = Reserve(size);
    if (!base) return nullptr;
    H().chunks.push_back(Chunk{base, size / PAGE_SIZE, std::vector<bool>(size / PAGE_SIZE, false), 0, size / PAGE_SIZE});
    p = TakeFrom(H().chunks.back(), bytes / PAGE_SIZE);
  }
  // The pages taken are fresh already (zero-filled and inaccessible):
  // only their protection changes.
  if (protection != PROT_NONE && mprotect(p, bytes, protection) != 0) {
    Release(p, bytes);
    return nullptr;
  }
  return p;
}

void UnmapHostPages(void *base, SIZE_T bytes) {
  bytes = (bytes + PAGE_SIZE - 1) & ~static_cast<SIZE_T>(PAGE_SIZE - 1);
  Refresh(base, bytes);
  kxplat::PlainLock g(H().lock);
  Release(base, bytes);
}

void RetireHostRange(void *base, SIZE_T bytes) {
  bytes = (bytes + PAGE_SIZE - 1) & ~static_cast<SIZE_T>(PAGE_SIZE - 1);
  // Made fresh and inaccessible at once (one change of the host's page
  // tables): the quarantine's end then only hands the pages back.
  Refresh(base, bytes);
  kxplat::PlainLock g(H().lock);
  H().retired.emplace_back(base, bytes);
  H().retiredBytes += bytes;
  while (H().retiredBytes > H().retiredLimit && !H().retired.empty()) {
    auto [p, n] = H().retired.front();
    H().retired.pop_front();
    H().retiredBytes -= n;
    Release(p, n);
  }
}

void SetRevokedQuarantineBytes(SIZE_T bytes) {
  kxplat::PlainLock g(H().lock);
  H().retiredLimit = bytes;
}

}  // namespace kxkernel
