// Text to numbers: the number scanner, the integer readers of every base,
// the floating readers, and whole-text conversion into any numeric type,
// complex forms included. All of them read text from outside the engine and
// never look past the length they are given.
#include <cstring>

#include "extmath.h"
#include "mgdebug.h"
#include "mgmath.h"
#include "mgnumbers.h"
#include "numinternal.h"
#include "timetext.h"

using kx::ExtComplex;
using kx::num::IsRelTimeCode;
using kx::num::IsTimeStampCode;

namespace {

const uint8 *SkipSpaces(const uint8 *p, const uint8 *end) {
  while (p < end && *p == ' ') ++p;
  return p;
}

bool IsDigitChar(uint8 c) { return c >= '0' && c <= '9'; }

bool MatchWord(const uint8 *p, const uint8 *end, const char *word) {
  for (; *word; ++word, ++p)
    if (p >= end || (*p | 0x20) != static_cast<uint8>(*word)) return false;
  return true;
}

const uint8 *TextEnd(const uint8 *text, int32 length) { return text + (length > 0 ? length : 0); }

// The engine's NaN: the float64 NaN with all 64 bits set, as extended; it
// stores back into every floating type as the all-ones pattern.
floatExt CanonicalNaN() {
  float64 nan;
  GetConstant(&nan, 0, kNumF64);
  return nan;
}

// The number text in [p, end), as delimited by the scanner (leading spaces
// and sign included), as a digit record.
// A number's text read into its sign, its significant digits (at most 17,
// most significant first) and the exponent of the last one; inf and nan are
// told apart.
struct DecimalText {
  bool negative = false;
  enum { kNumber, kInf, kNaN } kind = kNumber;
  uint8 digits[kDecMaxDigits];
  int32 used = 0, exponent = 0;
};

void ReadDecimalText(const uint8 *p, const uint8 *end, uint8 separator, DecimalText *out) {
  p = SkipSpaces(p, end);
  if (p < end && (*p == '+' || *p == '-')) {
    out->negative = *p == '-';
    p = SkipSpaces(p + 1, end);
  }
  if (MatchWord(p, end, "inf")) {
    out->kind = DecimalText::kInf;
    return;
  }
  if (MatchWord(p, end, "nan")) {
    out->kind = DecimalText::kNaN;
    return;
  }
  // At most 17 significant digits; further integer digits only raise the
  // exponent and further decimals are dropped (truncation, not rounding).
  // The exponent is kept within bounds for texts of any length.
  int32 used = 0, exponent = 0;
  bool inFraction = false;
  for (; p < end; ++p) {
    if (IsDigitChar(*p)) {
      const int32 d = *p - '0';
      if (used == 0 && d == 0) {
        if (inFraction && exponent > -1000000) --exponent;  // a leading zero after the separator
      } else if (used < kDecMaxDigits) {
        out->digits[used++] = static_cast<uint8>(d);
        if (inFraction) --exponent;
      } else if (!inFraction && exponent < 1000000) {
        ++exponent;
      }
    } else if (*p == separator && !inFraction) {
      inFraction = true;
    } else {
      break;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    p = SkipSpaces(p + 1, end);
    bool expNegative = false;
    if (p < end && (*p == '+' || *p == '-')) {
      expNegative = *p == '-';
      p = SkipSpaces(p + 1, end);
    }
    int32 value = 0;
    for (int32 read = 0; p < end && IsDigitChar(*p) && read < 4; ++p, ++read)
      value = value * 10 + (*p - '0');
    exponent += expNegative ? -value : value;
  }
  // Such exponents lie far outside the extended range; keeping them clear
  // of the two special exponents is enough.
  if (exponent > 32000) exponent = 32000;
  if (exponent < -32000) exponent = -32000;
  out->used = used;
  out->exponent = used ? exponent : 0;
}

void TextToRecord(const uint8 *p, const uint8 *end, uint8 separator, DecimalRecord *record) {
  std::memset(record, 0, sizeof *record);
  DecimalText t;
  ReadDecimalText(p, end, separator, &t);
  record->sign = t.negative ? 0x80 : 0;
  if (t.kind == DecimalText::kInf) {
    record->exponent = kDecExpInf;
    return;
  }
  if (t.kind == DecimalText::kNaN) {
    record->sign = 0;
    record->exponent = kDecExpNaN;
    return;
  }
  if (t.used == 0) return;
  for (int32 i = 0; i < t.used; ++i) kx::SetDecimalDigit(record, i, t.digits[t.used - 1 - i]);
  record->count = static_cast<int16>(t.used - 1);
  record->exponent = static_cast<int16>(t.exponent);
}

// How an integer reader reads its digits and pins its result.
enum class IntForm { Decimal, Unsigned, Based };

int32 DigitValue(uint8 c, uInt32 base) {
  int32 d;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else
    return -1;
  return static_cast<uInt32>(d) < base ? d : -1;
}

int32 Pin(int64 v, int64 lo, int64 hi) { return static_cast<int32>(v < lo ? lo : v > hi ? hi : v); }

// An integer reader's digits: their value, whether they went past the
// reader's bound, and the text's sign.
struct IntDigits {
  uint64 value = 0;
  bool overflow = false;
  bool negative = false;
};

// The 32-bit rules: the digits saturate at 32 bits and the result is pinned
// to the target type.
int32 Pin32(const IntDigits &in, NumType type, IntForm form) {
  const uint64 acc = in.value;
  const bool negative = in.negative, overflow = in.overflow;
  switch (form) {
    case IntForm::Decimal: {
      const int64 v = overflow ? (negative ? -2147483648ll : 2147483647ll)
                               : (negative ? -static_cast<int64>(acc) : static_cast<int64>(acc));
      switch (type) {
        case kNumI8: return Pin(v, -128, 127);
        case kNumI16: return Pin(v, -32768, 32767);
        case kNumU8: return Pin(v, 0, 255);
        case kNumU16: return Pin(v, 0, 65535);
        default: return static_cast<int32>(v);
      }
    }
    case IntForm::Unsigned: {
      const uint64 v = overflow ? 0xFFFFFFFFull : acc;
      switch (type) {
        case kNumI8: return Pin(static_cast<int64>(v), 0, 127);
        case kNumI16: return Pin(static_cast<int64>(v), 0, 32767);
        case kNumU8: return Pin(static_cast<int64>(v), 0, 255);
        case kNumU16: return Pin(static_cast<int64>(v), 0, 65535);
        default: return static_cast<int32>(static_cast<uInt32>(v));
      }
    }
    case IntForm::Based: {
      // The digits are a bit pattern: "FF" into int8 is -1. A minus sign
      // negates the pinned value.
      const uint64 v = overflow ? (negative ? 2147483647ull : 0xFFFFFFFFull) : acc;
      uInt32 r;
      switch (type) {
        case kNumI8: r = v <= 0xFF ? static_cast<uInt32>(static_cast<int8>(v)) : 127u; break;
        case kNumI16: r = v <= 0xFFFF ? static_cast<uInt32>(static_cast<int16>(v)) : 32767u; break;
        case kNumU8: r = v <= 0xFF ? static_cast<uInt32>(v) : 255u; break;
        case kNumU16: r = v <= 0xFFFF ? static_cast<uInt32>(v) : 65535u; break;
        default: r = static_cast<uInt32>(v); break;
      }
      return static_cast<int32>(negative ? 0u - r : r);
    }
  }
  return 0;
}

// The same rules with the 64-bit bounds, for int64 and uint64 targets: the
// value is kept whole.
int64 Pin64(const IntDigits &in, IntForm form) {
  constexpr uint64 kInt64Max = 0x7FFFFFFFFFFFFFFFull, kUint64Max = ~0ull;
  uint64 v;
  switch (form) {
    case IntForm::Decimal:
      v = in.overflow ? (in.negative ? kInt64Max + 1 : kInt64Max) : in.value;
      return static_cast<int64>(in.negative ? 0u - v : v);
    case IntForm::Unsigned:
      return static_cast<int64>(in.overflow ? kUint64Max : in.value);
    case IntForm::Based:
      v = in.overflow ? (in.negative ? kInt64Max : kUint64Max) : in.value;
      return static_cast<int64>(in.negative ? 0u - v : v);
  }
  return 0;
}

// Reads an integer at the cursor with the 32-bit rules, or the 64-bit ones
// when `wide`; the 32-bit answer comes sign-extended.
int64 ReadInteger(const uint8 **cursor, int32 length, NumType type, uInt32 base, IntForm form,
                  bool wide) {
  if (!cursor || !*cursor) return 0;
  const uint8 *end = TextEnd(*cursor, length);
  const uint8 *p = SkipSpaces(*cursor, end);
  IntDigits in;
  if (form != IntForm::Unsigned && p < end && (*p == '-' || *p == '+')) {
    in.negative = *p == '-';
    ++p;
  }
  // The signed decimal form overflows past the signed range of its width,
  // the others past the width itself.
  const uint64 bound = form == IntForm::Decimal
                           ? (wide ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFull) + (in.negative ? 1 : 0)
                           : (wide ? ~0ull : 0xFFFFFFFFull);
  const uint64 limit = bound / base, lastDigit = bound % base;
  int32 digits = 0;
  for (int32 d; p < end && (d = DigitValue(*p, base)) >= 0; ++p, ++digits) {
    if (in.overflow) continue;
    const uint64 du = static_cast<uint64>(d);
    if (in.value > limit || (in.value == limit && du > lastDigit))
      in.overflow = true;
    else
      in.value = in.value * base + du;
  }
  if (digits == 0) return 0;  // the cursor stays
  *cursor = p;
  return wide ? Pin64(in, form) : Pin32(in, type, form);
}

int64 ReadInteger64(const uint8 **cursor, int32 length, NumType type, uInt32 base, IntForm form) {
  const bool wide = kx::num::IsWideInteger(type);
  const int64 v = ReadInteger(cursor, length, type, base, form, wide);
  return !wide && NumClass(type) == kNumClassUnsigned ? static_cast<int64>(static_cast<uInt32>(v)) : v;
}

// The number at [text, end) as an extended value, or false when no number
// begins there; `*next` receives the end of the number.
bool ReadFloat(const uint8 *text, const uint8 *end, uint8 sep, floatExt *value, const uint8 **next) {
  const uint8 *q = ScanNumEngine(text, static_cast<int32>(end - text), sep);
  if (q == text) return false;
  // The digits go straight to their value: what the digit record of the
  // text would give, without building it.
  DecimalText t;
  ReadDecimalText(text, q, sep, &t);
  if (t.kind == DecimalText::kNumber) {
    const uint8 zero = 0;
    *value = t.used ? kx::DigitsToExtended(t.digits, t.used, t.exponent, t.negative)
                    : kx::DigitsToExtended(&zero, 1, 0, t.negative);
  } else {
    DecimalRecord rec;
    TextToRecord(text, q, sep, &rec);
    *value = kx::DecimalToExtended(&rec);
  }
  *next = q;
  return true;
}

// Complex texts: «re», «im i», «re [+][-]im i» or «mag arg [sign]angle»,
// with spaces between the parts. Every path stores both parts: what was read
// so far, and NaN for a part that did not convert.
bool ReadComplex(const uint8 *text, const uint8 *end, NumType type, void *out, uint8 sep) {
  const floatExt nan = CanonicalNaN();
  ExtComplex v{nan, nan};
  bool ok = false;
  const uint8 *p = text;
  floatExt first;
  if (ReadFloat(p, end, sep, &first, &p)) {
    p = SkipSpaces(p, end);
    if (p == end) {
      v = {first, 0};
      ok = true;
    } else if (*p == 'i' && !MatchWord(p, end, "inf")) {
      v = {0, first};
      p = SkipSpaces(p + 1, end);
      ok = p == end;
    } else if (MatchWord(p, end, "arg")) {
      floatExt angle;
      v = {first, nan};
      if (ReadFloat(p + 3, end, sep, &angle, &p)) {
        v = kx::ComplexPToR({first, angle});
        ok = SkipSpaces(p, end) == end;
      }
    } else {
      v = {first, nan};
      if (*p == '+') p = SkipSpaces(p + 1, end);
      floatExt second;
      if (ReadFloat(p, end, sep, &second, &p)) {
        p = SkipSpaces(p, end);
        if (p < end && *p == 'i') {
          v.im = second;
          ok = SkipSpaces(p + 1, end) == end;
        }
      }
    }
  }
  kx::StoreExtendedAsNum(type, out, v);
  return ok;
}

}  // namespace

extern "C" {

const uint8 *ScanNumEngine(const uint8 *text, int32 length, uint8 separator) {
  if (!text) return text;
  const uint8 *end = TextEnd(text, length);
  const uint8 *p = SkipSpaces(text, end);
  bool sign = false;
  if (p < end && (*p == '+' || *p == '-')) {
    sign = true;
    p = SkipSpaces(p + 1, end);
  }
  if (MatchWord(p, end, "inf")) return p + 3;
  if (MatchWord(p, end, "nan")) return sign ? text : p + 3;  // a signed "nan" is no number
  int32 digits = 0;
  bool separatorSeen = false;
  for (; p < end; ++p) {
    if (IsDigitChar(*p))
      ++digits;
    else if (*p == separator && !separatorSeen)
      separatorSeen = true;
    else
      break;
  }
  if (digits == 0) return text;
  // An exponent belongs to the number only when it has digits.
  if (p < end && (*p == 'e' || *p == 'E')) {
    const uint8 *q = SkipSpaces(p + 1, end);
    if (q < end && (*q == '+' || *q == '-')) q = SkipSpaces(q + 1, end);
    if (q < end && IsDigitChar(*q)) {
      while (q < end && IsDigitChar(*q)) ++q;
      p = q;
    }
  }
  return p;
}

const uint8 *ScanNum(const uint8 *text, int32 length) {
  return ScanNumEngine(text, length, GetDecimalSeparator());
}

int32 DecStrToNum(const uint8 **cursor, int32 length, NumType type) {
  return static_cast<int32>(ReadInteger(cursor, length, type, 10, IntForm::Decimal, false));
}
int32 UDecStrToNum(const uint8 **cursor, int32 length, NumType type) {
  return static_cast<int32>(ReadInteger(cursor, length, type, 10, IntForm::Unsigned, false));
}
int32 HexStrToNum(const uint8 **cursor, int32 length, NumType type) {
  return static_cast<int32>(ReadInteger(cursor, length, type, 16, IntForm::Based, false));
}
int32 OctStrToNum(const uint8 **cursor, int32 length, NumType type) {
  return static_cast<int32>(ReadInteger(cursor, length, type, 8, IntForm::Based, false));
}
int32 BinStrToNum(const uint8 **cursor, int32 length, NumType type) {
  return static_cast<int32>(ReadInteger(cursor, length, type, 2, IntForm::Based, false));
}

int64 DecStrToNum64(const uint8 **cursor, int32 length, NumType type) {
  return ReadInteger64(cursor, length, type, 10, IntForm::Decimal);
}
int64 UDecStrToNum64(const uint8 **cursor, int32 length, NumType type) {
  return ReadInteger64(cursor, length, type, 10, IntForm::Unsigned);
}
int64 HexStrToNum64(const uint8 **cursor, int32 length, NumType type) {
  return ReadInteger64(cursor, length, type, 16, IntForm::Based);
}
int64 OctStrToNum64(const uint8 **cursor, int32 length, NumType type) {
  return ReadInteger64(cursor, length, type, 8, IntForm::Based);
}
int64 BinStrToNum64(const uint8 **cursor, int32 length, NumType type) {
  return ReadInteger64(cursor, length, type, 2, IntForm::Based);
}

Bool32 SciStrToNum(const uint8 **cursor, int32 length, NumType type, void *valueOut,
                   uint8 separator) {
  if (!cursor || !*cursor) return false;
  floatExt x = 0;
  const uint8 *next = *cursor;
  const bool found = ReadFloat(*cursor, TextEnd(*cursor, length), separator, &x, &next);
  if (valueOut) kx::StoreExtendedAsNum(type, valueOut, ExtComplex{found ? x : 0, 0});
  if (found) *cursor = next;
  return found;
}

Bool32 RTSciStrToNum(const uint8 **cursor, int32 length, Bool32 useEngineSeparator,
                     NumType type, void *valueOut) {
  return SciStrToNum(cursor, length, type, valueOut,
                     useEngineSeparator ? GetDecimalSeparator() : static_cast<uint8>('.'));
}

Bool32 TextToNumEngine(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                       NumType referenceType, const void *referenceAddress, uint8 separator) {
  const int32 cls = NumClass(type);
  if (type < 0 || type > 15 || cls == kNumClassInvalid) {
    DBAssert(__FILE__, __LINE__, "TextToNum: no numeric type to read into");
    return false;
  }
  if (!valueOut) return false;
  if (!text) length = 0;
  const uint8 *end = TextEnd(text, length);

  if (cls != kNumClassComplex) {
    if (IsRelTimeCode(code)) return TextToRelTime(text, length, type, valueOut, code, separator);
    if (IsTimeStampCode(code))
      return TextToTimeStamp(text, length, type, valueOut, code, referenceType, referenceAddress,
                             separator);
  }

  const bool integerTarget = cls == kNumClassSigned || cls == kNumClassUnsigned;
  if (integerTarget || (cls == kNumClassFloat && kx::num::IsIntegerCode(code))) {
    // Code 65 reads unsigned decimal, 66 hexadecimal, 67 octal, 68 base 2,
    // anything else signed decimal. Code 64 shows unsigned types as unsigned
    // decimals; they are read back the same way unless the text carries a
    // sign, so that values of 2^31 (2^63) and above survive the round trip.
    IntForm form = IntForm::Decimal;
    uInt32 base = 10;
    switch (code) {
      case kNumFmtUnsigned: form = IntForm::Unsigned; break;
      case kNumFmtHex: form = IntForm::Based; base = 16; break;
      case kNumFmtOctal: form = IntForm::Based; base = 8; break;
      case kNumFmtBinary: form = IntForm::Based; base = 2; break;
      default: {
        const uint8 *q = SkipSpaces(text, end);
        const bool signedText = q < end && (*q == '-' || *q == '+');
        if (code == kNumFmtDecimal && cls == kNumClassUnsigned && !signedText)
          form = IntForm::Unsigned;
      }
    }
    const uint8 *p = text;
    // int64 and uint64 targets read all 64 bits; the others the int32
    // (uint32 for the unsigned form) of the 32-bit readers.
    const int64 v = ReadInteger64(&p, length, type, base, form);
    const bool ok = p != text && SkipSpaces(p, end) == end;
    if (cls == kNumClassFloat) {
      const floatExt x = form == IntForm::Unsigned ? static_cast<floatExt>(static_cast<uInt32>(v))
                                                   : static_cast<floatExt>(static_cast<int32>(v));
      kx::StoreExtendedAsNum(type, valueOut, ExtComplex{x, 0});
    } else {
      std::memcpy(valueOut, &v, static_cast<size_t>(NumSize(type)));  // little-endian low bytes
    }
    return ok;
  }

  if (cls == kNumClassFloat) {
    floatExt x;
    const uint8 *next;
    const bool ok = ReadFloat(text, end, separator, &x, &next) && SkipSpaces(next, end) == end;
    kx::StoreExtendedAsNum(type, valueOut, ExtComplex{ok ? x : CanonicalNaN(), 0});
    return ok;
  }
  return ReadComplex(text, end, type, valueOut, separator);
}

Bool32 TextToNum(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                 NumType referenceType, const void *referenceAddress) {
  return TextToNumEngine(text, length, type, valueOut, code, referenceType, referenceAddress,
                         GetDecimalSeparator());
}

}  // extern "C"
