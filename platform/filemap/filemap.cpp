/*
 * Maps part of a file read-only with mmap and hands back a view that UnmapFile later releases.
 */
#include "filemap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace kxplat {

size_t MapGranularity() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? size_t(page) : 4096;
}

int MapFileReadOnly(const std::string &hostPath, int64_t offset, size_t length, FileView *out) {
  *out = FileView{};
  if (length == 0 || offset < 0 || offset % int64_t(MapGranularity()) != 0) return EINVAL;
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  void *p = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, off_t(offset));
  // errno is saved before close, which could overwrite it. The mapping itself outlives the
  // descriptor.
  const int err = p == MAP_FAILED ? errno : 0;
  ::close(fd);
  if (err) return err;
  out->base = p;
  out->length = length;
  return 0;
}

void UnmapFile(FileView *view) {
  // An empty view is skipped, so unmapping twice does no harm.
  if (view->base) munmap(view->base, view->length);
  *view = FileView{};
}

}  // namespace kxplat
