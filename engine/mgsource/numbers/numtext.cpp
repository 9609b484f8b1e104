// Numbers to text: integer texts in every base, fixed, exponent and
// engineering notation, complex values, and the engine-wide decimal
// separator.
#include <atomic>
#include <cmath>
#include <cstring>

#include "extmath.h"
#include "mgdebug.h"
#include "mgmath.h"
#include "mgnumbers.h"
#include "numinternal.h"
#include "timetext.h"
#include "x87ops.h"

using kx::ExtComplex;
using kx::num::IsRelTimeCode;
using kx::num::IsTimeStampCode;

namespace {

// Room for the longest integer text: 64 binary digits and the zero.
constexpr int32 kIntegerTextSize = 65;

// Appends to a caller's buffer up to `limit` characters; anything beyond is
// dropped and remembered, so a text never runs past its buffer.
struct Writer {
  char *buf;
  int32 limit;
  int32 len = 0;
  bool overflow = false;

  void Put(char c) {
    if (len < limit)
      buf[len++] = c;
    else
      overflow = true;
  }
  void Put(const char *s) {
    while (*s) Put(*s++);
  }
  void PutDigit(int32 d) { Put(static_cast<char>('0' + d)); }
};

// Integer texts are built backwards from the end of the caller's buffer,
// dividing by the base only, then moved to its start. `room` is the most
// characters the text can have. Values that fit 32 bits take the 32-bit
// division, which needs no library call on this processor.
int32 BuildBackwards(uint64 value, uInt32 base, bool negative, CStr buffer, int32 room) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char *p = buffer + room;
  for (; value > 0xFFFFFFFFu; value /= base) *--p = kDigits[value % base];
  uInt32 low = static_cast<uInt32>(value);
  do {
    *--p = kDigits[low % base];
    low /= base;
  } while (low != 0);
  if (negative) *--p = '-';
  const int32 len = static_cast<int32>(buffer + room - p);
  std::memmove(buffer, p, static_cast<size_t>(len));
  buffer[len] = 0;
  return len;
}

// A signed decimal text: the magnitude, then the sign in front.
int32 BuildSigned(int64 value, CStr buffer, int32 room) {
  const bool negative = value < 0;
  const uint64 magnitude = negative ? 0u - static_cast<uint64>(value) : static_cast<uint64>(value);
  return BuildBackwards(magnitude, 10, negative, buffer, room);
}

// A value in exponent notation with c significant digits: its digit record
// and the decimal exponent of its leading digit.
struct ExpForm {
  DecimalRecord rec;
  int32 c;
  int32 f;

  bool Special() const { return rec.exponent == kDecExpNaN || rec.exponent == kDecExpInf; }
  // The i-th digit from the leading one; zeros beyond the record's digits.
  int32 Digit(int32 i) const { return i < c ? kx::DecimalDigit(&rec, rec.count - i) : 0; }
};

ExpForm MakeExpForm(floatExt x, int32 c) {
  ExpForm form;
  form.c = c;
  kx::ExtendedToDecimal(x, c < kDecMaxDigits ? c : kDecMaxDigits, &form.rec);
  form.f = form.rec.exponent + form.rec.count;
  return form;
}

// NaN has no sign; infinity follows its sign.
void PutSpecial(const DecimalRecord &rec, Writer &w) {
  if (rec.exponent == kDecExpNaN) {
    w.Put("NaN");
    return;
  }
  if (rec.sign & 0x80) w.Put('-');
  w.Put("Inf");
}

void PutExponent(int32 f, Writer &w) {
  w.Put('E');
  w.Put(f < 0 ? '-' : '+');
  char digits[13];
  NumToUDecStr(static_cast<uInt32>(f < 0 ? -f : f), digits);
  w.Put(digits);
}

// The digit count of exponent notation, limited by the buffer.
int32 ExpDigits(int32 c, int32 size) {
  if (c > size - 8) c = size - 8;
  return c < 1 ? 1 : c;
}

void RenderExponent(floatExt x, int32 c, uint8 sep, int32 size, Writer &w) {
  const ExpForm form = MakeExpForm(x, ExpDigits(c, size));
  if (form.Special()) return PutSpecial(form.rec, w);
  if (form.rec.sign & 0x80) w.Put('-');
  w.PutDigit(form.Digit(0));
  if (form.c > 1) {
    w.Put(static_cast<char>(sep));
    for (int32 i = 1; i < form.c; ++i) w.PutDigit(form.Digit(i));
  }
  PutExponent(form.f, w);
}

// Fixed texts of at most 17 digits, written straight from their digits.
// The digit record of such a value holds the value times 10^decimals
// rounded to an integer, whatever the logarithm that places its first
// digit says; a product between 2 and 9e16 leaves that logarithm no room
// to change how many digits are kept. Anything else: false.
bool RenderFixedShort(floatExt x, int32 decimals, uint8 sep, int32 size, Writer &w) {
  // The powers the digit record scales by, looked up once.
  static const struct Tens {
    floatExt p[kNumFmtMaxDigits + 1];
    Tens() {
      for (int32 k = 0; k <= kNumFmtMaxDigits; ++k) p[k] = kx::TenToThe(k);
    }
  } tens;
  const floatExt product = kx::x87::Abs(x) * tens.p[decimals];
  if (!(product >= 2 && product <= 9e16L)) return false;
  // Already an integer below 2^63: stored as it is, in the rounding mode
  // in force (no switch to truncation).
  const int64 n = std::llrint(kx::x87::Rndint(product));
  // The digits, at least decimals + 1 of them (leading zeros for "0."):
  // nine at a time in 32-bit arithmetic.
  char digits[80];
  int32 len = 0;
  char backwards[24];
  int32 k = 0;
  uInt32 high = static_cast<uInt32>(n / 1000000000), low = static_cast<uInt32>(n % 1000000000);
  if (high) {
    for (int32 i = 0; i < 9; ++i, low /= 10) backwards[k++] = static_cast<char>('0' + low % 10);
    low = high;
  }
  for (; low; low /= 10) backwards[k++] = static_cast<char>('0' + low % 10);
  for (int32 pad = decimals + 1 - k; pad > 0; --pad) digits[len++] = '0';
  while (k) digits[len++] = backwards[--k];
  const int32 intDigits = len - decimals;
  if (intDigits + decimals > size - 4) return false;
  if (x < 0) w.Put('-');
  for (int32 i = 0; i < intDigits; ++i) w.Put(digits[i]);
  if (decimals > 0) {
    w.Put(static_cast<char>(sep));
    for (int32 i = intDigits; i < len; ++i) w.Put(digits[i]);
  }
  return true;
}

void RenderFixed(floatExt x, int32 code, uint8 sep, int32 size, Writer &w) {
  if (code < -kNumFmtMaxDigits) code = -kNumFmtMaxDigits;
  const int32 decimals = -code;
  if (RenderFixedShort(x, decimals, sep, size, w)) return;
  DecimalRecord rec;
  kx::ExtendedToDecimal(x, code, &rec);
  if (rec.exponent == kDecExpNaN || rec.exponent == kDecExpInf) return PutSpecial(rec, w);
  const int32 lead = rec.exponent + rec.count;
  const int32 intDigits = lead >= 0 ? lead + 1 : 1;
  // A fixed text that would not fit, or a number too large for fixed
  // notation to be sensible, shows in exponent notation instead.
  if (intDigits + decimals > size - 4 || lead > 307)
    return RenderExponent(x, 1 - code, sep, size, w);
  if (rec.sign & 0x80) w.Put('-');
  if (lead < 0) {
    w.Put('0');
  } else {
    for (int32 p = lead; p >= 0; --p) w.PutDigit(kx::DecimalDigit(&rec, p - rec.exponent));
  }
  if (decimals > 0) {
    w.Put(static_cast<char>(sep));
    for (int32 p = -1; p >= -decimals; --p) w.PutDigit(kx::DecimalDigit(&rec, p - rec.exponent));
  }
}

// Engineering notation: 1, 2 or 3 digits before the separator, k after it,
// and an exponent that is a multiple of three.
void RenderEngineering(floatExt x, int32 k, uint8 sep, int32 size, Writer &w) {
  auto mod3 = [](int32 f) { return ((f % 3) + 3) % 3; };
  ExpForm form = MakeExpForm(x, ExpDigits(k + 3 < 63 ? k + 3 : 63, size));
  if (form.Special()) return PutSpecial(form.rec, w);
  int32 g = mod3(form.f);
  // Re-render so that exactly k digits follow the separator once it has
  // moved right by g places; rounding may change the exponent, so g is
  // taken again from the final form.
  if (g == 0)
    form = MakeExpForm(x, ExpDigits(k + 1, size));
  else if (g == 1)
    form = MakeExpForm(x, ExpDigits(k + 2, size));
  g = mod3(form.f);
  if (form.rec.sign & 0x80) w.Put('-');
  for (int32 i = 0; i <= g; ++i) w.PutDigit(form.Digit(i));
  if (k > 0) {
    w.Put(static_cast<char>(sep));
    for (int32 i = g + 1; i <= g + k; ++i) w.PutDigit(form.Digit(i));
  }
  PutExponent(form.f - g, w);
}

// One real value in fixed, exponent or engineering notation, for a text
// that must stay below `size` bytes.
void RenderReal(floatExt x, int32 code, uint8 sep, int32 size, Writer &w) {
  if (code <= 0)
    RenderFixed(x, code, sep, size, w);
  else if (code >= kNumFmtEngineering && code <= kNumFmtEngineering + kNumFmtMaxDigits - 1)
    RenderEngineering(x, code - kNumFmtEngineering, sep, size, w);
  else
    RenderExponent(x, code, sep, size, w);
}

void RenderComplex(ExtComplex v, int32 code, uint8 sep, int32 size, Writer &w) {
  // The time forms do not apply to complex values: they show in fixed
  // notation with the code's decimals.
  if (IsRelTimeCode(code))
    code = -(code - kNumFmtRelTime);
  else if (IsTimeStampCode(code))
    code = -(code % 4);
  const bool polar = code >= -163 && code <= -65;
  if (polar) {
    v = kx::ComplexRToP(v);
    code -= kNumFmtPolar;
  }
  // The real part gets at most half of the buffer.
  const int32 half = size / 2;
  Writer real{w.buf, half > 0 ? half - 1 : 0};
  RenderReal(v.re, code, sep, half, real);
  w.len = real.len;
  w.overflow |= real.overflow;
  w.Put(' ');
  if (polar)
    w.Put("arg ");
  else if (!(v.im < 0))
    w.Put('+');
  Writer imag{w.buf + w.len, w.limit - w.len};
  RenderReal(v.im, code, sep, size - w.len, imag);
  w.len += imag.len;
  w.overflow |= imag.overflow;
  if (!polar && w.len + 2 < size) w.Put(" i");
}

// Integer codes. int64 and uint64 values show all 64 bits; other types are
// read as int32 or uint32 (floating values converted with saturation).
void RenderInteger(const void *address, NumType type, int32 code, Writer &w) {
  const int32 cls = NumClass(type);
  const bool wide = kx::num::IsWideInteger(type);
  const bool readUnsigned = code == kNumFmtUnsigned || (code == kNumFmtDecimal && cls == kNumClassUnsigned);
  uint64 v;
  if (wide)
    v = address ? kx::num::ReadAs<uint64>(address) : 0;
  else if (readUnsigned)
    v = NumToULong(type, address);
  else
    v = static_cast<uInt32>(NumToLong(type, address));
  char text[kIntegerTextSize];
  switch (code) {
    case kNumFmtDecimal:
    case kNumFmtUnsigned:
      if (readUnsigned)
        NumToUDecStr64(v, text);
      else
        NumToDecStr64(wide ? static_cast<int64>(v) : static_cast<int32>(v), text);
      break;
    default: {
      // A negative 8- or 16-bit integer shows in its own width.
      if (cls == kNumClassSigned || cls == kNumClassUnsigned) {
        if (NumSize(type) == 1) v &= 0xFF;
        if (NumSize(type) == 2) v &= 0xFFFF;
      }
      if (code == kNumFmtHex)
        NumToHexStr64(v, text);
      else if (code == kNumFmtOctal)
        NumToOctStr64(v, text);
      else
        NumToBinStr64(v, text);
    }
  }
  w.Put(text);
}

// The decimal separator and the two settings it is chosen from. Any thread
// may read it; it changes only at start-up or when the settings change.
struct DecimalSettings {
  std::atomic<uint8> separator{'.'};
  std::atomic<bool> useLocaleDecimalPt{true};
  std::atomic<uint8> systemDecimalChar{0};
};
constinit DecimalSettings g;

}  // namespace

extern "C" {

int32 NumToDecStr(int32 value, CStr buffer) { return BuildSigned(value, buffer, 12); }
int32 NumToUDecStr(uInt32 value, CStr buffer) { return BuildBackwards(value, 10, false, buffer, 12); }
int32 NumToHexStr(uInt32 value, CStr buffer) { return BuildBackwards(value, 16, false, buffer, 8); }
int32 NumToOctStr(uInt32 value, CStr buffer) { return BuildBackwards(value, 8, false, buffer, 12); }
int32 NumToBinStr(uInt32 value, CStr buffer) { return BuildBackwards(value, 2, false, buffer, 32); }

int32 NumToDecStr64(int64 value, CStr buffer) { return BuildSigned(value, buffer, 20); }
int32 NumToUDecStr64(uint64 value, CStr buffer) { return BuildBackwards(value, 10, false, buffer, 20); }
int32 NumToHexStr64(uint64 value, CStr buffer) { return BuildBackwards(value, 16, false, buffer, 16); }
int32 NumToOctStr64(uint64 value, CStr buffer) { return BuildBackwards(value, 8, false, buffer, 22); }
int32 NumToBinStr64(uint64 value, CStr buffer) { return BuildBackwards(value, 2, false, buffer, 64); }

int32 NumToTextEngine(const void *address, NumType type, int32 code, CStr out, int32 size,
                      uint8 separator) {
  if (!out || size <= 0) {
    DBAssert(__FILE__, __LINE__, "NumToText: no room for the text");
    return 0;
  }
  if (type < 0 || type > 15) {
    DBAssert(__FILE__, __LINE__, "NumToText: type code out of range");
    address = nullptr;
    type = kNumNone;
  }
  const bool complex = NumClass(type) == kNumClassComplex;
  if (!complex && address && (IsRelTimeCode(code) || IsTimeStampCode(code))) {
    return IsRelTimeCode(code) ? RelTimeToText(address, type, code, out, size, separator)
                               : TimeStampToText(address, type, code, out, size, separator);
  }
  Writer w{out, size - 1};
  if (kx::num::IsIntegerCode(code))
    RenderInteger(address, type, code, w);
  else if (!address)
    w.Put(complex ? "0 + 0i" : "0");
  else if (complex)
    RenderComplex(kx::LoadNumAsExtended(type, address), code, separator, size, w);
  else
    RenderReal(kx::LoadNumAsExtended(type, address).re, code, separator, size, w);
  out[w.len] = 0;
  if (w.overflow) DBAssert(__FILE__, __LINE__, "NumToText: the text does not fit its buffer");
  return w.len;
}

int32 NumToText(const void *address, NumType type, int32 code, CStr out, int32 size) {
  return NumToTextEngine(address, type, code, out, size, GetDecimalSeparator());
}

void SetUseLocaleDecimalPt(Bool32 on) { g.useLocaleDecimalPt = on != 0; }
Bool32 GetUseLocaleDecimalPt(void) { return g.useLocaleDecimalPt ? 1 : 0; }

void SetSystemDecimalText(ConstCStr text) {
  g.systemDecimalChar = text ? static_cast<uint8>(text[0]) : 0;
}

void ChooseDecimalSeparator(void) {
  const uint8 system = g.systemDecimalChar;
  g.separator = g.useLocaleDecimalPt && system != 0 ? system : '.';
}

uint8 GetDecimalSeparator(void) { return g.separator; }

}  // extern "C"
