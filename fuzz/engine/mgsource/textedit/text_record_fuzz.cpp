// Saved text-edit records ('TRec' and the older 'TREC') from outside: a
// damaged record is refused whole, allocating nothing; a record that loads
// lays out, edits and disposes cleanly.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "fontfuzz.h"
#include "mgerrors.h"
#include "mgtextedit.h"
#include "winput.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartFontsForFuzzing();
  if (size < 1 || size > 1 << 16) return 0;
  const int32 old = data[0] & 1;
  std::vector<uint8_t> bytes(data + 1, data + size);
  TRec te = nullptr;
  const MgErr err = TLoadBytes(bytes.data(), static_cast<int32>(bytes.size()), old, nullptr, data[0] & 2, &te);
  Check((err == mgNoErr) == (te != nullptr));
  Check(err == mgNoErr || err == mCorruptErr || err == mFullErr);
  if (te) {
    // Keep layouts small: a record the size of the input at most.
    const Rect r{0, 0, 100, 120};
    TSetRect(te, &r);
    Check(TNLines(te) != 0);
    TKey(te, vkAscii, 'x', 0, 0);
    TKey(te, vkLeft, 0, 2, 0);
    TKey(te, vkAscii, 8, 0, 0);
    TDispose(te);
  }
  kx::ClearRaisedFailures();
  return 0;
}
