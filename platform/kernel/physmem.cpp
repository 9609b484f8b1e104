#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kphysmem.h"
#include "kviolation.h"
#include "sync.h"

namespace kxkernel {
namespace {

// The frame table: for every page that holds a frame, the frame and the
// number of holds, and for every frame the page that holds it. Both are
// flat tables indexed by number (a page's by its page number, in leaves of
// kLeafPages made at first use), so that locking a large buffer costs an
// index per page rather than a hashed insert and an allocation.
struct Holding {
  PFN_NUMBER frame;  // 0: the page holds none
  ULONG holds;
};

constexpr ULONG kLeafShift = 10;
constexpr ULONG kLeafPages = 1u << kLeafShift;
// Page numbers of a 32-bit address space; a page beyond them (a host with
// wider addresses) is kept in `far`.
constexpr ULONG kPageNumbers = 1u << (32 - PAGE_SHIFT);
constexpr ULONG kLeaves = kPageNumbers / kLeafPages;

struct FrameTable {
  kxplat::PlainMutex lock;
  std::unique_ptr<Holding[]> leaves[kLeaves] KX_GUARDED_BY(lock);
  std::unordered_map<ULONG_PTR, Holding> far KX_GUARDED_BY(lock);
  std::unique_ptr<void *[]> byFrame KX_GUARDED_BY(lock);  // kFrameCount, from kFirstFrame
  ULONG held KX_GUARDED_BY(lock) = 0;
  ULONG next KX_GUARDED_BY(lock) = 0;  // counter run through the scattering permutation

  // The page's entry; made (holding no frame) when `make`, else null when
  // the page never held one.
  Holding *Entry(const void *hostPage, bool make) KX_REQUIRES(lock) {
    const ULONG_PTR page = reinterpret_cast<ULONG_PTR>(hostPage) >> PAGE_SHIFT;
    if (page >= kPageNumbers) {
      if (!make) {
        auto it = far.find(page);
        return it == far.end() ? nullptr : &it->second;
      }
      return &far.try_emplace(page, Holding{0, 0}).first->second;
    }
    std::unique_ptr<Holding[]> &leaf = leaves[page >> kLeafShift];
    if (!leaf) {
      if (!make) return nullptr;
      leaf = std::make_unique<Holding[]>(kLeafPages);  // zero: no frames
    }
    return &leaf[page & (kLeafPages - 1)];
  }
  // The page holding `frame`, or null.
  void *PageOf(PFN_NUMBER frame) const KX_REQUIRES(lock) {
    if (frame < kFirstFrame || frame - kFirstFrame >= kFrameCount || !byFrame) return nullptr;
    return byFrame[frame - kFirstFrame];
  }
  // One more hold on the page's frame; 0 when frames ran out.
  PFN_NUMBER Hold(void *hostPage) KX_REQUIRES(lock);
  // One hold less; false when the page holds no frame.
  bool Drop(const void *hostPage) KX_REQUIRES(lock);
};

FrameTable &T() {
  static FrameTable *t = new FrameTable;  // lives until the process ends
  return *t;
}

// A permutation of 0 .. kFrameCount-1: an odd multiplier modulo a power of
// two, then the halves swapped, so consecutive counters land far apart.
PFN_NUMBER Scatter(ULONG n) {
  ULONG x = (n * 0x9E3779B1u) & (kFrameCount - 1);
  x = ((x & 0x3FF) << 9) | (x >> 10);
  return kFirstFrame + x;
}

PFN_NUMBER FrameTable::Hold(void *hostPage) {
  Holding *h = Entry(hostPage, true);
  if (h->frame) {
    h->holds += 1;
    return h->frame;
  }
  if (!byFrame) byFrame = std::make_unique<void *[]>(kFrameCount);  // all null: no frame held
  for (ULONG tries = 0; tries < kFrameCount; ++tries) {
    const PFN_NUMBER f = Scatter(next++ & (kFrameCount - 1));
    void *&owner = byFrame[f - kFirstFrame];
    if (owner) continue;
    owner = hostPage;
    *h = Holding{f, 1};
    held += 1;
    return f;
  }
  return 0;
}

bool FrameTable::Drop(const void *hostPage) {
  Holding *h = Entry(hostPage, false);
  if (!h || !h->frame) return false;
  if (--h->holds == 0) {
    byFrame[h->frame - kFirstFrame] = nullptr;
    h->frame = 0;
    held -= 1;
  }
  return true;
}

// Page `i` after `first`, computed as an address: the first page of the
// address space starts at null.
void *PageAt(void *first, ULONG i) {
  return reinterpret_cast<void *>(reinterpret_cast<ULONG_PTR>(first) + static_cast<ULONG_PTR>(i) * PAGE_SIZE);
}

// Walks the pages of a physical range; `visit(page host address, offset in
// page, bytes)` for each, false when one has no frame.
template <typename Visit>
bool Walk(ULONGLONG address, ULONG length, const char *what, Visit visit) {
  FrameTable &t = T();
  kxplat::PlainLock g(t.lock);
  ULONG done = 0;
  while (done < length) {
    const ULONGLONG at = address + done;
    const PFN_NUMBER frame = static_cast<PFN_NUMBER>(at >> PAGE_SHIFT);
    const ULONG offset = static_cast<ULONG>(at & (PAGE_SIZE - 1));
    const ULONG n = length - done < PAGE_SIZE - offset ? length - done : PAGE_SIZE - offset;
    auto *page = static_cast<UCHAR *>(t.PageOf(frame));
    if (!page) {
      ReportFault(Fault::PhysicalMemory, "%s of %u bytes at physical 0x%llX reaches frame 0x%X, which nobody holds",
                  what, length, static_cast<unsigned long long>(address), frame);
      return false;
    }
    visit(page + offset, done, n);
    done += n;
  }
  return true;
}

}  // namespace

PFN_NUMBER HoldFrame(void *hostPage) {
  FrameTable &t = T();
  kxplat::PlainLock g(t.lock);
  return t.Hold(hostPage);
}

bool HoldFrames(void *firstPage, ULONG count, PFN_NUMBER *frames) {
  FrameTable &t = T();
  kxplat::PlainLock g(t.lock);
  for (ULONG i = 0; i < count; ++i) {
    const PFN_NUMBER f = t.Hold(PageAt(firstPage, i));
    if (f == 0) {
      for (ULONG j = 0; j < i; ++j) t.Drop(PageAt(firstPage, j));
      return false;
    }
    if (frames) frames[i] = f;
  }
  return true;
}

void DropFrame(void *hostPage) { DropFrames(hostPage, 1); }

void DropFrames(void *firstPage, ULONG count) {
  FrameTable &t = T();
  kxplat::PlainLock g(t.lock);
  for (ULONG i = 0; i < count; ++i) {
    void *p = PageAt(firstPage, i);
    if (!t.Drop(p)) ReportFault(Fault::LockedPages, "page %p released but it holds no frame", p);
  }
}

PFN_NUMBER FrameOfPage(const void *hostPage) {
  FrameTable &t = T();
  kxplat::PlainLock g(t.lock);
  const Holding *h = t.Entry(hostPage, false);
  return h ? h->frame : 0;
}

ULONG FramesHeld() {
  FrameTable &t = T();
  kxplat::PlainLock g(t.lock);
  return t.held;
}

bool PhysicalRead(ULONGLONG address, void *data, ULONG length) {
  auto *out = static_cast<UCHAR *>(data);
  const bool ok = Walk(address, length, "physical read",
                       [out](UCHAR *host, ULONG done, ULONG n) { std::memcpy(out + done, host, n); });
  if (!ok) std::memset(data, 0xFF, length);
  return ok;
}

bool PhysicalWrite(ULONGLONG address, const void *data, ULONG length) {
  // Within one page the one look-up is the check: a transfer that writes a
  // page at a time (a DMA engine's usual burst) costs one walk, not two.
  if ((address & (PAGE_SIZE - 1)) + length <= PAGE_SIZE) {
    const auto *in = static_cast<const UCHAR *>(data);
    return Walk(address, length, "physical write",
                [in](UCHAR *host, ULONG done, ULONG n) { std::memcpy(host, in + done, n); });
  }
  // Checked whole first, so a faulty transfer writes nothing.
  bool ok = Walk(address, length, "physical write", [](UCHAR *, ULONG, ULONG) {});
  if (!ok) return false;
  const auto *in = static_cast<const UCHAR *>(data);
  return Walk(address, length, "physical write",
              [in](UCHAR *host, ULONG done, ULONG n) { std::memcpy(host, in + done, n); });
}

}  // namespace kxkernel
