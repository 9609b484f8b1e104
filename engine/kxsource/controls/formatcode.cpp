// The display format word: decoding into a kind and a number and encoding
// back, the precision it holds, and a new precision for it.
#include "kxformatcode.h"

#include <algorithm>

#include "kxctrlneighbours.h"
#include "kxsettings.h"
#include "mgnumbers.h"

namespace {

// The three starting flags of a new time word.
constexpr int32 kPrefKeyBit8 = 113, kPrefKeyBit64 = 114, kPrefKeyBit256 = 115;
constexpr int32 kTimeBase = 512, kTimeLast = 1535;

}  // namespace

FormatTimePrefs FormatTimePreferences() {
  const StartupSettings &s = Settings();
  return {s.key[kPrefKeyBit8] ? 1 : 0, s.key[kPrefKeyBit64] ? 1 : 0, s.key[kPrefKeyBit256] ? 1 : 0};
}

int32 FormatCodeDecode(int32 code, int32 *kind, int32 *number) {
  int32 k, n;
  if (code >= -64 && code <= 0) k = 0, n = -code;
  else if (code >= 1 && code <= 63) k = 1, n = code - 1;
  else if (code >= 100 && code <= 162) k = 2, n = code - 100;
  else if (code >= 66 && code <= 68) k = 5 - (code - 66), n = 0;
  else if (code >= 200 && code <= 299) k = 6, n = code - 200;
  // 1536 is the end of the time range: it holds no fields a word can have
  // and reads as the plain time word.
  else if (code >= kTimeBase && code <= kTimeLast + 1) k = 7, n = code & 3;
  else return 0;
  if (kind) *kind = k;
  if (number) *number = n;
  return 1;
}

int32 FormatCodeEncode(int16 *code, int32 kind, int32 number) {
  if (!code || number < 0) return 0;
  int32 out;
  switch (kind) {
    case 0:
      if (number > 64) return 0;
      out = -number;
      break;
    case 1:
      if (number > 62) return 0;
      out = number + 1;
      break;
    case 2:
      // 163..199 would not decode: the same limit as the second notation.
      if (number > 62) return 0;
      out = number + 100;
      break;
    case 3: out = 68; break;
    case 4: out = 67; break;
    case 5: out = 66; break;
    case 6:
      if (number > 99) return 0;
      out = number + 200;
      break;
    case 7: {
      const int32 digits = std::min(number, 3);
      const int32 old = *code;
      if (old < kTimeBase || old > kTimeLast + 1) {
        const FormatTimePrefs p = FormatTimePreferences();
        out = digits + 1532 - (p.bit8 ? 0 : 8) - (p.bit64 ? 0 : 64) - (p.bit256 ? 0 : 256);
      } else {
        // The merge works on the fields above the base: seconds only with
        // the time of day or with fractional digits, the second date bit
        // only with the first.
        const int32 f = (old - kTimeBase) & kx::kTimeFlagsAll;
        int32 fields = f & kx::kTimeFlagsKept;
        if ((f & kx::kTimeFlagDateA) && (f & kx::kTimeFlagDateB)) fields |= kx::kTimeFlagDateB;
        if (((f & kx::kTimeFlagTimeOfDay) && (f & kx::kTimeFlagSeconds)) || digits > 0)
          fields |= kx::kTimeFlagSeconds;
        out = kTimeBase + fields + digits;
      }
      break;
    }
    default: return 0;
  }
  *code = static_cast<int16>(out);
  return 1;
}

Bool32 FormatFitsType(int32 format, int32 typeCode) {
  if (format < 64 || format > 68) return 1;
  if (typeCode < 1 || typeCode > 30) return 0;
  const int32 cls = NumClass(static_cast<NumType>(typeCode & 0xF));
  return cls == kNumClassSigned || cls == kNumClassUnsigned;
}

int32 FormatPrecision(int32 format) {
  int32 kind = 0, number = 0;
  if (format == 64 || format == 65) return 0;
  if (!FormatCodeDecode(format, &kind, &number)) {
    CtrlDataFault(__FILE__, __LINE__, "FormatPrecision: not a format code");
    return 0;
  }
  return number;
}

int32 FormatSetPrecision(int32 precision, int32 format) {
  int32 kind = 0;
  if (format == 64 || format == 65) return format;
  if (!FormatCodeDecode(format, &kind, nullptr)) {
    CtrlDataFault(__FILE__, __LINE__, "FormatSetPrecision: not a format code");
    return 0;
  }
  if (kind >= 3 && kind <= 5) return format;
  if (kind == 7) return (format & ~3) | std::clamp(precision, 0, 3);
  int16 code = static_cast<int16>(format);
  if (!FormatCodeEncode(&code, kind, precision)) {
    CtrlDataFault(__FILE__, __LINE__, "FormatSetPrecision: a precision the format cannot hold");
    return 0;
  }
  return code;
}
