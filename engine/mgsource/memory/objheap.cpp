// Object heaps: allocation, freeing, resizing, compaction, trimming, the
// scratch-word claims, self-identifying offsets, validation, iteration, the
// list of all heaps and the byte order of stored heaps.
#include "mgobjheap.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bigendian.h"
#include "bitindex.h"
#include "memzone.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "objheapwalk.h"
#include "sync.h"

using kx::LoadBE;
using kx::StoreBE;

namespace {

constexpr int32 kFree = 1;        // size word bit 0
constexpr int32 kShort2 = 2;      // size word bit 1: body 2 bytes shorter
constexpr int32 kSliver = 4;
constexpr int32 kLegacyChainEnd = 48;

// The object-heap layer's state: the list of all heaps and its change flag,
// and the class indexes a stored heap may carry.
struct HeapLayerState {
  OHeap heapList = nullptr;
  bool heapListChanged = false;
  int32 classCount = kObjClassTableSize;
};
constinit HeapLayerState gHeaps;

#define HEAPASSERT(cond) DBASSERT(cond)

inline OHeapHdr *Hdr(OHeap h) { return reinterpret_cast<OHeapHdr *>(*h); }
inline int32 &W(OHeap h, int32 off) { return *reinterpret_cast<int32 *>(*h + off); }
inline int32 BlockSize(int32 sizeWord) { return sizeWord & ~3; }
inline bool IsFree(int32 sizeWord) { return sizeWord & kFree; }

// Block size for a body of `size` bytes; the body is rounded to even.
inline int32 NeededBlock(int32 size) {
  int32 n = size + kOHeapBlockHdrSize + (size & 1);
  return (n + 3) & ~3;
}
// The size word of a live block of `block` bytes holding `size` body bytes.
inline int32 LiveSizeWord(int32 block, int32 size) {
  int32 body = size + (size & 1);
  return block + (block - kOHeapBlockHdrSize - body == 2 ? kShort2 : 0);
}
// Callers that validate an offset read the word before it as a size word
// whatever it holds: the arithmetic wraps instead of overflowing, so such a
// word gives a size the caller then refuses.
inline int32 BodySize(int32 sizeWord) {
  return static_cast<int32>(static_cast<uint32_t>(BlockSize(sizeWord)) - kOHeapBlockHdrSize -
                            ((sizeWord & kShort2) ? 2u : 0u));
}

inline int32 SelfIDValue(int32 flags, int32 obj) {
  if (flags & kOHeapSelfIDDirect) return obj;
  if (flags & kOHeapSelfIDComplement) return ~obj & ~1;
  return 0;
}

// Sets the re-entry guard for the life of the scope; `ok` is false (after an
// assertion) when the heap was already being restructured, and the caller
// then leaves it alone.
class Busy {
 public:
  explicit Busy(OHeap h) : h_(h) {
    if (Hdr(h)->flags & kOHeapBusy) {
      DBAssert(__FILE__, __LINE__, "object heap re-entered while it is being restructured");
      ok_ = false;
    } else {
      Hdr(h)->flags |= kOHeapBusy;
    }
  }
  ~Busy() {
    if (ok_) Hdr(h_)->flags &= ~kOHeapBusy;
  }
  bool ok() const { return ok_; }

 private:
  OHeap h_;
  bool ok_ = true;
};

// ---- The free-list index ----
//
// The free list is ordered by offset, so a block that is freed finds its
// neighbours in the list (the last free block before it, the first after
// it) by walking from the head, a walk as long as the list. Beside each
// heap the heap code keeps an index of the list's blocks, a bit per 4-byte
// unit of the heap (BitIndex), that names both neighbours in logarithmic
// time. The index is not part of the heap: the list in the heap stays as it
// is. Every change the heap code makes to a list is made to its index too;
// where a list is rebuilt wholesale (compaction, emptying, stored heaps) or a
// handle takes a new image (LinkOHeap) the index is made again from the list
// on its next use. Each use checks the index against the heap (its extent
// and head, and that the two neighbours it names are linked to each other),
// so that an index left behind by a handle that was freed without
// DisposeOHeap is never believed; a list that cannot be indexed (out of
// order, outside the heap) is walked as before.

struct FreeIndex {
  kx::BitIndex bits;
  int32 first = 0, end = 0;  // the heap's extent when the index was last made right
  int32 head = 0;            // its first member, 0 when it has none
  bool usable = false;

  void Add(int32 off) {
    bits.Insert(off / 4);
    if (!head || off < head) head = off;
  }
  void Remove(int32 off) {
    bits.Erase(off / 4);
    if (off == head) head = Member(bits.Next(off / 4));
  }
  static int32 Member(int32 unit) { return unit < 0 ? 0 : unit * 4; }
};

// The indexes of all heaps, by handle. A thread keeps the last one it used;
// dropping any index bumps the generation, which makes every thread look its
// heap up again.
struct IndexTable {
  kxplat::PlainMutex lock;
  std::unordered_map<OHeap, std::unique_ptr<FreeIndex>> byHeap KX_GUARDED_BY(lock);
  std::atomic<uint32> generation{1};
  bool enabled KX_GUARDED_BY(lock) = true;
};
IndexTable &Indexes() {
  // Kept to the end of the process: heaps may be disposed by the static
  // destructors of other files.
  static IndexTable *table = new IndexTable;
  return *table;
}
struct IndexCache {
  OHeap heap = nullptr;
  FreeIndex *index = nullptr;
  uint32 generation = 0;
};
// A few heaps per thread: work that alternates between heaps (names in one,
// lists in another) finds each without the table's lock.
constexpr int kIndexCacheWays = 4;
thread_local IndexCache tIndexCache[kIndexCacheWays];
thread_local uint32 tIndexCacheNext = 0;

// The heap's index, made when it has none; null when indexing is off.
FreeIndex *IndexOf(OHeap h) {
  IndexTable &t = Indexes();
  const uint32 generation = t.generation.load(std::memory_order_acquire);
  for (IndexCache &c : tIndexCache)
    if (c.heap == h && c.generation == generation) return c.index;
  kxplat::PlainLock guard(t.lock);
  if (!t.enabled) return nullptr;
  std::unique_ptr<FreeIndex> &slot = t.byHeap[h];
  if (!slot) slot = std::make_unique<FreeIndex>();
  tIndexCache[tIndexCacheNext++ % kIndexCacheWays] = {h, slot.get(), t.generation.load(std::memory_order_relaxed)};
  return slot.get();
}

// Forgets the index of a heap that goes away or whose handle now holds
// another image.
void DropIndex(OHeap h) {
  IndexTable &t = Indexes();
  kxplat::PlainLock guard(t.lock);
  if (t.byHeap.erase(h)) t.generation.fetch_add(1, std::memory_order_release);
}

// Marks the index of a heap whose list was rebuilt wholesale as to be made
// again on its next use.
void StaleIndex(OHeap h) {
  IndexTable &t = Indexes();
  kxplat::PlainLock guard(t.lock);
  auto it = t.byHeap.find(h);
  if (it != t.byHeap.end()) it->second->usable = false;
}

// Builds the index from the heap's list; false when the list is not an
// ascending chain of free blocks inside the heap.
bool BuildIndex(OHeap h, FreeIndex &ix) {
  OHeapHdr *hd = Hdr(h);
  ix.usable = false;
  ix.first = hd->firstBlock;
  ix.end = hd->end;
  if (hd->firstBlock < kOHeapHdrSize || hd->end < hd->firstBlock) return false;
  ix.bits.Reset(hd->end / 4 + 1);
  ix.head = 0;
  for (int32 f = hd->freeList, last = 0; f; f = W(h, f + 4)) {
    if (f <= last || f < hd->firstBlock || (f & 3) || f > hd->end - 7 || !IsFree(W(h, f)) ||
        BlockSize(W(h, f)) <= kSliver)
      return false;
    ix.Add(f);
    last = f;
  }
  ix.usable = true;
  return true;
}

// The index of the heap, agreeing with its extent and head; null when the
// list has to be walked.
FreeIndex *ReadyIndex(OHeap h) {
  FreeIndex *ix = IndexOf(h);
  if (!ix) return nullptr;
  OHeapHdr *hd = Hdr(h);
  if (ix->usable && ix->first == hd->firstBlock && ix->end == hd->end && ix->head == hd->freeList) return ix;
  return BuildIndex(h, *ix) ? ix : nullptr;
}

// Whether p and n are neighbours in the heap's list: p (0 for the head) is a
// free block that links to n, and n is 0 or a free block.
bool Linked(OHeap h, int32 p, int32 n) {
  if (p ? !(IsFree(W(h, p)) && W(h, p + 4) == n) : Hdr(h)->freeList != n) return false;
  return n == 0 || IsFree(W(h, n));
}

// P, the last block of the free list before `off`, and N, the first at or
// after it (0 when there is none). Answers the index that found them, to be
// kept in step with the change that follows, or null when the list was
// walked.
FreeIndex *Neighbours(OHeap h, int32 off, int32 *pOut, int32 *nOut) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    FreeIndex *ix = ReadyIndex(h);
    if (!ix) break;
    const int32 p = FreeIndex::Member(ix->bits.Prev(off / 4 - 1));
    const int32 n = FreeIndex::Member(ix->bits.Next(off / 4));
    if (Linked(h, p, n)) {
      *pOut = p;
      *nOut = n;
      return ix;
    }
    ix->usable = false;
  }
  int32 p = 0, n = Hdr(h)->freeList;
  while (n && n < off) {
    p = n;
    n = W(h, n + 4);
  }
  *pOut = p;
  *nOut = n;
  return nullptr;
}

// The list's blocks changed: one joined (`added`), one left (`removed`);
// 0 for none. Only an index that agrees with the heap is kept in step.
void NoteList(FreeIndex *ix, int32 added, int32 removed) {
  if (!ix || !ix->usable) return;
  if (removed) ix->Remove(removed);
  if (added) {
    if (added / 4 >= ix->bits.Limit()) {
      ix->usable = false;
      return;
    }
    ix->Add(added);
  }
}
void NoteList(OHeap h, int32 added, int32 removed) { NoteList(IndexOf(h), added, removed); }

// The heap's end moved (growth, trimming); the index follows when it agreed.
void NoteExtent(OHeap h, int32 oldEnd) {
  FreeIndex *ix = IndexOf(h);
  if (!ix || !ix->usable) return;
  if (ix->end != oldEnd) {
    ix->usable = false;
    return;
  }
  const int32 end = Hdr(h)->end;
  ix->bits.Grow(end / 4 + 1);
  ix->end = end;
}

// Frees a block (its size word must not have bit 0 set) and merges it with
// its free neighbours, keeping the free list ordered.
void FreeBlock(OHeap h, int32 off) {
  OHeapHdr *hd = Hdr(h);
  int32 sw = W(h, off);
  int32 size = BlockSize(sw);
  if (IsFree(sw) || size <= 0 || off + size > hd->end + 1) {
    DBAssert(__FILE__, __LINE__, "freeing a free or damaged object block");
    return;
  }
  // A following sliver is absorbed.
  if (off + size + kSliver <= hd->end + 1 && W(h, off + size) == (kSliver | kFree)) size += kSliver;
  // P: last free block before this one; N: first after it.
  int32 p, n;
  FreeIndex *ix = Neighbours(h, off, &p, &n);
  int32 end = off + size;
  if (p && p + BlockSize(W(h, p)) + kSliver >= off) {
    int32 newEnd = end;
    int32 link = n;
    bool nJoins = false;
    if (n && n <= end + kSliver) {
      newEnd = n + BlockSize(W(h, n));
      link = W(h, n + 4);
      nJoins = true;
    }
    W(h, p) = (newEnd - p) | kFree;
    W(h, p + 4) = link;
    if (nJoins) NoteList(ix, 0, n);
    return;
  }
  if (n && n <= end + kSliver) {
    W(h, off) = (n + BlockSize(W(h, n)) - off) | kFree;
    W(h, off + 4) = W(h, n + 4);
    if (p) W(h, p + 4) = off;
    else hd->freeList = off;
    NoteList(ix, off, n);
    return;
  }
  W(h, off) = size | kFree;
  if (size > kSliver) {
    W(h, off + 4) = n;
    if (p) W(h, p + 4) = off;
    else hd->freeList = off;
    NoteList(ix, off, 0);
  }
}

// Unlinks free block `f` from the free list.
void Unlink(OHeap h, int32 f) {
  int32 prev, cur;
  FreeIndex *ix = Neighbours(h, f, &prev, &cur);
  if (cur != f) return;
  if (prev) W(h, prev + 4) = W(h, f + 4);
  else Hdr(h)->freeList = W(h, f + 4);
  NoteList(ix, 0, f);
}

// Takes `block` bytes at the front of free block `f` (whose predecessor in
// the list is `prev`) and leaves the rest free.
void TakeFree(OHeap h, int32 prev, int32 f, int32 block) {
  int32 fsize = BlockSize(W(h, f));
  int32 next = W(h, f + 4);
  int32 r = fsize - block;
  int32 link = next;
  if (r > kSliver) {
    link = f + block;
    W(h, f + block) = r | kFree;
    W(h, f + block + 4) = next;
  } else if (r == kSliver) {
    W(h, f + block) = kSliver | kFree;
  }
  if (prev) W(h, prev + 4) = link;
  else Hdr(h)->freeList = link;
  NoteList(h, r > kSliver ? f + block : 0, f);
}

// First fit: the offset of a block of `block` bytes taken from the free
// list, or 0.
int32 FirstFit(OHeap h, int32 block) {
  int32 prev = 0, f = Hdr(h)->freeList;
  while (f) {
    if (f < Hdr(h)->firstBlock) {
      DBAssert(__FILE__, __LINE__, "free list entry below the first block");
      return 0;
    }
    if (BlockSize(W(h, f)) >= block) {
      TakeFree(h, prev, f, block);
      return f;
    }
    prev = f;
    f = W(h, f + 4);
  }
  return 0;
}

// Adds `amount` bytes at the end of the heap as a free block; false when the
// handle cannot grow that much.
bool Grow(OHeap h, int32 amount) {
  int32 oldSize = Hdr(h)->end + 1;
  if (amount <= 0 || amount > INT32_MAX - oldSize) return false;
  // The heap grows by the amounts of AllocLocked, but its handle is given
  // room in geometric steps, so that building a large heap copies it only a
  // few times. Without that room the growth itself still goes ahead.
  ReserveHandleRoom(h, oldSize + amount);
  if (AZSetHSzClr(h, oldSize + amount) != mgNoErr) return false;
  Hdr(h)->end += amount;
  NoteExtent(h, oldSize - 1);
  W(h, oldSize) = amount;  // a live-looking block, then freed so it merges
  FreeBlock(h, oldSize);
  return true;
}

inline int32 Round4(int32 v) { return (v + 3) & ~3; }

// Allocation with growth; the heap's guard is already held.
int32 AllocLocked(OHeap h, int32 size, int32 cls) {
  if (size > INT32_MAX - 4100) return 0;
  int32 block = NeededBlock(size);
  int32 off = FirstFit(h, block);
  if (!off) {
    const int32 amounts[] = {Round4(size + 4000), Round4(size + 2000), Round4(size)};
    bool grown = false;
    for (int32 a : amounts)
      if (Grow(h, a)) {
        grown = true;
        break;
      }
    if (!grown) return 0;
    off = FirstFit(h, block);
    if (!off) return 0;
  }
  W(h, off) = LiveSizeWord(block, size);
  W(h, off + 4) = 0;
  W(h, off + 8) = 0;
  ClearMem(*h + off + kOHeapBlockHdrSize, block - kOHeapBlockHdrSize);
  W(h, off + 8) = cls;
  int32 obj = off + kOHeapBlockHdrSize;
  W(h, off + 4) = SelfIDValue(Hdr(h)->flags, obj);
  return obj;
}

void ClearScratchWords(OHeap h) {
  OHeapHdr *hd = Hdr(h);
  for (int32 off = hd->firstBlock; off <= hd->end;) {
    int32 sw = W(h, off);
    if (BlockSize(sw) < kSliver) break;
    if (!IsFree(sw)) W(h, off + 4) = 0;
    off += BlockSize(sw);
  }
}

void WriteSelfIDs(OHeap h) {
  OHeapHdr *hd = Hdr(h);
  for (int32 off = hd->firstBlock; off <= hd->end;) {
    int32 sw = W(h, off);
    if (BlockSize(sw) < kSliver) break;
    if (!IsFree(sw)) W(h, off + 4) = SelfIDValue(hd->flags, off + kOHeapBlockHdrSize);
    off += BlockSize(sw);
  }
}

bool InList(OHeap h) {
  for (OHeap cur = gHeaps.heapList; cur; cur = Hdr(cur)->next)
    if (cur == h) return true;
  return false;
}

// ---- Validation of heap images ----

struct ImageReader {
  const uInt8 *d;
  bool be;
  int32 Word(int32 off) const {
    int32 v;
    std::memcpy(&v, d + off, 4);
    return be ? static_cast<int32>(__builtin_bswap32(static_cast<uInt32>(v))) : v;
  }
  int16 Half(int32 off) const {
    int16 v;
    std::memcpy(&v, d + off, 2);
    return be ? static_cast<int16>(__builtin_bswap16(static_cast<uInt16>(v))) : v;
  }
};

}  // namespace

extern "C" MgErr CheckOHeapImage(const uInt8 *data, int32 size, Bool32 bigEndian) {
  if (!data || size < kOHeapHdrSize || (size & 3)) return mCorruptErr;
  ImageReader r{data, bigEndian != 0};
  int32 flags = r.Word(0), root = r.Word(8), first = r.Word(16), freeHead = r.Word(24);
  int16 purpose = r.Half(28), depth = r.Half(30);
  int32 end = r.Word(32);
  if (end != size - 1) return mCorruptErr;
  if (first < kOHeapHdrSize || (first & 3) || first > size) return mCorruptErr;
  if (flags & kOHeapBusy) return mCorruptErr;
  if (purpose < 0 || purpose > 17 || depth < 0 || (purpose == 0) != (depth == 0)) return mCorruptErr;
  // A claim without a depth could never be ended: the reader ends the claim
  // it finds.
  if ((flags & kOHeapMarksClaimed) && depth == 0) return mCorruptErr;
  if ((flags & kOHeapSelfIDDirect) && (flags & kOHeapSelfIDComplement)) return mCorruptErr;
  if ((flags & (kOHeapSelfIDDirect | kOHeapSelfIDComplement)) && purpose != kMarkSelfIDs) return mCorruptErr;
  // Blocks tile the heap exactly.
  std::vector<uInt8> freeStart(size / 4 + 1, 0), liveBody(size / 4 + 1, 0);
  int32 off = first;
  while (off < size) {
    if (size - off < kSliver) return mCorruptErr;
    int32 sw = r.Word(off);
    int32 bs = BlockSize(sw);
    if (bs < kSliver || bs > size - off) return mCorruptErr;
    if (IsFree(sw)) {
      if (bs > kSliver) freeStart[off / 4] = 1;
    } else {
      if (bs < kOHeapBlockHdrSize || ((sw & kShort2) && bs < kOHeapBlockHdrSize + 2)) return mCorruptErr;
      int32 cls = r.Word(off + 8);
      if (cls < 1 || cls >= gHeaps.classCount) return mCorruptErr;
      liveBody[(off + kOHeapBlockHdrSize) / 4] = 1;
    }
    off += bs;
  }
  if (off != size) return mCorruptErr;
  if (root && (root < 0 || root >= size || (root & 3) || !liveBody[root / 4])) return mCorruptErr;
  // The free list: ascending (so without cycles), free blocks only.
  for (int32 f = freeHead, last = 0; f; f = r.Word(f + 4)) {
    if (f < first || f >= size || (f & 3) || !freeStart[f / 4] || f <= last) return mCorruptErr;
    last = f;
  }
  // The legacy chain is big-endian in every form of the heap.
  int32 legacy;
  std::memcpy(&legacy, data + 52, 4);
  legacy = static_cast<int32>(__builtin_bswap32(static_cast<uInt32>(legacy)));
  if (legacy) {
    // Links through the second words, ended by the header seen as a block
    // at 48; a block's link is in the image's own byte order.
    int32 steps = 0;
    for (int32 f = legacy; f != kLegacyChainEnd;) {
      if (f < first || f >= size || (f & 3) || !freeStart[f / 4]) return mCorruptErr;
      if (++steps > size / 8 + 1) return mCorruptErr;
      f = r.Word(f + 4);
    }
  }
  return mgNoErr;
}

void kx::SetOHeapFreeIndexEnabled(bool on) {
  IndexTable &t = Indexes();
  kxplat::PlainLock guard(t.lock);
  t.enabled = on;
  t.byHeap.clear();
  t.generation.fetch_add(1, std::memory_order_release);
}

extern "C" void SetOHeapClassCount(int32 count) { gHeaps.classCount = count > 1 ? count : 1; }
extern "C" int32 GetOHeapClassCount(void) { return gHeaps.classCount; }

// ---- The list of all heaps ----

extern "C" OHeap OHeapListHead(void) { return gHeaps.heapList; }
extern "C" OHeap OHeapListNext(OHeap heap) { return heap ? Hdr(heap)->next : nullptr; }

extern "C" MgErr LinkOHeap(OHeap heap) {
  // A handle too small for the header (a damaged resource) is not a heap.
  if (!heap || AZGetHandleSize(heap) < kOHeapHdrSize) return mCorruptErr;
  DropIndex(heap);
  Hdr(heap)->next = gHeaps.heapList;
  gHeaps.heapList = heap;
  gHeaps.heapListChanged = true;
  return mgNoErr;
}

extern "C" Bool32 OHeapListChanged(void) {
  bool was = gHeaps.heapListChanged;
  gHeaps.heapListChanged = false;
  return was;
}

// ---- Heaps ----

extern "C" OHeap NewOHeap(int32 size, int32 kind, int32 rootSize, int32 rootClass) {
  if (size < 0 || rootSize < 0 || size > 0x10000000 || rootSize > 0x10000000) return nullptr;
  int32 total = kOHeapHdrSize + Round4(size) + Round4(rootSize) + 24;
  OHeap h = AZNewHClr(total);
  if (!h) return nullptr;
  OHeapHdr *hd = Hdr(h);
  hd->flags = 0;
  StoreBE(hd->kind, static_cast<uInt32>(kind));
  hd->firstBlock = hd->compactFloor = hd->freeList = kOHeapHdrSize;
  hd->end = total - 1;
  W(h, kOHeapHdrSize) = (total - kOHeapHdrSize) | kFree;
  W(h, kOHeapHdrSize + 4) = 0;
  LinkOHeap(h);
  if (rootSize) {
    int32 root = NewOHeapObj(h, rootSize, rootClass);
    DBASSERT(root != 0);
    Hdr(h)->root = root;
  }
  return h;
}

extern "C" void DisposeOHeap(OHeap heap) {
  if (!heap) return;
  OHeap prev = nullptr, cur = gHeaps.heapList;
  while (cur && cur != heap) {
    prev = cur;
    cur = Hdr(cur)->next;
  }
  if (!cur) {
    DBAssert(__FILE__, __LINE__, "disposing an object heap that is not in the list of heaps");
  } else {
    if (prev) Hdr(prev)->next = Hdr(heap)->next;
    else gHeaps.heapList = Hdr(heap)->next;
    Hdr(heap)->next = nullptr;
    gHeaps.heapListChanged = true;
  }
  DropIndex(heap);
  AZDisposeHandle(heap);
}

extern "C" int32 NewOHeapObj(OHeap heap, int32 size, int32 classIndex) {
  if (!heap || size < 0 || classIndex < 1) {
    DBAssert(__FILE__, __LINE__, "NewOHeapObj: null heap, negative size or class index below 1");
    return 0;
  }
  Busy busy(heap);
  if (!busy.ok()) return 0;
  return AllocLocked(heap, size, classIndex);
}

extern "C" void DisposeOHeapObj(OHeap heap, int32 obj) {
  if (!heap || !obj) {
    DBAssert(__FILE__, __LINE__, "DisposeOHeapObj: null heap or object");
    return;
  }
  int32 off = obj - kOHeapBlockHdrSize;
  if (off < Hdr(heap)->firstBlock || off > Hdr(heap)->end - kOHeapBlockHdrSize + 1 || (obj & 3)) {
    DBAssert(__FILE__, __LINE__, "DisposeOHeapObj: offset outside the heap");
    return;
  }
  Busy busy(heap);
  if (!busy.ok()) return;
  if (!IsFree(W(heap, off))) W(heap, off + 8) = 0;
  FreeBlock(heap, off);
}

extern "C" int32 GetOHeapObjSize(OHeap heap, int32 obj) {
  return BodySize(W(heap, obj - kOHeapBlockHdrSize));
}

extern "C" int32 CopyOHeapObj(OHeap source, int32 obj, OHeap destination) {
  // A stale offset (one a compaction moved) reads a block header out of
  // some object's body: its size must at least lie inside the heap.
  const OHeapHdr *hd = Hdr(source);
  if (obj < hd->firstBlock + kOHeapBlockHdrSize || obj > hd->end) {
    DBAssert(__FILE__, __LINE__, "CopyOHeapObj: no object at that offset");
    return 0;
  }
  int32 size = GetOHeapObjSize(source, obj);
  if (size < 0 || size > hd->end + 1 - obj) {
    DBAssert(__FILE__, __LINE__, "CopyOHeapObj: a block larger than the heap");
    return 0;
  }
  int32 copy = NewOHeapObj(destination, size, W(source, obj - 4));
  if (copy) MoveBlock(*source + obj, *destination + copy, size);
  return copy;
}

extern "C" void SetOHeapObjClass(OHeap heap, int32 obj, int32 classIndex) { W(heap, obj - 4) = classIndex; }

extern "C" MgErr ResizeOHeapObj(OHeap heap, int32 *objVariable, int32 newSize) {
  if (!heap || !objVariable || !*objVariable || newSize < 0 || newSize > 0x10000000) {
    DBAssert(__FILE__, __LINE__, "ResizeOHeapObj: bad arguments");
    return mgArgErr;
  }
  Busy busy(heap);
  if (!busy.ok()) return mgArgErr;
  OHeap h = heap;
  int32 off = *objVariable - kOHeapBlockHdrSize;
  int32 sw = W(h, off);
  int32 oldBlock = BlockSize(sw);
  int32 oldBody = BodySize(sw);
  int32 newBlock = NeededBlock(newSize);
  int32 newBody = newSize + (newSize & 1);
  int32 newOff = off;
  if (newBlock <= oldBlock) {
    W(h, off) = LiveSizeWord(newBlock, newSize);
    if (newBlock < oldBlock) {
      W(h, off + newBlock) = oldBlock - newBlock;
      FreeBlock(h, off + newBlock);
    }
  } else {
    int32 blockEnd = off + oldBlock;
    // The free neighbours: N, first free after the block; P, last before.
    int32 p, n;
    Neighbours(h, off, &p, &n);
    bool nAdjacent = n && n - blockEnd <= kSliver;
    bool pAdjacent = p && off - (p + BlockSize(W(h, p))) <= kSliver;
    int32 nEnd = nAdjacent ? n + BlockSize(W(h, n)) : 0;
    if (nAdjacent && nEnd - off >= newBlock) {
      Unlink(h, n);
      int32 total = nEnd - off;
      ClearMem(*h + off + kOHeapBlockHdrSize + oldBody, newBody - oldBody);
      W(h, off) = LiveSizeWord(newBlock, newSize);
      if (total > newBlock) {
        W(h, off + newBlock) = total - newBlock;
        FreeBlock(h, off + newBlock);
      }
    } else if (pAdjacent && (nAdjacent ? nEnd : blockEnd) - p >= newBlock) {
      int32 spanEnd = nAdjacent ? nEnd : blockEnd;
      Unlink(h, p);
      if (nAdjacent) Unlink(h, n);
      MoveBlock(*h + off, *h + p, oldBlock);
      newOff = p;
      int32 total = spanEnd - p;
      ClearMem(*h + p + kOHeapBlockHdrSize + oldBody, newBody - oldBody);
      W(h, p) = LiveSizeWord(newBlock, newSize);
      if (total > newBlock) {
        W(h, p + newBlock) = total - newBlock;
        FreeBlock(h, p + newBlock);
      }
    } else {
      int32 scratch = W(h, off + 4);
      int32 obj = AllocLocked(h, newSize, W(h, off + 8));
      if (!obj) return mFullErr;
      MoveBlock(*h + off + kOHeapBlockHdrSize, *h + obj, oldBody);
      W(h, obj - 8) = scratch;
      FreeBlock(h, off);
      newOff = obj - kOHeapBlockHdrSize;
    }
  }
  *objVariable = newOff + kOHeapBlockHdrSize;
  int32 flags = Hdr(h)->flags;
  if (flags & (kOHeapSelfIDDirect | kOHeapSelfIDComplement))
    W(h, newOff + 4) = SelfIDValue(flags, newOff + kOHeapBlockHdrSize);
  return mgNoErr;
}

namespace {

// Where a walk of the blocks towards `offset` may begin. Blocks lie end to
// end, so any block will do: the last free block at or before the offset
// is one the free-list index names, believed only when it is linked to
// its successor in the list; else the first block.
int32 WalkStart(OHeap heap, int32 offset) {
  const OHeapHdr *hd = Hdr(heap);
  if (offset <= hd->firstBlock) return hd->firstBlock;
  if (FreeIndex *ix = ReadyIndex(heap)) {
    const int32 p = FreeIndex::Member(ix->bits.Prev(offset / 4));
    const int32 n = FreeIndex::Member(ix->bits.Next(offset / 4 + 1));
    if (p >= hd->firstBlock && Linked(heap, p, n)) return p;
  }
  return hd->firstBlock;
}

}  // namespace

extern "C" int32 IterOHeapObjs(OHeap heap, OHeapObjProc callback) {
  int32 result = 0;
  int32 stopAt = Hdr(heap)->end;
  for (int32 off = Hdr(heap)->firstBlock; off <= stopAt && off <= Hdr(heap)->end - 3;) {
    int32 sw = W(heap, off);
    if (BlockSize(sw) < kSliver) {
      DBAssert(__FILE__, __LINE__, "object block with a size below 4");
      break;
    }
    if (!IsFree(sw)) {
      result = callback(heap, off + kOHeapBlockHdrSize);
      if (result == kOHeapIterStop) break;
      // The callback may have moved the handle or changed this block.
      if (off > Hdr(heap)->end - 3) break;
      sw = W(heap, off);
      if (BlockSize(sw) < kSliver) break;
    }
    off += BlockSize(sw);
  }
  return result;
}

int32 OHeapObjContaining(OHeap heap, int32 offset) {
  OHeapHdr *hd = Hdr(heap);
  if (offset < hd->firstBlock + kOHeapBlockHdrSize || offset > hd->end - 3) return 0;
  for (int32 off = WalkStart(heap, offset); off <= hd->end - 3;) {
    const int32 sw = W(heap, off);
    const int32 size = BlockSize(sw);
    if (size < kSliver) return 0;
    if (off + size > offset) {
      const int32 body = off + kOHeapBlockHdrSize;
      if (IsFree(sw) || offset < body || offset + 4 > body + BodySize(sw)) return 0;
      return body;
    }
    off += size;
  }
  return 0;
}

extern "C" MgErr VisitOHeapObjs(OHeap heap, OHeapObjProc callback) {
  int32 stopAt = Hdr(heap)->end;
  for (int32 off = Hdr(heap)->firstBlock; off <= stopAt && off <= Hdr(heap)->end - 3;) {
    int32 sw = W(heap, off);
    if (BlockSize(sw) < kSliver) return objOffsetBadErr;
    if (!IsFree(sw)) {
      callback(heap, off + kOHeapBlockHdrSize);
      if (off > Hdr(heap)->end - 3) break;
      sw = W(heap, off);
      if (BlockSize(sw) < kSliver) return objOffsetBadErr;
    }
    off += BlockSize(sw);
  }
  return mgNoErr;
}

// ---- Marks ----

extern "C" int32 BeginOHeapMarks(OHeap heap, int32 purpose) {
  if (purpose < 1 || purpose > 17) {
    DBAssert(__FILE__, __LINE__, "scratch-word claim with a purpose outside 1..17");
    return 0;
  }
  OHeapHdr *hd = Hdr(heap);
  if (!(hd->flags & kOHeapMarksClaimed)) {
    hd->flags |= kOHeapMarksClaimed;
    hd->markPurpose = static_cast<int16>(purpose);
    hd->markDepth = 1;
    ClearScratchWords(heap);
    return 1;
  }
  if (hd->markPurpose != purpose) DBAssert(__FILE__, __LINE__, "scratch words already claimed for another purpose");
  ++hd->markDepth;
  return 0;
}

extern "C" int32 EndOHeapMarks(OHeap heap) {
  OHeapHdr *hd = Hdr(heap);
  if (hd->markDepth < 1) {
    DBAssert(__FILE__, __LINE__, "ending a scratch-word claim that was not made");
    return 0;
  }
  if (--hd->markDepth) return 0;
  hd->markPurpose = 0;
  hd->flags &= ~kOHeapMarksClaimed;
  return 1;
}

extern "C" void ClaimOHeapMarksKeep(OHeap heap) {
  OHeapHdr *hd = Hdr(heap);
  hd->flags |= kOHeapMarksClaimed;
  hd->markPurpose = kMarkSaveRead;
  hd->markDepth = 1;
}

extern "C" void BeginOHeapSelfIDs(OHeap heap) {
  if (!BeginOHeapMarks(heap, kMarkSelfIDs)) return;
  OHeapHdr *hd = Hdr(heap);
  DBASSERT(!(hd->flags & (kOHeapSelfIDDirect | kOHeapSelfIDComplement)));
  hd->flags &= ~(kOHeapSelfIDDirect | kOHeapSelfIDComplement);
  // A form is usable when no position of the heap holds, 8 bytes below it,
  // the value that form gives that position: a match then proves a body.
  bool direct = true, complement = true;
  for (int32 p = hd->firstBlock; p <= hd->end; p += 4) {
    int32 w = W(heap, p - 8);
    if ((w & ~1) == p) direct = false;
    if ((~w & ~1) == p) complement = false;
  }
  if (direct) hd->flags |= kOHeapSelfIDDirect;
  else if (complement) hd->flags |= kOHeapSelfIDComplement;
  else return;
  WriteSelfIDs(heap);
}

extern "C" void EndOHeapSelfIDs(OHeap heap) {
  if (EndOHeapMarks(heap)) Hdr(heap)->flags &= ~(kOHeapSelfIDDirect | kOHeapSelfIDComplement);
}

// ---- Validation ----

extern "C" MgErr CheckOHeapObjID(OHeap heap, int32 offset) {
  OHeapHdr *hd = Hdr(heap);
  if (!offset || (offset & 3) || offset < hd->firstBlock + kOHeapBlockHdrSize || offset > hd->end)
    return objOffsetBadErr;
  if (hd->flags & kOHeapSelfIDDirect) return (W(heap, offset - 8) & ~1) == offset ? mgNoErr : objOffsetBadErr;
  if (hd->flags & kOHeapSelfIDComplement)
    return (~W(heap, offset - 8) & ~1) == offset ? mgNoErr : objOffsetBadErr;
  for (int32 off = WalkStart(heap, offset - kOHeapBlockHdrSize); off <= hd->end - 3;) {
    int32 sw = W(heap, off);
    if (BlockSize(sw) < kSliver) {
      DBAssert(__FILE__, __LINE__, "object block with a size below 4");
      return objOffsetBadErr;
    }
    if (off + kOHeapBlockHdrSize == offset) return IsFree(sw) ? objOffsetBadErr : mgNoErr;
    if (off + kOHeapBlockHdrSize > offset) break;
    off += BlockSize(sw);
  }
  return objOffsetBadErr;
}

extern "C" MgErr CheckOHeapRef(OHeap heap, int32 offset) {
  if (!heap || !InList(heap)) return objHeapNotListedErr;
  if (offset < Hdr(heap)->firstBlock) return objOffsetBeforeErr;
  if (offset > Hdr(heap)->end) return objOffsetBeyondErr;
  return mgNoErr;
}

extern "C" MgErr CheckHeapBlocks(OHeap heap) {
  OHeapHdr *hd = Hdr(heap);
  int32 prev = 0;
  for (int32 off = hd->firstBlock; off <= hd->end;) {
    int32 bs = BlockSize(W(heap, off));
    if (bs < 1 || off + bs > hd->end + 1) {
      DBPrintf("Bad Block Header heap 0x%lx, objID 0x%lx, prevID 0x%lx", reinterpret_cast<long>(heap),
               static_cast<long>(off), static_cast<long>(prev));
      DBAssert(__FILE__, __LINE__, "bad object block header");
      break;
    }
    prev = off;
    off += bs;
  }
  int32 last = 0, steps = 0;
  for (int32 f = hd->freeList; f; f = W(heap, f + 4)) {
    if (f > hd->end || f <= last || f < hd->firstBlock || (f & 3)) {
      DBAssert(__FILE__, __LINE__, "free list out of order or beyond the heap");
      break;
    }
    int32 sw = W(heap, f);
    if (BlockSize(sw) < kSliver || !IsFree(sw)) {
      DBAssert(__FILE__, __LINE__, "free list entry that is not a free block");
      break;
    }
    last = f;
    if (++steps > (hd->end + 1) / 8) break;
  }
  return mgNoErr;
}

// ---- Compaction and trimming ----

extern "C" void CompactOHeap(OHeap heap, OHeapFixupProc fixup) {
  OHeapHdr *hd = Hdr(heap);
  int32 floor = hd->compactFloor;
  int32 above = 0, lastAbove = 0;
  for (int32 f = hd->freeList; f; f = W(heap, f + 4))
    if (f >= floor) {
      ++above;
      lastAbove = f;
    }
  if (above == 0 || (above == 1 && lastAbove + BlockSize(W(heap, lastAbove)) == hd->end + 1)) return;
  if ((hd->flags & kOHeapMarksClaimed) && hd->markPurpose != kMarkCompact) {
    DBAssert(__FILE__, __LINE__, "compacting a heap whose scratch words are claimed");
    return;
  }
  BeginOHeapMarks(heap, kMarkCompact);
  {
    Busy busy(heap);
    if (!busy.ok()) {
      EndOHeapMarks(heap);
      return;
    }
    // Forwarding: every live object learns its future offset; free blocks
    // below the floor stay and form the new free list.
    int32 g = Hdr(heap)->firstBlock;
    int32 newHead = 0, tail = 0;
    int32 end = Hdr(heap)->end;
    bool damaged = false;
    for (int32 off = Hdr(heap)->firstBlock; off <= end;) {
      int32 sw = W(heap, off);
      int32 bs = BlockSize(sw);
      if (bs < kSliver) {
        DBAssert(__FILE__, __LINE__, "object block with a size below 4");
        damaged = true;
        break;
      }
      if (IsFree(sw)) {
        if (off < floor) {
          g = off + bs;
          if (bs > kSliver) {
            if (tail) W(heap, tail + 4) = off;
            else newHead = off;
            tail = off;
          }
        }
      } else {
        W(heap, off + 4) = g + kOHeapBlockHdrSize;
        g += bs;
      }
      off += bs;
    }
    if (damaged) {
      ClearScratchWords(heap);
      EndOHeapMarks(heap);
      return;
    }
    if (fixup) fixup(heap);
    // Move: blocks only travel towards lower offsets.
    end = Hdr(heap)->end;
    for (int32 off = Hdr(heap)->firstBlock; off <= end;) {
      int32 sw = W(heap, off);
      int32 bs = BlockSize(sw);
      if (!IsFree(sw)) {
        int32 to = W(heap, off + 4) - kOHeapBlockHdrSize;
        if (to != off) MoveBlock(*heap + off, *heap + to, bs);
      }
      off += bs;
    }
    int32 rest = end + 1 - g;
    if (rest > 0) {
      W(heap, g) = rest | kFree;
      if (rest > kSliver) {
        W(heap, g + 4) = 0;
        if (tail) W(heap, tail + 4) = g;
        else newHead = g;
        tail = g;
      }
    }
    if (tail) W(heap, tail + 4) = 0;
    Hdr(heap)->freeList = newHead;
    StaleIndex(heap);
  }
  ClearScratchWords(heap);
  EndOHeapMarks(heap);
}

extern "C" void SetOHeapCompactFloor(OHeap heap, Bool32 pinAll) {
  OHeapHdr *hd = Hdr(heap);
  if (!pinAll) {
    hd->compactFloor = hd->firstBlock;
    return;
  }
  int32 last = 0;
  for (int32 f = hd->freeList; f; f = W(heap, f + 4)) last = f;
  if (last && last + BlockSize(W(heap, last)) == hd->end + 1) hd->compactFloor = last;
  else hd->compactFloor = hd->end;
}

extern "C" int32 TrimOHeap(OHeap heap) {
  OHeapHdr *hd = Hdr(heap);
  int32 last = 0;
  for (int32 f = hd->freeList; f; f = W(heap, f + 4)) last = f;
  if (!last) return 0;
  int32 bs = BlockSize(W(heap, last));
  if (last + bs != hd->end + 1 || bs <= 8) return 0;
  Busy busy(heap);
  if (!busy.ok()) return 0;
  int32 cut = bs - 8;
  W(heap, last) = 8 | kFree;
  Hdr(heap)->end -= cut;
  NoteExtent(heap, Hdr(heap)->end + cut);
  AZSetHandleSize(heap, Hdr(heap)->end + 1);
  return cut;
}

extern "C" void EmptyOHeap(OHeap heap) {
  OHeapHdr *hd = Hdr(heap);
  if (hd->flags & kOHeapBusy) {
    DBAssert(__FILE__, __LINE__, "object heap re-entered while it is being restructured");
    return;
  }
  int32 size = AZGetHandleSize(heap);
  hd->flags = 0;
  // Claims and the root go with the objects they referred to.
  hd->markPurpose = hd->markDepth = 0;
  hd->root = 0;
  hd->end = size - 1;
  hd->freeList = hd->firstBlock;
  W(heap, hd->firstBlock) = (size - hd->firstBlock) | kFree;
  W(heap, hd->firstBlock + 4) = 0;
  StaleIndex(heap);
}

// ---- Stored heaps ----

extern "C" MgErr SwapOHeap(OHeap heap, OHeapSwapProc objectCallback, int32 direction) {
  OHeapHdr *hd = Hdr(heap);
  static const int kWords[] = {0, 8, 16, 20, 24, 32};
  StaleIndex(heap);
  if (direction == 0) {
    if (CheckOHeapImage(*heap, AZGetHandleSize(heap), 1) != mgNoErr) return mCorruptErr;
    for (int off : kWords) RevBL(*heap + off);
    SwapBW(*heap + 28);
    SwapBW(*heap + 30);
    for (int32 off = hd->firstBlock; off <= hd->end;) {
      RevBL(*heap + off);
      int32 sw = W(heap, off);
      int32 bs = BlockSize(sw);
      if (bs >= 8) RevBL(*heap + off + 4);
      if (!IsFree(sw)) RevBL(*heap + off + 8);
      off += bs;
    }
    if (objectCallback)
      for (int32 off = Hdr(heap)->firstBlock; off <= Hdr(heap)->end;) {
        int32 sw = W(heap, off);
        if (!IsFree(sw)) objectCallback(heap, off + kOHeapBlockHdrSize, direction);
        off += BlockSize(W(heap, off));
      }
    return mgNoErr;
  }
  if (CheckOHeapImage(*heap, AZGetHandleSize(heap), 0) != mgNoErr) return mCorruptErr;
  if (objectCallback)
    for (int32 off = hd->firstBlock; off <= Hdr(heap)->end;) {
      if (!IsFree(W(heap, off))) objectCallback(heap, off + kOHeapBlockHdrSize, direction);
      off += BlockSize(W(heap, off));
    }
  hd = Hdr(heap);
  for (int32 off = hd->firstBlock; off <= hd->end;) {
    int32 sw = W(heap, off);
    int32 bs = BlockSize(sw);
    if (!IsFree(sw)) RevBL(*heap + off + 8);
    RevBL(*heap + off);
    if (bs >= 8) RevBL(*heap + off + 4);
    off += bs;
  }
  for (int off : kWords) RevBL(*heap + off);
  SwapBW(*heap + 28);
  SwapBW(*heap + 30);
  return mgNoErr;
}

extern "C" MgErr RebuildOHeapFreeList(OHeap heap) {
  if (CheckOHeapImage(*heap, AZGetHandleSize(heap), 0) != mgNoErr) return mCorruptErr;
  Busy busy(heap);
  if (!busy.ok()) return mgArgErr;
  int32 head = LoadBE<int32>(*heap + 52);
  Hdr(heap)->freeList = 0;
  StaleIndex(heap);
  if (head) {
    // The chain is taken apart first, then each block freed again in turn.
    std::vector<int32> chain;
    for (int32 f = head; f != kLegacyChainEnd; f = W(heap, f + 4)) chain.push_back(f);
    for (int32 f : chain) W(heap, f) &= ~kFree;
    for (int32 f : chain)
      if (!IsFree(W(heap, f))) FreeBlock(heap, f);
  }
  std::memset(*heap + 36, 0, 20);
  return mgNoErr;
}

extern "C" void ReclaimOHeapPrefix(OHeap heap) {
  OHeapHdr *hd = Hdr(heap);
  int32 first = hd->firstBlock;
  if (first <= kOHeapHdrSize) return;
  Busy busy(heap);
  if (!busy.ok()) return;
  ClearMem(*heap + kOHeapHdrSize, first - kOHeapHdrSize);
  W(heap, kOHeapHdrSize) = first - kOHeapHdrSize;
  Hdr(heap)->firstBlock = kOHeapHdrSize;
  StaleIndex(heap);
  FreeBlock(heap, kOHeapHdrSize);
}

// ---- Helpers ----

extern "C" int32 OHeapKind(OHeap heap) { return static_cast<int32>(LoadBE<uInt32>(Hdr(heap)->kind)); }
extern "C" int32 OHeapRoot(OHeap heap) { return Hdr(heap)->root; }
extern "C" void SetOHeapRoot(OHeap heap, int32 root) { Hdr(heap)->root = root; }
extern "C" int32 OHeapObjClass(OHeap heap, int32 obj) { return W(heap, obj - 4); }
