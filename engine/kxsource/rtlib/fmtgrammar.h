// The format grammar shared by the formatter, the scanner and the check: one
// reader that splits a format into literal bytes, decimal-point specifiers
// and conversions.
#pragma once

#include <cstdint>

#include "kxdatatype.h"
#include "mgtypes.h"

namespace kxfmt {

// Widths and precisions beyond this are taken as this: no text can be that
// long anyway (strings and arrays stay below 1 GB).
constexpr int32 kMaxWidth = 0x40000000;

enum class Piece {
  kEnd,      // the format is used up
  kLiteral,  // one byte (an escape decoded, "%%" a percent sign)
  kSpace,    // a TAB, form feed or space of the format (the scanner skips white
             // space there)
  kPoint,    // a decimal-point specifier
  kConversion
};

struct Conversion {
  bool left = false, plus = false, zero = false, engineering = false;
  int32 width = -1, precision = -1;
  bool hasUnit = false;
  const uInt8 *unit = nullptr;
  int32 unitLength = 0;
  uInt8 modifier = 0;            // 'l', 'L', 'h' or 0
  uInt8 character = 0;           // lower case; '[' for a set; 0 when the format ended first
  uInt32 set[8] = {};            // members of a set (negation applied)
  const uInt8 *start = nullptr;  // the conversion's bytes, from its "%"
  int32 length = 0;
  bool InSet(uInt8 c) const { return (set[c >> 5] >> (c & 31)) & 1; }
};

// Reads the next piece at *pos. `scan` reads conversions as the scanner
// does: only the "-" flag, so "+", "0" and "^" are not flags there.
class Reader {
 public:
  Reader(const uInt8 *format, int32 length, bool scan) : f_(format), n_(format ? length : 0), scan_(scan) {
    if (n_ < 0) n_ = 0;
  }
  Piece Next();
  uInt8 literal = 0;  // kLiteral, kSpace
  uInt8 point = 0;    // kPoint: the character, 0 for the locale's
  Conversion conv;    // kConversion
  int32 Position() const { return pos_; }
  // Whether only spaces (TAB, form feed, space) are left.
  bool OnlySpacesLeft() const;
  const uInt8 *Format() const { return f_; }

 private:
  const uInt8 *f_;
  int32 n_;
  bool scan_;
  int32 pos_ = 0;
  uInt8 Escape(int32 *at) const;
  void ReadSet();
};

// The value kinds the engines tell apart. (Inline: asked for every value
// of every conversion.)
enum class Kind { kNumber, kEnum, kBool, kString, kPath, kOther };
inline Kind KindOf(int32 code) {
  if (code >= kTDEnum8 && code <= kTDEnum32) return Kind::kEnum;
  if (code >= 1 && code <= 30) return Kind::kNumber;
  if (code == kTDBool) return Kind::kBool;
  if (code == kTDString || code == kTDByteStr37) return Kind::kString;
  if (code == kTDPath) return Kind::kPath;
  return Kind::kOther;
}
// The numeric type a numeric code is held as (bit 4 cleared); 0 when none.
inline int32 BaseNum(int32 code) {
  if (code < 1 || code > 30) return 0;
  const int32 base = code & ~0x10;
  return base >= 1 && base <= 14 ? base : 0;
}
inline bool IsUnitCode(int32 code) { return code >= kTDF32Unit && code <= kTDCExtUnit; }

// An enumeration's item count and its item i (a length-byte string).
int32 EnumCount(ConstTDPtr td);
const uInt8 *EnumItem(ConstTDPtr td, int32 i);
// The value of an enumeration of 8, 16 or 32 bits.
uInt32 EnumValue(ConstTDPtr td, const void *value);

// The decimal exponent by which conversions choose notation and bound their
// texts: the integer part of log2|x| x log10(2), less one when not positive;
// 1 for zero, 3 for NaN and infinities (7 for extended values).
int32 DecimalExponent(long double x, bool extended);
// A bound of |DecimalExponent(x)| from the binary exponent alone: at most
// two above it, and no logarithm.
int32 AbsDecimalExponentBound(long double x, bool extended);

}  // namespace kxfmt
