// Adapt-to-entry of a numeric over arbitrary typed texts: the representation
// and display format a numeric takes for what the user typed.
//
// Input: one byte choosing the numeric's representation (codes 1-14 and the
// unit codes 25-30), one its display format (-2, 0 to 20, 64 to 68) and one
// the float setting (0-2); the rest is the typed text.
//
// Whatever was typed, the answer is no change or a representation the
// numeric can hold: int32 (never for a unit type, with a format of at least
// 64), or a real or complex float of the setting (a unit type staying a
// unit type); the format is never 0, and an integer text that reads as a
// 32-bit integer never becomes a float. The typed precision agrees.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "enginefuzz.h"
#include "kxdatatype.h"
#include "kxpanel.h"
#include "mgnumbers.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 3 || size > 3 + 256) return 0;
  static const int32 kTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 25, 26, 27, 28, 29, 30};
  const int32 type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  const int32 f = data[1] % 28;
  const int32 format = f == 0 ? -2 : f <= 21 ? f - 1 : 64 + (f - 22) % 5;
  const int32 setting = data[2] % 3;
  const uInt8 *text = data + 3;
  const int32 length = static_cast<int32>(size - 3);
  EntryRepresentation e{};
  const bool unit = type >= kTDF32Unit && type <= kTDCExtUnit;
  if (AdaptToEntry(text, length, type, format, setting, &e)) {
    const int32 shift = unit ? 0x10 : 0;
    Check(e.format != 0);
    if (e.type == kNumI32) {
      Check(!unit && e.format >= 64 && e.format >= format);
    } else {
      Check(e.type == setting + 9 + shift || e.type == setting + 12 + shift);
      Check(e.format == TypedPrecision(text, length) || e.type == setting + 12 + shift);
      int64 v = 0;
      if (!unit && TextToNum(text, length, kNumI64, &v, kNumFmtDecimal, 0, nullptr))
        Check(v < INT32_MIN || v > INT32_MAX);
    }
  }
  Check(TypedPrecision(text, length) != 0);
  return 0;
}
