// The text filter of a numeric's digital display: which keys and
// characters may reach the text, by the control's type and format word.
#include <cstring>

#include "kxctrlop.h"
#include "mgnumbers.h"

namespace {

// The characters the text-to-number conversion reads, in the order that
// lets each numeric class take a prefix: digits, exponent and signs, the
// words for infinity and not-a-number, the complex letters.
constexpr char kNumChars[] = "0123456789Ee+-infINFaArgRG";
constexpr int32 kComplexChars = 26, kFloatChars = 22, kUnsignedChars = 13, kSignedChars = 14;

constexpr int32 kVKReturn = 2, kVKChar = 27, kVKInsertText = 32;
constexpr int32 kModShift = 0x4;
constexpr int32 kLineFeed = 10;
// The virtual keys that move or edit within the text.
constexpr int32 kEditKeys[] = {1, 2, 4, 5, 6, 7, 9, 10, 11, 30, 31, 33, 34};

bool In(const char *set, int32 n, int32 ch) { return ch > 0 && ch < 256 && std::memchr(set, ch, size_t(n)) != nullptr; }

}  // namespace

Bool32 NumCharAccepted(int32 ch, int32 typeCode, int32 format, int32 decimalPoint) {
  if (ch == 8 || ch == 127) return 1;
  const bool integerWord = format == 66 || format == 67 || format == 68;
  if (!integerWord && ch == decimalPoint) return 1;
  if (format == 68) return In("01+-", 4, ch);
  if (format == 67) return In("01234567+-", 10, ch);
  if (format == 66) return In("0123456789aAbBcCdDeEfF+-", 24, ch);
  if (format >= 200 && format <= 299) return ch == ':' || In(kNumChars, kFloatChars, ch);
  if (format >= 512 && format <= 1536) return 1;
  int32 n = kSignedChars;
  if (typeCode > 0 && typeCode <= 30) {
    switch (NumClass(static_cast<NumType>(typeCode))) {
      case kNumClassComplex: n = kComplexChars; break;
      case kNumClassFloat: n = kFloatChars; break;
      case kNumClassUnsigned: n = kUnsignedChars; break;
      default: break;
    }
  }
  return In(kNumChars, n, ch);
}

Bool32 NumKeyAccepted(int32 eventKind, int32 *vkey, int32 *ch, int32 modifiers, const char *inserted, int32 typeCode,
                      int32 format, int32 decimalPoint) {
  if ((eventKind != 6 && eventKind != 7) || !vkey || !ch) return 0;
  if (*vkey == kVKChar && *ch == kLineFeed) {
    *vkey = kVKReturn;
  } else if (*vkey == kVKReturn && (modifiers & kModShift)) {
    *vkey = kVKChar;
    *ch = kLineFeed;
  }
  for (int32 k : kEditKeys)
    if (*vkey == k) return 1;
  if (*vkey == kVKChar) return NumCharAccepted(*ch, typeCode, format, decimalPoint);
  if (*vkey == kVKInsertText) {
    for (const char *c = inserted ? inserted : ""; *c; ++c)
      if (*c != ' ' && !NumCharAccepted(static_cast<uInt8>(*c), typeCode, format, decimalPoint)) return 0;
    return 1;
  }
  return 0;
}
