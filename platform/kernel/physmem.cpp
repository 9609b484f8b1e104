#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kphysmem.h"
#include "kviolation.h"
#include "sync.h"

namespace kxkernel {
namespace {

struct Holding {
  PFN_NUMBER frame;
  ULONG holds;
};

struct FrameTable {
  kxplat::PlainMutex lock;
  std::unordered_map<const void *, Holding> byPage KX_GUARDED_BY(lock);
  std::unordered_map<PFN_NUMBER, void *> byFrame KX_GUARDED_BY(lock);
  ULONG next KX_GUARDED_BY(lock) = 0;  // counter run through the scattering permutation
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

// Walks the pages of a physical range; `visit(page host address, offset in
// page, bytes)` for each, false when one has no frame.
template <typename Visit>
bool Walk(ULONGLONG address, ULONG length, const char *what, Visit visit) {
  kxplat::PlainLock g(T().lock);
  ULONG done = 0;
  while (done < length) {
    const ULONGLONG at = address + done;
    const PFN_NUMBER frame = static_cast<PFN_NUMBER>(at >> PAGE_SHIFT);
    const ULONG offset = static_cast<ULONG>(at & (PAGE_SIZE - 1));
    const ULONG n = length - done < PAGE_SIZE - offset ? length - done : PAGE_SIZE - offset;
    auto it = T().byFrame.find(frame);
    if (it == T().byFrame.end()) {
      ReportFault(Fault::PhysicalMemory, "%s of %u bytes at physical 0x%llX reaches frame 0x%X, which nobody holds",
                  what, length, static_cast<unsigned long long>(address), frame);
      return false;
    }
    visit(static_cast<UCHAR *>(it->second) + offset, done, n);
    done += n;
  }
  return true;
}

}  // namespace

PFN_NUMBER HoldFrame(void *hostPage) {
  kxplat::PlainLock g(T().lock);
  auto it = T().byPage.find(hostPage);
  if (it != T().byPage.end()) {
    it->second.holds += 1;
    return it->second.frame;
  }
  for (ULONG tries = 0; tries < kFrameCount; ++tries) {
    const PFN_NUMBER f = Scatter(T().next++ & (kFrameCount - 1));
    if (T().byFrame.count(f)) continue;
    T().byFrame[f] = hostPage;
    T().byPage[hostPage] = Holding{f, 1};
    return f;
  }
  return 0;
}

void DropFrame(void *hostPage) {
  kxplat::PlainLock g(T().lock);
  auto it = T().byPage.find(hostPage);
  if (it == T().byPage.end()) {
    ReportFault(Fault::LockedPages, "page %p released but it holds no frame", hostPage);
    return;
  }
  if (--it->second.holds == 0) {
    T().byFrame.erase(it->second.frame);
    T().byPage.erase(it);
  }
}

PFN_NUMBER FrameOfPage(const void *hostPage) {
  kxplat::PlainLock g(T().lock);
  auto it = T().byPage.find(hostPage);
  return it == T().byPage.end() ? 0 : it->second.frame;
}

ULONG FramesHeld() {
  kxplat::PlainLock g(T().lock);
  return static_cast<ULONG>(T().byFrame.size());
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
