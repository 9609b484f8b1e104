/*
 * Hands out pool memory with checks that catch common driver mistakes. Each block is a header, the
 * caller's bytes and a guard area, and the header's magic tells live blocks from freed ones.
 * Freeing checks tag and guard, fills the bytes with a pattern and parks the block in a
 * quarantine, where a later write shows up as a broken pattern. Lookaside lists go straight
 * through the same two paths and cache nothing. One lock guards the per-tag counts, the quarantine
 * and the settings that make allocations fail on purpose.
 */
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "kpool.h"
#include "kviolation.h"
#include "sync.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#ifdef KX_ASAN
#include <sanitizer/asan_interface.h>
// Under the address sanitizer, touching a quarantined block stops at the access itself. Elsewhere
// these do nothing, and the fill pattern finds writes later.
#define KX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KX_POISON(p, n) ((void)(p), (void)(n))
#define KX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr ULONG kLiveMagic = 0x4C4F4F50;   // block in use
constexpr ULONG kFreedMagic = 0x44454546;  // block freed
constexpr UCHAR kNewFill = 0xCD;
constexpr UCHAR kFreedFill = 0xDF;
constexpr UCHAR kGuardFill = 0xAB;
constexpr SIZE_T kGuardBytes = 16;
constexpr SIZE_T kQuarantineBytes = 4u << 20;

// Sits directly before the caller's bytes, so its size must stay a multiple of 8 to keep those
// bytes aligned to 8.
struct alignas(8) Header {
  ULONG magic;
  ULONG tag;
  SIZE_T size;
  POOL_TYPE type;
};

struct TagCount {
  LONG blocks = 0;
  SIZE_T bytes = 0;
};

struct PoolState {
  kxplat::PlainMutex lock;
  std::unordered_map<ULONG, TagCount> live KX_GUARDED_BY(lock);
  std::deque<Header *> quarantine KX_GUARDED_BY(lock);
  // Sum of the callers' sizes in the quarantine; headers and guards are not counted.
  SIZE_T quarantined KX_GUARDED_BY(lock) = 0;
  ULONG failTag KX_GUARDED_BY(lock) = 0;
  // Matching allocations that may still succeed before failures begin; a negative value turns this
  // off.
  LONG failAfter KX_GUARDED_BY(lock) = -1;
};

PoolState &P() {
  static PoolState *p = new PoolState;  // lives until the process ends
  return *p;
}

UCHAR *Data(Header *h) { return reinterpret_cast<UCHAR *>(h + 1); }

// Every byte equals the first and the first is `value`: one library
// compare of the block with itself shifted by a byte.
bool AllBytes(const UCHAR *p, SIZE_T n, UCHAR value) {
  // The length test comes first, so an empty block is never read. With one byte the compare covers
  // zero bytes and only p[0] decides.
  return n == 0 || (p[0] == value && std::memcmp(p, p + 1, n - 1) == 0);
}

// Takes the tag's lowest byte first: for 0x64636261, index 0 gives 'a' and index 3 gives 'd'.
// Unprintable bytes become '?' to keep the report readable.
char TagChar(ULONG tag, int i) {
  const char c = static_cast<char>(tag >> (8 * i));
  return c >= 32 && c < 127 ? c : '?';
}

// Checks a quarantined block's poison and gives its memory back; called
// with the pool lock held.
void Release(Header *h) {
  KX_UNPOISON(Data(h), h->size);
  if (!AllBytes(Data(h), h->size, kFreedFill))
    kxkernel::ReportFault(kxkernel::Fault::Pool, "pool block %p (tag '%c%c%c%c', %lu bytes) was written after its free",
                          static_cast<void *>(Data(h)), TagChar(h->tag, 0), TagChar(h->tag, 1), TagChar(h->tag, 2),
                          TagChar(h->tag, 3), static_cast<unsigned long>(h->size));
  std::free(h);
}

void Free(PVOID block, bool checkTag, ULONG tag) {
  if (!block) {
    kxkernel::ReportFault(kxkernel::Fault::Pool, "ExFreePool of a null pointer");
    return;
  }
  kxkernel::CheckIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
  Header *h = reinterpret_cast<Header *>(block) - 1;
  kxplat::PlainLock g(P().lock);
  // Works because the header is not poisoned and stays in memory while the block is in quarantine.
  if (h->magic == kFreedMagic) {
    kxkernel::ReportFault(kxkernel::Fault::Pool, "pool block %p freed twice", block);
    return;
  }
  if (h->magic != kLiveMagic) {
    kxkernel::ReportFault(kxkernel::Fault::Pool, "ExFreePool of %p, which is no pool block", block);
    return;
  }
  // There is no return after a wrong tag or a broken guard: the block is still freed, and it is
  // counted off under the tag it was allocated with.
  if (checkTag && h->tag != tag)
    kxkernel::ReportFault(kxkernel::Fault::Pool, "pool block %p has tag '%c%c%c%c', freed with another", block,
                          TagChar(h->tag, 0), TagChar(h->tag, 1), TagChar(h->tag, 2), TagChar(h->tag, 3));
  if (!AllBytes(Data(h) + h->size, kGuardBytes, kGuardFill))
    kxkernel::ReportFault(kxkernel::Fault::Pool, "pool block %p (tag '%c%c%c%c', %lu bytes) was written past its end",
                          block, TagChar(h->tag, 0), TagChar(h->tag, 1), TagChar(h->tag, 2), TagChar(h->tag, 3),
                          static_cast<unsigned long>(h->size));
  TagCount &c = P().live[h->tag];
  c.blocks -= 1;
  c.bytes -= h->size;
  h->magic = kFreedMagic;
  std::memset(Data(h), kFreedFill, h->size);
  KX_POISON(Data(h), h->size);
  P().quarantine.push_back(h);
  P().quarantined += h->size;
  // Oldest blocks leave first, until at most 4 MB remain. A single 5 MB block pushes out
  // everything before it and then itself.
  while (P().quarantined > kQuarantineBytes && !P().quarantine.empty()) {
    Header *old = P().quarantine.front();
    P().quarantine.pop_front();
    P().quarantined -= old->size;
    Release(old);
  }
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
  kxkernel::CheckIrqlAtMost(type == PagedPool ? APC_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  // The cap keeps the sum of header, size and guard from wrapping, even where SIZE_T has 32 bits.
  if (size > 0x7FFF0000u) return nullptr;
  {
    kxplat::PlainLock g(P().lock);
    if (P().failAfter >= 0 && (P().failTag == 0 || P().failTag == tag)) {
      // The counter stays at 0, so every further matching allocation fails until PoolFailAfter
      // sets it anew.
      if (P().failAfter == 0) return nullptr;
      P().failAfter -= 1;
    }
  }
  auto *h = static_cast<Header *>(std::malloc(sizeof(Header) + size + kGuardBytes));
  if (!h) return nullptr;
  h->magic = kLiveMagic;
  h->tag = tag;
  h->size = size;
  h->type = type;
  // The fill makes code that relies on zeroed memory misbehave visibly.
  std::memset(Data(h), kNewFill, size);
  std::memset(Data(h) + size, kGuardFill, kGuardBytes);
  kxplat::PlainLock g(P().lock);
  TagCount &c = P().live[tag];
  c.blocks += 1;
  c.bytes += size;
  return Data(h);
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T size) {
  return ExAllocatePoolWithTag(type, size, kxkernel::PoolTag("None"));
}

void ExFreePool(PVOID block) { Free(block, false, 0); }

void ExFreePoolWithTag(PVOID block, ULONG tag) { Free(block, true, tag); }

void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free,
                                     ULONG flags, SIZE_T size, ULONG tag, USHORT depth) {
  list->Size = size;
  list->Tag = tag;
  list->Type = NonPagedPool;
  list->Allocated = 0;
}

void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list) {
  // Entries still out belong to their holders; the pool counts them.
  list->Size = 0;
}

// A size of 0 marks a deleted list, so a list must be set up with a nonzero size.
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list) {
  if (list->Size == 0) {
    kxkernel::ReportFault(kxkernel::Fault::Pool, "allocation from a deleted lookaside list");
    return nullptr;
  }
  PVOID p = ExAllocatePoolWithTag(list->Type, list->Size, list->Tag);
  if (p) InterlockedIncrement(&list->Allocated);
  return p;
}

// The tag survives deletion of the list, so entries still out can be returned afterwards.
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PVOID entry) {
  InterlockedDecrement(&list->Allocated);
  ExFreePoolWithTag(entry, list->Tag);
}

namespace kxkernel {

// Uses find rather than the index operator so that asking about an unknown tag adds no entry.
LONG PoolLiveBlocks(ULONG tag) {
  kxplat::PlainLock g(P().lock);
  auto it = P().live.find(tag);
  return it == P().live.end() ? 0 : it->second.blocks;
}

SIZE_T PoolLiveBytes(ULONG tag) {
  kxplat::PlainLock g(P().lock);
  auto it = P().live.find(tag);
  return it == P().live.end() ? 0 : it->second.bytes;
}

// With n = 2, two matching allocations succeed and the third and later ones fail. Tag 0 matches
// every tag.
void PoolFailAfter(ULONG tag, LONG n) {
  kxplat::PlainLock g(P().lock);
  P().failTag = tag;
  P().failAfter = n;
}

// Checks the quarantine without emptying it. Each block is unpoisoned just for the compare and
// poisoned again, so later stray accesses are still caught.
void PoolCheckFreedBlocks() {
  kxplat::PlainLock g(P().lock);
  for (Header *h : P().quarantine) {
    KX_UNPOISON(Data(h), h->size);
    if (!AllBytes(Data(h), h->size, kFreedFill))
      ReportFault(Fault::Pool, "pool block %p (tag '%c%c%c%c', %lu bytes) was written after its free",
                  static_cast<void *>(Data(h)), TagChar(h->tag, 0), TagChar(h->tag, 1), TagChar(h->tag, 2),
                  TagChar(h->tag, 3), static_cast<unsigned long>(h->size));
    KX_POISON(Data(h), h->size);
  }
}

}  // namespace kxkernel
