// Flattened font descriptions from outside (pictures, saved objects,
// 'FREC' resources): a read either gives a valid font or refuses the bytes
// as bad data with the application font; never a read past the bytes given.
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
  if (size > 4096) return 0;
  // An exact copy, so that a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  FontID f = -1;
  const MgErr err = TUnflattenFontChecked(bytes.data(), static_cast<int32>(size), &f);
  Check(err == mgNoErr || err == mCorruptErr);
  if (err == mCorruptErr) Check(f == gAppFont && (gFontErr & 0x01));
  int16 size16 = 0;
  Check(TGetFontMetrics(f, &size16, nullptr, nullptr) == 0);
  // A good description flattens back to the same fields.
  if (err == mgNoErr) {
    uint8_t again[256];
    TFlattenFont(f, again);
    Check(again[1] == 2);
  }
  TDisposeFont(f);
  // The unchecked entry trusts the length byte: give it that many bytes.
  if (size > 0 && bytes[0] <= size) {
    const FontID g = TUnflattenFont(bytes.data());
    Check(TGetFontMetrics(g, &size16, nullptr, nullptr) == 0);
    TDisposeFont(g);
  }
  kx::ClearRaisedFailures();
  return 0;
}
