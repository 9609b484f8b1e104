// Number-to-string routines of compiled code: integer texts in hexadecimal,
// octal and decimal padded to a width, and floating texts in exponential,
// fixed and engineering notation.
#include <algorithm>
#include <string>

#include "kxrtstring.h"
#include "mgerrors.h"
#include "mgnumbers.h"

namespace {

// Only these two codes are narrowed before the hexadecimal and octal conversions; other type codes
// keep all 32 bits.
constexpr NumType kInt8Type = 1;
constexpr NumType kInt16Type = 2;

// The text padded on the left with `pad` up to the width.
MgErr Padded(const char *text, int32 length, int16 width, char pad, LStrHandle *out) {
  if (!out) return mgArgErr;
  std::string s;
  // A text as wide as the field or wider goes out whole, and a zero or negative width adds
  // nothing. Width 5 with a two-character text gives three pad characters.
  if (width > length) s.assign(size_t(width - length), pad);
  s.append(text, size_t(length));
  return SetLStrBytes(out, reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()));
}

// Drops the sign extension of a narrow integer held in 32 bits, so -1 of type 1 becomes 0xFF and
// prints as two hexadecimal digits instead of eight.
uInt32 Masked(int32 value, int16 type) {
  if (type == kInt8Type) return uInt32(value) & 0xFF;
  if (type == kInt16Type) return uInt32(value) & 0xFFFF;
  return uInt32(value);
}

// The number-to-text service at a format code, into the 256-byte buffer.
MgErr Real(int16 width, int32 code, uInt8 flags, LStrHandle *out, int16 type, const void *value) {
  if (!value) return mgArgErr;
  char buf[256];
  // Any nonzero flags value takes the separator from GetDecimalSeparator; zero forces a point.
  const uint8 separator = flags ? GetDecimalSeparator() : uint8('.');
  const int32 n = NumToTextEngine(value, NumType(type), code, buf, int32(sizeof buf), separator);
  return Padded(buf, n, width, ' ', out);
}

}  // namespace

extern "C" MgErr RTMakeHexStr(int16 width, int32 value, LStrHandle *out, int16 type) {
  char buf[16];
  return Padded(buf, NumToHexStr(Masked(value, type), buf), width, '0', out);
}

extern "C" MgErr RTMakeOctStr(int16 width, int32 value, LStrHandle *out, int16 type) {
  char buf[16];
  return Padded(buf, NumToOctStr(Masked(value, type), buf), width, '0', out);
}

extern "C" MgErr RTMakeDecStr(int16 width, int32 value, LStrHandle *out) {
  char buf[16];
  return Padded(buf, NumToDecStr(value, buf), width, ' ', out);
}

extern "C" MgErr RTMakeUDecStr(int16 width, uInt32 value, LStrHandle *out) {
  char buf[16];
  return Padded(buf, NumToUDecStr(value, buf), width, ' ', out);
}

extern "C" MgErr RTMakeExpStr(int16 width, int16 precision, uInt8 flags, LStrHandle *out, int16 type,
                              const void *value) {
  // Exponential notation uses codes from 1 to 63: precision 6 gives 7, and a negative precision
  // gives 1.
  return Real(width, precision < 0 ? 1 : std::min(precision + 1, 63), flags, out, type, value);
}

extern "C" MgErr RTMakeFraStr(int16 width, int16 precision, uInt8 flags, LStrHandle *out, int16 type,
                              const void *value) {
  // Fixed notation uses codes from 0 down to -63, so precision 2 gives -2 and a negative precision
  // counts as 0.
  return Real(width, precision < 0 ? 0 : -std::min(int32(precision), 63), flags, out, type, value);
}

extern "C" MgErr RTMakeEngStr(int16 width, int16 precision, uInt8 flags, LStrHandle *out, int16 type,
                              const void *value) {
  // Engineering codes start at 100, clear of the exponential range: precision 3 gives 103, and 62
  // or more gives 162.
  return Real(width, precision < 0 ? 100 : std::min(precision + 100, 162), flags, out, type, value);
}
