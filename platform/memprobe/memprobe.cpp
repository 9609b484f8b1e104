#include "memprobe.h"
#include "sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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
constexpr std::size_t kScratch = 4096;

kxplat::PlainMutex gLock;
int gPipe[2] KX_GUARDED_BY(gLock) = {-1, -1};

bool OpenPipe() KX_REQUIRES(gLock) {
  if (gPipe[0] >= 0) return true;
  return ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void Drain() KX_REQUIRES(gLock) {
  char scratch[kScratch];
  while (::syscall(SYS_read, gPipe[0], scratch, sizeof scratch) > 0) {
  }
}

// Access is decided page by page, so one byte of each page a range touches
// tells for the whole range: the range's first byte, then the first byte of
// each later page. A batch of pages goes to the kernel in one gathering
// write (and, for a write test, one scattering read back); the kernel stops
// at the first bad page, so a short count means a bad range.
constexpr std::size_t kBatch = 1024;  // one byte a page: a batch fits the pipe

// Whether the bytes first..last can be read (and written, with write set).
bool PagesGood(std::uintptr_t first, std::uintptr_t last, bool write) KX_REQUIRES(gLock) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  iovec pages[kBatch];
  std::uintptr_t at = first;
  for (bool more = true; more;) {
    int n = 0;
    while (more && n < static_cast<int>(kBatch)) {
      pages[n++] = iovec{reinterpret_cast<void *>(at), 1};
      const std::uintptr_t next = (at | (page - 1)) + 1;  // 0 past the top of memory
      more = next != 0 && next <= last;
      at = next;
    }
    const long put = ::syscall(SYS_writev, gPipe[1], pages, n);
    if (put != n) {
      if (put > 0) Drain();
      return false;
    }
    if (write) {
      if (::syscall(SYS_readv, gPipe[0], pages, n) != n) {
        Drain();
        return false;
      }
    } else {
      Drain();
    }
  }
  return true;
}

bool Bad(const void *p, std::size_t size, bool write) {
  if (size == 0) return false;
  if (!p) return true;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p);
  if (size - 1 > UINTPTR_MAX - first) return true;
  kxplat::PlainLock lock(gLock);
  return !OpenPipe() || !PagesGood(first, first + (size - 1), write);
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
    if (!PagesGood(at, at + (n - 1), false)) return true;
    if (std::memchr(reinterpret_cast<const void *>(at), 0, n)) return false;
    left -= n;
    if (at > UINTPTR_MAX - n) return true;
    at += n;
  }
  return false;
}

}  // namespace kxplat
