// The display format word of numeric displays, scales and graphs: one int16
// that packs a format kind (0 to 7) and a number (digits, or the fields of a
// time text).
//
//   kind 0  -64..0     digits = -word        kind 3  68  binary
//   kind 1  1..63      digits = word - 1     kind 4  67  octal
//   kind 2  100..162   digits = word - 100   kind 5  66  hexadecimal
//   kind 6  200..299   digits = word - 200   (64 and 65, decimal integers, have no kind)
//   kind 7  512..1535  digits = word & 3, bits 2..9 above 512 the time fields
#pragma once

#include "mgtypes.h"

namespace kx {
// Flag bits of a time word (kind 7) above its base 512.
enum : int32 {
  kTimeFlagTimeOfDay = 0x4,
  kTimeFlagPref1 = 0x8,
  kTimeFlagSeconds = 0x10,
  kTimeFlagDateA = 0x20,
  kTimeFlagPref2 = 0x40,
  kTimeFlagDateB = 0x80,
  kTimeFlagPref3 = 0x100,
  kTimeFlagsAll = 0x3FC,
  kTimeFlagsKept = 0x36C,  // kept as they are when a time word is encoded again
};
}  // namespace kx

// 1 when the word is a format code (kind and number set), else 0 with the
// outputs unchanged. Either output may be null.
int32 FormatCodeDecode(int32 code, int32 *kind, int32 *number);
// 1 when the kind and number are valid and *code was replaced, else 0 with
// *code unchanged. A negative number is refused for every kind that uses
// one; the third floating notation takes at most 62 digits (63 and above
// would no longer decode).
int32 FormatCodeEncode(int16 *code, int32 kind, int32 number);

// The digits of precision a format code holds; 0 for 64..68. Any other code
// is reported as a data fault and gives 0.
int32 FormatPrecision(int32 format);
// The code with the same kind and a new precision (the integer codes
// unchanged; a time word keeps its fields and takes at most 3 digits). A
// precision the kind cannot hold, or a code of no kind, is reported and
// gives 0.
int32 FormatSetPrecision(int32 precision, int32 format);

// Whether a control whose data has this type code may take the format: the
// integer words 64 to 68 only for integer types (codes 1 to 30 whose
// numeric class is signed or unsigned), every other format word always.
Bool32 FormatFitsType(int32 format, int32 typeCode);

// The three preferences that give a new time word its fields (bits 0x8,
// 0x40, 0x100 when on); read from the settings at each encoding.
struct FormatTimePrefs {
  Bool32 bit8, bit64, bit256;
};
FormatTimePrefs FormatTimePreferences();
