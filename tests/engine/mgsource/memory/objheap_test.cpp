#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "bigendian.h"
#include "bitindex.h"
#include "failurelog.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "objheapwalk.h"
#include "pool.h"

using kx::RaisedFailure;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

int32 Word(OHeap h, int32 off) { return kx::OHeapWord(h, off); }
const OHeapHdr *Hdr(OHeap h) { return reinterpret_cast<const OHeapHdr *>(*h); }
int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

// The blocks of a heap as (offset, size word) pairs, from the heap's bytes.
std::vector<std::pair<int32, int32>> Blocks(OHeap h) {
  std::vector<std::pair<int32, int32>> out;
  for (int32 off = Hdr(h)->firstBlock; off <= Hdr(h)->end;) {
    int32 sw = Word(h, off);
    out.emplace_back(off, sw);
    if ((sw & ~3) < 4) break;
    off += sw & ~3;
  }
  return out;
}
std::vector<int32> FreeList(OHeap h) {
  std::vector<int32> out;
  for (int32 f = Hdr(h)->freeList; f && out.size() < 1000; f = Word(h, f + 4)) out.push_back(f);
  return out;
}

class HeapTest : public testing::Test {
 protected:
  void TearDown() override {
    for (OHeap h : heaps_) DisposeOHeap(h);
  }
  OHeap Make(int32 size, int32 kind = kOHeapKindSCRH, int32 rootSize = 0, int32 rootClass = 0) {
    OHeap h = NewOHeap(size, kind, rootSize, rootClass);
    heaps_.push_back(h);
    return h;
  }
  std::vector<OHeap> heaps_;
};

TEST_F(HeapTest, EveryKindGetsItsSizeAndRoot) {
  struct Row {
    int32 kind, size, rootSize, rootClass;
  } rows[] = {{kOHeapKindFPHP, 2000, 132, 126}, {kOHeapKindBDHP, 10000, 132, 126},
              {kOHeapKindDTHP, 2000, 132, 126}, {kOHeapKindBKUP, 512, 8, 133},
              {kOHeapKindSCRH, 8192, 0, 0},     {kOHeapKindNAME, 16382, 3004, 6},
              {kOHeapKindLKHP, 32766, 0, 0},    {kOHeapKindPRHP, 1000, 0, 0}};
  for (const Row &r : rows) {
    OHeap h = Make(r.size, r.kind, r.rootSize, r.rootClass);
    ASSERT_NE(h, nullptr);
    int32 total = 56 + ((r.size + 3) & ~3) + ((r.rootSize + 3) & ~3) + 24;
    EXPECT_EQ(AZGetHandleSize(h), total);
    EXPECT_EQ(Hdr(h)->end, total - 1);
    EXPECT_EQ(OHeapKind(h), r.kind);
    EXPECT_EQ(std::memcmp(*h + 4, Hdr(h)->kind, 4), 0);
    uInt8 be[4];
    kx::StoreBE(be, static_cast<uInt32>(r.kind));
    EXPECT_EQ(std::memcmp(*h + 4, be, 4), 0) << "kind in reading order";
    EXPECT_EQ(Hdr(h)->firstBlock, 56);
    EXPECT_EQ(Hdr(h)->compactFloor, 56);
    if (r.rootSize) {
      EXPECT_EQ(OHeapRoot(h), 68);
      EXPECT_EQ(GetOHeapObjSize(h, 68), r.rootSize);
      EXPECT_EQ(OHeapObjClass(h, 68), r.rootClass);
    } else {
      EXPECT_EQ(OHeapRoot(h), 0);
      // One free block of the size rounded to 4, plus 24.
      ASSERT_EQ(Blocks(h).size(), 1u);
      EXPECT_EQ(Word(h, 56), (((r.size + 3) & ~3) + 24) | 1);
      EXPECT_EQ(FreeList(h), std::vector<int32>{56});
    }
  }
}

TEST_F(HeapTest, HeapListLinksNewHeapsAtTheFront) {
  OHeapListChanged();
  OHeap a = Make(100), b = Make(100);
  EXPECT_TRUE(OHeapListChanged());
  EXPECT_FALSE(OHeapListChanged());
  EXPECT_EQ(OHeapListHead(), b);
  EXPECT_EQ(OHeapListNext(b), a);
  EXPECT_EQ(CheckOHeapRef(a, 68), 0);
  DisposeOHeap(b);
  heaps_.pop_back();
  EXPECT_EQ(OHeapListHead(), a);
  EXPECT_TRUE(OHeapListChanged());
  int32 fake[20] = {};
  UPtr master = reinterpret_cast<UPtr>(fake);
  EXPECT_EQ(CheckOHeapRef(&master, 68), objHeapNotListedErr);
  // A resource too small to be a heap is not linked.
  UHandle small = AZNewHClr(40);
  EXPECT_EQ(LinkOHeap(small), mCorruptErr);
  EXPECT_EQ(OHeapListHead(), a);
  AZDisposeHandle(small);
}

TEST_F(HeapTest, AllocationLayoutBodyRoundingAndSizes) {
  OHeap h = Make(200);
  struct Row {
    int32 size, block, sizeWord, body;
  } rows[] = {{0, 12, 12, 0}, {2, 16, 18, 2}, {4, 16, 16, 4}, {5, 20, 22, 6}, {6, 20, 22, 6}, {8, 20, 20, 8}};
  int32 off = 56;
  for (const Row &r : rows) {
    int32 obj = NewOHeapObj(h, r.size, 9);
    ASSERT_EQ(obj, off + 12) << r.size;
    EXPECT_EQ(Word(h, off), r.sizeWord) << r.size;
    EXPECT_EQ(Word(h, off + 4), 0);
    EXPECT_EQ(Word(h, off + 8), 9);
    EXPECT_EQ(GetOHeapObjSize(h, obj), r.body);
    off += r.block;
  }
  // The rest stays one free block at the head of the list.
  EXPECT_EQ(FreeList(h), std::vector<int32>{off});
  EXPECT_EQ(Word(h, off), (Hdr(h)->end + 1 - off) | 1);
  EXPECT_EQ(NewOHeapObj(h, -1, 9), 0);
  EXPECT_EQ(NewOHeapObj(h, 4, 0), 0);
  EXPECT_EQ(Asserts(), 2);
}

TEST_F(HeapTest, SliverLeftByAllocationIsAbsorbedByItsNeighbour) {
  OHeap h = Make(40);  // one free block of 64 bytes at 56
  int32 a = NewOHeapObj(h, 20, 6);  // 32 bytes
  int32 b = NewOHeapObj(h, 16, 6);  // 28 bytes: leaves a sliver of 4 at 116
  ASSERT_EQ(a, 68);
  ASSERT_EQ(b, 100);
  EXPECT_EQ(Word(h, 116), 5);
  EXPECT_TRUE(FreeList(h).empty());
  DisposeOHeapObj(h, b);
  EXPECT_EQ(Word(h, 88), 32 | 1) << "the freed block took in the sliver";
  EXPECT_EQ(FreeList(h), std::vector<int32>{88});
  DisposeOHeapObj(h, a);
  EXPECT_EQ(Word(h, 56), 64 | 1);
  EXPECT_EQ(FreeList(h), std::vector<int32>{56});
  DisposeOHeapObj(h, a);
  EXPECT_EQ(Asserts(), 1) << "double free";
}

TEST_F(HeapTest, FreeingMergesBothSidesAndKeepsTheListOrdered) {
  OHeap h = Make(400);
  int32 o[6];
  for (int32 &x : o) x = NewOHeapObj(h, 20, 6);
  DisposeOHeapObj(h, o[3]);
  DisposeOHeapObj(h, o[1]);
  EXPECT_EQ(FreeList(h), (std::vector<int32>{o[1] - 12, o[3] - 12, o[5] + 20}));
  DisposeOHeapObj(h, o[2]);  // joins 1 and 3
  EXPECT_EQ(FreeList(h), (std::vector<int32>{o[1] - 12, o[5] + 20}));
  EXPECT_EQ(Word(h, o[1] - 12), 96 | 1);
  DisposeOHeapObj(h, o[4]);  // joins the run before; o[5] stays live
  EXPECT_EQ(Word(h, o[1] - 12), 128 | 1);
  DisposeOHeapObj(h, o[5]);  // takes the run before and the trailing block
  EXPECT_EQ(FreeList(h), std::vector<int32>{o[1] - 12});
  EXPECT_EQ(Word(h, o[1] - 12), (Hdr(h)->end + 1 - (o[1] - 12)) | 1);
  EXPECT_EQ(CheckHeapBlocks(h), 0);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(HeapTest, GrowthAddsTheRequestPlus4000AndFallsBack) {
  OHeap h = Make(20);
  int32 before = AZGetHandleSize(h);
  int32 obj = NewOHeapObj(h, 100, 6);
  ASSERT_NE(obj, 0);
  EXPECT_EQ(AZGetHandleSize(h), before + 4100);
  EXPECT_EQ(Hdr(h)->end, before + 4100 - 1);
  // The added space joined the old trailing block: one free block after obj.
  EXPECT_EQ(FreeList(h), std::vector<int32>{obj + 100});
  {
    // No memory at all: three growth attempts, then 0; the heap is intact.
    kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
    EXPECT_EQ(NewOHeapObj(h, 100000, 6), 0);
    kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
  }
  EXPECT_EQ(AZGetHandleSize(h), before + 4100);
  EXPECT_EQ(CheckHeapBlocks(h), 0);
  ClearMemFull();
}

// Freeing finds a block's neighbours in the free list through an index kept
// beside the heap; the heap it leaves must be the one a walk of the list
// from its head leaves. A random run of allocations, frees in any order,
// resizes, compactions, trims and a stored round trip is made twice, with
// and without the index, and every heap image on the way must be equal.
// Work on `heapCount` heaps, each step on one of them chosen at random (the
// per-thread memory of recently used heaps is then left and found again).
std::vector<std::vector<uInt8>> Workload(uint32_t seed, int heapCount = 1) {
  uint32_t r = seed;
  auto next = [&r](uint32_t n) {
    r = r * 1103515245u + 12345u;
    return (r >> 8) % n;
  };
  std::vector<std::vector<uInt8>> images;
  auto snap = [&](OHeap h) {
    std::vector<uInt8> img(*h, *h + AZGetHandleSize(h));
    std::memset(img.data() + 12, 0, 4);  // the run-time link to the next heap
    images.push_back(std::move(img));
  };
  std::vector<OHeap> heaps;
  std::vector<std::vector<int32>> lives(static_cast<size_t>(heapCount));
  for (int k = 0; k < heapCount; ++k) heaps.push_back(NewOHeap(64, kOHeapKindSCRH, 0, 0));
  for (int step = 0; step < 3000; ++step) {
    const size_t which = heapCount > 1 ? next(uint32_t(heapCount)) : 0;
    OHeap h = heaps[which];
    std::vector<int32> &live = lives[which];
    const uint32_t what = next(100);
    if (what < 45 || live.empty()) {
      const int32 obj = NewOHeapObj(h, int32(next(5) == 0 ? next(3000) : next(80)), 6);
      if (obj) live.push_back(obj);
    } else if (what < 85) {
      const size_t i = next(uint32_t(live.size()));
      DisposeOHeapObj(h, live[i]);
      live.erase(live.begin() + std::ptrdiff_t(i));
    } else if (what < 97) {
      const size_t i = next(uint32_t(live.size()));
      ResizeOHeapObj(h, &live[i], int32(next(200)));
    } else if (what == 97) {
      CompactOHeap(h, [](OHeap) {});
      live.clear();
      IterOHeapObjs(h, [](OHeap, int32) { return int32(0); });
      for (int32 off = Hdr(h)->firstBlock; off <= Hdr(h)->end; off += Word(h, off) & ~3)
        if (!(Word(h, off) & 1)) live.push_back(off + kOHeapBlockHdrSize);
    } else if (what == 98) {
      TrimOHeap(h);
    } else {
      // Stored and read back: the free list is rebuilt from the stored chain.
      EXPECT_EQ(SwapOHeap(h, nullptr, 1), 0);
      EXPECT_EQ(SwapOHeap(h, nullptr, 0), 0);
      EXPECT_EQ(RebuildOHeapFreeList(h), 0);
    }
    if (step % 50 == 0) snap(h);
  }
  for (OHeap h : heaps) {
    snap(h);
    DisposeOHeap(h);
  }
  return images;
}

// The index under it: neighbour searches against a std::set, across word
// and summary boundaries, while members come and go and the range grows.
TEST(BitIndex, NeighboursAgreeWithAnOrderedSet) {
  kx::BitIndex ix;
  std::set<int32_t> ref;
  ix.Reset(1000);
  uint32_t r = 9;
  auto next = [&r](uint32_t n) {
    r = r * 1103515245u + 12345u;
    return int32_t((r >> 8) % n);
  };
  for (int step = 0; step < 20000; ++step) {
    if (step == 10000) ix.Grow(70000);
    const int32_t v = next(uint32_t(ix.Limit()));
    if (next(3) == 0) {
      ix.Erase(v);
      ref.erase(v);
    } else {
      ix.Insert(v);
      ref.insert(v);
    }
    const int32_t q = next(uint32_t(ix.Limit()));
    auto up = ref.lower_bound(q);
    ASSERT_EQ(ix.Next(q), up == ref.end() ? -1 : *up) << q;
    auto down = ref.upper_bound(q);
    ASSERT_EQ(ix.Prev(q), down == ref.begin() ? -1 : *std::prev(down)) << q;
    ASSERT_EQ(ix.Contains(q), ref.count(q) == 1);
  }
  EXPECT_EQ(ix.Next(ix.Limit()), -1);
  EXPECT_EQ(ix.Prev(-1), -1);
}

TEST_F(HeapTest, FreeListIndexLeavesTheSameHeapsAsWalkingTheList) {
  // One heap, then several used in turn (more than a thread keeps at hand).
  for (int heapCount : {1, 2, 7})
    for (uint32_t seed : {1u, 2u, 3u, 77u}) {
      const auto indexed = Workload(seed, heapCount);
      kx::SetOHeapFreeIndexEnabled(false);
      const auto walked = Workload(seed, heapCount);
      kx::SetOHeapFreeIndexEnabled(true);
      ASSERT_EQ(indexed.size(), walked.size());
      for (size_t i = 0; i < indexed.size(); ++i)
        ASSERT_EQ(indexed[i], walked[i]) << "seed " << seed << " heaps " << heapCount << " image " << i;
    }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(HeapTest, ResizeInPlaceDownUpAndByCopy) {
  OHeap h = Make(400);
  int32 a = NewOHeapObj(h, 20, 6), b = NewOHeapObj(h, 20, 7), c = NewOHeapObj(h, 20, 8);
  std::memset(*h + b, 0xAB, 20);
  // Smaller: the tail is freed.
  int32 v = b;
  EXPECT_EQ(ResizeOHeapObj(h, &v, 8), 0);
  EXPECT_EQ(v, b);
  EXPECT_EQ(Word(h, b - 12), 20);
  EXPECT_EQ(Word(h, b + 8), 12 | 1);
  EXPECT_EQ(FreeList(h).front(), b + 8);
  // Larger into the free block that follows; new bytes are zero.
  EXPECT_EQ(ResizeOHeapObj(h, &v, 20), 0);
  EXPECT_EQ(v, b);
  EXPECT_EQ(static_cast<uInt8>((*h)[b + 7]), 0xAB);
  EXPECT_EQ((*h)[b + 8], 0);
  EXPECT_EQ(Word(h, b - 12), 32);
  // Free below, none above: the object moves down and keeps its contents.
  DisposeOHeapObj(h, a);
  EXPECT_EQ(ResizeOHeapObj(h, &v, 40), 0);
  EXPECT_EQ(v, a);
  EXPECT_EQ(OHeapObjClass(h, v), 7);
  EXPECT_EQ(static_cast<uInt8>((*h)[v + 7]), 0xAB);
  EXPECT_EQ((*h)[v + 20], 0);
  EXPECT_EQ(GetOHeapObjSize(h, v), 40);
  // Live neighbours on both sides: a copy at a new place.
  int32 m = NewOHeapObj(h, 20, 8);
  NewOHeapObj(h, 20, 9);
  int32 w = m;
  kx::OHeapWord(h, m) = 77;
  EXPECT_EQ(ResizeOHeapObj(h, &w, 100), 0);
  EXPECT_GT(w, m);
  EXPECT_EQ(OHeapObjClass(h, w), 8);
  EXPECT_EQ(Word(h, w), 77);
  EXPECT_EQ(Word(h, m - 12) & 1, 1) << "the old block is free";
  EXPECT_EQ(OHeapObjClass(h, c), 8);
  EXPECT_EQ(CheckHeapBlocks(h), 0);
  // Same block size: only bit 1 of the size word changes.
  int32 x = w;
  EXPECT_EQ(ResizeOHeapObj(h, &x, 98), 0);
  EXPECT_EQ(Word(h, x - 12), 112 | 2);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(HeapTest, ResizeFailureLeavesTheObject) {
  OHeap h = Make(60);
  int32 a = NewOHeapObj(h, 20, 6);
  NewOHeapObj(h, 20, 6);
  std::vector<uInt8> before(*h, *h + AZGetHandleSize(h));
  kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
  int32 v = a;
  EXPECT_EQ(ResizeOHeapObj(h, &v, 100000), mFullErr);
  kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
  ClearMemFull();
  EXPECT_EQ(v, a);
  EXPECT_EQ(std::vector<uInt8>(*h, *h + AZGetHandleSize(h)), before);
}

std::vector<int32> gSeen;
int32 Record(OHeap, int32 obj) {
  gSeen.push_back(obj);
  return obj == 108 ? kOHeapIterStop : obj;
}
int32 FreeEach(OHeap h, int32 obj) {
  gSeen.push_back(obj);
  DisposeOHeapObj(h, obj);
  return 7;
}

TEST_F(HeapTest, IterationOrderStopAndFreeingDuringTheWalk) {
  OHeap h = Make(200);
  for (int i = 0; i < 4; ++i) NewOHeapObj(h, 8, 6);  // bodies at 68, 88, 108, 128
  gSeen.clear();
  EXPECT_EQ(IterOHeapObjs(h, Record), kOHeapIterStop);
  EXPECT_EQ(gSeen, (std::vector<int32>{68, 88, 108}));
  gSeen.clear();
  EXPECT_EQ(IterOHeapObjs(h, FreeEach), 7);
  EXPECT_EQ(gSeen, (std::vector<int32>{68, 88, 108, 128}));
  EXPECT_EQ(Blocks(h).size(), 1u);
  EXPECT_EQ(VisitOHeapObjs(h, FreeEach), 0);
  kx::OHeapWord(h, 56) = 0;
  EXPECT_EQ(VisitOHeapObjs(h, FreeEach), objOffsetBadErr);
  kx::OHeapWord(h, 56) = (Hdr(h)->end + 1 - 56) | 1;
  EXPECT_EQ(Asserts(), 0);
}

// Compaction: a heap with objects A . B . C (gaps free) ends with A B C
// contiguous and one trailing free block; the fix-up sees the forwarding
// words before anything moves.
std::vector<std::pair<int32, int32>> gForward;
int32 gWatch[3];
void RecordForward(OHeap h) {
  for (int32 obj : gWatch) gForward.emplace_back(obj, kx::OHeapForward(h, obj));
  EXPECT_EQ(static_cast<uInt8>((*h)[gWatch[1]]), 0xB1) << "nothing has moved yet";
}

TEST_F(HeapTest, CompactionMovesLiveObjectsDownWithForwardingWords) {
  OHeap h = Make(300);
  int32 a = NewOHeapObj(h, 8, 6), g1 = NewOHeapObj(h, 16, 6), b = NewOHeapObj(h, 8, 7), g2 = NewOHeapObj(h, 4, 6),
        c = NewOHeapObj(h, 8, 8);
  (*h)[b] = 0xB1;
  (*h)[c] = 0xC1;
  DisposeOHeapObj(h, g1);
  DisposeOHeapObj(h, g2);
  ASSERT_EQ(FreeList(h).size(), 3u);
  gWatch[0] = a, gWatch[1] = b, gWatch[2] = c;
  gForward.clear();
  CompactOHeap(h, RecordForward);
  EXPECT_EQ(gForward, (std::vector<std::pair<int32, int32>>{{a, 68}, {b, 88}, {c, 108}}));
  EXPECT_EQ(static_cast<uInt8>((*h)[88]), 0xB1);
  EXPECT_EQ(static_cast<uInt8>((*h)[108]), 0xC1);
  EXPECT_EQ(OHeapObjClass(h, 88), 7);
  EXPECT_EQ(Word(h, 88 - 8), 0) << "scratch words are cleared afterwards";
  EXPECT_EQ(FreeList(h), std::vector<int32>{116});
  EXPECT_EQ(Word(h, 116), (Hdr(h)->end + 1 - 116) | 1);
  EXPECT_EQ(Hdr(h)->markDepth, 0);
  EXPECT_EQ(Hdr(h)->flags, 0);
  // Only the trailing block above the floor: nothing happens.
  std::vector<uInt8> before(*h, *h + AZGetHandleSize(h));
  gForward.clear();
  CompactOHeap(h, RecordForward);
  EXPECT_TRUE(gForward.empty());
  EXPECT_EQ(std::vector<uInt8>(*h, *h + AZGetHandleSize(h)), before);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(HeapTest, CompactionFloorPinsObjects) {
  OHeap h = Make(300);
  int32 a = NewOHeapObj(h, 8, 6), g = NewOHeapObj(h, 8, 6), b = NewOHeapObj(h, 8, 6);
  DisposeOHeapObj(h, g);
  SetOHeapCompactFloor(h, 1);  // the trailing free block: nothing moves
  EXPECT_EQ(Hdr(h)->compactFloor, b + 8);
  std::vector<uInt8> before(*h, *h + AZGetHandleSize(h));
  CompactOHeap(h, nullptr);
  EXPECT_EQ(std::vector<uInt8>(*h, *h + AZGetHandleSize(h)), before);
  // A free block below the floor stays; objects above it move down.
  int32 c = NewOHeapObj(h, 8, 6);
  EXPECT_EQ(c, g) << "first fit";
  int32 d = NewOHeapObj(h, 8, 6), e = NewOHeapObj(h, 8, 6);
  DisposeOHeapObj(h, d);
  DisposeOHeapObj(h, a);
  SetOHeapCompactFloor(h, 0);
  Hdr(h);
  reinterpret_cast<OHeapHdr *>(*h)->compactFloor = 76;  // just above a's block
  CompactOHeap(h, nullptr);
  EXPECT_EQ(FreeList(h).front(), 56) << "a's block below the floor stays free";
  EXPECT_EQ(Word(h, 56), 20 | 1);
  EXPECT_EQ(OHeapObjClass(h, e - 20), 6);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(HeapTest, TrimLeavesEightBytesAndEmptyResets) {
  OHeap h = Make(300);
  int32 a = NewOHeapObj(h, 8, 6);
  int32 size = AZGetHandleSize(h);
  int32 released = TrimOHeap(h);
  EXPECT_EQ(released, size - (a + 8) - 8);
  EXPECT_EQ(AZGetHandleSize(h), a + 16);
  EXPECT_EQ(Word(h, a + 8), 9);
  EXPECT_EQ(TrimOHeap(h), 0);
  NewOHeapObj(h, 0, 6);  // fills the rest exactly? 12 > 8: grows
  EXPECT_EQ(CheckHeapBlocks(h), 0);
  EmptyOHeap(h);
  EXPECT_EQ(Blocks(h).size(), 1u);
  EXPECT_EQ(FreeList(h), std::vector<int32>{56});
  EXPECT_EQ(Hdr(h)->end, AZGetHandleSize(h) - 1);
  // A heap ending in a live object has nothing to trim.
  OHeap full = Make(8);
  NewOHeapObj(full, 20, 6);
  EXPECT_EQ(TrimOHeap(full), 0);
}

TEST_F(HeapTest, MarksClaimClearAndNest) {
  OHeap h = Make(100);
  int32 a = NewOHeapObj(h, 8, 6);
  kx::OHeapWord(h, a - 8) = 1234;
  EXPECT_EQ(BeginOHeapMarks(h, 2), 1);
  EXPECT_EQ(Word(h, a - 8), 0);
  EXPECT_EQ(Hdr(h)->flags & 8, 8);
  kx::OHeapWord(h, a - 8) = 99;
  EXPECT_EQ(BeginOHeapMarks(h, 2), 0);
  EXPECT_EQ(Word(h, a - 8), 99) << "a nested claim keeps the words";
  EXPECT_EQ(Hdr(h)->markDepth, 2);
  EXPECT_EQ(EndOHeapMarks(h), 0);
  EXPECT_EQ(EndOHeapMarks(h), 1);
  EXPECT_EQ(Hdr(h)->flags, 0);
  EXPECT_EQ(Hdr(h)->markPurpose, 0);
  EXPECT_EQ(Asserts(), 0);
  EndOHeapMarks(h);
  BeginOHeapMarks(h, 18);
  BeginOHeapMarks(h, 5);
  BeginOHeapMarks(h, 6);
  EXPECT_EQ(Asserts(), 3);
  ClaimOHeapMarksKeep(h);
  EXPECT_EQ(Hdr(h)->markPurpose, 16);
  EXPECT_EQ(Hdr(h)->markDepth, 1);
}

TEST_F(HeapTest, CheckObjIDWithAndWithoutSelfIDs) {
  OHeap h = Make(300);
  int32 a = NewOHeapObj(h, 8, 6), f = NewOHeapObj(h, 8, 6), b = NewOHeapObj(h, 8, 6);
  DisposeOHeapObj(h, f);
  struct Row {
    int32 offset;
    MgErr expect;
  } rows[] = {{a, 0}, {b, 0}, {0, 46}, {a + 2, 46}, {a + 4, 46}, {f, 46}, {40, 46}, {100000, 46}};
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 1) BeginOHeapSelfIDs(h);
    if (pass == 2) {
      // A body that holds the direct value of some position forces the
      // complement form.
      EndOHeapSelfIDs(h);
      kx::OHeapWord(h, b) = b + 8;
      BeginOHeapSelfIDs(h);
      EXPECT_EQ(Hdr(h)->flags & 0x30, 0x20);
    } else if (pass == 1) {
      EXPECT_EQ(Hdr(h)->flags & 0x30, 0x10);
      EXPECT_EQ(Word(h, a - 8), a);
    }
    for (const Row &r : rows) EXPECT_EQ(CheckOHeapObjID(h, r.offset), r.expect) << pass << " " << r.offset;
  }
  // Objects allocated in self-id mode carry their value.
  int32 c = NewOHeapObj(h, 8, 6);
  EXPECT_EQ(Word(h, c - 8), ~c & ~1);
  EXPECT_EQ(CheckOHeapObjID(h, c), 0);
  EndOHeapSelfIDs(h);
  EXPECT_EQ(Hdr(h)->flags & 0x38, 0);
  EXPECT_EQ(CheckOHeapRef(h, 20), objOffsetBeforeErr);
  EXPECT_EQ(CheckOHeapRef(h, Hdr(h)->end + 1), objOffsetBeyondErr);
  EXPECT_EQ(Asserts(), 0);
}

int32 gSwapCalls = 0;
int32 SwapBody(OHeap h, int32 obj, int32 direction) {
  ++gSwapCalls;
  // The object's own body: its first word is an int32.
  if (GetOHeapObjSize(h, obj) >= 4) RevBL(*h + obj);
  return 0;
}

TEST_F(HeapTest, SwapOutAndBackIsTheIdentityAndStoredBytesAreBigEndian) {
  OHeap h = Make(40, kOHeapKindFPHP, 8, 133);
  int32 a = NewOHeapObj(h, 6, 6);
  kx::OHeapWord(h, a) = 0x01020304;
  BeginOHeapMarks(h, 16);
  std::vector<uInt8> native(*h, *h + AZGetHandleSize(h));
  gSwapCalls = 0;
  ASSERT_EQ(SwapOHeap(h, SwapBody, 1), 0);
  EXPECT_EQ(gSwapCalls, 2);
  // Expected stored bytes, field by field.
  std::vector<uInt8> expect = native;
  auto be32 = [&](int32 off) { kx::StoreBE(&expect[off], *reinterpret_cast<int32 *>(&native[off])); };
  auto be16 = [&](int32 off) { kx::StoreBE(&expect[off], *reinterpret_cast<int16 *>(&native[off])); };
  for (int32 off : {0, 8, 16, 20, 24, 32}) be32(off);
  be16(28);
  be16(30);
  for (int32 off = 56; off < static_cast<int32>(native.size());) {
    int32 sw = *reinterpret_cast<int32 *>(&native[off]);
    be32(off);
    if ((sw & ~3) >= 8) be32(off + 4);
    if (!(sw & 1)) be32(off + 8);
    off += sw & ~3;
  }
  be32(a);
  std::vector<uInt8> stored(*h, *h + AZGetHandleSize(h));
  EXPECT_EQ(stored, expect);
  EXPECT_EQ(stored[4], 'F');
  EXPECT_EQ(CheckOHeapImage(stored.data(), stored.size(), 1), 0);
  ASSERT_EQ(SwapOHeap(h, SwapBody, 0), 0);
  EXPECT_EQ(std::vector<uInt8>(*h, *h + AZGetHandleSize(h)), native);
  // The stored claim comes back with the heap; word 52 is 0, so the rebuilt
  // free list is empty and new objects come from growth.
  EXPECT_EQ(RebuildOHeapFreeList(h), 0);
  EXPECT_TRUE(FreeList(h).empty());
  EXPECT_EQ(Hdr(h)->markPurpose, 16);
  EndOHeapMarks(h);
  int32 size = AZGetHandleSize(h);
  EXPECT_NE(NewOHeapObj(h, 4, 6), 0);
  EXPECT_GT(AZGetHandleSize(h), size);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(HeapTest, RebuildFollowsTheLegacyChainAndMerges) {
  OHeap h = Make(200);
  int32 o[5];
  for (int32 &x : o) x = NewOHeapObj(h, 8, 6);
  DisposeOHeapObj(h, o[1]);
  DisposeOHeapObj(h, o[2]);  // merged with o[1]: 40 bytes at o[1]-12
  DisposeOHeapObj(h, o[4]);  // merged with the trailing block
  int32 p = o[1] - 12, t = o[4] - 12;
  // The legacy chain out of order: trailing block first, then p, ended by 48.
  kx::OHeapWord(h, t + 4) = p;
  kx::OHeapWord(h, p + 4) = 48;
  kx::StoreBE(*h + 52, t);
  kx::OHeapWord(h, 24) = 0;
  ASSERT_EQ(RebuildOHeapFreeList(h), 0);
  EXPECT_EQ(FreeList(h), (std::vector<int32>{p, t}));
  EXPECT_EQ(Word(h, 52), 0);
  EXPECT_EQ(Word(h, 36), 0);
  // A cycle or an entry outside the heap is refused and changes nothing.
  kx::OHeapWord(h, t + 4) = p;
  kx::OHeapWord(h, p + 4) = t;
  kx::StoreBE(*h + 52, t);
  std::vector<uInt8> before(*h, *h + AZGetHandleSize(h));
  EXPECT_EQ(RebuildOHeapFreeList(h), mCorruptErr);
  EXPECT_EQ(std::vector<uInt8>(*h, *h + AZGetHandleSize(h)), before);
}

TEST_F(HeapTest, DamagedStoredHeapsAreRefusedBeforeAnyWalk) {
  OHeap h = Make(60, kOHeapKindBDHP, 132, 126);
  NewOHeapObj(h, 10, 6);
  ASSERT_EQ(SwapOHeap(h, nullptr, 1), 0);
  const std::vector<uInt8> good(*h, *h + AZGetHandleSize(h));
  ASSERT_EQ(CheckOHeapImage(good.data(), good.size(), 1), 0);
  int32 root = 68;
  struct Row {
    const char *what;
    int32 offset, value;
  } rows[] = {{"end beyond the handle", 32, 100000},
              {"first block inside the header", 16, 40},
              {"first block misaligned", 16, 58},
              {"size word below 4", 56, 0},
              {"block past the end", 56, 0x7FFFFFF0},
              {"class index 0", root - 4, 0},
              {"class index past the table", root - 4, 179},
              {"free list outside", 24, 0x10000},
              {"free list on a live block", 24, 56},
              {"root inside a body", 8, root + 4},
              {"purpose out of range", 28, 0x00400001},
              {"busy flag", 0, 0x2000},
              {"scratch words claimed at depth 0", 0, kOHeapMarksClaimed},
              {"legacy chain outside", 52, 0x7FFF0000}};
  for (const Row &r : rows) {
    std::vector<uInt8> bad = good;
    kx::StoreBE(&bad[r.offset], r.value);
    if (r.offset == 52) std::memcpy(&bad[52], &r.value, 4), kx::StoreBE(&bad[52], r.value);
    EXPECT_EQ(CheckOHeapImage(bad.data(), bad.size(), 1), mCorruptErr) << r.what;
    std::memcpy(*h, bad.data(), bad.size());
    EXPECT_EQ(SwapOHeap(h, SwapBody, 0), mCorruptErr) << r.what;
    EXPECT_EQ(std::vector<uInt8>(*h, *h + AZGetHandleSize(h)), bad) << r.what << ": left as it was";
  }
  std::memcpy(*h, good.data(), good.size());
  EXPECT_EQ(SwapOHeap(h, nullptr, 0), 0);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(HeapTest, ReclaimPrefixFreesTheOldHeaderSpace) {
  OHeap h = Make(100);
  // Pretend an older file: the first block at 96, the space before it
  // already handed to a root object by the reader.
  OHeapHdr *hd = reinterpret_cast<OHeapHdr *>(*h);
  kx::OHeapWord(h, 96) = (hd->end + 1 - 96) | 1;
  hd->firstBlock = 96;
  hd->freeList = 96;
  hd->compactFloor = 96;
  kx::OHeapWord(h, 60) = 0x55;
  ReclaimOHeapPrefix(h);
  EXPECT_EQ(Hdr(h)->firstBlock, 56);
  EXPECT_EQ(Hdr(h)->compactFloor, 96);
  EXPECT_EQ(FreeList(h), std::vector<int32>{56});
  EXPECT_EQ(Word(h, 56), (Hdr(h)->end + 1 - 56) | 1);
  EXPECT_EQ(Word(h, 60), 0);
}

TEST_F(HeapTest, CopyAndSelfIDsFollowResizes) {
  OHeap a = Make(100), b = Make(100);
  int32 src = NewOHeapObj(a, 5, 42);
  std::memcpy(*a + src, "hello", 5);
  int32 copy = CopyOHeapObj(a, src, b);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(GetOHeapObjSize(b, copy), 6);
  EXPECT_EQ(OHeapObjClass(b, copy), 42);
  EXPECT_EQ(std::memcmp(*b + copy, "hello", 5), 0);
  SetOHeapObjClass(b, copy, 43);
  EXPECT_EQ(OHeapObjClass(b, copy), 43);
  // In self-id mode a moved object carries the value of its new offset.
  NewOHeapObj(a, 4, 6);
  BeginOHeapSelfIDs(a);
  int32 v = src;
  EXPECT_EQ(ResizeOHeapObj(a, &v, 40), 0);
  EXPECT_NE(v, src);
  EXPECT_EQ(CheckOHeapObjID(a, v), 0);
  EXPECT_EQ(CheckOHeapObjID(a, src), objOffsetBadErr);
  EndOHeapSelfIDs(a);
  EXPECT_EQ(Asserts(), 0);
  // A stale offset whose bytes read as a block larger than the heap, or
  // one past the heap's end, copies nothing.
  const int32 big = NewOHeapObj(a, 16, 42);
  const int32 huge = 0x00180000;
  std::memcpy(*a + big + 4, &huge, 4);
  EXPECT_EQ(CopyOHeapObj(a, big + 16, b), 0);
  EXPECT_EQ(CopyOHeapObj(a, Hdr(a)->end + 4, b), 0);
  EXPECT_EQ(Asserts(), 2);
}

TEST_F(HeapTest, ReentryIsAssertedAndRefused) {
  OHeap h = Make(100);
  reinterpret_cast<OHeapHdr *>(*h)->flags |= kOHeapBusy;
  EXPECT_EQ(NewOHeapObj(h, 8, 6), 0);
  EXPECT_EQ(Asserts(), 1);
  reinterpret_cast<OHeapHdr *>(*h)->flags &= ~kOHeapBusy;
  DisposeOHeap(nullptr);
  int32 fake[20] = {};
  (void)fake;
}

}  // namespace

// The object holding an offset, and whether an offset names an object,
// against the blocks read from the heap's bytes, for every offset of a heap with free gaps, with the free-list index
// used and without it; and after the index has gone stale behind the heap.
TEST_F(HeapTest, ObjContainingAgreesWithTheBlocksAtEveryOffset) {
  for (const bool indexed : {true, false}) {
    kx::SetOHeapFreeIndexEnabled(indexed);
    OHeap h = Make(4096);
    std::vector<int32> objs;
    for (int i = 0; i < 40; ++i) objs.push_back(NewOHeapObj(h, 4 + 4 * (i % 7) + (i % 3 == 0 ? 2 : 0), 6));
    for (size_t i = 0; i < objs.size(); i += 3) DisposeOHeapObj(h, objs[i]);
    int32 cut = 0, link = 0;
    for (const bool damagedIndex : {false, true}) {
      if (damagedIndex) {
        // A free block's link cut behind the index: the index is not
        // believed and the walk starts at the first block.
        const std::vector<int32> free = FreeList(h);
        ASSERT_GE(free.size(), 2u);
        cut = free[0];
        link = kx::OHeapWord(h, cut + 4);
        kx::OHeapWord(h, cut + 4) = 0;
      }
      std::vector<int32> want(size_t(Hdr(h)->end + 8), 0);
      for (auto [off, sw] : Blocks(h)) {
        if (sw & 1) continue;
        const int32 body = off + 12;
        for (int32 at = body; at + 4 <= body + GetOHeapObjSize(h, body); ++at) want[size_t(at)] = body;
      }
      for (int32 at = -4; at < Hdr(h)->end + 8; ++at) {
        const int32 holder = at < 0 ? 0 : want[size_t(at)];
        ASSERT_EQ(OHeapObjContaining(h, at), holder)
            << "offset " << at << (indexed ? " indexed" : " walked") << (damagedIndex ? ", list cut" : "");
        ASSERT_EQ(CheckOHeapObjID(h, at), holder && holder == at ? mgNoErr : objOffsetBadErr) << "offset " << at;
      }
    }
    kx::OHeapWord(h, cut + 4) = link;
  }
  kx::SetOHeapFreeIndexEnabled(true);
  EXPECT_EQ(Asserts(), 0);
}
