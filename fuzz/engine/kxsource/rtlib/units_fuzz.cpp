// Unit texts from outside (unit labels, units written in formats) through
// the parser, with and without numbers. The first byte says whether numbers
// are allowed; the rest is the text. Checks: the cursor stays inside the
// text, the result is 0 or a parse error, a parsed vector is sorted with no
// zero exponent, and its text form parses back to the same vector.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "enginefuzz.h"
#include "kxunits.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > 1024) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const char *start = text.c_str();
  const char *cursor = start;
  CompiledUnit u;
  const int32 err = ParseUnitText(&cursor, &u, data[0] & 1);
  Check(err >= 0 && err <= 7);
  Check(cursor >= start && cursor <= start + text.size());
  if (err) return 0;
  Check(u.count >= 0 && u.count <= kBaseUnitCount);
  for (int32 i = 0; i < u.count; ++i) {
    Check(u.pairs[i].exponent != 0);
    if (i) Check(u.pairs[i - 1].code < u.pairs[i].code);
  }
  char buf[512];
  const int32 n = UnitsToString(&u.count, buf);
  Check(n == UnitsToString(&u.count, nullptr) && n < int32(sizeof buf));
  CompiledUnit again;
  const char *p = buf;
  Check(ParseUnitText(&p, &again, 0) == 0);
  Check(UnitVectorsEqual(&u.count, &again.count));
  UnitDisplayText(&u.count, buf);
  return 0;
}
