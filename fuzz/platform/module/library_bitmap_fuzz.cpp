// Library files from outside, read for their bitmap resources as data: the
// section table and the records are bounded by the file, and a bitmap
// found lies wholly inside it.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "libres.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int32_t id : {0, 1, 7, -1}) {
    std::vector<uint8_t> dib;
    const kxplat::LibraryResourceStatus s = kxplat::BitmapResourceOf(data, size, id, &dib);
    if (s == kxplat::LibraryResourceStatus::ok ? dib.size() + 8 > size : !dib.empty()) {
      std::fprintf(stderr, "library_bitmap_fuzz: a bitmap larger than its file\n");
      abort();
    }
  }
  return 0;
}
