#include "memprobe.h"
#include "sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace kxplat {

namespace {

// Memory is probed by handing it to the kernel through a pipe: writing it
// into the pipe needs it readable, reading the same bytes back into it needs
// it writable. The kernel refuses a bad range with EFAULT instead of
// faulting, so no probe ever touches bad memory itself. The calls go to the
// kernel directly, past any interposed library wrappers, which would check
// the range first.
constexpr std::size_t kChunk = 4096;  // a pipe always holds this much

kxplat::PlainMutex gLock;
int gPipe[2] KX_GUARDED_BY(gLock) = {-1, -1};

bool OpenPipe() KX_REQUIRES(gLock) {
  if (gPipe[0] >= 0) return true;
  return ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void Drain() KX_REQUIRES(gLock) {
  char scratch[kChunk];
  while (::syscall(SYS_read, gPipe[0], scratch, sizeof scratch) > 0) {
  }
}

// One chunk of at most kChunk bytes: readable, and when write is set
// writable too (it is rewritten with its own bytes).
bool ChunkGood(std::uintptr_t at, std::size_t n, bool write) KX_REQUIRES(gLock) {
  const long put = ::syscall(SYS_write, gPipe[1], reinterpret_cast<const void *>(at), n);
  if (put != static_cast<long>(n)) {
    if (put > 0) Drain();
    return false;
  }
  if (!write) {
    Drain();
    return true;
  }
  const long got = ::syscall(SYS_read, gPipe[0], reinterpret_cast<void *>(at), n);
  if (got != static_cast<long>(n)) {
    Drain();
    return false;
  }
  return true;
}

bool Bad(const void *p, std::size_t size, bool write) {
  if (size == 0) return false;
  if (!p) return true;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p);
  if (size - 1 > UINTPTR_MAX - first) return true;
  kxplat::PlainLock lock(gLock);
  if (!OpenPipe()) return true;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = size - done < kChunk ? size - done : kChunk;
    if (!ChunkGood(first + done, n, write)) return true;
    done += n;
  }
  return false;
}

}  // namespace

bool IsBadReadPtr(const void *p, std::size_t size) { return Bad(p, size, false); }

bool IsBadWritePtr(void *p, std::size_t size) { return Bad(p, size, true); }

bool IsBadStringPtrA(const char *p, std::size_t max) {
  if (max == 0) return false;
  if (!p) return true;
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  std::size_t left = max;
  kxplat::PlainLock lock(gLock);
  if (!OpenPipe()) return true;
  // Page by page, so that a text that ends before a bad page is good.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  while (left > 0) {
    std::size_t n = page - at % page;
    if (n > left) n = left;
    if (n > kChunk) n = kChunk;
    if (!ChunkGood(at, n, false)) return true;
    if (std::memchr(reinterpret_cast<const void *>(at), 0, n)) return false;
    left -= n;
    if (at > UINTPTR_MAX - n) return true;
    at += n;
  }
  return false;
}

}  // namespace kxplat
