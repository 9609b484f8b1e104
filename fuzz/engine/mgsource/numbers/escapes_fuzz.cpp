// The backslash-escape reader over arbitrary text: it must stay inside the
// text, always make progress, and whatever it decodes must come back
// unchanged through the escape writer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mgnumhelp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly `size` bytes, so that reading past the end is caught.
  std::vector<uInt8> text(data, data + size);
  const uInt8 *p = text.data(), *end = text.data() + text.size();
  std::vector<uInt8> decoded;
  while (p < end) {
    const uInt8 *before = p;
    const int32 c = ScanForBackslash(&p, end);
    if (p <= before || p > end || p - before > 3 || c < 0 || c > 255) std::abort();
    decoded.push_back(static_cast<uInt8>(c));
  }
  std::vector<uInt8> escaped;
  for (uInt8 c : decoded) {
    uInt8 buf[3];
    uInt8 *cur = buf;
    const int32 n = ExpandToBackslash(&cur, c);
    if (n < 1 || n > 3 || cur != buf + n || ExpandToBackslash(nullptr, c) != n) std::abort();
    escaped.insert(escaped.end(), buf, buf + n);
  }
  const uInt8 *q = escaped.data(), *qend = escaped.data() + escaped.size();
  for (uInt8 want : decoded)
    if (q >= qend || ScanForBackslash(&q, qend) != want) std::abort();
  if (q != qend) std::abort();
  return 0;
}
