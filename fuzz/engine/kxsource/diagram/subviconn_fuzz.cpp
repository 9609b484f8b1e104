// A subVI node's layout from outside bytes: the callee's connector type
// (its 0xF0 descriptor, as a VI file brings it) and a connector pattern
// record ('CPAN', as the resource file holds it, big-endian), read as the
// subVI node's Init reads them. Nothing may read outside either, and a
// type with more elements than the pattern has terminals is refused.
//
// Input: a 16-bit big-endian length n, n bytes of connector type (native
// order), then the pattern record.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kxdiagobjs.h"
#include "kxprim.h"

namespace {
void CheckAt(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "subviconn_fuzz: check at line %d failed\n", line);
    abort();
  }
}
#define Check(ok) CheckAt((ok), __LINE__)
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  const size_t n = (size_t(data[0]) << 8) | data[1];
  if (2 + n > size) return 0;
  // Copies of exactly the bytes given, so that the sanitizer sees any read
  // past them.
  std::vector<uint8_t> conn(data + 2, data + 2 + n);
  std::vector<uint8_t> pane(data + 2 + n, data + size);
  SubVIConnector layout;
  if (!SubVIConnectorParse(conn.empty() ? nullptr : conn.data(), int32(conn.size()), &layout)) return 0;
  Check(layout.offsets.size() == layout.flags.size());
  for (int32 at : layout.offsets) Check(at >= 8 && size_t(at) + 4 <= conn.size());
  const int32 psize = int32(pane.size());
  if (pane.empty() || !ConPaneStandardizeSized(pane.data(), psize, 0)) return 0;
  ConPaneSetPermutation(pane.data(), psize, layout.pattern & 7);
  const Rect square{84, 84, 116, 116};
  if (SubVIPaneRects(pane.data(), psize, square, &layout)) {
    Check(layout.rects.size() == layout.offsets.size());
    Check(layout.offsets.size() <= pane[15]);
  } else {
    Check(layout.rects.empty());
  }
  return 0;
}
