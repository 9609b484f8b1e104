// The colour menu's 'CLR#' reader over arbitrary bytes: a table is taken
// only when its count fits the bytes, its columns are 1 to 256 and its
// count 0 to 4096; it then holds exactly the count's colours, read
// big-endian, and its rows cover them.
#include <stdint.h>
#include <stdlib.h>

#include "enginefuzz.h"
#include "kxcolormenu.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
int32 BE(const uint8_t *p) {
  return static_cast<int32>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > 65536) return 0;
  ColorTable t;
  const bool ok = ReadColorTable(data, static_cast<int32>(size), &t);
  if (size < 8) {
    Check(!ok);
    return 0;
  }
  const int32 columns = BE(data), count = BE(data + 4);
  const bool want = columns >= 1 && columns <= 256 && count >= 0 && count <= 4096 && 8 + int64_t(4) * count <= int64_t(size);
  Check(ok == want);
  if (!ok) return 0;
  Check(t.columns == columns && t.Count() == count);
  Check(count == 0 ? t.Rows() == 0 : (t.Rows() * t.columns >= count && (t.Rows() - 1) * t.columns < count));
  for (int32 i = 0; i < count; ++i) Check(t.colours[size_t(i)] == static_cast<DColor>(BE(data + 8 + 4 * i)));
  return 0;
}
