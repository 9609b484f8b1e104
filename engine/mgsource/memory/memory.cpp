// Memory zones: handles (relocatable blocks reached through a master pointer)
// and pointers (fixed blocks) in the DS and AZ zones, and the engine's
// memory-full condition.
//
// Both zones take their blocks from one pool; each keeps its own master
// pointers in blocks of 2000 that live until the process ends. A failed
// allocation never stops the caller: it answers null or 2 and leaves a
// pending condition that the main loop or the next failure report shows.
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "memneighbours.h"
#include "memzone.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgobjheap.h"
#include "pool.h"
#include "sync.h"

namespace {

using kxplat::MutexLock;

constexpr int32 kHeaderSize = static_cast<int32>(sizeof(HandleHeader));

// Bytes of the block that holds a handle of `size` bytes. An empty handle
// keeps one spare byte, so its data pointer points into its own block rather
// than one past its end, where it would look like no reference to it at all.
inline std::size_t HandleBlockBytes(int32 size) {
  return static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(size ? size : 1);
}
constexpr int32 kBlockBytes = static_cast<int32>(sizeof(MasterBlock));
// The last master pointer lies this far above its block's address.
constexpr uintptr_t kMasterSpan = kMastersPerBlock * sizeof(UPtr);
constexpr char kZoneTag[4] = {'B', 'R', 'U', 'C'};
constexpr int32 kPoolThreshold = 65535;

// --- Block index -----------------------------------------------------------
//
// The validity test runs on every handle operation and must not walk the
// block list: each zone keeps a radix table from address to master-pointer
// block. The address space is cut into 4 KB granules; a block's master
// pointers span 7997 bytes, more than a granule, so at most two blocks (one
// ending, one starting) share a granule and two slots per granule suffice.
// Entries are only ever added (blocks are never freed), each one published
// with a release store after the block is fully built, so the test reads the
// table without the memory mutex.
static_assert(sizeof(void *) == 4, "the block index covers a 32-bit address space");
constexpr unsigned kGranuleShift = 12;
constexpr unsigned kLeafShift = 22;
constexpr size_t kTopEntries = size_t{1} << (32 - kLeafShift);
constexpr size_t kLeafGranules = size_t{1} << (kLeafShift - kGranuleShift);

struct IndexLeaf {
  std::atomic<MasterBlock *> slot[kLeafGranules][2];
};

struct ZoneIndex {
  std::atomic<IndexLeaf *> top[kTopEntries];
  // The two blocks matched last, tried first and replaced alternately.
  std::atomic<uintptr_t> cache[2];
  std::atomic<uint32> nextCache;
};

// --- Process-wide state ------------------------------------------------------

// The memory-full condition, guarded by the memory-alert mutex. A failed
// request of 0 bytes is still a failure, so pending is kept beside the size.
struct MemFullState {
  bool pending = false;
  int32 failedSize = 0;
  int32 value = 0;
  CPStrHandle messages = nullptr;
};

// Everything the memory manager keeps, started by InitMemoryZones and stopped
// by ExitMemoryZones. It is constant-initialised, so an allocation made by
// another file's static initialiser finds it ready.
struct MemoryState {
  ZoneIndex index[2];
  std::atomic<MemZone *> zone[2];
  kxplat::Mutex startLock;
  std::atomic<kxplat::Mutex *> memMutex{nullptr};
  std::atomic<kxplat::Mutex *> alertMutex{nullptr};
  std::atomic<bool> started{false};
  std::atomic<bool> checking{false};
  std::atomic<bool> compactRequested{false};
  StartupBuffers startup{};
  MemFullState memFull;
};
constinit MemoryState g;

const uint8 kBuiltInMemFullText[] = "\055Not enough memory to complete this operation.";
static_assert(sizeof(kBuiltInMemFullText) - 2 == 055, "length byte of the built-in text");

kxplat::Mutex *MemMutex() { return g.memMutex.load(std::memory_order_acquire); }
kxplat::Mutex *AlertMutex() { return g.alertMutex.load(std::memory_order_acquire); }

// Master pointers are read by the validity test without the memory mutex, so
// every access to them is atomic (plain moves on this machine).
inline UPtr LoadMaster(const UPtr *mp) { return __atomic_load_n(mp, __ATOMIC_RELAXED); }
inline void StoreMaster(UPtr *mp, UPtr v) { __atomic_store_n(mp, v, __ATOMIC_RELAXED); }

inline UPtr FreeLink(const UPtr *next) {
  return reinterpret_cast<UPtr>(reinterpret_cast<uintptr_t>(next) | 1);
}
inline UPtr *FollowLink(UPtr link) {
  return reinterpret_cast<UPtr *>(reinterpret_cast<uintptr_t>(link) & ~uintptr_t{1});
}
inline bool LiveMaster(UPtr v) { return v && !(reinterpret_cast<uintptr_t>(v) & 1); }

inline HandleHeader *HeaderOf(UPtr data) {
  return reinterpret_cast<HandleHeader *>(data - kHeaderSize);
}

// True when `a` is one of the master pointers of the block at `b`: above the
// link word, at most 8000 bytes above the block, on a master-pointer boundary.
inline bool BlockHolds(uintptr_t b, uintptr_t a) {
  uintptr_t off = a - b;
  return b && off - sizeof(UPtr) < kMasterSpan && (off & (sizeof(UPtr) - 1)) == 0;
}

inline __attribute__((always_inline)) MasterBlock *LookUpBlock(int z, uintptr_t a) {
  IndexLeaf *leaf = g.index[z].top[a >> kLeafShift].load(std::memory_order_acquire);
  if (!leaf) return nullptr;
  auto &slots = leaf->slot[(a >> kGranuleShift) & (kLeafGranules - 1)];
  for (auto &s : slots) {
    MasterBlock *b = s.load(std::memory_order_acquire);
    if (b && BlockHolds(reinterpret_cast<uintptr_t>(b), a)) return b;
  }
  return nullptr;
}

// The zone's block holding master pointer `h`, or null.
inline MasterBlock *BlockOf(int z, const void *h) {
  uintptr_t a = reinterpret_cast<uintptr_t>(h);
  ZoneIndex &ix = g.index[z];
  uintptr_t c0 = ix.cache[0].load(std::memory_order_relaxed);
  if (BlockHolds(c0, a)) return reinterpret_cast<MasterBlock *>(c0);
  uintptr_t c1 = ix.cache[1].load(std::memory_order_relaxed);
  if (BlockHolds(c1, a)) return reinterpret_cast<MasterBlock *>(c1);
  MasterBlock *b = LookUpBlock(z, a);
  if (b) {
    uint32 n = ix.nextCache.load(std::memory_order_relaxed);
    ix.cache[n & 1].store(reinterpret_cast<uintptr_t>(b), std::memory_order_relaxed);
    ix.nextCache.store(n ^ 1, std::memory_order_relaxed);
  }
  return b;
}

inline bool IsValid(int z, UHandle h) { return BlockOf(z, h) && LiveMaster(LoadMaster(h)); }

// Enters `b` in the zone's index; false (and nothing entered) when a table
// page cannot be had. Called under the memory mutex.
bool IndexBlock(int z, MemZone *zone, MasterBlock *b) {
  ZoneIndex &ix = g.index[z];
  uintptr_t first = reinterpret_cast<uintptr_t>(&b->masters[0]);
  uintptr_t last = reinterpret_cast<uintptr_t>(&b->masters[kMastersPerBlock - 1]);
  for (uintptr_t t = first >> kLeafShift; t <= last >> kLeafShift; ++t) {
    if (ix.top[t].load(std::memory_order_relaxed)) continue;
    void *mem = kxplat::PoolAlloc(zone->pool, sizeof(IndexLeaf));
    if (!mem) return false;
    ix.top[t].store(new (mem) IndexLeaf(), std::memory_order_release);
  }
  for (uintptr_t gr = first >> kGranuleShift; gr <= last >> kGranuleShift; ++gr) {
    IndexLeaf *leaf = ix.top[gr >> (kLeafShift - kGranuleShift)].load(std::memory_order_relaxed);
    auto &slots = leaf->slot[gr & (kLeafGranules - 1)];
    // At most two blocks share a granule (one ending in it, one starting in
    // it), so one of the two slots is always empty here.
    auto &empty = slots[0].load(std::memory_order_relaxed) ? slots[1] : slots[0];
    empty.store(b, std::memory_order_release);
  }
  return true;
}

// Adds one block of master pointers to the zone and puts them at the head of
// its free chain. Called under the memory mutex; false when memory is full.
bool AddMasterBlock(int z, MemZone *zone) {
  auto *b = static_cast<MasterBlock *>(kxplat::PoolAlloc(zone->pool, sizeof(MasterBlock)));
  if (!b) return false;
  for (int32 i = 0; i < kMastersPerBlock - 1; ++i) b->masters[i] = FreeLink(&b->masters[i + 1]);
  b->masters[kMastersPerBlock - 1] = FreeLink(zone->freeHead);
  b->next = zone->blocks;
  if (!IndexBlock(z, zone, b)) {
    kxplat::PoolFree(zone->pool, b);
    return false;
  }
  zone->freeHead = &b->masters[0];
  zone->blocks = b;
  zone->nFree += kMastersPerBlock;
  zone->nBlocks += 1;
  return true;
}

// Follows exactly as many links as the free count says; the chain must end
// there. Every link must be a free master pointer of this zone, so a damaged
// chain is found instead of followed into foreign memory. Under the mutex.
bool FreeChainIntact(int z, const MemZone *zone) {
  if (zone->nFree < 0) return false;
  UPtr *p = zone->freeHead;
  for (int32 i = 0; i < zone->nFree; ++i) {
    if (!p || !LookUpBlock(z, reinterpret_cast<uintptr_t>(p))) return false;
    UPtr link = LoadMaster(p);
    if (!(reinterpret_cast<uintptr_t>(link) & 1)) return false;
    p = FollowLink(link);
  }
  return p == nullptr;
}

void NoteMemFull(int32 size, int32 value) {
  MutexLock lock(AlertMutex());
  if (g.memFull.pending) return;  // the first failure since the last report stays
  g.memFull.pending = true;
  g.memFull.failedSize = size;
  g.memFull.value = value;
}

MemZone *Zone(int z) {
  if (MemZone *zone = g.zone[z].load(std::memory_order_acquire)) return zone;
  // A caller that runs before the managers start gets the zones started.
  InitMemoryZones();
  return g.zone[z].load(std::memory_order_acquire);
}

// Takes a master pointer from the free chain (adding a block when it is
// empty) and leaves 0 in it; null when no block could be added.
UPtr *TakeMaster(int z, MemZone *zone) {
  bool checking = g.checking.load(std::memory_order_relaxed);
  bool chainBefore = true, chainAfter = true, noBlock = false;
  UPtr *mp = nullptr;
  {
    MutexLock lock(MemMutex());
    if (checking) chainBefore = FreeChainIntact(z, zone);
    if (!zone->freeHead && !AddMasterBlock(z, zone)) {
      noBlock = true;
    } else {
      mp = zone->freeHead;
      zone->freeHead = FollowLink(LoadMaster(mp));
      zone->nFree -= 1;
      if (checking) chainAfter = FreeChainIntact(z, zone);
      StoreMaster(mp, nullptr);
    }
  }
  // Reports run outside the memory mutex: the alert may allocate.
  DBASSERT(chainBefore);
  DBASSERT(chainAfter);
  if (noBlock) NoteMemFull(kBlockBytes, 0);
  return mp;
}

void GiveBackMaster(MemZone *zone, UPtr *mp) {
  MutexLock lock(MemMutex());
  StoreMaster(mp, FreeLink(zone->freeHead));
  zone->freeHead = mp;
  zone->nFree += 1;
}

MgErr HeapCheck(int z, Bool32 print, MemStatRec *out);

UHandle NewHandle(int z, int32 size, bool clear) {
  if (size < 0) return nullptr;  // a caller's mistake, not a shortage
  if (size > INT32_MAX - kHeaderSize) {
    NoteMemFull(size, 0);
    return nullptr;
  }
  MemZone *zone = Zone(z);
  if (!zone) return nullptr;
  UPtr *mp = TakeMaster(z, zone);
  if (!mp) {
    NoteMemFull(size, 0);
    return nullptr;
  }
  auto *hdr = static_cast<HandleHeader *>(kxplat::PoolAlloc(zone->pool, HandleBlockBytes(size)));
  if (!hdr) {
    GiveBackMaster(zone, mp);
    NoteMemFull(size, 0);
    return nullptr;
  }
  hdr->size = size;
  hdr->state = 0;
  hdr->backLink = mp;
  UPtr data = reinterpret_cast<UPtr>(hdr + 1);
  if (clear) std::memset(data, 0, size);
  StoreMaster(mp, data);
  if (z == kAZZone && g.checking.load(std::memory_order_relaxed)) {
    DBASSERT((reinterpret_cast<uintptr_t>(mp) & 3) == 0);
    DBASSERT((reinterpret_cast<uintptr_t>(data) & 3) == 0);
    HeapCheck(kAZZone, 0, nullptr);
  }
  return mp;
}

UPtr NewPtr(int32 size, bool clear) {
  if (size < 0) return nullptr;
  MemZone *zone = Zone(kDSZone);
  if (!zone) return nullptr;
  int32 bytes = size ? size : 1;
  auto p = static_cast<UPtr>(kxplat::PoolAlloc(zone->pool, bytes));
  if (!p) {
    NoteMemFull(size, 0);
    return nullptr;
  }
  if (clear) std::memset(p, 0, bytes);
  if (g.checking.load(std::memory_order_relaxed)) {
    DBASSERT((reinterpret_cast<uintptr_t>(p) & 3) == 0);
    HeapCheck(kAZZone, 0, nullptr);
  }
  return p;
}

MgErr DisposeHandle(int z, UHandle h) {
  if (!IsValid(z, h)) {
    DBMGERR(mZoneErr);
    return mZoneErr;
  }
  MemZone *zone = g.zone[z].load(std::memory_order_acquire);
  UPtr data = LoadMaster(h);
  // The master pointer leaves the live state before its block goes, so a
  // racing test of a stale handle never sees freed data as live.
  StoreMaster(h, nullptr);
  kxplat::PoolFree(zone->pool, HeaderOf(data));
  GiveBackMaster(zone, h);
  return mgNoErr;
}

MgErr SetHandleSize(int z, UHandle h, int32 size, bool clear) {
  if (size < 0) return mgArgErr;
  if (!IsValid(z, h)) {
    DBMGERR(mZoneErr);
    return mZoneErr;
  }
  if (size > INT32_MAX - kHeaderSize) {
    NoteMemFull(size, 0);
    return mFullErr;
  }
  UPtr data = LoadMaster(h);
  HandleHeader *hdr = HeaderOf(data);
  int32 old = hdr->size;
  if (size == old) return mgNoErr;
  MemZone *zone = g.zone[z].load(std::memory_order_acquire);
  // A handle given room to grow (ReserveHandleRoom) grows in place.
  auto *moved = static_cast<HandleHeader *>(
      kxplat::PoolGrow(zone->pool, hdr, HandleBlockBytes(old), HandleBlockBytes(size)));
  if (!moved) {
    NoteMemFull(size + kHeaderSize, 0);
    return mFullErr;
  }
  UPtr newData = reinterpret_cast<UPtr>(moved + 1);
  if (clear && size > old) std::memset(newData + old, 0, size - old);
  moved->size = size;
  StoreMaster(h, newData);
  return mgNoErr;
}

int32 HandleSize(UHandle h) { return HeaderOf(LoadMaster(h))->size; }

MgErr ReserveRoom(int z, UHandle h, int32 size) {
  if (size < 0 || size > INT32_MAX / 2 - kHeaderSize) return mgArgErr;
  if (!IsValid(z, h)) return mZoneErr;
  MemZone *zone = g.zone[z].load(std::memory_order_acquire);
  HandleHeader *hdr = HeaderOf(LoadMaster(h));
  const size_t need = HandleBlockBytes(size);
  auto *moved = static_cast<HandleHeader *>(kxplat::PoolReserve(zone->pool, hdr, need, need + need / 2));
  if (!moved) return mFullErr;
  if (moved != hdr) StoreMaster(h, reinterpret_cast<UPtr>(moved + 1));
  return mgNoErr;
}

// Resizes `h` to `at + n` and copies n bytes from `p` to offset `at`. The
// source may lie inside the handle's own data (appending a handle to
// itself): it is found again after the block has moved.
MgErr ResizeAndCopy(int z, UPtr p, UHandle h, int32 at, int32 n) {
  uintptr_t data = reinterpret_cast<uintptr_t>(LoadMaster(h));
  uintptr_t src = reinterpret_cast<uintptr_t>(p);
  bool inside = src >= data && src - data < static_cast<uint32>(HandleSize(h));
  int32 srcOffset = inside ? static_cast<int32>(src - data) : 0;
  MgErr err = SetHandleSize(z, h, at + n, false);
  if (err) return err;
  if (n) std::memmove(*h + at, inside ? *h + srcOffset : p, n);
  return mgNoErr;
}

MgErr PtrAndHand(int z, UPtr p, UHandle h, int32 n) {
  if (n < 0 || (!p && n > 0)) return mgArgErr;
  if (!IsValid(z, h)) {
    DBMGERR(mZoneErr);
    return mZoneErr;
  }
  int32 old = HandleSize(h);
  if (n > INT32_MAX - old) {
    NoteMemFull(n, 0);
    return mFullErr;
  }
  return ResizeAndCopy(z, p, h, old, n);
}

MgErr HandAndHand(int z, UHandle src, UHandle dst) {
  if (!IsValid(z, src) || !IsValid(z, dst)) {
    DBMGERR(mZoneErr);
    return mZoneErr;
  }
  return PtrAndHand(z, LoadMaster(src), dst, HandleSize(src));
}

MgErr PtrToXHand(int z, UPtr p, UHandle h, int32 n) {
  if (n < 0 || (!p && n > 0)) return mgArgErr;
  if (!IsValid(z, h)) {
    DBMGERR(mZoneErr);
    return mZoneErr;
  }
  return ResizeAndCopy(z, p, h, 0, n);
}

MgErr PtrToHand(int z, UPtr p, UHandle *hp, int32 n) {
  if (!hp) return mgArgErr;
  if (n < 0 || (!p && n > 0)) {
    *hp = nullptr;
    return mgArgErr;
  }
  UHandle h = NewHandle(z, n, false);
  if (!h) {
    *hp = nullptr;
    return mFullErr;
  }
  if (n) std::memcpy(*h, p, n);
  *hp = h;
  return mgNoErr;
}

MgErr HandToHand(int z, UHandle *hp) {
  if (!hp) return mgArgErr;
  UHandle h = *hp;
  if (!IsValid(z, h)) {
    DBMGERR(mZoneErr);
    if (z == kAZZone) *hp = nullptr;
    return mZoneErr;
  }
  int32 n = HandleSize(h);
  UHandle copy = NewHandle(z, n, false);
  if (!copy) {
    *hp = nullptr;
    return mFullErr;
  }
  if (n) std::memcpy(*copy, *h, n);
  *hp = copy;
  return mgNoErr;
}

UHandle RecoverHandle(int z, UPtr p) {
  if (!p) {
    DBMGERR(mZoneErr);
    return nullptr;
  }
  UPtr *mp = HeaderOf(p)->backLink;
  // The back link is only followed when it is a master pointer of this zone.
  bool linked = BlockOf(z, mp) && LoadMaster(mp) == p;
  DBASSERT(linked);
  return linked ? mp : nullptr;
}

MgErr MoreMasters(int z) {
  MemZone *zone = Zone(z);
  if (!zone) return mFullErr;
  bool added;
  {
    MutexLock lock(MemMutex());
    added = AddMasterBlock(z, zone);
  }
  if (added) return mgNoErr;
  NoteMemFull(kBlockBytes, 0);
  return mFullErr;
}

MgErr HeapCheck(int z, Bool32 print, MemStatRec *out) {
  MemZone *zone = Zone(z);
  if (!zone) return mCorruptErr;
  MgErr err = mgNoErr;
  if (g.checking.load(std::memory_order_relaxed)) {
    bool chainOk;
    {
      MutexLock lock(MemMutex());
      chainOk = FreeChainIntact(z, zone);
    }
    DBASSERT(chainOk);
    if (!chainOk) err = mCorruptErr;
  }
  kxplat::PoolInfo info;
  kxplat::PoolGetInfo(zone->pool, &info);
  int64_t allocated = kxplat::PoolAllocatedBytes(zone->pool);
  bool countOk;
  {
    MutexLock lock(MemMutex());
    int32 counted = 0;
    // A damaged list is not followed past the count it should have.
    for (MasterBlock *b = zone->blocks; b && counted <= zone->nBlocks; b = b->next) ++counted;
    countOk = counted == zone->nBlocks;
  }
  DBASSERT(countOk);
  if (!countOk) err = mCorruptErr;
  if (err) return err;

  MemStatRec rec{};
  rec.totAllocSize = allocated > INT32_MAX ? INT32_MAX : static_cast<int32>(allocated);
  rec.reserved = -1;
  rec.zone = static_cast<int32>(reinterpret_cast<uintptr_t>(zone));
  if (out) *out = rec;
  if (print) {
    DBPrintf("Free: totSize %ld, maxSize %ld, nBlocks %ld", static_cast<long>(rec.totFreeSize),
             static_cast<long>(rec.maxFreeSize), static_cast<long>(rec.nFreeBlocks));
    DBPrintf("Allocated: totSize %ld, maxSize %ld", static_cast<long>(rec.totAllocSize),
             static_cast<long>(rec.maxAllocSize));
    DBPrintf("    nPointers %ld, nUnlockedHdls %ld, nLockedHdls %ld", static_cast<long>(rec.nPointers),
             static_cast<long>(rec.nUnlockedHdls), static_cast<long>(rec.nLockedHdls));
  }
  return mgNoErr;
}

MemFullProc SetMemFullProc(int z, MemFullProc proc) {
  if (MemZone *zone = Zone(z)) zone->memFullProc = proc;
  return proc;
}

// Entry `index` of the registered list, or null when there is no such entry.
// The list is walked within the bounds of its handle.
ConstPStr MemFullMessage(int32 index) {
  CPStrHandle list = g.memFull.messages;
  UHandle h = reinterpret_cast<UHandle>(list);
  int32 size;
  if (IsValid(kAZZone, h) || IsValid(kDSZone, h)) size = HandleSize(h);
  else return nullptr;
  if (size < static_cast<int32>(sizeof(int32))) return nullptr;
  const CPStr *cp = *list;
  if (index >= cp->cnt) return nullptr;
  const uint8 *s = cp->str;
  const uint8 *end = reinterpret_cast<const uint8 *>(cp) + size;
  for (int32 i = 0;; ++i) {
    if (s >= end || s + 1 + *s > end) return nullptr;
    if (i == index) return s;
    s += 1 + *s;
  }
}

void MakeStartupBuffers() {
  StartupBuffers &b = g.startup;
  b.linkerNames = AZNewPClr(3004);
  b.linkerClasses = AZNewPClr(180);
  b.menuTables[0] = AZNewPClr(4000);
  b.menuTables[1] = AZNewPClr(4000);
  b.cursorTable = AZNewPClr(268);
  b.emptyHandle = AZNewHClr(0);
  DBASSERT(b.linkerNames && b.linkerClasses && b.menuTables[0] && b.menuTables[1] &&
           b.cursorTable && b.emptyHandle);
  b.classTable = AZNewPClr(kObjClassTableSize * static_cast<int32>(sizeof(void *)));
  DBASSERT(b.classTable);
  b.transactionTable = AZNewPClr(4000);
  DBASSERT(b.transactionTable);
}

}  // namespace

MgErr ReserveHandleRoom(UHandle h, int32 size) { return ReserveRoom(kAZZone, h, size); }
MgErr DSReserveHandleRoom(UHandle h, int32 size) { return ReserveRoom(kDSZone, h, size); }

// --- Inside view -------------------------------------------------------------

MemZone *MemZoneRecord(MemZoneKind kind) { return g.zone[kind].load(std::memory_order_acquire); }
bool MemZonesStarted() { return g.started.load(std::memory_order_acquire); }
bool MemCheckingOn() { return g.checking.load(std::memory_order_relaxed); }
void SetMemChecking(bool on) { g.checking.store(on, std::memory_order_relaxed); }
bool AZCompactRequested() { return g.compactRequested.load(std::memory_order_relaxed); }
void AZClearCompactRequest() { g.compactRequested.store(false, std::memory_order_relaxed); }
const StartupBuffers &MemStartupBuffers() { return g.startup; }

// --- Start and stop ----------------------------------------------------------

extern "C" MgErr InitMemoryZones(void) {
  kxplat::MutexLock lock(&g.startLock);
  // The mutexes come first: a thread that starts the zones by its first
  // allocation may not be the only one running.
  if (!MemMutex()) g.memMutex.store(new kxplat::Mutex, std::memory_order_release);
  if (!AlertMutex()) g.alertMutex.store(new kxplat::Mutex, std::memory_order_release);
  if (g.zone[kDSZone].load(std::memory_order_acquire)) {
    // Started before: the zones and their blocks are still there.
    g.started.store(true, std::memory_order_release);
    return mgNoErr;
  }

  kxplat::Pool *pool = kxplat::PoolStart();
  kxplat::PoolSetThreshold(pool, kPoolThreshold);

  void *azMem = kxplat::PoolAlloc(pool, sizeof(MemZone));
  void *dsMem = kxplat::PoolAlloc(pool, sizeof(MemZone));
  if (!azMem || !dsMem) {
    kxplat::PoolFree(pool, azMem);
    kxplat::PoolFree(pool, dsMem);
    return mFullErr;
  }
  g.checking.store(false, std::memory_order_relaxed);
  MemZone *zones[2] = {static_cast<MemZone *>(dsMem), static_cast<MemZone *>(azMem)};
  for (MemZone *zone : zones) {
    std::memcpy(zone->tag, kZoneTag, sizeof zone->tag);
    zone->blocks = nullptr;
    zone->freeHead = nullptr;
    zone->memFullProc = nullptr;
    zone->nBlocks = 0;
    zone->nFree = 0;
    zone->pool = pool;
  }
  {
    MutexLock m(MemMutex());
    for (int i = 0; i < 5; ++i) AddMasterBlock(kAZZone, zones[kAZZone]);
    for (int i = 0; i < 2; ++i) AddMasterBlock(kDSZone, zones[kDSZone]);
  }
  g.zone[kDSZone].store(zones[kDSZone], std::memory_order_release);
  g.zone[kAZZone].store(zones[kAZZone], std::memory_order_release);
  g.started.store(true, std::memory_order_release);

  MakeStartupBuffers();
  return mgNoErr;
}

extern "C" void ExitMemoryZones(void) {
  kxplat::MutexLock lock(&g.startLock);
  g.started.store(false, std::memory_order_release);
  delete g.memMutex.exchange(nullptr, std::memory_order_acq_rel);
}

// --- DS zone -----------------------------------------------------------------

extern "C" UHandle DSNewHandle(int32 size) { return NewHandle(kDSZone, size, false); }
extern "C" UHandle DSNewHClr(int32 size) { return NewHandle(kDSZone, size, true); }
extern "C" UPtr DSNewPtr(int32 size) { return NewPtr(size, false); }
extern "C" UPtr DSNewPClr(int32 size) { return NewPtr(size, true); }
extern "C" MgErr DSDisposeHandle(UHandle h) { return DisposeHandle(kDSZone, h); }

extern "C" MgErr DSDisposePtr(UPtr p) {
  if (!p) return mgArgErr;
  kxplat::PoolFree(kxplat::PoolDefault(), p);
  return mgNoErr;
}

extern "C" int32 DSGetHandleSize(UHandle h) {
  if (IsValid(kDSZone, h)) return HandleSize(h);
  DBMGERR(mZoneErr);
  return mZoneErr;
}

extern "C" MgErr DSSetHandleSize(UHandle h, int32 size) { return SetHandleSize(kDSZone, h, size, false); }
extern "C" MgErr DSSetHSzClr(UHandle h, int32 size) { return SetHandleSize(kDSZone, h, size, true); }
extern "C" MgErr DSHandToHand(UHandle *hp) { return HandToHand(kDSZone, hp); }
extern "C" MgErr DSHandAndHand(UHandle src, UHandle dst) { return HandAndHand(kDSZone, src, dst); }
extern "C" MgErr DSPtrAndHand(UPtr p, UHandle h, int32 n) { return PtrAndHand(kDSZone, p, h, n); }
extern "C" MgErr DSPtrToHand(UPtr p, UHandle *hp, int32 n) { return PtrToHand(kDSZone, p, hp, n); }
extern "C" MgErr DSPtrToXHand(UPtr p, UHandle h, int32 n) { return PtrToXHand(kDSZone, p, h, n); }
extern "C" UHandle DSRecoverHandle(UPtr p) { return RecoverHandle(kDSZone, p); }
extern "C" MgErr DSMoreMasters(void) { return MoreMasters(kDSZone); }
extern "C" MgErr DSCheckHandle(UHandle h) { return IsValid(kDSZone, h) ? mgNoErr : mZoneErr; }
extern "C" MgErr DSCheckPtr(UPtr p) { return p ? mgNoErr : mZoneErr; }
extern "C" int32 DSMaxMem(void) { return 0; }
extern "C" MgErr DSMemStats(MemStatRec *msr) { return HeapCheck(kDSZone, 0, msr); }

extern "C" MgErr DSHeapCheck(Bool32 print) {
  MgErr err = HeapCheck(kDSZone, print, nullptr);
  // A small allocation afterwards lets the pool look at its own state.
  if (UPtr p = DSNewPtr(2)) DSDisposePtr(p);
  return err;
}

extern "C" MemFullProc DSSetMemFullProc(MemFullProc proc) { return SetMemFullProc(kDSZone, proc); }
extern "C" Bool32 DSIsValidHandle(UHandle h) { return IsValid(kDSZone, h); }

// --- AZ zone -----------------------------------------------------------------

extern "C" UHandle AZNewHandle(int32 size) { return NewHandle(kAZZone, size, false); }
extern "C" UHandle AZNewHClr(int32 size) { return NewHandle(kAZZone, size, true); }
extern "C" UPtr AZNewPtr(int32 size) { return NewPtr(size, false); }
extern "C" UPtr AZNewPClr(int32 size) { return NewPtr(size, true); }
extern "C" MgErr AZDisposeHandle(UHandle h) { return DisposeHandle(kAZZone, h); }
extern "C" MgErr AZDisposePtr(UPtr p) { return DSDisposePtr(p); }

extern "C" int32 AZGetHandleSize(UHandle h) {
  if (IsValid(kAZZone, h)) return HandleSize(h);
  DBMGERR(mZoneErr);
  return -1;
}

extern "C" MgErr AZSetHandleSize(UHandle h, int32 size) { return SetHandleSize(kAZZone, h, size, false); }
extern "C" MgErr AZSetHSzClr(UHandle h, int32 size) { return SetHandleSize(kAZZone, h, size, true); }
extern "C" MgErr AZHandToHand(UHandle *hp) { return HandToHand(kAZZone, hp); }
extern "C" MgErr AZHandAndHand(UHandle src, UHandle dst) { return HandAndHand(kAZZone, src, dst); }
extern "C" MgErr AZPtrAndHand(UPtr p, UHandle h, int32 n) { return PtrAndHand(kAZZone, p, h, n); }
extern "C" MgErr AZPtrToHand(UPtr p, UHandle *hp, int32 n) { return PtrToHand(kAZZone, p, hp, n); }
extern "C" MgErr AZPtrToXHand(UPtr p, UHandle h, int32 n) { return PtrToXHand(kAZZone, p, h, n); }
extern "C" UHandle AZRecoverHandle(UPtr p) { return RecoverHandle(kAZZone, p); }
extern "C" MgErr AZMoreMasters(void) { return MoreMasters(kAZZone); }
extern "C" MgErr AZCheckHandle(UHandle h) { return IsValid(kAZZone, h) ? mgNoErr : mZoneErr; }
extern "C" MgErr AZCheckPtr(UPtr p) { return DSCheckPtr(p); }
extern "C" int32 AZMaxMem(void) { return 0; }

extern "C" MgErr AZMemStats(MemStatRec *msr) {
  if (gExecThreading) return mgNoErr;
  return HeapCheck(kAZZone, 0, msr);
}

extern "C" MgErr AZHeapCheck(Bool32 print) { return HeapCheck(kAZZone, print, nullptr); }
extern "C" MemFullProc AZSetMemFullProc(MemFullProc proc) { return SetMemFullProc(kAZZone, proc); }
extern "C" Bool32 AZIsValidHandle(UHandle h) { return IsValid(kAZZone, h); }

extern "C" MgErr AZHLock(UHandle h) {
  if (!IsValid(kAZZone, h)) return mZoneErr;
  HeaderOf(LoadMaster(h))->state |= 1;
  return mgNoErr;
}

extern "C" MgErr AZHUnlock(UHandle h) {
  if (!IsValid(kAZZone, h)) return mZoneErr;
  HeaderOf(LoadMaster(h))->state &= ~1;
  return mgNoErr;
}

extern "C" int32 AZHGetState(UHandle h) {
  if (IsValid(kAZZone, h)) return HeaderOf(LoadMaster(h))->state;
  DBMGERR(mZoneErr);
  return 0;
}

extern "C" void AZHSetState(UHandle h, int32 state) {
  if (IsValid(kAZZone, h)) HeaderOf(LoadMaster(h))->state = state;
  else DBMGERR(mZoneErr);
}

// Blocks are never purged: both only check the handle.
extern "C" MgErr AZHPurge(UHandle h) {
  if (IsValid(kAZZone, h)) return mgNoErr;
  DBMGERR(mZoneErr);
  return mZoneErr;
}

extern "C" MgErr AZHNoPurge(UHandle h) { return AZHPurge(h); }

extern "C" MgErr AZCompact(void) {
  if (g.checking.load(std::memory_order_relaxed)) AZHeapCheck(1);
  return mgNoErr;
}

extern "C" void AZScheduleCompact(void) { g.compactRequested.store(true, std::memory_order_relaxed); }

extern "C" MgErr AZHandToDSHand(UHandle *hp) {
  if (!hp) return mgArgErr;
  int32 n = AZGetHandleSize(*hp);
  if (n < 0) return mgArgErr;
  UHandle ds = DSNewHandle(n);
  if (!ds) return mFullErr;
  if (n) std::memcpy(*ds, **hp, n);
  AZDisposeHandle(*hp);
  *hp = ds;
  return mgNoErr;
}

// --- Memory-full condition ---------------------------------------------------

extern "C" Bool32 MemFullPending(MemFullRec *rec) {
  MutexLock lock(AlertMutex());
  if (rec) {
    rec->value = g.memFull.pending ? g.memFull.value : 0;
    rec->failedSize = g.memFull.pending ? g.memFull.failedSize : 0;
    rec->zero1 = 0;
    rec->zero2 = 0;
  }
  return g.memFull.pending;
}

extern "C" void ClearMemFull(void) {
  MutexLock lock(AlertMutex());
  g.memFull.pending = false;
  g.memFull.failedSize = 0;
  g.memFull.value = 0;
}

extern "C" void SetMemFullStrings(CPStrHandle list) {
  MutexLock lock(AlertMutex());
  g.memFull.messages = list;
}

extern "C" void ReportMemFull(int32 index, int32 flags) {
  // Held while the alert is shown, so a failure on another thread waits
  // rather than slipping in between the report and the clearing.
  MutexLock lock(AlertMutex());
  if (!g.memFull.pending) return;
  if (flags > 7 || index < 0) {
    // The assertion's own report shows the pending condition and clears it.
    DBASSERT(flags <= 7);
    DBASSERT(index >= 0);
    return;
  }
  uint8 text[256];
  ConstPStr msg = MemFullMessage(index);
  if (!msg) msg = kBuiltInMemFullText;
  std::memcpy(text, msg, msg[0] + 1);
  if (flags & 2) DBPrintf("%p", text);
  if (flags & 1)
    if (auto alert = MemNeighbourHooks().alert) alert(text);
  g.memFull.pending = false;
  g.memFull.failedSize = 0;
  g.memFull.value = 0;
}

extern "C" void ToggleMemChecking(void) {
  bool on = !g.checking.load(std::memory_order_relaxed);
  DBPrintf("turning memory checking %s", on ? "on" : "off");
  g.checking.store(on, std::memory_order_relaxed);
}

// --- Block exchange ----------------------------------------------------------

extern "C" void SwapBlock(UPtr a, UPtr b, int32 n) {
  if (n <= 0 || !a || !b) return;
  if (((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) | static_cast<uint32>(n)) & 3) == 0) {
    for (int32 i = 0; i < n; i += 4) {
      uint32 x, y;
      std::memcpy(&x, a + i, 4);
      std::memcpy(&y, b + i, 4);
      std::memcpy(a + i, &y, 4);
      std::memcpy(b + i, &x, 4);
    }
    return;
  }
  for (int32 i = 0; i < n; ++i) {
    uint8 t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

MemNeighbours &MemNeighbourHooks() {
  static MemNeighbours hooks;
  return hooks;
}
