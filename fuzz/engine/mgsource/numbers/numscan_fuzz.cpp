// Number texts from outside: the scanner, the integer and floating readers
// and whole-text conversion into every numeric type. The first three bytes
// choose the target type, the format code and the decimal separator; the
// rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mgnumbers.h"
#include "x87check.h"

namespace {

constexpr int32 kCodes[] = {0, -3, 5, 17, 64, 65, 66, 67, 68, 103, 200, 520};
constexpr uint8 kSeparators[] = {'.', ',', '\'', '+'};

void Check(bool ok) {
  CheckX87Clean();
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const NumType type = data[0] % 14 + 1;
  const int32 code = kCodes[data[1] % (sizeof kCodes / sizeof kCodes[0])];
  const uint8 sep = kSeparators[data[2] % sizeof kSeparators];
  // A copy of just the text, so that any read past its end is caught.
  const int32 length = static_cast<int32>(size - 3);
  uint8 *text = static_cast<uint8 *>(std::malloc(size - 3 + 1));
  std::memcpy(text, data + 3, size - 3);
  const uint8 *end = text + length;

  const uint8 *scanned = ScanNumEngine(text, length, sep);
  Check(scanned >= text && scanned <= end);

  using Reader = int32 (*)(const uint8 **, int32, NumType);
  const Reader readers[] = {DecStrToNum, UDecStrToNum, HexStrToNum, OctStrToNum, BinStrToNum};
  for (Reader read : readers) {
    const uint8 *cursor = text;
    read(&cursor, length, type);
    Check(cursor >= text && cursor <= end);
  }
  // The 64-bit readers stop where the 32-bit ones do.
  using Reader64 = int64 (*)(const uint8 **, int32, NumType);
  const Reader64 readers64[] = {DecStrToNum64, UDecStrToNum64, HexStrToNum64, OctStrToNum64,
                                BinStrToNum64};
  for (int i = 0; i < 5; ++i) {
    const uint8 *cursor = text, *cursor32 = text;
    readers64[i](&cursor, length, type);
    readers[i](&cursor32, length, type);
    Check(cursor == cursor32);
  }

  // Every conversion stores exactly the target's size.
  uint8 value[24];
  std::memset(value, 0xA5, sizeof value);
  const uint8 *cursor = text;
  SciStrToNum(&cursor, length, type, value, sep);
  Check(cursor >= text && cursor <= end);
  Check(value[NumSize(type)] == 0xA5);

  std::memset(value, 0xA5, sizeof value);
  const Bool32 ok = TextToNumEngine(text, length, type, value, code, 0, nullptr, sep);
  Check(value[NumSize(type)] == 0xA5);

  // A value read back as text converts again.
  if (ok) {
    char shown[512];
    const int32 n = NumToTextEngine(value, type, code, shown, sizeof shown, sep);
    Check(n >= 0 && n < static_cast<int32>(sizeof shown) && shown[n] == 0);
    // A 64-bit integer shown at an integer code reads back to the same bits.
    if ((type == kNumI64 || type == kNumU64) && code >= kNumFmtDecimal && code <= kNumFmtBinary) {
      uint8 again[8];
      Check(TextToNumEngine(reinterpret_cast<const uint8 *>(shown), n, type, again, code, 0,
                            nullptr, sep));
      Check(std::memcmp(again, value, 8) == 0);
    }
  }
  std::free(text);
  return 0;
}
