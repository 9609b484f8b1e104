/*
 * Keeps the process's task heap, makes GUIDs and holds the default language. The free functions
 * and the IMalloc object both come down to Allocate, Ours and Release, which share one set of live
 * blocks under one lock. A size is read from a block's header only once the block is known to be
 * in that set. The refusal counter acts inside Allocate, so reallocations are subject to it too.
 * GUIDs come from a counter or the system's random source, chosen by a flag under a separate lock.
 */
#include "com.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "sync.h"

namespace kxplat {

const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// Each block carries its size in front; the set of live blocks tells ours
// from foreign ones, so a wrong free is refused instead of corrupting the
// C library's heap.
struct TaskHeap {
  PlainMutex lock;
  std::set<const void *> live KX_GUARDED_BY(lock);
  int foreignFrees KX_GUARDED_BY(lock) = 0;
  int refuseAfter KX_GUARDED_BY(lock) = -1;
};
TaskHeap &Heap() {
  static TaskHeap *h = new TaskHeap;  // blocks may be freed during shut-down
  return *h;
}
constexpr std::size_t kHeader = 16;  // keeps the data aligned as malloc's
constexpr std::size_t kLargest = 256u << 20;

// The block must be a live one: the size lies kHeader bytes in front of it, and for a foreign
// pointer that memory is not ours to read.
std::size_t SizeOf(const void *block) {
  std::size_t n;
  std::memcpy(&n, static_cast<const std::uint8_t *>(block) - kHeader, sizeof n);
  return n;
}

void *Allocate(std::size_t bytes) {
  TaskHeap &h = Heap();
  {
    PlainLock g(h.lock);
    // With refuseAfter at 2, two calls pass and count it down to 0, and later ones are refused; -1
    // skips both tests. A request that then fails on its size has still used up one of the allowed
    // calls.
    if (h.refuseAfter == 0) return nullptr;
    if (h.refuseAfter > 0) --h.refuseAfter;
  }
  // Tested before the header is added, so that bytes + kHeader cannot wrap.
  if (bytes > kLargest) return nullptr;
  auto *raw = static_cast<std::uint8_t *>(std::malloc(bytes + kHeader));
  if (!raw) return nullptr;
  std::memcpy(raw, &bytes, sizeof bytes);
  void *block = raw + kHeader;
  PlainLock g(h.lock);
  h.live.insert(block);
  return block;
}

bool Ours(const void *block) {
  TaskHeap &h = Heap();
  PlainLock g(h.lock);
  return h.live.count(block) != 0;
}

void Release(void *block) {
  TaskHeap &h = Heap();
  {
    PlainLock g(h.lock);
    // The erase must come before std::free: once freed, the address may go to another thread's
    // Allocate, and a late erase would drop that new block from the set.
    if (!h.live.erase(block)) {
      ++h.foreignFrees;
      return;
    }
  }
  std::free(static_cast<std::uint8_t *>(block) - kHeader);
}

class TaskMalloc final : public IMalloc {
 public:
  HRESULT QueryInterface(const IID &iid, void **out) override {
    if (!out) return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IMalloc) {
      *out = static_cast<IMalloc *>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // At a count of 1 this answers 1 and changes nothing, so an extra Release does no harm to the
  // shared object.
  ULONG Release() override { return refs_ > 1 ? --refs_ : 1; }
  void *Alloc(ULONG bytes) override { return CoTaskMemAlloc(bytes); }
  void *Realloc(void *block, ULONG bytes) override { return CoTaskMemRealloc(block, bytes); }
  void Free(void *block) override { CoTaskMemFree(block); }
  ULONG GetSize(void *block) override {
    return block && Ours(block) ? static_cast<ULONG>(SizeOf(block)) : static_cast<ULONG>(-1);
  }
  int DidAlloc(void *block) override { return block && Ours(block) ? 1 : 0; }
  void HeapMinimize() override {}

 private:
  std::atomic<ULONG> refs_{1};
};

struct Guids {
  PlainMutex lock;
  bool sequence KX_GUARDED_BY(lock) = false;
  std::uint32_t next KX_GUARDED_BY(lock) = 0;
};
Guids &G() {
  static Guids g;
  return g;
}

std::atomic<LANGID> gLanguage{0x0409};

}  // namespace

void *CoTaskMemAlloc(std::size_t bytes) { return Allocate(bytes); }

void *CoTaskMemRealloc(void *block, std::size_t bytes) {
  if (!block) return Allocate(bytes);
  if (!Ours(block)) return nullptr;
  if (bytes == 0) {
    Release(block);
    return nullptr;
  }
  // The data moves to a new block even when it shrinks, so pointers into the old one end here.
  // Going from 100 bytes to 40 copies 40; growing leaves the added bytes unset.
  void *grown = Allocate(bytes);
  if (!grown) return nullptr;  // the old block stays, as the platform's does
  std::memcpy(grown, block, std::min(bytes, SizeOf(block)));
  Release(block);
  return grown;
}

void CoTaskMemFree(void *block) {
  if (block) Release(block);
}

HRESULT CoGetMalloc(DWORD context, IMalloc **out) {
  static TaskMalloc *allocator = new TaskMalloc;
  if (!out) return E_INVALIDARG;
  if (context != MEMCTX_TASK) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  allocator->AddRef();
  *out = allocator;
  return S_OK;
}

int TaskMemLiveBlocks() {
  PlainLock g(Heap().lock);
  return static_cast<int>(Heap().live.size());
}

std::size_t TaskMemExtent(const void *p) {
  if (!p) return 0;
  PlainLock g(Heap().lock);
  // The set is ordered by address, so the one block that can hold p is the last that starts at or
  // below it. For a 10-byte block at 0x1000, 0x1004 gives 6 and 0x100A gives 0. The lock stays
  // held while the header is read, as Release could otherwise free the block meanwhile.
  auto it = Heap().live.upper_bound(p);
  if (it == Heap().live.begin()) return 0;
  --it;
  const auto *start = static_cast<const std::uint8_t *>(*it), *at = static_cast<const std::uint8_t *>(p);
  const std::size_t size = SizeOf(*it);
  return static_cast<std::size_t>(at - start) < size ? size - static_cast<std::size_t>(at - start) : 0;
}

int TaskMemForeignFrees() {
  PlainLock g(Heap().lock);
  return Heap().foreignFrees;
}

void TaskMemRefuseAfter(int allowed) {
  PlainLock g(Heap().lock);
  Heap().refuseAfter = allowed < 0 ? -1 : allowed;
}

HRESULT CoCreateGuid(GUID *out) {
  if (!out) return E_INVALIDARG;
  {
    PlainLock g(G().lock);
    if (G().sequence) {
      *out = GUID{G().next++, 0x4B1D, 0x4000, {0x80, 0x00, 0x6B, 0x78, 0x67, 0x75, 0x69, 0x64}};
      return S_OK;
    }
  }
  std::uint8_t bytes[16];
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked for, so the loop carries on behind those it has; a
  // failure leaves *out untouched.
  while (got < sizeof bytes) {
    const ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (r <= 0) return E_FAIL;
    got += static_cast<std::size_t>(r);
  }
  std::memcpy(&out->Data1, bytes, 4);
  std::memcpy(&out->Data2, bytes + 4, 2);
  std::memcpy(&out->Data3, bytes + 6, 2);
  std::memcpy(out->Data4, bytes + 8, 8);
  out->Data3 = static_cast<std::uint16_t>((out->Data3 & 0x0FFF) | 0x4000);         // version 4
  out->Data4[0] = static_cast<std::uint8_t>((out->Data4[0] & 0x3F) | 0x80);        // the standard variant
  return S_OK;
}

void GuidSequence(std::uint32_t seed) {
  PlainLock g(G().lock);
  G().sequence = true;
  G().next = seed;
}

void GuidRandom() {
  PlainLock g(G().lock);
  G().sequence = false;
}

LANGID GetUserDefaultLangID() { return gLanguage.load(); }
void SetUserDefaultLangID(LANGID language) { gLanguage.store(language); }

}  // namespace kxplat
