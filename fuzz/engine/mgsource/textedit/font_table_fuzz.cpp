// Saved font tables ('FTAB') from outside: every offset and count is bounded
// by the table; a malformed entry maps to the application font and the load
// answers mCorruptErr.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "fontfuzz.h"
#include "mgerrors.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartFontsForFuzzing();
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  const FontID standard[3] = {gAppFont, gSystemFont, gDialogFont};
  const int32 nStandard = size > 0 ? data[0] % 4 : 0;
  const MgErr err = TLoadFontTableBytes(1, bytes.data(), static_cast<int32>(size), standard, nStandard);
  Check(err == mgNoErr || err == mCorruptErr);
  for (int32 i = 0; i < 8; ++i) {
    const int32 flags = TFontMapFlags(i);
    Check(flags >= -1 && flags <= 1);
  }
  TForgetFontMap();
  kx::ClearRaisedFailures();
  return 0;
}
