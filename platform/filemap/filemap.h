// Read-only views of files in memory, for the resource manager's read-only
// files. A view is made from the file's host path, starts at a multiple of
// the mapping granularity and stays valid until it is unmapped, also after
// the file is closed. Shortening the file under a view is not supported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxplat {

// The boundary that a view's start must lie on.
size_t MapGranularity();

struct FileView {
  void *base = nullptr;
  size_t length = 0;
};

// Maps length bytes from offset (a multiple of MapGranularity()). 0, or a
// positive host errno (EINVAL for a misaligned offset or a zero length).
int MapFileReadOnly(const std::string &hostPath, int64_t offset, size_t length, FileView *out);
void UnmapFile(FileView *view);

}  // namespace kxplat
